/*
 * Answers questions about texture formats and moves texture data between buffers of different
 * pitches. The facts about a format come from one trait table indexed by enum value, and level
 * sizes are built from it by layout64, which works in 64 bits and counts 4x4 blocks for compressed
 * formats. getSurfaceInfo then requires the result to fit 32 bits, while getSurfaceSizeInBytes64
 * reports overflow as the largest 64-bit value. The copy functions check pitches, counts and
 * buffer sizes before the first byte moves. The tables are constant, so calls share no mutable
 * state.
 */
#include "ari/resource_format.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "ari/enum_lookup.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

namespace {

constexpr EnumLookup::Entry<ResourceFormat> s_formatNames[] = {
    {ResourceFormat::UNKNOWN, "UNKNOWN"},
    {ResourceFormat::R8G8B8, "R8G8B8"},
    {ResourceFormat::A8R8G8B8, "A8R8G8B8"},
    {ResourceFormat::X8R8G8B8, "X8R8G8B8"},
    {ResourceFormat::R5G6B5, "R5G6B5"},
    {ResourceFormat::A1R5G5B5, "A1R5G5B5"},
    {ResourceFormat::A8, "A8"},
    {ResourceFormat::A2B10G10R10, "A2B10G10R10"},
    {ResourceFormat::A8B8G8R8, "A8B8G8R8"},
    {ResourceFormat::X8B8G8R8, "X8B8G8R8"},
    {ResourceFormat::G16R16, "G16R16"},
    {ResourceFormat::A16B16G16R16, "A16B16G16R16"},
    {ResourceFormat::R8_UINT, "R8_UINT"},
    {ResourceFormat::R16_UINT, "R16_UINT"},
    {ResourceFormat::R32_UINT, "R32_UINT"},
    {ResourceFormat::G16R16_UINT, "G16R16_UINT"},
    {ResourceFormat::L8, "L8"},
    {ResourceFormat::A8L8, "A8L8"},
    {ResourceFormat::D16_LOCKABLE, "D16_LOCKABLE"},
    {ResourceFormat::D32, "D32"},
    {ResourceFormat::D32FS8X24, "D32FS8X24"},
    {ResourceFormat::D24S8, "D24S8"},
    {ResourceFormat::D24X8, "D24X8"},
    {ResourceFormat::X24S8, "X24S8"},
    {ResourceFormat::X32TS8X24, "X32TS8X24"},
    {ResourceFormat::D16, "D16"},
    {ResourceFormat::L16, "L16"},
    {ResourceFormat::D32F_LOCKABLE, "D32F_LOCKABLE"},
    {ResourceFormat::R11G11B10F, "R11G11B10F"},
    {ResourceFormat::R16F, "R16F"},
    {ResourceFormat::G16R16F, "G16R16F"},
    {ResourceFormat::A16B16G16R16F, "A16B16G16R16F"},
    {ResourceFormat::R32F, "R32F"},
    {ResourceFormat::G32R32F, "G32R32F"},
    {ResourceFormat::A32B32G32R32F, "A32B32G32R32F"},
    {ResourceFormat::A16B16G16R16UINT, "A16B16G16R16UINT"},
    {ResourceFormat::A32B32G32R32UINT, "A32B32G32R32UINT"},
    {ResourceFormat::BC1_UNORM, "BC1_UNORM"},
    {ResourceFormat::BC2_UNORM, "BC2_UNORM"},
    {ResourceFormat::BC3_UNORM, "BC3_UNORM"},
    {ResourceFormat::BC4_UNORM, "BC4_UNORM"},
    {ResourceFormat::BC4_SNORM, "BC4_SNORM"},
    {ResourceFormat::BC5_UNORM, "BC5_UNORM"},
    {ResourceFormat::BC6H_UF16, "BC6H_UF16"},
    {ResourceFormat::BC6H_SF16, "BC6H_SF16"},
    {ResourceFormat::BC7_UNORM, "BC7_UNORM"},
    {ResourceFormat::DEPTH_INTZ, "DEPTH_INTZ"},
    {ResourceFormat::COLOR_NULL, "COLOR_NULL"},
};

// 48 is the number of rows in the table above, so the two have to change together.
[[maybe_unused]] const bool s_formatNamesChecked = EnumLookup::checkMappingArrayNumEntries(s_formatNames, 48);

// What each format is, by value: bits per pixel, and the depth and stencil bits of the formats
// that carry either (hasDepthStencil), of which `depth` marks the ones the depth tests accept.
struct FormatTraits {
    // For block-compressed formats this is the average over a block: 4 for BC1_UNORM stands for 8
    // bytes per 16 pixels.
    uint32_t bitsPerPixel;
    bool hasDepthStencil;
    uint32_t depthBits;
    uint32_t stencilBits;
    bool depth;
};

constexpr FormatTraits COLOR(uint32_t bits) { return {bits, false, 0, 0, false}; }
// The depth flag is given separately because it does not follow from the bit counts: D32FS8X24 has
// 32 depth bits and a false flag.
constexpr FormatTraits DS(uint32_t bits, uint32_t depthBits, uint32_t stencilBits, bool depth) {
    return {bits, true, depthBits, stencilBits, depth};
}

// Rows are found by position, so they must follow the order of the enum values. A row left out
// would shift later formats onto a neighbour's traits, and the array would still compile, with its
// end filled with zeros.
constexpr FormatTraits s_formatTraits[NUM_RESOURCE_FORMATS] = {
    COLOR(0),             // UNKNOWN (asked for, it is fatal)
    COLOR(24),            // R8G8B8
    COLOR(32),            // A8R8G8B8
    COLOR(32),            // X8R8G8B8
    COLOR(16),            // R5G6B5
    COLOR(16),            // A1R5G5B5
    COLOR(8),             // A8
    COLOR(32),            // A2B10G10R10
    COLOR(32),            // A8B8G8R8
    COLOR(32),            // X8B8G8R8
    COLOR(32),            // G16R16
    COLOR(64),            // A16B16G16R16
    COLOR(8),             // R8_UINT
    COLOR(16),            // R16_UINT
    COLOR(32),            // R32_UINT
    COLOR(32),            // G16R16_UINT
    COLOR(8),             // L8
    COLOR(16),            // A8L8
    DS(16, 16, 0, true),  // D16_LOCKABLE
    DS(32, 32, 0, true),  // D32
    DS(64, 32, 8, false), // D32FS8X24
    DS(32, 24, 8, true),  // D24S8
    DS(32, 24, 0, true),  // D24X8
    DS(32, 0, 8, false),  // X24S8
    DS(64, 0, 8, false),  // X32TS8X24
    DS(16, 16, 0, true),  // D16
    COLOR(16),            // L16
    DS(32, 32, 0, true),  // D32F_LOCKABLE
    COLOR(32),            // R11G11B10F
    COLOR(16),            // R16F
    COLOR(32),            // G16R16F
    COLOR(64),            // A16B16G16R16F
    COLOR(32),            // R32F
    COLOR(64),            // G32R32F
    COLOR(128),           // A32B32G32R32F
    COLOR(64),            // A16B16G16R16UINT
    COLOR(128),           // A32B32G32R32UINT
    COLOR(4),             // BC1_UNORM
    COLOR(8),             // BC2_UNORM
    COLOR(8),             // BC3_UNORM
    COLOR(4),             // BC4_UNORM
    COLOR(4),             // BC4_SNORM
    COLOR(8),             // BC5_UNORM
    COLOR(8),             // BC6H_UF16
    COLOR(8),             // BC6H_SF16
    COLOR(8),             // BC7_UNORM
    DS(32, 24, 8, true),  // DEPTH_INTZ
    COLOR(0),             // COLOR_NULL
};

// The cast to unsigned turns a negative value into a large index, so one comparison covers both
// ends of the range. Values outside the table give null, which callers have to test for.
const FormatTraits* findTraits(ResourceFormat format) {
    const uint32_t index = static_cast<uint32_t>(format);
    return index < NUM_RESOURCE_FORMATS ? &s_formatTraits[index] : nullptr;
}

// Narrows a layout size computed in 64 bits; a surface whose size does not fit is a caller's error.
uint32_t surfaceSize(uint64_t bytes) {
    // The check has to come before the cast, which would otherwise drop the high bits and return a
    // small, plausible size.
    RQ_ASSERT(bytes <= std::numeric_limits<uint32_t>::max());
    return static_cast<uint32_t>(bytes);
}

} // namespace

