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
// The road taken by this thread, with the code its report ends the process with. Made only by
// `enter`, so a report runs only on the road.
class Taken {
public:
    int8_t exitCode() const noexcept { return exitCode_; }

private:
    friend Taken enter(const char* text, int8_t exitCode) noexcept;
    explicit Taken(int8_t exitCode) noexcept : exitCode_(exitCode) {}
    int8_t exitCode_;
};
// Takes the road for this thread's report (ends the thread's part, or the process, when it cannot:
// see critical_message.cpp). Any end of the process during the report, the exit's included, ends
// it with `exitCode`.
[[nodiscard]] Taken enter(const char* text, int8_t exitCode) noexcept;
// The report of the thread that took the road: settles what it uses, stops the other threads,
// writes it and ends the process with the road's code.
[[noreturn]] void report(const char* message, Taken road) noexcept;

// Said by the report once its steps before the threads stop have run: a failure on another thread
// after it waits for the stop; one before it waits only a bound (a step of the report may wait for
// that thread), then says itself and the report's text and ends the process.
void passTheStepsBeforeTheStop(const Taken& road) noexcept;

// Ends the process from inside this thread's report when a step of it cannot go on (an exit asked
// for inside it, the thread's own end): says `why`, then the report's text, and ends with the
// report's code.
[[noreturn]] void endInsideTheReport(const char* why) noexcept;

// No handler decides on the report: its text is said on standard error and the process ends with
// `exitCode`.
[[noreturn]] void endWithTheReportSaid(const char* report, int8_t exitCode) noexcept;

// How long each of the report's steps after the other threads were stopped may take.
inline constexpr uint32_t STEP_AFTER_THE_STOP_WITHIN_MS = 5000;

// What the threads' stop takes: the bound on the report's steps after it readied (or said to be
// missing) before. Made only by readyTheBoundForTheStepsAfterTheStop.
class BoundReadied {
    friend BoundReadied readyTheBoundForTheStepsAfterTheStop(const Taken& road) noexcept;
    BoundReadied() = default;
};
// Makes what keeps the bound on the report's steps after the stop (a thread of its own, see
// platform/end_bound.hpp; once per process, the first report's readying makes it), before the
// report settles anything: making a thread takes locks a stopped thread may keep. When the thread
// cannot be made, an ERROR says so: the process's alarm then keeps the bound (each step's arming
// takes SIGALRM), or, where the system refuses the alarm too, the report goes on with no bound on
// those steps.
[[nodiscard]] BoundReadied readyTheBoundForTheStepsAfterTheStop(const Taken& road) noexcept;

// Ends a fork child of the process that took the road, should it come back into the report (code
// the report ran forked and returned in the child): with the report's code, at once. The report is
// its parent's. Called after each step of code not the report's own (runTheirStep) and at the stop.
void leaveTheReportToItsProcess() noexcept;

// Bounds the report's step `step` after the other threads were stopped (the stop bounds the first
// one itself), moving the bound of the step before: unless the process has ended
// STEP_AFTER_THE_STOP_WITHIN_MS of its running from now (and a fork child that comes here ends at
// once, see leaveTheReportToItsProcess), the bound says the step and the report's
// text on standard error and ends the process with the report's code, whatever the step waits for
// (a lock a stopped thread keeps for good: the heap's for an allocation or a throw, a stream's, the
// program's) and whatever it does with signals, timers and masks. The bound needs no lock and
// shares no signal with the program: a watch thread, left running by the stop, keeps it with
// atomics and system calls only (where that thread could not be made, the process's alarm keeps
// it, taken by each arming). It lasts until the process ends.
void boundTheStepAfterTheStop(const Taken& road, const char* step) noexcept;

// Lifts the bound while a debugger holds the process at the report's break; the step after the
// break is bounded anew.
void liftTheBoundForTheDebugger(const Taken& road) noexcept;

// Runs a step of the report that calls code not its own. Whatever that code throws stays here: the
// step is said to have failed, with system calls only (the other threads may be stopped), and the
// report goes on without it. False when it threw. The thread's own end (a thread exit or a
// cancellation inside the step) cannot be held: the process ends inside the report. A fork child
// made by the code, that returns or throws into the report, ends there at once.
template <typename Step>
bool runTheirStep(const char* step, Step&& run) noexcept {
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

// Runs a step of code not the report's own after the other threads were stopped: bounded as every
// step after the stop, and kept from throwing as runTheirStep keeps it. False when it threw.
template <typename Step>
bool runTheirStepAfterTheStop(const Taken& road, const char* step, Step&& run) noexcept {
    boundTheStepAfterTheStop(road, step);
    return runTheirStep(step, static_cast<Step&&>(run));
}

// The process's exit's two steps on the road. Only the core's exit work reaches them: run by
// anything else, with no exit under way, they would refuse or park every later failure.
class ExitSteps {
    friend struct cstdrq_startup::CoreExit;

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
