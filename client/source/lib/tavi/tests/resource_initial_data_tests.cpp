#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "tavi/resources/resource_initial_data.hpp"

namespace {

using ari::ResourceFormat;
using ari::ResourceType;
using Tavi::BufferInitialData;
using Tavi::LevelChain;
using Tavi::TextureInitialData;

// The chain of a texture whose first level is `width` x `height` x `depth` (levels 0: all).
LevelChain initialDataChain(ResourceType type, uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                            uint32_t sets, ResourceFormat format) {
    const std::optional<LevelChain> made = LevelChain::of(type, format, {width, height, depth}, levels, sets);
    EXPECT_TRUE(made.has_value());
    return made.value_or(*LevelChain::of(ResourceType::TEXTURE, format, {1, 1, 1}, 1, 1));
}

const uint8_t MARKER[8] = {0xB7, 0x00, 0xF0, 0xEE, 0x0B, 0xEF, 0xCD, 0xAB};

// An empty block is the two markers back to back; its data lies between them.
TEST(TaviBufferInitialData, EmptyBlockHoldsTwoMarkers) {
    BufferInitialData data(0);
    EXPECT_EQ(data.getSize(), 0);
    EXPECT_EQ(data.getData().size(), 0u);
    EXPECT_EQ(std::memcmp(data.getData().data() - 8, MARKER, 8), 0);
    EXPECT_EQ(std::memcmp(data.getData().data(), MARKER, 8), 0);
    data.assertDebugMarkersOK();
}

TEST(TaviBufferInitialData, WriterFillsTheData) {
    BufferInitialData data(100);
    data.write([](uint8_t* bytes, int32_t size) {
        ASSERT_EQ(size, 100);
        std::iota(bytes, bytes + size, uint8_t{0});
    });
    EXPECT_EQ(data.getData()[99], 99);
    EXPECT_EQ(std::memcmp(data.getData().data() + 100, MARKER, 8), 0);
    EXPECT_THROW(data.write({}), std::bad_function_call);
}

TEST(TaviBufferInitialDataDeathTest, GuardsCatchWritesPastTheData) {
    EXPECT_FATAL_ASSERTION(BufferInitialData(100).write([](uint8_t* bytes, int32_t size) {
        std::memset(bytes, 0, static_cast<size_t>(size) + 1);
    }),
                           "memcmp( tempBuffer_.get() + sizeof(BUFFER_DEBUG_MARKER) + size_, &BUFFER_DEBUG_MARKER, "
                           "sizeof(BUFFER_DEBUG_MARKER) ) == 0");
    EXPECT_FATAL_ASSERTION(BufferInitialData(100).write([](uint8_t* bytes, int32_t) { bytes[-1] = 0; }),
                           "memcmp( tempBuffer_.get(), &BUFFER_DEBUG_MARKER, sizeof(BUFFER_DEBUG_MARKER) ) == 0");
    EXPECT_FATAL_ASSERTION(BufferInitialData(-1), "size >= 0");
}

// 256x128 A8R8G8B8 with a full chain: 9 levels down to 1x1, each box pointing at its level right
// after the previous level's marker.
TEST(TaviTextureInitialData, FullChainOfA2DTexture) {
    TextureInitialData data(initialDataChain(ResourceType::TEXTURE, 256, 128, 1, 0, 1, ResourceFormat::A8R8G8B8));
    ASSERT_EQ(data.getNumLevels(), 9u);
    EXPECT_EQ(data.getLevels().size(), 9u);
    size_t levelBytes = 0;
    for (uint32_t level = 0; level < 9; ++level) {
        const uint32_t width = std::max(256u >> level, 1u);
        const uint32_t height = std::max(128u >> level, 1u);
        const ari::LockedTextureBox& box = data.getLevel(level, 0);
        EXPECT_EQ(box.dataSize_, 4u * width * height) << level;
        EXPECT_EQ(box.rowPitch_, 4u * width) << level;
        levelBytes += box.dataSize_;
        EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(box.data_) - 8, MARKER, 8), 0) << level;
    }
    EXPECT_EQ(data.getBlock().size(), 9 * 32 + 8 * 10 + levelBytes);
    EXPECT_EQ(data.getLevel(0, 0).data_, data.getBlock().data() + 9 * 32 + 8);
}

// Block-compressed levels are whole 4x4 blocks: 6x6 BC1 uses 8x8, 4x4 and 4x4.
TEST(TaviTextureInitialData, BlockCompressedLevelsRoundUpToBlocks) {
    TextureInitialData data(initialDataChain(ResourceType::TEXTURE, 6, 6, 1, 0, 1, ResourceFormat::BC1_UNORM));
    ASSERT_EQ(data.getNumLevels(), 3u);
    const uint32_t expected[] = {8, 4, 4};
    for (uint32_t level = 0; level < 3; ++level) {
        const ari::SurfaceInfo info =
            ari::getSurfaceInfo(expected[level], expected[level], 1, ResourceFormat::BC1_UNORM, ResourceType::TEXTURE);
        EXPECT_EQ(data.getLevel(level, 0).dataSize_, info.numBytes_) << level;
        EXPECT_EQ(data.getLevel(level, 0).rowPitch_, info.numBytesPerRow_) << level;
    }
}

