#include "cstdrq/crash_reporter.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/critical_error_handler.hpp"
#include "cstdrq/cstdrq.hpp"
#include "cstdrq/debug_filter.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/memory/allocator.hpp"
#include "cstdrq/names_provider.hpp"
#include "cstdrq/stacktrace.hpp"
#include "cstdrq/string_utils.hpp"
#include "cstdrq/system_info.hpp"
#include "cstdrq/zq_util.hpp"
#include "cstdrq/zq_util_windows.hpp"
#include "platform/debugger.hpp"
#include "platform/pending_output.hpp"
#include "platform/standard_error.hpp"
#include "platform/sync_objects.hpp"
#include "platform/text_conversion.hpp"
#include "platform/threads.hpp"
#include "fatal_road/crash_file_turn.hpp"
#include "fatal_road/fatal_road.hpp"
#include "startup/core_statics.hpp"
#include "xj/logger.hpp"
#include "xj/string_builder.hpp"

namespace CriticalErrorHelper {
namespace {
// The settings, each one value a setter on any thread replaces in one step. A report reads each
// once: those the report's later steps decide on are read into its settled values.
std::atomic<bool> g_saveCrashInfo{true};
std::atomic<bool> g_refreshSymbolsOnCrash{true};
std::atomic<bool> g_prepareForCrash{true};
std::atomic<uint32_t> g_dumpLevel{0};
std::atomic<const void*> g_exceptionPointers{nullptr};
std::atomic<BeforeCrashCallback> g_beforeCrashCallback{nullptr};
std::atomic<bool> g_unattended{false};

// How long a caller that finds a once-only step running on another thread waits for its end.
constexpr uint32_t ONCE_STEP_WAIT_MS = 5000;

// A step that runs at most once per process, whichever threads ask: the caller that moves it from
// NotStarted to Running runs it. A caller on another thread that finds it running waits for its
// end, within a bound, then goes on without it; a caller on the running thread itself (the step
// reaching itself again, or failing inside) goes on at once, as waiting would never end. The step
// is done however it ends, by a throw (passed on to its caller) or by its thread's unwinding too:
// nobody waits for a step that no longer runs.
class OnceStep {
public:
    template <typename Step>
    void run(Step&& step) {
        State seen = m_state.load(std::memory_order_acquire);
        switch (seen) {
        case State::NotStarted:
            if (m_state.compare_exchange_strong(seen, State::Running, std::memory_order_acq_rel,
                                                std::memory_order_acquire)) {
                m_runner.store(core::threading::getCurrentThreadId(), std::memory_order_relaxed);
                const Ending done{m_state};
                step();
                return;
            }
            // Another caller took it first: it runs or has run.
            waitForTheRunner();
            return;
        case State::Running:
            waitForTheRunner();
            return;
        case State::Done:
            return;
        }
    }

    // A fork child's: the step, run or running in its parent, has not run in the child.
    void forgetTheParentsRun() noexcept {
        m_state.store(State::NotStarted, std::memory_order_relaxed);
        m_runner.store(0, std::memory_order_relaxed);
    }

private:
    enum class State : uint8_t { NotStarted, Running, Done };

    // Marks the step done when the run leaves it, whichever way.
    struct Ending {
        explicit Ending(std::atomic<State>& ended) : state(ended) {}
        ~Ending() { state.store(State::Done, std::memory_order_release); }
        Ending(const Ending&) = delete;
        Ending& operator=(const Ending&) = delete;
        std::atomic<State>& state;
    };

