// Managed textures on the headless renderer over a resource root of test files: first loads at a
// skip, quality changes by GPU copies (the copy plan read from the task's command list) or by full
// reloads, the placeholder and its absence, release, the memory estimate, and synchronous loads on
// another thread racing asynchronous tasks finished on the main thread.
#include "tavi/textures/managed_texture.hpp"

#include "ari/command_transfers.hpp"
#include "resmgr/auto_config.hpp"
#include "resmgr/zqresource.hpp"
#include "spy_device.hpp"
#include "testing/dds_writer.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"
#include "tavi/textures/texture_manager.hpp"
#include "testing/temp_dir.hpp"
#include "texture_test_files.hpp"
#include "texture_conversion/texture_detail_level.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Tavi {

struct ManagedTextureTestAccess {
    static SmartPointer<ManagedTextureLoadTask> pendingTask(ManagedTexture& texture) { return texture.pendingTask_; }
};

} // namespace Tavi

namespace {

using meshfold::testing::ddsFile;
using meshfold::testing::DdsKind;
using meshfold::testing::LogCapture;
using Tavi::ManagedTexture;
using Tavi::ManagedTextureTestAccess;
using Tavi::TextureManager;
namespace DdsFormats = meshfold::testing::DdsFormats;

using texture_test_files::finishTasks;

const char* const kRules = "<root>"
                           "<rule><pattern>maps/.*</pattern><lodMode>1</lodMode></rule>"
                           "<rule><pattern>maps/fixed/.*</pattern><mipCount>10</mipCount></rule>"
                           "<rule><pattern>maps/four/.*</pattern><mipCount>4</mipCount></rule>"
                           "</root>";

// maps/rock.dds: a 512 x 512 BC1 texture of 10 levels whose main file holds the 9 from 256 x 256
// and whose side file maps/rock.dd0 holds level 0; the placeholder is an 8 x 8 texture of 4 levels.
class ManagedTextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"maps", "maps/fixed", "maps/four"})
            texture_test_files::writeRock(dir_, std::string(folder) + "/rock");
        ASSERT_TRUE(texture_test_files::openTextureRoot(dir_, kRules));
    }
    void TearDown() override {
        finishTasks();
        texture_test_files::closeTextureRoot();
    }

    static SmartPointer<ManagedTexture> make(const char* path) {
        return SmartPointer<ManagedTexture>(
            new ManagedTexture(*TextureManager::instance(), path, ari::Pool::GPU_READ_WRITE));
    }

    meshfold::testing::TempDir dir_;
    meshfold::testing::HeadlessRenderer renderer_;
};

// Source level, destination level and whether the source is the texture of the missing levels.
struct Copy {
    uint32_t from;
    uint32_t to;
    bool fromMissing;
    friend bool operator==(const Copy&, const Copy&) = default;
};

std::vector<Copy> copiesOf(const ari::CommandList& list, const ari::Texture* current, const ari::Texture* created) {
    std::vector<Copy> copies;
    for (const ari::Command* command : list) {
        const auto& copy = static_cast<const ari::CommandCopyTextureSubResource&>(*command);
        EXPECT_EQ(copy.getDestTexture().getTexture(), created);
        EXPECT_EQ(copy.getSourceBox(), nullptr);
        copies.push_back({copy.getSourceTexture().getMipLevel(), copy.getDestTexture().getMipLevel(),
                          copy.getSourceTexture().getTexture() != current});
    }
    return copies;
}

TEST_F(ManagedTextureTest, FirstLoadAtASkip) {
    LogCapture log;
    auto texture = make("maps/rock.dds");
    ASSERT_TRUE(texture->init(*TextureManager::instance(), 1, 0, 1)) << log.text();
    EXPECT_EQ(texture->status(), ManagedTexture::STATUS_READY);
    EXPECT_EQ(texture->width(), 256u);
    EXPECT_EQ(texture->getLevelCount(), 9u);
    EXPECT_EQ(texture->mipSkip(), 1u);
    EXPECT_EQ(texture->format(), ari::ResourceFormat::BC1_UNORM);
    EXPECT_NE(texture->heldSRV().get(), nullptr);
    EXPECT_EQ(texture->textureMemoryUsed(), 43690u); // trunc(32768 x (4 - 0.25^8) / 3)
    EXPECT_EQ(texture->details()->lodMode(), 1);
    EXPECT_EQ(log.text(), "");
}

