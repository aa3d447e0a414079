// The death tests of a test program write their crash and allocation reports into a temporary
// directory of the run, never beside the program inside the build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cstdrq/rq_assert.hpp"
#include "cstdrq/zq_util.hpp"
#include "fatal_test_support.hpp"
#include "platform/text_conversion.hpp"

namespace {

bool isBelow(const std::filesystem::path& path, const std::filesystem::path& directory) {
    const std::string text = path.lexically_normal().string();
    const std::string prefix = directory.lexically_normal().string() + "/";
    return text.rfind(prefix, 0) == 0;
}

TEST(ReportDirectoryDeathTest, AFatalErrorReportsIntoATemporaryDirectory) {
    const std::filesystem::path crashes = platform::toUtf8(ZQUtil::crashDirectory());
    const std::filesystem::path allocations = platform::toUtf8(ZQUtil::allocationsDirectory());
    const std::filesystem::path temporary = std::filesystem::temp_directory_path();
    const std::filesystem::path program = ZQUtil::executableDirectory();
    for (const std::filesystem::path& directory : {crashes, allocations}) {
        EXPECT_TRUE(isBelow(directory, temporary)) << directory;
        EXPECT_FALSE(isBelow(directory, program)) << directory;
    }

    EXPECT_FATAL_ASSERTION(RQ_ASSERT(crashes.empty()), "crashes.empty()");
    EXPECT_TRUE(std::filesystem::is_directory(crashes) && !std::filesystem::is_empty(crashes))
        << "the child's report is in " << crashes;
}

} // namespace
