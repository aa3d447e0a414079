// Reading a status file of /proc (a process's or a thread's: fields such as "TracerPid:" or
// "SigBlk:") with system calls only: no allocation and no lock, so a road that has stopped the
// other threads may read it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform::proc_status {
inline constexpr std::size_t kTextCapacity = 4096;

// Reads the file `path` into `text` (at most kTextCapacity - 1 bytes, then a zero); false when it
// cannot be opened.
inline bool read(const char* path, char (&text)[kTextCapacity]) noexcept {
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    std::size_t size = 0;
    for (;;) {
        const ssize_t got = ::read(file, text + size, kTextCapacity - 1 - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += static_cast<std::size_t>(got);
        if (size == kTextCapacity - 1)
            break;
    }
    ::close(file);
    text[size] = '\0';
    return true;
}

// The value of the field `name` (its colon included, never the file's first line) past its blanks;
// nullptr when the text has no such field.
inline const char* field(const char* text, const char* name) noexcept {
    char key[64] = "\n";
    std::strncat(key, name, sizeof(key) - 2);
    const char* at = std::strstr(text, key);
    if (at == nullptr)
        return nullptr;
    at += std::strlen(key);
    while (*at == ' ' || *at == '\t')
        ++at;
    return at;
}
} // namespace platform::proc_status
