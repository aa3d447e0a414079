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
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cstdrq/smartpointer.hpp"
#include "geometry_compiler/named_entries.hpp"
#include "platform/pending_output.hpp"
#include "red/types/string.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/datasection.hpp"

namespace geometry_compiler {
class LoadableGeometry;
} // namespace geometry_compiler

namespace Tavi {
struct VertexFormat;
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

    // Merged buffers grow by bytes that are written whole right after (converted vertices,
    // copied indices): their allocator leaves new bytes uninitialised instead of zeroing them.
    template <typename T>
    struct UninitializedAllocator : std::allocator<T> {
        template <typename U>
        struct rebind {
            using other = UninitializedAllocator<U>;
        };
        UninitializedAllocator() = default;
        template <typename U>
        UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
        template <typename U>
        void construct(U* at) noexcept {
            ::new (static_cast<void*>(at)) U;
        }
        template <typename U, typename... Args>
        void construct(U* at, Args&&... args) {
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
        }
    };
    using ByteBuffer = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;
    using MergedBuffers = geometry_compiler::NamedEntries<ByteBuffer>; // (format name, bytes)

    struct MergedGeometry {
        MergedBuffers m_mergedVertices; // one per GPU format, in order of first use
        MergedBuffers m_mergedIndices;  // one per index format, in order of first use
        geometry_compiler::NamedEntries<VerticesData> m_verticesDataIndex; // one per accepted vertex section
        geometry_compiler::NamedEntries<IndicesData> m_indicesDataIndex;   // one per accepted index section
        std::vector<uint32_t> m_maxVertexCounts;                           // one per merged index buffer

        // Whether a section of that name was already merged. A repeated section is dropped
        // with a WARNING (warnRepeated*), the first one stays.
        bool hasVertices(std::string_view sectionName) const;
        bool hasIndices(std::string_view sectionName) const;
        static void warnRepeatedVertices(std::string_view sectionName);
        static void warnRepeatedIndices(std::string_view sectionName);

        // Appends `size` bytes for a new section to the merged buffer of the format (made when
        // missing) and records the section's entry; the caller writes the bytes at `bytes`, which
        // stays valid until the next append. False after an ERROR when the buffer would outgrow
        // the 32-bit offsets of the entries or the memory cannot be had; nothing is added then.
        bool appendVertices(std::string_view gpuFormatName, std::string_view sectionName, uint32_t size,
                            uint16_t stride, uint8_t*& bytes);
        bool appendIndices(std::string_view formatName, std::string_view sectionName, uint32_t size, uint8_t*& bytes);
        // Takes the last appended vertex section out again, its bytes and its entry (and the
        // buffer when the section made it).
        void dropLastVertices();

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
    // The same for a destination in a directory opened and checked before: the file is written
    // through that directory's handle, never through a path to it.
    bool compile(const Request& request, const platform::fs::OutputPlace& destination, bool encode, bool optimize,
                 bool verify);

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
    bool checkPairedIndices(const std::string& verticesName, const VerticesData& vertices,
                            const IndicesData& indices) const;
    // Gives every pair of a vertex and an index section its texel density. Saving calls it once
    // the sections are optimised: the optimiser reorders the triangles and the vertices but never
    // the corners of a triangle, so each triangle's density and the median are those of the
    // sections as read, now read in nearly sequential order.
    void computeTexelDensities();
    void updateTexelDensity(VerticesData& vertices, IndicesData& indices);
    // The vertex section paired with an index section: the same stem, "vertices" for "indices".
    static std::string pairedVerticesName(std::string_view indicesName);
    void verifyVertices(const std::string& sectionName, const std::byte* bytes, size_t size,
                        const Tavi::VertexFormat& format) const;

    // Companion files.
    bool loadCollisionArmorModels(const std::string& path, const std::string& modelName);

    // Saving. A section the optimiser cannot take, or a buffer that cannot be encoded, fails the
    // save (optimizeMesh, saveVerticesData and saveIndicesData return false) and nothing is written.
    bool save(const platform::fs::OutputPlace& destination);
    bool optimizeMesh();
    bool saveArmor(const std::string& destination, Tavi::MergedGeometryPrototype& prototype,
                   Tavi::ArmorDataPrototype& armorRecord);
    void saveCollisionModels(Tavi::MergedGeometryPrototype& prototype,
                             std::vector<Tavi::CollisionModelDataPrototype>& records);
    bool saveVerticesData(Tavi::MergedGeometryPrototype& prototype,
                          std::vector<Tavi::MergedVerticesPrototype>& records);
    bool saveVerticesMapping(Tavi::MergedGeometryPrototype& prototype, std::vector<Tavi::MappingPrototype>& mappings);
    bool saveIndicesData(Tavi::MergedGeometryPrototype& prototype, std::vector<Tavi::MergedIndicesPrototype>& records);
    bool saveIndicesMapping(Tavi::MergedGeometryPrototype& prototype, std::vector<Tavi::MappingPrototype>& mappings);
    SmartPointer<BinaryBlock> packData(Tavi::MergedGeometryPrototype& prototype);
    // Writes only an image a load has been seen to take back.
    bool writeToFile(const platform::fs::OutputPlace& destination, const geometry_compiler::LoadableGeometry& image);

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
