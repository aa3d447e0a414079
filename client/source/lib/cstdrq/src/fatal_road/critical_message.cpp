#include "cstdrq/critical_message.hpp"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "cstdrq/crash_reporter.hpp"
#include "cstdrq/function_name.hpp"
#include "cstdrq/names_provider.hpp"
#include "cstdrq/rq_assert.hpp"
#include "platform/standard_error.hpp"
#include "xj/hooks.hpp"
#include "xj/logger.hpp"

namespace {
// Counts calls of criticalMessage; only the caller that sees 0 reports.
std::atomic<uint32_t> g_reportCounter{0};
// Set on the reporting thread, so a failure inside its own report is recognised.
thread_local bool t_isReporting = false;

CriticalMessageHandler g_criticalMessageHandler = nullptr;
ErrorMessageCallback g_alarmCallback = nullptr;
ErrorMessageCallback g_scriptExceptionCallback = nullptr;

// The crash report ends the process with this code.
constexpr int8_t CRITICAL_EXIT_CODE = -1;

constexpr std::size_t FUNCTION_NAME_SIZE = 512;

// The process ends the way a finished crash report ends it: with the crash exit code. Only the
// standard streams are flushed, and only those no stopped thread holds.
[[noreturn]] void endProcess(int8_t exitCode) noexcept {
    platform::flushStandardStreams();
    std::_Exit(static_cast<uint8_t>(exitCode));
}

// "Class::method" of the location's function, which a reporting macro gives as the full signature.
void copyQualifiedName(const char* function, char (&out)[FUNCTION_NAME_SIZE]) noexcept {
    out[0] = '\0';
    if (function == nullptr)
        return;
    ZQ::qualifiedFunctionName(function, out, FUNCTION_NAME_SIZE);
}

ZQ::LogSourceLoc sourceOf(const CriticalMessageLocation& location, const char* category) {
    return ZQ::LogSourceLoc{location.file, static_cast<int32_t>(location.line), location.function, category, 0};
}

void logIgnored(ZQ::LogLevel level, const char* text) {
    ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{nullptr, 0, nullptr, "Other", 0}, level, "{}", text);
}
} // namespace

void criticalMessage(const CriticalMessageLocation& location, const char* text) {
    if (g_reportCounter.fetch_add(1, std::memory_order_acq_rel) != 0) {
        if (t_isReporting) {
            // A failure inside this thread's own report: nothing can finish that report, and
            // waiting would hang the process, so end it now and keep the text.
            platform::writeStandardError(text != nullptr ? text : "");
            endProcess(CRITICAL_EXIT_CODE);
        }
        // Another thread is reporting and will end the process.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(500));
    }
    t_isReporting = true;
    // From here the report holds what it needs against the process's shut-down on another thread.
    NamesProvider::boundWaitsForTheFatalRoad();

    char function[FUNCTION_NAME_SIZE];
    copyQualifiedName(location.function, function);
    const CriticalMessageLocation reported{location.condition, function, location.file, location.line};

    try {
        ZQ::logMessage(getAppLogger(), sourceOf(reported, ""), ZQ::LogLevel::CRITICAL, "{}",
                       text != nullptr ? text : "");
    } catch (...) {
        // The report goes on without its log line.
    }

    if (CriticalMessageHandler handler = g_criticalMessageHandler) {
        handler(reported, text);
        std::terminate();
    }
    CriticalErrorHelper::reportCrash(reported, text, CRITICAL_EXIT_CODE);
}

void waitForAnotherThreadsReport(uint32_t boundMs) {
    if (g_reportCounter.load(std::memory_order_acquire) == 0 || t_isReporting)
        return;
    // Nothing is looked at meanwhile: the report ends the process before the bound runs out.
    std::this_thread::sleep_for(std::chrono::milliseconds(boundMs));
}

void reportCriticalMessageText(const CriticalMessageLocation& location, const char* text) {
    char buffer[CRITICAL_MESSAGE_BUFFER_SIZE];
    std::snprintf(buffer, sizeof(buffer), "%s", text != nullptr ? text : "");
    criticalMessage(location, buffer);
}

void reportCriticalMessage(const CriticalMessageLocation& location, const char* format, ...) {
    char buffer[CRITICAL_MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(buffer, sizeof(buffer), format, args) < 0)
        buffer[0] = '\0';
    va_end(args);
    criticalMessage(location, buffer);
}

namespace CriticalErrorHelper {
void setCriticalMessageHandler(CriticalMessageHandler handler) { g_criticalMessageHandler = handler; }

CriticalMessageHandler criticalMessageHandler() { return g_criticalMessageHandler; }
} // namespace CriticalErrorHelper

namespace ErrorMessageHelper {
void setAlarmCallback(ErrorMessageCallback callback) { g_alarmCallback = callback; }

ErrorMessageCallback alarmCallback() { return g_alarmCallback; }

void setScriptExceptionCallback(ErrorMessageCallback callback) { g_scriptExceptionCallback = callback; }

ErrorMessageCallback scriptExceptionCallback() { return g_scriptExceptionCallback; }

void alarmHandler(const CriticalMessageLocation& location, const char* text) {
    char function[FUNCTION_NAME_SIZE];
    copyQualifiedName(location.function, function);
    const CriticalMessageLocation logged{location.condition, function, location.file, location.line};
    ZQ::logMessage(getAppLogger(), sourceOf(logged, "ALARM"), ZQ::LogLevel::ERROR, "{}", text != nullptr ? text : "");
    alarmHandlerSilent(location, text);
}

void alarmHandlerSilent(const CriticalMessageLocation& location, const char* text) {
    if (ErrorMessageCallback callback = g_alarmCallback)
        callback(location, text);
    else
        logIgnored(ZQ::LogLevel::ERROR, "last alarm message ignored\n");
}

void scriptExceptionHandler(const CriticalMessageLocation& location, const char* text) {
    if (ErrorMessageCallback callback = g_scriptExceptionCallback)
        callback(location, text);
    else
        logIgnored(ZQ::LogLevel::WARNING, "last script exception message ignored\n");
}
} // namespace ErrorMessageHelper

namespace ZQ {
void lightweightAssertionFailed(const char* expression, const char* file, int line) noexcept {
    XJ::reportAssertionFailure(expression, file, line);
}
} // namespace ZQ
