// HandoffQueue<Entry>: work asked for on other threads and run later, in the order asked, on the one
// thread that owns what it changes (the main thread, a window controller's thread). Entries are
// queued by value (a name, a function over what the owner hands it), never as pointers into the
// owner's state. The owning thread takes every entry out in one step and runs them with the lock let
// go: an entry that queues another leaves it for the next run, and an asker never waits for a run.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

template <typename Entry>
class HandoffQueue {
public:
    HandoffQueue() = default;
    HandoffQueue(const HandoffQueue&) = delete;
    HandoffQueue& operator=(const HandoffQueue&) = delete;

    // Any thread.
    void push(Entry entry) {
        const std::lock_guard lock(lock_);
        entries_.push_back(std::move(entry));
    }

    // The owning thread: takes out every entry queued so far and calls `run` on each, in order,
    // outside the lock.
    template <typename Run>
    void runTaken(Run&& run) {
        std::vector<Entry> taken;
        {
            const std::lock_guard lock(lock_);
            taken = std::exchange(entries_, {});
        }
        for (Entry& entry : taken)
            run(entry);
    }

private:
    std::mutex lock_;
    std::vector<Entry> entries_;
};
