// Platform layer: the process command line as one text: the arguments joined by single spaces, the
// form the system's command-line query returns (read from /proc/self/cmdline); and the arguments
// themselves, the program name first. Tests may replace either.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
std::string processCommandLine();
void setProcessCommandLineForTesting(std::optional<std::string> commandLine);

std::vector<std::string> processArguments();
void setProcessArgumentsForTesting(std::optional<std::vector<std::string>> arguments);
// The arguments of a NUL-separated block as /proc/self/cmdline holds it (each ends in a NUL; a
// last one without it counts too).
std::vector<std::string> splitArgumentBlock(std::string_view block);
} // namespace platform
