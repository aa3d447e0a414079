// Events and semaphores of the core's thread code (namespace core::concurrency): the platform
// layer's objects under the names the engine uses. Waits take milliseconds.
#pragma once

#include <cstdint>

#include "platform/sync_objects.hpp"
#include "platform/threads.hpp"

namespace core::concurrency {
// Waits without a time limit.
inline constexpr uint32_t INFINITE_WAIT = platform::kInfiniteWait;
static_assert(INFINITE_WAIT == 0xFFFFFFFF);

// Created unsignalled, manual-reset (the default) or auto-reset: notify, reset, wait(timeoutMs).
using Event = platform::Event;
// Starts at count 0, at most 0x7FFFFFFF counts: post, wait(timeoutMs) with 0 only polling.
using Semaphore = platform::Semaphore;
} // namespace core::concurrency