// Boxes are set-major; each set opens with its own marker; cube textures have six sets.
TEST(TaviTextureInitialData, SetsAndLevels) {
    TextureInitialData cube(initialDataChain(ResourceType::CUBETEXTURE, 8, 8, 1, 4, 6, ResourceFormat::A8R8G8B8));
    EXPECT_EQ(&cube.getLevel(2, 1), &cube.getLevels()[6]);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(cube.getLevel(0, 1).data_) - 8, MARKER, 8), 0);
    TextureInitialData volume(initialDataChain(ResourceType::VOLUMETEXTURE, 4, 4, 8, 0, 1, ResourceFormat::A8R8G8B8));
    ASSERT_EQ(volume.getNumLevels(), 3u) << "the depth adds no level";
    EXPECT_EQ(volume.getLevel(2, 0).slicePitch_, 4u);
    EXPECT_EQ(volume.getLevel(2, 0).dataSize_, 8u) << "the last level is 1x1 and two slices deep";

    cube.writeLevel([](const ari::LockedTextureBox& box) { std::memset(box.data_, 0x5A, box.dataSize_); }, 3, 5);
    EXPECT_EQ(static_cast<uint8_t*>(cube.getLevel(3, 5).data_)[0], 0x5A);
    EXPECT_THROW(cube.writeLevel({}, 0, 0), std::bad_function_call);
}

// A chain no texture can have is refused by the chain itself, before any staging data exists.
TEST(TaviLevelChain, ChainsNoTextureCanHaveAreRefused) {
    const auto a8r8g8b8 = ResourceFormat::A8R8G8B8;
    EXPECT_FALSE(LevelChain::of(ResourceType::CUBETEXTURE, a8r8g8b8, {8, 8, 1}, 0, 5));
    EXPECT_FALSE(LevelChain::of(ResourceType::CUBETEXTURE, a8r8g8b8, {8, 4, 1}, 0, 6));
    EXPECT_FALSE(LevelChain::of(ResourceType::VOLUMETEXTURE, a8r8g8b8, {8, 8, 8}, 0, 2));
    EXPECT_FALSE(LevelChain::of(ResourceType::TEXTURE, a8r8g8b8, {0, 8, 1}, 0, 1));
    EXPECT_FALSE(LevelChain::of(ResourceType::TEXTURE, a8r8g8b8, {256, 128, 1}, 10, 1));
    EXPECT_FALSE(LevelChain::of(ResourceType::TEXTURE, a8r8g8b8, {8, 8, 2}, 1, 1));
    // A device halves a volume's width and height until both are 0: its depth adds no level.
    EXPECT_FALSE(LevelChain::of(ResourceType::VOLUMETEXTURE, a8r8g8b8, {1, 2, 4}, 3, 1));
    EXPECT_EQ(LevelChain::of(ResourceType::VOLUMETEXTURE, a8r8g8b8, {1, 2, 4}, 0, 1)->levels(), 2u);
    EXPECT_EQ(LevelChain::of(ResourceType::TEXTURE, a8r8g8b8, {256, 128, 1}, 0, 1)->levels(), 9u);
}

// Levels are the first level's extents halved, each at least 1, never rounded to blocks: a 36 x 36
// BC1 texture at skip 1 is the file's 18, 9, 4, 2, 1, each in whole blocks of its own.
TEST(TaviLevelChain, LevelsHalveTheFirstLevelsOwnExtents) {
    const LevelChain full = initialDataChain(ResourceType::TEXTURE, 36, 36, 1, 0, 1, ResourceFormat::BC1_UNORM);
    const LevelChain skipped = full.sub(1, 5);
    const uint32_t sides[] = {18, 9, 4, 2, 1};
    const uint32_t blocks[] = {5, 3, 1, 1, 1};
    for (uint32_t level = 0; level < 5; ++level) {
        EXPECT_EQ(skipped.level(level), (Tavi::LevelExtent{sides[level], sides[level], 1})) << level;
        EXPECT_EQ(skipped.storage(level).numBytes_, blocks[level] * blocks[level] * 8) << level;
    }
    TextureInitialData staging(skipped);
    EXPECT_EQ(staging.getWidth(), 18u);
    EXPECT_EQ(staging.getLevel(2, 0).dataSize_, 8u);
}

TEST(TaviTextureInitialDataDeathTest, Refusals) {
    TextureInitialData data(initialDataChain(ResourceType::TEXTURE, 8, 8, 1, 4, 2, ResourceFormat::A8R8G8B8));
    EXPECT_FATAL_ASSERTION(data.getLevel(4, 0), "level < getNumLevels()");
    EXPECT_FATAL_ASSERTION(data.getLevel(0, 2), "set < getNumSets()");
    EXPECT_FATAL_ASSERTION(
        data.writeLevel([](const ari::LockedTextureBox& box) { std::memset(box.data_, 0, box.dataSize_ + 1); }, 1, 1),
        "memcmp( texBuffer + texBox.getDataSize(), &BUFFER_DEBUG_MARKER, "
        "sizeof(BUFFER_DEBUG_MARKER) ) == 0");
    EXPECT_FATAL_ASSERTION(
        data.writeLevel([](const ari::LockedTextureBox& box) { static_cast<uint8_t*>(box.data_)[-1] = 0; }, 0, 0),
        "memcmp( texBuffer - sizeof(BUFFER_DEBUG_MARKER), &BUFFER_DEBUG_MARKER, "
        "sizeof(BUFFER_DEBUG_MARKER) ) == 0");
}

} // namespace
