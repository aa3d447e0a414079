#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/tasks/lockfree_bounded_mpmc_queue.hpp"
#include "cstdrq/tasks/task_graph.hpp"
#include "cstdrq/tasks/task_queue.hpp"
#include "cstdrq_test_support.hpp"
#include "testing/failing_allocation.hpp"
#include "testing/process_watch.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace task_queue_tests {

using namespace Concurrency;
using core::concurrency::Event;
using core::concurrency::INFINITE_WAIT;

namespace {
// Long enough for any machine; only reached when something is broken.
constexpr uint32_t BOUND_MS = 10000;

// Appends its mark to a shared list; the list is read once every task has finished.
struct Recorder {
    std::vector<int> order;
    std::atomic<int> runs{0};
};
struct Mark {
    Recorder* recorder;
    int mark;
};
void record(TaskContext& context) {
    const Mark* mark = static_cast<const Mark*>(context.userData);
    mark->recorder->order.push_back(mark->mark);
    mark->recorder->runs.fetch_add(1);
}
void doNothing(TaskContext&) {}

// True once `condition` holds; false when it still does not after BOUND_MS.
template <typename Condition>
bool becomes(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOUND_MS);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A count that threads wait on, asleep, until it reaches a value: a waiter never takes the CPU
// from the thread that would move the count on.
class Count {
public:
    void set(int value) {
        {
            const std::lock_guard lock(m_mutex);
            m_value = value;
        }
        m_changed.notify_all();
    }
    void add() {
        {
            const std::lock_guard lock(m_mutex);
            ++m_value;
        }
        m_changed.notify_all();
    }
    int value() {
        const std::lock_guard lock(m_mutex);
        return m_value;
    }
    // False when the count is still below `value` after BOUND_MS.
    bool reaches(int value) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(BOUND_MS), [&] { return m_value >= value; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_value = 0;
};

// Signals `seen` when the APP logger prints a message containing `text`, while it is attached.
class LogLineWaiter final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit LogLineWaiter(std::string text) : m_text(std::move(text)) {}
    Event seen;
    std::atomic<int> count{0};

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        if (std::string_view(message.payload.data(), message.payload.size()).find(m_text) != std::string_view::npos) {
            count.fetch_add(1);
            seen.notify();
        }
    }
    void flush_() override {}

private:
    const std::string m_text;
};

TEST(ConcurrencyLockfreeQueue, FillsEmptiesAndWrapsInOrder) {
    LockfreeBoundedMpmcQueue<int*> queue(4);
    EXPECT_EQ(queue.capacity(), 4u);
    int values[6] = {};
    int* out = nullptr;
    EXPECT_FALSE(queue.dequeue(out));
    for (int round = 0; round != 3; ++round) { // positions run past the buffer size
        for (int i = 0; i != 4; ++i)
            EXPECT_TRUE(queue.enqueue(&values[i + round % 3]));
        EXPECT_FALSE(queue.enqueue(&values[5]));
        EXPECT_EQ(queue.usedSize(), 4u);
        for (int i = 0; i != 4; ++i) {
            ASSERT_TRUE(queue.dequeue(out));
            EXPECT_EQ(out, &values[i + round % 3]);
        }
        EXPECT_FALSE(queue.dequeue(out));
        EXPECT_EQ(queue.usedSize(), 0u);
    }
}

