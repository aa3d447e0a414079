// The material loader: material files and material instance sections into MaterialPrototype
// records, through the working set that saving materials fills too.
#include "tavi/prototypes/material_loader.hpp"

#include <optional>
#include <string>
#include <vector>

#include "../materials/material_loading_data.hpp"
#include "../materials/material_log.hpp"
#include "resmgr/checked_string_id.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/materials/material_property.hpp"

namespace Tavi {
namespace {

using MaterialLog::logPrintf;
using ZQ::LogLevel;

// Adds the value of one "property" section: its text is the property's name, its first child is
// tagged with the type and holds the value. False, after a message naming the material, for an
// empty property, an unknown type or a type whose values would not fit a record.
bool addPropertyFromDataSection(const DataSectionPtr& section, MaterialLoadingData& ld, const char* materialName) {
    // A section without children leaves this null, which the next test reports in the same way as
    // a child without text.
    const DataSectionPtr child = section->countChildren() > 0 ? section->openChild(0) : DataSectionPtr();
    const std::string propertyName = section->asString(std::string());
    if (!child || child->asString(std::string()).empty()) {
        logPrintf(LogLevel::ASSET, "%s: empty property in material\n", materialName);
        return false;
    }
    const std::string tag = child->sectionName();
    const std::optional<PropertyType> type = getPropertyTypeFromName(tag.c_str(), tag.size());
    if (!type) {
        logPrintf(LogLevel::DEBUG,
                  "%s: Could not find property processor for rqm-specified property %s ( with type %s )\n",
                  materialName, propertyName.c_str(), tag.c_str());
        return false;
    }
    // A record counts the values of a type in 8 bits and keeps at most 254 of them.
    if (ld.valueCount(*type) >= MAX_RECORD_VALUES_PER_TYPE) {
        // The limit applies to each type separately: with 253 floats held one more is accepted,
        // with 254 it is refused, and textures can still be added.
        logPrintf(LogLevel::ERROR, "%s: more than %zu %s values in material\n", materialName,
                  MAX_RECORD_VALUES_PER_TYPE, tag.c_str());
        return false;
    }
    // The name must become a StringID before anything is added. The two failure branches differ
    // only in their message: an overlong name is reported by its size, any other by its text.
    const std::optional<StringID> checkedName = resmgr::tryMakeStringId(propertyName);
    if (!checkedName && propertyName.size() > resmgr::MAX_STRING_ID_LENGTH) {
        logPrintf(LogLevel::ERROR, "%s: property name of %zu bytes is longer than %zu bytes\n", materialName,
                  propertyName.size(), resmgr::MAX_STRING_ID_LENGTH);
        return false;
    }
    if (!checkedName) {
        logPrintf(LogLevel::ERROR, "%s: property name '%s' cannot be kept\n", materialName, propertyName.c_str());
        return false;
    }
    const StringID nameId = *checkedName;
    // Each case pairs the type with the vector of the working set that holds its values, so a new
    // property type needs both. The argument of each read is the fallback value.
    switch (*type) {
    case PropertyType::Bool:
        ld.add(nameId, *type, ld.boolValues, static_cast<uint8_t>(child->asBool(false) ? 1 : 0));
        break;
    case PropertyType::Int:
        ld.add(nameId, *type, ld.intValues, static_cast<int32_t>(child->asInt(0)));
        break;
    case PropertyType::UInt:
        ld.add(nameId, *type, ld.uintValues, static_cast<uint32_t>(child->asUInt(0)));
        break;
    case PropertyType::Float:
        ld.add(nameId, *type, ld.floatValues, child->asFloat(0.0f));
        break;
    // The texture is kept as the resource id of its path, not as text. The path is not empty,
    // because the check at the top has already rejected a child without text.
    case PropertyType::Texture: {
        const std::string path = child->asString(std::string());
        ld.add(nameId, *type, ld.textureValues, resmgr::getResourceId(path.c_str(), path.size()));
        break;
    }
    case PropertyType::Vector2:
        ld.add(nameId, *type, ld.vector2Values, child->asVector2(Vector2()));
        break;
    case PropertyType::Vector3:
        ld.add(nameId, *type, ld.vector3Values, child->asVector3(Vector3()));
        break;
    case PropertyType::Vector4:
        ld.add(nameId, *type, ld.vector4Values, child->asVector4(Vector4()));
        break;
    case PropertyType::Matrix:
        ld.add(nameId, *type, ld.matrixValues, child->asMatrix44(Matrix()));
        break;
    }
    return true;
}

// Adds every "property" child in file order; false at the first that fails.
bool addProperties(const DataSectionPtr& section, MaterialLoadingData& ld, ResourceID id, bool instance) {
    // One bad property fails the whole material. Those added before it stay in the working set,
    // which the callers drop on failure.
    std::vector<DataSectionPtr> properties;
    section->openSections("property", properties);
    for (const DataSectionPtr& property : properties) {
        // Instances are loaded with an empty id, so messages use a fixed name in place of a path.
        const std::string name = instance ? std::string("MaterialInstance") : resmgr::getResourcePath(id);
        if (!addPropertyFromDataSection(property, ld, name.c_str())) {
            return false;
        }
    }
    return true;
}

// Exactly one "fx" entry is required. The effect and sort order are written to the record before
// the properties are read, so a false result can leave the record partly changed.
bool fillMaterialFromDataSection(MaterialPrototype& record, ResourceID id, const DataSectionPtr& section,
                                 MaterialLoadingData& ld) {
    std::vector<std::string> effects;
    section->readStrings("fx", effects, 0);
    if (effects.size() > 1) {
        logPrintf(LogLevel::ASSET, "%s: found multiple .fx files\n", resmgr::getResourcePath(id).c_str());
        return false;
    }
    if (effects.empty()) {
        logPrintf(LogLevel::ASSET, "%s: material has no fx tag\n", resmgr::getResourcePath(id).c_str());
        return false;
    }
    record.fxPathId = resmgr::getResourceId(effects[0].c_str(), effects[0].size());
    // A material without a sortOrder entry gets 0.
    record.sortOrder = section->readInt("sortOrder", 0);
    return addProperties(section, ld, id, false);
}

// A missing path and a file that cannot be opened end in the same message; with a missing path the
// name in it is empty.
bool loadFromFile(MaterialPrototype& record, ResourceID id, MaterialLoadingData& ld) {
    // An id without a path names no file.
    const std::string path = resmgr::getResourcePath(id);
    const DataSectionPtr section = path.empty() ? DataSectionPtr() : ZQResource::openSection(path);
    if (!section) {
        logPrintf(LogLevel::ASSET, "%s: can't load material prototype: rqm file not found\n", path.c_str());
        return false;
    }
    return fillMaterialFromDataSection(record, id, section, ld);
}

} // namespace

// Works in two stages: the properties are gathered in a working set local to this call, then
// setupProperties turns that set into the record. The second stage is skipped if the first fails.
bool load(MaterialPrototype& record, ResourceID id) {
    MaterialLoadingData ld;
    if (!loadFromFile(record, id, ld)) {
        return false;
    }
    return setupProperties(record, ld, resmgr::getResourcePath(id).c_str());
}

// Does the same as load for a section that is already open. The id serves only to name the
// material in messages; no file is opened from it.
bool loadFromDataSection(MaterialPrototype& record, ResourceID id, DataSectionPtr section) {
    if (!section) {
        logPrintf(LogLevel::ASSET, "%s: can't load material prototype: data section is empty\n",
                  resmgr::getResourcePath(id).c_str());
        return false;
    }
    MaterialLoadingData ld;
    if (!fillMaterialFromDataSection(record, id, section, ld)) {
        return false;
    }
    return setupProperties(record, ld, resmgr::getResourcePath(id).c_str());
}

// Reads a material instance, which names a parent where a material names an effect. An "fx" or
// sortOrder entry in the section is not read, and a null section fails without a message.
bool readFromDataSection(MaterialPrototype& record, DataSectionPtr section) {
    if (!section) {
        return false;
    }
    std::vector<std::string> parents;
    section->readStrings("parent", parents, 0);
    if (parents.size() > 1) {
        logPrintf(LogLevel::ASSET, "Multiple MaterialInstance parents is not supported\n");
        return false;
    }
    if (parents.empty()) {
        logPrintf(LogLevel::ASSET, "Missing MaterialInstance parent\n");
        return false;
    }
    // The parent's name has to fit a StringID, with the same split between too long and otherwise
    // unusable as for property names.
    const std::optional<StringID> parent = resmgr::tryMakeStringId(parents[0]);
    if (!parent && parents[0].size() > resmgr::MAX_STRING_ID_LENGTH) {
        logPrintf(LogLevel::ERROR, "MaterialInstance parent of %zu bytes is longer than %zu bytes\n", parents[0].size(),
                  resmgr::MAX_STRING_ID_LENGTH);
        return false;
    }
    if (!parent) {
        logPrintf(LogLevel::ERROR, "MaterialInstance parent '%s' cannot be kept\n", parents[0].c_str());
        return false;
    }
    // Replaces the low 32 bits with the parent's id and keeps the high 32 bits the record came in
    // with, so the caller must have initialised the field. For example, 0x0000000500000007 with
    // parent 0x12 becomes 0x0000000500000012.
    record.fxPathId.value = (record.fxPathId.value & 0xFFFFFFFF00000000ull) | parent->value;
    MaterialLoadingData ld;
    // By this point fxPathId has been changed, so a bad property leaves the record with its new
    // parent but without its properties set up.
    if (!addProperties(section, ld, ResourceID{}, true)) {
        return false;
    }
    return setupProperties(record, ld, "MaterialInstance");
}

} // namespace Tavi
