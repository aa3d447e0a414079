// Test helpers: a checked path component made from a name the test knows to be one, and the texts
// of a listing of checked path components, to compare with expected names.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/path_component.hpp"

namespace meshfold::testing {

// The checked component `text`; a name that is not one throws (std::bad_optional_access), which
// fails the test that gave it.
inline platform::fs::PathComponent component(std::string text) {
    return platform::fs::PathComponent::check(std::move(text)).value();
}

inline std::vector<std::string> texts(const std::vector<platform::fs::PathComponent>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const platform::fs::PathComponent& name : names)
        out.push_back(name.text());
    return out;
}

} // namespace meshfold::testing
