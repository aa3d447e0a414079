/*
 * Checks how DynamicAllocatorArray hands out slot indices, reuses freed ones, keeps records in
 * place and iterates. The tests drive it through request and remove, then compare the returned
 * indices, which depend on the order of the earlier calls. Slots are tracked in blocks of 64, and
 * blocks with room form a list whose head serves the next request.
 */
#include "red/data/dynamic_allocator_array.hpp"
#include "testing/fatal_text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {
struct Record64 {
    unsigned char bytes[64];
};
struct Record120 {
    unsigned char bytes[120];
};
using Array = red::data::DynamicAllocatorArray<Record64>;

// Both capacities are whole blocks of 64 slots: 17 * 64 = 1088 and 31 * 64 = 1984. The larger
// record gets fewer slots per chunk.
static_assert(red::data::DynamicAllocatorArray<Record120>::N == 1088);
static_assert(red::data::DynamicAllocatorArray<Record64>::N == 1984);

TEST(DynamicAllocatorArray, GivesSlotsInOrderAndReusesTheLowestFreedSlot) {
    Array array;
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(array.request(), i);
    array.remove(5);
    EXPECT_FALSE(array.isSlotOccupied(5u));
    EXPECT_EQ(array.count(), 9u);
    EXPECT_EQ(array.request(), 5u);
    EXPECT_EQ(array.count(), 10u);
}

TEST(DynamicAllocatorArray, FullBlockLeavesTheFreeListAndComesBackAtItsHead) {
    Array array;
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ(array.request(), i);
    EXPECT_EQ(array.getFreeSlotIndex(), 64u); // block 0 is full: block 1 heads the list
    // getFreeSlotIndex only looks: the slot it named is still there to be claimed.
    EXPECT_EQ(array.request(), 64u);

    array.remove(3); // block 0 goes back to the head of the list
    EXPECT_EQ(array.getFreeSlotIndex(), 3u);
    EXPECT_EQ(array.request(), 3u);
    // Taking slot 3 filled block 0 again, so block 1 heads the list once more and continues after
    // 64.
    EXPECT_EQ(array.request(), 65u);
}

TEST(DynamicAllocatorArray, RecordsNeverMoveWhenChunksAreAdded) {
    Array array;
    std::vector<Record64*> addresses;
    // Slots 0 to 1983 fill the first chunk and the last 10 need a second, so most addresses were
    // taken before it was added.
    for (uint32_t i = 0; i < Array::N + 10; ++i)
        addresses.push_back(&array.access(array.request()));
    EXPECT_EQ(array.chunkCount(), 2u);
    for (uint32_t i = 0; i < addresses.size(); ++i)
        EXPECT_EQ(&array.access(i), addresses[i]);
}

TEST(DynamicAllocatorArray, IteratesOverOccupiedSlotsInOrder) {
    Array array;
    // Each record carries its own index, so the values seen show which slots were visited and in
    // what order.
    for (uint32_t i = 0; i < 10; ++i)
        array.access(array.request()).bytes[0] = static_cast<unsigned char>(i);
    array.remove(2);
    array.remove(5);
    std::vector<int> seen;
    for (Record64& record : array)
        seen.push_back(record.bytes[0]);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 3, 4, 6, 7, 8, 9}));

    Array empty;
    EXPECT_FALSE(empty.begin() != empty.end());
}

TEST(DynamicAllocatorArrayDeathTest, AccessToAFreeSlotIsFatal) {
    Array array;
    array.request();
    array.request();
    // Slot 0 stays occupied, so the access below fails on the state of slot 1, not on an empty
    // array.
    array.remove(1);
    // The statement runs in a child process, so the log is redirected there, where the death
    // message is matched.
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            array.access(1);
        },
        meshfold::testing::literalPattern("isSlotOccupied( index )"));
}
} // namespace
