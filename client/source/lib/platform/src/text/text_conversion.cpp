/*
 * Converts between UTF-8 and UTF-16 in both directions by way of single code points. One template,
 * convert, does the work from a decoder, a measure and an encoder: it first adds up the needed
 * length, then writes. The plain functions replace malformed input with U+FFFD, while the exact
 * ones first check the text with the same decoders and refuse it. The string-returning functions
 * call the span versions twice, once for the size and once for the content.
 */
#include "platform/text_conversion.hpp"

#include "platform/last_error_codes.hpp"

namespace platform {
namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool inRange(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// Decodes one code point starting at `pos` and advances past it. An invalid sequence yields
// U+FFFD and consumes its maximal valid prefix (at least one byte), as Unicode recommends.
char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }

    std::size_t trailing = 0;
    // Only the second byte ever has a narrower range; it depends on the lead and rules out
    // overlong forms, surrogates and values above U+10FFFF.
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    char32_t value = 0;
    if (inRange(lead, 0xC2, 0xDF)) {
        trailing = 1;
        value = lead & 0x1F;
    } else if (inRange(lead, 0xE0, 0xEF)) {
        trailing = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            secondLow = 0xA0; // overlong
        else if (lead == 0xED)
            secondHigh = 0x9F; // surrogates
    } else if (inRange(lead, 0xF0, 0xF4)) {
        trailing = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            secondLow = 0x90; // overlong
        else if (lead == 0xF4)
            secondHigh = 0x8F; // above U+10FFFF
    } else {
        // A stray trailing byte, or a lead that no valid sequence uses (C0, C1, F5 and above).
        ++pos;
        return kReplacement;
    }

    std::size_t next = pos + 1;
    for (std::size_t i = 0; i < trailing; ++i, ++next) {
        const unsigned char low = i == 0 ? secondLow : 0x80;
        const unsigned char high = i == 0 ? secondHigh : 0xBF;
        if (next >= text.size() || !inRange(byte(next), low, high)) {
            // The byte that did not fit is not consumed and is decoded next as a lead: E2 82 41
            // gives one U+FFFD and then the letter A.
            pos = next;
            return kReplacement;
        }
        value = (value << 6) | (byte(next) & 0x3F);
    }
    pos = next;
    return value;
}

char32_t decodeUtf16(std::u16string_view text, std::size_t& pos) {
    const char16_t unit = text[pos++];
    if (unit < 0xD800 || unit > 0xDFFF)
        return unit;
    // A high surrogate counts only with a low one right after it: D83D DE00 gives 0x10000 + 0xF400
    // + 0x200 = 0x1F600. Otherwise only the lone unit is consumed and replaced.
    if (unit <= 0xDBFF && pos < text.size() && text[pos] >= 0xDC00 && text[pos] <= 0xDFFF) {
        const char16_t low = text[pos++];
        return 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
    }
    return kReplacement;
}

std::size_t utf16Units(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

std::size_t utf8Bytes(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Measure and encode must agree on the length of each code point, because the writing loop has no
// bounds check of its own and relies on the total from the first pass.
template <typename Unit, typename Input, typename Decode, typename Measure, typename Encode>
ConversionResult convert(Input input, std::span<Unit> output, Decode decode, Measure measure, Encode encode) {
    if (input.empty())
        return {0, kErrorInvalidParameter};
    std::size_t needed = 0;
    for (std::size_t pos = 0; pos < input.size();)
        needed += measure(decode(input, pos));
    if (output.empty())
        return {needed, kErrorSuccess};
    // Decided before anything is written, so a short buffer is left unchanged.
    if (needed > output.size())
        return {0, kErrorInsufficientBuffer};
    Unit* out = output.data();
    for (std::size_t pos = 0; pos < input.size();)
        out = encode(decode(input, pos), out);
    return {needed, kErrorSuccess};
}

char16_t* encodeUtf16(char32_t cp, char16_t* out) {
    if (cp >= 0x10000) {
        // Twenty bits remain after the subtraction, ten for each surrogate: 0x1F600 leaves 0xF600,
        // which gives D83D and DE00.
        cp -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        *out++ = static_cast<char16_t>(cp);
    }
    return out;
}

// Each trailing byte carries six bits, highest first: U+20AC takes the three-byte branch and gives
// E2 82 AC.
char* encodeUtf8(char32_t cp, char* out) {
    const auto put = [&](unsigned value) { *out++ = static_cast<char>(value); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
    return out;
}

// Whether the text decodes with no replacement: a U+FFFD it holds as such is kept, a replaced
// sequence or unit is not.
bool isWellFormed(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        // The decoder gives U+FFFD both for a real one and for a bad sequence, so the bytes it
        // consumed tell them apart.
        if (decodeUtf8(text, pos) == kReplacement && text.substr(start, pos - start) != "\xEF\xBF\xBD")
            return false;
    }
    return true;
}

bool isWellFormed(std::u16string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (decodeUtf16(text, pos) == kReplacement && text[start] != kReplacement)
            return false;
    }
    return true;
}
} // namespace

ConversionResult utf8ToUtf16(std::string_view input, std::span<char16_t> output) {
    return convert(input, output, decodeUtf8, utf16Units, encodeUtf16);
}

ConversionResult utf16ToUtf8(std::u16string_view input, std::span<char> output) {
    return convert(input, output, decodeUtf16, utf8Bytes, encodeUtf8);
}

std::u16string toUtf16(std::string_view input) {
    // The empty output makes the first call a size query, so the buffer has exactly the length
    // that the second call needs. Empty input reports length 0 and gives an empty string.
    std::u16string result(utf8ToUtf16(input, {}).length, u'\0');
    if (!result.empty())
        utf8ToUtf16(input, result);
    return result;
}

std::string toUtf8(std::u16string_view input) {
    std::string result(utf16ToUtf8(input, {}).length, '\0');
    if (!result.empty())
        utf16ToUtf8(input, result);
    return result;
}

ConversionResult exactUtf8ToUtf16(std::string_view input, std::span<char16_t> output) {
    // Checked even when only the size is asked for. Empty input passes here and then gets the
    // invalid-parameter error from the conversion.
    if (!isWellFormed(input))
        return {0, kErrorNoUnicodeTranslation};
    return utf8ToUtf16(input, output);
}

ConversionResult exactUtf16ToUtf8(std::u16string_view input, std::span<char> output) {
    if (!isWellFormed(input))
        return {0, kErrorNoUnicodeTranslation};
    return utf16ToUtf8(input, output);
}

// A text has an exact form when the replacement rules leave it alone: then, and only then, it
// comes back from the other encoding as it was.
std::optional<std::u16string> exactUtf16(std::string_view input) {
    if (!isWellFormed(input))
        return std::nullopt;
    return toUtf16(input);
}

// Here an empty text has an exact form, the empty string, unlike in the span version, which
// reports an error for it.
std::optional<std::string> exactUtf8(std::u16string_view input) {
    if (!isWellFormed(input))
        return std::nullopt;
    return toUtf8(input);
}
} // namespace platform
