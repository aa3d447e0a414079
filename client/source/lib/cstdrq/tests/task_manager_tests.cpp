#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/tasks/task_graph.hpp"
#include "cstdrq/tasks/task_manager.hpp"
#include "cstdrq_test_support.hpp"
#include "testing/failing_allocation.hpp"
#include "testing/exit_beside_a_reader.hpp"
#include "testing/in_a_child_process.hpp"
#include "testing/process_watch.hpp"
#include "platform/performance_counter.hpp"
#include "platform/threads.hpp"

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

bool becomes(const std::function<bool()>& condition) { return meshfold::testing::eventually(condition, BOUND_MS); }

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
    const TaskRef task = beginCreateTask(QueueType::MainLoop, nameInto, &mainLoopName, true);
    finishCreateTask(task);
    EXPECT_TRUE(wait(task, BOUND_MS));
    EXPECT_EQ(mainLoopName, "Main loop tasks thread");

    // A dependency across the forwarders: `after` sees the name `first` wrote.
    std::string backgroundName, seenAfter;
    struct Pair {
        std::string* from;
        std::string* to;
    } pair{&backgroundName, &seenAfter};
    const TaskRef after = beginCreateTask(
        QueueType::Background,
        [](TaskContext& c) { *static_cast<Pair*>(c.userData)->to = *static_cast<Pair*>(c.userData)->from; }, &pair,
        true);
    const TaskRef first = beginCreateTask(QueueType::Background, nameInto, &backgroundName, false);
    taskDependsOn(after, first);
    finishCreateTask(after);
    finishCreateTask(first);
    EXPECT_TRUE(wait(after, BOUND_MS));
    EXPECT_THAT(seenAfter, testing::StartsWith("Background queue thread"));

    struct Timer {
        std::string name;
        Event ran;
    } timer;
    const PeriodicTaskId id = addPeriodicTask(
        [](void* p) {
            auto& t = *static_cast<Timer*>(p);
            t.name = core::threading::getCurrentThreadName();
            t.ran.notify();
        },
        &timer, HOUR_MS);
    EXPECT_TRUE(id.isValid());
    EXPECT_EQ(id.slot(), 0u);
    EXPECT_TRUE(timer.ran.wait(BOUND_MS));
    EXPECT_EQ(stopPeriodicTask(id), PeriodicStop::Stopped);
    EXPECT_EQ(timer.name, "Timer queue thread");

    finiTaskManager();
    EXPECT_FALSE(isTaskManagerInitialized());
    EXPECT_EQ(findQueueLink(QueueType::Immediate), nullptr);
    EXPECT_EQ(stopPeriodicTask(id), PeriodicStop::Stopped); // nothing runs any more: nothing to stop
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
        const TaskRef task = beginCreateTask(
            type, [](TaskContext&) {}, nullptr, true);
        taskDependsOn(task, beginCreateTask(
                                type, [](TaskContext&) {}, nullptr, false));
        finishCreateTask(task);
        return task;
    };
    const TaskRef forwarded = blockedTask(QueueType::Background);
    const TaskRef timed = blockedTask(QueueType::Background);
    const TaskRef promised = blockedTask(QueueType::MainLoop);
    Promise promise(queueLink(QueueType::MainLoop), promised.task(), promised.generation(), true);
    // A running task that waits twice: the second wait comes while finiTaskManager is under way.
    struct Running {
        TaskRef first;
        TaskRef second;
        std::atomic<int> results{-1};
    } running{blockedTask(QueueType::Background), blockedTask(QueueType::MainLoop)};
    finishCreateTask(beginCreateTask(
        QueueType::Background,
        [](TaskContext& context) {
            auto& r = *static_cast<Running*>(context.userData);
            const bool first = wait(r.first, INFINITE_WAIT);
            const bool second = wait(r.second, INFINITE_WAIT);
            r.results = (first ? 1 : 0) + (second ? 2 : 0);
        },
        &running, false));
    std::thread waiters[WAITERS] = {
        std::thread([&] { results[0] = wait(forwarded, INFINITE_WAIT) ? 1 : 0; }),
        std::thread([&] { results[1] = wait(timed, BOUND_MS) ? 1 : 0; }),
        std::thread([&] { results[2] = promise.wait(INFINITE_WAIT) ? 1 : 0; }),
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOUND_MS);
    while (QueueUse(findQueueLink(QueueType::Background))->waiterCount() +
                   QueueUse(findQueueLink(QueueType::MainLoop))->waiterCount() !=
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

// Threads that are no workers wait for a free pooled record (a task, or a dependency node) of a
// queue whose pool they have emptied when finiTaskManager comes: they are refused (a null task,
// no link) and finiTaskManager returns instead of waiting for them for ever.
TEST(ConcurrencyTaskManager, FiniRefusesThreadsWaitingForAFreeRecord) {
    struct Case {
        const char* name;
        bool dependencyNodes;
    };
    const Case cases[] = {{"task pool", false}, {"dependency pool", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        initTaskManager(false);
        constexpr QueueType TYPE = QueueType::Background;
        // Tasks that never pass finishCreateTask: they hold their records for good.
        auto hold = [] {
            return beginCreateTask(
                TYPE, [](TaskContext&) {}, nullptr, false);
        };
        if (c.dependencyNodes) {
            const TaskRef dependent = hold(), dependency = hold();
            while (QueueUse(findQueueLink(TYPE))->freeDependentCount() != 0)
                ASSERT_TRUE(taskDependsOn(dependent, dependency));
        } else {
            while (QueueUse(findQueueLink(TYPE))->freeTaskCount() != 0)
                ASSERT_TRUE(hold());
        }
        struct Creators {
            std::atomic<int> entered{0};
            std::atomic<int> refused{0};
            std::vector<std::thread> threads;
        };
        const auto creators = std::make_shared<Creators>();
        constexpr int CREATORS = 12;
        for (int i = 0; i != CREATORS; ++i) {
            // A dependency link needs two tasks of the creator's own; the pool keeps them aside.
            TaskRef mine[2];
            if (c.dependencyNodes)
                mine[0] = hold(), mine[1] = hold();
            creators->threads.emplace_back([creators, mine, byNodes = c.dependencyNodes, hold] {
                creators->entered.fetch_add(1);
                const bool refused = byNodes ? !taskDependsOn(mine[0], mine[1]) : !hold();
                creators->refused.fetch_add(refused ? 1 : 0);
            });
        }
        ASSERT_TRUE(becomes([&] { return creators->entered.load() == CREATORS; }));
        ASSERT_TRUE(meshfold::testing::finishesWithin(BOUND_MS, [creators] {
            finiTaskManager();
            for (std::thread& thread : creators->threads)
                thread.join();
        }));
        EXPECT_EQ(creators->refused.load(), CREATORS);
    }
}

// The owner of a running task waits for it by type while finiTaskManager joins its worker (the
// queue's slot already cleared): the wait reaches the queue through the task's link and returns
// only once the task is done with what the owner would free, with true.
TEST(ConcurrencyTaskManager, AWaitByTypeDuringShutDownWaitsForTheRunningTask) {
    initTaskManager(false);
    constexpr QueueType TYPE = QueueType::Background;
    struct Run {
        Event entered;
        Event release;
        std::atomic<bool> ownerReturned{false};
        std::atomic<int> ownerReturnedAtEnd{-1};
    } run;
    const TaskRef task = beginCreateTask(
        TYPE,
        [](TaskContext& context) {
            Run& r = *static_cast<Run*>(context.userData);
            r.entered.notify();
            r.release.wait(BOUND_MS);
            r.ownerReturnedAtEnd = r.ownerReturned ? 1 : 0;
        },
        &run, true);
    finishCreateTask(task);
    ASSERT_TRUE(run.entered.wait(BOUND_MS));
    const std::shared_ptr<QueueLink> link = findQueueLink(TYPE);
    std::thread fini([] { finiTaskManager(); }); // joins the task's worker
    ASSERT_TRUE(becomes([&] { return findQueueLink(TYPE) == nullptr && QueueUse(link)->isClosed(); }));
    std::atomic<int> ownerResult{-1};
    std::thread owner([&] {
        ownerResult = wait(task, INFINITE_WAIT) ? 1 : 0;
        run.ownerReturned = true;
    });
    const bool inside = becomes([&] { return run.ownerReturned || QueueUse(link)->waiterCount() == 1; });
    run.release.notify();
    owner.join();
    fini.join();
    EXPECT_TRUE(inside);
    EXPECT_EQ(run.ownerReturnedAtEnd.load(), 0);
    EXPECT_EQ(ownerResult.load(), 1);
}

// The owner of a task waits for it only after the task manager has ended and started again: the
// wait, by the forwarder or by a promise, answers what the task had done when its queue went:
// true once for a task that ran, false for one that never started.
TEST(ConcurrencyTaskManager, AWaitAfterARestartAnswersWhatTheTaskHadDone) {
    struct Case {
        const char* name;
        bool (*wait)(const TaskRef& task, uint32_t timeoutMs);
    };
    const Case cases[] = {
        {"the forwarder", [](const TaskRef& task, uint32_t timeoutMs) { return wait(task, timeoutMs); }},
        {"a promise",
         [](const TaskRef& task, uint32_t timeoutMs) {
             return Promise(task.link(), task.task(), task.generation(), true).wait(timeoutMs);
         }},
    };
    for (const Case& c : cases) {
        for (const bool ran : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (ran ? ", ran" : ", never started"));
            initTaskManager(false);
            std::atomic<bool> started{false};
            const TaskRef task = beginCreateTask(
                QueueType::Immediate,
                [](TaskContext& context) { static_cast<std::atomic<bool>*>(context.userData)->store(true); }, &started,
                true);
            if (!ran) { // it waits for a dependency nobody finishes
                ASSERT_TRUE(taskDependsOn(task, beginCreateTask(
                                                    QueueType::Immediate, [](TaskContext&) {}, nullptr, false)));
            }
            finishCreateTask(task);
            if (ran) {
                ASSERT_TRUE(becomes([&] { return started.load(); }));
            }
            finiTaskManager();
            initTaskManager(false);
            EXPECT_EQ(c.wait(task, INFINITE_WAIT), ran);
            EXPECT_FALSE(c.wait(task, 0)); // collected by the first answer
            EXPECT_EQ(started.load(), ran);
            finiTaskManager();
        }
    }
}

// A handle names one creation of its task's record. A dependency that has finished is done: the
// dependent waits for nothing of it. Once the record is made anew for another task, every
// forwarder given the old handle leaves that task alone.
TEST(ConcurrencyTaskManager, HandlesOfAFinishedOrRemadeTaskLeaveTheRecordsNextTaskAlone) {
    cstdrq_test::LogCapture log;
    initTaskManager(false);
    std::atomic<int> runs{0};
    const TaskProc count = [](TaskContext& context) { static_cast<std::atomic<int>*>(context.userData)->fetch_add(1); };
    const TaskRef first = beginCreateTask(QueueType::Background, count, &runs, true);
    finishCreateTask(first);
    ASSERT_TRUE(wait(first, BOUND_MS)); // collected: its record is back in the pool

    const TaskRef second = beginCreateTask(QueueType::Background, count, &runs, true);
    EXPECT_TRUE(taskDependsOn(second, first));
    finishCreateTask(second);
    EXPECT_TRUE(wait(second, BOUND_MS));
    EXPECT_EQ(runs.load(), 2);

    // Records taken until the one of `first` comes round again.
    std::vector<TaskRef> held;
    TaskRef remade;
    while (!remade && held.size() != TASK_QUEUE_POOL_SIZE) {
        TaskRef next = beginCreateTask(QueueType::Background, count, &runs, true);
        ASSERT_TRUE(next);
        (next.task() == first.task() ? remade : held.emplace_back()) = std::move(next);
    }
    ASSERT_TRUE(remade);
    EXPECT_NE(remade.generation(), first.generation());
    const struct {
        const char* forwarder;
        std::function<bool()> answer;
        bool expected;
    } cases[] = {
        {"finishCreateTask",
         [&] {
             finishCreateTask(first);
             return true;
         },
         true},
        {"taskDependsOn, old dependent", [&] { return taskDependsOn(first, remade); }, false},
        {"taskDependsOn, old dependency", [&] { return taskDependsOn(remade, first); }, true},
        {"wait", [&] { return wait(first, 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forwarder);
        EXPECT_EQ(c.answer(), c.expected);
        // The record's new task is still being made: not started, not linked to anything.
        EXPECT_EQ(runs.load(), 2);
    }
    EXPECT_THAT(log.lines(), testing::Contains("ERROR|[Other] finishCreateTask: the task has passed its creation "
                                               "already (its record may serve another task by now); nothing done\n"));
    held.push_back(remade);
    for (const TaskRef& task : held)
        finishCreateTask(task);
    for (const TaskRef& task : held)
        EXPECT_TRUE(wait(task, BOUND_MS));
    EXPECT_EQ(runs.load(), 2 + static_cast<int>(held.size()));
    finiTaskManager();
}

// A task named as its own dependency would never run: every road that links two tasks refuses it
// with an ERROR, and the task runs as if the call had not been made.
TEST(ConcurrencyTaskManager, ATaskNamedAsItsOwnDependencyIsRefusedAndRuns) {
    cstdrq_test::LogCapture log;
    initTaskManager(false);
    const struct {
        const char* road;
        bool (*link)(const TaskRef& task);
    } roads[] = {
        {"the forwarder", [](const TaskRef& t) { return taskDependsOn(t, t); }},
        {"the queue, being made",
         [](const TaskRef& t) { return QueueUse(t.link())->taskDependsOn(t.task(), t.task()); }},
        {"the queue, by creation",
         [](const TaskRef& t) {
             return QueueUse(t.link())->taskDependsOnLate(t.task(), t.generation(), t.task(), t.generation()) ==
                    TaskQueue::LateLink::Linked;
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        std::atomic<int> runs{0};
        const TaskRef task = beginCreateTask(
            QueueType::Background,
            [](TaskContext& context) { static_cast<std::atomic<int>*>(context.userData)->fetch_add(1); }, &runs, true);
        ASSERT_TRUE(task);
        EXPECT_FALSE(road.link(task));
        finishCreateTask(task);
        EXPECT_TRUE(wait(task, BOUND_MS));
        EXPECT_EQ(runs.load(), 1);
    }
    // One ERROR for each road.
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.rfind("ERROR|", 0) == 0 &&
                                       line.find("a task cannot wait for itself") != std::string::npos;
                            }),
              3);
    finiTaskManager();
}

// A running task that waits for the very thread ending the task manager keeps its worker: the end
// names that worker in an ERROR within a bound rather than hanging without a word, and completes
// once the task lets go.
TEST(ConcurrencyTaskManager, AnEndThatAWorkerDoesNotLeaveNamesTheWorker) {
    cstdrq_test::LogCapture log;
    initTaskManager(false);
    struct Held {
        Event release{true};
        std::atomic<bool> started{false};
    } held;
    const TaskRef task = beginCreateTask(
        QueueType::MainLoop,
        [](TaskContext& context) {
            Held& held = *static_cast<Held*>(context.userData);
            held.started.store(true);
            held.release.wait(INFINITE_WAIT);
        },
        &held, false);
    finishCreateTask(task);
    ASSERT_TRUE(becomes([&] { return held.started.load(); }));
    std::thread ender([] { EXPECT_TRUE(finiTaskManager()); });
    EXPECT_TRUE(becomes([&] {
        return log.contains("ERROR|[Other] TaskQueue: worker 1 of 'Main loop tasks' has not stopped within 2000 ms");
    }));
    held.release.notify();
    ender.join();
    EXPECT_FALSE(isTaskManagerInitialized());
}

// Starts the task manager, then restarts it `restarts` times while each creator runs on a thread
// of its own, again and again (pausing `pause` between calls), answering whether it was admitted;
// each restart waits for an admission since the last. While the task manager starts, a refused
// creator pauses a little, leaving the cores to the start; through each end they keep going. The
// task manager is ended at the end.
void restartWhileCreating(int restarts, const std::vector<std::function<bool()>>& creators,
                          std::chrono::microseconds pause) {
    initTaskManager(false);
    std::atomic<bool> done{false};
    std::atomic<bool> starting{false};
    std::atomic<uint64_t> admitted{0};
    std::vector<std::thread> threads;
    for (const std::function<bool()>& create : creators)
        threads.emplace_back([&done, &starting, &admitted, &create, pause] {
            while (!done) {
                if (create())
                    admitted.fetch_add(1);
                else if (starting)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (pause.count() != 0)
                    std::this_thread::sleep_for(pause);
            }
        });
    for (int restart = 0; restart != restarts; ++restart) {
        const uint64_t before = admitted;
        const bool advanced = becomes([&] { return admitted > before; });
        EXPECT_TRUE(advanced) << "no creation was admitted before restart " << restart;
        if (!advanced)
            break;
        finiTaskManager();
        starting = true;
        initTaskManager(false);
        starting = false;
    }
    done = true;
    for (std::thread& thread : threads)
        thread.join();
    finiTaskManager();
}

// Threads that are no workers keep starting tasks through the queues' links while the task
// manager restarts again and again: a creation that meets a queue going is refused, never fatal.
// (The queue's own test of creators while queues close and go takes many more ends.)
TEST(ConcurrencyTaskManager, CreatorsDuringRestartsAreRefusedNotEnded) {
#if defined(__SANITIZE_THREAD__)
    constexpr int RESTARTS = 20;
#else
    constexpr int RESTARTS = 60;
#endif
    std::vector<std::function<bool()>> creators;
    for (int i = 0; i != 12; ++i)
        creators.emplace_back([type = static_cast<QueueType>(i % 3)] {
            return executeAsync([](TaskContext&) {}, nullptr, findQueueLink(type), false).isValid();
        });
    restartWhileCreating(RESTARTS, creators, std::chrono::microseconds(0));
}

// A call of finiTaskManager from a thread of the task manager, and what it left behind.
struct FiniFromInside {
    Event done;
    std::atomic<bool> initializedAfter{false};
    PeriodicTaskId periodic;

    static void call(void* self) {
        auto& call = *static_cast<FiniFromInside*>(self);
        finiTaskManager();
        call.initializedAfter = isTaskManagerInitialized();
        call.done.notify();
    }
    static void task(TaskContext& context) { call(context.userData); }
};

// finiTaskManager from a task of each queue or from a periodic task would join its own thread: it
// is refused with an ERROR, and the task manager goes on.
TEST(ConcurrencyTaskManager, FiniFromAThreadOfTheTaskManagerIsRefused) {
    cstdrq_test::LogCapture log;
    initTaskManager(false);
    const std::function<void(FiniFromInside&)> starts[] = {
        [](FiniFromInside& c) { executeAsync(FiniFromInside::task, &c, QueueType::Immediate, false); },
        [](FiniFromInside& c) { executeAsync(FiniFromInside::task, &c, QueueType::Background, false); },
        [](FiniFromInside& c) { executeAsync(FiniFromInside::task, &c, QueueType::MainLoop, false); },
        [](FiniFromInside& c) { c.periodic = addPeriodicTask(FiniFromInside::call, &c, HOUR_MS); },
    };
    // Each outlives the task manager: its task may still be inside notify when the wait returns.
    FiniFromInside calls[std::size(starts)];
    for (std::size_t i = 0; i != std::size(starts); ++i) {
        SCOPED_TRACE(i);
        FiniFromInside& call = calls[i];
        starts[i](call);
        ASSERT_TRUE(call.done.wait(BOUND_MS));
        EXPECT_EQ(stopPeriodicTask(call.periodic), PeriodicStop::Stopped);
        EXPECT_TRUE(call.initializedAfter.load());
    }
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.starts_with("ERROR|[Other] finiTaskManager called from a thread of the "
                                                        "task manager");
                            }),
              std::ssize(starts));
    ASSERT_TRUE(meshfold::testing::finishesWithin(BOUND_MS, [] { finiTaskManager(); }));
}

