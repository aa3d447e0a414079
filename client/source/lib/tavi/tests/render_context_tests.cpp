#include <gtest/gtest.h>

#include "../../ari/tests/fatal_test_support.hpp"
#include "ari/frame_buffer.hpp"
#include "fake_render_context.hpp"
#include "tavi/device/gpu_device_submission.hpp"

namespace {

// Before start-up no graphics API is chosen (the value 3 names none), nothing is initialised, and
// the submission object runs in the mode the render context was made with.
TEST(TaviRenderContext, BeforeStartUp) {
    for (const auto mode : {Tavi::GPUSubmissionThreadMode::ENABLED, Tavi::GPUSubmissionThreadMode::DISABLED}) {
        FakeRenderContext context(mode);
        EXPECT_EQ(context.getGraphicsAPI(), static_cast<ari::GraphicsAPI>(3));
        EXPECT_FALSE(context.isInitialized());
        EXPECT_FALSE(context.isContextInitialized());
        EXPECT_EQ(context.gpuDeviceSubmission().getThreadMode(), mode);
    }
}

// A frame buffer with nothing bound is valid only while the render context's device is lost: the
// render API asks the render context through the question it installed.
TEST(TaviRenderContextDeathTest, FrameBufferAsksTheDeviceStatus) {
    FakeRenderContext context;
    EXPECT_TRUE(context.queryDeviceStatus());
    EXPECT_FATAL_ASSERTION(ari::FrameBuffer().assertValid(false),
                           "!Tavi::rc().queryDeviceStatus() && \"Must have either at least 1 valid render target or "
                           "depth-stencil when device is alive.\\n\"");
    context.deviceStatus = ari::OpStatus::FALSE_RESULT; // a success code: still alive
    EXPECT_TRUE(context.queryDeviceStatus());
    context.deviceStatus = ari::OpStatus::FAIL;
    EXPECT_FALSE(context.queryDeviceStatus());
    ari::FrameBuffer().assertValid(false);
}

TEST(TaviRenderContextDeathTest, FrameBufferWithoutARenderContext) {
    { FakeRenderContext installsTheQuestion; }
    EXPECT_FATAL_ASSERTION(ari::FrameBuffer().assertValid(false), "g_RC && \"RenderContext has not created.\"");
}

} // namespace
