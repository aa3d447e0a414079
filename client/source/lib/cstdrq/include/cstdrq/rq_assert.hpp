// The engine's assertion and critical-message macros. Every form is fatal and never returns; it
// costs only the test while the condition holds, because the location and the message are
// built on the failing branch and formatted out of line (critical_message.hpp).
// RQ_LIGHTWEIGHT_ASSERT is the exception: it prints and goes on, for code that must not allocate
// or take locks (allocation hooks, lock wrappers, stack walking).
#pragma once

#include "cstdrq/critical_message.hpp"

// The failing branch of every fatal check: `condText` is the text reported as the condition.
// The compiler's full signature goes into the location; the report trims it to "Class::method".
#define RQ_DETAIL_LOCATION(condText)                                                                                   \
    ::CriticalMessageLocation { condText, __PRETTY_FUNCTION__, __FILE__, static_cast<uint32_t>(__LINE__) }

#define RQ_DETAIL_FAIL(condText, ...) ::reportCriticalMessage(RQ_DETAIL_LOCATION(condText), __VA_ARGS__)

#define RQ_DETAIL_FAIL_FORMATTED(condText, ...)                                                                        \
    ::reportCriticalMessageFormatted(RQ_DETAIL_LOCATION(condText), __VA_ARGS__)

// Checks `cond` and reports `condText` through `format` (one "%s" for the text) when it fails.
#define RQ_DETAIL_CHECK(cond, condText, format)                                                                        \
    do {                                                                                                               \
        if (__builtin_expect(!(cond), 0))                                                                              \
            RQ_DETAIL_FAIL(condText, format, condText);                                                                \
    } while (false)

// Fatal assertion: "ASSERTION FAILED: %s\n" with the expression text.
#define RQ_ASSERT(expr) RQ_DETAIL_CHECK(expr, #expr, "ASSERTION FAILED: %s\n")

// Fatal assertion reported with an explicit expression text: for a check whose code is written
// differently from the text it reports (wider arithmetic, a helper in place of a call).
#define RQ_ASSERT_TEXT(expr, text) RQ_DETAIL_CHECK(expr, text, "ASSERTION FAILED: %s\n")

// Development assertion, fatal in the same way: "RQ_ASSERT_DEV FAILED: %s\n".
#define RQ_ASSERT_DEV(expr) RQ_DETAIL_CHECK(expr, #expr, "RQ_ASSERT_DEV FAILED: %s\n")

// Development assertion reported with an explicit expression text (see RQ_ASSERT_TEXT).
#define RQ_ASSERT_DEV_TEXT(expr, text) RQ_DETAIL_CHECK(expr, text, "RQ_ASSERT_DEV FAILED: %s\n")

// Fatal assertion with a printf-style message (a string literal) and its arguments:
// "ASSERTION FAILED: %s\n", the message, "\n".
#define RQ_ASSERT_MSG(expr, format, ...)                                                                               \
    do {                                                                                                               \
        if (__builtin_expect(!(expr), 0))                                                                              \
            RQ_DETAIL_FAIL(#expr, "ASSERTION FAILED: %s\n" format "\n", #expr __VA_OPT__(, ) __VA_ARGS__);             \
    } while (false)

// Fatal assertion with a "{}"-style message (a string literal) and its arguments:
// "ASSERTION FAILED: {}\n", the message, "\n".
#define RQ_ASSERT_FMT(expr, format, ...)                                                                               \
    do {                                                                                                               \
        if (__builtin_expect(!(expr), 0))                                                                              \
            RQ_DETAIL_FAIL_FORMATTED(#expr, "ASSERTION FAILED: {}\n" format "\n", #expr __VA_OPT__(, ) __VA_ARGS__);   \
    } while (false)

// Fatal message with a printf-style format; without arguments the text goes out as it is.
#define CRITICAL_MSG(format, ...) RQ_DETAIL_CRITICAL##__VA_OPT__(_ARGS)(format __VA_OPT__(, ) __VA_ARGS__)
#define RQ_DETAIL_CRITICAL(text) ::reportCriticalMessageText(RQ_DETAIL_LOCATION("CRITICAL_MSG"), text)
#define RQ_DETAIL_CRITICAL_ARGS(format, ...) RQ_DETAIL_FAIL("CRITICAL_MSG", format, __VA_ARGS__)

// Fatal message with a "{}"-style format.
#define CRITICAL_MSG_FMT(...) RQ_DETAIL_FAIL_FORMATTED("CRITICAL_MSG", __VA_ARGS__)

namespace ZQ {
// The lightweight assertion: formats "ASSERTION FAILED: %s\n%s : %d\n" into a 256-byte stack
// buffer, sends it to the debugger output and to standard error, breaks only when a debugger is
// attached, and returns.
__attribute__((cold)) void lightweightAssertionFailed(const char* expression, const char* file, int line) noexcept;
} // namespace ZQ

#define RQ_LIGHTWEIGHT_ASSERT(expr)                                                                                    \
    do {                                                                                                               \
        if (__builtin_expect(!(expr), 0))                                                                              \
            ::ZQ::lightweightAssertionFailed(#expr, __FILE__, __LINE__);                                               \
    } while (false)
