/*
 * Creates, names and counts threads on Linux. A suspended thread is run through a shared handle:
 * creation waits until the new thread has published its id, the thread then sleeps until it is
 * resumed, and its end is flagged for waiters. The handle's mutex and condition variable carry all
 * these steps, and closing it joins the thread and frees it. Signal-free threads are detached and
 * have no handle. Both kinds of creation first consult a counter with which tests make them fail.
 */
#include "platform/threads.hpp"
#include "platform/own_proc_path.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <utility>

namespace platform {
// Shared by the creator and the new thread until closeThread deletes it. `entry` and `argument`
// are set before the thread starts and not changed after, so they are read without the lock; the
// mutex guards `id`, `resumed` and `finished`.
struct ThreadHandle {
    ThreadEntry entry = nullptr;
    void* argument = nullptr;
    pthread_t thread{};

    std::mutex mutex;
    std::condition_variable changed;
    uint32_t id = 0;
    bool resumed = false;
    bool finished = false;
};

namespace {
// Publishes the new thread's id, waits to be resumed, runs the entry and tells waiters it ended.
void* threadMain(void* parameter) {
    ThreadHandle& handle = *static_cast<ThreadHandle*>(parameter);
    {
        std::unique_lock lock(handle.mutex);
        handle.id = currentThreadId();
        handle.changed.notify_all();
        // The flag, not the notification, is what counts: a resume that comes before this wait is
        // still seen.
        handle.changed.wait(lock, [&] { return handle.resumed; });
    }
    // Runs without the lock, so resumeThread and waitForThread can take it while the entry works.
    handle.entry(handle.argument);
    {
        std::lock_guard lock(handle.mutex);
        handle.finished = true;
    }
    handle.changed.notify_all();
    return nullptr;
}

// Raises the size to the system's minimum and rounds it up to whole pages: with 4096-byte pages,
// 20000 becomes 5 pages, 20480.
std::size_t roundedStackSize(std::size_t requested) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
    std::size_t size = std::max<std::size_t>(requested, PTHREAD_STACK_MIN);
    // Rounding up would overflow here, so the largest whole-page size is returned instead.
    if (size > SIZE_MAX - pageSize)
        return SIZE_MAX - SIZE_MAX % pageSize;
    return (size + pageSize - 1) / pageSize * pageSize;
}

std::string taskFile(uint32_t threadId) { return OwnProcPath(threadId, OwnThreadEntry::Name).c_str(); }

bool readFirstLine(const std::filesystem::path& path, std::string& line) {
    std::ifstream in(path);
    return static_cast<bool>(std::getline(in, line));
}
} // namespace

namespace {
// Creations left before the made failures begin; -1 when none are made.
std::atomic<int64_t> s_creationsBeforeFailure{-1};

// True when a test made this creation fail; counts the creation otherwise.
bool creationMadeToFail() {
    // A failed exchange reloads `left`, so the loop retries with the current count. Zero is never
    // decremented: after a setting of 2, two creations go ahead and all later ones fail until the
    // counter is set again.
    for (int64_t left = s_creationsBeforeFailure.load(); left >= 0;) {
        if (left == 0)
            return true;
        if (s_creationsBeforeFailure.compare_exchange_weak(left, left - 1))
            break;
    }
    return false;
}

static_assert(sizeof(SignalFreeEntry) == sizeof(void*), "a signal-free thread's entry is handed over as its argument");

void* signalFreeThreadMain(void* parameter) {
    // The attributes gave the thread a full mask already; set again for the runtimes (a sanitizer's)
    // that give a new thread its creator's mask themselves.
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    reinterpret_cast<SignalFreeEntry>(parameter)();
    return nullptr;
}
} // namespace

// A negative value turns the made failures off.
void failThreadCreationsForTesting(int64_t successes) { s_creationsBeforeFailure.store(successes); }

// Returns 0 or an error number. The thread is detached, so nothing can join it; a `stackSize` of 0
// keeps the default.
int startSignalFreeThread(SignalFreeEntry entry, std::size_t stackSize) {
    if (creationMadeToFail())
        return EAGAIN;
    pthread_attr_t attributes;
    int error = ::pthread_attr_init(&attributes);
    if (error != 0)
        return error;
    sigset_t all;
    ::sigfillset(&all);
    // Set in the attributes so that the thread starts with signals blocked, leaving no gap before
    // its own code runs.
    error = ::pthread_attr_setsigmask_np(&attributes, &all);
    if (error == 0)
        error = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (error == 0 && stackSize != 0)
        error = ::pthread_attr_setstacksize(&attributes, roundedStackSize(stackSize));
    if (error == 0) {
        pthread_t thread{};
        error = ::pthread_create(&thread, &attributes, signalFreeThreadMain, reinterpret_cast<void*>(entry));
    }
    ::pthread_attr_destroy(&attributes);
    return error;
}

