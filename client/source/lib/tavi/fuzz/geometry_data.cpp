// Fuzz harness of the renderer's reading of a loaded .geometry file: the input is the file, read
// through a resource root mounted on the scratch directory as the geometry manager reads it. Every
// merged buffer record is described and read (plain bytes used in place, encoded ones decoded)
// and the mapping tables are checked against the buffers, as the geometry data does before
// making GPU buffers of them. What is read must be exactly the described elements.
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

void expectRead(const geometry::BufferBytes& bytes, std::uint64_t expectedSize) {
    if (bytes.sizeInBytes != expectedSize) {
        std::abort();
    }
    geometry_fuzz::touch(bytes.bytes, bytes.sizeInBytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const std::filesystem::path root = meshfold::fuzz::scratchDirectory();
    std::filesystem::create_directories(root / "vehicles/a");
    if (!ZQResource::init(std::vector<std::string>{root.native()}) ||
        !ZQResource::instance().initPrototypeDatabase(true)) {
        std::abort();
    }
    Tavi::PrimitiveVertexFormat::init(false);
    g_id = resmgr::getResourceId(kPath.c_str(), kPath.size());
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
    geometry::checkMappings(*counts, verticesMapping, indicesMapping, "fuzz",
                            [](std::uint32_t id) { return std::to_string(id); });
    for (std::uint32_t i = 0; i < root.mergedVerticesCount; ++i) {
        const auto record = geometry::recordAt(root.mergedVertices, i);
        const auto info = geometry::describeVertices(record, kPath);
        geometry::BufferBytes bytes;
        if (!info || info->count != counts->vertices[i]) {
            std::abort();
        }
        if (geometry::readVertices(record, *info, kPath, bytes)) {
            expectRead(bytes, std::uint64_t{info->count} * record.strideInBytes);
        }
    }
    for (std::uint32_t i = 0; i < root.mergedIndicesCount; ++i) {
        const auto record = geometry::recordAt(root.mergedIndices, i);
        const auto info = geometry::describeIndices(record, kPath);
        geometry::BufferBytes bytes;
        if (!info || info->count != counts->indices[i]) {
            std::abort();
        }
        if (geometry::readIndices(record, *info, kPath, bytes)) {
            expectRead(bytes, std::uint64_t{info->count} * record.strideInBytes);
        }
    }
    return 0;
}
