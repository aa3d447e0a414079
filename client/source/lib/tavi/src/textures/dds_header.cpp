/*
 * Translates between the header of a DDS file and a texture description: type, format, sizes, mip
 * count and array size. Reading fills the raw headers from a stream first and then derives the
 * description from them, so the raw headers must be in place before that second step. Writing goes
 * the other way and builds a new header from the description, leaving the stored raw one aside.
 * Static tables tie formats to their encodings; the reader knows more of them than the writer, so
 * some textures can be read but not written back.
 */
#include "tavi/textures/dds_header.hpp"

#include <array>
#include <cstring>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "resmgr/file_streamer.hpp"
#include "xj/logger.hpp"

namespace {

using ari::ResourceFormat;

// Only the category of the source location is filled in here, so a message has to name the texture
// itself.
template <typename... Args>
void logDDSError(fmt::string_view format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "DDS";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR, format, args...);
}

// A pixel-format row: flags, bit count and the four masks, with the format they stand for.
struct MaskRow {
    // Compared whole, not bit by bit: 0x40 marks RGB and 0x1 adds alpha, so with equal masks 0x41
    // gives A8R8G8B8 and 0x40 gives X8R8G8B8.
    uint32_t flags;
    uint32_t bits;
    // The masks apply to the pixel read as a little-endian number: red at 0xFF0000 is the third
    // byte in the file, so A8R8G8B8 lies there as B, G, R, A.
    uint32_t r, g, b, a;
    ResourceFormat format;
};

// Read in this order; a row matches only when every value is equal.
constexpr MaskRow kMaskRows[] = {
    {0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, ResourceFormat::A8R8G8B8},
    {0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, ResourceFormat::A8B8G8R8},
    {0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, ResourceFormat::X8R8G8B8},
    {0x40, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, ResourceFormat::X8B8G8R8},
    {0x41, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, ResourceFormat::A1R5G5B5},
    {0x41, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, ResourceFormat::A2B10G10R10},
    {0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0, ResourceFormat::R8G8B8},
    {0x40, 16, 0xF800, 0x7E0, 0x1F, 0, ResourceFormat::R5G6B5},
    {0x2, 8, 0, 0, 0, 0xFF, ResourceFormat::A8},
    {0x20000, 8, 0xFF, 0, 0, 0, ResourceFormat::L8},
    {0x20001, 16, 0xFF, 0, 0, 0xFF00, ResourceFormat::A8L8},
    {0x20000, 16, 0xFFFF, 0, 0, 0, ResourceFormat::L16},
};

struct FourCCRow {
    uint32_t fourCC;
    ResourceFormat format;
};

// Several codes may lead to one format: DXT2 and DXT3 both give BC2_UNORM, so what told them apart
// (premultiplied alpha) is not kept. Letter codes and plain numbers can share the table because
// both are stored in the same header field.
constexpr FourCCRow kFourCCRows[] = {
    {makeDDSFourCC('D', 'X', 'T', '1'), ResourceFormat::BC1_UNORM},
    {makeDDSFourCC('D', 'X', 'T', '2'), ResourceFormat::BC2_UNORM},
    {makeDDSFourCC('D', 'X', 'T', '3'), ResourceFormat::BC2_UNORM},
    {makeDDSFourCC('D', 'X', 'T', '4'), ResourceFormat::BC3_UNORM},
    {makeDDSFourCC('D', 'X', 'T', '5'), ResourceFormat::BC3_UNORM},
    {makeDDSFourCC('B', 'C', '4', 'U'), ResourceFormat::BC4_UNORM},
    {makeDDSFourCC('A', 'T', 'I', '1'), ResourceFormat::BC4_UNORM},
    {makeDDSFourCC('B', 'C', '4', 'S'), ResourceFormat::BC4_SNORM},
    {makeDDSFourCC('B', 'C', '5', 'U'), ResourceFormat::BC5_UNORM},
    {makeDDSFourCC('A', 'T', 'I', '2'), ResourceFormat::BC5_UNORM},
    // The Direct3D 9 numbers of the float formats.
    {111, ResourceFormat::R16F},
    {112, ResourceFormat::G16R16F},
    {113, ResourceFormat::A16B16G16R16F},
    {114, ResourceFormat::R32F},
    {115, ResourceFormat::G32R32F},
    {116, ResourceFormat::A32B32G32R32F},
};

