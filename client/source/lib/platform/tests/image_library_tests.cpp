#include "platform/image_library.hpp"
#include "platform/text_conversion.hpp"
#include "testing/image_file_writer.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform::image_library;
using Bytes = std::vector<std::uint8_t>;

struct ImageDeleter {
    void operator()(ILimage* image) const { il2DeleteImage(image); }
};
using Image = std::unique_ptr<ILimage, ImageDeleter>;

Bytes pixelsOf(const ILimage& image) { return Bytes(image.Data, image.Data + image.SizeOfData); }

// A record of that format holding the bytes.
Image imageOf(ILuint width, ILuint height, ILenum format, const Bytes& pixels) {
    Image image(il2NewImage(width, height, 1, 4, 1));
    EXPECT_EQ(il2ConvertImage(image.get(), format, IL_UNSIGNED_BYTE), IL_TRUE);
    EXPECT_EQ(pixels.size(), image->SizeOfData);
    std::copy(pixels.begin(), pixels.end(), image->Data);
    return image;
}

// An uncompressed 24-bit TGA header stored top row first, followed by `pixelBytes` bytes.
std::string tga(unsigned width, unsigned height, const std::string& pixelBytes) {
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = static_cast<char>(width);
    out[13] = static_cast<char>(width >> 8);
    out[14] = static_cast<char>(height);
    out[15] = static_cast<char>(height >> 8);
    out[16] = 24;
    out[17] = 0x20;
    return out + pixelBytes;
}

Bytes saved(ILimage* image, ILenum type) {
    const ILuint bound = il2DetermineSize(image, type);
    Bytes bytes(bound);
    const ILuint written = il2SaveL(image, type, bytes.data(), bound);
    EXPECT_NE(written, 0u);
    bytes.resize(written);
    return bytes;
}

// Loads the bytes with the type taken from their content; a null image, and the error, when the
// load fails.
Image loadBytes(const std::string& bytes, ILenum& error) {
    Image image(il2GenImage());
    const bool loaded =
        il2LoadL(image.get(), IL_TYPE_UNKNOWN, bytes.data(), static_cast<ILuint>(bytes.size())) == IL_TRUE;
    error = il2GetError();
    return loaded ? std::move(image) : Image();
}

class ImageLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        il2SetInteger(IL_ORIGIN_MODE, IL_ORIGIN_UPPER_LEFT);
        il2GetError();
    }
    void TearDown() override { il2SetInteger(IL_ORIGIN_MODE, IL_ORIGIN_LOWER_LEFT); }
};

