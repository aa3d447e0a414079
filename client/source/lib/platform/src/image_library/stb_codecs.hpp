// The file codecs and the resampler beneath the image-library stand-in: Debian's stb, compiled
// once into this library with only the decoders the stand-in offers (PNG, BMP, TGA).
// Pixels here are top-down rows of tightly packed RGB or RGBA bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::image_library::codecs {

enum class FileKind { PNG, JPEG, BMP, TGA };

struct ReleaseDecoded {
    void operator()(std::uint8_t* pixels) const;
};
using DecodedPixels = std::unique_ptr<std::uint8_t, ReleaseDecoded>;

// The size, channel count and bytes per decoded sample (2 for a 16-bit PNG, else 1) a file
// declares, read from its header without decoding it. A BMP's height is given positive whichever
// order its rows are stored in.
bool probe(const std::uint8_t* data, std::size_t size, std::uint32_t& width, std::uint32_t& height, int& channels,
           int& sampleBytes);

// Decodes the whole file into `channels` (3 or 4) bytes per pixel; null on failure.
DecodedPixels decode(const std::uint8_t* data, std::size_t size, int channels, std::uint32_t& width,
                     std::uint32_t& height);

// Encodes the pixels as a file of that kind, appending to `out`; false on failure.
bool encode(FileKind kind, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int channels,
            std::vector<std::uint8_t>& out);

// Resamples one slice with the box filter (`box`) or the interpolating cubic; `out` must hold
// outWidth x outHeight x channels bytes.
bool resample(const std::uint8_t* in, std::uint32_t width, std::uint32_t height, std::uint8_t* out,
              std::uint32_t outWidth, std::uint32_t outHeight, int channels, bool box);

} // namespace platform::image_library::codecs
