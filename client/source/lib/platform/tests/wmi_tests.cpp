/*
 * Builds small imitation sysfs trees in a temporary directory and checks what the platform queries
 * answer from them. Most tests write attribute files first, then point a SysfsWmiProvider at the
 * directory and compare enumerate() results. Three outcomes are kept apart: std::nullopt for the
 * whole call (unknown class), std::nullopt for one instance (its property cannot be read) and an
 * empty WmiValue (no usable value). The parsers behind the provider are also called directly for
 * their limits, and the last test asks the real machine instead of a tree.
 */
#include "platform/wmi.hpp"

#include <gtest/gtest.h>

#include "platform/power_status.hpp"
#include "platform/process_info.hpp"
#include "platform/processor_id.hpp"
#include "testing/temp_dir.hpp"

namespace {
using meshfold::testing::TempDir;
using platform::SysfsWmiProvider;
using platform::WmiInstances;
using platform::WmiValue;

// A PCI function of the tree: its class and identity attributes, as the kernel writes them.
void writePciFunction(const TempDir& root, const std::string& slot, const std::string& pciClass,
                      const std::string& vendor, const std::string& device) {
    const std::string base = "sys/bus/pci/devices/" + slot + "/";
    root.writeFile(base + "class", pciClass + "\n");
    root.writeFile(base + "vendor", vendor + "\n");
    root.writeFile(base + "device", device + "\n");
    // Both subsystem ids and the revision are the same for each function written, so expected
    // device ids differ only in vendor, device and slot.
    root.writeFile(base + "subsystem_vendor", "0x1458\n");
    root.writeFile(base + "subsystem_device", "0x11bf\n");
    root.writeFile(base + "revision", "0xa1\n");
}

// Writes the supply's type and at most one more attribute; with `extra` left empty, `value` is
// ignored.
void writeSupply(const TempDir& root, const std::string& name, const std::string& type, const std::string& extra = {},
                 const std::string& value = {}) {
    const std::string base = "sys/class/power_supply/" + name + "/";
    root.writeFile(base + "type", type + "\n");
    if (!extra.empty())
        root.writeFile(base + extra, value + "\n");
}

// Builds a raw record whose stated length is `length`, with the size little-endian at 0x0C: 8192
// (0x2000) is stored as 0x00, 0x20.
std::string memoryRecord(std::uint8_t length, std::uint16_t size, std::uint8_t formFactor) {
    // The buffer reaches past offset 0x0E even for a smaller stated length, so the writes below
    // stay in bounds; a length of 0x0E therefore leaves the form factor byte present but outside
    // the stated record.
    std::string record(std::max<std::size_t>(length, 0x0F) + 2, '\0');
    record[0] = 17;
    record[1] = static_cast<char>(length);
    record[0x0C] = static_cast<char>(size & 0xFF);
    record[0x0D] = static_cast<char>(size >> 8);
    record[0x0E] = static_cast<char>(formFactor);
    return record;
}

TEST(SysfsWmiProvider, DisplayControllersGiveTheirDeviceIdAndVideoMemory) {
    TempDir root;
    writePciFunction(root, "0000:00:02.0", "0x030000", "0x8086", "0x3e9b");
    writePciFunction(root, "0000:00:1f.3", "0x040300", "0x8086", "0xa348"); // audio: not listed
    writePciFunction(root, "0000:01:00.0", "0x030200", "0x1002", "0x73bf");
    root.writeFile("sys/bus/pci/devices/0000:01:00.0/mem_info_vram_total", "17163091968\n");
    root.writeFile("sys/bus/pci/devices/0000:00:02.0/mem_info_vram_total", "268435456\n");

    SysfsWmiProvider provider(root.path());
    ASSERT_TRUE(provider.connect());
    const std::optional<WmiInstances> ids = provider.enumerate("Win32_VideoController", "PNPDeviceID");
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 2u);
    // The subsystem part puts the device before the vendor: 0x11bf and 0x1458 give 11BF1458, in
    // upper case.
    EXPECT_EQ((*ids)[0], WmiValue(std::string("PCI\\VEN_8086&DEV_3E9B&SUBSYS_11BF1458&REV_A1\\0000:00:02.0")));
    EXPECT_EQ((*ids)[1], WmiValue(std::string("PCI\\VEN_1002&DEV_73BF&SUBSYS_11BF1458&REV_A1\\0000:01:00.0")));