const char* getResourceFormatName(ResourceFormat format) {
    ZQ_GUARD;
    return EnumLookup::get(s_formatNames, format).value_;
}

// A name that is not in the table gives UNKNOWN, the same answer as the name "UNKNOWN" itself, so
// a caller cannot tell the two apart from the result.
ResourceFormat getResourceFormatFromName(const char* name) {
    ZQ_GUARD;
    bool found = false;
    const auto& entry = EnumLookup::findValue(s_formatNames, name, &found);
    return found ? entry.key_ : ResourceFormat::UNKNOWN;
}

// UNKNOWN and values outside the table are errors here, but COLOR_NULL is accepted and returns 0,
// so sizes computed for it come out as 0 bytes.
uint32_t getBitsPerPixel(ResourceFormat format) {
    ZQ_GUARD;
    const FormatTraits* traits = findTraits(format);
    if (traits == nullptr || format == ResourceFormat::UNKNOWN) {
        RQ_ASSERT(false && "Unhandled ResourceFormat");
        return 0;
    }
    return traits->bitsPerPixel;
}

// Relies on the BC formats being contiguous in the enum. A format inserted between BC1_UNORM and
// BC7_UNORM would be treated as made of 4x4 blocks everywhere below.
bool isCompressedFormat(ResourceFormat format) {
    return format >= ResourceFormat::BC1_UNORM && format <= ResourceFormat::BC7_UNORM;
}

