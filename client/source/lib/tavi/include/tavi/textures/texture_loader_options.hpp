// The load options a texture load carries from the texture's detail level and quality settings to
// the DDS reader.
#pragma once

#include <cstdint>

#include "ari/resource_format.hpp"
#include "ari/types.hpp"

namespace Tavi::TextureLoader {

struct InputOptions {
    uint32_t mipCount_ = 0;         // most mip levels to load, 0 for no limit
    uint32_t mipSkip_ = 0;          // top mip levels to drop for the texture quality
    uint32_t streamingMipSkip_ = 0; // further top levels to drop while the texture streams
    int32_t lodMode_ = 0;           // greater than 0 for textures with high-quality side files
    ari::Pool pool_ = ari::Pool::GPU_READ_WRITE;
    ari::ResourceFormat format_ = ari::ResourceFormat::UNKNOWN; // carried, not read by the DDS reader
};

} // namespace Tavi::TextureLoader
