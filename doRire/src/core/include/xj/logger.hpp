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

struct AppLogger {
    AppLogger();

    spdlog::logger logger;
    ZQ::LogLevel defaultLevel = ZQ::LogLevel::TRACE;
    std::string defaultPattern;
    std::shared_mutex lock;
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

// The one logger of the process, made on first use with its debugger-output sink.
AppLogger& getAppLogger();
// Sets the sink's threshold (OFF: the logger's default level) and pattern (empty: the default).
void configureLogSink(AppLogger& logger, const spdlog::sink_ptr& sink, ZQ::LogLevel level, std::string_view pattern);
void addLogSink(AppLogger& logger, const spdlog::sink_ptr& sink, ZQ::LogLevel level, std::string_view pattern);
// Puts `newSink` into `oldSink`'s slot; false (and nothing done) when `oldSink` is not listed.
bool replaceLogSink(AppLogger& logger, const spdlog::sink_ptr& oldSink, const spdlog::sink_ptr& newSink,
                    const LogSinkReplaceCallback& callback, ZQ::LogLevel level, std::string_view pattern);
void removeLogSink(AppLogger& logger, const spdlog::sink_ptr& sink);
void flushAppLogger(AppLogger& logger);
std::unique_ptr<spdlog::pattern_formatter> makeLogFormatter();

namespace ZQ {
namespace Detail {
using InlineBuffer = fmt::basic_memory_buffer<char, 500>;

// Both format into `out` and swallow formatting errors, keeping what was produced.
void formatInto(InlineBuffer& out, fmt::string_view format, fmt::format_args args);
std::string formatPrintf(fmt::string_view format, fmt::printf_args args);
bool levelPasses(const AppLogger& logger, LogLevel level);
// Hands the text to every sink whose threshold the level passes, then flushes all sinks.
// The caller holds the logger's lock shared.
void emit(AppLogger& logger, const LogSourceLoc& site, LogLevel level, std::string_view text);
} // namespace Detail

template <typename... Args>
void logMessage(AppLogger& logger, const LogSourceLoc& site, LogLevel level, fmt::string_view format,
                const Args&... args) {
    std::shared_lock lock(logger.lock);
    if (!Detail::levelPasses(logger, level))
        return;
    Detail::InlineBuffer buffer;
    Detail::formatInto(buffer, format, fmt::make_format_args(args...));
    Detail::emit(logger, site, level, std::string_view(buffer.data(), buffer.size()));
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
    std::shared_lock lock(logger.lock);
    const std::string text = Detail::formatPrintf(format, fmt::make_printf_args(args...));
    if (Detail::levelPasses(logger, level))
        Detail::emit(logger, site, level, text);
}
} // namespace ZQ
