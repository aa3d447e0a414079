// The texture manager on the headless renderer over a resource root of test files: textures shared
// by path without regard to case and extension, system-memory textures apart, the texture quality
// from the "TEXTURE_QUALITY" setting (2 without it) applied at creation and on every change to the
// 2D GPU textures only, refused skip lists and lod modes, one creation per path when threads miss
// at once, device releases and reloads, modified files, streaming set-up; and the diagnostics
// files with their exact forms over textures of chosen sizes.
#include "tavi/textures/texture_manager.hpp"

#include "preferences/graphics/factory_graphics.hpp"
#include "preferences/graphics/graphics_setting.hpp"
#include "preferences/scheme/storage_tinyxml2_item.hpp"
#include "resmgr/auto_config.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/settings/graphics_settings.hpp"
#include "tavi/streaming/texture_streaming_manager.hpp"
#include "tavi/textures/managed_texture.hpp"
#include "tavi/textures/texture_helpers.hpp"
#include "testing/dds_writer.hpp"
#include "testing/drop_on_a_worker.hpp"
#include "testing/fatal_text.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"
#include "platform/wait_objects.hpp"
#include "first_load_hold.hpp"
#include "spy_device.hpp"
#include "streaming_manager_test_access.hpp"
#include "testing/process_watch.hpp"
#include "testing/temp_dir.hpp"
#include "texture_test_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace texture_manager_tests {

namespace {

using meshfold::testing::ddsFile;
using meshfold::testing::DdsKind;
using meshfold::testing::LogCapture;
using Tavi::BaseTexture;
using Tavi::ManagedTexture;
using Tavi::TextureManager;
namespace DdsFormats = meshfold::testing::DdsFormats;
using preferences::graphics::GraphicsSettingPtr;

using texture_test_files::finishTasks;

// A registry that holds one "TEXTURE_QUALITY" setting of the test's own, installed for the test in
// place of the process's registry (whose settings cannot be taken out again).
class TestRegistry final : public preferences::graphics::GraphicsSettingRegistry {
public:
    GraphicsSettingPtr getFromLabel(std::string_view label) const override {
        return label == "TEXTURE_QUALITY" ? GraphicsSettingPtr(setting_.get()) : GraphicsSettingPtr();
    }
    Tavi::GraphicsSettingPtr setting_;
};

const char* const kRules = "<root>"
                           "<rule><pattern>maps/.*</pattern><lodMode>1</lodMode></rule>"
                           "<rule><pattern>odd/.*</pattern><lodMode>7</lodMode></rule>"
                           "<rule><pattern>geo/.*</pattern><lodMode>1</lodMode><streamingStrategy>2</streamingStrategy>"
                           "</rule>"
                           "<rule><pattern>whole/.*</pattern><lodMode>0</lodMode></rule>"
                           "<rule><pattern>streamed/.*</pattern><lodMode>0</lodMode>"
                           "<streamingStrategy>2</streamingStrategy></rule>"
                           "</root>";

// Two texture-quality options, HIGH (no skip) and LOW (3 mips skipped for lod mode 1).
const char* const kQualityScheme = R"(<s>
  <HIGH><streaming><mipsSkip type="VectorInteger">0 0 0 0</mipsSkip></streaming></HIGH>
  <LOW><streaming><fxBudgetMB>64</fxBudgetMB><mipsSkip type="VectorInteger">1 3 1 1</mipsSkip></streaming></LOW>
  <SHORT><streaming><mipsSkip type="VectorInteger">1 2 3</mipsSkip></streaming></SHORT>
  <MEDIUM><streaming><mipsSkip type="VectorInteger">2 2 2 2</mipsSkip></streaming></MEDIUM>
</s>)";

// maps/rock.dds: 512 x 512 BC1 of 10 levels (level 0 in the side file maps/rock.dd0); also under
// maps/a to maps/d, odd and textures; a cube map and a volume in env (lod mode 0: a cube map of
// another lod mode is read as a 2D texture), and the placeholder.
class TextureManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        processRegistry_ = preferences::graphics::setGraphicsSettingRegistry(nullptr);
        for (const char* stem : {"maps/rock", "maps/a/rock", "maps/b/rock", "maps/c/rock", "maps/d/rock", "odd/rock",
                                 "textures/rock", "geo/rock"})
            texture_test_files::writeRock(dir_, stem);
        dir_.writeFile("env/sky.dds", ddsFile({DdsKind::Cube, DdsFormats::A8R8G8B8, 8, 8, 1, 4, 1}).bytes());
        dir_.writeFile("env/fog.dds", ddsFile({DdsKind::Volume, DdsFormats::A8R8G8B8, 8, 8, 8, 4, 1}).bytes());
        ASSERT_TRUE(texture_test_files::openTextureRoot(dir_, kRules));
    }
    void TearDown() override {
        finishTasks();
        renderer_.reset();
        (void)preferences::graphics::setGraphicsSettingRegistry(processRegistry_);
        texture_test_files::closeTextureRoot();
    }

    // Installs "TEXTURE_QUALITY" with the options (labels of kQualityScheme) and the active one.
    Tavi::GraphicsSetting& addQualitySetting(const std::vector<std::string>& labels, uint32_t active) {
        const auto items = preferences::storage::tinyxml2::loadSchemeFromText({}, kQualityScheme);
        EXPECT_TRUE(items.has_value());
        registry_.setting_ = Tavi::GraphicsSettingPtr(
            new Tavi::GraphicsSetting(nullptr, "TEXTURE_QUALITY", "", "", active, false, false));
        for (const std::string& label : labels)
            registry_.setting_->addOption(preferences::findItemByPath(*items, label), label, "", "", true, {});
        (void)preferences::graphics::setGraphicsSettingRegistry(&registry_);
        return *registry_.setting_;
    }

    // Starts the renderer, whose device creation makes the texture manager.
    TextureManager& start() {
        renderer_.emplace();
        EXPECT_NE(TextureManager::instance(), nullptr);
        return *TextureManager::instance();
    }

    meshfold::testing::TempDir dir_;
    const preferences::graphics::GraphicsSettingRegistry* processRegistry_ = nullptr;
    TestRegistry registry_;
    std::optional<meshfold::testing::HeadlessRenderer> renderer_;
};

TEST_F(TextureManagerTest, TexturesAreSharedByPathWithoutRegardToCaseAndExtension) {
    TextureManager& manager = start();
    LogCapture log(ZQ::LogLevel::WARNING);
    const SmartPointer<ManagedTexture> rock = manager.get("\\textures\\rock.png");
    ASSERT_TRUE(rock);
    EXPECT_EQ(rock->resourceID(), "textures/rock.dds");
    EXPECT_EQ(rock->pool(), ari::Pool::GPU_READ_WRITE);
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_READY);
    {
        TextureManager::TextureMapContext context = manager.getTextureMapContext();
        ASSERT_EQ(context.map().size(), 1u);
        const TextureManager::TextureID& key = context.map().begin()->first;
        EXPECT_EQ(std::string(key.path, key.length), "textures/rock");
        EXPECT_EQ(key.systemMemory, 0u);
    }
    for (const char* path : {"Textures/Rock.DDS", "/textures/rock", "textures\\ROCK.tga", "textures/rock.png"})
        EXPECT_EQ(manager.get(path).get(), rock.get()) << path;
    EXPECT_EQ(manager.find("TEXTURES/rock.jpg", false).get(), rock.get());

    // The system-memory texture of the same path is another texture.
    const SmartPointer<ManagedTexture> inMemory = manager.getSystemMemoryTexture("textures/rock.dds");
    ASSERT_TRUE(inMemory);
    EXPECT_NE(inMemory.get(), rock.get());
    EXPECT_EQ(inMemory->pool(), ari::Pool::STAGING);
    EXPECT_EQ(manager.getSystemMemoryTexture("/Textures/Rock.png").get(), inMemory.get());
    EXPECT_EQ(manager.find("textures/rock", true).get(), inMemory.get());
    EXPECT_EQ(log.text(), "");

    // Not there and not to be made: none, and nothing said.
    EXPECT_FALSE(manager.get("maps/rock.dds", true, false));
    EXPECT_FALSE(manager.find("maps/rock", false));
    EXPECT_EQ(log.text(), "");

    for (const char* empty : {"", "/", "\\"})
        EXPECT_FALSE(manager.get(empty)) << empty;
    EXPECT_EQ(log.lines(), std::vector<std::string>(3, "WARNING: [Tavi] TextureManager::get: empty texture path was "
                                                       "requested!\n"));
}

TEST_F(TextureManagerTest, AFileThatDoesNotLoadGivesNoTextureWithoutAPlaceholder) {
    TextureManager& manager = start();
    LogCapture log(ZQ::LogLevel::ERROR);
    EXPECT_FALSE(manager.get("maps/missing.png", false));
    EXPECT_FALSE(manager.find("maps/missing", false)) << "the failed texture left the registry";
    const SmartPointer<ManagedTexture> placeholder = manager.get("maps/missing.png");
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->width(), 8u);
}

