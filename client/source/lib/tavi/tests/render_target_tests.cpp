/*
 * Checks how render targets turn their parameters into sizes, textures and views, and what drawing
 * and transfer calls do with a target that has nothing to give. The parameter tests need no
 * device; the others start a headless renderer over a scripted spy device, whose settings decide
 * what creation succeeds and whose record lists the device calls made. A typical test describes a
 * target, changes the script or runs a delete and create walk, then reads the target's size, views
 * and record. Tests with withheld targets also measure the command list, which has to stay empty.
 * The spy has to exist before the renderer, and a scripted refusal has to be in place before the
 * creation it is meant to hit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "raw_target_views.hpp"
#include "../../ari/tests/fatal_test_support.hpp"
#include "spy_device.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/render_targets/render_target_cache.hpp"
#include "tavi/swap_chain.hpp"
#include "tavi/textures/cube_render_target.hpp"
#include "tavi/textures/render_target.hpp"
#include "tavi/xj_fullscreen_quad.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"
#include "texture_conversion/zq_resil.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace render_target_tests {

namespace {

using ari::BindType;
using ari::MultisampleType;
using ari::ResourceFormat;
using meshfold::testing::HeadlessRenderer;
using Tavi::RenderTarget;
using Tavi::RenderTargetParams;

// Uses of a withheld target on a context, by name: each records nothing; the context is left
// bound to nothing.
struct TargetUse {
    const char* name;
    std::function<void()> use;
};
// The list is reset before a row and cleared after it, so a row that does record something fails
// under its own name and leaves nothing behind to fail the next one.
void expectEachRecordsNothing(Tavi::RenderCommandContext& context, std::initializer_list<TargetUse> uses) {
    for (const TargetUse& row : uses) {
        SCOPED_TRACE(row.name);
        context.reset();
        row.use();
        EXPECT_EQ(context.getListSize(), 0u) << "nothing to draw into or from";
        context.clearCommandList();
    }
    // The last row may have left one of the caller's targets bound. Unbinding here means the
    // context does not go on naming a target of the calling test.
    context.setRenderTarget(nullptr, nullptr);
}

// Positive extents are pixels; zero and negative ones are relative to the back buffer. A mip count
// of 0 asks for the full chain. Format, bind type and array size keep the defaults that NewTarget
// checks.
RenderTargetParams sized(int32_t width, int32_t height, uint32_t mipLevels = 1) {
    RenderTargetParams params;
    params.m_origWidth = width;
    params.m_origHeight = height;
    params.m_mipLevels = mipLevels;
    return params;
}

// Three mip levels are asked for on purpose: a multisampled texture has just one, and
// RelativeTargetsFollowTheResolution checks that the target reports the level made and not the
// three requested. The bind type leaves out shader access.
RenderTargetParams multisampled(int32_t width, int32_t height) {
    RenderTargetParams params = sized(width, height, 3);
    params.m_multiSampleType = static_cast<MultisampleType>(4);
    params.m_bindType = BindType::RENDER_TARGET;
    return params;
}

// A positive extent is taken as it stands. Any other is a right shift of the back buffer's extent
// by its negated value, and the two axes are worked out separately: 512 by -1 on 1920 x 1080 gives
// 512 by 540.
TEST(TaviRenderTargetParams, SizeRule) {
    struct Case {
        int32_t width, height;
        uint32_t expectedWidth, expectedHeight;
    };
    // The shift count wraps at 32. So -1 gives 1920 >> 1 = 960 and -2 gives 1080 >> 2 = 270, while
    // -32 shifts by nothing and gives the full extent, and -33 shifts by one like -1. The rows at
    // -32 and -33 pin down that wrap.
    for (const Case& c : std::vector<Case>{{-1, -2, 960, 270},
                                           {0, 0, 1920, 1080},
                                           {-32, -32, 1920, 1080},
                                           {-33, -3, 960, 135},
                                           {512, -1, 512, 540},
                                           {1, 300, 1, 300}}) {
        const RenderTargetParams::Size size = sized(c.width, c.height).calculateSize(1920, 1080);
        EXPECT_EQ(size.width_, c.expectedWidth) << c.width;
        EXPECT_EQ(size.height_, c.expectedHeight) << c.height;
    }
}

// A count of 0 becomes one level plus one for each halving of the longer edge until it reaches 1:
// 1000 halves nine times (500, 250, 125, 62, 31, 15, 7, 3, 1), so 10 levels, whichever axis it is
// on. A count that is not 0 is returned unchanged, which is why the relative size with 4 levels is
// accepted.
TEST(TaviRenderTargetParams, MipRule) {
    struct Case {
        int32_t width, height;
        uint32_t mipLevels, expected;
    };
    for (const Case& c :
         std::vector<Case>{{1000, 300, 0, 10}, {1024, 1024, 0, 11}, {1, 1, 0, 1}, {300, 1000, 0, 10}, {-1, -1, 4, 4}}) {
        EXPECT_EQ(sized(c.width, c.height, c.mipLevels).calculateMipLevel(), c.expected) << c.width << "x" << c.height;
    }
    // The free function takes plain pixel sizes and has to agree with the member for the same
    // edges.
    EXPECT_EQ(Tavi::calculateMipLevelCount(1000, 300), 10u);
    EXPECT_EQ(Tavi::calculateMipLevelCount(1, 1), 1u);
}

// A full chain is counted from pixel extents, and a relative extent has none until a back buffer
// is known. One relative axis is enough to stop, and 0 counts as relative too, hence the second
// line.
TEST(TaviRenderTargetParamsDeathTest, FullChainOfARelativeSize) {
    EXPECT_FATAL_ASSERTION(sized(-1, 300, 0).calculateMipLevel(), "m_origWidth > 0 && m_origHeight > 0");
    EXPECT_FATAL_ASSERTION(sized(300, 0, 0).calculateMipLevel(), "m_origWidth > 0 && m_origHeight > 0");
}

// The renderer started over the spy device.
// A start-up that could not make the device interface leaves its render context installed on the
// main thread without a swap chain: every reader of the back buffer answers "no back buffer", and
// the targets wait unmade for a device.
TEST(RenderTargetAfterAFailedStartUp, TheBackBufferReadersAnswerNoBackBuffer) {
    // The argument makes the device creation fail, which the ASSERT below confirms before anything
    // else is read. The spy is declared first so that the renderer starts over it and is destroyed
    // before it.
    SpyDeviceFactory spy(true);
    meshfold::testing::HeadlessRenderer renderer;
    ASSERT_FALSE(renderer.deviceCreated());
    const auto described = [](int32_t width, int32_t height) {
        Tavi::RenderTargetParams params;
        params.m_origWidth = width;
        params.m_origHeight = height;
        params.m_mipLevels = 1;
        return params;
    };
    const std::pair<const char*, std::function<void()>> readers[] = {
        {"a fixed target described",
         [&] {
             Tavi::RenderTarget target("failed start-up/fixed");
             // True here means that the description was accepted and not refused; it does not mean
             // that a texture exists. The size of a fixed target is known at once, while
             // isAllocated stays false until there is a device.
             EXPECT_TRUE(target.createWithParams(described(64, 64)));
             EXPECT_EQ(target.size().width_, 64u);
             EXPECT_FALSE(target.isAllocated());
         }},
        {"a relative target described",
         [&] {
             Tavi::RenderTarget target("failed start-up/relative");
             EXPECT_TRUE(target.createWithParams(described(-1, -1)));
             // With no back buffer there is nothing to shift, so the relative size reads 0 and not
             // a guess.
             EXPECT_EQ(target.size().width_, 0u);
             EXPECT_FALSE(target.isAllocated());
         }},
        {"the borrowed back buffer",
         [] {
             const Tavi::BackBufferReading reading = Tavi::borrowedBackBuffer();
             // The reading is either Missing or Held, and the caller has to handle both. This row
             // wants Missing with an empty state, since no device was made whose state could be
             // given as the reason.
             EXPECT_TRUE(reading.answer<bool>(
                 [](const Tavi::BackBufferReading::Missing& missing) { return !missing.state.has_value(); },
                 [](const Tavi::BackBufferReading::Held&) { return false; }));
             // A missing back buffer still answers a width, 1280 here, so code that lays things
             // out by the shown size does not have to work with zero.
             EXPECT_EQ(Tavi::shownSize(reading).width, 1280u);
         }},
        {"a multisampled target described",
         [&] {
             Tavi::RenderTarget target("failed start-up/multisampled");
             Tavi::RenderTargetParams params = described(64, 64);
             params.m_multiSampleType = static_cast<ari::MultisampleType>(4);
             // The sample count cannot be judged without a device, so this is accepted and left
             // waiting. On a usable device that lacks support the same call answers false, as the
             // refusal tests below show.
             EXPECT_TRUE(target.createWithParams(params));
             EXPECT_FALSE(target.isAllocated());
         }},
        {"the borrowed presentation",
         [] { EXPECT_EQ(Tavi::presentationOf(Tavi::borrowRenderContext()), Tavi::Presentation::NO_SWAP_CHAIN); }},
        {"the target cache",
         [&] {
             Tavi::RenderTargetCache cache;
             // Called for what it does to the parameters; the pool it returns is not needed. With
             // no back buffer there is no pixel size to put in place of -1, so the value has to
             // come through unchanged.
             Tavi::RenderTargetParams params = described(-1, -2);
             (void)cache.normalizeParamsAndGetPool(params);
             EXPECT_EQ(params.m_origWidth, -1) << "kept relative";
         }},
    };
    for (const auto& [name, read] : readers) {
        SCOPED_TRACE(name);
        read();
    }
}

// Gives a test its own scripted device and a renderer started on it, so script changes and
// recorded events do not carry over from one test to the next.
class RenderTargetTest : public ::testing::Test {
protected:
    // Reads the size from the swap chain at the time of the call, so tests compare against the
    // back buffer that really exists and not against a fixed resolution.
    Tavi::SwapChain::Size backBuffer() { return Tavi::shownSize(renderer.rc().swapChain()->backBuffer()); }

    // Keep this member before the renderer. Members are built in order and destroyed in reverse,
    // so the spy is in place when the renderer creates its device and is still there when the
    // renderer shuts down.
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
};

// A target that was never described has usable defaults but no extent. Its view getters have to
// answer invalid surfaces, and ensureAllocated has to answer false, without a texture being there
// to ask.
TEST_F(RenderTargetTest, NewTarget) {
    RenderTarget target("rt/new");
    EXPECT_EQ(target.format(), ResourceFormat::A8R8G8B8);
    EXPECT_EQ(target.getLevelCount(), 1u);
    EXPECT_EQ(target.getArraySize(), 1u);
    EXPECT_EQ(target.width(), 0u);
    EXPECT_EQ(target.height(), 0u);
    EXPECT_EQ(target.textureMemoryUsed(), 0u);
    EXPECT_EQ(target.pool(), ari::Pool::GPU_READ_WRITE);
    EXPECT_EQ(target.params().m_bindType, BindType::SHADER_RESOURCE | BindType::RENDER_TARGET);
    EXPECT_EQ(raw(target).sharedTexture().get(), nullptr);
    EXPECT_FALSE(target.ensureAllocated()) << "no size yet";
    EXPECT_FALSE(raw(target).getRTVSurface(0, 0, 0).valid());
    EXPECT_FALSE(raw(target).getSRVSurface(0, 0, 0).valid());
    EXPECT_FALSE(raw(target).getDSVSurface(0, 0, 0).valid());
    EXPECT_FALSE(target.pSurface(0).valid());
}

TEST_F(RenderTargetTest, AllocatedTarget) {
    RenderTarget target("rt/plain");
    // Mip count 0 on 256 x 128 follows the longer edge: 256 is halved eight times to reach 1, so
    // nine levels. The target, its texture and its render target views all have to agree on that
    // number.
    EXPECT_TRUE(target.createWithParams(sized(256, 128, 0)));
    EXPECT_EQ(target.width(), 256u);
    EXPECT_EQ(target.height(), 128u);
    EXPECT_EQ(target.getLevelCount(), 9u);
    ASSERT_NE(raw(target).sharedTexture().get(), nullptr);
    EXPECT_EQ(raw(target).sharedTexture().get()->getLevelCount(), 9u);
    EXPECT_EQ(raw(target).sharedTexture().get()->getBaseLevelDesc().pool_, ari::Pool::GPU_READ_WRITE);
    EXPECT_EQ(target.status(), Tavi::BaseTexture::STATUS_READY);
    EXPECT_NE(raw(target).sharedSRV().getView().get(), nullptr);
    EXPECT_EQ(target.renderTargetViewCount(), 9u);
    // The first argument is the mip level: level 2 of a 256 wide texture is 256 >> 2 = 64 wide.
    const auto rtv = raw(target).getRTVSurface(2, 0, 0);
    ASSERT_TRUE(rtv.valid());
    EXPECT_EQ(rtv.getDesc().width_, 64u);
    // pSurface takes the level as well, and what it hands out has to name level 1, element 0 of
    // the target's own texture.
    EXPECT_EQ(target.pSurface(1).takenIn(Tavi::DeviceState::USABLE, "made")->get(),
              ari::TextureSubResource(raw(target).sharedTexture().get(), 1, 0));

    // A new set of parameters replaces the texture.
    ari::Texture* first = raw(target).sharedTexture().get();
    EXPECT_TRUE(target.createWithParams(sized(32, 32)));
    EXPECT_NE(raw(target).sharedTexture().get(), first);
    EXPECT_EQ(target.renderTargetViewCount(), 1u);

    // Release drops the texture and keeps the status; the next ensureAllocated makes it again.
    target.release();
    EXPECT_EQ(raw(target).sharedTexture().get(), nullptr);
    EXPECT_EQ(target.status(), Tavi::BaseTexture::STATUS_READY);
    EXPECT_TRUE(target.ensureAllocated());
}

// 256 x 256 A8R8G8B8 with 9 levels and 2 elements: the nine level sizes times 2.
// A surface a target handed out keeps its texture: a walk that drops the target and a flush of the
// deletions that follows leave it whole for a read-back and an image made from it.
TEST_F(RenderTargetTest, ASurfaceHandedOutOutlivesTheWalkThatDropsTheTarget) {
    RenderTarget target("rt/surface");
    ASSERT_TRUE(target.createWithParams(sized(4, 2)));
    const Tavi::HeldSurface surface = target.pSurface(0);
    ASSERT_TRUE(surface.valid());
    // The size is absolute, so the target belongs to the unmanaged walk and this call drops its
    // texture. The ASSERT that follows proves that the target itself has nothing left, so what the
    // surface still reads comes from its own hold.
    target.deleteUnmanagedObjects();
    ASSERT_FALSE(target.pSurface(0).valid());
    // Dropped objects wait in a deferred queue. Without this flush the texture might still be
    // alive just because its deletion was pending, and the check below would prove nothing about
    // the surface.
    renderer.rc().flushDeferredDeletions();
    EXPECT_EQ(surface.takenIn(Tavi::DeviceState::USABLE, "held")->get().getDesc().width_, 4u);
}

TEST_F(RenderTargetTest, TextureMemory) {
    RenderTarget target("rt/memory");
    RenderTargetParams params = sized(256, 256, 9);
    params.m_arraySize = 2;
    ASSERT_TRUE(target.createWithParams(params));
    // Sums width times height times 4 bytes over the edges 256, 128 and so on down to 1: 262144 +
    // 65536 + ... + 4 = 349524 bytes. The division takes edge 1 to 0, which ends the loop after
    // nine passes. Two array elements double the sum to 699048.
    uint32_t levels = 0;
    for (uint32_t edge = 256; edge >= 1; edge /= 2) {
        levels += edge * edge * 4;
    }
    EXPECT_EQ(target.textureMemoryUsed(), levels * 2);
    EXPECT_EQ(target.getArraySize(), 2u);
}

// The must-show case: targets sized from the back buffer have their size and views, drop them when
// the resolution-dependent objects go and come back at the new size; absolute targets ignore it.
TEST_F(RenderTargetTest, RelativeTargetsFollowTheResolution) {
    // Taken before any walk, because the first set of checks is relative to the starting size and
    // the second to 1920 x 1080.
    const Tavi::SwapChain::Size start = backBuffer();
    RenderTarget half("rt/half");
    RenderTarget full("rt/full-msaa");
    RenderTarget absolute("rt/absolute");
    RenderTarget mixed("rt/absolute-width");
    // The four targets cover the cases: both axes relative, full size with multisampling, both
    // axes absolute, and one axis of each kind.
    half.createWithParams(sized(-1, -2));
    full.createWithParams(multisampled(0, 0));
    absolute.createWithParams(sized(100, 50));
    mixed.createWithParams(sized(64, -1));

    EXPECT_EQ(half.width(), start.width / 2);
    EXPECT_EQ(half.height(), start.height / 4);
    EXPECT_EQ(full.width(), start.width);
    EXPECT_EQ(full.height(), start.height);
    EXPECT_EQ(mixed.height(), start.height / 2);
    for (RenderTarget* target : {&half, &full, &absolute, &mixed}) {
        EXPECT_TRUE(raw(*target).getRTVSurface(0, 0, 0).valid()) << target->resourceID();
    }
    ASSERT_NE(raw(full).sharedTexture().get(), nullptr);
    EXPECT_EQ(raw(full).sharedTexture().get()->getLevelCount(), 1u) << "multisampled textures have one level";
    EXPECT_EQ(raw(full).sharedTexture().get()->getBaseLevelDesc().multiSampleType_, static_cast<MultisampleType>(4));
    EXPECT_EQ(full.getLevelCount(), 1u) << "the three levels asked for are not made";
    // These two addresses tell a kept texture from a remade one after the walks. They are compared
    // and never dereferenced.
    ari::Texture* absoluteTexture = raw(absolute).sharedTexture().get();
    ari::Texture* mixedTexture = raw(mixed).sharedTexture().get();

    // The resolution changes to 1920 x 1080 as the swap chain's device reset announces it.
    Tavi::DeviceCallback::deleteAllResolutionDependentObjects();
    EXPECT_EQ(raw(half).sharedTexture().get(), nullptr);
    EXPECT_EQ(raw(full).sharedTexture().get(), nullptr);
    EXPECT_FALSE(raw(half).getRTVSurface(0, 0, 0).valid());
    EXPECT_EQ(half.textureMemoryUsed(), 0u);
    EXPECT_EQ(raw(absolute).sharedTexture().get(), absoluteTexture);
    EXPECT_EQ(raw(mixed).sharedTexture().get(), nullptr) << "either relative extent makes the target relative";
    // Shows that the mixed target did have a texture before the walk, so the null above is a drop
    // and not a creation that never worked.
    EXPECT_NE(mixedTexture, nullptr);

    // The new size arrives as arguments, and the targets take their extents from it: 1920 >> 1 =
    // 960 and 1080 >> 2 = 270 for the half target, 1080 >> 1 = 540 for the mixed one, whose width
    // stays at 64.
    Tavi::DeviceCallback::createAllResolutionDependentObjects(1920, 1080);
    EXPECT_EQ(half.width(), 960u);
    EXPECT_EQ(half.height(), 270u);
    EXPECT_EQ(full.width(), 1920u);
    EXPECT_EQ(full.height(), 1080u);
    ASSERT_TRUE(raw(half).getRTVSurface(0, 0, 0).valid());
    EXPECT_EQ(raw(half).getRTVSurface(0, 0, 0).getDesc().width_, 960u);
    ASSERT_TRUE(raw(full).getRTVSurface(0, 0, 0).valid());
    EXPECT_EQ(raw(full).getRTVSurface(0, 0, 0).getDesc().height_, 1080u);
    // Same address as before both walks: the absolute target was not remade at the same size, it
    // was left alone.
    EXPECT_EQ(raw(absolute).sharedTexture().get(), absoluteTexture);
    EXPECT_EQ(absolute.width(), 100u);
    ASSERT_NE(raw(mixed).sharedTexture().get(), nullptr);
    EXPECT_EQ(raw(mixed).sharedTexture().get()->getBaseLevelDesc().height_, 540u);
    EXPECT_EQ(mixed.height(), 540u);
}

// A device reset through the swap chain drops relative targets and makes them again at the back
// buffer's size; absolute targets keep their texture.
TEST_F(RenderTargetTest, DeviceResetRemakesRelativeTargets) {
    RenderTarget relative("rt/relative");
    RenderTarget absolute("rt/absolute");
    relative.createWithParams(sized(-1, -1));
    absolute.createWithParams(sized(64, 64));
    // Serves as an address to compare with after the reset, which drops this texture.
    const ari::Texture* before = raw(relative).sharedTexture().get();
    ari::Texture* absoluteTexture = raw(absolute).sharedTexture().get();
    ASSERT_TRUE(renderer.rc().resetDevice(ZQ::Windowing::DisplayMode{}, ZQ::Windowing::WindowMode::WINDOWED, false));
    ASSERT_NE(raw(relative).sharedTexture().get(), nullptr);
    EXPECT_NE(raw(relative).sharedTexture().get(), before);
    // Read after the reset and not before it, since the remade target has to match the resolution
    // that the reset ended with.
    const Tavi::RenderContext::Size resolution = renderer.rc().getMainSceneResolution();
    EXPECT_EQ(relative.width(), resolution.width / 2);
    EXPECT_EQ(relative.height(), resolution.height / 2);
    EXPECT_EQ(raw(absolute).sharedTexture().get(), absoluteTexture);
}

// Losing the unmanaged objects drops absolute targets only; they come back with them.
TEST_F(RenderTargetTest, UnmanagedObjectsDropAbsoluteTargets) {
    RenderTarget relative("rt/relative");
    RenderTarget absolute("rt/absolute");
    relative.createWithParams(sized(-1, -1));
    absolute.createWithParams(sized(64, 64));
    ari::Texture* relativeTexture = raw(relative).sharedTexture().get();

    // The counterpart of the resolution walk: a target answers to one of the two walks, chosen by
    // whether its size is relative. If a target answered to both, a reset that runs both would
    // make its texture twice.
    Tavi::DeviceCallback::deleteAllUnmanaged(true);
    EXPECT_EQ(raw(absolute).sharedTexture().get(), nullptr);
    EXPECT_EQ(raw(relative).sharedTexture().get(), relativeTexture);
    Tavi::DeviceCallback::createAllUnmanaged();
    ASSERT_NE(raw(absolute).sharedTexture().get(), nullptr);
    EXPECT_EQ(absolute.width(), 64u);
    EXPECT_EQ(raw(relative).sharedTexture().get(), relativeTexture);
}

// The usable device refuses a target (its sample count, or the texture itself without a loss, as
// when its memory is exhausted): the creation answers so, the target records it, every use of its
// missing views draws nothing, and the target is made once the device makes it.
TEST_F(RenderTargetTest, ATargetTheUsableDeviceRefusesLeavesNoTexture) {
    // Copied before any row changes the script. The last row builds its device info from this copy
    // both ways, so one capability changes and the rest stays as the renderer was started with.
    const ari::device::DeviceInfo fullInfo = renderer.rc().createdDeviceInfo();
    // One row for each way to be refused. The flags choose the parameters that provoke it,
    // script(true) starts the refusal and script(false) ends it, and logged is the message that
    // tells this refusal from the others.
    const struct {
        const char* name;
        bool multisampledTarget;
        bool perLevelViews;
        std::function<void(bool refusing)> script;
        const char* logged;
    } refusals[] = {
        {"the sample count unsupported", true, false,
         [this](bool refusing) { spy.script.multisamplingSupported = !refusing; },
         "INFO: [Tavi] RenderTarget : Cannot create multisampled RT surface."},
        {"the multisampled texture refused", true, false,
         [this](bool refusing) { spy.script.createStatus = refusing ? ari::OpStatus::FAIL : ari::OpStatus::OK; },
         "ERROR: [Tavi] The device refused to create a multisampled texture without a loss; it is not made."},
        {"the texture refused", false, false,
         [this](bool refusing) { spy.script.createStatus = refusing ? ari::OpStatus::FAIL : ari::OpStatus::OK; },
         "ERROR: [Tavi] The device refused to create a texture without a loss; it is not made."},
        {"a view refused", false, false,
         [this](bool refusing) {
             // The hook is given the kind of object being made and sets the status for it.
             // Textures therefore succeed and only the view fails, which shows that a target with
             // a texture but a missing view gives the texture up as well.
             spy.script.onCreate = [this, refusing](const std::string& what) {
                 spy.script.createStatus = refusing && what == "ResourceView" ? ari::OpStatus::FAIL : ari::OpStatus::OK;
             };
         },
         "ERROR: [Tavi] The device refused to create a view without a loss; it is not made."},
        {"views of single levels on a device that makes none", false, true,
         [this, &fullInfo](bool refusing) {
             ari::device::DeviceInfo info = fullInfo;
             // Turned off, the device cannot give the shader a single mip level, which matters
             // only to targets that ask for such views; hence the three levels and
             // m_perSubresourceSRVs set further down.
             info.caps_.supportsSubTextureSRVs_ = !refusing;
             spy.script.deviceInfo = info;
         },
         "ERROR: [Tavi] RenderTargetViews : the device makes no shader views of single levels"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // Made before the refusal starts, so it is a working destination. When the quad draws the
        // refused target into it and nothing is recorded, the missing source is the reason.
        RenderTarget into("rt/into");
        EXPECT_TRUE(into.createWithParams(sized(64, 64)));
        RenderTargetParams colourParams = refusal.multisampledTarget ? multisampled(64, 64) : sized(64, 64);
        if (refusal.perLevelViews) {
            colourParams.m_mipLevels = 3;
            colourParams.m_perSubresourceSRVs = true;
        }
        // Starts from the colour parameters so that it meets the same refusal, then switches to a
        // depth format and bind type with a single level.
        RenderTargetParams depthParams = colourParams;
        depthParams.m_mipLevels = 1;
        depthParams.m_format = ResourceFormat::D24S8;
        depthParams.m_bindType = BindType::DEPTH_STENCIL | BindType::SHADER_RESOURCE;
        refusal.script(true);
        // Capture starts here, after the working target was made, and is new for each row, so a
        // message from an earlier row cannot satisfy the check.
        const meshfold::testing::LogCapture log;
        RenderTarget target("rt/refused");
        // False is the answer for a refusal by a usable device. A lost device or a missing back
        // buffer answers true and leaves the target waiting, so callers can tell the two apart.
        EXPECT_FALSE(target.createWithParams(colourParams));
        EXPECT_EQ(raw(target).sharedTexture().get(), nullptr);
        EXPECT_FALSE(target.ensureAllocated());
        EXPECT_EQ(target.width(), 64u) << "sized without a texture";
        EXPECT_TRUE(log.contains(refusal.logged));
        EXPECT_EQ(target.rtvForBinding(0).record, Tavi::TargetRecord::REFUSED_BY_THE_DEVICE);
        RenderTarget depth("rt/refused depth");
        EXPECT_FALSE(depth.createWithParams(depthParams));
        // A refusal must not be taken for a device loss. If the state changed here, the renderer
        // would start to recover a device that works.
        EXPECT_EQ(renderer.rc().deviceState(), Tavi::DeviceState::USABLE);

        Tavi::RenderCommandContextPtr context = renderer.rc().createRenderCommandContext(2, 16, 4096);
        expectEachRecordsNothing(*context,
                                 {
                                     {"clearing a configuration of both",
                                      [&] {
                                          // The clear goes through a configuration object and not
                                          // through the context's bound targets, so it is a
                                          // separate path to the missing views from the binding in
                                          // the next row.
                                          Tavi::RenderTargetConfiguration config;
                                          config.setRenderTarget(0, &target, 0);
                                          config.setDepthStencilSurface(&depth, 0);
                                          context->clearTargets(config,
                                                                Tavi::RenderCommandContext::CLEAR_TARGET |
                                                                    Tavi::RenderCommandContext::CLEAR_DEPTH,
                                                                0x1u, 1.0f, 0);
                                      }},
                                     {"binding both and clearing with the quad",
                                      [&] {
                                          context->setRenderTarget(&target, &depth);
                                          renderer.rc().fsQuad()->clearChannel(*context, {1.0f, 0.0f, 0.0f, 1.0f});
                                      }},
                                     {"drawing the colour target with the quad",
                                      [&] {
                                          // The destination is valid and its binding alone adds
                                          // nothing to the list, so the row isolates the source:
                                          // srvForDrawing has no view to give and the draw has to
                                          // be left out.
                                          context->setRenderTarget(&into, nullptr);
                                          renderer.rc().fsQuad()->drawTexture(*context, target.srvForDrawing(), true);
                                      }},
                                 });

        refusal.script(false);
        // The target kept its parameters through the refusal, so asking again is enough; it does
        // not have to be described a second time.
        EXPECT_TRUE(target.ensureAllocated());
        EXPECT_EQ(target.rtvForBinding(0).record, Tavi::TargetRecord::MADE);
    }
    // The hook captures the test object and stays installed after its row, answering OK for
    // whatever is made. It is removed so that later creations go by the script's own status again.
    spy.script.onCreate = nullptr;
}

// Views of the caller's own texture that the usable device refuses are recorded as the target's
// refusal, so a use of either kind of target withholds them instead of taking them for the
// caller's error; given again once the device takes them, they are made and the target reads made.
TEST_F(RenderTargetTest, ViewsOfTheCallersTextureTheDeviceRefusesAreRecorded) {
    Tavi::RenderContext& rc = renderer.rc();
    // Both textures are made while the device still accepts everything, so the failure set up
    // below can hit nothing but the views.
    const Tavi::SharedCreation<ari::Texture> texture = Tavi::share(
        rc.createTexture({}, 64, 64, 1, 1, ari::UsageFlags::NONE, BindType::RENDER_TARGET | BindType::SHADER_RESOURCE,
                         ResourceFormat::A8R8G8B8, ari::Pool::GPU_READ_WRITE, "rt/callers"));
    const Tavi::SharedCreation<ari::Texture> cubeTexture = Tavi::share(
        rc.createCubeTexture({}, 32, 1, 1, ari::UsageFlags::NONE, BindType::RENDER_TARGET | BindType::SHADER_RESOURCE,
                             ResourceFormat::A8R8G8B8, ari::Pool::GPU_READ_WRITE, "cube/callers"));
    ASSERT_TRUE(texture.object() && cubeTexture.object());
    RenderTarget target("rt/callers");
    Tavi::CubeRenderTarget cube("cube/callers");
    const meshfold::testing::LogCapture log;
    // The refusal covers just the two createResourceViews calls. It is lifted before the working
    // target and the context are made, which need a device that creates.
    spy.script.createStatus = ari::OpStatus::FAIL;
    target.createResourceViews(texture);
    cube.createResourceViews(cubeTexture);
    spy.script.createStatus = ari::OpStatus::OK;
    EXPECT_TRUE(log.contains("ERROR: [Tavi] The device refused to create a view without a loss; it is not made."));
    EXPECT_EQ(target.rtvForBinding(0).record, Tavi::TargetRecord::REFUSED_BY_THE_DEVICE);
    EXPECT_EQ(cube.rtvForBinding(ari::CubeMapFace::POSITIVE_X, 0).record, Tavi::TargetRecord::REFUSED_BY_THE_DEVICE);

    RenderTarget into("rt/into");
    ASSERT_TRUE(into.createWithParams(sized(64, 64)));
    Tavi::RenderCommandContextPtr context = rc.createRenderCommandContext(2, 16, 4096);
    expectEachRecordsNothing(
        *context, {
                      {"binding the target and clearing with the quad",
                       [&] {
                           context->setRenderTarget(&target, nullptr);
                           rc.fsQuad()->clearChannel(*context, {1.0f, 0.0f, 0.0f, 1.0f});
                       }},
                      {"drawing the target with the quad",
                       [&] {
                           context->setRenderTarget(&into, nullptr);
                           rc.fsQuad()->drawTexture(*context, target.srvForDrawing(), true);
                       }},
                      {"clearing a face of the cube",
                       [&] { context->clearRenderTarget(cube.rtvToClear(ari::CubeMapFace::POSITIVE_X, 0), 0); }},
                  });

    // The same textures are passed again. A recorded refusal is not final: the new call replaces
    // the record, and the size and the view count then come from the caller's texture, 64 wide
    // with one level.
    target.createResourceViews(texture);
    cube.createResourceViews(cubeTexture);
    EXPECT_EQ(target.renderTargetViewCount(), 1u);
    EXPECT_EQ(target.rtvForBinding(0).record, Tavi::TargetRecord::MADE);
    EXPECT_EQ(target.width(), 64u) << "sized by the caller's texture";
    EXPECT_EQ(cube.rtvForBinding(ari::CubeMapFace::POSITIVE_X, 0).record, Tavi::TargetRecord::MADE);
}

// A target given the caller's texture reads what that texture's making answered: refused by the
// usable device, or not made in the device's state; neither is the caller's error to bind.
TEST_F(RenderTargetTest, ACallersTextureNotMadeIsRecordedAsItsMakingAnswered) {
    Tavi::RenderContext& rc = renderer.rc();
    // Pairs the answer that came with a missing texture and the record it has to become: REFUSED
    // stays a refusal, while MAKES_NONE means that the device's state stood in the way, so the
    // target waits for a later walk.
    const struct {
        const char* name;
        Xjfx::DeviceAnswer answer;
        Tavi::TargetRecord record;
    } rows[] = {
        {"refused by the usable device", Xjfx::DeviceAnswer::REFUSED, Tavi::TargetRecord::REFUSED_BY_THE_DEVICE},
        {"not made in the device's state", Xjfx::DeviceAnswer::MAKES_NONE, Tavi::TargetRecord::WAITING_FOR_A_WALK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RenderTarget target("rt/not made");
        Tavi::CubeRenderTarget cube("cube/not made");
        // A null texture alone would not say why it is missing. The answer travels beside it, and
        // the target takes its record from that.
        target.createResourceViews({nullptr, row.answer});
        cube.createResourceViews({nullptr, row.answer});
        EXPECT_EQ(target.rtvForBinding(0).record, row.record);
        EXPECT_EQ(cube.rtvForBinding(ari::CubeMapFace::POSITIVE_X, 0).record, row.record);
    }
    // The creator's own refusal, carried to the target with the texture.
    const meshfold::testing::LogCapture log;
    spy.script.createStatus = ari::OpStatus::FAIL;
    const Tavi::SharedCreation<ari::Texture> refused = Tavi::share(
        rc.createTexture({}, 64, 64, 1, 1, ari::UsageFlags::NONE, BindType::RENDER_TARGET | BindType::SHADER_RESOURCE,
                         ResourceFormat::A8R8G8B8, ari::Pool::GPU_READ_WRITE, "rt/refused"));
    // Restored before the target sees the texture. The refusal recorded below can then come only
    // from the answer carried with the shared creation, since the device itself would accept views
    // again.
    spy.script.createStatus = ari::OpStatus::OK;
    RenderTarget target("rt/refused");
    target.createResourceViews(refused);
    EXPECT_EQ(target.rtvForBinding(0).record, Tavi::TargetRecord::REFUSED_BY_THE_DEVICE);
    Tavi::RenderCommandContextPtr context = rc.createRenderCommandContext(2, 16, 4096);
    expectEachRecordsNothing(*context, {{"binding the target and clearing with the quad", [&] {
                                             context->setRenderTarget(&target, nullptr);
                                             rc.fsQuad()->clearChannel(*context, {1.0f, 0.0f, 0.0f, 1.0f});
                                         }}});
}

// A read-back, copy, resolve, update, clear or mip generation of a surface its target could not make
// (the device refused its sample count; a window-relative size that comes to nothing) does nothing, in whichever place
// the surface is given: a direct one answers so with no device job, a recorded one records nothing.
TEST_F(RenderTargetTest, ATransferOfASurfaceTheTargetCouldNotMakeDoesNothing) {
    // Set before the targets are described, so the multisampled one is refused while the
    // single-sampled one further down is still made.
    spy.script.multisamplingSupported = false;
    spy.script.needsStagingTexture = true;
    RenderTarget refused("rt/refused");
    EXPECT_FALSE(refused.createWithParams(multisampled(64, 64)));
    RenderTarget waiting("rt/waiting");
    // A shift by 31 brings any real back buffer extent to 0, for example 1280 >> 31 = 0; -32 would
    // wrap round to the full size. The call answers true because an empty size is a reason to wait
    // and not a refusal.
    EXPECT_TRUE(waiting.createWithParams(sized(-31, -31))) << "the back buffer shifted to nothing";
    RenderTarget made("rt/made");
    ASSERT_TRUE(made.createWithParams(sized(64, 64)));
    Tavi::RenderContext& rc = renderer.rc();
    Tavi::RenderCommandContextPtr context = rc.createRenderCommandContext(2, 16, 4096);
    std::atomic<ari::OpStatus> status{ari::OpStatus::OK};
    // The bodies are empty because the rows judge a transfer by its answer, the list size and the
    // device events, and never by the pixels moved.
    const auto read = [](const ari::TextureSubResource&, const ari::LockedTextureBox&) {};
    const auto write = [](const ari::TextureSubResource&, ari::LockedTextureBox&) {};
    const auto fill = [](const ari::TextureSubResource&, const Tavi::TextureDataDescriptor&) {};
    // The two missing targets differ in the reason, refused and waiting, and have to behave alike
    // in every row.
    for (const RenderTarget* missing : {&refused, &waiting}) {
        SCOPED_TRACE(missing->resourceID());
        const struct {
            const char* name;
            // Says whether the call claims to have done something: a success status, an image or a
            // recorded command. Calls without a result return false here, so for those rows the
            // list size and the event count carry the check.
            std::function<bool()> did;
        } uses[] = {
            {"read back", [&] { return ari::success(rc.readbackTexture(missing->pSurface(0), {}, read)); }},
            {"read back through it",
             [&] { return ari::success(rc.readbackTexture(made.pSurface(0), missing->pSurface(0), read)); }},
            {"copied into an image", [&] { return rc.createResILImage(missing->pSurface(0)) != nullptr; }},
            {"updated",
             [&] {
                 rc.updateTexture(missing->pSurface(0), {}, nullptr, write);
                 return false;
             }},
            {"updated through it",
             [&] {
                 // The second surface is the one the update goes through. The destination is valid
                 // here, so the row shows that a missing surface in that place stops the job just
                 // as a missing destination does.
                 rc.updateTexture(made.pSurface(0), missing->pSurface(0), nullptr, write);
                 return false;
             }},
            {"copied from",
             [&] {
                 return context->copyTextureSubResource(missing->pSurface(0), nullptr, made.pSurface(0), nullptr) !=
                        nullptr;
             }},
            {"copied into",
             [&] {
                 return context->copyTextureSubResource(made.pSurface(0), nullptr, missing->pSurface(0), nullptr) !=
                        nullptr;
             }},
            {"resolved from",
             [&] { return context->resolveSubResource(missing->pSurface(0), made.pSurface(0)) != nullptr; }},
            {"resolved into",
             [&] { return context->resolveSubResource(made.pSurface(0), missing->pSurface(0)) != nullptr; }},
            {"update recorded",
             [&] {
                 context->updateTexture(missing->pSurface(0), {}, nullptr, fill);
                 return false;
             }},
            {"update recorded through it",
             [&] {
                 context->updateTexture(made.pSurface(0), missing->pSurface(0), nullptr, fill);
                 return false;
             }},
            {"update recorded from list memory",
             [&] {
                 // Room for a 64 x 64 image at 4 bytes a pixel, 16384 bytes, is taken from the
                 // list before the call. The list still has to measure as empty afterwards, so
                 // this memory does not count as a recorded command.
                 context->updateTextureAsync(missing->pSurface(0), {}, nullptr,
                                             context->allocateFromCommandList(64 * 64 * 4));
                 return false;
             }},
            {"read-back recorded",
             [&] {
                 return context->readbackTexture(missing->pSurface(0), nullptr, {}, ari::SurfaceInfo{}, 0, &status) !=
                        nullptr;
             }},
            {"cleared",
             [&] {
                 context->clearRenderTarget(missing->rtvToClear(0, 0, 0), 0);
                 return false;
             }},
            {"depth cleared",
             [&] {
                 context->clearDepthStencil(missing->dsvToClear(0, 0, 0), 1.0f, 0, 3);
                 return false;
             }},
            {"cleared for unordered access with floats",
             [&] {
                 // The float and the integer clear are separate overloads, chosen by the array
                 // type, so the missing view has to be caught in both.
                 return context->clearUnorderedAccessView(missing->uavToClear(0, 0, 0), std::array<float, 4>{}) !=
                        nullptr;
             }},
            {"cleared for unordered access with integers",
             [&] {
                 return context->clearUnorderedAccessView(missing->uavToClear(0, 0, 0), std::array<uint32_t, 4>{}) !=
                        nullptr;
             }},
            {"mips generated",
             [&] {
                 context->generateMips(missing->srvForMips());
                 return false;
             }},
            {"copied whole from",
             [&] { return context->copyTexture(missing->textureToCopy(), made.textureToCopy()) != nullptr; }},
            {"copied whole into",
             [&] { return context->copyTexture(made.textureToCopy(), missing->textureToCopy()) != nullptr; }},
        };
        for (const auto& row : uses) {
            SCOPED_TRACE(row.name);
            context->reset();
            // Making the targets already left events in the record, so the row compares with the
            // count at its start and does not expect zero.
            const size_t events = spy.record.recordedEvents().size();
            EXPECT_FALSE(row.did());
            // Direct calls may hand work to the submission thread. Without this wait a wrongly
            // queued job could reach the spy after the count below was read, and the row would
            // pass by mistake.
            rc.waitForGPUSubmissionThreadToCompleteJobs();
            EXPECT_EQ(context->getListSize(), 0u);
            EXPECT_EQ(spy.record.recordedEvents().size(), events) << "no device job";
            context->clearCommandList();
        }
    }
}

// A texture that cannot be made (here while the device is lost) is tried again later.
TEST_F(RenderTargetTest, FailedCreationIsRetried) {
    // Both settings are needed: the failed creation stops the texture, and the failed device
    // status marks it as a loss. With the creation failing alone, the target would be recorded as
    // refused and createWithParams would answer false.
    spy.script.deviceStatus = ari::OpStatus::FAIL;
    spy.script.createStatus = ari::OpStatus::FAIL;
    const meshfold::testing::LogCapture log;
    RenderTarget target("rt/lost");
    EXPECT_TRUE(target.createWithParams(sized(64, 64)));
    EXPECT_EQ(raw(target).sharedTexture().get(), nullptr);
    EXPECT_EQ(target.status(), Tavi::BaseTexture::STATUS_NOT_READY);
    EXPECT_TRUE(log.contains("INFO: [Tavi] RenderTarget : Cannot create render target texture"));

    spy.script.deviceStatus = ari::OpStatus::OK;
    spy.script.createStatus = ari::OpStatus::OK;
    // The size is absolute, so it is the unmanaged walk that tries this target again. Nothing in
    // the test describes it a second time.
    Tavi::DeviceCallback::createAllUnmanaged();
    EXPECT_NE(raw(target).sharedTexture().get(), nullptr);
}

TEST_F(RenderTargetTest, DepthTargetViews) {
    RenderTarget target("rt/depth");
    RenderTargetParams params = sized(32, 32);
    params.m_format = ResourceFormat::D24S8;
    // Depth alone, without SHADER_RESOURCE, so the target must not make a shader view; the last
    // check of the test relies on this.
    params.m_bindType = BindType::DEPTH_STENCIL;
    ASSERT_TRUE(target.createWithParams(params));
    EXPECT_TRUE(raw(target).getDSVSurface(0, 0, 0).valid());
    const auto readOnly = raw(target).getReadOnlyDSVSurface(0, 0, 0);
    ASSERT_TRUE(readOnly.valid());
    // The read-only view protects depth. The flag compared is READ_ONLY_DEPTH alone, although
    // D24S8 holds stencil as well.
    EXPECT_EQ(readOnly.getView()->getTextureReadOnlyFlags(), ari::DSVReadOnlyFlags::READ_ONLY_DEPTH);
    EXPECT_EQ(raw(target).sharedSRV().getView().get(), nullptr);
}

// The copy is queued for the submission thread and not waited for.
TEST_F(RenderTargetTest, CopyToSystemMemory) {
    SmartPointer<RenderTarget> source(new RenderTarget("rt/source"));
    source->createWithParams(sized(64, 64, 3));
    SmartPointer<RenderTarget> destination(new RenderTarget("rt/destination"));
    // The destination was never described, so there is no texture to copy into. That and a null
    // destination both answer false and do not stop the test.
    EXPECT_FALSE(source->copyToSystemMemory(destination, 0, 0)) << "the destination has no texture";
    EXPECT_FALSE(source->copyToSystemMemory(nullptr, 0, 0));
    destination->createWithParams(sized(16, 16, 1));
    // Level 2 of the 64 x 64 source is 64 >> 2 = 16 on each edge, which matches level 0 of the 16
    // x 16 destination.
    EXPECT_TRUE(source->copyToSystemMemory(destination, 2, 0));
    // One reference is the test's own pointer. A higher count would mean that the call kept the
    // destination alive after it returned.
    EXPECT_EQ(destination->refCount(), 1) << "the destination reference is released on return";
    const std::vector<std::string> events = spy.record.recordedEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "readbackTexture 2 to 0"), events.end());
}

// A size past the device's limits is refused as an unsupported sample count is, with an ERROR; a
// window-relative target whose size grows past them at a walk is refused then, and made again once
// the window is back within them.
TEST_F(RenderTargetTest, SizesPastTheDeviceLimitsAreRefused) {
    const ari::device::DeviceCaps caps = renderer.rc().createdDeviceInfo().caps_;
    const meshfold::testing::LogCapture log;
    // One past the limit is the smallest size that has to be refused. The limits come from the
    // device info, so the test holds whatever the spy reports.
    const int32_t wide = static_cast<int32_t>(caps.maxTextureWidth_) + 1;
    const int32_t tall = static_cast<int32_t>(caps.maxTextureHeight_) + 1;
    // One axis at a time goes over while the other stays at 16, so a check that looked at a single
    // axis would fail one of the two.
    for (const RenderTargetParams& params : {sized(wide, 16), sized(16, tall)}) {
        RenderTarget target("rt/big");
        EXPECT_FALSE(target.createWithParams(params)) << params.m_origWidth << " x " << params.m_origHeight;
        EXPECT_EQ(target.rtvForBinding(0).record, Tavi::TargetRecord::REFUSED_BY_THE_DEVICE);
        EXPECT_EQ(raw(target).sharedTexture(), nullptr);
        // The target made nothing: each of its views is empty.
        EXPECT_FALSE(raw(target).getUAVSurface(0, 0, 0).valid());
        EXPECT_FALSE(raw(target).getReadOnlyDSVSurface(0, 0, 0).valid());
    }
    EXPECT_TRUE(log.contains("ERROR: [Tavi] RenderTarget : " + std::to_string(wide) +
                             " x 16 is past the device's "
                             "limits of " +
                             std::to_string(caps.maxTextureWidth_) + " x " + std::to_string(caps.maxTextureHeight_)));

    RenderTarget relative("rt/window");
    ASSERT_TRUE(relative.createWithParams(sized(0, 0)));
    // The target's own callbacks are called here and not the static walks, so the oversized
    // resolution reaches this target and nothing else in the renderer.
    relative.deleteResolutionDependentObjects();
    // SETTLED although nothing was made: the refusal is an answer, and the walk has no reason to
    // come back to this target. What happened is read from the record on the next line.
    EXPECT_EQ(relative.createResolutionDependentObjects(static_cast<uint32_t>(wide), 16),
              Tavi::DeviceCallback::Created::SETTLED);
    EXPECT_EQ(relative.rtvForBinding(0).record, Tavi::TargetRecord::REFUSED_BY_THE_DEVICE);
    relative.deleteResolutionDependentObjects();
    // The refusal at the wider size is not remembered against the target. The next walk works out
    // the size afresh, and 800 x 600 is made.
    EXPECT_EQ(relative.createResolutionDependentObjects(800, 600), Tavi::DeviceCallback::Created::SETTLED);
    EXPECT_EQ(relative.rtvForBinding(0).record, Tavi::TargetRecord::MADE);
}

} // namespace

} // namespace render_target_tests
