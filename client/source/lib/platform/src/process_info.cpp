/*
 * Sums the process's memory mappings into image, mapped-file and private bytes and derives the
 * address space left. addressSpaceUsage reads the live map and the limit, then passes both to
 * addressSpaceUsageOf, which works on the text alone.
 */
#include "platform/process_info.hpp"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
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

bool parseRegion(const std::string& line, Region& region) {
    unsigned long long start = 0;
    unsigned long long end = 0;
    char permissions[8] = {};
    int pathOffset = -1;
    // Suppressed fields and %n are not counted, so 3 means both addresses and the permissions were
    // read; pathOffset stays -1 when the line ends early.
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %*s %*s %*s %n", &start, &end, permissions, &pathOffset) < 3 ||
        end < start)
        return false;
    region.size = end - start;
    region.executable = permissions[2] == 'x';
    // Takes the rest of the line, so a path containing spaces stays whole.
    region.path = pathOffset >= 0 && static_cast<std::size_t>(pathOffset) < line.size() ? line.substr(pathOffset) : "";
    return true;
}
} // namespace

AddressSpaceUsage addressSpaceUsageOf(std::string_view maps, std::uint64_t totalVirtual) {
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
    // A second pass, because a file's read-only segment may be listed before the executable one
    // that marks it as an image.
    for (const Region& region : regions) {
        used += region.size;
        // Anonymous regions and bracketed names such as [heap] do not start with a slash, so they
        // count as private.
        if (!region.path.empty() && region.path[0] == '/')
            (images.count(region.path) != 0 ? usage.imageBytes : usage.mappedBytes) += region.size;
        else
            usage.privateBytes += region.size;
    }
    usage.totalVirtual = totalVirtual;
    // Clamped to 0, since the unsigned subtraction would wrap if the regions exceed the total.
    usage.availableVirtual = used < totalVirtual ? totalVirtual - used : 0;
    return usage;
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

AddressSpaceUsage addressSpaceUsage() {
    std::ifstream file("/proc/self/maps");
    std::ostringstream text;
    text << file.rdbuf();
    std::uint64_t total = kUserAddressSpace;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < total)
        total = limit.rlim_cur;
    return addressSpaceUsageOf(text.str(), total);
}
} // namespace platform
