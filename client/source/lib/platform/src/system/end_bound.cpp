#include "platform/end_bound.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include "concurrency/futex.hpp"
#include "files/outputs_at_an_end.hpp"
#include "platform/this_process.hpp"
#include "platform/threads.hpp"

namespace platform {
namespace {
// How long `say` has before the grace's keeper ends the process without it.
constexpr int64_t kGraceMs = 1000;
// The alarm's keeper no mask holds back ends the process this long after the bound: after the
// alarm's own end had its grace, so it ends only a process whose alarm could not.
constexpr int64_t kKeeperAfterTheBoundMs = 2 * kGraceMs;
// The longest the watch sleeps while a bound is armed; each wake counts the time since the last.
constexpr int64_t kSliceMs = 50;
// A wake later than this after the last is taken for a stretch in which the whole process was held
// (a debugger, a job-control stop): only this much of it is counted.
constexpr int64_t kCountedAtMostMs = 250;
// The watch's threads call `say` and the outputs' removal, nothing deep.
constexpr std::size_t kStackSize = 256 * 1024;
// With the watch there, the backstop kills the process once it has run this long (its CPU time)
// without a wake of the watch: the watch sets it anew at each wake, so it only ends a watch that
// cannot run (starved by real-time threads on the process's CPUs). The process's CPU clock does not
// run while the process is held (a debugger, a job-control stop), so a hold is not counted.
constexpr int64_t kBackstopMs = 30000;

// Bumped by each arming, moving and lifting; the watch sleeps on it, so a change wakes it.
std::atomic<uint32_t> g_changes{0};
// The armed bound's length in milliseconds (0: none armed), its code and its saying, each written
// before g_changes is bumped.
std::atomic<uint32_t> g_boundMs{0};
std::atomic<int> g_exitCode{0};
std::atomic<EndBoundSaying> g_say{nullptr};
std::atomic<EndBoundSaying> g_keep{nullptr};
// Set once the watch ends the process; the grace's keeper sleeps on it and counts from then.
std::atomic<uint32_t> g_ending{0};
// The ids of the watch's two threads (0: not made).
std::atomic<uint32_t> g_watchThread{0};
std::atomic<uint32_t> g_graceThread{0};
// What keeps the bound, and the process it belongs to, in one word: the process's identity
// (ThisProcess::id, which every fork changes) above kOwnerShift, whether the watch's backstop timer was made
// (kBackstopMade) and the watch's state below. A fork child inherits the word but neither the threads nor the timer, so
// there nothing is made. One caller makes the watch; a caller meanwhile waits on the word for the outcome.
enum class WatchState : uint32_t { NotMade, Making, Made };
constexpr uint32_t kStateMask = 3;
constexpr uint32_t kBackstopMade = 4;
constexpr uint32_t kOwnerShift = 3;
std::atomic<uint32_t> g_keepers{0};
// The backstop timer of the process named in g_keepers (valid with kBackstopMade).
std::atomic<timer_t> g_backstopTimer{nullptr};
// The alarm's bound, where no watch keeps it: the process that took the alarm (its identity, 0:
// none), the
// monotonic time at which the bound passes (0: lifted) and whether the alarm is ending the process.
std::atomic<uint32_t> g_alarmOwner{0};
std::atomic<int64_t> g_alarmDeadlineMs{0};
std::atomic<uint32_t> g_alarmEnding{0};
// What rings the alarm's bound: the arming thread's own timer, whose signal (the bound's own) goes
// to that thread only, so no other thread of the program takes it, whatever it waits for; or,
// where the system refuses that timer (no queued signal left to the process), the process's
// interval timer (SIGALRM), which needs none.
enum class AlarmClock : uint8_t { TheThreadsTimer, TheProcesssTimer };
std::atomic<AlarmClock> g_alarmClock{AlarmClock::TheThreadsTimer};
// The arming thread's timer (a kernel timer id) and the process it was made in (its identity, 0:
// none made).
std::atomic<int> g_threadTimer{0};
std::atomic<uint32_t> g_threadTimerProcess{0};
// The alarm's keeper, which no mask holds back: a timer on the monotonic clock whose expiry kills
// the process (SIGKILL), set with each taking of the alarm to after the bound's grace and lifted
// with it. A step that blocks the alarm's signal on the arming thread, or takes it for itself, is
// so still ended. Its kernel id (valid once made), and in one word the process it belongs to (its
// identity, above kOwnerShift) and whether it is made (a KeeperState below): one caller makes it,
// a caller meanwhile waits for the outcome, so the id and the word always name the same timer.
enum class KeeperState : uint32_t { NotMade, Making, Made };
std::atomic<int> g_killTimer{0};
std::atomic<uint32_t> g_alarmsKeeper{0};
// A test's cap on every armed bound's length (0: none).
std::atomic<uint32_t> g_capMs{0};

uint32_t keepersWord(uint32_t owner, WatchState state, bool backstopMade) {
    return owner << kOwnerShift | (backstopMade ? kBackstopMade : 0) | static_cast<uint32_t>(state);
}

// The keepers as this process sees them: a word of another process (inherited through a fork)
// has nothing made here.
struct Keepers {
    uint32_t word;
    bool ofThisProcess;
    WatchState watch;
    bool backstop;
};
Keepers readTheKeepers() {
    const uint32_t word = g_keepers.load(std::memory_order_acquire);
    const bool ours = word >> kOwnerShift == ThisProcess::id();
    return {word, ours, ours ? static_cast<WatchState>(word & kStateMask) : WatchState::NotMade,
            ours && (word & kBackstopMade) != 0};
}

// Sets the backstop at `ms` of the process's CPU time from now (0: disarmed).
void setTheBackstop(const Keepers& keepers, int64_t ms) {
    if (!keepers.backstop)
        return;
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    ::timer_settime(g_backstopTimer.load(std::memory_order_acquire), 0, &when, nullptr);
}

// The backstop: a kernel timer on the process's CPU clock that kills it (SIGKILL: no handler, no
// mask, no thread of its own). Not made for the first process of a PID namespace, to which the
// kernel does not deliver a SIGKILL the process sends itself (a timer's included).
bool aSigkillOfItsOwnEndsThisProcess() noexcept { return ::getpid() != 1; }

bool makeTheBackstop() {
    if (!aSigkillOfItsOwnEndsThisProcess())
        return false;
    sigevent notify{};
    notify.sigev_notify = SIGEV_SIGNAL;
    notify.sigev_signo = SIGKILL;
    timer_t timer{};
    if (::timer_create(CLOCK_PROCESS_CPUTIME_ID, &notify, &timer) != 0)
        return false;
    g_backstopTimer.store(timer, std::memory_order_release);
    return true;
}

// A thread of the watch takes its own running, not the one of the thread that made it (which may be
// the failing thread: pinned to a CPU, real-time, with a long timer slack): every CPU, the least
// timer slack (so its sleeps end on time and a slipped wake is not taken for a held process), and
// the highest real-time priority it may take, else the ordinary scheduling.
void takeItsOwnRunning() {
    cpu_set_t everyCpu;
    CPU_ZERO(&everyCpu);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        CPU_SET(cpu, &everyCpu);
    ::sched_setaffinity(0, sizeof everyCpu, &everyCpu);
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Without the privilege for the highest, the process's real-time limit (RLIMIT_RTPRIO) may
    // still allow a lower one.
    sched_param highest{};
    highest.sched_priority = ::sched_get_priority_max(SCHED_FIFO);
    if (highest.sched_priority > 0 && ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &highest) == 0)
        return;
    rlimit realTime{};
    if (highest.sched_priority > 0 && ::getrlimit(RLIMIT_RTPRIO, &realTime) == 0 && realTime.rlim_cur > 0) {
        sched_param allowed{};
        allowed.sched_priority = static_cast<int>(std::min<rlim_t>(realTime.rlim_cur, highest.sched_priority));
        if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &allowed) == 0)
            return;
    }
    const sched_param ordinary{};
    ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &ordinary);
}

