// Test helper: the texts of a listing of checked path components, to compare with expected names.
#pragma once

#include <string>
#include <vector>

#include "platform/path_component.hpp"

namespace meshfold::testing {

inline std::vector<std::string> texts(const std::vector<platform::fs::PathComponent>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const platform::fs::PathComponent& name : names)
        out.push_back(name.text());
    return out;
}

} // namespace meshfold::testing
