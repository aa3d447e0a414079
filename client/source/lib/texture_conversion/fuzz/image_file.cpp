// Fuzz harness of the image-library wrapper's loading of image files from memory (PNG, BMP and
// TGA through the library's decoders, every other input, JPEG included, refused). A loaded image is saved
// into a block as PNG and as TGA, which must load again with the same pixels, then converted,
// scaled and saved once more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ari/resource_format.hpp"
#include "texture_conversion/zq_resil.hpp"

namespace {

// Keeps each run quick: a file may declare a large image, and the work after loading grows with
// its pixels.
constexpr uint64_t kLargestChecked = 512 * 512;

void checkRoundTrip(ZQ::ResILInterface& resil, ZQ::ResILImage& image, uint32_t fileType) {
    const SmartPointer<BinaryBlock> block = image.saveImageToBinaryBlock(fileType);
    if (!block)
        std::abort(); // a loaded image always saves
    ZQ::ResILImagePtr again = resil.createImage();
    if (!again->loadImage(block->data(), static_cast<size_t>(block->len())) ||
        again->getDataSize() != image.getDataSize() ||
        std::memcmp(again->getData(), image.getData(), image.getDataSize()) != 0)
        std::abort(); // and loads again as the same pixels
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZQ::ResILInterface resil;
    ZQ::ResILImagePtr image = resil.createImage();
    if (!image || !image->loadImage(data, size))
        return 0;
    uint32_t width = 0, height = 0, bpp = 0;
    image->getDimensions(width, height, bpp);
    if (uint64_t{width} * height > kLargestChecked)
        return 0;
    checkRoundTrip(resil, *image, ZQ::ResILFileType::PNG);
    checkRoundTrip(resil, *image, ZQ::ResILFileType::TGA);
    if (!image->setFormat(ari::ResourceFormat::A8R8G8B8))
        std::abort();
    image->resize(width / 2 + 1, height + 1, ZQ::ResILFilter::Box);
    image->addNoiseToNormals(0.25f);
    image->scaleAlpha(0.5f);
    if (!image->saveImageToBinaryBlock(ZQ::ResILFileType::JPEG))
        std::abort();
    return 0;
}
