// The image-library stand-in: records, settings and pixel operations here, file codecs and
// resampling through stb (stb_codecs.cpp).
#include "platform/image_library.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image_library/decoder_input.hpp"
#include "image_library/stb_codecs.hpp"
#include "platform/replacing_file_writer.hpp"
#include "platform/stdio_files.hpp"
#include "platform/text_conversion.hpp"

namespace platform::image_library {
namespace {

// State kept per thread: an error, clear colour or blend switch set on one thread is not seen by
// calls on another.
struct ThreadState {
    ILenum error = IL_NO_ERROR;
    // Held as red, green, blue, alpha whatever the layout of an image; il2ClearImage puts the
    // bytes into the order of the record it fills.
    ILubyte clear[4] = {0, 0, 0, 0};
    // Blending starts switched on in a new thread, even if another thread has called il2Disable.
    bool blend = true;
};

thread_local ThreadState t_state;

// Only reported through il2IsInit; no function here refuses to work while it is false.
std::atomic<bool> s_initialised{false};
// Shared by all threads, unlike the blend switch. It is read when a record is created or loaded,
// and a change leaves the Origin of existing records alone.
std::atomic<ILenum> s_originMode{IL_ORIGIN_LOWER_LEFT};

// Guards both hooks together, so allocatePixels cannot pick up an allocator from one il2SetMemory
// call and a release from another.
std::mutex s_hookMutex;
AllocationHook s_allocate = nullptr;
ReleaseHook s_release = nullptr;

std::atomic<bool> s_recording{false};
std::mutex s_recordMutex;
// Appended to by every call on any thread while recording, also one the exit does not join:
// never destroyed.
std::vector<std::string>& recorded() {
    // A function-local static is built on first use, and the reference to a heap object means no
    // destructor runs at exit.
    static std::vector<std::string>& calls = *new std::vector<std::string>;
    return calls;
}

// Adds one line of text to the call record while recording is on. The attribute makes the compiler
// check the arguments against the format, as it does for printf.
__attribute__((format(printf, 1, 2))) void note(const char* format, ...) {
    // Relaxed order is enough because the flag guards no other data; the list has its own mutex. A
    // call that races with setCallRecording may land on either side of the switch.
    if (!s_recording.load(std::memory_order_relaxed))
        return;
    // vsnprintf cuts longer text at 159 characters and a terminator. The text is built before the
    // lock is taken, so the lock covers only the append.
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const std::lock_guard lock(s_recordMutex);
    recorded().emplace_back(text);
}

// Returns IL_FALSE so that a caller can record the error and leave in one statement; in the bool
// helpers it converts to false. Functions that return a pointer or a size call it and then return
// null or 0 themselves. A later failure overwrites an error that was not read.
ILboolean fail(ILenum error) {
    t_state.error = error;
    return IL_FALSE;
}

void releaseWithCHeap(void* pointer) { std::free(pointer); }

// Pixels without a DataRelease are not freed, only forgotten. Both pointers are cleared, so a
// second call does nothing, but the size fields keep their old values: the caller must refill the
// record or delete it.
void releasePixels(ILimage& image) {
    if (image.Data != nullptr && image.DataRelease != nullptr)
        image.DataRelease(image.Data);
    image.Data = nullptr;
    image.DataRelease = nullptr;
}

// Where each of red, green, blue and alpha lies in a pixel of the format (-1: absent).
struct ChannelOrder {
    // Byte offsets inside one pixel. For IL_BGRA red is 2, green 1, blue 0 and alpha 3.
    int red;
    int green;
    int blue;
    int alpha;
    int bpp;
};

// Returns false for a format outside the four layouts and then leaves order as it was.
bool channelOrder(ILenum format, ChannelOrder& order) {
    switch (format) {
    case IL_RGB:
        order = {0, 1, 2, -1, 3};
        return true;
    case IL_RGBA:
        order = {0, 1, 2, 3, 4};
        return true;
    case IL_BGR:
        order = {2, 1, 0, -1, 3};
        return true;
    case IL_BGRA:
        order = {2, 1, 0, 3, 4};
        return true;
    default:
        return false;
    }
}

// A record the functions may work on: its fields agree with each other and with its pixels.
bool usable(const ILimage* image, ChannelOrder& order) {
    // The order of the tests matters: null comes first, and channelOrder must fill order before
    // Bpp is compared with it.
    if (image == nullptr || image->Data == nullptr || image->Bpc != 1 || !channelOrder(image->Format, order) ||
        image->Bpp != order.bpp || image->Width == 0 || image->Height == 0 || image->Depth == 0 ||
        image->Width > kMaxImageSide || image->Height > kMaxImageSide)
        return false;
    // Rows have no padding: a 100 x 50 RGB record of one slice needs Bps 300 and SizeOfData 15000.
    // The products are formed in 64 bits, so one that wraps in 32 bits cannot match a small field
    // by chance.
    return std::uint64_t{image->Bps} == std::uint64_t{image->Width} * image->Bpp &&
           std::uint64_t{image->SizeOfData} == pixelBytes(image->Width, image->Height, image->Depth, image->Bpp);
}

bool usable(const ILimage* image) {
    ChannelOrder order{};
    return usable(image, order);
}

// The shape of a record's pixels, made only by `of`: sides that the decoders read back (none over
// kMaxImageSide, which TGA's 16-bit fields also hold), one of the four layouts, and at most
// kMaxImageBytes of pixels. Every record's pixels are allocated and adopted through one, so no
// function makes a record that a save could not write as it is.
class PixelShape {
public:
    // Returns the checked shape, or nothing with the thread's error already set, so callers only
    // pass the failure on.
    static std::optional<PixelShape> of(ILuint width, ILuint height, ILuint depth, ILenum format) {
        ChannelOrder order{};
        if (width == 0 || height == 0 || depth == 0 || !channelOrder(format, order)) {
            t_state.error = IL_INVALID_VALUE;
            return std::nullopt;
        }
        const std::uint64_t bytes = pixelBytes(width, height, depth, static_cast<std::uint64_t>(order.bpp));
        // Tested before the sides, so a shape that breaks both limits reports IL_OUT_OF_MEMORY,
        // not IL_INVALID_VALUE.
        if (bytes > kMaxImageBytes) {
            t_state.error = IL_OUT_OF_MEMORY;
            return std::nullopt;
        }
        if (width > kMaxImageSide || height > kMaxImageSide) {
            t_state.error = IL_INVALID_VALUE;
            return std::nullopt;
        }
        return PixelShape(width, height, depth, format, order.bpp, bytes);
    }

