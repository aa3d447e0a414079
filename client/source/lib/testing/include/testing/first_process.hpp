// Test helper: a process that goes on as the first process of a new PID namespace (as a
// container's entry point runs), in which the kernel delivers no signal the process sends itself
// unless it has a handler for it.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace meshfold::testing {
// Ends the calling process as `child` ends (by its signal, or with its code); a child not ended
// within `seconds` is killed, and the process ends with 9.
[[noreturn]] inline void endAsTheChildEnds(pid_t child, int seconds = 25) {
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            std::_Exit(9);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        ::kill(::getpid(), WTERMSIG(status));
    }
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 9);
}

// Only the first process of a new PID namespace (entered with a user namespace of its own, so
// without privilege) returns; the calling process and the one between end as it ends. The one
// between is a fork child, with one thread, as entering a user namespace asks. Where the system
// refuses (see aNewPidNamespaceCanBeEntered), the calling process ends with 125.
inline void goOnAsTheFirstProcessOfANewPidNamespace() {
    const pid_t between = ::fork();
    if (between < 0)
        std::_Exit(125);
    if (between != 0)
        endAsTheChildEnds(between);
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
        std::_Exit(125);
    const pid_t first = ::fork();
    if (first < 0)
        std::_Exit(125);
    // The one between gives up on the first process before the calling process gives up on it, and
    // the first process ends with it, so none is left behind.
    if (first != 0)
        endAsTheChildEnds(first, 20);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getpid() != 1)
        std::_Exit(125);
}

// Whether this system lets a process go on as the first process of a new PID namespace.
inline bool aNewPidNamespaceCanBeEntered() {
    const pid_t probe = ::fork();
    if (probe == 0) {
        goOnAsTheFirstProcessOfANewPidNamespace();
        std::_Exit(0);
    }
    int status = 0;
    return probe > 0 && ::waitpid(probe, &status, 0) == probe && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace meshfold::testing
