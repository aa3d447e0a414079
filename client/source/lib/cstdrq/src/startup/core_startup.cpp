// The core's life around main: the start-up that runs as the program's first dynamic initialiser,
// the core's statics made right after it, and the core shutdown, which runs last of all exit work.
#include <cstdlib>

#include "cstdrq/debug_filter.hpp"
#include "cstdrq/fini_job.hpp"
#include "cstdrq/memory/allocator.hpp"
#include "cstdrq/names_provider.hpp"
#include "cstdrq/watcher.hpp"
#include "startup/core_statics.hpp"

namespace {
// Registered with the exit list by the start-up, before any object with exit work exists, so it
// runs after all of them.
void coreShutdown() {
    // The root watcher is normally gone already (WatcherFini), so the debug filter finds no
    // watchers of its own to remove.
    DebugHelpers::fini();
    if (Watchers::hasRootWatcher())
        Watchers::releaseRootWatcher();
    // Jobs registered after the fini-job list ran at exit.
    FiniJob::runAll();
    // The memory reports, "memStats.csv" when asked for, and the end of the tracker.
    ZQ::Allocator::exitSequence();
    NamesProvider::fini();
}

struct CoreStartup {
    CoreStartup() {
        NamesProvider::init();
        // The tracker exists before any other static object allocates.
        ZQ::Allocator::readMemoryDebugOptions();
        Watchers::rootWatcher();
        DebugHelpers::init();
        std::atexit(coreShutdown);
    }
};

// Releases the root watcher when the fini jobs run, before the core shutdown.
class WatcherFini : public FiniJob {
public:
    bool fini() override {
        Watchers::releaseRootWatcher();
        return true;
    }
};

// The core's statics: the main thread's id and the WatcherFini job are set up at start; at exit
// every registered fini job runs (their results are not looked at here).
struct CoreStatics {
    CoreStatics() {
        cstdrq_startup::setMainThreadIdToCurrent();
        new WatcherFini;
    }
    ~CoreStatics() { FiniJob::runAll(); }
};

__attribute__((init_priority(CSTDRQ_STARTUP_PRIORITY))) CoreStartup g_coreStartup;
__attribute__((init_priority(CSTDRQ_CORE_STATICS_PRIORITY))) CoreStatics g_coreStatics;
} // namespace

// Nothing calls into this unit, so a program would not take it from the library on its own: every
// program that links the core names this symbol as undefined (see the library's build file), and
// it in turn pulls in the thread layer's statics and the start-up system-information text.
extern "C" const char cstdrq_threadingStaticsAnchor;
extern "C" const char cstdrq_systemInfoAnchor;
extern "C" __attribute__((used)) const void* const cstdrq_coreStartupAnchor = &cstdrq_threadingStaticsAnchor;
extern "C" __attribute__((used)) const void* const cstdrq_systemInfoStartupAnchor = &cstdrq_systemInfoAnchor;
