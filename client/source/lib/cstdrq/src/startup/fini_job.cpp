#include "cstdrq/fini_job.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <cxxabi.h>
#include <pthread.h>

#include "platform/thread_cancellation.hpp"
#include "xj/logger.hpp"

namespace {
// Constant-initialised and never destroyed in effect, so the jobs run at any point of the exit.
constinit std::mutex g_finiJobsMutex;
// Made on the first registration and let go when a run empties it; reached only under the lock.
std::deque<FiniJob*>* g_finiJobs = nullptr;
// Jobs taken off the list whose run has not yet ended them, on every thread and on this one.
constinit std::atomic<int> g_jobsUnderWay{0};
thread_local int t_jobsUnderWay = 0;
// How long the exit waits, over both its runs, for jobs other runs took.
constexpr auto OTHER_RUNS_WAIT = std::chrono::seconds(5);
// When the exit stops waiting for them: set by the exit's first run, kept for the second, so the
// exit as a whole waits the bound once. Ticks of the steady clock; 0 until the first run.
constinit std::atomic<std::chrono::steady_clock::rep> g_exitWaitEnds{0};

// A child made by fork() has only the thread that forked: the jobs other threads had under way
// are not its, and no thread of it will end them. It counts only the forking thread's own.
void countOnlyThisThreadsJobsAfterFork() noexcept { g_jobsUnderWay.store(t_jobsUnderWay); }

// A job taken off the list, counted as under way (from the step that takes it, under the lock)
// until its run has deleted it.
class TakenJob {
public:
    TakenJob() = default;
    explicit TakenJob(FiniJob* job) : m_job(job) {
        // Registered before the count first rises, so every fork() after it sees a settled count.
        [[maybe_unused]] static const int forkHandler =
            ::pthread_atfork(nullptr, nullptr, &countOnlyThisThreadsJobsAfterFork);
        g_jobsUnderWay.fetch_add(1);
        ++t_jobsUnderWay;
    }
    ~TakenJob() {
        if (m_job == nullptr)
            return;
        m_job.reset();
        --t_jobsUnderWay;
        g_jobsUnderWay.fetch_sub(1);
    }
    TakenJob(const TakenJob&) = delete;
    TakenJob& operator=(const TakenJob&) = delete;
    TakenJob(TakenJob&& other) noexcept : m_job(std::move(other.m_job)) {}
    TakenJob& operator=(TakenJob&&) = delete;

    FiniJob* get() const noexcept { return m_job.get(); }

private:
    std::unique_ptr<FiniJob> m_job;
};

// The next job to run, taken off the list, or none when none is left (the list is then let go).
// The run that took it owns it from here: no other run sees it again, and only the exit's runs
// wait for it (within a bound).
TakenJob takeFirst() {
    const std::lock_guard<std::mutex> lock(g_finiJobsMutex);
    if (g_finiJobs == nullptr)
        return TakenJob();
    if (g_finiJobs->empty()) {
        delete g_finiJobs;
        g_finiJobs = nullptr;
        return TakenJob();
    }
    TakenJob job(g_finiJobs->front());
    g_finiJobs->pop_front();
    return job;
}

void logFailedJob(const char* what) noexcept {
    ZQ::LogSourceLoc site;
    site.category = "CStdRQ";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR, "A fini job ended by an exception: {}", what);
}

// A job's work. A throw ends here, logged, and counts as a failure: the runs at exit are made from
// a destructor and an exit handler, which cannot pass it on, and the jobs after it and what follows
// the run (the memory tracker's exit sequence) still have to run. For the same reason the thread's
// cancellation is held off while the job runs: one asked for meanwhile ends the thread at its first
// cancellation point after the run. The thread's own end inside the job (a thread exit) is never
// taken for a throw: it ends the process, said.
bool runJob(FiniJob& job) noexcept {
    const platform::CancellationHeldOff heldOff;
    try {
        return job.fini();
    } catch (abi::__forced_unwind&) {
        platform::endOnTheThreadsEndInside("a fini job");
    } catch (const std::exception& error) {
        logFailedJob(error.what());
    } catch (...) {
        logFailedJob("not a standard exception");
    }
    return false;
}
} // namespace

void FiniJob::add(std::unique_ptr<FiniJob>& job) {
    const std::lock_guard<std::mutex> lock(g_finiJobsMutex);
    if (g_finiJobs == nullptr)
        g_finiJobs = new std::deque<FiniJob*>;
    g_finiJobs->push_back(job.get());
    job.release(); // the list owns it now
}

FiniJob::~FiniJob() = default;

bool FiniJob::runAll() noexcept {
    bool result = true;
    // Each job runs with the lock free: it may register another job, which joins this pass, or run
    // the jobs itself.
    for (;;) {
        const TakenJob job = takeFirst();
        if (job.get() == nullptr)
            return result;
        result = runJob(*job.get()) && result; // every job runs, whatever the others answered
    }
}

bool FiniJob::runAllForTheExit() noexcept {
    const bool result = runAll();
    // The jobs other runs took (a worker's way out, still under way) end before the process does,
    // unless one waits for the exit's own thread: the bound then ends the wait. This thread's own
    // jobs under way (the exit made from inside a job) are not waited for.
    using Clock = std::chrono::steady_clock;
    Clock::rep ends = 0;
    const Clock::rep fromNow = (Clock::now() + OTHER_RUNS_WAIT).time_since_epoch().count();
    // The exit's first run sets the bound; a later one finds it set (in `ends`) and keeps it.
    if (g_exitWaitEnds.compare_exchange_strong(ends, fromNow))
        ends = fromNow;
    const Clock::time_point deadline{Clock::duration(ends)};
    while (g_jobsUnderWay.load() > t_jobsUnderWay && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result;
}
