#include "cstdrq/critical_message.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "cstdrq/crash_reporter.hpp"
#include "cstdrq/function_name.hpp"
#include "cstdrq/names_provider.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/this_process.hpp"
#include "fatal_road/fatal_road.hpp"
#include "platform/end_bound.hpp"
#include "platform/pending_output.hpp"
#include "platform/debugger.hpp"
#include "platform/standard_error.hpp"
#include "platform/thread_parking.hpp"
#include "xj/hooks.hpp"
#include "xj/logger.hpp"

namespace {
// The fatal road and the process's exit decide through this one state: the first failure takes
// the road (Open to Reporting) and ends the process; the exit closes it (Open to ClosedByExit)
// before it takes down what a report uses, or waits, for as long as it takes, for the report
// under way to end the process. A failure the closed road refuses ends the process itself
// (ClosedByExit to EndingARefusedFailure), and the exit's last step waits for that end, so the
// process never ends with the exit's code after a fatal failure it has said. That last step ends
// the road for good (Exited): a failure on another thread after it leaves the exit a bounded time
// to end the process, then says itself and ends it with the crash code; one on the exit's own
// thread, which nothing else would end, does so at once.
//
// The state belongs to the process that set it: the word holds it with that process's id, and a
// fork child, which inherits the word but none of the other threads, reads another process's road
// as Open (its exit is its own and goes on; its failure takes the road anew, with a report of its
// own). Every reader goes through readTheRoad and every change through changeTheRoad.
enum class FatalRoad : uint32_t { Open, Reporting, ClosedByExit, EndingARefusedFailure, Exited };
constexpr uint32_t ROAD_STATE_BITS = 3;
std::atomic<uint32_t> g_road{0};

struct RoadSeen {
    uint32_t word;
    FatalRoad state;
};

// The road as this process sees it.
RoadSeen readTheRoad() noexcept {
    const uint32_t word = g_road.load(std::memory_order_acquire);
    if (word >> ROAD_STATE_BITS != ThisProcess::id())
        return {word, FatalRoad::Open};
    return {word, static_cast<FatalRoad>(word & ((1U << ROAD_STATE_BITS) - 1))};
}

uint32_t roadWord(FatalRoad state) noexcept {
    return ThisProcess::id() << ROAD_STATE_BITS | static_cast<uint32_t>(state);
}

// Changes the road from what was seen to `to`, for this process; false when it changed meanwhile.
bool changeTheRoad(RoadSeen seen, FatalRoad to) noexcept {
    return g_road.compare_exchange_strong(seen.word, roadWord(to), std::memory_order_acq_rel);
}
// Set on the reporting thread, so a failure inside its own report is recognised.
thread_local bool t_isReporting = false;
// Set on the thread that closed the road: its own failure during the exit is still reported.
thread_local bool t_closedTheRoad = false;
// Set on the thread that ended the road for good: the exit's thread, whose exit work goes on after.
thread_local bool t_endedTheRoad = false;
// The code the reporting thread's report ends the process with, kept for any end of the process
// during that report.
thread_local int8_t t_reportExitCode = 0;
// The text of the report under way, kept by the thread that took the road, so any end of the
// process during the report, on any thread, says it.
std::atomic<const char*> g_reportText{nullptr};

// The kinds of the report's steps, each with the length of its bound and its words when the bound
// passes.
enum class StepKind : uint8_t {
    // A step of the report's own before the threads' stop.
    TheReportsOwnBeforeTheStop,
    // A step before the stop that may wait for other threads of the process (code not the report's
    // own, the wait for its log line, the stop).
    WaitingBeforeTheStop,
    // A step after the other threads were stopped.
    AfterTheStop,
};

uint32_t boundOf(StepKind kind) noexcept {
    switch (kind) {
    case StepKind::TheReportsOwnBeforeTheStop:
    case StepKind::AfterTheStop:
        return fatal_road::STEP_AFTER_THE_STOP_WITHIN_MS;
    case StepKind::WaitingBeforeTheStop:
        return fatal_road::WAITING_STEP_BEFORE_THE_STOP_WITHIN_MS;
    }
    return fatal_road::STEP_AFTER_THE_STOP_WITHIN_MS;
}

// The report's step that the end bound is on, and its kind, said when the bound passes.
std::atomic<const char*> g_boundStep{nullptr};
std::atomic<StepKind> g_boundStepKind{StepKind::TheReportsOwnBeforeTheStop};
// The program's handler and callbacks: set on any thread while another may fail, so each is read
// once per decision (the road runs what it read, or nothing).
std::atomic<CriticalMessageHandler> g_criticalMessageHandler{nullptr};
std::atomic<ErrorMessageCallback> g_alarmCallback{nullptr};
std::atomic<ErrorMessageCallback> g_scriptExceptionCallback{nullptr};

// The crash report ends the process with this code.
constexpr int8_t CRITICAL_EXIT_CODE = -1;

constexpr std::size_t FUNCTION_NAME_SIZE = 512;

// How long a failure after the exit's last step leaves the exit to end the process first.
constexpr std::chrono::seconds EXIT_AFTER_ITS_LAST_STEP_WITHIN{2};

// The process ends the way a finished crash report ends it: with the crash exit code. Only the
// standard streams are flushed, and only those no stopped thread holds.
[[noreturn]] void endProcess(int8_t exitCode) noexcept {
    fatal_road::sayTheSignalFromOutside();
    platform::flushStandardStreams();
    std::_Exit(static_cast<uint8_t>(exitCode));
}

// The road's lines go to standard error, which may be a pipe whose reader has gone: a write then
// fails on this thread instead of ending the process by the signal before the report is done.
void keepBrokenPipesFromEndingTheProcess() noexcept {
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
}

// The report is cut short on this thread: `why` is said, then the report's own text. On the
// reporting thread (a failure or an end inside its own report) the crash file the report settled is
// put in place first, with the report's text so far and what cut it short (`failure`: the text of a
// failure inside the report), so the report is not lost with the code that failed inside it.
void sayTheReportCutShort(const char* why, const char* failure) noexcept {
    keepBrokenPipesFromEndingTheProcess();
    if (t_isReporting)
        fatal_road::publishTheReportSoFar(why, failure);
    platform::writeStandardError(why);
    platform::writeStandardError("The failure the crash report was made for:\n");
    const char* reportText = g_reportText.load(std::memory_order_acquire);
    platform::writeStandardError(reportText != nullptr ? reportText : "");
    platform::writeStandardError("\n");
}

// The process ends during the report, cut short as sayTheReportCutShort says, with `exitCode`.
[[noreturn]] void endSayingTheReportsText(const char* why, int8_t exitCode, const char* failure = nullptr) noexcept {
    sayTheReportCutShort(why, failure);
    endProcess(exitCode);
}

// The words of a step that did not end in time: where it stood, and its bound.
struct StepNotEnded {
    const char* where = "";
    const char* step = "";
    const char* within = "";
};

StepNotEnded stepNotEnded() noexcept {
    StepNotEnded words;
    const char* step = g_boundStep.load(std::memory_order_acquire);
    words.step = step != nullptr ? step : "";
    const char*& where = words.where;
    const char*& within = words.within;
    switch (g_boundStepKind.load(std::memory_order_acquire)) {
    case StepKind::TheReportsOwnBeforeTheStop:
        where = "The crash report's step before the threads' stop, ";
        within = ": it did not end within 5 s. The process ends as the report does.\n";
        break;
    case StepKind::WaitingBeforeTheStop:
        where = "The crash report's step before the threads' stop, ";
        within = ": it did not end within 60 s. The process ends as the report does.\n";
        break;
    case StepKind::AfterTheStop:
        where = "The crash report's step after the threads' stop, ";
        within = ": it did not end within 5 s. The process ends as the report does.\n";
        break;
    }
    return words;
}

// Kept by the end bound when a step of the report did not end in time, before the outputs not
// published are removed: the crash file goes in place with the report's text so far and the step
// that did not end, so a step that never ends (program code that hangs) still leaves the report.
void keepTheReportOfAStepThatDidNotEnd() noexcept {
    const StepNotEnded words = stepNotEnded();
    static char why[256];
    std::size_t length = 0;
    for (const char* part : {words.where, words.step, words.within}) {
        const std::size_t size = std::min(std::strlen(part), sizeof(why) - 1 - length);
        std::memcpy(why + length, part, size);
        length += size;
    }
    why[length] = '\0';
    fatal_road::publishTheReportSoFar(why, nullptr);
}

// Said by the end bound's watch when a step of the report did not end in time: system
// calls only, the report's text from the road's own record.
void sayThatTheStepDidNotEnd() noexcept {
    keepBrokenPipesFromEndingTheProcess();
    const StepNotEnded words = stepNotEnded();
    platform::writeStandardError(words.where);
    platform::writeStandardError(words.step);
    platform::writeStandardError(words.within);
    platform::writeStandardError("The failure the crash report was made for:\n");
    const char* reportText = g_reportText.load(std::memory_order_acquire);
    platform::writeStandardError(reportText != nullptr ? reportText : "");
    platform::writeStandardError("\n");
}
static_assert(fatal_road::STEP_AFTER_THE_STOP_WITHIN_MS == 5000 &&
                  fatal_road::WAITING_STEP_BEFORE_THE_STOP_WITHIN_MS == 60000,
              "the bound's text names its length");

// "Class::method" of the location's function, which a reporting macro gives as the full signature.
void copyQualifiedName(const char* function, char (&out)[FUNCTION_NAME_SIZE]) noexcept {
    out[0] = '\0';
    if (function == nullptr)
        return;
    ZQ::qualifiedFunctionName(function, out, FUNCTION_NAME_SIZE);
}

ZQ::LogSourceLoc sourceOf(const CriticalMessageLocation& location, const char* category) {
    return ZQ::LogSourceLoc{location.file, static_cast<int32_t>(location.line), location.function, category, 0};
}

void logIgnored(ZQ::LogLevel level, const char* text) {
    ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{nullptr, 0, nullptr, "Other", 0}, level, "{}", text);
}

