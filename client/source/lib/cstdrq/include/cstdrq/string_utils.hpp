// Core text functions: conversions between UTF-8, UTF-16 (wide text) and the ANSI code page
// (Windows-1252), comparisons across character widths, substring and wildcard matching, UTF-8
// validation and repair, trimming, printf-style formatting and replacement.
//
// Conversions that fill a growable string return false and leave the output as it was when the
// text cannot be converted. Conversions into a caller's buffer need room for the result and its
// terminating zero; when it does not fit they log an ERROR (category "Other") and return false.
// Invalid input is never refused: it converts the way the system converter does (U+FFFD for
// invalid UTF-8 or unpaired surrogates, '?' for wide text with no ANSI byte).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <span>
#include <string>
#include <string_view>

// ---- conversions --------------------------------------------------------------------------------

bool zq_utf8tow(std::string_view text, std::u16string& out);
bool zq_utf8tow(std::string_view text, char16_t* dst, std::size_t dstSize);
bool zq_wtoutf8(std::u16string_view text, std::string& out);
bool zq_wtoutf8(std::u16string_view text, char* dst, std::size_t dstSize);
bool zq_acptow(std::string_view text, std::u16string& out);
bool zq_wtoacp(std::u16string_view text, std::string& out);
bool zq_wtoacp(std::u16string_view text, char* dst, std::size_t dstSize);

// Through UTF-16; an empty input empties the output, a failed step leaves it as it was.
void zq_acptoutf8(std::string_view text, std::string& out);
void zq_utf8toacp(std::string_view text, std::string& out);

// One UTF-16 unit per byte, sign-extended: bytes 0x80..0xFF become 0xFF80..0xFFFF.
void zq_asciitow(std::string_view text, std::u16string& out);

// Decodes the UTF-8 sequence at `text` (zero-terminated) into one UTF-16 unit. Returns the bytes
// used, or 0 (and `out` untouched) for the terminator, a byte that cannot lead, an invalid or
// incomplete sequence, or one that needs two units.
int decodeUtf8Char(const char* text, char16_t* out);

// ---- comparisons --------------------------------------------------------------------------------

// -1, 0 or 1: the narrow character as a signed byte against the wide one as an unsigned unit.
int zq_strcmp(const char* narrow, const char16_t* wide);
int zq_strcmp(const char16_t* wide, const char* narrow);
// Folds A-Z of the narrow byte and of the wide unit's low 8 bits; the folded difference.
int zq_stricmp(const char* narrow, const char16_t* wide);
int zq_stricmp(const char16_t* wide, const char* narrow);
// 0 exactly when equal ignoring ASCII case; otherwise the difference of the unfolded bytes (as
// signed bytes) where the folded ones first differ.
int zq_stricmp(const char* a, const char* b);
// At most n bytes; the difference of the folded bytes where they first differ.
int zq_strnicmp(const char* a, const char* b, std::size_t n);

// ---- search and matching ------------------------------------------------------------------------

// With wholeWord, an occurrence counts only when neither neighbour is alphanumeric or '_'.
bool stringContains(std::string_view text, std::string_view pattern, bool caseSensitive, bool wholeWord);
// Case-sensitive; '?' matches one character, '*' any run including none.
bool matchWildcard(std::string_view text, std::string_view pattern);

// ---- UTF-8 checks and repair --------------------------------------------------------------------

// The lead byte where the zero-terminated text stops being valid UTF-8, or null.
const char* findInvalidUtf8(const char* text);
bool isValidUtf8(const char* text);
// 1 to 4, or 0 for a byte that cannot start a sequence.
int utf8SequenceLength(std::uint8_t lead);
// Appends the text to `out` with every invalid byte written as "0xHH".
void toValidUtf8Str(const char* text, std::string& out);

// ---- other --------------------------------------------------------------------------------------

void trimLeft(std::string& text);
void trimRight(std::string& text);
void trimWhitespace(std::string& text);

// printf-style; results are cut to 2,047 units.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatStringV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// Wide format with the wide conventions: "%s" and "%c" take wide text (char16_t), "%hs", "%S",
// "%hc" and "%C" narrow UTF-8 text; numbers as in formatString. "%n" writes nothing.
std::u16string formatWString(const char16_t* format, ...);

// Replaces every occurrence of `from` (not empty) with `to`, left to right, never rescanning
// inserted text.
void replaceAll(std::string& text, const char* from, const char* to);

// 0-9 for '0'-'9', 10-15 for 'A'-'F' and 'a'-'f', else -1.
int hexDigitValue(char c);
int hexDigitValue(char16_t c);

// The classic "C" locale, one object for the process.
const std::locale& getClassicLocale();

// The system-information text gathered at start-up and its UTF-16 copy (empty until the start-up
// step that gathers it has run).
inline constexpr std::size_t kSystemInfoTextSize = 10240;
const char* getSystemInfoText();
const char16_t* getSystemInfoTextW();

namespace ZQ::Detail {
// The buffers behind getSystemInfoText/W, written once by the start-up step that gathers them.
std::span<char, kSystemInfoTextSize> systemInfoTextStorage();
std::span<char16_t, kSystemInfoTextSize> systemInfoTextStorageW();
} // namespace ZQ::Detail
