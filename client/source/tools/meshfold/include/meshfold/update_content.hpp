// meshfold's update-content mode: copies existing `.geometry` files into the destination and
// rewrites each copy to the current vertex layout.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "meshfold/args.hpp"

namespace meshfold {

// Copies the source file (or, with `tree`, the source tree) into the destination and returns
// the copied `.geometry` files to rewrite, in walk order. An empty list means nothing to do;
// no value means the arguments were refused or the copy failed (an ERROR was logged).
std::optional<std::vector<std::filesystem::path>> collectGeometryFiles(const Args& args);

// Rewrites one copied `.geometry` file when it holds old vertex layouts; false on any failure.
bool updateGeometryFile(const std::filesystem::path& path);

} // namespace meshfold
