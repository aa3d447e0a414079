// Platform layer: starting another program as a child process from an argument vector (never
// through a shell), and watching it, standing in for the system's process creation and process
// handles; optionally with its standard output and standard error carried back through pipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {
// One end of a pipe that carries a child's standard output or standard error; closed when
// destroyed. Neither end is inherited by programs started later.
class ChildStream {
public:
    ChildStream() = default;
    explicit ChildStream(int fd) : fd_(fd) {}
    ~ChildStream() { close(); }
    ChildStream(ChildStream&& other) noexcept;
    ChildStream& operator=(ChildStream&& other) noexcept;
    ChildStream(const ChildStream&) = delete;
    ChildStream& operator=(const ChildStream&) = delete;

    bool isValid() const { return fd_ >= 0; }
    // Reads what has arrived, waiting at most `timeoutMs` for something: the bytes read, 0 at the
    // end of the stream (every write end closed), -1 on time-out or error.
    std::int64_t read(void* buffer, std::size_t size, std::uint32_t timeoutMs);
    void close();

private:
    int fd_ = -1;
};

// The pipes of a child started with its output redirected: the child writes its standard output
// and standard error into the write ends; this process reads the read ends. The reader sees the
// end of a stream only once this process has closed its copy of the write end too.
struct ChildOutput {
    ChildStream stdoutWrite;
    ChildStream stderrWrite;
    ChildStream stdoutRead;
    ChildStream stderrRead;
};

class ChildProcess {
public:
    ChildProcess() = default;
    // Lets the process go on without ending it (a started server outlives the program that started
    // it); a process not yet ended is handed to the process-wide reaper, a thread that collects
    // each such child when it ends, so that none is left behind as a zombie.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` (a path; no search of PATH) with `arguments` as argv[1] onwards, standard
    // input from /dev/null and the other standard streams shared with this process. 0 on success,
    // otherwise the system's error number (the program is missing or cannot be run; EINVAL, with
    // nothing started, when the program or an argument holds a zero byte, which would cut it;
    // ENOMEM, with nothing started, when there is no memory for the child's place on the reaper's
    // list).
    static int start(const std::string& program, const std::vector<std::string>& arguments, ChildProcess& out);
    // The same with the child's standard output and standard error sent into two new pipes,
    // whose ends `output` receives (left empty on failure).
    static int start(const std::string& program, const std::vector<std::string>& arguments, ChildProcess& out,
                     ChildOutput& output);
    // The first form, with the child leading a process group of its own: `kill` then ends the
    // whole group, the programs the child started included (unless they left the group).
    static int startInOwnGroup(const std::string& program, const std::vector<std::string>& arguments,
                               ChildProcess& out);

    // Tests replace the start with a hook that sees the program and its arguments and returns
    // the error number to report; no process is made. An empty hook gives the real start back.
    using StartHook = std::function<int(const std::string& program, const std::vector<std::string>& arguments)>;
    static void setStartHookForTesting(StartHook hook);

    bool isValid() const { return pid_ > 0; }
    std::int32_t id() const { return pid_; }
    // Whether the process has ended, waiting at most `timeoutMs` for it to end.
    bool waitForExit(std::uint32_t timeoutMs);
    // The exit status once ended: the program's status, or 128 + the signal that ended it.
    int exitCode() const { return exitCode_; }
    // Ends the process at once (SIGKILL), with its process group when it leads one it was started
    // with, and waits for it.
    void kill();

    // The number of children handed to the reaper that it has not collected yet.
    static std::size_t unreapedCountForTesting();
    // Tests replace the start of the reaper's thread with a hook that is given the thread's work
    // and may throw what a failed start throws. An empty hook gives the real start back.
    using ReaperStartHook = std::function<void(const std::function<void()>& work)>;
    static void setReaperStartHookForTesting(ReaperStartHook hook);

    // A child's place on the reaper's list; only the reaper sees inside it.
    struct ReaperEntry;

private:
    static int launch(const std::string& program, const std::vector<std::string>& arguments, const int* stdoutFd,
                      const int* stderrFd, bool ownGroup, ChildProcess& out);
    void reset();
    // What the destructor does: a process not yet ended goes to the reaper; then reset.
    void letGo();

    std::int32_t pid_ = 0;
    int pidFd_ = -1;
    bool ended_ = false;
    bool ownGroup_ = false;
    int exitCode_ = -1;
    // The child's place on the reaper's list, made before the child is started (a start that
    // cannot make it is refused), so a child let go while it runs is always collected.
    ReaperEntry* reaperEntry_ = nullptr;
};
} // namespace platform
