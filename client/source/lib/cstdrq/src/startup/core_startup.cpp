// The core's life around main: the start-up that runs as the program's first dynamic initialiser,
// the core's statics made right after it, and the core shutdown, which runs last of all exit work.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cstdrq/critical_error_handler.hpp"
#include "cstdrq/critical_message.hpp"
#include "cstdrq/debug_filter.hpp"
#include "cstdrq/fini_job.hpp"
#include "cstdrq/memory/allocator.hpp"
#include "cstdrq/names_provider.hpp"
#include "cstdrq/watcher.hpp"
#include "cstdrq/zq_util.hpp"
#include "fatal_road/fatal_road.hpp"
#include "platform/ends_at_exit.hpp"
#include "platform/pending_output.hpp"
#include "platform/registry.hpp"
#include "startup/core_statics.hpp"
#include "xj/logger.hpp"

// The core's exit work, the one maker of the exit's runs of the fini jobs and the one caller of the
// exit's steps on the fatal road.
struct cstdrq_startup::CoreExit {
    static bool runFiniJobs() noexcept { return FiniJob::runAllForTheExit(); }
    static void closeTheFatalRoad() noexcept { fatal_road::ExitSteps::close(); }
    static void endTheFatalRoad() noexcept { fatal_road::ExitSteps::end(); }
    static void registerTheExitsWorkDuringAReport() noexcept {
        fatal_road::ExitSteps::registerTheExitsWorkDuringAReport();
    }
    static void registerTheForkChildsOwnRoad() noexcept { fatal_road::ExitSteps::registerTheForkChildsOwnRoad(); }
    static void keepTheReportAgainstEndingSignals() noexcept {
        fatal_road::ExitSteps::keepTheReportAgainstEndingSignals();
    }
};

