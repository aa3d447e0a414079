// Saving the merged geometry: each section is optimised in place, each merged buffer encoded,
// the record tree of the .geometry file is built over the compiler's buffers, packed into one
// relocatable image and written so that it replaces the destination only once complete.
#include "geometry_compiler/geometry_compiler.hpp"

#include "ari/index_buffer_utilities.hpp"
#include "compiler_log.hpp"
#include "loadable_geometry.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "mesh_data_optimizer/coder.hpp"
#include "mesh_data_optimizer/optimizer.hpp"
#include "platform/replacing_file_writer.hpp"
#include "red/ppa.hpp"
#include "resmgr/checked_string_id.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/index_format.hpp"
#include "tavi/merged_geometry_prototype.hpp"
#include "tavi/vertex_conversion.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <system_error>
#include <unordered_map>

namespace {

constexpr std::string_view kIndicesSuffix = "indices";
constexpr std::string_view kVerticesSuffix = "vertices";
constexpr size_t kNotFound = GeometryCompiler::MergedBuffers::npos;

// A mapping table of the file being built: a section's place in its merged buffer under the
// StringID of the section's name. Readers find a section by that id alone, so two names of one id
// in one table would leave the second section drawn with the first one's data: such a pair is
// refused, as is a name too long to be kept as a StringID.
class MappingTable {
public:
    explicit MappingTable(std::vector<Tavi::MappingPrototype>& mappings) : m_mappings(mappings) { m_mappings.clear(); }

    // Appends the section's mapping, counted in elements of `stride` bytes. False, after an ERROR
    // and with nothing appended, when its name cannot be kept or its id is another section's.
    bool append(std::string_view sectionName, size_t bufferIndex, float texelDensity,
                const GeometryCompiler::DataInfo& info, uint32_t stride) {
        if (sectionName.size() > resmgr::MAX_STRING_ID_LENGTH) {
            GC_LOG_FMT(ZQ::LogLevel::ERROR,
                       "GeometryCompiler::save section name of {} bytes is longer than {} bytes, the longest a "
                       ".geometry file keeps\n",
                       sectionName.size(), resmgr::MAX_STRING_ID_LENGTH);
            return false;
        }
        // The prototype database keeps the name, by which readers name the mapping in messages. A
        // name it cannot keep (after its ERROR: another text holds the id, or no room) fails the
        // model: the run could not keep what it was given.
        const std::optional<StringID> mappingId = resmgr::tryMakeStringId(sectionName);
        if (!mappingId) {
            GC_LOG_FMT(ZQ::LogLevel::ERROR,
                       "GeometryCompiler::save section name '{}' is not kept, so its mapping could not be named\n",
                       sectionName);
            return false;
        }
        const auto [named, added] = m_names.emplace(mappingId->value, sectionName);
        if (!added) {
            GC_LOG_FMT(ZQ::LogLevel::ERROR,
                       "GeometryCompiler::save sections '{}' and '{}' have the same mapping id {}, which cannot tell "
                       "them apart\n",
                       named->second, sectionName, mappingId->value);
            return false;
        }
        Tavi::MappingPrototype mapping;
        mapping.mappingId = *mappingId;
        mapping.mergedBufferIndex = ZQ::range_check_cast<uint16_t>(bufferIndex);
        mapping.packedTexelDensity = Tavi::floatToHalfTruncated(texelDensity);
        mapping.itemsOffset = info.offsetInBytes / stride;
        mapping.itemsCount = info.sizeInBytes / stride;
        m_mappings.push_back(mapping);
        return true;
    }

private:
    std::vector<Tavi::MappingPrototype>& m_mappings;
    // The section name of every id in the table; the names live in the compiler's entries.
    std::unordered_map<uint32_t, std::string_view> m_names;
};

// Arrays of a packed image are counted by signed 32-bit values: a larger buffer cannot be stored.
bool fitsTheImage(const GeometryCompiler::ByteBuffer& bytes, std::string_view formatName) {
    if (bytes.size() <= size_t(std::numeric_limits<int32_t>::max())) {
        return true;
    }
    GC_LOG_FMT(ZQ::LogLevel::ERROR,
               "GeometryCompiler::save buffer '{}' of {} bytes is too large for a .geometry file\n", formatName,
               bytes.size());
    return false;
}

template <typename T, typename Allocator>
const T* dataOrNull(const std::vector<T, Allocator>& items) {
    return items.empty() ? nullptr : items.data();
}

// The vertex count an index buffer is encoded for: at least one more than its highest index, so
// that the codec's bound holds whether or not the sections were optimised or paired.
template <typename IndexT>
uint32_t encodingVertexCount(std::span<const IndexT> indices, uint32_t recorded) {
    const uint64_t needed = std::max<uint64_t>(recorded, uint64_t(MeshDataOptimizer::highestIndex(indices)) + 1);
    return static_cast<uint32_t>(std::min<uint64_t>(needed, std::numeric_limits<uint32_t>::max()));
}

template <typename IndexT>
std::span<IndexT> indicesIn(GeometryCompiler::ByteBuffer& bytes, size_t offset, size_t size) {
    return {reinterpret_cast<IndexT*>(bytes.data() + offset), size / sizeof(IndexT)};
}

// Encodes the merged buffer into a new buffer of the codec's bound, which is not zeroed: the
// codec writes the bytes that are kept. The merged buffer is then replaced by the encoded one.
// False after the codec's ERROR.
template <typename Encode>
bool encodeInPlaceOf(GeometryCompiler::ByteBuffer& bytes, size_t bound, Encode encode) {
    GeometryCompiler::ByteBuffer encoded;
    encoded.resize(bound);
    const size_t size = encode(std::span<uint8_t>(encoded.data(), encoded.size()));
    if (size == 0) {
        return false;
    }
    encoded.resize(size);
    bytes.swap(encoded);
    return true;
}

template <typename IndexT>
bool encodeIndices(GeometryCompiler::ByteBuffer& bytes, uint32_t recordedVertexCount) {
    const std::span<const IndexT> indices(reinterpret_cast<const IndexT*>(bytes.data()), bytes.size() / sizeof(IndexT));
    const uint32_t vertexCount = encodingVertexCount(indices, recordedVertexCount);
    const uint32_t indexCount = ZQ::range_check_cast<uint32_t>(indices.size());
    return encodeInPlaceOf(
        bytes, MeshDataOptimizer::encodedIndexDataBound(indexCount, vertexCount), [&](std::span<uint8_t> out) {
            return MeshDataOptimizer::encodeIndexDataInto<IndexT>(out, indices, vertexCount, indexCount);
        });
}

} // namespace

