/*
 * Runs the XJ::FileSystem functions against a real file system, mostly inside a TempDir, and
 * checks both the returned std::error_code and what is left on disk. An error code converts to
 * true on failure, so ASSERT_FALSE around such a call means that it succeeded; setCurrentDirectory
 * reads the other way round and gives true on success. Trees are built with the TempDir helpers
 * and often read back through them or std::filesystem, so the layer is not judged by its own
 * answers alone. The current directory belongs to the whole process, so a test that changes it
 * saves the previous one and puts it back before its later checks.
 */
#include "xj/file_operations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/bind_mount.hpp"
#include "testing/temp_dir.hpp"

namespace {

using meshfold::testing::TempDir;
using XJ::FileSystem::FileType;
namespace stdfs = std::filesystem;

// The table states one expected type per path, and the answers of exists, isDirectory and isFile
// are derived from it, so the four queries are held to agree. For the dangling link the type is
// None, hence all three must be false.
TEST(FileOperations, FileTypeQueries) {
    TempDir dir;
    dir.writeFile("file", "x");
    dir.makeDir("sub");
    dir.makeSymlink(dir.join("sub"), "link-to-dir");
    dir.makeSymlink(dir.join("gone"), "dangling");
    struct Case {
        std::string path;
        FileType type;
    };
    // These queries return no error code, so an empty path, a missing file and a name that is too
    // long all come out as None.
    const std::vector<Case> cases = {
        {dir.join("file"), FileType::File},
        {dir.join("sub"), FileType::Directory},
        {dir.path() + "\\sub", FileType::Directory},
        {dir.join("link-to-dir"), FileType::Directory}, // links are followed
        {dir.join("dangling"), FileType::None},
        {dir.join("missing"), FileType::None},
        {"", FileType::None},
        {dir.join(std::string(300, 'a')), FileType::None}, // beyond the path limit
    };
    for (const Case& c : cases) {
        // The path is printed on failure because all rows share the same source lines.
        EXPECT_EQ(XJ::FileSystem::Detail::getFileType(c.path), c.type) << c.path;
        EXPECT_EQ(XJ::FileSystem::exists(c.path), c.type != FileType::None) << c.path;
        EXPECT_EQ(XJ::FileSystem::isDirectory(c.path), c.type == FileType::Directory) << c.path;
        EXPECT_EQ(XJ::FileSystem::isFile(c.path), c.type == FileType::File) << c.path;
    }
    // Widens the path one byte at a time, which is correct UTF-16 only while the temporary
    // directory's path is plain ASCII.
    const std::u16string wide = std::u16string(u"") + std::u16string(dir.path().begin(), dir.path().end()) + u"/sub";
    EXPECT_EQ(XJ::FileSystem::Detail::getFileType(wide.c_str()), FileType::Directory);
}

// An empty argument must be noticed before the other one is looked at: "a" need not exist in the
// current directory, yet the answer has to be invalid_argument and not no_such_file_or_directory.
TEST(FileOperations, EmptyPathsAreInvalidArguments) {
    std::int64_t time = 0;
    std::string empty;
    EXPECT_EQ(XJ::FileSystem::copyFile("", "b"), std::errc::invalid_argument);
    EXPECT_EQ(XJ::FileSystem::copyFile("a", ""), std::errc::invalid_argument);
    EXPECT_EQ(XJ::FileSystem::moveFile("", "b"), std::errc::invalid_argument);
    EXPECT_EQ(XJ::FileSystem::moveFile("a", ""), std::errc::invalid_argument);
    EXPECT_EQ(XJ::FileSystem::removeAll(""), std::errc::invalid_argument);
    EXPECT_EQ(XJ::FileSystem::createDirectories(""), std::errc::invalid_argument);
    EXPECT_EQ(XJ::FileSystem::setFileReadOnly("", true), std::errc::invalid_argument);
    EXPECT_EQ(XJ::FileSystem::getLastWriteTime("", time), std::errc::invalid_argument);
    // The variable started at 0, so -1 proves that a failing call writes its output instead of
    // leaving it alone.
    EXPECT_EQ(time, -1);
    // The path is taken by reference and rewritten in place, so a variable is needed here where
    // the other calls accept a literal.
    EXPECT_EQ(XJ::FileSystem::getRealPathCase(empty), std::errc::invalid_argument);
    EXPECT_FALSE(XJ::FileSystem::setCurrentDirectory(""));
}

// The limit of a path is the operating system's: long paths of legal names reach the system,
// and a path too long for it fails with the system's filename_too_long.
TEST(FileOperations, PathLimitIsTheOperatingSystems) {
    TempDir dir;
    // Three components of 255 bytes and two separators make 767 bytes on top of the temporary
    // directory. That is long, but still below the 4,096 bytes Linux allows for a path.
    const std::string name = std::string(255, 'a');
    const std::string longPath = dir.join(name + "/" + name + "/" + name);
    std::string pastSystem = dir.join("");
    // Grows by 256 bytes a round until the total passes 4,096. Each added component is legal by
    // itself, so the length of the whole path is what the system objects to.
    while (pastSystem.size() <= 4096)
        pastSystem += name + "/";
    std::int64_t time = 0;
    // Asked before and after the directories are made. The first answer shows that the long path
    // was really looked up and not refused for its length, the second that it can be found once it
    // exists.
    EXPECT_EQ(XJ::FileSystem::getLastWriteTime(longPath, time), std::errc::no_such_file_or_directory);
    EXPECT_EQ(XJ::FileSystem::createDirectories(longPath), std::error_code());
    EXPECT_EQ(XJ::FileSystem::getLastWriteTime(longPath, time), std::error_code());
    EXPECT_EQ(XJ::FileSystem::getLastWriteTime(pastSystem, time), std::errc::filename_too_long);
    // The destination is short and its directory exists, so the error can only stem from the
    // source path.
    EXPECT_EQ(XJ::FileSystem::copyFile(pastSystem, dir.join("x")), std::errc::filename_too_long);
    // Shows that removal takes a long path too. It deletes the deepest directory; the two levels
    // above it stay.
    EXPECT_FALSE(XJ::FileSystem::removeAll(longPath));
}

TEST(FileOperations, CopyReplacesTheDestinationAndLeavesNothingElse) {
    TempDir dir;
    const std::string src = dir.writeFile("src.txt", "new content");
    // The destination gets a directory of its own, so the listing below shows exactly what the
    // copy leaves there, including a temporary file if one were forgotten.
    const std::string dst = dir.writeFile("out/dst.txt", "old");
    ASSERT_FALSE(XJ::FileSystem::copyFile(src, dst));
    EXPECT_EQ(dir.readFile("out/dst.txt"), "new content");
    EXPECT_EQ(dir.readFile("src.txt"), "new content");
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir.join("out")))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"dst.txt"});
}

