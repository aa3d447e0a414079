#include "platform/end_bound.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "files/outputs_at_an_end.hpp"
#include "platform/threads.hpp"

namespace platform {
namespace {
// How long `say` has before the second signal ends the process without it.
constexpr uint32_t kGraceMs = 1000;

std::atomic<EndBoundSaying> g_say{nullptr};
std::atomic<int> g_exitCode{0};
// Set by the first signal: a second one finds `say` under way and ends the process at once.
std::atomic<bool> g_saying{false};
// The system's timer that signals the thread which armed the bound (-1: none made), and that
// thread's id; or, where the system gives no such timer, the real-time interval timer.
std::atomic<int> g_timer{-1};
std::atomic<uint32_t> g_timerThread{0};
std::atomic<bool> g_onTheIntervalTimer{false};

// Sets the bound's timer to `ms` from now; 0 stops it. False when the system refused.
bool setTimer(uint32_t ms) noexcept {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    const long milliseconds = static_cast<long>(ms % 1000);
    if (const int timer = g_timer.load(std::memory_order_acquire); timer >= 0) {
        itimerspec when{};
        when.it_value.tv_sec = seconds;
        when.it_value.tv_nsec = milliseconds * 1000000L;
        return ::syscall(SYS_timer_settime, timer, 0, &when, nullptr) == 0;
    }
    if (!g_onTheIntervalTimer.load(std::memory_order_acquire))
        return false;
    itimerval interval{};
    interval.it_value.tv_sec = seconds;
    interval.it_value.tv_usec = milliseconds * 1000L;
    return ::setitimer(ITIMER_REAL, &interval, nullptr) == 0;
}

// What the bound's timer carries in its signal, so the handler tells the bound's own signal from
// one the program sent or timed itself.
constexpr int kBoundsMark = 0x656e6442;

// What the program had for SIGALRM before the bound took the signal: a signal that is not the
// bound's goes on to it.
struct sigaction g_programsAction {};

// True for the bound's own signal: its timer's, marked; on the interval timer, which marks nothing,
// any timer expiry the kernel sends.
bool isTheBoundsSignal(const siginfo_t* info) noexcept {
    if (info == nullptr)
        return false;
    if (info->si_code == SI_TIMER)
        return info->si_value.sival_int == kBoundsMark;
    return info->si_code == SI_KERNEL && g_onTheIntervalTimer.load(std::memory_order_acquire);
}

// A signal the program sent or timed itself goes to what the program had installed; with no
// handler of its own (the default would end the process), it is let go and the report goes on.
void passToTheProgram(int signal, siginfo_t* info, void* context) noexcept {
    const struct sigaction& program = g_programsAction;
    if ((program.sa_flags & SA_SIGINFO) != 0) {
        if (program.sa_sigaction != nullptr)
            program.sa_sigaction(signal, info, context);
        return;
    }
    if (program.sa_handler != SIG_DFL && program.sa_handler != SIG_IGN)
        program.sa_handler(signal);
}

// The handler: for the bound's own signal, says, removes the outputs not published (as any signal
// that ends the process does), then ends the process with the bound's code. Installed with
// SA_NODEFER, so the grace's signal reaches it again inside a step that does not return.
extern "C" void onEndBound(int signal, siginfo_t* info, void* context) {
    if (!isTheBoundsSignal(info)) {
        passToTheProgram(signal, info, context);
        return;
    }
    const int exitCode = g_exitCode.load(std::memory_order_acquire);
    if (g_saying.exchange(true, std::memory_order_acq_rel))
        ::_exit(exitCode);
    setTimer(kGraceMs);
    if (const EndBoundSaying say = g_say.load(std::memory_order_acquire))
        say();
    fs::removeUnpublishedOutputsForAnEnd();
    ::_exit(exitCode);
}

// Puts the bound on a timer that signals the calling thread: the one made for it before, or a new
// one (the one made for another thread deleted); on the interval timer when the system makes none.
void timerForThisThread() noexcept {
    const uint32_t self = currentThreadId();
    const int timer = g_timer.load(std::memory_order_acquire);
    if (timer >= 0 && g_timerThread.load(std::memory_order_acquire) == self)
        return;
    if (timer >= 0) {
        g_timer.store(-1, std::memory_order_release);
        ::syscall(SYS_timer_delete, timer);
    }
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event.sigev_value.sival_int = kBoundsMark;
    event._sigev_un._tid = static_cast<pid_t>(self);
    int made = -1;
    if (::syscall(SYS_timer_create, CLOCK_MONOTONIC, &event, &made) == 0 && made >= 0) {
        g_timerThread.store(self, std::memory_order_release);
        g_timer.store(made, std::memory_order_release);
        return;
    }
    g_onTheIntervalTimer.store(true, std::memory_order_release);
}
} // namespace

bool armEndBound(uint32_t ms, uint8_t exitCode, EndBoundSaying say) noexcept {
    g_say.store(say, std::memory_order_release);
    g_exitCode.store(exitCode, std::memory_order_release);
    struct sigaction action {};
    action.sa_sigaction = onEndBound;
    action.sa_flags = SA_NODEFER | SA_SIGINFO;
    ::sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    if (::sigaction(SIGALRM, &action, &previous) != 0)
        return false;
    // Kept once per taking of the signal: a later arming finds the bound's own handler there.
    if ((previous.sa_flags & SA_SIGINFO) == 0 || previous.sa_sigaction != onEndBound)
        g_programsAction = previous;
    sigset_t alarm;
    ::sigemptyset(&alarm);
    ::sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    timerForThisThread();
    // A bound of 0 would stop the timer: the shortest bound is a millisecond.
    return setTimer(ms != 0 ? ms : 1);
}

void liftEndBound() noexcept { setTimer(0); }
} // namespace platform
