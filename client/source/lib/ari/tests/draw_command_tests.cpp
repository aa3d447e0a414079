/*
 * Checks that draws and dispatches validate their arguments when they are recorded into a command
 * list, and that the record keeps its own copies of what it checked. Tests start from a fixture
 * that records validly, change some of its fields, then record; the fixture builds its pipeline
 * and binding from those fields on request, so a change must come before the record call. Tables
 * of named changes run through two shared helpers, one expecting a given assertion text, the other
 * a clean recording. The byte sums below rest on the fixture's sizes: 100 vertices and 10
 * instances of 16 bytes, 300 indices and 64 bytes of indirect arguments.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ari/command_dispatch.hpp"
#include "ari/command_draw.hpp"
#include "ari/command_list.hpp"
#include "ari/compute_pipeline_state_binding.hpp"
#include "ari/resource_view.hpp"
#include "command_test_support.hpp"
#include "fatal_test_support.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace draw_command_tests {

namespace {

using ari::PackedVertexStream;
using ari::PackedVertexStreams;
using ari::PackedVertexStreamWithOffset;
using ari_test::DrawFixture;

// One row of a test table. The change is applied to a fresh fixture before anything is recorded,
// so rows can't influence each other. The text stays null in the tables of accepted changes, so
// such a row must not be handed to expectEachFatal.
struct Mutation {
    const char* name;
    std::function<void(DrawFixture&)> change;
    const char* text = nullptr; // for the fatal ones
};

// Each change alone makes the recording fatal with its text.
void expectEachFatal(const std::vector<Mutation>& mutations, const std::function<void(DrawFixture&)>& record) {
    // The fixture is built inside the checked statement, so a row never sees what an earlier one
    // left behind. The text decides which check must stop the recording: a row that trips an
    // earlier check than the one it names fails the test, so a change should break one rule alone.
    for (const Mutation& m : mutations) {
        SCOPED_TRACE(m.name);
        EXPECT_FATAL_ASSERTION(
            {
                DrawFixture f;
                m.change(f);
                record(f);
            },
            m.text);
    }
}

// Each change alone is still a valid recording.
void expectEachAccepted(const std::vector<Mutation>& changes, const std::function<void(DrawFixture&)>& record) {
    // No text is looked at here; a failing check would end the recording itself.
    for (const Mutation& m : changes) {
        SCOPED_TRACE(m.name);
        DrawFixture f;
        m.change(f);
        record(f);
        // Exactly one command is in the list afterwards. Building the binding also goes through
        // the fixture, but it doesn't count towards the size.
        EXPECT_EQ(f.list.size(), 1u);
    }
}

// The text is the condition as it is spelled in the checking code, spaces included, so rewording
// that condition means changing it here too. Here maxVertexIndex is one past the last vertex: with
// 100 vertices of 16 bytes at offset 0 the sum is 1600, the buffer's size, and passes; 101
// vertices give 1616 and fail.
const char* const MAX_VERTEX_TEXT = "( vertexStreams.getOffset( i ) + ( maxVertexIndex * bufferStride ) ) <= "
                                    "static_cast<ssize_t>( bufferSize )";
// Counts the records a per-instance stream is read for, from the start instance on. Ten instances
// from instance 0 at offset 0 end at byte 160 and just fit; an eleventh ends at 176.
const char* const INSTANCE_DATA_TEXT =
    "streamReadEnd( offset, startInstance, dataSetsRequired, bufferStride, vertexSize ) <= bufferSize";

// Every argument gets a value different from the others, so two swapped arguments would show up in
// the getters. The values still have to record: 4 + 6 + 90 is 100 vertices, 3 + 7 * 3 is 24 of 300
// indices, and start instance 5 lies below 10.
TEST(AriDrawCommand, IndexedDrawKeepsItsArguments) {
    DrawFixture f;
    f.baseVertexIndex = 4;
    f.minIndex = 6;
    f.numVertices = 90;
    f.startIndex = 3;
    f.primitiveCount = 7;
    // Zero is a legal instance count and is stored as given, though the range checks treat it as
    // one instance.
    f.instanceCount = 0;
    const ari::CommandDrawIndexedPrimitive& draw = *f.recordIndexed(5);
    EXPECT_EQ(draw.getType(), ari::CommandType::DrawIndexedPrimitive);
    EXPECT_NE(draw.getFrameBuffer(), &f.frameBuffer) << "the record's own copy";
    EXPECT_TRUE(*draw.getFrameBuffer() == f.frameBuffer);
    EXPECT_EQ(draw.getIndexBuffer(), f.indexBuffer);
    EXPECT_EQ(draw.getVertexStreams().getNumStreams(), 2);
    EXPECT_FALSE(draw.isIndirectDraw());
    EXPECT_EQ(draw.getBaseVertexIndex(), 4);
    EXPECT_EQ(draw.getMinIndex(), 6);
    EXPECT_EQ(draw.getNumVertices(), 90);
    EXPECT_EQ(draw.getStartIndex(), 3);
    EXPECT_EQ(draw.getPrimitiveCount(), 7);
    EXPECT_EQ(draw.getInstanceCount(), 0);
    EXPECT_EQ(draw.getStartInstance(), 5u);
}

// One row for each rule a direct indexed draw is held to, each starting from arguments that
// record. GoogleTest runs suites whose names end in DeathTest before the others, so the suffix
// should stay on tests that expect the process to stop.
TEST(AriDrawCommandDeathTest, IndexedDrawMutationsAreFatal) {
    using ari::VertexElement;
    using ari::VertexInputProgressionMode;
    // Several rows sit one step past a limit. The pixel stage's views start at slot 1 and number
    // two, so an array of 2 is too short for 1 + 2. A count of 1 << 28 vertices at 16 bytes is
    // 2^32, which 32-bit arithmetic would turn into 0 and accept. A base of INT_MAX plus minimum
    // index 1 is 2^31, which would turn negative in 32 bits and trip the lower-bound check instead
    // of the one named.
    const std::vector<Mutation> mutations = {
        {"negative instance count", [](DrawFixture& f) { f.instanceCount = -1; }, "instanceCount >= 0"},
        {"negative minimum index", [](DrawFixture& f) { f.minIndex = -1; }, "0 <= direct_.minIndex_"},
        {"negative vertex count", [](DrawFixture& f) { f.numVertices = -1; }, "0 <= direct_.numVertices_"},
        {"negative start index", [](DrawFixture& f) { f.startIndex = -1; }, "0 <= direct_.startIndex_"},
        {"negative primitive count", [](DrawFixture& f) { f.primitiveCount = -1; }, "0 <= direct_.primitiveCount_"},
        {"reserved primitive type", [](DrawFixture& f) { f.primitiveType = static_cast<ari::PrimitiveType>(5); },
         "false && \"Unexpected primitive type. \""},
        {"viewport past the target",
         [](DrawFixture& f) { f.frameBuffer.setViewport(ari::Viewport(1, 1, 64, 0, 0, 1)); },
         "ZQ::range_check_cast<uint32_t>(viewport_.x_) < width"},
        {"pipeline made without depth", [](DrawFixture& f) { f.pipelineDepthFormat = ari::ResourceFormat::UNKNOWN; },
         "isPipelineCompatibleWithFrameBuffer( *pipelineStateBinding_->getPipelineState(), *frameBuffer_ )"},
        {"SRV array shorter than the pixel stage's slice",
         [](DrawFixture& f) { f.srvs = ZQ::BufferPtr<ari::ShaderResourceView*>(f.srvs.data(), 2); },
         "ZQ::range_check_cast<size_t>(srvOffset + srvCount) <= srvs_.size()"},
        {"uniform-buffer array shorter than the pixel stage's slice",
         [](DrawFixture& f) { f.uBuffers = ZQ::BufferPtr<ari::UniformBufferDataPair>(f.uBuffers.data(), 1); },
         "uBufferDataPairs_.size() >= ZQ::range_check_cast<size_t>(uBuffersOffset + uBuffersCount)"},
        {"no UAV array", [](DrawFixture& f) { f.uavs = {}; },
         "ZQ::range_check_cast<size_t>(uavOffset + uavCount) <= uavs_.size()"},
        {"pixel uniform buffer unbound", [](DrawFixture& f) { f.uBuffers[1] = {}; }, "pair.isBound()"},
        {"pixel sampler unbound", [](DrawFixture& f) { f.samplers[0] = nullptr; },
         "stageBinding.getSampler( idx ) != nullptr"},
        {"pixel UAV unbound", [](DrawFixture& f) { f.uavs[0] = nullptr; }, "stageBinding.getUAV( idx ) != nullptr"},
        {"base vertex below the buffer", [](DrawFixture& f) { f.baseVertexIndex = -1; }, "0 <= minVertexIndex"},
        {"one vertex too many", [](DrawFixture& f) { f.numVertices = DrawFixture::VERTICES + 1; }, MAX_VERTEX_TEXT},
        {"vertex range whose byte end wraps to 0 in 32 bits", [](DrawFixture& f) { f.numVertices = 1 << 28; },
         MAX_VERTEX_TEXT},
        {"first vertex past 2^31", [](DrawFixture& f) { f.baseVertexIndex = INT_MAX, f.minIndex = 1; },
         "( vertexStreams.getOffset( i ) + ( minVertexIndex * bufferStride ) ) <= static_cast<ssize_t>( bufferSize )"},
        {"one instance too many", [](DrawFixture& f) { f.instanceCount = DrawFixture::INSTANCES + 1; },
         INSTANCE_DATA_TEXT},
        {"vertex streams never filled", [](DrawFixture& f) { f.streams = PackedVertexStreams(); },
         "vertexStreams.isInited()"},
        {"instance stream with step rate 0", [](DrawFixture& f) { f.streamInfos[1].instanceDataStepRate_ = 0; },
         "0 < streamInfo->instanceDataStepRate_"},
        {"per-vertex stream stepping by 2 in an instanced draw",
         [](DrawFixture& f) { f.streamInfos[0].instanceDataStepRate_ = 2; },
         "( ( streamInfo->progressionMode_ == ari::VertexInputProgressionMode::INSTANCE_DATA ) || ( "
         "streamInfo->instanceDataStepRate_ == 1 ) ) && \"Streams other than 0 must have a step rate of 1 or have "
         "INSTANCE_DATA set for stream\" \"progression mode in instanced draws.\""},
        {"per-vertex stream stepping by 2 without instance data",
         [](DrawFixture& f) {
             // With stream 1 turned into per-vertex data, no stream carries instance data any more
             // and the draw is judged by the non-instanced rule. The row before it keeps the
             // instance stream and so meets the instanced rule, although both set the same step
             // rate of 2 and the same instance count.
             f.streamInfos[0].instanceDataStepRate_ = 2;
             f.streamInfos[1].progressionMode_ = VertexInputProgressionMode::VERTEX_DATA;
         },
         "( ( streamInfo->instanceDataStepRate_ == 1 ) || ( streamInfo->instanceDataStepRate_ == 0 ) ) && "
         "\"Expected non-instanced. \""},
        {"stream 0 bound without stream information",
         [](DrawFixture& f) { f.streamInfos.erase(f.streamInfos.begin()); }, "found != streamInfos.end() || slot != 0"},
        {"no index buffer", [](DrawFixture& f) { f.indexBuffer = nullptr; }, "indexBuffer"},
        {"tessellated element", [](DrawFixture& f) { f.elements[1].method_ = 1; }, "vertDecElement.method_ == 0"},
        {"element of stream 16",
         [](DrawFixture& f) { f.elements.insert(f.elements.begin(), VertexElement(16, 0, 0, 0, 0, 0)); },
         "streamSlot < static_cast<int64_t>( ari::MAX_VERTEX_STREAMS )"},
        {"element starting at the end of its vertex",
         [](DrawFixture& f) {
             // The declared vertex is 16 bytes long, so an element may start at byte 15 at the
             // latest; offset 16 belongs to the next vertex.
             f.elements.insert(f.elements.begin(), VertexElement(0, 16, ari::VERTEX_DATA_TYPE_UNUSED, 0, 0, 0));
         },
         "vertDecElement.offset_ < minStride"},
        {"stream stride shorter than the declared vertex",
         [](DrawFixture& f) {
             // A stride of 8 would make neighbouring vertices overlap, as the declaration reads 16
             // bytes for each. A stride of 0 is exempt from the rule and means that each vertex
             // reads the same bytes.
             f.streams.initDouble({PackedVertexStream(f.vertexBuffer, 0, 8), 0},
                                  {PackedVertexStream(f.instanceBuffer, 1, DrawFixture::STRIDE), 0});
         },
         "( streamStride == 0 ) || ( streamStride >= minStride )"},
        {"depth target sampled at its own level",
         [](DrawFixture& f) {
             // The view covers levels 0 and 1 while the depth target writes level 0, so they share
             // a level. The fixture's own view in this slot reads level 1 alone and records.
             f.srvs[2] = f.resources.make<ari::ShaderResourceView>(f.depthTexture, ari::ResourceFormat::D24S8, 0, 2, 0,
                                                                   1, "depth srv");
         },
         "a view the record reads is no depth target it writes"},
    };
    // The change has already run when the record function is called, so the pipeline and binding
    // made inside it are built from the changed fields.
    expectEachFatal(mutations, [](DrawFixture& f) { f.recordIndexed(); });
}

// Records whose execution would read past a buffer or sample the depth target it writes, over
// every record function of draws and dispatches.
TEST(AriDrawCommandDeathTest, RecordsThatReadPastWhatTheyAreGivenAreFatal) {
    // This check covers what the byte-range check lets through. It adds the size of the vertex
    // actually read to the start of the last vertex, where the other one multiplies by the stride
    // and so sees nothing when the stride is 0.
    const char* const lastVertexText = "streamReadEnd( offset, minVertexIndex, maxVertexIndex - minVertexIndex, "
                                       "bufferStride, vertexSize ) <= bufferSize";
    // The block's size depends on the command: 20 bytes for an indexed draw, 16 for a non-indexed
    // one and 12 for a dispatch. Offset plus size may equal the buffer's 64 bytes but not pass it.
    const char* const indirectText = "indirectParamsOffset_ + getIndirectArgumentBytes( command ) <= bufferSize";
    const char* const hazardText = "a view the record reads is no depth target it writes";
    // Offset 1600 is the end of the vertex buffer. With stride 0 the range check computes 1600 +
    // 100 * 0, which is not above 1600, so it passes; reading one 16-byte vertex from there would
    // still end at 1616.
    const auto strideZeroAtTheEnd = [](DrawFixture& f) {
        f.streams.initDouble({PackedVertexStream(f.vertexBuffer, 0, 0), DrawFixture::VERTICES * DrawFixture::STRIDE},
                             {PackedVertexStream(f.instanceBuffer, 1, DrawFixture::STRIDE), 0});
    };
    // An instance count of 0 still reads one instance record. At offset 160 of a 160-byte buffer
    // that record would end at 176, so a check that multiplied by the plain count would miss it.
    const auto instancesAtTheEnd = [](DrawFixture& f) {
        f.instanceCount = 0;
        f.streams.initDouble({PackedVertexStream(f.vertexBuffer, 0, DrawFixture::STRIDE), 0},
                             {PackedVertexStream(f.instanceBuffer, 1, DrawFixture::STRIDE),
                              DrawFixture::INSTANCES * DrawFixture::STRIDE});
    };
    // For an indirect draw the vertex and instance counts come from the argument buffer and are
    // unknown while recording. What can be checked is that one whole vertex, or one instance
    // record, fits at each stream's offset.
    const char* const firstVertexText = "the first vertex a stream holds lies inside its buffer";
    // Gives both streams their usual buffers and strides and varies the offsets alone, so a
    // failure can be put down to the offset.
    const auto streamsAt = [](DrawFixture& f, int32_t vertexOffset, int32_t instanceOffset) {
        f.streams.initDouble({PackedVertexStream(f.vertexBuffer, 0, DrawFixture::STRIDE), vertexOffset},
                             {PackedVertexStream(f.instanceBuffer, 1, DrawFixture::STRIDE), instanceOffset});
    };
    // A cube depth target whose face 0 is written while a view of the whole cube is sampled.
    const auto cubeDepthSampled = [](DrawFixture& f) {
        // The texture needs both bind types, as it is written as a depth target and read by a
        // shader in the same draw.
        ari::Texture* cube = f.resources.texture(
            ari::ResourceFormat::D24S8, ari::BindType::DEPTH_STENCIL | ari::BindType::SHADER_RESOURCE,
            DrawFixture::SIZE, DrawFixture::SIZE, 1, ari::ResourceType::CUBETEXTURE);
        // The depth view covers level 0 and one face, starting at face 0, while the sampled view
        // below spans six faces from face 0. The ranges differ but share face 0, so the check has
        // to compare ranges rather than look for identical views.
        f.frameBuffer.setDepthStencil(f.resources.make<ari::DepthStencilView>(
            cube, ari::ResourceFormat::UNKNOWN, 0, 0, 1, ari::DSVReadOnlyFlags::NONE, "cube dsv"));
        f.srvs[2] = f.resources.make<ari::ShaderResourceView>(cube, ari::ResourceFormat::D24S8, 0, 1, 0, 6, "cube srv");
    };
    // Here the record call belongs to the row, because the rows differ in the command they record
    // as well as in the change. The lambdas hold the helpers above by reference, so the table must
    // not outlive this test body.
    const struct {
        const char* name;
        std::function<void(DrawFixture&)> record;
        const char* text;
    } cases[] = {
        {"indexed: stride 0 at an offset equal to the buffer's size",
         [&](DrawFixture& f) {
             strideZeroAtTheEnd(f);
             f.recordIndexed();
         },
         lastVertexText},
        {"non-indexed: stride 0 at an offset equal to the buffer's size",
         [&](DrawFixture& f) {
             strideZeroAtTheEnd(f);
             f.recordPrimitive(0, 1);
         },
         lastVertexText},
        {"indexed: instance count 0 draws one instance, the instance stream is at its end",
         [&](DrawFixture& f) {
             instancesAtTheEnd(f);
             f.recordIndexed();
         },
         INSTANCE_DATA_TEXT},
        {"non-indexed: instance count 0 draws one instance, the instance stream is at its end",
         [&](DrawFixture& f) {
             instancesAtTheEnd(f);
             f.recordPrimitive(0, 1);
         },
         INSTANCE_DATA_TEXT},
        {"indexed: start instance past the instance data",
         [](DrawFixture& f) {
             // One instance from start instance 10 needs record 10, the eleventh, which ends at
             // byte 176 of 160. The count is harmless by itself; the start instance has to be part
             // of the sum.
             f.instanceCount = 1;
             f.recordIndexed(DrawFixture::INSTANCES);
         },
         INSTANCE_DATA_TEXT},
        {"non-indexed: start instance past the instance data",
         [](DrawFixture& f) {
             f.list.emplace_back<ari::CommandDrawPrimitive>(&f.frameBuffer, f.binding(), f.streams, 0, 1, 1,
                                                            DrawFixture::INSTANCES);
         },
         INSTANCE_DATA_TEXT},
        {"indexed: start index 1,000 in a 300-index buffer",
         [](DrawFixture& f) {
             // The fixture draws 100 triangles, which are 300 indices and fill the index buffer
             // exactly. Any start index above 0 is therefore too much, as the next row shows with
             // 1 + 300.
             f.startIndex = 1000;
             f.recordIndexed();
         },
         "startIndex + numIndices <= getMaxNumIndices( *indexBuffer )"},
        {"indexed: the last triangle's indices one past the buffer",
         [](DrawFixture& f) {
             f.startIndex = 1;
             f.recordIndexed();
         },
         "startIndex + numIndices <= getMaxNumIndices( *indexBuffer )"},
        {"indexed indirect: argument offset 0x40000000 in a 64-byte buffer",
         [](DrawFixture& f) { f.recordIndexedIndirect(0x40000000); }, indirectText},
        {"indexed indirect: a 20-byte block from offset 48 of 64", [](DrawFixture& f) { f.recordIndexedIndirect(48); },
         indirectText},
        {"non-indexed indirect: argument offset 0x40000000 in a 64-byte buffer",
         [](DrawFixture& f) {
             f.list.emplace_back<ari::CommandDrawPrimitive>(&f.frameBuffer, f.binding(), f.streams, f.argsBuffer,
                                                            0x40000000);
         },
         indirectText},
        {"indexed indirect: stream 0 at offset 0x40000000 in its buffer",
         [&](DrawFixture& f) {
             // Offset 0x40000000 is 2^30, far beyond the 1600-byte vertex buffer, yet positive as
             // a 32-bit number, so a sign check alone would let it through.
             streamsAt(f, 0x40000000, 0);
             f.recordIndexedIndirect(8);
         },
         firstVertexText},
        {"indexed indirect: the instance stream at its buffer's end",
         [&](DrawFixture& f) {
             streamsAt(f, 0, DrawFixture::INSTANCES * DrawFixture::STRIDE);
             f.recordIndexedIndirect(8);
         },
         firstVertexText},
        {"non-indexed indirect: stream 0 one vertex short of its buffer's end",
         [&](DrawFixture& f) {
             // The offset works out to 1600 - 16 + 4 = 1588. It lies inside the buffer, but only
             // 12 bytes follow it and a vertex needs 16, so comparing the offset with the buffer's
             // size would not be enough.
             streamsAt(f, DrawFixture::VERTICES * DrawFixture::STRIDE - DrawFixture::STRIDE + 4, 0);
             f.list.emplace_back<ari::CommandDrawPrimitive>(&f.frameBuffer, f.binding(), f.streams, f.argsBuffer, 8);
         },
         firstVertexText},
        {"indirect dispatch: argument offset 0x40000000 in a 64-byte buffer",
         [](DrawFixture& f) {
             // The offset is a multiple of 4 and not negative, so the size check is the one left
             // to stop it.
             f.list.emplace_back<ari::CommandDispatch>(f.computeBinding(), f.argsBuffer, 0x40000000);
         },
         indirectText},
        {"indirect dispatch: a 12-byte block from offset 56 of 64",
         [](DrawFixture& f) { f.list.emplace_back<ari::CommandDispatch>(f.computeBinding(), f.argsBuffer, 56); },
         indirectText},
        {"indexed: cube depth target sampled while written",
         [&](DrawFixture& f) {
             cubeDepthSampled(f);
             f.recordIndexed();
         },
         hazardText},
        {"non-indexed: cube depth target sampled while written",
         [&](DrawFixture& f) {
             // The hazard doesn't depend on the draw's counts, so it is tested with one triangle
             // here and with an indirect draw further down.
             cubeDepthSampled(f);
             f.recordPrimitive(0, 1);
         },
         hazardText},
        {"indexed indirect: cube depth target sampled while written",
         [&](DrawFixture& f) {
             cubeDepthSampled(f);
             f.recordIndexedIndirect();
         },
         hazardText},
    };
    // Each row gets its own fixture inside the checked statement, as in expectEachFatal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(
            {
                DrawFixture f;
                c.record(f);
            },
            c.text);
    }
    // The edges that still fit: the last argument blocks, and one instance at the data's end.
    DrawFixture f;
    // The blocks end exactly at the 64th byte: 44 + 20 for the indexed draw, 48 + 16 for the
    // non-indexed one and 52 + 12 for the dispatch. Start instance 9 with a count of 1 reads the
    // last instance record, bytes 144 to 159. The four go into one list, so the size at the end
    // shows that none was dropped.
    f.recordIndexedIndirect(44);
    f.list.emplace_back<ari::CommandDrawPrimitive>(&f.frameBuffer, f.binding(), f.streams, f.argsBuffer, 48);
    f.list.emplace_back<ari::CommandDispatch>(f.computeBinding(), f.argsBuffer, 52);
    f.instanceCount = 1;
    f.recordIndexed(DrawFixture::INSTANCES - 1);
    EXPECT_EQ(f.list.size(), 4u);
}

// A record copies the frame buffer and the binding, so a null pointer for either has to be caught
// before the copy is made. Each statement passes null for one of the two and valid arguments for
// the rest.
TEST(AriDrawCommandDeathTest, MissingFrameBufferOrBindingIsFatal) {
    EXPECT_FATAL_ASSERTION(
        {
            DrawFixture f;
            f.list.emplace_back<ari::CommandDrawIndexedPrimitive>(nullptr, f.binding(), f.indexBuffer, f.streams, 0, 0,
                                                                  3, 0, 1, 0, 0u);
        },
        "frameBuffer_");
    EXPECT_FATAL_ASSERTION(
        {
            DrawFixture f;
            f.list.emplace_back<ari::CommandDrawIndexedPrimitive>(&f.frameBuffer, nullptr, f.indexBuffer, f.streams, 0,
                                                                  0, 3, 0, 1, 0, 0u);
        },
        "pipelineStateBinding_");
    // The binding checks its pipeline state before it uses it to size its tables, so the empty
    // arrays passed here don't matter.
    EXPECT_FATAL_ASSERTION(ari::GraphicsPipelineStateBinding(nullptr, {}, {}, {}, {}), "pipelineState_");
}

// The counterpart to the fatal tables: recordings that sit on a limit or look wrong but are
// allowed. They keep the checks from becoming stricter than intended, which the fatal tests alone
// would not notice.
TEST(AriDrawCommand, IndexedDrawEdgesThatPass) {
    const std::vector<Mutation> changes = {
        {"exactly the vertices the buffer holds", [](DrawFixture& f) { f.numVertices = DrawFixture::VERTICES; }},
        {"no vertex declaration: streams not checked",
         [](DrawFixture& f) {
             // The vertex declaration says which streams are read and how many bytes a vertex
             // takes. Without one there is nothing to compare, so empty streams and about a
             // million vertices pass.
             f.withDeclaration = false;
             f.streams = PackedVertexStreams();
             f.numVertices = 1 << 20;
         }},
        {"depth sampled at its own level through a read-only depth view",
         [](DrawFixture& f) {
             // The same depth level is sampled as in the fatal row, but the target's view is
             // read-only. Nothing in the draw writes depth then, so sampling it is no hazard.
             auto* readOnly =
                 f.resources.make<ari::DepthStencilView>(f.depthTexture, ari::ResourceFormat::UNKNOWN, 0, 0, 1,
                                                         ari::DSVReadOnlyFlags::READ_ONLY_DEPTH, "read-only dsv");
             f.frameBuffer.setDepthStencil(readOnly);
             f.srvs[2] = f.resources.make<ari::ShaderResourceView>(f.depthTexture, ari::ResourceFormat::D24S8, 0, 2, 0,
                                                                   1, "depth srv");
         }},
        {"SRVs unbound", [](DrawFixture& f) { f.srvs[0] = f.srvs[1] = f.srvs[2] = nullptr; }},
        {"instance stream stepping by 4: ten instances need three records",
         [](DrawFixture& f) {
             // One record serves four instances, so ten instances use records 0, 1 and 2: ten
             // divided by four, rounded up. They take 48 bytes, and 112 + 48 is the buffer's 160.
             // Rounding down to two records would accept an offset that is too large.
             f.streamInfos[1].instanceDataStepRate_ = 4;
             f.streams.initDouble({PackedVertexStream(f.vertexBuffer, 0, DrawFixture::STRIDE), 0},
                                  {PackedVertexStream(f.instanceBuffer, 1, DrawFixture::STRIDE), 7 * 16});
         }},
        {"stream 1 without stream information: per-vertex data holding the vertices",
         [](DrawFixture& f) {
             // A stream the declaration reads but no stream information describes counts as
             // per-vertex data. It therefore has to hold as many vertices as stream 0, which is
             // why the large vertex buffer is bound to slot 1 in place of the instance buffer.
             f.streamInfos.erase(f.streamInfos.begin() + 1);
             f.streams.initDouble({PackedVertexStream(f.vertexBuffer, 0, DrawFixture::STRIDE), 0},
                                  {PackedVertexStream(f.vertexBuffer, 1, DrawFixture::STRIDE), 0});
         }},
        {"stream stride 0",
         [](DrawFixture& f) {
             // With stride 0 at offset 0, each vertex reads the first 16 bytes, which the buffer
             // has. The same stride at the buffer's end is fatal.
             f.streams.initDouble({PackedVertexStream(f.vertexBuffer, 0, 0), 0},
                                  {PackedVertexStream(f.instanceBuffer, 1, DrawFixture::STRIDE), 0});
         }},
    };
    // Direct indexed draws for the whole table; the row after it needs an indirect draw, where one
    // vertex and one instance for each stream are checked rather than the full counts.
    expectEachAccepted(changes, [](DrawFixture& f) { f.recordIndexed(); });
    expectEachAccepted({{"indirect: streams that hold exactly their last vertex and instance",
                         [](DrawFixture& f) {
                             // The last vertex starts at 99 * 16 = 1584 and ends at 1600, and the
                             // last instance starts at 144 and ends at 160. A direct draw of all
                             // ten instances would fail with these offsets.
                             f.streams.initDouble({PackedVertexStream(f.vertexBuffer, 0, DrawFixture::STRIDE),
                                                   (DrawFixture::VERTICES - 1) * DrawFixture::STRIDE},
                                                  {PackedVertexStream(f.instanceBuffer, 1, DrawFixture::STRIDE),
                                                   (DrawFixture::INSTANCES - 1) * DrawFixture::STRIDE});
                         }}},
                       [](DrawFixture& f) { f.recordIndexedIndirect(); });
    // Three records of 16 bytes after the offset, and one byte less.
    EXPECT_FATAL_ASSERTION(
        {
            DrawFixture f;
            f.streamInfos[1].instanceDataStepRate_ = 4;
            f.streams.initDouble({PackedVertexStream(f.vertexBuffer, 0, DrawFixture::STRIDE), 0},
                                 {PackedVertexStream(f.instanceBuffer, 1, DrawFixture::STRIDE), 7 * 16 + 1});
            f.recordIndexed();
        },
        INSTANCE_DATA_TEXT);
}

// An indirect draw takes its counts from the argument buffer when it executes, so the fixture's
// direct arguments play no part in recording it. The vertex count of -1 would stop a direct draw;
// here the recording goes through.
TEST(AriDrawCommand, IndirectIndexedDrawStoresMinusOne) {
    DrawFixture f;
    f.numVertices = -1;
    const ari::CommandDrawIndexedPrimitive& draw = *f.recordIndexedIndirect(8);
    EXPECT_TRUE(draw.isIndirectDraw());
    EXPECT_EQ(draw.getIndirectParams().indirectParamsBuffer_, f.argsBuffer);
    EXPECT_EQ(draw.getIndirectParams().indirectParamsOffset_, 8);
    // The start instance can be read on an indirect draw and is 0. The instance count can't:
    // asking for it is fatal.
    EXPECT_EQ(draw.getStartInstance(), 0u);
}

// Every draw and dispatch, direct or indirect, checks what it touches when it is recorded: its
// uniform bindings and their data, the streams its declaration reads, and its index buffer.
TEST(AriDrawCommandDeathTest, EveryDrawAndDispatchChecksItsBindingsStreamsAndIndices) {
    // Static because a lambda without captures uses it at the end of the test. The record is given
    // 64 of the 65 bytes, as much as the uniform buffer holds.
    static uint8_t s_tooMuchData[65];
    // Slot 0 is one that graphics draws and dispatches both read, so a single change serves the
    // whole table of commands.
    const auto uniformUnbound = [](DrawFixture& f) { f.uBuffers[0] = {}; };
    // Stream 1 has no stream information: per-vertex data, and its 16 bytes hold one vertex.
    const auto perVertexStreamTooShort = [](DrawFixture& f) {
        // Replaces both entries by one for stream 0, which leaves stream 1 without a description.
        // The instance buffer's ten records would no longer be counted by instance but by vertex.
        f.streamInfos = {ari::StreamInfo(0, ari::VertexInputProgressionMode::VERTEX_DATA, 1)};
        f.instanceCount = 0;
        // Stream 1 gets a buffer of one 16-byte vertex. Two triangles need six vertices, 96 bytes,
        // so the draw has to fail on this stream although stream 0 is long enough.
        f.streams.initDouble({PackedVertexStream(f.vertexBuffer, 0, DrawFixture::STRIDE), 0},
                             {PackedVertexStream(f.resources.buffer(DrawFixture::STRIDE, ari::BindType::VERTEX_BUFFER),
                                                 1, DrawFixture::STRIDE),
                              0});
    };
    // The declaration has an element that reads stream 1, but just stream 0 is bound. No byte
    // count is involved, so indirect draws can be held to this rule as well.
    const auto elementStreamUnbound = [](DrawFixture& f) {
        f.streams.initSingle({PackedVertexStream(f.vertexBuffer, 0, DrawFixture::STRIDE), 0});
    };
    const std::vector<Mutation> changes = {
        {"uniform slot unbound", uniformUnbound, "pair.isBound()"},
    };
    // Draws and dispatches in their direct and indirect forms. The point of the table is that a
    // check present in one form must not be absent from another.
    const struct {
        const char* name;
        std::function<void(DrawFixture&)> record;
    } records[] = {
        {"indexed", [](DrawFixture& f) { f.recordIndexed(); }},
        {"non-indexed", [](DrawFixture& f) { f.recordPrimitive(0, 1); }},
        {"indexed indirect", [](DrawFixture& f) { f.recordIndexedIndirect(); }},
        {"non-indexed indirect",
         [](DrawFixture& f) {
             f.list.emplace_back<ari::CommandDrawPrimitive>(&f.frameBuffer, f.binding(), f.streams, f.argsBuffer, 0);
         }},
        {"dispatch", [](DrawFixture& f) { f.list.emplace_back<ari::CommandDispatch>(f.computeBinding(), 1u, 1u, 1u); }},
        {"indirect dispatch",
         [](DrawFixture& f) { f.list.emplace_back<ari::CommandDispatch>(f.computeBinding(), f.argsBuffer, 0); }},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        expectEachFatal(changes, r.record);
    }
    const std::vector<Mutation> streamChanges = {
        {"per-vertex stream without stream information too short", perVertexStreamTooShort, MAX_VERTEX_TEXT},
    };
    // Only direct draws are run with the short stream, because they know their vertex count when
    // recorded. For an indirect draw the stream's 16 bytes do hold one vertex, which is as much as
    // can be checked.
    expectEachFatal(streamChanges, [](DrawFixture& f) { f.recordIndexed(); });
    expectEachFatal(streamChanges, [](DrawFixture& f) { f.recordPrimitive(0, 2); });
    // A missing stream and a stream whose buffer is null come down to the same thing for an
    // element that reads it, so both rows expect the same text. Null buffers are otherwise allowed
    // in a stream.
    const std::vector<Mutation> unbound = {
        {"element reading a stream not bound", elementStreamUnbound, "the stream an element reads is bound"},
        {"element reading a stream bound to no buffer",
         [](DrawFixture& f) {
             f.streams.initDouble({PackedVertexStream(f.vertexBuffer, 0, DrawFixture::STRIDE), 0},
                                  {PackedVertexStream(nullptr, 1, DrawFixture::STRIDE), 0});
         },
         "the stream an element reads is bound"},
    };
    expectEachFatal(unbound, [](DrawFixture& f) { f.recordIndexed(); });
    expectEachFatal(unbound, [](DrawFixture& f) { f.recordPrimitive(0, 1); });
    expectEachFatal(unbound, [](DrawFixture& f) { f.recordIndexedIndirect(); });
    // Uniform data filling its buffer exactly still records.
    expectEachAccepted(
        {{"uniform data as large as its buffer",
          [](DrawFixture& f) { f.uBuffers[0] = ari::UniformBufferDataPair(f.uniformBuffer, s_tooMuchData, 64, 1); }}},
        [](DrawFixture& f) { f.recordIndexed(); });
}

// A uniform pair is checked against its buffer when it is made; recording reads the pair alone, so
// a buffer that went after its pair was made (with the device, say) is never read by a record.
TEST(AriDrawCommand, RecordingReadsNoUniformBufferAfterItsPairWasMade) {
    const struct {
        const char* name;
        std::function<void(DrawFixture&)> record;
    } records[] = {
        {"indexed", [](DrawFixture& f) { f.recordIndexed(); }},
        {"non-indexed", [](DrawFixture& f) { f.recordPrimitive(0, 1); }},
        {"indexed indirect", [](DrawFixture& f) { f.recordIndexedIndirect(); }},
        {"dispatch", [](DrawFixture& f) { f.list.emplace_back<ari::CommandDispatch>(f.computeBinding(), 1u, 1u, 1u); }},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        DrawFixture f;
        auto gone =
            std::make_unique<ari::Buffer>(64, ari::BindType::UNIFORM_BUFFER, ari::Pool::DYNAMIC,
                                          ari::UsageFlags::CPU_WRITE, ari::BufferSpecialFlags::NONE, 0, 0, "gone");
        // The pair has to be made while the buffer is alive, since its constructor reads the
        // buffer's size. The data itself belongs to the fixture and stays valid.
        f.uBuffers[0] = ari::UniformBufferDataPair(gone.get(), f.constants, sizeof(f.constants), 1);
        // From here on the pair's buffer pointer dangles. It may be carried along in the record
        // but not followed.
        gone.reset();
        r.record(f);
        EXPECT_EQ(f.list.size(), 1u);
    }
}

// An indirect draw skips the checks on counts but not those on bindings, streams, frame buffer and
// index buffer. The rows on the argument buffer belong to this form alone: it must exist and must
// have been created with the flag for indirect arguments.
TEST(AriDrawCommandDeathTest, IndirectDrawMutationsAreFatal) {
    const std::vector<Mutation> mutations = {
        {"no index buffer", [](DrawFixture& f) { f.indexBuffer = nullptr; }, "indexBuffer_"},
        {"index buffer not bound as one", [](DrawFixture& f) { f.indexBuffer = f.vertexBuffer; },
         "ZQ::containsAllFlags( indexBuffer->getBindTypes(), BindType::INDEX_BUFFER )"},
        {"no argument buffer", [](DrawFixture& f) { f.argsBuffer = nullptr; }, "indirect_.indirectParamsBuffer_"},
        {"pixel sampler unbound", [](DrawFixture& f) { f.samplers[0] = nullptr; },
         "stageBinding.getSampler( idx ) != nullptr"},
        {"argument buffer without the indirect flag", [](DrawFixture& f) { f.argsBuffer = f.uniformBuffer; },
         "ZQ::containsAllFlags( indirect_.indirectParamsBuffer_->getSpecialFlags(), "
         "BufferSpecialFlags::DRAW_INDIRECT_ARGS )"},
        {"stream stride shorter than the declared vertex",
         [](DrawFixture& f) {
             f.streams.initDouble({PackedVertexStream(f.vertexBuffer, 0, 8), 0},
                                  {PackedVertexStream(f.instanceBuffer, 1, DrawFixture::STRIDE), 0});
         },
         "( streamStride == 0 ) || ( streamStride >= minStride )"},
        {"viewport past the target",
         [](DrawFixture& f) { f.frameBuffer.setViewport(ari::Viewport(1, 1, 64, 0, 0, 1)); },
         "ZQ::range_check_cast<uint32_t>(viewport_.x_) < width"},
    };
    expectEachFatal(mutations, [](DrawFixture& f) { f.recordIndexedIndirect(); });
    // Each offset breaks one rule only. -4 is a multiple of 4, so the sign check has to catch it;
    // 6 is positive and well inside the 64 bytes, so the alignment check has to.
    const struct {
        int32_t offset;
        const char* text;
    } offsets[] = {{-4, "indirect_.indirectParamsOffset_ >= 0"}, {6, "( indirect_.indirectParamsOffset_ % 4 ) == 0"}};
    for (const auto& c : offsets) {
        EXPECT_FATAL_ASSERTION(
            {
                DrawFixture f;
                f.recordIndexedIndirect(c.offset);
            },
            c.text);
    }
    // The direct counts have no meaning in an indirect record, so their getter stops instead of
    // returning a placeholder. Callers must ask isIndirectDraw first.
    EXPECT_FATAL_ASSERTION(
        {
            DrawFixture f;
            f.recordIndexedIndirect()->getInstanceCount();
        },
        "!isIndirectDraw()");
}

// Thirty triangles from vertex 10 need 90 vertices, which ends exactly at the buffer's 100. The
// empty draw from vertex 100 shows that a start equal to the vertex count is allowed as long as
// nothing is read.
TEST(AriDrawCommand, NonIndexedDrawReadsItsVertexRange) {
    DrawFixture f;
    f.instanceCount = 0;
    const ari::CommandDrawPrimitive& draw = *f.recordPrimitive(10, 30); // vertices 10..99
    EXPECT_EQ(draw.getType(), ari::CommandType::DrawPrimitive);
    EXPECT_EQ(draw.getStartVertex(), 10);
    EXPECT_EQ(draw.getPrimitiveCount(), 30);
    EXPECT_EQ(draw.getInstanceCount(), 0);
    // No primitives: the first and the end vertex are the same, even at the buffer's end.
    f.recordPrimitive(DrawFixture::VERTICES, 0);
    EXPECT_EQ(f.list.size(), 2u);

    // Offset 4 is the smallest one above 0 that meets the 4-byte alignment, and the 16-byte block
    // from there ends at byte 20.
    const ari::CommandDrawPrimitive& indirect =
        *f.list.emplace_back<ari::CommandDrawPrimitive>(&f.frameBuffer, f.binding(), f.streams, f.argsBuffer, 4);
    EXPECT_TRUE(indirect.isIndirectDraw());
    EXPECT_EQ(indirect.getIndirectParams().indirectParamsOffset_, 4);
}

TEST(AriDrawCommandDeathTest, NonIndexedDrawMutationsAreFatal) {
    // Start 11 with 30 triangles ends at vertex 101, one past the buffer. INT_MAX / 2 triangles
    // need 3,221,225,469 vertices, which doesn't fit a signed 32-bit number; the narrowing cast
    // has to stop it, since a wrapped value could look like a small valid range.
    const struct {
        const char* name;
        int32_t startVertex;
        int32_t primitives;
        const char* text;
    } cases[] = {
        {"negative start", -1, 1, "0 <= direct_.startVertex_"},
        {"negative primitive count", 0, -1, "0 <= direct_.primitiveCount_"},
        {"one vertex past the buffer", 11, 30, MAX_VERTEX_TEXT},
        {"more indices than 32 bits count", 0, INT_MAX / 2, "source <= std::numeric_limits<Target>::max()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(
            {
                DrawFixture f;
                f.recordPrimitive(c.startVertex, c.primitives);
            },
            c.text);
    }
    // The instance count is a fixture field rather than an argument of recordPrimitive, so this
    // case can't be a row of the table above.
    EXPECT_FATAL_ASSERTION(
        {
            DrawFixture f;
            f.instanceCount = -2;
            f.recordPrimitive(0, 1);
        },
        "instanceCount >= 0");
    EXPECT_FATAL_ASSERTION(
        {
            DrawFixture f;
            f.list.emplace_back<ari::CommandDrawPrimitive>(&f.frameBuffer, f.binding(), f.streams, f.argsBuffer, 6);
        },
        "( indirect_.indirectParamsOffset_ % 4 ) == 0");
}

// 65535 is the largest thread-group count allowed on an axis, and it is allowed on all three at
// once.
TEST(AriDispatchCommand, DirectAndIndirectForms) {
    DrawFixture f;
    f.srvs[0] = nullptr; // shader-resource views may be missing
    const ari::CommandDispatch& direct =
        *f.list.emplace_back<ari::CommandDispatch>(f.computeBinding(), 65535u, 65535u, 65535u);
    EXPECT_EQ(direct.getType(), ari::CommandType::Dispatch);
    EXPECT_FALSE(direct.isIndirectDispatch());
    EXPECT_EQ(direct.getThreadGroupCountX(), 65535u);
    EXPECT_EQ(direct.getThreadGroupCountY(), 65535u);
    EXPECT_EQ(direct.getThreadGroupCountZ(), 65535u);

    const ari::CommandDispatch& indirect =
        *f.list.emplace_back<ari::CommandDispatch>(f.computeBinding(), f.argsBuffer, 8);
    EXPECT_TRUE(indirect.isIndirectDispatch());
    EXPECT_EQ(indirect.getIndirectParams().indirectParamsBuffer_, f.argsBuffer);
    EXPECT_EQ(indirect.getIndirectParams().indirectParamsOffset_, 8);
}

TEST(AriDispatchCommandDeathTest, BrokenDispatchesAreFatal) {
    // One axis at a time is put just outside the range 1 to 65535 while the others stay at 1, so
    // the text shows which axis was checked. Unlike an instance count, a group count of 0 is not
    // accepted.
    const struct {
        const char* name;
        uint32_t x, y, z;
        const char* text;
    } counts[] = {
        {"X 0", 0, 1, 1, "0 < threadGroupCountX && threadGroupCountX <= MAX_DISPATCH_THREAD_GROUPS"},
        {"X 65536", 65536, 1, 1, "0 < threadGroupCountX && threadGroupCountX <= MAX_DISPATCH_THREAD_GROUPS"},
        {"Y 0", 1, 0, 1, "0 < threadGroupCountY && threadGroupCountY <= MAX_DISPATCH_THREAD_GROUPS"},
        {"Z 65536", 1, 1, 65536, "0 < threadGroupCountZ && threadGroupCountZ <= MAX_DISPATCH_THREAD_GROUPS"},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(
            {
                DrawFixture f;
                f.list.emplace_back<ari::CommandDispatch>(f.computeBinding(), c.x, c.y, c.z);
            },
            c.text);
    }
    // Two kinds of fault. An array that is there but has an empty slot passes the binding's
    // constructor and is caught when the dispatch is recorded. An array that is missing although
    // the pipeline expects slots is caught by the binding itself. Shader-resource views take part
    // in the second kind only, since a null view in a slot is allowed.
    const std::vector<Mutation> bindings = {
        {"uniform buffer unbound", [](DrawFixture& f) { f.uBuffers[0] = {}; }, "pair.isBound()"},
        {"sampler unbound", [](DrawFixture& f) { f.samplers[0] = nullptr; }, "cps.getSamplers()[idx] != nullptr"},
        {"UAV unbound", [](DrawFixture& f) { f.uavs[0] = nullptr; }, "cps.getUAVs()[idx] != nullptr"},
        {"no uniform buffers", [](DrawFixture& f) { f.uBuffers = {}; },
         "pipelineState_->getNumUBuffers() == 0 || !ubuffers.empty()"},
        {"no samplers", [](DrawFixture& f) { f.samplers = {}; },
         "pipelineState_->getNumSamplers() == 0 || !samplers.empty()"},
        {"no SRVs", [](DrawFixture& f) { f.srvs = {}; },
         "pipelineState_->getNumSRVs() == 0 || !shaderResourceViews.empty()"},
        {"no UAVs", [](DrawFixture& f) { f.uavs = {}; },
         "pipelineState_->getNumUAVs() == 0 || !unorderedAccessViews.empty()"},
    };
    expectEachFatal(bindings,
                    [](DrawFixture& f) { f.list.emplace_back<ari::CommandDispatch>(f.computeBinding(), 1u, 1u, 1u); });
    EXPECT_FATAL_ASSERTION(
        {
            DrawFixture f;
            f.list.emplace_back<ari::CommandDispatch>(f.computeBinding(), f.argsBuffer, 6);
        },
        "( indirect_.indirectParamsOffset_ % 4 ) == 0");
    // The record itself is valid; reading a direct group count from it is what stops. Offset 8 is
    // aligned and leaves room for the 12-byte block.
    EXPECT_FATAL_ASSERTION(
        {
            DrawFixture f;
            f.list.emplace_back<ari::CommandDispatch>(f.computeBinding(), f.argsBuffer, 8)->getThreadGroupCountY();
        },
        "!isIndirectDispatch()");
    EXPECT_FATAL_ASSERTION(
        {
            DrawFixture f;
            f.list.emplace_back<ari::CommandDispatch>(nullptr, 1u, 1u, 1u);
        },
        "pipelineStateBinding_");
    EXPECT_FATAL_ASSERTION(ari::ComputePipelineStateBinding(nullptr, {}, {}, {}, {}), "pipelineState_");
}

// The copies a graphics record holds, read back after its caller changed its own objects.
struct RecordedDraw {
    // Pointers into the record, not copies, so they are good only as long as the command list that
    // holds the record. If recording kept the caller's pointers instead of copying, these would
    // lead back to the caller's objects.
    const ari::FrameBuffer* frameBuffer;
    const ari::GraphicsPipelineStateBinding* binding;
    const ari::PackedVertexStreams* streams;
};

// A template because the indexed and the non-indexed command are separate types with the same
// three getters. Taking the address of the streams relies on the getter returning a reference to
// the record's own member; a getter returning by value would not compile here.
template <class T>
RecordedDraw recordedOf(const T* command) {
    return {command->getFrameBuffer(), command->getPipelineStateBinding(), &command->getVertexStreams()};
}

using DrawRecorder = std::function<RecordedDraw(DrawFixture&, const ari::GraphicsPipelineStateBinding*)>;

// Every record function of a draw, with the fixture's arguments and the binding given.
const std::vector<std::pair<const char*, DrawRecorder>>& drawRecorders() {
    // Built once on first use and returned by reference, so the tests that loop over it may keep
    // references to its entries. The binding is a parameter because one test has to change it
    // after recording, and another builds it from a changed fixture.
    static const std::vector<std::pair<const char*, DrawRecorder>> recorders = {
        {"indexed",
         [](DrawFixture& f, const ari::GraphicsPipelineStateBinding* b) {
             return recordedOf(f.list.emplace_back<ari::CommandDrawIndexedPrimitive>(
                 &f.frameBuffer, b, f.indexBuffer, f.streams, f.baseVertexIndex, f.minIndex, f.numVertices,
                 f.startIndex, f.primitiveCount, f.instanceCount, 0u));
         }},
        {"indexed indirect",
         [](DrawFixture& f, const ari::GraphicsPipelineStateBinding* b) {
             return recordedOf(f.list.emplace_back<ari::CommandDrawIndexedPrimitive>(&f.frameBuffer, b, f.indexBuffer,
                                                                                     f.streams, f.argsBuffer, 8));
         }},
        {"non-indexed",
         [](DrawFixture& f, const ari::GraphicsPipelineStateBinding* b) {
             // Ten triangles from vertex 0 read 30 vertices, which leaves the vertex and instance
             // ranges well inside their buffers, so what the tests change is what decides the
             // outcome.
             return recordedOf(f.list.emplace_back<ari::CommandDrawPrimitive>(&f.frameBuffer, b, f.streams, 0, 10,
                                                                              f.instanceCount, 0u));
         }},
        {"non-indexed indirect",
         [](DrawFixture& f, const ari::GraphicsPipelineStateBinding* b) {
             return recordedOf(
                 f.list.emplace_back<ari::CommandDrawPrimitive>(&f.frameBuffer, b, f.streams, f.argsBuffer, 8));
         }},
    };
    return recorders;
}

using DispatchRecorder =
    std::function<const ari::CommandDispatch*(DrawFixture&, const ari::ComputePipelineStateBinding*)>;

// The counterpart of drawRecorders for compute. It hands back the command itself, as a dispatch
// has neither a frame buffer nor vertex streams to look at.
const std::vector<std::pair<const char*, DispatchRecorder>>& dispatchRecorders() {
    static const std::vector<std::pair<const char*, DispatchRecorder>> recorders = {
        {"dispatch",
         [](DrawFixture& f, const ari::ComputePipelineStateBinding* b) {
             return f.list.emplace_back<ari::CommandDispatch>(b, 1u, 1u, 1u);
         }},
        {"dispatch indirect",
         [](DrawFixture& f, const ari::ComputePipelineStateBinding* b) {
             return f.list.emplace_back<ari::CommandDispatch>(b, f.argsBuffer, 8);
         }},
    };
    return recorders;
}

// What a device executes is what the record checked: after each record function of draws and
// dispatches, the caller changes its binding (through the setters and in its arrays), its frame
// buffer and its additional-stream array, and the record still holds what it was recorded with.
TEST(AriDrawCommand, ARecordHoldsWhatItCheckedWhateverItsCallerChangesAfter) {
    // Each draw form runs three steps: build objects the test can still change, record, then
    // change each of them and look at the record. The changes would all have been fatal, or at
    // least different, had they come before the record call.
    for (const auto& [name, record] : drawRecorders()) {
        SCOPED_TRACE(name);
        DrawFixture f;
        // The extra stream lives in the test's own vector, which initBig receives as a pointer and
        // a size. That makes it possible to change the array behind the streams after recording.
        std::vector<PackedVertexStreamWithOffset> more{
            {PackedVertexStream(f.instanceBuffer, 1, DrawFixture::STRIDE), 0}};
        f.streams = PackedVertexStreams();
        f.streams.initBig({PackedVertexStream(f.vertexBuffer, 0, DrawFixture::STRIDE), 0},
                          ZQ::BufferPtr<const PackedVertexStreamWithOffset>(more.data(), more.size()));
        // Built here rather than through f.binding() because the setters need a binding that is
        // not const. The same binding object is both recorded and changed afterwards.
        auto* binding = ari_test::constructInList<ari::GraphicsPipelineStateBinding>(f.list, f.pipeline(), f.uBuffers,
                                                                                     f.srvs, f.samplers, f.uavs);
        const RecordedDraw recorded = record(f, binding);

        // The sampled depth level becomes the written one, a uniform slot and the UAV go unbound,
        // the frame buffer is emptied, the extra stream moves past its buffer.
        binding->setSRV(2,
                        f.resources.make<ari::ShaderResourceView>(f.depthTexture, ari::ResourceFormat::D24S8, 0, 1, 0,
                                                                  1, "written level"),
                        false);
        binding->setUBuffer(0, ari::UniformBufferDataPair());
        binding->setUAV(0, nullptr);
        // This changes the fixture's array, not the binding, and so tests the other way a record
        // could still depend on its caller: by keeping a pointer to the arrays the binding was
        // made from.
        f.srvs[0] = nullptr;
        f.frameBuffer.setRenderTarget(0, nullptr);
        f.frameBuffer.setDepthStencil(nullptr);
        // 2^30 is far past the end of the 160-byte instance buffer. If the record shared this
        // array, a range that was checked as valid would no longer be what is executed.
        more[0].offset_ = 1 << 30;

        EXPECT_EQ(recorded.binding->getSRVs()[0], f.srv);
        EXPECT_EQ(recorded.binding->getSRVs()[2], f.depthLevel1Srv);
        EXPECT_TRUE(recorded.binding->getUBufferDataPairs()[0].isBound());
        EXPECT_EQ(recorded.binding->getUAVs()[0], f.uav);
        EXPECT_EQ(recorded.frameBuffer->getRenderTarget(0), f.rtv);
        EXPECT_EQ(recorded.frameBuffer->getDepthStencil(), f.dsv);
        // An assertion that ends the test, because the lines after it read stream 1 and would stop
        // fatally if the record held fewer streams.
        ASSERT_EQ(recorded.streams->getNumStreams(), 2);
        EXPECT_EQ(recorded.streams->getOffset(1), 0);
        EXPECT_EQ(recorded.streams->getPackedStream(1).getBuffer(), f.instanceBuffer);
    }
    for (const auto& [name, record] : dispatchRecorders()) {
        SCOPED_TRACE(name);
        DrawFixture f;
        // One slot of each kind, so slot 0 is the only one to change and to look at. The fixture's
        // arrays are longer than that for some kinds.
        const auto* state = f.resources.make<ari::ComputePipelineState>(f.cs, 1, 1, 1, 1, "compute");
        auto* binding = ari_test::constructInList<ari::ComputePipelineStateBinding>(f.list, state, f.uBuffers, f.srvs,
                                                                                    f.samplers, f.uavs);
        const ari::CommandDispatch* dispatch = record(f, binding);

        // Null would be fatal for this slot when recording, while another shader-resource view
        // would be fine; the record has to keep the old value in both cases.
        binding->setUAV(0, nullptr);
        binding->setSRV(0, f.depthLevel1Srv);
        binding->setUBuffer(0, ari::UniformBufferDataPair());

        EXPECT_EQ(dispatch->getPipelineStateBinding()->getUAVs()[0], f.uav);
        EXPECT_EQ(dispatch->getPipelineStateBinding()->getSRVs()[0], f.srv);
        EXPECT_TRUE(dispatch->getPipelineStateBinding()->getUBufferDataPairs()[0].isBound());
    }
}

// The hazards of a record: a view one of its stages reads (a shader-resource view) shares data with
// a view it writes (a render target, the writable depth target, an unordered-access view of any
// stage), over every record function of draws and dispatches. Ranges that do not meet pass.
TEST(AriDrawCommandDeathTest, EveryViewARecordReadsIsCheckedAgainstEveryViewItWrites) {
    using F = ari::ResourceFormat;
    using B = ari::BindType;
    const char* const targetText = "a view the record reads is no render target it writes";
    const char* const depthText = "a view the record reads is no depth target it writes";
    const char* const uavText = "a view the record reads is no unordered-access view it writes";
    // The pixel stage samples the render target it draws into (levels of a two-level texture).
    const auto sampledTarget = [](uint32_t sampledLevel) {
        return [sampledLevel](DrawFixture& f) {
            ari::Texture* t = f.resources.texture(F::A8R8G8B8, B::RENDER_TARGET | B::SHADER_RESOURCE, DrawFixture::SIZE,
                                                  DrawFixture::SIZE, 2);
            f.frameBuffer.setRenderTarget(0, f.resources.make<ari::RenderTargetView>(t, F::UNKNOWN, 0, 0, 1, "rtv"));
            f.srvs[1] = f.resources.make<ari::ShaderResourceView>(t, F::A8R8G8B8, sampledLevel, 1, 0, 1, "target srv");
        };
    };
    // Slot 0 (the vertex stage's, and the compute pipeline's) reads elements of the buffer the
    // UAV writes elements 0..63 of.
    const auto bufferReadAndWritten = [](uint32_t firstRead) {
        return [firstRead](DrawFixture& f) {
            ari::Buffer* b = f.resources.buffer(512, B::UNORDERED_ACCESS | B::SHADER_RESOURCE);
            f.uavs[0] = f.resources.make<ari::UnorderedAccessView>(b, F::R32F, 0, 64, false, "uav");
            f.srvs[0] = f.resources.make<ari::ShaderResourceView>(b, F::R32F, firstRead, 64, false, "srv");
        };
    };
    // Read and write the same single level and slice. In a draw the read is in the vertex stage's
    // slot and the write in the pixel stage's, so the check can't be limited to views of one
    // stage.
    const auto textureReadAndWritten = [](DrawFixture& f) {
        ari::Texture* t = f.resources.texture(F::R32F, B::UNORDERED_ACCESS | B::SHADER_RESOURCE, 64, 64);
        f.uavs[0] = f.resources.make<ari::UnorderedAccessView>(t, F::R32F, 0, 0, 1, "uav");
        f.srvs[0] = f.resources.make<ari::ShaderResourceView>(t, F::R32F, 0, 1, 0, 1, "srv");
    };
    // Reads levels 0 and 1 where just level 0 is written; a partial overlap is enough to make it
    // fatal.
    const auto depthSampled = [](DrawFixture& f) {
        f.srvs[2] = f.resources.make<ari::ShaderResourceView>(f.depthTexture, F::D24S8, 0, 2, 0, 1, "depth srv");
    };
    // These rows cover the three kinds of written view: render target, depth target and unordered
    // access. Each has its own text, so a row also shows which kind was recognised.
    const std::vector<Mutation> drawHazards = {
        {"render target sampled", sampledTarget(0), targetText},
        {"depth target sampled", depthSampled, depthText},
        {"buffer read by the vertex stage where the pixel stage writes it", bufferReadAndWritten(32), uavText},
        {"texture read and written", textureReadAndWritten, uavText},
    };
    const std::vector<Mutation> drawPasses = {
        {"another level of the render target sampled", sampledTarget(1)},
        {"buffer read past the range written", bufferReadAndWritten(64)},
    };
    for (const auto& [name, record] : drawRecorders()) {
        SCOPED_TRACE(name);
        // A structured binding can't be captured by a lambda before C++20, so the function is
        // copied into an ordinary variable first.
        const DrawRecorder recordIt = record;
        // The binding is built inside the lambda, after the row's change has replaced views in the
        // fixture. Building it once outside would record the old views and the hazards would never
        // appear.
        const auto recordWithBinding = [recordIt](DrawFixture& f) { recordIt(f, f.binding()); };
        expectEachFatal(drawHazards, recordWithBinding);
        expectEachAccepted(drawPasses, recordWithBinding);
    }
    // A compute pipeline writes through unordered-access views alone, so the render-target and
    // depth rows have no counterpart here.
    const std::vector<Mutation> dispatchHazards = {
        {"buffer read and written", bufferReadAndWritten(0), uavText},
        {"texture read and written", textureReadAndWritten, uavText},
    };
    const std::vector<Mutation> dispatchPasses = {{"buffer read past the range written", bufferReadAndWritten(64)}};
    for (const auto& [name, record] : dispatchRecorders()) {
        SCOPED_TRACE(name);
        const DispatchRecorder recordIt = record;
        const auto recordWithBinding = [recordIt](DrawFixture& f) { recordIt(f, f.computeBinding()); };
        expectEachFatal(dispatchHazards, recordWithBinding);
        expectEachAccepted(dispatchPasses, recordWithBinding);
    }
}

// A stream's index and its bind slot are different things, and the getters take the index. Filling
// the same object again replaces what it held, which the three fills in a row rely on.
TEST(AriPackedVertexStreams, OneTwoAndManyStreams) {
    ari_test::Resources resources;
    ari::Buffer* a = resources.buffer(64, ari::BindType::VERTEX_BUFFER);
    ari::Buffer* b = resources.buffer(64, ari::BindType::VERTEX_BUFFER);

    PackedVertexStreams streams;
    EXPECT_FALSE(streams.isInited());
    streams.initSingle({PackedVertexStream(a, 0, 12), 4});
    EXPECT_EQ(streams.getNumStreams(), 1);
    EXPECT_EQ(streams.getPackedStream(0).getBuffer(), a);
    EXPECT_EQ(streams.getPackedStream(0).getStride(), 12u);
    EXPECT_EQ(streams.getOffset(0), 4);

    // Slot and stride share one 32-bit word: 4 bits for slots 0 to 15 and 28 bits for the stride.
    // Both are at their maximum here, so the word must be all ones, and each getter must give back
    // its part without bits of the other.
    streams.initDouble({PackedVertexStream(a, 0, 12), 0}, {PackedVertexStream(b, 15, 0x0FFFFFFF), 0});
    EXPECT_EQ(streams.getNumStreams(), 2);
    EXPECT_FALSE(streams.usingAdditionalStreams());
    EXPECT_EQ(streams.getPackedStream(1).getBuffer(), b);
    EXPECT_EQ(streams.getPackedStream(1).getBindSlot(), 15u);
    EXPECT_EQ(streams.getPackedStream(1).getStride(), 0x0FFFFFFFu);
    EXPECT_EQ(streams.getPackedStream(1).getSlotAndStride(), 0xFFFFFFFFu);
    EXPECT_EQ(streams.getOffset(1), 0);

    ari::CommandList list(1, 256);
    // The extra streams are placed in the command list's memory, which has to outlive the streams
    // that refer to them. Their slots 2, 3 and 9 rise but leave gaps, which is allowed, and so is
    // the null buffer in slot 3.
    const ZQ::BufferPtr<const PackedVertexStreamWithOffset> more =
        ari_test::copyToList(list, std::vector<PackedVertexStreamWithOffset>{{PackedVertexStream(b, 2, 8), 16},
                                                                             {PackedVertexStream(nullptr, 3, 4), 0},
                                                                             {PackedVertexStream(a, 9, 4), 32}});
    // One stream in slot 0 plus three more makes four. Index 0 is the separate first stream, so
    // index 1 is the first entry of the array.
    streams.initBig({PackedVertexStream(a, 0, 12), 8}, more);
    EXPECT_TRUE(streams.usingAdditionalStreams());
    EXPECT_EQ(streams.getNumStreams(), 4);
    EXPECT_EQ(streams.getPackedStream(1).getBindSlot(), 2u);
    EXPECT_EQ(streams.getOffset(1), 16);
    EXPECT_EQ(streams.getPackedStream(2).getBuffer(), nullptr);
    EXPECT_EQ(streams.getPackedStream(3).getBuffer(), a);
    EXPECT_EQ(streams.getOffset(3), 32);
    EXPECT_EQ(streams.getOffset(0), 8);
}

TEST(AriPackedVertexStreamsDeathTest, BrokenStreamsAreFatal) {
    // The buffers are null on purpose: the checks in the first rows look at slots, offsets and
    // counts, not at buffers, so none is needed.
    const PackedVertexStreamWithOffset slot0{PackedVertexStream(nullptr, 0, 4), 0};
    const PackedVertexStreamWithOffset slot1{PackedVertexStream(nullptr, 1, 4), 0};
    const PackedVertexStreamWithOffset slot2{PackedVertexStream(nullptr, 2, 4), 0};
    ari::Buffer uniformBuffer(64, ari::BindType::UNIFORM_BUFFER, ari::Pool::DYNAMIC, ari::UsageFlags::CPU_WRITE,
                              ari::BufferSpecialFlags::NONE, 0, 0, "uniform");
    ari::Buffer* const uniform = &uniformBuffer;
    static const uint8_t bytes[65] = {};
    // The rows hold a plain function without a fixture, since streams and uniform pairs check
    // themselves when they are filled or made, with no command involved. A stream's slot has to be
    // below 16, the first stream sits in slot 0 and later ones rise from there.
    const struct {
        const char* name;
        std::function<void()> use;
        const char* text;
    } cases[] = {
        {"single stream in slot 1", [&] { PackedVertexStreams().initSingle(slot1); },
         "stream.stream_.getBindSlot() == 0"},
        {"single stream before its buffer",
         [] {
             PackedVertexStreams().initSingle({PackedVertexStream(), -4});
         },
         "0 <= stream.offset_"},
        {"double with stream 0 in slot 1", [&] { PackedVertexStreams().initDouble(slot1, slot2); },
         "stream0.stream_.getBindSlot() == 0"},
        {"double with stream 1 in slot 0", [&] { PackedVertexStreams().initDouble(slot0, slot0); },
         "stream1.stream_.getBindSlot() != 0"},
        {"double with negative offset",
         [&] {
             PackedVertexStreams().initDouble(slot0, {PackedVertexStream(nullptr, 1, 4), -1});
         },
         "0 <= stream1.offset_"},
        {"double whose offset reads as not filled",
         [&] {
             // This offset is not negative and so passes the range check, but it is the value that
             // marks streams as not yet filled. Storing it would make the filled object look
             // empty, so the fill ends with a check that it reads as filled.
             PackedVertexStreams().initDouble(slot0, {PackedVertexStream(nullptr, 1, 4), 0x7FFFFFFF});
         },
         "isInited()"},
        {"many streams with falling slots",
         [&] {
             // Slot 2 is accepted after slot 0, then slot 1 is not above 2. Rising order also
             // rules out two streams in the same slot.
             const PackedVertexStreamWithOffset more[] = {slot2, slot1};
             PackedVertexStreams().initBig(slot0, {more, 2});
         },
         "lastBindSlotUsed < stream.stream_.getBindSlot()"},
        {"many streams starting in slot 0",
         [&] {
             const PackedVertexStreamWithOffset more[] = {slot0};
             PackedVertexStreams().initBig(slot0, {more, 1});
         },
         "lastBindSlotUsed < stream.stream_.getBindSlot()"},
        {"sixteen additional streams",
         [&] {
             // Sixteen more streams and the first one would be 17, one over the limit of 16. The
             // default entries are all in slot 0 and would break the slot order too, so the
             // expected text also fixes that the count is checked first.
             const PackedVertexStreamWithOffset more[16] = {};
             PackedVertexStreams().initBig(slot0, {more, 16});
         },
         "additionalStreams.size() <= ( ari::MAX_VERTEX_STREAMS - 1 )"},
        {"stream read before it is filled", [] { PackedVertexStreams().getNumStreams(); }, "isInited()"},
        {"third of two streams",
         [&] {
             PackedVertexStreams streams;
             streams.initDouble(slot0, slot1);
             streams.getOffset(2);
         },
         "index < getNumStreams()"},
        {"negative index",
         [&] {
             PackedVertexStreams streams;
             streams.initSingle(slot0);
             streams.getPackedStream(-1);
         },
         "0 <= index"},
        {"bind slot 16", [] { PackedVertexStream(nullptr, 16, 4); }, "bindSlot < MAX_VERTEX_STREAMS"},
        {"uniform pair without buffer", [] { ari::UniformBufferDataPair(nullptr, "x", 1, 0); },
         "uniformBuffer_ != nullptr"},
        {"uniform pair without data", [&] { ari::UniformBufferDataPair(uniform, nullptr, 1, 0); }, "data_ != nullptr"},
        // The pair is checked against its buffer when it is made, while the buffer is alive.
        {"uniform data larger than its buffer", [&] { ari::UniformBufferDataPair(uniform, bytes, 65, 0); },
         "dataSize_ <= uniformBuffer_->getSizeInBytes()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(c.use(), c.text);
    }
}

// The binding keeps one flat table for each kind of resource, and a stage sees its own part
// renumbered from 0. The pixel stage's view 1 is entry 2 of the flat table, because the vertex
// stage has entry 0. A stage without resources gets an empty part, where even slot 0 is out of
// range.
TEST(AriGraphicsPipelineStateBinding, StageBindingsAreTheStagesSlices) {
    DrawFixture f;
    const ari::GraphicsPipelineStateBinding& binding = *f.binding();
    const auto pixel = binding.getStageBinding(ari::PipelineStage::Pixel);
    EXPECT_EQ(pixel.getNumSRVSlots(), 2u);
    EXPECT_EQ(pixel.getSRV(0), f.srv);
    EXPECT_EQ(pixel.getSRV(1), f.depthLevel1Srv);
    EXPECT_EQ(pixel.getUBufferDataPair(0).getDataVersion(), 2u);
    EXPECT_EQ(pixel.getSampler(0), f.sampler);
    EXPECT_EQ(pixel.getUAV(0), f.uav);
    const auto hull = binding.getStageBinding(ari::PipelineStage::Hull);
    EXPECT_EQ(hull.getNumSRVSlots(), 0u);
    EXPECT_FATAL_ASSERTION(hull.getSRV(0), "slot < getNumSRVSlots()");
    EXPECT_FATAL_ASSERTION(pixel.getSampler(1), "slot < getNumSamplerSlots()");
    // Compute has a binding type of its own, so asking a graphics binding for it is a caller's
    // mistake rather than an empty result.
    EXPECT_FATAL_ASSERTION(binding.getStageBinding(ari::PipelineStage::Compute), "isGraphicsShaderStage(stage)");
}

// The setters take indices into the flat table, not a stage's own numbering, and the limit is what
// the pipeline declares: three shader-resource views, two uniform buffers, one sampler and one
// unordered-access view. They accept null, because unbound slots are looked for when a command is
// recorded.
TEST(AriGraphicsPipelineStateBinding, SettersFillTheFlatTables) {
    DrawFixture f;
    // The fixture hands out a pointer to const, while the setters change the binding.
    ari::GraphicsPipelineStateBinding& binding = *const_cast<ari::GraphicsPipelineStateBinding*>(f.binding());
    // Views without a device object: the null device's, accepted only when the caller says so.
    ari::ShaderResourceView* other =
        f.resources.make<ari::ShaderResourceView>(f.sampledTexture, ari::ResourceFormat::A8R8G8B8, 0, 1, 0, 1, "other");
    binding.setSRV(1, other, false);
    EXPECT_EQ(binding.getSRVs()[1], other);
    // Null passes without the extra argument, as the check for a device object applies to views
    // that exist.
    binding.setSRV(2, nullptr);
    EXPECT_EQ(binding.getSRVs()[2], nullptr);
    binding.setUAV(0, nullptr);
    EXPECT_EQ(binding.getUAVs()[0], nullptr);
    // The graphics binding replaces its samplers as a whole, so the array's length must equal the
    // pipeline's sampler count. An empty array is fatal below for that reason, not read as a
    // request to clear them.
    ari::SamplerState* const samplers[] = {nullptr};
    binding.setSamplers(ari::SamplerStates(samplers, 1));
    EXPECT_EQ(binding.getSamplers()[0], nullptr);
    uint8_t data[4] = {};
    // The pair compares its 4 bytes with the buffer here, before the setter sees it. The version
    // number is carried along and read back to show that this pair is the one stored.
    binding.setUBuffer(1, ari::UniformBufferDataPair(f.uniformBuffer, data, sizeof data, 9));
    EXPECT_EQ(binding.getUBufferDataPairs()[1].getDataVersion(), 9u);

    // The same view was accepted above with false as the last argument, so the default is the
    // strict form. The other calls use the first slot past each table.
    EXPECT_FATAL_ASSERTION(binding.setSRV(1, other), "!srv || !srv->hasNullPrivateData()");
    EXPECT_FATAL_ASSERTION(binding.setSRV(3, nullptr), "slot < pipelineState_->getNumSRVs()");
    EXPECT_FATAL_ASSERTION(binding.setUAV(1, nullptr), "slot < pipelineState_->getNumUAVs()");
    EXPECT_FATAL_ASSERTION(binding.setSamplers({}), "samplers.size() == pipelineState_->getNumSamplers()");
    EXPECT_FATAL_ASSERTION(binding.setUBuffer(2, binding.getUBufferDataPairs()[0]),
                           "slot < pipelineState_->getNumUBuffers()");

    // The compute binding has the same kind of tables but a setter for single samplers, and it
    // takes the view without a device object that the graphics setter refuses by default.
    ari::ComputePipelineStateBinding& compute = *const_cast<ari::ComputePipelineStateBinding*>(f.computeBinding());
    compute.setSRV(0, other);
    compute.setUAV(0, nullptr);
    compute.setSampler(0, nullptr);
    compute.setUBuffer(0, ari::UniformBufferDataPair(f.uniformBuffer, data, sizeof data, 7));
    EXPECT_EQ(compute.getSRVs()[0], other);
    EXPECT_EQ(compute.getUAVs()[0], nullptr);
    EXPECT_EQ(compute.getSamplers()[0], nullptr);
    EXPECT_EQ(compute.getUBufferDataPairs()[0].getDataVersion(), 7u);
    EXPECT_FATAL_ASSERTION(compute.setSampler(1, nullptr), "slot < pipelineState_->getNumSamplers()");
}

// A pipeline state keeps a pointer to its declaration, and the setter swaps that pointer. The
// replacement is a separate object made from the same elements and stream information, so
// comparing pointers shows that the swap happened although the contents are equal.
TEST(AriGraphicsPipelineState, TheVertexDeclarationCanBeReplaced) {
    DrawFixture f;
    const ari::GraphicsPipelineState* state = f.pipeline();
    const ari::VertexDeclaration* equivalent = f.resources.make<ari::VertexDeclaration>(
        ari::VertexElementList(f.elements), ari::StreamInfoList(f.streamInfos), "equivalent");
    const_cast<ari::GraphicsPipelineState*>(state)->setVertexDeclaration(equivalent);
    EXPECT_EQ(state->getVertexDeclaration(), equivalent);
}

} // namespace

} // namespace draw_command_tests
