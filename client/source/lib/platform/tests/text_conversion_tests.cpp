/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions, in a string-returning form,
 * a form that writes to a caller's buffer and reports length and error, and an exact form that
 * refuses malformed text. Two tables drive the replacing conversions: each case goes through the
 * string form and, with an empty output, through the buffer form to get the length alone. Separate
 * tests then cover what a table cannot show well: empty input, an output that is too small, and
 * what the exact forms refuse.
 */
#include "platform/last_error_codes.hpp"
#include "platform/text_conversion.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
    // GoogleTest finds this by argument-dependent lookup, so a failure shows the case's name
    // instead of a dump of its members.
    friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }
};

class Utf8ToUtf16 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, ConvertsAndReplacesInvalidInput) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(platform::toUtf16(c.utf8), c.utf16);

    // The buffer has exactly the expected size, so a conversion that wanted even one unit more,
    // such as for a terminating zero, would fail here.
    std::u16string buffer(c.utf16.size(), u'#');
    // An empty output asks only for the length needed, counted in UTF-16 units: the four bytes of
    // U+1F600 give 2, a surrogate pair.
    const platform::ConversionResult sized = platform::utf8ToUtf16(c.utf8, {});
    EXPECT_EQ(sized.length, c.utf16.size());
    const platform::ConversionResult result = platform::utf8ToUtf16(c.utf8, buffer);
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(buffer, c.utf16);
}

