#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "fake_render_context.hpp"
#include "spy_device.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/effects/effect_manager.hpp"
#include "tavi/geometry/geometry_manager.hpp"
#include "tavi/geometry/geometry_data.hpp"
#include "tavi/materials/material.hpp"
#include "tavi/materials/material_manager.hpp"
#include "tavi/materials/material_to_effect_info.hpp"
#include "tavi/textures/managed_texture.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/render_targets/render_target_cache.hpp"
#include "tavi/swap_chain.hpp"
#include "tavi/textures/cube_render_target.hpp"
#include "tavi/textures/render_target.hpp"
#include "tavi/textures/texture_manager.hpp"
#include "tavi/xj_fullscreen_quad.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"

namespace {

using Tavi::DeviceCallback;

// Writes every callback it receives into a shared log as "<name> <operation>".
class Recorder final : public DeviceCallback {
public:
    Recorder(std::string name, std::vector<std::string>& log, Joining&& joining = {})
        : DeviceCallback(std::move(joining), JoiningAs<Recorder>()), name_(std::move(name)), log_(log) {}

    void deleteUnmanagedObjects() override { record("deleteUnmanaged"); }
    Created createUnmanagedObjects() override {
        record("createUnmanaged");
        return Created::SETTLED;
    }
    void deleteManagedObjects() override { record("deleteManaged"); }
    Created createManagedObjects() override {
        record("createManaged");
        return Created::SETTLED;
    }
    void deleteResolutionDependentObjects() override { record("deleteResolutionDependent"); }
    Created createResolutionDependentObjects(uint32_t width, uint32_t height) override {
        record("createResolutionDependent " + std::to_string(width) + "x" + std::to_string(height));
        return Created::SETTLED;
    }

private:
    void record(const std::string& operation) { log_.push_back(name_ + " " + operation); }

    std::string name_;
    std::vector<std::string>& log_;
};

// The render context with a device made by the spy.
class DeviceCallbackTest : public ::testing::Test {
protected:
    DeviceCallbackTest() { EXPECT_EQ(context.gpuDeviceSubmission().init(options()), ari::OpStatus::OK); }

    static ari::device::RuntimeOptions options() {
        ari::device::RuntimeOptions runtimeOptions;
        runtimeOptions.graphicsAPI_ = ari::GraphicsAPI::NULL_RENDER_DEVICE;
        return runtimeOptions;
    }

    SpyDeviceFactory spy;
    FakeRenderContext context;
    std::vector<std::string> log;
};

TEST_F(DeviceCallbackTest, WalksCallEveryObjectInRegistrationOrder) {
    Recorder a("a", log);
    Recorder b("b", log);
    { Recorder gone("gone", log); }
    Recorder c("c", log);

    DeviceCallback::createAllManaged();
    DeviceCallback::createAllResolutionDependentObjects(1280, 720);
    DeviceCallback::deleteAllResolutionDependentObjects();
    DeviceCallback::deleteAllManaged();
    EXPECT_EQ(log, (std::vector<std::string>{
                       "a createManaged", "b createManaged", "c createManaged", "a createResolutionDependent 1280x720",
                       "b createResolutionDependent 1280x720", "c createResolutionDependent 1280x720",
                       "a deleteResolutionDependent", "b deleteResolutionDependent", "c deleteResolutionDependent",
                       "a deleteManaged", "b deleteManaged", "c deleteManaged"}));
    // The render context's own objects are made before the objects' and dropped after them.
    EXPECT_EQ(context.internalCalls, (std::vector<std::string>{"createInternalManaged", "releaseInternalManaged"}));
}

TEST_F(DeviceCallbackTest, UnmanagedObjectsAreDeletedOnlyWhenTheDeviceNeedsItOrWhenForced) {
    Recorder a("a", log);
    EXPECT_TRUE(a.unmanagedObjectsDeleted());
    DeviceCallback::createAllUnmanaged();
    // An object made once the device exists gets its objects at the next walk, not before.
    Recorder b("b", log);
    EXPECT_EQ(log, std::vector<std::string>{"a createUnmanaged"});
    DeviceCallback::createAllUnmanaged();
    EXPECT_EQ(log, (std::vector<std::string>{"a createUnmanaged", "b createUnmanaged"}));

    log.clear();
    DeviceCallback::deleteAllUnmanaged(false);
    DeviceCallback::createAllUnmanaged();
    EXPECT_TRUE(log.empty()) << "the device keeps unmanaged objects across a reset";
    EXPECT_FALSE(a.unmanagedObjectsDeleted());

    DeviceCallback::deleteAllUnmanaged(true);
    EXPECT_TRUE(a.unmanagedObjectsDeleted());
    spy.script.requiresFullRecreation = true;
    DeviceCallback::deleteAllUnmanaged(false);
    DeviceCallback::createAllUnmanaged();
    EXPECT_EQ(log, (std::vector<std::string>{"a deleteUnmanaged", "b deleteUnmanaged", "a deleteUnmanaged",
                                             "b deleteUnmanaged", "a createUnmanaged", "b createUnmanaged"}));
    EXPECT_EQ(context.internalCalls, (std::vector<std::string>{"createInternalUnmanaged", "createInternalUnmanaged",
                                                               "releaseInternalUnmanaged", "createInternalUnmanaged",
                                                               "releaseInternalUnmanaged", "releaseInternalUnmanaged",
                                                               "createInternalUnmanaged"}));
}

// A callback that makes a new object and destroys others while the walk runs. It derives from
// DeviceCallback itself: deriving it from Recorder (which would join through Recorder's Joining
// before the builder's members exist) does not compile, as Recorder is final, and a Recorder that
// was not would fail DeviceCallback's constructor.
class Builder final : public DeviceCallback {
public:
    explicit Builder(std::vector<std::string>& log, Joining&& joining = {})
        : DeviceCallback(std::move(joining), JoiningAs<Builder>()), log_(log) {}

