#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "ari/command_render_callback.hpp"
#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "fake_render_context.hpp"
#include "platform/win32.hpp"
#include "spy_device.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "testing/log_capture.hpp"
#include "testing/exit_beside_a_reader.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace gpu_device_submission_tests {

namespace {

using Tavi::BlockUntilGPUThreadDone;
using Tavi::GPUDeviceSubmission;
using Tavi::GPUSubmissionThreadMode;

// Long enough never to be reached by a run that works; a wait that reaches it fails the test.
constexpr std::chrono::seconds DEADLINE{20};
constexpr uint32_t DEADLINE_MS = 20000;

ari::device::RuntimeOptions nullDeviceOptions() {
    ari::device::RuntimeOptions options;
    options.graphicsAPI_ = ari::GraphicsAPI::NULL_RENDER_DEVICE;
    return options;
}

// What the render callbacks of submitted lists saw: their numbers and threads, in running order.
struct Executions {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> numbers;
    std::vector<uint32_t> threads;

    void add(int number) {
        {
            std::lock_guard lock(mutex);
            numbers.push_back(number);
            threads.push_back(core::threading::getCurrentThreadId());
        }
        changed.notify_all();
    }

    // Waits, at most until the deadline, for `count` executions.
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, DEADLINE, [&] { return numbers.size() >= count; });
    }
};

Executions* g_executions = nullptr;

struct CallbackData {
    int number;
};

ari::CommandRenderCallbackStateFlags recordExecution(ari::device::Interface&, const ari::CommandCallbackData& data) {
    g_executions->add(data.get<CallbackData>().number);
    return ari::CommandRenderCallbackStateFlags::NONE;
}

void recordCallback(ari::CommandList& list, int number) {
    const ZQ::BufferPtr<uint8_t> bytes = list.allocateTyped<uint8_t>(sizeof(CallbackData));
    const CallbackData data{number};
    std::memcpy(bytes.data(), &data, sizeof(data));
    list.emplace_back<ari::CommandRenderCallback>(&recordExecution,
                                                  ZQ::BufferPtr<const uint8_t>(bytes.data(), bytes.size()), nullptr,
                                                  ari::CommandRenderCallbackRawDeviceAccess::NO);
}

// The submission object on the spy device, with the executions of render callbacks recorded.
class GPUSubmissionFixture : public ::testing::Test {
protected:
    GPUSubmissionFixture() { g_executions = &executions; }
    ~GPUSubmissionFixture() override { g_executions = nullptr; }

    GPUDeviceSubmission& started(GPUSubmissionThreadMode mode) {
        submission = std::make_unique<GPUDeviceSubmission>(mode);
        EXPECT_EQ(submission->init(nullDeviceOptions()), ari::OpStatus::OK);
        return *submission;
    }

    Executions executions;
    SpyDeviceFactory spy;
    std::unique_ptr<GPUDeviceSubmission> submission;
};

