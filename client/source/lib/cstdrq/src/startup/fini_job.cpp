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
// Jobs taken off the list and not yet finished, on every thread, and on this thread (a job may
// itself call runAll).
constinit std::atomic<std::uint32_t> g_runningJobs{0};
thread_local std::uint32_t t_runningJobs = 0;

// The next job to run, taken off the list and counted as running, or null when none is left (the
// list is then let go).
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
    ++t_runningJobs;
    return job;
}

void finished() {
    --t_runningJobs;
    g_runningJobs.fetch_sub(1, std::memory_order_acq_rel);
    g_runningJobs.notify_all();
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
    // A run called from inside a job (this thread runs one already) runs what is left and returns:
    // its outer run, on this thread, waits for the other threads' jobs after this job ends. Were
    // it to wait here, two such jobs on two threads would each wait for the other for ever.
    const bool nested = t_runningJobs != 0;
    bool result = true;
    for (;;) {
        // Each job runs with the lock free: it may register another job, which joins this pass.
        while (FiniJob* const job = takeFirst()) {
            result = job->fini() && result; // every job runs, whatever the others answered
            delete job;
            finished();
        }
        if (nested)
            return result;
        // Jobs another thread's run took are waited for, so that what follows a run comes after
        // every job; what they registered meanwhile is run here. No job running now waits in a
        // nested run, so each of them ends without this run.
        for (std::uint32_t running = g_runningJobs.load(std::memory_order_acquire); running != 0;
             running = g_runningJobs.load(std::memory_order_acquire))
            g_runningJobs.wait(running, std::memory_order_acquire);
        if (listEmpty())
            return result;
    }
}
