// The swap chain and the render context's device reset on the simulated desktop: presentation
// parameters, the display-mode search, mode switches driven by the window controller with the
// events they raise, failing and lost devices, the depth-format choice and the window queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "../../windowing/tests/desktop_test_support.hpp"
#include "checked_frame.hpp"
#include "cstdrq/watcher.hpp"
#include "platform/desktop.hpp"
#include "platform/win32.hpp"
#include "spy_device.hpp"
#include "tavi/init.hpp"
#include "tavi/queries/query_group_results.hpp"
#include "tavi/render_context.hpp"
#include "tavi/render_targets/render_target_configuration.hpp"
#include "tavi/swap_chain.hpp"
#include "tavi/textures/render_target.hpp"
#include "testing/headless_renderer_test.hpp"
#include "testing/log_capture.hpp"
#include "windowing/monitor_tracker.hpp"
#include "windowing/window.hpp"
#include "windowing/win32_window.hpp"
#include "windowing/window_controller.hpp"
#include "windowing/windowed_state.hpp"
#include "windowing/windowing.hpp"
#include "windowing/windowing_watchers.hpp"
#include "windowing/windowing_winapi.hpp"

namespace {

using meshfold::testing::HeadlessRenderer;
using meshfold::testing::LogCapture;
using ZQ::Windowing::DisplayMode;
using ZQ::Windowing::ModeChangeFlags;
using ZQ::Windowing::WindowMode;
using F = ari::ResourceFormat;
using Texts = std::vector<std::string>;

// The lines of the render context and the swap chain, without the submission object's own report
// of each failed callback.
Texts renderLines(const LogCapture& log) {
    Texts lines = log.lines();
    std::erase_if(lines, [](const std::string& line) {
        return line.find("Error invoking callback on GPU submission thread") != std::string::npos;
    });
    return lines;
}

const UniqueID FIRST_ADAPTER(1, 2, 3, 4);
const UniqueID SECOND_ADAPTER(5, 6, 7, 8);

ari::device::DisplayMode deviceMode(uint32_t width, uint32_t height, uint32_t refresh, F format = F::A8R8G8B8) {
    ari::device::DisplayMode mode;
    mode.width_ = width;
    mode.height_ = height;
    mode.refreshRate_ = refresh;
    mode.format_ = format;
    return mode;
}

// Output 0 lists six modes of one format and shows 1920 x 1080 on the desktop; output 1 lists one.
ari::device::DeviceInfo outputInfo(int32_t index) {
    ari::device::DeviceInfo info;
    info.adapterOutputIndex_ = index;
    info.identifier_.description_ = "Spy adapter";
    info.caps_.maxTextureWidth_ = 2048;
    info.caps_.maxTextureHeight_ = 2048;
    if (index == 0) {
        info.identifier_.deviceIdentifier_ = FIRST_ADAPTER;
        info.displayModes_ = {deviceMode(800, 600, 60),   deviceMode(1280, 720, 60),   deviceMode(1280, 720, 75),
                              deviceMode(1920, 1080, 60), deviceMode(1920, 1080, 144), deviceMode(2560, 1440, 60)};
    } else {
        info.identifier_.deviceIdentifier_ = SECOND_ADAPTER;
        info.displayModes_ = {deviceMode(1920, 1080, 60)};
    }
    info.currentDisplayMode_ = deviceMode(1920, 1080, 60);
    return info;
}

// The device's record of a desktop monitor.
ari::device::MonitorInfo describe(platform::desktop::MonitorHandle monitor) {
    ari::device::MonitorInfo info;
    info.handle_ = monitor;
    ZQ::Windowing::WinAPI::updateMonitorInfo(static_cast<ZQ::Windowing::WinAPI::HMONITOR>(monitor), info);
    return info;
}

// Records the nine events of a swap chain as texts.
class EventRecorder {
public:
    explicit EventRecorder(Tavi::SwapChain& swapChain) : swapChain_(swapChain) { follow(true); }
    ~EventRecorder() { follow(false); }

    Texts take() { return std::exchange(events_, {}); }

private:
    using S = ZQ::Windowing::SwapChainInterface;
    template <auto Method, typename Args>
    void follow(ZQ::EventDelegateList<S, Args>& event, bool subscribe) {
        const auto delegate = ZQ::EventDelegateList<S, Args>::Delegate::template make<Method>(this);
        subscribe ? event.add(delegate) : event.remove(delegate);
    }
    void follow(bool subscribe) {
        follow<&EventRecorder::destruction>(swapChain_.SwapChainObjectDestruction, subscribe);
        follow<&EventRecorder::frameStarting>(swapChain_.FrameStarting, subscribe);
        follow<&EventRecorder::frameCompleted>(swapChain_.FrameCompleted, subscribe);
        follow<&EventRecorder::presentCompleted>(swapChain_.PresentCompleted, subscribe);
        follow<&EventRecorder::beforeModeChange>(swapChain_.BeforeDeviceModeChange, subscribe);
        follow<&EventRecorder::beforeReset>(swapChain_.BeforeDeviceReset, subscribe);
        follow<&EventRecorder::afterReset>(swapChain_.AfterDeviceReset, subscribe);
        follow<&EventRecorder::completed>(swapChain_.CompletedHighLevelReset, subscribe);
    }
    static std::string name(WindowMode mode) { return ZQ::Windowing::getWindowModeName(mode); }
    void destruction(S&, const ZQ::Windowing::SwapChainObjectDestructionEventArgs&) {
        events_.push_back("Destruction");
    }
    void frameStarting(S&, const ZQ::Windowing::FrameStartingEventArgs&) { events_.push_back("FrameStarting"); }
    void frameCompleted(S&, const ZQ::Windowing::FrameCompletedEventArgs&) { events_.push_back("FrameCompleted"); }
    void presentCompleted(S&, const ZQ::Windowing::PresentCompletedEventArgs&) {
        events_.push_back("PresentCompleted");
    }
    void beforeModeChange(S&, const ZQ::Windowing::BeforeDeviceModeChangeEventArgs& a) {
        events_.push_back("BeforeDeviceModeChange " + name(a.toMode) + " " + std::to_string(a.width) + "x" +
                          std::to_string(a.height));
    }
    void beforeReset(S&, const ZQ::Windowing::BeforeDeviceResetEventArgs& a) {
        events_.push_back(std::string("BeforeDeviceReset ") + (a.modeChangeSucceeded ? "ok " : "failed ") +
                          name(a.toMode));
    }
    void afterReset(S&, const ZQ::Windowing::AfterDeviceResetEventArgs& a) {
        events_.push_back(std::string("AfterDeviceReset ") + (a.resetSucceeded ? "ok" : "failed"));
    }
    void completed(S&, const ZQ::Windowing::CompletedHighLevelResetEventArgs& a) {
        events_.push_back("CompletedHighLevelReset " + name(a.fromMode) + " -> " + name(a.toMode));
    }

    Tavi::SwapChain& swapChain_;
    Texts events_;
};

// A renderer on the two-monitor desktop with the spy as its device (two outputs, one per monitor),
// in the parameter's submission mode.
class SwapChainTest : public ::testing::TestWithParam<Tavi::GPUSubmissionThreadMode> {
protected:
    SwapChainTest() {
        spy_.script.outputInfos = {outputInfo(0), outputInfo(1)};
        spy_.script.adapterOutputCount = 2;
    }

