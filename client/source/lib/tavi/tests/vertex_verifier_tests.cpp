#include "tavi/vertex_verifier.hpp"

#include "tavi/vertex_conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Plain floats for every attribute, so the values reach the checks unchanged:
// position 3 floats, normal 3 floats, texture coordinate 2 floats, tangent 4 floats.
struct Vertex {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 1};
    float uv[2] = {0, 0};
    float tangent[4] = {1, 0, 0, 1};
};
static_assert(sizeof(Vertex) == 48);

Tavi::VertexFormat floatFormat(bool withTangent) {
    Tavi::VertexFormat format;
    format.elements.push_back(ari::VertexElement{0, 0, 2, 0, 0, 0});
    format.elements.push_back(ari::VertexElement{0, 12, 2, 0, 3, 0});
    format.elements.push_back(ari::VertexElement{0, 24, 1, 0, 5, 0});
    if (withTangent) {
        format.elements.push_back(ari::VertexElement{0, 32, 3, 0, 6, 0});
    } else {
        // Keep the stride at 48 without a tangent: a colour word at the end.
        format.elements.push_back(ari::VertexElement{0, 44, 22, 0, 10, 0});
    }
    format.streams.push_back(ari::StreamInfo{0, ari::VertexInputProgressionMode::VERTEX_DATA, 1});
    return format;
}

struct Counts {
    uint32_t positions, normals, tangents, uvs;
    bool operator==(const Counts&) const = default;
};

Counts verify(const std::vector<Vertex>& vertices, bool withTangent = true) {
    std::vector<std::byte> bytes(vertices.size() * sizeof(Vertex));
    std::memcpy(bytes.data(), vertices.data(), bytes.size());
    Tavi::Verifier verifier;
    verifier.verify(bytes.data(), bytes.size(), floatFormat(withTangent));
    return {verifier.invalidPositions(), verifier.invalidNormals(), verifier.invalidTangents(), verifier.invalidUVs()};
}

Vertex withNormal(float x, float y, float z) {
    Vertex v;
    v.normal[0] = x, v.normal[1] = y, v.normal[2] = z;
    return v;
}

Vertex withTangentW(float w) {
    Vertex v;
    v.tangent[3] = w;
    return v;
}

TEST(Verifier, CountsEachKindOfInvalidVertex) {
    Vertex infinitePosition;
    infinitePosition.position[0] = inf;
    infinitePosition.position[2] = -inf;
    Vertex nanUv;
    nanUv.uv[1] = nan;
    Vertex shortTangent;
    shortTangent.tangent[0] = 0.5f;

    const struct {
        const char* what;
        Vertex vertex;
        Counts expected;
    } cases[] = {
        {"valid vertex", Vertex(), {0, 0, 0, 0}},
        {"zero normal", withNormal(0, 0, 0), {0, 1, 0, 0}},
        {"normal 0.95", withNormal(0.95f, 0, 0), {0, 0, 0, 0}},
        {"normal 0.9", withNormal(0.9f, 0, 0), {0, 1, 0, 0}},
        {"normal 1.1", withNormal(1.1f, 0, 0), {0, 1, 0, 0}},
        {"NaN normal", withNormal(nan, 0, 1), {0, 1, 0, 0}},
        {"tangent w -1", withTangentW(-1), {0, 0, 0, 0}},
        {"tangent w 0.9", withTangentW(0.9f), {0, 0, 1, 0}},
        {"tangent w 1.1", withTangentW(1.1f), {0, 0, 1, 0}},
        {"tangent w 0", withTangentW(0), {0, 0, 1, 0}},
        {"tangent w NaN", withTangentW(nan), {0, 0, 1, 0}},
        {"short tangent", shortTangent, {0, 0, 1, 0}},
        {"infinite position counted once", infinitePosition, {1, 0, 0, 0}},
        {"NaN texture coordinate", nanUv, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verify({c.vertex}), c.expected) << c.what;
    }
}

TEST(Verifier, CountsOverTheWholeBufferAndResets) {
    const std::vector<Vertex> vertices = {withNormal(0, 0, 0), Vertex(), withNormal(2, 0, 0), withTangentW(0)};
    EXPECT_EQ(verify(vertices), (Counts{0, 2, 1, 0}));
    // A second run starts from zero.
    std::vector<std::byte> bytes(sizeof(Vertex));
    const Vertex valid;
    std::memcpy(bytes.data(), &valid, sizeof(valid));
    Tavi::Verifier verifier;
    verifier.verify(bytes.data(), bytes.size(), floatFormat(true));
    verifier.verify(bytes.data(), bytes.size(), floatFormat(true));
    EXPECT_EQ(verifier.invalidNormals(), 0u);
}

// The attributes are read a block of vertices at a time: invalid vertices on either side of a
// block's end, and in a last partial block, are all counted.
TEST(Verifier, CountsAcrossBlocksOfVertices) {
    std::vector<Vertex> vertices(600);
    for (const size_t at : {size_t(0), size_t(255), size_t(256), size_t(511), size_t(599)}) {
        vertices[at] = withNormal(0, 0, 0);
    }
    vertices[300].uv[0] = inf;
    EXPECT_EQ(verify(vertices), (Counts{0, 5, 0, 1}));
}

