/*
 * Collects facts about the machine and the process, and reports them in two separate ways. During
 * static initialisation the facts are gathered once, formatted into a fixed text buffer with
 * secrets on the command line masked, and then converted into a wide copy. VersionInfo instead
 * answers live queries: detect() settles the Windows version and architecture, while each memory
 * getter first calls refresh(), which renews the cached figures at most about once a second. The
 * cached sizes are in KiB, not bytes.
 */
#include "cstdrq/system_info.hpp"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "cstdrq/string_utils.hpp"
#include "cstdrq/zq_util.hpp"
#include "platform/registry.hpp"
#include "platform/text_conversion.hpp"
#include "startup/core_statics.hpp"
#include "xj/string_builder.hpp"

namespace ZQ {
namespace {
constexpr std::size_t NAME_BUFFER_SIZE = 128;

std::string narrow(std::u16string_view text) { return platform::toUtf8(text); }

// Whether an option name (without its leading dashes or slash) speaks of a secret.
bool isSecretOption(std::string_view name) {
    static constexpr std::string_view kWords[] = {"password", "passwd",  "secret",  "token",
                                                  "apikey",   "api-key", "api_key", "credential"};
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    // These words match anywhere in the name, so "db-password" and "mytoken" both count as secret.
    for (std::string_view word : kWords)
        if (lower.find(word) != std::string::npos)
            return true;
    // The short words must be the whole name; searched for inside it, "key" would also hide the
    // value of an option such as "keyboard".
    return lower == "key" || lower == "pwd" || lower == "auth";
}

// The option name of an argument that starts with '-' or '/', else empty.
std::string_view optionName(std::string_view argument) {
    std::size_t start = 0;
    while (start < argument.size() && (argument[start] == '-' || argument[start] == '/'))
        ++start;
    // No leading dash or slash means a plain argument. A lone "-" also ends up with an empty name,
    // so the caller treats both alike.
    if (start == 0)
        return {};
    return argument.substr(start);
}
} // namespace

// Walks the text argument by argument, split at spaces, and copies it with secret values replaced
// by "***". Both "--token=abc" and "--token abc" are handled; the second form needs hideNext to
// carry the decision over to the following argument.
std::string redactCommandLine(std::string_view commandLine) {
    std::string result;
    result.reserve(commandLine.size());
    bool hideNext = false;
    std::size_t at = 0;
    while (at < commandLine.size()) {
        // Spaces are copied one at a time, so runs of them survive and hideNext stays set until a
        // real argument comes.
        if (commandLine[at] == ' ') {
            result.push_back(' ');
            ++at;
            continue;
        }
        std::size_t end = commandLine.find(' ', at);
        if (end == std::string_view::npos)
            end = commandLine.size();
        const std::string_view argument = commandLine.substr(at, end - at);
        at = end;
        if (hideNext) {
            hideNext = false;
            result.append("***");
            continue;
        }
        const std::string_view name = optionName(argument);
        const std::size_t equals = name.find_first_of("=:");
        if (!name.empty() && equals != std::string_view::npos && isSecretOption(name.substr(0, equals))) {
            // Keeps everything up to and including the separator. For "--token=abc" the argument
            // has 11 characters, the name part 9 and equals is 5, so 11 - 9 + 5 + 1 = 8
            // characters, "--token=", stay in front of the mask.
            result.append(argument.substr(0, argument.size() - name.size() + equals + 1)).append("***");
            continue;
        }
        if (!name.empty() && equals == std::string_view::npos && isSecretOption(name))
            hideNext = true;
        result.append(argument);
    }
    return result;
}

// Facts that cannot be had are left empty rather than reported as errors. The command line is
// stored here as it is; only buildSystemInfoText masks it, so other code that prints this field
// has to call redactCommandLine itself.
SystemFacts gatherSystemFacts() {
    SystemFacts facts;
    facts.computerName = platform::system::computerName();
    if (facts.computerName.size() >= NAME_BUFFER_SIZE)
        facts.computerName.clear(); // the name query fails when the buffer is too small
    std::u16string hardwareId;
    // The limit works out as 128 / 2 = 64, so an identifier of up to 63 UTF-16 units is kept. A
    // longer or missing one leaves the field unset, and the HWID line is then left out of the
    // text.
    if (platform::registry::queryString(platform::registry::Root::CurrentUser, "SOFTWARE\\Vantoril", "hardware_id",
                                        hardwareId) &&
        hardwareId.size() < NAME_BUFFER_SIZE / sizeof(char16_t))
        facts.hardwareId = hardwareId;
    facts.commandLine = ZQUtil::commandLine();
    facts.processors = platform::system::processorInfo();
    platform::system::DisplayDevice device;
    // Devices are numbered from 0 without gaps here: the first index the query refuses ends the
    // list.
    for (uint32_t index = 0; platform::system::displayDevice(index, device); ++index)
        facts.displayDevices.push_back(device);
    return facts;
}

void buildSystemInfoText(const SystemFacts& facts, char* out, std::size_t size) {
    XJ::StringBuilder builder(out, size);
    builder.appendf("COMPUTERNAME = %s\n", facts.computerName.c_str());
    if (facts.hardwareId)
        builder.appendf("HWID = {%s}\n", narrow(*facts.hardwareId).c_str());
    builder.appendf("APPLICATION = %s\n%d PROCESSOR(S) = %x - %x %x\n", redactCommandLine(facts.commandLine).c_str(),
                    static_cast<int>(facts.processors.count), static_cast<unsigned>(facts.processors.architecture),
                    static_cast<unsigned>(facts.processors.level), static_cast<unsigned>(facts.processors.revision));
    for (std::size_t i = 0; i < facts.displayDevices.size(); ++i) {
        const platform::system::DisplayDevice& device = facts.displayDevices[i];
        // The converted strings are temporaries that live until the end of this statement, so
        // their c_str() pointers must not be kept beyond the call.
        builder.appendf("DISPLAYDEVICE %d = %s, %s, %s\n", static_cast<int>(i), narrow(device.name).c_str(),
                        narrow(device.description).c_str(), narrow(device.id).c_str());
    }
}

void initSystemInfoText() {
    const auto text = Detail::systemInfoTextStorage();
    const auto wide = Detail::systemInfoTextStorageW();
    // The narrow text has to be complete first, since the wide text is converted from it.
    buildSystemInfoText(gatherSystemFacts(), text.data(), text.size());
    ZQUtil::toDisplayText(wide.data(), wide.size(), text.data());
}

namespace {
// Gathers the start-up text once, after the core start-up.
struct SystemInfoStartup {
    SystemInfoStartup() { initSystemInfoText(); }
};
// Objects with an init_priority are constructed in ascending order of that number and before those
// without one, so the constant decides what this constructor can already rely on.
__attribute__((init_priority(CSTDRQ_SYSTEM_INFO_PRIORITY))) SystemInfoStartup g_systemInfoStartup;
} // namespace
} // namespace ZQ

