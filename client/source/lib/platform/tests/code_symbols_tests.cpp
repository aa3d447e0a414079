#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/stack_frames.hpp"

namespace code_symbols_tests {
constexpr uint32_t kFirstLine = __LINE__;
__attribute__((noinline)) int describedFunction(int value) {
    asm volatile("" ::: "memory");
    return value + 1;
}
constexpr uint32_t kLastLine = __LINE__;

TEST(CodeSymbols, AFunctionOfThisProgramHasItsModuleSymbolFileAndLine) {
    platform::CodeLocation location;
    ASSERT_TRUE(platform::describeCodeAddress(reinterpret_cast<const void*>(&describedFunction), location));
    EXPECT_EQ(location.module, "platform_tests");
    EXPECT_EQ(location.symbol, "code_symbols_tests::describedFunction(int)");
    EXPECT_THAT(location.file, testing::EndsWith("platform/tests/code_symbols_tests.cpp"));
    EXPECT_GT(location.line, kFirstLine);
    EXPECT_LT(location.line, kLastLine);

    // The module files read for it stay open, but are not handed to programs this one starts.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (error || target != self)
            continue;
        ++kept;
        EXPECT_NE(::fcntl(std::stoi(entry.path().filename().string()), F_GETFD) & FD_CLOEXEC, 0) << entry.path();
    }
    EXPECT_GT(kept, 0);
}
} // namespace code_symbols_tests
