#include "cstdrq/fini_job.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace {
// Constant-initialised and never destroyed in effect, so the jobs run at any point of the exit.
constinit std::mutex g_finiJobsMutex;
// Made on the first registration and let go when a run empties it; reached only under the lock.
std::deque<FiniJob*>* g_finiJobs = nullptr;
// Jobs taken off the list and not yet ended, on every thread.
constinit std::atomic<std::uint32_t> g_runningJobs{0};
// Runs under way, on every thread (nested ones included).
constinit std::atomic<std::uint32_t> g_runs{0};

// A job taken off the list (and counted as running there, under the list's lock): it stays counted
// until this ends, however the job's work ends (a throw included), and is then deleted.
class RunningJob {
public:
    explicit RunningJob(FiniJob* job) noexcept : m_job(job) {}
    RunningJob(const RunningJob&) = delete;
    RunningJob& operator=(const RunningJob&) = delete;
    ~RunningJob() {
        if (m_job == nullptr)
            return;
        delete m_job;
        g_runningJobs.fetch_sub(1, std::memory_order_acq_rel);
        g_runningJobs.notify_all();
    }
    explicit operator bool() const noexcept { return m_job != nullptr; }
    bool run() const { return m_job->fini(); }

private:
    FiniJob* const m_job;
};

// A run under way, counted from its start to its end however it ends.
class RunUnderWay {
public:
    // Only the run that starts when no other run is under way, on any thread, waits for the jobs
    // other runs took. Every other run (a nested one, or one on another thread, such as a worker
    // that a job stops and joins and whose way out runs the jobs) runs what is left and returns:
    // were it to wait, it could wait for the job that waits for it.
    RunUnderWay() noexcept : m_waits(g_runs.fetch_add(1, std::memory_order_acq_rel) == 0) {}
    RunUnderWay(const RunUnderWay&) = delete;
    RunUnderWay& operator=(const RunUnderWay&) = delete;
    ~RunUnderWay() { g_runs.fetch_sub(1, std::memory_order_acq_rel); }
    bool waits() const noexcept { return m_waits; }

private:
    const bool m_waits;
};

// The next job to run, taken off the list and counted as running, or none when none is left (the list is then let go).
FiniJob* takeFirst() {
    const std::lock_guard<std::mutex> lock(g_finiJobsMutex);
    if (g_finiJobs == nullptr)
        return nullptr;
    if (g_finiJobs->empty()) {
        delete g_finiJobs;
        g_finiJobs = nullptr;
        return nullptr;
    }
    FiniJob* const job = g_finiJobs->front();
    g_finiJobs->pop_front();
    g_runningJobs.fetch_add(1, std::memory_order_acq_rel);
    return job;
}

bool listEmpty() {
    const std::lock_guard<std::mutex> lock(g_finiJobsMutex);
    return g_finiJobs == nullptr || g_finiJobs->empty();
}
} // namespace

void FiniJob::add(FiniJob* job) {
    const std::lock_guard<std::mutex> lock(g_finiJobsMutex);
    if (g_finiJobs == nullptr)
        g_finiJobs = new std::deque<FiniJob*>;
    g_finiJobs->push_back(job);
}

FiniJob::~FiniJob() = default;

bool FiniJob::runAll() {
    const RunUnderWay run;
    bool result = true;
    for (;;) {
        // Each job runs with the lock free: it may register another job, which joins this pass.
        for (;;) {
            const RunningJob job(takeFirst());
            if (!job)
                break;
            result = job.run() && result; // every job runs, whatever the others answered
        }
        if (!run.waits())
            return result;
        // Jobs other runs took are waited for, so that what follows this run comes after every
        // job; what they registered meanwhile is run here. None of those runs waits, so each of
        // their jobs ends without this run.
        for (std::uint32_t running = g_runningJobs.load(std::memory_order_acquire); running != 0;
             running = g_runningJobs.load(std::memory_order_acquire))
            g_runningJobs.wait(running, std::memory_order_acquire);
        if (listEmpty())
            return result;
    }
}