// Threads that keep looking the queues up by type do not hold finiTaskManager back: once it has
// begun they are answered null without the lock it needs.
TEST(ConcurrencyTaskManager, LookUpsByTypeDoNotStarveFini) {
    initTaskManager(false);
    struct Lookers {
        std::atomic<bool> done{false};
        std::atomic<int> running{0};
        std::vector<std::thread> threads;
    };
    const auto lookers = std::make_shared<Lookers>();
    constexpr int LOOKERS = 24;
    for (int i = 0; i != LOOKERS; ++i)
        lookers->threads.emplace_back([lookers, type = static_cast<QueueType>(i % 3)] {
            lookers->running.fetch_add(1);
            // Once shut-down has begun the answer is null; until then the looks go on.
            while (!lookers->done && findQueueLink(type) != nullptr) {
            }
        });
    ASSERT_TRUE(becomes([&] { return lookers->running == LOOKERS; }));
    const bool finished = meshfold::testing::finishesWithin(BOUND_MS, [] { finiTaskManager(); });
    lookers->done = true;
    for (std::thread& thread : lookers->threads)
        thread.join();
    EXPECT_TRUE(finished);
}

// Two threads that end the task manager at once: one of them ends it, each queue goes once, and the
// task manager can start again.
TEST(ConcurrencyTaskManager, TwoThreadsEndingItAtOnceEndItOnce) {
    for (int round = 0; round != 40; ++round) {
        initTaskManager(false);
        std::atomic<bool> go{false};
        const auto end = [&go] {
            while (!go) {
            }
            finiTaskManager();
        };
        std::thread first(end);
        std::thread second(end);
        go = true;
        first.join();
        second.join();
        ASSERT_FALSE(isTaskManagerInitialized());
    }
}

