/*
 * Tells whether a hook table has at least one slot set, and empties all its slots.
 */
#include "xj/profiler_hooks.hpp"

#include <algorithm>

#include "xj/hooks.hpp"

namespace XJ::Profiler {
bool Hooks::isValid() const {
    return std::any_of(slots.begin(), slots.end(), [](AnyHook slot) { return slot != nullptr; });
}

void Hooks::clear() {
    slots.fill(nullptr);
    XJ_INLINE_ASSERT(!isValid());
}
} // namespace XJ::Profiler
