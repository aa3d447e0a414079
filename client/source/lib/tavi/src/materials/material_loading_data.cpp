/*
 * Turns the growing arrays collected for one material into the fixed arrays and counts of its
 * record. The limit check goes through the value types one after another and runs before any
 * copying, so a refused material has changed nothing in the record. The copies keep the collected
 * order, because a property id made by add holds the index of its value within the array of its
 * type.
 */
#include "material_loading_data.hpp"

#include <algorithm>

#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "material_log.hpp"
#include "red/data/copy_vector_prototype.hpp"

namespace Tavi {
namespace {

// The array comes from new[], so its owner must free it with delete[]. The count must not exceed
// source.size(), as copy_n checks no bounds.
template <typename T>
T* copyArray(const std::vector<T>& source, std::size_t count) {
    if (count == 0) {
        return nullptr;
    }
    T* array = new T[count];
    std::copy_n(source.begin(), count, array);
    return array;
}

} // namespace

std::size_t MaterialLoadingData::valueCount(PropertyType type) const {
    switch (type) {
    case PropertyType::Bool:
        return boolValues.size();
    case PropertyType::Int:
        return intValues.size();
    case PropertyType::UInt:
        return uintValues.size();
    case PropertyType::Float:
        return floatValues.size();
    case PropertyType::Texture:
        return textureValues.size();
    case PropertyType::Vector2:
        return vector2Values.size();
    case PropertyType::Vector3:
        return vector3Values.size();
    case PropertyType::Vector4:
        return vector4Values.size();
    case PropertyType::Matrix:
        return matrixValues.size();
    }
    // Reached by a value that matches no case, such as a stray number cast to PropertyType; it
    // counts as having no values.
    return 0;
}

bool fitsARecord(const MaterialLoadingData& ld, const char* name) {
    for (uint32_t type = 0; type < PROPERTY_TYPE_COUNT; ++type) {
        const auto propertyType = static_cast<PropertyType>(type);
        // 254 values pass and 255 fail. The first type over the limit ends the check, so one call
        // logs at most one error.
        if (ld.valueCount(propertyType) > MAX_RECORD_VALUES_PER_TYPE) {
            MaterialLog::logPrintf(ZQ::LogLevel::ERROR, "%s: more than %zu %s values in material\n", name,
                                   MAX_RECORD_VALUES_PER_TYPE, propertyTypeName(propertyType));
            return false;
        }
    }
    return true;
}

bool setupProperties(MaterialPrototype& record, const MaterialLoadingData& ld, const char* name) {
    RQ_ASSERT_TEXT(ld.propertyNameIds.size() == ld.propertyIds.size(),
                   "ld.propertyNameIds.size() == ld.propertyIds.size()");
    if (!fitsARecord(ld, name)) {
        return false;
    }
    // This one count sizes both arrays below, which is why names and ids must be equally many. The
    // cast checks that it fits 16 bits.
    record.propertiesCount = ZQ::range_check_cast<uint16_t>(ld.propertyIds.size());
    record.propertyNameIds = copyArray(ld.propertyNameIds, record.propertiesCount);
    record.propertyIds = copyArray(ld.propertyIds, record.propertiesCount);
    red::data::copyVectorPrototype(record.boolValues, record.boolValuesCount, ld.boolValues);
    red::data::copyVectorPrototype(record.intValues, record.intValuesCount, ld.intValues);
    red::data::copyVectorPrototype(record.uintValues, record.uintValuesCount, ld.uintValues);
    red::data::copyVectorPrototype(record.floatValues, record.floatValuesCount, ld.floatValues);
    red::data::copyVectorPrototype(record.textureValues, record.textureValuesCount, ld.textureValues);
    red::data::copyVectorPrototype(record.vector2Values, record.vector2ValuesCount, ld.vector2Values);
    red::data::copyVectorPrototype(record.vector3Values, record.vector3ValuesCount, ld.vector3Values);
    red::data::copyVectorPrototype(record.vector4Values, record.vector4ValuesCount, ld.vector4Values);
    red::data::copyVectorPrototype(record.matrixValues, record.matrixValuesCount, ld.matrixValues);
    return true;
}

} // namespace Tavi