    HeadlessRenderer& start(bool createDevice = true) {
        HeadlessRenderer::Options options;
        options.threadMode = GetParam();
        options.createDevice = createDevice;
        options.onFreshDesktop = [this] {
            const platform::desktop::MonitorHandle second =
                platform::desktop::addMonitorForTesting(windowing_test::secondMonitor(96));
            spy_.script.monitors =
                std::vector<ari::device::MonitorInfo>{describe(platform::desktop::primaryMonitor()), describe(second)};
        };
        renderer_ = std::make_unique<HeadlessRenderer>(options);
        return *renderer_;
    }

    Tavi::RenderContext& rc() { return renderer_->rc(); }
    Tavi::SwapChain& swapChain() { return *rc().swapChain(); }
    ZQ::Windowing::WindowController& controller() { return renderer_->windowController(); }

    // One frame: start, present, completion, next frame.
    void frame() {
        rc().onFrameStarted();
        rc().present();
        rc().onFrameCompleted();
        rc().nextFrame();
    }

    // The listed mode of output 0 at `index`.
    DisplayMode listedMode(int32_t index) { return DisplayMode(outputInfo(0), index); }

    SpyDeviceFactory spy_;
    std::unique_ptr<HeadlessRenderer> renderer_;
};

TEST_P(SwapChainTest, BeforeAnyDevice) {
    start(false);
    Tavi::SwapChain& chain = swapChain();
    // No back buffer: the reading is missing, and shows 1280 x 720.
    EXPECT_TRUE(chain.backBuffer().answer<bool>([](const Tavi::BackBufferReading::Missing&) { return true; },
                                                [](const Tavi::BackBufferReading::Held&) { return false; }));
    EXPECT_EQ(Tavi::shownSize(chain.backBuffer()).width, 1280u);
    EXPECT_EQ(Tavi::shownSize(chain.backBuffer()).height, 720u);
    EXPECT_EQ(chain.getSystemBitDepth(), 32u);
    EXPECT_TRUE(chain.waitForVerticalBlank());
    EXPECT_TRUE(chain.tripleBuffering());
    EXPECT_FALSE(chain.isFrameCompletionSuppressed());
    EXPECT_FALSE(chain.getAuxiliaryStateFlag());
    EXPECT_FLOAT_EQ(chain.backBufferAspectRatio(), 1280.0f / 720.0f) << "no back buffer: the size shown";
    EXPECT_FALSE(rc().supportsTextureFormat(F::A8R8G8B8, ari::BindType::SHADER_RESOURCE));
    EXPECT_FALSE(chain.canChangeModeOrResetNow());
    EXPECT_TRUE(controller().hasSwapChainInterface());
    EXPECT_EQ(&controller().swapChainInterface(), &chain);
}

// The device is created on the two-monitor desktop, frames run and the window controller switches
// windowed -> exclusive fullscreen -> borderless -> windowed, each through one reset.
TEST_P(SwapChainTest, FramesAndModeSwitchesRaiseTheEventsInOrder) {
    start();
    ASSERT_TRUE(renderer_->deviceCreated());
    EXPECT_EQ(controller().getMonitorTracker().getNumMonitors(), 2);
    EXPECT_EQ(controller().getMonitorTracker().getMonitorInfo(1).monitorArea_, ari::Rect(1920, 0, 3840, 1080));
    EXPECT_EQ(swapChain().getExclusiveFullscreenDisplayModes(FIRST_ADAPTER).size(), 6u);
    EXPECT_EQ(Tavi::shownSize(swapChain().backBuffer()).width, 1920u) << "the desktop's mode";
    EXPECT_TRUE(swapChain().getBackBuffer().valid());
    EXPECT_TRUE(swapChain().getDefaultDepthBuffer().valid());
    EXPECT_EQ(swapChain().getDefaultDepthBuffer().getDesc().width_, 1920u);

    EventRecorder recorder(swapChain());
    frame();
    EXPECT_EQ(recorder.take(), (Texts{"FrameStarting", "PresentCompleted", "FrameCompleted"}));

    ASSERT_TRUE(controller().applyExclusiveFullscreenMode(listedMode(1), static_cast<ModeChangeFlags>(0)));
    EXPECT_EQ(recorder.take(), (Texts{"BeforeDeviceModeChange EXCLUSIVE_FULLSCREEN 1280x720",
                                      "BeforeDeviceReset ok EXCLUSIVE_FULLSCREEN", "AfterDeviceReset ok",
                                      "CompletedHighLevelReset WINDOWED -> EXCLUSIVE_FULLSCREEN"}));
    EXPECT_TRUE(swapChain().isExclusiveFullscreen());
    EXPECT_EQ(Tavi::presentationOf(Tavi::borrowRenderContext()), Tavi::Presentation::EXCLUSIVE_FULLSCREEN);
    EXPECT_EQ(swapChain().getExclusiveFullscreenDisplayMode().deviceMode_, deviceMode(1280, 720, 60));
    EXPECT_FALSE(swapChain().presentParameters().windowed_);
    EXPECT_EQ(swapChain().presentParameters().fullscreenRefreshRate_, 60u);
    EXPECT_EQ(rc().getMainSceneResolution().width, 1280u);
    EXPECT_FLOAT_EQ(rc().getBackBufferAspectRatio(), 1280.0f / 720.0f);
    frame();
    EXPECT_EQ(recorder.take(), (Texts{"FrameStarting", "PresentCompleted", "FrameCompleted"}));

    ASSERT_TRUE(controller().applyWindowMode(WindowMode::BORDERLESS, static_cast<ModeChangeFlags>(0)));
    ASSERT_TRUE(controller().applyWindowMode(WindowMode::WINDOWED, static_cast<ModeChangeFlags>(0)));
    const Texts events = recorder.take();
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[3], "CompletedHighLevelReset EXCLUSIVE_FULLSCREEN -> BORDERLESS");
    EXPECT_EQ(events[7], "CompletedHighLevelReset BORDERLESS -> WINDOWED");
    EXPECT_TRUE(swapChain().isWindowed());
    EXPECT_EQ(Tavi::presentationOf(Tavi::borrowRenderContext()), Tavi::Presentation::WINDOWED);
    EXPECT_TRUE(swapChain().presentParameters().windowed_);
    frame();
    EXPECT_EQ(recorder.take(), (Texts{"FrameStarting", "PresentCompleted", "FrameCompleted"}));
}

// A request inside a frame is refused at once; the controller keeps a request it cannot apply now
// for the next frame start.
TEST_P(SwapChainTest, NothingResetsInsideAFrame) {
    start();
    EventRecorder recorder(swapChain());
    rc().onFrameStarted();
    recorder.take();
    LogCapture log(ZQ::LogLevel::TRACE, "%l: %v");
    EXPECT_FALSE(rc().resetDevice(listedMode(3), WindowMode::WINDOWED, false));
    EXPECT_FALSE(swapChain().applyWindowMode(WindowMode::BORDERLESS, static_cast<ModeChangeFlags>(0)));
    EXPECT_EQ(log.lines(), Texts{"TRACE: Tavi::SwapChain::applyModeNow: is inside a frame or apply mode! returning\n"});
    EXPECT_TRUE(recorder.take().empty());
    rc().present();
    rc().onFrameCompleted();
}

