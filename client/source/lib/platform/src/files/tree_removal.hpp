// The walk behind every removal of a directory with what it holds, for the handlers of the
// process's endings as well: system calls only, nothing allocated.
#pragma once

#include "platform/tree_removal.hpp"

namespace platform::fs {

// Removes the entry `name` of the directory `parentFd` (a descriptor of it, O_PATH will do): a
// file or a link, or a directory with everything below it, never leaving the mount `parentFd` is
// on (see removeTree). 0 (also when nothing has the name) or the errno value of the first failure.
int removeEntryAt(int parentFd, const char* name, RemovedNames names);

} // namespace platform::fs
