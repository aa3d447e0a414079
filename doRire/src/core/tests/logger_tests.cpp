#include "testing/log_capture.hpp"

#include "platform/debugger.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cctype>

namespace {
using meshfold::testing::CaptureSink;
using meshfold::testing::LogCapture;
using testing::ElementsAre;
using testing::IsEmpty;
using ZQ::LogLevel;

// Checks the "[<thread>]<seconds>.<ms>" start of a default-pattern line and returns the rest.
std::string afterThreadAndElapsed(const std::string& line) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
            ++i;
        return i - start;
    };
    if (line.empty() || line[i++] != '[' || digits() == 0 || i >= line.size() || line[i++] != ']' || digits() == 0 ||
        i >= line.size() || line[i++] != '.' || digits() != 3)
        return "<no thread and elapsed time in: " + line + ">";
    return line.substr(i);
}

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
    int value = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int>(c.level), value++);
        EXPECT_EQ(ZQ::levelName(c.level), c.name);
        EXPECT_EQ(ZQ::levelShortName(c.level), c.shortName);
        EXPECT_EQ(ZQ::levelFromString(c.name), c.level);
    }

    const std::pair<const char*, LogLevel> texts[] = {{"warn", LogLevel::WARNING}, {"err", LogLevel::ERROR},
                                                      {"info", LogLevel::OFF},     {"Warning", LogLevel::OFF},
                                                      {"", LogLevel::OFF},         {"ERROR ", LogLevel::OFF}};
    for (const auto& [text, level] : texts)
        EXPECT_EQ(ZQ::levelFromString(text), level) << '"' << text << '"';
}

TEST(Logger, AppLoggerDefaults) {
    AppLogger& logger = getAppLogger();
    EXPECT_EQ(&logger, &getAppLogger());
    EXPECT_EQ(logger.logger.name(), "APP");
    EXPECT_EQ(logger.defaultLevel, LogLevel::TRACE);
    EXPECT_EQ(logger.defaultPattern, "%^[%t]%Z %l: %*%v%$");
    EXPECT_EQ(logger.logger.level(), ZQ::toSpdlog(LogLevel::TRACE));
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
    const Case cases[] = {
        {LogLevel::ERROR, "Other", "boom\n", "ERROR|E|[Other] boom\n"},
        {LogLevel::HACK, "ResMgr", "x", "HACK|H|[ResMgr] x"},
        {LogLevel::ASSET, nullptr, "no category", "ASSET|A|no category"},
        {LogLevel::TRACE, "", "empty category", "TRACE|T|empty category"},
        {LogLevel::NOTICE, "CStdRQ", "n", "NOTICE|N|[CStdRQ] n"},
    };
    for (const Case& c : cases)
        ZQ::logMessage(logger, site(c.category), c.level, "{}", c.text);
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
    for (LogLevel level : levels)
        ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{"/src/dir/file.cpp", 12, "function", "Other", 0}, level,
                       "text");
    ASSERT_EQ(capture.lines().size(), std::size(levels));
    for (std::size_t i = 0; i < std::size(levels); ++i) {
        const std::string line = capture.lines()[i];
        // "[YYYY-MM-DD HH:MM:SS.mmm] " comes first.
        ASSERT_GE(line.size(), 26u) << line;
        EXPECT_EQ(line[0], '[');
        EXPECT_EQ(line.substr(24, 2), "] ") << line;
        EXPECT_EQ(line.substr(26), "[APP] [" + std::string(ZQ::levelName(levels[i])) + "] [file.cpp:12] text") << line;
    }
}

TEST(Logger, SinkThresholdLetsHigherLevelsThrough) {
    LogCapture capture(LogLevel::WARNING, "%l");
    for (int level = 0; level <= 8; ++level)
        ZQ::logMessage(static_cast<LogLevel>(level), "m");
    EXPECT_THAT(capture.lines(), ElementsAre("WARNING", "ERROR", "CRITICAL", "HACK", "ASSET"));
}

