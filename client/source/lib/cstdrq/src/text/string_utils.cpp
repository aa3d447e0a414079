// Comparisons, searches, UTF-8 checks, trimming, narrow formatting and the shared text objects.
// Character classes are those of the "C" locale whatever the process locale is: bytes at or
// above 0x80 are never letters, digits or whitespace.
#include "cstdrq/string_utils.hpp"

#include "cstdrq/rq_assert.hpp"
#include "platform/hex_digit.hpp"

#include <cstdio>
#include <cstring>

namespace {
// Counts the terminator, so a formatted text keeps at most 2047 bytes and the rest is cut.
constexpr std::size_t kFormatBufferSize = 2048;

int foldAscii(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// The cast to unsigned char comes first so that bytes at or above 0x80 become 128..255 rather than
// negative numbers; folding then leaves them unchanged.
unsigned char foldByte(char c) { return static_cast<unsigned char>(foldAscii(static_cast<unsigned char>(c))); }

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The range from '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage
// return.
bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int sign(int value) { return (value > 0) - (value < 0); }

// Position of the first occurrence of `pattern` in `text` at or after `from`, or npos.
std::size_t find(std::string_view text, std::string_view pattern, std::size_t from, bool caseSensitive) {
    if (caseSensitive)
        return text.find(pattern, from);
    // The bound is written as a sum because text.size() - pattern.size() would wrap around when
    // the pattern is the longer one.
    for (std::size_t i = from; i + pattern.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < pattern.size() && foldByte(text[i + k]) == foldByte(pattern[k]))
            ++k;
        if (k == pattern.size())
            return i;
    }
    return std::string_view::npos;
}

// The underscore joins words, so a whole-word search for "cat" does not accept "cat_1".
bool isWordCharacter(char c) { return isAsciiAlnum(c) || c == '_'; }

// Static storage starts zeroed, so both texts read as empty until something is written through the
// storage spans at the end of the file.
char s_systemInfoText[kSystemInfoTextSize];
char16_t s_systemInfoTextW[kSystemInfoTextSize];
} // namespace

// ---- comparisons --------------------------------------------------------------------------------

int zq_strcmp(const char* narrow, const char16_t* wide) {
    // A difference or a shared terminator ends the walk, so neither text is read past its end. A
    // narrow byte at or above 0x80 is negative here and sorts below every UTF-16 unit: 0xE9
    // becomes -23, and against the unit 0xE9 (233) the result is -1.
    for (;; ++narrow, ++wide) {
        // Narrow characters compare as signed, as the engine's C library has them.
        const int n = static_cast<signed char>(*narrow); // NOLINT(bugprone-signed-char-misuse)
        const int w = static_cast<int>(*wide);
        if (n != w || n == 0)
            return sign(n - w);
    }
}

// Negating is enough to swap the operands because the other overload returns only -1, 0 or 1.
int zq_strcmp(const char16_t* wide, const char* narrow) { return -zq_strcmp(narrow, wide); }

int zq_stricmp(const char* narrow, const char16_t* wide) {
    for (;; ++narrow, ++wide) {
        const int n = foldAscii(static_cast<unsigned char>(*narrow));
        const int w = foldAscii(*wide & 0xFF);
        if (n == 0 || n != w)
            return n - w;
    }
}

int zq_stricmp(const char16_t* wide, const char* narrow) {
    for (;; ++narrow, ++wide) {
        const int w = foldAscii(*wide & 0xFF);
        const int n = foldAscii(static_cast<unsigned char>(*narrow));
        if (w == 0 || w != n)
            return w - n;
    }
}

int zq_stricmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (foldByte(*a) != foldByte(*b) || *a == '\0')
            return static_cast<signed char>(*a) - static_cast<signed char>(*b);
    }
}

// Looks at no more than n bytes and stops early at a terminator, so n may exceed either length.
// The result is the difference of the folded bytes, and n == 0 counts as equal.
int zq_strnicmp(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const int fa = foldByte(a[i]);
        const int fb = foldByte(b[i]);
        if (fa != fb || fa == 0)
            return fa - fb;
    }
    return 0;
}

// ---- search and matching ------------------------------------------------------------------------

