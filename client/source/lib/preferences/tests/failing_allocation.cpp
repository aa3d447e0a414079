// The allocation seam of the test program: its malloc calls are wrapped (the link's --wrap=malloc),
// so the allocations of the global operator new (the project's, which tinyxml2's go through too)
// reach this counter first. The chosen allocation of a FailingAllocation's thread answers null,
// which operator new turns into std::bad_alloc; every other one is made as usual.
#include "failing_allocation.hpp"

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

FailingAllocation::FailingAllocation(std::size_t index) {
    t_failed = false;
    t_countdown = static_cast<long>(index);
}
FailingAllocation::~FailingAllocation() { t_countdown = -1; }
bool FailingAllocation::lastFailed() { return t_failed; }
void FailingAllocation::forget() { t_failed = false; }
