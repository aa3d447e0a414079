// Test fixtures: small image files written from their formats' own rules, independent of the
// image library that reads them, so tests can hold decoded pixels against the pixels written.
// Pixels are given as top-down rows of RGB or RGBA bytes (`channels` 3 or 4).
//
//   std::string tga = tgaFile(2, 2, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9}, TgaRows::BottomUp);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace meshfold::testing {

enum class TgaRows { BottomUp, TopDown };

// An uncompressed true-colour TGA (image type 2): 24 or 32 bits per pixel, channels stored
// blue-green-red(-alpha), rows in the order asked for (the descriptor's top-left bit says which).
std::string tgaFile(std::uint32_t width, std::uint32_t height, int channels, const std::vector<std::uint8_t>& pixels,
                    TgaRows rows);

// A PNG of colour type 2 (RGB) or 6 (RGBA), 8 bits per channel, one IDAT chunk whose rows all use
// filter 0, compressed with zlib.
std::string pngFile(std::uint32_t width, std::uint32_t height, int channels, const std::vector<std::uint8_t>& pixels);

// A PNG of grey (colour type 0, `channels` 1), RGB (2, 3) or RGBA (6, 4) samples of `bitDepth` 8
// or 16 bits, one value of `samples` per sample (row by row, top row first), with a tRNS chunk
// keying one colour transparent when `colourKey` holds one value per channel (grey or RGB only).
std::string pngFileOfSamples(std::uint32_t width, std::uint32_t height, int channels, int bitDepth,
                             const std::vector<std::uint16_t>& samples,
                             const std::vector<std::uint16_t>& colourKey = {});

// A palette PNG (colour type 3) of `bitDepth` 1, 2, 4 or 8 bits per index: its PLTE holds
// `palette` (red-green-blue triples), a tRNS chunk holds `alphas` when there are any, and the
// image data holds `indexes` (row by row, top row first), which may point past the palette.
std::string pngFileOfIndexes(std::uint32_t width, std::uint32_t height, int bitDepth,
                             const std::vector<std::uint8_t>& palette, const std::vector<std::uint8_t>& indexes,
                             const std::vector<std::uint8_t>& alphas = {});

enum class BmpRows { BottomUp, TopDown };

// A BMP with the 40-byte information header, its rows stored in the order asked for (top row
// first as a negative height). `values` are given row by row, top row first: for 1, 4 and 8 bits
// per pixel palette indexes (which may point past `palette`, red-green-blue triples); for 16 bits
// 5-6-5 words (stored with their bit-field masks); for 24 bits 0xRRGGBB; for 32 bits 0xAARRGGBB.
std::string bmpFile(std::uint32_t width, std::uint32_t height, int bitsPerPixel,
                    const std::vector<std::uint32_t>& values, BmpRows rows,
                    const std::vector<std::uint8_t>& palette = {});

} // namespace meshfold::testing
