// meshfold's update-content mode: copies existing `.geometry` files into the destination and
// rewrites each copy to the current vertex layout.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "meshfold/args.hpp"
#include "platform/pending_output.hpp"

namespace meshfold {

// Rewrites one copied `.geometry` file, the entry of a checked directory of the copy (inside the
// copy's directory under its temporary name; a single file is copied into one of its own), when
// it holds old vertex layouts, through that directory's handle;
// its messages name it `place.shown`, the name it will have once finished. False on any failure.
bool updateGeometryFile(const platform::fs::OutputPlace& place);

// Rewrites one copied `.geometry` file (inside the copy's directory under its temporary name, known as
// `place.shown`) through the handle of its directory; true when done.
using UpdateFunction = std::function<bool(const platform::fs::OutputPlace& place)>;

// Update-content mode: copies the source file (or, with `tree`, the source tree) into the
// destination under the source's name and rewrites each copied `.geometry` file through `update`,
// in walk order. The copy is built and rewritten under a temporary name and put in place whole
// once every file is rewritten, only when nothing has the name: no copy stands under the name
// before it is finished. Returns the exit code: 0; 2 when the arguments are refused (an output
// already there, a destination inside the source); 3 when the copy or a rewrite fails.
int runUpdateContent(const Args& args, const UpdateFunction& update = updateGeometryFile);

} // namespace meshfold
