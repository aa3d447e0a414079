#include "cstdrq/timestamp.hpp"

#include <atomic>

#include "platform/performance_counter.hpp"

namespace core::timestamp {
namespace {

uint64_t fencedCounter() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint64_t value = platform::queryPerformanceCounter();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return value;
}

uint64_t fencedCycles() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint64_t value = platform::readTimeStampCounter();
    std::atomic_thread_fence(std::memory_order_seq_cst);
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
    f.cyclesPerSecond = (cycles - startCycles) * static_cast<uint64_t>(f.countsPerSecond) / (counter - startCounter);
    return f;
}

} // namespace

const Frequency& frequency() {
    static const Frequency record = calibrate();
    return record;
}

} // namespace core::timestamp
