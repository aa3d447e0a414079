// Descriptions of an effect's types and variables as loading builds them from a compiled effect
// image: names and semantics point into the effect's copy of the string pool.
#pragma once

#include <cstdint>

namespace Xjfx {

// The uniform types of a type record.
enum class UniformType : uint32_t {
    Struct = 0,
    Int = 1,
    UInt = 2,
    Float = 3,
    Bool = 4,
    ShaderResource = 5,
    UnorderedAccess = 6,
    Value7 = 7,
    UniformBuffer = 8,
    Value9 = 9,
};

inline constexpr uint32_t TYPE_CLASS_STRUCT = 5;

struct TypeDesc {
    const char* name = nullptr; // null when the record has none
    uint32_t uniformType = 0;
    uint32_t typeClass = 0; // 1 to 5; 5 is a struct
    uint32_t elementSize = 0;
    // For a struct with members: the index of its first member in the struct member sequence.
    uint32_t columns = 0;
    // For a struct: the number of its members.
    uint32_t rows = 0;
};

struct VariableDesc {
    const char* name = nullptr;
    const char* semantic = nullptr; // null when none
    uint32_t elements = 0;
    uint32_t arrayStride = 0;
    uint32_t annotationList = 0;
    uint32_t flags = 0;
    const TypeDesc* type = nullptr;
    const uint8_t* defaultVal = nullptr; // null when none
};

// The bytes a variable of `elements` elements of `elementSize` bytes, `arrayStride` bytes apart
// after each element, spans: up to the end of its last element (the stride after it not counted).
// This is the size of the value a shared constant gives a variable that names it.
constexpr uint64_t variableExtent(uint32_t elementSize, uint32_t arrayStride, uint32_t elements) {
    const uint64_t span = (uint64_t{elementSize} + arrayStride) * elements;
    return span >= arrayStride ? span - arrayStride : 0;
}

// A uniform buffer variable or a struct member: a description with its byte offset.
struct UBVariableDesc : VariableDesc {
    uint32_t offset = 0;
};

} // namespace Xjfx
