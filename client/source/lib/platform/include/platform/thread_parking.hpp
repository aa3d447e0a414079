// Platform layer: other threads of this process stopped ("parked") for a crash report. Linux
// cannot suspend a thread from outside, so the thread is sent a signal (tgkill) whose handler
// tells the parker it has arrived and then waits, async-signal-safely on a futex, until it is
// resumed. Every wait for a thread's answer is bounded; a thread that does not answer in time
// (or that blocks the signal for good) is not parked and keeps running.
//
// While a thread is parked, the machine context the kernel handed its handler (`ucontext_t`: the
// registers where the signal interrupted it) stays valid and can be read, to walk its stack.
//
// One thread of the process parks others at a time: parking needs the process's parking turn,
// and the thread that holds it blocks the parking signal until it leaves it. Two parkers could
// otherwise park each other (a walk of a thread's stack meeting a crash report's stop, or two
// stops), and each would wait for ever for the other to resume it.
//
// Everything here runs without allocating, so the fatal road may use it.
#pragma once

#include <ucontext.h>

#include <cstdint>

namespace platform {
// One parked thread: its kernel id and the slot through which it is resumed and read.
struct ParkedThread {
    uint32_t id = 0;
    void* slot = nullptr;
};

// Takes the process's parking turn for the calling thread, waiting at most `waitMs` for the
// thread that holds it; false when that wait ran out. A thread that holds the turn already takes
// it again (a crash report on a thread that was walking another): each take is left once. While
// the turn is held the calling thread blocks the parking signal, so nobody parks it.
bool takeParkingTurn(uint32_t waitMs);
// Leaves one take of the calling thread's turn; the last lets the next parker in and gives the
// parking signal back. Nothing when the calling thread does not hold the turn.
void leaveParkingTurn();

// The parking turn for one scope.
class ParkingTurn {
public:
    explicit ParkingTurn(uint32_t waitMs) : m_held(takeParkingTurn(waitMs)) {}
    ~ParkingTurn() {
        if (m_held)
            leaveParkingTurn();
    }
    ParkingTurn(const ParkingTurn&) = delete;
    ParkingTurn& operator=(const ParkingTurn&) = delete;
    bool held() const { return m_held; }

private:
    bool m_held;
};

// How long a parker waits for the turn: longer than a walk holds it (an answer, a copy and a
// resume, each bounded), so only a stop of many threads that do not answer makes it run out.
inline constexpr uint32_t PARKING_TURN_WAIT_MS = 3000;

// The signal that parks threads (a real-time signal the system leaves to programs).
int parkSignal();

// Writes up to `capacity` ids of this process's threads (from /proc/self/task, in the order the
// system lists them) and returns how many it wrote; 0 when the list cannot be read.
uint32_t listThreads(uint32_t* ids, uint32_t capacity);

// What a park came to.
enum class ParkAnswer : uint8_t {
    Parked,          // the thread waits in its handler; `out` names it
    InItsStart,      // the thread was still being set up by the C library (which blocks every
                     // signal meanwhile) when the wait ran out: it will run on once set up
    BlocksTheSignal, // the thread blocks the parking signal: it would never answer
    NoAnswer,        // the signal was sent, and no answer came in time
    NotAsked,        // the thread lives and takes the signal, but it could not be sent: the system
                     // refused to queue it (the process's queued signals spent), every slot is
                     // taken, or the parking handler could not be installed; it runs on
    NotParkable,     // gone, the calling thread, a thread of the end bound's watch (see
                     // end_bound.hpp), parked already, or the calling thread does not hold the
                     // parking turn
};

// Parks the thread `threadId` of this process (never the calling thread) and waits at most
// `ackTimeoutMs` milliseconds for it to arrive. A thread still in its start is waited for within
// the same bound, since it blocks the signal only until it is set up; one that blocks the signal
// for good is passed over at once.
[[nodiscard]] ParkAnswer parkThread(uint32_t threadId, uint32_t ackTimeoutMs, ParkedThread& out);

// Lets a parked thread go on and waits (bounded) until it has left its slot. Nothing for a record
// that is not parked.
void resumeParkedThread(const ParkedThread& record);

// The machine context of a parked thread as its signal found it, valid until the thread is
// resumed; null for a record that is not parked.
const ucontext_t* parkedThreadContext(const ParkedThread& record);
} // namespace platform
