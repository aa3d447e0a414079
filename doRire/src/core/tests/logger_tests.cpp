/*
 * Drives the ZQ log calls and the sink list of an AppLogger, from level names and patterns to
 * sinks and callbacks that log, throw or get cancelled. A message must pass the logger's own level
 * and then a sink's threshold, is formatted with that sink's pattern and is followed by a flush of
 * the sinks, except at OFF. Tests that use getAppLogger() share one logger, so they take back the
 * sinks and levels they change. Those that end a logger or load it from several threads build one
 * of their own.
 */
#include "testing/log_capture.hpp"

#include "platform/debugger.hpp"

#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {
using meshfold::testing::CaptureSink;
using meshfold::testing::LogCapture;
using testing::ElementsAre;
using testing::IsEmpty;
using ZQ::LogLevel;

// Checks the "[<thread>]<seconds>.<ms>" start of a default-pattern line and returns the rest.
std::string afterThreadAndElapsed(const std::string& line) {
    // The position is shared with the lambda, which moves it past a run of digits and returns how
    // many there were.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
            ++i;
        return i - start;
    };
    // The order of the terms is the parse itself, since each one moves the position on, and a
    // bounds check precedes an index that could run past the end. "[12]0.345 TRACE: x" gives "
    // TRACE: x". Otherwise the returned text cannot equal an expected rest and shows the whole
    // line in the failure message.
    if (line.empty() || line[i++] != '[' || digits() == 0 || i >= line.size() || line[i++] != ']' || digits() == 0 ||
        i >= line.size() || line[i++] != '.' || digits() != 3)
        return "<no thread and elapsed time in: " + line + ">";
    return line.substr(i);
}

// A fixed place in the source, so that tests vary only the category, which may be null.
ZQ::LogSourceLoc site(const char* category) { return ZQ::LogSourceLoc{"file.cpp", 12, "function", category, 0}; }

TEST(LogLevels, NamesAndReadingBack) {
    struct Case {
        LogLevel level;
        const char* name;
        const char* shortName;
    };
    const Case cases[] = {{LogLevel::TRACE, "TRACE", "T"},       {LogLevel::DEBUG, "DEBUG", "D"},
                          {LogLevel::INFO, "INFO", "I"},         {LogLevel::NOTICE, "NOTICE", "N"},
                          {LogLevel::WARNING, "WARNING", "W"},   {LogLevel::ERROR, "ERROR", "E"},
                          {LogLevel::CRITICAL, "CRITICAL", "C"}, {LogLevel::HACK, "HACK", "H"},
                          {LogLevel::ASSET, "ASSET", "A"},       {LogLevel::OFF, "OFF", "O"}};
    // The rows stand in numeric order, so counting along also pins the enum's values, from TRACE
    // as 0 to OFF as 9.
    int value = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int>(c.level), value++);
        EXPECT_EQ(ZQ::levelName(c.level), c.name);
        EXPECT_EQ(ZQ::levelShortName(c.level), c.shortName);
        EXPECT_EQ(ZQ::levelFromString(c.name), c.level);
    }

    // Besides the exact upper-case names only "warn" and "err" are accepted here. Other spellings,
    // a trailing blank and an empty text read as OFF, which therefore also stands for "not
    // recognised".
    const std::pair<const char*, LogLevel> texts[] = {{"warn", LogLevel::WARNING}, {"err", LogLevel::ERROR},
                                                      {"info", LogLevel::OFF},     {"Warning", LogLevel::OFF},
                                                      {"", LogLevel::OFF},         {"ERROR ", LogLevel::OFF}};
    for (const auto& [text, level] : texts)
        EXPECT_EQ(ZQ::levelFromString(text), level) << '"' << text << '"';
}

TEST(Logger, AppLoggerDefaults) {
    AppLogger& logger = getAppLogger();
    // Both calls must give the same object, or sinks added through one reference would be missed
    // by the other.
    EXPECT_EQ(&logger, &getAppLogger());
    EXPECT_EQ(logger.logger.name(), "APP");
    EXPECT_EQ(logger.defaultLevel, LogLevel::TRACE);
    EXPECT_EQ(logger.defaultPattern, "%^[%t]%Z %l: %*%v%$");
    EXPECT_EQ(logger.logger.level(), ZQ::toSpdlog(LogLevel::TRACE));
    // Holds only while tests that ran earlier have removed the sinks they added to this shared
    // logger.
    ASSERT_EQ(logger.logger.sinks().size(), 1u); // the debugger-output sink
}

