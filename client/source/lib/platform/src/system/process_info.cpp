/*
 * Reports facts about the running process: its id, whether it is a 32-bit one on a 64-bit system,
 * and how its address space is used. For the last, the region list is read within a limit of bytes
 * and time, parsed line by line and summed by kind against a total. The parsing and summing take
 * plain text and a total, so they work without the live process. A list that was cut short still
 * gives sums, marked as not whole.
 */
#include "platform/process_info.hpp"
#include "platform/own_proc_path.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {
// A user address space of 47 bits, the x86-64 Linux layout, unless a limit makes it smaller.
constexpr std::uint64_t kUserAddressSpace = 1ull << 47;

struct Region {
    std::uint64_t size = 0;
    bool executable = false;
    std::string path;
};

// One line of /proc/self/maps: "start-end perms offset device inode [path]".
bool parseRegion(const std::string& line, Region& region) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode;
    if (!(fields >> range >> permissions >> offset >> device >> inode))
        return false;
    const std::size_t dash = range.find('-');
    if (dash == std::string::npos)
        return false;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    const char* text = range.data();
    // Both ends are hexadecimal without a prefix: "1000-3000" gives a size of 0x2000, 8192 bytes.
    // The check that end is not below start keeps the unsigned subtraction from wrapping.
    if (std::from_chars(text, text + dash, start, 16).ec != std::errc{} ||
        std::from_chars(text + dash + 1, text + range.size(), end, 16).ec != std::errc{} || end < start)
        return false;
    region.size = end - start;
    region.executable = permissions.size() > 2 && permissions[2] == 'x';
    // Reading the rest of the line keeps a path with spaces in one piece. For a region without a
    // path the field stays empty.
    std::getline(fields >> std::ws, region.path);
    return true;
}
} // namespace

AddressSpaceUsage addressSpaceUsageOf(std::string_view maps, std::uint64_t totalVirtual) {
    // Regions are collected first and summed afterwards, because a file's executable segment may
    // be listed after its read-only ones; only the complete set of images tells where those
    // belong.
    std::vector<Region> regions;
    std::set<std::string> images;
    std::istringstream lines{std::string(maps)};
    for (std::string line; std::getline(lines, line);) {
        Region region;
        if (!parseRegion(line, region))
            continue;
        // A file with executable code mapped is a loaded image; all its segments count as image.
        if (region.executable && !region.path.empty() && region.path[0] == '/')
            images.insert(region.path);
        regions.push_back(std::move(region));
    }
    AddressSpaceUsage usage;
    std::uint64_t used = 0;
    for (const Region& region : regions) {
        used += region.size;
        // Anonymous regions and bracketed names such as [heap] do not start with a slash and count
        // as private.
        if (!region.path.empty() && region.path[0] == '/')
            (images.count(region.path) != 0 ? usage.imageBytes : usage.mappedBytes) += region.size;
        else
            usage.privateBytes += region.size;
    }
    usage.totalVirtual = totalVirtual;
    // Clamped at zero, since the sum can exceed the total, for instance when regions lie above the
    // assumed user space.
    usage.availableVirtual = used < totalVirtual ? totalVirtual - used : 0;
    return usage;
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<bool> isWow64Process() {
    utsname names{};
    if (::uname(&names) != 0)
        return std::nullopt;
    const std::string_view machine(names.machine);
    const bool systemIs64Bit = machine == "x86_64" || machine == "aarch64" || machine == "arm64";
    // The pointer size tells how this program was built, while uname tells what the kernel runs
    // on.
    return systemIs64Bit && sizeof(void*) == 4;
}

namespace {
std::int64_t monotonicNowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The list of regions as far as it is read within `bound`, cut after its last whole line when the
// bound cut it (`whole` false).
std::string readRegionsWithin(const AddressSpaceReadBound& bound, bool& whole) {
    whole = false;
    std::string text;
    const int fd = ::open(OwnProcPath(OwnProcEntry::Maps).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    const std::int64_t until = monotonicNowMs() + bound.ms;
    constexpr std::size_t kChunk = 64 * 1024;
    for (;;) {
        // The limits are checked between reads, so a single read may overrun the time. The size
        // check also keeps the subtraction below from wrapping. A list that ends exactly at the
        // byte limit still counts as cut, because its end was not seen.
        if (text.size() >= bound.bytes || monotonicNowMs() >= until)
            break;
        const std::size_t at = text.size();
        text.resize(at + std::min(kChunk, bound.bytes - at));
        const ssize_t got = ::read(fd, text.data() + at, text.size() - at);
        if (got < 0 && errno == EINTR) {
            // Takes back the space added for this read, or its zero bytes would stay in the text.
            text.resize(at);
            continue;
        }
        text.resize(at + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got <= 0) {
            // Only a read of zero bytes proves the end of the list; an error leaves it marked as
            // cut.
            whole = got == 0;
            break;
        }
    }
    ::close(fd);
    // A half line could still parse, with a shortened path that matches no image. So "a\nb\nc" is
    // cut to "a\nb\n", and text without any newline becomes empty.
    if (!whole)
        text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    return text;
}
} // namespace

AddressSpaceUsage addressSpaceUsage(const AddressSpaceReadBound& bound) {
    bool whole = false;
    const std::string text = readRegionsWithin(bound, whole);
    std::uint64_t total = kUserAddressSpace;
    rlimit limit{};
    // The limit can only lower the total, never raise it.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < total)
        total = limit.rlim_cur;
    AddressSpaceUsage usage = addressSpaceUsageOf(text, total);
    usage.whole = whole;
    return usage;
}
} // namespace platform
