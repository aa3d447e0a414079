// Texture loading: a texture assembled from its main file and high-quality side files at each skip
// (checked level by level in the staging data), missing and damaged files with their messages,
// memory loads, and GPU textures made through the render context on the headless renderer.
#include "tavi/textures/texture_loader.hpp"

#include "resmgr/file_streamer.hpp"
#include "resmgr/zqresource.hpp"
#include "spy_device.hpp"
#include "tavi/textures/dds_header.hpp"
#include "testing/dds_writer.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using meshfold::testing::DdsFile;
using meshfold::testing::ddsFile;
using meshfold::testing::DdsKind;
using meshfold::testing::ddsPatternLevel;
using meshfold::testing::DdsTexture;
using meshfold::testing::LogCapture;
using Tavi::TextureLoader::InputOptions;
using Tavi::TextureLoader::LoaderOutput;
using Tavi::TextureLoader::TextureInitialDataPtr;
namespace DdsFormats = meshfold::testing::DdsFormats;

// A mip count of 0 asks for every level left after the skips. Lod mode 1 makes the loader use the
// side files, while 0 reads the main file by itself. Fields not set here, such as the pool, keep
// their defaults.
InputOptions options(int32_t lodMode, uint32_t mipCount, uint32_t mipSkip, uint32_t streamingMipSkip = 0) {
    InputOptions input;
    input.lodMode_ = lodMode;
    input.mipCount_ = mipCount;
    input.mipSkip_ = mipSkip;
    input.streamingMipSkip_ = streamingMipSkip;
    return input;
}

// BC1 stores each 4 x 4 block in 8 bytes, so a 1024 level takes 256 x 256 x 8 = 524288 bytes and a
// 512 level 131072. These are the sizes the error messages below quote.
uint64_t bc1Bytes(uint32_t side) {
    return meshfold::testing::ddsLevelBytes(DdsFormats::BC1, DdsKind::Texture2D, side, side, 1);
}

// A side file: one BC1 level of `side` texels filled with `fill`.
std::string sideFile(uint32_t side, char fill) {
    // The payload keeps the size its header calls for and just its contents change, so the file
    // stays valid and its bytes reveal which side file a staged level came from.
    DdsFile file = ddsFile({DdsKind::Texture2D, DdsFormats::BC1, side, side, 1, 1, 1});
    file.payload.assign(file.payload.size(), fill);
    return file.bytes();
}

// Copies one level out of the staging data as a string for comparison. The size is worked out from
// the width alone, so this fits square BC1 textures only. The width is that of the staged top
// level, after any skips, and is held at 1 for the smallest levels.
std::string levelBytes(const Tavi::TextureInitialData& staging, uint32_t level) {
    const ari::LockedTextureBox& box = staging.getLevel(level, 0);
    return std::string(static_cast<const char*>(box.data_),
                       static_cast<std::size_t>(bc1Bytes(std::max(1u, staging.getWidth() >> level))));
}

// A resource root on a temporary directory holding maps/rock.dds: a 1024 x 1024 BC1 texture whose
// main file holds the 9 levels from 256 x 256 and names 2 high-quality mips, with the side files
// maps/rock.dd0 (1024, filled with 'A') and maps/rock.dd1 (512, 'B').
class TextureLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.makeDir("maps");
        dir_.writeFile("maps/rock.dds", mainFile(2).bytes());
        dir_.writeFile("maps/rock.dd0", sideFile(1024, 'A'));
        dir_.writeFile("maps/rock.dd1", sideFile(512, 'B'));
        // The files are in place before the resource system starts on the directory. Without a
        // working root every load below would fail for the wrong reason, hence the ASSERT.
        ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir_.path()}));
    }
    // The resource system is shut down after each test, so the next one can start it on its own
    // directory.
    void TearDown() override { EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE); }

    // The header gives the main file's own extents. Nine levels run from 256 down to 1, and with 2
    // high-quality mips the full texture is 256 << 2 = 1024 wide with 11 levels.
    static DdsFile mainFile(uint32_t hqMips) {
        return ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 256, 256, 1, 9, 1, hqMips});
    }

    // Tests go on writing here after the resource system has started and expect their loads to see
    // the new contents.
    meshfold::testing::TempDir dir_;
};