// What a task asks of the task manager once the main thread's finiTaskManager has begun.
struct AskedDuringShutDown {
    Event started;
    std::atomic<bool> refusedCreation{false};
    static void task(TaskContext& context) {
        auto& asked = *static_cast<AskedDuringShutDown*>(context.userData);
        asked.started.notify();
        // The slots are cleared: the main thread's fini has begun and will join this worker.
        while (findQueueLink(QueueType::Background) != nullptr)
            std::this_thread::yield();
        // Long enough for the main thread to clear the queue slots before the call.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finiTaskManager();
        asked.refusedCreation = !beginCreateTask(
            QueueType::Background, [](TaskContext&) {}, nullptr, false);
    }
};

// A task that calls finiTaskManager while the main thread ends the task manager is refused (it is
// a worker, whatever the slots say by then), and the shut-down the main thread began goes on: a
// creation meanwhile is refused, not fatal.
TEST(ConcurrencyTaskManager, FiniFromATaskWhileTheMainThreadEndsItIsRefused) {
    cstdrq_test::LogCapture log;
    AskedDuringShutDown asked;
    initTaskManager(false);
    executeAsync(AskedDuringShutDown::task, &asked, QueueType::Immediate, false);
    // Running before fini begins: a task still queued then is dropped, and would ask nothing.
    ASSERT_TRUE(asked.started.wait(BOUND_MS));
    ASSERT_TRUE(meshfold::testing::finishesWithin(BOUND_MS, [] { finiTaskManager(); }));
    EXPECT_TRUE(asked.refusedCreation.load());
    EXPECT_FALSE(isTaskManagerInitialized());
    EXPECT_THAT(log.lines(), testing::Contains(testing::StartsWith(
                                 "ERROR|[Other] finiTaskManager called from a thread of the task manager")));
    EXPECT_THAT(log.lines(), testing::Not(testing::Contains(testing::HasSubstr("another thread"))));
}

