/*
 * Checks the SystemSpecs getters for processor, memory, graphics, form factor and bitness against
 * scripted answers instead of the real machine. The fixture installs a fake platform and a fake
 * graphics device through the setters in `system_specs`; a test changes their fields, calls a
 * getter and compares the code or size it returns. The getters keep their answers in state shared
 * by the whole process, so tests reset it at their start, and pass `true` to a getter when a
 * changed source must be read again. Call counters in the fake platform show whether an answer
 * came from the store or from its source. The tests at the end use the default implementations,
 * one of them with only the clock replaced.
 */
#include "tavi/system_specs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

namespace {
using platform::WmiInstances;
using platform::WmiValue;

constexpr platform::CpuidRegisters kIntel{.eax = 0x16, .ebx = 0x756E6547, .ecx = 0x6C65746E, .edx = 0x49656E69};
constexpr platform::CpuidRegisters kAMD{.eax = 0x10, .ebx = 0x68747541, .ecx = 0x444D4163, .edx = 0x69746E65};

// An inventory of scripted classes: "Class.Property" to its instances; a class not listed has none.
struct Inventory {
    bool connects = true;
    // An entry holding `std::nullopt` stands for an enumeration that fails, while a missing entry
    // enumerates successfully to an empty list. The two take different paths through the getters,
    // so keep them apart when scripting a case.
    std::map<std::string, std::optional<WmiInstances>> requests;
};

class FakeWmi final : public platform::WmiProvider {
public:
    explicit FakeWmi(const Inventory& inventory) : inventory_(inventory) {}
    bool connect() override { return inventory_.connects; }
    std::optional<WmiInstances> enumerate(std::string_view className, std::string_view property) override {
        // The lookup is by the exact "Class.Property" text, so a misspelt key in a test goes
        // unnoticed and reads as a class without instances.
        const auto found = inventory_.requests.find(std::string(className) + "." + std::string(property));
        return found == inventory_.requests.end() ? WmiInstances{} : found->second;
    }

private:
    // Held by reference: the inventory must outlive the provider, and an entry changed later is
    // seen even by a provider that already exists.
    const Inventory& inventory_;
};

// The machine's answers, scripted. The high-resolution counter is a fake clock that moves by
// `counterStep` at each reading, and the time-stamp counter follows it at `cyclesPerTick`.
class FakePlatform final : public SystemSpecsPlatform {
public:
    platform::CpuidRegisters leaf0 = kIntel;
    uint32_t signature = 0x000906EA;
    bool hasCounter = true;
    // The defaults work out to 3000 MHz: 1000 ticks per second times 3,000,000 cycles per tick is
    // 3,000,000,000 cycles per second. With a step of 100 ticks, ten steps make one second.
    uint64_t frequency = 1000;
    uint64_t counter = 0;
    uint64_t counterStep = 100;
    uint64_t cycleBase = 0;
    uint64_t cyclesPerTick = 3'000'000;
    std::optional<platform::system::MemoryStatus> memory;
    uint32_t processors = 8;
    std::optional<platform::system::PowerStatus> power;
    std::optional<bool> wow64 = false;
    Inventory inventory;

    int cpuidCalls = 0;
    int counterReads = 0;
    int memoryCalls = 0;
    int connections = 0;

