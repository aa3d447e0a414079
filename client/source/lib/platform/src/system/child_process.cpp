#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "../files/system_path.hpp"
#include "platform/threads.hpp"

extern char** environ;

namespace platform {
namespace {
using Clock = std::chrono::steady_clock;

int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd >= 0 ? static_cast<int>(fd) : -1;
#else
    static_cast<void>(pid);
    return -1;
#endif
}

std::mutex& startHookMutex() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static std::mutex& mutex = *new std::mutex();
    return mutex;
}

ChildProcess::StartHook& startHook() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static ChildProcess::StartHook& hook = *new ChildProcess::StartHook();
    return hook;
}

ChildProcess::ReaperStartHook& reaperStartHook() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static ChildProcess::ReaperStartHook& hook = *new ChildProcess::ReaperStartHook();
    return hook;
}

// Starts a detached thread that does `work`, or hands `work` to the test's hook when one is
// installed; throws what the start throws.
void startDetached(const std::function<void()>& work) {
    ChildProcess::ReaperStartHook hook;
    {
        std::lock_guard lock(startHookMutex());
        hook = reaperStartHook();
    }
    if (hook)
        hook(work);
    else
        std::thread(work).detach();
}

// The hook's answer when one is installed.
bool callStartHook(const std::string& program, const std::vector<std::string>& arguments, int& error) {
    ChildProcess::StartHook hook;
    {
        std::lock_guard lock(startHookMutex());
        hook = startHook();
    }
    if (!hook)
        return false;
    error = hook(program, arguments);
    return true;
}

int spawn(const std::string& program, const std::vector<std::string>& arguments, const int* stdoutFd,
          const int* stderrFd, bool ownGroup, pid_t& pid) {
    // The program and its arguments reach the system as C strings, which end at their first zero
    // byte: one that holds a zero would start another program, or hand the child a cut argument.
    if (!detail::takenWhole(program) ||
        std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) { return !detail::takenWhole(a); }))
        return EINVAL;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the copy, so only the child's standard streams carry the pipes.
    if (stdoutFd != nullptr)
        ::posix_spawn_file_actions_adddup2(&actions, *stdoutFd, 1);
    if (stderrFd != nullptr)
        ::posix_spawn_file_actions_adddup2(&actions, *stderrFd, 2);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    if (ownGroup) {
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes, 0);
    }
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return error;
}

} // namespace

// A child let go before it ended, on the reaper's list: made with the child's start and handed
// over whole, so the hand-over allocates nothing.
struct ChildProcess::ReaperEntry {
    pid_t pid = 0;
    int pidFd = -1;
    ReaperEntry* next = nullptr;
};

namespace {
// Collects the children that were let go before they ended. One thread, started when the first
// child is handed over and ending once it has collected the last, waits on the children's process
// descriptors (or, without them, looks again every 20 ms) and a wake-up descriptor for new ones.
// The state is never destroyed: the thread may still run while the program ends. It lives in
// storage of its own, so its making allocates nothing and throws nothing into the handle's
// destructor. It is the state of the process that made it: a fork child, which inherits it but
// not the reaper's thread, forgets its parent's (see forgetTheParentsReaper).
class Reaper {
public:
    static Reaper& instance() noexcept {
        alignas(Reaper) static unsigned char storage[sizeof(Reaper)];
        static Reaper* const reaper = makeIn(storage);
        return *reaper;
    }

    // Called from the handle's destructor, so nothing leaves it: the entry comes made, and a thread
    // that cannot be made leaves the children to the next hand-over that gets one.
    void adopt(ChildProcess::ReaperEntry* entry) noexcept {
        std::lock_guard lock(mutex_);
        entry->next = children_;
        children_ = entry;
        if (wakeFd_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
        }
        if (running_)
            return;
        ThreadClaim claim(running_);
        try {
            startDetached([this] { run(); });
            claim.keep();
        } catch (...) {
            // The system refused the thread or there was no memory for its state: the claim puts
            // the reaper back to not running on the way out.
        }
    }

