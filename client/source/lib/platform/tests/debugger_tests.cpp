#include "platform/debugger.hpp"
#include "platform/performance_counter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
TEST(Debugger, NotPresentUnlessATestSaysSo) {
    EXPECT_FALSE(platform::isDebuggerPresent());
    platform::setDebuggerPresentForTesting(true);
    EXPECT_TRUE(platform::isDebuggerPresent());
    platform::setDebuggerPresentForTesting(false);
    EXPECT_FALSE(platform::isDebuggerPresent());
}

TEST(Debugger, OutputIsKeptUpToItsCapacityAndStopsAtAZero) {
    platform::clearDebuggerOutput();
    platform::outputDebugString("one\n");
    platform::outputDebugString(std::string_view("two\0hidden", 10));
    EXPECT_EQ(platform::debuggerOutput(), "one\ntwo");

    const std::string big(platform::kDebuggerOutputCapacity, 'x');
    platform::outputDebugString(big);
    platform::outputDebugString("end");
    const std::string kept = platform::debuggerOutput();
    EXPECT_EQ(kept.size(), platform::kDebuggerOutputCapacity);
    EXPECT_EQ(kept.substr(kept.size() - 4), "xend");

    platform::clearDebuggerOutput();
    EXPECT_EQ(platform::debuggerOutput(), "");
}

TEST(PerformanceCounter, NanosecondTicksNeverGoBack) {
    EXPECT_EQ(platform::queryPerformanceFrequency(), 1'000'000'000u);
    const std::uint64_t first = platform::queryPerformanceCounter();
    EXPECT_GE(platform::queryPerformanceCounter(), first);
}
} // namespace
