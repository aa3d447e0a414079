// Renderer prototypes: the material loader. A material file (".rqm", a data section in XML or
// binary form) names the material's effect ("fx"), its sort order ("sortOrder") and typed, named
// values ("property" sections whose first child is tagged with the type name and holds the
// value); a material instance section names its "parent" in place of the effect. The loader turns
// them into MaterialPrototype records, which the prototype database keeps by the file's id.
#pragma once

#include <cstdint>

#include "resmgr/datasection.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/prototypes/material_prototype.hpp"

namespace Tavi {

// The index field of a property id has 12 bits.
inline constexpr uint32_t MAX_PROPERTIES_PER_TYPE = 4095;

// Loads the material file of the id into the record. False, with the reason logged in the
// category "Tavi", for a missing file, a missing or repeated "fx", a bad property, or more values
// of one type than a record holds (254).
bool load(MaterialPrototype& record, ResourceID id);

// Loads a material from an open section; the id names the material in messages.
bool loadFromDataSection(MaterialPrototype& record, ResourceID id, DataSectionPtr section);

// Loads a material instance: the name of its "parent" goes into the low 32 bits of the record's
// `fxPathId` (the high ones and the sort order are left as they are), its properties into the
// property arrays.
bool readFromDataSection(MaterialPrototype& record, DataSectionPtr section);

} // namespace Tavi