// Every attempt's display-mode change fails: one WARNING each; the reset itself succeeds.
TEST_P(SwapChainTest, AFailedDisplayModeChangeIsAWarningAndTheResetGoesOn) {
    spy_.script.displayModeStatus = ari::OpStatus::FAIL;
    start();
    EventRecorder recorder(swapChain());
    LogCapture log(ZQ::LogLevel::WARNING, "%l: %v");
    EXPECT_TRUE(rc().resetDevice(listedMode(3), WindowMode::WINDOWED, false));
    EXPECT_EQ(renderLines(log), Texts{"WARNING: Tavi::RenderContext::resetDeviceInternal: device mode change failed: " +
                                      ari::errorAsString(ari::OpStatus::FAIL) + "\n"});
    EXPECT_EQ(recorder.take(), (Texts{"BeforeDeviceModeChange WINDOWED 0x0", "BeforeDeviceReset failed WINDOWED",
                                      "AfterDeviceReset ok", "CompletedHighLevelReset WINDOWED -> WINDOWED"}));
}

// Four failed resets in exclusive fullscreen: the fifth attempt is windowed and succeeds.
TEST_P(SwapChainTest, FourFailuresFallBackToWindowed) {
    spy_.script.resetStatuses = std::vector<ari::OpStatus>(4, ari::OpStatus::FAIL);
    start();
    EventRecorder recorder(swapChain());
    LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
    spy_.record.clearEvents();
    EXPECT_TRUE(swapChain().applyExclusiveFullscreenMode(listedMode(3), static_cast<ModeChangeFlags>(0)));
    EXPECT_EQ(renderLines(log), Texts{"ERROR: Tavi::RenderContext::resetDevice: FALLBACK TO WINDOWED after failing to "
                                      "acquire exclusive fullscreen.\n"});
    const Texts events = recorder.take();
    ASSERT_EQ(events.size(), 16u);
    for (int attempt = 0; attempt < 4; ++attempt) {
        EXPECT_EQ(events[attempt * 3], "BeforeDeviceModeChange EXCLUSIVE_FULLSCREEN 1920x1080");
        EXPECT_EQ(events[attempt * 3 + 2], "AfterDeviceReset failed");
    }
    EXPECT_EQ(events[12], "BeforeDeviceModeChange WINDOWED 0x0");
    EXPECT_EQ(events[14], "AfterDeviceReset ok");
    EXPECT_EQ(events[15], "CompletedHighLevelReset WINDOWED -> WINDOWED");
    const Texts device = spy_.record.recordedEvents();
    EXPECT_EQ(std::count(device.begin(), device.end(), "reset exclusive"), 4);
    EXPECT_EQ(std::count(device.begin(), device.end(), "reset windowed"), 1);
}

// Five failed resets: the ERROR, false, and the resolution-dependent objects stay released.
TEST_P(SwapChainTest, FiveFailuresGiveUp) {
    spy_.script.resetStatuses = std::vector<ari::OpStatus>(5, ari::OpStatus::FAIL);
    start();
    EventRecorder recorder(swapChain());
    LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
    EXPECT_FALSE(rc().resetDevice(listedMode(3), WindowMode::EXCLUSIVE_FULLSCREEN, false));
    EXPECT_EQ(renderLines(log), (Texts{"ERROR: Tavi::RenderContext::resetDevice: FALLBACK TO WINDOWED after failing to "
                                       "acquire exclusive fullscreen.\n",
                                       "ERROR: Tavi::RenderContext::resetDevice: resetDeviceInternal failed: " +
                                           ari::errorAsString(ari::OpStatus::FAIL) + "\n"}));
    const Texts events = recorder.take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "AfterDeviceReset failed"), 5);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("CompletedHighLevelReset", 0) == 0; }),
              0);
    EXPECT_FALSE(swapChain().getBackBuffer().valid());
    // The next reset succeeds and takes the back buffer again.
    EXPECT_TRUE(rc().resetDevice(listedMode(3), WindowMode::WINDOWED, false));
    EXPECT_TRUE(swapChain().getBackBuffer().valid());
}

// A present finds the device lost: checkDevice schedules a reset, the next frame start re-creates
// the device in borderless mode, and exclusive fullscreen comes back at the frame start after.
TEST_P(SwapChainTest, ALostDeviceIsRecreatedAndExclusiveFullscreenComesBack) {
    start();
    ASSERT_TRUE(controller().applyExclusiveFullscreenMode(listedMode(3), static_cast<ModeChangeFlags>(0)));
    ASSERT_TRUE(swapChain().isExclusiveFullscreen());
    frame();
    EXPECT_TRUE(rc().checkDevice());

    spy_.script.deviceStatus = ari::OpStatus::FAIL;
    rc().onFrameStarted();
    rc().present();
    rc().onFrameCompleted();
    rc().nextFrame();
    if (rc().gpuDeviceSubmission().getThreadMode() == Tavi::GPUSubmissionThreadMode::ENABLED) {
        rc().waitForGPUSubmissionThreadToCompleteJobs();
    }
    EXPECT_TRUE(rc().isDeviceLost());
    EventRecorder recorder(swapChain());
    LogCapture log(ZQ::LogLevel::NOTICE, "%l: %v");
    spy_.record.clearEvents();
    EXPECT_FALSE(rc().checkDevice());
    EXPECT_EQ(recorder.take(), Texts{"PresentCompleted"});
    EXPECT_EQ(log.lines(), Texts{"ERROR: RenderContext::checkDevice: device was lost - scheduling device reset\n"});

    rc().onFrameStarted(); // the scheduled reset runs here
    const Texts events = recorder.take();
    // The controller hears FrameStarting first and resets from its handler.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], "BeforeDeviceModeChange BORDERLESS 0x0");
    EXPECT_EQ(events[1], "BeforeDeviceReset ok BORDERLESS") << "re-creation changes no display mode";
    EXPECT_EQ(events[2], "AfterDeviceReset ok");
    EXPECT_EQ(events[3], "CompletedHighLevelReset EXCLUSIVE_FULLSCREEN -> BORDERLESS");
    EXPECT_EQ(events[4], "FrameStarting");
    EXPECT_FALSE(rc().isDeviceLost());
    const Texts lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "NOTICE: RenderContext::resetDevice: device was recreated\n"),
              lines.end());
    const Texts device = spy_.record.recordedEvents();
    EXPECT_NE(std::find(device.begin(), device.end(), "initAdapterOutput"), device.end());
    EXPECT_EQ(std::find(device.begin(), device.end(), "changeDisplayMode"), device.end());
    rc().present();
    rc().onFrameCompleted();
    rc().nextFrame();
    recorder.take();

    rc().onFrameStarted(); // exclusive fullscreen again
    const Texts again = recorder.take();
    ASSERT_EQ(again.size(), 5u);
    EXPECT_EQ(again[3], "CompletedHighLevelReset BORDERLESS -> EXCLUSIVE_FULLSCREEN");
    EXPECT_TRUE(swapChain().isExclusiveFullscreen());
    rc().present();
    rc().onFrameCompleted();
}

