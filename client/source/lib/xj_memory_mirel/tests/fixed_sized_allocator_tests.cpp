/*
 * Checks the pooled allocator and its standard-library adapter from the outside, by watching what
 * they ask of their backing callbacks. A recorder over the C heap is installed right after an
 * allocator is built and before its first request; it logs sizes and kinds in call order, so a
 * test can tell chunk, chunk-table and passed-on traffic apart. Those logs are compared with the
 * allocator's own queries about chunks, pools and item sizes. The closing death tests provoke
 * fatal checks and match the printed condition text.
 */
#include "xj_memory_mirel/fixed_sized_allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {
using XJ::FixedSizedAllocator;

// Backing callbacks (declared before the allocator: its destructor calls them) over the C heap that record every call
// as (size or 0, kind).
struct Recorder {
    // Kept in call order, so back() is the latest request that reached the allocate callback.
    // Calls to the reallocate callback leave no entry here.
    std::vector<std::pair<std::size_t, int>> allocations;
    std::vector<int> frees;

    // Must run before the first allocation, because calling an empty std::function throws. Chunk
    // and table callbacks run while the allocator holds its non-recursive mutex, so these lambdas
    // touch just the recorder and the C heap and never call back into the allocator.
    void install(FixedSizedAllocator& allocator) {
        allocator.setCallbacks(
            [this](std::size_t size, int kind) {
                allocations.emplace_back(size, kind);
                return std::malloc(size);
            },
            [this](void* pointer, int kind) {
                frees.push_back(kind);
                std::free(pointer);
            },
            [](void* pointer, std::size_t size, int) { return std::realloc(pointer, size); },
            [](void* pointer) { return malloc_usable_size(pointer); });
    }

    int allocationsOfKind(int kind) const {
        int n = 0;
        for (const auto& call : allocations)
            n += call.second == kind;
        return n;
    }
    int freesOfKind(int kind) const {
        int n = 0;
        for (int k : frees)
            n += k == kind;
        return n;
    }
};

TEST(FixedSizedAllocator, OnDemandPoolsRoundUpToPowersOfTwoUpToTheLargestRequest) {
    Recorder recorder;
    FixedSizedAllocator allocator(128, 65536, "test");
    recorder.install(allocator);
    // The requests ascend on purpose: the first pool that fits wins, so asking for 100 before 24
    // would place the 24-byte request in a 128-byte item instead of creating the 32-byte pool.
    const struct {
        std::size_t request;
        std::size_t itemSize; // 0: passed on to the callback
    } cases[] = {{1, 8}, {8, 8}, {24, 32}, {100, 128}, {128, 128}, {129, 0}};
    for (const auto& c : cases) {
        void* p = allocator.allocate(c.request);
        ASSERT_NE(p, nullptr);
        bool fromPool = false;
        const std::size_t size = allocator.getAllocationSize(p, fromPool);
        EXPECT_EQ(fromPool, c.itemSize != 0) << c.request;
        if (c.itemSize != 0)
            EXPECT_EQ(size, c.itemSize) << c.request;
        else
            EXPECT_EQ(recorder.allocations.back(), std::make_pair(c.request, int{FixedSizedAllocator::KIND_PASSED_ON}));
        allocator.deallocate(p);
    }
    EXPECT_EQ(recorder.frees.back(), FixedSizedAllocator::KIND_PASSED_ON);
    // A pool outlives its chunks. The 128-byte chunks have already been freed here, yet the size
    // class stays registered.
    EXPECT_TRUE(allocator.hasPoolForSize(100));
    EXPECT_FALSE(allocator.hasPoolForSize(129));
}

TEST(FixedSizedAllocator, FixedPoolsServeTheFirstSizeThatFits) {
    const std::size_t sizes[] = {8, 16, 64};
    Recorder recorder;
    FixedSizedAllocator allocator(sizes, 3, 4096);
    recorder.install(allocator);
    // 10 skips the 8-byte pool and lands in the 16-byte one. 65 exceeds the largest size, and
    // since fixed pools never grow on demand it goes to the callback.
    void* small = allocator.allocate(10);
    void* large = allocator.allocate(65);
    EXPECT_EQ(allocator.getAllocationSize(small), 16u);
    EXPECT_EQ(recorder.allocations.back(), std::make_pair(std::size_t{65}, int{FixedSizedAllocator::KIND_PASSED_ON}));
    EXPECT_EQ(allocator.getItemsPerChunk(16), 256u);
    allocator.deallocate(small);
    allocator.deallocate(large);
}

