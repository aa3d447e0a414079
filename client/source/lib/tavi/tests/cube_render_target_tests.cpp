#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "raw_target_views.hpp"
#include "spy_device.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/textures/cube_render_target.hpp"
#include "testing/fatal_text.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace cube_render_target_tests {

namespace {

using ari::CubeMapFace;
using ari::ResourceFormat;
using meshfold::testing::HeadlessRenderer;
using Tavi::CubeRenderTarget;

constexpr CubeMapFace kFaces[] = {CubeMapFace::POSITIVE_X, CubeMapFace::NEGATIVE_X, CubeMapFace::POSITIVE_Y,
                                  CubeMapFace::NEGATIVE_Y, CubeMapFace::POSITIVE_Z, CubeMapFace::NEGATIVE_Z};

// A point (row vector) times the matrix, without the perspective divide.
Vector4 transform(const Vector3& point, const Matrix& m) {
    Vector4 out;
    for (int c = 0; c < 4; ++c)
        out[c] = point.x * m(0, c) + point.y * m(1, c) + point.z * m(2, c) + m(3, c);
    return out;
}

void expectNear(const Vector4& actual, const Vector3& expected) {
    EXPECT_NEAR(actual[0], expected.x, 1e-6f);
    EXPECT_NEAR(actual[1], expected.y, 1e-6f);
    EXPECT_NEAR(actual[2], expected.z, 1e-6f);
    EXPECT_NEAR(actual[3], 1.0f, 1e-6f);
}

// Each face's camera looks along its axis with its up direction: the view matrix takes a point one
// step along the look axis from the camera to (0, 0, 1) and one step up to (0, 1, 0). Face numbers
// outside 0 to 5 are +Z.
TEST(CubeRenderTargetMatrices, FacesMapTheirAxes) {
    struct Case {
        int face;
        Vector3 look;
        Vector3 up;
    };
    const Case cases[] = {
        {0, {1, 0, 0}, {0, 1, 0}}, {1, {-1, 0, 0}, {0, 1, 0}}, {2, {0, 1, 0}, {0, 0, -1}}, {3, {0, -1, 0}, {0, 0, 1}},
        {4, {0, 0, 1}, {0, 1, 0}}, {5, {0, 0, -1}, {0, 1, 0}}, {6, {0, 0, 1}, {0, 1, 0}},  {-1, {0, 0, 1}, {0, 1, 0}},
    };
    const Vector3 position(1, 2, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        Matrix view;
        CubeRenderTarget::getCubeViewMatrix(c.face, position, view);
        expectNear(transform(position, view), {0, 0, 0});
        expectNear(transform(Vector3(position.x + c.look.x, position.y + c.look.y, position.z + c.look.z), view),
                   {0, 0, 1});
        expectNear(transform(Vector3(position.x + c.up.x, position.y + c.up.y, position.z + c.up.z), view), {0, 1, 0});
    }

    Matrix face4;
    CubeRenderTarget::getCubeViewMatrix(4, position, face4);
    const Matrix translation({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-1, -2, -3, 1});
    EXPECT_EQ(face4, translation);
    for (const int other : {6, -1, 100}) {
        Matrix view;
        CubeRenderTarget::getCubeViewMatrix(other, position, view);
        EXPECT_EQ(view, face4) << other;
    }

    // At the origin: face 0 takes +X to +Z, face 2 takes +Y to +Z.
    Matrix face0;
    CubeRenderTarget::getCubeViewMatrix(0, Vector3(), face0);
    expectNear(transform(Vector3(1, 0, 0), face0), {0, 0, 1});
    Matrix face2;
    CubeRenderTarget::getCubeViewMatrix(2, Vector3(), face2);
    expectNear(transform(Vector3(0, 1, 0), face2), {0, 0, 1});
}

// Reversed depth over a quarter turn: the near plane goes to depth 1, the far plane to 0, and a
// point on the edge of the view to x = w.
TEST(CubeRenderTargetMatrices, ProjectionHasReversedDepth) {
    Matrix projection;
    CubeRenderTarget::getProjectionMatrix(0.1f, 100.0f, projection);
    const Vector4 nearPoint = transform(Vector3(0, 0, 0.1f), projection);
    const Vector4 farPoint = transform(Vector3(0, 0, 100.0f), projection);
    EXPECT_NEAR(nearPoint[2] / nearPoint[3], 1.0f, 1e-5f);
    EXPECT_NEAR(farPoint[2] / farPoint[3], 0.0f, 1e-5f);
    const Vector4 edge = transform(Vector3(5, 0, 5), projection);
    EXPECT_NEAR(edge[0] / edge[3], 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(projection(2, 3), 1.0f);
    EXPECT_FLOAT_EQ(projection(3, 3), 0.0f);
}

// The memory figure is six faces of four bytes per texel at the top level whatever the format and
// levels, counted in 64 bits and held at the 32-bit maximum from an edge of 13,378.
TEST(CubeRenderTargetMemory, SixFacesOfFourBytesSaturating) {
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
    // A lost device makes no texture, so the edges need no memory here.
    spy.script.deviceStatus = ari::OpStatus::FAIL;
    spy.script.createStatus = ari::OpStatus::FAIL;
    struct Case {
        uint32_t edge;
        uint32_t bytes;
    };
    for (const Case& c : {Case{1, 24}, Case{256, 1572864}, Case{13377, 4294659096u}, Case{13378, 0xFFFFFFFFu},
                          Case{16384, 0xFFFFFFFFu}}) {
        CubeRenderTarget target("cube/memory");
        const meshfold::testing::LogCapture log;
        EXPECT_FALSE(target.create(c.edge, ResourceFormat::A32B32G32R32F, 1));
        EXPECT_EQ(target.textureMemoryUsed(), c.bytes) << c.edge;
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "ERROR: [Tavi] CubeRenderTarget::create: error creating the cubetexture.\n"});
    }
}