// Said by the end bound when a failure's saying without a report did not end in time (a standard
// error nobody reads): system calls only.
void sayThatTheFailureWasNotSaidInTime() noexcept {
    platform::writeStandardError("\nA fatal failure during the process's exit could not be said within 5 s: the "
                                 "process ends with the crash code.\n");
}

// A failure no report can be made for any more: said on standard error, the process ended with the
// crash code. The saying is bounded like every step of a report (the watch where this process made
// one, else this thread's own alarm): it takes no lock and allocates nothing, so a standard error
// that does not take the line still leaves the process ended with the crash code.
[[noreturn]] void endWithoutAReport(const char* text) noexcept {
    keepBrokenPipesFromEndingTheProcess();
    platform::armEndBound(fatal_road::STEP_AFTER_THE_STOP_WITHIN_MS, static_cast<uint8_t>(CRITICAL_EXIT_CODE),
                          sayThatTheFailureWasNotSaidInTime);
    platform::writeStandardError("A fatal failure during the process's exit, reported without a crash file:\n");
    platform::writeStandardError(text != nullptr ? text : "");
    endProcess(CRITICAL_EXIT_CODE);
}

// Takes the fatal road for this thread's report, or ends the thread's part without one.
void takeTheRoad(const char* text) noexcept {
    for (;;) {
        const RoadSeen seen = readTheRoad();
        switch (seen.state) {
        case FatalRoad::Open:
            if (changeTheRoad(seen, FatalRoad::Reporting))
                return;
            break; // changed meanwhile: decide again
        case FatalRoad::ClosedByExit:
            if (t_closedTheRoad) {
                // The exit's own thread fails: nothing else can report any more, so it does.
                g_road.store(roadWord(FatalRoad::Reporting), std::memory_order_release);
                return;
            }
            // The exit is taking down what a report uses: the failure is said, and the process
            // ends with the crash code rather than the code the exit would give (its last step
            // waits for this end).
            if (!changeTheRoad(seen, FatalRoad::EndingARefusedFailure))
                break; // changed meanwhile: decide again
            [[fallthrough]];
        case FatalRoad::EndingARefusedFailure:
            endWithoutAReport(text);
        case FatalRoad::Exited:
            // Another thread: the exit's last step has run, and the process normally ends with
            // its code in a moment. The exit's work after that step may itself wait for this
            // thread (a static destroyed later joins it), so the wait is bounded; then this thread
            // ends the process, as it does at once on the exit's own thread (a static destroyed
            // after the core's shut-down, an exit handler registered before it), where nothing
            // else would end it.
            if (!t_endedTheRoad)
                std::this_thread::sleep_for(EXIT_AFTER_ITS_LAST_STEP_WITHIN);
            endWithoutAReport(text);
        case FatalRoad::Reporting:
            if (t_isReporting) {
                // A failure inside this thread's own report: nothing can finish that report, and
                // waiting would hang the process, so end it now, as the report would, saying both
                // texts.
                keepBrokenPipesFromEndingTheProcess();
                platform::writeStandardError(text != nullptr ? text : "");
                endSayingTheReportsText("It failed inside the crash report.\n", t_reportExitCode, text);
            }
            // Another thread is reporting and will end the process: every step of its report has
            // a keeper (the end bound, by the step's kind), so this thread waits for that end for
            // as long as the report's own bounds allow, and is stopped with the others at the
            // threads' stop. Code of the report's that waits for this very thread is ended by the
            // bound of its step, with the report's crash file.
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(500));
        }
    }
}
// The calling thread takes no cancellation from here on (a cancellation asked for waits for good).
void holdOffTheThreadsCancellationForGood() noexcept {
    int previous = 0;
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
}

