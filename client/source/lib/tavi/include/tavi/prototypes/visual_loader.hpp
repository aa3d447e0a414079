// Renderer prototypes: the visual loader. It reads a visual file into a VisualPrototype record:
// its bounding box and render sets (vertex and index section names, material name and file,
// attachment nodes), and from the visual's own path the ids of the model's ".primitives" file
// and of the merged ".geometry" file the geometry tool writes for it, a level-of-detail visual
// leading to its main model's geometry.
#pragma once

#include "resmgr/datasection.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/prototypes/visual_prototype.hpp"

#include <string>

namespace Tavi {

// Opens the visual file of the id and loads it. False, with the reason logged in the category
// "Other", when the file is missing or not a visual the record can hold; the record then keeps
// what was written before the failure, which the caller releases as any record of the type.
bool load(VisualPrototype& record, ResourceID id);

// Loads an open visual section; the id is the visual file's.
bool loadFromDataSection(VisualPrototype& record, ResourceID id, DataSectionPtr section);

// Rewrites the base path of a level-of-detail visual (".../lods/<model>_lod<c>", the model name
// ending before "_Full" when it has one) to that of its main model (".../<model>"); other paths
// are left as they are. False, with an ERROR logged, for a level-of-detail name outside "/lods/".
bool getMergedGeometryPathFromPrimitivePathInplace(std::string& path);

} // namespace Tavi