// Each skipped level halves the width and takes one level off the chain of 11. Skip 1 gives 1024
// >> 1 = 512 with 10 levels, starting with the 'B' file, and the main file moves up from level 2
// to level 1.
TEST_F(TextureLoaderTest, MainFileAndSideFilesAtEachSkip) {
    struct Case {
        const char* name;
        InputOptions input;
        uint32_t width;
        uint32_t levels;
        uint32_t skipped;
        std::string firstLevels; // side-file fills of the top levels, in order
        uint32_t firstMainLevel; // level holding the main file's level 0 (past the end: none)
    };
    const std::vector<Case> cases = {
        {"every level", options(1, 0, 0), 1024, 11, 0, "AB", 2},
        {"skip 1", options(1, 0, 1), 512, 10, 1, "B", 1},
        {"skip 3 opens no side file", options(1, 0, 3), 128, 8, 3, "", 99},
        {"one level from the first side file", options(1, 1, 0), 1024, 1, 0, "A", 99},
        {"two levels from the side files only", options(1, 2, 0), 1024, 2, 0, "AB", 99},
        {"streaming skip counts for a plain 2D texture of 11 levels", options(1, 0, 0, 1), 512, 10, 1, "B", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        uint32_t mipsInFile = 0;
        // Starts at a value that no case expects, so a load that forgets to write the skip count
        // is caught.
        uint32_t skipped = 77;
        TextureInitialDataPtr staging =
            Tavi::TextureLoader::loadTextureDataFromFile("maps/rock.dds", c.input, mipsInFile, skipped);
        ASSERT_TRUE(staging) << log.text();
        EXPECT_EQ(log.text(), "");
        // Counts the whole texture, 2 side files and 9 main levels, whatever was skipped or
        // however few levels were asked for.
        EXPECT_EQ(mipsInFile, 11u);
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(staging->getWidth(), c.width);
        EXPECT_EQ(staging->getHeight(), c.width);
        EXPECT_EQ(staging->getNumLevels(), c.levels);
        for (std::size_t i = 0; i < c.firstLevels.size(); ++i) {
            const auto level = static_cast<uint32_t>(i);
            // The whole level is compared, not a sample: level 0 of the unskipped texture must be
            // 524288 bytes of 'A'. A side file placed at the wrong level would differ in fill or
            // in size.
            EXPECT_EQ(levelBytes(*staging, level), std::string(bc1Bytes(c.width >> level), c.firstLevels[i]));
        }
        // Cases with side-file levels and no main level take neither branch: the loop above has
        // already covered each of their levels.
        if (c.firstMainLevel < c.levels) {
            // The main file's level 0 (256 x 256) lands below the side files.
            EXPECT_EQ(levelBytes(*staging, c.firstMainLevel), ddsPatternLevel(0, 0, bc1Bytes(256)));
        } else if (c.firstLevels.empty()) {
            // Skip 3 drops the side files and the main file's first level: 128 x 128 is its level 1.
            EXPECT_EQ(levelBytes(*staging, 0), ddsPatternLevel(0, 1, bc1Bytes(128)));
        }
    }
}

// The same texture stored whole and with side files, under skips whose sum passes the 32-bit
// maximum: both roads drop the same levels, and the chain the file gives says the same.
TEST_F(TextureLoaderTest, BothRoadsSumTheSkipsAlike) {
    dir_.writeFile("maps/whole.dds", ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 1024, 1024, 1, 11, 1}).bytes());
    // In 32 bits the first three sums would wrap to 1, 1 and 0, and so drop almost nothing. The
    // last pair is an ordinary sum for comparison. The test asks for agreement between the roads,
    // not for one particular result.
    const uint32_t skips[][2] = {{0xFFFFFFFFu, 2}, {0xFFFFFFFEu, 3}, {0x80000000u, 0x80000000u}, {1, 1}};
    for (const auto& [quality, streaming] : skips) {
        SCOPED_TRACE(std::to_string(quality) + " + " + std::to_string(streaming));
        // Each file is read in the mode that suits its storage: the whole texture without lod
        // mode, the split one with it. Both describe 1024 x 1024 with 11 levels, so equal skips
        // must leave equal chains.
        const InputOptions whole = options(0, 0, quality, streaming);
        const InputOptions split = options(1, 0, quality, streaming);
        uint32_t mipsInFile = 0;
        uint32_t wholeSkipped = 0;
        uint32_t splitSkipped = 0;
        const TextureInitialDataPtr a =
            Tavi::TextureLoader::loadTextureDataFromFile("maps/whole.dds", whole, mipsInFile, wholeSkipped);
        const TextureInitialDataPtr b =
            Tavi::TextureLoader::loadTextureDataFromFile("maps/rock.dds", split, mipsInFile, splitSkipped);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(splitSkipped, wholeSkipped);
        // Top level and level count together identify what is left of a chain, so a pair of them
        // is enough for the comparison.
        const auto shape = [](const Tavi::LevelChain& chain) { return std::pair{chain.top(), chain.levels()}; };
        EXPECT_EQ(shape(b->chain()), shape(a->chain()));
        // Asks for the chain without loading the texture data. A caller that plans by this answer
        // relies on it matching what a load then stages.
        const std::optional<Tavi::LevelChain> given = Tavi::TextureLoader::chainOfFile("maps/rock.dds", split);
        ASSERT_TRUE(given);
        EXPECT_EQ(shape(*given), shape(a->chain()));
    }
}

