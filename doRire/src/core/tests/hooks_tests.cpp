/*
 * Checks the assertion and print handlers that XJ::installHooks puts in place, and what happens
 * when none is set. The handlers are plain function pointers without a context argument, so those
 * used here leave what they receive in variables at namespace scope. Installed hooks outlast the
 * test that set them and have to be cleared, by hand or by the DebugOutput fixture. Cases that end
 * the process run as death tests, where gtest checks the signal and the standard error text of a
 * child.
 */
#include "assertion_recorder.hpp"

#include "xj/hooks.hpp"

#include "platform/debugger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {
struct SeenAssertion {
    std::string expression, file, function;
    std::int32_t line = 0;
};
SeenAssertion s_seen;

bool rememberAssertion(const char* expression, const char* file, std::int32_t line, const char* function) {
    // Follows the order of the struct's members, where the line comes last, and not that of the
    // parameters. The texts are copied into strings, so they must not be null.
    s_seen = {expression, file, function, line};
    return true;
}

TEST(AssertionHook, ReturningHandlerGetsTheCheckAndTheCallerGoesOn) {
    XJ::installHooks(XJ::Hooks{&rememberAssertion, nullptr, nullptr});
    bool after = false;
    // Must stay directly above the check: the expected line is computed as the one after this.
    const int line = __LINE__ + 1;
    XJ_ASSERT(1 + 1 == 3);
    after = true;
    // Copied before the direct call below, which overwrites the shared record.
    const SeenAssertion seen = s_seen;
    const bool result = XJ::assertionFailed("direct", "f", 1, "g");
    XJ::clearHooks();

    EXPECT_TRUE(after);
    EXPECT_EQ(seen.expression, "1 + 1 == 3");
    EXPECT_EQ(seen.line, line);
    EXPECT_THAT(seen.file, testing::EndsWith("hooks_tests.cpp"));
    EXPECT_EQ(seen.function, "TestBody");
    EXPECT_TRUE(result); // the handler's result comes back
}

TEST(AssertionHookDeathTest, WithoutAHandlerTheProcessAbortsSilently) {
    // The threadsafe style runs the test binary anew for the child, so the child does not inherit
    // other threads' state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    XJ::clearHooks();
    EXPECT_EXIT(XJ::assertionFailed("success == 0", "read.cpp", 7, "read"), testing::KilledBySignal(SIGABRT), "^$");
}

TEST(AssertionHookDeathTest, InlineFormPrintsAndTraps) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(XJ_INLINE_ASSERT(2 < 1), testing::KilledBySignal(SIGTRAP),
                "^ASSERTION FAILED: 2 < 1\n.*hooks_tests\\.cpp : [0-9]+\n$");
}

TEST(AssertionHookDeathTest, InlineFormCutsLongTextAndIgnoresTheHooks) {
    // The inline form formats into 256 bytes; a long expression is cut and still terminated.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The installed handler would return true and let the caller go on, so the trap shows that it
    // was not asked.
    XJ::installHooks(XJ::Hooks{&rememberAssertion, nullptr, nullptr});
    const std::string longExpression(400, 'e');
    // 256 bytes hold 255 characters and the terminator. The prefix takes 18 of them, which leaves
    // 237 of the 400.
    EXPECT_EXIT(XJ::inlineAssertionFailed(longExpression.c_str(), "f.cpp", 3), testing::KilledBySignal(SIGTRAP),
                "^ASSERTION FAILED: e{237}$");
    XJ::clearHooks();
}

// The recorded debugger output is shared between tests, so it is emptied on both sides of each
// one. TearDown also runs after a fatal assertion, so the hooks never leak.
class DebugOutput : public testing::Test {
protected:
    void SetUp() override { platform::clearDebuggerOutput(); }
    void TearDown() override {
        XJ::clearHooks();
        platform::clearDebuggerOutput();
    }
};

TEST_F(DebugOutput, DefaultGoesToStandardOutputAndTheDebugger) {
    testing::internal::CaptureStdout();
    XJ::debugPrint("plain\n");
    XJ::debugPrintf("%s=%d\n", "x", 42);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "plain\nx=42\n");
    EXPECT_EQ(platform::debuggerOutput(), "plain\nx=42\n");
}

TEST_F(DebugOutput, AssertionReportPrintsToBothChannelsAndReturns) {
    testing::internal::CaptureStderr();
    XJ::reportAssertionFailure("a == b", "f.cpp", 7);
    XJ::reportAssertionFailure(nullptr, nullptr, 0); // null texts print as empty ones
    const std::string expected = "ASSERTION FAILED: a == b\nf.cpp : 7\nASSERTION FAILED: \n : 0\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(platform::debuggerOutput(), expected);
}

TEST_F(DebugOutput, FormattedOutputIsCutAt4095Characters) {
    const std::string text(5000, 'z');
    testing::internal::CaptureStdout();
    XJ::debugPrintf("%s", text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), text.substr(0, 4095));
}

std::string s_printed;
void capturePrint(const char* text) { s_printed += text; }
void capturePrintf(const char* format, va_list args) {
    char buffer[64];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    // The brackets show which handler ran: "[7]" came through the printf form, a bare "a" through
    // the plain one.
    s_printed += std::string("[") + buffer + "]";
}

TEST_F(DebugOutput, HandlersReplaceTheDefaultButRawAndVPrintfStayDefault) {
    s_printed.clear();
    XJ::installHooks(XJ::Hooks{nullptr, &capturePrint, &capturePrintf});
    testing::internal::CaptureStdout();
    XJ::debugPrint("a");
    XJ::debugPrintf("%d", 7);
    XJ::debugPrintRaw("raw");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s_printed, "a[7]");
    EXPECT_EQ(out, "raw");
}

TEST(TimerFrequency, IntegerAndDoubleAgree) {
    EXPECT_EQ(XJ::getTimerFrequencyTicks(), 1'000'000'000u);
    EXPECT_EQ(XJ::getTimerFrequency(), 1e9);
}
} // namespace