TEST_F(TextureManagerTest, WithoutTheSettingTheQualityLevelIsTwoAndNothingIsSkipped) {
    TextureManager& manager = start();
    EXPECT_EQ(manager.textureQuality(), 2u);
    for (int32_t mode = 0; mode < Tavi::TLM_COUNT; ++mode)
        EXPECT_EQ(manager.calcMipSkip(mode), 0u);
    const SmartPointer<ManagedTexture> rock = manager.get("maps/rock.dds");
    ASSERT_TRUE(rock);
    EXPECT_EQ(rock->mipSkip(), 0u);
    EXPECT_EQ(rock->width(), 512u);
}

TEST_F(TextureManagerTest, AQualityChangeReskipsTheLoaded2DGpuTextures) {
    Tavi::GraphicsSetting& setting = addQualitySetting({"HIGH", "LOW"}, 1);
    TextureManager& manager = start();
    EXPECT_EQ(manager.textureQuality(), 4u); // LOW
    EXPECT_EQ(manager.calcMipSkip(1), 3u);
    EXPECT_EQ(manager.calcMipSkip(0), 1u);

    // Created at the quality: lod mode 1 skips 3 of the 10 levels.
    const SmartPointer<ManagedTexture> rock = manager.get("maps/rock.dds");
    ASSERT_TRUE(rock);
    EXPECT_EQ(rock->mipSkip(), 3u);
    EXPECT_EQ(rock->width(), 64u);
    // Not subject to the quality, or not 2D.
    const SmartPointer<ManagedTexture> inMemory = manager.getSystemMemoryTexture("maps/a/rock.dds");
    const SmartPointer<ManagedTexture> sky = manager.get("env/sky.dds");
    const SmartPointer<ManagedTexture> fog = manager.get("env/fog.dds");
    ASSERT_TRUE(inMemory && sky && fog);
    EXPECT_EQ(inMemory->mipSkip(), 0u);
    EXPECT_TRUE(sky->isCubeMap());
    EXPECT_TRUE(fog->isVolumeMap());
    ari::Texture* const skyTexture = sky->sharedTexture().get();
    ari::Texture* const fogTexture = fog->sharedTexture().get();
    ari::Texture* const inMemoryTexture = inMemory->sharedTexture().get();
    const uint32_t skySkip = sky->mipSkip();
    const uint32_t fogSkip = fog->mipSkip();

    // HIGH, selected through the setting: the 2D GPU texture gets its top levels back; the others
    // stay as they are.
    ASSERT_TRUE(setting.selectOption(0, false));
    EXPECT_EQ(manager.textureQuality(), 2u);
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_LOADING);
    finishTasks();
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_READY);
    EXPECT_EQ(rock->mipSkip(), 0u);
    EXPECT_EQ(rock->width(), 512u);
    EXPECT_EQ(sky->sharedTexture().get(), skyTexture);
    EXPECT_EQ(sky->mipSkip(), skySkip);
    EXPECT_EQ(fog->sharedTexture().get(), fogTexture);
    EXPECT_EQ(fog->mipSkip(), fogSkip);
    EXPECT_EQ(inMemory->sharedTexture().get(), inMemoryTexture);

    // And back to LOW.
    ASSERT_TRUE(setting.selectOption(1, false));
    finishTasks();
    EXPECT_EQ(rock->mipSkip(), 3u);
    EXPECT_EQ(rock->width(), 64u);
    EXPECT_EQ(inMemory->mipSkip(), 0u);
}

// The quality setting's road to a texture's update in place: a file whose array element count,
// format or size changed since the texture was loaded is loaded whole at the new skip, never joined
// to the levels held (which ended the process or gave the placeholder).
TEST_F(TextureManagerTest, AQualityChangeLoadsWholeAFileThatChangedSinceTheLoad) {
    using meshfold::testing::DdsTexture;
    Tavi::GraphicsSetting& setting = addQualitySetting({"HIGH", "LOW"}, 1);
    TextureManager& manager = start(); // LOW: lod mode 0 skips 1
    const DdsTexture plain{DdsKind::Texture2D, DdsFormats::DX10_R8G8B8A8, 16, 16, 1, 5, 1};
    const DdsTexture array4{DdsKind::Texture2D, DdsFormats::DX10_R8G8B8A8, 16, 16, 1, 5, 4};
    struct Case {
        const char* path;
        DdsTexture loaded;
        DdsTexture replacement;
        uint32_t elements;
        ari::ResourceFormat format;
        uint32_t width;
    };
    const Case cases[] = {
        {"changed/array.dds", array4, plain, 1, ari::ResourceFormat::A8B8G8R8, 16},
        {"changed/plain.dds", plain, array4, 4, ari::ResourceFormat::A8B8G8R8, 16},
        {"changed/format.dds",
         plain,
         {DdsKind::Texture2D, DdsFormats::BC1, 16, 16, 1, 5, 1},
         1,
         ari::ResourceFormat::BC1_UNORM,
         16},
        {"changed/size.dds",
         plain,
         {DdsKind::Texture2D, DdsFormats::DX10_R8G8B8A8, 32, 32, 1, 6, 1},
         1,
         ari::ResourceFormat::A8B8G8R8,
         32},
    };
    std::vector<SmartPointer<ManagedTexture>> textures;
    for (const Case& c : cases) {
        dir_.writeFile(c.path, ddsFile(c.loaded).bytes());
        textures.push_back(manager.get(c.path));
        ASSERT_TRUE(textures.back());
        ASSERT_EQ(textures.back()->mipSkip(), 1u) << c.path;
        dir_.writeFile(c.path, ddsFile(c.replacement).bytes());
    }
    ASSERT_TRUE(setting.selectOption(0, false)); // HIGH
    finishTasks();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].path);
        const ManagedTexture& texture = *textures[i];
        EXPECT_EQ(texture.status(), BaseTexture::STATUS_READY);
        EXPECT_EQ(texture.mipSkip(), 0u);
        EXPECT_EQ(texture.getArraySize(), cases[i].elements);
        EXPECT_EQ(texture.format(), cases[i].format);
        EXPECT_EQ(texture.width(), cases[i].width);
    }
}

// Every road to a texture's update in place (the quality setting, a texture's own quality change,
// the streaming manager's reloads) over block-compressed chains whose extents are not powers of two:
// the texture holds the file's own levels at every skip (36 x 36 BC1 at skip 1 is 18 x 18, not 20 x
// 20), so the levels it keeps line up with those the file gives at the new skip and are copied, never
// ending the process on a copy of levels of other extents.
TEST_F(TextureManagerTest, EveryRoadToAnInPlaceUpdateKeepsTheFilesOwnChain) {
    using meshfold::testing::DdsTexture;
    Tavi::GraphicsSetting& setting = addQualitySetting({"HIGH", "LOW", "MEDIUM"}, 0); // lod mode 0: skips 0, 1, 2
    TextureManager& manager = start();
    manager.initStreaming(1);
    struct Chain {
        uint32_t side;
        uint32_t levels;
        uint32_t from;
        uint32_t to;
    };
    const Chain chains[] = {{36, 6, 0, 2}, {36, 6, 1, 0}, {36, 6, 0, 1}, {300, 9, 1, 0}, {64, 7, 0, 2}, {64, 7, 1, 0}};
    // The option of a skip is the skip's index.
    const auto select = [&setting](uint32_t skip) {
        if (setting.activeOption() != static_cast<int32_t>(skip)) {
            EXPECT_TRUE(setting.selectOption(static_cast<int32_t>(skip), false));
        }
    };
    const std::pair<const char*, std::function<void(ManagedTexture&, uint32_t)>> roads[] = {
        {"quality setting", [&select](ManagedTexture&, uint32_t skip) { select(skip); }},
        {"texture", [](ManagedTexture& texture, uint32_t skip) { texture.changeTextureQuality(skip); }},
        {"streaming reload",
         [&manager](ManagedTexture& texture, uint32_t skip) {
             Tavi::TextureStreamingManagerTestAccess::requestReload(*manager.streamingManager(), texture, skip);
             Tavi::TextureStreamingManagerTestAccess::drainReloads(*manager.streamingManager());
         }},
    };
    for (const auto& [road, change] : roads) {
        for (const Chain& c : chains) {
            SCOPED_TRACE(testing::Message() << road << ": " << c.side << " from skip " << c.from << " to " << c.to);
            const std::string path = "chains/" + std::to_string(c.side) + "_" + std::to_string(c.from) + "_" +
                                     std::to_string(c.to) + "_" + road + ".dds";
            dir_.writeFile(
                path, ddsFile(DdsTexture{DdsKind::Texture2D, DdsFormats::BC1, c.side, c.side, 1, c.levels, 1}).bytes());
            select(c.from);
            finishTasks();
            SmartPointer<ManagedTexture> texture = manager.get(path);
            ASSERT_TRUE(texture);
            ASSERT_EQ(texture->mipSkip(), c.from);
            EXPECT_EQ(texture->width(), c.side >> c.from);
            LogCapture log(ZQ::LogLevel::WARNING);
            change(*texture, c.to);
            finishTasks();
            EXPECT_EQ(texture->status(), BaseTexture::STATUS_READY);
            EXPECT_EQ(texture->mipSkip(), c.to);
            EXPECT_EQ(texture->width(), c.side >> c.to);
            EXPECT_EQ(texture->height(), c.side >> c.to);
            EXPECT_EQ(texture->getLevelCount(), c.levels - c.to);
            EXPECT_EQ(log.text(), "");
        }
    }
}