// Ties a DXGI number from the DX10 extension to a format. A number without a row, such as 72 for
// the sRGB form of BC1, ends as UNKNOWN and the file is refused.
struct DxgiRow {
    uint32_t dxgiFormat;
    ResourceFormat format;
};

// Read only; the writer uses the six DX10 rows of kWriterRows.
constexpr DxgiRow kDxgiRows[] = {
    {2, ResourceFormat::A32B32G32R32F},     // R32G32B32A32_FLOAT
    {10, ResourceFormat::A16B16G16R16F},    // R16G16B16A16_FLOAT
    {11, ResourceFormat::A16B16G16R16},     // R16G16B16A16_UNORM
    {12, ResourceFormat::A16B16G16R16UINT}, // R16G16B16A16_UINT
    {28, ResourceFormat::A8B8G8R8},         // R8G8B8A8_UNORM
    {34, ResourceFormat::G16R16F},          // R16G16_FLOAT
    {36, ResourceFormat::G16R16_UINT},      // R16G16_UINT
    {54, ResourceFormat::R16F},             // R16_FLOAT
    {57, ResourceFormat::R16_UINT},         // R16_UINT
    {61, ResourceFormat::L8},               // R8_UNORM
    {71, ResourceFormat::BC1_UNORM},
    {74, ResourceFormat::BC2_UNORM},
    {77, ResourceFormat::BC3_UNORM},
    {80, ResourceFormat::BC4_UNORM},
    {81, ResourceFormat::BC4_SNORM},
    {83, ResourceFormat::BC5_UNORM},
    {87, ResourceFormat::A8R8G8B8}, // B8G8R8A8_UNORM
    {95, ResourceFormat::BC6H_UF16},
    {96, ResourceFormat::BC6H_SF16},
    {98, ResourceFormat::BC7_UNORM},
};

// The pixel format the writer gives each writable format; `dxgiFormat` is not 0 exactly for the
// formats written with the DX10 extension.
struct WriterRow {
    ResourceFormat format;
    uint32_t flags;
    uint32_t fourCC;
    uint32_t bits;
    uint32_t r, g, b, a;
    uint32_t dxgiFormat;
};

// Flags of the rows whose format is told by the FourCC alone; their bit count and masks stay 0.
constexpr uint32_t kFourCCOnly = DDPF_FOURCC;

