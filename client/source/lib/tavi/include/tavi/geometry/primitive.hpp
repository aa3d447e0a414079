// Tavi::Primitive: one merged index buffer of a geometry as a GPU index buffer. It is loaded from
// the prototype's record (plain or "ENCD" encoded indices), dropped when the device goes and
// loaded again from a fresh record; it binds its buffer and draws ranges of it. It lives inside
// its Tavi::GeometryData: references on it are references on the geometry.
#pragma once

#include <cstdint>
#include <memory>

#include "ari/error_types.hpp"
#include "ari/types.hpp"
#include "cstdrq/feature.hpp"
#include "tavi/buffers/index_buffer.hpp"
#include "tavi/merged_geometry_prototype.hpp"

namespace Xjfx {
class EffectBinding;
}

namespace Tavi {

class GeometryData;
class RenderCommandContext;

// The draw range of one mapped section of a geometry.
struct PrimitiveGroup {
    uint32_t startIndex = 0;
    uint32_t primitivesCount = 0;
    uint32_t startVertex = 0;
    uint32_t verticesCount = 0;

    friend bool operator==(const PrimitiveGroup&, const PrimitiveGroup&) = default;
};

// How an element's load ended: a GPU buffer, a record that breaks the format's rules (reported),
// or a buffer the device refused.
enum class ElementLoad { LOADED, DAMAGED, REFUSED };

class Primitive : public ZQ::Feature<GeometryData> {
public:
    explicit Primitive(GeometryData& owner) : Feature(owner) {}
    ~Primitive() override;

    // Builds the index buffer from the record under the owner's buffers lock (exclusive); the
    // element must be empty. True when it has a buffer; otherwise it stays empty: a damaged record
    // or a buffer the usable device refused, each with an ERROR, or a buffer the device made none
    // of in its state, left quietly for the next load.
    bool loadFromPrototype(const MergedIndicesPrototype& record);
    // Creates the buffer of nIndices_ indices of `format` from `initialData` (pool MANAGED, the
    // owner's path as its name) under the owner's buffers lock (exclusive); the creation's answer,
    // as `IndexBuffer::create` gives it.
    [[nodiscard]] Xjfx::DeviceAnswer createBuffer(const void* initialData, ari::IndexFormat format);
    // Drops the buffer (deferred deletion) and the count under the owner's buffers lock
    // (exclusive).
    void release();

    // Makes the buffer the context's index buffer; while the owner rebuilds its buffers, or
    // while the element has none, the context gets no index buffer.
    void setPrimitives(RenderCommandContext& context) const;
    // Records an indexed triangle-list draw of the group when the context holds this element's
    // current buffer (bound by setPrimitives since the last rebuild or release) and, in stream 0,
    // a current vertex buffer of the same geometry holding the group's vertices; nothing when the
    // group or the element is empty, or the owner is rebuilding its buffers.
    void drawInstancedPrimitive(RenderCommandContext& context, Xjfx::EffectBinding* effectBinding,
                                const PrimitiveGroup& group, uint32_t instanceCount, uint32_t startInstance) const;

    // What a load or release writes, read under the owner's buffers lock (shared).
    ari::IndexFormat getIndexFormat() const;
    uint32_t getIndicesCount() const;
    // The GPU buffer held now, with a shared owner; null while the element has none.
    std::shared_ptr<ari::Buffer> getBuffer() const;

private:
    friend class GeometryData;
    // The steps of loadFromPrototype, createBuffer and release; the caller holds the owner's
    // buffers lock exclusive (the destructor needs none).
    ElementLoad load(const MergedIndicesPrototype& record);
    [[nodiscard]] Xjfx::DeviceAnswer makeBuffer(const void* initialData, ari::IndexFormat format);
    void drop();

    uint32_t nIndices_ = 0;
    IndexBuffer indexBuffer_;
};

} // namespace Tavi