    void waitForTheRunner() const {
        if (m_runner.load(std::memory_order_relaxed) == core::threading::getCurrentThreadId())
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ONCE_STEP_WAIT_MS);
        while (m_state.load(std::memory_order_acquire) != State::Done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::atomic<State> m_state{State::NotStarted};
    std::atomic<uint32_t> m_runner{0};
};

OnceStep g_symbolsRefresh;
// The road of the report that tells the crash listeners, for the step that tells each (handed over
// as a plain function).
thread_local const fatal_road::Taken* t_tellingRoad = nullptr;
// The crash preparation's steps before the stop; the stop itself is only the report's, which
// owns the fatal road.
OnceStep g_beforeTheStop;
bool g_threadsStopped = false;
// How the report's stop of the other threads ended: said on standard error as it ends and in the
// report's text.
core::threading::ThreadsLeftRunning g_threadsLeft = core::threading::ThreadsLeftRunning::None;
core::threading::PassedOverThreads g_threadsPassedOver;

// The line that says a stop left threads running (none when it left nobody).
const char* threadsLeftLine(core::threading::ThreadsLeftRunning left) {
    using core::threading::ThreadsLeftRunning;
    switch (left) {
    case ThreadsLeftRunning::None:
        return nullptr;
    case ThreadsLeftRunning::BeyondTheTables:
        return "Threads left running: the crash report's stop holds fewer threads than the process has.\n";
    case ThreadsLeftRunning::PastItsTime:
        return "Threads left running: the crash report's stop ran out of time while threads kept starting.\n";
    }
    return nullptr;
}

// The lines that say the stop left threads running, why, and the threads it passed over by their
// ids (none when it left nobody). Formatted in a buffer of the road's own.
const char* threadsLeftLines() {
    static char s_lines[768];
    XJ::StringBuilder lines(s_lines);
    if (const char* line = threadsLeftLine(g_threadsLeft))
        lines.append(line);
    const core::threading::PassedOverThreads& passed = g_threadsPassedOver;
    if (passed.count != 0) {
        lines.appendf("Threads left running: %u passed over by the crash report's stop (they block its signal, could "
                      "not be sent it, did not answer, or stayed in their start):",
                      passed.count);
        for (uint32_t i = 0; i < std::min(passed.count, core::threading::PassedOverThreads::NAMED); ++i)
            lines.appendf(" %u", passed.ids[i]);
        lines.append(passed.count > core::threading::PassedOverThreads::NAMED ? " and more\n" : "\n");
    }
    return lines.pos_ != 0 ? s_lines : nullptr;
}

// The memory tracker's lock as the reporter found it: held for the reports (or no tracker), or
// held by another thread beyond the wait.
enum class TrackerHold { NotTried, Held, Busy };
TrackerHold g_trackerHold = TrackerHold::NotTried;

constexpr uint32_t CRASH_MEMORY_DEBUG_STAGE = 3;
constexpr std::size_t TIME_TEXT_SIZE = 128;
constexpr std::size_t ERROR_TEXT_SIZE = 64;
constexpr std::size_t CTIME_TEXT_SIZE = 256;
constexpr std::size_t NATIVE_TRACE_SIZE = 4096;
constexpr uint32_t MAX_SUSPENDED_THREADS = 1024;
// The stop of the other threads looks for new threads until this passes, which leaves it the time
// to say what it left within the step's own bound.
constexpr uint32_t THREADS_STOP_LOOKS_WITHIN_MS = fatal_road::WAITING_STEP_BEFORE_THE_STOP_WITHIN_MS - 5000;
// How long the reporter waits for another thread to leave the memory tracker.
constexpr uint32_t TRACKER_LOCK_WAIT_MS = 1000;
// The last error of a function that cannot be found.
constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;

char16_t s_savedCrashInfoPath[ZQUtil::MAX_PATH_UNITS] = {};
char16_t s_savedDumpPath[ZQUtil::MAX_PATH_UNITS] = {};

enum class DumpFunctionState { Unknown, Found, LibraryMissing, FunctionMissing };
DumpFunctionState g_dumpFunction = DumpFunctionState::Unknown;

constexpr std::size_t SYSTEM_SECTION_SIZE = 2048;

// The report's text. In static storage: the road's report runs once per process, and the failing
// thread's stack may be small.
char g_reportText[REPORT_BUFFER_SIZE];

// What the report takes from the clock, the time zone, the heap, the file system's names and the
// logger, settled before the other threads are stopped. A stopped thread keeps for good any lock
// it held (the C library's time-zone lock inside localtime_r or ctime_r, the heap's, a logger's),
// so after the stop the report only copies and writes what was settled here.
struct SettledReport {
    char16_t crashFile[ZQUtil::MAX_PATH_UNITS] = {};
    // The name the report takes when another report holds `crashFile` (this process's suffix
    // added), as a path and as the entry of the crash directory; none when it cannot be made.
    char16_t crashFileElsewhere[ZQUtil::MAX_PATH_UNITS] = {};
    std::optional<platform::fs::PathComponent> crashNameElsewhere;
    char16_t allocationsFile[ZQUtil::MAX_PATH_UNITS] = {};
    char16_t allocStateFile[ZQUtil::MAX_PATH_UNITS] = {};
    char16_t dumpFile[ZQUtil::MAX_PATH_UNITS] = {};
    std::string crashPath; // the crash file as the file layer takes it; empty when unusable
    // The crash file, made under its temporary name; its error (errno) when it could not be made.
    platform::fs::PendingOutput crashOutput;
    int crashOutputError = 0;
    // The allocation reports' files and table; null without a started tracker.
    ZQ::Allocator::PreparedMemoryReports* memoryReports = nullptr;
    std::string dumpPath;    // the dump file's name for the report's dump line
    std::string startupInfo; // the start-up system information, UTF-8
    char systemSection[SYSTEM_SECTION_SIZE] = {};
    char headerTime[TIME_TEXT_SIZE] = {};
    char logTime[CTIME_TEXT_SIZE] = {};
    bool unattended = false;
    // The settings the report decides on, each read once while settling.
    bool saveCrashInfo = false;
    bool prepareForCrash = false;
    uint32_t dumpLevel = 0;
};
// Whether the report has settled what it uses (its crash file made under its temporary name among
// it).
std::atomic<bool> g_settled{false};
// The crash file's turn (see crash_file_turn.hpp).
std::atomic<fatal_road::CrashFileTurn> g_crashFileTurn{fatal_road::CrashFileTurn::Free};
using fatal_road::CrashFileWrite;

// How long the report's thread waits for the bound's keep to put the file in place (the watch ends
// the process after it), and the keep for the report's own writing (which may be the step that did
// not end): well inside the end bound's grace of 1 s, after which the process ends without the keep.
constexpr int REPORT_WAITS_FOR_THE_KEEP_MS = 5000;
constexpr int KEEP_WAITS_FOR_THE_REPORT_MS = 250;
// The report's text as far as it is made: its message, then its header, message and sections in
// the report's buffer, up to the length the report's thread last published (it goes on writing
// past it). What the crash file says when a failure inside the report, or a step that did not end,
// ends it. The text is named by one word, which text and its length, so a reader on another thread
// (the bound's keep) takes a place and a length that belong together, and reads only what the
// report's thread had finished writing when it published them.
enum class ReportSoFar : uint64_t { Nothing, Message, Report };
std::atomic<const char*> g_reportsMessage{nullptr};
std::atomic<const char*> g_reportsBuffer{nullptr};
std::atomic<uint64_t> g_reportSoFar{0};
constexpr unsigned REPORT_SO_FAR_SHIFT = 32;

// On the report's thread: `length` bytes of `which` are written and stay as they are.
void publishTheReportSoFarAs(ReportSoFar which, std::size_t length) noexcept {
    g_reportSoFar.store(static_cast<uint64_t>(which) << REPORT_SO_FAR_SHIFT | static_cast<uint32_t>(length),
                        std::memory_order_release);
}

std::string_view theReportSoFar() noexcept {
    const uint64_t word = g_reportSoFar.load(std::memory_order_acquire);
    const std::size_t length = static_cast<uint32_t>(word);
    switch (static_cast<ReportSoFar>(word >> REPORT_SO_FAR_SHIFT)) {
    case ReportSoFar::Nothing:
        return {};
    case ReportSoFar::Message:
        return {g_reportsMessage.load(std::memory_order_relaxed), length};
    case ReportSoFar::Report:
        return {g_reportsBuffer.load(std::memory_order_relaxed), length};
    }
    return {};
}

// Never destroyed: an exit on another thread runs the static destructors while a report that
// started goes on.
SettledReport& settledReport() {
    static SettledReport& s_settled = *new SettledReport;
    return s_settled;
}

std::size_t length(const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

void copyPath(char16_t (&out)[ZQUtil::MAX_PATH_UNITS], const char16_t* path) {
    const std::size_t n = path != nullptr ? length(path) : 0;
    if (n >= ZQUtil::MAX_PATH_UNITS) {
        out[0] = 0;
        return;
    }
    if (n != 0)
        std::memcpy(out, path, n * sizeof(char16_t));
    out[n] = 0;
}

// A report path as the file layer takes it: UTF-8 with '/' separators; empty when it would name
// another file on the way.
std::string systemPath(const char16_t* path) {
    std::string utf8;
    if (!ZQUtil::systemPathOf(std::u16string_view(path), utf8))
        return {};
    for (char& c : utf8)
        if (c == '\\')
            c = '/';
    return utf8;
}

std::string utf8(const char16_t* text) { return platform::toUtf8(std::u16string_view(text)); }

// A share in percent, 0 when there is nothing to share.
int percentOf(uint64_t part, uint64_t total) { return total == 0 ? 0 : static_cast<int>(part * 100 / total); }

// The used share in percent of what is available out of a total, 0 when the total is 0.
int usedPercent(uint64_t available, uint64_t total) {
    return total == 0 ? 0 : 100 - static_cast<int>(available * 100 / total);
}

const char* dumpOutcomeText(uint32_t outcome) {
    switch (outcome) {
    case DUMP_FUNCTION_MISSING:
        return "no minidump writer is available";
    case DUMP_FILE_NOT_CREATED:
        return "the file could not be created";
    case DUMP_CALL_FAILED:
        return "the minidump call failed";
    default:
        return "the dump request was not usable";
    }
}

void logCrashInfoError(int error) {
    char text[ERROR_TEXT_SIZE] = {};
    const char* message = strerror_r(error, text, sizeof(text));
    ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{nullptr, 0, nullptr, "CStdRQ", 0}, ZQ::LogLevel::ERROR,
                   "Failed to save crash info: {}\n", message != nullptr ? message : "");
}

// The same line for the fatal road, where a stopped thread may hold the logger or the locale's
// lock (a translated error text takes it): the untranslated text, straight to the standard-error
// descriptor.
void reportCrashInfoError(int error) {
    const char* message = strerrordesc_np(error);
    platform::writeStandardError("Failed to save crash info: ");
    platform::writeStandardError(message != nullptr ? message : "unknown error");
    platform::writeStandardError("\n");
}

// The debug log's time text ("Www Mmm dd hh:mm:ss yyyy\n"), empty when the time cannot be had.
void debugLogTime(char (&out)[CTIME_TEXT_SIZE]) {
    const std::time_t now = std::time(nullptr);
    if (ctime_r(&now, out) == nullptr)
        out[0] = '\0';
}

// Appends "\n<time><text>\n" to "debug.log" in the current directory and to standard error, with
// nothing but system calls: the fatal road writes it after the other threads were stopped.
void appendDebugLog(const char* timeText, const char* text) {
    const char* body = text != nullptr ? text : "";
    platform::appendToFile("debug.log", {"\n", timeText, body, "\n"});
    platform::writeStandardError("\n");
    platform::writeStandardError(timeText);
    platform::writeStandardError(body);
    platform::writeStandardError("\n");
}

// Writes one section unless an earlier one failed; `error` keeps the first write's own errno.
void writeSection(platform::fs::PendingOutput& output, std::string_view text, int& error) {
    if (error == 0 && !text.empty())
        error = output.write(text);
}

// Takes the memory tracker's lock for the reports, once: the tables are read only when no other
// thread can be changing them. A lock the reporting thread holds itself (it failed inside the
// tracker) is forced open; one another thread keeps beyond the wait leaves the reports unwritten.
void holdTrackerForReports() {
    if (g_trackerHold != TrackerHold::NotTried)
        return;
    ZQ::MemoryDebug* tracker = ZQ::Allocator::memoryDebug();
    const bool held = tracker == nullptr || tracker->holdLockForCrash(TRACKER_LOCK_WAIT_MS);
    g_trackerHold = held ? TrackerHold::Held : TrackerHold::Busy;
}

// The other threads are stopped wherever they were, maybe inside a stream's lock, so the end
// flushes only the standard streams that no stopped thread holds (the report's own file is
// closed by then, and the log sinks flush every message).
[[noreturn]] void endProcess(int8_t exitCode) {
    fatal_road::sayTheSignalFromOutside();
    platform::flushStandardStreams();
    std::_Exit(static_cast<uint8_t>(exitCode));
}

// No one decides on the report (none installed, the exit's own failures after the core's statics
// took the handler out, or a handler whose decision threw): the console still learns of the
// failure, then the process ends with the report's code.
[[noreturn]] void endWithTheReportSaid(const char* report, int8_t exitCode) {
    platform::writeStandardError("A fatal failure was reported, with no crash handler to show it:\n");
    platform::writeStandardError(report);
    platform::writeStandardError("\n");
    endProcess(exitCode);
}

// Runs the minidump request and adds the line that says what became of it. The request runs on
// this thread: the others are stopped, and starting a thread takes locks a stopped one may hold.
void writeDumpAndReport(XJ::StringBuilder& builder) {
    MiniDumpRequest request;
    request.dumpType = settledReport().dumpLevel == 2 ? MINIDUMP_WITH_FULL_MEMORY : MINIDUMP_NORMAL;
    request.fileName = settledReport().dumpFile;
    request.threadId = core::threading::getCurrentThreadId();
    request.exceptionPointers = g_exceptionPointers;
    saveDumpFile(&request);
    if (request.outcome == DUMP_WRITTEN) {
        copyPath(s_savedDumpPath, settledReport().dumpFile);
        builder.appendf("Crash dump saved to %s\n", settledReport().dumpPath.c_str());
    } else {
        s_savedDumpPath[0] = 0;
        builder.appendf("Crash dump not saved to %s: %s\n", settledReport().dumpPath.c_str(),
                        dumpOutcomeText(request.outcome));
    }
}
} // namespace

void setSaveCrashInfo(bool value) { g_saveCrashInfo = value; }
void setRefreshSymbolsOnCrash(bool value) { g_refreshSymbolsOnCrash = value; }
void setPrepareForCrash(bool value) { g_prepareForCrash = value; }
void setDumpLevel(uint32_t level) { g_dumpLevel = level; }
uint32_t dumpLevel() { return g_dumpLevel; }
void setExceptionPointers(const void* exceptionPointers) { g_exceptionPointers = exceptionPointers; }
void setBeforeCrashCallback(BeforeCrashCallback callback) { g_beforeCrashCallback = callback; }
void setUnattended(bool value) { g_unattended = value; }
bool isUnattended() { return g_unattended; }

uint32_t toDumpLevel(uint32_t level, uint32_t defaultLevel, bool quiet) {
    if (level < 3)
        return level;
    if (!quiet) {
        ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{nullptr, 0, nullptr, "CStdRQ", 0}, ZQ::LogLevel::INFO,
                       "Unknown dump level {}. Using default dump level: {}\n", level, defaultLevel);
    }
    return defaultLevel;
}

void refreshSymbols() {
    // Symbol lookup has no options to switch here; the module list is looked at again, so that
    // modules loaded since the last look are named.
    g_symbolsRefresh.run([] { ZQ::refreshStacktraceModules(); });
}

namespace {
// The steps of the crash preparation that run while the other threads still run: the symbols, the
// tracker's crash stage and the before-crash callback.
void prepareBeforeTheStop() {
    g_beforeTheStop.run([] {
        // The stage first: a refresh that throws leaves the tracker's reports at the crash stage.
        ZQ::Allocator::setMemoryDebugStage(CRASH_MEMORY_DEBUG_STAGE);
        if (g_refreshSymbolsOnCrash)
            refreshSymbols();
        if (const BeforeCrashCallback callback = g_beforeCrashCallback.load())
            callback();
    });
}

// Stops every other thread (when the crash preparation is on), after the steps before the stop:
// only the report that took the road does, once it has settled what it uses and readied the bound
// (whose watch the stop passes over). The report bounds its first step after the stop, and each
// later step moves the bound: a stopped thread keeps for good any lock it held, and whatever a step
// waits for, the process ends.
void stopTheOtherThreads(const fatal_road::Taken& road, const fatal_road::BoundReadied& /*bound*/) {
    // The steps before ran code not the report's own, which may have forked (each step's end
    // checks too: this one catches what ran outside them).
    fatal_road::leaveTheReportToItsProcess();
    // The tracker is held for the reports while the other threads still run, with no code but
    // the report's own between the hold and the stop: a thread inside the tracker's lock leaves it
    // within its few steps, and the threads that ask for it then wait for it holding nothing, so
    // the stop parks none inside it. Held after the stop, a thread parked in those few steps would
    // keep the lock for good and cost the reports. A lock this thread holds itself (it failed
    // inside the tracker) is forced open; one another thread keeps beyond the wait (its code
    // inside the tracker waits for something) leaves the reports unwritten.
    fatal_road::boundTheReportsOwnStepBeforeTheStop(road, "the memory tracker's lock");
    holdTrackerForReports();
    // The stop has bounds of its own (the parking turn, each thread's answer), whose sum grows with
    // the threads: it is bounded as a step that waits for other threads.
    fatal_road::boundAWaitingStepBeforeTheStop(road, "the threads' stop");
    // The report ran the steps before the stop just before this, once; when one of them threw,
    // they are not run again here.
    if (settledReport().prepareForCrash && !g_threadsStopped) {
        static core::threading::SuspendedThread s_suspended[MAX_SUSPENDED_THREADS];
        const core::threading::StoppedThreads stop = core::threading::suspendOtherThreads(
            s_suspended, MAX_SUSPENDED_THREADS, THREADS_STOP_LOOKS_WITHIN_MS, true);
        g_threadsLeft = stop.left;
        g_threadsPassedOver = stop.passedOver;
        g_threadsStopped = true;
        if (const char* lines = threadsLeftLines())
            platform::writeStandardError(lines);
    }
}
} // namespace

void prepareForCrash() { prepareBeforeTheStop(); }

namespace {
// The header's time text ("%FT%T%z\n\nMessage:\n"), empty when the time cannot be had.
void crashHeaderTime(char (&out)[TIME_TEXT_SIZE]) {
    out[0] = '\0';
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(out, sizeof(out), "%FT%T%z\n\nMessage:\n", &local);
}

void appendCrashHeaderAt(XJ::StringBuilder& builder, const char* timeText) {
    builder.appendf("Application %s crashed at ", cstdrq_startup::startupExecutablePath());
    builder.append(timeText);
}
} // namespace

void appendCrashHeader(XJ::StringBuilder& builder) {
    char timeText[TIME_TEXT_SIZE];
    crashHeaderTime(timeText);
    appendCrashHeaderAt(builder, timeText);
}

void appendSystemInfo(XJ::StringBuilder& builder) {
    VersionInfo info;
    info.detect();
    builder.append("\nSystem info:\n");
    builder.appendf("\tOS Name: %s\n", info.osName().c_str());
    builder.appendf("\tOS Version: %d.%d %s\n", static_cast<int>(info.osMajorVersion()),
                    static_cast<int>(info.osMinorVersion()), info.servicePackText().c_str());
    builder.appendf("\tOS Architecture: %s\n", info.osArchitecture().c_str());
    builder.append("\n\nMemory info:\n");
    const uint64_t totalVirtual = info.totalVirtualMemory();
    const uint64_t availableVirtual = info.availableVirtualMemory();
    builder.appendf("\tVirtual memory: %lluKb/%lluKb (%d%%)\n",
                    static_cast<unsigned long long>(totalVirtual - availableVirtual),
                    static_cast<unsigned long long>(totalVirtual), usedPercent(availableVirtual, totalVirtual));
    if (info.hasProcessMemoryInfo()) {
        const uint64_t workingSet = info.workingSet();
        const uint64_t physicalLimit = info.physicalMemoryLimit();
        builder.appendf("\tWorking set (process physical memory): %lluKb/%lluKb (%d%%)\n",
                        static_cast<unsigned long long>(workingSet), static_cast<unsigned long long>(physicalLimit),
                        percentOf(workingSet, physicalLimit));
        const uint64_t commitCharge = info.commitCharge();
        const uint64_t commitLimit = info.commitLimit();
        builder.appendf("\tCommit charge (working set + process page file usage): %lluKb/%lluKb (%d%%)\n",
                        static_cast<unsigned long long>(commitCharge), static_cast<unsigned long long>(commitLimit),
                        percentOf(commitCharge, commitLimit));
    } else {
        builder.append("\tWorking set and commit charge info unavailable\n");
    }
    const uint64_t totalPhysical = info.totalPhysicalMemory();
    builder.appendf("\tGlobal physical memory: %lluKb/%lluKb (%d%%)\n",
                    static_cast<unsigned long long>(totalPhysical - info.availablePhysicalMemory()),
                    static_cast<unsigned long long>(totalPhysical), static_cast<int>(info.memoryLoad()));
    const uint64_t totalPageFile = info.totalPageFile();
    const uint64_t availablePageFile = info.availablePageFile();
    builder.appendf("\tGlobal commitable memory (physical + pagefile): %lluKb/%lluKb (%d%%)\n",
                    static_cast<unsigned long long>(totalPageFile - availablePageFile),
                    static_cast<unsigned long long>(totalPageFile), usedPercent(availablePageFile, totalPageFile));
    builder.append("\n\n");
}

void appendNativeStackTrace(XJ::StringBuilder& builder) {
    const void* const exceptionPointers = g_exceptionPointers.load();
    if (exceptionPointers == nullptr)
        return;
    uint64_t addresses[ZQ::MAX_WALKED_FRAMES];
    const uint32_t count = ZQ::walkStackTrace(addresses, ZQ::MAX_WALKED_FRAMES, 0, exceptionPointers);
    if (count == 0)
        return;
    char text[NATIVE_TRACE_SIZE];
    text[0] = '\0';
    // The names first, into the report: the line tables are read by a library that ends the process
    // on some shortages of memory (its own abort), and a signal inside the report puts the report so
    // far in place, so the trace is in the crash file whatever the line read does. The trace with
    // its lines then takes the names' place.
    const std::size_t traceAt = builder.pos_;
    if (ZQ::stacktraceToString(addresses, count, 0, text, sizeof(text), ZQ::TraceDetail::NamesOnly) == 0)
        return;
    builder.append(text);
    if (ZQ::stacktraceToString(addresses, count, 0, text, sizeof(text), ZQ::TraceDetail::NamesAndLines) != 0) {
        builder.pos_ = traceAt;
        builder.append(text);
    }
}

namespace {
// What cut a report short, said in its crash file after its text: why it ended, and the text of the
// failure inside the report when there is one. Empty for a report that ran to its end.
struct CutShort {
    const char* why = nullptr;
    const char* failure = nullptr;
};

// Writes the ".crash" file into `output` (made under a temporary name beside the report's name)
// with system calls only and puts it in place only whole, and never over another report: under
// its own name where that is free, else under `elsewhere` (settled by the caller, so nothing is
// allocated here). A section that cannot be written discards the file. 0 when it is in place
// (`publishedElsewhere` says under which name), else the errno value of the failed step. What cut
// the report short (`cutShort`) follows the report's text.
int writeCrashFile(platform::fs::PendingOutput& output, std::string_view startupInfo, std::string_view reportText,
                   const char* extendedText, const platform::fs::PathComponent* elsewhere, bool& publishedElsewhere,
                   const CutShort& cutShort = {}) {
    publishedElsewhere = false;
    int error = 0;
    writeSection(output, reportText, error);
    if (cutShort.why != nullptr) {
        writeSection(output, "\r\n\r\nThe report was cut short: ", error);
        writeSection(output, cutShort.why, error);
        if (cutShort.failure != nullptr) {
            writeSection(output, "The failure inside the report:\n", error);
            writeSection(output, cutShort.failure, error);
            writeSection(output, "\n", error);
        }
    }
    writeSection(output, "\r\n\r\nSystem info:\r\n", error);
    writeSection(output, startupInfo, error);
    writeSection(output, "\r\n\r\n", error);
    if (extendedText != nullptr) {
        writeSection(output, "\r\n\r\nExtended info:\r\n", error);
        writeSection(output, extendedText, error);
        writeSection(output, "\r\n\r\n\n", error);
    }
    if (error == 0)
        error = output.publish(platform::fs::PendingOutput::Publication::UnderAFreeName);
    if (error == EEXIST && elsewhere != nullptr) {
        error = output.publishUnderAFreeName(*elsewhere);
        publishedElsewhere = error == 0;
    }
    if (error != 0)
        output.discard();
    return error;
}

// The crash directory's entry for the report's name with this process's suffix (`name`, copied into
// `path`); none when the name does not fit or is not one entry.
std::optional<platform::fs::PathComponent> nameElsewhere(char16_t (&path)[ZQUtil::MAX_PATH_UNITS],
                                                         const std::u16string& name) {
    copyPath(path, name.c_str());
    const std::string full = path[0] != 0 ? systemPath(path) : std::string();
    const std::size_t slash = full.rfind('/');
    return full.empty()
               ? std::nullopt
               : platform::fs::PathComponent::check(slash == std::string::npos ? full : full.substr(slash + 1));
}
} // namespace

bool saveCrashInfo(const char* reportText, const char* extendedText) {
    ZQ_GUARD;
    s_savedCrashInfoPath[0] = 0;
    // Every name from one reading of the crash directory.
    const std::u16string directory = ZQUtil::crashDirectory();
    const std::u16string base = ZQUtil::baseFileName();
    const std::u16string name = ZQUtil::reportFileName(directory, base, {}, u".crash");
    const char16_t* path = name.c_str();
    if (path[0] == 0) {
        logCrashInfoError(ENAMETOOLONG);
        return false;
    }
    const std::string target = systemPath(path);
    if (target.empty()) {
        logCrashInfoError(EINVAL);
        return false;
    }
    ZQUtil::makeDirectories(path);
    char16_t ownPath[ZQUtil::MAX_PATH_UNITS] = {};
    copyPath(ownPath, path);
    char16_t pathElsewhere[ZQUtil::MAX_PATH_UNITS] = {};
    const std::optional<platform::fs::PathComponent> elsewhere =
        nameElsewhere(pathElsewhere, ZQUtil::reportFileName(directory, base, ZQUtil::randomSuffix(), u".crash"));
    platform::fs::PendingOutput output;
    bool publishedElsewhere = false;
    if (int error = output.create(target, platform::fs::PendingOutput::Kind::Descriptor);
        error != 0 || (error = writeCrashFile(output, utf8(getSystemInfoTextW()), reportText, extendedText,
                                              elsewhere ? &*elsewhere : nullptr, publishedElsewhere)) != 0) {
        logCrashInfoError(error);
        return false;
    }
    copyPath(s_savedCrashInfoPath, publishedElsewhere ? pathElsewhere : ownPath);
    return true;
}

void logToFile(const char* text) {
    ZQ_GUARD;
    if (!g_unattended)
        return;
    char timeText[CTIME_TEXT_SIZE] = {};
    debugLogTime(timeText);
    appendDebugLog(timeText, text);
}

std::u16string dumpFileName(bool withRandomSuffix) {
    ZQ_GUARD;
    return ZQUtil::reportFileName(ZQUtil::crashDirectory(), ZQUtil::baseFileName(),
                                  withRandomSuffix ? ZQUtil::randomSuffix() : std::u16string(), u".dmp");
}

bool loadMiniDumpWriteDump() {
    if (g_dumpFunction == DumpFunctionState::Unknown) {
        // No debugging-help library carries a minidump writer on this platform. The outcome is
        // kept, so the lookup is not repeated.
        g_dumpFunction = DumpFunctionState::FunctionMissing;
    }
    return g_dumpFunction == DumpFunctionState::Found;
}

bool writeMiniDump(MiniDumpRequest& request) {
    if (!loadMiniDumpWriteDump()) {
        request.outcome = DUMP_FUNCTION_MISSING;
        request.lastError = ERROR_PROC_NOT_FOUND;
        return false;
    }
    request.outcome = DUMP_CALL_FAILED;
    return false;
}

void saveDumpFile(void* parameter) {
    MiniDumpRequest& request = *static_cast<MiniDumpRequest*>(parameter);
    const bool usableName =
        request.fileName != nullptr && request.fileName[0] != 0 && length(request.fileName) < ZQUtil::MAX_PATH_UNITS;
    if (usableName)
        writeMiniDump(request);
    else
        request.outcome = DUMP_NOT_STARTED;
    if (request.completionEvent != nullptr)
        request.completionEvent->notify();
}

const char16_t* savedCrashInfoPath() { return s_savedCrashInfoPath; }
const char16_t* savedDumpPath() { return s_savedDumpPath; }

namespace {
void appendSettledSystemInfo(SettledReport& settled) {
    XJ::StringBuilder section(settled.systemSection, sizeof(settled.systemSection));
    appendSystemInfo(section);
}

// Works out everything the report after the stop takes from the clock, the time zone, the heap,
// the file system's names and the environment, and makes the directories it writes into.
void settleReport() {
    SettledReport& settled = settledReport();
    // Every name from one reading of each directory and one base name: a directory set on another
    // thread meanwhile moves all of them or none.
    const std::u16string crashDirectory = ZQUtil::crashDirectory();
    const std::u16string allocationsDirectory = ZQUtil::allocationsDirectory();
    const std::u16string base = ZQUtil::baseFileName();
    copyPath(settled.crashFile, ZQUtil::reportFileName(crashDirectory, base, {}, u".crash").c_str());
    settled.crashNameElsewhere = nameElsewhere(
        settled.crashFileElsewhere, ZQUtil::reportFileName(crashDirectory, base, ZQUtil::randomSuffix(), u".crash"));
    copyPath(settled.allocationsFile, ZQUtil::reportFileName(allocationsDirectory, base, {}, u".allocations").c_str());
    copyPath(settled.allocStateFile, ZQUtil::reportFileName(allocationsDirectory, base, {}, u".allocstate").c_str());
    settled.crashPath = settled.crashFile[0] != 0 ? systemPath(settled.crashFile) : std::string();
    copyPath(settled.dumpFile, ZQUtil::reportFileName(crashDirectory, base, {}, u".dmp").c_str());
    settled.dumpPath = utf8(settled.dumpFile);
    settled.startupInfo = utf8(getSystemInfoTextW());
    appendSettledSystemInfo(settled);
    crashHeaderTime(settled.headerTime);
    debugLogTime(settled.logTime);
    settled.unattended = g_unattended.load() || CStdRq::checkUnattended();
    settled.saveCrashInfo = g_saveCrashInfo.load();
    settled.prepareForCrash = g_prepareForCrash.load();
    settled.dumpLevel = g_dumpLevel.load();
    if (settled.saveCrashInfo && !settled.crashPath.empty()) {
        ZQUtil::makeDirectories(settled.crashFile);
        settled.crashOutputError =
            settled.crashOutput.create(settled.crashPath, platform::fs::PendingOutput::Kind::Descriptor);
    }
    if (ZQ::Allocator::memoryDebug() != nullptr) {
        ZQUtil::makeDirectories(allocationsDirectory.c_str());
        settled.memoryReports = ZQ::Allocator::prepareMemoryReports(settled.allocationsFile, settled.allocStateFile);
    }
    if (settled.dumpLevel != 0)
        ZQUtil::makeDirectories(crashDirectory.c_str());
}

// The ".crash" file of the fatal road, into the output made under the settled name; a failure
// goes to standard error.
void saveSettledCrashInfo(const char* report) {
    const CrashFileWrite turn(g_crashFileTurn, REPORT_WAITS_FOR_THE_KEEP_MS);
    if (!turn.mine())
        return;
    SettledReport& settled = settledReport();
    s_savedCrashInfoPath[0] = 0;
    if (settled.crashPath.empty()) {
        reportCrashInfoError(settled.crashFile[0] == 0 ? ENAMETOOLONG : EINVAL);
        return;
    }
    if (settled.crashOutputError != 0) {
        reportCrashInfoError(settled.crashOutputError);
        return;
    }
    bool publishedElsewhere = false;
    if (const int error =
            writeCrashFile(settled.crashOutput, settled.startupInfo, report, nullptr,
                           settled.crashNameElsewhere ? &*settled.crashNameElsewhere : nullptr, publishedElsewhere);
        error != 0) {
        reportCrashInfoError(error);
        return;
    }
    copyPath(s_savedCrashInfoPath, publishedElsewhere ? settled.crashFileElsewhere : settled.crashFile);
}
} // namespace

void reportCrash(const CriticalMessageLocation& /*location*/, const char* message, int8_t exitCode) noexcept {
    fatal_road::report(message, fatal_road::enter(message, exitCode));
}
} // namespace CriticalErrorHelper

