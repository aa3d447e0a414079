// The IL2/ILU2 image library, as the image-library wrapper calls it: image records read and
// written through their fields, and the functions that create, convert, scale, flip, clear,
// overlay, load and save them. The library's own DLLs do not exist on this platform; this is a
// stand-in with the same call shape whose file codecs are Debian's stb (decoding PNG, BMP and TGA;
// encoding PNG, JPEG, BMP and TGA). JPEG files are not loaded: the JPEG decoder of the stb
// release at hand writes out of bounds on crafted files. Other file types (DDS, GIF) are
// recognised by name and signature but neither loaded nor saved. Those calls fail with
// IL_FORMAT_NOT_SUPPORTED.
//
// Records hold 8-bit pixels of one of four layouts (RGB, RGBA, BGR, BGRA), one byte per channel,
// `Depth` slices of `Height` rows each; a file always loads as RGB or RGBA (RGBA when it carries
// alpha). An image may hold at most kMaxImageBytes bytes of pixels.
//
// Every function that fails returns IL_FALSE (or 0, or null) and leaves an error code for
// il2GetError. The error code, the clear colour and the overlay blending switch belong to the
// calling thread; the memory hooks, the origin mode and the initialisation flag to the process.
// One record must not be used by two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::image_library {

using ILboolean = std::uint8_t;
using ILenum = std::uint32_t;
using ILuint = std::uint32_t;
using ILint = std::int32_t;
using ILubyte = std::uint8_t;
using ILfloat = float;

inline constexpr ILboolean IL_FALSE = 0;
inline constexpr ILboolean IL_TRUE = 1;

// Origin of the rows: the library delivers loaded images in the origin the mode names.
inline constexpr ILenum IL_ORIGIN_LOWER_LEFT = 0x0601;
inline constexpr ILenum IL_ORIGIN_UPPER_LEFT = 0x0602;
inline constexpr ILenum IL_ORIGIN_MODE = 0x0603;

// Switch of il2Enable / il2Disable: alpha blending of il2OverlayImage (on at start).
inline constexpr ILenum IL_BLIT_BLEND = 0x0636;

// Channel types.
inline constexpr ILenum IL_BYTE = 0x1400;
inline constexpr ILenum IL_UNSIGNED_BYTE = 0x1401;

// Pixel formats.
inline constexpr ILenum IL_RGB = 0x1907;
inline constexpr ILenum IL_RGBA = 0x1908;
inline constexpr ILenum IL_BGR = 0x80E0;
inline constexpr ILenum IL_BGRA = 0x80E1;

// Scale filters. Box and Lanczos-3 run through stb's resampler, which has no Lanczos kernel:
// Lanczos-3 uses its interpolating cubic (Catmull-Rom) instead. Depth is always resampled by
// nearest slice.
inline constexpr ILenum ILU_NEAREST = 0x2601;
inline constexpr ILenum ILU_SCALE_BOX = 0x2604;
inline constexpr ILenum ILU_SCALE_LANCZOS3 = 0x2608;

// Error codes of il2GetError.
inline constexpr ILenum IL_NO_ERROR = 0;
inline constexpr ILenum IL_INVALID_ENUM = 0x0501;
inline constexpr ILenum IL_OUT_OF_MEMORY = 0x0502;
inline constexpr ILenum IL_FORMAT_NOT_SUPPORTED = 0x0503;
inline constexpr ILenum IL_INVALID_VALUE = 0x0505;
inline constexpr ILenum IL_ILLEGAL_OPERATION = 0x0506;
inline constexpr ILenum IL_COULD_NOT_OPEN_FILE = 0x050A;
inline constexpr ILenum IL_INVALID_FILE_HEADER = 0x0508;
inline constexpr ILenum IL_FILE_WRITE_ERROR = 0x0512;

// File types.
inline constexpr ILenum IL_TYPE_UNKNOWN = 0;
inline constexpr ILenum IL_BMP = 0x0420;
inline constexpr ILenum IL_JPG = 0x0425;
inline constexpr ILenum IL_PNG = 0x042A;
inline constexpr ILenum IL_TGA = 0x042D;
inline constexpr ILenum IL_GIF = 0x0436;
inline constexpr ILenum IL_DDS = 0x0437;

// The most pixel bytes one image may hold (8192 x 8192 RGBA): larger requests, and files that
// declare larger images, are refused with IL_OUT_OF_MEMORY before anything is allocated.
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{256} << 20;

// The longest side an image may have: the decoders refuse longer ones, and TGA and JPEG store
// sides in 16 bits. Records are made only within it, so every record can be saved as it is.
inline constexpr ILuint kMaxImageSide = 16384;

using AllocationHook = void* (*)(std::size_t size);
using ReleaseHook = void (*)(void* pointer);