TEST_F(ImageLibrary, ConvertsBetweenTheFourLayouts) {
    const struct {
        ILenum from;
        Bytes in;
        ILenum to;
        Bytes out;
    } cases[] = {
        {IL_RGB, {1, 2, 3}, IL_BGRA, {3, 2, 1, 255}},   {IL_RGBA, {1, 2, 3, 4}, IL_BGR, {3, 2, 1}},
        {IL_BGRA, {1, 2, 3, 4}, IL_RGBA, {3, 2, 1, 4}}, {IL_BGR, {1, 2, 3}, IL_RGB, {3, 2, 1}},
        {IL_RGBA, {1, 2, 3, 4}, IL_RGB, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        Image image = imageOf(1, 1, c.from, c.in);
        ASSERT_EQ(il2ConvertImage(image.get(), c.to, IL_UNSIGNED_BYTE), IL_TRUE);
        EXPECT_EQ(image->Format, c.to);
        EXPECT_EQ(image->Bpp, c.out.size());
        EXPECT_EQ(image->Bps, c.out.size());
        EXPECT_EQ(pixelsOf(*image), c.out);
    }
    Image image = imageOf(1, 1, IL_RGB, {1, 2, 3});
    EXPECT_EQ(il2ConvertImage(image.get(), 0x1909, IL_UNSIGNED_BYTE), IL_FALSE);
    EXPECT_EQ(il2GetError(), IL_INVALID_ENUM);
    EXPECT_EQ(il2ConvertImage(image.get(), IL_RGBA, IL_BYTE), IL_FALSE);
    EXPECT_EQ(il2GetError(), IL_INVALID_ENUM);
    EXPECT_EQ(il2GetError(), IL_NO_ERROR) << "reading the error clears it";
    EXPECT_EQ(pixelsOf(*image), (Bytes{1, 2, 3}));
    EXPECT_EQ(il2ConvertImage(nullptr, IL_RGBA, IL_UNSIGNED_BYTE), IL_FALSE);
    EXPECT_EQ(il2GetError(), IL_ILLEGAL_OPERATION);
}

TEST_F(ImageLibrary, TellsFileTypesBySignature) {
    const struct {
        std::string bytes;
        ILenum type;
    } cases[] = {
        {std::string("\x89PNG\r\n\x1a\n", 8) + "rest", IL_PNG},
        {"\xff\xd8\xff\xe0", IL_JPG},
        {"GIF89a....", IL_GIF},
        {"DDS |", IL_DDS},
        {"BM" + std::string(24, '\0'), IL_BMP},
        {"BM", IL_TYPE_UNKNOWN},
        {tga(1, 1, "abc"), IL_TGA},
        {tga(0, 1, "abc"), IL_TYPE_UNKNOWN},
        {"plain text, not an image", IL_TYPE_UNKNOWN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(il2DetermineTypeL(c.bytes.data(), static_cast<ILuint>(c.bytes.size())), c.type) << c.bytes;
    EXPECT_EQ(il2DetermineTypeL(nullptr, 10), IL_TYPE_UNKNOWN);
}

TEST_F(ImageLibrary, LoadRefusals) {
    const struct {
        std::string bytes;
        ILenum type;
        ILenum error;
    } cases[] = {
        {tga(2, 1, "abcdef"), IL_PNG, IL_INVALID_FILE_HEADER},       // named as another type
        {tga(2, 1, "abc"), IL_TYPE_UNKNOWN, IL_INVALID_FILE_HEADER}, // pixels cut short
        {tga(4000, 4000, "abc"), IL_TGA, IL_INVALID_FILE_HEADER},    // far more pixels than bytes
        {tga(16000, 16000, "abc"), IL_TGA, IL_OUT_OF_MEMORY},        // larger than an image may be
        {"GIF89a" + std::string(30, '\0'), IL_TYPE_UNKNOWN, IL_FORMAT_NOT_SUPPORTED},
        {"DDS " + std::string(124, '\0'), IL_DDS, IL_FORMAT_NOT_SUPPORTED},
        {tga(2, 1, "abcdef"), 0x0999, IL_INVALID_ENUM},
        {"no image", IL_TYPE_UNKNOWN, IL_INVALID_FILE_HEADER},
    };
    for (const auto& c : cases) {
        Image image(il2GenImage());
        EXPECT_EQ(il2LoadL(image.get(), c.type, c.bytes.data(), static_cast<ILuint>(c.bytes.size())), IL_FALSE);
        EXPECT_EQ(il2GetError(), c.error) << c.bytes.substr(0, 8);
        EXPECT_EQ(image->Width, 1u);
    }
    const std::string whole = tga(2, 1, "abcdef");
    Image image(il2GenImage());
    ASSERT_EQ(il2LoadL(image.get(), IL_TGA, whole.data(), static_cast<ILuint>(whole.size())), IL_TRUE);
    EXPECT_EQ(pixelsOf(*image), (Bytes{'c', 'b', 'a', 'f', 'e', 'd'}));
    EXPECT_EQ(image->Origin, IL_ORIGIN_UPPER_LEFT);
}

// Files as other programs write them: a colour key (tRNS on grey or RGB) loads as alpha 0 on the
// key colour, 16-bit samples are rounded to 8 bits, an uncompressed TGA short of its pixels and a
// BMP cut short are refused, and a run-length BMP is a valid file of a form not supported.
TEST_F(ImageLibrary, FilesOfOtherProgramsLoadAsTheyMeanOrAreRefusedForWhatTheyAre) {
    using meshfold::testing::pngFileOfSamples;
    const auto load = loadBytes;
    struct Loads {
        const char* what;
        std::string bytes;
        ILenum format;
        Bytes pixels;
    };
    const Loads loads[] = {
        {"RGB with a colour key",
         pngFileOfSamples(3, 1, 3, 8, {1, 2, 3, 9, 9, 9, 1, 2, 4}, {1, 2, 3}),
         IL_RGBA,
         {1, 2, 3, 0, 9, 9, 9, 255, 1, 2, 4, 255}},
        {"grey with a colour key", pngFileOfSamples(2, 1, 1, 8, {7, 8}, {8}), IL_RGBA, {7, 7, 7, 255, 8, 8, 8, 0}},
        {"16-bit RGB, rounded",
         pngFileOfSamples(2, 1, 3, 16, {0x00FF, 0xFF00, 0xFFFF, 0x0000, 0x01FF, 0x8080}),
         IL_RGB,
         {1, 254, 255, 0, 2, 128}},
        {"16-bit RGB with a colour key",
         pngFileOfSamples(2, 1, 3, 16, {0, 0, 0x0101, 5, 5, 5}, {0, 0, 0x0101}),
         IL_RGBA,
         {0, 0, 1, 0, 0, 0, 0, 255}},
    };
    for (const Loads& c : loads) {
        SCOPED_TRACE(c.what);
        ILenum error = 0;
        const Image image = load(c.bytes, error);
        ASSERT_TRUE(image) << std::hex << error;
        EXPECT_EQ(image->Format, c.format);
        EXPECT_EQ(pixelsOf(*image), c.pixels);
    }

    // Rows longer than the reader's buffer, so that the last one is read past what the buffer
    // held: a grey TGA (type 3) and a colour-mapped one (type 1) of 300 x 2 pixels, whole.
    std::string grey = tga(300, 2, std::string(300, '\x10') + std::string(300, '\x20'));
    grey[2] = 3;
    grey[16] = 8;
    std::string mapped = tga(300, 2, "");
    mapped[1] = 1;      // colour map present
    mapped[2] = 1;      // colour-mapped
    mapped[5] = 2;      // two entries
    mapped[7] = 24;     // of 24 bits
    mapped[16] = 8;     // 8-bit indices
    mapped += "abcdef"; // the map, blue-green-red
    mapped += std::string(300, '\x01') + std::string(300, '\x00');
    const std::string trueColour = tga(200, 2, std::string(1200, 'x'));
    const Bytes bmp = saved(imageOf(2, 2, IL_RGB, Bytes(12, 0x40)).get(), IL_BMP);
    std::string rle(bmp.begin(), bmp.end());
    rle[30] = 1; // compression: run-length, 8 bits
    struct Refusal {
        const char* what;
        std::string bytes;
        ILenum error;
    };
    const Refusal refusals[] = {
        {"a true-colour TGA a byte short", trueColour.substr(0, trueColour.size() - 1), IL_INVALID_FILE_HEADER},
        {"a grey TGA a byte short", grey.substr(0, grey.size() - 1), IL_INVALID_FILE_HEADER},
        {"a colour-mapped TGA a byte short", mapped.substr(0, mapped.size() - 1), IL_INVALID_FILE_HEADER},
        {"a BMP a byte short", std::string(bmp.begin(), bmp.end() - 1), IL_INVALID_FILE_HEADER},
        {"a run-length BMP", rle, IL_FORMAT_NOT_SUPPORTED},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.what);
        ILenum error = 0;
        EXPECT_FALSE(load(c.bytes, error));
        EXPECT_EQ(error, c.error);
    }
    ILenum error = 0;
    const Image greyImage = load(grey, error);
    ASSERT_TRUE(greyImage);
    EXPECT_EQ(pixelsOf(*greyImage).front(), 0x10);
    EXPECT_EQ(pixelsOf(*greyImage).back(), 0x20);
    const Image mappedImage = load(mapped, error);
    ASSERT_TRUE(mappedImage);
    const Bytes mappedPixels = pixelsOf(*mappedImage);
    EXPECT_EQ(Bytes(mappedPixels.begin(), mappedPixels.begin() + 3), (Bytes{'f', 'e', 'd'}));
    EXPECT_EQ(Bytes(mappedPixels.end() - 3, mappedPixels.end()), (Bytes{'c', 'b', 'a'}));
    EXPECT_TRUE(load(trueColour, error));
}

// An empty IDAT chunk ahead of the image data is legal and carries nothing: the file loads as it
// does without it (the decoder would otherwise copy the empty chunk to a null pointer).
TEST_F(ImageLibrary, APngWhoseImageDataStartsWithAnEmptyChunkLoads) {
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    const Bytes png = saved(imageOf(3, 2, IL_RGB, pixels).get(), IL_PNG);
    const std::string text(png.begin(), png.end());
    const size_t data = text.find("IDAT");
    ASSERT_NE(data, std::string::npos);
    // Length 0, the type, and the CRC of the type alone.
    const Bytes emptyChunk = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
    Bytes file = png;
    for (int copies = 0; copies < 2; ++copies)
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(data - 4), emptyChunk.begin(), emptyChunk.end());
    Image image(il2GenImage());
    ASSERT_EQ(il2LoadL(image.get(), IL_PNG, file.data(), static_cast<ILuint>(file.size())), IL_TRUE);
    EXPECT_EQ(pixelsOf(*image), pixels);
}

// One PNG chunk: length, type, data and CRC.
std::string pngChunk(const char* type, const std::string& data) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(data.size() >> shift);
    const std::string typed = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    out += typed;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(crc >> shift);
    return out;
}

