// MurmurHash3, 32-bit x86 variant: the hash behind every StringID, the prototype database's
// file checksum, the prototype type magics and the layout checksums. Bit-exact with the
// published algorithm.
#pragma once

#include <cstddef>
#include <cstdint>

namespace red {
// MurmurHash3's finalisers: xor-shifts around two multiplications, so that every bit of the
// result depends on every bit of `h`. The 32-bit one ends each hash; the 64-bit one mixes keys.
template <typename T>
constexpr T finalMix(T h, int shift1, T multiplier1, int shift2, T multiplier2, int shift3) {
    h ^= h >> shift1;
    h *= multiplier1;
    h ^= h >> shift2;
    h *= multiplier2;
    h ^= h >> shift3;
    return h;
}
constexpr std::uint32_t fmix32(std::uint32_t h) {
    return finalMix<std::uint32_t>(h, 16, 0x85ebca6bu, 13, 0xc2b2ae35u, 16);
}
constexpr std::uint64_t fmix64(std::uint64_t h) {
    return finalMix<std::uint64_t>(h, 33, 0xff51afd7ed558ccdull, 33, 0xc4ceb9fe1a85ec53ull, 33);
}

// Hashes `length` bytes at `data` (may be null when `length` is 0) with `seed`.
std::uint32_t murmurHash3_x86_32(const void* data, std::size_t length, std::uint32_t seed);
} // namespace red