// One image. The wrapper reads the fields directly and writes `Type` and `Origin`; everything
// else changes only through the functions below.
struct ILimage {
    ILuint Width = 1;
    ILuint Height = 1;
    ILuint Depth = 1;
    ILubyte Bpp = 4; // bytes per pixel
    ILubyte Bpc = 1; // bytes per channel
    ILuint Bps = 4;  // bytes per scan line: Width x Bpp
    ILubyte* Data = nullptr;
    ILuint SizeOfData = 0; // Bps x Height x Depth
    ILenum Format = IL_RGBA;
    ILenum Type = IL_UNSIGNED_BYTE;
    ILenum Origin = IL_ORIGIN_LOWER_LEFT;
    // Further images that belong to this one; deleted with it.
    ILimage* Mipmaps = nullptr;
    ILimage* Next = nullptr;
    ILimage* Layers = nullptr;
    ILuint CubeFlags = 0;
    // The release hook that frees `Data` (the one installed when it was allocated).
    ReleaseHook DataRelease = nullptr;
};

// Initialisation and settings.
ILboolean il2IsInit();
ILboolean il2Init();
ILboolean ilu2Init();
// Installs the hooks that allocate and free pixel memory; both null restores the C heap. One
// null and one not is refused.
ILboolean il2SetMemory(AllocationHook allocate, ReleaseHook release);
// Only IL_ORIGIN_MODE is known; its value is IL_ORIGIN_LOWER_LEFT or IL_ORIGIN_UPPER_LEFT.
ILboolean il2SetInteger(ILenum mode, ILint value);
ILboolean il2Enable(ILenum mode);
ILboolean il2Disable(ILenum mode);
// The calling thread's last error, which the call clears.
ILenum il2GetError();

// Records.
// A new 1 x 1 RGBA image of one transparent black pixel, or null.
ILimage* il2GenImage();
// A new zero-filled image of that size with `bpp` 3 (RGB) or 4 (RGBA) and `bpc` 1, or null.
ILimage* il2NewImage(ILuint width, ILuint height, ILuint depth, ILubyte bpp, ILubyte bpc);
// Frees the record, its pixels and every image chained to it; null is allowed.
void il2DeleteImage(ILimage* image);
ILubyte* il2GetData(ILimage* image);

// Files. Paths are UTF-16, with '\' or '/' as separators.
// The type a path names by its extension (case-insensitive); IL_TYPE_UNKNOWN for others.
ILenum il2DetermineType(const char16_t* path);
// The type of file bytes by their signature; IL_TYPE_UNKNOWN when none matches.
ILenum il2DetermineTypeL(const void* data, ILuint size);
// Loads the file at `path` (type by content) into the record.
ILboolean il2LoadImage(ILimage* image, const char16_t* path);
// Loads file bytes of `type` (IL_TYPE_UNKNOWN: by content) into the record. Bytes of another type
// than the one named are refused with IL_INVALID_FILE_HEADER.
ILboolean il2LoadL(ILimage* image, ILenum type, const void* data, ILuint size);
// Saves the record as the type its path's extension names; the file is replaced whole or not at
// all.
ILboolean il2SaveImage(ILimage* image, const char16_t* path);
ILboolean il2Save(ILimage* image, ILenum type, const char16_t* path);
// The byte size a save of the record as `type` needs: exact for BMP and TGA, an upper bound for
// the compressed PNG and JPEG; 0 on failure.
ILuint il2DetermineSize(ILimage* image, ILenum type);
// Saves the record as `type` into the buffer; the count of bytes written, 0 on failure (a buffer
// too small included).
ILuint il2SaveL(ILimage* image, ILenum type, void* buffer, ILuint size);

// Pixel operations.
// Converts the pixels to one of the four formats; `type` must be IL_UNSIGNED_BYTE.
ILboolean il2ConvertImage(ILimage* image, ILenum format, ILenum type);
// Reverses the row order of every slice and switches the origin field between the two origins.
void ilu2FlipImage(ILimage* image);
// Resamples to the new size with one of the three filters.
ILboolean ilu2Scale(ILimage* image, ILuint width, ILuint height, ILuint depth, ILenum filter);
// Multiplies the alpha of every pixel by the factor, rounded and clamped to 0..255 (bytes are read
// as 0..255 whether `Type` says signed or unsigned); an image without alpha is left as it is.
ILboolean ilu2ScaleAlpha(ILimage* image, ILfloat factor);
// The calling thread's clear colour (components clamped to 0..1; NaN counts as 0).
void il2ClearColour(ILfloat red, ILfloat green, ILfloat blue, ILfloat alpha);
// Fills every pixel with the clear colour in the record's channel order.
ILboolean il2ClearImage(ILimage* image);
// Copies the source's pixels into the target at the offset, clipped to the target, converting
// the channel order; with blending on, a source with alpha is blended over the target.
ILboolean il2OverlayImage(ILimage* source, ILimage* target, ILint x, ILint y, ILint z);

// For tests: a record of the calls made, one text per call (the function's name, then its
// numeric arguments, enumerations in hexadecimal as "0x%04X"). Off at start.
void setCallRecording(bool enabled);
std::vector<std::string> recordedCalls();
void clearRecordedCalls();

} // namespace platform::image_library
