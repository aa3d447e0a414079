// Platform layer: threads over POSIX threads, in the shape the engine's thread layer was written
// against: a thread is created suspended (so its id is known and its name can be set before its
// first instruction of real work), then resumed, waited for and closed. Thread ids are the
// kernel's 32-bit thread ids (gettid); names are the kernel's, cut to 15 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
using ThreadEntry = void (*)(void* argument);

// One thread made by createSuspendedThread, owned by whoever created it until closeThread.
struct ThreadHandle;

struct CreatedThread {
    ThreadHandle* handle = nullptr; // null when the thread could not be created
    uint32_t id = 0;                // the new thread's id; 0 when it could not be created
    int error = 0;                  // the system's error number when it could not be created
};

// Starts a thread that runs `entry(argument)` once resumeThread lets it go. A stack size of 0
// takes the system default; any other size is raised to the system minimum and rounded up to
// whole pages. On failure nothing runs and nothing is left to close.
CreatedThread createSuspendedThread(ThreadEntry entry, void* argument, std::size_t stackSize);
// For tests of what callers do when the system refuses a thread: once `successes` more threads
// have been created, every createSuspendedThread and startSignalFreeThread fails with EAGAIN
// until this is called with -1 (the default: no failure is made).
void failThreadCreationsForTesting(int64_t successes);
// Starts a thread that runs `entry()` at once, detached (nothing waits for it or closes it), with
// every signal blocked from its first instruction: it takes none of the process's signals, and no
// stop of the process's threads (see thread_parking.hpp) can park it. The entry is handed to the
// thread as it is, through no allocation: the thread's start takes no lock of the heap. 0 when it
// started, else the system's error number; failThreadCreationsForTesting counts it as a creation.
using SignalFreeEntry = void (*)();
int startSignalFreeThread(SignalFreeEntry entry, std::size_t stackSize);
// Lets a suspended thread run; later calls do nothing.
void resumeThread(ThreadHandle* handle);
// Waits until the thread's entry has returned. May be called any number of times.
void waitForThread(ThreadHandle* handle);
// Waits for the thread to end and frees the handle. The handle must not be used afterwards.
void closeThread(ThreadHandle* handle);

// The calling thread's kernel id.
uint32_t currentThreadId();

// The longest thread name the system keeps, in bytes without the terminator.
inline constexpr std::size_t kSystemThreadNameLength = 15;
// Gives the thread `threadId` of this process the first 15 bytes of `name` as its system name
// (what debuggers, `ps` and /proc show). False when the thread is not ours or the system refused.
bool setThreadName(uint32_t threadId, const char* name);
// The system name of the thread `threadId` of this process, or empty when it cannot be read.
std::string threadName(uint32_t threadId);

// Processors the system has online, at least 1.
uint32_t logicalCoreCount();
// Physical cores: distinct (package, core) pairs of the online processors' topology under
// /sys/devices/system/cpu. Falls back to the logical count when the topology cannot be read.
uint32_t physicalCoreCount();

// Gives up the rest of the calling thread's time slice.
void yieldThread();

// Waits in milliseconds; this one never times out.
inline constexpr uint32_t kInfiniteWait = 0xFFFFFFFF;
} // namespace platform
