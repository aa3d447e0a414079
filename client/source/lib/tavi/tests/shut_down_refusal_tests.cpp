// The renderer's shut-down asked from inside the render context: from a hook, callback or event
// handler that a walk, an entry, a frame or a recording called out to, and from another thread
// beside a walk. Every such end is refused with an ERROR and nothing is taken down; the renderer
// goes on and ends later. A hold of a recording begun inside a walk and kept past it holds the
// gate against walks until it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "checked_frame.hpp"
#include "cstdrq/step_answer.hpp"
#include "spy_device.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/device/recording_gate.hpp"
#include "tavi/init.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/swap_chain.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"
#include "windowing/swapchain_events.hpp"
#include "windowing/swapchain_interface.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace shut_down_refusal_tests {

namespace {

using meshfold::testing::HeadlessRenderer;
using meshfold::testing::LogCapture;

// Runs what it is given from its creation and deletion hooks of every kind.
struct Hook final : Tavi::DeviceCallback {
    std::function<void()> inCreation;
    std::function<void()> inDeletion;
    explicit Hook(Joining&& joining = {}) : Tavi::DeviceCallback(std::move(joining), JoiningAs<Hook>()) {}
    Created createUnmanagedObjects() override {
        if (inCreation) {
            inCreation();
        }
        return Created::SETTLED;
    }
    void deleteResolutionDependentObjects() override {
        if (inDeletion) {
            inDeletion();
        }
    }
};

// Runs what it is given when the swap chain raises the event it listens to.
template <class Args>
struct Listener {
    std::function<void()>* run;
    void heard(ZQ::Windowing::SwapChainInterface&, const Args&) {
        if (*run) {
            (*run)();
        }
    }
};

// What a render callback runs (a plain function's state).
std::function<void()>* s_inTheRenderCallback = nullptr;
ari::CommandRenderCallbackStateFlags renderCallback(ari::device::Interface&, const ari::CommandCallbackData&) {
    if (s_inTheRenderCallback != nullptr && *s_inTheRenderCallback) {
        (*s_inTheRenderCallback)();
    }
    return ari::CommandRenderCallbackStateFlags::NONE;
}

// Nothing was taken down: the standing renderer runs frames, its device usable, and ends when asked
// from outside.
void expectItGoesOnAndEnds(HeadlessRenderer& renderer, const Tavi::RenderContext* standing) {
    EXPECT_TRUE(Tavi::isInitialized());
    EXPECT_EQ(&renderer.rc(), standing);
    Tavi::runCheckedFrame(renderer.rc());
    Tavi::runCheckedFrame(renderer.rc());
    EXPECT_EQ(renderer.rc().deviceState(), Tavi::DeviceState::USABLE);
    renderer.shutDown();
    EXPECT_FALSE(Tavi::isInitialized());
}

// Every place our code calls out from inside the render context, each reached by the road that
// runs it: the end asked there, through `Tavi::fini` and through the context's own `fini`, is
// refused with an ERROR that says from where, and the renderer runs frames and ends afterwards.
TEST(ShutDownFromInside, AnEndAskedByAHookOfAWalkAnEntryAFrameOrARecordingIsRefused) {
    SpyDeviceFactory spy;
    struct Place {
        const char* name;
        bool deviceFirst;   // the device is created before the road
        const char* reason; // what the refusal names
        // Puts `ask` where the road calls out, runs the road, and takes `ask` away again.
        std::function<void(HeadlessRenderer&, Hook&, const std::function<void()>& ask)> road;
    };
    const std::vector<Place> places = {
        {"a creation hook of device creation", false, "inside a device walk",
         [](HeadlessRenderer& renderer, Hook& hook, const std::function<void()>& ask) {
             hook.inCreation = ask;
             EXPECT_TRUE(renderer.createDevice());
             hook.inCreation = nullptr;
         }},
        {"a creation hook of the creation walk after a release", true, "inside a device walk",
         [](HeadlessRenderer& renderer, Hook& hook, const std::function<void()>& ask) {
             renderer.rc().releaseDevice();
             hook.inCreation = ask;
             EXPECT_TRUE(renderer.rc().createAllDeviceObjects());
             hook.inCreation = nullptr;
         }},
        {"a deletion hook of a release", true, "inside a device walk",
         [](HeadlessRenderer& renderer, Hook& hook, const std::function<void()>& ask) {
             hook.inDeletion = ask;
             renderer.rc().releaseDevice();
             hook.inDeletion = nullptr;
             EXPECT_TRUE(renderer.rc().createAllDeviceObjects());
         }},
        {"a creation hook of a reset", true, "inside a device walk",
         [](HeadlessRenderer& renderer, Hook& hook, const std::function<void()>& ask) {
             hook.inCreation = ask;
             EXPECT_TRUE(renderer.rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
             hook.inCreation = nullptr;
         }},
        {"a creation hook of the lost device's re-creation at the frame start", true, "inside a device walk",
         [&spy](HeadlessRenderer& renderer, Hook& hook, const std::function<void()>& ask) {
             // Lost: the device check schedules the re-creation, which the frame's start runs.
             spy.script.deviceStatus = ari::OpStatus::FAIL;
             EXPECT_FALSE(renderer.rc().checkDevice());
             hook.inCreation = ask;
             Tavi::runCheckedFrame(renderer.rc());
             spy.script.deviceStatus = ari::OpStatus::OK;
             hook.inCreation = nullptr;
         }},
        {"the swap chain's announcement after a reset", true, "inside a device walk",
         [](HeadlessRenderer& renderer, Hook&, const std::function<void()>& ask) {
             using Args = ZQ::Windowing::AfterDeviceResetEventArgs;
             std::function<void()> run = ask;
             Listener<Args> listener{&run};
             const auto delegate =
                 ZQ::EventDelegateList<ZQ::Windowing::SwapChainInterface, Args>::Delegate::make<&Listener<Args>::heard>(
                     &listener);
             renderer.rc().swapChain()->AfterDeviceReset.add(delegate);
             EXPECT_TRUE(renderer.rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
             renderer.rc().swapChain()->AfterDeviceReset.remove(delegate);
         }},
        {"the swap chain's frame start", true, "inside an entry of the render context",
         [](HeadlessRenderer& renderer, Hook&, const std::function<void()>& ask) {
             using Args = ZQ::Windowing::FrameStartingEventArgs;
             std::function<void()> run = ask;
             Listener<Args> listener{&run};
             const auto delegate =
                 ZQ::EventDelegateList<ZQ::Windowing::SwapChainInterface, Args>::Delegate::make<&Listener<Args>::heard>(
                     &listener);
             renderer.rc().swapChain()->FrameStarting.add(delegate);
             Tavi::runCheckedFrame(renderer.rc());
             renderer.rc().swapChain()->FrameStarting.remove(delegate);
         }},
        {"a render callback", true, "inside an entry of the render context",
         [](HeadlessRenderer& renderer, Hook&, const std::function<void()>& ask) {
             std::function<void()> run = ask;
             s_inTheRenderCallback = &run;
             const uint64_t zero = 0;
             renderer.rc().executeThirdPartyRenderCallback(Tavi::BlockUntilGPUThreadDone::YES, &renderCallback, &zero,
                                                           false, "asks the end");
             s_inTheRenderCallback = nullptr;
         }},
        {"the device's present", true, "inside an entry of the render context",
         [&spy](HeadlessRenderer& renderer, Hook&, const std::function<void()>& ask) {
             spy.script.onPresent = ask;
             Tavi::runCheckedFrame(renderer.rc());
             spy.script.onPresent = nullptr;
         }},
        {"a hold of a recording", true, "inside a hold of a recording",
         [](HeadlessRenderer& renderer, Hook&, const std::function<void()>& ask) {
             Tavi::RenderCommandContext& context = *renderer.rc().getMainRenderCommandContext();
             const auto held = context.holdAgainstWalks();
             ask();
         }},
        {"a scene", true, "inside a scene",
         [](HeadlessRenderer& renderer, Hook&, const std::function<void()>& ask) {
             EXPECT_EQ(renderer.rc().beginScene(), ari::OpStatus::OK);
             ask();
             EXPECT_EQ(renderer.rc().endScene(), ari::OpStatus::OK);
         }},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        HeadlessRenderer::Options options;
        options.createDevice = place.deviceFirst;
        HeadlessRenderer renderer(options);
        ASSERT_TRUE(renderer.initialized());
        Tavi::RenderContext* const standing = &renderer.rc();
        std::vector<StepAnswer> answers;
        LogCapture log(ZQ::LogLevel::ERROR, "%v");
        {
            Hook hook;
            place.road(renderer, hook, [&answers, standing] {
                answers.push_back(Tavi::fini());
                answers.push_back(standing->fini());
            });
        }
        ASSERT_EQ(answers.size() % 2, 0u);
        ASSERT_FALSE(answers.empty()) << "the road called out";
        for (const StepAnswer answer : answers) {
            EXPECT_EQ(answer, StepAnswer::REFUSED);
        }
        const std::string refusal = std::string("refused ") + place.reason;
        EXPECT_TRUE(log.contains("Tavi::fini: " + refusal)) << log.text();
        EXPECT_TRUE(log.contains("Tavi::RenderContext::fini: " + refusal)) << log.text();
        expectItGoesOnAndEnds(renderer, standing);
    }
}

// An end asked on another thread while the main thread runs a walk (the other thread started by
// the walk's hook, which waits for it): through `Tavi::fini` and through the context's `fini`,
// both are refused, with nothing withdrawn, and the walk goes on.
TEST(ShutDownFromInside, AnEndAskedOnAnotherThreadBesideAWalkIsRefused) {
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    Tavi::RenderContext* const standing = &renderer.rc();
    std::vector<StepAnswer> answers;
    LogCapture log(ZQ::LogLevel::ERROR, "%v");
    {
        Hook hook;
        hook.inCreation = [&answers, standing] {
            std::thread([&answers, standing] {
                answers.push_back(Tavi::fini());
                answers.push_back(standing->fini());
            }).join();
        };
        renderer.rc().releaseDevice();
        EXPECT_TRUE(renderer.rc().createAllDeviceObjects());
    }
    EXPECT_EQ(answers, (std::vector<StepAnswer>{StepAnswer::REFUSED, StepAnswer::REFUSED}));
    EXPECT_TRUE(log.contains("Tavi::fini: refused off the thread that installed the render context")) << log.text();
    EXPECT_TRUE(log.contains("Tavi::RenderContext::fini: refused off the thread that installed the render context"))
        << log.text();
    // Still reached by other threads: nothing was withdrawn.
    bool reached = false;
    std::thread([&reached] { reached = static_cast<bool>(Tavi::borrowRenderContext()); }).join();
    EXPECT_TRUE(reached);
    expectItGoesOnAndEnds(renderer, standing);
}

// A hold of the recording gate, or a recording of a render command context, begun by a walk's
// hook and kept past the walk: the walk ends without complaint, and from its end the kept hold
// holds the gate as a recorder does: a walk on this thread is refused, a writer on another thread
// waits, until the hold ends.
TEST(ShutDownFromInside, AHoldBegunInAWalkAndKeptPastItHoldsTheGateUntilItEndsOnThisThread) {
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    Tavi::RenderCommandContext& context = *renderer.rc().getMainRenderCommandContext();
    const std::vector<std::pair<const char*, std::function<std::shared_ptr<void>()>>> holds = {
        {"a hold of the gate", [] { return std::make_shared<Tavi::RecordingGate::Reader>(); }},
        {"a recording", [&context] { return std::shared_ptr<void>(new auto(context.beginRecording())); }},
    };
    for (const auto& [name, begin] : holds) {
        SCOPED_TRACE(name);
        std::shared_ptr<void> kept;
        {
            Hook hook;
            hook.inCreation = [&kept, &begin] { kept = begin(); };
            renderer.rc().releaseDevice();
            EXPECT_TRUE(renderer.rc().createAllDeviceObjects());
        }
        ASSERT_TRUE(kept);
        {
            LogCapture log(ZQ::LogLevel::ERROR, "%v");
            EXPECT_FALSE(renderer.rc().createAllDeviceObjects());
            EXPECT_TRUE(log.contains("asked inside a hold of a recording on this thread")) << log.text();
        }
        std::atomic<bool> through{false};
        std::thread writer([&through] {
            const Tavi::RecordingGate::Writer gate;
            through = gate.held();
        });
        while (Tavi::RecordingGate::waiting().writers == 0) {
            std::this_thread::yield();
        }
        EXPECT_FALSE(through.load());
        kept.reset();
        writer.join();
        EXPECT_TRUE(through.load());
        EXPECT_TRUE(renderer.rc().createAllDeviceObjects());
    }
}

} // namespace

} // namespace shut_down_refusal_tests
