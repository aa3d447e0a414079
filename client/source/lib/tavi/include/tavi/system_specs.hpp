// System specifications: what machine the program runs on. The processor's maker, signature,
// logical processors and clock rate; physical and virtual memory; the graphics adapter's maker,
// device identifier and video memory; whether the machine looks like a notebook; whether the
// process runs as a 32-bit program on a 64-bit system. Each answer is computed on first request
// and kept for the rest of the process (a caller may ask for a fresh computation instead).
//
// The sources are the processor, the platform layer's system queries, the render context once it
// has a selected device, and the hardware inventory (platform::WmiProvider), which serves for the
// graphics adapter while no device is selected and for the machine's form factor. Both the
// platform queries and the graphics device are reached through small interfaces so that tests can
// put substitutes in their place.
//
// No lock: the answers are plain process-wide values, meant for the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/power_status.hpp"
#include "platform/processor_id.hpp"
#include "platform/system_facts.hpp"
#include "platform/wmi.hpp"

class SystemSpecs {
public:
    // Video memory in MiB: the three sizes of the selected adapter output's memory record (as the
    // render device defines them), then the video memory available to the program.
    struct GPUMemory {
        uint64_t dedicatedVideoMemory = 0;
        uint64_t dedicatedSystemMemory = 0;
        uint64_t sharedSystemMemory = 0;
        uint64_t availableVideoMemory = 0;

        friend bool operator==(const GPUMemory&, const GPUMemory&) = default;
    };

    // Processor vendor codes.
    static constexpr uint8_t CPU_VENDOR_INTEL = 1;
    static constexpr uint8_t CPU_VENDOR_AMD = 2;
    static constexpr uint8_t CPU_VENDOR_OTHER = 3;
    static constexpr uint8_t CPU_VENDOR_UNKNOWN = 4;
    // Graphics vendor codes.
    static constexpr uint8_t GPU_VENDOR_INTEL = 1;
    static constexpr uint8_t GPU_VENDOR_NVIDIA = 2;
    static constexpr uint8_t GPU_VENDOR_AMD = 3;
    static constexpr uint8_t GPU_VENDOR_OTHER = 4;
    static constexpr uint8_t GPU_VENDOR_UNKNOWN = 5;
    // Form factors.
    static constexpr int32_t FORM_FACTOR_DESKTOP = 1;
    static constexpr int32_t FORM_FACTOR_NOTEBOOK = 2;
    static constexpr int32_t FORM_FACTOR_SINGLE_SIGN = 3;
    static constexpr int32_t FORM_FACTOR_UNKNOWN = 4;
    // Bitness.
    static constexpr uint32_t OS_BITNESS_NATIVE = 1;
    static constexpr uint32_t OS_BITNESS_WOW64 = 2;
    static constexpr uint32_t OS_BITNESS_UNKNOWN = 3;

    // Computes and stores every answer with one shared computation; false when any tested answer
    // is still unknown afterwards (the available virtual memory is not tested).
    static bool initialize();

    static uint8_t getCPUVendor(bool refresh = false);
    static uint32_t getCPUCoresNum(bool refresh = false);
    // MHz, measured over one second of the high-resolution counter.
    static uint32_t getCPUFrequency(bool refresh = false);
    // The processor signature (identification leaf 1, EAX).
    static uint32_t getCPUInfo();
    // MiB.
    static uint32_t getPhysicalMemoryAmount(bool refresh = false);
    static uint32_t getTotalVirtualMemoryAmount(bool refresh = false);
    static uint32_t getAvailableVirtualMemoryAmount(bool refresh = false);
    static uint8_t getGPUVendor(bool refresh = false);
    // Without refresh this also computes and stores the form factor.
    static GPUMemory getGPUMemory(bool refresh = false);
    // The graphics device identifier; 0xFFFFFFFF (computed again at every call) while no device
    // is selected.
    static uint32_t getGPUFamily();
    // Without refresh this also computes and stores the GPU memory record.
    static int32_t getFormFactor(bool refresh = false);
    static bool isNotebook(bool refresh = false);
    static uint32_t getOSBitness(bool refresh = false);
};

// The platform queries the computations make. Each default asks the platform layer.
class SystemSpecsPlatform {
public:
    virtual ~SystemSpecsPlatform() = default;
    virtual platform::CpuidRegisters cpuid(uint32_t leaf);
    virtual uint64_t readTimeStampCounter();
    // False when there is no high-resolution counter.
    virtual bool queryPerformanceFrequency(uint64_t& frequency);
    virtual uint64_t queryPerformanceCounter();
    // False when the figures cannot be read; `status` then stays as it was.
    virtual bool globalMemoryStatus(platform::system::MemoryStatus& status);
    virtual uint32_t numberOfProcessors();
    // False when there is no power status; `status` then stays as it was.
    virtual bool systemPowerStatus(platform::system::PowerStatus& status);
    // std::nullopt when the question cannot be asked.
    virtual std::optional<bool> isWow64Process();
    virtual std::unique_ptr<platform::WmiProvider> makeWmiProvider();
};

// What the computations read of the render context's created device.
class SystemSpecsGraphicsDevice {
public:
    virtual ~SystemSpecsGraphicsDevice() = default;
    // Whether the renderer is initialised and its device has a selected adapter output.
    virtual bool isDeviceSelected();
    // Of the created device's adapter identifier; only while a device is selected.
    virtual uint32_t vendorId();
    virtual uint32_t deviceId();
    // The selected output's memory record in bytes; false when the device does not know it.
    virtual bool videoMemoryInfo(uint64_t& first, uint64_t& second, uint64_t& third);
};

namespace system_specs {
// The PCI vendor number of a device id text "PCI\\VEN_xxxx&DEV_...": the text between its first
// underscore and its first ampersand (to the end when the ampersand comes first), read as a
// hexadecimal number in the manner of strtol (leading blanks, a sign and a 0x prefix accepted,
// reading stops at the first other character). std::nullopt when either mark is missing or the
// text holds no number within 32 signed bits.
std::optional<uint32_t> pnpVendorId(std::string_view pnpDeviceId);

// ---- for tests ----------------------------------------------------------------------------------
// Substitutes (null gives the defaults back); the caller keeps them alive while they are set.
void setPlatformForTesting(SystemSpecsPlatform* platform);
void setGraphicsDeviceForTesting(SystemSpecsGraphicsDevice* device);
// Every cached answer back to "not yet known".
void resetForTesting();
} // namespace system_specs
