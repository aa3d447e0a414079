#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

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
    static std::mutex mutex;
    return mutex;
}

ChildProcess::StartHook& startHook() {
    static ChildProcess::StartHook hook;
    return hook;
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
          const int* stderrFd, pid_t& pid) {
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
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return error;
}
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

ChildProcess::~ChildProcess() { reset(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), pidFd_(std::exchange(other.pidFd_, -1)),
      ended_(std::exchange(other.ended_, false)), exitCode_(std::exchange(other.exitCode_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        reset();
        pid_ = std::exchange(other.pid_, 0);
        pidFd_ = std::exchange(other.pidFd_, -1);
        ended_ = std::exchange(other.ended_, false);
        exitCode_ = std::exchange(other.exitCode_, -1);
    }
    return *this;
}

void ChildProcess::reset() {
    if (pidFd_ >= 0)
        ::close(pidFd_);
    pidFd_ = -1;
    pid_ = 0;
    ended_ = false;
    exitCode_ = -1;
}

int ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments, ChildProcess& out) {
    out.reset();
    if (int error = 0; callStartHook(program, arguments, error))
        return error;
    pid_t pid = 0;
    if (const int error = spawn(program, arguments, nullptr, nullptr, pid); error != 0)
        return error;
    out.pid_ = pid;
    out.pidFd_ = openProcessDescriptor(pid);
    return 0;
}

int ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments, ChildProcess& out,
                        ChildOutput& output) {
    out.reset();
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
    pid_t pid = 0;
    if (const int error = spawn(program, arguments, &stdoutPipe[1], &stderrPipe[1], pid); error != 0)
        return error; // the pipes close with `pipes`
    out.pid_ = pid;
    out.pidFd_ = openProcessDescriptor(pid);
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
    ::kill(pid_, SIGKILL);
    waitForExit(kInfiniteWait);
}
} // namespace platform
