// The fatal road's one door, shared by its two public entries (criticalMessage and
// CriticalErrorHelper::reportCrash): a report runs only on the thread that took the road, so the
// exit waits for it or refuses it, and a second failure never starts another.
#pragma once

#include <cstdint>
#include <cxxabi.h>

#include "platform/standard_error.hpp"

namespace cstdrq_startup {
struct CoreExit;
}

namespace fatal_road {
class Taken;

// What the threads' stop takes: the bound on the report's steps readied (or said to be missing)
// before. Made only by the road's first step (`enter`), before anything of the report's own runs.
class BoundReadied {
    friend Taken enter(const char* text, int8_t exitCode) noexcept;
    BoundReadied() = default;
};

// The road taken by this thread, with the code its report ends the process with and its bound
// readied. Made only by `enter`, so a report runs only on the road.
class Taken {
public:
    int8_t exitCode() const noexcept { return exitCode_; }
    const BoundReadied& bound() const noexcept { return bound_; }

private:
    friend Taken enter(const char* text, int8_t exitCode) noexcept;
    Taken(int8_t exitCode, BoundReadied bound) noexcept : exitCode_(exitCode), bound_(bound) {}
    int8_t exitCode_;
    BoundReadied bound_;
};
// Takes the road for this thread's report (ends the thread's part, or the process, when it cannot:
// see critical_message.cpp). Any end of the process during the report, the exit's included, ends
// it with `exitCode`.
// Its first step after the road is taken readies the bound (a thread of its own, see
// platform/end_bound.hpp; once per process, the first report makes it), before anything
// else of the report runs: every lock the road takes, from the first, is taken under it. The steps
// before the bound take no lock that a thread the process does not have may keep (a fork child's
// parent's): none of the exit lists', the time zone's, a stream's or the logger's; the making of the
// watch's threads takes only the heap's and the thread stacks' locks, which the C library sets free
// in a fork child (a sanitizer's own thread registry it does not). Then, bounded, the exit's work
// during the report is registered again, to run first of the exit's work. When the watch cannot be
// made, a line on standard error says so, written with system calls only (never through the logger,
// whose lock a thread the process does not have may keep): an alarm of the reporting thread's own
// then keeps the bound on every step, taken by each arming, and ends a step that does not end
// within it with the report's code (should a system-call filter refuse the alarm too, the report
// goes on with no bound, and the line says that).
[[nodiscard]] Taken enter(const char* text, int8_t exitCode) noexcept;
// The report of the thread that took the road: settles what it uses, stops the other threads,
// writes it and ends the process with the road's code.
[[noreturn]] void report(const char* message, Taken road) noexcept;

// Ends the process from inside this thread's report when a step of it cannot go on (an exit asked
// for inside it, the thread's own end): says `why`, then the report's text, and ends with the
// report's code.
[[noreturn]] void endInsideTheReport(const char* why) noexcept;

// Puts the report's crash file in place with the report's text as far as it was made and what ended
// it (`why`, and the text of the failure inside the report when there is one), when a failure or an
// end inside the report's thread, or a step that did not end within its bound (said by the bound's
// keeper, on whatever thread it runs), cuts the report short: once the report has settled its crash file
// and while it has not taken it for writing itself. System calls only; nothing otherwise.
void publishTheReportSoFar(const char* why, const char* failure) noexcept;

// No handler decides on the report: its text is said on standard error and the process ends with
// `exitCode`.
[[noreturn]] void endWithTheReportSaid(const char* report, int8_t exitCode) noexcept;

// Says, as the report ends the process, the first ending signal from outside taken during the report
// (a termination sent to the process, say), which the report outlived: system calls only.
void sayTheSignalFromOutside() noexcept;

// How long each of the report's steps after the other threads were stopped may take, and each of
// its own steps before the stop.
inline constexpr uint32_t STEP_AFTER_THE_STOP_WITHIN_MS = 5000;
// How long a step before the stop that may wait for other threads of the process may take: the
// program's code the report calls (its handler's preparation, the before-crash callback, the crash
// listeners, the critical message handler), the wait for the report's log line and the threads'
// stop. Such code may rightly wait for another thread that still runs (a listener that hands the
// report to an uploader over a slow network and waits for it), so the bound is generous; but a step
// that waits for a thread which waits for it, or for a lock no running thread will give back, never
// ends, and the report always ends the process: a minute of the process's running is taken for
// "never".
inline constexpr uint32_t WAITING_STEP_BEFORE_THE_STOP_WITHIN_MS = 60000;

// Ends a fork child of the process that took the road, should it come back into the report (code
// the report ran forked and returned in the child): with the report's code, at once. The report is
// its parent's. Called after each step of code not the report's own (runTheirStep) and at the stop.
void leaveTheReportToItsProcess() noexcept;

// Bounds the report's step `step`, moving the bound of the step before: unless the process has ended
// within the step's length of its running from now (and a fork child that comes here ends at once,
// see leaveTheReportToItsProcess), the bound says the step and the report's text on standard error
// and ends the process with the report's code, whatever the step waits for (a lock a stopped thread
// keeps for good: the heap's for an allocation or a throw, a stream's, the program's; a lock a
// thread the process does not have keeps, in a fork child) and whatever it does with signals, timers
// and masks. Every step has a keeper: a watch thread, left running by the stop, keeps the bound with
// atomics and system calls only; where that thread could not be made, an alarm of the reporting
// thread's own (needing no thread, taken by each arming) keeps it. It lasts until the process ends
// or the next step moves it.
// A step after the other threads were stopped (the stop bounds the first one itself):
// STEP_AFTER_THE_STOP_WITHIN_MS.
void boundTheStepAfterTheStop(const Taken& road, const char* step) noexcept;

// A step of the report's own before the threads' stop (the making of its log line's thread, the
// settling of what the steps after the stop use): such a step waits for no other thread, but a lock
// it takes may be kept for good by a thread this process does not have (in a fork child, a thread
// of its parent's that held it at the fork: the time zone's, a logger's, the exit lists').
// STEP_AFTER_THE_STOP_WITHIN_MS.
void boundTheReportsOwnStepBeforeTheStop(const Taken& road, const char* step) noexcept;

// A step before the threads' stop that may wait for other threads of the process (see
// WAITING_STEP_BEFORE_THE_STOP_WITHIN_MS): runTheirStep bounds each step of code not the report's
// own with it.
void boundAWaitingStepBeforeTheStop(const Taken& road, const char* step) noexcept;

// In a fork child, before anything else of it runs: the crash reporter forgets the once-steps of
// its parent's report (the preparation before the stop, the threads' stop, the tracker's hold), so
// the child's own report runs them. Atomic stores only.
void forgetTheParentsReportStepsInAForkChild() noexcept;

// Lifts the bound while a debugger holds the process at the report's break; the step after the
// break is bounded anew.
void liftTheBoundForTheDebugger(const Taken& road) noexcept;

// Runs a step of code not the report's own, already bounded. Whatever that code throws stays here:
// the step is said to have failed, with system calls only (the other threads may be stopped), and
// the report goes on without it. False when it threw. The thread's own end (a thread exit or a
// cancellation inside the step) cannot be held: the process ends inside the report. A fork child
// made by the code, that returns or throws into the report, ends there at once.
template <typename Step>
bool runBoundedCodeNotTheReportsOwn(const char* step, Step&& run) noexcept {
    bool threw = false;
    try {
        run();
    } catch (abi::__forced_unwind&) {
        leaveTheReportToItsProcess();
        endInsideTheReport("The crash report's thread was ended inside code the report calls: the process ends as the "
                           "report does.\n");
    } catch (...) {
        threw = true;
    }
    leaveTheReportToItsProcess();
    if (threw) {
        platform::writeStandardError("The crash report goes on without ");
        platform::writeStandardError(step);
        platform::writeStandardError(": it threw.\n");
    }
    return !threw;
}

// Runs a step of code not the report's own before the other threads' stop: bounded as a step that
// may wait for other threads, and kept from throwing as runBoundedCodeNotTheReportsOwn keeps it.
// False when it threw.
template <typename Step>
bool runTheirStep(const Taken& road, const char* step, Step&& run) noexcept {
    boundAWaitingStepBeforeTheStop(road, step);
    return runBoundedCodeNotTheReportsOwn(step, static_cast<Step&&>(run));
}

// Runs a step of code not the report's own after the other threads were stopped: bounded as every
// step after the stop, and kept from throwing as runBoundedCodeNotTheReportsOwn keeps it. False
// when it threw.
template <typename Step>
bool runTheirStepAfterTheStop(const Taken& road, const char* step, Step&& run) noexcept {
    boundTheStepAfterTheStop(road, step);
    return runBoundedCodeNotTheReportsOwn(step, static_cast<Step&&>(run));
}

// The process's exit's two steps on the road. Only the core's exit work reaches them: run by
// anything else, with no exit under way, they would refuse or park every later failure.
class ExitSteps {
    friend struct cstdrq_startup::CoreExit;

