/*
 * Records seven commands of different kinds into one command list and checks that each comes back
 * with the arguments it was given. The fixture supplies the resources, the bindings and the list
 * whose memory holds the payload. The test records first, then walks the list by index, compares
 * each type with an expected sequence and uses that type to choose the view for the field checks.
 * Recording order and expected sequence must therefore change together. The final check asks for
 * the wrong view of a command and expects a fatal assertion.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ari/command_clear.hpp"
#include "ari/command_dispatch.hpp"
#include "ari/command_draw.hpp"
#include "ari/command_query.hpp"
#include "ari/command_render_callback.hpp"
#include "ari/command_transfers.hpp"
#include "ari/query.hpp"
#include "command_test_support.hpp"
#include "fatal_test_support.hpp"

namespace {

using ari_test::DrawFixture;

// Payload for the render callback. It is copied into the list with memcpy and read back as a Fade,
// so it must stay trivially copyable.
struct Fade {
    float from;
    float to;
};

// The test compares only this function's address with the one stored in the command, so the body
// just has to return a valid flag.
ari::CommandRenderCallbackStateFlags fade(ari::device::Interface&, const ari::CommandCallbackData&) {
    return ari::CommandRenderCallbackStateFlags::NONE;
}

// A frame's worth of commands recorded from the valid fixture, then read back the way a device
// reads a list: switch on the type, view the record through getTyped.
TEST(AriCommandRecording, ListOfEveryFamilyReadsBackFieldByField) {
    DrawFixture f;
    ari::Buffer* copySource = f.resources.buffer(256, ari::BindType::SHADER_RESOURCE);
    ari::Query occlusion(11, 0, "occlusion");
    const Fade fadeData{0.25f, 0.75f};
    // The payload is copied into list memory, so the recorded bytes do not depend on the local
    // fadeData.
    ZQ::BufferPtr<uint8_t> callbackData = f.list.allocateTyped<uint8_t>(sizeof(Fade));
    std::memcpy(callbackData.data(), &fadeData, sizeof(Fade));

    f.list.emplace_back<ari::CommandClearRenderTarget>(f.rtv, 0xFF202020u);
    f.list.emplace_back<ari::CommandQueryBegin>(&occlusion);
    // Instances 2 to 9 of the instance data.
    f.instanceCount = DrawFixture::INSTANCES - 2;
    // recordIndexed passes the fixture's current instanceCount, so the field has to be set before
    // this call. Starting at 2 with 8 instances ends at 10, the number of records in the instance
    // buffer.
    const ari::CommandDrawIndexedPrimitive* draw = f.recordIndexed(2);
    f.list.emplace_back<ari::CommandQueryEnd>(&occlusion);
    // This binding is built from the same uniform buffer, SRV, sampler and UAV arrays as the draw,
    // which is why the Dispatch case below finds f.uav in slot 0.
    const ari::ComputePipelineStateBinding* compute = f.computeBinding();
    f.list.emplace_back<ari::CommandDispatch>(compute, 8u, 4u, 1u);
    // Both ranges stay inside their 256-byte buffers: the source covers bytes 16 to 79 and the
    // destination bytes 32 to 95.
    f.list.emplace_back<ari::CommandCopyBufferRegion>(copySource, 16, f.uavBuffer, 32, 64);
    f.list.emplace_back<ari::CommandRenderCallback>(fade, ZQ::BufferPtr<const uint8_t>(callbackData), &f.frameBuffer,
                                                    ari::CommandRenderCallbackRawDeviceAccess::NO);

    const std::vector<ari::CommandType> expectedTypes = {
        ari::CommandType::ClearRenderTarget, ari::CommandType::QueryBegin, ari::CommandType::DrawIndexedPrimitive,
        ari::CommandType::QueryEnd,          ari::CommandType::Dispatch,   ari::CommandType::CopyBufferRegion,
        ari::CommandType::RenderCallback};
    // Fatal on mismatch, because the loop indexes expectedTypes by list position and a longer list
    // would read past its end.
    ASSERT_EQ(f.list.size(), expectedTypes.size());
    for (size_t i = 0; i < f.list.size(); ++i) {
        const ari::Command& command = *f.list[i];
        // Stops at the first wrong type, since the later positions would then be compared with the
        // wrong entries.
        ASSERT_EQ(command.getType(), expectedTypes[i]) << i;
        switch (command.getType()) {
        case ari::CommandType::ClearRenderTarget: {
            const auto& clear = ari::getTyped<ari::CommandClearRenderTarget>(command);
            EXPECT_EQ(clear.getRenderTargetView(), f.rtv);
            EXPECT_EQ(clear.getColor(), 0xFF202020u);
            break;
        }
        case ari::CommandType::QueryBegin:
            EXPECT_EQ(ari::getTyped<ari::CommandQueryBegin>(command).getQuery(), &occlusion);
            break;
        case ari::CommandType::QueryEnd:
            EXPECT_EQ(ari::getTyped<ari::CommandQueryEnd>(command).getQuery(), &occlusion);
            break;
        case ari::CommandType::DrawIndexedPrimitive: {
            const auto& indexed = ari::getTyped<ari::CommandDrawIndexedPrimitive>(command);
            // The address returned while recording must be the one the list hands out, even after
            // four more commands were added behind the draw.
            EXPECT_EQ(&indexed, draw);
            // Compared by value, so the check does not depend on whether the command refers to the
            // fixture's frame buffer or holds a copy.
            EXPECT_TRUE(*indexed.getFrameBuffer() == f.frameBuffer);
            EXPECT_EQ(indexed.getIndexBuffer(), f.indexBuffer);
            // recordIndexed passes explicit counts; the indirect form takes an argument buffer and
            // an offset instead.
            EXPECT_FALSE(indexed.isIndirectDraw());
            EXPECT_EQ(indexed.getBaseVertexIndex(), 0);
            EXPECT_EQ(indexed.getMinIndex(), 0);
            EXPECT_EQ(indexed.getNumVertices(), static_cast<int32_t>(DrawFixture::VERTICES));
            EXPECT_EQ(indexed.getStartIndex(), 0);
            // 100 triangles need 300 indices, which at 2 bytes each fill the 600-byte index buffer
            // exactly.
            EXPECT_EQ(indexed.getPrimitiveCount(), 100);
            EXPECT_EQ(indexed.getInstanceCount(), static_cast<int32_t>(DrawFixture::INSTANCES - 2));
            EXPECT_EQ(indexed.getStartInstance(), 2u);
            const ari::PackedVertexStreams& streams = indexed.getVertexStreams();
            // Must hold before stream 1 is read below.
            ASSERT_EQ(streams.getNumStreams(), 2);
            EXPECT_EQ(streams.getPackedStream(0).getBuffer(), f.vertexBuffer);
            EXPECT_EQ(streams.getPackedStream(1).getBuffer(), f.instanceBuffer);
            EXPECT_EQ(streams.getPackedStream(1).getBindSlot(), 1u);
            EXPECT_EQ(streams.getPackedStream(1).getStride(), DrawFixture::STRIDE);
            const ari::GraphicsPipelineStateBinding& binding = *indexed.getPipelineStateBinding();
            EXPECT_EQ(binding.getPipelineState()->getPrimitiveType(), ari::PrimitiveType::TRIANGLE_LIST);
            const auto vertex = binding.getStageBinding(ari::PipelineStage::Vertex);
            EXPECT_EQ(vertex.getUBufferDataPair(0).getUniformBuffer(), f.uniformBuffer);
            EXPECT_EQ(vertex.getUBufferDataPair(0).getData(), f.constants);
            EXPECT_EQ(vertex.getSRV(0), f.srv);
            const auto pixel = binding.getStageBinding(ari::PipelineStage::Pixel);
            // The stages share one flat SRV array, with the vertex stage's single entry first.
            // Pixel slot 1 is therefore element 1 + 1 = 2, where the fixture put the depth view.
            EXPECT_EQ(pixel.getSRV(1), f.depthLevel1Srv);
            EXPECT_EQ(pixel.getSampler(0), f.sampler);
            EXPECT_EQ(pixel.getUAV(0), f.uav);
            break;
        }
        case ari::CommandType::Dispatch: {
            const auto& dispatch = ari::getTyped<ari::CommandDispatch>(command);
            EXPECT_EQ(dispatch.getPipelineStateBinding()->getPipelineState(), compute->getPipelineState());
            EXPECT_EQ(dispatch.getPipelineStateBinding()->getPipelineState()->getShader(), f.cs);
            EXPECT_EQ(dispatch.getPipelineStateBinding()->getUAVs()[0], f.uav);
            EXPECT_EQ(dispatch.getThreadGroupCountX(), 8u);
            EXPECT_EQ(dispatch.getThreadGroupCountY(), 4u);
            EXPECT_EQ(dispatch.getThreadGroupCountZ(), 1u);
            break;
        }
        case ari::CommandType::CopyBufferRegion: {
            const auto& copy = ari::getTyped<ari::CommandCopyBufferRegion>(command);
            EXPECT_EQ(copy.getSourceBuffer(), copySource);
            EXPECT_EQ(copy.getSourceOffset(), 16);
            EXPECT_EQ(copy.getDestBuffer(), f.uavBuffer);
            EXPECT_EQ(copy.getDestOffset(), 32);
            EXPECT_EQ(copy.getSize(), 64);
            break;
        }
        case ari::CommandType::RenderCallback: {
            const auto& callback = ari::getTyped<ari::CommandRenderCallback>(command);
            EXPECT_EQ(callback.getCallbackFunction(), &fade);
            EXPECT_TRUE(*callback.getFrameBufferConfig() == f.frameBuffer);
            EXPECT_EQ(callback.getAccessingRawDevice(), ari::CommandRenderCallbackRawDeviceAccess::NO);
            // The command carries plain bytes, so the reader has to name the same type that was
            // copied in.
            const Fade& seen = ari::CommandCallbackData(callback.getCallbackData()).get<Fade>();
            EXPECT_EQ(seen.from, 0.25f);
            EXPECT_EQ(seen.to, 0.75f);
            break;
        }
        // Types in expectedTypes all have a case, so this is reached only when a new type is added
        // there without one.
        default:
            ADD_FAILURE() << "unexpected command " << ari::getLabel(command.getType());
        }
    }
    // The first command is the clear, so viewing it as a dispatch must trip the type check in
    // getTyped. The text has to match the asserted expression.
    EXPECT_FATAL_ASSERTION(ari::getTyped<ari::CommandDispatch>(*f.list.front()), "command.getType() == CmdType");
}

} // namespace
