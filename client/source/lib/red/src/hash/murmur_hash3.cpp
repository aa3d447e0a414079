#include "red/hash/murmur_hash3.hpp"

#include <cstring>

namespace red {
namespace {
constexpr uint32_t kC1 = 0xcc9e2d51u;
constexpr uint32_t kC2 = 0x1b873593u;

inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint32_t mixBlock(uint32_t k) {
    k *= kC1;
    k = rotl32(k, 15);
    k *= kC2;
    return k;
}
} // namespace

uint32_t murmurHash3_x86_32(const void* data, std::size_t length, uint32_t seed) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t blocks = length / 4;
    uint32_t h = seed;

    // Body: little-endian 4-byte blocks, read with memcpy (the text may lie at any address).
    for (std::size_t i = 0; i < blocks; ++i) {
        uint32_t k = 0;
        std::memcpy(&k, bytes + i * 4, 4);
        h ^= mixBlock(k);
        h = rotl32(h, 13);
        h = h * 5 + 0xe6546b64u;
    }

    // Tail: the last 1 to 3 bytes.
    const unsigned char* tail = bytes + blocks * 4;
    uint32_t k = 0;
    switch (length & 3) {
    case 3:
        k ^= static_cast<uint32_t>(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= static_cast<uint32_t>(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        h ^= mixBlock(k);
        break;
    default:
        break;
    }

    // Finalisation: the length enters modulo 2^32, as in the published algorithm.
    h ^= static_cast<uint32_t>(length);
    return fmix32(h);
}
} // namespace red