// On success the thread exists but has not entered `entry`; it does so after resumeThread. On
// failure the handle is null and the error number is set.
CreatedThread createSuspendedThread(ThreadEntry entry, void* argument, std::size_t stackSize) {
    if (creationMadeToFail())
        return CreatedThread{nullptr, 0, EAGAIN};
    auto* handle = new ThreadHandle;
    handle->entry = entry;
    handle->argument = argument;

    pthread_attr_t attributes;
    int error = ::pthread_attr_init(&attributes);
    if (error != 0) {
        delete handle;
        return CreatedThread{nullptr, 0, error};
    }
    if (stackSize != 0)
        error = ::pthread_attr_setstacksize(&attributes, roundedStackSize(stackSize));
    if (error == 0)
        error = ::pthread_create(&handle->thread, &attributes, threadMain, handle);
    ::pthread_attr_destroy(&attributes);
    if (error != 0) {
        // No thread was started, so nothing else holds the handle.
        delete handle;
        return CreatedThread{nullptr, 0, error};
    }

    // Waiting for the id lets the caller use it, to name the thread for example, before the entry
    // runs.
    std::unique_lock lock(handle->mutex);
    handle->changed.wait(lock, [&] { return handle->id != 0; });
    return CreatedThread{handle, handle->id, 0};
}

void resumeThread(ThreadHandle* handle) {
    {
        std::lock_guard lock(handle->mutex);
        handle->resumed = true;
    }
    handle->changed.notify_all();
}

// Returns once the entry has returned, though the thread may still be on its way out. For a thread
// never resumed it waits forever.
void waitForThread(ThreadHandle* handle) {
    std::unique_lock lock(handle->mutex);
    handle->changed.wait(lock, [&] { return handle->finished; });
}

// The join comes before the delete because the thread still touches the handle after setting
// `finished`, when it notifies. It also blocks until the thread ends, so the thread must have been
// resumed.
void closeThread(ThreadHandle* handle) {
    ::pthread_join(handle->thread, nullptr);
    delete handle;
}

uint32_t currentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

bool setThreadName(uint32_t threadId, const char* name) {
    // Cut because pthread_setname_np refuses a name that is too long instead of shortening it.
    // Null counts as an empty name.
    const std::string cut = std::string(name != nullptr ? name : "").substr(0, kSystemThreadNameLength);
    if (threadId == currentThreadId())
        return ::pthread_setname_np(::pthread_self(), cut.c_str()) == 0;
    // Another thread of this process is named through its task entry, as pthread_setname_np
    // itself does for threads other than the caller.
    std::FILE* file = std::fopen(taskFile(threadId).c_str(), "w");
    if (file == nullptr)
        return false;
    const bool written = std::fputs(cut.c_str(), file) >= 0;
    // The text is buffered and may reach the kernel only on closing, so the result of fclose
    // counts too.
    return std::fclose(file) == 0 && written;
}

// Empty when the name cannot be read, for instance because the thread has ended.
std::string threadName(uint32_t threadId) {
    std::string name;
    if (!readFirstLine(taskFile(threadId), name))
        return std::string();
    return name;
}

uint32_t logicalCoreCount() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1;
}

// Counts distinct pairs of package and core id: hardware threads of one core share a pair, and
// core ids may repeat between packages. Eight logical processors, two to a core, give 4. If the
// topology cannot be read, it falls back to the logical count.
uint32_t physicalCoreCount() {
    namespace fs = std::filesystem;
    std::set<std::pair<std::string, std::string>> cores;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/sys/devices/system/cpu", error)) {
        const std::string name = entry.path().filename().string();
        // Keeps cpu0, cpu12 and the like, and drops neighbours such as cpufreq.
        if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
            !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::string online;
        // A processor without a readable `online` file counts as online; cpu0 often has none.
        if (readFirstLine(entry.path() / "online", online) && online == "0")
            continue;
        std::string package;
        std::string core;
        if (!readFirstLine(entry.path() / "topology" / "physical_package_id", package) ||
            !readFirstLine(entry.path() / "topology" / "core_id", core))
            return logicalCoreCount();
        cores.emplace(package, core);
    }
    if (error || cores.empty())
        return logicalCoreCount();
    return static_cast<uint32_t>(cores.size());
}

void yieldThread() { ::sched_yield(); }
} // namespace platform
