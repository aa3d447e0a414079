#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/crash_reporter.hpp"
#include "cstdrq/critical_error_handler.hpp"
#include "cstdrq/critical_message.hpp"
#include "cstdrq/critical_msg_box.hpp"
#include "cstdrq/debug_filter.hpp"
#include "cstdrq/fini_job.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/memory/allocator.hpp"
#include "cstdrq/names_provider.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/singleton.hpp"
#include "cstdrq/string_utils.hpp"
#include "cstdrq/system_info.hpp"
#include "cstdrq/zq_util.hpp"
#include "cstdrq_test_support.hpp"
#include "platform/dialogs.hpp"
#include "platform/end_bound.hpp"
#include "platform/executable.hpp"
#include "platform/file_system.hpp"
#include "platform/standard_error.hpp"
#include "platform/sync_objects.hpp"
#include "platform/system_facts.hpp"
#include "platform/text_conversion.hpp"
#include "platform/thread_parking.hpp"
#include "platform/threads.hpp"
#include "platform/wall_clock.hpp"
#include "testing/first_process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/program_alarm.hpp"
#include "xj/logger.hpp"
#include "xj/string_builder.hpp"

using meshfold::testing::TempDir;

namespace {
std::u16string wide(const std::string& text) { return platform::toUtf16(text); }

// Sends the crash outputs of the process into `dir`.
void reportInto(const std::string& directory) {
    ZQUtil::setCrashDirectory(wide(directory + "/crashes/").c_str());
    ZQUtil::setAllocationsDirectory(wide(directory + "/allocations/").c_str());
}

void reportInto(const TempDir& dir) { reportInto(dir.path()); }

// The directory a death test's child sends its crash outputs to.
std::string g_crashTestDir;

// The names in a directory (empty when it does not exist).
std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<platform::fs::DirEntry> entries;
    platform::fs::listDirectory(directory, entries);
    std::vector<std::string> names;
    for (const platform::fs::DirEntry& entry : entries)
        names.push_back(entry.name.text());
    return names;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Each fragment is found after the one before it; the first missing one is returned.
std::string firstMissingInOrder(const std::string& text, const std::vector<std::string>& fragments) {
    std::size_t at = 0;
    for (const std::string& fragment : fragments) {
        const std::size_t found = text.find(fragment, at);
        if (found == std::string::npos)
            return fragment;
        at = found + fragment.size();
    }
    return {};
}

// The report text the handler was given goes to this file; the handler then takes the dialog's
// "exit" decision.
std::string g_handlerReportPath;

// Like every handler, it runs after the other threads were stopped, so it writes with system calls
// and buffers of its own only.
class ReportKeepingHandler : public CriticalErrorHandler {
public:
    int32_t handle(const char* reportText) override {
        platform::appendToFile(g_handlerReportPath.c_str(), {reportText});
        const ZQ::MemoryDebug* tracker = ZQ::Allocator::memoryDebug();
        char line[64];
        std::snprintf(line, sizeof(line), "[handler] stage=%u\n", tracker ? tracker->stage() : 99u);
        platform::writeStandardError(line);
        return END_PROCESS;
    }
    void onAction(bool endingProcess) override {
        platform::writeStandardError(endingProcess ? "[ending]\n" : "[breaking]\n");
    }
};
CriticalErrorHandler::Installed<ReportKeepingHandler> g_reportKeepingHandler;

class PrintingListener : public AssertionListener {
public:
    void onReport(const char* text) override {
        platform::writeStandardError("[listener] " + std::string(text).substr(0, 11) + "\n");
    }
};
PrintingListener g_printingListener;

struct GuardedSite {
    static void fail(int value) {
        ZQ_GUARD;
        check(value);
    }
    static void check(int value) {
        ZQ_GUARD;
        RQ_ASSERT(value == 1);
    }
};

// Runs `fail` in a child process that keeps its crash outputs and the handler's report in `dir`.
class CrashDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        g_handlerReportPath = dir_.join("handler_report.txt");
    }

    std::string crashFile() {
        const std::vector<std::string> names = namesIn(dir_.join("crashes"));
        for (const std::string& name : names)
            if (endsWith(name, ".crash"))
                return dir_.readFile("crashes/" + name);
        return {};
    }

    TempDir dir_;
};

// A report on a worker tells the crash listeners while the helpers end on the main thread: the end
// waits until the listeners have been told, so their list is whole for the walk and the report ends
// the process.
TEST_F(CrashDeathTest, AnEndOfTheHelpersConcurrentWithAReportWaitsForTheListenersToBeTold) {
    struct Waiting : AssertionListener {
        std::atomic<bool> told{false};
        void onReport(const char*) override {
            told = true;
            // Time for the end on the main thread to get past a missing wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            platform::writeStandardError("[waiting listener] told\n");
        }
    };
    EXPECT_EXIT(
        {
            reportInto(dir_);
            CriticalErrorHandler::set(&g_reportKeepingHandler);
            static Waiting waiting;
            const auto waitingEntry = AssertionFilter::instance()->addCrashListener(waiting);
            const auto printingEntry = AssertionFilter::instance()->addCrashListener(g_printingListener);
            std::thread worker([] { GuardedSite::fail(0); });
            while (!waiting.told.load())
                std::this_thread::yield();
            DebugHelpers::fini();
            worker.join();
        },
        testing::ExitedWithCode(255), "\\[waiting listener\\] told\n\\[listener\\] Application\n");
}

