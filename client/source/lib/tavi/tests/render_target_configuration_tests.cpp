#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "raw_target_views.hpp"
#include "../../ari/tests/fatal_test_support.hpp"
#include "ari/resource_view.hpp"
#include "ari/texture.hpp"
#include "spy_device.hpp"
#include "target_params.hpp"
#include "tavi/render_targets/render_target_configuration.hpp"
#include "tavi/textures/cube_render_target.hpp"
#include "tavi/textures/render_target.hpp"
#include "testing/headless_renderer.hpp"

namespace {

using ari::CubeMapFace;
using ari::Rect;
using ari::ResourceFormat;
using ari::Viewport;
using meshfold::testing::HeadlessRenderer;
using Tavi::CubeRenderTarget;
using Tavi::RenderTarget;
using Tavi::RenderTargetConfiguration;

// The renderer over the spy device, with colour targets of 1280 x 720 and 640 x 360 and a
// 512 x 512 depth target.
class RenderTargetConfigurationTest : public ::testing::Test {
protected:
    RenderTargetConfigurationTest() {
        EXPECT_TRUE(renderer.deviceCreated());
        big.createWithParams(targetParams(1280, 720));
        small.createWithParams(targetParams(640, 360));
        depth.createWithParams(targetParams(512, 512, 1, ResourceFormat::D24S8));
    }

    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
    RenderTarget big{"rtcfg/big"};
    RenderTarget small{"rtcfg/small"};
    RenderTarget depth{"rtcfg/depth"};
};

TEST_F(RenderTargetConfigurationTest, NewConfigurationIsEmpty) {
    RenderTargetConfiguration config;
    EXPECT_TRUE(config.empty());
    EXPECT_TRUE(config.frameBuffer().isDefault());
    EXPECT_EQ(config.getViewPort(), Viewport());
    EXPECT_EQ(config.getScissorRect(), Rect());
    EXPECT_FALSE(config.getFrameBufferFlag());
    EXPECT_EQ(config.frameBuffer().getMaxRenderTargetIndex(), -1);
    ari::SurfaceDesc desc;
    desc.width_ = 77;
    EXPECT_FALSE(config.getPrimarySurfaceDesc(desc));
    EXPECT_EQ(desc.width_, 77u) << "left alone";
}

// Slot 0 sets viewport (keeping maxZ) and scissor to its full size; slot 2 changes neither but
// raises the highest bound index, and unbinding brings it back down.
TEST_F(RenderTargetConfigurationTest, SlotsAndTheFullSizeRule) {
    RenderTargetConfiguration config;
    config.setViewPort(Viewport(10, 10, 2, 3, 0.25f, 0.5f));
    config.setRenderTarget(0, &big, 0);
    EXPECT_FALSE(config.empty());
    EXPECT_EQ(config.getViewPort(), Viewport(1280, 720, 0, 0, 0.0f, 0.5f));
    EXPECT_EQ(config.getScissorRect(), Rect(0, 0, 1280, 720));
    EXPECT_TRUE(config.frameBuffer().needsHashUpdate());
    EXPECT_EQ(config.frameBuffer().getRenderTarget(0), raw(big).getRTVSurface(0, 0, 0).getView().get());
    EXPECT_EQ(config.frameBuffer().getMaxRenderTargetIndex(), 0);

    config.setRenderTarget(2, &small, 0);
    EXPECT_EQ(config.getViewPort(), Viewport(1280, 720, 0, 0, 0.0f, 0.5f));
    EXPECT_EQ(config.getScissorRect(), Rect(0, 0, 1280, 720));
    EXPECT_EQ(config.frameBuffer().getMaxRenderTargetIndex(), 2);
    EXPECT_EQ(config.frameBuffer().getRenderTargetFormats()[2], ResourceFormat::A8R8G8B8);

    config.setRenderTarget(2, RenderTargetConfiguration::RenderTargetSurface());
    EXPECT_EQ(config.frameBuffer().getMaxRenderTargetIndex(), 0);
    EXPECT_EQ(config.frameBuffer().getRenderTarget(2), nullptr);
    EXPECT_FALSE(config.getRenderTarget(2).valid());

    // A null render target unbinds slot 0 and leaves viewport and scissor alone.
    config.setRenderTarget(0, nullptr, 0);
    EXPECT_EQ(config.frameBuffer().getMaxRenderTargetIndex(), -1);
    EXPECT_EQ(config.frameBuffer().getRenderTarget(0), nullptr);
    EXPECT_EQ(config.getViewPort(), Viewport(1280, 720, 0, 0, 0.0f, 0.5f));
    EXPECT_TRUE(config.empty());
}

// A depth-stencil surface sets viewport and scissor only while slot 0 is empty.
TEST_F(RenderTargetConfigurationTest, DepthStencilFullSizeRule) {
    RenderTargetConfiguration withTarget;
    withTarget.setRenderTarget(0, &big, 0);
    withTarget.setDepthStencilSurface(&depth, 0);
    EXPECT_EQ(withTarget.getViewPort(), Viewport(1280, 720, 0, 0, 0.0f, 1.0f));
    EXPECT_EQ(withTarget.getScissorRect(), Rect(0, 0, 1280, 720));
    EXPECT_EQ(withTarget.frameBuffer().getDepthStencilFormat(), ResourceFormat::D24S8);

    RenderTargetConfiguration depthOnly;
    depthOnly.setDepthStencilSurface(&depth, 0);
    EXPECT_EQ(depthOnly.getViewPort(), Viewport(512, 512, 0, 0, 0.0f, 1.0f));
    EXPECT_EQ(depthOnly.getScissorRect(), Rect(0, 0, 512, 512));
    EXPECT_FALSE(depthOnly.empty());

    depthOnly.setDepthStencilSurface(nullptr, 0);
    EXPECT_TRUE(depthOnly.empty());
    EXPECT_EQ(depthOnly.frameBuffer().getDepthStencil(), nullptr);
    EXPECT_EQ(depthOnly.frameBuffer().getDepthStencilFormat(), ResourceFormat::UNKNOWN);
}

TEST_F(RenderTargetConfigurationTest, PrimarySurface) {
    RenderTargetConfiguration config;
    config.setDepthStencilSurface(&depth, 0);
    ari::SurfaceDesc desc;
    ASSERT_TRUE(config.getPrimarySurfaceDesc(desc));
    EXPECT_EQ(desc.width_, 512u);
    EXPECT_EQ(desc.format_, ResourceFormat::D24S8);
    config.setRenderTarget(0, &small, 0);
    ASSERT_TRUE(config.getPrimarySurfaceDesc(desc));
    EXPECT_EQ(desc.width_, 640u);
    EXPECT_EQ(desc.height_, 360u);
}

// A copy shares the bindings: it keeps textures and views alive after its source lets go; swap
// exchanges everything, the frame buffer's hash state included.
TEST_F(RenderTargetConfigurationTest, CopiesSwapAndInvalidate) {
    RenderTargetConfiguration source;
    source.setRenderTarget(0, &small, 0);
    source.setDepthStencilSurface(&depth, 0);
    source.setFrameBufferFlag(true);
    std::weak_ptr<ari::Texture> texture = source.getRenderTarget(0).getSharedTexture();
    ari::RenderTargetView* view = source.frameBuffer().getRenderTarget(0);

    RenderTargetConfiguration copy;
    copy = source;
    RenderTargetConfiguration constructed(source);
    small.release();
    source.invalidate();
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(source.frameBuffer().isDefault());
    EXPECT_FALSE(source.getFrameBufferFlag());
    EXPECT_FALSE(texture.expired());
    EXPECT_EQ(copy.frameBuffer().getRenderTarget(0), view);
    EXPECT_EQ(copy.getRenderTarget(0).getView().get(), view);
    EXPECT_TRUE(copy.getFrameBufferFlag());
    EXPECT_EQ(copy.getViewPort(), Viewport(640, 360, 0, 0, 0.0f, 1.0f));
    EXPECT_TRUE(constructed.frameBuffer() == copy.frameBuffer());

    // The flag is part of the hash: setting it marks the hash stale, and setting it back gives
    // the hash it had.
    const uint64_t hash = copy.frameBuffer().getHash();
    copy.setFrameBufferFlag(false);
    EXPECT_TRUE(copy.frameBuffer().needsHashUpdate());
    EXPECT_NE(copy.frameBuffer().getHash(), hash);
    copy.setFrameBufferFlag(true);
    EXPECT_TRUE(copy.frameBuffer().needsHashUpdate());

    copy.swap(source);
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(copy.frameBuffer().isDefault());
    EXPECT_EQ(source.frameBuffer().getRenderTarget(0), view);
    EXPECT_TRUE(source.getDepthStencilSurface().valid());
    EXPECT_TRUE(source.frameBuffer().needsHashUpdate()) << "the stale hash goes with the swap";
    EXPECT_EQ(source.frameBuffer().getHash(), hash);
    source.invalidate();
    constructed.invalidate();
    EXPECT_TRUE(texture.expired()) << "the last binding let go";
}

// A cube target binds the view of a face's level; in slot 0 it sets the level's full size.
TEST_F(RenderTargetConfigurationTest, CubeFaces) {
    CubeRenderTarget cube("rtcfg/cube");
    ASSERT_TRUE(cube.create(256, ResourceFormat::A8R8G8B8, 3));
    RenderTargetConfiguration config;
    config.setRenderTarget(0, &cube, CubeMapFace::NEGATIVE_Y, 1);
    EXPECT_EQ(config.frameBuffer().getRenderTarget(0),
              raw(cube).getRTVSurface(CubeMapFace::NEGATIVE_Y, 1).getView().get());
    EXPECT_EQ(config.getViewPort(), Viewport(128, 128, 0, 0, 0.0f, 1.0f));
    EXPECT_EQ(config.getScissorRect(), Rect(0, 0, 128, 128));

    config.setRenderTarget(1, &cube, CubeMapFace::POSITIVE_Z, 1);
    EXPECT_EQ(config.getRenderTarget(1).getView(), raw(cube).getRTVSurface(CubeMapFace::POSITIVE_Z, 1).getView());
    EXPECT_EQ(config.frameBuffer().getMaxRenderTargetIndex(), 1);
    EXPECT_EQ(config.getViewPort(), Viewport(128, 128, 0, 0, 0.0f, 1.0f));
}

// Without a reachable render context (after the renderer's end, on its own thread as on another)
// every binding keeps nothing and reads withheld, a slot cleared or a view read before the end
// included, and nothing is the caller's error.
TEST_F(RenderTargetConfigurationTest, WithoutARenderContextEveryBindingKeepsNothingAndReadsWithheld) {
    CubeRenderTarget cube("rtcfg/cube past the end");
    ASSERT_TRUE(cube.create(64, ResourceFormat::A8R8G8B8, 1));
    const RenderTargetConfiguration::RenderTargetSurface colourView = raw(big).getRTVSurface(0, 0, 0);
    const RenderTargetConfiguration::DepthStencilSurface depthView = raw(depth).getDSVSurface(0, 0, 0);
    struct Case {
        const char* name;
        std::function<void(RenderTargetConfiguration&)> bind;
    };
    const std::vector<Case> cases = {
        {"a target", [&](RenderTargetConfiguration& c) { c.setRenderTarget(0, &big, 0); }},
        {"a view read before", [&](RenderTargetConfiguration& c) { c.setRenderTarget(0, colourView); }},
        {"a cube face", [&](RenderTargetConfiguration& c) { c.setRenderTarget(0, &cube, CubeMapFace::POSITIVE_X, 0); }},
        {"a cube face in slot 1",
         [&](RenderTargetConfiguration& c) { c.setRenderTarget(1, &cube, CubeMapFace::NEGATIVE_Z, 0); }},
        {"a depth target", [&](RenderTargetConfiguration& c) { c.setDepthStencilSurface(&depth, 0); }},
        {"no depth target",
         [&](RenderTargetConfiguration& c) { c.setDepthStencilSurface(static_cast<const RenderTarget*>(nullptr), 0); }},
        {"a depth view read before", [&](RenderTargetConfiguration& c) { c.setDepthStencilSurface(depthView); }},
    };
    renderer.shutDown();
    for (const bool onAWorker : {false, true}) {
        for (const Case& c : cases) {
            RenderTargetConfiguration config;
            if (onAWorker) {
                std::thread([&] { c.bind(config); }).join();
            } else {
                c.bind(config);
            }
            EXPECT_TRUE(config.empty()) << c.name << (onAWorker ? " on a worker" : "");
            EXPECT_TRUE(config.frameBuffer().viewsWithheld()) << c.name << (onAWorker ? " on a worker" : "");
            ari::SurfaceDesc desc;
            EXPECT_FALSE(config.getPrimarySurfaceDesc(desc)) << c.name;
        }
    }
}

using RenderTargetConfigurationDeathTest = RenderTargetConfigurationTest;

// A cube target must be given; slot 0 needs a view, which a cube without a texture does not
// have, while another slot is just unbound.
TEST_F(RenderTargetConfigurationDeathTest, CubeFaces) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RenderTargetConfiguration config;
    EXPECT_FATAL_ASSERTION(
        config.setRenderTarget(0, static_cast<const CubeRenderTarget*>(nullptr), CubeMapFace::POSITIVE_X, 0),
        "rt != nullptr");
    CubeRenderTarget uncreated("rtcfg/uncreated");
    EXPECT_FATAL_ASSERTION(config.setRenderTarget(0, &uncreated, CubeMapFace::POSITIVE_X, 0),
                           "renderTarget_[0].valid()");
    config.setRenderTarget(1, &uncreated, CubeMapFace::POSITIVE_X, 0);
    EXPECT_TRUE(config.empty());
}

