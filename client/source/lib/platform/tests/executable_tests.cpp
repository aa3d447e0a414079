/*
 * Checks how getModuleFileName writes the executable's path as UTF-16 into the caller's buffer and
 * reports a length and an error beside it. The first test reads the real path of the running
 * process; the others first script a path and an error through setExecutablePathForTesting. The
 * fixture's teardown drops that script, so no test sees the path set by the one before.
 */
#include "platform/executable.hpp"
#include "platform/last_error_codes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
class ModuleFileName : public testing::Test {
protected:
    void TearDown() override { platform::setExecutablePathForTesting(std::nullopt); }
};

TEST_F(ModuleFileName, ReportsTheRunningExecutable) {
    char16_t buffer[4096];
    const platform::ModuleFileNameResult result = platform::getModuleFileName(buffer);
    ASSERT_GT(result.length, 0u);
    EXPECT_EQ(result.error, 0u);
    const std::u16string path(buffer, result.length);
    EXPECT_EQ(path.front(), u'/');
    EXPECT_TRUE(path.ends_with(u"/platform_tests")) << std::string(path.begin(), path.end());
    EXPECT_EQ(buffer[result.length], u'\0');
}

TEST_F(ModuleFileName, LongPathIsCutWithInsufficientBuffer) {
    platform::setExecutablePathForTesting(platform::ExecutablePathOverride{"/abcdef", 0});
    char16_t buffer[5];
    const platform::ModuleFileNameResult result = platform::getModuleFileName(buffer);
    // The path needs eight units with its terminator. Five hold four characters and the zero, and
    // the length reported is then the buffer's size, not the four characters written.
    EXPECT_EQ(result.length, 5u);
    EXPECT_EQ(result.error, platform::kErrorInsufficientBuffer);
    EXPECT_EQ(std::u16string(buffer), u"/abc");

    // Seven characters and the terminator just fit, so the length is the path's own.
    char16_t exact[8];
    EXPECT_EQ(platform::getModuleFileName(exact).length, 7u);
}

TEST_F(ModuleFileName, ScriptedFailures) {
    char16_t buffer[16];
    platform::setExecutablePathForTesting(platform::ExecutablePathOverride{"", 5});
    EXPECT_EQ(platform::getModuleFileName(buffer).length, 0u);
    EXPECT_EQ(platform::getModuleFileName(buffer).error, 5u);
    platform::setExecutablePathForTesting(platform::ExecutablePathOverride{"", 0});
    EXPECT_EQ(platform::getModuleFileName(buffer).length, 0u);
    EXPECT_EQ(platform::getModuleFileName(buffer).error, 0u);
}
TEST_F(ModuleFileName, PathThatIsNotUtf8IsRefusedNotConverted) {
    // A lone continuation byte, an overlong slash, an encoded surrogate, and a three-byte sequence
    // broken off by the slash after it.
    for (const char* kind : {"\x80", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82"}) {
        platform::setExecutablePathForTesting(
            platform::ExecutablePathOverride{std::string("/opt/m") + kind + "/tool", 0});
        char16_t buffer[64] = {u'x'};
        const platform::ModuleFileNameResult result = platform::getModuleFileName(buffer);
        EXPECT_EQ(result.length, 0u) << kind;
        EXPECT_EQ(result.error, platform::kErrorNoUnicodeTranslation) << kind;
    }
}
} // namespace
