// Process environment variables (UTF-8 names and values).
#pragma once

#include <optional>
#include <string>

namespace platform {
// Sets (or replaces) a variable of the process environment; false when the name is empty or
// holds '=' or a zero byte, or the value holds a zero byte.
bool setEnvironmentVariable(const std::string& name, const std::string& value);
// The value of a variable, or nothing when it is not set.
std::optional<std::string> getEnvironmentVariable(const std::string& name);
} // namespace platform
