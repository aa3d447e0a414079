#include "reduviruridar/asset_pipeline/client_waits.hpp"

#include "xj/hooks.hpp"

namespace XJ {

// Both notify under the mutex: once the last one leaves, the destructor may free the condition.
bool ClientWaits::enter(const Kind* kind) {
    std::lock_guard lock(mutex_);
    if (closing_)
        return false;
    ++inside_;
    if (kind != nullptr) {
        ++waiting_[static_cast<std::size_t>(*kind)];
        changed_.notify_all(); // a test may wait for this wait to begin
    }
    return true;
}

void ClientWaits::leave(const Kind* kind) {
    std::lock_guard lock(mutex_);
    if (kind != nullptr)
        --waiting_[static_cast<std::size_t>(*kind)];
    --inside_;
    XJ_ASSERT(inside_ >= 0);
    changed_.notify_all();
}

void ClientWaits::close() {
    std::lock_guard lock(mutex_);
    closing_ = true;
}

void ClientWaits::awaitNoneInside() {
    std::unique_lock lock(mutex_);
    // Each thread inside sees the closing within one slice of its wait and then lets go promptly.
    changed_.wait(lock, [this] { return inside_ == 0; });
}

std::int32_t ClientWaits::waiting(Kind kind) const {
    std::lock_guard lock(mutex_);
    return waiting_[static_cast<std::size_t>(kind)];
}

bool ClientWaits::awaitWaiting(Kind kind, std::int32_t count, std::uint32_t timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return waiting_[static_cast<std::size_t>(kind)] >= count; });
}

} // namespace XJ
