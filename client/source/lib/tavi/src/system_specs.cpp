#include "tavi/system_specs.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

#include "ari/device/device_info.hpp"
#include "ari/device/interface.hpp"
#include "cstdrq/string_utils.hpp"
#include "platform/performance_counter.hpp"
#include "platform/process_info.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/render_context.hpp"

namespace {
// ---- cached answers, each starting at its "not yet known" value ---------------------------------
uint8_t s_cpuVendor = SystemSpecs::CPU_VENDOR_UNKNOWN;
uint32_t s_cpuCoresNum = 0;
uint32_t s_cpuFrequency = 0;
uint32_t s_cpuInfo = 0xFFFFFFFF;
uint32_t s_physicalMemory = 0;
uint32_t s_totalVirtualMemory = 0;
uint32_t s_availableVirtualMemory = 0;
uint8_t s_gpuVendor = SystemSpecs::GPU_VENDOR_UNKNOWN;
SystemSpecs::GPUMemory s_gpuMemory;
uint32_t s_gpuFamily = 0xFFFFFFFF;
int32_t s_formFactor = SystemSpecs::FORM_FACTOR_UNKNOWN;
uint32_t s_osBitness = SystemSpecs::OS_BITNESS_UNKNOWN;

SystemSpecsPlatform* s_platformForTesting = nullptr;
SystemSpecsGraphicsDevice* s_graphicsDeviceForTesting = nullptr;

SystemSpecsPlatform& systemPlatform() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static SystemSpecsPlatform& defaults = *new SystemSpecsPlatform();
    return s_platformForTesting ? *s_platformForTesting : defaults;
}

SystemSpecsGraphicsDevice& graphicsDevice() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static SystemSpecsGraphicsDevice& defaults = *new SystemSpecsGraphicsDevice();
    return s_graphicsDeviceForTesting ? *s_graphicsDeviceForTesting : defaults;
}

// CPUID with `leaf` in EAX and 0 in ECX: EAX, EBX, ECX and EDX, in that order.
std::array<uint32_t, 4> _CPUID(uint32_t leaf) {
    const platform::CpuidRegisters registers = systemPlatform().cpuid(leaf);
    return {registers.eax, registers.ebx, registers.ecx, registers.edx};
}

// ---- vendor codes -------------------------------------------------------------------------------
uint8_t cpuVendorCode(const std::array<uint32_t, 4>& leaf0) {
    const uint32_t ebx = leaf0[1], ecx = leaf0[2], edx = leaf0[3];
    if (ebx == 0x756E6547 && edx == 0x49656E69 && ecx == 0x6C65746E)
        return SystemSpecs::CPU_VENDOR_INTEL; // GenuineIntel
    if (ebx == 0x68747541 && edx == 0x69746E65 && ecx == 0x444D4163)
        return SystemSpecs::CPU_VENDOR_AMD; // AuthenticAMD
    return SystemSpecs::CPU_VENDOR_OTHER;
}

uint8_t gpuVendorCode(uint32_t pciVendorId) {
    switch (pciVendorId) {
    case 0x8086:
    case 0x8087:
    case 0x163C:
        return SystemSpecs::GPU_VENDOR_INTEL;
    case 0x10DE:
        return SystemSpecs::GPU_VENDOR_NVIDIA;
    case 0x1002:
    case 0x1022:
        return SystemSpecs::GPU_VENDOR_AMD;
    default:
        return SystemSpecs::GPU_VENDOR_OTHER;
    }
}

bool isDiscreteVendorId(uint32_t id) { return id == 0x10DE || id == 0x1002 || id == 0x1022; }

// ---- inventory requests -------------------------------------------------------------------------
// Updates a request's accumulator with one instance's property value.
using Visitor = void (*)(uint32_t* accumulator, platform::WmiValue value);

// The last controller enumerated wins; a null or otherwise typed value leaves the figure found so far.
void visitAdapterRAM(uint32_t* accumulator, platform::WmiValue value) {
    if (const int32_t* bytes = std::get_if<int32_t>(&value))
        *accumulator = static_cast<uint32_t>(*bytes);
}

// The first NVIDIA or AMD controller wins over later ones; otherwise every controller whose id
// holds a vendor number replaces the one found so far.
void visitPNPDeviceID(uint32_t* accumulator, platform::WmiValue value) {
    if (isDiscreteVendorId(*accumulator))
        return;
    const std::string* text = std::get_if<std::string>(&value);
    if (!text)
        return;
    if (const std::optional<uint32_t> vendor = system_specs::pnpVendorId(*text))
        *accumulator = *vendor;
}

