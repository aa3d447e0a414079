/*
 * Runs vertex and index data through the encoder and the decoder, and hands both of them input
 * they have to refuse. An encoded buffer is an 8-byte header, the magic and then the element count
 * at 4 bytes each, with the codec's stream behind it; several tests overwrite those fixed offsets
 * to damage a good buffer. A refusal shows as an empty vector or a size of 0 together with a log
 * line, so the failure tests set up a LogCapture before the calls and compare its lines. Vertices
 * have to come back byte for byte, triangles only up to a rotation of their corners.
 */
#include "mesh_data_optimizer/coder.hpp"
#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

using namespace MeshDataOptimizer;
using meshfold::testing::LogCapture;

// Wrong magic, a zero count and a buffer shorter than 8 bytes all give this same line, so the
// tests tell these cases apart by their input and not by the message.
constexpr const char* kHeaderError =
    "ERROR: [Other] MeshDataOptimizer::checkHeaderData: Encoded buffer has invalid header data.\n";

// Each byte is the low 8 bits of the sum: i = 7 gives 259, stored as 3, and i = 32 gives 1184 + 1
// = 1185, stored as 161. The shifted term adds one more every 32 bytes.
std::vector<std::uint8_t> patternBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = std::uint8_t(i * 37 + (i >> 5));
    }
    return bytes;
}

// Triangle t uses vertices t to t + 2, so n triangles need n + 2 vertices: 500 triangles give 1500
// indices, the highest being 501, and go with a vertex count of 502. The smallest corner comes
// first in each triangle.
template <typename IndexT>
std::vector<IndexT> stripOfTriangles(std::uint32_t triangleCount) {
    std::vector<IndexT> indices;
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        indices.insert(indices.end(), {IndexT(t), IndexT(t + 2), IndexT(t + 1)});
    }
    return indices;
}

// The decoders return plain bytes whatever the index width. Copying them avoids reading a byte
// array through an index pointer; bytes that do not fill a whole index are dropped by the
// division.
template <typename IndexT>
std::vector<IndexT> asIndices(const std::vector<std::uint8_t>& bytes) {
    std::vector<IndexT> indices(bytes.size() / sizeof(IndexT));
    std::memcpy(indices.data(), bytes.data(), indices.size() * sizeof(IndexT));
    return indices;
}

