/*
 * Tests cached vertex declarations, the joining of a vertex format with an instance format, and
 * the fixed formats of the engine's vertex types. A format goes to getVertexDeclaration, which
 * asks the fake render context for a device object, and the context's counters show whether the
 * cache or the device answered. Several tests ask for the same s_positionUV, so each needs to
 * start without a declaration cached for it. The context must exist before the request, or nothing
 * is made.
 */
#include <gtest/gtest.h>

#include "../../ari/tests/fatal_test_support.hpp"
#include "fake_render_context.hpp"
#include "tavi/vertex_format.hpp"

namespace {

using Tavi::VertexFormat;
using namespace Tavi::VertexType;
namespace U = Tavi::VertexUsage;

// The constructor takes stream, offset and type first, while callers here give offset, usage,
// index and type. Mixing up these small integers would still compile.
ari::VertexElement el(uint16_t offset, uint8_t usage, uint8_t usageIndex, uint8_t type, uint16_t stream = 0) {
    return ari::VertexElement(stream, offset, type, 0, usage, usageIndex);
}

// The stream number goes only into the stream entry. Elements carry their own, so a format off
// stream 0 needs it in el() as well.
VertexFormat format(std::initializer_list<ari::VertexElement> elements, uint16_t stream = 0,
                    ari::VertexInputProgressionMode mode = ari::VertexInputProgressionMode::VERTEX_DATA) {
    VertexFormat result;
    result.elements.assign(elements.begin(), elements.end());
    result.streams.push_back(ari::StreamInfo(stream, mode, 1));
    return result;
}

const VertexFormat s_positionUV = format({el(0, U::POSITION, 0, FLOAT3), el(12, U::TEXCOORD, 0, FLOAT2)});

TEST(TaviDeclarationCache, CreatesOncePerDescription) {
    FakeRenderContext context;
    ari::VertexDeclaration* first = Tavi::getVertexDeclaration(s_positionUV, "first").declaration;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Tavi::getVertexDeclaration(s_positionUV, "second").declaration, first); // the key alone identifies it
    EXPECT_EQ(context.creations, 1);
    // Only the request that creates the object hands its name to the device, so "second" leaves no
    // trace.
    EXPECT_EQ(context.names, std::vector<std::string>{"first"});
    // The device gets the terminated list.
    EXPECT_EQ(first->getElements().size(), 3u);
    EXPECT_EQ(first->getElements().back(), ari::VERTEXELEMENT_TERMINATOR);
    // Three floats and two floats: 12 + 8 = 20 bytes, with the terminator adding nothing.
    EXPECT_EQ(first->getStreamDataSize(0), 20);

    const VertexFormat other = format({el(0, U::POSITION, 0, FLOAT3)});
    EXPECT_NE(Tavi::getVertexDeclaration(other, nullptr).declaration, first);
    EXPECT_EQ(context.names.back(), "unnamed_format");

    Tavi::finiVertexDeclarations();
    EXPECT_EQ(context.deletions, 2);
    // The cleanup deleted what first points to, so the new pointer is compared with null, and the
    // creation count shows that the object is a fresh one.
    EXPECT_NE(Tavi::getVertexDeclaration(s_positionUV, "again").declaration, nullptr);
    EXPECT_EQ(context.creations, 3);
}

TEST(TaviDeclarationCache, RefusalIsAnsweredAndAskedAgain) {
    FakeRenderContext context;
    context.refuse = true;
    const Tavi::VertexDeclarationAnswer refused = Tavi::getVertexDeclaration(s_positionUV, "refused");
    EXPECT_EQ(refused.answer, Xjfx::DeviceAnswer::REFUSED);
    EXPECT_EQ(refused.declaration, nullptr);
    EXPECT_EQ(context.deletions, 1); // the built object went to deferred deletion
    context.refuse = false;
    const Tavi::VertexDeclarationAnswer made = Tavi::getVertexDeclaration(s_positionUV, "made");
    EXPECT_EQ(made.answer, Xjfx::DeviceAnswer::MAKES_OBJECTS);
    EXPECT_NE(made.declaration, nullptr);
    // The refused attempt counts as a creation too; a count of 1 would mean the second request
    // never reached the device.
    EXPECT_EQ(context.creations, 2);
}

