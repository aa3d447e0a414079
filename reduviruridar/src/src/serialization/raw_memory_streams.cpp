/*
 * Copies bytes to and from a caller's memory block, advancing a position that must never pass the
 * block's size. A request that does not fit is refused whole, with nothing copied and the position
 * unchanged.
 */
#include <cstring>

#include "reduviruridar/serialization/raw_memory_read_stream.hpp"
#include "reduviruridar/serialization/raw_memory_write_stream.hpp"
#include "xj/hooks.hpp"

namespace XJ {
namespace {
// The copy of the streams: a null end is a programming error of the caller.
void checkedCopy(void* destination, const void* source, std::uint64_t numBytes) {
    const int success = destination != nullptr && source != nullptr ? 0 : 1;
    XJ_ASSERT(success == 0);
    if (success == 0)
        std::memcpy(destination, source, numBytes);
}
} // namespace

bool RawMemoryWriteStream::write(const void* data, std::uint64_t numBytes) {
    if (!canWrite(numBytes))
        return false;
    // Returns before the null check of checkedCopy, so an empty text may come with a null pointer.
    if (numBytes == 0)
        return true;
    checkedCopy(data_ + position_, data, numBytes);
    position_ += numBytes;
    return true;
}

void RawMemoryWriteStream::reserve(std::uint64_t numBytes) { XJ_ASSERT(canWrite(numBytes)); }

bool RawMemoryReadStream::read(void* destination, std::uint64_t numBytes) {
    // Subtracting cannot wrap while position_ is at most size_; position_ + numBytes could, for a
    // huge count.
    if (numBytes > size_ - position_)
        return false;
    if (numBytes == 0)
        return true;
    checkedCopy(destination, data_ + position_, numBytes);
    position_ += numBytes;
    return true;
}

// Lends a pointer into the stream's own memory instead of copying, so it is valid just as long as
// that memory.
bool RawMemoryReadStream::acquire(const std::uint8_t*& data, std::uint64_t numBytes) {
    if (numBytes > size_ - position_)
        return false;
    data = data_ + position_;
    position_ += numBytes;
    return true;
}

} // namespace XJ