// Same triangles in the same order, each allowed to start at another corner (same winding).
template <typename IndexT>
bool sameRotatedTriangles(const std::vector<IndexT>& a, const std::vector<IndexT>& b) {
    if (a.size() != b.size() || a.size() % 3 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); i += 3) {
        std::array<IndexT, 3> x{a[i], a[i + 1], a[i + 2]}, y{b[i], b[i + 1], b[i + 2]};
        // Moving the smallest corner to the front keeps the cyclic order, so {5, 3, 4} and {4, 5,
        // 3} both become {3, 4, 5}, while the opposite winding {3, 5, 4} stays different. The
        // corners must be distinct: with a repeated smallest index, {1, 1, 2} and {1, 2, 1} would
        // not compare equal.
        std::rotate(x.begin(), std::min_element(x.begin(), x.end()), x.end());
        std::rotate(y.begin(), std::min_element(y.begin(), y.end()), y.end());
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Builds a header without a usable stream, for checks that look at the first 8 bytes only. Both
// fields are copied in the machine's own byte order.
std::vector<std::uint8_t> headerOnly(std::uint32_t magic, std::uint32_t count, std::size_t tail = 0) {
    std::vector<std::uint8_t> bytes(8 + tail, 0);
    std::memcpy(bytes.data(), &magic, 4);
    std::memcpy(bytes.data() + 4, &count, 4);
    return bytes;
}

TEST(EncodedBuffer, VertexBufferStartsWithTheHeader) {
    const auto vertices = patternBytes(3 * 16);
    const auto encoded = encodeVertexData(vertices, 3, 16);
    // Has to stop the test on failure, since the comparison below reads 8 bytes from the start of
    // the buffer.
    ASSERT_GE(encoded.size(), 8u);
    // The count 3 lies in bytes 4 to 7 with its lowest byte first, which pins the stored layout
    // and not just what the accessors report.
    const std::uint8_t expected[8] = {0x45, 0x4E, 0x43, 0x44, 0x03, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::equal(expected, expected + 8, encoded.begin()));
    EXPECT_TRUE(EncodedBufferHeader::checkHeaderMagicVal(encoded.data(), encoded.size()));
    EXPECT_EQ(EncodedBufferHeader::getElementCount(encoded.data(), encoded.size()), 3u);
}

TEST(EncodedBuffer, VertexRoundTripIsByteExact) {
    // 4 and 256 are the smallest and the largest vertex size the codec takes.
    for (const std::uint32_t vertexSize : {4u, 16u, 36u, 256u}) {
        SCOPED_TRACE(vertexSize);
        const std::uint32_t count = 1000;
        const auto vertices = patternBytes(std::size_t{count} * vertexSize);
        const auto encoded = encodeVertexData(vertices, count, vertexSize);
        ASSERT_FALSE(encoded.empty());
        EXPECT_EQ(decodeVertexData(encoded.data(), encoded.size(), vertexSize), vertices);
    }
}

// The most compressible stream there is still passes the decoder's size check.
TEST(EncodedBuffer, EqualVerticesAtTheExpansionLimitDecode) {
    for (const std::uint32_t vertexSize : {4u, 256u}) {
        // Both sizes decode to exactly 1 MiB: 262144 vertices of 4 bytes or 4096 of 256. A size
        // check in the decoder that is stricter than the codec's real compression would refuse
        // these all-zero vertices.
        const std::uint32_t count = (1u << 20) / vertexSize;
        const std::vector<std::uint8_t> vertices(std::size_t{count} * vertexSize, 0);
        const auto encoded = encodeVertexData(vertices, count, vertexSize);
        ASSERT_FALSE(encoded.empty());
        EXPECT_EQ(decodeVertexData(encoded.data(), encoded.size(), vertexSize), vertices);
    }
}

TEST(EncodedBuffer, IndexRoundTripKeepsTrianglesAndWidthsShareOneStream) {
    const auto indices16 = stripOfTriangles<std::uint16_t>(500);
    const auto indices32 = stripOfTriangles<std::uint32_t>(500);
    const auto count = std::uint32_t(indices16.size());

    const auto encoded16 = encodeIndexData<std::uint16_t>(indices16, 502, count);
    const auto encoded32 = encodeIndexData<std::uint32_t>(indices32, 502, count);
    ASSERT_FALSE(encoded16.empty());
    // The stream does not record the index width. The decoder therefore has to be told it, as the
    // last argument below, and either width could be read from either buffer.
    EXPECT_EQ(encoded16, encoded32);
    EXPECT_EQ(EncodedBufferHeader::getElementCount(encoded16.data(), encoded16.size()), count);

    const auto decoded16 = decodeIndexData<std::uint16_t>(encoded16.data(), encoded16.size(), 2);
    const auto decoded32 = decodeIndexData<std::uint32_t>(encoded32.data(), encoded32.size(), 4);
    EXPECT_TRUE(sameRotatedTriangles(asIndices<std::uint16_t>(decoded16), indices16));
    EXPECT_TRUE(sameRotatedTriangles(asIndices<std::uint32_t>(decoded32), indices32));
}

// Encoding into a caller's buffer that was never cleared gives the same bytes: the codec writes
// every byte it reports.
TEST(EncodedBuffer, EncodingIntoAnUnclearedBufferGivesTheSameBytes) {
    const auto vertices = patternBytes(200 * 20);
    // The filler makes a byte that is counted but not written show up as 0xCD. The buffer starts
    // at the bound, the most the encoder may need, and is then cut to the size it returns, so the
    // comparison covers both length and content.
    std::vector<std::uint8_t> out(encodedVertexDataBound(200, 20), 0xCD);
    out.resize(encodeVertexDataInto(out, vertices, 200, 20));
    EXPECT_EQ(out, encodeVertexData(vertices, 200, 20));

    const auto indices = stripOfTriangles<std::uint16_t>(300);
    const auto count = std::uint32_t(indices.size());
    // Refills the whole buffer, so nothing of the vertex stream is left to hide an unwritten byte.
    out.assign(encodedIndexDataBound(count, 302), 0xCD);
    out.resize(encodeIndexDataInto<std::uint16_t>(out, indices, 302, count));
    EXPECT_EQ(out, encodeIndexData<std::uint16_t>(indices, 302, count));

    LogCapture log;
    // 14 is not a multiple of 4. Ten such vertices take 140 of the 4000 bytes at hand, so it is
    // the vertex size alone that gets them refused, by the bound and by the encoder alike.
    EXPECT_EQ(encodedVertexDataBound(10, 14), 0u);
    EXPECT_EQ(encodeVertexDataInto(out, vertices, 10, 14), 0u);
}

TEST(EncodedBuffer, EncodingFailuresGiveNoBuffer) {
    LogCapture log;
    const auto vertices = patternBytes(64);
    // 4 * 14 = 56 bytes would fit into the 64 given, which leaves the vertex size as the only
    // reason to refuse.
    EXPECT_TRUE(encodeVertexData(vertices, 4, 14).empty());  // size not a multiple of 4
    EXPECT_TRUE(encodeVertexData(vertices, 1, 260).empty()); // size above 256
    EXPECT_TRUE(encodeVertexData(vertices, 5, 16).empty());  // more vertices than bytes

    const std::vector<std::uint32_t> indices{0, 1, 2, 3};
    EXPECT_TRUE(encodeIndexData<std::uint32_t>(indices, 4, 4).empty()); // not whole triangles
    EXPECT_TRUE(encodeIndexData<std::uint32_t>(indices, 4, 6).empty()); // more indices than given
    // One line for each of the five refused calls above.
    EXPECT_EQ(log.lines().size(), 5u);

    // Indices far above the vertex count the bound was made for: the stream does not fit.
    log.clear();
    // Triangle 1 is {100000, 150000, 199999}: no triangle shares a vertex with another, and two of
    // its three indices lie about 50000 beyond the one before. The 192 indices reach 6399999,
    // while the call claims 3 vertices.
    std::vector<std::uint32_t> wide;
    for (std::uint32_t t = 0; t < 64; ++t) {
        wide.insert(wide.end(), {t * 100000u, t * 100000u + 50000u, t * 100000u + 99999u});
    }
    EXPECT_TRUE(encodeIndexData<std::uint32_t>(wide, 3, std::uint32_t(wide.size())).empty());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "ERROR: [Other] MeshDataOptimizer::encodeIndexData: The Index data can't be encoded.\n"});
}

