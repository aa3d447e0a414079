/*
 * Checks how the visual context turns a screen size, a camera or debug settings into shared shader
 * constants. A value passes through two places: the constant held by the storage's context, read
 * with values(), and the copy inside a declared block, read with at(). The screen, camera and
 * debug settings calls also refresh the blocks of their own kind, while the single-constant
 * setters leave that to the next refresh. Blocks that were not refreshed still read 0xAAAAAAAA,
 * which is how the tests tell the cases apart. The last part repeats the path on a started
 * renderer in both submission modes.
 */
#include "tavi/effects/effect_visual_context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "effect_constants_fixture.hpp"
#include "tavi/camera.hpp"
#include "tavi/render_context.hpp"
#include "testing/fatal_text.hpp"
#include "testing/headless_renderer_test.hpp"

namespace {

using Tavi::Camera;
using Tavi::EffectInterface;
using Tavi::EffectVisualContext;

// A third of pi in radians. The tests on camera directions use half of it, whose tangent is about
// 0.577.
constexpr float kSixtyDegrees = 1.0471976f;

// Flattens row by row, so element (r, c) lands at r * 4 + c; the translation in the last row, for
// example, starts at float 12.
std::vector<float> floatsOf(const Matrix& m) {
    std::vector<float> out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.push_back(m(r, c));
    return out;
}

// The size check stops the loop from reading past the shorter vector. ASSERT returns from this
// helper only, so a calling test carries on after a mismatch.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance = 1e-5f) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "float " << i;
}

// The visual context is given the address of a storage owned by the base fixture, so it is a
// member here: it is built after the base and destroyed before it.
class TaviEffectVisualContext : public tavi_test::EffectConstants {
protected:
    // The depth convention is static state of Camera that one test switches off. Restoring it in
    // the destructor also covers a test that an ASSERT ended early.
    ~TaviEffectVisualContext() override { Camera::setReversedDepth(true); }

    EffectVisualContext visual_{&effectInterface_.getSharedConstantStorage()};
};

TEST_F(TaviEffectVisualContext, ResolvesItsConstantsByName) {
    for (uint32_t position = 0; position < EffectVisualContext::POSITION_COUNT; ++position) {
        // The sign is checked as well as the match, so two lookups that failed with the same
        // negative id could not pass as equal.
        EXPECT_GE(visual_.handle(position), 0) << position;
        EXPECT_EQ(visual_.handle(position), id(EffectVisualContext::CONSTANT_NAMES[position])) << position;
    }
    // Ties two named positions to literal names. The loop above would not notice if the name table
    // and the position constants had shifted against each other.
    EXPECT_EQ(visual_.handle(EffectVisualContext::SCREEN), id("Screen"));
    EXPECT_EQ(visual_.handle(EffectVisualContext::CURR_PREV_NDC_OFFSETS), id("CurrPrevNDCOffsets"));
}

TEST_F(TaviEffectVisualContext, ScreenSizeRefreshesOnlyTheScreenBlocks) {
    const uint8_t* screen = sharedBlock("ScreenBlock", {{"Screen", 0, 16}}, 16);
    const uint8_t* camera = sharedBlock("CameraBlock", {{"NearPlane", 0}}, 16);
    const uint8_t* frame = sharedBlock("FrameBlock", {{"Time", 0}}, 16);
    // These two constants get new values without a refresh of their blocks. If setScreenSize
    // refreshed more than the screen blocks, the values would show up in the camera and frame
    // blocks and break the last two checks.
    ASSERT_TRUE(context_.writeValue(storage().constantNamed("NearPlane"), "\0\0\x80\x3f", 4));
    ASSERT_TRUE(context_.writeValue(storage().constantNamed("Time"), "\0\0\x80\x3f", 4));

    visual_.setScreenSize(context_, 1920, 1080);
    // The constant carries the size and then its reciprocals: for 1920 by 1080, float 2 is 1/1920
    // and sits at byte 8 of the block.
    const std::vector<float> expected{1920.0f, 1080.0f, 1.0f / 1920.0f, 1.0f / 1080.0f};
    EXPECT_EQ(values<float>("Screen"), expected);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(at<float>(screen, i * 4), expected[i]) << i;
    EXPECT_EQ(at<uint32_t>(camera, 0), 0xAAAAAAAAu);
    EXPECT_EQ(at<uint32_t>(frame, 0), 0xAAAAAAAAu);
}

