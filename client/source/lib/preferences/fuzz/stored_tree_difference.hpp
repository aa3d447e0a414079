// The comparison of two item trees by their stored values, which the storage tests and the
// preferences fuzz harnesses share.
#pragma once

#include <span>
#include <string>

#include "preferences/scheme/scheme_item.hpp"
#include "preferences/scheme/stored_value.hpp"

namespace preferences::test_support {

// The first item (in a walk of both trees, map entries included) whose name, value kind or stored
// text differs; empty when the trees hold the same values.
// Each of `before` and `after` is a list of items or an item's children.
template <typename Before, typename After>
std::string firstDifference(const Before& before, const After& after) {
    if (before.size() != after.size())
        return "a different number of items";
    for (size_t i = 0; i < before.size(); ++i) {
        const SchemeItem& a = *before[i];
        const SchemeItem& b = *after[i];
        if (a.name() != b.name() || !factory::sameStoredText(a.value(), b.value()))
            return a.name() + " '" + factory::valueToText(a.value()) + "' became " + b.name() + " '" +
                   factory::valueToText(b.value()) + "'";
        if (std::string inner = firstDifference(a.children(), b.children()); !inner.empty())
            return a.name() + "." + inner;
    }
    return std::string();
}

} // namespace preferences::test_support
