#include "tavi/device/recording_gate.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

#include "cstdrq/rq_assert.hpp"

namespace Tavi {
namespace {

// The gate's state; neither it nor its lock has a destructor that runs at exit, so holds of
// objects of static duration may end in any order.
struct GateState {
    std::mutex lock;
    std::condition_variable changed;
    // Threads inside as readers (each counted once, by its outermost hold).
    size_t readers = 0;
    bool writer = false;
    // Tickets in order of arrival of the first holds and the writers that wait.
    uint64_t nextTicket = 0;
    std::set<uint64_t> readersWaiting;
    std::set<uint64_t> writersWaiting;
    // Outermost holds entered and ended so far: an ending is what shows the holds inside go on.
    uint64_t entries = 0;
    uint64_t endings = 0;
    // While holds that were inside when the holds were found stalled (entered before
    // `stalledBefore`) are inside, first holds enter beside a waiting writer.
    uint64_t stalledBefore = 0;
    size_t stalledInside = 0;

    bool writerAhead(uint64_t ticket) const { return !writersWaiting.empty() && *writersWaiting.begin() < ticket; }
    bool readerMayEnter(uint64_t ticket) const { return !writer && (stalledInside > 0 || !writerAhead(ticket)); }
    bool writerMayEnter(uint64_t ticket) const {
        return !writer && readers == 0 && *writersWaiting.begin() == ticket &&
               (readersWaiting.empty() || *readersWaiting.begin() > ticket);
    }
};

GateState& gate() {
    static auto* const s_gate = new GateState;
    return *s_gate;
}

// This thread's holds: readers and writers, each counted by the holds themselves.
thread_local size_t t_readDepth = 0;
thread_local size_t t_writeDepth = 0;

} // namespace

RecordingGate::Reader::Reader() : thread_(std::this_thread::get_id()) {
    if (t_readDepth == 0 && t_writeDepth == 0) {
        GateState& state = gate();
        std::unique_lock lock(state.lock);
        const uint64_t ticket = state.nextTicket++;
        state.readersWaiting.insert(ticket);
        // A writer ahead waits for the holds inside; when none of them ends for a while, a holder
        // may be waiting for this very hold, so it enters beside them.
        uint64_t endingsSeen = state.endings;
        auto stalledAt = std::chrono::steady_clock::now() + kStalledHolds;
        while (!state.readerMayEnter(ticket)) {
            if (state.changed.wait_until(lock, stalledAt) == std::cv_status::no_timeout ||
                state.readerMayEnter(ticket)) {
                continue;
            }
            if (!state.writer && state.readers > 0 && state.endings == endingsSeen) {
                state.stalledBefore = state.entries;
                state.stalledInside = state.readers;
                // The other first holds waiting enter too.
                state.changed.notify_all();
                break;
            }
            endingsSeen = state.endings;
            stalledAt = std::chrono::steady_clock::now() + kStalledHolds;
        }
        state.readersWaiting.erase(ticket);
        entry_ = state.entries++;
        ++state.readers;
        outermost_ = true;
    }
    ++t_readDepth;
}

RecordingGate::Reader::~Reader() {
    // The depth is this thread's: a hold ends on the thread that took it.
    RQ_ASSERT_TEXT(thread_ == std::this_thread::get_id(), "a recording hold ends on the thread that took it");
    --t_readDepth;
    if (outermost_) {
        GateState& state = gate();
        const std::lock_guard lock(state.lock);
        --state.readers;
        ++state.endings;
        if (entry_ < state.stalledBefore && state.stalledInside > 0) {
            --state.stalledInside;
        }
        if (state.readers == 0) {
            state.changed.notify_all();
        }
    }
}

RecordingGate::Writer::Writer() {
    if (t_writeDepth > 0) {
        held_ = true;
        ++t_writeDepth;
        return;
    }
    if (t_readDepth > 0) {
        // Inside a recorder's hold: waiting would wait for this thread's own hold.
        return;
    }
    GateState& state = gate();
    std::unique_lock lock(state.lock);
    const uint64_t ticket = state.nextTicket++;
    state.writersWaiting.insert(ticket);
    state.changed.wait(lock, [&state, ticket] { return state.writerMayEnter(ticket); });
    state.writersWaiting.erase(ticket);
    state.writer = true;
    held_ = true;
    outermost_ = true;
    ++t_writeDepth;
}

RecordingGate::Writer::~Writer() {
    if (!held_) {
        return;
    }
    --t_writeDepth;
    if (outermost_) {
        // A hold made under the writer takes no walk lock and is not counted as a reader: it ends
        // before the writer lets others in.
        RQ_ASSERT_TEXT(t_readDepth == 0, "a recording hold made under the writer ends before the writer");
        GateState& state = gate();
        const std::lock_guard lock(state.lock);
        state.writer = false;
        state.changed.notify_all();
    }
}

bool RecordingGate::insideRecordingHold() { return t_readDepth > 0 && t_writeDepth == 0; }

bool RecordingGate::heldAsWriter() { return t_writeDepth > 0; }

} // namespace Tavi