using futex::monotonicMs;

void tellOwnId(std::atomic<uint32_t>& id) {
    id.store(currentThreadId(), std::memory_order_release);
    futex::wake(id);
}

void setTheAlarmsKeeper(int64_t ms) noexcept;

// The bound has passed: puts in place what the bound keeps, removes the outputs not published (as
// any signal that ends the process does), says, then ends the process with the bound's code. The grace's keeper ends it
// should any of that not return, and removes the outputs not published itself first: a keep or a saying that never
// returns (a stuck file system, a standard error nobody reads) leaves no output behind. The keeper no mask holds back
// (the alarm's, see setTheAlarmsKeeper) is set first to after the grace: should the grace's removal wait in the kernel
// for good too (the same stuck file system), the process, whose CPU clock then stands still and leaves the backstop
// unrung, is still ended.
[[noreturn]] void endTheProcess() noexcept {
    const int exitCode = g_exitCode.load(std::memory_order_acquire);
    setTheAlarmsKeeper(kKeeperAfterTheBoundMs);
    g_ending.store(1, std::memory_order_release);
    futex::wake(g_ending);
    if (const EndBoundSaying keep = g_keep.load(std::memory_order_acquire))
        keep();
    fs::removeUnpublishedOutputsForAnEnd();
    if (const EndBoundSaying say = g_say.load(std::memory_order_acquire))
        say();
    ::_exit(exitCode);
}

