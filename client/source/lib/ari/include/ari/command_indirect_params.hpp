// Render API indirect arguments: where an indirect draw or dispatch finds its argument block.
#pragma once

#include <cstdint>

namespace ari {

class Buffer;

struct IndirectParams {
    Buffer* indirectParamsBuffer_ = nullptr;
    int32_t indirectParamsOffset_ = 0; // bytes into the buffer
};

// The commands that read an argument block, each with its block's layout.
enum class IndirectCommand : uint32_t {
    DrawIndexed = 0, // index count, instance count, start index, base vertex, start instance
    Draw = 1,        // vertex count, instance count, start vertex, start instance
    Dispatch = 2,    // thread group counts x, y and z
};

// The bytes of the argument block the command reads: four per 32-bit value.
uint32_t getIndirectArgumentBytes(IndirectCommand command);

// The buffer must be given and carry DRAW_INDIRECT_ARGS; the offset must be a non-negative
// multiple of 4, and the command's whole argument block must lie inside the buffer.
void assertIndirectParams(const IndirectParams& indirect_, IndirectCommand command);

} // namespace ari
