// Renderer prototypes: the material record (120 bytes). Its properties are named by
// `propertyNameIds` and identified by `propertyIds` (same order, `propertiesCount` each); the
// values sit in one array per property type, each with its own 8-bit count. The layout is the
// in-memory and the packed one; in a packed image every array field holds the distance from the
// record's first byte to the array, or 0 for an empty array.
#pragma once

#include "math/matrix.hpp"
#include "math/vector2.hpp"
#include "math/vector3.hpp"
#include "math/vector4.hpp"
#include "red/ppa.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/materials/property_id.hpp"
#include "tavi/prototypes/prototype_value_types.hpp"

#include <cstddef>
#include <cstdint>

namespace Tavi {
// Every field starts empty (counts 0, arrays null, identifiers 0): a record is consistent from
// its construction on, and its writer fills what it has.
struct MaterialPrototype {
    std::uint16_t propertiesCount = 0;
    std::uint8_t boolValuesCount = 0;
    std::uint8_t intValuesCount = 0;
    std::uint8_t uintValuesCount = 0;
    std::uint8_t floatValuesCount = 0;
    std::uint8_t textureValuesCount = 0;
    std::uint8_t vector2ValuesCount = 0;
    std::uint8_t vector3ValuesCount = 0;
    std::uint8_t vector4ValuesCount = 0;
    std::uint8_t matrixValuesCount = 0;
    std::uint8_t reserved0[5] = {};
    StringID* propertyNameIds = nullptr;
    PropertyID* propertyIds = nullptr;
    std::uint8_t* boolValues = nullptr;
    std::int32_t* intValues = nullptr;
    std::uint32_t* uintValues = nullptr;
    float* floatValues = nullptr;
    ResourceID* textureValues = nullptr;
    Vector2* vector2Values = nullptr;
    Vector3* vector3Values = nullptr;
    Vector4* vector4Values = nullptr;
    Matrix* matrixValues = nullptr;
    ResourceID fxPathId; // the material's effect file
    std::int32_t sortOrder = 0;
    std::uint8_t reserved1[4] = {};
};

static_assert(sizeof(MaterialPrototype) == 120);
static_assert(offsetof(MaterialPrototype, matrixValuesCount) == 10);
static_assert(offsetof(MaterialPrototype, propertyNameIds) == 16 && offsetof(MaterialPrototype, matrixValues) == 96);
static_assert(offsetof(MaterialPrototype, fxPathId) == 104 && offsetof(MaterialPrototype, sortOrder) == 112);
} // namespace Tavi

// Visit order: the offset order.
template <>
struct red::ppa::TypeOf<Tavi::MaterialPrototype> {
    using M = Tavi::MaterialPrototype;
    static constexpr Field fields[] = {
        RED_PPA_PLAIN(M, propertiesCount),
        RED_PPA_PLAIN(M, boolValuesCount),
        RED_PPA_PLAIN(M, intValuesCount),
        RED_PPA_PLAIN(M, uintValuesCount),
        RED_PPA_PLAIN(M, floatValuesCount),
        RED_PPA_PLAIN(M, textureValuesCount),
        RED_PPA_PLAIN(M, vector2ValuesCount),
        RED_PPA_PLAIN(M, vector3ValuesCount),
        RED_PPA_PLAIN(M, vector4ValuesCount),
        RED_PPA_PLAIN(M, matrixValuesCount),
        RED_PPA_ARRAY(M, propertyNameIds, propertiesCount),
        RED_PPA_ARRAY(M, propertyIds, propertiesCount),
        RED_PPA_ARRAY(M, boolValues, boolValuesCount),
        RED_PPA_ARRAY(M, intValues, intValuesCount),
        RED_PPA_ARRAY(M, uintValues, uintValuesCount),
        RED_PPA_ARRAY(M, floatValues, floatValuesCount),
        RED_PPA_ARRAY(M, textureValues, textureValuesCount),
        RED_PPA_ARRAY(M, vector2Values, vector2ValuesCount),
        RED_PPA_ARRAY(M, vector3Values, vector3ValuesCount),
        RED_PPA_ARRAY(M, vector4Values, vector4ValuesCount),
        RED_PPA_ARRAY(M, matrixValues, matrixValuesCount),
        RED_PPA_PLAIN(M, fxPathId),
        RED_PPA_PLAIN(M, sortOrder),
    };
    static constexpr TypeInfo info{"Tavi::MaterialPrototype", sizeof(M), fields};
};
