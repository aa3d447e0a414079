/*
 * Runs the memory tracker and its path groups against made-up block addresses, so sizes, contexts
 * and counters can be checked as exact numbers. A typical test builds a tracker of its own,
 * reports allocations through `track`, and reads the result back through `record`, the slot
 * statistics or the captured debugger output. The tracker starts lazily, in its first allocation,
 * so the scripted machine and the settings have to be in place before the first `track`. Scripted
 * stacks, debugger output and the watcher root are shared by the whole process, which is why tests
 * reset, clear or remove them around their own steps. The later tests cover threads, ending the
 * tracker and a start that fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/memory/mem_groups.hpp"
#include "cstdrq/memory/memory_debug.hpp"
#include "cstdrq/watcher.hpp"
#include "memory_test_support.hpp"
#include "testing/failing_allocation.hpp"
#include "xj_memory_mirel/fixed_sized_allocator.hpp"

using testing::HasSubstr;
using testing::Not;
using namespace memory_test;
using ZQ::MemoryDebug;

namespace {
// ---- memory groups ----------------------------------------------------------------------------

std::shared_ptr<XJ::FixedSizedAllocator> makePool() {
    auto pool = std::make_shared<XJ::FixedSizedAllocator>(524288, 524288, "test");
    // The pool needs a source of memory before a group table is built on it; these callbacks
    // forward to the C heap, so a block it gets from `malloc` goes back through the matching
    // `free` or `realloc`.
    pool->setCallbacks([](std::size_t size, int) { return std::malloc(size); },
                       [](void* block, int) { std::free(block); },
                       [](void* block, std::size_t size, int) { return std::realloc(block, size); },
                       [](void*) { return std::size_t{0}; });
    return pool;
}

// A counter reduced to plain values. The name is held as a string so that the defaulted comparison
// goes by text and not by pointer, and a whole list can be compared in one expectation.
struct GroupView {
    std::string name;
    uint64_t bytes;
    uint64_t count;
    bool nested;
    bool operator==(const GroupView&) const = default;
};

std::vector<GroupView> view(const ZQ::MemGroups& groups) {
    std::vector<GroupView> result;
    // The order of the counters is kept, so expected lists depend on registration order, with
    // Anonym at index 0. A null name becomes an empty string because building a `std::string` from
    // null is undefined.
    for (const auto& counter : groups.counters())
        result.push_back({counter.name != nullptr ? counter.name : "", counter.allocatedMemory, counter.allocationCount,
                          counter.nested});
    return result;
}

// The path holds both fragments, in the middle of the text and not at its start, so 100 bytes are
// counted in A and in B. Nesting is decided by the fragments and not by their order: "lib/" occurs
// within "lib/resmgr/", so B is the nested one in both cases. The total is 100 + 10 = 110, where a
// plain sum over the groups would give 210.
TEST(MemGroups, TheMoreSpecificFragmentIsNestedWhicheverComesFirst) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> paths;
        std::vector<GroupView> expected;
    };
    const Case cases[] = {
        {"general first",
         {{"A", "lib/"}, {"B", "lib/resmgr/"}},
         {{"Anonym", 10, 1, false}, {"A", 100, 1, false}, {"B", 100, 1, true}}},
        {"specific first",
         {{"B", "lib/resmgr/"}, {"A", "lib/"}},
         {{"Anonym", 10, 1, false}, {"B", 100, 1, true}, {"A", 100, 1, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pool is declared before the groups that refer to it, so it is destroyed after them.
        // Both are new for each case, which keeps the counts of one case out of the next.
        auto pool = makePool();
        ZQ::MemGroups groups(*pool);
        for (const auto& [name, path] : c.paths)
            groups.addPath(name, path);
        groups.add("client/lib/resmgr/section.cpp", 100, 1); // counted in both groups
        groups.add(nullptr, 10, 1);                          // no guarded scope: Anonym
        EXPECT_EQ(view(groups), c.expected);
        EXPECT_EQ(groups.total(), 110u); // A and Anonym; the nested B is left out
    }
}

TEST(MemGroups, UnclaimedTextsGoToAnonymAndRemovalsNeverWrap) {
    auto pool = makePool();
    ZQ::MemGroups groups(*pool);
    groups.addPath("Render", "lib/tavi/");
    // No group claims this fragment yet, so its 8 bytes land in Anonym and stay there when Resmgr
    // is added further down.
    groups.add("lib/resmgr/a.cpp", 8, 1);
    groups.add("lib/tavi/b.cpp", 16, 1);
    EXPECT_EQ(view(groups), (std::vector<GroupView>{{"Anonym", 8, 1, false}, {"Render", 16, 1, false}}));

    // A group that got its fragment after the block was counted in Anonym: the release finds
    // the group, which holds less; it is reported and stops at zero.
    groups.addPath("Resmgr", "lib/resmgr/");
    DebugOutputCapture output;
    groups.remove("lib/resmgr/a.cpp", 8, 1);
    EXPECT_THAT(output.text(), HasSubstr("counter.allocationCount >= allocationCount && counter.allocatedMemory >= "
                                         "deallocatedSize"));
    // Index 2 follows Anonym at 0 and Render at 1. Resmgr held 0 bytes when 8 were taken from it;
    // an unsigned subtraction would have wrapped to a huge value, so the expected result is
    // exactly zero.
    EXPECT_EQ(view(groups)[2], (GroupView{"Resmgr", 0, 0, false}));
}

TEST(MemGroups, DuplicateFragmentsAndMissingNamesAreReportedAndGoOn) {
    auto pool = makePool();
    ZQ::MemGroups groups(*pool);
    DebugOutputCapture output;
    groups.addPath("A", "lib/");
    groups.addPath("A", "lib/");
    EXPECT_THAT(output.text(), HasSubstr("strcmp(counterPath, path) == 0; }) == counter.paths.end()"));
    // The repeated fragment is reported and still stored, hence two entries for A.
    EXPECT_EQ(groups.counters()[1].paths.size(), 2u);
    // A counter without a name is reported but created all the same: Anonym is 0 and A is 1, so
    // the new one gets 2.
    EXPECT_EQ(groups.addCounter(nullptr, "x/"), 2u);
    // The line end belongs to the expected text, so that the failed expression has to be `name`
    // alone and not a longer one beginning with it.
    EXPECT_THAT(output.text(), HasSubstr("ASSERTION FAILED: name\n"));
    EXPECT_EQ(groups.counter("none"), nullptr);
    EXPECT_THAT(output.text(), HasSubstr("it != counters_->end()"));
}

// ---- the tracker ------------------------------------------------------------------------------

class MemoryTracker : public testing::Test {
protected:
    // The script lives in static members, so stacks or symbols left by one test would otherwise
    // change the contexts recorded in the next.
    void SetUp() override { ScriptedMachine::reset(); }
    void TearDown() override { ScriptedMachine::reset(); }

    // Reads back what was stored for a block. The expectation does not stop the test, so after a
    // failed lookup the caller goes on with a view that was not filled in, and a null or stale
    // `context` would then be followed.
    static MemoryDebug::LiveRecordView record(MemoryDebug& tracker, uintptr_t address) {
        MemoryDebug::LiveRecordView view;
        EXPECT_TRUE(tracker.lookupLiveAllocation(fakeBlock(address), view));
        return view;
    }
};

// Shows which source supplies a block's context. In guard mode a guarded block costs no capture,
// and an unguarded one takes the fast stack. In fast mode the fast capture comes first and is
// enough under a guard; without one a complete walk is made too, so both counters read 1 and the
// walk's two frames are the ones recorded.
TEST_F(MemoryTracker, ContextsByModeAndGuardEntries) {
    struct Case {
        const char* name;
        uint32_t mode;
        bool guarded;
        int32_t depth;
        uint32_t useCallstack;
        uint64_t fast;
        uint64_t complete;
    };
    const Case cases[] = {
        {"guard mode, guarded: the guard stack alone", MemoryDebug::CS_GUARD, true, 0, 0, 0, 0},
        {"guard mode, no guard: the fast stack", MemoryDebug::CS_GUARD, false, 3, 1, 1, 0},
        {"fast mode, guarded: the partial stack stays", MemoryDebug::CS_FAST, true, 3, 0, 1, 0},
        {"fast mode, no guard: a complete walk", MemoryDebug::CS_FAST, false, 2, 1, 1, 1},
        {"complete mode: a complete walk", MemoryDebug::CS_COMPLETE, true, 2, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two stacks differ in length on purpose: a recorded depth of 3 can come only from the
        // capture, 2 only from the walk, and 0 means that neither was stored.
        ScriptedMachine::captured = {0x100, 0x200, 0x300};
        ScriptedMachine::walked = {0x500, 0x600};
        auto tracker = makeTracker({.mode = c.mode});
        {
            // The pointer makes the guard optional while letting it live until the end of this
            // block. It is popped before the record is read, so a guard depth of 1 has to come
            // from what was stored at allocation.
            std::unique_ptr<FakeGuard> guard;
            if (c.guarded)
                guard = std::make_unique<FakeGuard>("lib/a.cpp", "A::run", 7);
            ZQ::GuardEntry result{};
            tracker->allocate(result, fakeBlock(0x1000), 32, 0);
            EXPECT_EQ(result.line, c.guarded ? 7u : 0u);
        }
        const auto view = record(*tracker, 0x1000);
        EXPECT_EQ(view.record.context->depth, c.depth);
        EXPECT_EQ(view.record.context->guardDepth, c.guarded ? 1 : 0);
        EXPECT_EQ(view.record.context->useCallstack, c.useCallstack);
        EXPECT_EQ(tracker->fastCaptures(), c.fast);
        EXPECT_EQ(tracker->completeCaptures(), c.complete);
    }
}

TEST_F(MemoryTracker, WithoutSymbolsCallstackModesFallBackToGuardMode) {
    // Has to be set before the first `track`, since availability is asked when the tracker starts.
    // The mode given to the constructor is replaced then, and `callstackMode` reports the one
    // really in use.
    ScriptedMachine::available = false;
    DebugOutputCapture output;
    auto tracker = makeTracker({.mode = MemoryDebug::CS_COMPLETE});
    track(*tracker, 0x1000, 8);
    EXPECT_THAT(output.text(), HasSubstr(" MemoryDebug : Disabling callstacks as symbol resolution is not available, "
                                         "reverting to using ZQ_GUARD mode\n"));
    EXPECT_EQ(tracker->callstackMode(), MemoryDebug::CS_GUARD);
}

TEST_F(MemoryTracker, IdenticalContextsShareOneHeader) {
    auto tracker = makeTracker();
    // One guard scope covers both blocks. In guard mode the context is made from the guard stack
    // alone, so the two are identical and the shared header counts 2 allocations, while the
    // sequence still advances by one per block.
    FakeGuard guard("lib/a.cpp", "A::run", 7);
    track(*tracker, 0x1000, 8);
    track(*tracker, 0x2000, 8);
    const auto first = record(*tracker, 0x1000);
    const auto second = record(*tracker, 0x2000);
    EXPECT_EQ(first.record.context, second.record.context);
    EXPECT_EQ(second.contextAllocations, 2u);
    EXPECT_EQ(second.record.sequence, first.record.sequence + 1);
}

TEST_F(MemoryTracker, ReleaseChecks) {
    auto tracker = makeTracker();
    DebugOutputCapture output;
    tracker->deallocate(fakeBlock(0x1000)); // before the first allocation: nothing
    EXPECT_EQ(output.text(), "");

    track(*tracker, 0x1000, 100);
    tracker->deallocate(fakeBlock(0x1000));
    EXPECT_EQ(tracker->slotStats(MemoryDebug::SLOT_TOTAL).liveCount, 0u);
    tracker->deallocate(fakeBlock(0x1000));
    EXPECT_THAT(output.text(), HasSubstr("ASSERTION FAILED: false && \"Double delete\"\n"));
    // The second release takes nothing again: the counters do not wrap round.
    EXPECT_EQ(tracker->slotStats(MemoryDebug::SLOT_TOTAL).liveCount, 0u);
    EXPECT_EQ(tracker->slotStats(MemoryDebug::SLOT_HEAP).liveBytes, 0u);

    // The captured text accumulates, so it is cleared before each step; otherwise a message from
    // an earlier release could satisfy, or spoil, the checks that follow.
    platform::clearDebuggerOutput();
    tracker->deallocate(fakeBlock(0x9000));
    EXPECT_THAT(output.text(), HasSubstr("false && \"Live allocation mismatch\""));
    EXPECT_THAT(output.text(), Not(HasSubstr("allocatorType mismatch")));

    platform::clearDebuggerOutput();
    track(*tracker, 0x3000, 16);
    tracker->deallocate(fakeBlock(0x3008)); // the block's address plus 8: another allocator's view
    EXPECT_THAT(output.text(), HasSubstr("false && \"Alloc/Dealloc allocatorType mismatch\""));
    EXPECT_THAT(output.text(), HasSubstr("false && \"Live allocation mismatch\""));

    // A freed address used again takes the old record with new values.
    track(*tracker, 0x1000, 24);
    const auto reused = record(*tracker, 0x1000);
    EXPECT_EQ(reused.record.size, 24u);
    EXPECT_EQ(reused.record.freed, 0u);
}

// A block whose record the tracker could not store (its tables could not grow) is freed without a
// word; a free of a block the tracker never knew is a fault before and after such a free, and so is
// a second free of the lost block. Once more records were lost than their list holds, an unknown
// free may be of an unlisted one and is not judged, but an address beside a live block is still a
// mix of allocators, and the listed blocks' frees are still no fault.
TEST_F(MemoryTracker, AFreeOfABlockWhoseRecordWasLostIsToldFromAnUnknownOne) {
    auto tracker = makeTracker();
    // Stays live through the whole test: it is the neighbour that makes 0x1008 recognisable as a
    // mix of allocators, and the one block counted at the end.
    track(*tracker, 0x1000, 16);
    uintptr_t next = 0x100000;
    // The next block whose record is lost: blocks are tracked (and freed) with this thread's next
    // allocation failing, until one's record cannot be stored (its table has to grow).
    const auto loseARecord = [&]() -> uintptr_t {
        // Each try uses a fresh address, because a freed address takes its old record again and
        // would not fill the table towards growth. The limit ends the test with a failure if the
        // table does not grow. The step of 16 also keeps these blocks from lying 8 bytes beside
        // one another.
        for (int tries = 0; tries < 100000; ++tries, next += 16) {
            // Made anew in each round, so the failure is armed again for every `track` and lifted
            // when the round ends, before the test's own containers allocate.
            const meshfold::testing::FailingAllocation failing(0);
            track(*tracker, next, 16);
            MemoryDebug::LiveRecordView view;
            if (!tracker->lookupLiveAllocation(fakeBlock(next), view)) {
                // Steps past the lost block before returning, so the next call starts on an unused
                // address: if 0x100000 is lost, `next` becomes 0x100010 and 0x100000 is returned.
                next += 16;
                return next - 16;
            }
            // A block that did get a record is released at once, so that it does not add to the
            // live count checked at the end.
            tracker->deallocate(fakeBlock(next));
        }
        ADD_FAILURE() << "no record was lost";
        return 0;
    };
    // Capturing starts before the record is lost, to show that losing it writes nothing either.
    DebugOutputCapture output;
    const uintptr_t lost = loseARecord();
    ASSERT_NE(lost, 0u);
    EXPECT_EQ(output.text(), "");

    tracker->deallocate(fakeBlock(0x9000000)); // never allocated
    EXPECT_THAT(output.text(), HasSubstr("false && \"Live allocation mismatch\""));
    platform::clearDebuggerOutput();
    tracker->deallocate(fakeBlock(lost));
    EXPECT_EQ(output.text(), "") << "the free of the block whose record was lost";
    // The first free used up the entry for the lost block, so the same address is now judged like
    // one that was not allocated.
    tracker->deallocate(fakeBlock(lost));
    EXPECT_THAT(output.text(), HasSubstr("false && \"Live allocation mismatch\"")) << "its second free";

    std::vector<uintptr_t> lostBlocks;
    // The `<=` makes one more loss than the list can hold, which is what puts the tracker into the
    // state where unknown frees are no longer judged.
    for (std::size_t i = 0; i <= MemoryDebug::LOST_RECORDS_CAPACITY; ++i)
        lostBlocks.push_back(loseARecord());
    platform::clearDebuggerOutput();
    tracker->deallocate(fakeBlock(0x9000000));
    EXPECT_EQ(output.text(), "") << "an unknown free, with records lost beyond the list";
    // 0x1008 is 0x1000 plus 8, and 0x1000 is still live, so this verdict rests on an existing
    // record and not on the overflowed list.
    tracker->deallocate(fakeBlock(0x1008));
    EXPECT_THAT(output.text(), HasSubstr("false && \"Alloc/Dealloc allocatorType mismatch\""));
    platform::clearDebuggerOutput();
    for (const uintptr_t block : lostBlocks)
        tracker->deallocate(fakeBlock(block));
    EXPECT_EQ(output.text(), "");
    EXPECT_EQ(tracker->slotStats(MemoryDebug::SLOT_TOTAL).liveCount, 1u) << "the one block recorded";
}

// Each block is counted in one slot and in the total: 100 + 50 + 30 = 180. The third block carries
// both the pool and the internal flag, yet the pool slot stays at 50. `liveTotals` leaves that
// internal, ignored block out and gives 2 blocks with 150 bytes.
TEST_F(MemoryTracker, SlotsFlagsAndLiveTotals) {
    auto tracker = makeTracker();
    track(*tracker, 0x1000, 100);                                                      // heap
    track(*tracker, 0x2000, 50, ZQ::Allocator::IF_POOL_ALLOC);                         // pool
    track(*tracker, 0x3000, 30, ZQ::Allocator::IF_POOL_ALLOC | ZQ::IF_INTERNAL_ALLOC); // internal wins
    EXPECT_EQ(record(*tracker, 0x1000).record.flags, MemoryDebug::LIVE_BEFORE_MAIN);
    EXPECT_EQ(record(*tracker, 0x3000).record.flags, MemoryDebug::LIVE_BEFORE_MAIN | MemoryDebug::LIVE_POOL |
                                                         MemoryDebug::LIVE_INTERNAL | MemoryDebug::LIVE_IGNORED);
    EXPECT_EQ(tracker->slotStats(MemoryDebug::SLOT_HEAP).liveBytes, 100u);
    EXPECT_EQ(tracker->slotStats(MemoryDebug::SLOT_POOL).liveBytes, 50u);
    EXPECT_EQ(tracker->slotStats(MemoryDebug::SLOT_INTERNAL).liveBytes, 30u);
    EXPECT_EQ(tracker->slotStats(MemoryDebug::SLOT_INTERNAL).ignoredCount, 1u);
    EXPECT_EQ(tracker->slotStats(MemoryDebug::SLOT_TOTAL).liveBytes, 180u);

    MemoryDebug::LiveTotals totals;
    tracker->liveTotals(totals);
    EXPECT_EQ(totals.count, 2u);
    EXPECT_EQ(totals.bytes, 150u);

    // From this stage on, new records lack the before-main flag; those already stored are not the
    // subject here.
    tracker->setStage(1);
    track(*tracker, 0x4000, 10);
    EXPECT_EQ(record(*tracker, 0x4000).record.flags, 0u);
    tracker->deallocate(fakeBlock(0x1000));
    const auto heap = tracker->slotStats(MemoryDebug::SLOT_HEAP);
    // The heap slot rose to 100 + 10 = 110 before the first block was released. The peak and the
    // total count keep their values on release, while the live bytes fall to 10.
    EXPECT_EQ(heap.peakBytes, 110u);
    EXPECT_EQ(heap.totalCount, 2u);
    EXPECT_EQ(heap.liveBytes, 10u);
    EXPECT_GT(tracker->internalMemoryTotal(), 0u);
}

TEST_F(MemoryTracker, IgnoreDepthBelongsToTheCallingThread) {
    auto tracker = makeTracker();
    MemoryDebug::beginIgnoreLeaks();
    track(*tracker, 0x1000, 8);
    std::thread other([&] { track(*tracker, 0x2000, 8); });
    // The join comes before `endIgnoreLeaks`, so the other thread's allocation surely happens
    // while this thread is ignoring leaks. A depth shared between threads would mark 0x2000 as
    // well and give 16 ignored bytes, not 8.
    other.join();
    MemoryDebug::endIgnoreLeaks();
    track(*tracker, 0x3000, 8);
    EXPECT_NE(record(*tracker, 0x1000).record.flags & MemoryDebug::LIVE_IGNORED, 0);
    EXPECT_EQ(record(*tracker, 0x2000).record.flags & MemoryDebug::LIVE_IGNORED, 0);
    EXPECT_EQ(record(*tracker, 0x3000).record.flags & MemoryDebug::LIVE_IGNORED, 0);
    EXPECT_EQ(tracker->slotStats(MemoryDebug::SLOT_TOTAL).ignoredBytes, 8u);
}

// Runs `body(t)` for t = 0 .. count-1, each on a thread of its own; the threads start it together.
template <typename Body>
void runTogether(int count, Body body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        // `t` is captured by value because the loop goes on changing it; the rest is captured by
        // reference, which holds because the threads are joined before the function returns.
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spins until the last thread has arrived, so that the bodies overlap as much as
            // possible and really compete for the first allocation.
            while (ready.load() < count) {
            }
            body(t);
        });
    }
    for (auto& thread : threads)
        thread.join();
}

TEST_F(MemoryTracker, ConcurrentFirstAllocationsAllFindTheTablesBuilt) {
    constexpr int kThreads = 8;
    constexpr int kBlocks = 200;
    auto tracker = makeTracker();
    // The threads race to build the tables. Their address ranges do not meet: 200 blocks of 16
    // bytes span 3200 bytes, while the ranges start 0x100000 apart. That gives 8 * 200 = 1600
    // allocations, and with every second block released, 800 live ones.
    runTogether(kThreads, [&](int t) {
        for (int i = 0; i < kBlocks; ++i)
            track(*tracker, 0x100000u * (t + 1) + 16u * i, 4);
        for (int i = 0; i < kBlocks; i += 2)
            tracker->deallocate(fakeBlock(0x100000u * (t + 1) + 16u * i));
    });
    const auto total = tracker->slotStats(MemoryDebug::SLOT_TOTAL);
    EXPECT_EQ(total.totalCount, static_cast<uint64_t>(kThreads * kBlocks));
    EXPECT_EQ(total.liveCount, static_cast<uint64_t>(kThreads * kBlocks / 2));
}

TEST_F(MemoryTracker, MemoryGroupsCountWhatIsLiveOnceEnabled) {
    auto tracker = makeTracker();
    {
        FakeGuard guard("client/lib/tavi/mesh.cpp", "Mesh::load", 1);
        track(*tracker, 0x1000, 100);
        track(*tracker, 0x2000, 40);
    }
    tracker->deallocate(fakeBlock(0x2000));
    EXPECT_EQ(tracker->memGroupCount(), 0u); // off: nothing counted, not even Anonym

    const std::pair<const char*, const char*> groups[] = {{"Render", "lib/tavi/"}};
    // Enabling counts the blocks already live: 0x1000 brings its 100 bytes to Render although its
    // guard scope has ended, since the path comes from the record. The 40 bytes of 0x2000 were
    // released earlier and do not appear.
    tracker->enableMemGroups(groups, 1);
    EXPECT_TRUE(tracker->memGroupsOn());
    track(*tracker, 0x3000, 7); // no guarded scope: Anonym
    std::vector<std::pair<std::string, uint64_t>> seen;
    tracker->forEachMemGroup([&](std::size_t, const ZQ::MemGroups::Counter& counter) {
        seen.emplace_back(counter.name, counter.allocatedMemory);
    });
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint64_t>>{{"Anonym", 7}, {"Render", 100}}));
    tracker->deallocate(fakeBlock(0x1000));
    EXPECT_EQ(tracker->memGroupTotal(), 7u);
}

TEST_F(MemoryTracker, WatchersReadZeroUntilTheFirstAllocation) {
    auto tracker = makeTracker();
    tracker->addWatchers();
    const Watchers::RootPtr root = Watchers::rootWatcher();
    // The watchers are added before the tables exist, so reading one has to give zero without
    // starting the tracker.
    EXPECT_EQ(root->getAsString(nullptr, "Allocations/Allocator::allocate (count)"), "0");
    track(*tracker, 0x1000, 3000);
    track(*tracker, 0x2000, 5, ZQ::Allocator::IF_POOL_ALLOC);
    EXPECT_EQ(root->getAsString(nullptr, "Allocations/Allocator::allocate (count)"), "2");
    EXPECT_EQ(root->getAsString(nullptr, "Allocations/Allocator::heapAllocate (bytes)"), "3000");
    EXPECT_EQ(root->getAsString(nullptr, "Allocations/Allocator::heapAllocate (count)"), "1");
    EXPECT_EQ(root->getAsString(nullptr, "Allocations/Allocator::allocate (bytes)"), "3005");
    // The root watcher is shared by the process; a branch left behind would be found by later
    // tests that expect these paths to be absent.
    root->removeChild("Allocations");
}

TEST_F(MemoryTracker, GuardStackCopiesInnermostFirst) {
    FakeGuard outer("a.cpp", "outer", 1);
    FakeGuard inner("b.cpp", "inner", 2);
    ZQ::GuardEntry entries[4] = {};
    // Two guards fit into four entries, so 2 is returned. With room for one, the copy is cut short
    // and the count is that of the entries written, not the depth of the stack.
    EXPECT_EQ(MemoryDebug::copyGuardStack(entries, 4), 2);
    EXPECT_EQ(entries[0].line, 2u);
    EXPECT_EQ(entries[1].line, 1u);
    EXPECT_EQ(MemoryDebug::copyGuardStack(entries, 1), 1);
}
// ---- the end, and a start that fails -----------------------------------------------------------

namespace {
// The order matters: the test of failed starts picks the total allocation count by its index, 3.
constexpr const char* kTrackerWatchers[] = {
    "Allocations/Allocator::heapAllocate (bytes)",
    "Allocations/Allocator::heapAllocate (count)",
    "Allocations/Allocator::allocate (bytes)",
    "Allocations/Allocator::allocate (count)",
};

// Everything a caller can ask a tracker that has no tables: each answer is empty.
void expectAnswersNothing(MemoryDebug& tracker) {
    EXPECT_FALSE(tracker.isInitialised());
    // Nothing may be recorded here, and both calls have to return; a lock still held by the
    // tracker would block them.
    track(tracker, 0x9000, 12);
    tracker.deallocate(fakeBlock(0x9000));
    MemoryDebug::LiveRecordView view;
    EXPECT_FALSE(tracker.lookupLiveAllocation(fakeBlock(0x1000), view));
    EXPECT_EQ(tracker.slotStats(MemoryDebug::SLOT_TOTAL).totalCount, 0u);
    MemoryDebug::LiveTotals totals;
    tracker.liveTotals(totals);
    EXPECT_EQ(totals.count, 0u);
    const std::pair<const char*, const char*> groups[] = {{"Render", "lib/tavi/"}};
    tracker.enableMemGroups(groups, 1);
    EXPECT_EQ(tracker.memGroupCount(), 0u);
    EXPECT_EQ(tracker.internalMemoryTotal(), 0u);
}

// Waits at most ten seconds for `done`.
template <typename Done>
bool waitFor(Done done) {
    // A steady clock is used so that a change of the system time cannot shorten or stretch the
    // wait. The condition is tested before the deadline, so it gets at least one try.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done())
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    return true;
}
} // namespace

TEST_F(MemoryTracker, AnEndedTrackerRemovesItsWatchersAndAnswersNothing) {
    auto tracker = makeTracker();
    tracker->addWatchers();
    track(*tracker, 0x1000, 3000);
    tracker->end();
    const Watchers::RootPtr root = Watchers::rootWatcher();
    for (const char* path : kTrackerWatchers)
        EXPECT_FALSE(root->getChild(path)) << path;
    expectAnswersNothing(*tracker);
    tracker->addWatchers(); // an ended tracker publishes nothing again
    for (const char* path : kTrackerWatchers)
        EXPECT_FALSE(root->getChild(path)) << path;
    tracker->end(); // a second end changes nothing
    root->removeChild("Allocations");
}

TEST_F(MemoryTracker, AThreadAllocatingWhileTheTrackerEndsFindsItEnded) {
    auto tracker = makeTracker();
    tracker->addWatchers();
    std::atomic<int> made{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (uintptr_t i = 0; !stop.load(); ++i) {
            // The addresses repeat after 4096 blocks, which bounds the number of records however
            // long the worker runs.
            track(*tracker, 0x100000u + 16u * (i % 4096), 8);
            (void)tracker->slotStats(MemoryDebug::SLOT_HEAP);
            made.fetch_add(1);
        }
    });
    // Makes sure the worker is in full swing before `end` is called. This is an expectation and
    // not an assertion because leaving the test early would destroy a joinable thread, which
    // terminates the process.
    EXPECT_TRUE(waitFor([&] { return made.load() >= 100; }));
    tracker->end();
    const int atEnd = made.load();
    EXPECT_TRUE(waitFor([&] { return made.load() >= atEnd + 100; })); // later calls return at once
    stop.store(true);
    worker.join();
    expectAnswersNothing(*tracker);
    Watchers::rootWatcher()->removeChild("Allocations");
}

// A start that runs short of memory, in its symbol set-up, its symbol probe or its tables, leaves
// every thread with a disabled tracker.
TEST_F(MemoryTracker, AStartThatRunsShortLeavesEveryThreadWithADisabledTracker) {
    auto tablesTooLarge = smallSettings();
    tablesTooLarge.liveBuckets = SIZE_MAX / 4; // more buckets than memory can hold
    auto probeRunsShort = smallSettings();
    // Symbols are claimed to be available and the walk returns one address, so that the start gets
    // as far as resolving it; the exception then comes from the probe and not from an earlier
    // step.
    probeRunsShort.symbolsAvailable = [] { return true; };
    probeRunsShort.walkStack = [](uint64_t* addresses, uint32_t, uint32_t, const void*) -> uint32_t {
        addresses[0] = 0x1000;
        return 1;
    };
    probeRunsShort.resolveAddress = [](uint64_t, char*, std::size_t, char*, std::size_t, uint32_t*) -> bool {
        throw std::bad_alloc();
    };
    auto symbolsRunShort = smallSettings();
    symbolsRunShort.symbolsAvailable = []() -> bool { throw std::bad_alloc(); };
    const struct {
        const char* name;
        ZQ::MemoryDebug::Settings settings;
    } cases[] = {{"tables too large", tablesTooLarge},
                 {"symbol probe runs short", probeRunsShort},
                 {"symbol set-up runs short", symbolsRunShort}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Building the tracker does not consult these settings yet. The failing start happens
        // inside the first `track`, after capturing has begun and while four threads compete for
        // it.
        auto tracker = makeTracker({}, c.settings);
        DebugOutputCapture output;
        runTogether(4, [&](int t) {
            for (int i = 0; i < 50; ++i)
                track(*tracker, 0x100000u * (t + 1) + 16u * i, 4);
        });
        EXPECT_THAT(output.text(), HasSubstr("The tracker could not be started for lack of memory"));
        expectAnswersNothing(*tracker); // the lock is free: every call returns
        tracker->addWatchers();
        // Unlike an ended tracker, one that failed to start still publishes its watchers, and they
        // read zero; `end` then removes them.
        EXPECT_EQ(Watchers::rootWatcher()->getAsString(nullptr, kTrackerWatchers[3]), "0");
        tracker->end();
        EXPECT_FALSE(Watchers::rootWatcher()->getChild(kTrackerWatchers[3]));
    }
}
} // namespace
