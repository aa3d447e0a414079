// Test fixtures: writers of pack entries' stored bytes in each form a pack decoder reads, built
// from the entry layouts themselves and independent of the decoders.
//
//   deflateRaw(file, 6)                       raw deflate (zlib, no header or trailer)
//   zeroLevelEntry(file)                      stored deflate blocks of 65,531 then 32,768 bytes
//   blockEntry(file, {KIND_DEFLATE, ...})     64 KiB blocks, each stored (0) or deflated (1)
//   oodleEntry(file, chunkLength, compress)   seek table and chunks, each compressed by `compress`
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace meshfold::testing {

// `size` bytes of a repeating, mildly compressible pattern that differs from block to block.
std::string patternBytes(std::size_t size, unsigned seed = 1);

// A raw deflate stream of `data` at `level` (1-9); throws std::runtime_error on a zlib failure.
std::string deflateRaw(std::string_view data, int level = 6);

// A deflate stream of stored blocks only: the first carries 65,531 bytes, every later one
// 32,768, the last the rest; each behind its 5-byte header (final flag, LEN, NLEN).
std::string zeroLevelEntry(std::string_view data);

// A block entry: u32 0, u32 N, N descriptors ((stored length - 1) | kind << 16), then the blocks.
// Block k is data[k * 65,536 ...]; `kinds[k]` (the last kind repeats) says how it is stored:
// 0 as it is, 1 deflated. Descriptors can be patched by the test afterwards.
struct BlockEntry {
    std::string bytes;
    std::vector<std::uint32_t> descriptors;
    std::size_t dataStart = 0; // where the blocks' bytes begin
};
BlockEntry blockEntry(std::string_view data, const std::vector<std::uint32_t>& kinds);

// An entry of the Oodle layout: u64 L, a 48-byte seek-table record (chunk count at 24, chunk
// length at 28, the rest zero) and one u32 compressed length per chunk, then the chunks, each
// made by `compress` from its part of `data`.
using ChunkCompressor = std::function<std::string(std::string_view chunk)>;
std::string oodleEntry(std::string_view data, std::int32_t chunkLength, const ChunkCompressor& compress);

} // namespace meshfold::testing
