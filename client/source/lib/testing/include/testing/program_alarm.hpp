// Test helper: a program that takes SIGALRM the way threaded programs do, to show that a road of
// the libraries leaves the program's signal alone.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <thread>

namespace meshfold::testing {
// Keeps SIGALRM blocked on the calling thread (and so on every thread it starts later), takes it in
// a detached thread of its own with sigwait, and ticks every millisecond.
inline void takeSIGALRMInAThreadOfItsOwn() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::thread([alarm] {
        for (int signal = 0;;)
            sigwait(&alarm, &signal);
    }).detach();
    const itimerval everyMillisecond{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &everyMillisecond, nullptr);
}
} // namespace meshfold::testing