    const std::optional<WmiInstances> memory = provider.enumerate("Win32_VideoController", "AdapterRAM");
    ASSERT_TRUE(memory);
    ASSERT_EQ(memory->size(), 2u);
    EXPECT_EQ((*memory)[0], WmiValue(std::int32_t{268435456}));
    // 17163091968 exceeds the unsigned 32-bit maximum of 4294967295, so the capped value has all
    // bits set and reads as -1 in a signed 32-bit integer.
    EXPECT_EQ((*memory)[1], WmiValue(std::int32_t{-1})) << "16 GiB is capped at 32 bits";
}

TEST(SysfsWmiProvider, EnclosureBatteriesAndMemoryModules) {
    TempDir root;
    root.writeFile("sys/class/dmi/id/chassis_type", "10\n");
    writeSupply(root, "AC", "Mains", "online", "1");
    writeSupply(root, "BAT0", "Battery", "model_name", "5B10W13930");
    writeSupply(root, "BAT1", "Battery");
    writeSupply(root, "hidpp_battery_0", "Battery", "scope", "Device");
    writeSupply(root, "ups0", "UPS", "model_name", "Back-750");
    root.writeFile("sys/firmware/dmi/entries/17-0/raw", memoryRecord(0x28, 8192, 0x0D));
    root.writeFile("sys/firmware/dmi/entries/17-1/raw", memoryRecord(0x28, 0, 0x0D)); // empty slot
    root.writeFile("sys/firmware/dmi/entries/17-2/raw", memoryRecord(0x28, 8192, 0x09));
    root.writeFile("sys/firmware/dmi/entries/17-3/raw", memoryRecord(0x0E, 8192, 0x0D)); // too short
    root.writeFile("sys/firmware/dmi/entries/16-0/raw", memoryRecord(0x28, 8192, 0x0D));

    SysfsWmiProvider provider(root.path());
    EXPECT_EQ(provider.enumerate("Win32_SystemEnclosure", "ChassisTypes"),
              WmiInstances{WmiValue(std::vector<std::int32_t>{10})});
    // BAT1 has no model name and falls back to its directory name, a UPS gets a "UPS " prefix, and
    // the mains supply and the battery with scope "Device" are left out.
    EXPECT_EQ(provider.enumerate("Win32_Battery", "Name"),
              (WmiInstances{WmiValue(std::string("5B10W13930")), WmiValue(std::string("BAT1")),
                            WmiValue(std::string("UPS Back-750"))}));
    // Form factors are translated, not copied: 0x0D becomes 12 and 0x09 becomes 8. The empty slot
    // gives no instance, while the short record still counts as one that cannot be read. Entry
    // 16-0 is left out although its type byte is 17.
    EXPECT_EQ(provider.enumerate("Win32_PhysicalMemory", "FormFactor"),
              (WmiInstances{WmiValue(std::int32_t{12}), WmiValue(std::int32_t{8}), std::nullopt}));
    EXPECT_EQ(provider.enumerate("Win32_Battery", "Chemistry"),
              (WmiInstances{std::nullopt, std::nullopt, std::nullopt}))
        << "a property the provider does not know cannot be read";
    EXPECT_EQ(provider.enumerate("Win32_Processor", "Name"), std::nullopt) << "an unknown class is not enumerated";
}

TEST(SysfsWmiProvider, AnEmptyOrMissingTreeHasNoInstances) {
    TempDir root;
    SysfsWmiProvider missing(root.join("absent"));
    EXPECT_FALSE(missing.connect());
    // A bare "sys" directory is enough for connect() to succeed.
    root.makeDir("sys");
    SysfsWmiProvider empty(root.path());
    EXPECT_TRUE(empty.connect());
    for (const char* className : {"Win32_VideoController", "Win32_SystemEnclosure", "Win32_Battery"}) {
        // A known class with nothing to list gives an empty list, not the std::nullopt of an
        // unknown class.
        EXPECT_EQ(empty.enumerate(className, "Name"), WmiInstances{}) << className;
    }
}

TEST(SysfsWmiProvider, MalformedAttributesReadAsNothing) {
    TempDir root;
    writePciFunction(root, "0000:00:02.0", "0x030000", "0x8086zz", "0x3e9b");
    writePciFunction(root, "0000:00:03.0", "display", "0x8086", "0x3e9b");
    writePciFunction(root, "0000:00:04.0", "0x030000", "0x18086", "0x3e9b");
    root.writeFile("sys/bus/pci/devices/0000:00:02.0/mem_info_vram_total", "-5\n");
    root.writeFile("sys/class/dmi/id/chassis_type", "99999999999\n");
    SysfsWmiProvider provider(root.path());
    // The function with class "display" is not listed. The other two are, but their ids cannot be
    // built: "0x8086zz" has trailing characters and 0x18086 does not fit in 16 bits.
    EXPECT_EQ(provider.enumerate("Win32_VideoController", "PNPDeviceID"), (WmiInstances{std::nullopt, std::nullopt}));
    // A negative amount and a missing file both read as an empty value.
    EXPECT_EQ(provider.enumerate("Win32_VideoController", "AdapterRAM"), (WmiInstances{WmiValue(), WmiValue()}));
    EXPECT_EQ(provider.enumerate("Win32_SystemEnclosure", "ChassisTypes"), WmiInstances{WmiValue()});
}

