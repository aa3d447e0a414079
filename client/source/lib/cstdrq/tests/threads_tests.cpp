#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cstdrq/concurrency/address_lock.hpp"
#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/stacktrace.hpp"
#include "cstdrq_test_support.hpp"
#include "platform/thread_parking.hpp"
#include "platform/threads.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace threads_tests {

using namespace core::threading;
using core::concurrency::Event;

namespace {
// Long enough for any machine to get a thread going; only reached when something is broken.
constexpr uint32_t BOUND_MS = 10000;

// Runs `body` on a thread started through Thread and waits for it.
template <typename Body>
void runOnThread(const char* name, Body& body) {
    Thread thread(
        name, [](void* argument) { (*static_cast<Body*>(argument))(); }, &body, 0);
    ASSERT_TRUE(thread.isValid());
    thread.join();
    EXPECT_FALSE(thread.isValid());
}

// What the hooks saw, in the order of a shared sequence. The hooks are process-wide, so they only
// count the thread the test starts by its name: any other thread started through Thread while they
// are set (one a previous test left behind) is not the test's business.
constexpr const char* HOOKED_NAME = "a worker thread with a long name";
std::atomic<int> g_sequence{0};
std::atomic<int> g_startHookAt{-1};
std::atomic<int> g_endHookAt{-1};

void recordHook(std::atomic<int>& at) {
    if (std::strcmp(getCurrentThreadName(), HOOKED_NAME) == 0)
        at = g_sequence++;
}

// Sets the hooks from a fresh sequence (a repeated run sees the one before it left) and removes
// them again however the test ends.
class HooksSet {
public:
    HooksSet() {
        g_sequence = 0;
        g_startHookAt = -1;
        g_endHookAt = -1;
        setThreadStartHook([] { recordHook(g_startHookAt); });
        setThreadEndHook([] { recordHook(g_endHookAt); });
    }
    ~HooksSet() {
        setThreadStartHook(nullptr);
        setThreadEndHook(nullptr);
    }
    HooksSet(const HooksSet&) = delete;
    HooksSet& operator=(const HooksSet&) = delete;
};

TEST(Threads, RunBetweenTheHooksUnderTheirNames) {
    struct Seen {
        std::string name;
        std::string systemName;
        uint32_t id = 0;
        int at = -1;
    } seen;
    auto body = [&] {
        seen.name = getCurrentThreadName();
        seen.id = getCurrentThreadId();
        seen.systemName = platform::threadName(seen.id);
        seen.at = g_sequence++;
    };
    {
        const HooksSet hooks;
        runOnThread(HOOKED_NAME, body);
    }

    EXPECT_EQ(seen.name, "a worker thread with a long name");
    EXPECT_EQ(seen.systemName, "a worker thread"); // the system keeps 15 bytes
    EXPECT_NE(seen.id, getCurrentThreadId());
    EXPECT_EQ(g_startHookAt, 0);
    EXPECT_EQ(seen.at, 1);
    EXPECT_EQ(g_endHookAt, 2);
    EXPECT_STREQ(getCurrentThreadName(), ""); // the test's own thread was never named
}

TEST(Threads, WaitKeepsTheThreadAndIdsMatch) {
    std::atomic<uint32_t> idInside{0};
    Thread thread(
        "waited", [](void* id) { *static_cast<std::atomic<uint32_t>*>(id) = getCurrentThreadId(); }, &idInside,
        64 * 1024);
    thread.wait();
    EXPECT_TRUE(thread.isValid());
    EXPECT_EQ(thread.getId(), idInside.load());
    thread.wait(); // a second wait returns at once
    thread.join();
    EXPECT_FALSE(thread.isValid());
}

TEST(Threads, MoveAssignmentWaitsForTheThreadItReplaces) {
    struct Shared {
        Event release;
        std::atomic<bool> firstDone{false};
    } shared;
    // The first thread ends only once the second has run, so the assignment below can only return
    // after both.
    Thread target(
        "first",
        [](void* p) {
            auto& s = *static_cast<Shared*>(p);
            if (s.release.wait(BOUND_MS))
                s.firstDone = true;
        },
        &shared, 0);
    Thread source(
        "second", [](void* p) { static_cast<Shared*>(p)->release.notify(); }, &shared, 0);
    const uint32_t sourceId = source.getId();

    target = std::move(source);
    EXPECT_TRUE(shared.firstDone);
    EXPECT_EQ(target.getId(), sourceId);
    EXPECT_FALSE(source.isValid());

    Thread moved(std::move(target));
    EXPECT_FALSE(target.isValid());
    EXPECT_EQ(moved.getId(), sourceId);
    moved.join();
}

TEST(Threads, EmptyAndUncreatableThreadsHoldNothing) {
    Thread empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.getId(), 0u);
    empty.join();
    empty.wait();

