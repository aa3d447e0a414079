/*
 * Builds waitable events and counting semaphores on Linux eventfd descriptors, and lets a thread
 * sleep until one of several items is ready. Setting or releasing writes to the descriptor's
 * counter, and a wait is a poll for readability on it. WaitItem pairs a descriptor with an
 * optional semaphore, so waitForAny can tell items it merely observes from those it must take. An
 * object whose descriptor could not be made holds -1, and its methods then do nothing or return
 * false.
 */
#include "platform/wait_objects.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/local_pipe.hpp"
#include "platform/threads.hpp"

namespace platform {
namespace {
using Clock = std::chrono::steady_clock;

std::atomic<bool> g_failForTesting{false};

int makeEventDescriptor(int flags) { return g_failForTesting ? -1 : ::eventfd(0, flags); }

bool pollReadable(int fd, int timeout) {
    // poll ignores negative descriptors, so with an infinite timeout it would sleep forever
    // instead of reporting failure.
    if (fd < 0)
        return false;
    pollfd entry{fd, POLLIN, 0};
    int result = 0;
    do {
        result = ::poll(&entry, 1, timeout);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

void closeDescriptor(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int timeoutUntil(const std::optional<Clock::time_point>& deadline) {
    if (!deadline)
        return -1;
    // Rounds up, so 0.4 ms left becomes 1 rather than a zero timeout that would spin until the
    // deadline. A passed deadline gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}
} // namespace

void setWaitObjectsFailForTesting(bool failing) { g_failForTesting = failing; }

WaitableEvent::WaitableEvent() : fd_(makeEventDescriptor(EFD_CLOEXEC | EFD_NONBLOCK)) {}

WaitableEvent::~WaitableEvent() { closeDescriptor(fd_); }

void WaitableEvent::set() {
    if (fd_ < 0)
        return;
    const std::uint64_t one = 1;
    // A full counter (never reached by sets) still leaves the event set.
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof(one));
}

// One read clears the counter however many sets came before. EFD_NONBLOCK makes the read on an
// unset event return at once.
void WaitableEvent::reset() {
    if (fd_ < 0)
        return;
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t taken = ::read(fd_, &value, sizeof(value)); // empties the counter
}

bool WaitableEvent::isSet() const { return pollReadable(fd_, 0); }

bool WaitableEvent::wait(std::uint32_t timeoutMs) const {
    if (fd_ < 0)
        return false;
    const std::optional<Clock::time_point> deadline =
        timeoutMs == kInfiniteWait
            ? std::nullopt
            : std::optional<Clock::time_point>(Clock::now() + std::chrono::milliseconds(timeoutMs));
    // One poll is capped at 2,147,483,647 ms, so a wait of 3,000,000,000 ms needs a second round
    // for the remaining 852,516,353.
    for (;;) {
        if (pollReadable(fd_, timeoutUntil(deadline)))
            return true;
        if (deadline && Clock::now() >= *deadline)
            return false;
    }
}

WaitableSemaphore::WaitableSemaphore() : fd_(makeEventDescriptor(EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {}

WaitableSemaphore::~WaitableSemaphore() { closeDescriptor(fd_); }

bool WaitableSemaphore::release() {
    if (fd_ < 0)
        return false;
    const std::uint64_t one = 1;
    return ::write(fd_, &one, sizeof(one)) == static_cast<ssize_t>(sizeof(one));
}

// Because of EFD_SEMAPHORE a read takes exactly one from the count, and at zero it fails instead
// of blocking.
bool WaitableSemaphore::tryTake() {
    if (fd_ < 0)
        return false;
    std::uint64_t value = 0;
    return ::read(fd_, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
}

WaitItem WaitItem::readable(const MessagePipe& pipe) { return WaitItem(pipe.fd_, nullptr); }

WaitItem WaitItem::of(const WaitableEvent& event) { return WaitItem(event.fd_, nullptr); }

// Keeps a pointer to the semaphore, which must outlive the item.
WaitItem WaitItem::of(WaitableSemaphore& semaphore) { return WaitItem(semaphore.fd_, &semaphore); }

std::uint32_t waitForAny(std::span<const WaitItem> items, std::uint32_t timeoutMs) {
    if (items.empty())
        return kWaitFailed;
    std::vector<pollfd> entries;
    entries.reserve(items.size());
    for (const WaitItem& item : items)
        entries.push_back(pollfd{item.fd_, POLLIN, 0});
    const std::optional<Clock::time_point> deadline =
        timeoutMs == kInfiniteWait
            ? std::nullopt
            : std::optional<Clock::time_point>(Clock::now() + std::chrono::milliseconds(timeoutMs));
    for (;;) {
        for (pollfd& entry : entries)
            entry.revents = 0;
        const int result = ::poll(entries.data(), entries.size(), timeoutUntil(deadline));
        if (result < 0 && errno != EINTR)
            return kWaitFailed;
        // Scans in order, so the lowest ready index wins.
        for (std::size_t i = 0; result > 0 && i < entries.size(); ++i) {
            if (entries[i].fd < 0 || entries[i].revents == 0)
                continue;
            // A descriptor that is not open fails the whole wait; other reported bits, hang-up and
            // error included, count as ready.
            if ((entries[i].revents & POLLNVAL) != 0)
                return kWaitFailed;
            // A semaphore counts only once its count is ours.
            if (items[i].semaphore_ != nullptr && !items[i].semaphore_->tryTake())
                continue;
            return static_cast<std::uint32_t>(i);
        }
        // If another thread takes the semaphore between poll and tryTake, result is above zero but
        // nothing was returned, so the loop polls again until the deadline.
        if (result == 0 || (deadline && Clock::now() >= *deadline))
            return kWaitTimedOut;
    }
}
} // namespace platform