TEST_F(TaviEffectVisualContext, CameraWritesItsMatricesPlanesAndPositions) {
    const uint8_t* cameraBlock = sharedBlock("CameraBlock", {{"FarPlane", 0, 16}, {"ZoomFactor", 16}}, 32);
    const uint8_t* screen = sharedBlock("ScreenBlock", {{"Screen", 0, 16}}, 16);
    Camera camera(0.25f, 500.0f, kSixtyDegrees, 1.3333334f);
    // Translation is in the last row and there is no rotation, so the camera stands at the negated
    // translation: (1, 2, 3) for this view, and (4, 5, 6) for the one set after
    // storePreviousFrame. The order matters, as the stored view is the one that PrevFrameView and
    // PrevFrameCameraPos are expected to show.
    camera.setView(Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-1, -2, -3, 1}));
    camera.storePreviousFrame();
    camera.setView(Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-4, -5, -6, 1}));
    camera.setNDCOffset({0.25f, -0.5f});
    camera.setNDCOffset({0.125f, 0.75f});

    visual_.setCamera(context_, camera);
    EXPECT_EQ(values<float>("ViewProjection"), floatsOf(camera.viewProjection()));
    EXPECT_EQ(values<float>("PrevFrameViewProjection"), floatsOf(camera.prevViewProjection()));
    EXPECT_EQ(values<float>("InvViewProjection"), floatsOf(camera.invViewProjection()));
    EXPECT_EQ(values<float>("View"), floatsOf(camera.view()));
    EXPECT_EQ(values<float>("PrevFrameView"), floatsOf(camera.prevView()));
    EXPECT_EQ(values<float>("InvView"), floatsOf(camera.invView()));
    EXPECT_EQ(values<float>("Projection"), floatsOf(camera.projection()));
    EXPECT_EQ(values<float>("InvProjection"), floatsOf(camera.invProjection()));
    // Guards the checks above: with equal views, swapping the current and the previous matrix
    // would go unnoticed.
    EXPECT_NE(values<float>("View"), values<float>("PrevFrameView"));

    // The first pair is the camera's far plane and its reciprocal. The second pair does not follow
    // the camera: it is still 1500 and 1/1500 when other tests set a far plane of 100.
    EXPECT_EQ(values<float>("FarPlane"), (std::vector<float>{500.0f, 1.0f / 500.0f, 1500.0f, 1.0f / 1500.0f}));
    EXPECT_EQ(values<float>("NearPlane"), std::vector<float>{0.25f});
    expectNear(values<float>("CameraPos"), {4.0f, 5.0f, 6.0f, 0.0f});
    expectNear(values<float>("PrevFrameCameraPos"), {1.0f, 2.0f, 3.0f, 0.0f});
    EXPECT_EQ(values<float>("ZoomFactor"), std::vector<float>{camera.zoomFactor()});
    EXPECT_EQ(values<uint32_t>("ClipPlaneEnable"), std::vector<uint32_t>{0});
    EXPECT_EQ(values<float>("ClipPlane"), (std::vector<float>{0, 0, 0, 0}));
    // The expected values come from the camera's own getters, so this fixes the layout, current x
    // and y before previous x and y, and not how the camera keeps its offsets.
    EXPECT_EQ(values<float>("CurrPrevNDCOffsets"),
              (std::vector<float>{camera.ndcOffset().x, camera.ndcOffset().y, camera.prevNdcOffset().x,
                                  camera.prevNdcOffset().y}));
    // Four corner directions of four floats each: 4 * 4 * 4 = 64 bytes.
    EXPECT_EQ(bytes("CameraDirs").size(), 64u);

    EXPECT_EQ(at<float>(cameraBlock, 0), 500.0f);
    // Byte 12 is the fourth float of FarPlane, which shows that the whole constant was copied and
    // not just its first value. The screen block below stays untouched by a camera refresh.
    EXPECT_EQ(at<float>(cameraBlock, 12), 1.0f / 1500.0f);
    EXPECT_EQ(at<float>(cameraBlock, 16), camera.zoomFactor());
    EXPECT_EQ(at<uint32_t>(screen, 0), 0xAAAAAAAAu);
}