// One row per format, so a format with several codes on reading gets a single one on writing: a
// file read as DXT4 is BC3_UNORM and is written as DXT5. R16F, G32R32F and A16B16G16R16 are
// readable but have no row here. A new row needs its match in the reading tables, or the file
// written cannot be read back.
constexpr WriterRow kWriterRows[] = {
    {ResourceFormat::R8G8B8, 0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0},
    {ResourceFormat::A8R8G8B8, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0},
    {ResourceFormat::X8R8G8B8, 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0},
    {ResourceFormat::R5G6B5, 0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0, 0},
    {ResourceFormat::A1R5G5B5, 0x41, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0},
    {ResourceFormat::A8, 0x2, 0, 8, 0, 0, 0, 0xFF, 0},
    {ResourceFormat::A2B10G10R10, 0x41, 0, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0},
    {ResourceFormat::A8B8G8R8, 0x41, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0},
    {ResourceFormat::X8B8G8R8, 0x40, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0},
    {ResourceFormat::L8, 0x20000, 0, 8, 0xFF, 0, 0, 0, 0},
    {ResourceFormat::A8L8, 0x20001, 0, 16, 0xFF, 0, 0, 0xFF00, 0},
    {ResourceFormat::L16, 0x20000, 0, 16, 0xFFFF, 0, 0, 0, 0},
    {ResourceFormat::G16R16F, kFourCCOnly, 112, 0, 0, 0, 0, 0, 0},
    {ResourceFormat::A16B16G16R16F, kFourCCOnly, 113, 0, 0, 0, 0, 0, 0},
    {ResourceFormat::R32F, kFourCCOnly, 114, 0, 0, 0, 0, 0, 0},
    {ResourceFormat::A32B32G32R32F, kFourCCOnly, 116, 0, 0, 0, 0, 0, 0},
    {ResourceFormat::BC1_UNORM, kFourCCOnly, makeDDSFourCC('D', 'X', 'T', '1'), 0, 0, 0, 0, 0, 0},
    {ResourceFormat::BC2_UNORM, kFourCCOnly, makeDDSFourCC('D', 'X', 'T', '3'), 0, 0, 0, 0, 0, 0},
    {ResourceFormat::BC3_UNORM, kFourCCOnly, makeDDSFourCC('D', 'X', 'T', '5'), 0, 0, 0, 0, 0, 0},
    {ResourceFormat::BC4_UNORM, kFourCCOnly, makeDDSFourCC('B', 'C', '4', 'U'), 0, 0, 0, 0, 0, 0},
    {ResourceFormat::BC4_SNORM, kFourCCOnly, makeDDSFourCC('B', 'C', '4', 'S'), 0, 0, 0, 0, 0, 0},
    {ResourceFormat::BC5_UNORM, kFourCCOnly, makeDDSFourCC('B', 'C', '5', 'U'), 0, 0, 0, 0, 0, 0},
    {ResourceFormat::R16_UINT, kFourCCOnly, DDS_FOURCC_DX10, 0, 0, 0, 0, 0, 57},
    {ResourceFormat::G16R16_UINT, kFourCCOnly, DDS_FOURCC_DX10, 0, 0, 0, 0, 0, 36},
    {ResourceFormat::A16B16G16R16UINT, kFourCCOnly, DDS_FOURCC_DX10, 0, 0, 0, 0, 0, 12},
    {ResourceFormat::BC6H_UF16, kFourCCOnly, DDS_FOURCC_DX10, 0, 0, 0, 0, 0, 95},
    {ResourceFormat::BC6H_SF16, kFourCCOnly, DDS_FOURCC_DX10, 0, 0, 0, 0, 0, 96},
    {ResourceFormat::BC7_UNORM, kFourCCOnly, DDS_FOURCC_DX10, 0, 0, 0, 0, 0, 98},
};

// Null means the format cannot be written, which formHeader turns into a refusal. The pointer
// leads into a static table, so it stays valid and nobody frees it.
const WriterRow* findWriterRow(ResourceFormat format) {
    for (const WriterRow& row : kWriterRows) {
        if (row.format == format)
            return &row;
    }
    return nullptr;
}

// Values of the Direct3D resource dimension and misc flag. A cube map has no dimension of its own:
// it is a 2D texture with the cube flag.
constexpr uint32_t kDX10Dimension2D = 3;
constexpr uint32_t kDX10Dimension3D = 4;
constexpr uint32_t kDX10MiscTextureCube = 4;

} // namespace

DDSHeader::DDSHeader() = default;

DDSHeader::DDSHeader(DDSTextureType type, ari::ResourceFormat format, uint32_t mipCount, uint32_t width,
                     uint32_t height, uint32_t depth, uint32_t arraySize, uint32_t hqMipsCount, bool isBC7Prep)
    : type_(type), format_(format), mipCount_(mipCount), width_(width), height_(height), depth_(depth),
      numArrayElements_(arraySize), hqMipsCount_(hqMipsCount), isBC7Prep_(isBC7Prep) {
    // The fields keep the given values even when no header can be formed from them, for instance
    // for a format without a writer row; header_ is then left as it was initialised.
    DDS_HEADER formed{};
    if (formHeader(formed))
        header_ = formed;
}

// Clears the description but not header_ and dx10Header_: initWithDDSHeader calls this first and
// then reads both of them.
void DDSHeader::reset() {
    type_ = TYPE_INVALID;
    format_ = ResourceFormat::UNKNOWN;
    mipCount_ = 0;
    width_ = 0;
    height_ = 0;
    depth_ = 0;
    numArrayElements_ = 0;
    hqMipsCount_ = 0;
    isBC7Prep_ = false;
}

