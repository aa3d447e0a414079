// Fuzz harness of the material loader: the input is a ".rqm" file's bytes, opened as the resource
// manager opens a section (XML when it parses as XML, binary otherwise), loaded as a material and
// as a material instance. A loaded record must be consistent (every property id inside its
// type's array); its values are then loaded into a property list of every type by the record's
// own names, so that mismatched types and textures without a texture manager are walked too.
// Every record is released as the database releases it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scratch_root.hpp"
#include "tavi/materials/material_storage.hpp"
#include "tavi/prototypes/material_loader.hpp"
#include "tavi/textures/base_texture.hpp"

namespace {

ResourceID g_materialId;

using tavi_fuzz::release;

uint32_t countOf(const Tavi::MaterialPrototype& r, uint32_t type) {
    const uint8_t counts[] = {r.boolValuesCount,    r.intValuesCount,     r.uintValuesCount,
                              r.floatValuesCount,   r.textureValuesCount, r.vector2ValuesCount,
                              r.vector3ValuesCount, r.vector4ValuesCount, r.matrixValuesCount};
    return type < 9 ? counts[type] : 0;
}

void checkAndLoad(const Tavi::MaterialPrototype& record) {
    std::vector<Tavi::MaterialProperty> properties;
    for (uint32_t i = 0; i < record.propertiesCount; ++i) {
        const Tavi::PropertyID id = record.propertyIds[i];
        if (Tavi::propertyIdIndex(id) >= countOf(record, Tavi::propertyIdType(id))) {
            std::abort();
        }
        Tavi::MaterialProperty property;
        property.nameId = record.propertyNameIds[i];
        property.type = static_cast<Tavi::PropertyType>((i + record.propertyNameIds[i].value) % 9);
        property.offset = static_cast<uint16_t>(properties.size() * 64);
        property.size = 64;
        if (property.type == Tavi::PropertyType::Texture) {
            property.offset = static_cast<uint16_t>(properties.size());
        }
        properties.push_back(property);
    }
    std::vector<uint8_t> values(properties.size() * 64);
    Tavi::MaterialTextures textures(properties.size());
    Tavi::loadProperties(properties, values, textures, record, g_materialId, "fuzz");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    g_materialId = tavi_fuzz::mountScratchRoot("materials/a.rqm");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DataSectionPtr section = tavi_fuzz::sectionOf(data, size);
    if (!section) {
        return 0;
    }
    Tavi::MaterialPrototype material;
    if (Tavi::loadFromDataSection(material, g_materialId, section)) {
        checkAndLoad(material);
    }
    release(material);

    Tavi::MaterialPrototype instance;
    if (Tavi::readFromDataSection(instance, section)) {
        checkAndLoad(instance);
    }
    release(instance);
    return 0;
}
