/*
 * Exercises how a render command context keeps its render target configuration: binding colour,
 * depth and cube surfaces, saving and restoring them through a stack, and coping with views that
 * are dropped underneath it. A fixture supplies the context over a spy device, with targets of
 * distinct sizes. Results are read back through the frame buffer, the current target size and the
 * "Screen" shared constant, which follows the bound surface and keeps its last value when nothing
 * is bound. The death tests at the end cover calls that stop the process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "raw_target_views.hpp"
#include "../../ari/tests/fatal_test_support.hpp"
#include "spy_device.hpp"
#include "target_params.hpp"
#include "tavi/camera.hpp"
#include "tavi/effects/effect_visual_context.hpp"
#include "tavi/init.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/swap_chain.hpp"
#include "tavi/textures/cube_render_target.hpp"
#include "tavi/textures/render_target.hpp"
#include "tavi/xj_fullscreen_quad.hpp"
#include "testing/headless_renderer.hpp"

namespace {

using ari::ResourceFormat;
using meshfold::testing::HeadlessRenderer;
using Tavi::EffectVisualContext;
using Tavi::RenderCommandContext;
using Tavi::RenderTarget;
using Tavi::RenderTargetConfiguration;

constexpr uint32_t POST_PROCESSING_CONTEXT = 7;

// A context of the renderer over the spy device, with colour targets of 1280 x 720 and 640 x 360
// and a 512 x 256 depth target.
class RenderTargetSetupTest : public ::testing::Test {
protected:
    // EXPECT is used because a fatal assertion cannot return from a constructor. The targets
    // differ in both dimensions, so a size read back tells which target it came from: a width of
    // 640 can only be small, 512 only depth.
    RenderTargetSetupTest() {
        EXPECT_TRUE(renderer.deviceCreated());
        big.createWithParams(targetParams(1280, 720));
        small.createWithParams(targetParams(640, 360));
        depth.createWithParams(targetParams(512, 256, 1, ResourceFormat::D24S8));
        context = renderer.rc().createRenderCommandContext(POST_PROCESSING_CONTEXT, 16, 4096);
    }
    ~RenderTargetSetupTest() override {
        // Configurations that still bind targets go while the device is there.
        context.reset();
    }

    // Width and height of this context's "Screen" constant; empty before the first write.
    std::vector<float> screen() {
        const auto value = context->getSharedConstantContext().getSharedConstant(
            Tavi::rc().effectVisualContext()->constant(EffectVisualContext::SCREEN));
        // The constant is four floats, the width, the height and their reciprocals: 640 x 360 is
        // stored as 640, 360, 1/640, 1/360. A constant not yet written has another size and gives
        // the empty vector.
        if (value.size != 16) {
            return {};
        }
        float floats[4];
        std::memcpy(floats, value.data, sizeof(floats));
        return {floats[0], floats[1]};
    }
    // Returns a copy, so one taken before a change can be compared with the state after it.
    ari::FrameBuffer frameBuffer() const { return context->getRenderTargetConfig().frameBuffer(); }

    // Members are constructed in this order and destroyed in reverse: the spy is in place before
    // the renderer makes its device and is still there when the renderer goes. The targets
    // likewise live within the renderer's lifetime.
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
    RenderTarget big{"setup/big"};
    RenderTarget small{"setup/small"};
    RenderTarget depth{"setup/depth"};
    Tavi::RenderCommandContextPtr context;
};

// Push, change, pop: the configuration before the push is back and "Screen" follows it.
TEST_F(RenderTargetSetupTest, PushChangePopRestores) {
    EXPECT_TRUE(screen().empty());
    context->setRenderTarget(&big, &depth);
    EXPECT_EQ(screen(), (std::vector<float>{1280, 720}));
    // This viewport is not the one that follows from a 1280 x 720 target, so the pop has to
    // restore the saved viewport and cannot pass by deriving one from the surface.
    context->setViewport(ari::Viewport(100, 50, 4, 2, 0.0f, 1.0f));
    const ari::FrameBuffer before = frameBuffer();

    context->renderTargetConfigStack().push(context.get());
    EXPECT_EQ(context->renderTargetConfigStack().nStackItems(), 1u);
    // The default-constructed depth surface unbinds the depth buffer, so the pop has both a colour
    // and a depth surface to bring back.
    context->setRenderTarget(raw(small).getRTVSurface(0, 0, 0), RenderTargetConfiguration::DepthStencilSurface());
    EXPECT_EQ(screen(), (std::vector<float>{640, 360}));
    EXPECT_EQ(frameBuffer().getDepthStencil(), nullptr);
    EXPECT_FALSE(frameBuffer() == before);

    context->renderTargetConfigStack().pop(context.get());
    EXPECT_EQ(context->renderTargetConfigStack().nStackItems(), 0u);
    EXPECT_TRUE(frameBuffer() == before);
    EXPECT_EQ(context->getRenderTargetConfig().getViewPort(), ari::Viewport(100, 50, 4, 2, 0.0f, 1.0f));
    EXPECT_EQ(context->getRenderTargetConfig().getDepthStencilSurface().getTexture(), raw(depth).sharedTexture().get());
    EXPECT_EQ(screen(), (std::vector<float>{1280, 720}));
}

// Every road to a configuration without a primary surface (before a compute pass) keeps the last
// "Screen", whose reciprocals stay finite: popping back to it, setting it, and setting no target.
TEST_F(RenderTargetSetupTest, EmptyConfigurationAndTheScreen) {
    const std::vector<std::pair<const char*, std::function<void()>>> roads = {
        {"pop", [this] { context->renderTargetConfigStack().pop(context.get()); }},
        {"setRenderTargetConfig", [this] { context->setRenderTargetConfig(RenderTargetConfiguration()); }},
        {"setRenderTarget", [this] { context->setRenderTarget(nullptr, nullptr); }},
    };
    for (const auto& [name, road] : roads) {
        // Pushing an empty configuration gives the pop road something empty to return to. Binding
        // small afterwards gives "Screen" a known size, which the road must then leave alone.
        context->setRenderTargetConfig(RenderTargetConfiguration());
        context->renderTargetConfigStack().push(context.get());
        context->setRenderTarget(&small, nullptr);
        EXPECT_EQ(screen(), (std::vector<float>{640, 360}));
        road();
        EXPECT_TRUE(context->getRenderTargetConfig().empty()) << name;
        EXPECT_EQ(screen(), (std::vector<float>{640, 360})) << name;
        const auto value = context->getSharedConstantContext().getSharedConstant(
            Tavi::rc().effectVisualContext()->constant(EffectVisualContext::SCREEN));
        float floats[4];
        std::memcpy(floats, value.data, sizeof(floats));
        EXPECT_EQ(floats[2], 1.0f / 640.0f) << name;
        EXPECT_EQ(floats[3], 1.0f / 360.0f) << name;
        // The pop road has already taken the entry. The other two leave it, and it goes here so
        // that the next round starts with an empty stack.
        if (context->renderTargetConfigStack().nStackItems() != 0) {
            context->renderTargetConfigStack().pop(context.get());
        }
    }
    EXPECT_TRUE(frameBuffer().isDefault());
}

// Three configurations follow one another, big, small and depth only, and the first two are saved.
// The last one saved comes back first: 640 before 1280.
TEST_F(RenderTargetSetupTest, NestedPushesRestoreInReverseOrder) {
    RenderCommandContext::RenderTargetConfigStack& stack = context->renderTargetConfigStack();
    context->setRenderTarget(&big, nullptr);
    stack.push(context.get());
    context->setRenderTarget(&small, nullptr);
    stack.push(context.get());
    // Without a colour target the size comes from the depth surface, hence 512 x 256 in "Screen".
    context->setRenderTarget(nullptr, &depth);
    EXPECT_EQ(stack.nStackItems(), 2u);
    EXPECT_EQ(screen(), (std::vector<float>{512, 256}));
    stack.pop(context.get());
    EXPECT_EQ(context->getCurrentRTWidth(), 640u);
    EXPECT_EQ(screen(), (std::vector<float>{640, 360}));
    stack.pop(context.get());
    EXPECT_EQ(context->getCurrentRTWidth(), 1280u);
    EXPECT_EQ(screen(), (std::vector<float>{1280, 720}));
}

TEST_F(RenderTargetSetupTest, CurrentSize) {
    // Starts from a value that is no target's size, so the zeros below prove that the call writes
    // both outputs even with nothing bound.
    uint32_t width = 9;
    uint32_t height = 9;
    context->getCurrentRTSize(width, height);
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);
    context->setRenderTarget(nullptr, &depth);
    context->getCurrentRTSize(width, height);
    EXPECT_EQ(width, 512u);
    EXPECT_EQ(height, 256u);
    EXPECT_EQ(context->getCurrentRTWidth(), 512u);
    EXPECT_EQ(context->getCurrentRTHeight(), 256u);
    // The viewport follows the depth-only target; setting one keeps the surface size.
    EXPECT_EQ(context->getRenderTargetConfig().getViewPort(), ari::Viewport(512, 256, 0, 0, 0.0f, 1.0f));
    context->setViewport(ari::Viewport(16, 16, 8, 8, 0.0f, 1.0f));
    EXPECT_EQ(context->getCurrentRTHeight(), 256u);
}

// Recording and submitting leave the configuration and the stack alone; a resolution change
// needs an empty stack and takes the configuration's views, which the frame buffer says were
// withheld.
TEST_F(RenderTargetSetupTest, ConfigurationOutlivesTheListAndNotTheResolution) {
    context->setRenderTarget(&big, nullptr);
    context->renderTargetConfigStack().push(context.get());
    context->reset();
    context->clearCommandList();
    context->submitList(renderer.rc().gpuDeviceSubmission(), 0, nullptr);
    EXPECT_EQ(context->getCurrentRTWidth(), 1280u);
    EXPECT_EQ(context->renderTargetConfigStack().nStackItems(), 1u);
    context->renderTargetConfigStack().pop(context.get());
    context->deleteResolutionDependentObjects();
    EXPECT_TRUE(context->getRenderTargetConfig().empty());
    EXPECT_TRUE(frameBuffer().hasNoViews());
    // An unbound configuration has no views either; this flag is what tells views that were taken
    // away from a target that was never set.
    EXPECT_TRUE(frameBuffer().viewsWithheld());
}

// Each call writes the view constants, also for the same camera again.
TEST_F(RenderTargetSetupTest, CameraWritesTheViewConstants) {
    Tavi::Camera camera(1.0f, 500.0f, 1.0f, 16.0f / 9.0f);
    const Xjfx::SharedConstant& view = renderer.rc().effectVisualContext()->constant(EffectVisualContext::VIEW);
    const Xjfx::SharedConstant& projection =
        renderer.rc().effectVisualContext()->constant(EffectVisualContext::PROJECTION);
    context->setCamera(camera);
    EXPECT_EQ(context->getCamera().farPlane(), 500.0f);
    const auto written = context->getSharedConstantContext().getSharedConstant(projection);
    ASSERT_EQ(written.size, sizeof(Matrix));
    // The constant holds the matrix byte for byte as the camera has it, with no transposing on the
    // way.
    EXPECT_EQ(std::memcmp(written.data, &camera.projection(), sizeof(Matrix)), 0);

    // Without this clear the value of the first call would still be there, and the size check
    // after the second call would pass even if that call wrote nothing.
    ASSERT_TRUE(context->getSharedConstantContext().clear(view));
    EXPECT_EQ(context->getSharedConstantContext().getSharedConstant(view).size, 0u);
    context->setCamera(camera);
    EXPECT_EQ(context->getSharedConstantContext().getSharedConstant(view).size, sizeof(Matrix));
}

// A cube target's face at a level goes to slot 0 with the depth-stencil surface; "Screen" takes
// the level's size.
TEST_F(RenderTargetSetupTest, CubeFace) {
    Tavi::CubeRenderTarget cube("setup/cube");
    ASSERT_TRUE(cube.create(256, ResourceFormat::A8R8G8B8, 2));
    // Face 4 is POSITIVE_Z. Level 1 of an edge of 256 is 256 / 2 = 128, which is why the cube is
    // made with two levels. The depth surface is 512 x 256, so a "Screen" of 128 x 128 can only
    // come from the face.
    context->setRenderTarget(&cube, 4, raw(depth).getDSVSurface(0, 0, 0), 1);
    EXPECT_EQ(frameBuffer().getRenderTarget(0),
              raw(cube).getRTVSurface(ari::CubeMapFace::POSITIVE_Z, 1).getView().get());
    EXPECT_EQ(frameBuffer().getDepthStencil(), raw(depth).getDSVSurface(0, 0, 0).getView().get());
    EXPECT_EQ(screen(), (std::vector<float>{128, 128}));
}

// A configuration kept across walks that drop the device objects' views and make them again (a
// lost device made again, a release and the creation walk) records no view of before: cleared or
// set on a context it is withheld and records nothing, until it is bound again, and then the
// context names the views made since.
TEST_F(RenderTargetSetupTest, AConfigurationKeptAcrossAReCreationNamesNoEarlierView) {
    Tavi::RenderContext& rc = renderer.rc();
    // One way of dropping the views and making them again, with the name that SCOPED_TRACE adds to
    // a failure.
    struct Case {
        const char* name;
        std::function<void()> remake;
    };
    const std::vector<Case> cases = {
        {"a lost device made again",
         [&] {
             // The spy reports the failure from the present until the swap chain has been reset,
             // with the submission thread's jobs finished in between. The status goes back to OK
             // last, so that the next case does not start on a failing device.
             spy.script.deviceStatus = ari::OpStatus::FAIL;
             rc.present();
             rc.nextFrame();
             rc.waitForGPUSubmissionThreadToCompleteJobs();
             rc.swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0));
             spy.script.deviceStatus = ari::OpStatus::OK;
         }},
        {"a release and the creation walk",
         [&] {
             rc.releaseDevice();
             rc.createAllDeviceObjects();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled while the views are alive, and set on no context while remake runs. It therefore
        // still refers to the earlier views afterwards and has to recognise that by itself.
        RenderTargetConfiguration kept;
        kept.setRenderTarget(0, &big, 0);
        kept.setDepthStencilSurface(&depth, 0);
        c.remake();
        // With the device usable again, an empty command list below is due to the old views and
        // not to the lack of a device.
        ASSERT_EQ(rc.deviceState(), Tavi::DeviceState::USABLE);
        EXPECT_TRUE(kept.holdsViewsOfAnEarlierWalk());

        // Starts from an empty list, so the size checks count only what the clear and the quad
        // below would record.
        context->clearCommandList();
        context->reset();
        context->clearTargets(kept, 7, 0xFF000000, 1.0f, 0);
        EXPECT_EQ(context->getListSize(), 0u) << "nothing cleared";
        context->setRenderTargetConfig(kept);
        EXPECT_TRUE(frameBuffer().viewsWithheld());
        EXPECT_EQ(frameBuffer().getRenderTarget(0), nullptr);
        // The quad draws into whatever the context has bound; with the views withheld the draw is
        // dropped instead of being recorded without a target.
        rc.fsQuad()->clearChannel(*context, {1.0f, 0.0f, 0.0f, 1.0f});
        EXPECT_EQ(context->getListSize(), 0u) << "nothing drawn";

        // The same object becomes usable once its colour and depth slots are bound again, which
        // takes the current views from big and depth.
        kept.setRenderTarget(0, &big, 0);
        kept.setDepthStencilSurface(&depth, 0);
        EXPECT_FALSE(kept.holdsViewsOfAnEarlierWalk());
        context->setRenderTargetConfig(kept);
        EXPECT_EQ(frameBuffer().getRenderTarget(0), raw(big).getRTVSurface(0, 0, 0).getView().get());
        context->clearCommandList();
    }
}

using RenderTargetSetupDeathTest = RenderTargetSetupTest;

// Faces run from 0 to 5, so 6 is the first index out of range. The cube exists and level 0 is
// valid, which leaves the face as the reason to stop.
TEST_F(RenderTargetSetupDeathTest, CubeFaceOutOfRange) {
    // The threadsafe style runs the test binary anew for the child process instead of carrying on
    // from a bare fork, which matters here because the renderer has a submission thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Tavi::CubeRenderTarget cube("setup/cube");
    ASSERT_TRUE(cube.create(16, ResourceFormat::A8R8G8B8, 1));
    EXPECT_FATAL_ASSERTION(context->setRenderTarget(&cube, 6, RenderTargetConfiguration::DepthStencilSurface(), 0),
                           "faceIndex < 6");
}

TEST_F(RenderTargetSetupDeathTest, StackMisuse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RenderCommandContext::RenderTargetConfigStack& stack = context->renderTargetConfigStack();
    // The stack is empty at this point. The statement runs in a child process whose standard error
    // is matched against the pattern, so the log is sent there first; the stack in this process
    // stays as it was.
    EXPECT_EXIT(
        {
            meshfold::testing::logToStandardError();
            stack.pop(context.get());
        },
        ::testing::ExitedWithCode(255),
        meshfold::testing::literalPattern("Tried to pop the render target when no render target was there.\n"));
    EXPECT_FATAL_ASSERTION(stack.push(nullptr), "rc");
    // With one entry on the stack, the null context and not an empty stack is what stops the next
    // pop. That pop fails in the child process, so the entry is still here for the last line to
    // remove.
    stack.push(context.get());
    EXPECT_FATAL_ASSERTION(stack.pop(nullptr), "rc");
    stack.pop(context.get());
}

} // namespace
