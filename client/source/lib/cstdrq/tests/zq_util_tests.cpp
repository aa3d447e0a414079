/*
 * Tests the path, text, clipboard, directory and report-name helpers of ZQUtil, mostly through
 * tables of inputs and expected results. The tests of the executable's location and of the report
 * files share a fixture that replaces process-wide state: the executable path, the clock, the time
 * zone and the report directories. There the order matters, because the split parts of the
 * executable path are kept until they are split again, and the default directories and file names
 * are built from them.
 */
#include "cstdrq/zq_util.hpp"
#include "cstdrq_test_support.hpp"
#include "platform/clipboard.hpp"
#include "platform/executable.hpp"
#include "platform/text_conversion.hpp"
#include "platform/wall_clock.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {
std::string narrow(std::u16string_view text) { return platform::toUtf8(text); }

// Whether `text` is `prefix`, "_" and eight lower-case hexadecimal digits, then `suffix`.
bool hasRandomSuffix(const std::string& text, const std::string& prefix, const std::string& suffix) {
    // The length is compared first, since the later checks rely on it: with a shorter text,
    // text.size() - suffix.size() could wrap round and text[prefix.size()] could lie outside the
    // text. The 9 counts "_" and the eight digits.
    if (text.size() != prefix.size() + 9 + suffix.size() || text.rfind(prefix, 0) != 0 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0 || text[prefix.size()] != '_')
        return false;
    // The first character that is no hexadecimal digit may come only after the eight digits. With
    // ".crash" that is the dot at prefix.size() + 9; with an empty suffix nothing is found, and
    // npos passes the comparison too.
    return text.find_first_not_of("0123456789abcdef", prefix.size() + 1) >= prefix.size() + 9;
}

// The rows fix the less obvious results. A ".." with nothing left to remove is dropped, so "../a"
// gives "a"; a path that loses all its parts gives ".", even "/"; a bare drive gains its slash;
// and the two leading separators of "\\srv\share" become one.
TEST(ZQUtilPaths, NormalisePath) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"a/./b//c/../d", "a/b/d"},
        {"/x/../y", "/y"},
        {"../a", "a"},
        {"", "."},
        {"./", "."},
        {"C:\\dir\\..", "C:/"},
        {"C:", "C:/"},
        {"\\\\srv\\share", "/srv/share"},
        {"a/b/../../..", "."},
        {"A\\B\\", "A/B"},
        {"/", "."},
        {"a\\b/../c", "a/c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZQUtil::normalisePath(c.path), c.expected) << c.path;
}

