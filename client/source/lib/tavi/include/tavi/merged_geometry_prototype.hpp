// The record tree of a .geometry file: merged vertex and index buffers, the mappings of every
// source section into them, and the model's collision and armor models. A .geometry file is
// exactly one relocatable image of this tree (red/ppa.hpp), little-endian, with no header of its
// own. The geometry compiler writes it; update-content and the renderer's loader read it.
//
// In memory the array fields are pointers; in a packed image they are signed 64-bit offsets
// from the first byte of the record that holds them. Records of an image lie at any byte
// offset: read them with red::ppa::load, never through a pointer to the record type.
#pragma once

#include "red/ppa.hpp"
#include "red/types/string.hpp"
#include "resmgr/identifiers.hpp"

#include <cstddef>
#include <cstdint>

namespace Tavi {

// Where one source section lies in a merged buffer, counted in elements of the decoded buffer.
struct MappingPrototype {
    StringID mappingId;                   // identifier of the section's full name
    std::uint16_t mergedBufferIndex = 0;  // position in mergedVertices or mergedIndices
    std::uint16_t packedTexelDensity = 0; // IEEE half float
    std::uint32_t itemsOffset = 0;
    std::uint32_t itemsCount = 0;
};

// One merged vertex buffer: plain vertices, or an "ENCD" encoded buffer.
struct MergedVerticesPrototype {
    const std::uint8_t* verticesData = nullptr; // sizeInBytes bytes
    red::types::String formatName;              // GPU vertex format name, e.g. "set3/xyznuvtpc"
    std::uint32_t sizeInBytes = 0;
    std::uint16_t strideInBytes = 0;
    std::uint16_t reserved = 0;
};

// One merged index buffer: plain indices, or an "ENCD" encoded buffer.
struct MergedIndicesPrototype {
    const std::uint8_t* indicesData = nullptr; // sizeInBytes bytes
    std::uint32_t sizeInBytes = 0;
    std::uint16_t primitiveType = 0; // index format: 0 "list" (16-bit), 1 "list32" (32-bit)
    std::uint16_t strideInBytes = 0; // 2 or 4
};

struct CollisionModelDataPrototype {
    std::uint32_t sizeInBytes = 0;
    std::uint32_t reserved = 0;
    red::types::String collisionModelName; // the section's name up to its last '.'
    const std::uint8_t* cmData = nullptr;  // the collision model's bytes as the companion file held them
};

struct ArmorDataPrototype {
    std::uint32_t sizeInBytes = 0;
    std::uint32_t reserved = 0;
    red::types::String armorModelName; // the armor section's full name
    const std::uint8_t* armorData = nullptr;
};

// The root, at byte 0 of the file.
struct MergedGeometryPrototype {
    std::uint32_t mergedVerticesCount = 0;
    std::uint32_t mergedIndicesCount = 0;
    std::uint32_t verticesMappingCount = 0;
    std::uint32_t indicesMappingCount = 0;
    std::uint32_t collisionModelCount = 0;
    std::uint32_t armorModelCount = 0;
    const MappingPrototype* verticesMapping = nullptr;
    const MappingPrototype* indicesMapping = nullptr;
    const MergedVerticesPrototype* mergedVertices = nullptr;
    const MergedIndicesPrototype* mergedIndices = nullptr;
    const CollisionModelDataPrototype* collisionModels = nullptr;
    const ArmorDataPrototype* armorModels = nullptr;
};

static_assert(sizeof(red::types::String) == 16);
static_assert(sizeof(MappingPrototype) == 16);
static_assert(offsetof(MappingPrototype, mergedBufferIndex) == 4 &&
              offsetof(MappingPrototype, packedTexelDensity) == 6 && offsetof(MappingPrototype, itemsOffset) == 8 &&
              offsetof(MappingPrototype, itemsCount) == 12);
static_assert(sizeof(MergedVerticesPrototype) == 32);
static_assert(offsetof(MergedVerticesPrototype, formatName) == 8 &&
              offsetof(MergedVerticesPrototype, sizeInBytes) == 24 &&
              offsetof(MergedVerticesPrototype, strideInBytes) == 28);
static_assert(sizeof(MergedIndicesPrototype) == 16);
static_assert(offsetof(MergedIndicesPrototype, sizeInBytes) == 8 &&
              offsetof(MergedIndicesPrototype, primitiveType) == 12 &&
              offsetof(MergedIndicesPrototype, strideInBytes) == 14);
static_assert(sizeof(CollisionModelDataPrototype) == 32);
static_assert(offsetof(CollisionModelDataPrototype, collisionModelName) == 8 &&
              offsetof(CollisionModelDataPrototype, cmData) == 24);
static_assert(sizeof(ArmorDataPrototype) == 32);
static_assert(offsetof(ArmorDataPrototype, armorModelName) == 8 && offsetof(ArmorDataPrototype, armorData) == 24);
static_assert(sizeof(MergedGeometryPrototype) == 72);
static_assert(offsetof(MergedGeometryPrototype, verticesMapping) == 24 &&
              offsetof(MergedGeometryPrototype, indicesMapping) == 32 &&
              offsetof(MergedGeometryPrototype, mergedVertices) == 40 &&
              offsetof(MergedGeometryPrototype, mergedIndices) == 48 &&
              offsetof(MergedGeometryPrototype, collisionModels) == 56 &&
              offsetof(MergedGeometryPrototype, armorModels) == 64);

// Packing descriptions: the fields the passes act on, in the order the image lays them out.
// A collision or armor record's data block comes before its name text, although the name is
// declared first.
namespace Ppa {
using red::ppa::Field;
using red::ppa::FieldKind;
using red::ppa::TypeInfo;

inline constexpr TypeInfo kMappingType{"Tavi::MappingPrototype", sizeof(MappingPrototype), {}};

inline constexpr Field kMergedVerticesFields[] = {
    {"verticesData", FieldKind::Array, offsetof(MergedVerticesPrototype, verticesData),
     offsetof(MergedVerticesPrototype, sizeInBytes), &red::ppa::kByteType},
    {"formatName", FieldKind::Embedded, offsetof(MergedVerticesPrototype, formatName), 0, &red::ppa::kStringType},
};
inline constexpr TypeInfo kMergedVerticesType{"Tavi::MergedVerticesPrototype", sizeof(MergedVerticesPrototype),
                                              kMergedVerticesFields};

inline constexpr Field kMergedIndicesFields[] = {
    {"indicesData", FieldKind::Array, offsetof(MergedIndicesPrototype, indicesData),
     offsetof(MergedIndicesPrototype, sizeInBytes), &red::ppa::kByteType},
};
inline constexpr TypeInfo kMergedIndicesType{"Tavi::MergedIndicesPrototype", sizeof(MergedIndicesPrototype),
                                             kMergedIndicesFields};

inline constexpr Field kCollisionModelFields[] = {
    {"cmData", FieldKind::Array, offsetof(CollisionModelDataPrototype, cmData),
     offsetof(CollisionModelDataPrototype, sizeInBytes), &red::ppa::kByteType},
    {"collisionModelName", FieldKind::Embedded, offsetof(CollisionModelDataPrototype, collisionModelName), 0,
     &red::ppa::kStringType},
};
inline constexpr TypeInfo kCollisionModelType{"Tavi::CollisionModelDataPrototype", sizeof(CollisionModelDataPrototype),
                                              kCollisionModelFields};

inline constexpr Field kArmorFields[] = {
    {"armorData", FieldKind::Array, offsetof(ArmorDataPrototype, armorData), offsetof(ArmorDataPrototype, sizeInBytes),
     &red::ppa::kByteType},
    {"armorModelName", FieldKind::Embedded, offsetof(ArmorDataPrototype, armorModelName), 0, &red::ppa::kStringType},
};
inline constexpr TypeInfo kArmorType{"Tavi::ArmorDataPrototype", sizeof(ArmorDataPrototype), kArmorFields};

inline constexpr Field kMergedGeometryFields[] = {
    {"verticesMapping", FieldKind::Array, offsetof(MergedGeometryPrototype, verticesMapping),
     offsetof(MergedGeometryPrototype, verticesMappingCount), &kMappingType},
    {"indicesMapping", FieldKind::Array, offsetof(MergedGeometryPrototype, indicesMapping),
     offsetof(MergedGeometryPrototype, indicesMappingCount), &kMappingType},
    {"mergedVertices", FieldKind::Array, offsetof(MergedGeometryPrototype, mergedVertices),
     offsetof(MergedGeometryPrototype, mergedVerticesCount), &kMergedVerticesType},
    {"mergedIndices", FieldKind::Array, offsetof(MergedGeometryPrototype, mergedIndices),
     offsetof(MergedGeometryPrototype, mergedIndicesCount), &kMergedIndicesType},
    {"collisionModels", FieldKind::Array, offsetof(MergedGeometryPrototype, collisionModels),
     offsetof(MergedGeometryPrototype, collisionModelCount), &kCollisionModelType},
    {"armorModels", FieldKind::Array, offsetof(MergedGeometryPrototype, armorModels),
     offsetof(MergedGeometryPrototype, armorModelCount), &kArmorType},
};
inline constexpr TypeInfo kMergedGeometryType{"Tavi::MergedGeometryPrototype", sizeof(MergedGeometryPrototype),
                                              kMergedGeometryFields};
} // namespace Ppa

} // namespace Tavi

template <>
struct red::ppa::TypeOf<Tavi::MergedGeometryPrototype> {
    static constexpr const TypeInfo& info = Tavi::Ppa::kMergedGeometryType;
};
