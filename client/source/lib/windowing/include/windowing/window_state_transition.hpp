// The move of a window from one description to the next while the device is reset for it.
#pragma once

#include "windowing/windowing_types.hpp"

namespace ZQ::Windowing {

class WindowStateTransition {
public:
    // Not in progress; the descriptions are read only while one is.
    void startTransition(const WindowDesc& from, const WindowDesc& to);
    void endTransition();
    bool isInProgress() const { return inProgress_; }
    WindowDesc fromDesc() const;
    WindowDesc toDesc() const;
    void updateToDesc(const WindowDesc& desc);

private:
    WindowDesc fromDesc_;
    WindowDesc toDesc_;
    bool inProgress_ = false;
};

} // namespace ZQ::Windowing
