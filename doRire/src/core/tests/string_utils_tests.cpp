/*
 * Checks the conversions between UTF-8 and UTF-16 into fixed buffers, and the splitting of text at
 * separators. The conversions must fit the whole text with its terminating zero or fail and leave
 * an empty string, never a cut one; the cases sit right at those limits.
 */
#include "xj/string_utils.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using testing::ElementsAre;

TEST(Utf8tow, FitsWithItsTerminatorOrFailsAsFileNameTooLong) {
    struct Case {
        std::string input;
        bool ok;
    };
    // The buffer holds 260 units, so 259 characters and the zero just fit. The four-byte character
    // becomes two UTF-16 units, 129 + 2 = 131. An empty input counts as a failure.
    const Case cases[] = {
        {"a", true},
        {std::string(259, 'p'), true},
        {std::string(260, 'p'), false},                     // no room for the zero
        {std::string(300, 'p'), false},                     // does not fit at all
        {std::string(129, 'p') + "\xF0\x9F\x98\x80", true}, // 131 units
        {"", false},
    };
    for (const Case& c : cases) {
        char16_t buffer[260];
        // The marker shows that a failing call itself writes the zero at the front.
        buffer[0] = u'#';
        const std::error_code error = XJ::StringUtils::utf8tow(c.input, buffer);
        EXPECT_EQ(!error, c.ok) << c.input.size();
        if (c.ok) {
            EXPECT_EQ(error.category(), std::system_category());
            EXPECT_EQ(std::u16string(buffer).size(), std::u16string_view(buffer).size());
        } else {
            EXPECT_EQ(error, std::errc::filename_too_long);
            EXPECT_EQ(buffer[0], u'\0');
        }
    }

    char16_t mode[16];
    EXPECT_FALSE(XJ::StringUtils::utf8tow("rb", mode));
    EXPECT_EQ(std::u16string(mode), u"rb");
    EXPECT_EQ(XJ::StringUtils::utf8tow(std::string(16, 'w'), mode), std::errc::filename_too_long);
    // A text that is not UTF-8 is refused, never turned into its look-alike "a\uFFFD".
    char16_t invalid[16];
    EXPECT_EQ(XJ::StringUtils::utf8tow("a\xFF", invalid), std::errc::illegal_byte_sequence);
    EXPECT_EQ(invalid[0], u'\0');
}

TEST(Wtoutf8, FitsWithItsTerminatorOrEmptiesTheBuffer) {
    char buffer[4];
    const std::u16string euro = u"\u20AC";
    // The euro sign takes three bytes in UTF-8, so with its zero it needs all 4; a size of 3 must
    // fail.
    EXPECT_TRUE(XJ::StringUtils::wtoutf8(euro.data(), euro.size(), buffer, 4));
    EXPECT_STREQ(buffer, "\xE2\x82\xAC");
    EXPECT_FALSE(XJ::StringUtils::wtoutf8(euro.data(), euro.size(), buffer, 3));
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(XJ::StringUtils::wtoutf8(u"abc", 0, buffer, 4));
    EXPECT_STREQ(buffer, "");
    // With a size of 0 there is no room even for the zero, so the buffer must not be touched.
    char untouched = '#';
    EXPECT_FALSE(XJ::StringUtils::wtoutf8(u"a", 1, &untouched, 0));
    EXPECT_EQ(untouched, '#');
}

TEST(Split, PiecesBetweenRunsOfSeparators) {
    struct Case {
        std::string_view text;
        std::size_t maxCount;
        std::vector<std::string_view> pieces;
    };
    // A maximum of 0 means no limit. Otherwise the last piece keeps the rest unsplit: "/a//b/c"
    // with 2 skips the leading separator and the run after "a", then gives "b/c" whole.
    const Case cases[] = {
        {"a/b/c", 0, {"a", "b", "c"}},
        {"a/b/c", 2, {"a", "b/c"}},
        {"a/b/c", 1, {"a/b/c"}},
        {"a/b/c", 5, {"a", "b", "c"}},
        {"//a\\\\b//", 0, {"a", "b"}},
        {"/a//b/c", 2, {"a", "b/c"}},
        {"", 0, {}},
        {"///", 2, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> pieces;
        // Each character of the second argument is a separator by itself, so slashes and
        // backslashes may mix.
        XJ::StringUtils::split(c.text, "/\\", pieces, c.maxCount);
        EXPECT_EQ(pieces, c.pieces) << c.text << " max " << c.maxCount;
    }

    // Pieces are added behind what the vector already holds; a caller who reuses a vector must
    // clear it.
    std::vector<std::string_view> appended{"kept"};
    XJ::StringUtils::split("x y", " ", appended);
    EXPECT_THAT(appended, ElementsAre("kept", "x", "y"));
}
} // namespace