// Depth counts only for a volume, as it stays 0 for the other types read from a file. The mip
// count is not tested, because 0 is what a file without mip flags gives.
bool DDSHeader::isValid() const {
    return format_ != ResourceFormat::UNKNOWN && type_ != TYPE_INVALID && numArrayElements_ != 0 && width_ != 0 &&
           height_ != 0 && (type_ != TYPE_VOLUME || depth_ != 0);
}

// Takes the magic and the header in one read, 4 + 124 = 128 bytes. On a short read `present` stays
// unset and bytesRead tells how far the stream has moved; nothing is rewound.
DDSHeader::RawRead<DDS_HEADER> DDSHeader::readRawHeader(IFileStreamer& streamer) {
    ZQ_GUARD;
    RawRead<DDS_HEADER> result;
    std::array<uint8_t, DDS_FILE_HEADER_SIZE> bytes{};
    result.bytesRead = streamer.read(bytes.size(), bytes.data());
    if (result.bytesRead != bytes.size())
        return result;
    uint32_t magic = 0;
    std::memcpy(&magic, bytes.data(), sizeof magic);
    std::memcpy(&result.value, bytes.data() + sizeof magic, sizeof result.value);
    // Both the magic and the size word must fit. The bytes are copied out with memcpy because a
    // byte array need not be aligned for 32-bit words.
    result.present = magic == DDS_MAGIC && result.value.dwSize == DDS_HEADER_SIZE;
    return result;
}

// The stream must stand right behind the main header. The extension has no magic or size word of
// its own, so `present` says only that all its bytes arrived; its values are judged later by
// initWithDDSHeader.
DDSHeader::RawRead<DDS_HEADER_DXT10> DDSHeader::readRawDX10Header(IFileStreamer& streamer) {
    ZQ_GUARD;
    RawRead<DDS_HEADER_DXT10> result;
    std::array<uint8_t, sizeof(DDS_HEADER_DXT10)> bytes{};
    result.bytesRead = streamer.read(bytes.size(), bytes.data());
    if (result.bytesRead != bytes.size())
        return result;
    std::memcpy(&result.value, bytes.data(), sizeof result.value);
    result.present = true;
    return result;
}

// After success the stream stands at the first byte behind the headers. After a failure isValid is
// false, whatever the object described before.
bool DDSHeader::initWithFileStream(IFileStreamer& streamer, std::string_view name) {
    ZQ_GUARD;
    reset();
    // Both raw headers are cleared, so a file without the extension does not inherit the one of a
    // file read earlier.
    header_ = {};
    dx10Header_ = {};
    const RawRead<DDS_HEADER> raw = readRawHeader(streamer);
    if (!raw.present) {
        logDDSError("DDS-header corrupted: {}\n", name);
        return false;
    }
    header_ = raw.value;
    // The extension follows whenever the FourCC says so, whatever the pixel-format flags say.
    if (header_.ddspf.dwFourCC == DDS_FOURCC_DX10) {
        const RawRead<DDS_HEADER_DXT10> rawDX10 = readRawDX10Header(streamer);
        if (!rawDX10.present) {
            logDDSError("DXT10 HEADER is incorrect: {}\n", name);
            return false;
        }
        dx10Header_ = rawDX10.value;
    }
    return initWithDDSHeader(name);
}

// The mask rows come first, but they cannot take a FourCC file: none of their flags contains the
// FourCC bit, and flags must be equal.
ari::ResourceFormat DDSHeader::formatFromPixelFormat(const DDS_PIXELFORMAT& pf) {
    for (const MaskRow& row : kMaskRows) {
        if (pf.dwFlags == row.flags && pf.dwRGBBitCount == row.bits && pf.dwRBitMask == row.r &&
            pf.dwGBitMask == row.g && pf.dwBBitMask == row.b && pf.dwABitMask == row.a) {
            return row.format;
        }
    }
    // A code left in the field without its flag is ignored, and the pixel format counts as
    // unknown.
    if ((pf.dwFlags & DDPF_FOURCC) == 0)
        return ResourceFormat::UNKNOWN;
    for (const FourCCRow& row : kFourCCRows) {
        if (pf.dwFourCC == row.fourCC)
            return row.format;
    }
    return ResourceFormat::UNKNOWN;
}

