#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/tasks/task_graph.hpp"
#include "cstdrq/tasks/task_manager.hpp"
#include "cstdrq_test_support.hpp"
#include "platform/performance_counter.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace task_manager_tests {

using namespace Concurrency;
using core::concurrency::Event;
using core::concurrency::INFINITE_WAIT;

namespace {
// Long enough for any machine; only reached when something is broken.
constexpr uint32_t BOUND_MS = 10000;
// A period no test outlives: a task with it runs once.
constexpr uint32_t HOUR_MS = 3600 * 1000;

TEST(ConcurrencyTaskManager, WorkerCountsFollowTheCores) {
    struct Case {
        uint32_t cores;
        bool allCores;
        std::array<uint32_t, 3> expected;
    };
    const Case cases[] = {
        {1, false, {1, 1, 1}},  {2, false, {2, 1, 1}},   {6, false, {6, 3, 1}},
        {32, false, {8, 8, 1}}, {32, true, {32, 32, 1}}, {1, true, {1, 1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(taskQueueThreadCounts(c.cores, c.allCores), c.expected) << c.cores << (c.allCores ? " all" : "");
}

void nameInto(TaskContext& context) {
    *static_cast<std::string*>(context.userData) = core::threading::getCurrentThreadName();
}

TEST(ConcurrencyTaskManager, StartsLogsForwardsAndStops) {
    cstdrq_test::LogCapture log;
    EXPECT_FALSE(isTaskManagerInitialized());
    initTaskManager(false);
    ASSERT_TRUE(isTaskManagerInitialized());
    const uint32_t logical = core::threading::getCPULogicalCoreCount();
    const uint32_t physical = core::threading::getCPUPhysicalCoreCount();
    EXPECT_THAT(log.lines(),
                testing::Contains("INFO|[Other] Initializing Mirel task manager with " + std::to_string(physical) +
                                  " physical and " + std::to_string(logical) + " logical cores\n"));
    const std::array<uint32_t, 3> expected = taskQueueThreadCounts(logical, false);
    EXPECT_EQ(getThreadCount(QueueType::Immediate), expected[0]);
    EXPECT_EQ(getThreadCount(QueueType::Background), expected[1]);
    EXPECT_EQ(getThreadCount(QueueType::MainLoop), 1u);

    std::string mainLoopName;
    Task* task = beginCreateTask(QueueType::MainLoop, nameInto, &mainLoopName, true);
    finishCreateTask(QueueType::MainLoop, task);
    EXPECT_TRUE(wait(QueueType::MainLoop, task, BOUND_MS));
    EXPECT_EQ(mainLoopName, "Main loop tasks thread");

    // A dependency across the forwarders: `after` sees the name `first` wrote.
    std::string backgroundName, seenAfter;
    struct Pair {
        std::string* from;
        std::string* to;
    } pair{&backgroundName, &seenAfter};
    Task* after = beginCreateTask(
        QueueType::Background,
        [](TaskContext& c) { *static_cast<Pair*>(c.userData)->to = *static_cast<Pair*>(c.userData)->from; }, &pair,
        true);
    Task* first = beginCreateTask(QueueType::Background, nameInto, &backgroundName, false);
    taskDependsOn(QueueType::Background, after, first);
    finishCreateTask(QueueType::Background, after);
    finishCreateTask(QueueType::Background, first);
    EXPECT_TRUE(wait(QueueType::Background, after, BOUND_MS));
    EXPECT_THAT(seenAfter, testing::StartsWith("Background queue thread"));

    struct Timer {
        std::string name;
        Event ran;
    } timer;
    const std::size_t id = addPeriodicTask(
        [](void* p) {
            auto& t = *static_cast<Timer*>(p);
            t.name = core::threading::getCurrentThreadName();
            t.ran.notify();
        },
        &timer, HOUR_MS);
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(timer.ran.wait(BOUND_MS));
    stopPeriodicTask(id);
    EXPECT_EQ(timer.name, "Timer queue thread");

    finiTaskManager();
    EXPECT_FALSE(isTaskManagerInitialized());
    EXPECT_EQ(findQueue(QueueType::Immediate), nullptr);
    stopPeriodicTask(id); // nothing runs any more: nothing to stop
}

// finiTaskManager drops queued tasks: threads waiting for one, by the forwarder or a promise, with
// or without a time-out, are released with false before the queue goes.
TEST(ConcurrencyTaskManager, FiniReleasesThreadsWaitingForQueuedTasks) {
    initTaskManager(false);
    constexpr int WAITERS = 3;
    std::atomic<int> results[WAITERS];
    for (std::atomic<int>& result : results)
        result = -1;
    // Tasks that wait for a dependency nobody finishes: they stay queued until the queue goes.
    auto blockedTask = [](QueueType type) {
        Task* task = beginCreateTask(
            type, [](TaskContext&) {}, nullptr, true);
        taskDependsOn(type, task,
                      beginCreateTask(
                          type, [](TaskContext&) {}, nullptr, false));
        finishCreateTask(type, task);
        return task;
    };
    Task* forwarded = blockedTask(QueueType::Background);
    Task* timed = blockedTask(QueueType::Background);
    Task* promised = blockedTask(QueueType::MainLoop);
    Promise promise(queueLink(QueueType::MainLoop), promised, true);
    // A running task that waits twice: the second wait comes while finiTaskManager is under way.
    struct Running {
        Task* first;
        Task* second;
        std::atomic<int> results{-1};
    } running{blockedTask(QueueType::Background), blockedTask(QueueType::MainLoop)};
    finishCreateTask(QueueType::Background,
                     beginCreateTask(
                         QueueType::Background,
                         [](TaskContext& context) {
                             auto& r = *static_cast<Running*>(context.userData);
                             const bool first = wait(QueueType::Background, r.first, INFINITE_WAIT);
                             const bool second = wait(QueueType::MainLoop, r.second, INFINITE_WAIT);
                             r.results = (first ? 1 : 0) + (second ? 2 : 0);
                         },
                         &running, false));
    std::thread waiters[WAITERS] = {
        std::thread([&] { results[0] = wait(QueueType::Background, forwarded, INFINITE_WAIT) ? 1 : 0; }),
        std::thread([&] { results[1] = wait(QueueType::Background, timed, BOUND_MS) ? 1 : 0; }),
        std::thread([&] { results[2] = promise.wait(INFINITE_WAIT) ? 1 : 0; }),
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOUND_MS);
    while (findQueue(QueueType::Background)->waiterCount() + findQueue(QueueType::MainLoop)->waiterCount() !=
               WAITERS + 1 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    finiTaskManager();
    for (std::thread& waiter : waiters)
        waiter.join();
    for (const std::atomic<int>& result : results)
        EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(running.results.load(), 0);      // the task finished before its worker was joined
    EXPECT_FALSE(promise.wait(INFINITE_WAIT)); // refused at once
}

TEST(ConcurrencyTaskManagerDeathTest, ForwardingWithoutTheManagerIsFatal) {
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            getThreadCount(QueueType::Background);
        },
        cstdrq_test::literalPattern("ASSERTION FAILED: queues[ type ]"));
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            beginCreateTask(
                QueueType::Immediate, [](TaskContext&) {}, nullptr, false);
        },
        cstdrq_test::literalPattern("ASSERTION FAILED: queues[ type ]"));
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            addPeriodicTask([](void*) {}, nullptr, 10);
        },
        cstdrq_test::literalPattern("ASSERTION FAILED: timerQueue"));
}

