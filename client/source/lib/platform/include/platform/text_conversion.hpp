// Platform layer: UTF-8 <-> UTF-16 conversion with the behaviour of the system converter the code
// base was written against (code page UTF-8, no flags):
// - invalid input never fails: each maximal invalid UTF-8 subsequence, and each unpaired UTF-16
//   surrogate, becomes U+FFFD;
// - an empty input fails with kErrorInvalidParameter (the system call refuses a length of 0);
// - an empty output span is a size query: the result is the number of units needed;
// - a result that does not fit the output fails with kErrorInsufficientBuffer and writes nothing.
// No terminating zero is written or counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {
struct ConversionResult {
    std::size_t length = 0;  // units written (or needed, for a size query); 0 on failure
    std::uint32_t error = 0; // 0, kErrorInvalidParameter or kErrorInsufficientBuffer
};

ConversionResult utf8ToUtf16(std::string_view input, std::span<char16_t> output);
ConversionResult utf16ToUtf8(std::u16string_view input, std::span<char> output);

// Whole-text forms with the same replacement rules; an empty input gives an empty result.
std::u16string toUtf16(std::string_view input);
std::string toUtf8(std::u16string_view input);

// The exact forms, for names that must stay the names they are (a path on its way to the system
// names that file and no other): a text that the replacement rules above would change (bytes that
// are not UTF-8, an unpaired surrogate) has no exact form, and none is given.
std::optional<std::u16string> exactUtf16(std::string_view input);
std::optional<std::string> exactUtf8(std::u16string_view input);
// The exact forms into a buffer: as utf8ToUtf16 and utf16ToUtf8, but a text with no exact form
// fails with kErrorNoUnicodeTranslation and writes nothing.
ConversionResult exactUtf8ToUtf16(std::string_view input, std::span<char16_t> output);
ConversionResult exactUtf16ToUtf8(std::u16string_view input, std::span<char> output);
} // namespace platform