    ILuint width() const { return width_; }
    ILuint height() const { return height_; }
    ILuint depth() const { return depth_; }
    ILenum format() const { return format_; }
    int bpp() const { return bpp_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    // Private, so a shape cannot be built from unchecked numbers; code that receives one need not
    // test it again.
    PixelShape(ILuint width, ILuint height, ILuint depth, ILenum format, int bpp, std::uint64_t bytes)
        : width_(width), height_(height), depth_(depth), format_(format), bpp_(bpp), bytes_(bytes) {}

    ILuint width_;
    ILuint height_;
    ILuint depth_;
    ILenum format_;
    int bpp_;
    std::uint64_t bytes_;
};

// Pixel memory of that shape from the installed hooks (the C heap without them), zero-filled;
// null when the allocation fails.
ILubyte* allocatePixels(const PixelShape& shape, ReleaseHook& release) {
    AllocationHook allocate = nullptr;
    {
        // The lock ends with this block, before the hook is called, so a hook that calls
        // il2SetMemory itself does not deadlock.
        const std::lock_guard lock(s_hookMutex);
        allocate = s_allocate;
        release = s_release;
    }
    void* memory = allocate != nullptr ? allocate(shape.bytes()) : std::malloc(shape.bytes());
    // il2SetMemory accepts the hooks only as a pair, so a null release here means that malloc
    // supplied the memory.
    if (release == nullptr)
        release = releaseWithCHeap;
    if (memory == nullptr) {
        t_state.error = IL_OUT_OF_MEMORY;
        return nullptr;
    }
    // New pixels start as black, with alpha 0 where the format has alpha.
    std::memset(memory, 0, shape.bytes());
    return static_cast<ILubyte*>(memory);
}

// Puts new pixels of that shape into the record, freeing the old ones.
void adoptPixels(ILimage& image, ILubyte* data, ReleaseHook release, const PixelShape& shape) {
    releasePixels(image);
    image.Data = data;
    image.DataRelease = release;
    image.Width = shape.width();
    image.Height = shape.height();
    image.Depth = shape.depth();
    image.Bpp = static_cast<ILubyte>(shape.bpp());
    image.Bpc = 1;
    // Uses the Bpp stored two lines above, so that assignment must come first.
    image.Bps = shape.width() * image.Bpp;
    image.SizeOfData = static_cast<ILuint>(shape.bytes());
    image.Format = shape.format();
}

// Deletes a record and what it reaches through Mipmaps, Next and Layers. A list of pending records
// replaces recursion, so a long chain does not use up the call stack. A record must be reachable
// by one path only, or it would be deleted twice.
void deleteChain(ILimage* image) {
    std::vector<ILimage*> pending;
    if (image != nullptr)
        pending.push_back(image);
    while (!pending.empty()) {
        ILimage* current = pending.back();
        pending.pop_back();
        // The three links are saved before the record that holds them is deleted.
        for (ILimage* further : {current->Mipmaps, current->Next, current->Layers}) {
            if (further != nullptr)
                pending.push_back(further);
        }
        releasePixels(*current);
        delete current;
    }
}

// The path as the file system takes it, none for a path that has no exact UTF-8 form (an unpaired
// surrogate would name another file), and its extension in lower case.
std::optional<std::string> nativePathOf(const char16_t* path) {
    if (path == nullptr)
        return std::nullopt;
    std::optional<std::string> exact = exactUtf8(std::u16string_view(path));
    if (!exact)
        return std::nullopt;
    return nativePath(*exact);
}

// "shots/pic.TGA" gives "tga", while "a.d/pic" gives an empty string because its last dot belongs
// to a directory. A name that ends in a dot gives an empty string too.
std::string lowerExtension(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    std::string extension(path.substr(dot + 1));
    for (char& c : extension) {
        // Only ASCII letters are changed, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

// JPEG is written but not read: the JPEG decoder of the stb release this builds on writes past its
// Huffman tables on crafted files, so no outside JPEG reaches it.
bool decodable(ILenum type) { return type == IL_PNG || type == IL_BMP || type == IL_TGA; }

bool encodable(ILenum type) { return decodable(type) || type == IL_JPG; }

// GIF and DDS are recognised but neither read nor written. Knowing them lets callers answer
// IL_FORMAT_NOT_SUPPORTED for them and IL_INVALID_ENUM for a value that is no type at all.
bool knownType(ILenum type) { return encodable(type) || type == IL_GIF || type == IL_DDS; }

// Expects a type that passed encodable(); whatever is not PNG, JPEG or BMP comes out as TGA.
codecs::FileKind kindOf(ILenum type) {
    switch (type) {
    case IL_PNG:
        return codecs::FileKind::PNG;
    case IL_JPG:
        return codecs::FileKind::JPEG;
    case IL_BMP:
        return codecs::FileKind::BMP;
    default:
        return codecs::FileKind::TGA;
    }
}

bool looksLikeTga(const ILubyte* bytes, ILuint size) {
    // A TGA header is 18 bytes long, so the fixed offsets read below lie within the data.
    if (size < 18)
        return false;
    const ILubyte colourMapType = bytes[1];
    const ILubyte imageType = bytes[2];
    const bool mapped = imageType == 1 || imageType == 9;
    const bool plain = imageType == 2 || imageType == 3 || imageType == 10 || imageType == 11;
    const ILubyte depth = bytes[16];
    const bool depthKnown = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    // Sizes are stored low byte first: bytes 0x40 and 0x01 give 64 + 256 = 320.
    const unsigned width = bytes[12] | (bytes[13] << 8);
    const unsigned height = bytes[14] | (bytes[15] << 8);
    // A colour-mapped image must carry a map; the other kinds may carry one or not.
    return ((mapped && colourMapType == 1) || (plain && colourMapType <= 1)) && depthKnown && width != 0 && height != 0;
}

// Judges by content alone and sets no error; the callers decide whether an unknown type is a
// failure.
ILenum typeOfBytes(const void* data, ILuint size) {
    if (data == nullptr)
        return IL_TYPE_UNKNOWN;
    const auto* bytes = static_cast<const ILubyte*>(data);
    // The size is compared first, so data shorter than the signature is never read past its end.
    const auto startsWith = [&](std::string_view signature) {
        return size >= signature.size() && std::memcmp(bytes, signature.data(), signature.size()) == 0;
    };
    if (startsWith("\x89PNG\r\n\x1a\n"))
        return IL_PNG;
    if (startsWith("\xff\xd8\xff"))
        return IL_JPG;
    if (startsWith("GIF87a") || startsWith("GIF89a"))
        return IL_GIF;
    if (startsWith("DDS "))
        return IL_DDS;
    // 26 bytes are the 14-byte file header and the smallest, 12-byte, information header of a BMP.
    if (startsWith("BM") && size >= 26)
        return IL_BMP;
    // TGA has no signature; a header whose fields are all plausible is taken for one. None of
    // the signatures above can start a plausible TGA header (their second byte is no colour-map
    // type), so the order cannot mistake one for the other.
    if (looksLikeTga(bytes, size))
        return IL_TGA;
    return IL_TYPE_UNKNOWN;
}

// Checks the record and the type for a save; the codec to use on success.
bool prepareSave(ILimage* image, ILenum type, codecs::FileKind& kind) {
    if (!usable(image))
        return fail(IL_ILLEGAL_OPERATION);
    if (!knownType(type))
        return fail(IL_INVALID_ENUM);
    // More than one slice is refused because encodeRecord writes only the first, and the others
    // would be lost without notice.
    if (!encodable(type) || image->Depth != 1)
        return fail(IL_FORMAT_NOT_SUPPORTED);
    kind = kindOf(type);
    return true;
}

// The record's first slice as top-down RGB or RGBA rows, saved as `kind`.
bool encodeRecord(const ILimage& image, codecs::FileKind kind, std::vector<std::uint8_t>& out) {
    ChannelOrder order{};
    // The result can be ignored because prepareSave has already let only the four known formats
    // through.
    channelOrder(image.Format, order);
    // The rows keep the channel count of the record, so BGR is written as RGB and BGRA as RGBA.
    std::vector<std::uint8_t> rows(std::size_t{image.Bps} * image.Height);
    for (ILuint y = 0; y < image.Height; ++y) {
        // With a lower-left origin the first stored row is the bottom one. For a height of 4,
        // output row 0 reads stored row 3 and output row 3 reads stored row 0.
        const ILuint from = image.Origin == IL_ORIGIN_LOWER_LEFT ? image.Height - 1 - y : y;
        const ILubyte* source = image.Data + std::size_t{from} * image.Bps;
        std::uint8_t* target = rows.data() + std::size_t{y} * image.Bps;
        for (ILuint x = 0; x < image.Width; ++x) {
            const ILubyte* pixel = source + std::size_t{x} * image.Bpp;
            std::uint8_t* written = target + std::size_t{x} * image.Bpp;
            written[0] = pixel[order.red];
            written[1] = pixel[order.green];
            written[2] = pixel[order.blue];
            if (order.alpha >= 0)
                written[3] = pixel[order.alpha];
        }
    }
    // Sizes are handed on as 32-bit ILuint values, so a longer result is refused here; the casts
    // in the callers rely on it.
    if (!codecs::encode(kind, rows.data(), image.Width, image.Height, image.Bpp, out) ||
        out.size() > std::uint64_t{UINT32_MAX})
        return fail(IL_FILE_WRITE_ERROR);
    return true;
}

// What the load accepts of bytes of a decodable type: the type their first bytes show, the
// admission, then the decoder, which must give the sides admitted. IL_NO_ERROR with the decoded pixels, or the refusal.
// A save runs this same acceptance on what it is about to write.
ILenum decodeAsLoaded(ILenum type, const std::uint8_t* data, ILuint size, DecoderInput& input,
                      codecs::DecodedPixels& decoded) {
    // Content must agree with the requested type, so a PNG offered as IL_BMP is refused before a
    // decoder runs.
    if (typeOfBytes(data, size) != type)
        return IL_INVALID_FILE_HEADER;
    // Fills input with the bytes for the decoder and the sides and channel count that the callers
    // use afterwards.
    const ILenum refusal = admitForDecoding(type, data, size, input);
    if (refusal != IL_NO_ERROR)
        return refusal;
    std::uint32_t decodedWidth = 0;
    std::uint32_t decodedHeight = 0;
    decoded = codecs::decode(input.bytes, input.size, input.channels, decodedWidth, decodedHeight);
    // The pixels are later copied by the admitted sides. A decoder that gave other sides would
    // have a buffer of another length, so the result is refused.
    if (!decoded || decodedWidth != input.width || decodedHeight != input.height)
        return IL_INVALID_FILE_HEADER;
    return IL_NO_ERROR;
}

// The file a save of the record as `type` writes, made only when the load would take it back as
// this image: the record is encoded, and the load's own acceptance (decodeAsLoaded: the type, the
// admission and the decoder) runs on the encoded bytes, which must give the record's sides and
// channel count. JPEG, which is written but not loaded, is
// kept to the sides the records can have (within its 16-bit fields).
bool encodeForSave(ILimage* image, ILenum type, std::vector<std::uint8_t>& out) {
    codecs::FileKind kind{};
    // The record is encoded only after prepareSave has accepted it and chosen kind; whichever step
    // fails has already set the error.
    if (!prepareSave(image, type, kind) || !encodeRecord(*image, kind, out))
        return false;
    if (!decodable(type))
        return true;
    DecoderInput input;
    codecs::DecodedPixels decoded;
    if (decodeAsLoaded(type, out.data(), static_cast<ILuint>(out.size()), input, decoded) != IL_NO_ERROR ||
        input.width != image->Width || input.height != image->Height || input.channels != image->Bpp) {
        // Leaves the caller no bytes of a file that was refused.
        out.clear();
        return fail(IL_FILE_WRITE_ERROR);
    }
    return true;
}

// Finds the size by seeking to the end, then reads in one go; a short read counts as failure.
// Files over 32 bits in size are refused because il2LoadL takes an ILuint. An empty file succeeds
// here with no bytes, and il2LoadL then refuses it with IL_INVALID_VALUE.
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::FILE* file = openFileShared(path, "rb");
    if (file == nullptr)
        return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size >= 0 && static_cast<std::uint64_t>(size) <= UINT32_MAX && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(size));
        ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    return ok;
}

// Maps 0 to 1 onto 0 to 255 and clamps what lies outside: 0.5 gives 127.5, which rounds to 128.
std::uint8_t toByte(float component) {
    // Written as a negated test so that NaN, for which every comparison is false, also gives 0.
    if (!(component > 0.0f))
        return 0;
    if (component >= 1.0f)
        return 255;
    return static_cast<std::uint8_t>(std::lround(component * 255.0f));
}

} // namespace

// Gives the exact byte count, or kMaxImageBytes + 1 for whatever is over the limit, so callers
// need only compare with the limit. A zero side gives 0 unless an earlier step has already gone
// over, and callers reject zero sides themselves.
std::uint64_t pixelBytes(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t bpp) {
    // Sides are 32-bit, so the product of the three can only overflow past 2^64 when two of them
    // are huge; checking each step keeps the result exact or above the limit.
    const std::uint64_t row = width * bpp;
    // Dividing the limit replaces a multiplication that could overflow: row * height exceeds the
    // limit exactly when row is greater than the whole quotient.
    if (height != 0 && row > kMaxImageBytes / height)
        return kMaxImageBytes + 1;
    const std::uint64_t slice = row * height;
    if (depth != 0 && slice > kMaxImageBytes / depth)
        return kMaxImageBytes + 1;
    return slice * depth;
}

ILboolean il2IsInit() { return s_initialised.load() ? IL_TRUE : IL_FALSE; }

ILboolean il2Init() {
    note("il2Init");
    s_initialised.store(true);
    return IL_TRUE;
}

// Does not touch the flag that il2IsInit reports; only il2Init sets it.
ILboolean ilu2Init() {
    note("ilu2Init");
    return IL_TRUE;
}

// Takes both hooks or neither; two nulls go back to the C heap. Pixels already allocated keep the
// release function stored in their record.
ILboolean il2SetMemory(AllocationHook allocate, ReleaseHook release) {
    note("il2SetMemory");
    if ((allocate == nullptr) != (release == nullptr))
        return fail(IL_INVALID_VALUE);
    const std::lock_guard lock(s_hookMutex);
    s_allocate = allocate;
    s_release = release;
    return IL_TRUE;
}

ILboolean il2SetInteger(ILenum mode, ILint value) {
    note("il2SetInteger 0x%04X 0x%04X", mode, static_cast<unsigned>(value));
    if (mode != IL_ORIGIN_MODE)
        return fail(IL_INVALID_ENUM);
    // A negative value becomes a large unsigned one here, matches neither origin and is refused.
    const auto origin = static_cast<ILenum>(value);
    if (origin != IL_ORIGIN_LOWER_LEFT && origin != IL_ORIGIN_UPPER_LEFT)
        return fail(IL_INVALID_VALUE);
    s_originMode.store(origin);
    return IL_TRUE;
}

// Switches blending for il2OverlayImage calls on this thread only.
ILboolean il2Enable(ILenum mode) {
    note("il2Enable 0x%04X", mode);
    if (mode != IL_BLIT_BLEND)
        return fail(IL_INVALID_ENUM);
    t_state.blend = true;
    return IL_TRUE;
}

ILboolean il2Disable(ILenum mode) {
    note("il2Disable 0x%04X", mode);
    if (mode != IL_BLIT_BLEND)
        return fail(IL_INVALID_ENUM);
    t_state.blend = false;
    return IL_TRUE;
}

// Reading the error also clears it, so a second call returns IL_NO_ERROR until something fails
// again on this thread.
ILenum il2GetError() { return std::exchange(t_state.error, IL_NO_ERROR); }

// Creates a record with one RGBA pixel instead of an empty one, so it has valid pixels before a
// load replaces them.
ILimage* il2GenImage() {
    note("il2GenImage");
    const std::optional<PixelShape> shape = PixelShape::of(1, 1, 1, IL_RGBA);
    ReleaseHook release = nullptr;
    // When the shape was refused or the allocation failed, the error is already set and null is
    // enough. The record is created only after its pixels exist, so a failure leaves nothing to
    // delete.
    ILubyte* data = shape ? allocatePixels(*shape, release) : nullptr;
    if (data == nullptr)
        return nullptr;
    auto* image = new ILimage;
    adoptPixels(*image, data, release, *shape);
    image->Origin = s_originMode.load();
    return image;
}

// Only one byte per channel and 3 or 4 channels are accepted, giving RGB or RGBA; a BGR layout is
// reached through il2ConvertImage.
ILimage* il2NewImage(ILuint width, ILuint height, ILuint depth, ILubyte bpp, ILubyte bpc) {
    note("il2NewImage %u %u %u %u %u", width, height, depth, unsigned{bpp}, unsigned{bpc});
    if (bpc != 1 || (bpp != 3 && bpp != 4)) {
        fail(IL_INVALID_VALUE);
        return nullptr;
    }
    const std::optional<PixelShape> shape = PixelShape::of(width, height, depth, bpp == 3 ? IL_RGB : IL_RGBA);
    ReleaseHook release = nullptr;
    ILubyte* data = shape ? allocatePixels(*shape, release) : nullptr;
    if (data == nullptr)
        return nullptr;
    auto* image = new ILimage;
    adoptPixels(*image, data, release, *shape);
    image->Origin = s_originMode.load();
    return image;
}

// Also deletes the records linked from this one, so pointers to them become invalid too. Null is
// accepted.
void il2DeleteImage(ILimage* image) {
    note("il2DeleteImage");
    deleteChain(image);
}

// The memory still belongs to the record. The pointer goes stale when a load, a conversion to
// another format or a scale replaces the pixels, and when the record is deleted.
ILubyte* il2GetData(ILimage* image) {
    if (image == nullptr) {
        fail(IL_ILLEGAL_OPERATION);
        return nullptr;
    }
    return image->Data;
}

// Looks only at the extension and does not open the file. A null path, or one without an exact
// UTF-8 form, gives IL_TYPE_UNKNOWN and sets no error.
ILenum il2DetermineType(const char16_t* path) {
    note("il2DetermineType");
    const std::optional<std::string> native = nativePathOf(path);
    if (!native)
        return IL_TYPE_UNKNOWN;
    const std::string extension = lowerExtension(*native);
    if (extension == "bmp")
        return IL_BMP;
    if (extension == "jpg" || extension == "jpeg" || extension == "jpe")
        return IL_JPG;
    if (extension == "png")
        return IL_PNG;
    if (extension == "tga")
        return IL_TGA;
    if (extension == "gif")
        return IL_GIF;
    if (extension == "dds")
        return IL_DDS;
    return IL_TYPE_UNKNOWN;
}

ILenum il2DetermineTypeL(const void* data, ILuint size) {
    note("il2DetermineTypeL %u", size);
    return typeOfBytes(data, size);
}

// The input is checked and decoded and the new pixels are allocated before the record is touched,
// so a failed load leaves the old image as it was.
ILboolean il2LoadL(ILimage* image, ILenum type, const void* data, ILuint size) {
    note("il2LoadL 0x%04X %u", type, size);
    if (image == nullptr)
        return fail(IL_ILLEGAL_OPERATION);
    if (data == nullptr || size == 0)
        return fail(IL_INVALID_VALUE);
    const ILenum found = typeOfBytes(data, size);
    // IL_TYPE_UNKNOWN asks for the type to be detected; another value is kept and checked against
    // the content in decodeAsLoaded.
    if (type == IL_TYPE_UNKNOWN)
        type = found;
    if (type == IL_TYPE_UNKNOWN)
        return fail(IL_INVALID_FILE_HEADER);
    if (!knownType(type))
        return fail(IL_INVALID_ENUM);
    if (!decodable(type))
        return fail(IL_FORMAT_NOT_SUPPORTED);

    DecoderInput input;
    codecs::DecodedPixels decoded;
    const ILenum refusal = decodeAsLoaded(type, static_cast<const std::uint8_t*>(data), size, input, decoded);
    if (refusal != IL_NO_ERROR)
        return fail(refusal);
    const std::uint32_t width = input.width;
    const std::uint32_t height = input.height;
    const int channels = input.channels;

    // Loaded images have one slice and are stored as RGB or RGBA.
    const std::optional<PixelShape> shape = PixelShape::of(width, height, 1, channels == 4 ? IL_RGBA : IL_RGB);
    ReleaseHook release = nullptr;
    ILubyte* pixels = shape ? allocatePixels(*shape, release) : nullptr;
    if (pixels == nullptr)
        return IL_FALSE;
    // The codec delivers the top row first; a lower-left origin wants it last.
    const ILenum origin = s_originMode.load();
    const std::size_t rowBytes = std::size_t{width} * static_cast<std::size_t>(channels);
    const std::size_t pixelSize = static_cast<std::size_t>(channels);
    for (std::uint32_t y = 0; y < height; ++y) {
        // For a height of 4 and a lower-left origin, decoded row 0 goes to stored row 3.
        const std::uint32_t to = origin == IL_ORIGIN_LOWER_LEFT ? height - 1 - y : y;
        ILubyte* target = pixels + to * rowBytes;
        const std::uint8_t* source = decoded.get() + y * rowBytes;
        // Files without mirrored rows get a whole-row copy. Otherwise the pixels of a row are
        // reversed one by one: at width 4, pixel 0 goes to place 3, with its channel bytes kept in
        // order.
        if (!input.mirrorRows) {
            std::memcpy(target, source, rowBytes);
            continue;
        }
        for (std::uint32_t x = 0; x < width; ++x)
            std::memcpy(target + (width - 1 - x) * pixelSize, source + x * pixelSize, pixelSize);
    }
    // The loaded file replaces everything the record held.
    deleteChain(image->Mipmaps);
    deleteChain(image->Next);
    deleteChain(image->Layers);
    // The linked records are deleted by now, so the pointers must be cleared or il2DeleteImage
    // would free them again.
    image->Mipmaps = image->Next = image->Layers = nullptr;
    image->CubeFlags = 0;
    adoptPixels(*image, pixels, release, *shape);
    image->Type = IL_UNSIGNED_BYTE;
    image->Origin = origin;
    return IL_TRUE;
}

// The content of the file decides the type; its extension is not looked at. A bad path and a
// failed read both give IL_COULD_NOT_OPEN_FILE.
ILboolean il2LoadImage(ILimage* image, const char16_t* path) {
    note("il2LoadImage");
    if (image == nullptr)
        return fail(IL_ILLEGAL_OPERATION);
    std::vector<std::uint8_t> bytes;
    const std::optional<std::string> native = nativePathOf(path);
    if (!native || !readWholeFile(*native, bytes))
        return fail(IL_COULD_NOT_OPEN_FILE);
    return il2LoadL(image, IL_TYPE_UNKNOWN, bytes.data(), static_cast<ILuint>(bytes.size()));
}

ILboolean il2Save(ILimage* image, ILenum type, const char16_t* path) {
    note("il2Save 0x%04X", type);
    std::vector<std::uint8_t> bytes;
    // The whole file is built and checked in memory first, so an image that cannot be saved never
    // gets as far as opening the target.
    if (!encodeForSave(image, type, bytes))
        return IL_FALSE;
    const std::optional<std::string> native = nativePathOf(path);
    if (!native)
        return fail(IL_COULD_NOT_OPEN_FILE);
    fs::ReplacingFileWriter writer;
    if (writer.open(*native) != 0)
        return fail(IL_COULD_NOT_OPEN_FILE);
    // commit() is reached only after the full byte count has been accepted by fwrite.
    if (std::fwrite(bytes.data(), 1, bytes.size(), writer.stream()) != bytes.size() || writer.commit() != 0)
        return fail(IL_FILE_WRITE_ERROR);
    return IL_TRUE;
}

// Goes through the public functions, so while recording is on one call adds entries for
// il2SaveImage, il2DetermineType and, for a known extension, il2Save.
ILboolean il2SaveImage(ILimage* image, const char16_t* path) {
    note("il2SaveImage");
    const ILenum type = il2DetermineType(path);
    if (type == IL_TYPE_UNKNOWN)
        return fail(IL_FORMAT_NOT_SUPPORTED);
    return il2Save(image, type, path);
}

// Gives a buffer size for il2SaveL: an upper bound for PNG and JPEG, the exact length for BMP and
// TGA. 0 means failure. The bound is worked out without encoding, so il2SaveL can still refuse the
// image.
ILuint il2DetermineSize(ILimage* image, ILenum type) {
    note("il2DetermineSize 0x%04X", type);
    codecs::FileKind kind{};
    if (!prepareSave(image, type, kind))
        return 0;
    if (kind == codecs::FileKind::PNG || kind == codecs::FileKind::JPEG) {
        // The compressed size is known only after compressing; this bound covers the worst case
        // of each encoder: PNG rows stored at up to 9 bits a byte behind a filter byte each, JPEG
        // at 7 bytes for every sample of the image padded to whole 16 x 16 blocks.
        std::uint64_t bound = 0;
        if (kind == codecs::FileKind::PNG) {
            // For 100 x 50 RGBA, Bps is 400 and raw is 401 * 50 = 20050; the bound is 128 + 20050
            // + 2506 + 1 = 22685.
            const std::uint64_t raw = (std::uint64_t{image->Bps} + 1) * image->Height;
            bound = 128 + raw + raw / 8 + 1;
        } else {
            // Rounds up to a multiple of 16: 100 x 50 becomes 112 x 64, and the bound is 2048 +
            // 7168 * 21 = 152576.
            const std::uint64_t paddedWidth = (std::uint64_t{image->Width} + 15) / 16 * 16;
            const std::uint64_t paddedHeight = (std::uint64_t{image->Height} + 15) / 16 * 16;
            bound = 2048 + paddedWidth * paddedHeight * 3 * 7;
        }
        if (bound > UINT32_MAX) {
            fail(IL_OUT_OF_MEMORY);
            return 0;
        }
        return static_cast<ILuint>(bound);
    }
    // These two types have no bound here, so the file is really encoded and then dropped; il2SaveL
    // encodes it again.
    std::vector<std::uint8_t> bytes;
    if (!encodeForSave(image, type, bytes))
        return 0;
    return static_cast<ILuint>(bytes.size());
}

// Returns the number of bytes written, which for PNG and JPEG may be less than il2DetermineSize
// gave.
ILuint il2SaveL(ILimage* image, ILenum type, void* buffer, ILuint size) {
    note("il2SaveL 0x%04X %u", type, size);
    std::vector<std::uint8_t> bytes;
    if (!encodeForSave(image, type, bytes))
        return 0;
    // A buffer that is too small gets nothing at all, not a cut-off file.
    if (buffer == nullptr || bytes.size() > size) {
        fail(IL_INVALID_VALUE);
        return 0;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return static_cast<ILuint>(bytes.size());
}

ILboolean il2ConvertImage(ILimage* image, ILenum format, ILenum type) {
    note("il2ConvertImage 0x%04X 0x%04X", format, type);
    ChannelOrder from{};
    ChannelOrder to{};
    if (!usable(image, from))
        return fail(IL_ILLEGAL_OPERATION);
    if (!channelOrder(format, to) || type != IL_UNSIGNED_BYTE)
        return fail(IL_INVALID_ENUM);
    // Set even when the layout already matches and no pixels move.
    image->Type = type;
    if (format == image->Format)
        return IL_TRUE;
    // A separate buffer is needed because the pixel size can change between 3 and 4 bytes; the old
    // pixels stay in place until adoptPixels.
    const std::optional<PixelShape> shape = PixelShape::of(image->Width, image->Height, image->Depth, format);
    ReleaseHook release = nullptr;
    ILubyte* data = shape ? allocatePixels(*shape, release) : nullptr;
    if (data == nullptr)
        return IL_FALSE;
    // Counts the pixels of all slices, so depth needs no loop of its own.
    const std::size_t count = std::size_t{image->SizeOfData} / image->Bpp;
    for (std::size_t i = 0; i < count; ++i) {
        const ILubyte* source = image->Data + i * static_cast<std::size_t>(from.bpp);
        ILubyte* target = data + i * static_cast<std::size_t>(to.bpp);
        // From BGR to RGBA, for example, target byte 0 takes source byte 2, byte 1 takes byte 1
        // and byte 2 takes byte 0.
        target[to.red] = source[from.red];
        target[to.green] = source[from.green];
        target[to.blue] = source[from.blue];
        // A source without alpha becomes fully opaque; a target without alpha drops the values.
        if (to.alpha >= 0)
            target[to.alpha] = from.alpha >= 0 ? source[from.alpha] : 255;
    }
    adoptPixels(*image, data, release, *shape);
    return IL_TRUE;
}

// Reverses the stored rows and switches Origin with them, so the picture itself stays the same way
// up and only its storage order changes.
void ilu2FlipImage(ILimage* image) {
    note("ilu2FlipImage");
    if (!usable(image)) {
        fail(IL_ILLEGAL_OPERATION);
        return;
    }
    const std::size_t rowBytes = image->Bps;
    std::vector<ILubyte> row(rowBytes);
    for (ILuint z = 0; z < image->Depth; ++z) {
        ILubyte* slice = image->Data + std::size_t{z} * rowBytes * image->Height;
        // Stops at half the height so that no pair is swapped twice. With 5 rows, 0 and 4 then 1
        // and 3 change places, and row 2 stays.
        for (ILuint y = 0; y < image->Height / 2; ++y) {
            ILubyte* top = slice + std::size_t{y} * rowBytes;
            ILubyte* bottom = slice + std::size_t{image->Height - 1 - y} * rowBytes;
            std::memcpy(row.data(), top, rowBytes);
            std::memcpy(top, bottom, rowBytes);
            std::memcpy(bottom, row.data(), rowBytes);
        }
    }
    image->Origin = image->Origin == IL_ORIGIN_LOWER_LEFT ? IL_ORIGIN_UPPER_LEFT : IL_ORIGIN_LOWER_LEFT;
}

// Scales into a new buffer and keeps the format and Origin of the record. On failure the old
// pixels remain.
ILboolean ilu2Scale(ILimage* image, ILuint width, ILuint height, ILuint depth, ILenum filter) {
    note("ilu2Scale %u %u %u 0x%04X", width, height, depth, filter);
    if (!usable(image))
        return fail(IL_ILLEGAL_OPERATION);
    if (filter != ILU_NEAREST && filter != ILU_SCALE_BOX && filter != ILU_SCALE_LANCZOS3)
        return fail(IL_INVALID_ENUM);
    const std::optional<PixelShape> shape = PixelShape::of(width, height, depth, image->Format);
    ReleaseHook release = nullptr;
    ILubyte* data = shape ? allocatePixels(*shape, release) : nullptr;
    if (data == nullptr)
        return IL_FALSE;
    const std::size_t bpp = image->Bpp;
    const std::size_t sourceSlice = std::size_t{image->Bps} * image->Height;
    const std::size_t targetSlice = std::size_t{width} * bpp * height;
    // Each coordinate samples the source at the centre of the target pixel.
    const auto nearest = [](std::uint64_t i, std::uint64_t from, std::uint64_t to) {
        // From 4 pixels to 2, target 0 reads (1 * 4) / 4 = 1 and target 1 reads (3 * 4) / 4 = 3.
        // As 2 * i + 1 is below 2 * to, the result stays below from.
        return static_cast<std::size_t>((2 * i + 1) * from / (2 * to));
    };
    for (ILuint z = 0; z < depth; ++z) {
        // Slices are picked by nearest position whatever the filter, so depth is never blended.
        const ILubyte* source = image->Data + nearest(z, image->Depth, depth) * sourceSlice;
        ILubyte* target = data + std::size_t{z} * targetSlice;
        // With unchanged width and height there is nothing to filter, and the plain copy below
        // does the work even for box and Lanczos.
        if (filter != ILU_NEAREST && (width != image->Width || height != image->Height)) {
            if (!codecs::resample(source, image->Width, image->Height, target, width, height, image->Bpp,
                                  filter == ILU_SCALE_BOX)) {
                // The new buffer does not belong to the record yet, so it must be freed here, with
                // the release function that came with it.
                release(data);
                return fail(IL_OUT_OF_MEMORY);
            }
            continue;
        }
        for (ILuint y = 0; y < height; ++y) {
            const ILubyte* sourceRow = source + nearest(y, image->Height, height) * image->Bps;
            ILubyte* targetRow = target + std::size_t{y} * width * bpp;
            for (ILuint x = 0; x < width; ++x)
                std::memcpy(targetRow + x * bpp, sourceRow + nearest(x, image->Width, width) * bpp, bpp);
        }
    }
    // Must stay after the loop, which reads the old pixels that this call frees.
    adoptPixels(*image, data, release, *shape);
    return IL_TRUE;
}

ILboolean ilu2ScaleAlpha(ILimage* image, ILfloat factor) {
    note("ilu2ScaleAlpha %g", static_cast<double>(factor));
    ChannelOrder order{};
    if (!usable(image, order) || (image->Type != IL_UNSIGNED_BYTE && image->Type != IL_BYTE))
        return fail(IL_ILLEGAL_OPERATION);
    // Refused before a pixel changes, since NaN would pass both clamping tests below.
    if (std::isnan(factor))
        return fail(IL_INVALID_VALUE);
    // An image without alpha has nothing to scale and counts as success.
    if (order.alpha < 0)
        return IL_TRUE;
    for (std::size_t offset = 0; offset < image->SizeOfData; offset += image->Bpp) {
        ILubyte& alpha = image->Data[offset + static_cast<std::size_t>(order.alpha)];
        const double scaled = alpha * static_cast<double>(factor);
        // Clamped and rounded: alpha 255 with factor 0.5 gives 127.5 and so 128, while 200 with
        // factor 2 gives 400 and is held at 255.
        alpha = scaled <= 0.0 ? 0 : scaled >= 255.0 ? 255 : static_cast<ILubyte>(std::lround(scaled));
    }
    return IL_TRUE;
}

// Stores the colour as bytes for later il2ClearImage calls on the same thread; no image changes
// here.
void il2ClearColour(ILfloat red, ILfloat green, ILfloat blue, ILfloat alpha) {
    note("il2ClearColour %g %g %g %g", static_cast<double>(red), static_cast<double>(green), static_cast<double>(blue),
         static_cast<double>(alpha));
    t_state.clear[0] = toByte(red);
    t_state.clear[1] = toByte(green);
    t_state.clear[2] = toByte(blue);
    t_state.clear[3] = toByte(alpha);
}

ILboolean il2ClearImage(ILimage* image) {
    note("il2ClearImage");
    ChannelOrder order{};
    if (!usable(image, order))
        return fail(IL_ILLEGAL_OPERATION);
    // One pixel is prepared in the layout of the image and then copied over all slices. Opaque red
    // in BGRA is 0, 0, 255, 255.
    ILubyte pixel[4] = {};
    pixel[order.red] = t_state.clear[0];
    pixel[order.green] = t_state.clear[1];
    pixel[order.blue] = t_state.clear[2];
    if (order.alpha >= 0)
        pixel[order.alpha] = t_state.clear[3];
    for (std::size_t offset = 0; offset < image->SizeOfData; offset += image->Bpp)
        std::memcpy(image->Data + offset, pixel, image->Bpp);
    return IL_TRUE;
}

// Draws source into target with its first stored column, row and slice at x, y, z, counted in the
// target's storage order. Offsets may be negative; parts that fall outside the target are skipped.
ILboolean il2OverlayImage(ILimage* source, ILimage* target, ILint x, ILint y, ILint z) {
    note("il2OverlayImage %d %d %d", x, y, z);
    ChannelOrder from{};
    ChannelOrder to{};
    // Source and target must differ, as pixels already written would otherwise be read again as
    // source.
    if (!usable(source, from) || !usable(target, to) || source == target)
        return fail(IL_ILLEGAL_OPERATION);
    // A source without alpha is copied outright even while blending is on.
    const bool blend = t_state.blend && from.alpha >= 0;
    // Rows are matched by their place in the picture, so a source of the other origin is read
    // bottom-up.
    const bool flipRows = source->Origin != target->Origin;
    // Signed 64-bit counters keep a sum with a negative offset negative and cannot overflow when a
    // 32-bit side and offset are added.
    for (std::int64_t sz = 0; sz < source->Depth; ++sz) {
        const std::int64_t tz = sz + z;
        if (tz < 0 || tz >= target->Depth)
            continue;
        for (std::int64_t sy = 0; sy < source->Height; ++sy) {
            const std::int64_t ty = sy + y;
            if (ty < 0 || ty >= target->Height)
                continue;
            // With different origins and a source height of 10, row 0 of the loop reads stored row
            // 9.
            const std::int64_t readRow = flipRows ? source->Height - 1 - sy : sy;
            const ILubyte* sourceRow = source->Data + (sz * source->Height + readRow) * source->Bps;
            ILubyte* targetRow = target->Data + (tz * target->Height + ty) * target->Bps;
            for (std::int64_t sx = 0; sx < source->Width; ++sx) {
                const std::int64_t tx = sx + x;
                if (tx < 0 || tx >= target->Width)
                    continue;
                const ILubyte* in = sourceRow + sx * from.bpp;
                ILubyte* out = targetRow + tx * to.bpp;
                // A source without alpha counts as opaque, so a target that has alpha gets 255
                // there.
                const int alpha = from.alpha >= 0 ? in[from.alpha] : 255;
                const int channels[3][2] = {{from.red, to.red}, {from.green, to.green}, {from.blue, to.blue}};
                for (const auto& [read, write] : channels) {
                    // Weighted mean, with 127 added to round the division. Source 200 at alpha 128
                    // over 100 gives (25600 + 12700 + 127) / 255 = 150.
                    out[write] = blend
                                     ? static_cast<ILubyte>((in[read] * alpha + out[write] * (255 - alpha) + 127) / 255)
                                     : in[read];
                }
                if (to.alpha >= 0) {
                    // Source alpha 128 over target alpha 64 gives 128 + (8128 + 127) / 255 = 160.
                    // The second part is at most 255 - alpha, so the sum fits a byte.
                    out[to.alpha] = blend ? static_cast<ILubyte>(alpha + (out[to.alpha] * (255 - alpha) + 127) / 255)
                                          : static_cast<ILubyte>(alpha);
                }
            }
        }
    }
    return IL_TRUE;
}

// Switching recording on or off keeps the lines collected so far; clearRecordedCalls removes them.
void setCallRecording(bool enabled) { s_recording.store(enabled); }

std::vector<std::string> recordedCalls() {
    const std::lock_guard lock(s_recordMutex);
    // Returned by value: the copy is made under the lock, so the caller can read it while other
    // threads go on adding lines.
    return recorded();
}

void clearRecordedCalls() {
    const std::lock_guard lock(s_recordMutex);
    recorded().clear();
}

} // namespace platform::image_library
