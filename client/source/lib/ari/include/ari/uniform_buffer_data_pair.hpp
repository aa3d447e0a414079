// Render API uniform-buffer binding: a uniform buffer with the CPU copy of the constants it is to
// hold, kept in command-list memory.
#pragma once

#include <cstdint>

namespace ari {

class Buffer;

struct UniformBufferDataPair {
    Buffer* uniformBuffer_ = nullptr;
    const void* data_ = nullptr;
    // Filled by the recorder and carried unread by the commands: the bytes of `data_` and the
    // recorder's version of them.
    uint32_t dataSize_ = 0;
    uint32_t dataVersion_ = 0;

    // An unbound slot.
    UniformBufferDataPair() = default;
    // Neither the buffer nor the data may be null.
    UniformBufferDataPair(Buffer* uniformBuffer, const void* data, uint32_t dataSize, uint32_t dataVersion);
};

} // namespace ari
