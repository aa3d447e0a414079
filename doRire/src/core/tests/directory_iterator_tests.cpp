#include "xj/directory_iterator.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/in_a_child_process.hpp"
#include "testing/temp_dir.hpp"

namespace directory_iterator_test {

bool writeProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Makes the calling (single-threaded) process's mounts its own, so that the bind mounts it makes
// are seen by nobody else and go with it: as the administrator, or else in a user namespace.
bool enterPrivateMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeProcFile("/proc/self/setgroups", "deny") ||
            !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Whether this machine lets a process make bind mounts of its own (asked in a child process).
bool bindMountsAvailable() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(enterPrivateMountNamespace() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace directory_iterator_test

namespace {

using meshfold::testing::TempDir;
using XJ::FileSystem::DirectoryIterator;
using XJ::FileSystem::FileType;
using XJ::FileSystem::RecursiveDirectoryIterator;

std::vector<std::string> listNames(DirectoryIterator& it) {
    std::vector<std::string> names;
    for (; !it.isDone(); it.next())
        names.push_back(it.currentName());
    return names;
}

std::vector<std::pair<std::string, FileType>> walk(RecursiveDirectoryIterator& it) {
    std::vector<std::pair<std::string, FileType>> entries;
    for (; !it.isDone(); it.next())
        entries.emplace_back(it.current(), it.currentType());
    return entries;
}

TEST(DirectoryIterator, ListsSortedWithoutDotEntries) {
    TempDir dir;
    for (const char* name : {"beta", "alpha", "Gamma", "Alpha", "_x", "10", "9"})
        dir.writeFile(name, "");
    dir.makeDir("Delta");
    DirectoryIterator it(dir.path());
    // ASCII case-insensitive, then bytewise.
    EXPECT_EQ(listNames(it), (std::vector<std::string>{"10", "9", "_x", "Alpha", "alpha", "beta", "Delta", "Gamma"}));
    EXPECT_EQ(it.currentType(), FileType::None);
}

TEST(DirectoryIterator, ReportsTypeSizeAndCreationTime) {
    TempDir dir;
    dir.makeDir("a");
    dir.writeFile("b", "12345");
    DirectoryIterator it(dir.path());
    ASSERT_FALSE(it.isDone());
    EXPECT_EQ(it.currentName(), "a");
    EXPECT_EQ(it.currentType(), FileType::Directory);
    it.next();
    EXPECT_EQ(it.currentName(), "b");
    EXPECT_EQ(it.currentType(), FileType::File);
    EXPECT_EQ(it.currentFileSize(), 5u);
    EXPECT_GT(it.currentCreationTime(), 0);
    it.next();
    EXPECT_TRUE(it.isDone());
    it.rewind();
    EXPECT_EQ(it.currentName(), "a");
    it.close();
    EXPECT_TRUE(it.isDone());
}

TEST(DirectoryIterator, EmptyOrMissingDirectoryIsDoneAtOnce) {
    TempDir dir;
    DirectoryIterator empty(dir.makeDir("empty"));
    EXPECT_TRUE(empty.isDone());
    DirectoryIterator missing(dir.join("missing"));
    EXPECT_TRUE(missing.isDone());
    DirectoryIterator file(dir.writeFile("file", "x"));
    EXPECT_TRUE(file.isDone());
}

TEST(DirectoryIterator, RelativePathIsTakenBelowTheCurrentDirectory) {
    TempDir dir;
    dir.writeFile("sub/x", "");
    const std::string previous = XJ::FileSystem::getCurrentDirectory();
    ASSERT_TRUE(XJ::FileSystem::setCurrentDirectory(dir.path()));
    const std::string inside = XJ::FileSystem::getCurrentDirectory();
    DirectoryIterator it("sub");
    ASSERT_TRUE(XJ::FileSystem::setCurrentDirectory(previous));
    EXPECT_EQ(it.directoryPath(), inside + "/sub");
    EXPECT_EQ(listNames(it), std::vector<std::string>{"x"});
}

TEST(DirectoryIterator, MovesSwapTheirState) {
    TempDir dir;
    dir.writeFile("one/a", "");
    dir.writeFile("two/b", "");
    DirectoryIterator first(dir.join("one"));
    DirectoryIterator moved(std::move(first));
    EXPECT_TRUE(first.isDone());
    EXPECT_TRUE(first.directoryPath().empty());
    EXPECT_EQ(moved.currentName(), "a");

    DirectoryIterator other(dir.join("two"));
    other = std::move(moved);
    EXPECT_EQ(other.currentName(), "a");
    EXPECT_EQ(moved.currentName(), "b"); // holds the target's former state
    EXPECT_EQ(moved.directoryPath(), dir.join("two"));
}

TEST(RecursiveDirectoryIterator, WalksDepthFirstInSortedOrder) {
    TempDir dir;
    dir.writeFile("c", "");
    dir.writeFile("a/b", "");
    dir.makeDir("B/empty");
    const std::vector<std::pair<std::string, FileType>> expected = {
        {"a", FileType::Directory},       {"a/b", FileType::File}, {"B", FileType::Directory},
        {"B/empty", FileType::Directory}, {"c", FileType::File},
    };
    for (const std::string& root : {dir.path(), dir.path() + "/"}) {
        RecursiveDirectoryIterator it(root);
        EXPECT_EQ(walk(it), expected) << root;
        it.rewind();
        ASSERT_FALSE(it.isDone());
        EXPECT_EQ(it.current(), "a");
    }
}

// A walker joins each reported name to the root; a name that is not one component would be read
// back as another path ("..\\.." as the root's grandparent, "a:" as a drive), so it is neither
// reported nor entered, at any depth, first or last in its listing.
TEST(RecursiveDirectoryIterator, NamesThatAreNoComponentAreNeitherReportedNorEntered) {
    TempDir dir;
    dir.writeFile("tree/..\\..\\secret", "");
    dir.writeFile("tree/..\\x/inner", "");
    dir.writeFile("tree/a:/inner", "");
    dir.writeFile("tree/m/b:c", "");
    dir.writeFile("tree/m/k", "");
    dir.writeFile("tree/n/z\\..", "");
    dir.writeFile("tree/z:", "");
    RecursiveDirectoryIterator it(dir.join("tree"));
    const std::vector<std::pair<std::string, FileType>> expected = {
        {"m", FileType::Directory},
        {"m/k", FileType::File},
        {"n", FileType::Directory},
    };
    EXPECT_EQ(walk(it), expected);
    it.rewind();
    EXPECT_EQ(walk(it), expected);
    dir.writeFile("only/a:", "");
    RecursiveDirectoryIterator none(dir.join("only"));
    EXPECT_TRUE(none.isDone());
}

TEST(RecursiveDirectoryIterator, EmptyRootIsDoneAtOnce) {
    TempDir dir;
    RecursiveDirectoryIterator it(dir.path());
    EXPECT_TRUE(it.isDone());
}

// Linked directories are reported but not entered: no loop, nothing from outside the tree.
TEST(RecursiveDirectoryIterator, DoesNotDescendThroughSymbolicLinks) {
    TempDir dir;
    dir.writeFile("outside/secret", "");
    dir.writeFile("tree/x/y", "");
    dir.makeSymlink(dir.join("tree"), "tree/x/loop");
    dir.makeSymlink(dir.join("outside"), "tree/out");
    RecursiveDirectoryIterator it(dir.join("tree"));
    const std::vector<std::pair<std::string, FileType>> expected = {
        {"out", FileType::Directory},
        {"x", FileType::Directory},
        {"x/loop", FileType::Directory},
        {"x/y", FileType::File},
    };
    EXPECT_EQ(walk(it), expected);
}

// A directory mounted again below itself (recursive bind mounts of the root at several places, as
// a build machine's overlays do) is one directory: the walk enters it once and reports each file
// once, where a walk by path would report it once for every combination of mounts.
TEST(RecursiveDirectoryIterator, ADirectoryMountedBelowItselfIsEnteredOnce) {
    if (!directory_iterator_test::bindMountsAvailable())
        GTEST_SKIP() << "this machine lets no process make bind mounts of its own";
    TempDir dir;
    dir.writeFile("root/asset.dds", "");
    constexpr int kMounts = 6;
    for (int i = 0; i < kMounts; ++i)
        dir.makeDir("root/m" + std::to_string(i));
    meshfold::testing::inAChildProcess([&] {
        ASSERT_TRUE(directory_iterator_test::enterPrivateMountNamespace());
        for (int i = 0; i < kMounts; ++i) {
            const std::string target = dir.join("root/m" + std::to_string(i));
            ASSERT_EQ(::mount(dir.join("root").c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0)
                << target;
        }
        RecursiveDirectoryIterator it(dir.join("root"));
        std::vector<std::pair<std::string, FileType>> expected = {{"asset.dds", FileType::File}};
        for (int i = 0; i < kMounts; ++i)
            expected.emplace_back("m" + std::to_string(i), FileType::Directory);
        EXPECT_EQ(walk(it), expected);
        it.rewind();
        EXPECT_EQ(walk(it), expected);
    });
}

TEST(RecursiveDirectoryIterator, MoveLeavesTheSourceDone) {
    TempDir dir;
    dir.writeFile("a", "");
    RecursiveDirectoryIterator source(dir.path());
    RecursiveDirectoryIterator target(std::move(source));
    EXPECT_TRUE(source.isDone());
    ASSERT_FALSE(target.isDone());
    EXPECT_EQ(target.current(), "a");
}

} // namespace
