// Platform layer: the value of one hexadecimal digit. It calls nothing and touches no state, so
// signal handlers and the fatal road may use it as well as ordinary code.
#pragma once

namespace platform {
// 0-9 for '0'-'9', 10-15 for 'A'-'F' and 'a'-'f', else -1 (any other character, of any width).
constexpr int hexDigit(char32_t c) noexcept {
    if (c >= U'0' && c <= U'9')
        return static_cast<int>(c - U'0');
    if (c >= U'A' && c <= U'F')
        return static_cast<int>(c - U'A') + 10;
    if (c >= U'a' && c <= U'f')
        return static_cast<int>(c - U'a') + 10;
    return -1;
}

// Narrow characters are taken as bytes, so a negative `char` is never a digit.
constexpr int hexDigit(char c) noexcept { return hexDigit(static_cast<char32_t>(static_cast<unsigned char>(c))); }
} // namespace platform
