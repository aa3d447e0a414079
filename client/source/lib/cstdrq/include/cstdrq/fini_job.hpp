// FiniJob: a unit of shutdown work that any library registers with the core. Jobs run once, in the
// order they were registered, when the core's statics are torn down at exit (after every object
// made after them), or earlier when someone calls FiniJob::runAll.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace cstdrq_startup {
struct CoreExit;
}

class FiniJob {
protected:
    // Only `make` gives it: a job joins the list when it is whole, never from its base's constructor
    // while its own part is still being built (another thread's runAll would call it then).
    class Made {
        friend class FiniJob;
        Made() = default;
    };

public:
    // Makes a job and appends it, whole, to the process-wide list, which then owns it. When the list
    // cannot take it (a shortage), the job is deleted and the exception reaches the caller: a failed
    // registration leaves nothing made.
    template <typename Job, typename... Args>
    static void make(Args&&... args) {
        static_assert(std::is_base_of_v<FiniJob, Job>, "a fini job derives from FiniJob");
        std::unique_ptr<FiniJob> job(new Job(Made{}, std::forward<Args>(args)...));
        add(job);
    }

    virtual ~FiniJob();

    // The job's work; true when it succeeded.
    virtual bool fini() = 0;

    // Runs and deletes every registered job, front to back, and forgets the list. A job registered
    // while the jobs run joins the same pass. True when no job returned false or threw (and when
    // there was no job at all). The list is reached only under its lock, and each job is taken off
    // it before it runs: runAll on two threads at once, or a job registered on another thread
    // meanwhile, runs every job once.
    // A job's throw never leaves the run: it is logged as an ERROR, the job is deleted and counts as
    // failed, and the jobs after it run. The exit's runs are made from a destructor and an exit
    // handler, and what follows a run (the memory tracker's exit sequence) runs whatever the jobs do.
    // A run returns when the jobs it took have ended. It never waits for a job another run took
    // (nested in a job, or on another thread at the same time): that job may be waiting for this
    // run's own thread, as a job that stops and joins the worker whose way out runs the jobs does,
    // whichever of the two runs started first. Only the exit's runs (the core's own) then wait,
    // within a bound, for the jobs other runs took, so the process does not end in their middle.
    static bool runAll() noexcept;

    FiniJob(const FiniJob&) = delete;
    FiniJob& operator=(const FiniJob&) = delete;

protected:
    explicit FiniJob(Made) {}

private:
    friend struct cstdrq_startup::CoreExit;
    // The exit's runs, made only by the core's exit work: runAll, then a wait (of a few seconds at
    // most) until the jobs other runs took have ended.
    static bool runAllForTheExit() noexcept;

    // Takes the job out of `job` only once the list holds it; on a throw `job` still owns it, and
    // it is deleted by the caller after the list's lock is let go.
    static void add(std::unique_ptr<FiniJob>& job);
};
