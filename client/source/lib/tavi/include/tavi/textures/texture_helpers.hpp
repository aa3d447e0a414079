// TextureHelpers: the mip and memory arithmetic that texture streaming uses to reason about
// textures it has not loaded, and the error path of texture compression, which this build does not
// include.
#pragma once

#include <cstdint>

#include "ari/resource_format.hpp"

namespace TextureHelpers {

// The ceiling of log2 of the larger side: the index of the smallest mip counted from the largest
// (0 for 0 and 1).
uint32_t calculateMaxMip(uint32_t width, uint32_t height);

// The bytes of a 2D texture of `mipCount` levels whose largest is `mipSkip` levels below
// width x height: (1 - 0.25^mipCount) x top x 4/3 in single precision, truncated. 0 when width,
// height and format are all 0.
uint64_t calculateTextureMemoryUsageBytes(uint32_t width, uint32_t height, uint32_t mipSkip, uint32_t mipCount,
                                          ari::ResourceFormat format);

// Ends the process: texture compression is not available in this configuration.
[[noreturn]] void handleTextureCompressorError();

} // namespace TextureHelpers