    platform::CpuidRegisters cpuid(uint32_t leaf) override {
        ++cpuidCalls;
        // Leaf 0 gives the vendor registers; any other leaf gives the signature in `eax` and zeros
        // elsewhere.
        return leaf == 0 ? leaf0 : platform::CpuidRegisters{.eax = signature};
    }
    // Reading the time-stamp counter does not move the clock. Only queryPerformanceCounter() does,
    // so cycles and ticks stay in exact proportion however the two reads are interleaved.
    uint64_t readTimeStampCounter() override { return cycleBase + counter * cyclesPerTick; }
    bool queryPerformanceFrequency(uint64_t& value) override {
        value = frequency;
        return hasCounter;
    }
    uint64_t queryPerformanceCounter() override {
        ++counterReads;
        counter += counterStep;
        return counter;
    }
    bool globalMemoryStatus(platform::system::MemoryStatus& status) override {
        // Counted before the outcome is known, so failed queries are included. The caching test
        // relies on this to see that a failed answer is asked for again.
        ++memoryCalls;
        if (memory)
            status = *memory;
        return memory.has_value();
    }
    uint32_t numberOfProcessors() override { return processors; }
    bool systemPowerStatus(platform::system::PowerStatus& status) override {
        if (power)
            status = *power;
        return power.has_value();
    }
    std::optional<bool> isWow64Process() override { return wow64; }
    std::unique_ptr<platform::WmiProvider> makeWmiProvider() override {
        // Counts the providers handed out, whether or not their connect() then succeeds.
        ++connections;
        return std::make_unique<FakeWmi>(inventory);
    }
};

// A scripted graphics device, unselected by default so that tests start on the inventory path.
// `selected` and `memory` are independent: a selected device without `memory` makes
// videoMemoryInfo() fail and leaves the three outputs untouched.
class FakeDevice final : public SystemSpecsGraphicsDevice {
public:
    bool selected = false;
    uint32_t vendor = 0x10DE;
    uint32_t device = 0x1C82;
    std::optional<std::array<uint64_t, 3>> memory;

    bool isDeviceSelected() override { return selected; }
    uint32_t vendorId() override { return vendor; }
    uint32_t deviceId() override { return device; }
    bool videoMemoryInfo(uint64_t& first, uint64_t& second, uint64_t& third) override {
        if (!memory)
            return false;
        first = (*memory)[0];
        second = (*memory)[1];
        third = (*memory)[2];
        return true;
    }
};

// Being a constant expression, it lets `int32_t{512 * kMiB}` compile: brace initialization accepts
// the narrowing only when the constant fits, so 1024 MiB works and 2048 MiB would not.
constexpr uint64_t kMiB = 1 << 20;

WmiValue text(const char* value) { return WmiValue(std::string(value)); }

class SystemSpecsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Answers left by an earlier test in the same process would otherwise be returned without
        // consulting the fakes.
        system_specs::resetForTesting();
        system_specs::setPlatformForTesting(&platform_);
        system_specs::setGraphicsDeviceForTesting(&device_);
    }
    void TearDown() override {
        // The fakes are members of the fixture and die with it, so the pointers must be cleared
        // here. The reset afterwards drops the answers computed from them, which tests outside
        // this fixture could otherwise read.
        system_specs::setPlatformForTesting(nullptr);
        system_specs::setGraphicsDeviceForTesting(nullptr);
        system_specs::resetForTesting();
    }

    void setVideoControllers(WmiInstances ids) {
        platform_.inventory.requests["Win32_VideoController.PNPDeviceID"] = std::move(ids);
    }

    FakePlatform platform_;
    FakeDevice device_;
};

TEST_F(SystemSpecsTest, ProcessorVendorSignatureAndCores) {
    struct Case {
        platform::CpuidRegisters leaf0;
        uint8_t vendor;
    };
    // The same three words with `ecx` and `edx` exchanged must not match: the position of each
    // register counts, not only the set of values. Unmatched and all-zero registers both give 3.
    platform::CpuidRegisters swapped = kIntel;
    std::swap(swapped.ecx, swapped.edx);
    const Case cases[] = {{kIntel, 1}, {kAMD, 2}, {swapped, 3}, {{}, 3}};
    for (const Case& c : cases) {
        platform_.leaf0 = c.leaf0;
        EXPECT_EQ(SystemSpecs::getCPUVendor(true), c.vendor);
    }
    EXPECT_EQ(SystemSpecs::getCPUInfo(), 0x000906EAu);
    EXPECT_EQ(SystemSpecs::getCPUCoresNum(), 8u);
}

