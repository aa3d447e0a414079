/*
 * Checks the registry of vertex formats, which pairs a source layout with a GPU layout and is
 * started by init and stopped by fini. The TaviRegistry tests start it without declarations and
 * look at the layouts, the conversion from source to GPU, the lookups by name and the match
 * against a shader signature. The lifecycle tests start it with declarations, which need a live
 * render context or renderer, and follow them through a refusal and a renderer restart. The death
 * test holds the call order: no lookup or fini before init, and no second init without a fini.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "fake_render_context.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/geometry/geometry_buffers.hpp"
#include "tavi/geometry/geometry_data.hpp"
#include "tavi/geometry/vertices.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "tavi/render_command_context.hpp"
#include "testing/headless_renderer.hpp"

namespace {

using Tavi::PrimitiveVertexFormat;
using Tavi::VertexShaderInputParameter;
using namespace Tavi::VertexType;
namespace U = Tavi::VertexUsage;

// Size in bytes of one vertex, counted over the elements of the first stream alone. That is the
// whole vertex here, because the built-in formats are checked below to have a single stream.
int32_t stride(const Tavi::VertexFormat& format) {
    return ari::VertexDeclaration::computeStreamDataSize(format.elements, format.streams[0].stream_);
}

// Starts the registry with false, so no declarations are made and no render context has to exist.
// TearDown must pair the start with fini, since a second init on a started registry is a fatal
// assertion.
class TaviRegistry : public ::testing::Test {
protected:
    void SetUp() override { PrimitiveVertexFormat::init(false); }
    void TearDown() override { PrimitiveVertexFormat::fini(); }
};

// The order of the rows matters: other tests name formats by index, such as formats[11] for
// "xyznuvr". Row 1, the answer for a signature with two UV sets, is 8 bytes wider than row 0 in
// the source (40 against 32) and 4 bytes wider on the GPU (24 against 20).
TEST_F(TaviRegistry, BuiltInFormatsInOrder) {
    struct Row {
        const char* name;
        int32_t sourceStride;
        int32_t gpuStride;
    } rows[] = {
        {"xyznuv", 32, 20},       {"xyznuv2", 40, 24},      {"xyznuvt", 28, 24},       {"xyznuv2t", 36, 28},
        {"xyznuviiiww", 29, 28},  {"xyznuviiiwwt", 33, 32}, {"xyznuv2iiiwwt", 41, 36}, {"xyznuvti", 32, 28},
        {"xyznuv2ti", 40, 32},    {"xyznuvtoi", 32, 28},    {"xyznuv2toi", 40, 32},    {"xyznuvr", 36, 24},
        {"xyznuviiiwwr", 33, 32},
    };
    const auto& formats = PrimitiveVertexFormat::formats();
    // A fatal check, because the loop below indexes rows with the size of formats and would read
    // past the table if the registry held more.
    ASSERT_EQ(formats.size(), std::size(rows));
    const ari::StreamInfo stream0(0, ari::VertexInputProgressionMode::VERTEX_DATA, 1);
    for (size_t i = 0; i < formats.size(); ++i) {
        const PrimitiveVertexFormat& record = formats[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(record.m_formatName, rows[i].name);
        EXPECT_EQ(record.m_gpuFormatName, std::string("set3/") + rows[i].name + "pc");
        EXPECT_EQ(stride(record.m_format), rows[i].sourceStride);
        EXPECT_EQ(stride(record.m_gpuFormat), rows[i].gpuStride);
        EXPECT_EQ(record.m_format.streams, ari::StreamInfoList{stream0});
        EXPECT_EQ(record.m_gpuFormat.streams, ari::StreamInfoList{stream0});
        // Null because the fixture started the registry without declarations; the lifecycle tests
        // cover the other start.
        EXPECT_EQ(record.vertexDeclaration().declaration, nullptr);
        EXPECT_EQ(record.instancedVertexDeclaration().declaration, nullptr);
        // Every GPU layout has position, normal and texture set 0.
        const uint8_t buffer[64] = {};
        EXPECT_FALSE(record.m_gpuFormat.getAccessor<U::POSITION>(buffer, sizeof(buffer), 0, 0).isEmpty());
        EXPECT_FALSE(record.m_gpuFormat.getAccessor<U::NORMAL>(buffer, sizeof(buffer), 0, 0).isEmpty());
        EXPECT_FALSE(record.m_gpuFormat.getAccessor<U::TEXCOORD>(buffer, sizeof(buffer), 0, 0).isEmpty());
    }
    EXPECT_EQ(formats[9].m_format, formats[7].m_format); // "xyznuvtoi" as "xyznuvti"
    EXPECT_EQ(formats[10].m_gpuFormat, formats[8].m_gpuFormat);
}

// Bytes of a valid value for one source attribute: unit directions, everything else zero.
void writeValidAttribute(uint8_t* at, const ari::VertexElement& e) {
    uint32_t word = 0;
    if (e.usage_ == U::NORMAL && e.type_ == Tavi::VertexType::FLOAT3) {
        const float up[3] = {0, 0, 1};
        std::memcpy(at, up, sizeof(up));
        return;
    }
    // The z field begins at bit 22 and has 10 bits with the sign on top, so 511 is its largest
    // positive value.
    if (e.usage_ == U::NORMAL && e.type_ == PACKED_DWORD) {
        word = 511u << 22; // z = 1
    } else if (e.usage_ == U::TANGENT && e.type_ == PACKED_DWORD) {
        // The octahedral pair (0, 0), which is the direction +z, with the top bit set for a
        // positive w: the word packFloat4toOctUByte4 gives for (0, 0, 1, 1).
        word = 0x7FFFu | 0x3FFFu << 16 | 0x80000000u;
    }
    // Attributes under 4 bytes get just their own size, so the write can't spill into the next
    // attribute or past the end of the vertex. Wider ones get 4 bytes and rely on the caller's
    // zeroed buffer for the rest.
    std::memcpy(at, &word, ari::getVertexDataTypeSize(e.type_) < 4 ? ari::getVertexDataTypeSize(e.type_) : 4);
}

TEST_F(TaviRegistry, EveryPairConverts) {
    for (const PrimitiveVertexFormat& record : PrimitiveVertexFormat::formats()) {
        SCOPED_TRACE(record.m_formatName);
        std::vector<uint8_t> source(static_cast<size_t>(stride(record.m_format)), 0);
        for (const ari::VertexElement& e : record.m_format.elements) {
            writeValidAttribute(source.data() + e.offset_, e);
        }
        // Filled with 0xEE rather than zero, so bytes the conversion leaves unwritten hold a
        // recognisable pattern instead of passing for converted zeros.
        std::vector<uint8_t> target(static_cast<size_t>(stride(record.m_gpuFormat)), 0xEE);
        EXPECT_TRUE(Tavi::convertVertices(target.data(), record.m_gpuFormat, source.data(), record.m_format, 1));
        // The GPU normal reads back as (0, 0, 1).
        const Vector3 normal =
            record.m_gpuFormat.getAccessor<U::NORMAL>(target.data(), target.size(), 0, 0).get<Vector3>(0);
        EXPECT_EQ(normal, Vector3(0, 0, 1));
    }
}

TEST_F(TaviRegistry, LookupsAreExact) {
    const auto& formats = PrimitiveVertexFormat::formats();
    EXPECT_EQ(PrimitiveVertexFormat::findByFormatName("xyznuv"), &formats[0]);
    EXPECT_EQ(PrimitiveVertexFormat::findByFormatName("XYZNUV"), nullptr);
    EXPECT_EQ(PrimitiveVertexFormat::findByFormatName("xyznuv "), nullptr);
    EXPECT_EQ(PrimitiveVertexFormat::findByFormatName("set3/xyznuvpc"), nullptr);
    EXPECT_EQ(PrimitiveVertexFormat::findByFormatName(""), nullptr);
    EXPECT_EQ(PrimitiveVertexFormat::findByGPUFormatName("set3/xyznuviiiwwrpc"), &formats[12]);
    EXPECT_EQ(PrimitiveVertexFormat::findByGPUFormatName("xyznuviiiwwr"), nullptr);
    // A name with an embedded zero byte is not the shorter name.
    EXPECT_EQ(PrimitiveVertexFormat::findByFormatName(std::string_view("xyznuv\0x", 8)), nullptr);

    // Both layouts are those of row 0, so two records may share layouts as long as their names
    // differ. The fixture's fini drops the added record again.
    PrimitiveVertexFormat::registerFormat("custom", formats[0].m_format, "set3/custom", formats[0].m_gpuFormat);
    EXPECT_EQ(PrimitiveVertexFormat::findByGPUFormatName("set3/custom")->m_formatName, "custom");
}

// Signature parameters: data semantic, index, component type, mask.
VertexShaderInputParameter param(uint8_t semantic, uint32_t index, uint32_t componentType, uint8_t mask = 0xF) {
    VertexShaderInputParameter p;
    p.semantic = semantic;
    p.semanticIndex = index;
    p.componentType = componentType;
    p.componentMask = mask;
    return p;
}

// Numbers as the signature carries them. UNPROVIDED is a semantic that the registered formats have
// no attribute for.
constexpr uint8_t POS = 0, WEIGHTS = 1, INDICES = 2, NORMAL = 3, TEX = 4, UNPROVIDED = 8;
constexpr uint32_t UINT = 1, FLOAT = 3;

TEST_F(TaviRegistry, SignatureQueries) {
    const auto& formats = PrimitiveVertexFormat::formats();
    using Signature = std::vector<VertexShaderInputParameter>;
    const Signature basic = {param(POS, 0, FLOAT), param(NORMAL, 0, UINT), param(TEX, 0, FLOAT, 3)};
    Signature twoSets = basic;
    twoSets.push_back(param(TEX, 1, FLOAT, 3));
    // The same signature as basic but with a float normal, which no format offers, so the answer
    // is null. The next two signatures also hold a float normal, and show by contrast that it goes
    // unnoticed once the walk has ended.
    Signature floatNormal = basic;
    floatNormal[1].componentType = FLOAT;
    // Parameters are matched in order. Texture set 5 comes first and stops the matching, so the
    // float normal behind it isn't compared and the answer is the first format, as for an empty
    // signature.
    Signature earlyHighSet = {param(TEX, 5, FLOAT), param(NORMAL, 0, FLOAT)};
    Signature earlyUnprovided = {param(UNPROVIDED, 0, FLOAT), param(NORMAL, 0, FLOAT)};
    // Texture set 1 with a mask of 1, a single component, is what marks a wire signature; twoSets
    // has the same set with mask 3 and isn't one.
    Signature wire = {param(POS, 0, FLOAT), param(TEX, 1, FLOAT, 1)};
    Signature skinnedWire = wire;
    skinnedWire.push_back(param(INDICES, 0, UINT));
    skinnedWire.push_back(param(WEIGHTS, 0, FLOAT));

    // The signature is held by reference. The temporary in the "empty" row lives as long as the
    // array, because it is bound in a braced aggregate initialisation.
    struct Case {
        const char* what;
        const Signature& signature;
        const PrimitiveVertexFormat* expected;
    } cases[] = {
        {"empty", Signature{}, &formats[0]},
        {"position normal uv", basic, &formats[0]},
        {"two uv sets", twoSets, &formats[1]},
        {"float normal fits nothing", floatNormal, nullptr},
        {"texture set 5 ends the walk", earlyHighSet, &formats[0]},
        {"unprovided semantic ends the walk", earlyUnprovided, &formats[0]},
        {"wire", wire, &formats[11]},
        {"skinned wire", skinnedWire, &formats[12]},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrimitiveVertexFormat::getMostCompatibleFormat(c.signature), c.expected) << c.what;
    }

    EXPECT_TRUE(PrimitiveVertexFormat::isSkinned(skinnedWire));
    EXPECT_FALSE(PrimitiveVertexFormat::isSkinned(wire));
    EXPECT_TRUE(PrimitiveVertexFormat::isWire(wire));
    EXPECT_FALSE(PrimitiveVertexFormat::isWire(twoSets));

    // Four texture parameters, of which sets 0 and 1 count: a UV set here has float components and
    // a mask of 3.
    Signature uvs = twoSets;
    uvs.push_back(param(TEX, 2, FLOAT, 7)); // three components: not a UV set
    uvs.push_back(param(TEX, 3, UINT, 3));  // not float: not a UV set
    EXPECT_EQ(PrimitiveVertexFormat::getUVSetsCount(uvs), 2u);
    EXPECT_TRUE(PrimitiveVertexFormat::hasUVSet(uvs, 1));
    EXPECT_FALSE(PrimitiveVertexFormat::hasUVSet(uvs, 2));

    EXPECT_EQ(Tavi::mapVertexSemanticToDataSemantic(U::COLOR), 7);
    EXPECT_EQ(Tavi::mapVertexSemanticToDataSemantic(4), 9);
    EXPECT_EQ(Tavi::vertexDataTypeToRegisterComponentType(UNUSED), 0u);
    EXPECT_EQ(Tavi::vertexDataTypeToRegisterComponentType(13), 2u);
}

TEST(TaviRegistryLifecycle, DeclarationsThroughTheRenderContext) {
    FakeRenderContext context;
    // With true, init makes the declarations at once, so the fake context has to be constructed
    // before this call.
    EXPECT_TRUE(PrimitiveVertexFormat::init(true));
    // Thirteen rows with a plain and an instanced declaration each make 26 requests. Two rows
    // repeat the GPU layouts of earlier ones, so 4 requests are met by the cache and 22 creations
    // are left.
    for (const PrimitiveVertexFormat& record : PrimitiveVertexFormat::formats()) {
        ASSERT_NE(record.vertexDeclaration().declaration, nullptr);
        ASSERT_NE(record.instancedVertexDeclaration().declaration, nullptr);
        // Instancing adds a second stream to the single vertex stream of the GPU layout.
        EXPECT_EQ(record.instancedVertexDeclaration().declaration->getStreamInfos().size(), 2u);
    }
    // Rows 10 and 11 share the layouts of rows 8 and 9, so their declarations are shared too.
    EXPECT_EQ(context.creations, 22);
    EXPECT_EQ(context.names[0], "set3/xyznuvpc");
    EXPECT_EQ(context.names[1], "set3/xyznuvpc_instanced");
    PrimitiveVertexFormat::fini();
    EXPECT_EQ(context.deletions, 0); // the cache keeps them until the render context stops
    // A new start registers the built-in formats from scratch: the count is 13 again, not 26.
    PrimitiveVertexFormat::init(false);
    EXPECT_EQ(PrimitiveVertexFormat::formats().size(), 13u);
    PrimitiveVertexFormat::fini();
}

// A declaration the device that makes objects refuses stops the start-up: init answers false
// (the error logged) and the registry's records answer the refusal, asked again at each request.
TEST(TaviRegistryLifecycle, ARefusedDeclarationStopsTheStartUp) {
    FakeRenderContext context;
    context.refuse = true;
    EXPECT_FALSE(PrimitiveVertexFormat::init(true));
    // A failed init still leaves the registry started with its records in place, so formats() can
    // be read and the closing fini is still owed.
    const PrimitiveVertexFormat& first = PrimitiveVertexFormat::formats().front();
    EXPECT_EQ(first.vertexDeclaration().answer, Xjfx::DeviceAnswer::REFUSED);
    context.refuse = false;
    EXPECT_EQ(first.vertexDeclaration().answer, Xjfx::DeviceAnswer::MAKES_OBJECTS);
    PrimitiveVertexFormat::fini();
}

// A renderer restart with the registry started with declarations: the shut-down empties the
// declaration cache, and the vertices loaded under the next renderer get declarations that renderer
// made, not the freed ones; the registry itself may stop and start again in between.
TEST(TaviRegistryLifecycle, VerticesLoadedAfterARendererRestartGetLiveDeclarations) {
    const char* const name = "set3/xyznuvpc";
    // Optional, so that the test can destroy the renderer and build the next one at chosen points.
    std::optional<meshfold::testing::HeadlessRenderer> renderer;
    // Loads four vertices under the renderer of the moment and checks the declaration they carry.
    const auto load = [&](const char* what) {
        SCOPED_TRACE(what);
        const PrimitiveVertexFormat& record = *PrimitiveVertexFormat::findByGPUFormatName(name);
        const uint32_t stride = Tavi::geometry_data::gpuStrideOf(record);
        // Only the size matters to the checks: 4 vertices of 20 bytes make 80. The fill byte has
        // no meaning.
        const std::string bytes(size_t{4} * stride, '\x11');
        Tavi::MergedVerticesPrototype prototype;
        prototype.verticesData = reinterpret_cast<const uint8_t*>(bytes.data());
        prototype.sizeInBytes = static_cast<uint32_t>(bytes.size());
        prototype.strideInBytes = static_cast<uint16_t>(stride);
        prototype.formatName.size = static_cast<uint32_t>(std::strlen(name) + 1); // with its closing zero
        prototype.formatName.text = const_cast<char*>(name);
        const std::string path = "restart/hull.geometry";
        // Declared before the vertices, which are built on a reference to it, so it is destroyed
        // after them.
        const SmartPointer<Tavi::GeometryData> owner(
            new Tavi::GeometryData(resmgr::getResourceId(path.c_str(), path.size())));
        Tavi::Vertices vertices(*owner);
        // A failed ASSERT returns from the lambda alone, not from the test, so the later loads
        // still run.
        ASSERT_TRUE(vertices.loadFromPrototype(prototype));
        const Tavi::VertexFormat described = vertices.getVertexFormat();
        EXPECT_EQ(described.elements, record.m_gpuFormat.elements);
        const Tavi::RenderCommandContextPtr context = renderer->rc().createRenderCommandContext(2, 16, 4096);
        // With true the vertices set the instanced declaration, which is why the next checks
        // compare with that one and expect two streams.
        vertices.setVertices(*context, true);
        EXPECT_EQ(context->getVertexDeclaration(), record.instancedVertexDeclaration().declaration);
        ASSERT_NE(context->getVertexDeclaration(), nullptr);
        EXPECT_EQ(context->getVertexDeclaration()->getStreamInfos().size(), 2u);
    };

    renderer.emplace();
    PrimitiveVertexFormat::init(true);
    load("first renderer");
    // The renderer goes away while the registry stays started. The next load has no new init
    // before it, so the record itself must come up with a declaration of the second renderer.
    renderer.reset();
    renderer.emplace();
    load("second renderer");
    PrimitiveVertexFormat::fini();
    PrimitiveVertexFormat::init(true);
    load("registry started again");
    // The reverse order of the earlier stop: the renderer ends first, and fini has to work with no
    // renderer left.
    renderer.reset();
    PrimitiveVertexFormat::fini();
}

TEST(TaviRegistryDeathTest, Misuse) {
    // The child runs the test anew rather than as a fork of this process and its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A death test runs its statement in a child process, so the registry of this process stays
    // unstarted throughout. That is why the blocks below call init without a matching fini.
    EXPECT_FATAL_ASSERTION(PrimitiveVertexFormat::findByFormatName("xyznuv"), "s_inited");
    EXPECT_FATAL_ASSERTION(PrimitiveVertexFormat::fini(), "s_inited.exchange( false ) == true");
    EXPECT_FATAL_ASSERTION(
        {
            PrimitiveVertexFormat::init(false);
            PrimitiveVertexFormat::init(false);
        },
        "s_inited.exchange( true ) == false");
    // The format name "new" is free and the GPU name belongs to row 0, so the GPU name alone
    // triggers the assertion.
    EXPECT_FATAL_ASSERTION(
        {
            PrimitiveVertexFormat::init(false);
            const auto& first = PrimitiveVertexFormat::formats()[0];
            PrimitiveVertexFormat::registerFormat("new", first.m_format, "set3/xyznuvpc", first.m_gpuFormat);
        },
        "findByGPUFormatName( gpuFormatName ) == nullptr && \"GPU format redefinition\"");
}

} // namespace
