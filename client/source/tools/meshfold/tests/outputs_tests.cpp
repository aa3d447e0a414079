// Where the tool's outputs go and what a run leaves: overlap of source and destination decided by
// the directories' identity (a bind mount is the directory it mounts), an output put in place
// only whole, a failed or interrupted run leaving nothing of its own half-made, and the exit
// code of a failed copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files_below.hpp"
#include "meshfold/args.hpp"
#include "meshfold/tool.hpp"
#include "platform/pending_output.hpp"
#include "platform/replacing_file_writer.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "testing/log_capture.hpp"
#include "testing/subprocess.hpp"
#include "testing/temp_dir.hpp"

namespace outputs_tests {
namespace {

using meshfold::testing::LogCapture;
using meshfold::testing::runProcess;
using meshfold::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

meshfold::Args argsOf(const std::string& source, const std::string& destination, bool tree, bool updateContent) {
    meshfold::Args args;
    args.srcPath = std::u16string(source.begin(), source.end());
    args.dstPath = std::u16string(destination.begin(), destination.end());
    args.tree = tree;
    args.updateContent = updateContent;
    return args;
}

using meshfold::testing::entriesBelow;

void copySample(const TempDir& dir, const std::string& folder) {
    dir.makeDir(folder + "/m/lods");
    for (const char* file : {"crate.primitives", "crate.collision", "crate.armor", "lods/crate_lod1.primitives"}) {
        fs::copy_file(std::string(MESHFOLD_SAMPLES_DIR) + "/crate/" + file, dir.join(folder + "/m/" + file));
    }
}

// The tool run in a mount namespace of its own where `mounted` is bind-mounted at `at`; a result
// with exit code -2 when this machine gives no such namespace.
meshfold::testing::ProcessResult runWithBindMount(const std::string& mounted, const std::string& at,
                                                  const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {
        "unshare",           "-rm",   "sh", "-c", "mount --bind \"$1\" \"$2\" || exit 97; shift 2; exec \"$0\" \"$@\"",
        MESHFOLD_EXECUTABLE, mounted, at};
    all.insert(all.end(), arguments.begin(), arguments.end());
    meshfold::testing::ProcessResult result = runProcess("/usr/bin/env", all);
    if (result.exitCode == 97 || result.exitCode == -1 || result.err.find("unshare:") != std::string::npos) {
        result.exitCode = -2;
    }
    return result;
}

// The refusal of a destination that lies inside the source, before anything is written; "{D}..."
// stands for the destination or a folder below it.
constexpr const char* kDestinationInSource = "lies inside the source directory {S}\n";

// A directory reached through a bind mount is the directory it mounts: the source mounted as the
// destination's root, or the destination mounted inside the source, is an overlap, whatever the
// paths' text. Neither the user's files in the source nor the destination are written. Where the
// destination or its root is one of the source's directories the run is refused before anything
// is written, wherever the walk would meet it.
TEST(OutputOverlap, BindMountsAreTheDirectoriesTheyMount) {
    struct Case {
        const char* what;
        const char* mounted; // bind-mounted ...
        const char* at;      // ... here, for the run only
        std::vector<std::string> options;
        int exitCode;
        std::vector<std::string> destination; // what the destination holds afterwards
        // The ERROR, with "{D}" and "{S}" for the two directories: where the destination lies, or
        // what the walk of the source met.
        const char* message;
    } const cases[] = {
        {"source mounted as the tree's root", "S", "D/S", {"--tree"}, 2, {"S/"}, kDestinationInSource},
        // The walk meets the mount first ("0mnt" is listed before the other entries), or last.
        {"destination mounted inside the source, tree", "D", "S/0mnt", {"--tree"}, 2, {}, kDestinationInSource},
        {"destination mounted inside the source, met last", "D", "S/z", {"--tree"}, 2, {}, kDestinationInSource},
        {"source folder met last mounted as the tree's root",
         "S/z",
         "D/S",
         {"--tree"},
         2,
         {"S/"},
         kDestinationInSource},
        {"destination mounted inside the source, update-content",
         "D",
         "S/0mnt",
         {"--update-content", "--tree"},
         2,
         {},
         "the source directory {S} holds {S}/0mnt, a folder this run writes its output into (mounted there)\n"},
        // An output folder below the existing root: each is checked as it is opened.
        {"source mounted as an output folder", "S", "D/S/m", {"--tree"}, 3, {"S/", "S/m/"}, kDestinationInSource},
        {"source folder mounted as its output folder",
         "S/m",
         "D/S/m",
         {"--tree"},
         3,
         {"S/", "S/m/"},
         kDestinationInSource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        copySample(dir, "S");
        dir.writeFile("S/m/crate.geometry", "the user's own");
        dir.writeFile("S/crate.geometry", "the user's own");
        dir.writeFile("S/a.geometry", "x");
        // Where the outputs would land through the mounts of S/z.
        dir.writeFile("S/z/m/crate.geometry", "the user's own");
        dir.writeFile("S/z/S/m/crate.geometry", "the user's own");
        dir.makeDir("D");
        dir.makeDir(c.at);
        std::vector<std::string> arguments = c.options;
        arguments.push_back(dir.join("S"));
        arguments.push_back(dir.join("D"));
        const auto result = runWithBindMount(dir.join(c.mounted), dir.join(c.at), arguments);
        if (result.exitCode == -2) {
            GTEST_SKIP() << "no mount namespace here: " << result.err;
        }
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        std::string message = c.message;
        for (const auto& [mark, path] : {std::pair{"{D}", dir.join("D")}, std::pair{"{S}", dir.join("S")}}) {
            for (std::size_t at = message.find(mark); at != std::string::npos; at = message.find(mark)) {
                message.replace(at, 3, path);
            }
        }
        EXPECT_THAT(result.err, HasSubstr(message));
        EXPECT_EQ(dir.readFile("S/m/crate.geometry"), "the user's own");
        EXPECT_EQ(dir.readFile("S/crate.geometry"), "the user's own");
        EXPECT_EQ(dir.readFile("S/z/m/crate.geometry"), "the user's own");
        EXPECT_EQ(dir.readFile("S/z/S/m/crate.geometry"), "the user's own");
        EXPECT_EQ(entriesBelow(dir.join("D")), c.destination);
    }
}

// What the run makes of a directory that appears as an output folder during the run, on a disk
// device and on a memory file system: a directory of the source (one it gained during the run
// included) bind-mounted as an output folder of the tree, the copy being made mounted inside the
// source, or a folder of that copy mounted inside the source. Each is refused as it is opened or
// met, and nothing is written into the source, nor does the copy hold itself. Each case runs in a
// mount namespace of its own, where the mounts are made by the run's own callbacks.
enum class EntryPoint { Tree, CopiedTree, CopiedFolder };

struct MidRunMount {
    const char* what;
    EntryPoint entry;
    int exitCode;
    const char* message; // what the ERROR says, after the source's path
};

// Makes `root` hold the case's layout, runs it and checks what it left; the failures are written
// to standard error and the number of them is the result.
int runMidRunMount(const std::string& root, const MidRunMount& c) {
    int failures = 0;
    const auto fail = [&](const std::string& text) {
        std::fprintf(stderr, "%s: %s\n", c.what, text.c_str());
        ++failures;
    };
    const auto write = [](const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    };
    const std::string S = root + "/S";
    const std::string D = root + "/D";
    fs::create_directories(D);
    // The copy being made, or one of its folders, mounted at the source's last folder.
    const auto mountCopyInSource = [&](const std::string& below) {
        for (const auto& entry : fs::directory_iterator(D)) {
            if (entry.path().filename().native().rfind(".~", 0) == 0) {
                return ::mount((entry.path().native() + below).c_str(), (S + "/zz").c_str(), nullptr, MS_BIND,
                               nullptr) == 0;
            }
        }
        return false;
    };
    bool mounted = false;
    int exitCode = -1;
    LogCapture log(ZQ::LogLevel::ERROR);
    switch (c.entry) {
    case EntryPoint::Tree:
        write(S + "/a/m.primitives", "x");
        write(S + "/g/late/m.primitives", "x");
        exitCode = meshfold::run(
            argsOf(S, D, true, false), [&](const GeometryCompiler::Request&, const platform::fs::OutputPlace& place) {
                if (!mounted) {
                    // A folder the source gains now, mounted where a later output goes.
                    fs::create_directories(S + "/zz");
                    fs::create_directories(D + "/S/g/late");
                    mounted = ::mount((S + "/zz").c_str(), (D + "/S/g/late").c_str(), nullptr, MS_BIND, nullptr) == 0;
                }
                platform::fs::ReplacingFileWriter writer;
                return writer.open(place) == 0 && std::fputs("geometry", writer.stream()) >= 0 && writer.commit() == 0;
            });
        break;
    case EntryPoint::CopiedTree:
    case EntryPoint::CopiedFolder:
        write(S + "/a/f.geometry", "x");
        for (int i = 0; i < 20; ++i) {
            write(S + "/b" + std::to_string(i) + "/f.bin", "x");
        }
        fs::create_directories(S + "/zz");
        exitCode =
            meshfold::run(argsOf(S, D, true, true), meshfold::compileGeometry, [&](const platform::fs::OutputPlace&) {
                if (!mounted) {
                    mounted = mountCopyInSource(c.entry == EntryPoint::CopiedTree ? "" : "/a");
                }
                return true;
            });
        break;
    }
    if (!mounted) {
        fail("the mount was not made");
    }
    if (exitCode != c.exitCode) {
        fail("exit code " + std::to_string(exitCode));
    }
    if (!log.contains(c.message)) {
        fail("the ERROR is: " + log.text());
    }
    // Nothing was written into the source, and no copy holds a copy of itself.
    if (!fs::is_empty(S + "/zz")) {
        fail("the source's folder zz holds " + fs::begin(fs::directory_iterator(S + "/zz"))->path().native());
    }
    if (fs::exists(D + "/S/zz") && !fs::is_empty(D + "/S/zz")) {
        fail("the copy holds a copy of itself");
    }
    ::umount2((S + "/zz").c_str(), MNT_DETACH);
    ::umount2((D + "/S/g/late").c_str(), MNT_DETACH);
    return failures;
}

// Enters a mount namespace of its own (a user namespace too when not the administrator); false
// when the system gives none.
bool enterOwnMountNamespace() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0 ? ::unshare(CLONE_NEWNS) != 0 : ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return false;
    }
    if (uid != 0) {
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST(OutputFoldersDeathTest, FolderMountedDuringTheRunIsRefusedAsItIsOpened) {
    if (runProcess("/usr/bin/env", {"unshare", "-rm", "true"}).exitCode != 0) {
        GTEST_SKIP() << "no mount namespace here";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const MidRunMount cases[] = {
        {"a folder the source gained mounted as an output folder, tree", EntryPoint::Tree, 3,
         "/D/S/g/late lies inside the source directory "},
        {"the copy mounted inside the source, update-content", EntryPoint::CopiedTree, 2,
         "/S/zz, a folder this run writes its output into (mounted there)\n"},
        {"a folder of the copy mounted inside the source, update-content", EntryPoint::CopiedFolder, 2,
         "/S/zz, a folder this run writes its output into (mounted there)\n"},
    };
    for (const bool onMemory : {false, true}) {
        for (const MidRunMount& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (onMemory ? ", memory file system" : ", the test directory's device"));
            TempDir dir;
            if (!onMemory) {
                // The device numbers of a disk device are not those of a memory file system (major 0).
                struct stat status {};
                ASSERT_EQ(::stat(dir.path().c_str(), &status), 0);
                if (major(status.st_dev) == 0) {
                    GTEST_SKIP() << "the test directory is on a memory file system";
                }
            }
            EXPECT_EXIT(
                {
                    Tavi::PrimitiveVertexFormat::init(false);
                    if (!enterOwnMountNamespace() ||
                        (onMemory && ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, nullptr) != 0)) {
                        std::fprintf(stderr, "no mount namespace\n");
                        std::_Exit(97);
                    }
                    std::_Exit(runMidRunMount(dir.path(), c) == 0 ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
        }
    }
}

class OutputsOfARun : public ::testing::Test {
protected:
    void SetUp() override { Tavi::PrimitiveVertexFormat::init(false); }
    void TearDown() override { Tavi::PrimitiveVertexFormat::fini(); }
    TempDir dir;
};

// A copy that fails (here on a named pipe, which is never read) is a processing failure, and
// the run leaves nothing in the destination: no partial copy under the target's name, no
// temporary.
TEST_F(OutputsOfARun, FailedCopyIsAFailureAndLeavesNothing) {
    // Files the update copies as they are, before and after the pipe.
    dir.writeFile("S/a.txt", "x");
    dir.makeDir("S/sub");
    ASSERT_EQ(runProcess("/usr/bin/env", {"mkfifo", dir.join("S/sub/pipe")}).exitCode, 0);
    dir.writeFile("S/z.txt", "x");
    dir.makeDir("D");
    LogCapture log;
    EXPECT_EQ(meshfold::run(argsOf(dir.join("S"), dir.join("D"), true, true)), 3);
    EXPECT_TRUE(log.contains("failed to copy " + dir.join("S/sub/pipe") + " to " + dir.join("D/S/sub/pipe")));
    EXPECT_THAT(entriesBelow(dir.join("D")), IsEmpty());
}

// A file-size limit makes a write fail like any other (EFBIG) instead of ending the tool: the
// run fails with exit code 3 and leaves no temporary file, in every mode that writes.
TEST_F(OutputsOfARun, FileSizeLimitIsAnOrdinaryFailure) {
    copySample(dir, "S");
    dir.writeFile("S/big.geometry", std::string(64 << 10, 'x'));
    struct Case {
        const char* what;
        std::vector<std::string> options;
    } const cases[] = {
        {"tree", {"--tree"}},
        {"update-content", {"--update-content", "--tree"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.join("D"));
        dir.makeDir("D");
        std::vector<std::string> arguments = {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", MESHFOLD_EXECUTABLE};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(dir.join("S"));
        arguments.push_back(dir.join("D"));
        const auto result = runProcess("/bin/sh", arguments);
        EXPECT_EQ(result.exitCode, 3) << result.err;
        for (const std::string& file : filesBelow(dir.join("D"))) {
            EXPECT_EQ(file.find(".~"), std::string::npos) << file;
        }
    }
}

// A copy of update-content mode is rewritten under its temporary name and stands under its own
// only once every file is rewritten: a rewrite that fails leaves nothing, and none ever sees the
// copy under its name.
TEST_F(OutputsOfARun, UpdatedCopyStandsUnderItsNameOnlyWhenFinished) {
    dir.writeFile("S/c.geometry", "x");
    dir.writeFile("S/sub/d.geometry", "x");
    for (const int failing : {2, 0}) {
        SCOPED_TRACE(failing);
        fs::remove_all(dir.join("D"));
        dir.makeDir("D");
        int calls = 0;
        const int exitCode = meshfold::run(
            argsOf(dir.join("S"), dir.join("D"), true, true), meshfold::compileGeometry,
            [&](const platform::fs::OutputPlace& place) {
                struct stat status {};
                EXPECT_EQ(
                    ::fstatat(place.directory.descriptor(), place.name.text().c_str(), &status, AT_SYMLINK_NOFOLLOW), 0)
                    << place.shown;
                EXPECT_FALSE(fs::exists(dir.join("D/S"))) << place.shown;
                return ++calls != failing;
            });
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(exitCode, failing == 0 ? 0 : 3);
        const std::vector<std::string> finished = {"S/", "S/c.geometry", "S/sub/", "S/sub/d.geometry"};
        EXPECT_EQ(entriesBelow(dir.join("D")), failing == 0 ? finished : std::vector<std::string>());
    }
}

// A link that leads round a loop of links is skipped with a WARNING by every walk, as one that
// leads to nothing is: the rest of the tree is converted or copied.
TEST_F(OutputsOfARun, LinkLoopIsSkippedWithAWarningInEveryMode) {
    dir.writeFile("S/a.primitives", "x");
    dir.writeFile("S/c.geometry", "x");
    dir.makeSymlink("loop.primitives", "S/loop.primitives");
    dir.makeSymlink("loop.geometry", "S/loop.geometry");
    for (const bool updateContent : {false, true}) {
        SCOPED_TRACE(updateContent);
        fs::remove_all(dir.join("D"));
        dir.makeDir("D");
        LogCapture log(ZQ::LogLevel::WARNING);
        EXPECT_EQ(meshfold::run(
                      argsOf(dir.join("S"), dir.join("D"), true, updateContent),
                      [](const GeometryCompiler::Request&, const platform::fs::OutputPlace& place) {
                          platform::fs::ReplacingFileWriter writer;
                          return writer.open(place) == 0 && writer.commit() == 0;
                      },
                      [](const platform::fs::OutputPlace&) { return true; }),
                  0);
        for (const char* loop : {"S/loop.primitives", "S/loop.geometry"}) {
            EXPECT_TRUE(
                log.contains("WARNING: [Other] skipped " + dir.join(loop) + ": the link leads round a loop of links\n"))
                << loop;
        }
        EXPECT_FALSE(log.contains("ERROR"));
        const std::vector<std::string> copied = {"S/", "S/a.primitives", "S/c.geometry"};
        const std::vector<std::string> converted = {"S/", "S/a.geometry"};
        EXPECT_EQ(entriesBelow(dir.join("D")), updateContent ? copied : converted);
    }
}

// The folder an output is checked in is the folder it is written through: one swapped for a link
// to the source between its check and the write (here by the compile step itself) is never
// written through; the output lands in the folder that was checked.
TEST_F(OutputsOfARun, OutputFolderSwappedAfterItsCheckIsNotWrittenThrough) {
    dir.writeFile("S/m/a.primitives", "x");
    dir.writeFile("S/a.geometry", "the user's own");
    dir.makeDir("D");
    EXPECT_EQ(meshfold::run(argsOf(dir.join("S"), dir.join("D"), true, false),
                            [&](const GeometryCompiler::Request&, const platform::fs::OutputPlace& place) {
                                fs::rename(dir.join("D/S/m"), dir.join("D/S/checked"));
                                dir.makeSymlink(dir.join("S"), "D/S/m");
                                platform::fs::ReplacingFileWriter writer;
                                return writer.open(place) == 0 && std::fputs("geometry", writer.stream()) >= 0 &&
                                       writer.commit() == 0;
                            }),
              0);
    EXPECT_EQ(dir.readFile("S/a.geometry"), "the user's own");
    EXPECT_EQ(dir.readFile("D/S/checked/a.geometry"), "geometry");
}

// The same in update-content mode: a folder of the copy swapped for a link to the source after
// it was made (here by the rewrite of a file in it) is never written through; the rewrite lands
// in the folder that was made, and the copy stands whole.
TEST_F(OutputsOfARun, CopyFolderSwappedAfterItIsMadeIsNotWrittenThrough) {
    dir.writeFile("S/m/a.geometry", "copied");
    dir.writeFile("S/m/b.geometry", "copied");
    dir.writeFile("S/a.geometry", "the user's own");
    dir.writeFile("S/b.geometry", "the user's own");
    dir.makeDir("D");
    EXPECT_EQ(meshfold::run(argsOf(dir.join("S"), dir.join("D"), true, true), meshfold::compileGeometry,
                            [&](const platform::fs::OutputPlace& place) {
                                if (fs::path(place.shown).filename() == "a.geometry" &&
                                    fs::path(place.shown).parent_path().filename() == "m") {
                                    for (const auto& entry : fs::directory_iterator(dir.join("D"))) {
                                        fs::rename(entry.path() / "m", entry.path() / "checked");
                                        fs::create_directory_symlink(dir.join("S"), entry.path() / "m");
                                    }
                                }
                                platform::fs::ReplacingFileWriter writer;
                                return writer.open(place) == 0 && std::fputs("rewritten", writer.stream()) >= 0 &&
                                       writer.commit() == 0;
                            }),
              0);
    EXPECT_EQ(dir.readFile("S/a.geometry"), "the user's own");
    EXPECT_EQ(dir.readFile("S/b.geometry"), "the user's own");
    EXPECT_EQ(dir.readFile("D/S/checked/a.geometry"), "rewritten");
    EXPECT_EQ(dir.readFile("D/S/checked/b.geometry"), "rewritten");
}

// An interrupted run removes what it has not finished: in tree mode the output being written (the
// models done before it stay); in update-content mode the whole copy, which stands under its name
// only once rewritten. Every signal that ends the process does so. The tool then ends by the
// signal.
TEST_F(OutputsOfARun, InterruptionRemovesWhatTheRunHasNotFinishedDeathTest) {
    dir.writeFile("S/a.primitives", "x");
    dir.writeFile("S/b.primitives", "x");
    dir.writeFile("S/c.geometry", "x");
    dir.writeFile("S/sub/d.geometry", "x");
    for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(signal);
        fs::remove_all(dir.join("D"));
        fs::remove_all(dir.join("D2"));
        dir.makeDir("D");
        dir.makeDir("D2");
        EXPECT_EXIT(
            {
                meshfold::run(argsOf(dir.join("S"), dir.join("D"), true, false),
                              [&](const GeometryCompiler::Request&, const platform::fs::OutputPlace& place) {
                                  const std::string& destination = place.shown;
                                  platform::fs::ReplacingFileWriter writer;
                                  writer.open(place);
                                  std::fputs("geometry", writer.stream());
                                  if (fs::path(destination).filename() == "b.geometry") {
                                      std::raise(signal);
                                  }
                                  return writer.commit() == 0;
                              });
            },
            ::testing::KilledBySignal(signal), "");
        EXPECT_THAT(entriesBelow(dir.join("D")), ElementsAre("S/", "S/a.geometry"));

        EXPECT_EXIT(
            {
                meshfold::run(argsOf(dir.join("S"), dir.join("D2"), true, true), meshfold::compileGeometry,
                              [&](const platform::fs::OutputPlace&) {
                                  std::raise(signal);
                                  return true;
                              });
            },
            ::testing::KilledBySignal(signal), "");
        EXPECT_THAT(entriesBelow(dir.join("D2")), IsEmpty());
    }
}

// A run that ends by exit() (another part of the program calling it, say) or by a signal while an
// output is open leaves what it finished and nothing else: in tree mode the model being written
// leaves no file, in update-content mode neither the copy of a tree nor that of a single file
// stands anywhere, under its name or a temporary one.
TEST_F(OutputsOfARun, RunEndedWhileWritingLeavesOnlyWhatItFinishedDeathTest) {
    dir.writeFile("S/a.primitives", "x");
    dir.writeFile("S/b.primitives", "x");
    dir.writeFile("S/c.geometry", "x");
    dir.writeFile("S/sub/d.geometry", "x");
    // Ends the process as `ending` says: exit(0), or the signal.
    static const auto end = [](int ending) {
        if (ending == 0) {
            std::exit(0);
        }
        std::raise(ending);
    };
    struct Case {
        const char* what;
        std::string source;
        bool tree;
        bool update;
        std::vector<std::string> left;
    } const cases[] = {
        {"tree", dir.join("S"), true, false, {"S/", "S/a.geometry"}},
        {"update-content tree", dir.join("S"), true, true, {}},
        {"update-content file", dir.join("S/c.geometry"), false, true, {}},
    };
    for (const Case& c : cases) {
        for (const int ending : {0, SIGTERM}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(ending));
            fs::remove_all(dir.join("D"));
            dir.makeDir("D");
            EXPECT_EXIT(
                {
                    meshfold::run(
                        argsOf(c.source, dir.join("D"), c.tree, c.update),
                        [&](const GeometryCompiler::Request&, const platform::fs::OutputPlace& place) {
                            // Open when the run ends; held by a plain pointer, which the leak
                            // checker reads at exit.
                            static platform::fs::ReplacingFileWriter* writer = nullptr;
                            writer = new platform::fs::ReplacingFileWriter;
                            writer->open(place);
                            std::fputs("geometry", writer->stream());
                            std::fflush(writer->stream());
                            if (fs::path(place.shown).filename() == "b.geometry") {
                                end(ending);
                            }
                            const bool committed = writer->commit() == 0;
                            delete writer;
                            return committed;
                        },
                        [&](const platform::fs::OutputPlace&) {
                            end(ending);
                            return true;
                        });
                },
                [ending](int status) {
                    return ending == 0 ? WIFEXITED(status) && WEXITSTATUS(status) == 0
                                       : WIFSIGNALED(status) && WTERMSIG(status) == ending;
                },
                "");
            EXPECT_EQ(entriesBelow(dir.join("D")), c.left);
        }
    }
}

} // namespace
} // namespace outputs_tests