// A crash listener stops a worker of the program and joins it; the worker, on its way out, ends the
// entry of a listener of its own: on the other list, or on the crash list before the joining
// listener (told already) or after it (not reached yet). That end waits for no call but its own
// listener's, so the join returns and the report ends the process with its file.
TEST_F(CrashDeathTest, AListenerJoiningAWorkerThatEndsAnotherEntryLetsTheReportEnd) {
    enum class Where { OtherList, CrashListBefore, CrashListAfter };
    struct Quiet : AssertionListener {
        void onReport(const char*) override {}
    };
    struct Joining : AssertionListener {
        std::atomic<bool> stop{false};
        std::thread worker;
        void onReport(const char*) override {
            stop = true;
            worker.join();
            platform::writeStandardError("[joining listener] joined\n");
        }
    };
    static Where g_where = Where::OtherList;
    const struct {
        const char* name;
        Where where;
    } cases[] = {{"the other list", Where::OtherList},
                 {"the crash list, before the joining listener", Where::CrashListBefore},
                 {"the crash list, after the joining listener", Where::CrashListAfter}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_where = c.where;
        std::filesystem::remove_all(dir_.join("crashes"));
        EXPECT_EXIT(
            {
                ::alarm(20); // a hang ends the child by SIGALRM rather than blocking the test
                reportInto(dir_);
                CriticalErrorHandler::set(&g_reportKeepingHandler);
                static Quiet quiet;
                static Joining joining;
                AssertionFilter::Entry joiningEntry;
                if (g_where == Where::CrashListAfter)
                    joiningEntry = AssertionFilter::instance()->addCrashListener(joining);
                std::atomic<bool> listed{false};
                joining.worker = std::thread([&listed] {
                    AssertionFilter::Entry own = g_where == Where::OtherList
                                                     ? AssertionFilter::instance()->addListener(quiet)
                                                     : AssertionFilter::instance()->addCrashListener(quiet);
                    listed = true;
                    while (!joining.stop.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    own.end();
                });
                while (!listed.load())
                    std::this_thread::yield();
                if (g_where != Where::CrashListAfter)
                    joiningEntry = AssertionFilter::instance()->addCrashListener(joining);
                GuardedSite::fail(0);
            },
            testing::ExitedWithCode(255), "\\[joining listener\\] joined\n");
        EXPECT_FALSE(crashFile().empty());
    }
}

// A part of the program the failing thread holds: the failure happens inside its work, reached
// through its borrow.
class HeldPart final : public Singleton<HeldPart> {
public:
    using Singleton::destroy;
    using Singleton::make;
    explicit HeldPart(const Made& made) : Singleton(made) {}
    void work() { RQ_ASSERT(!"inside the held part"); }

private:
    friend Singleton<HeldPart>;
    ~HeldPart() = default;
    void detachBorrowers() {}
};

// A crash listener that runs `g_listenersStep` while the report tells it.
void (*g_listenersStep)() = nullptr;
struct SteppingListener : AssertionListener {
    void onReport(const char*) override {
        platform::writeStandardError("[stepping listener] begins\n");
        if (g_listenersStep != nullptr)
            g_listenersStep();
        platform::writeStandardError("[stepping listener] returns\n");
    }
};

// A handler whose preparation takes it out of its place.
class SelfRemovingHandler : public ReportKeepingHandler {
public:
    void prepare() override { CriticalErrorHandler::set(nullptr); }
};

// Code the report calls on its own thread (a crash listener, the handler's preparation) ends what
// that thread holds (the report's handler or helpers, the part the failure happened in) or fails
// itself. An end does nothing now (said in a line): the report goes on and ends with its crash
// file, leaving out a handler that was to end. A failure or an exit inside the report puts the
// crash file in place with the report's text so far and what cut it short.
TEST_F(CrashDeathTest, AnEndOrAFailureOnTheReportsThreadInsideTheReportKeepsTheCrashFile) {
    static CriticalErrorHandler::Installed<SelfRemovingHandler> selfRemoving;
    const std::string endSaid = "An end asked for inside the crash report, of what the report's thread holds, does "
                                "nothing: it ends with the process.\n";
    const std::string withoutHandler = "A fatal failure was reported, with no crash handler to show it:\n";
    const std::string message = "Message:\nASSERTION FAILED: !\"inside the held part\"\n";
    struct Row {
        const char* name;
        void (*step)();
        CriticalErrorHandler* (*handler)();
        std::string said;                   // said on standard error, after the listener began
        std::vector<std::string> inTheFile; // in the crash file, in order
    };
    const auto keeping = []() -> CriticalErrorHandler* { return CriticalErrorHandler::set(&g_reportKeepingHandler); };
    const std::vector<Row> rows = {
        {"the listener ends the helpers",
         [] { DebugHelpers::fini(); },
         keeping,
         endSaid + "[stepping listener] returns\n",
         {message}},
        {"the listener takes the handler out",
         [] { CriticalErrorHandler::set(nullptr); },
         keeping,
         endSaid + "[stepping listener] returns\n" + withoutHandler,
         {message}},
        {"the handler's preparation takes it out",
         nullptr,
         []() -> CriticalErrorHandler* { return CriticalErrorHandler::set(&selfRemoving); },
         "[stepping listener] returns\n" + withoutHandler,
         {message}},
        {"the listener ends the part the failure happened in",
         [] { HeldPart::destroy(); },
         keeping,
         endSaid + "[stepping listener] returns\n",
         {message}},
        {"the listener fails",
         [] { RQ_ASSERT(!"the listener's own failure"); },
         keeping,
         "ASSERTION FAILED: !\"the listener's own failure\"",
         {message, "The report was cut short: It failed inside the crash report.\n", "The failure inside the report:\n",
          "the listener's own failure"}},
        {"the listener asks for the exit",
         [] { std::exit(3); },
         keeping,
         "The process's exit was asked for during its crash report",
         {message, "The report was cut short: The process's exit was asked for during its crash report"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TempDir dir;
        EXPECT_EXIT(
            {
                ::alarm(120);
                reportInto(dir);
                g_handlerReportPath = dir.join("handler_report.txt");
                row.handler();
                g_listenersStep = row.step;
                static SteppingListener listener;
                static const auto entry = AssertionFilter::instance()->addCrashListener(listener);
                HeldPart::make();
                if (const auto part = HeldPart::borrow())
                    part->work();
                std::_Exit(9);
            },
            testing::ExitedWithCode(255),
            testing::AllOf(testing::HasSubstr("[stepping listener] begins\n"), testing::HasSubstr(row.said)));
        std::string crash;
        for (const std::string& name : namesIn(dir.join("crashes")))
            if (endsWith(name, ".crash"))
                crash = dir.readFile("crashes/" + name);
        ASSERT_FALSE(crash.empty()) << "no .crash file";
        EXPECT_EQ(firstMissingInOrder(crash, row.inTheFile), "") << crash;
    }
}

// Work a test's child hands to its own exit: run inside the core's shut-down, once the exit has
// closed the fatal road (a job registered after the fini jobs ran), or after the whole exit list,
// the shut-down's last step included.
std::atomic<void (*)()> g_workInTheCoreShutdown{nullptr};
std::atomic<void (*)()> g_workAfterTheExitList{nullptr};

class ExitWorkJob final : public FiniJob {
public:
    ExitWorkJob(Made made, void (*work)()) : FiniJob(made), work_(work) {}
    bool fini() override {
        work_();
        return true;
    }

private:
    void (*work_)();
};

// Made before the core's fini-job list (its priority is 105) and after the core's start-up (101),
// so it ends after that list ran: the job it registers runs in the core's shut-down.
struct ExitWorkRegistrar {
    ~ExitWorkRegistrar() {
        if (void (*work)() = g_workInTheCoreShutdown.load())
            FiniJob::make<ExitWorkJob>(work);
    }
};
__attribute__((init_priority(104))) ExitWorkRegistrar g_exitWorkRegistrar;

__attribute__((destructor)) void runWorkAfterTheExitList() {
    if (void (*work)() = g_workAfterTheExitList.load())
        work();
}

void failOnAWorkerTheExitJoins() {
    std::thread worker([] { RQ_ASSERT_TEXT(false, "the worker fails during the exit"); });
    worker.join();
}

// Standard error becomes a pipe that is full and that nobody reads: a write to it blocks for good.
void makeStandardErrorAFullPipeNobodyReads() {
    int ends[2];
    if (::pipe(ends) != 0)
        return;
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const char block[4096] = {};
    while (::write(ends[1], block, sizeof(block)) > 0) {
    }
    ::fcntl(ends[1], F_SETFL, 0);
    ::dup2(ends[1], STDERR_FILENO);
}

// Once the exit has closed the fatal road, a worker's failure is said and ends the process with the
// crash code (the exit is taking down what a report uses), also when standard error does not take
// the line (the saying is bounded); the exit's own thread still reports, and with the core's
// statics gone (no handler any more) the report is still said on the console.
TEST_F(CrashDeathTest, AFailureAfterTheExitClosedTheRoadEndsTheProcessWithItsText) {
    EXPECT_EXIT(
        {
            ::alarm(20); // a park ends the child by SIGALRM rather than blocking the test
            platform::capEndBoundsForTesting(500);
            reportInto(dir_);
            g_workInTheCoreShutdown = failOnAWorkerTheExitJoins;
            makeStandardErrorAFullPipeNobodyReads();
            std::exit(0);
        },
        testing::ExitedWithCode(255), "");
    EXPECT_EXIT(
        {
            ::alarm(20); // a park ends the child by SIGALRM rather than blocking the test
            reportInto(dir_);
            g_workInTheCoreShutdown = failOnAWorkerTheExitJoins;
            std::exit(0);
        },
        testing::ExitedWithCode(255),
        "A fatal failure during the process's exit, reported without a crash file:\n.*the worker fails");
    EXPECT_EQ(crashFile(), "");
    EXPECT_EXIT(
        {
            ::alarm(20);
            reportInto(dir_);
            g_workInTheCoreShutdown = [] { GuardedSite::fail(0); };
            std::exit(0);
        },
        testing::ExitedWithCode(255),
        "A fatal failure was reported, with no crash handler to show it:\n.*Message:\nASSERTION FAILED: value == 1\n");
    EXPECT_NE(crashFile(), "");
}

// After the exit's last step a failure still ends the process with its text and the crash code:
// on the exit's own thread (a static destroyed after the core's shut-down, an exit handler
// registered before it) at once, since nothing else would end it; on a thread the exit's work
// joins (a static destroyed later joins its worker) after a bounded wait for the exit.
TEST_F(CrashDeathTest, AFailureAfterTheExitsLastStepEndsTheProcessWithItsText) {
    const struct {
        const char* name;
        void (*fail)();
    } cases[] = {
        {"on the exit's thread", [] { RQ_ASSERT_TEXT(false, "the exit's thread fails during the exit"); }},
        {"on a thread the exit joins", failOnAWorkerTheExitJoins},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                ::alarm(20); // a park ends the child by SIGALRM rather than blocking the test
                reportInto(dir_);
                g_workAfterTheExitList = c.fail;
                std::exit(0);
            },
            testing::ExitedWithCode(255),
            "A fatal failure during the process's exit, reported without a crash file:\n.*fails during the exit");
        EXPECT_EQ(crashFile(), "");
    }
}

// Where the code the report calls ends its step other than by returning, and how, in a test's child.
std::string g_throwIn;
std::string g_way;

void endTheStepAsAsked(const char* step) {
    if (g_throwIn != step)
        return;
    if (g_way == "exit")
        std::exit(0);
    if (g_way == "assert")
        RQ_ASSERT_TEXT(false, "the step's own failure");
    if (g_way == "join a failing thread") {
        std::thread helper([] { RQ_ASSERT_TEXT(false, "the helper thread's failure"); });
        helper.join();
    }
    throw std::runtime_error(step);
}

class ThrowingHandler : public CriticalErrorHandler {
public:
    void prepare() override { endTheStepAsAsked("prepare"); }
    int32_t handle(const char*) override {
        endTheStepAsAsked("handle");
        return END_PROCESS;
    }
    void onAction(bool) override { endTheStepAsAsked("action"); }
};

class ThrowingListener : public AssertionListener {
public:
    void onReport(const char*) override { endTheStepAsAsked("listener"); }
};

// Code the report runs that is not its own (the handler, the before-crash callback, each crash
// listener, the critical message handler) may throw: the report says so, goes on without that
// step and still writes its crash file and ends with the crash code. When such code ends the
// process itself (an exit, its own fatal failure), the report's text is still said and the code
// is the crash code; when it waits for a thread that fails, the process still ends; and a
// standard error whose reader has gone never ends the report by its signal.
TEST_F(CrashDeathTest, AThrowFromCodeTheReportCallsLeavesTheReportWhole) {
    static CriticalErrorHandler::Installed<ThrowingHandler> handler;
    static ThrowingListener listener;
    const std::string reportText = "The failure the crash report was made for:\nASSERTION FAILED: value == 1\n";
    const struct {
        const char* name;
        const char* throwIn;
        const char* way;
        std::string said;
        bool crashWritten;
        bool brokenPipe;
    } cases[] = {
        {"the handler's preparation", "prepare", "throw",
         "The crash report goes on without the crash handler's preparation: it threw.\n", true, false},
        {"the before-crash callback", "callback", "throw",
         "The crash report goes on without the preparation before the threads stop: it threw.\n", true, false},
        {"a crash listener, then the next", "listener", "throw",
         "The crash report goes on without a crash listener: it threw.\n\\[listener\\] Application", true, false},
        {"the handler's decision", "handle", "throw",
         "The crash report goes on without the crash handler's decision: it threw.\nA fatal failure was reported, "
         "with no crash handler to show it:\nApplication .*Message:\nASSERTION FAILED: value == 1",
         true, false},
        {"the handler's action", "action", "throw",
         "The crash report goes on without the crash handler's action: it threw.\n", true, false},
        {"the critical message handler", "cmh", "throw",
         "The crash report goes on without the critical message handler: it threw.\nA fatal failure was reported, "
         "with no crash handler to show it:\nASSERTION FAILED: value == 1",
         false, false},
        {"an exit in a crash listener", "listener", "exit",
         "The process's exit was asked for during its crash report: it ends as the report does.\n" + reportText, false,
         false},
        {"an exit in the before-crash callback", "callback", "exit",
         "The process's exit was asked for during its crash report: it ends as the report does.\n" + reportText, false,
         false},
        {"an exit in the handler's preparation", "prepare", "exit",
         "The process's exit was asked for during its crash report: it ends as the report does.\n" + reportText, false,
         false},
        {"a failure in a crash listener", "listener", "assert",
         "the step's own failure.*It failed inside the crash report.\n" + reportText, false, false},
        {"a failure in the handler's preparation", "prepare", "assert",
         "the step's own failure.*It failed inside the crash report.\n" + reportText, false, false},
        {"a crash listener joins a thread that fails", "listener", "join a failing thread",
         "The crash report's step before the threads' stop, a crash listener: it did "
         "not end within 60 s\\. The process ends as the report does\\.\n" +
             reportText,
         true, false},
        {"a crash listener throws, standard error's reader gone", "listener", "throw", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_.join("crashes"));
        EXPECT_EXIT(
            {
                ::alarm(30); // a park ends the child by SIGALRM rather than blocking the test
                reportInto(dir_);
                g_throwIn = c.throwIn;
                g_way = c.way;
                if (g_way == "join a failing thread")
                    platform::capEndBoundsForTesting(1500); // the listener's bound ends the process
                CriticalErrorHandler::set(&handler);
                if (g_throwIn == "callback")
                    CriticalErrorHelper::setBeforeCrashCallback([] { endTheStepAsAsked("callback"); });
                if (g_throwIn == "cmh") {
                    CriticalErrorHelper::setCriticalMessageHandler(
                        [](const CriticalMessageLocation&, const char*) { throw std::runtime_error("cmh"); });
                }
                const auto throwingEntry = AssertionFilter::instance()->addCrashListener(listener);
                const auto printingEntry = AssertionFilter::instance()->addCrashListener(g_printingListener);
                if (c.brokenPipe) {
                    int ends[2];
                    if (::pipe(ends) == 0) {
                        ::close(ends[0]);
                        ::dup2(ends[1], STDERR_FILENO);
                    }
                }
                GuardedSite::fail(0);
            },
            testing::ExitedWithCode(255), c.said);
        if (c.crashWritten) {
            EXPECT_NE(crashFile(), "");
        }
    }
}

// A signal that ends the process inside the report, on its own thread (a library's abort in a step,
// such as the line tables' reader on a shortage of memory), still leaves the crash file: the report
// so far, and what cut it short.
TEST_F(CrashDeathTest, ASignalThatEndsTheProcessInsideTheReportLeavesItsCrashFile) {
    struct Aborting : AssertionListener {
        void onReport(const char*) override { std::abort(); }
    };
    static Aborting listener;
    EXPECT_EXIT(
        {
            ::alarm(30);
            reportInto(dir_);
            const auto entry = AssertionFilter::instance()->addCrashListener(listener);
            GuardedSite::fail(0);
        },
        testing::KilledBySignal(SIGABRT),
        "A signal ended the process inside the crash report\\.\nThe failure the crash report was made "
        "for:\nASSERTION FAILED: value == 1");
    const std::string crash = crashFile();
    EXPECT_NE(crash.find("ASSERTION FAILED: value == 1"), std::string::npos) << crash;
    EXPECT_NE(crash.find("The report was cut short: A signal ended the process inside the crash report.\n"
                         "The failure inside the report:\nABRT"),
              std::string::npos)
        << crash;
}

// A failure on a thread made with a small stack: the road's large buffers are not on that stack, so
// the report writes its crash file.
TEST_F(CrashDeathTest, AFailureOnAThreadWithASmallStackWritesItsCrashFile) {
    EXPECT_EXIT(
        {
            ::alarm(30);
            reportInto(dir_);
            pthread_attr_t attributes;
            ::pthread_attr_init(&attributes);
            ::pthread_attr_setstacksize(&attributes, 64 * 1024);
            pthread_t failing{};
            if (::pthread_create(
                    &failing, &attributes,
                    [](void*) -> void* {
                        GuardedSite::fail(0);
                        return nullptr;
                    },
                    nullptr) != 0)
                ::_exit(3);
            ::pthread_join(failing, nullptr);
        },
        testing::ExitedWithCode(255), "");
    const std::string crash = crashFile();
    EXPECT_NE(crash.find("ASSERTION FAILED: value == 1"), std::string::npos) << crash;
}

// While a crash listener runs, another thread ends the process its own way (an abort, an exception
// that leaves its thread, a termination asked of it or of the process from outside, which the
// reporting thread leaves to the others): that end waits for the report, whose crash file is whole
// and whose code ends the process.
TEST_F(CrashDeathTest, AnEndOnAnotherThreadDuringTheReportWaitsForIt) {
    using End = void (*)();
    struct Row {
        const char* name;
        End end;
    };
    static const Row rows[] = {
        {"abort", [] { std::abort(); }},
        {"an uncaught exception", [] { throw std::runtime_error("uncaught"); }},
        {"a termination asked of the thread", [] { ::raise(SIGTERM); }},
        {"a termination asked of the process", [] { ::kill(::getpid(), SIGTERM); }},
    };
    struct EndingElsewhere : AssertionListener {
        End end = nullptr;
        void onReport(const char*) override {
            std::thread([end = end] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                end();
            }).detach();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            platform::writeStandardError("[listener] done\n");
        }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        static EndingElsewhere listener;
        listener.end = row.end;
        EXPECT_EXIT(
            {
                ::alarm(30);
                reportInto(dir_);
                const auto entry = AssertionFilter::instance()->addCrashListener(listener);
                GuardedSite::fail(0);
            },
            testing::ExitedWithCode(255), "\\[listener\\] done\n");
        const std::string crash = crashFile();
        EXPECT_NE(crash.find("ASSERTION FAILED: value == 1"), std::string::npos) << crash;
        EXPECT_EQ(crash.find("cut short"), std::string::npos) << crash;
        std::filesystem::remove_all(dir_.join("crashes"));
    }
}

void endTheChildAfter(int seconds);

// Work that holds, a moment at a time, the locks the report's steps before the stop take: the time
// zone's and the heap's. A thread that takes a signal in the middle of it must leave them.
void convertTimeAndAllocateForGood() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64];
    for (;;) {
        localtime_r(&now, &local);
        ctime_r(&now, text);
        delete[] new char[64 + static_cast<std::size_t>(local.tm_sec)];
    }
}

// The moment of the report at which the process is sent a signal: the report's log line, before the
// crash file exists (the process made no output before it), or the callback before the threads'
// stop, once the crash file is settled.
enum class Moment : std::uint8_t { BeforeTheCrashFile, BeforeTheStop };
int g_signalSent = 0;
std::atomic<int> g_signalsToSend{1};

void sendTheSignalsAndLetThemLand() {
    static const int storm[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    std::thread([] {
        for (int i = 0; i < g_signalsToSend.load(); ++i) {
            ::kill(::getpid(), g_signalSent != 0 ? g_signalSent : storm[i % 4]);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

class SignallingConsole final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg&) override { sendTheSignalsAndLetThemLand(); }
    void flush_() override {}
};

void failWhileSentASignalAt(Moment moment) {
    endTheChildAfter(20);
    reportInto(g_crashTestDir);
    switch (moment) {
    case Moment::BeforeTheCrashFile:
        addLogSink(getAppLogger(), std::make_shared<SignallingConsole>(), ZQ::LogLevel::TRACE, "%v");
        break;
    case Moment::BeforeTheStop:
        CriticalErrorHelper::setBeforeCrashCallback(sendTheSignalsAndLetThemLand);
        break;
    }
    for (int worker = 0; worker < 4; ++worker)
        std::thread(convertTimeAndAllocateForGood).detach();
    RQ_ASSERT(!"while the process is sent a signal");
}

// A signal sent to the process from outside while its report runs (a termination, an interruption,
// a timer's, a real-time one), before the report's crash file exists or after: the thread that takes
// it runs on, leaving the locks it held, and the report ends the process with its code, its whole
// crash file and its text, saying the signal came.
TEST_F(CrashDeathTest, ASignalFromOutsideDuringTheReportLeavesTheReportWhole) {
    const struct {
        const char* name;
        int signal;
        const char* said;
    } signals[] = {
        {"SIGTERM", SIGTERM, "signal 15 \\(SIGTERM\\)"},       {"SIGHUP", SIGHUP, "signal 1 \\(SIGHUP\\)"},
        {"SIGALRM", SIGALRM, "signal 14 \\(SIGALRM\\)"},       {"SIGPWR", SIGPWR, "signal 30 \\(SIGPWR\\)"},
        {"a real-time signal", SIGRTMIN + 1, "signal [0-9]+"},
    };
    const struct {
        const char* name;
        Moment moment;
    } moments[] = {{"before the crash file", Moment::BeforeTheCrashFile}, {"before the stop", Moment::BeforeTheStop}};
    g_crashTestDir = dir_.path();
    for (const auto& m : moments) {
        for (const auto& sent : signals) {
            SCOPED_TRACE(testing::Message() << sent.name << ", " << m.name);
            std::filesystem::remove_all(dir_.join("crashes"));
            g_signalSent = sent.signal;
            g_signalsToSend = 1;
            const Moment moment = m.moment;
            EXPECT_EXIT(failWhileSentASignalAt(moment), testing::ExitedWithCode(255),
                        std::string("Crash info saved: .*\\.crash\n(.|\n)*The process was sent ") + sent.said +
                            " during its crash report: it ends as the report does\\.\n");
            EXPECT_EQ(namesIn(dir_.join("crashes")).size(), 1u);
            const std::string crash = crashFile();
            EXPECT_NE(crash.find("ASSERTION FAILED: !\"while the process is sent a signal\""), std::string::npos)
                << crash;
            EXPECT_EQ(crash.find("cut short"), std::string::npos) << crash;
        }
    }
}

// A storm of terminations and interruptions sent to the process, from its log line on, while its
// threads convert time and allocate: each thread that takes one runs on, and the report ends the
// process with its whole crash file.
TEST_F(CrashDeathTest, AStormOfSignalsOnWorkingThreadsLeavesTheReportWhole) {
    g_crashTestDir = dir_.path();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::filesystem::remove_all(dir_.join("crashes"));
        g_signalSent = 0;
        g_signalsToSend = 200;
        EXPECT_EXIT(failWhileSentASignalAt(Moment::BeforeTheCrashFile), testing::ExitedWithCode(255),
                    "Crash info saved: .*\\.crash\n(.|\n)*The process was sent signal [0-9]+ \\(SIG[A-Z]+\\) during "
                    "its crash report");
        EXPECT_EQ(namesIn(dir_.join("crashes")).size(), 1u);
        EXPECT_NE(crashFile().find("ASSERTION FAILED: !\"while the process is sent a signal\""), std::string::npos);
    }
}

// A crash listener that takes longer than the report's own steps may (it hands the report on over
// a slow link), while another thread meets a failure of its own: the listener still ends its work
// within its bound, and the report still writes its crash file and ends the process.
class SlowListener : public AssertionListener {
public:
    void onReport(const char*) override {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            reportCriticalMessageText(CriticalMessageLocation{"CRITICAL_MSG", "f", "f.cpp", 1}, "another thread fails");
        }).detach();
        std::this_thread::sleep_for(std::chrono::seconds(6));
        platform::writeStandardError("[slow listener] done\n");
    }
};