// Each output pointer may be null. BC1_UNORM gives 2 * 4 = 8 bytes per block and BC3_UNORM 2 * 8 =
// 16. For uncompressed formats the outputs are 0 and getBitsPerPixel is not called, so UNKNOWN
// simply returns false here.
bool getBlockCompressionInfo(ResourceFormat format, uint32_t* bytesPerBlock, uint32_t* blockWidth,
                             uint32_t* blockHeight) {
    ZQ_GUARD;
    const bool compressed = isCompressedFormat(format);
    // A 4x4 block holds 16 pixels: its bytes are bits per pixel * 16 / 8.
    if (bytesPerBlock) {
        *bytesPerBlock = compressed ? 2 * getBitsPerPixel(format) : 0;
    }
    if (blockWidth) {
        *blockWidth = compressed ? 4 : 0;
    }
    if (blockHeight) {
        *blockHeight = compressed ? 4 : 0;
    }
    return compressed;
}

// Both outputs are written on every path, so they can be read without testing the result. A
// stencil-only format still returns true: X24S8 gives 0 depth bits and 8 stencil bits.
bool getDepthStencilBitsPerPixel(ResourceFormat format, uint32_t& depthBits, uint32_t& stencilBits) {
    ZQ_GUARD;
    const FormatTraits* traits = findTraits(format);
    if (traits == nullptr || !traits->hasDepthStencil) {
        depthBits = 0;
        stencilBits = 0;
        return false;
    }
    depthBits = traits->depthBits;
    stencilBits = traits->stencilBits;
    return true;
}

uint32_t getStencilBitsPerPixel(ResourceFormat format) {
    uint32_t depthBits = 0;
    uint32_t stencilBits = 0;
    // The result can be dropped because a failed lookup has already set stencilBits to 0.
    getDepthStencilBitsPerPixel(format, depthBits, stencilBits);
    return stencilBits;
}

bool isDepthFormat(ResourceFormat format) {
    const FormatTraits* traits = findTraits(format);
    return traits != nullptr && traits->depth;
}

// Follows the depth flag, not the bit counts: D32FS8X24, X24S8 and X32TS8X24 answer false here
// although getDepthStencilBitsPerPixel returns true for them.
bool isDepthStencilFormat(ResourceFormat format) { return isDepthFormat(format); }

