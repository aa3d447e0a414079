#include "resmgr/filename_case_checker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/debugger.hpp"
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

    // Without logging asked, a new mismatching text is silent.
    log.clear();
    EXPECT_FALSE(checker.check(dir.join("MODELS/Tank.primitives"), false));
    EXPECT_TRUE(log.lines().empty());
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