TEST(EncodedBuffer, HeaderChecks) {
    const auto good = headerOnly(EncodedBufferHeader::EncodedMagicVal, 3);
    const auto zeroCount = headerOnly(EncodedBufferHeader::EncodedMagicVal, 0);
    const auto plain = headerOnly(0x12345678u, 3);
    LogCapture log;
    EXPECT_TRUE(EncodedBufferHeader::checkHeaderData(good.data(), good.size()));
    // The magic check ignores the count and logs nothing, so it can be used to ask whether a
    // buffer is encoded at all; a zero count is refused only by the full check further down.
    EXPECT_TRUE(EncodedBufferHeader::checkHeaderMagicVal(zeroCount.data(), zeroCount.size()));
    EXPECT_FALSE(EncodedBufferHeader::checkHeaderMagicVal(plain.data(), plain.size()));
    // A buffer shorter than the header is plain, and the test reads nothing past it.
    EXPECT_FALSE(EncodedBufferHeader::checkHeaderMagicVal(good.data(), 7));
    EXPECT_TRUE(log.lines().empty());

    EXPECT_FALSE(EncodedBufferHeader::checkHeaderData(zeroCount.data(), zeroCount.size()));
    EXPECT_FALSE(EncodedBufferHeader::checkHeaderData(plain.data(), plain.size()));
    EXPECT_FALSE(EncodedBufferHeader::checkHeaderData(good.data(), 7));
    // The log was still empty before the three refused calls, so these are their lines, one each.
    EXPECT_EQ(log.lines(), std::vector<std::string>(3, kHeaderError));
}