TEST_F(ManagedTextureTest, LoweringTheQualityCopiesTheCommonLevels) {
    auto texture = make("maps/rock.dds");
    ASSERT_TRUE(texture->init(*TextureManager::instance(), 1, 0, 1));
    ari::Texture* before = texture->sharedTexture().get();
    texture->changeTextureQuality(3);
    EXPECT_EQ(texture->status(), ManagedTexture::STATUS_LOADING);
    auto task = ManagedTextureTestAccess::pendingTask(*texture);
    auto* update = dynamic_cast<Tavi::UpdateTextureTask*>(task.get());
    ASSERT_NE(update, nullptr);
    FileIOTaskManager::borrow()->waitForBackgroundTasks();
    const ari::Texture* created = update->output().texture_.get();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getBaseLevelDesc().width_, 64u);
    EXPECT_EQ(created->getLevelCount(), 7u);
    std::vector<Copy> expected;
    for (uint32_t level = 0; level < 7; ++level)
        expected.push_back({level + 2, level, false});
    EXPECT_EQ(copiesOf(update->commandList(), before, created), expected);

    FileIOTaskManager::borrow()->tick();
    EXPECT_EQ(texture->status(), ManagedTexture::STATUS_READY);
    EXPECT_EQ(texture->sharedTexture().get(), created);
    EXPECT_EQ(texture->width(), 64u);
    EXPECT_EQ(texture->mipSkip(), 3u);
}

TEST_F(ManagedTextureTest, RaisingTheQualityLoadsOnlyTheMissingLevels) {
    auto texture = make("maps/rock.dds");
    ASSERT_TRUE(texture->init(*TextureManager::instance(), 1, 0, 1));
    ari::Texture* before = texture->sharedTexture().get();
    texture->changeTextureQuality(0);
    auto task = ManagedTextureTestAccess::pendingTask(*texture);
    auto* update = dynamic_cast<Tavi::UpdateTextureTask*>(task.get());
    ASSERT_NE(update, nullptr);
    FileIOTaskManager::borrow()->waitForBackgroundTasks();
    const ari::Texture* created = update->output().texture_.get();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getBaseLevelDesc().width_, 512u);
    EXPECT_EQ(created->getLevelCount(), 10u);
    std::vector<Copy> expected = {{0, 0, true}};
    for (uint32_t level = 0; level < 9; ++level)
        expected.push_back({level, level + 1, false});
    EXPECT_EQ(copiesOf(update->commandList(), before, created), expected);

    FileIOTaskManager::borrow()->tick();
    EXPECT_EQ(texture->width(), 512u);
    EXPECT_EQ(texture->mipSkip(), 0u);
    EXPECT_EQ(texture->status(), ManagedTexture::STATUS_READY);
}

TEST_F(ManagedTextureTest, QualityChangesThatNeedNoCopies) {
    auto texture = make("maps/rock.dds");
    ASSERT_TRUE(texture->init(*TextureManager::instance(), 0, 0, 1));
    // The current skip: nothing to do.
    texture->changeTextureQuality(0);
    EXPECT_FALSE(ManagedTextureTestAccess::pendingTask(*texture));
    EXPECT_EQ(texture->status(), ManagedTexture::STATUS_READY);
    // Far past the chain: the last level stays.
    texture->changeTextureQuality(1000);
    finishTasks();
    EXPECT_EQ(texture->mipSkip(), 9u);
    EXPECT_EQ(texture->getLevelCount(), 1u);
    EXPECT_EQ(texture->width(), 1u); // the 1 x 1 level, stored as a whole BC1 block

    // A detail level with a level count reloads in full.
    auto fixed = make("maps/fixed/rock.dds");
    ASSERT_TRUE(fixed->init(*TextureManager::instance(), 0, 0, 1));
    fixed->changeTextureQuality(2);
    EXPECT_NE(dynamic_cast<Tavi::ReloadTextureTask*>(ManagedTextureTestAccess::pendingTask(*fixed).get()), nullptr);
    finishTasks();
    EXPECT_EQ(fixed->mipSkip(), 2u);
    EXPECT_EQ(fixed->width(), 128u);
}

