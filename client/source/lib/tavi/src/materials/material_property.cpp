// Material properties: types of effect parameters, their names, the annotations that make a
// parameter editable, a colour or give it interface texts, and defaults from annotations.
#include "tavi/materials/material_property.hpp"

#include <array>
#include <cstring>

#include "cstdrq/rq_assert.hpp"
#include "tavi/materials/material.hpp"
#include "tavi/textures/base_texture.hpp"
#include "tavi/textures/managed_texture.hpp"
#include "tavi/textures/texture_manager.hpp"
#include "material_log.hpp"

namespace Tavi {

namespace {

// Indexed by the numeric value of PropertyType, so the order here must follow the enumerators. The
// texts are string literals and therefore end in a null, which lets propertyTypeName hand out
// data() as a C string.
constexpr std::array<std::string_view, PROPERTY_TYPE_COUNT> PROPERTY_TYPE_NAMES = {
    "Bool", "Int", "UInt", "Float", "Texture", "Vector2", "Vector3", "Vector4", "Matrix"};

// A missing annotation and one holding a null pointer both come out as an empty string, so callers
// can't tell them apart. The result is a copy that owns its text.
std::string annotationText(const EffectParameter* parameter, const char* name) {
    const std::optional<const char*> text = parameter->getAnnotation<const char*>(name);
    return text && *text != nullptr ? std::string(*text) : std::string();
}

} // namespace

// Gives null for a value outside the table, so a caller that prints the name must pass a real
// type.
const char* propertyTypeName(PropertyType type) {
    const auto index = static_cast<uint32_t>(type);
    return index < PROPERTY_TYPE_COUNT ? PROPERTY_TYPE_NAMES[index].data() : nullptr;
}

// The parameter class is judged first, then the base type, and for vectors the column count. A
// float vector of 3 columns gives Vector3, while an int vector of 3 columns gives NOT_A_PROPERTY,
// since vector properties exist for floats alone.
PropertyType getPropertyType(const Xjfx::EffectParameterDesc& desc) {
    using Class = Xjfx::EffectParameterClass;
    using Type = Xjfx::EffectParameterType;
    const auto parameterClass = static_cast<Class>(desc.class_);
    const auto baseType = static_cast<Type>(desc.type_);
    switch (parameterClass) {
    case Class::SCALAR:
        switch (baseType) {
        case Type::BOOL:
            return PropertyType::Bool;
        case Type::INT:
            return PropertyType::Int;
        case Type::UINT:
            return PropertyType::UInt;
        case Type::FLOAT:
            return PropertyType::Float;
        default:
            return NOT_A_PROPERTY;
        }
    case Class::VECTOR:
        if (baseType != Type::FLOAT) {
            return NOT_A_PROPERTY;
        }
        switch (desc.columns_) {
        case 2:
            return PropertyType::Vector2;
        case 3:
            return PropertyType::Vector3;
        case 4:
            return PropertyType::Vector4;
        default:
            return NOT_A_PROPERTY;
        }
    // Both storage orders give the same type, and the dimensions are not looked at: a float 3x3 is
    // a Matrix just as a 4x4 is.
    case Class::MATRIX_ROWS:
    case Class::MATRIX_COLUMNS:
        return baseType == Type::FLOAT ? PropertyType::Matrix : NOT_A_PROPERTY;
    case Class::OBJECT:
        if (baseType == Type::SHADER_RESOURCE) {
            return PropertyType::Texture;
        }
        // Gets a message of its own, but ends like an unknown object kind: the parameter is no
        // property.
        if (baseType == Type::UNORDERED_ACCESS) {
            MaterialLog::log(ZQ::LogLevel::ERROR,
                             "MaterialToEffectInfo: Unordered Access View is not supported in material system\n");
            return NOT_A_PROPERTY;
        }
        // The effect file is outside data: an object kind unknown here makes the parameter no
        // property instead of ending the process.
        MaterialLog::log(ZQ::LogLevel::ERROR, "MaterialToEffectInfo: Unknown effect parameter object type {}\n",
                         desc.type_);
        return NOT_A_PROPERTY;
    // Classes not listed are passed over without a log line, unlike unknown object kinds.
    default:
        return NOT_A_PROPERTY;
    }
}

// The reverse of propertyTypeName, by exact and case-sensitive comparison: "Vector2" is found at
// index 5, "vector2" gives nothing. The length is explicit, so the text need not end in a null.
std::optional<PropertyType> getPropertyTypeFromName(const char* text, std::size_t length) {
    const std::string_view name(text, length);
    for (uint32_t i = 0; i < PROPERTY_TYPE_COUNT; ++i) {
        if (PROPERTY_TYPE_NAMES[i] == name) {
            return static_cast<PropertyType>(i);
        }
    }
    return std::nullopt;
}

bool Material::isArtistEditable(const EffectParameter* parameter) {
    RQ_ASSERT_TEXT(parameter != nullptr, "parameter != Tavi::INVALID_HANDLE");
    if (parameter->getAnnotation<bool>("artistEditable").value_or(false)) {
        return true;
    }
    // The presence of a UIName is enough, even when artistEditable is there and false.
    return parameter->hasAnnotation("UIName");
}

bool Material::isColorProperty(const EffectParameter* parameter) {
    RQ_ASSERT_TEXT(parameter != nullptr, "parameter != Tavi::INVALID_HANDLE");
    const std::string widget = propertyUIWidget(parameter);
    return widget == "ColorPicker" || widget == "HDRColorPicker";
}

std::string Material::propertyUIName(const EffectParameter* parameter) {
    RQ_ASSERT_TEXT(parameter != nullptr, "parameter != Tavi::INVALID_HANDLE");
    return annotationText(parameter, "UIName");
}

std::string Material::propertyUIDesc(const EffectParameter* parameter) {
    RQ_ASSERT_TEXT(parameter != nullptr, "parameter != Tavi::INVALID_HANDLE");
    return annotationText(parameter, "UIDesc");
}

std::string Material::propertyUIGroup(const EffectParameter* parameter) {
    RQ_ASSERT_TEXT(parameter != nullptr, "hParameter != Tavi::INVALID_HANDLE");
    return annotationText(parameter, "UIGroup");
}

std::string Material::propertyUIWidget(const EffectParameter* parameter) {
    RQ_ASSERT_TEXT(parameter != nullptr, "parameter != Tavi::INVALID_HANDLE");
    return annotationText(parameter, "UIWidget");
}

std::string defaultTexturePath(const EffectParameter* parameter) {
    RQ_ASSERT_TEXT(parameter != nullptr, "handle != Tavi::INVALID_HANDLE");
    return annotationText(parameter, "Default");
}

SmartPointer<BaseTexture> loadDefaultTexture(const EffectParameter* parameter) {
    return loadDefaultTexture(defaultTexturePath(parameter));
}

// Null means that there is no path or no texture manager, so a parameter without a "Default"
// annotation ends here without a lookup.
SmartPointer<BaseTexture> loadDefaultTexture(const std::string& path) {
    const auto manager = TextureManager::instance();
    if (path.empty() || !manager) {
        return nullptr;
    }
    return manager->get(path, true, true);
}

// The destination is written only when a matching annotation is found, so the caller must have put
// a fallback value there first. It must have room for the given number of bytes.
void loadDefaultValueFromAnnotation(const EffectParameter* parameter, std::string_view memberPath, void* destination,
                                    uint32_t bytes) {
    RQ_ASSERT_TEXT(parameter != nullptr, "handle != Tavi::INVALID_HANDLE");
    // Only the part after the last dot counts: "a.b.c" looks for the annotation "c_Default". A
    // path without a dot names no member, and nothing is loaded.
    const std::size_t dot = memberPath.rfind('.');
    if (memberPath.empty() || dot == std::string_view::npos) {
        return;
    }
    const std::string name = std::string(memberPath.substr(dot + 1)) + "_Default";
    // Four bytes are read as a single float; wider members take the leading bytes of a float
    // array. This case must stay ahead of the next one, whose range also includes 4.
    if (bytes == 4) {
        if (const std::optional<float> value = parameter->getAnnotation<float>(name.c_str())) {
            std::memcpy(destination, &*value, 4);
        }
    } else if (bytes >= 1 && bytes <= 16) {
        if (const auto value = parameter->getAnnotation<std::array<float, 4>>(name.c_str())) {
            // Four floats are 16 bytes, the upper bound of this branch, so the copy stays inside
            // the array. A 12-byte member takes the first three floats and the fourth is dropped.
            std::memcpy(destination, value->data(), bytes);
        }
    } else if (bytes >= 17 && bytes <= 64) {
        // Sixteen floats are 64 bytes, so a 48-byte member takes the first twelve. A size of 0 or
        // above 64 matches no branch and leaves the destination as it was.
        if (const auto value = parameter->getAnnotation<std::array<float, 16>>(name.c_str())) {
            std::memcpy(destination, value->data(), bytes);
        }
    }
}

} // namespace Tavi
