// Fuzz harness of the encoded buffer codec. The first byte picks the road, the next two (little-
// endian) the vertex size or bytes per index the caller claims, the rest is the buffer:
//   0 decode vertices, 1 decode 16-bit indices, 2 decode 32-bit indices, 3 decode 16-bit
//   indices with the claimed index width; with bit 2 set, the buffer's plain bytes are encoded
//   as vertices (or 16-bit triangles) and must decode back to themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "mesh_data_optimizer/coder.hpp"

namespace {

using MeshDataOptimizer::decodeIndexData;
using MeshDataOptimizer::decodeVertexData;
using MeshDataOptimizer::EncodedBufferHeader;
using MeshDataOptimizer::encodeIndexData;
using MeshDataOptimizer::encodeVertexData;

// A decoded buffer is empty or exactly the header's count of elements.
void checkDecoded(const std::vector<std::uint8_t>& decoded, const std::uint8_t* buffer, std::size_t size,
                  std::size_t elementSize) {
    if (decoded.empty()) {
        return;
    }
    if (!EncodedBufferHeader::checkHeaderMagicVal(buffer, size) ||
        decoded.size() != std::size_t{EncodedBufferHeader::getElementCount(buffer, size)} * elementSize) {
        std::abort();
    }
}

void roundTripVertices(std::span<const std::uint8_t> plain, std::uint32_t vertexSize) {
    if (vertexSize == 0 || vertexSize % 4 != 0 || vertexSize > 256) {
        vertexSize = 4 * (1 + vertexSize % 64);
    }
    const auto count = static_cast<std::uint32_t>(plain.size() / vertexSize);
    if (count == 0) {
        return;
    }
    const std::vector<std::uint8_t> encoded = encodeVertexData(plain, count, vertexSize);
    const std::vector<std::uint8_t> decoded = decodeVertexData(encoded.data(), encoded.size(), vertexSize);
    if (encoded.empty() || decoded.size() != std::size_t{count} * vertexSize ||
        std::memcmp(decoded.data(), plain.data(), decoded.size()) != 0) {
        std::abort();
    }
}

void roundTripIndices(std::span<const std::uint8_t> plain) {
    std::vector<std::uint16_t> indices(plain.size() / 2 / 3 * 3);
    if (indices.empty()) {
        return;
    }
    std::memcpy(indices.data(), plain.data(), indices.size() * 2);
    // Every index must name a vertex of the mesh: the vertex count is one past the largest.
    const std::uint32_t vertexCount = std::uint32_t{*std::max_element(indices.begin(), indices.end())} + 1;
    const auto count = static_cast<std::uint32_t>(indices.size());
    const std::vector<std::uint8_t> encoded =
        encodeIndexData<std::uint16_t>(std::span<const std::uint16_t>(indices), vertexCount, count);
    const std::vector<std::uint8_t> decoded = decodeIndexData<std::uint16_t>(encoded.data(), encoded.size(), 2);
    if (encoded.empty() || decoded.size() != indices.size() * 2) {
        std::abort();
    }
    // The codec may rotate a triangle's indices but keeps every triangle and its winding.
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        std::uint16_t got[3];
        std::memcpy(got, decoded.data() + t * 2, sizeof got);
        const std::uint16_t* want = &indices[t];
        const bool same = (got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) ||
                          (got[0] == want[1] && got[1] == want[2] && got[2] == want[0]) ||
                          (got[0] == want[2] && got[1] == want[0] && got[2] == want[1]);
        if (!same) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const unsigned road = data[0] & 7u;
    const std::uint32_t claimed = std::uint32_t{data[1]} | (std::uint32_t{data[2]} << 8);
    const std::uint8_t* buffer = data + 3;
    const std::size_t bufferSize = size - 3;
    switch (road) {
    case 0:
        checkDecoded(decodeVertexData(buffer, bufferSize, claimed), buffer, bufferSize, claimed);
        break;
    case 1:
        checkDecoded(decodeIndexData<std::uint16_t>(buffer, bufferSize, 2), buffer, bufferSize, 2);
        break;
    case 2:
        checkDecoded(decodeIndexData<std::uint32_t>(buffer, bufferSize, 4), buffer, bufferSize, 4);
        break;
    case 3:
        checkDecoded(decodeIndexData<std::uint16_t>(buffer, bufferSize, claimed), buffer, bufferSize, 2);
        break;
    case 4:
    case 6:
        roundTripVertices(std::span<const std::uint8_t>(buffer, bufferSize), claimed);
        break;
    default:
        roundTripIndices(std::span<const std::uint8_t>(buffer, bufferSize));
        break;
    }
    return 0;
}