TEST(WmiSysfsTexts, NumbersAndRecords) {
    using namespace platform::wmi_sysfs;
    EXPECT_EQ(parseHex("0x10de\n", 0xFFFF), 0x10DEu);
    EXPECT_EQ(parseHex(" 10DE ", 0xFFFF), 0x10DEu);
    // "0x10de0" is well formed but above the 0xFFFF limit passed in; the last text must be refused
    // rather than wrap around.
    for (const char* bad : {"", "0x", "0x-1", "0x10de0", "+10", "10 de", "0xffffffffffffffffff"})
        EXPECT_EQ(parseHex(bad, 0xFFFF), std::nullopt) << bad;
    EXPECT_EQ(parseDecimal("2147483647"), INT32_MAX);
    EXPECT_EQ(parseDecimal("2147483648"), std::nullopt);
    EXPECT_EQ(adapterRamOf("1048575"), 1048575);
    EXPECT_TRUE(isDisplayControllerClass("0x038000"));
    // The base class is the top byte of a 24-bit code, so 0x0300 reads as 0x000300, whose base
    // class is 0.
    EXPECT_FALSE(isDisplayControllerClass("0x0300"));

    // 0x0F is the smallest stated length that still covers the form factor at 0x0E.
    const std::string whole = memoryRecord(0x0F, 1, 0x0D);
    const auto bytes = [](const std::string& text) {
        // The span borrows the string's bytes; the temporaries passed below live until the end of
        // their full expression, which covers the call.
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    ASSERT_TRUE(memoryDeviceOf(bytes(whole)));
    EXPECT_EQ(memoryDeviceOf(bytes(whole))->formFactor, 12);
    EXPECT_FALSE(memoryDeviceOf(bytes(whole.substr(0, 0x0E))));
    std::string overstated = whole;
    // The record holds 17 bytes and now claims 18.
    overstated[1] = static_cast<char>(whole.size() + 1);
    EXPECT_FALSE(memoryDeviceOf(bytes(overstated))) << "stated length beyond the bytes";
    // An unlisted form factor code gives 0 instead of failing the record.
    EXPECT_EQ(memoryDeviceOf(bytes(memoryRecord(0x0F, 1, 0x7F)))->formFactor, 0);
}

TEST(PowerStatus, MainsSupplyTellsTheACLine) {
    struct Case {
        const char* online;
        bool listed;
        std::uint8_t acLine;
    };
    // An unreadable "online" still counts as a listed supply, with 255 for the line state; without
    // a mains supply the call returns false, even though BAT0 exists.
    const Case cases[] = {{"1", true, 1}, {"0", true, 0}, {"?", true, 255}, {nullptr, false, 0}};
    for (const Case& c : cases) {
        TempDir root;
        writeSupply(root, "BAT0", "Battery");
        if (c.online)
            writeSupply(root, "AC", "Mains", "online", c.online);
        platform::system::PowerStatus status;
        // Starting from 7, a value no case expects, shows that the call sets the field even when
        // it returns false.
        status.acLineStatus = 7;
        EXPECT_EQ(platform::system::powerStatusUnder(root.path(), status), c.listed);
        EXPECT_EQ(status.acLineStatus, c.acLine);
    }
}

TEST(ProcessorAndProcess, RealAnswers) {
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_GE(platform::cpuid(0).eax, 1u) << "every x86 processor has leaf 1";
    EXPECT_NE(platform::cpuid(1).eax, 0u);
#else
    EXPECT_EQ(platform::cpuid(0).ebx, 0u);
#endif
    // Some x86 processors answer an out-of-range basic leaf with the data of the highest one, so
    // zeros here depend on the wrapper checking the range.
    EXPECT_EQ(platform::cpuid(0x7FFFFFFF).eax, 0u) << "a leaf beyond the highest answers zeros";
    // In a 32-bit build the answer depends on the host system, so only 64-bit builds check it.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(platform::isWow64Process(), std::optional<bool>(false)) << "a 64-bit process never runs under it";
    }
}
} // namespace