TEST_F(SystemSpecsTest, AnswersAreCachedUntilRefreshedAndUnknownOnesComputedAgain) {
    platform_.leaf0 = kAMD;
    EXPECT_EQ(SystemSpecs::getCPUVendor(), 2);
    platform_.leaf0 = kIntel;
    // Taken after the source has changed but before the next request, so an equal count proves
    // that the second answer came from the store.
    const int calls = platform_.cpuidCalls;
    EXPECT_EQ(SystemSpecs::getCPUVendor(), 2) << "a known answer is kept";
    EXPECT_EQ(platform_.cpuidCalls, calls);
    EXPECT_EQ(SystemSpecs::getCPUVendor(true), 1);
    EXPECT_EQ(SystemSpecs::getCPUVendor(), 1);

    // A failed source leaves the marker, which is asked again at the next request.
    EXPECT_EQ(SystemSpecs::getPhysicalMemoryAmount(), 0u);
    EXPECT_EQ(SystemSpecs::getPhysicalMemoryAmount(), 0u);
    // Both failed requests reached the source. The successful one below makes it three, and the
    // request after that adds none, although the source by then reports 0.
    EXPECT_EQ(platform_.memoryCalls, 2);
    platform_.memory = platform::system::MemoryStatus{.totalPhysical = 16 * 1024 * kMiB};
    EXPECT_EQ(SystemSpecs::getPhysicalMemoryAmount(), 16384u);
    platform_.memory->totalPhysical = 0;
    EXPECT_EQ(SystemSpecs::getPhysicalMemoryAmount(), 16384u);
    EXPECT_EQ(platform_.memoryCalls, 3);

    // This value is also the marker for an unknown signature, so it cannot be told from a missing
    // answer and is not kept.
    platform_.signature = 0xFFFFFFFF;
    EXPECT_EQ(SystemSpecs::getCPUInfo(), 0xFFFFFFFFu);
    platform_.signature = 0x00A20F12;
    EXPECT_EQ(SystemSpecs::getCPUInfo(), 0x00A20F12u) << "the unknown signature is computed again";
}

TEST_F(SystemSpecsTest, FrequencyFromTheFakeCounterKeepsEveryCycleOfLargeCounts) {
    // Counts near 2^50 cycles: as single-precision values they are 2^27 apart, which would put
    // the answer at 2952 or 3087 MHz.
    platform_.cycleBase = (uint64_t{1} << 50) + 12345;
    EXPECT_EQ(SystemSpecs::getCPUFrequency(), 3000u);
    // The first reading is at tick 100, and a full second has passed at tick 1100, the eleventh
    // reading. The limit leaves one to spare.
    EXPECT_LE(platform_.counterReads, 12) << "one second of the fake clock, not of the real one";

    platform_.cyclesPerTick = 0; // a stopped time-stamp counter measures nothing
    // The refresh is needed because 3000 is already stored.
    EXPECT_EQ(SystemSpecs::getCPUFrequency(true), 0u);
}

TEST_F(SystemSpecsTest, AMissingCounterGivesNoFrequencyWithoutWaiting) {
    platform_.hasCounter = false;
    EXPECT_EQ(SystemSpecs::getCPUFrequency(), 0u);
    // Zero readings show that the getter gives up before it starts polling; polling a counter
    // without a usable frequency would have no defined end.
    EXPECT_EQ(platform_.counterReads, 0);
    platform_.hasCounter = true;
    EXPECT_EQ(SystemSpecs::getCPUFrequency(), 3000u) << "the unknown answer is tried again";
}

