// Platform layer: the ANSI code page (code page 0 of the system the code base was written for) is
// Windows-1252 here. Conversions behave like the system converter with no flags and no default
// character:
// - every byte converts: 0x80..0x9F follow the Windows-1252 table, the five bytes that table leaves
//   unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters of the same value;
// - a UTF-16 unit that has no byte in the code page (surrogates included) becomes '?', one per
//   unit; no best-fit replacement is made;
// - an empty input fails with kErrorInvalidParameter; an empty output span is a size query; a
//   result that does not fit fails with kErrorInsufficientBuffer and writes nothing.
// No terminating zero is written or counted.
#pragma once

#include "platform/text_conversion.hpp"

namespace platform {
ConversionResult ansiToUtf16(std::string_view input, std::span<char16_t> output);
ConversionResult utf16ToAnsi(std::u16string_view input, std::span<char> output);
} // namespace platform
