#include "resmgr/filename_case_checker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/zq_util.hpp"
#include "platform/debugger.hpp"
#include "platform/file_system.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace {
using meshfold::testing::LogCapture;
using meshfold::testing::TempDir;

TEST(FilenameCaseChecker, CompareIgnoresOnlyTheDriveLetterSeparatorsAndOneTrailingDotAndSeparator) {
    struct Case {
        const char* onDisk;
        const char* path;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"", "a", false},
        {"a", "", false},
        {"C:\\Data\\File.txt", "c:/Data/File.txt", true},
        {"c:\\Data\\File.txt", "C:\\Data\\File.txt", true},
        {"C:\\Data\\File.txt", "C:\\data\\File.txt", false},
        {"C:\\Data\\File.txt", "C:\\Data\\file.txt", false},
        {"\\srv\\Data", "/srv/Data/", true},
        {"\\srv\\Data", "/srv/Data/.", true},
        {"\\srv\\Data", "/srv/Data.", true},
        {"\\srv\\Data", "/srv/Data//", false},
        {"\\srv\\Data", "/srv/./Data", false},
        {"a\\b", "a/b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.onDisk) + " | " + c.path);
        EXPECT_EQ(FilenameCaseChecker::compare(c.onDisk, c.path), c.equal);
    }
}

TEST(FilenameCaseChecker, AMismatchFailsAndWarnsOncePerPathText) {
    TempDir dir;
    dir.writeFile("Models/Tank.primitives", "x");
    FilenameCaseChecker checker;
    LogCapture log;

    EXPECT_TRUE(checker.check(dir.join("Models/Tank.primitives"), true));
    EXPECT_TRUE(checker.check(dir.join("Models/Missing.primitives"), true));
    EXPECT_TRUE(log.lines().empty());

    const std::string wrong = dir.join("models/tank.primitives");
    EXPECT_FALSE(checker.check(wrong, true));
    EXPECT_FALSE(checker.check(wrong, true));
    std::string onDisk = dir.join("Models/Tank.primitives");
    for (char& c : onDisk)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARNING: [Other] Case in filename " + wrong +
                                                    " does not match case on disk " + onDisk + "\n"});
    EXPECT_EQ(checker.filenameOnDisk(wrong), onDisk);

    // Without logging asked, a path missing as written is simply missing: it is not looked up
    // without regard to case, it passes (the file system then finds nothing) and nothing is
    // logged. Its spelling on disk is still found when asked for.
    log.clear();
    const std::string unlogged = dir.join("MODELS/Tank.primitives");
    EXPECT_TRUE(checker.check(unlogged, false));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(checker.filenameOnDisk(unlogged), onDisk);
    EXPECT_FALSE(checker.check(unlogged, false));
    EXPECT_TRUE(log.lines().empty());
}

