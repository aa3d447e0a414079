// Materials and material instances moved to and from MaterialPrototype records: loading copies
// the record's values by property name, saving collects the values that differ from the defaults.
#include "tavi/materials/material_storage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "cstdrq/rq_assert.hpp"
#include "material_loading_data.hpp"
#include "material_log.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/materials/material.hpp"
#include "tavi/textures/managed_texture.hpp"
#include "tavi/textures/texture_manager.hpp"

namespace Tavi {
namespace {

using ZQ::LogLevel;

// One value array of a record, seen as bytes.
struct RecordArray {
    const uint8_t* data = nullptr;
    uint32_t count = 0;
    uint32_t elementBytes = 0;
};

template <typename T>
RecordArray recordArray(const T* data, uint8_t count) {
    return {reinterpret_cast<const uint8_t*>(data), count, static_cast<uint32_t>(sizeof(T))};
}

// The array of a type value (0 to 8); an empty one for any other value.
RecordArray recordArrayOf(const MaterialPrototype& proto, uint32_t type) {
    switch (static_cast<PropertyType>(type)) {
    case PropertyType::Bool:
        return recordArray(proto.boolValues, proto.boolValuesCount);
    case PropertyType::Int:
        return recordArray(proto.intValues, proto.intValuesCount);
    case PropertyType::UInt:
        return recordArray(proto.uintValues, proto.uintValuesCount);
    case PropertyType::Float:
        return recordArray(proto.floatValues, proto.floatValuesCount);
    case PropertyType::Texture:
        return recordArray(proto.textureValues, proto.textureValuesCount);
    case PropertyType::Vector2:
        return recordArray(proto.vector2Values, proto.vector2ValuesCount);
    case PropertyType::Vector3:
        return recordArray(proto.vector3Values, proto.vector3ValuesCount);
    case PropertyType::Vector4:
        return recordArray(proto.vector4Values, proto.vector4ValuesCount);
    case PropertyType::Matrix:
        return recordArray(proto.matrixValues, proto.matrixValuesCount);
    }
    return {};
}

// The text of a name id, or a marker for an id the string storage does not know (a damaged record).
std::string nameText(StringID id) {
    std::optional<std::string> text = resmgr::getString(id);
    return text ? std::move(*text) : fmt::format("<unknown name {:#x}>", id.value);
}

const MaterialProperty* findByName(const std::vector<MaterialProperty>& properties, StringID nameId) {
    const auto found = std::find_if(properties.begin(), properties.end(),
                                    [&](const MaterialProperty& property) { return property.nameId == nameId; });
    return found == properties.end() ? nullptr : &*found;
}

// Loads the texture of a record value into its slot; false (after an ERROR) without a texture
// manager, which exists only between the renderer's start-up and shut-down.
bool loadTexture(const MaterialProperty& property, ResourceID textureId, MaterialTextures& textures, const char* name,
                 const std::string& propertyName) {
    const std::string path = resmgr::getResourcePath(textureId);
    const auto manager = TextureManager::instance();
    if (!manager) {
        MaterialLog::logPrintf(LogLevel::ERROR, "Material %s : no texture manager to load texture '%s' of '%s'\n", name,
                               path.c_str(), propertyName.c_str());
        return false;
    }
    RQ_ASSERT_TEXT(property.offset < textures.size(), "property.offset < textures.size()");
    textures[property.offset] = manager->get(path, true, true);
    return true;
}

// Floats are equal when they are closer than the tolerance; a NaN equals only a NaN, so a value
// that becomes or stops being a NaN counts as changed.
bool floatsEqual(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    return a == b || std::fabs(a - b) < SAVE_FLOAT_TOLERANCE;
}

// One value of T from the start of a property's bytes (zeros past its size).
template <typename T>
T readValue(const std::vector<uint8_t>& buffer, const MaterialProperty& property) {
    RQ_ASSERT_TEXT(size_t{property.offset} + property.size <= buffer.size(),
                   "property.offset + property.size <= buffer.size()");
    T value{};
    std::memcpy(&value, buffer.data() + property.offset, std::min<size_t>(sizeof(T), property.size));
    return value;
}

// Compares n floats of the property in the two buffers.
bool floatsEqual(const std::vector<uint8_t>& values, const std::vector<uint8_t>& defaults,
                 const MaterialProperty& property, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = i * 4;
        if (at + 4 > property.size) {
            break;
        }
        float a = 0;
        float b = 0;
        std::memcpy(&a, values.data() + property.offset + at, 4);
        std::memcpy(&b, defaults.data() + property.offset + at, 4);
        if (!floatsEqual(a, b)) {
            return false;
        }
    }
    return true;
}

// Appends the property's value when it differs from the default, as a T of the array.
template <typename T>
void saveFloats(MaterialLoadingData& ld, std::vector<T>& array, const MaterialProperty& property,
                const std::vector<uint8_t>& values, const std::vector<uint8_t>& defaults) {
    if (!floatsEqual(values, defaults, property, sizeof(T) / 4)) {
        ld.add(property.nameId, property.type, array, readValue<T>(values, property));
    }
}

template <typename T>
void saveExact(MaterialLoadingData& ld, std::vector<T>& array, const MaterialProperty& property,
               const std::vector<uint8_t>& values, const std::vector<uint8_t>& defaults) {
    const T value = readValue<T>(values, property);
    if (value != readValue<T>(defaults, property)) {
        ld.add(property.nameId, property.type, array, value);
    }
}

// A parameter that no shader uses, or one without a binding handle, takes no part in drawing.
bool isBound(const MaterialProperty& property) {
    if (property.parameter == nullptr || property.parameter->getBindingHandle().isNull()) {
        return false;
    }
    const Xjfx::EffectHandle handle = property.parameter->getHandle();
    return !(Xjfx::isEffectParameterType(handle.getType()) && handle.isUnused());
}

} // namespace

