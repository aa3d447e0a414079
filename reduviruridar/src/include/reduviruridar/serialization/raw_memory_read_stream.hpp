// A read stream over a caller's bytes, which it does not own: pointers handed out by acquire stay
// valid as long as the caller's block does.
#pragma once

#include <cstdint>

#include "reduviruridar/serialization/streams.hpp"

namespace XJ {

class RawMemoryReadStream final : public Serialization::IReadStream {
public:
    RawMemoryReadStream(const void* data, std::uint64_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(data != nullptr ? size : 0) {}

    bool read(void* destination, std::uint64_t numBytes) override;
    bool acquire(const std::uint8_t*& data, std::uint64_t numBytes) override;
    void reset() override { position_ = 0; }
    std::uint64_t position() const override { return position_; }

private:
    const std::uint8_t* data_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

} // namespace XJ