// Both modes.
class GPUSubmissionThreadTest : public GPUSubmissionFixture,
                                public ::testing::WithParamInterface<GPUSubmissionThreadMode> {
protected:
    bool enabled() const { return GetParam() == GPUSubmissionThreadMode::ENABLED; }
    GPUDeviceSubmission& started() { return GPUSubmissionFixture::started(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Modes, GPUSubmissionThreadTest,
                         ::testing::Values(GPUSubmissionThreadMode::ENABLED, GPUSubmissionThreadMode::DISABLED),
                         [](const auto& info) {
                             return info.param == GPUSubmissionThreadMode::ENABLED ? "Enabled" : "Disabled";
                         });

TEST_P(GPUSubmissionThreadTest, JobsRunInQueueOrderOnTheSubmissionThread) {
    GPUDeviceSubmission& gpu = started();
    const uint32_t caller = core::threading::getCurrentThreadId();
    EXPECT_EQ(gpu.getGPUSubmissionThreadId() == caller, !enabled());

    ari::CommandList list(4, 256);
    recordCallback(list, 0);
    recordCallback(list, 1);
    gpu.addSubmitListJob("first", &list, 0);
    EXPECT_TRUE(list.empty()) << "the producer's list comes back empty";
    gpu.addInvokeCallbackJob(
        [](ari::device::Interface&) {
            g_executions->add(2);
            return ari::OpStatus::OK;
        },
        "between");
    gpu.nextFrame(1);
    recordCallback(list, 3);
    gpu.addSubmitListJob("second", &list, 1);
    gpu.blockUntilNoJobs();

    EXPECT_EQ(executions.numbers, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(executions.threads, std::vector<uint32_t>(4, gpu.getGPUSubmissionThreadId()));
    EXPECT_EQ(spy.record.submittedLabels(), (std::vector<std::string>{"first", "second"}));
}

TEST_P(GPUSubmissionThreadTest, AnEmptyListQueuesNothing) {
    GPUDeviceSubmission& gpu = started();
    ari::CommandList list(4, 256);
    gpu.addSubmitListJob("empty", &list, 0);
    gpu.blockUntilNoJobs();
    EXPECT_TRUE(spy.record.submittedLabels().empty());
    EXPECT_EQ(list.capacity(), 4u);
    EXPECT_EQ(list.bufferBaseCapacity(), 256u);
    EXPECT_EQ(gpu.getCachedCommandListCount(), 0u);
}

// A queued job carries its label cut to 30 characters; without the thread the list is submitted
// at once under the label it was given.
TEST_P(GPUSubmissionThreadTest, LongLabelsAreCutInTheQueue) {
    GPUDeviceSubmission& gpu = started();
    const std::string label = "0123456789012345678901234567890123456789";
    ari::CommandList list(4, 256);
    recordCallback(list, 0);
    gpu.addSubmitListJob(label.c_str(), &list, 0);
    gpu.blockUntilNoJobs();
    EXPECT_EQ(spy.record.submittedLabels(), std::vector<std::string>{enabled() ? label.substr(0, 30) : label});
}

// Run from a main thread, a callback waited for gives its status; one not waited for gives OK
// when it is queued (its failure is only logged), and its own status when it runs at once on the
// initialising thread without a submission thread.
TEST_P(GPUSubmissionThreadTest, CallbacksOnTheSubmissionThreadThroughTheRenderContext) {
    Tavi::setGPUSubmissionThreadMode(GetParam());
    FakeRenderContext context;
    Tavi::setGPUSubmissionThreadMode(GPUSubmissionThreadMode::DISABLED);
    ASSERT_EQ(context.gpuDeviceSubmission().init(nullDeviceOptions()), ari::OpStatus::OK);
    meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");

    const auto failing = [](ari::device::Interface&) { return ari::OpStatus::INVALID_ARG; };
    EXPECT_EQ(context.onGPUSubmissionThread(BlockUntilGPUThreadDone::NO, failing, "no wait"),
              enabled() ? ari::OpStatus::OK : ari::OpStatus::INVALID_ARG);
    EXPECT_EQ(context.onGPUSubmissionThread(BlockUntilGPUThreadDone::YES, failing, "wait"), ari::OpStatus::INVALID_ARG);
    const std::string logged =
        "ERROR: Error invoking callback on GPU submission thread: " + ari::errorAsString(ari::OpStatus::INVALID_ARG) +
        "\n";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{logged, logged}));

    // Called from inside a callback on the submission thread, the inner callback runs at once.
    std::vector<std::string> order;
    const ari::OpStatus outer = context.onGPUSubmissionThread(
        BlockUntilGPUThreadDone::YES,
        [&](ari::device::Interface&) {
            order.emplace_back("outer");
            const ari::OpStatus inner = context.onGPUSubmissionThread(
                BlockUntilGPUThreadDone::NO,
                [&](ari::device::Interface&) {
                    order.emplace_back("inner");
                    return ari::OpStatus::FALSE_RESULT;
                },
                "inner");
            order.emplace_back("after inner");
            return inner;
        },
        "outer");
    EXPECT_EQ(outer, ari::OpStatus::FALSE_RESULT);
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "after inner"}));
}