    Created createManagedObjects() override {
        log_.push_back("builder createManaged");
        doomedBefore.reset();
        doomedAfter.reset();
        built = std::make_unique<Recorder>("built", log_);
        return Created::SETTLED;
    }

    std::unique_ptr<Recorder> doomedBefore;
    std::unique_ptr<Recorder> doomedAfter;
    std::unique_ptr<Recorder> built;

private:
    std::vector<std::string>& log_;
};

TEST_F(DeviceCallbackTest, AWalkVisitsObjectsMadeDuringItAndSkipsObjectsDestroyedDuringIt) {
    auto doomedBefore = std::make_unique<Recorder>("doomed before", log);
    Builder builder(log);
    builder.doomedBefore = std::move(doomedBefore);
    builder.doomedAfter = std::make_unique<Recorder>("doomed after", log);
    Recorder last("last", log);

    DeviceCallback::createAllManaged();
    EXPECT_EQ(log, (std::vector<std::string>{"doomed before createManaged", "builder createManaged",
                                             "last createManaged", "built createManaged"}));
}

// Asks one entry from its creation hook, once.
class AskingFromItsHook final : public DeviceCallback {
public:
    explicit AskingFromItsHook(std::function<void()> ask, Joining&& joining = {})
        : DeviceCallback(std::move(joining), JoiningAs<AskingFromItsHook>()), ask_(std::move(ask)) {}

    Created createUnmanagedObjects() override {
        if (ask_) {
            const std::function<void()> ask = std::move(ask_);
            ask_ = nullptr;
            ask();
        }
        return Created::SETTLED;
    }

private:
    std::function<void()> ask_;
};

// A walk asked from a walk's hook nests under the outer walk's hold of the registry: no assertion
// of a lock taken twice, and the device comes back usable.
TEST(DeviceCallbackNestedWalks, AWalkAskedFromAHookNestsUnderTheOuterWalk) {
    SpyDeviceFactory spy;
    meshfold::testing::HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    Tavi::RenderContext& rc = renderer.rc();
    const std::pair<const char*, std::function<void()>> entries[] = {
        {"createAllDeviceObjects", [&rc] { (void)rc.createAllDeviceObjects(); }},
        {"createUnmanaged", [&rc] { (void)rc.createUnmanaged(true); }},
        {"releaseDevice", [&rc] { rc.releaseDevice(); }},
    };
    for (const auto& [name, entry] : entries) {
        SCOPED_TRACE(name);
        AskingFromItsHook hooked(entry);
        ::testing::internal::CaptureStderr();
        rc.releaseDevice();
        (void)rc.createAllDeviceObjects();
        if (rc.deviceState() == Tavi::DeviceState::RELEASED) {
            (void)rc.createAllDeviceObjects();
        }
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed.find("ASSERTION FAILED"), std::string::npos) << printed;
        EXPECT_EQ(rc.deviceState(), Tavi::DeviceState::USABLE);
    }
}