TEST(Logger, LinesCarryLevelNamesAndCategory) {
    LogCapture capture(LogLevel::TRACE, "%l|%L|%*%v");
    AppLogger& logger = getAppLogger();
    struct Case {
        LogLevel level;
        const char* category;
        const char* text;
        const char* line;
    };
    // The category flag prints the name in brackets with a blank after it, and nothing at all for
    // a null or empty category. The text's own newline is kept and none is added.
    const Case cases[] = {
        {LogLevel::ERROR, "Other", "boom\n", "ERROR|E|[Other] boom\n"},
        {LogLevel::HACK, "ResMgr", "x", "HACK|H|[ResMgr] x"},
        {LogLevel::ASSET, nullptr, "no category", "ASSET|A|no category"},
        {LogLevel::TRACE, "", "empty category", "TRACE|T|empty category"},
        {LogLevel::NOTICE, "CStdRQ", "n", "NOTICE|N|[CStdRQ] n"},
    };
    for (const Case& c : cases)
        ZQ::logMessage(logger, site(c.category), c.level, "{}", c.text);
    // Fatal on purpose: the loop below indexes the lines by case.
    ASSERT_EQ(capture.lines().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(capture.lines()[i], cases[i].line);
}

// spdlog's full format '%+' prints the level too: it carries the program's names, for the three
// levels beyond spdlog's own table as well (its table would be read past its end).
TEST(Logger, FullFormatFlagCarriesTheProgramsLevelNames) {
    LogCapture capture(LogLevel::TRACE, "%+");
    const LogLevel levels[] = {LogLevel::TRACE, LogLevel::WARNING, LogLevel::CRITICAL,
                               LogLevel::HACK,  LogLevel::ASSET,   LogLevel::OFF};
    // A message logged at OFF is delivered like the others, so it has a name to print as well.
    for (LogLevel level : levels)
        ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{"/src/dir/file.cpp", 12, "function", "Other", 0}, level,
                       "text");
    ASSERT_EQ(capture.lines().size(), std::size(levels));
    for (std::size_t i = 0; i < std::size(levels); ++i) {
        const std::string line = capture.lines()[i];
        // "[YYYY-MM-DD HH:MM:SS.mmm] " comes first.
        ASSERT_GE(line.size(), 26u) << line;
        EXPECT_EQ(line[0], '[');
        // The time stamp takes 23 characters at indexes 1 to 23, so the closing bracket is at 24
        // and the rest begins at 26.
        EXPECT_EQ(line.substr(24, 2), "] ") << line;
        // Of the path given above only the file name is printed, without its directories.
        EXPECT_EQ(line.substr(26), "[APP] [" + std::string(ZQ::levelName(levels[i])) + "] [file.cpp:12] text") << line;
    }
}

TEST(Logger, SinkThresholdLetsHigherLevelsThrough) {
    LogCapture capture(LogLevel::WARNING, "%l");
    // Runs from TRACE (0) to ASSET (8) and leaves OFF (9) out. With WARNING being 4, the values 4
    // to 8 pass and make five lines.
    for (int level = 0; level <= 8; ++level)
        ZQ::logMessage(static_cast<LogLevel>(level), "m");
    EXPECT_THAT(capture.lines(), ElementsAre("WARNING", "ERROR", "CRITICAL", "HACK", "ASSET"));
}

TEST(Logger, EveryDeliveredMessageFlushesAllSinksExceptAtOff) {
    LogCapture quiet(LogLevel::ERROR, "%v");
    LogCapture loud(LogLevel::TRACE, "%v");
    ZQ::logInfo("a");
    ZQ::logError("b");
    // Two messages give two flushes here although only "b" reached this sink's output.
    EXPECT_EQ(quiet.flushes(), 2); // flushed even when its threshold dropped the message
    EXPECT_EQ(loud.flushes(), 2);
    // At OFF the line is written but no flush follows, so the count stays at 2 while "c" still
    // shows up below.
    ZQ::logMessage(LogLevel::OFF, "c");
    EXPECT_EQ(loud.flushes(), 2);
    EXPECT_THAT(loud.lines(), ElementsAre("a", "b", "c"));
}

