// The Oodle Texture run-time kit, as the DDS reader calls it: the three BC7Prep operations (read
// a BC7Prep header, the scratch size of a decode, decode a payload into BC7 blocks) with the
// kit's call shape. The kit is not available on this platform. The stand-in reads and writes a
// BC7Prep form of its own (a 48-byte header and a byte-plane payload, below), so files prepared
// by the real kit are refused by the header reader; `encodeBC7Prep` makes the stand-in's form
// for tests and tools.
//
// The stand-in's 48-byte header, little-endian:
//   0  4  "mfB7"                 16  8  payload size in bytes (blocks x 16)
//   4  4  version 1              24  4  transform 1 (byte planes)
//   8  8  number of BC7 blocks   28  4  FNV-1a 32 of bytes 0-27 and 32-47
//   32 16 zero
// The payload holds byte 0 of every block, then byte 1 of every block, ..., then byte 15.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::oodle_texture {

enum OodleTexRT_Err : int {
    OodleTexRT_Err_OK = 0,
    // Not a BC7Prep header of this runtime's form (magic, reserved bytes or checksum).
    OodleTexRT_Err_BC7PrepHeaderCorrupt = -1,
    // A version or transform this runtime does not decode.
    OodleTexRT_Err_BC7PrepUnsupported = -2,
    // A block count of 0 or a payload size that does not match it.
    OodleTexRT_Err_BC7PrepBadSize = -3,
    // Output, payload or scratch smaller than the header requires, or flags other than 0.
    OodleTexRT_Err_BadArgument = -4,
};

inline constexpr std::size_t BC7PREP_HEADER_SIZE = 48;
inline constexpr std::size_t BC7_BLOCK_SIZE = 16;

// The header as stored in a file, read into memory as it lies.
struct BC7PrepHeader {
    std::uint8_t bytes[BC7PREP_HEADER_SIZE];
};
static_assert(sizeof(BC7PrepHeader) == BC7PREP_HEADER_SIZE);

// Checks the header and gives its number of 16-byte BC7 blocks and the payload size; both are 0
// unless the result is OodleTexRT_Err_OK.
OodleTexRT_Err readBC7PrepHeader(const BC7PrepHeader* header, std::intptr_t* numBlocks, std::intptr_t* payloadSize);

// The smallest scratch buffer `decodeBC7Prep` accepts for `numBlocks` blocks; 0 for a count
// below 1.
std::intptr_t minBC7PrepDecodeScratchSize(std::intptr_t numBlocks);

// Decodes the payload described by `header` into `output` (numBlocks x 16 bytes); returns the
// count of bytes written, or a negative OodleTexRT_Err when the header is refused, `flags` is not
// 0, or the output, payload or scratch is smaller than the header requires. Never reads past
// `payloadSize` bytes of the payload or writes past `outputSize` bytes.
std::intptr_t decodeBC7Prep(void* output, std::intptr_t outputSize, const void* payload, std::intptr_t payloadSize,
                            const BC7PrepHeader* header, int flags, void* scratch, std::intptr_t scratchSize);

// The stand-in's form of `numBlocks` BC7 blocks: the 48-byte header followed by the payload.
std::vector<std::uint8_t> encodeBC7Prep(const void* blocks, std::size_t numBlocks);

} // namespace platform::oodle_texture
