/*
 * Checks what a render command context records for clears, updates, copies, read-backs, queries,
 * callbacks and depth resolves, mostly by reading the commands back from its list instead of
 * running them. The fixture starts a renderer over a spy device, makes three targets and hands
 * each test a context that is reset, since recording is refused without that. A test then records,
 * casts the list's entries to their command types and compares the fields. One test follows
 * ownership through weak pointers, and the death tests at the end pin which precondition stops a
 * bad call and, in several cases, that it comes before list memory is taken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "raw_target_views.hpp"
#include "../../ari/tests/fatal_test_support.hpp"
#include "ari/buffer.hpp"
#include "ari/command_draw.hpp"
#include "ari/command_gen_mips.hpp"
#include "ari/command_render_callback.hpp"
#include "ari/query.hpp"
#include "ari/resource_view.hpp"
#include "ari/texture.hpp"
#include "render_context_test_access.hpp"
#include "spy_device.hpp"
#include "target_params.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/swap_chain.hpp"
#include "tavi/textures/render_target.hpp"
#include "testing/headless_renderer.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace render_command_transfers_tests {

namespace {

using ari::BindType;
using ari::Pool;
using ari::ResourceFormat;
using ari::UsageFlags;
using meshfold::testing::HeadlessRenderer;
using Tavi::RenderCommandContext;
using Tavi::RenderTarget;
using Tavi::RenderTargetConfiguration;

// Indices into the table of context names: 2 is "Opaque" and 4 is "Sea". A block of list memory
// carries the index of its context, so two contexts with different indices are needed to show that
// a foreign block is refused.
constexpr uint32_t OPAQUE_CONTEXT = 2;
constexpr uint32_t SEA_CONTEXT = 4;

// A 2-D texture of one level that no device has seen: the recording only reads its description.
std::shared_ptr<ari::Texture> plainTexture(uint32_t width, uint32_t height, Pool pool, UsageFlags usage) {
    // The usage and pool decide which update road accepts the texture: with CPU_WRITE it can be
    // written directly, without it a staging texture has to be given. A staging texture is not
    // bound to the pipeline, hence no bind type for that pool.
    ari::SurfaceDesc desc;
    desc.format_ = ResourceFormat::A8R8G8B8;
    desc.type_ = ari::ResourceType::TEXTURE;
    desc.usage_ = usage;
    desc.bindType_ = pool == Pool::STAGING ? BindType::NONE : BindType::SHADER_RESOURCE;
    desc.pool_ = pool;
    desc.width_ = width;
    desc.height_ = height;
    desc.depth_ = 1;
    return std::make_shared<ari::Texture>(ari::ResourceType::TEXTURE, std::vector<ari::SurfaceDesc>{desc}, 1,
                                          "texture");
}

// The bind type is the same for each pool, so tests that vary the pool or usage change nothing
// else. Like the textures, these buffers are described but not created on a device.
std::shared_ptr<ari::Buffer> plainBuffer(uint64_t size, Pool pool, UsageFlags usage) {
    return std::make_shared<ari::Buffer>(size, BindType::VERTEX_BUFFER, pool, usage, ari::BufferSpecialFlags::NONE, 0,
                                         0, "buffer");
}

// Level 0 of the texture's first set, held.
Tavi::HeldSurface held(const std::shared_ptr<ari::Texture>& texture) { return {texture, 0, 0}; }
// An empty surface. Passed as the staging argument it means that the destination is written
// directly; passed as the destination it is refused.
const Tavi::HeldSurface NO_TEXTURE;

// Reads one recorded command as the type the test expects. Indices count from the last time the
// list was cleared, so a test that records several commands has to keep track of how many came
// before. The reference points into the list: finish with it before clearing.
template <class CommandT>
const CommandT& commandAt(const RenderCommandContext& context, size_t index) {
    return ari::getTyped<CommandT>(*context.commandList()[index]);
}

// A reset context of the renderer over the spy device, with a colour target of four levels and a
// depth target.
class RenderCommandTransfersTest : public ::testing::Test {
protected:
    // The order matters: the device has to exist before targets are created on it, and the context
    // is reset last so that a test body can record at once. The second and third arguments for the
    // context match those used by the test without this fixture.
    RenderCommandTransfersTest() {
        EXPECT_TRUE(renderer.deviceCreated());
        colour.createWithParams(targetParams(64, 64, 4));
        other.createWithParams(targetParams(64, 64, 1));
        depth.createWithParams(targetParams(64, 64, 1, ResourceFormat::D24S8));
        context = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
        context->reset();
    }
    // The destructor body runs before the members are destroyed, so the list is emptied while the
    // targets, the renderer and the spy are still alive.
    ~RenderCommandTransfersTest() override {
        // The commands point at the objects of the test.
        context->clearCommandList();
    }

    // Members are destroyed in reverse order: first the context, then the targets, then the
    // renderer, and the spy device last. Keep the spy ahead of the renderer and the renderer ahead
    // of the targets, because each uses the one before it.
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
    RenderTarget colour{"transfers/colour"};
    RenderTarget other{"transfers/other"};
    RenderTarget depth{"transfers/depth"};
    Tavi::RenderCommandContextPtr context;
};

// Colour targets in slot order, then one depth-stencil clear with the aspects asked for.
TEST_F(RenderCommandTransfersTest, ClearTargets) {
    // Slot 1 is left empty on purpose. The clears have to step over the gap, so the second colour
    // command belongs to slot 2 and not to slot 1.
    RenderTargetConfiguration config;
    config.setRenderTarget(0, &other, 0);
    config.setRenderTarget(2, &colour, 0);
    config.setDepthStencilSurface(&depth, 0);
    // In `flags`, 1 asks for colour, 2 for depth and 4 for stencil. The depth-stencil command uses
    // its own bits, which are the same flags moved down by one: 6 gives 3, 2 gives 1 and 4 gives
    // 2. If neither bit is set no such command is recorded.
    struct Case {
        uint32_t flags;
        size_t colourClears;
        int32_t depthFlags; // -1: no depth-stencil clear
    };
    for (const Case& c : std::vector<Case>{{1, 2, -1}, {6, 0, 3}, {7, 2, 3}, {2, 0, 1}, {4, 0, 2}, {0, 0, -1}}) {
        // Emptying the list for each case makes the command indices below start at 0 again.
        context->clearCommandList();
        context->reset();
        context->clearTargets(config, c.flags, 0xFF102030, 0.25f, 0x1FF);
        // Flags 7 give two colour clears plus one depth-stencil clear, three commands; flags 0
        // give an empty list.
        ASSERT_EQ(context->getListSize(), c.colourClears + (c.depthFlags >= 0 ? 1 : 0)) << c.flags;
        if (c.colourClears == 2) {
            EXPECT_EQ(commandAt<ari::CommandClearRenderTarget>(*context, 0).getRenderTargetView(),
                      config.frameBuffer().getRenderTarget(0));
            EXPECT_EQ(commandAt<ari::CommandClearRenderTarget>(*context, 1).getRenderTargetView(),
                      config.frameBuffer().getRenderTarget(2));
            EXPECT_EQ(commandAt<ari::CommandClearRenderTarget>(*context, 1).getColor(), 0xFF102030u);
        }
        if (c.depthFlags >= 0) {
            // The depth-stencil clear follows the colour clears, so its index equals their number:
            // 0 for flags 6, 2 for flags 7.
            const auto& clear = commandAt<ari::CommandClearDepthStencil>(*context, c.colourClears);
            EXPECT_EQ(clear.getDepthStencilView(), config.frameBuffer().getDepthStencil());
            EXPECT_EQ(static_cast<int32_t>(clear.getFlags()), c.depthFlags) << c.flags;
            EXPECT_EQ(clear.getDepth(), 0.25f);
            EXPECT_EQ(clear.getStencil(), 0xFF) << "the stencil's low byte";
        }
    }
}

// A walk withholds the context's configuration: a clear of it records nothing and is no error
// (the draws skip such a configuration too), on a device that is usable again.
TEST_F(RenderCommandTransfersTest, ClearsOfAConfigurationAWalkWithheldRecordNothing) {
    // The targets have to be bound before the device reset, because it is the reset's walk over
    // the resources that withholds the views of a configuration in use.
    context->setRenderTarget(&other, &depth);
    ASSERT_TRUE(renderer.rc().swapChain()->resetDevice(ZQ::Windowing::ModeChangeFlags{0}));
    context->clearCommandList();
    context->reset();
    // Copied after the walk, so the copy carries the withheld state too. That state is what makes
    // the depth clear below a no-op: a configuration that simply has no depth target fails an
    // assertion when depth is asked for, as `TextureAndClearChecks` shows.
    const RenderTargetConfiguration withheld = context->getRenderTargetConfig();
    context->clearTargets(withheld, RenderCommandContext::CLEAR_TARGET | RenderCommandContext::CLEAR_DEPTH, 0, 1.0f, 0);
    EXPECT_EQ(context->getListSize(), 0u);
}

// A render target is cleared level by level through its views.
TEST_F(RenderCommandTransfersTest, TargetClearsEveryLevel) {
    // One call becomes one command for each level, in level order, so the four levels fill indices
    // 0 to 3.
    context->clearRenderTarget(&colour, 0x11223344);
    ASSERT_EQ(context->getListSize(), 4u);
    for (uint32_t level = 0; level < 4; ++level) {
        EXPECT_EQ(commandAt<ari::CommandClearRenderTarget>(*context, level).getRenderTargetView(),
                  raw(colour).getRTVSurface(level, 0, 0).getView().get());
    }
    // The depth target has a single level and adds one command, at index 4. The last argument, 2,
    // selects the stencil aspect alone; the depth value 1.0 is passed but not asked for.
    context->clearDepthStencil(&depth, 1.0f, 7, 2);
    ASSERT_EQ(context->getListSize(), 5u);
    EXPECT_EQ(commandAt<ari::CommandClearDepthStencil>(*context, 4).getDepthStencilView(),
              raw(depth).getDSVSurface(0, 0, 0).getView().get());
    EXPECT_EQ(commandAt<ari::CommandClearDepthStencil>(*context, 4).getFlags(), ari::ClearDSVFlags::STENCIL);
}

// Size 0 updates up to the end; the callback sees the filled block, and the command the block
// without its guard bytes.
TEST_F(RenderCommandTransfersTest, BufferUpdates) {
    // The update starts at byte 16 of 64, so size 0 stands for the remaining 48 bytes. Inside the
    // callback, bytes 0 to 47 still hold the fill pattern and byte 48 is the first guard byte.
    auto buffer = plainBuffer(64, Pool::DYNAMIC, UsageFlags::CPU_WRITE);
    const uint8_t* seen = nullptr;
    context->updateBuffer(buffer, 16, 0, 1, [&](ari::Buffer* target, void* data) {
        EXPECT_EQ(target, buffer.get());
        seen = static_cast<const uint8_t*>(data);
        EXPECT_EQ(seen[0], RenderCommandContext::FILL_BYTE);
        EXPECT_EQ(seen[47], RenderCommandContext::FILL_BYTE);
        EXPECT_EQ(seen[48], RenderCommandContext::TEST_BYTE);
        // Exactly 48 bytes are written. One more would change the guard, which is checked after
        // the callback returns, and stop the program.
        std::memset(data, 0x42, 48);
    });
    const auto& update = commandAt<ari::CommandUpdateBuffer>(*context, 0);
    EXPECT_EQ(update.getOffsetToLock(), 16);
    EXPECT_EQ(update.getSizeToLock(), 48);
    EXPECT_EQ(update.getLockFlags(), 1u);
    EXPECT_EQ(update.getStagingBuffer(), nullptr);
    // The command points at the very block the callback filled; there is no second copy. The block
    // must therefore live as long as the command, which it does because both belong to the list.
    EXPECT_EQ(update.getUserData().data(), seen);
    EXPECT_EQ(update.getUserData().size(), 48u);
    EXPECT_EQ(update.getUserData()[47], 0x42);

    // The asynchronous form takes a block filled beforehand.
    const RenderCommandContext::BufferData block = context->allocateFromCommandList(24);
    // Size 0 again means up to the end: 64 - 40 = 24 bytes, exactly the size of the block. A
    // smaller block would be refused.
    context->updateBufferAsync(buffer, 40, 0, 1, block);
    const auto& later = commandAt<ari::CommandUpdateBuffer>(*context, 1);
    EXPECT_EQ(later.getSizeToLock(), 24);
    EXPECT_EQ(later.getUserData().data(), block.data.data());
}

// Partial flag: a box covering the level, a smaller box, no box. The record's source is the
// filled block, tightly packed, and the copy callback writes it into the locked destination.
TEST_F(RenderCommandTransfersTest, TextureUpdates) {
    // At four bytes a texel a full level is 16 * 4 = 64 bytes a row and 8 rows, 512 bytes. The
    // smaller box runs from 4 to 12 across and from 2 to 6 down: 8 * 4 = 32 bytes a row, 4 rows,
    // 128 bytes.
    auto texture = plainTexture(16, 8, Pool::DYNAMIC, UsageFlags::CPU_WRITE);
    // What is passed in and what the record must hold. `partial` is 1 only for a box smaller than
    // the level: a box that covers the level counts the same as no box.
    struct Case {
        bool withBox;
        ari::Box box;
        uint32_t partial, bytes, rowPitch, rows;
    };
    const std::vector<Case> cases{{true, {0, 0, 0, 16, 8, 1}, 0, 512, 64, 8},
                                  {true, {4, 2, 0, 12, 6, 1}, 1, 128, 32, 4},
                                  {false, {}, 0, 512, 64, 8}};
    // Each case records one command, so the case's index is also the command's index.
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        const ari::TextureSubResource sub = texture->getSubResource(0, 0);
        Tavi::TextureDataDescriptor described;
        context->updateTexture(held(texture), NO_TEXTURE, c.withBox ? &c.box : nullptr,
                               [&](const ari::TextureSubResource& source, const Tavi::TextureDataDescriptor& data) {
                                   EXPECT_EQ(source, sub);
                                   described = data;
                                   // The value index + 1 is never 0, so bytes copied from the
                                   // block can be told from the zeroed destination further down.
                                   std::memset(data.data_, static_cast<int>(index + 1), data.numBytes_);
                               });
        EXPECT_EQ(described.numBytes_, c.bytes);
        EXPECT_EQ(described.rowPitch_, c.rowPitch);
        const auto& update = commandAt<ari::CommandUpdateTexture>(*context, index);
        EXPECT_EQ(update.getTextureSubResource(), sub);
        EXPECT_FALSE(update.getStagingSubResource().valid());
        if (c.withBox) {
            ASSERT_NE(update.getBox(), nullptr);
            EXPECT_NE(update.getBox(), &c.box) << "a copy in list memory";
            EXPECT_EQ(*update.getBox(), c.box);
        } else {
            EXPECT_EQ(update.getBox(), nullptr);
        }
        // The record travels in the command as plain bytes. The wrapper gives typed access to
        // them, just as it does for the callback itself when it is called below.
        const ari::CommandCallbackData callbackData(update.getCallbackData());
        const auto& record = callbackData.get<Tavi::TextureUpdateData>();
        EXPECT_EQ(record.source_, described.data_);
        EXPECT_EQ(record.sourceRowPitch_, c.rowPitch);
        EXPECT_EQ(record.numBytesPerRow_, c.rowPitch);
        EXPECT_EQ(record.numRows_, c.rows);
        EXPECT_EQ(record.partial_, c.partial) << index;

        // The destination rows are 128 bytes apart: each row of the source lands at its row.
        std::vector<uint8_t> destination(128 * c.rows, 0);
        // Stands in for a locked texture whose rows are wider than the source's. With a pitch of
        // 128, the smaller box's last byte lands at 128 * 3 + 31 = 415, and byte 32 is the first
        // byte of padding after row 0. A copy that ignored the destination's pitch would write
        // there.
        ari::WriteOnlyLockedTextureBox locked(destination.data(), static_cast<int32_t>(destination.size()), 128, 0);
        // The list is not submitted in this test, so the copy callback is called by hand with the
        // command's own data.
        update.getUpdateCallback()(locked, callbackData);
        EXPECT_EQ(destination[0], index + 1);
        EXPECT_EQ(destination[128 * (c.rows - 1) + c.rowPitch - 1], index + 1);
        EXPECT_EQ(destination[c.rowPitch], 0) << "the row's padding is left alone";
    }

    // Through a staging texture the callback fills the staging sub-resource.
    auto gpuOnly = plainTexture(16, 8, Pool::GPU_READ_ONLY, UsageFlags::NONE);
    // The destination has no CPU_WRITE usage, so it can be updated only through a staging texture.
    // The layout still follows the 16 by 8 level.
    auto staging = plainTexture(16, 8, Pool::STAGING, UsageFlags::CPU_WRITE);
    context->updateTexture(held(gpuOnly), held(staging), nullptr,
                           [&](const ari::TextureSubResource& source, const Tavi::TextureDataDescriptor&) {
                               EXPECT_EQ(source.getTexture(), staging.get());
                           });
    // 512 bytes is exactly one full level. The three cases and the filled staging update took
    // indices 0 to 3, so this update is command 4.
    const RenderCommandContext::BufferData block = context->allocateFromCommandList(512);
    context->updateTextureAsync(held(gpuOnly), held(staging), nullptr, block);
    const auto& async = commandAt<ari::CommandUpdateTexture>(*context, 4);
    EXPECT_EQ(ari::CommandCallbackData(async.getCallbackData()).get<Tavi::TextureUpdateData>().source_,
              block.data.data());
}

// Copies, resolves, read-backs, queries, mips and unordered-access clears record what they are
// given; boxes and positions are copied into list memory, null stays null.
TEST_F(RenderCommandTransfersTest, PassThroughCommands) {
    // The destination is larger than the source, so the whole copy's size of 256 shows that it is
    // taken from the source.
    auto source = plainBuffer(256, Pool::GPU_READ_WRITE, UsageFlags::NONE);
    auto dest = plainBuffer(512, Pool::GPU_READ_WRITE, UsageFlags::NONE);
    const auto* whole = context->copyBuffer(source, dest);
    EXPECT_EQ(whole->getSize(), 256);
    EXPECT_EQ(whole->getSourceOffset(), 0);
    const auto* region = context->copyBufferRegion(source, 16, dest, 32, 64);
    EXPECT_EQ(region->getSourceOffset(), 16);
    EXPECT_EQ(region->getDestOffset(), 32);

    // The box and the position are locals, while a command may run long after the recording call
    // has returned. That is why the checks below want equal values at different addresses.
    const ari::Box box{1, 2, 0, 5, 6, 1};
    const ari::TexturePoint position{3, 4, 0};
    const Tavi::HeldSurface from(raw(colour).sharedTexture(), 0, 0);
    const Tavi::HeldSurface to(raw(other).sharedTexture(), 0, 0);
    const auto* copy = context->copyTextureSubResource(from, &box, to, &position);
    ASSERT_NE(copy->getSourceBox(), nullptr);
    EXPECT_NE(copy->getSourceBox(), &box);
    EXPECT_EQ(*copy->getSourceBox(), box);
    ASSERT_NE(copy->getDestPoint(), nullptr);
    EXPECT_NE(copy->getDestPoint(), &position);
    EXPECT_EQ(copy->getDestPoint()->x_, 3);
    EXPECT_EQ(copy->getDestPoint()->y_, 4);
    const auto* plain = context->copyTextureSubResource(from, nullptr, to, nullptr);
    EXPECT_EQ(plain->getSourceBox(), nullptr);
    EXPECT_EQ(plain->getDestPoint(), nullptr);
    auto first = plainTexture(8, 8, Pool::GPU_READ_WRITE, UsageFlags::NONE);
    auto second = plainTexture(8, 8, Pool::GPU_READ_WRITE, UsageFlags::NONE);
    EXPECT_EQ(context->copyTexture(Tavi::TargetTexture(first), Tavi::TargetTexture(second))->getDestTexture(),
              second.get());

    auto readable = plainTexture(8, 8, Pool::STAGING, UsageFlags::CPU_READ);
    // The layout is computed for the box, 4 by 4 texels, and not for the 8 by 8 level, so the
    // block allocated next is just large enough for what is read back.
    const ari::SurfaceInfo layout = ari::getSurfaceInfo(readable->getLevelDesc(0), &box);
    const RenderCommandContext::BufferData target = context->allocateFromCommandList(layout.numBytes_);
    // Passed by address for the command to report through. The list is not submitted here, so the
    // test does not look at the value.
    std::atomic<ari::OpStatus> status{ari::OpStatus::OK};
    const auto* readback = context->readbackTexture(
        held(readable), &box, ZQ::BufferPtr<uint8_t>(target.data.data(), target.data.size()), layout, 9, &status);
    EXPECT_NE(readback->getBox(), &box);
    EXPECT_EQ(*readback->getBox(), box);
    EXPECT_EQ(readback->getUserTag(), 9u);

    const auto query = std::make_shared<ari::Query>(0, 2, "query");
    EXPECT_EQ(context->beginQuery(query)->getQuery(), query.get());
    EXPECT_EQ(context->endQuery(query)->getQuery(), query.get());

    // The command is picked from the end of the list, which saves counting the commands recorded
    // above.
    context->generateMips(colour.srvForMips());
    EXPECT_EQ(ari::getTyped<ari::CommandGenerateMips>(*context->commandList().back()).getShaderResourceView(),
              raw(colour).sharedSRV().getView().get());
    const auto uavBuffer =
        std::make_shared<ari::Buffer>(64, BindType::UNORDERED_ACCESS, Pool::GPU_READ_WRITE, UsageFlags::NONE,
                                      ari::BufferSpecialFlags::NONE, 0, 0, "uav buffer");
    // The view is built from a bare pointer to its buffer, so the held view takes the shared
    // buffer as well. Without it nothing would tell the list to keep the buffer alive.
    const Tavi::TargetView<ari::UnorderedAccessView> uav(Tavi::HeldView<ari::UnorderedAccessView>(
        std::make_shared<ari::UnorderedAccessView>(uavBuffer.get(), ResourceFormat::R32F, 0, 16, false, "uav"),
        uavBuffer));
    // The array's element type picks the overload, and the command remembers which one it was. The
    // same view accepts both.
    EXPECT_TRUE(context->clearUnorderedAccessView(uav, std::array<float, 4>{1, 2, 3, 4})->isFloat());
    EXPECT_FALSE(context->clearUnorderedAccessView(uav, std::array<uint32_t, 4>{1, 2, 3, 4})->isFloat());
}

// Serves as an address to compare and as a valid function to record; no test here submits a list
// that holds it.
ari::CommandRenderCallbackStateFlags doNothing(ari::device::Interface&, const ari::CommandCallbackData&) {
    return ari::CommandRenderCallbackStateFlags::NONE;
}

// Mode 0 attaches no frame buffer, mode 1 the list's copy of the current configuration's. Data is
// copied into list memory; empty data stays empty.
TEST_F(RenderCommandTransfersTest, RenderCallbacks) {
    // The last two arguments are the raw-device flag and the frame-buffer mode. Here the flag is 1
    // and the mode 0, so the command reports raw access and has no frame buffer, whatever the
    // context has bound.
    const std::vector<uint8_t> bytes{1, 2, 3, 4, 5};
    const auto* plain =
        context->addRenderCallback(&doNothing, ZQ::BufferPtr<const uint8_t>(bytes.data(), bytes.size()), 1, 0);
    EXPECT_EQ(plain->getCallbackFunction(), &doNothing);
    EXPECT_EQ(plain->getFrameBufferConfig(), nullptr);
    EXPECT_EQ(plain->getAccessingRawDevice(), ari::CommandRenderCallbackRawDeviceAccess::YES);
    EXPECT_NE(plain->getCallbackData().data(), bytes.data()) << "a copy in list memory";
    EXPECT_EQ(std::vector<uint8_t>(plain->getCallbackData().begin(), plain->getCallbackData().end()), bytes);

    // Mode 1 needs a configuration that a draw could use, so the targets are bound first. Without
    // them the call stops on an assertion, as `RenderCallbackChecks` shows.
    context->setRenderTarget(&other, &depth);
    const auto* attached = context->addRenderCallback(&doNothing, {}, 0, 1);
    EXPECT_TRUE(attached->getCallbackData().empty());
    EXPECT_EQ(attached->getAccessingRawDevice(), ari::CommandRenderCallbackRawDeviceAccess::NO);
    ASSERT_NE(attached->getFrameBufferConfig(), nullptr);
    // The command must not follow later changes of the context's configuration, so it is checked
    // for equal contents at an address other than the context's current frame buffer.
    EXPECT_NE(attached->getFrameBufferConfig(), context->getCommandListFrameBuffer()) << "the record's own copy";
    EXPECT_TRUE(*attached->getFrameBufferConfig() == context->getRenderTargetConfig().frameBuffer());
    EXPECT_EQ(attached->getFrameBufferConfig()->getRenderTarget(0), raw(other).getRTVSurface(0, 0, 0).getView().get());
    // Mode 2 attaches nothing either, although usable targets are bound: of the modes tried here,
    // only 1 attaches a frame buffer.
    EXPECT_EQ(context->addRenderCallback(&doNothing, {}, 0, 2)->getFrameBufferConfig(), nullptr);
}

// A multisampled depth target that shaders can read.
Tavi::RenderTargetParams multisampledDepth() {
    // Size and format match the fixture's depth target, so source and destination of a resolve
    // differ only in their sampling.
    Tavi::RenderTargetParams params = targetParams(64, 64, 1, ResourceFormat::D24S8);
    params.m_multiSampleType = static_cast<ari::MultisampleType>(4);
    return params;
}

// Mode 3 draws the quad's resolve into the destination's depth alone and gives the configuration
// back.
TEST_F(RenderCommandTransfersTest, DepthResolves) {
    RenderTarget msDepth{"transfers/ms-depth"};
    msDepth.createWithParams(multisampledDepth());
    context->setRenderTarget(&other, &depth);
    // A viewport that is neither full size nor at the origin. The resolve must replace it with the
    // destination's full 64 by 64 and then put it back, and both steps would go unnoticed if it
    // already had those values.
    context->setViewport(ari::Viewport(32, 16, 8, 4, 0.0f, 1.0f));
    // A copy by value, since the resolve changes the context's configuration while it records its
    // draw.
    const ari::FrameBuffer before = context->getRenderTargetConfig().frameBuffer();

    context->resolveDepthBuffer(&msDepth, &depth);
    ASSERT_EQ(context->getListSize(), 1u);
    const ari::FrameBuffer* drawn = commandAt<ari::CommandDrawPrimitive>(*context, 0).getFrameBuffer();
    EXPECT_EQ(drawn->getDepthStencil(), raw(depth).getDSVSurface(0, 0, 0).getView().get());
    // The colour target bound above must not appear in the resolve's draw, or the quad would be
    // drawn with it attached.
    EXPECT_EQ(drawn->getRenderTarget(0), nullptr);
    EXPECT_EQ(drawn->getViewport(), ari::Viewport(64, 64, 0, 0, 0.0f, 1.0f));
    EXPECT_TRUE(context->getRenderTargetConfig().frameBuffer() == before) << "the configuration is back";
    EXPECT_EQ(context->getRenderTargetConfig().getRenderTarget(0).getView(),
              raw(other).getRTVSurface(0, 0, 0).getView());
}

// The shader resolve draws into the destination's depth alone: a device that binds no depth alone
// resolves nothing, and the configuration stays as it was.
TEST(RenderCommandTransfersWithoutDepthAloneTest, DepthResolveRecordsNothing) {
    // This test cannot use the fixture: the fixture's renderer is built before a test body runs,
    // and the capability has to be set in the spy's script before the renderer creates its device.
    SpyDeviceFactory spy;
    ari::device::DeviceInfo info = spyDeviceInfo800x600();
    info.caps_.supportsBindDepthStencilOnly_ = false;
    spy.script.deviceInfo = info;
    HeadlessRenderer renderer;
    RenderTarget colour{"transfers/colour"};
    ASSERT_TRUE(colour.createWithParams(targetParams(64, 64)));
    RenderTarget depth{"transfers/depth"};
    ASSERT_TRUE(depth.createWithParams(targetParams(64, 64, 1, ResourceFormat::D24S8)));
    RenderTarget msDepth{"transfers/ms-depth"};
    ASSERT_TRUE(msDepth.createWithParams(multisampledDepth()));
    Tavi::RenderCommandContextPtr context = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
    context->reset();
    context->setRenderTarget(&colour, &depth);
    const ari::FrameBuffer before = context->getRenderTargetConfig().frameBuffer();
    context->resolveDepthBuffer(&msDepth, &depth);
    // Nothing is recorded and nothing asserts, so a caller cannot tell from the call itself that
    // the destination's depth was left as it was.
    EXPECT_EQ(context->getListSize(), 0u);
    EXPECT_TRUE(context->getRenderTargetConfig().frameBuffer() == before);
    // Takes the test's own targets out of the context's configuration before the locals are
    // destroyed.
    context->setRenderTarget(nullptr, nullptr);
}

// Every recording entry keeps what its command names with the list: the caller lets its owner go
// right after recording, a present runs (it frees what was handed to the deferred deletion before
// it), and the object is still owned while the list is not handed on; it goes with the list.
TEST_F(RenderCommandTransfersTest, AListKeepsWhatItsCommandsNameUntilItIsSubmittedOrDropped) {
    using Watch = std::weak_ptr<const void>;
    std::atomic<ari::OpStatus> status{ari::OpStatus::OK};
    // The target is returned as a unique pointer, so it dies when the row that made it returns.
    // What then remains of its views and textures is held by others.
    const auto made = [](ResourceFormat format) {
        auto target = std::make_unique<RenderTarget>("transfers/let go");
        target->createWithParams(targetParams(16, 16, 1, format));
        return target;
    };
    // The read-back rows write into list memory, so their blocks share the life of the commands
    // that name them.
    const auto block = [&](uint32_t bytes) {
        const RenderCommandContext::BufferData data = context->allocateFromCommandList(bytes);
        return ZQ::BufferPtr<uint8_t>(data.data.data(), bytes);
    };
    const ari::Box box{0, 0, 0, 4, 4, 1};
    // Each row makes an object, records a command that names it and returns only a weak pointer.
    // The local owners are gone when the row returns, so from then on the object lives only if the
    // list holds it. A new recording function that names an object needs a row here.
    const struct {
        const char* name;
        std::function<Watch()> record;
    } rows[] = {
        {"a buffer update",
         [&] {
             auto buffer = plainBuffer(64, Pool::DYNAMIC, UsageFlags::CPU_WRITE);
             context->updateBuffer(buffer, 0, 0, 1, [](ari::Buffer*, void*) {});
             return Watch(buffer);
         }},
        {"a buffer update from a block",
         [&] {
             auto buffer = plainBuffer(64, Pool::DYNAMIC, UsageFlags::CPU_WRITE);
             context->updateBufferAsync(buffer, 0, 16, 1, context->allocateFromCommandList(16));
             return Watch(buffer);
         }},
        {"a buffer copy's destination",
         [&] {
             auto dest = plainBuffer(64, Pool::GPU_READ_WRITE, UsageFlags::NONE);
             // The source is a temporary and the destination is watched; the region copy below
             // does the reverse. The two texture copies split source and destination in the same
             // way.
             context->copyBuffer(plainBuffer(64, Pool::GPU_READ_WRITE, UsageFlags::NONE), dest);
             return Watch(dest);
         }},
        {"a region copy's source",
         [&] {
             auto source = plainBuffer(64, Pool::GPU_READ_WRITE, UsageFlags::NONE);
             context->copyBufferRegion(source, 0, plainBuffer(64, Pool::GPU_READ_WRITE, UsageFlags::NONE), 0, 16);
             return Watch(source);
         }},
        {"a texture copy",
         [&] {
             auto texture = plainTexture(8, 8, Pool::GPU_READ_WRITE, UsageFlags::NONE);
             context->copyTexture(Tavi::TargetTexture(texture),
                                  Tavi::TargetTexture(plainTexture(8, 8, Pool::GPU_READ_WRITE, UsageFlags::NONE)));
             return Watch(texture);
         }},
        {"a sub-resource copy",
         [&] {
             auto texture = plainTexture(8, 8, Pool::GPU_READ_WRITE, UsageFlags::NONE);
             context->copyTextureSubResource(held(plainTexture(8, 8, Pool::GPU_READ_WRITE, UsageFlags::NONE)), nullptr,
                                             held(texture), nullptr);
             return Watch(texture);
         }},
        {"a texture update through staging",
         [&] {
             // Here the staging texture is watched, not the destination: the command names both,
             // and the caller may let go of either.
             auto staging = plainTexture(8, 8, Pool::STAGING, UsageFlags::CPU_WRITE);
             context->updateTexture(held(plainTexture(8, 8, Pool::GPU_READ_ONLY, UsageFlags::NONE)), held(staging),
                                    nullptr, [](const ari::TextureSubResource&, const Tavi::TextureDataDescriptor&) {});
             return Watch(staging);
         }},
        {"a texture update from a block",
         [&] {
             auto texture = plainTexture(8, 8, Pool::DYNAMIC, UsageFlags::CPU_WRITE);
             // 8 * 8 texels of four bytes need exactly 256 bytes, so the block just passes the
             // size check.
             context->updateTextureAsync(held(texture), NO_TEXTURE, nullptr, context->allocateFromCommandList(256));
             return Watch(texture);
         }},
        {"a buffer read-back",
         [&] {
             auto buffer = plainBuffer(64, Pool::STAGING, UsageFlags::CPU_READ);
             context->readbackBuffer(buffer, 0, 16, block(16), 0, &status);
             return Watch(buffer);
         }},
        {"a texture read-back",
         [&] {
             auto texture = plainTexture(8, 8, Pool::STAGING, UsageFlags::CPU_READ);
             const ari::SurfaceInfo layout = ari::getSurfaceInfo(texture->getLevelDesc(0), &box);
             context->readbackTexture(held(texture), &box, block(layout.numBytes_), layout, 0, &status);
             return Watch(texture);
         }},
        {"a query",
         [&] {
             auto query = std::make_shared<ari::Query>(0, 2, "query");
             context->beginQuery(query);
             context->endQuery(query);
             return Watch(query);
         }},
        {"mips of a target's view",
         [&] {
             auto target = made(ResourceFormat::A8R8G8B8);
             context->generateMips(target->srvForMips());
             // The weak pointer is made before the target is destroyed at the end of the row. It
             // watches the view, which has to outlive the target it came from.
             return Watch(raw(*target).sharedSRV().getView());
         }},
        {"a clear of a view",
         [&] {
             auto target = made(ResourceFormat::A8R8G8B8);
             context->clearRenderTarget(target->rtvToClear(0, 0, 0), 0);
             return Watch(raw(*target).getRTVSurface(0, 0, 0).getView());
         }},
        {"a clear of a depth view",
         [&] {
             auto target = made(ResourceFormat::D24S8);
             context->clearDepthStencil(target->dsvToClear(0, 0, 0), 1.0f, 0, 3);
             // The texture is watched here, not the view: holding a view alone would not be enough
             // if the texture under it could go.
             return Watch(raw(*target).getDSVSurface(0, 0, 0).getSharedTexture());
         }},
        {"a clear of a configuration's targets",
         [&] {
             auto target = made(ResourceFormat::A8R8G8B8);
             // The configuration is a local as well, so the list cannot lean on it for ownership
             // and has to hold the view itself.
             RenderTargetConfiguration config;
             config.setRenderTarget(0, target.get(), 0);
             context->clearTargets(config, RenderCommandContext::CLEAR_TARGET, 0, 1.0f, 0);
             return Watch(raw(*target).getRTVSurface(0, 0, 0).getView());
         }},
        {"an unordered-access clear",
         [&] {
             auto buffer = std::make_shared<ari::Buffer>(64, BindType::UNORDERED_ACCESS, Pool::GPU_READ_WRITE,
                                                         UsageFlags::NONE, ari::BufferSpecialFlags::NONE, 0, 0, "uav");
             context->clearUnorderedAccessView(
                 Tavi::TargetView<ari::UnorderedAccessView>(Tavi::HeldView<ari::UnorderedAccessView>(
                     std::make_shared<ari::UnorderedAccessView>(buffer.get(), ResourceFormat::R32F, 0, 16, false,
                                                                "uav"),
                     buffer)),
                 std::array<uint32_t, 4>{});
             // The command is given a view, but the buffer under it is watched. It stays alive
             // because the held view carries both into the list.
             return Watch(buffer);
         }},
    };
    // Dropped, not submitted: most rows' objects were made without a device, and go at once with
    // their last owner (the submitted road is the draws' and the quad's tests, on device objects).
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // When this returns, the row's own references are gone and only the weak pointer is left
        // in the test.
        const Watch watch = row.record();
        // Guards against a row that recorded nothing, for which the checks below would have no
        // meaning.
        ASSERT_FALSE(context->empty());
        // An object that had merely been queued for deferred deletion would be freed by this
        // present, and the next check would find it expired.
        EXPECT_EQ(renderer.rc().present(), ari::OpStatus::OK);
        EXPECT_FALSE(watch.expired()) << "the list names it";
        context->clearCommandList();
        EXPECT_TRUE(watch.expired()) << "it goes with the list";
        // Leaves the context ready for the next row, since recording needs a reset context.
        context->reset();
    }
}

using RenderCommandTransfersDeathTest = RenderCommandTransfersTest;

// Both targets must be given and hold depth; modes other than 1 and 3 have no resolve. Mode 1
// records the sub-resource resolve of the level-0 surfaces, which the command refuses for depth.
TEST_F(RenderCommandTransfersDeathTest, DepthResolveChecks) {
    // In this style the child process starts the test program anew and runs the test from its
    // beginning up to the checked statement. Setup before a check therefore runs again in each
    // child and has to be repeatable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RenderTarget msDepth{"transfers/ms-depth"};
    msDepth.createWithParams(multisampledDepth());
    EXPECT_FATAL_ASSERTION(
        {
            Tavi::RenderContextTestAccess::setDepthResolveMode(renderer.rc(), 1);
            context->resolveDepthBuffer(&msDepth, &depth);
        },
        "!isDepthStencilFormat( sourceSurface_.getDesc().format_ )");
    // A null target trips a development assertion, which ends the process with exit code 255. The
    // pattern is matched against standard error, so the log is sent there first.
    EXPECT_EXIT(
        {
            meshfold::testing::logToStandardError();
            context->resolveDepthBuffer(nullptr, &depth);
        },
        ::testing::ExitedWithCode(255), meshfold::testing::literalPattern("RQ_ASSERT_DEV FAILED: sourceRT && destRT"));
    // `other` is a colour target. It is tried once as the source and once as the destination, with
    // a real depth target on the other side, so each format check is met on its own.
    EXPECT_FATAL_ASSERTION(context->resolveDepthBuffer(&other, &depth), "ari::isDepthFormat( sourceRT->format() )");
    EXPECT_FATAL_ASSERTION(context->resolveDepthBuffer(&depth, &other), "ari::isDepthFormat( destRT->format() )");
    EXPECT_FATAL_ASSERTION(
        {
            Tavi::RenderContextTestAccess::setDepthResolveMode(renderer.rc(), 2);
            context->resolveDepthBuffer(&depth, &depth);
        },
        "0 && \"resolveMultisampledDepth: failed! ResZ and NVAPI not supported.\"");
}

// Mode 1 needs a frame buffer a draw could use; the command needs its function.
TEST_F(RenderCommandTransfersDeathTest, RenderCallbackChecks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No target has been bound in this test, so the configuration has nothing to draw into. The
    // second check uses mode 0, which needs no frame buffer, and so meets the test of the function
    // alone.
    EXPECT_FATAL_ASSERTION(context->addRenderCallback(&doNothing, {}, 0, 1),
                           "viewsWithheld_ && \"Must have either at least 1 valid render target");
    EXPECT_FATAL_ASSERTION(context->addRenderCallback(nullptr, {}, 0, 0), "callbackFunction");
}

// The fill writes one byte past the block: the guard catches it.
TEST_F(RenderCommandTransfersDeathTest, GuardedUpdatesCatchWritesPastTheBlock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto buffer = plainBuffer(64, Pool::DYNAMIC, UsageFlags::CPU_WRITE);
    // The update is 32 bytes long and the fill writes 33, so byte 32, the first guard byte, is
    // overwritten. The comparison runs right after the fill, in the recording call itself.
    EXPECT_FATAL_ASSERTION(
        context->updateBuffer(buffer, 0, 32, 1, [](ari::Buffer*, void* data) { std::memset(data, 0, 33); }),
        "bufferEndBytesOK( listBuffer )");
    auto texture = plainTexture(4, 4, Pool::DYNAMIC, UsageFlags::CPU_WRITE);
    EXPECT_FATAL_ASSERTION(
        context->updateTexture(held(texture), NO_TEXTURE, nullptr,
                               [](const ari::TextureSubResource&, const Tavi::TextureDataDescriptor& data) {
                                   // A 4 by 4 level is 64 bytes, so this writes byte 71 and leaves
                                   // the seven guard bytes before it alone. It is still caught,
                                   // which shows that the guard is at least eight bytes long and
                                   // compared beyond its first byte.
                                   static_cast<uint8_t*>(data.data_)[data.numBytes_ + 7] = 0;
                               }),
        "bufferEndBytesOK( listBuffer )");
}

// Refused before anything is allocated: a staging buffer, an offset past the end, a range past the
// end; and the block of an asynchronous update from elsewhere, from old memory or too small.
TEST_F(RenderCommandTransfersDeathTest, BufferUpdateChecks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each call below is valid except in one respect, so the message shows which check stopped it.
    auto buffer = plainBuffer(64, Pool::DYNAMIC, UsageFlags::CPU_WRITE);
    auto staging = plainBuffer(64, Pool::STAGING, UsageFlags::CPU_WRITE);
    auto never = [](ari::Buffer*, void*) { ADD_FAILURE() << "no fill after a refusal"; };
    EXPECT_FATAL_ASSERTION(context->updateBuffer(staging, 0, 0, 0, never), "buffer->getPool() != ari::Pool::STAGING");
    // An offset of 64, just at the end, would pass this check, as the comparison allows equality;
    // 65 is the first that fails. The next call has a valid offset, but 16 + 64 = 80 passes the
    // end of the 64 bytes.
    EXPECT_FATAL_ASSERTION(context->updateBuffer(buffer, 65, 0, 1, never),
                           "offsetToLock <= static_cast<ssize_t>( buffer->getSize() )");
    EXPECT_FATAL_ASSERTION(context->updateBuffer(buffer, 16, 64, 1, never),
                           "offsetToLock + sizeToLock <= buffer->getSize()");
    EXPECT_FATAL_ASSERTION(context->updateBuffer(nullptr, 0, 0, 1, never), "buffer");

    auto sea = renderer.rc().createRenderCommandContext(SEA_CONTEXT, 4, 1024);
    // The block is 64 bytes, as large as the whole buffer, so its size is no reason to refuse it;
    // what is wrong is the context it came from.
    const RenderCommandContext::BufferData foreign = sea->allocateFromCommandList(64);
    EXPECT_FATAL_ASSERTION(context->updateBufferAsync(buffer, 0, 0, 1, foreign), "bufferData.commandContextId_ == id_");
    const RenderCommandContext::BufferData small = context->allocateFromCommandList(16);
    EXPECT_FATAL_ASSERTION(context->updateBufferAsync(buffer, 0, 32, 1, small), "sizeToLock <= bufferData.data.size()");
    // Clearing gives the list's memory back and moves the memory version on, so `small` now names
    // memory it no longer owns. The 16 bytes asked for below would fit it, which leaves the
    // version as the one thing that can refuse it.
    context->clearCommandList();
    context->reset();
    EXPECT_FATAL_ASSERTION(context->updateBufferAsync(buffer, 0, 16, 1, small),
                           "bufferData.memoryVersion_ == getMemoryVersion()");
}

// Both update roads check the box against the level before the layout sizes list memory: a box
// far past the level is refused as such, neither filling a block of its size first nor meeting
// the allocator's cap or the block's size check instead.
TEST_F(RenderCommandTransfersDeathTest, UpdatesCheckTheBoxBeforeTakingListMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto writable = plainTexture(16, 8, Pool::DYNAMIC, UsageFlags::CPU_WRITE);
    // A layout for this box would need 16384 * 16384 * 4 bytes, 1 GiB, so a box check that came
    // too late would show as a huge allocation or as another message.
    static const ari::Box farPast{0, 0, 0, 16384, 16384, 1};
    auto ignore = [](const ari::TextureSubResource&, const Tavi::TextureDataDescriptor&) {};
    const struct {
        const char* name;
        std::function<void()> record;
    } cases[] = {
        {"filled update", [&] { context->updateTexture(held(writable), NO_TEXTURE, &farPast, ignore); }},
        {"update from a block",
         [&] {
             // Far too small for the box on purpose: if the block's size were compared first, that
             // assertion would fire and the expected message would not appear.
             const RenderCommandContext::BufferData block = context->allocateFromCommandList(16);
             context->updateTextureAsync(held(writable), NO_TEXTURE, &farPast, block);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(c.record(), "isSubBox( desc, box )");
    }
}

TEST_F(RenderCommandTransfersDeathTest, TextureAndClearChecks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Neither writable by the CPU nor given a staging texture, so there is no way to bring data
    // in.
    auto gpuOnly = plainTexture(16, 8, Pool::GPU_READ_ONLY, UsageFlags::NONE);
    auto ignore = [](const ari::TextureSubResource&, const Tavi::TextureDataDescriptor&) {};
    EXPECT_FATAL_ASSERTION(
        context->updateTexture(held(gpuOnly), NO_TEXTURE, nullptr, ignore),
        "stagingSubRsc.valid() || ZQ::containsAllFlags( texSubRsc.getDesc().usage_, ari::UsageFlags::CPU_WRITE )");
    EXPECT_FATAL_ASSERTION(context->updateTexture(NO_TEXTURE, NO_TEXTURE, nullptr, ignore), "texSubRsc.valid()");
    // The left edge, 4, lies past the right edge, 2. Such a box is refused for itself, before it
    // is compared with the level.
    const ari::Box inverted{4, 0, 0, 2, 8, 1};
    auto writable = plainTexture(16, 8, Pool::DYNAMIC, UsageFlags::CPU_WRITE);
    EXPECT_FATAL_ASSERTION(context->updateTexture(held(writable), NO_TEXTURE, &inverted, ignore), "pBox->isValid()");
    // One byte less than the 512 that a 16 by 8 level takes.
    const RenderCommandContext::BufferData small = context->allocateFromCommandList(511);
    EXPECT_FATAL_ASSERTION(context->updateTextureAsync(held(writable), NO_TEXTURE, nullptr, small),
                           "texLayout.numBytes_ <= bufferData.data.size()");

    // Flag 2 asks for a depth clear, but the configuration has never had a depth target. That is
    // an error of the caller, unlike a view withheld during a device reset, which is skipped
    // silently.
    RenderTargetConfiguration colourOnly;
    colourOnly.setRenderTarget(0, &other, 0);
    EXPECT_FATAL_ASSERTION(context->clearTargets(colourOnly, 2, 0, 1.0f, 0), "fb.getDepthStencil()");
    // The cast picks the overload that takes a target; a bare null pointer would not say which one
    // is meant. The calls after it hand over empty views, which the other overloads check for
    // themselves.
    EXPECT_FATAL_ASSERTION(context->clearRenderTarget(static_cast<const RenderTarget*>(nullptr), 0), "rt");
    EXPECT_FATAL_ASSERTION(context->clearRenderTarget(Tavi::TargetView<ari::RenderTargetView>(), 0), "rtv.get()");
    EXPECT_FATAL_ASSERTION(context->clearDepthStencil(Tavi::TargetView<ari::DepthStencilView>(), 1.0f, 0, 3),
                           "dsv.get()");
    EXPECT_FATAL_ASSERTION(
        context->clearUnorderedAccessView(Tavi::TargetView<ari::UnorderedAccessView>(), std::array<float, 4>{}),
        "uav.get()");
    EXPECT_FATAL_ASSERTION(context->generateMips(Tavi::TargetView<ari::ShaderResourceView>()), "srv.get()");
    EXPECT_FATAL_ASSERTION(context->copyTexture(Tavi::TargetTexture(), other.textureToCopy()), "sourceTexture");
    EXPECT_FATAL_ASSERTION(context->copyTexture(other.textureToCopy(), Tavi::TargetTexture()), "destTexture");
    // Recording needs a reset.
    context->clearCommandList();
    // Submitting ends the reset state even when the list is empty, whereas clearing alone leaves
    // the context able to record. The clear before it drops what the checks above left in the
    // list.
    context->submitList(renderer.rc().gpuDeviceSubmission(), 0, nullptr);
    EXPECT_FATAL_ASSERTION(context->clearRenderTarget(&other, 0), "isReset_");
}

} // namespace

} // namespace render_command_transfers_tests
