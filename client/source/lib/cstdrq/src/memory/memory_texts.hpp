// Texts shared by the tracker and its reports: the separator line and the statistics slots' names.
#pragma once

#include "cstdrq/memory/memory_debug.hpp"

namespace ZQ::detail {
inline constexpr char kSeparator[] =
    "----------------------------------------------------------------------------------\n";
static_assert(sizeof(kSeparator) == 84); // 82 dashes, a line feed and the terminator

inline constexpr const char* kSlotNames[MemoryDebug::SLOT_COUNT] = {
    "Heap allocations (Pool misses)",
    "Total allocations (Heap + Pool + Internal)",
    "Pool allocations",
    "Internal allocations (Pool buffers)",
};
} // namespace ZQ::detail
