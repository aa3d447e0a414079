#include "platform/debugger.hpp"
#include "platform/performance_counter.hpp"

#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {
TEST(Debugger, PresentWhenATestSaysSoAndTracedOnlyWhileATracerHoldsTheProcess) {
    EXPECT_FALSE(platform::isDebuggerPresent());
    EXPECT_FALSE(platform::isTracedByAnotherProcess());
    platform::setDebuggerPresentForTesting(true);
    EXPECT_TRUE(platform::isDebuggerPresent());
    platform::setDebuggerPresentForTesting(false);
    EXPECT_FALSE(platform::isDebuggerPresent());

    // A child that asks this process to trace it is traced, but a tracer is not a debugger that
    // asks for breaks (a system-call tracer must not turn a failure the program goes on from into a
    // break); it says so by its code (2: the system refuses the tracing).
    const pid_t child = fork();
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(2);
        _exit(platform::isTracedByAnotherProcess() && !platform::isDebuggerPresent() ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "the system refuses a child's tracing";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a traced process is not told apart from one with a debugger";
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