TEST_F(CrashDeathTest, AFailureOnAnotherThreadWaitsForTheReportWithinItsBounds) {
    static SlowListener listener;
    EXPECT_EXIT(
        {
            ::alarm(30); // a park ends the child by SIGALRM rather than blocking the test
            reportInto(dir_);
            const auto entry = AssertionFilter::instance()->addCrashListener(listener);
            GuardedSite::fail(0);
        },
        testing::ExitedWithCode(255), "\\[slow listener\\] done\n");
    EXPECT_NE(crashFile(), "");
}

TEST_F(CrashDeathTest, AssertionWritesTheCrashFileWithGuardStackAndSystemInfo) {
    EXPECT_EXIT(
        {
            reportInto(dir_);
            CriticalErrorHandler::set(&g_reportKeepingHandler);
            const auto printingEntry = AssertionFilter::instance()->addCrashListener(g_printingListener);
            CriticalErrorHelper::setBeforeCrashCallback([] { platform::writeStandardError("[before crash]\n"); });
            ZQ::Allocator::heapFree(ZQ::Allocator::heapAllocate(64, 0), 0);
            GuardedSite::fail(0);
        },
        testing::ExitedWithCode(255),
        "\\[before crash\\]\n\\[listener\\] Application\n\\[handler\\] stage=3\n\\[ending\\]\n");

    const std::string crash = crashFile();
    ASSERT_FALSE(crash.empty()) << "no .crash file in " << dir_.path();
    EXPECT_THAT(crash,
                testing::ContainsRegex("^Application " + cstdrq_test::literalPattern(ZQUtil::executablePath()) +
                                       " crashed at [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                       "[+-][0-9]{4}\n\nMessage:\nASSERTION FAILED: value == 1\n\nStack trace: "));
    EXPECT_EQ(
        firstMissingInOrder(
            crash, {"\nStack trace: ", "): in {anonymous}::GuardedSite::check\n",
                    "): in {anonymous}::GuardedSite::fail\n", "Stack fingerprint: 0x", "\nSystem info:\n\tOS Name: \n",
                    "\tOS Version: 0.0 \n", "\tOS Architecture: ", "\n\n\nMemory info:\n", "\tVirtual memory: ", "Kb (",
                    "%)\n\tWorking set (process physical memory): ",
                    "\tCommit charge (working set + process page file usage): ", "\tGlobal physical memory: ",
                    "\tGlobal commitable memory (physical + pagefile): ", "%)\n\n\n",
                    "\r\n\r\nSystem info:\r\nCOMPUTERNAME = "}),
        "")
        << crash;
    EXPECT_TRUE(endsWith(crash, "\r\n\r\n"));
    EXPECT_NE(crash.find(platform::toUtf8(getSystemInfoTextW())), std::string::npos)
        << "the start-up text in its CR LF form";

    const std::string handed = dir_.readFile("handler_report.txt");
    EXPECT_EQ(handed.rfind(crash.substr(0, crash.find("\r\n")), 0), 0u) << "the handler gets the same report";
    EXPECT_EQ(handed.find("Crash dump"), std::string::npos) << "dump level 0: no dump line";

    std::vector<std::string> allocations = namesIn(dir_.join("allocations"));
    ASSERT_EQ(allocations.size(), 2u);
    EXPECT_TRUE(endsWith(allocations[0], ".allocations") || endsWith(allocations[1], ".allocations"));
    EXPECT_TRUE(endsWith(allocations[0], ".allocstate") || endsWith(allocations[1], ".allocstate"));
}

// The process's tracker, started, with one memory group, so that forEachMemGroup calls back while
// it holds the tracker's lock.
ZQ::MemoryDebug& trackerWithAGroup() {
    ZQ::Allocator::heapFree(ZQ::Allocator::heapAllocate(64, 0), 0);
    ZQ::MemoryDebug& tracker = *ZQ::Allocator::memoryDebug();
    const std::pair<const char*, const char*> group{"All", "tests/"};
    tracker.enableMemGroups(&group, 1);
    return tracker;
}

TEST_F(CrashDeathTest, AFailureInsideTheTrackerStillWritesTheReportAndTheAllocationFiles) {
    EXPECT_EXIT(
        {
            ::alarm(120); // a hang ends the child by SIGALRM rather than blocking the test
            reportInto(dir_);
            CriticalErrorHandler::set(&g_reportKeepingHandler);
            trackerWithAGroup().forEachMemGroup(
                [](std::size_t, const ZQ::MemGroups::Counter&) { RQ_ASSERT(!"inside the tracker"); });
        },
        testing::ExitedWithCode(255), "\\[handler\\] stage=3\n");
    EXPECT_FALSE(crashFile().empty());
    EXPECT_EQ(namesIn(dir_.join("allocations")).size(), 2u);
}

// The program's code reached inside the tracker's lock, and the code a report runs after a failure
// there, may ask the tracker again on the same thread: the tracker never waits for its own
// thread's hold, so the question is answered and the report ends the process with its files.
void readTheTrackersTotals() {
    ZQ::MemoryDebug::LiveTotals totals{};
    ZQ::Allocator::memoryDebug()->liveTotals(totals);
}
struct TotalsReadingListener : AssertionListener {
    void onReport(const char*) override { readTheTrackersTotals(); }
} g_totalsReadingListener;

TEST(MemoryTrackerLock, AQuestionFromInsideTheTrackersOwnCallbackIsAnswered) {
    bool answered = false;
    trackerWithAGroup().forEachMemGroup([&](std::size_t, const ZQ::MemGroups::Counter&) {
        readTheTrackersTotals();
        answered = true;
    });
    EXPECT_TRUE(answered);
}

TEST_F(CrashDeathTest, AFailureInsideTheTrackerWhoseReportAsksTheTrackerEndsWithItsFiles) {
    enum class Asker { BEFORE_CRASH_CALLBACK, CRASH_LISTENER };
    for (const Asker asker : {Asker::BEFORE_CRASH_CALLBACK, Asker::CRASH_LISTENER}) {
        const std::string row = asker == Asker::BEFORE_CRASH_CALLBACK ? "callback" : "listener";
        SCOPED_TRACE(row);
        EXPECT_EXIT(
            {
                ::alarm(60);
                reportInto(dir_.join(row));
                CriticalErrorHandler::set(&g_reportKeepingHandler);
                AssertionFilter::Entry entry;
                switch (asker) {
                case Asker::BEFORE_CRASH_CALLBACK:
                    CriticalErrorHelper::setBeforeCrashCallback(&readTheTrackersTotals);
                    break;
                case Asker::CRASH_LISTENER:
                    entry = AssertionFilter::instance()->addCrashListener(g_totalsReadingListener);
                    break;
                }
                trackerWithAGroup().forEachMemGroup(
                    [](std::size_t, const ZQ::MemGroups::Counter&) { RQ_ASSERT(!"inside the tracker"); });
            },
            testing::ExitedWithCode(255), "\\[handler\\] stage=3\n");
        const std::vector<std::string> crashes = namesIn(dir_.join(row + "/crashes"));
        EXPECT_TRUE(std::any_of(crashes.begin(), crashes.end(),
                                [](const std::string& name) { return endsWith(name, ".crash"); }));
        EXPECT_EQ(namesIn(dir_.join(row + "/allocations")).size(), 2u);
    }
}

TEST_F(CrashDeathTest, AnotherThreadHoldingTheTrackerLockLeavesTheAllocationFilesOut) {
    EXPECT_EXIT(
        {
            ::alarm(120);
            reportInto(dir_);
            CriticalErrorHandler::set(&g_reportKeepingHandler);
            ZQ::MemoryDebug& tracker = trackerWithAGroup();
            static platform::Event inside(true);
            static platform::Event never(true);
            std::thread holder([&tracker] {
                tracker.forEachMemGroup([](std::size_t, const ZQ::MemGroups::Counter&) {
                    inside.notify();
                    never.wait(platform::kInfiniteWait);
                });
            });
            holder.detach();
            if (!inside.wait(60000))
                std::_Exit(9);
            RQ_ASSERT(!"while another thread is in the tracker");
        },
        testing::ExitedWithCode(255), "\\[handler\\] stage=3\n");
    const std::string said = "Allocation reports not written: another thread holds the memory tracker's lock.\n";
    EXPECT_NE(crashFile().find(said), std::string::npos) << crashFile();
    EXPECT_NE(dir_.readFile("handler_report.txt").find(said), std::string::npos);
    EXPECT_TRUE(namesIn(dir_.join("allocations")).empty());
}

// A thread inside the tracker's lock when the failure comes leaves it in a moment: the report
// holds the tracker before it stops the threads, so that thread is not stopped inside the lock and
// the allocation reports are written.
TEST_F(CrashDeathTest, AThreadInsideTheTrackerThatLeavesItInAMomentKeepsTheAllocationFilesIn) {
    EXPECT_EXIT(
        {
            ::alarm(120);
            reportInto(dir_);
            CriticalErrorHandler::set(&g_reportKeepingHandler);
            ZQ::MemoryDebug& tracker = trackerWithAGroup();
            static platform::Event inside(true);
            std::thread holder([&tracker] {
                tracker.forEachMemGroup([](std::size_t, const ZQ::MemGroups::Counter&) {
                    inside.notify();
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                });
                for (;;)
                    ZQ::Allocator::heapFree(ZQ::Allocator::heapAllocate(32, 0), 0);
            });
            holder.detach();
            if (!inside.wait(60000))
                std::_Exit(9);
            RQ_ASSERT(!"while another thread is in the tracker for a moment");
        },
        testing::ExitedWithCode(255), "\\[handler\\] stage=3\n");
    EXPECT_EQ(crashFile().find("Allocation reports not written"), std::string::npos) << crashFile();
    EXPECT_EQ(namesIn(dir_.join("allocations")).size(), 2u);
}

// A worker that counts as fast as it can; the handler tells whether it still moves while the
// crash dialog would be shown.
std::atomic<uint64_t> g_workerCount{0};

// Starts the worker that counts and returns once it counts.
void startACountingWorker() {
    std::thread([] {
        for (;;)
            g_workerCount.fetch_add(1, std::memory_order_relaxed);
    }).detach();
    while (g_workerCount.load() == 0)
        sched_yield();
}

class StoppedWorkerHandler : public CriticalErrorHandler {
public:
    int32_t handle(const char*) override {
        const uint64_t before = g_workerCount.load();
        for (int i = 0; i < 1000; ++i)
            sched_yield();
        platform::writeStandardError(g_workerCount.load() == before ? "[handler] worker stopped\n"
                                                                    : "[handler] worker running\n");
        return END_PROCESS;
    }
    void onAction(bool) override {}
};

TEST_F(CrashDeathTest, OtherThreadsAreStoppedBeforeTheReportIsWritten) {
    EXPECT_EXIT(
        {
            ::alarm(120);
            reportInto(dir_);
            static CriticalErrorHandler::Installed<StoppedWorkerHandler> handler;
            CriticalErrorHandler::set(&handler);
            startACountingWorker();
            RQ_ASSERT(!"with a worker running");
        },
        testing::ExitedWithCode(255), "\\[handler\\] worker stopped\n");
    EXPECT_FALSE(crashFile().empty());
}

void refuseTheSystemsTimers();

// A thread the stop cannot reach runs on through the report: the report names it, whether it blocks
// every signal (through the C library, which keeps its own signals open, or past it) or the system
// refuses to queue the stop's signal (the process's queued signals spent).
TEST_F(CrashDeathTest, AThreadTheStopCannotReachIsNamedInTheReportAsLeftRunning) {
    enum class Unreached { BlocksThroughTheLibrary, BlocksPastTheLibrary, NoQueuedSignalLeft };
    static Unreached g_unreached = Unreached::BlocksThroughTheLibrary;
    static std::atomic<uint32_t> g_threadId{0};
    const struct {
        const char* name;
        Unreached unreached;
    } cases[] = {{"blocks every signal through the library", Unreached::BlocksThroughTheLibrary},
                 {"blocks every signal past the library", Unreached::BlocksPastTheLibrary},
                 {"no queued signal left to the process", Unreached::NoQueuedSignalLeft}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_.join("crashes"));
        g_unreached = c.unreached;
        const std::string idFile = dir_.join("thread_id.txt");
        std::filesystem::remove(idFile);
        EXPECT_EXIT(
            {
                ::alarm(120);
                reportInto(dir_);
                CriticalErrorHandler::set(&g_reportKeepingHandler);
                std::thread([] {
                    sigset_t all;
                    sigfillset(&all); // the C library's own signals left out
                    switch (g_unreached) {
                    case Unreached::BlocksThroughTheLibrary:
                        pthread_sigmask(SIG_SETMASK, &all, nullptr);
                        break;
                    case Unreached::BlocksPastTheLibrary:
                        std::memset(&all, 0xFF, sizeof(all)); // they too
                        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, _NSIG / 8);
                        break;
                    case Unreached::NoQueuedSignalLeft:
                        break;
                    }
                    g_threadId = core::threading::getCurrentThreadId();
                    for (;;)
                        sched_yield();
                }).detach();
                while (g_threadId.load() == 0)
                    sched_yield();
                platform::appendToFile(idFile.c_str(), {std::to_string(g_threadId.load()).c_str()});
                if (g_unreached == Unreached::NoQueuedSignalLeft)
                    refuseTheSystemsTimers();
                RQ_ASSERT(!"beside a thread the stop cannot reach");
            },
            testing::ExitedWithCode(255), "");
        const std::string id = dir_.readFile("thread_id.txt");
        ASSERT_FALSE(id.empty());
        EXPECT_THAT(crashFile(), testing::ContainsRegex("Threads left running: [0-9]+ passed over by the crash "
                                                        "report's stop[^\n]*: ([0-9]+ )*" +
                                                        id + "( [0-9]+)*\n"));
    }
}

