/*
 * Access to the process environment by strings that may hold any byte: setting refuses what a C
 * string cannot carry, getting tells an unset variable from an empty one.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace platform {
bool setEnvironmentVariable(const std::string& name, const std::string& value) {
    // The explicit length 2 keeps the zero byte in the searched set; a plain literal would end
    // before it.
    if (name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos) {
        return false;
    }
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::optional<std::string> getEnvironmentVariable(const std::string& name) {
    const char* value = ::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}
} // namespace platform
