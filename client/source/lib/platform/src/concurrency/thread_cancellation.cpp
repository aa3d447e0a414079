/*
 * Reports on standard error where a thread ended, a null `road` printing as empty text, then
 * aborts the whole process.
 */
#include "platform/thread_cancellation.hpp"

#include <cstdlib>

#include "platform/standard_error.hpp"

namespace platform {
void endOnTheThreadsEndInside(const char* road) noexcept {
    writeStandardError("A thread ended inside ");
    writeStandardError(road != nullptr ? road : "");
    writeStandardError(", which cannot pass its end on: the process ends.\n");
    std::abort();
}
} // namespace platform
