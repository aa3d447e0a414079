// Encoded buffer codec: an 8-byte "ENCD" header in front of a meshoptimizer vertex or index
// buffer stream, used for the merged buffers of .geometry files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace MeshDataOptimizer {

// The header in front of every encoded buffer, little-endian, read and written with memcpy
// (encoded buffers sit at any byte offset of a packed image).
struct EncodedBufferHeader {
    static constexpr std::uint32_t EncodedMagicVal = 0x44434E45u; // the bytes "ENCD"

    std::uint32_t m_magicVal = EncodedMagicVal;
    std::uint32_t m_elementCount = 0; // vertices for a vertex buffer, indices for an index buffer

    // The magic is right and the count is not 0; otherwise logs an ERROR. A buffer shorter than
    // the header fails the same way.
    static bool checkHeaderData(const void* buffer, std::size_t bufferSize);
    // The magic is right; logs nothing. A buffer shorter than the header is plain, not encoded.
    static bool checkHeaderMagicVal(const void* buffer, std::size_t bufferSize);
    // The element count; the caller has checked the magic (asserted).
    static std::uint32_t getElementCount(const void* buffer, std::size_t bufferSize);
};
static_assert(sizeof(EncodedBufferHeader) == 8);

// Whether plain bytes would read back as an encoded buffer: a reader tells an encoded buffer by
// its magic alone. Every writer that stores a buffer plain asks this first, and encodes such a
// buffer (or refuses it when it cannot be encoded) instead of storing it as it is.
bool plainDataReadsAsEncoded(std::span<const std::uint8_t> bytes);

// Encodes `vertexCount` vertices of `vertexSize` bytes taken from `vertices`.
// Result: header and stream. On failure (a vertex size the codec does not take, fewer bytes than
// vertexCount * vertexSize, or a stream that does not fit its bound) an ERROR is logged and the
// result is empty: a failed encoding never passes for an encoded buffer.
std::vector<std::uint8_t> encodeVertexData(std::span<const std::uint8_t> vertices, std::uint32_t vertexCount,
                                           std::uint32_t vertexSize);

// The same encoding into a caller's buffer, which is not zeroed first: `out` holds at least
// encodedVertexDataBound bytes; the result is the count written (header and stream), 0 after the
// same ERRORs. The bound is 0 for a vertex size the codec does not take.
std::size_t encodedVertexDataBound(std::uint32_t vertexCount, std::uint32_t vertexSize);
std::size_t encodeVertexDataInto(std::span<std::uint8_t> out, std::span<const std::uint8_t> vertices,
                                 std::uint32_t vertexCount, std::uint32_t vertexSize);

// Encodes `indexCount` indices (whole triangles) of a mesh of `vertexCount` vertices.
// Both index widths give the same stream for equal values. Empty result on failure, as above
// (also for an index count that is not a multiple of 3 or exceeds the indices given).
template <typename IndexT>
std::vector<std::uint8_t> encodeIndexData(std::span<const IndexT> indices, std::uint32_t vertexCount,
                                          std::uint32_t indexCount);

extern template std::vector<std::uint8_t> encodeIndexData<std::uint16_t>(std::span<const std::uint16_t>, std::uint32_t,
                                                                         std::uint32_t);
extern template std::vector<std::uint8_t> encodeIndexData<std::uint32_t>(std::span<const std::uint32_t>, std::uint32_t,
                                                                         std::uint32_t);

// The same encoding into a caller's buffer of at least encodedIndexDataBound bytes, not zeroed
// first; the count written, 0 after the same ERRORs. The bound is 0 for a count that is not
// whole triangles.
std::size_t encodedIndexDataBound(std::uint32_t indexCount, std::uint32_t vertexCount);
template <typename IndexT>
std::size_t encodeIndexDataInto(std::span<std::uint8_t> out, std::span<const IndexT> indices, std::uint32_t vertexCount,
                                std::uint32_t indexCount);

extern template std::size_t encodeIndexDataInto<std::uint16_t>(std::span<std::uint8_t>, std::span<const std::uint16_t>,
                                                               std::uint32_t, std::uint32_t);
extern template std::size_t encodeIndexDataInto<std::uint32_t>(std::span<std::uint8_t>, std::span<const std::uint32_t>,
                                                               std::uint32_t, std::uint32_t);

// Decodes an encoded vertex buffer of `bufferSize` bytes into count * vertexSize bytes, or an
// empty vector after an ERROR. The header's count is checked against what the stream can hold
// before anything is allocated.
std::vector<std::uint8_t> decodeVertexData(const std::uint8_t* buffer, std::size_t bufferSize,
                                           std::uint32_t vertexSize);

// Decodes an encoded index buffer into count * bytesPerIndex bytes of IndexT indices, or an
// empty vector after an ERROR. bytesPerIndex must equal sizeof(IndexT).
template <typename IndexT>
std::vector<std::uint8_t> decodeIndexData(const std::uint8_t* buffer, std::size_t bufferSize,
                                          std::uint32_t bytesPerIndex);

extern template std::vector<std::uint8_t> decodeIndexData<std::uint16_t>(const std::uint8_t*, std::size_t,
                                                                         std::uint32_t);
extern template std::vector<std::uint8_t> decodeIndexData<std::uint32_t>(const std::uint8_t*, std::size_t,
                                                                         std::uint32_t);

} // namespace MeshDataOptimizer
