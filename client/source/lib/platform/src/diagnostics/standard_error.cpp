#include "platform/standard_error.hpp"

#include <cerrno>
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
} // namespace platform
