// A raw accessor over bytes in memory, for the decoder tests and the decoders' fuzz harness: reads
// are clipped to the bytes, may be cut into pieces of at most `piece` bytes, and give nothing
// from `readableUntil` on (a failing read); `data` maps the bytes unless mapping is refused.
// Every read is logged as (offset, count asked); reads come from one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "resmgr/pack_files/pack_file_accessors.hpp"

class MemoryRawAccessor final : public IFileRawAccessor {
public:
    explicit MemoryRawAccessor(std::string bytes) : bytes_(std::move(bytes)) {}

    std::int64_t read(void* buffer, std::int64_t count, std::int64_t offset) const override {
        reads.emplace_back(offset, count);
        const auto size = static_cast<std::int64_t>(bytes_.size());
        const std::int64_t end = std::min({size, readableUntil, offset + std::min(count, piece)});
        if (offset < 0 || count <= 0 || offset >= end)
            return 0;
        std::memcpy(buffer, bytes_.data() + offset, static_cast<std::size_t>(end - offset));
        return end - offset;
    }
    std::int64_t write(const void*, std::int64_t, std::int64_t) const override { return 0; }
    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    const std::uint8_t* data() const override {
        return mappable ? reinterpret_cast<const std::uint8_t*>(bytes_.data()) : nullptr;
    }

    std::int64_t piece = std::numeric_limits<std::int32_t>::max();
    std::int64_t readableUntil = std::numeric_limits<std::int64_t>::max();
    bool mappable = true;
    mutable std::vector<std::pair<std::int64_t, std::int64_t>> reads;

private:
    std::string bytes_;
};
