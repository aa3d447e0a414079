// The texture streaming manager on the headless renderer with streamed textures of a resource root
// (geometry textures of strategy 2 under "geo/", FX textures under "fx/", 512 x 512 BC1 files of
// 10 levels), a scene observer and the general background task manager with one worker: texture
// registration, the tick and its evaluation period, the notifications, the usages, a scripted
// scene whose textures rise and fall with their usage within the budgets, and the evaluation
// running beside the main thread. Time is the test's own clock.
#include "tavi/streaming/texture_streaming_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/singleton.hpp"
#include "cstdrq/tasks/background_task_manager.hpp"
#include "streaming_manager_test_access.hpp"
#include "tavi/camera.hpp"
#include "tavi/render_context.hpp"
#include "tavi/streaming/texture_streaming_observer.hpp"
#include "tavi/textures/managed_texture.hpp"
#include "tavi/textures/texture_manager.hpp"
#include "testing/fatal_text.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "texture_test_files.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace texture_streaming_manager_tests {

namespace {
using meshfold::testing::LogCapture;
using streaming_test::memoryAt;
using Tavi::ManagedTexture;
using Tavi::StreamableTextureView;
using Tavi::TextureManager;
using Tavi::TextureStreamingManager;
using Tavi::TextureStreamingObserver;
using texture_test_files::finishTasks;

// Performance-counter ticks are nanoseconds.
constexpr uint64_t kTicksPerMs = 1000000;
constexpr std::chrono::seconds kBound{20};

const char* const kRules =
    "<root>"
    "<rule><pattern>geo/.*</pattern><lodMode>1</lodMode><streamingStrategy>2</streamingStrategy></rule>"
    "<rule><pattern>fx/.*</pattern><lodMode>1</lodMode><streamingStrategy>1</streamingStrategy></rule>"
    "</root>";

TaskManager& general() { return *Singleton<BgTaskManager>::borrow(); }

// Holds the general task manager's one worker until released, so that what is queued after it
// waits.
class Blocker {
public:
    Blocker() {
        std::shared_future<void> released = released_.get_future().share();
        general().addBackgroundTask(SmartPointer<BackgroundTask>(new GeneralBackgroundTask(
            [this, released](bool&) {
                started_.set_value();
                released.wait_for(kBound);
            },
            [](bool&) {})));
        EXPECT_EQ(started_.get_future().wait_for(kBound), std::future_status::ready);
    }
    ~Blocker() { release(); }
    void release() {
        if (!done_) {
            released_.set_value();
            done_ = true;
        }
    }

private:
    std::promise<void> started_;
    std::promise<void> released_;
    bool done_ = false;
};

// The renderer with streaming in a mode, the test's clock at 1000 s, the quality scale 1 and
// budgets that do not limit, a 60-degree camera at the origin looking along +z on the 800 x 600
// back buffer, and an observer.
class ConcurrentTextureStreamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Singleton<BgTaskManager>::exists()) {
            ASSERT_TRUE(BgTaskManager::init());
        }
        if (general().numRunningThreads() == 0)
            general().startThreads(1);
        ASSERT_EQ(general().numRunningThreads(), 1);
        for (const char* stem : {"geo/a", "geo/b", "geo/c", "fx/spark", "fx/flare", "plain/rock"})
            texture_test_files::writeRock(dir_, stem);
        ASSERT_TRUE(texture_test_files::openTextureRoot(dir_, kRules));
        renderer_.emplace();
        TextureManager::instance()->initStreaming(1);
        streaming().setClock([this] { return ticks_.load(); });
        streaming().settings().disregardQuality = 1.0f;
        streaming().settings().fxBudgetBytes = uint64_t{1} << 40;
        streaming().settings().geometryBudgetBytes = uint64_t{1} << 40;
        Tavi::Camera camera(0.25f, 5000.0f, 1.0471976f, 4.0f / 3.0f);
        camera.setView(Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}));
        Tavi::rc().lodCamera(camera);
        observer_.emplace();
    }
    void TearDown() override {
        if (observer_) {
            for (const uint16_t usage : usages_)
                streaming().unregisterTextureUsage(*observer_, usage);
            tick();
            general().waitForBackgroundTasks();
            observer_.reset();
        }
        general().waitForBackgroundTasks();
        general().tick();
        finishTasks();
        textures_.clear();
        finishTasks();
        renderer_.reset();
        texture_test_files::closeTextureRoot();
    }

    TextureStreamingManager& streaming() { return *TextureManager::instance()->streamingManager(); }
    TextureStreamingObserver& observer() { return *observer_; }
    ManagedTexture& load(const char* path) {
        textures_.push_back(TextureManager::instance()->get(path));
        EXPECT_TRUE(textures_.back());
        return *textures_.back();
    }
    StreamableTextureView view(const ManagedTexture& texture) { return streaming().view(texture.streamingHandle()); }

    void tick() { TextureManager::instance()->tick(*observer_); }
    // Time passes by `ms`, a tick starts the evaluation and the evaluation runs.
    void evaluate(uint64_t ms = 300) {
        ticks_ += ms * kTicksPerMs;
        tick();
        general().waitForBackgroundTasks();
    }
    // The next tick (within the period) asks for the reloads the evaluation decided, and they run.
    void applyReloads() {
        tick();
        finishTasks();
    }
    void frame() {
        evaluate();
        applyReloads();
    }
    // A usage of the texture by a sphere the test moves.
    uint16_t use(ManagedTexture& texture, BoundingSphere& sphere, float factor = 1.0f) {
        const uint16_t usage = observer().registerDynamicUsage([&sphere](BoundingSphere& out) { out = sphere; });
        streaming().setTextureUsage(observer(), usage, &texture, factor);
        usages_.push_back(usage);
        return usage;
    }

    meshfold::testing::TempDir dir_;
    std::optional<meshfold::testing::HeadlessRenderer> renderer_;
    std::optional<TextureStreamingObserver> observer_;
    std::vector<SmartPointer<ManagedTexture>> textures_;
    std::vector<uint16_t> usages_;
    std::atomic<uint64_t> ticks_{1000000 * kTicksPerMs};
};

