/*
 * Turns the merged vertex and index records of a geometry file into element counts and plain
 * bytes, and refuses records that contradict themselves. Control runs in stages: a record is first
 * described, which checks its format, stride and size and yields a count; the mappings are then
 * checked against those counts; after that the bytes are read, decoded when they carry the
 * encoder's header. Later stages rely on the earlier ones and do not repeat their checks, so the
 * order matters. The functions keep no state between calls: results travel in return values and in
 * the caller's BufferBytes. Failures are logged with the path or caller and reported as an empty
 * optional or false.
 */
#include "tavi/geometry/geometry_buffers.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ari/vertex_declaration.hpp"
#include "cstdrq/guard.hpp"
#include "tavi_log.hpp"
#include "mesh_data_optimizer/coder.hpp"
#include "resmgr/zqresource.hpp"

namespace Tavi::geometry_data {

namespace {

using MeshDataOptimizer::EncodedBufferHeader;

// Null data counts as plain, so the header check is handed a real pointer. Both countOf and
// bytesOf branch on this answer, which keeps the count and the bytes of one record on the same
// path.
bool isEncoded(const uint8_t* data, uint32_t sizeInBytes) {
    return data != nullptr && EncodedBufferHeader::checkHeaderMagicVal(data, sizeInBytes);
}

// The element count of a record: the encoded header's, or whole elements of plain data. A GPU
// buffer holds at most 2^32 - 1 bytes.
std::optional<uint32_t> countOf(const uint8_t* data, uint32_t sizeInBytes, uint32_t stride, const char* what,
                                const std::string& path) {
    if (isEncoded(data, sizeInBytes)) {
        // The magic value alone is not enough: the rest of the header has to pass before its
        // element count is read.
        if (!EncodedBufferHeader::checkHeaderData(data, sizeInBytes)) {
            TAVI_LOG_IN("Other", ERROR, "GeometryData: encoded %s buffer of '%s' has no elements\n", what,
                        path.c_str());
            return std::nullopt;
        }
        const uint32_t count = EncodedBufferHeader::getElementCount(data, sizeInBytes);
        // Multiplied in 64 bits because the product can pass 32. With a stride of 32, a claim of
        // 134217728 elements is exactly 2^32 bytes and is refused, while 134217727 elements,
        // 4294967264 bytes, still fit. bytesOf relies on this limit when it narrows the decoded
        // size to 32 bits.
        if (uint64_t{count} * stride > std::numeric_limits<uint32_t>::max()) {
            TAVI_LOG_IN("Other", ERROR, "GeometryData: encoded %s buffer of '%s' claims %u elements of %u bytes\n",
                        what, path.c_str(), count, stride);
            return std::nullopt;
        }
        return count;
    }
    // The stride is never 0 here: describeIndices lets only 2 and 4 through, and describeVertices
    // refuses 0 before calling. With a stride of 12, 96 bytes make 8 elements, while 100 bytes
    // leave 4 over and are refused.
    if (sizeInBytes % stride != 0) {
        TAVI_LOG_IN("Other", ERROR, "GeometryData: %s buffer of '%s' holds %u bytes, not whole elements of %u\n", what,
                    path.c_str(), sizeInBytes, stride);
        return std::nullopt;
    }
    return sizeInBytes / stride;
}

// Plain data is used where it lies; encoded data is decoded into `out.decoded`, which must hold
// exactly `count` elements of `stride` bytes.
template <typename Decode>
bool bytesOf(const uint8_t* data, uint32_t sizeInBytes, uint32_t count, uint32_t stride, const char* what,
             const std::string& path, BufferBytes& out, Decode decode) {
    out.decoded.clear();
    if (!isEncoded(data, sizeInBytes)) {
        // The result points into the record's own memory and owns nothing, so that memory has to
        // stay in place for as long as `out` is used.
        out.bytes = data;
        out.sizeInBytes = sizeInBytes;
        return true;
    }
    out.decoded = decode();
    // The header's count was used to check mappings, so a decoder result of another length would
    // make those checks meaningless. An empty result is refused as well.
    if (out.decoded.empty() || out.decoded.size() != uint64_t{count} * stride) {
        TAVI_LOG_IN("Other", ERROR, "GeometryData: encoded %s buffer of '%s' cannot be decoded\n", what, path.c_str());
        out.decoded.clear();
        return false;
    }
    // Points into `out.decoded`, so that container must not be changed or destroyed while the
    // bytes are in use. When decoding fails this line is not reached and `out.bytes` is not
    // updated; callers must go by the return value.
    out.bytes = out.decoded.data();
    out.sizeInBytes = static_cast<uint32_t>(out.decoded.size());
    return true;
}

} // namespace

// Gives log messages a readable name: the string registered for the id, or the id in decimal when
// there is none.
std::string mappingNameOf(uint32_t mappingId) {
    std::optional<std::string> text = resmgr::getString(StringID{mappingId});
    return text ? std::move(*text) : std::to_string(mappingId);
}

// The last of the `size` bytes is left out, as the place of the terminator, and the text ends
// earlier at the first zero byte. A size of 6 gives at most 5 characters and a size of 1 gives an
// empty string. Testing for 0 first keeps `size - 1` from wrapping.
std::string textOf(const red::types::String& text) {
    if (text.size == 0 || text.text == nullptr) {
        return std::string();
    }
    return std::string(text.text, ::strnlen(text.text, text.size - 1));
}

// Measures one vertex from the elements of the format's first stream. The result 0 means that the
// format has no GPU layout, and describeVertices treats it as an error.
uint32_t gpuStrideOf(const PrimitiveVertexFormat& format) {
    const VertexFormat& gpu = format.m_gpuFormat;
    if (gpu.elements.empty() || gpu.streams.empty()) {
        return 0;
    }
    return static_cast<uint32_t>(ari::VertexDeclaration::computeStreamDataSize(gpu.elements, gpu.streams[0].stream_));
}

// Trusts neither field alone: the format and the bytes per index must agree, since the format
// later selects the decoder's integer type and the step through the bytes, while the stride gives
// the count.
std::optional<IndexRecordInfo> describeIndices(const MergedIndicesPrototype& record, const std::string& path) {
    ZQ_GUARD;
    // 16-bit indices are format 0 with 2 bytes each, 32-bit ones format 1 with 4.
    const bool valid = (record.primitiveType == 0 && record.strideInBytes == 2) ||
                       (record.primitiveType == 1 && record.strideInBytes == 4);
    if (!valid) {
        TAVI_LOG_IN("Other", ERROR, "GeometryData: index buffer of '%s' has format %u with %u bytes per index\n",
                    path.c_str(), static_cast<unsigned>(record.primitiveType),
                    static_cast<unsigned>(record.strideInBytes));
        return std::nullopt;
    }
    const auto count = countOf(record.indicesData, record.sizeInBytes, record.strideInBytes, "index", path);
    if (!count) {
        return std::nullopt;
    }
    return IndexRecordInfo{record.primitiveType == 0 ? ari::IndexFormat::INDEX_16 : ari::IndexFormat::INDEX_32, *count};
}

// Looks the format up by name and compares the record's stride with the one computed from it, so
// that a file written for another layout of the same name is refused. The returned info carries
// the pointer to the format that was found.
std::optional<VertexRecordInfo> describeVertices(const MergedVerticesPrototype& record, const std::string& path) {
    ZQ_GUARD;
    const std::string name = textOf(record.formatName);
    const PrimitiveVertexFormat* format = PrimitiveVertexFormat::findByGPUFormatName(name);
    if (format == nullptr) {
        TAVI_LOG_IN("Other", ERROR, "GeometryData: vertex buffer of '%s' has the unknown format '%s'\n", path.c_str(),
                    name.c_str());
        return std::nullopt;
    }
    const uint32_t stride = gpuStrideOf(*format);
    // The test for 0 matters even when both sides agree, because countOf divides by the stride.
    if (record.strideInBytes != stride || stride == 0) {
        TAVI_LOG_IN("Other", ERROR, "GeometryData: vertex buffer of '%s' has %u bytes per vertex; '%s' has %u\n",
                    path.c_str(), static_cast<unsigned>(record.strideInBytes), name.c_str(), stride);
        return std::nullopt;
    }
    const auto count = countOf(record.verticesData, record.sizeInBytes, stride, "vertex", path);
    if (!count) {
        return std::nullopt;
    }
    return VertexRecordInfo{format, *count};
}

// `info` must come from describeIndices for this same record: its count is what the decoded length
// is compared with, and its format picks the 16-bit or 32-bit decoder. The decoder runs just for
// encoded data; plain indices are handed out where they lie.
bool readIndices(const MergedIndicesPrototype& record, const IndexRecordInfo& info, const std::string& path,
                 BufferBytes& out) {
    ZQ_GUARD;
    return bytesOf(record.indicesData, record.sizeInBytes, info.count, record.strideInBytes, "index", path, out, [&] {
        return info.format == ari::IndexFormat::INDEX_16
                   ? MeshDataOptimizer::decodeIndexData<uint16_t>(record.indicesData, record.sizeInBytes,
                                                                  record.strideInBytes)
                   : MeshDataOptimizer::decodeIndexData<uint32_t>(record.indicesData, record.sizeInBytes,
                                                                  record.strideInBytes);
    });
}

// Works as readIndices does, with the info from describeVertices. One decoder serves all vertex
// formats, since it is told just the stride.
bool readVertices(const MergedVerticesPrototype& record, const VertexRecordInfo& info, const std::string& path,
                  BufferBytes& out) {
    ZQ_GUARD;
    return bytesOf(record.verticesData, record.sizeInBytes, info.count, record.strideInBytes, "vertex", path, out, [&] {
        return MeshDataOptimizer::decodeVertexData(record.verticesData, record.sizeInBytes, record.strideInBytes);
    });
}

// Describes each vertex record and then each index record without decoding any data. The counts
// are pushed in record order, so `counts.vertices[i]` belongs to merged buffer i, which is how
// checkTable looks them up. One bad record refuses the whole geometry.
std::optional<BufferCounts> describeBuffers(const MergedGeometryPrototype& root, const std::string& path) {
    ZQ_GUARD;
    BufferCounts counts;
    counts.vertices.reserve(root.mergedVerticesCount);
    for (uint32_t i = 0; i < root.mergedVerticesCount; ++i) {
        const auto info = describeVertices(recordAt(root.mergedVertices, i), path);
        if (!info) {
            return std::nullopt;
        }
        counts.vertices.push_back(info->count);
    }
    counts.indices.reserve(root.mergedIndicesCount);
    for (uint32_t i = 0; i < root.mergedIndicesCount; ++i) {
        const auto info = describeIndices(recordAt(root.mergedIndices, i), path);
        if (!info) {
            return std::nullopt;
        }
        counts.indices.push_back(info->count);
    }
    return counts;
}

namespace {

bool checkTable(const std::vector<uint32_t>& counts, std::span<const MappingPrototype> table, bool triangles,
                const char* caller, const char* what, const std::function<std::string(uint32_t)>& describe) {
    for (const MappingPrototype& mapping : table) {
        // A mapping to a buffer that does not exist is passed over here rather than refusing the
        // file. GeometryData::findValidMapping refuses it when someone looks it up.
        if (mapping.mergedBufferIndex >= counts.size()) {
            continue;
        }
        // The unit follows the table: vertices for a vertex mapping, single indices for an index
        // mapping. A range may end exactly at the buffer's end, so offset 90 with 10 items fits a
        // buffer of 100. An offset of 4294967290 with 12 items would wrap to 6 in 32 bits and seem
        // to fit.
        const uint32_t items = counts[mapping.mergedBufferIndex];
        // In 64 bits: a 32-bit sum could wrap and let a range far past the buffer through.
        if (uint64_t{mapping.itemsOffset} + mapping.itemsCount > items) {
            TAVI_LOG_IN("Other", ERROR, "%s: %s mapping %s (%u + %u) lies outside merged buffer %u of %u items\n",
                        caller, what, describe(mapping.mappingId.value).c_str(), mapping.itemsOffset,
                        mapping.itemsCount, static_cast<unsigned>(mapping.mergedBufferIndex), items);
            return false;
        }
        if (triangles && mapping.itemsCount % 3 != 0) {
            TAVI_LOG_IN("Other", ERROR, "%s: index mapping %s holds %u indices, not whole triangles\n", caller,
                        describe(mapping.mappingId.value).c_str(), mapping.itemsCount);
            return false;
        }
    }
    return true;
}

// The largest of `count` indices of `format` from index `first` of `bytes`, which lie at any byte
// offset.
uint32_t largestOf(const BufferBytes& bytes, ari::IndexFormat format, uint32_t first, uint32_t count) {
    // There is no bounds check in this function: the range must have passed checkMappings against
    // the same buffer. With 16-bit indices, `first` 6 starts reading at byte 12.
    const uint32_t stride = format == ari::IndexFormat::INDEX_16 ? 2 : 4;
    uint32_t largest = 0;
    // The counter is 64 bits wide so that neither the end of the range nor the byte offset `i *
    // stride` wraps.
    for (uint64_t i = first; i < uint64_t{first} + count; ++i) {
        const uint8_t* at = bytes.bytes + i * stride;
        uint32_t value = 0;
        if (stride == 2) {
            uint16_t narrow = 0;
            // Copied rather than read through a cast pointer, because the plain bytes of a record
            // may not be aligned for the integer type.
            std::memcpy(&narrow, at, sizeof(narrow));
            value = narrow;
        } else {
            std::memcpy(&value, at, sizeof(value));
        }
        largest = std::max(largest, value);
    }
    return largest;
}

} // namespace

// Finds the largest index of each index mapping; the result has one entry per record of
// `indicesMapping`, in the same order. Entries stay 0 for empty mappings and for those whose
// buffer does not exist. Call it after checkMappings has accepted both tables, since largestOf
// reads the ranges unchecked.
std::optional<std::vector<uint32_t>> largestIndices(const MergedGeometryPrototype& root,
                                                    std::span<const MappingPrototype> verticesMapping,
                                                    std::span<const MappingPrototype> indicesMapping,
                                                    const std::string& path, const char* caller,
                                                    const std::function<std::string(uint32_t)>& describe) {
    ZQ_GUARD;
    // The size of the largest vertex mapping is the loosest limit that an index can meet. It
    // cannot tell which vertices an index mapping will be drawn with; GeometryData::getPrimitives
    // checks the actual pair. Without a usable vertex mapping it stays 0 and any index is refused.
    uint32_t widest = 0;
    for (const MappingPrototype& mapping : verticesMapping) {
        if (mapping.mergedBufferIndex < root.mergedVerticesCount) {
            widest = std::max(widest, mapping.itemsCount);
        }
    }
    std::vector<uint32_t> largest(indicesMapping.size(), 0);
    // Going buffer by buffer decodes each index buffer at most once, however many mappings share
    // it, and holds one decoded buffer at a time. Buffers that no non-empty mapping uses are not
    // read here.
    for (uint32_t buffer = 0; buffer < root.mergedIndicesCount; ++buffer) {
        const auto maps = [&](const MappingPrototype& mapping) {
            return mapping.mergedBufferIndex == buffer && mapping.itemsCount != 0;
        };
        if (std::none_of(indicesMapping.begin(), indicesMapping.end(), maps)) {
            continue;
        }
        const MergedIndicesPrototype record = recordAt(root.mergedIndices, buffer);
        const auto info = describeIndices(record, path);
        BufferBytes bytes;
        if (!info || !readIndices(record, *info, path, bytes)) {
            return std::nullopt;
        }
        for (size_t i = 0; i < indicesMapping.size(); ++i) {
            const MappingPrototype& mapping = indicesMapping[i];
            if (!maps(mapping)) {
                continue;
            }
            largest[i] = largestOf(bytes, info->format, mapping.itemsOffset, mapping.itemsCount);
            // Indices count from 0, so with a widest mapping of 100 vertices 99 passes and 100 is
            // refused.
            if (largest[i] >= widest) {
                TAVI_LOG_IN("Other", ERROR,
                            "%s: index mapping %s names vertex %u; no vertex mapping holds more than %u vertices\n",
                            caller, describe(mapping.mappingId.value).c_str(), largest[i], widest);
                return std::nullopt;
            }
        }
    }
    return largest;
}

// Vertex mappings are checked first, and a failure there leaves the index table unchecked. Just
// the index table must hold whole triangles. `counts` must come from describeBuffers for the
// geometry that the mappings belong to.
bool checkMappings(const BufferCounts& counts, std::span<const MappingPrototype> verticesMapping,
                   std::span<const MappingPrototype> indicesMapping, const char* caller,
                   const std::function<std::string(uint32_t)>& describe) {
    ZQ_GUARD;
    return checkTable(counts.vertices, verticesMapping, false, caller, "vertex", describe) &&
           checkTable(counts.indices, indicesMapping, true, caller, "index", describe);
}

namespace {

// Gathers the records into a contiguous table that can be passed as a span.
std::vector<MappingPrototype> mappingsOf(const MappingPrototype* records, uint32_t count) {
    std::vector<MappingPrototype> table;
    table.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        table.push_back(recordAt(records, i));
    }
    return table;
}

// Reads every record of an array as described; false when one does not read to its count.
template <typename Record, typename Describe, typename Read>
bool readsEvery(const Record* records, uint32_t count, const std::vector<uint32_t>& counts, Describe describe,
                Read read, const std::string& path) {
    for (uint32_t i = 0; i < count; ++i) {
        const Record record = recordAt(records, i);
        const auto info = describe(record, path);
        BufferBytes bytes;
        // The count is compared with the one the mappings were checked against, so that what is
        // read here is what was checked there. `bytes` is new for each record, which frees a
        // decoded buffer before the next is read.
        if (!info || info->count != counts[i] || !read(record, *info, path, bytes)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Tries a geometry without building a GeometryData: descriptions, mapping ranges and the decoding
// of each record. Describing comes first because it refuses bad records cheaply and supplies the
// counts for the later steps. The path is passed as the caller, so it opens the mapping errors in
// the log. The values of the indices are not compared with vertex counts here; largestIndices does
// that.
bool readsWhole(const MergedGeometryPrototype& root, const std::string& path) {
    ZQ_GUARD;
    const auto counts = describeBuffers(root, path);
    if (!counts) {
        return false;
    }
    const std::vector<MappingPrototype> vertices = mappingsOf(root.verticesMapping, root.verticesMappingCount);
    const std::vector<MappingPrototype> indices = mappingsOf(root.indicesMapping, root.indicesMappingCount);
    return checkMappings(*counts, vertices, indices, path.c_str(), mappingNameOf) &&
           readsEvery(root.mergedVertices, root.mergedVerticesCount, counts->vertices, describeVertices, readVertices,
                      path) &&
           readsEvery(root.mergedIndices, root.mergedIndicesCount, counts->indices, describeIndices, readIndices, path);
}

} // namespace Tavi::geometry_data
