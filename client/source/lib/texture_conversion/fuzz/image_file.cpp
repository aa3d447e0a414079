// Fuzz harness of the image-library wrapper's loading of image files from memory (PNG, BMP and
// TGA through the library's decoders, every other input, JPEG included, refused). A loaded image
// must load again with the same pixels after the stack below the harness was overwritten, so that
// a pixel taken from memory the decoder did not write shows as a difference even where no
// sanitizer sees it. It is then saved into a block as PNG and as TGA, which must load again with
// the same pixels, then converted, scaled and saved once more.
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

// Overwrites the stack that the next load's decoder will use with a pattern unlike what the
// previous load left there.
__attribute__((noinline)) void overwriteStackBelow() {
    volatile unsigned char pattern[1 << 16];
    for (std::size_t i = 0; i < sizeof pattern; ++i)
        pattern[i] = static_cast<unsigned char>(0xA5 ^ i);
}

void checkLoadsTheSameAgain(ZQ::ResILInterface& resil, const ZQ::ResILImage& image, const uint8_t* data, size_t size) {
    overwriteStackBelow();
    ZQ::ResILImagePtr again = resil.createImage();
    if (!again->loadImage(data, size) || again->getDataSize() != image.getDataSize() ||
        std::memcmp(again->getData(), image.getData(), image.getDataSize()) != 0)
        std::abort(); // a pixel came from memory the decoder did not write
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
    checkLoadsTheSameAgain(resil, *image, data, size);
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