// Streamed textures register when they first load, skipped by their strategy's bias, and leave
// when they go.
TEST_F(ConcurrentTextureStreamingTest, TexturesRegisterWithTheirMips) {
    ManagedTexture& geometry = load("geo/a.dds");
    ManagedTexture& fx = load("fx/spark.dds");
    ManagedTexture& plain = load("plain/rock.dds");
    EXPECT_FALSE(plain.isStreaming());
    ASSERT_TRUE(geometry.isStreaming());
    ASSERT_TRUE(fx.isStreaming());
    EXPECT_EQ(streaming().textureCount(), 2u);

    EXPECT_EQ(geometry.width(), 128u);
    const StreamableTextureView g = view(geometry);
    EXPECT_EQ(g.texture, &geometry);
    EXPECT_EQ(g.strategy, 2u);
    EXPECT_EQ(g.format, ari::ResourceFormat::BC1_UNORM);
    EXPECT_EQ(g.fullWidth, 512u);
    EXPECT_EQ(g.fullHeight, 512u);
    EXPECT_EQ(g.currentMip, 7u);
    EXPECT_EQ(g.idealMip, 7u);
    EXPECT_EQ(g.targetMip, 7u);
    EXPECT_EQ(g.maxMipOnDisk, 9u);
    EXPECT_EQ(g.maxAllowedMip, 9u);
    EXPECT_FALSE(g.isStreamingActive);

    EXPECT_EQ(fx.width(), 256u);
    const StreamableTextureView f = view(fx);
    EXPECT_EQ(f.currentMip, 8u);
    EXPECT_EQ(f.maxAllowedMip, 9u);

    textures_.clear();
    finishTasks();
    EXPECT_EQ(streaming().textureCount(), 0u);
}

// With all 4096 places taken a streamed texture is refused with one ERROR and keeps the
// resolution it was loaded at; once a place is free the next one registers.
TEST_F(ConcurrentTextureStreamingTest, AFullTableRefusesTexturesInOrder) {
    LogCapture log(ZQ::LogLevel::ERROR);
    std::vector<uint16_t> fillers;
    for (uint32_t i = 0; i < Tavi::TextureStreaming::MAX_STREAMED_TEXTURES; ++i)
        fillers.push_back(Tavi::TextureStreamingManagerTestAccess::add(streaming(), StreamableTextureView{}));
    ManagedTexture& a = load("geo/a.dds");
    ManagedTexture& b = load("geo/b.dds");
    EXPECT_FALSE(a.isStreaming());
    EXPECT_FALSE(b.isStreaming());
    EXPECT_EQ(a.width(), 128u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: [TextureStreamer] Texture streaming is full (4096 "
                                                    "textures): geo/a.dds and further textures keep the "
                                                    "resolution they were loaded at\n"});
    for (const uint16_t filler : fillers)
        Tavi::TextureStreamingManagerTestAccess::remove(streaming(), filler);
    ManagedTexture& c = load("geo/c.dds");
    EXPECT_TRUE(c.isStreaming());
    EXPECT_EQ(log.lines().size(), 1u);
}