TEST(TaviDeclarationCache, CombinedDescriptions) {
    const VertexFormat& instance = Tavi::describeVertexType<Tavi::EngineVertexType::INSTANCE_DATA>();
    const VertexFormat combined = Tavi::combineVertexFormats(s_positionUV, instance);
    ASSERT_EQ(combined.elements.size(), 10u);
    // Vertex elements come first, so index 2 holds the first of the 8 instance elements, right
    // after the 2 of s_positionUV.
    EXPECT_EQ(combined.elements[2], instance.elements[0]);
    ASSERT_EQ(combined.streams.size(), 2u);
    EXPECT_EQ(combined.streams[1].stream_, 9);
    EXPECT_EQ(Tavi::combineVertexFormats(s_positionUV, VertexFormat{}), s_positionUV);

    // No render context makes none, and keeps none: the next context is asked.
    EXPECT_EQ(Tavi::getVertexDeclaration(s_positionUV, instance, "inst").answer, Xjfx::DeviceAnswer::MAKES_NONE);
    FakeRenderContext context;
    ari::VertexDeclaration* declaration = Tavi::getVertexDeclaration(s_positionUV, instance, "inst").declaration;
    ASSERT_NE(declaration, nullptr);
    EXPECT_EQ(declaration->getStreamDataSize(9), 128);
    EXPECT_EQ(declaration->getStreamInfos().size(), 2u);
}

TEST(TaviDeclarationCacheDeathTest, Misuse) {
    // Instance data on stream 0 serves two failures: as the second argument it collides with the
    // vertex stream, as the first it has the wrong progression mode.
    const VertexFormat instanceOnZero =
        format({el(0, U::TEXCOORD, 4, FLOAT4)}, 0, ari::VertexInputProgressionMode::INSTANCE_DATA);
    EXPECT_FATAL_ASSERTION(Tavi::combineVertexFormats(s_positionUV, instanceOnZero),
                           "vStreamInfo.stream_ != iStreamInfo.stream_");
    EXPECT_FATAL_ASSERTION(Tavi::combineVertexFormats(instanceOnZero, VertexFormat{}),
                           "vertexFormat.streams.size() == 1 && vertexFormat.streams[ 0 ].progressionMode_ == "
                           "ari::VertexInputProgressionMode::VERTEX_DATA");
    VertexFormat strayElement = s_positionUV;
    // This element reads stream 3, while the format's only stream entry is for stream 0.
    strayElement.elements.push_back(el(0, U::COLOR, 0, DWORD, 3));
    EXPECT_FATAL_ASSERTION(Tavi::combineVertexFormats(strayElement, VertexFormat{}),
                           "e.stream_ == vertexFormat.streams[ 0 ].stream_");
}

TEST(TaviVertexTypes, FixedDescriptions) {
    using T = Tavi::EngineVertexType;
    struct Case {
        const VertexFormat& format;
        uint16_t stream;
        size_t elements;
        // Bytes per vertex or instance, for example 12 + 12 + 4 + 8 = 36 for position, normal,
        // colour and one texture coordinate.
        int32_t stride;
    } cases[] = {
        {Tavi::describeVertexType<T::INSTANCE_DATA>(), 9, 8, 128},
        {Tavi::describeVertexType<T::FULLSCREEN>(), 0, 2, 20},
        {Tavi::describeVertexType<T::INSTANCE_TEXCOORD>(), 9, 1, 8},
        {Tavi::describeVertexType<T::INSTANCE_TEXCOORD_PAIR>(), 9, 2, 16},
        {Tavi::describeVertexType<T::POSITION>(), 0, 1, 12},
        {Tavi::describeVertexType<T::POSITION_COLOR>(), 0, 2, 16},
        {Tavi::describeVertexType<T::POSITION_COLOR_TEX1>(), 0, 3, 24},
        {Tavi::describeVertexType<T::POSITION_COLOR_TEX2>(), 0, 4, 32},
        {Tavi::describeVertexType<T::POSITION_NORMAL>(), 0, 2, 24},
        {Tavi::describeVertexType<T::POSITION_NORMAL_COLOR>(), 0, 3, 28},
        {Tavi::describeVertexType<T::POSITION_NORMAL_COLOR_TEX1>(), 0, 4, 36},
        {Tavi::describeVertexType<T::POSITION_TEX2>(), 0, 3, 28},
        {Tavi::describeVertexType<T::WIDE>(), 0, 6, 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stride);
        ASSERT_EQ(c.format.streams.size(), 1u);
        EXPECT_EQ(c.format.streams[0].stream_, c.stream);
        // In this table stream 9 holds the per-instance formats and stream 0 the per-vertex ones,
        // so the expected mode follows from the stream.
        EXPECT_EQ(c.format.streams[0].progressionMode_, c.stream == 9 ? ari::VertexInputProgressionMode::INSTANCE_DATA
                                                                      : ari::VertexInputProgressionMode::VERTEX_DATA);
        EXPECT_EQ(c.format.streams[0].instanceDataStepRate_, 1u);
        EXPECT_EQ(c.format.elements.size(), c.elements);
        EXPECT_EQ(ari::VertexDeclaration::computeStreamDataSize(c.format.elements, c.stream), c.stride);
    }
}

} // namespace