bool GeometryCompiler::save(const platform::fs::OutputPlace& destination) {
    ZQ_GUARD;
    if (m_optimize && !optimizeMesh()) {
        return false;
    }
    computeTexelDensities();

    Tavi::MergedGeometryPrototype prototype;
    std::vector<Tavi::MergedVerticesPrototype> vertexRecords;
    std::vector<Tavi::MappingPrototype> vertexMappings;
    std::vector<Tavi::MergedIndicesPrototype> indexRecords;
    std::vector<Tavi::MappingPrototype> indexMappings;
    std::vector<Tavi::CollisionModelDataPrototype> collisionRecords;
    Tavi::ArmorDataPrototype armorRecord;

    if (!saveArmor(destination.shown, prototype, armorRecord)) {
        return false;
    }
    saveCollisionModels(prototype, collisionRecords);
    if (!saveVerticesData(prototype, vertexRecords)) {
        return false;
    }
    if (!saveVerticesMapping(prototype, vertexMappings)) {
        return false;
    }
    if (!saveIndicesData(prototype, indexRecords)) {
        return false;
    }
    if (!saveIndicesMapping(prototype, indexMappings)) { // reads the index records
        return false;
    }

    const SmartPointer<BinaryBlock> block = packData(prototype);
    if (!block) {
        return false;
    }
    const std::optional<geometry_compiler::LoadableGeometry> image =
        geometry_compiler::LoadableGeometry::check(block, destination.shown);
    return image && writeToFile(destination, *image);
}

std::string GeometryCompiler::pairedVerticesName(std::string_view indicesName) {
    const std::string_view stem = indicesName.substr(
        0, indicesName.size() >= kIndicesSuffix.size() ? indicesName.size() - kIndicesSuffix.size() : 0);
    return std::string(stem) + std::string(kVerticesSuffix);
}

