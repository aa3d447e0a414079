// Windowing display modes: one exclusive-fullscreen mode of one adapter output, built from the
// render device's description of that output.
#pragma once

#include <cstdint>

#include "ari/device/device_info.hpp"
#include "cstdrq/unique_id.hpp"

namespace ZQ::Windowing {

class DisplayMode {
public:
    // The empty mode.
    DisplayMode();
    // Entry `modeIndex` of the output's display modes; it must exist and not be empty.
    DisplayMode(const ari::device::DeviceInfo& deviceInfo, int32_t modeIndex);
    DisplayMode(const UniqueID& adapterIdentifier, int32_t adapterOutputIndex, int32_t modeIndex,
                const ari::device::DisplayMode& mode);

    // No width, no height or no format.
    bool isEmpty() const;

    // Equality compares the device mode (without its refresh value), the adapter, the output and
    // the mode index. The order compares the device mode, the output, the mode index and then
    // the adapter, so that modes of two adapters never share an entry of an ordered container.
    friend bool operator==(const DisplayMode& a, const DisplayMode& b);
    friend bool operator<(const DisplayMode& a, const DisplayMode& b);

    ari::device::DisplayMode deviceMode_;
    UniqueID adapterIdentifier_;
    int32_t adapterOutputIndex_ = 0;
    int32_t modeIndex_ = 0;
};

} // namespace ZQ::Windowing
