#include "tavi/streaming/texture_streaming_observer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "cstdrq/watcher.hpp"
#include "math/math_constants.hpp"
#include "tavi/camera.hpp"
#include "tavi/swap_chain.hpp"
#include "testing/fatal_text.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"

namespace {
using Tavi::Camera;
using Tavi::TextureGeometryInstanceBack;
using Tavi::TextureGeometryInstanceFront;
using Tavi::TextureStreamingObserver;

constexpr uint16_t kInvalid = TextureGeometryInstanceFront::INVALID_HANDLE;

float degrees(float d) { return d * MATH_PI / 180.0f; }

// A camera at `position` looking along +z, near plane 0.25.
Camera cameraAt(float fovDegrees, const Vector3& position = {}) {
    Camera camera(0.25f, 500.0f, degrees(fovDegrees), 16.0f / 9.0f);
    camera.setView(Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-position.x, -position.y, -position.z, 1}));
    return camera;
}

// The manager's tick as far as the observer goes: merges and back instances under the lock.
void tick(TextureStreamingObserver& observer) {
    std::unique_lock lock(observer.lock());
    observer.flushPendingDissociation();
    observer.createBackInstances();
    observer.removeBackInstances();
    observer.flushPendingAssociation();
}

// The evaluation runs on a worker thread under the lock.
void evaluate(TextureStreamingObserver& observer) {
    std::thread worker([&observer] {
        std::unique_lock lock(observer.lock());
        observer.evaluateGeometry();
    });
    worker.join();
}

// Unregisters every usage and runs a tick, so that the observer may go.
void empty(TextureStreamingObserver& observer, const std::vector<uint16_t>& handles) {
    for (const uint16_t handle : handles)
        observer.unregisterUsage(handle);
    tick(observer);
}

struct ScreenCase {
    const char* name;
    float fovDegrees;
    BoundingSphere sphere;
    float screenSize;
    float priority;
};

// 1600 x 900, so S = 1600; the camera at the origin looks along +z.
TEST(TextureStreamingObserverTest, ScreenSizesAndPriorities) {
    const ScreenCase cases[] = {
        // 60 degrees: scale 1.2247449 x 1600; t = 50^2 - 30^2 = 1600, so 30 x 1959.59 / 40.
        {"on the axis at 60 degrees", 60, {{0, 0, 50}, 30}, 1469.6938f, 49980},
        {"in front", 60, {{0, 0, 100}, 10}, 0, 49910},
        // |z| - r = 90, 1.5 times as far behind the camera.
        {"behind", 60, {{0, 0, -100}, 10}, 0, 49865},
        // A wide view applies no off-axis factor: 10 x 0.70710677 / tan(35) x 1600 / sqrt(2400).
        {"90 degrees off the axis at 70 degrees", 70, {{50, 0, 0}, 10}, 329.8166f, 50000},
        // A zoomed view drops it to the 60-degree floor: 10 x 1959.59 / sqrt(2400).
        {"90 degrees off the axis at 20 degrees", 20, {{50, 0, 0}, 10}, 400.0f, 50000},
        {"behind at 20 degrees", 20, {{0, 0, -50}, 10}, 400.0f, 49940},
        // On the axis the factor is 1: 10 x 0.70710677 / tan(10) x 1600 / sqrt(2400).
        {"on the axis at 20 degrees", 20, {{0, 0, 50}, 10}, 1309.7264f, 49960},
        // 45 degrees off: cos^1.5 of the full size, above the floor of 279.94.
        {"45 degrees off the axis at 20 degrees", 20, {{50, 0, 50}, 10}, 545.0240f, 49960},
        // The camera inside the sphere: t is held at the near plane, 1 / sqrt(0.25) = 2.
        {"camera inside", 60, {{0, 0, 1}, 10}, 39191.84f, 50000},
        {"camera at the center", 60, {{0, 0, 0}, 10}, 39191.84f, 50000},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        TextureStreamingObserver observer;
        const uint16_t handle = observer.registerStaticUsage(c.sphere);
        tick(observer);
        observer.updateCamera(cameraAt(c.fovDegrees), 1600, 900);
        observer.updateBoundingSpheres();
        evaluate(observer);
        const TextureGeometryInstanceBack& back = observer.backInstance(observer.frontInstance(handle).backHandle);
        EXPECT_TRUE(std::isfinite(back.screenSize));
        if (c.screenSize != 0) {
            EXPECT_NEAR(back.screenSize, c.screenSize, c.screenSize * 2e-6f);
        }
        EXPECT_FLOAT_EQ(back.priority, c.priority);
        empty(observer, {handle});
    }
}

