#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "spy_device.hpp"
#include "tavi/render_context.hpp"
#include "tavi/swap_chain.hpp"
#include "tavi/textures/cube_render_target.hpp"
#include "tavi/textures/render_target.hpp"
#include "tavi/xj_fullscreen_quad.hpp"
#include "testing/headless_renderer.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace walk_refusal_tests {

namespace {

using meshfold::testing::HeadlessRenderer;
using Tavi::DeviceState;
using Tavi::RenderTarget;
using Tavi::RenderTargetParams;

RenderTargetParams sized(int32_t width, int32_t height) {
    RenderTargetParams params;
    params.m_origWidth = width;
    params.m_origHeight = height;
    params.m_mipLevels = 1;
    params.m_format = ari::ResourceFormat::A8R8G8B8;
    return params;
}

void frame(Tavi::RenderContext& rc) {
    rc.checkDevice();
    rc.onFrameStarted();
    rc.present();
    rc.onFrameCompleted();
    rc.nextFrame();
}

// The walks that make a device's objects, each run with the spy's creation hook set.
enum class Walk { DEVICE_CREATION, AFTER_A_RELEASE, LOST_DEVICE_RECREATION, RESET };

const char* nameOf(Walk walk) {
    switch (walk) {
    case Walk::DEVICE_CREATION:
        return "device creation";
    case Walk::AFTER_A_RELEASE:
        return "creation walk after a release";
    case Walk::LOST_DEVICE_RECREATION:
        return "lost device's re-creation";
    case Walk::RESET:
        return "reset";
    }
    return "?";
}

// Every creation of every walk refused once by the usable device (no loss): a frame start later,
// the fixed and the relative target and the fullscreen quad's buffers stand.
TEST(WalkRefusal, ACreationRefusedOnceInAWalkIsMadeByTheNextFrameStart) {
    SpyDeviceFactory spy;
    for (const Walk walk : {Walk::DEVICE_CREATION, Walk::AFTER_A_RELEASE, Walk::LOST_DEVICE_RECREATION, Walk::RESET}) {
        for (size_t cut = 0;; ++cut) {
            SCOPED_TRACE(std::string(nameOf(walk)) + ", creation " + std::to_string(cut) + " refused");
            std::vector<std::string> creations;
            const auto refuseTheCut = [&spy, &creations, cut](const std::string& what) {
                spy.script.createStatus = creations.size() == cut ? ari::OpStatus::FAIL : ari::OpStatus::OK;
                creations.push_back(what);
            };
            HeadlessRenderer::Options options;
            options.createDevice = walk != Walk::DEVICE_CREATION;
            HeadlessRenderer renderer(options);
            Tavi::RenderContext& rc = renderer.rc();
            // Described before the device is created, the target is made by its creation walk.
            RenderTarget fixed("refusal/fixed");
            fixed.createWithParams(sized(64, 32));
            RenderTarget relative("refusal/relative");
            relative.createWithParams(sized(0, 0));
            switch (walk) {
            case Walk::DEVICE_CREATION:
                spy.script.onCreate = refuseTheCut;
                renderer.createDevice();
                break;
            case Walk::AFTER_A_RELEASE:
                renderer.releaseDevice();
                spy.script.onCreate = refuseTheCut;
                rc.createAllDeviceObjects();
                break;
            case Walk::LOST_DEVICE_RECREATION:
                spy.script.deviceStatus = ari::OpStatus::FAIL;
                frame(rc);
                spy.script.deviceStatus = ari::OpStatus::OK;
                spy.script.onCreate = refuseTheCut;
                frame(rc);
                break;
            case Walk::RESET:
                spy.script.onCreate = refuseTheCut;
                rc.swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0));
                break;
            }
            spy.script.onCreate = nullptr;
            spy.script.createStatus = ari::OpStatus::OK;
            frame(rc);
            ASSERT_EQ(rc.deviceState(), DeviceState::USABLE);
            EXPECT_TRUE(fixed.isAllocated());
            EXPECT_TRUE(relative.isAllocated());
            EXPECT_NE(rc.fsQuad()->vertexBuffer().getBuffer(), nullptr);
            EXPECT_NE(rc.fsQuad()->vertexBuffer2Triangles().getBuffer(), nullptr);
            renderer.shutDown();
            if (cut >= creations.size()) {
                break;
            }
        }
    }
}

