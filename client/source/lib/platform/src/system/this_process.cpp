#include "platform/this_process.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace platform::ThisProcess {
namespace {
// The identity with the process id it was taken in: the id in the high half, the identity in the
// low half (0 before the first asking).
std::atomic<std::uint64_t> g_identity{0};

constexpr std::uint32_t kIdentities = (1U << 28) - 1;

std::uint64_t identityWord(std::uint32_t processId, std::uint32_t identity) noexcept {
    return static_cast<std::uint64_t>(processId) << 32 | identity;
}

std::uint32_t identityOf(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word); }

// The identity after `identity`: 1 after 0, and again 1 after the last.
std::uint32_t next(std::uint32_t identity) noexcept { return identity % kIdentities + 1; }

// A fork child's first step: it is another process, whatever its id.
void moveOnInAForkChild() noexcept {
    const std::uint64_t inherited = g_identity.load(std::memory_order_relaxed);
    g_identity.store(identityWord(static_cast<std::uint32_t>(::getpid()), next(identityOf(inherited))),
                     std::memory_order_relaxed);
}

// Registered before main, with one thread: a fork before it cannot come.
const bool g_registered = ::pthread_atfork(nullptr, nullptr, moveOnInAForkChild) == 0;
} // namespace

std::uint32_t id() noexcept {
    static_cast<void>(g_registered);
    const auto processId = static_cast<std::uint32_t>(::getpid());
    std::uint64_t seen = g_identity.load(std::memory_order_acquire);
    while (seen >> 32 != processId) {
        // Taken in another process (a child made without fork()'s handlers), or not yet taken.
        const std::uint64_t mine = identityWord(processId, next(identityOf(seen)));
        if (g_identity.compare_exchange_weak(seen, mine, std::memory_order_acq_rel, std::memory_order_acquire))
            return identityOf(mine);
    }
    return identityOf(seen);
}
} // namespace platform::ThisProcess
