// Vertex verifier: counts the vertices of a converted vertex buffer whose positions, normals,
// tangents or texture coordinates are unusable (not finite, or not of unit length).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavi/vertex_format.hpp"

namespace Tavi
{

class Verifier
{
public:
    void reset();

    // Resets, then counts the invalid vertices of every attribute the format has.
    void verify( const std::byte* bytes, size_t size, const VertexFormat& format );

    template < typename Accessor > void verifyPositions( const Accessor& accessor, uint32_t& counter );
    template < typename Accessor > void verifyNormals( const Accessor& accessor, uint32_t& counter );
    template < typename Accessor > void verifyTangents( const Accessor& accessor, uint32_t& counter );
    template < typename Accessor > void verifyUVs( const Accessor& accessor, uint32_t& counter );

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
