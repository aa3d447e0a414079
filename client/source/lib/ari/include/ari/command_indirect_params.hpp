// Render API indirect arguments: where an indirect draw or dispatch finds its argument block.
#pragma once

#include <cstdint>

namespace ari {

class Buffer;

struct IndirectParams {
    Buffer* indirectParamsBuffer_ = nullptr;
    int32_t indirectParamsOffset_ = 0; // bytes into the buffer
};

// The buffer must be given and carry DRAW_INDIRECT_ARGS; the offset must be a non-negative
// multiple of 4.
void assertIndirectParams(const IndirectParams& indirect_);

} // namespace ari
