#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "ari/command_render_callback.hpp"
#include "render_context_test_access.hpp"
#include "spy_device.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "testing/headless_renderer_test.hpp"
#include "testing/log_capture.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace frame_cycle_tests {

namespace {

using meshfold::testing::HeadlessRenderer;
using Tavi::BlockUntilGPUThreadDone;
using Tavi::GPUSubmissionThreadMode;
using Tavi::RenderContextTestAccess;

constexpr auto DEADLINE = std::chrono::seconds(20);

// A gate the submission thread waits at (bounded) until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;

    void wait() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, DEADLINE, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

std::atomic<int> g_callbackRuns{0};

ari::CommandRenderCallbackStateFlags countRun(ari::device::Interface&, const ari::CommandCallbackData& data) {
    g_callbackRuns += data.get<int>();
    return ari::CommandRenderCallbackStateFlags::NONE;
}

ari::CommandRenderCallbackStateFlags recordUse(ari::device::Interface&, const ari::CommandCallbackData& data) {
    data.get<SpyDeviceRecord*>()->add("command uses the buffer");
    return ari::CommandRenderCallbackStateFlags::NONE;
}

ari::CommandRenderCallbackStateFlags postSemaphore(ari::device::Interface&, const ari::CommandCallbackData& data) {
    data.get<core::concurrency::Semaphore*>()->post();
    return ari::CommandRenderCallbackStateFlags::NONE;
}

// The renderer started over the spy device in either submission mode.
class FrameCycleThreadModesTest : public ::testing::TestWithParam<GPUSubmissionThreadMode> {
protected:
    FrameCycleThreadModesTest() : renderer(options()) { EXPECT_TRUE(renderer.deviceCreated()); }

    HeadlessRenderer::Options options() const {
        HeadlessRenderer::Options result;
        result.threadMode = GetParam();
        return result;
    }
    bool enabled() const { return GetParam() == GPUSubmissionThreadMode::ENABLED; }
    Tavi::RenderContext& rc() { return renderer.rc(); }

    // The events of interest: submissions of named lists, releases and presents.
    std::vector<std::string> events() {
        std::vector<std::string> found;
        for (const std::string& event : spy.record.recordedEvents()) {
            if ((event.starts_with("submit ") && event != "submit ") || event.starts_with("release ") ||
                event == "present") {
                found.push_back(event);
            }
        }
        return found;
    }
    int count(const std::string& wanted) {
        const std::vector<std::string> all = spy.record.recordedEvents();
        return static_cast<int>(std::count(all.begin(), all.end(), wanted));
    }
    void submitNamedList(const char* label) {
        ari::CommandList list(4, 256);
        const ZQ::BufferPtr<int> data = list.allocateTyped<int>(1);
        data[0] = 0;
        list.emplace_back<ari::CommandRenderCallback>(
            &countRun, ZQ::BufferPtr<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), sizeof(int)),
            nullptr, ari::CommandRenderCallbackRawDeviceAccess::NO);
        rc().submitCommandList(label, &list);
    }

    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
};

// Textures and buffers dropped during a frame are released by that frame's present job on the
// submission thread, after the lists submitted before the present, and before the device
// presents.
TEST_P(FrameCycleThreadModesTest, DeletionsAreReleasedByTheNextPresentAfterEarlierLists) {
    auto buffer = rc().createBuffer(nullptr, 64, ari::UsageFlags::NONE, ari::BindType::VERTEX_BUFFER,
                                    ari::Pool::GPU_READ_ONLY, ari::BufferSpecialFlags::NONE, 0, 0, "frame 1 buffer")
                      .take();
    auto texture = rc().createTexture({}, 8, 8, 1, 1, ari::UsageFlags::NONE, ari::BindType::SHADER_RESOURCE,
                                      ari::ResourceFormat::A8R8G8B8, ari::Pool::GPU_READ_ONLY, "frame 1 texture")
                       .take();
    submitNamedList("frame 1 list");
    buffer.reset();
    texture.reset();
    EXPECT_EQ(rc().present(), ari::OpStatus::OK);
    rc().nextFrame();

    auto second = rc().createTexture({}, 4, 4, 1, 1, ari::UsageFlags::NONE, ari::BindType::SHADER_RESOURCE,
                                     ari::ResourceFormat::A8R8G8B8, ari::Pool::GPU_READ_ONLY, "frame 2 texture")
                      .take();
    submitNamedList("frame 2 list");
    second.reset();
    EXPECT_EQ(rc().present(), ari::OpStatus::OK);
    rc().waitForGPUSubmissionThreadToCompleteJobs();

    EXPECT_EQ(events(), (std::vector<std::string>{"submit frame 1 list", "release Buffer", "release Texture", "present",
                                                  "submit frame 2 list", "release Texture", "present"}));
    EXPECT_FALSE(rc().hasPendingResourceDeletions());
    const uint32_t submissionThread = rc().gpuDeviceSubmission().getGPUSubmissionThreadId();
    std::lock_guard lock(spy.record.mutex);
    for (const uint32_t thread : spy.record.releaseThreads) {
        EXPECT_EQ(thread, submissionThread);
    }
}

