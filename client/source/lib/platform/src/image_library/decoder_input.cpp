// The checks and mends that stand between a file and the decoder (see decoder_input.hpp).
#include "image_library/decoder_input.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "image_library/stb_codecs.hpp"

namespace platform::image_library {
namespace {

constexpr std::size_t kPngSignature = 8;
constexpr std::size_t kPngChunkFrame = 12; // length, type and CRC
constexpr std::size_t kPaletteEntries = 256;
constexpr ILubyte kPngPaletteColourType = 3;

std::uint32_t bigEndian32(const ILubyte* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

std::uint32_t littleEndian32(const ILubyte* bytes) {
    return std::uint32_t{bytes[3]} << 24 | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[1]} << 8 | bytes[0];
}

void putBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

bool chunkIs(const ILubyte* chunk, const char* type) { return std::memcmp(chunk + 4, type, 4) == 0; }

// The PNG's colour type, from its first chunk (IHDR); -1 when the file has none.
int pngColourType(const ILubyte* bytes, ILuint size) {
    constexpr std::size_t kColourType = kPngSignature + 8 + 9;
    if (size <= kColourType || !chunkIs(bytes + kPngSignature, "IHDR"))
        return -1;
    return bytes[kColourType];
}

// Whether a PNG keys one colour transparent (a tRNS chunk before the image data of a grey or RGB
// image): such a file carries alpha, though its header counts no alpha channel. A palette's
// tRNS is counted by the codec's own probe.
bool pngHasColourKey(const ILubyte* bytes, ILuint size) {
    const int colourType = pngColourType(bytes, size);
    if (colourType != 0 && colourType != 2)
        return false;
    std::size_t position = kPngSignature;
    while (size >= position && size - position >= kPngChunkFrame) {
        const std::uint32_t length = bigEndian32(bytes + position);
        if (length > size - position - kPngChunkFrame || chunkIs(bytes + position, "IDAT"))
            return false;
        if (chunkIs(bytes + position, "tRNS"))
            return true;
        position += kPngChunkFrame + length;
    }
    return false;
}

// The PNG as the decoder is to read it, in `out` when it differs from the file:
// - empty IDAT chunks before the first one with data are left out (they carry nothing, and the
//   decoder would copy the first to a null pointer);
// - a palette image's PLTE chunks are filled up to 256 entries with black, so that an index
//   past the stored palette gives a defined colour. Entries past a tRNS chunk are opaque; a tRNS
//   longer than the palette it follows, which the decoder refuses, stays refused. A palette
//   image holds one PLTE chunk: a second one is refused, so the mended copy is never more than
//   one palette larger than the file.
// A chunk that runs past the end stops the walk; the decoder refuses it. False, with `error`
// set, for a file refused here.
bool mendPng(const ILubyte* bytes, ILuint size, std::vector<std::uint8_t>& out, bool& mended, ILenum& error) {
    const bool palette = pngColourType(bytes, size) == kPngPaletteColourType;
    std::size_t storedEntries = 0;
    bool paletteSeen = false;
    bool imageDataSeen = false;
    mended = false;
    out.assign(bytes, bytes + std::min<std::size_t>(size, kPngSignature));
    std::size_t position = kPngSignature;
    while (size >= position && size - position >= kPngChunkFrame) {
        const ILubyte* chunk = bytes + position;
        const std::uint32_t length = bigEndian32(chunk);
        if (length > size - position - kPngChunkFrame)
            break;
        const std::size_t next = position + kPngChunkFrame + length;
        if (palette && chunkIs(chunk, "PLTE")) {
            if (paletteSeen) {
                error = IL_INVALID_FILE_HEADER;
                return false;
            }
            paletteSeen = true;
        }
        if (chunkIs(chunk, "IDAT") && !imageDataSeen && length == 0) {
            mended = true;
        } else if (palette && chunkIs(chunk, "PLTE") && length != 0 && length % 3 == 0 &&
                   length < kPaletteEntries * 3) {
            storedEntries = length / 3;
            std::vector<std::uint8_t> typed(chunk + 4, chunk + 8 + length);
            typed.resize(4 + kPaletteEntries * 3, 0);
            putBigEndian32(out, static_cast<std::uint32_t>(kPaletteEntries * 3));
            out.insert(out.end(), typed.begin(), typed.end());
            putBigEndian32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
            mended = true;
        } else {
            if (chunkIs(chunk, "PLTE"))
                storedEntries = length / 3;
            if (palette && chunkIs(chunk, "tRNS") && storedEntries != 0 && length > storedEntries) {
                error = IL_INVALID_FILE_HEADER;
                return false;
            }
            imageDataSeen = imageDataSeen || chunkIs(chunk, "IDAT");
            out.insert(out.end(), chunk, bytes + next);
        }
        position = next;
    }
    out.insert(out.end(), bytes + position, bytes + size);
    return true;
}

// The bytes of image data a PNG declares before it is compressed: per row a filter byte and the
// row's bytes, over the whole image or, when interlaced, over each of the seven passes. 0 for a
// header that names no known colour type or bit depth (the decoder refuses such a file).
std::uint64_t pngDeclaredRawBytes(const ILubyte* bytes, ILuint size) {
    constexpr std::size_t kHeaderData = kPngSignature + 8;
    if (size < kHeaderData + 13 || !chunkIs(bytes + kPngSignature, "IHDR"))
        return 0;
    const std::uint64_t width = bigEndian32(bytes + kHeaderData);
    const std::uint64_t height = bigEndian32(bytes + kHeaderData + 4);
    const unsigned bitDepth = bytes[kHeaderData + 8];
    const unsigned colourType = bytes[kHeaderData + 9];
    const bool interlaced = bytes[kHeaderData + 12] != 0;
    unsigned samples = 0;
    switch (colourType) {
    case 0:
        samples = 1;
        break;
    case 2:
        samples = 3;
        break;
    case 3:
        samples = 1;
        break;
    case 4:
        samples = 2;
        break;
    case 6:
        samples = 4;
        break;
    default:
        return 0;
    }
    if (bitDepth == 0 || bitDepth > 16)
        return 0;
    const std::uint64_t bitsPerPixel = std::uint64_t{samples} * bitDepth;
    const auto rows = [bitsPerPixel](std::uint64_t w, std::uint64_t h) {
        return w == 0 || h == 0 ? 0 : h * (1 + (w * bitsPerPixel + 7) / 8);
    };
    if (!interlaced)
        return rows(width, height);
    // Adam7: each pass's first column and row, and its steps.
    constexpr unsigned kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
    constexpr unsigned kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    std::uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const std::uint64_t w =
            width > kStart[pass][0] ? (width - kStart[pass][0] + kStep[pass][0] - 1) / kStep[pass][0] : 0;
        const std::uint64_t h =
            height > kStart[pass][1] ? (height - kStart[pass][1] + kStep[pass][1] - 1) / kStep[pass][1] : 0;
        total += rows(w, h);
    }
    return total;
}

// Whether the decoder inflates a PNG's image data as a stream without its zlib header: it does so
// for all of it when a CgBI chunk (Apple's variant) stands anywhere before IEND, after the image
// data as well as before it, so the whole walk is read before the form is decided.
bool pngImageDataIsHeaderless(const ILubyte* bytes, ILuint size) {
    std::size_t position = kPngSignature;
    while (size >= position && size - position >= kPngChunkFrame) {
        const ILubyte* chunk = bytes + position;
        const std::uint32_t length = bigEndian32(chunk);
        if (chunkIs(chunk, "IEND") || length > size - position - kPngChunkFrame)
            return false;
        if (chunkIs(chunk, "CgBI"))
            return true;
        position += kPngChunkFrame + length;
    }
    return false;
}

// Whether a PNG's compressed image data inflates to no more than the image it declares. The
// decoder inflates the IDAT chunks into a buffer that grows with what comes out, whatever the
// header says, so a small file could make it write gigabytes: the data is inflated here first,
// counting what comes out in a small buffer, and the file is refused as soon as the count passes
// the declared size. A stream that zlib finds damaged is refused as well, since the decoder's
// own inflater may read it further; one whose only fault is its closing check sum has been
// counted whole. The stream's form (with or without its header) is the one the decoder takes.
bool pngImageDataWithinDeclaredSize(const ILubyte* bytes, ILuint size) {
    const std::uint64_t declared = pngDeclaredRawBytes(bytes, size);
    z_stream stream{};
    const bool headerless = pngImageDataIsHeaderless(bytes, size);
    bool started = false;
    bool finished = false;
    bool within = true;
    std::uint64_t produced = 0;
    unsigned char scratch[1 << 15];
    std::size_t position = kPngSignature;
    while (within && !finished && size >= position && size - position >= kPngChunkFrame) {
        const ILubyte* chunk = bytes + position;
        // What follows the last chunk is not read by the decoder either.
        if (chunkIs(chunk, "IEND"))
            break;
        const std::uint32_t length = bigEndian32(chunk);
        // A chunk that runs past the end of the file is refused: the decoder makes room for all of
        // it before it finds the bytes missing, so a few bytes could claim gigabytes.
        if (length > size - position - kPngChunkFrame) {
            within = false;
            break;
        }
        position += kPngChunkFrame + length;
        if (!chunkIs(chunk, "IDAT") || length == 0)
            continue;
        if (!started) {
            if (inflateInit2(&stream, headerless ? -MAX_WBITS : MAX_WBITS) != Z_OK)
                return false;
            started = true;
        }
        stream.next_in = const_cast<Bytef*>(chunk + 8);
        stream.avail_in = length;
        do {
            stream.next_out = scratch;
            stream.avail_out = sizeof scratch;
            const int result = inflate(&stream, Z_NO_FLUSH);
            produced += sizeof scratch - stream.avail_out;
            if (produced > declared) {
                within = false;
            } else if (result == Z_STREAM_END) {
                finished = true;
            } else if (result == Z_DATA_ERROR) {
                within = stream.msg != nullptr && std::strcmp(stream.msg, "incorrect data check") == 0;
                finished = true;
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                within = false;
            }
        } while (within && !finished && stream.avail_out == 0);
    }
    if (started)
        inflateEnd(&stream);
    return within;
}

// The BMP as the decoder is to read it, in `out` when it differs from the file: the palette of
// an image of 1, 4 or 8 bits per pixel is filled up to 256 entries with black, so that an index
// past the stored palette gives a defined colour. The decoder takes the palette's size from the
// pixels' offset (for the old 12-byte header, as if that header were 24 bytes long); the mended
// copy moves the offset so that the decoder reads the stored entries and then the black ones.
// False, with `error` set, for a palette-image file with no room for a palette, or whose pixels
// lie past its end.
bool mendBmp(const ILubyte* bytes, ILuint size, std::vector<std::uint8_t>& out, bool& mended, ILenum& error) {
    constexpr std::size_t kFileHeader = 14;
    mended = false;
    if (size < kFileHeader + 16)
        return true; // too short for the fields read here: the decoder refuses it
    const std::uint32_t headerSize = littleEndian32(bytes + kFileHeader);
    const bool oldHeader = headerSize == 12;
    if (!oldHeader && headerSize != 40 && headerSize != 56 && headerSize != 108 && headerSize != 124)
        return true; // a header the decoder does not know: it refuses the file
    const std::size_t bitsAt = kFileHeader + (oldHeader ? 10 : 14);
    const unsigned bitsPerPixel = bytes[bitsAt] | unsigned{bytes[bitsAt + 1]} << 8;
    if (bitsPerPixel >= 16)
        return true;
    const std::size_t paletteStart = kFileHeader + headerSize;
    const std::uint32_t offset = littleEndian32(bytes + 10);
    const std::size_t entryBytes = oldHeader ? 3 : 4;
    if (offset > size || offset < paletteStart + entryBytes) {
        error = IL_INVALID_FILE_HEADER;
        return false;
    }
    // The palette region that makes the decoder count 256 entries, read from paletteStart.
    const std::size_t region = oldHeader ? kPaletteEntries * 3 + 12 : kPaletteEntries * 4;
    const std::size_t stored = std::min<std::size_t>(offset - paletteStart, region);
    out.assign(bytes, bytes + paletteStart);
    out.insert(out.end(), bytes + paletteStart, bytes + paletteStart + stored);
    out.resize(paletteStart + region, 0);
    out.insert(out.end(), bytes + offset, bytes + size);
    const auto newOffset = static_cast<std::uint32_t>(paletteStart + region);
    for (int i = 0; i < 4; ++i)
        out[10 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(newOffset >> (8 * i));
    mended = true;
    return true;
}

// The bytes an uncompressed TGA (types 1 to 3) needs for its header, identification field,
// colour map and every pixel it declares; 0 for other types. stb's reader lets a short last row
// pass with what the buffer held before, so a file that falls short is refused before it.
std::uint64_t tgaUncompressedBytes(const ILubyte* bytes, ILuint size) {
    if (size < 18)
        return 0;
    const ILubyte imageType = bytes[2];
    if (imageType < 1 || imageType > 3)
        return 0;
    const auto word = [bytes](std::size_t at) { return std::uint64_t{bytes[at]} | std::uint64_t{bytes[at + 1]} << 8; };
    const std::uint64_t mapBytes = bytes[1] == 1 ? word(5) * ((std::uint64_t{bytes[7]} + 7) / 8) : 0;
    const std::uint64_t pixelBytes = (std::uint64_t{bytes[16]} + 7) / 8;
    return 18 + std::uint64_t{bytes[0]} + mapBytes + word(12) * word(14) * pixelBytes;
}

// Whether a BMP's pixels are compressed in a way the codec does not decode (run-length RLE8 and
// RLE4, embedded JPEG or PNG): a valid file of a form not supported.
bool bmpCompressionUnsupported(const ILubyte* bytes, ILuint size) {
    constexpr std::size_t kInfoHeader = 14;
    if (size < kInfoHeader + 20)
        return false;
    const std::uint32_t headerSize = littleEndian32(bytes + kInfoHeader);
    if (headerSize < 40)
        return false; // the old core header has no compression field
    const std::uint32_t compression = littleEndian32(bytes + kInfoHeader + 16);
    return compression == 1 || compression == 2 || compression == 4 || compression == 5;
}

} // namespace

ILenum admitForDecoding(ILenum type, const std::uint8_t* bytes, ILuint size, DecoderInput& input) {
    // The declared size is checked before anything is decoded or allocated for it.
    if (type == IL_BMP && bmpCompressionUnsupported(bytes, size))
        return IL_FORMAT_NOT_SUPPORTED;
    int channelsInFile = 0;
    int sampleBytes = 1;
    if (!codecs::probe(bytes, size, input.width, input.height, channelsInFile, sampleBytes))
        return IL_INVALID_FILE_HEADER;
    const bool colourKey = type == IL_PNG && pngHasColourKey(bytes, size);
    input.channels = channelsInFile == 2 || channelsInFile == 4 || colourKey ? 4 : 3;
    if (pixelBytes(input.width, input.height, 1, static_cast<std::uint64_t>(input.channels * sampleBytes)) >
        kMaxImageBytes)
        return IL_OUT_OF_MEMORY;
    // A TGA stores at least one byte for every 128 pixels (a run-length packet's header and one
    // pixel), a BMP one for every 8 (1-bit rows): a file declaring more pixels than its bytes can
    // hold is cut short, and is refused before the decoder fills a large image with zeros.
    const std::uint64_t pixelCount = std::uint64_t{input.width} * input.height;
    if ((type == IL_TGA && pixelCount > std::uint64_t{size} * 128) ||
        (type == IL_BMP && pixelCount > std::uint64_t{size} * 8))
        return IL_INVALID_FILE_HEADER;
    // An uncompressed TGA must hold every pixel it declares: none may come from unread bytes.
    if (type == IL_TGA && tgaUncompressedBytes(bytes, size) > size)
        return IL_INVALID_FILE_HEADER;
    // Bit 4 of a TGA's descriptor: the first pixel of each row is its rightmost.
    input.mirrorRows = type == IL_TGA && (bytes[17] & 0x10) != 0;

    // A PNG's compressed data may not inflate past the image it declares.
    if (type == IL_PNG && !pngImageDataWithinDeclaredSize(bytes, size))
        return IL_INVALID_FILE_HEADER;

    bool mended = false;
    ILenum error = IL_NO_ERROR;
    if ((type == IL_PNG && !mendPng(bytes, size, input.mended, mended, error)) ||
        (type == IL_BMP && !mendBmp(bytes, size, input.mended, mended, error)))
        return error;
    if (!mended)
        input.mended.clear();
    input.bytes = mended ? input.mended.data() : bytes;
    input.size = mended ? input.mended.size() : size;
    return IL_NO_ERROR;
}

} // namespace platform::image_library
