// The thread's own end on a road that cannot pass it on (a noexcept function, an exit handler, a
// destructor). A cancellation is held off on such a road when it reaches cancellation points (a
// write, a wait, a caller's code): one asked for meanwhile acts at the thread's first cancellation
// point after the road, so the road is never cut in its middle and none of its handlers meets the
// cancellation's unwinding. A thread exit cannot be held off: inside such a road it ends the
// process, said, where a `catch (...)` would otherwise take it for a throw (which the C library
// ends the process on, unsaid).
#pragma once

#include <pthread.h>

namespace platform {
class CancellationHeldOff {
public:
    CancellationHeldOff() noexcept { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~CancellationHeldOff() {
        int held = 0;
        ::pthread_setcancelstate(previous_, &held);
    }
    CancellationHeldOff(const CancellationHeldOff&) = delete;
    CancellationHeldOff& operator=(const CancellationHeldOff&) = delete;

private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

// The thread ended (a thread exit) inside `road`, which cannot pass its unwinding on: says so on
// standard error and ends the process.
[[noreturn]] void endOnTheThreadsEndInside(const char* road) noexcept;
} // namespace platform