// A raise in place reads the file as a whole load does (the texture's own lod mode) and takes the
// chain the file's header gives at the new skip: a file that now has fewer levels or is a cube map
// is loaded whole, not kept as the old levels under a new top level; an unchanged file, main file
// of side files or not, is raised in place.
TEST_F(TextureManagerTest, AQualityRaiseFollowsTheChainTheFileGivesAtTheNewSkip) {
    using meshfold::testing::DdsTexture;
    TextureManager& manager = start();
    const std::string before = ddsFile(DdsTexture{DdsKind::Texture2D, DdsFormats::BC1, 36, 36, 1, 6, 1}).bytes();
    const struct {
        const char* path;
        std::string after; // the file rewritten at skip 1 (empty: left as it is)
        ari::ResourceType type;
        uint32_t width;
        uint32_t levels;
        const char* why; // the warning's reason (null: raised in place)
    } cases[] = {
        {"chg/same.dds", before, ari::ResourceType::TEXTURE, 36, 6, nullptr},
        {"chg/one.dds", ddsFile(DdsTexture{DdsKind::Texture2D, DdsFormats::BC1, 36, 36, 1, 1, 1}).bytes(),
         ari::ResourceType::TEXTURE, 36, 1, "its level count changed"},
        {"chg/cube.dds", ddsFile(DdsTexture{DdsKind::Cube, DdsFormats::BC1, 36, 36, 1, 6, 1}).bytes(),
         ari::ResourceType::CUBETEXTURE, 36, 6, "its kind changed"},
        {"textures/rock.dds", "", ari::ResourceType::TEXTURE, 256, 9, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (!c.after.empty())
            dir_.writeFile(c.path, before);
        SmartPointer<ManagedTexture> texture = manager.get(c.path);
        ASSERT_TRUE(texture);
        texture->changeTextureQuality(1);
        finishTasks();
        ASSERT_EQ(texture->mipSkip(), 1u);
        if (!c.after.empty())
            dir_.writeFile(c.path, c.after);
        LogCapture log(ZQ::LogLevel::WARNING);
        texture->changeTextureQuality(0);
        finishTasks();
        EXPECT_EQ(texture->status(), BaseTexture::STATUS_READY);
        EXPECT_EQ(texture->mipSkip(), 0u);
        ASSERT_NE(texture->sharedTexture().get(), nullptr);
        EXPECT_EQ(texture->sharedTexture().get()->getTextureType(), c.type);
        EXPECT_EQ(texture->width(), c.width);
        EXPECT_EQ(texture->getLevelCount(), c.levels);
        EXPECT_EQ(log.text(), c.why == nullptr ? std::string()
                                               : std::string("WARNING: [Tavi] Texture '") + c.path +
                                                     "' changed on disk (" + c.why + "): it is loaded whole\n");
    }
}

// A lowering in place takes the chain the file's header gives at the new skip as a raise does: a
// file changed since the load (kind, format, level count, size) is loaded whole, with the reason;
// an unchanged one, main file of side files or not, is lowered in place. A texture that holds the
// placeholder (its load failed) holds none of the file's levels: the lowering loads the file whole
// at the skip asked for, not the placeholder's levels under the file's skip, and the placeholder's
// level count does not hold the skip back.
TEST_F(TextureManagerTest, AQualityLoweringFollowsTheChainTheFileGivesAtTheNewSkip) {
    using meshfold::testing::DdsTexture;
    TextureManager& manager = start();
    const auto file = [](DdsKind kind, const meshfold::testing::DdsPixelFormat& format, uint32_t side,
                         uint32_t levels) {
        return ddsFile(DdsTexture{kind, format, side, side, 1, levels, 1}).bytes();
    };
    const std::string before = file(DdsKind::Texture2D, DdsFormats::BC1, 36, 6);
    const struct {
        const char* path;
        std::string after;    // written over the file (low/: 36 x 36 BC1 of 6 levels) once loaded; empty: left as it is
        const char* sideFile; // the file `after` is written to before the load, making it fail (null: none)
        uint32_t to;
        ari::ResourceType type;
        ari::ResourceFormat format;
        uint32_t width;
        uint32_t levels;
        const char* why; // the warning's reason (null: no warning)
    } cases[] = {
        {"low/same.dds", "", nullptr, 1, ari::ResourceType::TEXTURE, ari::ResourceFormat::BC1_UNORM, 18, 5, nullptr},
        {"low/cube.dds", file(DdsKind::Cube, DdsFormats::BC1, 36, 6), nullptr, 1, ari::ResourceType::CUBETEXTURE,
         ari::ResourceFormat::BC1_UNORM, 18, 5, "its kind changed"},
        {"low/bc3.dds", file(DdsKind::Texture2D, DdsFormats::BC3, 36, 6), nullptr, 1, ari::ResourceType::TEXTURE,
         ari::ResourceFormat::BC3_UNORM, 18, 5, "its format changed"},
        {"low/short.dds", file(DdsKind::Texture2D, DdsFormats::BC1, 36, 2), nullptr, 1, ari::ResourceType::TEXTURE,
         ari::ResourceFormat::BC1_UNORM, 18, 1, "its level count changed"},
        {"low/size.dds", file(DdsKind::Texture2D, DdsFormats::BC1, 40, 6), nullptr, 2, ari::ResourceType::TEXTURE,
         ari::ResourceFormat::BC1_UNORM, 10, 4, "its size changed"},
        {"textures/rock.dds", "", nullptr, 2, ari::ResourceType::TEXTURE, ari::ResourceFormat::BC1_UNORM, 64, 7,
         nullptr},
        {"maps/a/rock.dds", "junk", "maps/a/rock.dd0", 1, ari::ResourceType::TEXTURE, ari::ResourceFormat::BC1_UNORM,
         256, 9, nullptr},
        {"maps/b/rock.dds", "junk", "maps/b/rock.dd0", 5, ari::ResourceType::TEXTURE, ari::ResourceFormat::BC1_UNORM,
         16, 5, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.sideFile != nullptr)
            dir_.writeFile(c.sideFile, c.after);
        else if (std::string_view(c.path).starts_with("low/"))
            dir_.writeFile(c.path, before);
        SmartPointer<ManagedTexture> texture;
        {
            LogCapture failed(ZQ::LogLevel::ERROR);
            texture = manager.get(c.path);
        }
        ASSERT_TRUE(texture);
        finishTasks();
        ASSERT_EQ(texture->mipSkip(), 0u);
        if (c.sideFile != nullptr) {
            ASSERT_EQ(texture->width(), 8u) << "the placeholder";
        }
        if (c.sideFile == nullptr && !c.after.empty())
            dir_.writeFile(c.path, c.after);
        LogCapture log(ZQ::LogLevel::WARNING);
        texture->changeTextureQuality(c.to);
        finishTasks();
        EXPECT_EQ(texture->status(), BaseTexture::STATUS_READY);
        EXPECT_EQ(texture->mipSkip(), c.to);
        ASSERT_NE(texture->sharedTexture().get(), nullptr);
        EXPECT_EQ(texture->sharedTexture().get()->getTextureType(), c.type);
        EXPECT_EQ(texture->format(), c.format);
        EXPECT_EQ(texture->width(), c.width);
        EXPECT_EQ(texture->height(), c.width);
        EXPECT_EQ(texture->getLevelCount(), c.levels);
        EXPECT_EQ(log.text(), c.why == nullptr ? std::string()
                                               : std::string("WARNING: [Tavi] Texture '") + c.path +
                                                     "' changed on disk (" + c.why + "): it is loaded whole\n");
    }
}

// A texture whose file does not load for a while (a rewrite under way) holds the placeholder and
// records the skip it was asked for, not the placeholder's: a reload once the file is back loads it
// at that skip, and a quality change loads the file even to the skip the placeholder was asked at.
TEST_F(TextureManagerTest, ATextureHoldingThePlaceholderKeepsTheSkipItWasAskedFor) {
    const std::string good = ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 256, 256, 1, 9, 1}).bytes();
    dir_.writeFile("whole/x.dds", good);
    TextureManager& manager = start();
    const SmartPointer<ManagedTexture> x = manager.get("whole/x.dds");
    ASSERT_TRUE(x);
    const auto step = [&](const char* file, const std::function<void()>& change) {
        dir_.writeFile("whole/x.dds", file == nullptr ? std::string_view(good) : std::string_view(file));
        change();
        finishTasks();
        return std::pair{x->mipSkip(), x->format() == ari::ResourceFormat::BC1_UNORM ? x->width() : 0u};
    };
    const auto reload = [&] { x->reload(); };
    const auto quality = [&](uint32_t skip) { return [&x, skip] { x->changeTextureQuality(skip); }; };
    using Held = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(step(nullptr, quality(2)), (Held{2, 64}));
    EXPECT_EQ(step("being rewritten", reload), (Held{2, 0})) << "the placeholder, asked at skip 2";
    EXPECT_EQ(step(nullptr, reload), (Held{2, 64})) << "the file back at the skip asked";
    EXPECT_EQ(step(nullptr, quality(0)), (Held{0, 256}));
    EXPECT_EQ(step("x", reload), (Held{0, 0}));
    EXPECT_EQ(step(nullptr, quality(0)), (Held{0, 256})) << "the placeholder is never kept";
}

