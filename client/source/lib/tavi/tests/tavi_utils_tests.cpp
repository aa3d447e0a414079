/*
 * Checks the texel density of a mesh, the middle-rank selection behind its median, the parsing of
 * model names and paths, and the Intel adapter queries. Density cases start as plain vertices and
 * 32-bit indices, are packed into raw buffers that match one fixed vertex format, and go to
 * calculateTexelDensity as bytes. Expected values are either written by hand or recomputed in the
 * test with the same arithmetic. The pseudo-random inputs come from generators seeded inside each
 * test, so a failure repeats exactly. The adapter cases need a scripted device record in place
 * before the renderer is built.
 */
#include "tavi/tavi_utils.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "render_context_test_access.hpp"
#include "spy_device.hpp"
#include "tavi/render_context.hpp"
#include "testing/headless_renderer.hpp"
#include "tavi/vertex_conversion.hpp"
#include "tavi/vertex_format.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace tavi_utils_tests {

namespace {

using Tavi::Utils::calculateTexelDensity;

// A GPU-like layout: position as three floats, texture coordinate 0 as two half floats around 0.5.
Tavi::VertexFormat positionUvFormat() {
    // The 12 in the second element has to agree with the byte offset at which packVertices stores
    // the half floats. Changing one without the other makes the density code read the wrong bytes.
    Tavi::VertexFormat format;
    format.elements.push_back(ari::VertexElement{0, 0, 2, 0, 0, 0});
    format.elements.push_back(ari::VertexElement{0, 12, 19, 0, 5, 0});
    format.streams.push_back(ari::StreamInfo{0, ari::VertexInputProgressionMode::VERTEX_DATA, 1});
    return format;
}

// Two-dimensional on purpose: packVertices writes z as 0, so an area can be worked out by hand in
// the plane.
struct Vertex {
    float x, y, u, v;
};

std::vector<std::byte> packVertices(const std::vector<Vertex>& vertices) {
    // Sixteen bytes a vertex: three 4-byte floats for the position, then two 2-byte halves at
    // offset 12.
    std::vector<std::byte> bytes(vertices.size() * 16);
    for (size_t i = 0; i < vertices.size(); ++i) {
        const float position[3] = {vertices[i].x, vertices[i].y, 0.0f};
        // Coordinates are stored relative to 0.5, so the reader has to add it back. For u = 0 the
        // stored half is -0.5, which a half float holds exactly, so the small hand-made cases lose
        // nothing in the conversion.
        const uint16_t uv[2] = {Tavi::floatToHalfTruncated(vertices[i].u - 0.5f),
                                Tavi::floatToHalfTruncated(vertices[i].v - 0.5f)};
        std::memcpy(bytes.data() + i * 16, position, sizeof(position));
        std::memcpy(bytes.data() + i * 16 + 12, uv, sizeof(uv));
    }
    return bytes;
}

template <typename Index>
std::vector<std::byte> packIndices(const std::vector<uint32_t>& indices) {
    std::vector<std::byte> bytes(indices.size() * sizeof(Index));
    for (size_t i = 0; i < indices.size(); ++i) {
        // The cast to a 16-bit index would wrap above 65535. The largest mesh here has 3 x 41 =
        // 123 vertices, so both widths carry the same indices.
        const Index index = static_cast<Index>(indices[i]);
        std::memcpy(bytes.data() + i * sizeof(Index), &index, sizeof(Index));
    }
    return bytes;
}

// A right triangle of world area 2 whose texture coordinates span `s`: density s / 2.
void addTriangle(std::vector<Vertex>& vertices, std::vector<uint32_t>& indices, float s) {
    // Indices are offset by the vertices already present, so each added triangle has three corners
    // of its own and its density does not depend on its neighbours. For s = 1 the UV area is 0.5,
    // and sqrt(0.5 / 2) = 0.5.
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    vertices.push_back({0, 0, 0, 0});
    vertices.push_back({2, 0, s, 0});
    vertices.push_back({0, 2, 0, s});
    indices.insert(indices.end(), {base, base + 1, base + 2});
}

// Packs the mesh and runs the function under test. The index width chosen for packing and the
// IndexFormat passed along must both follow `wide`, otherwise the index bytes would be read at the
// wrong size.
float density(const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indices, bool wide = false) {
    const auto vertexBytes = packVertices(vertices);
    const auto indexBytes = wide ? packIndices<uint32_t>(indices) : packIndices<uint16_t>(indices);
    return calculateTexelDensity(positionUvFormat(), vertexBytes,
                                 wide ? ari::IndexFormat::INDEX_32 : ari::IndexFormat::INDEX_16, indexBytes);
}

TEST(TexelDensity, RightTriangleWithUnitUvs) {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    addTriangle(vertices, indices, 1.0f);
    EXPECT_FLOAT_EQ(density(vertices, indices), 0.5f);
    EXPECT_FLOAT_EQ(density(vertices, indices, true), 0.5f);
}

// The median is the value at rank n / 2 in ascending order, without averaging. Four densities 1,
// 2, 3, 4 give rank 2, which is 3; two densities 4, 1 give rank 1, which is 4.
TEST(TexelDensity, MedianTakesTheUpperMiddleValue) {
    const struct {
        std::vector<float> densities;
        float expected;
    } cases[] = {
        {{1, 3, 2}, 2},
        {{1, 2, 3, 4}, 3},
        {{4, 1}, 4},
    };
    for (const auto& c : cases) {
        std::vector<Vertex> vertices;
        std::vector<uint32_t> indices;
        for (float d : c.densities) {
            // Density is half the UV span, so a span of 2 * d produces a triangle of density d.
            addTriangle(vertices, indices, 2 * d);
        }
        EXPECT_FLOAT_EQ(density(vertices, indices), c.expected) << c.densities.size() << " triangles";
    }
}

TEST(TexelDensity, DegenerateAndShortInputsGiveZero) {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    addTriangle(vertices, indices, 1.0f);

    EXPECT_EQ(density(vertices, {0, 1}), 0.0f);    // fewer than three indices
    EXPECT_EQ(density(vertices, {0, 0, 1}), 0.0f); // zero world and UV area
    EXPECT_EQ(density({}, {}), 0.0f);              // nothing at all
    // Collapsed in texture space only.
    EXPECT_EQ(density({{0, 0, 0.5f, 0.5f}, {2, 0, 0.5f, 0.5f}, {0, 2, 0.5f, 0.5f}}, {0, 1, 2}), 0.0f);
}

TEST(TexelDensity, IndicesPastTheLastWholeTriangleAreIgnored) {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    addTriangle(vertices, indices, 2.0f); // density 1
    addTriangle(vertices, indices, 6.0f); // density 3
    // 7 / 3 leaves two whole triangles, of densities 1 and 3, and rank 1 of those is 3. The spare
    // index must neither form a triangle nor make the call fail.
    indices.push_back(0);                 // a seventh index
    EXPECT_FLOAT_EQ(density(vertices, indices), 3.0f);
}

// Many triangles of scattered densities, some degenerate, against the same computation written
// out plainly: the same float, bit for bit, with 16-bit and 32-bit indices.
TEST(TexelDensity, ManyTrianglesMatchThePlainComputation) {
    for (const size_t triangles : {size_t(5), size_t(8), size_t(41)}) {
        std::vector<Vertex> vertices;
        std::vector<uint32_t> indices;
        uint32_t state = uint32_t(triangles);
        const auto next = [&] {
            // A linear congruential step on uint32_t, whose overflow wraps by definition. The top
            // 12 bits divided by 4096 give a value from 0 up to but not including 1.
            state = state * 1664525u + 1013904223u;
            return float(state >> 20) / 4096.0f;
        };
        for (size_t i = 0; i < 3 * triangles; ++i) {
            vertices.push_back({next() * 4, next() * 4, next(), next()});
        }
        for (size_t t = 0; t < triangles; ++t) {
            // Every fifth triangle is collapsed onto one vertex; the corners come in scrambled order.
            const uint32_t a = uint32_t(3 * t);
            if (t % 5 == 4) {
                indices.insert(indices.end(), {a, a, a});
            } else {
                // The middle corner is borrowed from the following triangle, and the modulo brings
                // the last one back to the start: with 8 triangles, t = 7 gives (21 + 4) % 24 = 1.
                // Vertices are therefore shared and the index order is not sequential.
                indices.insert(indices.end(), {a + 2, uint32_t((a + 4) % (3 * triangles)), a});
            }
        }
        std::vector<float> expected;
        for (size_t t = 0; t < triangles; ++t) {
            Vector3 p[3];
            Vector3 uv[3];
            for (int k = 0; k < 3; ++k) {
                const Vertex& v = vertices[indices[3 * t + k]];
                p[k] = Vector3(v.x, v.y, 0.0f);
                // Repeats the trip through half precision that packVertices imposes. Using the
                // original u and v here would give slightly different areas and break the exact
                // comparison below.
                uv[k] = Vector3(Tavi::halfToFloat(Tavi::floatToHalfTruncated(v.u - 0.5f)) + 0.5f,
                                Tavi::halfToFloat(Tavi::floatToHalfTruncated(v.v - 0.5f)) + 0.5f, 0.0f);
            }
            const float world = Tavi::triangleArea(p[0], p[1], p[2]);
            const float texture = Tavi::triangleArea(uv[0], uv[1], uv[2]);
            // Triangles without area in either space are left out before the median is taken, so
            // they also do not shift the rank. Of 5 triangles, the one collapsed onto a vertex
            // drops out.
            if (world != 0.0f && texture != 0.0f) {
                expected.push_back(std::sqrt(texture / world));
            }
        }
        std::nth_element(expected.begin(), expected.begin() + expected.size() / 2, expected.end());
        const float median = expected[expected.size() / 2];
        // EXPECT_EQ rather than EXPECT_FLOAT_EQ, because the float has to be identical and not
        // merely close.
        EXPECT_EQ(density(vertices, indices), median) << triangles << " triangles";
        EXPECT_EQ(density(vertices, indices, true), median) << triangles << " triangles";
    }
}

// The rank-n/2 value is the one nth_element finds, for values whose bit patterns order like
// them and for those that do not (NaN, negative values, -0).
TEST(TexelDensity, MiddleRankIsTheOneNthElementFinds) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<float>> cases = {
        {1.0f},
        {3.0f, 1.0f},
        {0.5f, 0.25f, 0.5f, 0.5f, 2.0f, 0.0f},
        {inf, 1e-40f, 3.5f, 1e30f, 7.0f},
        {2.0f, -1.0f, 4.0f},
        {-0.0f, 1.0f, 0.0f},
        {5.0f, nan, 1.0f},
    };
    for (const std::vector<float>& values : cases) {
        std::vector<float> expected = values;
        std::nth_element(expected.begin(), expected.begin() + expected.size() / 2, expected.end());
        std::vector<float> copy = values;
        const float found = Tavi::Utils::valueOfMiddleRank(copy);
        // Compares the bits, since == would reject a NaN that matches and would accept -0 in place
        // of 0.
        EXPECT_EQ(std::memcmp(&found, &expected[expected.size() / 2], sizeof(float)), 0) << values.size();
    }
    std::vector<float> many;
    uint32_t state = 7;
    for (int i = 0; i < 100001; ++i) {
        state = state * 1664525u + 1013904223u;
        // Every third value is scaled down by a thousand, so the values spread over a wide range
        // of magnitudes instead of being whole numbers alone.
        many.push_back(float(state >> 16) * (i % 3 == 0 ? 1e-3f : 1.0f));
    }
    // Enough values for the counting road, and the same with one negative value among them.
    for (const float odd : {1.0f, -2.0f}) {
        // Both passes overwrite the same slot, so the two inputs differ in this one value and the
        // negative one cannot linger from an earlier pass.
        many[12345] = odd;
        std::vector<float> expected = many;
        std::nth_element(expected.begin(), expected.begin() + expected.size() / 2, expected.end());
        std::vector<float> copy = many;
        EXPECT_EQ(Tavi::Utils::valueOfMiddleRank(copy), expected[expected.size() / 2]) << odd;
    }
}