TEST_F(ManagedTextureTest, ADetailLevelCountOtherThanTheFilesIsAWarning) {
    LogCapture log;
    auto texture = make("maps/four/rock.dds");
    ASSERT_TRUE(texture->init(*TextureManager::instance(), 0, 0, 1));
    EXPECT_EQ(texture->getLevelCount(), 4u);
    EXPECT_EQ(log.text(), "WARNING: [Tavi] Texture detail level: 'maps/four/rock.dds' has 10 mips instead of 4\n");
}

TEST_F(ManagedTextureTest, MissingFilesShowThePlaceholder) {
    LogCapture log;
    auto texture = make("maps/none.dds");
    EXPECT_TRUE(texture->init(*TextureManager::instance(), 0, 0, 1));
    EXPECT_EQ(texture->width(), 8u);
    EXPECT_EQ(texture->getLevelCount(), 4u);
    EXPECT_EQ(log.text(), "ERROR: [Tavi] File not found: maps/none.dds\n"
                          "ERROR: [Tavi] Texture maps/none.dds was not converted by asset_pipeline or its assetrule "
                          "is missing.\n"
                          "ERROR: [Tavi] Can't read texture file 'maps/none.dds'.\n");

    // Without the placeholder allowed the texture fails.
    auto bare = make("maps/none2.dds");
    EXPECT_FALSE(bare->init(*TextureManager::instance(), 0, 0, 0));
    EXPECT_EQ(bare->status(), ManagedTexture::STATUS_FAILED);
    EXPECT_EQ(bare->sharedTexture().get(), nullptr);
}

TEST_F(ManagedTextureTest, AMissingPlaceholderLeavesTheTextureEmpty) {
    s_notFoundBmp.value() = "system/gone.dds";
    LogCapture log;
    auto texture = make("maps/none.dds");
    EXPECT_FALSE(texture->init(*TextureManager::instance(), 0, 0, 1));
    EXPECT_EQ(texture->status(), ManagedTexture::STATUS_FAILED);
    EXPECT_EQ(texture->sharedTexture().get(), nullptr);
    EXPECT_EQ(texture->textureMemoryUsed(), 0u);
    EXPECT_TRUE(log.contains("ERROR: [Tavi] Failed to load system resource - system/gone.dds\n")) << log.text();
}

// The same files over the spy device, which can refuse creations.
class ManagedTextureSpyTest : public ::testing::Test {
protected:
    void SetUp() override {
        texture_test_files::writeRock(dir_, "maps/rock");
        ASSERT_TRUE(texture_test_files::openTextureRoot(dir_, kRules));
    }
    void TearDown() override {
        finishTasks();
        texture_test_files::closeTextureRoot();
    }

    SpyDeviceFactory spy_;
    meshfold::testing::TempDir dir_;
    meshfold::testing::HeadlessRenderer renderer_;
};

