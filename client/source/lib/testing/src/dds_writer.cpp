/*
 * Makes DDS textures for tests: a header filled from a texture description, the optional DX10
 * extension, and a payload of computed bytes. A format's per-pixel or per-block size decides how
 * long each mip level is, and each byte depends on its element, level and position, so a test can
 * compute the expected content again without keeping a copy. The payload runs through all levels
 * of one element before the next element starts.
 */
#include "testing/dds_writer.hpp"

#include <algorithm>
#include <cstring>

namespace meshfold::testing {

// The first character lands in the lowest byte, so "DXT1" becomes 0x31545844 and reads in order in
// a little-endian file. The casts to an unsigned byte stop a negative char from spreading ones
// into the higher bytes.
std::uint32_t ddsFourCC(const char (&code)[5]) {
    return std::uint32_t(std::uint8_t(code[0])) | std::uint32_t(std::uint8_t(code[1])) << 8 |
           std::uint32_t(std::uint8_t(code[2])) << 16 | std::uint32_t(std::uint8_t(code[3])) << 24;
}

namespace DdsFormats {
namespace {
DdsPixelFormat masks(std::uint32_t flags, std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                     std::uint32_t a) {
    // The zero in the last place, bytes per block, makes ddsLevelBytes count by pixel; 32 bits
    // give 4 bytes per pixel.
    return {flags, 0, bits, {r, g, b, a}, 0, bits / 8, 0};
}
DdsPixelFormat fourCC(std::uint32_t code, std::uint32_t bytesPerPixel, std::uint32_t bytesPerBlock) {
    // Callers give one of the two sizes and leave the other zero; a block size other than zero
    // wins in ddsLevelBytes.
    return {0x4, code, 0, {0, 0, 0, 0}, 0, bytesPerPixel, bytesPerBlock};
}
DdsPixelFormat dx10(std::uint32_t dxgi, std::uint32_t bytesPerPixel, std::uint32_t bytesPerBlock) {
    return {0x4, ddsFourCC("DX10"), 0, {0, 0, 0, 0}, dxgi, bytesPerPixel, bytesPerBlock};
}
} // namespace

const DdsPixelFormat A8R8G8B8 = masks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
// Differs from A8R8G8B8 in the flags alone: the alpha mask is still filled in, but the flag for
// alpha is not set.
const DdsPixelFormat X8R8G8B8 = masks(0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
const DdsPixelFormat R8G8B8 = masks(0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0);
const DdsPixelFormat L8 = masks(0x20000, 8, 0xFF, 0, 0, 0);
const DdsPixelFormat BC1 = fourCC(ddsFourCC("DXT1"), 0, 8);
const DdsPixelFormat BC3 = fourCC(ddsFourCC("DXT5"), 0, 16);
const DdsPixelFormat BC4 = fourCC(ddsFourCC("BC4U"), 0, 8);
const DdsPixelFormat BC5 = fourCC(ddsFourCC("ATI2"), 0, 16);
const DdsPixelFormat R32F = fourCC(114, 4, 0);
const DdsPixelFormat DX10_BC1 = dx10(71, 0, 8);
const DdsPixelFormat DX10_BC7 = dx10(98, 0, 16);
const DdsPixelFormat DX10_R8G8B8A8 = dx10(28, 4, 0);
} // namespace DdsFormats

std::string DdsFile::bytes() const {
    // Room for the magic, the header and, when there is one, the extension is made first; the
    // payload is appended behind it.
    std::string out(4 + sizeof header + (dx10 ? dx10->size() * 4 : 0), '\0');
    std::memcpy(out.data(), &magic, 4);
    std::memcpy(out.data() + 4, header, sizeof header);
    if (dx10)
        std::memcpy(out.data() + 4 + sizeof header, dx10->data(), dx10->size() * 4);
    return out + payload;
}

std::uint64_t ddsLevelBytes(const DdsPixelFormat& format, DdsKind kind, std::uint32_t width, std::uint32_t height,
                            std::uint32_t depth) {
    const std::uint64_t slices = kind == DdsKind::Volume ? depth : 1;
    if (format.bytesPerBlock != 0) {
        // Blocks cover 4 x 4 pixels and partly filled ones count whole: a 5 x 5 level in BC1 is 2
        // x 2 blocks of 8 bytes, 32 in all. The arithmetic is in 64 bits, so that large sizes do
        // not wrap.
        const std::uint64_t across = std::max<std::uint64_t>(1, (std::uint64_t{width} + 3) / 4);
        const std::uint64_t down = std::max<std::uint64_t>(1, (std::uint64_t{height} + 3) / 4);
        return across * down * format.bytesPerBlock * slices;
    }
    return std::uint64_t{width} * height * format.bytesPerPixel * slices;
}

std::uint8_t ddsPatternByte(std::uint32_t element, std::uint32_t level, std::uint64_t index) {
    // The product index * 7 repeats every 256 bytes; the last term shifts each such run, so a
    // level displaced by 256 bytes is noticed. At element 0 and level 0, index 0 gives 84 and
    // index 256 gives 87.
    return static_cast<std::uint8_t>((element + 1) * 61 + (level + 1) * 23 + index * 7 + (index >> 8) * 3);
}

std::string ddsPatternLevel(std::uint32_t element, std::uint32_t level, std::uint64_t size) {
    std::string bytes(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(ddsPatternByte(element, level, i));
    return bytes;
}

DdsFile ddsFile(const DdsTexture& texture) {
    DdsFile file;
    std::uint32_t* h = file.header;
    h[kDdsSize] = 124;
    h[kDdsFlags] = 0x1007;
    h[kDdsHeight] = texture.height;
    h[kDdsWidth] = texture.width;
    h[kDdsHqMipsCount] = texture.hqMipsCount;
    h[kDdsHqSignature] = texture.hqMipsCount != 0 ? ddsFourCC("QHDD") : 0;
    h[kDdsBC7Prep] = texture.bc7Prep ? 1 : 0;
    // Word 18 is the pixel format's own size field, which the DDS format sets to 32 bytes.
    h[18] = 32;
    h[kDdsPixelFormatFlags] = texture.format.flags;
    h[kDdsFourCC] = texture.format.fourCC;
    h[kDdsBitCount] = texture.format.bits;
    for (int i = 0; i < 4; ++i)
        h[kDdsRMask + i] = texture.format.masks[i];
    h[kDdsCaps] = 0x1000;
    // The mip flags and count are set from two levels on; a single level is described by the base
    // header alone.
    if (texture.levels > 1) {
        h[kDdsFlags] |= 0x20000;
        h[kDdsCaps] |= 0x400008;
        h[kDdsMipMapCount] = texture.levels;
    }
    if (texture.kind == DdsKind::Cube) {
        h[kDdsCaps2] = 0xFE00;
        h[kDdsCaps] |= 0x8;
    } else if (texture.kind == DdsKind::Volume) {
        h[kDdsCaps2] = 0x200000;
        h[kDdsFlags] |= 0x800000;
        h[kDdsCaps] |= 0x8;
        h[kDdsDepth] = texture.depth;
    }
    // An array needs the extension even for a format with an older description. The pixel format
    // fields set above are then replaced by the "DX10" code, and bit count and masks are cleared.
    if (texture.format.dxgiFormat != 0 || texture.arraySize > 1) {
        h[kDdsPixelFormatFlags] = 0x4;
        h[kDdsFourCC] = ddsFourCC("DX10");
        h[kDdsBitCount] = 0;
        std::fill(h + kDdsRMask, h + kDdsAMask + 1, 0u);
        // Five words: the format, the dimension (4 for a volume, 3 otherwise), the cube flag, the
        // array size and a zero. The array size counts whole cubes, not faces.
        file.dx10 = std::vector<std::uint32_t>{texture.format.dxgiFormat, texture.kind == DdsKind::Volume ? 4u : 3u,
                                               texture.kind == DdsKind::Cube ? 4u : 0u, texture.arraySize, 0};
    }
    // Each cube contributes six faces, so an array of two cubes has 12 elements.
    const std::uint32_t elements = texture.kind == DdsKind::Cube ? 6 * texture.arraySize : texture.arraySize;
    for (std::uint32_t element = 0; element < elements; ++element) {
        for (std::uint32_t level = 0; level < texture.levels; ++level) {
            // A side stops at 1 when the shift would make it 0: an 8 x 2 texture is 2 x 1 at level
            // 2. The depth shrinks as well, but ddsLevelBytes uses it for volumes only.
            const std::uint32_t width = std::max(1u, texture.width >> level);
            const std::uint32_t height = std::max(1u, texture.height >> level);
            const std::uint32_t depth = std::max(1u, texture.depth >> level);
            file.payload +=
                ddsPatternLevel(element, level, ddsLevelBytes(texture.format, texture.kind, width, height, depth));
        }
    }
    return file;
}

} // namespace meshfold::testing
