// DDS reading: which levels a load takes (a table of the reader's rules), files of every kind from
// the test writer read into staging data whose levels hold exactly the patterns written, the split
// storage of large textures (a main file of small mips and side files of one level, one of them
// BC7Prep-prepared), level extraction, and a table of damaged files, each refused with its ERROR.
#include "tavi/textures/dds_helper.hpp"

#include "platform/oodle_texture.hpp"
#include "resmgr/file_streamer.hpp"
#include "testing/dds_writer.hpp"
#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace dds_helper_tests {

namespace {

using ari::ResourceFormat;
using ari::ResourceType;
using DDSHelper::InputOptions;
using DDSHelper::MipValues;
using DDSHelper::TextureInitialDataPtr;
using meshfold::testing::DdsFile;
using meshfold::testing::ddsFile;
using meshfold::testing::DdsKind;
using meshfold::testing::ddsPatternLevel;
using meshfold::testing::DdsTexture;
using meshfold::testing::LogCapture;
namespace DdsFormats = meshfold::testing::DdsFormats;
namespace words = meshfold::testing;

// The name that the expected messages in this test file end with; the literals below must change
// together with it.
const char* const kName = "maps/rock.dds";

// Spells the three options in the order mip count, mip skip, streaming mip skip. A mip count of 0
// sets no limit, so options(0, 0, 0) takes every level that the format rules allow.
InputOptions options(uint32_t mipCount, uint32_t mipSkip, uint32_t streamingMipSkip) {
    InputOptions input;
    input.mipCount_ = mipCount;
    input.mipSkip_ = mipSkip;
    input.streamingMipSkip_ = streamingMipSkip;
    return input;
}

// A file in memory with its header read, the streamer left after the header.
struct OpenFile {
    // The order of these members matters, because members are initialised in the order they are
    // declared. The streamer needs the bytes to be in place, and headerRead is set by a call that
    // uses both the streamer and the header, so it must come last.
    std::string bytes;
    MemoryStreamer streamer;
    DDSHeader header;
    bool headerRead;

    // A failed header read does not stop the construction; tests check headerRead before they use
    // the header or the streamer.
    explicit OpenFile(std::string fileBytes)
        : bytes(std::move(fileBytes)), streamer(bytes.data(), bytes.size()),
          headerRead(DDSHelper::readDDSHeader(streamer, kName, header)) {}
};

// A side file compared with its level of the staging data's chain, then read into it.
bool fillFromSideFile(Tavi::TextureInitialData& staging, uint32_t level, OpenFile& side) {
    // The comparison checks the side file's header against the level it is meant for. When it
    // fails it returns nothing, and the && below keeps the load from running, so the staging data
    // is not touched.
    const std::optional<DDSHelper::SideLevel> compared =
        DDSHelper::SideLevel::compare(side.header, side.streamer, staging.chain(), level, kName);
    return compared && DDSHelper::loadTexture2DMip(&staging, *compared, &side.streamer, kName);
}

// The loader of the file's kind, as the texture loader picks it.
TextureInitialDataPtr loadAsItsKind(OpenFile& file, const InputOptions& input, uint32_t& skipped) {
    // The three loaders share one set of arguments, and the streamer must stand at the first
    // level, where OpenFile leaves it. Anything that is neither a cube nor a volume goes to the 2D
    // loader.
    if (file.header.type_ == DDSHeader::TYPE_CUBE)
        return DDSHelper::loadCubeTextureAsDDS(file.streamer, file.header, input, skipped, kName);
    if (file.header.type_ == DDSHeader::TYPE_VOLUME)
        return DDSHelper::loadTexture3DAsDDS(file.streamer, file.header, input, skipped, kName);
    return DDSHelper::loadTexture2DAsDDS(file.streamer, file.header, input, skipped, kName);
}

std::string boxBytes(const ari::LockedTextureBox& box, uint64_t count) {
    // Takes the bytes from the start of the box without regard to its pitches, so it fits levels
    // whose rows follow each other without gaps, or a count that stays within the first row.
    return std::string(static_cast<const char*>(box.data_), static_cast<std::size_t>(count));
}

// The pattern of a 24-bit level as the reader gives it: each pixel's three bytes and a 0.
std::string expanded(const std::string& rgb) {
    std::string out;
    // Steps over the source three bytes at a time, so its size must be a multiple of 3. The bytes
    // 1 2 3 4 5 6 become 1 2 3 0 4 5 6 0.
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        out += rgb.substr(i, 3) + '\0';
    return out;
}

uint64_t levelSize(const DdsTexture& t, uint32_t fileLevel) {
    // Each extent is halved once per level and held at 1, as in any mip chain: level 1 of 1500 x 3
    // is 750 x 1, and at 3 bytes a texel that is 2250 bytes.
    return meshfold::testing::ddsLevelBytes(t.format, t.kind, std::max(1u, t.width >> fileLevel),
                                            std::max(1u, t.height >> fileLevel), std::max(1u, t.depth >> fileLevel));
}

// Every loaded level of every set holds the pattern of its element and of its level in the file,
// row by row at the box's pitches (a box may be wider than its level: block extents round up).
void expectLevels(const Tavi::TextureInitialData& staging, const DdsTexture& t, uint32_t firstFileLevel,
                  uint32_t firstElement = 0) {
    // A 24-bit file is loaded as a 32-bit format, so its pattern has to be widened before it can
    // be compared with the box.
    const bool expand = t.format.bits == 24;
    for (uint32_t set = 0; set < staging.getNumSets(); ++set) {
        for (uint32_t level = 0; level < staging.getNumLevels(); ++level) {
            SCOPED_TRACE(testing::Message() << "set " << set << " level " << level);
            const uint32_t fileLevel = firstFileLevel + level;
            // The pattern depends on the element, the level's number in the file and its size. A
            // level read from the wrong place therefore fails even when it has the right length.
            // For a cube each set is one face.
            const std::string pattern = ddsPatternLevel(firstElement + set, fileLevel, levelSize(t, fileLevel));
            const uint32_t height = std::max(1u, t.height >> fileLevel);
            // Block formats store one row for every four texel rows, rounded up. A BC1 level of 18
            // x 18 has 5 block rows of 5 blocks, so its 200 bytes are five rows of 40.
            const uint64_t rows = t.format.bytesPerBlock != 0 ? (height + 3) / 4 : height;
            const uint64_t slices = t.kind == DdsKind::Volume ? std::max(1u, t.depth >> fileLevel) : 1;
            const uint64_t rowBytes = pattern.size() / (rows * slices);
            // Three bytes become four, so a 24-bit row of 12 bytes fills 16 in the box.
            const uint64_t boxRowBytes = expand ? rowBytes / 3 * 4 : rowBytes;
            const ari::LockedTextureBox& box = staging.getLevel(level, set);
            std::string expected;
            std::string read;
            for (uint64_t slice = 0; slice < slices; ++slice) {
                for (uint64_t row = 0; row < rows; ++row) {
                    // The source offset assumes tight rows, as the pattern has no padding. The box
                    // offset below uses the box's own pitches; mixing up the two would go wrong as
                    // soon as a box has wider rows.
                    const std::string source = pattern.substr((slice * rows + row) * rowBytes, rowBytes);
                    expected += expand ? expanded(source) : source;
                    const uint64_t at = slice * box.slicePitch_ + row * box.rowPitch_;
                    // Checked before the read, so that wrong pitches end in a failed test and not
                    // in a read past the box. The assertion leaves this helper but not the test
                    // that called it.
                    ASSERT_LE(at + boxRowBytes, box.dataSize_);
                    read += std::string(static_cast<const char*>(box.data_) + at, boxRowBytes);
                }
            }
            EXPECT_EQ(read, expected);
        }
    }
    staging.assertDebugMarkersOK();
}

} // namespace

