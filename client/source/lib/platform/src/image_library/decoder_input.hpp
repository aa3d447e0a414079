// What a load takes from the decoder, and what it checks or mends in a file before the decoder
// sees it. This is the one place that knows where stb trusts a file more than the load may.
//
// Trusted from stb: whether a file decodes, and for a file it decodes, every byte of the pixels
// it delivers, provided that the file passed the checks here first. The checks and mends close
// what stb leaves undefined or misreads:
// - The size and channel count come from stb's header probe, except a BMP's height, which the
//   probe gives negative for rows stored top row first.
// - A palette is read into a table of 256 entries that stb does not clear: a PNG's or BMP's
//   pixels whose index lies past the stored palette would take whatever that memory held. The
//   palette is filled up to 256 entries with opaque black before decoding, so such a pixel is
//   black; a BMP whose header leaves no room for a palette is refused.
// - A reader that runs out of bytes goes on with zeros (TGA, BMP) or with what its buffer held
//   before (an uncompressed TGA's last row): files too short for what they declare are refused
//   first, and a decode that asked for bytes past the end is refused after.
// - An empty IDAT chunk ahead of a PNG's image data would be copied to a null pointer: such
//   chunks are left out of the copy the decoder reads.
// - A TGA stored right to left is delivered as stored: the load mirrors its rows.
// - A 16-bit PNG is decoded into a buffer of two bytes per sample before it is rounded: that
//   buffer counts against the pixel limit.
// - A PNG's image data is inflated into a buffer that grows with what comes out, whatever the
//   header declares: the data is inflated and counted first, and a file whose data would pass the
//   declared size (rows of filter byte and row bytes, per pass when interlaced) is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image_library.hpp"

namespace platform::image_library {

// A file made ready for the decoder: the bytes to decode (the file's own, or a mended copy held
// in `mended`), the image they declare and how its decoded rows are to be taken.
struct DecoderInput {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::vector<std::uint8_t> mended;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0; // 3 or 4, as the decoder is asked to deliver them
    bool mirrorRows = false;
};

// IL_NO_ERROR when the file of `type` (PNG, BMP or TGA, its signature checked) may be decoded as
// `input` says; otherwise the error code the load reports. Nothing is decoded here, and nothing
// larger than the file is allocated.
ILenum admitForDecoding(ILenum type, const std::uint8_t* bytes, ILuint size, DecoderInput& input);

// The bytes of width x height x depth pixels of `bpp` bytes, or more than kMaxImageBytes when the
// product exceeds it (exact up to there, whatever the sides).
std::uint64_t pixelBytes(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t bpp);

} // namespace platform::image_library