// Threads that keep starting tasks through links they kept do not hold finiTaskManager back: once
// a queue is going its link answers null without the lock the queue's end needs.
TEST(ConcurrencyTaskManager, ThreadsUsingKeptLinksDoNotStarveFini) {
    initTaskManager(false);
    struct Users {
        std::atomic<bool> done{false};
        std::atomic<int> running{0};
        std::vector<std::thread> threads;
    };
    const auto users = std::make_shared<Users>();
    constexpr int USERS = 24;
    for (int i = 0; i != USERS; ++i)
        users->threads.emplace_back([users, link = findQueueLink(static_cast<QueueType>(i % 3))] {
            users->running.fetch_add(1);
            while (!users->done)
                executeAsync([](TaskContext&) {}, nullptr, link, false);
        });
    ASSERT_TRUE(becomes([&] { return users->running == USERS; }));
    const bool finished = meshfold::testing::finishesWithin(BOUND_MS, [] { finiTaskManager(); });
    users->done = true;
    for (std::thread& thread : users->threads)
        thread.join();
    EXPECT_TRUE(finished);
}

// Every way that reaches the task manager's queues or timer by type, each answering whether it was
// admitted (a task made and waited for, a link, a thread count, a periodic task).
struct EntryByType {
    const char* name;
    std::function<bool(QueueType)> admitted;
};

void doNothing(TaskContext&) {}

const std::vector<EntryByType>& entriesByType() {
    static const std::vector<EntryByType> entries = {
        {"beginCreateTask",
         [](QueueType type) {
             const TaskRef task = beginCreateTask(type, doNothing, nullptr, true);
             if (!task)
                 return wait(task, BOUND_MS); // nothing ran: "not done"
             finishCreateTask(task);
             wait(task, BOUND_MS);
             return true;
         }},
        {"executeAsync",
         [](QueueType type) {
             Promise promise = executeAsync(doNothing, nullptr, type, true);
             if (!promise.isValid())
                 return promise.wait(BOUND_MS);
             promise.wait(BOUND_MS);
             return true;
         }},
        {"TaskGraph",
         [](QueueType type) {
             TaskGraph graph(type);
             graph.reset(2);
             const bool added = graph.addTask(doNothing, nullptr) != TaskGraph::npos;
             Promise promise = graph.executeAsync();
             if (!promise.isValid())
                 return added || promise.wait(BOUND_MS);
             promise.wait(BOUND_MS);
             return true;
         }},
        {"getThreadCount", [](QueueType type) { return getThreadCount(type) != 0; }},
        {"queueLink", [](QueueType type) { return queueLink(type) != nullptr; }},
        {"addPeriodicTask",
         [](QueueType) {
             const PeriodicTaskId id = addPeriodicTask([](void*) {}, nullptr, HOUR_MS);
             EXPECT_EQ(stopPeriodicTask(id), PeriodicStop::Stopped);
             return id.isValid();
         }},
    };
    return entries;
}

// Once the task manager has run and ended, whatever reaches its queues or timer by type is refused
// with an ERROR and answers "not done"; it is never fatal (a restart may be under way).
TEST(ConcurrencyTaskManager, EntriesByTypeAfterTheEndAreRefused) {
    initTaskManager(false);
    for (const EntryByType& entry : entriesByType())
        EXPECT_TRUE(entry.admitted(QueueType::Background)) << entry.name;
    finiTaskManager();
    for (const EntryByType& entry : entriesByType()) {
        SCOPED_TRACE(entry.name);
        cstdrq_test::LogCapture log;
        EXPECT_FALSE(entry.admitted(QueueType::Background));
        EXPECT_THAT(log.lines(),
                    testing::Contains(testing::AllOf(testing::StartsWith("ERROR|"), testing::HasSubstr("refused"))));
    }
}