bool loadProperties(const std::vector<MaterialProperty>& properties, std::vector<uint8_t>& values,
                    MaterialTextures& textures, const MaterialPrototype& proto, ResourceID effectId, const char* name) {
    if (proto.propertiesCount > 0 && (proto.propertyNameIds == nullptr || proto.propertyIds == nullptr)) {
        MaterialLog::logPrintf(LogLevel::ERROR, "Material %s : record without its %u property names or ids\n", name,
                               unsigned{proto.propertiesCount});
        return true;
    }
    for (uint32_t i = 0; i < proto.propertiesCount; ++i) {
        // Records of the binary database lie unaligned in its image: elements are copied out.
        StringID nameId;
        PropertyID propertyId;
        std::memcpy(&nameId, reinterpret_cast<const uint8_t*>(proto.propertyNameIds) + i * sizeof(StringID),
                    sizeof(StringID));
        std::memcpy(&propertyId, reinterpret_cast<const uint8_t*>(proto.propertyIds) + i * sizeof(PropertyID),
                    sizeof(PropertyID));
        const MaterialProperty* property = findByName(properties, nameId);
        if (property == nullptr) {
            const std::string propertyName = nameText(nameId);
            MaterialLog::logPrintf(
                LogLevel::ASSET,
                "Material %s : property '%s' not found in shader %s ; you may remove '%s' entry from the .rqm file\n",
                name, propertyName.c_str(), resmgr::getResourcePath(effectId).c_str(), propertyName.c_str());
            continue;
        }
        const uint32_t type = propertyIdType(propertyId);
        if (static_cast<uint32_t>(property->type) != type) {
            MaterialLog::logPrintf(LogLevel::ERROR, "Material %s : mismatched '%s' property type in shader %s\n", name,
                                   nameText(nameId).c_str(), resmgr::getResourcePath(effectId).c_str());
            continue;
        }
        // Records come from material files and the binary database: an index beyond its array is
        // damaged data.
        const RecordArray array = recordArrayOf(proto, type);
        const uint32_t index = propertyIdIndex(propertyId);
        if (index >= array.count || array.data == nullptr) {
            MaterialLog::logPrintf(LogLevel::ERROR,
                                   "Material %s : value %u of property '%s' lies beyond the %u %s values of the "
                                   "record\n",
                                   name, index, nameText(nameId).c_str(), array.count,
                                   propertyTypeName(property->type));
            continue;
        }
        const uint8_t* element = array.data + size_t{index} * array.elementBytes;
        if (property->type == PropertyType::Texture) {
            ResourceID textureId;
            std::memcpy(&textureId, element, sizeof(textureId));
            loadTexture(*property, textureId, textures, name, nameText(nameId));
            continue;
        }
        // A bool is one byte in the record and a 32-bit value in the buffer.
        uint32_t widened = 0;
        if (property->type == PropertyType::Bool) {
            widened = *element;
            element = reinterpret_cast<const uint8_t*>(&widened);
        }
        const size_t bytes =
            std::min<size_t>(property->type == PropertyType::Bool ? 4 : array.elementBytes, property->size);
        RQ_ASSERT_TEXT(size_t{property->offset} + bytes <= values.size(), "property.offset + bytes <= values.size()");
        std::memcpy(values.data() + property->offset, element, bytes);
    }
    return true;
}

