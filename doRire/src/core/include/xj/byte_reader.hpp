// XJ::ByteReader: the one bounded reader of stored bytes that every parser of outside data uses
// (binary section containers, packed record images, database files, ...). It reads
// little-endian values and byte ranges from a span it does not own, checking each read against
// the bytes it has: a read that does not fit fails, reads nothing and leaves the position where
// it was, so a count, offset or size taken from the data can never lead outside it.
//
// loadLittleEndian / storeLittleEndian are the unchecked loads and stores beneath it, for
// positions a caller has already checked (or memory of its own): values at any address, never
// through a misaligned pointer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace XJ {

// Stored formats are little-endian and so is every target this builds for: a value's bytes are
// copied as they lie.
static_assert(std::endian::native == std::endian::little, "stored formats are read as little-endian");

template <typename T>
requires std::is_trivially_copyable_v<T> T loadLittleEndian(const void* at)
noexcept {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <typename T>
requires std::is_trivially_copyable_v<T>
void storeLittleEndian(void* at, const T& value) noexcept { std::memcpy(at, &value, sizeof(T)); }

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, std::size_t size) noexcept
        : data_(static_cast<const unsigned char*>(data)), size_(data != nullptr ? size : 0) {}

    std::size_t size() const noexcept { return size_; }
    std::size_t position() const noexcept { return position_; }
    std::size_t remaining() const noexcept { return size_ - position_; }

    // Whether `count` bytes from `offset` lie inside the bytes (overflow-safe).
    bool fits(std::size_t offset, std::size_t count) const noexcept {
        return offset <= size_ && count <= size_ - offset;
    }

    // Moves to `offset` (the end included); false, not moving, past the end.
    bool seek(std::size_t offset) noexcept {
        if (offset > size_)
            return false;
        position_ = offset;
        return true;
    }

    bool skip(std::size_t count) noexcept {
        if (count > remaining())
            return false;
        position_ += count;
        return true;
    }

    // A value at `offset`, the position unchanged.
    template <typename T>
    bool readAt(std::size_t offset, T& out) const noexcept {
        if (!fits(offset, sizeof(T)))
            return false;
        out = loadLittleEndian<T>(data_ + offset);
        return true;
    }

    // The value at the position, which moves past it.
    template <typename T>
    bool read(T& out) noexcept {
        if (!readAt(position_, out))
            return false;
        position_ += sizeof(T);
        return true;
    }

    // The first of `count` bytes at `offset`, or null when they do not all lie inside.
    const unsigned char* bytesAt(std::size_t offset, std::size_t count) const noexcept {
        return fits(offset, count) ? data_ + offset : nullptr;
    }

    // The next `count` bytes as text, the position moving past them.
    bool readText(std::size_t count, std::string_view& out) noexcept {
        const unsigned char* at = bytesAt(position_, count);
        if (at == nullptr)
            return false;
        out = std::string_view(reinterpret_cast<const char*>(at), count);
        position_ += count;
        return true;
    }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
};

} // namespace XJ
