#include "xj/logger.hpp"

#include "platform/debugger.hpp"
#include "platform/standard_error.hpp"
#include "platform/thread_cancellation.hpp"

#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace ZQ {
namespace {
constexpr std::array<std::string_view, 10> kLevelNames = {"TRACE", "DEBUG",    "INFO", "NOTICE", "WARNING",
                                                          "ERROR", "CRITICAL", "HACK", "ASSET",  "OFF"};
constexpr std::array<std::string_view, 10> kLevelShortNames = {"T", "D", "I", "N", "W", "E", "C", "H", "A", "O"};

std::size_t levelIndex(int value) {
    return static_cast<std::size_t>(std::clamp(value, 0, static_cast<int>(LogLevel::OFF)));
}
} // namespace

std::string_view levelName(LogLevel level) { return kLevelNames[levelIndex(static_cast<int>(level))]; }

std::string_view levelShortName(LogLevel level) { return kLevelShortNames[levelIndex(static_cast<int>(level))]; }

LogLevel levelFromString(std::string_view text) {
    for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
        if (kLevelNames[i] == text)
            return static_cast<LogLevel>(i);
    }
    if (text == "warn")
        return LogLevel::WARNING;
    if (text == "err")
        return LogLevel::ERROR;
    return LogLevel::OFF;
}
} // namespace ZQ

namespace {
// The category of the message being emitted on this thread. spdlog's own record has no room for
// it, so emit() publishes it here for the '*' formatter, keyed by the message's address so that a
// message that did not come through emit() prints no category.
struct CurrentMessage {
    const spdlog::details::log_msg* msg = nullptr;
    const char* category = nullptr;
};
thread_local CurrentMessage t_currentMessage;

class CurrentMessageScope {
public:
    CurrentMessageScope(const spdlog::details::log_msg& msg, const char* category) : saved_(t_currentMessage) {
        t_currentMessage = {&msg, category};
    }
    ~CurrentMessageScope() { t_currentMessage = saved_; }
    CurrentMessageScope(const CurrentMessageScope&) = delete;
    CurrentMessageScope& operator=(const CurrentMessageScope&) = delete;

private:
    CurrentMessage saved_;
};

// How deep this thread is inside the logger's own work: holding its lock (shared for a log call
// or a flush, exclusive for a change of the sink list) and so running sinks' code. A log call
// made meanwhile is dropped instead of waiting on this thread's own lock or feeding its own sink.
thread_local int t_insideLogger = 0;

class InsideLogger {
public:
    InsideLogger() { ++t_insideLogger; }
    ~InsideLogger() { --t_insideLogger; }
    InsideLogger(const InsideLogger&) = delete;
    InsideLogger& operator=(const InsideLogger&) = delete;
};

// The shared side, for every log call and flush: holds the lock shared unless this thread is
// inside the logger already or the lock cannot be taken. Never throws. The calls it serves cannot
// pass a cancellation on, and their sinks write (cancellation points): the thread's cancellation is
// held off while it lives, and one asked for meanwhile acts at the thread's first cancellation
// point after the call.
class SharedLogAccess {
public:
    explicit SharedLogAccess(AppLogger& logger) noexcept {
        if (t_insideLogger > 0)
            return;
        try {
            lock_ = std::shared_lock(logger.lock);
        } catch (abi::__forced_unwind&) {
            platform::endOnTheThreadsEndInside("a log call");
        } catch (...) {
            return; // the system refused the lock: the message is lost, not the caller
        }
        switch (logger.state) {
        case LoggerState::Open:
            inside_.emplace();
            return;
        case LoggerState::Ended:
            lock_.unlock(); // an ended logger reaches no sink
            return;
        }
    }
    explicit operator bool() const { return lock_.owns_lock(); }

private:
    platform::CancellationHeldOff heldOff_;
    std::shared_lock<std::shared_mutex> lock_;
    std::optional<InsideLogger> inside_;
};

// The one place that changes the sink list: `edit` runs under the exclusive lock on the list and
// moves every sink it takes out into its second argument; those are let go once the lock is
// released, so a destructor that logs finds the logger open again.
// A thread inside the logger (a sink that changes the list) is refused: it holds the lock already.
// An ended logger refuses every change; `refusal` names the change on standard error (empty: said
// nowhere).
template <typename Edit>
bool changeSinks(AppLogger& logger, std::string_view refusal, Edit&& edit) {
    if (t_insideLogger > 0)
        return false;
    std::vector<spdlog::sink_ptr> released;
    InsideLogger inside;
    std::unique_lock lock(logger.lock);
    switch (logger.state) {
    case LoggerState::Open:
        break;
    case LoggerState::Ended:
        lock.unlock();
        if (!refusal.empty()) {
            platform::writeStandardError(refusal);
            platform::writeStandardError(" refused: the logger has ended\n");
        }
        return false;
    }
    const bool changed = edit(logger, released);
    lock.unlock();
    return changed;
}

void appendText(spdlog::memory_buf_t& dest, std::string_view text) {
    dest.append(text.data(), text.data() + text.size());
}

// '%l' and '%L' with the program's ten level names in place of spdlog's seven. Every flag that
// prints a level is replaced: these two and '%+' below.
class LevelNameFormatter final : public spdlog::custom_flag_formatter {
public:
    explicit LevelNameFormatter(bool shortName) : shortName_(shortName) {}
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const auto level = static_cast<ZQ::LogLevel>(static_cast<int>(msg.level));
        appendText(dest, shortName_ ? ZQ::levelShortName(level) : ZQ::levelName(level));
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFormatter>(shortName_);
    }

private:
    bool shortName_;
};

