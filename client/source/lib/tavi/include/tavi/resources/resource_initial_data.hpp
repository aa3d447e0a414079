// Staging blocks of the data a new buffer or texture is created with. Each owns one heap block in
// which every piece of data is framed by a guard value, so that a writer that runs past its piece
// is caught at the next marker check. The texture form also carries one locked box per set and
// level (set-major), which is exactly the initial-data view the texture creators take.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ari/resource_format.hpp"
#include "ari/types.hpp"
#include "cstdrq/buffer_ptr.hpp"
#include "tavi/resources/level_chain.hpp"

namespace Tavi {

// The guard value, stored little-endian (B7 00 F0 EE 0B EF CD AB).
inline constexpr uint64_t BUFFER_DEBUG_MARKER = 0xABCDEF0BEEF000B7ull;

class BufferInitialData {
public:
    using Writer = std::function<void(uint8_t* data, int32_t size)>;

    // A block of `size` bytes (not zeroed) between two markers; a negative size is fatal.
    explicit BufferInitialData(int32_t size);

    // Lets the writer fill the data, then checks both markers. An empty writer throws
    // std::bad_function_call.
    void write(const Writer& writer);
    // Fatal when a marker was overwritten.
    void assertDebugMarkersOK() const;

    int32_t getSize() const { return size_; }
    // The data: `getSize()` bytes, the initial bytes a buffer creator takes.
    const ZQ::BufferPtr<uint8_t>& getData() const { return data_; }

private:
    int32_t size_;
    ZQ::BufferPtr<uint8_t> data_;
    std::unique_ptr<uint8_t[]> tempBuffer_;
};

class TextureInitialData {
public:
    using Writer = std::function<void(const ari::LockedTextureBox& box)>;

    // One box per level of every set of the chain, each level in whole blocks of its own.
    explicit TextureInitialData(const LevelChain& chain);

    // The box of a level of a set; both must be in range.
    const ari::LockedTextureBox& getLevel(uint32_t level, uint32_t set) const;
    ari::LockedTextureBox& getLevel(uint32_t level, uint32_t set);
    // Lets the writer fill one level of one set, then checks every marker. An empty writer throws
    // std::bad_function_call.
    void writeLevel(const Writer& writer, uint32_t level, uint32_t set);
    // Fatal when a marker behind any level was overwritten.
    void assertDebugMarkersOK() const;

    const LevelChain& chain() const { return chain_; }
    ari::ResourceType getType() const { return chain_.type(); }
    uint32_t getWidth() const { return chain_.top().width; }
    uint32_t getHeight() const { return chain_.top().height; }
    uint32_t getDepth() const { return chain_.top().depth; }
    uint32_t getNumLevels() const { return chain_.levels(); }
    uint32_t getNumSets() const { return chain_.sets(); }
    ari::ResourceFormat getFormat() const { return chain_.format(); }
    // The boxes, set-major: the initial-data view of the texture creators.
    ZQ::BufferPtr<const ari::LockedTextureBox> getLevels() const { return levels_; }
    // The whole guarded block (boxes, markers and data).
    ZQ::BufferPtr<const uint8_t> getBlock() const { return {tempBuffer_.get(), tempBufferSize_}; }

private:
    LevelChain chain_;
    ZQ::BufferPtr<ari::LockedTextureBox> levels_;
    std::unique_ptr<uint8_t[]> tempBuffer_;
    size_t tempBufferSize_ = 0;
};

} // namespace Tavi
