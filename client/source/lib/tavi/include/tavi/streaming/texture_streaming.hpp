// Texture streaming's shared vocabulary: the invalid handle of streamed textures and geometry
// instances, how many textures can stream at once, and the rule that decides whether a texture can
// stream at all.
#pragma once

#include <cstdint>

namespace Tavi::TextureStreaming {

// Streamed textures, front instances and back instances are named by u16 handles; 0 names none.
inline constexpr uint16_t INVALID_HANDLE = 0;

// The most textures the streaming manager holds at once (texture handles 1 to 4096).
inline constexpr uint32_t MAX_STREAMED_TEXTURES = 4096;

// The fewest mip levels a texture must have for streaming to apply to it.
inline constexpr uint32_t MIN_STREAMED_MIP_COUNT = 9;

// Whether a texture of `mipCount` levels can stream: it must be eligible (texture loading passes
// whether it is a plain 2D texture, neither a cube map nor a volume) and have at least 9 levels.
constexpr bool isStreamingAllowed(uint32_t mipCount, bool eligible) {
    return eligible && mipCount >= MIN_STREAMED_MIP_COUNT;
}

} // namespace Tavi::TextureStreaming
