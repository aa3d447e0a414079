// Platform layer: what the core tells about the machine in crash reports: its name, processors,
// display devices, operating-system version, memory figures and a millisecond tick count.
//
// Linux stands in as follows: the computer name is the host name; there are no display devices
// and no Windows version, so no version check holds; memory figures come from /proc/meminfo
// (physical memory, and memory plus swap as the commit limit), the process's address space
// (/proc/self/maps) and /proc/self/status. Tests may replace each answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::system {
// Processor architecture numbers of the system information record.
inline constexpr std::uint16_t kArchitectureX86 = 0;
inline constexpr std::uint16_t kArchitectureArm = 5;
inline constexpr std::uint16_t kArchitectureIa64 = 6;
inline constexpr std::uint16_t kArchitectureX64 = 9;
inline constexpr std::uint16_t kArchitectureArm64 = 12;
inline constexpr std::uint16_t kArchitectureUnknown = 0xFFFF;

// The machine's name; empty when it cannot be had.
std::string computerName();

struct ProcessorInfo {
    std::uint32_t count = 0;
    std::uint16_t architecture = kArchitectureUnknown;
    std::uint16_t level = 0;    // the processor family
    std::uint16_t revision = 0; // model in the high byte, stepping in the low byte
};
ProcessorInfo processorInfo();
// The architecture of the machine (not of an emulation layer the process may run under).
std::uint16_t nativeArchitecture();

struct DisplayDevice {
    std::u16string name;
    std::u16string description;
    std::u16string id;
};
// The display device at `index`; false past the last one (Linux reports none).
bool displayDevice(std::uint32_t index, DisplayDevice& out);

struct OsVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t servicePackMajor = 0;
};
// Whether the system is at least the given version, each number compared as greater or equal.
// No Windows version runs here, so the answer is false unless a test sets one.
bool versionAtLeast(const OsVersion& version);

// The system memory record, in bytes (memory load in percent).
struct MemoryStatus {
    std::uint32_t memoryLoad = 0;
    std::uint64_t totalPhysical = 0;
    std::uint64_t availablePhysical = 0;
    std::uint64_t totalPageFile = 0;
    std::uint64_t availablePageFile = 0;
    std::uint64_t totalVirtual = 0;
    std::uint64_t availableVirtual = 0;
    std::uint64_t availableExtendedVirtual = 0;
};
// False when the figures cannot be read (the record is then left as it was).
bool memoryStatus(MemoryStatus& out);
// The same figures from texts in the form of /proc/meminfo, with the address-space figures given.
MemoryStatus memoryStatusOf(std::string_view meminfo, std::uint64_t totalVirtual, std::uint64_t availableVirtual);

// The process memory record, in bytes. There are no pool quotas on Linux: those stay 0.
struct ProcessMemory {
    std::uint32_t pageFaultCount = 0;
    std::uint64_t peakWorkingSet = 0;
    std::uint64_t workingSet = 0;
    std::uint64_t quotaPeakPagedPool = 0;
    std::uint64_t quotaPagedPool = 0;
    std::uint64_t quotaPeakNonPagedPool = 0;
    std::uint64_t quotaNonPagedPool = 0;
    std::uint64_t pageFileUsage = 0;
    std::uint64_t peakPageFileUsage = 0;
    std::uint64_t privateUsage = 0;
};
// Whether the process memory query exists at all (it does unless a test removes it).
bool processMemoryAvailable();
// False when the query is missing or fails.
bool processMemory(ProcessMemory& out);
// The figures of a text in the form of /proc/self/status (page faults are not in it: 0).
ProcessMemory processMemoryOf(std::string_view status);

// Milliseconds since an arbitrary start, wrapping at 32 bits.
std::uint32_t tickCount();

// ---- for tests ----------------------------------------------------------------------------------
void setComputerNameForTesting(std::optional<std::string> name);
void setProcessorInfoForTesting(std::optional<ProcessorInfo> info);
void setDisplayDevicesForTesting(std::vector<DisplayDevice> devices);
void setOsVersionForTesting(std::optional<OsVersion> version);
void setMemoryStatusForTesting(std::optional<MemoryStatus> status);
// std::nullopt gives the real query back; a value replaces its answer; `available` false removes it.
void setProcessMemoryForTesting(std::optional<ProcessMemory> memory, bool available = true);
void setTickCountForTesting(std::optional<std::uint32_t> ticks);
// Everything back to the real answers.
void resetSystemFactsForTesting();
} // namespace platform::system
