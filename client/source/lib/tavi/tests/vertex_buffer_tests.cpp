/*
 * Checks the vertex and index buffer holders from creation to the commands they record. Creation
 * goes through the scripted device and either fills the holder or leaves it empty. Binding changes
 * the stream and index state of a command context, and updates append commands whose data lives in
 * that context's list memory. That memory has a generation: clearing the list ends it, and a block
 * allocated before then may no longer be used. The death tests pin the range, stride, bind-type
 * and memory assertions at their limits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "ari/command_transfers.hpp"
#include "render_context_test_access.hpp"
#include "spy_device.hpp"
#include "tavi/buffers/index_buffer.hpp"
#include "tavi/buffers/vertex_buffer.hpp"
#include "testing/headless_renderer.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace vertex_buffer_tests {

namespace {

using ari::IndexFormat;
using ari::Pool;
using ari::UsageFlags;
using meshfold::testing::HeadlessRenderer;
using Tavi::IndexBuffer;
using Tavi::RenderCommandContext;
using Tavi::VertexBuffer;

constexpr uint32_t OPAQUE_CONTEXT = 2;

// The updates a context recorded, in order.
std::vector<const ari::CommandUpdateBuffer*> updatesOf(const RenderCommandContext& context) {
    // The pointers are borrowed from the context's list, so they must be read before the list is
    // cleared.
    std::vector<const ari::CommandUpdateBuffer*> updates;
    for (const ari::Command* command : context.commandList()) {
        if (command->getType() == ari::CommandType::UpdateBuffer) {
            updates.push_back(&ari::getTyped<ari::CommandUpdateBuffer>(*command));
        }
    }
    return updates;
}

// Copies the bytes out, so that they can be compared as a whole with an expected vector.
std::vector<uint8_t> bytesOf(const ari::CommandUpdateBuffer& update) {
    const ZQ::BufferPtr<const uint8_t>& data = update.getUserData();
    return std::vector<uint8_t>(data.begin(), data.end());
}

// The renderer over the spy device without a submission thread (the death tests fork), with a
// render command context ready to record.
class TaviBufferTest : public ::testing::Test {
protected:
    // The context has to be reset before the first command is recorded, and the destructor clears
    // its list while renderer and device still exist, since members are destroyed only after the
    // destructor's body.
    TaviBufferTest() { context->reset(); }
    ~TaviBufferTest() override { context->clearCommandList(); }

    Tavi::RenderContext& rc() { return renderer.rc(); }
    // The device addresses at most `maxVertexIndex` vertices from now on.
    void setMaxVertexIndex(uint32_t maxVertexIndex) {
        // Starts from the device's present description and changes one limit, so that nothing else
        // about the device differs for later creations.
        ari::device::DeviceInfo info = rc().createdDeviceInfo();
        info.caps_.maxVertexIndex_ = maxVertexIndex;
        spy.script.deviceInfo = info;
    }

    // The order of these three members matters: `context` is created through `rc()`, which needs
    // `renderer`, which in turn runs over `spy`. Destruction goes the other way round.
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
    Tavi::RenderCommandContextPtr context = rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
};

TEST_F(TaviBufferTest, IndexBuffersSizeTheirElementsByFormat) {
    IndexBuffer sixteen;
    ASSERT_EQ(sixteen.create(nullptr, 1000, IndexFormat::INDEX_16, UsageFlags::CPU_WRITE, Pool::DYNAMIC, "i16"),
              Xjfx::DeviceAnswer::MAKES_OBJECTS);
    // Creation counts in indices and the buffer in bytes: 1000 indices of 2 bytes are 2000. The
    // 32-bit buffer below needs 4000 for the same count.
    EXPECT_EQ(sixteen.getBuffer()->getSizeInBytes(), 2000u);
    EXPECT_EQ(sixteen.getBuffer()->getIndexBufferElementSize(), 2u);
    EXPECT_EQ(sixteen.getBuffer()->getBindTypes(), ari::BindType::INDEX_BUFFER);
    EXPECT_EQ(sixteen.getIndicesCount(), 1000u);

    IndexBuffer thirtyTwo;
    ASSERT_EQ(thirtyTwo.create(nullptr, 1000, IndexFormat::INDEX_32, UsageFlags::NONE, Pool::GPU_READ_ONLY, "i32"),
              Xjfx::DeviceAnswer::MAKES_OBJECTS);
    EXPECT_EQ(thirtyTwo.getBuffer()->getSizeInBytes(), 4000u);
    EXPECT_EQ(thirtyTwo.getBuffer()->getIndexBufferElementSize(), 4u);
    EXPECT_EQ(thirtyTwo.getFormat(), IndexFormat::INDEX_32);

    // A device of 65,535 vertices refuses 32-bit indices: the refused creation leaves the holder
    // empty, not holding the buffer of its earlier creation.
    setMaxVertexIndex(0xFFFF);
    EXPECT_EQ(sixteen.create(nullptr, 10, IndexFormat::INDEX_32, UsageFlags::NONE, Pool::GPU_READ_ONLY, "refused"),
              Xjfx::DeviceAnswer::REFUSED);
    EXPECT_EQ(sixteen.getBuffer(), nullptr);
    // The refused 32-bit format is not kept: the emptied holder reads as 16-bit with no indices.
    EXPECT_EQ(sixteen.getFormat(), IndexFormat::INDEX_16);
    EXPECT_EQ(sixteen.getIndicesCount(), 0u);
    // 16-bit indices are still made.
    EXPECT_EQ(sixteen.create(nullptr, 10, IndexFormat::INDEX_16, UsageFlags::NONE, Pool::GPU_READ_ONLY, "small"),
              Xjfx::DeviceAnswer::MAKES_OBJECTS);
    // 10 indices of 2 bytes. The holder is usable again right after a refusal, without a release
    // in between.
    EXPECT_EQ(sixteen.getBuffer()->getSizeInBytes(), 20u);

    sixteen.releaseBuffer();
    EXPECT_EQ(sixteen.getBuffer(), nullptr);
    EXPECT_EQ(sixteen.getIndicesCount(), 0u);
}

// Creating again drops the old buffer also when the device is lost and nothing new is made.
TEST_F(TaviBufferTest, VertexBuffersAreReplacedAndDroppedOnALostDevice) {
    VertexBuffer buffer;
    EXPECT_EQ(buffer.size(), 0u);
    const std::vector<uint8_t> bytes(48, 7);
    ASSERT_EQ(buffer.create(bytes.data(), 48, UsageFlags::NONE, Pool::GPU_READ_ONLY, "vb"),
              Xjfx::DeviceAnswer::MAKES_OBJECTS);
    EXPECT_EQ(buffer.size(), 48u);
    EXPECT_EQ(buffer.getBuffer()->getBindTypes(), ari::BindType::VERTEX_BUFFER);
    // Only index buffers have an element size. A vertex buffer gets its stride when it is bound.
    EXPECT_EQ(buffer.getBuffer()->getIndexBufferElementSize(), 0u);

    // Read before the failing creation, so the check below counts only what that creation adds.
    const size_t pending = Tavi::RenderContextTestAccess::pendingDeletions(rc());
    // Both statuses are needed: `createStatus` makes the creation fail, and `deviceStatus` turns
    // the answer from a refusal into `MAKES_NONE`.
    spy.script.deviceStatus = ari::OpStatus::FAIL;
    spy.script.createStatus = ari::OpStatus::FAIL;
    EXPECT_EQ(buffer.create(nullptr, 64, UsageFlags::NONE, Pool::GPU_READ_ONLY, "lost"),
              Xjfx::DeviceAnswer::MAKES_NONE);
    EXPECT_EQ(buffer.getBuffer(), nullptr);
    EXPECT_EQ(buffer.size(), 0u);
    // The old buffer and the refused one wait for deferred deletion.
    EXPECT_EQ(Tavi::RenderContextTestAccess::pendingDeletions(rc()), pending + 2);
    spy.script.deviceStatus = ari::OpStatus::OK;
    spy.script.createStatus = ari::OpStatus::OK;
}

TEST_F(TaviBufferTest, BuffersBindThemselvesToTheContext) {
    VertexBuffer vertices;
    ASSERT_EQ(vertices.create(nullptr, 256, UsageFlags::NONE, Pool::GPU_READ_ONLY, "vb"),
              Xjfx::DeviceAnswer::MAKES_OBJECTS);
    // The arguments after the context are stream 3, byte offset 32 and stride 24, as the checks
    // below read them back.
    vertices.set(*context, 3, 32, 24);
    const ari::PackedVertexStreamWithOffset& stream = context->getStreamSource(3);
    EXPECT_EQ(stream.stream_.getBuffer(), vertices.getBuffer().get());
    EXPECT_EQ(stream.stream_.getStride(), 24u);
    EXPECT_EQ(stream.stream_.getBindSlot(), 3u);
    EXPECT_EQ(stream.offset_, 32);
    // The mask has one bit for each bound stream, so stream 3 alone gives 8. Resetting the stream
    // has to clear the bit as well as the buffer.
    EXPECT_EQ(context->getStreamMask(), 1u << 3);
    VertexBuffer::reset(*context, 3);
    EXPECT_EQ(context->getStreamSource(3).stream_.getBuffer(), nullptr);
    EXPECT_EQ(context->getStreamMask(), 0u);

    IndexBuffer indices;
    ASSERT_EQ(indices.create(nullptr, 6, IndexFormat::INDEX_16, UsageFlags::NONE, Pool::GPU_READ_ONLY, "ib"),
              Xjfx::DeviceAnswer::MAKES_OBJECTS);
    indices.set(*context);
    EXPECT_EQ(context->getIndices(), indices.getBuffer());
}

// Updates go through list memory: counted in indices for index buffers, to the end of the buffer
// for a size of 0, from an earlier block for the asynchronous form.
TEST_F(TaviBufferTest, UpdatesAreRecordedWithTheirData) {
    IndexBuffer indices;
    ASSERT_EQ(indices.create(nullptr, 1000, IndexFormat::INDEX_16, UsageFlags::CPU_WRITE, Pool::DYNAMIC, "ib"),
              Xjfx::DeviceAnswer::MAKES_OBJECTS);
    // The last ten indices: offset 990 * 2 = 1980 and size 10 * 2 = 20 bytes. The end falls
    // exactly on index 1000, the furthest an update may reach.
    indices.update(*context, 990, 10, 0x1000, [&](ari::Buffer* buffer, void* data) {
        EXPECT_EQ(buffer, indices.getBuffer().get());
        // The data starts filled with 0x3A.
        EXPECT_EQ(static_cast<uint8_t*>(data)[19], 0x3A);
        std::memset(data, 0x11, 20);
    });

    VertexBuffer vertices;
    ASSERT_EQ(vertices.create(nullptr, 64, UsageFlags::CPU_WRITE, Pool::GPU_READ_WRITE, "vb"),
              Xjfx::DeviceAnswer::MAKES_OBJECTS);
    // Size 0 from offset 16 in a buffer of 64 bytes means the remaining 48, which is what the
    // callback writes.
    vertices.update(*context, 16, 0, 0, [](ari::Buffer*, void* data) { std::memset(data, 0x22, 48); });
    const RenderCommandContext::BufferData block = context->allocateFromCommandList(8);
    std::memset(block.data.data(), 0x33, 8);
    // The block is filled before the update is recorded, as this form takes no callback. Offset 56
    // plus 8 bytes ends exactly at the buffer's 64.
    vertices.updateAsync(*context, 56, 8, 0, block);

    const std::vector<const ari::CommandUpdateBuffer*> updates = updatesOf(*context);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0]->getBuffer(), indices.getBuffer().get());
    EXPECT_EQ(updates[0]->getOffsetToLock(), 1980);
    EXPECT_EQ(updates[0]->getSizeToLock(), 20);
    EXPECT_EQ(updates[0]->getLockFlags(), 0x1000u);
    EXPECT_EQ(updates[0]->getStagingBuffer(), nullptr);
    // The callback's bytes are already in the command although nothing was submitted, so the
    // callback ran inside `update`. Captures by reference are therefore enough for it.
    EXPECT_EQ(bytesOf(*updates[0]), std::vector<uint8_t>(20, 0x11));
    EXPECT_EQ(updates[1]->getOffsetToLock(), 16);
    EXPECT_EQ(updates[1]->getSizeToLock(), 48);
    EXPECT_EQ(bytesOf(*updates[1]), std::vector<uint8_t>(48, 0x22));
    EXPECT_EQ(updates[2]->getOffsetToLock(), 56);
    // The command points at the block itself, without a copy, so the block must stay valid for as
    // long as the command does.
    EXPECT_EQ(updates[2]->getUserData().data(), block.data.data());
    EXPECT_EQ(bytesOf(*updates[2]), std::vector<uint8_t>(8, 0x33));
}

using TaviBufferDeathTest = TaviBufferTest;

// Uses the same fixture under a name ending in DeathTest, which GoogleTest takes as the sign to
// run the suite ahead of the others.
TEST_F(TaviBufferDeathTest, RangesStrideAndStreamsAreChecked) {
    IndexBuffer indices;
    ASSERT_EQ(indices.create(nullptr, 1000, IndexFormat::INDEX_16, UsageFlags::CPU_WRITE, Pool::DYNAMIC, "ib"),
              Xjfx::DeviceAnswer::MAKES_OBJECTS);
    // Writes nothing, because the calls below are meant to stop at an assertion and not at what
    // the callback does.
    const auto fill = [](ari::Buffer*, void*) {};
    // 991 + 10 = 1001, one index past the end; the update from 990 in the test above is the last
    // that fits.
    EXPECT_FATAL_ASSERTION(indices.update(*context, 991, 10, 0x1000, fill), "offset + indicesCount <= indicesCount_");
    // A sum that wraps in 32 bits is still past the end.
    EXPECT_FATAL_ASSERTION(indices.update(*context, 0xFFFFFFF0u, 0x20, 0x1000, fill),
                           "offset + indicesCount <= indicesCount_");

    VertexBuffer vertices;
    // The asserted expression together with its message, so rewording either in the buffer code
    // means changing this text too.
    const char* overSize =
        "offsetBytes + numBytes <= size() && \"VertexBuffer::update: trying to update over buffer size.\"";
    // Without a buffer every non-empty update is past the end.
    EXPECT_FATAL_ASSERTION(vertices.update(*context, 0, 1, 0, fill), overSize);
    ASSERT_EQ(vertices.create(nullptr, 64, UsageFlags::CPU_WRITE, Pool::GPU_READ_WRITE, "vb"),
              Xjfx::DeviceAnswer::MAKES_OBJECTS);
    // 60 + 8 = 68 is past the 64 bytes, although the offset alone is inside the buffer.
    EXPECT_FATAL_ASSERTION(vertices.update(*context, 60, 8, 0, fill), overSize);
    EXPECT_FATAL_ASSERTION(vertices.update(*context, 0xFFFFFFF0u, 0x20, 0, fill), overSize);
    // An empty block is enough, since the range assertion is the one expected to fire.
    EXPECT_FATAL_ASSERTION(vertices.updateAsync(*context, 0xFFFFFFF0u, 0x20, 0, {}), overSize);
    EXPECT_FATAL_ASSERTION(vertices.set(*context, 0, 0, 0), "stride > 0");

    // Stream numbers start at 0, so refusing 16 means that a context has at most 16 streams.
    EXPECT_FATAL_ASSERTION(vertices.set(*context, 16, 0, 4),
                           "streamNumber < static_cast<int32_t>( vertexStreams_.size() )");
    // Stride and bind slot share 32 bits. The value is 1 << 28, the first stride too wide when the
    // slot takes 4 of them.
    EXPECT_FATAL_ASSERTION(vertices.set(*context, 1, 0, 268435456), "stride < ( 1 << ( 32 - BIND_SLOT_BITS ) )");
    // An index buffer is refused as a vertex stream, and the next check is the reverse. Both
    // conditions let a null buffer pass, which is how a slot is unbound.
    EXPECT_FATAL_ASSERTION(context->setStreamSource(1, indices.getBuffer(), 0, 4),
                           "!vb || ZQ::containsAllFlags( vb->getBindTypes(), ari::BindType::VERTEX_BUFFER )");
    EXPECT_FATAL_ASSERTION(
        context->setIndices(vertices.getBuffer()),
        "!indexBuffer || ZQ::containsAllFlags( indexBuffer->getBindTypes(), ari::BindType::INDEX_BUFFER )");
}

TEST_F(TaviBufferDeathTest, BufferUpdatesGuardTheirListMemory) {
    VertexBuffer vertices;
    ASSERT_EQ(vertices.create(nullptr, 64, UsageFlags::CPU_WRITE, Pool::GPU_READ_WRITE, "vb"),
              Xjfx::DeviceAnswer::MAKES_OBJECTS);
    // One byte past the requested size breaks the guard.
    EXPECT_FATAL_ASSERTION(
        context->updateBuffer(vertices.getBuffer(), 0, 8, 0, [](ari::Buffer*, void* data) { std::memset(data, 0, 9); }),
        "bufferEndBytesOK( listBuffer )");
    // An offset of 64, the buffer's size, would still satisfy the condition; 65 is the first that
    // does not, even for an update of size 0.
    EXPECT_FATAL_ASSERTION(context->updateBuffer(vertices.getBuffer(), 65, 0, 0, [](ari::Buffer*, void*) {}),
                           "offsetToLock <= static_cast<ssize_t>( buffer->getSize() )");
    // Staging buffers are refused as the target of an update whatever the range, so the offset and
    // size below are valid ones.
    const std::shared_ptr<ari::Buffer> staging =
        rc().createBuffer(nullptr, 64, UsageFlags::CPU_READ, ari::BindType::NONE, Pool::STAGING,
                          ari::BufferSpecialFlags::NONE, 0, 0, "staging")
            .object;
    ASSERT_TRUE(staging);
    EXPECT_FATAL_ASSERTION(context->updateBuffer(staging, 0, 8, 0, [](ari::Buffer*, void*) {}),
                           "buffer->getPool() != ari::Pool::STAGING");
    // A block of an earlier list generation is stale.
    const RenderCommandContext::BufferData block = context->allocateFromCommandList(8);
    // Clearing starts a new generation of list memory, while `block` still carries the version it
    // was allocated under. Offset and size are in range, which leaves the version as the only
    // fault.
    context->clearCommandList();
    EXPECT_FATAL_ASSERTION(vertices.updateAsync(*context, 0, 8, 0, block),
                           "bufferData.memoryVersion_ == getMemoryVersion()");
}

} // namespace

} // namespace vertex_buffer_tests
