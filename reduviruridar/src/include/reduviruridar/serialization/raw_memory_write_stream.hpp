// A write stream over a caller's fixed memory block, which it does not own.
#pragma once

#include <cstdint>

#include "reduviruridar/serialization/streams.hpp"

namespace XJ {

class RawMemoryWriteStream final : public Serialization::IWriteStream {
public:
    RawMemoryWriteStream(void* buffer, std::uint64_t capacity)
        : data_(static_cast<std::uint8_t*>(buffer)), capacity_(capacity) {}

    // True when `numBytes` is less than the free space: a write never uses the buffer's last
    // free byte.
    bool canWrite(std::uint64_t numBytes) const { return numBytes < capacity_ - position_; }

    bool write(const void* data, std::uint64_t numBytes) override;
    // Asserts that the announced bytes can be written.
    void reserve(std::uint64_t numBytes) override;
    void reset() override { position_ = 0; }
    std::uint64_t size() const override { return position_; }

    const std::uint8_t* data() const { return data_; }

private:
    std::uint8_t* data_;
    std::uint64_t capacity_;
    std::uint64_t position_ = 0;
};

} // namespace XJ