// The settings a report decides on are read once, while it settles: settings changed by code the
// report runs before the stop (here the before-crash callback) leave this report's decisions as
// they were, so the crash file it made is written and the threads are stopped.
TEST_F(CrashDeathTest, SettingsChangedDuringAReportLeaveItsDecisionsAsSettled) {
    EXPECT_EXIT(
        {
            ::alarm(120);
            reportInto(dir_);
            static CriticalErrorHandler::Installed<StoppedWorkerHandler> handler;
            CriticalErrorHandler::set(&handler);
            CriticalErrorHelper::setBeforeCrashCallback([] {
                CriticalErrorHelper::setSaveCrashInfo(false);
                CriticalErrorHelper::setPrepareForCrash(false);
            });
            startACountingWorker();
            RQ_ASSERT(!"settings changed during the report");
        },
        testing::ExitedWithCode(255), "\\[handler\\] worker stopped\n");
    EXPECT_THAT(crashFile(), testing::HasSubstr("settings changed during the report"));
}

// The public crash preparation runs the steps before the stop and leaves the other threads
// running: only a report stops them, once it has settled what it uses after the stop (a stop
// made earlier would leave the report's time, names and heap to threads stopped holding their
// locks). Such a report still ends the process with its file.
TEST_F(CrashDeathTest, TheCrashPreparationLeavesTheOtherThreadsToTheReport) {
    static std::atomic<uint64_t> g_ticks{0};
    EXPECT_EXIT(
        {
            ::alarm(20);
            reportInto(dir_);
            CriticalErrorHandler::set(&g_reportKeepingHandler);
            std::thread([] {
                for (;;)
                    g_ticks.fetch_add(1, std::memory_order_relaxed);
            }).detach();
            while (g_ticks.load() == 0)
                sched_yield();
            CriticalErrorHelper::prepareForCrash();
            const uint64_t before = g_ticks.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            platform::writeStandardError(g_ticks.load() != before ? "[worker running]\n" : "[worker stopped]\n");
            RQ_ASSERT(!"after the preparation");
        },
        testing::ExitedWithCode(255), "\\[worker running\\]\n(.|\n)*\\[ending\\]");
    EXPECT_FALSE(crashFile().empty());
}

// The crash preparation runs once whichever threads ask at once: a caller returns only once the
// first caller's steps have ended, and a before-crash callback that asks again from inside the
// steps goes on at once.
TEST_F(CrashDeathTest, TheCrashPreparationRunsOnceForCallersOnSeveralThreads) {
    static std::atomic<int> g_runs{0};
    static std::atomic<bool> g_callbackEnded{false};
    static std::atomic<int> g_ready{0};
    static bool g_askAgain = false;
    for (const bool askAgain : {false, true}) {
        SCOPED_TRACE(askAgain);
        g_askAgain = askAgain;
        EXPECT_EXIT(
            {
                ::alarm(20);
                reportInto(dir_);
                CriticalErrorHelper::setBeforeCrashCallback([] {
                    g_runs.fetch_add(1);
                    if (g_askAgain)
                        CriticalErrorHelper::prepareForCrash();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    g_callbackEnded = true;
                });
                std::atomic<int> returnedEarly{0};
                const auto prepare = [&] {
                    g_ready.fetch_add(1);
                    while (g_ready.load() < 4)
                        std::this_thread::yield();
                    CriticalErrorHelper::prepareForCrash();
                    if (!g_callbackEnded.load())
                        returnedEarly.fetch_add(1);
                };
                std::vector<std::thread> callers;
                for (int i = 0; i != 4; ++i)
                    callers.emplace_back(prepare);
                for (std::thread& caller : callers)
                    caller.join();
                std::fprintf(stderr, "[runs %d, returned early %d]\n", g_runs.load(), returnedEarly.load());
                std::exit(0);
            },
            testing::ExitedWithCode(0), "\\[runs 1, returned early 0\\]");
    }
}

// The two ways the C++ library ends the process with a caller's code, each running its own list.
using ExitFunction = void (*)(int);
const struct {
    const char* name;
    ExitFunction exit;
} g_exits[] = {{"exit", [](int code) { std::exit(code); }}, {"quick_exit", [](int code) { std::quick_exit(code); }}};

// A report made through the reporter's own entry takes the fatal road like a critical message:
// an exit on another thread waits for it, so the process ends with the crash code and its file.
TEST_F(CrashDeathTest, AReportMadeThroughTheReportersEntryIsWaitedForByTheExit) {
    struct ExitingListener : AssertionListener {
        std::atomic<bool> told{false};
        void onReport(const char*) override {
            told = true;
            // Time for the exit on the main thread to get past a missing wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    };
    static ExitFunction g_exit = nullptr;
    for (const auto& exit : g_exits) {
        SCOPED_TRACE(exit.name);
        g_exit = exit.exit;
        std::filesystem::remove_all(dir_.join("crashes"));
        EXPECT_EXIT(
            {
                ::alarm(20);
                reportInto(dir_);
                CriticalErrorHandler::set(&g_reportKeepingHandler);
                static ExitingListener listener;
                const auto entry = AssertionFilter::instance()->addCrashListener(listener);
                std::thread([] { CriticalErrorHelper::reportCrash({}, "reported directly\n", -1); }).detach();
                while (!listener.told.load())
                    std::this_thread::yield();
                g_exit(0);
            },
            testing::ExitedWithCode(255), "\\[ending\\]");
        EXPECT_NE(crashFile().find("reported directly"), std::string::npos);
    }
}

// A handler that asks for the process's exit inside its report, in the step the case names.
class ExitingHandler : public CriticalErrorHandler {
public:
    static inline bool s_inPrepare = false;
    static inline ExitFunction s_exit = nullptr;
    void prepare() override {
        if (s_inPrepare)
            s_exit(0);
    }
    int32_t handle(const char*) override {
        s_exit(0);
        return END_PROCESS;
    }
    void onAction(bool) override {}
};

// An exit asked for inside the report, through either exit list, ends the process as the report
// does, with the report's code, and runs none of the exit's work: a worker stopped for the report
// holds the standard output's lock, which that work would wait for.
TEST_F(CrashDeathTest, AnExitAskedForInsideTheReportEndsTheProcessWithTheReportsCode) {
    static int8_t g_reportCode = 0;
    const struct {
        const char* name;
        bool inPrepare;
        int8_t reportCode; // -1: an assertion's report; otherwise the reporter's own entry with this code
    } cases[] = {{"before the other threads are stopped", true, -1},
                 {"after they are stopped", false, -1},
                 {"the reporter's entry, before the stop", true, 7},
                 {"the reporter's entry, after the stop", false, 7}};
    for (const auto& exit : g_exits) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << exit.name << ", " << c.name);
            ExitingHandler::s_inPrepare = c.inPrepare;
            ExitingHandler::s_exit = exit.exit;
            g_reportCode = c.reportCode;
            EXPECT_EXIT(
                {
                    ::alarm(20); // a process that cannot end is ended by SIGALRM instead of blocking the test
                    reportInto(dir_);
                    static CriticalErrorHandler::Installed<ExitingHandler> handler;
                    CriticalErrorHandler::set(&handler);
                    static platform::Event holding(true);
                    std::thread([] {
                        ::flockfile(stdout);
                        holding.notify();
                        for (;;)
                            std::this_thread::sleep_for(std::chrono::hours(1));
                    }).detach();
                    if (!holding.wait(60000))
                        std::_Exit(9);
                    if (g_reportCode != -1)
                        CriticalErrorHelper::reportCrash({}, "with an exit inside the report\n", g_reportCode);
                    RQ_ASSERT(!"with an exit inside the report");
                },
                testing::ExitedWithCode(static_cast<uint8_t>(c.reportCode)),
                "exit was asked for during its crash report");
        }
    }
}

// In a death test's child: the machine reads as unattended, and the debug log goes into `dir`.
void becomeUnattendedIn(const TempDir& dir) {
    setenv("ZQ_UNATTENDED_MACHINE", "TRUE", 1);
    if (chdir(dir.path().c_str()) != 0)
        std::_Exit(9);
}

// A death test's predicate that keeps the child's status for the checks after it.
auto keepStatus(int& status) {
    return [&status](int exitStatus) {
        status = exitStatus;
        return true;
    };
}

// An unattended report ends by abort, an attended one with the report's exit code.
void expectEndedAs(int status, bool unattended) {
    if (unattended)
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
}

// A thread stopped for the report inside the C library's time conversion holds its time-zone lock
// for good: every time the report names its files by, and the debug log's time stamp, were taken
// before the stop, so the process still ends with a whole report, attended and unattended.
std::atomic<bool> g_converting{false};

TEST_F(CrashDeathTest, AThreadStoppedInsideTheTimeConversionDoesNotKeepTheReportFromEnding) {
    static bool g_unattendedCase = false;
    const struct {
        const char* name;
        bool unattended;
    } cases[] = {{"crash dialog", false}, {"unattended machine", true}};
    constexpr int ROUNDS = 4; // a stop lands inside the lock in most rounds
    for (const auto& c : cases) {
        for (int round = 0; round < ROUNDS; ++round) {
            SCOPED_TRACE(testing::Message() << c.name << " round " << round);
            std::filesystem::remove_all(dir_.join("crashes"));
            g_unattendedCase = c.unattended;
            int status = -1;
            EXPECT_EXIT(
                {
                    ::alarm(30); // a process that cannot end is ended by SIGALRM instead
                    reportInto(dir_);
                    CriticalErrorHandler::set(&g_reportKeepingHandler);
                    if (g_unattendedCase)
                        becomeUnattendedIn(dir_);
                    setenv("TZ", "Europe/Paris", 1);
                    tzset();
                    std::thread([] {
                        std::time_t now = std::time(nullptr);
                        std::tm local{};
                        char text[64];
                        for (;;) {
                            localtime_r(&now, &local);
                            ctime_r(&now, text);
                            g_converting = true;
                        }
                    }).detach();
                    while (!g_converting.load())
                        sched_yield();
                    RQ_ASSERT(!"while another thread converts time");
                },
                keepStatus(status), "");
            expectEndedAs(status, c.unattended);
            EXPECT_NE(crashFile().find("Message:\nASSERTION FAILED: !\"while another thread converts time\"\n"),
                      std::string::npos);
        }
    }
}

// A handler that fails inside the report, which then ends the process at once.
class FailingHandler : public CriticalErrorHandler {
public:
    int32_t handle(const char*) override {
        RQ_ASSERT(!"inside the report");
        return END_PROCESS;
    }
    void onAction(bool) override {}
};

// A thread stopped for the report while it held a standard stream's lock keeps it for good: the
// process still ends, after a whole report and after a failure inside the report.
TEST_F(CrashDeathTest, AStoppedThreadHoldingAStandardStreamDoesNotKeepTheProcessFromEnding) {
    static std::FILE* g_held = nullptr;
    static bool g_failInside = false;
    const struct {
        const char* name;
        std::FILE* stream;
        bool failInside;
        const char* text;
    } cases[] = {
        {"standard output", stdout, false, "Message:\nASSERTION FAILED: !\"while a stream is held\"\n"},
        {"standard error", stderr, false, "Message:\nASSERTION FAILED: !\"while a stream is held\"\n"},
        {"failure inside the report", stdout, true, "ASSERTION FAILED: !\"inside the report\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_held = c.stream;
        g_failInside = c.failInside;
        EXPECT_EXIT(
            {
                ::alarm(60); // a process that cannot end is ended by SIGALRM instead of blocking the test
                reportInto(dir_);
                static CriticalErrorHandler::Installed<FailingHandler> failing;
                if (g_failInside)
                    CriticalErrorHandler::set(&failing);
                static platform::Event holding(true);
                static platform::Event never(true);
                std::thread([] {
                    ::flockfile(g_held);
                    holding.notify();
                    never.wait(120000);
                    ::funlockfile(g_held);
                }).detach();
                if (!holding.wait(60000))
                    std::_Exit(9);
                RQ_ASSERT(!"while a stream is held");
            },
            testing::ExitedWithCode(255), c.text);
    }
}

// The C library's lock over its list of streams, taken by every open and close of a stream.
extern "C" void _IO_list_lock(void) noexcept;

// A thread stopped for the report while it holds the C library's list of streams keeps that lock
// for good: the report opens, writes and renames its files (the crash file, the allocation
// reports, the debug log) with system calls only, so the process still ends with every file in
// place and none left under a temporary name. The thread takes the lock from the callback the
// report runs just before it stops the other threads.
TEST_F(CrashDeathTest, AThreadStoppedHoldingTheStreamListLockDoesNotKeepTheReportFromEnding) {
    static bool g_unattendedCase = false;
    const struct {
        const char* name;
        bool unattended;
    } cases[] = {{"crash file and allocation reports", false}, {"unattended machine", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_.join("crashes"));
        std::filesystem::remove_all(dir_.join("allocations"));
        g_unattendedCase = c.unattended;
        int status = -1;
        EXPECT_EXIT(
            {
                // A process that cannot end is ended by SIGALRM instead; the bound leaves room for
                // building the tracker's tables under ThreadSanitizer.
                ::alarm(180);
                reportInto(dir_);
                CriticalErrorHandler::set(nullptr);
                trackerWithAGroup();
                if (g_unattendedCase)
                    becomeUnattendedIn(dir_);
                CriticalErrorHelper::setBeforeCrashCallback([] {
                    static platform::Event holding(true);
                    static platform::Event never(true);
                    std::thread([] {
                        _IO_list_lock();
                        holding.notify();
                        never.wait(120000);
                    }).detach();
                    if (!holding.wait(30000))
                        std::_Exit(9);
                });
                RQ_ASSERT(!"while the stream list is held");
            },
            keepStatus(status), "");
        expectEndedAs(status, c.unattended);
        if (c.unattended) {
            EXPECT_NE(dir_.readFile("debug.log").find("Critical Error, aborting test.\n"), std::string::npos);
        }
        EXPECT_NE(crashFile().find("Message:\nASSERTION FAILED: !\"while the stream list is held\"\n"),
                  std::string::npos);
        std::vector<std::string> written = namesIn(dir_.join("allocations"));
        for (const std::string& name : namesIn(dir_.join("crashes")))
            written.push_back(name);
        EXPECT_EQ(written.size(), 3u);
        for (const std::string& name : written)
            EXPECT_FALSE(endsWith(name, ".tmp")) << name;
    }
}

// The heap's lock as the sanitizer builds' allocation hooks see it: while a thread holds it, every
// allocation and release of any other thread waits for it, as one waits for the C library's heap
// lock held by a thread stopped inside malloc.
std::atomic<bool> g_heapHeld{false};

// The sanitizer runtimes' allocation hooks: called on every allocation and release of every thread.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*, std::size_t),
                                                         void (*onRelease)(const volatile void*));

void waitForTheHeap() {
    while (g_heapHeld.load(std::memory_order_acquire))
        sched_yield();
}

void holdTheHeapForGood() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    __sanitizer_install_malloc_and_free_hooks([](const volatile void*, std::size_t) { waitForTheHeap(); },
                                              [](const volatile void*) { waitForTheHeap(); });
#endif
    static platform::Event holding(true);
    static platform::Event never(true);
    std::thread([] {
        g_heapHeld.store(true, std::memory_order_release);
        holding.notify();
        never.wait(120000);
    }).detach();
    if (!holding.wait(30000))
        std::_Exit(9);
}

