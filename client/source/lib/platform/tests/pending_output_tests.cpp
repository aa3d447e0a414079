// Outputs built under a temporary name and put in place by one rename: the claim of a free name,
// the replacement of a file, the removal of what a failed or interrupted run made, and nothing of
// anyone else's.
#include "platform/pending_output.hpp"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/file_system.hpp"
#include "platform/replacing_file_writer.hpp"
#include "platform/standard_error.hpp"
#include "platform/stdio_files.hpp"
#include "testing/component_texts.hpp"
#include "testing/temp_dir.hpp"

namespace pending_output_tests {
namespace {

using meshfold::testing::TempDir;
using platform::fs::PendingOutput;
using Publication = PendingOutput::Publication;
namespace stdfs = std::filesystem;

using meshfold::testing::entriesBelow;

// A tree with a nested folder and links to a victim folder outside it.
void fillTree(const TempDir& dir, const std::string& tree) {
    dir.writeFile(tree + "/a.txt", "a");
    dir.writeFile(tree + "/sub/deeper/b.txt", "b");
    dir.makeSymlink(dir.join("victim"), tree + "/sub/to-victim");
    dir.makeSymlink(dir.join("victim/kept"), tree + "/to-kept");
}

// Makes this process's file system look like one without the no-replace rename (renameat2 fails
// with EINVAL) and without unnamed files (O_TMPFILE fails with EOPNOTSUPP), as some file systems
// are, and with `withoutHardLinks`, one that refuses every hard link (EPERM), as a file system
// without them does, or the system for a file of another user's under protected hard links: the
// roads then take their fallbacks. For a child process only; it cannot be undone.
void withoutNoReplaceOrUnnamedFiles(bool withoutHardLinks = false) {
    constexpr std::uint32_t kTmpFileFlag = 020000000; // O_TMPFILE without O_DIRECTORY
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, withoutHardLinks ? SECCOMP_RET_ERRNO | EPERM : SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFileFlag, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program {};
    program.len = static_cast<unsigned short>(std::size(filter));
    program.filter = filter;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("seccomp");
        std::_Exit(2);
    }
    if (::renameat2(AT_FDCWD, "/", AT_FDCWD, "/", RENAME_NOREPLACE) == 0 || errno != EINVAL ||
        ::open("/tmp", O_TMPFILE | O_RDWR, 0600) >= 0 || errno != EOPNOTSUPP ||
        (withoutHardLinks && (::linkat(AT_FDCWD, "/", AT_FDCWD, "/", 0) == 0 || errno != EPERM))) {
        std::fputs("the file system still has its no-replace rename, its unnamed files or its hard links\n", stderr);
        std::_Exit(2);
    }
}

// The moves of the file layer, by path.
int moveByRename(const std::string& from, const std::string& to) { return platform::fs::renameNoReplace(from, to); }
int moveReplacing(const std::string& from, const std::string& to) { return platform::fs::moveFile(from, to); }
int moveByStdioRename(const std::string& from, const std::string& to) {
    return platform::renameFile(from, to) == 0 ? 0 : errno;
}

// Every move of the file layer against each thing that may stand at the new name, with and without
// the file system's no-replace rename and hard links: what it does, and what is left. A move that
// replaces takes its place as every replacing writer does (a link has the file its chain names
// replaced); none replaces a directory (EEXIST), a directory replaces nothing, and no move puts an
// entry onto another name of its own file (it would stay under both). A path that ends in '/' names
// a directory. Empty when all held; else what did not.
std::string movesAgainstEveryDestination() {
    const struct Move {
        const char* what;
        int (*move)(const std::string&, const std::string&);
        bool replaces;
    } moves[] = {{"renameNoReplace", moveByRename, false},
                 {"moveFile", moveReplacing, true},
                 {"renameFile", moveByStdioRename, false}};
    const struct Case {
        const char* source;
        const char* destination;
        int whenFree;      // the error of a move that never replaces
        int whenReplacing; // the error of a replacing move
        // What the destination's name holds when the move failed and after it was made: a file's
        // content, "dir", "link" or "-" (nothing); and what the file "target" holds after a
        // replacing move.
        const char* untouched;
        const char* moved;
        const char* targetAfterReplacing;
    } cases[] = {
        {"src-file", "free", 0, 0, "-", "moved", "theirs"},
        {"src-dir", "free", 0, 0, "-", "dir", "theirs"},
        {"src-link", "free", 0, 0, "-", "link", "theirs"},
        {"src-file", "file", EEXIST, 0, "theirs", "moved", "theirs"},
        {"src-dir", "file", EEXIST, EEXIST, "theirs", "-", "theirs"},
        {"src-file", "to-target", EEXIST, 0, "link", "link", "moved"},
        {"src-file", "dangling", EEXIST, ENOENT, "link", "-", "theirs"},
        {"src-file", "empty-dir", EEXIST, EEXIST, "dir", "-", "theirs"},
        {"src-dir", "empty-dir", EEXIST, EEXIST, "dir", "-", "theirs"},
        {"src-file", "full-dir", EEXIST, EEXIST, "dir", "-", "theirs"},
        {"src-file", "to-dir", EEXIST, EEXIST, "link", "-", "theirs"},
        {"src-file", "hard-link", EEXIST, EEXIST, "moved", "-", "theirs"},
        {"src-file", "to-source", EEXIST, EEXIST, "link", "-", "theirs"},
        {"src-dir/", "free", 0, 0, "-", "dir", "theirs"},
        {"src-dir", "free/", 0, 0, "-", "dir", "theirs"},
        {"src-file/", "free", ENOTDIR, ENOTDIR, "-", "-", "theirs"},
        {"src-file", "free/", ENOTDIR, ENOTDIR, "-", "-", "theirs"},
    };
    std::string failures;
    const auto fail = [&failures](const std::string& text) { failures += text + "\n"; };
    const auto withoutSlash = [](std::string path) {
        while (!path.empty() && path.back() == '/') {
            path.pop_back();
        }
        return path;
    };
    for (const Move& move : moves) {
        for (const Case& c : cases) {
            const std::string trace = std::string(move.what) + " " + c.source + " -> " + c.destination + ": ";
            TempDir dir;
            dir.writeFile("src-file", "moved");
            dir.writeFile("src-dir/inside", "in");
            dir.makeSymlink("src-file", "src-link");
            dir.writeFile("file", "theirs");
            dir.writeFile("target", "theirs");
            dir.makeSymlink("target", "to-target");
            dir.makeSymlink("missing", "dangling");
            dir.makeDir("empty-dir");
            dir.writeFile("full-dir/kept", "kept");
            dir.makeSymlink("full-dir", "to-dir");
            stdfs::create_hard_link(dir.join("src-file"), dir.join("hard-link"));
            dir.makeSymlink("src-file", "to-source");
            const int expected = move.replaces ? c.whenReplacing : c.whenFree;
            const int error = move.move(dir.join(c.source), dir.join(c.destination));
            if (error != expected) {
                fail(trace + "error " + std::to_string(error) + ", expected " + std::to_string(expected));
            }
            const std::string destinationName = withoutSlash(c.destination);
            const stdfs::path destination = dir.join(destinationName);
            const bool moved = error == 0;
            const std::string after = stdfs::is_symlink(destination)     ? "link"
                                      : stdfs::is_directory(destination) ? "dir"
                                      : stdfs::exists(destination)       ? dir.readFile(destinationName)
                                                                         : "-";
            const std::string wanted = moved ? c.moved : c.untouched;
            if (after != wanted) {
                fail(trace + "destination holds " + after + ", expected " + wanted);
            }
            const std::string target = dir.readFile("target");
            const std::string wantedTarget = moved && move.replaces ? c.targetAfterReplacing : "theirs";
            if (target != wantedTarget) {
                fail(trace + "the link's target holds " + target + ", expected " + wantedTarget);
            }
            if (dir.readFile("full-dir/kept") != "kept" || !stdfs::is_empty(dir.join("empty-dir")) ||
                stdfs::is_symlink(dir.join("empty-dir"))) {
                fail(trace + "a directory was changed");
            }
            if (stdfs::exists(stdfs::symlink_status(dir.join(withoutSlash(c.source)))) == moved) {
                fail(trace + (moved ? "the source is still there" : "the source is gone"));
            }
            for (const std::string& entry : entriesBelow(dir.path())) {
                if (entry.rfind(".~", 0) == 0) {
                    fail(trace + "left " + entry);
                }
            }
        }
    }
    return failures;
}

TEST(PendingOutput, EveryMoveTakesItsPlaceAsAPublicationDoes) { EXPECT_EQ(movesAgainstEveryDestination(), ""); }

TEST(PendingOutputDeathTest, EveryMoveTakesItsPlaceWithoutTheNoReplaceRename) {
    for (const bool withoutHardLinks : {false, true}) {
        SCOPED_TRACE(withoutHardLinks ? "without hard links" : "with hard links");
        EXPECT_EXIT(
            {
                withoutNoReplaceOrUnnamedFiles(withoutHardLinks);
                const std::string failures = movesAgainstEveryDestination();
                std::fputs(failures.c_str(), stderr);
                std::_Exit(failures.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "^$");
    }
}

TEST(PendingOutput, FileIsClaimedUnderAFreeNameOrReplacesOnlyWhenAsked) {
    TempDir dir;
    dir.writeFile("taken", "theirs");
    dir.makeDir("directory");
    struct Case {
        const char* what;
        const char* destination;
        Publication how;
        int error;
        const char* content; // of the destination afterwards
    } const cases[] = {
        {"free name", "free", Publication::UnderAFreeName, 0, "ours"},
        {"taken name refused", "taken", Publication::UnderAFreeName, EEXIST, "theirs"},
        {"taken name replaced", "taken", Publication::ReplacingAFile, 0, "ours"},
        {"directory never replaced", "directory", Publication::ReplacingAFile, EISDIR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.writeFile("taken", "theirs");
        {
            const std::vector<std::string> before = entriesBelow(dir.path());
            PendingOutput output;
            ASSERT_EQ(output.create(dir.join(c.destination), PendingOutput::Kind::File), 0);
            std::fputs("ours", output.stream());
            std::fflush(output.stream());
            // Until it is published the file has no name at all.
            EXPECT_EQ(entriesBelow(dir.path()), before);
            EXPECT_EQ(output.publish(c.how), c.error);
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
            EXPECT_EQ(output.publish(Publication::UnderAFreeName), EEXIST);
            output.discard();
            EXPECT_EQ(entriesBelow(dir.path()), (std::vector<std::string>{"taken/", "victim/", "victim/kept"}));
        } else {
            EXPECT_EQ(output.publish(Publication::UnderAFreeName), 0);
            EXPECT_EQ(dir.readFile("free/sub/deeper/b.txt"), "b");
        }
    }
    EXPECT_EQ(platform::fs::removeTree(dir.join("free")), 0);
    EXPECT_EQ(entriesBelow(dir.path()), (std::vector<std::string>{"taken/", "victim/", "victim/kept"}));
}

// A stream opened with a mode that changes a file writes a new content that takes the file's
// place only when the stream closes; until then the file reads as it was. An append mode adds to
// the file itself.
TEST(PendingOutput, StreamThatChangesAFileTakesItsPlaceWhenClosed) {
    struct Case {
        const char* mode;
        const char* name; // "file" holds "old"; "free" is nothing
        int error;
        const char* written;
        const char* whileOpen; // the name's content while the stream is open; null: nothing there
        const char* afterClose;
    } const cases[] = {
        {"wb", "file", 0, "new", "old", "new"},        {"w+", "file", 0, "new", "old", "new"},
        {"wb", "free", 0, "new", nullptr, "new"},      {"r+b", "file", 0, "N", "old", "Nld"},
        {"r+b", "free", ENOENT, "", nullptr, nullptr}, {"wxb", "free", 0, "new", nullptr, "new"},
        {"wxb", "file", EEXIST, "", "old", "old"},     {"ab", "file", 0, "new", "oldnew", "oldnew"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.name);
        TempDir dir;
        dir.writeFile("file", "old");
        std::FILE* stream = nullptr;
        EXPECT_EQ(platform::fs::openFile(dir.join(c.name), c.mode, stream), c.error);
        if (stream != nullptr) {
            std::fputs(c.written, stream);
            EXPECT_EQ(std::fflush(stream), 0);
        }
        if (c.whileOpen != nullptr) {
            EXPECT_EQ(dir.readFile(c.name), c.whileOpen);
        } else {
            EXPECT_FALSE(dir.exists(c.name));
        }
        if (stream != nullptr) {
            EXPECT_EQ(std::fclose(stream), 0);
        }
        if (c.afterClose != nullptr) {
            EXPECT_EQ(dir.readFile(c.name), c.afterClose);
        } else {
            EXPECT_FALSE(dir.exists(c.name));
        }
        const std::vector<std::string> expected = std::string(c.name) == "free" && c.afterClose != nullptr
                                                      ? std::vector<std::string>{"file", "free"}
                                                      : std::vector<std::string>{"file"};
        EXPECT_EQ(entriesBelow(dir.path()), expected);
    }
}

// Every signal that ends the process removes every output not published, and keeps the published
// ones (a replacement and a new name) and everything else; the process then ends by the signal.
TEST(PendingOutputDeathTest, EndingSignalRemovesWhatWasNotPublished) {
    for (const int signal : {SIGTERM, SIGQUIT, SIGPIPE, SIGUSR1, SIGRTMIN}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        dir.writeFile("victim/kept", "kept");
        dir.writeFile("old", "old");
        dir.writeFile("replaced", "old");
        dir.writeFile("opened", "old");
        EXPECT_EXIT(
            {
                PendingOutput file;
                file.create(dir.join("file"), PendingOutput::Kind::File);
                std::fputs("partial", file.stream());
                PendingOutput tree;
                tree.create(dir.join("tree"), PendingOutput::Kind::Directory);
                fillTree(dir, stdfs::path(tree.path()).filename().string());
                PendingOutput published;
                published.create(dir.join("published"), PendingOutput::Kind::Directory);
                published.publish(Publication::UnderAFreeName);
                PendingOutput replacing;
                replacing.create(dir.join("replaced"), PendingOutput::Kind::File);
                std::fputs("new", replacing.stream());
                replacing.publish(Publication::ReplacingAFile);
                platform::fs::ReplacingFileWriter writer;
                writer.open(dir.join("old"));
                std::fputs("new", writer.stream());
                std::FILE* opened = nullptr;
                platform::fs::openFile(dir.join("opened"), "wb", opened);
                std::fputs("new", opened);
                std::fflush(opened);
                std::raise(signal);
            },
            ::testing::KilledBySignal(signal), "");
        EXPECT_EQ(entriesBelow(dir.path()),
                  (std::vector<std::string>{"old", "opened", "published/", "replaced", "victim/", "victim/kept"}));
        EXPECT_EQ(dir.readFile("old"), "old");
        EXPECT_EQ(dir.readFile("opened"), "old");
        EXPECT_EQ(dir.readFile("replaced"), "new");
    }
}

// A child made by fork() inherits the table of outputs; however it ends (exit, an ending signal,
// its copies of the outputs discarded as an unwinding would, or published), it leaves its parent's
// outputs in progress alone, and the parent publishes them afterwards. The parent is a process of
// its own, which takes the ending signals as the tool does.
TEST(PendingOutputDeathTest, ForkedChildsEndLeavesTheParentsOutputs) {
    constexpr int kDiscards = -1;
    constexpr int kPublishes = -2;
    for (const int end : {0, SIGTERM, SIGINT, kDiscards, kPublishes}) {
        SCOPED_TRACE(end);
        TempDir dir;
        EXPECT_EXIT(
            {
                PendingOutput file;
                file.create(dir.join("file"), PendingOutput::Kind::File);
                std::fputs("whole", file.stream());
                PendingOutput tree;
                tree.create(dir.join("tree"), PendingOutput::Kind::Directory);
                std::fflush(nullptr);
                const pid_t child = ::fork();
                if (child == 0) {
                    if (end == 0) {
                        std::exit(127);
                    }
                    if (end == kDiscards) {
                        file.discard();
                        tree.discard();
                        ::_exit(127);
                    }
                    if (end == kPublishes) {
                        const bool refused = file.publish(Publication::UnderAFreeName) != 0 &&
                                             tree.publish(Publication::UnderAFreeName) != 0;
                        ::_exit(refused ? 127 : 1);
                    }
                    std::raise(end);
                    ::_exit(1);
                }
                int status = 0;
                ::waitpid(child, &status, 0);
                const bool published =
                    file.publish(Publication::UnderAFreeName) == 0 && tree.publish(Publication::UnderAFreeName) == 0;
                ::_exit(published ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(entriesBelow(dir.path()), (std::vector<std::string>{"file", "tree/"}));
        EXPECT_EQ(dir.readFile("file"), "whole");
    }
}

// The table's ending belongs to the process that began it. A child made by fork() while its parent
// ends, by exit() or by a signal's handler on another thread, has a table of its own: it makes and
// publishes outputs, and its own ending signal ends it (the parent's ending, under way on a thread
// the child does not have, is never waited for). Each case runs in a process of its own, which
// makes its first output after registering its exit handler, so the table's removal at exit runs
// first, and which checks what the child made; a process that adopts the orphaned child watches it.
std::string s_childOutput;

extern "C" void forkAtExit() {
    const pid_t child = ::fork();
    if (child == 0) {
        PendingOutput made;
        const bool ok = made.create(s_childOutput, PendingOutput::Kind::Directory) == 0 &&
                        made.publish(Publication::UnderAFreeName) == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const bool made = WIFEXITED(status) && WEXITSTATUS(status) == 0 && ::access(s_childOutput.c_str(), F_OK) == 0;
    std::_Exit(made ? 0 : 1);
}

// The first entry a directory lists, which a removal of its contents meets first.
std::string firstEntry(const std::string& path) {
    for (const stdfs::directory_entry& entry : stdfs::directory_iterator(path)) {
        return entry.path().string();
    }
    return {};
}

TEST(PendingOutputDeathTest, AChildForkedWhileItsParentEndsHasATableOfItsOwn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        SCOPED_TRACE("exit");
        TempDir dir;
        EXPECT_EXIT(
            {
                s_childOutput = dir.join("child's");
                std::atexit(forkAtExit);
                PendingOutput first;
                first.create(dir.join("first"), PendingOutput::Kind::Directory);
                first.publish(Publication::UnderAFreeName);
                std::exit(3);
            },
            ::testing::ExitedWithCode(0), "");
    }
    {
        SCOPED_TRACE("a signal's handler");
        TempDir dir;
        EXPECT_EXIT(
            {
                ::prctl(PR_SET_CHILD_SUBREAPER, 1);
                int told[2];
                if (::pipe(told) != 0) {
                    std::_Exit(4);
                }
                const pid_t program = ::fork();
                if (program == 0) {
                    PendingOutput tree;
                    tree.create(dir.join("tree"), PendingOutput::Kind::Directory);
                    for (int n = 0; n < 20000; ++n) {
                        std::FILE* made = std::fopen((tree.path() + "/" + std::to_string(n)).c_str(), "w");
                        std::fclose(made);
                    }
                    const std::string removedFirst = firstEntry(tree.path());
                    std::thread([removedFirst, &told] {
                        sigset_t ending;
                        sigemptyset(&ending);
                        sigaddset(&ending, SIGTERM);
                        pthread_sigmask(SIG_BLOCK, &ending, nullptr);
                        while (::access(removedFirst.c_str(), F_OK) == 0) {
                        }
                        // The removal is under way on the main thread.
                        const pid_t child = ::fork();
                        if (child == 0) {
                            pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
                            std::raise(SIGTERM);
                            ::_exit(1);
                        }
                        static_cast<void>(::write(told[1], &child, sizeof child));
                    }).detach();
                    ::usleep(10000);
                    ::kill(::getpid(), SIGTERM);
                    for (;;) {
                        ::pause();
                    }
                }
                ::close(told[1]);
                int status = 0;
                ::waitpid(program, &status, 0);
                pid_t child = 0;
                if (::read(told[0], &child, sizeof child) != sizeof child || child <= 0) {
                    std::_Exit(3); // the program ended before its thread saw the removal begin
                }
                // The adopted child: ended by its own signal within ten seconds.
                for (int waited = 0; waited < 1000; ++waited) {
                    if (::waitpid(child, &status, WNOHANG) == child) {
                        std::_Exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1);
                    }
                    ::usleep(10000);
                }
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                std::_Exit(2);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A signal that arrives while a publication renames is held back until the publication has
// settled: the destination it replaced, or took under a free name, stays.
TEST(PendingOutputDeathTest, SignalDuringPublicationKeepsTheDestination) {
    for (const Publication how : {Publication::ReplacingAFile, Publication::UnderAFreeName}) {
        SCOPED_TRACE(static_cast<int>(how));
        TempDir dir;
        dir.writeFile("finished", "old");
        const std::string destination = how == Publication::ReplacingAFile ? "finished" : "fresh";
        EXPECT_EXIT(
            {
                PendingOutput output;
                output.create(dir.join(destination), PendingOutput::Kind::File);
                std::fputs("new", output.stream());
                // The signal is pending when the publication starts: it is delivered as soon as
                // the thread takes it again, right after the rename.
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, SIGTERM);
                pthread_sigmask(SIG_BLOCK, &set, nullptr);
                std::raise(SIGTERM);
                output.publish(how);
                pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
                std::exit(0);
            },
            ::testing::KilledBySignal(SIGTERM), "");
        EXPECT_EQ(dir.readFile(destination), "new");
        EXPECT_EQ(entriesBelow(dir.path()).size(), how == Publication::ReplacingAFile ? 1u : 2u);
    }
}

// Every writer that replaces a file takes one rule for a destination that is a link: the file the
// whole chain names is replaced, every link of the chain stays; a chain that ends nowhere fails
// with ENOENT and one that loops with ELOOP, and nothing is made or replaced.
TEST(PendingOutput, EveryReplacingWriterWritesWhatAWholeChainOfLinksNames) {
    const auto writeByStream = [](const std::string& path) {
        std::FILE* stream = nullptr;
        const int error = platform::fs::openFile(path, "wb", stream);
        if (error == 0) {
            std::fputs("new", stream);
            return std::fclose(stream) == 0 ? 0 : errno;
        }
        return error;
    };
    const auto writeByWriter = [](const std::string& path) {
        platform::fs::ReplacingFileWriter writer;
        const int error = writer.open(path);
        if (error == 0) {
            std::fputs("new", writer.stream());
            return writer.commit();
        }
        return error;
    };
    const auto writeByCopy = [](const std::string& path) {
        return platform::fs::copyFile(stdfs::path(path).parent_path().string() + "/new", path);
    };
    const auto writeInPlace = [](const std::string& path) {
        platform::fs::CheckedDirectory directory;
        const int opened = platform::fs::CheckedDirectory::open(stdfs::path(path).parent_path().string(), directory);
        if (opened != 0) {
            return opened;
        }
        platform::fs::ReplacingFileWriter writer;
        const int error = writer.open(
            platform::fs::OutputPlace{directory, meshfold::testing::component(stdfs::path(path).filename().string()),
                                      platform::fs::AtALink::WriteWhatItNames, path});
        if (error == 0) {
            std::fputs("new", writer.stream());
            return writer.commit();
        }
        return error;
    };
    const struct Writer {
        const char* what;
        int (*write)(const std::string&);
    } writers[] = {{"openFile", +writeByStream},
                   {"ReplacingFileWriter", +writeByWriter},
                   {"copyFile", +writeByCopy},
                   {"ReplacingFileWriter in a directory", +writeInPlace}};
    const struct Case {
        const char* name;
        int error;
    } cases[] = {{"to-file", 0}, {"chain", 0}, {"dangling-chain", ENOENT}, {"loop", ELOOP}, {"cycle", ELOOP}};
    for (const Writer& writer : writers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(writer.what) + " " + c.name);
            TempDir dir;
            dir.writeFile("new", "new");
            dir.writeFile("file", "old");
            dir.makeSymlink("file", "to-file");
            dir.makeSymlink("to-file", "chain");
            dir.makeSymlink("missing/x", "middle");
            dir.makeSymlink("middle", "dangling-chain");
            dir.makeSymlink("loop", "loop");
            dir.makeSymlink("cycle-back", "cycle");
            dir.makeSymlink("cycle", "cycle-back");
            EXPECT_EQ(writer.write(dir.join(c.name)), c.error);
            EXPECT_EQ(dir.readFile("file"), c.error == 0 ? "new" : "old");
            for (const char* link : {"to-file", "chain", "middle", "dangling-chain", "loop", "cycle", "cycle-back"}) {
                EXPECT_TRUE(stdfs::is_symlink(dir.join(link))) << link;
            }
            EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()), 9);
        }
    }
}

// An output made in a checked directory is written, renamed and synced through that directory's
// handle: a directory put in its place after the check (a link to elsewhere here) is never written
// through, and what was checked gets the output. A link at the output's name is refused when asked.
TEST(PendingOutput, OutputInACheckedDirectoryGoesThroughItsHandle) {
    TempDir dir;
    dir.writeFile("elsewhere/out", "theirs");
    dir.makeDir("folder");
    platform::fs::CheckedDirectory folder;
    ASSERT_EQ(platform::fs::CheckedDirectory::open(dir.join("folder"), folder), 0);
    stdfs::rename(dir.join("folder"), dir.join("checked"));
    dir.makeSymlink(dir.join("elsewhere"), "folder");
    platform::fs::ReplacingFileWriter writer;
    ASSERT_EQ(writer.open(platform::fs::OutputPlace{folder, meshfold::testing::component("out"),
                                                    platform::fs::AtALink::Refuse, "out"}),
              0);
    std::fputs("new", writer.stream());
    EXPECT_EQ(writer.commit(), 0);
    EXPECT_EQ(dir.readFile("elsewhere/out"), "theirs");
    EXPECT_EQ(dir.readFile("checked/out"), "new");

    dir.makeSymlink(dir.join("elsewhere/out"), "checked/link");
    EXPECT_EQ(writer.open(platform::fs::OutputPlace{folder, meshfold::testing::component("link"),
                                                    platform::fs::AtALink::Refuse, "link"}),
              ELOOP);
    EXPECT_TRUE(stdfs::is_symlink(dir.join("checked/link")));
    EXPECT_EQ(dir.readFile("elsewhere/out"), "theirs");
}

// An ending signal in a program whose threads keep starting and publishing outputs removes every
// output not published: once the first handler runs no output can be started, and a second
// signal on another thread waits for the removal before the process ends.
TEST(PendingOutputDeathTest, EndingSignalsWithThreadsLeaveNoTemporary) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        EXPECT_EXIT(
            {
                std::atomic<int> published{0};
                std::vector<std::thread> threads;
                for (int t = 0; t < 4; ++t) {
                    threads.emplace_back([&dir, &published, t] {
                        const std::string path = dir.join("out" + std::to_string(t));
                        for (;;) {
                            platform::fs::ReplacingFileWriter writer;
                            if (writer.open(path) == 0) {
                                std::fputs("content", writer.stream());
                                if (writer.commit() == 0) {
                                    ++published;
                                }
                            }
                        }
                    });
                }
                while (published.load() < 8) {
                    std::this_thread::yield();
                }
                // Two ending signals on two threads at once.
                pthread_kill(threads[0].native_handle(), SIGUSR1);
                std::raise(SIGTERM);
                for (;;) {
                    std::this_thread::yield();
                }
            },
            [](int status) {
                return WIFSIGNALED(status) && (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGUSR1);
            },
            "");
        for (const std::string& entry : entriesBelow(dir.path())) {
            EXPECT_EQ(entry.rfind("out", 0), 0u) << entry;
        }
    }
}

// exit() on one thread while others go on making outputs under temporary names (directories, and
// files where the file system makes no unnamed ones): once exit has begun no other thread makes
// such an output, and none made before is left. Only what was published stays, and the exiting
// thread's own report, made by a handler that runs after the removal, is made and published.
std::string s_exitReport;
PendingOutput::Kind s_exitReportKind = PendingOutput::Kind::File;

extern "C" void writeReportAtExit() {
    PendingOutput report;
    if (report.create(s_exitReport, s_exitReportKind) == 0) {
        report.publish(Publication::UnderAFreeName);
    }
}

// Each round's program is a process of its own that makes its first output after registering the
// report's handler, as a program that registers it at its start does: the table's removal at exit
// runs before that handler. One death test's child runs every round: it starts each round's program,
// waits for it and reads what it left, so the test program itself starts once rather than per round.
TEST(PendingOutputDeathTest, ExitWhileOtherThreadsMakeOutputsLeavesNoTemporary) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct Output {
        const char* what;
        PendingOutput::Kind kind;
        bool withoutUnnamedFiles;
        Publication how;
        int rounds;
    } outputs[] = {
        {"directory", PendingOutput::Kind::Directory, false, Publication::UnderAFreeName, 10},
        {"file under a temporary name", PendingOutput::Kind::File, true, Publication::UnderAFreeName, 10},
        // A file without a name that replaces takes a temporary name for its rename.
        {"file without a name replacing", PendingOutput::Kind::File, false, Publication::ReplacingAFile, 40}};
    EXPECT_EXIT(
        {
            std::string failures;
            for (const Output& output : outputs) {
                for (int round = 0; round < output.rounds; ++round) {
                    const std::string which = std::string(output.what) + " round " + std::to_string(round) + ": ";
                    TempDir dir;
                    const pid_t program = ::fork();
                    if (program == 0) {
                        if (output.withoutUnnamedFiles) {
                            withoutNoReplaceOrUnnamedFiles();
                        }
                        s_exitReport = dir.join("report");
                        s_exitReportKind = output.kind;
                        std::atexit(writeReportAtExit);
                        static std::atomic<int> published{0};
                        for (int t = 0; t < 3; ++t) {
                            std::thread([&dir, &output, t] {
                                for (int n = 0;; ++n) {
                                    PendingOutput made;
                                    const std::string name = output.how == Publication::ReplacingAFile
                                                                 ? "out" + std::to_string(t)
                                                                 : "out" + std::to_string(t) + "-" + std::to_string(n);
                                    if (made.create(dir.join(name), output.kind) == 0 &&
                                        made.publish(output.how) == 0) {
                                        ++published;
                                    }
                                }
                            }).detach();
                        }
                        while (published.load() < 6) {
                            std::this_thread::yield();
                        }
                        std::exit(0);
                    }
                    int status = 0;
                    ::waitpid(program, &status, 0);
                    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                        failures += which + "the program did not end by exit(0)\n";
                    }
                    if (!dir.exists("report")) {
                        failures += which + "no report\n";
                    }
                    for (const std::string& entry : entriesBelow(dir.path())) {
                        if (entry.rfind("out", 0) != 0 && entry.rfind("report", 0) != 0) {
                            failures += which + "left " + entry + "\n";
                        }
                    }
                }
            }
            std::fputs(failures.c_str(), stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// A write that fails for want of room (a file-size limit here, as a full disk would) fails every
// writer with that cause, not a plain input/output error, and leaves the destination as it was;
// the process goes on. What the program set for the signal of that limit (SIGXFSZ) stays: its own
// handler is called, an ignored signal stays ignored. Each case runs in a process of its own.
int s_sizeLimitSignals = 0;
extern "C" void countSizeLimitSignal(int) { ++s_sizeLimitSignals; }

TEST(PendingOutputDeathTest, WriteWithoutRoomReportsItsCause) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string big(64 * 1024, 'x');
    const auto byOutput = [](const std::string& path, const std::string& bytes) {
        PendingOutput output;
        int error = output.create(path, PendingOutput::Kind::File);
        if (error == 0) {
            std::fwrite(bytes.data(), 1, bytes.size(), output.stream());
            error = output.publish(Publication::ReplacingAFile);
        }
        return error;
    };
    const auto byWriter = [](const std::string& path, const std::string& bytes) {
        platform::fs::ReplacingFileWriter writer;
        int error = writer.open(path);
        if (error == 0) {
            std::fwrite(bytes.data(), 1, bytes.size(), writer.stream());
            error = writer.commit();
        }
        return error;
    };
    const auto byStream = [](const std::string& path, const std::string& bytes) {
        std::FILE* stream = nullptr;
        int error = platform::fs::openFile(path, "wb", stream);
        if (error == 0) {
            std::fwrite(bytes.data(), 1, bytes.size(), stream);
            error = std::fclose(stream) == 0 ? 0 : errno;
        }
        return error;
    };
    const auto byCopy = [](const std::string& path, const std::string&) {
        return platform::fs::copyFile(stdfs::path(path).parent_path().string() + "/big", path);
    };
    const struct Writer {
        const char* what;
        int (*write)(const std::string&, const std::string&);
    } writers[] = {{"PendingOutput", +byOutput},
                   {"ReplacingFileWriter", +byWriter},
                   {"openFile", +byStream},
                   {"copyFile", +byCopy}};
    const struct Disposition {
        const char* what;
        void (*handler)(int); // null: the default, left as it is
    } dispositions[] = {{"default", nullptr}, {"ignored", SIG_IGN}, {"the program's handler", countSizeLimitSignal}};
    for (const Disposition& disposition : dispositions) {
        SCOPED_TRACE(disposition.what);
        TempDir dir;
        dir.writeFile("big", big);
        dir.writeFile("old", "old");
        EXPECT_EXIT(
            {
                if (disposition.handler != nullptr) {
                    struct sigaction own {};
                    own.sa_handler = disposition.handler;
                    sigemptyset(&own.sa_mask);
                    ::sigaction(SIGXFSZ, &own, nullptr);
                }
                struct rlimit limit {};
                limit.rlim_cur = limit.rlim_max = 4096;
                ::setrlimit(RLIMIT_FSIZE, &limit);
                std::string failures;
                for (const Writer& writer : writers) {
                    const int error = writer.write(dir.join("old"), big);
                    if (error != EFBIG) {
                        failures += std::string(writer.what) + ": " + std::strerror(error) + "\n";
                    }
                }
                if (entriesBelow(dir.path()) != std::vector<std::string>{"big", "old"} ||
                    dir.readFile("old") != "old") {
                    failures += "the folder changed\n";
                }
                struct sigaction after {};
                ::sigaction(SIGXFSZ, nullptr, &after);
                if (disposition.handler != nullptr && after.sa_handler != disposition.handler) {
                    failures += "the program's disposition of SIGXFSZ was replaced\n";
                }
                if (disposition.handler == countSizeLimitSignal && s_sizeLimitSignals == 0) {
                    failures += "the program's handler was not called\n";
                }
                std::fputs(failures.c_str(), stderr);
                std::_Exit(failures.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "^$");
    }
}

// Writers left open by a process that ends: each writes "partial" into the folder's "old" (or
// the new name "fresh"), flushed, and is never closed or destroyed (kept here, where the leak
// checker finds it reachable at exit).
// A plain array, which no destructor empties before that check.
const void* s_leftOpen[4];
int s_leftCount = 0;

void keep(const void* left) { s_leftOpen[s_leftCount++ % 4] = left; }

void openStream(const std::string& path, const char* mode) {
    std::FILE* opened = nullptr;
#if defined(__SANITIZE_ADDRESS__)
    // What the stream holds is reachable only through the C library's list of streams.
    __lsan_disable();
#endif
    platform::fs::openFile(path, mode, opened);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    std::fputs("partial", opened);
    std::fflush(opened);
}

void openWriter(const std::string& path, bool fresh) {
    auto* opened = new platform::fs::ReplacingFileWriter;
    keep(opened);
    fresh ? opened->openNew(path) : opened->open(path);
    std::fputs("partial", opened->stream());
    std::fflush(opened->stream());
}

void openWriterInPlace(const std::string& folder, const char* name, bool fresh) {
    auto* directory = new platform::fs::CheckedDirectory;
    platform::fs::CheckedDirectory::open(folder, *directory);
    const platform::fs::OutputPlace place{*directory, meshfold::testing::component(name), platform::fs::AtALink::Refuse,
                                          name};
    auto* opened = new platform::fs::ReplacingFileWriter;
    keep(directory);
    keep(opened);
    fresh ? opened->openNew(place) : opened->open(place);
    std::fputs("partial", opened->stream());
    std::fflush(opened->stream());
}

void openOutput(const std::string& folder, const char* name, PendingOutput::Kind kind) {
    auto* opened = new PendingOutput;
    keep(opened);
    opened->create(folder + "/" + name, kind);
    switch (kind) {
    case PendingOutput::Kind::File:
        std::fputs("partial", opened->stream());
        std::fflush(opened->stream());
        break;
    case PendingOutput::Kind::Descriptor:
        opened->write("partial");
        break;
    case PendingOutput::Kind::Directory:
        std::FILE* inside = std::fopen((opened->path() + "/x").c_str(), "wb");
        std::fputs("partial", inside);
        std::fclose(inside);
        break;
    }
}

// A writer still open when the process ends, by exit() with its stream flushed, by an ending
// signal or by one no handler can catch, leaves nothing: the destination keeps its old content, no
// new name appears and no temporary is left. A file has no name until it is published; a
// directory being filled is removed by the handlers (exit() included).
TEST(PendingOutputDeathTest, WriterOpenWhenTheProcessEndsLeavesNothing) {
    const struct Writer {
        const char* what;
        void (*start)(const std::string& folder);
        bool named; // built under a temporary name, which only a handler removes
    } writers[] = {
        {"openFile wb", [](const std::string& f) { openStream(f + "/old", "wb"); }, false},
        {"openFile r+b", [](const std::string& f) { openStream(f + "/old", "r+b"); }, false},
        {"openFile wxb", [](const std::string& f) { openStream(f + "/fresh", "wxb"); }, false},
        {"ReplacingFileWriter", [](const std::string& f) { openWriter(f + "/old", false); }, false},
        {"ReplacingFileWriter new", [](const std::string& f) { openWriter(f + "/fresh", true); }, false},
        {"ReplacingFileWriter in a directory", [](const std::string& f) { openWriterInPlace(f, "old", false); }, false},
        {"ReplacingFileWriter new in a directory", [](const std::string& f) { openWriterInPlace(f, "fresh", true); },
         false},
        {"file output", [](const std::string& f) { openOutput(f, "old", PendingOutput::Kind::File); }, false},
        {"descriptor output", [](const std::string& f) { openOutput(f, "old", PendingOutput::Kind::Descriptor); },
         false},
        {"directory output", [](const std::string& f) { openOutput(f, "fresh", PendingOutput::Kind::Directory); },
         true},
    };
    const struct Ending {
        const char* what;
        int signal; // 0: exit(0)
        bool handled;
    } endings[] = {{"exit", 0, true}, {"SIGTERM", SIGTERM, true}, {"SIGKILL", SIGKILL, false}};
    for (const Writer& w : writers) {
        for (const Ending& e : endings) {
            if (w.named && !e.handled) {
                continue; // nothing can remove a name when no handler runs
            }
            SCOPED_TRACE(std::string(w.what) + " " + e.what);
            TempDir dir;
            dir.writeFile("old", "old");
            EXPECT_EXIT(
                {
                    w.start(dir.path());
                    if (e.signal == 0) {
                        std::exit(0);
                    }
                    std::raise(e.signal);
                },
                [&e](int status) {
                    return e.signal == 0 ? WIFEXITED(status) && WEXITSTATUS(status) == 0
                                         : WIFSIGNALED(status) && WTERMSIG(status) == e.signal;
                },
                "");
            EXPECT_EQ(entriesBelow(dir.path()), std::vector<std::string>{"old"});
            EXPECT_EQ(dir.readFile("old"), "old");
        }
    }
}

// Every writer that adds at a file's end (a stream opened to append, the diagnostics' append)
// adds only to a regular file, made when missing: a directory or a named pipe is refused at once,
// never waited on (a pipe without a reader would hold the opening for ever; the alarm bounds it).
TEST(PendingOutputDeathTest, EveryAppendingWriterAddsOnlyToARegularFile) {
    const struct Writer {
        const char* what;
        void (*append)(const std::string& path);
    } writers[] = {
        {"openFile ab",
         [](const std::string& path) {
             std::FILE* stream = nullptr;
             if (platform::fs::openFile(path, "ab", stream) == 0) {
                 std::fputs("new", stream);
                 std::fclose(stream);
             }
         }},
        {"appendToFile",
         [](const std::string& path) {
             platform::appendToFile(path.c_str(), {"n", "ew"});
         }},
    };
    const struct Case {
        const char* name;
        const char* content; // of a regular file afterwards; null: no regular file
    } cases[] = {{"file", "oldnew"}, {"missing", "new"}, {"directory", nullptr}, {"pipe", nullptr}};
    for (const Writer& w : writers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.what) + " " + c.name);
            TempDir dir;
            dir.writeFile("file", "old");
            dir.makeDir("directory");
            ASSERT_EQ(::mkfifo(dir.join("pipe").c_str(), 0600), 0);
            EXPECT_EXIT(
                {
                    ::alarm(20);
                    w.append(dir.join(c.name));
                    std::exit(0);
                },
                ::testing::ExitedWithCode(0), "");
            if (c.content != nullptr) {
                EXPECT_EQ(dir.readFile(c.name), c.content);
            }
            EXPECT_EQ(dir.readFile("file"), std::string(c.name) == "file" ? "oldnew" : "old");
            EXPECT_TRUE(stdfs::is_directory(dir.join("directory")));
            EXPECT_TRUE(stdfs::is_fifo(dir.join("pipe")));
        }
    }
}

// Once the main thread has ended by itself while another goes on, the process's view of its own
// descriptors names nothing; an output made and published then, a file made read-only and a
// replacing writer's destination all still take their place.
TEST(PendingOutputDeathTest, OutputsTakeTheirPlaceAfterTheMainThreadHasEnded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::string s_dir;
            char pattern[] = "/tmp/main_thread_ended_XXXXXX";
            if (::mkdtemp(pattern) == nullptr)
                std::_Exit(10);
            s_dir = pattern;
            // One output while the main thread runs, as a program's first output is.
            static const auto publish = [](const std::string& name) {
                platform::fs::PendingOutput out;
                if (out.create(s_dir + "/" + name, platform::fs::PendingOutput::Kind::File) != 0)
                    return 1;
                std::fputs("text\n", out.stream());
                if (out.publish(platform::fs::PendingOutput::Publication::ReplacingAFile) != 0)
                    return 2;
                return ::access((s_dir + "/" + name).c_str(), F_OK) == 0 ? 0 : 3;
            };
            if (publish("before") != 0)
                std::_Exit(11);
            std::thread([] {
                for (int i = 0; i < 5000 && ::access("/proc/self/exe", F_OK) == 0; ++i)
                    ::usleep(1000); // until the main thread has ended
                int code = publish("after");
                if (code == 0 && platform::fs::setReadOnly(s_dir + "/after", true) != 0)
                    code = 4;
                platform::fs::ReplacingFileWriter writer;
                if (code == 0 && writer.open(s_dir + "/written") != 0)
                    code = 5;
                std::filesystem::remove_all(s_dir);
                std::_Exit(code);
            }).detach();
            // The main thread ends by itself (by the system call: a thread exit's unwinding would
            // be taken by the death test for a throw).
            ::syscall(SYS_exit, 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace pending_output_tests