// A timer queue whose one thread is held inside a first task while the test adds more, so that
// the order of the next pass depends only on the tasks' periods and ids.
class ConcurrencyTimerQueue : public testing::Test {
protected:
    struct Blocker {
        Event entered;
        Event release;
    };
    struct Log {
        std::mutex mutex;
        std::vector<int> order;
        Event done;
        std::size_t expected = 0;
    };
    struct Entry {
        Log* log;
        int mark;
    };

    static void block(void* p) {
        auto& b = *static_cast<Blocker*>(p);
        b.entered.notify();
        b.release.wait(BOUND_MS);
    }
    static void append(void* p) {
        const Entry& e = *static_cast<const Entry*>(p);
        std::lock_guard lock(e.log->mutex);
        e.log->order.push_back(e.mark);
        if (e.log->order.size() == e.log->expected)
            e.log->done.notify();
    }

    void SetUp() override {
        queue.start();
        queue.addTask(block, &blocker, HOUR_MS);
        ASSERT_TRUE(blocker.entered.wait(BOUND_MS));
    }
    void TearDown() override {
        blocker.release.notify();
        queue.stop();
    }

    TimerQueue queue{1, 16, "timer test"};
    Blocker blocker;
};

TEST_F(ConcurrencyTimerQueue, TheMostOverdueRunsFirstAndTiesGoInIdOrder) {
    Log log;
    log.expected = 5;
    // All are due since time 0: the shorter the period, the later they are.
    Entry e1{&log, 1}, e2{&log, 2}, e3{&log, 3}, e4{&log, 4}, e5{&log, 5};
    EXPECT_EQ(queue.addTask(append, &e1, 3 * HOUR_MS), 1u);
    EXPECT_EQ(queue.addTask(append, &e2, HOUR_MS), 2u);
    EXPECT_EQ(queue.addTask(append, &e3, 2 * HOUR_MS), 3u);
    EXPECT_EQ(queue.addTask(append, &e4, HOUR_MS), 4u);
    EXPECT_EQ(queue.addTask(append, &e5, HOUR_MS), 5u);
    blocker.release.notify();
    ASSERT_TRUE(log.done.wait(BOUND_MS));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.order, (std::vector<int>{2, 4, 5, 3, 1}));
}