// A crash listener that allocates nothing.
class QuietListener : public AssertionListener {
public:
    void onReport(const char*) override { platform::writeStandardError("[listener]\n"); }
};
QuietListener g_quietListener;

// A thread stopped for the report while it holds the heap's lock keeps it for good: nothing the
// report runs after the stop allocates, the crash dialog included (its answers are taken before the
// stop), so the process ends with the report in place. The thread takes the lock from the callback
// the report runs just before it stops the other threads; the crash listeners are told before the
// stop too.
TEST_F(CrashDeathTest, AThreadStoppedHoldingTheHeapLockDoesNotKeepTheReportFromEnding) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the heap's lock is reached through the sanitizers' allocation hooks";
#endif
    enum class Ending { Dialog, DialogOnAnAnswer, NoHandler, Unattended };
    static Ending g_ending = Ending::Dialog;
    const struct {
        const char* name;
        Ending ending;
        const char* text;
    } cases[] = {
        {"crash dialog", Ending::Dialog,
         "\\[listener\\]\nCritical Error\n.*Message:\nASSERTION FAILED: !\"while the heap is held\"\n.*"
         "Crash info saved: [^\n]+\\.crash\nDump saved: \\(none\\)\n\\[Enter &Debugger\\] \\[E&xit\\]"},
        {"crash dialog answered", Ending::DialogOnAnAnswer, "\\[listener\\]\nCritical Error\n"},
        {"no handler", Ending::NoHandler, "\\[listener\\]\n"},
        {"unattended machine", Ending::Unattended, "\\[listener\\]\n.*Critical Error, aborting test\\.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_.join("crashes"));
        std::filesystem::remove_all(dir_.join("allocations"));
        g_ending = c.ending;
        int status = -1;
        EXPECT_EXIT(
            {
                ::alarm(120); // a process that cannot end is ended by SIGALRM instead
                reportInto(dir_);
                trackerWithAGroup();
                switch (g_ending) {
                case Ending::Dialog:
                    break;
                case Ending::DialogOnAnAnswer:
                    platform::dialogs::queueAnswerForTesting(CriticalMsgBox::SAVE_CRASH_TRACE);
                    platform::dialogs::queueAnswerForTesting(CriticalMsgBox::EXIT);
                    break;
                case Ending::NoHandler:
                    CriticalErrorHandler::set(nullptr);
                    break;
                case Ending::Unattended:
                    becomeUnattendedIn(dir_);
                    break;
                }
                const auto entry = AssertionFilter::instance()->addCrashListener(g_quietListener);
                CriticalErrorHelper::setBeforeCrashCallback(holdTheHeapForGood);
                RQ_ASSERT(!"while the heap is held");
            },
            keepStatus(status), c.text);
        expectEndedAs(status, c.ending == Ending::Unattended);
        EXPECT_NE(crashFile().find("Message:\nASSERTION FAILED: !\"while the heap is held\"\n"), std::string::npos);
        EXPECT_EQ(namesIn(dir_.join("allocations")).size(), 2u);
    }
}

// A crash handler whose decision or action waits, after the other threads were stopped, for what
// a stopped thread holds: the heap (a throw takes it for the exception, a text for its block) or a
// lock of the program's. Each of the report's steps after the stop runs under a bound that needs no
// lock and shares no signal with the program, so the process still ends with the report's code,
// its crash file in place, the step and the report's text said, whatever the program and the
// handler do with their signals and timers.
std::mutex g_programsLock;

enum class HeldBy { Nothing, TheHeap, ALock };
HeldBy g_heldBy = HeldBy::TheHeap;
// What the program does before its failure, and what the handler's step does before it waits.
void (*g_programBeforeTheFailure)() = nullptr;
void (*g_inTheStep)() = nullptr;

// Takes what a thread stopped for the report holds for good; called as the before-crash callback.
void holdWhatTheHandlerWaitsFor() {
    switch (g_heldBy) {
    case HeldBy::Nothing:
        break;
    case HeldBy::TheHeap:
        holdTheHeapForGood();
        break;
    case HeldBy::ALock: {
        static platform::Event holding(true);
        std::thread([] {
            g_programsLock.lock();
            holding.notify();
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        }).detach();
        if (!holding.wait(30000))
            std::_Exit(9);
        break;
    }
    }
}

class WaitingHandler : public CriticalErrorHandler {
public:
    int32_t handle(const char*) override {
        platform::writeStandardError("[handle]\n");
        waitIn("handle");
        return END_PROCESS;
    }
    void onAction(bool) override {
        platform::writeStandardError("[action]\n");
        waitIn("action");
    }

private:
    static void waitIn(const char* step) {
        if (g_throwIn != step)
            return;
        if (g_inTheStep != nullptr)
            g_inTheStep();
        switch (g_heldBy) {
        case HeldBy::Nothing:
            break;
        case HeldBy::TheHeap:
            throw std::runtime_error(step);
        case HeldBy::ALock: {
            const std::lock_guard<std::mutex> lock(g_programsLock);
            break;
        }
        }
    }
};

// How the report's child ends: normally with the report's code, by the bound on a step after the
// stop (with the report's code, the step said), or by the kill that keeps the bound when no thread
// could be made for it.
enum class Ended { Normally, ByTheBound };

// The failure comes in the first process of a new PID namespace (a container's entry point), in
// which no thread can be made.
void failAsTheFirstProcessOfANewPidNamespaceWithoutAThread() {
    meshfold::testing::goOnAsTheFirstProcessOfANewPidNamespace();
    platform::failThreadCreationsForTesting(0);
}

// Ends the child with 9 after `seconds`, from a thread that takes no signal (so the report's stop
// passes it over, and the program's signals go to the program's threads): the safety net of a
// child that may hang, where SIGALRM is the program's own. Returns once the thread runs: a thread
// still starting may be inside the sanitizers' allocator, whose locks a process forked meanwhile
// would keep taken for good (the sanitizers' allocator, unlike the C library's, is not made ready
// for a fork).
void endTheChildAfter(int seconds) {
    static int s_seconds = 0;
    static std::atomic<bool> s_running{false};
    s_seconds = seconds;
    s_running = false;
    // Made with every signal blocked, which it keeps from its first instruction, but the one the
    // crash report's stop parks threads with: the stop parks it with the others (the report's own
    // bound keeps the time after the stop), so the report does not name it as left running.
    sigset_t all;
    sigset_t was;
    sigfillset(&all);
    sigdelset(&all, platform::parkSignal());
    pthread_sigmask(SIG_SETMASK, &all, &was);
    std::thread([] {
        s_running = true;
        std::this_thread::sleep_for(std::chrono::seconds(s_seconds));
        std::_Exit(9);
    }).detach();
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    while (!s_running)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ignoreTheSignal(int) {}

// The system refuses every queued signal beyond the standard ones, so no per-thread timer can be
// made: SIGALRM's only timer is the process's interval timer, which alarm() sets.
void refuseTheSystemsTimers() {
    const struct rlimit none {};
    if (setrlimit(RLIMIT_SIGPENDING, &none) != 0)
        std::_Exit(9);
}

// The program's SIGALRM handler restarts what it cuts; its timer ticks every millisecond.
void tickWithARestartingHandler() {
    struct sigaction action {};
    action.sa_handler = ignoreTheSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    const itimerval everyMillisecond{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &everyMillisecond, nullptr);
}

// A process of the program's writes one byte to this pipe 1.5 s after the failure's set-up.
int g_lateByte = -1;

void writeAByteLate() {
    tickWithARestartingHandler();
    int ends[2];
    if (pipe(ends) != 0)
        std::_Exit(9);
    if (fork() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const ssize_t written = write(ends[1], "x", 1);
        std::_Exit(written == 1 ? 0 : 1);
    }
    close(ends[1]);
    g_lateByte = ends[0];
}

// A before-crash callback that holds what the handler waits for, then forks; the child returns
// into the report, and the parent says how the child ended (or ends it after 3 s).
void holdAndForkAChildThatGoesOn() {
    holdWhatTheHandlerWaitsFor();
    const pid_t child = fork();
    if (child == 0)
        return;
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 300 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 255) {
        platform::writeStandardError("[the child ended with the report's code]\n");
        return;
    }
    platform::writeStandardError("[the child went on]\n");
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
}

// Waits at most 3 s for `child` to end; says `name` and how it ended (or ends it and says it went on).
void sayHowTheChildEnded(pid_t child, const char* name) {
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 300 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    char line[96];
    if (ended == child && WIFEXITED(status))
        std::snprintf(line, sizeof line, "[the %s ended with %d]\n", name, WEXITSTATUS(status));
    else
        std::snprintf(line, sizeof line, "[the %s went on]\n", name);
    platform::writeStandardError(line);
    if (ended != child) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
}

// A lock of the program's that a thread of it holds for a moment as the before-crash callback
// forks: the child has it taken for good, by a thread it does not have.
std::mutex g_briefly;
struct TakingTheBriefLock : AssertionListener {
    void onReport(const char*) override { const std::lock_guard<std::mutex> lock(g_briefly); }
};

// The program's crash listener takes the brief lock; the callback forks while a thread holds it.
void forkWhileAThreadHoldsWhatAListenerTakes() {
    static TakingTheBriefLock listener;
    static const auto entry = AssertionFilter::instance()->addCrashListener(listener);
    CriticalErrorHelper::setBeforeCrashCallback([] {
        static platform::Event holding(true);
        std::thread([] {
            const std::lock_guard<std::mutex> lock(g_briefly);
            holding.notify();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }).detach();
        if (!holding.wait(30000))
            std::_Exit(9);
        const pid_t child = fork();
        if (child == 0)
            return;
        sayHowTheChildEnded(child, "child");
    });
}