namespace {
// Zero-filled from the start, so it reads as empty until the capture. Room for every path
// executablePath gives, non-ASCII names included.
char g_executablePath[ZQUtil::MAX_PATH_UTF8_BYTES + 1] = {};

// Registered with the exit list by the start-up, before any object with exit work exists, so it
// runs after all of them.
void coreShutdown() {
    // A crash report under way on another thread keeps what it uses: it ends the process itself;
    // one that would begin later is refused at its start.
    cstdrq_startup::CoreExit::closeTheFatalRoad();
    // The root watcher is normally gone already (WatcherFini), so the debug filter finds no
    // watchers of its own to remove.
    DebugHelpers::fini();
    if (Watchers::hasRootWatcher())
        Watchers::releaseRootWatcher();
    // Jobs registered after the fini-job list ran at exit. A job's throw stays inside the run, so
    // the tracker's exit sequence and the end of the process follow whatever the jobs do.
    static_assert(noexcept(cstdrq_startup::CoreExit::runFiniJobs()), "an exit handler cannot pass a job's throw on");
    cstdrq_startup::CoreExit::runFiniJobs();
    // The memory reports, "memStats.csv" when asked for, and the end of the tracker.
    static_assert(noexcept(ZQ::Allocator::exitSequence()), "the exit goes on to its last step");
    ZQ::Allocator::exitSequence();
    NamesProvider::fini();
    // A failure the closed road refused meanwhile ends the process with its own code.
    cstdrq_startup::CoreExit::endTheFatalRoad();
}

// Function-local tables that the shut-down may read: the registry emulation's (whether long paths
// are allowed is first read on the way to a report file, in the exit sequence). Made here, before
// the shut-down is registered, they are destroyed only after it has run; their blocks stay live
// to the end, so they are not leaks.
void settleTablesReadAtShutdown() {
    ZQ::Allocator::beginIgnoreLeaks();
    uint32_t ignored = 0;
    (void)platform::registry::queryDword(platform::registry::Root::LocalMachine, "", "", ignored);
    ZQ::Allocator::endIgnoreLeaks();
}

struct CoreStartup {
    CoreStartup() {
        NamesProvider::init();
        // The tracker exists before any other static object allocates.
        ZQ::Allocator::readMemoryDebugOptions();
        Watchers::rootWatcher();
        DebugHelpers::init();
        settleTablesReadAtShutdown();
        std::atexit(coreShutdown);
        // The application logger is made here, on one thread: making it registers its teardown
        // with the exit list, whose lock a failure's log line must not take (a fork child may have
        // inherited it taken). Its teardown still runs before the shut-down.
        (void)getAppLogger();
        // The outputs' removal at exit too: a report's first output (its crash file) then takes no
        // lock of the exit lists either. It runs before the shut-down, as it did when the first
        // output registered it.
        platform::fs::registerTheRemovalAtExitAtStartUp();
        // After the shut-down, so it runs before it: an exit during a report ends or waits there.
        cstdrq_startup::CoreExit::registerTheExitsWorkDuringAReport();
        // A fork child's road and report are its own, from its first step.
        cstdrq_startup::CoreExit::registerTheForkChildsOwnRoad();
        // An abort on another thread during a report waits for it.
        cstdrq_startup::CoreExit::keepTheReportAgainstEndingSignals();
    }
};

// Releases the root watcher when the fini jobs run, before the core shutdown.
class WatcherFini : public FiniJob {
public:
    explicit WatcherFini(Made made) : FiniJob(made) {}
    bool fini() override {
        Watchers::releaseRootWatcher();
        return true;
    }
};

// The core's first statics: the executable path text and the main thread's id. Their exit work
// runs after the fini jobs and the crash dialog's map: the current critical-error handler is
// cleared there. The path text is a static array that outlives every exit work: a crash report
// made during exit, which the core's shut-down waits for after this, still names the program.
struct CoreStatics {
    CoreStatics() {
        const std::string path = ZQUtil::executablePath();
        if (path.size() < sizeof(g_executablePath))
            std::memcpy(g_executablePath, path.c_str(), path.size() + 1);
        cstdrq_startup::setMainThreadIdToCurrent();
        // Split here, at start-up, where a refused path may be logged: a report reads the parts.
        (void)ZQUtil::modulePathParts();
    }
    ~CoreStatics() { CriticalErrorHandler::set(nullptr); }
};

// The WatcherFini job is the first fini job; at exit every registered job runs, and a job another
// run took is waited for within a bound (their results are not looked at here); the message boxes'
// maps are never destroyed, so a job may still show a dialog. A job's throw stays inside the run (a
// destructor cannot pass it on): the jobs after it run and the exit goes on.
struct FiniJobRunner {
    FiniJobRunner() { FiniJob::make<WatcherFini>(); }
    ~FiniJobRunner() {
        static_assert(noexcept(cstdrq_startup::CoreExit::runFiniJobs()), "a destructor cannot pass a job's throw on");
        cstdrq_startup::CoreExit::runFiniJobs();
    }
};

__attribute__((init_priority(CSTDRQ_STARTUP_PRIORITY))) CoreStartup g_coreStartup;
// The destructors of these two are the exit's own work (the handler's clearing, the fini jobs),
// ordered by their priorities; neither holds state another thread reads.
RQ_ENDS_AT_EXIT(__attribute__((init_priority(CSTDRQ_CORE_STATICS_PRIORITY))) CoreStatics g_coreStatics);
RQ_ENDS_AT_EXIT(__attribute__((init_priority(CSTDRQ_FINI_JOBS_PRIORITY))) FiniJobRunner g_finiJobRunner);
} // namespace

const char* cstdrq_startup::startupExecutablePath() { return g_executablePath; }

// Nothing calls into this unit, so a program would not take it from the library on its own: every
// program that links the core names this symbol as undefined (see the library's build file), and
// it in turn pulls in the thread layer's statics and the start-up system-information text.
extern "C" const char cstdrq_threadingStaticsAnchor;
extern "C" const char cstdrq_systemInfoAnchor;
extern "C" __attribute__((used)) const void* const cstdrq_coreStartupAnchor = &cstdrq_threadingStaticsAnchor;
extern "C" __attribute__((used)) const void* const cstdrq_systemInfoStartupAnchor = &cstdrq_systemInfoAnchor;