TEST(Verifier, AttributesTheFormatLacksAreNotCounted) {
    EXPECT_EQ(verify({withTangentW(0)}, false), (Counts{0, 0, 0, 0}));
}

TEST(Verifier, EmptyBufferCountsNothing) {
    Tavi::Verifier verifier;
    verifier.verify(nullptr, 0, floatFormat(true));
    EXPECT_EQ(verifier.invalidPositions() + verifier.invalidNormals() + verifier.invalidTangents() +
                  verifier.invalidUVs(),
              0u);
}

// A buffer of one attribute in a stored encoding, four bytes per vertex, and its values as
// floats: the verifier counts the same invalid vertices in both, vertex by vertex.
struct StoredAttribute {
    uint8_t usage;
    uint8_t storedType;
    uint8_t floatType;
    size_t floatSize;
};

Tavi::VertexFormat singleElementFormat(uint8_t usage, uint8_t type) {
    Tavi::VertexFormat format;
    format.elements.push_back(ari::VertexElement{0, 0, type, 0, usage, 0});
    format.streams.push_back(ari::StreamInfo{0, ari::VertexInputProgressionMode::VERTEX_DATA, 1});
    return format;
}

Counts countsOf(const Tavi::Verifier& verifier) {
    return {verifier.invalidPositions(), verifier.invalidNormals(), verifier.invalidTangents(), verifier.invalidUVs()};
}

// Checks every stored word as one vertex and as the floats it converts to, then all of them as
// one buffer; returns how many were invalid.
uint32_t expectStoredMatchesFloats(const StoredAttribute& attribute, const std::vector<uint32_t>& words) {
    const Tavi::VertexFormat stored = singleElementFormat(attribute.usage, attribute.storedType);
    const Tavi::VertexFormat floats = singleElementFormat(attribute.usage, attribute.floatType);
    std::vector<std::byte> storedBytes(words.size() * 4);
    std::memcpy(storedBytes.data(), words.data(), storedBytes.size());
    std::vector<std::byte> floatBytes(words.size() * attribute.floatSize);
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_TRUE(Tavi::convertSingleElement(attribute.usage, floatBytes.data() + i * attribute.floatSize,
                                               attribute.floatType, storedBytes.data() + i * 4, attribute.storedType));
    }
    Tavi::Verifier fromStored;
    Tavi::Verifier fromFloats;
    uint32_t invalid = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        fromStored.verify(storedBytes.data() + i * 4, 4, stored);
        fromFloats.verify(floatBytes.data() + i * attribute.floatSize, attribute.floatSize, floats);
        EXPECT_EQ(countsOf(fromStored), countsOf(fromFloats)) << "stored word " << std::hex << words[i];
        const Counts counts = countsOf(fromFloats);
        invalid += counts.normals + counts.uvs;
    }
    fromStored.verify(storedBytes.data(), storedBytes.size(), stored);
    EXPECT_EQ(countsOf(fromStored).normals + countsOf(fromStored).uvs, invalid);
    return invalid;
}

// Half texture coordinates are judged by their bits: every half, in either place, against the
// floats it converts to.
TEST(Verifier, HalfTextureCoordinatesCountAsTheirFloats) {
    std::vector<uint32_t> words;
    for (uint32_t half = 0; half < 0x10000u; ++half) {
        words.push_back(half << ((half & 1) ? 16 : 0) | 0x3C00u << ((half & 1) ? 0 : 16));
    }
    const uint32_t invalid = expectStoredMatchesFloats(
        {Tavi::VertexUsage::TEXCOORD, Tavi::VertexType::HALF2, Tavi::VertexType::FLOAT2, 8}, words);
    // The infinities and NaNs: 2 * 1024 of the 65,536 halves.
    EXPECT_EQ(invalid, 2048u);
}

// Biased normals: every byte on each axis, and the bytes around unit length together.
TEST(Verifier, BiasedNormalsCountAsTheirFloats) {
    std::vector<uint32_t> words;
    for (uint32_t byte = 0; byte < 256; ++byte) {
        words.push_back(byte | 127u << 8 | 127u << 16);
        words.push_back(127u | byte << 8 | 127u << 16);
        words.push_back(127u | 127u << 8 | byte << 16);
    }
    for (uint32_t x = 0; x < 256; ++x) {
        for (uint32_t y = 0; y < 256; y += 15) {
            for (const uint32_t z : {0u, 30u, 127u, 200u, 254u, 255u}) {
                words.push_back(x | y << 8 | z << 16 | 0xAB000000u);
            }
        }
    }
    const uint32_t invalid = expectStoredMatchesFloats(
        {Tavi::VertexUsage::NORMAL, Tavi::VertexType::BIASED_UBYTE4, Tavi::VertexType::FLOAT3, 12}, words);
    EXPECT_GT(invalid, 0u);
    EXPECT_LT(invalid, words.size());
}

} // namespace