TEST_P(GPUSubmissionThreadTest, IdleCallbacksRunOnlyWithTheThread) {
    GPUDeviceSubmission& gpu = started();
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    gpu.addIdleCallback([&] {
        {
            std::lock_guard lock(mutex);
            ++calls;
        }
        changed.notify_all();
    });
    if (!enabled()) {
        gpu.nextFrame(1);
        gpu.blockUntilNoJobs();
        EXPECT_EQ(calls, 0) << "nothing is stored without the thread";
        return;
    }
    // With nothing queued the idle work goes on, at least every 200 ms.
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, DEADLINE, [&] { return calls >= 3; }));
    }
    EXPECT_EQ(spy.record.idleCalls, 0) << "the device idles only once its output is initialised";
    gpu.addInvokeCallbackJob(
        [](ari::device::Interface& device) {
            device.selectAdapterOutput(0);
            return device.initAdapterOutput(ari::device::PresentParameters{});
        },
        "initialise the output");
    {
        // The idle callbacks run just before the device's idle work, pass after pass.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, DEADLINE, [&] { return spy.record.idleCalls > 0; }));
    }
    gpu.clearIdleCallbacks();
    const int afterClear = [&] {
        std::lock_guard lock(mutex);
        return calls;
    }();
    gpu.nextFrame(1);
    gpu.blockUntilNoJobs();
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, afterClear) << "a cleared callback never runs again";
}

TEST_P(GPUSubmissionThreadTest, ACreationThatFailsIsReportedByInit) {
    Tavi::detail::setDeviceFactoryForTesting([] { return std::unique_ptr<ari::device::Interface>(); });
    GPUDeviceSubmission gpu(GetParam());
    EXPECT_EQ(gpu.init(nullDeviceOptions()), ari::OpStatus::FAIL);
}

TEST_P(GPUSubmissionThreadTest, DeviceErrorsThatLeaveTheDeviceUsableAreLogged) {
    spy.script.submitError = ari::OpStatus::INVALID_ARG;
    GPUDeviceSubmission& gpu = started();
    meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
    ari::CommandList list(4, 256);
    recordCallback(list, 7);
    gpu.addSubmitListJob("errors", &list, 0);
    gpu.blockUntilNoJobs();
    EXPECT_EQ(executions.numbers, std::vector<int>{7}) << "processing carries on";
    EXPECT_EQ(log.text(), "ERROR: ARI command processing experienced an error (" +
                              ari::errorAsString(ari::OpStatus::INVALID_ARG) +
                              ")\nReported error: spy device error\nCommand type: RenderCallback\n\n");
}

TEST_P(GPUSubmissionThreadTest, TheDeviceGoesWithTheSubmissionObjectOnItsThread) {
    GPUDeviceSubmission& gpu = started();
    const uint32_t submissionThread = gpu.getGPUSubmissionThreadId();
    submission.reset();
    EXPECT_EQ(spy.record.destroyedOnThread.load(),
              enabled() ? submissionThread : core::threading::getCurrentThreadId());
}

// The thread's own work: the command-list cache and the waits that pump window messages.
class GPUSubmissionThreadEnabledTest : public GPUSubmissionFixture {
protected:
    GPUDeviceSubmission& startedWithThread() { return started(GPUSubmissionThreadMode::ENABLED); }

    void submitOne(GPUDeviceSubmission& gpu, ari::CommandList& list) {
        recordCallback(list, 0);
        gpu.addSubmitListJob("list", &list, 0);
    }
};