// Checks the arithmetic alone, without any file: which levels of a chain are taken, and how many
// bytes lie before and after them in each element.
TEST(DDSMipValues, LevelsTakenUnderSkipsCountsAndBlockRules) {
    struct Expected {
        // The skip bytes are the levels ahead of the first one taken, the trailing bytes those
        // after the last one. The array case in the load test shows why both are needed: without
        // them the second element would be read from the wrong offset.
        uint64_t skipBytes, trailingBytes;
        uint32_t width, height, depth, mipsToLoad, skippedMips;
    };
    // In the first row skips 2 and 1 add up to 3, so the 1024, 512 and 256 levels are passed over:
    // 524288 + 131072 + 32768 bytes, with 8 of 11 levels left. The cube ignores the streaming skip
    // and keeps 9. BC4 and BC5 take no level narrower or lower than 4: at 4 x 64 the next level
    // would be 2 wide, so one level is loaded and 272 bytes trail.
    const struct {
        const char* name;
        DDSHeader header;
        ResourceType type;
        InputOptions input;
        Expected expected;
    } cases[] = {
        {"BC1 1024, skip 2 and streaming 1",
         {DDSHeader::TYPE_2D, ResourceFormat::BC1_UNORM, 11, 1024, 1024, 0, 1, 0, false},
         ResourceType::TEXTURE,
         options(0, 2, 1),
         {524288 + 131072 + 32768, 0, 128, 128, 1, 8, 3}},
        {"the same cube: no streaming skip",
         {DDSHeader::TYPE_CUBE, ResourceFormat::BC1_UNORM, 11, 1024, 1024, 0, 1, 0, false},
         ResourceType::CUBETEXTURE,
         options(0, 2, 1),
         {524288 + 131072, 0, 256, 256, 1, 9, 2}},
        {"8 levels: no streaming skip",
         {DDSHeader::TYPE_2D, ResourceFormat::BC1_UNORM, 8, 128, 128, 0, 1, 0, false},
         ResourceType::TEXTURE,
         options(0, 0, 2),
         {0, 0, 128, 128, 1, 8, 0}},
        {"a skip beyond the levels keeps the last",
         {DDSHeader::TYPE_2D, ResourceFormat::L8, 4, 8, 8, 0, 1, 0, false},
         ResourceType::TEXTURE,
         options(0, 10, 0),
         {64 + 16 + 4, 0, 1, 1, 1, 1, 3}},
        {"a count of 3 drops the 7 smallest",
         {DDSHeader::TYPE_2D, ResourceFormat::L8, 10, 512, 512, 0, 1, 0, false},
         ResourceType::TEXTURE,
         options(3, 0, 0),
         {0, 4096 + 1024 + 256 + 64 + 16 + 4 + 1, 512, 512, 1, 3, 0}},
        {"BC4 16x16, skip 2, then the blocks rule",
         {DDSHeader::TYPE_2D, ResourceFormat::BC4_UNORM, 5, 16, 16, 0, 1, 0, false},
         ResourceType::TEXTURE,
         options(0, 2, 0),
         {128 + 32, 8 + 8, 4, 4, 1, 1, 2}},
        {"BC4 8x8 stops skipping below 8",
         {DDSHeader::TYPE_2D, ResourceFormat::BC4_UNORM, 4, 8, 8, 0, 1, 0, false},
         ResourceType::TEXTURE,
         options(0, 2, 0),
         {32, 8 + 8, 4, 4, 1, 1, 1}},
        {"BC5 4x64 keeps its first level",
         {DDSHeader::TYPE_2D, ResourceFormat::BC5_UNORM, 7, 4, 64, 0, 1, 0, false},
         ResourceType::TEXTURE,
         options(0, 0, 0),
         {0, 128 + 64 + 32 + 16 + 16 + 16, 4, 64, 1, 1, 0}},
        {"one level: nothing skipped, skipped mips untouched",
         {DDSHeader::TYPE_2D, ResourceFormat::A8R8G8B8, 1, 64, 64, 0, 1, 0, false},
         ResourceType::TEXTURE,
         options(0, 5, 5),
         {0, 0, 64, 64, 1, 1, 77}},
        {"volume levels halve the depth",
         {DDSHeader::TYPE_VOLUME, ResourceFormat::L8, 3, 8, 8, 4, 1, 0, false},
         ResourceType::VOLUMETEXTURE,
         options(0, 1, 0),
         {256, 0, 4, 4, 2, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MipValues values;
        // A value that no row would produce by calculation. The row with a single level expects 77
        // back, which means that the function leaves this field alone when there is nothing to
        // skip.
        values.skippedMips = 77;
        ASSERT_TRUE(DDSHelper::calculateMipvalues(c.header, c.input, c.type, values, kName));
        EXPECT_EQ(values.skipBytes, c.expected.skipBytes);
        EXPECT_EQ(values.trailingBytes, c.expected.trailingBytes);
        EXPECT_EQ(values.width, c.expected.width);
        EXPECT_EQ(values.height, c.expected.height);
        EXPECT_EQ(values.depth, c.expected.depth);
        EXPECT_EQ(values.mipsToLoad, c.expected.mipsToLoad);
        EXPECT_EQ(values.skippedMips, c.expected.skippedMips);
    }
}

TEST(DDSMipValues, HeadersNoLoadCanTakeAreRefused) {
    // The 24-bit row sits between two limits. Its 65536 x 20000 texels take 3932160000 bytes in
    // the file, which fits in 32 bits, but 5242880000 once each texel has four bytes, which does
    // not. The volume row shows that the chain's length comes from width and height: 4 x 4 x 64
    // has at most 3 levels, not 7.
    const struct {
        const char* name;
        DDSHeader header;
        std::string log;
    } cases[] = {
        {"BC4 narrower than a block",
         {DDSHeader::TYPE_2D, ResourceFormat::BC4_UNORM, 1, 2, 8, 0, 1, 0, false},
         "ERROR: [DDS] Texture ATI1n has incorrect parameters: maps/rock.dds\n"},
        {"BC5 volume",
         {DDSHeader::TYPE_VOLUME, ResourceFormat::BC5_UNORM, 1, 8, 8, 2, 1, 0, false},
         "ERROR: [DDS] Texture ATI1n has incorrect parameters: maps/rock.dds\n"},
        {"more levels than the extents have",
         {DDSHeader::TYPE_2D, ResourceFormat::L8, 4, 4, 4, 0, 1, 0, false},
         "ERROR: [DDS] DDS-file declares 4 mip levels where its 4x4x1 texture has at most 3: maps/rock.dds\n"},
        {"a volume whose depth would lengthen its chain",
         {DDSHeader::TYPE_VOLUME, ResourceFormat::L8, 7, 4, 4, 64, 1, 0, false},
         "ERROR: [DDS] DDS-file declares 7 mip levels where its 4x4x64 texture has at most 3: maps/rock.dds\n"},
        {"a level beyond 32 bits",
         {DDSHeader::TYPE_2D, ResourceFormat::A32B32G32R32F, 1, 65536, 65536, 0, 1, 0, false},
         "ERROR: [DDS] DDS-file level 0 of 65536x65536x1 is too large: maps/rock.dds\n"},
        {"a 24-bit level whose 32-bit form is beyond 32 bits",
         {DDSHeader::TYPE_2D, ResourceFormat::R8G8B8, 1, 65536, 20000, 0, 1, 0, false},
         "ERROR: [DDS] DDS-file level 0 of 65536x20000x1 is too large: maps/rock.dds\n"},
    };
    // Refused whatever the skip: a header no load can take at one skip is taken at none.
    for (const auto& c : cases) {
        for (const uint32_t skip : {0u, 2u, 10u}) {
            SCOPED_TRACE(testing::Message() << c.name << " at skip " << skip);
            // A new capture for each turn of the loop, so that the log holds the message of this
            // call alone and can be compared whole.
            LogCapture log;
            MipValues values;
            const ResourceType type =
                c.header.type_ == DDSHeader::TYPE_VOLUME ? ResourceType::VOLUMETEXTURE : ResourceType::TEXTURE;
            EXPECT_FALSE(DDSHelper::calculateMipvalues(c.header, options(0, 0, skip), type, values, kName));
            EXPECT_EQ(log.text(), c.log);
        }
    }
}

// Takes files through the header read and the loader for their kind, then checks the shape of the
// staging data and the bytes of every level.
TEST(DDSLoad, EveryKindOfFileLoadsItsLevels) {
    // What the staging data looks like.
    struct Expected {
        // The first file level is the number of levels skipped. It serves twice: as the expected
        // value of the skipped count and as the offset from staging levels to levels in the file.
        ResourceType type;
        ResourceFormat format;
        uint32_t width, height, depth, levels, sets, firstFileLevel;
    };
    // In the array with skip 1 and count 2, an element has levels of 256, 64, 16, 8, 8 and 8
    // bytes, 360 in all. The loader passes over 256, reads 80 and passes over 24, so the second
    // element's first level is read at 360 + 256. With 9 levels the streaming skip counts, so
    // skips 1 and 2 turn 256 x 2 into 32 x 1.
    const struct {
        const char* name;
        DdsTexture texture;
        InputOptions input;
        Expected expected;
    } cases[] = {
        {"2D with mips",
         {DdsKind::Texture2D, DdsFormats::A8R8G8B8, 16, 8, 1, 5},
         options(0, 0, 0),
         {ResourceType::TEXTURE, ResourceFormat::A8R8G8B8, 16, 8, 1, 5, 1, 0}},
        // Skip and trailing bytes between the elements: each element's levels come from its own place.
        {"2D array, skip 1 and count 2",
         {DdsKind::Texture2D, DdsFormats::DX10_BC1, 32, 16, 1, 6, 3},
         options(2, 1, 0),
         {ResourceType::TEXTURE, ResourceFormat::BC1_UNORM, 16, 8, 1, 2, 3, 1}},
        {"2D array, streaming skip on 9 levels",
         {DdsKind::Texture2D, DdsFormats::DX10_R8G8B8A8, 256, 2, 1, 9, 2},
         options(0, 1, 2),
         {ResourceType::TEXTURE, ResourceFormat::A8B8G8R8, 32, 1, 1, 6, 2, 3}},
        // The file's own extents, each level in whole blocks of its own: never rounded to blocks, so
        // that the chain at one skip lines up with the chain at another.
        {"block sizes off the grid keep the file's extents",
         {DdsKind::Texture2D, DdsFormats::BC3, 6, 6, 1, 3},
         options(0, 0, 0),
         {ResourceType::TEXTURE, ResourceFormat::BC3_UNORM, 6, 6, 1, 3, 1, 0}},
        {"36 x 36 block array at skip 1",
         {DdsKind::Texture2D, DdsFormats::DX10_BC1, 36, 36, 1, 6, 2},
         options(0, 1, 0),
         {ResourceType::TEXTURE, ResourceFormat::BC1_UNORM, 18, 18, 1, 5, 2, 1}},
        {"300 x 300 block texture at skip 1",
         {DdsKind::Texture2D, DdsFormats::BC1, 300, 300, 1, 9},
         options(0, 1, 0),
         {ResourceType::TEXTURE, ResourceFormat::BC1_UNORM, 150, 150, 1, 8, 1, 1}},
        {"36 x 36 block cube at skip 1",
         {DdsKind::Cube, DdsFormats::BC1, 36, 36, 1, 6},
         options(0, 1, 0),
         {ResourceType::CUBETEXTURE, ResourceFormat::BC1_UNORM, 18, 18, 1, 5, 6, 1}},
        {"24-bit 2D with rows longer than a read",
         {DdsKind::Texture2D, DdsFormats::R8G8B8, 1500, 3, 1, 2},
         options(0, 0, 0),
         {ResourceType::TEXTURE, ResourceFormat::X8R8G8B8, 1500, 3, 1, 2, 1, 0}},
        {"24-bit cube",
         {DdsKind::Cube, DdsFormats::R8G8B8, 8, 8, 1, 4},
         options(0, 1, 0),
         {ResourceType::CUBETEXTURE, ResourceFormat::X8R8G8B8, 4, 4, 1, 3, 6, 1}},
        {"block cube with a count",
         {DdsKind::Cube, DdsFormats::BC1, 16, 16, 1, 5},
         options(2, 0, 0),
         {ResourceType::CUBETEXTURE, ResourceFormat::BC1_UNORM, 16, 16, 1, 2, 6, 0}},
        {"volume",
         {DdsKind::Volume, DdsFormats::R32F, 8, 4, 4, 3},
         options(0, 1, 0),
         {ResourceType::VOLUMETEXTURE, ResourceFormat::R32F, 4, 2, 2, 2, 1, 1}},
        {"24-bit volume",
         {DdsKind::Volume, DdsFormats::R8G8B8, 4, 4, 2, 3},
         options(0, 0, 0),
         {ResourceType::VOLUMETEXTURE, ResourceFormat::X8R8G8B8, 4, 4, 2, 3, 1, 0}},
        {"block volume keeps its depth",
         {DdsKind::Volume, DdsFormats::BC1, 8, 8, 2, 2},
         options(0, 0, 0),
         {ResourceType::VOLUMETEXTURE, ResourceFormat::BC1_UNORM, 8, 8, 2, 2, 1, 0}},
        {"block volume off the grid",
         {DdsKind::Volume, DdsFormats::BC1, 9, 9, 4, 2},
         options(0, 0, 0),
         {ResourceType::VOLUMETEXTURE, ResourceFormat::BC1_UNORM, 9, 9, 4, 2, 1, 0}},
        {"BC4 drops levels too small for blocks",
         {DdsKind::Texture2D, DdsFormats::BC4, 16, 16, 1, 5},
         options(0, 1, 0),
         {ResourceType::TEXTURE, ResourceFormat::BC4_UNORM, 8, 8, 1, 2, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        OpenFile file(ddsFile(c.texture).bytes());
        ASSERT_TRUE(file.headerRead);
        // The start value differs from every expected skip, so a loader that forgot to report its
        // count would be noticed.
        uint32_t skipped = 99;
        TextureInitialDataPtr staging = loadAsItsKind(file, c.input, skipped);
        ASSERT_TRUE(staging) << log.text();
        // The captured log starts before the header is read, so this covers the header and the
        // load together.
        EXPECT_EQ(log.text(), "");
        const Expected& e = c.expected;
        EXPECT_EQ(skipped, e.firstFileLevel);
        EXPECT_EQ(staging->getType(), e.type);
        EXPECT_EQ(staging->getFormat(), e.format);
        EXPECT_EQ(staging->getWidth(), e.width);
        EXPECT_EQ(staging->getHeight(), e.height);
        EXPECT_EQ(staging->getDepth(), e.depth);
        EXPECT_EQ(staging->getNumLevels(), e.levels);
        EXPECT_EQ(staging->getNumSets(), e.sets);
        // The loader returns the levels from index 0 again, so the first file level is passed on
        // for the patterns to be found.
        expectLevels(*staging, c.texture, e.firstFileLevel);
    }
}

namespace {

// A side file: one level of the full texture, in the main file's format, optionally BC7Prep-prepared
// by the platform stand-in.
std::string sideFile(const DdsTexture& full, uint32_t hqIndex, bool bc7Prep) {
    // Starts from a copy of the full texture, so that format and kind match the main file, then
    // cuts it down to one level without high-quality mips of its own.
    DdsTexture side = full;
    side.width = std::max(1u, full.width >> hqIndex);
    side.height = std::max(1u, full.height >> hqIndex);
    side.levels = 1;
    side.hqMipsCount = 0;
    DdsFile file = ddsFile(side);
    // The side file's level carries the pattern of its level in the full texture.
    file.payload = ddsPatternLevel(0, hqIndex, levelSize(full, hqIndex));
    if (bc7Prep) {
        // The encoder takes a number of blocks, and a BC7 block is 16 bytes. Its output is longer
        // than the input, because a header of 48 bytes goes in front: 64 bytes of blocks become
        // 112.
        const std::vector<uint8_t> prepared =
            platform::oodle_texture::encodeBC7Prep(file.payload.data(), file.payload.size() / 16);
        file.payload.assign(prepared.begin(), prepared.end());
        // The payload and this word must change together. With the flag missing, the reader would
        // take the prepared bytes for plain blocks.
        file.header[words::kDdsBC7Prep] = 1;
    }
    return file.bytes();
}

// The main file of a texture whose `hq` largest levels live in side files: the remaining levels,
// each with the pattern of its level in the full texture.
std::string mainFile(const DdsTexture& full, uint32_t hq) {
    DdsTexture main = full;
    // The shift is not held at 1 here, so hq must be small enough to leave both extents above 0;
    // 64 x 64 with 2 gives 16 x 16.
    main.width = full.width >> hq;
    main.height = full.height >> hq;
    main.levels = full.levels - hq;
    main.hqMipsCount = hq;
    DdsFile file = ddsFile(main);
    // The writer numbers its levels from 0, but these are levels hq and up of the full texture.
    // Its payload is thrown away and rebuilt with the numbers of the full chain, largest level
    // first.
    file.payload.clear();
    for (uint32_t level = hq; level < full.levels; ++level)
        file.payload += ddsPatternLevel(0, level, levelSize(full, level));
    return file.bytes();
}

} // namespace

// A 64x64 BC7 texture of 7 levels: the two largest in side files (the first one BC7Prep-prepared),
// the main file holding 16x16 down to 1x1.
TEST(DDSLoad, MainFileAndSideFilesMakeOneTexture) {
    const DdsTexture full{DdsKind::Texture2D, DdsFormats::DX10_BC7, 64, 64, 1, 7};
    LogCapture log;
    OpenFile main(mainFile(full, 2));
    ASSERT_TRUE(main.headerRead);
    ASSERT_EQ(main.header.getHQMipsCount(), 2u);

    // The staging data has the size of the full texture from the start. The main file fills levels
    // 2 to 6, and levels 0 and 1 wait for the side files below.
    TextureInitialDataPtr staging =
        DDSHelper::loadTexture2DFromLQMipsAsDDS(main.streamer, main.header, 2, options(0, 0, 0), kName);
    ASSERT_TRUE(staging) << log.text();
    EXPECT_EQ(staging->getWidth(), 64u);
    EXPECT_EQ(staging->getNumLevels(), 7u);
    for (uint32_t hq = 0; hq < 2; ++hq) {
        SCOPED_TRACE(hq);
        // Only the first side file is prepared, so one chain takes both a decoded level and a
        // plain one. The result must look the same for both.
        OpenFile side(sideFile(full, hq, hq == 0));
        ASSERT_TRUE(side.headerRead);
        EXPECT_EQ(side.header.isBC7Prep_, hq == 0);
        EXPECT_TRUE(fillFromSideFile(*staging, hq, side));
    }
    EXPECT_EQ(log.text(), "");
    expectLevels(*staging, full, 0);

    // The smallest levels, and one level, copied out.
    TextureInitialDataPtr small = DDSHelper::extractLQMips(*staging, 3);
    // The three smallest of seven levels are 4 to 6 of the full chain, so the copy starts at 4 x 4
    // and its patterns are looked up from level 4.
    EXPECT_EQ(small->getWidth(), 4u);
    EXPECT_EQ(small->getNumLevels(), 3u);
    expectLevels(*small, full, 4);
    TextureInitialDataPtr one = DDSHelper::extractMip(*staging, 1);
    EXPECT_EQ(one->getWidth(), 32u);
    EXPECT_EQ(one->getNumLevels(), 1u);
    expectLevels(*one, full, 1);
}

// Only side files: empty staging data sized for the high-quality top level.
TEST(DDSLoad, StagingForHighQualityMipsAlone) {
    // With three levels moved out, the main file starts at 8 x 4. Doubling that twice gives the 32
    // x 16 expected below, which is level 1 of the full texture; the largest level, 64 x 32, is
    // not part of this staging data.
    const DdsTexture full{DdsKind::Texture2D, DdsFormats::L8, 64, 32, 1, 7};
    OpenFile main(mainFile(full, 3));
    ASSERT_TRUE(main.headerRead);
    TextureInitialDataPtr staging = DDSHelper::createTexture2DForHQMipsAsDDS(main.header, 2, 2, kName);
    ASSERT_TRUE(staging);
    EXPECT_EQ(staging->getWidth(), 32u);
    EXPECT_EQ(staging->getHeight(), 16u);
    EXPECT_EQ(staging->getNumLevels(), 2u);
    for (uint32_t level = 0; level < 2; ++level) {
        // Staging level 0 stands for level 1 of the full texture, hence the side file's index is
        // one higher than the level it fills.
        OpenFile side(sideFile(full, level + 1, false));
        ASSERT_TRUE(fillFromSideFile(*staging, level, side));
    }
    expectLevels(*staging, full, 1);
}

// A BC7Prep side file of one 2048 x 2048 level decodes into 262144 blocks.
TEST(DDSLoad, LargeBC7PrepSideFileDecodes) {
    const DdsTexture full{DdsKind::Texture2D, DdsFormats::DX10_BC7, 2048, 2048, 1, 1};
    OpenFile side(sideFile(full, 0, true));
    ASSERT_TRUE(side.headerRead);
    uint32_t skipped = 0;
    TextureInitialDataPtr staging =
        DDSHelper::loadTexture2DAsDDS(side.streamer, side.header, options(0, 0, 0), skipped, kName);
    ASSERT_TRUE(staging);
    // 2048 / 4 is 512 blocks each way, and 512 x 512 is 262144 blocks of 16 bytes. The size is
    // that of the decoded level, without the header that the prepared form carries.
    EXPECT_EQ(staging->getLevel(0, 0).dataSize_, 262144u * 16);
    expectLevels(*staging, full, 0);
}

// Every file here has a header that reads well; the damage shows only when levels are loaded. Each
// must give no staging data and exactly the messages listed.
TEST(DDSLoad, DamagedFilesAreRefusedWithTheirError) {
    using Edit = std::function<void(DdsFile&)>;
    // Two elements of 128 + 32 + 8 + 8 + 8 bytes make the 368 that the message for this file
    // names. The cube needs 6 faces of 48 + 12 + 3, which is 378, and the volume 64 + 8 + 1, which
    // is 73.
    const DdsTexture array{DdsKind::Texture2D, DdsFormats::DX10_BC1, 16, 16, 1, 5, 2};
    const DdsTexture cube{DdsKind::Cube, DdsFormats::R8G8B8, 4, 4, 1, 3};
    const DdsTexture volume{DdsKind::Volume, DdsFormats::L8, 4, 4, 4, 3};
    const DdsTexture prepared{DdsKind::Texture2D, DdsFormats::DX10_BC7, 8, 8, 1, 1};
    // Returns an edit that cuts bytes off the end. The count is captured by value because the edit
    // is called long after this function has returned.
    const auto truncate = [](std::size_t bytes) {
        return [=](DdsFile& f) { f.payload.resize(f.payload.size() - bytes); };
    };
    // Returns an edit that encodes the payload, lets the callback damage the encoded bytes and
    // then sets the flag. The damage comes after the encoding, so it hits the prepared form and
    // not the blocks inside it.
    const auto prepare = [](std::function<void(std::vector<uint8_t>&)> damage) {
        return [=](DdsFile& f) {
            std::vector<uint8_t> bytes =
                platform::oodle_texture::encodeBC7Prep(f.payload.data(), f.payload.size() / 16);
            damage(bytes);
            f.payload.assign(bytes.begin(), bytes.end());
            f.header[words::kDdsBC7Prep] = 1;
        };
    };
    // The 2D, cube and volume loaders each end with a message of their own. These strings must
    // match what the loaders log letter for letter.
    const std::string corrupted2D = "ERROR: [DDS] DDS-file is corrupted: maps/rock.dds\n";
    const std::string corruptedCube = "ERROR: [DDS] DDS-file is corruprted: maps/rock.dds\n";
    const std::string corrupted = "ERROR: [DDS] DDS-file corrupted: maps/rock.dds\n";
    const struct {
        const char* name;
        DdsTexture texture;
        Edit edit;
        std::string log;
    } cases[] = {
        {"2D array one byte short", array, truncate(1),
         "ERROR: [DDS] DDS-file holds 367 bytes of mip levels where its header needs 368: maps/rock.dds\n" +
             corrupted2D},
        {"more levels than the file holds",
         {DdsKind::Texture2D, DdsFormats::L8, 256, 256, 1, 1},
         [](DdsFile& f) {
             // Nine levels of 256 x 256 at one byte a texel add up to 87381 bytes, while the file
             // holds the first level's 65536. The caps bits are set on the next line because the
             // reader drops the count without them.
             f.header[words::kDdsMipMapCount] = 9;
             f.header[words::kDdsCaps] |= 0x400008;
         },
         "ERROR: [DDS] DDS-file holds 65536 bytes of mip levels where its header needs 87381: maps/rock.dds\n" +
             corrupted2D},
        {"more levels than the extents have",
         {DdsKind::Texture2D, DdsFormats::L8, 8, 8, 1, 4},
         [](DdsFile& f) { f.header[words::kDdsMipMapCount] = 0xFFFFFFFF; },
         "ERROR: [DDS] DDS-file declares 4294967295 mip levels where its 8x8x1 texture has at most 4: "
         "maps/rock.dds\n"},
        {"huge extents on a small file",
         {DdsKind::Texture2D, DdsFormats::BC1, 4, 4, 1, 1},
         [](DdsFile& f) {
             // 16384 x 16384 blocks of 8 bytes are 2147483648, which still fits in 32 bits. The
             // header thus passes the limit on a level's size, and the file is refused because it
             // holds 8 bytes.
             f.header[words::kDdsWidth] = 0x10000;
             f.header[words::kDdsHeight] = 0x10000;
         },
         "ERROR: [DDS] DDS-file holds 8 bytes of mip levels where its header needs 2147483648: maps/rock.dds\n" +
             corrupted2D},
        {"24-bit cube short", cube, truncate(5),
         "ERROR: [DDS] DDS-file holds 373 bytes of mip levels where its header needs 378: maps/rock.dds\n" +
             corruptedCube},
        {"cube array",
         {DdsKind::Cube, DdsFormats::DX10_BC1, 4, 4, 1, 1, 2},
         nullptr,
         "ERROR: [DDS] ASSERTION FAILED: header.getNumArrayElements() == 1\nCubeTexture array is not supported: "
         "maps/rock.dds\n\n"},
        {"volume short", volume, truncate(1),
         "ERROR: [DDS] DDS-file holds 72 bytes of mip levels where its header needs 73: maps/rock.dds\n" + corrupted},
        {"volume array",
         {DdsKind::Volume, DdsFormats::DX10_R8G8B8A8, 4, 4, 2, 1, 2},
         nullptr,
         "ERROR: [DDS] ASSERTION FAILED: header.getNumArrayElements() == 1\nTexture3D array is not supported: "
         "maps/rock.dds\n\n"},
        {"BC7Prep of another kit", prepared, prepare([](std::vector<uint8_t>& b) { std::fill_n(b.begin(), 48, 7); }),
         "ERROR: [DDS] ASSERTION FAILED: rt_err == OodleTexRT_Err_OK\nBC7Prep header refused by the texture runtime "
         "(error -1); this platform's runtime reads only its own BC7Prep form\n\n" +
             corrupted2D},
        {"BC7Prep payload shorter than its header says", prepared,
         [&](DdsFile& f) {
             // Encodes without damage, then drops one byte, so the 48-byte header is sound and the
             // 64 bytes it promises are not all there: 111 where 112 are needed.
             prepare([](std::vector<uint8_t>&) {})(f);
             f.payload.resize(f.payload.size() - 1);
         },
         "ERROR: [DDS] DDS-file holds 111 bytes of mip levels where its header needs 112: maps/rock.dds\n" +
             corrupted2D},
        {"BC7Prep payload for another level", prepared,
         [&](DdsFile& f) {
             // One more block goes in before the encoding. The prepared data is complete and sound
             // in itself but holds 80 / 16 = 5 blocks, where an 8 x 8 level needs 4.
             f.payload += std::string(16, 'x');
             prepare([](std::vector<uint8_t>&) {})(f);
         },
         "ERROR: [DDS] BC7Prep payload holds 5 blocks where its level needs 4\n" + corrupted2D},
        {"BC7Prep on every level",
         {DdsKind::Texture2D, DdsFormats::DX10_BC7, 8, 8, 1, 2},
         [](DdsFile& f) {
             // Prepares the first level alone, 64 bytes or 4 blocks. The 64 bytes added after it
             // bring the stream to 176, more than both levels need, so the refusal does not come
             // from the size check but from the second level's read.
             const std::string first = f.payload.substr(0, 64);
             const std::vector<uint8_t> bytes = platform::oodle_texture::encodeBC7Prep(first.data(), 4);
             f.payload.assign(bytes.begin(), bytes.end());
             f.payload += std::string(64, 'y');
             f.header[words::kDdsBC7Prep] = 1;
         },
         // The first level takes the rest of the stream: the second finds nothing.
         corrupted2D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DdsFile file = ddsFile(c.texture);
        if (c.edit)
            c.edit(file);
        // The capture starts after the file is built, so whatever the header read or the loader
        // logs is what gets compared.
        LogCapture log;
        OpenFile open(file.bytes());
        ASSERT_TRUE(open.headerRead) << log.text();
        uint32_t skipped = 99;
        TextureInitialDataPtr staging = loadAsItsKind(open, options(0, 0, 0), skipped);
        EXPECT_FALSE(staging);
        // On failure the skipped count keeps the value that the caller gave it. A caller must look
        // at the returned pointer before using the count.
        EXPECT_EQ(skipped, 99u);
        EXPECT_EQ(log.text(), c.log);
    }
}

TEST(DDSLoad, SideFilesThatDoNotFitAreRefused) {
    // A full chain of 32 x 32 with its largest level in a side file. The side files below are each
    // wrong for that level in one way: format, size, array or length.
    const DdsTexture full{DdsKind::Texture2D, DdsFormats::BC1, 32, 32, 1, 6};
    OpenFile main(mainFile(full, 1));
    ASSERT_TRUE(main.headerRead);
    const struct {
        const char* name;
        // The short file stops at 128 + 511 bytes: a whole header, then one byte less than the 8 x
        // 8 blocks of 8 bytes that the level needs.
        std::string side;
        std::string log;
    } cases[] = {
        {"another format", ddsFile({DdsKind::Texture2D, DdsFormats::BC3, 32, 32}).bytes(),
         "ERROR: [DDS] DDS side file's BC3_UNORM level of 32x32 is not level 0 of its texture (BC1_UNORM 32x32): its "
         "format changed: maps/rock.dds\n"},
        {"a larger level", ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 64, 64}).bytes(),
         "ERROR: [DDS] DDS side file's BC1_UNORM level of 64x64 is not level 0 of its texture (BC1_UNORM 32x32): its "
         "size changed: maps/rock.dds\n"},
        {"an array", ddsFile({DdsKind::Texture2D, DdsFormats::DX10_BC1, 32, 32, 1, 1, 2}).bytes(),
         "ERROR: [DDS] ASSERTION FAILED: header.getNumArrayElements() == 1\nTexture2DMip array is not supported: "
         "maps/rock.dds\n\n"},
        {"short", ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 32, 32}).bytes().substr(0, 128 + 511),
         "ERROR: [DDS] DDS-file holds 511 bytes of mip levels where its header needs 512: maps/rock.dds\n"
         "ERROR: [DDS] DDS-file corrupted: maps/rock.dds\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The main file is opened again for each row, since loading consumes its stream, and a
        // fresh set of staging data keeps one row's attempt from reaching the next.
        OpenFile lq(mainFile(full, 1));
        TextureInitialDataPtr staging =
            DDSHelper::loadTexture2DFromLQMipsAsDDS(lq.streamer, lq.header, 1, options(0, 0, 0), kName);
        ASSERT_TRUE(staging);
        // Starts after the main file has loaded, so the log holds what the side file caused and
        // nothing else.
        LogCapture log;
        OpenFile side(c.side);
        ASSERT_TRUE(side.headerRead);
        EXPECT_FALSE(fillFromSideFile(*staging, 0, side));
        EXPECT_EQ(log.text(), c.log);
    }

    LogCapture log;
    // The file has two elements and names one high-quality mip. The split loader takes single
    // textures only, so the array is refused although its header is well formed.
    OpenFile arrayMain(ddsFile({DdsKind::Texture2D, DdsFormats::DX10_BC1, 16, 16, 1, 1, 2, 1}).bytes());
    ASSERT_TRUE(arrayMain.headerRead);
    EXPECT_FALSE(
        DDSHelper::loadTexture2DFromLQMipsAsDDS(arrayMain.streamer, arrayMain.header, 1, options(0, 0, 0), kName));
    EXPECT_EQ(log.text(), "ERROR: [DDS] ASSERTION FAILED: header.getNumArrayElements() == 1\nTexture2DLQMips array is "
                          "not supported: maps/rock.dds\n\n");

    // A volume file that names high-quality mips is refused, not taken for a 2D chain of depth 1.
    LogCapture volumeLog;
    OpenFile volumeMain(ddsFile({DdsKind::Volume, DdsFormats::L8, 8, 8, 2, 1, 1, 1}).bytes());
    ASSERT_TRUE(volumeMain.headerRead);
    EXPECT_FALSE(
        DDSHelper::loadTexture2DFromLQMipsAsDDS(volumeMain.streamer, volumeMain.header, 1, options(0, 0, 0), kName));
    EXPECT_EQ(volumeLog.text(),
              "ERROR: [DDS] DDS-file with high-quality mips is a volume texture, not a 2D one: maps/rock.dds\n");
}

// The public helpers met with what does not go together (a box or staging data of other levels, a
// count no source has, more high-quality mips than the header names): each refuses with an ERROR
// and writes nothing, the process goes on.
TEST(DDSHelperEntries, MismatchesAreRefusedWithAnError) {
    const auto chainOf = [](uint32_t size) {
        // The 0 asks for the full chain and the 1 for one set: size 36 gives six levels, size 4
        // gives three. The result is used without a check, so the sizes passed in must be ones
        // that make a valid chain.
        return *Tavi::LevelChain::of(ResourceType::TEXTURE, ResourceFormat::BC1_UNORM, {size, size, 1}, 0, 1);
    };
    const auto intoOtherStaging = [&] {
        OpenFile side(ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 64, 64, 1, 1, 1}).bytes());
        // The side file is compared with a 64 x 64 chain, where it fits, and then loaded into
        // staging data of 32 x 32. Because the result is joined with level, a failed comparison
        // would fail the case: the refusal must come from the load.
        const std::optional<DDSHelper::SideLevel> level =
            DDSHelper::SideLevel::compare(side.header, side.streamer, chainOf(64), 0, kName);
        Tavi::TextureInitialData staging(chainOf(32));
        return level && !DDSHelper::loadTexture2DMip(&staging, *level, &side.streamer, kName);
    };
    const auto intoASmallerBox = [&] {
        Tavi::TextureInitialData staging(chainOf(36));
        // 648 bytes are exactly the 9 x 9 blocks of a 36 x 36 level, so the stream is not short.
        // Level 5 of that chain is 1 x 1 with room for a single block, and the box's size is what
        // must stop the read.
        const std::string level(648, 'x');
        MemoryStreamer streamer(level.data(), level.size());
        const bool refused =
            !DDSHelper::readMip(ResourceFormat::BC1_UNORM, ResourceType::TEXTURE, ResourceFormat::BC1_UNORM, 36, 36, 1,
                                staging.getLevel(5, 0), streamer, false);
        // Checked after the refusal, as the level is far larger than the box and a late check
        // would already have written past it.
        staging.assertDebugMarkersOK();
        return refused;
    };
    const auto rowsOfAnotherWidth = [&] {
        Tavi::TextureInitialData staging(
            *Tavi::LevelChain::of(ResourceType::TEXTURE, ResourceFormat::X8R8G8B8, {8, 8, 1}, 0, 1));
        ari::SurfaceInfo info;
        info.numRows_ = 8;
        info.numSlices_ = 1;
        // Eight texels of three bytes take 24 bytes, and this row claims 27. The stream below
        // holds all 216 bytes, so the refusal must come from the row's width and not from missing
        // data.
        info.numBytesPerRow_ = 8 * 3 + 3;
        info.numBytes_ = info.numBytesPerRow_ * 8;
        const std::string rows(info.numBytes_, 'x');
        MemoryStreamer streamer(rows.data(), rows.size());
        const bool refused = !DDSHelper::readR8G8B8(info, 8, 8, 1, staging.getLevel(0, 0), streamer);
        staging.assertDebugMarkersOK();
        return refused;
    };
    const auto noLevels = [&] { return DDSHelper::extractLQMips(Tavi::TextureInitialData(chainOf(64)), 0) == nullptr; };
    // A 4 x 4 chain has the levels 4, 2 and 1, so four smallest levels are one too many. The next
    // case asks the same chain for index 3, the first one past its end.
    const auto moreLevels = [&] {
        return DDSHelper::extractLQMips(Tavi::TextureInitialData(chainOf(4)), 4) == nullptr;
    };
    const auto pastTheLast = [&] { return DDSHelper::extractMip(Tavi::TextureInitialData(chainOf(4)), 3) == nullptr; };
    const auto moreThanNamed = [&] {
        // The header names one high-quality mip and the call below asks for three. The file itself
        // is complete, so the count is the one thing that does not fit.
        OpenFile main(ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 16, 16, 1, 5, 1, 1}).bytes());
        return DDSHelper::loadTexture2DFromLQMipsAsDDS(main.streamer, main.header, 3, options(0, 0, 0), kName) ==
               nullptr;
    };
    const std::vector<std::pair<const char*, std::function<bool()>>> cases = {
        {"a side level into staging of other levels", intoOtherStaging},
        {"a level into the box of a smaller one", intoASmallerBox},
        {"24-bit rows that are not three bytes a texel", rowsOfAnotherWidth},
        {"no smallest levels", noLevels},
        {"more smallest levels than there are", moreLevels},
        {"a level past the last", pastTheLast},
        {"more high-quality mips than the header names", moreThanNamed},
    };
    for (const auto& [name, refused] : cases) {
        SCOPED_TRACE(name);
        LogCapture log;
        // Each case returns true when the helper refused. The log is searched for the prefix
        // alone, so the wording of these messages may change without breaking this test.
        EXPECT_TRUE(refused());
        EXPECT_NE(log.text().find("ERROR: [DDS]"), std::string::npos) << log.text();
    }
}

