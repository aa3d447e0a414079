// Native stack traces: a thread's machine call stack as a list of return addresses (innermost
// first), and those addresses turned into "module!symbol" names with their source file and line
// for reports. Capturing does no symbol work; names are looked up only when a trace is printed.
// Names come from the modules' symbol tables, files and lines from their debugging information:
// a frame of a module without it prints with an empty file and line 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ZQ {
// Captures never store more than this many frames.
inline constexpr uint32_t MAX_CAPTURED_FRAMES = 65535;
// Walks never store more than this many frames.
inline constexpr uint32_t MAX_WALKED_FRAMES = 256;
inline constexpr std::size_t SYMBOL_SEARCH_PATH_SIZE = 2048;

// Prepares symbol lookup once per process (a failed attempt is not repeated). Every capture calls
// it first.
void initStacktraces();
// True once initialisation has succeeded.
bool stacktracesAvailable();

// The calling thread's return addresses, starting with the caller of this function; at most
// min(maxCount, 65,535). 0 when stack traces are not available.
uint32_t captureStackTrace(uint64_t* addresses, uint32_t maxCount);
// How long a walk of another thread waits for it to stop.
inline constexpr uint32_t WALK_THREAD_TIMEOUT_MS = 500;
// Walks a thread's stack, at most min(maxCount, 256) frames:
// - with a context (the platform's `ucontext_t`, such as the one a crash signal's handler was
//   given), from that context: its own instruction first. Its frames must still be live: the
//   interrupted function has not returned, or its thread stays stopped.
// - else for thread id 0 or the caller's own id, from the caller;
// - else from where the other thread is: it is stopped for a moment (thread parking) while its
//   context and the top of its stack are copied. A thread that cannot be stopped within
//   WALK_THREAD_TIMEOUT_MS reports "thread != INVALID_HANDLE_VALUE" (lightweight) and gives 0.
uint32_t walkStackTrace(uint64_t* addresses, uint32_t maxCount, uint32_t threadId, const void* context);

// Writes "module!symbol" into `name` (cut to `nameSize`), with the address as "0x%016X" when no
// symbol is known, and the source file (cut to `fileSize`) and line into `file` and `line` when
// they are given: empty and 0 when the module has no line for the address. True when the symbol
// was found.
bool resolveAddress(uint64_t address, char* name, std::size_t nameSize, char* file, std::size_t fileSize,
                    uint32_t* line);

// Formats a captured trace: "Current thread #%d native trace:\n" (thread id 0 or the caller's) or
// "Thread #%d native trace:\n", then one "%s(%d) : %s\n" line (file, line, module!symbol) per
// frame, leaving out the two outermost frames. Returns the text's length; 0 with the buffer
// untouched when stack traces are not available. A missing buffer is reported and gives 0. With
// `TraceDetail::NamesOnly` no debugging information is read: every file is empty and every line 0.
enum class TraceDetail { NamesOnly, NamesAndLines };
std::size_t stacktraceToString(const uint64_t* addresses, uint32_t count, uint32_t threadId, char* out,
                               std::size_t outSize, TraceDetail detail = TraceDetail::NamesAndLines);

// Releases what symbol lookup holds.
void cleanupStacktraces();
// Takes a fresh look at the loaded modules (the crash reporter's symbol refresh).
void refreshStacktraceModules();

// The symbol search path: the executable's directory, ".\", then %SYSTEMROOT% and its system32,
// _NT_ALT_SYMBOL_PATH and _NT_SYMBOL_PATH when set and not empty, separated by ';' and cut to
// 2,047 characters. Kept for reports; this platform's lookup finds each module's debugging
// information in the module itself or in the machine's build-id tree instead.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::string buildSymbolSearchPath(std::string_view executablePath, const EnvironmentLookup& environment);
// The search path built by initStacktraces (empty before).
const char* symbolSearchPath();
} // namespace ZQ
