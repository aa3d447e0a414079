#include "cstdrq/fini_job.hpp"

#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include "xj/logger.hpp"

namespace {
// Constant-initialised and never destroyed in effect, so the jobs run at any point of the exit.
constinit std::mutex g_finiJobsMutex;
// Made on the first registration and let go when a run empties it; reached only under the lock.
std::deque<FiniJob*>* g_finiJobs = nullptr;

// The next job to run, taken off the list, or none when none is left (the list is then let go).
// The run that took it owns it from here: no other run sees it again or waits for it.
std::unique_ptr<FiniJob> takeFirst() {
    const std::lock_guard<std::mutex> lock(g_finiJobsMutex);
    if (g_finiJobs == nullptr)
        return nullptr;
    if (g_finiJobs->empty()) {
        delete g_finiJobs;
        g_finiJobs = nullptr;
        return nullptr;
    }
    std::unique_ptr<FiniJob> job(g_finiJobs->front());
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
// the run (the memory tracker's exit sequence) still have to run.
bool runJob(FiniJob& job) noexcept {
    try {
        return job.fini();
    } catch (const std::exception& error) {
        logFailedJob(error.what());
    } catch (...) {
        logFailedJob("not a standard exception");
    }
    return false;
}
} // namespace

void FiniJob::add(FiniJob* job) {
    const std::lock_guard<std::mutex> lock(g_finiJobsMutex);
    if (g_finiJobs == nullptr)
        g_finiJobs = new std::deque<FiniJob*>;
    g_finiJobs->push_back(job);
}

FiniJob::~FiniJob() = default;

bool FiniJob::runAll() noexcept {
    bool result = true;
    // Each job runs with the lock free: it may register another job, which joins this pass, or run
    // the jobs itself.
    for (;;) {
        const std::unique_ptr<FiniJob> job = takeFirst();
        if (job == nullptr)
            return result;
        result = runJob(*job) && result; // every job runs, whatever the others answered
    }
}
