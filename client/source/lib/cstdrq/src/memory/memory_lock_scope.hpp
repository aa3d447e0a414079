// The tracker's lock held for one operation, with the calling thread marked as inside the tracker
// so that nothing the operation allocates is tracked; both are undone when the scope ends.
#pragma once

#include "cstdrq/memory/memory_debug.hpp"

namespace ZQ {
class MemoryDebug::LockScope {
public:
    explicit LockScope(const MemoryDebug& tracker)
        : tracker_(tracker), wasMarked_(threadMarked()), taken_(tracker_.lock()) {
        setThreadMark(true);
    }
    ~LockScope() {
        setThreadMark(wasMarked_);
        if (taken_)
            tracker_.release();
    }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    const MemoryDebug& tracker_;
    bool wasMarked_;
    bool taken_;
};
} // namespace ZQ