class CubeRenderTargetTest : public ::testing::Test {
protected:
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;

    // Describes the cube (an edge of 32) while the device is lost, so no texture is made, and
    // brings the device back without a walk.
    void createWhileLost(CubeRenderTarget& target) {
        spy.script.deviceStatus = ari::OpStatus::FAIL;
        spy.script.createStatus = ari::OpStatus::FAIL;
        EXPECT_FALSE(target.create(32, ResourceFormat::A8R8G8B8, 1));
        spy.script.deviceStatus = ari::OpStatus::OK;
        spy.script.createStatus = ari::OpStatus::OK;
    }
};

// An edge of 256 with mip levels 0 makes the full chain of 9 levels while the target answers 0
// levels; every face and level has its render-target view, there are no depth-stencil views.
TEST_F(CubeRenderTargetTest, CreatesAFullChainWithFaceViews) {
    CubeRenderTarget target("cube/full");
    EXPECT_EQ(raw(target).sharedTexture().get(), nullptr);
    EXPECT_FALSE(target.pSurface(CubeMapFace::POSITIVE_X, 0).valid());
    EXPECT_FALSE(raw(target).getRTVSurface(CubeMapFace::POSITIVE_X, 0).valid());

    ASSERT_TRUE(target.create(256, ResourceFormat::A8R8G8B8, 0));
    ASSERT_NE(raw(target).sharedTexture().get(), nullptr);
    EXPECT_EQ(raw(target).sharedTexture().get()->getTextureType(), ari::ResourceType::CUBETEXTURE);
    EXPECT_EQ(raw(target).sharedTexture().get()->getLevelCount(), 9u);
    EXPECT_EQ(raw(target).sharedTexture().get()->getLevelDesc(0).width_, 256u);
    EXPECT_EQ(target.getLevelCount(), 0u);
    EXPECT_EQ(target.width(), 256u);
    EXPECT_EQ(target.height(), 256u);
    EXPECT_EQ(target.format(), ResourceFormat::A8R8G8B8);
    EXPECT_TRUE(target.isCubeMap());
    EXPECT_EQ(target.getArraySize(), 1u);
    EXPECT_EQ(target.textureMemoryUsed(), 1572864u);
    EXPECT_EQ(target.status(), Tavi::BaseTexture::STATUS_READY);
    EXPECT_NE(raw(target).sharedSRV().getView().get(), nullptr);

    const ari::TextureSubResource surface =
        target.pSurface(CubeMapFace::NEGATIVE_Y, 2).takenIn(Tavi::DeviceState::USABLE, "made")->get();
    EXPECT_EQ(surface.getTexture(), raw(target).sharedTexture().get());
    EXPECT_EQ(surface.getMipLevel(), 2u);
    EXPECT_EQ(surface.getSetIndex(), 3u);
    for (const CubeMapFace face : kFaces) {
        for (uint32_t level = 0; level < 9; ++level) {
            EXPECT_TRUE(raw(target).getRTVSurface(face, level).valid()) << static_cast<int>(face) << " " << level;
            EXPECT_FALSE(raw(target).getDSVSurface(face, level).valid());
        }
    }
}

// A single-level cube has its whole-texture shader-resource view at face 0 only.
TEST_F(CubeRenderTargetTest, SingleLevelShaderResourceView) {
    CubeRenderTarget target("cube/single");
    ASSERT_TRUE(target.create(16, ResourceFormat::A16B16G16R16F, 1));
    EXPECT_EQ(raw(target).sharedTexture().get()->getLevelCount(), 1u);
    EXPECT_EQ(target.getLevelCount(), 1u);
    EXPECT_TRUE(raw(target).getSRVSurface(CubeMapFace::POSITIVE_X, 0).valid());
    EXPECT_FALSE(raw(target).getSRVSurface(CubeMapFace::NEGATIVE_Z, 0).valid());
    EXPECT_EQ(target.textureMemoryUsed(), 16u * 16u * 24u);
}

