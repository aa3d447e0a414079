// Tavi::Vertices: one merged vertex buffer of a geometry as a GPU vertex buffer, with the vertex
// declarations of its format from the vertex format registry. It is loaded from the prototype's
// record (plain or "ENCD" encoded vertices), dropped when the device goes and loaded again from a
// fresh record; it binds its buffer for draws. It lives inside its Tavi::GeometryData: references
// on it are references on the geometry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ari/vertex_declaration.hpp"
#include "cstdrq/feature.hpp"
#include "cstdrq/non_copyable.hpp"
#include "tavi/buffers/vertex_buffer.hpp"
#include "tavi/geometry/primitive.hpp"
#include "tavi/merged_geometry_prototype.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "tavi/vertex_format.hpp"

namespace Tavi {

class Vertices : public ZQ::Feature<GeometryData>, ZQ::NonRelocatable {
public:
    explicit Vertices(GeometryData& owner) : Feature(owner) {}
    ~Vertices() override;

    // Builds the vertex buffer from the record and takes the declarations of its format, under
    // the owner's buffers lock (exclusive); the element must be empty. True when it has a buffer;
    // otherwise it stays empty (a damaged record with an ERROR, or a refused buffer).
    bool loadFromPrototype(const MergedVerticesPrototype& record);
    // Drops the buffer (deferred deletion) and the count under the owner's buffers lock
    // (exclusive); the format and stride stay.
    void release();

    // Makes the plain (or instanced) declaration current and binds the buffer on stream 0; while
    // the owner rebuilds its buffers, or while the element has none, stream 0 is unbound instead.
    void setVertices(RenderCommandContext& context, bool instanced) const;
    // Binds the buffer on stream 0 only, under the same rule.
    void setVerticesWithoutDeclaration(RenderCommandContext& context) const;

    // What a load or release writes, read under the owner's buffers lock (shared): a rebuild on
    // the manager's worker never meets a reader half way.

    // The plain declaration's elements and streams without the terminating element; empty when
    // the vertex format registry was started without declarations.
    VertexFormat getVertexFormat() const;
    const PrimitiveVertexFormat* getPrimitiveVertexFormat() const;
    // A copy: the next load writes the name again.
    std::string formatName() const;
    uint32_t getVertexCount() const;
    uint32_t getStride() const;
    // The GPU buffer held now, with a shared owner; null while the element has none.
    std::shared_ptr<ari::Buffer> getBuffer() const;

private:
    friend class GeometryData;
    // The steps of loadFromPrototype and release; the caller holds the owner's buffers lock
    // exclusive (the destructor needs none: nothing else can reach the element then).
    ElementLoad load(const MergedVerticesPrototype& record);
    void drop();
    void bindStream(RenderCommandContext& context) const;

    VertexBuffer m_vertexBuffer;
    const ari::VertexDeclaration* m_vertexDecl = nullptr;
    const ari::VertexDeclaration* m_instancedVertexDecl = nullptr;
    const PrimitiveVertexFormat* m_primitiveVertexFmt = nullptr;
    std::string m_formatName;
    uint32_t m_vertexCount = 0;
    uint32_t m_stride = 0;
};

} // namespace Tavi