// Lists come back to the cache stamped with the thread's frame: the first ones with frame 0
// until a next-frame job has run. An entry goes once a next-frame job is 6 frames past it.
TEST_F(GPUSubmissionThreadEnabledTest, CachedListsAgeOutAfterSixFrames) {
    struct Case {
        std::optional<uint32_t> stampFrame; // the next-frame job before the submission
        uint32_t frame;
        size_t cached;
    };
    const Case cases[] = {
        {10, 15, 1}, {10, 16, 0}, {std::nullopt, 5, 1}, {std::nullopt, 6, 0}, {20, 5, 1}, {20, 20, 1},
    };
    for (const Case& c : cases) {
        GPUDeviceSubmission& gpu = startedWithThread();
        ari::CommandList list(4, 256);
        if (c.stampFrame) {
            gpu.nextFrame(*c.stampFrame);
        }
        submitOne(gpu, list);
        gpu.blockUntilNoJobs();
        ASSERT_EQ(gpu.getCachedCommandListCount(), 1u);
        gpu.nextFrame(c.frame);
        gpu.blockUntilNoJobs();
        EXPECT_EQ(gpu.getCachedCommandListCount(), c.cached)
            << "stamped at " << c.stampFrame.value_or(0) << ", next frame " << c.frame;
    }
}

TEST_F(GPUSubmissionThreadEnabledTest, ProducersKeepTheirMemoryAndSubmittedListsAreReused) {
    GPUDeviceSubmission& gpu = startedWithThread();
    ari::CommandList list(4, 256);
    for (int round = 0; round < 3; ++round) {
        submitOne(gpu, list);
        gpu.blockUntilNoJobs();
        EXPECT_EQ(gpu.getCachedCommandListCount(), 1u) << "round " << round;
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(list.bufferBaseCapacity(), 256u);
        EXPECT_EQ(list.bufferCurrentCapacity(), 256u);
    }

    // A list that grew once but recorded what fits its base capacity gets base-size memory back.
    list.allocate(1024);
    list.clear();
    ASSERT_GT(list.bufferCurrentCapacity(), 256u);
    submitOne(gpu, list);
    EXPECT_EQ(list.bufferCurrentCapacity(), 256u);
    gpu.blockUntilNoJobs();
    EXPECT_EQ(executions.numbers.size(), 4u);
}

// Idle work and window messages run without the job queue's lock, so both may queue jobs.
TEST_F(GPUSubmissionThreadEnabledTest, IdleCallbacksMayQueueJobs) {
    GPUDeviceSubmission& gpu = startedWithThread();
    std::atomic<bool> queued{false};
    ari::CommandList fromIdle(4, 256);
    gpu.addIdleCallback([&] {
        if (!queued.exchange(true)) {
            recordCallback(fromIdle, 5);
            submission->addSubmitListJob("from idle", &fromIdle, 0);
        }
    });
    EXPECT_TRUE(executions.waitFor(1));
    gpu.clearIdleCallbacks();
    gpu.blockUntilNoJobs();
    EXPECT_EQ(executions.numbers, std::vector<int>{5});
}

// What the main window does with a message: set by the test that posts it.
std::function<void()> g_onWindowMessage;

platform::win32::LRESULT mainWindowProcedure(platform::win32::HWND, platform::win32::UINT message,
                                             platform::win32::WPARAM, platform::win32::LPARAM) {
    if (message == platform::win32::WM_USER && g_onWindowMessage) {
        g_onWindowMessage();
    }
    return 0;
}