TEST(TextureStreamingObserverTest, TheCameraGivesPositionForwardAxisAndScreen) {
    TextureStreamingObserver observer;
    Camera camera = cameraAt(45, {10, 20, 30});
    observer.updateCamera(camera, 800, 1200);
    EXPECT_EQ(observer.camera().position, Vector3(10, 20, 30));
    EXPECT_EQ(observer.camera().forward, Vector3(0, 0, 1));
    EXPECT_FLOAT_EQ(observer.camera().nearPlane, 0.25f);
    EXPECT_FLOAT_EQ(observer.camera().fov, degrees(45));
    // The larger side is the screen size: 1200 at 60 degrees, 1.2247449 x 1200 x 10 / 40.
    const uint16_t handle = observer.registerStaticUsage({{10, 20, 80}, 30});
    tick(observer);
    camera = cameraAt(60, {10, 20, 30});
    observer.updateCamera(camera, 800, 1200);
    evaluate(observer);
    EXPECT_NEAR(observer.backInstance(observer.frontInstance(handle).backHandle).screenSize, 1102.2704f, 0.01f);
    // A camera turned to look along +x.
    camera.setView(Matrix({0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}));
    observer.updateCamera(camera, 800, 1200);
    EXPECT_NEAR(observer.camera().forward.x, 1.0f, 1e-6f);
    EXPECT_NEAR(observer.camera().forward.z, 0.0f, 1e-6f);
    empty(observer, {handle});
}

TEST(TextureStreamingObserverTest, TheScreenComesFromTheSwapChain) {
    meshfold::testing::HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    TextureStreamingObserver observer;
    observer.updateCamera(cameraAt(60));
    EXPECT_GT(observer.camera().screenWidth, 0.0f);
    const Tavi::BackBufferSize size = Tavi::shownSize(renderer.rc().swapChain()->backBuffer());
    EXPECT_EQ(observer.camera().screenWidth, static_cast<float>(size.width));
    EXPECT_EQ(observer.camera().screenHeight, static_cast<float>(size.height));
}

