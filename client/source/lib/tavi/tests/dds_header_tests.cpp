// DDS headers: the format tables read from files the test writer makes, the decoded fields of the
// kinds of texture, the headers the writer side forms (pinned byte for byte), and damaged headers,
// each refused with its ERROR and never more.
#include "tavi/textures/dds_header.hpp"

#include "resmgr/file_streamer.hpp"
#include "testing/dds_writer.hpp"
#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using ari::ResourceFormat;
using meshfold::testing::DdsFile;
using meshfold::testing::ddsFile;
using meshfold::testing::ddsFourCC;
using meshfold::testing::DdsKind;
using meshfold::testing::DdsPixelFormat;
using meshfold::testing::DdsTexture;
using meshfold::testing::LogCapture;
namespace DdsFormats = meshfold::testing::DdsFormats;

// Every read in these tests is given this name, and the expected log lines spell it out as
// maps/rock.dds, so changing it means changing those literals too.
const char* const kName = "maps/rock.dds";

// What one header read leaves behind. The position is the number of bytes consumed, so a test can
// tell a 128-byte header from a 148-byte one without looking at the payload.
struct ReadResult {
    bool ok;
    DDSHeader header;
    uint64_t position;
    std::string log;
};

// Reads a header from bytes held in memory and gathers all that a test wants to check. The capture
// is made before the streamer and takes messages from TRACE up, so an empty log means that the
// read logged nothing at all, not merely no error. Its format puts the level first, which is where
// the "ERROR: " in the expected strings comes from.
ReadResult readHeader(const std::string& bytes) {
    LogCapture log(ZQ::LogLevel::TRACE, "%l: %*%v");
    MemoryStreamer streamer(bytes.data(), bytes.size());
    ReadResult result{};
    result.ok = result.header.initWithFileStream(streamer, kName);
    // The streamer tells how much is left, so the position is found by subtraction: a plain file
    // with a payload of 32 bytes has 160 in all and 32 remaining after the header, which gives
    // 128.
    result.position = bytes.size() - streamer.remaining();
    result.log = log.text();
    return result;
}

// Wraps a pixel format in a small texture so that it can be read back through a whole header. The
// extents differ from each other and are multiples of 4, so block formats get whole blocks, two
// across and one down.
DdsFile withPixelFormat(const DdsPixelFormat& format) {
    DdsTexture texture;
    texture.format = format;
    texture.width = 8;
    texture.height = 4;
    return ddsFile(texture);
}

// The second value is the FourCC, kept at 0 so that the format can be found by flags, bit count
// and masks alone. The masks go in the order red, green, blue, alpha, which the copy into
// DDS_PIXELFORMAT below depends on.
DdsPixelFormat maskFormat(uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return {flags, 0, bits, {r, g, b, a}, 0, 0, 0};
}

// Flag 0x4 says that the FourCC is valid. The code is either four characters or a plain number
// such as 111, since old float formats are stored in the same word as a number.
DdsPixelFormat fourCCFormat(uint32_t code) { return {0x4, code, 0, {0, 0, 0, 0}, 0, 0, 0}; }

} // namespace

