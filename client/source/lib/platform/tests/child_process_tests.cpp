// Child processes from an argument vector, and the process exit that tests can intercept.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/end_bound.hpp"
#include "platform/pending_output.hpp"
#include "platform/process_exit.hpp"
#include "platform/thread_parking.hpp"
#include "platform/threads.hpp"
#include "platform/wait_objects.hpp"
#include "testing/first_process.hpp"
#include "testing/in_a_child_process.hpp"
#include "testing/process_watch.hpp"
#include "testing/program_alarm.hpp"
#include "testing/temp_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <cstddef>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace child_process_tests {

namespace {
using platform::ChildProcess;
constexpr std::uint32_t kBoundMs = 10000;

TEST(PlatformChildProcess, AProgramRunsWithItsArgumentsAndItsEndIsSeen) {
    ChildProcess child;
    // The argument reaches the program whole: no shell splits or expands it.
    ASSERT_EQ(ChildProcess::start("/bin/sh", {"-c", "exit $(echo 3)", "ignored"}, child), 0);
    EXPECT_TRUE(child.isValid());
    EXPECT_TRUE(child.waitForExit(kBoundMs));
    EXPECT_EQ(child.exitCode(), 3);

    ChildProcess sleeper;
    ASSERT_EQ(ChildProcess::start("/bin/sleep", {"30"}, sleeper), 0);
    EXPECT_FALSE(sleeper.waitForExit(1));
    sleeper.kill();
    EXPECT_TRUE(sleeper.waitForExit(0));
    EXPECT_EQ(sleeper.exitCode(), 128 + 9);

    ChildProcess missing;
    EXPECT_EQ(ChildProcess::start("/nonexistent/program", {}, missing), ENOENT);
    EXPECT_FALSE(missing.isValid());
}

// The program and its arguments reach the system as C strings: one that holds a zero byte is
// refused, and nothing starts (neither the program the part before the zero names, nor one with a
// cut argument).
TEST(PlatformChildProcess, AProgramOrArgumentHoldingAZeroByteStartsNothing) {
    meshfold::testing::TempDir temp;
    const std::string ran = temp.join("ran");
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"program", std::string("/bin/sh") + '\0' + "x", {"-c", "echo > \"$0\"", ran}},
        {"argument", "/bin/sh", {"-c", std::string("echo > \"$0\"") + '\0' + "; exit 0", ran}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child;
        const int started = ChildProcess::start(c.program, c.arguments, child);
        if (started == 0) {
            EXPECT_TRUE(child.waitForExit(kBoundMs));
        }
        EXPECT_EQ(started, EINVAL);
        EXPECT_FALSE(child.isValid());
        EXPECT_FALSE(temp.exists("ran"));
    }
}