// The count is now 9, the main file's own levels, instead of 11. The skip applies to those levels
// as well, so skip 1 gives 256 >> 1 = 128, although the header names side files.
TEST_F(TextureLoaderTest, WithoutLodModeTheMainFileLoadsAlone) {
    uint32_t mipsInFile = 0;
    uint32_t skipped = 0;
    TextureInitialDataPtr staging =
        Tavi::TextureLoader::loadTextureDataFromFile("maps/rock.dds", options(0, 0, 1), mipsInFile, skipped);
    ASSERT_TRUE(staging);
    EXPECT_EQ(mipsInFile, 9u);
    EXPECT_EQ(skipped, 1u);
    EXPECT_EQ(staging->getWidth(), 128u);
}

TEST_F(TextureLoaderTest, AMissingOrWrongSideFileFailsTheWholeLoad) {
    struct Case {
        const char* name;
        const char* path;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"missing", nullptr, {}},
        {"not DDS", "maps/rock.dd1", std::string(200, 'x')},
        {"a level of another size", "maps/rock.dd1", sideFile(256, 'B')},
        {"a volume", "maps/rock.dd1", ddsFile({DdsKind::Volume, DdsFormats::BC1, 512, 512, 4, 1, 1}).bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null path stands for removing the file. The cases share one directory, and the later
        // ones write the same file anew, so none depends on what the one before left there.
        if (c.path == nullptr)
            std::filesystem::remove(dir_.join("maps/rock.dd1"));
        else
            dir_.writeFile(c.path, c.bytes);
        // Here the capture just holds the messages, as the result is what counts. The exact texts
        // for wrong side files are compared in EverySideFileIsComparedWithItsLevelBeforeStaging.
        LogCapture log;
        uint32_t mipsInFile = 0;
        uint32_t skipped = 0;
        EXPECT_FALSE(
            Tavi::TextureLoader::loadTextureDataFromFile("maps/rock.dds", options(1, 0, 0), mipsInFile, skipped));
    }
}

TEST_F(TextureLoaderTest, MainFilesClaimingMoreThanTenSideFilesAreRefused) {
    DdsFile file = mainFile(2);
    // Patches the one header field in an otherwise valid file, so nothing else can cause the
    // refusal. Eleven is the first count above the limit of 10.
    file.header[meshfold::testing::kDdsHqMipsCount] = 11;
    dir_.writeFile("maps/rock.dds", file.bytes());
    LogCapture log;
    uint32_t mipsInFile = 0;
    uint32_t skipped = 0;
    EXPECT_FALSE(Tavi::TextureLoader::loadTextureDataFromFile("maps/rock.dds", options(1, 0, 0), mipsInFile, skipped));
    EXPECT_EQ(log.text(),
              "ERROR: [Tavi] DDS-file claims 11 high-quality mips where at most 10 side files exist: maps/rock.dds\n");
}