// Sets the clock that rings the alarm's bound to `ms` from now (0: off).
void setTheAlarm(int64_t ms) noexcept {
    switch (g_alarmClock.load(std::memory_order_acquire)) {
    case AlarmClock::TheThreadsTimer: {
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
        when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        ::syscall(SYS_timer_settime, g_threadTimer.load(std::memory_order_acquire), 0, &when, nullptr);
        return;
    }
    case AlarmClock::TheProcesssTimer: {
        itimerval when{};
        when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
        when.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
        ::setitimer(ITIMER_REAL, &when, nullptr);
        return;
    }
    }
}

// The signal the alarm's clock rings with.
int alarmSignal(AlarmClock clock) noexcept {
    switch (clock) {
    case AlarmClock::TheThreadsTimer:
        return endBoundSignal();
    case AlarmClock::TheProcesssTimer:
        return SIGALRM;
    }
    return SIGALRM;
}

// Makes the calling thread's own timer: on the monotonic clock, its signal (the bound's own)
// directed at this thread only. The one made before in this process, for another arming thread,
// is deleted first (a fork child's is its parent's: not there to delete). The raw system calls
// keep the C library's timer bookkeeping, and its locks, out of the road.
bool makeTheThreadsTimer() noexcept {
    const uint32_t self = ThisProcess::id();
    if (g_threadTimerProcess.load(std::memory_order_acquire) == self) {
        ::syscall(SYS_timer_delete, g_threadTimer.load(std::memory_order_acquire));
        g_threadTimerProcess.store(0, std::memory_order_release);
    }
    sigevent notify{};
    notify.sigev_notify = SIGEV_THREAD_ID;
    notify.sigev_signo = endBoundSignal();
    notify._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
    int timer = 0;
    if (::syscall(SYS_timer_create, CLOCK_MONOTONIC, &notify, &timer) != 0)
        return false;
    g_threadTimer.store(timer, std::memory_order_release);
    g_threadTimerProcess.store(self, std::memory_order_release);
    return true;
}

// Makes the alarm's keeper where this process has none (a fork child's is its parent's); true when
// it is there. Not made for the first process of a PID namespace, to which the kernel does not
// deliver its own SIGKILL: there the alarm alone keeps the bound. The system refuses the timer when
// the user's queued signals are spent (every timer of the user's processes holds one). The raw
// system calls keep the C library's timer bookkeeping out of the road, as for the thread's timer.
// The alarm's keeper's state in this process (a word of another process, inherited through a
// fork, has none made here).
KeeperState alarmsKeeperOf(uint32_t word, uint32_t self) noexcept {
    return word >> kOwnerShift == self ? static_cast<KeeperState>(word & kStateMask) : KeeperState::NotMade;
}

// The longest a caller waits for another's making of the alarm's keeper (the maker may be the
// caller's own thread, interrupted by a signal whose handler arms a bound): a timer's creation.
constexpr int64_t kKeeperMakingWaitMs = 100;

