/*
 * Packs BC7 blocks into byte planes behind a checksummed header, and turns them back. The encoder
 * writes header and payload as one buffer: first byte 0 of every block, then byte 1 of every
 * block, and so on. Reading the header and decoding go through the same header check, so they
 * accept the same headers. Decoding gathers blocks into the caller's scratch memory, a chunk at a
 * time, and copies each chunk to the output.
 */
#include "platform/oodle_texture.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace platform::oodle_texture {
namespace {

constexpr std::uint8_t kMagic[4] = {'m', 'f', 'B', '7'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kTransformBytePlanes = 1;
constexpr std::size_t kChecksumOffset = 28;
constexpr std::size_t kReservedOffset = 32;
// Blocks gathered through the scratch buffer at a time.
constexpr std::intptr_t kChunkBlocks = 1024;
// The largest count whose payload size an intptr_t holds.
constexpr std::uint64_t kMaxBlocks = static_cast<std::uint64_t>(std::numeric_limits<std::intptr_t>::max()) / 16;

// Goes through memcpy because the header is a plain byte array: a cast pointer could be misaligned
// and break the aliasing rules. Fields are in the machine's own byte order.
template <typename T>
T load(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <typename T>
void store(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

// FNV-1a over the header, skipping bytes 28 to 31, where the result itself is stored. The encoder
// can therefore compute it in place, and the check need not blank the field first.
std::uint32_t checksum(const std::uint8_t* header) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < BC7PREP_HEADER_SIZE; ++i) {
        if (i >= kChecksumOffset && i < kReservedOffset)
            continue;
        hash = (hash ^ header[i]) * 16777619u;
    }
    return hash;
}

// Sets `numBlocks` to 0 before anything else, and to the real count only on success. Damage is
// reported before an unknown version or transform, so those two errors mean an intact header.
OodleTexRT_Err checkHeader(const BC7PrepHeader* header, std::uint64_t& numBlocks) {
    numBlocks = 0;
    if (header == nullptr)
        return OodleTexRT_Err_BadArgument;
    const std::uint8_t* bytes = header->bytes;
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0 ||
        std::any_of(bytes + kReservedOffset, bytes + BC7PREP_HEADER_SIZE, [](std::uint8_t b) { return b != 0; }) ||
        load<std::uint32_t>(bytes + kChecksumOffset) != checksum(bytes)) {
        return OodleTexRT_Err_BC7PrepHeaderCorrupt;
    }
    if (load<std::uint32_t>(bytes + 4) != kVersion || load<std::uint32_t>(bytes + 24) != kTransformBytePlanes)
        return OodleTexRT_Err_BC7PrepUnsupported;
    const std::uint64_t blocks = load<std::uint64_t>(bytes + 8);
    // The bound on `blocks` is tested before the multiplication, which therefore cannot wrap round
    // to match a false payload size.
    if (blocks == 0 || blocks > kMaxBlocks || load<std::uint64_t>(bytes + 16) != blocks * BC7_BLOCK_SIZE)
        return OodleTexRT_Err_BC7PrepBadSize;
    numBlocks = blocks;
    return OodleTexRT_Err_OK;
}

} // namespace

// Either result pointer may be null. On an error the ones given receive 0, not stale values.
OodleTexRT_Err readBC7PrepHeader(const BC7PrepHeader* header, std::intptr_t* numBlocks, std::intptr_t* payloadSize) {
    std::uint64_t blocks = 0;
    const OodleTexRT_Err err = checkHeader(header, blocks);
    if (numBlocks != nullptr)
        *numBlocks = static_cast<std::intptr_t>(blocks);
    if (payloadSize != nullptr)
        *payloadSize = static_cast<std::intptr_t>(blocks * BC7_BLOCK_SIZE);
    return err;
}

// Scratch never needs more than one chunk: 10 blocks need room for 10, while 2500 need room for
// 1024. Counts below 1 need none.
std::intptr_t minBC7PrepDecodeScratchSize(std::intptr_t numBlocks) {
    return numBlocks < 1 ? 0 : std::min(numBlocks, kChunkBlocks) * static_cast<std::intptr_t>(BC7_BLOCK_SIZE);
}

// Returns the number of bytes written, or the error code through the same integer. Buffers may be
// larger than needed; only the size the header gives is used.
std::intptr_t decodeBC7Prep(void* output, std::intptr_t outputSize, const void* payload, std::intptr_t payloadSize,
                            const BC7PrepHeader* header, int flags, void* scratch, std::intptr_t scratchSize) {
    std::uint64_t blocks = 0;
    const OodleTexRT_Err err = checkHeader(header, blocks);
    if (err != OodleTexRT_Err_OK)
        return err;
    const auto numBlocks = static_cast<std::intptr_t>(blocks);
    const std::intptr_t size = numBlocks * static_cast<std::intptr_t>(BC7_BLOCK_SIZE);
    if (flags != 0 || output == nullptr || payload == nullptr || scratch == nullptr || outputSize < size ||
        payloadSize < size || scratchSize < minBC7PrepDecodeScratchSize(numBlocks)) {
        return OodleTexRT_Err_BadArgument;
    }
    const auto* planes = static_cast<const std::uint8_t*>(payload);
    auto* gathered = static_cast<std::uint8_t*>(scratch);
    auto* out = static_cast<std::uint8_t*>(output);
    // With 2500 blocks the passes handle 1024, 1024 and 452.
    for (std::intptr_t first = 0; first < numBlocks; first += kChunkBlocks) {
        const std::intptr_t count = std::min(kChunkBlocks, numBlocks - first);
        for (std::intptr_t block = 0; block < count; ++block) {
            for (std::size_t plane = 0; plane < BC7_BLOCK_SIZE; ++plane) {
                // A plane is `numBlocks` bytes long, whatever the chunk. With 3 blocks, byte 2 of
                // block 1 comes from payload offset 2 * 3 + 1 = 7.
                gathered[block * 16 + static_cast<std::intptr_t>(plane)] =
                    planes[static_cast<std::intptr_t>(plane) * numBlocks + first + block];
            }
        }
        std::memcpy(out + first * 16, gathered, static_cast<std::size_t>(count) * BC7_BLOCK_SIZE);
    }
    return size;
}

// The reserved header bytes stay zero from the vector's fill, as the header check demands. Zero
// blocks give a bare header, which that check refuses as a bad size.
std::vector<std::uint8_t> encodeBC7Prep(const void* blocks, std::size_t numBlocks) {
    std::vector<std::uint8_t> file(BC7PREP_HEADER_SIZE + numBlocks * BC7_BLOCK_SIZE, 0);
    std::uint8_t* header = file.data();
    std::memcpy(header, kMagic, sizeof kMagic);
    store<std::uint32_t>(header + 4, kVersion);
    store<std::uint64_t>(header + 8, numBlocks);
    store<std::uint64_t>(header + 16, numBlocks * BC7_BLOCK_SIZE);
    store<std::uint32_t>(header + 24, kTransformBytePlanes);
    // Stored last, since it covers the fields written above.
    store<std::uint32_t>(header + kChecksumOffset, checksum(header));
    const auto* in = static_cast<const std::uint8_t*>(blocks);
    std::uint8_t* planes = header + BC7PREP_HEADER_SIZE;
    for (std::size_t block = 0; block < numBlocks; ++block) {
        for (std::size_t plane = 0; plane < BC7_BLOCK_SIZE; ++plane)
            planes[plane * numBlocks + block] = in[block * BC7_BLOCK_SIZE + plane];
    }
    return file;
}

} // namespace platform::oodle_texture
