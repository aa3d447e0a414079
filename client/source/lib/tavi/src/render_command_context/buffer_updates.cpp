// Buffer updates recorded by a render command context: the data lives in the context's list
// memory until the GPU submission thread copies it into the buffer.
#include <cstring>

#include "ari/buffer.hpp"
#include "ari/command_transfers.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/render_command_context.hpp"

namespace Tavi {

namespace {

// Guard bytes after every block an update allocates, and the value the data starts with.
constexpr size_t NUM_TEST_BYTES = 8;
constexpr unsigned char GUARD_BYTE = 0xC5;
constexpr unsigned char FILL_BYTE = 0x3A;

// Whether the guard bytes at the end of the block are still intact.
bool bufferEndBytesOK(const ZQ::BufferPtr<unsigned char>& buffer) {
    RQ_ASSERT(buffer.size() >= NUM_TEST_BYTES);
    for (size_t index = 0; index < NUM_TEST_BYTES; ++index) {
        if (buffer.data()[buffer.size() - 1 - index] != GUARD_BYTE) {
            return false;
        }
    }
    return true;
}

// The buffer checks both updates start with; a size of 0 becomes the rest of the buffer.
uint32_t checkedUpdateSize(const ari::Buffer* buffer, uint32_t offsetToLock, uint32_t sizeToLock) {
    RQ_ASSERT(buffer);
    RQ_ASSERT(buffer->getPool() != ari::Pool::STAGING);
    RQ_ASSERT_TEXT(offsetToLock <= buffer->getSizeInBytes(),
                   "offsetToLock <= static_cast<ssize_t>( buffer->getSize() )");
    if (sizeToLock == 0) {
        return static_cast<uint32_t>(buffer->getSizeInBytes() - offsetToLock);
    }
    return sizeToLock;
}

} // namespace

void RenderCommandContext::updateBuffer(ari::Buffer* buffer, uint32_t offsetToLock, uint32_t sizeToLock,
                                        uint32_t lockFlags, UpdateBufferFunc fill) {
    ZQ_GUARD;
    sizeToLock = checkedUpdateSize(buffer, offsetToLock, sizeToLock);
    const ZQ::BufferPtr<unsigned char> listBuffer =
        commandList_->allocateTyped<unsigned char>(static_cast<size_t>(sizeToLock) + NUM_TEST_BYTES);
    std::memset(listBuffer.data(), FILL_BYTE, sizeToLock);
    std::memset(listBuffer.data() + sizeToLock, GUARD_BYTE, NUM_TEST_BYTES);
    fill(buffer, listBuffer.data());
    RQ_ASSERT_TEXT(bufferEndBytesOK(listBuffer), "bufferEndBytesOK( listBuffer )");
    RQ_ASSERT_TEXT(listBuffer.size() >= sizeToLock, "static_cast<ssize_t>( listBuffer.size() ) >= sizeToLock");
    emplaceCommandInList<ari::CommandUpdateBuffer>(buffer, nullptr, static_cast<int32_t>(offsetToLock),
                                                   static_cast<int32_t>(sizeToLock), lockFlags,
                                                   ZQ::BufferPtr<const uint8_t>(listBuffer.data(), sizeToLock));
}

void RenderCommandContext::updateBufferAsync(ari::Buffer* buffer, uint32_t offsetToLock, uint32_t sizeToLock,
                                             uint32_t lockFlags, const BufferData& bufferData) {
    ZQ_GUARD;
    sizeToLock = checkedUpdateSize(buffer, offsetToLock, sizeToLock);
    checkBufferData(bufferData);
    emplaceCommandInList<ari::CommandUpdateBuffer>(buffer, nullptr, static_cast<int32_t>(offsetToLock),
                                                   static_cast<int32_t>(sizeToLock), lockFlags,
                                                   ZQ::BufferPtr<const uint8_t>(bufferData.data.data(), sizeToLock));
}

} // namespace Tavi