// Portable, laptop, notebook, hand held, docking station, all in one, sub notebook: only the
// first chassis type counts.
void visitChassisTypes(uint32_t* accumulator, platform::WmiValue value) {
    const std::vector<int32_t>* types = std::get_if<std::vector<int32_t>>(&value);
    if (types && !types->empty() && (*types)[0] >= 8 && (*types)[0] <= 14)
        ++*accumulator;
}

// A battery that is not a UPS.
void visitBatteryName(uint32_t* accumulator, platform::WmiValue value) {
    const std::string* name = std::get_if<std::string>(&value);
    if (name && name->find("UPS") == std::string::npos)
        ++*accumulator;
}

// SODIMM memory modules.
void visitMemoryFormFactor(uint32_t* accumulator, platform::WmiValue value) {
    const int32_t* formFactor = std::get_if<int32_t>(&value);
    if (formFactor && *formFactor == 12)
        ++*accumulator;
}

// One connection to the hardware inventory, which enumerates the instances of a class and hands
// one property of each to a visitor.
class WMIWrapper {
public:
    explicit WMIWrapper(SystemSpecsPlatform& platform) : provider_(platform.makeWmiProvider()) { connected_ = _init(); }
    WMIWrapper(const WMIWrapper&) = delete;
    WMIWrapper& operator=(const WMIWrapper&) = delete;

    bool isConnected() const { return connected_; }

    // The accumulator after every instance of the class has been visited; 0 when there is no
    // connection or the class cannot be enumerated. Instances whose property cannot be read are
    // skipped.
    uint32_t getRequestResult(std::string_view className, std::string_view property, Visitor visitor) {
        if (!connected_)
            connected_ = _init();
        if (!connected_)
            return 0;
        uint32_t accumulator = 0;
        std::optional<platform::WmiInstances> instances = _getDeviceEnumerator(className, property);
        if (!instances)
            return 0;
        _getDeviceObjectsInfo(*instances, visitor, accumulator);
        return accumulator;
    }

private:
    bool _init() { return provider_ && provider_->connect(); }

    std::optional<platform::WmiInstances> _getDeviceEnumerator(std::string_view className, std::string_view property) {
        return provider_->enumerate(className, property);
    }

    static void _getDeviceObjectsInfo(platform::WmiInstances& instances, Visitor visitor, uint32_t& accumulator) {
        for (std::optional<platform::WmiValue>& instance : instances) {
            if (instance)
                visitor(&accumulator, std::move(*instance));
        }
    }

    bool connected_ = false;
    std::unique_ptr<platform::WmiProvider> provider_;
};

// One computation context: lives for a single facade call and opens at most one inventory
// connection, on first need.
class SystemSpecsImpl {
public:
    SystemSpecsImpl() : platform_(systemPlatform()), device_(graphicsDevice()) {}

    uint8_t getCPUVendorImpl() { return cpuVendorCode(_CPUID(0)); }

    uint32_t getCPUCoresNumImpl() { return platform_.numberOfProcessors(); }

    // Time-stamp counter cycles over one second of the high-resolution counter. The cycle counts
    // are subtracted as 64-bit integers before they are scaled: single-precision values of
    // counts in the trillions are apart by tens of MHz.
    uint32_t getCPUFrequencyImpl() {
        uint64_t frequency = 0;
        if (!platform_.queryPerformanceFrequency(frequency) || frequency == 0)
            return 0;
        const uint64_t start = platform_.queryPerformanceCounter();
        const uint64_t end = start > UINT64_MAX - frequency ? UINT64_MAX : start + frequency;
        const uint64_t t0 = platform_.readTimeStampCounter();
        while (platform_.queryPerformanceCounter() < end) {
        }
        const uint64_t t1 = platform_.readTimeStampCounter();
        // A counter that went backwards (another core's, or a stopped one) measured nothing.
        if (t1 <= t0)
            return 0;
        const uint64_t megahertz = (t1 - t0) / 1'000'000;
        return megahertz > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(megahertz);
    }

    uint32_t getCPUInfoImpl() { return _CPUID(1)[0]; }

    uint32_t getPhysicalMemoryAmountImpl() { return toMiB(memoryStatus().totalPhysical); }
    uint32_t getTotalVirtualMemoryAmountImpl() { return toMiB(memoryStatus().totalVirtual); }
    uint32_t getAvailableVirtualMemoryAmountImpl() { return toMiB(memoryStatus().availableVirtual); }