// A device that makes the texture and then refuses its view (it stopped making objects in between)
// leaves the texture unmade, for the next load, not made without the view its draws bind.
TEST_F(ManagedTextureSpyTest, AViewRefusedAfterItsTextureLeavesTheTextureForTheNextLoad) {
    spy_.script.onCreate = [this](const std::string& what) {
        if (what == "ResourceView") {
            spy_.script.createStatus = ari::OpStatus::FAIL;
        }
    };
    auto texture = SmartPointer<ManagedTexture>(
        new ManagedTexture(*TextureManager::instance(), "maps/rock.dds", ari::Pool::GPU_READ_WRITE));
    texture->init(*TextureManager::instance(), 1, 0, 1);
    spy_.script.onCreate = nullptr;
    spy_.script.createStatus = ari::OpStatus::OK;
    EXPECT_EQ(texture->sharedTexture().get(), nullptr);
    EXPECT_EQ(texture->heldSRV().get(), nullptr);
    EXPECT_EQ(texture->status(), ManagedTexture::STATUS_NOT_READY);
    EXPECT_EQ(texture->textureMemoryUsed(), 0u);
    texture->load();
    EXPECT_EQ(texture->status(), ManagedTexture::STATUS_READY);
    EXPECT_NE(texture->sharedTexture().get(), nullptr);
    EXPECT_NE(texture->heldSRV().get(), nullptr);
}

TEST_F(ManagedTextureTest, ReleaseKeepsTheSkipForTheNextLoad) {
    auto texture = make("maps/rock.dds");
    ASSERT_TRUE(texture->init(*TextureManager::instance(), 2, 0, 1));
    texture->release();
    EXPECT_EQ(texture->status(), ManagedTexture::STATUS_NOT_READY);
    EXPECT_EQ(texture->sharedTexture().get(), nullptr);
    EXPECT_EQ(texture->heldSRV().get(), nullptr);
    EXPECT_EQ(texture->textureMemoryUsed(), 0u);
    EXPECT_EQ(texture->mipSkip(), 2u);
    texture->load();
    EXPECT_EQ(texture->status(), ManagedTexture::STATUS_READY);
    EXPECT_EQ(texture->width(), 128u);
    // An asynchronous reload finishes on the main thread.
    texture->reload();
    EXPECT_EQ(texture->status(), ManagedTexture::STATUS_LOADING);
    finishTasks();
    EXPECT_EQ(texture->status(), ManagedTexture::STATUS_READY);
    EXPECT_EQ(texture->width(), 128u);
}

TEST_F(ManagedTextureTest, ANewLoadCancelsThePendingOne) {
    auto texture = make("maps/rock.dds");
    ASSERT_TRUE(texture->init(*TextureManager::instance(), 0, 0, 1));
    texture->changeTextureQuality(3);
    auto stale = ManagedTextureTestAccess::pendingTask(*texture);
    texture->load(1, 0, false, 1);
    EXPECT_TRUE(stale->isStopRequested());
    finishTasks();
    EXPECT_EQ(texture->mipSkip(), 1u);
    EXPECT_EQ(texture->width(), 256u);
}

// Shut-down with work pending: a reload of a modified file or a quality change, queued on the
// file-I/O thread for a texture nobody else holds any more, is stopped by the renderer's shut-down;
// the next file-I/O tick lets the texture go without reaching the renderer or its texture manager.
class ManagedTextureShutDownTest : public ManagedTextureTest,
                                   public ::testing::WithParamInterface<std::function<void(ManagedTexture&)>> {};