TEST(ConcurrencyLockfreeQueue, ThreadsMoveEveryValueExactlyOnce) {
    constexpr int PRODUCERS = 4, CONSUMERS = 4, PER_PRODUCER = 20000;
    LockfreeBoundedMpmcQueue<std::uintptr_t> queue(64);
    std::atomic<int> consumed{0};
    std::atomic<uint64_t> sum{0};
    std::vector<std::thread> threads;
    for (int p = 0; p != PRODUCERS; ++p) {
        threads.emplace_back([&queue, p] {
            for (int i = 1; i <= PER_PRODUCER; ++i) {
                const std::uintptr_t value = static_cast<std::uintptr_t>(p) * PER_PRODUCER + i;
                while (!queue.enqueue(value))
                    std::this_thread::yield();
            }
        });
    }
    for (int c = 0; c != CONSUMERS; ++c) {
        threads.emplace_back([&] {
            std::uintptr_t value = 0;
            while (consumed.load() < PRODUCERS * PER_PRODUCER) {
                if (queue.dequeue(value)) {
                    sum.fetch_add(value);
                    consumed.fetch_add(1);
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const uint64_t n = PRODUCERS * PER_PRODUCER;
    EXPECT_EQ(consumed.load(), PRODUCERS * PER_PRODUCER);
    EXPECT_EQ(sum.load(), n * (n + 1) / 2);
}

// A thread that has put a value in always finds one to take out, even while other producers are
// between claiming their cell and publishing their value ahead of it.
TEST(ConcurrencyLockfreeQueue, AValuePutInIsNeverHiddenByOneStillBeingWritten) {
    constexpr int THREADS = 6, ROUNDS = 20000;
    LockfreeBoundedMpmcQueue<std::uintptr_t> queue(64);
    std::atomic<int> missed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t != THREADS; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round != ROUNDS; ++round) {
                std::uintptr_t value = 0;
                ASSERT_TRUE(queue.enqueue(1));
                if (!queue.dequeue(value))
                    missed.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(missed.load(), 0);
}

// A pool: exactly as many values as cells, taken and given back by several threads at once. A
// value taken out always has a free cell to go back to, even while other takers are between
// claiming their value and freeing its cell.
TEST(ConcurrencyLockfreeQueue, APoolOfAsManyValuesAsCellsAlwaysTakesItsValuesBack) {
    constexpr std::size_t CELLS = 4;
    constexpr int THREADS = 6, ROUNDS = 20000;
    LockfreeBoundedMpmcQueue<std::uintptr_t> pool(CELLS);
    for (std::uintptr_t value = 1; value <= CELLS; ++value)
        ASSERT_TRUE(pool.enqueue(value));
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t != THREADS; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round != ROUNDS; ++round) {
                std::uintptr_t value = 0;
                if (!pool.dequeue(value)) {
                    std::this_thread::yield();
                    continue;
                }
                if (!pool.enqueue(value))
                    refused.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(refused.load(), 0);
    std::uintptr_t sum = 0, value = 0;
    while (pool.dequeue(value))
        sum += value;
    EXPECT_EQ(sum, CELLS * (CELLS + 1) / 2);
}

// A value whose copy into its cell can hold its producer up: the producer has then claimed the
// cell but not yet published the value.
struct HeldValue {
    struct Hold {
        std::atomic<bool> armed{true};
        Event inside;  // the producer is between claiming and publishing
        Event release; // lets it publish
    };
    Hold* hold = nullptr;
    int mark = 0;

    HeldValue() = default;
    HeldValue(Hold* h, int m) : hold(h), mark(m) {}
    HeldValue(const HeldValue&) = default;
    HeldValue& operator=(const HeldValue& other) {
        hold = other.hold;
        mark = other.mark;
        if (hold != nullptr && hold->armed.exchange(false)) {
            hold->inside.notify();
            hold->release.wait(BOUND_MS);
        }
        return *this;
    }
};

// A consumer that drains the queue (as stop(true) drains a task queue's ready tasks) must get a
// value whose enqueue has returned even when a producer that came before it is still publishing.
TEST(ConcurrencyLockfreeQueue, ADrainWaitsForAProducerHeldBetweenClaimAndPublish) {
    LockfreeBoundedMpmcQueue<HeldValue> queue(4);
    HeldValue::Hold hold;
    std::thread producer([&] { EXPECT_TRUE(queue.enqueue(HeldValue(&hold, 1))); });
    EXPECT_TRUE(hold.inside.wait(BOUND_MS));
    EXPECT_TRUE(queue.enqueue(HeldValue(nullptr, 2)));
    EXPECT_EQ(queue.usedSize(), 2u);

    // The held producer is let go as this thread starts to drain, so it almost always publishes
    // only after the drain has reached its cell: the drain waits for it instead of calling the
    // queue empty and leaving both values behind.
    hold.release.notify();
    std::vector<int> drained;
    HeldValue out;
    while (queue.dequeue(out))
        drained.push_back(out.mark);
    producer.join();
    EXPECT_EQ(drained, (std::vector<int>{1, 2}));
    EXPECT_FALSE(queue.dequeue(out));
}

TEST(ConcurrencyTaskQueueDeathTest, PoolSizesThatAreNoPowerOfTwoAreRefused) {
    for (const uint32_t size : {0u, 1u, 3u, 12u}) {
        EXPECT_DEATH(
            {
                cstdrq_test::logToStandardError();
                TaskQueue queue("bad", 1, size);
            },
            cstdrq_test::literalPattern(
                "RQ_ASSERT_DEV FAILED: ( bufferSize >= 2 ) && ( ( bufferSize & ( bufferSize - 1 ) ) == 0 )"))
            << size;
    }
}

TEST(ConcurrencyTaskQueue, StateTexts) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "Constructed"}, {1, "Free"},      {2, "Creating"}, {3, "WaitingDeps"}, {4, "Queued"},
        {5, "Captured"},    {6, "Executing"}, {7, "Awaited"},  {8, "Ready"},       {9, "invlalid"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_STREQ(taskStateText(static_cast<TaskState>(value)), text) << value;
}

// A queue that is never started runs its ready tasks only when stop(true) drains them on the
// calling thread, so the moment each task becomes ready can be seen step by step.
TEST(ConcurrencyTaskQueue, ATaskIsQueuedByItsLastDependencyAndNotBeforeItsOwnFinish) {
    struct Case {
        const char* name;
        bool finishDependentFirst; // finishCreateTask on the dependent before its dependencies run
    };
    for (const Case& c : {Case{"dependent finished first", true}, Case{"dependencies ran first", false}}) {
        SCOPED_TRACE(c.name);
        TaskQueue queue("deps", 1, 8);
        Recorder recorder;
        Mark a{&recorder, 1}, b{&recorder, 2}, dependent{&recorder, 3};
        Task* taskDependent = queue.beginCreateTask(record, &dependent, false);
        Task* taskA = queue.beginCreateTask(record, &a, false);
        Task* taskB = queue.beginCreateTask(record, &b, false);
        queue.taskDependsOn(taskDependent, taskA);
        queue.taskDependsOn(taskDependent, taskB);
        EXPECT_EQ(taskDependent->readyCounter.load(), 3);

        if (c.finishDependentFirst) {
            queue.finishCreateTask(taskDependent);
            EXPECT_EQ(taskDependent->state.load(), TaskState::WaitingDeps);
        }
        queue.finishCreateTask(taskB);
        queue.finishCreateTask(taskA);
        EXPECT_EQ(taskA->state.load(), TaskState::Queued);
        queue.stop(true);
        if (!c.finishDependentFirst) {
            // Both dependencies are done; only the creation hold is left.
            EXPECT_EQ(recorder.order, (std::vector<int>{2, 1}));
            EXPECT_EQ(taskDependent->state.load(), TaskState::Creating);
            EXPECT_EQ(taskDependent->readyCounter.load(), 1);
            queue.finishCreateTask(taskDependent);
            EXPECT_EQ(taskDependent->state.load(), TaskState::Queued);
            queue.stop(true);
        }
        EXPECT_EQ(recorder.order, (std::vector<int>{2, 1, 3}));
        EXPECT_EQ(taskDependent->state.load(), TaskState::Free);
    }
}

TEST(ConcurrencyTaskQueue, TimedWaitLeavesTheTaskToBeCollectedLater) {
    TaskQueue queue("timed", 1, 2);
    Task* task = queue.beginCreateTask(doNothing, nullptr, true);
    queue.finishCreateTask(task);
    EXPECT_FALSE(queue.wait(task, 0));
    EXPECT_EQ(task->state.load(), TaskState::Queued);
    queue.stop(true);
    EXPECT_EQ(task->state.load(), TaskState::Awaited);
    EXPECT_TRUE(queue.wait(task, 0));
    EXPECT_EQ(task->state.load(), TaskState::Free);
    EXPECT_FALSE(queue.wait(nullptr, INFINITE_WAIT)); // nothing ran
}

// Every wait on a task that is not there to be collected: collected already, never made to be
// waited for, or (for a holder of its creation) a record made anew for another waited task.
// Each answers false at once and leaves the record, and its next task, as they were.
TEST(ConcurrencyTaskQueue, AWaitOnATaskNotThereToCollectAnswersFalseUntouched) {
    struct Waiter {
        const char* name;
        bool (*wait)(TaskQueue& queue, Task* task, uint32_t generation);
        bool namesCreation;
    };
    const Waiter waiters[] = {
        {"the queue's wait", [](TaskQueue& q, Task* t, uint32_t) { return q.wait(t, 0); }, false},
        {"the queue's wait on a creation", [](TaskQueue& q, Task* t, uint32_t g) { return q.wait(t, g, 0); }, true},
        {"through the link", [](TaskQueue& q, Task* t, uint32_t g) { return waitThroughLink(q.link(), t, g, 0); },
         true},
        {"a promise", [](TaskQueue& q, Task* t, uint32_t g) { return Promise(q.link(), t, g, true).wait(0); }, true},
        {"a promise made unwaited",
         [](TaskQueue& q, Task* t, uint32_t g) { return Promise(q.link(), t, g, false).wait(0); }, true},
    };
    enum class Left { Collected, NotToBeWaitedFor, MadeAnew };
    for (const Waiter& waiter : waiters) {
        for (const Left left : {Left::Collected, Left::NotToBeWaitedFor, Left::MadeAnew}) {
            if (left == Left::MadeAnew && !waiter.namesCreation)
                continue; // a bare record is whatever task it holds now
            SCOPED_TRACE(std::string(waiter.name) + ", case " + std::to_string(static_cast<int>(left)));
            TaskQueue queue("collected", 1, 2); // never started: stop(true) runs what is queued
            Task* task = queue.beginCreateTask(doNothing, nullptr, left != Left::NotToBeWaitedFor);
            const uint32_t generation = task->generation.load();
            queue.finishCreateTask(task);
            queue.stop(true);
            if (left != Left::NotToBeWaitedFor) {
                ASSERT_TRUE(queue.wait(task, generation, 0));
            }
            Task* other = nullptr;
            Task* next = nullptr;
            if (left == Left::MadeAnew) { // the pool hands out the other record first
                other = queue.beginCreateTask(doNothing, nullptr, false);
                next = queue.beginCreateTask(doNothing, nullptr, true);
                ASSERT_EQ(next, task);
            }
            EXPECT_FALSE(waiter.wait(queue, task, generation));
            if (next == nullptr) {
                EXPECT_EQ(task->state.load(), TaskState::Free);
                EXPECT_EQ(queue.freeTaskCount(), 2u);
                continue;
            }
            EXPECT_EQ(next->state.load(), TaskState::Creating);
            queue.finishCreateTask(other);
            queue.finishCreateTask(next);
            queue.stop(true);
            EXPECT_TRUE(queue.wait(next, next->generation.load(), 0)); // still its own holder's
            EXPECT_EQ(queue.freeTaskCount(), 2u);
        }
    }
}

// Creators on several threads wait for their tasks twice while their records pass from one to
// another: the first wait always collects the creator's own task, the second never reaches
// another creator's.
TEST(ConcurrencyTaskQueue, SecondWaitsAmongCreatorsNeverReachAnotherCreatorsTask) {
    constexpr int CREATORS = 4;
    constexpr int ROUNDS = 2000;
    TaskQueue queue("rewaited", 2, 8);
    ASSERT_TRUE(queue.start());
    std::atomic<int> firstWaitsFailed{0};
    std::atomic<int> secondWaitsTrue{0};
    std::vector<std::thread> creators;
    for (int c = 0; c != CREATORS; ++c)
        creators.emplace_back([&] {
            for (int round = 0; round != ROUNDS; ++round) {
                Task* task = queue.beginCreateTask(doNothing, nullptr, true);
                const uint32_t generation = task->generation.load();
                queue.finishCreateTask(task);
                if (!queue.wait(task, generation, BOUND_MS))
                    firstWaitsFailed.fetch_add(1);
                if (waitThroughLink(queue.link(), task, generation, 0))
                    secondWaitsTrue.fetch_add(1);
            }
        });
    for (std::thread& creator : creators)
        creator.join();
    EXPECT_EQ(firstWaitsFailed.load(), 0);
    EXPECT_EQ(secondWaitsTrue.load(), 0);
    queue.stop(false);
    EXPECT_EQ(queue.freeTaskCount(), 8u);
}

TEST(ConcurrencyTaskQueue, StopWithFinishRunsQueuedTasksOnTheCaller) {
    TaskQueue queue("drain", 2, 8);
    queue.start();
    queue.stop(false);
    EXPECT_TRUE(queue.isExiting());

    // Tasks made while stopped wait in the ready queue: stop(false) leaves them, stop(true) runs
    // them here.
    TaskQueue idle("drain later", 2, 8);
    std::atomic<uint32_t> ranOn{0};
    Task* task = idle.beginCreateTask(
        [](TaskContext& context) {
            static_cast<std::atomic<uint32_t>*>(context.userData)->store(core::threading::getCurrentThreadId());
        },
        &ranOn, false);
    idle.finishCreateTask(task);
    idle.stop(false);
    EXPECT_EQ(ranOn.load(), 0u);
    EXPECT_EQ(task->state.load(), TaskState::Queued);
    idle.stop(true);
    EXPECT_EQ(ranOn.load(), core::threading::getCurrentThreadId());
}

TEST(ConcurrencyTaskQueue, AnExhaustedPoolBlocksUntilATaskReturns) {
    TaskQueue queue("exhausted", 1, 2);
    Task* first = queue.beginCreateTask(doNothing, nullptr, false);
    Task* second = queue.beginCreateTask(doNothing, nullptr, true);
    std::atomic<bool> got{false};
    Event gotEvent;
    std::thread creator([&] {
        Task* third = queue.beginCreateTask(doNothing, nullptr, true);
        got = true;
        gotEvent.notify();
        queue.finishCreateTask(third);
    });
    EXPECT_FALSE(gotEvent.wait(0));
    EXPECT_FALSE(got.load()); // the pool is empty: nothing can have come back yet
    queue.finishCreateTask(first);
    queue.stop(true); // runs `first` here, which returns it to the pool
    EXPECT_TRUE(gotEvent.wait(BOUND_MS));
    creator.join();
    queue.finishCreateTask(second);
    queue.stop(true);
}

// A worker that makes a task while its queue's pool is empty runs no other task meanwhile (one
// queued by another client might wait for what the making task holds): it takes the record that
// comes back, and once nothing comes back past the report its creation is refused.
TEST(ConcurrencyTaskQueue, AWorkerMakingATaskOnAnEmptyPoolRunsNoOtherTaskAndIsRefusedAfterTheReport) {
    // Pool of four: two held by this thread, the making task, and the other client's task.
    TaskQueue queue("empty pool", 1, 4);
    struct Shared {
        TaskQueue* queue = nullptr;
        Event waitingForRecord;
        Event done;
        std::atomic<bool> otherRan{false};
        bool otherRanBeforeRecord = true;
        bool otherRanBeforeRefusal = true;
        bool gotRecord = false;
        bool refused = false;
    } shared;
    shared.queue = &queue;
    Task* held[2] = {queue.beginCreateTask(doNothing, nullptr, false),
                     queue.beginCreateTask(doNothing, nullptr, false)};
    queue.start();
    Task* maker = queue.beginCreateTask(
        [](TaskContext& context) {
            auto& s = *static_cast<Shared*>(context.userData);
            Task* other = s.queue->beginCreateTask(
                [](TaskContext& c) { static_cast<Shared*>(c.userData)->otherRan = true; }, &s, false);
            s.queue->finishCreateTask(other);
            s.waitingForRecord.notify();
            Task* given = s.queue->beginCreateTask(doNothing, nullptr, false);
            s.otherRanBeforeRecord = s.otherRan.load();
            s.gotRecord = given != nullptr;
            Task* refused = s.queue->beginCreateTask(doNothing, nullptr, false);
            s.otherRanBeforeRefusal = s.otherRan.load();
            s.refused = refused == nullptr;
            if (given != nullptr)
                s.queue->cancelCreateTask(given);
            if (refused != nullptr)
                s.queue->cancelCreateTask(refused);
            s.done.notify();
        },
        &shared, false);
    queue.finishCreateTask(maker);
    ASSERT_TRUE(shared.waitingForRecord.wait(BOUND_MS));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.cancelCreateTask(held[0]);
    ASSERT_TRUE(shared.done.wait(BOUND_MS));
    EXPECT_TRUE(shared.gotRecord);
    EXPECT_FALSE(shared.otherRanBeforeRecord);
    EXPECT_TRUE(shared.refused);
    EXPECT_FALSE(shared.otherRanBeforeRefusal);
    EXPECT_TRUE(becomes([&] { return shared.otherRan.load(); }));
    queue.cancelCreateTask(held[1]);
    queue.stop(false);
}

// A task that waits for another task of its own queue, on a queue of one worker, gets it run: the
// waiting worker runs the awaited task and the tasks it waits for (directly or through others)
// itself, whichever road the wait takes. It runs no other task: one another client queued before
// them (which might take a lock the waiting task holds) runs only after the waiting task is done.
TEST(ConcurrencyTaskQueue, AWorkerWaitingForATaskOfItsOwnQueueRunsItAndWhatItWaitsForOnly) {
    // Marks: 0 the other client's task, 1.. the tasks the wait needs, AFTER_WAIT the waiting task
    // once its wait has returned.
    constexpr int AFTER_WAIT = 100;
    struct Case {
        const char* name;
        int needed; // tasks the wait needs, marked 1..needed
        bool (*waitForChild)(TaskQueue& queue, Recorder& recorder);
    };
    const Case cases[] = {
        {"the queue's wait", 1,
         [](TaskQueue& queue, Recorder& recorder) {
             Mark mark{&recorder, 1};
             Task* const child = queue.beginCreateTask(record, &mark, true);
             queue.finishCreateTask(child);
             return queue.wait(child, INFINITE_WAIT);
         }},
        {"a promise", 1,
         [](TaskQueue& queue, Recorder& recorder) {
             Mark mark{&recorder, 1};
             return executeAsync(record, &mark, queue, true).wait(INFINITE_WAIT);
         }},
        {"through a chain of dependencies", 3,
         [](TaskQueue& queue, Recorder& recorder) {
             Mark marks[3] = {{&recorder, 1}, {&recorder, 2}, {&recorder, 3}};
             Task* const child = queue.beginCreateTask(record, &marks[2], true);
             Task* const middle = queue.beginCreateTask(record, &marks[1], false);
             Task* const first = queue.beginCreateTask(record, &marks[0], false);
             queue.taskDependsOn(child, middle);
             queue.taskDependsOn(middle, first);
             queue.finishCreateTask(first);
             queue.finishCreateTask(middle);
             queue.finishCreateTask(child);
             return queue.wait(child, INFINITE_WAIT);
         }},
        {"through a diamond of dependencies", 4,
         [](TaskQueue& queue, Recorder& recorder) {
             Mark marks[4] = {{&recorder, 1}, {&recorder, 2}, {&recorder, 3}, {&recorder, 4}};
             Task* const child = queue.beginCreateTask(record, &marks[3], true);
             Task* const sides[2] = {queue.beginCreateTask(record, &marks[1], false),
                                     queue.beginCreateTask(record, &marks[2], false)};
             Task* const first = queue.beginCreateTask(record, &marks[0], false);
             for (Task* side : sides) {
                 queue.taskDependsOn(child, side);
                 queue.taskDependsOn(side, first);
             }
             queue.finishCreateTask(first);
             for (Task* side : sides)
                 queue.finishCreateTask(side);
             queue.finishCreateTask(child);
             return queue.wait(child, INFINITE_WAIT);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskQueue queue("self", 1, 8);
        queue.start();
        struct Shared {
            const Case* c = nullptr;
            TaskQueue* queue = nullptr;
            Recorder recorder;
            Mark other{&recorder, 0};
            Mark afterWait{&recorder, AFTER_WAIT};
            std::atomic<bool> childDone{false};
        } shared;
        shared.c = &c;
        shared.queue = &queue;
        Task* const parent = queue.beginCreateTask(
            [](TaskContext& context) {
                auto& s = *static_cast<Shared*>(context.userData);
                // Another client's task, queued before everything the wait needs.
                Task* const other = s.queue->beginCreateTask(record, &s.other, false);
                s.queue->finishCreateTask(other);
                s.childDone = s.c->waitForChild(*s.queue, s.recorder);
                TaskContext after{RunningGraph(), 0, &s.afterWait};
                record(after);
            },
            &shared, true);
        queue.finishCreateTask(parent);
        EXPECT_TRUE(queue.wait(parent, BOUND_MS)) << "the worker still waits for the task it holds back";
        EXPECT_TRUE(shared.childDone.load());
        ASSERT_TRUE(becomes([&] { return shared.recorder.runs.load() == c.needed + 2; }));
        queue.stop(false);
        std::vector<int> order = shared.recorder.order;
        std::sort(order.begin(), order.begin() + c.needed);
        std::vector<int> expected;
        for (int mark = 1; mark <= c.needed; ++mark)
            expected.push_back(mark);
        expected.push_back(AFTER_WAIT);
        expected.push_back(0);
        EXPECT_EQ(order, expected) << "the other client's task ran inside the wait";
    }
}

TEST(ConcurrencyTaskQueue, AnExhaustedPoolIsReportedOnceAndTheWaitGoesOn) {
    const auto waiter = std::make_shared<LogLineWaiter>("TaskQueue: the task pool of 'exhausted' has been empty for");
    addLogSink(getAppLogger(), waiter, ZQ::LogLevel::TRACE, "%v");
    TaskQueue queue("exhausted", 1, 2);
    Task* held[2] = {queue.beginCreateTask(doNothing, nullptr, false),
                     queue.beginCreateTask(doNothing, nullptr, false)};
    std::atomic<int> created{0};
    std::thread creators([&] {
        for (int i = 0; i != 2; ++i) { // the second wait is not reported again
            Task* task = queue.beginCreateTask(doNothing, nullptr, false);
            created.fetch_add(1);
            queue.finishCreateTask(task);
        }
    });
    EXPECT_TRUE(waiter->seen.wait(BOUND_MS));
    EXPECT_EQ(created.load(), 0);
    queue.finishCreateTask(held[0]);
    queue.stop(true); // the held task returns to the pool, and the waiting thread takes it
    EXPECT_TRUE(becomes([&] { return created.load() == 1; }));
    queue.finishCreateTask(held[1]);
    queue.stop(true);
    creators.join();
    queue.stop(true);
    EXPECT_EQ(created.load(), 2);
    EXPECT_EQ(waiter->count.load(), 1);
    EXPECT_EQ(queue.freeTaskCount(), 2u);
    removeLogSink(getAppLogger(), waiter);
}

// The queue goes while a thread waits for one of its tasks that will never run: the waiter is
// released with false before anything is freed, and later waits are refused.
TEST(ConcurrencyTaskQueue, DestroyingAQueueReleasesThreadsWaitingForItsTasks) {
    struct Case {
        const char* name;
        bool started;      // with workers
        bool blockedByDep; // the task waits for a dependency that never finishes
        bool waitOnWorker; // the waiter is a running task of the same queue
        uint32_t timeoutMs;
    };
    const Case cases[] = {
        {"queued, infinite wait", false, false, false, INFINITE_WAIT},
        {"queued, timed wait", false, false, false, BOUND_MS},
        {"waiting for a dependency", true, true, false, INFINITE_WAIT},
        // A worker waiting on its own queue runs what the awaited task needs when it is queued: here
        // the task waits for a dependency that is never finished, so the worker stays a waiter.
        {"a running task waits for a task of its queue held by a dependency", true, true, true, INFINITE_WAIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = std::make_unique<TaskQueue>("going", 1, 8);
        if (c.started)
            queue->start();
        struct Shared {
            TaskQueue* queue;
            uint32_t timeoutMs;
            std::atomic<int> result{-1};
        } shared{queue.get(), c.timeoutMs};
        std::thread waiter;
        if (c.waitOnWorker) {
            Task* outer = queue->beginCreateTask(
                [](TaskContext& context) {
                    auto& s = *static_cast<Shared*>(context.userData);
                    Task* inner = s.queue->beginCreateTask(doNothing, nullptr, true);
                    s.queue->taskDependsOn(inner, s.queue->beginCreateTask(doNothing, nullptr, false));
                    s.queue->finishCreateTask(inner);
                    s.result = s.queue->wait(inner, s.timeoutMs) ? 1 : 0;
                },
                &shared, false);
            queue->finishCreateTask(outer);
        } else {
            Task* task = queue->beginCreateTask(doNothing, nullptr, true);
            if (c.blockedByDep)
                queue->taskDependsOn(task, queue->beginCreateTask(doNothing, nullptr, false));
            queue->finishCreateTask(task);
            waiter =
                std::thread([&shared, task] { shared.result = shared.queue->wait(task, shared.timeoutMs) ? 1 : 0; });
        }
        ASSERT_TRUE(becomes([&] { return queue->waiterCount() == 1; }));
        queue.reset();
        if (waiter.joinable())
            waiter.join();
        EXPECT_EQ(shared.result.load(), 0);
    }

    TaskQueue closed("closed", 1, 2);
    Task* task = closed.beginCreateTask(doNothing, nullptr, true);
    closed.finishCreateTask(task);
    closed.releaseWaiters();
    EXPECT_FALSE(closed.wait(task, INFINITE_WAIT));
}

// A queue that closes while a task runs: the waiter of the running task waits for it to finish
// (it may still use what the waiter owns), the waiter of a task queued behind it learns at once
// that it never runs, and nothing queued starts once the queue has closed.
TEST(ConcurrencyTaskQueue, AClosingQueueWaitsForRunningTasksAndStartsNoOther) {
    struct Running {
        Event entered;
        Event release;
        std::atomic<bool> finished{false};
    } running;
    std::atomic<int> queuedRuns{0};
    TaskQueue queue("closing", 1, 8);
    queue.start();
    Task* first = queue.beginCreateTask(
        [](TaskContext& context) {
            auto& r = *static_cast<Running*>(context.userData);
            r.entered.notify();
            r.release.wait(BOUND_MS);
            r.finished = true;
        },
        &running, true);
    queue.finishCreateTask(first);
    ASSERT_TRUE(running.entered.wait(BOUND_MS));
    Task* behind = queue.beginCreateTask(
        [](TaskContext& context) { static_cast<std::atomic<int>*>(context.userData)->fetch_add(1); }, &queuedRuns,
        true);
    queue.finishCreateTask(behind);

    struct Outcome {
        std::atomic<int> result{-1};
        std::atomic<bool> finishedAtReturn{false};
    } ofFirst, ofBehind;
    std::thread waitsForFirst([&] {
        ofFirst.result = queue.wait(first, INFINITE_WAIT) ? 1 : 0;
        ofFirst.finishedAtReturn = running.finished.load();
    });
    std::thread waitsForBehind([&] { ofBehind.result = queue.wait(behind, BOUND_MS) ? 1 : 0; });
    ASSERT_TRUE(becomes([&] { return queue.waiterCount() == 2; }));
    queue.releaseWaiters();
    waitsForBehind.join();
    EXPECT_EQ(ofBehind.result.load(), 0);
    running.release.notify(); // only now can the first task finish
    waitsForFirst.join();
    EXPECT_EQ(ofFirst.result.load(), 1);
    EXPECT_TRUE(ofFirst.finishedAtReturn.load());
    queue.stop(true); // the worker, then the drain: neither starts the task behind
    EXPECT_EQ(queuedRuns.load(), 0);
    EXPECT_FALSE(queue.wait(behind, 0));
}

TEST(ConcurrencyTaskQueue, WorkersAreNamedAndTheQueueRestarts) {
    // Three tasks that each wait until all three are running occupy three different workers.
    struct Shared {
        std::atomic<int> arrived{0};
        Event allArrived;
        std::mutex mutex;
        std::vector<std::string> names;
    } shared;
    auto meet = [](TaskContext& context) {
        auto& s = *static_cast<Shared*>(context.userData);
        {
            std::lock_guard lock(s.mutex);
            s.names.emplace_back(core::threading::getCurrentThreadName());
        }
        if (s.arrived.fetch_add(1) == 2)
            s.allArrived.notify();
        s.allArrived.wait(BOUND_MS);
    };
    TaskQueue queue("Named queue", 3, 8);
    for (int round = 0; round != 2; ++round) {
        SCOPED_TRACE(round);
        shared.arrived = 0;
        shared.allArrived.reset();
        shared.names.clear();
        queue.start();
        Task* tasks[3];
        for (Task*& task : tasks) {
            task = queue.beginCreateTask(meet, &shared, true);
            queue.finishCreateTask(task);
        }
        for (Task* task : tasks)
            EXPECT_TRUE(queue.wait(task, BOUND_MS));
        queue.stop(false);
        EXPECT_THAT(shared.names, testing::UnorderedElementsAre("Named queue thread 1", "Named queue thread 2",
                                                                "Named queue thread 3"));
    }

    TaskQueue single("Single", 1, 2);
    single.start();
    std::string name;
    Task* task = single.beginCreateTask(
        [](TaskContext& context) {
            *static_cast<std::string*>(context.userData) = core::threading::getCurrentThreadName();
        },
        &name, true);
    single.finishCreateTask(task);
    EXPECT_TRUE(single.wait(task, BOUND_MS));
    EXPECT_EQ(name, "Single thread");
}

// Each allocation of a start failing in turn: a start that answers false or throws leaves the queue
// as before it (no worker runs, a task made before it stays queued), so the next start runs it.
TEST(ConcurrencyTaskQueue, AStartThatRunsShortOfMemoryLeavesTheQueueAsBefore) {
    meshfold::testing::forEachFailingAllocation([](std::size_t index) {
        SCOPED_TRACE("allocation " + std::to_string(index) + " fails");
        TaskQueue queue("Short queue", 3, 4);
        std::atomic<int> runs{0};
        Task* task = queue.beginCreateTask(
            [](TaskContext& context) { static_cast<std::atomic<int>*>(context.userData)->fetch_add(1); }, &runs, true);
        queue.finishCreateTask(task);
        bool started = false;
        {
            const meshfold::testing::FailingAllocation failing(index);
            try {
                started = queue.start();
            } catch (const std::bad_alloc&) {
            }
        }
        if (!started) {
            EXPECT_EQ(runs.load(), 0) << "a worker of a failed start ran the task";
            ASSERT_TRUE(queue.start());
        }
        EXPECT_TRUE(queue.wait(task, BOUND_MS));
        EXPECT_EQ(runs.load(), 1);
        queue.stop(false);
    });
}

// A task knows whether it runs on a worker of a given queue; other threads never do.
TEST(ConcurrencyTaskQueue, WorkersKnowTheirQueue) {
    TaskQueue queue("mine", 1, 2);
    TaskQueue other("other", 1, 2);
    queue.start();
    struct Answers {
        TaskQueue* queue;
        TaskQueue* other;
        bool mine = false;
        bool others = true;
    } answers{&queue, &other};
    Task* task = queue.beginCreateTask(
        [](TaskContext& context) {
            auto& a = *static_cast<Answers*>(context.userData);
            a.mine = a.queue->isWorkerThread();
            a.others = a.other->isWorkerThread();
        },
        &answers, true);
    queue.finishCreateTask(task);
    ASSERT_TRUE(queue.wait(task, BOUND_MS));
    EXPECT_TRUE(answers.mine);
    EXPECT_FALSE(answers.others);
    EXPECT_FALSE(queue.isWorkerThread());
}

TEST(ConcurrencyTaskQueue, ManyTasksFromSeveralThreadsRunOnceEach) {
    TaskQueue queue("stress", 4, 64);
    queue.start();
    constexpr int PER_THREAD = 2000;
    std::atomic<int> runs{0};
    std::vector<std::thread> creators;
    for (int t = 0; t != 3; ++t) {
        creators.emplace_back([&] {
            for (int i = 0; i != PER_THREAD; ++i) {
                Task* task = queue.beginCreateTask(
                    [](TaskContext& context) { static_cast<std::atomic<int>*>(context.userData)->fetch_add(1); }, &runs,
                    (i % 2) == 0);
                queue.finishCreateTask(task);
                if ((i % 2) == 0) {
                    EXPECT_TRUE(queue.wait(task, BOUND_MS));
                }
            }
        });
    }
    for (std::thread& creator : creators)
        creator.join();
    // The last tasks nobody waited for may still be running: one waited task after them all on
    // each worker would not prove it, so drain through stop, which joins the workers first.
    queue.stop(true);
    EXPECT_EQ(runs.load(), 3 * PER_THREAD);
}

// Threads keep starting tasks through the link of a queue that closes and goes, round after
// round, each round a new queue: a creation that meets the queue closing or stopping is refused
// (a null promise), never fatal, and each round admits some before its end.
TEST(ConcurrencyTaskQueue, CreatorsWhileQueuesCloseAndGoAreRefusedNotEnded) {
#if defined(__SANITIZE_THREAD__)
    constexpr int ROUNDS = 150;
#else
    constexpr int ROUNDS = 400;
#endif
    struct Current {
        std::mutex mutex;
        std::shared_ptr<QueueLink> link;
        std::atomic<uint64_t> admitted{0};
        std::atomic<bool> done{false};
        std::shared_ptr<QueueLink> get() {
            const std::lock_guard lock(mutex);
            return link;
        }
    } current;
    std::vector<std::thread> creators;
    for (int t = 0; t != 8; ++t)
        creators.emplace_back([&current] {
            while (!current.done)
                if (executeAsync([](TaskContext&) {}, nullptr, current.get(), false).isValid())
                    current.admitted.fetch_add(1);
        });
    for (int round = 0; round != ROUNDS; ++round) {
        auto queue = std::make_unique<TaskQueue>("closing", 1, 64);
        ASSERT_TRUE(queue->start());
        const uint64_t before = current.admitted;
        {
            const std::lock_guard lock(current.mutex);
            current.link = queue->link();
        }
        EXPECT_TRUE(becomes([&] { return current.admitted > before; })) << "round " << round;
        queue->releaseWaiters();
        queue.reset();
    }
    current.done = true;
    for (std::thread& creator : creators)
        creator.join();
}

// A finished task is waited for through its queue's link around the queue's end: before it, by a
// thread whose use of the queue began before the end and whose wait comes after the end has
// recorded what its tasks had done (a forwarder that holds the queue meanwhile), or after the
// queue has gone. Then it is waited for once more. Of the two waits exactly one answers true: the
// holder that hears true frees what the task used.
TEST(ConcurrencyTaskQueue, AWaitAcrossTheEndOfItsQueueCollectsAFinishedTaskOnce) {
    enum class First { BeforeTheEnd, InAUseHeldAcrossTheEnd, None };
    const struct {
        const char* name;
        First first;
    } cases[] = {
        {"first wait before the end", First::BeforeTheEnd},
        {"first wait in a use held across the end", First::InAUseHeldAcrossTheEnd},
        {"no wait before the queue has gone", First::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = std::make_unique<TaskQueue>("ending", 1, 2);
        const std::shared_ptr<QueueLink> link = queue->link();
        Task* const task = queue->beginCreateTask(doNothing, nullptr, true);
        const uint32_t generation = task->generation.load();
        queue->finishCreateTask(task);
        queue->stop(true); // runs it here: finished, not collected
        ASSERT_EQ(task->state.load(), TaskState::Awaited);
        int trues = 0;
        if (c.first == First::BeforeTheEnd)
            trues += waitThroughLink(link, task, generation, 0) ? 1 : 0;
        std::atomic<int> inUse{-1};
        Event holding;
        std::thread user;
        if (c.first == First::InAUseHeldAcrossTheEnd) {
            user = std::thread([&] {
                const QueueUse use(link);
                holding.notify();
                // The end has recorded its tasks and now waits for this use to finish.
                if (!becomes([&] { return link->going.load(); }))
                    return;
                inUse = use->wait(task, generation, 0) ? 1 : 0;
            });
            ASSERT_TRUE(holding.wait(BOUND_MS));
        }
        queue.reset();
        if (user.joinable()) {
            user.join();
            ASSERT_NE(inUse.load(), -1);
            trues += inUse.load();
        }
        trues += waitThroughLink(link, task, generation, 0) ? 1 : 0;
        EXPECT_EQ(trues, 1);
        EXPECT_FALSE(waitThroughLink(link, task, generation, 0));
    }
}

// Two threads finish one creation at once, round after round, while the creator makes the next
// round's task as soon as this round's has run, on the same record (the pool's other record is held
// throughout): one finish of each round takes the task, and the other is refused, also when it comes
// after the record was made anew for the next round, whose task it leaves to that round's finishers.
TEST(ConcurrencyTaskQueue, TwoThreadsFinishingOneCreationFinishItOnce) {
    constexpr int ROUNDS = 3000;
    TaskQueue queue("double finish", 1, 2);
    queue.start();
    Task* const parked = queue.beginCreateTask(doNothing, nullptr, false);
    struct Round {
        Task* task = nullptr;
        uint32_t generation = 0;
        std::atomic<int> finishes{0};
    };
    std::vector<Round> rounds(ROUNDS);
    // Rounds handed to the finishers, and tasks that have run; every thread sleeps on them.
    Count published;
    Count runs;
    const auto finisher = [&] {
        for (int round = 0; round != ROUNDS; ++round) {
            if (!published.reaches(round + 1))
                return;
            if (rounds[round].task != nullptr && queue.finishCreateTask(rounds[round].task, rounds[round].generation))
                rounds[round].finishes.fetch_add(1);
        }
    };
    std::thread first(finisher);
    std::thread second(finisher);
    for (int round = 0; round != ROUNDS; ++round) {
        Task* const task = queue.beginCreateTask(
            [](TaskContext& context) { static_cast<Count*>(context.userData)->add(); }, &runs, false);
        rounds[round].task = task;
        rounds[round].generation = task->generation.load();
        published.set(round + 1);
        if (!runs.reaches(round + 1)) {
            ADD_FAILURE() << "the task of round " << round << " never ran";
            published.set(ROUNDS);
            break;
        }
    }
    first.join();
    second.join();
    queue.finishCreateTask(parked);
    queue.stop(true);
    int wrong = 0;
    for (int round = 0; round != ROUNDS; ++round) {
        if (rounds[round].finishes.load() != 1 && wrong++ < 3)
            ADD_FAILURE() << "round " << round << " was finished " << rounds[round].finishes.load() << " times";
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(runs.value(), ROUNDS);
}

TEST(ConcurrencyTaskQueueDeathTest, MisuseIsFatal) {
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            TaskQueue queue("misuse", 1, 2);
            queue.beginCreateTask(nullptr, nullptr, false);
        },
        cstdrq_test::literalPattern("ASSERTION FAILED: proc != nullptr"));
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            TaskQueue queue("misuse", 1, 2);
            Task* task = queue.beginCreateTask(doNothing, nullptr, false);
            queue.finishCreateTask(task);
            queue.finishCreateTask(task);
        },
        cstdrq_test::literalPattern("VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected Creating, got Queued, set "
                                    "WaitingDeps; msg = on finishCreateTask (queue = 'misuse')"));
}
} // namespace

} // namespace task_queue_tests