TEST_F(DeviceCallbackTest, FiniReportsTheObjectsLeftAndTheRegistryGoesWithItsLastObject) {
    meshfold::testing::LogCapture capture(ZQ::LogLevel::TRACE, "%l: %v");
    DeviceCallback::fini();
    EXPECT_TRUE(capture.lines().empty()) << capture.text();

    auto first = std::make_unique<Recorder>("first", log);
    auto second = std::make_unique<Recorder>("second", log);
    DeviceCallback::fini();
    char expectedFirst[128];
    char expectedSecond[128];
    std::snprintf(expectedFirst, sizeof(expectedFirst), "INFO: DeviceCallback: NOT DELETED : %s(%p)\n",
                  "(anonymous namespace)::Recorder", static_cast<void*>(first.get()));
    std::snprintf(expectedSecond, sizeof(expectedSecond), "INFO: DeviceCallback: NOT DELETED : %s(%p)\n",
                  "(anonymous namespace)::Recorder", static_cast<void*>(second.get()));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"INFO: 2 DeviceCallback object(s) NOT DELETED\n",
                                                         expectedFirst, expectedSecond}));

    capture.clear();
    first.reset();
    second.reset();
    DeviceCallback::fini();
    EXPECT_TRUE(capture.lines().empty()) << "the registry went with its last object";

    Recorder again("again", log);
    DeviceCallback::fini();
    EXPECT_EQ(capture.lines().size(), 2u) << "and came back with the next one";
}

class SelfDestroyer final : public DeviceCallback {
public:
    explicit SelfDestroyer(Joining&& joining = {}) : DeviceCallback(std::move(joining), JoiningAs<SelfDestroyer>()) {}
    Created createManagedObjects() override {
        delete this;
        return Created::SETTLED;
    }
};

TEST_F(DeviceCallbackTest, DeathOfAnObjectInsideItsOwnCallbackIsFatal) {
    // Re-run from the start in the child, so that the child's own thread is the main thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FATAL_ASSERTION(
        {
            new SelfDestroyer();
            DeviceCallback::createAllManaged();
        },
        "this != s_curCallback");
}

// Objects come and go on another thread while walks run: the registry, freed and made again
// with its last object, is looked at only under its lock; an object that leaves the registry first
// in its destructor gets no callback once its destruction has begun.
TEST(DeviceCallbackConcurrencyTest, ObjectsComeAndGoOnAnotherThreadDuringWalks) {
    class Counter final : public DeviceCallback {
    public:
        explicit Counter(Joining&& joining = {}) : DeviceCallback(std::move(joining), JoiningAs<Counter>()) {}
        ~Counter() override { leaveDeviceCallbacks(); }
        void deleteResolutionDependentObjects() override { ++calls; }
        int calls = 0;
    };
    constexpr int ROUNDS = 2000;
    std::vector<std::unique_ptr<Counter>> leaving;
    for (int index = 0; index < 50; ++index) {
        leaving.push_back(std::make_unique<Counter>());
    }
    std::thread other([&leaving] {
        for (int round = 0; round < ROUNDS; ++round) {
            Counter passing;
            if (round % 40 == 0 && !leaving.empty()) {
                leaving.pop_back();
            }
        }
    });
    Counter resident;
    for (int round = 0; round < ROUNDS; ++round) {
        DeviceCallback::deleteAllResolutionDependentObjects();
    }
    other.join();
    EXPECT_EQ(resident.calls, ROUNDS);
    EXPECT_TRUE(leaving.empty());
}

// One kind of device-callback object: `make` makes one on the calling thread and hands it back
// for the main thread to destroy later, or destroys it itself and hands back nothing.
struct JoiningKind {
    const char* name;
    std::function<std::shared_ptr<void>()> make;
    // How many are made, one after another (one for a kind of which one may exist at a time and
    // whose end belongs to the main thread).
    int rounds = 100;
};