TEST_F(TextureLoaderTest, TheLargestSideFileMustHoldItsLevelBeforeAnythingIsAllocated) {
    // A main file of large extents with a short first side file: refused before the texture's
    // levels are allocated from the main file's extents.
    const std::string full = sideFile(1024, 'A');
    // One byte short of the 524288 that a 1024 x 1024 BC1 level needs, with the header left
    // intact.
    dir_.writeFile("maps/rock.dd0", full.substr(0, full.size() - 1));
    LogCapture log;
    uint32_t mipsInFile = 0;
    uint32_t skipped = 0;
    EXPECT_FALSE(Tavi::TextureLoader::loadTextureDataFromFile("maps/rock.dds", options(1, 0, 0), mipsInFile, skipped));
    // Three messages from the inside out: the size check, the verdict on the file, then which side
    // file failed. They name the main file's path although the short file is maps/rock.dd0, so the
    // index 0 in the last line is what identifies it.
    EXPECT_EQ(log.text(), "ERROR: [DDS] DDS-file holds 524287 bytes of mip levels where its header needs 524288: "
                          "maps/rock.dds\nERROR: [DDS] DDS-file corrupted: maps/rock.dds\n"
                          "ERROR: [Tavi] High-quality mip file 0 is not the level 0 its main file needs: "
                          "maps/rock.dds\n");
}

// A main file of 2,048 array elements (148 bytes: its header alone) with side files: the side files
// fill one element only, so every road through them refuses the array on the main header, before a
// side file is opened and before anything is staged (2,048 sets of the 512 x 512 level otherwise).
TEST_F(TextureLoaderTest, SideFileRoadsRefuseArrayMainFilesBeforeAnythingIsStaged) {
    DdsFile main = ddsFile({DdsKind::Texture2D, DdsFormats::DX10_BC1, 256, 256, 1, 1, 2048, 1});
    // With the payload gone, any step that went on to read levels would fail with another message,
    // so the expected text shows that the header alone led to the refusal.
    main.payload.clear();
    // The 4-byte magic, the 124-byte DDS header and the 20-byte DX10 extension that carries the
    // array size.
    ASSERT_EQ(main.bytes().size(), 148u);
    dir_.writeFile("maps/many.dds", main.bytes());
    // A valid side file of the right size, 256 << 1 = 512, so the refusal cannot be blamed on a
    // missing or wrong one.
    dir_.writeFile("maps/many.dd0", sideFile(512, 'A'));
    // Counts the side files opened.
    class CountingSideFiles final : public Tavi::TextureLoader::HQMipsProviderBase {
    public:
        SmartPointer<IFileStreamer> getStreamer(uint32_t mipId) override {
            ++opened;
            return file.getStreamer(mipId);
        }
        Tavi::TextureLoader::FileHQMipsProvider file{"maps/many.dds"};
        int opened = 0;
    };
    const std::string refusal = "ERROR: [DDS] ASSERTION FAILED: header.getNumArrayElements() == 1\n"
                                "Texture2DLQMips array is not supported: maps/many.dds\n\n";
    // The chain has two levels, one side file above one main level. A count of 1 stops within the
    // side file, while 0 and 2 take in the main level too, so the roads with and without main
    // levels are both tried.
    for (const InputOptions& input : {options(1, 1, 0), options(1, 0, 0), options(1, 2, 0)}) {
        SCOPED_TRACE(testing::Message() << "mip count " << input.mipCount_);
        uint32_t mipsInFile = 0;
        uint32_t skipped = 0;
        {
            // The inner scope ends this capture before the next begins, so each of the two loads
            // is compared with its own messages.
            LogCapture log;
            EXPECT_FALSE(Tavi::TextureLoader::loadTextureDataFromFile("maps/many.dds", input, mipsInFile, skipped));
            EXPECT_EQ(log.text(), refusal);
        }
        LogCapture log;
        CountingSideFiles provider;
        // Kept in a named local so that the pointer given to the MemoryStreamer stays valid for
        // the whole call.
        const std::string bytes = main.bytes();
        EXPECT_FALSE(Tavi::TextureLoader::loadTextureFromMips(
            "maps/many.dds", SmartPointer<IFileStreamer>(new MemoryStreamer(bytes.data(), bytes.size())), provider,
            input, mipsInFile, skipped));
        // The matching message alone would not show the order of the checks; the count shows that
        // the refusal came before a side file was requested.
        EXPECT_EQ(provider.opened, 0);
        EXPECT_EQ(log.text(), refusal);
    }
}

