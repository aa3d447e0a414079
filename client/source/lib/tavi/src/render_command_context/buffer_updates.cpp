// Buffer updates recorded by a render command context: the data lives in the context's list
// memory until the GPU submission thread copies it into the buffer. The guarded blocks here are
// shared with the texture updates.
#include <cstdint>
#include <cstring>

#include "ari/buffer.hpp"
#include "ari/command_transfers.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/render_command_context.hpp"

namespace Tavi {

// Carves size + NUM_TEST_BYTES bytes out of the list's memory, so the returned block's size()
// counts the guard too. With a size of 64 the caller may write bytes 0 to 63, and the guard starts
// at index 64.
ZQ::BufferPtr<uint8_t> RenderCommandContext::allocateGuardedBlock(uint64_t size) {
    ZQ_GUARD;
    ZQ::BufferPtr<uint8_t> block =
        commandList_.write().allocateTyped<uint8_t>(static_cast<size_t>(size) + NUM_TEST_BYTES);
    std::memset(block.data(), FILL_BYTE, static_cast<size_t>(size));
    std::memset(block.data() + size, TEST_BYTE, NUM_TEST_BYTES);
    return block;
}

// Expects a block whose last NUM_TEST_BYTES bytes are the guard, as allocateGuardedBlock lays it
// out; a view cut to the payload would fail here.
bool RenderCommandContext::bufferEndBytesOK(ZQ::BufferPtr<uint8_t> buffer) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(buffer.size() >= NUM_TEST_BYTES, "buffer.size() >= NUM_TEST_BYTES");
    // The index stays one above the byte it reads, so the unsigned counter stops at 0 instead of
    // wrapping when the block is nothing but guard.
    for (size_t index = buffer.size(); index > buffer.size() - NUM_TEST_BYTES; --index) {
        if (buffer[index - 1] != TEST_BYTE) {
            return false;
        }
    }
    return true;
}

// Returns the size to record, with 0 standing for the rest of the buffer: for a 256-byte buffer
// and offset 64, a size of 0 becomes 192.
uint32_t RenderCommandContext::checkBufferUpdate(const ari::Buffer* buffer, uint32_t offsetToLock,
                                                 uint32_t sizeToLock) {
    ZQ_GUARD;
    RQ_ASSERT(buffer);
    RQ_ASSERT(buffer->getPool() != ari::Pool::STAGING);
    const uint64_t bufferSize = buffer->getSizeInBytes();
    // Comes before the subtraction below, which is unsigned and would wrap for an offset past the
    // end.
    RQ_ASSERT_TEXT(offsetToLock <= bufferSize, "offsetToLock <= static_cast<ssize_t>( buffer->getSize() )");
    // Kept in 64 bits so that adding the offset cannot wrap before the range is compared.
    const uint64_t size = sizeToLock == 0 ? bufferSize - offsetToLock : sizeToLock;
    // The whole range lies in the buffer, and in the command's signed 32-bit fields.
    RQ_ASSERT_TEXT(offsetToLock + size <= bufferSize, "offsetToLock + sizeToLock <= buffer->getSize()");
    RQ_ASSERT_TEXT(offsetToLock + size <= static_cast<uint64_t>(INT32_MAX), "offsetToLock + sizeToLock <= INT32_MAX");
    return static_cast<uint32_t>(size);
}

void RenderCommandContext::updateBuffer(const HeldBuffer& held, uint32_t offsetToLock, uint32_t sizeToLock,
                                        uint32_t lockFlags, UpdateBufferFunc fill) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    if (!recording || held.answersAsNotMade())
        return;
    const std::shared_ptr<ari::Buffer>& buffer = held.buffer();
    sizeToLock = checkBufferUpdate(buffer.get(), offsetToLock, sizeToLock);
    const ZQ::BufferPtr<uint8_t> listBuffer = allocateGuardedBlock(sizeToLock);
    // The callback runs here, before the command is recorded, and may write at most the resolved
    // sizeToLock bytes; the guard check after it detects writes running into the tail.
    fill(buffer.get(), listBuffer.data());
    RQ_ASSERT_TEXT(bufferEndBytesOK(listBuffer), "bufferEndBytesOK( listBuffer )");
    RQ_ASSERT_TEXT(listBuffer.size() >= sizeToLock, "static_cast<ssize_t>( listBuffer.size() ) >= sizeToLock");
    // The command's view covers sizeToLock bytes only, leaving the guard out of the upload.
    recording.emplace<ari::CommandUpdateBuffer>(buffer.get(), nullptr, static_cast<int32_t>(offsetToLock),
                                                static_cast<int32_t>(sizeToLock), lockFlags,
                                                ZQ::BufferPtr<const uint8_t>(listBuffer.data(), sizeToLock));
    // The command holds a raw pointer, so the shared owner is handed to the recording as well.
    recording.keep(buffer);
}

// Unlike updateBuffer, this allocates no block and makes no copy here: the command is given a
// pointer to bufferData's own bytes, which must stay valid for as long as the command needs them.
void RenderCommandContext::updateBufferAsync(const HeldBuffer& held, uint32_t offsetToLock, uint32_t sizeToLock,
                                             uint32_t lockFlags, const BufferData& bufferData) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    if (!recording || held.answersAsNotMade())
        return;
    const std::shared_ptr<ari::Buffer>& buffer = held.buffer();
    // Resolved first, so that a size of 0 is compared with the data as the real byte count.
    sizeToLock = checkBufferUpdate(buffer.get(), offsetToLock, sizeToLock);
    checkBufferData(bufferData);
    // The block must hold what the command copies out of it.
    RQ_ASSERT_TEXT(bufferData.data.size() >= sizeToLock, "sizeToLock <= bufferData.data.size()");
    recording.emplace<ari::CommandUpdateBuffer>(buffer.get(), nullptr, static_cast<int32_t>(offsetToLock),
                                                static_cast<int32_t>(sizeToLock), lockFlags,
                                                ZQ::BufferPtr<const uint8_t>(bufferData.data.data(), sizeToLock));
    recording.keep(buffer);
}

} // namespace Tavi
