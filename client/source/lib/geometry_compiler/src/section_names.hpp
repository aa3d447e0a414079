// Reading the role of a section from its name.
#pragma once

#include <optional>
#include <string_view>

namespace geometry_compiler {

// The text after the last full stop of the name, when no backslash or slash follows that full
// stop; nothing when the name has no such full stop. The result may be empty ("x.").
inline std::optional<std::string_view> roleAfterLastDot(std::string_view name) {
    const size_t last = name.find_last_of("\\/.");
    if (last == std::string_view::npos || name[last] != '.') {
        return std::nullopt;
    }
    return name.substr(last + 1);
}

} // namespace geometry_compiler
