// Render API uniform-buffer binding: a uniform buffer with the CPU copy of the constants it is to
// hold, kept in command-list memory.
#pragma once

#include <cstdint>

namespace ari {

class Buffer;

// The buffer holds the data: the pair is checked when it is made, while the caller holds the
// buffer alive, and cannot be changed afterwards except by assigning another checked pair. The
// commands that carry it read its fields and never the buffer's, so a pair whose buffer went with
// the device is refused by whoever gates the draw, not read through here.
class UniformBufferDataPair {
public:
    // An unbound slot.
    UniformBufferDataPair() = default;
    // Neither the buffer nor the data may be null, and the buffer holds `dataSize` bytes.
    UniformBufferDataPair(Buffer* uniformBuffer, const void* data, uint32_t dataSize, uint32_t dataVersion);

    bool isBound() const { return uniformBuffer_ != nullptr; }
    Buffer* getUniformBuffer() const { return uniformBuffer_; }
    const void* getData() const { return data_; }
    // The bytes of the data, at most the buffer's size.
    uint32_t getDataSize() const { return dataSize_; }
    // The recorder's version of the data, carried unread by the commands.
    uint32_t getDataVersion() const { return dataVersion_; }

private:
    Buffer* uniformBuffer_ = nullptr;
    const void* data_ = nullptr;
    uint32_t dataSize_ = 0;
    uint32_t dataVersion_ = 0;
};

} // namespace ari