TEST(TextureStreamingObserverTest, UsagesBeforeAndAfterTheTick) {
    TextureStreamingObserver observer;
    // Registered and unregistered before any tick: nothing is left to make.
    const uint16_t gone = observer.registerStaticUsage({{1, 2, 3}, 4});
    EXPECT_NE(gone, kInvalid);
    EXPECT_EQ(observer.pendingAddCount(), 1u);
    observer.unregisterUsage(gone);
    EXPECT_EQ(observer.pendingAddCount(), 0u);
    EXPECT_EQ(observer.frontInstanceCount(), 0u);
    tick(observer);
    EXPECT_EQ(observer.backInstanceCount(), 0u);

    // The last pending entry fills the place of an unregistered one.
    const uint16_t a = observer.registerStaticUsage({{1, 0, 0}, 1});
    const uint16_t b = observer.registerStaticUsage({{2, 0, 0}, 1});
    const uint16_t c = observer.registerStaticUsage({{3, 0, 0}, 1});
    EXPECT_EQ(observer.frontInstance(c).pendingAddIndex, 2u);
    observer.unregisterUsage(a);
    EXPECT_EQ(observer.frontInstance(c).pendingAddIndex, 0u);
    EXPECT_EQ(observer.frontInstance(b).pendingAddIndex, 1u);
    EXPECT_EQ(observer.frontInstance(b).backHandle, TextureGeometryInstanceBack::INVALID_HANDLE);
    tick(observer);
    EXPECT_EQ(observer.pendingAddCount(), 0u);
    EXPECT_EQ(observer.backInstanceCount(), 2u);
    for (const uint16_t handle : {b, c}) {
        const TextureGeometryInstanceFront& front = observer.frontInstance(handle);
        EXPECT_EQ(front.pendingAddIndex, TextureGeometryInstanceFront::NOT_PENDING);
        ASSERT_NE(front.backHandle, TextureGeometryInstanceBack::INVALID_HANDLE);
        EXPECT_EQ(observer.backInstance(front.backHandle).boundingSphere, front.boundingSphere);
    }

    // Unregistered after the tick: the front instance goes at once, the back one at the next tick.
    observer.unregisterUsage(b);
    EXPECT_EQ(observer.frontInstanceCount(), 1u);
    EXPECT_EQ(observer.pendingRemoveCount(), 1u);
    EXPECT_EQ(observer.backInstanceCount(), 2u);
    tick(observer);
    EXPECT_EQ(observer.backInstanceCount(), 1u);
    EXPECT_EQ(observer.pendingRemoveCount(), 0u);
    // A refused registration's handle is ignored.
    observer.unregisterUsage(kInvalid);
    empty(observer, {c});
}

TEST(TextureStreamingObserverTest, DynamicSpheresAreAskedForBeforeEachEvaluation) {
    TextureStreamingObserver observer;
    BoundingSphere moving({0, 0, 10}, 1);
    int asked = 0;
    const uint16_t dynamic = observer.registerDynamicUsage([&](BoundingSphere& sphere) {
        ++asked;
        sphere = moving;
    });
    const uint16_t fixed = observer.registerStaticUsage({{0, 0, 20}, 2});
    EXPECT_EQ(observer.frontInstance(dynamic).boundingSphere, BoundingSphere());
    tick(observer);
    const uint16_t dynamicBack = observer.frontInstance(dynamic).backHandle;
    EXPECT_EQ(observer.backInstance(dynamicBack).boundingSphere, BoundingSphere());
    observer.updateBoundingSpheres();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(observer.backInstance(dynamicBack).boundingSphere, moving);
    moving = BoundingSphere({5, 5, 5}, 3);
    observer.updateBoundingSpheres();
    EXPECT_EQ(observer.backInstance(dynamicBack).boundingSphere, moving);
    EXPECT_EQ(observer.backInstance(observer.frontInstance(fixed).backHandle).boundingSphere,
              BoundingSphere({0, 0, 20}, 2));
    empty(observer, {dynamic, fixed});
}