// Two ticks within the period start one evaluation; a tick a period after the start starts the
// next one.
TEST_F(ConcurrentTextureStreamingTest, OneEvaluationPerPeriod) {
    int spheresAsked = 0;
    usages_.push_back(observer().registerDynamicUsage([&spheresAsked](BoundingSphere& out) {
        ++spheresAsked;
        out = BoundingSphere({0, 0, 50}, 1);
    }));
    const double start = static_cast<double>(ticks_.load()) / kTicksPerMs;
    tick();
    EXPECT_EQ(spheresAsked, 1);
    EXPECT_DOUBLE_EQ(streaming().nextEvaluationTimeMs(), start + 300.0);
    ticks_ += 299 * kTicksPerMs;
    general().waitForBackgroundTasks();
    tick();
    EXPECT_EQ(spheresAsked, 1);
    ticks_ += 1 * kTicksPerMs;
    general().waitForBackgroundTasks();
    tick();
    EXPECT_EQ(spheresAsked, 2);
    EXPECT_DOUBLE_EQ(streaming().nextEvaluationTimeMs(), start + 600.0);
    // The snapshot is what the settings held at the start.
    EXPECT_EQ(streaming().snapshot().evaluationPeriodMs, 300u);
    EXPECT_EQ(streaming().snapshot().fxIdleTimeMs, 10000u);
    EXPECT_EQ(streaming().snapshot().streamingMode, 1u);
    EXPECT_DOUBLE_EQ(streaming().snapshot().budgetTargetRatio, 0.85);
    EXPECT_EQ(streaming().snapshot().disregardQuality, 1.0f);
}

// While the last evaluation is still queued or running when the period has passed, the tick logs
// and starts nothing; the next tick after it finished starts the next one.
TEST_F(ConcurrentTextureStreamingTest, ABusyEvaluationDelaysTheNext) {
    LogCapture log(ZQ::LogLevel::INFO);
    Blocker blocker;
    tick();
    EXPECT_TRUE(streaming().isEvaluationBusy());
    const double next = streaming().nextEvaluationTimeMs();
    ticks_ += 300 * kTicksPerMs;
    tick();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO: [TextureStreamer] Too long evalution task, more than "
                                                    "300 ms \n"});
    EXPECT_DOUBLE_EQ(streaming().nextEvaluationTimeMs(), next);
    blocker.release();
    general().waitForBackgroundTasks();
    EXPECT_FALSE(streaming().isEvaluationBusy());
    log.clear();
    tick();
    EXPECT_TRUE(log.lines().empty()) << log.text();
    EXPECT_DOUBLE_EQ(streaming().nextEvaluationTimeMs(), next + 300.0);
}

// Two usages of one texture by the same instance before a tick make one pair with the larger
// factor; pending usages of an instance that goes are dropped.
TEST_F(ConcurrentTextureStreamingTest, UsagesMergeIntoOnePairPerInstance) {
    ManagedTexture& texture = load("geo/a.dds");
    const uint16_t usage = observer().registerStaticUsage({{0, 0, 50}, 1});
    usages_.push_back(usage);
    streaming().setTextureUsage(observer(), usage, &texture, 0.5f);
    streaming().setTextureUsage(observer(), usage, &texture, 2.0f);
    streaming().setTextureUsage(observer(), usage, &texture, 1.0f);
    EXPECT_EQ(observer().frontInstance(usage).pendingAssociationCount, 3);
    tick();
    const TextureStreamingObserver::TextureUsageList& pairs = observer().textureUsages(texture.streamingHandle());
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].backHandle, observer().frontInstance(usage).backHandle);
    EXPECT_EQ(pairs[0].factor, 2.0f);

    // Cleared and set again in one frame: the new factor replaces the old one.
    streaming().clearTexturesUsage(observer(), usage);
    streaming().setTextureUsage(observer(), usage, &texture, 0.25f);
    general().waitForBackgroundTasks();
    tick();
    ASSERT_EQ(observer().textureUsages(texture.streamingHandle()).size(), 1u);
    EXPECT_EQ(observer().textureUsages(texture.streamingHandle())[0].factor, 0.25f);

    // An instance registered and unregistered before a tick leaves nothing behind.
    const uint16_t brief = observer().registerStaticUsage({{0, 0, 10}, 1});
    streaming().setTextureUsage(observer(), brief, &texture, 4.0f);
    streaming().setTextureUsage(observer(), brief, &texture, 3.0f);
    streaming().unregisterTextureUsage(observer(), brief);
    EXPECT_TRUE(observer().pendingAssociations().empty());
    general().waitForBackgroundTasks();
    tick();
    EXPECT_EQ(observer().backInstanceCount(), 1u);
    EXPECT_EQ(observer().textureUsages(texture.streamingHandle()).size(), 1u);

    // Unregistering an associated instance without clearing it takes its pair out as well.
    streaming().unregisterTextureUsage(observer(), usage);
    usages_.clear();
    general().waitForBackgroundTasks();
    tick();
    EXPECT_TRUE(observer().textureUsages(texture.streamingHandle()).empty());
    EXPECT_EQ(observer().backInstanceCount(), 0u);

    // A usage the full observer refused and a texture that does not stream take no part.
    ManagedTexture& plain = load("plain/rock.dds");
    streaming().setTextureUsage(observer(), Tavi::TextureGeometryInstanceFront::INVALID_HANDLE, &texture, 1.0f);
    const uint16_t other = observer().registerStaticUsage({{0, 0, 10}, 1});
    usages_.push_back(other);
    streaming().setTextureUsage(observer(), other, &plain, 1.0f);
    EXPECT_TRUE(observer().pendingAssociations().empty());
}

