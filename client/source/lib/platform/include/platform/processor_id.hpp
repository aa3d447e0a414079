// Platform layer: the processor's identification instruction (CPUID). Processors without it
// (anything but x86) answer every leaf with zeros, which no vendor test takes for a known maker.
#pragma once

#include <cstdint>

namespace platform {
struct CpuidRegisters {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

// Runs CPUID with `leaf` in EAX and 0 in ECX. A leaf above the highest the processor reports
// answers with zeros.
CpuidRegisters cpuid(std::uint32_t leaf);
} // namespace platform