// A reference to this symbol from another object file makes the linker take this one out of a
// static library, and with it the start-up object above, which no other code names.
extern "C" __attribute__((used)) const char cstdrq_systemInfoAnchor = 0;

namespace {
constexpr uint32_t REFRESH_INTERVAL_MS = 1000;

struct VersionRow {
    uint32_t major;
    uint32_t minor;
    uint32_t servicePack;
};
// Sorted from newest to oldest, with higher service packs first, because detect() stops at the
// first row the system satisfies. Windows 7 SP1 fails the rows down to 6.2 and matches {6, 1, 1};
// were {6, 1, 0} placed before it, the service pack would be lost.
constexpr VersionRow kVersionRows[] = {{10, 0, 0}, {6, 3, 0}, {6, 2, 0}, {6, 1, 1}, {6, 1, 0}, {6, 0, 2},
                                       {6, 0, 1},  {6, 0, 0}, {5, 1, 3}, {5, 1, 2}, {5, 1, 1}, {5, 1, 0}};

constexpr uint64_t kibibytes(uint64_t bytes) { return bytes >> 10; }
} // namespace

VersionInfo::VersionInfo() = default;

// The process memory query is part of the platform layer: nothing to free.
VersionInfo::~VersionInfo() = default;

const char* VersionInfo::osNameFor(uint32_t major, uint32_t minor) {
    if (major == 5) {
        static constexpr const char* kNames[] = {"Windows 2000", "Windows XP", "Windows Server 2003"};
        // The bound has to equal the number of names; minor is unsigned, so no lower check is
        // needed.
        return minor < 3 ? kNames[minor] : "Unknown NT5+ version";
    }
    if (major == 6) {
        static constexpr const char* kNames[] = {"Windows Vista", "Windows 7", "Windows 8", "Windows 8.1"};
        return minor < 4 ? kNames[minor] : "Unknown NT6+ version";
    }
    if (major == 10)
        return "Windows 10 or later";
    return "Windows Unknown";
}

