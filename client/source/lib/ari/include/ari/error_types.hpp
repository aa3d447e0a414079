// Render API status codes: the 32-bit result of every device operation (negative means failure)
// and the texts the renderer logs for them.
#pragma once

#include <cstdint>
#include <string>

namespace ari {

// A status in the layout of the platform's result codes; devices may return any other value too.
enum class OpStatus : int32_t {
    OK = 0,
    FALSE_RESULT = 0x00000001,
    NOT_IMPLEMENTED = static_cast<int32_t>(0x80004001u),
    NO_INTERFACE = static_cast<int32_t>(0x80004002u),
    FAIL = static_cast<int32_t>(0x80004005u),
    OUT_OF_MEMORY = static_cast<int32_t>(0x8007000Eu),
    INVALID_ARG = static_cast<int32_t>(0x80070057u),
    VERSION_MISMATCH = static_cast<int32_t>(0x80F0F0F0u),
    CRC_MISMATCH = static_cast<int32_t>(0x80F0F0F1u),
    SHADER_RESOURCE_CREATION_FAILED = static_cast<int32_t>(0x80F0F0F2u),
    WRONG_PLATFORM = static_cast<int32_t>(0x80F0F0F3u),
};

// True for OK and every other non-negative code.
constexpr bool success(OpStatus status) { return static_cast<int32_t>(status) >= 0; }

// The description of a code; a code without one reads "Unknown error with code - 0x%08x".
std::string errorAsString(OpStatus status);

} // namespace ari