void fatal_road::forgetTheParentsReportStepsInAForkChild() noexcept {
    using namespace CriticalErrorHelper;
    g_symbolsRefresh.forgetTheParentsRun();
    g_beforeTheStop.forgetTheParentsRun();
    g_threadsStopped = false;
    g_threadsLeft = core::threading::ThreadsLeftRunning::None;
    g_threadsPassedOver = {};
    g_trackerHold = TrackerHold::NotTried;
    g_settled.store(false, std::memory_order_relaxed);
    CrashFileWrite::forgetTheParentsTurn(g_crashFileTurn);
    g_reportSoFar.store(0, std::memory_order_relaxed);
}

void fatal_road::publishTheReportSoFar(const char* why, const char* failure) noexcept {
    using namespace CriticalErrorHelper;
    if (!g_settled.load(std::memory_order_acquire))
        return;
    const CrashFileWrite turn(g_crashFileTurn, KEEP_WAITS_FOR_THE_REPORT_MS);
    if (!turn.mine())
        return;
    SettledReport& settled = settledReport();
    if (!settled.saveCrashInfo || settled.crashPath.empty() || settled.crashOutputError != 0)
        return;
    bool publishedElsewhere = false;
    if (writeCrashFile(settled.crashOutput, settled.startupInfo, theReportSoFar(), nullptr,
                       settled.crashNameElsewhere ? &*settled.crashNameElsewhere : nullptr, publishedElsewhere,
                       CutShort{why, failure}) == 0)
        copyPath(s_savedCrashInfoPath, publishedElsewhere ? settled.crashFileElsewhere : settled.crashFile);
}