// Each component is matched on its own: as written where it exists so, else against its
// directory's names without regard to ASCII case; the path keeps its leading separator.
TEST(FilenameCaseChecker, SpellingOnDiskComponentByComponent) {
    TempDir dir;
    dir.writeFile("Art/Stone/Wall.dds", "x");
    dir.writeFile("Art/stone2/wall.dds", "x");
    FilenameCaseChecker checker;
    struct Case {
        const char* path;
        const char* onDisk; // relative to the directory; null: the path's own normalised text
    };
    const Case cases[] = {
        {"Art/Stone/Wall.dds", "Art/Stone/Wall.dds"},
        {"art/stone/wall.DDS", "Art/Stone/Wall.dds"},
        {"Art/STONE2/wall.dds", "Art/stone2/wall.dds"},
        {"art//stone/./wall.dds", "Art/Stone/Wall.dds"},
        {"art/stone/missing.dds", nullptr},
        {"art/none/wall.dds", nullptr},
        {"art/stone/wall.dds/below", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string expected = c.onDisk != nullptr ? dir.join(c.onDisk) : ZQUtil::normalisePath(dir.join(c.path));
        std::replace(expected.begin(), expected.end(), '/', '\\');
        EXPECT_EQ(checker.filenameOnDisk(dir.join(c.path)), expected);
    }
}

// A directory's names are indexed once and listed again when the directory has changed, so a
// name added later is still matched.
TEST(FilenameCaseChecker, ANameAddedToAnIndexedDirectoryIsFound) {
    TempDir dir;
    dir.writeFile("Early.txt", "x");
    FilenameCaseChecker checker;
    EXPECT_FALSE(checker.check(dir.join("early.txt"), true));
    dir.writeFile("Late.txt", "x");
    // The directory's time is moved on explicitly: it is kept in whole seconds, and the write may
    // fall into the second of the listing.
    std::filesystem::last_write_time(dir.path(), std::filesystem::last_write_time(dir.path()) + std::chrono::hours(1));
    LogCapture log;
    EXPECT_FALSE(checker.check(dir.join("late.txt"), true));
    EXPECT_EQ(log.lines().size(), 1u);
}

// Checks from several threads at once: each finds the same answers, and each mismatching path
// text is reported once in all.
TEST(FilenameCaseChecker, ChecksFromSeveralThreadsAtOnce) {
    TempDir dir;
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i) {
        dir.writeFile("Dir/File" + std::to_string(i) + ".txt", "x");
    }
    FilenameCaseChecker checker;
    LogCapture log;
    constexpr int kThreads = 6;
    std::vector<int> passed(kThreads, 0);
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            go.arrive_and_wait();
            for (int i = 0; i < kFiles; ++i) {
                const std::string name = std::to_string((i + t * 7) % kFiles) + ".txt";
                passed[t] += checker.check(dir.join("Dir/File" + name), true) ? 1 : 0;
                passed[t] += checker.check(dir.join("dir/file" + name), true) ? 1 : 0;
                passed[t] += checker.check(dir.join("Dir/Other" + name), true) ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(passed[t], 2 * kFiles) << t;
    }
    EXPECT_EQ(log.lines().size(), static_cast<size_t>(kFiles));
}

TEST(FilenameCaseChecker, UnnormalisedPathsNeverMatchTheirNormalisedSpelling) {
    TempDir dir;
    dir.makeDir("sub");
    FilenameCaseChecker checker;
    EXPECT_TRUE(checker.check(dir.join("sub/"), true));
    EXPECT_FALSE(checker.check(dir.join("./sub"), false));
    EXPECT_FALSE(checker.check(dir.path() + "//sub", false));
}

TEST(FilenameCaseChecker, UnderADebuggerEveryPathPasses) {
    TempDir dir;
    dir.writeFile("Name.txt", "x");
    platform::setDebuggerPresentForTesting(true);
    FilenameCaseChecker checker;
    platform::setDebuggerPresentForTesting(false);
    LogCapture log;
    EXPECT_TRUE(checker.isBypassed());
    EXPECT_TRUE(checker.check(dir.join("NAME.TXT"), true));
    EXPECT_TRUE(log.lines().empty());
}
} // namespace

namespace {
// Works in `directory` until the end of the scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& directory) : before_(platform::fs::currentDirectory()) {
        EXPECT_EQ(platform::fs::setCurrentDirectory(directory), 0);
    }
    ~WorkingDirectory() { platform::fs::setCurrentDirectory(before_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::string before_;
};
} // namespace

// Names missing from one large directory are looked up through one listing of it, whether the
// directory is named by a relative or an absolute path, on each road that searches.
TEST(FilenameCaseChecker, ADirectoryIsListedOnceForManyMissingNames) {
    TempDir dir;
    for (int i = 0; i < 50; ++i)
        dir.writeFile("r/earlier/textures/stone_" + std::to_string(i) + ".dds", "");
    const WorkingDirectory inside(dir.path());
    using Search = void (*)(FilenameCaseChecker&, const std::string&);
    const struct {
        const char* name;
        Search search;
    } roads[] = {
        {"check", [](FilenameCaseChecker& c, const std::string& path) { EXPECT_TRUE(c.check(path, true)); }},
        {"filenameOnDisk",
         [](FilenameCaseChecker& c, const std::string& path) { EXPECT_FALSE(c.filenameOnDisk(path).empty()); }},
    };
    for (const std::string& root : {std::string("r/"), dir.join("r/")}) {
        for (const auto& road : roads) {
            SCOPED_TRACE(root + " " + road.name);
            FilenameCaseChecker checker;
            if (checker.isBypassed())
                GTEST_SKIP() << "a debugger is attached";
            for (int i = 0; i < 20; ++i)
                road.search(checker, root + "earlier/textures/moss_" + std::to_string(i) + ".dds");
            EXPECT_EQ(checker.directoryListings(), 1u);
        }
    }
}
