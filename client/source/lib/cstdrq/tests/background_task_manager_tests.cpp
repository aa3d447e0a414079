#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/tasks/background_task_manager.hpp"
#include "cstdrq/tasks/task_manager.hpp"
#include "cstdrq_test_support.hpp"
#include "platform/performance_counter.hpp"
#include "platform/threads.hpp"
#include "testing/in_a_child_process.hpp"
#include "testing/process_watch.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace background_task_manager_tests {

using core::concurrency::Event;

namespace {
// Long enough for any machine; only reached when something is broken.
constexpr uint32_t BOUND_MS = 10000;

// Records its name into a shared list when it runs.
class NamedTask : public BackgroundTask {
public:
    NamedTask(const char* name, std::vector<std::string>* ran, std::mutex* mutex)
        : BackgroundTask(name), m_ran(ran), m_mutex(mutex) {}
    void doBackgroundTask(TaskManager&) override {
        std::lock_guard lock(*m_mutex);
        m_ran->push_back(name());
    }

private:
    std::vector<std::string>* m_ran;
    std::mutex* m_mutex;
};

// Holds its worker until released.
class GateTask : public BackgroundTask {
public:
    void doBackgroundTask(TaskManager&) override {
        entered.notify();
        release.wait(BOUND_MS);
    }
    Event entered;
    Event release;
};

std::vector<std::string> pullNames(TaskManager::BackgroundTaskList& list, int count) {
    std::vector<std::string> names;
    for (int i = 0; i != count; ++i) {
        SmartPointer<BackgroundTask> task = list.pull();
        names.push_back(task ? task->name() : "stop");
    }
    return names;
}

TEST(ConcurrencyBackgroundTasks, TheListKeepsDescendingPriorityAndArrivalOrder) {
    TaskManager::BackgroundTaskList list;
    std::vector<std::string> unused;
    std::mutex mutex;
    list.push(SmartPointer<BackgroundTask>(new NamedTask("first 64", &unused, &mutex)), 64);
    list.push(SmartPointer<BackgroundTask>(new NamedTask("100", &unused, &mutex)), 100);
    list.push(nullptr, 64);
    list.push(SmartPointer<BackgroundTask>(new NamedTask("second 64", &unused, &mutex)), 64);
    list.push(SmartPointer<BackgroundTask>(new NamedTask("lowest", &unused, &mutex)), INT_MIN);
    EXPECT_EQ(list.size(), 5);
    EXPECT_EQ(pullNames(list, 5), (std::vector<std::string>{"100", "first 64", "stop", "second 64", "lowest"}));
    EXPECT_TRUE(list.empty());
}

TEST(ConcurrencyBackgroundTasks, TheListWarnsAtItsWarningSizesAndOnceBackBelow) {
    cstdrq_test::LogCapture log;
    TaskManager::BackgroundTaskList list;
    auto pushTo = [&](int count) {
        while (list.size() < count)
            list.push(nullptr, 64);
    };
    const std::string warning = "INFO|[CStdRQ] TaskManager::BackgroundTaskList::push: Task list has ";
    const std::string back =
        "DEBUG|[CStdRQ] TaskManager::BackgroundTaskList::pull: Task list has returned to below the warning size.\n";
    pushTo(999);
    EXPECT_THAT(log.lines(), testing::IsEmpty());
    pushTo(1099);
    EXPECT_THAT(log.lines(), testing::ElementsAre(warning + "1000 pending tasks. The warning size is 1000.\n"));
    pushTo(1100);
    pullNames(list, 101);
    pushTo(1000);
    EXPECT_THAT(log.lines(), testing::ElementsAre(warning + "1000 pending tasks. The warning size is 1000.\n",
                                                  warning + "1100 pending tasks. The warning size is 1000.\n", back,
                                                  warning + "1000 pending tasks. The warning size is 1000.\n"));
    pullNames(list, 1000);
}

TEST(ConcurrencyBackgroundTasks, StopTokensComeAfterThePendingTasks) {
    TaskManager manager;
    std::vector<std::string> ran;
    std::mutex mutex;
    SmartPointer<GateTask> gate(new GateTask);
    manager.startThreads(1);
    manager.addBackgroundTask(SmartPointer<BackgroundTask>(gate));
    ASSERT_TRUE(gate->entered.wait(BOUND_MS));
    const char* names[] = {"1", "2", "3", "4", "5"};
    for (const char* name : names)
        manager.addBackgroundTask(SmartPointer<BackgroundTask>(new NamedTask(name, &ran, &mutex)), 64);
    manager.stopThreads(1);
    EXPECT_EQ(manager.numUnstoppedThreads(), 0);
    EXPECT_EQ(manager.numPendingTasks(), 6);
    gate->release.notify();
    manager.stopAll(false, true); // ticks until the worker has been joined
    EXPECT_EQ(manager.numRunningThreads(), 0);
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

struct Exchange {
    std::atomic<int> value{0};
    int seenOnMain = 0;
    bool mainPartOnMain = false;
};

TEST(ConcurrencyBackgroundTasks, BackgroundPartsThenMainThreadPartsAtTheNextTick) {
    TaskManager manager;
    manager.startThreads(2);
    Exchange c, g;
    manager.addBackgroundTask(SmartPointer<BackgroundTask>(new CStyleBackgroundTask(
        "c style", [](void* p, TaskManager&) { static_cast<Exchange*>(p)->value = 7; }, &c,
        [](void* p, TaskManager&) {
            auto& e = *static_cast<Exchange*>(p);
            e.seenOnMain = e.value;
            e.mainPartOnMain = core::threading::MainThreadTracker::isCurrentThreadMain();
        },
        &c)));
    manager.addBackgroundTask(SmartPointer<BackgroundTask>(
        new GeneralBackgroundTask([&g](bool& discarded) { g.value = discarded ? -1 : 9; },
                                  [&g](bool&) {
                                      g.seenOnMain = g.value;
                                      g.mainPartOnMain = core::threading::MainThreadTracker::isCurrentThreadMain();
                                  })));
    // Only a background part: nothing is queued for the main thread.
    std::atomic<int> backgroundOnly{0};
    manager.addBackgroundTask(SmartPointer<BackgroundTask>(
        new CStyleBackgroundTask([](void* p, TaskManager&) { static_cast<std::atomic<int>*>(p)->fetch_add(1); },
                                 &backgroundOnly, nullptr, nullptr)));
    manager.waitForBackgroundTasks();
    EXPECT_EQ(c.seenOnMain, 0); // the main-thread parts wait for the tick
    EXPECT_TRUE(manager.hasWorkToDo());
    manager.tick();
    EXPECT_EQ(c.seenOnMain, 7);
    EXPECT_EQ(backgroundOnly.load(), 1);
    EXPECT_EQ(g.seenOnMain, 9);
    EXPECT_TRUE(c.mainPartOnMain);
    EXPECT_TRUE(g.mainPartOnMain);
    manager.shutdown();
    EXPECT_FALSE(manager.hasWorkToDo());
}

struct Counting : BackgroundTask {
    explicit Counting(std::atomic<int>* done) : m_done(done) {}
    void doBackgroundTask(TaskManager&) override {
        volatile uint64_t sink = 0;
        for (int i = 0; i != 20000; ++i)
            sink = sink + static_cast<uint64_t>(i);
        m_done->fetch_add(1);
    }
    std::atomic<int>* m_done;
};

TEST(ConcurrencyBackgroundTasks, WaitingForBackgroundTasksReturnsAfterEveryEarlierTask) {
    TaskManager idle;
    idle.waitForBackgroundTasks(); // no thread: returns at once

    TaskManager manager;
    manager.startThreads(3);
    std::atomic<int> done{0};
    for (int round = 1; round <= 3; ++round) {
        for (int i = 0; i != 20; ++i)
            manager.addBackgroundTask(SmartPointer<BackgroundTask>(new Counting(&done)), (i % 3) * 50);
        manager.waitForBackgroundTasks();
        EXPECT_EQ(done.load(), 20 * round);
    }
    // A stopped thread never reaches a barrier; the others still do.
    manager.setNumberOfThreads(1);
    manager.addBackgroundTask(SmartPointer<BackgroundTask>(new Counting(&done)));
    manager.waitForBackgroundTasks();
    EXPECT_EQ(done.load(), 61);
}

// A running task changes the workers (fewer, one stopped, more) while the main thread waits for
// the background tasks: the wait returns once the other task queued before it has run, neither
// before (a worker started meanwhile is not one it waits for) nor never (a worker told to stop
// counts as there once it leaves).
class ChangingTask : public GateTask {
public:
    explicit ChangingTask(void (*change)(TaskManager&)) : m_change(change) {}
    void doBackgroundTask(TaskManager& manager) override {
        GateTask::doBackgroundTask(manager);
        m_change(manager);
    }

private:
    void (*m_change)(TaskManager&);
};

TEST(ConcurrencyBackgroundTasks, AWaitForBackgroundTasksHoldsWhileATaskChangesTheWorkers) {
    struct Case {
        const char* name;
        void (*change)(TaskManager& manager);
    };
    const Case cases[] = {
        {"setNumberOfThreads(1)", [](TaskManager& m) { m.setNumberOfThreads(1); }},
        {"stopThreads(1)", [](TaskManager& m) { m.stopThreads(1); }},
        {"setNumberOfThreads(4)", [](TaskManager& m) { m.setNumberOfThreads(4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskManager manager;
        manager.startThreads(2);
        SmartPointer<ChangingTask> changer(new ChangingTask(c.change));
        SmartPointer<GateTask> other(new GateTask);
        manager.addBackgroundTask(SmartPointer<BackgroundTask>(changer));
        manager.addBackgroundTask(SmartPointer<BackgroundTask>(other));
        ASSERT_TRUE(changer->entered.wait(BOUND_MS));
        ASSERT_TRUE(other->entered.wait(BOUND_MS));
        std::atomic<bool> returned{false};
        std::atomic<bool> returnedEarly{false};
        std::thread releaser([&] {
            // Both workers are busy: the wait's entries stay queued until they are let go.
            meshfold::testing::eventually([&] { return manager.numPendingTasks() != 0; }, BOUND_MS);
            changer->release.notify();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            returnedEarly = returned.load();
            other->release.notify();
            // A wait that never returns ends the program with a line instead of hanging it.
            if (!meshfold::testing::eventually([&] { return returned.load(); }, BOUND_MS)) {
                std::fprintf(stderr, "%s: waitForBackgroundTasks has not returned\n", c.name);
                std::abort();
            }
        });
        manager.waitForBackgroundTasks();
        returned = true;
        releaser.join();
        EXPECT_FALSE(returnedEarly.load());
        manager.shutdown();
    }
}

// The only worker is told to stop while the main thread waits for the background tasks, with a
// task queued before the wait left behind its stop token (below priority 64). When a worker is
// started meanwhile, the wait returns once it has run that task (true); when none is, nothing can
// run it and the wait says so (false) instead of returning as if it had run; a later start runs it.
TEST(ConcurrencyBackgroundTasks, AWaitForBackgroundTasksCountsTasksLeftBehindAStoppedWorker) {
    struct Case {
        const char* name;
        void (*change)(TaskManager& manager);
        bool runsMeanwhile;
    };
    const Case cases[] = {
        {"stopThreads(1) and startThreads(1)",
         [](TaskManager& m) {
             m.stopThreads(1);
             m.startThreads(1);
         },
         true},
        {"stopThreads(1)", [](TaskManager& m) { m.stopThreads(1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskManager manager;
        manager.startThreads(1);
        SmartPointer<ChangingTask> changer(new ChangingTask(c.change));
        SmartPointer<GateTask> behind(new GateTask);
        manager.addBackgroundTask(SmartPointer<BackgroundTask>(changer));
        manager.addBackgroundTask(SmartPointer<BackgroundTask>(behind), 0);
        ASSERT_TRUE(changer->entered.wait(BOUND_MS));
        std::atomic<bool> returned{false};
        std::atomic<bool> returnedEarly{false};
        std::thread releaser([&] {
            meshfold::testing::eventually([&] { return manager.numPendingTasks() > 1; }, BOUND_MS);
            changer->release.notify();
            if (c.runsMeanwhile) {
                // The task behind the stop token runs on the new worker; the wait holds until it ends.
                behind->entered.wait(BOUND_MS);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                returnedEarly = returned.load();
                behind->release.notify();
            }
            if (!meshfold::testing::eventually([&] { return returned.load(); }, BOUND_MS)) {
                std::fprintf(stderr, "%s: waitForBackgroundTasks has not returned\n", c.name);
                std::abort();
            }
        });
        const bool allRan = manager.waitForBackgroundTasks();
        returned = true;
        releaser.join();
        EXPECT_FALSE(returnedEarly.load());
        EXPECT_EQ(allRan, c.runsMeanwhile);
        EXPECT_EQ(behind->entered.wait(0), c.runsMeanwhile);
        if (!c.runsMeanwhile) {
            behind->release.notify();
            manager.tick(); // joins the worker that left
            manager.startThreads(1);
            EXPECT_TRUE(manager.waitForBackgroundTasks());
            EXPECT_TRUE(behind->entered.wait(0));
        }
        manager.shutdown();
    }
    // No worker at all: what is queued cannot run.
    TaskManager idle;
    EXPECT_TRUE(idle.waitForBackgroundTasks());
    SmartPointer<GateTask> queued(new GateTask);
    queued->release.notify();
    idle.addBackgroundTask(SmartPointer<BackgroundTask>(queued));
    EXPECT_FALSE(idle.waitForBackgroundTasks());
    idle.startThreads(1);
    EXPECT_TRUE(idle.waitForBackgroundTasks());
    EXPECT_TRUE(queued->entered.wait(0));
}

class Observer : public TaskManager::ThreadObserver {
public:
    void onThreadStart(TaskManager::BackgroundThread& thread) override {
        std::lock_guard lock(mutex);
        started.push_back(core::threading::getCurrentThreadName());
        startedIndex.push_back(thread.index());
    }
    void onThreadEnd(TaskManager::BackgroundThread&) override { ended.fetch_add(1); }
    std::mutex mutex;
    std::vector<std::string> started;
    std::vector<int> startedIndex;
    std::atomic<int> ended{0};
};

TEST(ConcurrencyBackgroundTasks, ThreadsAreNamedObservedStartedAndStopped) {
    cstdrq_test::LogCapture log;
    TaskManager manager;
    SmartPointer<Observer> observer(new Observer);
    manager.setNumberOfThreads(3);
    EXPECT_EQ(manager.numRunningThreads(), 3);
    manager.startThreads("Loader", 2, SmartPointer<TaskManager::ThreadObserver>(observer));
    manager.waitForBackgroundTasks(); // every worker has started by now
    {
        std::lock_guard lock(observer->mutex);
        ASSERT_EQ(observer->started.size(), 2u);
        for (const std::string& name : observer->started)
            EXPECT_THAT(name, testing::MatchesRegex("Loader \\([0-9]+\\)"));
        EXPECT_THAT(observer->startedIndex, testing::UnorderedElementsAre(3, 4));
    }
    manager.setNumberOfThreads(1);
    EXPECT_EQ(manager.numUnstoppedThreads(), 1);
    manager.stopAll(false, true);
    EXPECT_EQ(manager.numRunningThreads(), 0);
    EXPECT_EQ(observer->ended.load(), 2);
    EXPECT_THAT(log.lines(), testing::Contains("TRACE|[CStdRQ] TaskManager::stopAll: Waiting for threads: 5\n"));
    EXPECT_THAT(log.lines(), testing::Contains("TRACE|[CStdRQ] TaskManager::onThreadFinished: Thread finished. 0 "
                                               "remaining\n"));

    // Threads may start again after stopAll; freed slots are reused.
    manager.startThreads(2);
    EXPECT_EQ(manager.numRunningThreads(), 2);
}

// Runs until asked to stop (or the bound passes).
class LongTask : public BackgroundTask {
public:
    void doBackgroundTask(TaskManager&) override {
        entered.notify();
        const uint64_t end = platform::queryPerformanceCounter() + uint64_t{BOUND_MS} * 1000000;
        while (!isStopRequested() && platform::queryPerformanceCounter() < end)
            std::this_thread::yield();
        sawStop = isStopRequested();
    }
    Event entered;
    std::atomic<bool> sawStop{false};
};

TEST(ConcurrencyBackgroundTasks, StopAllDiscardsQueuedTasksAndAsksRunningOnesToStop) {
    TaskManager manager;
    manager.startThreads(1);
    SmartPointer<LongTask> longTask(new LongTask);
    manager.addBackgroundTask(SmartPointer<BackgroundTask>(longTask));
    ASSERT_TRUE(longTask->entered.wait(BOUND_MS));
    SmartPointer<GeneralBackgroundTask> queued(new GeneralBackgroundTask([](bool&) {}, [](bool&) {}));
    manager.addBackgroundTask(SmartPointer<BackgroundTask>(queued));
    manager.stopAll(true, true);
    EXPECT_TRUE(longTask->sawStop.load());
    EXPECT_TRUE(queued->isDiscarded());
    EXPECT_EQ(manager.numRunningThreads(), 0);
    EXPECT_EQ(manager.numPendingTasks(), 0);
}

TEST(ConcurrencyBackgroundTasks, TasksRefusedAfterShutdownAreToldAndLogged) {
    cstdrq_test::LogCapture log;
    TaskManager manager;
    manager.startThreads(2);
    manager.shutdown();
    manager.shutdown(); // only the first counts
    EXPECT_EQ(manager.numRunningThreads(), 0);
    SmartPointer<GeneralBackgroundTask> task(new GeneralBackgroundTask([](bool&) {}, [](bool&) {}));
    manager.addBackgroundTask(SmartPointer<BackgroundTask>(task));
    EXPECT_TRUE(task->isDiscarded());
    EXPECT_EQ(manager.numPendingTasks(), 0);
    manager.addMainThreadTask(SmartPointer<BackgroundTask>(task));
    EXPECT_FALSE(manager.hasWorkToDo());
    EXPECT_THAT(log.lines(), testing::Contains("WARNING|[CStdRQ] TaskManager::addBackgroundTask: the manager does not "
                                               "accept tasks; 'Unknown BackgroundTask' is discarded\n"));
    EXPECT_THAT(log.lines(), testing::Contains("WARNING|[CStdRQ] TaskManager::addMainThreadTask: the manager does not "
                                               "accept tasks; 'Unknown BackgroundTask' is discarded\n"));
}

// Threads stop at their stop tokens, queued at priority 64: what is queued below them is left
// behind, and shutting the manager down (or destroying it) tells those tasks they were discarded.
TEST(ConcurrencyBackgroundTasks, TasksLeftQueuedAtShutdownAreToldTheyWereDiscarded) {
    auto makeTask = [] {
        return SmartPointer<GeneralBackgroundTask>(new GeneralBackgroundTask([](bool&) {}, [](bool&) {}));
    };
    SmartPointer<GeneralBackgroundTask> low = makeTask(), unthreaded = makeTask();
    std::vector<std::string> ran;
    std::mutex mutex;
    {
        TaskManager manager;
        manager.startThreads(1);
        SmartPointer<GateTask> gate(new GateTask);
        manager.addBackgroundTask(SmartPointer<BackgroundTask>(gate));
        ASSERT_TRUE(gate->entered.wait(BOUND_MS));
        manager.addBackgroundTask(SmartPointer<BackgroundTask>(low), 10);
        manager.addBackgroundTask(SmartPointer<BackgroundTask>(new NamedTask("normal", &ran, &mutex)));
        manager.stopThreads(1); // behind "normal", ahead of `low`
        gate->release.notify();
        manager.shutdown();
        EXPECT_EQ(manager.numRunningThreads(), 0);
        EXPECT_EQ(manager.numPendingTasks(), 0);
    }
    EXPECT_TRUE(low->isDiscarded());
    EXPECT_EQ(ran, std::vector<std::string>{"normal"});
    {
        TaskManager manager; // no threads at all, destroyed without shutdown
        manager.addBackgroundTask(SmartPointer<BackgroundTask>(unthreaded), 10);
    }
    EXPECT_TRUE(unthreaded->isDiscarded());
}

// A manager once finalised stays so for the process: the checks run in a freshly started one.
namespace {
// Counts how it ended: run (either part), told it was discarded, or dropped unseen.
class SeenTask : public BackgroundTask {
public:
    explicit SeenTask(std::atomic<int>* unseen) : BackgroundTask("seen"), m_unseen(unseen) {}
    ~SeenTask() override {
        if (!m_seen.load())
            m_unseen->fetch_add(1);
    }
    void doBackgroundTask(TaskManager&) override { m_seen = true; }
    void doMainThreadTask(TaskManager&) override { m_seen = true; }
    void onDiscarded(TaskManager&) override { m_seen = true; }

private:
    std::atomic<int>* m_unseen;
    std::atomic<bool> m_seen{false};
};
} // namespace

// Tasks added from other threads while the manager shuts down, background parts above and below the
// stop tokens' priority and main-thread parts: each is run or told it was discarded, none is left
// in a list the shut-down manager never looks at again.
TEST(ConcurrencyBackgroundTasks, TasksAddedWhileTheManagerShutsDownAreRunOrTold) {
    constexpr int ROUNDS = 80;
    constexpr int ADDERS = 3;
    std::atomic<int> unseen{0};
    for (int round = 0; round != ROUNDS && unseen.load() == 0; ++round) {
        auto manager = std::make_unique<TaskManager>();
        manager->startThreads("seen", 2);
        std::atomic<bool> stop{false};
        std::atomic<int> adding{0};
        std::vector<std::thread> adders;
        for (int a = 0; a != ADDERS; ++a)
            adders.emplace_back([&, a] {
                adding.fetch_add(1);
                while (!stop.load()) {
                    SmartPointer<BackgroundTask> task(new SeenTask(&unseen));
                    if (a == 0)
                        manager->addMainThreadTask(task);
                    else
                        manager->addBackgroundTask(task, a == 1 ? 0 : 100);
                }
            });
        while (adding.load() != ADDERS)
            std::this_thread::yield();
        manager->tick();
        manager->shutdown();
        stop = true;
        for (std::thread& adder : adders)
            adder.join();
        manager.reset();
    }
    EXPECT_EQ(unseen.load(), 0);
}

TEST(ConcurrencyBackgroundTasks, TheTwoManagersAreInitSingletons) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    meshfold::testing::inAChildProcess([] {
        EXPECT_TRUE(BgTaskManager::init());
        EXPECT_TRUE(FileIOTaskManager::init());
        TaskManager& general = *BgTaskManager::borrow();
        TaskManager& files = *FileIOTaskManager::borrow();
        EXPECT_NE(&general, &files);
        general.startThreads(1);
        std::atomic<int> done{0};
        general.addBackgroundTask(SmartPointer<BackgroundTask>(new Counting(&done)));
        general.waitForBackgroundTasks();
        EXPECT_EQ(done.load(), 1);
        EXPECT_TRUE(BgTaskManager::fini()); // stops its thread on the way out
        EXPECT_TRUE(FileIOTaskManager::fini());
    });
}

// A counted start asked for by one of the manager's own tasks while the main thread's last fini is
// ending the manager (its destructor joins the worker the task runs on): the start is refused with
// an ERROR, the task returns, and the end completes.
TEST(ConcurrencyBackgroundTasks, AStartAskedForFromATaskDuringTheLastFiniIsRefusedWithAnError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    meshfold::testing::inAChildProcess([] {
        ::alarm(20); // a hang ends the child by SIGALRM rather than blocking the test
        cstdrq_test::LogCapture log;
        ASSERT_TRUE(BgTaskManager::init());
        ASSERT_TRUE(BgTaskManager::borrow()->startThreads(1));
        std::atomic<bool> running{false};
        std::atomic<int> answer{-1};
        BgTaskManager::borrow()->addBackgroundTask(SmartPointer<BackgroundTask>(new GeneralBackgroundTask(
            [&running, &answer](bool&) {
                running = true;
                // The manager is withdrawn once the last fini has begun, before its workers are joined.
                while (BgTaskManager::exists())
                    std::this_thread::yield();
                const bool started = BgTaskManager::init();
                if (started)
                    BgTaskManager::fini();
                answer = started ? 1 : 0;
            },
            [](bool&) {})));
        ASSERT_TRUE(meshfold::testing::eventually([&running] { return running.load(); }, BOUND_MS));
        EXPECT_TRUE(BgTaskManager::fini());
        EXPECT_EQ(answer.load(), 0);
        EXPECT_THAT(log.lines(), testing::Contains(
                                     std::string("ERROR|[CStdRQ] BgTaskManager::init after its end began; refused\n")));
    });
}

// The managers an end is asked of: a plain one, or the process's general or file-loading one.
enum class Manager : uint8_t { Plain, General, Files };

// Starts a manager of the kind with one worker and says where it is reached: a plain one is kept in
// `plain`; the process-wide ones take one counted start, which the test ends.
void startManager(Manager kind, std::unique_ptr<TaskManager>& plain, TaskManager*& manager) {
    switch (kind) {
    case Manager::Plain:
        plain = std::make_unique<TaskManager>();
        manager = plain.get();
        break;
    case Manager::General:
        ASSERT_TRUE(BgTaskManager::init());
        manager = &*BgTaskManager::borrow();
        break;
    case Manager::Files:
        ASSERT_TRUE(FileIOTaskManager::init());
        manager = &*FileIOTaskManager::borrow();
        break;
    }
    ASSERT_TRUE(manager->startThreads(1));
}

// An end that waits for the workers, asked for from one of the manager's own background tasks:
// stopAll waiting for the threads, shutdown, and the last fini of either process-wide manager. It
// would wait for the very thread it runs on; it is refused with an ERROR, the task returns, the
// manager keeps running its tasks, and the same end asked for from the main thread afterwards ends
// it. A stopAll that does not wait is not such an end and is done from the task.
TEST(ConcurrencyBackgroundTasks, EndsAskedForFromTheManagersOwnTaskAreRefusedWithAnError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* end;
        Manager manager;
        // Asked for on the manager's worker, then (when refused) on the main thread.
        bool (*ask)(TaskManager& manager);
        bool refused;
    };
    const Case cases[] = {
        {"stopAll", Manager::Plain,
         [](TaskManager& manager) {
             manager.stopAll(false, true);
             return true;
         },
         true},
        {"shutdown", Manager::Plain,
         [](TaskManager& manager) {
             manager.shutdown();
             return true;
         },
         true},
        {"fini", Manager::General, [](TaskManager&) { return BgTaskManager::fini(); }, true},
        {"fini", Manager::Files, [](TaskManager&) { return FileIOTaskManager::fini(); }, true},
        {"stopAll", Manager::Plain,
         [](TaskManager& manager) {
             manager.stopAll(false, false);
             return true;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.end << " of manager " << static_cast<int>(c.manager));
        meshfold::testing::inAChildProcess([&c] {
            cstdrq_test::LogCapture log;
            std::unique_ptr<TaskManager> plain;
            TaskManager* started = nullptr;
            ASSERT_NO_FATAL_FAILURE(startManager(c.manager, plain, started));
            TaskManager& manager = *started;
            std::atomic<int> answer{-1};
            struct AskingTask final : BackgroundTask {
                AskingTask(const Case& c, std::atomic<int>& answer) : c(c), answer(answer) {}
                void doBackgroundTask(TaskManager& manager) override { answer = c.ask(manager) ? 1 : 0; }
                const Case& c;
                std::atomic<int>& answer;
            };
            manager.addBackgroundTask(SmartPointer<BackgroundTask>(new AskingTask(c, answer)));
            ASSERT_TRUE(meshfold::testing::eventually([&answer] { return answer.load() != -1; }, BOUND_MS));
            const std::string refusal = fmt::format("ERROR|[CStdRQ] TaskManager::{} called from one of the manager's "
                                                    "own background tasks, whose thread it would wait for; refused\n",
                                                    c.end);
            EXPECT_EQ(testing::Value(log.lines(), testing::Contains(refusal)), c.refused);
            EXPECT_EQ(answer.load(), c.manager == Manager::Plain ? 1 : 0);
            if (c.refused) {
                // Still running: a task added now runs on the worker the end was asked on.
                std::atomic<int> done{0};
                manager.addBackgroundTask(SmartPointer<BackgroundTask>(new Counting(&done)));
                EXPECT_TRUE(manager.waitForBackgroundTasks());
                EXPECT_EQ(done.load(), 1);
                // The same end from the main thread ends it.
                EXPECT_TRUE(c.ask(manager) || c.manager == Manager::Plain);
            }
            switch (c.manager) {
            case Manager::Plain:
                EXPECT_TRUE(meshfold::testing::eventually(
                    [&manager] {
                        manager.tick();
                        return manager.numRunningThreads() == 0;
                    },
                    BOUND_MS));
                break;
            case Manager::General:
            case Manager::Files:
                EXPECT_FALSE(BgTaskManager::exists() || FileIOTaskManager::exists());
                break;
            }
        });
    }
}

// An end that waits for the workers, asked for on a thread that holds what it would wait for: a
// task's main-thread part, run by the tick reached through the manager's borrow (the last fini
// waits for that borrow), and a task of the task manager's Background queue that the manager's
// worker waits for (every end waits for that worker). Each is refused with an ERROR and the caller
// goes on; the manager still runs its tasks, and the same end from the main thread then ends it.
TEST(ConcurrencyBackgroundTasks, EndsOnThreadsTheEndWouldWaitForAreRefusedWithAnError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    enum class Caller : uint8_t { MainThreadPartUnderTick, TaskTheWorkerWaitsFor };
    struct Case {
        Manager manager;
        Caller caller;
        bool (*ask)(TaskManager& manager);
        const char* refusal;
    };
    const char* const awaited = "ERROR|[CStdRQ] TaskManager::{} called on a thread the manager's workers may wait "
                                "for (a thread of the task manager, a queued task or shared work); refused\n";
    const char* const underBorrow =
        "ERROR|[CStdRQ] {}::fini on a thread that holds a borrow of the instance, which its end waits for; refused\n";
    const auto stopAll = [](TaskManager& manager) {
        manager.stopAll(false, true);
        return false;
    };
    const auto shutdown = [](TaskManager& manager) {
        manager.shutdown();
        return false;
    };
    const auto finiGeneral = [](TaskManager&) { return BgTaskManager::fini(); };
    const auto finiFiles = [](TaskManager&) { return FileIOTaskManager::fini(); };
    const std::string cases_refusals[] = {
        fmt::format(fmt::runtime(underBorrow), "BgTaskManager"),
        fmt::format(fmt::runtime(underBorrow), "FileIOTaskManager"), fmt::format(fmt::runtime(awaited), "fini"),
        fmt::format(fmt::runtime(awaited), "stopAll"), fmt::format(fmt::runtime(awaited), "shutdown")};
    const Case cases[] = {
        {Manager::General, Caller::MainThreadPartUnderTick, finiGeneral, cases_refusals[0].c_str()},
        {Manager::Files, Caller::MainThreadPartUnderTick, finiFiles, cases_refusals[1].c_str()},
        {Manager::General, Caller::TaskTheWorkerWaitsFor, finiGeneral, cases_refusals[2].c_str()},
        {Manager::Files, Caller::TaskTheWorkerWaitsFor, finiFiles, cases_refusals[2].c_str()},
        {Manager::Plain, Caller::TaskTheWorkerWaitsFor, stopAll, cases_refusals[3].c_str()},
        {Manager::Plain, Caller::TaskTheWorkerWaitsFor, shutdown, cases_refusals[4].c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.refusal);
        meshfold::testing::inAChildProcess([&c] {
            cstdrq_test::LogCapture log;
            ASSERT_TRUE(Concurrency::initTaskManager(false));
            std::unique_ptr<TaskManager> plain;
            TaskManager* started = nullptr;
            ASSERT_NO_FATAL_FAILURE(startManager(c.manager, plain, started));
            TaskManager& manager = *started;
            // Every tick is reached as callers reach it: through the manager's borrow.
            const auto tick = [&c, &plain] {
                switch (c.manager) {
                case Manager::Plain:
                    plain->tick();
                    return;
                case Manager::General:
                    if (const auto manager = BgTaskManager::borrow())
                        manager->tick();
                    return;
                case Manager::Files:
                    if (const auto manager = FileIOTaskManager::borrow())
                        manager->tick();
                    return;
                }
            };
            struct Asking {
                const Case& c;
                TaskManager& manager;
                std::atomic<bool> workerWaits{false};
                std::atomic<int> answer{-1};
            } asking{c, manager};
            Concurrency::TaskRef awaitedTask;
            switch (c.caller) {
            case Caller::MainThreadPartUnderTick:
                manager.addMainThreadTask(SmartPointer<BackgroundTask>(new GeneralBackgroundTask(
                    [](bool&) {}, [&asking](bool&) { asking.answer = asking.c.ask(asking.manager) ? 1 : 0; })));
                break;
            case Caller::TaskTheWorkerWaitsFor:
                awaitedTask = Concurrency::beginCreateTask(
                    Concurrency::QueueType::Background,
                    [](Concurrency::TaskContext& context) {
                        Asking& asking = *static_cast<Asking*>(context.userData);
                        while (!asking.workerWaits.load())
                            std::this_thread::yield();
                        asking.answer = asking.c.ask(asking.manager) ? 1 : 0;
                    },
                    &asking, true);
                ASSERT_TRUE(awaitedTask);
                manager.addBackgroundTask(SmartPointer<BackgroundTask>(new GeneralBackgroundTask(
                    [&asking, &awaitedTask](bool&) {
                        asking.workerWaits = true;
                        EXPECT_TRUE(Concurrency::wait(awaitedTask, core::concurrency::INFINITE_WAIT));
                    },
                    [](bool&) {})));
                Concurrency::finishCreateTask(awaitedTask);
                break;
            }
            ASSERT_TRUE(meshfold::testing::eventually(
                [&] {
                    tick();
                    return asking.answer.load() != -1;
                },
                BOUND_MS));
            EXPECT_THAT(log.lines(), testing::Contains(std::string(c.refusal)));
            EXPECT_EQ(asking.answer.load(), 0);
            // Still running: a task added now runs.
            std::atomic<int> done{0};
            manager.addBackgroundTask(SmartPointer<BackgroundTask>(new Counting(&done)));
            EXPECT_TRUE(manager.waitForBackgroundTasks());
            EXPECT_EQ(done.load(), 1);
            // The same end from the main thread ends it.
            c.ask(manager);
            EXPECT_FALSE(BgTaskManager::exists() || FileIOTaskManager::exists());
            if (plain != nullptr) {
                EXPECT_EQ(plain->numUnstoppedThreads(), 0);
            }
            EXPECT_TRUE(Concurrency::finiTaskManager());
        });
    }
}

// Starts both process-wide managers, one counted start each, with one worker each.
void startBothManagers() {
    ASSERT_TRUE(BgTaskManager::init());
    ASSERT_TRUE(FileIOTaskManager::init());
    ASSERT_TRUE(BgTaskManager::borrow()->startThreads(1));
    ASSERT_TRUE(FileIOTaskManager::borrow()->startThreads(1));
}

// Main thread: has each process-wide manager that stands run one task and waits for it; how many
// tasks ran. The borrows end before it returns, so a fini may follow.
int runATaskOnEachProcessWideManager() {
    const auto general = BgTaskManager::borrow();
    const auto files = FileIOTaskManager::borrow();
    std::atomic<int> done{0};
    for (TaskManager* manager : {static_cast<TaskManager*>(general.get()), static_cast<TaskManager*>(files.get())}) {
        if (manager == nullptr)
            continue;
        manager->addBackgroundTask(SmartPointer<BackgroundTask>(new Counting(&done)));
        EXPECT_TRUE(manager->waitForBackgroundTasks());
    }
    return done.load();
}

// The last fini of each process-wide manager asked for at once from a task of the other one: each
// end would wait for the other's worker, which is inside the other end. Both are refused with an
// ERROR, both managers still run their tasks, and the main thread's fini then ends each.
TEST(ConcurrencyBackgroundTasks, LastFinisCrossedBetweenTheTwoManagersWorkerThreadsAreRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    meshfold::testing::inAChildProcess([] {
        ::alarm(20); // a hang ends the child by SIGALRM rather than blocking the test
        cstdrq_test::LogCapture log;
        ASSERT_NO_FATAL_FAILURE(startBothManagers());
        struct Crossing {
            std::atomic<int> arrived{0};
            std::atomic<int> general{-1};
            std::atomic<int> files{-1};
            // Each task asks once both are running, so each end finds the other's worker busy.
            void meet() {
                arrived.fetch_add(1);
                while (arrived.load() != 2)
                    std::this_thread::yield();
            }
        };
        const auto crossing = std::make_shared<Crossing>();
        BgTaskManager::borrow()->addBackgroundTask(SmartPointer<BackgroundTask>(new GeneralBackgroundTask(
            [crossing](bool&) {
                crossing->meet();
                crossing->files = FileIOTaskManager::fini() ? 1 : 0;
            },
            [](bool&) {})));
        FileIOTaskManager::borrow()->addBackgroundTask(SmartPointer<BackgroundTask>(new GeneralBackgroundTask(
            [crossing](bool&) {
                crossing->meet();
                crossing->general = BgTaskManager::fini() ? 1 : 0;
            },
            [](bool&) {})));
        ASSERT_TRUE(meshfold::testing::eventually(
            [&crossing] { return crossing->general.load() != -1 && crossing->files.load() != -1; }, BOUND_MS));
        EXPECT_EQ(crossing->general.load(), 0);
        EXPECT_EQ(crossing->files.load(), 0);
        EXPECT_THAT(log.lines(), testing::Contains(testing::HasSubstr(
                                     "ERROR|[CStdRQ] TaskManager::fini called from a worker of another task manager")));
        EXPECT_EQ(runATaskOnEachProcessWideManager(), 2);
        EXPECT_TRUE(BgTaskManager::fini());
        EXPECT_TRUE(FileIOTaskManager::fini());
    });
}

// The last fini of a process-wide manager asked for on a thread that is neither the main thread nor
// a worker: its end would run the manager's main-thread parts there. It is refused with an ERROR and
// nothing counted; a main-thread part queued before stays queued, and the main thread's fini ends
// the manager and runs it on the main thread.
TEST(ConcurrencyBackgroundTasks, ALastFiniOnAPlainThreadIsRefusedAndMainThreadPartsStayOnTheMainThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    meshfold::testing::inAChildProcess([] {
        ::alarm(20);
        cstdrq_test::LogCapture log;
        ASSERT_TRUE(BgTaskManager::init());
        ASSERT_TRUE(BgTaskManager::borrow()->startThreads(1));
        std::atomic<int> ranOnMain{-1};
        BgTaskManager::borrow()->addMainThreadTask(SmartPointer<BackgroundTask>(new GeneralBackgroundTask(
            [](bool&) {},
            [&ranOnMain](bool&) { ranOnMain = core::threading::MainThreadTracker::isCurrentThreadMain() ? 1 : 0; })));
        int answer = -1;
        std::thread plain([&answer] { answer = BgTaskManager::fini() ? 1 : 0; });
        plain.join();
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(ranOnMain.load(), -1);
        EXPECT_THAT(log.lines(), testing::Contains(std::string(
                                     "ERROR|[CStdRQ] TaskManager::fini called off the main thread, where the end would "
                                     "run the manager's main-thread parts; refused\n")));
        ASSERT_TRUE(BgTaskManager::exists());
        EXPECT_TRUE(BgTaskManager::fini());
        EXPECT_EQ(ranOnMain.load(), 1);
        EXPECT_FALSE(BgTaskManager::exists());
    });
}

// The last end of each manager (the two process-wide managers' last fini, finiTaskManager) asked
// for on each kind of thread, with the task manager and both process-wide managers running, one
// worker each. Admitted on the main thread; an end that runs main-thread parts is refused on any
// other thread; every end that joins or waits for threads is refused on a thread one of them may be
// waiting for: a worker of its own or of the other background manager, a worker of the task
// manager's queues, the timer thread. A refused end leaves its manager running (it still runs a
// task) and counted, and the main thread's end then ends it.
TEST(ConcurrencyBackgroundTasks, ALastEndIsDecidedOnTheThreadThatAsksForIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    enum class Ended : uint8_t { General, Files, TaskManager };
    enum class Asker : uint8_t { MainThread, PlainThread, GeneralWorker, FilesWorker, QueueWorker, TimerThread };
    struct Case {
        Ended ended;
        Asker asker;
        // A part of the ERROR of a refusal; null where the end is admitted.
        const char* refusal;
    };
    const char* const own = "TaskManager::fini called from one of the manager's own background tasks";
    const char* const other = "TaskManager::fini called from a worker of another task manager";
    const char* const awaited = "TaskManager::fini called on a thread the manager's workers may wait for";
    const char* const offMain = "TaskManager::fini called off the main thread";
    const char* const ownThread = "finiTaskManager called from a thread of the task manager";
    const Case cases[] = {
        {Ended::General, Asker::MainThread, nullptr},
        {Ended::Files, Asker::MainThread, nullptr},
        {Ended::TaskManager, Asker::MainThread, nullptr},
        {Ended::General, Asker::PlainThread, offMain},
        {Ended::Files, Asker::PlainThread, offMain},
        {Ended::TaskManager, Asker::PlainThread, nullptr},
        {Ended::General, Asker::GeneralWorker, own},
        {Ended::Files, Asker::GeneralWorker, other},
        {Ended::TaskManager, Asker::GeneralWorker, nullptr},
        {Ended::General, Asker::FilesWorker, other},
        {Ended::Files, Asker::FilesWorker, own},
        {Ended::TaskManager, Asker::FilesWorker, nullptr},
        {Ended::General, Asker::QueueWorker, awaited},
        {Ended::Files, Asker::QueueWorker, awaited},
        {Ended::TaskManager, Asker::QueueWorker, ownThread},
        {Ended::General, Asker::TimerThread, awaited},
        {Ended::Files, Asker::TimerThread, awaited},
        {Ended::TaskManager, Asker::TimerThread, ownThread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "end " << static_cast<int>(c.ended) << " asked on thread kind "
                                        << static_cast<int>(c.asker));
        meshfold::testing::inAChildProcess([&c] {
            ::alarm(20); // a hang ends the child by SIGALRM rather than blocking the test
            cstdrq_test::LogCapture log;
            ASSERT_TRUE(Concurrency::initTaskManager(false));
            ASSERT_NO_FATAL_FAILURE(startBothManagers());
            // What the asking thread reads and writes; it outlives the ask on every thread.
            struct Asking {
                Ended ended;
                std::atomic<bool> asked{false};
                std::atomic<int> answer{-1};
                void ask() {
                    if (asked.exchange(true))
                        return; // a periodic task asks once
                    bool done = false;
                    switch (ended) {
                    case Ended::General:
                        done = BgTaskManager::fini();
                        break;
                    case Ended::Files:
                        done = FileIOTaskManager::fini();
                        break;
                    case Ended::TaskManager:
                        done = Concurrency::finiTaskManager();
                        break;
                    }
                    answer = done ? 1 : 0;
                }
            };
            const auto asking = std::make_shared<Asking>();
            asking->ended = c.ended;
            const auto onWorker = [&asking](TaskManager& manager) {
                manager.addBackgroundTask(SmartPointer<BackgroundTask>(
                    new GeneralBackgroundTask([asking](bool&) { asking->ask(); }, [](bool&) {})));
            };
            Concurrency::PeriodicTaskId periodic;
            switch (c.asker) {
            case Asker::MainThread:
                asking->ask();
                break;
            case Asker::PlainThread:
                std::thread([&asking] { asking->ask(); }).join();
                break;
            case Asker::GeneralWorker:
                onWorker(*BgTaskManager::borrow());
                break;
            case Asker::FilesWorker:
                onWorker(*FileIOTaskManager::borrow());
                break;
            case Asker::QueueWorker: {
                const Concurrency::TaskRef task = Concurrency::beginCreateTask(
                    Concurrency::QueueType::Background,
                    [](Concurrency::TaskContext& context) { static_cast<Asking*>(context.userData)->ask(); },
                    asking.get(), false);
                ASSERT_TRUE(task);
                Concurrency::finishCreateTask(task);
                break;
            }
            case Asker::TimerThread:
                periodic = Concurrency::addPeriodicTask([](void* data) { static_cast<Asking*>(data)->ask(); },
                                                        asking.get(), 60000);
                ASSERT_TRUE(periodic.isValid());
                break;
            }
            ASSERT_TRUE(meshfold::testing::eventually([&asking] { return asking->answer.load() != -1; }, BOUND_MS));
            if (periodic.isValid()) {
                EXPECT_EQ(Concurrency::stopPeriodicTask(periodic), Concurrency::PeriodicStop::Stopped);
            }
            EXPECT_EQ(asking->answer.load(), c.refusal == nullptr ? 1 : 0);
            if (c.refusal != nullptr) {
                EXPECT_THAT(log.lines(), testing::Contains(testing::AllOf(testing::StartsWith("ERROR|"),
                                                                          testing::HasSubstr(c.refusal))));
            }
            // Whatever was refused still runs, and the main thread ends it.
            EXPECT_EQ(runATaskOnEachProcessWideManager(),
                      (BgTaskManager::exists() ? 1 : 0) + (FileIOTaskManager::exists() ? 1 : 0));
            EXPECT_EQ(BgTaskManager::exists(), c.ended != Ended::General || c.refusal != nullptr);
            EXPECT_EQ(FileIOTaskManager::exists(), c.ended != Ended::Files || c.refusal != nullptr);
            EXPECT_EQ(Concurrency::isTaskManagerInitialized(), c.ended != Ended::TaskManager || c.refusal != nullptr);
            if (BgTaskManager::exists()) {
                EXPECT_TRUE(BgTaskManager::fini());
            }
            if (FileIOTaskManager::exists()) {
                EXPECT_TRUE(FileIOTaskManager::fini());
            }
            if (Concurrency::isTaskManagerInitialized()) {
                EXPECT_TRUE(Concurrency::finiTaskManager());
            }
        });
    }
}

// A thread the system refuses fails the whole start: it answers false, the workers made before the
// refusal are sent away before their first step (the observer never hears of them) and joined, so
// nothing runs or is counted, the caller's retry asks for the whole count again and the shut-down
// ends.
TEST(ConcurrencyBackgroundTasks, AThreadTheSystemRefusesIsNotCountedAndShutdownEnds) {
    struct Case {
        const char* how;
        int64_t madeBeforeFailing;
    };
    for (const Case& c : {Case{"startThreads", 0}, Case{"startThreads", 1}, Case{"startThreads", 3},
                          Case{"setNumberOfThreads", 0}, Case{"setNumberOfThreads", 2}}) {
        SCOPED_TRACE(testing::Message() << c.how << " with " << c.madeBeforeFailing << " made");
        cstdrq_test::LogCapture log;
        TaskManager manager;
        SmartPointer<Observer> observer(new Observer);
        platform::failThreadCreationsForTesting(c.madeBeforeFailing);
        const bool started =
            std::string(c.how) == "startThreads"
                ? manager.startThreads("Refused", 4, SmartPointer<TaskManager::ThreadObserver>(observer))
                : manager.setNumberOfThreads(4);
        platform::failThreadCreationsForTesting(-1);
        EXPECT_FALSE(started);
        EXPECT_EQ(manager.numRunningThreads(), 0);
        EXPECT_EQ(manager.numUnstoppedThreads(), 0);
        EXPECT_THAT(log.lines(), testing::Contains(testing::StartsWith("ERROR|[CStdRQ] Failed to create thread")));
        {
            std::lock_guard lock(observer->mutex);
            EXPECT_TRUE(observer->started.empty());
        }
        EXPECT_EQ(observer->ended.load(), 0);
        const bool again = std::string(c.how) == "startThreads"
                               ? manager.startThreads("Again", 4, SmartPointer<TaskManager::ThreadObserver>(observer))
                               : manager.setNumberOfThreads(4);
        EXPECT_TRUE(again);
        EXPECT_EQ(manager.numRunningThreads(), 4);
        manager.waitForBackgroundTasks();
        manager.shutdown();
        EXPECT_EQ(manager.numRunningThreads(), 0);
        if (std::string(c.how) == "startThreads") {
            EXPECT_EQ(observer->ended.load(), 4);
        }
    }
}

// Only threads not yet told to stop can be: a larger count (or a negative one) is said and cut,
// so the counts never go below zero and the shut-down ends (it used to queue stop tokens for
// about 2^32 turns).
TEST(ConcurrencyBackgroundTasks, StopThreadsStopsAtMostTheThreadsNotToldYet) {
    struct Case {
        int asked;
        int unstoppedAfter;
        const char* line;
    };
    for (const Case& c :
         {Case{5, 0,
               "WARNING|[CStdRQ] TaskManager::stopThreads: asked to stop 5 threads, 2 not told to stop yet; "
               "stopping 2\n"},
          Case{-1, 2,
               "WARNING|[CStdRQ] TaskManager::stopThreads: asked to stop -1 threads, 2 not told to stop yet; "
               "stopping 0\n"}}) {
        SCOPED_TRACE(c.asked);
        cstdrq_test::LogCapture log;
        TaskManager manager;
        ASSERT_TRUE(manager.startThreads(2));
        manager.stopThreads(c.asked);
        EXPECT_EQ(manager.numUnstoppedThreads(), c.unstoppedAfter);
        EXPECT_THAT(log.lines(), testing::Contains(c.line));
        manager.stopThreads(1);
        EXPECT_GE(manager.numUnstoppedThreads(), 0);
        manager.shutdown();
        EXPECT_EQ(manager.numRunningThreads(), 0);
        EXPECT_EQ(manager.numUnstoppedThreads(), 0);
    }
}

// A manager that is shut down starts nothing again: a late start answers false with a line, as
// its other late calls do nothing (it used to be a fatal assertion).
TEST(ConcurrencyBackgroundTasks, LateStartsAfterShutdownAreRefusedWithALine) {
    cstdrq_test::LogCapture log;
    TaskManager manager;
    ASSERT_TRUE(manager.startThreads(1));
    manager.shutdown();
    EXPECT_FALSE(manager.startThreads("Late", 2));
    EXPECT_FALSE(manager.setNumberOfThreads(3));
    EXPECT_EQ(manager.numRunningThreads(), 0);
    EXPECT_EQ(manager.numUnstoppedThreads(), 0);
    EXPECT_THAT(log.lines(), testing::Contains("WARNING|[CStdRQ] TaskManager::startThreads: the manager is shut "
                                               "down; no thread is started\n"));
    EXPECT_THAT(log.lines(), testing::Contains("WARNING|[CStdRQ] TaskManager::setNumberOfThreads: the manager is "
                                               "shut down; no thread is started\n"));
}

// A start asked for while stopAll is under way (by a main-thread part its tick runs) is refused as
// one after shutdown is: the stop would otherwise wait for a thread it never told to stop.
TEST(ConcurrencyBackgroundTasks, StartsAskedForDuringAStopAreRefusedWithALine) {
    const struct {
        const char* where;
        bool (*start)(TaskManager& manager);
    } cases[] = {
        {"startThreads", [](TaskManager& manager) { return manager.startThreads("Late", 1); }},
        {"setNumberOfThreads", [](TaskManager& manager) { return manager.setNumberOfThreads(2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        cstdrq_test::LogCapture log;
        TaskManager manager;
        ASSERT_TRUE(manager.startThreads(1));
        int answered = -1;
        manager.addBackgroundTask(SmartPointer<BackgroundTask>(
            new GeneralBackgroundTask([](bool&) {},
                                      [&](bool&) {
                                          answered = c.start(manager) ? 1 : 0;
                                          // A thread started here was told nothing: stop it, so the
                                          // stop under way ends.
                                          if (answered == 1)
                                              manager.stopThreads(manager.numUnstoppedThreads());
                                      })));
        ASSERT_TRUE(meshfold::testing::eventually([&] { return manager.numMainThreadTasks() == 1; }, BOUND_MS));
        manager.stopAll();
        EXPECT_EQ(answered, 0);
        EXPECT_EQ(manager.numRunningThreads(), 0);
        EXPECT_THAT(log.lines(), testing::Contains("WARNING|[CStdRQ] TaskManager::" + std::string(c.where) +
                                                   ": the manager is stopping; no thread is started\n"));
    }
}

// Workers told to stop keep their slots until the tick joins them, so starts between two ticks can
// ask for more slots than are free: such a start starts nothing and says so, never fatal; after
// the tick the slots are free again.
TEST(ConcurrencyBackgroundTasks, StartsBeyondTheFreeSlotsAreRefusedWithALine) {
    const struct {
        const char* where;
        bool (*start)(TaskManager& manager, int count);
    } cases[] = {
        {"startThreads", [](TaskManager& manager, int count) { return manager.startThreads("More", count); }},
        {"setNumberOfThreads",
         [](TaskManager& manager, int count) {
             return manager.setNumberOfThreads(manager.numUnstoppedThreads() + count);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        cstdrq_test::LogCapture log;
        TaskManager manager;
        ASSERT_TRUE(manager.startThreads(10));
        EXPECT_FALSE(c.start(manager, 7));
        EXPECT_EQ(manager.numRunningThreads(), 10);
        EXPECT_EQ(manager.numUnstoppedThreads(), 10);
        // Up and down between two ticks: the stopped workers hold their slots until the tick.
        bool refused = false;
        for (int cycle = 0; cycle != 8; ++cycle) {
            refused = !manager.setNumberOfThreads(4) || refused;
            EXPECT_TRUE(manager.setNumberOfThreads(1));
        }
        EXPECT_TRUE(refused);
        EXPECT_LE(manager.numRunningThreads(), TaskManager::MAX_THREADS_NUM);
        EXPECT_EQ(manager.numUnstoppedThreads(), 1);
        EXPECT_THAT(log.lines(), testing::Contains(testing::HasSubstr(
                                     "WARNING|[CStdRQ] TaskManager::" + std::string(c.where) +
                                     ": 7 more threads asked for, 10 of 16 slots taken (10 workers not told to stop")));
        ASSERT_TRUE(meshfold::testing::eventually(
            [&] {
                manager.tick();
                return manager.numRunningThreads() == 1;
            },
            BOUND_MS));
        EXPECT_TRUE(c.start(manager, 7));
        EXPECT_EQ(manager.numRunningThreads(), 8);
        manager.stopAll();
        EXPECT_EQ(manager.numRunningThreads(), 0);
    }
}

TEST(ConcurrencyBackgroundTasksDeathTest, WaitingOffTheMainThreadIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            TaskManager manager;
            std::thread other([&] { manager.waitForBackgroundTasks(); });
            other.join();
        },
        cstdrq_test::literalPattern("ASSERTION FAILED: MainThreadTracker::isCurrentThreadMain()"));
}
} // namespace

} // namespace background_task_manager_tests
