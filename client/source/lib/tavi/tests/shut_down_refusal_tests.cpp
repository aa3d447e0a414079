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
    explicit Hook(Joining&& joining = {}) : Tavi::DeviceCallback(std::move(joining), this) {}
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