// The directions through the near plane's corners at unit view depth, turned into world axes.
TEST_F(TaviEffectVisualContext, CameraDirectionsAreTheSameInBothDepthConventions) {
    // The camera looks along world +x with +y up: its right axis is world -z.
    const Matrix cameraToWorld({0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {5, 6, 7, 1});
    // The matrix above lists the camera's axes and position in world space, and the view is its
    // inverse. The position (5, 6, 7) is not zero, so it would show in the results if it were not
    // taken out of the directions.
    Matrix view;
    ASSERT_TRUE(view.invert(cameraToWorld));
    const float aspect = 1.5f;
    const float tangent = std::tan(kSixtyDegrees / 2.0f);

    std::vector<float> directions[2];
    for (const bool reversed : {true, false}) {
        // Both settings are process-wide and have to agree: one belongs to the camera, the other
        // to the effect interface that the directions are written for. They are set before the
        // camera is built, so each camera is made under the convention being tested.
        Camera::setReversedDepth(reversed);
        EffectInterface::setReverseDepthBuffer(reversed);
        Camera camera(0.5f, 200.0f, kSixtyDegrees, aspect);
        camera.setView(view);
        visual_.setCamera(context_, camera);
        directions[reversed ? 0 : 1] = values<float>("CameraDirs");
    }
    // Corner (x, y) of the near plane is the view-space direction (x a t, y t, 1); in world axes
    // that is x a t (0, 0, -1) + y t (0, 1, 0) + (1, 0, 0).
    const float a = aspect * tangent;
    // The corners come in the order (-1, 1), (-1, -1), (1, 1), (1, -1), each padded with a zero.
    // With a tangent of 0.577 and an aspect of 1.5, a is 0.866, so the first corner gives (1,
    // 0.577, 0.866, 0).
    const std::vector<float> expected{1, tangent, a, 0, 1, -tangent, a, 0, 1, tangent, -a, 0, 1, -tangent, -a, 0};
    expectNear(directions[0], expected);
    expectNear(directions[1], expected);

    // The other convention's near depth through a reversed projection is the far plane.
    Camera::setReversedDepth(true);
    // Only this setting is switched, so the two now disagree on purpose. The corner lies on the
    // far plane but is still divided by the near distance: its forward part is 200 / 0.5 = 400
    // instead of 1.
    EffectInterface::setReverseDepthBuffer(false);
    Camera camera(0.5f, 200.0f, kSixtyDegrees, aspect);
    camera.setView(view);
    visual_.setCamera(context_, camera);
    EXPECT_NEAR(values<float>("CameraDirs")[0], 400.0f, 1e-1f);
}

// The 28 lighting terms take 112 bytes, which is why UseWireFrame follows at byte 112. Both calls
// refresh the frame block as well as the constants, so the block is read after each.
TEST_F(TaviEffectVisualContext, RenderDebugSettingsBecomeTheLightingTerms) {
    const uint8_t* frame = sharedBlock("FrameBlock", {{"DebugLightingTerms", 0, 112}, {"UseWireFrame", 112}}, 128);
    visual_.resetRenderDebugSettings(context_);
    const std::vector<float> defaults{1, 1, 1, 1, 1, 0, 0, -1, 1, 1, 0, 0,  1,  0,
                                      1, 1, 1, 0, 1, 1, 1, 1,  1, 1, 1, -1, -1, -1};
    EXPECT_EQ(values<float>("DebugLightingTerms"), defaults);
    EXPECT_EQ(values<uint32_t>("UseWireFrame"), std::vector<uint32_t>{0});
    EXPECT_EQ(at<float>(frame, 7 * 4), -1.0f);
    EXPECT_EQ(at<uint32_t>(frame, 112), 0u);

    Tavi::RenderDebugSettings settings;
    settings.debugAlbedoValue = 0.25f;
    settings.sceneComponent = 4;
    settings.tilesDebugMode = 2;
    settings.lightingDebugMode = 3; // not part of the constant
    settings.wireframe = true;
    settings.ssr = false;
    settings.reservedFlag = true;
    settings.clientUnderwaterMode = false;
    visual_.setRenderDebugSettings(context_, settings);
    std::vector<float> expected = defaults;
    // Each changed field differs from its default, so a term written to the wrong slot shows up
    // twice. Numbers are converted to float, such as scene component 4 to 4.0 in slot 6, and flags
    // become 1 or 0: ssr turned off clears slot 24, reservedFlag sets slot 11.
    expected[7] = 0.25f;
    expected[6] = 4.0f;
    expected[17] = 2.0f;
    expected[24] = 0.0f;
    expected[11] = 1.0f;
    expected[20] = 0.0f;
    EXPECT_EQ(values<float>("DebugLightingTerms"), expected);
    EXPECT_EQ(values<uint32_t>("UseWireFrame"), std::vector<uint32_t>{1});
    EXPECT_EQ(at<float>(frame, 7 * 4), 0.25f);
    EXPECT_EQ(at<uint32_t>(frame, 112), 1u);

    // Resetting takes the process-wide settings as they are now.
    EffectInterface::defaultRenderDebugSettings().sceneComponent = 2;
    visual_.resetRenderDebugSettings(context_);
    EXPECT_EQ(values<float>("DebugLightingTerms")[6], 2.0f);
    // Wireframe was on before the reset, so the reset replaces the earlier settings as a whole and
    // does not merge into them.
    EXPECT_EQ(values<uint32_t>("UseWireFrame"), std::vector<uint32_t>{0});
}

// The setters change the constants at once, but a block keeps its old bytes until its kind is
// refreshed, so a caller that needs the value in a block must refresh afterwards.
TEST_F(TaviEffectVisualContext, SingleConstantSettersRefreshNoBlock) {
    const uint8_t* objectBlock = sharedBlock("ObjectBlock", {{"DebugLodColor", 0, 16}}, 16);
    const uint8_t* cameraBlock = sharedBlock("CameraBlock", {{"FarPlane", 0, 16}, {"ClipPlane", 16, 16}}, 32);

    visual_.setDebugLodColor(context_, Vector4(1.0f, 0.5f, 0.25f, 1.0f));
    visual_.setFarPlane(context_, 100.0f);
    visual_.setClipPlane(context_, Vector4(0.0f, 1.0f, 0.0f, -2.0f));
    EXPECT_EQ(values<float>("DebugLodColor"), (std::vector<float>{1.0f, 0.5f, 0.25f, 1.0f}));
    // Only the first two floats follow the argument: 100 and 1/100. The other two are the same as
    // after setCamera.
    EXPECT_EQ(values<float>("FarPlane"), (std::vector<float>{100.0f, 0.01f, 1500.0f, 1.0f / 1500.0f}));
    EXPECT_EQ(values<float>("ClipPlane"), (std::vector<float>{0.0f, 1.0f, 0.0f, -2.0f}));
    EXPECT_EQ(at<uint32_t>(objectBlock, 0), 0xAAAAAAAAu);
    EXPECT_EQ(at<uint32_t>(cameraBlock, 0), 0xAAAAAAAAu);
    EXPECT_EQ(at<uint32_t>(cameraBlock, 16), 0xAAAAAAAAu);

    // The next refresh of the kind carries them.
    context_.updateSharedUniformBuffers(Tavi::PER_CAMERA);
    EXPECT_EQ(at<float>(cameraBlock, 0), 100.0f);
    // ClipPlane starts at byte 16, so its fourth float, the -2 set above, is at 16 + 3 * 4 = 28.
    EXPECT_EQ(at<float>(cameraBlock, 28), -2.0f);
}

// Every value the renderer's writers here put into a constant (the frame handlers and every setter
// of the visual context) has the size its table entry declares, so a member that the load admits
// for the constant is fed all of its bytes and nothing else.
TEST_F(TaviEffectVisualContext, EveryValueTheWritersWriteHasTheSizeItsEntryDeclares) {
    // Updates are enabled before the frame constants are refreshed, so that their handlers run and
    // their sizes are checked too.
    effectInterface_.setUpdatesEnabled(true);
    effectInterface_.updateSharedConstants(context_, 1);
    visual_.setScreenSize(context_, 640, 480);
    visual_.setCamera(context_, Camera(0.25f, 500.0f, kSixtyDegrees, 1.3333334f));
    visual_.resetRenderDebugSettings(context_);
    visual_.setDebugLodColor(context_, Vector4(1.0f, 0.5f, 0.25f, 1.0f));
    // This call and the next write FarPlane and ClipPlane again after setCamera, so for these two
    // the size checked below is that of the last write.
    visual_.setFarPlane(context_, 100.0f);
    visual_.setClipPlane(context_, Vector4(0.0f, 1.0f, 0.0f, -2.0f));
    std::size_t written = 0;
    // Walks the whole constant table instead of the visual context's names, so values from the
    // frame handlers are compared as well. A size of zero means that nothing was written, and such
    // an entry is passed over.
    for (std::size_t i = 0; i != Tavi::SHARED_CONSTANT_COUNT; ++i) {
        const Xjfx::SharedConstantDecl& entry = Tavi::SHARED_CONSTANTS[i];
        const Xjfx::SharedConstantStorage::Context::Constant value = context_.getSharedConstant(constant(entry.name));
        if (value.size == 0)
            continue;
        ++written;
        EXPECT_EQ(entry.form, Xjfx::ConstantForm::value(value.size)) << entry.name << " holds " << value.size;
    }
    // The nine frame constants with handlers and the visual context's constants but "GizmoColorMult".
    EXPECT_EQ(written, 9u + EffectVisualContext::POSITION_COUNT - 1);
}

// A far plane that is no plane distance leaves the constant as it was rather than handing the
// shaders an infinite or undefined reciprocal.
TEST_F(TaviEffectVisualContext, InvalidFarPlanesAreIgnored) {
    // A valid plane first, so there is a known value for the refused ones to leave in place.
    visual_.setFarPlane(context_, 100.0f);
    // 1e-40 is above zero, but its reciprocal is not finite.
    for (const float farPlane : {0.0f, -5.0f, INFINITY, -INFINITY, NAN, 1e-40f}) {
        SCOPED_TRACE(farPlane);
        // Checking the reciprocal alone would not be enough: -5 gives -0.2 and infinity gives 0,
        // both finite. For 1e-40 it would be 1e40, beyond the largest float.
        visual_.setFarPlane(context_, farPlane);
        EXPECT_EQ(values<float>("FarPlane"), (std::vector<float>{100.0f, 0.01f, 1500.0f, 1.0f / 1500.0f}));
    }
}

TEST(TaviEffectVisualContextDeathTest, NeedsTheSharedConstantStorage) {
    // The child runs the test anew rather than as a fork of this process and its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_DEATH matches its pattern against the standard error of the child, so the log is sent
    // there inside the statement, which runs in the child. The expected text is turned into a
    // literal pattern because the macro takes a regular expression.
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            EffectVisualContext visual(nullptr);
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: storage"));
}

} // namespace

