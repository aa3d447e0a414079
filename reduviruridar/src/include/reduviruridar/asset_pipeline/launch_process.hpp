// Starting programs for the asset client: the asset server and the setup program that may run
// before it. Programs are started from an argument vector (their path, then the parameters split
// on white space) and never through a shell, so no text of a configuration can make the system
// run another program than the one named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"

namespace XJ {
// What launchProcess started. The caller owns everything in it; after a failure every member is
// empty. The four pipe ends are set only when output redirection was asked for; the child's
// output ends once the caller has closed the two write ends as well.
struct ProcessInfo {
    platform::ChildProcess process;
    platform::ChildStream stdoutWrite;
    platform::ChildStream stderrWrite;
    platform::ChildStream stdoutRead;
    platform::ChildStream stderrRead;
};

// The longest command line a launch takes, in bytes: the program, a space and the arguments. A
// longer one is refused rather than cut, which would start another command.
inline constexpr std::size_t kMaxCommandLineBytes = 1023;

// Starts the program at `path` ('\' or '/' separators) with `arguments` split on white space,
// standard input empty and, with `redirectOutput`, standard output and standard error sent into
// pipes. `createConsole` and `showNormally` choose the new program's console and window, which
// programs here do not have. 0 on success, 1 on failure (an ERROR line says why).
int launchProcess(std::string_view path, std::string_view arguments, ProcessInfo& info, bool redirectOutput,
                  bool createConsole, bool showNormally);

// What a caller's wait for a started program came to: it ended, the time ran out, or the caller
// gave the wait up before that (it is shutting down).
enum class ProgramWait : std::uint8_t { Ended, TimedOut, Abandoned };
// A caller's own wait for `process`, at most `timeoutMs`.
using ProgramWaiter = std::function<ProgramWait(platform::ChildProcess& process, std::uint32_t timeoutMs)>;

// Runs `file` with `parameters` and waits until it ends, at most `timeoutMs` (through `waiter`
// when given); a program still running when the wait ends is stopped, with the programs it
// started. True when it ran and ended in time (its exit status is not judged).
bool shellExecuteAndWait(std::string_view file, std::string_view parameters, std::uint32_t timeoutMs,
                         const ProgramWaiter& waiter = {});

// UTF-8 to UTF-16; an empty text gives the empty text.
std::u16string utf8ToUtf16(std::string_view text);

// The system's text for the calling thread's last error (errno) in `buffer` (terminated, cut to
// fit); false when there is no error or no room.
bool getLastErrorText(char* buffer, std::size_t size);

// The words of `arguments`, split on white space.
std::vector<std::string> splitArguments(std::string_view arguments);
} // namespace XJ