TEST_F(ConcurrencyTimerQueue, StoppedTasksAreNeverTaken) {
    Log log;
    log.expected = 1;
    Entry stoppedEntry{&log, 1}, marker{&log, 2};
    // With period 0 a stopped task would be the most overdue on every pass, for ever.
    const std::size_t stopped = queue.addTask(append, &stoppedEntry, 0);
    queue.addTask(append, &marker, HOUR_MS);
    queue.stopTask(stopped);
    blocker.release.notify();
    ASSERT_TRUE(log.done.wait(BOUND_MS));
    queue.stop();
    {
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.order, (std::vector<int>{2}));
    }
    EXPECT_EQ(queue.tasksTaken(), 2u); // the blocker and the marker, once each
    queue.stopTask(stopped);           // a stopped queue runs nothing: nothing to wait for
}

TEST_F(ConcurrencyTimerQueue, PeriodZeroRunsOnEveryPassAndOthersWaitTheirPeriod) {
    struct Counter {
        std::atomic<int> runs{0};
        Event enough;
    } counter;
    constexpr uint32_t PERIOD_MS = 40;
    struct Stamps {
        std::vector<uint64_t> at;
        Event enough;
    } stamps;
    const std::size_t counterId = queue.addTask(
        [](void* p) {
            auto& c = *static_cast<Counter*>(p);
            if (c.runs.fetch_add(1) + 1 == 200)
                c.enough.notify();
        },
        &counter, 0);
    const std::size_t stampsId = queue.addTask(
        [](void* p) {
            auto& s = *static_cast<Stamps*>(p);
            if (s.at.size() < 3)
                s.at.push_back(platform::queryPerformanceCounter());
            if (s.at.size() == 3)
                s.enough.notify();
        },
        &stamps, PERIOD_MS);
    blocker.release.notify();
    EXPECT_TRUE(counter.enough.wait(BOUND_MS));
    EXPECT_TRUE(stamps.enough.wait(BOUND_MS));
    // Both would run on while the queue lives, and their data ends with this test.
    queue.stopTask(counterId);
    queue.stopTask(stampsId);
    ASSERT_EQ(stamps.at.size(), 3u);
    // Each pass starts a period after the one before; the calls inside may each come a little
    // later than their pass, so only half a period is certain between two calls.
    const uint64_t ticksPerMs = platform::queryPerformanceFrequency() / 1000;
    EXPECT_GE(stamps.at[1] - stamps.at[0], PERIOD_MS / 2 * ticksPerMs);
    EXPECT_GE(stamps.at[2] - stamps.at[1], PERIOD_MS / 2 * ticksPerMs);
}

TEST_F(ConcurrencyTimerQueue, StopTaskWaitsForARunningProcedure) {
    struct Slow {
        Event entered;
        Event release;
        std::atomic<bool> finished{false};
    } slow;
    const std::size_t id = queue.addTask(
        [](void* p) {
            auto& s = *static_cast<Slow*>(p);
            s.entered.notify();
            s.release.wait(BOUND_MS);
            s.finished = true;
        },
        &slow, 0);
    blocker.release.notify();
    ASSERT_TRUE(slow.entered.wait(BOUND_MS));
    std::thread releaser([&] { slow.release.notify(); });
    queue.stopTask(id);
    EXPECT_TRUE(slow.finished.load());
    releaser.join();
}

TEST(ConcurrencyTimerQueueDeathTest, TooManyTasksAndTooLongANameAreFatal) {
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            TimerQueue queue(1, 2, "small");
            queue.start();
            for (int i = 0; i != 3; ++i)
                queue.addTask([](void*) {}, nullptr, HOUR_MS);
        },
        cstdrq_test::literalPattern("RQ_ASSERT_DEV FAILED: index < m_maxTasks"));
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            TimerQueue queue(1, 2, std::string(64, 't'));
            queue.start();
        },
        cstdrq_test::literalPattern("Invalid parameter detected in call to strcpy_s(\"Buffer is too small\" && 0)"));
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            TimerQueue queue(1, 2, "not started");
            queue.addTask([](void*) {}, nullptr, HOUR_MS);
        },
        cstdrq_test::literalPattern("ASSERTION FAILED: m_tasks"));
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            TimerQueue queue(1, 2, "stopped");
            queue.start();
            queue.stop();
            queue.addTask([](void*) {}, nullptr, HOUR_MS);
        },
        cstdrq_test::literalPattern("ASSERTION FAILED: !m_exiting.load( std::memory_order_acquire )"));
}
} // namespace

} // namespace task_manager_tests
