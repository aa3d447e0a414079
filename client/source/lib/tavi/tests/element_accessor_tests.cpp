/*
 * Checks typed reads of single vertex elements from raw vertex bytes, using the "xyznuv" format in
 * its source layout and its packed GPU layout. The fixture looks up one format record per test,
 * and the tests ask its two formats for accessors over a byte buffer. Some buffers are filled by
 * hand to pin down the stored encoding; others come from converting source floats, so the area
 * helpers run on packed data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "tavi/primitive_vertex_format.hpp"

namespace {

using Tavi::PrimitiveVertexFormat;
namespace U = Tavi::VertexUsage;

class TaviElementAccessor : public ::testing::Test {
protected:
    void SetUp() override {
        PrimitiveVertexFormat::init(false);
        // The lookup comes after init, and the record is used only until TearDown calls fini.
        record = PrimitiveVertexFormat::findByFormatName("xyznuv");
    }
    void TearDown() override { PrimitiveVertexFormat::fini(); }

    // GPU vertices of "xyznuv" (stride 20) built through the conversion from source floats.
    std::vector<uint8_t> gpuVertices(const std::vector<std::array<float, 8>>& sourceVertices) const {
        // Eight floats make one 32-byte source vertex: position, normal, then UV.
        std::vector<uint8_t> source(sourceVertices.size() * 32);
        std::memcpy(source.data(), sourceVertices.data(), source.size());
        std::vector<uint8_t> gpu(sourceVertices.size() * 20);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(Tavi::convertVertices(gpu.data(), record->m_gpuFormat, source.data(), record->m_format,
                                          sourceVertices.size()));
        return gpu;
    }

    const PrimitiveVertexFormat* record = nullptr;
};

TEST_F(TaviElementAccessor, ReadsStoredEncodingsAsFloats) {
    uint8_t buffer[41] = {}; // 41 bytes over a 20-byte stride: 2 vertices
    // The normal starts at byte 12, after three position floats. Each byte b reads as b / 127 - 1,
    // so 254 gives 1 and 127 gives 0; the 9 in the fourth byte must not affect a Vector3 read.
    buffer[12] = 254, buffer[13] = 127, buffer[14] = 127, buffer[15] = 9;
    const auto normals = record->m_gpuFormat.getAccessor<U::NORMAL>(buffer, sizeof(buffer), 0, 0);
    EXPECT_EQ(normals.vertexCount(), 2u);
    EXPECT_EQ(normals.get<Vector3>(0), Vector3(1, 0, 0));

    const auto uvs = record->m_gpuFormat.getAccessor<U::TEXCOORD>(buffer, sizeof(buffer), 0, 0);
    // Zero bytes in a packed UV decode to 0.5, not 0. Reading the pair as Vector3 fills z with 0.
    EXPECT_EQ(uvs.get<Vector2>(1), Vector2(0.5f, 0.5f));
    EXPECT_EQ(uvs.get<Vector3>(1), Vector3(0.5f, 0.5f, 0.0f));

    // Asking for an element the format does not have yields an empty accessor instead of a fatal
    // assertion.
    EXPECT_TRUE(record->m_gpuFormat.getAccessor<U::TEXCOORD>(buffer, sizeof(buffer), 0, 1).isEmpty());
    EXPECT_TRUE(record->m_gpuFormat.getAccessor<U::TANGENT>(buffer, sizeof(buffer), 0, 0).isEmpty());
    EXPECT_TRUE(record->m_gpuFormat.getAccessor<U::NORMAL>(buffer, sizeof(buffer), 1, 0).isEmpty());

    // The checked road for indices from outside data.
    Vector3 out(7, 7, 7);
    EXPECT_TRUE(normals.tryGet(1, out));
    EXPECT_FALSE(normals.tryGet(2, out));
    // Checked after the failed read of vertex 2, so it also shows that a refused tryGet leaves the
    // output as it was.
    EXPECT_EQ(out, Vector3(-1, -1, -1)); // zero bytes are -1 in biased form
    const auto sourceUVs = record->m_format.getAccessor<U::TEXCOORD>(buffer, sizeof(buffer), 0, 0);
    EXPECT_FALSE(sourceUVs.tryGet(0, out)); // float pairs cannot be read as Vector3
}

TEST_F(TaviElementAccessor, TriangleAreas) {
    const auto gpu = gpuVertices({{0, 0, 0, 0, 0, 1, 0, 0}, {2, 0, 0, 0, 0, 1, 1, 0}, {0, 2, 0, 0, 0, 1, 0, 1}});
    const auto positions = record->m_gpuFormat.getAccessor<U::POSITION>(gpu.data(), gpu.size(), 0, 0);
    const auto uvs = record->m_gpuFormat.getAccessor<U::TEXCOORD>(gpu.data(), gpu.size(), 0, 0);
    // The legs are 2 and 2, giving 2 * 2 / 2 = 2; in UV space they are 1 and 1, giving 0.5.
    EXPECT_FLOAT_EQ(Tavi::triangleWorldArea(positions, 0, 1, 2), 2.0f);
    EXPECT_FLOAT_EQ(Tavi::triangleUVArea(uvs, 0, 1, 2), 0.5f);
    // A repeated index collapses the triangle, and its area must be exactly 0.
    EXPECT_EQ(Tavi::triangleWorldArea(positions, 0, 1, 1), 0.0f);
    EXPECT_EQ(Tavi::triangleUVArea(uvs, 2, 2, 0), 0.0f);
}

TEST_F(TaviElementAccessor, MisuseIsFatal) {
    uint8_t buffer[41] = {};
    const auto normals = record->m_gpuFormat.getAccessor<U::NORMAL>(buffer, sizeof(buffer), 0, 0);
    EXPECT_FATAL_ASSERTION(normals.get<Vector3>(normals.vertexCount()), "i < vertexCount()");
    // 32 bytes hold exactly one source vertex, so index 0 is in range and only the conversion can
    // fail.
    const auto sourceUVs = record->m_format.getAccessor<U::TEXCOORD>(buffer, 32, 0, 0);
    EXPECT_FATAL_ASSERTION(sourceUVs.get<Vector3>(0),
                           "convertSingleElement( Semantic, &ret, VertexElementType< T >::s_type, m_buffer + "
                           "m_stride * i + m_offset, m_type )");
    EXPECT_FATAL_ASSERTION(record->m_gpuFormat.getAccessor<U::NORMAL>(buffer, 0, 0, 0),
                           "m_buffer && m_size > 0 && m_stride > 0");
}

} // namespace