// '%+', spdlog's full format "[date time.ms] [logger] [LEVEL] [file:line] text", with the
// program's level names: spdlog's own full format looks the level up in its seven-name table,
// which the levels HACK, ASSET and OFF lie beyond. The level is the colour range, as there.
class FullFormatter final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        // Custom flags are not handed the local time, so it is worked out here.
        const std::tm local = spdlog::details::os::localtime(spdlog::log_clock::to_time_t(msg.time));
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count() % 1000;
        fmt::format_to(fmt::appender(dest), "[{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}] ", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
        if (msg.logger_name.size() > 0) {
            dest.push_back('[');
            appendText(dest, std::string_view(msg.logger_name.data(), msg.logger_name.size()));
            appendText(dest, "] ");
        }
        dest.push_back('[');
        msg.color_range_start = dest.size();
        appendText(dest, ZQ::levelName(static_cast<ZQ::LogLevel>(static_cast<int>(msg.level))));
        msg.color_range_end = dest.size();
        appendText(dest, "] ");
        if (!msg.source.empty()) {
            const std::string_view file(msg.source.filename);
            const std::size_t slash = file.rfind('/');
            fmt::format_to(fmt::appender(dest), "[{}:{}] ", slash == file.npos ? file : file.substr(slash + 1),
                           msg.source.line);
        }
        appendText(dest, std::string_view(msg.payload.data(), msg.payload.size()));
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override { return std::make_unique<FullFormatter>(); }
};

// The debugger-output sink: formats and sends each message to the debugger output while a
// debugger is attached, and drops it otherwise.
class DebuggerSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (!platform::isDebuggerPresent())
            return;
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        platform::outputDebugString(std::string_view(formatted.data(), formatted.size()));
    }
    void flush_() override {}
};

constexpr const char* kDefaultPattern = "%^[%t]%Z %l: %*%v%$";

// The logger lives in static storage that is never released: its teardown at exit ends it (flushes
// and lets go of the sinks, and refuses every later change), so whatever logs later in the exit
// finds an ended logger instead of a destroyed one, and no sink added late outlives what it reads.
alignas(AppLogger) unsigned char s_appLoggerStorage[sizeof(AppLogger)];

void tearDownAppLogger() { endAppLogger(*std::launder(reinterpret_cast<AppLogger*>(s_appLoggerStorage))); }

