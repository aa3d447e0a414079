// Platform layer: the process's id, and how its address space is used, in the split the memory reports show:
// bytes of loaded images (executable and shared objects, all their segments), of private memory
// (anonymous regions: heap, stacks, anonymous mappings) and of other file mappings, then the size
// of the user address space and the part of it not in use. Read from /proc/self/maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {
struct AddressSpaceUsage {
    std::uint64_t imageBytes = 0;
    std::uint64_t privateBytes = 0;
    std::uint64_t mappedBytes = 0;
    std::uint64_t totalVirtual = 0;
    std::uint64_t availableVirtual = 0;
    // False when the list of regions was cut at its read's bound: the figures count the regions
    // read by then.
    bool whole = true;
};

std::uint32_t currentProcessId();

// Whether the process runs as a 32-bit program on a 64-bit system (the kernel's machine is a
// 64-bit one while the process was built for 32 bits); std::nullopt when the system cannot be asked.
std::optional<bool> isWow64Process();

// How long, and how much of, the list of regions is read. Each read of the list waits for the
// address space's lock, which a fork beside it holds while it copies the address space: in a
// process that forks often, a read of the whole list could go on for seconds.
struct AddressSpaceReadBound {
    std::int64_t ms = 1000;
    std::size_t bytes = std::size_t{16} << 20;
};
AddressSpaceUsage addressSpaceUsage(const AddressSpaceReadBound& bound = {});
// The same figures from a text in the form of /proc/self/maps and the address-space size.
AddressSpaceUsage addressSpaceUsageOf(std::string_view maps, std::uint64_t totalVirtual);
} // namespace platform