// Processes forked during the report's steps before the stop, by the before-crash callback itself
// (a helper) and by another thread of the program (a worker), end with their own codes through the
// exit's work: the handler the report holds ends with the static objects, and the report's hold
// is its parent's, held by a thread the child does not have.
std::atomic<int> g_workerTurn{0};
// Set in a fork child whose parent's other threads held what the child inherits: what only their
// stacks reached is no leak of the child's, so the leak check at its exit is left out.
std::atomic<bool> g_leakCheckLeftOut{false};
void forkProcessesThatEndOnTheirOwn() {
    std::thread([] {
        while (g_workerTurn.load() != 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const pid_t worker = fork();
        if (worker == 0) {
            g_leakCheckLeftOut = true;
            std::exit(4);
        }
        sayHowTheChildEnded(worker, "worker");
        g_workerTurn = 2;
    }).detach();
    CriticalErrorHelper::setBeforeCrashCallback([] {
        const pid_t helper = fork();
        if (helper == 0)
            std::exit(3);
        sayHowTheChildEnded(helper, "helper");
        g_workerTurn = 1;
        for (int i = 0; i < 500 && g_workerTurn.load() != 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
}

// A worker forked by another thread of the program while the report tells the crash listeners (the
// report holds the listeners' list and the helpers they are reached through) ends with its own
// code: its exit takes the program's listener off the list and ends the helpers.
std::atomic<int> g_listenersWorkerTurn{0};
struct LettingAWorkerFork : AssertionListener {
    void onReport(const char*) override {
        g_listenersWorkerTurn = 1;
        for (int i = 0; i < 500 && g_listenersWorkerTurn.load() != 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};
void forkAWorkerWhileTheListenersAreTold() {
    static LettingAWorkerFork listener;
    static const auto entry = AssertionFilter::instance()->addCrashListener(listener);
    std::thread([] {
        while (g_listenersWorkerTurn.load() != 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const pid_t worker = fork();
        if (worker == 0) {
            g_leakCheckLeftOut = true;
            std::exit(5);
        }
        sayHowTheChildEnded(worker, "worker");
        g_listenersWorkerTurn = 2;
    }).detach();
}
} // namespace

// Asked by the leak check at the exit (when the tests run under it).
extern "C" int __lsan_is_turned_off() { return g_leakCheckLeftOut.load() ? 1 : 0; }

namespace {
// How long the bound lasts in the rows below that wait for it to end the process.
constexpr uint32_t kBoundOfTheRowsThatWaitForItMs = 1500;

TEST_F(CrashDeathTest, AThreadStoppedHoldingWhatTheHandlerWaitsForDoesNotKeepTheReportFromEnding) {
    // Each child starts anew; it reports into this process's directory, and removes the one its
    // own start made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("CRASH_TEST_PARENTS_DIRECTORY", dir_.path().c_str(), 0); // a child keeps its parent's
    const struct {
        const char* name;
        const char* step;
        HeldBy heldBy;
        void (*program)();
        void (*inTheStep)();
        Ended ended;
        const char* said;
    } cases[] = {
        {"the decision throws, the heap held", "handle", HeldBy::TheHeap, nullptr, nullptr, Ended::ByTheBound,
         "\\[handle\\]\n.*the crash handler's decision"},
        {"the action throws, the heap held", "action", HeldBy::TheHeap, nullptr, nullptr, Ended::ByTheBound,
         "\\[handle\\]\n\\[action\\]\n.*the crash handler's action"},
        {"the decision waits for a lock", "handle", HeldBy::ALock, nullptr, nullptr, Ended::ByTheBound,
         "\\[handle\\]\n.*the crash handler's decision"},
        {"the program takes SIGALRM with sigwait, blocked everywhere", "none", HeldBy::Nothing,
         meshfold::testing::takeSIGALRMInAThreadOfItsOwn, nullptr, Ended::Normally, "\\[handle\\]\n\\[action\\]\n$"},
        {"the program takes SIGALRM with sigwait, the decision waits", "handle", HeldBy::ALock,
         meshfold::testing::takeSIGALRMInAThreadOfItsOwn, nullptr, Ended::ByTheBound,
         "\\[handle\\]\n.*the crash handler's decision"},
        {"the decision switches the alarm off, no timer but the interval timer", "handle", HeldBy::ALock,
         refuseTheSystemsTimers, [] { alarm(0); }, Ended::ByTheBound, "\\[handle\\]\n.*the crash handler's decision"},
        {"the decision's own alarm, no timer but the interval timer", "handle", HeldBy::Nothing,
         [] {
             refuseTheSystemsTimers();
             std::signal(SIGALRM, ignoreTheSignal);
         },
         [] {
             alarm(1);
             const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
             while (std::chrono::steady_clock::now() < until)
                 std::this_thread::sleep_until(until);
         },
         Ended::Normally, "\\[handle\\]\n\\[action\\]\n$"},
        {"the decision takes SIGALRM itself and sets an alarm", "handle", HeldBy::ALock, nullptr,
         [] {
             std::signal(SIGALRM, ignoreTheSignal);
             alarm(10);
         },
         Ended::ByTheBound, "\\[handle\\]\n.*the crash handler's decision"},
        {"the decision blocks every signal on its thread", "handle", HeldBy::ALock, nullptr,
         [] {
             sigset_t all;
             sigfillset(&all);
             pthread_sigmask(SIG_BLOCK, &all, nullptr);
         },
         Ended::ByTheBound, "\\[handle\\]\n.*the crash handler's decision"},
        {"the decision reads what the program's restarting handler cuts", "handle", HeldBy::Nothing, writeAByteLate,
         [] {
             char byte = 0;
             platform::writeStandardError(read(g_lateByte, &byte, 1) == 1 ? "[read whole]\n" : "[read cut]\n");
         },
         Ended::Normally, "\\[handle\\]\n\\[read whole\\]\n\\[action\\]\n$"},
        {"no thread can be made at the failure, the decision waits", "handle", HeldBy::ALock,
         [] { platform::failThreadCreationsForTesting(0); }, nullptr, Ended::ByTheBound,
         "\\[handle\\]\n.*the crash handler's decision"},
        {"no thread can be made, the program takes SIGALRM with sigwait, the decision keeps it blocked", "handle",
         HeldBy::ALock,
         [] {
             meshfold::testing::takeSIGALRMInAThreadOfItsOwn();
             platform::failThreadCreationsForTesting(0);
         },
         [] {
             sigset_t alarm;
             sigemptyset(&alarm);
             sigaddset(&alarm, SIGALRM);
             pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
         },
         Ended::ByTheBound, "\\[handle\\]\n.*the crash handler's decision"},
        {"no thread can be made, the decision takes SIGALRM itself and sets an alarm", "handle", HeldBy::ALock,
         [] { platform::failThreadCreationsForTesting(0); },
         [] {
             std::signal(SIGALRM, ignoreTheSignal);
             alarm(10);
         },
         Ended::ByTheBound, "\\[handle\\]\n.*the crash handler's decision"},
        {"no thread can be made and no queued signal is left, the decision waits", "handle", HeldBy::ALock,
         [] {
             refuseTheSystemsTimers();
             platform::failThreadCreationsForTesting(0);
         },
         nullptr, Ended::ByTheBound, "\\[handle\\]\n.*the crash handler's decision"},
        {"the first process of a PID namespace, no thread can be made, the decision waits", "handle", HeldBy::ALock,
         failAsTheFirstProcessOfANewPidNamespaceWithoutAThread, nullptr, Ended::ByTheBound,
         "\\[handle\\]\n.*the crash handler's decision"},
        {"the before-crash callback forks, and the child comes back into the report", "handle", HeldBy::ALock,
         [] { CriticalErrorHelper::setBeforeCrashCallback(holdAndForkAChildThatGoesOn); }, nullptr, Ended::ByTheBound,
         "\\[the child ended with the report's code\\]\n\\[handle\\]\n.*the crash handler's decision"},
        {"the before-crash callback forks while a thread holds what a crash listener takes", "none", HeldBy::Nothing,
         forkWhileAThreadHoldsWhatAListenerTakes, nullptr, Ended::Normally,
         "\\[the child ended with 255\\]\n\\[handle\\]\n\\[action\\]\n$"},
        {"processes forked during the report end on their own", "none", HeldBy::Nothing, forkProcessesThatEndOnTheirOwn,
         nullptr, Ended::Normally,
         "\\[the helper ended with 3\\]\n\\[the worker ended with 4\\]\n\\[handle\\]\n\\[action\\]\n$"},
        {"a process forked while the crash listeners are told ends on its own", "none", HeldBy::Nothing,
         forkAWorkerWhileTheListenersAreTold, nullptr, Ended::Normally,
         "\\[the worker ended with 5\\]\n\\[handle\\]\n\\[action\\]\n$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.program == failAsTheFirstProcessOfANewPidNamespaceWithoutAThread &&
            !meshfold::testing::aNewPidNamespaceCanBeEntered()) {
            std::printf("[ SKIPPED  ] row \"%s\": this system refuses a new PID namespace\n", c.name);
            continue;
        }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        if (c.heldBy == HeldBy::TheHeap)
            continue; // the heap's lock is reached through the sanitizers' allocation hooks
#endif
        std::filesystem::remove_all(dir_.join("crashes"));
        g_throwIn = c.step;
        g_heldBy = c.heldBy;
        g_programBeforeTheFailure = c.program;
        g_inTheStep = c.inTheStep;
        const std::string bound = c.ended == Ended::ByTheBound
                                      ? ": it did not end within 5 s\\. The process ends as the report "
                                        "does\\.\nThe failure the crash report was made for:\n"
                                        "ASSERTION FAILED: !\"while the handler waits\""
                                      : "";
        const bool endedByTheBound = c.ended == Ended::ByTheBound;
        EXPECT_EXIT(
            {
                endTheChildAfter(30);
                // A row that waits for the bound only to see it end the process waits for a
                // shorter one; the others keep the whole length, which their steps take part of.
                if (endedByTheBound)
                    platform::capEndBoundsForTesting(kBoundOfTheRowsThatWaitForItMs);
                const std::string parents = std::getenv("CRASH_TEST_PARENTS_DIRECTORY");
                if (dir_.path() != parents)
                    std::filesystem::remove_all(dir_.path());
                reportInto(parents);
                static CriticalErrorHandler::Installed<WaitingHandler> handler;
                CriticalErrorHandler::set(&handler);
                CriticalErrorHelper::setBeforeCrashCallback(holdWhatTheHandlerWaitsFor);
                if (g_programBeforeTheFailure != nullptr)
                    g_programBeforeTheFailure();
                RQ_ASSERT(!"while the handler waits");
            },
            testing::ExitedWithCode(255), std::string(c.said) + bound);
        EXPECT_NE(crashFile().find("Message:\nASSERTION FAILED: !\"while the handler waits\"\n"), std::string::npos);
    }
    unsetenv("CRASH_TEST_PARENTS_DIRECTORY");
}

// How a child ended, said on standard error with whether `crashes` holds a crash file: waited for
// 20 s at most, then killed.
void sayHowTheWorkerEnded(pid_t worker, const std::string& crashes) {
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 2000 && (ended = waitpid(worker, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended != worker) {
        kill(worker, SIGKILL);
        waitpid(worker, &status, 0);
        platform::writeStandardError("[the worker did not end]\n");
        return;
    }
    bool crashFile = false;
    for (const std::string& name : namesIn(crashes))
        crashFile = crashFile || endsWith(name, ".crash");
    char line[96];
    std::snprintf(line, sizeof line, "[the worker ended with %d, %s]\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                  crashFile ? "its crash file written" : "no crash file");
    platform::writeStandardError(line);
}

// A hold that a sanitizer build's allocation hook keeps on demand: armed for the calling thread,
// the next call of the hook on that thread waits there, in whatever lock the code it came from
// holds, until a worker was forked (or the hold is found not to come).
class HoldOnDemand {
public:
    void armForThisThread() {
        m_thread = ::syscall(SYS_gettid);
        m_state = State::Armed;
    }
    // Called by the hook.
    void holdHere() {
        if (m_state.load() != State::Armed || ::syscall(SYS_gettid) != m_thread.load())
            return;
        m_state = State::Held;
        while (m_state.load() != State::LetGo)
            sched_yield();
    }
    // Waits 20 s at most for the hold; says `notHeld` and ends the process when it does not come.
    void waitUntilHeld(const char* notHeld) {
        for (int i = 0; i < 2000 && m_state.load() != State::Held; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m_state.load() != State::Held) {
            platform::writeStandardError(notHeld);
            std::_Exit(8);
        }
    }
    void letGo() { m_state = State::LetGo; }

private:
    enum class State : int { NotArmed, Armed, Held, LetGo };
    std::atomic<State> m_state{State::NotArmed};
    std::atomic<long> m_thread{0};
};

// The exit lists' lock as the thread that runs exit() holds it while it releases a full block of
// the list (between two of its handlers): the sanitizer builds' release hook keeps it there on
// demand. The last handler registered (the first to run) arms the hold: the next release on the
// exiting thread, that of the block it was in, waits until the worker has ended.
HoldOnDemand g_exitListHold;

// A worker process forked by a thread of the program while another thread runs exit() and holds
// the exit lists' lock has that lock taken for good: its report takes no lock of the exit lists
// before its bound, its first output (the crash file) none either, and the registration of its exit
// work during the report is left behind when it does not come: it ends with its crash file.
TEST_F(CrashDeathTest, AWorkerForkedWhileAnotherThreadHoldsTheExitListsLockEndsWithItsCrashFile) {
#if !defined(__SANITIZE_ADDRESS__)
    // (ThreadSanitizer starts no thread, the worker's watch included, in a child forked from a
    // process of several threads.)
    GTEST_SKIP() << "the exit lists' lock is held on demand through the address sanitizer's release hook";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a child that starts anew: no output made yet
    EXPECT_EXIT(
        {
            endTheChildAfter(60);
            reportInto(dir_);
#if defined(__SANITIZE_ADDRESS__)
            __sanitizer_install_malloc_and_free_hooks([](const volatile void*, std::size_t) {},
                                                      [](const volatile void*) { g_exitListHold.holdHere(); });
#endif
            // More handlers than one block of the list holds, so the arming one is in a block of
            // its own that the exit releases.
            for (int i = 0; i < 40; ++i)
                std::atexit([] {});
            std::atexit([] { g_exitListHold.armForThisThread(); });
            std::thread([dir = dir_.path(), crashes = dir_.join("crashes")] {
                g_exitListHold.waitUntilHeld("[the exit lists' lock was not held]\n");
                const pid_t worker = fork();
                if (worker == 0) {
                    g_leakCheckLeftOut = true;
                    RQ_ASSERT(!"the worker's own failure");
                }
                sayHowTheWorkerEnded(worker, crashes);
                std::filesystem::remove_all(dir); // this child's own, made by its start
                g_exitListHold.letGo();
            }).detach();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "\\[the worker ended with 255, its crash file written\\]");
}

// A change of the crash listeners' lists held inside its allocation: the writer holds the lists'
// writers' lock there, as a writer does at the moment of a fork.
HoldOnDemand g_listChangeHold;

// A worker process forked while another thread of the program adds or ends a crash listener has the
// lists' writers' lock taken for good: its report tells its crash listeners without that lock and
// ends with its crash file.
TEST_F(CrashDeathTest, AWorkerForkedWhileAThreadChangesTheCrashListenersEndsWithItsCrashFile) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the change is held on demand through the address sanitizer's allocation hook";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a child that starts anew: no output made yet
    const struct {
        const char* name;
        bool ending; // the change ends an entry (else it adds one)
    } cases[] = {{"adding a listener", false}, {"ending a listener's entry", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_.join("crashes"));
        const bool ending = c.ending;
        EXPECT_EXIT(
            {
                endTheChildAfter(60);
                reportInto(dir_);
#if defined(__SANITIZE_ADDRESS__)
                __sanitizer_install_malloc_and_free_hooks(
                    [](const volatile void*, std::size_t) { g_listChangeHold.holdHere(); },
                    [](const volatile void*) {});
#endif
                static const auto told = AssertionFilter::instance()->addCrashListener(g_printingListener);
                static QuietListener changed;
                static AssertionFilter::Entry changedEntry;
                if (ending)
                    changedEntry = AssertionFilter::instance()->addCrashListener(changed);
                std::thread([ending] {
                    g_listChangeHold.armForThisThread();
                    if (ending)
                        changedEntry.end();
                    else
                        changedEntry = AssertionFilter::instance()->addCrashListener(changed);
                }).detach();
                g_listChangeHold.waitUntilHeld("[the change was not held]\n");
                const pid_t worker = fork();
                if (worker == 0) {
                    g_leakCheckLeftOut = true;
                    RQ_ASSERT(!"the worker's own failure");
                }
                sayHowTheWorkerEnded(worker, dir_.join("crashes"));
                g_listChangeHold.letGo();
                std::_Exit(0);
            },
            testing::ExitedWithCode(0),
            "\\[listener\\] Application\n(.|\n)*\\[the worker ended with 255, its crash file written\\]");
    }
}

// A console that takes no more text: each message written to it waits (120 s at most), holding
// the sink's lock.
class StuckConsole final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg&) override {
        static platform::Event never(true);
        never.wait(120000);
    }
    void flush_() override {}
};

// A console slower than the report's bound on its steps, on which the critical message's log line
// waits: the report goes on without the line once it has waited as long as a step may take, and
// ends with its crash file in place. Without the bound's watch, the line that says so is written to
// standard error, not to the stuck console; it also says whether the timer that kills a step blocking
// the alarm could be made.
TEST_F(CrashDeathTest, ALogLineBehindAStuckConsoleLeavesTheReportWhole) {
    const struct {
        const char* name;
        bool watch;
        bool timers;
        const char* said;
    } cases[] = {
        {"with the bound's watch", true, true, "^Critical Error\nApplication (.|\n)*Crash info saved: .*\\.crash\n"},
        {"no thread for the bound's watch", false, true,
         "^The thread that keeps the crash report's bound on its steps could not be made \\([^\n]*\\): an alarm "
         "[^\n]*is killed soon after if it blocks the alarm\\.\n"
         "(.|\n)*Critical Error\nApplication (.|\n)*Crash info saved: .*\\.crash\n"},
        {"no thread for the bound's watch, no timer of the system's", false, false,
         "^The thread that keeps the crash report's bound on its steps could not be made \\([^\n]*\\): an alarm "
         "[^\n]*the system refused the timer that would kill the process after it, so a step that blocks the "
         "alarm is not ended\\.\n"
         "(.|\n)*Critical Error\nApplication (.|\n)*Crash info saved: .*\\.crash\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_.join("crashes"));
        const bool watch = c.watch;
        const bool timers = c.timers;
        EXPECT_EXIT(
            {
                endTheChildAfter(20);
                reportInto(dir_);
                addLogSink(getAppLogger(), std::make_shared<StuckConsole>(), ZQ::LogLevel::TRACE, "%v");
                if (!timers)
                    refuseTheSystemsTimers();
                if (!watch)
                    platform::failThreadCreationsForTesting(0);
                RQ_ASSERT(!"behind a stuck console");
            },
            testing::ExitedWithCode(255), c.said);
        EXPECT_EQ(firstMissingInOrder(crashFile(), {"Message:\nASSERTION FAILED: !\"behind a stuck console\"\n",
                                                    "\nSystem info:\n", "\r\n\r\nSystem info:\r\n"}),
                  "")
            << crashFile();
    }
}

// A step of the report that never ends, before the threads' stop, still ends the process with the
// report's code, the step and the report's text said, with the bound's watch or without it (the
// reporting thread's own alarm keeps the bound then): code not the report's own that waits for
// ever (a crash listener, the handler's preparation, the before-crash callback, the critical message
// handler), and a step of the report's own that waits for what another thread holds for good (the
// heap, which the report's settling takes).
platform::Event g_neverSet(true);
void waitForEver() {
    g_neverSet.wait(120000);
    std::_Exit(9);
}
struct WaitingForEverListener : AssertionListener {
    void onReport(const char*) override { waitForEver(); }
};
struct PreparingForEver : CriticalErrorHandler {
    void prepare() override { waitForEver(); }
    int32_t handle(const char*) override { return END_PROCESS; }
    void onAction(bool) override {}
};

TEST_F(CrashDeathTest, AStepBeforeTheStopThatNeverEndsIsEndedByItsBound) {
    enum class Waits { AListener, ThePreparation, TheCallback, TheMessageHandler, TheHeap };
    static Waits g_waits = Waits::AListener;
    const struct {
        const char* name;
        Waits waits;
        bool watch;
        const char* step;
    } cases[] = {
        {"a crash listener", Waits::AListener, true, "a crash listener: it did not end within 60 s"},
        {"a crash listener, no thread for the watch", Waits::AListener, false,
         "a crash listener: it did not end within 60 s"},
        {"the handler's preparation", Waits::ThePreparation, true,
         "the crash handler's preparation: it did not end within 60 s"},
        {"the before-crash callback, no thread for the watch", Waits::TheCallback, false,
         "the preparation before the threads stop: it did not end within 60 s"},
        {"the critical message handler", Waits::TheMessageHandler, true,
         "the critical message handler: it did not end within 60 s"},
        {"the heap held for good, no thread for the watch", Waits::TheHeap, false, "[^\n]*: it did not end within 5 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        if (c.waits == Waits::TheHeap)
            continue; // the heap's lock is reached through the sanitizers' allocation hooks
#endif
        g_waits = c.waits;
        const bool watch = c.watch;
        EXPECT_EXIT(
            {
                endTheChildAfter(15);
                platform::capEndBoundsForTesting(kBoundOfTheRowsThatWaitForItMs);
                reportInto(dir_);
                static WaitingForEverListener listener;
                static CriticalErrorHandler::Installed<PreparingForEver> preparing;
                switch (g_waits) {
                case Waits::AListener: {
                    static const auto entry = AssertionFilter::instance()->addCrashListener(listener);
                    break;
                }
                case Waits::ThePreparation:
                    CriticalErrorHandler::set(&preparing);
                    break;
                case Waits::TheCallback:
                    CriticalErrorHelper::setBeforeCrashCallback(waitForEver);
                    break;
                case Waits::TheMessageHandler:
                    CriticalErrorHelper::setCriticalMessageHandler(
                        [](const CriticalMessageLocation&, const char*) { waitForEver(); });
                    break;
                case Waits::TheHeap:
                    holdTheHeapForGood();
                    break;
                }
                if (!watch)
                    platform::failThreadCreationsForTesting(0);
                RQ_ASSERT(!"while a step waits for ever");
            },
            testing::ExitedWithCode(255),
            std::string("The crash report's step before the threads' stop, ") + c.step +
                "\\. The process ends as the report does\\.\nThe failure the crash report was made for:\n"
                "ASSERTION FAILED: !\"while a step waits for ever\"");
    }
}

// A worker process forked by a thread of the program during the program's own report (after its
// preparation ran) makes a report of its own, whole: it runs its own preparation (the before-crash
// callback) and writes its own crash file, and the program's report ends as it would.
std::atomic<int> g_forkingTurn{0};
pid_t g_reportingProcess = 0;
struct LettingAThreadForkAWorker : AssertionListener {
    void onReport(const char*) override {
        if (getpid() != g_reportingProcess)
            return;
        g_forkingTurn = 1;
        for (int i = 0; i < 3000 && g_forkingTurn.load() != 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

TEST_F(CrashDeathTest, AWorkerForkedByAThreadDuringAReportMakesItsOwnWholeReport) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts no thread (the worker's watch) in a child forked from several";
#endif
    EXPECT_EXIT(
        {
            endTheChildAfter(60);
            reportInto(dir_);
            g_reportingProcess = getpid();
            CriticalErrorHelper::setBeforeCrashCallback([] {
                platform::writeStandardError(getpid() == g_reportingProcess ? "[prepared in the program]\n"
                                                                            : "[prepared in the worker]\n");
            });
            static LettingAThreadForkAWorker listener;
            static const auto entry = AssertionFilter::instance()->addCrashListener(listener);
            std::thread([crashes = dir_.join("crashes")] {
                while (g_forkingTurn.load() != 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const pid_t worker = fork();
                if (worker == 0) {
                    g_leakCheckLeftOut = true;
                    RQ_ASSERT(!"the worker's own failure");
                }
                sayHowTheWorkerEnded(worker, crashes);
                g_forkingTurn = 2;
            }).detach();
            RQ_ASSERT(!"the program's failure");
        },
        testing::ExitedWithCode(255),
        "\\[prepared in the program\\]\n(.|\n)*\\[prepared in the worker\\]\n(.|\n)*"
        "\\[the worker ended with 255, its crash file written\\]");
}

// Nothing of the fatal road runs before the program does: a process that links the core has one
// thread as it starts (so it may still do what only a single thread may, such as entering a user
// namespace); the end bound's watch is made by the first report.
TEST_F(CrashDeathTest, AProcessStartsWithOneThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a child that starts anew
    EXPECT_EXIT(
        {
            std::filesystem::remove_all(dir_.path());
            int threads = 0;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
                static_cast<void>(entry);
                ++threads;
            }
            std::_Exit(threads);
        },
        testing::ExitedWithCode(1), "");
}

// The crash preparation the program asks for on a thread of its own, whose before-crash callback
// throws, is over with the throw: a report after it neither waits for it as if it still ran nor
// runs the callback again (the preparation runs once).
TEST_F(CrashDeathTest, APreparationThatThrewOnAnotherThreadIsOverForTheReport) {
    static std::atomic<int> g_callbackRuns{0};
    struct CountingListener : AssertionListener {
        void onReport(const char*) override {
            char line[64];
            std::snprintf(line, sizeof(line), "[listener: the callback ran %d time(s)]\n", g_callbackRuns.load());
            platform::writeStandardError(line);
        }
    };
    static CountingListener listener;
    EXPECT_EXIT(
        {
            ::alarm(4); // shorter than a wait for a preparation said to be running: such a wait fails the test
            reportInto(dir_);
            CriticalErrorHandler::set(&g_reportKeepingHandler);
            CriticalErrorHelper::setBeforeCrashCallback([] {
                g_callbackRuns.fetch_add(1);
                throw std::runtime_error("callback");
            });
            std::thread([] {
                try {
                    CriticalErrorHelper::prepareForCrash();
                } catch (const std::runtime_error&) {
                    platform::writeStandardError("[the preparation threw]\n");
                }
            }).join();
            const auto entry = AssertionFilter::instance()->addCrashListener(listener);
            RQ_ASSERT(!"after a preparation that threw");
        },
        testing::ExitedWithCode(255),
        "\\[the preparation threw\\]\n(.|\n)*\\[listener: the callback ran 1 time\\(s\\)\\]\n(.|\n)*\\[ending\\]");
}

std::atomic<bool> g_aboutToFail{false};
std::atomic<bool> g_exiting{false};

// Waits at most `boundMs` for `done`.
template <typename Done>
void waitAtMost(uint32_t boundMs, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        sched_yield();
}

// One thread fails a guarded assertion while the main thread ends the process with exit(3). The
// report, before it stops the other threads, lets the exit run up to the core's shut-down, which
// would release the guard names: once the report has started, the shut-down leaves it what it
// uses, so the process ends with the report's code and the report file holds the message. When
// exit wins before the report starts, the process ends with 3 and no report; when the exit has
// closed the fatal road before the failure comes, the failure is written to the standard error
// without a crash file and the process ends with the report's code.
TEST_F(CrashDeathTest, ExitOnAnotherThreadKeepsAStartedReportWhole) {
    constexpr int ROUNDS = 10;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove_all(dir_.join("crashes"));
        int status = -1;
        std::string standardError;
        EXPECT_EXIT(
            {
                ::alarm(120);
                reportInto(dir_);
                static CriticalErrorHandler::Installed<ReportKeepingHandler> handler;
                CriticalErrorHandler::set(&handler);
                // Runs first of the exit work, long before the core's shut-down.
                std::atexit([] { g_exiting = true; });
                CriticalErrorHelper::setBeforeCrashCallback([] {
                    waitAtMost(1000, [] { return g_exiting.load(); });
                    waitAtMost(300, [] { return !NamesProvider::isInitialised(); });
                });
                std::thread([] {
                    g_aboutToFail = true;
                    GuardedSite::fail(0);
                }).detach();
                while (!g_aboutToFail.load())
                    sched_yield();
                std::exit(3);
            },
            [&status](int exitStatus) {
                status = exitStatus;
                return WIFEXITED(exitStatus) && (WEXITSTATUS(exitStatus) == 3 || WEXITSTATUS(exitStatus) == 255);
            },
            testing::Truly([&standardError](const std::string& text) {
                standardError = text;
                return true;
            }));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 255)
            continue;
        const std::string crash = crashFile();
        if (crash.empty() &&
            standardError.find("A fatal failure during the process's exit, reported without a crash file:\n") !=
                std::string::npos) {
            EXPECT_NE(standardError.find("value == 1"), std::string::npos) << standardError;
            continue;
        }
        ASSERT_FALSE(crash.empty()) << "no .crash file in " << dir_.join("crashes");
        EXPECT_NE(crash.find("Message:\nASSERTION FAILED: value == 1\n"), std::string::npos) << crash;
    }
}

std::atomic<bool> g_handlerTaken{false};
std::atomic<bool> g_handlerGone{false};

// A program's own handler, a static object made after the core's, with a name on the heap. Taken
// by a report on a worker thread while the main thread's exit destroys the statics: its prepare
// lets the exit run (bounded) before the report stops the other threads.
class NamedHandler : public CriticalErrorHandler {
public:
    NamedHandler() : m_name("the program's own crash handler, named on the heap") {}
    ~NamedHandler() override { g_handlerGone = true; }
    void prepare() override {
        g_handlerTaken = true;
        waitAtMost(2000, [] { return g_exiting.load(); });
        waitAtMost(500, [] { return g_handlerGone.load(); });
    }
    int32_t handle(const char*) override {
        platform::writeStandardError("[handler] " + m_name + "\n");
        return END_PROCESS;
    }
    void onAction(bool) override {}

private:
    std::string m_name;
};

// The exit on another thread ends the handler a started report took: the handler's end waits for
// that report, which calls the handler whole and ends the process with its own code.
TEST_F(CrashDeathTest, AHandlerEndedByAnExitOnAnotherThreadStaysWholeForTheReportThatTookIt) {
    EXPECT_EXIT(
        {
            ::alarm(120);
            reportInto(dir_);
            static CriticalErrorHandler::Installed<NamedHandler> handler;
            CriticalErrorHandler::set(&handler);
            std::atexit([] { g_exiting = true; });
            std::thread([] { RQ_ASSERT(!"a worker fails while main exits"); }).detach();
            waitAtMost(5000, [] { return g_handlerTaken.load(); });
            std::exit(3);
        },
        testing::ExitedWithCode(255), "\\[handler\\] the program's own crash handler, named on the heap");
    EXPECT_NE(crashFile().find("Message:\nASSERTION FAILED: !\"a worker fails while main exits\"\n"),
              std::string::npos);
}

// A report that starts after the shut-down released the guard names goes on without them.
TEST_F(CrashDeathTest, AReportAfterTheNamesWereReleasedGoesOnWithoutThem) {
    EXPECT_EXIT(
        {
            ::alarm(120);
            reportInto(dir_);
            static CriticalErrorHandler::Installed<ReportKeepingHandler> handler;
            CriticalErrorHandler::set(&handler);
            NamesProvider::fini();
            RQ_ASSERT(!"names released"); // the report's own guard scopes are entered from here
        },
        testing::ExitedWithCode(255), "\\[handler\\]");
    const std::string crash = crashFile();
    ASSERT_FALSE(crash.empty()) << "no .crash file in " << dir_.join("crashes");
    EXPECT_NE(crash.find("Message:\nASSERTION FAILED: !\"names released\"\n"), std::string::npos) << crash;
}

TEST_F(CrashDeathTest, TheCrashDialogOnStandardErrorNamesTheReportFileAndItsButtons) {
    EXPECT_EXIT(
        {
            reportInto(dir_);
            RQ_ASSERT(!"shown on the console");
        },
        testing::ExitedWithCode(255),
        "Critical Error\nApplication .*Message:\nASSERTION FAILED: !\"shown on the console\"\n.*\n"
        "Crash info saved: " +
            cstdrq_test::literalPattern(dir_.path()) +
            "/crashes/[^/\n]+\\.crash\nDump saved: \\(none\\)\n"
            "\\[Enter &Debugger\\] \\[E&xit\\] \\[&Save crash trace\\]\n");
    EXPECT_FALSE(crashFile().empty());
}

TEST_F(CrashDeathTest, EmptyGuardStackAndADumpLevelWithoutAWriter) {
    EXPECT_EXIT(
        {
            reportInto(dir_);
            CriticalErrorHandler::set(&g_reportKeepingHandler);
            CriticalErrorHelper::setDumpLevel(1);
            RQ_ASSERT(!"unguarded");
        },
        testing::ExitedWithCode(255), "\\[handler\\]");

    const std::string crash = crashFile();
    ASSERT_FALSE(crash.empty());
    EXPECT_EQ(crash.find("Stack trace"), std::string::npos) << crash;
    EXPECT_NE(crash.find("Message:\nASSERTION FAILED: !\"unguarded\"\n\nSystem info:\n"), std::string::npos) << crash;

    const std::string handed = dir_.readFile("handler_report.txt");
    EXPECT_THAT(handed, testing::ContainsRegex("\nCrash dump not saved to " + cstdrq_test::literalPattern(dir_.path()) +
                                               "/crashes/[^/]+\\.dmp: no minidump writer is available\n$"));
    EXPECT_EQ(handed.find("Crash dump saved"), std::string::npos);
    for (const std::string& name : namesIn(dir_.join("crashes")))
        EXPECT_FALSE(endsWith(name, ".dmp")) << name;
}

TEST_F(CrashDeathTest, ALongMessageKeepsTheSectionsAfterIt) {
    EXPECT_EXIT(
        {
            reportInto(dir_);
            CriticalErrorHandler::set(&g_reportKeepingHandler);
            const std::string longText(40000, 'x');
            reportCriticalMessageText(CriticalMessageLocation{"CRITICAL_MSG", "f", "f.cpp", 1}, longText.c_str());
        },
        testing::ExitedWithCode(255), "\\[handler\\]");
    const std::string handed = dir_.readFile("handler_report.txt");
    EXPECT_LT(handed.size(), CriticalErrorHelper::REPORT_BUFFER_SIZE);
    EXPECT_EQ(firstMissingInOrder(handed, {"Message:\nxxxx", "xxx\nSystem info:\n", "\nMemory info:\n"}), "");
    EXPECT_EQ(firstMissingInOrder(crashFile(), {"xxx\nSystem info:\n", "\r\nSystem info:\r\n"}), "");
}

TEST_F(CrashDeathTest, UnattendedMachineWritesTwoDebugLogEntriesAndAborts) {
    EXPECT_EXIT(
        {
            reportInto(dir_);
            CriticalErrorHandler::set(&g_reportKeepingHandler);
            setenv("ZQ_UNATTENDED_MACHINE", "xTRUEx", 1);
            if (chdir(dir_.path().c_str()) != 0)
                std::_Exit(9);
            RQ_ASSERT(!"unattended");
        },
        testing::KilledBySignal(SIGABRT), "Critical Error, aborting test\\.\n");
    const std::string log = dir_.readFile("debug.log");
    const std::string timeLine = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n";
    EXPECT_THAT(log, testing::ContainsRegex("^\n" + timeLine + "Critical Error, aborting test\\.\n\n" + timeLine +
                                            "Application "));
    EXPECT_TRUE(endsWith(log, "\n\n")) << "the report ends in its own line end, then the entry's";
    EXPECT_FALSE(dir_.exists("handler_report.txt")) << "no dialog on an unattended machine";
    EXPECT_FALSE(crashFile().empty());
}

TEST(CrashOutputs, EveryDeathTestOfThisProgramReportsIntoATemporaryDirectory) {
    const std::string directory = cstdrq_test::crashOutputsDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(platform::toUtf8(ZQUtil::crashDirectory()), directory + "/crashes/");
    EXPECT_EQ(platform::toUtf8(ZQUtil::allocationsDirectory()), directory + "/allocations/");
    const std::string besideTheProgram = ZQUtil::executableDirectory() + "/crashes";
    const std::size_t before = namesIn(besideTheProgram).size();
    // Reports of earlier death tests go first: one written in the same second has the same name,
    // and the new one would replace it.
    std::filesystem::remove_all(directory + "/crashes");
    EXPECT_EXIT(RQ_ASSERT(!"a death test"), testing::ExitedWithCode(255), "");
    EXPECT_EQ(namesIn(directory + "/crashes").size(), 1u);
    EXPECT_EQ(namesIn(besideTheProgram).size(), before);
}

class CrashReportPieces : public ::testing::Test {
protected:
    // A test that stops early on a failed check leaves no changed state behind for later tests.
    void TearDown() override {
        platform::system::resetSystemFactsForTesting();
        platform::setExecutablePathForTesting(std::nullopt);
        ZQUtil::resplitModulePathForTesting();
        cstdrq_test::pointCrashOutputsAtTheTemporaryDirectory();
    }
};

TEST_F(CrashReportPieces, DefaultDirectoriesBesideTheExecutableNameTheFilesWritten) {
    TempDir dir;
    platform::setExecutablePathForTesting(platform::ExecutablePathOverride{dir.path() + "/bin/tool", 0});
    ZQUtil::resplitModulePathForTesting();
    ZQUtil::setCrashDirectory(u"");
    ZQUtil::setAllocationsDirectory(u"");
    EXPECT_EQ(platform::toUtf8(ZQUtil::allocationsDirectory()), dir.path() + "/bin/allocations/");
    ASSERT_TRUE(CriticalErrorHelper::saveCrashInfo("report\n", nullptr));
    // The path shown to the user is the file's own name.
    const std::string shown = platform::toUtf8(CriticalErrorHelper::savedCrashInfoPath());
    EXPECT_EQ(shown.rfind(dir.path() + "/bin/crashes/tool-", 0), 0u) << shown;
    EXPECT_EQ(shown.find('\\'), std::string::npos) << shown;
    EXPECT_TRUE(std::filesystem::is_regular_file(shown)) << shown;
}

TEST_F(CrashReportPieces, SystemInfoSectionFromScriptedFacts) {
    constexpr uint64_t KiB = 1024;
    platform::system::setOsVersionForTesting(platform::system::OsVersion{6, 1, 1});
    platform::system::setMemoryStatusForTesting(
        platform::system::MemoryStatus{37, 8000 * KiB, 5000 * KiB, 12000 * KiB, 9000 * KiB, 4000 * KiB, 1000 * KiB, 0});
    platform::system::ProcessMemory process;
    process.workingSet = 1000 * KiB;
    process.pageFileUsage = 300 * KiB;
    process.privateUsage = 600 * KiB;
    platform::system::setProcessMemoryForTesting(process);
    char buffer[2048];
    XJ::StringBuilder builder(buffer);
    CriticalErrorHelper::appendSystemInfo(builder);
    EXPECT_EQ(std::string(buffer),
              "\nSystem info:\n"
              "\tOS Name: Windows 7\n"
              "\tOS Version: 6.1 SP1\n"
              "\tOS Architecture: " +
                  std::string(VersionInfo::architectureName(platform::system::nativeArchitecture())) +
                  "\n"
                  "\n\nMemory info:\n"
                  "\tVirtual memory: 3000Kb/4000Kb (75%)\n"
                  "\tWorking set (process physical memory): 1000Kb/4000Kb (25%)\n"
                  "\tCommit charge (working set + process page file usage): 600Kb/4000Kb (15%)\n"
                  "\tGlobal physical memory: 3000Kb/8000Kb (37%)\n"
                  "\tGlobal commitable memory (physical + pagefile): 3000Kb/12000Kb (25%)\n"
                  "\n\n");
}

TEST_F(CrashReportPieces, ZeroTotalsGiveZeroPercentAndAMissingQueryItsLine) {
    platform::system::setMemoryStatusForTesting(platform::system::MemoryStatus{});
    platform::system::setProcessMemoryForTesting(platform::system::ProcessMemory{});
    char buffer[2048];
    XJ::StringBuilder builder(buffer);
    CriticalErrorHelper::appendSystemInfo(builder);
    const std::string text = buffer;
    EXPECT_EQ(firstMissingInOrder(text, {"\tVirtual memory: 0Kb/0Kb (0%)\n",
                                         "\tWorking set (process physical memory): 0Kb/0Kb (0%)\n",
                                         "(working set + process page file usage): 0Kb/0Kb (0%)\n",
                                         "\tGlobal physical memory: 0Kb/0Kb (0%)\n",
                                         "\tGlobal commitable memory (physical + pagefile): 0Kb/0Kb (0%)\n"}),
              "")
        << text;

    platform::system::setProcessMemoryForTesting(std::nullopt, false);
    XJ::StringBuilder again(buffer);
    CriticalErrorHelper::appendSystemInfo(again);
    EXPECT_NE(std::string(buffer).find("\tVirtual memory: 0Kb/0Kb (0%)\n"
                                       "\tWorking set and commit charge info unavailable\n"
                                       "\tGlobal physical memory: "),
              std::string::npos)
        << buffer;
}

TEST_F(CrashReportPieces, SaveCrashInfoWritesEverySectionOrLogsWhyNot) {
    TempDir dir;
    reportInto(dir);
    ASSERT_TRUE(CriticalErrorHelper::saveCrashInfo("report\n", "more"));
    const std::string path = platform::toUtf8(CriticalErrorHelper::savedCrashInfoPath());
    ASSERT_EQ(path.rfind(dir.path() + "/crashes/", 0), 0u) << path;
    EXPECT_EQ(dir.readFile(path), "report\n\r\n\r\nSystem info:\r\n" + platform::toUtf8(getSystemInfoTextW()) +
                                      "\r\n\r\n\r\n\r\nExtended info:\r\nmore\r\n\r\n\n");

    dir.writeFile("plain", "a file, not a directory");
    ZQUtil::setCrashDirectory(wide(dir.path() + "/plain/crashes/").c_str());
    cstdrq_test::LogCapture log;
    EXPECT_FALSE(CriticalErrorHelper::saveCrashInfo("report\n", nullptr));
    EXPECT_EQ(log.text(), "ERROR|[CStdRQ] Failed to save crash info: Not a directory\n");
    EXPECT_STREQ(reinterpret_cast<const char*>(CriticalErrorHelper::savedCrashInfoPath()), "");
}

// The report's names while another thread sets the directories: each name is read from one whole
// directory, the old one or the new one, never a mix of the two (which would land the report in a
// third place, or nowhere). The leak report's path is read whole the same way.
TEST_F(CrashReportPieces, NamesSettledWhileAnotherThreadSetsTheDirectoriesAreWholeConcurrently) {
    TempDir dir;
    const std::string first = dir.path() + "/first-directory-with-a-long-name/";
    const std::string second = dir.path() + "/second/";
    const std::u16string firstWide = wide(first);
    const std::u16string secondWide = wide(second);
    const std::u16string firstLeaks = wide(first + "leaks.txt");
    const std::u16string secondLeaks = wide(second + "leaks.txt");
    ZQUtil::setCrashDirectory(firstWide.c_str());
    ZQ::Allocator::setLeakReportPath(firstLeaks.c_str());
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (bool one = false; !stop.load(); one = !one) {
            ZQUtil::setCrashDirectory(one ? firstWide.c_str() : secondWide.c_str());
            ZQ::Allocator::setLeakReportPath(one ? firstLeaks.c_str() : secondLeaks.c_str());
        }
    });
    const auto inOneOfTheTwo = [&](const std::string& path, const std::string& extension) {
        for (const std::string& directory : {first, second}) {
            if (path.rfind(directory, 0) == 0 && path.find('/', directory.size()) == std::string::npos &&
                endsWith(path, extension))
                return true;
        }
        return false;
    };
    for (int i = 0; i < 200; ++i) {
        const std::string name = platform::toUtf8(ZQUtil::crashFileName(i % 2 == 0));
        EXPECT_TRUE(inOneOfTheTwo(name, ".crash")) << name;
        const std::u16string leaks = ZQ::Allocator::leakReportPath();
        EXPECT_TRUE(leaks == firstLeaks || leaks == secondLeaks) << platform::toUtf8(leaks);
        if (i % 10 == 0) {
            EXPECT_TRUE(CriticalErrorHelper::saveCrashInfo("report\n", nullptr));
            const std::string saved = platform::toUtf8(CriticalErrorHelper::savedCrashInfoPath());
            EXPECT_TRUE(inOneOfTheTwo(saved, ".crash")) << saved;
        }
    }
    stop = true;
    setter.join();
    ZQ::Allocator::setLeakReportPath(u"");
    std::vector<std::string> made = namesIn(dir.path());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"first-directory-with-a-long-name", "second"}));
}

// A report never takes the place of another: one of another process of the program, made in the
// same second, keeps its file, and this one lands under the name with this process's suffix.
TEST_F(CrashReportPieces, AReportWhoseNameIsTakenKeepsTheOtherAndLandsUnderItsOwnSuffix) {
    TempDir dir;
    reportInto(dir);
    platform::setSystemTimeForTesting(platform::SystemTime{1773075600, 0});
    const std::string taken = platform::toUtf8(ZQUtil::crashFileName(false));
    std::filesystem::create_directories(dir.path() + "/crashes");
    dir.writeFile(taken, "another process's report");
    const bool saved = CriticalErrorHelper::saveCrashInfo("report\n", nullptr);
    platform::setSystemTimeForTesting(std::nullopt);
    ASSERT_TRUE(saved);
    EXPECT_EQ(dir.readFile(taken), "another process's report");
    const std::string path = platform::toUtf8(CriticalErrorHelper::savedCrashInfoPath());
    ASSERT_NE(path, taken);
    EXPECT_EQ(dir.readFile(path).rfind("report\n", 0), 0u) << path;
    // The suffix carries the process id, so two running processes never share it.
    const std::string stem = taken.substr(0, taken.size() - std::string(".crash").size());
    ASSERT_EQ(path.rfind(stem + "_", 0), 0u) << path;
    const unsigned suffix = std::stoul(path.substr(stem.size() + 1, 8), nullptr, 16);
    EXPECT_EQ(suffix >> 10, static_cast<unsigned>(getpid()) & 0x3FFFFFu) << path;
    EXPECT_EQ(namesIn(dir.path() + "/crashes").size(), 2u);
}

// A report cut by a failed write (here past the file-size limit) is not put under any name, and
// the line names the write's own error.
TEST_F(CrashReportPieces, AReportThatCannotBeWrittenWholeIsDiscardedWithTheWritesError) {
    TempDir dir;
    reportInto(dir);
    const std::string longReport(4096, 'r');
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = before;
    limited.rlim_cur = 200;
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    cstdrq_test::LogCapture log;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool saved = CriticalErrorHelper::saveCrashInfo(longReport.c_str(), nullptr);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    EXPECT_EQ(log.text(), "ERROR|[CStdRQ] Failed to save crash info: " + std::string(std::strerror(EFBIG)) + "\n");
    EXPECT_STREQ(reinterpret_cast<const char*>(CriticalErrorHelper::savedCrashInfoPath()), "");
    EXPECT_EQ(namesIn(dir.path() + "/crashes"), std::vector<std::string>{});
}

TEST_F(CrashReportPieces, DumpLevelsFromConfiguration) {
    cstdrq_test::LogCapture log;
    EXPECT_EQ(CriticalErrorHelper::toDumpLevel(0, 1, false), 0u);
    EXPECT_EQ(CriticalErrorHelper::toDumpLevel(2, 1, false), 2u);
    EXPECT_EQ(CriticalErrorHelper::toDumpLevel(3, 1, true), 1u);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(CriticalErrorHelper::toDumpLevel(7, 2, false), 2u);
    EXPECT_EQ(log.text(), "INFO|[CStdRQ] Unknown dump level 7. Using default dump level: 2\n");
}

TEST_F(CrashReportPieces, MinidumpRequestsFindNoWriterAndStillSignal) {
    TempDir dir;
    reportInto(dir);
    const std::u16string plain = CriticalErrorHelper::dumpFileName(false);
    EXPECT_EQ(plain.rfind(wide(dir.path() + "/crashes/"), 0), 0u);
    EXPECT_TRUE(endsWith(platform::toUtf8(plain), ".dmp"));
    const std::string suffixed = platform::toUtf8(CriticalErrorHelper::dumpFileName(true));
    EXPECT_THAT(suffixed, testing::ContainsRegex("_[0-9a-f]{8}\\.dmp$"));

    platform::Event event(true);
    CriticalErrorHelper::MiniDumpRequest request;
    request.fileName = plain.c_str();
    request.completionEvent = &event;
    CriticalErrorHelper::saveDumpFile(&request);
    EXPECT_EQ(request.outcome, CriticalErrorHelper::DUMP_FUNCTION_MISSING);
    EXPECT_EQ(request.lastError, 127u);
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(CriticalErrorHelper::loadMiniDumpWriteDump());
    EXPECT_TRUE(namesIn(dir.join("crashes")).empty()) << "no file is made";

    CriticalErrorHelper::MiniDumpRequest unnamed;
    CriticalErrorHelper::saveDumpFile(&unnamed);
    EXPECT_EQ(unnamed.outcome, CriticalErrorHelper::DUMP_NOT_STARTED);
}

TEST_F(CrashReportPieces, DebugLogIsWrittenOnlyOnAnUnattendedMachine) {
    ASSERT_FALSE(CriticalErrorHelper::isUnattended());
    const std::string before = platform::fs::currentDirectory();
    TempDir dir;
    ASSERT_EQ(platform::fs::setCurrentDirectory(dir.path()), 0);
    CriticalErrorHelper::logToFile("not written");
    EXPECT_FALSE(dir.exists("debug.log"));
    ASSERT_EQ(platform::fs::setCurrentDirectory(before), 0);
}
} // namespace
