// Mesh-data optimiser: reorders one mesh's triangles and vertices in place for the
// post-transform vertex cache, against overdraw and for vertex fetch (over meshoptimizer).
#pragma once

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

} // namespace MeshDataOptimizer
