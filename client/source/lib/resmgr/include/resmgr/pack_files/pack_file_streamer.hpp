// Pack files: the file streamer of one stored file. It reads the file's unpacked bytes in order or
// from a chosen position, decoding them on the way through the decoder of the entry's
// compression; it adds the bounds of the unpacked size, the decoder does the rest.
#pragma once

#include <cstdint>

#include "resmgr/file_streamer.hpp"
#include "resmgr/pack_files/pack_file_decoders.hpp"

namespace pfs {

class PFSFileStreamer final : public IFileStreamer {
public:
    // A streamer over the entry, or null when its decoder cannot open it (an ERROR). An entry of
    // no unpacked bytes gives a streamer that streams nothing.
    static SmartPointer<IFileStreamer> create(SmartPointer<IFileRawAccessor> accessor, const FileMetaData& metadata);

    // At most the unpacked bytes left, even where the stored entry holds more. An entry that
    // ends before its unpacked size (cut short or damaged) is an ERROR, logged once.
    uint64_t read(uint64_t n, void* dst) override;
    // Past the end: false, the position kept.
    bool skip(int64_t delta) override;
    bool setOffset(uint64_t position) override;
    uint64_t remaining() override;
    uint64_t size() override { return static_cast<uint64_t>(m_size); }
    bool isInMemory() override { return m_decoder.isInMemory(); }
    MemorySpan memorySpan() override { return m_decoder.memorySpan(); }

private:
    explicit PFSFileStreamer(const FileMetaData& metadata)
        : m_size(metadata.uncompressedSize), m_compressionInfo(metadata.compressionInfo) {}

    // Hands a target inside the file to the decoder.
    bool moveTo(int64_t target);

    int64_t m_size;
    uint64_t m_compressionInfo;
    bool m_shortReported = false;
    Decoder m_decoder;
};

} // namespace pfs