// The directory and extension go first, then a trailing part name, together with a LOD suffix
// after it. One part is removed at most: Hull_Full_Full keeps its first _Full. A dot inside a
// directory name does not start an extension.
TEST(RendererUtils, BaseModelName) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"a/b/Hull_MidFront_lod1.primitives", "Hull"},
        {"c:\\ships\\Hull_Stern_Bow.x", "Hull_Stern"},
        {"Hull.primitives", "Hull"},
        {"dir.v2/Hull", "Hull"},
        {"Hull_Full_Full.primitives", "Hull_Full"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tavi::Utils::getBaseModelName(c.path), c.expected) << c.path;
    }
}

// A LOD name ends in lowercase _lod and exactly one digit, so _lod12 fails. The _ports marker
// counts in the last path component alone, wherever it stands there; in a directory name it is
// ignored.
TEST(RendererUtils, LodAndPortsNames) {
    const struct {
        const char* name;
        bool lod;
    } lodCases[] = {
        {"tree_lod2", true}, {"tree_lod", false}, {"tree_lod12", false}, {"tree_LOD2", false},
        {"_lod2", true},     {"lod2", false},     {"", false},
    };
    for (const auto& c : lodCases) {
        EXPECT_EQ(Tavi::Utils::endsWithLod(c.name), c.lod) << c.name;
    }

    const struct {
        const char* path;
        bool ports;
    } portsCases[] = {
        {"dir_ports/model", false},
        {"dir/model_ports_x", true},
        {"model_ports", true},
        {"dir_ports/", false},
    };
    for (const auto& c : portsCases) {
        EXPECT_EQ(Tavi::Utils::isPortsPath(c.path), c.ports) << c.path;
    }
}