// Everything a stream carries until its end, each read bounded.
std::string readToEnd(platform::ChildStream& stream) {
    std::string text;
    char buffer[256];
    for (;;) {
        const std::int64_t got = stream.read(buffer, sizeof buffer, kBoundMs);
        if (got <= 0) {
            EXPECT_EQ(got, 0) << "the stream neither ended nor carried data in time";
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

TEST(PlatformChildProcess, RedirectedOutputAndErrorArriveThroughTheirOwnPipes) {
    ChildProcess child;
    platform::ChildOutput output;
    ASSERT_EQ(ChildProcess::start("/bin/sh", {"-c", "echo out; echo err >&2"}, child, output), 0);
    ASSERT_TRUE(output.stdoutRead.isValid() && output.stderrRead.isValid());
    ASSERT_TRUE(output.stdoutWrite.isValid() && output.stderrWrite.isValid());
    // The streams end once this process lets go of its write ends as well.
    output.stdoutWrite.close();
    output.stderrWrite.close();
    EXPECT_EQ(readToEnd(output.stdoutRead), "out\n");
    EXPECT_EQ(readToEnd(output.stderrRead), "err\n");
    EXPECT_TRUE(child.waitForExit(kBoundMs));

    platform::ChildOutput failed;
    EXPECT_EQ(ChildProcess::start("/nonexistent/program", {}, child, failed), ENOENT);
    EXPECT_FALSE(failed.stdoutRead.isValid() || failed.stdoutWrite.isValid() || failed.stderrRead.isValid() ||
                 failed.stderrWrite.isValid());
}

// The state letter of /proc/PID/stat ('Z' for a zombie), or 0 when there is no such process.
char processState(int pid) { return meshfold::testing::schedulerState("/proc/" + std::to_string(pid)); }

bool eventually(const std::function<bool()>& done) { return meshfold::testing::eventually(done, kBoundMs); }

// A child let go while it runs (a started server) is collected by the reaper's thread once it
// ends: no zombie is left, and a handle that takes another one lets its own go the same way.
TEST(PlatformChildProcessThread, AChildLetGoBeforeItEndsIsCollectedWhenItEnds) {
    int pids[2] = {0, 0};
    {
        ChildProcess sleeper;
        ASSERT_EQ(ChildProcess::start("/bin/sleep", {"30"}, sleeper), 0);
        pids[0] = sleeper.id();
        ChildProcess other;
        ASSERT_EQ(ChildProcess::start("/bin/sleep", {"30"}, other), 0);
        pids[1] = other.id();
        sleeper = std::move(other); // the first is let go here, the second at the end of the block
    }
    for (const int pid : pids) {
        SCOPED_TRACE(pid);
        ASSERT_NE(processState(pid), '\0');
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        EXPECT_TRUE(eventually([pid] { return processState(pid) == '\0'; })) << "left as " << processState(pid);
    }
    EXPECT_TRUE(eventually([] { return ChildProcess::unreapedCountForTesting() == 0; }));
}

// A hand-over whose start of the reaper's thread fails, each way a start fails, in a fresh process
// where no reaper runs yet: nothing leaves the hand-over (a handle's destructor), the reaper is left
// as never started, and the next hand-over starts one, which collects every child it holds.
TEST(PlatformChildProcessThread, AHandOverWhoseReaperFailsToStartLeavesTheNextOneToStartIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> refuse;
    };
    const Case cases[] = {
        {"the system refuses the thread",
         [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }},
        {"no memory for the thread's state", [] { throw std::bad_alloc(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meshfold::testing::inAChildProcess([&c] {
            ChildProcess first;
            ASSERT_EQ(ChildProcess::start("/bin/sleep", {"30"}, first), 0);
            ChildProcess second;
            ASSERT_EQ(ChildProcess::start("/bin/sleep", {"30"}, second), 0);
            const int pids[2] = {first.id(), second.id()};
            int refused = 0;
            ChildProcess::setReaperStartHookForTesting([&c, &refused](const std::function<void()>&) {
                ++refused;
                c.refuse();
            });
            first = ChildProcess(); // lets the running child go
            ChildProcess::setReaperStartHookForTesting(nullptr);
            EXPECT_EQ(refused, 1);
            second = ChildProcess();
            for (const int pid : pids)
                ::kill(pid, SIGKILL);
            EXPECT_TRUE(eventually([] { return ChildProcess::unreapedCountForTesting() == 0; }));
        });
    }
}

// A fork child keeps no part of its parent's reaper: the parent's children are not listed in it,
// and a child it lets go is collected by a reaper thread of its own. The parent's reaper is marked
// running, but its thread is started only after the fork, and the whole runs in a fresh process
// with no other thread: a fork of a threaded process may copy a lock (the allocator's) that another
// thread held, and the fork child would wait on it for good.
TEST(PlatformChildProcessThread, AForkChildCollectsTheChildrenItLetsGoWithAReaperOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer refuses a thread started by a fork child of a threaded process";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: no thread of earlier tests
    meshfold::testing::inAChildProcess([] {
        std::function<void()> heldWork;
        ChildProcess::setReaperStartHookForTesting([&heldWork](const std::function<void()>& work) { heldWork = work; });
        ChildProcess parentsChild;
        ASSERT_EQ(ChildProcess::start("/bin/sleep", {"30"}, parentsChild), 0);
        const int parentsPid = parentsChild.id();
        parentsChild = ChildProcess(); // the parent's reaper is running, its thread held back
        ChildProcess::setReaperStartHookForTesting(nullptr);
        ASSERT_TRUE(heldWork);

        const pid_t forked = ::fork();
        if (forked == 0) {
            if (ChildProcess::unreapedCountForTesting() != 0)
                ::_exit(2); // the fork child listed its parent's children
            int pid = 0;
            {
                ChildProcess child;
                if (ChildProcess::start("/bin/sleep", {"0.1"}, child) != 0)
                    ::_exit(3);
                pid = child.id();
            }
            if (!eventually([pid] { return processState(pid) == '\0'; }))
                ::_exit(4); // the child it let go was not collected
            ::_exit(ChildProcess::unreapedCountForTesting() == 0 ? 0 : 5);
        }
        ASSERT_GT(forked, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(forked, &status, 0), forked);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork child's status " << status;

        std::thread(heldWork).detach();
        ::kill(parentsPid, SIGKILL);
        EXPECT_TRUE(eventually([] { return ChildProcess::unreapedCountForTesting() == 0; }));
    });
}

// A fork while another thread holds the reaper (here inside its thread's start, as a thread the
// fatal road parked there would) waits for no one, and the fork child starts with an empty list of
// its own.
TEST(PlatformChildProcessThread, AForkWhileAnotherThreadHoldsTheReaperWaitsForNoOne) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer refuses a fork of a process whose threads it is tracking mid-call";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    meshfold::testing::inAChildProcess([] {
        std::atomic<bool> holding{false};
        std::atomic<bool> release{false};
        ChildProcess::setReaperStartHookForTesting([&](const std::function<void()>& work) {
            holding = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::thread(work).detach();
        });
        ChildProcess child;
        ASSERT_EQ(ChildProcess::start("/bin/sleep", {"30"}, child), 0);
        const int pid = child.id();
        std::thread handOver([&child] { child = ChildProcess(); });
        ASSERT_TRUE(eventually([&] { return holding.load(); }));

        std::atomic<int> forkChildsStatus{-1};
        std::thread forker([&forkChildsStatus] {
            const pid_t forked = ::fork();
            if (forked == 0)
                ::_exit(ChildProcess::unreapedCountForTesting() == 0 ? 0 : 1);
            int status = 0;
            ::waitpid(forked, &status, 0);
            forkChildsStatus = status;
        });
        const bool forkedWhileHeld = eventually([&] { return forkChildsStatus.load() != -1; });
        release = true;
        forker.join();
        handOver.join();
        ChildProcess::setReaperStartHookForTesting(nullptr);
        EXPECT_TRUE(forkedWhileHeld) << "the fork waited for the thread holding the reaper";
        EXPECT_EQ(forkChildsStatus.load(), 0) << "the fork child listed its parent's children";
        ::kill(pid, SIGKILL);
        EXPECT_TRUE(eventually([] { return ChildProcess::unreapedCountForTesting() == 0; }));
    });
}

// A child started in its own process group is killed with what it started.
TEST(PlatformChildProcess, KillingAGroupLeaderEndsItsGroup) {
    meshfold::testing::TempDir dir;
    const std::string pidFile = dir.join("pid");
    ChildProcess leader;
    ASSERT_EQ(ChildProcess::startInOwnGroup(
                  "/bin/sh",
                  {"-c", "/bin/sleep 30 & echo $! > " + pidFile + ".tmp; mv " + pidFile + ".tmp " + pidFile + "; wait"},
                  leader),
              0);
    ASSERT_TRUE(eventually([&] { return dir.exists("pid"); }));
    const int grandchild = std::stoi(dir.readFile("pid"));
    ASSERT_NE(processState(grandchild), '\0');
    leader.kill();
    EXPECT_EQ(leader.exitCode(), 128 + 9);
    // Ended: gone, or a zombie waiting for whoever adopted it.
    EXPECT_TRUE(eventually([grandchild] {
        const char state = processState(grandchild);
        return state == '\0' || state == 'Z';
    }));
}

TEST(PlatformChildProcess, AStartHookSeesTheArgumentVectorAndNoProcessIsMade) {
    std::vector<std::string> seen;
    ChildProcess::setStartHookForTesting([&](const std::string& program, const std::vector<std::string>& arguments) {
        seen.push_back(program);
        seen.insert(seen.end(), arguments.begin(), arguments.end());
        return seen.size() > 3 ? EACCES : 0;
    });
    ChildProcess child;
    EXPECT_EQ(ChildProcess::start("/tools/a b", {"-x", "y z"}, child), 0);
    EXPECT_FALSE(child.isValid());
    EXPECT_EQ(ChildProcess::start("/tools/c", {}, child), EACCES);
    ChildProcess::setStartHookForTesting({});
    EXPECT_EQ(seen, (std::vector<std::string>{"/tools/a b", "-x", "y z", "/tools/c"}));
}

TEST(PlatformProcessExit, ATestHookIsCalledInsteadOfEndingTheProcess) {
    std::vector<std::uint32_t> codes;
    platform::setExitProcessHookForTesting([&](std::uint32_t code) { codes.push_back(code); });
    platform::exitProcess(0xFFFFFFFF);
    platform::setExitProcessHookForTesting({});
    EXPECT_EQ(codes, std::vector<std::uint32_t>{0xFFFFFFFF});
}

TEST(PlatformProcessExitDeathTest, TheExitKeepsTheLowBitsOfTheCode) {
    EXPECT_EXIT(platform::exitProcess(0xFFFFFFFF), ::testing::ExitedWithCode(255), "");
}

// Waits far longer than any bound of the test, then ends the process with a code no case expects.
void sleepForGood() {
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::_Exit(9);
}

void sayOnce() noexcept { ::write(STDERR_FILENO, "[said]", 6); }

// When the bound's row began, and what its saying makes of the time since.
std::chrono::steady_clock::time_point g_rowBegan;
void sayHowLate() noexcept {
    const bool late = std::chrono::steady_clock::now() - g_rowBegan >= std::chrono::milliseconds(1950);
    ::write(STDERR_FILENO, late ? "[the held stretch not counted]" : "[the held stretch counted]", late ? 30 : 26);
}

// The CPUs the process may run on, taken before the arming thread pins itself to one.
cpu_set_t g_cpusOfTheProcess;

// The arming thread runs pinned to the CPU it is on, with a timer slack of 2 s, and real-time
// (SCHED_FIFO 1) when the system lets it.
void pinTheArmingThread() {
    sched_getaffinity(0, sizeof g_cpusOfTheProcess, &g_cpusOfTheProcess);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(sched_getcpu(), &cpus);
    sched_setaffinity(0, sizeof cpus, &cpus);
    prctl(PR_SET_TIMERSLACK, 2000000000UL, 0UL, 0UL, 0UL);
    const sched_param realTime{1};
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime);
}

// Spins on its CPU, as a step waiting on a spin lock a stopped thread holds, for at most 20 s.
void spinForGood() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    std::_Exit(9);
}

