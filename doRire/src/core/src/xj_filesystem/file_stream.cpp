/*
 * Opens C stdio streams and wraps one in an object that closes it on destruction. Each open ends
 * in the string_view overload of openFile, which checks path and mode before the platform call. A
 * FileStream holds at most one stream: open refuses while file_ is set, and close clears it so the
 * object can be opened again.
 */
#include "xj/file_stream.hpp"

#include <cerrno>
#include <cstring>

#include "file_path_check.hpp"
#include "xj/hooks.hpp"
#include "platform/file_system.hpp"

namespace XJ::FileSystem {

std::error_code openFile(std::FILE*& file, std::string_view path, const char* mode) {
    // Cleared before the checks, so that a refused call leaves null and not the caller's old
    // pointer.
    file = nullptr;
    if (path.empty() || mode == nullptr || mode[0] == '\0') {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::string osPath;
    if (auto ec = Detail::toOsPath(path, osPath))
        return ec;
    if (auto ec = Detail::checkMode(mode))
        return ec;
    if (int err = platform::fs::openFile(osPath, mode, file)) {
        file = nullptr;
        return Detail::fromErrno(err);
    }
    return {};
}

std::error_code openFile(std::FILE*& file, const std::string& path, const char* mode) {
    return openFile(file, std::string_view(path), mode);
}

std::error_code openFile(std::FILE*& file, const char* path, const char* mode) {
    // A string_view built from a null pointer is undefined; as empty text, null is refused with
    // invalid_argument.
    return openFile(file, std::string_view(path ? path : ""), mode);
}

FileStream::~FileStream() { close(); }

std::error_code FileStream::open(std::string_view path, const char* mode) {
    XJ_ASSERT(!isOpen());
    // Opening over a held stream would overwrite file_ and leak it.
    if (isOpen())
        return std::make_error_code(std::errc::device_or_resource_busy);
    return openFile(file_, path, mode);
}

std::error_code FileStream::open(const std::string& path, const char* mode) {
    return open(std::string_view(path), mode);
}

std::error_code FileStream::open(const char* path, const char* mode) {
    return open(std::string_view(path ? path : ""), mode);
}

std::error_code FileStream::close() {
    if (!file_)
        return {};
    // The C library releases the stream even when fclose reports an error, so the stream is closed
    // either way; a second fclose would touch freed memory.
    errno = 0;
    const int result = std::fclose(file_);
    file_ = nullptr;
    // EIO stands in when fclose fails without setting errno, since error code 0 would read as
    // success.
    if (result != 0)
        return Detail::fromErrno(errno != 0 ? errno : EIO);
    return {};
}

std::int64_t FileStream::pos() const {
    XJ_ASSERT(isOpen());
    if (!isOpen())
        return -1;
    return platform::fs::tellFile(file_);
}

std::size_t FileStream::read(void* buffer, std::size_t bytes) {
    XJ_ASSERT(isOpen());
    if (!isOpen())
        return 0;
    // With an element size of 1 the result counts bytes; a short count means end of file or an
    // error.
    return std::fread(buffer, 1, bytes, file_);
}

std::size_t FileStream::write(const void* buffer, std::size_t bytes) {
    XJ_ASSERT(isOpen());
    if (!isOpen())
        return 0;
    return std::fwrite(buffer, 1, bytes, file_);
}

std::error_code FileStream::seek(std::int64_t position) {
    XJ_ASSERT(isOpen());
    if (!isOpen() || platform::fs::seekFile(file_, position, SEEK_SET) != 0) {
        return std::make_error_code(std::errc::invalid_seek);
    }
    return {};
}

std::int64_t FileStream::size() {
    XJ_ASSERT(isOpen());
    if (!isOpen())
        return -1;
    // The size is found by moving to the end, so the position is remembered and put back: at 10 in
    // a 100-byte file, this returns 100 and the position is 10 again.
    const std::int64_t here = platform::fs::tellFile(file_);
    if (here < 0)
        return -1;
    std::int64_t end = -1;
    if (platform::fs::seekFile(file_, 0, SEEK_END) == 0)
        end = platform::fs::tellFile(file_);
    platform::fs::seekFile(file_, here, SEEK_SET);
    return end;
}

} // namespace XJ::FileSystem
