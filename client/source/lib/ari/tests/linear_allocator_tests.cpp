#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "ari/linear_allocator.hpp"
#include "fatal_test_support.hpp"

namespace {

using ari::LinearAllocator;

bool aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// A block filled with a pattern that names its owner, checked later to prove nothing overwrote it.
struct Block {
    uint8_t* bytes;
    uint64_t size;
    uint8_t pattern;

    bool intact() const {
        for (uint64_t i = 0; i < size; ++i) {
            if (bytes[i] != pattern) {
                return false;
            }
        }
        return true;
    }
};

Block fill(LinearAllocator& allocator, uint64_t size, uint8_t pattern) {
    auto* bytes = static_cast<uint8_t*>(allocator.allocate(size));
    std::memset(bytes, pattern, size);
    return {bytes, size, pattern};
}

TEST(AriLinearAllocator, ZeroBaseCapacity) {
    LinearAllocator allocator(0);
    EXPECT_EQ(allocator.getPoolCount(), 1u);
    EXPECT_EQ(allocator.getCurrentCapacity(), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(allocator.allocate(0)), 16u);
    EXPECT_EQ(allocator.getGrowCount(), 0u);

    // One byte needs a pool: twice the next power of two of 1, rounded up to 16 bytes.
    void* block = allocator.allocate(1);
    EXPECT_EQ(allocator.getGrowCount(), 1u);
    EXPECT_EQ(allocator.getCurrentCapacity(), 16u);
    EXPECT_EQ(block, allocator.getPool(1).getMemory());
    EXPECT_EQ(allocator.getAllocatedBytes(), 16u);
}

TEST(AriLinearAllocator, GrowsByDoublingPowersOfTwo) {
    LinearAllocator allocator(4096);
    EXPECT_EQ(allocator.getBaseCapacity(), 4096u);
    allocator.allocate(4000);
    EXPECT_EQ(allocator.getPoolCount(), 1u);

    // 96 bytes remain: the 208-byte block opens a pool of 2 x 4096.
    void* block = allocator.allocate(200);
    EXPECT_EQ(allocator.getPoolCount(), 2u);
    EXPECT_EQ(allocator.getCurrentCapacity(), 8192u);
    EXPECT_EQ(block, allocator.getPool(1).getMemory());
    EXPECT_EQ(allocator.getPool(1).getAllocatedBytes(), 208u);
    EXPECT_EQ(allocator.getTotalCapacity(), 12288u);

    // 7984 remain; 10000 rounds up to 16384, larger than 8192, and is doubled.
    allocator.allocate(10000);
    EXPECT_EQ(allocator.getCurrentCapacity(), 32768u);
    EXPECT_EQ(allocator.getTotalCapacity(), 12288u + 32768u);
    EXPECT_EQ(allocator.getGrowCount(), 2u);
    EXPECT_EQ(allocator.getAllocatedBytes(), 4000u + 208u + 10000u);
}

TEST(AriLinearAllocator, NextPoolSizeDoublesUpToOneGiB) {
    const struct {
        uint64_t last;
        uint64_t next;
    } cases[] = {
        {16, 32},
        {4096, 8192},
        {0x10000000, 0x20000000},
        {0x20000000, 0x40000000},
        {0x40000000, 0x40000000},
        {uint64_t{1} << 63, 0x40000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinearAllocator::getNextPoolSize(c.last), c.next) << c.last;
    }
}

TEST(AriLinearAllocator, AOneGiBRequestGetsAOneGiBPool) {
    LinearAllocator allocator(16);
    allocator.allocate(16);
    void* block = allocator.allocate(LinearAllocator::MAX_LINEAR_ALLOCATOR_POOL_REQUESTED_SIZE);
    EXPECT_EQ(allocator.getCurrentCapacity(), LinearAllocator::MAX_LINEAR_ALLOCATOR_POOL_REQUESTED_SIZE);
    EXPECT_EQ(block, allocator.getPool(1).getMemory());
}

TEST(AriLinearAllocator, EveryBlockIsAlignedAndSeparate) {
    LinearAllocator allocator(64);
    std::vector<Block> blocks;
    for (uint64_t size = 0; size < 300; size += 7) {
        blocks.push_back(fill(allocator, size, static_cast<uint8_t>(size)));
        EXPECT_TRUE(aligned(blocks.back().bytes)) << size;
    }
    for (const Block& block : blocks) {
        EXPECT_TRUE(block.intact()) << block.size;
    }
    EXPECT_GT(allocator.getGrowCount(), 2u);
}

TEST(AriLinearAllocator, ResetKeepsTheBaseAndTheLargestPool) {
    LinearAllocator allocator(4096);
    allocator.allocate(4096);
    allocator.allocate(16); // pool of 8192
    allocator.allocate(8176);
    allocator.allocate(16); // pool of 16384
    ASSERT_EQ(allocator.getPoolCount(), 3u);
    EXPECT_FALSE(allocator.empty());

    allocator.reset();
    ASSERT_EQ(allocator.getPoolCount(), 2u);
    EXPECT_EQ(allocator.getPool(0).getPoolSize(), 4096u);
    EXPECT_EQ(allocator.getPool(1).getPoolSize(), 16384u);
    EXPECT_EQ(allocator.getAllocatedBytes(), 0u);
    EXPECT_TRUE(allocator.empty());

    // The next cycle is served from the large pool; only when that is full does a new one come.
    void* block = allocator.allocate(16);
    EXPECT_EQ(block, allocator.getPool(1).getMemory());
    EXPECT_EQ(allocator.getPool(0).getAllocatedBytes(), 0u);
    allocator.allocate(16368);
    EXPECT_EQ(allocator.getPoolCount(), 2u);
    allocator.allocate(16);
    EXPECT_EQ(allocator.getPoolCount(), 3u);
    EXPECT_EQ(allocator.getCurrentCapacity(), 32768u);

    // A cycle that used only the base pool keeps it alone.
    LinearAllocator small(4096);
    small.allocate(1000);
    small.reset();
    EXPECT_EQ(small.getPoolCount(), 1u);
    EXPECT_EQ(small.getAllocatedBytes(), 0u);
    EXPECT_EQ(small.allocate(16), small.getPool(0).getMemory());
}

TEST(AriLinearAllocator, ShrinkToBaseCapacity) {
    LinearAllocator allocator(4096);
    allocator.allocate(5000);
    allocator.allocate(100000);
    ASSERT_EQ(allocator.getGrowCount(), 2u);
    allocator.shrinkToBaseCapacity();
    EXPECT_EQ(allocator.getPoolCount(), 1u);
    EXPECT_EQ(allocator.getTotalCapacity(), 4096u);
    EXPECT_EQ(allocator.getAllocatedBytes(), 0u);
    EXPECT_EQ(allocator.getGrowCount(), 2u);
}

// After swapping contents with an allocator of another base capacity, no pool has the base
// capacity: a reset keeps the last pool alone and shrinking makes a fresh base pool.
TEST(AriLinearAllocator, WithoutABaseCapacityPool) {
    LinearAllocator recorder(2048);
    recorder.allocate(2048);
    recorder.allocate(16); // pool of 4096
    LinearAllocator submitter(4096);
    submitter.swapContents(recorder);
    EXPECT_EQ(submitter.getAllocatedBytes(), 2048u + 16u);
    EXPECT_EQ(recorder.getAllocatedBytes(), 0u);
    EXPECT_EQ(recorder.getBaseCapacity(), 2048u);
    EXPECT_EQ(recorder.getCurrentCapacity(), 4096u);
    EXPECT_EQ(submitter.getGrowCount(), 0u);
    EXPECT_EQ(recorder.getGrowCount(), 1u);

    recorder.allocate(4096);
    recorder.allocate(16); // pool of 8192
    recorder.reset();
    ASSERT_EQ(recorder.getPoolCount(), 1u);
    EXPECT_EQ(recorder.getCurrentCapacity(), 8192u);

    recorder.shrinkToBaseCapacity();
    EXPECT_EQ(recorder.getPoolCount(), 1u);
    EXPECT_EQ(recorder.getCurrentCapacity(), 2048u);
    EXPECT_EQ(recorder.getGrowCount(), 3u);
}

TEST(AriLinearAllocator, SwapExchangesEverything) {
    LinearAllocator a(1024);
    a.allocate(2000);
    LinearAllocator b(64);
    a.swap(b);
    EXPECT_EQ(a.getBaseCapacity(), 64u);
    EXPECT_EQ(a.getAllocatedBytes(), 0u);
    EXPECT_EQ(a.getGrowCount(), 0u);
    EXPECT_EQ(b.getBaseCapacity(), 1024u);
    EXPECT_EQ(b.getAllocatedBytes(), 2000u);
    EXPECT_EQ(b.getGrowCount(), 1u);
    b.swap(b);
    EXPECT_EQ(b.getAllocatedBytes(), 2000u);
}

// The memory behind taken blocks must stay theirs: neither the taker's next allocations nor the
// giver's reset and reuse may write over it.
TEST(AriLinearAllocator, TakenMemoryIsNeverHandedOutAgain) {
    for (const uint64_t takerBase : {uint64_t{256}, uint64_t{65536}}) {
        SCOPED_TRACE(takerBase);
        LinearAllocator taker(takerBase);
        const Block own = fill(taker, 100, 0x11);
        LinearAllocator giver(1024);
        std::vector<Block> given;
        for (int i = 0; i < 40; ++i) {
            given.push_back(fill(giver, 100, static_cast<uint8_t>(0x20 + i)));
        }
        ASSERT_GT(giver.getPoolCount(), 1u);
        const uint32_t giverGrowCount = giver.getGrowCount();

        taker.takeAllocatedMemory(giver);
        EXPECT_EQ(taker.getAllocatedBytes(), 112u + 40u * 112u);
        EXPECT_EQ(giver.getAllocatedBytes(), 0u);
        EXPECT_EQ(giver.getPoolCount(), 1u);
        EXPECT_EQ(giver.getCurrentCapacity(), 1024u);
        EXPECT_EQ(giver.getGrowCount(), giverGrowCount + 1);

        for (int i = 0; i < 100; ++i) {
            fill(taker, 100, 0xEE);
            fill(giver, 100, 0xDD);
        }
        giver.reset();
        for (int i = 0; i < 100; ++i) {
            fill(giver, 100, 0xCC);
        }
        EXPECT_TRUE(own.intact());
        for (const Block& block : given) {
            EXPECT_TRUE(block.intact()) << int(block.pattern);
        }
        EXPECT_FALSE(taker.empty());
    }

    // The giver is left empty with fresh memory even when it had rewound pools of other sizes: a
    // list can then take the contents of another.
    {
        LinearAllocator taker(256);
        LinearAllocator giver(64);
        fill(giver, 1000, 0x31);
        giver.reset(); // the base pool and the larger one, both rewound
        fill(giver, 10, 0x32);
        taker.takeAllocatedMemory(giver);
        EXPECT_TRUE(giver.empty());
        EXPECT_EQ(giver.getPoolCount(), 1u);
        EXPECT_EQ(giver.getCurrentCapacity(), 64u);
        LinearAllocator other(64);
        giver.swapContents(other);
    }

    // Taking from an empty allocator changes nothing.
    LinearAllocator taker(256);
    LinearAllocator empty(256);
    taker.takeAllocatedMemory(empty);
    EXPECT_EQ(taker.getPoolCount(), 1u);
    EXPECT_EQ(empty.getPoolCount(), 1u);
    EXPECT_EQ(empty.getGrowCount(), 0u);
}

// A pool holds whole 16-byte blocks: capacities 1 to 8 make a base pool, and a base capacity, of 16,
// so the base pool is found again by reset, shrink and swapContents.
TEST(AriLinearAllocator, CapacitiesBelowABlockKeepTheirBasePool) {
    for (const uint64_t capacity : {uint64_t{1}, uint64_t{2}, uint64_t{4}, uint64_t{8}}) {
        SCOPED_TRACE(capacity);
        LinearAllocator first(capacity);
        LinearAllocator second(capacity);
        EXPECT_EQ(first.getBaseCapacity(), 16u);
        first.swapContents(second);
        fill(first, 100, 0x41);
        const uint8_t* basePool = first.getPool(0).getMemory();
        first.reset();
        EXPECT_EQ(first.getPool(0).getMemory(), basePool);
        EXPECT_EQ(first.getPool(0).getPoolSize(), 16u);
        first.shrinkToBaseCapacity();
        EXPECT_EQ(first.getPoolCount(), 1u);
        EXPECT_EQ(first.getPool(0).getMemory(), basePool);
    }
}

TEST(AriLinearAllocatorDeathTest, MisuseIsFatal) {
    const struct {
        const char* name;
        std::function<void()> use;
        const char* text;
    } cases[] = {
        {"base capacity 3", [] { LinearAllocator(3); }, "( baseCapacity == 0) || ZQ::isPow2(baseCapacity)"},
        {"base capacity 2 GiB", [] { LinearAllocator(0x80000000); },
         "baseCapacity <= MAX_LINEAR_ALLOCATOR_POOL_REQUESTED_SIZE"},
        {"request above 1 GiB", [] { LinearAllocator(16).allocate(0x40000001); }, "newSize >= size"},
        {"next pool after 0", [] { LinearAllocator::getNextPoolSize(0); }, "lastAllocatedSized > 0"},
        {"next pool after 48", [] { LinearAllocator::getNextPoolSize(48); }, "ZQ::isPow2(lastAllocatedSized )"},
        {"swap contents into a non-empty allocator",
         [] {
             LinearAllocator target(256);
             target.allocate(16);
             LinearAllocator source(256);
             target.swapContents(source);
         },
         "empty()"},
        {"take from itself",
         [] {
             LinearAllocator allocator(256);
             allocator.takeAllocatedMemory(allocator);
         },
         "&other != this"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(c.use(), c.text);
    }
}

} // namespace
