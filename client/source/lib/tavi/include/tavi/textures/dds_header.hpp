// The DDS file header as the renderer reads and writes it: the 124-byte DirectDraw Surface header
// with its optional 20-byte DX10 extension, plus the engine's own words in the reserved area (the
// count of high-quality mips kept in side files with their "QHDD" signature, and the BC7Prep flag).
// DDSHeader reads a header from a stream, decides the texture's type, render-API format and sizes,
// and forms and writes headers for given fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ari/resource_format.hpp"

class IFileStreamer;

// The stored layouts, little-endian, as they lie in the file after the magic "DDS ".
struct DDS_PIXELFORMAT {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwFourCC;
    uint32_t dwRGBBitCount;
    uint32_t dwRBitMask;
    uint32_t dwGBitMask;
    uint32_t dwBBitMask;
    uint32_t dwABitMask;
};
static_assert(sizeof(DDS_PIXELFORMAT) == 32);

struct DDS_HEADER {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwHeight;
    uint32_t dwWidth;
    uint32_t dwPitchOrLinearSize;
    uint32_t dwDepth;
    uint32_t dwMipMapCount;
    uint32_t dwHqMipsCount;  // high-quality mips kept in side files
    uint32_t dwHqSignature;  // DDS_HQ_MIPS_SIGNATURE whenever dwHqMipsCount is not 0
    uint32_t dwBC7Prep;      // non-zero: the mip payloads are BC7Prep-encoded
    uint32_t dwReserved1[8]; // reserved words 3 to 10
    DDS_PIXELFORMAT ddspf;
    uint32_t dwCaps;
    uint32_t dwCaps2;
    uint32_t dwCaps3;
    uint32_t dwCaps4;
    uint32_t dwReserved2;
};
static_assert(sizeof(DDS_HEADER) == 124);

struct DDS_HEADER_DXT10 {
    uint32_t dxgiFormat;
    uint32_t resourceDimension;
    uint32_t miscFlag;
    uint32_t arraySize;
    uint32_t miscFlags2;
};
static_assert(sizeof(DDS_HEADER_DXT10) == 20);

constexpr uint32_t makeDDSFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

inline constexpr uint32_t DDS_MAGIC = makeDDSFourCC('D', 'D', 'S', ' ');
inline constexpr uint32_t DDS_HQ_MIPS_SIGNATURE = makeDDSFourCC('Q', 'H', 'D', 'D');
inline constexpr uint32_t DDS_FOURCC_DX10 = makeDDSFourCC('D', 'X', '1', '0');
inline constexpr uint32_t DDS_HEADER_SIZE = 124;
// Bytes before the pixel data: the magic and the header, plus the extension when present.
inline constexpr std::size_t DDS_FILE_HEADER_SIZE = 128;
inline constexpr std::size_t DDS_FILE_HEADER_SIZE_DX10 = 148;

// Header flags, pixel-format flags and caps.
inline constexpr uint32_t DDSD_CAPS = 0x1;
inline constexpr uint32_t DDSD_HEIGHT = 0x2;
inline constexpr uint32_t DDSD_WIDTH = 0x4;
inline constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;
inline constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
inline constexpr uint32_t DDSD_DEPTH = 0x800000;
inline constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
inline constexpr uint32_t DDPF_ALPHA = 0x2;
inline constexpr uint32_t DDPF_FOURCC = 0x4;
inline constexpr uint32_t DDPF_RGB = 0x40;
inline constexpr uint32_t DDPF_LUMINANCE = 0x20000;
inline constexpr uint32_t DDSCAPS_COMPLEX = 0x8;
inline constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;
inline constexpr uint32_t DDSCAPS_MIPMAP = 0x400000;
inline constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
inline constexpr uint32_t DDSCAPS2_CUBEMAP_ALLFACES = 0xFE00; // the cube bit and the six face bits
inline constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;

class DDSHeader {
public:
    enum DDSTextureType : uint32_t {
        TYPE_2D = 1,
        TYPE_CUBE = 2,
        TYPE_VOLUME = 3,
        TYPE_INVALID = 4,
    };

    // A raw read: the bytes read, and the value when it is present (enough bytes and, for the
    // header, the right magic and size).
    template <typename Raw>
    struct RawRead {
        Raw value{};
        uint64_t bytesRead = 0;
        bool present = false;
    };

    // The fresh state: TYPE_INVALID, every decoded field 0, stored bytes zero.
    DDSHeader();
    // Stores the fields and forms the stored header from them (formHeader); a header that cannot be
    // formed leaves the stored bytes zero.
    DDSHeader(DDSTextureType type, ari::ResourceFormat format, uint32_t mipCount, uint32_t width, uint32_t height,
              uint32_t depth, uint32_t arraySize, uint32_t hqMipsCount, bool isBC7Prep);

    // Reads the magic, the header and, when its FourCC is "DX10" (whatever the flags say), the
    // extension, then decodes them. False after an ERROR (category "DDS", naming `name`) for a
    // damaged or unsupported header, or silently for zero sizes or a wrong size field.
    bool initWithFileStream(IFileStreamer& streamer, std::string_view name);
    // Decodes the stored header and extension into the decoded fields; true when they are valid.
    bool initWithDDSHeader(std::string_view name);

    // Forms a 124-byte header from the decoded fields; false (leaving `out` unfinished) when the
    // fields are invalid or the format cannot be written.
    bool formHeader(DDS_HEADER& out) const;
    // Writes "DDS ", the formed header and, for the formats that need it, the DX10 extension into
    // `out` (at least 148 bytes); returns 128 or 148, or 0 with `out` untouched when the header
    // cannot be formed.
    std::size_t writeDDSHeader(std::span<uint8_t> out) const;

    bool isValid() const;
    void reset();

    uint32_t getNumArrayElements() const { return numArrayElements_; }
    uint32_t getHQMipsCount() const { return hqMipsCount_; }
    const DDS_HEADER& storedHeader() const { return header_; }
    const DDS_HEADER_DXT10& storedDX10Header() const { return dx10Header_; }

    // The format of a pixel format alone (mask rows, then FourCC codes); UNKNOWN when none fits.
    static ari::ResourceFormat formatFromPixelFormat(const DDS_PIXELFORMAT& pixelFormat);
    // The format of a stored header and extension: the DXGI table when the FOURCC flag is set
    // and the FourCC is "DX10", else formatFromPixelFormat.
    static ari::ResourceFormat resourceFormatFromHeader(const DDS_HEADER& header, const DDS_HEADER_DXT10& dx10);
    // Reads 128 bytes: present when all arrived, the magic matched and dwSize is 124.
    static RawRead<DDS_HEADER> readRawHeader(IFileStreamer& streamer);
    // Reads 20 bytes: present when all arrived.
    static RawRead<DDS_HEADER_DXT10> readRawDX10Header(IFileStreamer& streamer);

private:
    DDS_HEADER header_{};
    DDS_HEADER_DXT10 dx10Header_{};

public:
    DDSTextureType type_ = TYPE_INVALID;
    ari::ResourceFormat format_ = ari::ResourceFormat::UNKNOWN;
    uint32_t mipCount_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t depth_ = 0;
    uint32_t numArrayElements_ = 0;
    uint32_t hqMipsCount_ = 0;
    bool isBC7Prep_ = false;
};