// Said on the watch's thread: whether it runs on every CPU of the process, with the least timer
// slack (none for a real-time thread) and scheduling of its own, and whether it ended the bound of 50 ms on time.
void sayHowTheWatchRuns() noexcept {
    cpu_set_t cpus;
    sched_getaffinity(0, sizeof cpus, &cpus);
    CPU_AND(&cpus, &cpus, &g_cpusOfTheProcess);
    int policy = 0;
    sched_param priority{};
    pthread_getschedparam(pthread_self(), &policy, &priority);
    const bool ownScheduling =
        (policy == SCHED_FIFO && priority.sched_priority == sched_get_priority_max(SCHED_FIFO)) ||
        (policy == SCHED_OTHER && priority.sched_priority == 0);
    const bool onTime = std::chrono::steady_clock::now() - g_rowBegan < std::chrono::milliseconds(1000);
    for (const char* said :
         {CPU_COUNT(&cpus) == CPU_COUNT(&g_cpusOfTheProcess) ? "[every CPU]" : "[fewer CPUs]",
          prctl(PR_GET_TIMERSLACK) <= 1 ? "[least slack]" : "[longer slack]",
          ownScheduling ? "[own scheduling]" : "[inherited scheduling]", onTime ? "[on time]" : "[late]"})
        ::write(STDERR_FILENO, said, std::strlen(said));
}