// The streaming handle is stored once the first load has registered the texture, while other
// threads (the evaluation's worker, the main thread) may already hold the texture and ask whether
// it streams.
TEST_F(ConcurrentTextureStreamingTest, AnotherThreadAsksWhetherATextureStreamsWhileItIsMade) {
    std::atomic<bool> sawStreaming{false};
    std::thread asker([&sawStreaming] {
        const auto end = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < end) {
            const SmartPointer<Tavi::BaseTexture> found = TextureManager::instance()->find("geo/a.dds", false);
            if (found && found->isStreaming()) {
                sawStreaming = true;
                return;
            }
        }
    });
    ManagedTexture& texture = load("geo/a.dds");
    asker.join();
    EXPECT_TRUE(texture.isStreaming());
    EXPECT_TRUE(sawStreaming);
}

// A texture handle handed out again starts with no usages: the usage list and the pending usages
// of the texture that held it before are not the new texture's.
TEST_F(ConcurrentTextureStreamingTest, AReusedTextureHandleStartsWithoutUsages) {
    SmartPointer<ManagedTexture> first = TextureManager::instance()->get("geo/a.dds");
    ASSERT_TRUE(first && first->isStreaming());
    const uint16_t handle = first->streamingHandle();
    const uint16_t near = observer().registerStaticUsage({{0, 0, 2}, 1});
    usages_.push_back(near);
    streaming().setTextureUsage(observer(), near, first.get(), 1.0f);
    tick();
    ASSERT_EQ(observer().textureUsages(handle).size(), 1u);
    // A usage given but not merged before the texture goes.
    const uint16_t late = observer().registerStaticUsage({{0, 0, 3}, 1});
    usages_.push_back(late);
    streaming().setTextureUsage(observer(), late, first.get(), 1.0f);
    first = nullptr;
    finishTasks();

    ManagedTexture& second = load("geo/b.dds");
    ManagedTexture& unused = load("geo/c.dds");
    ASSERT_EQ(second.streamingHandle(), handle) << "the handle freed last is handed out next";
    evaluate();
    EXPECT_EQ(view(second).idealMip, view(unused).idealMip) << "no usage of the earlier texture counts";

    const uint16_t own = observer().registerStaticUsage({{0, 0, 50}, 1});
    usages_.push_back(own);
    streaming().setTextureUsage(observer(), own, &second, 0.25f);
    general().waitForBackgroundTasks();
    tick();
    const TextureStreamingObserver::TextureUsageList& pairs = observer().textureUsages(handle);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].backHandle, observer().frontInstance(own).backHandle);
    EXPECT_EQ(pairs[0].factor, 0.25f);
}

// The scene: geometry textures rise when their geometry comes near and fall when the geometry
// budget is exceeded, the farthest first; an FX texture rises on request and falls over its
// budget; budgets that cannot be met are logged.
TEST_F(ConcurrentTextureStreamingTest, TexturesRiseAndFallWithTheirUsageWithinTheBudgets) {
    LogCapture log(ZQ::LogLevel::INFO);
    ManagedTexture& a = load("geo/a.dds");
    ManagedTexture& b = load("geo/b.dds");
    ManagedTexture& spark = load("fx/spark.dds");
    BoundingSphere near({0, 0, 20}, 10);
    BoundingSphere far({0, 0, 1000}, 10);
    BoundingSphere sphereA = near;
    BoundingSphere sphereB = far;
    use(a, sphereA);
    use(b, sphereB);
    // Room for one texture whole and the other at its lowest, not for both whole.
    const uint64_t budget = 300000;
    ASSERT_GE(budget, memoryAt(9) + memoryAt(7));
    ASSERT_LT(budget, 2 * memoryAt(9));
    ASSERT_GE(static_cast<uint64_t>(budget * 0.85), memoryAt(9) + memoryAt(8));
    streaming().settings().geometryBudgetBytes = budget;
    streaming().settings().fxBudgetBytes = memoryAt(9);

    // The near texture comes up whole; the far one stays as loaded.
    frame();
    EXPECT_EQ(a.width(), 512u);
    EXPECT_EQ(b.width(), 128u);
    EXPECT_EQ(view(a).currentMip, 9u);
    EXPECT_FALSE(view(a).isStreamingActive);
    EXPECT_EQ(streaming().monitor().activeStreamingRequestsCount(), 0u);

    // The FX texture comes up on request.
    streaming().requestMaxAllowedFXMip(&spark);
    frame();
    EXPECT_EQ(spark.width(), 512u);

    // The two swap places: b comes up, which takes the total over the budget, so a (now far, the
    // smaller screen size) gives up its top mip.
    sphereA = far;
    sphereB = near;
    frame();
    EXPECT_EQ(b.width(), 512u);
    EXPECT_EQ(a.width(), 256u);
    frame();
    EXPECT_EQ(b.width(), 512u);
    EXPECT_EQ(a.width(), 256u) << "settled within the budget";
    EXPECT_TRUE(log.lines().empty()) << log.text();

    // No budget at all: whatever is at its largest allowed mip gives up one mip per evaluation,
    // and with nothing left to give the evaluation says so.
    streaming().releaseMaxAllowedFXMip(&spark);
    streaming().settings().geometryBudgetBytes = 0;
    streaming().settings().fxBudgetBytes = 0;
    frame();
    EXPECT_EQ(b.width(), 256u);
    EXPECT_EQ(a.width(), 256u);
    EXPECT_EQ(spark.width(), 256u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO: [TextureStreamer] executeFXOverSubscriptionPolicy failed! Nothing to unload to "
                               "fit budget 0/0 Mb\n",
                               "INFO: [TextureStreamer] executeGeometryOverSubscriptionPolicy failed! Nothing to "
                               "unload to fit budget 0/0 Mb\n"}));
    EXPECT_EQ(streaming().monitor().activeStreamingRequestsCount(), 0u);
}