    uint8_t getGPUVendorImpl() {
        uint32_t vendorId = 0;
        if (device_.isDeviceSelected())
            vendorId = device_.vendorId();
        else if (getWMIInstance())
            vendorId = wmi_->getRequestResult("Win32_VideoController", "PNPDeviceID", &visitPNPDeviceID);
        else
            return SystemSpecs::GPU_VENDOR_OTHER;
        return gpuVendorCode(vendorId);
    }

    SystemSpecs::GPUMemory getGPUMemoryImpl() {
        SystemSpecs::GPUMemory memory;
        if (!(device_.isDeviceSelected() &&
              device_.videoMemoryInfo(memory.dedicatedVideoMemory, memory.dedicatedSystemMemory,
                                      memory.sharedSystemMemory))) {
            memory = SystemSpecs::GPUMemory();
            if (getWMIInstance())
                memory.dedicatedVideoMemory =
                    wmi_->getRequestResult("Win32_VideoController", "AdapterRAM", &visitAdapterRAM);
        }
        // Integrated Intel graphics also use the memory they share with the system.
        memory.availableVideoMemory = memory.dedicatedVideoMemory;
        if (SystemSpecs::getGPUVendor(false) == SystemSpecs::GPU_VENDOR_INTEL)
            memory.availableVideoMemory += memory.sharedSystemMemory;
        memory.dedicatedVideoMemory >>= 20;
        memory.dedicatedSystemMemory >>= 20;
        memory.sharedSystemMemory >>= 20;
        memory.availableVideoMemory >>= 20;
        return memory;
    }

    uint32_t getGPUFamilyImpl() { return device_.isDeviceSelected() ? device_.deviceId() : 0xFFFFFFFF; }

    int32_t getFormFactorImpl() {
        uint32_t signs = 0;
        if (getWMIInstance()) {
            signs = wmi_->getRequestResult("Win32_SystemEnclosure", "ChassisTypes", &visitChassisTypes);
            signs += wmi_->getRequestResult("Win32_Battery", "Name", &visitBatteryName);
            signs += wmi_->getRequestResult("Win32_PhysicalMemory", "FormFactor", &visitMemoryFormFactor);
        } else {
            platform::system::PowerStatus status;
            platform_.systemPowerStatus(status);
            signs = status.acLineStatus == 1 || status.acLineStatus == 2 ? 1 : 0;
        }
        if (signs == 0)
            return SystemSpecs::FORM_FACTOR_DESKTOP;
        return signs == 1 ? SystemSpecs::FORM_FACTOR_SINGLE_SIGN : SystemSpecs::FORM_FACTOR_NOTEBOOK;
    }

    uint32_t getOSBitnessImpl() {
        const std::optional<bool> wow64 = platform_.isWow64Process();
        return wow64 && *wow64 ? SystemSpecs::OS_BITNESS_WOW64 : SystemSpecs::OS_BITNESS_NATIVE;
    }

    // Makes the inventory connection on the first call; later calls give the same answer.
    bool getWMIInstance() {
        if (!wmi_)
            wmi_ = std::make_unique<WMIWrapper>(platform_);
        return wmi_->isConnected();
    }

private:
    static uint32_t toMiB(uint64_t bytes) { return static_cast<uint32_t>(bytes >> 20); }

    // A failed query gives zeros.
    platform::system::MemoryStatus memoryStatus() {
        platform::system::MemoryStatus status;
        if (!platform_.globalMemoryStatus(status))
            status = platform::system::MemoryStatus();
        return status;
    }

    SystemSpecsPlatform& platform_;
    SystemSpecsGraphicsDevice& device_;
    std::unique_ptr<WMIWrapper> wmi_;
};

bool isGPUMemoryKnown() { return s_gpuMemory.dedicatedSystemMemory != 0; }
} // namespace

// ---- facade -------------------------------------------------------------------------------------
bool SystemSpecs::initialize() {
    {
        SystemSpecsImpl impl;
        s_cpuVendor = impl.getCPUVendorImpl();
        s_cpuCoresNum = impl.getCPUCoresNumImpl();
        s_cpuFrequency = impl.getCPUFrequencyImpl();
        s_cpuInfo = impl.getCPUInfoImpl();
        s_physicalMemory = impl.getPhysicalMemoryAmountImpl();
        s_totalVirtualMemory = impl.getTotalVirtualMemoryAmountImpl();
        s_availableVirtualMemory = impl.getAvailableVirtualMemoryAmountImpl();
        s_gpuVendor = impl.getGPUVendorImpl();
        s_gpuMemory = impl.getGPUMemoryImpl();
        s_gpuFamily = impl.getGPUFamilyImpl();
        s_formFactor = impl.getFormFactorImpl();
        s_osBitness = impl.getOSBitnessImpl();
    }
    return !(s_cpuVendor == CPU_VENDOR_UNKNOWN || s_cpuCoresNum == 0 || s_cpuFrequency == 0 ||
             s_cpuInfo == 0xFFFFFFFF || s_physicalMemory == 0 || s_totalVirtualMemory == 0 ||
             s_gpuVendor == GPU_VENDOR_UNKNOWN || s_gpuMemory.dedicatedVideoMemory == 0 || s_gpuFamily == 0xFFFFFFFF ||
             s_formFactor == FORM_FACTOR_UNKNOWN || s_osBitness == OS_BITNESS_UNKNOWN);
}

