// doRire's process-wide hooks: the assertion handler, debug text output and the timer frequency.
//
// XJ_ASSERT(expr) reports a failed check through XJ::assertionFailed: the installed assertion
// handler decides what happens; with none installed the process aborts at once (SIGABRT) and
// prints nothing. XJ_INLINE_ASSERT(expr) is the hook-free form: it prints
// "ASSERTION FAILED: <expr>\n<file> : <line>\n" to the debugger output and standard error and
// executes a breakpoint trap.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace XJ {
using AssertionHandler = bool (*)(const char* expression, const char* file, std::int32_t line, const char* function);
using PrintHandler = void (*)(const char* text);
using PrintfHandler = void (*)(const char* format, va_list args);

struct Hooks {
    AssertionHandler assertionHandler = nullptr;
    PrintHandler printHandler = nullptr;
    PrintfHandler printfHandler = nullptr;
};

// Calls the assertion handler and returns its result; aborts when none is installed.
bool assertionFailed(const char* expression, const char* file, std::int32_t line, const char* function);

void installHooks(const Hooks& hooks);
void clearHooks();

// Text to the print handler, or to standard output and the debugger output.
void debugPrint(const char* text);
// Always standard output and the debugger output.
void debugPrintRaw(const char* text);
// Formatted text to the printf handler, or formatted (at most 4,095 characters) as debugPrintRaw.
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Always the default formatted output.
void debugVPrintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

std::uint64_t getTimerFrequencyTicks();
double getTimerFrequency();

// The hook-free check failure; ends the process through a breakpoint trap.
[[noreturn]] void inlineAssertionFailed(const char* expression, const char* file, std::int32_t line);

// The non-fatal report of a broken expectation: the same text as inlineAssertionFailed (cut to
// 255 characters) to the debugger output and standard error; breaks only under a debugger, then
// returns. Null texts print as empty ones.
void reportAssertionFailure(const char* expression, const char* file, std::int32_t line) noexcept;
} // namespace XJ

#define XJ_ASSERT(expr)                                                                                                \
    ((expr) ? static_cast<void>(0) : static_cast<void>(::XJ::assertionFailed(#expr, __FILE__, __LINE__, __func__)))

#define XJ_INLINE_ASSERT(expr) ((expr) ? static_cast<void>(0) : ::XJ::inlineAssertionFailed(#expr, __FILE__, __LINE__))
