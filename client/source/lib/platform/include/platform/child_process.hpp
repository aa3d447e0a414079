// Platform layer: starting another program as a child process from an argument vector (never
// through a shell), and watching it, standing in for the system's process creation and process
// handles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class ChildProcess {
public:
    ChildProcess() = default;
    // Forgets the process without ending it: a started server outlives the program that started it.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` (a path; no search of PATH) with `arguments` as argv[1] onwards, standard
    // input from /dev/null and the other standard streams shared with this process. 0 on success,
    // otherwise the system's error number (the program is missing or cannot be run).
    static int start(const std::string& program, const std::vector<std::string>& arguments, ChildProcess& out);

    bool isValid() const { return pid_ > 0; }
    std::int32_t id() const { return pid_; }
    // Whether the process has ended, waiting at most `timeoutMs` for it to end.
    bool waitForExit(std::uint32_t timeoutMs);
    // The exit status once ended: the program's status, or 128 + the signal that ended it.
    int exitCode() const { return exitCode_; }
    // Ends the process at once (SIGKILL) and waits for it.
    void kill();

private:
    void reset();

    std::int32_t pid_ = 0;
    int pidFd_ = -1;
    bool ended_ = false;
    int exitCode_ = -1;
};
} // namespace platform