bool GeometryCompiler::optimizeMesh() {
    ZQ_GUARD;
    MergedGeometry& merged = m_mergedGeometry;
    for (auto& [indexName, indexEntry] : merged.m_indicesDataIndex) {
        const std::string vertexName = pairedVerticesName(indexName);

        VerticesData* vertexEntry = merged.m_verticesDataIndex.find(vertexName);
        const size_t vertexBuffer =
            vertexEntry != nullptr ? merged.m_mergedVertices.indexOf(vertexEntry->info.getFormatName()) : kNotFound;
        if (vertexBuffer == kNotFound) {
            GC_LOG_FMT(ZQ::LogLevel::ERROR,
                       "GeometryCompiler::save cannot find vertex entry data for optimization '{}'\n", vertexName);
            continue;
        }
        const size_t indexBuffer = merged.m_mergedIndices.indexOf(indexEntry.info.getFormatName());
        if (indexBuffer == kNotFound) {
            GC_LOG_FMT(ZQ::LogLevel::ERROR,
                       "GeometryCompiler::save cannot find index entry data for optimization '{}'\n", indexName);
            continue;
        }

        RQ_ASSERT(vertexEntry->strideInBytes != 0);
        const uint32_t vertexCount = vertexEntry->info.sizeInBytes / vertexEntry->strideInBytes;
        uint32_t& maxVertexCount = merged.m_maxVertexCounts[indexBuffer];
        maxVertexCount = std::max(maxVertexCount, vertexCount);

        const std::optional<ari::IndexFormat> format = Tavi::getIndexFormatFromName(indexEntry.info.getFormatName());
        if (!format) {
            GC_LOG_FMT(ZQ::LogLevel::ERROR, "GeometryCompiler::Index entry has invalid format '{}'\n", indexName);
            continue;
        }

        ByteBuffer& vertexBytes = merged.m_mergedVertices[vertexBuffer].second;
        ByteBuffer& indexBytes = merged.m_mergedIndices[indexBuffer].second;
        const std::span<uint8_t> vertices(vertexBytes.data() + vertexEntry->info.offsetInBytes,
                                          vertexEntry->info.sizeInBytes);
        const size_t indexOffset = indexEntry.info.offsetInBytes;
        const size_t indexSize = indexEntry.info.sizeInBytes;
        const bool optimized =
            *format == ari::IndexFormat::INDEX_16
                ? MeshDataOptimizer::optimizeMeshData(vertices, vertexEntry->strideInBytes,
                                                      indicesIn<uint16_t>(indexBytes, indexOffset, indexSize))
                : MeshDataOptimizer::optimizeMeshData(vertices, vertexEntry->strideInBytes,
                                                      indicesIn<uint32_t>(indexBytes, indexOffset, indexSize));
        if (!optimized) {
            // The section's data would make the optimiser's library abort: the model fails.
            GC_LOG_FMT(ZQ::LogLevel::ERROR, "GeometryCompiler::save cannot optimize section '{}'\n", indexName);
            return false;
        }
    }
    return true;
}