// A streamed texture holding the placeholder records the skip it was asked for, held at the one
// that keeps the last level of the longest chain, whichever road asked; the streaming view made
// from it (levels on disk, the most it may drop) never wraps below the level it holds.
TEST_F(TextureManagerTest, APlaceholderRecordsAtMostTheSkipOfTheLastLevel) {
    const std::string good = ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 256, 256, 1, 9, 1}).bytes();
    dir_.writeFile("streamed/x.dds", good);
    TextureManager& manager = start();
    manager.initStreaming(1);
    const SmartPointer<ManagedTexture> x = manager.get("streamed/x.dds");
    ASSERT_TRUE(x && x->isStreaming());
    dir_.writeFile("streamed/x.dds", "broken");
    x->reload();
    finishTasks();
    const std::vector<std::pair<const char*, std::function<void(uint32_t)>>> roads = {
        {"quality change", [&](uint32_t skip) { x->changeTextureQuality(skip); }},
        {"synchronous load", [&](uint32_t skip) { x->load(skip, 0, false, 1); }},
    };
    const struct {
        uint32_t asked;
        uint32_t recorded;
    } cases[] = {{2, 2}, {31, 31}, {32, 31}, {0x80000000u, 31}, {0xFFFFFFFDu, 31}, {0xFFFFFFFFu, 31}};
    for (const auto& [road, ask] : roads) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(road) + " at " + std::to_string(c.asked));
            ask(c.asked);
            finishTasks();
            ASSERT_TRUE(x->isStreaming());
            ASSERT_NE(x->format(), ari::ResourceFormat::BC1_UNORM) << "the placeholder";
            EXPECT_EQ(x->mipSkip(), c.recorded);
            const Tavi::StreamableTextureView& view =
                Tavi::TextureStreamingManagerTestAccess::view(*manager.streamingManager(), x->streamingHandle());
            EXPECT_EQ(view.maxMipOnDisk, view.currentMip + c.recorded);
            EXPECT_GE(view.maxMipOnDisk, view.idealMip);
            EXPECT_GE(view.maxAllowedMip, view.currentMip);
        }
    }
}

TEST_F(TextureManagerTest, TheQualityCallbackFollowsTheManagerOfTheMoment) {
    Tavi::GraphicsSetting& setting = addQualitySetting({"HIGH", "LOW"}, 0);
    start();
    EXPECT_EQ(setting.callbackCount(), 1u);
    // Without a manager a selection reaches nobody.
    renderer_.reset();
    ASSERT_TRUE(setting.selectOption(1, false));
    // A new manager takes the selected option and adds no second callback.
    TextureManager& manager = start();
    EXPECT_EQ(setting.callbackCount(), 1u);
    EXPECT_EQ(manager.textureQuality(), 4u);
    ASSERT_TRUE(setting.selectOption(0, false));
    EXPECT_EQ(manager.textureQuality(), 2u);
}

TEST_F(TextureManagerTest, SkipListsAndLodModesFromConfigurationAreChecked) {
    Tavi::GraphicsSetting& setting = addQualitySetting({"HIGH", "LOW", "SHORT"}, 2);
    LogCapture log(ZQ::LogLevel::ERROR);
    TextureManager& manager = start();
    // Three entries where four are needed: refused, nothing skipped.
    // (SHORT is no preset name: its level is OFF, 7.)
    EXPECT_EQ(log.text(), "ERROR: [Tavi] TextureManager::onTextureQualityChanged: the \"mipsSkip\" list of quality "
                          "level 7 needs 4 non-negative entries, it has 3; no mip is skipped\n");
    for (int32_t mode = 0; mode < Tavi::TLM_COUNT; ++mode)
        EXPECT_EQ(manager.calcMipSkip(mode), 0u);

    ASSERT_TRUE(setting.selectOption(1, false));
    log.clear();
    // A lod mode outside the four (7 from the rules of odd/) is refused where the detail level is
    // read: the texture keeps mode 0, whose LOW skip is 1.
    const SmartPointer<ManagedTexture> odd = manager.get("odd/rock.dds");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->details()->lodMode(), 0);
    EXPECT_EQ(odd->mipSkip(), 1u);
    for (const int32_t mode : {-1, 4}) {
        EXPECT_EQ(manager.calcMipSkip(mode), 0u);
    }
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "ERROR: [Tavi] Texture detail levels: lodMode 7 is not one of the modes 0 to 3; the level keeps mode 0\n",
            "ERROR: [Tavi] TextureManager::calcMipSkip: lod mode -1 is not one of the 4 modes; no mip is skipped\n",
            "ERROR: [Tavi] TextureManager::calcMipSkip: lod mode 4 is not one of the 4 modes; no mip is skipped\n"}));

    // An option index the setting does not have: level 2.
    log.clear();
    manager.onTextureQualityChanged(9);
    EXPECT_EQ(manager.textureQuality(), 2u);
    EXPECT_TRUE(log.contains("TextureManager::onTextureQualityChanged: 'TEXTURE_QUALITY' has no option 9; quality "
                             "level 2 is used\n"));
}

