// Core values: the timestamp record, the factors that turn performance-counter ticks into time
// and the processor's estimated cycle rate, measured once per process on first use.
#pragma once

#include <cstdint>

namespace core::timestamp {

struct Frequency {
    uint64_t cyclesPerSecond;     // estimated processor (time-stamp counter) cycles per second
    int64_t countsPerSecond;      // performance-counter counts per second
    double countsPerSecondDouble; // the same as a double
    double countsPerMillisecond;  // countsPerSecond * 0.001
    double countsPerMicrosecond;  // countsPerSecond * 1e-6
    double secondsPerCount;       // 1 / countsPerSecond
    double millisecondsPerCount;  // secondsPerCount * 1000
    double microsecondsPerCount;  // secondsPerCount * 1e6
};

// The record, calibrated on first use (about 31 ms spent measuring the cycle rate).
const Frequency& frequency();

} // namespace core::timestamp