bool makeTheAlarmsKeeper() noexcept {
    const uint32_t self = ThisProcess::id();
    const int64_t until = monotonicMs() + kKeeperMakingWaitMs;
    for (;;) {
        uint32_t word = g_alarmsKeeper.load(std::memory_order_acquire);
        switch (alarmsKeeperOf(word, self)) {
        case KeeperState::Made:
            return true;
        case KeeperState::Making: {
            const int64_t left = until - monotonicMs();
            if (left <= 0)
                return false;
            futex::wait(g_alarmsKeeper, word, left);
            continue;
        }
        case KeeperState::NotMade:
            break;
        }
        if (!aSigkillOfItsOwnEndsThisProcess())
            return false;
        if (g_alarmsKeeper.compare_exchange_strong(
                word, self << kOwnerShift | static_cast<uint32_t>(KeeperState::Making), std::memory_order_acq_rel))
            break;
    }
    sigevent notify{};
    notify.sigev_notify = SIGEV_SIGNAL;
    notify.sigev_signo = SIGKILL;
    int timer = 0;
    const bool made = ::syscall(SYS_timer_create, CLOCK_MONOTONIC, &notify, &timer) == 0;
    if (made)
        g_killTimer.store(timer, std::memory_order_release);
    g_alarmsKeeper.store(self << kOwnerShift | static_cast<uint32_t>(made ? KeeperState::Made : KeeperState::NotMade),
                         std::memory_order_release);
    futex::wake(g_alarmsKeeper);
    return made;
}

// Sets the alarm's keeper to `ms` from now (0: off), where this process made one: made before the
// first bound without a watch (startEndBoundWatch), or at this arming where nothing made the watch
// first, or at the watch's end of the process.
void setTheAlarmsKeeper(int64_t ms) noexcept {
    const bool made = ms == 0 ? endBoundAlarmHasItsKeeper() : makeTheAlarmsKeeper();
    if (!made)
        return;
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    ::syscall(SYS_timer_settime, g_killTimer.load(std::memory_order_acquire), 0, &when, nullptr);
}

// The alarm's bound has passed: as the watch's end, on the thread the alarm came to. The grace is
// a second alarm: the handler runs again inside a keep or a saying that does not return
// (SA_NODEFER), removes the outputs not published and ends the process.
[[noreturn]] void endByTheAlarm() noexcept {
    g_alarmEnding.store(1, std::memory_order_release);
    setTheAlarm(kGraceMs);
    if (const EndBoundSaying keep = g_keep.load(std::memory_order_acquire))
        keep();
    fs::removeUnpublishedOutputsForAnEnd();
    if (const EndBoundSaying say = g_say.load(std::memory_order_acquire))
        say();
    ::_exit(g_exitCode.load(std::memory_order_acquire));
}

// The alarm's handler (of the bound's own signal, or of SIGALRM where the process's interval timer
// rings the bound). An alarm before the bound's time is not the bound's (one sent from outside, the
// program's own SIGALRM, which may also have replaced the bound's time): the bound's time is set
// again and nothing else happens.
void onTheAlarm(int /*signal*/, siginfo_t* /*info*/, void* /*context*/) {
    const int savedErrno = errno;
    if (g_alarmEnding.load(std::memory_order_acquire) != 0) {
        fs::removeUnpublishedOutputsForAnEnd();
        ::_exit(g_exitCode.load(std::memory_order_acquire));
    }
    const int64_t deadline = g_alarmDeadlineMs.load(std::memory_order_acquire);
    if (deadline != 0 && g_alarmOwner.load(std::memory_order_acquire) == ThisProcess::id()) {
        const int64_t left = deadline - monotonicMs();
        if (left <= 0)
            endByTheAlarm();
        setTheAlarm(left);
    }
    errno = savedErrno;
}

// Switches the alarm's bound off, when this process took the alarm (the program's interval timer
// is not touched otherwise). The handler stays: a later alarm finds no bound and does nothing.
void liftTheAlarm() noexcept {
    if (g_alarmOwner.load(std::memory_order_acquire) != ThisProcess::id())
        return;
    g_alarmDeadlineMs.store(0, std::memory_order_release);
    setTheAlarm(0);
    setTheAlarmsKeeper(0);
    g_alarmOwner.store(0, std::memory_order_release);
}