// Three ways to fail, a missing source, a directory as source and a directory as destination, must
// each leave the existing file and the directory around it as they were.
TEST(FileOperations, FailedCopyLeavesTheDestinationUntouched) {
    TempDir dir;
    const std::string dst = dir.writeFile("dst.txt", "keep me");
    EXPECT_EQ(XJ::FileSystem::copyFile(dir.join("missing"), dst), std::errc::no_such_file_or_directory);
    // The argument also creates "adir", which the next call needs as its destination, so these two
    // lines must keep their order.
    EXPECT_EQ(XJ::FileSystem::copyFile(dir.makeDir("adir"), dst), std::errc::is_a_directory);
    EXPECT_EQ(XJ::FileSystem::copyFile(dst, dir.join("adir")), std::errc::is_a_directory);
    EXPECT_EQ(dir.readFile("dst.txt"), "keep me");
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir.path()))
        names.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"adir", "dst.txt"}));
}

TEST(FileOperations, MoveReplacesAnExistingFile) {
    TempDir dir;
    const std::string src = dir.writeFile("a", "A");
    const std::string dst = dir.writeFile("b", "B");
    ASSERT_FALSE(XJ::FileSystem::moveFile(src, dst));
    EXPECT_FALSE(dir.exists("a"));
    EXPECT_EQ(dir.readFile("b"), "A");
    // The first move took the source away, so repeating the same call finds nothing to move.
    EXPECT_EQ(XJ::FileSystem::moveFile(src, dst), std::errc::no_such_file_or_directory);
}

