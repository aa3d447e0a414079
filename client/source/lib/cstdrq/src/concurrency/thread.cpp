#include "cstdrq/concurrency/thread.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "cstdrq/cstdrq.hpp"
#include "cstdrq/rq_assert.hpp"
#include "platform/thread_parking.hpp"
#include "platform/threads.hpp"
#include "startup/core_statics.hpp"
#include "xj/logger.hpp"

namespace core::threading {
namespace {
thread_local char t_threadName[THREAD_NAME_SIZE];
thread_local bool t_isMainThread = false;

// Plain values in the engine; atomics here so that reading them while another thread sets them is
// well defined.
std::atomic<uint32_t> g_mainThreadId{INVALID_WIN_THREAD_ID};
std::atomic<uint32_t> g_backgroundUpdaterThreadId{INVALID_WIN_THREAD_ID};
std::atomic<ThreadHook> g_threadStartHook{nullptr};
std::atomic<ThreadHook> g_threadEndHook{nullptr};
std::atomic<uint32_t> g_logicalCoreCount{0};
std::atomic<uint32_t> g_physicalCoreCount{0};

// Runs on the new thread: takes its name, frees the start record, runs the hooks around the
// function.
void threadEntry(void* parameter) {
    ThreadStartRecord* record = static_cast<ThreadStartRecord*>(parameter);
    if (record->name.size() >= THREAD_NAME_SIZE) {
        // The name does not fit the thread's buffer: the copy refuses it as an invalid argument.
        CStdrqInvalidParameterHandler(u"(\"Buffer is too small\" && 0)", u"strcpy_s", u"lib/cstdrq/concurrency/thread",
                                      __LINE__, 0);
    }
    std::memcpy(t_threadName, record->name.c_str(), record->name.size() + 1);
    const ThreadFunction function = record->function;
    void* const argument = record->argument;
    delete record;

    if (const ThreadHook hook = g_threadStartHook.load(std::memory_order_acquire))
        hook();
    function(argument);
    if (const ThreadHook hook = g_threadEndHook.load(std::memory_order_acquire))
        hook();
}

template <typename Compute>
uint32_t cachedCount(std::atomic<uint32_t>& cache, Compute compute) {
    uint32_t count = cache.load(std::memory_order_relaxed);
    if (count == 0) {
        count = compute();
        cache.store(count, std::memory_order_relaxed);
    }
    return count;
}
} // namespace

Thread::Thread(const char* name, ThreadFunction function, void* argument, std::size_t stackSize) {
    // Freed here on every way out until the thread exists and takes it.
    auto record =
        std::unique_ptr<ThreadStartRecord>(new ThreadStartRecord{argument, function, name != nullptr ? name : ""});
    const platform::CreatedThread created = platform::createSuspendedThread(threadEntry, record.get(), stackSize);
    if (created.handle == nullptr) {
        ZQ::LogSourceLoc site;
        site.category = "CStdRQ";
        ZQ::logPrintf(getAppLogger(), site, ZQ::LogLevel::ERROR, "Failed to create thread '%s' (error %d)\n",
                      record->name.c_str(), created.error);
        return;
    }
    m_handle = created.handle;
    m_id = created.id;
    try {
        setThreadDebuggerName(m_id, record->name.c_str());
    } catch (const std::exception&) {
        // Only the debugger's name is lost: the thread exists and must run, or nothing joins it.
    }
    static_cast<void>(record.release());
    platform::resumeThread(m_handle);
}

Thread::Thread(Thread&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)), m_id(other.m_id) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_id = other.m_id;
    }
    return *this;
}

Thread::~Thread() { join(); }

void Thread::join() {
    if (m_handle == nullptr)
        return;
    platform::waitForThread(m_handle);
    platform::closeThread(m_handle);
    m_handle = nullptr;
}

void Thread::wait() {
    if (m_handle != nullptr)
        platform::waitForThread(m_handle);
}

uint32_t getCurrentThreadId() { return platform::currentThreadId(); }