// The texture goes with the device's unmanaged objects and comes back with the same edge, format
// and levels; a texture that could not be made is made at the next device event.
TEST_F(CubeRenderTargetTest, SurvivesDeviceLossAndRestore) {
    CubeRenderTarget target("cube/restore");
    ASSERT_TRUE(target.create(64, ResourceFormat::A8R8G8B8, 3));
    const ari::Texture* before = raw(target).sharedTexture().get();

    Tavi::DeviceCallback::deleteAllUnmanaged(true);
    EXPECT_EQ(raw(target).sharedTexture().get(), nullptr);
    EXPECT_FALSE(raw(target).getRTVSurface(CubeMapFace::POSITIVE_Z, 0).valid());
    Tavi::DeviceCallback::createAllUnmanaged();
    ASSERT_NE(raw(target).sharedTexture().get(), nullptr);
    EXPECT_NE(raw(target).sharedTexture().get(), before);
    EXPECT_EQ(raw(target).sharedTexture().get()->getLevelCount(), 3u);
    EXPECT_EQ(raw(target).sharedTexture().get()->getLevelDesc(0).width_, 64u);
    EXPECT_EQ(raw(target).sharedTexture().get()->getLevelDesc(0).format_, ResourceFormat::A8R8G8B8);
    EXPECT_TRUE(raw(target).getRTVSurface(CubeMapFace::NEGATIVE_X, 2).valid());

    // Resolution changes leave a cube alone.
    const ari::Texture* kept = raw(target).sharedTexture().get();
    Tavi::DeviceCallback::deleteAllResolutionDependentObjects();
    Tavi::DeviceCallback::createAllResolutionDependentObjects(640, 480);
    EXPECT_EQ(raw(target).sharedTexture().get(), kept);

    target.release();
    EXPECT_EQ(raw(target).sharedTexture().get(), nullptr);

    // The usable device refuses the texture without a loss: the target records the refusal, so a
    // binding withholds it rather than judging it the caller's.
    spy.script.createStatus = ari::OpStatus::FAIL;
    CubeRenderTarget refused("cube/refused");
    EXPECT_FALSE(refused.create(32, ResourceFormat::A8R8G8B8, 1));
    EXPECT_EQ(refused.rtvForBinding(CubeMapFace::POSITIVE_X, 0).record, Tavi::TargetRecord::REFUSED_BY_THE_DEVICE);
    spy.script.createStatus = ari::OpStatus::OK;
    Tavi::DeviceCallback::createAllUnmanaged();
    EXPECT_EQ(refused.rtvForBinding(CubeMapFace::POSITIVE_X, 0).record, Tavi::TargetRecord::MADE);

    CubeRenderTarget retried("cube/retried");
    createWhileLost(retried);
    Tavi::DeviceCallback::createAllUnmanaged();
    EXPECT_NE(raw(retried).sharedTexture().get(), nullptr);
}

// A cube not made records nothing: one described while the device was lost waits for a walk once
// the device is back, one whose faces are past the device's size limits is refused by them. A
// clear of a face, a mip generation or a whole-texture copy of it records nothing.
TEST_F(CubeRenderTargetTest, ACubeNotMadeIsNotClearedMippedOrCopied) {
    CubeRenderTarget made("cube/made");
    ASSERT_TRUE(made.create(32, ResourceFormat::A8R8G8B8, 1));
    CubeRenderTarget waiting("cube/waiting");
    createWhileLost(waiting);
    CubeRenderTarget pastTheLimits("cube/past-the-limits");
    EXPECT_FALSE(pastTheLimits.create(40000, ResourceFormat::A8R8G8B8, 1));
    const struct {
        CubeRenderTarget* cube;
        Tavi::TargetRecord record;
    } cases[] = {
        {&waiting, Tavi::TargetRecord::WAITING_FOR_A_WALK},
        {&pastTheLimits, Tavi::TargetRecord::REFUSED_BY_THE_DEVICE},
    };
    Tavi::RenderCommandContextPtr context = renderer.rc().createRenderCommandContext(2, 16, 4096);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cube->resourceID());
        EXPECT_EQ(c.cube->rtvToClear(CubeMapFace::POSITIVE_X, 0).record(), c.record);
        context->reset();
        context->clearRenderTarget(c.cube->rtvToClear(CubeMapFace::POSITIVE_X, 0), 0);
        context->generateMips(c.cube->srvForMips());
        EXPECT_EQ(context->copyTexture(c.cube->textureToCopy(), made.textureToCopy()), nullptr);
        EXPECT_EQ(context->copyTexture(made.textureToCopy(), c.cube->textureToCopy()), nullptr);
        EXPECT_EQ(context->getListSize(), 0u);
        context->clearCommandList();
    }
}

TEST_F(CubeRenderTargetTest, AnEmptyEdgeIsFatal) {
    CubeRenderTarget target("cube/empty");
    EXPECT_EXIT(
        {
            meshfold::testing::logToStandardError();
            target.create(0, ResourceFormat::A8R8G8B8, 1);
        },
        ::testing::ExitedWithCode(255), meshfold::testing::literalPattern("RQ_ASSERT_DEV FAILED: cubeDimensions_ > 0"));
}

} // namespace

} // namespace cube_render_target_tests