    // A stack no system can reserve: the failure is logged, the function never runs and the
    // object stays empty.
    cstdrq_test::LogCapture log;
    std::atomic<bool> ran{false};
    Thread failed(
        "too big", [](void* p) { *static_cast<std::atomic<bool>*>(p) = true; }, &ran, std::size_t{1} << 60);
    EXPECT_FALSE(failed.isValid());
    EXPECT_EQ(failed.getId(), 0u);
    failed.join();
    EXPECT_FALSE(ran);
    EXPECT_THAT(log.text(), testing::StartsWith("ERROR|[CStdRQ] Failed to create thread 'too big' (error "));
}

TEST(ThreadsDeathTest, ANameThatDoesNotFitItsBufferIsAnInvalidParameter) {
    const std::string tooLong(THREAD_NAME_SIZE, 'n');
    EXPECT_EXIT(
        {
            cstdrq_test::logToStandardError();
            Thread thread(
                tooLong.c_str(), [](void*) {}, nullptr, 0);
        },
        testing::ExitedWithCode(255),
        cstdrq_test::literalPattern("Invalid parameter detected in call to strcpy_s(\"Buffer is too small\" && 0)\n"));
}

TEST(ThreadIdentity, MainThreadAndBackgroundUpdaterThread) {
    EXPECT_EQ(getMainThreadId(), getCurrentThreadId()); // static initialisation ran on this thread
    EXPECT_TRUE(isMainThread());
    EXPECT_FALSE(isBackgroundThread());
    EXPECT_TRUE(MainThreadTracker::isCurrentThreadMain());

    struct Seen {
        bool main = true, background = false, tracked = true;
        bool updaterMain = false, updaterBackground = false, clearedMain = true;
    } seen;
    auto body = [&] {
        seen.main = isMainThread();
        seen.background = isBackgroundThread();
        seen.tracked = MainThreadTracker::isCurrentThreadMain();
        setBackgroundUpdaterThreadId(getCurrentThreadId());
        seen.updaterMain = isMainThread();
        seen.updaterBackground = isBackgroundThread();
        clearBackgroundUpdaterThreadId();
        seen.clearedMain = isMainThread();
    };
    runOnThread("updater", body);
    EXPECT_FALSE(seen.main);
    EXPECT_TRUE(seen.background);
    EXPECT_FALSE(seen.tracked);
    EXPECT_TRUE(seen.updaterMain);
    EXPECT_TRUE(seen.updaterBackground);
    EXPECT_FALSE(seen.clearedMain);
    EXPECT_TRUE(isMainThread()); // the main thread stays main while an updater is set and after
}

TEST(ThreadIdentityDeathTest, BindingMovesTheMainThreadAndASecondUpdaterIsFatal) {
    EXPECT_EXIT(
        {
            auto body = [] {
                bindMainThread();
                const bool bound = getMainThreadId() == getCurrentThreadId() && isMainThread() &&
                                   std::string(getCurrentThreadName()) == "Binded MainThread" &&
                                   platform::threadName(getCurrentThreadId()) == "Binded MainThre";
                std::fprintf(stderr, "bound=%d\n", bound ? 1 : 0);
            };
            runOnThread("to be bound", body);
            std::fprintf(stderr, "main=%d background=%d\n", isMainThread() ? 1 : 0, isBackgroundThread() ? 1 : 0);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^bound=1\nmain=0 background=1\n$");

    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            setBackgroundUpdaterThreadId(7);
            setBackgroundUpdaterThreadId(8);
        },
        cstdrq_test::literalPattern("ASSERTION FAILED: g_backgroundUpdaterThreadId == INVALID_WIN_THREAD_ID"));
}

