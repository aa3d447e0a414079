/*
 * Pins down the exact results of a set of string helpers: conversion between UTF-8, ANSI and
 * UTF-16, comparison, search and wildcard matching, UTF-8 checking and repair, trimming,
 * formatting and replacing. Most tests hold a local table of inputs and expected values, then loop
 * over it and call the helpers on each row. The expectations are non-fatal, so one bad row does
 * not hide the rows after it, and the scoped traces tell which row failed. The tests share no
 * variables and can run in any order. Edge cases such as empty input, exact buffer sizes and
 * malformed bytes sit in the same tables as the ordinary ones.
 */
#include "cstdrq/string_utils.hpp"

#include "cstdrq_test_support.hpp"
#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {
using meshfold::testing::LogCapture;

// ---- conversions --------------------------------------------------------------------------------

TEST(StringConversion, GrowableFormsConvertAndEmptyInputEmptiesTheOutput) {
    struct Case {
        const char* name;
        std::string narrow;
        std::u16string wide;
        bool utf8; // false: the narrow side is ANSI
    };
    // Each row is checked in both directions, so it has to survive the round trip unchanged. The
    // ANSI rows need a code page that maps 0x80 to U+20AC and 0xE9 to U+00E9, as Windows-1252
    // does; under another one they would fail.
    const Case cases[] = {
        {"ascii utf8", "path/file.txt", u"path/file.txt", true},
        {"multi-byte utf8", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC", true},
        {"pair utf8", "\xF0\x9F\x98\x80", u"\U0001F600", true},
        {"ascii ansi", "abc", u"abc", false},
        {"euro and e-acute ansi", "\x80\xE9", u"\u20AC\u00E9", false},
        {"empty utf8", "", u"", true},
        {"empty ansi", "", u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start non-empty so that a conversion which appends, or returns early on
        // empty input without clearing, shows up as leftover "stale" text.
        std::u16string wide = u"stale";
        std::string narrow = "stale";
        EXPECT_TRUE(c.utf8 ? zq_utf8tow(c.narrow, wide) : zq_acptow(c.narrow, wide));
        EXPECT_TRUE(c.utf8 ? zq_wtoutf8(c.wide, narrow) : zq_wtoacp(c.wide, narrow));
        EXPECT_EQ(wide, c.wide);
        EXPECT_EQ(narrow, c.narrow);
    }
}

// Lossy conversion still counts as success: an undecodable byte turns into U+FFFD and a character
// the ANSI code page lacks turns into '?'. The return value therefore does not tell a caller that
// text was lost.
TEST(StringConversion, InvalidInputConvertsLikeTheSystemConverter) {
    std::u16string wide;
    EXPECT_TRUE(zq_utf8tow("a\xFFz", wide));
    EXPECT_EQ(wide, u"a\uFFFDz");
    std::string ansi;
    EXPECT_TRUE(zq_wtoacp(u"x\u4E2Dy", ansi));
    EXPECT_EQ(ansi, "x?y");
}

// A buffer must hold the result and its terminator; a buffer of exactly the result's length is
// too small and says so.
TEST(StringConversion, BufferFormsNeedRoomForTheTerminator) {
    struct Case {
        const char* name;
        std::function<bool(std::size_t)> convert; // into a 16-unit buffer, using the size given
        std::function<std::u16string()> contents; // what the buffer holds, as UTF-16
        // Length of the result in units of the output buffer, without the terminator. For "utf8 to
        // wide" five input bytes give three UTF-16 units, so 3 is refused and 4 is the smallest
        // size that works.
        std::size_t required;
        std::u16string expected;
    };
    // Both arrays start uninitialised, so the contents callbacks may run only after a successful
    // conversion has written a terminator. They are larger than any size passed in.
    char16_t wide[16];
    char narrow[16];
    const auto wideText = [&] { return std::u16string(wide); };
    // Widens byte by byte without decoding, so that narrow results can share the UTF-16 expected
    // field. The cast through unsigned char matters: byte 0x80 becomes U+0080, where a signed char
    // would be sign-extended to 0xFF80.
    const auto narrowText = [&] {
        std::u16string out;
        for (const char* p = narrow; *p != '\0'; ++p)
            out.push_back(static_cast<unsigned char>(*p));
        return out;
    };
    const Case cases[] = {
        {"utf8 to wide", [&](std::size_t n) { return zq_utf8tow("\xC3\xA9t\xC3\xA9", wide, n); }, wideText, 3,
         u"\u00E9t\u00E9"},
        {"wide to utf8", [&](std::size_t n) { return zq_wtoutf8(u"\u00E9t", narrow, n); }, narrowText, 3,
         u"\u00C3\u00A9t"},
        {"wide to ansi", [&](std::size_t n) { return zq_wtoacp(u"\u20ACab", narrow, n); }, narrowText, 3, u"\u0080ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each row, so the line counts below start from zero.
        LogCapture log;
        EXPECT_FALSE(c.convert(c.required));
        // Both numbers in the message are equal because the required size is reported without the
        // terminator: with size 3 it reads 3 and 3, although the call succeeds only from 4 on.
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"ERROR: [Other] Failed to convert string: result buffer size is " +
                                           std::to_string(c.required) + " and required buffer size is " +
                                           std::to_string(c.required) + "\n"});
        EXPECT_TRUE(c.convert(c.required + 1));
        EXPECT_EQ(c.contents(), c.expected);
        // Still one line, the one from the refused call: a conversion that succeeds logs nothing.
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_FALSE(c.convert(0)); // nothing to write into, nothing logged
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

TEST(StringConversion, BufferFormsWriteOnlyTheTerminatorForEmptyInput) {
    // A size of 1 has room for the terminator alone. The '#' marks show that slot 0 was written
    // and that the wide form left slot 1 untouched.
    char16_t wide[2] = {u'#', u'#'};
    char narrow[2] = {'#', '#'};
    EXPECT_TRUE(zq_utf8tow("", wide, 1));
    EXPECT_TRUE(zq_wtoutf8(u"", narrow, 1));
    EXPECT_EQ(wide[0], u'\0');
    EXPECT_EQ(narrow[0], '\0');
    EXPECT_EQ(wide[1], u'#');
}

TEST(StringConversion, TwoStepAndByteForms) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case toUtf8[] = {{"plain", "abc", "abc"},
                           {"euro", "\x80", "\xE2\x82\xAC"},
                           {"latin1", "caf\xE9", "caf\xC3\xA9"},
                           {"empty", "", ""}};
    for (const Case& c : toUtf8) {
        SCOPED_TRACE(c.name);
        std::string out = "stale";
        zq_acptoutf8(c.input, out);
        EXPECT_EQ(out, c.expected);
        std::string back = "stale";
        // Runs the row backwards: the expected UTF-8 becomes the input and must give the ANSI
        // bytes again.
        zq_utf8toacp(c.expected, back);
        EXPECT_EQ(back, c.input);
    }

    std::u16string wide = u"stale";
    zq_asciitow(std::string("a\x7F\x80\xFF", 4), wide);
    // Bytes are widened as signed char, not decoded: 0x7F stays as it is, 0x80 is -128 and becomes
    // 0xFF80, and 0xFF is -1 and becomes 0xFFFF.
    EXPECT_EQ(wide, (std::u16string{u'a', 0x7F, 0xFF80, 0xFFFF}));
}

TEST(StringConversion, DecodeUtf8Char) {
    struct Case {
        const char* text;
        // Number of bytes consumed, or 0 when no single UTF-16 unit can be produced. Text after
        // the first character is ignored: in the second row C3 A9 gives 0xE9 with 2 bytes used,
        // and the 'x' plays no part.
        int used;
        char16_t unit;
    };
    const Case cases[] = {
        {"A", 1, u'A'},
        {"\xC3\xA9x", 2, 0x00E9},
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xEF\xBF\xBD", 3, 0xFFFD}, // the replacement character itself is valid
        {"", 0, 0},                  // terminator
        {"\xC0\x80", 0, 0},          // never-leading bytes
        {"\xC1\xBF", 0, 0},
        {"\xF5\x80\x80\x80", 0, 0},
        {"\xFF", 0, 0},
        {"\x80", 0, 0},             // continuation byte
        {"\xF0\x9F\x98\x80", 0, 0}, // needs two units
        {"\xC3", 0, 0},             // cut by the terminator: never read past it
        {"\xE2\x82", 0, 0},
        {"\xC3(", 0, 0},        // bad continuation
        {"\xED\xA0\x80", 0, 0}, // encoded surrogate
    };
    for (const Case& c : cases) {
        // PrintToString escapes the raw bytes, which keeps the trace readable for malformed text.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        char16_t unit = u'#';
        EXPECT_EQ(decodeUtf8Char(c.text, &unit), c.used);
        // On a return of 0 the output unit must keep its old value, here '#', so a caller has to
        // test the return value before using the unit.
        EXPECT_EQ(unit, c.used != 0 ? c.unit : u'#');
    }
}

// ---- comparisons --------------------------------------------------------------------------------

TEST(StringCompare, AcrossWidthsAndCase) {
    struct Case {
        const char* narrow;
        const char16_t* wide;
        // Reduced to -1, 0 or 1, unlike the case-insensitive result below, which is the difference
        // of the first unequal characters. For "ab" against "abc" that is 0 - 'c', or -99.
        int strcmpResult;  // zq_strcmp(narrow, wide)
        int stricmpResult; // zq_stricmp(narrow, wide)
    };
    // The two forms can disagree on equality. Byte 0xE9 is -23 as a signed char and so sorts below
    // unit 233, yet the case-insensitive form sees the same low 8 bits and returns 0. Likewise
    // U+0141 is above 'a' in full, but its low byte 0x41 folds to 'a'.
    const Case cases[] = {
        {"abc", u"abc", 0, 0},   {"abc", u"abd", -1, 'c' - 'd'}, {"ab", u"abc", -1, -'c'}, {"abc", u"ab", 1, 'c'},
        {"ABC", u"abc", -1, 0},  {"\xE9", u"\u00E9", -1, 0}, // signed narrow byte against unsigned unit
        {"a", u"\u0141", -1, 0},                             // only the unit's low 8 bits ('A') are compared
        {"", u"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.narrow);
        EXPECT_EQ(zq_strcmp(c.narrow, c.wide), c.strcmpResult);
        // Swapping the arguments selects the overload with the wide text first, which must give
        // the exact negation.
        EXPECT_EQ(zq_strcmp(c.wide, c.narrow), -c.strcmpResult);
        EXPECT_EQ(zq_stricmp(c.narrow, c.wide), c.stricmpResult);
        EXPECT_EQ(zq_stricmp(c.wide, c.narrow), -c.stricmpResult);
    }
}

TEST(StringCompare, NarrowCaseInsensitive) {
    struct Case {
        const char* a;
        const char* b;
        int stricmpResult;
        // Upper limit on the characters compared by zq_strnicmp; the terminator ends the
        // comparison earlier. "abc" and "abd" are equal for n = 2, while "ab" against "abc" with n
        // = 3 reaches the terminator and gives 0 - 'c'.
        std::size_t n;
        int strnicmpResult;
    };
    // For "a" and "B" the whole-string form returns 97 - 66 = 31 and the bounded form 97 - 98 =
    // -1, so even the signs differ. For 0xE9 and 0xC9 one subtracts signed and the other unsigned
    // values, but both arrive at 32.
    const Case cases[] = {
        {"Hello", "hELLO", 0, 5, 0},
        {"abc", "abd", 'c' - 'd', 2, 0},
        {"a", "B", 'a' - 'B', 1, 'a' - 'b'}, // unfolded difference for the whole-string form
        {"ab", "abc", -'c', 3, -'c'},
        {"abc", "ab", 'c', 2, 0},
        {"\xE9", "\xC9", -23 - -55, 1, 0xE9 - 0xC9}, // no folding above ASCII
        {"", "", 0, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(zq_stricmp(c.a, c.b), c.stricmpResult);
        EXPECT_EQ(zq_strnicmp(c.a, c.b, c.n), c.strnicmpResult);
    }
}

// ---- search and matching ------------------------------------------------------------------------

TEST(StringSearch, StringContains) {
    struct Case {
        const char* text;
        const char* pattern;
        bool caseSensitive;
        bool wholeWord;
        bool found;
    };
    // With wholeWord set, a hit counts only if neither neighbour is a letter, digit or underscore;
    // the ends of the text count as boundaries. In "catcat cat" the hits at 0 and 3 are rejected
    // and the one at 7 is accepted.
    const Case cases[] = {
        {"concat", "cat", true, false, true},
        {"the cat.", "cat", true, true, true},
        {"concat", "cat", true, true, false},
        {"xaa", "a", true, true, false},        // every 'a' touches an alphanumeric neighbour
        {"cat_food", "cat", true, true, false}, // '_' belongs to the word
        {"a-cat-b", "cat", true, true, true},
        {"cat", "cat", true, true, true},
        {"catcat cat", "cat", true, true, true}, // later occurrences are tried
        {"The Cat", "cat", true, false, false},
        {"The Cat", "cat", false, false, true},
        {"The CAT!", "cat", false, true, true},
        {"abc", "", true, false, true}, // empty pattern: any non-empty text
        {"", "", true, false, false},
        {"", "", true, true, true}, // whole word: empty pattern always found
        {"ab", "abc", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        EXPECT_EQ(stringContains(c.text, c.pattern, c.caseSensitive, c.wholeWord), c.found);
    }
}

TEST(StringSearch, MatchWildcard) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    // The pattern has to cover the whole text; '*' takes zero or more characters and '?' exactly
    // one. For "abcbd" against "a*bd" the first 'b' is followed by 'c', not 'd', so the star has
    // to grow to "bc" before "bd" fits the end.
    const Case cases[] = {
        {"ab", "a*b", true},
        {"axxb", "a*b", true},
        {"ab", "a?b", false},
        {"axb", "a?b", true},
        {"", "*", true},
        {"", "", true},
        {"a", "", false},
        {"", "?", false},
        {"a*xb", "a*b", false},  // a literal star in the text is matched literally
        {"abcbd", "a*bd", true}, // backtracking past a false start
        {"abc", "a*", true},
        {"abc", "*c*", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"ABC", "abc", false}, // case-sensitive
        {"file.primitives", "*.primitives", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        EXPECT_EQ(matchWildcard(c.text, c.pattern), c.matches);
    }
}

// ---- UTF-8 checks and repair --------------------------------------------------------------------

TEST(Utf8Validity, FindAndRepair) {
    struct Case {
        const char* text;
        // Byte offset of the first offending byte, not a character index.
        int invalidAt; // -1: valid
        const char* repaired;
    };
    // Repair turns each offending byte into the four characters 0xNN and carries on at the very
    // next byte. A truncated F4 8F BF thus yields three replacements, since the two continuation
    // bytes are strays once their lead is rejected. Encoded surrogates pass here although
    // decodeUtf8Char returns 0 for them, so valid text by this check may still fail to decode
    // there.
    const Case cases[] = {
        {"plain", -1, "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", -1, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"ab\xE2", 2, "ab0xE2"}, // lone lead byte at the end
        {"\x80z", 0, "0x80z"},
        {"a\xC3(b", 1, "a0xC3(b"},
        {"\xC0\xAF", 0, "0xC00xAF"}, // never-leading byte, then a stray continuation
        {"\xF5\x80\x80\x80", 0, "0xF50x800x800x80"},
        {"\xE0\x80\x80", -1, "\xE0\x80\x80"}, // overlong forms are let through
        {"\xED\xA0\x80", -1, "\xED\xA0\x80"}, // and so are encoded surrogates
        {"\xF4\x8F\xBF", 0, "0xF40x8F0xBF"},  // cut short
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        const char* bad = findInvalidUtf8(c.text);
        EXPECT_EQ(bad == nullptr ? -1 : static_cast<int>(bad - c.text), c.invalidAt);
        EXPECT_EQ(isValidUtf8(c.text), c.invalidAt < 0);
        // The prefix shows that toValidUtf8Str appends to its output instead of replacing it.
        std::string out = "kept:";
        toValidUtf8Str(c.text, out);
        EXPECT_EQ(out, std::string("kept:") + c.repaired);
    }
    std::string out = "kept";
    // Null text is accepted and appends nothing.
    toValidUtf8Str(nullptr, out);
    EXPECT_EQ(out, "kept");
}

TEST(Utf8Validity, SequenceLength) {
    // Values on both sides of each change in length. 0 marks a byte that cannot start a sequence:
    // continuation bytes, C0 and C1, which could only begin overlong forms, and F5 upwards, which
    // would exceed U+10FFFF.
    const std::pair<int, int> cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 0}, {0xC1, 0}, {0xC2, 2},
                                         {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, 0}, {0xFF, 0}};
    // The lead is kept as an int so that a failure prints a number; a std::uint8_t would be
    // streamed as a character.
    for (const auto& [lead, length] : cases)
        EXPECT_EQ(utf8SequenceLength(static_cast<std::uint8_t>(lead)), length) << lead;
}

// ---- trimming, formatting, replacing ------------------------------------------------------------

TEST(StringEdit, Trim) {
    struct Case {
        std::string text;
        std::string left, right, both;
    };
    // Leaving 0xA0 alone matters for UTF-8 text, where it can be the last byte of a character, as
    // in C3 A0; trimming it would cut that character in half.
    const Case cases[] = {
        {" \t a b \r\n", "a b \r\n", " \t a b", "a b"},
        {"   ", "", "", ""},
        {"", "", "", ""},
        {"\v\fx\v\f", "x\v\f", "\v\fx", "x"},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"}, // bytes above ASCII are not blanks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // The trim functions edit in place, so each one gets its own copy.
        std::string left = c.text, right = c.text, both = c.text;
        trimLeft(left);
        trimRight(right);
        trimWhitespace(both);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
        EXPECT_EQ(both, c.both);
    }
}

TEST(StringEdit, FormatString) {
    EXPECT_EQ(formatString("%s=%d (%.2f) %05x %zu%%", "w", -3, 1.5, 255u, std::size_t{7}), "w=-3 (1.50) 000ff 7%");
    const std::string long3000(3000, 'x');
    // Output is capped at 2047 characters and the rest is dropped without an error. The next check
    // shows that text of exactly that length is kept whole.
    EXPECT_EQ(formatString("%s", long3000.c_str()), long3000.substr(0, 2047));
    EXPECT_EQ(formatString("%s", std::string(2047, 'y').c_str()).size(), 2047u);
}

TEST(StringEdit, FormatWString) {
    struct Case {
        const char* name;
        // Filled in while the table is built, because the rows pass different argument lists. The
        // formatting has therefore already run when the loop sets its trace.
        std::u16string result;
        std::u16string expected;
    };
    const std::u16string long3000(3000, u'x');
    // %s and %c take UTF-16 arguments, while %S, %hs, %C and %hc take narrow ones, with %S
    // decoding UTF-8. %hu keeps 16 bits, so 65537 prints as 1, and 2.25 at one decimal is an exact
    // tie that goes to the even 2.2. The unknown %y is copied through without consuming an
    // argument, which leaves 5 for %d. INT_MIN as a width means left-justified, and its magnitude
    // does not fit in an int.
    const Case cases[] = {
        {"wide text", formatWString(u"[%s|%-4s|%3s|%.2s]", u"\u20AC", u"ab", u"c", u"xyz"), u"[\u20AC|ab  |  c|xy]"},
        {"narrow text", formatWString(u"%S %hs", "caf\xC3\xA9", "b"), u"caf\u00E9 b"},
        {"chars", formatWString(u"%c%C%hc", u'\u00E9', 'a', 'b'), u"\u00E9ab"},
        {"numbers",
         formatWString(u"%d %5.1f %#x %lld %hu %zu %%", -7, 2.25, 255u, -9000000000LL, 65537u, std::size_t{42}),
         u"-7   2.2 0xff -9000000000 1 42 %"},
        {"star width", formatWString(u"[%*d][%-*d]", 4, 7, 3, 1), u"[   7][1  ]"},
        {"null text", formatWString(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
        {"unknown conversion", formatWString(u"%y%d", 5), u"%y5"},
        {"cut", formatWString(u"%s", long3000.c_str()), long3000.substr(0, 2047)},
        // Padding stops at the cut instead of being built in full first.
        {"largest star width", formatWString(u"%*s", INT_MAX, u"x"), std::u16string(2047, u' ')},
        {"most negative star width", formatWString(u"%*s", INT_MIN, u"x"), u"x" + std::u16string(2046, u' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
    }
}

TEST(StringEdit, ReplaceAll) {
    struct Case {
        std::string text;
        const char* from;
        const char* to;
        std::string expected;
    };
    // The search must resume behind the inserted text. In the "\n" to "\r\n" row the replacement
    // contains the pattern, so searching it again would never end.
    const Case cases[] = {
        {"a\\b\\c", "\\", "/", "a/b/c"},
        {"aaa", "a", "aa", "aaaaaa"}, // inserted text is not searched again
        {"abab", "ab", "", ""},
        {"xyz", "q", "r", "xyz"},
        {"\n\n", "\n", "\r\n", "\r\n\r\n"},
        {"", "a", "b", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        replaceAll(text, c.from, c.to);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

// An empty `from` would be found again at every position for ever; it is a caller's error.
TEST(StringEditDeathTest, ReplaceAllRefusesAnEmptyPattern) {
    // The block runs in a child process, and the pattern is matched against what that child writes
    // to standard error. The log has to be sent there first, or the assertion text would not be
    // seen.
    EXPECT_EXIT(
        {
            cstdrq_test::logToStandardError();
            std::string text = "abc";
            replaceAll(text, "", "x");
        },
        testing::ExitedWithCode(255), "ASSERTION FAILED: fromLength != 0");
}

TEST(StringEdit, HexDigitValue) {
    // Besides the ends of the valid ranges, the table holds their direct neighbours: '/' and ':'
    // around the digits, '@' and 'G' around the upper-case letters, '`' and 'g' around the
    // lower-case ones. An off-by-one in a range check would hit one of them.
    const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1},
                                          {'G', -1}, {' ', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}};
    for (const auto& [c, value] : cases) {
        EXPECT_EQ(hexDigitValue(c), value) << c;
        EXPECT_EQ(hexDigitValue(static_cast<char16_t>(c)), value) << c;
    }
    EXPECT_EQ(hexDigitValue(u'\uFF10'), -1); // full-width digit
}

TEST(StringShared, ClassicLocaleAndSystemInfoText) {
    EXPECT_EQ(getClassicLocale().name(), "C");
    // Compares addresses, so repeated calls must return the same object and not merely an equal
    // locale.
    EXPECT_EQ(&getClassicLocale(), &getClassicLocale());
    EXPECT_EQ(getSystemInfoText(), ZQ::Detail::systemInfoTextStorage().data());
    EXPECT_EQ(getSystemInfoTextW(), ZQ::Detail::systemInfoTextStorageW().data());
}
} // namespace
