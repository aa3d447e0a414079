#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "cstdrq/cstdrq.hpp"
#include "cstdrq/debug_filter.hpp"
#include "cstdrq/fini_job.hpp"
#include "cstdrq/memory/allocator.hpp"
#include "cstdrq/zq_util.hpp"
#include "cstdrq_test_support.hpp"
#include "platform/environment.hpp"
#include "platform/text_conversion.hpp"
#include "testing/failing_allocation.hpp"
#include "testing/in_a_child_process.hpp"
#include "testing/subprocess.hpp"
#include "testing/temp_dir.hpp"

namespace {
std::vector<std::string> g_ran;

class RecordingJob : public FiniJob {
public:
    RecordingJob(Made made, std::string name, bool result, bool registersAnother = false)
        : FiniJob(made), m_name(std::move(name)), m_result(result), m_registersAnother(registersAnother) {}
    ~RecordingJob() override { g_ran.push_back("deleted " + m_name); }

    bool fini() override {
        g_ran.push_back(m_name);
        if (m_registersAnother)
            FiniJob::make<RecordingJob>("late", true);
        return m_result;
    }

private:
    std::string m_name;
    bool m_result;
    bool m_registersAnother;
};

// Running the fini jobs runs the process's own too (the root watcher's release among them), so
// these tests run them in a child process.
TEST(FiniJob, RunAllRunsEveryJobInOrderOnce) {
    meshfold::testing::inAChildProcess([] {
        struct Case {
            const char* name;
            std::vector<bool> results;
            bool expected;
        };
        const Case cases[] = {
            {"no job", {}, true},
            {"all succeed", {true, true}, true},
            {"one fails, the next still runs", {true, false, true}, false},
            {"the first fails", {false, true}, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            g_ran.clear();
            std::vector<std::string> expectedRuns;
            for (std::size_t i = 0; i < c.results.size(); ++i) {
                FiniJob::make<RecordingJob>("job" + std::to_string(i), c.results[i]);
                expectedRuns.push_back("job" + std::to_string(i));
                expectedRuns.push_back("deleted job" + std::to_string(i));
            }
            EXPECT_EQ(FiniJob::runAll(), c.expected);
            EXPECT_EQ(g_ran, expectedRuns);
            g_ran.clear();
            EXPECT_TRUE(FiniJob::runAll()); // the list is gone
            EXPECT_TRUE(g_ran.empty());
        }
    });
}

TEST(FiniJob, AJobRegisteredWhileTheJobsRunJoinsThePass) {
    meshfold::testing::inAChildProcess([] {
        g_ran.clear();
        FiniJob::make<RecordingJob>("first", true, true);
        FiniJob::make<RecordingJob>("second", true);
        EXPECT_TRUE(FiniJob::runAll());
        EXPECT_EQ(g_ran, (std::vector<std::string>{"first", "deleted first", "second", "deleted second", "late",
                                                   "deleted late"}));
    });
}

// Counts the jobs made, run and deleted.
struct JobCounts {
    int made = 0;
    int ran = 0;
    int deleted = 0;
};
JobCounts g_jobCounts;

class CountedJob : public FiniJob {
public:
    explicit CountedJob(Made made) : FiniJob(made) { ++g_jobCounts.made; }
    ~CountedJob() override { ++g_jobCounts.deleted; }
    bool fini() override {
        ++g_jobCounts.ran;
        return true;
    }
};

// A registration that runs short leaves nothing made: with each allocation of `make` failing in
// turn (the job, the list, the list's room), either the job is registered and later run and deleted
// once, or the exception reaches the caller and whatever was made of the job is deleted at once.
TEST(FiniJob, ARegistrationThatRunsShortLeavesNoJobBehind) {
    meshfold::testing::inAChildProcess([] {
        meshfold::testing::forEachFailingAllocation([](std::size_t index) {
            SCOPED_TRACE("allocation " + std::to_string(index) + " fails");
            FiniJob::runAll(); // no list: the registration grows a new one
            g_jobCounts = JobCounts{};
            bool threw = false;
            {
                const meshfold::testing::FailingAllocation failing(index);
                try {
                    FiniJob::make<CountedJob>();
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
            }
            EXPECT_EQ(g_jobCounts.made, g_jobCounts.deleted + (threw ? 0 : 1)) << "a job made and kept unrun";
            EXPECT_TRUE(FiniJob::runAll());
            EXPECT_EQ(g_jobCounts.ran, threw ? 0 : 1);
            EXPECT_EQ(g_jobCounts.made, g_jobCounts.deleted);
        });
    });
}

// Counts its runs; made on several threads at once.
class CountingJob : public FiniJob {
public:
    CountingJob(Made made, std::atomic<int>& ran) : FiniJob(made), m_ran(ran) {}
    bool fini() override {
        ++m_ran;
        return true;
    }

private:
    std::atomic<int>& m_ran;
};

// Libraries register their jobs on worker threads while the jobs run on another (an early runAll,
// or the exit): every job is run once, none is lost or run twice, and the list stays whole.
TEST(FiniJob, JobsRegisteredConcurrentlyWithTheRunsRunOnceEach) {
    meshfold::testing::inAChildProcess([] {
        constexpr int THREADS = 3;
        constexpr int JOBS_PER_THREAD = 400;
        std::atomic<int> ran{0};
        std::atomic<int> made{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&] {
                for (int job = 0; job < JOBS_PER_THREAD; ++job) {
                    FiniJob::make<CountingJob>(ran);
                    ++made;
                }
            });
        while (made.load() < THREADS * JOBS_PER_THREAD)
            EXPECT_TRUE(FiniJob::runAll());
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_TRUE(FiniJob::runAll());
        EXPECT_EQ(ran.load(), THREADS * JOBS_PER_THREAD);
    });
}

namespace {
// The held jobs that exist (made and not yet deleted); touched only by the thread that makes the
// jobs and by the run that deletes them, one at a time in each test.
std::vector<FiniJob*> g_jobsMade;

// A job that holds its run until it is let go.
class HeldJob : public FiniJob {
public:
    HeldJob(Made made, std::atomic<bool>& running, std::atomic<bool>& release)
        : FiniJob(made), m_running(running), m_release(release) {
        g_jobsMade.push_back(this);
    }
    ~HeldJob() override { std::erase(g_jobsMade, this); }
    bool fini() override {
        m_running = true;
        while (!m_release.load())
            std::this_thread::yield();
        return true;
    }

private:
    std::atomic<bool>& m_running;
    std::atomic<bool>& m_release;
};
} // namespace

// A second thread's run, while the first still runs the job it took, runs what is left and returns
// without waiting for that job (it might be the job's own worker); the first run returns after it.
TEST(FiniJob, ARunOnAnotherThreadWhileARunIsUnderWayReturnsWithoutWaitingForItsJob) {
    meshfold::testing::inAChildProcess([] {
        FiniJob::runAll();
        std::atomic<bool> running{false}, release{false}, firstReturned{false};
        std::atomic<int> ran{0};
        FiniJob::make<HeldJob>(running, release);
        std::thread first([&] {
            FiniJob::runAll();
            firstReturned = true;
        });
        while (!running.load())
            std::this_thread::yield();
        FiniJob::make<CountingJob>(ran);
        std::atomic<bool> secondReturned{false};
        std::thread second([&] {
            FiniJob::runAll();
            secondReturned = true;
        });
        for (int i = 0; i < 20000 && !secondReturned.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(secondReturned.load());
        EXPECT_EQ(ran.load(), 1); // the second run ran what was left
        EXPECT_FALSE(firstReturned.load());
        release = true;
        first.join();
        second.join();
        EXPECT_TRUE(firstReturned.load());
    });
}

namespace {
// A job whose work ends by a throw.
class ThrowingJob : public FiniJob {
public:
    ThrowingJob(Made made, std::atomic<int>& deleted) : FiniJob(made), m_deleted(deleted) {}
    ~ThrowingJob() override { ++m_deleted; }
    bool fini() override { throw std::runtime_error("job failed"); }

private:
    std::atomic<int>& m_deleted;
};

// Runs `run` on a thread and waits up to 20 s for it; false when it did not return (the thread is
// then left behind, and the child process ends with the failure).
bool returnsOnAThread(const std::function<void()>& run) {
    std::atomic<bool> returned{false};
    std::thread thread([&] {
        run();
        returned = true;
    });
    for (int i = 0; i < 20000 && !returned.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!returned.load()) {
        thread.detach();
        return false;
    }
    thread.join();
    return true;
}
} // namespace

// Whether the log holds an ERROR line that says `text`.
bool loggedAnError(const cstdrq_test::LogCapture& log, const std::string& text) {
    for (const std::string& line : log.lines())
        if (line.rfind("ERROR", 0) == 0 && line.find(text) != std::string::npos)
            return true;
    return false;
}

// A job whose work throws, on a worker or on this thread, is logged as an ERROR, deleted and
// counted as failed: the run goes on with the jobs after it and answers false, and a later run on
// another thread finds nothing of it still running.
TEST(FiniJob, AJobEndedByAThrowIsNoLongerRunningForAnotherThreadsRun) {
    struct Case {
        const char* name;
        bool onAWorker;
    };
    for (const Case c : {Case{"run on a worker", true}, Case{"run on this thread", false}}) {
        SCOPED_TRACE(c.name);
        meshfold::testing::inAChildProcess([&c] {
            FiniJob::runAll();
            std::atomic<int> deleted{0}, ran{0};
            std::atomic<bool> answered{true}, thrown{false};
            FiniJob::make<ThrowingJob>(deleted);
            FiniJob::make<CountingJob>(ran);
            const cstdrq_test::LogCapture log;
            const auto run = [&] {
                try {
                    answered = FiniJob::runAll();
                } catch (...) {
                    thrown = true;
                }
            };
            if (c.onAWorker)
                std::thread(run).join();
            else
                run();
            EXPECT_FALSE(thrown.load()) << "the job's throw reached the run's caller";
            EXPECT_FALSE(answered.load());
            EXPECT_EQ(deleted.load(), 1);
            EXPECT_EQ(ran.load(), 1) << "the job after the throwing one did not run";
            EXPECT_TRUE(loggedAnError(log, "job failed")) << log.text();
            FiniJob::make<CountingJob>(ran);
            ASSERT_TRUE(returnsOnAThread([] { FiniJob::runAll(); })) << "the later run waits for the thrown job";
            EXPECT_EQ(ran.load(), 2);
        });
    }
}

namespace {
// The two ways a job's thread runs the fini jobs: directly, or through the allocator's public end,
// which then ends the memory tracker.
struct WayToRunTheJobs {
    const char* name;
    void (*run)();
    bool endsTheTracker;
};
const WayToRunTheJobs kWaysToRunTheJobs[] = {
    {"runAll", [] { FiniJob::runAll(); }, false},
    {"the allocator's end", [] { ZQ::Allocator::fini(); }, true},
};

// Runs `body` for each way to run the jobs, each in a child process whose own jobs have already run,
// so the jobs the body makes are the only ones.
template <typename Body>
void forEachWayInAChildProcess(Body body) {
    for (const WayToRunTheJobs& way : kWaysToRunTheJobs) {
        SCOPED_TRACE(way.name);
        meshfold::testing::inAChildProcess([&] {
            FiniJob::runAll();
            body(way);
        });
    }
}

} // namespace

// A job that throws, run by either way: the throw stays inside the run (logged as an ERROR), the
// jobs after it run, and what the way does after the jobs (the tracker's exit sequence) still runs.
TEST(FiniJob, AJobThatThrowsLeavesTheRestOfTheWayToRun) {
    forEachWayInAChildProcess([](const WayToRunTheJobs& way) {
        ASSERT_NE(ZQ::Allocator::memoryDebug(), nullptr);
        std::atomic<int> deleted{0}, ran{0};
        FiniJob::make<ThrowingJob>(deleted);
        FiniJob::make<CountingJob>(ran);
        const cstdrq_test::LogCapture log;
        try {
            way.run();
        } catch (...) {
            ADD_FAILURE() << "the job's throw reached the run's caller";
        }
        EXPECT_EQ(deleted.load(), 1);
        EXPECT_EQ(ran.load(), 1) << "the job after the throwing one did not run";
        EXPECT_TRUE(loggedAnError(log, "job failed")) << log.text();
        EXPECT_EQ(ZQ::Allocator::memoryDebug() == nullptr, way.endsTheTracker) << "the tracker's exit sequence";
    });
}

namespace {
// A job that reaches a cancellation point of its thread.
class CancellationPointJob : public FiniJob {
public:
    CancellationPointJob(Made made, std::atomic<int>& passed) : FiniJob(made), m_passed(passed) {}
    bool fini() override {
        ::pthread_testcancel();
        ++m_passed;
        return true;
    }

private:
    std::atomic<int>& m_passed;
};

std::atomic<bool> g_cancelledRoadReturned{false};

// Runs `road` on a thread of its own whose cancellation has been asked for before the road starts,
// then reaches a cancellation point. True when the road returned and the thread ended cancelled.
bool roadReturnsAndTheThreadEndsCancelled(void (*road)()) {
    g_cancelledRoadReturned = false;
    pthread_t thread;
    const auto body = [](void* argument) -> void* {
        ::pthread_cancel(::pthread_self());
        reinterpret_cast<void (*)()>(argument)();
        g_cancelledRoadReturned = true;
        ::pthread_testcancel();
        return nullptr;
    };
    if (::pthread_create(&thread, nullptr, body, reinterpret_cast<void*>(road)) != 0)
        return false;
    void* result = nullptr;
    ::pthread_join(thread, &result);
    return g_cancelledRoadReturned.load() && result == PTHREAD_CANCELED;
}

std::atomic<int> g_leakCallbacksPassed{0};
} // namespace

// The thread that runs a step of the exit's roads (a fini job, the leak callback) is cancelled, and
// the step reaches a cancellation point: the cancellation waits until the road is done (nothing of
// it is lost, and no handler swallows it, which would end the process), then ends the thread.
TEST(FiniJob, AThreadCancelledInsideAStepOfTheExitsRoadsEndsAfterTheRoad) {
    forEachWayInAChildProcess([](const WayToRunTheJobs& way) {
        static std::atomic<int> passed{0}, ran{0};
        static const WayToRunTheJobs* s_way = nullptr;
        s_way = &way;
        FiniJob::make<CancellationPointJob>(passed);
        FiniJob::make<CountingJob>(ran);
        EXPECT_TRUE(roadReturnsAndTheThreadEndsCancelled([] { s_way->run(); }));
        EXPECT_EQ(passed.load(), 1);
        EXPECT_EQ(ran.load(), 1) << "the job after the cancelled one did not run";
        EXPECT_EQ(ZQ::Allocator::memoryDebug() == nullptr, way.endsTheTracker) << "the tracker's exit sequence";
    });
    SCOPED_TRACE("the leak callback");
    meshfold::testing::inAChildProcess([] {
        meshfold::testing::TempDir dir;
        ZQ::Allocator::setLeakReportPath(dir.join("leaks.txt").c_str());
        ZQ::Allocator::setMemoryDebugStage(1);
        ASSERT_NE(ZQ::Allocator::heapAllocate(10, 0), nullptr);
        ZQ::Allocator::setLeakCallback([] {
            ::pthread_testcancel();
            ++g_leakCallbacksPassed;
        });
        EXPECT_TRUE(roadReturnsAndTheThreadEndsCancelled([] { ZQ::Allocator::exitSequence(); }));
        EXPECT_EQ(g_leakCallbacksPassed.load(), 1);
        EXPECT_EQ(ZQ::Allocator::memoryDebug(), nullptr) << "the exit sequence did not end the tracker";
        EXPECT_TRUE(dir.exists("leaks.txt"));
    });
}

namespace {
std::thread* g_stoppedWorker = nullptr;
std::atomic<bool> g_stopWorker{false};

// A job that stops a worker thread and joins it.
class StopWorkerJob : public FiniJob {
public:
    explicit StopWorkerJob(Made made) : FiniJob(made) {}
    bool fini() override {
        g_stopWorker = true;
        g_stoppedWorker->join();
        return true;
    }
};

std::atomic<bool> g_heldRunning{false};

// A job that holds its run until the worker is being stopped.
class HeldUntilStoppingJob : public FiniJob {
public:
    explicit HeldUntilStoppingJob(Made made) : FiniJob(made) {}
    bool fini() override {
        g_heldRunning = true;
        while (!g_stopWorker.load())
            std::this_thread::yield();
        return true;
    }
};

// Which of the two runs starts first: the one whose job stops and joins the worker, or the worker's
// own way out, which then holds a job of its own until the join has begun.
struct RunOrder {
    const char* name;
    bool workersRunFirst;
};
const RunOrder kRunOrders[] = {
    {"the joining run first", false},
    {"the worker's run first", true},
};

// Starts the worker and registers the jobs for `order`; with the worker's run first, returns once
// that run holds its job.
void startTheWorker(const WayToRunTheJobs& way, const RunOrder& order) {
    FiniJob::runAll();
    g_stopWorker = false;
    g_heldRunning = false;
    if (order.workersRunFirst)
        FiniJob::make<HeldUntilStoppingJob>();
    FiniJob::make<StopWorkerJob>();
    g_stoppedWorker = new std::thread([&way, &order] {
        if (!order.workersRunFirst)
            while (!g_stopWorker.load())
                std::this_thread::yield();
        way.run();
    });
    if (order.workersRunFirst)
        while (!g_heldRunning.load())
            std::this_thread::yield();
}
} // namespace

// A job stops a worker whose way out runs the fini jobs (directly or through the allocator's public
// end), whichever run starts first: no run waits for a job that waits for its thread, so both end.
TEST(FiniJob, AJobJoiningAThreadWhoseWayOutRunsTheJobsEnds) {
    for (const WayToRunTheJobs& way : kWaysToRunTheJobs)
        for (const RunOrder& order : kRunOrders) {
            SCOPED_TRACE(std::string(way.name) + ", " + order.name);
            meshfold::testing::inAChildProcess([&way, &order] {
                startTheWorker(way, order);
                ASSERT_TRUE(returnsOnAThread([] { FiniJob::runAll(); }))
                    << "the job and the worker wait for each other";
                delete g_stoppedWorker;
            });
        }
}

// The same at exit: main returns while the worker's way out runs the jobs, and the exit's own run
// takes the job that joins it. The process ends with main's code.
TEST(FiniJob, AJobOfTheExitJoiningAThreadWhoseWayOutRunsTheJobsEnds) {
    for (const WayToRunTheJobs& way : kWaysToRunTheJobs)
        for (const RunOrder& order : kRunOrders) {
            SCOPED_TRACE(std::string(way.name) + ", " + order.name);
            EXPECT_EXIT(
                {
                    startTheWorker(way, order);
                    ::alarm(20); // a run and the job joining its thread that wait for each other end here
                    std::exit(3);
                },
                ::testing::ExitedWithCode(3), "");
        }
}

namespace {
std::atomic<bool> g_slowJobRunning{false};

// A job whose work takes a while and says on the error stream when it is done.
class SlowJob : public FiniJob {
public:
    explicit SlowJob(Made made) : FiniJob(made) {}
    bool fini() override {
        g_slowJobRunning = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const char done[] = "[slow job done]\n";
        (void)!::write(2, done, sizeof(done) - 1);
        return true;
    }
};
} // namespace

// A job that a worker's way out took is under way when main returns: the exit's runs wait for it
// (within a bound), so its work is done before the process ends with main's code.
TEST(FiniJob, AJobAnotherThreadsRunTookEndsBeforeTheExitEnds) {
    for (const WayToRunTheJobs& way : kWaysToRunTheJobs) {
        SCOPED_TRACE(way.name);
        EXPECT_EXIT(
            {
                FiniJob::runAll();
                FiniJob::make<SlowJob>();
                std::thread(way.run).detach();
                while (!g_slowJobRunning.load())
                    std::this_thread::yield();
                ::alarm(20);
                std::exit(3);
            },
            ::testing::ExitedWithCode(3), "\\[slow job done\\]");
    }
}

// A child made by fork() while a worker's run has a job under way has only the forking thread: no
// thread of it will end that job, so its exit does not wait for it, and it ends at once with its own
// code.
TEST(FiniJob, AChildForkedWhileAnotherThreadsJobRunsEndsWithoutWaitingForIt) {
    EXPECT_EXIT(
        {
            static std::atomic<bool> running{false};
            static std::atomic<bool> released{false};
            FiniJob::runAll();
            FiniJob::make<HeldJob>(running, released);
            std::thread([] { FiniJob::runAll(); }).detach();
            while (!running.load())
                std::this_thread::yield();
            ::alarm(20);
            const auto start = std::chrono::steady_clock::now();
            const pid_t child = ::fork();
            if (child == 0) {
#if defined(__SANITIZE_ADDRESS__)
                // The job the parent's worker holds is copied here with no thread to own it: the
                // leak check at this child's end is not what the test is about.
                for (FiniJob* job : g_jobsMade)
                    __lsan_ignore_object(job);
#endif
                std::exit(4);
            }
            int status = 0;
            const bool ended = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 4;
            const auto took = std::chrono::steady_clock::now() - start;
            released = true;
            // A child that waited would take the exit's whole bound for other runs (5 s); the
            // margin below it covers a slow leak check at the child's end on a loaded machine.
            const bool atOnce = took < std::chrono::seconds(4);
            (void)!::write(2, atOnce ? "[child ended at once]\n" : "[child waited]\n", atOnce ? 22 : 15);
            // Ended without the exit's run: the worker's job, released above, erases itself from
            // this program's list of jobs made, which an exit would be destroying meanwhile.
            std::_Exit(ended ? 3 : 1);
        },
        ::testing::ExitedWithCode(3), "\\[child ended at once\\]");
}

namespace {
// A job that waits until every job of its kind is under way, then runs the fini jobs itself.
class NestingJob : public FiniJob {
public:
    NestingJob(Made made, std::atomic<int>& underWay, int jobs, void (*nestedRun)())
        : FiniJob(made), m_underWay(underWay), m_jobs(jobs), m_nestedRun(nestedRun) {}
    bool fini() override {
        ++m_underWay;
        while (m_underWay.load() < m_jobs)
            std::this_thread::yield();
        m_nestedRun();
        return true;
    }

private:
    std::atomic<int>& m_underWay;
    int m_jobs;
    void (*m_nestedRun)();
};
} // namespace

// Two jobs that each run the fini jobs (directly, or through the allocator's public end), taken by
// runs on two threads at once: neither nested run waits for the other's job, and both runs return
// with no job left.
TEST(FiniJob, NestedRunsInJobsTakenConcurrentlyOnTwoThreadsReturn) {
    forEachWayInAChildProcess([](const WayToRunTheJobs& c) {
        std::atomic<int> underWay{0}, returned{0}, ran{0};
        FiniJob::make<NestingJob>(underWay, 2, c.run);
        FiniJob::make<NestingJob>(underWay, 2, c.run);
        FiniJob::make<CountingJob>(ran);
        const auto run = [&] {
            FiniJob::runAll();
            ++returned;
        };
        std::thread other(run);
        std::thread mine(run);
        // Runs that wait for each other never return; the child then ends with the failure.
        for (int i = 0; i < 20000 && returned.load() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (returned.load() < 2) {
            ADD_FAILURE() << "the runs wait for each other";
            other.detach();
            mine.detach();
            return;
        }
        other.join();
        mine.join();
        EXPECT_EQ(ran.load(), 1);
    });
}

TEST(CoreStartup, StaticObjectsSeeTheCoreAndExitWorkRunsInOrder) {
    const meshfold::testing::ProcessResult result = meshfold::testing::runProcess(CSTDRQ_STARTUP_PROBE, {});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The critical-error handler stays installed through the fini jobs and is gone at the end.
    EXPECT_EQ(result.out, "static object: core started, main thread known\n"
                          "main, handler installed\n"
                          "static object destroyed, handler installed\n"
                          "job from a static object, root watcher released, handler installed\n"
                          "job from main, root watcher released, handler installed\n"
                          "job registered while the jobs run, root watcher released, handler installed\n"
                          "after exit: core shut down, no handler\n");
}

// A job that throws in the exit's run of the jobs, or in the core's shut-down's run of the jobs
// registered after it: the throw stays inside the run (the log line it makes is checked by the
// FiniJob tests; here the logger's sinks are already let go), the jobs after it run, the exit goes
// on to its end and the process ends with main's code.
TEST(CoreStartup, AJobThatThrowsAtExitLeavesTheJobsAfterItAndTheExitToRun) {
    const meshfold::testing::ProcessResult result =
        meshfold::testing::runProcess(CSTDRQ_STARTUP_PROBE, {"--throwing-jobs"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "static object: core started, main thread known\n"
                          "main, handler installed\n"
                          "static object destroyed, handler installed\n"
                          "job from a static object, root watcher released, handler installed\n"
                          "job from main, root watcher released, handler installed\n"
                          "job registered while the jobs run, root watcher released, handler installed\n"
                          "job registered after the jobs ran, root watcher released, no handler\n"
                          "after exit: core shut down, no handler\n")
        << result.err;
}

// A path within the system's 260 units whose UTF-8 form is longer than 260 bytes is captured
// whole before main and kept until the process ends, so a crash report names the program, one
// made during exit too.
TEST(CoreStartup, CapturesANonAsciiExecutablePathLongerInUtf8ThanInUnits) {
    const meshfold::testing::TempDir dir;
    std::string accented;
    for (int i = 0; i < 65; ++i)
        accented += "\xC3\xA9";
    const std::string directory = dir.path() + "/" + accented + "/" + accented;
    std::filesystem::create_directories(directory);
    const std::string program = directory + "/probe";
    std::filesystem::copy_file(CSTDRQ_STARTUP_PROBE, program);
    ASSERT_GT(program.size(), ZQUtil::MAX_PATH_UNITS);

    const meshfold::testing::ProcessResult result = meshfold::testing::runProcess(program, {"--path"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("\nexecutable: " + program + "\n"), std::string::npos) << result.out;
    // And it is still there in the core's shut-down, after the exit work of every static object,
    // where a crash report of another thread is waited for.
    EXPECT_NE(result.out.find("\njob registered after the jobs ran, executable: " + program + "\n"), std::string::npos)
        << result.out;
}

// A switch first read in the core's shut-down finds the registry's table whole, though it was made
// long before (the start-up's system facts and main read it): long paths stay allowed and no
// warning says otherwise.
TEST(CoreStartup, ASwitchFirstReadInTheShutDownFindsTheRegistryWhole) {
    const meshfold::testing::ProcessResult result =
        meshfold::testing::runProcess(CSTDRQ_STARTUP_PROBE, {"--open-at-exit"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("job opening a file, not opened\n"), std::string::npos) << result.out;
    EXPECT_EQ((result.out + result.err).find("Long Paths are disabled"), std::string::npos) << result.out << result.err;
}

// The command line, first read in main (after the core's statics were made), is read again in the
// core's shut-down, after the exit work of every static object: it is still whole there.
TEST(CoreStartup, TheCommandLineFirstReadInMainIsWholeInTheShutDown) {
    const std::string longArgument(64, 'x'); // a text kept on the heap
    const meshfold::testing::ProcessResult result =
        meshfold::testing::runProcess(CSTDRQ_STARTUP_PROBE, {"--command-line-at-exit", longArgument});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::size_t inMain = result.out.find("command line in main: ");
    ASSERT_NE(inMain, std::string::npos) << result.out;
    const std::string said = result.out.substr(inMain + 22, result.out.find('\n', inMain) - inMain - 22);
    EXPECT_NE(said.find(longArgument), std::string::npos) << said;
    EXPECT_NE(result.out.find("command line at exit: " + said + "\n"), std::string::npos) << result.out << result.err;
}

// The wide command line is the narrow one converted exactly, or empty when an argument's bytes are
// not UTF-8: it never holds a look-alike of an argument.
TEST(CoreStartup, TheWideCommandLineIsExactOrEmpty) {
    const struct {
        const char* argument;
        bool wide;
    } cases[] = {{"plain", true}, {"caf\xc3\xa9", true}, {"bad\xff.txt", false}, {"bad\xef\xbf\xbd.txt", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const meshfold::testing::ProcessResult result =
            meshfold::testing::runProcess(CSTDRQ_STARTUP_PROBE, {"--command-line-at-exit", c.argument});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::size_t inMain = result.out.find("command line in main: ");
        ASSERT_NE(inMain, std::string::npos) << result.out;
        const std::string line = result.out.substr(inMain + 22, result.out.find('\n', inMain) - inMain - 22);
        const std::string narrow = line.substr(0, line.rfind(", "));
        const std::size_t units = c.wide ? platform::toUtf16(narrow).size() : 0;
        EXPECT_EQ(line, narrow + ", " + std::to_string(units) + " units wide");
    }
}

// Each case runs in a child process, where the unattended state has not been decided yet; the
// child's exit code is 1 for unattended and 0 for attended.
int unattendedAnswer(const char* value, bool enforce) {
    if (value != nullptr)
        platform::setEnvironmentVariable("ZQ_UNATTENDED_MACHINE", value);
    else
        ::unsetenv("ZQ_UNATTENDED_MACHINE");
    if (enforce)
        CStdRq::enforceUnattended();
    const bool first = CStdRq::checkUnattended();
    // The variable is read once: changing it afterwards changes nothing.
    platform::setEnvironmentVariable("ZQ_UNATTENDED_MACHINE", first ? "attended" : "TRUE");
    return CStdRq::checkUnattended() == first ? (first ? 1 : 0) : 2;
}

TEST(CStdRqDeathTest, UnattendedCheckReadsTheEnvironmentOnce) {
    struct Case {
        const char* value; // null: not set
        bool enforce;
        int expected;
    };
    std::string tooLong(256, 'x');
    tooLong += "TRUE";
    const Case cases[] = {
        {"TRUE", false, 1}, {"MACHINE_IS_TRUE_1", false, 1},
        {"true", false, 0}, {nullptr, false, 0},
        {"", false, 0},     {nullptr, true, 1},
        {"false", true, 1}, {tooLong.c_str(), false, 0}, // longer than the 256-character buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(not set)");
        EXPECT_EXIT(std::_Exit(unattendedAnswer(c.value, c.enforce)), testing::ExitedWithCode(c.expected), "");
    }
}

// Threads that ask at once while the answer is not settled yet (a crash report among them) all get
// the one answer the first settles; the exit code is 1 when every answer was "unattended". The
// child runs the program anew, so the answer is not settled there yet.
TEST(CStdRqThread, UnattendedCheckAskedByThreadsAtOnceGivesOneAnswer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::setEnvironmentVariable("ZQ_UNATTENDED_MACHINE", "TRUE");
            constexpr int kThreads = 8;
            std::atomic<int> ready{0};
            std::atomic<int> unattended{0};
            std::vector<std::thread> threads;
            for (int i = 0; i != kThreads; ++i)
                threads.emplace_back([&] {
                    ready.fetch_add(1);
                    while (ready.load() != kThreads) {
                    }
                    if (CStdRq::checkUnattended())
                        unattended.fetch_add(1);
                });
            for (std::thread& thread : threads)
                thread.join();
            std::_Exit(unattended.load() == kThreads ? 1 : 0);
        },
        testing::ExitedWithCode(1), testing::Not(testing::HasSubstr("data race")));
}

TEST(CStdRqDeathTest, TheSingletonOwnsTheDebugHelpersWhichTheStartUpAlreadyMade) {
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            CStdRq::make();
        },
        cstdrq_test::literalPattern("ASSERTION FAILED: !g_helpers.published() && \"double init\""));
    EXPECT_EXIT(
        {
            DebugHelpers::resetForTesting();
            CStdRq& core = CStdRq::make();
            if (CStdRq::borrow().get() != &core || DebugConfig::find() == nullptr)
                std::_Exit(1);
            CStdRq::destroy();
            std::_Exit(DebugConfig::find() == nullptr ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

TEST(CStdRqDeathTest, EnforcingAfterTheCheckIsFatal) {
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            CStdRq::checkUnattended();
            CStdRq::enforceUnattended();
        },
        "^" +
            cstdrq_test::literalPattern(
                "CRITICAL [CStdRq::enforceUnattended] ASSERTION FAILED: checkedUnattended == false\n") +
            "Critical Error\nApplication ");
}

TEST(CStdRqDeathTest, InvalidParameterIsReportedAsCritical) {
    EXPECT_EXIT(
        {
            cstdrq_test::logToStandardError();
            errno = 0;
            CStdrqInvalidParameterHandler(u"buffer != nullptr", u"strcpy_s: ", u"src/copy.c", 12, 0);
        },
        testing::ExitedWithCode(255),
        "^" +
            cstdrq_test::literalPattern("CRITICAL [CStdrqInvalidParameterHandler] "
                                        "============INVALID PARAMETER===========================\n"
                                        "Invalid parameter detected in call to strcpy_s: buffer != nullptr\n"
                                        " File src/copy.c, Line: 12\n") +
            "Critical Error\nApplication ");
}

TEST(CStdRqDeathTest, TooLongTextsLeaveTheirFieldEmpty) {
    const std::u16string tooLong(256, u'x');
    EXPECT_EXIT(
        {
            cstdrq_test::logToStandardError();
            errno = 0;
            CStdrqInvalidParameterHandler(tooLong.c_str(), nullptr, u"f", 1, 0);
        },
        testing::ExitedWithCode(255),
        cstdrq_test::literalPattern("Invalid parameter detected in call to \n File f, Line: 1\n"));
}
} // namespace