TEST(Logger, EveryDeliveredMessageFlushesAllSinksExceptAtOff) {
    LogCapture quiet(LogLevel::ERROR, "%v");
    LogCapture loud(LogLevel::TRACE, "%v");
    ZQ::logInfo("a");
    ZQ::logError("b");
    EXPECT_EQ(quiet.flushes(), 2); // flushed even when its threshold dropped the message
    EXPECT_EQ(loud.flushes(), 2);
    ZQ::logMessage(LogLevel::OFF, "c");
    EXPECT_EQ(loud.flushes(), 2);
    EXPECT_THAT(loud.lines(), ElementsAre("a", "b", "c"));
}

TEST(Logger, OffAndEmptyPatternTakeTheLoggerDefaults) {
    auto sink = std::make_shared<CaptureSink>();
    addLogSink(getAppLogger(), sink, LogLevel::OFF, "");
    ZQ::logMessage(getAppLogger(), site("Other"), LogLevel::TRACE, "hi\n");
    removeLogSink(getAppLogger(), sink);
    EXPECT_EQ(sink->level(), ZQ::toSpdlog(LogLevel::TRACE));
    ASSERT_EQ(sink->lines().size(), 1u);
    EXPECT_EQ(afterThreadAndElapsed(sink->lines()[0]), " TRACE: [Other] hi\n");
}

TEST(Logger, StandardErrorSinkWithToolPattern) {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    addLogSink(getAppLogger(), sink, LogLevel::WARNING, "%l: %v");
    testing::internal::CaptureStderr();
    ZQ::logError("hello\n");
    ZQ::logInfo("quiet\n");
    const std::string err = testing::internal::GetCapturedStderr();
    removeLogSink(getAppLogger(), sink);
    EXPECT_EQ(err, "ERROR: hello\n");
}

TEST(Logger, FormatsFmtAndPrintfStyle) {
    LogCapture capture(LogLevel::TRACE, "%v");
    ZQ::logInfo("{} + {} = {}", 1, 2.5, std::string("x"));
    ZQ::logPrintf(getAppLogger(), site("Other"), LogLevel::INFO, "%s=%d %zu 0x%08x", "n", -3, std::size_t{7}, 255u);
    const std::string longText(2000, 'q');
    ZQ::logInfo("{}", longText);
    EXPECT_THAT(capture.lines(), ElementsAre("1 + 2.5 = x", "n=-3 7 0x000000ff", longText));
}

TEST(Logger, BadFormatStringsNeverThrow) {
    LogCapture capture(LogLevel::TRACE, "%v");
    AppLogger& logger = getAppLogger();
    EXPECT_NO_THROW(ZQ::logInfo("ok {"));
    EXPECT_NO_THROW(ZQ::logInfo("pre {} {}", 1));
    EXPECT_NO_THROW(ZQ::logInfo("{:d}", "text"));
    EXPECT_NO_THROW(ZQ::logPrintf(logger, site(nullptr), LogLevel::INFO, "p %d %d", 1));
    EXPECT_NO_THROW(ZQ::logPrintf(logger, site(nullptr), LogLevel::INFO, "q %y"));
    ASSERT_EQ(capture.lines().size(), 5u);
    EXPECT_EQ(capture.lines()[1], "pre 1 ");
    EXPECT_EQ(capture.lines()[3], "p 1 ");
}