// Creators that are no workers keep reaching the queues and the timer by type, every entry, while
// the main thread restarts the task manager: whichever state they meet (ending, off, starting,
// running) they are admitted or refused, never ended.
TEST(ConcurrencyTaskManager, CreatorsByTypeDuringRestartsAreRefusedNotEnded) {
    cstdrq_test::LogCapture log; // the refusals' ERRORs
    std::vector<std::function<bool()>> creators;
    const std::vector<EntryByType>& entries = entriesByType();
    for (std::size_t i = 0; i != entries.size(); ++i)
        creators.emplace_back(
            [&entry = entries[i], type = static_cast<QueueType>(i % 3)] { return entry.admitted(type); });
    // Paced, so that the restarts are not starved of the machine.
    restartWhileCreating(5, creators, std::chrono::microseconds(100));
}

// Two threads that start the task manager, or restart it, at once: one call starts (or ends) it, the
// other is refused with an ERROR and says so; the task manager is then whole (it ends and starts).
TEST(ConcurrencyTaskManager, TwoThreadsRestartingItAtOnceAreRefusedNotEnded) {
    cstdrq_test::LogCapture log;
    EXPECT_TRUE(initTaskManager(false));
    EXPECT_FALSE(initTaskManager(false)); // it runs already
    EXPECT_THAT(log.lines(), testing::Contains(testing::StartsWith("ERROR|[Other] initTaskManager called while")));
    for (int round = 0; round != 4; ++round) {
        std::atomic<int> starts{0};
        std::atomic<bool> go{false};
        const auto restart = [&] {
            while (!go) {
            }
            finiTaskManager();
            starts.fetch_add(initTaskManager(false) ? 1 : 0);
        };
        std::thread first(restart);
        std::thread second(restart);
        go = true;
        first.join();
        second.join();
        EXPECT_GE(starts.load(), 1);
        ASSERT_TRUE(isTaskManagerInitialized());
        EXPECT_TRUE(entriesByType()[0].admitted(QueueType::Immediate));
    }
    EXPECT_TRUE(finiTaskManager());
    EXPECT_FALSE(finiTaskManager()); // nothing to end
}

// A finiTaskManager that loses to another thread's end waits for that end to be over: when it
// returns the task manager is off, and a start right after it is admitted.
TEST(ConcurrencyTaskManager, ALosingFiniReturnsOnceTheWinningEndIsOver) {
    ASSERT_TRUE(initTaskManager(false));
    struct Slow {
        Event started;
        static void task(TaskContext& context) {
            static_cast<Slow*>(context.userData)->started.notify();
            // Holds the winning end, which joins this worker, for a while.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    } slow;
    executeAsync(Slow::task, &slow, QueueType::Immediate, false);
    ASSERT_TRUE(slow.started.wait(BOUND_MS));
    std::atomic<bool> won{false};
    std::thread winner([&won] { won = finiTaskManager(); });
    ASSERT_TRUE(becomes([] { return !isTaskManagerInitialized(); }));
    EXPECT_FALSE(finiTaskManager());
    EXPECT_TRUE(initTaskManager(false)) << "the losing end returned before the winning one was over";
    winner.join();
    EXPECT_TRUE(won.load());
    EXPECT_TRUE(finiTaskManager());
}

// A start that cannot make one of its threads (the timer's, the first worker, a later one) is
// undone: it answers false with an ERROR, nothing is admitted, and the next start is whole.
TEST(ConcurrencyTaskManager, AStartWhoseThreadsCannotBeMadeIsUndone) {
    ASSERT_TRUE(initTaskManager(false));
    ASSERT_TRUE(finiTaskManager()); // ended: refusals, not the fatal state before a first start
    for (const int64_t madeBeforeFailing : {0, 1, 2}) {
        SCOPED_TRACE(madeBeforeFailing);
        cstdrq_test::LogCapture log;
        platform::failThreadCreationsForTesting(madeBeforeFailing);
        const bool started = initTaskManager(false);
        platform::failThreadCreationsForTesting(-1);
        EXPECT_FALSE(started);
        EXPECT_FALSE(isTaskManagerInitialized());
        EXPECT_THAT(log.lines(),
                    testing::Contains(testing::StartsWith("ERROR|[Other] initTaskManager could not make the threads")));
        for (const EntryByType& entry : entriesByType())
            EXPECT_FALSE(entry.admitted(QueueType::Immediate)) << entry.name;
        EXPECT_FALSE(finiTaskManager()); // nothing to end
        ASSERT_TRUE(initTaskManager(false));
        for (const EntryByType& entry : entriesByType())
            EXPECT_TRUE(entry.admitted(QueueType::Immediate)) << entry.name;
        ASSERT_TRUE(finiTaskManager());
    }
}

// Each allocation of a start failing in turn, the core counts not yet known (a child that starts
// anew): a start that throws is undone whole, so the task manager is not running and the next
// row's start is let in (a start left in its way would be refused without meeting an allocation,
// ending the table on a row that did not start); the end returns.
TEST(ConcurrencyTaskManager, AStartThatRunsShortOfMemoryIsUndone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    meshfold::testing::inAChildProcess([] {
        bool started = false;
        meshfold::testing::forEachFailingAllocation([&started](std::size_t index) {
            SCOPED_TRACE("allocation " + std::to_string(index) + " fails");
            started = false;
            {
                const meshfold::testing::FailingAllocation failing(index);
                try {
                    started = initTaskManager(false);
                } catch (const std::bad_alloc&) {
                }
            }
            if (started)
                EXPECT_TRUE(finiTaskManager());
            else
                EXPECT_FALSE(isTaskManagerInitialized());
        });
        EXPECT_TRUE(started) << "the start that met no failure was refused";
    });
}

// Before the task manager has ever started no caller can have seen it running: forwarding is the
// caller's error. (Death tests run before the program's other tests, so it has never started here.)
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
    EXPECT_EQ(queue.addTask(append, &e1, 3 * HOUR_MS).slot(), 1u);
    EXPECT_EQ(queue.addTask(append, &e2, HOUR_MS).slot(), 2u);
    EXPECT_EQ(queue.addTask(append, &e3, 2 * HOUR_MS).slot(), 3u);
    EXPECT_EQ(queue.addTask(append, &e4, HOUR_MS).slot(), 4u);
    EXPECT_EQ(queue.addTask(append, &e5, HOUR_MS).slot(), 5u);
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
    const PeriodicTaskId stopped = queue.addTask(append, &stoppedEntry, 0);
    queue.addTask(append, &marker, HOUR_MS);
    EXPECT_EQ(queue.stopTask(stopped), PeriodicStop::Stopped);
    blocker.release.notify();
    ASSERT_TRUE(log.done.wait(BOUND_MS));
    queue.stop();
    {
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.order, (std::vector<int>{2}));
    }
    EXPECT_EQ(queue.tasksTaken(), 2u);                         // the blocker and the marker, once each
    EXPECT_EQ(queue.stopTask(stopped), PeriodicStop::Stopped); // a stopped queue runs nothing: nothing to wait for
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
    const PeriodicTaskId counterId = queue.addTask(
        [](void* p) {
            auto& c = *static_cast<Counter*>(p);
            if (c.runs.fetch_add(1) + 1 == 200)
                c.enough.notify();
        },
        &counter, 0);
    const PeriodicTaskId stampsId = queue.addTask(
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
    EXPECT_EQ(queue.stopTask(counterId), PeriodicStop::Stopped);
    EXPECT_EQ(queue.stopTask(stampsId), PeriodicStop::Stopped);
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
    const PeriodicTaskId id = queue.addTask(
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
    EXPECT_EQ(queue.stopTask(id), PeriodicStop::Stopped);
    EXPECT_TRUE(slow.finished.load());
    releaser.join();
}

// Each allocation of a start failing in turn: a start that answers false or throws leaves the
// queue not started (it can go, or start again), and one that answers true runs its tasks.
TEST(ConcurrencyPeriodicTasks, AStartThatRunsShortOfMemoryLeavesTheTimerNotStarted) {
    meshfold::testing::forEachFailingAllocation([](std::size_t index) {
        SCOPED_TRACE("allocation " + std::to_string(index) + " fails");
        auto queue = std::make_unique<TimerQueue>(2, 4, "short timer");
        bool started = false;
        {
            const meshfold::testing::FailingAllocation failing(index);
            try {
                started = queue->start();
            } catch (const std::bad_alloc&) {
            }
        }
        if (!started) {
            EXPECT_FALSE(queue->addTask([](void*) {}, nullptr, HOUR_MS).isValid());
            if (index % 2 == 0) {
                queue.reset(); // goes as one never started
                return;
            }
            ASSERT_TRUE(queue->start());
        }
        Event ran;
        EXPECT_TRUE(queue->addTask([](void* event) { static_cast<Event*>(event)->notify(); }, &ran, HOUR_MS).isValid());
        EXPECT_TRUE(ran.wait(BOUND_MS));
        queue->stop();
    });
}

TEST(ConcurrencyTimerQueueDeathTest, TooLongANameIsFatal) {
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            TimerQueue queue(1, 2, std::string(64, 't'));
            queue.start();
        },
        cstdrq_test::literalPattern("Invalid parameter detected in call to strcpy_s(\"Buffer is too small\" && 0)"));
}

