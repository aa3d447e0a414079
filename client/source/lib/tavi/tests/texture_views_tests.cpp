/*
 * Checks how the view holders build, index, hand out and drop the views of a texture, using a
 * renderer whose device answers as the test scripts it. A texture creation carries both an object
 * and an answer; a holder takes the creation, makes its views and returns an answer of its own.
 * Tests reach the views through the holder's arrays and through getters taking level, face and
 * element, and compare the two. Failures are produced by setting `spy.script` after the texture
 * exists, so that only the views are refused. The death tests cover calls that are programming
 * errors and not device refusals.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "spy_device.hpp"
#include "tavi/textures/texture_views.hpp"
#include "testing/headless_renderer.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace texture_views_tests {

namespace {

using ari::BindType;
using ari::Pool;
using ari::ResourceFormat;
using ari::UsageFlags;
using meshfold::testing::HeadlessRenderer;
using Tavi::getResourceViewsArrayIndex;
using Tavi::RenderTargetViews;

constexpr auto A8R8G8B8 = ResourceFormat::A8R8G8B8;
constexpr auto SR_RT = BindType::SHADER_RESOURCE | BindType::RENDER_TARGET;
// The answer of a creation that succeeded. It says nothing about whether a view exists: a texture
// without the shader-resource flag also answers this, with a null `pSRV()`.
constexpr auto MADE = Xjfx::DeviceAnswer::MAKES_OBJECTS;

// The renderer started over the spy device.
class TextureViewsTest : public ::testing::Test {
protected:
    // Every texture from here is 64 by 32, so tests vary only what decides the views: levels,
    // elements, bind flags and format. `Tavi::share` turns the creation into a shared one, the
    // form that `RenderTargetViews::create` is given throughout.
    Tavi::SharedCreation<ari::Texture> texture2D(uint32_t levels, uint32_t elements, BindType bindType = SR_RT,
                                                 ResourceFormat format = A8R8G8B8) {
        return Tavi::share(renderer.rc().createTexture({}, 64, 32, levels, elements, UsageFlags::NONE, bindType, format,
                                                       Pool::GPU_READ_WRITE, "test"));
    }
    // One cube of edge 16, so its slices are exactly its six faces.
    Tavi::SharedCreation<ari::Texture> cube(uint32_t levels, BindType bindType = SR_RT) {
        return Tavi::share(renderer.rc().createCubeTexture({}, 16, levels, 1, UsageFlags::NONE, bindType, A8R8G8B8,
                                                           Pool::GPU_READ_WRITE, "cube"));
    }

    // Declared ahead of `renderer`, so it is constructed first and destroyed last; the renderer
    // runs over this device for its whole life. Swapping the two members would break that.
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
};

// Pins the flat position of a view in a holder's arrays. In the first row two full levels of 6
// faces precede face 1 of level 2, so 2 * 6 + 1 = 13: the faces of one level lie next to each
// other. The third and fourth rows ask for the very last view, one less than the product of the
// counts: 2 * 1 * 3 - 1 = 5 and 2 * 6 * 2 - 1 = 23.
TEST(TaviTextureViewsIndex, Table) {
    struct Case {
        uint32_t level, levels, face, faces, element, elements, index;
    };
    for (const Case& c : std::vector<Case>{{2, 3, 1, 6, 0, 1, 13},
                                           {0, 1, 0, 1, 0, 1, 0},
                                           {1, 2, 0, 1, 2, 3, 5},
                                           {1, 2, 5, 6, 1, 2, 23},
                                           {3, 4, 0, 1, 0, 1, 3}}) {
        EXPECT_EQ(getResourceViewsArrayIndex(c.level, c.levels, c.face, c.faces, c.element, c.elements), c.index)
            << c.level << " " << c.face << " " << c.element;
    }
}

TEST(TaviTextureViewsIndexDeathTest, ArgumentsPastTheirCounts) {
    // Each call passes one argument equal to its count, the first value out of range, and keeps
    // the other two valid so that only the named assertion can fire.
    EXPECT_FATAL_ASSERTION(getResourceViewsArrayIndex(3, 3, 1, 6, 0, 1), "level < mipLevelCount");
    EXPECT_FATAL_ASSERTION(getResourceViewsArrayIndex(0, 3, 0, 1, 1, 1), "arrayElement < numArrayElements");
    EXPECT_FATAL_ASSERTION(getResourceViewsArrayIndex(0, 3, 6, 6, 0, 1), "face < numFaces");
}

// Which arrays a texture gets depends on its bind flags and level count; the whole-texture view
// stands in for the shader-resource array only for one level.
TEST_F(TextureViewsTest, ViewCountsFollowTheBindFlags) {
    RenderTargetViews views;
    // The second argument asks for one shader-resource view per level. With `false` and four
    // levels that array stays empty and only the whole-texture view is made, while the
    // render-target array still gets a view for each level.
    ASSERT_EQ(views.create(texture2D(4, 1), false, ResourceFormat::UNKNOWN), MADE);
    EXPECT_EQ(views.rtvs().size(), 4u);
    EXPECT_TRUE(views.srvs().empty());
    EXPECT_NE(views.pSRV(), nullptr);
    EXPECT_TRUE(views.dsvs().empty() && views.readOnlyDsvs().empty() && views.uavs().empty());
    for (uint32_t level = 0; level < 4; ++level) {
        EXPECT_EQ(views.rtvs()[level]->getTextureMipLevel(), level);
        EXPECT_EQ(views.rtvs()[level]->getFormat(), A8R8G8B8) << "UNKNOWN takes the first level's format";
    }

    // The same holder is filled again without a `clear` in between; the sizes below are those of
    // the new texture alone, so `create` replaces what was there.
    ASSERT_EQ(views.create(texture2D(1, 1), false, ResourceFormat::UNKNOWN), MADE);
    ASSERT_EQ(views.srvs().size(), 1u);
    // Compares pointers, not contents: with a single level the array shares the whole-texture view
    // and no second view is made.
    EXPECT_EQ(views.srvs()[0].get(), views.pSRV());
    EXPECT_EQ(views.rtvs().size(), 1u);

    ASSERT_EQ(views.create(texture2D(4, 1), true, ResourceFormat::UNKNOWN), MADE);
    ASSERT_EQ(views.srvs().size(), 4u);
    for (uint32_t level = 0; level < 4; ++level) {
        // Each view covers one level only: it starts at its own level and spans one, unlike the
        // whole-texture view.
        EXPECT_EQ(views.srvs()[level]->getTextureMostDetailedMipLevel(), level);
        EXPECT_EQ(views.srvs()[level]->getTextureNumMipLevels(), 1u);
    }

    // No shader-resource flag: no whole-texture view, and still true.
    ASSERT_EQ(views.create(texture2D(1, 1, BindType::RENDER_TARGET), false, ResourceFormat::UNKNOWN), MADE);
    EXPECT_EQ(views.pSRV(), nullptr);
    EXPECT_TRUE(views.srvs().empty());
    EXPECT_EQ(views.rtvs().size(), 1u);
}

TEST_F(TextureViewsTest, CubeFacesAndArrayElementsAreSlices) {
    RenderTargetViews views;
    ASSERT_EQ(views.create(cube(1), false, ResourceFormat::UNKNOWN), MADE);
    ASSERT_EQ(views.rtvs().size(), 6u);
    for (uint32_t face = 0; face < 6; ++face) {
        // A face is addressed as an element of the texture: face 4 is the slice that starts at
        // element 4 and is one element long.
        EXPECT_EQ(views.rtvs()[face]->getTextureFirstElementIndex(), face);
        EXPECT_EQ(views.rtvs()[face]->getTextureNumResourceElements(), 1u);
        EXPECT_EQ(views.getRTV(0, face, 0).getSetIndex(), face);
    }

    // Two levels of three elements give 2 * 3 = 6 views. Level 1, element 2 is the last of them: 1
    // * 3 + 2 = 5.
    ASSERT_EQ(views.create(texture2D(2, 3), false, ResourceFormat::UNKNOWN), MADE);
    ASSERT_EQ(views.rtvs().size(), 6u);
    EXPECT_EQ(views.rtvs()[5]->getTextureMipLevel(), 1u);
    EXPECT_EQ(views.rtvs()[5]->getTextureFirstElementIndex(), 2u);
    const auto rtv = views.getRTV(1, 0, 2);
    EXPECT_EQ(rtv.getView(), views.rtvs()[5]);
    EXPECT_EQ(rtv.getMipLevel(), 1u);
    // The set index is the slice within a level, here element 2, and not the position 5 in the
    // array. For the cube above it is the face.
    EXPECT_EQ(rtv.getSetIndex(), 2u) << "the set the view is made on";
    EXPECT_EQ(rtv.getTexture(), views.pTexture());
}

// Depth views come plain and read-only in depth; unordered-access views all bind level 0.
TEST_F(TextureViewsTest, DepthAndUnorderedAccessViews) {
    RenderTargetViews views;
    ASSERT_EQ(
        views.create(texture2D(1, 2, BindType::DEPTH_STENCIL, ResourceFormat::D24S8), false, ResourceFormat::UNKNOWN),
        MADE);
    // One level of two elements gives two views in each depth array, and both arrays use the same
    // order, so an index found for one is valid for the other.
    ASSERT_EQ(views.dsvs().size(), 2u);
    ASSERT_EQ(views.readOnlyDsvs().size(), 2u);
    for (uint32_t element = 0; element < 2; ++element) {
        EXPECT_EQ(views.dsvs()[element]->getTextureReadOnlyFlags(), ari::DSVReadOnlyFlags::NONE);
        EXPECT_EQ(views.readOnlyDsvs()[element]->getTextureReadOnlyFlags(), ari::DSVReadOnlyFlags::READ_ONLY_DEPTH);
        EXPECT_EQ(views.readOnlyDsvs()[element]->getTextureArrayElement(), element);
    }
    EXPECT_EQ(views.getReadOnlyDSV(0, 0, 1).getView(), views.readOnlyDsvs()[1]);

    ASSERT_EQ(views.create(texture2D(3, 1, BindType::SHADER_RESOURCE | BindType::UNORDERED_ACCESS), false,
                           ResourceFormat::UNKNOWN),
              MADE);
    // The number of views still follows the three levels, so `getUAV` accepts level 2 and returns
    // the third view.
    ASSERT_EQ(views.uavs().size(), 3u);
    for (const auto& uav : views.uavs()) {
        EXPECT_EQ(uav->getTextureMipLevel(), 0u);
        EXPECT_EQ(uav->getTextureFirstElementIndex(), 0u);
    }
    EXPECT_EQ(views.getUAV(2, 0, 0).getView(), views.uavs()[2]);
}

// `clear` empties the holder; what was handed out keeps its texture and view.
TEST_F(TextureViewsTest, HandedOutViewsOutliveTheHolder) {
    RenderTargetViews views;
    ASSERT_EQ(views.create(texture2D(1, 1), false, ResourceFormat::UNKNOWN), MADE);
    const auto rtv = views.getRTV(0, 0, 0);
    views.clear();
    EXPECT_TRUE(views.empty());
    EXPECT_EQ(views.pSRV(), nullptr);
    EXPECT_TRUE(views.srvs().empty() && views.rtvs().empty());
    ASSERT_TRUE(rtv.valid());
    // `getView` returns a copy, which makes one owner, and `rtv` is the other. A count of 3 would
    // mean that `clear` had left the holder's own reference behind.
    EXPECT_EQ(rtv.getView().use_count(), 2) << "the copy and the one it was returned from";
    // The description is read through the texture, so it is still alive here although the holder
    // has dropped it; 64 is the width set by `texture2D`.
    EXPECT_EQ(rtv.getDesc().width_, 64u);
}

// Whole or nothing: a view the device refuses (the whole-texture view, one of an array, with the
// device reporting a loss or not) makes `create` answer why, with the holder emptied, texture included,
// so that an owner reads unmade and its next walk makes all of it; no refusal ends the process.
TEST_F(TextureViewsTest, ARefusedViewLeavesTheHolderEmpty) {
    // `deviceStatus` decides between the two kinds of failure: with a device that reports OK the
    // refusal is `REFUSED`, with one that reports FAIL it is `MAKES_NONE`.
    struct Case {
        const char* name;
        BindType bindType;
        ResourceFormat format;
        ari::OpStatus deviceStatus;
        Xjfx::DeviceAnswer answer;
    };
    const Case cases[] = {
        {"whole-texture view", BindType::SHADER_RESOURCE, ResourceFormat::A8R8G8B8, ari::OpStatus::OK,
         Xjfx::DeviceAnswer::REFUSED},
        {"render-target view", BindType::RENDER_TARGET, ResourceFormat::A8R8G8B8, ari::OpStatus::OK,
         Xjfx::DeviceAnswer::REFUSED},
        {"render-target view, device lost", SR_RT, ResourceFormat::A8R8G8B8, ari::OpStatus::FAIL,
         Xjfx::DeviceAnswer::MAKES_NONE},
        {"depth-stencil view, device lost", BindType::DEPTH_STENCIL, ResourceFormat::D24S8, ari::OpStatus::FAIL,
         Xjfx::DeviceAnswer::MAKES_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made while the script still says OK. Setting the failure earlier would refuse the
        // texture itself, and the views would never be tried.
        const auto texture = texture2D(1, 1, c.bindType, c.format);
        ASSERT_TRUE(texture.object());
        spy.script.createStatus = ari::OpStatus::FAIL;
        spy.script.deviceStatus = c.deviceStatus;
        RenderTargetViews views;
        EXPECT_EQ(views.create(texture, false, ResourceFormat::UNKNOWN), c.answer);
        // Put back before the checks, since the second `create` below needs a device that makes
        // objects again.
        spy.script.createStatus = ari::OpStatus::OK;
        spy.script.deviceStatus = ari::OpStatus::OK;
        EXPECT_TRUE(views.empty()) << "the texture goes with its views";
        EXPECT_EQ(views.pSRV(), nullptr);
        EXPECT_TRUE(views.srvs().empty() && views.rtvs().empty() && views.dsvs().empty() &&
                    views.readOnlyDsvs().empty());
        // `texture` is const and still holds its object, so the failed attempt has emptied the
        // holder and not the creation. That is what allows a retry with the same texture.
        EXPECT_EQ(views.create(texture, false, ResourceFormat::UNKNOWN), MADE) << "made whole once the device takes it";
    }
}

// A texture refused for its own data (initial data that does not fit it) on a usable device answers
// REFUSED, never "made" with nothing in it, and every holder it is handed to answers the same and
// stays empty.
TEST_F(TextureViewsTest, ATextureRefusedForItsDataIsARefusalInEveryHolder) {
    // An 8 by 8 texture of four bytes a texel needs 256 bytes, and these are 4. `box` only points
    // at them, so the vector has to outlive every call of `refused`.
    std::vector<uint8_t> tooFew(4, 0x7f);
    const ari::LockedTextureBox box{tooFew.data(), tooFew.size(), 4, 0};
    // A new creation for each use, because the creation is handed over to the holder or to `share`
    // and cannot be given out twice.
    const auto refused = [&] {
        return renderer.rc().createTexture(Tavi::TextureInitialDataView(&box, 1), 8, 8, 1, 1, UsageFlags::NONE,
                                           BindType::SHADER_RESOURCE, A8R8G8B8, Pool::GPU_READ_ONLY, "too few bytes");
    };
    const auto made = refused();
    EXPECT_EQ(made.object(), nullptr);
    EXPECT_EQ(made.answer(), Xjfx::DeviceAnswer::REFUSED);

    Tavi::TextureWithSRV single;
    EXPECT_EQ(single.setTexture(refused(), ResourceFormat::UNKNOWN), Xjfx::DeviceAnswer::REFUSED);
    Tavi::SharedTextureWithSRV shared;
    EXPECT_EQ(shared.setTexture(Tavi::share(refused()), ResourceFormat::UNKNOWN), Xjfx::DeviceAnswer::REFUSED);
    RenderTargetViews views;
    EXPECT_EQ(views.create(Tavi::share(refused()), false, ResourceFormat::UNKNOWN), Xjfx::DeviceAnswer::REFUSED);
    EXPECT_TRUE(views.empty());
}

// A creation whose object was handed over is empty and answers as an empty one, so a holder given
// it afterwards answers a refusal and stays empty (single and shared owners alike).
TEST_F(TextureViewsTest, ACreationWhoseObjectWasTakenAnswersAsAnEmptyOne) {
    const auto made = [&] {
        return renderer.rc().createTexture({}, 8, 8, 1, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE, A8R8G8B8,
                                           Pool::GPU_READ_ONLY, "taken");
    };
    Tavi::Creation<ari::Texture> single = made();
    ASSERT_EQ(single.answer(), MADE);
    // `take` moves the object out, and `kept` keeps the texture alive. What follows therefore
    // shows the creation emptied by the handover and not by the texture's end.
    const Tavi::ResourcePtr<ari::Texture> kept = single.take();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(single.object(), nullptr);
    // The answer was `MADE` three lines earlier. If it stayed so, a holder would report success
    // with a null texture.
    EXPECT_EQ(single.answer(), Xjfx::DeviceAnswer::REFUSED);
    Tavi::TextureWithSRV holder;
    EXPECT_EQ(holder.setTexture(std::move(single), ResourceFormat::UNKNOWN), Xjfx::DeviceAnswer::REFUSED);

    Tavi::SharedCreation<ari::Texture> shared = Tavi::share(made());
    ASSERT_EQ(shared.answer(), MADE);
    const std::shared_ptr<ari::Texture> keptShared = shared.take();
    EXPECT_EQ(shared.answer(), Xjfx::DeviceAnswer::REFUSED);
    Tavi::SharedTextureWithSRV sharedHolder;
    // Passed by copy and not moved, so the same emptied creation can be tried on the second holder
    // too.
    EXPECT_EQ(sharedHolder.setTexture(shared, ResourceFormat::UNKNOWN), Xjfx::DeviceAnswer::REFUSED);
    RenderTargetViews views;
    EXPECT_EQ(views.create(shared, false, ResourceFormat::UNKNOWN), Xjfx::DeviceAnswer::REFUSED);
    EXPECT_TRUE(views.empty());
}

// An entry of an empty set is empty whatever the device's state reads now: the set is what the
// device left when its views were made or released, and a state read again may differ from it.
TEST_F(TextureViewsTest, AnEmptySetAnswersEmptyInEveryState) {
    RenderTargetViews views;
    // Three levels without per-level views leave the shader-resource array empty although the
    // texture is there, which is the state the loop needs.
    ASSERT_EQ(views.create(texture2D(3, 1), false, ResourceFormat::UNKNOWN), MADE);
    // OK comes last, so the fixture is torn down with a device that reports itself usable.
    for (const ari::OpStatus status : {ari::OpStatus::FAIL, ari::OpStatus::OK}) {
        spy.script.deviceStatus = status;
        const auto srv = views.getSRV(1, 0, 0);
        EXPECT_FALSE(srv.valid());
        EXPECT_EQ(srv.getView(), nullptr);
    }
}

class TextureViewsDeathTest : public TextureViewsTest {
protected:
    // This style runs the test program anew for each death check instead of going on from a bare
    // fork, which would carry over only the calling thread. GoogleTest restores its flags after
    // each test, so the setting does not reach other suites.
    TextureViewsDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TextureViewsDeathTest, Misuse) {
    RenderTargetViews views;
    ASSERT_EQ(views.create(texture2D(3, 1), false, ResourceFormat::UNKNOWN), MADE);
    // Levels run from 0 to 2 here, so 3 is the first one refused.
    EXPECT_FATAL_ASSERTION(views.getRTV(3, 0, 0), "level < mipLevelCount");
    // A holder without a texture is a misuse and fatal, unlike a holder whose texture is there but
    // whose set is empty: that one returns an empty view.
    EXPECT_FATAL_ASSERTION(RenderTargetViews().getRTV(0, 0, 0),
                           "false && \"RenderTargetViews: Trying to get a resource view of invalid texture\"");
    // Per-level shader-resource views are not offered for cubes. The same cube with `false` is
    // accepted in the test of cube faces.
    EXPECT_FATAL_ASSERTION(static_cast<void>(views.create(cube(1), true, ResourceFormat::UNKNOWN)),
                           "texture->getTextureType() != ari::ResourceType::CUBETEXTURE");
}

TEST_F(TextureViewsTest, SingleOwnerHolder) {
    Tavi::TextureWithSRV holder;
    ASSERT_EQ(holder.setTexture(renderer.rc().createTexture({}, 8, 8, 1, 1, UsageFlags::NONE, SR_RT, A8R8G8B8,
                                                            Pool::GPU_READ_WRITE, "held"),
                                ResourceFormat::UNKNOWN),
              MADE);
    ASSERT_FALSE(holder.empty());
    ASSERT_NE(holder.pSRV(), nullptr);
    EXPECT_EQ(holder.pSRV()->getResource(), holder.pTexture());
    EXPECT_EQ(holder.pSRV()->getTextureNumMipLevels(), 1u);

    // Detaching gives the texture to the caller and drops the view with it, so the holder cannot
    // keep a view of a texture it no longer owns. The texture is used again further down.
    Tavi::ResourcePtr<ari::Texture> texture = holder.detachTexture();
    EXPECT_TRUE(holder.empty());
    EXPECT_EQ(holder.pSRV(), nullptr);
    ASSERT_NE(texture, nullptr);

    // A texture not made hands its making's answer on.
    EXPECT_EQ(holder.setTexture({nullptr, Xjfx::DeviceAnswer::MAKES_NONE}, ResourceFormat::UNKNOWN),
              Xjfx::DeviceAnswer::MAKES_NONE);
    EXPECT_TRUE(holder.empty());
    // A texture without the shader-resource flag is no failure: the holder keeps it, answers
    // `MADE` and has no view.
    EXPECT_EQ(holder.setTexture(renderer.rc().createTexture({}, 8, 8, 1, 1, UsageFlags::NONE, BindType::RENDER_TARGET,
                                                            A8R8G8B8, Pool::GPU_READ_WRITE, "no view"),
                                ResourceFormat::UNKNOWN),
              MADE);
    EXPECT_EQ(holder.pSRV(), nullptr);

    Tavi::SharedTextureWithSRV shared;
    // The texture detached from the single owner becomes a shared one, and gets a new view here
    // because the first was dropped at the detach.
    ASSERT_EQ(shared.setTexture({Tavi::makeSharedResource(std::move(texture)), MADE}, ResourceFormat::UNKNOWN), MADE);
    EXPECT_NE(shared.pSRV(), nullptr);
    const std::shared_ptr<ari::Texture> detached = shared.detachTexture();
    EXPECT_TRUE(shared.empty());
    // A count of 1 means that the caller is the only owner left: neither the holder nor its
    // dropped view still keeps a reference.
    EXPECT_EQ(detached.use_count(), 1);
}

} // namespace

} // namespace texture_views_tests
