// FiniJob: a unit of shutdown work that any library registers with the core. Jobs run once, in the
// order they were registered, when the core's statics are torn down at exit (after every object
// made after them), or earlier when someone calls FiniJob::runAll.
#pragma once

class FiniJob {
public:
    // Appends this job to the process-wide list, which then owns it: jobs are made with `new` and
    // handed over for good.
    FiniJob();
    virtual ~FiniJob();

    // The job's work; true when it succeeded.
    virtual bool fini() = 0;

    // Runs and deletes every registered job, front to back, and forgets the list. A job registered
    // while the jobs run joins the same pass. True when no job returned false (and when there was
    // no job at all).
    static bool runAll();

    FiniJob(const FiniJob&) = delete;
    FiniJob& operator=(const FiniJob&) = delete;
};