TEST(TextureStreamingObserverTest, AssociationsKeepOnePairWithTheLargestFactor) {
    TextureStreamingObserver observer;
    const uint16_t first = observer.registerStaticUsage({{0, 0, 10}, 1});
    const uint16_t second = observer.registerStaticUsage({{0, 0, 20}, 1});
    observer.addPendingAssociation(7, first, 0.5f);
    observer.addPendingAssociation(7, first, 2.0f);
    observer.addPendingAssociation(7, first, 1.0f);
    observer.addPendingAssociation(7, second, 1.0f);
    observer.addPendingAssociation(4096, second, 3.0f);
    EXPECT_EQ(observer.frontInstance(first).pendingAssociationCount, 3);
    EXPECT_FALSE(observer.frontInstance(first).associated);
    tick(observer);
    const uint16_t firstBack = observer.frontInstance(first).backHandle;
    const uint16_t secondBack = observer.frontInstance(second).backHandle;
    EXPECT_TRUE(observer.pendingAssociations().empty());
    EXPECT_TRUE(observer.frontInstance(first).associated);
    EXPECT_EQ(observer.frontInstance(first).pendingAssociationCount, 0);
    ASSERT_EQ(observer.textureUsages(7).size(), 2u);
    EXPECT_EQ(observer.textureUsages(7)[0].backHandle, firstBack);
    EXPECT_EQ(observer.textureUsages(7)[0].factor, 2.0f);
    EXPECT_EQ(observer.textureUsages(7)[1].backHandle, secondBack);
    ASSERT_EQ(observer.textureUsages(4096).size(), 1u);
    EXPECT_TRUE(observer.textureUsages(1).empty());

    // A dissociation takes the back instance's pair out of every list; the last pair moves up.
    observer.addPendingDissociation(firstBack);
    tick(observer);
    ASSERT_EQ(observer.textureUsages(7).size(), 1u);
    EXPECT_EQ(observer.textureUsages(7)[0].backHandle, secondBack);
    observer.addPendingDissociation(secondBack);
    tick(observer);
    EXPECT_TRUE(observer.textureUsages(7).empty());
    EXPECT_TRUE(observer.textureUsages(4096).empty());
    EXPECT_TRUE(observer.pendingDissociations().empty());
    empty(observer, {first, second});
}

// More usages than the tables hold: the excess is refused with one ERROR per full spell, instead
// of a capacity assertion that a large scene would trip.
TEST(TextureStreamingObserverTest, AFullObserverRefusesUsagesInOrder) {
    meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR);
    TextureStreamingObserver observer;
    std::vector<uint16_t> handles;
    for (size_t i = 0; i < TextureStreamingObserver::MAX_INSTANCES; ++i)
        handles.push_back(observer.registerStaticUsage({{0, 0, static_cast<float>(i)}, 1}));
    EXPECT_EQ(std::count(handles.begin(), handles.end(), kInvalid), 0);
    EXPECT_EQ(observer.registerStaticUsage({{0, 0, 1}, 1}), kInvalid);
    EXPECT_EQ(observer.registerDynamicUsage([](BoundingSphere&) {}), kInvalid);
    const std::string refusal = "ERROR: [TextureStreamer] Texture streaming observer is full (32768 geometry "
                                "instances): further instances are not streamed\n";
    EXPECT_EQ(log.lines(), std::vector<std::string>{refusal});
    tick(observer);
    EXPECT_EQ(observer.backInstanceCount(), TextureStreamingObserver::MAX_INSTANCES);

    // Unregistered usages keep their places until the tick has removed their back instances:
    // otherwise that tick would need a back instance for every new usage before removing the old.
    observer.unregisterUsage(handles.back());
    handles.pop_back();
    EXPECT_EQ(observer.registerStaticUsage({{0, 0, 1}, 1}), kInvalid);
    tick(observer);
    const uint16_t fits = observer.registerStaticUsage({{0, 0, 1}, 1});
    EXPECT_NE(fits, kInvalid);
    handles.push_back(fits);
    EXPECT_EQ(observer.registerStaticUsage({{0, 0, 1}, 1}), kInvalid);
    EXPECT_EQ(log.lines().size(), 2u);

    // All unregistered and new ones registered in the same frame: only the place of the usage
    // that never had a back instance is free before the tick.
    for (const uint16_t handle : handles)
        observer.unregisterUsage(handle);
    const uint16_t early = observer.registerStaticUsage({{0, 0, 1}, 1});
    EXPECT_NE(early, kInvalid);
    EXPECT_EQ(observer.registerStaticUsage({{0, 0, 1}, 1}), kInvalid);
    tick(observer);
    EXPECT_EQ(observer.backInstanceCount(), 1u);
    const uint16_t after = observer.registerStaticUsage({{0, 0, 1}, 1});
    EXPECT_NE(after, kInvalid);
    EXPECT_EQ(log.lines().size(), 3u);
    empty(observer, {early, after});
}

