// Platform layer: the stand-in for the system registry: a process-wide table of values that code
// reads by root, key and value name (compared ASCII case-insensitively, as the system does). It
// starts with the values this system reads on Linux and lets tests change them.
//
// Default contents: "LongPathsEnabled" = 1 under LocalMachine
// "System\CurrentControlSet\Control\FileSystem" (Linux has no classic path-length cap). No text
// values: the machine has no hardware id here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::registry {
enum class Root {
    LocalMachine,
    CurrentUser,
};

// Reads a 32-bit value; false when the value is missing.
bool queryDword(Root root, std::string_view key, std::string_view valueName, std::uint32_t& value);

// Reads a text value (UTF-16); false when the value is missing.
bool queryString(Root root, std::string_view key, std::string_view valueName, std::u16string& value);

// Tests set a value, or remove it with std::nullopt.
void setDwordForTesting(Root root, std::string_view key, std::string_view valueName,
                        std::optional<std::uint32_t> value);
void setStringForTesting(Root root, std::string_view key, std::string_view valueName,
                         std::optional<std::u16string> value);
// Tests put the default contents back.
void resetForTesting();
} // namespace platform::registry
