// Test helpers that watch this machine's processes and threads from outside: the scheduler's view
// of one, and a bounded wait for a condition that another process or thread brings about.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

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
} // namespace meshfold::testing
