// Test helpers that watch this machine's processes and threads from outside: the scheduler's view
// of one, and a bounded wait for a condition that another process or thread brings about.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/wait_objects.hpp"

namespace meshfold::testing {
// The scheduler's state letter of the process or thread whose /proc directory is `procPath` ("R"
// running, "S" sleeping, "Z" a zombie, ...); '\0' when it is gone. Read with plain calls: the
// process may go between the open and the read (ESRCH).
inline char schedulerState(const std::string& procPath) {
    std::string text;
    const int fd = ::open((procPath + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (got > 0)
            text.assign(buffer, static_cast<std::size_t>(got));
    }
    // The name in parentheses may hold anything, spaces and parentheses too: the state follows
    // the last closing one.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '\0';
}

// Looks (every few milliseconds) until `done` holds; false when it still does not after `boundMs`.
template <typename Done>
bool eventually(Done done, uint32_t boundMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    platform::WaitableEvent never; // paces the looks
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        never.wait(2);
    }
    return true;
}

// Runs `work` on a thread of its own and waits at most `boundMs` for it to return: true when it
// did. A call that hangs is left behind (the thread is detached, holding what `work` captured by
// value), so a test of something that used to hang fails within its bound instead of hanging.
template <typename Work>
bool finishesWithin(uint32_t boundMs, Work work) {
    struct State {
        explicit State(Work w) : work(std::move(w)) {}
        Work work;
        platform::WaitableEvent done;
    };
    const auto state = std::make_shared<State>(std::move(work));
    std::thread runner([state] {
        state->work();
        state->done.set();
    });
    if (state->done.wait(boundMs)) {
        runner.join();
        return true;
    }
    runner.detach();
    return false;
}
} // namespace meshfold::testing
