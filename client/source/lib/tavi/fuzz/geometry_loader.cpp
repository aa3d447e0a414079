// Fuzz harness of the run-time .geometry loader: the input is the file, read through a resource
// root mounted on the scratch directory as the renderer reads it. A loaded prototype has every
// record, buffer and name read, and its handle holds the file block's only reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "red/ppa.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/geometry_data_loader.hpp"

namespace {

const std::string kPath = "vehicles/a/hull.geometry";
ResourceID g_id;
volatile std::uint8_t g_sink;

void touch(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    g_sink = sum;
}

// A name is read as a C string, as its users do: it must end inside its extent.
void touch(const red::types::String& text) {
    if (text.size != 0) {
        touch(reinterpret_cast<const std::uint8_t*>(text.text), std::char_traits<char>::length(text.text));
    }
}

template <typename T>
T recordAt(const T* array, std::uint32_t index) {
    return red::ppa::load<T>(reinterpret_cast<const std::uint8_t*>(array) + std::size_t{index} * sizeof(T));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const std::filesystem::path root = meshfold::fuzz::scratchDirectory();
    std::filesystem::create_directories(root / "vehicles/a");
    if (!ZQResource::init(std::vector<std::string>{root.native()}) ||
        !ZQResource::instance().initPrototypeDatabase(true)) {
        std::abort();
    }
    g_id = resmgr::getResourceId(kPath.c_str(), kPath.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!meshfold::fuzz::writeFile(meshfold::fuzz::scratchDirectory() / kPath, data, size)) {
        std::abort();
    }
    const auto handle = Tavi::geometry_data::loadGeometryPrototype(g_id);
    if (!handle) {
        return 0;
    }
    if (handle.get_deleter().block->refCount() != 1) {
        std::abort();
    }
    const auto root = red::ppa::load<Tavi::MergedGeometryPrototype>(handle.get());
    for (std::uint32_t i = 0; i < root.verticesMappingCount; ++i) {
        static_cast<void>(recordAt(root.verticesMapping, i));
    }
    for (std::uint32_t i = 0; i < root.indicesMappingCount; ++i) {
        static_cast<void>(recordAt(root.indicesMapping, i));
    }
    for (std::uint32_t i = 0; i < root.mergedVerticesCount; ++i) {
        const auto record = recordAt(root.mergedVertices, i);
        touch(record.verticesData, record.sizeInBytes);
        touch(record.formatName);
    }
    for (std::uint32_t i = 0; i < root.mergedIndicesCount; ++i) {
        const auto record = recordAt(root.mergedIndices, i);
        touch(record.indicesData, record.sizeInBytes);
    }
    for (std::uint32_t i = 0; i < root.collisionModelCount; ++i) {
        const auto record = recordAt(root.collisionModels, i);
        touch(record.cmData, record.sizeInBytes);
        touch(record.collisionModelName);
    }
    for (std::uint32_t i = 0; i < root.armorModelCount; ++i) {
        const auto record = recordAt(root.armorModels, i);
        touch(record.armorData, record.sizeInBytes);
        touch(record.armorModelName);
    }
    return 0;
}
