// The calling process, as the words that hold their owner's process read it: a fork child inherits
// such a word, and reads it as another process's (see platform/this_process.hpp: an identity every
// fork changes, not the process id, which a child in a PID namespace of its own may share).
#pragma once

#include "platform/this_process.hpp"

namespace ThisProcess {
using platform::ThisProcess::id;
} // namespace ThisProcess
