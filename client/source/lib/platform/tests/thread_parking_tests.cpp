#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_command_line.hpp"
#include "platform/thread_parking.hpp"
#include "platform/threads.hpp"
#include "testing/process_watch.hpp"

namespace {
// Long enough for any machine to get a thread going; only reached when something is broken.
constexpr uint32_t PARKING_BOUND_MS = 10000;

// Waits until `done` holds, at most PARKING_BOUND_MS; false when it never did.
template <typename Done>
bool eventuallyHolds(Done done) {
    return meshfold::testing::eventually(done, PARKING_BOUND_MS);
}

// A thread that counts as fast as it can until told to stop.
class CountingWorker {
public:
    CountingWorker()
        : m_thread([this] {
              m_id = platform::currentThreadId();
              while (!m_stop.load(std::memory_order_relaxed))
                  m_count.fetch_add(1, std::memory_order_relaxed);
          }) {}
    ~CountingWorker() {
        m_stop = true;
        m_thread.join();
    }
    CountingWorker(const CountingWorker&) = delete;
    CountingWorker& operator=(const CountingWorker&) = delete;

    bool running() const {
        return eventuallyHolds([this] { return m_id.load() != 0 && m_count.load() != 0; });
    }
    uint32_t id() const { return m_id; }
    uint64_t count() const { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> m_id{0};
    std::atomic<uint64_t> m_count{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The scheduler's state letter of a thread of this process ('S' sleeping, 'R' running, ...).
char schedulerState(uint32_t id) { return meshfold::testing::schedulerState("/proc/self/task/" + std::to_string(id)); }

TEST(ThreadParking, AParkedThreadStaysWhereItWasUntilResumed) {
    CountingWorker worker;
    ASSERT_TRUE(worker.running());

    const platform::ParkingTurn turn(PARKING_BOUND_MS);
    ASSERT_TRUE(turn.held());
    platform::ParkedThread parked;
    ASSERT_EQ(platform::parkThread(worker.id(), PARKING_BOUND_MS, parked), platform::ParkAnswer::Parked);
    EXPECT_EQ(parked.id, worker.id());
    const ucontext_t* context = platform::parkedThreadContext(parked);
    ASSERT_NE(context, nullptr);
#if defined(__x86_64__)
    EXPECT_NE(context->uc_mcontext.gregs[REG_RIP], 0);
    EXPECT_NE(context->uc_mcontext.gregs[REG_RSP], 0);
#endif
    // It answered from its handler, and then goes to wait there.
    EXPECT_TRUE(eventuallyHolds([&] { return schedulerState(worker.id()) == 'S'; })) << "waiting, not running";
    const uint64_t stoppedAt = worker.count();
    for (int i = 0; i < 1000; ++i)
        platform::yieldThread();
    EXPECT_EQ(worker.count(), stoppedAt);

    platform::ParkedThread twice;
    EXPECT_EQ(platform::parkThread(worker.id(), PARKING_BOUND_MS, twice), platform::ParkAnswer::NotParkable)
        << "parked already";
    EXPECT_EQ(twice.slot, nullptr);

    platform::resumeParkedThread(parked);
    EXPECT_EQ(platform::parkedThreadContext(parked), nullptr);
    EXPECT_TRUE(eventuallyHolds([&] { return worker.count() > stoppedAt; }));
    platform::resumeParkedThread(parked); // not parked any more: nothing happens

    // The same thread can be parked and resumed again.
    ASSERT_EQ(platform::parkThread(worker.id(), PARKING_BOUND_MS, parked), platform::ParkAnswer::Parked);
    platform::resumeParkedThread(parked);
}

TEST(ThreadParking, ThreadsThatCannotAnswerAreNotParked) {
    const platform::ParkingTurn turn(PARKING_BOUND_MS);
    ASSERT_TRUE(turn.held());
    platform::ParkedThread parked;
    EXPECT_EQ(platform::parkThread(platform::currentThreadId(), PARKING_BOUND_MS, parked),
              platform::ParkAnswer::NotParkable)
        << "never the caller";
    EXPECT_EQ(platform::parkThread(0, PARKING_BOUND_MS, parked), platform::ParkAnswer::NotParkable);
    EXPECT_EQ(platform::parkThread(0x7FFFFFF0u, PARKING_BOUND_MS, parked), platform::ParkAnswer::NotParkable)
        << "no such thread";
    EXPECT_EQ(platform::parkedThreadContext(parked), nullptr);

    // A thread that blocks the signal is passed over at once, and goes on undisturbed.
    std::atomic<bool> blocked{false};
    std::atomic<bool> release{false};
    std::atomic<uint32_t> id{0};
    std::thread blocking([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, platform::parkSignal());
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        id = platform::currentThreadId();
        blocked = true;
        while (!release)
            platform::yieldThread();
    });
    ASSERT_TRUE(eventuallyHolds([&] { return blocked.load(); }));
    EXPECT_EQ(platform::parkThread(id, PARKING_BOUND_MS, parked), platform::ParkAnswer::BlocksTheSignal);
    EXPECT_EQ(platform::parkedThreadContext(parked), nullptr);
    release = true;
    blocking.join();
}

// Sets the calling thread's mask with the system call itself, which (unlike the C library's
// calls) also blocks the library's own signals, as the library does while it sets a thread up.
void setMaskDirectly(uint64_t mask) { ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, sizeof(mask)); }

TEST(ThreadParking, AThreadInItsStartIsWaitedForAndOneThatBlocksForGoodIsNot) {
    struct Case {
        const char* name;
        bool libraryOwnBlocked; // every signal blocked, the C library's own too: a thread in its start
        bool opens;             // the mask opens 100 ms after (the start ends)
        uint32_t boundMs;
        platform::ParkAnswer expected;
    };
    const Case cases[] = {
        {"in its start, set up within the bound", true, true, PARKING_BOUND_MS, platform::ParkAnswer::Parked},
        {"in its start past the bound", true, false, 50, platform::ParkAnswer::InItsStart},
        {"every signal the program may block, for good", false, false, PARKING_BOUND_MS,
         platform::ParkAnswer::BlocksTheSignal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<uint32_t> id{0};
        std::atomic<bool> release{false};
        std::atomic<uint64_t> count{0};
        std::thread thread([&] {
            if (c.libraryOwnBlocked) {
                setMaskDirectly(~uint64_t{0});
            } else {
                sigset_t every;
                sigfillset(&every);
                pthread_sigmask(SIG_SETMASK, &every, nullptr);
            }
            id = platform::currentThreadId();
            if (c.opens) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                setMaskDirectly(0);
            }
            while (!release.load())
                count.fetch_add(1);
        });
        ASSERT_TRUE(eventuallyHolds([&] { return id.load() != 0; }));
        {
            const platform::ParkingTurn turn(PARKING_BOUND_MS);
            ASSERT_TRUE(turn.held());
            platform::ParkedThread parked;
            EXPECT_EQ(platform::parkThread(id, c.boundMs, parked), c.expected);
            if (c.expected == platform::ParkAnswer::Parked) {
                const uint64_t stoppedAt = count.load();
                for (int i = 0; i < 1000; ++i)
                    platform::yieldThread();
                EXPECT_EQ(count.load(), stoppedAt) << "it runs on after its start";
            }
            platform::resumeParkedThread(parked);
        }
        release = true;
        thread.join();
    }
}

TEST(ThreadParking, OneThreadHoldsTheParkingTurnAndNobodyParksIt) {
    CountingWorker worker;
    ASSERT_TRUE(worker.running());
    platform::ParkedThread parked;
    EXPECT_EQ(platform::parkThread(worker.id(), PARKING_BOUND_MS, parked), platform::ParkAnswer::NotParkable)
        << "no turn, no parking";

    // A holder on another thread: it takes the turn twice and leaves it once per step it is told.
    std::atomic<int> step{0};
    std::atomic<int> done{0};
    std::thread holder([&] {
        const bool first = platform::takeParkingTurn(PARKING_BOUND_MS);
        const bool again = platform::takeParkingTurn(0);
        done = first && again ? 1 : -1;
        for (int left = 0; left < 2; ++left) {
            while (step.load() == left)
                platform::yieldThread();
            platform::leaveParkingTurn();
            done = left + 2;
        }
    });
    ASSERT_TRUE(eventuallyHolds([&] { return done.load() != 0; }));
    ASSERT_EQ(done.load(), 1) << "the holder takes the turn, and again on top";
    EXPECT_FALSE(platform::takeParkingTurn(0)) << "held by the other thread";
    platform::leaveParkingTurn(); // not held here: nothing happens
    step = 1;
    ASSERT_TRUE(eventuallyHolds([&] { return done.load() == 2; }));
    EXPECT_FALSE(platform::takeParkingTurn(0)) << "one take is still held";
    step = 2;
    ASSERT_TRUE(eventuallyHolds([&] { return done.load() == 3; }));
    holder.join();

    // The last leave let it go; the holder of the turn is passed over by nobody's parking, and
    // can park others.
    platform::ParkingTurn turn(PARKING_BOUND_MS);
    ASSERT_TRUE(turn.held());
    EXPECT_EQ(platform::parkThread(worker.id(), PARKING_BOUND_MS, parked), platform::ParkAnswer::Parked);
    platform::resumeParkedThread(parked);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, platform::parkSignal()), 1) << "the holder blocks the parking signal";
}

