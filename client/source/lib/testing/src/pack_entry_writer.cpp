/*
 * Builds packed entry data for tests, along with the repetitive input to pack. The entry builders
 * cut their input into pieces and record each piece's size ahead of its bytes, either in front of
 * the piece or in a table before all of them. `append` copies numbers in the host's byte order.
 */
#include "testing/pack_entry_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace meshfold::testing {
namespace {
template <typename T>
void append(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}
} // namespace

// The same size and seed give the same bytes. The letter is redrawn every 16 bytes, so the runs
// compress well, and it is shifted by the number of the 64 KiB block modulo 4. Output stays within
// 'a' to 'k'.
std::string patternBytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        if (i % 16 == 0)
            state = state * 1664525u + 1013904223u;
        out[i] = static_cast<char>('a' + (state >> 24) % 8 + (i / 65536) % 4);
    }
    return out;
}

std::string deflateRaw(std::string_view data, int level) {
    z_stream stream{};
    // Negative window bits ask zlib for raw deflate, with no header or checksum.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // With deflateBound bytes of room, a single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Ending the stream before the result is checked frees its state on the throwing path too.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

std::string zeroLevelEntry(std::string_view data) {
    std::string out;
    std::size_t at = 0;
    // The body runs at least once, so empty input still yields a final block of length zero. 70000
    // bytes give blocks of 65531 and 4469.
    do {
        const std::size_t length = std::min<std::size_t>(data.size() - at, at == 0 ? 65531 : 32768);
        const bool last = at + length == data.size();
        // A stored deflate block: the final flag with type 0, the length, then its one's
        // complement.
        out.push_back(last ? 1 : 0);
        append(out, static_cast<std::uint16_t>(length));
        append(out, static_cast<std::uint16_t>(~length));
        out.append(data.substr(at, length));
        at += length;
    } while (at < data.size());
    return out;
}

BlockEntry blockEntry(std::string_view data, const std::vector<std::uint32_t>& kinds) {
    constexpr std::size_t BLOCK = 65536;
    BlockEntry entry;
    std::vector<std::string> blocks;
    for (std::size_t at = 0, k = 0; at < data.size(); at += BLOCK, ++k) {
        const std::string_view block = data.substr(at, BLOCK);
        // The last kind repeats for the remaining blocks, and an empty list means all are stored
        // as they are.
        const std::uint32_t kind = kinds.empty() ? 0 : kinds[std::min(k, kinds.size() - 1)];
        blocks.push_back(kind == 1 ? deflateRaw(block) : std::string(block));
        if (blocks.back().size() > BLOCK)
            throw std::runtime_error("a deflated block grew past 64 KiB");
        // The size is kept minus one so that a full 65536 fits in 16 bits. A deflated block of 100
        // bytes gives 0x10063.
        entry.descriptors.push_back(static_cast<std::uint32_t>(blocks.back().size() - 1) | (kind << 16));
    }
    append(entry.bytes, std::uint32_t{0});
    append(entry.bytes, static_cast<std::uint32_t>(blocks.size()));
    for (std::uint32_t descriptor : entry.descriptors)
        append(entry.bytes, descriptor);
    entry.dataStart = entry.bytes.size();
    for (const std::string& block : blocks)
        entry.bytes += block;
    return entry;
}

std::string oodleEntry(std::string_view data, std::int32_t chunkLength, const ChunkCompressor& compress) {
    std::vector<std::string> chunks;
    // Empty input still calls the compressor once, with an empty view. `chunkLength` must be
    // positive, or the loop would not advance.
    for (std::size_t at = 0; at < data.size() || chunks.empty(); at += static_cast<std::size_t>(chunkLength))
        chunks.push_back(compress(data.substr(std::min(at, data.size()), static_cast<std::size_t>(chunkLength))));
    std::string table(48, '\0');
    const auto count = static_cast<std::int32_t>(chunks.size());
    std::memcpy(table.data() + 24, &count, sizeof count);
    std::memcpy(table.data() + 28, &chunkLength, sizeof chunkLength);
    for (const std::string& chunk : chunks)
        append(table, static_cast<std::uint32_t>(chunk.size()));
    std::string out;
    // The prefix counts the table without itself: three chunks give 48 + 12 = 60, and the chunk
    // data starts at 68.
    append(out, static_cast<std::uint64_t>(table.size()));
    out += table;
    for (const std::string& chunk : chunks)
        out += chunk;
    return out;
}

} // namespace meshfold::testing
