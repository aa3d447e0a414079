/*
 * Builds a binary geometry image in one growing string: a 72-byte root, the two mapping tables,
 * then for each kind of buffer or model a table of fixed-size records followed by the data and
 * texts they point at. Each table is appended zeroed before its payloads, so record positions are
 * known early and fields are filled in afterwards by absolute position. The order of the appends
 * in `bytes()` is the layout itself.
 */
#include "testing/geometry_writer.hpp"

#include <cmath>
#include <cstring>

namespace meshfold::testing {

namespace {

constexpr size_t kRootSize = 72;
constexpr size_t kMappingSize = 16;
constexpr size_t kVertexRecordSize = 32;
constexpr size_t kIndexRecordSize = 16;
constexpr size_t kModelRecordSize = 32;

template <typename T>
void put(std::string& image, size_t at, T value) {
    // Shifting makes the fields little-endian on every host. The string is not grown here, so the
    // field must already lie inside it.
    for (size_t i = 0; i < sizeof(T); ++i) {
        image[at + i] = char((uint64_t(value) >> (8 * i)) & 0xFF);
    }
}

// Appends `bytes` and returns where they start, or 0 for nothing (an empty array).
size_t append(std::string& image, const std::string& bytes) {
    // Zero is free to mean empty because the root already fills the start of the image.
    if (bytes.empty())
        return 0;
    const size_t at = image.size();
    image += bytes;
    return at;
}

// A text record at `record`: size with the zero byte, and the offset of the appended text.
void putText(std::string& image, size_t record, const std::string& text) {
    if (text.empty())
        return;
    // Growing the string may move its storage, so records are addressed by position, never by
    // pointer.
    const size_t at = append(image, text + '\0');
    put<uint32_t>(image, record, uint32_t(text.size() + 1));
    put<int64_t>(image, record + 8, int64_t(at - record));
}

// An array field at `field` of the record at `record` pointing at `at` (0: empty).
void putArray(std::string& image, size_t record, size_t field, size_t at) {
    // Offsets count from the record, not from the field. A vertex record at 72 whose data starts
    // at 104 stores 32.
    put<int64_t>(image, field, at == 0 ? 0 : int64_t(at - record));
}

size_t appendRecords(std::string& image, size_t count, size_t recordSize) {
    if (count == 0)
        return 0;
    const size_t at = image.size();
    image.resize(at + count * recordSize, '\0');
    return at;
}

void putMappings(std::string& image, const std::vector<GeometryMapping>& mappings, size_t at) {
    // For an empty list `at` is 0, the root's own position, but then the loop writes nothing.
    for (size_t i = 0; i < mappings.size(); ++i) {
        const size_t r = at + i * kMappingSize;
        put(image, r, mappings[i].mappingId);
        put(image, r + 4, mappings[i].mergedBufferIndex);
        put(image, r + 6, mappings[i].packedTexelDensity);
        put(image, r + 8, mappings[i].itemsOffset);
        put(image, r + 12, mappings[i].itemsCount);
    }
}

void putModels(std::string& image, const std::vector<GeometryModelData>& models, size_t rootField) {
    const size_t records = appendRecords(image, models.size(), kModelRecordSize);
    putArray(image, 0, rootField, records);
    for (size_t i = 0; i < models.size(); ++i) {
        const size_t r = records + i * kModelRecordSize;
        put(image, r, uint32_t(models[i].data.size()));
        putArray(image, r, r + 24, append(image, models[i].data));
        // A text counts its offset from its own start at r + 8, while the data offset above counts
        // from r.
        putText(image, r + 8, models[i].name);
    }
}

} // namespace

std::string GeometryWriter::bytes() const {
    std::string image(kRootSize, '\0');
    put(image, 0, uint32_t(vertices.size()));
    put(image, 4, uint32_t(indices.size()));
    put(image, 8, uint32_t(verticesMapping.size()));
    put(image, 12, uint32_t(indicesMapping.size()));
    put(image, 16, uint32_t(collisionModels.size()));
    put(image, 20, uint32_t(armorModels.size()));

    const size_t vertexMappings = appendRecords(image, verticesMapping.size(), kMappingSize);
    putArray(image, 0, 24, vertexMappings);
    putMappings(image, verticesMapping, vertexMappings);
    const size_t indexMappings = appendRecords(image, indicesMapping.size(), kMappingSize);
    putArray(image, 0, 32, indexMappings);
    putMappings(image, indicesMapping, indexMappings);

    const size_t vertexRecords = appendRecords(image, vertices.size(), kVertexRecordSize);
    putArray(image, 0, 40, vertexRecords);
    for (size_t i = 0; i < vertices.size(); ++i) {
        const size_t r = vertexRecords + i * kVertexRecordSize;
        put(image, r + 24, uint32_t(vertices[i].data.size()));
        put(image, r + 28, vertices[i].strideInBytes);
        putArray(image, r, r, append(image, vertices[i].data));
        putText(image, r + 8, vertices[i].formatName);
    }

    const size_t indexRecords = appendRecords(image, indices.size(), kIndexRecordSize);
    putArray(image, 0, 48, indexRecords);
    for (size_t i = 0; i < indices.size(); ++i) {
        const size_t r = indexRecords + i * kIndexRecordSize;
        put(image, r + 8, uint32_t(indices[i].data.size()));
        put(image, r + 12, indices[i].primitiveType);
        put(image, r + 14, indices[i].strideInBytes);
        putArray(image, r, r, append(image, indices[i].data));
    }

    putModels(image, collisionModels, 56);
    putModels(image, armorModels, 64);
    return image;
}

// Packs x and y into 11 bits each and z into the top 10, as two's complement. Components should
// lie in -1 to 1, since the masks cut off higher bits. For (0, 0, -1), z becomes -511, masked to
// 0x201, and the word is 0x80400000.
uint32_t oldDirectionWord(float x, float y, float z) {
    const auto ix = int32_t(std::lround(x * 1023.0f));
    const auto iy = int32_t(std::lround(y * 1023.0f));
    const auto iz = int32_t(std::lround(z * 511.0f));
    return (uint32_t(ix) & 0x7FFu) | (uint32_t(iy) & 0x7FFu) << 11 | (uint32_t(iz) & 0x3FFu) << 22;
}

// Must follow the order in `bytes()`, where both mapping tables sit between the root and the
// vertex records. Two vertex mappings and one index mapping give 72 + 3 * 16 = 120.
size_t firstVertexRecordOffset(const GeometryWriter& writer) {
    return kRootSize + (writer.verticesMapping.size() + writer.indicesMapping.size()) * kMappingSize;
}

} // namespace meshfold::testing
