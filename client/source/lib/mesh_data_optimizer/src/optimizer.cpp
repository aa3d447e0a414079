#include "mesh_data_optimizer/optimizer.hpp"

#include "mdo_log.hpp"

#include <meshoptimizer.h>

namespace MeshDataOptimizer {

namespace {

// The overdraw pass reads each vertex's first 12 bytes as three floats and takes strides up to
// 256 bytes that are multiples of 4; the fetch pass copies whole vertices of that size.
constexpr std::uint32_t kMinVertexSize = 12;
constexpr std::uint32_t kMaxVertexSize = 256;

template <typename IndexT>
bool checkPreconditions(std::span<const std::uint8_t> vertices, std::uint32_t vertexSize,
                        std::span<const IndexT> indices) {
    if (vertexSize < kMinVertexSize || vertexSize > kMaxVertexSize || vertexSize % 4 != 0) {
        MDO_LOG_ERROR("MeshDataOptimizer::optimizeMeshData: vertex size {} is not a multiple of 4 "
                      "between {} and {}\n",
                      vertexSize, kMinVertexSize, kMaxVertexSize);
        return false;
    }
    if (reinterpret_cast<std::uintptr_t>(vertices.data()) % alignof(float) != 0) {
        MDO_LOG_ERROR("MeshDataOptimizer::optimizeMeshData: vertex data is not aligned for float positions\n");
        return false;
    }
    if (indices.size() % 3 != 0) {
        MDO_LOG_ERROR("MeshDataOptimizer::optimizeMeshData: index count {} is not a multiple of 3\n", indices.size());
        return false;
    }
    const std::size_t vertexCount = vertices.size() / vertexSize;
    const std::size_t bad = firstIndexNotBelow(indices, vertexCount);
    if (bad != indices.size()) {
        MDO_LOG_ERROR("MeshDataOptimizer::optimizeMeshData: index {} at position {} is not below "
                      "the vertex count {}\n",
                      indices[bad], bad, vertexCount);
        return false;
    }
    return true;
}

// The three passes work in place: the library keeps the copy of its input it needs itself,
// so none is made here.
template <typename IndexT>
void optimizeVertexCache(std::size_t vertexCount, std::span<IndexT> indices) {
    ZQ_GUARD;
    meshopt_optimizeVertexCache(indices.data(), indices.data(), indices.size(), vertexCount);
}

template <typename IndexT>
void optimizeOverdraw(std::span<const std::uint8_t> vertices, std::size_t vertexCount, std::uint32_t vertexSize,
                      std::span<IndexT> indices) {
    ZQ_GUARD;
    // Alignment was checked: the positions are read in place as floats.
    meshopt_optimizeOverdraw(indices.data(), indices.data(), indices.size(),
                             reinterpret_cast<const float*>(vertices.data()), vertexCount, vertexSize, 1.0f);
}

template <typename IndexT>
void optimizeFetch(std::span<std::uint8_t> vertices, std::size_t vertexCount, std::uint32_t vertexSize,
                   std::span<IndexT> indices) {
    ZQ_GUARD;
    // The number of distinct vertices is not used: the section keeps its vertex count, and the
    // slots behind the used vertices keep the bytes they held.
    (void)meshopt_optimizeVertexFetch(vertices.data(), indices.data(), indices.size(), vertices.data(), vertexCount,
                                      vertexSize);
}

} // namespace

template <typename IndexT>
bool optimizeMeshData(std::span<std::uint8_t> vertices, std::uint32_t vertexSize, std::span<IndexT> indices) {
    ZQ_GUARD;
    if (indices.empty()) {
        return true;
    }
    if (!checkPreconditions<IndexT>(vertices, vertexSize, indices)) {
        return false;
    }
    const std::size_t vertexCount = vertices.size() / vertexSize;
    optimizeVertexCache(vertexCount, indices);
    optimizeOverdraw<IndexT>(vertices, vertexCount, vertexSize, indices);
    optimizeFetch(vertices, vertexCount, vertexSize, indices);
    return true;
}

template bool optimizeMeshData<std::uint16_t>(std::span<std::uint8_t>, std::uint32_t, std::span<std::uint16_t>);
template bool optimizeMeshData<std::uint32_t>(std::span<std::uint8_t>, std::uint32_t, std::span<std::uint32_t>);

} // namespace MeshDataOptimizer
