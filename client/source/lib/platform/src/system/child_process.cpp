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
} // namespace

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
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return error;
    out.pid_ = pid;
    out.pidFd_ = openProcessDescriptor(pid);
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
