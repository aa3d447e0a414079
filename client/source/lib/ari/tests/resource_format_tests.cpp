/*
 * Pins the format table, the surface size arithmetic and the texture copy routine of the resource
 * format library. The tests are mostly tables of cases with hand-computed results, and a scoped
 * trace names the failing row. Sizes build on the format facts: block-compressed formats are
 * measured in whole 4x4 blocks, other formats in bytes per row rounded up. The copy tests write
 * into a buffer framed by guard bytes and compare it with an independently built image, so both
 * missing and stray writes show. The death tests match the text of the assertion that fires, so
 * they depend on the order of the library's checks as well as on their wording.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <span>
#include <vector>

#include "ari/resource_format.hpp"
#include "fatal_test_support.hpp"

namespace {

using ari::Box;
using ari::ResourceFormat;
using ari::ResourceType;
using ari::SurfaceInfo;

// One row of the format table (UNKNOWN's bits per pixel are fatal to ask for and not compared).
struct FormatRow {
    // Must equal the row's position in the table, which the test looks up by numeric value.
    ResourceFormat format;
    const char* name;
    // For block formats this is the average over the 16 pixels of a block: BC1 has 8 bytes, 64
    // bits, so 4 per pixel. Unused bits count too, as in the 64 of D32FS8X24.
    uint32_t bitsPerPixel;
    uint32_t bytesPerBlock; // 0: not block-compressed
    // The expected result of getDepthStencilBitsPerPixel. It is true as soon as either part
    // exists, so X24S8 has it with no depth bits at all.
    bool hasDepthStencil;
    uint32_t depthBits;
    uint32_t stencilBits;
    // Narrower than hasDepthStencil: D32FS8X24 has 32 depth bits and is still false here, as are
    // the stencil views X24S8 and X32TS8X24.
    bool depthFormat;
};

// Rows stand in enumerator order from 0 to 47. A new format needs its row at the matching
// position, or the order check of the table test stops there.
const FormatRow s_formats[] = {
    {ResourceFormat::UNKNOWN, "UNKNOWN", 0, 0, false, 0, 0, false},
    {ResourceFormat::R8G8B8, "R8G8B8", 24, 0, false, 0, 0, false},
    {ResourceFormat::A8R8G8B8, "A8R8G8B8", 32, 0, false, 0, 0, false},
    {ResourceFormat::X8R8G8B8, "X8R8G8B8", 32, 0, false, 0, 0, false},
    {ResourceFormat::R5G6B5, "R5G6B5", 16, 0, false, 0, 0, false},
    {ResourceFormat::A1R5G5B5, "A1R5G5B5", 16, 0, false, 0, 0, false},
    {ResourceFormat::A8, "A8", 8, 0, false, 0, 0, false},
    {ResourceFormat::A2B10G10R10, "A2B10G10R10", 32, 0, false, 0, 0, false},
    {ResourceFormat::A8B8G8R8, "A8B8G8R8", 32, 0, false, 0, 0, false},
    {ResourceFormat::X8B8G8R8, "X8B8G8R8", 32, 0, false, 0, 0, false},
    {ResourceFormat::G16R16, "G16R16", 32, 0, false, 0, 0, false},
    {ResourceFormat::A16B16G16R16, "A16B16G16R16", 64, 0, false, 0, 0, false},
    {ResourceFormat::R8_UINT, "R8_UINT", 8, 0, false, 0, 0, false},
    {ResourceFormat::R16_UINT, "R16_UINT", 16, 0, false, 0, 0, false},
    {ResourceFormat::R32_UINT, "R32_UINT", 32, 0, false, 0, 0, false},
    {ResourceFormat::G16R16_UINT, "G16R16_UINT", 32, 0, false, 0, 0, false},
    {ResourceFormat::L8, "L8", 8, 0, false, 0, 0, false},
    {ResourceFormat::A8L8, "A8L8", 16, 0, false, 0, 0, false},
    {ResourceFormat::D16_LOCKABLE, "D16_LOCKABLE", 16, 0, true, 16, 0, true},
    {ResourceFormat::D32, "D32", 32, 0, true, 32, 0, true},
    {ResourceFormat::D32FS8X24, "D32FS8X24", 64, 0, true, 32, 8, false},
    {ResourceFormat::D24S8, "D24S8", 32, 0, true, 24, 8, true},
    {ResourceFormat::D24X8, "D24X8", 32, 0, true, 24, 0, true},
    {ResourceFormat::X24S8, "X24S8", 32, 0, true, 0, 8, false},
    {ResourceFormat::X32TS8X24, "X32TS8X24", 64, 0, true, 0, 8, false},
    {ResourceFormat::D16, "D16", 16, 0, true, 16, 0, true},
    {ResourceFormat::L16, "L16", 16, 0, false, 0, 0, false},
    {ResourceFormat::D32F_LOCKABLE, "D32F_LOCKABLE", 32, 0, true, 32, 0, true},
    {ResourceFormat::R11G11B10F, "R11G11B10F", 32, 0, false, 0, 0, false},
    {ResourceFormat::R16F, "R16F", 16, 0, false, 0, 0, false},
    {ResourceFormat::G16R16F, "G16R16F", 32, 0, false, 0, 0, false},
    {ResourceFormat::A16B16G16R16F, "A16B16G16R16F", 64, 0, false, 0, 0, false},
    {ResourceFormat::R32F, "R32F", 32, 0, false, 0, 0, false},
    {ResourceFormat::G32R32F, "G32R32F", 64, 0, false, 0, 0, false},
    {ResourceFormat::A32B32G32R32F, "A32B32G32R32F", 128, 0, false, 0, 0, false},
    {ResourceFormat::A16B16G16R16UINT, "A16B16G16R16UINT", 64, 0, false, 0, 0, false},
    {ResourceFormat::A32B32G32R32UINT, "A32B32G32R32UINT", 128, 0, false, 0, 0, false},
    {ResourceFormat::BC1_UNORM, "BC1_UNORM", 4, 8, false, 0, 0, false},
    {ResourceFormat::BC2_UNORM, "BC2_UNORM", 8, 16, false, 0, 0, false},
    {ResourceFormat::BC3_UNORM, "BC3_UNORM", 8, 16, false, 0, 0, false},
    {ResourceFormat::BC4_UNORM, "BC4_UNORM", 4, 8, false, 0, 0, false},
    {ResourceFormat::BC4_SNORM, "BC4_SNORM", 4, 8, false, 0, 0, false},
    {ResourceFormat::BC5_UNORM, "BC5_UNORM", 8, 16, false, 0, 0, false},
    {ResourceFormat::BC6H_UF16, "BC6H_UF16", 8, 16, false, 0, 0, false},
    {ResourceFormat::BC6H_SF16, "BC6H_SF16", 8, 16, false, 0, 0, false},
    {ResourceFormat::BC7_UNORM, "BC7_UNORM", 8, 16, false, 0, 0, false},
    {ResourceFormat::DEPTH_INTZ, "DEPTH_INTZ", 32, 0, true, 24, 8, true},
    {ResourceFormat::COLOR_NULL, "COLOR_NULL", 0, 0, false, 0, 0, false},
};

TEST(AriResourceFormat, FormatTable) {
    // An ASSERT, because the loop indexes the table up to the library's count and a shorter table
    // would be read past its end.
    ASSERT_EQ(std::size(s_formats), ari::NUM_RESOURCE_FORMATS);
    for (uint32_t value = 0; value < ari::NUM_RESOURCE_FORMATS; ++value) {
        const FormatRow& row = s_formats[value];
        SCOPED_TRACE(row.name);
        // Stops at the first row out of place, since the later comparisons would otherwise report
        // mismatches that only follow from the shift.
        ASSERT_EQ(static_cast<uint32_t>(row.format), value);
        EXPECT_STREQ(ari::getResourceFormatName(row.format), row.name);
        // Closes the round trip from format to name and back. For UNKNOWN it proves little, as a
        // failed lookup returns the same value.
        EXPECT_EQ(ari::getResourceFormatFromName(row.name), row.format);
        // Only UNKNOWN is skipped; COLOR_NULL is a handled format and must answer 0.
        if (row.format != ResourceFormat::UNKNOWN) {
            EXPECT_EQ(ari::getBitsPerPixel(row.format), row.bitsPerPixel);
        }
        // 99 is a value no format yields, so the checks below show that the out-values are
        // written, to 0, even when the function returns false.
        uint32_t bytesPerBlock = 99, blockWidth = 99, blockHeight = 99;
        EXPECT_EQ(ari::getBlockCompressionInfo(row.format, &bytesPerBlock, &blockWidth, &blockHeight),
                  row.bytesPerBlock != 0);
        EXPECT_EQ(bytesPerBlock, row.bytesPerBlock);
        EXPECT_EQ(blockWidth, row.bytesPerBlock != 0 ? 4u : 0u);
        EXPECT_EQ(blockHeight, row.bytesPerBlock != 0 ? 4u : 0u);
        EXPECT_EQ(ari::isCompressedFormat(row.format), row.bytesPerBlock != 0);
        // Preset again so that a format without depth or stencil must still have both counts
        // written to 0.
        uint32_t depthBits = 99, stencilBits = 99;
        EXPECT_EQ(ari::getDepthStencilBitsPerPixel(row.format, depthBits, stencilBits), row.hasDepthStencil);
        EXPECT_EQ(depthBits, row.depthBits);
        EXPECT_EQ(stencilBits, row.stencilBits);
        // This variant has no success flag: a format without stencil simply gives 0.
        EXPECT_EQ(ari::getStencilBitsPerPixel(row.format), row.stencilBits);
        EXPECT_EQ(ari::isDepthFormat(row.format), row.depthFormat);
        // Both predicates must agree on all formats, including the combined ones for which they
        // are false.
        EXPECT_EQ(ari::isDepthStencilFormat(row.format), row.depthFormat);
    }
}

TEST(AriResourceFormat, NameLookupsAndFaces) {
    EXPECT_EQ(ari::getResourceFormatFromName("BC7_UNORM"), ResourceFormat::BC7_UNORM);
    // Lookup is exact: another case or a trailing space gives UNKNOWN instead of an assertion, so
    // callers have to check for it.
    EXPECT_EQ(ari::getResourceFormatFromName("bc7_unorm"), ResourceFormat::UNKNOWN);
    EXPECT_EQ(ari::getResourceFormatFromName("BC7_UNORM "), ResourceFormat::UNKNOWN);
    // Fixes the numeric value 46 itself, which a renumbering of the enum would change.
    EXPECT_STREQ(ari::getResourceFormatName(static_cast<ResourceFormat>(46)), "DEPTH_INTZ");
    // Each out-value is optional.
    uint32_t bytesPerBlock = 0;
    EXPECT_TRUE(ari::getBlockCompressionInfo(ResourceFormat::BC3_UNORM, &bytesPerBlock));
    EXPECT_EQ(bytesPerBlock, 16u);
    EXPECT_FALSE(ari::getBlockCompressionInfo(ResourceFormat::A8R8G8B8));
    // Face and index must be inverse to each other for the six faces; face 6 is fatal, as the next
    // test shows.
    for (uint32_t face = 0; face < 6; ++face) {
        EXPECT_EQ(ari::getCubeMapFaceIndex(ari::getCubeMapFace(face)), face);
    }
}

// 48 is the first value past the table. The assertion texts differ because the name comes from a
// keyed lookup, while the bits per pixel end in an unhandled case.
TEST(AriResourceFormatDeathTest, UnhandledValuesAreFatal) {
    EXPECT_FATAL_ASSERTION(ari::getBitsPerPixel(ResourceFormat::UNKNOWN), "false && \"Unhandled ResourceFormat\"");
    EXPECT_FATAL_ASSERTION(ari::getBitsPerPixel(static_cast<ResourceFormat>(48)),
                           "false && \"Unhandled ResourceFormat\"");
    EXPECT_FATAL_ASSERTION(ari::getResourceFormatName(static_cast<ResourceFormat>(48)), "hasKey(entries, lookupKey)");
    EXPECT_FATAL_ASSERTION(ari::getCubeMapFace(6), "faceIndex < 6");
}

struct SurfaceCase {
    // In pixels, also for block formats; the library does the rounding to blocks.
    uint32_t width, height, depth;
    ResourceFormat format;
    ResourceType type;
    // Slices and bytes per slice are 0 unless the type is a volume, and depth is then ignored: the
    // cube case with depth 8 expects 64 bytes, the size of a single 4x4 surface of 4-byte pixels.
    SurfaceInfo expected; // rows, slices, bytes, bytes per row, bytes per slice
};

// Compares field by field with EXPECT, so one failure names the field and does not hide the other
// four.
void expectSurface(const SurfaceInfo& actual, const SurfaceInfo& expected) {
    EXPECT_EQ(actual.numRows_, expected.numRows_);
    EXPECT_EQ(actual.numSlices_, expected.numSlices_);
    EXPECT_EQ(actual.numBytes_, expected.numBytes_);
    EXPECT_EQ(actual.numBytesPerRow_, expected.numBytesPerRow_);
    EXPECT_EQ(actual.numBytesPerSlice_, expected.numBytesPerSlice_);
}

TEST(AriSurfaceLayout, SurfaceSizes) {
    // Rows of a block format are rows of blocks. BC3 at 6x6 rounds up to 2x2 blocks of 16 bytes:
    // 32 bytes a row, 2 rows, 64 bytes. As a volume of depth 2 that becomes the slice size and the
    // total doubles to 128.
    const SurfaceCase cases[] = {
        {256, 256, 1, ResourceFormat::A8R8G8B8, ResourceType::TEXTURE, {256, 0, 262144, 1024, 0}},
        {64, 64, 1, ResourceFormat::BC1_UNORM, ResourceType::TEXTURE, {16, 0, 2048, 128, 0}},
        {3, 2, 1, ResourceFormat::R8G8B8, ResourceType::TEXTURE, {2, 0, 18, 9, 0}},
        {4, 4, 8, ResourceFormat::R32F, ResourceType::VOLUMETEXTURE, {4, 8, 512, 16, 64}},
        {4, 4, 8, ResourceFormat::R32F, ResourceType::CUBETEXTURE, {4, 0, 64, 16, 0}},
        // Partial bytes of a row round up.
        {3, 1, 1, ResourceFormat::BC1_UNORM, ResourceType::TEXTURE, {1, 0, 8, 8, 0}},
        {5, 1, 1, ResourceFormat::L8, ResourceType::TEXTURE, {1, 0, 5, 5, 0}},
        // Block-compressed levels below 4x4 and off the 4-pixel grid hold whole blocks.
        {2, 2, 1, ResourceFormat::BC1_UNORM, ResourceType::TEXTURE, {1, 0, 8, 8, 0}},
        {1, 1, 1, ResourceFormat::BC7_UNORM, ResourceType::TEXTURE, {1, 0, 16, 16, 0}},
        {6, 6, 1, ResourceFormat::BC3_UNORM, ResourceType::TEXTURE, {2, 0, 64, 32, 0}},
        {5, 9, 1, ResourceFormat::BC1_UNORM, ResourceType::TEXTURE, {3, 0, 48, 16, 0}},
        {6, 6, 2, ResourceFormat::BC3_UNORM, ResourceType::VOLUMETEXTURE, {2, 2, 128, 32, 64}},
        {0xFFFF, 1, 1, ResourceFormat::A32B32G32R32F, ResourceType::TEXTURE, {1, 0, 0xFFFF * 16, 0xFFFF * 16, 0}},
    };
    for (const SurfaceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.depth << " "
                                        << ari::getResourceFormatName(c.format));
        expectSurface(ari::getSurfaceInfo(c.width, c.height, c.depth, c.format, c.type), c.expected);
        // Sends the same case through the overloads that take a description, so that they cannot
        // drift from the one with plain extents.
        ari::SurfaceDesc desc;
        desc.format_ = c.format;
        desc.type_ = c.type;
        desc.width_ = c.width;
        desc.height_ = c.height;
        desc.depth_ = c.depth;
        expectSurface(ari::getSurfaceInfo(desc), c.expected);
        // A null box stands for the whole surface.
        expectSurface(ari::getSurfaceInfo(desc, nullptr), c.expected);
        // Here format and type come before the extents, the reverse of getSurfaceInfo.
        EXPECT_EQ(ari::getSurfaceSizeInBytes(c.format, c.type, c.width, c.height, c.depth), c.expected.numBytes_);
        // Within 32 bits the wide version must give the very same number; it differs only for
        // sizes that do not fit.
        EXPECT_EQ(ari::getSurfaceSizeInBytes64(c.format, c.type, c.width, c.height, c.depth), c.expected.numBytes_);
    }
}

// Extents from a file: sizes past 32 bits are counted in 64, sizes past 64 bits saturate.
TEST(AriSurfaceLayout, SixtyFourBitSizesOfLargeExtents) {
    // The largest extent: adding 3 to round up to blocks would wrap in 32 bits and give no blocks
    // at all.
    constexpr uint32_t kMax = 0xFFFFFFFF;
    // 2^16 x 2^16 pixels of 4 bytes are 2^34 bytes. The same extents are fatal for getSurfaceInfo,
    // whose byte count has 32 bits.
    EXPECT_EQ(ari::getSurfaceSizeInBytes64(ResourceFormat::A8R8G8B8, ResourceType::TEXTURE, 65536, 65536, 1),
              uint64_t{1} << 34);
    // 2^32 - 1 pixels round up to 2^30 blocks each way, and 2^60 blocks of 8 bytes are 2^63, which
    // still fits and must be exact.
    EXPECT_EQ(ari::getSurfaceSizeInBytes64(ResourceFormat::BC1_UNORM, ResourceType::TEXTURE, kMax, kMax, 1),
              uint64_t{0x40000000} * 0x40000000 * 8);
    // Nearly 2^64 pixels of 16 bytes come close to 2^68, so the result stays at the maximum
    // instead of wrapping to a small size.
    EXPECT_EQ(ari::getSurfaceSizeInBytes64(ResourceFormat::A32B32G32R32F, ResourceType::TEXTURE, kMax, kMax, 1),
              UINT64_MAX);
    EXPECT_EQ(ari::getSurfaceSizeInBytes64(ResourceFormat::L8, ResourceType::VOLUMETEXTURE, kMax, kMax, kMax),
              UINT64_MAX);
    // Depth counts for volumes only.
    EXPECT_EQ(ari::getSurfaceSizeInBytes64(ResourceFormat::L8, ResourceType::TEXTURE, 2, 2, kMax), 4u);
}

// Each level of a full chain, sizes halving down to 1: every level's buffer holds its blocks.
TEST(AriSurfaceLayout, MipChainsDownToOnePixel) {
    const struct {
        uint32_t width, height;
        ResourceFormat format;
        // One entry per level, from the full size down. The 8x2 chain with 4-byte pixels goes 8x2,
        // 4x1, 2x1, 1x1, which gives 64, 16, 8 and 4 bytes.
        std::vector<uint32_t> levelBytes;
    } chains[] = {
        // 24 -> 12 -> 6 -> 3 -> 1: 6x6, 3x3, 2x2, 1x1 and 1x1 blocks.
        {24, 24, ResourceFormat::BC3_UNORM, {576, 144, 64, 16, 16}},
        // 16x8 -> 8x4 -> 4x2 -> 2x1 -> 1x1.
        {16, 8, ResourceFormat::BC1_UNORM, {64, 16, 8, 8, 8}},
        {8, 2, ResourceFormat::A8R8G8B8, {64, 16, 8, 4}},
    };
    for (const auto& chain : chains) {
        SCOPED_TRACE(ari::getResourceFormatName(chain.format));
        const uint32_t levels = ari::calcNumMipLevels(chain.width, chain.height, 1);
        // Must stop the test on a mismatch, because the loop uses the level number as an index
        // into levelBytes.
        ASSERT_EQ(levels, chain.levelBytes.size());
        for (uint32_t level = 0; level < levels; ++level) {
            // The shorter side reaches 0 before the longer one is done: 8 >> 4 is 0 at the last
            // level of the 16x8 chain, and a zero extent is fatal.
            const uint32_t width = std::max(1u, chain.width >> level);
            const uint32_t height = std::max(1u, chain.height >> level);
            EXPECT_EQ(ari::getSurfaceInfo(width, height, 1, chain.format, ResourceType::TEXTURE).numBytes_,
                      chain.levelBytes[level])
                << "level " << level;
        }
    }
}

TEST(AriSurfaceLayout, SampleCountsAndMipCounts) {
    ari::SurfaceDesc desc;
    desc.format_ = ResourceFormat::A8R8G8B8;
    desc.type_ = ResourceType::TEXTURE;
    desc.width_ = 4;
    desc.height_ = 4;
    desc.depth_ = 1;
    // Types 0 and 1 both mean one sample, and 17, past the largest type tried here, falls back to
    // one as well.
    const struct { uint32_t type, samples; } sampleCases[] = {{0, 1}, {1, 1}, {4, 4}, {16, 16}, {17, 1}};
    for (const auto& c : sampleCases) {
        desc.multiSampleType_ = static_cast<ari::MultisampleType>(c.type);
        EXPECT_EQ(ari::getSampleCount(desc.multiSampleType_), c.samples) << c.type;
        // One sample of the 4x4 surface takes 4 * 4 * 4 = 64 bytes, so type 16 must give 1024.
        EXPECT_EQ(ari::getSurfaceSizeInBytes(desc), 64u * c.samples) << c.type;
    }

    // The longest of the three extents decides, and the count is its number of significant bits:
    // 1000 needs 10 bits, so 10 levels. Depth takes part too, as 4x4x300 has 9 levels because of
    // the 300.
    const struct {
        uint32_t width, height, depth, levels;
    } mipCases[] = {
        {1, 1, 1, 1},
        {2, 1, 1, 2},
        {3, 3, 1, 2},
        {256, 256, 1, 9},
        {1000, 1, 1, 10},
        {1024, 512, 1, 11},
        {4, 4, 300, 9},
        {16384, 1, 1, 15},
        // 2^21 - 1 rounds up to 2^21 as a float; counted exactly it still has 21 levels.
        {(1u << 21) - 1, 1, 1, 21},
        {0xFFFFFFFF, 1, 1, 32},
    };
    for (const auto& c : mipCases) {
        EXPECT_EQ(ari::calcNumMipLevels(c.width, c.height, c.depth), c.levels)
            << c.width << "x" << c.height << "x" << c.depth;
    }
}

TEST(AriSurfaceLayout, SubBoxes) {
    const struct {
        // Given as left, top, front, right, bottom, back, where the last three are exclusive: a
        // box ending at 16 fits a surface 16 wide, and 17 does not. The empty box at the far
        // corner still counts as inside.
        Box box;
        bool inside;
    } cases[] = {
        {{0, 0, 0, 16, 16, 1}, true},  {{4, 4, 0, 8, 8, 1}, true},    {{0, 0, 0, 17, 16, 1}, false},
        {{0, 0, 0, 16, 17, 1}, false}, {{0, 0, 0, 16, 16, 2}, false}, {{-1, 0, 0, 4, 4, 1}, false},
        {{0, -1, 0, 4, 4, 1}, false},  {{0, 0, -1, 4, 4, 1}, false},  {{16, 16, 1, 16, 16, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.box.left_ << "," << c.box.top_ << "," << c.box.front_ << " - "
                                        << c.box.right_ << "," << c.box.bottom_ << "," << c.box.back_);
        EXPECT_EQ(ari::isSubBox(16, 16, 1, &c.box), c.inside);
    }
    // No box means the whole surface, which is trivially inside.
    EXPECT_TRUE(ari::isSubBox(16, 16, 1, nullptr));

    ari::SurfaceDesc desc;
    desc.format_ = ResourceFormat::BC1_UNORM;
    desc.type_ = ResourceType::TEXTURE;
    desc.width_ = 16;
    desc.height_ = 16;
    desc.depth_ = 1;
    // Covers x 4 to 12 and y 8 to 16, so 8x8 pixels.
    const Box box{4, 8, 0, 12, 16, 1};
    EXPECT_TRUE(ari::isSubBox(desc, &box));
    // 8x8 pixels are 2x2 BC1 blocks: 2 rows of 16 bytes, 32 in all.
    expectSurface(ari::getSurfaceInfo(desc, &box), {2, 0, 32, 16, 0});
    // This overload takes no surface and sizes the box alone: 8 rows of 8 pixels at 4 bytes are
    // 256 bytes.
    expectSurface(ari::getSurfaceInfo(box, ResourceFormat::A8R8G8B8, ResourceType::TEXTURE), {8, 0, 256, 32, 0});
}

TEST(AriSurfaceLayoutDeathTest, BadExtentsAreFatal) {
    ari::SurfaceDesc desc;
    desc.format_ = ResourceFormat::A8R8G8B8;
    desc.type_ = ResourceType::TEXTURE;
    desc.width_ = 16;
    desc.height_ = 16;
    desc.depth_ = 1;
    // One pixel past the right edge of the 16x16 surface.
    const Box outside{0, 0, 0, 17, 16, 1};
    // Right lies before left, so the box itself is invalid and fails before it is compared with
    // the surface.
    const Box reversed{5, 0, 0, 4, 1, 1};
    // A box without width is not rejected as a box; it fails later, when its width of 0 reaches
    // the extent check.
    const Box empty{0, 0, 0, 0, 4, 1};
    // Some calls capture the description and boxes above by reference, so these have to outlive
    // the table.
    const struct {
        const char* name;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"zero width", [] { ari::getSurfaceInfo(0, 4, 1, ResourceFormat::L8, ResourceType::TEXTURE); }, "0 < width"},
        {"zero height", [] { ari::getSurfaceInfo(4, 0, 1, ResourceFormat::L8, ResourceType::TEXTURE); }, "0 < height"},
        {"zero depth", [] { ari::getSurfaceInfo(4, 4, 0, ResourceFormat::L8, ResourceType::TEXTURE); }, "0 < depth"},
        {"too large", [] { ari::getSurfaceInfo(65536, 65536, 1, ResourceFormat::A8R8G8B8, ResourceType::TEXTURE); },
         "bytes <= std::numeric_limits<uint32_t>::max()"},
        {"mips of nothing", [] { ari::calcNumMipLevels(0, 4, 1); }, "width > 0 && height > 0 && depth > 0"},
        {"reversed box", [&] { ari::isSubBox(16, 16, 1, &reversed); }, "!box || box->isValid()"},
        {"zero extent", [] { ari::isSubBox(0, 16, 1, nullptr); }, "width > 0"},
        {"box outside", [&] { ari::getSurfaceInfo(desc, &outside); }, "isSubBox( desc, pBox )"},
        {"empty box", [&] { ari::getSurfaceInfo(empty, ResourceFormat::L8, ResourceType::TEXTURE); }, "0 < width"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(c.call(), c.text);
    }
}

TEST(AriSurfaceLayout, ByteOffsetOfBox) {
    const Box bcBox{8, 4, 0, 16, 8, 1};
    // Pixel offsets turn into block offsets first: left 8 is block 2 and top 4 is block row 1, so
    // 1 * 128 + 2 * 8 = 144.
    EXPECT_EQ(ari::calculateByteOffsetOfBoxInTexture(&bcBox, ResourceFormat::BC1_UNORM, 128, 2048), 144u);
    // A box ending at a 6x6 level's edge covers its partial edge blocks: 2 blocks of 8 bytes a row.
    const Box edgeBox{4, 4, 0, 6, 6, 1};
    // The box starts at block 1 of block row 1, so 16 + 8 = 24. Its right edge at 6 rounds up to 2
    // blocks, exactly the row pitch of 16.
    EXPECT_EQ(ari::calculateByteOffsetOfBoxInTexture(&edgeBox, ResourceFormat::BC1_UNORM, 16, 32), 24u);
    const Box box{2, 3, 1, 4, 4, 2};
    // One slice, three rows and two pixels in: 1024 + 3 * 64 + 2 * 4 = 1224.
    EXPECT_EQ(ari::calculateByteOffsetOfBoxInTexture(&box, ResourceFormat::A8R8G8B8, 64, 1024), 1224u);
    // Without a box the offset is the start of the texture.
    EXPECT_EQ(ari::calculateByteOffsetOfBoxInTexture(nullptr, ResourceFormat::A8R8G8B8, 64, 1024), 0u);
    // A deep slice lies past 4 GiB: the offset does not wrap.
    const Box deep{0, 0, 70000, 4, 4, 70001};
    // 70000 * 100000 is 7000000000, above the 4294967295 that 32 bits can hold.
    EXPECT_EQ(ari::calculateByteOffsetOfBoxInTexture(&deep, ResourceFormat::A8R8G8B8, 64, 100000), 7000000000u);
}

TEST(AriSurfaceLayoutDeathTest, BadBoxOffsetsAreFatal) {
    // A block format can only be addressed at block corners, so left and top must be multiples of
    // 4; 2 is not.
    static const Box s_unalignedLeft{2, 0, 0, 6, 4, 1};
    static const Box s_unalignedTop{0, 2, 0, 4, 6, 1};
    // Right edge 6 needs 2 blocks of 8 bytes, 16 in all, against a row pitch of 8. Rounding down
    // to one block would wrongly let it pass.
    static const Box s_partialPastTheRow{0, 0, 0, 6, 4, 1};
    // The same for height: bottom 6 needs two block rows of 8 bytes, and the slice holds only 8.
    static const Box s_partialPastTheSlice{0, 0, 0, 4, 6, 1};
    // Used with both kinds of format: 20 pixels are 5 BC1 blocks, 40 bytes against a pitch of 32,
    // or 80 plain bytes against 64.
    static const Box s_wide{0, 0, 0, 20, 4, 1};
    static const Box s_tall{0, 0, 0, 4, 20, 1};
    // Well formed in itself, but its left edge lies before the surface, where an unsigned offset
    // could not express it.
    static const Box s_negative{-4, 0, 0, 4, 4, 1};
    const struct {
        const char* name;
        // Null in the first row: the pitches are checked even when there is no box to place.
        const Box* box;
        ResourceFormat format;
        uint32_t rowPitch, depthPitch;
        const char* text;
    } cases[] = {
        {"no row pitch", nullptr, ResourceFormat::A8R8G8B8, 0, 64, "rowPitch > 0 && depthPitch > 0"},
        {"unaligned left", &s_unalignedLeft, ResourceFormat::BC1_UNORM, 64, 1024, "(box->left_ % blockWidth) == 0"},
        {"unaligned top", &s_unalignedTop, ResourceFormat::BC1_UNORM, 64, 1024, "(box->top_ % blockHeight) == 0"},
        {"partial block past the row", &s_partialPastTheRow, ResourceFormat::BC1_UNORM, 8, 1024,
         "numBytesForRightExtent <= rowPitch"},
        {"partial block past the slice", &s_partialPastTheSlice, ResourceFormat::BC1_UNORM, 8, 8,
         "numBytesForRightBottomExtent <= depthPitch"},
        {"past the row", &s_wide, ResourceFormat::BC1_UNORM, 32, 1024, "numBytesForRightExtent <= rowPitch"},
        {"past the slice", &s_tall, ResourceFormat::BC1_UNORM, 32, 32, "numBytesForRightBottomExtent <= depthPitch"},
        {"plain past the row", &s_wide, ResourceFormat::A8R8G8B8, 64, 4096, "numBytesForRightExtent <= rowPitch"},
        {"before the surface", &s_negative, ResourceFormat::A8R8G8B8, 64, 4096,
         "box->isValid() && box->left_ >= 0 && box->top_ >= 0 && box->front_ >= 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(ari::calculateByteOffsetOfBoxInTexture(c.box, c.format, c.rowPitch, c.depthPitch),
                               c.text);
    }
}

// A destination framed by guard bytes, pre-filled so that untouched bytes show.
struct GuardedDestination {
    static constexpr size_t GUARD = 16;
    // Differs from UNTOUCHED, so a failure tells a write outside the region from one inside it
    // that should not have happened.
    static constexpr uint8_t GUARD_BYTE = 0xAB;
    static constexpr uint8_t UNTOUCHED = 0xCD;

    // The region is refilled after the whole buffer was set to the guard value, which leaves 16
    // guard bytes on either side.
    explicit GuardedDestination(size_t size) : bytes(GUARD + size + GUARD, GUARD_BYTE), size(size) {
        std::fill(region(), region() + size, UNTOUCHED);
    }
    // Points into the vector, so it holds only as long as the vector is not resized.
    uint8_t* region() { return bytes.data() + GUARD; }
    ZQ::WriteOnlyArrayView view() { return ZQ::WriteOnlyArrayView(region(), static_cast<int32_t>(size)); }
    // Checks both sides in one pass: index i runs through the front guard, GUARD + size + i
    // through the one behind the region.
    bool guardsIntact() const {
        for (size_t i = 0; i < GUARD; ++i) {
            if (bytes[i] != GUARD_BYTE || bytes[GUARD + size + i] != GUARD_BYTE) {
                return false;
            }
        }
        return true;
    }

    std::vector<uint8_t> bytes;
    size_t size;
};

// Counts up from 1 so that neighbouring bytes differ and a misplaced row shows. The compared
// copies use at most 120 bytes, so no copied value equals the guard or untouched byte; from 256
// bytes on the values repeat.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i + 1);
    }
    return bytes;
}

// What the destination must hold: each described row copied, every other byte untouched.
std::vector<uint8_t> expectedRows(size_t destSize, const std::vector<uint8_t>& src, uint32_t destRowPitch,
                                  uint32_t destDepthPitch, uint32_t srcRowPitch, uint32_t srcDepthPitch,
                                  uint32_t numRows, uint32_t numBytesPerRow, uint32_t numSlices) {
    // Padding is expected to keep the fill value, so a copy that spills into it fails the
    // comparison.
    std::vector<uint8_t> expected(destSize, GuardedDestination::UNTOUCHED);
    for (uint32_t slice = 0; slice < numSlices; ++slice) {
        for (uint32_t row = 0; row < numRows; ++row) {
            // Source and destination each step by their own pitches: with depth pitches 32 and 40,
            // slice 1 is read from byte 32 and written at byte 40.
            std::copy_n(src.begin() + slice * srcDepthPitch + row * srcRowPitch, numBytesPerRow,
                        expected.begin() + slice * destDepthPitch + row * destRowPitch);
        }
    }
    return expected;
}

TEST(AriCopyTextureData, WholeAndRowByRowCopies) {
    const struct {
        const char* name;
        // With 0 slices the depth pitches are given as 0 and follow from the rows.
        uint32_t destRowPitch, destDepthPitch, srcRowPitch, srcDepthPitch;
        uint32_t numRows, numBytesPerRow, numSlices, numBytesPerSlice;
        // Forbids writing padding. With pitch 16 and 12 bytes a row it turns one copy of 64 bytes
        // into four of 12; with pitch 12 there is no padding, and one copy is still right.
        bool exactBytesOnly;
        size_t destSize;
        bool whole; // one copy of the whole block, padding included
    } cases[] = {
        {"equal pitches, padding copied", 16, 64, 16, 64, 4, 12, 1, 48, false, 64, true},
        {"equal pitches, exact bytes only", 16, 64, 16, 64, 4, 12, 1, 48, true, 64, false},
        {"tight equal pitches, exact bytes", 12, 48, 12, 48, 4, 12, 1, 48, true, 48, true},
        {"wider destination rows", 16, 64, 12, 48, 4, 12, 1, 48, false, 64, false},
        {"narrower destination rows", 12, 48, 16, 64, 4, 12, 1, 48, false, 48, false},
        {"no slices: pitches from rows", 16, 0, 12, 0, 4, 12, 0, 0, false, 64, false},
        {"no slices, equal pitches", 16, 0, 16, 0, 4, 12, 0, 0, false, 64, true},
        {"volume with slice padding", 8, 40, 8, 32, 4, 6, 3, 32, false, 120, false},
        {"volume, equal layouts", 8, 40, 8, 40, 4, 6, 3, 32, false, 120, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Mirrors the rule for 0 slices: it is a single slice whose depth pitch is row pitch times
        // rows, such as 16 * 4 = 64.
        const uint32_t slices = c.numSlices == 0 ? 1 : c.numSlices;
        const uint32_t srcDepthPitch = c.numSlices == 0 ? c.srcRowPitch * c.numRows : c.srcDepthPitch;
        const uint32_t destDepthPitch = c.numSlices == 0 ? c.destRowPitch * c.numRows : c.destDepthPitch;
        // Exactly as long as the source layout describes, with nothing to spare behind the last
        // slice.
        const std::vector<uint8_t> src = pattern(srcDepthPitch * slices);
        GuardedDestination dest(c.destSize);
        // Gets the raw pitches of the case, zeros included, so the library has to derive the
        // missing ones itself.
        ari::copyTextureData(dest.view(), c.destRowPitch, c.destDepthPitch, src, c.srcRowPitch, c.srcDepthPitch,
                             c.numRows, c.numBytesPerRow, c.numSlices, c.numBytesPerSlice, c.exactBytesOnly);
        EXPECT_TRUE(dest.guardsIntact());
        const std::vector<uint8_t> written(dest.region(), dest.region() + c.destSize);
        if (c.whole) {
            // A whole copy needs equal layouts, so the destination's depth pitch measures the
            // source as well; source padding is expected in the result.
            std::vector<uint8_t> expected(src.begin(), src.begin() + destDepthPitch * slices);
            expected.resize(c.destSize, GuardedDestination::UNTOUCHED);
            EXPECT_EQ(written, expected);
        } else {
            EXPECT_EQ(written, expectedRows(c.destSize, src, c.destRowPitch, destDepthPitch, c.srcRowPitch,
                                            srcDepthPitch, c.numRows, c.numBytesPerRow, slices));
        }
    }
}

TEST(AriCopyTextureData, PlainDestinationIsViewedByItsPitches) {
    // 0 slices, 4 rows of 12 bytes from pitch 12 into pitch 16: the view is 16 x 4 bytes.
    const std::vector<uint8_t> src = pattern(48);
    GuardedDestination dest(64);
    // A bare pointer carries no size, so the overload derives it from the pitches; the source's
    // depth pitch of 0 likewise becomes 12 * 4 = 48.
    ari::copyTextureData(static_cast<void*>(dest.region()), 16, 0, src, 12, 0, 4, 12, 0, 0, true);
    EXPECT_TRUE(dest.guardsIntact());
    EXPECT_EQ(std::vector<uint8_t>(dest.region(), dest.region() + 64), expectedRows(64, src, 16, 64, 12, 48, 4, 12, 1));

    // Two slices viewed as depth pitch x slices.
    const std::vector<uint8_t> volume = pattern(64);
    // Two slices at depth pitch 40 make 80 bytes. Only 32 of each are filled, so the last 8 of
    // each slice must stay untouched.
    GuardedDestination slices(80);
    ari::copyTextureData(static_cast<void*>(slices.region()), 8, 40, volume, 8, 32, 4, 8, 2, 32, false);
    EXPECT_TRUE(slices.guardsIntact());
    EXPECT_EQ(std::vector<uint8_t>(slices.region(), slices.region() + 80),
              expectedRows(80, volume, 8, 40, 8, 32, 4, 8, 2));
}

TEST(AriCopyTextureDataDeathTest, BadLayoutsAreFatal) {
    static const std::vector<uint8_t> s_src = pattern(256);
    static uint8_t s_dest[256];
    struct Args {
        // The size claimed by the view, which may be smaller than the real buffer of 256 bytes;
        // the checks have to go by the claim.
        int32_t viewSize;
        uint32_t destRowPitch, destDepthPitch, srcRowPitch, srcDepthPitch;
        uint32_t numRows, numBytesPerRow, numSlices, numBytesPerSlice;
        // Passes an empty span, whose data pointer is null.
        bool nullSource = false;
        // The source's size: the copy may read no byte past it.
        size_t sourceSize = 256;
    };
    // A row can break more than one rule, and the text names the check that must fire first. With
    // 4 rows of 8 in a depth pitch of 16, two slices total 32 and pass the first check, so only
    // the later one per slice catches the overlap.
    const struct {
        const char* name;
        Args args;
        const char* text;
    } cases[] = {
        {"slices smaller than rows",
         {256, 16, 32, 16, 64, 4, 16, 1, 16},
         "(destDepthPitch * numSlices) >= (destRowPitch * numRows)"},
        {"view too small for 0 slices",
         {60, 16, 0, 12, 0, 4, 12, 0, 0},
         "dest.size() >= static_cast<ssize_t>((destDepthPitch * numSlices))"},
        // In 32 bits 0x80000010 x 2 wraps to 32 and would pass.
        {"wrapping slice total",
         {32, 16, 0x80000010, 16, 0x80000010, 2, 16, 2, 16},
         "dest.size() >= static_cast<ssize_t>((destDepthPitch * numSlices))"},
        {"no destination rows", {256, 0, 64, 16, 64, 4, 16, 1, 64}, "0 < destRowPitch"},
        {"destination row past slice", {256, 128, 64, 16, 64, 1, 16, 2, 16}, "destRowPitch <= destDepthPitch"},
        {"no source", {256, 16, 64, 16, 64, 4, 16, 1, 64, true}, "src"},
        {"no source rows", {256, 16, 64, 0, 64, 4, 16, 1, 64}, "0 < srcRowPitch"},
        {"source row past slice", {256, 16, 64, 128, 64, 4, 16, 1, 64}, "srcRowPitch <= srcDepthPitch"},
        {"no rows", {256, 16, 64, 16, 64, 0, 16, 1, 64}, "0 < numRows"},
        {"empty rows", {256, 16, 64, 16, 64, 4, 0, 1, 64}, "0 < numBytesPerRow"},
        {"row wider than destination", {256, 16, 64, 32, 64, 2, 20, 1, 64}, "numBytesPerRow <= destRowPitch"},
        {"row wider than source", {256, 32, 64, 16, 64, 2, 20, 1, 64}, "numBytesPerRow <= srcRowPitch"},
        {"slice smaller than row", {256, 16, 64, 16, 64, 4, 16, 1, 8}, "numBytesPerRow <= numBytesPerSlice"},
        {"slice larger than destination", {256, 16, 64, 16, 128, 4, 16, 1, 96}, "numBytesPerSlice <= destDepthPitch"},
        {"slice larger than source", {256, 16, 128, 16, 64, 4, 16, 1, 96}, "numBytesPerSlice <= srcDepthPitch"},
        {"rows run into the next source slice",
         {256, 16, 64, 16, 32, 4, 16, 2, 16},
         "numRows * srcRowPitch <= srcDepthPitch"},
        // One slice of 48 bytes: four rows of 16 would be read past the source's end.
        {"rows run past a single source slice",
         {64, 16, 64, 16, 48, 4, 16, 1, 16, false, 48},
         "numRows * srcRowPitch <= srcDepthPitch"},
        {"rows run into the next destination slice",
         {32, 8, 16, 8, 32, 4, 8, 2, 8},
         "numRows * destRowPitch <= destDepthPitch"},
        // The layouts describe two slices of 48 bytes; the source holds one. In one piece and row by
        // row, the copy reads nothing past it.
        {"same layout, source of one slice for two",
         {256, 16, 48, 16, 48, 3, 16, 2, 48, false, 48},
         "sourceEnd <= src.size()"},
        {"row by row, source of one slice for two",
         {256, 16, 48, 16, 48, 3, 12, 2, 48, false, 48},
         "sourceEnd <= src.size()"},
        {"last row past the source", {256, 16, 64, 16, 64, 4, 16, 1, 64, false, 63}, "sourceEnd <= src.size()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Args a = c.args;
        // Cut to exactly sourceSize, so the span's length is what the check sees. In the 63-byte
        // case the last row ends at 3 * 16 + 16 = 64, one byte too far. The size must not exceed
        // the 256 bytes of s_src.
        const std::vector<uint8_t> source(s_src.begin(), s_src.begin() + static_cast<std::ptrdiff_t>(a.sourceSize));
        EXPECT_FATAL_ASSERTION(
            ari::copyTextureData(ZQ::WriteOnlyArrayView(s_dest, a.viewSize), a.destRowPitch, a.destDepthPitch,
                                 a.nullSource ? std::span<const uint8_t>() : std::span(source), a.srcRowPitch,
                                 a.srcDepthPitch, a.numRows, a.numBytesPerRow, a.numSlices, a.numBytesPerSlice, false),
            c.text);
    }
}

TEST(AriLockedTextureBox, WriteOnlyBox) {
    std::vector<uint8_t> bytes(256);
    // The arguments are buffer, size, row pitch and depth pitch. A depth pitch of 0 stands for a
    // single slice and becomes the whole size, 256.
    ari::WriteOnlyLockedTextureBox box(bytes.data(), 256, 64, 0);
    EXPECT_EQ(box.getRowPitch(), 64);
    EXPECT_EQ(box.getDepthPitch(), 256);
    EXPECT_EQ(box.getOutputBuffer().size(), 256);
    ari::LockedTextureBox record;
    record.data_ = bytes.data();
    record.dataSize_ = 256;
    record.rowPitch_ = 32;
    record.slicePitch_ = 128;
    // Built from a lock record, the box takes slicePitch_ as its depth pitch.
    ari::WriteOnlyLockedTextureBox fromRecord(record);
    EXPECT_EQ(fromRecord.getRowPitch(), 32);
    EXPECT_EQ(fromRecord.getDepthPitch(), 128);
    // A null buffer of size 0 is allowed, and only there may the row pitch be 0; the depth pitch
    // then also stays 0.
    ari::WriteOnlyLockedTextureBox empty(nullptr, 0, 0, 0);
    EXPECT_EQ(empty.getDepthPitch(), 0);
}

TEST(AriLockedTextureBoxDeathTest, BadPitchesAreFatal) {
    static uint8_t s_bytes[256];
    const struct {
        // Signed, so that negative sizes and pitches can be passed and caught rather than turning
        // into huge values.
        int32_t size, rowPitch, depthPitch;
        // Also serves as the trace label. Order matters: row pitch 300 exceeds the 256-byte buffer
        // and would exceed a depth pitch derived from it too, but the buffer check has to report
        // it.
        const char* text;
    } cases[] = {
        {256, -1, 0, "rowPitch_ >= 0"},
        {256, 64, -1, "depthPitch_ >= 0"},
        {256, 300, 0, "rowPitch_ <= outputBuffer_.size()"},
        {256, 64, 512, "depthPitch_ <= outputBuffer_.size()"},
        {256, 0, 128, "(outputBuffer_.size() == 0) || (rowPitch_ > 0)"},
        {256, 128, 64, "rowPitch_ <= depthPitch_"},
        {-1, 0, 0, "size_ >= 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FATAL_ASSERTION(ari::WriteOnlyLockedTextureBox(s_bytes, c.size, c.rowPitch, c.depthPitch), c.text);
    }
}

} // namespace
