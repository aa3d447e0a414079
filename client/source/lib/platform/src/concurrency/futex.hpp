#pragma once

// The futex wait and wake, and the monotonic clock in milliseconds, that the platform's
// signal-safe waits are built on: system calls only, no lock, no allocation, so a thread parked
// in a signal handler or a watch that must run while every other thread is stopped can use them.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace platform::futex {

inline uint32_t* wordOf(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// Waits while `word` holds `expected`, at most `relativeMs` milliseconds (negative: without
// bound). Returns at once when the word already differs; may return early (a signal, a spurious
// wake).
inline void wait(std::atomic<uint32_t>& word, uint32_t expected, int64_t relativeMs) {
    const timespec relative{static_cast<time_t>(relativeMs / 1000), static_cast<long>(relativeMs % 1000) * 1000000L};
    ::syscall(SYS_futex, wordOf(word), FUTEX_WAIT_PRIVATE, expected, relativeMs < 0 ? nullptr : &relative, nullptr, 0);
}

// Wakes every waiter on `word`.
inline void wake(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, wordOf(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

inline int64_t monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace platform::futex
