// Mesh-data optimiser: reorders one mesh's triangles and vertices in place for the
// post-transform vertex cache, against overdraw and for vertex fetch (over meshoptimizer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

// The highest index of the list, 0 for an empty one. Four running maxima, so that the loop is
// not one long dependency chain: indices are checked on every model, millions at a time.
template <typename IndexT>
IndexT highestIndex(std::span<const IndexT> indices) {
    IndexT highest[4] = {0, 0, 0, 0};
    std::size_t i = 0;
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