// The device found lost by a present, and checkDevice's reset scheduled for the next frame start.
void loseTheDevice(Tavi::RenderContext& context, SpyDeviceFactory& spy) {
    spy.script.deviceStatus = ari::OpStatus::FAIL;
    context.onFrameStarted();
    context.present();
    context.onFrameCompleted();
    context.nextFrame();
    if (context.gpuDeviceSubmission().getThreadMode() == Tavi::GPUSubmissionThreadMode::ENABLED) {
        context.waitForGPUSubmissionThreadToCompleteJobs();
    }
    ASSERT_TRUE(context.isDeviceLost());
    EXPECT_FALSE(context.checkDevice());
}

// The re-creation of a lost device fails once: the second attempt re-creates it.
TEST_P(SwapChainTest, ARecreationThatFailsOnceSucceedsOnTheNextAttempt) {
    start();
    loseTheDevice(rc(), spy_);
    EventRecorder recorder(swapChain());
    spy_.script.failingInitOutputs = 1;
    rc().onFrameStarted(); // the scheduled reset runs here
    EXPECT_EQ(recorder.take(),
              (Texts{"BeforeDeviceModeChange WINDOWED 0x0", "BeforeDeviceReset ok WINDOWED", "AfterDeviceReset failed",
                     "BeforeDeviceModeChange WINDOWED 0x0", "BeforeDeviceReset ok WINDOWED", "AfterDeviceReset ok",
                     "CompletedHighLevelReset WINDOWED -> WINDOWED", "FrameStarting"}));
    EXPECT_TRUE(rc().isDeviceInitialized());
    EXPECT_FALSE(rc().isDeviceLost());
    EXPECT_EQ(rc().present(), ari::OpStatus::OK);
    rc().onFrameCompleted();
}

// Five failed re-creations leave the device lost with its output selected: frames go on without a
// present, and the reset that the next checkDevice schedules re-creates it.
TEST_P(SwapChainTest, FiveFailedRecreationsLeaveTheDeviceToALaterReset) {
    start();
    loseTheDevice(rc(), spy_);
    spy_.script.failingInitOutputs = 5;
    {
        LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        rc().onFrameStarted();
        EXPECT_EQ(renderLines(log),
                  (Texts{"ERROR: Tavi::RenderContext::resetDevice: resetDeviceInternal failed: " +
                             ari::errorAsString(ari::OpStatus::FAIL) + "\n",
                         "ERROR: ZQ::Windowing::WindowController::handleFrameStartingEvent: Scheduled mode change "
                         "failed!\n"}));
    }
    EXPECT_FALSE(rc().isDeviceInitialized());
    EXPECT_TRUE(rc().isDeviceLost());
    EXPECT_LT(static_cast<int32_t>(rc().present()), 0) << "nothing to present";
    rc().onFrameCompleted();
    rc().nextFrame();
    EXPECT_FALSE(rc().checkDevice());
    rc().onFrameStarted();
    EXPECT_TRUE(rc().isDeviceInitialized());
    EXPECT_FALSE(rc().isDeviceLost());
    EXPECT_EQ(rc().present(), ari::OpStatus::OK);
    rc().onFrameCompleted();
}

// What the entry points below work with, made while the device runs: a query, a holder whose
// read was recorded before the device was lost, and a configuration that binds the back buffer.
struct MadeBeforeTheLoss {
    explicit MadeBeforeTheLoss(Tavi::RenderContext& context)
        : query(context.createQuery(1, "occlusion").take()), holder(context.createQueryGroupResultsHolder(1)) {
        context.getQueryGroupResults(holder, query.get());
        configuration.emplace();
        configuration->setRenderTarget(0, context.swapChain()->getBackBuffer());
    }
    Tavi::ResourcePtr<ari::Query> query;
    Tavi::QueryGroupResultsHolder holder;
    std::optional<Tavi::RenderTargetConfiguration> configuration;
};

std::atomic<int> s_callbacksRun{0};

ari::CommandRenderCallbackStateFlags countCall(ari::device::Interface&, const ari::CommandCallbackData&) {
    ++s_callbacksRun;
    return ari::CommandRenderCallbackStateFlags::NONE;
}

// The entry points of the render context after a lost device's re-creation failed once (the
// next attempt re-creates it) and five times (it stays lost, its output selected but not
// initialised): each gives the answer of that state (a device without its output runs nothing,
// reads no query and has no back buffer), and the frame, the device release and the shut-down
// that follow go through.
TEST_P(SwapChainTest, EveryEntryPointAnswersAfterFailedRecreations) {
    struct EntryPoint {
        const char* name;
        std::function<void(Tavi::RenderContext&, MadeBeforeTheLoss&, bool usable)> call;
    };
    const std::vector<EntryPoint> entryPoints = {
        {"a query read",
         [](Tavi::RenderContext& context, MadeBeforeTheLoss& made, bool usable) {
             Tavi::QueryGroupResultsHolder holder = context.createQueryGroupResultsHolder(1);
             context.getQueryGroupResults(holder, made.query.get());
             holder.waitForResults();
             EXPECT_EQ(holder.getStatus(0), usable ? 0u : 1u);
         }},
        {"a holder's release", [](Tavi::RenderContext&, MadeBeforeTheLoss& made, bool) { made.holder = {}; }},
        {"a wait for the submission thread", [](Tavi::RenderContext& context, MadeBeforeTheLoss&,
                                                bool) { context.waitForGPUSubmissionThreadToCompleteJobs(); }},
        {"a render callback",
         [](Tavi::RenderContext& context, MadeBeforeTheLoss&, bool usable) {
             s_callbacksRun = 0;
             const uint64_t value = 1;
             context.executeThirdPartyRenderCallback(Tavi::BlockUntilGPUThreadDone::YES, &countCall, &value, false,
                                                     "count");
             EXPECT_EQ(s_callbacksRun.load(), usable ? 1 : 0);
         }},
        {"the render-target configuration",
         [](Tavi::RenderContext&, MadeBeforeTheLoss& made, bool) {
             made.configuration->setDepthStencilSurface(Tavi::RenderTargetConfiguration::DepthStencilSurface());
             made.configuration.reset();
         }},
        {"a display-mode change",
         [](Tavi::RenderContext& context, MadeBeforeTheLoss&, bool usable) {
             EXPECT_EQ(ari::success(context.changeDisplayMode(context.swapChain()->presentParameters())), usable);
         }},
        {"the back buffer",
         [](Tavi::RenderContext& context, MadeBeforeTheLoss&, bool usable) {
             EXPECT_EQ(context.getBackBufferDesc().width_ != 0, usable);
             EXPECT_EQ(context.getMainSceneResolution().width != 0, usable);
             EXPECT_EQ(context.createBackBufferTexture().take() != nullptr, usable);
             EXPECT_TRUE(context.supportsBindDepthStencilOnly());
             context.swapChain()->getAutoDepthStencilFormat();
         }},
        {"nothing but the frame, the release and the shut-down", [](Tavi::RenderContext&, MadeBeforeTheLoss&, bool) {}},
    };
    for (const int failures : {1, 5}) {
        for (const EntryPoint& entry : entryPoints) {
            SCOPED_TRACE(std::string(entry.name) + " after " + std::to_string(failures) + " failed re-creations");
            renderer_.reset();
            spy_.script.deviceStatus = ari::OpStatus::OK;
            start();
            {
                MadeBeforeTheLoss made(rc());
                loseTheDevice(rc(), spy_);
                spy_.script.failingInitOutputs = failures;
                rc().onFrameStarted(); // the scheduled reset runs here
                const bool usable = failures < 5;
                ASSERT_EQ(rc().isDeviceInitialized(), usable);
                entry.call(rc(), made, usable);
            }
            EXPECT_EQ(rc().present() == ari::OpStatus::OK, failures < 5);
            rc().onFrameCompleted();
            rc().nextFrame();
            renderer_->shutDown();
        }
    }
}

