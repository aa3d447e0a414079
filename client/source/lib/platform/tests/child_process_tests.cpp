// Child processes from an argument vector, and the process exit that tests can intercept.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/process_exit.hpp"

namespace {
using platform::ChildProcess;
constexpr std::uint32_t kBoundMs = 10000;

TEST(PlatformChildProcess, AProgramRunsWithItsArgumentsAndItsEndIsSeen) {
    ChildProcess child;
    // The argument reaches the program whole: no shell splits or expands it.
    ASSERT_EQ(ChildProcess::start("/bin/sh", {"-c", "exit $(echo 3)", "ignored"}, child), 0);
    EXPECT_TRUE(child.isValid());
    EXPECT_TRUE(child.waitForExit(kBoundMs));
    EXPECT_EQ(child.exitCode(), 3);

    ChildProcess sleeper;
    ASSERT_EQ(ChildProcess::start("/bin/sleep", {"30"}, sleeper), 0);
    EXPECT_FALSE(sleeper.waitForExit(1));
    sleeper.kill();
    EXPECT_TRUE(sleeper.waitForExit(0));
    EXPECT_EQ(sleeper.exitCode(), 128 + 9);

    ChildProcess missing;
    EXPECT_EQ(ChildProcess::start("/nonexistent/program", {}, missing), ENOENT);
    EXPECT_FALSE(missing.isValid());
}

TEST(PlatformProcessExit, ATestHookIsCalledInsteadOfEndingTheProcess) {
    std::vector<std::uint32_t> codes;
    platform::setExitProcessHookForTesting([&](std::uint32_t code) { codes.push_back(code); });
    platform::exitProcess(0xFFFFFFFF);
    platform::setExitProcessHookForTesting({});
    EXPECT_EQ(codes, std::vector<std::uint32_t>{0xFFFFFFFF});
}

TEST(PlatformProcessExitDeathTest, TheExitKeepsTheLowBitsOfTheCode) {
    EXPECT_EXIT(platform::exitProcess(0xFFFFFFFF), ::testing::ExitedWithCode(255), "");
}
} // namespace