TEST(ThreadParking, TheListOfThreadsHoldsThisThreadAndTheOthers) {
    CountingWorker worker;
    ASSERT_TRUE(worker.running());
    uint32_t ids[256];
    const uint32_t count = platform::listThreads(ids, 256);
    const std::vector<uint32_t> listed(ids, ids + count);
    EXPECT_NE(std::find(listed.begin(), listed.end(), platform::currentThreadId()), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), worker.id()), listed.end());
    EXPECT_EQ(platform::listThreads(ids, 1), 1u) << "cut to the capacity";
}

TEST(ProcessArguments, TheArgumentBlockSplitsAtEveryNul) {
    using Arguments = std::vector<std::string>;
    EXPECT_EQ(platform::splitArgumentBlock(std::string_view("tool\0-a b\0\0last\0", 16)),
              (Arguments{"tool", "-a b", "", "last"}));
    EXPECT_EQ(platform::splitArgumentBlock("no end"), (Arguments{"no end"}));
    EXPECT_EQ(platform::splitArgumentBlock(""), Arguments{});
    const Arguments own = platform::processArguments();
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own.front().find("platform_tests"), std::string::npos) << own.front();
    platform::setProcessArgumentsForTesting(Arguments{"x", "y z"});
    EXPECT_EQ(platform::processArguments(), (Arguments{"x", "y z"}));
    platform::setProcessArgumentsForTesting(std::nullopt);
}
} // namespace