TEST_F(TextureManagerTest, ThreadsMissingAtOnceMakeOneTexture) {
    TextureManager& manager = start();
    LogCapture log(ZQ::LogLevel::WARNING);
    constexpr int kThreads = 8;
    for (const char* path : {"maps/rock.dds", "maps/a/rock.png", "maps/b/rock", "maps/c/rock.tga", "maps/d/rock"}) {
        std::vector<SmartPointer<ManagedTexture>> results(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                results[static_cast<std::size_t>(i)] = manager.get(path);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_TRUE(results[0]) << path;
        for (const SmartPointer<ManagedTexture>& result : results)
            EXPECT_EQ(result.get(), results[0].get()) << path;
        EXPECT_EQ(results[0]->refCount(), kThreads + 0) << path;
    }
    EXPECT_EQ(log.text(), "") << "no registration replaced another";
}

// The renderer's device is the spy, which can hold a texture creation back.
class TextureManagerThreadTest : public TextureManagerTest {
protected:
    SpyDeviceFactory spy_;
};

// A texture made on a worker is held inside its first load (at its GPU texture's creation) while
// the main thread runs each walk that changes textures: the walk does not see the half-made
// texture (which would start a load of its own under it, and end the process when the first load
// finished), and the texture, registered once whole, then stands as the walk leaves textures.
TEST_F(TextureManagerThreadTest, AWalkDuringAFirstLoadOnAWorkerFindsTheTextureOnlyWhenWhole) {
    Tavi::GraphicsSetting& setting = addQualitySetting({"HIGH", "LOW"}, 0);
    TextureManager& manager = start();
    const struct {
        const char* path;
        const char* walk;
        std::function<void()> run;
        BaseTexture::Status status;
        uint32_t mipSkip;
    } cases[] = {
        {"maps/rock.dds", "a changed file", [&] { manager.onResourceModified("base", "maps/rock.dds", 2); },
         BaseTexture::STATUS_READY, 0},
        {"maps/a/rock.dds", "a device release and creation",
         [&] {
             manager.deleteManagedObjects();
             (void)manager.createManagedObjects();
         },
         BaseTexture::STATUS_READY, 0},
        {"maps/b/rock.dds", "a device release", [&] { manager.deleteManagedObjects(); }, BaseTexture::STATUS_NOT_READY,
         0},
        {"maps/c/rock.dds", "a quality change", [&] { ASSERT_TRUE(setting.selectOption(1, false)); },
         BaseTexture::STATUS_READY, 3},
        {"maps/d/rock.dds", "every texture reloaded", [&] { manager.reloadAllTextures(); }, BaseTexture::STATUS_READY,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.walk);
        platform::WaitableEvent loading;
        platform::WaitableEvent walked;
        static thread_local bool isWorker = false;
        std::atomic<bool> held{false};
        std::atomic<bool> timedOut{false};
        spy_.script.onCreateTexture = [&] {
            if (!isWorker || held.exchange(true))
                return;
            loading.set();
            timedOut = !walked.wait(10000);
        };
        SmartPointer<ManagedTexture> made;
        std::thread worker([&] {
            isWorker = true;
            made = manager.get(c.path);
        });
        const bool reached = loading.wait(10000);
        c.run();
        walked.set();
        worker.join();
        spy_.script.onCreateTexture = nullptr;
        ASSERT_TRUE(reached);
        EXPECT_FALSE(timedOut) << "the walk waited for the first load";
        ASSERT_TRUE(made);
        finishTasks();
        EXPECT_EQ(manager.find(c.path, false).get(), made.get());
        EXPECT_EQ(made->status(), c.status);
        EXPECT_EQ(made->mipSkip(), c.mipSkip);
        // The device back (and the quality as it was) for the next case.
        (void)manager.createManagedObjects();
        if (setting.activeOption() != 0) {
            ASSERT_TRUE(setting.selectOption(0, false));
        }
        finishTasks();
        EXPECT_EQ(made->status(), BaseTexture::STATUS_READY);
    }
}

// A streamed texture made on a worker misses a quality change during its first load and catches up
// with a second load before it joins. Until it has joined the texture manager whole, the streaming
// manager does not know it either (its walks would start loads of the half-made texture, which the
// catch-up would cancel under it); it joins both in one step, streaming from the skip it caught up
// to.
TEST_F(TextureManagerThreadTest, AStreamedTextureJoinsTheStreamingManagerOnlyWhenWhole) {
    Tavi::GraphicsSetting& setting = addQualitySetting({"HIGH", "LOW"}, 0);
    TextureManager& manager = start();
    manager.initStreaming(1);
    Tavi::TextureStreamingManager& streaming = *manager.streamingManager();
    platform::WaitableEvent firstLoad;
    platform::WaitableEvent walked;
    platform::WaitableEvent catchUp;
    platform::WaitableEvent checked;
    static thread_local bool isWorker = false;
    std::atomic<int> creations{0};
    std::atomic<bool> timedOut{false};
    spy_.script.onCreateTexture = [&] {
        if (!isWorker)
            return;
        const int creation = creations.fetch_add(1);
        platform::WaitableEvent& reached = creation == 0 ? firstLoad : catchUp;
        platform::WaitableEvent& release = creation == 0 ? walked : checked;
        if (creation > 1)
            return;
        reached.set();
        if (!release.wait(10000))
            timedOut = true;
    };
    SmartPointer<ManagedTexture> made;
    std::thread worker([&] {
        isWorker = true;
        made = manager.get("geo/rock.dds");
    });
    const bool loading = firstLoad.wait(10000);
    ASSERT_TRUE(setting.selectOption(1, false)); // LOW: lod mode 1 skips 3
    walked.set();
    const bool caughtUp = catchUp.wait(10000);
    // The worker is inside the catch-up load: the texture is not whole yet.
    const std::size_t streamedMeanwhile = streaming.textureCount();
    const bool registeredMeanwhile = manager.find("geo/rock.dds", false) != nullptr;
    checked.set();
    worker.join();
    spy_.script.onCreateTexture = nullptr;
    EXPECT_TRUE(loading && caughtUp);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(streamedMeanwhile, 0u);
    EXPECT_FALSE(registeredMeanwhile);
    ASSERT_TRUE(made);
    EXPECT_EQ(manager.find("geo/rock.dds", false).get(), made.get());
    EXPECT_TRUE(made->isStreaming());
    EXPECT_EQ(streaming.textureCount(), 1u);
    EXPECT_EQ(made->mipSkip(), 5u) << "the quality's 3 and the strategy's 2";
    EXPECT_EQ(made->status(), BaseTexture::STATUS_READY);
}

// Streamed textures are dropped on a worker while the main thread ends the renderer, and with it
// the texture and streaming managers; a few are held past the end. Each texture leaves both
// managers through its borrow, or was let go by both in the manager's end; none is left in the
// streaming manager's views when it ends, and none unregisters from one that went.
TEST_F(TextureManagerThreadTest, StreamedTexturesDroppedOnAWorkerWhileTheManagersEnd) {
    constexpr int TEXTURES = 48;
    for (int i = 0; i != TEXTURES; ++i)
        texture_test_files::writeRock(dir_, "geo/s" + std::to_string(i));
    TextureManager& manager = start();
    manager.initStreaming(1);
    std::vector<SmartPointer<ManagedTexture>> held;
    for (int i = 0; i != TEXTURES; ++i) {
        held.push_back(manager.get("geo/s" + std::to_string(i) + ".dds"));
        ASSERT_TRUE(held.back());
        ASSERT_TRUE(held.back()->isStreaming()) << i;
    }
    finishTasks();
    std::vector<SmartPointer<ManagedTexture>> outliving(held.begin(), held.begin() + 8);
    held.erase(held.begin(), held.begin() + 8);
    std::thread worker = meshfold::testing::dropOnAWorker(held);
    renderer_.reset();
    worker.join();
    EXPECT_EQ(TextureManager::instance(), nullptr);
    for (const SmartPointer<ManagedTexture>& texture : outliving)
        EXPECT_FALSE(texture->isStreaming());
    outliving.clear();
}

// A released streamed texture loaded again synchronously on a thread other than the main one (as
// a load may be asked for on any thread): the load's report reaches the streaming manager on that
// thread, which rebuilds the texture's view from the levels it holds now.
TEST_F(TextureManagerThreadTest, ASynchronousLoadOfAStreamedTextureOnAWorkerReportsToTheStreamingManager) {
    TextureManager& manager = start();
    manager.initStreaming(1);
    Tavi::TextureStreamingManager& streaming = *manager.streamingManager();
    SmartPointer<ManagedTexture> texture = manager.get("geo/rock.dds");
    ASSERT_TRUE(texture);
    finishTasks();
    ASSERT_TRUE(texture->isStreaming());
    const uint32_t skip = texture->mipSkip();
    texture->release();
    ASSERT_NE(texture->status(), BaseTexture::STATUS_READY);
    std::thread worker([&] { texture->load(); });
    worker.join();
    finishTasks();
    EXPECT_EQ(texture->status(), BaseTexture::STATUS_READY);
    EXPECT_EQ(texture->mipSkip(), skip);
    EXPECT_EQ(texture->width(), 512u >> skip);
    ASSERT_TRUE(texture->isStreaming());
    const Tavi::StreamableTextureView view = streaming.view(texture->streamingHandle());
    EXPECT_EQ(view.texture, texture.get());
    EXPECT_EQ(view.currentMip, TextureHelpers::calculateMaxMip(texture->width(), texture->height()));
    EXPECT_EQ(view.maxMipOnDisk, view.currentMip + skip);
    EXPECT_FALSE(view.isStreamingActive);
}

// Workers load streamed textures again synchronously (a load may be asked for on any thread) while
// the main thread ends the texture manager, which detaches every streamed texture: each load's
// report finds its texture streaming or detached, decided in the step that reads its view, and the
// textures live on out of streaming. The workers load the textures the end detaches last, and many
// textures make the end long enough for the reports to meet it. On the renderer's own device: the
// spy device's answers are not made for loads on several threads at once.
class TextureManagerEndThreadTest : public TextureManagerTest {
protected:
    // Writes `count` streamed textures, streamed/t<i>.dds, and starts the resources over them.
    void startOverStreamedTextures(int count) {
        const std::string file = ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 256, 256, 1, 9, 1}).bytes();
        for (int i = 0; i != count; ++i)
            dir_.writeFile("streamed/t" + std::to_string(i) + ".dds", file);
        start();
    }
    // The manager a round ends: the one the last round left (none after an end), or a new one,
    // streaming.
    static TextureManager& managerOfTheRound() {
        if (!TextureManager::instance())
            TextureManager::init();
        TextureManager::instance()->initStreaming(1);
        return *TextureManager::instance();
    }
};
TEST_F(TextureManagerEndThreadTest, SynchronousLoadsOfStreamedTexturesOnWorkersWhileTheManagerEnds) {
    constexpr int TEXTURES = 256;
    constexpr int WORKERS = 4;
    constexpr int ROUNDS = 10;
    startOverStreamedTextures(TEXTURES);
    for (int round = 0; round != ROUNDS; ++round) {
        TextureManager& manager = managerOfTheRound();
        std::vector<SmartPointer<ManagedTexture>> held;
        for (int i = 0; i != TEXTURES; ++i) {
            held.push_back(manager.get("streamed/t" + std::to_string(i) + ".dds"));
            ASSERT_TRUE(held.back() && held.back()->isStreaming()) << i;
        }
        std::atomic<bool> stop{false};
        std::atomic<int> loads{0};
        std::vector<std::thread> workers;
        for (int w = 0; w != WORKERS; ++w) {
            workers.emplace_back([&, w] {
                for (int k = w; !stop.load(); ++k) {
                    ManagedTexture& texture = *held[static_cast<size_t>(k % WORKERS)];
                    texture.release();
                    texture.load();
                    ++loads;
                }
            });
        }
        while (loads.load() < WORKERS * (1 + round % 8))
            std::this_thread::yield();
        TextureManager::fini();
        stop = true;
        for (std::thread& worker : workers)
            worker.join();
        for (const SmartPointer<ManagedTexture>& texture : held) {
            EXPECT_FALSE(texture->isStreaming());
            EXPECT_EQ(texture->status(), BaseTexture::STATUS_READY);
        }
        held.clear();
    }
    TextureManager::init();
}