// A directory is never replaced by a move, nor does a directory replace anything; a file still
// replaces a file.
TEST(FileOperations, MoveRefusesAnExistingDirectory) {
    TempDir dir;
    dir.writeFile("src-dir/inside.txt", "in");
    dir.makeDir("empty-dir");
    dir.writeFile("file.txt", "F");
    // The target is empty on purpose: POSIX rename lets a directory replace an empty directory, so
    // file_exists has to come from a check beyond the plain rename.
    EXPECT_EQ(XJ::FileSystem::moveFile(dir.join("src-dir"), dir.join("empty-dir")), std::errc::file_exists);
    EXPECT_TRUE(stdfs::is_directory(dir.join("empty-dir")));
    EXPECT_EQ(dir.readFile("src-dir/inside.txt"), "in");
    // A bare rename would report a different error for each direction, is_a_directory here and
    // not_a_directory on the next line. Callers are promised file_exists for both.
    EXPECT_EQ(XJ::FileSystem::moveFile(dir.join("file.txt"), dir.join("empty-dir")), std::errc::file_exists);
    EXPECT_EQ(XJ::FileSystem::moveFile(dir.join("src-dir"), dir.join("file.txt")), std::errc::file_exists);
    EXPECT_EQ(dir.readFile("file.txt"), "F");
    // With a free destination name the same directory moves, content included, so the refusals
    // above were about the target and not about moving directories.
    ASSERT_FALSE(XJ::FileSystem::moveFile(dir.join("src-dir"), dir.join("moved-dir")));
    EXPECT_EQ(dir.readFile("moved-dir/inside.txt"), "in");
}

// A copy to a name of up to the system's longest length (255 bytes) needs no longer name for its
// temporary file. The names are relative, so that the whole path fits the layer's limit.
TEST(FileOperations, CopyToTheLongestFileNames) {
    TempDir dir;
    dir.writeFile("src.txt", "content");
    dir.writeFile("again.txt", "again");
    const std::string previous = XJ::FileSystem::getCurrentDirectory();
    ASSERT_TRUE(XJ::FileSystem::setCurrentDirectory(dir.path()));
    // Results are collected and judged after the directory is restored. A fatal assertion inside
    // the loop would return early and leave the process in the temporary directory.
    std::vector<std::error_code> results;
    // These lengths leave 14, 5 and 0 bytes up to the limit of 255, so a temporary name made by
    // adding a longer suffix to the target's name would fail.
    for (const std::size_t length : {241u, 250u, 255u}) {
        const std::string name(length, 'n');
        results.push_back(XJ::FileSystem::copyFile("src.txt", name));
        results.push_back(XJ::FileSystem::copyFile("again.txt", name)); // over the existing copy
    }
    ASSERT_TRUE(XJ::FileSystem::setCurrentDirectory(previous));
    // Six codes for three lengths with two copies each. Equality also compares the category, so
    // success has to be the default error_code.
    EXPECT_EQ(results, std::vector<std::error_code>(6));
    for (const std::size_t length : {241u, 250u, 255u})
        EXPECT_EQ(dir.readFile(std::string(length, 'n')), "again") << length;
    // Two sources and three copies make five entries; a sixth would be a temporary file left
    // behind.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), {}), 5);
}

TEST(FileOperations, RemoveAllDeletesATreeAndAcceptsAMissingPath) {
    TempDir dir;
    dir.writeFile("tree/a/b/c.txt", "1");
    dir.writeFile("tree/d.txt", "2");
    dir.makeDir("tree/empty");
    ASSERT_FALSE(XJ::FileSystem::removeAll(dir.join("tree")));
    EXPECT_FALSE(dir.exists("tree"));
    // Removing what is already gone is a success, so a caller may repeat the call.
    EXPECT_FALSE(XJ::FileSystem::removeAll(dir.join("tree")));
    const std::string file = dir.writeFile("single", "x");
    ASSERT_FALSE(XJ::FileSystem::removeAll(file));
    EXPECT_FALSE(dir.exists("single"));
}