// Outside data that the decoders must refuse without reading past the buffer or allocating what
// the count field asks for.
TEST(EncodedBuffer, DecodersRefuseBadBuffers) {
    // The two good streams from which the cases are made, each changed in one respect, so that a
    // refusal can be put down to that change.
    const auto vertices = patternBytes(30 * 16);
    const auto vertexStream = encodeVertexData(vertices, 30, 16);
    const auto indices = stripOfTriangles<std::uint32_t>(10);
    const auto indexStream = encodeIndexData<std::uint32_t>(indices, 12, 30);
    ASSERT_FALSE(vertexStream.empty());
    ASSERT_FALSE(indexStream.empty());

    // Takes the buffer by value, so the good stream stays intact for the next case. Only bytes 4
    // to 7 change.
    auto withCount = [](std::vector<std::uint8_t> bytes, std::uint32_t count) {
        std::memcpy(bytes.data() + 4, &count, 4);
        return bytes;
    };
    auto withMagic = [](std::vector<std::uint8_t> bytes) {
        bytes[0] = 'X';
        return bytes;
    };

    // The size is kept apart from the buffer so that a case can announce fewer bytes than are
    // there.
    struct VertexCase {
        const char* what;
        std::vector<std::uint8_t> buffer;
        std::size_t size;
        std::uint32_t vertexSize;
        const char* message;
    };
    // The header checks come first, so the stream cut by one byte passes them and fails only in
    // the codec, with its error code in the message. A count of 4294967295 at 16 bytes would ask
    // for almost 64 GiB and must be refused before memory is set aside.
    const VertexCase vertexCases[] = {
        {"zero count with a stream behind it", withCount(vertexStream, 0), vertexStream.size(), 16, kHeaderError},
        {"no magic", withMagic(vertexStream), vertexStream.size(), 16, kHeaderError},
        {"cut short by one byte", vertexStream, vertexStream.size() - 1, 16,
         "ERROR: [Other] MeshDataOptimizer::decodeVertexData: vertex data can't be decoded, error code: -3\n"},
        {"shorter than the header", vertexStream, 5, 16, kHeaderError},
        {"count far beyond the stream", withCount(vertexStream, 0xFFFFFFFFu), vertexStream.size(), 16,
         "MeshDataOptimizer::decodeVertexData: 4294967295 vertices of 16 bytes cannot come from"},
        {"vertex size the codec does not take", vertexStream, vertexStream.size(), 18,
         "MeshDataOptimizer::decodeVertexData: vertex size 18"},
    };
    for (const VertexCase& c : vertexCases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case keeps the count of one line from including messages of
        // earlier cases.
        LogCapture log;
        EXPECT_TRUE(decodeVertexData(c.buffer.data(), c.size, c.vertexSize).empty());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains(c.message)) << log.lines()[0];
    }

    struct IndexCase {
        const char* what;
        std::vector<std::uint8_t> buffer;
        std::size_t size;
        std::uint32_t bytesPerIndex;
        const char* message;
    };
    // 31 leaves a remainder of 1 when divided by 3. 4294967292 is a multiple of 3, so that case
    // gets past the triangle rule and tests the limit set by the stream's size.
    const IndexCase indexCases[] = {
        {"zero count", withCount(indexStream, 0), indexStream.size(), 4, kHeaderError},
        {"cut short by one byte", indexStream, indexStream.size() - 1, 4,
         "ERROR: [Other] MeshDataOptimizer::decodeIndexData: index data can't be decoded, error code: -3\n"},
        {"count not whole triangles", withCount(indexStream, 31), indexStream.size(), 4,
         "MeshDataOptimizer::decodeIndexData: 31 indices cannot come from"},
        {"count far beyond the stream", withCount(indexStream, 0xFFFFFFFCu), indexStream.size(), 4,
         "MeshDataOptimizer::decodeIndexData: 4294967292 indices cannot come from"},
        {"index size of the other width", indexStream, indexStream.size(), 2,
         "MeshDataOptimizer::decodeIndexData: 2 bytes per index"},
    };
    for (const IndexCase& c : indexCases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        // The template argument fixes 4-byte indices, so a case that passes 2 bytes per index
        // contradicts it and is refused although its stream is good.
        EXPECT_TRUE(decodeIndexData<std::uint32_t>(c.buffer.data(), c.size, c.bytesPerIndex).empty());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains(c.message)) << log.lines()[0];
    }
}

} // namespace
