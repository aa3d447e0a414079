// The guard every owner of events in the library holds against being deleted inside one of its
// own calls: a handler of an event the object raises, or code the object calls out to, deleting
// the object would leave the call going on in freed memory. Each public call that raises an event
// or calls out holds a Call for its whole length; the owner keeps a CallDepth member, whose
// destructor finds a deletion from inside such a call, which is fatal.
#pragma once

#include <cstdint>

#include "cstdrq/rq_assert.hpp"

namespace ZQ::Windowing {

class CallDepth {
public:
    // what: the fatal text, naming the object ("window object deleted inside one of its own calls").
    explicit CallDepth(const char* what) : what_(what) {}
    ~CallDepth() { RQ_ASSERT_TEXT(depth_ == 0, what_); }
    CallDepth(const CallDepth&) = delete;
    CallDepth& operator=(const CallDepth&) = delete;

    class Call {
    public:
        explicit Call(CallDepth& calls) : calls_(calls) { ++calls_.depth_; }
        ~Call() { --calls_.depth_; }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        CallDepth& calls_;
    };

private:
    const char* what_;
    uint32_t depth_ = 0;
};

} // namespace ZQ::Windowing
