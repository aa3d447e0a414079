// Primitives and vertices: the GPU buffers made from merged buffer records, plain and encoded,
// the records refused for breaking the format's rules (each an ERROR and an empty element), the
// device refusing a buffer, release and reload, and binding and drawing.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "geometry_fixture.hpp"
#include "mesh_data_optimizer/coder.hpp"
#include "tavi/geometry/geometry_data.hpp"
#include "tavi/render_command_context.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace geometry_elements_tests {

namespace {

using namespace geometry_test;
using Tavi::GeometryData;
using Tavi::MergedIndicesPrototype;
using Tavi::MergedVerticesPrototype;

constexpr uint32_t OPAQUE_CONTEXT = 2;

const std::vector<uint16_t> kIndices16 = {0, 1, 2, 2, 1, 3, 3, 1, 4, 4, 1, 5, 5, 1, 6, 6, 1, 7};

MergedIndicesPrototype indexRecord(const std::string& bytes, uint16_t type, uint16_t stride) {
    return MergedIndicesPrototype{reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                  type, stride};
}

// `name` must outlive the record.
MergedVerticesPrototype vertexRecord(const std::string& bytes, const char* name, uint16_t stride) {
    MergedVerticesPrototype record;
    record.verticesData = reinterpret_cast<const uint8_t*>(bytes.data());
    record.sizeInBytes = static_cast<uint32_t>(bytes.size());
    record.strideInBytes = stride;
    // The stored size counts the closing zero byte.
    record.formatName.size = static_cast<uint32_t>(std::strlen(name) + 1);
    record.formatName.text = const_cast<char*>(name);
    return record;
}

template <typename T>
std::string encodedIndices(const std::vector<T>& indices, uint32_t vertexCount) {
    return bytesOf(MeshDataOptimizer::encodeIndexData<T>(indices, vertexCount, static_cast<uint32_t>(indices.size())));
}

std::string encodedVertices(const std::string& vertices, uint32_t count, uint32_t stride) {
    return bytesOf(MeshDataOptimizer::encodeVertexData(
        std::span(reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size()), count, stride));
}

class GeometryElements : public GeometryTest {
protected:
    GeometryElements() {
        write(kPath, "unused");
        owner = SmartPointer<GeometryData>(new GeometryData(resmgr::getResourceId(kPath.c_str(), kPath.size())));
        errors.clear();
    }
    SmartPointer<GeometryData> owner;
    Tavi::RenderCommandContextPtr context = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
};

TEST_F(GeometryElements, APlainIndexRecordIsUsedAsItIs) {
    Tavi::Primitive primitive(*owner);
    const std::string bytes = bytesOf(kIndices16);
    ASSERT_EQ(bytes.size(), 36u);
    ASSERT_TRUE(primitive.loadFromPrototype(indexRecord(bytes, 0, 2)));
    EXPECT_EQ(primitive.getIndicesCount(), 18u);
    EXPECT_EQ(primitive.getIndexFormat(), ari::IndexFormat::INDEX_16);
    const std::shared_ptr<ari::Buffer> buffer = primitive.getBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(contentsOf(buffer), bytes);
    EXPECT_EQ(buffer->getPool(), ari::Pool::MANAGED);
    EXPECT_TRUE(errors.lines().empty()) << errors.text();
}

// The count comes from the header, and the decoded indices are what the buffer gets.
TEST_F(GeometryElements, EncodedIndexRecordsAreDecoded) {
    const std::vector<uint32_t> wide = {0, 70000, 2, 2, 70000, 3};
    for (const auto& [encoded, plain, type] :
         {std::tuple{encodedIndices(kIndices16, 8), bytesOf(kIndices16), uint16_t{0}},
          std::tuple{encodedIndices(wide, 70001), bytesOf(wide), uint16_t{1}}}) {
        Tavi::Primitive primitive(*owner);
        ASSERT_TRUE(primitive.loadFromPrototype(indexRecord(encoded, type, type == 0 ? 2 : 4)));
        EXPECT_EQ(primitive.getIndicesCount(), type == 0 ? kIndices16.size() : wide.size());
        EXPECT_EQ(primitive.getIndexFormat(), type == 0 ? ari::IndexFormat::INDEX_16 : ari::IndexFormat::INDEX_32);
        EXPECT_EQ(contentsOf(primitive.getBuffer()), plain);
    }
}

// A damaged record leaves the element empty with an ERROR; nothing reads past the record or
// allocates what its header claims.
TEST_F(GeometryElements, IndexRecordsBreakingTheRulesAreRefused) {
    const std::string plain = bytesOf(kIndices16);
    std::string encoded = encodedIndices(kIndices16, 8);
    std::string huge = encoded;
    const uint32_t hugeCount = 0x7FFFFFF8;
    std::memcpy(huge.data() + 4, &hugeCount, 4);
    std::string oversized = encoded;
    const uint32_t oversizedCount = 0x80000000;
    std::memcpy(oversized.data() + 4, &oversizedCount, 4);
    std::string empty = encoded;
    std::memset(empty.data() + 4, 0, 4);
    const std::string truncated = encoded.substr(0, 12);
    const std::string partial = plain.substr(0, 35);
    const struct Case {
        const char* what;
        MergedIndicesPrototype record;
        std::string message;
    } cases[] = {
        {"32-bit format with 2 bytes per index", indexRecord(plain, 1, 2), "has format 1 with 2 bytes per index"},
        {"16-bit format with 4 bytes per index", indexRecord(plain, 0, 4), "has format 0 with 4 bytes per index"},
        {"no bytes per index", indexRecord(plain, 0, 0), "has format 0 with 0 bytes per index"},
        {"an unknown format", indexRecord(plain, 2, 2), "has format 2 with 2 bytes per index"},
        {"a partial index", indexRecord(partial, 0, 2), "holds 35 bytes, not whole elements of 2"},
        {"an encoded count of 0", indexRecord(empty, 0, 2), "has no elements"},
        {"an encoded count beyond the stream", indexRecord(huge, 0, 2), "cannot be decoded"},
        {"an encoded count beyond a GPU buffer", indexRecord(oversized, 0, 2), "claims 2147483648 elements of 2 bytes"},
        {"a cut encoded stream", indexRecord(truncated, 0, 2), "cannot be decoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        Tavi::Primitive primitive(*owner);
        EXPECT_FALSE(primitive.loadFromPrototype(c.record));
        EXPECT_EQ(primitive.getIndicesCount(), 0u);
        EXPECT_EQ(primitive.getBuffer(), nullptr);
        ASSERT_FALSE(errors.lines().empty());
        EXPECT_NE(errors.lines().back().find("index buffer of '" + kPath + "' " + c.message), std::string::npos)
            << errors.text();
    }
}

TEST_F(GeometryElements, RefusedIndexBuffersLeaveTheElementEmpty) {
    ari::device::DeviceInfo info = renderer.rc().createdDeviceInfo();
    info.caps_.maxVertexIndex_ = 0xFFFF;
    spy.script.deviceInfo = info;
    const std::vector<uint32_t> wide = {0, 1, 2};
    Tavi::Primitive primitive(*owner);
    EXPECT_FALSE(primitive.loadFromPrototype(indexRecord(bytesOf(wide), 1, 4)));
    EXPECT_EQ(primitive.getIndicesCount(), 0u);
    // The reason, then the element it leaves empty.
    EXPECT_EQ(errors.lines(),
              (std::vector<std::string>{"ERROR: [Tavi] IndexBuffer::create: '" + kPath +
                                            "' asks for 32-bit indices, which the device does not address\n",
                                        "ERROR: [Tavi] Primitive::loadInternal: Could not create target index buffer "
                                        "for '" +
                                            kPath + "'\n"}));
    // 16-bit indices still fit.
    EXPECT_TRUE(primitive.loadFromPrototype(indexRecord(bytesOf(kIndices16), 0, 2)));
}

TEST_F(GeometryElements, ReleasedElementsLoadAgain) {
    const std::string indexBytes = bytesOf(kIndices16);
    const uint32_t stride = strideOf(kFormat);
    const std::string vertexBytes = geometry_test::vertexBytes(3, stride);
    Tavi::Primitive primitive(*owner);
    Tavi::Vertices vertices(*owner);
    ASSERT_TRUE(primitive.loadFromPrototype(indexRecord(indexBytes, 0, 2)));
    ASSERT_TRUE(vertices.loadFromPrototype(vertexRecord(vertexBytes, kFormat, static_cast<uint16_t>(stride))));
    EXPECT_FATAL_ASSERTION(primitive.loadFromPrototype(indexRecord(indexBytes, 0, 2)),
                           "!indexBuffer_.valid() && !nIndices_");
    EXPECT_FATAL_ASSERTION(
        vertices.loadFromPrototype(vertexRecord(vertexBytes, kFormat, static_cast<uint16_t>(stride))),
        "!m_vertexBuffer.valid() && !m_vertexCount");

    primitive.release();
    vertices.release();
    EXPECT_EQ(primitive.getIndicesCount(), 0u);
    EXPECT_EQ(primitive.getBuffer(), nullptr);
    EXPECT_EQ(vertices.getVertexCount(), 0u);
    EXPECT_EQ(vertices.getBuffer(), nullptr);
    // The format and stride stay with released vertices.
    EXPECT_EQ(vertices.formatName(), kFormat);
    EXPECT_EQ(vertices.getStride(), stride);

    EXPECT_TRUE(primitive.loadFromPrototype(indexRecord(indexBytes, 0, 2)));
    EXPECT_TRUE(vertices.loadFromPrototype(vertexRecord(vertexBytes, kFormat, static_cast<uint16_t>(stride))));
    EXPECT_EQ(primitive.getIndicesCount(), 18u);
    EXPECT_EQ(vertices.getVertexCount(), 3u);
}

TEST_F(GeometryElements, VertexRecordsPlainAndEncoded) {
    const uint32_t stride = strideOf(kFormat);
    const std::string plain = geometry_test::vertexBytes(5, stride);
    const Tavi::PrimitiveVertexFormat* format = Tavi::PrimitiveVertexFormat::findByGPUFormatName(kFormat);
    for (const std::string& stored : {plain, encodedVertices(plain, 5, stride)}) {
        Tavi::Vertices vertices(*owner);
        ASSERT_TRUE(vertices.loadFromPrototype(vertexRecord(stored, kFormat, static_cast<uint16_t>(stride))));
        EXPECT_EQ(vertices.getVertexCount(), 5u);
        EXPECT_EQ(vertices.getStride(), stride);
        EXPECT_EQ(vertices.getPrimitiveVertexFormat(), format);
        const std::shared_ptr<ari::Buffer> buffer = vertices.getBuffer();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(contentsOf(buffer), plain);
        EXPECT_EQ(buffer->getPool(), ari::Pool::GPU_READ_ONLY);
        // The declaration's elements without its terminator.
        const Tavi::VertexFormat described = vertices.getVertexFormat();
        EXPECT_EQ(described.elements.size() + 1, format->vertexDeclaration().declaration->getElements().size());
        EXPECT_EQ(described.elements, format->m_gpuFormat.elements);
        EXPECT_EQ(described.streams, format->vertexDeclaration().declaration->getStreamInfos());
    }
}

TEST_F(GeometryElements, VertexRecordsBreakingTheRulesAreRefused) {
    const uint32_t stride = strideOf(kFormat);
    const auto stride16 = static_cast<uint16_t>(stride);
    const std::string plain = geometry_test::vertexBytes(5, stride);
    const std::string encoded = encodedVertices(plain, 5, stride);
    const std::string partial = plain.substr(1);
    const std::string truncated = encoded.substr(0, 10);
    const struct Case {
        const char* what;
        MergedVerticesPrototype record;
        std::string message;
    } cases[] = {
        {"an empty format name", vertexRecord(plain, "", stride16), "has the unknown format ''"},
        {"a source format name", vertexRecord(plain, "xyznuv", stride16), "has the unknown format 'xyznuv'"},
        {"a stride other than the format's", vertexRecord(plain, kFormat, uint16_t(stride + 4)),
         "has " + std::to_string(stride + 4) + " bytes per vertex; '" + kFormat + "' has " + std::to_string(stride)},
        {"no stride", vertexRecord(plain, kFormat, 0),
         "has 0 bytes per vertex; '" + std::string(kFormat) + "' has " + std::to_string(stride)},
        {"a partial vertex", vertexRecord(partial, kFormat, stride16),
         "holds " + std::to_string(plain.size() - 1) + " bytes, not whole elements of " + std::to_string(stride)},
        {"a cut encoded stream", vertexRecord(truncated, kFormat, stride16), "cannot be decoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        Tavi::Vertices vertices(*owner);
        EXPECT_FALSE(vertices.loadFromPrototype(c.record));
        EXPECT_EQ(vertices.getVertexCount(), 0u);
        EXPECT_EQ(vertices.getBuffer(), nullptr);
        ASSERT_FALSE(errors.lines().empty());
        EXPECT_NE(errors.lines().back().find("vertex buffer of '" + kPath + "' " + c.message), std::string::npos)
            << errors.text();
    }
}

// A stored name is read within its extent: a size of 0 is no text, and the text ends at its
// first zero byte or one byte before the stored size.
TEST(GeometryNames, StoredNamesAreBoundedByTheirSize) {
    const struct Case {
        uint32_t size;
        const char* text;
        std::string expected;
    } cases[] = {
        {0, "abc", ""}, {0, nullptr, ""}, {1, "", ""}, {4, "abc", "abc"}, {3, "abcdef", "ab"}, {5, "ab\0cd", "ab"},
    };
    for (const Case& c : cases) {
        red::types::String text;
        text.size = c.size;
        text.text = const_cast<char*>(c.text);
        EXPECT_EQ(Tavi::geometry_data::textOf(text), c.expected) << c.size;
    }
}

// Binding and drawing: an empty element binds nothing, an empty group draws nothing (a null
// effect binding would be fatal if a draw were recorded).
TEST_F(GeometryElements, BindingAndDrawing) {
    const uint32_t stride = strideOf(kFormat);
    const std::string vertexBytes = geometry_test::vertexBytes(3, stride);
    Tavi::Primitive primitive(*owner);
    Tavi::Vertices vertices(*owner);
    ASSERT_TRUE(primitive.loadFromPrototype(indexRecord(bytesOf(kIndices16), 0, 2)));
    ASSERT_TRUE(vertices.loadFromPrototype(vertexRecord(vertexBytes, kFormat, static_cast<uint16_t>(stride))));
    const Tavi::PrimitiveVertexFormat* format = Tavi::PrimitiveVertexFormat::findByGPUFormatName(kFormat);

    primitive.setPrimitives(*context);
    EXPECT_EQ(context->getIndices(), primitive.getBuffer());
    vertices.setVertices(*context, false);
    EXPECT_EQ(context->getVertexDeclaration(), format->vertexDeclaration().declaration);
    EXPECT_EQ(context->getStreamMask() & 1u, 1u);
    vertices.setVertices(*context, true);
    EXPECT_EQ(context->getVertexDeclaration(), format->instancedVertexDeclaration().declaration);
    Tavi::VertexBuffer::reset(*context, 0);
    vertices.setVerticesWithoutDeclaration(*context);
    EXPECT_EQ(context->getStreamMask() & 1u, 1u);

    for (const Tavi::PrimitiveGroup& group : {Tavi::PrimitiveGroup{0, 0, 0, 3}, Tavi::PrimitiveGroup{0, 6, 0, 0}}) {
        primitive.drawInstancedPrimitive(*context, nullptr, group, 1, 0);
    }

    primitive.release();
    vertices.release();
    primitive.setPrimitives(*context);
    EXPECT_EQ(context->getIndices(), nullptr);
    vertices.setVertices(*context, false);
    EXPECT_EQ(context->getStreamMask() & 1u, 0u);
    primitive.drawInstancedPrimitive(*context, nullptr, Tavi::PrimitiveGroup{0, 6, 0, 3}, 1, 0);
}

} // namespace

} // namespace geometry_elements_tests
