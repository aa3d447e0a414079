#include "platform/standard_error.hpp"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace platform {
void writeStandardError(std::string_view text) noexcept {
    const char* data = text.data();
    std::size_t length = text.size();
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void flushStandardStreams() noexcept {
    for (std::FILE* stream : {stdout, stderr}) {
        if (::ftrylockfile(stream) != 0)
            continue;
        ::fflush_unlocked(stream);
        ::funlockfile(stream);
    }
}
} // namespace platform
