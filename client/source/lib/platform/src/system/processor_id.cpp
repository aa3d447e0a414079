#include "platform/processor_id.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {
CpuidRegisters cpuid(std::uint32_t leaf) {
    CpuidRegisters registers;
#if defined(__x86_64__) || defined(__i386__)
    // __get_cpuid_count checks the leaf against the highest one first and leaves the registers
    // alone when it is beyond it.
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(leaf, 0, &eax, &ebx, &ecx, &edx) != 0) {
        registers.eax = eax;
        registers.ebx = ebx;
        registers.ecx = ecx;
        registers.edx = edx;
    }
#else
    (void)leaf;
#endif
    return registers;
}
} // namespace platform
