// The merged buffer records of a loaded .geometry prototype, read as the renderer's geometry
// elements take them: the element count of each record, the GPU format of vertex records, and
// the bytes a GPU buffer is made from (the file's own bytes for plain data, a decoded copy for
// "ENCD" buffers). The file is outside data: every rule of a record is checked (index format and
// stride agree, the vertex stride is the format's, byte counts are whole elements, encoded
// counts are bounded by the codec) and a record that breaks one is refused with an ERROR in
// category "Other" naming the geometry's path.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ari/types.hpp"
#include "tavi/merged_geometry_prototype.hpp"
#include "tavi/primitive_vertex_format.hpp"

namespace Tavi::geometry_data {

// The text of a stored name: empty for no text or a text starting with NUL, else at most the
// stored size less one bytes (the stored size counts the closing NUL), up to the first NUL.
std::string textOf(const red::types::String& text);

// The name of a mapping: the text the resource root's prototype database keeps for its id, else
// (no root, or no text) the id's number.
std::string mappingNameOf(uint32_t mappingId);

// The bytes of a vertex in the registry entry's GPU layout.
uint32_t gpuStrideOf(const PrimitiveVertexFormat& format);

// What an index record holds, without decoding: its format and the number of indices.
struct IndexRecordInfo {
    ari::IndexFormat format = ari::IndexFormat::INDEX_16;
    uint32_t count = 0;
};
std::optional<IndexRecordInfo> describeIndices(const MergedIndicesPrototype& record, const std::string& path);

// What a vertex record holds, without decoding: its registry entry and the number of vertices.
struct VertexRecordInfo {
    const PrimitiveVertexFormat* format = nullptr;
    uint32_t count = 0;
};
std::optional<VertexRecordInfo> describeVertices(const MergedVerticesPrototype& record, const std::string& path);

// The bytes a GPU buffer is made from: `bytes` points into the file for plain data, into
// `decoded` for an encoded buffer.
struct BufferBytes {
    std::vector<uint8_t> decoded;
    const uint8_t* bytes = nullptr;
    uint32_t sizeInBytes = 0;
};

// Reads a described record's elements; false (after the codec's ERROR and one naming the path)
// when encoded data does not decode to the described count.
bool readIndices(const MergedIndicesPrototype& record, const IndexRecordInfo& info, const std::string& path,
                 BufferBytes& out);
bool readVertices(const MergedVerticesPrototype& record, const VertexRecordInfo& info, const std::string& path,
                  BufferBytes& out);

// The element counts of every merged buffer of a prototype, in record order.
struct BufferCounts {
    std::vector<uint32_t> vertices;
    std::vector<uint32_t> indices;
};
// Describes every merged buffer record; none when one is refused.
std::optional<BufferCounts> describeBuffers(const MergedGeometryPrototype& root, const std::string& path);

// Checks mapping tables against the buffers they map into: every mapping whose buffer exists
// lies inside it, and every index mapping holds whole triangles. A mapping naming a buffer that
// does not exist is left to the lookups, which report it. `describe` names a mapping in messages.
bool checkMappings(const BufferCounts& counts, std::span<const MappingPrototype> verticesMapping,
                   std::span<const MappingPrototype> indicesMapping, const char* caller,
                   const std::function<std::string(uint32_t)>& describe);

// Whether the renderer's geometry takes an unpacked prototype as a whole: every record is
// described, every mapping lies inside its buffer (index mappings in whole triangles), and every
// buffer reads (encoded ones decode) to exactly its described elements. False after the ERROR
// naming `path`.
bool readsWhole(const MergedGeometryPrototype& root, const std::string& path);

// The records of an unpacked array, which lie at any byte offset.
template <typename Record>
Record recordAt(const Record* array, std::size_t index) {
    return red::ppa::load<Record>(reinterpret_cast<const uint8_t*>(array) + index * sizeof(Record));
}

} // namespace Tavi::geometry_data
