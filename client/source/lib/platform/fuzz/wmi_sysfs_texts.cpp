// Fuzz harness of the readers of sysfs texts behind the hardware inventory: the first input
// byte chooses the reader, the rest is the attribute's text (or record bytes). For the device
// id, the text is split at its first two line ends into vendor, device and the slot name.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/wmi.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::wmi_sysfs;
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 6) {
    case 0:
        (void)parseHex(text, 0xFFFF);
        break;
    case 1:
        (void)parseDecimal(text);
        break;
    case 2:
        (void)isDisplayControllerClass(text);
        break;
    case 3: {
        const std::size_t first = text.find('\n');
        const std::string_view vendor = text.substr(0, first);
        const std::string_view rest = first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
        const std::size_t second = rest.find('\n');
        const std::string_view device = rest.substr(0, second);
        const std::string_view slot = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
        (void)pnpDeviceIdOf({vendor, device, text, text, text}, slot);
        break;
    }
    case 4:
        (void)adapterRamOf(text);
        break;
    default:
        (void)memoryDeviceOf(std::span<const std::uint8_t>(data + 1, size - 1));
        break;
    }
    return 0;
}
