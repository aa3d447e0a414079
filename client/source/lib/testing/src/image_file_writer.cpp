// Writers of TGA, PNG and BMP fixtures, from the formats' layouts (TGA: an 18-byte header then
// the pixels; PNG: the signature, then length-type-data-CRC chunks IHDR, IDAT, IEND; BMP: a
// 14-byte file header, a 40-byte information header, masks or palette, then rows padded to four
// bytes).
#include "testing/image_file_writer.hpp"

#include <zlib.h>

#include <stdexcept>
#include <utility>

namespace meshfold::testing {
namespace {

// Only the low 16 bits are written, so TGA dimensions must stay below 65536.
void putU16Le(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void putU32Le(std::string& out, std::uint32_t value) {
    putU16Le(out, value & 0xFFFF);
    putU16Le(out, value >> 16);
}

void putU32Be(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// `type` must hold at least four characters. The length field counts the data alone, while the CRC
// covers type and data, which is why the two are joined first.
void putChunk(std::string& out, const char* type, const std::string& data) {
    putU32Be(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    putU32Be(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// The product is taken in size_t so that large dimensions do not wrap at 32 bits. A zero width or
// height passes with an empty pixel vector.
void checkShape(std::uint32_t width, std::uint32_t height, int channels, const std::vector<std::uint8_t>& pixels) {
    if ((channels != 3 && channels != 4) ||
        pixels.size() != std::size_t{width} * height * static_cast<std::size_t>(channels))
        throw std::invalid_argument("image fixture: pixels do not match the shape");
}

// Appends `count` palette indexes of `bits` bits each (1, 2, 4 or 8), packed from the high bits
// of each byte down, the last byte filled with zero bits.
template <typename Index>
void packIndexes(std::string& out, const Index* indexes, std::size_t count, int bits) {
    unsigned byte = 0;
    int used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The mask keeps an index that is too large from spilling into its neighbours. Indexes 3,
        // 0, 1 at 2 bits gather as 110001, and the final shift by 2 makes the byte 0xC4.
        byte = (byte << bits) | (static_cast<unsigned>(indexes[i]) & ((1u << bits) - 1));
        used += bits;
        if (used == 8) {
            out += static_cast<char>(byte);
            byte = 0;
            used = 0;
        }
    }
    if (used != 0)
        out += static_cast<char>(byte << (8 - used));
}

// A PNG of the given header fields whose image data is `raw` (filtered rows), compressed with
// zlib into one IDAT chunk, with `before` chunks (type, data; those without data left out)
// between the header and the image data.
std::string pngOfRows(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
                      const std::vector<std::pair<const char*, std::string>>& before, const std::string& raw) {
    // The hex escape ends at P, which is not a hex digit, and the signature holds no zero byte
    // that would cut the literal short.
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    putU32Be(header, width);
    putU32Be(header, height);
    header += static_cast<char>(bitDepth);
    header += static_cast<char>(colourType);
    header.append(3, '\0'); // compression, filter, interlace
    putChunk(out, "IHDR", header);
    // The chunks are written in the order given. PNG wants PLTE before tRNS and both before IDAT,
    // so callers must list them that way.
    for (const auto& [type, data] : before)
        if (!data.empty())
            putChunk(out, type, data);
    // compressBound gives the worst case, so one call is enough. compress then replaces packedSize
    // with the real size, and the string is cut to it.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size())) != Z_OK)
        throw std::runtime_error("image fixture: zlib failed");
    packed.resize(packedSize);
    putChunk(out, "IDAT", packed);
    putChunk(out, "IEND", "");
    return out;
}

} // namespace

// `pixels` holds the top row first with red, green, blue and optional alpha, as for `pngFile`;
// only the stored order differs.
std::string tgaFile(std::uint32_t width, std::uint32_t height, int channels, const std::vector<std::uint8_t>& pixels,
                    TgaRows rows) {
    checkShape(width, height, channels, pixels);
    std::string out;
    out += '\0';         // no image id
    out += '\0';         // no colour map
    out += '\2';         // uncompressed true colour
    out.append(5, '\0'); // colour map: first entry, length, entry size
    putU16Le(out, 0);    // x origin
    putU16Le(out, 0);    // y origin
    putU16Le(out, width);
    putU16Le(out, height);
    out += static_cast<char>(channels * 8);
    // Descriptor: alpha bits, and bit 5 for rows stored top row first.
    out += static_cast<char>((channels == 4 ? 8 : 0) | (rows == TgaRows::TopDown ? 0x20 : 0));
    for (std::uint32_t row = 0; row < height; ++row) {
        // Bottom-up files start with the last row: at height 3, row 0 takes y = 2.
        const std::uint32_t y = rows == TgaRows::TopDown ? row : height - 1 - row;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = pixels.data() + (std::size_t{y} * width + x) * static_cast<std::size_t>(channels);
            // TGA stores blue first, so the colour channels are swapped and alpha stays last.
            out += static_cast<char>(p[2]);
            out += static_cast<char>(p[1]);
            out += static_cast<char>(p[0]);
            if (channels == 4)
                out += static_cast<char>(p[3]);
        }
    }
    return out;
}

std::string pngFile(std::uint32_t width, std::uint32_t height, int channels, const std::vector<std::uint8_t>& pixels) {
    // This check is narrower than the one in `pngFileOfSamples`, which would also take a single
    // channel as grey. Widening the pixels to 16 bits loses nothing, because at depth 8 the low
    // byte is what gets written.
    checkShape(width, height, channels, pixels);
    return pngFileOfSamples(width, height, channels, 8, std::vector<std::uint16_t>(pixels.begin(), pixels.end()));
}

std::string pngFileOfSamples(std::uint32_t width, std::uint32_t height, int channels, int bitDepth,
                             const std::vector<std::uint16_t>& samples, const std::vector<std::uint16_t>& colourKey) {
    const std::size_t rowSamples = std::size_t{width} * static_cast<std::size_t>(channels);
    // A colour key needs one value per channel and is refused with four channels, since PNG allows
    // no tRNS chunk beside a full alpha channel.
    if ((channels != 1 && channels != 3 && channels != 4) || (bitDepth != 8 && bitDepth != 16) ||
        samples.size() != rowSamples * height ||
        (!colourKey.empty() && (channels == 4 || colourKey.size() != static_cast<std::size_t>(channels))))
        throw std::invalid_argument("image fixture: samples do not match the shape");
    std::string key;
    // One 16-bit value per channel, whatever the bit depth.
    for (const std::uint16_t value : colourKey) {
        key += static_cast<char>(value >> 8);
        key += static_cast<char>(value & 0xFF);
    }
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw += '\0'; // filter: none
        for (std::size_t i = 0; i < rowSamples; ++i) {
            const std::uint16_t value = samples[y * rowSamples + i];
            // PNG samples are big-endian. At depth 8 the high byte is left out, so 0x1234 would be
            // stored as 0x34.
            if (bitDepth == 16)
                raw += static_cast<char>(value >> 8);
            raw += static_cast<char>(value & 0xFF);
        }
    }
    // PNG colour types: 6 is RGB with alpha, 2 is RGB and 0 is grey.
    const int colourType = channels == 4 ? 6 : channels == 3 ? 2 : 0;
    // Without a colour key the string is empty, and `pngOfRows` leaves the tRNS chunk out.
    return pngOfRows(width, height, bitDepth, colourType, {{"tRNS", key}}, raw);
}

std::string pngFileOfIndexes(std::uint32_t width, std::uint32_t height, int bitDepth,
                             const std::vector<std::uint8_t>& palette, const std::vector<std::uint8_t>& indexes,
                             const std::vector<std::uint8_t>& alphas) {
    if ((bitDepth != 1 && bitDepth != 2 && bitDepth != 4 && bitDepth != 8) || palette.empty() ||
        palette.size() % 3 != 0 || indexes.size() != std::size_t{width} * height)
        throw std::invalid_argument("image fixture: indexes do not match the shape");
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw += '\0'; // filter: none
        // Packing row by row makes each row start on a fresh byte, as PNG requires. Three 1-bit
        // indexes take a whole byte, and the next row does not share it.
        packIndexes(raw, indexes.data() + std::size_t{y} * width, width, bitDepth);
    }
    // Colour type 3 means palette indexes. `alphas` may be shorter than the palette, as PNG treats
    // the remaining entries as opaque.
    return pngOfRows(
        width, height, bitDepth, 3,
        {{"PLTE", std::string(palette.begin(), palette.end())}, {"tRNS", std::string(alphas.begin(), alphas.end())}},
        raw);
}

std::string bmpFile(std::uint32_t width, std::uint32_t height, int bitsPerPixel,
                    const std::vector<std::uint32_t>& values, BmpRows rows, const std::vector<std::uint8_t>& palette) {
    const bool indexed = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8;
    // The last test ties the palette to the depth: indexed depths need one, and the direct colour
    // depths must come without.
    if ((!indexed && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) ||
        values.size() != std::size_t{width} * height || palette.size() % 3 != 0 || (indexed == palette.empty()))
        throw std::invalid_argument("image fixture: BMP values do not match the shape");
    // Rounds the row up to whole 32-bit words. Three pixels at 24 bits are 72 bits, which gives 3
    // words or 12 bytes: 9 of pixels and 3 of padding.
    const std::size_t rowBytes = (std::size_t{width} * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
    const std::size_t masks = bitsPerPixel == 16 ? 12 : 0;
    // The pixels start after both headers, the three masks of a 16-bit image and four bytes per
    // palette entry. A 16-bit file gives 66, and a 1-bit file with two colours gives 62. Whatever
    // is written before the rows must add up to this.
    const std::size_t offset = 14 + 40 + masks + palette.size() / 3 * 4;
    std::string out = "BM";
    putU32Le(out, static_cast<std::uint32_t>(offset + rowBytes * height));
    putU32Le(out, 0); // reserved
    putU32Le(out, static_cast<std::uint32_t>(offset));
    putU32Le(out, 40);
    putU32Le(out, width);
    // A negative height marks rows stored from the top, so height 2 is written as 0xFFFFFFFE.
    putU32Le(out, rows == BmpRows::TopDown ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(height)) : height);
    putU16Le(out, 1); // planes
    putU16Le(out, static_cast<std::uint32_t>(bitsPerPixel));
    putU32Le(out, bitsPerPixel == 16 ? 3 : 0); // bit fields, or uncompressed
    putU32Le(out, static_cast<std::uint32_t>(rowBytes * height));
    putU32Le(out, 2835); // 72 dots per inch, horizontally
    putU32Le(out, 2835); // and vertically
    putU32Le(out, static_cast<std::uint32_t>(palette.size() / 3));
    putU32Le(out, 0); // every colour important
    if (bitsPerPixel == 16) {
        // Red, green and blue masks of 5, 6 and 5 bits. They are written just for 16 bits,
        // matching the 12 bytes counted in `masks`.
        putU32Le(out, 0xF800);
        putU32Le(out, 0x07E0);
        putU32Le(out, 0x001F);
    }
    // The palette comes in as red, green, blue triples, but BMP entries are blue, green, red and a
    // zero byte.
    for (std::size_t i = 0; i < palette.size(); i += 3) {
        out += static_cast<char>(palette[i + 2]);
        out += static_cast<char>(palette[i + 1]);
        out += static_cast<char>(palette[i]);
        out += '\0';
    }
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint32_t y = rows == BmpRows::TopDown ? row : height - 1 - row;
        std::string bytes;
        const std::uint32_t* stored = values.data() + std::size_t{y} * width;
        if (indexed)
            packIndexes(bytes, stored, width, bitsPerPixel);
        // Direct colour values are already in the file's bit layout. At 24 bits, 0x112233 is
        // stored as 33 22 11, so blue belongs in the low byte.
        for (std::uint32_t x = 0; x < width && !indexed; ++x)
            for (int i = 0; i < bitsPerPixel / 8; ++i)
                bytes += static_cast<char>((stored[x] >> (8 * i)) & 0xFF); // little-endian
        // This only ever pads, because rowBytes was rounded up from the row's bits.
        bytes.resize(rowBytes, '\0');
        out += bytes;
    }
    return out;
}

} // namespace meshfold::testing
