// Writers of TGA and PNG fixtures, from the two formats' layouts (TGA: an 18-byte header then
// the pixels; PNG: the signature, then length-type-data-CRC chunks IHDR, IDAT, IEND).
#include "testing/image_file_writer.hpp"

#include <zlib.h>

#include <stdexcept>

namespace meshfold::testing {
namespace {

void putU16Le(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void putU32Be(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void putChunk(std::string& out, const char* type, const std::string& data) {
    putU32Be(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    putU32Be(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

void checkShape(std::uint32_t width, std::uint32_t height, int channels, const std::vector<std::uint8_t>& pixels) {
    if ((channels != 3 && channels != 4) ||
        pixels.size() != std::size_t{width} * height * static_cast<std::size_t>(channels))
        throw std::invalid_argument("image fixture: pixels do not match the shape");
}

} // namespace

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
        const std::uint32_t y = rows == TgaRows::TopDown ? row : height - 1 - row;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = pixels.data() + (std::size_t{y} * width + x) * static_cast<std::size_t>(channels);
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
    checkShape(width, height, channels, pixels);
    return pngFileOfSamples(width, height, channels, 8, std::vector<std::uint16_t>(pixels.begin(), pixels.end()));
}

std::string pngFileOfSamples(std::uint32_t width, std::uint32_t height, int channels, int bitDepth,
                             const std::vector<std::uint16_t>& samples, const std::vector<std::uint16_t>& colourKey) {
    const std::size_t rowSamples = std::size_t{width} * static_cast<std::size_t>(channels);
    if ((channels != 1 && channels != 3 && channels != 4) || (bitDepth != 8 && bitDepth != 16) ||
        samples.size() != rowSamples * height ||
        (!colourKey.empty() && (channels == 4 || colourKey.size() != static_cast<std::size_t>(channels))))
        throw std::invalid_argument("image fixture: samples do not match the shape");
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    putU32Be(header, width);
    putU32Be(header, height);
    header += static_cast<char>(bitDepth);
    header += static_cast<char>(channels == 4 ? 6 : channels == 3 ? 2 : 0); // colour type
    header.append(3, '\0');                                                 // compression, filter, interlace
    putChunk(out, "IHDR", header);
    if (!colourKey.empty()) {
        // One 16-bit value per channel, whatever the bit depth.
        std::string key;
        for (const std::uint16_t value : colourKey) {
            key += static_cast<char>(value >> 8);
            key += static_cast<char>(value & 0xFF);
        }
        putChunk(out, "tRNS", key);
    }

    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw += '\0'; // filter: none
        for (std::size_t i = 0; i < rowSamples; ++i) {
            const std::uint16_t value = samples[y * rowSamples + i];
            if (bitDepth == 16)
                raw += static_cast<char>(value >> 8);
            raw += static_cast<char>(value & 0xFF);
        }
    }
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

} // namespace meshfold::testing
