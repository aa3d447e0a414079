// Platform layer: the process command line as one text: the arguments joined by single spaces, the
// form the system's command-line query returns (read from /proc/self/cmdline). Tests may replace
// it.
#pragma once

#include <optional>
#include <string>

namespace platform {
std::string processCommandLine();
void setProcessCommandLineForTesting(std::optional<std::string> commandLine);
} // namespace platform