uint8_t SystemSpecs::getCPUVendor(bool refresh) {
    if (refresh || s_cpuVendor == CPU_VENDOR_UNKNOWN)
        s_cpuVendor = SystemSpecsImpl().getCPUVendorImpl();
    return s_cpuVendor;
}

uint32_t SystemSpecs::getCPUCoresNum(bool refresh) {
    if (refresh || s_cpuCoresNum == 0)
        s_cpuCoresNum = SystemSpecsImpl().getCPUCoresNumImpl();
    return s_cpuCoresNum;
}

uint32_t SystemSpecs::getCPUFrequency(bool refresh) {
    if (refresh || s_cpuFrequency == 0)
        s_cpuFrequency = SystemSpecsImpl().getCPUFrequencyImpl();
    return s_cpuFrequency;
}

uint32_t SystemSpecs::getCPUInfo() {
    if (s_cpuInfo == 0xFFFFFFFF)
        s_cpuInfo = SystemSpecsImpl().getCPUInfoImpl();
    return s_cpuInfo;
}

uint32_t SystemSpecs::getPhysicalMemoryAmount(bool refresh) {
    if (refresh || s_physicalMemory == 0)
        s_physicalMemory = SystemSpecsImpl().getPhysicalMemoryAmountImpl();
    return s_physicalMemory;
}

uint32_t SystemSpecs::getTotalVirtualMemoryAmount(bool refresh) {
    if (refresh || s_totalVirtualMemory == 0)
        s_totalVirtualMemory = SystemSpecsImpl().getTotalVirtualMemoryAmountImpl();
    return s_totalVirtualMemory;
}

uint32_t SystemSpecs::getAvailableVirtualMemoryAmount(bool refresh) {
    if (refresh || s_availableVirtualMemory == 0)
        s_availableVirtualMemory = SystemSpecsImpl().getAvailableVirtualMemoryAmountImpl();
    return s_availableVirtualMemory;
}

uint8_t SystemSpecs::getGPUVendor(bool refresh) {
    if (refresh || s_gpuVendor == GPU_VENDOR_UNKNOWN)
        s_gpuVendor = SystemSpecsImpl().getGPUVendorImpl();
    return s_gpuVendor;
}

SystemSpecs::GPUMemory SystemSpecs::getGPUMemory(bool refresh) {
    if (refresh) {
        s_gpuMemory = SystemSpecsImpl().getGPUMemoryImpl();
    } else if (!isGPUMemoryKnown()) {
        SystemSpecsImpl impl;
        s_gpuMemory = impl.getGPUMemoryImpl();
        s_formFactor = impl.getFormFactorImpl();
    }
    return s_gpuMemory;
}

uint32_t SystemSpecs::getGPUFamily() {
    if (s_gpuFamily == 0xFFFFFFFF)
        s_gpuFamily = SystemSpecsImpl().getGPUFamilyImpl();
    return s_gpuFamily;
}

int32_t SystemSpecs::getFormFactor(bool refresh) {
    if (refresh) {
        s_formFactor = SystemSpecsImpl().getFormFactorImpl();
    } else if (s_formFactor == FORM_FACTOR_UNKNOWN) {
        SystemSpecsImpl impl;
        s_formFactor = impl.getFormFactorImpl();
        s_gpuMemory = impl.getGPUMemoryImpl();
    }
    return s_formFactor;
}

bool SystemSpecs::isNotebook(bool refresh) { return getFormFactor(refresh) == FORM_FACTOR_NOTEBOOK; }

uint32_t SystemSpecs::getOSBitness(bool refresh) {
    if (refresh || s_osBitness == OS_BITNESS_UNKNOWN)
        s_osBitness = SystemSpecsImpl().getOSBitnessImpl();
    return s_osBitness;
}

// ---- default sources ----------------------------------------------------------------------------
platform::CpuidRegisters SystemSpecsPlatform::cpuid(uint32_t leaf) { return platform::cpuid(leaf); }