// An 8-bit grey PNG whose image data is `raw` (filtered rows as stored), compressed whole.
std::string greyPngOfRaw(std::uint32_t width, std::uint32_t height, bool interlaced, const std::string& raw) {
    std::string header;
    for (const std::uint32_t side : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += static_cast<char>(side >> shift);
    header += std::string{'\x08', '\0', '\0', '\0', interlaced ? '\x01' : '\0'};
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                       static_cast<uLong>(raw.size())),
              Z_OK);
    packed.resize(packedSize);
    return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", header) + pngChunk("IDAT", packed) + pngChunk("IEND", "");
}

// A PNG's image data may inflate to no more than the rows it declares (a filter byte and the
// row's bytes, per pass when interlaced): a file of a few kilobytes whose data inflates far past
// its one pixel, or by a single byte, is refused before the decoder inflates it.
TEST_F(ImageLibrary, APngWhoseDataInflatesPastItsDeclaredRowsIsRefused) {
    // 3 x 3 interlaced: passes of 1x1, 1x1, 2x1, 1x2 and 3x1 pixels, 15 bytes with filter bytes.
    const struct {
        const char* what;
        std::string png;
        bool loads;
    } cases[] = {
        {"exact", greyPngOfRaw(1, 1, false, std::string("\0\x07", 2)), true},
        {"one byte more", greyPngOfRaw(1, 1, false, std::string("\0\x07\0", 3)), false},
        {"four MiB more", greyPngOfRaw(1, 1, false, std::string(4u << 20, '\0')), false},
        {"interlaced exact", greyPngOfRaw(3, 3, true, std::string(15, '\0')), true},
        {"interlaced one byte more", greyPngOfRaw(3, 3, true, std::string(16, '\0')), false},
        // A chunk whose length runs past the end of the file: the decoder would make room for all
        // of it (2 GB here) before finding the bytes missing.
        {"a chunk longer than the file",
         [] {
             std::string png = greyPngOfRaw(1, 1, false, std::string("\0\x07", 2));
             png.insert(png.size() - 12, std::string("\x7d\0\0\0IDAT", 8));
             return png;
         }(),
         false},
    };
    for (const auto& c : cases) {
        ILenum error = IL_NO_ERROR;
        const Image image = loadBytes(c.png, error);
        EXPECT_EQ(image != nullptr, c.loads) << c.what;
        if (!c.loads) {
            EXPECT_EQ(error, IL_INVALID_FILE_HEADER) << c.what;
        }
    }
}

