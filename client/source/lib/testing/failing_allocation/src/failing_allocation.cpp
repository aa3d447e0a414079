// The allocation seam: the program's malloc calls are wrapped (the link's --wrap=malloc, which
// testing_failing_allocation gives every program that links it), so they reach this counter first.
// The chosen allocation of a FailingAllocation's thread answers null; every other one is made as
// usual.
#include "testing/failing_allocation.hpp"

#include <cstdlib>

namespace {
thread_local long t_countdown = -1;
thread_local bool t_failed = false;
} // namespace

extern "C" void* __real_malloc(std::size_t size);

extern "C" void* __wrap_malloc(std::size_t size) {
    if (t_countdown >= 0 && t_countdown-- == 0) {
        t_failed = true;
        return nullptr;
    }
    return __real_malloc(size);
}

namespace meshfold::testing {
FailingAllocation::FailingAllocation(std::size_t index) {
    t_failed = false;
    t_countdown = static_cast<long>(index);
}
FailingAllocation::~FailingAllocation() { t_countdown = -1; }
bool FailingAllocation::lastFailed() { return t_failed; }
void FailingAllocation::forget() { t_failed = false; }
} // namespace meshfold::testing