TEST(Logger, OffAndEmptyPatternTakeTheLoggerDefaults) {
    auto sink = std::make_shared<CaptureSink>();
    // As arguments, OFF and the empty pattern mean "use the logger's defaults", so the sink ends
    // up at TRACE and is not silenced.
    addLogSink(getAppLogger(), sink, LogLevel::OFF, "");
    ZQ::logMessage(getAppLogger(), site("Other"), LogLevel::TRACE, "hi\n");
    removeLogSink(getAppLogger(), sink);
    EXPECT_EQ(sink->level(), ZQ::toSpdlog(LogLevel::TRACE));
    ASSERT_EQ(sink->lines().size(), 1u);
    // The default pattern starts with thread and elapsed time, which differ from run to run, so
    // they are checked for their form and cut off first.
    EXPECT_EQ(afterThreadAndElapsed(sink->lines()[0]), " TRACE: [Other] hi\n");
}

TEST(Logger, StandardErrorSinkWithToolPattern) {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    addLogSink(getAppLogger(), sink, LogLevel::WARNING, "%l: %v");
    testing::internal::CaptureStderr();
    ZQ::logError("hello\n");
    ZQ::logInfo("quiet\n");
    const std::string err = testing::internal::GetCapturedStderr();
    // Removed before the check, so the shared logger is back to its former sinks whatever the
    // outcome.
    removeLogSink(getAppLogger(), sink);
    EXPECT_EQ(err, "ERROR: hello\n");
}

TEST(Logger, FormatsFmtAndPrintfStyle) {
    LogCapture capture(LogLevel::TRACE, "%v");
    ZQ::logInfo("{} + {} = {}", 1, 2.5, std::string("x"));
    // Covers a string, a negative number, a size_t and zero-padded hexadecimal: 255 in eight
    // digits is 000000ff.
    ZQ::logPrintf(getAppLogger(), site("Other"), LogLevel::INFO, "%s=%d %zu 0x%08x", "n", -3, std::size_t{7}, 255u);
    // 2,000 characters must arrive whole, which rules out formatting into a small fixed buffer
    // that cuts.
    const std::string longText(2000, 'q');
    ZQ::logInfo("{}", longText);
    EXPECT_THAT(capture.lines(), ElementsAre("1 + 2.5 = x", "n=-3 7 0x000000ff", longText));
}

// A mistake in a format string must not break the caller. Each of the five calls still delivers
// one line, and what was formatted before the fault is kept: "pre {} {}" with the single argument
// 1 gives "pre 1 ".
TEST(Logger, BadFormatStringsNeverThrow) {
    LogCapture capture(LogLevel::TRACE, "%v");
    AppLogger& logger = getAppLogger();
    EXPECT_NO_THROW(ZQ::logInfo("ok {"));
    EXPECT_NO_THROW(ZQ::logInfo("pre {} {}", 1));
    EXPECT_NO_THROW(ZQ::logInfo("{:d}", "text"));
    EXPECT_NO_THROW(ZQ::logPrintf(logger, site(nullptr), LogLevel::INFO, "p %d %d", 1));
    EXPECT_NO_THROW(ZQ::logPrintf(logger, site(nullptr), LogLevel::INFO, "q %y"));
    // The exact text is checked for the two calls that lack an argument; for the others it is
    // enough that a line arrives.
    ASSERT_EQ(capture.lines().size(), 5u);
    EXPECT_EQ(capture.lines()[1], "pre 1 ");
    EXPECT_EQ(capture.lines()[3], "p 1 ");
}

TEST(Logger, MessagesBelowTheLoggerLevelAreDropped) {
    AppLogger& logger = getAppLogger();
    LogCapture capture(LogLevel::TRACE, "%v");
    // The capture itself accepts everything from TRACE up, so an empty result can only come from
    // the logger's own level.
    logger.logger.set_level(ZQ::toSpdlog(LogLevel::ERROR));
    ZQ::logMessage(LogLevel::INFO, "{}", "dropped");
    ZQ::logPrintf(logger, site(nullptr), LogLevel::INFO, "%s", "dropped too");
    // The logger is shared, so its level is restored before the check; later tests rely on TRACE.
    logger.logger.set_level(ZQ::toSpdlog(LogLevel::TRACE));
    EXPECT_THAT(capture.lines(), IsEmpty());
}

