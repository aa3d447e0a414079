// Tavi::HeldAgainstWalks: a value that the device walks drop and make again on the main thread
// while other threads read it, reachable only under its own lock.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace Tavi {

// Reached only under its lock: shared by readers, held whole by a walk or by the owner's change
// (a target's texture and views, the swap chain's back buffers). A reader's callback returns a
// value (a view holds its own shared owners), never a reference into what the walk rewrites, and
// records nothing: the walk holds the recording gate while it waits for the lock, so a recording
// is made with the value after the read.
template <class T>
class HeldAgainstWalks {
public:
    template <class Read>
    auto read(Read&& reader) const {
        std::shared_lock lock(lock_);
        return std::forward<Read>(reader)(std::as_const(value_));
    }
    template <class Change>
    auto change(Change&& changer) {
        std::unique_lock lock(lock_);
        return std::forward<Change>(changer)(value_);
    }

private:
    mutable std::shared_mutex lock_;
    T value_;
};

} // namespace Tavi