// Any thread may ask whether deletions are pending while the present's job releases them on the
// submission thread.
TEST_P(FrameCycleThreadModesTest, PendingDeletionsAreAskedWhileThePresentJobProcessesThem) {
    auto buffer = rc().createUniformBuffer(nullptr, 16, "dropped").take();
    buffer.reset();
    EXPECT_TRUE(rc().hasPendingResourceDeletions());
    rc().present();
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    while (rc().hasPendingResourceDeletions() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(rc().hasPendingResourceDeletions());
}

// A command recorded into the internal list during a frame runs before that frame's present job
// releases what was dropped in the same frame, so it never sees a released object.
TEST_P(FrameCycleThreadModesTest, InternalCommandsOfAFrameRunBeforeItsDeletions) {
    auto buffer = rc().createBuffer(nullptr, 64, ari::UsageFlags::NONE, ari::BindType::VERTEX_BUFFER,
                                    ari::Pool::GPU_READ_ONLY, ari::BufferSpecialFlags::NONE, 0, 0, "used")
                      .take();
    SpyDeviceRecord* record = &spy.record;
    rc().executeThirdPartyRenderCallback(BlockUntilGPUThreadDone::NO, &recordUse, &record, sizeof(record), false,
                                         "use");
    buffer.reset();
    rc().present();
    rc().waitForGPUSubmissionThreadToCompleteJobs();
    const std::vector<std::string> all = spy.record.recordedEvents();
    const auto used = std::find(all.begin(), all.end(), "command uses the buffer");
    const auto released = std::find(all.begin(), all.end(), "release Buffer");
    ASSERT_NE(used, all.end());
    ASSERT_NE(released, all.end());
    EXPECT_LT(used, released);
}

// Present does not wait for its own job; the next present waits until the previous one's job
// has run. With the thread held, the first present comes back before its job ran.
TEST_P(FrameCycleThreadModesTest, EachPresentWaitsForThePreviousPresentsJob) {
    Gate gate;
    if (enabled()) {
        rc().onGPUSubmissionThread(
            BlockUntilGPUThreadDone::NO,
            [&gate](ari::device::Interface&) {
                gate.wait();
                return ari::OpStatus::OK;
            },
            "hold");
    }
    EXPECT_EQ(rc().present(), ari::OpStatus::OK);
    EXPECT_EQ(count("present"), enabled() ? 0 : 1);
    gate.release();
    rc().nextFrame();
    EXPECT_EQ(rc().present(), ari::OpStatus::OK);
    EXPECT_GE(count("present"), 1) << "the first present's job ran before the second present returned";
    rc().waitForGPUSubmissionThreadToCompleteJobs();
    EXPECT_EQ(count("present"), 2);
    EXPECT_EQ(count("beforePresent"), 2);
}

// A cursor position requested twice between presents is applied once, with the last values.
TEST_P(FrameCycleThreadModesTest, CursorRequestsAreAppliedOncePerPresent) {
    RenderContextTestAccess::requestCursorPosition(rc(), 10, 20);
    RenderContextTestAccess::requestCursorPosition(rc(), 30, 40);
    rc().showCursor(false);
    rc().present();
    rc().nextFrame();
    rc().present();
    rc().waitForGPUSubmissionThreadToCompleteJobs();
    EXPECT_EQ(count("setCursorPosition 30 40"), 1);
    EXPECT_EQ(count("setCursorPosition 10 20"), 0);
    EXPECT_EQ(count("showCursor 0"), 1);
}

// A callback waited for has run, with every job before it, when the call returns; one not waited
// for runs with the internal list's next submission.
TEST_P(FrameCycleThreadModesTest, ThirdPartyRenderCallbacks) {
    g_callbackRuns = 0;
    const int one = 1;
    rc().executeThirdPartyRenderCallback(BlockUntilGPUThreadDone::YES, &countRun, &one, sizeof(one), false, "yes");
    EXPECT_EQ(g_callbackRuns, 1);
    const int ten = 10;
    rc().executeThirdPartyRenderCallback(BlockUntilGPUThreadDone::NO, &countRun, &ten, sizeof(ten), false, "no");
    EXPECT_EQ(g_callbackRuns, 1);
    rc().waitForGPUSubmissionThreadToCompleteJobs();
    EXPECT_EQ(g_callbackRuns, 11);
}

// Waiting for a semaphore that a recorded callback posts: asked to, the wait first submits the
// internal list that holds the callback.
TEST_P(FrameCycleThreadModesTest, BlockUntilSignalledSubmitsTheInternalListFirst) {
    core::concurrency::Semaphore semaphore;
    core::concurrency::Semaphore* posted = &semaphore;
    rc().executeThirdPartyRenderCallback(BlockUntilGPUThreadDone::NO, &postSemaphore, &posted, sizeof(posted), false,
                                         "post");
    rc().blockUntilSignalled(semaphore, true, "waitForPost");
    EXPECT_FALSE(semaphore.wait(0)) << "the one count was taken by the wait";
    // The posting job may still be inside the post when the wait returns: the semaphore lives
    // until the job is over.
    rc().waitForGPUSubmissionThreadToCompleteJobs();
}

// The LimitGPUBuffering wait on a frame-done query stops at once when the device is lost; with
// completed queries it does not wait at all.
TEST_P(FrameCycleThreadModesTest, GPUBufferingLimitEndsWhenTheDeviceIsLost) {
    RenderContextTestAccess::createFrameDoneQueries(rc());
    rc().present();
    rc().waitForGPUSubmissionThreadToCompleteJobs();
    EXPECT_EQ(spy.record.queryResultCalls, 1);

    spy.script.queriesNeverReady = true;
    spy.script.deviceStatus = static_cast<ari::OpStatus>(static_cast<int32_t>(0x88760868u));
    EXPECT_FALSE(rc().queryDeviceStatus());
    rc().nextFrame();
    rc().present();
    rc().waitForGPUSubmissionThreadToCompleteJobs();
    EXPECT_EQ(spy.record.queryResultCalls, 2);
    EXPECT_EQ(RenderContextTestAccess::deviceStatus(rc()), spy.script.deviceStatus.load())
        << "the present job stores the device's state";
    spy.script.deviceStatus = ari::OpStatus::OK;
    RenderContextTestAccess::releaseFrameDoneQueries(rc());
}

// Scenes nest; an unmatched endScene is refused and leaves the count at 0.
TEST_P(FrameCycleThreadModesTest, SceneBrackets) {
    EXPECT_EQ(rc().endScene(), Tavi::RenderContext::D3DERR_INVALIDCALL);
    EXPECT_FALSE(rc().isInsideScene());
    EXPECT_EQ(rc().beginScene(), ari::OpStatus::OK);
    EXPECT_EQ(rc().beginScene(), ari::OpStatus::OK);
    EXPECT_EQ(rc().endScene(), ari::OpStatus::OK);
    EXPECT_TRUE(rc().isInsideScene());
    EXPECT_EQ(rc().endScene(), ari::OpStatus::OK);
    EXPECT_FALSE(rc().isInsideScene());
    EXPECT_EQ(rc().present(), ari::OpStatus::OK);

    rc().onFrameStarted();
    EXPECT_TRUE(rc().isInsideFrame());
    rc().onFrameCompleted();
    EXPECT_FALSE(rc().isInsideFrame());
    const uint32_t frame = rc().frameTimestamp();
    rc().nextFrame();
    EXPECT_EQ(rc().frameTimestamp(), frame + 1);
}

// One idle callback at a time is installed through the render context: a new one replaces the
// last. Filtering parameters and the staging question pass through.
TEST_P(FrameCycleThreadModesTest, IdleCallbackFilteringAndStaging) {
    EXPECT_FALSE(rc().needsStagingTexture(ari::Pool::GPU_READ_ONLY, ari::UsageFlags::CPU_READ));
    preferences::factory::texture::FilteringParams params{};
    params.maxAnisotropy = 8;
    rc().setFilteringParams(params);
    EXPECT_EQ(rc().getTextureFilteringParams().maxAnisotropy, 8u);
    if (!enabled()) {
        return; // without the thread nothing idles
    }
    std::mutex mutex;
    std::condition_variable changed;
    int first = 0;
    int second = 0;
    // The callbacks go before what they refer to, however the test ends.
    struct ClearOnExit {
        Tavi::RenderContext& context;
        ~ClearOnExit() { context.clearScaleformGPUSubmissionThreadIdleCallback(); }
    } clearOnExit{rc()};
    rc().setScaleformGPUSubmissionThreadIdleCallback([&] {
        std::lock_guard lock(mutex);
        ++first;
    });
    rc().setScaleformGPUSubmissionThreadIdleCallback([&] {
        {
            std::lock_guard lock(mutex);
            ++second;
        }
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, DEADLINE, [&] { return second >= 1; }));
    const int firstAfterReplacement = first;
    ASSERT_TRUE(changed.wait_for(lock, DEADLINE, [&] { return second >= 3; }));
    EXPECT_EQ(first, firstAfterReplacement);
    lock.unlock();
}

INSTANTIATE_TEST_SUITE_P(BothModes, FrameCycleThreadModesTest,
                         ::testing::Values(GPUSubmissionThreadMode::ENABLED, GPUSubmissionThreadMode::DISABLED),
                         meshfold::testing::submissionModeName);

class FrameCycleDeathTest : public ::testing::Test {
protected:
    FrameCycleDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    HeadlessRenderer renderer;
};

TEST_F(FrameCycleDeathTest, BracketsOutOfOrder) {
    Tavi::RenderContext& rc = renderer.rc();
    EXPECT_FATAL_ASSERTION(
        {
            rc.beginWorldDraw();
            rc.beginWorldDraw();
        },
        "!isInsideWorldDraw_ && \"double begin world draw\"");
    EXPECT_FATAL_ASSERTION(rc.endWorldDraw(), "isInsideWorldDraw_ && \"double end world draw\"");
    EXPECT_FATAL_ASSERTION(
        {
            rc.onFrameStarted();
            rc.onFrameStarted();
        },
        "!isInsideFrame()");
    EXPECT_FATAL_ASSERTION(
        {
            rc.beginScene();
            rc.present();
        },
        "!isInsideScene()");
    EXPECT_FATAL_ASSERTION(
        {
            rc.beginScene();
            rc.nextFrame();
        },
        "!isInsideScene()");
}

TEST_F(FrameCycleDeathTest, InternalListMisuse) {
    Tavi::RenderContext& rc = renderer.rc();
    EXPECT_FATAL_ASSERTION(rc.gpuCommandsSubmit(nullptr), "workDescription");
    EXPECT_FATAL_ASSERTION(rc.executeThirdPartyRenderCallback(static_cast<BlockUntilGPUThreadDone>(2), &countRun,
                                                              nullptr, 0, false, "bad"),
                           "waitType == BlockUntilGPUThreadDone::NO");
}

// A present after more endScene than beginScene calls is refused and presents nothing.
TEST(FrameCyclePresent, UnbalancedScenesAreRefused) {
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
    meshfold::testing::LogCapture log(ZQ::LogLevel::DEBUG, "%l: %v");
    RenderContextTestAccess::endScene(renderer.rc());
    EXPECT_EQ(renderer.rc().present(), Tavi::RenderContext::D3DERR_INVALIDCALL);
    EXPECT_TRUE(log.contains("DEBUG: Failed to match BeginScene calls with EndScene calls\n"));
    const std::vector<std::string> events = spy.record.recordedEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "present"), 0);
    RenderContextTestAccess::beginScene(renderer.rc());
}

} // namespace

} // namespace frame_cycle_tests