// Takes the alarm for the bound: the calling thread's own timer (made anew, the one of an earlier
// arming switched off), else the process's interval timer; its signal's handler, unblocked on the
// calling thread; the clock set to the bound, and the keeper no mask holds back to after the
// bound's grace. Taken anew at each arming, since a step before may
// have taken the signal or blocked it.
void takeTheAlarm(uint32_t boundMs) noexcept {
    liftTheAlarm();
    const AlarmClock clock = makeTheThreadsTimer() ? AlarmClock::TheThreadsTimer : AlarmClock::TheProcesssTimer;
    g_alarmClock.store(clock, std::memory_order_release);
    g_alarmOwner.store(ThisProcess::id(), std::memory_order_release);
    g_alarmDeadlineMs.store(monotonicMs() + boundMs, std::memory_order_release);
    const int signal = alarmSignal(clock);
    struct sigaction action {};
    action.sa_sigaction = onTheAlarm;
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESTART;
    ::sigfillset(&action.sa_mask);
    ::sigdelset(&action.sa_mask, signal);
    ::sigaction(signal, &action, nullptr);
    sigset_t alarm;
    ::sigemptyset(&alarm);
    ::sigaddset(&alarm, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    setTheAlarmsKeeper(int64_t{boundMs} + kKeeperAfterTheBoundMs);
    setTheAlarm(boundMs);
}

// The watch: sleeps until a bound is armed, then counts the time the process runs until the bound
// passes; an arming, moving or lifting starts the count again. At each wake it sets the backstop
// anew (or disarms it, with no bound armed).
void watch() {
    takeItsOwnRunning();
    tellOwnId(g_watchThread);
    uint32_t seen = g_changes.load(std::memory_order_acquire);
    uint32_t boundMs = g_boundMs.load(std::memory_order_relaxed);
    int64_t counted = 0;
    int64_t last = monotonicMs();
    for (;;) {
        if (boundMs == 0) {
            futex::wait(g_changes, seen, -1);
        } else {
            if (counted >= boundMs)
                endTheProcess();
            futex::wait(g_changes, seen, std::min<int64_t>(boundMs - counted, kSliceMs));
        }
        const int64_t now = monotonicMs();
        const uint32_t changes = g_changes.load(std::memory_order_acquire);
        if (changes != seen) {
            seen = changes;
            boundMs = g_boundMs.load(std::memory_order_relaxed);
            counted = 0;
        } else {
            counted += std::min(now - last, kCountedAtMostMs);
        }
        last = now;
        setTheBackstop(readTheKeepers(), boundMs != 0 ? kBackstopMs : 0);
    }
}

// The grace's keeper: once the watch ends the process, ends it itself after the grace, the outputs
// not published removed (the watch's thread may hang before its own removal).
void keepTheGrace() {
    takeItsOwnRunning();
    tellOwnId(g_graceThread);
    while (g_ending.load(std::memory_order_acquire) == 0)
        futex::wait(g_ending, 0, -1);
    const int64_t until = monotonicMs() + kGraceMs;
    for (int64_t left = kGraceMs; left > 0; left = until - monotonicMs()) {
        const timespec rest{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        ::clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, nullptr);
    }
    fs::removeUnpublishedOutputsForAnEnd();
    ::_exit(g_exitCode.load(std::memory_order_acquire));
}

// How long a thread of the watch is given to start. Its start may need a lock a stopped thread
// holds for good (the heap's, the thread stacks' cache): no bound exists yet to end that wait.
constexpr int64_t kWatchStartsWithinMs = 2000;

// Starts one thread of the watch unless it runs already, and waits until it is past its start
// (it tells its id once it runs its own loop, having taken nothing another thread may hold). 0 or
// the system's error; ETIMEDOUT when the thread has not started in time: the bound then goes on
// without it, as when no thread can be made.
int startWatchThread(std::atomic<uint32_t>& id, SignalFreeEntry entry) noexcept {
    if (id.load(std::memory_order_acquire) != 0)
        return 0;
    if (const int error = startSignalFreeThread(entry, kStackSize); error != 0)
        return error;
    const int64_t until = futex::monotonicMs() + kWatchStartsWithinMs;
    for (int64_t left = kWatchStartsWithinMs; id.load(std::memory_order_acquire) == 0;
         left = until - futex::monotonicMs()) {
        if (left <= 0)
            return ETIMEDOUT;
        futex::wait(id, 0, left);
    }
    return 0;
}
} // namespace

int endBoundSignal() noexcept { return SIGRTMIN + 4; }