AppLogger* createAppLogger() {
    auto* logger = new (s_appLoggerStorage) AppLogger();
    logger->defaultLevel = ZQ::LogLevel::TRACE;
    logger->defaultPattern = kDefaultPattern;
    logger->logger.set_level(ZQ::toSpdlog(logger->defaultLevel));
    logger->logger.flush_on(ZQ::toSpdlog(ZQ::LogLevel::TRACE));
    auto sink = std::make_shared<DebuggerSink>();
    addLogSink(*logger, sink, logger->defaultLevel, logger->defaultPattern);
    std::atexit(tearDownAppLogger);
    return logger;
}
} // namespace

AppLogger::AppLogger() : logger("APP") {}

void CategoryFormatter::format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) {
    if (t_currentMessage.msg != &msg)
        return;
    const char* category = t_currentMessage.category;
    if (category == nullptr || category[0] == '\0')
        return;
    dest.push_back('[');
    appendText(dest, category);
    appendText(dest, "] ");
}

std::unique_ptr<spdlog::custom_flag_formatter> CategoryFormatter::clone() const {
    return std::make_unique<CategoryFormatter>();
}

ElapsedTimeFormatter::ElapsedTimeFormatter() : start_(spdlog::log_clock::now()) {}

void ElapsedTimeFormatter::format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) {
    auto elapsed = msg.time - start_;
    if (elapsed.count() < 0)
        elapsed = elapsed.zero();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    fmt::format_to(fmt::appender(dest), "{:.3f}", static_cast<double>(milliseconds.count()) * 0.001);
}

std::unique_ptr<spdlog::custom_flag_formatter> ElapsedTimeFormatter::clone() const {
    return std::make_unique<ElapsedTimeFormatter>();
}

AppLogger& getAppLogger() {
    static AppLogger* const instance = createAppLogger();
    return *instance;
}

std::unique_ptr<spdlog::pattern_formatter> makeLogFormatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, std::string());
    formatter->add_flag<CategoryFormatter>('*');
    formatter->add_flag<ElapsedTimeFormatter>('Z');
    formatter->add_flag<LevelNameFormatter>('l', false);
    formatter->add_flag<LevelNameFormatter>('L', true);
    formatter->add_flag<FullFormatter>('+');
    return formatter;
}

void configureLogSink(AppLogger& logger, const spdlog::sink_ptr& sink, ZQ::LogLevel level, std::string_view pattern) {
    if (!sink)
        return;
    sink->set_level(ZQ::toSpdlog(level == ZQ::LogLevel::OFF ? logger.defaultLevel : level));
    auto formatter = makeLogFormatter();
    formatter->set_pattern(pattern.empty() ? logger.defaultPattern : std::string(pattern));
    sink->set_formatter(std::move(formatter));
}

void addLogSink(AppLogger& logger, const spdlog::sink_ptr& sink, ZQ::LogLevel level, std::string_view pattern) {
    if (!sink)
        return;
    configureLogSink(logger, sink, level, pattern);
    changeSinks(logger, "Adding a log sink", [&](AppLogger& open, std::vector<spdlog::sink_ptr>&) {
        open.logger.sinks().push_back(sink);
        return true;
    });
}

bool replaceLogSink(AppLogger& logger, const spdlog::sink_ptr& oldSink, const spdlog::sink_ptr& newSink,
                    const LogSinkReplaceCallback& callback, ZQ::LogLevel level, std::string_view pattern) {
    if (!newSink)
        return false;
    spdlog::sink_ptr old;
    const bool replaced =
        changeSinks(logger, "Replacing a log sink", [&](AppLogger& open, std::vector<spdlog::sink_ptr>&) {
            auto& sinks = open.logger.sinks();
            const auto slot = std::find(sinks.begin(), sinks.end(), oldSink);
            if (slot == sinks.end())
                return false;
            configureLogSink(logger, newSink, level, pattern);
            old = std::exchange(*slot, newSink);
            return true;
        });
    // The new sink is in its slot before the callback runs: whatever the callback does, log or
    // throw, the list stays whole. `old` is let go on the way out, outside the lock.
    if (replaced && callback) {
        spdlog::sink_ptr replacement = newSink;
        callback(replacement, old);
    }
    return replaced;
}