// The exit's work during a report (registered at start-up with both of the library's exit lists,
// the one `exit` runs and the one `quick_exit` runs, and again by the report once its bound is
// readied; it returns at once while no report of this process is under way). An exit asked for inside the report (a
// handler, a listener or a callback of the report calling exit) ends the process with the crash code: the other threads
// may be stopped holding what the exit's later work takes, and the report's failure must not end with the code the exit
// was given. An exit on another thread waits for the report to end the process.
void endAnExitBegunDuringAReport() noexcept {
    switch (readTheRoad().state) {
    case FatalRoad::Open:
    case FatalRoad::ClosedByExit:
    case FatalRoad::EndingARefusedFailure:
    case FatalRoad::Exited:
        return;
    case FatalRoad::Reporting:
        holdOffTheThreadsCancellationForGood();
        if (t_isReporting) {
            fatal_road::endInsideTheReport("The process's exit was asked for during its crash report: it ends as the "
                                           "report does.\n");
        }
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(500));
    }
}
} // namespace

namespace {
// How long the report leaves the exit's work to be registered again before it goes on without.
constexpr std::chrono::milliseconds EXIT_WORK_REGISTERED_WITHIN{500};

void* registerTheExitsWorkOnItsOwnThread(void* /*unused*/) {
    std::atexit(endAnExitBegunDuringAReport);
    std::at_quick_exit(endAnExitBegunDuringAReport);
    return nullptr;
}

// Waits `within` for the end of `thread`, a step of the report's on a thread of its own: a step
// that has not ended by then is left to run, and the report goes on without it. True when it ended.
bool joinWithin(pthread_t thread, std::chrono::milliseconds within) noexcept {
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    const auto nanoseconds = std::chrono::nanoseconds(within).count();
    until.tv_nsec += static_cast<long>(nanoseconds % 1000000000);
    until.tv_sec += static_cast<time_t>(nanoseconds / 1000000000 + until.tv_nsec / 1000000000);
    until.tv_nsec %= 1000000000;
    if (::pthread_timedjoin_np(thread, nullptr, &until) == 0)
        return true;
    ::pthread_detach(thread);
    return false;
}

// The exit's work during the report, registered again so that it runs first of the exit's work,
// before the exit work the program registered since start-up (a static's destructor, which would
// otherwise run inside the report). Registering takes the exit lists' lock, which a fork child may
// have inherited taken for good (its parent's exit was between two of its handlers at the fork):
// it is taken on a thread of its own, which the report leaves to it for a short while, then goes
// on without it (an exit inside the report then has the start-up's registration, after the exit
// work registered since). No thread to be had: the same.
void registerTheExitsWorkToRunFirst() noexcept {
    pthread_t registering{};
    if (::pthread_create(&registering, nullptr, registerTheExitsWorkOnItsOwnThread, nullptr) == 0)
        static_cast<void>(joinWithin(registering, EXIT_WORK_REGISTERED_WITHIN));
}

// The reporting thread leaves the ending signals that come from outside it (every one of the
// process's ending signals but the faults and an abort) to the process's other threads, which note
// them and run on (see keepTheReportAgainstAnEndingSignal): such a signal never cuts the report
// short, and with no other thread to take it, it stays pending until the report ends the process
// with its code. The bound's own alarms and the threads' stop's signal (which the threads this
// thread makes inherit) stay open, and so do the signals of the thread's own doing
// (a fault, an abort), even in a report made inside a handler that held them off.
void leaveTheSignalsFromOutsideToTheOtherThreads() noexcept {
    sigset_t fromOutside = platform::fs::endingSignalsFromOutside();
    sigdelset(&fromOutside, SIGALRM);
    sigdelset(&fromOutside, platform::endBoundSignal());
    sigdelset(&fromOutside, platform::parkSignal());
    pthread_sigmask(SIG_BLOCK, &fromOutside, nullptr);
    sigset_t ownDoing;
    sigemptyset(&ownDoing);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigaddset(&ownDoing, signal);
    pthread_sigmask(SIG_UNBLOCK, &ownDoing, nullptr);
}

// The first ending signal from outside taken during the report, said when the report ends the
// process: 0 for none.
std::atomic<int> g_signalFromOutside{0};

// A signal that ends the process, in its handler on the thread it ended, while the report may run.
// One from outside (a termination, an interruption, a timer's: see
// platform::fs::isEndingSignalFromOutside) taken during a report is noted and the thread runs on:
// it leaves the locks it holds (the heap's, the time zone's), which the report's steps before the
// stop take, and the stop parks it as any other thread; the report ends the process with its code
// and says the signal came. A signal of a thread's own doing cannot be returned from. On the
// reporting thread (a library's own abort inside a step, a fault): the report's crash file is put in
// place with its text so far first. On another thread (an abort, an uncaught exception's
// `std::terminate`, an engine check, a fault): like a failure that comes through the road, the
// thread waits for the report, which ends the process within its bounds, so the removal of the
// outputs not published never takes the report's crash file. With no report under way, a signal
// ends the process as it would.
platform::fs::AfterTheKeep keepTheReportAgainstAnEndingSignal(int signal) noexcept {
    switch (readTheRoad().state) {
    case FatalRoad::Reporting:
        break;
    case FatalRoad::Open:
    case FatalRoad::ClosedByExit:
    case FatalRoad::EndingARefusedFailure:
    case FatalRoad::Exited:
        return platform::fs::AfterTheKeep::EndTheProcess;
    }
    if (platform::fs::isEndingSignalFromOutside(signal)) {
        int none = 0;
        g_signalFromOutside.compare_exchange_strong(none, signal, std::memory_order_acq_rel);
        return platform::fs::AfterTheKeep::GoOn;
    }
    if (t_isReporting) {
        const char* name = sigabbrev_np(signal);
        sayTheReportCutShort("A signal ended the process inside the crash report.\n",
                             name != nullptr ? name : "an unnamed signal");
        return platform::fs::AfterTheKeep::EndTheProcess;
    }
    for (;;) {
        timespec wait{3600, 0};
        ::nanosleep(&wait, nullptr);
    }
}
} // namespace