// Without a budget a geometry texture follows its ideal mip both ways, and an FX texture unused
// for 10 s drops one mip.
TEST_F(ConcurrentTextureStreamingTest, WithoutBudgetsTexturesFollowTheirIdealMips) {
    streaming().settings().streamingMode = 0;
    ManagedTexture& a = load("geo/a.dds");
    ManagedTexture& spark = load("fx/spark.dds");
    BoundingSphere sphere({0, 0, 20}, 10);
    use(a, sphere);
    streaming().requestMaxAllowedFXMip(&spark);
    frame();
    EXPECT_EQ(a.width(), 512u);
    EXPECT_EQ(spark.width(), 512u);

    sphere = BoundingSphere({0, 0, 1000}, 10);
    streaming().releaseMaxAllowedFXMip(&spark);
    frame();
    EXPECT_EQ(a.width(), 128u);
    EXPECT_EQ(spark.width(), 512u);
    evaluate(10000);
    applyReloads();
    EXPECT_EQ(spark.width(), 256u);
    frame();
    EXPECT_EQ(spark.width(), 256u) << "one mip only";
}

// A texture whose update is in flight when it goes: its completion is reported and its queued
// reload dropped.
TEST_F(ConcurrentTextureStreamingTest, ATextureGoingWithItsUpdateInFlight) {
    ManagedTexture& a = load("geo/a.dds");
    ManagedTexture& b = load("geo/b.dds");
    BoundingSphere sphere({0, 0, 20}, 10);
    use(a, sphere);
    use(b, sphere);
    evaluate();
    EXPECT_TRUE(view(a).isStreamingActive);
    EXPECT_TRUE(view(b).isStreamingActive);
    EXPECT_EQ(streaming().pendingReloadRequestCount(), 2u);
    EXPECT_EQ(streaming().monitor().activeStreamingRequestsCount(), 2u);

    EXPECT_TRUE(streaming().cancelTextureReloadRequest(&b));
    EXPECT_FALSE(streaming().cancelTextureReloadRequest(&b));
    EXPECT_EQ(streaming().pendingReloadRequestCount(), 1u);

    textures_.erase(textures_.begin()); // a goes
    EXPECT_EQ(streaming().textureCount(), 1u);
    EXPECT_EQ(streaming().pendingReloadRequestCount(), 0u);
    EXPECT_EQ(streaming().monitor().activeStreamingRequestsCount(), 1u);
}

// Once the outstanding bytes reach the quota, the evaluation asks for no further update.
TEST_F(ConcurrentTextureStreamingTest, RequestsStopAtTheQuota) {
    std::vector<ManagedTexture*> textures = {&load("geo/a.dds"), &load("geo/b.dds"), &load("geo/c.dds")};
    for (ManagedTexture* texture : textures) {
        // As if the file held 32768 x 32768: about two thirds of the quota at full detail.
        StreamableTextureView& entry =
            Tavi::TextureStreamingManagerTestAccess::view(streaming(), texture->streamingHandle());
        entry.fullWidth = 32768;
        entry.fullHeight = 32768;
        entry.maxMipOnDisk = 15;
        entry.maxAllowedMip = 15;
        entry.targetMip = 15;
    }
    Tavi::TextureStreamingManagerTestAccess::onWorker(streaming(), [this] { streaming().generateStreamingRequests(); });
    EXPECT_TRUE(view(*textures[0]).isStreamingActive);
    EXPECT_TRUE(view(*textures[1]).isStreamingActive);
    EXPECT_FALSE(view(*textures[2]).isStreamingActive);
    EXPECT_EQ(streaming().pendingReloadRequestCount(), 2u);
    EXPECT_GE(streaming().monitor().requestedBytes(), uint64_t{1} << 30);
    EXPECT_EQ(streaming().monitor().activeStreamingRequestsCount(), 2u);
    // Settled as at a device release.
    streaming().notifyTexturesReleased();
}

