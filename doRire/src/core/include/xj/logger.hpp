// The process-wide logger "APP" over spdlog, with the program's ten levels, a log-site record that
// carries a category, and two pattern flags of its own: '*' prints "[category] " (nothing for a
// null or empty category) and 'Z' the seconds since the sink's pattern was set ("{:.3f}", whole
// milliseconds). '%l' and '%L' print the program's level names ("WARNING", "W").
//
// Sinks must not colour by level (spdlog's colour sinks know only its own seven levels): use the
// plain sinks, e.g. spdlog::sinks::stderr_sink_mt. Sinks are called on the logging thread.
//
// Formatting never fails a log call: a bad format string or a missing argument logs the text
// produced up to the fault.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include <fmt/format.h>
#include <fmt/printf.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace ZQ {
// A message passes a threshold when its value is greater than or equal to the threshold's.
enum class LogLevel : int {
    TRACE = 0,
    DEBUG = 1,
    INFO = 2,
    NOTICE = 3,
    WARNING = 4,
    ERROR = 5,
    CRITICAL = 6,
    HACK = 7,
    ASSET = 8,
    OFF = 9,
};

std::string_view levelName(LogLevel level);      // "TRACE" ... "OFF"
std::string_view levelShortName(LogLevel level); // "T" ... "O"
// The level whose name equals `text` exactly; else WARNING for "warn", ERROR for "err", else OFF.
LogLevel levelFromString(std::string_view text);

constexpr spdlog::level::level_enum toSpdlog(LogLevel level) {
    return static_cast<spdlog::level::level_enum>(static_cast<int>(level));
}

// The log-site record every log call passes. All fields may be zero. `category` is the calling
// library's category ("Other", "ResMgr", ...); null or empty prints none. `fileValue` is a
// per-source-file word that nothing sets or prints.
struct LogSourceLoc {
    const char* filename = nullptr;
    std::int32_t line = 0;
    const char* funcname = nullptr;
    const char* category = nullptr;
    std::uint32_t fileValue = 0;
};
} // namespace ZQ

// Open until `endAppLogger`; Ended for good after it. Read and written under `AppLogger::lock`.
enum class LoggerState { Open, Ended };

struct AppLogger {
    AppLogger();

    spdlog::logger logger;
    ZQ::LogLevel defaultLevel = ZQ::LogLevel::TRACE;
    std::string defaultPattern;
    std::shared_mutex lock;
    LoggerState state = LoggerState::Open;
};

// Flag '*': "[category] " or nothing.
class CategoryFormatter final : public spdlog::custom_flag_formatter {
public:
    ~CategoryFormatter() override = default;
    void format(const spdlog::details::log_msg& msg, const std::tm& time, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override;
};

// Flag 'Z': seconds from this formatter's creation to the message's time, "{:.3f}".
class ElapsedTimeFormatter final : public spdlog::custom_flag_formatter {
public:
    ElapsedTimeFormatter();
    ~ElapsedTimeFormatter() override = default;
    void format(const spdlog::details::log_msg& msg, const std::tm& time, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override;

private:
    spdlog::log_clock::time_point start_;
};

using LogSinkReplaceCallback = std::function<void(spdlog::sink_ptr& newSink, spdlog::sink_ptr& oldSink)>;

// Every change of the sink list (add, replace, remove, the teardown at exit) takes the logger's
// lock exclusive only while it edits the list; sinks it takes out are let go, and a caller's
// callback is run, after the lock is released. So a sink's destructor or a callback may log, and
// whatever a callback does, the list holds a whole sink in every slot.
// Once the logger has ended, every change is refused (said on standard error, nothing done) and
// every log call and flush reaches no sink.

// The one logger of the process, made on first use with its debugger-output sink.
AppLogger& getAppLogger();
// Sets the sink's threshold (OFF: the logger's default level) and pattern (empty: the default).
void configureLogSink(AppLogger& logger, const spdlog::sink_ptr& sink, ZQ::LogLevel level, std::string_view pattern);
void addLogSink(AppLogger& logger, const spdlog::sink_ptr& sink, ZQ::LogLevel level, std::string_view pattern);
// Puts `newSink` into `oldSink`'s slot; false (and nothing done) when `oldSink` is not listed or
// `newSink` is null. Then, with the lock released, calls `callback` (when set) with the new and
// the old sink; an exception of the callback reaches the caller with the new sink in place.
bool replaceLogSink(AppLogger& logger, const spdlog::sink_ptr& oldSink, const spdlog::sink_ptr& newSink,
                    const LogSinkReplaceCallback& callback, ZQ::LogLevel level, std::string_view pattern);
void removeLogSink(AppLogger& logger, const spdlog::sink_ptr& sink);
// Flushes every sink under the shared lock; dropped, like a log call, on a thread inside the logger.
void flushAppLogger(AppLogger& logger);
// Flushes the sinks, lets them go and ends the logger for good; a second end does nothing. The
// process's logger is ended so by its teardown at exit.
void endAppLogger(AppLogger& logger);
std::unique_ptr<spdlog::pattern_formatter> makeLogFormatter();

namespace ZQ {
namespace Detail {
// The log calls of the front end. Each holds the logger's lock shared for its whole length, hands
// the text to every sink whose threshold the level passes and then flushes all sinks. A call made
// on a thread that is already inside the logger (a sink, a sink's flush or configuration that
// logs, or anything run while this thread changes the sink list) is dropped: it would wait on the
// lock this thread holds or feed the sink it came from. Neither ever throws.
void logFormatted(AppLogger& logger, const LogSourceLoc& site, LogLevel level, fmt::string_view format,
                  fmt::format_args args) noexcept;
// printf-style: the text is formatted before the level test.
void logPrinted(AppLogger& logger, const LogSourceLoc& site, LogLevel level, fmt::string_view format,
                fmt::printf_args args) noexcept;
} // namespace Detail

template <typename... Args>
void logMessage(AppLogger& logger, const LogSourceLoc& site, LogLevel level, fmt::string_view format,
                const Args&... args) {
    Detail::logFormatted(logger, site, level, format, fmt::make_format_args(args...));
}

template <typename... Args>
void logMessage(LogLevel level, fmt::string_view format, const Args&... args) {
    logMessage(getAppLogger(), LogSourceLoc{}, level, format, args...);
}

template <typename... Args>
void logError(fmt::string_view format, const Args&... args) {
    logMessage(LogLevel::ERROR, format, args...);
}

template <typename... Args>
void logInfo(fmt::string_view format, const Args&... args) {
    logMessage(LogLevel::INFO, format, args...);
}

// printf-style: the text is formatted before the level test.
template <typename... Args>
void logPrintf(AppLogger& logger, const LogSourceLoc& site, LogLevel level, fmt::string_view format,
               const Args&... args) {
    Detail::logPrinted(logger, site, level, format, fmt::make_printf_args(args...));
}
} // namespace ZQ
