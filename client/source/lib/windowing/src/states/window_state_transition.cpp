/*
 * Holds the two window descriptions of a mode change while it runs: startTransition stores both,
 * updateToDesc may replace the target, and endTransition closes it. Reads and updates are asserted
 * to fall between start and end, and transitions do not nest.
 */
#include "windowing/window_state_transition.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ZQ::Windowing {

void WindowStateTransition::startTransition(const WindowDesc& from, const WindowDesc& to) {
    ZQ_GUARD;
    RQ_ASSERT(!inProgress_);
    fromDesc_ = from;
    toDesc_ = to;
    inProgress_ = true;
}

void WindowStateTransition::endTransition() {
    ZQ_GUARD;
    RQ_ASSERT(inProgress_);
    inProgress_ = false;
}

WindowDesc WindowStateTransition::fromDesc() const {
    ZQ_GUARD;
    RQ_ASSERT(inProgress_);
    return fromDesc_;
}

WindowDesc WindowStateTransition::toDesc() const {
    ZQ_GUARD;
    RQ_ASSERT(inProgress_);
    return toDesc_;
}

void WindowStateTransition::updateToDesc(const WindowDesc& desc) {
    ZQ_GUARD;
    RQ_ASSERT(inProgress_);
    toDesc_ = desc;
}

} // namespace ZQ::Windowing