uint64_t SystemSpecsPlatform::readTimeStampCounter() { return platform::readTimeStampCounter(); }

bool SystemSpecsPlatform::queryPerformanceFrequency(uint64_t& frequency) {
    frequency = platform::queryPerformanceFrequency();
    return true;
}

uint64_t SystemSpecsPlatform::queryPerformanceCounter() { return platform::queryPerformanceCounter(); }

bool SystemSpecsPlatform::globalMemoryStatus(platform::system::MemoryStatus& status) {
    return platform::system::memoryStatus(status);
}

uint32_t SystemSpecsPlatform::numberOfProcessors() { return platform::system::processorInfo().count; }

bool SystemSpecsPlatform::systemPowerStatus(platform::system::PowerStatus& status) {
    return platform::system::powerStatus(status);
}

std::optional<bool> SystemSpecsPlatform::isWow64Process() { return platform::isWow64Process(); }

std::unique_ptr<platform::WmiProvider> SystemSpecsPlatform::makeWmiProvider() { return platform::makeWmiProvider(); }

// The render context answers once it is initialised; its device then exists, and the selected
// adapter output tells both the identity and the memory record.
bool SystemSpecsGraphicsDevice::isDeviceSelected() {
    const Tavi::RenderContextUse context = Tavi::borrowRenderContext();
    return context && context->isDeviceSelected();
}

// Asked from any thread: each answer borrows the render context, and with none there is no device
// (identifiers 0, no memory record).
uint32_t SystemSpecsGraphicsDevice::vendorId() {
    const Tavi::RenderContextUse context = Tavi::borrowRenderContext();
    return context ? context->createdDeviceInfo().identifier_.vendorId_ : 0;
}

uint32_t SystemSpecsGraphicsDevice::deviceId() {
    const Tavi::RenderContextUse context = Tavi::borrowRenderContext();
    return context ? context->createdDeviceInfo().identifier_.deviceId_ : 0;
}

bool SystemSpecsGraphicsDevice::videoMemoryInfo(uint64_t& first, uint64_t& second, uint64_t& third) {
    const Tavi::RenderContextUse context = Tavi::borrowRenderContext();
    return context && context->isDeviceSelected() &&
           context->getVideoMemoryInfo(context->getSelectedAdapterOutput(), &first, &second, &third);
}

// ---- rules and test hooks -----------------------------------------------------------------------
namespace system_specs {
std::optional<uint32_t> pnpVendorId(std::string_view pnpDeviceId) {
    const std::size_t underscore = pnpDeviceId.find('_');
    const std::size_t ampersand = pnpDeviceId.find('&');
    if (underscore == std::string_view::npos || ampersand == std::string_view::npos)
        return std::nullopt;
    std::string_view text = pnpDeviceId.substr(underscore + 1);
    if (ampersand > underscore)
        text = text.substr(0, ampersand - underscore - 1);
    // strtol's reading: blanks, a sign, an optional 0x, then hexadecimal digits up to the first
    // other character. No digit at all, or a number beyond 32 signed bits, is no number.
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    if (at + 2 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
        hexDigitValue(text[at + 2]) >= 0)
        at += 2;
    int64_t value = 0;
    bool anyDigit = false;
    for (; at < text.size() && hexDigitValue(text[at]) >= 0; ++at) {
        anyDigit = true;
        value = value * 16 + hexDigitValue(text[at]);
        if (value > int64_t{INT32_MAX} + 1)
            return std::nullopt;
    }
    if (!anyDigit)
        return std::nullopt;
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<uint32_t>(static_cast<int32_t>(value));
}

void setPlatformForTesting(SystemSpecsPlatform* platform) { s_platformForTesting = platform; }

void setGraphicsDeviceForTesting(SystemSpecsGraphicsDevice* device) { s_graphicsDeviceForTesting = device; }

void resetForTesting() {
    s_cpuVendor = SystemSpecs::CPU_VENDOR_UNKNOWN;
    s_cpuCoresNum = 0;
    s_cpuFrequency = 0;
    s_cpuInfo = 0xFFFFFFFF;
    s_physicalMemory = 0;
    s_totalVirtualMemory = 0;
    s_availableVirtualMemory = 0;
    s_gpuVendor = SystemSpecs::GPU_VENDOR_UNKNOWN;
    s_gpuMemory = SystemSpecs::GPUMemory();
    s_gpuFamily = 0xFFFFFFFF;
    s_formFactor = SystemSpecs::FORM_FACTOR_UNKNOWN;
    s_osBitness = SystemSpecs::OS_BITNESS_UNKNOWN;
}
} // namespace system_specs
