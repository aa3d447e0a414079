/*
 * Runs the effect runtime's resource calls against a started render context on a spy device,
 * checking both the handles that come back and the events the device recorded. Objects are made
 * through the context, dropped by resetting a handle or by a release call, and reach the device's
 * release when the deferred deletions are flushed. Setting the spy's scripted statuses to FAIL
 * plays a lost device or a refused creation, and setting them back to OK plays its return. Event
 * counts are cumulative within a test, so a buffer made again after a release shows as a second
 * creation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ari/buffer.hpp"
#include "spy_device.hpp"
#include "started_render_context.hpp"
#include "tavi/effects/effect_interface.hpp"
#include "xjfx/interface.hpp"

namespace {

// The renderer's effect host over a started render context on the spy device.
class TaviEffectRuntimeRenderContext : public ::testing::Test {
protected:
    // A 16-byte block with one member named "v", declared as an effect does; the declaration lives
    // while the answer's share does.
    Xjfx::UniformBufferStorage::Declared declare(const char* name) {
        // The size of 16 equals the dataUsedBytes of the single member, so that member fills the
        // block. A test keeps the answer in a local, because discarding it would end the
        // declaration before its buffer could be checked.
        return effectInterface.getUniformBufferStorage().declare(Xjfx::BlockUse::Own, name, pool, members, nullptr, 16);
    }
    // The buffer a binding of the declaration pairs with now.
    static const ari::Buffer* bufferOf(Xjfx::UniformBufferStorage& storage, const Xjfx::Declaration& declaration) {
        // Static storage lets the captureless lambda below name these bytes, which an ordinary
        // local array would not allow, and keeps them alive longer than the copy and the binding
        // that refer to them.
        static unsigned char bytes[16] = {};
        Xjfx::ShaderParameterBuffer copy(0, false, ZQ::BufferPtr<unsigned char>(bytes, sizeof(bytes)),
                                         Xjfx::VERSION_RANGE);
        // The binding is optional: when none is made the method answers null, so a caller has to
        // check the pointer before it reads the buffer's properties.
        const std::optional<Xjfx::UniformBufferBinding> binding =
            storage.createUniformBufferBinding(declaration, copy, nullptr);
        return binding ? binding->pair([] { return static_cast<const void*>(bytes); }, 0).getUniformBuffer() : nullptr;
    }
    // Counts exact matches of the whole event text from the start of the record, not since the
    // previous call. After one release and one new creation, "create Buffer" therefore gives 2,
    // not 1.
    long countEvents(const std::string& event) {
        const std::vector<std::string> events = spy.record.recordedEvents();
        return std::count(events.begin(), events.end(), event);
    }

    // Members are built in this order and destroyed in reverse, so the effect interface goes
    // before the render context it was constructed with, and the spy, whose record and script the
    // tests use, goes last.
    SpyDeviceFactory spy;
    StartedRenderContext context;
    Tavi::EffectInterface effectInterface{context};
    const char pool[3] = {'\0', 'v', '\0'};
    // The name is an offset into the pool, not an index of a string: offset 0 holds a terminator
    // and offset 1 starts "v".
    const std::vector<Xjfx::UniformDescription> members{{.dataUsedBytes = 16, .name = 1, .type = 3, .elements = 4}};
};

// Follows one buffer through declaration, deletion and re-creation. The declaration itself
// survives the deletion, which is why the same handle can be asked for its buffer again at the
// end.
TEST_F(TaviEffectRuntimeRenderContext, UniformBuffersComeFromTheRenderContextAndGoToItsDeferredDeletion) {
    Xjfx::UniformBufferStorage& storage = effectInterface.getUniformBufferStorage();
    const auto declared = declare("Block");
    EXPECT_EQ(declared.declaration.index(), 0);
    EXPECT_TRUE(declared.created);
    EXPECT_EQ(countEvents("create Buffer"), 1);
    // Pairing goes through a binding as a draw would, so the properties below are those of the
    // buffer that is really bound, not just those of the creation request.
    const ari::Buffer* buffer = bufferOf(storage, declared.declaration);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->getBindTypes(), ari::BindType::UNIFORM_BUFFER);
    EXPECT_EQ(buffer->getPool(), ari::Pool::DYNAMIC);
    EXPECT_EQ(buffer->getUsageFlags(), ari::UsageFlags::CPU_WRITE);
    EXPECT_EQ(buffer->getSizeInBytes(), 16u);

    // Deleting only queues the buffer. The device sees the release at the flush, so the pending
    // state is checked before the flush and the event after it.
    storage.deleteManagedObjects();
    EXPECT_TRUE(context.hasPendingResourceDeletions());
    context.flushDeferredDeletions();
    EXPECT_EQ(countEvents("release Buffer"), 1);

    storage.createManagedObjects();
    EXPECT_EQ(countEvents("create Buffer"), 2);
    EXPECT_TRUE(storage.hasBuffer(declared.declaration));
}

// Declaring works without a usable device: "created" reports a new declaration, not a buffer, so
// it is true here while hasBuffer is false. The buffer comes from the later createManagedObjects
// call, made once both scripted statuses are OK.
TEST_F(TaviEffectRuntimeRenderContext, BlocksDeclaredWhileTheDeviceIsLostGetTheirBufferWhenItReturns) {
    spy.script.deviceStatus = ari::OpStatus::FAIL;
    spy.script.createStatus = ari::OpStatus::FAIL;
    const auto declared = declare("Block");
    EXPECT_TRUE(declared.created);
    EXPECT_FALSE(effectInterface.getUniformBufferStorage().hasBuffer(declared.declaration));

    spy.script.deviceStatus = ari::OpStatus::OK;
    spy.script.createStatus = ari::OpStatus::OK;
    effectInterface.getUniformBufferStorage().createManagedObjects();
    EXPECT_TRUE(effectInterface.getUniformBufferStorage().hasBuffer(declared.declaration));
}

TEST_F(TaviEffectRuntimeRenderContext, EffectShadersAndSamplersAreMadeAndReturnedThroughTheRenderContext) {
    // The calls go through the interface type that the effect runtime is written against, while
    // the pending deletions are read from the concrete context.
    Xjfx::RenderContextInterface& renderContext = context;
    Xjfx::ShaderPtr shader;
    const char byteCode[4] = {1, 2, 3, 4};
    // Starts at a value other than the expected one, so the check below fails if the call leaves
    // the answer unwritten.
    Xjfx::DeviceAnswer shaderAnswer = Xjfx::DeviceAnswer::MAKES_NONE;
    EXPECT_EQ(renderContext.createShader(byteCode, sizeof byteCode, "effect shader", shader, shaderAnswer),
              ari::OpStatus::OK);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shaderAnswer, Xjfx::DeviceAnswer::MAKES_OBJECTS);
    Xjfx::SamplerStatePtr sampler;
    Xjfx::DeviceAnswer samplerAnswer = Xjfx::DeviceAnswer::MAKES_NONE;
    EXPECT_EQ(renderContext.createSampler(1, 1, 1, 0, ari::SamplerFilterType::LINEAR, ari::SamplerFilterType::LINEAR,
                                          ari::SamplerFilterType::POINT, 0.0f, 0, 1, 0, "effect sampler", sampler,
                                          samplerAnswer),
              ari::OpStatus::OK);
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(samplerAnswer, Xjfx::DeviceAnswer::MAKES_OBJECTS);
    EXPECT_EQ(countEvents("create Shader"), 1);
    EXPECT_EQ(countEvents("create SamplerState"), 1);

    // Dropping the handle does not release the object at once. It waits in the context's deferred
    // deletions, and the release events are counted after the flush.
    shader.reset();
    sampler.reset();
    EXPECT_TRUE(context.hasPendingResourceDeletions());
    context.flushDeferredDeletions();
    EXPECT_EQ(countEvents("release Shader"), 1);
    EXPECT_EQ(countEvents("release SamplerState"), 1);

    // A refused creation leaves the handle empty; the answer says whether the usable device refused
    // it without a loss (the byte code, or its memory) or reported the loss that made it refuse.
    spy.script.createStatus = ari::OpStatus::FAIL;
    EXPECT_EQ(renderContext.createShader(byteCode, sizeof byteCode, "refused", shader, shaderAnswer),
              ari::OpStatus::FAIL);
    EXPECT_EQ(shader, nullptr);
    EXPECT_EQ(shaderAnswer, Xjfx::DeviceAnswer::REFUSED);
    // Only the device status changes between the two refusals, since creation already fails. The
    // same FAIL result then comes with MAKES_NONE instead of REFUSED, so a caller has to read the
    // answer to tell the cases apart.
    spy.script.deviceStatus = ari::OpStatus::FAIL;
    EXPECT_EQ(renderContext.createShader(byteCode, sizeof byteCode, "refused while lost", shader, shaderAnswer),
              ari::OpStatus::FAIL);
    EXPECT_EQ(shaderAnswer, Xjfx::DeviceAnswer::MAKES_NONE);
    spy.script.deviceStatus = ari::OpStatus::OK;
}

TEST_F(TaviEffectRuntimeRenderContext, EffectPipelineStatesAreMadeAndReturnedThroughTheRenderContext) {
    Xjfx::RenderContextInterface& renderContext = context;
    Xjfx::ShaderPtr shader;
    const char byteCode[4] = {1, 2, 3, 4};
    Xjfx::DeviceAnswer shaderAnswer = Xjfx::DeviceAnswer::MAKES_NONE;
    ASSERT_EQ(renderContext.createShader(byteCode, sizeof byteCode, "effect shader", shader, shaderAnswer),
              ari::OpStatus::OK);
    ari::GraphicsPipelineState::StageInfos stages{};
    // The stage is given the raw pointer, so the shader handle is kept to the end of the test,
    // where the same stages are used for the refused creation.
    stages[0] = ari::GraphicsPipelineState::StageInfo(shader.get(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const ari::FrameBuffer frameBuffer;
    Xjfx::GraphicsPipelineStatePtr graphics;
    Xjfx::DeviceAnswer answer = Xjfx::DeviceAnswer::MAKES_OBJECTS;
    EXPECT_EQ(renderContext.createGraphicsPipelineState(stages, nullptr, ari::PrimitiveType::TRIANGLE_LIST,
                                                        ari::RenderState(), frameBuffer, "Xjfx", graphics, answer),
              ari::OpStatus::OK);
    ASSERT_NE(graphics, nullptr);
    EXPECT_EQ(graphics->getPrimitiveType(), ari::PrimitiveType::TRIANGLE_LIST);
    Xjfx::ComputePipelineStatePtr compute;
    // The four counts all differ, so mixed-up arguments would show: the first, 1, is read back as
    // samplers and the last, 4, as uniform buffers.
    EXPECT_EQ(renderContext.createComputePipelineState(shader.get(), 1, 2, 3, 4, "Xjfx", compute, answer),
              ari::OpStatus::OK);
    ASSERT_NE(compute, nullptr);
    EXPECT_EQ(answer, Xjfx::DeviceAnswer::MAKES_OBJECTS);
    EXPECT_EQ(compute->getNumSamplers(), 1u);
    EXPECT_EQ(compute->getNumUBuffers(), 4u);
    EXPECT_EQ(countEvents("create GraphicsPipelineState"), 1);
    EXPECT_EQ(countEvents("create ComputePipelineState"), 1);

    // Empties both handles before the failure cases, so whatever they hold afterwards comes from
    // the failed calls.
    graphics.reset();
    compute.reset();
    context.flushDeferredDeletions();
    EXPECT_EQ(countEvents("release GraphicsPipelineState"), 1);
    EXPECT_EQ(countEvents("release ComputePipelineState"), 1);

    // While the device is lost a refused graphics state stays in the handle; a compute one does not.
    spy.script.deviceStatus = ari::OpStatus::FAIL;
    spy.script.createStatus = ari::OpStatus::FAIL;
    EXPECT_EQ(renderContext.createGraphicsPipelineState(stages, nullptr, ari::PrimitiveType::TRIANGLE_LIST,
                                                        ari::RenderState(), frameBuffer, "Xjfx", graphics, answer),
              ari::OpStatus::FAIL);
    // A non-null graphics handle is thus no proof of success; the returned status is what tells.
    EXPECT_NE(graphics, nullptr);
    EXPECT_EQ(renderContext.createComputePipelineState(shader.get(), 0, 0, 0, 0, "Xjfx", compute, answer),
              ari::OpStatus::FAIL);
    EXPECT_EQ(compute, nullptr);
    EXPECT_EQ(answer, Xjfx::DeviceAnswer::MAKES_NONE);
}

TEST_F(TaviEffectRuntimeRenderContext, TheRenderContextsManagedObjectsAreTheStoragesBuffers) {
    // Takes the storage of the context's own effect interface, not the fixture's, because
    // releaseInternalManaged and createInternalManaged are called on the context. The fixture's
    // declare helper would put the block in the other storage.
    Xjfx::UniformBufferStorage& storage = context.effectInterface()->getUniformBufferStorage();
    const auto declared = storage.declare(Xjfx::BlockUse::Own, "Block", pool, members, nullptr, 16);
    ASSERT_EQ(declared.declaration.index(), 0);
    // The storage loses its buffer at this call, before any flush, while the device's release
    // event needs the flush that follows.
    context.releaseInternalManaged();
    EXPECT_FALSE(storage.hasBuffer(declared.declaration));
    context.flushDeferredDeletions();
    EXPECT_EQ(countEvents("release Buffer"), 1);
    context.createInternalManaged();
    EXPECT_TRUE(storage.hasBuffer(declared.declaration));
    EXPECT_EQ(countEvents("create Buffer"), 2);
}

TEST_F(TaviEffectRuntimeRenderContext, TheFirstFrameRefreshNeedsNoSharedBlock) {
    // A render command context refreshes the every-frame constants when it is reset, from the
    // first frame on, before any effect has declared a shared block.
    Xjfx::SharedConstantStorage::Context shared(effectInterface.getSharedConstantStorage());
    effectInterface.setUpdatesEnabled(true);
    effectInterface.updateSharedConstants(shared, 1);
    effectInterface.updateSharedConstant(shared, 0);
    // Both refreshes ran with updates enabled and still declared nothing, so the count stays at
    // zero.
    EXPECT_EQ(effectInterface.getUniformBufferStorage().getDeclarationCount(), 0u);
}

} // namespace
