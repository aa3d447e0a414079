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
// say, is so until its first fatal report). The watch is made only with its grace's keeper: where
// the system gives one of the two threads and not the other, there is no watch (the alarm below
// keeps the bound), so no saying that does not return leaves the process unbounded.
//
// With the watch, the making sets up a backstop: a kernel timer on the process's CPU clock that
// kills the process (SIGKILL, which no handler, mask or stopped thread holds back) once it has run
// 30 s without a wake of the watch; the watch sets it anew at each wake, so it only ends a watch
// that cannot run at all (starved by real-time threads), and a process held by a debugger or a
// job-control stop, whose CPU clock stands still, is not ended by it. It is not made for the first
// process of a PID namespace, to which the kernel does not deliver its own SIGKILL. Once the watch
// ends the process, the keeper no mask holds back (the alarm's, below) is set to a grace after the
// grace: a keep and a removal that both wait in the kernel for good (a stuck file system), with the
// process's CPU clock standing still, are ended by it (SIGKILL for the status).
//
// Where the watch is there, the bound shares nothing with the program: it takes no signal, sets no
// interval timer and changes no thread's signal mask, so whatever the program or the road's code
// does with SIGALRM, the interval timer or its masks, the bound is kept. Where the watch cannot be
// made (no thread left at the failure, a fork child at its thread limit), an alarm of the arming
// thread's own keeps the bound instead, which needs no thread and which the kernel delivers to a
// PID namespace's first process too: each arming makes a kernel timer on the monotonic clock whose
// signal, the bound's own (endBoundSignal), goes to the arming thread only, so no other thread
// takes it (a program thread that waits for signals with sigwait or a signalfd included), and
// nothing the program does with SIGALRM or the interval timer touches it; it takes that signal's
// action (a handler of the bound's own), unblocks it on the arming thread and sets the timer to the
// bound (the arming is meant for a road that ends the process: its other threads may still run, but
// none of them takes the bound's signal). Where the system
// refuses that timer (no queued signal left to the process), the process's alarm rings the bound
// the same way: SIGALRM and the real-time interval timer, which need no queued signal. An alarm
// before the bound's time is taken for none of the bound's (the timer is set again); at the bound's
// time the handler does what the watch does (removes the outputs not published, says, ends the
// process with the bound's code), and a second alarm after the grace ends a saying that does not
// return. The alarm counts a stretch in which the process is held. With the alarm, each arming also
// sets a keeper no mask holds back: a timer on the monotonic clock that kills the process (SIGKILL)
// a grace after the alarm's own grace, lifted with the alarm; so a step that blocks the alarm's signal on
// the arming thread (every signal, say) or takes that signal for itself is still ended, without
// the saying and with SIGKILL for its status. The first process of a PID namespace, to which the
// kernel does not deliver its own SIGKILL, has no such keeper. Fork children inherit neither the
// watch, the backstop nor the alarm's timers.
//
// Arming, moving, lifting and the ends use nothing but atomics and system calls: no allocation, no
// lock another thread may hold.
//
// The system calls the bound makes (for a program that confines itself with a system-call filter):
// making the watch: clone or clone3, mmap, mprotect, munmap, rt_sigprocmask, set_robust_list, rseq,
// sched_setaffinity, prctl, sched_setscheduler, sched_get_priority_max, getrlimit or prlimit64,
// futex, getpid, gettid, timer_create, getitimer, rt_sigaction; arming, moving and lifting:
// getpid, gettid, futex, clock_gettime, timer_create, timer_delete, timer_settime, rt_sigaction,
// rt_sigprocmask, setitimer; the watch and the alarm's handler: futex, clock_gettime,
// clock_nanosleep, timer_create, timer_settime, getpid, setitimer,
// rt_sigreturn, write (the saying), open, openat, getdents64, unlinkat and close (the removal of
// the outputs not published), exit_group. Telling whether a debugger is there (debugger.hpp):
// open, read, close.
#pragma once

#include <cstdint>

namespace platform {
// What the bound says before it ends the process: async-signal-safe calls only.
using EndBoundSaying = void (*)() noexcept;

// Makes the watch and its backstop, once per process; later calls find them made (or try again
// what could not be made). 0 when the watch is there, else the system's error number for the
// thread it could not make (the alarm then keeps the bound: see endBoundAlarmCanBeTaken). A fork
// child has neither (its parent's threads and timer are not its own) until it makes them.
// The watch and its grace's keeper are made together or the watch is not there: a keeper made
// without its watch stays, and a later call makes the watch.
int startEndBoundWatch() noexcept;

// The signal of the alarm that keeps a bound without a watch: a real-time signal of the bound's own,
// which the program leaves alone (the thread parking's is another).
int endBoundSignal() noexcept;

// True when the system lets the bound take the process's alarm (it refuses only under a system-call
// filter without the alarm's calls): without the watch, the alarm then keeps every bound.
bool endBoundAlarmCanBeTaken() noexcept;

// True when this process has the alarm's keeper: a timer that kills the process (no handler, no
// mask holds it back) some time after a bound the alarm keeps, so a step that blocks the alarm's
// signal is ended too. startEndBoundWatch makes it when it cannot make the watch; the system may
// refuse it (the user's queued signals spent), and the first process of a PID namespace has none.
bool endBoundAlarmHasItsKeeper() noexcept;

// Arms the bound for `ms` milliseconds of the process's running from now, or moves an armed one
// there: unless the process has ended by then, `keep` runs (what the end puts in place, a report's
// file say, before the outputs not published are removed), then `say`, and the process ends with
// `exitCode`. `keep` and `say` have a grace of 1 s together: past it the process ends without them,
// the outputs not published removed all the same, so a keep should wait well inside it.
// The backstop is set (or moved) with it. False when no watch was made in this process: then the
// alarm, taken anew, keeps the bound (the same end, `ms` of wall time from now). Every armed bound
// has a keeper: there is no arming that leaves it to nothing. Where the alarm is the process's
// interval timer (no queued signal left), a program's own SIGALRM while the bound is armed is taken
// by the bound's handler (and its time set again): a road that arms the bound is ending the
// process.
bool armEndBound(uint32_t ms, uint8_t exitCode, EndBoundSaying say, EndBoundSaying keep = nullptr) noexcept;

// For tests that wait for a bound only to see it end the process: every bound armed from now on
// lasts at most `ms` milliseconds (0: as armed).
void capEndBoundsForTesting(uint32_t ms) noexcept;

// Takes an armed bound back, its backstop or alarm with it (while a debugger holds the process,
// say); arming sets it anew.
void liftEndBound() noexcept;

// True for a thread of the watch: a stop of the other threads passes it over, so it keeps the
// bound while they are stopped.
bool isEndBoundThread(uint32_t threadId) noexcept;
} // namespace platform
