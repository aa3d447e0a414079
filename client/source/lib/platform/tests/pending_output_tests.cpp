// Outputs built under a temporary name and put in place by one rename: the claim of a free name,
// the replacement of a file, the removal of what a failed or interrupted run made, and nothing of
// anyone else's.
#include "platform/pending_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/replacing_file_writer.hpp"
#include "testing/temp_dir.hpp"

namespace pending_output_tests {
namespace {

using meshfold::testing::TempDir;
using platform::fs::PendingOutput;
namespace stdfs = std::filesystem;

// Every entry below `root`, relative to it, links not followed; directories end in '/'.
std::vector<std::string> entriesBelow(const std::string& root) {
    std::vector<std::string> entries;
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
        entries.push_back(stdfs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A tree with a nested folder and links to a victim folder outside it.
void fillTree(const TempDir& dir, const std::string& tree) {
    dir.writeFile(tree + "/a.txt", "a");
    dir.writeFile(tree + "/sub/deeper/b.txt", "b");
    dir.makeSymlink(dir.join("victim"), tree + "/sub/to-victim");
    dir.makeSymlink(dir.join("victim/kept"), tree + "/to-kept");
}

TEST(PendingOutput, FileIsClaimedUnderAFreeNameOrReplacesOnlyWhenAsked) {
    TempDir dir;
    dir.writeFile("taken", "theirs");
    dir.makeDir("directory");
    struct Case {
        const char* what;
        const char* destination;
        bool replace;
        int error;
        const char* content; // of the destination afterwards
    } const cases[] = {
        {"free name", "free", false, 0, "ours"},
        {"taken name refused", "taken", false, EEXIST, "theirs"},
        {"taken name replaced", "taken", true, 0, "ours"},
        {"directory never replaced", "directory", true, EISDIR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.writeFile("taken", "theirs");
        {
            PendingOutput output;
            ASSERT_EQ(output.create(dir.join(c.destination), PendingOutput::Kind::File), 0);
            EXPECT_EQ(stdfs::path(output.path()).parent_path(), stdfs::path(dir.path()));
            EXPECT_EQ(stdfs::path(output.path()).filename().string().rfind(".~", 0), 0u);
            std::fputs("ours", output.stream());
            EXPECT_EQ(output.publish(c.replace), c.error);
        }
        EXPECT_EQ(dir.readFile(c.destination), c.content);
        EXPECT_EQ(entriesBelow(dir.path()), (std::vector<std::string>{"directory/", "free", "taken"}));
    }
}

TEST(PendingOutput, DirectoryIsClaimedWholeOrRemovedWithoutFollowingLinks) {
    TempDir dir;
    dir.writeFile("victim/kept", "kept");
    dir.makeDir("taken");
    for (const char* destination : {"taken", "free"}) {
        SCOPED_TRACE(destination);
        PendingOutput output;
        ASSERT_EQ(output.create(dir.join(destination), PendingOutput::Kind::Directory), 0);
        fillTree(dir, stdfs::path(output.path()).filename().string());
        if (std::string(destination) == "taken") {
            EXPECT_EQ(output.publish(false), EEXIST);
            output.discard();
            EXPECT_EQ(entriesBelow(dir.path()), (std::vector<std::string>{"taken/", "victim/", "victim/kept"}));
        } else {
            EXPECT_EQ(output.publish(false), 0);
            output.settle();
            EXPECT_EQ(dir.readFile("free/sub/deeper/b.txt"), "b");
        }
    }
    EXPECT_EQ(platform::fs::removeTree(dir.join("free")), 0);
    EXPECT_EQ(entriesBelow(dir.path()), (std::vector<std::string>{"taken/", "victim/", "victim/kept"}));
}

// An interruption removes every output not settled, a published one included, and keeps the
// settled ones and everything else; the process then ends by the signal.
TEST(PendingOutputDeathTest, InterruptionRemovesWhatWasNotSettled) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        dir.writeFile("victim/kept", "kept");
        dir.writeFile("old", "old");
        EXPECT_EXIT(
            {
                platform::fs::removeOutputsOnInterrupt();
                PendingOutput file;
                file.create(dir.join("file"), PendingOutput::Kind::File);
                std::fputs("partial", file.stream());
                PendingOutput tree;
                tree.create(dir.join("tree"), PendingOutput::Kind::Directory);
                fillTree(dir, stdfs::path(tree.path()).filename().string());
                PendingOutput published;
                published.create(dir.join("published"), PendingOutput::Kind::Directory);
                published.publish(false);
                PendingOutput settled;
                settled.create(dir.join("settled"), PendingOutput::Kind::File);
                settled.publish(false);
                settled.settle();
                platform::fs::ReplacingFileWriter writer;
                writer.open(dir.join("old"));
                std::fputs("new", writer.stream());
                std::raise(signal);
            },
            ::testing::KilledBySignal(signal), "");
        EXPECT_EQ(entriesBelow(dir.path()), (std::vector<std::string>{"old", "settled", "victim/", "victim/kept"}));
        EXPECT_EQ(dir.readFile("old"), "old");
    }
}

} // namespace
} // namespace pending_output_tests
