// Making a chain of folders below an existing directory without following a link on the way.
#include "platform/file_system.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "testing/temp_dir.hpp"

namespace {

using meshfold::testing::TempDir;
namespace stdfs = std::filesystem;

TEST(MakeDirectoriesBelow, MakesMissingFoldersAndKeepsExistingOnes) {
    TempDir dir;
    dir.makeDir("base/a");
    dir.writeFile("base/a/keep.txt", "x");
    std::size_t failed = 99;
    EXPECT_EQ(platform::fs::makeDirectoriesBelow(dir.join("base"), "a/b//./c/", &failed), 0);
    EXPECT_EQ(failed, 0u);
    EXPECT_TRUE(stdfs::is_directory(dir.join("base/a/b/c")));
    EXPECT_EQ(dir.readFile("base/a/keep.txt"), "x");
    // Nothing to make: the base alone must be a directory.
    EXPECT_EQ(platform::fs::makeDirectoriesBelow(dir.join("base"), ""), 0);
    EXPECT_EQ(platform::fs::makeDirectoriesBelow(dir.join("base/a/keep.txt"), ""), ENOTDIR);
}

// The base is whatever the caller names, a link included; below it no link is followed, wherever
// it stands in the chain, and nothing is made beyond it.
TEST(MakeDirectoriesBelow, RefusesLinksAndNonDirectoriesBelowTheBase) {
    TempDir dir;
    dir.makeDir("victim");
    dir.makeDir("real/out");
    dir.makeSymlink(dir.join("real"), "linked-base");
    dir.makeSymlink(dir.join("victim"), "real/out/root");
    dir.makeDir("real/out/tree/a");
    dir.makeSymlink(dir.join("victim"), "real/out/tree/a/b");
    dir.makeSymlink("missing", "real/out/dangling");
    dir.writeFile("real/out/file", "x");
    struct Case {
        const char* folders;
        int error;
        std::size_t failedLength;
    } const cases[] = {
        {"out/root/m", ELOOP, 8},          // the first folder below the base is a link
        {"out/tree/a/b/c", ELOOP, 12},     // a link deeper down
        {"out/dangling/m", ELOOP, 12},     // a dangling link is not made into a folder
        {"out/file/m", ENOTDIR, 8},        // a file where a folder should be
        {"out/tree/../tree/x", EINVAL, 11} // no way up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folders);
        std::size_t failed = 0;
        EXPECT_EQ(platform::fs::makeDirectoriesBelow(dir.join("linked-base"), c.folders, &failed), c.error);
        EXPECT_EQ(failed, c.failedLength);
    }
    EXPECT_TRUE(stdfs::is_empty(dir.join("victim")));
    EXPECT_FALSE(dir.exists("real/out/tree/x"));
    EXPECT_FALSE(dir.exists("missing"));
    EXPECT_EQ(platform::fs::makeDirectoriesBelow(dir.join("absent"), "a"), ENOENT);
}

// Every folder on the way is checked by what was opened, the base included: the first one refused
// (a directory of another tree mounted or reached here) ends the making with EXDEV, nothing is
// made below it.
TEST(MakeDirectoriesBelow, RefusesEachOpenedFolderTheCallerRefuses) {
    TempDir dir;
    dir.makeDir("base/kept/deeper");
    struct Case {
        const char* refused; // the folder whose identity is refused
        int error;
        std::size_t failedLength;
    } const cases[] = {
        {"base", EXDEV, 0},
        {"base/kept", EXDEV, 4},
        {"base/kept/deeper", EXDEV, 11},
        {"elsewhere", 0, 0},
    };
    dir.makeDir("elsewhere");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        std::optional<platform::fs::DirectoryId> refused;
        ASSERT_EQ(platform::fs::DirectoryId::ofPath(dir.join(c.refused), refused), 0);
        std::size_t failed = 0;
        EXPECT_EQ(platform::fs::makeDirectoriesBelow(
                      dir.join("base"), "kept/deeper/made", &failed,
                      [&](const platform::fs::DirectoryId& opened) { return !(opened == *refused); }),
                  c.error);
        EXPECT_EQ(failed, c.failedLength);
        EXPECT_EQ(dir.exists("base/kept/deeper/made"), c.error == 0);
    }
}

} // namespace