// The index is the enum value itself, from 0 to 5, so getCubeMapFaceIndex reverses this with a
// plain cast.
CubeMapFace getCubeMapFace(uint32_t faceIndex) {
    ZQ_GUARD;
    RQ_ASSERT(faceIndex < 6);
    return static_cast<CubeMapFace>(faceIndex);
}

uint32_t getCubeMapFaceIndex(CubeMapFace face) { return static_cast<uint32_t>(face); }

namespace {

// The layout of a level in 64 bits: bytes per row and rows per slice. Rows and row bytes of any
// 32-bit extent fit; their products may not.
struct Layout64 {
    uint64_t bytesPerRow = 0;
    // Rows of blocks for a compressed format, rows of pixels for any other.
    uint64_t rows = 0;
};

// A 6x6 BC1_UNORM level has (6 + 3) / 4 = 2 blocks each way, so 2 * 8 = 16 bytes per row and 2
// rows. Extents are widened before the arithmetic so that adding 3 or multiplying by the bits
// cannot wrap.
Layout64 layout64(uint32_t width, uint32_t height, ResourceFormat format) {
    Layout64 layout;
    uint32_t bytesPerBlock = 0;
    if (getBlockCompressionInfo(format, &bytesPerBlock)) {
        // Whole blocks: a level whose side is not a multiple of 4 (6x6, or 2x2 at the end of a
        // chain) still needs its partial blocks stored.
        const uint64_t blocksAcross = std::max<uint64_t>(1, (uint64_t{width} + 3) / 4);
        layout.bytesPerRow = uint64_t{bytesPerBlock} * blocksAcross;
        layout.rows = std::max<uint64_t>(1, (uint64_t{height} + 3) / 4);
    } else {
        // Bits are rounded up to whole bytes: five R8G8B8 pixels are 120 bits, and (120 + 7) / 8 =
        // 15 bytes.
        layout.bytesPerRow = (uint64_t{getBitsPerPixel(format)} * width + 7) / 8;
        layout.rows = height;
    }
    return layout;
}

} // namespace

// Depth must be positive for every type but counts only for VOLUMETEXTURE; other types get the
// size of one slice and keep the slice fields as SurfaceInfo initialises them. A 4x4x3 A8R8G8B8
// volume has 16 bytes per row, 64 per slice and 192 in all.
SurfaceInfo getSurfaceInfo(uint32_t width, uint32_t height, uint32_t depth, ResourceFormat format, ResourceType type) {
    ZQ_GUARD;
    RQ_ASSERT(0 < width);
    RQ_ASSERT(0 < height);
    RQ_ASSERT(0 < depth);
    SurfaceInfo info;
    const Layout64 layout = layout64(width, height, format);
    // A plain cast is enough because the row count never exceeds the 32-bit height; the bytes per
    // row can exceed 32 bits, so they are checked.
    info.numRows_ = static_cast<uint32_t>(layout.rows);
    info.numBytesPerRow_ = surfaceSize(layout.bytesPerRow);
    // This cannot wrap 64 bits, since the row size has just been held to 32 bits and the rows fit
    // 32 bits as well. The slice check below covers the product with depth in the same way, so the
    // order of these steps matters.
    const uint64_t bytesPerSurface = layout.bytesPerRow * layout.rows;
    if (type == ResourceType::VOLUMETEXTURE) {
        info.numSlices_ = depth;
        info.numBytesPerSlice_ = surfaceSize(bytesPerSurface);
        info.numBytes_ = surfaceSize(bytesPerSurface * depth);
    } else {
        info.numBytes_ = surfaceSize(bytesPerSurface);
    }
    return info;
}