// A fixed or relative target described, or a cube target created, on a usable device that refuses
// one of its creations once (no loss): the description answers that nothing was made, and the next
// frame start asks again and makes it.
TEST(WalkRefusal, ATargetDescribedWhileACreationIsRefusedIsMadeByTheNextFrameStart) {
    SpyDeviceFactory spy;
    enum class Described { FIXED, RELATIVE, CUBE };
    for (const Described described : {Described::FIXED, Described::RELATIVE, Described::CUBE}) {
        for (size_t cut = 0;; ++cut) {
            SCOPED_TRACE("target " + std::to_string(static_cast<int>(described)) + ", creation " + std::to_string(cut) +
                         " refused");
            HeadlessRenderer renderer;
            Tavi::RenderContext& rc = renderer.rc();
            ASSERT_EQ(rc.deviceState(), DeviceState::USABLE);
            RenderTarget target("refusal/described");
            Tavi::CubeRenderTarget cube("refusal/cube");
            std::vector<std::string> creations;
            spy.script.onCreate = [&spy, &creations, cut](const std::string& what) {
                spy.script.createStatus = creations.size() == cut ? ari::OpStatus::FAIL : ari::OpStatus::OK;
                creations.push_back(what);
            };
            const auto made = [&] {
                switch (described) {
                case Described::FIXED:
                case Described::RELATIVE:
                    return target.isAllocated();
                case Described::CUBE:
                    return cube.renderTargetViewCount() > 0;
                }
                return false;
            };
            switch (described) {
            case Described::FIXED:
                target.createWithParams(sized(64, 32));
                break;
            case Described::RELATIVE:
                target.createWithParams(sized(0, 0));
                break;
            case Described::CUBE:
                cube.create(32, ari::ResourceFormat::A8R8G8B8, 1);
                break;
            }
            spy.script.onCreate = nullptr;
            spy.script.createStatus = ari::OpStatus::OK;
            EXPECT_EQ(made(), cut >= creations.size());
            frame(rc);
            ASSERT_EQ(rc.deviceState(), DeviceState::USABLE);
            EXPECT_TRUE(made());
            renderer.shutDown();
            if (cut >= creations.size()) {
                break;
            }
        }
    }
}

// A target with one fixed extent and one taken from the back buffer, described while there is no
// back buffer, is sized and made by the road back, and sized again by a reset to a new back buffer.
TEST(WalkRefusal, ATargetWithOneRelativeExtentFollowsTheBackBuffer) {
    SpyDeviceFactory spy;
    for (const bool viaFailedResets : {false, true}) {
        SCOPED_TRACE(viaFailedResets ? "failed resets" : "release");
        HeadlessRenderer renderer;
        ASSERT_TRUE(renderer.deviceCreated());
        Tavi::RenderContext& rc = renderer.rc();
        if (viaFailedResets) {
            spy.script.resetStatuses.assign(5, ari::OpStatus::FAIL);
            rc.swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0));
            ASSERT_EQ(rc.deviceState(), DeviceState::RESET_FAILED);
        } else {
            renderer.releaseDevice();
        }
        RenderTarget fixedWidth("mixed/fixed-width");
        RenderTarget fixedHeight("mixed/fixed-height");
        fixedWidth.createWithParams(sized(64, -1));
        fixedHeight.createWithParams(sized(-2, 64));
        if (!viaFailedResets) {
            rc.createAllDeviceObjects();
        }
        for (int attempt = 0; attempt < 6 && rc.deviceState() != DeviceState::USABLE; ++attempt) {
            frame(rc);
        }
        spy.script.resetStatuses.clear();
        ASSERT_EQ(rc.deviceState(), DeviceState::USABLE);
        const Tavi::BackBufferSize backBuffer = Tavi::shownSize(Tavi::borrowedBackBuffer());
        EXPECT_TRUE(fixedWidth.isAllocated());
        EXPECT_EQ(fixedWidth.size().width_, 64u);
        EXPECT_EQ(fixedWidth.size().height_, backBuffer.height / 2);
        EXPECT_TRUE(fixedHeight.isAllocated());
        EXPECT_EQ(fixedHeight.size().width_, backBuffer.width / 4);
        EXPECT_EQ(fixedHeight.size().height_, 64u);

        rc.swapChain()->setBackBufferOverride(512, 384);
        rc.swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0));
        EXPECT_TRUE(fixedWidth.isAllocated());
        EXPECT_EQ(fixedWidth.size().width_, 64u);
        EXPECT_EQ(fixedWidth.size().height_, 192u);
        EXPECT_TRUE(fixedHeight.isAllocated());
        EXPECT_EQ(fixedHeight.size().width_, 128u);
        EXPECT_EQ(fixedHeight.size().height_, 64u);
        renderer.shutDown();
    }
}

// A worker describes a half-size target while the main thread resets the device to a new back
// buffer: whichever comes first, the target ends at half the back buffer the reset made, and made.
TEST(WalkRefusal, ARelativeTargetDescribedBesideAResetTakesTheResetsBackBuffer) {
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    Tavi::RenderContext& rc = renderer.rc();
    RenderTarget target("beside-reset/half");
    for (uint32_t round = 0; round < 200; ++round) {
        const uint32_t width = round % 2 == 0 ? 512 : 1024;
        const uint32_t height = round % 2 == 0 ? 384 : 768;
        rc.swapChain()->setBackBufferOverride(width, height);
        std::atomic<bool> go{false};
        // Spread over the reset: from before its first walk to after its last.
        const uint32_t spin = (round * 2654435761u) % 4000u;
        std::thread worker([&] {
            while (!go.load()) {
            }
            for (uint32_t k = 0; k < spin; ++k) {
                std::atomic_signal_fence(std::memory_order_seq_cst);
            }
            target.createWithParams(sized(-1, -1));
        });
        go.store(true);
        rc.swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0));
        worker.join();
        ASSERT_EQ(rc.deviceState(), DeviceState::USABLE);
        EXPECT_EQ(target.size().width_, width / 2) << "round " << round;
        EXPECT_EQ(target.size().height_, height / 2) << "round " << round;
        ASSERT_TRUE(target.isAllocated()) << "round " << round;
    }
    renderer.shutDown();
}

} // namespace

} // namespace walk_refusal_tests
