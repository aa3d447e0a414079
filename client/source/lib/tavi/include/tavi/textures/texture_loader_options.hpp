// The load options a texture load carries from the texture's detail level and quality settings to
// the DDS reader.
#pragma once

#include <cstdint>

#include "ari/resource_format.hpp"
#include "ari/types.hpp"

namespace Tavi::TextureLoader {

// The one sum of two skips (or of a level and a skip), held at the 32-bit maximum: past every
// level a file can have.
inline uint32_t skipSum(uint32_t a, uint32_t b) {
    const uint64_t sum = uint64_t{a} + b;
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

struct InputOptions {
    uint32_t mipCount_ = 0;         // most mip levels to load, 0 for no limit
    uint32_t mipSkip_ = 0;          // top mip levels to drop for the texture quality
    uint32_t streamingMipSkip_ = 0; // further top levels to drop while the texture streams
    int32_t lodMode_ = 0;           // greater than 0 for textures with high-quality side files
    ari::Pool pool_ = ari::Pool::GPU_READ_WRITE;
    ari::ResourceFormat format_ = ari::ResourceFormat::UNKNOWN; // carried, not read by the DDS reader

    // The top levels a load drops: the quality's, and streaming's when the texture may stream. The
    // sum is held at the 32-bit maximum, past every level a file can have, on every road.
    uint32_t topLevelsToDrop(bool streamingAllowed) const {
        return skipSum(mipSkip_, streamingAllowed ? streamingMipSkip_ : 0u);
    }
};

} // namespace Tavi::TextureLoader