// A start-up that found no adapter output is never shut down by the render context itself: it
// leaves nothing subscribed to the window, so a later display change reaches no freed object.
// The back buffer's description refused by a device that reports no loss, at the device's
// creation, a reset, a release's creation walk and a lost device's re-creation: an error, the
// device is kept lost without a back buffer while it refuses, and usable with one once it
// answers again.
TEST(SwapChainBackBufferDescription, ARefusalWithoutALossIsKeptAsALoss) {
    struct Case {
        const char* name;
        std::function<void(Tavi::RenderContext&, SpyDeviceFactory&, const std::function<void()>&)> refuseAt;
    };
    const auto frame = Tavi::runCheckedFrame;
    const std::vector<Case> cases = {
        {"the device's creation", [](Tavi::RenderContext&, SpyDeviceFactory&, const std::function<void()>&) {}},
        {"a reset",
         [](Tavi::RenderContext& context, SpyDeviceFactory&, const std::function<void()>& refuse) {
             refuse();
             context.swapChain()->resetDevice(static_cast<ModeChangeFlags>(0));
         }},
        {"a release's creation walk",
         [](Tavi::RenderContext& context, SpyDeviceFactory&, const std::function<void()>& refuse) {
             context.releaseDevice();
             refuse();
             context.createAllDeviceObjects();
         }},
        {"a lost device's re-creation",
         [&frame](Tavi::RenderContext& context, SpyDeviceFactory& spy, const std::function<void()>& refuse) {
             spy.script.deviceStatus = ari::OpStatus::FAIL;
             frame(context);
             spy.script.deviceStatus = ari::OpStatus::OK;
             refuse();
             frame(context);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpyDeviceFactory spy;
        const auto refuse = [&spy] { spy.script.backBufferDescStatus = ari::OpStatus::FAIL; };
        const bool atCreation = c.name == cases.front().name;
        if (atCreation) {
            refuse();
        }
        LogCapture log(ZQ::LogLevel::ERROR, "%v");
        HeadlessRenderer renderer;
        Tavi::RenderContext& context = renderer.rc();
        if (!atCreation) {
            c.refuseAt(context, spy, refuse);
        }
        frame(context);
        EXPECT_NE(context.deviceState(), Tavi::DeviceState::USABLE);
        EXPECT_FALSE(context.swapChain()->getBackBuffer().valid());
        EXPECT_EQ(context.getBackBufferDesc().width_, 0u);
        EXPECT_TRUE(log.contains("without a loss"));

        spy.script.backBufferDescStatus = ari::OpStatus::OK;
        for (int i = 0; i < 3; ++i) {
            frame(context);
        }
        EXPECT_EQ(context.deviceState(), Tavi::DeviceState::USABLE);
        EXPECT_TRUE(context.swapChain()->getBackBuffer().valid());
        EXPECT_NE(context.getBackBufferDesc().width_, 0u);
    }
}

TEST_P(SwapChainTest, ADisplayChangeAfterAFailedStartUpReachesNoRenderContext) {
    spy_.script.adapterOutputCount = 0;
    start(false);
    ASSERT_FALSE(renderer_->initialized());
    renderer_->shutDown();
    platform::desktop::changeDisplayModeForTesting(platform::desktop::primaryMonitor(), 1600, 900, 32);
}

// Shut-down without releasing the device first still releases the frame-done queries' device
// objects through the deletion queues, before the render context goes.
TEST_P(SwapChainTest, ShutDownWithoutReleaseReleasesTheInternalQueries) {
    start();
    frame();
    spy_.record.clearEvents();
    renderer_->shutDownWithoutRelease();
    const Texts released = spy_.record.eventsStartingWith("release Query");
    EXPECT_EQ(released.size(), 3u);
}

// Resets and presents unbind the device's resources through the internal list; the memory logged
// after a reset is the device's, in MiB.
TEST_P(SwapChainTest, ResetsUnbindAndLogTheVideoMemoryInMiB) {
    ari::device::MemoryInfo memory;
    memory.dedicatedVideoMemory_ = uint64_t{512} << 20;
    spy_.script.memoryInfo = memory;
    start();
    const int before = spy_.record.clearBindingsCalls.load();
    frame();
    LogCapture log(ZQ::LogLevel::INFO, "%v");
    EXPECT_TRUE(rc().resetDevice(listedMode(3), WindowMode::WINDOWED, false));
    rc().waitForGPUSubmissionThreadToCompleteJobs();
    EXPECT_GE(spy_.record.clearBindingsCalls.load(), before + 2) << "the present's and the reset's";
    const Texts lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Tavi::RenderContext::resetDevice - available video memory after reset: 512MB\n"),
              lines.end());
}

// The display-mode search over output 0's list (all one format).
TEST_P(SwapChainTest, TheClosestDisplayMode) {
    start();
    struct Case {
        ari::device::DisplayMode wanted;
        int32_t index;
        ari::device::DisplayMode expected;
        int32_t expectedIndex;
    };
    const Case cases[] = {
        // Stale index: the search climbs to the fitting mode with the smallest excess refresh.
        {deviceMode(1920, 1080, 60), 99, deviceMode(1920, 1080, 60), 3},
        {deviceMode(1920, 1080, 0), 99, deviceMode(1920, 1080, 144), 4},
        // The listed mode at the index, refresh not compared: the list's refresh comes back.
        {deviceMode(1280, 720, 0), 2, deviceMode(1280, 720, 75), 2},
        // A different mode at the index: searched.
        {deviceMode(1280, 720, 60), 5, deviceMode(1280, 720, 60), 1},
        {deviceMode(1280, 720, 100), 5, deviceMode(1280, 720, 75), 2},
        // A wanted format of 0 matches every format.
        {deviceMode(2560, 1440, 60, F::UNKNOWN), 99, deviceMode(2560, 1440, 60), 5},
        // Nothing fits (too small, zero, another format): the nearest listed mode.
        {deviceMode(640, 480, 60), 99, deviceMode(800, 600, 60), 0},
        {deviceMode(0, 0, 0), 0, deviceMode(800, 600, 60), 0},
        {deviceMode(1920, 1080, 60, F::R5G6B5), 99, deviceMode(1920, 1080, 60), 3},
    };
    for (const Case& c : cases) {
        const DisplayMode result =
            swapChain().getClosestExclusiveFullscreenDisplayMode(DisplayMode(FIRST_ADAPTER, 0, c.index, c.wanted));
        EXPECT_EQ(result.modeIndex_, c.expectedIndex) << c.wanted.width_ << "x" << c.wanted.height_;
        EXPECT_EQ(result.deviceMode_.refreshRate_, c.expected.refreshRate_) << c.wanted.width_;
        EXPECT_EQ(result.deviceMode_, c.expected);
        EXPECT_EQ(result.adapterIdentifier_, FIRST_ADAPTER);
    }
    // A mode of the other output: found there, with an INFO line.
    LogCapture log(ZQ::LogLevel::INFO, "%v");
    const DisplayMode second = swapChain().getClosestExclusiveFullscreenDisplayMode(
        DisplayMode(SECOND_ADAPTER, 1, 0, deviceMode(1920, 1080, 60)));
    EXPECT_EQ(second.adapterOutputIndex_, 1);
    EXPECT_EQ(second.adapterIdentifier_, SECOND_ADAPTER);
    EXPECT_EQ(log.lines(), Texts{"Tavi::SwapChain::getClosestExclusiveFullscreenDisplayMode: wanted display mode's "
                                 "adapter (1) index is not the currently selected one (0)\n"});
    // An adapter no output has: searched on the selected output.
    const DisplayMode unknown = swapChain().getClosestExclusiveFullscreenDisplayMode(
        DisplayMode(UniqueID(9, 9, 9, 9), 0, 0, deviceMode(1280, 720, 60)));
    EXPECT_EQ(unknown.adapterIdentifier_, FIRST_ADAPTER);
    EXPECT_EQ(unknown.modeIndex_, 1);
}

// A device record that describes another output than the one asked for is skipped.
TEST_P(SwapChainTest, ARecordOfAnotherOutputIsSkipped) {
    spy_.script.outputInfos[1].adapterOutputIndex_ = 7;
    start();
    LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
    const DisplayMode result = swapChain().getClosestExclusiveFullscreenDisplayMode(
        DisplayMode(SECOND_ADAPTER, 1, 0, deviceMode(1920, 1080, 60)));
    EXPECT_EQ(result.adapterOutputIndex_, 0);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_P(SwapChainTest, PresentationParameters) {
    start();
    Tavi::SwapChain& chain = swapChain();
    chain.setBackBufferOverride(4096, 0);
    controller().setWindowedParams(ZQ::Windowing::WindowedParams(ari::Rect(0, 0, 1600, 900), false, false, 0));
    LogCapture log(ZQ::LogLevel::INFO, "%v");
    chain.fillPresentationParameters(WindowMode::WINDOWED);
    const ari::device::PresentParameters& pp = chain.presentParameters();
    EXPECT_EQ(pp.backBufferWidth_, 2048u) << "clamped to the device's maximum";
    EXPECT_EQ(pp.backBufferHeight_, 1152u) << "the window's shape";
    EXPECT_TRUE(pp.windowed_);
    EXPECT_EQ(pp.backBufferCount_, 2u);
    EXPECT_EQ(pp.presentationInterval_, 1u);
    EXPECT_EQ(pp.fullscreenRefreshRate_, 0u);
    EXPECT_EQ(pp.windowHandle_, renderer_->window().getNativeHandle());
    EXPECT_EQ(log.lines(), Texts{"Tavi::SwapChain::fillPresentationParameters: overriding windowed backbuffer "
                                 "dimensions: 2048x1152\n"});

    chain.setBackBufferOverride(0, 0);
    chain.tripleBuffering(false);
    chain.waitForVerticalBlank(false);
    chain.fillPresentationParameters(WindowMode::BORDERLESS);
    EXPECT_EQ(pp.backBufferCount_, 1u);
    EXPECT_EQ(pp.presentationInterval_, 0u);
    EXPECT_EQ(pp.backBufferWidth_, 0u) << "the window's size";
    EXPECT_EQ(pp.backBufferFormat_, F::A8R8G8B8);
}

// A window without a shape (minimised to nothing, or empty) gives no ratio for the overridden height: the back
// buffer keeps the window's own size and the process goes on.
TEST_P(SwapChainTest, AnOverrideOverAWindowWithoutShapeKeepsTheWindowSize) {
    start();
    Tavi::SwapChain& chain = swapChain();
    chain.setBackBufferOverride(1024, 0);
    for (const ari::Rect& rect : {ari::Rect(0, 0, 1600, 0), ari::Rect(0, 0, 0, 0), ari::Rect(0, 0, 0, 900)}) {
        controller().setWindowedParams(ZQ::Windowing::WindowedParams(rect, false, false, 0));
        LogCapture log(ZQ::LogLevel::WARNING, "%l: %v");
        chain.fillPresentationParameters(WindowMode::WINDOWED);
        const ari::device::PresentParameters& pp = chain.presentParameters();
        EXPECT_EQ(pp.backBufferWidth_, 0u) << "the window's size";
        EXPECT_EQ(pp.backBufferHeight_, 0u) << "the window's size";
        EXPECT_EQ(log.lines(), Texts{"WARNING: Tavi::SwapChain::fillPresentationParameters: the window has no shape "
                                     "to derive the overridden backbuffer height from; keeping the window's size\n"});
    }
}

// An X8R8G8B8 desktop becomes an A8R8G8B8 back buffer when the device supports it.
TEST_P(SwapChainTest, X8R8G8B8DesktopsGetA8R8G8B8BackBuffers) {
    spy_.script.outputInfos[0].currentDisplayMode_.format_ = F::X8R8G8B8;
    start();
    LogCapture log(ZQ::LogLevel::INFO, "%v");
    swapChain().fillPresentationParameters(WindowMode::WINDOWED);
    EXPECT_EQ(swapChain().presentParameters().backBufferFormat_, F::A8R8G8B8);
    spy_.script.supportsA8R8G8B8BackBuffer = false;
    swapChain().fillPresentationParameters(WindowMode::WINDOWED);
    EXPECT_EQ(swapChain().presentParameters().backBufferFormat_, F::X8R8G8B8);
    EXPECT_EQ(log.lines(), (Texts{"This adapter supports A8R8G8B8 back buffers\n",
                                  "This adapter does not support A8R8G8B8 back buffers\n"}));
}

TEST_P(SwapChainTest, MatchingDepthFormats) {
    start();
    struct Case {
        std::vector<F> supported;
        F renderTarget;
        bool stencil;
        F expected;
        bool stencilFound;
    };
    const Case cases[] = {
        {{F::D32}, F::A8R8G8B8, true, F::D16, false},
        {{F::D24S8}, F::A8R8G8B8, true, F::D24S8, true},
        {{F::D16}, F::R5G6B5, false, F::D16, false},
        {{F::D16}, F::A8R8G8B8, false, F::D16, false},
        {{F::D24X8, F::D24S8}, F::X8R8G8B8, false, F::D24X8, false},
        {{F::D32, F::D24X8}, F::A2B10G10R10, false, F::D32, false},
        {{F::D32, F::D24X8}, F::R5G6B5, false, F::D24X8, false},
        {{}, F::R5G6B5, false, F::D16, false},
    };
    for (const Case& c : cases) {
        spy_.script.depthFormats = c.supported;
        bool stencilFound = false;
        EXPECT_EQ(rc().getMatchingZBufferFormat(c.renderTarget, c.stencil, &stencilFound), c.expected);
        EXPECT_EQ(stencilFound, c.stencilFound);
    }
}

TEST_P(SwapChainTest, CapabilitiesAndQueries) {
    start();
    EXPECT_EQ(rc().getShaderModelMajor(), 5u);
    EXPECT_TRUE(rc().supportsBindDepthStencilOnly());
    EXPECT_TRUE(rc().supportsTextureFormat(F::A8R8G8B8, ari::BindType::SHADER_RESOURCE));
    EXPECT_EQ(rc().adapterFormat(), F::A8R8G8B8);
    EXPECT_EQ(rc().windowHandle(), renderer_->window().getNativeHandle());
    EXPECT_EQ(rc().deviceHandle(), nullptr);
    EXPECT_EQ(rc().createTextureFromDevice(1, 2).take(), nullptr) << "the null device wraps nothing";
    EXPECT_TRUE(rc().getVideoMemoryInfo(0, nullptr, nullptr, nullptr));
    ari::device::MonitorInfo monitor;
    EXPECT_TRUE(rc().getMonitorInfo(1, &monitor));
    EXPECT_EQ(monitor.monitorArea_, ari::Rect(1920, 0, 3840, 1080));

    uint32_t stamp = rc().frameTimestamp();
    EXPECT_TRUE(rc().frameTimestampUpToDate(stamp));
    frame();
    EXPECT_FALSE(rc().frameTimestampUpToDate(stamp));
    EXPECT_EQ(stamp, rc().frameTimestamp());
    EXPECT_TRUE(rc().frameTimestampUpToDate(stamp));

    // After a display change one output cannot be described: only its record is cleared.
    spy_.script.monitors->pop_back();
    renderer_->window().DisplayChange.raise(renderer_->window(), ZQ::Windowing::DisplayChangeEventArgs{});
    EXPECT_EQ(controller().getMonitorTracker().getNumMonitors(), 2);
    EXPECT_EQ(controller().getMonitorTracker().getMonitorInfo(1).monitorArea_, ari::Rect());
    EXPECT_NE(controller().getMonitorTracker().getMonitorInfo(0).monitorArea_, ari::Rect());
}

// In exclusive fullscreen the aspect ratio is the stored one, whatever the back buffer's shape.
TEST_P(SwapChainTest, TheExclusiveAspectRatioIsStored) {
    start();
    ASSERT_TRUE(controller().applyExclusiveFullscreenMode(listedMode(0), static_cast<ModeChangeFlags>(0)));
    EXPECT_FLOAT_EQ(rc().fullscreenAspectRatio(), 800.0f / 600.0f);
    EXPECT_FLOAT_EQ(rc().getBackBufferAspectRatio(), 800.0f / 600.0f);
    EXPECT_FLOAT_EQ(rc().lodCamera().aspectRatio(), 800.0f / 600.0f);
}

// The renderer's watchers answer on any thread what they answer on the main thread, in a state
// with a back buffer and in one without.
TEST_P(SwapChainTest, TheRenderersWatchersReadOnAToolThreadAnswerAsOnTheMainThread) {
    start();
    const char* const watched[] = {
        "Windowing/SwapChain: Back Buffer Width",
        "Windowing/SwapChain: Back Buffer Height",
        "Windowing/SwapChain: Back Buffer Width Override",
        "Windowing/SwapChain: Back Buffer Height Override",
        "Windowing/SwapChain: Wait For Vertical Blank (VSync)",
        "Windowing/SwapChain: Triple Buffering",
        "Windowing/SwapChain: System Bit Depth",
        "Render/User gamma correction",
        "Render/Full Screen Aspect Ratio",
        "Render/Multisampling Type",
        "Render/Multisampling Quality",
    };
    const auto readAll = [&] {
        std::vector<std::string> values;
        for (const char* path : watched)
            values.push_back(Watchers::rootWatcher()->getAsString(nullptr, path));
        return values;
    };
    for (const bool released : {false, true}) {
        if (released)
            rc().releaseDevice();
        const std::vector<std::string> onMain = readAll();
        std::vector<std::string> onTool;
        std::thread tool([&] { onTool = readAll(); });
        tool.join();
        EXPECT_EQ(onTool, onMain) << (released ? "released" : "usable");
        const Tavi::SwapChain& chain = swapChain();
        bool initialisedOnTool = false;
        std::thread asker([&] { initialisedOnTool = chain.isDeviceInitialized(); });
        asker.join();
        EXPECT_EQ(initialisedOnTool, chain.isDeviceInitialized()) << (released ? "released" : "usable");
    }
    rc().createAllDeviceObjects();
}

// A tool thread writes the window mode through the watchers: the swap chain changes the mode on
// the main thread, at its next frame, and never on the writing thread.
TEST_P(SwapChainTest, AWindowModeWrittenOnAnotherThreadChangesAtTheNextFrame) {
    start();
    if (!ZQ::WindowingWatchers::windowingWatchersAreSetUp())
        ZQ::WindowingWatchers::setupWindowingWatchers(controller());
    frame();
    std::thread tool([] { Watchers::rootWatcher()->setFromString(nullptr, "Windowing/Apply Window Mode", "2"); });
    tool.join();
    EXPECT_EQ(swapChain().getCurrentWindowMode(), ZQ::Windowing::WindowMode::WINDOWED);
    frame();
    EXPECT_EQ(swapChain().getCurrentWindowMode(), ZQ::Windowing::WindowMode::BORDERLESS);
}

// The swap chain outlives the main window controller: after the controller's end every call that
// forwards to it answers, the window's questions with what the controller last had and the
// requests that need it (a reset, a multisample change, the device's reset and creation) with an
// ERROR and a refusal, and shut-down then runs as usual.
TEST_P(SwapChainTest, EveryForwarderAnswersAfterTheControllerEnded) {
    start();
    Tavi::SwapChain& chain = swapChain();
    ASSERT_TRUE(controller().applyWindowMode(ZQ::Windowing::WindowMode::BORDERLESS, static_cast<ModeChangeFlags>(0)));
    const ari::Rect area = chain.getCurrentClientArea();
    const uint32_t multisampling = rc().multisamplingType();
    EXPECT_EQ(ZQ::Windowing::finiMainWindowController(), StepAnswer::DONE);
    ASSERT_EQ(chain.coupledController(ZQ::Windowing::OnMainThread::here()), nullptr);

    EXPECT_EQ(chain.getCurrentWindowMode(), ZQ::Windowing::WindowMode::BORDERLESS);
    EXPECT_TRUE(chain.isBorderless());
    EXPECT_FALSE(chain.isWindowed());
    EXPECT_FALSE(chain.isExclusiveFullscreen());
    EXPECT_EQ(chain.getToggledWindowMode(), ZQ::Windowing::WindowMode::WINDOWED);
    EXPECT_EQ(chain.getCurrentClientArea(), area);
    EXPECT_EQ(chain.getWindowHandle(), nullptr);

    struct Refused {
        const char* call;
        std::function<bool(Tavi::RenderContext&)> run;
        std::string logged;
    } refusals[] = {
        {"the swap chain's reset",
         [](Tavi::RenderContext& c) { return c.swapChain()->resetDevice(static_cast<ModeChangeFlags>(0)); },
         "ERROR: Tavi::SwapChain::applyModeNow: no window controller; the mode change or reset is refused\n"},
        {"the mode change",
         [](Tavi::RenderContext& c) {
             return c.swapChain()->applyWindowMode(ZQ::Windowing::WindowMode::WINDOWED,
                                                   static_cast<ModeChangeFlags>(0));
         },
         "ERROR: Tavi::SwapChain::applyModeNow: no window controller; the mode change or reset is refused\n"},
        {"the render context's reset",
         [](Tavi::RenderContext& c) {
             return c.resetDevice(DisplayMode(), ZQ::Windowing::WindowMode::WINDOWED, false);
         },
         "ERROR: RenderContext::resetDevice: no window controller; the reset is refused\n"},
        {"the multisample setting",
         [multisampling](Tavi::RenderContext& c) {
             c.onMultisamplingTypeChanged(0);
             return c.multisamplingType() != multisampling;
         },
         "ERROR: RenderContext::onMultisamplingTypeChanged: no window controller resets the device; the multisample "
         "type stays " +
             std::to_string(multisampling) + "\n"},
    };
    for (const Refused& refused : refusals) {
        LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        EXPECT_FALSE(refused.run(rc())) << refused.call;
        EXPECT_EQ(renderLines(log), Texts{refused.logged}) << refused.call;
    }
    rc().setMultisamplingType(0);
    EXPECT_EQ(rc().multisamplingType(), 0u);
    frame();
}

// The swap chain's own notice of its end uncouples the controller too: the window's questions are
// answered as the controller last had them.
TEST_P(SwapChainTest, TheWindowModeIsAnsweredAfterTheSwapChainsNotice) {
    start();
    swapChain().notifySwapChainObjectDestruction();
    EXPECT_EQ(swapChain().coupledController(ZQ::Windowing::OnMainThread::here()), nullptr);
    EXPECT_EQ(swapChain().getCurrentWindowMode(), ZQ::Windowing::WindowMode::WINDOWED);
    EXPECT_TRUE(swapChain().isWindowed());
    EXPECT_EQ(swapChain().getWindowHandle(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothModes, SwapChainTest,
                         ::testing::Values(Tavi::GPUSubmissionThreadMode::ENABLED,
                                           Tavi::GPUSubmissionThreadMode::DISABLED),
                         meshfold::testing::submissionModeName);

class SwapChainDeathTest : public ::testing::Test {
protected:
    SwapChainDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SwapChainDeathTest, Misuse) {
    EXPECT_FATAL_ASSERTION(
        {
            HeadlessRenderer renderer;
            renderer.rc().swapChain()->applyWindowMode(WindowMode::EXCLUSIVE_FULLSCREEN,
                                                       static_cast<ModeChangeFlags>(0));
        },
        "windowMode != ZQ::Windowing::WindowMode::EXCLUSIVE_FULLSCREEN");
    EXPECT_FATAL_ASSERTION(
        {
            HeadlessRenderer renderer;
            renderer.rc().swapChain()->resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
        },
        "ZQ::containsAnyFlags(flags, ZQ::Windowing::ModeChangeFlags::FORCE_DELAY_NEXT_FRAME) == false");
    EXPECT_FATAL_ASSERTION(
        {
            HeadlessRenderer renderer;
            DisplayMode mode;
            mode.modeIndex_ = -1;
            renderer.rc().resetDevice(mode, WindowMode::WINDOWED, false);
        },
        "0 <= modeIndex");
}

// A worker makes multisampled render targets (each asks the swap chain whether it is exclusive
// fullscreen) while the main thread ends the main window controller and couples a new one, over and
// over: the worker's question never reaches a controller that is gone, and the answer after each end
// is the mode the ended controller answered.
TEST(SwapChainThreads, AWorkerAsksTheModeWhileTheMainControllerEndsAndComesBack) {
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    Tavi::SwapChain& chain = *renderer.rc().swapChain();
    ZQ::Windowing::releaseMainWindowController().reset();
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load()) {
            Tavi::RenderTarget target("controller-end/target");
            Tavi::RenderTargetParams params;
            params.m_origWidth = 64;
            params.m_origHeight = 64;
            params.m_multiSampleType = static_cast<ari::MultisampleType>(4);
            target.createWithParams(params);
            for (int i = 0; i < 100; ++i)
                static_cast<void>(chain.isExclusiveFullscreen());
        }
    });
    for (int round = 0; round < 1000; ++round) {
        std::unique_ptr<ZQ::Windowing::WindowController> next =
            ZQ::Windowing::createWindowController(renderer.window());
        next->attachSwapChainInterface(chain);
        const WindowMode answered = next->getCurrentWindowMode();
        EXPECT_EQ(ZQ::Windowing::setMainWindowController(std::move(next)), StepAnswer::DONE);
        EXPECT_EQ(chain.getCurrentWindowMode(), answered);
        EXPECT_EQ(ZQ::Windowing::finiMainWindowController(), StepAnswer::DONE);
        EXPECT_EQ(chain.getCurrentWindowMode(), answered);
    }
    stop = true;
    worker.join();
    // The renderer's own tear-down finds a main controller again.
    std::unique_ptr<ZQ::Windowing::WindowController> last = ZQ::Windowing::createWindowController(renderer.window());
    last->attachSwapChainInterface(chain);
    EXPECT_EQ(ZQ::Windowing::setMainWindowController(std::move(last)), StepAnswer::DONE);
}

// The window the GPU submission thread pumps, asked at every pump, while the main thread ends the
// main window controller and couples a new one, destroys the native window (itself, or the system
// behind its back) and makes it again, over and over: the question never reaches a controller or a
// window state that is gone, and after each step it is answered with the window as it then is.
TEST(SwapChainThreads, ThePumpAsksTheWindowWhileTheMainThreadEndsAndRemakesIt) {
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    Tavi::SwapChain& chain = *renderer.rc().swapChain();
    auto& window = dynamic_cast<ZQ::Windowing::Win32Window&>(renderer.window());
    // The remade window's messages reach the window, as the renderer's own do.
    static constexpr char16_t className[] = u"swap chain pump test";
    platform::win32::WNDCLASSEXW windowClass;
    windowClass.lpszClassName = className;
    windowClass.lpfnWndProc = [](platform::win32::HWND hwnd, platform::win32::UINT message,
                                 platform::win32::WPARAM wParam, platform::win32::LPARAM lParam) {
        auto& main = dynamic_cast<ZQ::Windowing::Win32Window&>(ZQ::mainWindow());
        if (main.getWindowHandle() == hwnd)
            main.handleWindowsMessage(hwnd, message, wParam, lParam);
        return platform::win32::DefWindowProcW(hwnd, message, wParam, lParam);
    };
    platform::win32::RegisterClassExW(&windowClass);
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        while (!stop.load())
            static_cast<void>(chain.getWindowHandle());
    });
    for (int round = 0; round < 300; ++round) {
        ZQ::Windowing::releaseMainWindowController().reset();
        EXPECT_EQ(chain.getWindowHandle(), nullptr);
        std::unique_ptr<ZQ::Windowing::WindowController> next = ZQ::Windowing::createWindowController(window);
        next->attachSwapChainInterface(chain);
        EXPECT_EQ(ZQ::Windowing::setMainWindowController(std::move(next)), StepAnswer::DONE);
        EXPECT_EQ(chain.getWindowHandle(), window.getNativeHandle());
        if (round % 2 == 0)
            window.destroyWindow();
        else
            platform::win32::DestroyWindow(window.getWindowHandle());
        EXPECT_EQ(chain.getWindowHandle(), nullptr);
        if (round % 2 == 1)
            window.destroyWindow();
        window.createWindow(0, className, u"remade", platform::win32::SW_SHOWNORMAL, ari::Rect(100, 100, 900, 700),
                            ZQ::Windowing::WindowFlags::HIDDEN);
        EXPECT_EQ(chain.getWindowHandle(), window.getNativeHandle());
    }
    stop = true;
    pump.join();
}

} // namespace