// A 65536-byte pool size holds 65536 / 32 = 2048 items; the 48-byte header is added on top, so a
// chunk request is 48 + 65536 = 65584 bytes.
TEST(FixedSizedAllocator, The2049thItemOf32BytesMakesASecondChunk) {
    Recorder recorder;
    FixedSizedAllocator allocator(128, 65536, "test");
    recorder.install(allocator);
    std::vector<void*> items;
    for (int i = 0; i < 2048; ++i)
        items.push_back(allocator.allocate(32));
    EXPECT_EQ(recorder.allocationsOfKind(FixedSizedAllocator::KIND_CHUNK), 1);
    EXPECT_TRUE(allocator.isPoolFull(32));
    items.push_back(allocator.allocate(32));
    EXPECT_EQ(recorder.allocationsOfKind(FixedSizedAllocator::KIND_CHUNK), 2);
    // The chunk is the last recorded call because the table made for the first chunk still has
    // room. For a first chunk, the table request would come after it.
    EXPECT_EQ(recorder.allocations.back(),
              std::make_pair(48 + 2048 * std::size_t{32}, int{FixedSizedAllocator::KIND_CHUNK}));
    EXPECT_EQ(allocator.getChunkCount(), 2u);
    // A new chunk goes to the front of the pool's list, so the first chunk is the second one made:
    // 2048 items less the one just taken.
    EXPECT_EQ(allocator.getNumFreeItemsInFirstChunk(32), 2047u);
    for (void* p : items)
        allocator.deallocate(p);
    EXPECT_EQ(allocator.getChunkCount(), 0u);
    EXPECT_TRUE(allocator.isPoolEmpty(32));
}

// Freeing the last entry frees the chunk table; the next chunk must make a new table rather than
// write into the freed one (the sanitizer build catches the latter).
TEST(FixedSizedAllocator, FreeingTheLastItemFreesItsChunkAndTheTableAndTheNextAllocationStartsAfresh) {
    Recorder recorder;
    FixedSizedAllocator allocator(128, 65536, "test");
    recorder.install(allocator);
    for (int round = 1; round <= 3; ++round) {
        void* p = allocator.allocate(16);
        // Overwrites the bytes that held the free-list link. That is allowed while the item is in
        // use: the link was read when the item was taken and is written again on release.
        std::memset(p, 0xab, 16);
        allocator.deallocate(p);
        EXPECT_EQ(recorder.freesOfKind(FixedSizedAllocator::KIND_CHUNK), round);
        EXPECT_EQ(recorder.freesOfKind(FixedSizedAllocator::KIND_CHUNK_TABLE), round);
        EXPECT_EQ(recorder.allocationsOfKind(FixedSizedAllocator::KIND_CHUNK_TABLE), round);
        EXPECT_EQ(allocator.getChunkCount(), 0u);
    }
}

// Fixed pools may share an item size: a chunk whose last item comes back leaves the list of the
// pool it was made for, not of another pool of the same size (which would leave the freed chunk
// linked for the next allocation to use).
TEST(FixedSizedAllocator, AChunkLeavesItsOwnPoolWhenPoolsShareAnItemSize) {
    const std::size_t sizes[] = {16, 16, 32};
    Recorder recorder;
    FixedSizedAllocator allocator(sizes, 3, 4096);
    recorder.install(allocator);
    // This item's chunk keeps one table entry in use, so the table survives each round and a chunk
    // count of 1, not 0, is expected below.
    void* keepsTheTable = allocator.allocate(32);
    for (int round = 1; round <= 2; ++round) {
        void* p = allocator.allocate(16);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xab, 16);
        EXPECT_FALSE(allocator.isPoolEmpty(16));
        allocator.deallocate(p);
        EXPECT_EQ(recorder.freesOfKind(FixedSizedAllocator::KIND_CHUNK), round);
        EXPECT_TRUE(allocator.isPoolEmpty(16)) << "the freed chunk is still linked";
        EXPECT_EQ(allocator.getChunkCount(), 1u);
    }
    allocator.deallocate(keepsTheTable);
    EXPECT_EQ(allocator.getChunkCount(), 0u);
}

