#include "xj/hooks.hpp"

#include "platform/debugger.hpp"
#include "platform/standard_error.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace XJ {
namespace {
// Installing and clearing are meant to happen while no other thread reports; atomics keep a
// handler pointer from ever being read half-written anyway.
std::atomic<AssertionHandler> s_assertionHandler{nullptr};
std::atomic<PrintHandler> s_printHandler{nullptr};
std::atomic<PrintfHandler> s_printfHandler{nullptr};

constexpr std::size_t kDebugPrintfBufferSize = 4096;
constexpr std::size_t kInlineAssertionBufferSize = 256;

// "ASSERTION FAILED: <expression>\n<file> : <line>\n" to the debugger output and standard error.
void printAssertionFailure(const char* expression, const char* file, std::int32_t line) noexcept {
    char buffer[kInlineAssertionBufferSize];
    if (std::snprintf(buffer, sizeof(buffer), "ASSERTION FAILED: %s\n%s : %d\n",
                      expression != nullptr ? expression : "", file != nullptr ? file : "", static_cast<int>(line)) < 0)
        buffer[0] = '\0';
    platform::outputDebugString(buffer);
    platform::writeStandardError(buffer);
}
} // namespace

bool assertionFailed(const char* expression, const char* file, std::int32_t line, const char* function) {
    if (AssertionHandler handler = s_assertionHandler.load())
        return handler(expression, file, line, function);
    // No message and no report: the abort itself is the signal (SIGABRT).
    std::abort();
}

void installHooks(const Hooks& hooks) {
    s_assertionHandler = hooks.assertionHandler;
    s_printHandler = hooks.printHandler;
    s_printfHandler = hooks.printfHandler;
}

void clearHooks() { installHooks(Hooks{}); }

void debugPrintRaw(const char* text) {
    std::fputs(text, stdout);
    platform::outputDebugString(text);
}

void debugPrint(const char* text) {
    if (PrintHandler handler = s_printHandler.load())
        handler(text);
    else
        debugPrintRaw(text);
}

void debugVPrintf(const char* format, va_list args) {
    char buffer[kDebugPrintfBufferSize] = {};
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    debugPrintRaw(buffer);
}

void debugPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (PrintfHandler handler = s_printfHandler.load())
        handler(format, args);
    else
        debugVPrintf(format, args);
    va_end(args);
}

void inlineAssertionFailed(const char* expression, const char* file, std::int32_t line) {
    printAssertionFailure(expression, file, line);
    platform::debugBreak();
    std::abort(); // a trap that is ignored or handled must still not return to the failed code
}

void reportAssertionFailure(const char* expression, const char* file, std::int32_t line) noexcept {
    printAssertionFailure(expression, file, line);
    if (platform::isDebuggerPresent())
        platform::debugBreak();
}
} // namespace XJ
