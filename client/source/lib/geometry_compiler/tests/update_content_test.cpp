/*
 * Checks the conversion of old vertex layouts, which store tangent and binormal as two packed
 * direction words, into layouts with one tangent of four biased bytes whose last byte carries the
 * handedness. The helpers build an old vertex and, separately, the bytes it should become, so the
 * tests can compare whole buffers or whole files. One group of tests calls rewriteOldVertices on
 * bare vertex bytes. The other writes a geometry file into a temporary directory, runs
 * updateGeometryFile on it and compares the file, the log and the directory's contents. The vertex
 * format registry is set up before each test and torn down after it, because the rules and
 * conversions are checked against registered formats.
 */
#include "geometry_compiler/update_content.hpp"

#include "mesh_data_optimizer/coder.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "tavi/vertex_conversion.hpp"
#include "tavi/vertex_format.hpp"
#include "testing/file_size_limit.hpp"
#include "testing/geometry_writer.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using meshfold::testing::GeometryWriter;
using meshfold::testing::LogCapture;
using meshfold::testing::TempDir;
using Bytes = std::vector<std::uint8_t>;
namespace U = Tavi::VertexUsage;
namespace VT = Tavi::VertexType;

// Meant to hold a unit or zero vector; the refusal tests pass other lengths on purpose to get a
// normal that cannot be converted.
struct Direction {
    float x, y, z;
};

std::uint32_t directionWord(Direction d) { return meshfold::testing::oldDirectionWord(d.x, d.y, d.z); }

// Stores the low byte first whatever the host's byte order, so 0x80000000 leaves 0x80 in at[3] and
// zeros before it. The caller must provide four writable bytes.
void putWord(std::uint8_t* at, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        at[i] = std::uint8_t(word >> (8 * i));
    }
}

const OldVertexFormatRule& rule(std::string_view oldName) {
    const OldVertexFormatRule* found = findOldVertexFormatRule(oldName);
    EXPECT_NE(found, nullptr) << oldName;
    return *found;
}

// One old vertex: every byte numbered from `seed`, then the three direction words.
Bytes oldVertex(const OldVertexFormatRule& r, std::uint32_t stride, std::uint8_t seed, Direction n, Direction t,
                Direction b) {
    Bytes v(stride);
    for (std::uint32_t i = 0; i < stride; ++i) {
        // The numbering wraps at 256: with seed 252 the bytes run 252 to 255 and then start again
        // at 0. Numbered bytes make a copy from the wrong offset show up in a comparison.
        v[i] = std::uint8_t(seed + i);
    }
    // The words go in after the numbering because they overwrite twelve of the numbered bytes.
    putWord(&v[r.normalOffset], directionWord(n));
    putWord(&v[r.tangentOffset], directionWord(t));
    putWord(&v[r.binormalOffset], directionWord(b));
    return v;
}

// What the compiler writes for an octahedral tangent word in the GPU layout's biased bytes.
Bytes compiledTangent(std::uint32_t octahedralWord) {
    // The expected tangent comes from Tavi's own element conversion instead of from
    // rewriteOldVertices, so the two can be held against each other.
    Bytes out(4);
    EXPECT_TRUE(
        Tavi::convertSingleElement(U::TANGENT, out.data(), VT::BIASED_UBYTE4, &octahedralWord, VT::PACKED_DWORD));
    return out;
}

// The new vertex expected for `old`: the bytes before the tangent with the normal in biased
// bytes, the tangent, then the bytes after the binormal.
Bytes newVertex(const OldVertexFormatRule& r, const Bytes& old, const Bytes& normal, const Bytes& tangent) {
    // Keeping only the bytes before the tangent still leaves room for the normal, since the normal
    // lies ahead of the tangent in these layouts. For "set3/xyznuvtbpc" this is 20 bytes with the
    // normal at 12.
    Bytes v(old.begin(), old.begin() + r.tangentOffset);
    std::copy(normal.begin(), normal.end(), v.begin() + r.normalOffset);
    v.insert(v.end(), tangent.begin(), tangent.end());
    // Skipping four bytes from the binormal's offset leaves the binormal out, which makes the new
    // vertex four bytes shorter. With the binormal at 24 and a stride of 28 nothing follows it,
    // and the result is 20 + 4 = 24 bytes.
    v.insert(v.end(), old.begin() + r.binormalOffset + 4, old.end());
    return v;
}