    std::size_t count() {
        std::lock_guard lock(mutex_);
        std::size_t listed = 0;
        for (const ChildProcess::ReaperEntry* child = children_; child != nullptr; child = child->next)
            ++listed;
        return listed;
    }

private:
    using Child = ChildProcess::ReaperEntry;

    // Takes `child` off the list (`at` points at its link) and frees it.
    static void drop(Child** at) noexcept {
        Child* const child = *at;
        *at = child->next;
        if (child->pidFd >= 0)
            ::close(child->pidFd);
        delete child;
    }

    // The claim of the reaper's thread, taken under the mutex: it marks the reaper running from the
    // first step, and unless the started thread is kept, every way out of the start (the system's
    // refusal, no memory for the thread's state) marks it not running again, as if the start had
    // never been tried.
    class ThreadClaim {
    public:
        explicit ThreadClaim(bool& running) noexcept : running_(running) { running_ = true; }
        ~ThreadClaim() {
            if (!kept_)
                running_ = false;
        }
        ThreadClaim(const ThreadClaim&) = delete;
        ThreadClaim& operator=(const ThreadClaim&) = delete;
        void keep() noexcept { kept_ = true; }

    private:
        bool& running_;
        bool kept_ = false;
    };

    Reaper() noexcept : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // Makes the reaper in `storage` and has every fork child forget it. Where the system has no room
    // for the fork handlers, a fork child's own reaper is its parent's copy (its children handed
    // over are collected by no thread of its own).
    static Reaper* makeIn(unsigned char* storage) noexcept {
        Reaper* const reaper = new (storage) Reaper;
        made_.store(reaper, std::memory_order_release);
        ::pthread_atfork(holdForTheForkIfFree, releaseAfterTheFork, forgetTheParentsReaper);
        return reaper;
    }

    // The fork copies the list whole when no thread of the process is changing it. The handlers run
    // in every fork of the process, also after the fatal road stopped the other threads (one may be
    // parked holding the mutex), so they wait for no one: the mutex is only tried, and a fork that
    // finds it held copies a list its child does not read.
    static void holdForTheForkIfFree() noexcept {
        t_heldForTheFork = made_.load(std::memory_order_acquire)->mutex_.try_lock();
    }
    static void releaseAfterTheFork() noexcept {
        if (std::exchange(t_heldForTheFork, false))
            made_.load(std::memory_order_acquire)->mutex_.unlock();
    }

    // A fork child's first step: the parent's children are not its own to collect, nor is the
    // parent's thread; its mutex and wake-up descriptor are made anew (the parent's reaper waits on
    // the inherited one). Only calls that are safe in a fork child of a process with threads: the
    // copied entries are left in the child's memory unfreed (another parent thread may have held the
    // allocator's lock at the fork), and their process descriptors are closed only when the copy was
    // taken whole.
    static void forgetTheParentsReaper() noexcept {
        Reaper& reaper = *made_.load(std::memory_order_acquire);
        new (&reaper.mutex_) std::mutex;
        if (std::exchange(t_heldForTheFork, false))
            for (const Child* child = reaper.children_; child != nullptr; child = child->next)
                if (child->pidFd >= 0)
                    ::close(child->pidFd);
        reaper.children_ = nullptr;
        reaper.running_ = false;
        if (reaper.wakeFd_ >= 0)
            ::close(reaper.wakeFd_);
        reaper.wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }

    // Collects every child that has ended; true when none is left (the thread then ends).
    bool collect() {
        std::lock_guard lock(mutex_);
        for (Child** at = &children_; *at != nullptr;) {
            int status = 0;
            const pid_t done = ::waitpid((*at)->pid, &status, WNOHANG);
            if (done == (*at)->pid || (done < 0 && errno != EINTR))
                drop(at);
            else
                at = &(*at)->next;
        }
        if (children_ == nullptr)
            running_ = false;
        return children_ == nullptr;
    }

