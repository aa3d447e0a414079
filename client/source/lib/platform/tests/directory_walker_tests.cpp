#include "platform/directory_walker.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.hpp"

namespace directory_walker_test {

using meshfold::testing::TempDir;

// A walk knows a directory by what it leads to: the same directory reached by another path (a
// link to it, a different spelling) is entered once; another directory is entered.
TEST(DirectoryWalker, KnowsDirectoriesByIdentityNotByPath) {
    TempDir dir;
    dir.makeDir("a/b");
    dir.makeDir("c");
    dir.makeSymlink(dir.join("a"), "link");
    platform::fs::DirectoryWalker walker;
    EXPECT_TRUE(walker.enterNative(dir.join("a")));
    for (const std::string& again : {dir.join("link"), dir.join("a/b/.."), dir.join("a/")})
        EXPECT_FALSE(walker.enterNative(again)) << again;
    EXPECT_TRUE(walker.enterNative(dir.join("a/b")));
    EXPECT_TRUE(walker.enterNative(dir.join("c")));
    // A path whose status cannot be read is entered once per text.
    EXPECT_TRUE(walker.enterNative(dir.join("missing")));
    EXPECT_FALSE(walker.enterNative(dir.join("missing")));
    walker.clear();
    EXPECT_TRUE(walker.enterNative(dir.join("link")));
}

} // namespace directory_walker_test
