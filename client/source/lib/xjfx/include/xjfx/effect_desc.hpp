// Descriptions an effect gives of itself, of its techniques and of its parameters and
// annotations, in the codes its callers (materials, parameter objects) read.
#pragma once

#include <cstdint>

namespace Xjfx {

// The parameter classes of a description: 0 scalar, 1 vector, 2 and 3 matrix, 4 object, 5 struct.
enum class EffectParameterClass : uint32_t {
    SCALAR = 0,
    VECTOR = 1,
    MATRIX_ROWS = 2,
    MATRIX_COLUMNS = 3,
    OBJECT = 4,
    STRUCT = 5,
};

// The parameter type codes of a description.
enum class EffectParameterType : uint32_t {
    BOOL = 1,
    INT = 2,
    UINT = 3,
    FLOAT = 4,
    STRING = 5,
    SHADER_RESOURCE = 6,
    UNORDERED_ACCESS = 7,
    OTHER = 12,
};

struct EffectDesc {
    const char* creator = nullptr;
    uint32_t parameters = 0;
    uint32_t techniques = 0;
    uint32_t shaders = 0;
};

struct EffectTechniqueDesc {
    const char* name = nullptr;
    uint32_t passes = 0;
    uint32_t annotations = 0;
};

struct EffectParameterDesc {
    const char* name_ = nullptr;
    const char* semantic_ = nullptr; // null when none
    uint32_t class_ = 0;
    uint32_t type_ = 0;
    uint32_t rows_ = 0;
    uint32_t columns_ = 0;
    uint32_t elements_ = 0;
    uint32_t annotations_ = 0;
    uint32_t structMembers_ = 0;
    uint32_t flags_ = 0;
    uint32_t bytes_ = 0;
    int32_t offset_ = -1; // of a struct member inside its struct; -1 for parameters and annotations
};

} // namespace Xjfx