// The extension decides the format only when both the flag and the DX10 code are there; a
// dxgiFormat of 98 then gives BC7_UNORM. Once it decides, there is no falling back to the masks.
ari::ResourceFormat DDSHeader::resourceFormatFromHeader(const DDS_HEADER& header, const DDS_HEADER_DXT10& dx10) {
    if ((header.ddspf.dwFlags & DDPF_FOURCC) == 0 || header.ddspf.dwFourCC != DDS_FOURCC_DX10)
        return formatFromPixelFormat(header.ddspf);
    for (const DxgiRow& row : kDxgiRows) {
        if (dx10.dxgiFormat == row.dxgiFormat)
            return row.format;
    }
    return ResourceFormat::UNKNOWN;
}

// Derives the description from header_ and dx10Header_, which must be filled before the call. The
// name serves only the log messages.
bool DDSHeader::initWithDDSHeader(std::string_view name) {
    ZQ_GUARD;
    reset();
    // A streamed header has passed this check in readRawHeader; here it also covers a header_ that
    // was set in another way.
    if (header_.dwSize != DDS_HEADER_SIZE)
        return false;
    format_ = resourceFormatFromHeader(header_, dx10Header_);
    if (format_ == ResourceFormat::UNKNOWN) {
        logDDSError("Unknown resource format: {}\n", name);
        return false;
    }
    width_ = header_.dwWidth;
    height_ = header_.dwHeight;
    // Starting values of a plain 2D texture; the cube, volume and extension branches below replace
    // them where they apply.
    numArrayElements_ = 1;
    type_ = TYPE_2D;
    // The reserved words are the engine's only in a file of the engine's tools: the signature word
    // is "QHDD" (a count of high-quality mips and the BC7Prep flag follow), or all three words are
    // what those tools write without side files (no count, no signature, the flag 0 or 1). Other
    // programs keep tags of their own there; their files are plain DDS files.
    const bool signedWords = header_.dwHqSignature == DDS_HQ_MIPS_SIGNATURE;
    const bool unsignedWords = header_.dwHqSignature == 0 && header_.dwHqMipsCount == 0 && header_.dwBC7Prep <= 1;
    hqMipsCount_ = signedWords ? header_.dwHqMipsCount : 0;
    // With signature and count 0 and the flag 1, the file has BC7Prep set and no high-quality
    // mips. With a foreign signature both conditions are false, and the words are ignored.
    isBC7Prep_ = (signedWords || unsignedWords) && header_.dwBC7Prep != 0;
    // Without either capability bit the count stays 0 from the reset. A texture written with one
    // level therefore reads back with a mip count of 0, not 1.
    if ((header_.dwCaps & (DDSCAPS_MIPMAP | DDSCAPS_COMPLEX)) != 0)
        mipCount_ = header_.dwMipMapCount;
    // The cube test comes before the depth test, so a header with both is a cube and its depth
    // stays 0. Faces are square, so the width stands for the height too.
    if ((header_.dwCaps2 & DDSCAPS2_CUBEMAP_ALLFACES) != 0) {
        type_ = TYPE_CUBE;
        height_ = width_;
    } else if ((header_.dwFlags & DDSD_DEPTH) != 0) {
        type_ = TYPE_VOLUME;
        depth_ = header_.dwDepth;
    }
    // Tests the code alone, as initWithFileStream does when it decides to read the extension, so
    // the array size is used whenever the extension was read. For a cube it is taken as it stands,
    // without a factor of six.
    if (header_.ddspf.dwFourCC == DDS_FOURCC_DX10) {
        numArrayElements_ = dx10Header_.arraySize;
        if (numArrayElements_ == 0) {
            logDDSError("ASSERTION FAILED: {}\nInvalid DDS array size ({}): {}\n\n", "numArrayElements_ > 0",
                        numArrayElements_, name);
            // Format, sizes and type are already set at this point; the reset keeps a refused file
            // from looking valid.
            reset();
            return false;
        }
    }
    // Runs after the type is settled: a cube of width 256 with a stored height of 0 passes, since
    // its height has become 256, while a 2D texture with that height is refused.
    if (width_ == 0 || height_ == 0 || (type_ == TYPE_VOLUME && depth_ == 0)) {
        reset();
        return false;
    }
    return true;
}

