// The vocabulary of material properties: the nine property types with their names, the type an
// effect parameter's description gives, and the defaults that parameter annotations supply (a
// default texture path, and per-member defaults of structure parameters).
//
// A material keeps its values as a value buffer (each non-texture property owns `size` bytes at
// `offset`) and a texture list (each texture property owns the slot `offset`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cstdrq/smartpointer.hpp"
#include "tavi/effects/managed_handle.hpp"
#include "tavi/materials/property_id.hpp"
#include "xjfx/effect_desc.hpp"

namespace Tavi {

class BaseTexture;

enum class PropertyType : uint32_t {
    Bool = 0,
    Int = 1,
    UInt = 2,
    Float = 3,
    Texture = 4,
    Vector2 = 5,
    Vector3 = 6,
    Vector4 = 7,
    Matrix = 8,
};

// The answer for a parameter that cannot be a material property.
inline constexpr PropertyType NOT_A_PROPERTY = static_cast<PropertyType>(9);
inline constexpr uint32_t PROPERTY_TYPE_COUNT = 9;

// "Bool", "Int", ..., "Matrix" by value; null for values that are no type.
const char* propertyTypeName(PropertyType type);

// The property type of an effect parameter, or NOT_A_PROPERTY. An unordered-access view and an
// object of a kind the material system does not know are logged as ERRORs and are no property.
PropertyType getPropertyType(const Xjfx::EffectParameterDesc& desc);

// The type whose name equals the text exactly (case-sensitive), or nothing.
std::optional<PropertyType> getPropertyTypeFromName(const char* text, std::size_t length);

// The path in the parameter's "Default" annotation, empty when there is none (read from the
// compiled effect: under its read lock off the main thread).
std::string defaultTexturePath(const EffectParameter* parameter);
// The texture of a path from the texture manager (which may load it from its file); null for an
// empty path or without a texture manager.
SmartPointer<BaseTexture> loadDefaultTexture(const std::string& path);
// The texture named by the parameter's "Default" annotation, from the texture manager; null when
// the annotation is absent or empty.
SmartPointer<BaseTexture> loadDefaultTexture(const EffectParameter* parameter);

// Writes the default of one member of a structure parameter (`memberPath` is "struct.member") from
// the struct's annotation "<member>_Default": a float for 4 bytes, the first bytes of a vector for
// 1 to 16 bytes, of a matrix for 17 to 64 bytes. Leaves the destination alone when there is none.
void loadDefaultValueFromAnnotation(const EffectParameter* parameter, std::string_view memberPath, void* destination,
                                    uint32_t bytes);

} // namespace Tavi
