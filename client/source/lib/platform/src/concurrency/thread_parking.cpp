#include "platform/thread_parking.hpp"
#include "platform/own_proc_path.hpp"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include "concurrency/futex.hpp"
#include "system/proc_status.hpp"
#include "platform/end_bound.hpp"
#include "platform/hex_digit.hpp"
#include "platform/threads.hpp"

namespace platform {
namespace {
// A slot's state, which is also the futex word both sides wait on.
enum SlotState : uint32_t {
    kFree = 0,      // no thread asked for
    kRequested = 1, // the signal is on its way; the parker waits for the answer
    kParked = 2,    // the thread waits in its handler; its context is readable
    kReleased = 3,  // the thread may go on; it frees the slot as it leaves
};

struct Slot {
    std::atomic<uint32_t> threadId{0}; // 0: the slot is free to be claimed
    std::atomic<uint32_t> state{kFree};
    std::atomic<const ucontext_t*> context{nullptr};
};

constexpr std::size_t kSlotCount = 1024;
Slot g_slots[kSlotCount];

// How long resuming waits for the thread to leave its slot.
constexpr uint32_t kLeaveTimeoutMs = 1000;

using futex::monotonicMs;

// Waits while the slot's state is `state`, until `deadlineMs` on the monotonic clock. True when
// the state changed in time.
bool waitWhile(Slot& slot, uint32_t state, int64_t deadlineMs) {
    while (slot.state.load(std::memory_order_acquire) == state) {
        const int64_t remaining = deadlineMs - monotonicMs();
        if (remaining <= 0)
            return false;
        futex::wait(slot.state, state, remaining);
    }
    return true;
}

// The handler of the parking signal, on the thread asked for: it answers, then waits until it is
// resumed. Only async-signal-safe calls; errno is kept for the code it interrupted.
void onParkSignal(int, siginfo_t*, void* context) {
    const int savedErrno = errno;
    const uint32_t self = currentThreadId();
    for (Slot& slot : g_slots) {
        if (slot.threadId.load(std::memory_order_acquire) != self)
            continue;
        slot.context.store(static_cast<const ucontext_t*>(context), std::memory_order_release);
        uint32_t expected = kRequested;
        if (!slot.state.compare_exchange_strong(expected, kParked, std::memory_order_acq_rel)) {
            // A request that timed out: the parker gave up on this thread.
            slot.context.store(nullptr, std::memory_order_relaxed);
            continue;
        }
        futex::wake(slot.state);
        while (slot.state.load(std::memory_order_acquire) == kParked)
            futex::wait(slot.state, kParked, -1);
        slot.context.store(nullptr, std::memory_order_relaxed);
        // The state goes back first, so that a parker that claims the freed id finds it free.
        slot.state.store(kFree, std::memory_order_release);
        slot.threadId.store(0, std::memory_order_release);
        futex::wake(slot.state);
        break;
    }
    errno = savedErrno;
}

// Installs the handler once; threads that arrive meanwhile wait for it, since the signal's own
// default action would end the process.
bool handlerInstalled() {
    enum : uint32_t { kNotInstalled, kInstalling, kInstalled, kFailed };
    static std::atomic<uint32_t> s_state{kNotInstalled};
    uint32_t expected = kNotInstalled;
    if (s_state.compare_exchange_strong(expected, kInstalling, std::memory_order_acq_rel)) {
        struct sigaction action {};
        action.sa_sigaction = onParkSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        ::sigemptyset(&action.sa_mask);
        const bool installed = ::sigaction(parkSignal(), &action, nullptr) == 0;
        s_state.store(installed ? kInstalled : kFailed, std::memory_order_release);
        return installed;
    }
    while (s_state.load(std::memory_order_acquire) == kInstalling)
        ::sched_yield();
    return s_state.load(std::memory_order_acquire) == kInstalled;
}

// What the "SigBlk:" mask of a thread's status says of a thread the parker would ask.
enum class Mask : uint8_t {
    Gone,          // the status cannot be read: the thread has ended
    Open,          // the parking signal reaches it
    BlocksForGood, // the thread's own mask blocks the parking signal: it would never answer
    InItsStart,    // the C library blocks every signal while it sets the thread up, its own too
};

// Whether signal `number` is blocked in the hexadecimal mask `digits` (lowest signals in the last
// digit: signal n is bit n - 1).
bool blocks(const char* digits, std::ptrdiff_t length, int number) {
    const int bit = number - 1;
    const std::ptrdiff_t index = length - 1 - bit / 4;
    return index >= 0 && (hexDigit(digits[index]) >> (bit % 4) & 1) != 0;
}

Mask maskOf(uint32_t threadId) {
    char mask[64];
    if (!proc_status::field(OwnProcPath(threadId, OwnThreadEntry::Status).c_str(), "SigBlk:", mask))
        return Mask::Gone;
    const char* last = mask;
    while (hexDigit(*last) >= 0)
        ++last;
    const std::ptrdiff_t length = last - mask;
    if (!blocks(mask, length, parkSignal()))
        return Mask::Open;
    // The signals between the system's first real-time signal and the first one programs get are
    // the C library's own, and it never lets a program block them: a thread that blocks one is
    // inside the library with every signal blocked (the start of a new thread, mostly), and
    // opens its mask on leaving.
    for (int reserved = __SIGRTMIN; reserved < SIGRTMIN; ++reserved)
        if (blocks(mask, length, reserved))
            return Mask::InItsStart;
    return Mask::BlocksForGood;
}

// Waits, until `deadlineMs`, while the thread is in its start, and says what its mask is then.
Mask maskPastItsStart(uint32_t threadId, int64_t deadlineMs) {
    for (;;) {
        const Mask mask = maskOf(threadId);
        if (mask != Mask::InItsStart || monotonicMs() >= deadlineMs)
            return mask;
        const timespec pause{0, 200 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

Slot* slotOf(const ParkedThread& record) {
    if (record.slot < static_cast<void*>(g_slots) || record.slot >= static_cast<void*>(g_slots + kSlotCount))
        return nullptr;
    Slot* slot = static_cast<Slot*>(record.slot);
    return slot->threadId.load(std::memory_order_acquire) == record.id ? slot : nullptr;
}

// The parking turn: the id of the thread that holds it (0: nobody; also the futex word waiters
// wait on), how many times it took it, and whether it blocked the parking signal when it took it
// (so that leaving gives back only what taking changed). Only the holder writes the last two.
std::atomic<uint32_t> g_turnOwner{0};
uint32_t g_turnTakes = 0;
bool g_turnBlockedSignal = false;

bool holdsParkingTurn() {
    const uint32_t self = currentThreadId();
    return self != 0 && g_turnOwner.load(std::memory_order_acquire) == self;
}

// One entry of the kernel's directory listing (getdents64).
struct DirectoryEntry {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};
} // namespace

int parkSignal() { return SIGRTMIN + 3; }

bool takeParkingTurn(uint32_t waitMs) {
    const uint32_t self = currentThreadId();
    if (holdsParkingTurn()) {
        ++g_turnTakes;
        return true;
    }
    const int64_t deadline = monotonicMs() + waitMs;
    for (;;) {
        uint32_t owner = 0;
        if (g_turnOwner.compare_exchange_strong(owner, self, std::memory_order_acq_rel))
            break;
        const int64_t remaining = deadline - monotonicMs();
        if (remaining <= 0)
            return false;
        // The parking signal stays open while waiting: the holder may park this thread meanwhile.
        futex::wait(g_turnOwner, owner, remaining);
    }
    sigset_t park;
    sigset_t previous;
    ::sigemptyset(&park);
    ::sigaddset(&park, parkSignal());
    ::pthread_sigmask(SIG_BLOCK, &park, &previous);
    g_turnBlockedSignal = ::sigismember(&previous, parkSignal()) == 0;
    g_turnTakes = 1;
    return true;
}

void leaveParkingTurn() {
    if (!holdsParkingTurn() || --g_turnTakes != 0)
        return;
    if (g_turnBlockedSignal) {
        // A request still pending from before the turn was taken has been withdrawn by its parker
        // and finds nothing asked of this thread.
        sigset_t park;
        ::sigemptyset(&park);
        ::sigaddset(&park, parkSignal());
        ::pthread_sigmask(SIG_UNBLOCK, &park, nullptr);
        g_turnBlockedSignal = false;
    }
    g_turnOwner.store(0, std::memory_order_release);
    futex::wake(g_turnOwner);
}

uint32_t listThreads(uint32_t* ids, uint32_t capacity) {
    const int directory = ::open(OwnProcPath(OwnProcEntry::Threads).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return 0;
    uint32_t count = 0;
    alignas(DirectoryEntry) char buffer[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, directory, buffer, sizeof(buffer));
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            DirectoryEntry entry;
            std::memcpy(&entry, buffer + at, offsetof(DirectoryEntry, name));
            const char* name = buffer + at + offsetof(DirectoryEntry, name);
            at += entry.length;
            uint32_t id = 0;
            bool number = *name != 0;
            for (const char* c = name; *c != 0 && number; ++c) {
                number = *c >= '0' && *c <= '9' && id <= (UINT32_MAX - 9) / 10;
                id = id * 10 + static_cast<uint32_t>(*c - '0');
            }
            if (number && id != 0 && count < capacity)
                ids[count++] = id;
        }
    }
    ::close(directory);
    return count;
}

ParkAnswer parkThread(uint32_t threadId, uint32_t ackTimeoutMs, ParkedThread& out) {
    out = ParkedThread{};
    // The end bound's watch keeps its bound through any stop: it is never parked.
    if (threadId == 0 || threadId == currentThreadId() || isEndBoundThread(threadId) || !holdsParkingTurn())
        return ParkAnswer::NotParkable;
    // A parked thread blocks the signal in its handler: it is told by its slot.
    for (const Slot& slot : g_slots)
        if (slot.threadId.load(std::memory_order_acquire) == threadId)
            return ParkAnswer::NotParkable;
    const int64_t deadline = monotonicMs() + ackTimeoutMs;
    switch (maskPastItsStart(threadId, deadline)) {
    case Mask::Gone:
        return ParkAnswer::NotParkable;
    case Mask::BlocksForGood:
        return ParkAnswer::BlocksTheSignal;
    case Mask::InItsStart:
        return ParkAnswer::InItsStart;
    case Mask::Open:
        break;
    }
    // A thread that lives and takes the signal, but which cannot be asked: no handler to park it in.
    if (!handlerInstalled())
        return ParkAnswer::NotAsked;
    Slot* slot = nullptr;
    for (Slot& candidate : g_slots) {
        uint32_t free = 0;
        if (candidate.threadId.compare_exchange_strong(free, threadId, std::memory_order_acq_rel)) {
            slot = &candidate;
            break;
        }
    }
    if (slot == nullptr)
        return ParkAnswer::NotAsked;
    slot->state.store(kRequested, std::memory_order_release);
    if (::syscall(SYS_tgkill, ::getpid(), threadId, parkSignal()) != 0) {
        // Gone meanwhile, or the system refused to queue the signal (the process's queued signals
        // spent): the thread then runs on unasked.
        const bool gone = errno == ESRCH;
        slot->state.store(kFree, std::memory_order_release);
        slot->threadId.store(0, std::memory_order_release);
        return gone ? ParkAnswer::NotParkable : ParkAnswer::NotAsked;
    }
    waitWhile(*slot, kRequested, deadline);
    uint32_t expected = kRequested;
    if (slot->state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel)) {
        // No answer in time: the request is withdrawn, and a late signal finds nothing asked of it.
        slot->threadId.store(0, std::memory_order_release);
        return ParkAnswer::NoAnswer;
    }
    out = ParkedThread{threadId, slot};
    return ParkAnswer::Parked;
}

void resumeParkedThread(const ParkedThread& record) {
    Slot* slot = slotOf(record);
    if (slot == nullptr)
        return;
    uint32_t expected = kParked;
    if (!slot->state.compare_exchange_strong(expected, kReleased, std::memory_order_acq_rel))
        return;
    futex::wake(slot->state);
    waitWhile(*slot, kReleased, monotonicMs() + kLeaveTimeoutMs);
}

const ucontext_t* parkedThreadContext(const ParkedThread& record) {
    Slot* slot = slotOf(record);
    if (slot == nullptr || slot->state.load(std::memory_order_acquire) != kParked)
        return nullptr;
    return slot->context.load(std::memory_order_acquire);
}
} // namespace platform