bool GeometryCompiler::saveVerticesData(Tavi::MergedGeometryPrototype& prototype,
                                        std::vector<Tavi::MergedVerticesPrototype>& records) {
    ZQ_GUARD;
    records.assign(m_mergedGeometry.m_mergedVertices.size(), Tavi::MergedVerticesPrototype{});
    for (size_t i = 0; i < records.size(); ++i) {
        auto& [formatName, bytes] = m_mergedGeometry.m_mergedVertices[i];
        const auto vertIndexationIt =
            std::find_if(m_mergedGeometry.m_verticesDataIndex.begin(), m_mergedGeometry.m_verticesDataIndex.end(),
                         [&name = formatName](const auto& entry) { return entry.second.info.getFormatName() == name; });
        RQ_ASSERT(vertIndexationIt != m_mergedGeometry.m_verticesDataIndex.end());
        const uint16_t stride = vertIndexationIt->second.strideInBytes;
        RQ_ASSERT(stride != 0);

        // An empty buffer stays plain: an encoded one would carry a zero count, which no decoder accepts.
        // Plain vertices that begin as an encoded buffer does are encoded, so they read back as they are.
        if ((m_encode || MeshDataOptimizer::plainDataReadsAsEncoded(bytes)) && !bytes.empty()) {
            const uint32_t vertexCount = ZQ::range_check_cast<uint32_t>(bytes.size() / stride);
            const std::span<const uint8_t> vertices(bytes.data(), bytes.size());
            if (!encodeInPlaceOf(bytes, MeshDataOptimizer::encodedVertexDataBound(vertexCount, stride),
                                 [&](std::span<uint8_t> out) {
                                     return MeshDataOptimizer::encodeVertexDataInto(out, vertices, vertexCount, stride);
                                 })) {
                GC_LOG(ZQ::LogLevel::ERROR,
                       "GeometryCompiler::saveVerticesData: The Vertex data hasn't been encoded.\n");
                return false;
            }
        }

        if (!fitsTheImage(bytes, formatName)) {
            return false;
        }
        Tavi::MergedVerticesPrototype& record = records[i];
        record.sizeInBytes = ZQ::range_check_cast<uint32_t>(bytes.size());
        record.verticesData = dataOrNull(bytes);
        record.strideInBytes = stride;
        record.formatName = makePooledString(formatName);
    }
    prototype.mergedVerticesCount = ZQ::range_check_cast<uint32_t>(records.size());
    prototype.mergedVertices = dataOrNull(records);
    return true;
}

bool GeometryCompiler::saveVerticesMapping(Tavi::MergedGeometryPrototype& prototype,
                                           std::vector<Tavi::MappingPrototype>& mappings) {
    ZQ_GUARD;
    MappingTable table(mappings);
    mappings.reserve(m_mergedGeometry.m_verticesDataIndex.size());
    for (const auto& indexation : m_mergedGeometry.m_verticesDataIndex) {
        const size_t vertBufferIndex =
            m_mergedGeometry.m_mergedVertices.indexOf(indexation.second.info.getFormatName());
        RQ_ASSERT(vertBufferIndex != kNotFound);
        RQ_ASSERT(indexation.second.strideInBytes != 0);
        RQ_ASSERT((indexation.second.info.offsetInBytes) % indexation.second.strideInBytes == 0);
        RQ_ASSERT((indexation.second.info.sizeInBytes) % indexation.second.strideInBytes == 0);

        if (!table.append(indexation.first, vertBufferIndex, indexation.second.texelDensity, indexation.second.info,
                          indexation.second.strideInBytes)) {
            return false;
        }
    }
    prototype.verticesMappingCount = ZQ::range_check_cast<uint32_t>(mappings.size());
    prototype.verticesMapping = dataOrNull(mappings);
    return true;
}

bool GeometryCompiler::saveIndicesData(Tavi::MergedGeometryPrototype& prototype,
                                       std::vector<Tavi::MergedIndicesPrototype>& records) {
    ZQ_GUARD;
    records.assign(m_mergedGeometry.m_mergedIndices.size(), Tavi::MergedIndicesPrototype{});
    for (size_t i = 0; i < records.size(); ++i) {
        auto& [formatName, bytes] = m_mergedGeometry.m_mergedIndices[i];
        const auto vertIndexationIt =
            std::find_if(m_mergedGeometry.m_indicesDataIndex.begin(), m_mergedGeometry.m_indicesDataIndex.end(),
                         [&name = formatName](const auto& entry) { return entry.second.info.getFormatName() == name; });
        RQ_ASSERT(vertIndexationIt != m_mergedGeometry.m_indicesDataIndex.end());
        const std::optional<ari::IndexFormat> format = Tavi::getIndexFormatFromName(formatName);
        RQ_ASSERT(format.has_value()); // only "list" and "list32" sections are merged
        const uint32_t indexSize = ari::getIndexSize(*format);

        if ((m_encode || MeshDataOptimizer::plainDataReadsAsEncoded(bytes)) && !bytes.empty()) {
            const uint32_t recorded = m_mergedGeometry.m_maxVertexCounts[i];
            const bool encoded = *format == ari::IndexFormat::INDEX_16 ? encodeIndices<uint16_t>(bytes, recorded)
                                                                       : encodeIndices<uint32_t>(bytes, recorded);
            if (!encoded) {
                GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::saveIndicesData: The Index data hasn't been encoded.\n");
                return false;
            }
        }

        if (!fitsTheImage(bytes, formatName)) {
            return false;
        }
        Tavi::MergedIndicesPrototype& record = records[i];
        record.indicesData = dataOrNull(bytes);
        record.sizeInBytes = ZQ::range_check_cast<uint32_t>(bytes.size());
        record.primitiveType = static_cast<uint16_t>(*format);
        record.strideInBytes = static_cast<uint16_t>(indexSize);
    }
    prototype.mergedIndicesCount = ZQ::range_check_cast<uint32_t>(records.size());
    prototype.mergedIndices = dataOrNull(records);
    return true;
}