bool saveProperties(const std::vector<MaterialProperty>& properties, const std::vector<uint8_t>& values,
                    const MaterialTextures& textures, const std::vector<uint8_t>& defaultValues,
                    const MaterialTextures& defaultTextures, MaterialPrototype& proto, const char* name) {
    RQ_ASSERT_TEXT(values.size() == defaultValues.size() && textures.size() == defaultTextures.size(),
                   "values and defaults of one layout");
    MaterialLoadingData ld;
    for (const MaterialProperty& property : properties) {
        if (!isBound(property)) {
            continue;
        }
        switch (property.type) {
        case PropertyType::Bool: {
            const bool value = readValue<uint32_t>(values, property) != 0;
            if (value != (readValue<uint32_t>(defaultValues, property) != 0)) {
                ld.add(property.nameId, property.type, ld.boolValues, static_cast<uint8_t>(value ? 1 : 0));
            }
            break;
        }
        case PropertyType::Int:
            saveExact(ld, ld.intValues, property, values, defaultValues);
            break;
        case PropertyType::UInt:
            saveExact(ld, ld.uintValues, property, values, defaultValues);
            break;
        case PropertyType::Float:
            saveFloats(ld, ld.floatValues, property, values, defaultValues);
            break;
        case PropertyType::Vector2:
            saveFloats(ld, ld.vector2Values, property, values, defaultValues);
            break;
        case PropertyType::Vector3:
            saveFloats(ld, ld.vector3Values, property, values, defaultValues);
            break;
        case PropertyType::Vector4:
            saveFloats(ld, ld.vector4Values, property, values, defaultValues);
            break;
        case PropertyType::Matrix:
            saveFloats(ld, ld.matrixValues, property, values, defaultValues);
            break;
        case PropertyType::Texture: {
            RQ_ASSERT_TEXT(property.offset < textures.size(), "property.offset < textures.size()");
            const SmartPointer<BaseTexture>& texture = textures[property.offset];
            if (texture && texture.get() != defaultTextures[property.offset].get()) {
                const std::string& path = texture->resourceID();
                ld.add(property.nameId, property.type, ld.textureValues,
                       resmgr::getResourceId(path.c_str(), path.size()));
            }
            break;
        }
        default:
            RQ_ASSERT_TEXT(false, "false && \"Unsupported fx property type\"");
        }
    }
    // The record is written only as the load would take it back.
    return setupProperties(proto, ld, name);
}

// --- Material ------------------------------------------------------------------------------------

bool Material::load(ResourceID id, const MaterialPrototype& proto) {
    m_id = id;
    m_sortOrder = proto.sortOrder;
    const std::string path = resmgr::getResourcePath(id);
    // The layout is the info's own and no part of the effect is read: no effect lock is held, so a
    // reload or release on the main thread never waits for the texture files loaded here.
    const bool result =
        loadProperties(m_info->properties(), m_values, m_textures, proto, m_info->effect()->resourceId(), path.c_str());
    recomputeParametersHash();
    return result;
}

bool Material::save(MaterialPrototype& proto) const {
    proto = MaterialPrototype{};
    proto.fxPathId = m_info->effect()->resourceId();
    proto.sortOrder = m_sortOrder;
    const auto [defaultValues, defaultTextures] = m_info->getDefaults();
    const auto reading = m_info->effect()->readLock();
    const std::string path = resmgr::getResourcePath(m_id);
    return saveProperties(m_info->properties(), m_values, m_textures, defaultValues, defaultTextures, proto,
                          path.c_str());
}

// --- MaterialInstance ----------------------------------------------------------------------------

bool MaterialInstance::load(const MaterialPrototype& proto) {
    m_name = StringID{static_cast<uint32_t>(proto.fxPathId.value & 0xFFFFFFFFu)};
    const std::string name =
        fmt::format("{}.Instance_{}_{}", resmgr::getResourcePath(m_material->id()),
                    resmgr::getString(m_name).value_or(""), fmt::ptr(static_cast<const void*>(this)));
    // As for a material: the texture files load without the effect's lock.
    const MaterialToEffectInfo& info = *m_material->info();
    const bool result = loadProperties(info.instancedProperties(), m_values, m_textures, proto,
                                       info.effect()->resourceId(), name.c_str());
    recomputeParametersHash();
    return result;
}

bool MaterialInstance::save(MaterialPrototype& proto) const {
    const int32_t sortOrder = proto.sortOrder;
    proto = MaterialPrototype{};
    proto.sortOrder = sortOrder;
    proto.fxPathId.value = m_name.value;
    const MaterialToEffectInfo& info = *m_material->info();
    const auto [defaultValues, defaultTextures] = info.getInstanceDefaults();
    const auto reading = info.effect()->readLock();
    return saveProperties(info.instancedProperties(), m_values, m_textures, defaultValues, defaultTextures, proto,
                          "MaterialInstance");
}

} // namespace Tavi
