// Platform layer: the calling thread's machine call stack as return addresses, and the module and
// symbol an address lies in, over the C library's backtrace and the dynamic linker's symbol
// lookup. Only symbols the dynamic linker can see have names: functions of shared libraries and
// of executables linked with their symbols exported; others come back without a symbol.
#pragma once

#include <cstddef>
#include <string>

namespace platform {
// Stores at most `maxFrames` return addresses of the calling thread, innermost first, leaving out
// this function's own frame and `skip` frames above it. Returns how many it stored. The first
// call may load the unwinder; later calls allocate nothing for up to 256 frames.
std::size_t captureStackFrames(void** frames, std::size_t maxFrames, std::size_t skip);

struct CodeLocation {
    std::string module; // file name of the executable or shared library, without its directory
    std::string symbol; // demangled function name; empty when the address has no visible symbol
};
// The module and symbol of a code address; false when no module holds it.
bool describeCodeAddress(const void* address, CodeLocation& location);
} // namespace platform
