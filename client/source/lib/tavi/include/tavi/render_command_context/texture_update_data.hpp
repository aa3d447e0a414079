// The records of CPU-to-GPU texture updates through a render command context: what the caller's
// fill callback gets to write into, and what the update command carries to its copy callback.
#pragma once

#include <cstdint>
#include <type_traits>

namespace Tavi {

// Where a fill callback writes the texels of an update: the block in list memory, its byte count
// and the layout's bytes per row and per slice (the data is tightly packed).
struct TextureDataDescriptor {
    void* data_ = nullptr;
    uint64_t numBytes_ = 0;
    uint64_t rowPitch_ = 0;
    uint64_t slicePitch_ = 0;
};

// The callback data of a texture update command, in list memory: the packed source and its layout.
// `partial_` is 1 when a box smaller than the sub-resource is updated: then only the described
// bytes of the destination are written.
struct TextureUpdateData {
    const void* source_ = nullptr;
    // The bytes the source holds: the copy reads none past them.
    uint64_t sourceSize_ = 0;
    uint32_t sourceRowPitch_ = 0;
    uint32_t sourceDepthPitch_ = 0;
    uint32_t numRows_ = 0;
    uint32_t numBytesPerRow_ = 0;
    uint32_t numSlices_ = 0;
    uint32_t numBytesPerSlice_ = 0;
    uint32_t partial_ = 0;
};

static_assert(std::is_trivially_copyable_v<TextureUpdateData>, "the record is read from list memory");

} // namespace Tavi
