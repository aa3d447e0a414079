#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "ari/command_transfers.hpp"
#include "render_context_test_access.hpp"
#include "spy_device.hpp"
#include "tavi/buffers/ring_buffer.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace ring_buffer_tests {

namespace {

using meshfold::testing::HeadlessRenderer;
using meshfold::testing::LogCapture;
using Tavi::RenderCommandContext;
using Tavi::RingIndexBuffer;
using Tavi::RingVertexBuffer;

constexpr uint32_t OPAQUE_CONTEXT = 2;

// The renderer over the spy device without a submission thread (the death tests fork), with a
// render command context ready to record.
class TaviRingBufferTest : public ::testing::Test {
protected:
    TaviRingBufferTest() { context->reset(); }
    ~TaviRingBufferTest() override { context->clearCommandList(); }

    Tavi::RenderContext& rc() { return renderer.rc(); }
    void frame(uint32_t number) { Tavi::RenderContextTestAccess::setFrameCounter(rc(), number); }

    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
    Tavi::RenderCommandContextPtr context = rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
};

TEST_F(TaviRingBufferTest, SizesAndIndexWidths) {
    RingIndexBuffer indices;
    EXPECT_EQ(indices.getFrameSize(), 0u);
    EXPECT_EQ(indices.buffer().getBuffer(), nullptr);
    ASSERT_EQ(indices.create(1024), Xjfx::DeviceAnswer::MAKES_OBJECTS);
    EXPECT_EQ(indices.buffer().getIndicesCount(), 3072u);
    EXPECT_EQ(indices.buffer().getFormat(), ari::IndexFormat::INDEX_16);
    EXPECT_EQ(indices.getTotalSizeInBytes(), 6144u);
    EXPECT_EQ(indices.getFrameSizeInBytes(), 2048u);
    const std::shared_ptr<ari::Buffer> buffer = indices.buffer().getBuffer();
    EXPECT_EQ(buffer->getSizeInBytes(), 6144u);
    EXPECT_EQ(buffer->getPool(), ari::Pool::DYNAMIC);
    EXPECT_EQ(buffer->getUsageFlags(), ari::UsageFlags::CPU_WRITE);

    // 3 x 21,846 = 65,538 indices need 32 bits; 3 x 21,845 = 65,535 do not.
    RingIndexBuffer wide;
    ASSERT_EQ(wide.create(21846), Xjfx::DeviceAnswer::MAKES_OBJECTS);
    EXPECT_EQ(wide.buffer().getFormat(), ari::IndexFormat::INDEX_32);
    EXPECT_EQ(wide.buffer().getBuffer()->getSizeInBytes(), 65538u * 4);
    EXPECT_EQ(wide.elementsToBytes(10), 40u);
    ASSERT_EQ(wide.create(21845), Xjfx::DeviceAnswer::MAKES_OBJECTS);
    EXPECT_EQ(wide.buffer().getFormat(), ari::IndexFormat::INDEX_16);

    RingVertexBuffer vertices;
    ASSERT_EQ(vertices.create(131072), Xjfx::DeviceAnswer::MAKES_OBJECTS);
    EXPECT_EQ(vertices.buffer().size(), 393216u);
    EXPECT_EQ(vertices.getTotalSizeInBytes(), 393216u);

    vertices.destroy();
    EXPECT_EQ(vertices.buffer().getBuffer(), nullptr);
    EXPECT_EQ(vertices.getFrameSize(), 0u);
    EXPECT_EQ(vertices.getTotalSizeInBytes(), 0u);
}

// The first reservation of a frame moves one region on, however many frames have passed.
TEST_F(TaviRingBufferTest, ReservationsFollowTheFrames) {
    RingVertexBuffer ring;
    ASSERT_EQ(ring.create(100), Xjfx::DeviceAnswer::MAKES_OBJECTS);
    struct Step {
        uint32_t frame;
        uint32_t size;
        uint32_t offset;
    };
    const Step steps[] = {{7, 30, 100}, {7, 50, 130}, {8, 10, 200}, {9, 10, 0}, {10, 10, 100}, {15, 10, 200}};
    for (const Step& step : steps) {
        frame(step.frame);
        const auto reservation = ring.getUpdateContext(step.size);
        EXPECT_EQ(reservation.getOffset(), step.offset) << "frame " << step.frame;
        EXPECT_EQ(reservation.getMaxUpdateSize(), step.size);
        EXPECT_TRUE(reservation.isValid());
    }
    EXPECT_EQ(ring.getFrameSize(), 100u);
}

// A reservation that does not fit grows the ring onto a new buffer and starts at its offset 0;
// an update of an older reservation is dropped with one WARNING.
TEST_F(TaviRingBufferTest, GrowthByDoubling) {
    LogCapture log;
    RingIndexBuffer ring;
    ASSERT_EQ(ring.create(1024), Xjfx::DeviceAnswer::MAKES_OBJECTS);
    frame(3);
    const auto early = ring.getUpdateContext(1000);
    EXPECT_EQ(early.getOffset(), 1024u);
    const size_t pending = Tavi::RenderContextTestAccess::pendingDeletions(rc());
    const auto grown = ring.getUpdateContext(100);
    EXPECT_EQ(grown.getOffset(), 0u);
    EXPECT_EQ(ring.getFrameSize(), 2048u);
    EXPECT_EQ(ring.buffer().getIndicesCount(), 6144u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO: [Other] RingBuffer resized: 2KB -> 4KB\n"});
    // The old GPU buffer went to deferred deletion.
    EXPECT_EQ(Tavi::RenderContextTestAccess::pendingDeletions(rc()), pending + 1);

    EXPECT_FALSE(early.isValid());
    early.update(*context, 10, [](ari::Buffer*, void*) { ADD_FAILURE() << "a dropped update fills nothing"; });
    EXPECT_TRUE(context->empty());

    // The grown ring's first region belongs to this frame: the frame's next reservation follows in
    // it, and the region comes round again only after two other frames.
    EXPECT_EQ(ring.getUpdateContext(10).getOffset(), 100u);
    const uint32_t regions[] = {2048, 4096, 0};
    for (uint32_t next = 0; next != 3; ++next) {
        frame(4 + next);
        EXPECT_EQ(ring.getUpdateContext(10).getOffset(), regions[next]) << "frame " << 4 + next;
    }

    // A first request beyond twice the frame size doubles until it fits.
    RingVertexBuffer vertices;
    ASSERT_EQ(vertices.create(100), Xjfx::DeviceAnswer::MAKES_OBJECTS);
    frame(7);
    EXPECT_EQ(vertices.getUpdateContext(450).getOffset(), 0u);
    EXPECT_EQ(vertices.getFrameSize(), 800u);
    EXPECT_EQ(vertices.buffer().size(), 2400u);
}

TEST_F(TaviRingBufferTest, UpdatesLandAtTheReservation) {
    RingIndexBuffer indices;
    ASSERT_EQ(indices.create(100), Xjfx::DeviceAnswer::MAKES_OBJECTS);
    frame(1);
    const auto reservation = indices.getUpdateContext(6);
    ASSERT_EQ(reservation.getOffset(), 100u);
    reservation.update(*context, 4, [](ari::Buffer*, void* data) { std::memset(data, 0x44, 8); });

    RingVertexBuffer vertices;
    ASSERT_EQ(vertices.create(256), Xjfx::DeviceAnswer::MAKES_OBJECTS);
    const auto vertexReservation = vertices.getUpdateContext(32);
    const RenderCommandContext::BufferData block = context->allocateFromCommandList(32);
    vertexReservation.updateAsync(*context, 32, block);

    ASSERT_EQ(context->getListSize(), 2u);
    const auto& indexUpdate = ari::getTyped<ari::CommandUpdateBuffer>(*context->commandList()[0]);
    EXPECT_EQ(indexUpdate.getBuffer(), indices.buffer().getBuffer().get());
    EXPECT_EQ(indexUpdate.getOffsetToLock(), 200);
    EXPECT_EQ(indexUpdate.getSizeToLock(), 8);
    EXPECT_EQ(indexUpdate.getLockFlags(), 0x1000u);
    const auto& vertexUpdate = ari::getTyped<ari::CommandUpdateBuffer>(*context->commandList()[1]);
    EXPECT_EQ(vertexUpdate.getOffsetToLock(), 256);
    EXPECT_EQ(vertexUpdate.getSizeToLock(), 32);
    EXPECT_EQ(vertexUpdate.getUserData().data(), block.data.data());

    // A moved-from reservation holds no buffer.
    auto moved = indices.getUpdateContext(2);
    const auto target = std::move(moved);
    EXPECT_TRUE(target.isValid());
    EXPECT_FALSE(moved.isValid()); // NOLINT(bugprone-use-after-move)
}

using TaviRingBufferDeathTest = TaviRingBufferTest;

TEST_F(TaviRingBufferDeathTest, Refusals) {
    RingVertexBuffer ring;
    ASSERT_EQ(ring.create(64), Xjfx::DeviceAnswer::MAKES_OBJECTS);
    const auto reservation = ring.getUpdateContext(16);
    EXPECT_FATAL_ASSERTION(reservation.update(*context, 17, [](ari::Buffer*, void*) {}),
                           "numElements <= maxUpdateSize_");
    // A usable device that refuses the buffer without a loss (its memory exhausted) leaves the ring
    // without a GPU buffer, as a lost one does; so does an index ring that needs 32-bit indices on a
    // device of 65,535 vertices, refused with an ERROR.
    spy.script.createStatus = ari::OpStatus::FAIL;
    EXPECT_EQ(ring.create(64), Xjfx::DeviceAnswer::REFUSED);
    EXPECT_EQ(ring.buffer().getBuffer(), nullptr);
    spy.script.createStatus = ari::OpStatus::OK;
    ari::device::DeviceInfo info = rc().createdDeviceInfo();
    info.caps_.maxVertexIndex_ = 0xFFFF;
    spy.script.deviceInfo = info;
    RingIndexBuffer indices;
    {
        const meshfold::testing::LogCapture log;
        EXPECT_EQ(indices.create(21846), Xjfx::DeviceAnswer::REFUSED);
        EXPECT_TRUE(log.contains("asks for 32-bit indices, which the device does not address"));
        EXPECT_EQ(indices.buffer().getBuffer(), nullptr);
    }
    EXPECT_EQ(indices.create(21845), Xjfx::DeviceAnswer::MAKES_OBJECTS);
    // A lost device leaves the ring without a GPU buffer and answers that it made none.
    spy.script.createStatus = ari::OpStatus::FAIL;
    spy.script.deviceStatus = ari::OpStatus::FAIL;
    EXPECT_EQ(indices.create(64), Xjfx::DeviceAnswer::MAKES_NONE);
    EXPECT_EQ(indices.buffer().getBuffer(), nullptr);
    EXPECT_EQ(indices.getFrameSize(), 64u);
    spy.script.deviceStatus = ari::OpStatus::OK;
    spy.script.createStatus = ari::OpStatus::OK;
}

// A growth the device refuses (a usable device refusing the buffer without a loss, or 32-bit indices
// on a device of 65,535 vertices) refuses that reservation only: the ring keeps its buffer for the
// reservations that fit, and the next reservation that needs the growth asks the device again.
TEST_F(TaviRingBufferTest, AGrowthTheDeviceRefusesKeepsTheRingAsItWas) {
    const struct {
        const char* name;
        void (*refuse)(SpyDeviceFactory&, Tavi::RenderContext&);
    } refusals[] = {
        {"the buffer refused",
         [](SpyDeviceFactory& spy, Tavi::RenderContext&) { spy.script.createStatus = ari::OpStatus::FAIL; }},
        {"32-bit indices refused",
         [](SpyDeviceFactory& spy, Tavi::RenderContext& rc) {
             ari::device::DeviceInfo info = rc.createdDeviceInfo();
             info.caps_.maxVertexIndex_ = 0xFFFF;
             spy.script.deviceInfo = info;
         }},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        RingIndexBuffer ring;
        ASSERT_EQ(ring.create(1024), Xjfx::DeviceAnswer::MAKES_OBJECTS);
        const std::shared_ptr<ari::Buffer> before = ring.buffer().getBuffer();
        frame(3);
        refusal.refuse(spy, rc());
        {
            const LogCapture log;
            EXPECT_FALSE(ring.getUpdateContext(30000).isValid());
        }
        spy.script.createStatus = ari::OpStatus::OK;
        spy.script.deviceInfo.reset();
        EXPECT_EQ(ring.getFrameSize(), 1024u);
        EXPECT_TRUE(ring.holdsBuffer());
        EXPECT_EQ(ring.buffer().getBuffer(), before);
        const auto small = ring.getUpdateContext(10);
        EXPECT_TRUE(small.isValid());
        EXPECT_EQ(small.getOffset(), 1024u);
        const auto grown = ring.getUpdateContext(30000);
        EXPECT_TRUE(grown.isValid());
        EXPECT_EQ(ring.getFrameSize(), 32768u);
    }
}

// A reservation whose growth the ring cannot describe (three regions past 32 bits, in elements or
// in bytes) is refused as a growth the device refuses: no buffer for it, an ERROR the first time,
// and the ring as it was for the reservations that fit.
TEST_F(TaviRingBufferTest, AGrowthPastTheRingsLimitIsRefusedAndKeepsTheRing) {
    const uint32_t sizes[] = {0x60000000u, 0xFFFFFFFFu};
    const LogCapture errors(ZQ::LogLevel::ERROR, "%v");
    for (const uint32_t size : sizes) {
        SCOPED_TRACE(size);
        RingVertexBuffer vertices;
        RingIndexBuffer indices;
        ASSERT_EQ(vertices.create(1024), Xjfx::DeviceAnswer::MAKES_OBJECTS);
        ASSERT_EQ(indices.create(1024), Xjfx::DeviceAnswer::MAKES_OBJECTS);
        const std::shared_ptr<ari::Buffer> vertexBuffer = vertices.buffer().getBuffer();
        const std::shared_ptr<ari::Buffer> indexBuffer = indices.buffer().getBuffer();
        frame(3);
        EXPECT_FALSE(vertices.getUpdateContext(size).isValid());
        EXPECT_FALSE(indices.getUpdateContext(size / 4).isValid());
        EXPECT_EQ(vertices.getFrameSize(), 1024u);
        EXPECT_EQ(indices.getFrameSize(), 1024u);
        EXPECT_EQ(vertices.buffer().getBuffer(), vertexBuffer);
        EXPECT_EQ(indices.buffer().getBuffer(), indexBuffer);
        EXPECT_TRUE(vertices.getUpdateContext(10).isValid());
        EXPECT_TRUE(indices.getUpdateContext(10).isValid());
    }
    EXPECT_LE(errors.lines().size(), 1u) << errors.text();
}

// A ring without regions (never created, destroyed, as failed device re-creations leave it) or
// without a GPU buffer (created while the device is lost) refuses softly: every entry point of a
// reservation answers and records nothing.
TEST_F(TaviRingBufferTest, RingsThatAreNotCreatedRefuseSoftly) {
    struct State {
        const char* name;
        void (*make)(RingIndexBuffer&, SpyDeviceFactory&);
    };
    const State states[] = {
        {"never created", [](RingIndexBuffer&, SpyDeviceFactory&) {}},
        {"destroyed",
         [](RingIndexBuffer& ring, SpyDeviceFactory&) {
             ASSERT_EQ(ring.create(64), Xjfx::DeviceAnswer::MAKES_OBJECTS);
             ring.destroy();
         }},
        {"created on a lost device",
         [](RingIndexBuffer& ring, SpyDeviceFactory& spy) {
             spy.script.createStatus = ari::OpStatus::FAIL;
             spy.script.deviceStatus = ari::OpStatus::FAIL;
             ASSERT_EQ(ring.create(64), Xjfx::DeviceAnswer::MAKES_NONE);
             spy.script.deviceStatus = ari::OpStatus::OK;
             spy.script.createStatus = ari::OpStatus::OK;
         }},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        RingIndexBuffer ring;
        state.make(ring, spy);
        frame(3);
        const auto reservation = ring.getUpdateContext(12);
        EXPECT_FALSE(reservation.isValid());
        EXPECT_EQ(reservation.getMaxUpdateSize(), 12u);
        reservation.update(*context, 12, [](ari::Buffer*, void*) { ADD_FAILURE() << "nothing to fill"; });
        reservation.updateAsync(*context, 12, context->allocateFromCommandList(24));
        EXPECT_EQ(context->getListSize(), 0u);
        if (ring.getFrameSize() == 0) {
            // Growth needs regions too: a reservation larger than any region is refused the same way.
            EXPECT_FALSE(ring.getUpdateContext(100000).isValid());
        }
    }
}

// Reservations updated on one thread while another grows the ring, destroys it (as a device reset
// does) and creates it again: an update records into the buffer it was given or is dropped.
TEST_F(TaviRingBufferTest, UpdatesWhileAnotherThreadGrowsAndDestroysTheRing) {
    RingVertexBuffer ring;
    ASSERT_EQ(ring.create(64), Xjfx::DeviceAnswer::MAKES_OBJECTS);
    constexpr int ROUNDS = 400;
    std::thread grower([&ring] {
        for (int round = 0; round < ROUNDS; ++round) {
            // 200 bytes do not fit a region of 64: the ring grows onto a new buffer.
            (void)ring.getUpdateContext(200);
            if (round % 4 == 3) {
                ring.destroy();
                EXPECT_EQ(ring.create(64), Xjfx::DeviceAnswer::MAKES_OBJECTS);
            }
        }
    });
    uint32_t recorded = 0;
    for (int round = 0; round < ROUNDS * 2; ++round) {
        const auto reservation = ring.getUpdateContext(16);
        reservation.update(*context, 16, [](ari::Buffer*, void* data) { std::memset(data, 0x5A, 16); });
        recorded = static_cast<uint32_t>(context->getListSize());
        context->clearCommandList();
        context->reset();
    }
    grower.join();
    EXPECT_LE(recorded, 1u);
}

} // namespace

} // namespace ring_buffer_tests