TEST(Logger, MessagesBelowTheLoggerLevelAreDropped) {
    AppLogger& logger = getAppLogger();
    LogCapture capture(LogLevel::TRACE, "%v");
    logger.logger.set_level(ZQ::toSpdlog(LogLevel::ERROR));
    ZQ::logMessage(LogLevel::INFO, "{}", "dropped");
    ZQ::logPrintf(logger, site(nullptr), LogLevel::INFO, "%s", "dropped too");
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
    const std::size_t base = logger.logger.sinks().size() - 2;

    int calls = 0;
    auto callback = [&](spdlog::sink_ptr& newSink, spdlog::sink_ptr& oldSink) {
        ++calls;
        EXPECT_EQ(newSink, c);
        EXPECT_EQ(oldSink, a);
    };
    EXPECT_FALSE(replaceLogSink(logger, stranger, c, callback, LogLevel::ERROR, "%l"));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(c->level(), ZQ::toSpdlog(LogLevel::TRACE)); // untouched

    EXPECT_TRUE(replaceLogSink(logger, a, c, callback, LogLevel::ERROR, "%l"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(c->level(), ZQ::toSpdlog(LogLevel::ERROR));
    EXPECT_EQ(logger.logger.sinks()[base], c);
    EXPECT_EQ(logger.logger.sinks()[base + 1], b);

    removeLogSink(logger, nullptr);
    removeLogSink(logger, stranger);
    EXPECT_EQ(logger.logger.sinks().size(), base + 2);
    removeLogSink(logger, c);
    EXPECT_EQ(logger.logger.sinks()[base], b);
    removeLogSink(logger, b);
    EXPECT_EQ(logger.logger.sinks().size(), base);
}

TEST(Logger, DebuggerSinkWritesOnlyWhileADebuggerIsAttached) {
    platform::clearDebuggerOutput();
    ZQ::logError("unseen\n");
    EXPECT_EQ(platform::debuggerOutput(), "");
    platform::setDebuggerPresentForTesting(true);
    ZQ::logMessage(getAppLogger(), site("Other"), LogLevel::WARNING, "seen\n");
    platform::setDebuggerPresentForTesting(false);
    EXPECT_EQ(afterThreadAndElapsed(platform::debuggerOutput()), " WARNING: [Other] seen\n");
    platform::clearDebuggerOutput();
}

spdlog::details::log_msg messageAt(spdlog::log_clock::time_point time) {
    spdlog::details::log_msg msg(spdlog::source_loc{}, "APP", ZQ::toSpdlog(LogLevel::INFO), "m");
    msg.time = time;
    return msg;
}

std::string format(spdlog::formatter& formatter, const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t out;
    formatter.format(msg, out);
    return std::string(out.data(), out.size());
}

TEST(ElapsedTime, CountsWholeMillisecondsFromWhenThePatternWasSet) {
    using namespace std::chrono;
    const auto before = spdlog::log_clock::now();
    auto formatter = makeLogFormatter();
    formatter->set_pattern("%Z");
    const auto after = spdlog::log_clock::now();

    EXPECT_EQ(format(*formatter, messageAt(before - hours(1))), "0.000");

    const std::string text = format(*formatter, messageAt(after + milliseconds(1234)));
    const double seconds = std::stod(text);
    const double slack = duration_cast<milliseconds>(after - before).count() * 0.001;
    EXPECT_GE(seconds, 1.234);
    EXPECT_LE(seconds, 1.234 + slack + 1e-9);
    EXPECT_EQ(text.size(), text.find('.') + 4) << text;
}

TEST(ElapsedTime, EachSinkCountsFromItsOwnConfiguration) {
    using namespace std::chrono;
    auto early = makeLogFormatter();
    early->set_pattern("%Z");
    const auto mark = spdlog::log_clock::now();
    while (spdlog::log_clock::now() < mark + milliseconds(2)) {
        // wait for the clock to move on; nothing is measured
    }
    auto late = makeLogFormatter();
    late->set_pattern("%Z");
    const auto msg = messageAt(spdlog::log_clock::now() + seconds(5));
    EXPECT_GE(std::stod(format(*early, msg)), std::stod(format(*late, msg)) + 0.002);
}

TEST(CategoryFlag, PrintsNothingForMessagesFromOutsideTheFrontEnd) {
    auto formatter = makeLogFormatter();
    formatter->set_pattern("%*%v");
    EXPECT_EQ(format(*formatter, messageAt(spdlog::log_clock::now())), "m");
}
} // namespace
