/*
 * Finds a compiled-shader container inside a run of bytes and copies out the elements of its input
 * signature. The bytes are narrowed step by step, from the input to the container, then to one
 * chunk, and each step gets its own reader, so an offset is measured from the start of its part
 * and checked against that part's size. A missing container or signature is reported as absent,
 * without a text; a broken one is reported as damaged, with `problem` filled and the element list
 * emptied.
 */
#include "xjfx/shader_signature.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "xj/byte_reader.hpp"

namespace Xjfx {

namespace {

constexpr std::string_view CONTAINER_MAGIC = "DXBC";
// The four letters read as a little-endian number, with "I" (0x49) in the lowest byte.
constexpr uint32_t INPUT_SIGNATURE_CHUNK = 0x4E475349; // "ISGN"
// Magic, 16-byte checksum, version, total size, chunk count.
constexpr std::size_t CONTAINER_HEADER_SIZE = 32;
constexpr std::size_t CHUNK_HEADER_SIZE = 8; // four-character code, byte count
// Element count, offset of the first element (from the chunk's data).
constexpr std::size_t SIGNATURE_HEADER_SIZE = 8;
constexpr std::size_t SIGNATURE_ELEMENT_SIZE = 24;

// Reads the elements of an input-signature chunk's data; false, with `problem`, when an element
// or a name leaves it.
bool readElements(const XJ::ByteReader& chunk, ShaderSignature& out, std::string& problem) {
    uint32_t count = 0;
    uint32_t first = 0;
    if (!chunk.readAt(0, count) || !chunk.readAt(4, first)) {
        problem = "the input-signature chunk is shorter than its 8-byte header";
        return false;
    }
    // Each element takes 24 bytes of the chunk: a count past what the chunk holds is refused before
    // anything is reserved for it.
    if (first < SIGNATURE_HEADER_SIZE || !chunk.fits(first, 0) ||
        count > (chunk.size() - first) / SIGNATURE_ELEMENT_SIZE) {
        problem = "the input-signature chunk declares " + std::to_string(count) + " elements at offset " +
                  std::to_string(first) + ", outside its " + std::to_string(chunk.size()) + " bytes";
        return false;
    }
    // The count is now known to fit: a chunk of 100 bytes with its first element at 8 holds at
    // most (100 - 8) / 24 = 3. That is why the element reads in the loop go unchecked.
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const std::size_t at = first + std::size_t{i} * SIGNATURE_ELEMENT_SIZE;
        uint32_t nameOffset = 0;
        ShaderSignatureElement element;
        chunk.readAt(at, nameOffset);
        chunk.readAt(at + 4, element.semanticIndex);
        chunk.readAt(at + 8, element.systemValueType);
        chunk.readAt(at + 12, element.componentType);
        chunk.readAt(at + 16, element.registerIndex);
        chunk.readAt(at + 20, element.mask);
        chunk.readAt(at + 21, element.readWriteMask);
        // Name offsets count from the start of the chunk's data, not from the element. An offset
        // right at the end leaves no room, so no terminator is found and the name is refused.
        const unsigned char* name = chunk.bytesAt(nameOffset, 0);
        const std::size_t room = name != nullptr ? chunk.size() - nameOffset : 0;
        const void* end = name != nullptr ? std::memchr(name, 0, room) : nullptr;
        // Elements read before the bad one are still in `out` here; `readInputSignature` empties
        // it when this function returns false.
        if (end == nullptr) {
            problem = "the name of input element " + std::to_string(i) + " at offset " + std::to_string(nameOffset) +
                      " does not end inside its " + std::to_string(chunk.size()) + "-byte chunk";
            return false;
        }
        // The name is copied without its terminator, so the signature does not depend on the blob
        // staying in memory.
        element.semanticName.assign(reinterpret_cast<const char*>(name), static_cast<const unsigned char*>(end) - name);
        out.push_back(std::move(element));
    }
    return true;
}

} // namespace

SignatureRead readInputSignature(std::span<const uint8_t> bytes, std::size_t from, ShaderSignature& out,
                                 std::string& problem) {
    out.clear();
    if (from > bytes.size())
        return SignatureRead::Absent;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Only the first occurrence of the marker at or after `from` is tried; if the container there
    // is damaged, the search does not go on.
    const std::size_t start = text.find(CONTAINER_MAGIC, from);
    if (start == std::string_view::npos)
        return SignatureRead::Absent;

    // The container's declared size bounds every offset inside it.
    const XJ::ByteReader rest(bytes.data() + start, bytes.size() - start);
    uint32_t totalSize = 0;
    uint32_t chunkCount = 0;
    if (!rest.readAt(24, totalSize) || !rest.readAt(28, chunkCount)) {
        problem = "the compiled-shader container at offset " + std::to_string(start) + " is cut short in its " +
                  std::to_string(CONTAINER_HEADER_SIZE) + "-byte header";
        return SignatureRead::Damaged;
    }
    // The lower bound also keeps the subtraction of the header size below from wrapping.
    if (totalSize < CONTAINER_HEADER_SIZE || !rest.fits(0, totalSize)) {
        problem = "the compiled-shader container at offset " + std::to_string(start) + " claims " +
                  std::to_string(totalSize) + " bytes, with " + std::to_string(rest.size()) + " left";
        return SignatureRead::Damaged;
    }
    // From here on the declared size is the limit: a chunk reaching past it is damaged even if the
    // input has more bytes.
    const XJ::ByteReader container(bytes.data() + start, totalSize);
    // Each chunk has a 4-byte offset after the header, so a container of 52 bytes can list at most
    // (52 - 32) / 4 = 5.
    if (chunkCount > (container.size() - CONTAINER_HEADER_SIZE) / 4) {
        problem = "the compiled-shader container declares " + std::to_string(chunkCount) + " chunks in " +
                  std::to_string(container.size()) + " bytes";
        return SignatureRead::Damaged;
    }
    bool found = false;
    for (uint32_t i = 0; i < chunkCount; ++i) {
        uint32_t offset = 0;
        uint32_t code = 0;
        uint32_t size = 0;
        container.readAt(CONTAINER_HEADER_SIZE + std::size_t{i} * 4, offset);
        if (!container.readAt(offset, code) || !container.readAt(std::size_t{offset} + 4, size) ||
            !container.fits(std::size_t{offset} + CHUNK_HEADER_SIZE, size)) {
            problem = "chunk " + std::to_string(i) + " of the compiled-shader container, at offset " +
                      std::to_string(offset) + ", lies outside its " + std::to_string(container.size()) + " bytes";
            out.clear();
            return SignatureRead::Damaged;
        }
        // The first signature chunk wins and later ones are ignored. The walk still goes on, so a
        // chunk out of bounds after the signature makes the whole container damaged.
        if (code != INPUT_SIGNATURE_CHUNK || found)
            continue;
        const XJ::ByteReader chunk(container.bytesAt(std::size_t{offset} + CHUNK_HEADER_SIZE, size), size);
        if (!readElements(chunk, out, problem)) {
            out.clear();
            return SignatureRead::Damaged;
        }
        found = true;
    }
    // A signature with no elements still counts as read, with an empty list; a sound container
    // without the chunk is absent.
    return found ? SignatureRead::Read : SignatureRead::Absent;
}

} // namespace Xjfx
