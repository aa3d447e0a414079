// Conversions between UTF-8, UTF-16 and the ANSI code page over the platform's converters.
#include "cstdrq/string_utils.hpp"

#include "cstdrq/rq_assert.hpp"
#include "platform/ansi_code_page.hpp"
#include "platform/text_conversion.hpp"
#include "xj/logger.hpp"

#include <climits>

namespace {
// Each converter has the platform call shape: an empty output span asks for the length.
template <typename Out, typename In>
using Converter = platform::ConversionResult (*)(std::basic_string_view<In>, std::span<Out>);

template <typename Out, typename In>
bool convertToString(std::basic_string_view<In> text, std::basic_string<Out>& out, Converter<Out, In> convert) {
    if (text.empty()) {
        out.clear();
        return true;
    }
    const std::size_t length = convert(text, {}).length;
    if (length < 1)
        return false;
    std::basic_string<Out> result(length, Out());
    const std::size_t written = convert(text, result).length;
    if (written == 0)
        return false;
    result.resize(written);
    out = std::move(result);
    return true;
}

template <typename Out, typename In>
bool convertToBuffer(std::basic_string_view<In> text, Out* dst, std::size_t dstSize, Converter<Out, In> convert) {
    if (dstSize == 0)
        return false;
    if (text.empty()) {
        dst[0] = Out();
        return true;
    }
    RQ_ASSERT(dstSize <= INT_MAX);
    const std::size_t length = convert(text, {}).length;
    if (length > 0 && length < dstSize) {
        convert(text, std::span<Out>(dst, length));
        dst[length] = Out();
        return true;
    }
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR,
                   "Failed to convert string: result buffer size is {} and required buffer size is {}\n", dstSize,
                   length);
    return false;
}

// Two steps through a UTF-16 text; the output changes only when both steps give a text.
void convertThroughWide(std::string_view text, std::string& out, Converter<char16_t, char> toWide,
                        Converter<char, char16_t> fromWide) {
    if (text.empty()) {
        out.clear();
        return;
    }
    std::u16string wide;
    if (!convertToString(text, wide, toWide))
        return;
    convertToString(std::u16string_view(wide), out, fromWide);
}
} // namespace

bool zq_utf8tow(std::string_view text, std::u16string& out) {
    return convertToString(text, out, platform::utf8ToUtf16);
}

bool zq_utf8tow(std::string_view text, char16_t* dst, std::size_t dstSize) {
    return convertToBuffer(text, dst, dstSize, platform::utf8ToUtf16);
}

bool zq_wtoutf8(std::u16string_view text, std::string& out) {
    return convertToString(text, out, platform::utf16ToUtf8);
}

bool zq_wtoutf8(std::u16string_view text, char* dst, std::size_t dstSize) {
    return convertToBuffer(text, dst, dstSize, platform::utf16ToUtf8);
}

bool zq_acptow(std::string_view text, std::u16string& out) { return convertToString(text, out, platform::ansiToUtf16); }

bool zq_wtoacp(std::u16string_view text, std::string& out) { return convertToString(text, out, platform::utf16ToAnsi); }

bool zq_wtoacp(std::u16string_view text, char* dst, std::size_t dstSize) {
    return convertToBuffer(text, dst, dstSize, platform::utf16ToAnsi);
}

void zq_acptoutf8(std::string_view text, std::string& out) {
    convertThroughWide(text, out, platform::ansiToUtf16, platform::utf16ToUtf8);
}

void zq_utf8toacp(std::string_view text, std::string& out) {
    convertThroughWide(text, out, platform::utf8ToUtf16, platform::utf16ToAnsi);
}

void zq_asciitow(std::string_view text, std::u16string& out) {
    out.clear();
    out.reserve(text.size());
    for (const char c : text)
        out.push_back(static_cast<char16_t>(static_cast<std::int16_t>(static_cast<signed char>(c))));
}

int decodeUtf8Char(const char* text, char16_t* out) {
    const int length = utf8SequenceLength(static_cast<std::uint8_t>(text[0]));
    // 0 for continuation bytes and for 0xC0, 0xC1 and 0xF5..0xFF, which never lead.
    if (text[0] == '\0' || length == 0)
        return 0;
    // A terminator inside the sequence makes it incomplete; never read past it.
    for (int i = 1; i < length; ++i) {
        if (text[i] == '\0')
            return 0;
    }
    // An invalid sequence converts to a replacement character plus at least one more unit, so
    // exactly one unit means a valid sequence of the basic plane.
    const std::string_view sequence(text, static_cast<std::size_t>(length));
    char16_t unit[1];
    if (platform::utf8ToUtf16(sequence, {}).length != 1)
        return 0;
    platform::utf8ToUtf16(sequence, unit);
    *out = unit[0];
    return length;
}
