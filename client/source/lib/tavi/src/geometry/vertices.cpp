#include "tavi/geometry/vertices.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi_log.hpp"
#include "tavi/geometry/geometry_buffers.hpp"
#include "tavi/geometry/geometry_data.hpp"
#include "tavi/render_command_context.hpp"

namespace Tavi {

Vertices::~Vertices() { drop(); }

bool Vertices::loadFromPrototype(const MergedVerticesPrototype& record) {
    return owner().writeBuffers([&] { return load(record); }) == ElementLoad::LOADED;
}

void Vertices::release() {
    owner().writeBuffers([this] { drop(); });
}

ElementLoad Vertices::load(const MergedVerticesPrototype& record) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(m_vertexBuffer.getBuffer() == nullptr && m_vertexCount == 0,
                   "!m_vertexBuffer.valid() && !m_vertexCount");
    const std::string& path = owner().path();
    const auto info = geometry_data::describeVertices(record, path);
    geometry_data::BufferBytes bytes;
    if (!info || !geometry_data::readVertices(record, *info, path, bytes)) {
        return ElementLoad::DAMAGED;
    }
    // A rebuild keeps the format the geometry was built with: users matched their effects to it.
    if (m_primitiveVertexFmt != nullptr && info->format != m_primitiveVertexFmt) {
        TAVI_LOG_IN("Other", ERROR, "Vertices::load: '%s' now has vertex format '%s' instead of '%s'\n", path.c_str(),
                    info->format->m_gpuFormatName.c_str(), m_primitiveVertexFmt->m_gpuFormatName.c_str());
        return ElementLoad::DAMAGED;
    }
    // The declarations are the format's: an element whose buffer the device refuses (a lost
    // device) still describes its vertices.
    m_primitiveVertexFmt = info->format;
    m_formatName = geometry_data::textOf(record.formatName);
    m_vertexDecl = m_primitiveVertexFmt->vertexDeclaration().declaration;
    m_instancedVertexDecl = m_primitiveVertexFmt->instancedVertexDeclaration().declaration;
    m_stride = record.strideInBytes;
    m_vertexCount = info->count;
    // No declaration means no device to make it (a lost one, or no render context: its end has
    // begun, or the next one is not up yet): the buffer is not made either, as a refusal.
    if (m_vertexDecl == nullptr || m_instancedVertexDecl == nullptr) {
        drop();
        return ElementLoad::REFUSED;
    }
    switch (m_vertexBuffer.create(bytes.bytes, bytes.sizeInBytes, ari::UsageFlags::NONE, ari::Pool::GPU_READ_ONLY,
                                  path.c_str())) {
    case Xjfx::DeviceAnswer::MAKES_OBJECTS:
        return ElementLoad::LOADED;
    case Xjfx::DeviceAnswer::MAKES_NONE:
        // The device's state refused it: the buffer is made again when the geometry is.
        break;
    case Xjfx::DeviceAnswer::REFUSED:
        TAVI_LOG_IN("Other", ERROR, "Vertices::load: the device refused the vertex buffer of '%s'\n", path.c_str());
        break;
    }
    drop();
    return ElementLoad::REFUSED;
}

void Vertices::drop() {
    m_vertexCount = 0;
    m_vertexBuffer.releaseBuffer();
}

void Vertices::bindStream(RenderCommandContext& context) const {
    if (m_vertexCount == 0 || m_stride == 0) {
        VertexBuffer::reset(context, 0);
        return;
    }
    m_vertexBuffer.set(context, 0, 0, m_stride);
}

void Vertices::setVertices(RenderCommandContext& context, bool instanced) const {
    ZQ_GUARD;
    owner().recordBuffers(context, [&] {
        if (m_vertexCount != 0) {
            context.setVertexDeclaration(instanced ? m_instancedVertexDecl : m_vertexDecl);
        }
        bindStream(context);
    });
}

void Vertices::setVerticesWithoutDeclaration(RenderCommandContext& context) const {
    ZQ_GUARD;
    owner().recordBuffers(context, [&] { bindStream(context); });
}

VertexFormat Vertices::getVertexFormat() const {
    ZQ_GUARD;
    return owner().readBuffers([this] {
        // A registry started without declarations (no device) describes no GPU layout.
        VertexFormat format;
        if (m_vertexDecl == nullptr) {
            return format;
        }
        format.elements = m_vertexDecl->getElements();
        format.streams = m_vertexDecl->getStreamInfos();
        RQ_ASSERT_TEXT(!format.elements.empty() && format.elements.back() == ari::VERTEXELEMENT_TERMINATOR,
                       "format.elements.back() == ari::VERTEXELEMENT_TERMINATOR");
        format.elements.pop_back();
        return format;
    });
}

const PrimitiveVertexFormat* Vertices::getPrimitiveVertexFormat() const {
    return owner().readBuffers([this] {
        RQ_ASSERT(m_primitiveVertexFmt);
        return m_primitiveVertexFmt;
    });
}

std::string Vertices::formatName() const {
    return owner().readBuffers([this] { return m_formatName; });
}

uint32_t Vertices::getVertexCount() const {
    return owner().readBuffers([this] { return m_vertexCount; });
}

uint32_t Vertices::getStride() const {
    return owner().readBuffers([this] { return m_stride; });
}

std::shared_ptr<ari::Buffer> Vertices::getBuffer() const {
    return owner().readBuffers([this] { return m_vertexBuffer.getBuffer(); });
}

} // namespace Tavi
