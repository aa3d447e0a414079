// Test fixtures: DDS files written from the DDS layout's own rules, independent of the renderer's
// DDS reader, so tests can hold every level the reader loads against the bytes written. Each
// level of each array element (or cube face) is filled with a pattern that names the element and
// the level, so a level read from the wrong place does not match.
//
//   DdsFile file = ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 64, 32, 1, 7, 3});
//   file.header[kDdsMipMapCount] = 99;     // damage a field before writing
//   std::string bytes = file.bytes();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace meshfold::testing {

// A pixel format as the file stores it, with the level layout the writer uses: bytes per pixel
// for plain formats, bytes per 4x4 block for block-compressed ones.
struct DdsPixelFormat {
    std::uint32_t flags = 0;
    std::uint32_t fourCC = 0;
    std::uint32_t bits = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0}; // R, G, B, A
    std::uint32_t dxgiFormat = 0;          // non-zero: the file carries the DX10 extension
    std::uint32_t bytesPerPixel = 0;
    std::uint32_t bytesPerBlock = 0;
};

std::uint32_t ddsFourCC(const char (&code)[5]);

namespace DdsFormats {
extern const DdsPixelFormat A8R8G8B8;
extern const DdsPixelFormat X8R8G8B8;
extern const DdsPixelFormat R8G8B8;
extern const DdsPixelFormat L8;
extern const DdsPixelFormat BC1;  // "DXT1"
extern const DdsPixelFormat BC3;  // "DXT5"
extern const DdsPixelFormat BC4;  // "BC4U"
extern const DdsPixelFormat BC5;  // "ATI2"
extern const DdsPixelFormat R32F; // Direct3D 9 number 114
// Through the DX10 extension.
extern const DdsPixelFormat DX10_BC1;      // dxgi 71
extern const DdsPixelFormat DX10_BC7;      // dxgi 98
extern const DdsPixelFormat DX10_R8G8B8A8; // dxgi 28
} // namespace DdsFormats

enum class DdsKind { Texture2D, Cube, Volume };

struct DdsTexture {
    DdsKind kind = DdsKind::Texture2D;
    DdsPixelFormat format;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t depth = 1;     // volumes only
    std::uint32_t levels = 1;    // levels stored per element; the header's count when above 1
    std::uint32_t arraySize = 1; // above 1 forces the DX10 extension
    std::uint32_t hqMipsCount = 0;
    bool bc7Prep = false;
};

// Word indices of the header (the 124 bytes after the magic) as 32-bit words.
enum DdsHeaderWord : int {
    kDdsSize = 0,
    kDdsFlags = 1,
    kDdsHeight = 2,
    kDdsWidth = 3,
    kDdsDepth = 5,
    kDdsMipMapCount = 6,
    kDdsHqMipsCount = 7,
    kDdsHqSignature = 8,
    kDdsBC7Prep = 9,
    kDdsPixelFormatFlags = 19,
    kDdsFourCC = 20,
    kDdsBitCount = 21,
    kDdsRMask = 22,
    kDdsAMask = 25,
    kDdsCaps = 26,
    kDdsCaps2 = 27,
};

// Word indices of the DX10 extension.
enum DdsDX10Word : int { kDx10Format = 0, kDx10Dimension = 1, kDx10MiscFlag = 2, kDx10ArraySize = 3 };

struct DdsFile {
    std::uint32_t magic = 0x20534444; // "DDS "
    std::uint32_t header[31] = {};
    std::optional<std::vector<std::uint32_t>> dx10; // five words when present
    std::string payload;

    std::string bytes() const;
};

// The bytes of one level of the texture's layout (whole 4x4 blocks for block formats).
std::uint64_t ddsLevelBytes(const DdsPixelFormat& format, DdsKind kind, std::uint32_t width, std::uint32_t height,
                            std::uint32_t depth);
// The pattern byte at `index` of level `level` of element (or face) `element`.
std::uint8_t ddsPatternByte(std::uint32_t element, std::uint32_t level, std::uint64_t index);
// A whole level of the pattern.
std::string ddsPatternLevel(std::uint32_t element, std::uint32_t level, std::uint64_t size);

// The header and extension of the texture, and every level of every element (six faces for a cube)
// filled with the pattern: element-major, levels from the largest, each tightly packed.
DdsFile ddsFile(const DdsTexture& texture);

} // namespace meshfold::testing