// Uses the same layout as getSurfaceInfo but without its 32-bit limit. A result of the largest
// uint64_t means the size overflowed, not a real byte count, so compare it with a limit before
// doing arithmetic on it.
uint64_t getSurfaceSizeInBytes64(ResourceFormat format, ResourceType type, uint32_t width, uint32_t height,
                                 uint32_t depth) {
    ZQ_GUARD;
    RQ_ASSERT(0 < width);
    RQ_ASSERT(0 < height);
    RQ_ASSERT(0 < depth);
    const Layout64 layout = layout64(width, height, format);
    uint64_t bytes = 0;
    // The depth product is attempted only for volumes, and only once the slice size is known to
    // fit.
    if (__builtin_mul_overflow(layout.bytesPerRow, layout.rows, &bytes) ||
        (type == ResourceType::VOLUMETEXTURE && __builtin_mul_overflow(bytes, uint64_t{depth}, &bytes))) {
        return std::numeric_limits<uint64_t>::max();
    }
    return bytes;
}

SurfaceInfo getSurfaceInfo(const SurfaceDesc& desc) {
    return getSurfaceInfo(desc.width_, desc.height_, desc.depth_, desc.format_, desc.type_);
}

SurfaceInfo getSurfaceInfo(const SurfaceDesc& desc, const Box* box) {
    ZQ_GUARD;
    // A null box passes this check and stands for the whole surface, so it can be tested after the
    // assertion.
    RQ_ASSERT_TEXT(isSubBox(desc, box), "isSubBox( desc, pBox )");
    if (box == nullptr) {
        return getSurfaceInfo(desc);
    }
    return getSurfaceInfo(*box, desc.format_, desc.type_);
}

SurfaceInfo getSurfaceInfo(const Box& box, ResourceFormat format, ResourceType type) {
    // A negative extent fails in the box's own getters, an empty one in the layout's checks.
    return getSurfaceInfo(static_cast<uint32_t>(box.getWidth()), static_cast<uint32_t>(box.getHeight()),
                          static_cast<uint32_t>(box.getDepth()), format, type);
}

// Only the product with the sample count is 64-bit; the size of one sample must still fit 32 bits
// in getSurfaceInfo. With a sample count of 4, a 1920x1080 A8R8G8B8 surface takes 4 * 8294400 =
// 33177600 bytes.
uint64_t getSurfaceSizeInBytes(const SurfaceDesc& desc) {
    return uint64_t{getSampleCount(desc.multiSampleType_)} * getSurfaceInfo(desc).numBytes_;
}

// Despite the 64-bit return type, a surface over 32 bits fails in getSurfaceInfo;
// getSurfaceSizeInBytes64 is the one that can measure it.
uint64_t getSurfaceSizeInBytes(ResourceFormat format, ResourceType type, uint32_t width, uint32_t height,
                               uint32_t depth) {
    return getSurfaceInfo(width, height, depth, format, type).numBytes_;
}

// Enum values 1 to 16 are the sample count itself. Anything else, 0 included, counts as one
// sample, so a size multiplied by this never becomes 0.
uint32_t getSampleCount(MultisampleType type) {
    const uint32_t value = static_cast<uint32_t>(type);
    return value >= 1 && value <= 16 ? value : 1;
}

// The largest side decides the length of the chain: 256x64x1 gives 9 levels, 256 down to 1, and a
// largest side of 6 gives 3 levels: 6, 3, 1.
uint32_t calcNumMipLevels(uint32_t width, uint32_t height, uint32_t depth) {
    ZQ_GUARD;
    RQ_ASSERT(width > 0 && height > 0 && depth > 0);
    // floor(log2(m)) + 1 is the bit width of m; counted on the integer it stays exact for every
    // extent, where a single-precision logarithm rounds 2^k - 1 up to k from 2^21 on.
    return static_cast<uint32_t>(std::bit_width(std::max({width, height, depth})));
}

bool isSubBox(const SurfaceDesc& desc, const Box* box) {
    // Box edges are signed, so the unsigned extents are range-checked on the way to int32_t
    // instead of turning negative.
    return isSubBox(ZQ::range_check_cast<int32_t>(desc.width_), ZQ::range_check_cast<int32_t>(desc.height_),
                    ZQ::range_check_cast<int32_t>(desc.depth_), box);
}