// Each kind is made over and over on a second thread while the main thread walks: a walk calls
// only objects whose constructors have finished (the sanitizers see a call into a half-made
// object, and its members before they exist).
void walkWhileAnotherThreadMakes(const std::vector<JoiningKind>& kinds) {
    for (const JoiningKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::atomic<bool> done{false};
        std::vector<std::shared_ptr<void>> made;
        std::thread maker([&kind, &done, &made] {
            for (int round = 0; round < kind.rounds; ++round) {
                made.push_back(kind.make());
            }
            done.store(true);
        });
        while (!done.load()) {
            DeviceCallback::deleteAllResolutionDependentObjects();
            DeviceCallback::createAllResolutionDependentObjects(640, 480);
        }
        maker.join();
    }
}

// Made on the calling thread, destroyed on the main thread.
template <class T, class... Args>
std::shared_ptr<void> kept(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
}

TEST(DeviceCallbackJoiningTest, RendererObjectsMadeOnAnotherThreadJoinWholeDuringWalks) {
    meshfold::testing::HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    Tavi::RenderContext& rc = renderer.rc();
    walkWhileAnotherThreadMakes({
        {"RenderCommandContext",
         [&rc] {
             // Its slot is taken again by the next one: it goes at once.
             (void)rc.createRenderCommandContext(5, 16, 4096);
             return std::shared_ptr<void>();
         }},
        {"RenderTarget", [] { return kept<Tavi::RenderTarget>("joining/target"); }},
        {"CubeRenderTarget", [] { return kept<Tavi::CubeRenderTarget>("joining/cube"); }},
        {"CachedRenderTarget", [] { return kept<Tavi::CachedRenderTarget>("joining/cached", 0); }},
        {"RenderTargetCache", [] { return kept<Tavi::RenderTargetCache>(); }},
        {"FullscreenQuad", [] { return kept<Tavi::FullscreenQuad>(); }},
    });
}

// The managers, one instance each, made where no renderer holds one.
TEST(DeviceCallbackJoiningTest, ManagersMadeOnAnotherThreadJoinWholeDuringWalks) {
    walkWhileAnotherThreadMakes({
        {"EffectManager",
         [] {
             Tavi::EffectManager::make();
             Tavi::EffectManager::destroy();
             return std::shared_ptr<void>();
         }},
        {"GeometryManager",
         [] {
             Tavi::GeometryManager::make();
             Tavi::GeometryManager::destroy();
             return std::shared_ptr<void>();
         }},
        {"TextureManager",
         [] {
             Tavi::TextureManager::init();
             return std::shared_ptr<void>(Tavi::TextureManager::instance().get(),
                                          [](void*) { Tavi::TextureManager::fini(); });
         },
         1},
    });
}

// A class that joins a registry at the end of its base's constructor would join before its own
// members exist: every class that joins is final, and the only class deriving from a joining class
// (the pooled render target) is the one RenderTarget lets derive from it, and final too.
static_assert(std::is_final_v<Tavi::CachedRenderTarget> && std::is_final_v<Tavi::CubeRenderTarget> &&
              std::is_final_v<Tavi::EffectManager> && std::is_final_v<Tavi::FullscreenQuad> &&
              std::is_final_v<Tavi::GeometryManager> && std::is_final_v<Tavi::MaterialManager> &&
              std::is_final_v<Tavi::RenderCommandContext> && std::is_final_v<Tavi::RenderTargetCache> &&
              std::is_final_v<Tavi::TextureManager>);
static_assert(std::is_base_of_v<Tavi::RenderTargetLineage, Tavi::CachedRenderTarget> &&
              !std::is_default_constructible_v<Tavi::RenderTargetLineage>);
// A class joins under its own name only: no other class can make the name of a joining class, so
// a class open to derivation cannot pass for a final one.
static_assert(!std::is_default_constructible_v<Tavi::DeviceCallback::JoiningAs<Tavi::CubeRenderTarget>> &&
              !std::is_default_constructible_v<Tavi::DeviceCallback::JoiningAs<Tavi::TextureManager>> &&
              !std::is_default_constructible_v<Tavi::DeviceCallback::JoiningAs<Tavi::RenderTarget>>);
// The objects that join a manager's registry are final too, and the singleton managers are made
// and ended only through Singleton<T> (no public constructor without its key, no public
// destructor), so none is published before it is whole or after its members went.
static_assert(std::is_final_v<Tavi::ManagedTexture> && std::is_final_v<Tavi::ManagedEffect> &&
              std::is_final_v<Tavi::Material> && std::is_final_v<Tavi::MaterialToEffectInfo> &&
              std::is_final_v<Tavi::GeometryData>);
