/*
 * Measures once how fast the performance counter and the processor's cycle counter run, and keeps
 * the conversion factors for the whole process. The counter's rate comes from the platform; the
 * cycle rate is found by spinning for a 32nd of a second and comparing the two.
 */
#include "cstdrq/timestamp.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include "platform/performance_counter.hpp"

namespace core::timestamp {
namespace {

// A full fence of the processor around each reading, so neither counter is read early or late.
void fullFence() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_mfence();
#else
    __sync_synchronize();
#endif
}

uint64_t fencedCounter() {
    fullFence();
    const uint64_t value = platform::queryPerformanceCounter();
    fullFence();
    return value;
}

uint64_t fencedCycles() {
    fullFence();
    const uint64_t value = platform::readTimeStampCounter();
    fullFence();
    return value;
}

Frequency calibrate() {
    Frequency f{};
    f.countsPerSecond = static_cast<int64_t>(platform::queryPerformanceFrequency());
    f.countsPerSecondDouble = static_cast<double>(f.countsPerSecond);
    f.countsPerMillisecond = f.countsPerSecondDouble * 0.001;
    f.countsPerMicrosecond = f.countsPerSecondDouble * 1e-6;
    f.secondsPerCount = 1.0 / f.countsPerSecondDouble;
    f.millisecondsPerCount = f.secondsPerCount * 1000.0;
    f.microsecondsPerCount = f.secondsPerCount * 1e6;

    // About 31 ms of counter time against the processor's cycles.
    const uint64_t startCounter = fencedCounter();
    const uint64_t startCycles = fencedCycles();
    const uint64_t span = static_cast<uint64_t>(f.countsPerSecond / 32);
    uint64_t counter = startCounter;
    while (counter - startCounter < span)
        counter = fencedCounter();
    const uint64_t cycles = fencedCycles();
    // Dividing by the counts that really passed allows for the loop overrunning span. At
    // 10,000,000 counts per second, 312,500 counts and 93,750,000 cycles give 3,000,000,000;
    // multiplying first keeps the integer division precise.
    f.cyclesPerSecond = (cycles - startCycles) * static_cast<uint64_t>(f.countsPerSecond) / (counter - startCounter);
    return f;
}

} // namespace

const Frequency& frequency() {
    // The first caller pays for the spin; threads arriving meanwhile wait for the same record, as
    // a static local is initialised once.
    static const Frequency record = calibrate();
    return record;
}

} // namespace core::timestamp