// An output not published yet, made by the row before the bound is armed; the saying tells whether
// its temporary is still there when it runs, then never returns (the grace's keeper ends the
// process).
std::string g_outputsDirectory;
std::string g_unpublished;

void makeAnOutputNotPublished() {
    static platform::fs::PendingOutput output;
    if (output.create(g_outputsDirectory + "/tree", platform::fs::PendingOutput::Kind::Directory) != 0 ||
        output.path().empty())
        std::_Exit(9);
    g_unpublished = output.path();
}

void sayWhetherTheOutputIsLeftAndNeverReturn() noexcept {
    if (::access(g_unpublished.c_str(), F_OK) == 0)
        ::write(STDERR_FILENO, "[left]", 6);
    else
        ::write(STDERR_FILENO, "[removed]", 9);
    sleepForGood();
}

// The system refuses the process every queued signal beyond the standard ones (and so every timer
// of a thread's own).
void refuseEveryQueuedSignal() {
    const struct rlimit none {};
    if (setrlimit(RLIMIT_SIGPENDING, &none) != 0)
        std::_Exit(9);
}

// A fork child, which has no watch (its threads are the parent's), makes one of its own; the parent
// ends as the child does.
void forkAChildThatArmsItsOwnBound() {
    platform::liftEndBound();
    const pid_t child = fork();
    if (child == 0) {
        if (platform::armEndBound(60000, 9, nullptr))
            std::_Exit(9); // took its parent's watch for its own (the alarm keeps this bound)
        if (platform::startEndBoundWatch() != 0 || !platform::armEndBound(50, 7, sayOnce))
            std::_Exit(9);
        sleepForGood();
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 9);
}

// The process makes its watch, then goes on in a fork child of its own, whose end it ends with.
void forkAChildOfAProcessWithItsWatch() {
    if (platform::startEndBoundWatch() != 0)
        std::_Exit(9);
    if (const pid_t child = fork(); child != 0)
        meshfold::testing::endAsTheChildEnds(child);
}

// The first process of a PID namespace, with its watch, goes on in a fork child that is the first
// process of a PID namespace of its own: both have the id 1, yet the parent's watch is not the
// child's, whose bound the alarm keeps. The parent ends as the child does (with 9 should it not
// end within 5 s).
void forkAChildIntoAPidNamespaceOfItsOwn() {
    platform::liftEndBound();
    if (unshare(CLONE_NEWPID) != 0)
        std::_Exit(9);
    const pid_t child = fork();
    if (child == 0) {
        if (getpid() != 1 || platform::armEndBound(50, 7, sayOnce))
            std::_Exit(9); // took its parent's watch for its own
        sleepForGood();
    }
    meshfold::testing::endAsTheChildEnds(child, 5);
}