TEST_F(SystemSpecsTest, MemoryAndBitness) {
    // Sizes are rounded down to whole MiB: 8192 MiB plus one byte less than a MiB still gives
    // 8192. The virtual total of 2^47 bytes divided by 2^20 gives 2^27, or 134217728.
    platform_.memory = platform::system::MemoryStatus{
        .totalPhysical = 8 * 1024 * kMiB + kMiB - 1, .totalVirtual = uint64_t{1} << 47, .availableVirtual = 3 * kMiB};
    EXPECT_EQ(SystemSpecs::getPhysicalMemoryAmount(), 8192u);
    EXPECT_EQ(SystemSpecs::getTotalVirtualMemoryAmount(), 134217728u);
    EXPECT_EQ(SystemSpecs::getAvailableVirtualMemoryAmount(), 3u);

    // A query that fails counts the same as `false`.
    const std::pair<std::optional<bool>, uint32_t> bitness[] = {{std::nullopt, 1}, {false, 1}, {true, 2}};
    for (const auto& [wow64, code] : bitness) {
        platform_.wow64 = wow64;
        EXPECT_EQ(SystemSpecs::getOSBitness(true), code);
    }
}

TEST_F(SystemSpecsTest, GraphicsVendorFromTheInventoryControllers) {
    struct Case {
        const char* name;
        WmiInstances ids;
        uint8_t vendor;
    };
    // Codes here are 1 for 8086, 2 for 10DE, 3 for 1002 and 4 for the rest. Another recognized
    // maker wins over 8086 in either order, so 8086 is reported only when no such controller is
    // present. The malformed rows put a valid 8086 first: if the bad text were wrongly accepted as
    // 10DE, the answer would change from 1 to 2. In the 32-bit row, cutting 1000010DE to its low
    // 32 bits would give exactly 10DE.
    const Case cases[] = {
        {"Intel then NVIDIA", {text("PCI\\VEN_8086&DEV_3E9B"), text("PCI\\VEN_10DE&DEV_1C82")}, 2},
        {"NVIDIA then Intel", {text("PCI\\VEN_10DE&DEV_1C82"), text("PCI\\VEN_8086&DEV_3E9B")}, 2},
        {"Intel alone", {text("PCI\\VEN_8086&DEV_3E9B")}, 1},
        {"AMD then Intel", {text("PCI\\VEN_1002&DEV_73BF"), text("PCI\\VEN_8086&DEV_3E9B")}, 3},
        {"without an underscore or an ampersand",
         {text("PCI\\VEN_8086&DEV_3E9B"), text("PCI\\VEN10DE&DEV"), text("PCI\\VEN_10DE")},
         1},
        {"no hexadecimal number", {text("PCI\\VEN_8086&DEV_3E9B"), text("PCI\\VEN_ZZZZ&DEV_0000")}, 1},
        {"beyond 32 bits", {text("PCI\\VEN_8086&DEV_3E9B"), text("PCI\\VEN_1000010DE&DEV_0000")}, 1},
        {"null, unreadable and other values", {WmiValue(), std::nullopt, WmiValue(int32_t{0x10DE})}, 4},
        {"another maker", {text("PCI\\VEN_1AF4&DEV_1050")}, 4},
        {"no controller", {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setVideoControllers(c.ids);
        EXPECT_EQ(SystemSpecs::getGPUVendor(true), c.vendor);
    }
    platform_.inventory.requests["Win32_VideoController.PNPDeviceID"] = std::nullopt;
    EXPECT_EQ(SystemSpecs::getGPUVendor(true), 4) << "a class that cannot be enumerated contributes nothing";
}

TEST_F(SystemSpecsTest, GraphicsVendorFromTheSelectedDeviceOrNone) {
    device_.selected = true;
    device_.vendor = 0x163C;
    // 163C leads to the same code as 8086.
    EXPECT_EQ(SystemSpecs::getGPUVendor(true), 1);
    EXPECT_EQ(platform_.connections, 0) << "the device answers without the inventory";

    device_.selected = false;
    platform_.inventory.connects = false;
    EXPECT_EQ(SystemSpecs::getGPUVendor(true), 4);
}

TEST(SystemSpecsRules, VendorNumberOfADeviceIdText) {
    // The number starts after the first underscore, and an ampersand must occur somewhere, even
    // before it, as in "A&B_10DE". Parsing takes leading blanks, a sign and a 0x prefix, and stops
    // at the first character that is no hexadecimal digit, so "10DEG" gives 10DE and "0x" gives
    // the 0 alone. The range is that of a signed 32-bit integer, with negatives wrapped to
    // unsigned: -1 becomes FFFFFFFF and -80000000 is accepted, but 80000000 is out of range.
    // Without a digit there is no number.
    const std::pair<const char*, std::optional<uint32_t>> cases[] = {
        {"PCI\\VEN_10DE&DEV_1C82&SUBSYS_11BF1458", 0x10DE},
        {"PCI\\VEN_ \t0x8086&DEV", 0x8086},
        {"PCI\\VEN_+1002&", 0x1002},
        {"PCI\\VEN_-1&", 0xFFFFFFFF},
        {"PCI\\VEN_10DEG&DEV", 0x10DE},
        {"PCI\\VEN_0x&DEV", 0},
        {"A&B_10DE", 0x10DE},
        {"PCI\\VEN_7FFFFFFF&", 0x7FFFFFFF},
        {"PCI\\VEN_-80000000&", 0x80000000},
        {"PCI\\VEN_80000000&", std::nullopt},
        {"PCI\\VEN_FFFFFFFFFFFFFFFFFFFF&", std::nullopt},
        {"PCI\\VEN_&DEV", std::nullopt},
        {"PCI\\VEN_G&DEV", std::nullopt},
        {"PCI\\VEN_-&", std::nullopt},
        {"PCI\\VEN_10DE", std::nullopt},
        {"PCI&VEN", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, vendor] : cases)
        EXPECT_EQ(system_specs::pnpVendorId(id), vendor) << id;
}

TEST_F(SystemSpecsTest, FormFactorFromTheInventorySigns) {
    struct Case {
        const char* name;
        WmiInstances chassis;
        WmiInstances batteries;
        WmiInstances memory;
        int32_t formFactor;
    };
    using Types = std::vector<int32_t>;
    // Each laptop chassis, battery and memory module of type 12 counts as one sign: none gives 1,
    // one gives 3, two give 2. Only the first type of an enclosure is examined, so {3, 10} has no
    // sign. In the edge row 14 counts while 7 and 15 do not; if either did, the total would be two
    // and the result 2 instead of 3. A battery whose name contains "UPS" in capitals is left out.
    const Case cases[] = {
        {"no sign", {WmiValue(Types{3})}, {}, {WmiValue(int32_t{8})}, 1},
        {"a laptop chassis", {WmiValue(Types{10})}, {}, {}, 3},
        {"a laptop chassis and a battery", {WmiValue(Types{9})}, {text("DELL 7FHF")}, {}, 2},
        {"two memory modules", {}, {}, {WmiValue(int32_t{12}), WmiValue(int32_t{12})}, 2},
        {"a desktop chassis with a laptop type second", {WmiValue(Types{3, 10})}, {}, {}, 1},
        {"chassis types at the edges", {WmiValue(Types{7}), WmiValue(Types{15}), WmiValue(Types{14})}, {}, {}, 3},
        {"a UPS is no battery", {}, {text("APC UPS 750")}, {}, 1},
        {"the UPS test is case-sensitive", {}, {text("ups backup")}, {}, 3},
        {"null, empty and unreadable values", {WmiValue(), WmiValue(Types{})}, {WmiValue(), std::nullopt}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three entries are overwritten for each case, so no sign carries over from the
        // previous row.
        platform_.inventory.requests["Win32_SystemEnclosure.ChassisTypes"] = c.chassis;
        platform_.inventory.requests["Win32_Battery.Name"] = c.batteries;
        platform_.inventory.requests["Win32_PhysicalMemory.FormFactor"] = c.memory;
        EXPECT_EQ(SystemSpecs::getFormFactor(true), c.formFactor);
        // Only code 2 makes a notebook; the single-sign code 3 does not.
        EXPECT_EQ(SystemSpecs::isNotebook(true), c.formFactor == 2);
    }
}

TEST_F(SystemSpecsTest, FormFactorFromThePowerStatusWithoutTheInventory) {
    platform_.inventory.connects = false;
    const std::pair<std::optional<uint8_t>, int32_t> cases[] = {{1, 3}, {2, 3}, {0, 1}, {255, 1}, {std::nullopt, 1}};
    for (const auto& [acLine, formFactor] : cases) {
        // Without this the last row, which scripts a failing query, would still see the status of
        // the row before it.
        platform_.power.reset();
        if (acLine)
            platform_.power = platform::system::PowerStatus{.acLineStatus = *acLine};
        EXPECT_EQ(SystemSpecs::getFormFactor(true), formFactor);
    }
}

TEST_F(SystemSpecsTest, VideoMemoryFromTheDevice) {
    device_.selected = true;
    device_.vendor = 0x8086;
    device_.memory = std::array<uint64_t, 3>{128 * kMiB, 64 * kMiB, 2048 * kMiB};
    // The fourth figure is the first plus the third, 128 + 2048 = 2176; the second is not added.
    // For the 10DE vendor below, the third is left out and 128 remains.
    EXPECT_EQ(SystemSpecs::getGPUMemory(true), (SystemSpecs::GPUMemory{128, 64, 2048, 2176}));

    device_.vendor = 0x10DE;
    // Refreshed before the memory request, because the vendor decides how the available figure is
    // formed and the code for 8086 may still be stored.
    SystemSpecs::getGPUVendor(true);
    EXPECT_EQ(SystemSpecs::getGPUMemory(true).availableVideoMemory, 128u);

    // A device that does not know the record leaves the inventory's figure.
    device_.memory.reset();
    platform_.inventory.requests["Win32_VideoController.AdapterRAM"] =
        WmiInstances{WmiValue(int32_t{512 * kMiB}), WmiValue(int32_t{256 * kMiB})};
    EXPECT_EQ(SystemSpecs::getGPUMemory(true), (SystemSpecs::GPUMemory{256, 0, 0, 256})) << "the last controller wins";
}

TEST_F(SystemSpecsTest, VideoMemoryFromTheInventory) {
    // AdapterRAM arrives as a signed 32-bit value but is read as unsigned: -1 is 4294967295 bytes,
    // which rounds down to 4095 MiB. A null after a valid value does not erase it, so the third
    // row keeps 1.
    const std::pair<WmiInstances, uint64_t> cases[] = {
        {{WmiValue(int32_t{kMiB - 1})}, 0},
        {{WmiValue(int32_t{-1})}, 4095},
        {{WmiValue(int32_t{kMiB}), WmiValue()}, 1},
        {{}, 0},
    };
    setVideoControllers({text("PCI\\VEN_8086&DEV_3E9B")});
    for (const auto& [adapterRAM, first] : cases) {
        platform_.inventory.requests["Win32_VideoController.AdapterRAM"] = adapterRAM;
        EXPECT_EQ(SystemSpecs::getGPUMemory(true), (SystemSpecs::GPUMemory{first, 0, 0, first}));
    }
    platform_.inventory.connects = false;
    EXPECT_EQ(SystemSpecs::getGPUMemory(true), SystemSpecs::GPUMemory{});
}

TEST_F(SystemSpecsTest, GPUMemoryAndFormFactorShareOneConnectionWithoutRefresh) {
    setVideoControllers({text("PCI\\VEN_10DE&DEV_1C82")});
    platform_.inventory.requests["Win32_Battery.Name"] = WmiInstances{text("BAT0")};
    // Stores the vendor first, so that any connection it needs is made before the count below is
    // taken.
    SystemSpecs::getGPUVendor();
    const int before = platform_.connections;

    SystemSpecs::getGPUMemory();
    EXPECT_EQ(platform_.connections, before + 1);
    EXPECT_EQ(SystemSpecs::getFormFactor(), 3) << "stored by the memory request";
    EXPECT_EQ(platform_.connections, before + 1);

    // The inventory's record has no second size: it stays unknown and is computed again.
    SystemSpecs::getGPUMemory();
    EXPECT_EQ(platform_.connections, before + 2);

    // With refresh each getter computes only its own answer.
    platform_.inventory.requests["Win32_Battery.Name"] = WmiInstances{};
    // The battery is gone by now, so a recomputed form factor would be 1. The 3 read next shows
    // that this refresh left the stored one alone.
    SystemSpecs::getGPUMemory(true);
    EXPECT_EQ(SystemSpecs::getFormFactor(), 3);

    // An unrefreshed form factor also stores the memory record; a known record is then kept.
    system_specs::resetForTesting();
    device_.selected = true;
    // The first two sizes are nonzero, which makes the record known even though the third is 0.
    // The doubled sizes set below must therefore not show up.
    device_.memory = std::array<uint64_t, 3>{kMiB, kMiB, 0};
    EXPECT_EQ(SystemSpecs::getFormFactor(), 1);
    device_.memory = std::array<uint64_t, 3>{2 * kMiB, 2 * kMiB, 0};
    EXPECT_EQ(SystemSpecs::getGPUMemory().dedicatedVideoMemory, 1u);
}

TEST_F(SystemSpecsTest, GraphicsDeviceIdentifierOnlyWithASelectedDevice) {
    EXPECT_EQ(SystemSpecs::getGPUFamily(), 0xFFFFFFFFu);
    device_.selected = true;
    EXPECT_EQ(SystemSpecs::getGPUFamily(), 0x1C82u) << "computed again while unknown";
    // A known identifier is kept, so the new device number is not seen without a refresh.
    device_.device = 0x2204;
    EXPECT_EQ(SystemSpecs::getGPUFamily(), 0x1C82u);
}

TEST_F(SystemSpecsTest, InitializeComputesEverythingOverOneConnection) {
    platform_.memory = platform::system::MemoryStatus{
        .totalPhysical = 4096 * kMiB, .totalVirtual = 8192 * kMiB, .availableVirtual = 0};
    setVideoControllers({text("PCI\\VEN_10DE&DEV_1C82")});
    platform_.inventory.requests["Win32_VideoController.AdapterRAM"] = WmiInstances{WmiValue(int32_t{1024 * kMiB})};
    EXPECT_FALSE(SystemSpecs::initialize()) << "no device selected: no device identifier";
    // The vendor, the video memory and the form factor all come from the inventory here, yet share
    // a single provider.
    EXPECT_EQ(platform_.connections, 1);
    EXPECT_EQ(SystemSpecs::getGPUVendor(), 2);
    EXPECT_EQ(SystemSpecs::getGPUMemory().dedicatedVideoMemory, 1024u);

    device_.selected = true;
    // The second size is 0 and initialize() still succeeds, so a zero there does not count as a
    // failure.
    device_.memory = std::array<uint64_t, 3>{1024 * kMiB, 0, 512 * kMiB};
    EXPECT_TRUE(SystemSpecs::initialize()) << "the available virtual memory is not tested";
    EXPECT_EQ(SystemSpecs::getCPUVendor(), 1);
    EXPECT_EQ(SystemSpecs::getCPUFrequency(), 3000u);
    EXPECT_EQ(SystemSpecs::getGPUFamily(), 0x1C82u);
    EXPECT_EQ(SystemSpecs::getFormFactor(), 1);
    EXPECT_EQ(SystemSpecs::getOSBitness(), 1u);

    platform_.hasCounter = false;
    // The 3000 MHz stored by the previous run does not help: initialize() measures afresh and
    // fails when the frequency is unknown.
    EXPECT_FALSE(SystemSpecs::initialize());
}

TEST(SystemSpecsDefaults, NoRenderContextMeansNoSelectedDevice) {
    // The base class itself, not the fake, so its default answer is what gets tested.
    SystemSpecsGraphicsDevice device;
    EXPECT_FALSE(device.isDeviceSelected());
}

// The machine's own answers, with a fake clock in place of the one-second measurement.
class FastClockPlatform final : public SystemSpecsPlatform {
public:
    uint64_t readTimeStampCounter() override { return counter_ * 2'500'000; }
    bool queryPerformanceFrequency(uint64_t& frequency) override {
        frequency = 1000;
        return true;
    }
    uint64_t queryPerformanceCounter() override { return ++counter_; }

private:
    uint64_t counter_ = 0;
};

TEST(SystemSpecsOnThisMachine, ProcessorMemoryAndBitness) {
    FastClockPlatform platform;
    system_specs::resetForTesting();
    system_specs::setPlatformForTesting(&platform);
    // The real hardware varies, so most checks here are bounds or "not unknown"; only the
    // frequency is exact, since it comes from the fake clock.
    EXPECT_NE(SystemSpecs::getCPUVendor(), SystemSpecs::CPU_VENDOR_UNKNOWN);
    EXPECT_GE(SystemSpecs::getCPUCoresNum(), 1u);
    EXPECT_EQ(SystemSpecs::getCPUFrequency(), 2500u);
    EXPECT_GT(SystemSpecs::getPhysicalMemoryAmount(), 0u);
    EXPECT_GT(SystemSpecs::getTotalVirtualMemoryAmount(), 0u);
    EXPECT_LE(SystemSpecs::getAvailableVirtualMemoryAmount(), SystemSpecs::getTotalVirtualMemoryAmount());
    EXPECT_EQ(SystemSpecs::getOSBitness(), SystemSpecs::OS_BITNESS_NATIVE);
    const int32_t formFactor = SystemSpecs::getFormFactor();
    EXPECT_TRUE(formFactor >= 1 && formFactor <= 3) << formFactor;
    EXPECT_NE(SystemSpecs::getGPUVendor(), SystemSpecs::GPU_VENDOR_UNKNOWN);
    // `platform` is a local and there is no fixture to clean up, so the pointer must be cleared
    // before it goes out of scope. The checks above are EXPECT, not ASSERT, so a failure does not
    // return early and skip this.
    system_specs::setPlatformForTesting(nullptr);
    system_specs::resetForTesting();
}

// The whole real computation, one-second measurement included; run by hand to see the figures.
TEST(SystemSpecsOnThisMachine, DISABLED_InitializeWithTheRealClock) {
    system_specs::resetForTesting();
    // The result is ignored on purpose: without a selected graphics device initialize() returns
    // false, but the other figures are still worth printing.
    SystemSpecs::initialize();
    const SystemSpecs::GPUMemory memory = SystemSpecs::getGPUMemory();
    std::printf("processor vendor %u, signature 0x%08X, %u logical processors, %u MHz\n"
                "physical memory %u MiB, virtual %u MiB (%u MiB available)\n"
                "graphics vendor %u, family 0x%08X, video memory %llu MiB, form factor %d, bitness %u\n",
                SystemSpecs::getCPUVendor(), SystemSpecs::getCPUInfo(), SystemSpecs::getCPUCoresNum(),
                SystemSpecs::getCPUFrequency(), SystemSpecs::getPhysicalMemoryAmount(),
                SystemSpecs::getTotalVirtualMemoryAmount(), SystemSpecs::getAvailableVirtualMemoryAmount(),
                SystemSpecs::getGPUVendor(), SystemSpecs::getGPUFamily(),
                static_cast<unsigned long long>(memory.dedicatedVideoMemory), SystemSpecs::getFormFactor(),
                SystemSpecs::getOSBitness());
    EXPECT_GT(SystemSpecs::getCPUFrequency(), 0u);
}
} // namespace