// The scene keeps registering and unregistering on the main thread while an evaluation runs: the
// evaluation reads only back instances, which change only in the tick under the lock.
TEST(TextureStreamingObserverTest, RegistrationRunsConcurrentlyWithTheEvaluation) {
    TextureStreamingObserver observer;
    std::vector<uint16_t> live;
    for (int i = 0; i < 64; ++i)
        live.push_back(observer.registerStaticUsage({{0, 0, 10.0f + static_cast<float>(i)}, 1}));
    tick(observer);
    observer.updateCamera(cameraAt(60), 1600, 900);
    for (int round = 0; round < 20; ++round) {
        std::thread worker([&observer] {
            for (int i = 0; i < 20; ++i) {
                std::unique_lock lock(observer.lock());
                observer.evaluateGeometry();
            }
        });
        for (int i = 0; i < 16; ++i) {
            observer.unregisterUsage(live.front());
            live.erase(live.begin());
            live.push_back(observer.registerStaticUsage({{0, 0, 50.0f + static_cast<float>(i)}, 2}));
        }
        tick(observer);
        worker.join();
    }
    evaluate(observer);
    for (const uint16_t handle : live)
        EXPECT_GT(observer.backInstance(observer.frontInstance(handle).backHandle).screenSize, 0.0f);
    empty(observer, live);
}

// The destructor removes the back instances still listed for removal.
TEST(TextureStreamingObserverTest, GoesAfterItsUsagesWithoutAFinalTick) {
    TextureStreamingObserver observer;
    const uint16_t handle = observer.registerStaticUsage({{0, 0, 1}, 1});
    tick(observer);
    observer.unregisterUsage(handle);
    EXPECT_EQ(observer.backInstanceCount(), 1u);
}

TEST(TextureStreamingObserverTest, DebugFlagsAreWatched) {
    Watchers::rootWatcher();
    TextureStreamingObserver observer;
    const Watchers::RootPtr root = Watchers::rootWatcher();
    const Watchers::WatcherPtr volume = root->getChild("TextureStreaming/DrawDebugVolume");
    const Watchers::WatcherPtr bounds = root->getChild("TextureStreaming/DrawDebugBounds");
    ASSERT_TRUE(volume.exists());
    ASSERT_TRUE(bounds.exists());
    EXPECT_EQ(volume->comment(), "Draw front-end streamed objects bounding spheres");
    EXPECT_EQ(bounds->comment(), "Draw back-end streamed objects screen bounds");
    EXPECT_EQ(root->getAsString(nullptr, "TextureStreaming/DrawDebugVolume"), "false");
    EXPECT_TRUE(root->setFromString(nullptr, "TextureStreaming/DrawDebugBounds", "true"));
    EXPECT_TRUE(TextureStreamingObserver::drawDebugBounds());
    EXPECT_FALSE(TextureStreamingObserver::drawDebugVolume());
    // A second observer enters nothing again.
    TextureStreamingObserver second;
    EXPECT_TRUE(root->setFromString(nullptr, "TextureStreaming/DrawDebugBounds", "false"));
    EXPECT_FALSE(TextureStreamingObserver::drawDebugBounds());
}

TEST(TextureStreamingObserverDeathTest, BrokenOrderIsFatal) {
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            TextureStreamingObserver observer;
            observer.registerStaticUsage({{0, 0, 1}, 1});
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: m_frontInstances.size() == 0"));
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            TextureStreamingObserver observer;
            observer.registerStaticUsage({{0, 0, 1}, 1});
            observer.updateBoundingSpheres();
        },
        meshfold::testing::literalPattern(
            "ASSERTION FAILED: frontInstance.backHandle != TextureGeometryInstanceFront::INVALID_HANDLE"));
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            TextureStreamingObserver observer;
            observer.evaluateGeometry();
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: !MainThreadTracker::isCurrentThreadMain()"));
}
} // namespace
