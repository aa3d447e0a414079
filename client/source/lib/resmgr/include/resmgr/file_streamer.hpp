// File streamers: sequential readers of a file's content that a file system hands out when a
// caller wants the content piece by piece rather than as one block, and the CRC-32 (zlib's, start
// value 0) of a streamer's content or of a block.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"

class BinaryBlock;

// A view of bytes in memory.
struct MemorySpan {
    const void* data = nullptr;
    uint64_t size = 0;
};

class IFileStreamer : public SafeReferenceCountBase<StandardDeleter> {
public:
    virtual ~IFileStreamer() = default;

    // Copies up to `n` bytes from the position to `dst` and advances by the count copied, which
    // is smaller than `n` only at the end.
    virtual uint64_t read(uint64_t n, void* dst) = 0;
    // Moves the position by `delta`; false (position kept) when that is not possible.
    virtual bool skip(int64_t delta) = 0;
    // Moves the position to `position`; false (position kept) when that is not possible.
    virtual bool setOffset(uint64_t position) = 0;
    // Bytes from the position to the end; 0 at or past the end.
    virtual uint64_t remaining() = 0;
    virtual uint64_t size() = 0;
    // Whether the whole content is addressable in memory (memorySpan).
    virtual bool isInMemory() = 0;
    virtual MemorySpan memorySpan() = 0;
};

// A streamer over memory that the caller keeps alive for the streamer's lifetime.
class MemoryStreamer final : public IFileStreamer {
public:
    // `pData` must not be null (fatal).
    MemoryStreamer(const void* pData, uint64_t size);

    uint64_t read(uint64_t n, void* dst) override;
    bool skip(int64_t delta) override;
    bool setOffset(uint64_t position) override;
    uint64_t remaining() override { return size_ - offset_; }
    uint64_t size() override { return size_; }
    bool isInMemory() override { return true; }
    // The whole range, wherever the position is.
    MemorySpan memorySpan() override { return {data_, size_}; }

private:
    const unsigned char* data_;
    uint64_t size_;
    uint64_t offset_ = 0;
};

// A streamer over an open stdio stream that it owns and closes. The size is measured once, at
// construction, with 64-bit positions; it does not follow later changes of the file.
class FileHandleStreamer final : public IFileStreamer {
public:
    // Takes the stream over; null gives an empty streamer whose moves and reads are fatal.
    explicit FileHandleStreamer(std::FILE* file);
    ~FileHandleStreamer() override;

    FileHandleStreamer(const FileHandleStreamer&) = delete;
    FileHandleStreamer& operator=(const FileHandleStreamer&) = delete;

    uint64_t read(uint64_t n, void* dst) override;
    bool skip(int64_t delta) override;
    bool setOffset(uint64_t position) override;
    uint64_t remaining() override;
    uint64_t size() override { return size_; }
    bool isInMemory() override { return false; }
    MemorySpan memorySpan() override { return {}; }

private:
    std::FILE* file_;
    uint64_t size_ = 0;
};

// The read size of the checksum loops.
inline constexpr uint64_t STREAMER_CRC_CHUNK = 131072;

// CRC-32 of the streamer's content from its position to its end; 0 for a null streamer.
uint32_t computeStreamerCrc(const SmartPointer<IFileStreamer>& streamer);
// CRC-32 of the block's bytes; 0 for a null block.
uint32_t computeBlockCrc(const SmartPointer<BinaryBlock>& block);
