// Material storage: the values of a material or a material instance moved to and from a
// MaterialPrototype record. A record names each value by its property name and keeps it in the
// array of its type; a saved record lists only the values that differ from the effect's
// defaults, so loading it into a material that starts at the defaults gives the saved values back.
#pragma once

#include <cstdint>
#include <vector>

#include "resmgr/identifiers.hpp"
#include "tavi/materials/material_to_effect_info.hpp"
#include "tavi/prototypes/material_prototype.hpp"

namespace Tavi {

// The float tolerance of saving: values closer than this to their default are not saved.
inline constexpr float SAVE_FLOAT_TOLERANCE = 0.0001f;

// Copies every value of the record into the property of the same name: into the value buffer at
// the property's offset, or (a texture, from the texture manager) into its slot of the texture
// list. A name the properties lack is reported at ASSET, a value of another type than the
// property's, a value index beyond its array (a damaged record) and a texture without a texture
// manager at ERROR; each such value is skipped. `effectId` and `name` only name things in
// messages. Always true.
bool loadProperties(const std::vector<MaterialProperty>& properties, std::vector<uint8_t>& values,
                    MaterialTextures& textures, const MaterialPrototype& proto, ResourceID effectId, const char* name);

// Fills the record's property and value arrays with the values that differ from the defaults,
// in the order of the properties (a parameter that no shader uses is never saved). The record's
// arrays must be empty. The load's check runs on them first: false, with the record's arrays left
// empty, after an ERROR naming `name` when a load would not take them back (more values of one
// type than a record holds).
[[nodiscard]] bool saveProperties(const std::vector<MaterialProperty>& properties, const std::vector<uint8_t>& values,
                                  const MaterialTextures& textures, const std::vector<uint8_t>& defaultValues,
                                  const MaterialTextures& defaultTextures, MaterialPrototype& proto, const char* name);

// The 16-bit id of element `index` of the value array of `type`, and its parts.
constexpr PropertyID makePropertyId(PropertyType type, uint32_t index) {
    return PropertyID{static_cast<uint16_t>((index << 4) | static_cast<uint32_t>(type))};
}
constexpr uint32_t propertyIdType(PropertyID id) { return id.value & 0xFu; }
constexpr uint32_t propertyIdIndex(PropertyID id) { return id.value >> 4; }

} // namespace Tavi