TEST(ThreadIdentity, CoreCountsAreCachedAndConsistent) {
    const uint32_t logical = getCPULogicalCoreCount();
    const uint32_t physical = getCPUPhysicalCoreCount();
    EXPECT_GE(logical, 1u);
    EXPECT_GE(physical, 1u);
    EXPECT_LE(physical, logical);
    EXPECT_EQ(getCPULogicalCoreCount(), logical);
    EXPECT_EQ(getCPUPhysicalCoreCount(), physical);
}

// Workers started through Thread that count as fast as they can until told to stop.
class CountingWorkers {
public:
    explicit CountingWorkers(std::size_t count) : m_slots(count) {
        for (Slot& slot : m_slots)
            m_threads.emplace_back("counter", run, &slot, 0);
    }
    ~CountingWorkers() {
        for (Slot& slot : m_slots)
            slot.stop = true;
    }
    CountingWorkers(const CountingWorkers&) = delete;
    CountingWorkers& operator=(const CountingWorkers&) = delete;

    // True once every worker has counted.
    bool running() const {
        for (const Slot& slot : m_slots)
            for (int i = 0; slot.id == 0 || slot.count == 0; ++i) {
                if (i == 1000000)
                    return false;
                yield();
            }
        return true;
    }
    std::vector<uint32_t> ids() const {
        std::vector<uint32_t> out;
        for (const Slot& slot : m_slots)
            out.push_back(slot.id);
        return out;
    }
    std::vector<uint64_t> counts() const {
        std::vector<uint64_t> out;
        for (const Slot& slot : m_slots)
            out.push_back(slot.count.load(std::memory_order_relaxed));
        return out;
    }

private:
    struct Slot {
        std::atomic<uint32_t> id{0};
        std::atomic<uint64_t> count{0};
        std::atomic<bool> stop{false};
    };
    static void run(void* argument) {
        Slot& slot = *static_cast<Slot*>(argument);
        slot.id = getCurrentThreadId();
        while (!slot.stop.load(std::memory_order_relaxed))
            slot.count.fetch_add(1, std::memory_order_relaxed);
    }

    std::vector<Slot> m_slots;
    std::vector<Thread> m_threads; // joined first, after the slots were told to stop
};

// True once every worker's count is above the one in `earlier`; waits (bounded) for it.
bool allMoved(const CountingWorkers& workers, const std::vector<uint64_t>& earlier) {
    for (int i = 0; i < 1000000; ++i) {
        const std::vector<uint64_t> now = workers.counts();
        bool moved = true;
        for (std::size_t w = 0; w < now.size(); ++w)
            moved = moved && now[w] > earlier[w];
        if (moved)
            return true;
        yield();
    }
    return false;
}

TEST(ThreadIdentity, SuspendingOtherThreadsParksThemUntilResumed) {
    CountingWorkers workers(3);
    ASSERT_TRUE(workers.running());

    SuspendedThread records[16] = {};
    const StoppedThreads stop = suspendOtherThreads(records, 16, 10000, true);
    EXPECT_EQ(stop.left, ThreadsLeftRunning::None);
    const uint32_t count = stop.count;
    std::vector<uint32_t> stopped;
    for (uint32_t i = 0; i < count; ++i) {
        stopped.push_back(records[i].id);
        EXPECT_NE(suspendedThreadContext(records[i]), nullptr);
    }
    for (uint32_t id : workers.ids())
        EXPECT_THAT(stopped, testing::Contains(id));
    EXPECT_THAT(stopped, testing::Not(testing::Contains(getCurrentThreadId())));
    const std::vector<uint64_t> stoppedAt = workers.counts();
    for (int i = 0; i < 1000; ++i)
        yield();
    EXPECT_EQ(workers.counts(), stoppedAt);

    resumeThreads(records, count);
    EXPECT_EQ(suspendedThreadContext(records[0]), nullptr);
    EXPECT_TRUE(allMoved(workers, stoppedAt));

    // At most maxCount threads.
    const StoppedThreads one = suspendOtherThreads(records, 1, 10000, true);
    EXPECT_EQ(one.count, 1u);
    EXPECT_EQ(one.left, ThreadsLeftRunning::BeyondTheTables);
    resumeThreads(records, 1);
    // No time for a thread's answer: nobody is stopped and the stop says so.
    const StoppedThreads none = suspendOtherThreads(records, 16, 0, true);
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.left, ThreadsLeftRunning::PastItsTime);
    resumeThreads(records, 0);
    yield();
}