// Workers make textures (each `get` a first load, the texture dropped after) while the main thread
// ends the texture manager: a first load that reaches its join after the end let the registry and
// the streaming manager go joins neither, and its texture is handed out whole; one that joined
// before is let go with the others. The manager the worker borrowed for its `get` makes the
// texture, although no new borrow finds it once the end has begun.
TEST_F(TextureManagerEndThreadTest, FirstLoadsOnWorkersWhileTheManagerEnds) {
    constexpr int TEXTURES = 32;
    constexpr int WORKERS = 4;
    constexpr int ROUNDS = 10;
    startOverStreamedTextures(TEXTURES);
    for (int round = 0; round != ROUNDS; ++round) {
        managerOfTheRound();
        std::atomic<bool> stop{false};
        std::atomic<int> gets{0};
        std::atomic<int> broken{0};
        std::vector<std::thread> workers;
        for (int w = 0; w != WORKERS; ++w) {
            workers.emplace_back([&, w] {
                for (int k = w; !stop.load(); k += WORKERS) {
                    const std::string path = "streamed/t" + std::to_string(k % TEXTURES) + ".dds";
                    SmartPointer<ManagedTexture> texture;
                    bool ended = false;
                    if (const auto manager = TextureManager::instance())
                        texture = manager->get(path);
                    else
                        ended = true;
                    if (!ended && (!texture || texture->status() != BaseTexture::STATUS_READY))
                        ++broken;
                    texture = nullptr;
                    ++gets;
                }
            });
        }
        while (gets.load() < WORKERS * (1 + round % 4))
            std::this_thread::yield();
        TextureManager::fini();
        stop = true;
        for (std::thread& worker : workers)
            worker.join();
        EXPECT_EQ(broken.load(), 0) << round;
    }
    TextureManager::init();
}

// Reports about other files (textures or not) keep arriving during a first load on a worker: they
// do not concern it, and the texture is made once.
TEST_F(TextureManagerThreadTest, ChangesOfOtherFilesDuringAFirstLoadLeaveItAlone) {
    TextureManager& manager = start();
    const size_t before = spy_.record.eventsStartingWith("create Texture").size();
    SmartPointer<ManagedTexture> made;
    const first_load_hold::Held held = first_load_hold::walkDuringFirstLoad(
        spy_.script, "Texture", [&] { made = manager.get("maps/rock.dds"); },
        [&] {
            for (int report = 0; report < 20; ++report) {
                manager.onResourceModified("base", "maps/a/rock.dds", 2);
                manager.onResourceModified("base", "shaders/water.win.dx11.fxo", 2);
            }
        });
    ASSERT_TRUE(held.reached);
    EXPECT_FALSE(held.timedOut);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status(), BaseTexture::STATUS_READY);
    EXPECT_EQ(spy_.record.eventsStartingWith("create Texture").size() - before, 1u);
}

// A texture's queries (walks, diagnostics, the streaming evaluation) are answered on one thread
// while another loads and releases the texture.
TEST_F(TextureManagerThreadTest, QueriesWhileAnotherThreadLoadsTheTexture) {
    TextureManager& manager = start();
    const SmartPointer<ManagedTexture> rock = manager.get("maps/rock.dds");
    ASSERT_TRUE(rock);
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (uint32_t round = 0; round < 30; ++round) {
            rock->release();
            rock->load(round % 2, 0, false, 1);
        }
        done = true;
    });
    uint64_t answers = 0;
    while (!done.load()) {
        answers += rock->width() + rock->height() + rock->getLevelCount() + rock->getArraySize() +
                   rock->textureMemoryUsed() + rock->mipSkip() + (rock->isCubeMap() ? 1 : 0) +
                   (rock->isVolumeMap() ? 1 : 0) + manager.textureMemoryUsed();
    }
    loader.join();
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_READY);
    EXPECT_EQ(rock->width(), 256u);
    EXPECT_GT(answers, 0u);
}

using TextureManagerDeviceTest = TextureManagerThreadTest;

// From a release of the device's objects to their creation, every road that loads a texture
// leaves it not ready, at the skip asked for, for the creation walk: no GPU texture is made.
TEST_F(TextureManagerDeviceTest, AfterAReleaseEveryLoadWaitsForTheDevice) {
    Tavi::GraphicsSetting& setting = addQualitySetting({"HIGH", "LOW"}, 0);
    TextureManager& manager = start();
    const SmartPointer<ManagedTexture> rock = manager.get("maps/rock.dds");
    ASSERT_TRUE(rock);
    renderer_->releaseDevice();
    const size_t created = spy_.record.eventsStartingWith("create Texture").size();
    std::vector<SmartPointer<ManagedTexture>> made;
    const struct {
        const char* road;
        std::function<void()> run;
    } roads[] = {
        {"a first load", [&] { made.push_back(manager.get("maps/a/rock.dds")); }},
        {"a first load in system memory", [&] { made.push_back(manager.getSystemMemoryTexture("maps/b/rock.dds")); }},
        {"a changed file", [&] { manager.onResourceModified("base", "maps/rock.dds", 2); }},
        {"a reload", [&] { rock->reload(); }},
        {"a load", [&] { rock->load(); }},
        {"a quality change", [&] { ASSERT_TRUE(setting.selectOption(1, false)); }},
        {"every texture reloaded", [&] { manager.reloadAllTextures(); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        road.run();
        finishTasks();
        EXPECT_EQ(spy_.record.eventsStartingWith("create Texture").size(), created);
        EXPECT_EQ(rock->status(), BaseTexture::STATUS_NOT_READY);
        for (const SmartPointer<ManagedTexture>& texture : made) {
            ASSERT_TRUE(texture);
            EXPECT_EQ(texture->status(), BaseTexture::STATUS_NOT_READY);
        }
    }
    renderer_->rc().createAllDeviceObjects();
    finishTasks();
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_READY);
    EXPECT_EQ(rock->mipSkip(), 3u) << "at the quality chosen meanwhile";
    for (const SmartPointer<ManagedTexture>& texture : made)
        EXPECT_EQ(texture->status(), BaseTexture::STATUS_READY);
}

// A texture first loaded, or reloaded for a changed file, while the device is lost gets no GPU
// texture: it is left not ready, and the creation walk loads it.
TEST_F(TextureManagerDeviceTest, ALoadOnALostDeviceIsLeftForTheCreationWalk) {
    TextureManager& manager = start();
    const SmartPointer<ManagedTexture> rock = manager.get("maps/rock.dds");
    ASSERT_TRUE(rock);
    spy_.script.deviceStatus = ari::OpStatus::FAIL;
    spy_.script.createStatus = ari::OpStatus::FAIL;
    const SmartPointer<ManagedTexture> fresh = manager.get("maps/a/rock.dds");
    manager.onResourceModified("base", "maps/rock.dds", 2);
    finishTasks();
    spy_.script.deviceStatus = ari::OpStatus::OK;
    spy_.script.createStatus = ari::OpStatus::OK;
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->status(), BaseTexture::STATUS_NOT_READY);
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_NOT_READY);
    (void)manager.createManagedObjects();
    EXPECT_EQ(fresh->status(), BaseTexture::STATUS_READY);
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_READY);
}

TEST_F(TextureManagerTest, AReplacedKeyKeepsTheNewerTexture) {
    TextureManager& manager = start();
    SmartPointer<ManagedTexture> first = manager.get("maps/rock.dds");
    LogCapture log(ZQ::LogLevel::WARNING);
    SmartPointer<ManagedTexture> second(new ManagedTexture(manager, "MAPS/Rock.dds", ari::Pool::GPU_READ_WRITE));
    // Registered once its first load is done (here the placeholder: the file's case differs).
    ASSERT_TRUE(second->init(manager, 0, 0, 1));
    EXPECT_TRUE(log.contains("WARNING: [Tavi] TextureManager::addInternal: replacing MAPS/Rock.dds\n")) << log.text();
    EXPECT_EQ(manager.find("maps/rock", false).get(), second.get());
    log.clear();
    // The replaced texture goes: its key names the newer one, which stays.
    first = nullptr;
    EXPECT_EQ(log.text(),
              "WARNING: [Tavi] TextureManager::delInternal: could not find texture maps/rock.dds to delete it\n");
    EXPECT_EQ(manager.get("maps/rock.dds").get(), second.get());
}