void countRun(void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }

// Every way an add can find no room, and every id that is not the slot's own any more: the add
// is refused with an invalid id and the stop passes over the id, the process goes on.
TEST(ConcurrencyPeriodicTasks, AddsWithoutRoomAreRefusedAndStaleIdsStopNothing) {
    cstdrq_test::LogCapture log;
    std::atomic<int> runs{0};
    TimerQueue notStarted(1, 2, "not started");
    EXPECT_FALSE(notStarted.addTask(countRun, &runs, HOUR_MS).isValid());

    TimerQueue queue(1, 2, "small");
    queue.start();
    const PeriodicTaskId first = queue.addTask(countRun, &runs, HOUR_MS);
    const PeriodicTaskId second = queue.addTask(countRun, &runs, HOUR_MS);
    ASSERT_TRUE(first.isValid() && second.isValid());
    EXPECT_FALSE(queue.addTask(countRun, &runs, HOUR_MS).isValid()); // every slot holds a task
    EXPECT_THAT(log.lines(), testing::Contains(testing::HasSubstr("all 2 periodic tasks are in use")));
    // A stopped task's slot goes to the next add, under a new id; the old id stops nothing.
    EXPECT_EQ(queue.stopTask(first), PeriodicStop::Stopped);
    const PeriodicTaskId reused = queue.addTask(countRun, &runs, 0);
    ASSERT_TRUE(reused.isValid());
    EXPECT_EQ(reused.slot(), first.slot());
    EXPECT_NE(reused, first);
    EXPECT_EQ(queue.stopTask(first), PeriodicStop::Stopped);
    EXPECT_EQ(queue.stopTask(PeriodicTaskId()), PeriodicStop::Stopped);
    const int before = runs.load();
    EXPECT_TRUE(meshfold::testing::eventually([&] { return runs.load() > before + 2; }, BOUND_MS));
    queue.stop();
    EXPECT_FALSE(queue.addTask(countRun, &runs, HOUR_MS).isValid()); // stopped
    EXPECT_EQ(queue.stopTask(reused), PeriodicStop::Stopped);

    // The same through the task manager, across a restart: ids of the first run stop nothing of
    // the second, whatever their slot.
    initTaskManager(false);
    std::atomic<int> oldRuns{0};
    std::vector<PeriodicTaskId> old;
    for (int i = 0; i != 3; ++i)
        old.push_back(addPeriodicTask(countRun, &oldRuns, HOUR_MS));
    finiTaskManager();
    initTaskManager(false);
    std::atomic<int> newRuns{0};
    const PeriodicTaskId fresh = addPeriodicTask(countRun, &newRuns, 0);
    for (const PeriodicTaskId& id : old)
        EXPECT_EQ(stopPeriodicTask(id), PeriodicStop::Stopped);
    const int seen = newRuns.load();
    EXPECT_TRUE(meshfold::testing::eventually([&] { return newRuns.load() > seen + 2; }, BOUND_MS));
    EXPECT_EQ(stopPeriodicTask(fresh), PeriodicStop::Stopped);
    // Adds and stops past the number of slots, in pairs: each add finds a slot.
    for (int i = 0; i != 40; ++i) {
        const PeriodicTaskId id = addPeriodicTask(countRun, &newRuns, HOUR_MS);
        ASSERT_TRUE(id.isValid()) << i;
        EXPECT_EQ(stopPeriodicTask(id), PeriodicStop::Stopped);
    }
    finiTaskManager();
}

// A periodic task still running while finiTaskManager stops the timer: its owner's stop returns
// only once that run is over, so the owner may free what the task uses.
TEST(ConcurrencyPeriodicTasks, AStopWhileFiniStopsTheTimerWaitsForTheRunningTask) {
    struct Run {
        Event entered;
        std::atomic<bool> inside{false};
    } run;
    initTaskManager(false);
    const PeriodicTaskId id = addPeriodicTask(
        [](void* p) {
            auto& r = *static_cast<Run*>(p);
            r.inside = true;
            r.entered.notify();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            r.inside = false;
        },
        &run, HOUR_MS);
    ASSERT_TRUE(run.entered.wait(BOUND_MS));
    std::thread fini([] { finiTaskManager(); });
    // By then finiTaskManager has ended the queues and stops the timer, which waits for the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stopPeriodicTask(id), PeriodicStop::Stopped);
    EXPECT_FALSE(run.inside.load());
    fini.join();
}