// After every device texture was released, the reload rebuilds the view from the texture as
// loaded rather than finishing an update; updates in flight are settled and the queue emptied.
TEST_F(ConcurrentTextureStreamingTest, ReleasedTexturesComeBackAsNewViews) {
    ManagedTexture& a = load("geo/a.dds");
    BoundingSphere sphere({0, 0, 20}, 10);
    use(a, sphere);
    evaluate();
    EXPECT_TRUE(view(a).isStreamingActive);
    TextureManager::instance()->releaseTextures();
    EXPECT_EQ(streaming().monitor().activeStreamingRequestsCount(), 0u);
    EXPECT_EQ(streaming().pendingReloadRequestCount(), 0u);
    EXPECT_EQ(view(a).currentMip, 0u);
    EXPECT_FALSE(view(a).isStreamingActive);
    EXPECT_EQ(streaming().nextEvaluationTimeMs(), 0.0);

    // The device is back (its creation walk leaves streamed textures to streaming).
    TextureManager::instance()->initTextures();
    a.load();
    EXPECT_EQ(a.width(), 128u);
    EXPECT_EQ(view(a).currentMip, 7u);
    EXPECT_EQ(view(a).maxMipOnDisk, 9u);
    EXPECT_EQ(view(a).targetMip, 7u);

    // The next tick evaluates at once and streaming brings the detail back.
    tick();
    general().waitForBackgroundTasks();
    applyReloads();
    EXPECT_EQ(a.width(), 512u);
}

// The streaming road to a texture's update in place: a file whose levels changed size since the
// texture was loaded is loaded whole when streaming raises the texture's detail, not joined to the
// levels held (which gave the placeholder).
TEST_F(ConcurrentTextureStreamingTest, AStreamedTextureWhoseFileChangedIsLoadedWhole) {
    using meshfold::testing::ddsFile;
    using meshfold::testing::DdsKind;
    namespace DdsFormats = meshfold::testing::DdsFormats;
    streaming().settings().streamingMode = 0;
    ManagedTexture& a = load("geo/a.dds");
    ASSERT_EQ(a.width(), 128u);
    dir_.writeFile("geo/a.dds", ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 512, 512, 1, 10, 1, 1}).bytes());
    dir_.writeFile("geo/a.dd0", ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 1024, 1024, 1, 1, 1}).bytes());
    LogCapture log(ZQ::LogLevel::WARNING);
    BoundingSphere sphere({0, 0, 20}, 10);
    use(a, sphere);
    frame();
    EXPECT_EQ(a.status(), ManagedTexture::STATUS_READY);
    EXPECT_EQ(a.width(), 1024u);
    EXPECT_EQ(a.getLevelCount(), 11u);
    EXPECT_TRUE(log.contains("WARNING: [Tavi] Texture 'geo/a.dds' changed on disk (its level count changed): it is "
                             "loaded whole\n"))
        << log.text();
}

// A quality change sets the largest allowed and ideal mips from the file's mips; the FX requests
// set the ideal mip and the use time and count.
TEST_F(ConcurrentTextureStreamingTest, QualityChangesAndFXRequests) {
    ManagedTexture& a = load("geo/a.dds");
    ManagedTexture& spark = load("fx/spark.dds");
    EXPECT_TRUE(streaming().notifyTextureQualityChange(&a, 2));
    EXPECT_EQ(view(a).maxAllowedMip, 7u);
    EXPECT_EQ(view(a).idealMip, 7u);
    EXPECT_TRUE(streaming().notifyTextureQualityChange(&a, 12));
    EXPECT_EQ(view(a).maxAllowedMip, 0u) << "a skip past the file's mips leaves the smallest";

    streaming().requestMaxAllowedFXMip(&spark);
    streaming().requestMaxAllowedFXMip(&spark);
    EXPECT_EQ(view(spark).idealMip, 9u);
    EXPECT_EQ(view(spark).lastUseTime, ticks_.load());
    EXPECT_EQ(view(spark).fxRequestCount, 2u);
    ticks_ += 5;
    streaming().releaseMaxAllowedFXMip(&spark);
    streaming().releaseMaxAllowedFXMip(&spark);
    streaming().releaseMaxAllowedFXMip(&spark);
    EXPECT_EQ(view(spark).fxRequestCount, 0u) << "an unpaired release does not wrap";
    EXPECT_EQ(view(spark).lastUseTime, ticks_.load());
}

