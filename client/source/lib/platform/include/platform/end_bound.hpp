// Platform layer: a bound on what is left of the process's life, for a road that must end the
// process whatever the code it still runs does: a fatal report after it stopped the other threads,
// one of which may keep for good a lock that code waits for (the heap's, a stream's, a program's).
//
// Armed, a timer of the system's sends SIGALRM to the thread that armed it once the bound has
// passed. The signal's handler, installed by the arming, tells the bound's own signal (its timer
// marks it) from one the program sent or timed itself, which goes on to what the program had
// installed for SIGALRM (with nothing of the program's, it is let go). On its own signal it runs the
// `say` the bound was armed with, removes the outputs not published (as every signal that ends the
// process does, see pending_output.hpp) and ends the process with the bound's code (`_exit`). The signal is sent to
// that thread alone, and the arming lets the thread take it, so no other thread's wait for signals swallows it. Should
// `say` not return (a standard error whose pipe nobody reads), a second signal after a short grace ends the process at
// once. Where the system gives no such timer, the process's real-time interval timer sends the signal instead.
//
// Arming, moving, lifting and the handler use nothing but system calls and atomics: no allocation,
// no lock another thread may hold.
#pragma once

#include <cstdint>

namespace platform {
// What the bound says before it ends the process: async-signal-safe calls only.
using EndBoundSaying = void (*)() noexcept;

// Arms the bound for `ms` milliseconds from now, or moves an armed one there: unless the process
// has ended by then, `say` runs and the process ends with `exitCode`. False when the system gave
// no timer (the process then has no bound).
bool armEndBound(uint32_t ms, uint8_t exitCode, EndBoundSaying say) noexcept;

// Takes an armed bound back (while a debugger holds the process, say); arming sets it anew.
void liftEndBound() noexcept;
} // namespace platform