const char* getCurrentThreadName() { return t_threadName; }

uint32_t getMainThreadId() { return g_mainThreadId.load(std::memory_order_relaxed); }

void bindMainThread() {
    const uint32_t id = getCurrentThreadId();
    g_mainThreadId.store(id, std::memory_order_relaxed);
    std::strcpy(t_threadName, "Binded MainThread");
    setThreadDebuggerName(id, t_threadName);
}

bool isMainThread() {
    const uint32_t id = getCurrentThreadId();
    return id == g_mainThreadId.load(std::memory_order_relaxed) ||
           id == g_backgroundUpdaterThreadId.load(std::memory_order_relaxed);
}

bool isBackgroundThread() { return getCurrentThreadId() != g_mainThreadId.load(std::memory_order_relaxed); }

void setBackgroundUpdaterThreadId(uint32_t id) {
    RQ_ASSERT(g_backgroundUpdaterThreadId == INVALID_WIN_THREAD_ID);
    g_backgroundUpdaterThreadId.store(id, std::memory_order_relaxed);
}

void clearBackgroundUpdaterThreadId() {
    g_backgroundUpdaterThreadId.store(INVALID_WIN_THREAD_ID, std::memory_order_relaxed);
}

void setThreadStartHook(ThreadHook hook) { g_threadStartHook.store(hook, std::memory_order_release); }

void setThreadEndHook(ThreadHook hook) { g_threadEndHook.store(hook, std::memory_order_release); }

void setThreadDebuggerName(uint32_t threadId, const char* name) { platform::setThreadName(threadId, name); }

uint32_t getCPULogicalCoreCount() { return cachedCount(g_logicalCoreCount, platform::logicalCoreCount); }

uint32_t getCPUPhysicalCoreCount() { return cachedCount(g_physicalCoreCount, platform::physicalCoreCount); }