// Copies by iterator range, so zero bytes inside the vertex data do not cut the string short.
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

constexpr Direction kX{1, 0, 0};
constexpr Direction kY{0, 1, 0};
constexpr Direction kZ{0, 0, 1};
constexpr Direction kMinusY{0, -1, 0};
// A biased byte holds 127 + 127 * c for a component c: 1 gives 254, 0 gives 127 and -1 gives 0.
// The fourth byte of a normal stays at 127, which stands for 0.
const Bytes kNormalX{254, 127, 127, 127};
const Bytes kNormalZ{127, 127, 254, 127};
// Tangent +x as an octahedral word: u 65535, v 16383, bit 31 for w = +1.
constexpr std::uint32_t kOctXPositive = 0xFFFFu | 0x3FFFu << 16 | 0x80000000u;
// The same direction with bit 31 clear, so the handedness is -1 and the compiled w byte is 0
// instead of 254.
constexpr std::uint32_t kOctXNegative = 0xFFFFu | 0x3FFFu << 16;

class UpdateContent : public ::testing::Test {
protected:
    void SetUp() override { Tavi::PrimitiveVertexFormat::init(false); }
    void TearDown() override { Tavi::PrimitiveVertexFormat::fini(); }

    // Ten vertices of "set3/xyznuvtbpc" (stride 28), alternating handedness, and the 240 bytes
    // they become.
    void tenVertices(Bytes& oldBytes, Bytes& newBytes) const {
        // Results are appended to both buffers, so callers pass them in empty to get exactly 280
        // and 240 bytes.
        const OldVertexFormatRule& r = rule("set3/xyznuvtbpc");
        // The largest seed is 9 * 28 = 252, which still fits in a byte, so the ten vertices all
        // start from different seeds.
        for (std::uint8_t i = 0; i < 10; ++i) {
            // Normal z crossed with tangent x gives +y, so binormal kY is the positive frame and
            // kMinusY the negative one.
            const bool positive = i % 2 == 0;
            const Bytes old = oldVertex(r, 28, std::uint8_t(i * 28), kZ, kX, positive ? kY : kMinusY);
            const Bytes updated =
                newVertex(r, old, kNormalZ, compiledTangent(positive ? kOctXPositive : kOctXNegative));
            oldBytes.insert(oldBytes.end(), old.begin(), old.end());
            newBytes.insert(newBytes.end(), updated.begin(), updated.end());
        }
    }

    // A model with one old vertex buffer between a current one, an index buffer, mappings and a
    // collision model; `oldData` and `oldStride` fill the old buffer.
    static GeometryWriter model(const std::string& oldName, std::uint16_t oldStride, const std::string& oldData) {
        GeometryWriter w;
        // The mappings must agree with the buffers for a rewritten file to be accepted: ten
        // vertices from offset 0 in buffer 0, and two in buffer 1, whose 40 bytes at stride 20 are
        // two vertices. A test that passes other data for the old buffer keeps the mapping of ten.
        w.verticesMapping = {{0x11111111u, 0, 0x3C00, 0, 10}, {0x22222222u, 1, 0x3555, 0, 2}};
        w.indicesMapping = {{0x33333333u, 0, 0, 0, 3}};
        w.vertices = {{oldName, oldStride, oldData}, {"set3/xyznuvpc", 20, std::string(40, '\x5A')}};
        // The length is given explicitly because the text contains zero bytes. Its six bytes are
        // the 16-bit indices 0, 1 and 2, the one triangle that the index mapping of 3 covers.
        w.indices = {{0, 2, std::string("\x00\x00\x01\x00\x02\x00", 6)}};
        w.collisionModels = {{"hull", "cmdata"}};
        return w;
    }

    // GoogleTest builds a new fixture object for each test, so every test starts with its own
    // directory and can count the entries left in it.
    TempDir dir;
};

