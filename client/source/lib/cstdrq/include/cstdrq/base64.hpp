// Core values: Base64 text of bytes in the standard alphabet of RFC 4648 with '=' padding.
#pragma once

#include <cstddef>
#include <string>

namespace Base64 {

std::string encode(const void* data, size_t length);

// Strict: a length that is not a multiple of 4 or a character outside the alphabet (where a
// byte is expected) gives false. Decoding stops at the first '=' in a group's third or fourth
// place.
bool decode(const std::string& in, std::string& out);

// Lenient, into a caller's buffer: the number of bytes written, or -1 (with an ERROR logged)
// when the text is longer than `outSize`. Decoding stops at the first '=' in a group's third or
// fourth place, at the first character outside the alphabet, and at the end of the text, where
// a partial group gives the bytes its characters hold.
int decode(const std::string& in, char* out, size_t outSize);

} // namespace Base64