// The roads that park other threads, each run once by a racer: `other` is the other racer,
// `third` a thread neither of them runs.
// Chains of threads, each link starting the next and ending (a pool growing one worker from the
// last): the stop finds links in their start, and leaves none running unless it says so.
class Chains {
public:
    explicit Chains(int count) {
        for (int i = 0; i < count; ++i)
            startLink();
    }
    ~Chains() {
        m_end = true;
        while (m_alive.load() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Chains(const Chains&) = delete;
    Chains& operator=(const Chains&) = delete;
    uint64_t links() const { return m_links.load(); }

private:
    void startLink() {
        m_alive.fetch_add(1);
        std::thread([this] { link(); }).detach();
    }
    void link() {
        m_links.fetch_add(1);
        if (!m_end.load())
            startLink();
        m_alive.fetch_sub(1);
    }
    std::atomic<uint64_t> m_links{0};
    std::atomic<int> m_alive{0};
    std::atomic<bool> m_end{false};
};

TEST(ThreadIdentity, SuspendingOtherThreadsStopsThreadsInTheirStart) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime sets a new thread up in its own code and holds signals back to its
    // own points of delivery, so a link in its start there may answer the park too late.
    GTEST_SKIP() << "signals are delivered at ThreadSanitizer's own points";
#endif
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Chains chains(4);
        while (chains.links() < 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        static SuspendedThread records[1024];
        const StoppedThreads stop = suspendOtherThreads(records, 1024, 10000, true);
        const uint64_t stoppedAt = chains.links();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const uint64_t later = chains.links();
        resumeThreads(records, stop.count);
        EXPECT_EQ(stop.left, ThreadsLeftRunning::None);
        EXPECT_EQ(later, stoppedAt) << "a link ran on while the others were stopped";
    }
}

// Threads whose masks block every signal, the C library's own too, for good (set past the library,
// as another runtime or the kernel's own workers of a process have it): many of them do not run the
// stop out of its time (no wait per thread adds up), and it still stops the threads that answer.
TEST(ThreadIdentity, SuspendingOtherThreadsPassesOverManyThreadsThatBlockEverySignalWithinItsTime) {
    constexpr int BLOCKERS = 6;
    std::atomic<int> masked{0};
    std::atomic<bool> end{false};
    std::mutex idsLock;
    std::vector<uint32_t> blockerIds;
    std::vector<std::thread> blockers;
    for (int i = 0; i < BLOCKERS; ++i)
        blockers.emplace_back([&] {
            {
                const std::lock_guard<std::mutex> hold(idsLock);
                blockerIds.push_back(getCurrentThreadId());
            }
            sigset_t all;
            sigfillset(&all);
            // Past the library's wrapper, which would keep its own signals open.
            const long set = syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, _NSIG / 8);
            EXPECT_EQ(set, 0);
            ++masked;
            while (!end.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sigemptyset(&all);
            syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, _NSIG / 8);
        });
    while (masked.load() != BLOCKERS)
        std::this_thread::yield();
    CountingWorkers workers(1);
    ASSERT_TRUE(workers.running());
    SuspendedThread records[16] = {};
    // Less time than a wait of the full answer time per blocker would take.
    const StoppedThreads stop = suspendOtherThreads(records, 16, 2 * BLOCKERS * SUSPEND_ACK_TIMEOUT_MS / 3, true);
    std::vector<uint32_t> stopped;
    for (uint32_t i = 0; i < stop.count; ++i)
        stopped.push_back(records[i].id);
    resumeThreads(records, stop.count);
    end = true;
    for (std::thread& blocker : blockers)
        blocker.join();
    EXPECT_EQ(stop.left, ThreadsLeftRunning::None);
    EXPECT_THAT(stopped, testing::Contains(workers.ids()[0]));
    EXPECT_THAT(stopped, testing::Not(testing::Contains(testing::AnyOfArray(blockerIds))));
}

