// Effect runtime status codes: the render layer's 32-bit results (`ari::errorAsString` has their
// texts) that loading an effect or a shader returns. Negative means failure.
#pragma once

#include <cstdint>

namespace Xjfx::status {

inline constexpr int32_t OK = 0;
// The image breaks its format: a bad magic, a count over a limit, an offset outside the image.
inline constexpr int32_t INVALID_DATA = static_cast<int32_t>(0x88760B59u);
inline constexpr int32_t VERSION_MISMATCH = static_cast<int32_t>(0x80F0F0F0u);
inline constexpr int32_t CRC_MISMATCH = static_cast<int32_t>(0x80F0F0F1u);
inline constexpr int32_t WRONG_PLATFORM = static_cast<int32_t>(0x80F0F0F3u);
inline constexpr int32_t INVALID_ARG = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t OUT_OF_MEMORY = static_cast<int32_t>(0x8007000Eu);
// The device made none of the objects (lost, released, not back yet): no fault of the image; what
// loaded it makes them when the device is back.
inline constexpr int32_t DEVICE_MAKES_NONE = static_cast<int32_t>(0x80F0F0F4u);

} // namespace Xjfx::status
