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

} // namespace meshfold::testing