    // The thread's work. A shortage of memory on the way ends the thread as a start that failed
    // ends: the reaper is marked not running, and the children still listed go to the thread of
    // the next hand-over.
    void run() noexcept {
        try {
            watch();
        } catch (const std::bad_alloc&) {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
    }

    void watch() {
        std::vector<pollfd> entries;
        while (!collect()) {
            entries.clear();
            bool allDescribed = true;
            {
                std::lock_guard lock(mutex_);
                for (const Child* child = children_; child != nullptr; child = child->next) {
                    if (child->pidFd >= 0)
                        entries.push_back(pollfd{child->pidFd, POLLIN, 0});
                    else
                        allDescribed = false;
                }
            }
            if (wakeFd_ >= 0)
                entries.push_back(pollfd{wakeFd_, POLLIN, 0});
            else
                allDescribed = false;
            ::poll(entries.data(), entries.size(), allDescribed ? -1 : 20);
            if (wakeFd_ >= 0) {
                std::uint64_t wakes = 0;
                [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &wakes, sizeof wakes);
            }
        }
    }

    // The reaper once made, for the fork handlers (which run after it is made and must not wait on
    // the making of `instance`'s static). Stored before the handlers are registered and loaded by
    // them in that order, which the C library's own lock keeps and a thread checker sees through the
    // atomic.
    static inline std::atomic<Reaper*> made_{nullptr};
    // Whether this thread's fork took the mutex (the fork's three handlers run on the forking thread).
    static inline thread_local bool t_heldForTheFork = false;

    std::mutex mutex_;
    Child* children_ = nullptr;
    bool running_ = false;
    int wakeFd_;
};
} // namespace

ChildStream::ChildStream(ChildStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ChildStream& ChildStream::operator=(ChildStream&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void ChildStream::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::int64_t ChildStream::read(void* buffer, std::size_t size, std::uint32_t timeoutMs) {
    if (fd_ < 0)
        return -1;
    pollfd entry{fd_, POLLIN, 0};
    const int wait = timeoutMs == kInfiniteWait ? -1 : static_cast<int>(std::min<std::uint32_t>(timeoutMs, 0x7FFFFFFF));
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, wait);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return -1;
    ssize_t got = 0;
    do {
        got = ::read(fd_, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<std::int64_t>(got);
}

void ChildProcess::setStartHookForTesting(StartHook hook) {
    std::lock_guard lock(startHookMutex());
    startHook() = std::move(hook);
}

ChildProcess::~ChildProcess() { letGo(); }

void ChildProcess::letGo() {
    if (pid_ > 0 && !ended_ && !waitForExit(0)) {
        // Every started child has its entry (see launch).
        reaperEntry_->pid = pid_;
        reaperEntry_->pidFd = std::exchange(pidFd_, -1);
        Reaper::instance().adopt(std::exchange(reaperEntry_, nullptr));
    }
    reset();
}

std::size_t ChildProcess::unreapedCountForTesting() { return Reaper::instance().count(); }

void ChildProcess::setReaperStartHookForTesting(ReaperStartHook hook) {
    std::lock_guard lock(startHookMutex());
    reaperStartHook() = std::move(hook);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), pidFd_(std::exchange(other.pidFd_, -1)),
      ended_(std::exchange(other.ended_, false)), ownGroup_(std::exchange(other.ownGroup_, false)),
      exitCode_(std::exchange(other.exitCode_, -1)), reaperEntry_(std::exchange(other.reaperEntry_, nullptr)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        letGo();
        pid_ = std::exchange(other.pid_, 0);
        pidFd_ = std::exchange(other.pidFd_, -1);
        ended_ = std::exchange(other.ended_, false);
        ownGroup_ = std::exchange(other.ownGroup_, false);
        exitCode_ = std::exchange(other.exitCode_, -1);
        reaperEntry_ = std::exchange(other.reaperEntry_, nullptr);
    }
    return *this;
}

void ChildProcess::reset() {
    if (pidFd_ >= 0)
        ::close(pidFd_);
    pidFd_ = -1;
    pid_ = 0;
    ended_ = false;
    ownGroup_ = false;
    exitCode_ = -1;
    delete std::exchange(reaperEntry_, nullptr);
}

int ChildProcess::launch(const std::string& program, const std::vector<std::string>& arguments, const int* stdoutFd,
                         const int* stderrFd, bool ownGroup, ChildProcess& out) {
    // Held here until the handle takes it: a start that fails, by its answer or by a throw of the
    // arguments' setup, leaves nothing behind.
    std::unique_ptr<ReaperEntry> entry(new (std::nothrow) ReaperEntry);
    if (entry == nullptr)
        return ENOMEM;
    pid_t pid = 0;
    if (const int error = spawn(program, arguments, stdoutFd, stderrFd, ownGroup, pid); error != 0)
        return error;
    out.pid_ = pid;
    out.pidFd_ = openProcessDescriptor(pid);
    out.ownGroup_ = ownGroup;
    out.reaperEntry_ = entry.release();
    return 0;
}

int ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments, ChildProcess& out) {
    out = ChildProcess();
    if (int error = 0; callStartHook(program, arguments, error))
        return error;
    return launch(program, arguments, nullptr, nullptr, false, out);
}

int ChildProcess::startInOwnGroup(const std::string& program, const std::vector<std::string>& arguments,
                                  ChildProcess& out) {
    out = ChildProcess();
    if (int error = 0; callStartHook(program, arguments, error))
        return error;
    return launch(program, arguments, nullptr, nullptr, true, out);
}

int ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments, ChildProcess& out,
                        ChildOutput& output) {
    out = ChildProcess();
    output = ChildOutput{};
    if (int error = 0; callStartHook(program, arguments, error))
        return error;
    int stdoutPipe[2];
    int stderrPipe[2];
    if (::pipe2(stdoutPipe, O_CLOEXEC) != 0)
        return errno;
    if (::pipe2(stderrPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(stdoutPipe[0]);
        ::close(stdoutPipe[1]);
        return error;
    }
    ChildOutput pipes;
    pipes.stdoutRead = ChildStream(stdoutPipe[0]);
    pipes.stdoutWrite = ChildStream(stdoutPipe[1]);
    pipes.stderrRead = ChildStream(stderrPipe[0]);
    pipes.stderrWrite = ChildStream(stderrPipe[1]);
    if (const int error = launch(program, arguments, &stdoutPipe[1], &stderrPipe[1], false, out); error != 0)
        return error; // the pipes close with `pipes`
    output = std::move(pipes);
    return 0;
}

bool ChildProcess::waitForExit(std::uint32_t timeoutMs) {
    if (pid_ <= 0)
        return true;
    const bool forever = timeoutMs == kInfiniteWait;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    int pauseMs = 1;
    while (!ended_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            ended_ = true;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (done < 0 && errno != EINTR) {
            ended_ = true; // not our child any more: nothing left to wait for
            break;
        }
        int wait = -1;
        if (!forever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            wait = static_cast<int>(left);
        }
        if (pidFd_ >= 0) {
            pollfd entry{pidFd_, POLLIN, 0};
            ::poll(&entry, 1, wait);
        } else {
            // No process descriptor on this kernel: look again after a short, growing pause.
            ::poll(nullptr, 0, wait < 0 ? pauseMs : std::min(wait, pauseMs));
            pauseMs = std::min(pauseMs * 2, 20);
        }
    }
    return true;
}

void ChildProcess::kill() {
    if (pid_ <= 0 || ended_)
        return;
    // The group goes while its leader is not yet collected, so its id cannot be another's.
    if (ownGroup_)
        ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    waitForExit(kInfiniteWait);
}
} // namespace platform
