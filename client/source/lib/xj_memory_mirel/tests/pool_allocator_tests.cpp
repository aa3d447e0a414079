#include "xj_memory_mirel/pool_allocator.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {
using XJ::Memory::Mirel::PoolAllocator;

TEST(PoolAllocator, GrowsByChunksAndReusesReturnedItems) {
    PoolAllocator pool(65536, 4);
    std::vector<void*> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(pool.allocate(65536));
    EXPECT_EQ(pool.chunkCount(), 2u); // a fifth item needs a second chunk of four
    EXPECT_EQ(pool.itemsInUse(), 5u);
    EXPECT_EQ(std::set<void*>(items.begin(), items.end()).size(), 5u);

    pool.deallocate(items[1]);
    EXPECT_EQ(pool.allocate(100), items[1]); // the item given back last comes out first
    for (void* item : items)
        pool.deallocate(item);
    EXPECT_EQ(pool.itemsInUse(), 0u);
    EXPECT_EQ(pool.chunkCount(), 2u); // grow-only
    pool.deallocate(nullptr);
}

TEST(PoolAllocatorDeathTest, ARequestLargerThanAnItemIsFatal) {
    PoolAllocator pool(64, 4);
    EXPECT_DEATH(pool.allocate(65), "size <= allocationSize_");
}
} // namespace