// One level read straight from a stream: a short 24-bit row stops the read, and a BC7Prep header
// that names more payload than the stream had is refused before the decoder runs.
TEST(DDSReadMip, ShortStreamsFailTheLevel) {
    Tavi::TextureInitialData rgb(
        *Tavi::LevelChain::of(ResourceType::TEXTURE, ResourceFormat::X8R8G8B8, {4, 2, 1}, 1, 1));
    // A level of 4 x 2 texels has two rows of 12 bytes, and one byte is held back: 23 bytes give a
    // whole first row and 11 bytes of the second.
    const std::string rows = ddsPatternLevel(0, 0, 4 * 2 * 3 - 1);
    MemoryStreamer rgbStream(rows.data(), rows.size());
    EXPECT_FALSE(DDSHelper::readMip(ResourceFormat::R8G8B8, ResourceType::TEXTURE, ResourceFormat::X8R8G8B8, 4, 2, 1,
                                    rgb.getLevel(0, 0), rgbStream, false));
    // The first row arrived whole and was expanded; the second stopped the read.
    EXPECT_EQ(boxBytes(rgb.getLevel(0, 0), 16), expanded(rows.substr(0, 12)));

    Tavi::TextureInitialData bc7(
        *Tavi::LevelChain::of(ResourceType::TEXTURE, ResourceFormat::BC7_UNORM, {8, 8, 1}, 1, 1));
    const std::string blocks = ddsPatternLevel(0, 0, 64);
    const std::vector<uint8_t> prepared = platform::oodle_texture::encodeBC7Prep(blocks.data(), 4);
    LogCapture log;
    // The prepared form is 48 + 64 bytes. Without the last one, the header still reads well and
    // promises 64 bytes while 63 follow, which are the two numbers in the message below.
    MemoryStreamer bc7Stream(prepared.data(), prepared.size() - 1);
    EXPECT_FALSE(DDSHelper::readMip(ResourceFormat::BC7_UNORM, ResourceType::TEXTURE, ResourceFormat::BC7_UNORM, 8, 8,
                                    1, bc7.getLevel(0, 0), bc7Stream, true));
    EXPECT_EQ(log.text(), "ERROR: [DDS] BC7Prep payload of 64 bytes is longer than the 63 bytes read\n");

    // The stream above has been read, so the complete bytes get a streamer of their own. The box
    // is the same one, which shows that a refused read does not spoil it for a later one.
    MemoryStreamer whole(prepared.data(), prepared.size());
    EXPECT_TRUE(DDSHelper::readMip(ResourceFormat::BC7_UNORM, ResourceType::TEXTURE, ResourceFormat::BC7_UNORM, 8, 8, 1,
                                   bc7.getLevel(0, 0), whole, true));
    EXPECT_EQ(boxBytes(bc7.getLevel(0, 0), 64), blocks);
    // Without the flag the same bytes are the level itself.
    MemoryStreamer plain(prepared.data(), prepared.size());
    EXPECT_TRUE(DDSHelper::readMip(ResourceFormat::BC7_UNORM, ResourceType::TEXTURE, ResourceFormat::BC7_UNORM, 8, 8, 1,
                                   bc7.getLevel(0, 0), plain, false));
    // With the flag off, the level takes its 64 bytes from the front of the prepared data: the
    // 48-byte header and the first 16 bytes behind it, copied as they are. The flag therefore
    // decides alone how the bytes are read.
    EXPECT_EQ(boxBytes(bc7.getLevel(0, 0), 64), std::string(prepared.begin(), prepared.begin() + 64));
}

} // namespace dds_helper_tests
