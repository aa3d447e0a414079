// Text helpers of the file-system layer: UTF-8/UTF-16 conversion into fixed buffers and splitting.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace XJ::StringUtils {
// UTF-8 into a zero-terminated UTF-16 buffer (16 units for file modes, 260 for paths), exactly: a
// text that is not well-formed UTF-8 fails with 84 (generic category: illegal byte sequence) rather
// than become another name. Fails with 38 (generic category: file name too long) when the input is
// empty or the result and its zero do not fit. On failure the buffer holds the empty text.
std::error_code utf8tow(std::string_view text, std::span<char16_t> buffer);

template <std::size_t N>
std::error_code utf8tow(std::string_view text, char16_t (&buffer)[N]) {
    return utf8tow(text, std::span<char16_t>(buffer, N));
}

// UTF-16 (`length` units) into a zero-terminated UTF-8 buffer, exactly. False when the input is
// empty, holds an unpaired surrogate, or the result and its zero do not fit; the buffer (when it
// has a byte) then holds the empty text.
bool wtoutf8(const char16_t* text, std::size_t length, char* buffer, std::size_t bufferSize);

// Appends the pieces of `text` between runs of `separators`. With maxCount not 0, the piece that
// would be number maxCount is instead the whole rest of the text from that piece's start.
void split(std::string_view text, std::string_view separators, std::vector<std::string_view>& out,
           std::size_t maxCount = 0);
} // namespace XJ::StringUtils