// Works from the description, not from header_, and touches `out` only on success.
bool DDSHeader::formHeader(DDS_HEADER& out) const {
    ZQ_GUARD;
    if (!isValid())
        return false;
    const WriterRow* row = findWriterRow(format_);
    // An array is written only with the extension that carries its size: without it the file
    // would be read back as a single texture.
    if (row == nullptr || (numArrayElements_ > 1 && row->dxgiFormat == 0))
        return false;
    DDS_HEADER header{};
    header.dwSize = DDS_HEADER_SIZE;
    header.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    header.dwHeight = height_;
    header.dwWidth = width_;
    header.dwHqMipsCount = hqMipsCount_;
    // The signature goes with a count other than 0. Without a count both words are 0, the pattern
    // that initWithDDSHeader accepts as unsigned, so the BC7Prep flag survives either way.
    header.dwHqSignature = hqMipsCount_ != 0 ? DDS_HQ_MIPS_SIGNATURE : 0;
    header.dwBC7Prep = isBC7Prep_ ? 1 : 0;
    header.ddspf = {sizeof(DDS_PIXELFORMAT), row->flags, row->fourCC, row->bits, row->r, row->g, row->b, row->a};
    header.dwCaps = DDSCAPS_TEXTURE;
    // Counts of 0 and 1 both mean a single level and leave the mip fields out.
    if (mipCount_ > 1) {
        header.dwFlags |= DDSD_MIPMAPCOUNT;
        header.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
        header.dwMipMapCount = mipCount_;
    }
    if (type_ == TYPE_CUBE) {
        header.dwCaps2 = DDSCAPS2_CUBEMAP_ALLFACES;
        header.dwCaps |= DDSCAPS_COMPLEX;
        // The width is written for both edges, whatever height_ holds, to match the reading of a
        // cube.
        header.dwHeight = width_;
    } else if (type_ == TYPE_VOLUME) {
        header.dwCaps2 = DDSCAPS2_VOLUME;
        // This flag, not the volume bit in dwCaps2, is what initWithDDSHeader goes by to recognise
        // a volume.
        header.dwFlags |= DDSD_DEPTH;
        header.dwCaps |= DDSCAPS_COMPLEX;
        header.dwDepth = depth_;
    }
    out = header;
    return true;
}

// Returns how many bytes of `out` to store, or 0 when the texture cannot be written. An A8R8G8B8
// texture takes 128 bytes; a BC7_UNORM one takes 128 + 20 = 148.
std::size_t DDSHeader::writeDDSHeader(std::span<uint8_t> out) const {
    ZQ_GUARD;
    // Room for the longer form is required in either case, because the caller does not know
    // beforehand whether the extension will be written.
    RQ_ASSERT(out.size() >= DDS_FILE_HEADER_SIZE_DX10);
    DDS_HEADER formed{};
    if (!formHeader(formed))
        return 0;
    std::memcpy(out.data(), &DDS_MAGIC, sizeof DDS_MAGIC);
    std::memcpy(out.data() + sizeof DDS_MAGIC, &formed, sizeof formed);
    // The extension goes with the header that names it, so the file reads back as written.
    if (formed.ddspf.dwFourCC != DDS_FOURCC_DX10)
        return DDS_FILE_HEADER_SIZE;
    DDS_HEADER_DXT10 dx10{};
    // The row needs no null check: formHeader has just succeeded with the same format_, so it
    // exists.
    dx10.dxgiFormat = findWriterRow(format_)->dxgiFormat;
    dx10.resourceDimension = type_ == TYPE_VOLUME ? kDX10Dimension3D : kDX10Dimension2D;
    dx10.miscFlag = type_ == TYPE_CUBE ? kDX10MiscTextureCube : 0;
    // At least 1 here, since formHeader refuses a description with no array elements; the reader's
    // check for a zero size therefore passes.
    dx10.arraySize = numArrayElements_;
    std::memcpy(out.data() + DDS_FILE_HEADER_SIZE, &dx10, sizeof dx10);
    return DDS_FILE_HEADER_SIZE_DX10;
}