// Every side file must be its own level of the chain the main file gives, compared before anything
// is staged: a second side file of another size is refused on its header.
// Whatever the road (the main file's levels below the side files, or the side files alone), a side
// file that is not its level (size, format, kind) or does not hold it is refused by the one
// comparison of side files, made before anything is staged.
TEST_F(TextureLoaderTest, EverySideFileIsComparedWithItsLevelBeforeStaging) {
    const std::string shortSide = sideFile(512, 'B');
    const struct {
        const char* name;
        std::string side;
        const char* why;
    } cases[] = {
        {"another size", sideFile(256, 'B'),
         "DDS side file's BC1_UNORM level of 256x256 is not level 1 of its "
         "texture (BC1_UNORM 512x512): its size changed"},
        {"another format", ddsFile({DdsKind::Texture2D, DdsFormats::R32F, 512, 512, 1, 1, 1}).bytes(),
         "DDS side file's R32F level of 512x512 is not level 1 of its texture (BC1_UNORM 512x512): its format "
         "changed"},
        {"a cube", ddsFile({DdsKind::Cube, DdsFormats::BC1, 512, 512, 1, 1, 1}).bytes(),
         "DDS side file's BC1_UNORM level of 512x512 is not level 1 of its texture (BC1_UNORM 512x512): its kind "
         "changed"},
        {"short", shortSide.substr(0, shortSide.size() - 1),
         "DDS-file holds 131071 bytes of mip levels where its header needs 131072: maps/rock.dds\n"
         "ERROR: [DDS] DDS-file corrupted"},
    };
    for (const auto& c : cases) {
        dir_.writeFile("maps/rock.dd1", c.side);
        // Count 0 continues into the main file's levels, and count 2 ends with the side files. The
        // expected log is the same for both.
        for (const uint32_t mipCount : {0u, 2u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", mip count " << mipCount);
            LogCapture log;
            uint32_t mipsInFile = 0;
            uint32_t skipped = 0;
            EXPECT_FALSE(Tavi::TextureLoader::loadTextureDataFromFile("maps/rock.dds", options(1, mipCount, 0),
                                                                      mipsInFile, skipped));
            // The text of a case sits between a fixed prefix and the path, which is why the short
            // file's entry contains a line break and a second prefix of its own. Side file 0 is
            // intact, so the failure is always reported for file 1.
            EXPECT_EQ(log.text(), std::string("ERROR: [DDS] ") + c.why + ": maps/rock.dds\n" +
                                      "ERROR: [Tavi] High-quality mip file 1 is not the level 1 its main file "
                                      "needs: maps/rock.dds\n");
        }
    }
}