TEST_F(GPUSubmissionThreadEnabledTest, WindowMessagesPumpedWhileWaitingMayQueueJobs) {
    using namespace platform::win32;
    GPUDeviceSubmission& gpu = startedWithThread();
    platform::desktop::resetForTesting();
    WNDCLASSEXW windowClass;
    windowClass.lpfnWndProc = &mainWindowProcedure;
    windowClass.lpszClassName = u"main";
    ASSERT_NE(RegisterClassExW(&windowClass), 0);
    const HWND window = CreateWindowExW(0, u"main", u"main", 0, 0, 0, 640, 480, 0, 0, 0, nullptr);
    gpu.setWindowSource([window] { return window; });

    // The first job holds the queue until the window's message handler has queued a second one.
    core::concurrency::Event handled;
    g_onWindowMessage = [&] {
        gpu.addInvokeCallbackJob(
            [](ari::device::Interface&) {
                g_executions->add(2);
                return ari::OpStatus::OK;
            },
            "from a message");
        handled.notify();
    };
    PostMessageW(window, WM_USER, 0, 0);
    gpu.addInvokeCallbackJob(
        [&](ari::device::Interface&) {
            g_executions->add(1);
            return handled.wait(DEADLINE_MS) ? ari::OpStatus::OK : ari::OpStatus::FAIL;
        },
        "held");
    meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
    gpu.blockUntilNoJobs();
    EXPECT_EQ(executions.numbers, (std::vector<int>{1, 2}));
    EXPECT_TRUE(log.lines().empty()) << log.text();

    // A main thread waiting for a semaphore pumps too: here the message handler signals it.
    core::concurrency::Semaphore presented;
    g_onWindowMessage = [&] { presented.post(); };
    PostMessageW(window, WM_USER, 0, 0);
    gpu.blockUntilSignalled(presented, "present");
    MSG left;
    EXPECT_FALSE(PeekMessageW(&left, window, 0, 0, PM_NOREMOVE));
    g_onWindowMessage = nullptr;
    platform::desktop::resetForTesting();
}

// Destruction queues its terminate job behind the work already queued: a submission that the
// device holds back still runs, and the device goes only after it.
TEST_F(GPUSubmissionThreadEnabledTest, DestructionWaitsForQueuedWork) {
    core::concurrency::Event entered;
    core::concurrency::Event release;
    spy.script.beforeSubmit = [&] {
        entered.notify();
        release.wait(DEADLINE_MS);
    };
    GPUDeviceSubmission& gpu = startedWithThread();
    ari::CommandList list(4, 256);
    recordCallback(list, 1);
    gpu.addSubmitListJob("held", &list, 0);
    gpu.addInvokeCallbackJob(
        [](ari::device::Interface&) {
            g_executions->add(2);
            return ari::OpStatus::OK;
        },
        "after");
    std::thread releaser([&] {
        if (entered.wait(DEADLINE_MS)) {
            release.notify();
        }
    });
    submission.reset();
    releaser.join();
    EXPECT_EQ(executions.numbers, (std::vector<int>{1, 2}));
    EXPECT_NE(spy.record.destroyedOnThread.load(), 0u);
}

