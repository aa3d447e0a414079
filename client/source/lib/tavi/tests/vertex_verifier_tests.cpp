#include "tavi/vertex_verifier.hpp"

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

} // namespace
