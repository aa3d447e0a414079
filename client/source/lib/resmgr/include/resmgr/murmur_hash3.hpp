// MurmurHash3, 32-bit x86 variant: the hash behind every StringID, the prototype database's
// file checksum and the prototype type magics. Bit-exact with the published algorithm.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resmgr {
// Hashes `length` bytes at `data` (may be null when `length` is 0) with `seed`.
uint32_t murmurHash3_x86_32(const void* data, std::size_t length, uint32_t seed);
} // namespace resmgr
