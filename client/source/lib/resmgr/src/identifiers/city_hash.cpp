/*
 * Hashes a byte string to 64 bits, with the length choosing one of four routines: up to 16 bytes,
 * 17 to 32, 33 to 64, and longer. The short routines read from both ends of the input and let the
 * loads overlap, so they need no loop for leftover bytes. The long one mixes the tail into its
 * state first, then walks 64-byte chunks from the start. The result depends only on the bytes, the
 * length and the host's byte order; changing a constant or a rotation changes the ids built on it.
 */
#include "resmgr/city_hash.hpp"

#include <cstring>
#include <utility>

namespace resmgr {
namespace {
constexpr uint64_t k0 = 0xc3a5c85c97cb3127ull;
constexpr uint64_t k1 = 0xb492b66fbe98f273ull;
constexpr uint64_t k2 = 0x9ae16a3b2f90404full;
constexpr uint64_t kMul = 0x9ddfea08eb382d69ull;

// Little-endian loads through memcpy: the input may lie at any address.
inline uint64_t fetch64(const char* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint32_t fetch32(const char* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// Rotates right. A shift of 0 returns early because shifting a 64-bit value by 64 is undefined.
inline uint64_t rotate(uint64_t v, int shift) { return shift == 0 ? v : ((v >> shift) | (v << (64 - shift))); }

inline uint64_t shiftMix(uint64_t v) { return v ^ (v >> 47); }

// Multiplication carries only upwards, so each xor with the top 17 bits moved down lets high bits
// reach the low ones before the next multiply.
inline uint64_t hashLen16(uint64_t u, uint64_t v, uint64_t mul) {
    uint64_t a = (u ^ v) * mul;
    a ^= a >> 47;
    uint64_t b = (v ^ a) * mul;
    b ^= b >> 47;
    b *= mul;
    return b;
}

inline uint64_t hashLen16(uint64_t u, uint64_t v) { return hashLen16(u, v, kMul); }

uint64_t hashLen0to16(const char* s, std::size_t len) {
    // Two 8-byte loads cover 8 to 16 bytes: at 11 they take bytes 0-7 and 3-10, at 8 both take the
    // same word.
    if (len >= 8) {
        const uint64_t mul = k2 + len * 2;
        const uint64_t a = fetch64(s) + k2;
        const uint64_t b = fetch64(s + len - 8);
        const uint64_t c = rotate(b, 37) * mul + a;
        const uint64_t d = (rotate(a, 25) + b) * mul;
        return hashLen16(c, d, mul);
    }
    if (len >= 4) {
        const uint64_t mul = k2 + len * 2;
        const uint64_t a = fetch32(s);
        return hashLen16(len + (a << 3), fetch32(s + len - 4), mul);
    }
    // A single byte serves as first, middle and last; two bytes give indexes 0, 1, 1 and three
    // give 0, 1, 2.
    if (len > 0) {
        const uint8_t a = static_cast<uint8_t>(s[0]);
        const uint8_t b = static_cast<uint8_t>(s[len >> 1]);
        const uint8_t c = static_cast<uint8_t>(s[len - 1]);
        const uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
        const uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
        return shiftMix(y * k2 ^ z * k0) * k2;
    }
    // Empty input gives this fixed value without reading s.
    return k2;
}

// The second pair of loads starts at len - 16, which is at most 16 here, so no byte between the
// two pairs is missed.
uint64_t hashLen17to32(const char* s, std::size_t len) {
    const uint64_t mul = k2 + len * 2;
    const uint64_t a = fetch64(s) * k1;
    const uint64_t b = fetch64(s + 8);
    const uint64_t c = fetch64(s + len - 8) * mul;
    const uint64_t d = fetch64(s + len - 16) * k2;
    return hashLen16(rotate(a + b, 43) + rotate(c, 30) + d, a + rotate(b + k2, 18) + c, mul);
}

uint64_t hashLen33to64(const char* s, std::size_t len) {
    const uint64_t mul = k2 + len * 2;
    uint64_t a = fetch64(s) * k2;
    uint64_t b = fetch64(s + 8);
    const uint64_t c = fetch64(s + len - 24);
    const uint64_t d = fetch64(s + len - 32);
    const uint64_t e = fetch64(s + 16) * k2;
    const uint64_t f = fetch64(s + 24) * 9;
    const uint64_t g = fetch64(s + len - 8);
    const uint64_t h = fetch64(s + len - 16) * mul;
    const uint64_t u = rotate(a + g, 43) + (rotate(b, 30) + c) * 9;
    const uint64_t v = ((a + g) ^ d) + f + 1;
    // The swap brings the product's high bytes, which depend on the most input bits, down to where
    // the next multiply spreads them again.
    const uint64_t w = __builtin_bswap64((u + v) * mul) + h;
    const uint64_t x = rotate(e + f, 42) + c;
    const uint64_t y = (__builtin_bswap64((v + w) * mul) + g) * mul;
    const uint64_t z = e + f + c;
    a = __builtin_bswap64((x + z) * mul + y) + b;
    b = shiftMix((z + a) * mul + d + h) * mul;
    return b + x;
}

// The 32-byte mixing step with two seeds.
inline std::pair<uint64_t, uint64_t> weakHashLen32WithSeeds(uint64_t w, uint64_t x, uint64_t y, uint64_t z, uint64_t a,
                                                            uint64_t b) {
    a += w;
    b = rotate(b + a + z, 21);
    const uint64_t c = a;
    a += x;
    a += y;
    b += rotate(a, 44);
    return {a + z, b + c};
}

inline std::pair<uint64_t, uint64_t> weakHashLen32WithSeeds(const char* s, uint64_t a, uint64_t b) {
    return weakHashLen32WithSeeds(fetch64(s), fetch64(s + 8), fetch64(s + 16), fetch64(s + 24), a, b);
}
} // namespace

uint64_t cityHash64(const char* s, std::size_t len) {
    if (len <= 32)
        return len <= 16 ? hashLen0to16(s, len) : hashLen17to32(s, len);
    if (len <= 64)
        return hashLen33to64(s, len);

    // Longer inputs: 56 bytes of state, seeded from the last 64 bytes, then one 64-byte step per
    // chunk from the start.
    uint64_t x = fetch64(s + len - 40);
    uint64_t y = fetch64(s + len - 16) + fetch64(s + len - 56);
    uint64_t z = hashLen16(fetch64(s + len - 48) + len, fetch64(s + len - 24));
    std::pair<uint64_t, uint64_t> v = weakHashLen32WithSeeds(s + len - 64, len, z);
    std::pair<uint64_t, uint64_t> w = weakHashLen32WithSeeds(s + len - 32, y + k1, x);
    x = x * k1 + fetch64(s);

    // Rounds down to whole chunks but leaves the last 1 to 64 bytes to the seeding above: 65 and
    // 128 both give 64, 129 gives 128. As len exceeds 64 the count starts at 64 or more, which the
    // do-while relies on.
    std::size_t remaining = (len - 1) & ~static_cast<std::size_t>(63);
    do {
        x = rotate(x + y + v.first + fetch64(s + 8), 37) * k1;
        y = rotate(y + v.second + fetch64(s + 48), 42) * k1;
        x ^= w.second;
        y += v.first + fetch64(s + 40);
        z = rotate(z + w.first, 33) * k1;
        v = weakHashLen32WithSeeds(s, v.second * k1, x + w.first);
        w = weakHashLen32WithSeeds(s + 32, z + w.second, y + fetch64(s + 16));
        std::swap(z, x);
        s += 64;
        remaining -= 64;
    } while (remaining != 0);
    return hashLen16(hashLen16(v.first, w.first) + shiftMix(y) * k1 + z, hashLen16(v.second, w.second) + x);
}
} // namespace resmgr
