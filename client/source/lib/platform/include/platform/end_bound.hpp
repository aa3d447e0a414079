// Platform layer: a bound on what is left of the process's life, for a road that must end the
// process whatever the code it still runs does: a fatal report after it stopped the other threads,
// one of which may keep for good a lock that code waits for (the heap's, a stream's, a program's).
//
// The bound is kept by a watch: a thread of its own, made once before the road stops anything
// (making a thread takes the heap and the loader's locks), that blocks every signal and is never
// parked by a stop. It sleeps on the monotonic clock until the bound is armed, then counts the time
// the process runs (a stretch in which the whole process was held, by a debugger or a job-control
// stop, is not counted) until the bound passes or is moved. When it passes, the watch runs the `say`
// the bound was armed with, removes the outputs not published (as every signal that ends the
// process does, see pending_output.hpp) and ends the process with the bound's code (`_exit`).
// Should `say` not return (a standard error whose pipe nobody reads), a second thread of the watch
// ends the process after a short grace. The watch's threads run on every CPU, with the least timer
// slack and the highest real-time priority they may take (else the ordinary scheduling), whatever
// the thread that made them runs with.
//
// The bound shares nothing with the program: it takes no signal, sets no timer and changes no
// thread's signal mask, so whatever the program or the road's code does with SIGALRM, the interval
// timer or its masks, the bound is kept. Arming, moving, lifting and the watch's end use nothing
// but atomics and system calls: no allocation, no lock another thread may hold.
#pragma once

#include <cstdint>

namespace platform {
// What the bound says before it ends the process: async-signal-safe calls only.
using EndBoundSaying = void (*)() noexcept;

// Makes the watch, once per process; later calls find it made. 0 when it is there, else the
// system's error number for the thread it could not make (the process then has no bound, and
// arming does nothing). A fork child has no watch (the threads are its parent's) until it makes one.
int startEndBoundWatch() noexcept;

// Arms the bound for `ms` milliseconds of the process's running from now, or moves an armed one
// there: unless the process has ended by then, `say` runs and the process ends with `exitCode`.
// False when no watch was made in this process (the process then has no bound).
bool armEndBound(uint32_t ms, uint8_t exitCode, EndBoundSaying say) noexcept;

// Takes an armed bound back (while a debugger holds the process, say); arming sets it anew.
void liftEndBound() noexcept;

// True for a thread of the watch: a stop of the other threads passes it over, so it keeps the
// bound while they are stopped.
bool isEndBoundThread(uint32_t threadId) noexcept;
} // namespace platform
