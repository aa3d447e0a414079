// The removal of a directory with everything below it: one walk for every such removal, of an
// output a failed or interrupted run made as of a tree a caller asks to remove.
#pragma once

#include <string>

namespace platform::fs {

// Which entries a removal takes: every one, or only those whose names are single components of
// this system's paths (a name holding a separator or starting with a drive is left, as a listing
// leaves it out, and so is the directory that holds it).
enum class RemovedNames { Every, OnlyComponents };

// Removes what `path` names: a file or a link (a link is removed, never what it names), or a
// directory with everything below it. The walk works relative to the directories it opened and
// never leaves the mount of the directory it was asked to remove: a folder something is mounted
// on (another file system, or a bind mount of a folder of the same one) is left with all it
// holds, and so are the folders above it, and so is the top itself when it is one; the removal
// then fails with EXDEV. A missing path is removed already. 0 or the errno value of the first
// failure.
int removeTree(const std::string& path, RemovedNames names);

} // namespace platform::fs