bool GeometryCompiler::saveIndicesMapping(Tavi::MergedGeometryPrototype& prototype,
                                          std::vector<Tavi::MappingPrototype>& mappings) {
    ZQ_GUARD;
    MappingTable table(mappings);
    mappings.reserve(m_mergedGeometry.m_indicesDataIndex.size());
    for (const auto& indexation : m_mergedGeometry.m_indicesDataIndex) {
        const size_t indBufferIndex = m_mergedGeometry.m_mergedIndices.indexOf(indexation.second.info.getFormatName());
        RQ_ASSERT(indBufferIndex != kNotFound);
        const uint32_t strideInBytes =
            ari::getIndexSize(static_cast<ari::IndexFormat>(prototype.mergedIndices[indBufferIndex].primitiveType));
        RQ_ASSERT(indexation.second.info.offsetInBytes % strideInBytes == 0);
        RQ_ASSERT(indexation.second.info.sizeInBytes % strideInBytes == 0);

        if (!table.append(indexation.first, indBufferIndex, indexation.second.texelDensity, indexation.second.info,
                          strideInBytes)) {
            return false;
        }
    }
    prototype.indicesMappingCount = ZQ::range_check_cast<uint32_t>(mappings.size());
    prototype.indicesMapping = dataOrNull(mappings);
    return true;
}

SmartPointer<BinaryBlock> GeometryCompiler::packData(Tavi::MergedGeometryPrototype& prototype) {
    ZQ_GUARD;
    char text[red::ppa::kTracebackTextSize];
    red::ppa::Traceback traceback;
    const uint64_t size = red::ppa::size(traceback, prototype);
    if (size == red::ppa::kInvalidSize) {
        traceback.write(text, sizeof(text));
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::packData red::ppa:size error. traceback: %s \n", text);
        return {};
    }

    SmartPointer<BinaryBlock> block(new BinaryBlock(nullptr, int64_t(size), "mergedGeometryPrototype"));
    if (uint64_t(block->len()) != size) {
        return {}; // the block has logged its failed allocation
    }
    if (red::ppa::pack(block->data(), size, &prototype, Tavi::Ppa::kMergedGeometryType, text, sizeof(text)) ==
        nullptr) {
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::packData red::ppa:pack error. traceback: %s \n", text);
        return {};
    }
    return block;
}

bool GeometryCompiler::writeToFile(const platform::fs::OutputPlace& destination,
                                   const geometry_compiler::LoadableGeometry& image) {
    ZQ_GUARD;
    // The image goes to a new file beside the destination that replaces it only once complete,
    // so a failure never leaves a partial .geometry file behind.
    platform::fs::ReplacingFileWriter writer;
    if (writer.open(destination) != 0) {
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::writeToFile cannot open file '%s'.\n",
               destination.shown.c_str());
        return false;
    }
    const size_t size = image.size();
    const size_t written = std::fwrite(image.data(), 1, size, writer.stream());
    if (written != size) {
        GC_LOG(ZQ::LogLevel::ERROR,
               "GeometryCompiler::writeToFile written size is '%zu' not equal binary size '%zu' for resource '%s'.\n",
               written, size, destination.shown.c_str());
        writer.abandon();
        return false;
    }
    if (const int error = writer.commit()) {
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::writeToFile cannot finish writing '%s': %s.\n",
               destination.shown.c_str(), std::generic_category().message(error).c_str());
        return false;
    }
    return true;
}