// The far edges may equal the extents: on a surface 8 wide, a box from 4 to 8 is inside and one
// from 4 to 9 is not. A null box counts as inside.
bool isSubBox(int32_t width, int32_t height, int32_t depth, const Box* box) {
    ZQ_GUARD;
    RQ_ASSERT(!box || box->isValid());
    RQ_ASSERT(width > 0);
    RQ_ASSERT(height > 0);
    RQ_ASSERT(depth > 0);
    if (box == nullptr) {
        return true;
    }
    return box->left_ >= 0 && box->top_ >= 0 && box->front_ >= 0 && box->right_ <= width && box->bottom_ <= height &&
           box->back_ <= depth;
}

// Gives the offset of the box's first byte. For BC1_UNORM with a row pitch of 32, left 4, top 8
// and front 0, that is (8 / 4) * 32 + (4 / 4) * 8 = 72. The pitches must be positive even when the
// box is null, which gives 0.
uint64_t calculateByteOffsetOfBoxInTexture(const Box* box, ResourceFormat format, uint32_t rowPitch,
                                           uint32_t depthPitch) {
    ZQ_GUARD;
    RQ_ASSERT(rowPitch > 0 && depthPitch > 0);
    if (box == nullptr) {
        return 0;
    }
    // A box reaching left of, above or before the surface has no offset in it.
    RQ_ASSERT(box->isValid() && box->left_ >= 0 && box->top_ >= 0 && box->front_ >= 0);
    // The near edges are known not to be negative by now, so widening them to unsigned keeps their
    // values.
    const uint64_t left = static_cast<uint64_t>(box->left_);
    const uint64_t top = static_cast<uint64_t>(box->top_);
    const uint64_t front = static_cast<uint64_t>(box->front_);
    const uint64_t right = static_cast<uint64_t>(box->right_);
    const uint64_t bottom = static_cast<uint64_t>(box->bottom_);
    uint32_t bytesPerBlock = 0;
    uint32_t blockWidth = 0;
    uint32_t blockHeight = 0;
    if (getBlockCompressionInfo(format, &bytesPerBlock, &blockWidth, &blockHeight)) {
        RQ_ASSERT(blockWidth != 0 && blockHeight != 0);
        // The box starts on a block; it ends on a block or at the level's edge, where the partial
        // block is a whole one in the rows.
        RQ_ASSERT((box->left_ % blockWidth) == 0);
        RQ_ASSERT((box->top_ % blockHeight) == 0);
        // The right edge is rounded up to whole blocks, so a box ending at 6 on a level 6 wide
        // needs two blocks of the row pitch.
        const uint64_t numBytesForRightExtent = ((right + blockWidth - 1) / blockWidth) * bytesPerBlock;
        RQ_ASSERT(numBytesForRightExtent <= rowPitch);
        const uint64_t numBytesForRightBottomExtent =
            ((bottom + blockHeight - 1) / blockHeight) * numBytesForRightExtent;
        RQ_ASSERT(numBytesForRightBottomExtent <= depthPitch);
        return front * depthPitch + (top / blockHeight) * rowPitch + (left / blockWidth) * bytesPerBlock;
    }
    const uint32_t bitsPerPixel = getBitsPerPixel(format);
    // The offset is counted in whole bytes per pixel; a format with a fractional byte count would
    // lose it in the division below.
    RQ_ASSERT((bitsPerPixel % 8) == 0);
    const uint64_t bytesPerPixel = bitsPerPixel / 8;
    const uint64_t numBytesForRightExtent = bytesPerPixel * right;
    RQ_ASSERT(numBytesForRightExtent <= rowPitch);
    const uint64_t numBytesForRightBottomExtent = numBytesForRightExtent * bottom;
    RQ_ASSERT(numBytesForRightBottomExtent <= depthPitch);
    // For A8R8G8B8 with a row pitch of 64, left 3, top 2 and front 0 give 2 * 64 + 3 * 4 = 140.
    return top * rowPitch + front * depthPitch + left * bytesPerPixel;
}