void fatal_road::sayTheSignalFromOutside() noexcept {
    const int signal = g_signalFromOutside.load(std::memory_order_acquire);
    if (signal == 0)
        return;
    // The signal's number, for one without a name (a real-time one).
    char number[12] = {};
    std::size_t at = sizeof number - 1;
    for (int left = signal; left != 0 && at > 0; left /= 10)
        number[--at] = static_cast<char>('0' + left % 10);
    const char* name = sigabbrev_np(signal);
    platform::writeStandardError("The process was sent signal ");
    platform::writeStandardError(number + at);
    if (name != nullptr) {
        platform::writeStandardError(" (SIG");
        platform::writeStandardError(name);
        platform::writeStandardError(")");
    }
    platform::writeStandardError(" during its crash report: it ends as the report does.\n");
}

namespace {
// Makes what keeps the bound (once per process), then, under it, registers the exit's work again
// and says when the bound has no watch: on standard error with system calls only, since the logger's
// lock may be kept for good by a thread the process does not have (a fork child at its thread limit
// is the very case without a watch).
void readyTheBound(const fatal_road::Taken& road) noexcept {
    const int error = platform::startEndBoundWatch();
    fatal_road::boundTheReportsOwnStepBeforeTheStop(road, "the registration of the exit's work during the report");
    registerTheExitsWorkToRunFirst();
    if (error == 0)
        return;
    const char* reason = strerrordesc_np(error);
    platform::writeStandardError("The thread that keeps the crash report's bound on its steps could not be made (");
    platform::writeStandardError(reason != nullptr ? reason : "unknown error");
    if (!platform::endBoundAlarmCanBeTaken()) {
        platform::writeStandardError(
            "), and the system refuses the process's alarm: the crash report has no bound on its steps.\n");
        return;
    }
    platform::writeStandardError(platform::endBoundAlarmHasItsKeeper()
                                     ? "): an alarm of the reporting thread's own keeps the bound instead, so a step "
                                       "that does not end in time is said and ends the process with the report's "
                                       "code, or is killed soon after if it blocks the alarm.\n"
                                     : "): an alarm of the reporting thread's own keeps the bound instead, so a step "
                                       "that does not end in time is said and ends the process with the report's "
                                       "code; the system refused the timer that would kill the process after it, so a "
                                       "step that blocks the alarm is not ended.\n");
}
} // namespace

