// Pack files: the decoders that turn an entry's stored bytes back into the file. The compression
// type in the high half of an entry's compressionInfo names its form: 0 stored, 1 raw deflate
// (level 0: a deflate stream of stored blocks only, read without inflating), 2 blocks of 64 KiB
// stored or deflated one by one, 3 to 7 Oodle Data. A decoder produces the whole file at once
// (decode) or streams it with seeking (open, stream, seek). The holder pfs::Decoder picks the
// decoder for an entry and keeps it in place.
//
// Stored bytes are outside data: a damaged entry is an ERROR and a failed result (an empty
// block, a false open, a short stream), never the end of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "cstdrq/smartpointer.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/file_streamer.hpp"
#include "resmgr/pack_files/pack_file_accessors.hpp"
#include "resmgr/pack_files/pack_file_system_index.hpp"

namespace pfs {

class IDecoder {
public:
    virtual ~IDecoder();

    // The whole entry as a new block of uncompressedSize bytes; `out` is empty when the entry
    // does not decode to exactly that many bytes.
    virtual void decode(SmartPointer<BinaryBlock>& out, SmartPointer<IFileRawAccessor> accessor,
                        const FileMetaData& metadata) = 0;
    // Prepares streaming from position 0; false when the entry cannot be streamed.
    virtual bool open(SmartPointer<IFileRawAccessor> accessor, const FileMetaData& metadata) = 0;
    // Up to `count` unpacked bytes from the position into `destination`; advances by the count
    // returned, which is short at the end or where the entry turns out damaged.
    virtual std::int64_t stream(void* destination, std::int64_t count) = 0;
    virtual bool seek(std::int64_t offset) = 0;
    virtual std::int64_t tell() const = 0;
    virtual bool isInMemory() const = 0;
    // The whole unpacked content in memory, or an empty span.
    virtual MemorySpan memorySpan() = 0;
};

// Compression types and the level field of compressionInfo.
inline constexpr std::uint32_t COMPRESSION_STORE = 0;
inline constexpr std::uint32_t COMPRESSION_ZLIB = 1;
inline constexpr std::uint32_t COMPRESSION_BLOCK = 2;
inline constexpr std::uint32_t COMPRESSION_OODLE_FIRST = 3;
inline constexpr std::uint32_t COMPRESSION_OODLE_LAST = 7;

inline std::uint32_t compressionType(std::uint64_t compressionInfo) {
    return static_cast<std::uint32_t>(compressionInfo >> 32);
}
inline std::uint32_t compressionLevel(std::uint64_t compressionInfo) {
    return static_cast<std::uint32_t>(compressionInfo & 0xFFFF);
}

// Holds the decoder of one entry in place, chosen by the entry's compression at decode or open.
class Decoder {
public:
    static constexpr std::size_t STORAGE_SIZE = 128;

    Decoder() = default;
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // An unknown compression type is an ERROR: `out` empty, open false, no decoder held.
    void decode(SmartPointer<BinaryBlock>& out, SmartPointer<IFileRawAccessor> accessor, const FileMetaData& metadata);
    bool open(SmartPointer<IFileRawAccessor> accessor, const FileMetaData& metadata);

    // Forwarded to the held decoder; without one nothing streams and nothing moves.
    std::int64_t stream(void* destination, std::int64_t count);
    bool seek(std::int64_t offset);
    std::int64_t tell() const;
    bool isInMemory() const;
    MemorySpan memorySpan();

    bool hasDecoder() const { return hasDecoder_; }

private:
    // Destroys the held decoder and builds the one of the metadata's compression type.
    bool initDecoderImpl(const FileMetaData& metadata);
    void destroy();
    IDecoder* held() { return std::launder(reinterpret_cast<IDecoder*>(storage_)); }
    const IDecoder* held() const { return std::launder(reinterpret_cast<const IDecoder*>(storage_)); }

