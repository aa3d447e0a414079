/*
 * Writes text straight to descriptors, without stdio buffering, and flushes stdio's own buffers
 * separately. Standard error and file appends share one write loop, whose error code both drop, so
 * callers never learn of a failure.
 */
#include "platform/standard_error.hpp"

#include "../files/open_in_place.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
int writeAllTo(int fd, std::string_view text) noexcept {
    const char* data = text.data();
    std::size_t length = text.size();
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno and would loop for ever, so it ends as EIO.
        if (written <= 0)
            return written < 0 ? errno : EIO;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return 0;
}

void writeStandardError(std::string_view text) noexcept { writeAllTo(STDERR_FILENO, text); }

void appendToFile(const char* path, std::initializer_list<std::string_view> texts) noexcept {
    int error = 0;
    const int fd = fs::openFileItself(path, O_WRONLY | O_CREAT | O_APPEND, error);
    if (fd < 0)
        return;
    // Stops at the first failure, so no later piece follows a gap.
    for (std::string_view text : texts)
        if (writeAllTo(fd, text) != 0)
            break;
    ::close(fd);
}

void flushStandardStreams() noexcept {
    for (std::FILE* stream : {stdout, stderr}) {
        // A stream locked by another thread is skipped, not waited for.
        if (::ftrylockfile(stream) != 0)
            continue;
        ::fflush_unlocked(stream);
        ::funlockfile(stream);
    }
}
} // namespace platform
