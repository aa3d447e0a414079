// The one road of every fatal condition of the engine libraries: a reporting site builds a
// CriticalMessageLocation, formats its message into a fixed buffer and hands both to
// criticalMessage, which lets exactly one thread report and then ends the process.
// Also the process-wide hooks around that road: the critical-message handler and the
// non-fatal alarm and script-exception callbacks.
#pragma once

#include <cxxabi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "platform/thread_cancellation.hpp"

// Where a fatal report comes from. Built on the stack at the failing site only.
struct CriticalMessageLocation {
    const char* condition; // the failed expression text, or "CRITICAL_MSG"
    const char* function;  // the qualified function name
    const char* file;      // the source file path as compiled
    uint32_t line;
};

// Capacity of the message buffer that every report formats into.
inline constexpr std::size_t CRITICAL_MESSAGE_BUFFER_SIZE = 32768;

// Lets one thread report `text` and ends the process; never returns. The first caller logs the
// text at CRITICAL and runs the installed critical-message handler (or the fatal ending when none
// is installed); a later caller on another thread stops for good; a later caller on the reporting
// thread itself (a failure inside the report) ends the process at once.
[[noreturn]] void criticalMessage(const CriticalMessageLocation& location, const char* text) noexcept;

// Reports a message that needs no formatting: the text goes out as it is (cut to the buffer).
[[noreturn]] void reportCriticalMessageText(const CriticalMessageLocation& location, const char* text) noexcept;

// Reports a printf-style message, formatted into the message buffer (cut to fit).
[[noreturn]] void reportCriticalMessage(const CriticalMessageLocation& location, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));

namespace cstdrq_detail {
// Where a failure's message is formatted. The road is taken once per process, so the first failure
// claims the process's one buffer of CRITICAL_MESSAGE_BUFFER_SIZE bytes, in static storage: the
// road needs little of the failing thread's stack, however small that is. A failure while it is
// claimed (another thread's, which waits for the report under way, or one inside the report, which
// ends the process at once) formats into a short buffer of its own.
class MessageBuffer {
public:
    MessageBuffer() noexcept;
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;
    char* data() noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    static constexpr std::size_t LATER_FAILURE_SIZE = 256;
    char* data_;
    std::size_t size_;
    char laterFailure_[LATER_FAILURE_SIZE];
};

// Formats a "{}" message into the buffer; on a formatting error keeps the raw format text.
template <typename... Args>
void formatCriticalMessage(MessageBuffer& buffer, fmt::format_string<Args...> format, Args&&... args) noexcept {
    // The formatters are the program's: a cancellation point inside one does not cut the report.
    const platform::CancellationHeldOff heldOff;
    const std::size_t room = buffer.size() - 1;
    std::size_t length = 0;
    try {
        length = fmt::format_to_n(buffer.data(), room, format, std::forward<Args>(args)...).size;
    } catch (abi::__forced_unwind&) {
        platform::endOnTheThreadsEndInside("a critical message's formatter");
    } catch (...) {
        const fmt::string_view raw = format;
        length = raw.size() < room ? raw.size() : room;
        std::memcpy(buffer.data(), raw.data(), length);
    }
    buffer.data()[length < room ? length : room] = '\0';
}
} // namespace cstdrq_detail

// Reports a "{}"-style message, formatted into at most 32,767 characters of the message buffer.
template <typename... Args>
[[noreturn]] __attribute__((noinline, cold)) void
reportCriticalMessageFormatted(const CriticalMessageLocation& location, fmt::format_string<Args...> format,
                               Args&&... args) noexcept {
    cstdrq_detail::MessageBuffer buffer;
    cstdrq_detail::formatCriticalMessage(buffer, format, std::forward<Args>(args)...);
    criticalMessage(location, buffer.data());
}

// Called with the location and the text by the first reporter instead of the fatal ending. If it
// returns, the process ends through std::terminate; if it throws, the text is said on standard
// error and the process ends with the crash code.
using CriticalMessageHandler = void (*)(const CriticalMessageLocation& location, const char* text);

// Receives alarm and script-exception messages (same arguments as the handlers that forward).
using ErrorMessageCallback = void (*)(const CriticalMessageLocation& location, const char* text);

namespace CriticalErrorHelper {
void setCriticalMessageHandler(CriticalMessageHandler handler);
CriticalMessageHandler criticalMessageHandler();
} // namespace CriticalErrorHelper

namespace ErrorMessageHelper {
void setAlarmCallback(ErrorMessageCallback callback);
ErrorMessageCallback alarmCallback();
void setScriptExceptionCallback(ErrorMessageCallback callback);
ErrorMessageCallback scriptExceptionCallback();

// Logs the text at ERROR in category "ALARM" with the location, then forwards to the alarm
// callback, or logs "last alarm message ignored\n" when none is installed.
void alarmHandler(const CriticalMessageLocation& location, const char* text);
// The same without the first log line.
void alarmHandlerSilent(const CriticalMessageLocation& location, const char* text);
// Forwards to the script-exception callback, or logs "last script exception message ignored\n"
// at WARNING when none is installed.
void scriptExceptionHandler(const CriticalMessageLocation& location, const char* text);
} // namespace ErrorMessageHelper
