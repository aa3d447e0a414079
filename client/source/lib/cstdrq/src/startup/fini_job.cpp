#include "cstdrq/fini_job.hpp"

#include <deque>
#include <mutex>

namespace {
// Constant-initialised and never destroyed in effect, so the jobs run at any point of the exit.
constinit std::mutex g_finiJobsMutex;
// Made on the first registration and let go when a run empties it; reached only under the lock.
std::deque<FiniJob*>* g_finiJobs = nullptr;

// The next job to run, taken off the list, or null when none is left (the list is then let go).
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
    return job;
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
    bool result = true;
    // Each job runs with the lock free: it may register another job, which joins this pass.
    while (FiniJob* const job = takeFirst()) {
        result = job->fini() && result; // every job runs, whatever the others answered
        delete job;
    }
    return result;
}
