// A program whose static object, main, fini jobs and last exit work each write one line to
// standard output, so a test can read the order in which the core started and stopped around them
// and whether a critical-error handler was still installed at each step.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/critical_error_handler.hpp"
#include "cstdrq/debug_filter.hpp"
#include "cstdrq/fini_job.hpp"
#include "cstdrq/names_provider.hpp"
#include "cstdrq/watcher.hpp"
#include "cstdrq/zq_util.hpp"
#include "platform/registry.hpp"
#include "startup/core_statics.hpp"

namespace {
// Set by main with "--path": the jobs write the executable path too.
bool g_printPath = false;
// Set by main with "--open-at-exit": a job of the core's shut-down opens a file, the first open of
// the process, after main read the registry.
bool g_openAtExit = false;
bool g_commandLineAtExit = false;
// Set by main with "--throwing-jobs": a job that throws goes before the job of main and before the
// job registered after the jobs ran.
bool g_throwingJobs = false;

const char* handlerState() { return CriticalErrorHandler::get() != nullptr ? "handler installed" : "no handler"; }

void say(const char* line) {
    std::printf("%s, %s\n", line, handlerState());
    std::fflush(stdout);
}

class ProbeJob : public FiniJob {
public:
    ProbeJob(Made made, const char* name, bool result, bool registersAnother)
        : FiniJob(made), m_name(name), m_result(result), m_registersAnother(registersAnother) {}

    bool fini() override {
        std::printf("job %s, root watcher %s, %s\n", m_name, Watchers::hasRootWatcher() ? "present" : "released",
                    handlerState());
        if (g_printPath)
            std::printf("job %s, executable: %s\n", m_name, cstdrq_startup::startupExecutablePath());
        std::fflush(stdout);
        if (m_registersAnother)
            FiniJob::make<ProbeJob>("registered while the jobs run", true, false);
        return m_result;
    }

private:
    const char* m_name;
    bool m_result;
    bool m_registersAnother;
};

struct StaticProbe {
    StaticProbe() {
        using namespace core::threading;
        const bool started =
            NamesProvider::isInitialised() && Watchers::hasRootWatcher() && DebugConfig::find() != nullptr;
        const bool mainThread = getMainThreadId() == getCurrentThreadId() && MainThreadTracker::isCurrentThreadMain();
        std::printf("static object: core %s, %s\n", started ? "started" : "not started",
                    mainThread ? "main thread known" : "main thread unknown");
        std::fflush(stdout);
        FiniJob::make<ProbeJob>("from a static object", true, false);
    }
    ~StaticProbe() { say("static object destroyed"); }
};

StaticProbe g_probe;

// Opens a file that is not there through the core's helper, which reads the long-paths switch.
class OpeningJob : public FiniJob {
public:
    explicit OpeningJob(Made made) : FiniJob(made) {}
    bool fini() override {
        const bool opened = zq_fopen("no such file", "rb") != nullptr;
        std::printf("job opening a file, %s\n", opened ? "opened" : "not opened");
        std::fflush(stdout);
        return true;
    }
};

// Reads the process's command line, narrow and wide, in the core's shut-down.
class CommandLineJob : public FiniJob {
public:
    explicit CommandLineJob(Made made) : FiniJob(made) {}
    bool fini() override {
        const std::string narrow = ZQUtil::commandLine();
        const std::u16string wide = ZQUtil::wideCommandLine();
        std::printf("command line at exit: %s, %zu units wide\n", narrow.c_str(), wide.size());
        std::fflush(stdout);
        return true;
    }
};

// A job whose work ends by a throw.
class ThrowingJob : public FiniJob {
public:
    ThrowingJob(Made made, const char* name) : FiniJob(made), m_name(name) {}
    bool fini() override { throw std::runtime_error(std::string("job ") + m_name + " failed"); }

private:
    const char* m_name;
};

// Made before the fini-job list, so it goes after that list has run and before the core's own
// statics: a job it registers (with "--path") runs in the core's shut-down, after the exit work of
// every static object, where a crash report of another thread is waited for.
struct LateJobRegistrar {
    ~LateJobRegistrar() {
        if (g_printPath)
            FiniJob::make<ProbeJob>("registered after the jobs ran", true, false);
        if (g_openAtExit)
            FiniJob::make<OpeningJob>();
        if (g_commandLineAtExit)
            FiniJob::make<CommandLineJob>();
        if (g_throwingJobs) {
            FiniJob::make<ThrowingJob>("throwing after the jobs ran");
            FiniJob::make<ProbeJob>("registered after the jobs ran", true, false);
        }
    }
};
__attribute__((init_priority(CSTDRQ_CRASH_DIALOG_MAP_PRIORITY))) LateJobRegistrar g_lateJobRegistrar;

// Runs after the whole exit list, the core shutdown included.
__attribute__((destructor)) void afterExitList() {
    const bool up = NamesProvider::isInitialised() || DebugConfig::find() != nullptr || Watchers::hasRootWatcher();
    say(up ? "after exit: core still up" : "after exit: core shut down");
}
} // namespace

// With "--path", also writes the executable path the core captured before main.
int main(int argc, char** argv) {
    g_printPath = argc > 1 && std::strcmp(argv[1], "--path") == 0;
    g_openAtExit = argc > 1 && std::strcmp(argv[1], "--open-at-exit") == 0;
    g_commandLineAtExit = argc > 1 && std::strcmp(argv[1], "--command-line-at-exit") == 0;
    g_throwingJobs = argc > 1 && std::strcmp(argv[1], "--throwing-jobs") == 0;
    if (g_throwingJobs)
        FiniJob::make<ThrowingJob>("throwing from main");
    if (g_commandLineAtExit) // the texts are first made in main, after the core's statics
        std::printf("command line in main: %s, %zu units wide\n", ZQUtil::commandLine(),
                    std::u16string_view(ZQUtil::wideCommandLine()).size());
    if (g_openAtExit) {
        uint32_t value = 0;
        (void)platform::registry::queryDword(platform::registry::Root::CurrentUser, "Software\\Probe", "Value", value);
    }
    if (g_printPath)
        std::printf("executable: %s\n", cstdrq_startup::startupExecutablePath());
    say("main");
    FiniJob::make<ProbeJob>("from main", false, true);
    return 0;
}
