// Pieces the pack decoders share: new output blocks, the zlib streams' allocation hooks and the
// judgement of zlib's results, whole reads of stored bytes, and the message of a short entry.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string_view>

#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/smartpointer.hpp"
#include "file_system_log.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/pack_files/pack_file_accessors.hpp"
#include "resmgr/pack_files/pack_file_decoders.hpp"
#include "xj/memory.hpp"

namespace pfs::decoder_support {

// A new block of `size` bytes, or null when it cannot be allocated (the block logs why).
inline SmartPointer<BinaryBlock> newBlock(std::uint32_t size, std::string_view tag) {
    SmartPointer<BinaryBlock> block(new BinaryBlock(nullptr, size, tag));
    if (!block->hasData())
        return nullptr;
    return block;
}

// The name of an entry's stored form in messages.
inline const char* formName(std::uint64_t compressionInfo) {
    const std::uint32_t type = compressionType(compressionInfo);
    if (type == COMPRESSION_STORE)
        return "stored";
    if (type == COMPRESSION_ZLIB)
        return compressionLevel(compressionInfo) != 0 ? "deflated" : "zero-level deflated";
    if (type == COMPRESSION_BLOCK)
        return "block";
    return "Oodle";
}

inline void logShortEntry(const char* form, std::int64_t got, std::int64_t expected) {
    resmgr::fs_detail::logFs(ZQ::LogLevel::ERROR, resmgr::fs_detail::CATEGORY_OTHER,
                             "Pack entry ({}) decoded to {} of its {} bytes\n", form, got < 0 ? 0 : got, expected);
}

// Deflate data unpacks to at most 1,032 times its own size (a 258-byte match in every two bits).
inline constexpr std::int64_t MAX_DEFLATE_EXPANSION = 1032;

// Whether `stored` bytes of an entry in `form` can give the `unpacked` bytes its index declares,
// when they unpack to at most `maxUnpacked`; an ERROR when not. Checked before the output is
// allocated, so a hostile index cannot make a reader allocate what the entry cannot fill.
inline bool canUnpackTo(const char* form, std::int64_t stored, std::int64_t maxUnpacked, std::int64_t unpacked) {
    if (unpacked <= maxUnpacked)
        return true;
    resmgr::fs_detail::logFs(ZQ::LogLevel::ERROR, resmgr::fs_detail::CATEGORY_OTHER,
                             "Pack entry ({}) of {} stored bytes can't unpack to the {} bytes its index declares\n",
                             form, stored, unpacked);
    return false;
}

// zlib allocates through the program's allocator.
inline void setAllocationHooks(z_stream& stream) {
    stream.zalloc = [](voidpf, uInt items, uInt size) -> voidpf {
        return XJ::Memory::malloc(static_cast<std::size_t>(items) * size);
    };
    stream.zfree = [](voidpf, voidpf address) { XJ::Memory::free(address); };
    stream.opaque = nullptr;
}

// True for the results that let inflation go on (Z_OK, Z_STREAM_END, Z_BUF_ERROR). Damaged
// deflate data is an ERROR and false; any other failing code is a fault of this program and
// fatal.
inline bool checkInflateResult(int result) {
    if (result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR)
        return true;
    if (result == Z_DATA_ERROR || result == Z_NEED_DICT) {
        resmgr::fs_detail::logFsPrintf(ZQ::LogLevel::ERROR, resmgr::fs_detail::CATEGORY_OTHER,
                                       "Zlib decoder error: %d\n", result);
        return false;
    }
    CRITICAL_MSG("ZLib decoder error: %d\n", result);
}

// `inflateReset` failing is a fault of this program (the stream is ours) and fatal.
inline void resetStream(z_stream& stream) {
    const int result = inflateReset(&stream);
    if (result != Z_OK)
        CRITICAL_MSG("ZLib decoder error: %d\n", result);
}

// Reads `count` bytes at `offset`, again and again until all are read or a read gives nothing;
// returns the count read.
inline std::int64_t readFully(const IFileRawAccessor& accessor, void* destination, std::int64_t count,
                              std::int64_t offset) {
    auto* out = static_cast<unsigned char*>(destination);
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t got = accessor.read(out + done, count - done, offset + done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

} // namespace pfs::decoder_support