// Every entry that takes a texture from outside the manager's lock, met by a texture the manager
// no longer holds (the texture manager's end detached it): the entry finds no view and leaves the
// texture alone, and a quality change says so, for its caller to change the quality itself.
TEST_F(ConcurrentTextureStreamingTest, EntriesFromOutsideTheLockLeaveATextureThatNoLongerStreamsAlone) {
    ManagedTexture& a = load("geo/a.dds");
    ManagedTexture& spark = load("fx/spark.dds");
    ASSERT_TRUE(a.isStreaming() && spark.isStreaming());
    streaming().detachTextures();
    ASSERT_FALSE(a.isStreaming() || spark.isStreaming());
    EXPECT_FALSE(streaming().notifyTextureQualityChange(&a, 2));
    streaming().notifyTextureLoadingCompleted(&a);
    streaming().requestMaxAllowedFXMip(&spark);
    streaming().releaseMaxAllowedFXMip(&spark);
    EXPECT_EQ(streaming().textureCount(), 0u);
}

// The FX state through a rebuild of the view, in each streaming mode: two FX textures (loaded at
// 256, full detail 512) are asked for at full detail, one of them let go, and both are reloaded
// unasked (their files changed). The request still held brings its texture to full detail; the
// one let go stays as loaded with no last use. After a device reset the next tick streams both
// back to the same detail.
class ConcurrentTextureStreamingModeTest : public ConcurrentTextureStreamingTest,
                                           public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ConcurrentTextureStreamingModeTest, FXRequestsOutliveAnUnaskedReloadAndADeviceReset) {
    streaming().settings().streamingMode = GetParam();
    ManagedTexture& held = load("fx/spark.dds");
    ManagedTexture& letGo = load("fx/flare.dds");
    for (ManagedTexture* texture : {&held, &letGo})
        streaming().requestMaxAllowedFXMip(texture);
    streaming().releaseMaxAllowedFXMip(&letGo);
    held.reload();
    letGo.reload();
    finishTasks();
    ASSERT_EQ(held.width(), 256u);
    frame();
    EXPECT_EQ(held.width(), 512u) << "the held request";
    EXPECT_EQ(view(letGo).lastUseTime, 0u) << "a texture wanted below full detail";
    EXPECT_EQ(letGo.width(), 256u);
    // Otherwise the evaluation after the reset stops the process.
    ASSERT_FALSE(HasFailure());

    TextureManager::instance()->releaseTextures();
    TextureManager::instance()->initTextures();
    frame();
    EXPECT_EQ(held.width(), 512u);
    EXPECT_EQ(letGo.width(), 256u);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ConcurrentTextureStreamingModeTest, ::testing::Values(0u, 1u, 2u));

// A request let go after the texture was lowered (by the FX budget, or by idleness and an unpaired
// release) leaves it lowered with no last use, and a device reset brings it back at that detail.
TEST_F(ConcurrentTextureStreamingTest, FXRequestsLetGoAfterTheTextureWasLowered) {
    struct Case {
        const char* name;
        uint32_t mode;
        bool overBudget; // else idle for 11 s, then a release without a request
    };
    for (const Case& c : {Case{"over the FX budget", 1, true}, Case{"idle, then an unpaired release", 0, false}}) {
        SCOPED_TRACE(c.name);
        streaming().settings().streamingMode = c.mode;
        streaming().settings().fxBudgetBytes = uint64_t{1} << 40;
        ManagedTexture& spark = load("fx/spark.dds");
        streaming().requestMaxAllowedFXMip(&spark);
        frame();
        ASSERT_EQ(spark.width(), 512u);
        if (c.overBudget) {
            streaming().settings().fxBudgetBytes = 2 * memoryAt(8);
            frame();
        } else {
            streaming().releaseMaxAllowedFXMip(&spark);
            evaluate(11000);
            applyReloads();
        }
        ASSERT_EQ(spark.width(), 256u);
        streaming().releaseMaxAllowedFXMip(&spark);
        ASSERT_EQ(view(spark).lastUseTime, 0u);
        TextureManager::instance()->releaseTextures();
        TextureManager::instance()->initTextures();
        frame();
        EXPECT_EQ(spark.width(), 256u);
    }
}