// Copies rows between two buffers whose pitches may differ. After the checks it does either one
// memcpy of everything, padding included, or one memcpy of numBytesPerRow for each row of each
// slice. Zero slices means a single 2D slice, for which the depth pitches and the slice size
// passed in are replaced.
void copyTextureData(ZQ::WriteOnlyArrayView dest, uint32_t destRowPitchIn, uint32_t destDepthPitchIn,
                     std::span<const uint8_t> src, uint32_t srcRowPitchIn, uint32_t srcDepthPitchIn, uint32_t numRowsIn,
                     uint32_t numBytesPerRowIn, uint32_t numSlicesIn, uint32_t numBytesPerSliceIn,
                     bool exactBytesOnly) {
    ZQ_GUARD;
    // Every size below is 64-bit so that no product of pitches and counts can wrap.
    const uint64_t destRowPitch = destRowPitchIn;
    const uint64_t srcRowPitch = srcRowPitchIn;
    const uint64_t numRows = numRowsIn;
    const uint64_t numBytesPerRow = numBytesPerRowIn;
    uint64_t destDepthPitch = destDepthPitchIn;
    uint64_t srcDepthPitch = srcDepthPitchIn;
    uint64_t numSlices = numSlicesIn;
    uint64_t numBytesPerSlice = numBytesPerSliceIn;
    if (numSlices == 0) {
        // One slice of plain rows: its pitches follow from the row pitches.
        numSlices = 1;
        destDepthPitch = destRowPitch * numRows;
        srcDepthPitch = srcRowPitch * numRows;
        // The smaller pitch keeps the slice size within both depth pitches, as the checks below
        // require. With 4 rows, a source pitch of 16 and a destination pitch of 32, the depth
        // pitches are 64 and 128 and the slice size is 64.
        numBytesPerSlice = std::min(srcRowPitch, destRowPitch) * numRows;
    }
    RQ_ASSERT((destDepthPitch * numSlices) >= (destRowPitch * numRows));
    RQ_ASSERT_TEXT(static_cast<uint64_t>(dest.size()) >= destDepthPitch * numSlices,
                   "dest.size() >= static_cast<ssize_t>((destDepthPitch * numSlices))");
    RQ_ASSERT(0 < destRowPitch);
    RQ_ASSERT(destRowPitch <= destDepthPitch);
    RQ_ASSERT_TEXT(src.data() != nullptr, "src");
    RQ_ASSERT(0 < srcRowPitch);
    RQ_ASSERT(srcRowPitch <= srcDepthPitch);
    RQ_ASSERT(0 < numRows);
    RQ_ASSERT(0 < numBytesPerRow);
    RQ_ASSERT(numBytesPerRow <= destRowPitch);
    RQ_ASSERT(numBytesPerRow <= srcRowPitch);
    RQ_ASSERT(numBytesPerRow <= numBytesPerSlice);
    RQ_ASSERT(0 < numSlices);
    RQ_ASSERT(numBytesPerSlice <= destDepthPitch);
    RQ_ASSERT(numBytesPerSlice <= srcDepthPitch);
    RQ_ASSERT(0 < numBytesPerSlice);
    // The rows of one slice lie inside that slice on both sides, so no row is read from past the
    // source's slices nor written past the destination's: checked before any byte moves.
    RQ_ASSERT_TEXT(numRows * srcRowPitch <= srcDepthPitch, "numRows * srcRowPitch <= srcDepthPitch");
    RQ_ASSERT_TEXT(numRows * destRowPitch <= destDepthPitch, "numRows * destRowPitch <= destDepthPitch");

    const uint8_t* source = src.data();
    const bool sameLayout = destRowPitch == srcRowPitch && destDepthPitch == srcDepthPitch;
    // Equal pitches alone allow the single memcpy only if padding may be overwritten. With
    // exactBytesOnly, a row pitch of 256 and 240 bytes per row, the copy goes row by row and
    // leaves the 16 padding bytes of each destination row untouched.
    const bool inOnePiece =
        sameLayout && (!exactBytesOnly || (destRowPitch == numBytesPerRow && destDepthPitch == numBytesPerSlice));
    // The source holds every byte read: all slices in one piece, or up to the end of the last row.
    const uint64_t sourceEnd = inOnePiece
                                   ? srcDepthPitch * numSlices
                                   : (numSlices - 1) * srcDepthPitch + (numRows - 1) * srcRowPitch + numBytesPerRow;
    // On the row path the source may stop right after its last row: one slice of 4 rows with pitch
    // 16 and 10 bytes per row needs 3 * 16 + 10 = 58 bytes, not 64.
    RQ_ASSERT_TEXT(sourceEnd <= src.size(), "sourceEnd <= src.size()");
    if (inOnePiece) {
        // The size fits the view (checked above), so it fits its 32-bit count.
        dest.memcpy(0, source, static_cast<int32_t>(destDepthPitch * numSlices));
        return;
    }
    for (uint64_t slice = 0; slice < numSlices; ++slice) {
        // Each slice starts again from its depth pitch, so any gap between the last row of one
        // slice and the next slice is skipped on both sides.
        uint64_t pRowSrc = slice * srcDepthPitch;
        uint64_t pRowDestOffset = slice * destDepthPitch;
        for (uint64_t row = 0; row < numRows; ++row) {
            dest.memcpy(ZQ::range_check_cast<int32_t>(pRowDestOffset), source + pRowSrc,
                        static_cast<int32_t>(numBytesPerRow));
            pRowSrc += srcRowPitch;
            pRowDestOffset += destRowPitch;
        }
    }
}

