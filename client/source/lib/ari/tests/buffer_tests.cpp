/*
 * Tests that a buffer accepts consistent descriptions, stops with a named assertion on
 * inconsistent ones, and derives its index format and index count from the element size. A table
 * drives the description checks; valid rows are built in place and read back, and failing rows go
 * through makeBuffer() inside the fatal-assertion macro. The last test covers misuse of a buffer
 * that was itself described correctly.
 */
#include <gtest/gtest.h>

#include <optional>

#include "ari/buffer.hpp"
#include "ari/index_buffer_utilities.hpp"
#include "fatal_test_support.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace buffer_tests {

namespace {

using ari::BindType;
using ari::BufferSpecialFlags;
using ari::Pool;
using ari::UsageFlags;

// One row of the table. The fields up to elementSize follow the order of the Buffer constructor's
// arguments.
struct BufferCase {
    uint64_t size;
    BindType bind;
    Pool pool;
    UsageFlags usage;
    BufferSpecialFlags special;
    uint32_t stride;
    uint32_t elementSize;
    const char* failedCheck; // null: the description is valid
};

// Each failing row names the check it expects to be reported. An element size of 8 for 12 bytes
// also breaks the divisibility rule (12 % 8 = 4), so that row depends on the allowed-size check
// being reported first. The 10-byte row has an allowed size of 4 and fails on 10 % 4 = 2. An
// element size of 0 passes both of those rules and is refused only because the buffer is bound for
// indices.
const BufferCase s_bufferCases[] = {
    {12, BindType::INDEX_BUFFER, Pool::GPU_READ_ONLY, UsageFlags::NONE, BufferSpecialFlags::NONE, 0, 4, nullptr},
    {64, BindType::VERTEX_BUFFER, Pool::GPU_READ_ONLY, UsageFlags::NONE, BufferSpecialFlags::NONE, 0, 0, nullptr},
    {256, BindType::UNIFORM_BUFFER, Pool::DYNAMIC, UsageFlags::CPU_WRITE, BufferSpecialFlags::NONE, 0, 0, nullptr},
    {64, BindType::SHADER_RESOURCE, Pool::GPU_READ_WRITE, UsageFlags::NONE,
     BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 16, 0, nullptr},
    {12, BindType::INDEX_BUFFER, Pool::GPU_READ_ONLY, UsageFlags::NONE, BufferSpecialFlags::NONE, 0, 8,
     "(indexBufferElementSize_ == 0) || (indexBufferElementSize_ == 2) || (indexBufferElementSize_ == 4)"},
    {10, BindType::INDEX_BUFFER, Pool::GPU_READ_ONLY, UsageFlags::NONE, BufferSpecialFlags::NONE, 0, 4,
     "(indexBufferElementSize_ == 0) || ((sizeInBytes_ % indexBufferElementSize_) == 0)"},
    {12, BindType::INDEX_BUFFER, Pool::GPU_READ_ONLY, UsageFlags::NONE, BufferSpecialFlags::NONE, 0, 0,
     "(indexBufferElementSize_ > 0) || !ZQ::containsAllFlags(bindTypes, BindType::INDEX_BUFFER)"},
    {64, BindType::UNIFORM_BUFFER, Pool::DYNAMIC, UsageFlags::CPU_READ | UsageFlags::CPU_WRITE,
     BufferSpecialFlags::NONE, 0, 0, "areFlagsCompatible(pool_, usageFlags_)"},
    {64, BindType::SHADER_RESOURCE, Pool::GPU_READ_WRITE, UsageFlags::NONE,
     BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 0, 0,
     "(structuredViewStride_ > 0 ) || !ZQ::containsAllFlags(specialFlags_, "
     "BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS)"},
};

// Only constructs and drops the buffer, which makes it a single statement for the fatal-assertion
// macro.
void makeBuffer(const BufferCase& c) {
    ari::Buffer buffer(c.size, c.bind, c.pool, c.usage, c.special, c.stride, c.elementSize, "test");
}

TEST(AriBufferDeathTest, DescriptionChecks) {
    for (const BufferCase& c : s_bufferCases) {
        // Names the row in a failure message, since all rows share the same expectations.
        SCOPED_TRACE(c.failedCheck ? c.failedCheck : "valid");
        if (c.failedCheck == nullptr) {
            ari::Buffer buffer(c.size, c.bind, c.pool, c.usage, c.special, c.stride, c.elementSize, "test");
            EXPECT_EQ(buffer.getResourceType(), ari::ResourceType::BUFFER);
            EXPECT_TRUE(buffer.hasNullPrivateData());
            EXPECT_EQ(buffer.getSizeInBytes(), c.size);
            EXPECT_EQ(buffer.getIndexBufferElementSize(), c.elementSize);
        } else {
            EXPECT_FATAL_ASSERTION(makeBuffer(c), c.failedCheck);
        }
    }
}

// The same 64 bytes hold 64 / 2 = 32 indices of 16 bits or 64 / 4 = 16 of 32 bits. The second
// buffer has a further bind flag, which must not get in the way of its use as an index buffer.
TEST(AriBuffer, IndexFormatAndCount) {
    ari::Buffer indices16(64, BindType::INDEX_BUFFER, Pool::GPU_READ_ONLY, UsageFlags::NONE, BufferSpecialFlags::NONE,
                          0, 2, "i16");
    ari::Buffer indices32(64, BindType::INDEX_BUFFER | BindType::SHADER_RESOURCE, Pool::GPU_READ_ONLY, UsageFlags::NONE,
                          BufferSpecialFlags::NONE, 0, 4, "i32");
    EXPECT_EQ(indices16.getIndexBufferFormat(), ari::IndexFormat::INDEX_16);
    EXPECT_EQ(indices32.getIndexBufferFormat(), ari::IndexFormat::INDEX_32);
    EXPECT_EQ(ari::getMaxNumIndices(indices16), 32u);
    EXPECT_EQ(ari::getMaxNumIndices(indices32), 16u);
}

TEST(AriBufferDeathTest, MisuseIsFatal) {
    // Makes a fresh valid buffer for each check. It has no index binding and an element size of 0,
    // which is what the two index queries below must refuse.
    auto vertexBuffer = [] {
        return std::make_unique<ari::Buffer>(64, BindType::VERTEX_BUFFER, Pool::GPU_READ_ONLY, UsageFlags::NONE,
                                             BufferSpecialFlags::NONE, 0, 0, "v");
    };
    EXPECT_FATAL_ASSERTION(vertexBuffer()->getIndexBufferFormat(),
                           "(indexBufferElementSize_ == 2) || (indexBufferElementSize_ == 4)");
    EXPECT_FATAL_ASSERTION(ari::getMaxNumIndices(*vertexBuffer()),
                           "ZQ::containsAllFlags(buffer.getBindTypes(), BindType::INDEX_BUFFER)");
    static int nativeObject = 0;
    // A new buffer starts with null private data, as the table test shows, so what is expected to
    // fail here is the buffer going out of scope while the pointer is still set.
    EXPECT_FATAL_ASSERTION(
        {
            auto buffer = vertexBuffer();
            buffer->setPrivateData(&nativeObject);
        },
        "hasNullPrivateData()");
}

} // namespace

} // namespace buffer_tests
