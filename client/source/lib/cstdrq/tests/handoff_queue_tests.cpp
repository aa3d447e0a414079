#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cstdrq/concurrency/handoff_queue.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace handoff_queue_tests {

namespace {

// Entries pushed on several threads while the owner runs what is queued: each runs exactly once,
// each thread's in the order it pushed them.
TEST(HandoffQueue, EntriesPushedOnOtherThreadsRunOnceInTheirAskersOrder) {
    struct Entry {
        size_t thread;
        int index;
    };
    constexpr size_t THREADS = 4;
    constexpr int PER_THREAD = 500;
    static HandoffQueue<Entry>& queue = HandoffQueue<Entry>::make(THREADS * PER_THREAD);
    std::vector<std::vector<int>> ran(THREADS);
    std::vector<std::thread> askers;
    for (size_t thread = 0; thread < THREADS; ++thread)
        askers.emplace_back([thread] {
            for (int index = 0; index < PER_THREAD; ++index)
                EXPECT_EQ(queue.push({thread, index}), HandoffPush::QUEUED);
        });
    const auto run = [&ran](Entry& entry) { ran[entry.thread].push_back(entry.index); };
    for (int round = 0; round < 50; ++round)
        queue.runTaken(run);
    for (std::thread& asker : askers)
        asker.join();
    queue.runTaken(run);
    for (size_t thread = 0; thread < THREADS; ++thread) {
        SCOPED_TRACE(thread);
        ASSERT_EQ(ran[thread].size(), static_cast<size_t>(PER_THREAD));
        for (int index = 0; index < PER_THREAD; ++index)
            EXPECT_EQ(ran[thread][static_cast<size_t>(index)], index);
    }
}

// An entry that queues another while it runs leaves it for the next run.
TEST(HandoffQueue, AnEntryQueuedWhileARunRunsWaitsForTheNextRun) {
    static HandoffQueue<int>& queue = HandoffQueue<int>::make(4);
    std::vector<int> ran;
    const auto run = [&](int& entry) {
        ran.push_back(entry);
        if (entry < 3) {
            EXPECT_EQ(queue.push(entry + 1), HandoffPush::QUEUED);
        }
    };
    EXPECT_EQ(queue.push(1), HandoffPush::QUEUED);
    for (const std::vector<int>& expected : {std::vector<int>{1}, {1, 2}, {1, 2, 3}, {1, 2, 3}}) {
        queue.runTaken(run);
        EXPECT_EQ(ran, expected);
    }
}

// The answers of a push as the queue fills, is run, closes and opens again: a push beyond the
// bound is refused (the first refusal since the last run told apart), a closed queue refuses every
// push and hands back what waited unrun, and a refused entry stays the asker's.
TEST(HandoffQueue, APushBeyondTheBoundOrIntoAClosedQueueIsRefusedAndLeftToTheAsker) {
    static HandoffQueue<std::vector<int>>& queue = HandoffQueue<std::vector<int>>::make(2, false);
    std::vector<int> ran;
    const auto run = [&](std::vector<int>& entry) { ran.push_back(entry.front()); };
    std::vector<int> entry{7};
    EXPECT_EQ(queue.push(std::move(entry)), HandoffPush::CLOSED);
    EXPECT_EQ(entry, std::vector<int>{7});
    queue.open();
    EXPECT_EQ(queue.push({1}), HandoffPush::QUEUED);
    EXPECT_EQ(queue.push({2}), HandoffPush::QUEUED);
    EXPECT_EQ(queue.push(std::move(entry)), HandoffPush::FULL_FIRST);
    EXPECT_EQ(entry, std::vector<int>{7});
    EXPECT_EQ(queue.push({3}), HandoffPush::FULL);
    queue.runTaken(run);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.push({4}), HandoffPush::QUEUED);
    EXPECT_EQ(queue.push({5}), HandoffPush::QUEUED);
    EXPECT_EQ(queue.push({6}), HandoffPush::FULL_FIRST);
    const std::vector<std::vector<int>> dropped = queue.close();
    EXPECT_EQ(dropped, (std::vector<std::vector<int>>{{4}, {5}}));
    EXPECT_EQ(queue.push({8}), HandoffPush::CLOSED);
    queue.runTaken(run);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

} // namespace

} // namespace handoff_queue_tests