using ParkingRoad = void (*)(uint32_t other, uint32_t third);

void suspendAndResume(uint32_t, uint32_t) {
    SuspendedThread records[64];
    resumeThreads(records, suspendOtherThreads(records, 64, 10000, true).count);
}

void walkOther(uint32_t other, uint32_t) {
    uint64_t addresses[ZQ::MAX_WALKED_FRAMES];
    ZQ::walkStackTrace(addresses, ZQ::MAX_WALKED_FRAMES, other, nullptr);
}

void walkThird(uint32_t, uint32_t third) {
    uint64_t addresses[ZQ::MAX_WALKED_FRAMES];
    ZQ::walkStackTrace(addresses, ZQ::MAX_WALKED_FRAMES, third, nullptr);
}

TEST(ThreadIdentity, TwoThreadsParkingAtOnceNeverParkEachOther) {
    struct Case {
        const char* name;
        ParkingRoad first;
        ParkingRoad second;
    };
    const Case cases[] = {
        {"two suspenders", suspendAndResume, suspendAndResume},
        {"a suspender and a walk of a third thread", suspendAndResume, walkThird},
        {"a suspender and a walk of the suspender", suspendAndResume, walkOther},
        {"two walks of each other", walkOther, walkOther},
        {"two walks of a third thread", walkThird, walkThird},
    };
    constexpr int ROUNDS = 1000;
    CountingWorkers third(1);
    ASSERT_TRUE(third.running());
    const uint32_t thirdId = third.ids()[0];
    // A walk that finds its thread parking others says so on standard error, thousands of times
    // here: that text is set aside while the racers run (not under ThreadSanitizer, whose reports
    // go there too).
    const int standardError = ::dup(STDERR_FILENO);
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(standardError, 0);
    ASSERT_GE(nothing, 0);
#if !defined(__SANITIZE_THREAD__)
    ::dup2(nothing, STDERR_FILENO);
#endif
    for (const Case& c : cases) {
        std::atomic<uint32_t> ids[2] = {};
        std::atomic<int> finished{0};
        auto racer = [&](int self, ParkingRoad road) {
            ids[self] = getCurrentThreadId();
            while (ids[1 - self] == 0)
                yield();
            for (int round = 0; round < ROUNDS; ++round)
                road(ids[1 - self], thirdId);
            ++finished;
        };
        std::thread first(racer, 0, c.first);
        std::thread second(racer, 1, c.second);
        // This thread watches the bound, so it is never parked while it does.
        sigset_t park;
        sigset_t previous;
        sigemptyset(&park);
        sigaddset(&park, platform::parkSignal());
        pthread_sigmask(SIG_BLOCK, &park, &previous);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(6 * BOUND_MS);
        while (finished < 2 && std::chrono::steady_clock::now() < deadline)
            yield();
        if (finished < 2) {
            // The racers wait for each other for ever: nothing is left to join.
            ::dup2(standardError, STDERR_FILENO);
            std::fprintf(stderr, "%s: the two parkers never finished\n", c.name);
            std::fflush(stderr);
            std::_Exit(1);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        first.join();
        second.join();
    }
    ::dup2(standardError, STDERR_FILENO);
    ::close(standardError);
    ::close(nothing);
}

TEST(AddressLock, StripeIndexOfAnAddress) {
    const std::pair<uintptr_t, uint32_t> cases[] = {
        {0, 0},
        {8, 8},
        {16, 32},
        {0x1000, 154},
        {0x7ffc12345678, 138},
        {uintptr_t{1} << 32, 0}, // the square wraps to 0
        {~uintptr_t{0}, 0},      // the square wraps to 1
    };
    for (const auto& [address, stripe] : cases)
        EXPECT_EQ(AddressLock::stripeIndex(address), stripe) << std::hex << address;
    EXPECT_EQ(AddressLock(nullptr).stripe(), 0u);
}

// Two addresses on one stripe, and one on another.
struct StripeAddresses {
    const char* first;
    const char* sameStripe;
    const char* otherStripe;
};

StripeAddresses findStripeAddresses(const char* base) {
    StripeAddresses found{base, nullptr, nullptr};
    const uint32_t stripe = AddressLock::stripeIndex(reinterpret_cast<uintptr_t>(base));
    for (const char* p = base + 1; found.sameStripe == nullptr || found.otherStripe == nullptr; ++p) {
        const bool same = AddressLock::stripeIndex(reinterpret_cast<uintptr_t>(p)) == stripe;
        if (same && found.sameStripe == nullptr)
            found.sameStripe = p;
        if (!same && found.otherStripe == nullptr)
            found.otherStripe = p;
    }
    return found;
}

// A static made before the core's own statics (at the first priority a program may use) takes an
// address lock: the stripes are in place from the first instruction of start-up.
struct LockTakenAtStartUp {
    int object = 0;
    bool entered = false;
    LockTakenAtStartUp() {
        const AddressLock lock(&object);
        entered = lock.entered();
    }
};
__attribute__((init_priority(101))) const LockTakenAtStartUp g_lockTakenAtStartUp;

TEST(AddressLock, AStaticMadeBeforeTheCoreTakesOne) { EXPECT_TRUE(g_lockTakenAtStartUp.entered); }

TEST(AddressLock, NestingOnOneThreadEntersOnce) {
    int object = 0;
    AddressLock outer(&object);
    EXPECT_TRUE(outer.entered());
    {
        AddressLock inner(&object);
        EXPECT_FALSE(inner.entered());
        EXPECT_EQ(inner.stripe(), outer.stripe());
    }
    // The inner lock released nothing: taking the stripe again still passes through.
    AddressLock again(&object);
    EXPECT_FALSE(again.entered());
}

TEST(AddressLock, ThreadsOnOneStripeExcludeEachOtherAndOnTwoStripesDoNot) {
    static const char block[4096] = {};
    const StripeAddresses addresses = findStripeAddresses(block);

    struct Shared {
        const char* address = nullptr;
        Event trying;
        Event entered;
        Event leave;
    };
    const auto lockAndReport = [](void* p) {
        auto& s = *static_cast<Shared*>(p);
        s.trying.notify();
        AddressLock lock(s.address);
        s.entered.notify();
        s.leave.wait(BOUND_MS);
    };

    std::optional<AddressLock> held(std::in_place, addresses.first);

    Shared other;
    other.address = addresses.otherStripe;
    Thread otherThread("other stripe", lockAndReport, &other, 0);
    EXPECT_TRUE(other.entered.wait(BOUND_MS)); // a different stripe is free while this one is held

    Shared same;
    same.address = addresses.sameStripe;
    Thread sameThread("same stripe", lockAndReport, &same, 0);
    EXPECT_TRUE(same.trying.wait(BOUND_MS));
    // It cannot get in while the stripe is held (the short bound only limits the test's time).
    EXPECT_FALSE(same.entered.wait(100));
    held.reset();
    EXPECT_TRUE(same.entered.wait(BOUND_MS));
    same.leave.notify();
    other.leave.notify();
}

TEST(AddressLock, ThreadsSharingAStripeNeverOverlap) {
    static const char block[4096] = {};
    const StripeAddresses addresses = findStripeAddresses(block);
    struct Shared {
        const char* address;
        int* counter;
        std::atomic<int>* inside;
        std::atomic<bool>* overlapped;
    };
    int counter = 0; // guarded only by the stripe: a broken lock is a data race here
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    const auto work = [](void* p) {
        const auto& s = *static_cast<Shared*>(p);
        for (int i = 0; i < 2000; ++i) {
            AddressLock lock(s.address);
            if (s.inside->fetch_add(1) != 0)
                *s.overlapped = true;
            ++*s.counter;
            s.inside->fetch_sub(1);
        }
    };
    Shared first{addresses.first, &counter, &inside, &overlapped};
    Shared second{addresses.sameStripe, &counter, &inside, &overlapped};
    {
        Thread a("stripe user a", work, &first, 0);
        Thread b("stripe user b", work, &second, 0);
    }
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, 4000);
}
} // namespace

} // namespace threads_tests
