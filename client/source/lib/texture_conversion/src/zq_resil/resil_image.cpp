// ZQ::ResILImage: one library image with its loading, saving, conversions and pixel operations.
#include <span>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string_view>

#include "ari/resource_format.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/write_only_array_view.hpp"
#include "platform/image_library.hpp"
#include "platform/text_conversion.hpp"
#include "texture_conversion/zq_resil.hpp"
#include "zq_resil/resil_log.hpp"

namespace ZQ {
namespace {

using namespace platform::image_library;

ILenum libraryFilter(uint32_t filter) {
    switch (filter) {
    case ResILFilter::Nearest:
        return ILU_NEAREST;
    case ResILFilter::Box:
        return ILU_SCALE_BOX;
    case ResILFilter::Lanczos3:
        return ILU_SCALE_LANCZOS3;
    default:
        return IL_INVALID_ENUM;
    }
}

// More than one plain picture: mip levels, further images, layers, volume slices or cube faces.
bool isComplex(const ILimage& image) {
    return image.Mipmaps != nullptr || image.Next != nullptr || image.Layers != nullptr || image.Depth >= 2 ||
           image.CubeFlags != 0;
}

} // namespace

ResILImage::ResILImage(ILimage* image) : image_(image) {}

ResILImage::~ResILImage() {
    if (image_ != nullptr)
        il2DeleteImage(image_);
}

uint8_t* ResILImage::getData() {
    RQ_ASSERT(image_);
    return il2GetData(image_);
}

const uint8_t* ResILImage::getData() const {
    RQ_ASSERT(image_);
    return il2GetData(image_);
}

uint32_t ResILImage::getDataSize() const {
    RQ_ASSERT(image_);
    return image_->SizeOfData;
}

uint32_t ResILImage::getStride() const {
    RQ_ASSERT(image_);
    return image_->Bps;
}

uint32_t ResILImage::getFormat() const {
    RQ_ASSERT(image_);
    return image_->Format;
}

uint32_t ResILImage::getScalarType() const {
    RQ_ASSERT(image_);
    return image_->Type;
}

void ResILImage::getDimensions(uint32_t& width, uint32_t& height, uint32_t& bytesPerPixel) const {
    RQ_ASSERT(image_);
    width = image_->Width;
    height = image_->Height;
    bytesPerPixel = image_->Bpp;
}

void ResILImage::getDimensions(uint32_t& width, uint32_t& height, uint32_t& bytesPerPixel,
                               uint32_t& bytesPerChannel) const {
    getDimensions(width, height, bytesPerPixel);
    bytesPerChannel = image_->Bpc;
}

uint8_t ResILImage::pixelByte(uint32_t c, uint32_t x, uint32_t y) const {
    RQ_ASSERT(image_);
    RQ_ASSERT(c < image_->Bpp);
    RQ_ASSERT(x < image_->Width);
    RQ_ASSERT(y < image_->Height);
    return image_->Data[(size_t{y} * image_->Width + x) * image_->Bpp + c];
}

float ResILImage::pixel(uint32_t c, uint32_t x, uint32_t y) const { return pixelByte(c, x, y) / 255.0f; }

bool ResILImage::setPixelByte(uint32_t c, uint32_t x, uint32_t y, uint8_t value) {
    if (image_ == nullptr || c >= image_->Bpp || x >= image_->Width || y >= image_->Height) {
        resil::logError(__func__, __LINE__,
                        "ResILImage::setPixelByte - channel %u of pixel (%u, %u) lies outside the image\n", c, x, y);
        return false;
    }
    image_->Data[(size_t{y} * image_->Width + x) * image_->Bpp + c] = value;
    return true;
}

bool ResILImage::loadImage(const char16_t* path) {
    RQ_ASSERT(image_);
    if (il2LoadImage(image_, path) == IL_FALSE)
        return false;
    if (image_->Origin != IL_ORIGIN_UPPER_LEFT)
        ilu2FlipImage(image_);
    name_ = platform::toUtf8(std::u16string_view(path));
    return true;
}

bool ResILImage::loadImage(const void* data, size_t size) {
    RQ_ASSERT(image_);
    // The library counts file sizes in 32 bits.
    if (size > UINT32_MAX)
        return false;
    const auto librarySize = static_cast<ILuint>(size);
    const ILenum type = il2DetermineTypeL(data, librarySize);
    if (il2LoadL(image_, type, data, librarySize) == IL_FALSE)
        return false;
    if (image_->Origin != IL_ORIGIN_UPPER_LEFT)
        ilu2FlipImage(image_);
    name_.clear();
    return true;
}

// A save's result, with an ERROR when the library refused it (a file its load would not take
// back, or one it could not write).
static bool reportSave(ILboolean result, int line) {
    if (result != IL_FALSE)
        return true;
    resil::logError("saveImage", line, "ResILImage::saveImage - unable to save the image (error 0x%04X)\n",
                    il2GetError());
    return false;
}

bool ResILImage::saveImage(const char16_t* path) {
    RQ_ASSERT(image_);
    return reportSave(il2SaveImage(image_, path), __LINE__);
}

bool ResILImage::saveImage(const char16_t* path, uint32_t fileType) {
    RQ_ASSERT(image_);
    return reportSave(il2Save(image_, fileType, path), __LINE__);
}

SmartPointer<BinaryBlock> ResILImage::saveImageToBinaryBlock(uint32_t fileType) {
    const ILuint size = il2DetermineSize(image_, fileType);
    if (size == 0) {
        resil::logError(__func__, __LINE__,
                        "ResILImage::saveToBinaryBlock - unable to determine size of image buffer\n");
        return nullptr;
    }
    SmartPointer<BinaryBlock> block(new BinaryBlock(nullptr, int64_t{size}, "ResILImage"));
    const ILuint written = il2SaveL(image_, fileType, block->data(), size);
    if (written == 0) {
        resil::logError(__func__, __LINE__, "ResILImage::saveToBinaryBlock - unable to save the image to the buffer\n");
        return nullptr;
    }
    // The library's size may be an upper bound: the block holds the bytes written and no more.
    if (written < size)
        block = SmartPointer<BinaryBlock>(new BinaryBlock(block->data(), int64_t{written}, "ResILImage"));
    return block;
}

bool ResILImage::setData(std::span<const uint8_t> pixels, uint32_t rowPitch, uint32_t width, uint32_t height,
                         ari::ResourceFormat format) {
    RQ_ASSERT(image_);
    RQ_ASSERT_TEXT(pixels.data() != nullptr, "pData != nullptr");
    ILenum libraryFormat = IL_BGRA;
    switch (format) {
    case ari::ResourceFormat::A8R8G8B8:
    case ari::ResourceFormat::X8R8G8B8:
        libraryFormat = IL_BGRA;
        break;
    case ari::ResourceFormat::R8G8B8:
        libraryFormat = IL_BGR;
        break;
    case ari::ResourceFormat::A8B8G8R8:
        libraryFormat = IL_RGBA;
        break;
    default:
        resil::logError(
            __func__, __LINE__,
            "ResILImage::setData only A8R8G8B8, X8R8G8B8 A8B8G8R8 and R8G8B8 image formats are supported\n");
        return false;
    }
    // The rows are read from the bytes the caller holds, and only from them: `height` rows of
    // `width` pixels of the format, `rowPitch` apart, up to the last pixel of the last row. Rows
    // that do not fit are refused before the image changes.
    const uint64_t rowBytes = uint64_t{ari::getBitsPerPixel(format) / 8} * width;
    const uint64_t needed = height == 0 ? 0 : uint64_t{height - 1} * rowPitch + rowBytes;
    if ((height > 0 && rowPitch < rowBytes) || needed > pixels.size()) {
        resil::logError(__func__, __LINE__,
                        "ResILImage::setData - %u rows of %llu bytes, %u bytes apart, need %llu bytes; the pixels "
                        "hold %zu\n",
                        height, static_cast<unsigned long long>(rowBytes), rowPitch,
                        static_cast<unsigned long long>(needed), pixels.size());
        return false;
    }
    const bool resized = il2ConvertImage(image_, libraryFormat, IL_UNSIGNED_BYTE) != IL_FALSE &&
                         ilu2Scale(image_, width, height, 1, ILU_NEAREST) != IL_FALSE;
    image_->Origin = IL_ORIGIN_UPPER_LEFT;
    // The rows are copied only into an image of the caller's size: after a failed conversion or
    // scale the image is smaller than the rows, or of another layout.
    ILubyte* imagePixels = il2GetData(image_);
    if (resized && imagePixels != nullptr) {
        const uint32_t imageRowBytes = uint32_t{image_->Bpp} * image_->Width;
        ari::copyTextureData(ZQ::WriteOnlyArrayView(imagePixels, static_cast<int32_t>(image_->SizeOfData)),
                             imageRowBytes, 0, pixels, rowPitch, 0, height, imageRowBytes, 0, 0, false);
    }
    if (format == ari::ResourceFormat::X8R8G8B8)
        return resized && il2ConvertImage(image_, IL_BGR, IL_UNSIGNED_BYTE) != IL_FALSE;
    return resized;
}

bool ResILImage::setFormat(ari::ResourceFormat format) {
    RQ_ASSERT(image_);
    ILenum libraryFormat = IL_RGBA;
    switch (format) {
    case ari::ResourceFormat::R8G8B8:
        libraryFormat = IL_RGB;
        break;
    case ari::ResourceFormat::A8R8G8B8:
    case ari::ResourceFormat::X8R8G8B8:
        libraryFormat = IL_RGBA;
        break;
    case ari::ResourceFormat::A8B8G8R8:
    case ari::ResourceFormat::X8B8G8R8:
        libraryFormat = IL_BGRA;
        break;
    default:
        resil::logError(
            __func__, __LINE__,
            "ResILImage::setData only A8R8G8B8, A8B8G8R8 and X8R8G8B8, X8B8G8R8image formats are supported\n");
        return false;
    }
    // A picture that grows past the library's size limit (three bytes a pixel becoming four) or
    // finds no memory is refused; the image keeps its pixels.
    if (il2ConvertImage(image_, libraryFormat, IL_UNSIGNED_BYTE) == IL_FALSE) {
        resil::logError(__func__, __LINE__, "ResILImage::setFormat - the image could not be converted\n");
        return false;
    }
    return true;
}

void ResILImage::resize(uint32_t width, uint32_t height, uint32_t filter) {
    RQ_ASSERT(image_);
    const ILenum libraryFilter = ZQ::libraryFilter(filter);
    if (isComplex(*image_)) {
        // Flatten: a new BGRA picture of the same size receives the old record's pixels. When any
        // step fails the old record stays, so a refused filter never loses the picture.
        ILimage* flat = il2GenImage();
        const bool flattened =
            flat != nullptr && il2Disable(IL_BLIT_BLEND) != IL_FALSE &&
            ilu2Scale(flat, image_->Width, image_->Height, image_->Depth, libraryFilter) != IL_FALSE &&
            il2ConvertImage(flat, IL_BGRA, IL_UNSIGNED_BYTE) != IL_FALSE &&
            il2OverlayImage(image_, flat, 0, 0, 0) != IL_FALSE;
        if (flattened) {
            il2DeleteImage(image_);
            image_ = flat;
        } else {
            il2DeleteImage(flat);
        }
    }
    ilu2Scale(image_, width, height, 1, libraryFilter);
}

void ResILImage::scaleAlpha(float factor) {
    RQ_ASSERT(image_);
    // The library scales alpha as intended only for the signed 8-bit type.
    const ILenum type = image_->Type;
    image_->Type = IL_BYTE;
    const ILboolean result = ilu2ScaleAlpha(image_, factor);
    RQ_ASSERT(result == IL_TRUE);
    image_->Type = type;
}

void ResILImage::clear(float red, float green, float blue, float alpha) {
    il2ClearColour(red, green, blue, alpha);
    il2ClearImage(image_);
}

void ResILImage::addNoiseToNormals(float noiseCoef) {
    RQ_ASSERT(image_);
    RQ_ASSERT(noiseCoef >= 0.0f && noiseCoef <= 1.0f);
    RQ_ASSERT(image_->Type == IL_UNSIGNED_BYTE);
    if (image_->Bpp < 3) {
        resil::logError(__func__, __LINE__,
                        "ResILImage::addNoiseToNormals - a normal needs 3 bytes per pixel, the image has %u\n",
                        unsigned{image_->Bpp});
        return;
    }
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (size_t offset = 0; offset + 3 <= image_->SizeOfData; offset += image_->Bpp) {
        float uniforms[3];
        for (float& u : uniforms)
            u = uniform(generator);
        detail::addNoiseToNormal(image_->Data + offset, uniforms, noiseCoef);
    }
}

namespace detail {

void addNoiseToNormal(uint8_t* pixel, const float uniforms[3], float noiseCoef) {
    float n[3];
    for (int i = 0; i < 3; ++i)
        n[i] = 2.0f * (pixel[i] / 255.0f + (2.0f * noiseCoef * uniforms[i] - noiseCoef)) - 1.0f;
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length > 0.0f) {
        for (float& component : n)
            component /= length;
    }
    // The clamp only catches a rounding step past either end; truncation is toward zero.
    for (int i = 0; i < 3; ++i)
        pixel[i] = static_cast<uint8_t>(std::clamp(n[i] * 127.5f + 127.5f, 0.0f, 255.0f));
}

} // namespace detail
} // namespace ZQ
