// stb's image decoder, encoder and resampler, compiled here with the stand-in's choice of
// formats. Their code is used as Debian ships it; this file only calls it.
#include "image_library/stb_codecs.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/image_library.hpp"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
// Files may declare no side longer than the largest image the stand-in holds.
#define STBI_MAX_DIMENSIONS 16384
#include <stb/stb_image.h>
static_assert(STBI_MAX_DIMENSIONS == platform::image_library::kMaxImageSide,
              "the decoder's side limit is the records' side limit");

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

namespace platform::image_library::codecs {
namespace {

constexpr int kJpegQuality = 95;

bool fitsInt(std::size_t value) { return value <= static_cast<std::size_t>(INT_MAX); }

void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

void ReleaseDecoded::operator()(std::uint8_t* pixels) const { stbi_image_free(pixels); }

namespace {
struct ReleaseDecoded16 {
    void operator()(stbi_us* samples) const { stbi_image_free(samples); }
};
} // namespace

bool probe(const std::uint8_t* data, std::size_t size, std::uint32_t& width, std::uint32_t& height, int& channels,
           int& sampleBytes) {
    if (data == nullptr || !fitsInt(size))
        return false;
    int x = 0;
    int y = 0;
    int n = 0;
    if (stbi_info_from_memory(data, static_cast<int>(size), &x, &y, &n) == 0)
        return false;
    // The BMP header stores a negative height for rows stored top row first, and the probe
    // passes it on as stored; the decoder reads such files.
    if (y < 0 && y != INT_MIN && size >= 2 && data[0] == 'B' && data[1] == 'M')
        y = -y;
    if (x <= 0 || y <= 0)
        return false;
    sampleBytes = stbi_is_16_bit_from_memory(data, static_cast<int>(size)) != 0 ? 2 : 1;
    width = static_cast<std::uint32_t>(x);
    height = static_cast<std::uint32_t>(y);
    channels = n;
    return true;
}

namespace {

// The file as stb reads it through callbacks, so that a decoder asking for bytes past the end
// is seen: stb would go on with zeros and decode a truncated file as if it were whole.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
    bool overrun = false;

    static int read(void* user, char* out, int count) {
        auto* self = static_cast<Reader*>(user);
        const std::size_t n = std::min(static_cast<std::size_t>(count), self->size - self->position);
        if (n == 0)
            self->overrun = true;
        std::memcpy(out, self->data + self->position, n);
        self->position += n;
        return static_cast<int>(n);
    }
    static void skip(void* user, int count) {
        auto* self = static_cast<Reader*>(user);
        if (count < 0) {
            const std::size_t back = std::min(static_cast<std::size_t>(-static_cast<long long>(count)), self->position);
            self->position -= back;
            return;
        }
        if (static_cast<std::size_t>(count) > self->size - self->position)
            self->overrun = true;
        self->position += std::min(static_cast<std::size_t>(count), self->size - self->position);
    }
    static int eof(void* user) {
        const auto* self = static_cast<Reader*>(user);
        return self->position >= self->size ? 1 : 0;
    }
};

} // namespace

DecodedPixels decode(const std::uint8_t* data, std::size_t size, int channels, std::uint32_t& width,
                     std::uint32_t& height) {
    if (data == nullptr || !fitsInt(size))
        return nullptr;
    Reader reader{data, size};
    const stbi_io_callbacks callbacks{Reader::read, Reader::skip, Reader::eof};
    int x = 0;
    int y = 0;
    int n = 0;
    DecodedPixels pixels;
    if (stbi_is_16_bit_from_memory(data, static_cast<int>(size)) != 0) {
        // stb would cut 16-bit samples to their high byte; they are read whole and rounded to
        // the nearest 8-bit value here.
        const std::unique_ptr<stbi_us, ReleaseDecoded16> wide(
            stbi_load_16_from_callbacks(&callbacks, &reader, &x, &y, &n, channels));
        if (!wide || reader.overrun || x <= 0 || y <= 0)
            return nullptr;
        const std::size_t count = std::size_t{static_cast<std::uint32_t>(x)} * static_cast<std::uint32_t>(y) *
                                  static_cast<std::size_t>(channels);
        pixels.reset(static_cast<std::uint8_t*>(STBI_MALLOC(count)));
        if (!pixels)
            return nullptr;
        for (std::size_t i = 0; i < count; ++i)
            pixels.get()[i] = static_cast<std::uint8_t>((std::uint32_t{wide.get()[i]} * 255u + 32767u) / 65535u);
    } else {
        pixels.reset(stbi_load_from_callbacks(&callbacks, &reader, &x, &y, &n, channels));
        if (!pixels || reader.overrun || x <= 0 || y <= 0)
            return nullptr;
    }
    width = static_cast<std::uint32_t>(x);
    height = static_cast<std::uint32_t>(y);
    return pixels;
}

bool encode(FileKind kind, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int channels,
            std::vector<std::uint8_t>& out) {
    if (width == 0 || height == 0 || !fitsInt(std::size_t{width} * static_cast<std::size_t>(channels)) ||
        !fitsInt(height))
        return false;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    switch (kind) {
    case FileKind::PNG:
        return stbi_write_png_to_func(appendBytes, &out, w, h, channels, pixels, w * channels) != 0;
    case FileKind::JPEG:
        return stbi_write_jpg_to_func(appendBytes, &out, w, h, channels, pixels, kJpegQuality) != 0;
    case FileKind::BMP:
        return stbi_write_bmp_to_func(appendBytes, &out, w, h, channels, pixels) != 0;
    case FileKind::TGA:
        return stbi_write_tga_to_func(appendBytes, &out, w, h, channels, pixels) != 0;
    }
    return false;
}

bool resample(const std::uint8_t* in, std::uint32_t width, std::uint32_t height, std::uint8_t* out,
              std::uint32_t outWidth, std::uint32_t outHeight, int channels, bool box) {
    if (!fitsInt(width) || !fitsInt(height) || !fitsInt(outWidth) || !fitsInt(outHeight))
        return false;
    // Every channel is filtered on its own (no alpha weighting), in the bytes' own scale.
    return stbir_resize_uint8_generic(
               in, static_cast<int>(width), static_cast<int>(height), 0, out, static_cast<int>(outWidth),
               static_cast<int>(outHeight), 0, channels, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
               box ? STBIR_FILTER_BOX : STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr) != 0;
}

} // namespace platform::image_library::codecs
