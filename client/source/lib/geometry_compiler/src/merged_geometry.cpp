// The merged buffers of the compiler and the entries that say where each section lies in them.
#include <cstring>
#include <limits>
#include <optional>

#include "compiler_log.hpp"
#include "cstdrq/guard.hpp"
#include "geometry_compiler/geometry_compiler.hpp"

namespace {

struct Placement {
    uint32_t offset;
    uint32_t size;
    bool newBuffer;
};

// Appends the block's bytes to the merged buffer called `name` (made when missing) and
// releases the block. Nothing is appended when the buffer would grow past what 32-bit offsets
// and sizes can address: the entries could not describe the data.
std::optional<Placement> addToContainer(std::vector<GeometryCompiler::MergedBuffer>& buffers, std::string_view name,
                                        SmartPointer<BinaryBlock> block) {
    GeometryCompiler::ByteBuffer* buffer = nullptr;
    for (auto& candidate : buffers) {
        if (candidate.first == name) {
            buffer = &candidate.second;
            break;
        }
    }
    const uint64_t offset = buffer ? buffer->size() : 0;
    const uint64_t size = uint64_t(block->len());
    if (offset + size > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }

    const bool newBuffer = buffer == nullptr;
    if (newBuffer) {
        buffer = &buffers.emplace_back(std::string(name), GeometryCompiler::ByteBuffer()).second;
    }
    buffer->resize(size_t(offset + size));
    if (size > 0) {
        std::memcpy(buffer->data() + offset, block->data(), size_t(size));
    }
    block = nullptr;
    return Placement{uint32_t(offset), uint32_t(size), newBuffer};
}

// The merging step shared by vertex and index sections: a section name already in `index` is
// dropped with the duplicate WARNING (true, nothing appended); otherwise the block goes into its
// merged buffer and `index` gets an entry with the section's place, which `fill` completes.
template <typename Data, typename Fill>
bool mergeSection(std::vector<std::pair<std::string, Data>>& index,
                  std::vector<GeometryCompiler::MergedBuffer>& buffers, std::string_view formatName,
                  SmartPointer<BinaryBlock> block, std::string_view sectionName, const char* caller, Fill fill) {
    const std::string name(sectionName);
    for (const auto& entry : index) {
        if (entry.first == name) {
            GC_LOG(ZQ::LogLevel::WARNING,
                   "MergedGeometry::%s section '%s' already exists in the .primitives file. Ignoring.\n", caller,
                   name.c_str());
            return true;
        }
    }
    const std::optional<Placement> placement = addToContainer(buffers, formatName, std::move(block));
    if (!placement) {
        GC_LOG(ZQ::LogLevel::ERROR,
               "MergedGeometry::%s section '%s' does not fit into the 4 GiB of its merged buffer.\n", caller,
               name.c_str());
        return false;
    }
    Data data;
    data.info.setFormatName(formatName);
    data.info.offsetInBytes = placement->offset;
    data.info.sizeInBytes = placement->size;
    fill(data, placement->newBuffer);
    index.emplace_back(name, data);
    return true;
}

} // namespace

bool GeometryCompiler::MergedGeometry::addVertices(std::string_view gpuFormatName, SmartPointer<BinaryBlock> block,
                                                   std::string_view sectionName, uint16_t stride) {
    ZQ_GUARD;
    return mergeSection(m_verticesDataIndex, m_mergedVertices, gpuFormatName, std::move(block), sectionName,
                        "addVertices", [&](VerticesData& data, bool) { data.strideInBytes = stride; });
}

bool GeometryCompiler::MergedGeometry::addIndices(std::string_view formatName, SmartPointer<BinaryBlock> block,
                                                  std::string_view sectionName) {
    ZQ_GUARD;
    return mergeSection(m_indicesDataIndex, m_mergedIndices, formatName, std::move(block), sectionName, "addIndices",
                        [&](IndicesData&, bool newBuffer) {
                            // One maximum vertex count per merged index buffer.
                            if (newBuffer) {
                                m_maxVertexCounts.push_back(0);
                            }
                        });
}

void GeometryCompiler::MergedGeometry::clear() {
    m_mergedVertices.clear();
    m_mergedIndices.clear();
    m_verticesDataIndex.clear();
    m_indicesDataIndex.clear();
    m_maxVertexCounts.clear();
}
