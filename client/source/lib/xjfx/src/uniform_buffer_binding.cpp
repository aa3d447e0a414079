/*
 * Keeps a uniform block's bytes in memory with a version and a dirty flag, and ties them to a
 * device buffer owned by a storage. The version range is set first, then the binding's constructor
 * loads the defaults, and later writes move the version when they change clean bytes. A binding
 * holds no buffer pointer: it asks the storage for the buffer each time, through a link that
 * outlives the storage.
 */
#include "xjfx/uniform_buffer_binding.hpp"

#include <cstring>
#include <utility>

#include "ari/buffer.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "xjfx/uniform_buffer_storage.hpp"

namespace Xjfx {

// maxVersion itself is never reached. The assertion keeps the subtraction in advanceVersion from
// wrapping below zero.
void ShaderParameterBuffer::setVersionRange(uint64_t minVersion, uint64_t maxVersion) {
    RQ_ASSERT(maxVersion >= VERSION_RANGE);
    version_ = minVersion;
    maxVersion_ = maxVersion;
    dirty_ = true;
}

void ShaderParameterBuffer::advanceVersion() {
    const uint64_t next = version_ + 1;
    // Past the end, the version returns to the start of the range: if VERSION_RANGE were 100, a
    // range of 200 to 300 would go from 299 back to 200.
    version_ = next < maxVersion_ ? next : maxVersion_ - VERSION_RANGE;
}

uint32_t ShaderParameterBuffer::getDataSize() const { return ZQ::range_check_cast<uint32_t>(dataBuffer_.size()); }

void ShaderParameterBuffer::copyIntoBuffer(int32_t offset, const void* value, uint32_t valueSize) {
    RQ_ASSERT(offset >= 0);
    RQ_ASSERT(value);
    RQ_ASSERT(valueSize > 0);
    // Summed in 64 bits: a 32-bit sum could wrap below the size and let the write pass the end.
    RQ_ASSERT_TEXT(uint64_t(uint32_t(offset)) + valueSize <= ZQ::range_check_cast<uint32_t>(dataBuffer_.size()),
                   "( offset + valueSize ) <= ZQ::range_check_cast<uint32_t>( dataBuffer_.size() )");
    unsigned char* const target = dataBuffer_.data() + offset;
    // Bytes already marked dirty need no comparison and no new version, so a run of writes shares
    // one.
    if (dirty_) {
        std::memcpy(target, value, valueSize);
        return;
    }
    if (std::memcmp(target, value, valueSize) == 0)
        return;
    std::memcpy(target, value, valueSize);
    dirty_ = true;
    advanceVersion();
}

UniformBufferBinding::UniformBufferBinding(std::shared_ptr<StorageLink> link, const ari::Buffer& uniformBuffer,
                                           ShaderParameterBuffer* shaderParamBuf, Declaration declaration,
                                           const unsigned char* defaultData)
    : link_(std::move(link)), shaderParamBuf_(shaderParamBuf), declaration_(declaration) {
    RQ_ASSERT_TEXT(ZQ::containsAllFlags(uniformBuffer.getBindTypes(), ari::BindType::UNIFORM_BUFFER),
                   "ZQ::containsAllFlags( uniformBuffer->getBindTypes(), ari::BindType::UNIFORM_BUFFER )");
    RQ_ASSERT_TEXT(shaderParamBuf_->getDataSize() == uniformBuffer.getSizeInBytes(),
                   "shaderParamBuf->getDataSize() == buffer->getSize()");
    const uint32_t size = shaderParamBuf_->getDataSize();
    // defaultData must hold at least size bytes; without it the block starts as zeros.
    if (size != 0) {
        if (defaultData != nullptr)
            std::memcpy(shaderParamBuf_->getData(), defaultData, size);
        else
            std::memset(shaderParamBuf_->getData(), 0, size);
    }
    // The defaults were written past copyIntoBuffer, so the version and the flag are moved by
    // hand.
    shaderParamBuf_->advanceVersion();
    shaderParamBuf_->setDirty();
}

// takeData is called only once a live buffer is found, and it runs with both locks held, so it
// must not release a last declaration share, which takes the link's mutex too.
ari::UniformBufferDataPair UniformBufferBinding::pair(const std::function<const void*()>& takeData,
                                                      uint32_t dataVersion) const {
    if (link_ == nullptr)
        return {};
    // The order of retirement: the link, then the storage's lock.
    const std::lock_guard guard(link_->mutex);
    // The storage's destructor clears this pointer under the same mutex, so a storage found here
    // lasts until the guard is released.
    if (link_->storage == nullptr)
        return {};
    return link_->storage->pairOf(*this, takeData, dataVersion);
}

} // namespace Xjfx
