// Core layer: a static object that belongs to the main thread and ends only with an exit on it.
#pragma once

#include <utility>

#include "cstdrq/concurrency/thread.hpp"

namespace core::threading {
// The main thread reads such an object without a borrow (a reference handed out by a main-thread
// accessor, a registry looked up every frame), so an exit asked on another thread, which does not
// join the main thread, leaves it in place: the main thread may still be reading it while the exit
// runs. An exit on the main thread runs its end (the designed end of the main window, of a
// registry withdrawing itself), since no reader of it is then under way.
template <typename T>
class EndsOnTheMainThread {
public:
    template <typename... Args>
    explicit EndsOnTheMainThread(Args&&... args) : value_(std::forward<Args>(args)...) {}
    ~EndsOnTheMainThread() {
        if (MainThreadTracker::isCurrentThreadMain())
            value_.~T();
    }
    EndsOnTheMainThread(const EndsOnTheMainThread&) = delete;
    EndsOnTheMainThread& operator=(const EndsOnTheMainThread&) = delete;

    T& get() { return value_; }

private:
    union {
        T value_;
    };
};
} // namespace core::threading
