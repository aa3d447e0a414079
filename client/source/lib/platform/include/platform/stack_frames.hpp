// Platform layer: machine call stacks as return addresses, and what an address is: its module,
// its function and, where the module carries debugging information, its source file and line.
//
// The calling thread's own stack is captured with the C library's backtrace. A stack that starts
// from a saved machine context (a signal handler's `ucontext_t`), or another thread's stack, is
// walked with elfutils' unwinder (libdwfl) over the modules of the process, and names come from
// the same modules: the symbol tables (static and hidden functions too) and the DWARF line tables.
// Separate debugging files are looked for only on this machine (the build-id tree under
// /usr/lib/debug), never fetched.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
// Stores at most `maxFrames` return addresses of the calling thread, innermost first, leaving out
// this function's own frame and `skip` frames above it. Returns how many it stored. The first
// call may load the unwinder; later calls allocate nothing for up to 256 frames.
std::size_t captureStackFrames(void** frames, std::size_t maxFrames, std::size_t skip);

// Walks the stack that `context` describes and stores at most `maxFrames` addresses: the
// context's own instruction first, then the return addresses above it. The stack must stay as it
// was while the walk runs: a context of the calling thread whose frames are still live (a signal
// handler's, walked before the interrupted function returns), or of a thread that stays stopped.
// Memory is read through the kernel, so a broken stack ends the walk instead of faulting.
std::size_t walkContextFrames(const ucontext_t& context, void** frames, std::size_t maxFrames);

// Walks another thread of this process: stops it through thread parking (waiting at most
// `ackTimeoutMs` for it), copies its machine context and the top of its stack, lets it go on at
// once and walks the copy, so the stopped thread never waits on the walk. False when the thread
// could not be stopped (it does not exist, is the caller, blocks the parking signal or did not
// answer in time); `count` is then 0.
bool walkThreadFrames(uint32_t threadId, uint32_t ackTimeoutMs, void** frames, std::size_t maxFrames,
                      std::size_t& count);

struct CodeLocation {
    std::string module; // file name of the executable or shared library, without its directory
    std::string symbol; // demangled function name; empty when no symbol covers the address
    std::string file;   // source file from the module's line table; empty when not known
    uint32_t line = 0;  // source line; 0 when not known
};
// What a description reads. A shortage of memory while a line table is read leaves that
// description without file and line, and the debugging-information reader is not used again (its
// state after a shortage is not sound): later descriptions give what the dynamic linker sees (the
// module, the symbols it exports), and walks find no frames.
enum class CodeDetail { NamesOnly, NamesAndLines };
// The module, symbol, source file and line of a code address; false when no module holds it.
// The line is that of the byte before the address (for a return address: the line of its call),
// unless the address starts its function. With NamesOnly no line table is read: file and line stay
// empty.
bool describeCodeAddress(const void* address, CodeLocation& location, CodeDetail detail);

// For tests: while on, reading a line table runs into a shortage of memory, as the reader's
// allocator meets it.
void failLineTableAllocationsForTesting(bool fail) noexcept;

// Takes a fresh look at the modules loaded in the process (a module loaded since the last look is
// also found on its own when an address in it is described).
void refreshCodeModules();
} // namespace platform
