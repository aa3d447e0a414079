// The image-library wrapper: `ZQ::ResILInterface` initialises the image library once for the
// process and creates images; a `ZQ::ResILImage` owns one library image and loads and saves it
// (files, memory, binary blocks), converts its pixel format, scales it, fills it from caller
// memory, gives access to its pixels and runs two image operations (alpha scaling, noise on
// normal maps). The renderer uses it to copy surfaces into images and images into textures.
// The wrapper takes no locks: one image must not be used by two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <memory>
#include <string>

#include "ari/resource_format.hpp"
#include "resmgr/binary_block.hpp"

namespace platform::image_library {
struct ILimage;
}

namespace ZQ {

// The library's file types, as `identifyFileFormat` answers them and the save operations take
// them.
namespace ResILFileType {
inline constexpr uint32_t Unknown = 0;
inline constexpr uint32_t BMP = 0x0420;
inline constexpr uint32_t JPEG = 0x0425;
inline constexpr uint32_t PNG = 0x042A;
inline constexpr uint32_t TGA = 0x042D;
inline constexpr uint32_t DDS = 0x0437;
} // namespace ResILFileType

// The wrapper's resize filters; any other value reaches the library as its invalid-enumeration
// value, which it refuses.
namespace ResILFilter {
inline constexpr uint32_t Nearest = 0;
inline constexpr uint32_t Box = 1;
inline constexpr uint32_t Lanczos3 = 2;
} // namespace ResILFilter

class ResILImage;
using ResILImagePtr = std::unique_ptr<ResILImage>;

class ResILInterface {
public:
    // Initialises the library unless it already is.
    ResILInterface();
    // The library stays initialised for the rest of the process.
    ~ResILInterface();

    ResILInterface(const ResILInterface&) = delete;
    ResILInterface& operator=(const ResILInterface&) = delete;

    // An image over a new empty library record; null when the library makes none.
    ResILImagePtr createImage();
    // An image of that size, 4 bytes per pixel (RGBA), zero-filled; null when the library makes
    // none.
    ResILImagePtr createImage(uint32_t width, uint32_t height, uint32_t depth);

    // The file type the path names when it is BMP, JPEG, PNG, TGA or DDS; ResILFileType::Unknown
    // for every other type.
    uint32_t identifyFileFormat(const char16_t* path);
};

class ResILImage {
public:
    // Takes ownership of the record (null for none).
    explicit ResILImage(platform::image_library::ILimage* image);
    ~ResILImage();

    ResILImage(const ResILImage&) = delete;
    ResILImage& operator=(const ResILImage&) = delete;

    uint8_t* getData();
    const uint8_t* getData() const;
    uint32_t getDataSize() const;
    // Bytes per scan line.
    uint32_t getStride() const;
    // The library's pixel format and channel type.
    uint32_t getFormat() const;
    uint32_t getScalarType() const;
    void getDimensions(uint32_t& width, uint32_t& height, uint32_t& bytesPerPixel) const;
    void getDimensions(uint32_t& width, uint32_t& height, uint32_t& bytesPerPixel, uint32_t& bytesPerChannel) const;

    // Channel `c` of the pixel at column `x`, row `y`; coordinates outside the image are fatal.
    uint8_t pixelByte(uint32_t c, uint32_t x, uint32_t y) const;
    // The same byte divided by 255.
    float pixel(uint32_t c, uint32_t x, uint32_t y) const;
    // Stores the byte; a write outside the image (or into no image) is refused with an ERROR.
    bool setPixelByte(uint32_t c, uint32_t x, uint32_t y, uint8_t value);

    // Load a file; the rows end up top row first and the name becomes the path (UTF-8), or the
    // empty text for memory. On failure the name is left unchanged.
    bool loadImage(const char16_t* path);
    bool loadImage(const void* data, size_t size);

    // Save as the type the path's extension names, or as `fileType`.
    bool saveImage(const char16_t* path);
    bool saveImage(const char16_t* path, uint32_t fileType);
    // The saved file in a block of exactly the bytes written; null (with an ERROR) on failure.
    SmartPointer<BinaryBlock> saveImageToBinaryBlock(uint32_t fileType);

    // Fills the image with `height` rows of `width` pixels read from `pixels` at `rowPitch` bytes
    // apart. A8R8G8B8 gives BGRA, X8R8G8B8 BGR (the unused byte dropped), R8G8B8 BGR, A8B8G8R8 RGBA;
    // other formats, and rows that `pixels` does not hold (or that overlap), are refused with an
    // ERROR, the image unchanged.
    bool setData(std::span<const uint8_t> pixels, uint32_t rowPitch, uint32_t width, uint32_t height,
                 ari::ResourceFormat format);
    // Converts: R8G8B8 to RGB, A8R8G8B8 and X8R8G8B8 to RGBA, A8B8G8R8 and X8B8G8R8 to BGRA; false
    // (with an ERROR) for other formats and for a conversion the library refuses (a converted
    // picture past its size limit, no memory), which leaves the image as it was.
    bool setFormat(ari::ResourceFormat format);

    // Scales to the size with a ResILFilter value; an image that is more than one plain picture
    // (mip levels, further images, layers, depth, cube faces) is flattened into one BGRA picture
    // first.
    void resize(uint32_t width, uint32_t height, uint32_t filter);
    void scaleAlpha(float factor);
    // Fills the whole image with the colour (components 0 to 1).
    void clear(float red, float green, float blue, float alpha);
    // Moves the normal that the first three channels of each pixel encode by a random amount of up
    // to `noiseCoef` per component and makes it unit length again; further channels are kept.
    // Images of fewer than 3 bytes per pixel are refused with an ERROR.
    void addNoiseToNormals(float noiseCoef);

    // The path the image was loaded from, UTF-8, or empty.
    const std::string& name() const { return name_; }

private:
    platform::image_library::ILimage* image_;
    std::string name_;
};

namespace detail {
// One pixel of `addNoiseToNormals`: the first three bytes as a vector in [-1, 1], each component
// moved by (2 x noiseCoef x uniforms[i] - noiseCoef), normalised, stored back as n x 127.5 +
// 127.5 truncated.
void addNoiseToNormal(uint8_t* pixel, const float uniforms[3], float noiseCoef);
} // namespace detail

} // namespace ZQ