int startEndBoundWatch() noexcept {
    const uint32_t self = ThisProcess::id();
    Keepers seen{};
    for (;;) {
        seen = readTheKeepers();
        switch (seen.watch) {
        case WatchState::Made:
            return 0;
        case WatchState::Making:
            futex::wait(g_keepers, seen.word, -1);
            continue;
        case WatchState::NotMade:
            break;
        }
        uint32_t expected = seen.word;
        if (g_keepers.compare_exchange_strong(expected, keepersWord(self, WatchState::Making, seen.backstop),
                                              std::memory_order_acq_rel))
            break;
    }
    if (!seen.ofThisProcess) {
        // The word was another process's (a fork's parent): none of what it names is here.
        g_watchThread.store(0, std::memory_order_relaxed);
        g_graceThread.store(0, std::memory_order_relaxed);
        g_ending.store(0, std::memory_order_relaxed);
        g_boundMs.store(0, std::memory_order_relaxed);
    }
    // The grace's keeper first: the watch is made only with it, since a watch whose saying does not
    // return would otherwise never end the process (the backstop counts only a running process).
    // A keeper made without its watch waits for an end that never comes; a later start makes the
    // watch. The backstop is the watch's: without the watch the alarm keeps the bound.
    int error = startWatchThread(g_graceThread, keepTheGrace);
    if (error == 0)
        error = startWatchThread(g_watchThread, watch);
    bool backstop = seen.backstop;
    if (error == 0)
        backstop = backstop || makeTheBackstop();
    // Without the watch the alarm keeps the bound: its keeper is made now, before any bound is
    // armed, so whether it is there is known (and said) before the steps it keeps run.
    if (error != 0)
        static_cast<void>(makeTheAlarmsKeeper());
    g_keepers.store(keepersWord(self, error == 0 ? WatchState::Made : WatchState::NotMade, backstop),
                    std::memory_order_release);
    futex::wake(g_keepers);
    return error;
}

bool endBoundAlarmCanBeTaken() noexcept {
    itimerval now{};
    struct sigaction current {};
    return ::getitimer(ITIMER_REAL, &now) == 0 && ::sigaction(SIGALRM, nullptr, &current) == 0;
}

bool endBoundAlarmHasItsKeeper() noexcept {
    return alarmsKeeperOf(g_alarmsKeeper.load(std::memory_order_acquire), ThisProcess::id()) == KeeperState::Made;
}

bool armEndBound(uint32_t ms, uint8_t exitCode, EndBoundSaying say, EndBoundSaying keep) noexcept {
    if (const uint32_t cap = g_capMs.load(std::memory_order_relaxed); cap != 0)
        ms = std::min(ms, cap);
    // A bound of 0 would be none: the shortest bound is a millisecond.
    const uint32_t boundMs = ms != 0 ? ms : 1;
    const Keepers keepers = readTheKeepers();
    // The watch runs once its id is told (a start of its grace's keeper may be under way).
    const bool watched = keepers.ofThisProcess && g_watchThread.load(std::memory_order_acquire) != 0;
    g_say.store(say, std::memory_order_relaxed);
    g_keep.store(keep, std::memory_order_relaxed);
    g_exitCode.store(exitCode, std::memory_order_relaxed);
    if (!watched) {
        takeTheAlarm(boundMs);
        return false;
    }
    liftTheAlarm();
    setTheBackstop(keepers, kBackstopMs);
    g_boundMs.store(boundMs, std::memory_order_relaxed);
    g_changes.fetch_add(1, std::memory_order_release);
    futex::wake(g_changes);
    return true;
}

void liftEndBound() noexcept {
    setTheBackstop(readTheKeepers(), 0);
    liftTheAlarm();
    g_boundMs.store(0, std::memory_order_relaxed);
    g_changes.fetch_add(1, std::memory_order_release);
    futex::wake(g_changes);
}

void capEndBoundsForTesting(uint32_t ms) noexcept { g_capMs.store(ms, std::memory_order_relaxed); }

bool isEndBoundThread(uint32_t threadId) noexcept {
    return threadId != 0 && readTheKeepers().ofThisProcess &&
           (threadId == g_watchThread.load(std::memory_order_acquire) ||
            threadId == g_graceThread.load(std::memory_order_acquire));
}
} // namespace platform
