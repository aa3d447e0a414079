/*
 * Answers WMI-style queries for a class and one property from files under /sys. enumerate picks
 * the class, and a walk over the matching directory or file gives one entry per instance, holding
 * the property's value. The helpers in wmi_sysfs turn attribute text and raw firmware records into
 * numbers and identifiers without touching files. An instance whose property is not known here
 * still takes its place in the list, so the number of entries does not depend on the property
 * asked for.
 */
#include "platform/wmi.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "sysfs.hpp"

namespace platform {
namespace wmi_sysfs {
namespace {
// The number of a text, in `base`, without a sign; std::nullopt unless all of it is the number.
std::optional<std::uint64_t> wholeNumber(std::string_view text, int base) {
    // from_chars takes no plus sign, no blanks and no 0x prefix, so callers trim and strip first.
    // A minus sign fails because the value is unsigned.
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc{} || at != end)
        return std::nullopt;
    return value;
}

// Pads with zeros but never cuts: 0x3E9 with 4 digits gives "03E9". A 32-bit value needs at most 8
// digits, so the buffer holds it as long as the width stays below 16.
std::string hexText(std::uint32_t value, int digits) {
    char text[16] = {};
    std::snprintf(text, sizeof(text), "%0*X", digits, value);
    return text;
}

// SMBIOS memory form factors (1 based) in the numbers of the management class.
constexpr std::array<std::int32_t, 16> kFormFactorOfSmbios = {
    1,  // other
    0,  // unknown
    7,  // SIMM
    2,  // SIP
    0,  // chip
    3,  // DIP
    4,  // ZIP
    6,  // proprietary card
    8,  // DIMM
    9,  // TSOP
    0,  // row of chips
    11, // RIMM
    12, // SODIMM
    13, // SRIMM
    0,  // FB-DIMM
    0,  // die
};

constexpr std::uint8_t kMemoryDeviceType = 17;
constexpr std::size_t kSizeOffset = 0x0C;
constexpr std::size_t kFormFactorOffset = 0x0E;
} // namespace

// For "0x10af\n" the line end and the prefix go and 0x10AF is left. A bare "0x" keeps its prefix
// and then fails as a number. A value above max is refused, not cut.
std::optional<std::uint32_t> parseHex(std::string_view text, std::uint32_t max) {
    text = sysfs::trimmed(text);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    const std::optional<std::uint64_t> value = wholeNumber(text, 16);
    if (!value || *value > max)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::int32_t> parseDecimal(std::string_view text) {
    const std::optional<std::uint64_t> value = wholeNumber(sysfs::trimmed(text), 10);
    if (!value || *value > static_cast<std::uint64_t>(INT32_MAX))
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

bool isDisplayControllerClass(std::string_view classText) {
    const std::optional<std::uint32_t> value = parseHex(classText, 0xFFFFFF);
    // The class code has three bytes with the base class on top: 0x030200 shifted by 16 gives 0x03
    // and matches, while 0x040300 gives 0x04 and does not.
    return value && (*value >> 16) == 0x03;
}

// Vendor 0x1234, device 0xabcd, subsystem vendor 0x11, subsystem device 0x22, revision 0xa and
// slot 0000:01:00.0 give PCI\VEN_1234&DEV_ABCD&SUBSYS_00220011&REV_0A\0000:01:00.0. The subsystem
// device comes before its vendor. Vendor and device are required; the other numbers fall back to
// 0.
std::optional<std::string> pnpDeviceIdOf(const PciIdentity& identity, std::string_view slot) {
    const std::optional<std::uint32_t> vendor = parseHex(identity.vendor, 0xFFFF);
    const std::optional<std::uint32_t> device = parseHex(identity.device, 0xFFFF);
    if (!vendor || !device)
        return std::nullopt;
    const std::uint32_t subsystemVendor = parseHex(identity.subsystemVendor, 0xFFFF).value_or(0);
    const std::uint32_t subsystemDevice = parseHex(identity.subsystemDevice, 0xFFFF).value_or(0);
    const std::uint32_t revision = parseHex(identity.revision, 0xFF).value_or(0);
    std::string id = "PCI\\VEN_" + hexText(*vendor, 4) + "&DEV_" + hexText(*device, 4) + "&SUBSYS_" +
                     hexText(subsystemDevice, 4) + hexText(subsystemVendor, 4) + "&REV_" + hexText(revision, 2) + "\\";
    for (char c : slot)
        id += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return id;
}

std::optional<std::int32_t> adapterRamOf(std::string_view bytesText) {
    const std::optional<std::uint64_t> bytes = wholeNumber(sysfs::trimmed(bytesText), 10);
    if (!bytes)
        return std::nullopt;
    // Sizes beyond 32 bits are capped, not wrapped, so 8 GiB does not turn into 0. The bits are
    // then handed on as a signed number: 2 GiB reads as -2147483648 and a capped size as -1. A
    // reader gets the size back by casting to unsigned.
    const std::uint32_t capped = *bytes > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(*bytes);
    return static_cast<std::int32_t>(capped);
}

std::optional<MemoryDevice> memoryDeviceOf(std::span<const std::uint8_t> record) {
    // The formatted part must be there up to the form factor, and its stated length must lie
    // within the bytes read.
    if (record.size() <= kFormFactorOffset || record[0] != kMemoryDeviceType)
        return std::nullopt;
    const std::size_t length = record[1];
    // Also keeps the reads below inside the formatted part, so they cannot pick up bytes of the
    // strings that follow it.
    if (length <= kFormFactorOffset || length > record.size())
        return std::nullopt;
    MemoryDevice device;
    // A little-endian 16-bit word: the bytes 00 40 give 0x4000. Only zero matters here, as it
    // marks an empty slot.
    const std::uint32_t size = record[kSizeOffset] | (static_cast<std::uint32_t>(record[kSizeOffset + 1]) << 8);
    device.installed = size != 0;
    const std::uint8_t formFactor = record[kFormFactorOffset];
    // The table starts at code 1, hence the minus one: code 9 reads entry 8, which is 8 for DIMM.
    // A code outside the table leaves the field at its default.
    if (formFactor >= 1 && formFactor <= kFormFactorOfSmbios.size())
        device.formFactor = kFormFactorOfSmbios[formFactor - 1];
    return device;
}
} // namespace wmi_sysfs

namespace {
// The text comes back untrimmed, with its line end; the parsing helpers trim it themselves.
std::string attributeOr(const std::string& path, std::string fallback = {}) {
    std::optional<std::string> text = sysfs::readAttribute(path);
    return text ? std::move(*text) : std::move(fallback);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
} // namespace

bool SysfsWmiProvider::connect() {
    std::error_code error;
    // The overload with an error code makes a missing or unreadable path answer false instead of
    // throwing.
    return std::filesystem::is_directory(root_ + "/sys", error);
}

// Names are compared exactly, case included. An unknown class gives nullopt, while a known class
// with nothing found gives an empty list.
std::optional<WmiInstances> SysfsWmiProvider::enumerate(std::string_view className, std::string_view property) {
    if (className == "Win32_VideoController")
        return videoControllers(property);
    if (className == "Win32_SystemEnclosure")
        return enclosures(property);
    if (className == "Win32_Battery")
        return batteries(property);
    if (className == "Win32_PhysicalMemory")
        return memoryModules(property);
    return std::nullopt;
}

WmiInstances SysfsWmiProvider::videoControllers(std::string_view property) const {
    const std::string directory = root_ + "/sys/bus/pci/devices";
    WmiInstances instances;
    for (const fs::PathComponent& slot : sysfs::listNames(directory)) {
        const std::string base = fs::joinPath(directory, slot) + "/";
        if (!wmi_sysfs::isDisplayControllerClass(attributeOr(base + "class")))
            continue;
        // Stays unset for an unknown property, and for PNPDeviceID when the vendor or device
        // number cannot be read. AdapterRAM differs: without a usable size it holds a default
        // WmiValue.
        std::optional<WmiValue> value;
        if (property == "PNPDeviceID") {
            const std::string vendor = attributeOr(base + "vendor");
            const std::string device = attributeOr(base + "device");
            const std::string subsystemVendor = attributeOr(base + "subsystem_vendor");
            const std::string subsystemDevice = attributeOr(base + "subsystem_device");
            const std::string revision = attributeOr(base + "revision");
            if (std::optional<std::string> id =
                    wmi_sysfs::pnpDeviceIdOf({vendor, device, subsystemVendor, subsystemDevice, revision}, slot.text()))
                value = std::move(*id);
        } else if (property == "AdapterRAM") {
            const std::optional<std::string> vram = sysfs::readAttribute(base + "mem_info_vram_total");
            const std::optional<std::int32_t> bytes = vram ? wmi_sysfs::adapterRamOf(*vram) : std::nullopt;
            value = bytes ? WmiValue(*bytes) : WmiValue();
        }
        instances.push_back(std::move(value));
    }
    return instances;
}

WmiInstances SysfsWmiProvider::enclosures(std::string_view property) const {
    const std::optional<std::string> text = sysfs::readAttribute(root_ + "/sys/class/dmi/id/chassis_type");
    // Without the file there is no enclosure at all; with it there is exactly one, even if its
    // number cannot be parsed.
    if (!text)
        return {};
    std::optional<WmiValue> value;
    if (property == "ChassisTypes") {
        const std::optional<std::int32_t> type = wmi_sysfs::parseDecimal(*text);
        // The property is an array in the management class, so the single type is wrapped in a
        // list of one.
        value = type ? WmiValue(std::vector<std::int32_t>{*type}) : WmiValue();
    }
    return {std::move(value)};
}

WmiInstances SysfsWmiProvider::batteries(std::string_view property) const {
    WmiInstances instances;
    for (const sysfs::PowerSupply& supply : sysfs::powerSupplies(root_)) {
        const bool ups = supply.type == "UPS";
        // Batteries of devices (mice, pens) are not the machine's.
        if (!(ups || (supply.type == "Battery" && supply.scope != "Device")))
            continue;
        std::optional<WmiValue> value;
        if (property == "Name") {
            // The model name is preferred, with the directory name as fallback. A UPS whose name
            // does not say so gets the prefix: "Model 5" becomes "UPS Model 5".
            std::string name = supply.modelName.empty() ? supply.name : supply.modelName;
            if (ups && !contains(name, "UPS"))
                name = "UPS " + name;
            value = std::move(name);
        }
        instances.push_back(std::move(value));
    }
    return instances;
}

WmiInstances SysfsWmiProvider::memoryModules(std::string_view property) const {
    const std::string directory = root_ + "/sys/firmware/dmi/entries";
    WmiInstances instances;
    for (const fs::PathComponent& entry : sysfs::listNames(directory)) {
        // Entry directories are named by record type and instance, such as 17-0. The dash in the
        // test keeps out types that merely begin with the same digits.
        if (entry.text().rfind("17-", 0) != 0)
            continue;
        const std::optional<std::string> raw = sysfs::readAttribute(fs::joinPath(directory, entry) + "/raw");
        if (!raw)
            continue;
        const std::optional<wmi_sysfs::MemoryDevice> device =
            wmi_sysfs::memoryDeviceOf({reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()});
        // Drops empty slots only. A record that cannot be decoded still counts as a module, with
        // its value unset.
        if (device && !device->installed)
            continue;
        std::optional<WmiValue> value;
        if (device && property == "FormFactor")
            value = device->formFactor;
        instances.push_back(std::move(value));
    }
    return instances;
}

std::unique_ptr<WmiProvider> makeWmiProvider() { return std::make_unique<SysfsWmiProvider>(); }
} // namespace platform
