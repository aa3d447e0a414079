#include "tavi/textures/texture_helpers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "ari/types.hpp"
#include "cstdrq/rq_assert.hpp"

namespace TextureHelpers {

uint32_t calculateMaxMip(uint32_t width, uint32_t height) {
    const uint32_t side = std::max(width, height);
    if (side <= 1)
        return 0;
    const auto highest = static_cast<uint32_t>(std::bit_width(side) - 1);
    return std::has_single_bit(side) ? highest : highest + 1;
}

uint64_t calculateTextureMemoryUsageBytes(uint32_t width, uint32_t height, uint32_t mipSkip, uint32_t mipCount,
                                          ari::ResourceFormat format) {
    if (width == 0 && height == 0 && format == ari::ResourceFormat::UNKNOWN)
        return 0;
    // A skip of 32 or more shifts every bit out; the level is then 1 x 1.
    const auto shifted = [mipSkip](uint32_t side) { return mipSkip < 32 ? std::max(1u, side >> mipSkip) : 1u; };
    const uint64_t top =
        ari::getSurfaceSizeInBytes64(format, ari::ResourceType::TEXTURE, shifted(width), shifted(height), 1);
    const float chain = 1.0f - std::pow(0.25f, static_cast<float>(mipCount));
    const float bytes = chain * static_cast<float>(top) * 1.3333334f;
    // The float of a 64-bit count can round past the largest 64-bit value.
    if (!(bytes < 18446744073709551616.0f))
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(bytes);
}

void handleTextureCompressorError() { CRITICAL_MSG("Texture operations doesn't work in this configuration\n"); }

} // namespace TextureHelpers
