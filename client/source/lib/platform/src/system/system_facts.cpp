/*
 * Answers questions about the machine and the process: name, processor, display devices, version,
 * memory and ticks. Each query first looks in one shared set of overrides under its mutex. Where
 * none is set, most facts then come from system calls or from text files under /proc, with the
 * lock already released. The text parsing sits in functions that take the text as an argument, so
 * they work without the real files. The setters fill the overrides and the reset clears them all.
 */
#include "platform/system_facts.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/own_proc_path.hpp"
#include "platform/process_info.hpp"

namespace platform::system {
namespace {
// One mutex guards all the fields. An unset optional generally means that the system is asked, but
// two facts come from here alone: with no displayDevices there is no device to report, and with no
// osVersion versionAtLeast answers false.
struct Overrides {
    std::mutex mutex;
    std::optional<std::string> computerName;
    std::optional<ProcessorInfo> processorInfo;
    std::vector<DisplayDevice> displayDevices;
    std::optional<OsVersion> osVersion;
    std::optional<MemoryStatus> memoryStatus;
    std::optional<ProcessMemory> processMemory;
    // Tested before processMemory, so false makes the query fail even while an override value is
    // set.
    bool processMemoryAvailable = true;
    std::optional<std::uint32_t> tickCount;
};

Overrides& overrides() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static Overrides& instance = *new Overrides();
    return instance;
}

// Reads up to the end instead of asking for the size, since files under /proc commonly report a
// size of zero. A file that cannot be opened gives an empty string, which memoryStatus and
// processMemory take as failure.
std::string readWholeFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The number after "key:" on the line that starts with `key` in a "key: value [kB]" text; 0 when
// the line is missing or its value is not a number.
std::uint64_t fieldValue(std::string_view text, std::string_view key) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        // Steps over the line end before the tests below, so that each continue moves on to the
        // next line.
        at = end + 1;
        if (line.size() <= key.size() || line.substr(0, key.size()) != key)
            continue;
        std::size_t p = key.size();
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            ++p;
        // Only blanks may stand between the key and the colon. This keeps "model" from matching a
        // "model name : ..." line, where the next character after the blank is an n.
        if (p >= line.size() || line[p] != ':')
            continue;
        ++p;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            ++p;
        std::uint64_t value = 0;
        // Parsing stops at the first character that is no digit, so a trailing " kB" does no harm.
        // A number too large for 64 bits also gives 0.
        if (std::from_chars(line.data() + p, line.data() + line.size(), value).ec != std::errc{})
            return 0;
        return value;
    }
    return 0;
}

constexpr std::uint64_t kKibibyte = 1024;

// Bytes of a "kB" figure, saturating instead of wrapping.
std::uint64_t kibibytes(std::uint64_t value) { return value > UINT64_MAX / kKibibyte ? UINT64_MAX : value * kKibibyte; }

// A whole percentage from 0 to 100, rounded down: with 3 of 8 available, 5 * 100 / 8 gives 62. The
// early return avoids a division by zero and an unsigned wrap in the subtraction.
std::uint32_t percentUsed(std::uint64_t available, std::uint64_t total) {
    if (total == 0 || available >= total)
        return 0;
    // The product is formed in 128 bits, because a large byte count times 100 may not fit in 64.
    return static_cast<std::uint32_t>(static_cast<unsigned __int128>(total - available) * 100 / total);
}

// The architecture this code was built for, which can differ from the machine's own when a 32-bit
// build runs on a 64-bit system.
std::uint16_t compiledArchitecture() {
#if defined(__x86_64__)
    return kArchitectureX64;
#elif defined(__aarch64__)
    return kArchitectureArm64;
#elif defined(__i386__)
    return kArchitectureX86;
#elif defined(__arm__)
    return kArchitectureArm;
#else
    return kArchitectureUnknown;
#endif
}
} // namespace

std::string computerName() {
    {
        Overrides& o = overrides();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (o.computerName)
            return *o.computerName;
    }
    // The buffer is zeroed and its last byte is kept out of the call, so the name is terminated
    // even if gethostname cuts it without adding a zero.
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return {};
    return name;
}

ProcessorInfo processorInfo() {
    {
        Overrides& o = overrides();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (o.processorInfo)
            return *o.processorInfo;
    }
    ProcessorInfo info;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell; the count is then 1, so callers never see zero
    // processors.
    info.count = online > 0 ? static_cast<std::uint32_t>(online) : 1;
    info.architecture = compiledArchitecture();
    // The first processor's family, model and stepping, where the system lists them.
    const std::string cpuinfo = readWholeFile("/proc/cpuinfo");
    const std::size_t second = cpuinfo.find("\n\n");
    // A view into cpuinfo, which must stay alive while the fields are read. Processors are
    // separated by a blank line; with no such line the whole text is used.
    const std::string_view first(cpuinfo.data(), second == std::string::npos ? cpuinfo.size() : second);
    info.level = static_cast<std::uint16_t>(fieldValue(first, "cpu family"));
    // Model in the high byte, stepping in the low byte: model 158 (0x9E) with stepping 10 (0x0A)
    // gives 0x9E0A. Fields that the system does not list count as 0.
    info.revision =
        static_cast<std::uint16_t>(((fieldValue(first, "model") & 0xFF) << 8) | (fieldValue(first, "stepping") & 0xFF));
    return info;
}

std::uint16_t nativeArchitecture() { return processorInfo().architecture; }

