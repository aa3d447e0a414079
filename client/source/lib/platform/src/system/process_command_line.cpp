/*
 * Gives the process's own command line, either as one string or as separate arguments, both taken
 * from the same zero-separated block of /proc. Each form has its own override, which is looked up
 * first, so setting one leaves the other reading the real block. One mutex guards both overrides,
 * and it is released before the file is read.
 */
#include "platform/process_command_line.hpp"
#include "platform/own_proc_path.hpp"

#include <fstream>
#include <iterator>
#include <mutex>

namespace platform {
namespace {
std::mutex& commandLineOverrideMutex() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static std::mutex& mutex = *new std::mutex();
    return mutex;
}

std::optional<std::string>& commandLineOverrideValue() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static std::optional<std::string>& value = *new std::optional<std::string>();
    return value;
}

std::optional<std::vector<std::string>>& argumentsOverride() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static std::optional<std::vector<std::string>>& value = *new std::optional<std::vector<std::string>>();
    return value;
}

std::string commandLineBlock() {
    std::ifstream file(OwnProcPath(OwnProcEntry::CommandLine).c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}
} // namespace

std::string processCommandLine() {
    {
        std::lock_guard<std::mutex> lock(commandLineOverrideMutex());
        if (commandLineOverrideValue())
            return *commandLineOverrideValue();
    }
    std::string raw = commandLineBlock();
    // The terminators at the end must go before the inner ones turn into spaces, or the result
    // would end in blanks. A block of "a", zero, "b c", zero becomes "a b c", so argument borders
    // cannot be recovered from it.
    while (!raw.empty() && raw.back() == '\0')
        raw.pop_back();
    for (char& c : raw)
        if (c == '\0')
            c = ' ';
    return raw;
}

void setProcessCommandLineForTesting(std::optional<std::string> commandLine) {
    std::lock_guard<std::mutex> lock(commandLineOverrideMutex());
    commandLineOverrideValue() = std::move(commandLine);
}

std::vector<std::string> processArguments() {
    {
        std::lock_guard<std::mutex> lock(commandLineOverrideMutex());
        if (argumentsOverride())
            return *argumentsOverride();
    }
    return splitArgumentBlock(commandLineBlock());
}

void setProcessArgumentsForTesting(std::optional<std::vector<std::string>> arguments) {
    std::lock_guard<std::mutex> lock(commandLineOverrideMutex());
    argumentsOverride() = std::move(arguments);
}

// Each zero byte ends one argument, so empty arguments are kept: "a", zero, zero, "b", zero gives
// "a", "" and "b". An empty block gives no arguments.
std::vector<std::string> splitArgumentBlock(std::string_view block) {
    std::vector<std::string> arguments;
    while (!block.empty()) {
        const std::size_t end = block.find('\0');
        // Without a further zero, the end is npos and substr takes all that is left, so an
        // unterminated last argument is kept as well.
        arguments.emplace_back(block.substr(0, end));
        if (end == std::string_view::npos)
            break;
        block.remove_prefix(end + 1);
    }
    return arguments;
}
} // namespace platform
