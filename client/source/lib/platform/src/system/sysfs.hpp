// Reading the kernel's attribute files (/sys) under a root that tests may move: each file is
// read only up to a small bound, and a missing, unreadable or non-regular file reads as nothing.
// Directory walks are sorted, so the same tree is always seen in the same order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_component.hpp"

namespace platform::sysfs {
// The first bytes (at most 4 KiB) of the regular file `path`; nullopt when it cannot be read.
std::optional<std::string> readAttribute(const std::string& path);

// The names in directory `path`, sorted, each one checked path component (the listing leaves out
// any other); empty when it cannot be listed.
std::vector<fs::PathComponent> listNames(const std::string& path);

// One power supply of /sys/class/power_supply: its directory name and the attributes the
// callers read (empty when the file is missing).
struct PowerSupply {
    std::string name;
    std::string type;
    std::string online;
    std::string scope;
    std::string modelName;
};
std::vector<PowerSupply> powerSupplies(const std::string& root);

// An attribute's text without the surrounding blanks and line ends the kernel adds.
std::string_view trimmed(std::string_view text);
} // namespace platform::sysfs
