// Tavi::HeldBuffer: a GPU buffer with a shared owner, as updates and bindings take it, together
// with what its holder's last creation left. A creation the device refused, because of its state or
// by its own answer while usable (its memory exhausted), is no failure: the refusal travels with
// the holder's empty buffer, so that every use answers as not made (an update records nothing, an
// indexed draw over it is skipped) until the owner makes it again, while a use of a buffer nobody
// asked for stays the caller's error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "xjfx/render_context_interface.hpp"

namespace ari {
class Buffer;
}

namespace Tavi {

enum class BufferMaking : uint8_t {
    // No creation asked, or the buffer released: a use that needs the buffer is the caller's error.
    NOT_ASKED,
    // The buffer is held.
    MADE,
    // The device made none because of the state it was in (lost, released, not back yet).
    REFUSED_IN_STATE,
    // The usable device refused it without a loss (logged as an error where it refused).
    REFUSED_BY_THE_DEVICE,
};

class HeldBuffer {
public:
    // A caller's own buffer, or none.
    HeldBuffer(std::shared_ptr<ari::Buffer> buffer)
        : buffer_(std::move(buffer)), making_(buffer_ != nullptr ? BufferMaking::MADE : BufferMaking::NOT_ASKED) {}
    HeldBuffer(std::nullptr_t) : HeldBuffer(std::shared_ptr<ari::Buffer>()) {}
    // What a holder's creation left: its buffer, or without one the device's answer in the state
    // it was in when it refused.
    static HeldBuffer ofCreation(std::shared_ptr<ari::Buffer> buffer, Xjfx::DeviceAnswer answer) {
        HeldBuffer held(std::move(buffer));
        if (held.buffer_ == nullptr) {
            switch (answer) {
            case Xjfx::DeviceAnswer::MAKES_NONE:
                held.making_ = BufferMaking::REFUSED_IN_STATE;
                break;
            case Xjfx::DeviceAnswer::REFUSED:
                held.making_ = BufferMaking::REFUSED_BY_THE_DEVICE;
                break;
            case Xjfx::DeviceAnswer::MAKES_OBJECTS:
                break;
            }
        }
        return held;
    }

    const std::shared_ptr<ari::Buffer>& buffer() const { return buffer_; }
    BufferMaking making() const { return making_; }
    // Whether a use answers as not made, with nothing checked or recorded: only for a refusal of
    // the device. Without a buffer otherwise, a use meets the caller's checks.
    bool answersAsNotMade() const {
        switch (making_) {
        case BufferMaking::REFUSED_IN_STATE:
        case BufferMaking::REFUSED_BY_THE_DEVICE:
            return true;
        case BufferMaking::NOT_ASKED:
        case BufferMaking::MADE:
            return false;
        }
        return false;
    }

private:
    std::shared_ptr<ari::Buffer> buffer_;
    BufferMaking making_;
};

} // namespace Tavi
