/*
 * Converts between UTF-8 and UTF-16 in buffers owned by the caller, and splits text into pieces. A
 * failed conversion leaves an empty string if the buffer has room for one.
 */
#include "xj/string_utils.hpp"

#include "platform/last_error_codes.hpp"
#include "platform/text_conversion.hpp"

namespace XJ::StringUtils {
std::error_code utf8tow(std::string_view text, std::span<char16_t> buffer) {
    const auto tooLong = std::make_error_code(std::errc::filename_too_long);
    if (buffer.empty())
        return tooLong;
    const platform::ConversionResult result = platform::exactUtf8ToUtf16(text, buffer);
    if (result.error == platform::kErrorNoUnicodeTranslation) {
        buffer[0] = u'\0';
        return std::make_error_code(std::errc::illegal_byte_sequence);
    }
    // A result that fills the buffer exactly is refused, since the terminator needs a place: 4
    // units need a buffer of 5.
    if (result.error != 0 || result.length >= buffer.size()) {
        buffer[0] = u'\0';
        return tooLong;
    }
    buffer[result.length] = u'\0';
    return {};
}

bool wtoutf8(const char16_t* text, std::size_t length, char* buffer, std::size_t bufferSize) {
    if (buffer == nullptr || bufferSize == 0)
        return false;
    const std::u16string_view input = text != nullptr ? std::u16string_view(text, length) : std::u16string_view();
    const platform::ConversionResult result = platform::exactUtf16ToUtf8(input, std::span<char>(buffer, bufferSize));
    if (result.error != 0 || result.length >= bufferSize) {
        buffer[0] = '\0';
        return false;
    }
    buffer[result.length] = '\0';
    return true;
}

// Runs of separators give no empty pieces. With maxCount 2, "a b c" split at blanks gives "a" and
// "b c", the last piece being the unsplit rest; 0 means no limit. Entries already in `out` count
// towards the limit, and the views stay valid only as long as the text does.
void split(std::string_view text, std::string_view separators, std::vector<std::string_view>& out,
           std::size_t maxCount) {
    std::size_t start = text.find_first_not_of(separators);
    while (start != std::string_view::npos) {
        if (maxCount != 0 && out.size() >= maxCount - 1) {
            out.push_back(text.substr(start));
            return;
        }
        const std::size_t end = text.find_first_of(separators, start);
        out.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return;
        start = text.find_first_not_of(separators, end);
    }
}
} // namespace XJ::StringUtils