fatal_road::Taken fatal_road::enter(const char* text, int8_t exitCode) noexcept {
    // A thread that comes here never returns: it reports and ends the process, or waits for the
    // report under way to. Its cancellation is held off for good, so none cuts a step of the road.
    holdOffTheThreadsCancellationForGood();
    // Every ending signal on any thread reaches the keep from the road's first step, before the
    // report's crash file (maybe the process's first output) exists; the reporting thread leaves
    // those from outside to the others before it takes the road.
    platform::fs::keepBeforeAnEndingSignal(keepTheReportAgainstAnEndingSignal);
    platform::fs::takeTheProcessEndingSignals();
    leaveTheSignalsFromOutsideToTheOtherThreads();
    takeTheRoad(text);
    keepBrokenPipesFromEndingTheProcess();
    g_reportText.store(text, std::memory_order_release);
    t_reportExitCode = exitCode;
    t_isReporting = true;
    // From here the report holds what it needs against the process's shut-down on another thread.
    NamesProvider::boundWaitsForTheFatalRoad();
    // Nothing up to here takes a lock, allocates or logs: a fork child may have inherited any lock
    // taken by a thread it does not have (its parent's exit, a log line, a time conversion), and
    // nothing bounded the road yet. From here every step that may is bounded.
    const Taken road(exitCode, BoundReadied());
    readyTheBound(road);
    return road;
}

