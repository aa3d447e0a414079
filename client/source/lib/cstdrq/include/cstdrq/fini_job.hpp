// FiniJob: a unit of shutdown work that any library registers with the core. Jobs run once, in the
// order they were registered, when the core's statics are torn down at exit (after every object
// made after them), or earlier when someone calls FiniJob::runAll.
#pragma once

#include <type_traits>
#include <utility>

class FiniJob {
protected:
    // Only `make` gives it: a job joins the list when it is whole, never from its base's constructor
    // while its own part is still being built (another thread's runAll would call it then).
    class Made {
        friend class FiniJob;
        Made() = default;
    };

public:
    // Makes a job and appends it, whole, to the process-wide list, which then owns it.
    template <typename Job, typename... Args>
    static void make(Args&&... args) {
        static_assert(std::is_base_of_v<FiniJob, Job>, "a fini job derives from FiniJob");
        add(new Job(Made{}, std::forward<Args>(args)...));
    }

    virtual ~FiniJob();

    // The job's work; true when it succeeded.
    virtual bool fini() = 0;

    // Runs and deletes every registered job, front to back, and forgets the list. A job registered
    // while the jobs run joins the same pass. True when no job returned false (and when there was
    // no job at all). The list is reached only under its lock, and each job is taken off it before
    // it runs: runAll on two threads at once, or a job registered on another thread meanwhile, runs
    // every job once. A job is deleted and stops counting as running however its work ends; a
    // throw goes on to the caller, and the jobs left stay for the next run.
    // Only the run that starts when no other run is under way returns when no job is left or
    // running anywhere. Every other run (a job's own call, or a call on another thread meanwhile,
    // as from a worker that a job stops and joins) runs the jobs left and returns without waiting
    // for jobs other runs took, so no run waits for a job that waits for it.
    static bool runAll();

    FiniJob(const FiniJob&) = delete;
    FiniJob& operator=(const FiniJob&) = delete;

protected:
    explicit FiniJob(Made) {}

private:
    static void add(FiniJob* job);
};