// A worker's task (or a thread running no work) stops a periodic task while its run is under way.
// The run works (it waits for no task), waits for a task that finishes by itself, or waits without
// a bound for the stopping worker's own task (by its handle, or by finishing the shared work that
// task does); finiTaskManager ends the task manager before the stop, after it, or not at all. The
// stop answers Stopped only once the run has ended, so its caller may free what the run uses; it
// answers RunUnderWay, without waiting, where the run waits for a task while the stopper runs work
// that run may be waiting for (the worker would wait for the run and the run for the worker),
// whether or not the end comes. finiTaskManager returns in each sequence.
struct StopOnAWorker {
    enum class Run : uint8_t { Works, WaitsForAnotherTask, WaitsForTheStopper, FinishesTheStoppersWork };
    enum class End : uint8_t { None, BeforeTheStop, AfterTheStop };
    struct Sequence {
        const char* name;
        Run run;
        End end;
        PeriodicStop answer;
        // The stop comes from the test's own thread, which runs no work, instead of a worker's task.
        bool fromAThreadRunningNoWork = false;
    };
    explicit StopOnAWorker(const Sequence& s) : sequence(s) {}
    const Sequence sequence;
    TaskRef stopper;
    TaskRef other;
    // The stopper's part as shared work, whose finish by the run waits for the task doing it.
    struct Work final : SharedWork {
        explicit Work(StopOnAWorker& c) : c(c) {}
        void run() override { c.stopOnce(); }
        StopOnAWorker& c;
    };
    std::shared_ptr<Work> work;
    PeriodicTaskId periodic;
    std::atomic<bool> idKnown{false};
    Event runEntered;
    std::atomic<bool> stopperStarted{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> runEnded{false};
    std::atomic<int> runWaitedFor{-1};
    std::atomic<int> answer{-1};
    std::atomic<bool> runEndedAtTheAnswer{false};

    static void run(void* self) {
        auto& c = *static_cast<StopOnAWorker*>(self);
        c.runEntered.notify();
        switch (c.sequence.run) {
        case Run::Works:
            if (becomes([&c] { return c.stopping.load(); }))
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            break;
        case Run::WaitsForAnotherTask:
            c.runWaitedFor = wait(c.other, INFINITE_WAIT) ? 1 : 0;
            break;
        case Run::WaitsForTheStopper:
            c.runWaitedFor = wait(c.stopper, INFINITE_WAIT) ? 1 : 0;
            break;
        case Run::FinishesTheStoppersWork:
            // Once the stopper's task has taken the work, the finish waits for that task.
            if (becomes([&c] { return c.work->isTaken(); })) {
                c.work->finish();
                c.runWaitedFor = 1;
            }
            break;
        }
        c.runEnded = true;
    }
    static void otherTask(TaskContext& context) {
        auto& c = *static_cast<StopOnAWorker*>(context.userData);
        if (becomes([&c] { return c.stopping.load(); }))
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    static void stop(TaskContext& context) { static_cast<StopOnAWorker*>(context.userData)->stopOnce(); }
    void stopOnce() {
        StopOnAWorker& c = *this;
        c.stopperStarted = true;
        if (!c.runEntered.wait(BOUND_MS) || !becomes([&c] { return c.idKnown.load(); }))
            return;
        if (c.sequence.end == End::BeforeTheStop && !becomes([] { return !isTaskManagerInitialized(); }))
            return;
        c.stopping = true;
        const PeriodicStop answer = stopPeriodicTask(c.periodic);
        c.runEndedAtTheAnswer = c.runEnded.load();
        c.answer = static_cast<int>(answer);
    }
};

TEST(ConcurrencyPeriodicTasks, AStopOnAWorkerThreadAnswersWhetherTheRunGoesOn) {
    using Run = StopOnAWorker::Run;
    using End = StopOnAWorker::End;
    const StopOnAWorker::Sequence sequences[] = {
        {"works, the end first", Run::Works, End::BeforeTheStop, PeriodicStop::Stopped},
        // The stopper's task may be what the task waited for waits for: the run is not waited for.
        {"waits for another task, no end", Run::WaitsForAnotherTask, End::None, PeriodicStop::RunUnderWay},
        {"waits for the stopper, the end after the stop", Run::WaitsForTheStopper, End::AfterTheStop,
         PeriodicStop::RunUnderWay},
        {"waits for the stopper, the end first", Run::WaitsForTheStopper, End::BeforeTheStop,
         PeriodicStop::RunUnderWay},
        {"finishes the stopper's work, the end after the stop", Run::FinishesTheStoppersWork, End::AfterTheStop,
         PeriodicStop::RunUnderWay},
        {"waits for the stopper, no end", Run::WaitsForTheStopper, End::None, PeriodicStop::RunUnderWay},
        {"finishes the stopper's work, no end", Run::FinishesTheStoppersWork, End::None, PeriodicStop::RunUnderWay},
        {"waits for another task, no end, stopped from a thread running no work", Run::WaitsForAnotherTask, End::None,
         PeriodicStop::Stopped, true},
    };
    for (const StopOnAWorker::Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        cstdrq_test::LogCapture log;
        // Shared with the threads, which a hang would leave behind.
        const auto c = std::make_shared<StopOnAWorker>(sequence);
        ASSERT_TRUE(meshfold::testing::finishesWithin(BOUND_MS, [c] {
            initTaskManager(false);
            if (c->sequence.fromAThreadRunningNoWork) {
            } else if (c->sequence.run == Run::FinishesTheStoppersWork) {
                c->work = std::make_shared<StopOnAWorker::Work>(*c);
                EXPECT_TRUE(SharedWork::start(c->work, queueLink(QueueType::Background)));
            } else {
                c->stopper = beginCreateTask(QueueType::Background, StopOnAWorker::stop, c.get(), true);
            }
            if (c->sequence.run == Run::WaitsForAnotherTask) {
                // On another queue than the stopper's, which may have one worker only.
                c->other = beginCreateTask(QueueType::Immediate, StopOnAWorker::otherTask, c.get(), true);
                finishCreateTask(c->other);
            }
            c->periodic = addPeriodicTask(StopOnAWorker::run, c.get(), HOUR_MS);
            c->idKnown = true;
            if (c->stopper)
                finishCreateTask(c->stopper);
            switch (c->sequence.end) {
            case End::None:
                if (c->sequence.fromAThreadRunningNoWork) {
                    c->stopOnce();
                } else if (c->sequence.run == Run::WaitsForAnotherTask) {
                    EXPECT_TRUE(wait(c->stopper, BOUND_MS));
                }
                // The run collects the stopper (or does its work): the answer and the run's end tell.
                EXPECT_TRUE(becomes([&] { return c->answer.load() != -1 && c->runEnded.load(); }));
                break;
            case End::BeforeTheStop:
                // The stopper runs (an end before it starts would drop it) and the run is under way.
                EXPECT_TRUE(c->runEntered.wait(BOUND_MS));
                EXPECT_TRUE(becomes([&] { return c->stopperStarted.load(); }));
                break;
            case End::AfterTheStop:
                // The stop is under way, waiting for the run, when the end begins.
                EXPECT_TRUE(becomes([&] { return c->stopping.load(); }));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                break;
            }
            EXPECT_TRUE(finiTaskManager());
        }));
        EXPECT_EQ(c->answer.load(), static_cast<int>(sequence.answer));
        EXPECT_EQ(c->runEndedAtTheAnswer.load(), sequence.answer == PeriodicStop::Stopped);
        EXPECT_TRUE(c->runEnded.load());
        EXPECT_EQ(c->runWaitedFor.load(), sequence.run == Run::Works ? -1 : 1);
        EXPECT_EQ(log.contains("its run goes on"), sequence.answer == PeriodicStop::RunUnderWay);
    }
}

// A queue or a timer stopped from one of its own threads (a task of the queue, a run of the timer)
// would join the very thread the stop runs on: the stop is refused with an ERROR, the thread goes on
// with the queue's work, and the stop from another thread ends it.
TEST(ConcurrencyTaskQueue, StopsFromTheQueuesOwnThreadsAreRefusedWithAnError) {
    struct Asked {
        TaskQueue* queue = nullptr;
        TimerQueue* timer = nullptr;
        std::atomic<bool> asked{false};
        std::atomic<int> runs{0};
    };
    enum class Stopped : uint8_t { ATaskQueue, ATimerQueue };
    for (const Stopped stopped : {Stopped::ATaskQueue, Stopped::ATimerQueue}) {
        SCOPED_TRACE(static_cast<int>(stopped));
        cstdrq_test::LogCapture log;
        const auto asked = std::make_shared<Asked>();
        ASSERT_TRUE(meshfold::testing::finishesWithin(BOUND_MS, [asked, stopped] {
            switch (stopped) {
            case Stopped::ATaskQueue: {
                TaskQueue queue("own stop", 1, 4);
                asked->queue = &queue;
                ASSERT_TRUE(queue.start());
                const TaskProc stopHere = [](TaskContext& context) {
                    auto& a = *static_cast<Asked*>(context.userData);
                    a.queue->stop(false);
                    a.asked = true;
                };
                const TaskProc count = [](TaskContext& context) { ++static_cast<Asked*>(context.userData)->runs; };
                queue.finishCreateTask(queue.beginCreateTask(stopHere, asked.get(), false));
                EXPECT_TRUE(becomes([&] { return asked->asked.load(); }));
                // Its worker still runs its tasks.
                queue.finishCreateTask(queue.beginCreateTask(count, asked.get(), false));
                EXPECT_TRUE(becomes([&] { return asked->runs.load() == 1; }));
                queue.stop(false);
                break;
            }
            case Stopped::ATimerQueue: {
                TimerQueue timer(1, 2, "own stop");
                asked->timer = &timer;
                ASSERT_TRUE(timer.start());
                const PeriodicTaskId id = timer.addTask(
                    [](void* self) {
                        auto& a = *static_cast<Asked*>(self);
                        if (!a.asked.load()) {
                            a.timer->stop();
                            a.asked = true;
                        }
                        ++a.runs;
                    },
                    asked.get(), 0);
                EXPECT_TRUE(id.isValid());
                // Its thread still runs the task after the refused stop.
                EXPECT_TRUE(becomes([&] { return asked->runs.load() >= 2; }));
                timer.stop();
                break;
            }
            }
        }));
        EXPECT_TRUE(asked->asked.load());
        EXPECT_THAT(log.lines(), testing::Contains(testing::HasSubstr(
                                     stopped == Stopped::ATaskQueue
                                         ? "TaskQueue 'own stop': stop called from one of its own workers, which it "
                                           "would join; refused"
                                         : "TimerQueue 'own stop': stop called from one of its own timer threads, "
                                           "which it would join; refused")));
    }
}

// A periodic task that stops itself, and one that adds and stops tasks while finiTaskManager
// stops the timer: neither waits for itself, the timer thread goes on with the other tasks, and
// finiTaskManager returns.
TEST(ConcurrencyPeriodicTasks, TasksThatStopThemselvesOrAddDuringShutDownDoNotHangTheTimerThread) {
    struct Self {
        PeriodicTaskId id;
        std::atomic<bool> idKnown{false}; // the task passes its runs until its id is stored
        std::atomic<int> runs{0};
        Event stopped;
    };
    const auto self = std::make_shared<Self>();
    std::atomic<int> others{0};
    ASSERT_TRUE(meshfold::testing::finishesWithin(BOUND_MS, [self, &others] {
        initTaskManager(false);
        self->id = addPeriodicTask(
            [](void* p) {
                auto& s = *static_cast<Self*>(p);
                if (!s.idKnown.load())
                    return;
                s.runs.fetch_add(1);
                EXPECT_EQ(stopPeriodicTask(s.id), PeriodicStop::RunUnderWay);
                s.stopped.notify();
            },
            self.get(), 0);
        self->idKnown = true;
        EXPECT_TRUE(self->stopped.wait(BOUND_MS));
        const PeriodicTaskId other = addPeriodicTask(countRun, &others, 0);
        EXPECT_TRUE(meshfold::testing::eventually([&] { return others.load() > 2; }, BOUND_MS));
        EXPECT_EQ(stopPeriodicTask(other), PeriodicStop::Stopped);
        finiTaskManager();
    }));
    EXPECT_EQ(self->runs.load(), 1);

    struct Adder {
        Event entered;
        std::atomic<int> refused{0};
    };
    const auto adder = std::make_shared<Adder>();
    ASSERT_TRUE(meshfold::testing::finishesWithin(BOUND_MS, [adder] {
        initTaskManager(false);
        addPeriodicTask(
            [](void* p) {
                auto& a = *static_cast<Adder*>(p);
                a.entered.notify();
                // Adds and stops until finiTaskManager, stopping the timer, refuses the add.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOUND_MS);
                while (std::chrono::steady_clock::now() < deadline) {
                    const PeriodicTaskId late = addPeriodicTask([](void*) {}, nullptr, HOUR_MS);
                    EXPECT_EQ(stopPeriodicTask(late), PeriodicStop::Stopped);
                    if (!late.isValid()) {
                        a.refused.fetch_add(1);
                        return;
                    }
                }
            },
            adder.get(), HOUR_MS);
        ASSERT_TRUE(adder->entered.wait(BOUND_MS));
        finiTaskManager();
    }));
    EXPECT_EQ(adder->refused.load(), 1);
}

// The process exits with the task manager running (a tool's "quit" from a thread, a main that
// returns on an error): the exit destroys nothing the task manager runs on, so no end of it asserts
// on a started timer, and a thread the exit does not join still adds and stops periodic tasks.
TEST(ConcurrencyPeriodicTasksDeathTest, AnExitWithTheTaskManagerRunningEndsTheProcessQuietly) {
    meshfold::testing::expectExitBesideAReader(
        {"periodic tasks added and stopped", meshfold::testing::TheExitRunsOn::THE_MAIN_THREAD,
         [] {
             cstdrq_test::logToStandardError();
             if (!initTaskManager(false))
                 std::abort();
         },
         [] {
             const PeriodicTaskId id = addPeriodicTask([](void*) {}, nullptr, 1);
             return stopPeriodicTask(id) == PeriodicStop::Stopped && id.isValid();
         }});
}
} // namespace

} // namespace task_manager_tests