namespace {

// The started renderer's own effect interface and visual context, in both submission modes.
class TaviEffectsOfTheRenderer : public meshfold::testing::HeadlessRendererTest {
protected:
    // The test uses settings shared by the whole process, which would otherwise carry over into
    // the run in the other submission mode.
    ~TaviEffectsOfTheRenderer() override { tavi_test::resetProcessState(); }
};

TEST_P(TaviEffectsOfTheRenderer, DeclareTheSharedConstantsAndWriteAContextsScreen) {
    EffectInterface* effectInterface = rc().effectInterface();
    ASSERT_NE(effectInterface, nullptr);
    Xjfx::SharedConstantStorage& storage = effectInterface->getSharedConstantStorage();
    ASSERT_EQ(storage.getSemanticCount(), Tavi::SHARED_CONSTANT_COUNT);
    EXPECT_EQ(storage.getSemanticHandleId("DebugLodColor"), 0);
    EXPECT_EQ(storage.getSemanticHandleId("CurrPrevNDCOffsets"), 165);
    EXPECT_EQ(storage.getSemanticDesc(storage.getSemanticHandleId("Screen")).typeId, 1);
    ASSERT_NE(rc().effectVisualContext(), nullptr);
    // The visual context must write to the very storage the block is registered with, otherwise
    // the handles it resolved would belong to another table.
    EXPECT_EQ(rc().effectVisualContext()->storage(), &storage);

    // A shared block with the screen constant, its buffer made on the null device.
    const std::string pool = std::string(1, '\0') + "screen" + '\0' + "Screen" + '\0';
    Xjfx::UniformDescription screen;
    screen.name = 1;
    // An offset into the pool, like the name: the terminator is at 0, "screen" takes 1 to 6 with
    // its terminator at 7, so "Screen" starts at 8.
    screen.semantic = 8;
    screen.dataUsedBytes = 16;
    screen.extent = 16;
    screen.type = 3;
    // Kept in scope to the end of the test, because the declaration lives as long as its share
    // does.
    Xjfx::DeclarationSharePtr share;
    const Xjfx::Declaration declId =
        storage.registerSharedUB("ScreenBlock", pool.c_str(), {screen}, nullptr, 16, share);
    ASSERT_TRUE(effectInterface->getUniformBufferStorage().hasBuffer(declId));

    Xjfx::SharedConstantStorage::Context context(storage);
    // A raw pointer into the parameter buffer of this context, so it is valid no longer than the
    // context is. It is taken before the write, and the refresh is expected to fill the same
    // bytes.
    const uint8_t* block = context.getSharedUniformBufferBinding(declId)->getShaderParameterBuffer()->getData();
    rc().effectVisualContext()->setScreenSize(context, 1280, 720);
    float written[4];
    std::memcpy(written, block, sizeof(written));
    EXPECT_EQ(std::vector<float>(written, written + 4),
              (std::vector<float>{1280.0f, 720.0f, 1.0f / 1280.0f, 1.0f / 720.0f}));

    // The frame handlers read the render context's configured filtering.
    effectInterface->setUpdatesEnabled(true);
    effectInterface->updateSharedConstants(context, 1);
    const auto maxAnisotropy = context.getSharedConstant(storage.constantNamed("MaxAnisotropy"));
    // The size is asserted before the copy, so a constant that no handler wrote ends the test here
    // instead of being read.
    ASSERT_EQ(maxAnisotropy.size, 4u);
    uint32_t value = 0;
    std::memcpy(&value, maxAnisotropy.data, 4);
    EXPECT_EQ(value, rc().configurableMaxAnisotropy());
}

// Runs the parameterised test once for each submission mode, and submissionModeName gives each run
// a readable name.
INSTANTIATE_TEST_SUITE_P(BothModes, TaviEffectsOfTheRenderer,
                         ::testing::Values(Tavi::GPUSubmissionThreadMode::DISABLED,
                                           Tavi::GPUSubmissionThreadMode::ENABLED),
                         meshfold::testing::submissionModeName);

} // namespace