// Replaces what follows the last dot of the last path component, or appends when there is none, so
// maps.v2/rock keeps its directory. Both kinds of slash end a directory. The new extension may
// come with or without its dot, and a trailing dot is not doubled.
TEST(TextureLoaderPaths, ChangeExtension) {
    struct Case {
        const char* path;
        const char* extension;
        const char* expected;
    };
    const Case cases[] = {
        {"maps/rock.dds", ".dd0", "maps/rock.dd0"},
        {"maps/rock", ".dd1", "maps/rock.dd1"},
        {"maps.v2/rock", ".dd0", "maps.v2/rock.dd0"},
        {"maps.v2\\rock", "dd0", "maps.v2\\rock.dd0"},
        {"maps/rock.", ".dd0", "maps/rock.dd0"},
        {"rock.tar.dds", "png", "rock.tar.png"},
        {"", ".dd0", ".dd0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tavi::TextureLoader::changeExtension(c.path, c.extension), c.expected) << c.path;
}

// For a path without an extension the side file names are formed by appending, so maps/rock finds
// the .dd0 and .dd1 files that SetUp wrote. Eleven levels prove that both were used, since the
// main file brings 9.
TEST_F(TextureLoaderTest, SideFilesOfPathsWithoutExtension) {
    dir_.writeFile("maps/rock", mainFile(2).bytes());
    uint32_t mipsInFile = 0;
    uint32_t skipped = 0;
    TextureInitialDataPtr staging =
        Tavi::TextureLoader::loadTextureDataFromFile("maps/rock", options(1, 0, 0), mipsInFile, skipped);
    ASSERT_TRUE(staging);
    EXPECT_EQ(staging->getNumLevels(), 11u);
}

// Loads through the render context on the headless renderer.
class TextureLoaderDeviceTest : public TextureLoaderTest {
protected:
    // Built with the fixture, before SetUp starts the resource system, and destroyed after
    // TearDown has ended it.
    meshfold::testing::HeadlessRenderer renderer_;
};

// Follows a split texture all the way to the GPU object. Skip 1 of 11 levels leaves 10, from 512 x
// 512, while the file's own count stays 11. The output must agree with the texture that was
// created.
TEST_F(TextureLoaderDeviceTest, FileLoadsCreateTheTexture) {
    LogCapture log;
    LoaderOutput output;
    ASSERT_TRUE(Tavi::TextureLoader::loadTextureFromFile("maps/rock.dds", options(1, 0, 1), output)) << log.text();
    ASSERT_TRUE(output.texture_);
    EXPECT_EQ(output.isDDS_, 1u);
    EXPECT_EQ(output.width_, 512u);
    EXPECT_EQ(output.height_, 512u);
    EXPECT_EQ(output.depth_, 1u);
    EXPECT_EQ(output.mipsInFile_, 11u);
    EXPECT_EQ(output.skippedMips_, 1u);
    EXPECT_EQ(output.arraySize_, 1u);
    EXPECT_EQ(output.format_, ari::ResourceFormat::BC1_UNORM);
    EXPECT_EQ(output.texture_->getLevelCount(), 10u);
    EXPECT_EQ(log.text(), "");
}

// A cube reports an array size of 1, so its six faces are not counted as elements. A volume
// reports its depth and an array reports its elements, and the two are not mixed up.
TEST_F(TextureLoaderDeviceTest, CubesVolumesAndArraysKeepTheirShape) {
    struct Case {
        DdsTexture texture;
        ari::ResourceType type;
        uint32_t depth;
        uint32_t arraySize;
    };
    const Case cases[] = {
        {{DdsKind::Cube, DdsFormats::A8R8G8B8, 16, 16, 1, 5, 1}, ari::ResourceType::CUBETEXTURE, 1, 1},
        {{DdsKind::Volume, DdsFormats::A8R8G8B8, 16, 8, 4, 3, 1}, ari::ResourceType::VOLUMETEXTURE, 4, 1},
        {{DdsKind::Texture2D, DdsFormats::DX10_BC1, 16, 16, 1, 3, 4}, ari::ResourceType::TEXTURE, 1, 4},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, so the load has to take the shape from the current
        // header.
        dir_.writeFile("shape.dds", ddsFile(c.texture).bytes());
        LogCapture log;
        LoaderOutput output;
        ASSERT_TRUE(Tavi::TextureLoader::loadTextureFromFile("shape.dds", options(0, 0, 0), output)) << log.text();
        ASSERT_TRUE(output.texture_);
        EXPECT_EQ(output.texture_->getTextureType(), c.type);
        EXPECT_EQ(output.depth_, c.depth);
        EXPECT_EQ(output.arraySize_, c.arraySize);
        EXPECT_EQ(output.mipsInFile_, c.texture.levels);
    }
}

TEST_F(TextureLoaderDeviceTest, MissingAndDamagedFilesAreRefusedWithTheirMessages) {
    // Long enough for the 128 bytes of magic and header, so it is refused for its contents and not
    // for its length.
    dir_.writeFile("maps/notdds.dds", std::string(300, 'x'));
    struct Case {
        const char* path;
        const char* firstMessage;
    };
    const Case cases[] = {
        {"maps/none.dds", "ERROR: [Tavi] File not found: maps/none.dds\n"},
        {"maps/notdds.dds", "ERROR: [DDS] DDS-header corrupted: maps/notdds.dds\n"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        LoaderOutput output;
        EXPECT_FALSE(Tavi::TextureLoader::loadTextureFromFile(c.path, options(0, 0, 0), output));
        EXPECT_FALSE(output.texture_);
        EXPECT_EQ(output.isDDS_, 0u);
        // The cause comes first, then the general hint about conversion, which follows both a
        // missing file and a damaged one.
        EXPECT_EQ(log.text(), std::string(c.firstMessage) + "ERROR: [Tavi] Texture " + c.path +
                                  " was not converted by asset_pipeline or its assetrule is missing.\n");
    }
    LogCapture log;
    uint32_t mipsInFile = 0;
    uint32_t skipped = 0;
    // Loading the data alone ends with its single message: the conversion hint seen above is not
    // added on this road.
    EXPECT_FALSE(Tavi::TextureLoader::loadTextureDataFromFile("", options(0, 0, 0), mipsInFile, skipped));
    EXPECT_EQ(log.text(), "ERROR: [Tavi] [loadTextureFromFile] Trying to open an empty file: allocator\n");
}

TEST_F(TextureLoaderDeviceTest, MemoryLoads) {
    const std::string image = ddsFile({DdsKind::Texture2D, DdsFormats::A8R8G8B8, 8, 8, 1, 4, 1}).bytes();
    {
        LogCapture log;
        LoaderOutput output;
        // A stale value set in advance, so the zero expected below shows that a refused load
        // clears the output instead of leaving it as it was.
        output.width_ = 5;
        // One byte less than the 4 + 124 bytes of magic and header. Such a short buffer is turned
        // down without a message, unlike the longer junk further down.
        EXPECT_FALSE(Tavi::TextureLoader::loadTextureFromMemory(image.data(), 127, options(0, 0, 0), output, "mem"));
        EXPECT_EQ(output.width_, 0u);
        EXPECT_EQ(output.pool_, ari::Pool::MANAGED);
        EXPECT_EQ(log.text(), "");
    }
    {
        LogCapture log;
        LoaderOutput output;
        InputOptions input = options(0, 0, 1);
        // A pool other than the MANAGED one reported above, to show that the caller's choice
        // reaches the output. With skip 1 the 8 x 8 image starts at 4 x 4.
        input.pool_ = ari::Pool::DYNAMIC;
        ASSERT_TRUE(Tavi::TextureLoader::loadTextureFromMemory(image.data(), image.size(), input, output, "mem"));
        EXPECT_EQ(output.width_, 4u);
        EXPECT_EQ(output.mipsInFile_, 4u);
        EXPECT_EQ(output.skippedMips_, 1u);
        // Stays 0 for a memory load even though the bytes are a DDS image, while a load from a
        // file sets it to 1.
        EXPECT_EQ(output.isDDS_, 0u);
        EXPECT_EQ(output.pool_, ari::Pool::DYNAMIC);
    }
    {
        const std::string junk(200, 'x');
        LogCapture log;
        LoaderOutput output;
        EXPECT_FALSE(
            Tavi::TextureLoader::loadTextureFromMemory(junk.data(), junk.size(), options(0, 0, 0), output, "m"));
        // The message uses a fixed name for images in memory; the name passed by the caller, here
        // "m", does not appear in it.
        EXPECT_EQ(log.text(), "ERROR: [DDS] DDS-header corrupted: In-Memory Texture\n");
    }
    DDSHeader header;
    uint32_t mipsInFile = 0;
    uint32_t skipped = 0;
    // The last argument is optional, and other calls pass null. When given, it receives the
    // image's header, whose width is that of the file.
    EXPECT_TRUE(Tavi::TextureLoader::loadTextureDataFromMemory(image.data(), image.size(), options(0, 0, 0), mipsInFile,
                                                               skipped, &header));
    EXPECT_EQ(header.width_, 8u);
}

// An array above the device's maximum (2,048 on the null device) is refused on its header, before
// any staging data is made, on the file road and on the memory road alike.
TEST_F(TextureLoaderDeviceTest, ArraysAboveTheDeviceMaximumAreRefusedBeforeStaging) {
    // The two counts stand on either side of the limit: 2,048 must load and 2,049 must not, so an
    // off-by-one in the comparison fails one of them.
    for (const uint32_t elements : {2048u, 2049u}) {
        SCOPED_TRACE(elements);
        const bool allowed = elements <= 2048;
        const std::string image =
            ddsFile({DdsKind::Texture2D, DdsFormats::DX10_R8G8B8A8, 1, 1, 1, 1, elements}).bytes();
        dir_.writeFile("maps/many.dds", image);
        const std::string refusal =
            "ERROR: [Tavi] Unable to load TextureArray \"{}\": Array dimension exceeded maximum\n";
        const auto message = [&refusal](const std::string& name) {
            std::string text = refusal;
            // Puts the name in place of the two characters {} in a copy, leaving the shared
            // template intact for the next call.
            text.replace(text.find("{}"), 2, name);
            return text;
        };
        uint32_t mipsInFile = 0;
        uint32_t skipped = 0;
        {
            LogCapture log;
            EXPECT_EQ(Tavi::TextureLoader::loadTextureDataFromFile("maps/many.dds", options(0, 0, 0), mipsInFile,
                                                                   skipped) != nullptr,
                      allowed);
            EXPECT_EQ(log.text(), allowed ? "" : message("maps/many.dds"));
        }
        {
            // Lod mode is on, but the header names no high-quality mips, so no side file is
            // involved. An array within the limit still loads here, unlike arrays whose main file
            // names side files.
            LogCapture log;
            EXPECT_EQ(Tavi::TextureLoader::loadTextureDataFromFile("maps/many.dds", options(1, 0, 0), mipsInFile,
                                                                   skipped) != nullptr,
                      allowed);
            EXPECT_EQ(log.text(), allowed ? "" : message("maps/many.dds"));
        }
        {
            LogCapture log;
            EXPECT_EQ(Tavi::TextureLoader::loadTextureDataFromMemory(image.data(), image.size(), options(0, 0, 0),
                                                                     mipsInFile, skipped, nullptr) != nullptr,
                      allowed);
            EXPECT_EQ(log.text(), allowed ? "" : message("In-Memory Texture"));
        }
        // The same limit on the road that also creates the GPU texture. A refusal must leave the
        // texture pointer empty, and an accepted array must report its full element count.
        LoaderOutput output;
        EXPECT_EQ(
            Tavi::TextureLoader::loadTextureFromMemory(image.data(), image.size(), options(0, 0, 0), output, "mem"),
            allowed);
        EXPECT_EQ(output.texture_ != nullptr, allowed);
        if (allowed) {
            EXPECT_EQ(output.arraySize_, elements);
        }
    }
}

// The array limit is the device record's in every state the device's objects are in: a lost or a
// released device limits an array by its own maximum, not by the limit taken without a device.
TEST_F(TextureLoaderTest, TheArrayLimitIsTheDeviceRecordsInEveryState) {
    // Uses the plain fixture and builds its own renderer, because the scripted record must be in
    // place before the device is created. The spy is declared first and so outlives the renderer.
    SpyDeviceFactory spy;
    ari::device::DeviceInfo info = spyDeviceInfo800x600();
    // The image below has 8 elements: too many for this limit of 4, yet far fewer than the 2,048
    // the null device allows. If the check used another device's figure, the image would load and
    // the test would fail.
    info.caps_.maxTextureArraySize_ = 4;
    spy.script.deviceInfo = info;
    meshfold::testing::HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    const std::string image = ddsFile({DdsKind::Texture2D, DdsFormats::DX10_R8G8B8A8, 1, 1, 1, 1, 8}).bytes();
    struct Step {
        const char* name;
        std::function<void()> enter;
    };
    // The steps run in this order on one renderer, each starting from the state the last one left.
    const Step steps[] = {
        {"usable", [] {}},
        {"lost", [&spy] { spy.script.deviceStatus = ari::OpStatus::FAIL; }},
        {"released",
         [&spy, &renderer] {
             // The status goes back to OK before the release, so this step tests a released device
             // and not one that is lost as well.
             spy.script.deviceStatus = ari::OpStatus::OK;
             renderer.releaseDevice();
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.enter();
        LogCapture log;
        uint32_t mipsInFile = 0;
        uint32_t skipped = 0;
        EXPECT_EQ(Tavi::TextureLoader::loadTextureDataFromMemory(image.data(), image.size(), options(0, 0, 0),
                                                                 mipsInFile, skipped, nullptr),
                  nullptr);
        EXPECT_EQ(
            log.text(),
            "ERROR: [Tavi] Unable to load TextureArray \"In-Memory Texture\": Array dimension exceeded maximum\n");
    }
}

// This fixture has no renderer, so no texture can be created. The load returns false without a
// message although the file is valid; the tests above stage the same file's data without a device,
// so the limit applies to making the texture.
TEST_F(TextureLoaderTest, NothingLoadsBeforeTheDeviceExists) {
    LogCapture log;
    LoaderOutput output;
    EXPECT_FALSE(Tavi::TextureLoader::loadTextureFromFile("maps/rock.dds", options(1, 0, 0), output));
    EXPECT_EQ(log.text(), "");
}

} // namespace
