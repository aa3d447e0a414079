// Platform layer: a file opened for positional reads and writes, and read-only memory-mapped
// views of it. Many threads may read through one open file at once: every read and write names
// its own 64-bit position, and the file has no shared position.
//
// Paths are UTF-8 and may use '\' or '/' as separators ('/' is used at the system calls). Failing
// calls report the operating system's error number (errno).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::fs {

class RandomAccessFile {
public:
    RandomAccessFile() = default;
    ~RandomAccessFile() { close(); }

    RandomAccessFile(RandomAccessFile&& other) noexcept;
    RandomAccessFile& operator=(RandomAccessFile&& other) noexcept;
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    // Opens an existing regular file for reading only, telling the system that reads jump about.
    // A directory is refused with EISDIR and anything that is not a regular file with EINVAL,
    // without waiting on it. Returns 0 or the errno value; a file already open is closed first.
    int openForReading(std::string_view path);

    bool isOpen() const { return descriptor_ >= 0; }
    void close();

    // Reads up to `count` bytes at `offset`, going on after short reads until the count is met or
    // the file ends. Returns the count read (fewer at the end of the file); on failure returns
    // -1 with the errno value in `error`. A count above the largest signed size is EINVAL.
    std::int64_t readAt(void* buffer, std::uint64_t count, std::uint64_t offset, int& error) const;
    // Writes `count` bytes at `offset` the same way; fails (EBADF) on a file opened for reading.
    std::int64_t writeAt(const void* buffer, std::uint64_t count, std::uint64_t offset, int& error) const;

    // The file's current size in bytes; 0 or the errno value.
    int size(std::uint64_t& out) const;

    int descriptor() const { return descriptor_; }

private:
    int descriptor_ = -1;
};

// The alignment that a view's file offset must have: the system's page size.
std::size_t mappingGranularity();

// A read-only, private view of `length` bytes of an open file from `offset`, which must be a
// multiple of mappingGranularity(). Unmapped when the view goes.
class MappedView {
public:
    MappedView() = default;
    ~MappedView() { unmap(); }

    MappedView(MappedView&& other) noexcept;
    MappedView& operator=(MappedView&& other) noexcept;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;

    // Maps the range; the previous view, if any, is unmapped first. Refused with EINVAL for a
    // length of 0, an offset that is not aligned, or a range that does not fit the 64-bit offset
    // space. Returns 0 or the errno value.
    int map(const RandomAccessFile& file, std::uint64_t offset, std::uint64_t length);
    void unmap();

    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(base_); }
    std::size_t length() const { return length_; }

private:
    void* base_ = nullptr;
    std::size_t length_ = 0;
};

} // namespace platform::fs
