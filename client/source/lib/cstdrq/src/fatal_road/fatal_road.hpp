// The fatal road's one door, shared by its two public entries (criticalMessage and
// CriticalErrorHelper::reportCrash): a report runs only on the thread that took the road, so the
// exit waits for it or refuses it, and a second failure never starts another.
#pragma once

#include <cstdint>

namespace fatal_road {
// Takes the road for this thread's report (ends the thread's part, or the process, when it cannot:
// see critical_message.cpp).
void enter(const char* text);
// The report of the thread that took the road: settles what it uses, stops the other threads,
// writes it and ends the process.
[[noreturn]] void report(const char* message, int8_t exitCode);
} // namespace fatal_road
