/*
 * Captures call stacks as raw addresses and later turns them into text with module, symbol, file
 * and line. Everything rests on a one-time initialisation that builds the symbol search path and
 * tries a first capture; if that fails, captures return no frames and lookups report nothing for
 * the rest of the process. The capturing functions run the initialisation themselves, while the
 * resolving and printing functions only check that it succeeded. Addresses travel between the two
 * halves in plain 64-bit arrays owned by the caller.
 */
#include "cstdrq/stacktrace.hpp"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/zq_util.hpp"
#include "platform/debugger.hpp"
#include "platform/environment.hpp"
#include "platform/stack_frames.hpp"
#include "platform/standard_error.hpp"
#include "xj/string_builder.hpp"

namespace ZQ {
namespace {
std::once_flag g_initOnce;
std::atomic<bool> g_available{false};
// Written once during initialisation, and empty until then. The copy fits because the path is
// built in a buffer of this same size.
char g_searchPath[SYMBOL_SEARCH_PATH_SIZE];

constexpr std::size_t FIELD_SIZE = 1024;

void report(const char* text) {
    platform::outputDebugString(text);
    platform::writeStandardError(text);
}

void initialise() {
    const std::string path = buildSymbolSearchPath(ZQUtil::executablePath(), platform::getEnvironmentVariable);
    std::memcpy(g_searchPath, path.c_str(), path.size() + 1);
    // The first capture loads the unwinder; doing it here keeps later captures free of that work.
    void* frame = nullptr;
    // One frame is enough to prove that capturing works. A result of zero is final, since
    // call_once does not run this function again after it returns normally.
    if (platform::captureStackFrames(&frame, 1, 0) == 0) {
        report("Failed to initialise symbol lookups for the application executable\n");
        return;
    }
    // Pairs with the acquire load in stacktracesAvailable, so a thread that sees true also sees
    // the finished search path.
    g_available.store(true, std::memory_order_release);
}

// An unset or empty variable adds nothing, not even the separator, so the path gets no blank
// element from it.
void appendIfSet(XJ::StringBuilder& builder, const EnvironmentLookup& environment, const char* name,
                 const char* suffix = "") {
    const std::optional<std::string> value = environment(name);
    if (value && !value->empty())
        builder.append(";").append(value->c_str()).append(suffix);
}
} // namespace

// For C:\app\rq.exe with SYSTEMROOT set to C:\Windows and no symbol path variables, the result is
// C:\app;.\;C:\Windows;C:\Windows\system32. An executable path without a slash contributes an
// empty first element. The lookup is passed in, so the environment can be replaced by the caller.
std::string buildSymbolSearchPath(std::string_view executablePath, const EnvironmentLookup& environment) {
    char buffer[SYMBOL_SEARCH_PATH_SIZE];
    XJ::StringBuilder builder(buffer);
    const std::size_t cut = executablePath.find_last_of("/\\");
    builder.append(std::string(executablePath.substr(0, cut == std::string_view::npos ? 0 : cut)).c_str());
    builder.append(";.\\");
    appendIfSet(builder, environment, "SYSTEMROOT");
    appendIfSet(builder, environment, "SYSTEMROOT", "\\system32");
    appendIfSet(builder, environment, "_NT_ALT_SYMBOL_PATH");
    appendIfSet(builder, environment, "_NT_SYMBOL_PATH");
    return builder.c_str();
}

const char* symbolSearchPath() { return g_searchPath; }

void initStacktraces() { std::call_once(g_initOnce, initialise); }

bool stacktracesAvailable() { return g_available.load(std::memory_order_acquire); }

// Must not be inlined: the capture is made relative to this function's own frame, and without that
// frame the trace would start at a different caller.
__attribute__((noinline)) uint32_t captureStackTrace(uint64_t* addresses, uint32_t maxCount) {
    initStacktraces();
    if (!stacktracesAvailable() || addresses == nullptr)
        return 0;
    // The frames are written straight into the caller's 64-bit array, which works only while a
    // pointer has exactly that size.
    static_assert(sizeof(void*) == sizeof(uint64_t));
    void** frames = reinterpret_cast<void**>(addresses);
    const uint32_t count =
        static_cast<uint32_t>(platform::captureStackFrames(frames, std::min(maxCount, MAX_CAPTURED_FRAMES), 1));
    asm volatile("" ::: "memory"); // keep this frame a real call frame
    return count;
}

// Chooses among three sources. A given context wins and the thread id is then ignored; id 0 or the
// caller's own id captures the current stack; any other id walks that thread, bounded by a
// timeout.
__attribute__((noinline)) uint32_t walkStackTrace(uint64_t* addresses, uint32_t maxCount, uint32_t threadId,
                                                  const void* context) {
    initStacktraces();
    if (!stacktracesAvailable() || addresses == nullptr)
        return 0;
    void** frames = reinterpret_cast<void**>(addresses);
    const std::size_t maxFrames = std::min(maxCount, MAX_WALKED_FRAMES);
    if (context != nullptr)
        return static_cast<uint32_t>(
            platform::walkContextFrames(*static_cast<const ucontext_t*>(context), frames, maxFrames));
    if (threadId == 0 || threadId == core::threading::getCurrentThreadId()) {
        const uint32_t count = static_cast<uint32_t>(platform::captureStackFrames(frames, maxFrames, 1));
        asm volatile("" ::: "memory"); // keep this frame a real call frame
        return count;
    }
    std::size_t count = 0;
    const bool thread = platform::walkThreadFrames(threadId, WALK_THREAD_TIMEOUT_MS, frames, maxFrames, count);
    // A failed walk is reported but does not end the call; the count, which started at 0, is
    // returned as the walk left it.
    if (!thread) // it could not be stopped
        lightweightAssertionFailed("thread != INVALID_HANDLE_VALUE", __FILE__, __LINE__);
    return static_cast<uint32_t>(count);
}

// The return value tells whether a symbol was found, not whether the outputs were filled: a failed
// lookup still writes a fallback name. When stack traces are unavailable, the outputs are left
// untouched.
bool resolveAddress(uint64_t address, char* name, std::size_t nameSize, char* file, std::size_t fileSize,
                    uint32_t* line) {
    if (!stacktracesAvailable())
        return false;
    platform::CodeLocation location;
    // The line table is read only for a caller that asks for the file or the line (the tracker's
    // start asks for the name alone).
    const bool withLines = (file != nullptr && fileSize > 0) || line != nullptr;
    const bool moduleFound = platform::describeCodeAddress(reinterpret_cast<const void*>(address), location,
                                                           withLines ? platform::CodeDetail::NamesAndLines
                                                                     : platform::CodeDetail::NamesOnly);
    const bool symbolFound = moduleFound && !location.symbol.empty();
    if (file != nullptr && fileSize > 0) {
        XJ::StringBuilder fileBuilder(file, fileSize);
        fileBuilder.append(location.file.c_str());
    }
    if (line != nullptr)
        *line = location.line;
    if (name == nullptr || nameSize == 0)
        return symbolFound;
    XJ::StringBuilder builder(name, nameSize);
    builder.append(location.module.c_str()).append("!");
    if (symbolFound)
        builder.append(location.symbol.c_str());
    else
        builder.appendf("0x%016" PRIX64, address);
    return symbolFound;
}

std::size_t stacktraceToString(const uint64_t* addresses, uint32_t count, uint32_t threadId, char* stackMsgOut,
                               std::size_t stackMsgSizeOut, TraceDetail detail) {
    RQ_LIGHTWEIGHT_ASSERT(stackMsgOut != NULL && stackMsgSizeOut > 0 && "Output buffer must be provided");
    // On this return the buffer is not written at all, not even a terminator, so callers must go
    // by the returned length of 0.
    if (stackMsgOut == nullptr || stackMsgSizeOut == 0 || !stacktracesAvailable())
        return 0;
    XJ::StringBuilder builder(stackMsgOut, stackMsgSizeOut);
    if (threadId == 0 || threadId == core::threading::getCurrentThreadId())
        builder.appendf("Current thread #%d native trace:\n", static_cast<int>(threadId));
    else
        builder.appendf("Thread #%d native trace:\n", static_cast<int>(threadId));
    // The last two addresses are left out, so a count of 5 prints three frames and a count of 2
    // prints only the header. The comparison also keeps the unsigned subtraction from wrapping
    // below zero.
    const uint32_t shown = count > 2 && addresses != nullptr ? count - 2 : 0;
    for (uint32_t i = 0; i < shown; ++i) {
        char name[FIELD_SIZE] = {};
        // Starts out empty because NamesOnly never fills it; such a frame prints as "(0) : "
        // followed by the name.
        char file[FIELD_SIZE] = {};
        uint32_t line = 0;
        switch (detail) {
        case TraceDetail::NamesOnly:
            resolveAddress(addresses[i], name, sizeof(name), nullptr, 0, nullptr);
            break;
        case TraceDetail::NamesAndLines:
            resolveAddress(addresses[i], name, sizeof(name), file, sizeof(file), &line);
            break;
        }
        builder.appendf("%s(%d) : %s\n", file, static_cast<int>(line), name);
    }
    return builder.pos_;
}

void cleanupStacktraces() {
    // The platform's symbol session stays for reports written at exit; so does the search path.
}

// Does not trigger initialisation: before the first successful one, this call has no effect.
void refreshStacktraceModules() {
    if (stacktracesAvailable())
        platform::refreshCodeModules();
}
} // namespace ZQ
