/*
 * Pins down the path functions in three groups: pure text operations on separators, names and
 * extensions; conversions between UTF-8 and UTF-16; and queries for the path of the running
 * program. The text tests are mostly tables of inputs and expected results. The program path tests
 * replace the system's answer through a platform override, which is global, so their fixture
 * removes it after each test.
 */
#include "testing/log_capture.hpp"

#include "xj/path.hpp"
#include "xj/string_utils.hpp"

#include "platform/executable.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {
namespace fs = XJ::FileSystem;
using meshfold::testing::LogCapture;

TEST(Paths, AbsoluteAndRelative) {
    struct Case {
        std::string_view path;
        bool absolute, relative;
    };
    // A colon at any position makes a path absolute, as "a/b:c" shows, and so does a leading
    // separator of either kind. The empty path is neither absolute nor relative, so one answer
    // cannot be had by negating the other.
    const Case cases[] = {{"", false, false},   {"a:b", true, false}, {"C:\\x", true, false}, {"/a", true, false},
                          {"\\a", true, false}, {"a/b", false, true}, {"..\\a", false, true}, {"a/b:c", true, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(fs::isAbsolute(c.path), c.absolute) << c.path;
        EXPECT_EQ(fs::isRelative(c.path), c.relative) << c.path;
    }
}

TEST(Paths, FileNameParentAndExtension) {
    struct Case {
        std::string_view path, fileName, parent, extension, withoutExtension;
    };
    // Both separators count, and only a dot after the last one starts an extension: "a/b.c/d" has
    // none. A leading dot counts too, so ".hidden" is all extension and removing it leaves
    // nothing. "name." has an empty extension but still loses its dot. The parent of "/a" keeps
    // the root slash, while that of "C:\\a" is a bare "C:".
    const Case cases[] = {
        {"a/b/", "", "a", "", "a/b/"},
        {"/a", "a", "/", "", "/a"},
        {"a", "a", "", "", "a"},
        {"C:\\a", "a", "C:", "", "C:\\a"},
        {"", "", "", "", ""},
        {"///", "", "", "", "///"},
        {"a/b.c/d", "d", "a/b.c", "", "a/b.c/d"},
        {"a.b\\c.d", "c.d", "a.b", "d", "a.b\\c"},
        {"a/b.c\\d", "d", "a/b.c", "", "a/b.c\\d"},
        {"dir/name.", "name.", "dir", "", "dir/name"},
        {"x/y.tar.gz", "y.tar.gz", "x", "gz", "x/y.tar"},
        {".hidden", ".hidden", "", "hidden", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fs::getFileName(c.path), c.fileName) << c.path;
        EXPECT_EQ(fs::getParentPath(c.path), c.parent) << c.path;
        EXPECT_EQ(fs::getExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(fs::removeExtension(c.path), c.withoutExtension) << c.path;
    }
}

TEST(Paths, Normalize) {
    // A ".." removes the name before it but is kept when there is none, even after the root:
    // "/a/../.." becomes "/..". A path that cancels out becomes ".", or "C:/" when it has a drive.
    // Repeated and trailing separators go, including the double one that starts a server path.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a/./b/../c", "a/c"},
        {"../a", "../a"},
        {"C:\\a\\..", "C:/"},
        {"", "."},
        {"\\\\server\\share", "/server/share"},
        {"/a/../..", "/.."},
        {"a/..", "."},
        {"C:", "C:/"},
        {"../../a/b/../..", "../.."},
        {"a//b\\\\c/", "a/b/c"},
        {"/", "/"},
        {"./.", "."},
    };
    for (const auto& [path, normal] : cases)
        EXPECT_EQ(fs::normalizePath(path), normal) << path;
}

TEST(Paths, SeparatorsAndDirectories) {
    std::string path = "a/b\\c/";
    fs::toNativeSeparators(path);
    EXPECT_EQ(path, "a\\b\\c\\");
    fs::toForwardSlashes(path);
    EXPECT_EQ(path, "a/b/c/");

    // Empty stays empty, because adding a slash would turn it into the root.
    EXPECT_EQ(fs::toDirectoryPath(""), "");
    EXPECT_EQ(fs::toDirectoryPath("a\\b"), "a/b/");
    EXPECT_EQ(fs::toDirectoryPath("a/b/"), "a/b/");
    EXPECT_EQ(fs::toDirectoryPath("a\\"), "a/");

    EXPECT_TRUE(fs::isDriveLetterPath(u"C:\\x"));
    EXPECT_TRUE(fs::isDriveLetterPath(u"z:"));
    EXPECT_FALSE(fs::isDriveLetterPath(u"1:"));
    EXPECT_FALSE(fs::isDriveLetterPath(u"C"));
    // Only ASCII letters count as drives; U+00C9 is a letter but is refused.
    EXPECT_FALSE(fs::isDriveLetterPath(u"\u00C9:"));
}

TEST(Paths, SizedConversions) {
    std::u16string wide = u"stale";
    // The two directions report in opposite senses: utf8ToWide returns an error code that is false
    // on success, while the two-argument wideToUtf8 returns true on success.
    EXPECT_EQ(fs::Detail::utf8ToWide("", wide), std::errc::invalid_argument);
    EXPECT_FALSE(fs::Detail::utf8ToWide(std::string(260, 'a'), wide));
    EXPECT_EQ(wide.size(), 260u);
    // 260 characters are the most that is accepted; one more is refused, not cut.
    EXPECT_EQ(fs::Detail::utf8ToWide(std::string(261, 'a'), wide), std::errc::filename_too_long);
    EXPECT_FALSE(fs::Detail::utf8ToWide("\xC3\xA9t\xC3\xA9", wide));
    EXPECT_EQ(wide, u"\u00E9t\u00E9");

    EXPECT_EQ(fs::Detail::wideToUtf8(u"\u00E9t\u00E9"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(fs::Detail::wideToUtf8(u""), "");
    std::string narrow = "stale";
    // Empty text is an error going to UTF-16, yet a success going back, and it replaces the old
    // content.
    EXPECT_TRUE(fs::Detail::wideToUtf8(u"", narrow));
    EXPECT_EQ(narrow, "");
    EXPECT_TRUE(fs::Detail::wideToUtf8(u"x\u20AC", narrow));
    EXPECT_EQ(narrow, "x\xE2\x82\xAC");
    EXPECT_FALSE(fs::Detail::wideToUtf8(static_cast<const char16_t*>(nullptr), narrow));
}

// Every conversion of a name between UTF-8 and UTF-16 gives the name it was or refuses: bytes that
// are not UTF-8 and unpaired surrogates are never turned into a U+FFFD look-alike.
TEST(Paths, EveryConversionRefusesANameItWouldChange) {
    // In order: a byte that UTF-8 never uses, an overlong form of '/', an encoded surrogate, and a
    // three-byte sequence that lacks its last byte.
    for (const char* bad : {"bad\xFF.txt", "\xC0\xAF", "a\xED\xA0\x80", "\xE2\x82"}) {
        std::u16string wide = u"stale";
        EXPECT_EQ(fs::Detail::utf8ToWide(bad, wide), std::errc::illegal_byte_sequence) << bad;
        // A refused conversion clears the wide output, so the stale name cannot be taken for a
        // result.
        EXPECT_TRUE(wide.empty());
        char16_t buffer[16];
        EXPECT_EQ(XJ::StringUtils::utf8tow(bad, buffer), std::errc::illegal_byte_sequence) << bad;
    }
    // A high surrogate followed by ordinary text, a low one on its own, and a high one at the very
    // end.
    for (const std::u16string bad : {u"bad\xD800.txt", u"\xDC00", u"x\xDBFF"}) {
        LogCapture log(ZQ::LogLevel::TRACE, "%l|%v");
        EXPECT_EQ(fs::Detail::wideToUtf8(bad), "");
        std::string narrow = "stale";
        EXPECT_FALSE(fs::Detail::wideToUtf8(bad.c_str(), narrow));
        // Unlike utf8ToWide, this form leaves the output as it was on failure, so callers must
        // look at the returned value.
        EXPECT_EQ(narrow, "stale");
        EXPECT_THAT(log.text(), testing::HasSubstr("ERROR|A path that is not valid UTF-16 text is refused."));
        char buffer[32] = "stale";
        EXPECT_FALSE(XJ::StringUtils::wtoutf8(bad.data(), bad.size(), buffer, sizeof buffer));
        // The buffer form differs again: it fails with an empty string in the buffer.
        EXPECT_STREQ(buffer, "");
    }
    // A real U+FFFD is a name like any other.
    std::u16string wide;
    EXPECT_FALSE(fs::Detail::utf8ToWide("m\xEF\xBF\xBD", wide));
    EXPECT_EQ(wide, u"m\xFFFD");
    EXPECT_EQ(fs::Detail::wideToUtf8(u"m\xFFFD"), "m\xEF\xBF\xBD");
}

class ExecutablePath : public testing::Test {
protected:
    void TearDown() override { platform::setExecutablePathForTesting(std::nullopt); }
    // An empty path stands for a failed query, with error as the system's reason; 0 means that no
    // reason is given.
    static void pretend(std::string path, std::uint32_t error = 0) {
        platform::setExecutablePathForTesting(platform::ExecutablePathOverride{std::move(path), error});
    }
};

TEST_F(ExecutablePath, TheRunningTestProgram) {
    // Needs the real answer, so it would fail if an earlier test left its override in place.
    EXPECT_THAT(fs::getExecutablePath(), testing::EndsWith("/dorire_tests"));
    EXPECT_EQ(fs::getExecutableName(), "dorire_tests");
    EXPECT_EQ(fs::getExecutableDirectory() + "/dorire_tests", fs::getExecutablePath());
}

TEST_F(ExecutablePath, NameDirectoryAndBuffer) {
    pretend("/opt/tools\\bin/meshfold.tool.exe");
    EXPECT_EQ(fs::getExecutablePath(), "/opt/tools/bin/meshfold.tool.exe");
    EXPECT_EQ(fs::getExecutableDirectory(), "/opt/tools/bin");
    // Only the last extension is dropped, so the dot inside the name survives.
    EXPECT_EQ(fs::getExecutableName(), "meshfold.tool");
}

// True only with the whole path in the buffer: a buffer its UTF-8 form does not fit is a failure
// with the empty text, never an empty success; the text forms hold every path the system gives.
TEST_F(ExecutablePath, SuccessOnlyWithTheWholePath) {
    // 4 + 200 + 7 = 211 UTF-16 units stay within the system limit, but the UTF-8 form takes 4 +
    // 400 + 7 = 411 bytes. A size check made in units would wrongly accept the 261-byte buffer.
    std::string twoByteNames = "/opt";
    for (int i = 0; i < 200; ++i)
        twoByteNames += "\xC3\xA9"; // 200 units, 400 bytes
    twoByteNames += "/d/tool";
    struct Case {
        const char* name;
        std::string path;
        std::size_t size;
        bool fits;
    };
    const Case cases[] = {
        {"fits", "/opt/bin/tool", 14, true},
        {"no room for the zero", "/opt/bin/tool", 13, false},
        {"small buffer", "/opt/bin/tool", 8, false},
        {"size 0", "/opt/bin/tool", 0, false},
        {"fits as UTF-16, not as 261 bytes of UTF-8", twoByteNames, 261, false},
        {"the same with room", twoByteNames, twoByteNames.size() + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pretend(c.path);
        // The extra byte gives the size 0 case something to inspect.
        std::string buffer(c.size + 1, '#');
        EXPECT_EQ(fs::getExecutablePath(buffer.data(), c.size), c.fits);
        if (c.size == 0) {
            EXPECT_EQ(buffer[0], '#'); // not written
        } else {
            EXPECT_STREQ(buffer.c_str(), c.fits ? c.path.c_str() : "");
        }
        // The string forms do not depend on the caller's buffer, so they succeed even in the cases
        // where the buffer was too small.
        EXPECT_EQ(fs::getExecutablePath(), c.path);
        EXPECT_EQ(fs::getExecutableDirectory(), c.path.substr(0, c.path.rfind('/')));
    }
}

TEST_F(ExecutablePath, FailuresAreEmptyAndLoggedWhenTheSystemSaysWhy) {
    LogCapture capture(ZQ::LogLevel::TRACE, "%l|%L|%*%v");
    pretend("", 5);
    char buffer[32] = "#";
    EXPECT_FALSE(fs::getExecutablePath(buffer, sizeof(buffer)));
    EXPECT_EQ(fs::getExecutableDirectory(), "");
    EXPECT_EQ(fs::getExecutableName(), "");
    // One line for each of the three calls above: a failure is not remembered, and every query
    // asks and logs again.
    ASSERT_EQ(capture.lines().size(), 3u);
    EXPECT_EQ(capture.lines()[0], "ERROR|E|[Other] GetModuleFileName failed (GetLastError=5).\n");

    capture.clear();
    pretend("", 0);
    EXPECT_FALSE(fs::getExecutablePath(buffer, sizeof(buffer)));
    // With error 0 there is nothing to explain, so the call fails without a log line.
    EXPECT_THAT(capture.lines(), testing::IsEmpty());

    // A path longer than 259 units is not cut into a wrong answer.
    pretend("/" + std::string(300, 'x'));
    EXPECT_EQ(fs::getExecutablePath(), "");
    // No error was passed to pretend here; 122 results from the length alone, 301 units.
    EXPECT_THAT(capture.lines(),
                testing::ElementsAre("ERROR|E|[Other] GetModuleFileName failed (GetLastError=122).\n"));
    pretend("/" + std::string(258, 'x'));
    // The slash and 258 letters make 259 units, the longest path that still comes back whole.
    EXPECT_EQ(fs::getExecutablePath().size(), 259u);
}
} // namespace