TEST(FixedSizedAllocator, ChunkTableDoublesWhenFull) {
    Recorder recorder;
    FixedSizedAllocator allocator(128, 64, "test"); // one 64-byte item per chunk
    recorder.install(allocator);
    std::vector<void*> items;
    for (int i = 0; i < 65; ++i)
        items.push_back(allocator.allocate(64));
    std::vector<std::size_t> tableSizes;
    for (const auto& call : recorder.allocations)
        if (call.second == FixedSizedAllocator::KIND_CHUNK_TABLE)
            tableSizes.push_back(call.first);
    // The table starts with 64 entries of 16 bytes. The 65th chunk finds it full and doubles it to
    // 128, copying the old entries.
    EXPECT_EQ(tableSizes, (std::vector<std::size_t>{64 * 16, 128 * 16}));
    // Has to be checked before the items go back, since releasing the last chunk frees the second
    // table as well.
    EXPECT_EQ(recorder.freesOfKind(FixedSizedAllocator::KIND_CHUNK_TABLE), 1);
    for (void* p : items)
        EXPECT_EQ(allocator.getAllocationSize(p), 64u); // every chunk is still found
    for (void* p : items)
        allocator.deallocate(p);
}

TEST(FixedSizedAllocator, ReallocateKeepsContentsAcrossPoolsAndTheCallbacks) {
    Recorder recorder;
    FixedSizedAllocator allocator(128, 65536, "test");
    recorder.install(allocator);

    char* p = static_cast<char*>(allocator.allocate(10));
    // Ten bytes include the terminating zero, which the string comparisons after each move depend
    // on.
    std::memcpy(p, "abcdefghi", 10);
    EXPECT_EQ(allocator.reallocate(p, 16), p); // same pool: unchanged

    // Leaves the 16-byte item for a 128-byte one; the copy is min(100, 16) = 16 bytes, then the
    // old item is released.
    char* grown = static_cast<char*>(allocator.reallocate(p, 100));
    EXPECT_EQ(allocator.getAllocationSize(grown), 128u);
    EXPECT_STREQ(grown, "abcdefghi");

    char* passedOn = static_cast<char*>(allocator.reallocate(grown, 500));
    EXPECT_EQ(recorder.allocations.back(), std::make_pair(std::size_t{500}, int{FixedSizedAllocator::KIND_PASSED_ON}));
    EXPECT_STREQ(passedOn, "abcdefghi");

    // A small block from the callbacks moving into a pool copies no more than it holds.
    char* fromCallback = static_cast<char*>(allocator.allocate(200));
    std::memcpy(fromCallback, "xyz", 4);
    // No 64-byte pool is created: the 128-byte pool from the earlier step already fits, so the
    // block moves there.
    char* pooled = static_cast<char*>(allocator.reallocate(fromCallback, 64));
    bool fromPool = false;
    allocator.getAllocationSize(pooled, fromPool);
    EXPECT_TRUE(fromPool);
    EXPECT_STREQ(pooled, "xyz");

    EXPECT_NE(allocator.reallocate(nullptr, 8), nullptr); // a plain allocation, freed with the chunk
    allocator.deallocate(pooled);
    allocator.deallocate(passedOn);
    allocator.deallocate(nullptr);
}

TEST(FixedSizedAllocator, DestructorFreesChunksStillInUseAndTheTable) {
    Recorder recorder;
    {
        FixedSizedAllocator allocator(128, 65536, "test");
        recorder.install(allocator);
        // 8 and 64 bytes fall into different pools, giving two chunks that share one table.
        allocator.allocate(8);
        allocator.allocate(64);
    }
    EXPECT_EQ(recorder.freesOfKind(FixedSizedAllocator::KIND_CHUNK), 2);
    EXPECT_EQ(recorder.freesOfKind(FixedSizedAllocator::KIND_CHUNK_TABLE), 1);
}

