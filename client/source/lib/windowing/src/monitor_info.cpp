/*
 * Pairs a device display mode with the adapter, output and list index it came from, and gives such
 * modes an emptiness test, equality and an order. One constructor picks the mode out of a device's
 * list, the other takes its parts as given.
 */
#include "windowing/monitor_info.hpp"

#include <tuple>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ZQ::Windowing {

DisplayMode::DisplayMode() {
    ZQ_GUARD;
    RQ_ASSERT(isEmpty());
}

DisplayMode::DisplayMode(const ari::device::DeviceInfo& deviceInfo, int32_t modeIndex) {
    ZQ_GUARD;
    RQ_ASSERT(modeIndex >= 0 && modeIndex < static_cast<int32_t>(deviceInfo.displayModes_.size()));
    deviceMode_ = deviceInfo.displayModes_[static_cast<size_t>(modeIndex)];
    adapterIdentifier_ = deviceInfo.identifier_.deviceIdentifier_;
    adapterOutputIndex_ = deviceInfo.adapterOutputIndex_;
    modeIndex_ = modeIndex;
    RQ_ASSERT(!isEmpty());
}

DisplayMode::DisplayMode(const UniqueID& adapterIdentifier, int32_t adapterOutputIndex, int32_t modeIndex,
                         const ari::device::DisplayMode& mode)
    : deviceMode_(mode), adapterIdentifier_(adapterIdentifier), adapterOutputIndex_(adapterOutputIndex),
      modeIndex_(modeIndex) {
    ZQ_GUARD;
    RQ_ASSERT(modeIndex >= 0);
}

bool DisplayMode::isEmpty() const {
    return deviceMode_.width_ == 0 || deviceMode_.height_ == 0 || deviceMode_.format_ == ari::ResourceFormat::UNKNOWN;
}

bool operator==(const DisplayMode& a, const DisplayMode& b) {
    return a.deviceMode_ == b.deviceMode_ && a.adapterIdentifier_ == b.adapterIdentifier_ &&
           a.adapterOutputIndex_ == b.adapterOutputIndex_ && a.modeIndex_ == b.modeIndex_;
}

// The device mode decides first, tried in both directions because the other fields matter only
// when neither is less. Then output 0, mode 5 comes before output 1, mode 2, and the adapter
// identifier breaks the last tie. These are the same four fields operator== compares.
bool operator<(const DisplayMode& a, const DisplayMode& b) {
    if (a.deviceMode_ < b.deviceMode_) {
        return true;
    }
    if (b.deviceMode_ < a.deviceMode_) {
        return false;
    }
    return std::tie(a.adapterOutputIndex_, a.modeIndex_, a.adapterIdentifier_) <
           std::tie(b.adapterOutputIndex_, b.modeIndex_, b.adapterIdentifier_);
}

} // namespace ZQ::Windowing
