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
    HandoffQueue<Entry> queue;
    constexpr size_t THREADS = 4;
    constexpr int PER_THREAD = 500;
    std::vector<std::vector<int>> ran(THREADS);
    std::vector<std::thread> askers;
    for (size_t thread = 0; thread < THREADS; ++thread)
        askers.emplace_back([&queue, thread] {
            for (int index = 0; index < PER_THREAD; ++index)
                queue.push({thread, index});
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
    HandoffQueue<int> queue;
    std::vector<int> ran;
    const auto run = [&](int& entry) {
        ran.push_back(entry);
        if (entry < 3)
            queue.push(entry + 1);
    };
    queue.push(1);
    for (const std::vector<int>& expected : {std::vector<int>{1}, {1, 2}, {1, 2, 3}, {1, 2, 3}}) {
        queue.runTaken(run);
        EXPECT_EQ(ran, expected);
    }
}

} // namespace

} // namespace handoff_queue_tests