const char* VersionInfo::architectureName(uint16_t architecture) {
    switch (architecture) {
    case platform::system::kArchitectureX86:
        return "x86";
    case platform::system::kArchitectureArm:
        return "ARM";
    case platform::system::kArchitectureIa64:
        return "IA64";
    case platform::system::kArchitectureX64:
        return "x86_64";
    default:
        return "<Unknown>";
    }
}

void VersionInfo::detect() {
    // When no row matches, the version fields and the name keep their earlier values.
    for (const VersionRow& row : kVersionRows) {
        if (platform::system::versionAtLeast(platform::system::OsVersion{row.major, row.minor, row.servicePack})) {
            m_majorVersion = row.major;
            m_minorVersion = row.minor;
            m_servicePackMajor = row.servicePack;
            m_osName = osNameFor(row.major, row.minor);
            break;
        }
    }
    m_osArchitecture = architectureName(platform::system::nativeArchitecture());
    refresh();
}

std::string VersionInfo::servicePackTextFor(uint32_t servicePackMajor) {
    // Zero means no service pack and gives an empty text, as does anything above 9.
    if (servicePackMajor >= 1 && servicePackMajor <= 9)
        return "SP" + std::to_string(servicePackMajor);
    return {};
}

std::string VersionInfo::servicePackText() const { return servicePackTextFor(m_servicePackMajor); }

void VersionInfo::refresh() {
    // Whether process memory can be queried is asked once per object and remembered.
    if (!m_processMemoryLoaded) {
        m_processMemoryLoaded = true;
        m_processMemoryQuery = platform::system::processMemoryAvailable();
    }
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000200
    // it is 0x300, or 768 ms, which still counts as recent.
    const uint32_t now = platform::system::tickCount();
    // The first refresh happens whatever the tick count says: a count below the interval (early
    // after the system started) would otherwise leave the figures at 0 for a second.
    if (m_refreshed && now - m_lastRefresh <= REFRESH_INTERVAL_MS)
        return;
    m_refreshed = true;
    // Set before the queries, so a failed one also waits out the interval; meanwhile the previous
    // figures stay.
    m_lastRefresh = now;
    platform::system::MemoryStatus status;
    if (platform::system::memoryStatus(status)) {
        // Scaled in the local copy and stored as a whole, so the member never holds bytes.
        // memoryLoad is not a size and stays unscaled.
        status.totalPhysical = kibibytes(status.totalPhysical);
        status.availablePhysical = kibibytes(status.availablePhysical);
        status.totalPageFile = kibibytes(status.totalPageFile);
        status.availablePageFile = kibibytes(status.availablePageFile);
        status.totalVirtual = kibibytes(status.totalVirtual);
        status.availableVirtual = kibibytes(status.availableVirtual);
        m_memoryStatus = status;
    }
    platform::system::ProcessMemory memory;
    if (m_processMemoryQuery && platform::system::processMemory(memory)) {
        // Only the byte sizes are listed; pageFaultCount is a count and must not be shifted.
        for (uint64_t* field : {&memory.peakWorkingSet, &memory.workingSet, &memory.quotaPeakPagedPool,
                                &memory.quotaPagedPool, &memory.quotaPeakNonPagedPool, &memory.quotaNonPagedPool,
                                &memory.pageFileUsage, &memory.peakPageFileUsage, &memory.privateUsage})
            *field = kibibytes(*field);
        m_processMemory = memory;
    }
}

