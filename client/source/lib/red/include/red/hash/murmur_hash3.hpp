// MurmurHash3, 32-bit x86 variant: the hash behind every StringID, the prototype database's
// file checksum, the prototype type magics and the layout checksums. Bit-exact with the
// published algorithm.
#pragma once

#include <cstddef>
#include <cstdint>

namespace red {
// Hashes `length` bytes at `data` (may be null when `length` is 0) with `seed`.
std::uint32_t murmurHash3_x86_32(const void* data, std::size_t length, std::uint32_t seed);
} // namespace red