// Each maximal invalid subsequence becomes one U+FFFD.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToUtf16,
                         testing::Values(Utf8Case{"ascii", "a/b.c", u"a/b.c"},
                                         Utf8Case{"twoByte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
                                         Utf8Case{"threeByte", "\xE2\x82\xAC", u"\u20AC"},
                                         Utf8Case{"fourByteIsSurrogatePair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                                         Utf8Case{"embeddedZero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                                         Utf8Case{"strayContinuation", "a\x80z", u"a\uFFFDz"},
                                         Utf8Case{"invalidLead", "\xFF\xC0", u"\uFFFD\uFFFD"},
                                         Utf8Case{"overlongTwoByte", "\xC0\xAF", u"\uFFFD\uFFFD"},
                                         Utf8Case{"overlongThreeByte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                                         Utf8Case{"truncatedSequence", "\xE2\x82", u"\uFFFD"},
                                         Utf8Case{"truncatedBeforeAscii", "\xE2\x82x", u"\uFFFDx"},
                                         Utf8Case{"encodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                                         Utf8Case{"aboveMaximum", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                                         Utf8Case{"maximum", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Utf16Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
    friend void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.name; }
};

class Utf16ToUtf8 : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8, ConvertsAndReplacesUnpairedSurrogates) {
    const Utf16Case& c = GetParam();
    EXPECT_EQ(platform::toUtf8(c.utf16), c.utf8);
    // The length counts bytes here: the two units of "bmp" need 2 + 3 = 5.
    EXPECT_EQ(platform::utf16ToUtf8(c.utf16, {}).length, c.utf8.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8,
    testing::Values(Utf16Case{"ascii", u"abc", "abc"}, Utf16Case{"bmp", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
                    Utf16Case{"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
                    Utf16Case{"loneHigh", std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx"},
                    Utf16Case{"loneLow", std::u16string(1, char16_t(0xDE00)), "\xEF\xBF\xBD"},
                    Utf16Case{"highAtEnd", u"a" + std::u16string(1, char16_t(0xD800)), "a\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextConversion, EmptyInputFailsWithInvalidParameter) {
    char16_t wide[4] = {u'#'};
    char narrow[4] = {'#'};
    // Only the buffer forms report empty input as an error; the string forms below turn it into an
    // empty string.
    EXPECT_EQ(platform::utf8ToUtf16("", wide).error, platform::kErrorInvalidParameter);
    EXPECT_EQ(platform::utf16ToUtf8(u"", narrow).error, platform::kErrorInvalidParameter);
    EXPECT_EQ(platform::toUtf16(""), u"");
    EXPECT_EQ(platform::toUtf8(u""), "");
}

TEST(TextConversion, TooSmallOutputFailsAndWritesNothing) {
    // One unit short: "abc" needs three.
    char16_t wide[2] = {u'#', u'#'};
    const platform::ConversionResult r16 = platform::utf8ToUtf16("abc", wide);
    EXPECT_EQ(r16.error, platform::kErrorInsufficientBuffer);
    EXPECT_EQ(r16.length, 0u);
    // Room for "ab" was there, so the untouched first unit shows that no partial result is left
    // behind.
    EXPECT_EQ(wide[0], u'#');

    char narrow[3] = {'#', '#', '#'};
    // The span hides the third byte of the array, and U+20AC needs all three.
    EXPECT_EQ(platform::utf16ToUtf8(u"\u20AC", std::span<char>(narrow, 2)).error, platform::kErrorInsufficientBuffer);
    EXPECT_EQ(narrow[0], '#');
    // With the whole array the text fits exactly; no room for a terminator is asked for.
    EXPECT_EQ(platform::utf16ToUtf8(u"\u20AC", narrow).length, 3u);
}
// The exact forms give a text only where the replacement rules leave it alone, so a path never
// comes out as another name.
TEST(TextConversion, ExactFormsRefuseWhatTheReplacementWouldChange) {
    // Only the first element gets the marker, the rest are zero. That is enough, as every refused
    // text starts with a valid "a" that would overwrite it if units were written before the fault
    // was found.
    char16_t wide[16] = {u'#'};
    char narrow[16] = {'#'};
    // In order: a stray continuation byte, an overlong form, an encoded surrogate, a sequence cut
    // short by the "b", and a byte that UTF-8 never uses.
    for (const char* kind : {"\x80", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xff"}) {
        const std::string text = std::string("a") + kind + "b";
        EXPECT_FALSE(platform::exactUtf16(text)) << kind;
        const platform::ConversionResult buffered = platform::exactUtf8ToUtf16(text, wide);
        EXPECT_EQ(buffered.error, platform::kErrorNoUnicodeTranslation) << kind;
        EXPECT_EQ(buffered.length, 0u) << kind;
    }
    for (const char16_t* kind : {u"\xD800", u"\xDC00", u"\xDBFFx"}) {
        const std::u16string text = std::u16string(u"a") + kind;
        // A narrow stream cannot print char16_t text, so the label goes through the replacing form
        // and shows the lone unit as U+FFFD.
        EXPECT_FALSE(platform::exactUtf8(text)) << platform::toUtf8(kind);
        const platform::ConversionResult buffered = platform::exactUtf16ToUtf8(text, narrow);
        EXPECT_EQ(buffered.error, platform::kErrorNoUnicodeTranslation) << platform::toUtf8(kind);
        EXPECT_EQ(buffered.length, 0u) << platform::toUtf8(kind);
    }
    // These two checks have to come before the successful conversions below, which write to the
    // same buffers.
    EXPECT_EQ(wide[0], u'#') << "a refused text writes nothing";
    EXPECT_EQ(narrow[0], '#') << "a refused text writes nothing";
    // A real U+FFFD, and every other well-formed text, converts both ways.
    EXPECT_EQ(platform::exactUtf16("m\xef\xbf\xbd\xf0\x9f\x98\x80"), u"m\xFFFD\U0001F600");
    EXPECT_EQ(platform::exactUtf8(u"m\xFFFD\U0001F600"), "m\xef\xbf\xbd\xf0\x9f\x98\x80");
    // Empty text is not refused by the string-returning exact form, since there is nothing in it
    // to replace.
    EXPECT_EQ(platform::exactUtf16(""), u"");
    // One unit for "m", one for U+FFFD and two for the surrogate pair make 4; in UTF-8 the same
    // text takes 1 + 3 + 4 = 8 bytes.
    EXPECT_EQ(platform::exactUtf8ToUtf16("m\xef\xbf\xbd\xf0\x9f\x98\x80", wide).length, 4u);
    EXPECT_EQ(std::u16string_view(wide, 4), u"m\xFFFD\U0001F600");
    EXPECT_EQ(platform::exactUtf16ToUtf8(u"m\xFFFD\U0001F600", narrow).length, 8u);
    EXPECT_EQ(std::string_view(narrow, 8), "m\xef\xbf\xbd\xf0\x9f\x98\x80");
}
} // namespace
