// The input signature of a compiled shader: the elements that the "ISGN" chunk of the graphics
// API's compiled-shader container ("DXBC") declares, read with every offset and count held inside
// the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Xjfx {

// One input element as the container stores it.
struct ShaderSignatureElement {
    std::string semanticName;
    uint32_t semanticIndex = 0;
    uint32_t systemValueType = 0; // 0 for an element the vertex data feeds; 6 vertex id, 8 instance id
    uint32_t componentType = 0;   // 0 unknown, 1 u32, 2 s32, 3 float
    uint32_t registerIndex = 0;
    uint8_t mask = 0; // bit 0 x, bit 1 y, bit 2 z, bit 3 w
    uint8_t readWriteMask = 0;
};

using ShaderSignature = std::vector<ShaderSignatureElement>;

enum class SignatureRead {
    Absent,  // no container, or a container without an input-signature chunk
    Read,    // the signature is filled
    Damaged, // a container whose header, chunk table or input-signature chunk leaves its bytes
};

// The signature of the first compiled-shader container found in `bytes` at or after `from`.
// `out` is emptied first and filled only when the answer is Read; for Damaged, `problem` says
// what is wrong.
SignatureRead readInputSignature(std::span<const uint8_t> bytes, std::size_t from, ShaderSignature& out,
                                 std::string& problem);

} // namespace Xjfx
