// Vertex verifier: counts the vertices of a converted vertex buffer whose positions, normals,
// tangents or texture coordinates are unusable (not finite, or not of unit length).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavi/vertex_format.hpp"

namespace Tavi {

class Verifier {
public:
    void reset();

    // Resets, then counts the invalid vertices of every attribute the format has.
    void verify(const std::byte* bytes, size_t size, const VertexFormat& format);

    // Each adds to `counter` the vertices whose attribute is unusable; an empty accessor (the
    // format lacks the attribute) counts nothing.
    void verifyPositions(const ElementAccessor<VertexUsage::POSITION>& accessor, uint32_t& counter);
    void verifyNormals(const ElementAccessor<VertexUsage::NORMAL>& accessor, uint32_t& counter);
    void verifyTangents(const ElementAccessor<VertexUsage::TANGENT>& accessor, uint32_t& counter);
    void verifyUVs(const ElementAccessor<VertexUsage::TEXCOORD>& accessor, uint32_t& counter);

    uint32_t invalidPositions() const { return m_invalidPositions; }
    uint32_t invalidNormals() const { return m_invalidNormals; }
    uint32_t invalidTangents() const { return m_invalidTangents; }
    uint32_t invalidUVs() const { return m_invalidUVs; }

private:
    uint32_t m_invalidPositions = 0;
    uint32_t m_invalidNormals = 0;
    uint32_t m_invalidTangents = 0;
    uint32_t m_invalidUVs = 0;
};

} // namespace Tavi