// Checks the two format tables. Each mask or FourCC row goes through a full header read and
// through formatFromPixelFormat directly, so both paths must agree; the DXGI rows go through the
// header's extension.
TEST(DDSHeaderFormats, MaskRowsFourCCsAndDxgiNumbers) {
    // The flags separate rows whose masks are the same: 0x41 with the 32-bit red mask 0xFF0000 is
    // A8R8G8B8, while 0x40 with those same masks is X8R8G8B8. The last rows show that a FourCC is
    // ignored when its flag is not set, so "DXT1" with flags 0 stays UNKNOWN.
    const struct {
        const char* name;
        DdsPixelFormat format;
        ResourceFormat expected;
    } cases[] = {
        {"A8R8G8B8", maskFormat(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), ResourceFormat::A8R8G8B8},
        {"A8B8G8R8", maskFormat(0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), ResourceFormat::A8B8G8R8},
        {"X8R8G8B8", maskFormat(0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), ResourceFormat::X8R8G8B8},
        {"X8B8G8R8", maskFormat(0x40, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), ResourceFormat::X8B8G8R8},
        {"A1R5G5B5", maskFormat(0x41, 16, 0x7C00, 0x3E0, 0x1F, 0x8000), ResourceFormat::A1R5G5B5},
        {"A2B10G10R10", maskFormat(0x41, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000), ResourceFormat::A2B10G10R10},
        {"R8G8B8", maskFormat(0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0), ResourceFormat::R8G8B8},
        {"R5G6B5", maskFormat(0x40, 16, 0xF800, 0x7E0, 0x1F, 0), ResourceFormat::R5G6B5},
        {"A8", maskFormat(0x2, 8, 0, 0, 0, 0xFF), ResourceFormat::A8},
        {"L8", maskFormat(0x20000, 8, 0xFF, 0, 0, 0), ResourceFormat::L8},
        {"A8L8", maskFormat(0x20001, 16, 0xFF, 0, 0, 0xFF00), ResourceFormat::A8L8},
        {"L16", maskFormat(0x20000, 16, 0xFFFF, 0, 0, 0), ResourceFormat::L16},
        // The X8 rows need the alpha mask the writer gives them; flags must be equal, not contained.
        {"RGB32 without alpha mask", maskFormat(0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0), ResourceFormat::UNKNOWN},
        {"RGB flags with an extra bit", maskFormat(0x140, 24, 0xFF0000, 0xFF00, 0xFF, 0), ResourceFormat::UNKNOWN},
        {"DXT1", fourCCFormat(ddsFourCC("DXT1")), ResourceFormat::BC1_UNORM},
        {"DXT2", fourCCFormat(ddsFourCC("DXT2")), ResourceFormat::BC2_UNORM},
        {"DXT3", fourCCFormat(ddsFourCC("DXT3")), ResourceFormat::BC2_UNORM},
        {"DXT4", fourCCFormat(ddsFourCC("DXT4")), ResourceFormat::BC3_UNORM},
        {"DXT5", fourCCFormat(ddsFourCC("DXT5")), ResourceFormat::BC3_UNORM},
        {"BC4U", fourCCFormat(ddsFourCC("BC4U")), ResourceFormat::BC4_UNORM},
        {"ATI1", fourCCFormat(ddsFourCC("ATI1")), ResourceFormat::BC4_UNORM},
        {"BC4S", fourCCFormat(ddsFourCC("BC4S")), ResourceFormat::BC4_SNORM},
        {"BC5U", fourCCFormat(ddsFourCC("BC5U")), ResourceFormat::BC5_UNORM},
        {"ATI2", fourCCFormat(ddsFourCC("ATI2")), ResourceFormat::BC5_UNORM},
        {"111", fourCCFormat(111), ResourceFormat::R16F},
        {"112", fourCCFormat(112), ResourceFormat::G16R16F},
        {"113", fourCCFormat(113), ResourceFormat::A16B16G16R16F},
        {"114", fourCCFormat(114), ResourceFormat::R32F},
        {"115", fourCCFormat(115), ResourceFormat::G32R32F},
        {"116", fourCCFormat(116), ResourceFormat::A32B32G32R32F},
        {"another FourCC", fourCCFormat(ddsFourCC("BC6H")), ResourceFormat::UNKNOWN},
        {"FourCC without its flag", {0, ddsFourCC("DXT1"), 0, {0, 0, 0, 0}, 0, 0, 0}, ResourceFormat::UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DdsFile file = withPixelFormat(c.format);
        const ReadResult read = readHeader(file.bytes());
        EXPECT_EQ(read.header.format_, c.expected);
        // An unknown format is what makes the whole read fail, so the result follows from the
        // expected format and needs no column of its own.
        EXPECT_EQ(read.ok, c.expected != ResourceFormat::UNKNOWN);
        if (c.expected == ResourceFormat::UNKNOWN)
            EXPECT_EQ(read.log, "ERROR: [DDS] Unknown resource format: maps/rock.dds\n");
        else
            EXPECT_EQ(read.log, "");
        // Builds the structure by hand with its own size of 32 and empty masks. The copy on the
        // next line then fills all four masks at once from dwRBitMask on, which needs the mask
        // fields to lie next to each other in the order red, green, blue, alpha.
        DDS_PIXELFORMAT pf{32, c.format.flags, c.format.fourCC, c.format.bits, 0, 0, 0, 0};
        std::memcpy(&pf.dwRBitMask, c.format.masks, sizeof c.format.masks);
        EXPECT_EQ(DDSHeader::formatFromPixelFormat(pf), c.expected);
    }

    // The refused numbers 29 and 99 are direct neighbours of the accepted 28 and 98. A lookup that
    // worked by ranges or took the nearest entry would fail here.
    const struct {
        uint32_t dxgi;
        ResourceFormat expected;
    } dxgiCases[] = {
        {2, ResourceFormat::A32B32G32R32F}, {10, ResourceFormat::A16B16G16R16F},
        {11, ResourceFormat::A16B16G16R16}, {12, ResourceFormat::A16B16G16R16UINT},
        {28, ResourceFormat::A8B8G8R8},     {34, ResourceFormat::G16R16F},
        {36, ResourceFormat::G16R16_UINT},  {54, ResourceFormat::R16F},
        {57, ResourceFormat::R16_UINT},     {61, ResourceFormat::L8},
        {71, ResourceFormat::BC1_UNORM},    {74, ResourceFormat::BC2_UNORM},
        {77, ResourceFormat::BC3_UNORM},    {80, ResourceFormat::BC4_UNORM},
        {81, ResourceFormat::BC4_SNORM},    {83, ResourceFormat::BC5_UNORM},
        {87, ResourceFormat::A8R8G8B8},     {95, ResourceFormat::BC6H_UF16},
        {96, ResourceFormat::BC6H_SF16},    {98, ResourceFormat::BC7_UNORM},
        {0, ResourceFormat::UNKNOWN},       {99, ResourceFormat::UNKNOWN},
        {29, ResourceFormat::UNKNOWN},
    };
    for (const auto& c : dxgiCases) {
        SCOPED_TRACE(c.dxgi);
        // Starting from a format that already needs the extension keeps the "DX10" FourCC in the
        // pixel format; the DXGI number is then the one thing that changes from case to case.
        DdsPixelFormat format = DdsFormats::DX10_BC1;
        format.dxgiFormat = c.dxgi;
        // A dxgi number of 0 still makes the writer add the extension: force it.
        DdsFile file = withPixelFormat(format);
        // The five words are the DXGI number, the dimension (3 for 2D), the misc flag, the array
        // size and the second misc flags. The array size has to be 1 here, because 0 would be
        // refused for a reason of its own.
        file.dx10 = std::vector<uint32_t>{c.dxgi, 3, 0, 1, 0};
        const ReadResult read = readHeader(file.bytes());
        EXPECT_EQ(read.header.format_, c.expected);
        EXPECT_EQ(read.ok, c.expected != ResourceFormat::UNKNOWN);
        // 148 is 4 bytes of magic, 124 of header and 20 of extension. It holds for the unknown
        // numbers as well: the extension is consumed before the format is judged.
        EXPECT_EQ(read.position, 148u);
    }
}

// Checks how the header words become fields, mostly by bending a word that the writer got right.
// Every row here is a header that must be accepted, and accepted silently.
TEST(DDSHeaderRead, KindsOfTextureDecode) {
    // The depth is 0 for anything but a volume, and the mip count is 0 when the header declares no
    // chain. The header bytes are 128, or 148 when the extension was read.
    struct Expected {
        DDSHeader::DDSTextureType type;
        ResourceFormat format;
        uint32_t mipCount, width, height, depth, arraySize, hqMips;
        bool bc7Prep;
        uint64_t headerBytes;
    };
    // Several rows set the caps words by hand. One face bit (0x400) is enough for a cube, and cube
    // bits win over the depth flag: 0xFE00 on a volume file gives a cube of depth 0. The cube row
    // stores a height of 3 beside a width of 16 and expects 16 for both. The mip count of 4 is
    // dropped with caps 0x1000 but taken with 0x1008, which adds the COMPLEX bit.
    const struct {
        const char* name;
        DdsTexture texture;
        std::function<void(DdsFile&)> edit;
        Expected expected;
    } cases[] = {
        {"2D with mips",
         {DdsKind::Texture2D, DdsFormats::A8R8G8B8, 256, 128, 1, 9},
         nullptr,
         {DDSHeader::TYPE_2D, ResourceFormat::A8R8G8B8, 9, 256, 128, 0, 1, 0, false, 128}},
        {"2D array",
         {DdsKind::Texture2D, DdsFormats::DX10_BC1, 64, 32, 1, 7, 3},
         nullptr,
         {DDSHeader::TYPE_2D, ResourceFormat::BC1_UNORM, 7, 64, 32, 0, 3, 0, false, 148}},
        {"cube reads its height as its width",
         {DdsKind::Cube, DdsFormats::BC1, 16, 16, 1, 5},
         [](DdsFile& f) { f.header[meshfold::testing::kDdsHeight] = 3; },
         {DDSHeader::TYPE_CUBE, ResourceFormat::BC1_UNORM, 5, 16, 16, 0, 1, 0, false, 128}},
        {"one face bit is a cube",
         {DdsKind::Texture2D, DdsFormats::L8, 8, 8},
         [](DdsFile& f) { f.header[meshfold::testing::kDdsCaps2] = 0x400; },
         {DDSHeader::TYPE_CUBE, ResourceFormat::L8, 0, 8, 8, 0, 1, 0, false, 128}},
        {"volume",
         {DdsKind::Volume, DdsFormats::R32F, 8, 4, 2, 3},
         nullptr,
         {DDSHeader::TYPE_VOLUME, ResourceFormat::R32F, 3, 8, 4, 2, 1, 0, false, 128}},
        {"cube bits and the depth flag make a cube",
         {DdsKind::Volume, DdsFormats::L8, 8, 8, 4},
         [](DdsFile& f) { f.header[meshfold::testing::kDdsCaps2] = 0xFE00; },
         {DDSHeader::TYPE_CUBE, ResourceFormat::L8, 0, 8, 8, 0, 1, 0, false, 128}},
        {"no mip caps: no mip count",
         {DdsKind::Texture2D, DdsFormats::L8, 8, 8, 1, 4},
         [](DdsFile& f) { f.header[meshfold::testing::kDdsCaps] = 0x1000; },
         {DDSHeader::TYPE_2D, ResourceFormat::L8, 0, 8, 8, 0, 1, 0, false, 128}},
        {"COMPLEX alone takes the count",
         {DdsKind::Texture2D, DdsFormats::L8, 8, 8, 1, 4},
         [](DdsFile& f) { f.header[meshfold::testing::kDdsCaps] = 0x1008; },
         {DDSHeader::TYPE_2D, ResourceFormat::L8, 4, 8, 8, 0, 1, 0, false, 128}},
        {"HQ mips and BC7Prep",
         {DdsKind::Texture2D, DdsFormats::DX10_BC7, 256, 256, 1, 9, 1, 2, true},
         nullptr,
         {DDSHeader::TYPE_2D, ResourceFormat::BC7_UNORM, 9, 256, 256, 0, 1, 2, true, 148}},
        {"BC7Prep without side files",
         {DdsKind::Texture2D, DdsFormats::DX10_BC7, 4, 4, 1, 1, 1, 0, true},
         nullptr,
         {DDSHeader::TYPE_2D, ResourceFormat::BC7_UNORM, 0, 4, 4, 0, 1, 0, true, 148}},
        // Reserved words that another program filled with a tag of its own (an ASCII name, a
        // version) are not the engine's: the file is a plain DDS file.
        {"another program's tag in the reserved words",
         {DdsKind::Texture2D, DdsFormats::DX10_BC7, 256, 256, 1, 9, 1, 2, true},
         [](DdsFile& f) {
             // The writer had put a count of 2, the signature and a set flag here. Once the
             // signature word holds something else, the count and the flag must both be ignored,
             // so the row expects 0 mips and no BC7Prep although neither word is zero.
             f.header[meshfold::testing::kDdsHqMipsCount] = ddsFourCC("IMAG");
             f.header[meshfold::testing::kDdsHqSignature] = ddsFourCC("EMAG");
             f.header[meshfold::testing::kDdsBC7Prep] = ddsFourCC("ICK\0");
         },
         {DDSHeader::TYPE_2D, ResourceFormat::BC7_UNORM, 9, 256, 256, 0, 1, 0, false, 148}},
        {"a count and flag without the signature",
         {DdsKind::Texture2D, DdsFormats::A8R8G8B8, 8, 8, 1, 4},
         [](DdsFile& f) {
             // Both words look plausible on their own, which is the point of the row: without the
             // signature beside them the count of 2 must still read as 0 and the flag as false.
             f.header[meshfold::testing::kDdsHqMipsCount] = 2;
             f.header[meshfold::testing::kDdsBC7Prep] = 1;
         },
         {DDSHeader::TYPE_2D, ResourceFormat::A8R8G8B8, 4, 8, 8, 0, 1, 0, false, 128}},
        {"a flag word that is no flag",
         {DdsKind::Texture2D, DdsFormats::A8R8G8B8, 8, 8, 1, 4},
         [](DdsFile& f) { f.header[meshfold::testing::kDdsBC7Prep] = 0x00010002; },
         {DDSHeader::TYPE_2D, ResourceFormat::A8R8G8B8, 4, 8, 8, 0, 1, 0, false, 128}},
        // The extension is read whenever the FourCC says "DX10"; the format then comes from the masks.
        {"DX10 FourCC without its flag",
         {DdsKind::Texture2D, DdsFormats::L8, 8, 8},
         [](DdsFile& f) {
             // Only the FourCC word changes; the flags still describe a luminance format. So the
             // reader consumes the extension, giving 148 bytes, yet takes L8 from the masks.
             f.header[meshfold::testing::kDdsFourCC] = ddsFourCC("DX10");
             // Format 98 would be BC7_UNORM if it were used. The 5 in the array size place is
             // used, which shows that the two parts of the extension are treated separately.
             f.dx10 = std::vector<uint32_t>{98, 3, 0, 5, 0};
         },
         {DDSHeader::TYPE_2D, ResourceFormat::L8, 0, 8, 8, 0, 5, 0, false, 148}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DdsFile file = ddsFile(c.texture);
        // Rows that need no change hold nullptr, and calling an empty std::function throws, hence
        // the test before the call.
        if (c.edit)
            c.edit(file);
        const ReadResult read = readHeader(file.bytes());
        // A failed assertion leaves the test here, so the rows after it are not run; the log is
        // printed to show why the header was refused.
        ASSERT_TRUE(read.ok) << read.log;
        const DDSHeader& h = read.header;
        EXPECT_TRUE(h.isValid());
        EXPECT_EQ(h.type_, c.expected.type);
        EXPECT_EQ(h.format_, c.expected.format);
        EXPECT_EQ(h.mipCount_, c.expected.mipCount);
        EXPECT_EQ(h.width_, c.expected.width);
        EXPECT_EQ(h.height_, c.expected.height);
        EXPECT_EQ(h.depth_, c.expected.depth);
        EXPECT_EQ(h.getNumArrayElements(), c.expected.arraySize);
        EXPECT_EQ(h.getHQMipsCount(), c.expected.hqMips);
        EXPECT_EQ(h.isBC7Prep_, c.expected.bc7Prep);
        EXPECT_EQ(read.position, c.expected.headerBytes);
        EXPECT_EQ(read.log, "");
    }
}

TEST(DDSHeaderRead, DamagedHeadersAreRefusedWithTheirError) {
    // The base file has the extension, two elements and one high-quality mip. The edits below
    // write through dx10 without checking it, so this must stay a format that has the extension.
    const DdsFile good = ddsFile({DdsKind::Texture2D, DdsFormats::DX10_BC1, 64, 64, 1, 7, 2, 1});
    // Each edit works on its own copy of the good file. The rows therefore carry one fault each
    // and can be reordered freely.
    const auto edited = [&](std::function<void(DdsFile&)> edit) {
        DdsFile file = good;
        edit(file);
        return file.bytes();
    };
    using namespace meshfold::testing;
    const std::string corrupted = "ERROR: [DDS] DDS-header corrupted: maps/rock.dds\n";
    // The short rows end one byte before a boundary: 127 of 128 bytes for the header and 147 of
    // 148 for the extension. The log is compared whole, so a second message after the first would
    // fail the row.
    const struct {
        const char* name;
        std::string bytes;
        std::string log;
    } cases[] = {
        {"empty", "", corrupted},
        {"short header", good.bytes().substr(0, 127), corrupted},
        {"bad magic", edited([](DdsFile& f) { f.magic = ddsFourCC("DDS_"); }), corrupted},
        {"size 123", edited([](DdsFile& f) { f.header[kDdsSize] = 123; }), corrupted},
        {"size 0", edited([](DdsFile& f) { f.header[kDdsSize] = 0; }), corrupted},
        {"short extension", good.bytes().substr(0, 147), "ERROR: [DDS] DXT10 HEADER is incorrect: maps/rock.dds\n"},
        {"array size 0", edited([](DdsFile& f) { (*f.dx10)[kDx10ArraySize] = 0; }),
         "ERROR: [DDS] ASSERTION FAILED: numArrayElements_ > 0\nInvalid DDS array size (0): maps/rock.dds\n\n"},
        {"unknown format", edited([](DdsFile& f) { (*f.dx10)[kDx10Format] = 1000; }),
         "ERROR: [DDS] Unknown resource format: maps/rock.dds\n"},
        // Zero sizes are refused without a message.
        {"width 0", edited([](DdsFile& f) { f.header[kDdsWidth] = 0; }), ""},
        {"height 0", edited([](DdsFile& f) { f.header[kDdsHeight] = 0; }), ""},
        {"volume depth 0", ddsFile({DdsKind::Volume, DdsFormats::L8, 4, 4, 0}).bytes(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult read = readHeader(c.bytes);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.log, c.log);
        // A refused header is left in the fresh state.
        EXPECT_EQ(read.header.type_, DDSHeader::TYPE_INVALID);
        EXPECT_EQ(read.header.format_, ResourceFormat::UNKNOWN);
        EXPECT_EQ(read.header.width_, 0u);
        // An accepted plain header reports 1 element, so 0 here shows that the array size was not
        // left behind by the refused read.
        EXPECT_EQ(read.header.getNumArrayElements(), 0u);
        EXPECT_FALSE(read.header.isValid());
    }
}

// The raw readers tell how many bytes they got as well as whether the structure is complete. A
// maintainer who changes them must keep both, since a short read is reported by its count and not
// as 0.
TEST(DDSHeaderRead, RawReadsReportWhatArrived) {
    const std::string bytes = ddsFile({DdsKind::Texture2D, DdsFormats::DX10_BC7, 4, 4}).bytes();
    // The stream stops at 140 bytes: all 128 of the header, then 12 of the extension's 20. The
    // first read therefore succeeds, and the second returns absent with a count of 12.
    MemoryStreamer streamer(bytes.data(), 140);
    const auto header = DDSHeader::readRawHeader(streamer);
    EXPECT_TRUE(header.present);
    EXPECT_EQ(header.bytesRead, 128u);
    EXPECT_EQ(header.value.dwWidth, 4u);
    const auto dx10 = DDSHeader::readRawDX10Header(streamer);
    EXPECT_FALSE(dx10.present);
    EXPECT_EQ(dx10.bytesRead, 12u);
    // The format is worked out from the raw header and an extension made by hand, as the stream
    // had no complete one. The header's "DX10" FourCC sends the lookup to the extension, where 98
    // is BC7_UNORM.
    EXPECT_EQ(DDSHeader::resourceFormatFromHeader(header.value, DDS_HEADER_DXT10{98, 3, 0, 1, 0}),
              ResourceFormat::BC7_UNORM);
}

namespace {

// The expected output as words: the magic, the 31 header words, and the extension's 5 when present.
std::vector<uint8_t> wordsToBytes(const std::vector<uint32_t>& words) {
    // The words are copied in the machine's own byte order. DDS files are little-endian, so the
    // result matches the file layout on a little-endian machine.
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

} // namespace

// Golden bytes, checked by hand against the layout table.
TEST(DDSHeaderWrite, FormedHeadersByteForByte) {
    // Read as little-endian bytes, 0x20534444 is 44 44 53 20, the letters "DDS" and a space.
    const uint32_t DDS = 0x20534444;
    const uint32_t QHDD = 0x44444851;
    const uint32_t DX10 = 0x30315844;
    {
        // The arguments are type, format, mip count, width, height, depth, array size,
        // high-quality mip count and BC7Prep. The file stores the height before the width, so 256
        // x 128 appears as 128, 256 in the expected words.
        const DDSHeader header(DDSHeader::TYPE_2D, ResourceFormat::A8R8G8B8, 9, 256, 128, 0, 1, 0, false);
        std::array<uint8_t, 148> out;
        // The buffer has room for the longest header, 148 bytes. Filling it with 0xEE lets the
        // check after the write see that a 128-byte header leaves the byte behind it alone.
        out.fill(0xEE);
        ASSERT_EQ(header.writeDDSHeader(out), 128u);
        // Nine levels set the mip count bit, 0x20000, on top of 0x1007 in the flags. In the caps
        // they add 0x400000 and 0x8 to the texture bit 0x1000, which makes 0x401008.
        const std::vector<uint8_t> expected = wordsToBytes({
            DDS,      124,  0x21007, 128, 256,      0,      0,    9, // size, flags, height, width, pitch, depth, mips
            0,        0,    0,       0,   0,        0,      0,    0,
            0,        0,    0, // HQ count, signature, BC7Prep, reserved 3-10
            32,       0x41, 0,       32,  0xFF0000, 0xFF00, 0xFF, 0xFF000000, // pixel format
            0x401008, 0,    0,       0,   0,                                  // caps, caps2, caps3, caps4, reserved
        });
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 128), expected);
        EXPECT_EQ(out[128], 0xEE);
        // The stored header is the structure without the magic, so the comparison starts 4 bytes
        // into the expected output and covers the 124 bytes that follow.
        EXPECT_EQ(std::memcmp(&header.storedHeader(), expected.data() + 4, 124), 0);
    }
    {
        // A single level is written as a mip count of 0, and the flags stay 0x1007 without the mip
        // count bit. The caps still carry the 0x8 bit. The extension's array size is 1 for the
        // whole cube, not 6 for its faces; the misc flag 4 is what marks it as a cube.
        const DDSHeader header(DDSHeader::TYPE_CUBE, ResourceFormat::BC7_UNORM, 1, 64, 64, 0, 1, 2, true);
        std::array<uint8_t, 148> out;
        out.fill(0xEE);
        ASSERT_EQ(header.writeDDSHeader(out), 148u);
        const std::vector<uint8_t> expected = wordsToBytes({
            DDS,    124,    0x1007, 64, 64, 0, 0, 0,          //
            2,      QHDD,   1,      0,  0,  0, 0, 0, 0, 0, 0, //
            32,     0x4,    DX10,   0,  0,  0, 0, 0,          //
            0x1008, 0xFE00, 0,      0,  0,                    //
            98,     3,      4,      1,  0,                    // dxgi, dimension, misc flag, array size, misc flags 2
        });
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), expected);
    }
    {
        // A volume adds 0x800000 to the flags for its depth, giving 0x821007, sets 0x200000 in
        // caps2, and uses dimension 4 in the extension instead of 3.
        const DDSHeader header(DDSHeader::TYPE_VOLUME, ResourceFormat::BC6H_SF16, 4, 16, 8, 4, 1, 0, false);
        std::array<uint8_t, 148> out{};
        ASSERT_EQ(header.writeDDSHeader(out), 148u);
        const std::vector<uint8_t> expected = wordsToBytes({
            DDS,      124,      0x821007, 8, 16, 0, 4, 4,          //
            0,        0,        0,        0, 0,  0, 0, 0, 0, 0, 0, //
            32,       0x4,      DX10,     0, 0,  0, 0, 0,          //
            0x401008, 0x200000, 0,        0, 0,                    //
            96,       4,        0,        1, 0,                    //
        });
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), expected);
    }
}

