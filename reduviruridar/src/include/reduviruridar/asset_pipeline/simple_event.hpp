// A manual- or auto-reset event that threads of the asset pipeline wait on: the rendezvous of the
// threads that wait for one answer of the asset server.
#pragma once

#include <cstdint>

#include "platform/sync_objects.hpp"

namespace XJ {

class SimpleEvent {
public:
    explicit SimpleEvent(bool manualReset) : event_(manualReset) {}
    virtual ~SimpleEvent() = default;
    SimpleEvent(const SimpleEvent&) = delete;
    SimpleEvent& operator=(const SimpleEvent&) = delete;

    void set() { event_.notify(); }
    void reset() { event_.reset(); }
    // True when the event was signalled within `timeoutMilliseconds`.
    virtual bool wait(std::uint32_t timeoutMilliseconds) { return event_.wait(timeoutMilliseconds); }

private:
    platform::Event event_;
};

} // namespace XJ