void fatal_road::ExitSteps::registerTheExitsWorkDuringAReport() noexcept {
    std::atexit(endAnExitBegunDuringAReport);
    std::at_quick_exit(endAnExitBegunDuringAReport);
}

namespace {
// A fork child's first step: the road and the report it copied are its parent's. Its own road is
// open, with none of its report's steps run; the thread that forked keeps only the code its report
// would end with, for a child that comes back into its parent's report (it ends there at once).
void forgetTheParentsRoad() noexcept {
    g_road.store(0, std::memory_order_relaxed);
    g_reportText.store(nullptr, std::memory_order_relaxed);
    g_boundStep.store(nullptr, std::memory_order_relaxed);
    g_boundStepKind.store(StepKind::TheReportsOwnBeforeTheStop, std::memory_order_relaxed);
    t_isReporting = false;
    t_closedTheRoad = false;
    t_endedTheRoad = false;
    fatal_road::forgetTheParentsReportStepsInAForkChild();
}
} // namespace

void fatal_road::ExitSteps::keepTheReportAgainstEndingSignals() noexcept {
    platform::fs::keepBeforeAnEndingSignal(keepTheReportAgainstAnEndingSignal);
}

void fatal_road::ExitSteps::registerTheForkChildsOwnRoad() noexcept {
    ::pthread_atfork(nullptr, nullptr, forgetTheParentsRoad);
}

void fatal_road::leaveTheReportToItsProcess() noexcept {
    // Code the report ran forked, and the child came back into the report: the parent makes the
    // report, and the child, whose other threads are gone with what they held, ends at once.
    switch (readTheRoad().state) {
    case FatalRoad::Reporting:
        return;
    case FatalRoad::Open:
    case FatalRoad::ClosedByExit:
    case FatalRoad::EndingARefusedFailure:
    case FatalRoad::Exited:
        ::_exit(static_cast<uint8_t>(t_reportExitCode));
    }
}

namespace {
// The one bound of every step of the report: its length by its kind, and always a keeper (the watch,
// else the reporting thread's own alarm: see platform/end_bound.hpp).
void boundTheStep(const fatal_road::Taken& road, const char* step, StepKind kind) noexcept {
    fatal_road::leaveTheReportToItsProcess();
    g_boundStep.store(step, std::memory_order_release);
    g_boundStepKind.store(kind, std::memory_order_release);
    platform::armEndBound(boundOf(kind), static_cast<uint8_t>(road.exitCode()), sayThatTheStepDidNotEnd,
                          keepTheReportOfAStepThatDidNotEnd);
}
} // namespace

void fatal_road::boundTheStepAfterTheStop(const Taken& road, const char* step) noexcept {
    boundTheStep(road, step, StepKind::AfterTheStop);
}

void fatal_road::boundTheReportsOwnStepBeforeTheStop(const Taken& road, const char* step) noexcept {
    boundTheStep(road, step, StepKind::TheReportsOwnBeforeTheStop);
}

void fatal_road::boundAWaitingStepBeforeTheStop(const Taken& road, const char* step) noexcept {
    boundTheStep(road, step, StepKind::WaitingBeforeTheStop);
}

void fatal_road::liftTheBoundForTheDebugger(const Taken& /*road*/) noexcept {
    // The break holds the process for as long as whoever holds it looks: a tracer (a debugger
    // attached on this platform) or a debugger a test stands in for.
    if (platform::isDebuggerPresent() || platform::isTracedByAnotherProcess())
        platform::liftEndBound();
}

