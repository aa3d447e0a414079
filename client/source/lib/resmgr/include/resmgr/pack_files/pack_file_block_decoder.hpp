// Pack files: the block decoder of compression type 2. Such an entry cuts the file into blocks
// of 64 KiB, each stored or raw-deflated on its own, behind a table of block descriptors, so that
// a reader can start at any block and a whole file can be inflated on several threads at once.
//
// Entry layout (little-endian): u32 unused, u32 N, N u32 descriptors, then the blocks' stored
// bytes back to back. A descriptor holds the block's stored length minus 1 in bits 0-15 and its
// kind in bits 16-17 (0 stored, 1 deflate). Block k unpacks to position k * 65,536, every block
// to 65,536 bytes but the last, which holds the rest of the file.
//
// Blocks other than the one a caller inflates itself go to the task system's "Immediate queue",
// each with one of 16 zlib streams shared by the whole process; with the task manager stopped or
// every stream busy, blocks inflate on the calling thread, and so they do when the caller is
// itself a worker of that queue (it would wait for tasks that only it might be left to run).
// decode and stream never return while any of their blocks is still being inflated elsewhere:
// before they return they inflate themselves every block no task has started, and wait only for
// those a task is inflating, so a queue that stops, or whose workers are all busy, never leaves
// them waiting for a block nor a task inflating into memory they have let go.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "resmgr/pack_files/pack_file_decoders.hpp"

namespace Concurrency {
struct QueueLink;
}

namespace pfs {

class ZLibDecompressor;

namespace block_format {
inline constexpr std::int64_t BLOCK_SIZE = 65536;
inline constexpr std::int64_t HEADER_SIZE = 8;
inline constexpr std::uint32_t KIND_STORED = 0;
inline constexpr std::uint32_t KIND_DEFLATE = 1;

inline std::uint32_t descriptor(std::uint32_t storedLength, std::uint32_t kind) {
    return (storedLength - 1) | (kind << 16);
}
inline std::int64_t storedLength(std::uint32_t descriptor) { return std::int64_t(descriptor & 0xFFFF) + 1; }
inline std::uint32_t kind(std::uint32_t descriptor) { return (descriptor >> 16) & 0x3; }
} // namespace block_format

// Where a pack entry's buffers come from: a per-thread pool of 64 KiB items (4 a chunk). An item
// remembers its pool, and goes back to it whichever thread gives it back; a pool lives on until
// its thread has ended and its last item has come back.
class BlockBuffer {
public:
    BlockBuffer() = default;
    ~BlockBuffer() { reset(); }
    BlockBuffer(const BlockBuffer&) = delete;
    BlockBuffer& operator=(const BlockBuffer&) = delete;

    // Takes an item from the calling thread's pool (once).
    void acquire();
    void reset();
    unsigned char* data() const { return data_; }

    struct Pool;

private:
    std::shared_ptr<Pool> pool_;
    unsigned char* data_ = nullptr;
};

class BlockDecoder final : public IDecoder {
public:
    BlockDecoder();
    ~BlockDecoder() override;
    BlockDecoder(const BlockDecoder&) = delete;
    BlockDecoder& operator=(const BlockDecoder&) = delete;

    void decode(SmartPointer<BinaryBlock>& out, SmartPointer<IFileRawAccessor> accessor,
                const FileMetaData& metadata) override;
    bool open(SmartPointer<IFileRawAccessor> accessor, const FileMetaData& metadata) override;
    std::int64_t stream(void* destination, std::int64_t count) override;
    // Outside the file's blocks (or beyond its size): false, the position kept.
    bool seek(std::int64_t offset) override;
    std::int64_t tell() const override { return position_; }
    bool isInMemory() const override { return false; }
    MemorySpan memorySpan() override { return {}; }

    // The queue of the block tasks, by its link: the task manager's "Immediate queue" when null.
    // Tests install a queue with a known worker count.
    static void setInflateQueue(std::shared_ptr<Concurrency::QueueLink> queue);

    // Where the reader stands, for tests: the current block, the offset in it and the stored
    // offset of its bytes in the entry.
    std::uint64_t currentBlock() const { return currentBlock_; }
    std::int64_t offsetInBlock() const { return offsetInBlock_; }
    std::int64_t dataOffset() const { return dataOffset_; }

private:
    // Puts the reader at `offset` with nothing buffered.
    void moveTo(std::int64_t offset);
    std::int64_t dataStart() const;

    std::unique_ptr<ZLibDecompressor> decompressor;
    std::int64_t position_ = 0;
    std::int64_t offsetInBlock_ = 0;
    std::int64_t dataOffset_ = 0;
    std::uint64_t currentBlock_ = 0;
    BlockBuffer buffer;
    std::int64_t bufferedLength_ = 0;
    std::uint32_t m_size = 0;
    std::uint32_t blockCount_ = 0; // N of the entry; only the file's own blocks are in the table
    std::vector<std::uint32_t> blockTable_;
    SmartPointer<IFileRawAccessor> accessor_;
};

} // namespace pfs
