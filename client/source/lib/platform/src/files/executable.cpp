/*
 * Finds the running executable's path and hands it out as NUL-terminated UTF-16 in the caller's
 * buffer. An override, when set, replaces the link lookup completely, its error included. The
 * mutex guards the override and is released before the conversion.
 */
#include "platform/executable.hpp"

#include "platform/last_error_codes.hpp"
#include "platform/own_proc_path.hpp"
#include "platform/text_conversion.hpp"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace platform {
namespace {
std::mutex s_overrideMutex;
// Read by getModuleFileName on any thread, also one the exit does not join: never destroyed.
std::optional<ExecutablePathOverride>& pathOverride() {
    static std::optional<ExecutablePathOverride>& value = *new std::optional<ExecutablePathOverride>;
    return value;
}

// The path the executable's link names, growing the buffer until the link fits.
bool readExecutableLink(std::string& path, std::uint32_t& error) {
    const OwnProcPath link(OwnProcEntry::Executable);
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            error = static_cast<std::uint32_t>(errno);
            return false;
        }
        // readlink cuts a long target silently and adds no NUL, so a completely filled buffer may
        // hold only part of it. A 256-byte result in 256 bytes is therefore read again with 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            path = std::move(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}
} // namespace

void setExecutablePathForTesting(std::optional<ExecutablePathOverride> value) {
    std::lock_guard lock(s_overrideMutex);
    pathOverride() = std::move(value);
}

ModuleFileNameResult getModuleFileName(std::span<char16_t> buffer) {
    std::string path;
    std::uint32_t error = 0;
    {
        std::lock_guard lock(s_overrideMutex);
        if (const std::optional<ExecutablePathOverride>& pathOverrideNow = pathOverride()) {
            path = pathOverrideNow->path;
            error = pathOverrideNow->error;
        } else if (!readExecutableLink(path, error)) {
            path.clear();
        }
    }
    // An empty path with no error returns length 0 and error 0.
    if (error != 0 || path.empty())
        return {0, error};
    if (buffer.empty())
        return {0, kErrorInsufficientBuffer};

    // A path whose bytes are not UTF-8 has no UTF-16 form that names the executable.
    const std::optional<std::u16string> exact = exactUtf16(path);
    if (!exact)
        return {0, kErrorNoUnicodeTranslation};
    const std::u16string& wide = *exact;
    // Equal sizes are too small as well, since the NUL needs a place. For a 12-unit path and a
    // buffer of 10, 9 units are copied, the NUL goes to index 9 and the result is 10 with
    // kErrorInsufficientBuffer. On success the length leaves the NUL out.
    if (wide.size() >= buffer.size()) {
        const std::size_t kept = buffer.size() - 1;
        wide.copy(buffer.data(), kept);
        buffer[kept] = u'\0';
        return {static_cast<std::uint32_t>(buffer.size()), kErrorInsufficientBuffer};
    }
    wide.copy(buffer.data(), wide.size());
    buffer[wide.size()] = u'\0';
    return {static_cast<std::uint32_t>(wide.size()), kErrorSuccess};
}
} // namespace platform
