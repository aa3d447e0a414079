// Platform layer: other threads of this process stopped ("parked") for a crash report. Linux
// cannot suspend a thread from outside, so the thread is sent a signal (tgkill) whose handler
// tells the parker it has arrived and then waits, async-signal-safely on a futex, until it is
// resumed. Every wait for a thread's answer is bounded; a thread that does not answer in time
// (or that blocks the signal) is not parked and keeps running.
//
// While a thread is parked, the machine context the kernel handed its handler (`ucontext_t`: the
// registers where the signal interrupted it) stays valid and can be read, to walk its stack.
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

// The signal that parks threads (a real-time signal the system leaves to programs).
int parkSignal();

// Writes up to `capacity` ids of this process's threads (from /proc/self/task, in the order the
// system lists them) and returns how many it wrote; 0 when the list cannot be read.
uint32_t listThreads(uint32_t* ids, uint32_t capacity);

// Parks the thread `threadId` of this process (never the calling thread) and waits at most
// `ackTimeoutMs` milliseconds for it to arrive. False when it is not parked: it does not exist,
// blocks the parking signal, is parked already, did not answer in time, or every slot is taken.
bool parkThread(uint32_t threadId, uint32_t ackTimeoutMs, ParkedThread& out);

// Lets a parked thread go on and waits (bounded) until it has left its slot. Nothing for a record
// that is not parked.
void resumeParkedThread(const ParkedThread& record);

// The machine context of a parked thread as its signal found it, valid until the thread is
// resumed; null for a record that is not parked.
const ucontext_t* parkedThreadContext(const ParkedThread& record);
} // namespace platform