TEST_F(RenderTargetConfigurationDeathTest, Slots) {
    RenderTargetConfiguration config;
    EXPECT_FATAL_ASSERTION(config.setRenderTarget(4, &big, 0), "index < MAX_CONCURRENT_RTS");
    EXPECT_FATAL_ASSERTION(config.getRenderTarget(4), "index < ari::MAX_CONCURRENT_RTS");
    // Slot 1 bound without slot 0 while the depth-stencil is the primary surface.
    config.setDepthStencilSurface(&depth, 0);
    config.setRenderTarget(1, &small, 0);
    ari::SurfaceDesc desc;
    EXPECT_FATAL_ASSERTION(config.getPrimarySurfaceDesc(desc), "!getRenderTarget(rtIndex).valid()");
}

// A device that cannot bind a depth-stencil surface alone.
TEST(RenderTargetConfigurationDepthOnlyDeathTest, NeedsTheDeviceToBindDepthAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SpyDeviceFactory spy;
    ari::device::DeviceInfo info;
    ari::device::DisplayMode mode{1280, 720, 60, ResourceFormat::A8R8G8B8};
    info.currentDisplayMode_ = mode;
    info.displayModes_.push_back(mode);
    info.caps_.supportsBindDepthStencilOnly_ = false;
    spy.script.deviceInfo = info;
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    RenderTarget depth("rtcfg/depth-only");
    depth.createWithParams(targetParams(64, 64, 1, ResourceFormat::D24S8));
    RenderTargetConfiguration config;
    config.setDepthStencilSurface(&depth, 0);
    ari::SurfaceDesc desc;
    EXPECT_FATAL_ASSERTION(config.getPrimarySurfaceDesc(desc), "Tavi::rc().supportsBindDepthStencilOnly()");
    EXPECT_FATAL_ASSERTION(config.getRenderTarget(1),
                           "renderTarget_[0].valid() || Tavi::rc().supportsBindDepthStencilOnly()");
}

