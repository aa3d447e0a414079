// Fuzz harness of the renderer's reading of a loaded .geometry file: the input is the file, read
// through a resource root mounted on the scratch directory as the geometry manager reads it. Every
// merged buffer record is described and read (plain bytes used in place, encoded ones decoded)
// and the mapping tables are checked against the buffers, and the index values against the
// vertices the mappings hold, as the geometry data does before making GPU buffers of them. What is read must be exactly
// the described elements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "geometry_records.hpp"
#include "red/ppa.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/geometry/geometry_buffers.hpp"
#include "tavi/geometry_data_loader.hpp"
#include "tavi/primitive_vertex_format.hpp"

namespace {

const std::string kPath = "vehicles/a/hull.geometry";
ResourceID g_id;

namespace geometry = Tavi::geometry_data;

std::vector<Tavi::MappingPrototype> mappings(const Tavi::MappingPrototype* records, std::uint32_t count) {
    std::vector<Tavi::MappingPrototype> table;
    for (std::uint32_t i = 0; i < count; ++i) {
        table.push_back(geometry::recordAt(records, i));
    }
    return table;
}

// Describes and reads record `i` of `records`, whose described count the whole prototype's
// description gave as `count`; what is read must be exactly the described elements.
template <typename Record, typename Describe, typename Read>
void readRecord(const Record* records, std::uint32_t i, std::uint32_t count, Describe describe, Read read) {
    const auto record = geometry::recordAt(records, i);
    const auto info = describe(record, kPath);
    if (!info || info->count != count) {
        std::abort();
    }
    geometry::BufferBytes bytes;
    if (read(record, *info, kPath, bytes)) {
        if (bytes.sizeInBytes != std::uint64_t{info->count} * record.strideInBytes) {
            std::abort();
        }
        geometry_fuzz::touch(bytes.bytes, bytes.sizeInBytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    g_id = geometry_fuzz::mountScratchRoot(kPath);
    Tavi::PrimitiveVertexFormat::init(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!meshfold::fuzz::writeFile(meshfold::fuzz::scratchDirectory() / kPath, data, size)) {
        std::abort();
    }
    const auto handle = geometry::loadGeometryPrototype(g_id);
    if (!handle) {
        return 0;
    }
    const auto root = red::ppa::load<Tavi::MergedGeometryPrototype>(handle.get());
    const auto counts = geometry::describeBuffers(root, kPath);
    if (!counts) {
        return 0;
    }
    const auto verticesMapping = mappings(root.verticesMapping, root.verticesMappingCount);
    const auto indicesMapping = mappings(root.indicesMapping, root.indicesMappingCount);
    const auto describe = [](std::uint32_t id) { return std::to_string(id); };
    if (geometry::checkMappings(*counts, verticesMapping, indicesMapping, "fuzz", describe)) {
        // Every index a mapping holds names a vertex some vertex mapping of the file holds.
        const auto largest = geometry::largestIndices(root, verticesMapping, indicesMapping, kPath, "fuzz", describe);
        std::uint32_t widest = 0;
        for (const Tavi::MappingPrototype& mapping : verticesMapping) {
            if (mapping.mergedBufferIndex < root.mergedVerticesCount && mapping.itemsCount > widest) {
                widest = mapping.itemsCount;
            }
        }
        for (std::size_t i = 0; largest && i < largest->size(); ++i) {
            if ((*largest)[i] != 0 && (*largest)[i] >= widest) {
                std::abort();
            }
        }
    }
    for (std::uint32_t i = 0; i < root.mergedVerticesCount; ++i) {
        readRecord(root.mergedVertices, i, counts->vertices[i], geometry::describeVertices, geometry::readVertices);
    }
    for (std::uint32_t i = 0; i < root.mergedIndicesCount; ++i) {
        readRecord(root.mergedIndices, i, counts->indices[i], geometry::describeIndices, geometry::readIndices);
    }
    return 0;
}