// Under ThreadSanitizer, a row whose process forks after its watch's thread runs is passed over:
// ThreadSanitizer refuses a thread started by a fork child of a threaded process, and delivers no
// signal to one the alarm should end (the alarm's killing timer ends it instead).
bool threadSanitizerRefusesTheFork(void (*before)(), void (*after)()) {
#if defined(__SANITIZE_THREAD__)
    const bool forks = before == forkAChildOfAProcessWithItsWatch || after == forkAChildThatArmsItsOwnBound ||
                       after == forkAChildIntoAPidNamespaceOfItsOwn;
    return forks;
#else
    (void)before;
    (void)after;
    return false;
#endif
}

// Under ThreadSanitizer, a row of the alarm's road whose saying never returns is passed over: the
// alarm's grace is a second alarm delivered inside the first one's handler, and ThreadSanitizer holds
// every signal back until the handler it runs has returned (the alarm's killing timer ends it instead).
bool threadSanitizerHoldsTheGraceBack(std::string_view row) {
#if defined(__SANITIZE_THREAD__)
    return row.find("the saying never returns") != std::string_view::npos;
#else
    (void)row;
    return false;
#endif
}

// The end bound ends the process with its code, after what it says, whatever the thread that armed
// it does meanwhile, and whatever the program does with signals, the interval timer and masks (the
// bound takes none of them): the thread waits for ever, blocks every signal, stops every other
// thread, or the program takes SIGALRM itself; a `say` that never returns is cut after the grace; a
// lifted bound ends nothing, a moved one ends the process at its new time, and a stretch in which
// the whole process was held is not counted.
TEST(PlatformEndBoundDeathTest, TheBoundEndsTheProcessWithItsCodeWhateverTheArmingThreadDoes) {
    static void (*g_after)() = nullptr;
    static platform::EndBoundSaying g_say = nullptr;
    const meshfold::testing::TempDir outputs;
    g_outputsDirectory = outputs.path();
    const struct {
        const char* name;
        platform::EndBoundSaying say;
        void (*before)();
        void (*after)();
        int code;
        const char* said;
    } cases[] = {
        {"the thread waits for ever", sayOnce, nullptr, sleepForGood, 7, "\\[said\\]"},
        {"the thread had blocked every signal", sayOnce,
         [] {
             sigset_t all;
             sigfillset(&all);
             pthread_sigmask(SIG_BLOCK, &all, nullptr);
         },
         sleepForGood, 7, "\\[said\\]"},
        {"the program takes SIGALRM with sigwait, blocked everywhere, every millisecond", sayOnce,
         meshfold::testing::takeSIGALRMInAThreadOfItsOwn, sleepForGood, 7, "\\[said\\]"},
        {"the program's own alarm goes to its handler", sayOnce,
         [] {
             struct sigaction programs {};
             programs.sa_handler = [](int) { ::write(STDERR_FILENO, "[program's alarm]", 17); };
             sigemptyset(&programs.sa_mask);
             sigaction(SIGALRM, &programs, nullptr);
         },
         [] {
             ::raise(SIGALRM);
             sleepForGood();
         },
         7, "\\[program's alarm\\]\\[said\\]"},
        {"SIGALRM's action and the thread's mask stay as they were", sayOnce,
         [] {
             sigset_t alarm;
             sigemptyset(&alarm);
             sigaddset(&alarm, SIGALRM);
             pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
         },
         [] {
             struct sigaction action {};
             sigaction(SIGALRM, nullptr, &action);
             sigset_t mask;
             pthread_sigmask(SIG_BLOCK, nullptr, &mask);
             if (action.sa_handler == SIG_DFL && (action.sa_flags & SA_SIGINFO) == 0 && sigismember(&mask, SIGALRM))
                 ::write(STDERR_FILENO, "[untouched]", 11);
             sleepForGood();
         },
         7, "\\[untouched\\]\\[said\\]"},
        {"no queued signals, and the alarm switched off", sayOnce,
         [] {
             const struct rlimit none {};
             setrlimit(RLIMIT_SIGPENDING, &none);
         },
         [] {
             ::alarm(0);
             sleepForGood();
         },
         7, "\\[said\\]"},
        {"every other thread stopped", sayOnce, nullptr,
         [] {
             if (!platform::takeParkingTurn(platform::PARKING_TURN_WAIT_MS))
                 std::_Exit(9);
             uint32_t ids[64];
             const uint32_t listed = platform::listThreads(ids, 64);
             for (uint32_t i = 0; i < listed; ++i) {
                 platform::ParkedThread parked;
                 (void)platform::parkThread(ids[i], 500, parked);
             }
             sleepForGood();
         },
         7, "\\[said\\]"},
        {"the saying never returns",
         []() noexcept {
             ::write(STDERR_FILENO, "[saying]", 8);
             sleepForGood();
         },
         nullptr, sleepForGood, 7, "\\[saying\\]"},
        {"the saying never returns, an output not published", sayWhetherTheOutputIsLeftAndNeverReturn,
         makeAnOutputNotPublished, sleepForGood, 7, "\\[removed\\]$"},
        {"capped by a test", sayOnce, [] { platform::capEndBoundsForTesting(1); },
         [] {
             platform::armEndBound(60000, 7, sayOnce);
             sleepForGood();
         },
         7, "\\[said\\]"},
        {"lifted", nullptr, nullptr,
         [] {
             platform::liftEndBound();
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             std::_Exit(3);
         },
         3, ""},
        {"moved", nullptr, nullptr,
         [] {
             platform::armEndBound(60000, 8, nullptr);
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             platform::armEndBound(1, 5, nullptr);
             sleepForGood();
         },
         5, ""},
        {"the whole process held for 1.5 s", sayHowLate, nullptr,
         [] {
             platform::armEndBound(800, 7, sayHowLate);
             if (fork() == 0) {
                 ::kill(getppid(), SIGSTOP);
                 std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                 ::kill(getppid(), SIGCONT);
                 std::_Exit(0);
             }
             sleepForGood();
         },
         7, "\\[the held stretch not counted\\]"},
        {"the arming thread pinned to one CPU, real-time when it may be, with a 2 s slack, spins", sayHowTheWatchRuns,
         pinTheArmingThread, spinForGood, 7, "\\[every CPU\\]\\[least slack\\]\\[own scheduling\\]\\[on time\\]"},
        {"a fork child makes its own watch", nullptr, nullptr, forkAChildThatArmsItsOwnBound, 7, "\\[said\\]"},
        {"a fork child of the first process of a PID namespace, into a PID namespace of its own", nullptr,
         meshfold::testing::goOnAsTheFirstProcessOfANewPidNamespace, forkAChildIntoAPidNamespaceOfItsOwn, 7,
         "\\[said\\]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before == meshfold::testing::goOnAsTheFirstProcessOfANewPidNamespace &&
            !meshfold::testing::aNewPidNamespaceCanBeEntered()) {
            std::printf("[ SKIPPED  ] row \"%s\": this system refuses a new PID namespace\n", c.name);
            continue;
        }
        if (threadSanitizerRefusesTheFork(c.before, c.after)) {
            std::printf("[ SKIPPED  ] row \"%s\": a fork of a threaded process under ThreadSanitizer\n", c.name);
            continue;
        }
        g_after = c.after;
        g_say = c.say;
        EXPECT_EXIT(
            {
                g_rowBegan = std::chrono::steady_clock::now();
                if (c.before != nullptr)
                    c.before();
                if (platform::startEndBoundWatch() != 0 ||
                    !platform::armEndBound(50, static_cast<uint8_t>(c.code), g_say))
                    std::_Exit(9);
                g_after();
            },
            ::testing::ExitedWithCode(c.code), c.said);
    }
    // A keep that never returns (the report's file on a stuck file system) is cut at the grace as a
    // saying is, the output not published removed all the same, by the watch's grace keeper and by
    // the alarm's second alarm.
    for (const bool watched : {true, false}) {
        if (!watched && threadSanitizerHoldsTheGraceBack("the saying never returns")) {
            std::printf("[ SKIPPED  ] the alarm's row of a keep that never returns: ThreadSanitizer holds the "
                        "grace back\n");
            continue;
        }
        EXPECT_EXIT(
            {
                makeAnOutputNotPublished();
                if (watched && platform::startEndBoundWatch() != 0)
                    std::_Exit(9);
                if (platform::armEndBound(50, 7, sayOnce, []() noexcept { sleepForGood(); }) != watched)
                    std::_Exit(9);
                sleepForGood();
            },
            ::testing::ExitedWithCode(7), "");
        EXPECT_TRUE(std::filesystem::is_empty(outputs.path())) << (watched ? "watched" : "the alarm's");
    }
    // A watch the system refused a thread for leaves the bound to the alarm; a later start makes it,
    // and the watch keeps the next bound (the alarm's is lifted).
    EXPECT_EXIT(
        {
            platform::failThreadCreationsForTesting(0);
            const int refused = platform::startEndBoundWatch();
            const bool armedWithoutAWatch = platform::armEndBound(1000, 9, nullptr);
            platform::failThreadCreationsForTesting(-1);
            if (refused != EAGAIN || armedWithoutAWatch || platform::startEndBoundWatch() != 0 ||
                !platform::armEndBound(1500, 7, sayOnce))
                std::_Exit(9);
            sleepForGood();
        },
        ::testing::ExitedWithCode(7), "\\[said\\]");
    // A process in which the watch's threads cannot be made (the failure is the very shortage, a
    // fork child at its thread limit, whose parent's watch is not its own, or a limit that leaves
    // the watch without its grace's keeper) is still ended as the watch ends it (the saying, the
    // outputs not published removed, the bound's code): by an alarm of the arming thread's own,
    // which needs no thread, reaches the first process of a PID namespace and which no other thread
    // takes, whatever the program does with SIGALRM; by the process's alarm where no queued signal
    // is left. An alarm before the bound's time is not the bound's; lifting the bound lifts the
    // alarm.
    const struct {
        const char* name;
        void (*before)();
        platform::EndBoundSaying say;
        void (*after)();
        int code;
        const char* said;
    } refused[] = {
        {"no thread for the watch", nullptr, sayOnce, sleepForGood, 7, "^\\[said\\]$"},
        {"a fork child of a process with its watch, no thread for its own", forkAChildOfAProcessWithItsWatch, sayOnce,
         sleepForGood, 7, "^\\[said\\]$"},
        {"no queued signal left", refuseEveryQueuedSignal, sayOnce, sleepForGood, 7, "^\\[said\\]$"},
        {"the first process of a PID namespace", meshfold::testing::goOnAsTheFirstProcessOfANewPidNamespace, sayOnce,
         sleepForGood, 7, "^\\[said\\]$"},
        {"the saying never returns, an output not published", makeAnOutputNotPublished,
         sayWhetherTheOutputIsLeftAndNeverReturn, sleepForGood, 7, "^\\[removed\\]$"},
        {"the arming thread had blocked every signal",
         [] {
             sigset_t all;
             sigfillset(&all);
             pthread_sigmask(SIG_BLOCK, &all, nullptr);
         },
         sayOnce, sleepForGood, 7, "^\\[said\\]$"},
        {"an alarm before the bound's time", nullptr, sayOnce,
         [] {
             ::raise(platform::endBoundSignal());
             ::write(STDERR_FILENO, "[alarm let pass]", 16);
             sleepForGood();
         },
         7, "^\\[alarm let pass\\]\\[said\\]$"},
        {"an alarm before the bound's time, no queued signal left", refuseEveryQueuedSignal, sayOnce,
         [] {
             ::raise(SIGALRM);
             ::write(STDERR_FILENO, "[alarm let pass]", 16);
             sleepForGood();
         },
         7, "^\\[alarm let pass\\]\\[said\\]$"},
        {"the program takes SIGALRM with sigwait in a thread of its own and keeps it blocked on the arming thread",
         meshfold::testing::takeSIGALRMInAThreadOfItsOwn, sayOnce,
         [] {
             sigset_t alarm;
             sigemptyset(&alarm);
             sigaddset(&alarm, SIGALRM);
             pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
             sleepForGood();
         },
         7, "^\\[said\\]$"},
        {"the arming thread takes SIGALRM for itself and sets an alarm", nullptr, sayOnce,
         [] {
             ::signal(SIGALRM, [](int) {});
             ::alarm(30);
             sleepForGood();
         },
         7, "^\\[said\\]$"},
        {"one thread only: the grace's keeper, not the watch; the saying never returns",
         [] {
             platform::failThreadCreationsForTesting(1);
             platform::startEndBoundWatch();
         },
         []() noexcept {
             ::write(STDERR_FILENO, "[saying]", 8);
             sleepForGood();
         },
         sleepForGood, 7, "^\\[saying\\]$"},
        {"lifted", nullptr, sayOnce,
         [] {
             platform::liftEndBound();
             std::this_thread::sleep_for(std::chrono::milliseconds(1500));
             std::_Exit(3);
         },
         3, "^$"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        if (threadSanitizerHoldsTheGraceBack(c.name)) {
            std::printf("[ SKIPPED  ] row \"%s\": ThreadSanitizer delivers no signal inside a handler\n", c.name);
            continue;
        }
        if (c.before == meshfold::testing::goOnAsTheFirstProcessOfANewPidNamespace &&
            !meshfold::testing::aNewPidNamespaceCanBeEntered()) {
            std::printf("[ SKIPPED  ] row \"%s\": this system refuses a new PID namespace\n", c.name);
            continue;
        }
        if (threadSanitizerRefusesTheFork(c.before, c.after)) {
            std::printf("[ SKIPPED  ] row \"%s\": a fork of a threaded process under ThreadSanitizer\n", c.name);
            continue;
        }
        g_after = c.after;
        g_say = c.say;
        EXPECT_EXIT(
            {
                if (c.before != nullptr)
                    c.before();
                platform::failThreadCreationsForTesting(0);
                if (platform::startEndBoundWatch() != EAGAIN || !platform::endBoundAlarmCanBeTaken() ||
                    platform::armEndBound(50, static_cast<uint8_t>(c.code), g_say))
                    std::_Exit(9);
                g_after();
            },
            ::testing::ExitedWithCode(c.code), c.said);
    }
    // After the arming, the arming thread blocks every signal, or takes the alarm's own with
    // sigwaitinfo: the alarm's keeper, which no mask holds back, kills the process after the
    // bound's grace.
    void (*const heldBack[])() = {
        [] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            sleepForGood();
        },
        [] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            for (;;) {
                siginfo_t info;
                sigwaitinfo(&all, &info);
            }
        },
    };
    for (const auto after : heldBack) {
        g_after = after;
        EXPECT_EXIT(
            {
                platform::failThreadCreationsForTesting(0);
                if (platform::startEndBoundWatch() != EAGAIN || platform::armEndBound(50, 7, sayOnce))
                    std::_Exit(9);
                g_after();
            },
            ::testing::KilledBySignal(SIGKILL), "^$");
    }
}

