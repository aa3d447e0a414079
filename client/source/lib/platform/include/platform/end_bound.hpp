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
// the thread that made them runs with. A process with the watch has two more threads: nothing makes
// it before the road asks for it (a process that must be single-threaded, to enter a user namespace
// say, is so until its first fatal report).
//
// Beside the watch, the making sets up a kernel timer of the process that kills it (SIGKILL, which
// no handler, mask or stopped thread holds back) and needs no thread: when the watch cannot be made
// (no thread left at the failure, a fork child at its thread limit), the kill keeps the bound alone,
// at the bound plus the grace, without a word and with the kill's status instead of the bound's
// code. With the watch, the kill comes long after the watch's end (a watch that cannot run at all,
// starved by real-time threads, is ended by it). Fork children inherit neither.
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

// Makes the watch and the kill, once per process; later calls find them made (or try again what
// could not be made). 0 when the watch is there, else the system's error number for the thread it
// could not make (the process then has at most the kill: see endBoundEndsByAKill). A fork child
// has neither (its parent's threads and timer are not its own) until it makes them.
// When only the grace's keeper could not be made, the watch keeps the bound without it (0), and a
// later call makes the keeper.
int startEndBoundWatch() noexcept;

// True when this process has the kernel's kill for its bound.
bool endBoundEndsByAKill() noexcept;

// Arms the bound for `ms` milliseconds of the process's running from now, or moves an armed one
// there: unless the process has ended by then, `say` runs and the process ends with `exitCode`.
// The kill is set (or moved) with it. False when no watch was made in this process: the kill, if
// made, then ends the process `ms` plus the grace (1 s) from now, with no word.
bool armEndBound(uint32_t ms, uint8_t exitCode, EndBoundSaying say) noexcept;

// For tests that wait for a bound only to see it end the process: every bound armed from now on
// lasts at most `ms` milliseconds (0: as armed).
void capEndBoundsForTesting(uint32_t ms) noexcept;

// Takes an armed bound and its kill back (while a debugger holds the process, say); arming sets it
// anew.
void liftEndBound() noexcept;

// True for a thread of the watch: a stop of the other threads passes it over, so it keeps the
// bound while they are stopped.
bool isEndBoundThread(uint32_t threadId) noexcept;
} // namespace platform