// A caller can count up from index 0 until the answer is false; out is then left as it was.
bool displayDevice(std::uint32_t index, DisplayDevice& out) {
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (index >= o.displayDevices.size())
        return false;
    out = o.displayDevices[index];
    return true;
}

bool versionAtLeast(const OsVersion& version) {
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (!o.osVersion)
        return false;
    return o.osVersion->major >= version.major && o.osVersion->minor >= version.minor &&
           o.osVersion->servicePackMajor >= version.servicePackMajor;
}

// Works on the text alone. With MemTotal 1000 kB, MemAvailable 250 kB, and SwapTotal and SwapFree
// 500 kB each, physical memory is 1024000 bytes with 256000 available, the page file 1536000 with
// 768000 available, and the load 75. Each available figure is held at or below its total.
MemoryStatus memoryStatusOf(std::string_view meminfo, std::uint64_t totalVirtual, std::uint64_t availableVirtual) {
    MemoryStatus status;
    status.totalPhysical = kibibytes(fieldValue(meminfo, "MemTotal"));
    status.availablePhysical = kibibytes(fieldValue(meminfo, "MemAvailable"));
    if (status.availablePhysical > status.totalPhysical)
        status.availablePhysical = status.totalPhysical;
    // Memory that can be committed: physical memory and swap.
    status.totalPageFile = status.totalPhysical + kibibytes(fieldValue(meminfo, "SwapTotal"));
    status.availablePageFile = status.availablePhysical + kibibytes(fieldValue(meminfo, "SwapFree"));
    if (status.availablePageFile > status.totalPageFile)
        status.availablePageFile = status.totalPageFile;
    status.totalVirtual = totalVirtual;
    status.availableVirtual = availableVirtual < totalVirtual ? availableVirtual : totalVirtual;
    status.memoryLoad = percentUsed(status.availablePhysical, status.totalPhysical);
    return status;
}

bool memoryStatus(MemoryStatus& out) {
    {
        Overrides& o = overrides();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (o.memoryStatus) {
            out = *o.memoryStatus;
            return true;
        }
    }
    const std::string meminfo = readWholeFile("/proc/meminfo");
    if (meminfo.empty())
        return false;
    const AddressSpaceUsage usage = addressSpaceUsage();
    // Address space figures do not stand in meminfo, so they are taken from the process and passed
    // in.
    out = memoryStatusOf(meminfo, usage.totalVirtual, usage.availableVirtual);
    return true;
}

ProcessMemory processMemoryOf(std::string_view status) {
    ProcessMemory memory;
    memory.workingSet = kibibytes(fieldValue(status, "VmRSS"));
    memory.peakWorkingSet = kibibytes(fieldValue(status, "VmHWM"));
    // Keeps the peak at or above the current size, also when the VmHWM line is missing and reads
    // as 0.
    if (memory.peakWorkingSet < memory.workingSet)
        memory.peakWorkingSet = memory.workingSet;
    // Memory only this process holds: its anonymous pages in memory and in swap.
    memory.privateUsage = kibibytes(fieldValue(status, "RssAnon")) + kibibytes(fieldValue(status, "VmSwap"));
    memory.pageFileUsage = memory.privateUsage;
    memory.peakPageFileUsage = memory.privateUsage;
    return memory;
}

bool processMemoryAvailable() {
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    return o.processMemoryAvailable;
}

bool processMemory(ProcessMemory& out) {
    {
        Overrides& o = overrides();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (!o.processMemoryAvailable)
            return false;
        if (o.processMemory) {
            out = *o.processMemory;
            return true;
        }
    }
    const std::string status = readWholeFile(OwnProcPath(OwnProcEntry::Status).c_str());
    if (status.empty())
        return false;
    out = processMemoryOf(status);
    // The fault count is no part of the status text, so it is added after processMemoryOf has
    // filled out. If getrusage fails, the rest still counts as a success.
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        out.pageFaultCount = static_cast<std::uint32_t>(usage.ru_minflt + usage.ru_majflt);
    return true;
}

std::uint32_t tickCount() {
    {
        Overrides& o = overrides();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (o.tickCount)
            return *o.tickCount;
    }
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The cut to 32 bits makes the count wrap to 0 after 2^32 milliseconds, about 49.7 days.
    // Intervals are best taken as unsigned differences, which stay right across one wrap.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void setComputerNameForTesting(std::optional<std::string> name) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().computerName = std::move(name);
}

void setProcessorInfoForTesting(std::optional<ProcessorInfo> info) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().processorInfo = info;
}

void setDisplayDevicesForTesting(std::vector<DisplayDevice> devices) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().displayDevices = std::move(devices);
}

void setOsVersionForTesting(std::optional<OsVersion> version) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().osVersion = version;
}

void setMemoryStatusForTesting(std::optional<MemoryStatus> status) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().memoryStatus = status;
}

void setProcessMemoryForTesting(std::optional<ProcessMemory> memory, bool available) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().processMemory = memory;
    overrides().processMemoryAvailable = available;
}

void setTickCountForTesting(std::optional<std::uint32_t> ticks) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().tickCount = ticks;
}

// Each field of Overrides needs its line here, or a value set by one test would reach the next.
void resetSystemFactsForTesting() {
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.computerName.reset();
    o.processorInfo.reset();
    o.displayDevices.clear();
    o.osVersion.reset();
    o.memoryStatus.reset();
    o.processMemory.reset();
    o.processMemoryAvailable = true;
    o.tickCount.reset();
}
} // namespace platform::system