TEST(ZQUtilPaths, FormatPathAndIsAbsolutePath) {
    // The result ends in exactly one slash, whether or not the input had it. Empty input stays
    // empty, since adding a slash would turn it into the root directory.
    EXPECT_EQ(ZQUtil::formatPath("a\\b"), "a/b/");
    EXPECT_EQ(ZQUtil::formatPath("a/"), "a/");
    EXPECT_EQ(ZQUtil::formatPath(""), "");

    // A drive letter with a colon is enough, even with no separator after it, as in "C:x". The
    // one-letter "d" and the empty text check that short input is not taken for a drive.
    const struct {
        const char* path;
        bool absolute;
    } cases[] = {{"C:x", true}, {"\\dir", true}, {"/dir", true}, {"dir/file", false}, {"", false}, {"d", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ZQUtil::isAbsolutePath(c.path), c.absolute) << c.path;
}

// Parts that are absent come back as empty strings, not as null pointers. Only the last dot starts
// an extension ("top.tar" and "gz"), a dot in the directory does not count, and a name that begins
// with its only dot, like ".rc", has no extension.
TEST(ZQUtilPaths, SplitPathInPlace) {
    const struct {
        const char* text;
        const char* directory;
        const char* name;
        const char* extension;
    } cases[] = {
        {"dir\\name.ext", "dir", "name", "ext"},
        {"name", "", "name", ""},
        {"a.b/c", "a.b", "c", ""},
        {"x/y/.rc", "x/y", ".rc", ""},
        {"/top.tar.gz", "", "top.tar", "gz"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        // The split writes into the text and hands out pointers to the parts, so every row needs
        // its own writable copy that lives until the comparisons are done.
        std::string text = c.text;
        char* directory = nullptr;
        char* name = nullptr;
        char* extension = nullptr;
        ZQUtil::splitPath(text.data(), &directory, &name, &extension);
        EXPECT_STREQ(directory, c.directory) << c.text;
        EXPECT_STREQ(name, c.name) << c.text;
        EXPECT_STREQ(extension, c.extension) << c.text;
    }

    std::u16string wide = u"d1\\d2\\file.bin";
    char16_t* name = nullptr;
    // Outputs that are not wanted may be null. Afterwards the buffer itself reads as the
    // directory, "d1/d2", because the split ended it at the last separator and turned the
    // backslash before it.
    ZQUtil::splitPath(wide.data(), nullptr, &name, nullptr);
    EXPECT_EQ(std::u16string(name), u"file");
    EXPECT_EQ(std::u16string(wide.c_str()), u"d1/d2");
}

TEST(ZQUtilText, ToDisplayTextTurnsLineFeedsIntoCarriageReturnLineFeedsWithinTheBuffer) {
    char16_t buffer[16];
    ZQUtil::toDisplayText(buffer, 16, "a\nb");
    EXPECT_EQ(std::u16string(buffer), u"a\r\nb");
    // Three units hold "a", the carriage return and the terminating zero, so the cut falls between
    // the two halves of the line ending and the result is still terminated.
    ZQUtil::toDisplayText(buffer, 3, "a\nb");
    EXPECT_EQ(std::u16string(buffer), u"a\r");
}

TEST(ZQUtilText, LastErrorTextCarriesTheCodeAndTheSystemText) {
    // The code comes from errno; ENOENT is 2 and is printed as eight hexadecimal digits.
    errno = ENOENT;
    EXPECT_STREQ(ZQUtil::lastErrorText(), "(0x00000002) No such file or directory");
}

TEST(ZQUtilText, CommandLineIsTheProcessArgumentsJoinedBySpaces) {
    const std::string line = ZQUtil::commandLine();
    EXPECT_NE(line.find("cstdrq_tests"), std::string::npos) << line;
    EXPECT_EQ(narrow(ZQUtil::wideCommandLine()), line);
}

TEST(ZQUtilClipboard, CopiesAndReadsUnicodeTextAndFailsSilently) {
    ZQUtil::copyToClipboard(u"hello");
    EXPECT_EQ(ZQUtil::getClipboardText(), u"hello");

    // While the clipboard is unavailable, a copy is dropped and a read gives empty text. The
    // earlier content is not lost: "hello" is back once the clipboard is available again.
    platform::clipboard::setAvailableForTesting(false);
    ZQUtil::copyToClipboard(u"lost");
    EXPECT_EQ(ZQUtil::getClipboardText(), u"");
    platform::clipboard::setAvailableForTesting(true);
    EXPECT_EQ(ZQUtil::getClipboardText(), u"hello");

    ZQUtil::copyToClipboard("raw", 3, 1); // another format empties the clipboard
    EXPECT_EQ(ZQUtil::getClipboardText(), u"");
}

TEST(ZQUtilDirectories, MakeDirectoriesCreatesEveryDirectoryButNotTheFileName) {
    const meshfold::testing::TempDir temp;
    // What follows the last separator counts as a file name and is not created. The path ending in
    // "/w/" further down has nothing after its last slash, so "w" itself is made.
    ZQUtil::makeDirectories((temp.path() + "/a\\b/file.txt").c_str());
    EXPECT_TRUE(temp.exists("a/b"));
    EXPECT_FALSE(temp.exists("a/b/file.txt"));

    ZQUtil::makeDirectories(platform::toUtf16(temp.path() + "/w/").c_str());
    EXPECT_TRUE(temp.exists("w"));

    // A path that does not fit the 1,024-unit work buffer is not touched.
    ZQUtil::makeDirectories((temp.path() + "/long/" + std::string(1024, 'x')).c_str());
    EXPECT_FALSE(temp.exists("long"));
}

// The executable's location and the report file names, with a fixed executable and time.
class ZQUtilExecutable : public ::testing::Test {
protected:
    void SetUp() override {
        // The override must be in place before the parts are split again, or they would still
        // describe the real test program. The zone is set to UTC because the expected names
        // contain local time.
        platform::setExecutablePathForTesting(platform::ExecutablePathOverride{"/opt/bin/tool.x64.exe", 0});
        // The parts are split once per process, perhaps by an earlier test of this program.
        ZQUtil::resplitModulePathForTesting();
        setenv("TZ", "UTC", 1);
        tzset();
        platform::setSystemTimeForTesting(platform::SystemTime{1773075600, 0}); // 2026-03-09 17:00:00
        // The defaults, in place of the test program's temporary report directories.
        ZQUtil::setCrashDirectory(u"");
        ZQUtil::setAllocationsDirectory(u"");
    }
    // The overrides are removed before the split, so that the parts kept for later tests come from
    // the real executable path. Only then are the report directories pointed back at the temporary
    // place.
    void TearDown() override {
        platform::setSystemTimeForTesting(std::nullopt);
        platform::setExecutablePathForTesting(std::nullopt);
        ZQUtil::resplitModulePathForTesting();
        cstdrq_test::pointCrashOutputsAtTheTemporaryDirectory();
    }
};

TEST_F(ZQUtilExecutable, PathDirectoryNameAndParts) {
    EXPECT_EQ(ZQUtil::executablePath(), "/opt/bin/tool.x64.exe");
    EXPECT_EQ(ZQUtil::executableDirectory(), "/opt/bin");
    // The name loses both extensions, "tool", while the stem below loses only the last,
    // "tool.x64". The file names are built from the stem.
    EXPECT_EQ(ZQUtil::executableName(), "tool");
    const ZQUtil::ModulePathParts& parts = ZQUtil::modulePathParts();
    EXPECT_EQ(narrow(parts.directory), "/opt/bin");
    EXPECT_EQ(narrow(parts.stem), "tool.x64");
    EXPECT_EQ(parts.directoryLength, 8u);
    EXPECT_EQ(parts.stemLength, 8u);

    // The whole path follows the new override at once, without another split. An override with an
    // error code gives an empty path.
    platform::setExecutablePathForTesting(platform::ExecutablePathOverride{"", 2});
    EXPECT_EQ(ZQUtil::executablePath(), "");
}

TEST_F(ZQUtilExecutable, ReportFileNamesAndTheirDirectories) {
    EXPECT_EQ(narrow(ZQUtil::crashDirectory()), "/opt/bin/crashes/");
    EXPECT_EQ(narrow(ZQUtil::allocationsDirectory()), "/opt/bin/allocations/");
    EXPECT_EQ(narrow(ZQUtil::baseFileName()), "tool.x64-2026-03-09_17-00-00");
    // A file name is the directory, the stem, the time stamp and the extension; passing true puts
    // the random suffix between stamp and extension.
    EXPECT_EQ(narrow(ZQUtil::crashFileName(false)), "/opt/bin/crashes/tool.x64-2026-03-09_17-00-00.crash");
    EXPECT_TRUE(hasRandomSuffix(narrow(ZQUtil::crashFileName(true)), "/opt/bin/crashes/tool.x64-2026-03-09_17-00-00",
                                ".crash"));
    EXPECT_EQ(narrow(ZQUtil::allocationsFileName(false)),
              "/opt/bin/allocations/tool.x64-2026-03-09_17-00-00.allocations");
    EXPECT_TRUE(hasRandomSuffix(narrow(ZQUtil::allocStateFileName(true)),
                                "/opt/bin/allocations/tool.x64-2026-03-09_17-00-00", ".allocstate"));
    EXPECT_TRUE(hasRandomSuffix(narrow(ZQUtil::randomSuffix()), "", ""));

    // Setters copy their path as it is; one that does not fit is refused.
    EXPECT_TRUE(ZQUtil::setCrashDirectory(u"/var/crash/"));
    EXPECT_EQ(narrow(ZQUtil::crashFileName(false)), "/var/crash/tool.x64-2026-03-09_17-00-00.crash");
    const std::u16string tooLong(260, u'd');
    EXPECT_FALSE(ZQUtil::setCrashDirectory(tooLong.c_str()));
    EXPECT_EQ(narrow(ZQUtil::crashDirectory()), "/var/crash/");

    // A name that would not fit 260 units is given empty rather than cut.
    const std::u16string deep = u"/" + std::u16string(240, u'd') + u"/";
    EXPECT_TRUE(ZQUtil::setAllocationsDirectory(deep.c_str()));
    EXPECT_EQ(narrow(ZQUtil::allocationsFileName(false)), "");
}

// Without the executable's path (refused: no exact form, or too long) or without its directory,
// the reports go to the working directory under a fixed stem, with a line saying so; never to the
// root of the file system.
TEST_F(ZQUtilExecutable, AnExecutablePathThatCannotBeUsedSendsTheReportsToTheWorkingDirectory) {
    const struct {
        const char* name;
        platform::ExecutablePathOverride path;
        const char* stem;
    } cases[] = {
        {"refused", {"", 2}, "program"},
        {"no directory", {"tool.x64.exe", 0}, "tool.x64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::setExecutablePathForTesting(c.path);
        // The capture starts before the split, because the message is logged while splitting. The
        // second row still has a usable stem and loses only its directory, so "program" stands in
        // for the first row alone.
        cstdrq_test::LogCapture log;
        ZQUtil::resplitModulePathForTesting();
        EXPECT_NE(log.text().find("reports are written in the working directory"), std::string::npos);
        ZQUtil::setCrashDirectory(u"");
        ZQUtil::setAllocationsDirectory(u"");
        EXPECT_EQ(narrow(ZQUtil::crashDirectory()), "./crashes/");
        EXPECT_EQ(narrow(ZQUtil::allocationsDirectory()), "./allocations/");
        EXPECT_EQ(narrow(ZQUtil::modulePathParts().stem), c.stem);
    }
}
} // namespace
