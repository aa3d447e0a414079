// The factory the init job makes its device with: the null device, unless a test has put its own
// device in place. Test support, not part of the renderer's interface.
#pragma once

#include <functional>
#include <memory>

#include "ari/device/interface.hpp"

namespace Tavi::detail {

// Answers the new device, or null when it cannot be made.
using DeviceFactory = std::function<std::unique_ptr<ari::device::Interface>()>;

// Replaces the factory for the devices made from now on; an empty function restores the null
// device.
void setDeviceFactoryForTesting(DeviceFactory factory);

std::unique_ptr<ari::device::Interface> createDevice();

} // namespace Tavi::detail