TEST_F(UpdateContent, EveryRuleAgreesWithItsRegisteredFormat) {
    for (const OldVertexFormatRule& r : oldVertexFormatRules()) {
        const Tavi::PrimitiveVertexFormat* format = Tavi::PrimitiveVertexFormat::findByGPUFormatName(r.newFormatName);
        ASSERT_NE(format, nullptr) << r.newFormatName;
        // An old name must not be registered as a current format too, or one buffer name could
        // mean two layouts.
        EXPECT_EQ(Tavi::PrimitiveVertexFormat::findByGPUFormatName(r.oldFormatName), nullptr) << r.oldFormatName;
        bool normal = false;
        bool tangent = false;
        for (const ari::VertexElement& e : format->m_gpuFormat.elements) {
            // The rule's offsets describe the old layout, yet they must hold in the new one as
            // well: the removed binormal lies behind both elements, so neither of them moves.
            normal |= e.usage_ == U::NORMAL && e.offset_ == r.normalOffset && e.type_ == VT::BIASED_UBYTE4;
            tangent |= e.usage_ == U::TANGENT && e.offset_ == r.tangentOffset && e.type_ == VT::BIASED_UBYTE4;
        }
        EXPECT_TRUE(normal && tangent) << r.oldFormatName;
        // No new name may itself be an old one, so a file that has been updated once gives a
        // second run nothing to rewrite.
        EXPECT_EQ(findOldVertexFormatRule(r.newFormatName), nullptr) << r.newFormatName;
    }
    // Lookup is by exact name: a trailing space or different case finds no rule.
    EXPECT_EQ(findOldVertexFormatRule("set3/xyznuvtbpc "), nullptr);
    EXPECT_EQ(findOldVertexFormatRule("SET3/XYZNUVTBPC"), nullptr);
}

TEST_F(UpdateContent, RewrittenVertexEqualsAFreshlyCompiledOne) {
    // The compiler's road: a source "xyznuvt" vertex converted to its GPU layout.
    const Tavi::PrimitiveVertexFormat* format = Tavi::PrimitiveVertexFormat::findByFormatName("xyznuvt");
    ASSERT_NE(format, nullptr);
    // The source vertex holds the position at 0, the normal word at 12, two float texture
    // coordinates at 16 and the octahedral tangent word at 24, 28 bytes in all. Its compiled form
    // is 24 bytes, because the texture coordinates shrink from eight bytes to four.
    Bytes source(28);
    const float position[3] = {1.5f, -2.0f, 3.25f};
    const float uv[2] = {0.75f, 0.25f};
    std::memcpy(&source[0], position, 12);
    putWord(&source[12], directionWord(kZ));
    std::memcpy(&source[16], uv, 8);
    putWord(&source[24], kOctXPositive);
    Bytes compiled(24);
    ASSERT_TRUE(Tavi::convertVertices(compiled.data(), format->m_gpuFormat, source.data(), format->m_format, 1));

    // The same vertex in the old layout: half-float texture coordinate as compiled, tangent and
    // binormal as 11:11:10 words.
    const OldVertexFormatRule& r = rule("set3/xyznuvtbpc");
    Bytes old(28);
    std::memcpy(&old[0], position, 12);
    putWord(&old[12], directionWord(kZ));
    // The old layout already keeps texture coordinates as half floats, so they are taken from the
    // compiled vertex and must pass through the rewrite unchanged.
    std::memcpy(&old[16], &compiled[16], 4);
    putWord(&old[20], directionWord(kX));
    // Binormal +y equals normal z crossed with tangent x, which matches the positive handedness
    // bit in the source's tangent word.
    putWord(&old[24], directionWord(kY));

    Bytes out;
    ASSERT_TRUE(rewriteOldVertices(r, old, 28, out));
    EXPECT_EQ(out, compiled);
}

// The expected byte follows the sign of dot(N x T, B). For normal x and tangent y the cross
// product is +z, so binormal -z gives -1 and a w byte of 0. A dot product of zero, from a
// perpendicular or a zero binormal, counts as positive and gives 254.
TEST_F(UpdateContent, HandednessFollowsTheBinormal) {
    const OldVertexFormatRule& r = rule("set3/xyznuvtbpc");
    struct Case {
        const char* what;
        Direction normal, tangent, binormal;
        std::uint8_t wByte;
    } cases[] = {
        {"B along N x T", kZ, kX, kY, 254},
        {"B against N x T", kZ, kX, kMinusY, 0},
        {"B perpendicular to N x T counts as positive", kZ, kX, kX, 254},
        {"zero binormal counts as positive", kZ, kX, {0, 0, 0}, 254},
        {"other frame, negative", kX, kY, {0, 0, -1}, 0},
    };
    for (const Case& c : cases) {
        Bytes out;
        ASSERT_TRUE(rewriteOldVertices(r, oldVertex(r, 28, 0, c.normal, c.tangent, c.binormal), 28, out)) << c.what;
        ASSERT_EQ(out.size(), 24u) << c.what;
        // The new tangent occupies bytes 20 to 23, so byte 23 is its w.
        EXPECT_EQ(out[23], c.wByte) << c.what;
    }
}