// Apple's variant: a grey PNG whose image data is `raw` deflated without the zlib header, with
// a CgBI chunk before or after the image data (the decoder reads the data headerless either way).
std::string greyCgbiPngOfRaw(std::uint32_t width, std::uint32_t height, bool markAfterData, const std::string& raw) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string packed(deflateBound(&stream, static_cast<uLong>(raw.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The decoder's inflater wants two bytes past a stream's last code: four stand where the
    // check sum of a stream with its header would.
    packed.resize(stream.total_out);
    packed.append(4, '\0');
    deflateEnd(&stream);
    std::string header;
    for (const std::uint32_t side : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += static_cast<char>(side >> shift);
    header += std::string{'\x08', '\0', '\0', '\0', '\0'};
    const std::string mark = pngChunk("CgBI", std::string("\x50\0\x20\x02", 4));
    const std::string data = pngChunk("IDAT", packed);
    return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", header) + (markAfterData ? data + mark : mark + data) +
           pngChunk("IEND", "");
}

// The image data's stream form is decided as the decoder decides it: a CgBI chunk anywhere before
// IEND makes all of it headerless, so a file marked after its data is counted as the decoder
// inflates it, and one whose data inflates past its rows is refused wherever its mark stands.
TEST_F(ImageLibrary, APngsStreamFormIsTheOneTheDecoderReads) {
    const std::string exact("\0\x07\0\x09", 4);
    const std::string fourTimes(4 * 4 * 16, '\0');
    const struct {
        const char* what;
        std::string png;
        bool loads;
    } cases[] = {
        {"marked before the data", greyCgbiPngOfRaw(1, 2, false, exact), true},
        {"marked after the data", greyCgbiPngOfRaw(1, 2, true, exact), true},
        {"four times its rows, marked before", greyCgbiPngOfRaw(1, 2, false, fourTimes), false},
        {"four times its rows, marked after", greyCgbiPngOfRaw(1, 2, true, fourTimes), false},
    };
    for (const auto& c : cases) {
        ILenum error = IL_NO_ERROR;
        const Image image = loadBytes(c.png, error);
        EXPECT_EQ(image != nullptr, c.loads) << c.what;
        if (image != nullptr) {
            EXPECT_EQ(image->Height, 2u) << c.what;
            EXPECT_EQ(image->Data[0], 7) << c.what;
        }
    }
}

// A pixel whose index lies past the palette its file stores is opaque black. Before each file,
// one of the same kind with a full palette of another colour is loaded, whose entries the
// decoder's palette table would otherwise still hold.
TEST_F(ImageLibrary, IndexesPastTheStoredPaletteAreOpaqueBlack) {
    using meshfold::testing::bmpFile;
    using meshfold::testing::BmpRows;
    using meshfold::testing::pngFileOfIndexes;
    const Bytes two = {10, 20, 30, 40, 50, 60};
    Bytes twoHundred;
    for (int i = 0; i < 200; ++i)
        twoHundred.insert(twoHundred.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7});
    Bytes full;
    for (int i = 0; i < 256; ++i)
        full.insert(full.end(), {77, 88, 99});
    const std::vector<std::uint8_t> every(256, 0);
    std::vector<std::uint8_t> indexes(256);
    std::vector<std::uint32_t> bmpIndexes(256);
    for (int i = 0; i < 256; ++i)
        indexes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bmpIndexes[static_cast<std::size_t>(i)] = i);
    const std::string pngPrimer = pngFileOfIndexes(256, 1, 8, full, indexes);
    const std::string bmpPrimer = bmpFile(256, 1, 8, bmpIndexes, BmpRows::BottomUp, full);
    struct Case {
        const char* what;
        const std::string& primer;
        std::string bytes;
        ILenum format;
        Bytes pixels;
    };
    const Case cases[] = {
        {"an 8-bit PNG of 2 entries with indexes up to 255",
         pngPrimer,
         pngFileOfIndexes(4, 1, 8, two, {0, 1, 2, 255}),
         IL_RGB,
         {10, 20, 30, 40, 50, 60, 0, 0, 0, 0, 0, 0}},
        {"a 4-bit PNG of 2 entries, the first translucent",
         pngPrimer,
         pngFileOfIndexes(3, 1, 4, two, {0, 1, 15}, {128}),
         IL_RGBA,
         {10, 20, 30, 128, 40, 50, 60, 255, 0, 0, 0, 255}},
        {"a 1-bit PNG of 1 entry", pngPrimer, pngFileOfIndexes(2, 1, 1, {9, 9, 9}, {0, 1}), IL_RGB, {9, 9, 9, 0, 0, 0}},
        {"an 8-bit BMP cut to 200 entries",
         bmpPrimer,
         bmpFile(4, 1, 8, {0, 1, 250, 199}, BmpRows::BottomUp, twoHundred),
         IL_RGB,
         {0, 255, 7, 1, 254, 7, 0, 0, 0, 199, 56, 7}},
        {"a 4-bit BMP of 2 entries",
         bmpPrimer,
         bmpFile(2, 1, 4, {1, 9}, BmpRows::TopDown, two),
         IL_RGB,
         {40, 50, 60, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ILenum error = 0;
        ASSERT_TRUE(loadBytes(c.primer, error)) << std::hex << error;
        const Image image = loadBytes(c.bytes, error);
        ASSERT_TRUE(image) << std::hex << error;
        EXPECT_EQ(image->Format, c.format);
        EXPECT_EQ(pixelsOf(*image), c.pixels);
    }

    // A tRNS chunk longer than the palette it follows, and a palette BMP whose pixels start where
    // its palette would, stay refused; so does a palette PNG with a second PLTE chunk (each would
    // otherwise be mended to a full palette, a copy many times the file's size).
    std::string noPalette = bmpFile(2, 1, 8, {0, 1}, BmpRows::BottomUp, two);
    noPalette[10] = 54; // the pixels' offset: right after the headers
    std::string twoPalettes = pngFileOfIndexes(1, 1, 8, two, {0});
    const std::size_t paletteChunk = twoPalettes.find("PLTE") - 4;
    twoPalettes.insert(paletteChunk, twoPalettes.substr(paletteChunk, 12 + two.size()));
    const std::string refused[] = {pngFileOfIndexes(1, 1, 8, two, {0}, {1, 2, 3}), noPalette, twoPalettes};
    for (const std::string& bytes : refused) {
        ILenum error = 0;
        EXPECT_FALSE(loadBytes(bytes, error));
        EXPECT_EQ(error, IL_INVALID_FILE_HEADER);
    }
}

// A BMP stored top row first (a negative height) loads as its twin stored bottom row first, at
// every depth the decoder reads.
TEST_F(ImageLibrary, BmpsStoredTopRowFirstLoadAtEveryDepth) {
    using meshfold::testing::bmpFile;
    using meshfold::testing::BmpRows;
    const Bytes palette = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        int bits;
        std::vector<std::uint32_t> values;
        ILenum format;
        Bytes pixels;
    };
    const Case cases[] = {
        {24, {0x102030, 0x405060, 0x708090, 0xA0B0C0}, IL_RGB, {16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192}},
        {32,
         {0x80102030, 0x90405060, 0xA0708090, 0xFFA0B0C0},
         IL_RGBA,
         {16, 32, 48, 128, 64, 80, 96, 144, 112, 128, 144, 160, 160, 176, 192, 255}},
        {16, {0xF800, 0x07E0, 0x001F, 0xFFFF}, IL_RGB, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}},
        {8, {0, 1, 2, 1}, IL_RGB, {1, 2, 3, 4, 5, 6, 7, 8, 9, 4, 5, 6}},
        {4, {0, 1, 2, 1}, IL_RGB, {1, 2, 3, 4, 5, 6, 7, 8, 9, 4, 5, 6}},
        {1, {0, 1, 1, 0}, IL_RGB, {1, 2, 3, 4, 5, 6, 4, 5, 6, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        for (const BmpRows rows : {BmpRows::BottomUp, BmpRows::TopDown}) {
            SCOPED_TRACE(testing::Message()
                         << c.bits << " bits, " << (rows == BmpRows::TopDown ? "top" : "bottom") << " row first");
            ILenum error = 0;
            const Image image =
                loadBytes(bmpFile(2, 2, c.bits, c.values, rows, c.bits <= 8 ? palette : Bytes{}), error);
            ASSERT_TRUE(image) << std::hex << error;
            EXPECT_EQ(image->Format, c.format);
            EXPECT_EQ(pixelsOf(*image), c.pixels);
        }
    }
}

// Bit 4 of a TGA's descriptor stores each row's rightmost pixel first: such a file loads as its
// twin stored left to right, whichever order its rows are in.
TEST_F(ImageLibrary, ATgaStoredRightToLeftLoadsTheRightWayRound) {
    using meshfold::testing::tgaFile;
    using meshfold::testing::TgaRows;
    const std::vector<std::uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    for (const TgaRows rows : {TgaRows::BottomUp, TgaRows::TopDown}) {
        const std::string leftToRight = tgaFile(3, 2, 3, pixels, rows);
        std::string rightToLeft = leftToRight;
        for (std::size_t row = 0; row < 2; ++row) // each row's three pixels, reversed
            for (std::size_t x = 0; x < 3; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    rightToLeft[18 + row * 9 + x * 3 + c] = leftToRight[18 + row * 9 + (2 - x) * 3 + c];
        rightToLeft[17] = static_cast<char>(rightToLeft[17] | 0x10);
        ILenum error = 0;
        const Image image = loadBytes(rightToLeft, error);
        ASSERT_TRUE(image) << std::hex << error;
        EXPECT_EQ(pixelsOf(*image), pixels);
    }
}

// A 16-bit PNG is decoded into two bytes per sample before it is rounded: that buffer is held to
// the pixel limit, so a file whose wide samples exceed it is refused before anything is decoded.
TEST_F(ImageLibrary, ASixteenBitPngsDecodingBufferCountsAgainstThePixelLimit) {
    std::string file = meshfold::testing::pngFileOfSamples(1, 1, 4, 16, {1, 2, 3, 4});
    // 6,000 x 6,000 RGBA: 137 MiB of 8-bit pixels, 275 MiB of 16-bit samples.
    for (const std::size_t at : {16, 20}) {
        file[at + 2] = static_cast<char>(6000 >> 8);
        file[at + 3] = static_cast<char>(6000 & 0xFF);
    }
    ILenum error = 0;
    EXPECT_FALSE(loadBytes(file, error));
    EXPECT_EQ(error, IL_OUT_OF_MEMORY);
}

TEST_F(ImageLibrary, LowerLeftOriginDeliversTheBottomRowFirstAndFlipsBack) {
    il2SetInteger(IL_ORIGIN_MODE, IL_ORIGIN_LOWER_LEFT);
    const std::string file = tga(1, 2, "abcdef");
    Image image(il2GenImage());
    ASSERT_EQ(il2LoadL(image.get(), IL_TGA, file.data(), static_cast<ILuint>(file.size())), IL_TRUE);
    EXPECT_EQ(image->Origin, IL_ORIGIN_LOWER_LEFT);
    EXPECT_EQ(pixelsOf(*image), (Bytes{'f', 'e', 'd', 'c', 'b', 'a'}));
    // Saving honours the origin: the file is upright again.
    il2SetInteger(IL_ORIGIN_MODE, IL_ORIGIN_UPPER_LEFT);
    const Bytes png = saved(image.get(), IL_PNG);
    Image again(il2GenImage());
    ASSERT_EQ(il2LoadL(again.get(), IL_PNG, png.data(), static_cast<ILuint>(png.size())), IL_TRUE);
    EXPECT_EQ(pixelsOf(*again), (Bytes{'c', 'b', 'a', 'f', 'e', 'd'}));
    ilu2FlipImage(image.get());
    EXPECT_EQ(image->Origin, IL_ORIGIN_UPPER_LEFT);
    EXPECT_EQ(pixelsOf(*image), pixelsOf(*again));
}

TEST_F(ImageLibrary, SavedSizes) {
    Image image = imageOf(3, 2, IL_BGR, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    for (ILenum type : {IL_BMP, IL_TGA}) {
        const ILuint size = il2DetermineSize(image.get(), type);
        Bytes buffer(size);
        EXPECT_EQ(il2SaveL(image.get(), type, buffer.data(), size), size) << "exact for " << type;
        EXPECT_EQ(il2SaveL(image.get(), type, buffer.data(), size - 1), 0u);
        EXPECT_EQ(il2GetError(), IL_INVALID_VALUE);
    }
    for (ILenum type : {IL_PNG, IL_JPG}) {
        const ILuint bound = il2DetermineSize(image.get(), type);
        Bytes buffer(bound);
        const ILuint written = il2SaveL(image.get(), type, buffer.data(), bound);
        EXPECT_GT(written, 0u);
        EXPECT_LT(written, bound) << "a bound for " << type;
    }
    // Incompressible noise stays within the PNG bound.
    Bytes noise(64 * 64 * 4);
    std::uint32_t state = 12345;
    for (auto& byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    Image noisy = imageOf(64, 64, IL_RGBA, noise);
    for (ILenum type : {IL_PNG, IL_JPG})
        EXPECT_FALSE(saved(noisy.get(), type).empty());
    EXPECT_EQ(il2DetermineSize(image.get(), IL_DDS), 0u);
    EXPECT_EQ(il2GetError(), IL_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(il2DetermineSize(image.get(), IL_GIF), 0u);
    EXPECT_EQ(il2GetError(), IL_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(il2DetermineSize(image.get(), 0x1234), 0u);
    EXPECT_EQ(il2GetError(), IL_INVALID_ENUM);
    Image volume(il2NewImage(2, 2, 2, 4, 1));
    EXPECT_EQ(il2DetermineSize(volume.get(), IL_PNG), 0u);
    EXPECT_EQ(il2GetError(), IL_FORMAT_NOT_SUPPORTED);
}

// A record is made only with sides that every format saves and loads back (the decoders take no
// side over kMaxImageSide; TGA stores sides in 16 bits), and a save writes only a file its load
// takes back with the record's sides.
TEST_F(ImageLibrary, RecordsAreMadeAndSavedOnlyWithSidesTheirLoadTakesBack) {
    const struct {
        ILuint width;
        ILuint height;
        bool made;
    } cases[] = {{kMaxImageSide, 2, true},      {2, kMaxImageSide, true}, {kMaxImageSide + 1, 2, false},
                 {2, kMaxImageSide + 1, false}, {70000, 2, false},        {65536 + 8, 1, false}};
    for (const auto& c : cases) {
        Image made(il2NewImage(c.width, c.height, 1, 3, 1));
        EXPECT_EQ(made != nullptr, c.made) << c.width << " x " << c.height;
        Image scaled = imageOf(2, 1, IL_RGB, {1, 2, 3, 4, 5, 6});
        EXPECT_EQ(ilu2Scale(scaled.get(), c.width, c.height, 1, ILU_NEAREST) == IL_TRUE, c.made);
        if (!c.made) {
            EXPECT_EQ(il2GetError(), IL_INVALID_VALUE);
            EXPECT_EQ(scaled->Width, 2u);
            continue;
        }
        for (ILenum type : {IL_PNG, IL_BMP, IL_TGA}) {
            const Bytes file = saved(scaled.get(), type);
            Image again(il2GenImage());
            ASSERT_EQ(il2LoadL(again.get(), type, file.data(), static_cast<ILuint>(file.size())), IL_TRUE) << type;
            EXPECT_EQ(again->Width, c.width) << type;
            EXPECT_EQ(again->Height, c.height) << type;
        }
    }
    // A record whose fields were written past the sides (its pixels its own) is saved by none.
    Image forged(il2NewImage(1, 1, 1, 3, 1));
    auto* pixels = static_cast<ILubyte*>(std::calloc(70000 * 2 * 3, 1));
    forged->DataRelease(forged->Data);
    forged->Data = pixels;
    forged->DataRelease = std::free;
    forged->Width = 70000;
    forged->Height = 2;
    forged->Bps = 70000 * 3;
    forged->SizeOfData = 70000 * 2 * 3;
    Bytes buffer(1 << 20);
    for (ILenum type : {IL_PNG, IL_BMP, IL_TGA, IL_JPG}) {
        EXPECT_EQ(il2DetermineSize(forged.get(), type), 0u) << type;
        EXPECT_EQ(il2SaveL(forged.get(), type, buffer.data(), static_cast<ILuint>(buffer.size())), 0u) << type;
        EXPECT_NE(il2GetError(), IL_NO_ERROR);
    }
}

TEST_F(ImageLibrary, JpegIsWrittenButNotRead) {
    Image image = imageOf(16, 16, IL_RGB, Bytes(16 * 16 * 3, 77));
    const Bytes jpeg = saved(image.get(), IL_JPG);
    EXPECT_EQ(il2DetermineTypeL(jpeg.data(), static_cast<ILuint>(jpeg.size())), IL_JPG);
    Image again(il2GenImage());
    EXPECT_EQ(il2LoadL(again.get(), IL_TYPE_UNKNOWN, jpeg.data(), static_cast<ILuint>(jpeg.size())), IL_FALSE);
    EXPECT_EQ(il2GetError(), IL_FORMAT_NOT_SUPPORTED);
}

TEST_F(ImageLibrary, ScaleRefusalsLeaveTheImage) {
    Image image = imageOf(2, 1, IL_RGB, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(ilu2Scale(image.get(), 4, 4, 1, IL_INVALID_ENUM), IL_FALSE);
    EXPECT_EQ(il2GetError(), IL_INVALID_ENUM);
    EXPECT_EQ(ilu2Scale(image.get(), 0, 4, 1, ILU_NEAREST), IL_FALSE);
    EXPECT_EQ(il2GetError(), IL_INVALID_VALUE);
    EXPECT_EQ(ilu2Scale(image.get(), 65536, 65536, 1, ILU_NEAREST), IL_FALSE);
    EXPECT_EQ(il2GetError(), IL_OUT_OF_MEMORY);
    EXPECT_EQ(pixelsOf(*image), (Bytes{1, 2, 3, 4, 5, 6}));
    // Nearest halves by picking the pixel under each new pixel's centre.
    Image row = imageOf(4, 1, IL_RGB, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4});
    ASSERT_EQ(ilu2Scale(row.get(), 2, 1, 1, ILU_NEAREST), IL_TRUE);
    EXPECT_EQ(pixelsOf(*row), (Bytes{2, 2, 2, 4, 4, 4}));
}

TEST_F(ImageLibrary, OverlayCopiesOrBlendsClippedToTheTarget) {
    Image target = imageOf(2, 2, IL_BGRA, Bytes(16, 0));
    Image source = imageOf(2, 1, IL_RGBA, {255, 0, 0, 255, 0, 255, 0, 128});
    il2Disable(IL_BLIT_BLEND);
    ASSERT_EQ(il2OverlayImage(source.get(), target.get(), 1, 1, 0), IL_TRUE);
    EXPECT_EQ(pixelsOf(*target), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255}));
    il2Enable(IL_BLIT_BLEND);
    Image blue = imageOf(1, 1, IL_RGBA, {0, 0, 255, 255});
    ASSERT_EQ(il2OverlayImage(source.get(), blue.get(), -1, 0, 0), IL_TRUE);
    EXPECT_EQ(pixelsOf(*blue), (Bytes{0, 128, 127, 255}));
    EXPECT_EQ(il2OverlayImage(source.get(), source.get(), 0, 0, 0), IL_FALSE);
    EXPECT_EQ(il2Disable(0x1234), IL_FALSE);
    EXPECT_EQ(il2GetError(), IL_INVALID_ENUM);
}

TEST_F(ImageLibrary, PixelsComeFromTheInstalledHooks) {
    static int s_allocations;
    static int s_releases;
    s_allocations = s_releases = 0;
    const AllocationHook allocate = [](std::size_t size) {
        ++s_allocations;
        return std::malloc(size);
    };
    const ReleaseHook release = [](void* pointer) {
        ++s_releases;
        std::free(pointer);
    };
    ASSERT_EQ(il2SetMemory(allocate, release), IL_TRUE);
    {
        Image image(il2NewImage(2, 2, 1, 3, 1));
        il2ConvertImage(image.get(), IL_RGBA, IL_UNSIGNED_BYTE);
    }
    ASSERT_EQ(il2SetMemory(nullptr, nullptr), IL_TRUE);
    EXPECT_EQ(s_allocations, 2);
    EXPECT_EQ(s_releases, 2);
    EXPECT_EQ(il2SetMemory(allocate, nullptr), IL_FALSE);
    EXPECT_EQ(il2GetError(), IL_INVALID_VALUE);
}

TEST_F(ImageLibrary, ChainedImagesAreDeletedWithTheirRecord) {
    ILimage* image = il2GenImage();
    image->Mipmaps = il2GenImage();
    image->Mipmaps->Next = il2GenImage();
    image->Layers = il2GenImage();
    il2DeleteImage(image); // the sanitizer build sees any leak
    il2DeleteImage(nullptr);
}

TEST_F(ImageLibrary, ErrorsAndClearColoursBelongToTheirThread) {
    il2ClearColour(1.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(il2ConvertImage(nullptr, IL_RGB, IL_UNSIGNED_BYTE), IL_FALSE);
    std::thread other([] {
        EXPECT_EQ(il2GetError(), IL_NO_ERROR);
        Image image(il2NewImage(1, 1, 1, 4, 1));
        il2ClearImage(image.get());
        EXPECT_EQ(pixelsOf(*image), (Bytes{0, 0, 0, 0}));
    });
    other.join();
    EXPECT_EQ(il2GetError(), IL_ILLEGAL_OPERATION);
    Image image(il2NewImage(1, 1, 1, 4, 1));
    il2ClearImage(image.get());
    EXPECT_EQ(pixelsOf(*image), (Bytes{255, 0, 0, 255}));
}

// A path holding an unpaired surrogate has no form the file system takes: loads, saves and the
// type by extension refuse it, and the look-alike on disk (the surrogate read as U+FFFD) is
// neither read nor written.
TEST_F(ImageLibrary, PathsWithAnUnpairedSurrogateAreRefusedNotTakenForTheirLookAlike) {
    const std::u16string surrogates[] = {u"\xD800", u"\xDC00", u"a\xDBFF"};
    for (const std::u16string& surrogate : surrogates) {
        meshfold::testing::TempDir dir;
        const std::u16string name = u"bad" + surrogate + u".tga";
        const std::string lookAlike = platform::toUtf8(name);
        const std::string original = tga(1, 1, std::string("\x01\x02\x03", 3));
        dir.writeFile(lookAlike, original);
        const std::u16string path = platform::toUtf16(dir.path() + "/") + name;

        EXPECT_EQ(il2DetermineType(path.c_str()), static_cast<ILenum>(IL_TYPE_UNKNOWN));
        Image image(il2GenImage());
        EXPECT_EQ(il2LoadImage(image.get(), path.c_str()), IL_FALSE);
        EXPECT_EQ(il2GetError(), static_cast<ILenum>(IL_COULD_NOT_OPEN_FILE));
        Image saving = imageOf(1, 1, IL_RGB, {9, 9, 9});
        EXPECT_EQ(il2Save(saving.get(), IL_TGA, path.c_str()), IL_FALSE);
        EXPECT_EQ(il2GetError(), static_cast<ILenum>(IL_COULD_NOT_OPEN_FILE));
        EXPECT_EQ(dir.readFile(lookAlike), original);
    }
}
} // namespace