    // Registers at start-up (one thread, before any failure) the exit's work while a report is
    // under way, with both exit lists: an exit asked for inside the report ends the process with
    // the report's code, one on another thread waits for the report to end it. The road takes no lock
    // of the exit lists before its bound is readied (a fork child may have inherited it taken):
    // until then an exit during the report has this registration; the road's first step registers
    // it again, to run before the exit work registered since start-up, from a thread of its own
    // that the report waits for a short while only, under the bound (without it, this one stands).
    static void registerTheExitsWorkDuringAReport() noexcept;

    // Registers at start-up (one thread) what a fork child does first: it forgets the road's state
    // and the report's once-steps it copied from its parent (the word of a report under way there,
    // its text, its steps already run), so a failure in the child makes a report of its own, whole,
    // and an exit there is the child's own. (The code of a report its parent runs, should it come
    // back into that report in the child, still ends there at once, with the report's code.)
    static void registerTheForkChildsOwnRoad() noexcept;

    // Sets at start-up (one thread) what a signal that ends the process does first while a report
    // is under way: the report keeps its crash file (on its own thread), or another thread's abort
    // waits for the report to end the process. Set again by the road's first step.
    static void keepTheReportAgainstEndingSignals() noexcept;

    // Before the exit releases what a crash report uses. When no report has begun, closes the
    // road: a later failure on another thread is written to standard error and ends the process
    // with the crash code, without a crash file, while one on the calling thread is still
    // reported. When a report is under way on another thread, waits until it ends the process.
    static void close() noexcept;

    // The exit's last step: when a failure on another thread was refused by the closed road and is
    // ending the process, waits for that end (the process then ends with the crash code, never with
    // the exit's); returns otherwise. A failure that begins after this step can still lose the race
    // with the exit's own end.
    static void end() noexcept;
};
} // namespace fatal_road
