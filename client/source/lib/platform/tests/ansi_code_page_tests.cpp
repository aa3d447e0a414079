/*
 * Checks the conversion between Windows-1252 bytes and UTF-16 units in both directions. Two
 * helpers convert whole strings and expect no error; the tests compare their results with a table,
 * with the starting byte, or with question marks. The last test calls the platform functions
 * directly, since it needs their errors and lengths.
 */
#include "platform/ansi_code_page.hpp"
#include "platform/last_error_codes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
std::u16string toWide(std::string_view ansi) {
    // One unit per byte; a unit the call leaves unwritten stays '#' and fails the caller's
    // comparison.
    std::u16string out(ansi.size(), u'#');
    // Input must not be empty, which the conversion reports as an error.
    EXPECT_EQ(platform::ansiToUtf16(ansi, out).error, 0u);
    return out;
}

std::string toAnsi(std::u16string_view wide) {
    std::string out(wide.size(), '#');
    EXPECT_EQ(platform::utf16ToAnsi(wide, out).error, 0u);
    return out;
}

TEST(AnsiCodePage, ConvertsTheWindows1252Table) {
    struct Case {
        std::string ansi;
        std::u16string wide;
    };
    const Case cases[] = {
        {"abc", u"abc"},
        {"\x80", u"\u20AC"},                                         // euro sign
        {"\x8A\x9F", u"\u0160\u0178"},                               // table entries above ASCII
        {"\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"}, // unassigned: controls
        {"\xA0\xE9\xFF", u"\u00A0\u00E9\u00FF"},                     // Latin-1 half
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toWide(c.ansi), c.wide);
        EXPECT_EQ(toAnsi(c.wide), c.ansi);
    }
}

TEST(AnsiCodePage, EveryByteRoundTrips) {
    // Zero is left to the table's "a\0b" case.
    for (int value = 1; value < 256; ++value) {
        const std::string byte(1, static_cast<char>(value));
        EXPECT_EQ(toAnsi(toWide(byte)), byte) << value;
    }
}

TEST(AnsiCodePage, UnitsWithoutAByteBecomeQuestionMarks) {
    // Keeping only the low byte would turn U+4E2D into 0x2D, a '-'.
    EXPECT_EQ(toAnsi(u"\u0100x\u4E2D"), "?x?");
    EXPECT_EQ(toAnsi(u"\U0001F600"), "??"); // one per surrogate unit
    EXPECT_EQ(toAnsi(u"\u0080"), "?");      // C1 control that the table reassigns
}

TEST(AnsiCodePage, EmptyInputSizeQueryAndShortBuffer) {
    char16_t wide[2] = {u'#', u'#'};
    char narrow[2] = {'#', '#'};
    EXPECT_EQ(platform::ansiToUtf16("", wide).error, platform::kErrorInvalidParameter);
    EXPECT_EQ(platform::utf16ToAnsi(u"", narrow).error, platform::kErrorInvalidParameter);
    // With no buffer, the call reports the length needed.
    EXPECT_EQ(platform::ansiToUtf16("abc", {}).length, 3u);
    EXPECT_EQ(platform::utf16ToAnsi(u"abc", {}).length, 3u);
    EXPECT_EQ(platform::ansiToUtf16("abc", wide).error, platform::kErrorInsufficientBuffer);
    EXPECT_EQ(platform::utf16ToAnsi(u"abc", narrow).error, platform::kErrorInsufficientBuffer);
    // A refused call leaves the first unit as it was.
    EXPECT_EQ(wide[0], u'#');
    EXPECT_EQ(narrow[0], '#');
}
} // namespace
