// Shared by the .geometry harnesses: reads every record, byte array and name of an unpacked
// record tree, as a reader copying them would, so that the sanitizers see any read outside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "red/ppa.hpp"
#include "scratch_root.hpp"
#include "tavi/merged_geometry_prototype.hpp"

namespace geometry_fuzz {

using tavi_fuzz::mountScratchRoot;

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