TEST_P(ManagedTextureShutDownTest, ShutDownStopsTheLoadQueuedOnTheFileThread) {
    ASSERT_TRUE(renderer_.deviceCreated());
    auto texture = make("maps/rock.dds");
    ASSERT_TRUE(texture->init(*TextureManager::instance(), 0, 0, 1));
    GetParam()(*texture);
    SmartPointer<Tavi::ManagedTextureLoadTask> task = ManagedTextureTestAccess::pendingTask(*texture);
    ASSERT_TRUE(task);
    texture = nullptr;
    renderer_.shutDown();
    EXPECT_TRUE(task->isStopRequested());
    finishTasks();
    EXPECT_EQ(Tavi::TextureManager::instance(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(ReloadAndQualityChange, ManagedTextureShutDownTest,
                         ::testing::Values([](ManagedTexture& texture) { texture.reload(); },
                                           [](ManagedTexture& texture) { texture.changeTextureQuality(3); }),
                         [](const ::testing::TestParamInfo<std::function<void(ManagedTexture&)>>& info) {
                             return info.index == 0 ? std::string("Reload") : std::string("QualityChange");
                         });

// A quality change updates a texture in place only when that is sound: a plain 2D texture (or array)
// whose file still continues the levels it holds. A cube map, a volume, or a file whose kind, array
// element count, format, level count or size changed since the load is loaded whole at the new skip,
// never joined to the held levels (which ended the process or showed the placeholder).
TEST_F(ManagedTextureTest, AQualityChangeLoadsWholeWhatCannotBeUpdatedInPlace) {
    using meshfold::testing::DdsTexture;
    const DdsTexture array4{DdsKind::Texture2D, DdsFormats::DX10_R8G8B8A8, 16, 16, 1, 5, 4};
    const DdsTexture plain{DdsKind::Texture2D, DdsFormats::DX10_R8G8B8A8, 16, 16, 1, 5, 1};
    struct Case {
        const char* name;
        DdsTexture loaded;
        std::optional<DdsTexture> replacement; // the file written after the first load
        uint32_t loadSkip;
        uint32_t requestedSkip;
        bool inPlace;
        ari::ResourceType kind;
        uint32_t elements;
        ari::ResourceFormat format;
        uint32_t width;
        uint32_t levels;
    };
    const auto rgba = ari::ResourceFormat::A8B8G8R8;
    const Case cases[] = {
        {"array kept, raised", array4, std::nullopt, 1, 0, true, ari::ResourceType::TEXTURE, 4, rgba, 16, 5},
        {"array kept, lowered", array4, std::nullopt, 1, 2, true, ari::ResourceType::TEXTURE, 4, rgba, 4, 3},
        {"array of 4 now 1", array4, plain, 1, 0, false, ari::ResourceType::TEXTURE, 1, rgba, 16, 5},
        {"plain now an array of 4", plain, array4, 1, 0, false, ari::ResourceType::TEXTURE, 4, rgba, 16, 5},
        {"cube, raised",
         {DdsKind::Cube, DdsFormats::DX10_R8G8B8A8, 16, 16, 1, 5, 1},
         std::nullopt,
         1,
         0,
         false,
         ari::ResourceType::CUBETEXTURE,
         1,
         rgba,
         16,
         5},
        {"cube, lowered",
         {DdsKind::Cube, DdsFormats::DX10_R8G8B8A8, 16, 16, 1, 5, 1},
         std::nullopt,
         1,
         2,
         false,
         ari::ResourceType::CUBETEXTURE,
         1,
         rgba,
         4,
         3},
        {"volume, raised",
         {DdsKind::Volume, DdsFormats::DX10_R8G8B8A8, 16, 16, 4, 5, 1},
         std::nullopt,
         1,
         0,
         false,
         ari::ResourceType::VOLUMETEXTURE,
         1,
         rgba,
         16,
         5},
        {"volume, lowered",
         {DdsKind::Volume, DdsFormats::DX10_R8G8B8A8, 16, 16, 4, 5, 1},
         std::nullopt,
         1,
         2,
         false,
         ari::ResourceType::VOLUMETEXTURE,
         1,
         rgba,
         4,
         3},
        {"format changed", plain, DdsTexture{DdsKind::Texture2D, DdsFormats::BC1, 16, 16, 1, 5, 1}, 1, 0, false,
         ari::ResourceType::TEXTURE, 1, ari::ResourceFormat::BC1_UNORM, 16, 5},
        {"levels changed", plain, DdsTexture{DdsKind::Texture2D, DdsFormats::DX10_R8G8B8A8, 16, 16, 1, 2, 1}, 3, 0,
         false, ari::ResourceType::TEXTURE, 1, rgba, 16, 2},
        {"size changed", plain, DdsTexture{DdsKind::Texture2D, DdsFormats::DX10_R8G8B8A8, 32, 32, 1, 6, 1}, 1, 0, false,
         ari::ResourceType::TEXTURE, 1, rgba, 32, 6},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = "shapes/" + std::to_string(i) + ".dds";
        dir_.writeFile(path, ddsFile(c.loaded).bytes());
        auto texture = make(path.c_str());
        LogCapture loadLog(ZQ::LogLevel::WARNING);
        ASSERT_TRUE(texture->init(*TextureManager::instance(), c.loadSkip, 0, 1));
        ASSERT_EQ(loadLog.text(), "");

        if (c.replacement)
            dir_.writeFile(path, ddsFile(*c.replacement).bytes());
        LogCapture log(ZQ::LogLevel::WARNING);
        texture->changeTextureQuality(c.requestedSkip);
        const auto task = ManagedTextureTestAccess::pendingTask(*texture);
        ASSERT_TRUE(task);
        EXPECT_EQ(dynamic_cast<Tavi::UpdateTextureTask*>(task.get()) != nullptr, c.inPlace || c.replacement);
        finishTasks();
        EXPECT_EQ(texture->status(), ManagedTexture::STATUS_READY);
        ASSERT_NE(texture->sharedTexture().get(), nullptr);
        EXPECT_EQ(texture->sharedTexture().get()->getTextureType(), c.kind);
        EXPECT_EQ(texture->getArraySize(), c.elements);
        EXPECT_EQ(texture->format(), c.format);
        EXPECT_EQ(texture->width(), c.width);
        EXPECT_EQ(texture->getLevelCount(), c.levels);
        EXPECT_EQ(texture->mipSkip(), c.requestedSkip);
        EXPECT_EQ(log.contains("changed on disk"), c.replacement.has_value()) << log.text();
        EXPECT_FALSE(log.contains("Can't read texture file")) << log.text();
    }
}

TEST(ManagedTextureMemory, Estimates) {
    struct Case {
        ari::SurfaceDesc level0;
        uint32_t levels;
        bool cube;
        uint32_t arraySize;
        uint32_t expected;
    };
    auto desc = [](ari::ResourceFormat format, uint32_t side) {
        ari::SurfaceDesc d;
        d.format_ = format;
        d.type_ = ari::ResourceType::TEXTURE;
        d.width_ = d.height_ = side;
        d.depth_ = 1;
        return d;
    };
    const Case cases[] = {
        {desc(ari::ResourceFormat::BC1_UNORM, 1024), 11, false, 1, 699050u},
        {desc(ari::ResourceFormat::BC1_UNORM, 1024), 1, false, 1, 524288u},
        {desc(ari::ResourceFormat::A8R8G8B8, 16), 5, true, 1, 6 * 1364u},
        {desc(ari::ResourceFormat::A8R8G8B8, 16), 5, false, 3, 3 * 1364u},
        // 4 GiB and more are held at the field's largest value.
        {desc(ari::ResourceFormat::A32B32G32R32F, 16384), 1, false, 1, 0xFFFFFFFFu},
        {desc(ari::ResourceFormat::A8R8G8B8, 16384), 15, true, 8, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ManagedTexture::estimateMemoryUsed(c.level0, c.levels, c.cube, c.arraySize), c.expected)
            << c.level0.width_ << " " << c.levels;
}

// A synchronous load on another thread and asynchronous reloads finished on the main thread, over
// and over on one texture: each writes the texture's fields, so without the texture's lock the
// thread sanitizer reports the race (and a superseded task could find the texture no longer
// loading).
TEST_F(ManagedTextureTest, ConcurrentSynchronousAndAsynchronousLoadsNeverOverlap) {
    auto texture = make("maps/rock.dds");
    ASSERT_TRUE(texture->init(*TextureManager::instance(), 0, 0, 1));
    constexpr int kRounds = 40;
    std::thread other([&texture] {
        for (int i = 0; i < kRounds; ++i)
            texture->load(static_cast<uint32_t>(i % 3), 0, false, 1);
    });
    for (int i = 0; i < kRounds; ++i) {
        texture->reload();
        texture->changeTextureQuality(static_cast<uint32_t>(i % 4));
        finishTasks();
    }
    other.join();
    finishTasks();
    texture->load(1, 0, false, 1);
    EXPECT_EQ(texture->status(), ManagedTexture::STATUS_READY);
    EXPECT_EQ(texture->width(), 256u);
}

} // namespace