// Producers on several threads: each one's lists run in the order it queued them.
TEST_F(GPUSubmissionThreadEnabledTest, ConcurrentProducersKeepTheirOrder) {
    GPUDeviceSubmission& gpu = startedWithThread();
    constexpr int PRODUCERS = 4;
    constexpr int LISTS = 25;
    std::vector<std::thread> producers;
    for (int producer = 0; producer < PRODUCERS; ++producer) {
        producers.emplace_back([&gpu, producer] {
            ari::CommandList list(4, 256);
            for (int index = 0; index < LISTS; ++index) {
                recordCallback(list, producer * 1000 + index);
                gpu.addSubmitListJob("producer", &list, 0);
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    gpu.blockUntilNoJobs();
    ASSERT_EQ(executions.numbers.size(), size_t{PRODUCERS * LISTS});
    std::vector<int> next(PRODUCERS, 0);
    for (const int number : executions.numbers) {
        EXPECT_EQ(number % 1000, next[number / 1000]++);
    }
}

// Device removed, device hung, driver internal error and device reset reported by a list's error
// callback are recorded as the submission's loss, with an ERROR, and the process goes on; another
// error is only logged. The render context reads the recorded loss (FrameStateTest covers that).
TEST_P(GPUSubmissionThreadTest, ALossAListReportsIsRecordedAndTheProcessGoesOn) {
    GPUDeviceSubmission& gpu = started();
    ari::CommandList list(4, 256);
    for (const uint32_t code : {0x88760870u, 0x88760874u, 0x88760827u, 0x887A0007u, 0x80004005u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << code);
        const auto status = static_cast<ari::OpStatus>(code);
        const bool loss = code != 0x80004005u;
        spy.script.submitError = status;
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        recordCallback(list, 0);
        gpu.addSubmitListJob("reported", &list, 0);
        gpu.blockUntilNoJobs();
        spy.script.submitError.reset();
        const std::string reported = "ARI command processing experienced an error (" + ari::errorAsString(status) +
                                     ")\nReported error: spy device error\nCommand type: RenderCallback\n";
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "ERROR: " + std::string(loss ? "The device is lost and will be re-created: " : "") +
                                   reported + "\n"});
        EXPECT_EQ(gpu.reportedLoss(), loss ? status : ari::OpStatus::OK);
        gpu.forgetReportedLoss();
    }
    EXPECT_EQ(executions.numbers.size(), 5u) << "every reported list ran";
}

// Re-run from the start in the child, so that the child's own thread is the main thread.
class GPUSubmissionThreadDeathTest : public GPUSubmissionFixture {
protected:
    GPUSubmissionThreadDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GPUSubmissionThreadDeathTest, OnlyTheNullDeviceCanBeMade) {
    ari::device::RuntimeOptions options;
    options.graphicsAPI_ = ari::GraphicsAPI::DIRECT3D11;
    EXPECT_EXIT(
        {
            meshfold::testing::logToStandardError();
            GPUDeviceSubmission gpu(GPUSubmissionThreadMode::DISABLED);
            gpu.init(options);
        },
        ::testing::ExitedWithCode(255), meshfold::testing::literalPattern("Unsupported Graphics API: Direct3D11\n"));
}

TEST_F(GPUSubmissionThreadDeathTest, MisuseIsFatal) {
    EXPECT_FATAL_ASSERTION(GPUDeviceSubmission(static_cast<GPUSubmissionThreadMode>(2)),
                           "threadMode == GPUSubmissionThreadMode::DISABLED");
    GPUDeviceSubmission gpu(GPUSubmissionThreadMode::DISABLED);
    EXPECT_FATAL_ASSERTION(gpu.blockUntilNoJobs(), "m_device");
    gpu.init(nullDeviceOptions());
    ari::CommandList list(4, 256);
    EXPECT_FATAL_ASSERTION(gpu.addSubmitListJob(nullptr, &list, 0), "label");
    EXPECT_FATAL_ASSERTION(gpu.addInvokeCallbackJob({}, nullptr), "workLabel");
    EXPECT_FATAL_ASSERTION(gpu.init(nullDeviceOptions()), "!m_device");

    GPUDeviceSubmission withThread(GPUSubmissionThreadMode::ENABLED);
    withThread.init(nullDeviceOptions());
    EXPECT_EXIT(
        {
            meshfold::testing::logToStandardError();
            withThread.getSingleThreadInterface();
        },
        ::testing::ExitedWithCode(255),
        meshfold::testing::literalPattern(
            "RQ_ASSERT_DEV FAILED: core::threading::getCurrentThreadId() == m_gpuSubmissionThreadId"));
}

// A device may be made on a thread the exit does not join: the factory it reads outlives the
// exit's static destructors. The child exits while a detached maker goes on; a factory destroyed
// under it is a use after free (its text lives apart from the function), which ends the child.
TEST(GPUDeviceFactoryDeathTest, OutlivesTheExitForAThreadItDoesNotJoin) {
    meshfold::testing::expectExitBesideAReader(
        {"the device factory", meshfold::testing::TheExitRunsOn::THE_MAIN_THREAD,
         [] {
             const std::string text = "a factory whose text lives apart from its function";
             Tavi::detail::setDeviceFactoryForTesting(
                 [text] { return text.empty() ? nullptr : std::unique_ptr<ari::device::Interface>(); });
         },
         [] {
             static_cast<void>(Tavi::detail::createDevice());
             return true;
         }});
}

} // namespace

} // namespace gpu_device_submission_tests
