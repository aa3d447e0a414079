#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "ari/command_render_callback.hpp"
#include "ari/compute_pipeline_state.hpp"
#include "ari/compute_pipeline_state_binding.hpp"
#include "ari/graphics_pipeline_state.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "ari/shader.hpp"
#include "spy_device.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/effects/effect_visual_context.hpp"
#include "tavi/render_command_context.hpp"
#include "testing/headless_renderer_test.hpp"
#include "xjfx/uniform_buffer_storage.hpp"
#include "xjfx/uniform_buffer_binding.hpp"
#include "xjfx/uniform_buffer_storage.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace render_command_context_tests {

namespace {

using meshfold::testing::HeadlessRenderer;
using Tavi::GPUSubmissionThreadMode;
using Tavi::RenderCommandContext;

// A recording is its context's and its scope's: made only by that context's `beginRecording`, it is
// neither copied nor moved, and it records only through that context's own recording functions.
static_assert(!std::is_copy_constructible_v<RenderCommandContext::Recording>);
static_assert(!std::is_move_constructible_v<RenderCommandContext::Recording>);
static_assert(!std::is_move_assignable_v<RenderCommandContext::Recording>);

constexpr uint32_t OPAQUE_CONTEXT = 2;

// What a recorded callback hands the device: the record to write into and its own number.
struct CallbackPayload {
    SpyDeviceRecord* record;
    int number;
};

ari::CommandRenderCallbackStateFlags recordRun(ari::device::Interface&, const ari::CommandCallbackData& data) {
    const CallbackPayload& payload = data.get<CallbackPayload>();
    payload.record->add("callback " + std::to_string(payload.number));
    return ari::CommandRenderCallbackStateFlags::NONE;
}

ari::CommandRenderCallbackStateFlags doNothing(ari::device::Interface&, const ari::CommandCallbackData&) {
    return ari::CommandRenderCallbackStateFlags::NONE;
}

// Records a callback whose data lives in the context's list memory.
ari::CommandRenderCallback* recordCallback(RenderCommandContext& context, SpyDeviceRecord* record, int number) {
    const CallbackPayload payload{record, number};
    return context.addRenderCallback(
        &recordRun, ZQ::BufferPtr<const uint8_t>(reinterpret_cast<const uint8_t*>(&payload), sizeof(payload)), 0, 0);
}

ari::CommandRenderCallback* recordEmptyCallback(RenderCommandContext& context) {
    return context.addRenderCallback(&doNothing, ZQ::BufferPtr<const uint8_t>(), 0, 0);
}

// A label stack as (text, colour) pairs, outermost first.
std::vector<std::pair<std::u16string, uint32_t>> labelsOf(const ari::Command& command) {
    std::vector<std::pair<std::u16string, uint32_t>> labels;
    const ari::EventLabelStack& stack = command.getEventLabelStack();
    for (size_t index = 0; index < stack.size(); ++index) {
        const ari::ColorLabelPair& entry = stack[index];
        labels.emplace_back(std::u16string(entry.label_.data(), entry.label_.size() - 1), entry.color_);
    }
    return labels;
}

// The renderer started over the spy device in either submission mode.
class RenderCommandContextThreadModesTest : public ::testing::TestWithParam<GPUSubmissionThreadMode> {
protected:
    RenderCommandContextThreadModesTest() : renderer(options()) { EXPECT_TRUE(renderer.deviceCreated()); }

    HeadlessRenderer::Options options() const {
        HeadlessRenderer::Options result;
        result.threadMode = GetParam();
        return result;
    }
    Tavi::RenderContext& rc() { return renderer.rc(); }

