// The effect image fuzz harnesses let the fuzzer choose whether an input carries a good checksum:
// `sealEffectImage` stores the CRC-32 of the image, its own word counted as zero, so inputs get
// past the checksum into the reader's other checks.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "xjfx/effect_image.hpp"

namespace meshfold::fuzz {

inline void sealEffectImage(std::vector<std::uint8_t>& image) {
    if (image.size() < Xjfx::EFFECT_HEADER_SIZE) {
        return;
    }
    std::memset(image.data() + 16, 0, 4);
    const auto crc = static_cast<std::uint32_t>(crc32(0L, image.data(), static_cast<uInt>(image.size())));
    std::memcpy(image.data() + 16, &crc, 4);
}

} // namespace meshfold::fuzz
