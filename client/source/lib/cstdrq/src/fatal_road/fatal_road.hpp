// The fatal road's one door, shared by its two public entries (criticalMessage and
// CriticalErrorHelper::reportCrash): a report runs only on the thread that took the road, so the
// exit waits for it or refuses it, and a second failure never starts another.
#pragma once

#include <cstdint>

namespace fatal_road {
// The road taken by this thread, with the code its report ends the process with. Made only by
// `enter`, so a report runs only on the road.
class Taken {
public:
    int8_t exitCode() const noexcept { return exitCode_; }

private:
    friend Taken enter(const char* text, int8_t exitCode) noexcept;
    explicit Taken(int8_t exitCode) noexcept : exitCode_(exitCode) {}
    int8_t exitCode_;
};
// Takes the road for this thread's report (ends the thread's part, or the process, when it cannot:
// see critical_message.cpp). Any end of the process during the report, the exit's included, ends
// it with `exitCode`.
[[nodiscard]] Taken enter(const char* text, int8_t exitCode) noexcept;
// The report of the thread that took the road: settles what it uses, stops the other threads,
// writes it and ends the process with the road's code.
[[noreturn]] void report(const char* message, Taken road) noexcept;
} // namespace fatal_road
