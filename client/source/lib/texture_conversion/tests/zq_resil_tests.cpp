/*
 * Checks the ResIL image wrapper against the real image library, using pictures small enough to
 * write out byte by byte. A typical test builds a file in memory or passes raw rows to setData,
 * runs one operation, and compares the dimensions, the library format and the bytes read back
 * through pixelsOf. Refusals are checked by the returned value, the logged text and the untouched
 * pixels, and broken preconditions by death tests. Origin mode, memory functions and call
 * recording belong to the library as a whole, so a test that changes them must set them back
 * before later tests run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ari/resource_format.hpp"
#include "platform/image_library.hpp"
#include "platform/text_conversion.hpp"
#include "testing/fatal_text.hpp"
#include "testing/image_file_writer.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "texture_conversion/zq_resil.hpp"

namespace {

namespace il = platform::image_library;
using meshfold::testing::LogCapture;
using meshfold::testing::TgaRows;
using Bytes = std::vector<uint8_t>;
using Dims = std::vector<uint32_t>;

// A 3 x 2 picture whose every byte differs, top row first.
const Bytes kRgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 110, 120, 130, 140, 150, 160, 170, 180, 190};
// The same six colours as kRgb with an alpha byte added. The alphas 255, 128, 0, 1, 2 and 3 cover
// both ends of the range and the small values where rounding shows.
const Bytes kRgba = {10,  20,  30,  255, 40,  50,  60,  128, 70,  80,  90,  0,
                     110, 120, 130, 1,   140, 150, 160, 2,   170, 180, 190, 3};

std::u16string u16(const std::string& text) { return platform::toUtf16(text); }

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// loaded straight away. Binary mode keeps newline bytes inside the picture as they are.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Width, height and bytes per pixel.
Dims dims(const ZQ::ResILImage& image) {
    uint32_t w = 0, h = 0, bpp = 0;
    image.getDimensions(w, h, bpp);
    return {w, h, bpp};
}

// Copies the image's memory as it lies, so the result also depends on the stored channel and row
// order.
Bytes pixelsOf(const ZQ::ResILImage& image) {
    const uint8_t* data = image.getData();
    return Bytes(data, data + image.getDataSize());
}

// Reads through pixelByte row by row, giving tightly packed bytes in the accessor's coordinates.
// Used where the test is about what a caller sees at (x, y).
Bytes pixelsOf(const ZQ::ResILImage& image, uint32_t width, uint32_t height, uint32_t bpp) {
    Bytes out;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < bpp; ++c)
                out.push_back(image.pixelByte(c, x, y));
    return out;
}

class ResIL : public ::testing::Test {
protected:
    // Built anew for each test. Once the library is initialised, the constructor finds it so and
    // returns at once.
    ZQ::ResILInterface resil;

    ZQ::ResILImagePtr loaded(const std::string& file) {
        ZQ::ResILImagePtr image = resil.createImage();
        // An EXPECT and not an ASSERT, because gtest's fatal assertions return without a value and
        // cannot be used in a function that returns one. After a failed load the test goes on with
        // the image as it is.
        EXPECT_TRUE(image->loadImage(file.data(), file.size()));
        return image;
    }
};

TEST_F(ResIL, TheLibraryIsInitialisedOnceWithUpperLeftOrigin) {
    EXPECT_EQ(il::il2IsInit(), il::IL_TRUE);
    // Recording starts after the fixture has built its own interface, so the list holds just the
    // calls caused by the second one.
    il::setCallRecording(true);
    il::clearRecordedCalls();
    {
        ZQ::ResILInterface second;
        ZQ::ResILImagePtr image = second.createImage(1, 1, 1);
        ASSERT_TRUE(image);
    }
    il::setCallRecording(false);
    const auto calls = il::recordedCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "il2Init"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "il2SetMemory"), 0);
    // Files load upper-left without a flip: a top-down and a bottom-up TGA give the same rows.
    for (TgaRows rows : {TgaRows::TopDown, TgaRows::BottomUp}) {
        ZQ::ResILImagePtr image = loaded(meshfold::testing::tgaFile(3, 2, 3, kRgb, rows));
        EXPECT_EQ(pixelsOf(*image), kRgb);
    }
}

// None of these files is created, so the answer comes from the name alone. The cases include an
// upper-case extension, a backslash as separator, and "h.png/file", where the dot belongs to a
// directory and must not count.
TEST_F(ResIL, IdentifiesTheFiveTypesByName) {
    const struct {
        const char* path;
        uint32_t type;
    } cases[] = {
        {"a.png", ZQ::ResILFileType::PNG},          {"dir\\B.TGA", ZQ::ResILFileType::TGA},
        {"c.jpeg", ZQ::ResILFileType::JPEG},        {"c.jpg", ZQ::ResILFileType::JPEG},
        {"d/e.bmp", ZQ::ResILFileType::BMP},        {"f.dds", ZQ::ResILFileType::DDS},
        {"g.gif", ZQ::ResILFileType::Unknown},      {"noextension", ZQ::ResILFileType::Unknown},
        {"h.png/file", ZQ::ResILFileType::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resil.identifyFileFormat(u16(c.path).c_str()), c.type) << c.path;
    // The library knows GIF; the wrapper still answers unknown for it.
    EXPECT_EQ(il::il2DetermineType(u"g.gif"), il::IL_GIF);
}

TEST_F(ResIL, CreatesEmptyAndSizedImages) {
    ZQ::ResILImagePtr empty = resil.createImage();
    uint32_t w = 0, h = 0, bpp = 0, bpc = 0;
    empty->getDimensions(w, h, bpp, bpc);
    EXPECT_EQ((Dims{w, h, bpp, bpc}), (Dims{1, 1, 4, 1}));
    EXPECT_EQ(empty->name(), "");

    // Four bytes per pixel give a stride of 5 * 4 = 20 bytes and 20 * 3 = 60 bytes in all, which
    // start out as zero.
    ZQ::ResILImagePtr sized = resil.createImage(5, 3, 1);
    EXPECT_EQ(dims(*sized), (Dims{5, 3, 4}));
    EXPECT_EQ(sized->getStride(), 20u);
    EXPECT_EQ(sized->getDataSize(), 60u);
    EXPECT_EQ(sized->getFormat(), il::IL_RGBA);
    EXPECT_EQ(sized->getScalarType(), il::IL_UNSIGNED_BYTE);
    EXPECT_EQ(pixelsOf(*sized), Bytes(60, 0));

    EXPECT_FALSE(resil.createImage(0, 3, 1));
    // 65536 * 65536 is 2^32, which wraps to 0 in 32-bit arithmetic, so the size has to be refused
    // and not computed into a tiny buffer.
    EXPECT_FALSE(resil.createImage(65536, 65536, 1));
}

TEST_F(ResIL, LoadsFilesAndMemoryNamingThePath) {
    meshfold::testing::TempDir dir;
    const std::string tgaPath = dir.join("pic.tga");
    const std::string pngPath = dir.join("pic.png");
    // The TGA is stored bottom row first and the pixels are still expected top row first, so this
    // also covers the row order for files read from disk.
    writeFile(tgaPath, meshfold::testing::tgaFile(3, 2, 4, kRgba, TgaRows::BottomUp));
    writeFile(pngPath, meshfold::testing::pngFile(3, 2, 3, kRgb));

    ZQ::ResILImagePtr image = resil.createImage();
    ASSERT_TRUE(image->loadImage(u16(tgaPath).c_str()));
    EXPECT_EQ(image->name(), tgaPath);
    EXPECT_EQ(image->getFormat(), il::IL_RGBA);
    EXPECT_EQ(pixelsOf(*image), kRgba);

    // The same image object is loaded again: the second file replaces the name, the format and the
    // pixels of the first.
    ASSERT_TRUE(image->loadImage(u16(pngPath).c_str()));
    EXPECT_EQ(image->name(), pngPath);
    EXPECT_EQ(image->getFormat(), il::IL_RGB);
    EXPECT_EQ(pixelsOf(*image), kRgb);

    // A failed load keeps the name; a load from memory clears it.
    EXPECT_FALSE(image->loadImage(u16(dir.join("missing.png")).c_str()));
    EXPECT_EQ(image->name(), pngPath);
    const std::string tga = meshfold::testing::tgaFile(3, 2, 3, kRgb, TgaRows::TopDown);
    // A TGA header takes 18 bytes, so 17 cannot even hold the header.
    EXPECT_FALSE(image->loadImage(tga.data(), 17));
    EXPECT_EQ(image->name(), pngPath);
    ASSERT_TRUE(image->loadImage(tga.data(), tga.size()));
    EXPECT_EQ(image->name(), "");
    EXPECT_EQ(pixelsOf(*image), kRgb);
}

TEST_F(ResIL, RefusesFilesItCannotDecode) {
    const std::string png = meshfold::testing::pngFile(3, 2, 3, kRgb);
    // Cuts off the closing 12-byte IEND chunk and the 8 bytes before it, so the signature and
    // header are still valid and the failure comes later in the file.
    std::string truncated = png.substr(0, png.size() - 20);
    std::string gif = "GIF89a";
    gif.append(40, '\0');
    // Four bytes of magic and 124 zero bytes are as long as a DDS magic and header together, but
    // the header fields hold nothing usable.
    std::string dds = "DDS ";
    dds.append(124, '\0');
    std::string huge = meshfold::testing::tgaFile(1, 1, 3, {1, 2, 3}, TgaRows::TopDown);
    // Bytes 12 to 15 of a TGA header are the width and height, two bytes each, and 0x7F7F is
    // 32639. At three bytes per pixel that claims about 3.2 GB, while the file carries a single
    // pixel.
    huge[12] = huge[13] = huge[14] = huge[15] = '\x7F'; // 32639 x 32639
    for (const std::string& file : {truncated, gif, dds, huge, std::string("not an image at all")}) {
        // Starting from 2 x 2 makes a partly applied load visible, since an empty image would be 1
        // x 1.
        ZQ::ResILImagePtr image = resil.createImage(2, 2, 1);
        EXPECT_FALSE(image->loadImage(file.data(), file.size()));
        EXPECT_EQ(dims(*image), (Dims{2, 2, 4})) << "the image is left as it was";
    }
}

TEST_F(ResIL, ImagesOfTheOtherOriginAreFlippedOnLoad) {
    // With the library set to the lower-left origin, the loaded picture has to be turned over so
    // that row 0 is still the top row.
    ASSERT_EQ(il::il2SetInteger(il::IL_ORIGIN_MODE, il::IL_ORIGIN_LOWER_LEFT), il::IL_TRUE);
    il::setCallRecording(true);
    il::clearRecordedCalls();
    ZQ::ResILImagePtr image = loaded(meshfold::testing::pngFile(3, 2, 3, kRgb));
    il::setCallRecording(false);
    // The origin mode outlives this test, so it goes back before the checks. Otherwise later loads
    // in the same process would run with the wrong origin.
    il::il2SetInteger(il::IL_ORIGIN_MODE, il::IL_ORIGIN_UPPER_LEFT);
    const auto calls = il::recordedCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ilu2FlipImage"), calls.end());
    EXPECT_EQ(pixelsOf(*image, 3, 2, 3), kRgb);
}

// setData labels the caller's bytes with the library format of the mapping; X8R8G8B8 then
// drops the unused fourth byte.
TEST_F(ResIL, SetDataMapsFormats) {
    const Bytes four = {1, 2, 3, 4, 5, 6, 7, 8};
    // The same two pixels as `four` without their fourth bytes, 4 and 8. It serves both as
    // three-byte input and as the result expected for X8R8G8B8.
    const Bytes three = {1, 2, 3, 5, 6, 7};
    const struct {
        ari::ResourceFormat format;
        const Bytes& input;
        uint32_t libraryFormat;
        uint32_t bpp;
        Bytes pixels;
    } cases[] = {
        {ari::ResourceFormat::A8R8G8B8, four, il::IL_BGRA, 4, four},
        {ari::ResourceFormat::X8R8G8B8, four, il::IL_BGR, 3, three},
        {ari::ResourceFormat::R8G8B8, three, il::IL_BGR, 3, three},
        {ari::ResourceFormat::A8B8G8R8, four, il::IL_RGBA, 4, four},
    };
    for (const auto& c : cases) {
        ZQ::ResILImagePtr image = resil.createImage();
        // Every input holds two pixels in one row, so half its size is the bytes per pixel: 8 / 2
        // = 4 or 6 / 2 = 3. The row pitch passed below is then 8 or 6.
        const uint32_t inputBpp = static_cast<uint32_t>(c.input.size() / 2);
        ASSERT_TRUE(image->setData(c.input, 2 * inputBpp, 2, 1, c.format)) << int(c.format);
        EXPECT_EQ(dims(*image), (Dims{2, 1, c.bpp}));
        EXPECT_EQ(image->getFormat(), c.libraryFormat);
        EXPECT_EQ(pixelsOf(*image), c.pixels);
    }
}

TEST_F(ResIL, SetDataRefusesOtherFormats) {
    const Bytes pixels(16, 7);
    // Both are real formats that setData has no mapping for. X8B8G8R8 is accepted by setFormat, so
    // the two lists must not be taken for one.
    for (ari::ResourceFormat format : {ari::ResourceFormat::G16R16, ari::ResourceFormat::X8B8G8R8}) {
        LogCapture log;
        ZQ::ResILImagePtr image = resil.createImage(1, 1, 1);
        EXPECT_FALSE(image->setData(pixels, 8, 2, 2, format));
        EXPECT_EQ(log.text(), "ERROR: ResILImage::setData only A8R8G8B8, X8R8G8B8 A8B8G8R8 and R8G8B8 image formats "
                              "are supported\n");
        // The image still holds its single zeroed RGBA pixel, so the refusal came before anything
        // was resized or copied.
        EXPECT_EQ(pixelsOf(*image), Bytes(4, 0));
    }
}

TEST_F(ResIL, SetDataOfAnImpossibleSizeCopiesNothing) {
    const Bytes pixels(16, 7);
    ZQ::ResILImagePtr image = resil.createImage(1, 1, 1);
    // The 16 bytes given would be enough for these sizes, so it is the zero width, and then the
    // zero height, that causes the refusal.
    EXPECT_FALSE(image->setData(pixels, 8, 0, 2, ari::ResourceFormat::A8R8G8B8));
    EXPECT_FALSE(image->setData(pixels, 8, 2, 0, ari::ResourceFormat::X8R8G8B8));
    EXPECT_EQ(pixelsOf(*image), Bytes(4, 0));
}

// Rows are read only from the bytes given: rows that run past them, or a pitch shorter than a row,
// are refused before the image changes.
TEST_F(ResIL, SetDataRefusesRowsPastItsPixels) {
    // The bytes needed are (height - 1) * rowPitch plus one row of pixels, as the last row may
    // lack its padding. For 3 x 3 X8R8G8B8 at a pitch of 16 that is 2 * 16 + 12 = 44. X8R8G8B8
    // counts four bytes per input pixel although the image ends up with three. The last case has
    // bytes to spare and is refused because its pitch of 8 is below the row's 16.
    const struct {
        const char* name;
        size_t bytes;
        uint32_t rowPitch, width, height;
        ari::ResourceFormat format;
        const char* logged;
    } cases[] = {
        {"a pitch of rows for a one-row block", 16, 16, 4, 4, ari::ResourceFormat::A8R8G8B8,
         "4 rows of 16 bytes, 16 bytes apart, need 64 bytes; the pixels hold 16"},
        {"the last row one byte short", 63, 16, 4, 4, ari::ResourceFormat::A8R8G8B8,
         "4 rows of 16 bytes, 16 bytes apart, need 64 bytes; the pixels hold 63"},
        {"padded rows, the last one short", 40, 16, 3, 3, ari::ResourceFormat::X8R8G8B8,
         "3 rows of 12 bytes, 16 bytes apart, need 44 bytes; the pixels hold 40"},
        {"three-byte pixels one byte short", 8, 9, 3, 1, ari::ResourceFormat::R8G8B8,
         "1 rows of 9 bytes, 9 bytes apart, need 9 bytes; the pixels hold 8"},
        {"a pitch shorter than a row", 64, 8, 4, 2, ari::ResourceFormat::A8R8G8B8,
         "2 rows of 16 bytes, 8 bytes apart, need 24 bytes; the pixels hold 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pixels(c.bytes, 7);
        ZQ::ResILImagePtr image = resil.createImage(1, 1, 1);
        LogCapture log;
        EXPECT_FALSE(image->setData(pixels, c.rowPitch, c.width, c.height, c.format));
        EXPECT_EQ(log.text(), std::string("ERROR: ResILImage::setData - ") + c.logged + "\n");
        EXPECT_EQ(dims(*image), (Dims{1, 1, 4}));
        EXPECT_EQ(pixelsOf(*image), Bytes(4, 0));
    }
    // Exactly the bytes the rows need, the last row without its padding.
    const Bytes exact(44, 9);
    // The 44 bytes are two pitches of 16 and a last row of 12. The image keeps 3 * 12 = 36 of
    // them, without the padding.
    ZQ::ResILImagePtr image = resil.createImage();
    EXPECT_TRUE(image->setData(exact, 16, 3, 3, ari::ResourceFormat::A8R8G8B8));
    EXPECT_EQ(pixelsOf(*image), Bytes(36, 9));
}

// The render context copies a read-back A8R8G8B8 surface: rows at the locked box's row pitch,
// padding included in the pitch but not in the image.
TEST_F(ResIL, CopiesALockedTextureBoxIntoAnImage) {
    const uint32_t width = 3, height = 2, rowPitch = 16;
    // The pitch is 16 and a row takes 12 bytes, so 4 bytes per row stay 0xEE. If padding were
    // copied, that value would show up in the image.
    Bytes surface(rowPitch * height, 0xEE);
    Bytes expected;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t i = 0; i < width * 4; ++i) {
            // Row 0 holds 0 to 11 and row 1 holds 50 to 61, so a mixed-up row or a wrong pitch
            // changes the result.
            surface[y * rowPitch + i] = uint8_t(y * 50 + i);
            expected.push_back(uint8_t(y * 50 + i));
        }
    ari::LockedTextureBox box;
    box.data_ = surface.data();
    box.dataSize_ = surface.size();
    box.rowPitch_ = rowPitch;
    box.slicePitch_ = surface.size();

    ZQ::ResILImagePtr image = resil.createImage();
    ASSERT_TRUE(image->setData({static_cast<const uint8_t*>(box.data_), box.dataSize_}, uint32_t(box.rowPitch_), width,
                               height, ari::ResourceFormat::A8R8G8B8));
    EXPECT_EQ(dims(*image), (Dims{3, 2, 4}));
    EXPECT_EQ(pixelsOf(*image), expected);
    // Row 1, pixel 2, channel 2 is 50 + 2 * 4 + 2 = 60. Red is channel 2 because setData labels
    // A8R8G8B8 as BGRA.
    EXPECT_EQ(image->pixelByte(2, 2, 1), 60); // red of the last pixel
}

// setFormat's mapping is not setData's: A8R8G8B8 becomes RGBA here and BGRA there.
TEST_F(ResIL, SetFormatMapsFormats) {
    const struct {
        ari::ResourceFormat format;
        uint32_t libraryFormat;
        Bytes firstPixel; // of a BGRA pixel 1, 2, 3, 4
    } cases[] = {
        {ari::ResourceFormat::R8G8B8, il::IL_RGB, {3, 2, 1}},
        {ari::ResourceFormat::A8R8G8B8, il::IL_RGBA, {3, 2, 1, 4}},
        {ari::ResourceFormat::X8R8G8B8, il::IL_RGBA, {3, 2, 1, 4}},
        {ari::ResourceFormat::A8B8G8R8, il::IL_BGRA, {1, 2, 3, 4}},
        {ari::ResourceFormat::X8B8G8R8, il::IL_BGRA, {1, 2, 3, 4}},
    };
    const Bytes bgra = {1, 2, 3, 4};
    for (const auto& c : cases) {
        ZQ::ResILImagePtr image = resil.createImage();
        // Each case starts from the same BGRA pixel. Going to RGBA swaps the first and third
        // bytes, going to RGB also drops the 4, and the two formats mapped to BGRA leave the bytes
        // alone.
        ASSERT_TRUE(image->setData(bgra, 4, 1, 1, ari::ResourceFormat::A8R8G8B8));
        EXPECT_EQ(image->getFormat(), il::IL_BGRA);
        ASSERT_TRUE(image->setFormat(c.format));
        EXPECT_EQ(image->getFormat(), c.libraryFormat);
        EXPECT_EQ(pixelsOf(*image), c.firstPixel);
    }
    LogCapture log;
    ZQ::ResILImagePtr image = resil.createImage();
    EXPECT_FALSE(image->setFormat(ari::ResourceFormat::G16R16));
    EXPECT_EQ(log.text(), "ERROR: ResILImage::setData only A8R8G8B8, A8B8G8R8 and X8R8G8B8, X8B8G8R8image formats "
                          "are supported\n");
}

// Pixel memory that is never there.
void* refuseAllocation(std::size_t) { return nullptr; }
// Goes with refuseAllocation, which hands out nothing that would have to be released.
void releaseNothing(void*) {}

// A conversion the library refuses (a picture of more than 64 Mi pixels grows past its size limit
// from three bytes a pixel to four; here no memory is given at all) is an ERROR and a false result,
// and the image keeps its pixels.
TEST_F(ResIL, SetFormatReportsARefusedConversion) {
    // The picture has to be decoded before the refusing functions go in, because loading needs
    // pixel memory itself.
    ZQ::ResILImagePtr image = loaded(meshfold::testing::pngFile(3, 2, 3, kRgb));
    LogCapture log;
    ASSERT_EQ(il::il2SetMemory(refuseAllocation, releaseNothing), il::IL_TRUE);
    // The result is kept in a variable so that the refusing functions are taken out again before
    // anything is checked.
    const bool converted = image->setFormat(ari::ResourceFormat::A8R8G8B8);
    il::il2SetMemory(nullptr, nullptr);
    EXPECT_FALSE(converted);
    EXPECT_EQ(log.text(), "ERROR: ResILImage::setFormat - the image could not be converted\n");
    EXPECT_EQ(image->getFormat(), il::IL_RGB);
    EXPECT_EQ(pixelsOf(*image), kRgb);
}

TEST_F(ResIL, ResizesWithTheThreeFilters) {
    // Nearest keeps the picked pixels exactly.
    ZQ::ResILImagePtr image = loaded(meshfold::testing::pngFile(3, 2, 3, kRgb));
    // Doubling both sides makes each source pixel a 2 x 2 block, so output (x, y) must equal
    // source (x / 2, y / 2). Output (5, 3) comes from source (2, 1), whose first byte is at (1 * 3
    // + 2) * 3 = 15 and holds 170.
    image->resize(6, 4, ZQ::ResILFilter::Nearest);
    EXPECT_EQ(dims(*image), (Dims{6, 4, 3}));
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                EXPECT_EQ(image->pixelByte(c, x, y), kRgb[((y / 2) * 3 + x / 2) * 3 + c]);
    // Box and Lanczos-3 keep a plain colour plain.
    for (uint32_t filter : {ZQ::ResILFilter::Box, ZQ::ResILFilter::Lanczos3}) {
        ZQ::ResILImagePtr plain = resil.createImage(8, 8, 1);
        // 0.2, 0.4, 0.6 and 1.0 times 255 are exactly 51, 102, 153 and 255, so rounding plays no
        // part in the comparison below.
        plain->clear(0.2f, 0.4f, 0.6f, 1.0f);
        plain->resize(3, 5, filter);
        EXPECT_EQ(dims(*plain), (Dims{3, 5, 4}));
        // The 3 x 5 result has 15 pixels of four bytes each, and all of them must still have the
        // clear colour.
        for (uint32_t i = 0; i < 15; ++i)
            EXPECT_EQ(Bytes(plain->getData() + i * 4, plain->getData() + i * 4 + 4), (Bytes{51, 102, 153, 255}));
    }
}

TEST_F(ResIL, AnUnknownFilterReachesTheLibraryAsInvalid) {
    ZQ::ResILImagePtr image = loaded(meshfold::testing::pngFile(3, 2, 3, kRgb));
    il::setCallRecording(true);
    il::clearRecordedCalls();
    image->resize(4, 4, 5);
    il::setCallRecording(false);
    // The refusal comes from the library: the wrapper still makes its one ilu2Scale call, with a
    // depth of 1, and does nothing afterwards.
    EXPECT_EQ(il::recordedCalls(), (std::vector<std::string>{"ilu2Scale 4 4 1 0x0501"}));
    EXPECT_EQ(pixelsOf(*image), kRgb) << "the refused scale leaves the image";
}

TEST_F(ResIL, ResizeFlattensAVolumeFirst) {
    // A depth of 2 makes this a volume, which takes the longer road through resize.
    ZQ::ResILImagePtr image = resil.createImage(2, 2, 2);
    image->clear(1.0f, 0.0f, 0.0f, 1.0f);
    il::setCallRecording(true);
    il::clearRecordedCalls();
    image->resize(4, 4, ZQ::ResILFilter::Nearest);
    il::setCallRecording(false);
    // The whole list is compared, so the order counts. A temporary image is made, the first scale
    // names the volume's own 2 2 2, the result is converted and overlaid, and the temporary is
    // deleted. Then comes the requested scale to 4 4 1, with a depth of 1 as for a flat picture.
    EXPECT_EQ(il::recordedCalls(), (std::vector<std::string>{
                                       "il2GenImage",
                                       "il2Disable 0x0636",
                                       "ilu2Scale 2 2 2 0x2601",
                                       "il2ConvertImage 0x80E1 0x1401",
                                       "il2OverlayImage 0 0 0",
                                       "il2DeleteImage",
                                       "ilu2Scale 4 4 1 0x2601",
                                   }));
    EXPECT_EQ(dims(*image), (Dims{4, 4, 4}));
    EXPECT_EQ(image->getFormat(), il::IL_BGRA);
    // The volume was cleared to opaque red as RGBA. The flattened image is BGRA, so red is now the
    // third byte: 0, 0, 255, 255.
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(Bytes(image->getData() + i * 4, image->getData() + i * 4 + 4), (Bytes{0, 0, 255, 255}));
}

TEST_F(ResIL, AFlatteningThatFailsKeepsThePicture) {
    ZQ::ResILImagePtr image = resil.createImage(2, 2, 2);
    image->clear(0.0f, 1.0f, 0.0f, 1.0f);
    // Filter 7 is not one the wrapper knows, so the scaling fails while the volume is being
    // flattened. The resize to 4 x 4 must then not go ahead on half-finished data.
    image->resize(4, 4, 7);
    EXPECT_EQ(dims(*image), (Dims{2, 2, 4}));
    // Green has the same bytes in RGBA and in BGRA, so this check does not depend on the channel
    // order.
    EXPECT_EQ(pixelsOf(*image, 2, 2, 4), (Bytes{0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255}));
}

TEST_F(ResIL, ScalesAlphaAndKeepsTheChannelType) {
    ZQ::ResILImagePtr image = loaded(meshfold::testing::pngFile(3, 2, 4, kRgba));
    image->scaleAlpha(0.5f);
    EXPECT_EQ(image->getScalarType(), il::IL_UNSIGNED_BYTE);
    Bytes expected = kRgba;
    // Alpha is every fourth byte, starting at index 3. std::lround rounds halves away from zero,
    // so 255 becomes 128 (from 127.5), 1 becomes 1 (from 0.5) and 3 becomes 2 (from 1.5).
    for (size_t i = 3; i < expected.size(); i += 4)
        expected[i] = uint8_t(std::lround(expected[i] * 0.5));
    EXPECT_EQ(pixelsOf(*image), expected);
    // Without alpha there is nothing to scale.
    ZQ::ResILImagePtr rgb = loaded(meshfold::testing::pngFile(3, 2, 3, kRgb));
    // A factor of 2 would visibly change the bytes if the third colour channel were mistaken for
    // alpha.
    rgb->scaleAlpha(2.0f);
    EXPECT_EQ(pixelsOf(*rgb), kRgb);
}

TEST_F(ResIL, ClearsInTheImagesChannelOrder) {
    ZQ::ResILImagePtr rgba = resil.createImage(2, 1, 1);
    rgba->clear(1.0f, 0.0f, 0.2f, 0.5f);
    // 0.5 * 255 is 127.5 and is stored as 128, and 0.2 * 255 is 51.
    EXPECT_EQ(pixelsOf(*rgba), (Bytes{255, 0, 51, 128, 255, 0, 51, 128}));
    const Bytes bgra = {0, 0, 0, 0};
    ZQ::ResILImagePtr image = resil.createImage();
    ASSERT_TRUE(image->setData(bgra, 4, 1, 1, ari::ResourceFormat::A8R8G8B8));
    image->clear(1.0f, 0.0f, 0.2f, 0.5f);
    // clear takes its arguments as red, green, blue, alpha whatever the storage order, so in a
    // BGRA image the 51 for blue comes first and the 255 for red third.
    EXPECT_EQ(pixelsOf(*image), (Bytes{51, 0, 255, 128}));
}

TEST_F(ResIL, PixelAccess) {
    ZQ::ResILImagePtr image = loaded(meshfold::testing::pngFile(3, 2, 3, kRgb));
    // The arguments are channel, x, y. Channel 1 of pixel (2, 1) is at (1 * 3 + 2) * 3 + 1 = 16 in
    // kRgb, which holds 180.
    EXPECT_EQ(image->pixelByte(1, 2, 1), 180);
    EXPECT_FLOAT_EQ(image->pixel(1, 2, 1), 180 / 255.0f);
    EXPECT_TRUE(image->setPixelByte(1, 2, 1, 7));
    EXPECT_EQ(image->pixelByte(1, 2, 1), 7);
}

TEST_F(ResIL, PixelWritesOutsideTheImageAreRefused) {
    ZQ::ResILImagePtr image = loaded(meshfold::testing::pngFile(3, 2, 3, kRgb));
    LogCapture log;
    // The picture is 3 x 2 with 3 channels, so the first three calls each put a single index one
    // past its last valid value.
    EXPECT_FALSE(image->setPixelByte(3, 0, 0, 1));
    EXPECT_FALSE(image->setPixelByte(0, 3, 0, 1));
    EXPECT_FALSE(image->setPixelByte(0, 0, 2, 1));
    // A byte offset worked out from these coordinates would overflow 32 bits, so the indices have
    // to be checked against the dimensions first.
    EXPECT_FALSE(image->setPixelByte(0, 0xFFFFFFFF, 0xFFFFFFFF, 1));
    EXPECT_EQ(pixelsOf(*image), kRgb);
    EXPECT_TRUE(log.contains("ERROR: ResILImage::setPixelByte - channel 3 of pixel (0, 0) lies outside the image"));
    // An image without a library record refuses the write as well, where getDataSize on such an
    // image is fatal.
    ZQ::ResILImage none(nullptr);
    EXPECT_FALSE(none.setPixelByte(0, 0, 0, 1));
}

TEST_F(ResIL, ReadsOutsideTheImageAndUseWithoutARecordAreFatal) {
    ZQ::ResILImagePtr image = resil.createImage(2, 2, 1);
    // Valid indices for a 2 x 2 RGBA image are 0 to 3 for the channel and 0 to 1 for x and y. Each
    // case exceeds one of them by one, so exactly one assertion can be the cause.
    const struct {
        uint32_t c, x, y;
        const char* text;
    } cases[] = {
        {4, 0, 0, "ASSERTION FAILED: c < image_->Bpp"},
        {0, 2, 0, "ASSERTION FAILED: x < image_->Width"},
        {0, 0, 2, "ASSERTION FAILED: y < image_->Height"},
    };
    for (const auto& c : cases) {
        // The block dies in a child process, so `image` stays usable for the next case. The death
        // test matches against standard error, which is why the child first sends its log there.
        EXPECT_DEATH(
            {
                meshfold::testing::logToStandardError();
                image->pixelByte(c.c, c.x, c.y);
            },
            meshfold::testing::literalPattern(c.text));
    }
    ZQ::ResILImage none(nullptr);
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            none.getDataSize();
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: image_"));
}

TEST_F(ResIL, WithoutARecordClearAndBlockSavingFailQuietly) {
    ZQ::ResILImage none(nullptr);
    // clear returns nothing, so the point is that it comes back at all and does not assert as
    // getDataSize does without a record.
    none.clear(1.0f, 1.0f, 1.0f, 1.0f);
    LogCapture log;
    // Without a record there is no size to ask for, so saving ends at the same error as for a type
    // the library cannot write.
    EXPECT_FALSE(none.saveImageToBinaryBlock(ZQ::ResILFileType::PNG));
    EXPECT_EQ(log.text(), "ERROR: ResILImage::saveToBinaryBlock - unable to determine size of image buffer\n");
}

// The "Must show" road: a TGA and a PNG load, convert between the listed formats, resize and
// save into a block that loads again with the same pixels.
TEST_F(ResIL, LoadConvertResizeSaveAndLoadAgain) {
    const std::string files[] = {
        meshfold::testing::tgaFile(3, 2, 4, kRgba, TgaRows::BottomUp),
        meshfold::testing::pngFile(3, 2, 3, kRgb),
    };
    for (const std::string& file : files) {
        ZQ::ResILImagePtr image = loaded(file);
        ASSERT_TRUE(image->setFormat(ari::ResourceFormat::A8R8G8B8));
        ASSERT_TRUE(image->setFormat(ari::ResourceFormat::A8B8G8R8));
        // This step drops the alpha channel and the next one brings back a fourth byte. The
        // comparison after saving therefore does not depend on a file type keeping the source's
        // own alpha.
        ASSERT_TRUE(image->setFormat(ari::ResourceFormat::R8G8B8));
        ASSERT_TRUE(image->setFormat(ari::ResourceFormat::X8R8G8B8));
        image->resize(5, 7, ZQ::ResILFilter::Box);
        // JPEG is left out because its compression is lossy and the pixels would not come back
        // equal.
        for (uint32_t type : {ZQ::ResILFileType::PNG, ZQ::ResILFileType::TGA, ZQ::ResILFileType::BMP}) {
            const SmartPointer<BinaryBlock> block = image->saveImageToBinaryBlock(type);
            ASSERT_TRUE(block);
            ZQ::ResILImagePtr again = resil.createImage();
            ASSERT_TRUE(again->loadImage(block->data(), size_t(block->len())));
            // The loaded format can differ with the file type, so both images are brought to the
            // same channel order and count before their bytes are compared.
            ASSERT_TRUE(again->setFormat(ari::ResourceFormat::X8R8G8B8));
            EXPECT_EQ(pixelsOf(*again, 5, 7, 4), pixelsOf(*image, 5, 7, 4)) << type;
        }
    }
}

TEST_F(ResIL, ABlockHoldsExactlyTheBytesWritten) {
    ZQ::ResILImagePtr image = loaded(meshfold::testing::pngFile(3, 2, 3, kRgb));
    image->resize(32, 32, ZQ::ResILFilter::Nearest);
    for (uint32_t type : {ZQ::ResILFileType::PNG, ZQ::ResILFileType::JPEG}) {
        const SmartPointer<BinaryBlock> block = image->saveImageToBinaryBlock(type);
        ASSERT_TRUE(block);
        // The library predicts an upper bound for compressed files; the block ends where the
        // file does.
        const auto* bytes = reinterpret_cast<const uint8_t*>(block->data());
        const size_t n = size_t(block->len());
        // A PNG ends with the IEND chunk: 4 bytes of length, 4 of type and 4 of checksum, which
        // puts the type 8 bytes before the end. A JPEG ends with the marker FF D9. Spare bytes
        // left in the block would move either one away from the end.
        if (type == ZQ::ResILFileType::PNG)
            EXPECT_EQ(std::string(block->data() + n - 8, 4), "IEND");
        else
            EXPECT_EQ((Bytes{bytes[n - 2], bytes[n - 1]}), (Bytes{0xFF, 0xD9}));
    }
}

TEST_F(ResIL, BlockSavingFailuresAreLogged) {
    ZQ::ResILImagePtr image = loaded(meshfold::testing::pngFile(3, 2, 3, kRgb));
    LogCapture log;
    // DDS is a type that identifyFileFormat recognises, but it cannot be saved into a block. It
    // fails with the same message as a type code that means nothing to the wrapper.
    EXPECT_FALSE(image->saveImageToBinaryBlock(ZQ::ResILFileType::DDS));
    EXPECT_FALSE(image->saveImageToBinaryBlock(0x1234));
    // Two identical lines, one for each refused call.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>(
                  2, "ERROR: ResILImage::saveToBinaryBlock - unable to determine size of image buffer\n")));
}

TEST_F(ResIL, SavesFilesByExtensionAndByType) {
    meshfold::testing::TempDir dir;
    ZQ::ResILImagePtr image = loaded(meshfold::testing::tgaFile(3, 2, 4, kRgba, TgaRows::TopDown));
    const std::string byName = dir.join("out.png");
    // The extension names no image type, so the file can only be written through the explicit
    // type, and reading it back cannot rely on the name either.
    const std::string byType = dir.join("out.data");
    ASSERT_TRUE(image->saveImage(u16(byName).c_str()));
    ASSERT_TRUE(image->saveImage(u16(byType).c_str(), ZQ::ResILFileType::TGA));
    for (const std::string& path : {byName, byType}) {
        ZQ::ResILImagePtr again = resil.createImage();
        ASSERT_TRUE(again->loadImage(u16(path).c_str()));
        EXPECT_EQ(pixelsOf(*again), kRgba) << path;
    }
    // Three separate reasons to fail: a type that is not written, an extension that is not known,
    // and a directory that does not exist and is not created.
    EXPECT_FALSE(image->saveImage(u16(dir.join("out.dds")).c_str()));
    EXPECT_FALSE(image->saveImage(u16(dir.join("out.unknown")).c_str()));
    EXPECT_FALSE(image->saveImage(u16(dir.join("missing/out.png")).c_str()));
}

TEST_F(ResIL, NoiseOfZeroMovesAUnitNormalByAtMostOneStep) {
    // Eight unit normals with x, y and z stored as 127.5 + 127.5 * n and a 9 as alpha: five along
    // the axes and three diagonals. 218 stands for about 0.71, 37 for about -0.71 and 201 for
    // about 0.58, so each normal has a length close to 1.
    const Bytes normals = {255, 128, 128, 9, 128, 128, 255, 9, 0,  128, 128, 9, 128, 0,   128, 9,
                           218, 218, 128, 9, 201, 201, 201, 9, 37, 218, 128, 9, 128, 128, 0,   9};
    ZQ::ResILImagePtr image = resil.createImage();
    ASSERT_TRUE(image->setData(normals, 32, 8, 1, ari::ResourceFormat::A8R8G8B8));
    // With no noise the bytes may still move by one, because a component of 0 falls between 127
    // and 128 and the normal is rounded again when it is stored.
    image->addNoiseToNormals(0.0f);
    const Bytes moved = pixelsOf(*image);
    for (size_t i = 0; i < normals.size(); ++i) {
        if (i % 4 == 3)
            EXPECT_EQ(moved[i], 9) << "alpha is kept";
        else
            EXPECT_LE(std::abs(int(moved[i]) - int(normals[i])), 1) << i;
    }
    // With noise the normals stay unit length.
    image->addNoiseToNormals(0.5f);
    for (size_t i = 0; i < normals.size(); i += 4) {
        float length = 0.0f;
        for (size_t c = 0; c < 3; ++c) {
            // Maps a byte back to the range -1 to 1: 0 gives -1 and 255 gives 1.
            const float n = (image->getData()[i + c] - 127.5f) / 127.5f;
            length += n * n;
        }
        // Noise changes the directions, so only the length can be checked. The tolerance leaves
        // room for byte rounding, where one step is 2 / 255 or about 0.008.
        EXPECT_NEAR(std::sqrt(length), 1.0f, 0.02f);
    }
}

TEST_F(ResIL, NoiseStoresTheEndsOfTheRangeAsZeroAnd255) {
    // The uniforms are passed in rather than drawn, so the outcome is exact and can be compared
    // byte for byte.
    const float uniforms[3] = {0.5f, 0.75f, 0.75f};
    uint8_t up[3] = {255, 0, 0};
    ZQ::detail::addNoiseToNormal(up, uniforms, 1.0f); // (1, 0, 0)
    EXPECT_EQ((Bytes{up[0], up[1], up[2]}), (Bytes{255, 127, 127}));
    // Differs from the first call in one input byte, 0 instead of 255, and the result's first byte
    // goes from 255 to 0. A value that ran past either end would wrap round in a byte and turn one
    // extreme into the other.
    uint8_t down[3] = {0, 0, 0};
    ZQ::detail::addNoiseToNormal(down, uniforms, 1.0f); // (-1, 0, 0)
    EXPECT_EQ((Bytes{down[0], down[1], down[2]}), (Bytes{0, 127, 127}));
}

TEST_F(ResIL, NoiseNeedsThreeBytesPerPixel) {
    // The record is made with three bytes per pixel and relabelled afterwards, so its buffer
    // really holds 2 * 3 = 6 bytes while the test runs.
    il::ILimage* record = il::il2NewImage(2, 1, 1, 3, 1);
    ASSERT_NE(record, nullptr);
    record->Bpp = 2; // a two-channel record, as the library may hold for other formats
    // Copied before the call and over the full SizeOfData, so a write anywhere in the buffer would
    // be noticed.
    const Bytes before(record->Data, record->Data + record->SizeOfData);
    ZQ::ResILImage image(record);
    LogCapture log;
    image.addNoiseToNormals(0.5f);
    EXPECT_EQ(Bytes(record->Data, record->Data + record->SizeOfData), before);
    EXPECT_EQ(log.text(), "ERROR: ResILImage::addNoiseToNormals - a normal needs 3 bytes per pixel, the image has 2\n");
    record->Bpp = 3; // so that the library deletes what it made
}

TEST_F(ResIL, NoiseArgumentsOutsideTheRangeAreFatal) {
    ZQ::ResILImagePtr image = resil.createImage(1, 1, 1);
    // The coefficient must lie between 0 and 1, both included. 1.5 breaks the upper bound, and the
    // pattern is the asserted condition as text, so rewording that condition means changing this
    // test too.
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            image->addNoiseToNormals(1.5f);
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: noiseCoef >= 0.0f && noiseCoef <= 1.0f"));
}

} // namespace