void fatal_road::endInsideTheReport(const char* why) noexcept { endSayingTheReportsText(why, t_reportExitCode); }

namespace {
// How long the report waits for its log line: a console may take longer than that to take it, and
// in a fork child a thread the child does not have may keep the logger's lock for good.
constexpr std::chrono::milliseconds LOG_LINE_WITHIN{fatal_road::STEP_AFTER_THE_STOP_WITHIN_MS};

// The report's log line: the critical message at its site. Filled once, by the road's one report,
// in static storage: the line's thread, which the report may leave behind, reads it for as long as
// the process lives, and the failing thread's stack keeps none of it.
struct LogLine {
    char function[FUNCTION_NAME_SIZE];
    CriticalMessageLocation reported;
    const char* text;
};
LogLine g_logLine;

const LogLine& fillTheLogLine(const fatal_road::Taken&, const CriticalMessageLocation& location,
                              const char* text) noexcept {
    copyQualifiedName(location.function, g_logLine.function);
    g_logLine.reported = CriticalMessageLocation{location.condition, g_logLine.function, location.file, location.line};
    g_logLine.text = text;
    return g_logLine;
}

void logTheLine(const LogLine& line) {
    ZQ::logMessage(getAppLogger(), sourceOf(line.reported, ""), ZQ::LogLevel::CRITICAL, "{}",
                   line.text != nullptr ? line.text : "");
}

void* logTheLineOnItsOwnThread(void* line) {
    try {
        logTheLine(*static_cast<const LogLine*>(line));
    } catch (abi::__forced_unwind&) {
        throw; // the thread's own end, which ends only the line's thread
    } catch (...) {
        // The report goes on without its log line.
    }
    return nullptr;
}

// Writes the report's log line on a thread of its own and waits for it within LOG_LINE_WITHIN; a
// line not written by then is left to its thread, and the report goes on to its crash file (the
// thread is stopped with the others). The thread's making is a bounded step of the report's own, the
// wait a step that waits for another thread; with no thread to be had, the line is written on this
// thread as a bounded step of the report's own, whose bound ends the process. A failure inside the
// line on its thread is one on another thread of the process during the report.
void writeTheLogLine(const fatal_road::Taken& road, const LogLine& line) noexcept {
    fatal_road::boundTheReportsOwnStepBeforeTheStop(road, "the making of the report's log line's thread");
    pthread_t logging{};
    const bool made = ::pthread_create(&logging, nullptr, logTheLineOnItsOwnThread, const_cast<LogLine*>(&line)) == 0;
    if (made) {
        fatal_road::boundAWaitingStepBeforeTheStop(road, "the wait for the report's log line");
        static_cast<void>(joinWithin(logging, LOG_LINE_WITHIN));
        return;
    }
    fatal_road::boundTheReportsOwnStepBeforeTheStop(road, "the report's log line");
    try {
        logTheLine(line);
    } catch (abi::__forced_unwind&) {
        fatal_road::endInsideTheReport("The crash report's thread was ended inside its log line: the process ends "
                                       "as the report does.\n");
    } catch (...) {
        // The report goes on without its log line.
    }
}
} // namespace

void criticalMessage(const CriticalMessageLocation& location, const char* text) noexcept {
    const fatal_road::Taken road = fatal_road::enter(text, CRITICAL_EXIT_CODE);

    fatal_road::boundTheReportsOwnStepBeforeTheStop(road, "the name of the failing function");
    const LogLine& line = fillTheLogLine(road, location, text);
    const CriticalMessageLocation& reported = line.reported;

    writeTheLogLine(road, line);

    if (const CriticalMessageHandler handler = g_criticalMessageHandler.load(std::memory_order_acquire)) {
        // A handler that returns ends the process through std::terminate; one that throws ends it
        // with the report's text said.
        if (fatal_road::runTheirStep(road, "the critical message handler",
                                     [handler, &reported, text] { handler(reported, text); }))
            std::terminate();
        fatal_road::endWithTheReportSaid(text != nullptr ? text : "", road.exitCode());
    }
    fatal_road::report(text, road);
}

void fatal_road::ExitSteps::close() noexcept {
    for (;;) {
        const RoadSeen seen = readTheRoad();
        switch (seen.state) {
        case FatalRoad::Open:
            if (changeTheRoad(seen, FatalRoad::ClosedByExit)) {
                t_closedTheRoad = true;
                return;
            }
            break; // a report began meanwhile: decide again
        case FatalRoad::ClosedByExit:
        case FatalRoad::EndingARefusedFailure:
        case FatalRoad::Exited:
            return;
        case FatalRoad::Reporting:
            if (t_isReporting)
                return; // the exit runs inside this thread's own report
            // A report under way on another thread ends the process; the state is read again
            // until it does.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            break;
        }
    }
}