// Links inside the tree (and a link given as the path itself) are removed as links: whatever
// they point to outside the tree survives.
TEST(FileOperations, RemoveAllNeverFollowsSymbolicLinks) {
    TempDir dir;
    dir.writeFile("outside/precious.txt", "keep");
    dir.writeFile("outside-file.txt", "keep too");
    dir.makeDir("tree/sub");
    dir.makeSymlink(dir.join("outside"), "tree/sub/dir-link");
    dir.makeSymlink(dir.join("outside-file.txt"), "tree/file-link");
    // A link back to its own ancestor: a removal that followed it would descend in circles.
    dir.makeSymlink(dir.join("tree"), "tree/sub/loop");
    dir.makeSymlink(dir.join("outside"), "top-link");

    ASSERT_FALSE(XJ::FileSystem::removeAll(dir.join("tree")));
    EXPECT_FALSE(dir.exists("tree"));
    ASSERT_FALSE(XJ::FileSystem::removeAll(dir.join("top-link")));
    EXPECT_FALSE(dir.exists("top-link"));

    // Read after both removals, since the link inside the tree and the one given as the path lead
    // to the same directory.
    EXPECT_EQ(dir.readFile("outside/precious.txt"), "keep");
    EXPECT_EQ(dir.readFile("outside-file.txt"), "keep too");
}

// A link given with trailing separators is still the link: the system would otherwise take the
// directory it points to.
TEST(FileOperations, RemoveAllOfALinkWithATrailingSeparatorRemovesTheLink) {
    for (const char* suffix : {"/", "//", "\\"}) {
        SCOPED_TRACE(suffix);
        // Each round destroys the link, so each suffix starts from a fresh directory.
        TempDir dir;
        dir.writeFile("outside/precious.txt", "keep");
        dir.makeDir("tree");
        dir.makeSymlink(dir.join("outside"), "tree/link");
        ASSERT_FALSE(XJ::FileSystem::removeAll(dir.join("tree/link") + suffix));
        EXPECT_FALSE(dir.exists("tree/link"));
        EXPECT_EQ(dir.readFile("outside/precious.txt"), "keep");
    }
}

// A listing hands out only names that are one component: a name holding a backslash is never
// listed, so it is neither removed nor read as a way out of the tree; the removal fails and says so.
TEST(FileOperations, RemoveAllNeverReadsEntryNamesWithBackslashesAsPaths) {
    TempDir dir;
    dir.writeFile("victim", "keep");
    // On POSIX a backslash is an ordinary byte of a name, so this is one file inside "tree". Read
    // as a separator it would become tree/../victim, which is the file beside the tree.
    dir.writeFile("tree/..\\victim", "inside");
    dir.writeFile("tree/sub\\..\\..\\victim", "inside");
    dir.writeFile("tree/plain", "gone");
    // An error is expected here: the entries that are not listed keep the directory from becoming
    // empty.
    EXPECT_TRUE(XJ::FileSystem::removeAll(dir.join("tree")));
    EXPECT_TRUE(dir.exists("tree/..\\victim"));
    // Skipping one entry does not stop the removal, so its ordinary neighbour still goes.
    EXPECT_FALSE(dir.exists("tree/plain"));
    EXPECT_EQ(dir.readFile("victim"), "keep");
}