StoppedThreads suspendOtherThreads(SuspendedThread* records, uint32_t maxCount, uint32_t withinMs,
                                   bool /*skipSystemThreads*/) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const Clock::time_point until = Clock::now() + milliseconds(withinMs);
    // Fixed buffers: the fatal road calls this, and a stopped thread may hold the heap's lock. The
    // parking turn, held from here until resumeThreads, keeps them to one suspender at a time.
    if (!platform::takeParkingTurn(platform::PARKING_TURN_WAIT_MS))
        return {0, ThreadsLeftRunning::PastItsTime};
    // The threads seen (stopped, passed over or still to ask), as many as the platform can park;
    // the list of a look is larger, so a look it fills is one that may have been cut.
    constexpr uint32_t MAX_SEEN = 1024;
    constexpr uint32_t MAX_LISTED = 2 * MAX_SEEN;
    static uint32_t s_listed[MAX_LISTED];
    static uint32_t s_seen[MAX_SEEN];
    // A thread seen is asked until it is stopped or passed over: one that blocks the signal or did
    // not answer is passed over (and named) at once; one still in its start is asked again while the stop's
    // budget for threads that do not answer lasts (a thread the C library sets up is past its start
    // within it; one still there is inside the library for good: ending behind a lock a stopped
    // thread holds, a kernel worker of the process, a mask set past the library).
    enum class Seen : uint8_t { ToAsk, Stopped, PassedOver };
    static Seen s_state[MAX_SEEN];
    uint32_t seenCount = 0;
    StoppedThreads stop{0, ThreadsLeftRunning::None};
    const auto passOver = [&stop](uint32_t at, uint32_t id) {
        s_state[at] = Seen::PassedOver;
        PassedOverThreads& passed = stop.passedOver;
        if (passed.count < PassedOverThreads::NAMED)
            passed.ids[passed.count] = id;
        ++passed.count;
    };
    Clock::duration silentBudget = milliseconds(SUSPEND_SILENT_BUDGET_MS);
    const uint32_t self = getCurrentThreadId();
    // Threads started while the others were being stopped show up in the next look, and one in
    // its start is asked again; stop looking once a look finds nobody new and stops nobody more.
    for (;;) {
        const uint32_t listed = platform::listThreads(s_listed, MAX_LISTED);
        // A full list may hold only part of the threads: those it holds are stopped all the same.
        if (listed == MAX_LISTED)
            stop.left = ThreadsLeftRunning::BeyondTheTables;
        bool moved = false;
        for (uint32_t i = 0; i < listed; ++i) {
            const uint32_t id = s_listed[i];
            if (id == self)
                continue;
            const auto at = static_cast<uint32_t>(std::find(s_seen, s_seen + seenCount, id) - s_seen);
            if (at < seenCount && s_state[at] != Seen::ToAsk)
                continue;
            if (maxCount != 0 && stop.count == maxCount) {
                stop.left = ThreadsLeftRunning::BeyondTheTables;
                return stop;
            }
            if (at == seenCount && seenCount == MAX_SEEN) {
                stop.left = ThreadsLeftRunning::BeyondTheTables;
                continue;
            }
            const auto wait = std::clamp(std::chrono::duration_cast<milliseconds>(silentBudget),
                                         milliseconds(SUSPEND_LEAST_WAIT_MS), milliseconds(SUSPEND_ACK_TIMEOUT_MS));
            if (Clock::now() + wait > until) {
                stop.left = ThreadsLeftRunning::PastItsTime;
                return stop;
            }
            if (at == seenCount) {
                s_seen[seenCount] = id;
                s_state[seenCount++] = Seen::ToAsk;
                moved = true;
            }
            platform::ParkedThread parked;
            const Clock::time_point asked = Clock::now();
            const platform::ParkAnswer answer = platform::parkThread(id, static_cast<uint32_t>(wait.count()), parked);
            switch (answer) {
            case platform::ParkAnswer::Parked:
                break;
            case platform::ParkAnswer::InItsStart:
                // Still being set up after the wait: it runs on once set up, so the looks go on
                // until it is stopped or the budget is spent.
                silentBudget -= Clock::now() - asked;
                if (silentBudget > Clock::duration::zero())
                    moved = true;
                else
                    passOver(at, id);
                continue;
            case platform::ParkAnswer::NoAnswer:
                silentBudget -= Clock::now() - asked;
                passOver(at, id);
                continue;
            case platform::ParkAnswer::NotAsked:
                // Lives and takes the signal, which could not be sent to it: it runs on.
                passOver(at, id);
                continue;
            case platform::ParkAnswer::BlocksTheSignal:
                // Blocks the parking signal (every signal, or a sanitizer's own thread): it cannot
                // be stopped and runs on, so it is named with the others the stop passed over.
                passOver(at, id);
                continue;
            case platform::ParkAnswer::NotParkable:
                continue;
            }
            s_state[at] = Seen::Stopped;
            moved = true;
            if (records != nullptr)
                records[stop.count] = SuspendedThread{parked.id, parked.slot};
            ++stop.count;
        }
        if (!moved)
            return stop;
    }
}

void resumeThreads(const SuspendedThread* records, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        platform::resumeParkedThread(platform::ParkedThread{records[i].id, records[i].handle});
    platform::leaveParkingTurn();
}

const void* suspendedThreadContext(const SuspendedThread& record) {
    return platform::parkedThreadContext(platform::ParkedThread{record.id, record.handle});
}

void yield() { platform::yieldThread(); }

MainThreadTracker::MainThreadTracker() { t_isMainThread = true; }

MainThreadTracker::~MainThreadTracker() { t_isMainThread = false; }

bool MainThreadTracker::isCurrentThreadMain() { return t_isMainThread; }
} // namespace core::threading

namespace cstdrq_startup {
void setMainThreadIdToCurrent() {
    core::threading::g_mainThreadId.store(core::threading::getCurrentThreadId(), std::memory_order_relaxed);
}
} // namespace cstdrq_startup
