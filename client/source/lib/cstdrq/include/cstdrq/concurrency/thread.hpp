// The core's thread layer (namespace core::threading): a named thread object, the per-thread name
// every thread started through it carries, the identity of the main thread and of an optional
// background-updater thread, start and end hooks, core counts, and the main-thread flag of
// MainThreadTracker. Threads themselves come from the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
struct ThreadHandle;
}

namespace core::threading {
// The thread id that stands for "no thread".
inline constexpr uint32_t INVALID_WIN_THREAD_ID = 0;
// Size of the per-thread name buffer, terminator included.
inline constexpr std::size_t THREAD_NAME_SIZE = 260;

using ThreadFunction = void (*)(void* argument);
using ThreadHook = void (*)();

// What a new thread needs to start: made by the creating thread, freed by the new one.
struct ThreadStartRecord {
    void* argument;
    ThreadFunction function;
    std::string name;
};

// Owns one thread: a movable, non-copyable handle. Destroying or move-assigning over a Thread
// that still owns its thread first waits for that thread.
class Thread {
public:
    Thread() noexcept = default;
    // Creates the thread suspended, gives it `name`, then starts it with `function(argument)`.
    // A stack size of 0 takes the system default. When the system cannot create the thread, the
    // failure is logged and the object stays empty (isValid is false; function never runs).
    Thread(const char* name, ThreadFunction function, void* argument, std::size_t stackSize);
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    // Waits for the thread without time limit and lets it go; nothing when empty.
    void join();
    // Waits for the thread without time limit and keeps it.
    void wait();
    bool isValid() const noexcept { return m_handle != nullptr; }
    uint32_t getId() const noexcept { return m_id; }

private:
    platform::ThreadHandle* m_handle = nullptr;
    uint32_t m_id = 0;
};

uint32_t getCurrentThreadId();
// The calling thread's name: set for threads started through Thread and for a bound main
// thread, empty on any other thread.
const char* getCurrentThreadName();

uint32_t getMainThreadId();
// Makes the calling thread the main thread and names it "Binded MainThread".
void bindMainThread();
// True on the main thread and on the background-updater thread.
bool isMainThread();
// True on every thread but the main thread (the background-updater thread included).
bool isBackgroundThread();
// Fatal when an updater is already set.
void setBackgroundUpdaterThreadId(uint32_t id);
void clearBackgroundUpdaterThreadId();

// Called on every thread started through Thread: the start hook before its function, the end
// hook after it. Null removes a hook.
void setThreadStartHook(ThreadHook hook);
void setThreadEndHook(ThreadHook hook);

// Gives the thread its name for debuggers and system tools (cut to the system's 15 bytes).
void setThreadDebuggerName(uint32_t threadId, const char* name);

// Core counts, computed once and cached.
uint32_t getCPULogicalCoreCount();
uint32_t getCPUPhysicalCoreCount();

// A thread stopped by suspendOtherThreads: its id and the platform's handle of the stop.
struct SuspendedThread {
    uint32_t id;
    void* handle;
};
// How long suspendOtherThreads waits for one thread to answer.
inline constexpr uint32_t SUSPEND_ACK_TIMEOUT_MS = 500;
// How long one stop waits in all for threads that do not answer (or stay in their start): one
// budget for the whole stop, whatever the number of such threads. Once it is spent, a thread gets
// only SUSPEND_LEAST_WAIT_MS, time enough for a thread that runs to answer.
inline constexpr uint32_t SUSPEND_SILENT_BUDGET_MS = 1000;
inline constexpr uint32_t SUSPEND_LEAST_WAIT_MS = 5;
// How a stop of the other threads ended: every thread it found stopped or passed over, or with
// threads left running because its tables are full (more threads than it can hold) or its time
// ran out while new threads kept showing up.
enum class ThreadsLeftRunning : uint8_t { None, BeyondTheTables, PastItsTime };
// The threads a stop passed over: they block its signal (every signal, as a thread that masks them
// all through the C library has it), could not be sent it (the process's queued signals spent),
// did not answer, or stayed in their start past the stop's waits (as a thread that blocks every
// signal past the library looks). They ran on. How many, and the ids of the first of them.
struct PassedOverThreads {
    static constexpr uint32_t NAMED = 16;
    uint32_t count = 0;
    uint32_t ids[NAMED] = {};
};
struct StoppedThreads {
    uint32_t count; // records written
    ThreadsLeftRunning left;
    PassedOverThreads passedOver{};
};
// Stops every other thread of the process for a crash report (each is parked by the platform
// layer until it is resumed) and says how many it stopped; a thread that does not answer in
// time is skipped and keeps running (`passedOver` names it). A thread started meanwhile is picked up by another look at
// the process's threads: it looks until a look finds nobody new, or until `withinMs` would pass
// with the next thread's answer (then `left` is PastItsTime). Writes a record per stopped thread
// when `records` is given; stops at `maxCount` threads unless it is 0; a thread beyond that, or
// beyond the tables of the threads it has seen, is left running (`left` is BeyondTheTables).
// Threads that cannot take the request at all (they block the signal that carries it, as a
// sanitizer's own threads do) are always passed over without a wait, and named, so `skipSystemThreads` asks
// for nothing more here: no thread starts inside a system image of its own on this platform. The
// calling thread holds the process's parking turn from here until it calls resumeThreads, and
// nobody parks it meanwhile (neither another suspender nor a walk of its stack); when another
// thread keeps the turn too long it stops nobody (count 0, left PastItsTime).
StoppedThreads suspendOtherThreads(SuspendedThread* records, uint32_t maxCount, uint32_t withinMs,
                                   bool skipSystemThreads);
// Resumes the threads of the first `count` records and leaves the parking turn that
// suspendOtherThreads took on this thread.
void resumeThreads(const SuspendedThread* records, uint32_t count);
// The machine context of a stopped thread where it was stopped (the platform's `ucontext_t`), to
// walk its stack; valid until the thread is resumed, null for a record that is not stopped.
const void* suspendedThreadContext(const SuspendedThread& record);

// Gives up the rest of the time slice; the back-off of spin loops.
void yield();

// Tells whether the calling thread is the one that built the tracker's static object (the thread
// that runs static initialisation), until that object is destroyed at exit.
class MainThreadTracker {
public:
    MainThreadTracker();
    ~MainThreadTracker();
    MainThreadTracker(const MainThreadTracker&) = delete;
    MainThreadTracker& operator=(const MainThreadTracker&) = delete;

    static bool isCurrentThreadMain();
};
} // namespace core::threading