// An observer that goes while its evaluation waits in the queue is not evaluated; a manager that
// goes while its evaluation waits is not reached.
TEST_F(ConcurrentTextureStreamingTest, AnEvaluationOutlivedByItsObserverOrManager) {
    ManagedTexture& a = load("geo/a.dds");
    {
        Blocker blocker;
        tick();
        EXPECT_TRUE(streaming().isEvaluationBusy());
        observer_.reset();
        blocker.release();
        general().waitForBackgroundTasks();
    }
    EXPECT_FALSE(streaming().isEvaluationBusy());
    EXPECT_EQ(view(a).maxPriority, 0.0f) << "not evaluated";

    TextureStreamingObserver observer;
    {
        Blocker blocker;
        auto manager = std::make_unique<TextureStreamingManager>(1);
        manager->tick(observer);
        EXPECT_TRUE(manager->isEvaluationBusy());
        manager.reset();
        blocker.release();
        general().waitForBackgroundTasks();
    }
}

// An observer leaves the evaluation of the streaming manager it was last handed to, whichever
// texture manager is published when it goes: destroyed on another thread while the texture
// manager's end waits for a borrow (no manager published, the old streaming manager and its queued
// evaluation still there), or after a second streaming manager took it while the first one's
// evaluation of it still waits, it is not evaluated afterwards.
TEST_F(ConcurrentTextureStreamingTest, AnObserverLeavesTheEvaluationItWasHandedTo) {
    ManagedTexture& a = load("geo/a.dds");
    ASSERT_TRUE(a.isStreaming());
    {
        Blocker blocker;
        tick();
        ASSERT_TRUE(streaming().isEvaluationBusy());
        std::promise<void> borrowed;
        std::thread other([&] {
            const auto manager = TextureManager::instance();
            borrowed.set_value();
            // The end has withdrawn the instance and waits for this borrow.
            while (TextureManager::instance())
                std::this_thread::yield();
            observer_.reset();
            blocker.release();
            // The evaluation runs while the streaming manager is still there.
            while (manager->streamingManager()->isEvaluationBusy())
                std::this_thread::yield();
        });
        borrowed.get_future().wait();
        TextureManager::fini();
        other.join();
    }
    TextureManager::init();
    TextureManager::instance()->initStreaming(1);

    auto observer = std::make_unique<TextureStreamingObserver>();
    {
        Blocker blocker;
        TextureStreamingManager first(1);
        first.tick(*observer);
        ASSERT_TRUE(first.isEvaluationBusy());
        TextureStreamingManager second(1);
        second.tick(*observer);
        observer.reset();
        blocker.release();
        general().waitForBackgroundTasks();
        EXPECT_FALSE(first.isEvaluationBusy());
        EXPECT_FALSE(second.isEvaluationBusy());
    }
}

// The evaluation runs on its worker while the main thread stops evaluations and drains the
// reloads: the observer pointer and the queue of reloads are shared between them. Each round the
// evaluation is let go while the test holds the observer's lock, which the evaluation takes first;
// then the reloads are drained as by a tick whose exclusive step ran before the evaluation took
// the manager's lock (a late start), so the drain meets the evaluation's requests.
TEST_F(ConcurrentTextureStreamingTest, EvaluationsRunBesideTheMainThread) {
    streaming().settings().streamingMode = 0;
    ManagedTexture& a = load("geo/a.dds");
    ManagedTexture& b = load("geo/b.dds");
    BoundingSphere sphereA({0, 0, 20}, 10);
    BoundingSphere sphereB({0, 0, 1000}, 10);
    use(a, sphereA);
    use(b, sphereB);
    for (int round = 0; round < 30; ++round) {
        std::swap(sphereA, sphereB);
        ticks_ += 300 * kTicksPerMs;
        Blocker blocker;
        tick();
        {
            std::unique_lock observerLock(observer().lock());
            blocker.release();
            if (round % 3 == 2)
                streaming().cancelPendingEvaluation();
        }
        Tavi::TextureStreamingManagerTestAccess::drainReloads(streaming());
        general().waitForBackgroundTasks();
        applyReloads();
    }
    // Settled by one more evaluation (the last round's may have been stopped): a is near again.
    frame();
    EXPECT_EQ(streaming().monitor().activeStreamingRequestsCount(), 0u);
    EXPECT_EQ(a.width(), 512u);
    EXPECT_EQ(b.width(), 128u);
}

using ConcurrentTextureStreamingDeathTest = ConcurrentTextureStreamingTest;

TEST_F(ConcurrentTextureStreamingDeathTest, OnlyLoadedStreamedTexturesRegister) {
    // The child runs the test anew rather than as a fork of this process and its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ManagedTexture& plain = load("plain/rock.dds");
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            Tavi::TextureStreamingManagerTestAccess::registerTexture(streaming(), plain);
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: pTexture->details()->streamingStrategy() != "
                                          "TextureStreamingStrategy::TSS_DISABLED"));
    plain.changeTextureQuality(3);
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            Tavi::TextureStreamingManagerTestAccess::registerTexture(streaming(), plain);
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: pTexture->status() != BaseTexture::STATUS_LOADING"));
}

} // namespace

} // namespace texture_streaming_manager_tests