void fatal_road::ExitSteps::end() noexcept {
    for (;;) {
        const RoadSeen seen = readTheRoad();
        switch (seen.state) {
        case FatalRoad::Open:
        case FatalRoad::ClosedByExit:
            // Ended for good in one step: a failure on another thread after it no longer says
            // itself; this thread's own still does.
            if (changeTheRoad(seen, FatalRoad::Exited)) {
                t_endedTheRoad = true;
                return;
            }
            break;                 // a failure took it meanwhile: decide again
        case FatalRoad::Reporting: // this thread's own report, which ends the process
        case FatalRoad::Exited:
            return;
        case FatalRoad::EndingARefusedFailure:
            // The failing thread says it and ends the process with the crash code.
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(500));
        }
    }
}

namespace {
char g_messageBuffer[CRITICAL_MESSAGE_BUFFER_SIZE];
// Never given back: the failure that claims it ends the process.
std::atomic<bool> g_messageBufferClaimed{false};
} // namespace

cstdrq_detail::MessageBuffer::MessageBuffer() noexcept {
    if (!g_messageBufferClaimed.exchange(true, std::memory_order_acq_rel)) {
        data_ = g_messageBuffer;
        size_ = sizeof(g_messageBuffer);
    } else {
        data_ = laterFailure_;
        size_ = sizeof(laterFailure_);
    }
}

void reportCriticalMessageText(const CriticalMessageLocation& location, const char* text) noexcept {
    cstdrq_detail::MessageBuffer buffer;
    std::snprintf(buffer.data(), buffer.size(), "%s", text != nullptr ? text : "");
    criticalMessage(location, buffer.data());
}

void reportCriticalMessage(const CriticalMessageLocation& location, const char* format, ...) noexcept {
    cstdrq_detail::MessageBuffer buffer;
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(buffer.data(), buffer.size(), format, args) < 0)
        buffer.data()[0] = '\0';
    va_end(args);
    criticalMessage(location, buffer.data());
}

namespace CriticalErrorHelper {
void setCriticalMessageHandler(CriticalMessageHandler handler) {
    g_criticalMessageHandler.store(handler, std::memory_order_release);
}

CriticalMessageHandler criticalMessageHandler() { return g_criticalMessageHandler.load(std::memory_order_acquire); }
} // namespace CriticalErrorHelper

namespace ErrorMessageHelper {
void setAlarmCallback(ErrorMessageCallback callback) { g_alarmCallback.store(callback, std::memory_order_release); }

ErrorMessageCallback alarmCallback() { return g_alarmCallback.load(std::memory_order_acquire); }

void setScriptExceptionCallback(ErrorMessageCallback callback) {
    g_scriptExceptionCallback.store(callback, std::memory_order_release);
}

ErrorMessageCallback scriptExceptionCallback() { return g_scriptExceptionCallback.load(std::memory_order_acquire); }

void alarmHandler(const CriticalMessageLocation& location, const char* text) {
    char function[FUNCTION_NAME_SIZE];
    copyQualifiedName(location.function, function);
    const CriticalMessageLocation logged{location.condition, function, location.file, location.line};
    ZQ::logMessage(getAppLogger(), sourceOf(logged, "ALARM"), ZQ::LogLevel::ERROR, "{}", text != nullptr ? text : "");
    alarmHandlerSilent(location, text);
}

void alarmHandlerSilent(const CriticalMessageLocation& location, const char* text) {
    if (const ErrorMessageCallback callback = g_alarmCallback.load(std::memory_order_acquire))
        callback(location, text);
    else
        logIgnored(ZQ::LogLevel::ERROR, "last alarm message ignored\n");
}

void scriptExceptionHandler(const CriticalMessageLocation& location, const char* text) {
    if (const ErrorMessageCallback callback = g_scriptExceptionCallback.load(std::memory_order_acquire))
        callback(location, text);
    else
        logIgnored(ZQ::LogLevel::WARNING, "last script exception message ignored\n");
}
} // namespace ErrorMessageHelper

namespace ZQ {
void lightweightAssertionFailed(const char* expression, const char* file, int line) noexcept {
    XJ::reportAssertionFailure(expression, file, line);
}
} // namespace ZQ