TEST_F(UpdateContent, TangentDirectionSurvivesInBiasedBytes) {
    const OldVertexFormatRule& r = rule("set3/xyznuvtbpc");
    // The directions include one along the binormal and one against the normal: the tangent has to
    // be kept as it is, not made perpendicular to the rest of the frame.
    const Direction tangents[] = {kX, kY, {0, 0, -1}, {-0.6f, 0.0f, 0.8f}, {0.0f, -0.8f, -0.6f}};
    for (const Direction& t : tangents) {
        Bytes out;
        ASSERT_TRUE(rewriteOldVertices(r, oldVertex(r, 28, 0, kZ, t, kY), 28, out));
        // Undoes the bias. A component of -0.6 lands near byte 51, which reads back as about
        // -0.598. One byte step is 1/127, or about 0.008, so the tolerance of 0.02 allows for a
        // little over two steps.
        const float read[3] = {(out[20] - 127) / 127.0f, (out[21] - 127) / 127.0f, (out[22] - 127) / 127.0f};
        EXPECT_NEAR(read[0], t.x, 0.02f);
        EXPECT_NEAR(read[1], t.y, 0.02f);
        EXPECT_NEAR(read[2], t.z, 0.02f);
    }
}

TEST_F(UpdateContent, BytesAfterTheBinormalMoveUp) {
    // "set3/xyznuv2tbipc": tangent 24, binormal 28, colour 32-35; the new stride is 32.
    const OldVertexFormatRule& r = rule("set3/xyznuv2tbipc");
    const Bytes old = oldVertex(r, 36, 100, kX, kY, kZ);
    Bytes out;
    ASSERT_TRUE(rewriteOldVertices(r, old, 36, out));
    ASSERT_EQ(out.size(), 32u);
    EXPECT_TRUE(std::equal(old.begin(), old.begin() + 12, out.begin()));
    EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 16), kNormalX);
    EXPECT_TRUE(std::equal(old.begin() + 16, old.begin() + 24, out.begin() + 16));
    // Old bytes 32 to 35 land at 28 to 31, since four bytes ahead of them are gone. The tangent at
    // 24 to 27 is not compared here.
    EXPECT_TRUE(std::equal(old.begin() + 32, old.end(), out.begin() + 28));
}

TEST_F(UpdateContent, TrailingPartialVertexIsDropped) {
    const OldVertexFormatRule& r = rule("set3/xyznuvtbpc");
    Bytes old = oldVertex(r, 28, 0, kZ, kX, kY);
    const Bytes second = oldVertex(r, 28, 50, kZ, kX, kY);
    old.insert(old.end(), second.begin(), second.end());
    // The buffer is now 61 bytes: two whole vertices of 28 and five bytes over. The leftover bytes
    // must be neither converted nor copied, which leaves 2 * 24 = 48.
    old.resize(old.size() + 5, 0xEE);
    Bytes out;
    ASSERT_TRUE(rewriteOldVertices(r, old, 28, out));
    EXPECT_EQ(out.size(), 48u);
}

