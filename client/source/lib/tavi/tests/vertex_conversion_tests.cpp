/*
 * Checks the conversion of vertex data from source layouts to GPU layouts, from the half-float and
 * packing helpers up to whole vertex runs. A conversion is looked up by usage, target type and
 * source type; converting vertices pairs the elements of two formats by usage and usage index and
 * runs that conversion for each pair. Bad data, such as a normal that is not of unit length, makes
 * the data road return false, while the direct packing call asserts on it. Expected values are
 * written as raw bytes, so the results are compared bit for bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "tavi/vertex_conversion.hpp"
#include "tavi/vertex_format.hpp"
#include "testing/log_capture.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace Tavi::VertexType;
namespace U = Tavi::VertexUsage;

// Copies the floats in the machine's own byte order, which has to be little-endian for the bytes
// to agree with those from `word` and `halves`.
Bytes floats(std::initializer_list<float> values) {
    Bytes out(values.size() * 4);
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

// Lowest byte first: 0xA1B2C3D4 becomes D4, C3, B2, A1.
Bytes word(uint32_t w) { return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)}; }

Bytes halves(uint16_t a, uint16_t b) { return {uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(b >> 8)}; }

// x takes bits 0 to 10, y bits 11 to 21 and z bits 22 to 31. The masks cut negative numbers to
// their two's complement field: -511 in ten bits is 0x201. Full scale is 1023 for x and y but 511
// for z.
uint32_t signed111110(int32_t x, int32_t y, int32_t z) {
    return (uint32_t(x) & 0x7FF) | (uint32_t(y) & 0x7FF) << 11 | (uint32_t(z) & 0x3FF) << 22;
}

// Both octahedral coordinates lie just below the middle of their ranges, 0x7FFF in the low 16 bits
// and 0x3FFF in the next 15, which points along z. The top bit is the sign of w, so clearing it
// gives -1.
constexpr uint32_t OCT_UP_POSITIVE = 0x7FFFu | 0x3FFFu << 16 | 0x80000000u; // about (0, 0, 1), w = +1

// A biased byte stores a component v as (v + 1) * 127: -1 is 0, 0 is 127 and 1 is 254. A normal
// has no w, so its fourth byte is written as 127 and ignored when read, as the 99 shows. The
// packed x of 511 is about 0.5 of full scale; with y and z at zero the length is neither 0 nor 1,
// and the conversion must fail.
TEST(TaviVertexConversion, SingleElementsBitExact) {
    // Texture coordinates are stored as halves with 0.5 subtracted, so 0.5 and 1.0 become 0 and
    // 0.5. The excess bits are cut toward zero: 2^-12 + 3 * 2^-24 lies three quarters of a step
    // above 0x0C00 and still gives 0x0C00, where rounding would give 0x0C01. Going back adds the
    // 0.5 again, and a third float is filled with 0.
    struct Case {
        const char* what;
        uint8_t usage, targetType, sourceType;
        Bytes source;
        Bytes expected; // empty: the conversion must fail
    } cases[] = {
        {"normal 11:11:10 x=1023",
         U::NORMAL,
         BIASED_UBYTE4,
         PACKED_DWORD,
         word(signed111110(1023, 0, 0)),
         {254, 127, 127, 127}},
        {"normal 11:11:10 z=-511",
         U::NORMAL,
         BIASED_UBYTE4,
         PACKED_DWORD,
         word(signed111110(0, 0, -511)),
         {127, 127, 0, 127}},
        {"normal 11:11:10 x=511 is not unit",
         U::NORMAL,
         BIASED_UBYTE4,
         PACKED_DWORD,
         word(signed111110(511, 0, 0)),
         {}},
        {"normal 11:11:10 to floats", U::NORMAL, FLOAT3, PACKED_DWORD, word(signed111110(-1023, 0, 511)),
         floats({-1.0f, 0.0f, 1.0f})},
        {"binormal 11:11:10 y=1023",
         U::BINORMAL,
         BIASED_UBYTE4,
         PACKED_DWORD,
         word(signed111110(0, 1023, 0)),
         {127, 254, 127, 127}},
        {"normal floats zero", U::NORMAL, BIASED_UBYTE4, FLOAT3, floats({0, 0, 0}), {127, 127, 127, 127}},
        {"normal floats -x", U::NORMAL, BIASED_UBYTE4, FLOAT3, floats({-1, 0, 0}), {0, 127, 127, 127}},
        {"normal floats half length", U::NORMAL, BIASED_UBYTE4, FLOAT3, floats({0.5f, 0, 0}), {}},
        {"normal floats NaN",
         U::NORMAL,
         BIASED_UBYTE4,
         FLOAT3,
         floats({std::numeric_limits<float>::quiet_NaN(), 0, 0}),
         {}},
        {"normal biased to floats", U::NORMAL, FLOAT3, BIASED_UBYTE4, {254, 127, 0, 99}, floats({1, 0, -1})},
        {"tangent octahedral +w", U::TANGENT, BIASED_UBYTE4, PACKED_DWORD, word(OCT_UP_POSITIVE), {127, 127, 254, 254}},
        {"tangent octahedral -w",
         U::TANGENT,
         BIASED_UBYTE4,
         PACKED_DWORD,
         word(OCT_UP_POSITIVE & 0x7FFFFFFF),
         {127, 127, 254, 0}},
        {"tangent floats", U::TANGENT, BIASED_UBYTE4, FLOAT4, floats({1, 0, 0, -1}), {254, 127, 127, 0}},
        {"tangent floats w=0.5", U::TANGENT, BIASED_UBYTE4, FLOAT4, floats({1, 0, 0, 0.5f}), {}},
        {"tangent biased to floats", U::TANGENT, FLOAT4, BIASED_UBYTE4, {127, 0, 127, 254}, floats({0, -1, 0, 1})},
        {"texcoord 0.5 and 1.0", U::TEXCOORD, HALF2, FLOAT2, floats({0.5f, 1.0f}), halves(0x0000, 0x3800)},
        {"texcoord truncates", U::TEXCOORD, HALF2, FLOAT2, floats({0.5f + 0x1p-12f + 3 * 0x1p-24f, 0x1p-20f}),
         halves(0x0C00, 0xB7FF)},
        {"texcoord halves to floats", U::TEXCOORD, FLOAT2, HALF2, halves(0x0C00, 0xB7FF),
         floats({0.5f + 0x1p-12f, 0x1p-12f})},
        {"texcoord halves to float3", U::TEXCOORD, FLOAT3, HALF2, halves(0x3800, 0x0000), floats({1.0f, 0.5f, 0.0f})},
        {"blend indices widened", U::BLEND_INDICES, UBYTE4N, UBYTE3, {3, 6, 9}, {9, 6, 3, 0}},
        {"blend indices narrowed", U::BLEND_INDICES, UBYTE3, UBYTE4N, {9, 6, 3, 0}, {3, 2, 1}},
        {"blend weights widened", U::BLEND_WEIGHTS, UBYTE4N, UBYTE2, {200, 55}, {0, 55, 200, 0}},
        {"blend weights to floats", U::BLEND_WEIGHTS, FLOAT3, UBYTE4N, {255, 0, 7, 7}, floats({1, 0, 0})},
        {"colour copied", U::COLOR, DWORD, DWORD, word(0xA1B2C3D4), word(0xA1B2C3D4)},
    };
    // For blend indices, widening puts the three bytes in reverse order and appends a 0, so 3, 6,
    // 9 becomes 9, 6, 3, 0. Narrowing keeps the order, drops the fourth byte and divides by 3, so
    // 9, 6, 3 becomes 3, 2, 1. One is therefore not the inverse of the other.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken from the target type and not from `expected`, which is empty for the cases that
        // must fail. The target buffer has the right size in those cases too.
        const size_t size = static_cast<size_t>(ari::getVertexDataTypeSize(c.targetType));
        // Unaligned buffers: the conversions must not assume alignment.
        Bytes source(c.source.size() + 1), target(size + 1, 0xEE);
        std::memcpy(source.data() + 1, c.source.data(), c.source.size());
        const bool ok =
            Tavi::convertSingleElement(c.usage, target.data() + 1, c.targetType, source.data() + 1, c.sourceType);
        EXPECT_EQ(ok, !c.expected.empty());
        if (!c.expected.empty()) {
            EXPECT_EQ(Bytes(target.begin() + 1, target.end()), c.expected);
        }
    }
}

TEST(TaviVertexConversion, MissingConversions) {
    // The target type comes before the source type. Packed normals can be read but not written, so
    // this direction has no entry.
    EXPECT_EQ(Tavi::fetchConversionFunc(U::NORMAL, PACKED_DWORD, BIASED_UBYTE4), nullptr);
    EXPECT_EQ(Tavi::fetchConversionFunc(U::TEXCOORD, FLOAT3, FLOAT2), nullptr);
    // The lookup depends on the usage too: the same pair of types is missing for positions and
    // present for binormals on the next line.
    EXPECT_EQ(Tavi::fetchConversionFunc(U::POSITION, BIASED_UBYTE4, FLOAT3), nullptr);
    EXPECT_NE(Tavi::fetchConversionFunc(U::BINORMAL, BIASED_UBYTE4, FLOAT3), nullptr);
    Bytes target(4, 0xEE);
    const Bytes source = {254, 127, 127, 127};
    EXPECT_FALSE(Tavi::convertSingleElement(U::NORMAL, target.data(), PACKED_DWORD, source.data(), BIASED_UBYTE4));
    // A missing conversion returns false and leaves the target bytes as they were.
    EXPECT_EQ(target, Bytes(4, 0xEE));
}

TEST(TaviVertexConversion, HalfFloats) {
    // The values sit at the edges of the format. 1.0007 is about 0.7 of a step above 1 and is cut
    // to 0x3C00. 65504 is the largest finite half, and the value above it becomes infinity instead
    // of being cut back. 0.00001 is 167.8 steps of 2^-24 and gives 167, or 0x00A7. 2^-24 is the
    // smallest half above zero, so 2^-25 ends as 0.
    struct Case {
        float value;
        uint16_t half;
    } cases[] = {
        {1.0f, 0x3C00},
        {0.3333f, 0x3555},
        {1.0007f, 0x3C00},
        {65504.0f, 0x7BFF},
        {65505.0f, 0x7C00},
        {-2.5f, 0xC100},
        {-0.0f, 0x8000},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
        {0.00001f, 0x00A7},
        {0x1p-14f, 0x0400},
        {0x1p-24f, 0x0001},
        {0x1p-25f, 0x0000},
        {std::numeric_limits<float>::quiet_NaN(), 0x7E00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tavi::floatToHalfTruncated(c.value), c.half) << c.value;
    }
    // A NaN whose top ten mantissa bits are clear stays a NaN.
    const uint32_t lowNaNBits = 0x7F800001u;
    float lowNaN;
    std::memcpy(&lowNaN, &lowNaNBits, 4);
    EXPECT_EQ(Tavi::floatToHalfTruncated(lowNaN), 0x7C01);
    // Reading is exact: every half survives the round trip.
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        // The counter has 32 bits because a 16-bit one would wrap from 0xFFFF to 0 and never end
        // the loop. The range includes the NaN patterns, so their sign and mantissa bits have to
        // survive as well.
        ASSERT_EQ(Tavi::floatToHalfTruncated(Tavi::halfToFloat(uint16_t(h))), h) << std::hex << h;
    }
    EXPECT_EQ(Tavi::halfToFloat(0x0001), 0x1p-24f);
    EXPECT_EQ(Tavi::halfToFloat(0xFC00), -std::numeric_limits<float>::infinity());
}

TEST(TaviVertexConversion, PackingTheCheckedRoad) {
    uint32_t packed = 0;
    EXPECT_TRUE(Tavi::tryPackFloat4toUByte4Normal888(0, 1, 0, 0, packed));
    // x is in the lowest byte: 7F for 0, then FE for y = 1, then 7F for z and w.
    EXPECT_EQ(packed, 0x7F7FFE7Fu);
    EXPECT_EQ(Tavi::packFloat4toUByte4Normal888(0, 1, 0, 0), 0x7F7FFE7Fu);
    EXPECT_TRUE(Tavi::tryPackFloat4toUByte4Normal888(0.0002f, 0, 0, 1.0005f, packed)); // almost zero, w almost 1
    EXPECT_EQ(packed, 0xFE7F7F7Fu);
    // A known value, to show that a failed attempt does not write its result.
    packed = 123;
    // A length of 0.0005 is already too long to count as zero, while the 0.0002 above still does.
    // It is also far from 1, so it is refused.
    EXPECT_FALSE(Tavi::tryPackFloat4toUByte4Normal888(0.0005f, 0, 0, 0, packed));
    EXPECT_FALSE(Tavi::tryPackFloat4toUByte4Normal888(1, 0, 0, std::numeric_limits<float>::infinity(), packed));
    EXPECT_EQ(packed, 123u);
}

TEST(TaviVertexConversionDeathTest, ProgrammerRoadStaysFatal) {
    // The data road returns false for values like these; here the caller has promised a unit
    // normal and a w of -1, 0 or 1, so breaking the promise ends the process.
    EXPECT_FATAL_ASSERTION(Tavi::packFloat4toUByte4Normal888(0.5f, 0, 0, 0),
                           "almostZero( packingReadyVector.length() ) || almostEqual( packingReadyVector.length(), "
                           "1.0f, 0.01f ) && \"Normal must be normalized before packing\"");
    EXPECT_FATAL_ASSERTION(
        Tavi::packFloat4toUByte4Normal888(1, 0, 0, 0.5f),
        "( almostEqual( unpacked.w, 1.0f, 0.001f ) || almostEqual( unpacked.w, 0.0f, 0.001f ) || "
        "almostEqual( unpacked.w, -1.0f, 0.001f ) ) && \"expected W component to only be -1, 0 or 1\"");
    // The source is a valid pointer to an empty string, which leaves the null destination as the
    // only thing to object to.
    EXPECT_FATAL_ASSERTION(Tavi::convertSingleElement(U::NORMAL, nullptr, FLOAT3, "", FLOAT3), "destData != nullptr");
    Tavi::VertexFormat twoStreams;
    // Two streams in the target format are refused before any data is looked at: both pointers are
    // null and the vertex count is 0.
    twoStreams.streams.resize(2);
    EXPECT_FATAL_ASSERTION(Tavi::convertVertices(nullptr, twoStreams, nullptr, twoStreams, 0),
                           "destFormat.streams.size() == 1");
}

// Source and GPU bytes of one vertex of the "xyznuvt" record.
Bytes xyznuvtSource(uint32_t normalWord) {
    // Position, packed normal, texture coordinates and packed tangent: 12 + 4 + 8 + 4 = 28 bytes.
    // The GPU layout holds the same vertex in 12 + 4 + 4 + 4 = 24, so the two strides differ.
    Bytes v = floats({1, 2, 3});
    for (const Bytes& part : {word(normalWord), floats({1.0f, 0.5f}), word(OCT_UP_POSITIVE)}) {
        v.insert(v.end(), part.begin(), part.end());
    }
    return v;
}

class TaviConvertVertices : public ::testing::Test {
protected:
    // The table of formats exists only between `init` and `fini`, so records have to be looked up
    // inside a test and not kept beyond it.
    void SetUp() override { Tavi::PrimitiveVertexFormat::init(false); }
    void TearDown() override { Tavi::PrimitiveVertexFormat::fini(); }
};

TEST_F(TaviConvertVertices, SourceToGpuLayout) {
    const auto* record = Tavi::PrimitiveVertexFormat::findByFormatName("xyznuvt");
    ASSERT_NE(record, nullptr);
    Bytes source = xyznuvtSource(signed111110(1023, 0, 0));
    const Bytes second = xyznuvtSource(signed111110(0, -1023, 0));
    source.insert(source.end(), second.begin(), second.end());
    // Two GPU vertices of 24 bytes each.
    Bytes target(48, 0xEE);
    ASSERT_TRUE(Tavi::convertVertices(target.data(), record->m_gpuFormat, source.data(), record->m_format, 2));
    Bytes expected = floats({1, 2, 3});
    for (const Bytes& part : {Bytes{254, 127, 127, 127}, halves(0x3800, 0x0000), Bytes{127, 127, 254, 254}}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(Bytes(target.begin(), target.begin() + 24), expected);
    // The second vertex starts at 24 and its normal 12 bytes later, at 36. A y of -1023 is -1 and
    // becomes byte 0. This catches a wrong stride on either side.
    EXPECT_EQ(Bytes(target.begin() + 36, target.begin() + 40), (Bytes{127, 0, 127, 127}));
}

TEST_F(TaviConvertVertices, NonUnitNormalFailsTheRunWithAnError) {
    const auto* record = Tavi::PrimitiveVertexFormat::findByFormatName("xyznuvt");
    const Bytes source = xyznuvtSource(signed111110(511, 0, 0));
    Bytes target(24, 0xEE);
    meshfold::testing::LogCapture log;
    EXPECT_FALSE(Tavi::convertVertices(target.data(), record->m_gpuFormat, source.data(), record->m_format, 1));
    // The message gives usage and types as numbers, so renumbering those constants changes the
    // expected text.
    EXPECT_TRUE(log.contains(
        "ERROR: [Other] Tavi::convertElements: vertex 0 of usage 3 cannot be converted from type 6 to type 21"));
    // The other attributes are still converted.
    EXPECT_EQ(Bytes(target.begin() + 20, target.end()), (Bytes{127, 127, 254, 254}));
}

TEST_F(TaviConvertVertices, MatchingByUsageAndIndex) {
    Tavi::VertexFormat source, target;
    source.streams.push_back(ari::StreamInfo(0, ari::VertexInputProgressionMode::VERTEX_DATA, 1));
    // Target stream 3 against source stream 0: the stream number plays no part in the pairing.
    target.streams.push_back(ari::StreamInfo(3, ari::VertexInputProgressionMode::VERTEX_DATA, 1));
    source.elements = {ari::VertexElement(0, 0, BIASED_UBYTE4, 0, U::NORMAL, 0),
                       ari::VertexElement(0, 4, FLOAT1, 0, U::TEXCOORD, 0)};
    target.elements = {ari::VertexElement(3, 0, FLOAT1, 0, U::TEXCOORD, 0),
                       ari::VertexElement(3, 4, FLOAT1, 0, U::TEXCOORD, 1),      // no source: untouched
                       ari::VertexElement(3, 8, PACKED_DWORD, 0, U::NORMAL, 0)}; // no conversion
    const Bytes src = {254, 127, 127, 127, 1, 2, 3, 4};
    Bytes dst(12, 0xEE);
    // The missing normal conversion alone makes the result false. The texture coordinate is still
    // copied, from source offset 4 to target offset 0.
    EXPECT_FALSE(Tavi::convertVertices(dst.data(), target, src.data(), source, 1));
    EXPECT_EQ(dst, (Bytes{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

    target.elements.pop_back();
    dst.assign(12, 0xEE);
    // Without the normal the call succeeds, although texture coordinate 1 still has no source: an
    // unmatched target element is not a failure. The next line shows the same for a run of no
    // vertices.
    EXPECT_TRUE(Tavi::convertVertices(dst.data(), target, src.data(), source, 1));
    EXPECT_TRUE(Tavi::convertVertices(dst.data(), target, src.data(), source, 0));
}

// Whether a conversion writes every byte of each target vertex, which lets the compiler skip
// zeroing the target first.
TEST_F(TaviConvertVertices, WritesEveryByteOnlyWithoutGapsOrUnmatchedTargets) {
    for (const Tavi::PrimitiveVertexFormat& record : Tavi::PrimitiveVertexFormat::formats()) {
        // Each built-in record has to pass, or converting into its GPU layout would leave bytes
        // that still need zeroing.
        EXPECT_TRUE(Tavi::convertVerticesWritesEveryByte(record.m_gpuFormat, record.m_format)) << record.m_formatName;
    }
    Tavi::VertexFormat source, target;
    source.streams.push_back(ari::StreamInfo(0, ari::VertexInputProgressionMode::VERTEX_DATA, 1));
    target.streams = source.streams;
    // Position and one texture coordinate with usage index 0. The second case below asks for index
    // 1 and so finds no source. In the third the coordinate begins at 16 while the position ends
    // at 12, which leaves bytes 12 to 15 unwritten.
    source.elements = {ari::VertexElement(0, 0, FLOAT3, 0, U::POSITION, 0),
                       ari::VertexElement(0, 12, FLOAT2, 0, U::TEXCOORD, 0)};
    const struct {
        const char* what;
        std::vector<ari::VertexElement> elements;
        bool every;
    } cases[] = {
        {"every element matched, no gap",
         {ari::VertexElement(0, 0, FLOAT3, 0, U::POSITION, 0), ari::VertexElement(0, 12, HALF2, 0, U::TEXCOORD, 0)},
         true},
        {"a target element without a source",
         {ari::VertexElement(0, 0, FLOAT3, 0, U::POSITION, 0), ari::VertexElement(0, 12, HALF2, 0, U::TEXCOORD, 1)},
         false},
        {"a gap between the elements",
         {ari::VertexElement(0, 0, FLOAT3, 0, U::POSITION, 0), ari::VertexElement(0, 16, HALF2, 0, U::TEXCOORD, 0)},
         false},
    };
    for (const auto& c : cases) {
        target.elements.assign(c.elements.begin(), c.elements.end());
        EXPECT_EQ(Tavi::convertVerticesWritesEveryByte(target, source), c.every) << c.what;
    }
}

} // namespace
