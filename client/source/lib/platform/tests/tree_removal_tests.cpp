// The removal of a tree, on every road that removes one (an output discarded, removed at exit or
// by an ending signal, what is left of an output once its entry is published, a removal asked
// for), never leaves the mount of what it removes: a folder mounted inside (a bind mount of the
// same file system, whose device number is the same) keeps everything it holds.
#include "platform/pending_output.hpp"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/bind_mount.hpp"
#include "testing/component_texts.hpp"
#include "testing/temp_dir.hpp"

namespace tree_removal_tests {
namespace {

using meshfold::testing::TempDir;
using platform::fs::PendingOutput;
namespace stdfs = std::filesystem;

using meshfold::testing::entriesBelow;

// Makes this process's system look like one without openat2 (ENOSYS), as an old kernel or a
// container's filter does: the walk then decides by the mounts the system reports. For a child
// process only; it cannot be undone.
void withoutOpenat2() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("seccomp");
        ::_exit(99);
    }
}

// The roads that remove a tree.
enum class Road {
    Discard,           // a failed run's output
    Exit,              // exit() with the output not published
    Signal,            // an ending signal
    RestOfPublication, // what is left of a directory output once its entry is out
    RemoveTree,        // a removal asked for
    MountedTop,        // a removal asked for, of the mount point itself
    MountedOutput,     // a failed run's output, with something mounted on the output itself
};

// Fills `tree` with the run's own files and a folder on which `victim` is then mounted (or mounts
// it on `tree` itself, with `onTop`).
void fillAndMount(const std::string& tree, const std::string& victim, bool onTop) {
    stdfs::create_directories(tree + "/deep/er");
    stdfs::create_directories(tree + "/mounted");
    for (const char* own : {"/own", "/deep/own", "/deep/er/own"}) {
        std::FILE* file = std::fopen((tree + own).c_str(), "wb");
        std::fclose(file);
    }
    if (meshfold::testing::bindMount(victim, onTop ? tree : tree + "/mounted") != 0) {
        std::perror("mount");
        ::_exit(98);
    }
}

// Removes a tree with `victim` mounted in it by `road`, in this process (a child), and ends it.
[[noreturn]] void removeByRoad(Road road, const TempDir& dir, bool openat2Refused) {
    if (openat2Refused) {
        withoutOpenat2();
    }
    const std::string victim = dir.join("victim");
    if (road == Road::RemoveTree || road == Road::MountedTop) {
        fillAndMount(dir.join("tree"), victim, false);
        ::_exit(platform::fs::removeTree(dir.join(road == Road::RemoveTree ? "tree" : "tree/mounted")));
    }
    PendingOutput output;
    if (output.create(dir.join("result"), PendingOutput::Kind::Directory) != 0) {
        ::_exit(97);
    }
    fillAndMount(output.path(), victim, road == Road::MountedOutput);
    switch (road) {
    case Road::Discard:
    case Road::MountedOutput:
        output.discard();
        ::_exit(0);
    case Road::Exit:
        std::exit(0);
    case Road::Signal:
        std::raise(SIGTERM);
        ::_exit(96);
    case Road::RestOfPublication:
        std::fclose(std::fopen((output.path() + "/entry").c_str(), "wb"));
        ::_exit(output.publishEntry(meshfold::testing::component("entry")));
    case Road::RemoveTree:
    case Road::MountedTop:
        break;
    }
    ::_exit(95);
}

TEST(TreeRemovalDeathTest, NoRoadEntersAFolderMountedInTheTree) {
    struct Case {
        const char* name;
        Road road;
        int exitCode; // or -SIGNAL
        // What is left beside the victim once everything is unmounted: the mount point and the
        // folders above it (the run's own files are gone).
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {"discard", Road::Discard, 0, {"T/", "T/mounted/"}},
        {"exit", Road::Exit, 0, {"T/", "T/mounted/"}},
        {"signal", Road::Signal, -SIGTERM, {"T/", "T/mounted/"}},
        {"rest of a publication", Road::RestOfPublication, 0, {"T/", "T/mounted/", "result"}},
        {"removeTree", Road::RemoveTree, EXDEV, {"tree/", "tree/mounted/"}},
        {"removeTree of the mount point",
         Road::MountedTop,
         EXDEV,
         {"tree/", "tree/deep/", "tree/deep/er/", "tree/deep/er/own", "tree/deep/own", "tree/mounted/", "tree/own"}},
        {"discard, the output itself mounted",
         Road::MountedOutput,
         0,
         {"T/", "T/deep/", "T/deep/er/", "T/deep/er/own", "T/deep/own", "T/mounted/", "T/own"}},
    };
    {
        TempDir probe;
        if (!meshfold::testing::mayMount(probe.path())) {
            GTEST_SKIP() << "this process may not make bind mounts";
        }
    }
    for (const bool openat2Refused : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (openat2Refused ? ", without openat2" : ""));
            TempDir dir;
            const meshfold::testing::MountsBelow unmount(dir.path());
            for (const char* name : {"a", "b", "c"}) {
                dir.writeFile(std::string("victim/") + name, std::string("user's ") + name);
            }
            if (c.exitCode >= 0) {
                EXPECT_EXIT(removeByRoad(c.road, dir, openat2Refused), ::testing::ExitedWithCode(c.exitCode), "");
            } else {
                EXPECT_EXIT(removeByRoad(c.road, dir, openat2Refused), ::testing::KilledBySignal(-c.exitCode), "");
            }
            EXPECT_EQ(entriesBelow(dir.join("victim")), (std::vector<std::string>{"a", "b", "c"}));
            EXPECT_EQ(dir.readFile("victim/a"), "user's a");
            meshfold::testing::unmountAllBelow(dir.path());
            // The temporary's name, which holds the pid of the child, reads as T.
            std::vector<std::string> left;
            for (std::string entry : entriesBelow(dir.path())) {
                if (entry.rfind("victim/", 0) == 0) {
                    continue;
                }
                if (entry.rfind(".~", 0) == 0) {
                    entry = "T" + entry.substr(entry.find('/'));
                }
                left.push_back(entry);
            }
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, c.left);
        }
    }
}

// Without mounts the walk removes everything, links as links, whatever the system's calls.
TEST(TreeRemovalDeathTest, TreeWithoutMountsIsRemovedWhole) {
    for (const bool openat2Refused : {false, true}) {
        SCOPED_TRACE(openat2Refused ? "without openat2" : "with openat2");
        TempDir dir;
        dir.writeFile("outside/kept", "kept");
        dir.writeFile("tree/a/b/c/file", "x");
        dir.makeSymlink(dir.join("outside"), "tree/a/link");
        EXPECT_EXIT(
            {
                if (openat2Refused) {
                    withoutOpenat2();
                }
                ::_exit(platform::fs::removeTree(dir.join("tree")));
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(entriesBelow(dir.path()), (std::vector<std::string>{"outside/", "outside/kept"}));
    }
}

} // namespace
} // namespace tree_removal_tests
