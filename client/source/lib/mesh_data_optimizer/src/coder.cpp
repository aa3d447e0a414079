/*
 * Wraps meshoptimizer streams in a header holding a magic value and an element count, and unwraps
 * them again. The vector encoders allocate by the bound functions, let the Into variants fill the
 * memory, and cut the vector to the returned count, where 0 leaves it empty. Decoding checks the
 * header, then the element size the caller claims, then the count against the stream length, and
 * only after that allocates and calls the library. The header stores neither vertex size nor index
 * width, so the reader has to know them from elsewhere.
 */
#include "mesh_data_optimizer/coder.hpp"

#include "mdo_log.hpp"
#include "cstdrq/rq_assert.hpp"
#include "xj/hooks.hpp"

#include <meshoptimizer.h>

#include <cstring>

namespace MeshDataOptimizer {

namespace {

constexpr std::size_t kHeaderSize = sizeof(EncodedBufferHeader);

// The version-0 vertex stream spends at least 2 header bits per group of 16 bytes of one byte
// channel (a group of equal deltas costs nothing more), so it never expands more than 64 times.
// A header count that would need more is refused before anything is allocated.
constexpr std::uint64_t kMaxVertexExpansion = 64;

// Every stream this program writes is version 0. Pinned once, so that a newer library with
// another default still writes the same bytes.
void pinCodecVersions() {
    // The versions are global state of the library. A local static is initialised once even when
    // several threads encode at the same time, and the others wait until both versions are set.
    static const bool pinned = [] {
        meshopt_encodeVertexVersion(0);
        meshopt_encodeIndexVersion(0);
        return true;
    }();
    (void)pinned;
}

// Sizes 4, 12 and 256 pass; 0, 6 and 260 don't. Refusing 0 also protects the division in
// encodeVertexDataInto.
bool isCodecVertexSize(std::uint32_t vertexSize) { return vertexSize >= 4 && vertexSize <= 256 && vertexSize % 4 == 0; }

// Reads 8 bytes without a check of its own, so each caller tests for null and for the size first.
EncodedBufferHeader readHeader(const void* buffer) {
    EncodedBufferHeader header;
    std::memcpy(&header.m_magicVal, buffer, 4);
    std::memcpy(&header.m_elementCount, static_cast<const std::uint8_t*>(buffer) + 4, 4);
    return header;
}

// Called only once the library has produced a stream, so a failed encoding writes no header.
void writeHeader(std::uint8_t* out, std::uint32_t elementCount) {
    const std::uint32_t magic = EncodedBufferHeader::EncodedMagicVal;
    std::memcpy(out, &magic, 4);
    std::memcpy(out + 4, &elementCount, 4);
}

} // namespace

// Both decoders start here. Since a count of 0 is refused, they never go on with an empty element
// list.
bool EncodedBufferHeader::checkHeaderData(const void* buffer, std::size_t bufferSize) {
    ZQ_GUARD;
    if (buffer != nullptr && bufferSize >= kHeaderSize) {
        const EncodedBufferHeader header = readHeader(buffer);
        if (header.m_magicVal == EncodedMagicVal && header.m_elementCount != 0) {
            return true;
        }
    }
    MDO_LOG_ERROR("MeshDataOptimizer::checkHeaderData: Encoded buffer has invalid header data.\n");
    return false;
}

bool EncodedBufferHeader::checkHeaderMagicVal(const void* buffer, std::size_t bufferSize) {
    ZQ_GUARD;
    // The order of the tests matters: the header is read only after the pointer and size have
    // passed.
    return buffer != nullptr && bufferSize >= kHeaderSize && readHeader(buffer).m_magicVal == EncodedMagicVal;
}

bool plainDataReadsAsEncoded(std::span<const std::uint8_t> bytes) {
    // An empty span has size 0 and so counts as plain, as do bytes that begin with the magic but
    // end before the eighth byte.
    return EncodedBufferHeader::checkHeaderMagicVal(bytes.data(), bytes.size());
}

std::uint32_t EncodedBufferHeader::getElementCount(const void* buffer, std::size_t bufferSize) {
    ZQ_GUARD;
    // A null or short buffer gives 0 instead of a read past its end. The decoders have already
    // passed checkHeaderData and don't reach this branch.
    if (buffer == nullptr || bufferSize < kHeaderSize) {
        XJ_ASSERT(bufferSize >= kHeaderSize);
        return 0;
    }
    const EncodedBufferHeader header = readHeader(buffer);
    const EncodedBufferHeader* bufferHeader = &header;
    XJ_ASSERT(bufferHeader->m_magicVal == EncodedBufferHeader::EncodedMagicVal);
    return bufferHeader->m_elementCount;
}

std::size_t encodedVertexDataBound(std::uint32_t vertexCount, std::uint32_t vertexSize) {
    // The header is part of the bound, so callers allocate exactly this much and add nothing.
    return isCodecVertexSize(vertexSize) ? meshopt_encodeVertexBufferBound(vertexCount, vertexSize) + kHeaderSize : 0;
}

std::size_t encodeVertexDataInto(std::span<std::uint8_t> out, std::span<const std::uint8_t> vertices,
                                 std::uint32_t vertexCount, std::uint32_t vertexSize) {
    ZQ_GUARD;
    pinCodecVersions();
    // This has to come before the division and the bound assertion below, as a size of 0 would
    // divide by zero and a refused size has a bound of 0.
    if (!isCodecVertexSize(vertexSize)) {
        MDO_LOG_ERROR("MeshDataOptimizer::encodeVertexData: vertex size {} is not a multiple of 4 between 4 "
                      "and 256\n",
                      vertexSize);
        return 0;
    }
    // Dividing avoids a product that could overflow. 100 bytes at 32 per vertex hold 3 vertices,
    // so a count of 4 is refused; spare bytes at the end are ignored.
    if (vertices.size() / vertexSize < vertexCount) {
        MDO_LOG_ERROR("MeshDataOptimizer::encodeVertexData: {} bytes cannot hold {} vertices of {} bytes\n",
                      vertices.size(), vertexCount, vertexSize);
        return 0;
    }
    // The bound includes the header, so a buffer that meets it also keeps the subtraction below
    // from wrapping around.
    RQ_ASSERT(out.size() >= encodedVertexDataBound(vertexCount, vertexSize));
    const std::size_t size = meshopt_encodeVertexBuffer(out.data() + kHeaderSize, out.size() - kHeaderSize,
                                                        vertices.data(), vertexCount, vertexSize);
    if (size == 0) {
        MDO_LOG_ERROR("MeshDataOptimizer::encodeVertexData: The Vertex data can't be encoded.\n");
        return 0;
    }
    writeHeader(out.data(), vertexCount);
    // The count covers the header too, so a successful result is always above 8 and can't be
    // confused with the 0 of a failure.
    return size + kHeaderSize;
}

std::vector<std::uint8_t> encodeVertexData(std::span<const std::uint8_t> vertices, std::uint32_t vertexCount,
                                           std::uint32_t vertexSize) {
    ZQ_GUARD;
    // For a refused vertex size the vector is empty, and the call below returns 0 before it
    // touches the buffer.
    std::vector<std::uint8_t> result(encodedVertexDataBound(vertexCount, vertexSize));
    // Cuts the worst-case buffer to the bytes written. The capacity stays at the bound, so a
    // caller that keeps many results holds more memory than their sizes show.
    result.resize(encodeVertexDataInto(result, vertices, vertexCount, vertexSize));
    return result;
}

// The parameters come in the opposite order from the encoders, which take the vertex count first.
// Both are 32-bit integers, so the compiler won't notice a swap.
std::size_t encodedIndexDataBound(std::uint32_t indexCount, std::uint32_t vertexCount) {
    // The library's bound takes whole triangles only.
    return indexCount % 3 == 0 ? meshopt_encodeIndexBufferBound(indexCount, vertexCount) + kHeaderSize : 0;
}

// The vertex count serves only the bound here and isn't stored. The bound rests on it, so every
// index should be below it.
template <typename IndexT>
std::size_t encodeIndexDataInto(std::span<std::uint8_t> out, std::span<const IndexT> indices, std::uint32_t vertexCount,
                                std::uint32_t indexCount) {
    ZQ_GUARD;
    pinCodecVersions();
    // A count of 7 is refused. A count of 6 with 9 indices given is accepted and encodes the first
    // two triangles.
    if (indexCount % 3 != 0 || indices.size() < indexCount) {
        MDO_LOG_ERROR("MeshDataOptimizer::encodeIndexData: {} indices of {} given are not whole triangles\n",
                      indexCount, indices.size());
        return 0;
    }
    RQ_ASSERT(out.size() >= encodedIndexDataBound(indexCount, vertexCount));
    // 16-bit indices are widened by the library's template entry point.
    const std::size_t size =
        meshopt_encodeIndexBuffer(out.data() + kHeaderSize, out.size() - kHeaderSize, indices.data(), indexCount);
    if (size == 0) {
        MDO_LOG_ERROR("MeshDataOptimizer::encodeIndexData: The Index data can't be encoded.\n");
        return 0;
    }
    writeHeader(out.data(), indexCount);
    return size + kHeaderSize;
}

template <typename IndexT>
std::vector<std::uint8_t> encodeIndexData(std::span<const IndexT> indices, std::uint32_t vertexCount,
                                          std::uint32_t indexCount) {
    ZQ_GUARD;
    std::vector<std::uint8_t> result(encodedIndexDataBound(indexCount, vertexCount));
    // A failure returns 0, which empties the vector, so callers can test for failure with empty().
    result.resize(encodeIndexDataInto<IndexT>(result, indices, vertexCount, indexCount));
    return result;
}

std::vector<std::uint8_t> decodeVertexData(const std::uint8_t* buffer, std::size_t bufferSize,
                                           std::uint32_t vertexSize) {
    ZQ_GUARD;
    if (!EncodedBufferHeader::checkHeaderData(buffer, bufferSize)) {
        return {};
    }
    if (!isCodecVertexSize(vertexSize)) {
        MDO_LOG_ERROR("MeshDataOptimizer::decodeVertexData: vertex size {} is not a multiple of 4 between 4 "
                      "and 256\n",
                      vertexSize);
        return {};
    }
    const std::uint32_t count = EncodedBufferHeader::getElementCount(buffer, bufferSize);
    // Can't wrap around, because checkHeaderData has made sure of at least 8 bytes.
    const std::size_t streamSize = bufferSize - kHeaderSize;
    // In 64 bits the largest count times 256 stays below 2 to the 40th, so the product is exact.
    const std::uint64_t decodedSize = std::uint64_t{count} * vertexSize;
    // A stream of 100 bytes can give at most 6400, which is 200 vertices of 32 bytes; a header
    // claiming 201 is refused. This only limits the allocation, and the library still has to
    // accept the stream itself.
    if (decodedSize > kMaxVertexExpansion * streamSize) {
        MDO_LOG_ERROR("MeshDataOptimizer::decodeVertexData: {} vertices of {} bytes cannot come from {} "
                      "encoded bytes\n",
                      count, vertexSize, streamSize);
        return {};
    }
    std::vector<std::uint8_t> result(static_cast<std::size_t>(decodedSize));
    const int rc = meshopt_decodeVertexBuffer(result.data(), count, vertexSize, buffer + kHeaderSize, streamSize);
    // The library may have filled part of the result before it failed, so the whole vector is
    // dropped.
    if (rc != 0) {
        MDO_LOG_ERROR("MeshDataOptimizer::decodeVertexData: vertex data can't be decoded, error code: {}\n", rc);
        return {};
    }
    return result;
}

template <typename IndexT>
std::vector<std::uint8_t> decodeIndexData(const std::uint8_t* buffer, std::size_t bufferSize,
                                          std::uint32_t bytesPerIndex) {
    ZQ_GUARD;
    if (!EncodedBufferHeader::checkHeaderData(buffer, bufferSize)) {
        return {};
    }
    // Both widths encode to the same stream, so the data can't reveal a wrong width. Only the
    // caller's claim can be compared with the type.
    if (bytesPerIndex != sizeof(IndexT)) {
        MDO_LOG_ERROR("MeshDataOptimizer::decodeIndexData: {} bytes per index given for {}-byte indices\n",
                      bytesPerIndex, sizeof(IndexT));
        return {};
    }
    const std::uint32_t count = EncodedBufferHeader::getElementCount(buffer, bufferSize);
    const std::size_t streamSize = bufferSize - kHeaderSize;
    // The stream holds whole triangles and at least one code byte for each.
    if (count % 3 != 0 || count / 3 > streamSize) {
        // A header claiming 3,000,000 indices needs a stream of at least 1,000,000 bytes. This
        // also limits the allocation below to 12 bytes per stream byte for 32-bit indices.
        MDO_LOG_ERROR("MeshDataOptimizer::decodeIndexData: {} indices cannot come from {} encoded bytes\n", count,
                      streamSize);
        return {};
    }
    // Widened first, since a 32-bit product would overflow from 2 to the 30th 4-byte indices on.
    std::vector<std::uint8_t> result(std::size_t{count} * sizeof(IndexT));
    // The header holds no vertex count, so success says nothing about whether the indices fit a
    // particular mesh.
    const int rc = meshopt_decodeIndexBuffer(result.data(), count, sizeof(IndexT), buffer + kHeaderSize, streamSize);
    if (rc != 0) {
        MDO_LOG_ERROR("MeshDataOptimizer::decodeIndexData: index data can't be decoded, error code: {}\n", rc);
        return {};
    }
    return result;
}

// The header declares these templates extern and their bodies are only here, so another index type
// would compile in a caller but fail to link.
template std::vector<std::uint8_t> encodeIndexData<std::uint16_t>(std::span<const std::uint16_t>, std::uint32_t,
                                                                  std::uint32_t);
template std::vector<std::uint8_t> encodeIndexData<std::uint32_t>(std::span<const std::uint32_t>, std::uint32_t,
                                                                  std::uint32_t);
template std::size_t encodeIndexDataInto<std::uint16_t>(std::span<std::uint8_t>, std::span<const std::uint16_t>,
                                                        std::uint32_t, std::uint32_t);
template std::size_t encodeIndexDataInto<std::uint32_t>(std::span<std::uint8_t>, std::span<const std::uint32_t>,
                                                        std::uint32_t, std::uint32_t);
template std::vector<std::uint8_t> decodeIndexData<std::uint16_t>(const std::uint8_t*, std::size_t, std::uint32_t);
template std::vector<std::uint8_t> decodeIndexData<std::uint32_t>(const std::uint8_t*, std::size_t, std::uint32_t);

} // namespace MeshDataOptimizer
