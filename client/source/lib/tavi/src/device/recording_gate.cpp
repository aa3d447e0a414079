#include "tavi/device/recording_gate.hpp"

#include <condition_variable>
#include <mutex>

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
    // Writers waiting: no new reader enters while one waits.
    size_t writersWaiting = 0;
    bool writer = false;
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
        state.changed.wait(lock, [&state] { return !state.writer && state.writersWaiting == 0; });
        ++state.readers;
        outermost_ = true;
    }
    ++t_readDepth;
}

RecordingGate::Reader::Reader(Reader&& other) noexcept
    : outermost_(other.outermost_), active_(other.active_), thread_(other.thread_) {
    other.active_ = false;
    other.outermost_ = false;
}

RecordingGate::Reader::~Reader() {
    if (!active_) {
        return;
    }
    // The depth is this thread's: a hold ends on the thread that made it.
    RQ_ASSERT_TEXT(thread_ == std::this_thread::get_id(), "a recording hold ends on the thread that took it");
    --t_readDepth;
    if (outermost_) {
        GateState& state = gate();
        const std::lock_guard lock(state.lock);
        --state.readers;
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
    ++state.writersWaiting;
    state.changed.wait(lock, [&state] { return !state.writer && state.readers == 0; });
    --state.writersWaiting;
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
