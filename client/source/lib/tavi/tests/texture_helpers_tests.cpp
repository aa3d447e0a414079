// Texture helpers: the largest mip index of a size, the memory estimate of a 2D texture in single
// precision, and the fatal end of texture compression.
#include "tavi/textures/texture_helpers.hpp"

#include "testing/fatal_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using ari::ResourceFormat;

TEST(TextureHelpers, MaxMipIsTheCeilingOfLog2OfTheLargerSide) {
    struct Case {
        uint32_t width, height, expected;
    };
    const Case cases[] = {
        {256, 256, 8},
        {300, 20, 9},
        {20, 300, 9},
        {1, 1, 0},
        {0, 0, 0},
        {0, 1, 0},
        {2, 1, 1},
        {3, 1, 2},
        {1024, 4, 10},
        {1025, 4, 11},
        {0x80000000u, 1, 31},
        {0xFFFFFFFFu, 1, 32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextureHelpers::calculateMaxMip(c.width, c.height), c.expected) << c.width << "x" << c.height;
}

TEST(TextureHelpers, MemoryUsageInSinglePrecision) {
    struct Case {
        uint32_t width, height, skip, count;
        ResourceFormat format;
        uint64_t expected;
    };
    const Case cases[] = {
        // (1 - 0.25^11) x 524288 x 1.3333334 truncates to 699050.
        {1024, 1024, 0, 11, ResourceFormat::BC1_UNORM, 699050},
        // Nothing at all: 0 without asking the format.
        {0, 0, 0, 5, ResourceFormat::UNKNOWN, 0},
        // One level: the top level itself (4 x 4 x 4 bytes x 0.75 x 1.3333334).
        {4, 4, 0, 1, ResourceFormat::A8R8G8B8, 64},
        // Two levels below 1024 x 1024: a 256 x 256 top of 32768 BC1 bytes, one level.
        {1024, 1024, 2, 1, ResourceFormat::BC1_UNORM, 32768},
        // Sides shift down to at least 1: a 1 x 1 BC1 level is one whole block.
        {16, 2, 4, 1, ResourceFormat::BC1_UNORM, 8},
        {16, 16, 40, 1, ResourceFormat::BC1_UNORM, 8},
        // No level.
        {64, 64, 0, 0, ResourceFormat::A8R8G8B8, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextureHelpers::calculateTextureMemoryUsageBytes(c.width, c.height, c.skip, c.count, c.format),
                  c.expected)
            << c.width << "x" << c.height << " skip " << c.skip << " count " << c.count;
}

TEST(TextureHelpers, SizesPast64BitsAreHeldAtTheMaximum) {
    EXPECT_EQ(TextureHelpers::calculateTextureMemoryUsageBytes(0xFFFFFFFFu, 0xFFFFFFFFu, 0, 32,
                                                               ResourceFormat::A32B32G32R32F),
              std::numeric_limits<uint64_t>::max());
}

TEST(TextureHelpersDeathTest, CompressionEndsTheProcess) {
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            TextureHelpers::handleTextureCompressorError();
        },
        meshfold::testing::literalPattern("Texture operations doesn't work in this configuration"));
}

} // namespace
