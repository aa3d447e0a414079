// The growing arrays of a material record being written, one per record array: the property
// names and ids in property order, and the values of each type in the order they came. Saving a
// material and reading a material file both collect into it, then move it into the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavi/materials/material_storage.hpp"

namespace Tavi {

// A record's value counts are 8 bits wide and stay below 255.
inline constexpr std::size_t MAX_RECORD_VALUES_PER_TYPE = 254;

struct MaterialLoadingData {
    std::vector<StringID> propertyNameIds;
    std::vector<PropertyID> propertyIds;
    std::vector<uint8_t> boolValues;
    std::vector<int32_t> intValues;
    std::vector<uint32_t> uintValues;
    std::vector<float> floatValues;
    std::vector<ResourceID> textureValues;
    std::vector<Vector2> vector2Values;
    std::vector<Vector3> vector3Values;
    std::vector<Vector4> vector4Values;
    std::vector<Matrix> matrixValues;

    // How many values of the type were added.
    std::size_t valueCount(PropertyType type) const;

    // Appends a property whose value is the next element of the array of its type.
    template <typename T>
    void add(StringID nameId, PropertyType type, std::vector<T>& array, const T& value) {
        propertyNameIds.push_back(nameId);
        propertyIds.push_back(makePropertyId(type, static_cast<uint32_t>(array.size())));
        array.push_back(value);
    }
};

// The check a record's load makes, run on what is about to be written: false, after an ERROR naming
// the material `name` and the type, when a value array holds more than MAX_RECORD_VALUES_PER_TYPE
// values (a record counts them in 8 bits, and the loader keeps at most that many).
bool fitsARecord(const MaterialLoadingData& ld, const char* name);

// Sets the record's counts and gives it new arrays holding copies of the collected ones (null for
// an empty one), when fitsARecord holds; otherwise the record is left as it is, and false.
[[nodiscard]] bool setupProperties(MaterialPrototype& record, const MaterialLoadingData& ld, const char* name);

} // namespace Tavi