void fatal_road::report(const char* message, Taken road) noexcept {
    using namespace CriticalErrorHelper;
    const int8_t exitCode = road.exitCode();
    // Nothing after the stop takes the time, the heap, a lock or the logger: a stopped thread may
    // hold any of them for good. What the road after the stop uses is settled here, the header's
    // time and the handler's own part included, and the crash listeners, which run code of their
    // own, are told here. Only this report stops the other threads (the public crash preparation
    // runs the steps before the stop alone), so nothing is settled after the stop. The road's first
    // step readied the bound: the settling and the report's head, its own steps, are bounded (a lock
    // they take may be kept for good by a thread the process does not have, in a fork child), and so
    // is code not its own, with a longer bound (it may wait for the process's other threads).
    g_reportsMessage.store(message != nullptr ? message : "", std::memory_order_relaxed);
    publishTheReportSoFarAs(ReportSoFar::Message, message != nullptr ? std::strlen(message) : 0);
    fatal_road::boundTheReportsOwnStepBeforeTheStop(road, "the settling of what the report takes");
    try {
        settleReport();
        g_settled.store(true, std::memory_order_release);
    } catch (abi::__forced_unwind&) {
        // The thread's own end (its cancellation is held off on the road, so a thread exit).
        endInsideTheReport("The crash report's thread was ended while the report was prepared: the process ends as "
                           "the report does.\n");
    } catch (...) {
        // A shortage while settling (a name, a path, the system's text): the report cannot be
        // made, so its text is said on standard error and the process ends with its code.
        platform::writeStandardError("The crash report could not be prepared (out of memory):\n");
        platform::writeStandardError(message != nullptr ? message : "");
        platform::writeStandardError("\n");
        endProcess(exitCode);
    }
    fatal_road::boundTheReportsOwnStepBeforeTheStop(road, "the report's head");
    char* const report = g_reportText;
    // The header and the message take at most what the later sections leave free, so a long
    // message is cut and the sections after it are still written.
    std::size_t headLength = 0;
    {
        XJ::StringBuilder head(report, REPORT_BUFFER_SIZE - REPORT_SECTIONS_RESERVE);
        appendCrashHeaderAt(head, settledReport().headerTime);
        head.append(message != nullptr ? message : "");
        headLength = head.pos_;
    }
    g_reportsBuffer.store(report, std::memory_order_relaxed);
    publishTheReportSoFarAs(ReportSoFar::Report, headLength);
    XJ::StringBuilder builder(report + headLength, REPORT_BUFFER_SIZE - headLength);
    // Each step after the stop begins with the text written so far published, which the step's
    // bound keeps should the step not end.
    const auto stepAfterTheStop = [&road, &builder, headLength](const char* step) {
        publishTheReportSoFarAs(ReportSoFar::Report, headLength + builder.pos_);
        fatal_road::boundTheStepAfterTheStop(road, step);
    };

    if (!ZQ::GuardStack::isSnapshotTaken())
        ZQ::GuardStack::takeSnapshot();
    // Borrowed to the end of the report: the handler's end (an exit on another thread) waits for
    // it, and the report ends the process, so what is called after the stop is whole. The borrow is
    // this process's: a fork child's end of the handler does not wait for it.
    const CriticalErrorHandler::Borrow borrowed = CriticalErrorHandler::borrowForTheReport(road);
    CriticalErrorHandler* handler = settledReport().unattended ? nullptr : borrowed.get();
    // The steps that run code not the report's own (the handler's, the program's callback and
    // listeners, the symbol refresh) each keep what they throw: the report goes on without them.
    if (handler != nullptr &&
        !fatal_road::runTheirStep(road, "the crash handler's preparation", [handler] { handler->prepare(); }))
        handler = nullptr; // a handler that could not prepare is not trusted with the decision
    if (settledReport().prepareForCrash)
        fatal_road::runTheirStep(road, "the preparation before the threads stop", [] { prepareBeforeTheStop(); });
    // Told through a use of the helpers: their end on another thread waits until the listeners
    // have been told. The use is this process's: a fork child's end of them does not wait for it.
    if (const auto filter = AssertionFilter::findForTheReport(road)) {
        t_tellingRoad = &road;
        filter->tellCrashListeners(report, [](AssertionListener& listener, const char* text) {
            fatal_road::runTheirStep(*t_tellingRoad, "a crash listener",
                                     [&listener, text] { listener.onReport(text); });
        });
    }
    // A handler the program asked to end inside the report (its end did nothing: the report holds
    // it) is not called on: the report ends without it.
    if (handler != nullptr && CriticalErrorHandler::endAskedInsideTheReport(handler))
        handler = nullptr;
    stopTheOtherThreads(road, road.bound());

    stepAfterTheStop("the report's text");
    ZQ::GuardStack::appendSnapshot(builder);
    ZQ::GuardStack::clearSnapshot();
    builder.append(settledReport().systemSection);
    if (const char* lines = threadsLeftLines())
        builder.append(lines);
    if (g_trackerHold == TrackerHold::Busy)
        builder.append("Allocation reports not written: another thread holds the memory tracker's lock.\n");

    if (settledReport().saveCrashInfo) {
        stepAfterTheStop("the crash file");
        saveSettledCrashInfo(report);
    }

    if (ZQ::Allocator::PreparedMemoryReports* reports = settledReport().memoryReports) {
        stepAfterTheStop("the allocation reports");
        if (g_trackerHold == TrackerHold::Held)
            ZQ::Allocator::writePreparedMemoryReports(*reports);
        else
            ZQ::Allocator::discardPreparedMemoryReports(*reports);
    }

    if (settledReport().dumpLevel != 0) {
        stepAfterTheStop("the crash dump");
        writeDumpAndReport(builder);
    }
    // The text is whole from here: the handler's steps below are kept with all of it.
    publishTheReportSoFarAs(ReportSoFar::Report, headLength + builder.pos_);

    if (settledReport().unattended) {
        stepAfterTheStop("the debug log and the abort");
        g_unattended.store(true);
        // The run-time library's abort message and fault report have no counterpart here.
        appendDebugLog(settledReport().logTime, "Critical Error, aborting test.");
        appendDebugLog(settledReport().logTime, report);
        std::abort();
    }

    // The handler's decision and action are code not the report's own, run after the stop: each
    // is bounded like every step here, so one that waits for what a stopped thread keeps (a throw
    // or an allocation needs the heap) still ends the process with the report's code.
    if (handler != nullptr) {
        int32_t decision = CriticalErrorHandler::END_PROCESS;
        if (fatal_road::runTheirStepAfterTheStop(road, "the crash handler's decision", [handler, &report, &decision] {
                decision = handler->handle(report);
            })) {
            if (decision == CriticalErrorHandler::BREAK_INTO_DEBUGGER) {
                fatal_road::runTheirStepAfterTheStop(road, "the crash handler's action",
                                                     [handler] { handler->onAction(false); });
                fatal_road::liftTheBoundForTheDebugger(road);
                platform::debugBreak();
            } else if (decision == CriticalErrorHandler::END_PROCESS) {
                fatal_road::runTheirStepAfterTheStop(road, "the crash handler's action",
                                                     [handler] { handler->onAction(true); });
            }
            stepAfterTheStop("the process's end");
            endProcess(exitCode);
        }
    }
    stepAfterTheStop("the report said without a handler");
    endWithTheReportSaid(report, exitCode);
}

void fatal_road::endWithTheReportSaid(const char* report, int8_t exitCode) noexcept {
    CriticalErrorHelper::endWithTheReportSaid(report, exitCode);
}
