// Platform layer: the machine's hardware inventory, in the shape of the Windows management
// service (WMI): a connection, then the instances of a class, each giving one named property.
// A property value is null, a 32-bit integer, a text or an array of 32-bit integers.
//
// On Linux the inventory comes from sysfs (`SysfsWmiProvider`), which knows these classes:
// - "Win32_VideoController": the PCI display controllers (class 0x03), with "PNPDeviceID"
//   ("PCI\\VEN_vvvv&DEV_dddd&SUBSYS_ssssSSSS&REV_rr\\slot", hexadecimal in capitals) and
//   "AdapterRAM" (the driver's total video memory in bytes where it tells it, capped at 32
//   bits; null otherwise);
// - "Win32_SystemEnclosure": one enclosure whose "ChassisTypes" holds the DMI chassis type;
// - "Win32_Battery": the system's batteries and UPS units, "Name" being the model name (or the
//   supply's name), with "UPS" in front for a UPS whose name does not say so;
// - "Win32_PhysicalMemory": the installed memory modules of the SMBIOS tables, "FormFactor"
//   mapped to the management class's numbers (8 DIMM, 12 SODIMM, ...); the tables are readable
//   by the administrator only, so other users see no module.
// Every text read there is outside data: an unreadable or malformed attribute makes its
// property unreadable (or its instance absent), never an error of the whole inventory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {
using WmiValue = std::variant<std::monostate, std::int32_t, std::string, std::vector<std::int32_t>>;
// The property of each instance, in enumeration order; std::nullopt where it could not be read.
using WmiInstances = std::vector<std::optional<WmiValue>>;

class WmiProvider {
public:
    virtual ~WmiProvider() = default;
    // Whether the inventory can be reached at all.
    virtual bool connect() = 0;
    // Every instance of `className` with its `property`; std::nullopt when the class cannot be
    // enumerated.
    virtual std::optional<WmiInstances> enumerate(std::string_view className, std::string_view property) = 0;
};

// The inventory read from the tree whose "sys" folder stands for /sys ("" for the real one).
class SysfsWmiProvider final : public WmiProvider {
public:
    explicit SysfsWmiProvider(std::string root = {}) : root_(std::move(root)) {}
    bool connect() override;
    std::optional<WmiInstances> enumerate(std::string_view className, std::string_view property) override;

private:
    WmiInstances videoControllers(std::string_view property) const;
    WmiInstances enclosures(std::string_view property) const;
    WmiInstances batteries(std::string_view property) const;
    WmiInstances memoryModules(std::string_view property) const;

    std::string root_;
};

// The system's inventory provider.
std::unique_ptr<WmiProvider> makeWmiProvider();

// The readers of sysfs texts the provider uses, each taking the whole text of one attribute.
namespace wmi_sysfs {
// A hexadecimal attribute ("0x10de\n"); std::nullopt unless it is one number not above `max`.
std::optional<std::uint32_t> parseHex(std::string_view text, std::uint32_t max);
// A decimal attribute ("10\n") within 32 signed bits.
std::optional<std::int32_t> parseDecimal(std::string_view text);
// Whether a PCI class attribute names a display controller (base class 0x03).
bool isDisplayControllerClass(std::string_view classText);

struct PciIdentity {
    std::string_view vendor, device, subsystemVendor, subsystemDevice, revision;
};
// The device id text of a PCI function at `slot` from its attributes; std::nullopt when the
// vendor or device is unreadable. Unreadable subsystem and revision attributes count as 0.
std::optional<std::string> pnpDeviceIdOf(const PciIdentity& identity, std::string_view slot);

// The 32-bit video memory figure of a byte count attribute: the count capped at 0xFFFFFFFF,
// carried in a signed 32-bit value as the management property is.
std::optional<std::int32_t> adapterRamOf(std::string_view bytesText);

// A memory device record of the SMBIOS tables (type 17).
struct MemoryDevice {
    bool installed = false;      // a module sits in the slot
    std::int32_t formFactor = 0; // in the management class's numbers; 0 unknown
};
// std::nullopt when the bytes are not a whole memory device record.
std::optional<MemoryDevice> memoryDeviceOf(std::span<const std::uint8_t> record);
} // namespace wmi_sysfs
} // namespace platform
