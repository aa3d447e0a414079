// Test fixtures: writer of .geometry images, laid out byte by byte from the file's layout and
// independent of the packing library, so tests can hold the two against each other.
//
//   meshfold::testing::GeometryWriter w;
//   w.vertices.push_back({"set3/xyznuvtbpc", 28, vertexBytes});
//   w.indices.push_back({0, 2, indexBytes});
//   std::string bytes = w.bytes();
//
// The image: the 72-byte root, then the vertex mappings, the index mappings, the vertex buffer
// records each followed by its data and its format name (with the closing zero byte), the index
// buffer records each followed by its data, the collision records each followed by its data and
// its name, and the armor records likewise. No padding; offsets count from the record that holds
// them (a name's from its 16-byte text record); an empty array or text is count 0, offset 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace meshfold::testing {

struct GeometryMapping {
    uint32_t mappingId = 0;
    uint16_t mergedBufferIndex = 0;
    uint16_t packedTexelDensity = 0;
    uint32_t itemsOffset = 0;
    uint32_t itemsCount = 0;
};

struct GeometryVertexBuffer {
    std::string formatName; // empty: no text
    uint16_t strideInBytes = 0;
    std::string data; // plain vertices or an "ENCD" buffer
};

struct GeometryIndexBuffer {
    uint16_t primitiveType = 0;
    uint16_t strideInBytes = 2;
    std::string data;
};

// A collision or armor model record.
struct GeometryModelData {
    std::string name;
    std::string data;
};

struct GeometryWriter {
    std::vector<GeometryMapping> verticesMapping;
    std::vector<GeometryMapping> indicesMapping;
    std::vector<GeometryVertexBuffer> vertices;
    std::vector<GeometryIndexBuffer> indices;
    std::vector<GeometryModelData> collisionModels;
    std::vector<GeometryModelData> armorModels;

    std::string bytes() const;
};

// The direction word of the older vertex layouts (normal, tangent and binormal alike): signed
// 11:11:10, x in bits 0-10 and y in bits 11-21 scaled by 1023, z in bits 22-31 scaled by 511,
// each rounded to the nearest step.
uint32_t oldDirectionWord(float x, float y, float z);

// Position in an image of the first vertex buffer record's `verticesData` field, for tests that
// patch an image by hand (the records follow the root and the mappings).
size_t firstVertexRecordOffset(const GeometryWriter& writer);

} // namespace meshfold::testing
