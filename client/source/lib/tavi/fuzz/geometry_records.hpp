// Shared by the .geometry harnesses: reads every record, byte array and name of an unpacked
// record tree, as a reader copying them would, so that the sanitizers see any read outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "red/ppa.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/merged_geometry_prototype.hpp"

namespace geometry_fuzz {

// Starts the resource root on the scratch directory with the prototype database, where the
// harnesses of the run-time reading write their input at `path`; the id of `path`.
inline ResourceID mountScratchRoot(const std::string& path) {
    const std::filesystem::path root = meshfold::fuzz::scratchDirectory();
    std::filesystem::create_directories((root / path).parent_path());
    if (!ZQResource::init(std::vector<std::string>{root.native()}) ||
        !ZQResource::instance().initPrototypeDatabase(true)) {
        std::abort();
    }
    return resmgr::getResourceId(path.c_str(), path.size());
}

inline volatile std::uint8_t g_sink;

inline void touch(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    g_sink = sum;
}

template <typename T>
T recordAt(const T* array, std::uint32_t index) {
    return red::ppa::load<T>(reinterpret_cast<const std::uint8_t*>(array) + std::size_t{index} * sizeof(T));
}

// Every record and array of the tree; each name's bytes are handed to `readName`.
template <typename ReadName>
void readRecords(const Tavi::MergedGeometryPrototype& root, ReadName readName) {
    for (std::uint32_t i = 0; i < root.verticesMappingCount; ++i) {
        static_cast<void>(recordAt(root.verticesMapping, i));
    }
    for (std::uint32_t i = 0; i < root.indicesMappingCount; ++i) {
        static_cast<void>(recordAt(root.indicesMapping, i));
    }
    for (std::uint32_t i = 0; i < root.mergedVerticesCount; ++i) {
        const auto record = recordAt(root.mergedVertices, i);
        touch(record.verticesData, record.sizeInBytes);
        readName(record.formatName);
    }
    for (std::uint32_t i = 0; i < root.mergedIndicesCount; ++i) {
        const auto record = recordAt(root.mergedIndices, i);
        touch(record.indicesData, record.sizeInBytes);
    }
    for (std::uint32_t i = 0; i < root.collisionModelCount; ++i) {
        const auto record = recordAt(root.collisionModels, i);
        touch(record.cmData, record.sizeInBytes);
        readName(record.collisionModelName);
    }
    for (std::uint32_t i = 0; i < root.armorModelCount; ++i) {
        const auto record = recordAt(root.armorModels, i);
        touch(record.armorData, record.sizeInBytes);
        readName(record.armorModelName);
    }
}

} // namespace geometry_fuzz