TEST_F(TextureManagerTest, DeviceReleaseAndCreationReleaseAndReloadTheTextures) {
    TextureManager& manager = start();
    const SmartPointer<ManagedTexture> rock = manager.get("maps/rock.dds");
    ASSERT_TRUE(rock);
    const uint32_t bytes = rock->textureMemoryUsed();
    LogCapture log(ZQ::LogLevel::DEBUG, "%l: %*%v");
    manager.deleteManagedObjects();
    EXPECT_TRUE(
        log.contains("DEBUG: [Tavi] Tavi::TextureManager - Used texture memory " + std::to_string(bytes) + "\n"));
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_NOT_READY);
    EXPECT_EQ(rock->sharedTexture().get(), nullptr);
    EXPECT_EQ(manager.textureMemoryUsed(), 0u);
    (void)manager.createManagedObjects();
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_READY);
    EXPECT_EQ(rock->width(), 512u);
    manager.releaseTextures();
    manager.initTextures();
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_READY);
}

TEST_F(TextureManagerTest, AModifiedFileReloadsItsGpuTexture) {
    TextureManager& manager = start();
    const SmartPointer<ManagedTexture> rock = manager.get("maps/rock.dds");
    const SmartPointer<ManagedTexture> inMemory = manager.getSystemMemoryTexture("maps/rock.dds");
    ari::Texture* const before = rock->sharedTexture().get();
    manager.onResourceModified("base", "\\maps\\rock.dds", 0);
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_READY) << "kind 0 is ignored";
    manager.onResourceModified("base", "\\maps\\rock.dds", 2);
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_LOADING);
    EXPECT_EQ(inMemory->status(), BaseTexture::STATUS_READY);
    finishTasks();
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_READY);
    EXPECT_NE(rock->sharedTexture().get(), before);
    manager.onResourceModified("base", "maps/unknown.dds", 2); // nothing registered: nothing happens
}

// The device is released while the file-I/O worker makes the texture of a reload: the release
// stops the reload and lets the worker finish before it releases anything, as shut-down does, so
// no device object is made after it has returned.
TEST_F(TextureManagerThreadTest, AReleaseFinishesTheReloadThatAWorkerThreadIsMaking) {
    TextureManager& manager = start();
    const SmartPointer<ManagedTexture> rock = manager.get("maps/rock.dds");
    ASSERT_TRUE(rock);
    finishTasks();
    std::atomic<bool> released{false};
    std::atomic<bool> workerCreates{false};
    // The worker's creation goes on once the release waits for the worker (its barrier is queued
    // behind the reload) or has returned.
    spy_.script.onCreateTexture = [&] {
        if (core::threading::isMainThread())
            return;
        workerCreates = true;
        EXPECT_TRUE(meshfold::testing::eventually(
            [&] { return released.load() || FileIOTaskManager::borrow()->numPendingTasks() > 0; }, 30000));
    };
    manager.onResourceModified("base", "\\maps\\rock.dds", 2);
    ASSERT_TRUE(meshfold::testing::eventually([&] { return workerCreates.load(); }, 30000));
    renderer_->releaseDevice();
    const size_t eventsAtRelease = spy_.record.recordedEvents().size();
    released = true;
    finishTasks();
    spy_.script.onCreateTexture = nullptr;
    const std::vector<std::string> events = spy_.record.recordedEvents();
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(eventsAtRelease), events.end()),
              std::vector<std::string>{});
}

TEST_F(TextureManagerTest, TheManagerListensToTheResourceManager) {
    // Made while the resource manager exists, the manager hears of modified files.
    TextureManager& manager = start();
    const SmartPointer<ManagedTexture> rock = manager.get("maps/rock.dds");
    ASSERT_TRUE(rock);
    int listeners = 0;
    const ZQResource::MonitorCallbackRegistration monitor = ZQResource::borrow()->installModificationMonitorCallback(
        [&listeners](const ResourceModificationListeners& all) {
            for (ResourceModificationListener* listener : all) {
                ++listeners;
                listener->onResourceModified("", "maps/rock.dds", 2);
            }
        });
    ZQResource::borrow()->flushModificationMonitor();
    EXPECT_EQ(listeners, 1);
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_LOADING);
    finishTasks();
    EXPECT_EQ(rock->status(), BaseTexture::STATUS_READY);
    // Gone from the listeners with the manager.
    renderer_.reset();
    listeners = 0;
    ZQResource::borrow()->flushModificationMonitor();
    EXPECT_EQ(listeners, 0);
}

TEST_F(TextureManagerTest, StreamingSetUp) {
    addQualitySetting({"HIGH", "LOW"}, 1);
    TextureManager& manager = start();
    EXPECT_EQ(manager.calcStreamingMipSkipBias(2), 0u) << "no streaming manager";
    EXPECT_FALSE(manager.isStreamingDebugModeOn());
    EXPECT_EQ(manager.streamingManager(), nullptr);
    manager.initStreaming(2);
    ASSERT_NE(manager.streamingManager(), nullptr);
    const Tavi::TextureStreamingSettings& settings = manager.streamingManager()->settings();
    EXPECT_EQ(settings.streamingMode, 2u);
    EXPECT_EQ(settings.fxBudgetBytes, 64ull << 20) << "the LOW record's budget";
    for (const auto& [strategy, bias] : std::map<int32_t, uint32_t>{{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 0}})
        EXPECT_EQ(manager.calcStreamingMipSkipBias(strategy), bias) << strategy;
    manager.streamingManager()->settings().setDebugMode(2);
    EXPECT_TRUE(manager.isStreamingDebugModeOn());
    // A quality change reaches the settings.
    ASSERT_TRUE(registry_.setting_->selectOption(0, false));
    EXPECT_EQ(settings.fxBudgetBytes, 1024ull << 20);
}

// A streamed texture held past the renderer's end (which ends the texture manager) is let go by
// the streaming manager in the same step as by the texture manager: the streaming manager ends with
// no texture left in it, and the texture, no longer streaming, later goes with nothing to leave.
TEST_F(TextureManagerTest, AStreamedTextureThatOutlivesTheManagerLeavesStreamingWithIt) {
    addQualitySetting({"HIGH", "LOW"}, 0);
    TextureManager& manager = start();
    manager.initStreaming(1);
    SmartPointer<ManagedTexture> kept = manager.get("geo/rock.dds");
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->isStreaming());
    ASSERT_EQ(manager.streamingManager()->textureCount(), 1u);
    finishTasks();
    renderer_.reset();
    EXPECT_EQ(TextureManager::instance(), nullptr);
    EXPECT_FALSE(kept->isStreaming());
    kept = nullptr;
}

// A load that asks for levels to be left out for streaming where none can be (in the background,
// or of a texture that streams) is refused with an ERROR on both forms, and the texture keeps what
// it holds; a synchronous one of a texture that does not stream leaves them out.
TEST_F(TextureManagerTest, ALoadLeavingLevelsForStreamingIsTakenOnlyWhereItCanBe) {
    addQualitySetting({"HIGH", "LOW"}, 0);
    TextureManager& manager = start();
    manager.initStreaming(1);
    struct Case {
        const char* path;
        bool asynchronous;
        bool refused;
    };
    for (const Case& c : {Case{"geo/rock.dds", true, true}, Case{"geo/rock.dds", false, true},
                          Case{"maps/rock.dds", true, true}, Case{"maps/rock.dds", false, false}}) {
        SCOPED_TRACE(std::string(c.path) + (c.asynchronous ? " in the background" : " synchronously"));
        const SmartPointer<ManagedTexture> texture = manager.get(c.path);
        ASSERT_TRUE(texture);
        finishTasks();
        ari::Texture* const held = texture->sharedTexture().get();
        const uint32_t skip = texture->mipSkip();
        LogCapture log(ZQ::LogLevel::WARNING);
        texture->load(0, 2, c.asynchronous, 1);
        finishTasks();
        EXPECT_EQ(texture->status(), BaseTexture::STATUS_READY);
        if (c.refused) {
            EXPECT_EQ(log.text(), std::string("ERROR: [Tavi] Texture '") + c.path + "': a " +
                                      (c.asynchronous ? "background load" : "synchronous load") +
                                      " may leave no levels for streaming" +
                                      (c.asynchronous ? "" : " of a texture that streams") +
                                      "; the load is refused.\n");
            EXPECT_EQ(texture->sharedTexture().get(), held);
            EXPECT_EQ(texture->mipSkip(), skip);
        } else {
            EXPECT_EQ(log.text(), "");
            EXPECT_EQ(texture->mipSkip(), 2u);
        }
    }
}

TEST_F(TextureManagerTest, StreamingIsSetUpOnce) {
    TextureManager& manager = start();
    manager.initStreaming(1);
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            manager.initStreaming(1);
        },
        meshfold::testing::literalPattern("!streamingManager_"));
}

