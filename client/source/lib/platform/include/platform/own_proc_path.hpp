// Platform layer: the one place that names this process's own entries of /proc. They are named
// through the calling thread's view (/proc/thread-self): the process's view goes through the
// thread group's leader, and once the main thread has ended by itself while the others go on,
// its executable, maps, command line, mounts and descriptors name nothing or read empty there. The
// thread's own view lives as long as the thread and reaches the same process-wide entries.
// Built in a fixed buffer without the heap, so a signal handler may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

// An entry of the process as a whole.
enum class OwnProcEntry : std::uint8_t {
    Executable,  // the link to the program's file
    Maps,        // the mapped regions of the address space
    CommandLine, // the arguments, each ending in a zero
    Status,      // the status: the process's memory figures, the calling thread's tracer and masks
    MountInfo,   // the mounts the process sees
    Descriptors, // the directory that lists the descriptors
    Threads,     // the directory that lists the process's threads
};

// An entry of one thread of the process.
enum class OwnThreadEntry : std::uint8_t {
    Status, // the thread's status: its signal masks
    Name,   // the thread's name
};

class OwnProcPath {
public:
    explicit OwnProcPath(OwnProcEntry entry) noexcept { append(path(entry)); }

    // The descriptor `fd`, with `rest` ("/name", or nothing) after it; none for a negative
    // descriptor (it names no entry) or a `rest` too long for the path (cut, it would name another).
    static std::optional<OwnProcPath> ofDescriptor(int fd, const char* rest) noexcept {
        if (fd < 0)
            return std::nullopt;
        std::optional<OwnProcPath> named{OwnProcPath()};
        named->append(path(OwnProcEntry::Descriptors));
        named->append("/");
        named->appendNumber(static_cast<std::uint32_t>(fd));
        if (!named->append(rest))
            return std::nullopt;
        return named;
    }

    // The entry `entry` of the thread `threadId` of this process.
    OwnProcPath(std::uint32_t threadId, OwnThreadEntry entry) noexcept {
        append(path(OwnProcEntry::Threads));
        append("/");
        appendNumber(threadId);
        append(path(entry));
    }

    const char* c_str() const noexcept { return text_; }

private:
    OwnProcPath() noexcept = default;

    static constexpr const char* path(OwnProcEntry entry) noexcept {
        switch (entry) {
        case OwnProcEntry::Executable:
            return "/proc/thread-self/exe";
        case OwnProcEntry::Maps:
            return "/proc/thread-self/maps";
        case OwnProcEntry::CommandLine:
            return "/proc/thread-self/cmdline";
        case OwnProcEntry::Status:
            return "/proc/thread-self/status";
        case OwnProcEntry::MountInfo:
            return "/proc/thread-self/mountinfo";
        case OwnProcEntry::Descriptors:
            return "/proc/thread-self/fd";
        case OwnProcEntry::Threads:
            // The thread's own directory stands in the process's directory of threads.
            return "/proc/thread-self/..";
        }
        return "";
    }

    static constexpr const char* path(OwnThreadEntry entry) noexcept {
        switch (entry) {
        case OwnThreadEntry::Status:
            return "/status";
        case OwnThreadEntry::Name:
            return "/comm";
        }
        return "";
    }

    // False when `text` did not fit whole.
    bool append(const char* text) noexcept {
        for (; *text != '\0' && length_ + 1 < sizeof(text_); ++text)
            text_[length_++] = *text;
        text_[length_] = '\0';
        return *text == '\0';
    }

    void appendNumber(std::uint32_t value) noexcept {
        char digits[10];
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count != 0 && length_ + 1 < sizeof(text_))
            text_[length_++] = digits[--count];
        text_[length_] = '\0';
    }

    char text_[4096] = {};
    std::size_t length_ = 0;
};

} // namespace platform