// Refusal must be complete: false or 0 is returned and neither output is touched, so a caller can
// keep what its buffer held before.
TEST(DDSHeaderWrite, HeadersThatCannotBeFormedWriteNothing) {
    const struct {
        const char* name;
        DDSHeader header;
    } cases[] = {
        {"R16F is read but not written", {DDSHeader::TYPE_2D, ResourceFormat::R16F, 1, 4, 4, 0, 1, 0, false}},
        {"G32R32F is read but not written", {DDSHeader::TYPE_2D, ResourceFormat::G32R32F, 1, 4, 4, 0, 1, 0, false}},
        {"no format", {DDSHeader::TYPE_2D, ResourceFormat::UNKNOWN, 1, 4, 4, 0, 1, 0, false}},
        {"no type", {DDSHeader::TYPE_INVALID, ResourceFormat::L8, 1, 4, 4, 0, 1, 0, false}},
        {"zero width", {DDSHeader::TYPE_2D, ResourceFormat::L8, 1, 0, 4, 0, 1, 0, false}},
        {"volume without depth", {DDSHeader::TYPE_VOLUME, ResourceFormat::L8, 1, 4, 4, 0, 1, 0, false}},
        {"no array elements", {DDSHeader::TYPE_2D, ResourceFormat::L8, 1, 4, 4, 0, 0, 0, false}},
        // Without the extension the array size would be lost.
        {"array without the extension", {DDSHeader::TYPE_2D, ResourceFormat::L8, 1, 4, 4, 0, 3, 0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DDS_HEADER formed{};
        // 77 is not a width in any row, so finding it again afterwards shows that formHeader left
        // the structure as it was.
        formed.dwWidth = 77;
        EXPECT_FALSE(c.header.formHeader(formed));
        EXPECT_EQ(formed.dwWidth, 77u);
        std::array<uint8_t, 148> out;
        out.fill(0xEE);
        EXPECT_EQ(c.header.writeDDSHeader(out), 0u);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
    }
}

// What the writer side forms, the reader reads back as the same fields.
TEST(DDSHeaderWrite, FormedHeadersReadBack) {
    const DDSHeader cases[] = {
        {DDSHeader::TYPE_2D, ResourceFormat::BC3_UNORM, 10, 512, 512, 0, 1, 3, false},
        {DDSHeader::TYPE_2D, ResourceFormat::BC7_UNORM, 1, 64, 32, 0, 4, 0, true},
        {DDSHeader::TYPE_2D, ResourceFormat::R8G8B8, 2, 2, 2, 0, 1, 0, false},
        {DDSHeader::TYPE_CUBE, ResourceFormat::X8B8G8R8, 3, 4, 4, 0, 1, 0, false},
        {DDSHeader::TYPE_VOLUME, ResourceFormat::A16B16G16R16F, 3, 4, 4, 4, 1, 0, false},
        {DDSHeader::TYPE_2D, ResourceFormat::R16_UINT, 1, 7, 5, 0, 2, 0, false},
    };
    for (const DDSHeader& written : cases) {
        // The trace names the format, which tells the rows apart because no format occurs twice.
        SCOPED_TRACE(ari::getResourceFormatName(written.format_));
        std::array<uint8_t, 148> out{};
        const std::size_t size = written.writeDDSHeader(out);
        ASSERT_NE(size, 0u);
        // The reader gets the header bytes and nothing behind them. Reading a header thus must not
        // depend on a payload being there.
        const ReadResult read = readHeader(std::string(reinterpret_cast<const char*>(out.data()), size));
        ASSERT_TRUE(read.ok) << read.log;
        EXPECT_EQ(read.position, size);
        const DDSHeader& h = read.header;
        EXPECT_EQ(h.type_, written.type_);
        EXPECT_EQ(h.format_, written.format_);
        // A texture of one level is stored with a mip count of 0 and reads back as 0, so the value
        // is raised to 1 before it is compared with what was written.
        EXPECT_EQ(std::max(h.mipCount_, 1u), written.mipCount_);
        EXPECT_EQ(h.width_, written.width_);
        EXPECT_EQ(h.height_, written.height_);
        EXPECT_EQ(h.depth_, written.depth_);
        EXPECT_EQ(h.getNumArrayElements(), written.getNumArrayElements());
        EXPECT_EQ(h.getHQMipsCount(), written.getHQMipsCount());
        EXPECT_EQ(h.isBC7Prep_, written.isBC7Prep_);
    }
}
