// The merged buffers of the compiler and the entries that say where each section lies in them.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "compiler_log.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "geometry_compiler/geometry_compiler.hpp"

namespace {

using Buffers = GeometryCompiler::MergedBuffers;

// Grows `buffer` to `size` bytes. Capacity grows geometrically and the kept bytes are copied
// whole, so that neither appending nor growing touches a byte one at a time.
void growTo(GeometryCompiler::ByteBuffer& buffer, size_t size) {
    if (size > buffer.capacity()) {
        GeometryCompiler::ByteBuffer grown;
        grown.reserve(std::max(size, buffer.capacity() * 2));
        grown.resize(buffer.size());
        if (!buffer.empty()) {
            std::memcpy(grown.data(), buffer.data(), buffer.size());
        }
        buffer.swap(grown);
    }
    buffer.resize(size);
}

// Appends `size` bytes for section `sectionName` to the merged buffer called `formatName`
// (made when missing) and records the section in `index` with its place, which `fill`
// completes. Nothing is added when the buffer would grow past what 32-bit offsets and sizes can
// address (the entries could not describe the data) or when the memory cannot be had; `caller`
// and `packer` name the step in those messages. `bytes` gets where the section's bytes go.
template <typename Data, typename Fill>
bool appendSection(geometry_compiler::NamedEntries<Data>& index, Buffers& buffers, std::string_view formatName,
                   std::string_view sectionName, uint32_t size, const char* caller, const char* packer, Fill fill,
                   uint8_t*& bytes) {
    GeometryCompiler::ByteBuffer* buffer = buffers.find(formatName);
    const uint64_t offset = buffer ? buffer->size() : 0;
    if (offset + size > std::numeric_limits<uint32_t>::max()) {
        GC_LOG_FMT(ZQ::LogLevel::ERROR,
                   "MergedGeometry::{} section '{}' does not fit into the 4 GiB of its merged buffer.\n", caller,
                   sectionName);
        return false;
    }
    const bool newBuffer = buffer == nullptr;
    if (newBuffer) {
        buffer = &buffers.append(formatName, GeometryCompiler::ByteBuffer());
    }
    try {
        growTo(*buffer, size_t(offset + size));
    } catch (const std::bad_alloc&) {
        GC_LOG_FMT(ZQ::LogLevel::ERROR, "GeometryCompiler::{} cannot allocate {} bytes for section '{}'.\n", packer,
                   size, sectionName);
        if (newBuffer) {
            buffers.pop_back();
        }
        return false;
    }
    Data data;
    data.info.setFormatName(formatName);
    data.info.offsetInBytes = uint32_t(offset);
    data.info.sizeInBytes = size;
    fill(data, newBuffer);
    index.append(sectionName, data);
    bytes = buffer->data() + offset;
    return true;
}

void warnRepeated(const char* caller, std::string_view sectionName) {
    GC_LOG_FMT(ZQ::LogLevel::WARNING,
               "MergedGeometry::{} section '{}' already exists in the .primitives file. Ignoring.\n", caller,
               sectionName);
}

} // namespace

bool GeometryCompiler::MergedGeometry::hasVertices(std::string_view sectionName) const {
    return m_verticesDataIndex.contains(sectionName);
}

bool GeometryCompiler::MergedGeometry::hasIndices(std::string_view sectionName) const {
    return m_indicesDataIndex.contains(sectionName);
}

void GeometryCompiler::MergedGeometry::warnRepeatedVertices(std::string_view sectionName) {
    warnRepeated("addVertices", sectionName);
}

void GeometryCompiler::MergedGeometry::warnRepeatedIndices(std::string_view sectionName) {
    warnRepeated("addIndices", sectionName);
}

bool GeometryCompiler::MergedGeometry::appendVertices(std::string_view gpuFormatName, std::string_view sectionName,
                                                      uint32_t size, uint16_t stride, uint8_t*& bytes) {
    ZQ_GUARD;
    return appendSection(
        m_verticesDataIndex, m_mergedVertices, gpuFormatName, sectionName, size, "addVertices", "packVertices",
        [&](VerticesData& data, bool) { data.strideInBytes = stride; }, bytes);
}

bool GeometryCompiler::MergedGeometry::appendIndices(std::string_view formatName, std::string_view sectionName,
                                                     uint32_t size, uint8_t*& bytes) {
    ZQ_GUARD;
    return appendSection(
        m_indicesDataIndex, m_mergedIndices, formatName, sectionName, size, "addIndices", "packIndices",
        [&](IndicesData&, bool newBuffer) {
            // One maximum vertex count per merged index buffer.
            if (newBuffer) {
                m_maxVertexCounts.push_back(0);
            }
        },
        bytes);
}

void GeometryCompiler::MergedGeometry::dropLastVertices() {
    ZQ_GUARD;
    if (m_verticesDataIndex.empty()) {
        return;
    }
    const DataInfo info = m_verticesDataIndex.back().second.info;
    m_verticesDataIndex.pop_back();
    ByteBuffer* buffer = m_mergedVertices.find(info.getFormatName());
    if (buffer == nullptr) {
        return;
    }
    buffer->resize(info.offsetInBytes);
    // The section made the buffer when no other entry names its format; that buffer is then the
    // last one made, as no section came after it. (A failed compile comes here once: the scan
    // costs nothing per section.)
    const bool named = std::any_of(m_verticesDataIndex.begin(), m_verticesDataIndex.end(), [&](const auto& entry) {
        return entry.second.info.getFormatName() == info.getFormatName();
    });
    if (!named) {
        RQ_ASSERT(&m_mergedVertices.back().second == buffer);
        m_mergedVertices.pop_back();
    }
}

void GeometryCompiler::MergedGeometry::clear() {
    m_mergedVertices.clear();
    m_mergedIndices.clear();
    m_verticesDataIndex.clear();
    m_indicesDataIndex.clear();
    m_maxVertexCounts.clear();
}
