#include "tavi/device/recording_gate.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

#include "cstdrq/rq_assert.hpp"
#include "tavi_log.hpp"

namespace Tavi {
namespace {

// The gate's state; neither it nor its lock has a destructor that runs at exit, so holds of
// objects of static duration may end in any order.
struct GateState {
    std::mutex lock;
    std::condition_variable changed;
    // Threads inside as readers (each counted once, by its outermost hold or a helper's hold).
    size_t readers = 0;
    bool writer = false;
    // Tickets in order of arrival of the first holds and the writers that wait.
    uint64_t nextTicket = 0;
    std::set<uint64_t> readersWaiting;
    std::set<uint64_t> writersWaiting;

    bool writerAhead(uint64_t ticket) const { return !writersWaiting.empty() && *writersWaiting.begin() < ticket; }
    bool readerMayEnter(uint64_t ticket) const { return !writer && !writerAhead(ticket); }
    bool writerMayEnter(uint64_t ticket) const {
        return !writer && readers == 0 && *writersWaiting.begin() == ticket &&
               (readersWaiting.empty() || *readersWaiting.begin() > ticket);
    }
    // A thread counted inside lets go.
    void readerLeaves() {
        --readers;
        if (readers == 0) {
            changed.notify_all();
        }
    }
};

GateState& gate() {
    static auto* const s_gate = new GateState;
    return *s_gate;
}

// This thread's holds: readers (a helper's included) and writers, each counted by the holds
// themselves.
thread_local size_t t_readDepth = 0;
thread_local size_t t_writeDepth = 0;
// Whether this thread is counted inside the gate as a reader: from the hold that entered it (its
// first, or a helper's for its holder) until the last of its read holds ends, whichever that is.
// Holds kept apart from the stack may end out of their nesting order; the thread stays inside while
// any of them stands.
thread_local bool t_countedInside = false;

// A thread's read hold began: the depth counts it.
void readHoldBegins() { ++t_readDepth; }

// A thread's read hold ended: with its last one the thread, if counted inside, lets the gate go.
void readHoldEnds() {
    --t_readDepth;
    if (t_readDepth > 0 || !t_countedInside) {
        return;
    }
    t_countedInside = false;
    GateState& state = gate();
    const std::lock_guard lock(state.lock);
    state.readerLeaves();
}

} // namespace

RecordingGate::Reader::Reader()
    : entry_(heldAsWriter()    ? Entry::UNDER_WRITER
             : t_readDepth > 0 ? Entry::NESTED
                               : Entry::FIRST),
      thread_(std::this_thread::get_id()) {
    switch (entry_) {
    case Entry::FIRST: {
        GateState& state = gate();
        std::unique_lock lock(state.lock);
        const uint64_t ticket = state.nextTicket++;
        state.readersWaiting.insert(ticket);
        state.changed.wait(lock, [&state, ticket] { return state.readerMayEnter(ticket); });
        state.readersWaiting.erase(ticket);
        ++state.readers;
        t_countedInside = true;
        break;
    }
    case Entry::NESTED:
    case Entry::UNDER_WRITER:
        break;
    }
    readHoldBegins();
}

RecordingGate::Reader::~Reader() {
    // The depth is this thread's: a hold ends on the thread that took it.
    RQ_ASSERT_TEXT(thread_ == std::this_thread::get_id(), "a recording hold ends on the thread that took it");
    RQ_ASSERT_TEXT(helpers_.load() == 0, "a helper's recording hold ends before its holder's");
    readHoldEnds();
}

RecordingGate::ForHolder::ForHolder(const Reader& holder)
    : holder_(holder), entry_([&holder] {
          if (t_readDepth > 0 || t_writeDepth > 0) {
              return Entry::NESTED;
          }
          RQ_ASSERT_TEXT(holder.entry_ != Reader::Entry::UNDER_WRITER,
                         "a hold made under the writer is not handed over");
          return Entry::COUNTED;
      }()),
      thread_(std::this_thread::get_id()) {
    switch (entry_) {
    case Entry::COUNTED: {
        // The holder is inside, so no writer is through: the helper enters beside it at once, ahead
        // of every writer waiting.
        GateState& state = gate();
        const std::lock_guard lock(state.lock);
        RQ_ASSERT_TEXT(!state.writer && state.readers > 0, "a helper's holder is inside the gate");
        ++state.readers;
        t_countedInside = true;
        break;
    }
    case Entry::NESTED:
        break;
    }
    readHoldBegins();
    holder_.helpers_.fetch_add(1);
}

RecordingGate::ForHolder::~ForHolder() {
    RQ_ASSERT_TEXT(thread_ == std::this_thread::get_id(), "a recording hold ends on the thread that took it");
    readHoldEnds();
    holder_.helpers_.fetch_sub(1);
}

RecordingGate::Writer::Writer() {
    if (t_writeDepth > 0) {
        held_ = true;
        ++t_writeDepth;
        return;
    }
    if (t_readDepth > 0) {
        // Inside a recorder's hold, or a helper's for a holder that waits for this thread: waiting
        // would wait for this thread's own hold.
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
        GateState& state = gate();
        const std::lock_guard lock(state.lock);
        state.writer = false;
        // Holds made under the writer (a walk's hook kept one, or a recording, past the walk) still
        // stand: the thread goes from writer to reader in this one step, counted inside until the
        // last of them ends, so no writer is through while they stand. No other thread is inside
        // (the writer kept them out), so it enters ahead of every waiting writer, as a helper does.
        if (t_readDepth > 0) {
            ++state.readers;
            t_countedInside = true;
        }
        state.changed.notify_all();
    }
}

bool RecordingGate::insideRecordingHold() { return t_readDepth > 0 && t_writeDepth == 0; }

bool RecordingGate::heldAsWriter() { return t_writeDepth > 0; }

void RecordingGate::refuseHandOverUnderWriter() {
    TAVI_LOG(ERROR, "RecordingGate: a recording hold made under a device walk was asked to be handed to a "
                    "helper thread; refused (the helper would wait for the registry the walk holds)\n");
}

RecordingGate::Waiting RecordingGate::waiting() {
    GateState& state = gate();
    const std::lock_guard lock(state.lock);
    return Waiting{state.readersWaiting.size(), state.writersWaiting.size()};
}

} // namespace Tavi