// A folder mounted inside the tree (a bind mount of the same file system, whose device is the
// same) is never entered, nor is the tree when it is a mount point itself: what they hold stays,
// and the removal fails.
TEST(FileOperations, RemoveAllNeverEntersAFolderMountedInTheTree) {
    TempDir dir;
    // Bind mounts usually need privileges, so the test is skipped where it cannot run instead of
    // failing.
    if (!meshfold::testing::mayMount(dir.path()))
        GTEST_SKIP() << "this process may not make bind mounts";
    // Declared after dir, so it is destroyed before it, and set up before the mount is made, so a
    // failing assertion further down is covered as well.
    const meshfold::testing::MountsBelow unmount(dir.path());
    dir.writeFile("victim/kept", "kept");
    dir.writeFile("tree/own", "own");
    dir.makeDir("tree/mounted");
    ASSERT_EQ(meshfold::testing::bindMount(dir.join("victim"), dir.join("tree/mounted")), 0);
    EXPECT_EQ(XJ::FileSystem::removeAll(dir.join("tree")), std::errc::cross_device_link);
    EXPECT_EQ(XJ::FileSystem::removeAll(dir.join("tree/mounted")), std::errc::cross_device_link);
    EXPECT_EQ(dir.readFile("victim/kept"), "kept");
    // The refusal concerns the mounted folder alone: the tree's own file is still removed although
    // the call reports a failure.
    EXPECT_FALSE(dir.exists("tree/own"));
}

TEST(FileOperations, CreateDirectories) {
    TempDir dir;
    struct Case {
        std::string path; // created below the temporary directory
        std::string check;
    };
    // The rows run in order in one directory, and the second depends on what the first created.
    const std::vector<Case> cases = {
        {"/one/two", "one/two"},          // two missing levels, top first
        {"/one/two", "one/two"},          // existing: nothing to do
        {"/three/four/", "three/four"},   // trailing separator
        {"\\five\\six", "five/six"},      // back slashes
        {"/seven//eight", "seven/eight"}, // doubled separator
    };
    for (const Case& c : cases) {
        // The path is appended as it stands, which is why each row starts with its own separator;
        // the check uses the plain relative form.
        EXPECT_FALSE(XJ::FileSystem::createDirectories(dir.path() + c.path)) << c.path;
        EXPECT_TRUE(stdfs::is_directory(dir.join(c.check))) << c.path;
    }
}

TEST(FileOperations, CreateDirectoriesRelativeToTheCurrentDirectory) {
    TempDir dir;
    const std::string previous = XJ::FileSystem::getCurrentDirectory();
    ASSERT_TRUE(XJ::FileSystem::setCurrentDirectory(dir.path()));
    // The code is kept and checked after the directory is restored, so a failure here does not
    // move later tests elsewhere.
    const std::error_code ec = XJ::FileSystem::createDirectories("rel/a/b");
    ASSERT_TRUE(XJ::FileSystem::setCurrentDirectory(previous));
    EXPECT_FALSE(ec);
    EXPECT_TRUE(stdfs::is_directory(dir.join("rel/a/b")));
}

// A file where a directory should be is a failure, never a success.
TEST(FileOperations, CreateDirectoriesRefusesAFileInTheWay) {
    TempDir dir;
    const std::string file = dir.writeFile("file", "x");
    // The error tells where the file stands: as the last component it gives file_exists, as a
    // parent of what should be created not_a_directory.
    EXPECT_EQ(XJ::FileSystem::createDirectories(file), std::errc::file_exists);
    EXPECT_EQ(XJ::FileSystem::createDirectories(file + "/below"), std::errc::not_a_directory);
    EXPECT_EQ(XJ::FileSystem::createDirectories(file + "/below/deeper"), std::errc::not_a_directory);
}

TEST(FileOperations, ReadOnlyAttributeKeepsTheOtherPermissions) {
    TempDir dir;
    const std::string file = dir.writeFile("f", "x");
    // Sets the mode to 0664 explicitly, so the result does not depend on the process's umask.
    stdfs::permissions(file, stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
                                 stdfs::perms::group_write | stdfs::perms::others_read);
    ASSERT_FALSE(XJ::FileSystem::setFileReadOnly(file, true));
    // Read-only takes away the write bits of owner and group: 0664 becomes 0444.
    EXPECT_EQ(stdfs::status(file).permissions(),
              stdfs::perms::owner_read | stdfs::perms::group_read | stdfs::perms::others_read);
    ASSERT_FALSE(XJ::FileSystem::setFileReadOnly(file, false));
    // Clearing the attribute gives write access back to the owner alone: 0444 becomes 0644 and not
    // the former 0664, as the group's bit is not remembered.
    EXPECT_EQ(stdfs::status(file).permissions(), stdfs::perms::owner_read | stdfs::perms::owner_write |
                                                     stdfs::perms::group_read | stdfs::perms::others_read);
    EXPECT_EQ(XJ::FileSystem::setFileReadOnly(dir.join("missing"), true), std::errc::no_such_file_or_directory);
}