// Lets the process take real time up to priority 10 only: its limit says 10, and it has not the
// privilege to go beyond (dropped when it had it). False when the limit cannot be set so.
bool allowRealTimeUpTo10Only() {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0)
        return false;
    limit.rlim_cur = 10;
    limit.rlim_max = std::max<rlim_t>(limit.rlim_max, 10);
    if (setrlimit(RLIMIT_RTPRIO, &limit) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct capabilities[2]{};
    if (syscall(SYS_capget, &header, capabilities) != 0)
        return false;
    capabilities[CAP_SYS_NICE / 32].effective &= ~(1U << (CAP_SYS_NICE % 32));
    return syscall(SYS_capset, &header, capabilities) == 0;
}

// Said on the watch's thread: its scheduling.
void sayTheWatchsScheduling() noexcept {
    int policy = 0;
    sched_param priority{};
    pthread_getschedparam(pthread_self(), &policy, &priority);
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, "[%s %d]", policy == SCHED_FIFO ? "FIFO" : "other", priority.sched_priority);
    ::write(STDERR_FILENO, line, static_cast<size_t>(length));
}

// Hands every removal of a directory entry by this thread and the threads it starts from now to a
// listener nobody answers, so each waits in the kernel for good, as on a stuck file system. False
// when the system refuses the filter.
bool hangRemovalsInTheKernel() {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rmdir, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
    // The listener stays open and unread.
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program) >= 0;
}