bool stringContains(std::string_view text, std::string_view pattern, bool caseSensitive, bool wholeWord) {
    if (!wholeWord) {
        // An empty pattern is found in any text but an empty one; the whole-word search below
        // accepts it even there.
        if (pattern.empty())
            return !text.empty();
        return find(text, pattern, 0, caseSensitive) != std::string_view::npos;
    }
    if (pattern.empty())
        return true;
    // The search resumes one byte after a rejected hit, not after its end, so overlapping hits are
    // seen. For "a-a" in "xa-a-a" the hit at 1 fails because 'x' precedes it, and the hit at 3
    // succeeds.
    for (std::size_t at = find(text, pattern, 0, caseSensitive); at != std::string_view::npos;
         at = find(text, pattern, at + 1, caseSensitive)) {
        const std::size_t end = at + pattern.size();
        const bool startsWord = at == 0 || !isWordCharacter(text[at - 1]);
        const bool endsWord = end == text.size() || !isWordCharacter(text[end]);
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

// Greedy match with a single point of return: only the latest star is remembered, which keeps the
// walk free of recursion. For "abcbd" against "a*bd", the star first takes nothing and "bd" fails
// at 'c'; it then grows to "b" and to "bc", after which "bd" matches to the end.
bool matchWildcard(std::string_view text, std::string_view pattern) {
    if (pattern.empty())
        return text.empty();
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t t = 0;
    std::size_t p = 0;
    std::size_t star = kNone;
    std::size_t starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (text[t] == pattern[p] || pattern[p] == '?')) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p;
            starText = t;
            ++p;
        } else if (star == kNone) {
            return false;
        } else {
            // Let the last star swallow one more character and try again after it.
            t = ++starText;
            p = star + 1;
        }
    }
    // The text is used up, so what remains of the pattern may only be stars, which match nothing:
    // "ab" fits "ab**" but not "ab*c".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// ---- UTF-8 checks and repair --------------------------------------------------------------------

int utf8SequenceLength(std::uint8_t lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Returns the lead position of the first broken sequence, not the byte that broke it, or null when
// none is found.
const char* findInvalidUtf8(const char* text) {
    while (*text != '\0') {
        const int length = utf8SequenceLength(static_cast<std::uint8_t>(*text));
        if (length == 0)
            return text;
        // A terminator is not a continuation byte, so the walk never passes it.
        for (int i = 1; i < length; ++i) {
            if ((static_cast<std::uint8_t>(text[i]) & 0xC0) != 0x80)
                return text;
        }
        text += length;
    }
    return nullptr;
}

bool isValidUtf8(const char* text) { return findInvalidUtf8(text) == nullptr; }

// Appends to out without clearing it. Each offending byte becomes four characters, so 0xFF turns
// into "0xFF", while the valid stretches between are copied as they are.
void toValidUtf8Str(const char* text, std::string& out) {
    if (text == nullptr || *text == '\0')
        return;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char* bad = findInvalidUtf8(text); bad != nullptr; bad = findInvalidUtf8(text)) {
        out.append(text, bad);
        const auto value = static_cast<std::uint8_t>(*bad);
        // Holds because a byte below 0x80 is a complete one-byte sequence and is never reported.
        RQ_ASSERT(value >= 128);
        const char repair[4] = {'0', 'x', kHex[value >> 4], kHex[value & 0x0F]};
        out.append(repair, sizeof(repair));
        // Only the one bad byte is skipped; the bytes after it are checked afresh, so a valid
        // character directly behind a broken lead survives.
        text = bad + 1;
    }
    out.append(text);
}

// ---- other --------------------------------------------------------------------------------------

void trimLeft(std::string& text) {
    std::size_t start = 0;
    while (start < text.size() && isAsciiSpace(text[start]))
        ++start;
    text.erase(0, start);
}

void trimRight(std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && isAsciiSpace(text[end - 1]))
        --end;
    text.erase(end);
}

void trimWhitespace(std::string& text) {
    trimLeft(text);
    trimRight(text);
}

std::string formatStringV(const char* format, va_list args) {
    char buffer[kFormatBufferSize];
    buffer[0] = '\0';
    // A formatting error gives an empty text instead of a partly filled buffer.
    if (std::vsnprintf(buffer, sizeof(buffer), format, args) < 0)
        buffer[0] = '\0';
    buffer[sizeof(buffer) - 1] = '\0';
    return std::string(buffer);
}

std::string formatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string result = formatStringV(format, args);
    va_end(args);
    return result;
}

void replaceAll(std::string& text, const char* from, const char* to) {
    const std::size_t fromLength = std::strlen(from);
    // An empty search text would match at every position, and the loop could go on without end.
    RQ_ASSERT(fromLength != 0);
    const std::size_t toLength = std::strlen(to);
    // The search continues behind the inserted text, so a replacement that contains the search
    // text is not replaced again: "a" to "aa" turns "aba" into "aabaa" and stops.
    for (std::size_t at = text.find(from, 0, fromLength); at != std::string::npos;
         at = text.find(from, at + toLength, fromLength)) {
        text.replace(at, fromLength, to, toLength);
    }
}

int hexDigitValue(char c) { return platform::hexDigit(c); }

int hexDigitValue(char16_t c) { return platform::hexDigit(static_cast<char32_t>(c)); }

// Never destroyed: a text converted in an exit job that runs after the static destructors finds
// it whole.
const std::locale& getClassicLocale() {
    static const std::locale& s_classic = *new std::locale("C");
    return s_classic;
}

const char* getSystemInfoText() { return s_systemInfoText; }

const char16_t* getSystemInfoTextW() { return s_systemInfoTextW; }

namespace ZQ::Detail {
// Gives writable access to the same buffer that getSystemInfoText returns, so a write here shows
// through pointers handed out earlier.
std::span<char, kSystemInfoTextSize> systemInfoTextStorage() { return s_systemInfoText; }

std::span<char16_t, kSystemInfoTextSize> systemInfoTextStorageW() { return s_systemInfoTextW; }
} // namespace ZQ::Detail
