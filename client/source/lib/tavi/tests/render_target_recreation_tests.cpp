/*
 * Checks that a render target or cube render target, made again with other values or made before
 * there is a device, ends up with a texture that agrees with its getters. The tests run on a
 * headless renderer that is declared before the targets and so outlives them. Two overloads of one
 * helper compare the target, its texture and the requested values after creation, after a second
 * creation on the same object and after a device reset. The last test starts without a device and
 * creates it halfway.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "raw_target_views.hpp"
#include "ari/texture.hpp"
#include "tavi/render_context.hpp"
#include "tavi/textures/cube_render_target.hpp"
#include "tavi/textures/render_target.hpp"
#include "testing/headless_renderer.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace render_target_recreation_tests {

namespace {

using ari::ResourceFormat;
using meshfold::testing::HeadlessRenderer;
using Tavi::CubeRenderTarget;
using Tavi::RenderTarget;
using Tavi::RenderTargetParams;

// The texture a render target holds is the one its getters describe.
void expectTextureMatches(const RenderTarget& target, const RenderTargetParams& params) {
    const ari::Texture* texture = raw(target).sharedTexture().get();
    // A failed ASSERT leaves only this helper, not the calling test: it guards the dereferences
    // below, and the caller goes on.
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getBaseLevelDesc().width_, target.width());
    EXPECT_EQ(texture->getBaseLevelDesc().height_, target.height());
    // The casts suit absolute sizes only. A relative size is negative, such as the -1 used further
    // down, and would turn into a huge unsigned number.
    EXPECT_EQ(target.width(), static_cast<uint32_t>(params.m_origWidth));
    EXPECT_EQ(target.height(), static_cast<uint32_t>(params.m_origHeight));
    EXPECT_EQ(texture->getBaseLevelDesc().format_, params.m_format);
    EXPECT_EQ(target.format(), params.m_format);
    EXPECT_EQ(texture->getLevelCount(), target.getLevelCount());
    EXPECT_EQ(target.getLevelCount(), params.m_mipLevels);
    EXPECT_EQ(texture->getNumArrayElements(), params.m_arraySize);
    EXPECT_EQ(target.getArraySize(), params.m_arraySize);
    // The last level of the last slice must have a view: with 4 levels that is level 3, with 3
    // slices it is slice 2. Views kept from a smaller texture would not reach it.
    EXPECT_TRUE(raw(target).getRTVSurface(target.getLevelCount() - 1, 0, params.m_arraySize - 1).valid());
}

// Values asked of a cube target, whose create takes them as separate arguments. The defaults are
// the starting point from which a test changes one value.
struct CubeValues {
    uint32_t edge = 64;
    ResourceFormat format = ResourceFormat::A8R8G8B8;
    uint32_t levels = 1;
};

void expectTextureMatches(const CubeRenderTarget& target, const CubeValues& values) {
    const ari::Texture* texture = raw(target).sharedTexture().get();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getBaseLevelDesc().width_, values.edge);
    EXPECT_EQ(target.width(), values.edge);
    EXPECT_EQ(texture->getBaseLevelDesc().format_, values.format);
    EXPECT_EQ(target.format(), values.format);
    EXPECT_EQ(texture->getLevelCount(), values.levels);
    EXPECT_EQ(target.getLevelCount(), values.levels);
    // The expected figure follows the edge alone: 64 gives 64 * 64 * 24 = 98304, and the same
    // figure is expected after a change of format or level count.
    EXPECT_EQ(target.textureMemoryUsed(), values.edge * values.edge * 24);
    for (uint32_t level = 0; level != values.levels; ++level) {
        EXPECT_TRUE(raw(target).getRTVSurface(ari::CubeMapFace::NEGATIVE_Z, level).valid()) << "level " << level;
    }
}

// Width and height differ, so a swap of the two would show. Fields not set here keep their
// defaults.
RenderTargetParams baseParams() {
    RenderTargetParams params;
    params.m_origWidth = 64;
    params.m_origHeight = 32;
    params.m_mipLevels = 1;
    return params;
}

void resetDevice(HeadlessRenderer& renderer) {
    // The assertion returns from this helper only; a failed reset marks the test as failed without
    // stopping it.
    ASSERT_TRUE(renderer.rc().resetDevice(ZQ::Windowing::DisplayMode{}, ZQ::Windowing::WindowMode::WINDOWED, false));
}

// Each kind of target made again with one value changed holds a texture of the new values, before
// and after a device reset.
TEST(RenderTargetRecreation, EveryChangedValueMakesTheNewTexture) {
    HeadlessRenderer renderer;
    // Each entry changes a single value of baseParams, so the new texture cannot be owed to some
    // other difference between the two requests.
    const std::function<void(RenderTargetParams&)> targetChanges[] = {
        [](RenderTargetParams& p) { p.m_origWidth = 128; },
        [](RenderTargetParams& p) { p.m_origHeight = 16; },
        [](RenderTargetParams& p) { p.m_format = ResourceFormat::A16B16G16R16F; },
        [](RenderTargetParams& p) { p.m_mipLevels = 4; },
        [](RenderTargetParams& p) { p.m_arraySize = 3; },
    };
    for (const auto& change : targetChanges) {
        // A new target for each change starts again from the base values; one target kept through
        // the loop would carry the previous change along.
        RenderTarget target("rt/recreated");
        RenderTargetParams params = baseParams();
        ASSERT_TRUE(target.createWithParams(params));
        expectTextureMatches(target, params);
        change(params);
        ASSERT_TRUE(target.createWithParams(params));
        expectTextureMatches(target, params);
        // No create call follows the reset, so the target itself has to come back with the changed
        // values and not with those of its first creation.
        resetDevice(renderer);
        expectTextureMatches(target, params);
    }

    // The edge both grows and shrinks from 64, so keeping an old texture that is merely large
    // enough would fail too.
    const std::function<void(CubeValues&)> cubeChanges[] = {
        [](CubeValues& v) { v.edge = 128; },
        [](CubeValues& v) { v.edge = 16; },
        [](CubeValues& v) { v.format = ResourceFormat::A16B16G16R16F; },
        [](CubeValues& v) { v.levels = 4; },
    };
    for (const auto& change : cubeChanges) {
        CubeRenderTarget target("cube/recreated");
        CubeValues values;
        ASSERT_TRUE(target.create(values.edge, values.format, values.levels));
        expectTextureMatches(target, values);
        change(values);
        ASSERT_TRUE(target.create(values.edge, values.format, values.levels));
        expectTextureMatches(target, values);
        resetDevice(renderer);
        expectTextureMatches(target, values);
    }
}

// A multisampled texture has a single level whatever the levels asked for: a multisampled target
// made fresh or made again from a plain one says so, and its last level has its views.
TEST(RenderTargetRecreation, AMultisampledTargetHasTheOneLevelItsTextureHas) {
    HeadlessRenderer renderer;
    RenderTargetParams multisampled = baseParams();
    multisampled.m_multiSampleType = static_cast<ari::MultisampleType>(4);
    multisampled.m_mipLevels = 4;
    // The reported count has to be the texture's and not the 4 asked for: 1 - 1 gives level 0,
    // while 4 - 1 would ask for a view of level 3, which the texture lacks.
    const auto expectOneLevel = [](const RenderTarget& target) {
        ASSERT_NE(raw(target).sharedTexture().get(), nullptr);
        EXPECT_EQ(raw(target).sharedTexture().get()->getLevelCount(), 1u);
        EXPECT_EQ(target.getLevelCount(), 1u);
        EXPECT_TRUE(raw(target).getRTVSurface(target.getLevelCount() - 1, 0, 0).valid());
    };

    RenderTarget fresh("rt/multisampled");
    ASSERT_TRUE(fresh.createWithParams(multisampled));
    expectOneLevel(fresh);

    RenderTarget remade("rt/remade-multisampled");
    ASSERT_TRUE(remade.createWithParams(baseParams()));
    ASSERT_TRUE(remade.createWithParams(multisampled));
    expectOneLevel(remade);
    resetDevice(renderer);
    expectOneLevel(remade);
}

// Targets made after start-up but before the device is created hold no texture yet and make it
// when the device comes; neither ends the process.
TEST(RenderTargetRecreation, TargetsMadeBeforeTheDeviceWaitForIt) {
    HeadlessRenderer::Options options;
    options.createDevice = false;
    HeadlessRenderer renderer(options);
    ASSERT_TRUE(renderer.initialized());
    ASSERT_FALSE(renderer.rc().isDeviceSelected());

    RenderTarget absolute("rt/early");
    const RenderTargetParams params = baseParams();
    // Success here means that the parameters were accepted, not that a texture exists;
    // ensureAllocated still fails, as there is no device to allocate from.
    EXPECT_TRUE(absolute.createWithParams(params));
    EXPECT_EQ(raw(absolute).sharedTexture().get(), nullptr);
    EXPECT_FALSE(absolute.ensureAllocated());
    RenderTarget relative("rt/early-relative");
    RenderTargetParams half;
    // A negative size is relative to the back buffer: the width for -1 is checked below against
    // half the back buffer's.
    half.m_origWidth = -1;
    half.m_origHeight = -1;
    EXPECT_TRUE(relative.createWithParams(half));
    EXPECT_EQ(raw(relative).sharedTexture().get(), nullptr);
    CubeRenderTarget cube("cube/early");
    const CubeValues values;
    // Unlike createWithParams, the cube's create returns false without a device. It keeps the
    // values all the same: the texture checked after createDevice comes from this call.
    EXPECT_FALSE(cube.create(values.edge, values.format, values.levels));
    EXPECT_EQ(raw(cube).sharedTexture().get(), nullptr);

    // No target is created again by hand after this; the creation of the device has to give the
    // waiting ones their textures.
    ASSERT_TRUE(renderer.createDevice());
    expectTextureMatches(absolute, params);
    expectTextureMatches(cube, values);
    ASSERT_NE(raw(relative).sharedTexture().get(), nullptr);
    EXPECT_EQ(relative.width(), Tavi::shownSize(renderer.rc().swapChain()->backBuffer()).width / 2);
}

} // namespace

} // namespace render_target_recreation_tests