// A keep that never returns and a removal of the outputs not published that never returns either,
// both waiting in the kernel (a stuck file system) while the rest of the process sleeps: its CPU
// clock stands still, so the backstop does not ring, and the end is still kept.
TEST(PlatformEndBoundDeathTest, AnEndWhoseKeepAndRemovalWaitInTheKernelForGoodStillEndsTheProcess) {
    const meshfold::testing::TempDir outputs;
    g_outputsDirectory = outputs.path();
    constexpr int NO_FILTER = 11;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        makeAnOutputNotPublished();
        if (!hangRemovalsInTheKernel())
            std::_Exit(NO_FILTER);
        if (platform::startEndBoundWatch() != 0 ||
            !platform::armEndBound(50, 7, sayOnce, []() noexcept { sleepForGood(); }))
            std::_Exit(9);
        sleepForGood();
    }
    int status = 0;
    const bool ended =
        meshfold::testing::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == NO_FILTER)
        GTEST_SKIP() << "the system refuses a filter of system calls with a listener";
    ASSERT_TRUE(ended) << "the process did not end within 10 s";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

// A process allowed real time only up to a priority below the highest (by its real-time limit)
// has its watch run at that priority, not the ordinary scheduling.
TEST(PlatformEndBoundDeathTest, TheWatchThreadTakesTheRealTimeItsLimitAllows) {
    if (const pid_t probe = fork(); probe == 0) {
        std::_Exit(allowRealTimeUpTo10Only() ? 0 : 1);
    } else {
        int status = 0;
        waitpid(probe, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            GTEST_SKIP() << "the real-time limit cannot be raised to 10 here";
    }
    EXPECT_EXIT(
        {
            if (!allowRealTimeUpTo10Only() || platform::startEndBoundWatch() != 0 ||
                !platform::armEndBound(50, 7, sayTheWatchsScheduling))
                std::_Exit(9);
            sleepForGood();
        },
        ::testing::ExitedWithCode(7), "\\[FIFO 10\\]");
}
} // namespace

} // namespace child_process_tests
