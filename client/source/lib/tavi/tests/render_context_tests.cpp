#include <gtest/gtest.h>

#include "../../ari/tests/fatal_test_support.hpp"
#include "ari/frame_buffer.hpp"
#include "fake_render_context.hpp"

namespace {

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
