#include "platform/process_command_line.hpp"

#include <fstream>
#include <iterator>
#include <mutex>

namespace platform {
namespace {
std::mutex& overrideMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& overrideValue() {
    static std::optional<std::string> value;
    return value;
}
} // namespace

std::string processCommandLine() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex());
        if (overrideValue())
            return *overrideValue();
    }
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!raw.empty() && raw.back() == '\0')
        raw.pop_back();
    for (char& c : raw)
        if (c == '\0')
            c = ' ';
    return raw;
}

void setProcessCommandLineForTesting(std::optional<std::string> commandLine) {
    std::lock_guard<std::mutex> lock(overrideMutex());
    overrideValue() = std::move(commandLine);
}
} // namespace platform
