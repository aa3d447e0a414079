// The memory-debug control state shared by the allocator's entry points and its options: the
// tracker pointer and the options-read flag, each one load on the entry points' way.
#pragma once

#include <atomic>

#include "cstdrq/memory/memory_debug.hpp"

namespace ZQ::Allocator::detail {
extern std::atomic<MemoryDebug*> g_tracker;
extern std::atomic<bool> g_optionsRead;

inline MemoryDebug* tracker() { return g_tracker.load(std::memory_order_acquire); }
inline bool optionsRead() { return g_optionsRead.load(std::memory_order_acquire); }
} // namespace ZQ::Allocator::detail
