// What crash reports tell about the machine: the system-information text gathered once at
// start-up (computer name, hardware id, command line, processors, display devices; read with
// getSystemInfoText/W of string_utils.hpp), and VersionInfo, which names the operating system and
// reads the machine's and the process's memory figures in kibibytes when a report needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_facts.hpp"

namespace ZQ {
// Everything the start-up text is made of, gathered from the system.
struct SystemFacts {
    std::string computerName;
    std::optional<std::u16string> hardwareId; // the registry value, when it could be read
    std::string commandLine;
    platform::system::ProcessorInfo processors;
    std::vector<platform::system::DisplayDevice> displayDevices;
};

SystemFacts gatherSystemFacts();

// Writes the start-up text of `facts` into `out` (cut to `size` bytes with the terminator):
// "COMPUTERNAME = %s\n", "HWID = {%s}\n" when there is a hardware id, "APPLICATION = %s\n%d
// PROCESSOR(S) = %x - %x %x\n" and one "DISPLAYDEVICE %d = %s, %s, %s\n" per display device. The
// command line goes in with the values of secret-bearing options hidden (redactCommandLine).
void buildSystemInfoText(const SystemFacts& facts, char* out, std::size_t size);

// The command line with the value of every option whose name speaks of a password, secret, token,
// key or credential replaced by "***": "--password=abc", "/token:abc" and "--token abc" keep the
// option name.
std::string redactCommandLine(std::string_view commandLine);

// Gathers the facts and fills the start-up text and its UTF-16 display copy. Runs once before
// main; tests may run it again.
void initSystemInfoText();
} // namespace ZQ

// The operating system's name, version and architecture, and memory figures in kibibytes that are
// at most one second old. Not locked: each user owns its object.
class VersionInfo {
public:
    VersionInfo();
    ~VersionInfo();
    VersionInfo(const VersionInfo&) = delete;
    VersionInfo& operator=(const VersionInfo&) = delete;

    // Detects the system (the first version row that holds) and refreshes the memory figures.
    void detect();
    // Refreshes the memory figures when more than 1,000 ms have passed since the last refresh (or
    // none has been made yet).
    void refresh();

    const std::string& osName() const { return m_osName; }
    uint32_t osMajorVersion() const { return m_majorVersion; }
    uint32_t osMinorVersion() const { return m_minorVersion; }
    const std::string& osArchitecture() const { return m_osArchitecture; }
    // "SP" and the service-pack number for 1 to 9, else empty.
    std::string servicePackText() const;

    uint64_t totalPhysicalMemory();
    uint64_t availablePhysicalMemory();
    uint64_t totalVirtualMemory();
    uint64_t availableVirtualMemory();
    uint64_t totalPageFile();
    uint64_t availablePageFile();
    uint32_t memoryLoad();
    uint64_t physicalMemoryLimit();
    uint64_t commitLimit();

    uint64_t workingSet();
    uint64_t workingSetNow();
    uint32_t peakWorkingSet();
    uint32_t pageFaultCount();
    uint64_t quotaPagedPool();
    uint64_t quotaPeakPagedPool();
    uint64_t quotaNonPagedPool();
    uint64_t quotaPeakNonPagedPool();
    uint64_t commitCharge();
    uint64_t peakPageFileUsage();

    // Whether the process memory query exists (after the first refresh); without it the process
    // figures stay 0.
    bool hasProcessMemoryInfo() const { return m_processMemoryQuery; }

    // The name of a detected version: "Windows 10 or later", "Windows 7", ... (see detect).
    static const char* osNameFor(uint32_t major, uint32_t minor);
    static const char* architectureName(uint16_t architecture);
    static std::string servicePackTextFor(uint32_t servicePackMajor);

private:
    uint32_t m_majorVersion = 0;
    uint32_t m_minorVersion = 0;
    std::string m_osName;
    uint32_t m_servicePackMajor = 0;
    std::string m_osArchitecture;
    bool m_processMemoryLoaded = false;
    platform::system::MemoryStatus m_memoryStatus;
    platform::system::ProcessMemory m_processMemory;
    uint32_t m_lastRefresh = 0;
    bool m_refreshed = false;
    bool m_processMemoryQuery = false;
};

// Writes "VersionInfo\n".
std::ostream& operator<<(std::ostream& stream, const VersionInfo& info);