// The vendor id alone decides the first answer, whatever the API; the second also needs Direct3D
// 11. The ids 0x8087 and 0x8088 mark the edge between a match and a miss.
TEST(RendererUtils, IntelAdapters) {
    const struct {
        uint32_t vendorId;
        ari::GraphicsAPI api;
        bool intel, intelOnDirect3D11;
    } cases[] = {
        {0x8086, ari::GraphicsAPI::DIRECT3D11, true, true},
        {0x8087, ari::GraphicsAPI::DIRECT3D11, true, true},
        {0x163C, ari::GraphicsAPI::NULL_RENDER_DEVICE, true, false},
        {0x8086, ari::GraphicsAPI::DIRECT3D9, true, false},
        {0x8088, ari::GraphicsAPI::DIRECT3D11, false, false},
        {0x10DE, ari::GraphicsAPI::DIRECT3D11, false, false},
    };
    for (const auto& c : cases) {
        // The device made for the null API answers the vendor; the API itself is set afterwards,
        // as no other API starts here.
        SpyDeviceFactory spy;
        ari::device::DeviceInfo info = ari::device::null::Interface().getDeviceInfo(0);
        info.identifier_.vendorId_ = c.vendorId;
        // The record has to be scripted before the renderer below is constructed, because its
        // device is made from it.
        spy.script.deviceInfo = info;
        meshfold::testing::HeadlessRenderer renderer;
        Tavi::RenderContextTestAccess::setGraphicsAPI(renderer.rc(), c.api);
        EXPECT_EQ(Tavi::Utils::isIntelGPU(), c.intel) << std::hex << c.vendorId;
        EXPECT_EQ(Tavi::Utils::isIntelGPUOnDirect3D11(), c.intelOnDirect3D11) << std::hex << c.vendorId;
    }
}

} // namespace

} // namespace tavi_utils_tests
