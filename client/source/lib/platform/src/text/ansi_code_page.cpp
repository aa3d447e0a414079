/*
 * Converts between single-byte text and UTF-16, one unit for one unit, through a 32-entry table
 * for the bytes 0x80 to 0x9F. Both directions share convertUnits, which checks the sizes and then
 * maps each element.
 */
#include "platform/ansi_code_page.hpp"

#include "platform/last_error_codes.hpp"

#include <array>

namespace platform {
namespace {
// UTF-16 of the bytes 0x80..0x9F; all other bytes have the value of their code point.
constexpr std::array<char16_t, 32> kHighControlRange = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t byteToUnit(unsigned char byte) {
    // Byte 0x99 reads entry 25 and gives 0x2122; byte 0xE9 lies outside the table and stays
    // 0x00E9.
    return byte >= 0x80 && byte <= 0x9F ? kHighControlRange[byte - 0x80] : char16_t(byte);
}

char unitToByte(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return static_cast<char>(unit);
    // The reverse search: 0x20AC is found at entry 0 and gives byte 0x80. Units found nowhere
    // become a question mark, so a surrogate pair gives two.
    for (std::size_t i = 0; i < kHighControlRange.size(); ++i) {
        if (kHighControlRange[i] == unit)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

// One unit in, one unit out: the result has the input's length.
template <typename In, typename Out, typename Map>
ConversionResult convertUnits(std::basic_string_view<In> input, std::span<Out> output, Map map) {
    // Tested before the output, so empty input is an error even when only the size is asked for.
    if (input.empty())
        return {0, kErrorInvalidParameter};
    // An empty output asks for the needed length. No terminator is counted or written.
    if (output.empty())
        return {input.size(), kErrorSuccess};
    if (input.size() > output.size())
        return {0, kErrorInsufficientBuffer};
    for (std::size_t i = 0; i < input.size(); ++i)
        output[i] = map(input[i]);
    return {input.size(), kErrorSuccess};
}
} // namespace

ConversionResult ansiToUtf16(std::string_view input, std::span<char16_t> output) {
    return convertUnits(input, output, [](char c) { return byteToUnit(static_cast<unsigned char>(c)); });
}

ConversionResult utf16ToAnsi(std::u16string_view input, std::span<char> output) {
    return convertUnits(input, output, unitToByte);
}
} // namespace platform
