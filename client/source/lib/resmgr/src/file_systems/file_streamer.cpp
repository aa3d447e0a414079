/*
 * Reads bytes in sequence from a memory block or an open file behind one streamer interface, and
 * computes CRC-32 values over streamers and blocks. The memory streamer keeps its own offset and
 * refuses to leave the block, while the file streamer relies on the position of the FILE and a
 * size measured once on construction. The checksum loop uses only remaining and read, so it works
 * with either.
 */
#include "resmgr/file_streamer.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "file_system_log.hpp"
#include "platform/file_system.hpp"
#include "resmgr/binary_block.hpp"

using resmgr::fs_detail::CATEGORY_OTHER;
using resmgr::fs_detail::logFs;

MemoryStreamer::MemoryStreamer(const void* pData, uint64_t size)
    : data_(static_cast<const unsigned char*>(pData)), size_(size) {
    RQ_ASSERT(pData != nullptr);
}

uint64_t MemoryStreamer::read(uint64_t n, void* dst) {
    // offset_ stays within size_, since skip and setOffset refuse positions beyond it, so the
    // subtraction cannot wrap. With size 10 and offset 8, a request for 5 bytes delivers 2.
    const uint64_t count = std::min(n, size_ - offset_);
    if (count != 0)
        std::memcpy(dst, data_ + offset_, static_cast<size_t>(count));
    offset_ += count;
    return count;
}

bool MemoryStreamer::skip(int64_t delta) {
    // The new position as a signed number; a sum outside 64 bits is outside the block too.
    int64_t newPosition = 0;
    // From offset 4, a delta of -6 gives -2 and is refused without moving; a delta of -4 gives 0
    // and is accepted, as is landing exactly on size_.
    const bool overflow = __builtin_add_overflow(static_cast<int64_t>(offset_), delta, &newPosition);
    if (!overflow && newPosition >= 0 && static_cast<uint64_t>(newPosition) <= size_) {
        offset_ = static_cast<uint64_t>(newPosition);
        return true;
    }
    if (overflow)
        logFs(
            ZQ::LogLevel::ERROR, CATEGORY_OTHER,
            "MemoryStreamer::skip - Trying to skip outside the memory block, seek pos: {} + {}, valid range: 0 - {}\n",
            offset_, delta, size_);
    else
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER,
              "MemoryStreamer::skip - Trying to skip outside the memory block, seek pos: {}, valid range: 0 - {}\n",
              newPosition, size_);
    return false;
}

bool MemoryStreamer::setOffset(uint64_t position) {
    if (position <= size_) {
        offset_ = position;
        return true;
    }
    logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER,
          "MemoryStreamer::setOffset - Trying to set the offset past the end of the memory block\n");
    return false;
}

FileHandleStreamer::FileHandleStreamer(std::FILE* file) : file_(file) {
    if (file_ == nullptr)
        return;
    // 64-bit positions: a file of 2 GiB or more is measured in full.
    const int64_t position = platform::fs::tellFile(file_);
    // Measuring moves the file to its end, so the position found before is put back below; one
    // that could not be read becomes 0.
    if (platform::fs::seekFile(file_, 0, SEEK_END) == 0) {
        const int64_t end = platform::fs::tellFile(file_);
        size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    } else {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "zq_fileSize: fseek failed\n");
    }
    platform::fs::seekFile(file_, position > 0 ? position : 0, SEEK_SET);
}

// Closes the file it was given, so the caller must not close it as well.
FileHandleStreamer::~FileHandleStreamer() {
    if (file_ != nullptr)
        std::fclose(file_);
}

uint64_t FileHandleStreamer::read(uint64_t n, void* dst) {
    RQ_ASSERT(file_);
    return std::fread(dst, 1, static_cast<size_t>(n), file_);
}

bool FileHandleStreamer::skip(int64_t delta) {
    RQ_ASSERT(file_);
    return platform::fs::seekFile(file_, delta, SEEK_CUR) == 0;
}

bool FileHandleStreamer::setOffset(uint64_t position) {
    RQ_ASSERT(file_);
    // Seeking takes a signed offset; a larger value would turn negative in the cast.
    if (position > static_cast<uint64_t>(INT64_MAX))
        return false;
    return platform::fs::seekFile(file_, static_cast<int64_t>(position), SEEK_SET) == 0;
}

uint64_t FileHandleStreamer::remaining() {
    if (file_ == nullptr)
        return 0;
    // A position at or past the measured end (a seek beyond it, or a file that grew) leaves
    // nothing, never a wrapped-around count.
    const int64_t position = platform::fs::tellFile(file_);
    if (position < 0 || static_cast<uint64_t>(position) >= size_)
        return 0;
    return size_ - static_cast<uint64_t>(position);
}

// Covers what lies between the current position and the end and leaves the streamer moved, so a
// caller that wants the data afterwards has to set the offset back.
uint32_t computeStreamerCrc(const SmartPointer<IFileStreamer>& streamer) {
    ZQ_GUARD;
    if (!streamer)
        return 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto buffer = std::make_unique<unsigned char[]>(STREAMER_CRC_CHUNK);
    while (streamer->remaining() != 0) {
        const uint64_t count = streamer->read(STREAMER_CRC_CHUNK, buffer.get());
        // A file that shrank after it was measured delivers nothing more: stop, do not spin.
        if (count == 0)
            break;
        crc = crc32(crc, buffer.get(), static_cast<uInt>(count));
    }
    return static_cast<uint32_t>(crc);
}

uint32_t computeBlockCrc(const SmartPointer<BinaryBlock>& block) {
    ZQ_GUARD;
    if (!block || block->len() <= 0)
        return 0;
    // crc32_z takes a size_t length, so a large block needs no splitting into uInt-sized pieces.
    const uLong crc = crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(block->cdata()),
                              static_cast<z_size_t>(block->len()));
    return static_cast<uint32_t>(crc);
}
