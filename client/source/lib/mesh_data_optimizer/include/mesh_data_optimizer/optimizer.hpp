// Mesh-data optimiser: reorders one mesh's triangles and vertices in place for the
// post-transform vertex cache, against overdraw and for vertex fetch (over meshoptimizer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace MeshDataOptimizer {

// Optimises one section in place: vertex cache, then overdraw (threshold 1.0), then vertex
// fetch. `vertices` holds whole vertices of `vertexSize` bytes whose first 12 bytes are the
// position as three floats; vertexCount = vertices.size() / vertexSize. Indices are three per
// triangle, each below vertexCount.
//
// Every precondition of the library is checked first (index count a multiple of 3, every index
// below the vertex count, a vertex size that is a multiple of 4 between 12 and 256, float-aligned
// vertex bytes): a violation is logged at ERROR, nothing is changed and the result is false.
// An empty index list changes nothing and succeeds.
template <typename IndexT>
bool optimizeMeshData(std::span<std::uint8_t> vertices, std::uint32_t vertexSize, std::span<IndexT> indices);

extern template bool optimizeMeshData<std::uint16_t>(std::span<std::uint8_t>, std::uint32_t, std::span<std::uint16_t>);
extern template bool optimizeMeshData<std::uint32_t>(std::span<std::uint8_t>, std::uint32_t, std::span<std::uint32_t>);

namespace detail {

#if defined(__SSE2__)
// The highest of the indices from `first` on, taken 16 bytes at a time with two running maxima;
// the indices before `first` and any tail shorter than 32 bytes are left to the caller. SSE2 has
// no unsigned comparison: the indices are compared with their top bit flipped, which orders
// them as signed values the way they order unsigned.
inline std::uint32_t highestIndexOfBlocks(const std::uint32_t* data, std::size_t size, std::size_t& done) {
    const __m128i flip = _mm_set1_epi32(std::int32_t(0x80000000u));
    __m128i a = flip; // 0 with the top bit flipped
    __m128i b = flip;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), flip);
        const __m128i y = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 4)), flip);
        const __m128i xAbove = _mm_cmpgt_epi32(x, a);
        const __m128i yAbove = _mm_cmpgt_epi32(y, b);
        // Where above, the bits in which the two differ are flipped: the new value replaces the old.
        a = _mm_xor_si128(a, _mm_and_si128(_mm_xor_si128(a, x), xAbove));
        b = _mm_xor_si128(b, _mm_and_si128(_mm_xor_si128(b, y), yAbove));
    }
    done = i;
    alignas(16) std::uint32_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(a, flip));
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), _mm_xor_si128(b, flip));
    std::uint32_t highest = 0;
    for (const std::uint32_t lane : lanes) {
        highest = lane > highest ? lane : highest;
    }
    return highest;
}

inline std::uint16_t highestIndexOfBlocks(const std::uint16_t* data, std::size_t size, std::size_t& done) {
    const __m128i flip = _mm_set1_epi16(std::int16_t(0x8000u));
    __m128i a = flip;
    __m128i b = flip;
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        a = _mm_max_epi16(a, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), flip));
        b = _mm_max_epi16(b, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 8)), flip));
    }
    done = i;
    alignas(16) std::uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(_mm_max_epi16(a, b), flip));
    std::uint16_t highest = 0;
    for (const std::uint16_t lane : lanes) {
        highest = lane > highest ? lane : highest;
    }
    return highest;
}
#endif

} // namespace detail

// The highest index of the list, 0 for an empty one. Indices are checked on every model,
// millions at a time: whole blocks go through SSE2 where the machine has it, the rest through
// four running maxima, so that the loop is not one long dependency chain.
template <typename IndexT>
IndexT highestIndex(std::span<const IndexT> indices) {
    IndexT highest[4] = {0, 0, 0, 0};
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<IndexT, std::uint16_t> || std::is_same_v<IndexT, std::uint32_t>) {
        highest[0] = detail::highestIndexOfBlocks(indices.data(), indices.size(), i);
    }
#endif
    for (; i + 4 <= indices.size(); i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            highest[k] = indices[i + k] > highest[k] ? indices[i + k] : highest[k];
        }
    }
    for (; i < indices.size(); ++i) {
        highest[0] = indices[i] > highest[0] ? indices[i] : highest[0];
    }
    const IndexT a = highest[0] > highest[1] ? highest[0] : highest[1];
    const IndexT b = highest[2] > highest[3] ? highest[2] : highest[3];
    return a > b ? a : b;
}

// The position of the first index that is not below `limit`, or indices.size() when every one is.
template <typename IndexT>
std::size_t firstIndexNotBelow(std::span<const IndexT> indices, std::uint64_t limit) {
    if (indices.empty() || highestIndex(indices) < limit) {
        return indices.size();
    }
    std::size_t i = 0;
    while (indices[i] < limit) {
        ++i;
    }
    return i;
}

} // namespace MeshDataOptimizer
