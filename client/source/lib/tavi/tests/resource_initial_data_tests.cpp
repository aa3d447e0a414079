#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "tavi/resources/resource_initial_data.hpp"

namespace {

using ari::ResourceFormat;
using ari::ResourceType;
using Tavi::BufferInitialData;
using Tavi::TextureInitialData;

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
    TextureInitialData data(ResourceType::TEXTURE, 256, 128, 1, 0, 1, ResourceFormat::A8R8G8B8);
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
    TextureInitialData data(ResourceType::TEXTURE, 6, 6, 1, 0, 1, ResourceFormat::BC1_UNORM);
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
    TextureInitialData cube(ResourceType::CUBETEXTURE, 8, 8, 1, 4, 6, ResourceFormat::A8R8G8B8);
    EXPECT_EQ(&cube.getLevel(2, 1), &cube.getLevels()[6]);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(cube.getLevel(0, 1).data_) - 8, MARKER, 8), 0);
    TextureInitialData volume(ResourceType::VOLUMETEXTURE, 4, 4, 8, 0, 1, ResourceFormat::A8R8G8B8);
    EXPECT_EQ(volume.getNumLevels(), 4u) << "the depth counts for the expected chain";
    EXPECT_EQ(volume.getLevel(3, 0).slicePitch_, 4u);
    EXPECT_EQ(volume.getLevel(3, 0).dataSize_, 4u);

    cube.writeLevel([](const ari::LockedTextureBox& box) { std::memset(box.data_, 0x5A, box.dataSize_); }, 3, 5);
    EXPECT_EQ(static_cast<uint8_t*>(cube.getLevel(3, 5).data_)[0], 0x5A);
    EXPECT_THROW(cube.writeLevel({}, 0, 0), std::bad_function_call);
}

TEST(TaviTextureInitialDataDeathTest, Refusals) {
    EXPECT_FATAL_ASSERTION(TextureInitialData(ResourceType::CUBETEXTURE, 8, 8, 1, 0, 5, ResourceFormat::A8R8G8B8),
                           "numSets_ == 6");
    EXPECT_FATAL_ASSERTION(TextureInitialData(ResourceType::VOLUMETEXTURE, 8, 8, 8, 0, 2, ResourceFormat::A8R8G8B8),
                           "type_ == ari::ResourceType::TEXTURE");
    EXPECT_FATAL_ASSERTION(TextureInitialData(ResourceType::TEXTURE, 0, 8, 1, 0, 1, ResourceFormat::A8R8G8B8),
                           "width > 0");
    EXPECT_EXIT(
        {
            meshfold::testing::logToStandardError();
            TextureInitialData(ResourceType::TEXTURE, 256, 128, 1, 10, 1, ResourceFormat::A8R8G8B8);
        },
        ::testing::ExitedWithCode(255),
        meshfold::testing::literalPattern(
            "ASSERTION FAILED: numLevels_ <= expected\nProvided levels: 10; expected levels: 9\n"));
    TextureInitialData data(ResourceType::TEXTURE, 8, 8, 1, 4, 2, ResourceFormat::A8R8G8B8);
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