TEST_F(UpdateContent, RefusesWhatTheNewLayoutCannotHold) {
    const OldVertexFormatRule& r = rule("set3/xyznuvtbpc");
    // The least stride is the binormal's offset plus its four bytes, 24 + 4 = 28. The first case
    // supplies 54 bytes, exactly two vertices of 27, so that only the stride can be at fault. The
    // last has a valid stride and fails on a normal of length 0.5.
    struct Case {
        const char* what;
        Bytes vertices;
        std::uint32_t stride;
        const char* message;
    } cases[] = {
        {"stride below the binormal's end", Bytes(54, 0), 27,
         "stride 27 cannot hold the old vertex layout set3/xyznuvtbpc: it needs at least 28 bytes"},
        {"stride 0", Bytes(28, 0), 0, "stride 0 cannot hold the old vertex layout"},
        {"normal neither unit nor zero", oldVertex(r, 28, 0, {0.5f, 0, 0}, kX, kY), 28,
         "cannot be converted from type 6 to type 21"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps a message of an earlier case from satisfying this one.
        LogCapture log;
        Bytes out;
        EXPECT_FALSE(rewriteOldVertices(r, c.vertices, c.stride, out)) << c.what;
        EXPECT_TRUE(log.contains(c.message)) << c.what;
    }
}

TEST_F(UpdateContent, PlainFileIsRewrittenInPlace) {
    Bytes oldBytes;
    Bytes newBytes;
    tenVertices(oldBytes, newBytes);
    ASSERT_EQ(oldBytes.size(), 280u);
    ASSERT_EQ(newBytes.size(), 240u);
    const std::string path = dir.writeFile("model.geometry", model("set3/xyznuvtbpc", 28, text(oldBytes)).bytes());
    // Unusual permissions are set so that the check below can tell whether the rewritten file
    // keeps them.
    std::filesystem::permissions(path, std::filesystem::perms(0640));

    LogCapture log;
    ASSERT_TRUE(updateGeometryFile(path));
    // Comparing with a whole file built from the new name, stride and vertices also shows that the
    // mappings, the indices, the other vertex buffer and the collision model come through
    // unchanged.
    EXPECT_EQ(dir.readFile("model.geometry"), model("set3/xyznuvtpc", 24, text(newBytes)).bytes());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO: [Other] updated the file model.geometry\n"});
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
    // A single entry in the directory means that no temporary file was left beside the model.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The rewrite of a path takes it as every writer of a path does: through a whole chain of links the
// file it names is read and rewritten, and the links stay.
TEST_F(UpdateContent, LinkedFileIsRewrittenWhereTheLinksLead) {
    Bytes oldBytes;
    Bytes newBytes;
    tenVertices(oldBytes, newBytes);
    dir.writeFile("real/model.geometry", model("set3/xyznuvtbpc", 28, text(oldBytes)).bytes());
    dir.makeSymlink(dir.join("real/model.geometry"), "to-model.geometry");
    // This link's target is relative and resolves in the link's own directory, so the path runs
    // from chain.geometry through to-model.geometry to real/model.geometry.
    dir.makeSymlink("to-model.geometry", "chain.geometry");

    LogCapture log;
    ASSERT_TRUE(updateGeometryFile(dir.join("chain.geometry")));
    EXPECT_EQ(dir.readFile("real/model.geometry"), model("set3/xyznuvtpc", 24, text(newBytes)).bytes());
    // Renaming a finished file over the given path would replace the link itself, so both links
    // are checked to be links still.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.join("chain.geometry")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.join("to-model.geometry")));
    // The log names the path the caller gave, not the file the links lead to.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO: [Other] updated the file chain.geometry\n"});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.join("real")), {}), 1);
}

// A file name of the system's longest lengths is rewritten too: the temporary name beside it is
// a short one of its own. The names are relative, so that the whole path fits the file layer.
TEST_F(UpdateContent, FilesWithTheLongestNamesAreRewritten) {
    Bytes oldBytes;
    Bytes newBytes;
    tenVertices(oldBytes, newBytes);
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is restored before anything is
    // checked. The results are collected in a vector meanwhile, which keeps any early return from
    // leaving later tests in this directory.
    std::filesystem::current_path(dir.path());
    std::vector<bool> updated;
    for (const std::size_t length : {250u, 255u}) {
        // ".geometry" is nine characters, so the name is exactly 250 or 255 long. Adding a suffix
        // to make a temporary name would pass a limit of 255 with six characters in the first case
        // and with a single one in the second.
        const std::string name = std::string(length - 9, 'm') + ".geometry";
        dir.writeFile(name, model("set3/xyznuvtbpc", 28, text(oldBytes)).bytes());
        updated.push_back(updateGeometryFile(name));
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(updated, std::vector<bool>(2, true));
    for (const std::size_t length : {250u, 255u}) {
        const std::string name = std::string(length - 9, 'm') + ".geometry";
        EXPECT_EQ(dir.readFile(name), model("set3/xyznuvtpc", 24, text(newBytes)).bytes()) << length;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST_F(UpdateContent, EncodedFileIsDecodedRewrittenAndEncodedAgain) {
    Bytes oldBytes;
    Bytes newBytes;
    tenVertices(oldBytes, newBytes);
    const std::string path = dir.writeFile(
        "model.geometry",
        model("set3/xyznuvtbpc", 28, text(MeshDataOptimizer::encodeVertexData(oldBytes, 10, 28))).bytes());

    LogCapture log;
    ASSERT_TRUE(updateGeometryFile(path));
    // The stride given to the encoder must be the new one, 24, while the count stays at ten.
    // Decoding the result below shows that the expected bytes really stand for the converted
    // vertices.
    const Bytes encoded = MeshDataOptimizer::encodeVertexData(newBytes, 10, 24);
    EXPECT_EQ(dir.readFile("model.geometry"), model("set3/xyznuvtpc", 24, text(encoded)).bytes());
    EXPECT_EQ(MeshDataOptimizer::decodeVertexData(encoded.data(), encoded.size(), 24), newBytes);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO: [Other] found encoded vertex data in file model.geometry\n",
                                                     "INFO: [Other] updated the file model.geometry\n"}));
}

TEST_F(UpdateContent, FileWithCurrentFormatsOnlyStaysTheSame) {
    // The first mapping still asks for ten vertices although 56 bytes at stride 28 hold two. The
    // update is expected to succeed all the same, as no buffer here needs rewriting.
    GeometryWriter w = model("set3/xyznuv2tpc", 28, std::string(56, '\x11'));
    // A buffer with no name, no stride and no data must be passed over without an error.
    w.vertices.push_back({"", 0, ""});
    w.vertices.push_back({"set3/xyznuvtb", 28, std::string(28, '\x22')}); // no rule: not an old name
    const std::string bytes = w.bytes();
    const std::string path = dir.writeFile("model.geometry", bytes);
    const auto before = std::filesystem::last_write_time(path);

    LogCapture log;
    ASSERT_TRUE(updateGeometryFile(path));
    EXPECT_EQ(dir.readFile("model.geometry"), bytes);
    // Equal bytes alone would not rule out a rewrite with the same content; the unchanged write
    // time does.
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(UpdateContent, FailuresLeaveTheFileAsItWas) {
    Bytes oldBytes;
    Bytes newBytes;
    tenVertices(oldBytes, newBytes);
    const GeometryWriter good = model("set3/xyznuvtbpc", 28, text(oldBytes));
    std::string outside = good.bytes();
    // The old buffer's data offset points one byte past the image's end.
    const std::size_t record = meshfold::testing::firstVertexRecordOffset(good);
    // The offset counts from the place where it is stored. If that were byte 100 of a 600-byte
    // image, the value would be 501 and lead to 601. It is copied with memcpy because a string's
    // bytes need not be aligned for a 64-bit integer.
    const std::int64_t pastEnd = std::int64_t(outside.size() - record + 1);
    std::memcpy(&outside[record], &pastEnd, sizeof(pastEnd));
    Bytes badNormal = oldVertex(rule("set3/xyznuvtbpc"), 28, 0, {0.5f, 0.5f, 0}, kX, kY);
    // Files the update would rewrite into ones a load refuses: they are refused before writing.
    GeometryWriter brokenTriangles = good;
    // Two indices cannot form a triangle, although the buffer itself still holds three.
    brokenTriangles.indicesMapping = {{0x33333333u, 0, 0, 0, 2}};
    GeometryWriter mappingPastItsBuffer = good;
    // Ten vertices from offset 5 would end at 15, past the ten the buffer holds.
    mappingPastItsBuffer.verticesMapping[0].itemsOffset = 5;
    GeometryWriter wrongStride = good;
    // The 48 bytes are still two whole vertices at stride 24, so the only thing wrong is that this
    // format has 20 bytes per vertex.
    wrongStride.vertices[1] = {"set3/xyznuvpc", 24, std::string(48, '\x5A')};
    const char* const wouldNotLoad = "ERROR: [Other] cannot write '";

    // Every message listed for a case must appear in the log, in any order. A case that does not
    // exist on disk leaves its bytes empty and must not cause a file to be created.
    struct Case {
        const char* what;
        bool exists;
        std::string bytes;
        std::vector<const char*> messages;
    } cases[] = {
        {"missing file", false, "", {"ERROR: [Other] failed to open the file "}},
        {"empty file", true, "", {"ERROR: [Other] failed to get file size\n"}},
        {"shorter than the root",
         true,
         "12345",
         {"ERROR: [Other] failed to unpack the data, traceback: Image is smaller than its root record\n"}},
        {"array past the end",
         true,
         outside,
         {"ERROR: [Other] failed to unpack the data, traceback: Pointer is referencing outside of bounds\n"}},
        {"stride too small",
         true,
         model("set3/xyznuvtbpc", 24, text(oldBytes)).bytes(),
         {"stride 24 cannot hold the old vertex layout set3/xyznuvtbpc: it needs at least 28 bytes",
          "failed to rewrite the vertices of format set3/xyznuvtbpc, file: "}},
        {"undecodable buffer",
         true,
         model("set3/xyznuvtbpc", 28, std::string("ENCD\x05\x00\x00\x00garbage", 15)).bytes(),
         {"ERROR: [Other] failed to decode vertex data, file: "}},
        {"normal that cannot be encoded",
         true,
         model("set3/xyznuvtbpc", 28, text(badNormal)).bytes(),
         {"cannot be converted from type 6 to type 21", "failed to rewrite the vertices of format set3/xyznuvtbpc"}},
        {"index mapping of no whole triangles",
         true,
         brokenTriangles.bytes(),
         {"holds 2 indices, not whole triangles\n", wouldNotLoad, "': its geometry would not load back\n"}},
        {"vertex mapping past its buffer", true, mappingPastItsBuffer.bytes(), {"lies outside merged buffer 0 of 10"}},
        {"current buffer of another stride",
         true,
         wrongStride.bytes(),
         {"has 24 bytes per vertex; 'set3/xyznuvpc' has 20"}},
    };
    for (const Case& c : cases) {
        const std::string path = c.exists ? dir.writeFile("model.geometry", c.bytes) : dir.join("model.geometry");
        LogCapture log;
        EXPECT_FALSE(updateGeometryFile(path)) << c.what;
        for (const char* message : c.messages) {
            EXPECT_TRUE(log.contains(message)) << c.what << ": " << message;
        }
        EXPECT_EQ(dir.exists("model.geometry"), c.exists) << c.what;
        if (c.exists) {
            EXPECT_EQ(dir.readFile("model.geometry"), c.bytes) << c.what;
        }
        // Exactly the input file may remain, or nothing for the missing file, so a temporary file
        // left by a failed update is caught here.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), c.exists ? 1 : 0) << c.what;
        // The cases share one file name and directory, so each cleans up for the next. Removing a
        // path that does not exist is not an error.
        std::filesystem::remove(path);
    }
}

TEST_F(UpdateContent, FailedWriteLeavesTheFileAsItWas) {
    Bytes oldBytes;
    Bytes newBytes;
    tenVertices(oldBytes, newBytes);
    const std::string bytes = model("set3/xyznuvtbpc", 28, text(oldBytes)).bytes();
    const std::string path = dir.writeFile("model.geometry", bytes);

    LogCapture log;
    {
        // The new vertex data alone is 240 bytes, so a limit of 100 stops the write partway. The
        // inner block confines the limit to the update, ahead of the checks that follow.
        meshfold::testing::ScopedFileSizeLimit limit(100); // the disk fills up at byte 100
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(updateGeometryFile(path));
    }
    // A write cut short can be reported as an outright failure or as a wrong written size, and
    // either message is accepted.
    EXPECT_TRUE(log.contains("ERROR: [Other] failed to write the resulting file " + path + "\n") ||
                log.contains("ERROR: [Other] written size "));
    // The original must survive byte for byte, which rules out truncating it and writing over it
    // directly. The single directory entry then shows that the partial output was removed.
    EXPECT_EQ(dir.readFile("model.geometry"), bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

} // namespace
