// Platform layer: new globally unique identifiers (random, version 4, RFC 4122 variant), made
// from the system's random source.
#pragma once

#include <array>
#include <cstdint>

namespace platform {
// Fills `out` with a new identifier's 16 bytes in their stored order; false when the system's
// random source gave too few bytes.
bool createGuid(std::array<std::uint8_t, 16>& out);
} // namespace platform