TEST(TextureManagerExtension, TheLoadedFileIsTheDdsFile) {
    const std::pair<std::string, std::string> cases[] = {
        {"a/b.png", "a/b.dds"},         {"a/b.tga", "a/b.dds"}, {"a/b", "a/b.dds"},
        {"a/b.dds", "a/b.dds"},         {"a/b.DDS", "a/b.dds"}, {"a.v2/b", "a.v2/b.dds"},
        {"a\\b.x\\c", "a\\b.x\\c.dds"}, {"b.", "b.dds"},
    };
    for (const auto& [path, expected] : cases) {
        std::string actual = path;
        TextureManager::setActualTextureExtension(actual);
        EXPECT_EQ(actual, expected) << path;
    }
}

// ---- diagnostics ----

// A texture of chosen size, dimensions and format, registered with the manager.
class SizedTexture final : public BaseTexture {
public:
    SizedTexture(std::string id, uint32_t width, uint32_t height, ari::ResourceFormat format, uint32_t bytes)
        : BaseTexture(std::move(id), ari::Pool::GPU_READ_WRITE), width_(width), height_(height), format_(format),
          bytes_(bytes) {
        joinTextureManager(*this);
    }
    ~SizedTexture() override { delFromManager(); }

    Tavi::ViewForBinding<ari::ShaderResourceView> srvForDrawing() const override {
        return {{}, Tavi::DeviceReading::noContext(), Tavi::TargetRecord::NOTHING_ASKED};
    }
    Tavi::TargetTexture textureToCopy() const override { return {}; }
    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }
    ari::ResourceFormat format() const override { return format_; }
    uint32_t textureMemoryUsed() const override { return bytes_; }
    void reload() override { ++reloads; }

    int reloads = 0;

private:
    uint32_t width_;
    uint32_t height_;
    ari::ResourceFormat format_;
    uint32_t bytes_;
};

// A texture leaves only the manager it joined. Textures of a manager that ended (a streamed one, a
// plain one, one registered as a render target is), dropped once the next manager holds textures
// of the same keys, leave nothing there and log nothing: the next manager keeps its own entries.
TEST_F(TextureManagerTest, TexturesOfAnEndedManagerLeaveNothingInTheNextOne) {
    addQualitySetting({"HIGH", "LOW"}, 0);
    TextureManager& first = start();
    first.initStreaming(1);
    SmartPointer<ManagedTexture> streamed = first.get("geo/rock.dds");
    SmartPointer<ManagedTexture> plain = first.get("maps/rock.dds");
    SmartPointer<SizedTexture> target(new SizedTexture("rt/a", 4, 4, ari::ResourceFormat::A8R8G8B8, 64));
    ASSERT_TRUE(streamed && plain && streamed->isStreaming());
    finishTasks();
    renderer_.reset();

    TextureManager& second = start();
    second.initStreaming(1);
    const SmartPointer<ManagedTexture> streamedAgain = second.get("geo/rock.dds");
    const SmartPointer<ManagedTexture> plainAgain = second.get("maps/rock.dds");
    const SmartPointer<SizedTexture> targetAgain(new SizedTexture("rt/a", 4, 4, ari::ResourceFormat::A8R8G8B8, 64));
    ASSERT_TRUE(streamedAgain && plainAgain && streamedAgain->isStreaming());
    ASSERT_NE(streamedAgain.get(), streamed.get());
    LogCapture log(ZQ::LogLevel::WARNING);
    streamed = nullptr;
    plain = nullptr;
    target = nullptr;
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(second.find("geo/rock", false).get(), streamedAgain.get());
    EXPECT_EQ(second.find("maps/rock", false).get(), plainAgain.get());
    EXPECT_EQ(second.find("rt/a", false).get(), targetAgain.get());
    EXPECT_TRUE(streamedAgain->isStreaming());
    EXPECT_EQ(second.streamingManager()->textureCount(), 1u);
}

class TextureManagerDiagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        TextureManager::init();
    }
    void TearDown() override {
        TextureManager::fini();
        std::filesystem::current_path(previous_);
    }

    TextureManager& manager() { return *TextureManager::instance(); }
    static SmartPointer<SizedTexture> sized(std::string id, uint32_t width, uint32_t height, ari::ResourceFormat format,
                                            uint32_t bytes) {
        return SmartPointer<SizedTexture>(new SizedTexture(std::move(id), width, height, format, bytes));
    }

    meshfold::testing::TempDir dir_;
    std::filesystem::path previous_;
};

TEST_F(TextureManagerDiagnostics, AnEmptyRegistry) {
    manager().dumpTextures();
    EXPECT_EQ(dir_.readFile("LoadedTextures.txt"), "--------\nTotal: 0.0 Mb\r\n");
    manager().saveMemoryUsagePerTexture("usage.csv");
    EXPECT_EQ(dir_.readFile("usage.csv"), "Width;Height;MemUsage;Name\n");
    EXPECT_EQ(manager().textureMemoryUsed(), 0u);
}

TEST_F(TextureManagerDiagnostics, TexturesLargestFirst) {
    const auto small = sized("c.dds", 1, 1, ari::ResourceFormat::L8, 1023);
    const auto large = sized("rt/a", 2048, 256, ari::ResourceFormat::BC1_UNORM, 2097152);
    const auto middle = sized("maps/b.dds", 100, 200, ari::ResourceFormat::A8R8G8B8, 1048575);
    const auto kilo = sized("k", 32, 32, ari::ResourceFormat::A8R8G8B8, 1024);
    manager().dumpTextures();
    EXPECT_EQ(dir_.readFile("LoadedTextures.txt"), "    2.0 Mb |     2048x256 |        BC1_UNORM | rt/a\r\n"
                                                   "   1024 Kb |      100x200 |         A8R8G8B8 | maps/b.dds\r\n"
                                                   "      1 Kb |        32x32 |         A8R8G8B8 | k\r\n"
                                                   "    1023 b |          1x1 |               L8 | c.dds\r\n"
                                                   "--------\nTotal: 3.0 Mb\r\n");
    manager().saveMemoryUsagePerTexture("usage.csv");
    EXPECT_EQ(dir_.readFile("usage.csv"), "Width;Height;MemUsage;Name\n"
                                          "2048;256;2097152;rt/a\n"
                                          "100;200;1048575;maps/b.dds\n"
                                          "32;32;1024;k\n"
                                          "1;1;1023;c.dds\n");
    EXPECT_EQ(manager().textureMemoryUsed(), 2097152u + 1048575u + 1024u + 1023u);
}

TEST_F(TextureManagerDiagnostics, TheSumHoldsAtThe32BitMaximum) {
    const auto a = sized("a", 1, 1, ari::ResourceFormat::L8, 0xF0000000u);
    const auto b = sized("b", 1, 1, ari::ResourceFormat::L8, 0x20000000u);
    EXPECT_EQ(manager().textureMemoryUsed(), 0xFFFFFFFFu);
}

TEST_F(TextureManagerDiagnostics, FilesThatCannotBeMade) {
    dir_.makeDir("LoadedTextures.txt");
    dir_.makeDir("usage.csv");
    LogCapture log(ZQ::LogLevel::ERROR);
    manager().dumpTextures();
    EXPECT_TRUE(log.contains("ERROR: [Other] Error creating file: LoadedTextures.txt")) << log.text();
    log.clear();
    manager().saveMemoryUsagePerTexture("usage.csv");
    EXPECT_FALSE(log.contains("Error creating file"));
}

// A render target registered under a path is no file texture: `get` hands out none for it.
TEST_F(TextureManagerDiagnostics, GetGivesNoTextureThatIsNotLoadedFromAFile) {
    const auto target = sized("rt/a", 4, 4, ari::ResourceFormat::A8R8G8B8, 64);
    LogCapture log(ZQ::LogLevel::WARNING);
    EXPECT_FALSE(manager().get("rt/a.png"));
    EXPECT_EQ(manager().find("rt/a", false).get(), target.get());
    EXPECT_EQ(log.text(), "WARNING: [Tavi] TextureManager::get: rt/a.png is registered as a texture not loaded from a "
                          "file\n");
}

TEST_F(TextureManagerDiagnostics, TexturesOutsideReferenceCountingAreListedAndReloaded) {
    // Render targets may be held by value (count 0); they are walked like any other texture.
    SizedTexture target("rt/a", 4, 4, ari::ResourceFormat::A8R8G8B8, 64);
    const auto other = sized("rt/b", 4, 4, ari::ResourceFormat::A8R8G8B8, 32);
    manager().reloadAllTextures();
    EXPECT_EQ(target.reloads, 1);
    EXPECT_EQ(other->reloads, 1);
    EXPECT_EQ(manager().textureMemoryUsed(), 96u);
}

} // namespace

} // namespace texture_manager_tests