TEST(FileOperations, LastWriteTimeInSecondsSince1970) {
    TempDir dir;
    const std::string file = dir.writeFile("f", "x");
    const std::string sub = dir.makeDir("d");
    // The file clock may have another epoch than the system clock, hence the conversion. The extra
    // 700 ms expose rounding: to the nearest second it would give 1600000001.
    const auto at = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1600000000}} +
                                                      std::chrono::milliseconds{700});
    stdfs::last_write_time(file, at);
    stdfs::last_write_time(sub, at);
    for (const std::string& path : {file, sub}) {
        std::int64_t time = 0;
        ASSERT_FALSE(XJ::FileSystem::getLastWriteTime(path, time)) << path;
        EXPECT_EQ(time, 1600000000) << path; // milliseconds dropped
    }
    std::int64_t time = 0;
    EXPECT_EQ(XJ::FileSystem::getLastWriteTime(dir.join("missing"), time), std::errc::no_such_file_or_directory);
    // As with an empty path, a failure sets the time to -1.
    EXPECT_EQ(time, -1);
}

TEST(FileOperations, RealPathCase) {
    TempDir dir;
    dir.writeFile("Alpha/Beta.txt", "x");
    struct Case {
        std::string input;
        std::errc error;
        std::string output;
        bool differs;
    };
    const std::string root = dir.path();
    const std::vector<Case> cases = {
        {root + "/Alpha/Beta.txt", std::errc(), root + "/Alpha/Beta.txt", false},
        {root + "/alpha/BETA.TXT", std::errc(), root + "/Alpha/Beta.txt", true},
        {root + "\\Alpha\\Beta.txt", std::errc(), root + "/Alpha/Beta.txt", false},
        {root + "/ALPHA/", std::errc(), root + "/Alpha", true},
        {root + "/Alpha/", std::errc(), root + "/Alpha", false}, // trailing separators ignored
        // Doubled separators stay; only a name's letter case counts as a difference.
        {root + "/Alpha//Beta.txt", std::errc(), root + "/Alpha//Beta.txt", false},
        {root + "//Alpha///beta.txt", std::errc(), root + "//Alpha///Beta.txt", true},
        // Failures leave the caller's path with '/' separators.
        {root + "\\alpha\\missing", std::errc::no_such_file_or_directory, root + "/alpha/missing", false},
    };
    for (const Case& c : cases) {
        std::string path = c.input;
        // Starts as the opposite of the expected value, so a call that forgets to write the flag
        // fails the check.
        bool differs = !c.differs;
        const std::error_code ec = XJ::FileSystem::getRealPathCase(path, &differs);
        EXPECT_EQ(ec, c.error) << c.input;
        // In the failing row "alpha" exists as "Alpha", yet the output keeps "alpha": a failure
        // hands back no half-corrected path.
        EXPECT_EQ(path, c.output) << c.input;
        // The flag is compared only after a success; this test expects nothing of it on failure.
        if (!ec) {
            EXPECT_EQ(differs, c.differs) << c.input;
        }
    }
}

TEST(FileOperations, CurrentDirectory) {
    TempDir dir;
    const std::string previous = XJ::FileSystem::getCurrentDirectory();
    ASSERT_FALSE(previous.empty());
    ASSERT_TRUE(XJ::FileSystem::setCurrentDirectory(dir.path()));
    // Read now and compared after the previous directory is restored.
    const std::string now = XJ::FileSystem::getCurrentDirectory();
    EXPECT_TRUE(XJ::FileSystem::setCurrentDirectory(previous));
    // The system reports the current directory with symbolic links resolved, so the expected path
    // is resolved too, in case the temporary directory is reached through a link.
    EXPECT_EQ(now, stdfs::canonical(dir.path()).generic_string());
    EXPECT_FALSE(XJ::FileSystem::setCurrentDirectory(dir.join("missing")));
}

} // namespace
