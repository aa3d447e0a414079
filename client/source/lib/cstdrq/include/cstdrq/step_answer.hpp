// The answer of a start or an end of a process-wide owner whose step can be refused (the main
// window and its controller, the resource root). The caller must read it: a refused step leaves
// everything as it was, so the step a caller takes next (a start after a refused end, say) would act
// on what still stands.
#pragma once

#include <cstdint>

enum class [[nodiscard]] StepAnswer : uint8_t{
    DONE,
    REFUSED, // nothing changed, and an ERROR says why
};
