/*
 * Starts other programs, either left running with their handles given to the caller
 * (launchProcess) or run to their end within a time limit (shellExecuteAndWait). Both turn the
 * program path to forward slashes and cut the argument text into words with splitArguments before
 * platform::ChildProcess starts it. Error codes come back from the start call as errno values;
 * launchProcess puts its code into errno so that getLastErrorText can word it.
 */
#include "reduviruridar/asset_pipeline/launch_process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "asset_log.hpp"
#include "platform/text_conversion.hpp"
#include "xj/path.hpp"

namespace XJ {
namespace {
// A fixed set instead of std::isspace, which depends on the locale and is undefined for the
// negative char values that UTF-8 bytes can have.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
} // namespace

// Splits at white space alone; quotes have no meaning here. The text -a "b c" becomes three words:
// -a, "b and c".
std::vector<std::string> splitArguments(std::string_view arguments) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < arguments.size()) {
        while (i < arguments.size() && isSpace(arguments[i]))
            ++i;
        const std::size_t start = i;
        while (i < arguments.size() && !isSpace(arguments[i]))
            ++i;
        // White space at the end leaves i equal to start, which must not add an empty word.
        if (i > start)
            words.emplace_back(arguments.substr(start, i - start));
    }
    return words;
}

std::u16string utf8ToUtf16(std::string_view text) { return platform::toUtf16(text); }

// Takes errno before any other call can change it. False means that there is no error to describe
// or no room for it, and the buffer is then not written.
bool getLastErrorText(char* buffer, std::size_t size) {
    const int error = errno;
    if (error == 0 || buffer == nullptr || size == 0)
        return false;
    const char* text = std::strerror(error);
    if (text == nullptr || *text == '\0')
        return false;
    // One byte is kept for the terminator: a buffer of 8 takes at most 7 bytes of the text.
    const std::size_t length = std::min(std::strlen(text), size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

// Returns 0 on success and 1 on failure. The info is reset first and filled at the end, so after a
// failure it holds no process and no pipe ends. The last two flags have no effect.
int launchProcess(std::string_view path, std::string_view arguments, ProcessInfo& info, bool redirectOutput,
                  bool /*createConsole*/, bool /*showNormally*/) {
    info = ProcessInfo{};
    std::string program(path);
    FileSystem::toForwardSlashes(program);
    // Serves the length check and the log; the process itself is started from program and the
    // split words.
    const std::string commandLine = program + " " + std::string(arguments);
    if (commandLine.size() > kMaxCommandLineBytes) {
        ASSET_LOG(ZQ::LogLevel::ERROR, "Failed to launch process %s: its command line is longer than %zu bytes\n",
                  program.c_str(), kMaxCommandLineBytes);
        return 1;
    }
    ASSET_LOG(ZQ::LogLevel::TRACE, "Launching windows process: %s\n", commandLine.c_str());

    const std::vector<std::string> words = splitArguments(arguments);
    ProcessInfo started;
    int error = 0;
    if (redirectOutput) {
        platform::ChildOutput output;
        error = platform::ChildProcess::start(program, words, started.process, output);
        started.stdoutWrite = std::move(output.stdoutWrite);
        started.stderrWrite = std::move(output.stderrWrite);
        started.stdoutRead = std::move(output.stdoutRead);
        started.stderrRead = std::move(output.stderrRead);
    } else {
        error = platform::ChildProcess::start(program, words, started.process);
    }
    if (error == 0) {
        info = std::move(started);
        return 0;
    }

    // The start call returns its code, but getLastErrorText reads errno.
    errno = error;
    char text[2048];
    if (getLastErrorText(text, sizeof text))
        ASSET_LOG(ZQ::LogLevel::ERROR, "Failed to launch process %s %.*s\n Error was: %s\n", program.c_str(),
                  static_cast<int>(arguments.size()), arguments.data(), text);
    else
        ASSET_LOG(ZQ::LogLevel::ERROR, "Failed to launch process %s %.*s\n", program.c_str(),
                  static_cast<int>(arguments.size()), arguments.data());
    return 1;
}

// True says that the program ended in time, not that it succeeded: its exit status is not looked
// at. Without a waiter the process is awaited directly, for timeoutMs at most.
bool shellExecuteAndWait(std::string_view file, std::string_view parameters, std::uint32_t timeoutMs,
                         const ProgramWaiter& waiter) {
    std::string program(file);
    FileSystem::toForwardSlashes(program);
    // The program leads a process group of its own, so that a time-out stops what it started too.
    platform::ChildProcess process;
    if (const int error = platform::ChildProcess::startInOwnGroup(program, splitArguments(parameters), process);
        error != 0) {
        ASSET_LOG(ZQ::LogLevel::ERROR, "shellExecuteAndWait: could not run %s: %s\n", program.c_str(),
                  std::strerror(error));
        return false;
    }
    const ProgramWait end = waiter ? waiter(process, timeoutMs)
                                   : (process.waitForExit(timeoutMs) ? ProgramWait::Ended : ProgramWait::TimedOut);
    if (end == ProgramWait::Ended)
        return true;
    // A program that never ends must not hold the caller for ever; one that outlives its bound,
    // or the caller's wait, has failed and is not left running behind the caller's back, nor are
    // the programs it started.
    if (end == ProgramWait::TimedOut)
        ASSET_LOG(ZQ::LogLevel::ERROR, "shellExecuteAndWait: %s did not end within %u ms; stopped\n", program.c_str(),
                  timeoutMs);
    else
        ASSET_LOG(ZQ::LogLevel::WARNING,
                  "shellExecuteAndWait: %s stopped before it ended: its caller stopped waiting\n", program.c_str());
    process.kill();
    return false;
}
} // namespace XJ