TEST(Logger, ReplaceAndRemoveKeepOrderAndIdentity) {
    AppLogger& logger = getAppLogger();
    auto a = std::make_shared<CaptureSink>();
    auto b = std::make_shared<CaptureSink>();
    auto c = std::make_shared<CaptureSink>();
    auto stranger = std::make_shared<CaptureSink>();
    addLogSink(logger, a, LogLevel::TRACE, "%v");
    addLogSink(logger, b, LogLevel::TRACE, "%v");
    // The index at which "a" stands, whatever sinks were there before; "b" follows at base + 1.
    const std::size_t base = logger.logger.sinks().size() - 2;

    int calls = 0;
    // The new sink is passed first and the old one second, and the checks inside pin that order.
    auto callback = [&](spdlog::sink_ptr& newSink, spdlog::sink_ptr& oldSink) {
        ++calls;
        EXPECT_EQ(newSink, c);
        EXPECT_EQ(oldSink, a);
    };
    // The sink to replace is not in the list, so the call returns false, skips the callback and
    // leaves "c" unconfigured.
    EXPECT_FALSE(replaceLogSink(logger, stranger, c, callback, LogLevel::ERROR, "%l"));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(c->level(), ZQ::toSpdlog(LogLevel::TRACE)); // untouched

    EXPECT_TRUE(replaceLogSink(logger, a, c, callback, LogLevel::ERROR, "%l"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(c->level(), ZQ::toSpdlog(LogLevel::ERROR));
    // The replacement takes over the slot of "a" and is not appended, so "b" keeps its place and
    // the order of output is preserved.
    EXPECT_EQ(logger.logger.sinks()[base], c);
    EXPECT_EQ(logger.logger.sinks()[base + 1], b);

    // Removing null or a sink that was never added changes nothing.
    removeLogSink(logger, nullptr);
    removeLogSink(logger, stranger);
    EXPECT_EQ(logger.logger.sinks().size(), base + 2);
    removeLogSink(logger, c);
    EXPECT_EQ(logger.logger.sinks()[base], b);
    removeLogSink(logger, b);
    EXPECT_EQ(logger.logger.sinks().size(), base);
}

// The end of the logger (what its teardown at exit does): the sinks it had are flushed and let go,
// and afterwards every change is refused on standard error and no log call or flush reaches a sink,
// so a sink added by late exit work is never called after what it reads has ended.
TEST(Logger, AnEndedLoggerRefusesEveryChangeAndReachesNoSink) {
    // A logger of its own, because ending one cannot be undone: the shared logger would refuse the
    // sinks of later tests.
    AppLogger logger;
    logger.logger.set_level(ZQ::toSpdlog(LogLevel::TRACE));
    auto before = std::make_shared<CaptureSink>();
    addLogSink(logger, before, LogLevel::TRACE, "%v");
    ZQ::logMessage(logger, site(nullptr), LogLevel::INFO, "open");
    endAppLogger(logger);
    EXPECT_EQ(logger.state, LoggerState::Ended);
    EXPECT_THAT(logger.logger.sinks(), IsEmpty());
    // Remembered so that the end of the test can prove that no later call reached this sink.
    const int flushesAtTheEnd = before->flushes();
    EXPECT_GE(flushesAtTheEnd, 2); // the open line's and the end's

    auto late = std::make_shared<CaptureSink>();
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* said;
    };
    // Calls that would change the sink list announce their refusal on standard error. Logging,
    // flushing and a second end are silent, which the empty text stands for.
    const Case cases[] = {
        {"add", [&] { addLogSink(logger, late, LogLevel::TRACE, "%v"); }, "Adding a log sink refused"},
        {"replace", [&] { EXPECT_FALSE(replaceLogSink(logger, before, late, {}, LogLevel::TRACE, "%v")); },
         "Replacing a log sink refused"},
        {"remove", [&] { removeLogSink(logger, before); }, "Removing a log sink refused"},
        {"log", [&] { ZQ::logMessage(logger, site(nullptr), LogLevel::ERROR, "late"); }, ""},
        {"printf log", [&] { ZQ::logPrintf(logger, site(nullptr), LogLevel::ERROR, "%s", "late"); }, ""},
        {"flush", [&] { flushAppLogger(logger); }, ""},
        {"second end", [&] { endAppLogger(logger); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        c.call();
        const std::string said = ::testing::internal::GetCapturedStderr();
        // A search for an empty text would match whatever was printed, so the silent cases need an
        // exact comparison.
        if (c.said[0] == '\0')
            EXPECT_EQ(said, "");
        else
            EXPECT_THAT(said, testing::HasSubstr(c.said));
        // Checked after each call, so the trace names the entry point that let a sink in or
        // revived the logger.
        EXPECT_THAT(logger.logger.sinks(), IsEmpty());
        EXPECT_EQ(logger.state, LoggerState::Ended);
    }
    EXPECT_THAT(before->lines(), ElementsAre("open"));
    EXPECT_EQ(before->flushes(), flushesAtTheEnd);
    EXPECT_THAT(late->lines(), IsEmpty());
    EXPECT_EQ(late->flushes(), 0);
}

TEST(Logger, DebuggerSinkWritesOnlyWhileADebuggerIsAttached) {
    platform::clearDebuggerOutput();
    // Without a debugger this message must leave no trace, which the next line confirms before the
    // flag is set.
    ZQ::logError("unseen\n");
    EXPECT_EQ(platform::debuggerOutput(), "");
    platform::setDebuggerPresentForTesting(true);
    ZQ::logMessage(getAppLogger(), site("Other"), LogLevel::WARNING, "seen\n");
    // Reset right after the one message, before a check can fail, so that the simulated debugger
    // does not stay on for other tests.
    platform::setDebuggerPresentForTesting(false);
    EXPECT_EQ(afterThreadAndElapsed(platform::debuggerOutput()), " WARNING: [Other] seen\n");
    platform::clearDebuggerOutput();
}

// A message with a time chosen by the caller, so elapsed times can be tested without waiting for
// them. The message only refers to its texts, which is fine for literals as they outlive it.
spdlog::details::log_msg messageAt(spdlog::log_clock::time_point time) {
    spdlog::details::log_msg msg(spdlog::source_loc{}, "APP", ZQ::toSpdlog(LogLevel::INFO), "m");
    msg.time = time;
    return msg;
}

std::string format(spdlog::formatter& formatter, const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t out;
    formatter.format(msg, out);
    // The buffer is not null-terminated, so its length has to be passed along.
    return std::string(out.data(), out.size());
}

TEST(ElapsedTime, CountsWholeMillisecondsFromWhenThePatternWasSet) {
    using namespace std::chrono;
    // The formatter takes its starting point somewhere between these two readings, which gives the
    // bounds used below.
    const auto before = spdlog::log_clock::now();
    auto formatter = makeLogFormatter();
    formatter->set_pattern("%Z");
    const auto after = spdlog::log_clock::now();

    // A message older than the starting point counts as zero and not as a negative time.
    EXPECT_EQ(format(*formatter, messageAt(before - hours(1))), "0.000");

    const std::string text = format(*formatter, messageAt(after + milliseconds(1234)));
    const double seconds = std::stod(text);
    // The start may lie as far back as the first reading, so the result may exceed 1.234 by the
    // gap between the two. With a gap of 3 ms anything from 1.234 to 1.237 is right; the tiny
    // extra term absorbs floating-point error.
    const double slack = duration_cast<milliseconds>(after - before).count() * 0.001;
    EXPECT_GE(seconds, 1.234);
    EXPECT_LE(seconds, 1.234 + slack + 1e-9);
    // The size equals the position of the point plus 4, which means exactly three decimals.
    EXPECT_EQ(text.size(), text.find('.') + 4) << text;
}

TEST(ElapsedTime, EachSinkCountsFromItsOwnConfiguration) {
    using namespace std::chrono;
    auto early = makeLogFormatter();
    early->set_pattern("%Z");
    const auto mark = spdlog::log_clock::now();
    // Spins until the clock has moved by 2 ms, so the two starting points are certain to differ by
    // at least that much.
    while (spdlog::log_clock::now() < mark + milliseconds(2)) {
        // wait for the clock to move on; nothing is measured
    }
    auto late = makeLogFormatter();
    late->set_pattern("%Z");
    const auto msg = messageAt(spdlog::log_clock::now() + seconds(5));
    // Both formatters get the same message, so the difference is just the gap between their
    // set_pattern calls. With a common starting point the two texts would be equal.
    EXPECT_GE(std::stod(format(*early, msg)), std::stod(format(*late, msg)) + 0.002);
}

// The message is built from spdlog's own type without a ZQ call, so it carries no category for the
// flag to print.
TEST(CategoryFlag, PrintsNothingForMessagesFromOutsideTheFrontEnd) {
    auto formatter = makeLogFormatter();
    formatter->set_pattern("%*%v");
    EXPECT_EQ(format(*formatter, messageAt(spdlog::log_clock::now())), "m");
}

// What a hook of HostileSink (or a replacement callback) does when it runs.
enum class Act { Nothing, Log, Throw };

// Counts the log calls that threw at the caller: there must never be one.
std::atomic<int> s_logCallsThatThrew{0};

// Exceptions are counted and not passed on, because this also runs in a destructor and as the body
// of a thread, where an escaping one would end the process before the test could report it.
void logCountingThrows(AppLogger& logger, const char* text) {
    try {
        ZQ::logMessage(logger, site("Other"), LogLevel::INFO, "{}", text);
    } catch (...) {
        s_logCallsThatThrew.fetch_add(1);
    }
}

// Throws the type that the test catches around its entry points, so an exception of another kind
// is not mistaken for the expected one.
void act(AppLogger& logger, Act what) {
    if (what == Act::Log)
        logCountingThrows(logger, "hook");
    else if (what == Act::Throw)
        throw std::runtime_error("hook");
}

// A sink that runs a caller's code in each of the places the logger calls into a sink: its output,
// its flush, its configuration and its destruction (which can only log). A hook that fires while
// another one of this sink runs does nothing, so the sink never recurses into itself.
class HostileSink final : public spdlog::sinks::sink {
public:
    // What to do in each place, nothing by default, so a table row names just the hook it is
    // about.
    struct Acts {
        Act onLog = Act::Nothing;
        Act onFlush = Act::Nothing;
        Act onConfigure = Act::Nothing;
        bool logOnDestroy = false;
    };
    // Only a reference to the logger is kept, so the logger must outlive the sink.
    HostileSink(AppLogger& logger, Acts acts) : logger_(logger), acts_(acts) {}
    ~HostileSink() override {
        // Destructors do not let exceptions out by default, so throwing is no option here as it is
        // in the other hooks.
        if (acts_.logOnDestroy)
            logCountingThrows(logger_, "hook");
    }
    void log(const spdlog::details::log_msg&) override { run(acts_.onLog); }
    void flush() override { run(acts_.onFlush); }
    // Both ways of configuring a sink run the same act, so the test does not depend on which of
    // them the logger uses.
    void set_pattern(const std::string&) override { run(acts_.onConfigure); }
    void set_formatter(std::unique_ptr<spdlog::formatter>) override { run(acts_.onConfigure); }

private:
    void run(Act what) {
        // The exchange returns the former value: true means that a hook is already running, on
        // this thread or another, and this one is skipped.
        if (busy_.exchange(true))
            return;
        // Clears the flag in a destructor, so it is reset even when the act throws. Otherwise one
        // exception would silence the sink for good.
        struct Release {
            std::atomic<bool>& busy;
            ~Release() { busy = false; }
        } release{busy_};
        act(logger_, what);
    }
    AppLogger& logger_;
    Acts acts_;
    std::atomic<bool> busy_{false};
};

// Every entry point that changes the sink list or runs a caller's code, against a hook that logs
// and one that throws, while another thread logs all along: no log call throws, the sink list
// never holds a null or loses the slot, and the logger still delivers afterwards. A hook that
// runs outside the logger's lock (a sink's configuration before it is added, the replacement
// callback, a sink's destruction) gets its own line through; one that runs while the sink list
// is in use is dropped rather than waiting on the lock its own thread holds.
TEST(LoggerConcurrency, EveryEntryPointKeepsTheSinkListWholeAgainstCallbacksThatLogOrThrow) {
    enum class Entry { Add, Replace, ReplaceTheLastReference, Remove, Flush, Log };
    // The values index the array of expected sinks near the end of the test, so the two must keep
    // the same order.
    enum class Slot { Empty, Before, Hostile, After };
    // A row names the entry point, the hook that misbehaves and what must hold afterwards: whether
    // the call throws, who sits in the slot behind the capture sink, and whether the hook's own
    // line arrived.
    struct Case {
        const char* name;
        Entry entry;
        HostileSink::Acts acts;
        Act callback;
        bool entryThrows;
        Slot slotAfter;
        bool hookLineDelivered;
    };
    // Adding configures the sink first, so a throw there leaves the slot empty; in a replacement
    // it leaves the old sink in place. A throwing callback comes after the exchange, so the new
    // sink stays although the caller sees the exception. Exceptions from a sink's output or flush
    // do not reach the caller at all.
    const Case cases[] = {
        {"add, configuration logs", Entry::Add, {.onConfigure = Act::Log}, Act::Nothing, false, Slot::Hostile, true},
        {"add, configuration throws", Entry::Add, {.onConfigure = Act::Throw}, Act::Nothing, true, Slot::Empty, false},
        {"replace, configuration logs",
         Entry::Replace,
         {.onConfigure = Act::Log},
         Act::Nothing,
         false,
         Slot::Hostile,
         false},
        {"replace, configuration throws",
         Entry::Replace,
         {.onConfigure = Act::Throw},
         Act::Nothing,
         true,
         Slot::Before,
         false},
        {"replace, callback logs", Entry::Replace, {}, Act::Log, false, Slot::Hostile, true},
        {"replace, callback throws", Entry::Replace, {}, Act::Throw, true, Slot::Hostile, false},
        {"replace, old sink's destruction logs",
         Entry::ReplaceTheLastReference,
         {.logOnDestroy = true},
         Act::Nothing,
         false,
         Slot::After,
         true},
        {"remove, destruction logs", Entry::Remove, {.logOnDestroy = true}, Act::Nothing, false, Slot::Empty, true},
        {"flush, flush logs", Entry::Flush, {.onFlush = Act::Log}, Act::Nothing, false, Slot::Hostile, false},
        {"flush, flush throws", Entry::Flush, {.onFlush = Act::Throw}, Act::Nothing, false, Slot::Hostile, false},
        {"log, output logs", Entry::Log, {.onLog = Act::Log}, Act::Nothing, false, Slot::Hostile, false},
        {"log, output throws", Entry::Log, {.onLog = Act::Throw}, Act::Nothing, false, Slot::Hostile, false},
        {"log, flush logs", Entry::Log, {.onFlush = Act::Log}, Act::Nothing, false, Slot::Hostile, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is shared by all cases, so it starts afresh for each.
        s_logCallsThatThrew = 0;
        AppLogger logger;
        logger.logger.set_level(ZQ::toSpdlog(LogLevel::TRACE));
        auto capture = std::make_shared<CaptureSink>();
        // Added first, so it stands at index 0, ahead of the slot under test, and can record the
        // hook's line.
        addLogSink(logger, capture, LogLevel::TRACE, "%v");
        auto before = std::make_shared<CaptureSink>();
        auto after = std::make_shared<CaptureSink>();
        auto hostile = std::make_shared<HostileSink>(logger, c.acts);
        // Kept for comparison, as the test's own reference is given up below in some cases. It is
        // not dereferenced, since the sink may be gone by then.
        spdlog::sinks::sink* const hostileAddress = hostile.get();
        // Stands for the hostile sink by address only, so that the list can hold its last reference.
        const spdlog::sink_ptr byAddress(spdlog::sink_ptr(), hostileAddress);
        // Prepares the slot: the old sink for a replacement, nothing for an addition, and the
        // hostile sink for the rest. It is pushed straight into the list, so its configuration
        // hook does not run yet. This bypasses the logger's functions and must therefore happen
        // before the second thread starts.
        if (c.entry == Entry::Replace)
            addLogSink(logger, before, LogLevel::TRACE, "%v");
        else if (c.entry != Entry::Add)
            logger.logger.sinks().push_back(hostile);
        // Leaves the list with the last reference, so taking the sink out destroys it within the
        // call under test.
        if (c.entry == Entry::ReplaceTheLastReference || c.entry == Entry::Remove)
            hostile.reset();

        std::atomic<bool> stop{false};
        std::atomic<int> otherLines{0};
        std::thread other([&] {
            while (!stop) {
                logCountingThrows(logger, "other");
                otherLines.fetch_add(1);
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits until the other thread has logged at least once, so that the entry point really
        // runs against it. The deadline keeps the wait from lasting for ever.
        while (otherLines == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();

        bool threw = false;
        try {
            const auto callback = [&](spdlog::sink_ptr&, spdlog::sink_ptr&) { act(logger, c.callback); };
            switch (c.entry) {
            case Entry::Add:
                addLogSink(logger, hostile, LogLevel::TRACE, "%v");
                break;
            case Entry::Replace:
                EXPECT_TRUE(replaceLogSink(logger, before, hostile, callback, LogLevel::TRACE, "%v"));
                break;
            case Entry::ReplaceTheLastReference:
                EXPECT_TRUE(replaceLogSink(logger, byAddress, after, callback, LogLevel::TRACE, "%v"));
                break;
            case Entry::Remove:
                removeLogSink(logger, byAddress);
                break;
            case Entry::Flush:
                flushAppLogger(logger);
                break;
            case Entry::Log:
                logCountingThrows(logger, "entry");
                break;
            }
        } catch (const std::runtime_error&) {
            // Remembered and not rethrown, so that control always reaches the join below:
            // destroying a thread that is still joinable terminates the process.
            threw = true;
        }
        stop = true;
        other.join();

        EXPECT_EQ(threw, c.entryThrows);
        EXPECT_EQ(s_logCallsThatThrew.load(), 0);
        const spdlog::sinks::sink* const expected[] = {nullptr, before.get(), hostileAddress, after.get()};
        // The other thread has been joined, so the list can be read here without a lock.
        const auto& sinks = logger.logger.sinks();
        // The capture sink is always there; the slot adds a second entry unless it should be
        // empty.
        ASSERT_EQ(sinks.size(), c.slotAfter == Slot::Empty ? 1u : 2u);
        EXPECT_EQ(sinks[0], capture);
        if (c.slotAfter != Slot::Empty) {
            EXPECT_EQ(sinks[1].get(), expected[static_cast<int>(c.slotAfter)]);
        }
        const std::vector<std::string> lines = capture->lines();
        // The search gives true exactly when the hook's line got through. Lines of the other
        // thread read "other" and do not disturb it.
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "hook") != lines.end(), c.hookLineDelivered);
        // Emptied so that the next check can only be met by a line logged after the entry point
        // has finished.
        capture->clear();
        logCountingThrows(logger, "still delivered");
        EXPECT_THAT(capture->lines(), testing::Contains("still delivered"));
        EXPECT_EQ(s_logCallsThatThrew.load(), 0);
    }
}
// A sink that reaches a cancellation point of its thread (as a write to a file does) in its output
// or its flush.
class CancellationPointSink final : public spdlog::sinks::sink {
public:
    // The flag picks the place: in the flush when true, otherwise in the output.
    explicit CancellationPointSink(bool inFlush) : inFlush_(inFlush) {}
    void log(const spdlog::details::log_msg&) override {
        if (!inFlush_)
            ::pthread_testcancel();
    }
    void flush() override {
        if (inFlush_)
            ::pthread_testcancel();
    }
    // Configuration does nothing, so the sink has no effect beyond its cancellation point.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    bool inFlush_;
};

// A thread whose cancellation was asked for logs, or flushes, through a sink that reaches a
// cancellation point: the call is whole (the sinks after it get the line) and returns, and the
// thread ends at its next cancellation point. No handler of the logger swallows the cancellation,
// which would end the process.
TEST(LoggerThreads, AThreadCancelledInsideASinkEndsAfterTheLogCall) {
    struct Case {
        const char* name;
        bool inFlush;
        bool flushEntry;
    };
    for (const Case c :
         {Case{"log, output", false, false}, Case{"log, flush", true, false}, Case{"flush entry", true, true}}) {
        SCOPED_TRACE(c.name);
        // Gathers what the thread needs, because a POSIX thread gets a single pointer. It lives on
        // this stack frame, which is fine since the thread is joined within the same round.
        struct Run {
            AppLogger logger;
            std::shared_ptr<CaptureSink> after = std::make_shared<CaptureSink>();
            bool flushEntry = false;
            std::atomic<bool> returned{false};
        } run;
        run.flushEntry = c.flushEntry;
        run.logger.logger.set_level(ZQ::toSpdlog(LogLevel::TRACE));
        // Placed ahead of the capture sink, so the line can reach the capture only if the call
        // goes on past the cancellation point.
        run.logger.logger.sinks().push_back(std::make_shared<CancellationPointSink>(c.inFlush));
        addLogSink(run.logger, run.after, LogLevel::TRACE, "%v");
        pthread_t thread;
        // A lambda without captures converts to the function pointer that pthread_create takes.
        const auto body = [](void* argument) -> void* {
            Run& run = *static_cast<Run*>(argument);
            ::pthread_cancel(::pthread_self());
            // The thread has just asked for its own cancellation. With the default deferred type
            // that only marks the request, which takes effect at the next cancellation point, the
            // first being inside the sink.
            if (run.flushEntry)
                flushAppLogger(run.logger);
            else
                logCountingThrows(run.logger, "line");
            // Reached only if the call returned normally. The cancellation point after it then
            // ends the thread, so the return statement is not reached and the join yields
            // PTHREAD_CANCELED.
            run.returned = true;
            ::pthread_testcancel();
            return nullptr;
        };
        ASSERT_EQ(::pthread_create(&thread, nullptr, body, &run), 0);
        void* result = nullptr;
        ::pthread_join(thread, &result);
        EXPECT_TRUE(run.returned.load());
        // Shows that the request was held back during the call and not lost: a swallowed one would
        // let the thread return null.
        EXPECT_EQ(result, PTHREAD_CANCELED);
        // The flush entry logs nothing, so there is no line to look for.
        if (!c.flushEntry) {
            EXPECT_THAT(run.after->lines(), ElementsAre("line"));
        }
    }
}
} // namespace