// Like the getters below, this may renew all figures, so two calls in a row can return values from
// different snapshots.
uint64_t VersionInfo::totalPhysicalMemory() {
    refresh();
    return m_memoryStatus.totalPhysical;
}

uint64_t VersionInfo::availablePhysicalMemory() {
    refresh();
    return m_memoryStatus.availablePhysical;
}

uint64_t VersionInfo::totalVirtualMemory() {
    refresh();
    return m_memoryStatus.totalVirtual;
}

uint64_t VersionInfo::availableVirtualMemory() {
    refresh();
    return m_memoryStatus.availableVirtual;
}

uint64_t VersionInfo::totalPageFile() {
    refresh();
    return m_memoryStatus.totalPageFile;
}

uint64_t VersionInfo::availablePageFile() {
    refresh();
    return m_memoryStatus.availablePageFile;
}

uint32_t VersionInfo::memoryLoad() {
    refresh();
    return m_memoryStatus.memoryLoad;
}

// The smaller value decides: 8388608 KiB of physical memory with 2097152 KiB of address space
// gives 2097152.
uint64_t VersionInfo::physicalMemoryLimit() {
    refresh();
    return std::min(m_memoryStatus.totalPhysical, m_memoryStatus.totalVirtual);
}

uint64_t VersionInfo::commitLimit() {
    refresh();
    return std::min(m_memoryStatus.totalVirtual, m_memoryStatus.totalPageFile);
}

uint64_t VersionInfo::workingSet() {
    refresh();
    return m_processMemory.workingSet;
}

uint64_t VersionInfo::workingSetNow() {
    // Clearing the flag makes refresh() skip its interval check; the other figures are renewed
    // too, and the interval starts again.
    m_refreshed = false;
    return workingSet();
}

uint32_t VersionInfo::peakWorkingSet() {
    refresh();
    // The figure is in KiB, so 32 bits hold anything below 4 TiB.
    return static_cast<uint32_t>(m_processMemory.peakWorkingSet);
}

uint32_t VersionInfo::pageFaultCount() {
    refresh();
    return m_processMemory.pageFaultCount;
}

uint64_t VersionInfo::quotaPagedPool() {
    refresh();
    return m_processMemory.quotaPagedPool;
}

uint64_t VersionInfo::quotaPeakPagedPool() {
    refresh();
    return m_processMemory.quotaPeakPagedPool;
}

uint64_t VersionInfo::quotaNonPagedPool() {
    refresh();
    return m_processMemory.quotaNonPagedPool;
}

uint64_t VersionInfo::quotaPeakNonPagedPool() {
    refresh();
    return m_processMemory.quotaPeakNonPagedPool;
}

uint64_t VersionInfo::commitCharge() {
    refresh();
    return std::max(m_processMemory.pageFileUsage, m_processMemory.privateUsage);
}

uint64_t VersionInfo::peakPageFileUsage() {
    refresh();
    return m_processMemory.peakPageFileUsage;
}

std::ostream& operator<<(std::ostream& stream, const VersionInfo& /*info*/) { return stream << "VersionInfo\n"; }
