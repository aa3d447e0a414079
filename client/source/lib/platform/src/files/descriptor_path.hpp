// The one place that names a descriptor of this process by a path: the calling thread's own view
// of the descriptor table. The process's view (through the thread group's leader) names nothing
// once the main thread has ended by itself while the others go on; the thread's own lives as long
// as the thread. Built without the heap, so a signal handler may use it.
#pragma once

#include <cstddef>

namespace platform::fs {

class DescriptorPath {
public:
    // The path of the descriptor `fd`, with `rest` ("/name", or nothing) after it; a `rest` too
    // long for the path is cut.
    explicit DescriptorPath(int fd, const char* rest = "") noexcept {
        std::size_t length = 0;
        for (const char* p = "/proc/thread-self/fd/"; *p != '\0'; ++p)
            text_[length++] = *p;
        char digits[20];
        std::size_t count = 0;
        unsigned long long value = fd < 0 ? 0ULL : static_cast<unsigned long long>(fd);
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count != 0)
            text_[length++] = digits[--count];
        for (; *rest != '\0' && length + 1 < sizeof(text_); ++rest)
            text_[length++] = *rest;
        text_[length] = '\0';
    }
    const char* c_str() const noexcept { return text_; }

private:
    char text_[4096];
};

// The directory that lists the calling thread's descriptors.
inline constexpr const char* DESCRIPTORS_DIRECTORY = "/proc/thread-self/fd";

} // namespace platform::fs
