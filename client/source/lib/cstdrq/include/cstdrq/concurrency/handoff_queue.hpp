// HandoffQueue<Entry>: work asked for on other threads and run later, in the order asked, on the one
// thread that owns what it changes (the main thread, a window controller's thread). Entries are
// queued by value (a name, a function over what the owner hands it), never as pointers into the
// owner's state. The owning thread takes every entry out in one step and runs them with the lock let
// go: an entry that queues another leaves it for the next run, and an asker never waits for a run.
//
// A queue is made only by `make` and is never destroyed: an asker may be a thread the process's exit
// does not join, which still pushes while the static destructors run. It holds at most its bound; a
// push beyond it is refused, and so is every push while the owner keeps the queue closed. The answer
// of a push is an enum the caller switches on: a refusal is never taken for a queued entry.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

enum class [[nodiscard]] HandoffPush{
    QUEUED,     // the entry waits for the owner's next run
    CLOSED,     // the owner has closed the queue: nothing queued
    FULL_FIRST, // the queue holds its bound: nothing queued; the first refusal since the owner's last run
    FULL,       // the queue holds its bound, and a refusal was answered already since the last run
};

template <typename Entry>
class HandoffQueue final {
public:
    // A queue of at most `bound` entries, open or closed from the start. It lives to the process's
    // end (no destructor can run: the storage is not the caller's).
    static HandoffQueue& make(std::size_t bound, bool open = true) { return *new HandoffQueue(bound, open); }

    HandoffQueue(const HandoffQueue&) = delete;
    HandoffQueue& operator=(const HandoffQueue&) = delete;
    ~HandoffQueue() = delete;

    std::size_t bound() const noexcept { return bound_; }

    // Any thread. The entry is moved from only when it is queued; otherwise it stays the caller's.
    HandoffPush push(Entry&& entry) {
        const std::lock_guard lock(lock_);
        if (!open_)
            return HandoffPush::CLOSED;
        if (entries_.size() >= bound_)
            return std::exchange(refusalAnswered_, true) ? HandoffPush::FULL : HandoffPush::FULL_FIRST;
        entries_.push_back(std::move(entry));
        return HandoffPush::QUEUED;
    }

    // The owning thread: takes out every entry queued so far and calls `run` on each, in order,
    // outside the lock.
    template <typename Run>
    void runTaken(Run&& run) {
        std::vector<Entry> taken = take(false);
        for (Entry& entry : taken)
            run(entry);
    }

    // Opens a closed queue: pushes are queued again.
    void open() {
        const std::lock_guard lock(lock_);
        open_ = true;
    }

    // Closes the queue and hands back the entries still waiting, unrun, for the caller to drop
    // outside the lock; every push is refused until the next `open`.
    std::vector<Entry> close() { return take(true); }

private:
    HandoffQueue(std::size_t bound, bool open) : bound_(bound), open_(open) {}

    std::vector<Entry> take(bool close) {
        const std::lock_guard lock(lock_);
        open_ = open_ && !close;
        refusalAnswered_ = false;
        return std::exchange(entries_, {});
    }

    const std::size_t bound_;
    std::mutex lock_;
    bool open_;
    bool refusalAnswered_ = false;
    std::vector<Entry> entries_;
};
