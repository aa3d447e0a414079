// The geometry compiler: turns one model's .primitives files (the main file and its
// level-of-detail files) into the content of one .geometry file. It reads every file whole,
// converts each vertex section to the GPU layout of its format, merges all sections into one
// buffer per vertex format and per index format, pairs vertex and index sections and gives
// each pair a texel density, collects the collision and armor models of the companion files,
// and saves the result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cstdrq/smartpointer.hpp"
#include "red/types/string.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/datasection.hpp"

namespace Tavi {
class VertexFormat;
struct MergedGeometryPrototype;
struct MergedVerticesPrototype;
struct MergedIndicesPrototype;
struct MappingPrototype;
struct CollisionModelDataPrototype;
struct ArmorDataPrototype;
} // namespace Tavi

class GeometryCompiler {
public:
    // What the caller asks for: the model's files.
    struct Request {
        std::vector<std::string> primitives; // the main file first, then the level-of-detail files
        std::string collision;               // the .collision file, or empty
        std::string armor;                   // the .armor file, or empty
        std::string armorVisual;             // the .armorvisual file, or empty
        std::string modelName;               // the section looked up in each companion file
    };

    // Where a section's data lies in its merged buffer.
    struct DataInfo {
        static constexpr size_t FORMAT_NAME_SIZE = 64;

        std::array<char, FORMAT_NAME_SIZE> formatName{}; // NUL-terminated, zero-padded
        uint32_t offsetInBytes = 0;
        uint32_t sizeInBytes = 0;

        void setFormatName(std::string_view name);
        std::string_view getFormatName() const;
    };

    struct VerticesData {
        DataInfo info;
        uint16_t strideInBytes = 0; // bytes per vertex in the GPU layout
        float texelDensity = 0.0f;
    };

    struct IndicesData {
        DataInfo info;
        float texelDensity = 0.0f;
    };

    using ByteBuffer = std::vector<uint8_t>;
    using MergedBuffer = std::pair<std::string, ByteBuffer>; // (format name, bytes)

    struct MergedGeometry {
        std::vector<MergedBuffer> m_mergedVertices; // one per GPU format, in order of first use
        std::vector<MergedBuffer> m_mergedIndices;  // one per index format, in order of first use
        std::vector<std::pair<std::string, VerticesData>> m_verticesDataIndex; // one per accepted vertex section
        std::vector<std::pair<std::string, IndicesData>> m_indicesDataIndex;   // one per accepted index section
        std::vector<uint32_t> m_maxVertexCounts;                               // one per merged index buffer

        // Both take the block over and release it before they return. A section name that is
        // already known is dropped with a WARNING (true). False only when the merged buffer
        // would outgrow the 32-bit offsets of the entries; nothing is added then.
        bool addVertices(std::string_view gpuFormatName, SmartPointer<BinaryBlock> block, std::string_view sectionName,
                         uint16_t stride);
        bool addIndices(std::string_view formatName, SmartPointer<BinaryBlock> block, std::string_view sectionName);

        void clear();
    };

    // One read file: its path and its top-level sections in container order.
    struct BinFile {
        std::string name;
        std::vector<SmartPointer<DataSection>> children;
    };

    GeometryCompiler() = default;
    ~GeometryCompiler();
    GeometryCompiler(const GeometryCompiler&) = delete;
    GeometryCompiler& operator=(const GeometryCompiler&) = delete;

    // Builds and writes the .geometry file at the destination path; true when it was written.
    bool compile(const Request& request, const std::string& destination, bool encode, bool optimize, bool verify);

    // Empties every list of the object, releasing every section and buffer it holds.
    void clear();

    // The model-name part of a file stem, and whether the stem carried no level-of-detail
    // suffix ("_Full" or "_lod").
    static std::pair<std::string, bool> splitLodSuffix(std::string_view name);

    // Read access to what compile gathered.
    const MergedGeometry& mergedGeometry() const { return m_mergedGeometry; }
    const std::vector<SmartPointer<DataSection>>& collisionModels() const { return m_collisionModels; }
    const std::vector<SmartPointer<DataSection>>& armorData() const { return m_armorData; }

private:
    // Lets tests reach the individual steps.
    friend struct GeometryCompilerTestAccess;

    // Reading and merging.
    bool loadPrimitives(const std::string& path);
    bool readFile(const std::string& path, BinFile& binFile) const;
    bool packLOD(const BinFile& binFile);
    bool packVertices(const std::string& sectionName, const SmartPointer<DataSection>& section);
    bool packIndices(const std::string& sectionName, const SmartPointer<DataSection>& section);
    bool updateCorrespondingBuffers(const std::string& verticesName, const std::string& indicesName);
    bool updateTexelDensity(const std::string& verticesName, VerticesData& vertices, IndicesData& indices);
    void verifyVertices(const std::string& sectionName, const std::byte* bytes, size_t size,
                        const Tavi::VertexFormat& format) const;

    // Companion files.
    bool loadCollisionArmorModels(const std::string& path, const std::string& modelName);

    // Saving. A section the optimiser cannot take, or a buffer that cannot be encoded, fails the
    // save (optimizeMesh, saveVerticesData and saveIndicesData return false) and nothing is written.
    bool save(const std::string& destination);
    bool optimizeMesh();
    bool saveArmor(const std::string& destination, Tavi::MergedGeometryPrototype& prototype,
                   Tavi::ArmorDataPrototype& armorRecord);
    void saveCollisionModels(Tavi::MergedGeometryPrototype& prototype,
                             std::vector<Tavi::CollisionModelDataPrototype>& records);
    bool saveVerticesData(Tavi::MergedGeometryPrototype& prototype,
                          std::vector<Tavi::MergedVerticesPrototype>& records);
    void saveVerticesMapping(Tavi::MergedGeometryPrototype& prototype, std::vector<Tavi::MappingPrototype>& mappings);
    bool saveIndicesData(Tavi::MergedGeometryPrototype& prototype, std::vector<Tavi::MergedIndicesPrototype>& records);
    void saveIndicesMapping(Tavi::MergedGeometryPrototype& prototype, std::vector<Tavi::MappingPrototype>& mappings);
    SmartPointer<BinaryBlock> packData(Tavi::MergedGeometryPrototype& prototype);
    bool writeToFile(const std::string& destination, const SmartPointer<BinaryBlock>& block);

    // A red::types::String holding a heap copy of the text, kept in m_stringPool and freed by clear.
    red::types::String makePooledString(std::string_view text);

    std::vector<SmartPointer<DataSection>> m_collisionModels;
    std::vector<SmartPointer<DataSection>> m_armorData;
    MergedGeometry m_mergedGeometry;
    std::vector<red::types::String> m_stringPool;
    bool m_encode = true;
    bool m_optimize = true;
    bool m_verify = true;
};