// Without a device created on its output (never, or after a failed creation) depth-stencil and cube
// bindings are judged as a render target's: "no depth" binds nothing and keeps the target bound,
// and only a cube binding without a cube is the caller's error. A configuration that still binds
// something goes all the same, on any thread (a worker meets this state while the renderer starts
// again), and after shut-down. The view here is over a texture that no device has seen.
TEST(RenderTargetConfigurationDeviceDeathTest, BindsWithoutACreatedDevice) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HeadlessRenderer::Options options;
    options.createDevice = false;
    HeadlessRenderer renderer(options);
    ASSERT_TRUE(renderer.initialized());
    ari::SurfaceDesc desc;
    desc.format_ = ResourceFormat::A8R8G8B8;
    desc.type_ = ari::ResourceType::TEXTURE;
    desc.bindType_ = ari::BindType::RENDER_TARGET;
    desc.pool_ = ari::Pool::GPU_READ_WRITE;
    desc.width_ = 32;
    desc.height_ = 16;
    desc.depth_ = 1;
    auto texture = std::make_shared<ari::Texture>(ari::ResourceType::TEXTURE, std::vector<ari::SurfaceDesc>{desc}, 1,
                                                  "rtcfg/no-device");
    auto view = std::make_shared<ari::RenderTargetView>(texture.get(), ResourceFormat::UNKNOWN, 0, 0, 1, "rtcfg/view");
    auto config = std::make_unique<RenderTargetConfiguration>();
    config->setRenderTarget(0, RenderTargetConfiguration::RenderTargetSurface(texture, view, 0, 0));
    EXPECT_EQ(config->getScissorRect(), Rect(0, 0, 32, 16));
    config->setDepthStencilSurface(nullptr, 0);
    EXPECT_FALSE(config->getDepthStencilSurface().valid());
    EXPECT_EQ(config->getRenderTarget(0).getView(), view);
    EXPECT_EQ(config->getScissorRect(), Rect(0, 0, 32, 16));
    EXPECT_FATAL_ASSERTION(
        config->setRenderTarget(1, static_cast<const CubeRenderTarget*>(nullptr), CubeMapFace::POSITIVE_X, 0),
        "rt != nullptr");
    auto keptPastShutDown = std::make_unique<RenderTargetConfiguration>(*config);
    const std::weak_ptr<ari::RenderTargetView> bound = view;
    view.reset();
    std::thread([&config] { config.reset(); }).join();
    EXPECT_FALSE(bound.expired()) << "the copy binds it still";
    renderer.shutDown();
    keptPastShutDown.reset();
    EXPECT_TRUE(bound.expired());
}

} // namespace