TEST(FixedSizedStdAllocator, MapNodesComeFromTheSharedPools) {
    Recorder recorder;
    auto allocator = std::make_shared<FixedSizedAllocator>(128, 65536, "test");
    recorder.install(*allocator);
    {
        using Value = std::pair<const int, int>;
        std::unordered_map<int, int, std::hash<int>, std::equal_to<int>, XJ::FixedSizedStdAllocator<Value>> map(
            8, std::hash<int>(), std::equal_to<int>(), XJ::FixedSizedStdAllocator<Value>(allocator));
        // Growing to 1000 elements needs bucket arrays above 128 bytes, which are passed on; the
        // small nodes are what fill the chunks.
        for (int i = 0; i < 1000; ++i)
            map.emplace(i, i * 2);
        EXPECT_EQ(map.at(999), 1998);
        EXPECT_GT(allocator->getChunkCount(), 0u);
    }
    // The map has been destroyed, so its nodes are back and the chunks have gone with their last
    // items.
    EXPECT_EQ(allocator->getChunkCount(), 0u);
}

TEST(FixedSizedStdAllocator, RefusesACountWhoseByteSizeOverflows) {
    Recorder recorder;
    auto allocator = std::make_shared<FixedSizedAllocator>(128, 65536, "test");
    recorder.install(*allocator);
    XJ::FixedSizedStdAllocator<std::uint64_t> adapter(allocator);
    // count * 8 wraps to 16 bytes: handing those out as the array would be a heap overrun.
    EXPECT_THROW(adapter.allocate(SIZE_MAX / 8 + 3), std::bad_array_new_length);
    // The count is rejected before the base allocator is asked, so no chunk was made.
    EXPECT_EQ(allocator->getChunkCount(), 0u);
}

TEST(FixedSizedStdAllocator, WithoutABaseAllocatorItReportsAndUsesTheHeap) {
    testing::internal::CaptureStderr();
    XJ::FixedSizedStdAllocator<int> adapter(nullptr);
    // A missing base is reported but not fatal: construction finishes and the adapter stays
    // usable. The rfind at position 0 below is a starts-with test.
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.rfind("ASSERTION FAILED: baseAllocator_\n", 0), 0u) << text;
    int* p = adapter.allocate(4);
    p[3] = 1;
    adapter.deallocate(p, 4);
}

// In the first case p + 4 still lies inside the chunk's range, so it is taken for a pool item and
// reaches the boundary check, where 4 % 32 is not 0. The expected texts are regular expressions,
// hence the escaped parentheses.
TEST(FixedSizedAllocatorDeathTest, BrokenChecksTrapWithTheirTexts) {
    EXPECT_DEATH(
        {
            Recorder recorder;
            FixedSizedAllocator allocator(128, 65536, "test");
            recorder.install(allocator);
            char* p = static_cast<char*>(allocator.allocate(32));
            allocator.deallocate(p + 4);
        },
        "ASSERTION FAILED: \\(offset % allocWithBoundSize\\) == 0");

    // Fixed pools must number fewer than MaxPools, so 16 sizes is the smallest count that fails
    // and 15 is the most accepted.
    const std::size_t sixteen[16] = {8,    16,   32,   64,    128,   256,   512,    1024,
                                     2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144};
    EXPECT_DEATH(FixedSizedAllocator(sixteen, 16, 65536),
                 "numPools_ > 0 && numPools_ < static_cast< size_t >\\(MaxPools\\)");

    // A free item stores the pointer to the next one in its own bytes, so an item smaller than a
    // pointer cannot be linked.
    const std::size_t tooSmall[] = {4};
    EXPECT_DEATH(FixedSizedAllocator(tooSmall, 1, 65536), "sizes\\[i\\] >= sizeof\\(void \\*\\)");
}
} // namespace
