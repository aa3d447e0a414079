// Render API buffer: a linear block of GPU memory (vertex, index, uniform, shader-resource,
// unordered-access or indirect-argument data), checked when it is described.
#pragma once

#include <cstdint>

#include "ari/resource.hpp"

namespace ari {

class Buffer : public Resource {
public:
    Buffer(uint64_t sizeInBytes, BindType bindTypes, Pool pool, UsageFlags usageFlags, BufferSpecialFlags specialFlags,
           uint32_t structuredViewStride, uint32_t indexBufferElementSize, const char* debugName);
    ~Buffer() override;

    uint64_t getSizeInBytes() const { return sizeInBytes_; }
    BindType getBindTypes() const { return bindTypes_; }
    Pool getPool() const { return pool_; }
    UsageFlags getUsageFlags() const { return usageFlags_; }
    BufferSpecialFlags getSpecialFlags() const { return specialFlags_; }
    uint32_t getStructuredViewStride() const { return structuredViewStride_; }
    uint32_t getIndexBufferElementSize() const { return indexBufferElementSize_; }

    // 16-bit for 2-byte elements, 32-bit for 4-byte elements; anything else is fatal.
    IndexFormat getIndexBufferFormat() const;

private:
    uint64_t sizeInBytes_;
    BindType bindTypes_;
    Pool pool_;
    UsageFlags usageFlags_;
    BufferSpecialFlags specialFlags_;
    uint32_t structuredViewStride_;
    uint32_t indexBufferElementSize_;
};

} // namespace ari