void removeLogSink(AppLogger& logger, const spdlog::sink_ptr& sink) {
    if (!sink)
        return;
    changeSinks(logger, "Removing a log sink", [&](AppLogger& open, std::vector<spdlog::sink_ptr>& released) {
        auto& sinks = open.logger.sinks();
        const auto it = std::find(sinks.begin(), sinks.end(), sink);
        if (it == sinks.end())
            return false;
        released.push_back(*it);
        sinks.erase(it);
        return true;
    });
}

void flushAppLogger(AppLogger& logger) {
    const SharedLogAccess access(logger);
    if (!access)
        return;
    for (const auto& sink : logger.logger.sinks()) {
        try {
            sink->flush();
        } catch (abi::__forced_unwind&) {
            platform::endOnTheThreadsEndInside("a log call");
        } catch (...) {
            // A sink that cannot flush must not take the caller down with it.
        }
    }
}

void endAppLogger(AppLogger& logger) {
    flushAppLogger(logger);
    changeSinks(logger, {}, [](AppLogger& open, std::vector<spdlog::sink_ptr>& released) {
        released.swap(open.logger.sinks());
        open.state = LoggerState::Ended;
        return true;
    });
}

namespace ZQ::Detail {
namespace {
using InlineBuffer = fmt::basic_memory_buffer<char, 500>;

bool levelPasses(const AppLogger& logger, LogLevel level) {
    return static_cast<int>(level) >= static_cast<int>(logger.logger.level());
}

// Hands the text to every sink whose threshold the level passes, then flushes all sinks. The
// caller holds the logger's lock shared. A failing sink (a closed stream, a full disk) loses its
// message, not the process.
void emit(AppLogger& logger, const LogSourceLoc& site, LogLevel level, std::string_view text) {
    const spdlog::source_loc location(site.filename, site.line, site.funcname);
    const spdlog::details::log_msg msg(location, logger.logger.name(), toSpdlog(level),
                                       spdlog::string_view_t(text.data(), text.size()));
    CurrentMessageScope scope(msg, site.category);
    auto& sinks = logger.logger.sinks();
    for (const auto& sink : sinks) {
        try {
            if (sink->should_log(msg.level))
                sink->log(msg);
        } catch (abi::__forced_unwind&) {
            platform::endOnTheThreadsEndInside("a log call");
        } catch (...) {
        }
    }
    // Every message that reaches the sinks is followed by a flush of all of them, except one at
    // OFF. (spdlog's own flush rule compares against its seven-level OFF, which is our CRITICAL.)
    if (level == LogLevel::OFF)
        return;
    for (const auto& sink : sinks) {
        try {
            sink->flush();
        } catch (abi::__forced_unwind&) {
            platform::endOnTheThreadsEndInside("a log call");
        } catch (...) {
        }
    }
}
} // namespace

void logFormatted(AppLogger& logger, const LogSourceLoc& site, LogLevel level, fmt::string_view format,
                  fmt::format_args args) noexcept {
    const SharedLogAccess access(logger);
    if (!access || !levelPasses(logger, level))
        return;
    InlineBuffer buffer;
    try {
        fmt::vformat_to(fmt::appender(buffer), format, args);
    } catch (abi::__forced_unwind&) {
        platform::endOnTheThreadsEndInside("a log call");
    } catch (...) {
        // The installed fmt reports format errors by throwing; keep the text produced so far.
    }
    emit(logger, site, level, std::string_view(buffer.data(), buffer.size()));
}

void logPrinted(AppLogger& logger, const LogSourceLoc& site, LogLevel level, fmt::string_view format,
                fmt::printf_args args) noexcept {
    const SharedLogAccess access(logger);
    if (!access)
        return;
    fmt::basic_memory_buffer<char> buffer;
    try {
        fmt::detail::vprintf(buffer, format, args);
    } catch (abi::__forced_unwind&) {
        platform::endOnTheThreadsEndInside("a log call");
    } catch (...) {
        // As above: a bad printf format logs what was produced before the fault.
    }
    if (levelPasses(logger, level))
        emit(logger, site, level, std::string_view(buffer.data(), buffer.size()));
}
} // namespace ZQ::Detail