    // The submissions under a label and the callbacks, in the order the device saw them.
    std::vector<std::string> events() {
        rc().waitForGPUSubmissionThreadToCompleteJobs();
        std::vector<std::string> found;
        for (const std::string& event : spy.record.recordedEvents()) {
            if ((event.starts_with("submit ") && event != "submit ") || event.starts_with("callback ")) {
                found.push_back(event);
            }
        }
        return found;
    }

    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
};

// Callbacks recorded under labels run on the device in recording order after the submission;
// the open label is open again in the new list, with its text and colour in new list memory.
TEST_P(RenderCommandContextThreadModesTest, CallbacksUnderLabelsAreSubmittedAndLabelsReopen) {
    auto context = rc().createRenderCommandContext(OPAQUE_CONTEXT, 4, 1024);
    EXPECT_STREQ(context->getName(), "Opaque");
    // A reset writes the default render-debug settings into this context's shared constants.
    const Xjfx::SharedConstant& wireFrame =
        rc().effectVisualContext()->constant(Tavi::EffectVisualContext::USE_WIRE_FRAME);
    ASSERT_FALSE(wireFrame.isNone());
    EXPECT_EQ(context->getSharedConstantContext().getSharedConstant(wireFrame).data, nullptr);
    context->reset();
    EXPECT_NE(context->getSharedConstantContext().getSharedConstant(wireFrame).data, nullptr);
    context->enterLabelledEvent(u"A", 0xFF0000FF);
    context->enterLabelledEvent(u"B", 0xFF00FF00);
    const ari::Command* first = recordCallback(*context, &spy.record, 1);
    context->exitLabelledEvent();
    const ari::Command* second = recordCallback(*context, &spy.record, 2);
    EXPECT_EQ(labelsOf(*first),
              (std::vector<std::pair<std::u16string, uint32_t>>{{u"A", 0xFF0000FF}, {u"B", 0xFF00FF00}}));
    EXPECT_EQ(labelsOf(*second), (std::vector<std::pair<std::u16string, uint32_t>>{{u"A", 0xFF0000FF}}));
    EXPECT_EQ(context->getListSize(), 2u);
    const uint64_t version = context->getMemoryVersion();

    rc().submitRenderCommandContext(*context);
    EXPECT_TRUE(context->empty());
    EXPECT_FALSE(context->isReset());
    EXPECT_EQ(context->getMemoryVersion(), version + 1);
    EXPECT_EQ(context->openLabelledEvents(), 1u);
    // The re-opened label set is the only memory of the new list.
    EXPECT_GT(context->getListBufferSize(), 0u);

    context->reset();
    const ari::Command* third = recordCallback(*context, &spy.record, 3);
    EXPECT_EQ(labelsOf(*third), (std::vector<std::pair<std::u16string, uint32_t>>{{u"A", 0xFF0000FF}}));
    context->exitLabelledEvent();
    context->submitList(rc().gpuDeviceSubmission(), 7, "Explicit");
    EXPECT_EQ(context->openLabelledEvents(), 0u);
    EXPECT_EQ(context->getListBufferSize(), 0u);

    EXPECT_EQ(events(),
              (std::vector<std::string>{"submit Opaque", "callback 1", "callback 2", "submit Explicit", "callback 3"}));
}

// A null label submits under the table name of the context.
TEST_P(RenderCommandContextThreadModesTest, TheMainContextSubmitsUnderItsName) {
    RenderCommandContext& main = *rc().getMainRenderCommandContext();
    EXPECT_EQ(main.id(), 10u);
    main.reset();
    recordCallback(main, &spy.record, 1);
    main.submitList(rc().gpuDeviceSubmission(), 0, nullptr);
    EXPECT_EQ(events(), (std::vector<std::string>{"submit MainContext", "callback 1"}));
}

// A list that holds memory but no command (events entered and left, a block never used) is not
// submitted and is dropped, so the context goes on with an empty list instead of failing.
TEST_P(RenderCommandContextThreadModesTest, AListWithMemoryButNoCommandIsDropped) {
    auto context = rc().createRenderCommandContext(OPAQUE_CONTEXT, 4, 1024);
    context->reset();
    context->enterLabelledEvent(u"Empty", 1);
    context->exitLabelledEvent();
    context->allocateFromCommandList(64);
    ASSERT_GT(context->getListBufferSize(), 0u);
    const uint64_t version = context->getMemoryVersion();
    rc().submitRenderCommandContext(*context);
    EXPECT_EQ(context->getListBufferSize(), 0u);
    EXPECT_EQ(context->getMemoryVersion(), version + 1);
    EXPECT_FALSE(context->isReset());
    EXPECT_TRUE(events().empty());
}

// Each version of a uniform block is copied into a list once, however many draws use it; a new
// version, a submission or a cleared list copies it again.
TEST_P(RenderCommandContextThreadModesTest, UniformBlocksAreCopiedOncePerVersionAndList) {
    auto context = rc().createRenderCommandContext(OPAQUE_CONTEXT, 4, 1024);
    Xjfx::UniformBufferStorage storage(rc());
    const Xjfx::UniformBufferStorage::Declared declared =
        storage.declare(Xjfx::BlockUse::Own, "block", "", {}, nullptr, 16);
    const Xjfx::Declaration declaration = declared.declaration;
    ASSERT_TRUE(storage.hasBuffer(declaration));
    unsigned char bytes[16] = {};
    Xjfx::ShaderParameterBuffer copy(0, false, ZQ::BufferPtr<unsigned char>(bytes, sizeof(bytes)), Xjfx::VERSION_RANGE);
    const Xjfx::UniformBufferBinding binding = storage.createUniformBufferBinding(declaration, copy, nullptr).value();
    const float value = 2.5f;
    copy.copyIntoBuffer(4, &value, sizeof(value));
    ASSERT_TRUE(copy.isDirty());

    const ari::UniformBufferDataPair upload = context->updateUniformBufferBinding(binding);
    EXPECT_FALSE(copy.isDirty());
    EXPECT_TRUE(storage.isBufferOf(declaration, upload.getUniformBuffer()));
    EXPECT_EQ(upload.getDataSize(), 16u);
    EXPECT_EQ(upload.getDataVersion(), copy.getVersion());
    ASSERT_NE(upload.getData(), nullptr);
    EXPECT_NE(upload.getData(), static_cast<const void*>(bytes));
    EXPECT_EQ(std::memcmp(upload.getData(), bytes, sizeof(bytes)), 0);
    const uint64_t listBytes = context->getListBufferSize();
    EXPECT_EQ(context->updateUniformBufferBinding(binding).getData(), upload.getData());
    EXPECT_EQ(context->getListBufferSize(), listBytes);

    const float other = 4.0f;
    copy.copyIntoBuffer(4, &other, sizeof(other));
    const ari::UniformBufferDataPair changed = context->updateUniformBufferBinding(binding);
    EXPECT_NE(changed.getData(), upload.getData());
    EXPECT_GT(context->getListBufferSize(), listBytes);
    float stored = 0;
    std::memcpy(&stored, static_cast<const unsigned char*>(changed.getData()) + 4, sizeof(stored));
    EXPECT_EQ(stored, 4.0f);

    context->clearCommandList();
    EXPECT_EQ(context->getListBufferSize(), 0u);
    context->updateUniformBufferBinding(binding);
    EXPECT_GT(context->getListBufferSize(), 0u);
    rc().submitRenderCommandContext(*context);
    context->updateUniformBufferBinding(binding);
    EXPECT_GT(context->getListBufferSize(), 0u);
    context->clearCommandList();

    // With the block's buffer gone with the device the binding pairs with nothing, and its data
    // is not taken; once the buffer is made again the pair names the new one.
    storage.deleteManagedObjects();
    copy.copyIntoBuffer(4, &value, sizeof(value));
    EXPECT_FALSE(context->updateUniformBufferBinding(binding).isBound());
    EXPECT_TRUE(copy.isDirty());
    EXPECT_EQ(context->getListBufferSize(), 0u);
    storage.createManagedObjects();
    EXPECT_TRUE(storage.isBufferOf(declaration, context->updateUniformBufferBinding(binding).getUniformBuffer()));
    context->clearCommandList();
}

// An update block carries the context's index and memory version; after a submission it is
// stale and refused.
TEST_P(RenderCommandContextThreadModesTest, UpdateBlocksGoStaleWithTheirListMemory) {
    auto context = rc().createRenderCommandContext(OPAQUE_CONTEXT, 4, 1024);
    context->reset();
    const RenderCommandContext::BufferData block = context->allocateFromCommandList(48);
    EXPECT_EQ(block.data.size(), 48u);
    EXPECT_NE(block.data.data(), nullptr);
    EXPECT_EQ(block.commandContextId_, OPAQUE_CONTEXT);
    EXPECT_EQ(block.memoryVersion_, context->getMemoryVersion());
    context->checkBufferData(block);
    recordEmptyCallback(*context);
    rc().submitRenderCommandContext(*context);
    EXPECT_NE(block.memoryVersion_, context->getMemoryVersion());
    if (GetParam() == GPUSubmissionThreadMode::DISABLED) {
        EXPECT_FATAL_ASSERTION(context->checkBufferData(block), "bufferData.memoryVersion_ == getMemoryVersion()");
        const RenderCommandContext::BufferData mainBlock =
            rc().getMainRenderCommandContext()->allocateFromCommandList(16);
        EXPECT_FATAL_ASSERTION(context->checkBufferData(mainBlock), "bufferData.commandContextId_ == id_");
    }
}

// Pipeline-state bindings are fresh for every call, with zeroed arrays of the state's counts in
// one block; a state without resources gets four empty views.
TEST_P(RenderCommandContextThreadModesTest, PipelineStateBindingsComeFromListMemory) {
    auto context = rc().createRenderCommandContext(OPAQUE_CONTEXT, 4, 1024);
    const ari::Shader shader("cs");
    const ari::ComputePipelineState withResources(&shader, 2, 3, 1, 4, "compute");
    const uint64_t before = context->getListBufferSize();
    ari::ComputePipelineStateBinding* binding = context->createComputePipelineStateBinding(&withResources);
    ASSERT_NE(binding, nullptr);
    EXPECT_GT(context->getListBufferSize(), before);
    EXPECT_EQ(binding->getPipelineState(), &withResources);
    EXPECT_EQ(binding->getUBufferDataPairs().size(), 4u);
    EXPECT_EQ(binding->getSRVs().size(), 3u);
    EXPECT_EQ(binding->getSamplers().size(), 2u);
    EXPECT_EQ(binding->getUAVs().size(), 1u);
    for (size_t index = 0; index < 4; ++index) {
        EXPECT_EQ(binding->getUBufferDataPairs()[index].getUniformBuffer(), nullptr);
        EXPECT_EQ(binding->getUBufferDataPairs()[index].getData(), nullptr);
    }
    for (size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(binding->getSRVs()[index], nullptr);
    }
    EXPECT_EQ(binding->getSamplers()[1], nullptr);
    EXPECT_EQ(binding->getUAVs()[0], nullptr);
    EXPECT_NE(context->createComputePipelineStateBinding(&withResources), binding);

    const ari::ComputePipelineState bare(&shader, 0, 0, 0, 0, "bare compute");
    const ari::ComputePipelineStateBinding* bareBinding = context->createComputePipelineStateBinding(&bare);
    EXPECT_TRUE(bareBinding->getUBufferDataPairs().empty());
    EXPECT_TRUE(bareBinding->getSRVs().empty());
    EXPECT_TRUE(bareBinding->getSamplers().empty());
    EXPECT_TRUE(bareBinding->getUAVs().empty());

    const ari::Shader vertexShader("vs");
    ari::GraphicsPipelineState::StageInfos stages;
    stages[0] = ari::GraphicsPipelineState::StageInfo(&vertexShader, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const ari::GraphicsPipelineState graphics(stages, nullptr, ari::PrimitiveType::TRIANGLE_LIST, ari::RenderState(), 1,
                                              {ari::ResourceFormat::A8R8G8B8, ari::ResourceFormat::UNKNOWN,
                                               ari::ResourceFormat::UNKNOWN, ari::ResourceFormat::UNKNOWN},
                                              ari::ResourceFormat::UNKNOWN, ari::MultisampleType::NONE, 0, false,
                                              "graphics");
    const ari::GraphicsPipelineStateBinding* graphicsBinding = context->createGraphicsPipelineStateBinding(&graphics);
    EXPECT_EQ(graphicsBinding->getPipelineState(), &graphics);
    EXPECT_TRUE(graphicsBinding->getUBufferDataPairs().empty());
    EXPECT_TRUE(graphicsBinding->getSRVs().empty());
    EXPECT_TRUE(graphicsBinding->getSamplers().empty());
    EXPECT_TRUE(graphicsBinding->getUAVs().empty());
    context->clearCommandList();
}

// The device's release walks reach a living context's hooks; the release drops what the main
// context recorded.
TEST_P(RenderCommandContextThreadModesTest, AContextLivesThroughTheDevicesRelease) {
    auto context = rc().createRenderCommandContext(OPAQUE_CONTEXT, 4, 0);
    context->reset();
    recordCallback(*context, &spy.record, 1);
    RenderCommandContext& main = *rc().getMainRenderCommandContext();
    main.reset();
    recordCallback(main, &spy.record, 2);
    const uint64_t mainVersion = main.getMemoryVersion();
    renderer.releaseDevice();
    EXPECT_TRUE(main.empty());
    EXPECT_EQ(main.getListBufferSize(), 0u);
    EXPECT_EQ(main.getMemoryVersion(), mainVersion + 1);
    context->clearCommandList();
    EXPECT_TRUE(context->empty());
    EXPECT_TRUE(events().empty());
}

MESHFOLD_HEADLESS_RENDERER_SUITE(RenderCommandContextThreadModesTest);

TEST(TaviRenderCommandContext, NamesByIndex) {
    const std::vector<std::string> names = {"Shadows",
                                            "ZPrepass",
                                            "Opaque",
                                            "Reflection",
                                            "Sea",
                                            "SemiTransparent",
                                            "SemiTransparentShadows",
                                            "PostProcessing",
                                            "GUI",
                                            "Debug",
                                            "MainContext",
                                            "EnvironmentMapGeneration"};
    ASSERT_EQ(names.size(), Tavi::MAX_RENDER_COMMAND_CONTEXTS);
    for (uint32_t index = 0; index < names.size(); ++index) {
        EXPECT_EQ(RenderCommandContext::getContextName(index), names[index]) << index;
    }
    EXPECT_FATAL_ASSERTION(RenderCommandContext::getContextName(Tavi::MAX_RENDER_COMMAND_CONTEXTS),
                           "hasKey(entries, lookupKey)");
}

// Labels of a context of the renderer without a submission thread (the death tests fork).
class TaviRenderCommandContextDeathTest : public ::testing::Test {
protected:
    Tavi::RenderContext& rc() { return renderer.rc(); }

    HeadlessRenderer renderer;
};

TEST_F(TaviRenderCommandContextDeathTest, RecordingNeedsAReset) {
    EXPECT_FATAL_ASSERTION(rc().createRenderCommandContext(OPAQUE_CONTEXT, 4, 3),
                           "( initialListBufferSize == 0 ) || ZQ::isPow2( initialListBufferSize )");
    auto context = rc().createRenderCommandContext(OPAQUE_CONTEXT, 4, 0);
    EXPECT_EQ(context->getListBufferBaseCapacity(), 0u);
    EXPECT_FALSE(context->isReset());
    EXPECT_FATAL_ASSERTION(recordEmptyCallback(*context), "isReset_");
    context->reset();
    recordEmptyCallback(*context);
    rc().submitRenderCommandContext(*context);
    EXPECT_FATAL_ASSERTION(recordEmptyCallback(*context), "isReset_");
    // Clearing the list does not end recording.
    context->reset();
    context->clearCommandList();
    EXPECT_TRUE(context->isReset());
    recordEmptyCallback(*context);
    EXPECT_EQ(context->getListSize(), 1u);
    context->clearCommandList();
}

TEST_F(TaviRenderCommandContextDeathTest, LabelStacks) {
    auto context = rc().createRenderCommandContext(OPAQUE_CONTEXT, 4, 256);
    context->reset();
    // No open event: an empty stack.
    EXPECT_TRUE(recordEmptyCallback(*context)->getEventLabelStack().empty());
    // An empty label is one zero character.
    context->enterLabelledEvent(u"", 9);
    ari::Command* command = recordEmptyCallback(*context);
    ASSERT_EQ(command->getEventLabelStack().size(), 1u);
    const ari::ColorLabelPair& entry = command->getEventLabelStack()[0];
    EXPECT_EQ(entry.color_, 9u);
    ASSERT_EQ(entry.label_.size(), 1u);
    EXPECT_EQ(entry.label_[0], u'\0');
    // Labels of any length grow the list memory past its base capacity.
    const std::u16string longLabel(600, u'x');
    context->enterLabelledEvent(longLabel.c_str(), 3);
    EXPECT_EQ(labelsOf(*recordEmptyCallback(*context)),
              (std::vector<std::pair<std::u16string, uint32_t>>{{u"", 9}, {longLabel, 3}}));
    EXPECT_FATAL_ASSERTION(context->setupEventLabels(*command), "command.getEventLabelStack().empty()");
    EXPECT_FATAL_ASSERTION(context->clearCommandList(), "eventLabelSets_.empty()");
    context->exitLabelledEvent();
    context->exitLabelledEvent();
    EXPECT_FATAL_ASSERTION(context->exitLabelledEvent(), "!eventLabelSets_.empty()");
    // Entered and left: clearing is accepted.
    context->enterLabelledEvent(u"A", 1);
    context->exitLabelledEvent();
    context->clearCommandList();
    EXPECT_EQ(context->getListBufferSize(), 0u);
}

} // namespace

} // namespace render_command_context_tests