// The view's size is computed from the pitches and counts passed in, so dest must really have that
// many bytes. With zero slices it is row pitch times rows, the same depth pitch the view overload
// derives. A size beyond int32_t fails in the range check.
void copyTextureData(void* dest, uint32_t destRowPitch, uint32_t destDepthPitch, std::span<const uint8_t> src,
                     uint32_t srcRowPitch, uint32_t srcDepthPitch, uint32_t numRows, uint32_t numBytesPerRow,
                     uint32_t numSlices, uint32_t numBytesPerSlice, bool exactBytesOnly) {
    ZQ_GUARD;
    const uint64_t viewSize = numSlices != 0 ? uint64_t{destDepthPitch} * numSlices : uint64_t{destRowPitch} * numRows;
    copyTextureData(ZQ::WriteOnlyArrayView(dest, ZQ::range_check_cast<int32_t>(viewSize)), destRowPitch, destDepthPitch,
                    src, srcRowPitch, srcDepthPitch, numRows, numBytesPerRow, numSlices, numBytesPerSlice,
                    exactBytesOnly);
}

// A depth pitch of 0 means one slice that spans the whole buffer: size 64 with row pitch 16 and
// depth pitch 0 stores a depth pitch of 64.
WriteOnlyLockedTextureBox::WriteOnlyLockedTextureBox(void* buffer, int32_t size, int32_t rowPitch, int32_t depthPitch)
    : outputBuffer_(buffer, size), rowPitch_(rowPitch), depthPitch_(depthPitch == 0 ? size : depthPitch) {
    ZQ_GUARD;
    RQ_ASSERT(rowPitch_ >= 0);
    RQ_ASSERT(depthPitch_ >= 0);
    RQ_ASSERT(rowPitch_ <= outputBuffer_.size());
    RQ_ASSERT(depthPitch_ <= outputBuffer_.size());
    // Zero pitches are accepted only for an empty buffer; with data present, both have to be
    // positive.
    if (size != 0) {
        RQ_ASSERT((outputBuffer_.size() == 0) || (rowPitch_ > 0));
        RQ_ASSERT((outputBuffer_.size() == 0) || (depthPitch_ > 0));
    }
    RQ_ASSERT(rowPitch_ <= depthPitch_);
}

// The sizes and pitches are range-checked to int32_t before the main constructor applies its own
// rules, including the one for a slice pitch of 0.
WriteOnlyLockedTextureBox::WriteOnlyLockedTextureBox(const LockedTextureBox& box)
    : WriteOnlyLockedTextureBox(box.data_, ZQ::range_check_cast<int32_t>(box.dataSize_),
                                ZQ::range_check_cast<int32_t>(box.rowPitch_),
                                ZQ::range_check_cast<int32_t>(box.slicePitch_)) {}

} // namespace ari
