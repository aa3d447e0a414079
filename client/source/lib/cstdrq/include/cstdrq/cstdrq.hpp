// The core singleton CStdRq with the unattended-machine check, and the handler for invalid
// arguments given to run-time library functions. The core itself is started before main and
// stopped after it by its static objects; nothing needs to construct a CStdRq for that (and since
// the start-up already made the debug helpers, a CStdRq made afterwards fails their "double init").
#pragma once

#include <cstdint>

#include "cstdrq/singleton.hpp"

class CStdRq final : public Singleton<CStdRq> {
public:
    // Made by `make`: makes the debug helpers; `destroy` ends them.
    using Singleton::destroy;
    using Singleton::make;
    explicit CStdRq(const Made& made);

    // Makes the machine count as unattended whatever the environment says. Must come before the
    // first checkUnattended (fatal otherwise).
    static void enforceUnattended();
    // True on an unattended machine: ZQ_UNATTENDED_MACHINE contains "TRUE", or enforceUnattended
    // was called. Decided on the first call; later calls give the same answer.
    static bool checkUnattended();

private:
    friend Singleton<CStdRq>;
    ~CStdRq();
    // No registry of objects that reach the instance: nothing to let go at the clear.
    void detachBorrowers() {}
};

// Reports an invalid argument given to a run-time library function through the fatal road, with
// the expression, function and file of the failed check (UTF-16, any may be null). Never returns.
[[noreturn]] void CStdrqInvalidParameterHandler(const char16_t* expression, const char16_t* function,
                                                const char16_t* file, unsigned int line, uintptr_t reserved);