static_assert(!std::is_default_constructible_v<Tavi::EffectManager> && !std::is_destructible_v<Tavi::EffectManager> &&
              !std::is_default_constructible_v<Tavi::GeometryManager> &&
              !std::is_destructible_v<Tavi::GeometryManager> &&
              !std::is_default_constructible_v<Tavi::MaterialManager> &&
              !std::is_destructible_v<Tavi::MaterialManager>);

} // namespace

// Inside a hold of a recording on this thread, and inside a scene (between beginScene and
// endScene), every public entry that walks the device callbacks, and an effect's reload, is
// refused with an ERROR, visits nobody and leaves the device as it was; once the hold or the scene
// ends, each walks. A hold of a second recording taken inside the first is no different.
TEST(DeviceCallbackGateTest, EveryPublicWalkAskedInsideARecordingHoldOrASceneIsRefused) {
    meshfold::testing::HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    Tavi::RenderContext& rc = renderer.rc();
    const ZQ::Windowing::DisplayMode mode = rc.swapChain()->getExclusiveFullscreenDisplayMode();
    std::vector<std::string> log;
    const Recorder watched("watched", log);
    const struct {
        const char* name;
        // Asked inside the hold, then after it: whether it walked.
        std::function<bool()> ask;
    } entries[] = {
        {"managed walks", [] { return DeviceCallback::deleteAllManaged() && DeviceCallback::createAllManaged(); }},
        {"unmanaged walks",
         [] { return DeviceCallback::deleteAllUnmanaged(true) && DeviceCallback::createAllUnmanaged(); }},
        {"resolution walks",
         [] {
             return DeviceCallback::deleteAllResolutionDependentObjects() &&
                    DeviceCallback::createAllResolutionDependentObjects(640, 480);
         }},
        {"the unmanaged objects' own steps", [&rc] { return rc.releaseUnmanaged(true) && rc.createUnmanaged(true); }},
        {"the creation walk", [&rc] { return rc.createAllDeviceObjects(); }},
        {"the reset", [&rc, &mode] { return rc.resetDevice(mode, ZQ::Windowing::WindowMode::WINDOWED, false); }},
        {"the release",
         [&rc] {
             rc.releaseDevice();
             const bool released = rc.deviceState() == Tavi::DeviceState::RELEASED;
             return released && rc.createAllDeviceObjects();
         }},
        {"an effect's reload",
         [&rc, &log] {
             const bool reloaded = rc.fsQuad()->quadClearEffect()->reload();
             if (reloaded) {
                 log.emplace_back("reloaded");
             }
             return reloaded;
         }},
    };
    Tavi::RenderCommandContextPtr first = rc.createRenderCommandContext(2, 16, 4096);
    Tavi::RenderCommandContextPtr second = rc.createRenderCommandContext(3, 16, 4096);
    enum class Inside { ONE_HOLD, TWO_HOLDS, A_SCENE };
    for (const Inside inside : {Inside::ONE_HOLD, Inside::TWO_HOLDS, Inside::A_SCENE}) {
        for (const auto& entry : entries) {
            SCOPED_TRACE(::testing::Message() << entry.name << ", inside case " << static_cast<int>(inside));
            const auto askedInside = [&] {
                log.clear();
                meshfold::testing::LogCapture capture;
                EXPECT_FALSE(entry.ask());
                EXPECT_TRUE(capture.contains("refused"));
                EXPECT_TRUE(capture.contains("ERROR"));
                EXPECT_EQ(log, std::vector<std::string>{});
                EXPECT_EQ(rc.deviceState(), Tavi::DeviceState::USABLE);
            };
            switch (inside) {
            case Inside::ONE_HOLD: {
                // The holds are not movable: each is made where it is kept.
                const auto hold = first->holdAgainstWalks();
                askedInside();
                break;
            }
            case Inside::TWO_HOLDS: {
                const auto hold = first->holdAgainstWalks();
                const auto inner = second->holdAgainstWalks();
                askedInside();
                break;
            }
            case Inside::A_SCENE:
                ASSERT_TRUE(ari::success(rc.beginScene()));
                askedInside();
                ASSERT_TRUE(ari::success(rc.endScene()));
                break;
            }
            log.clear();
            EXPECT_TRUE(entry.ask());
            EXPECT_NE(log, std::vector<std::string>{});
            EXPECT_EQ(rc.deviceState(), Tavi::DeviceState::USABLE);
        }
    }
}
