// Renderer prototypes: the skeleton loader. It reads the node tree of a visual file into a
// SkeletonPrototype record: the nodes in depth-first pre-order with their parents, names,
// transforms and rotation-limit entries, the limit boxes (the default box first) and the
// node-name map sorted by name id. A skeleton's resource path is one leading character followed
// by the path of its visual file.
#pragma once

#include "resmgr/datasection.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/prototypes/skeleton_prototype.hpp"

namespace Tavi {

// Opens the visual file of the skeleton's id and loads its nodes. False, with the reason logged
// in the category "Other", when the path, the file or its nodes are missing or the tree cannot
// be held by the record; the record is then left as it was given.
bool load(SkeletonPrototype& record, ResourceID id);

// Loads the nodes of an open visual section; the id names the skeleton in messages.
bool loadFromDataSection(SkeletonPrototype& record, ResourceID id, DataSectionPtr section);

} // namespace Tavi
