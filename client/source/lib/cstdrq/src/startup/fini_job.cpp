#include "cstdrq/fini_job.hpp"

#include <vector>

namespace {
// Made on the first registration. Walked by index, so jobs appended during a run are reached.
std::vector<FiniJob*>* g_finiJobs = nullptr;
} // namespace

FiniJob::FiniJob() {
    if (g_finiJobs == nullptr)
        g_finiJobs = new std::vector<FiniJob*>;
    g_finiJobs->push_back(this);
}

FiniJob::~FiniJob() = default;

bool FiniJob::runAll() {
    if (g_finiJobs == nullptr)
        return true;
    bool result = true;
    for (std::size_t i = 0; i < g_finiJobs->size(); ++i) {
        FiniJob* job = (*g_finiJobs)[i];
        result = job->fini() && result; // every job runs, whatever the others answered
        delete job;
    }
    delete g_finiJobs;
    g_finiJobs = nullptr;
    return result;
}