    alignas(std::max_align_t) unsigned char storage_[STORAGE_SIZE];
    bool hasDecoder_ = false;
};

// Type 0: the stored bytes are the file.
class StoreDecoder final : public IDecoder {
public:
    void decode(SmartPointer<BinaryBlock>& out, SmartPointer<IFileRawAccessor> accessor,
                const FileMetaData& metadata) override;
    bool open(SmartPointer<IFileRawAccessor> accessor, const FileMetaData& metadata) override;
    std::int64_t stream(void* destination, std::int64_t count) override;
    // Beyond the stored size: false, the position kept; a negative offset goes to 0.
    bool seek(std::int64_t offset) override;
    std::int64_t tell() const override { return position_; }
    bool isInMemory() const override { return true; }
    // The accessor's mapped view of the entry.
    MemorySpan memorySpan() override;

private:
    SmartPointer<IFileRawAccessor> accessor_;
    std::int64_t m_size = 0;
    std::int64_t position_ = 0;
};

// Type 1 with a level other than 0: a raw deflate stream, inflated through a 64 KiB input
// buffer. Seeking forwards inflates and drops the bytes in between; seeking backwards starts
// again from the entry's first byte.
class ZLibDecoder final : public IDecoder {
public:
    static constexpr std::int64_t INPUT_SIZE = 65536;

    ZLibDecoder();
    ~ZLibDecoder() override;
    ZLibDecoder(const ZLibDecoder&) = delete;
    ZLibDecoder& operator=(const ZLibDecoder&) = delete;

    void decode(SmartPointer<BinaryBlock>& out, SmartPointer<IFileRawAccessor> accessor,
                const FileMetaData& metadata) override;
    bool open(SmartPointer<IFileRawAccessor> accessor, const FileMetaData& metadata) override;
    std::int64_t stream(void* destination, std::int64_t count) override;
    bool seek(std::int64_t offset) override;
    // The unpacked bytes produced so far.
    std::int64_t tell() const override;
    bool isInMemory() const override { return false; }
    MemorySpan memorySpan() override { return {}; }

private:
    struct State; // the zlib stream and the input buffer, in one allocation

    // Whether the entry's stored bytes can unpack to its declared size; an ERROR when not.
    static bool fitsEntry(const IFileRawAccessor& accessor, const FileMetaData& metadata);
    bool init();
    void free();
    // Refills the input from the entry when it is used up.
    void input(const IFileRawAccessor& accessor);
    // Inflates up to `count` bytes into `destination`; short when the stored bytes run out or
    // turn out damaged (then `failed_` is set).
    std::int64_t inflateInto(const IFileRawAccessor& accessor, void* destination, std::int64_t count);
    bool discard(std::int64_t offset);

    SmartPointer<IFileRawAccessor> accessor_;
    std::unique_ptr<State> state_;
    bool initialized_ = false;
    bool failed_ = false;
};

// Type 1, level 0: a deflate stream of stored blocks only (65,531 bytes in the first block,
// 32,768 in each later one, each behind a 5-byte header), read by position arithmetic.
class ZeroLevelZLibDecoder final : public IDecoder {
public:
    // Unpacked position to stored offset, the end of the block holding a position, and the
    // unpacked length of a stored length.
    static std::int64_t storedOffset(std::int64_t position);
    static std::int64_t blockEnd(std::int64_t position);
    static std::int64_t rawLength(std::int64_t storedLength);

    void decode(SmartPointer<BinaryBlock>& out, SmartPointer<IFileRawAccessor> accessor,
                const FileMetaData& metadata) override;
    bool open(SmartPointer<IFileRawAccessor> accessor, const FileMetaData& metadata) override;
    std::int64_t stream(void* destination, std::int64_t count) override;
    // Before open, or beyond the stored size: false, the position kept.
    bool seek(std::int64_t offset) override;
    std::int64_t tell() const override { return position_; }
    bool isInMemory() const override { return false; }
    MemorySpan memorySpan() override { return {}; }

private:
    // False (an ERROR) for an entry with no stored bytes.
    bool init(SmartPointer<IFileRawAccessor> accessor);
    std::int64_t blockRead(std::int64_t count, void* destination);

    SmartPointer<IFileRawAccessor> accessor_;
    std::int64_t rawLength_ = 0;
    std::int64_t m_size = 0;
    std::int64_t position_ = 0;
    bool m_isInitialized = false;
};

} // namespace pfs
