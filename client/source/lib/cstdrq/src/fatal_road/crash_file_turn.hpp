// The crash file's one writer: the report, the end of a failure inside the report or the bound's
// keep on the watch's thread, whichever claims the file first. The others wait until it is in place.
// System calls only (a claimant may run after the other threads were stopped).
#pragma once

#include <atomic>

#include <time.h>

namespace fatal_road {

enum class CrashFileTurn : int { Free, Writing, Written };

// A turn at the crash file: the first to claim it writes the file whole, and the file is marked
// written when the turn ends, whatever way the writer leaves. One that finds it claimed waits for
// the writer to put it in place (within `waitMs`: the writer may be the step that does not end),
// so no thread goes on to end the process while the file is still unnamed. A failure inside the
// writing, on the writer's own thread, waits for nothing.
class CrashFileWrite {
public:
    CrashFileWrite(std::atomic<CrashFileTurn>& turn, int waitMs) noexcept : turn_(turn) {
        CrashFileTurn free = CrashFileTurn::Free;
        mine_ = turn_.compare_exchange_strong(free, CrashFileTurn::Writing, std::memory_order_acq_rel);
        if (mine_) {
            t_writing = true;
            return;
        }
        if (t_writing)
            return;
        for (int waited = 0; waited < waitMs && turn_.load(std::memory_order_acquire) != CrashFileTurn::Written;
             ++waited) {
            const timespec oneMs{0, 1000000};
            ::nanosleep(&oneMs, nullptr);
        }
    }
    ~CrashFileWrite() {
        if (mine_) {
            t_writing = false;
            turn_.store(CrashFileTurn::Written, std::memory_order_release);
        }
    }
    CrashFileWrite(const CrashFileWrite&) = delete;
    CrashFileWrite& operator=(const CrashFileWrite&) = delete;
    bool mine() const noexcept { return mine_; }

    // In a fork child: the file is the child's own to claim (the fork's thread was the parent's
    // writer or not; no other thread is left).
    static void forgetTheParentsTurn(std::atomic<CrashFileTurn>& turn) noexcept {
        turn.store(CrashFileTurn::Free, std::memory_order_relaxed);
        t_writing = false;
    }

private:
    // Whether this thread holds a turn (a claim of its own finds the file its own).
    static inline thread_local bool t_writing = false;
    std::atomic<CrashFileTurn>& turn_;
    bool mine_ = false;
};

} // namespace fatal_road
