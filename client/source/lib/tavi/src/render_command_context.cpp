#include "tavi/render_command_context.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ari/compute_pipeline_state.hpp"
#include "ari/compute_pipeline_state_binding.hpp"
#include "ari/graphics_pipeline_state.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/effects/effect_interface.hpp"
#include "tavi/effects/effect_visual_context.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/init.hpp"
#include "tavi/render_context.hpp"
#include "tavi_log.hpp"
#include "xjfx/uniform_buffer_binding.hpp"

namespace Tavi {

namespace {

constexpr std::array<const char*, MAX_RENDER_COMMAND_CONTEXTS> CONTEXT_NAMES = {"Shadows",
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

// Every-frame shared constants.
constexpr uint32_t UPDATE_PER_FRAME = 1;

} // namespace

RenderCommandContext::RenderCommandContext(uint32_t id, Xjfx::Interface& effectInterface,
                                           uint64_t initialCommandCapacity, uint64_t initialListBufferSize,
                                           Joining&& joining)
    : EffectContext(effectInterface), DeviceCallback(std::move(joining), JoiningAs<RenderCommandContext>()),
      commandList_(newList(initialCommandCapacity, initialListBufferSize)), id_(id),
      effectInterface_(&effectInterface) {}

std::unique_ptr<ari::CommandList> RenderCommandContext::newList(uint64_t initialCommandCapacity,
                                                                uint64_t initialListBufferSize) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT((initialListBufferSize == 0) || ZQ::isPow2(initialListBufferSize),
                   "( initialListBufferSize == 0 ) || ZQ::isPow2( initialListBufferSize )");
    return std::make_unique<ari::CommandList>(static_cast<size_t>(initialCommandCapacity), initialListBufferSize);
}

ari::CommandList& RenderCommandContext::OpenList::write() {
    if (!hold_) {
        if (const RenderContextUse renderContext = borrowRenderContext()) {
            hold_ = DeletionFence::open(renderContext->deletionFence());
        }
    }
    return *list_;
}

void RenderCommandContext::OpenList::handOn(GPUDeviceSubmission& submission, const char* label, uint32_t frame) {
    submission.addSubmitListJob(label, list_.get(), frame);
    hold_.release();
}

void RenderCommandContext::OpenList::drop() {
    list_->clear();
    hold_.release();
}

RenderCommandContext::~RenderCommandContext() {
    // Out of the registry first, so that a walk on another thread never reaches a context whose
    // own part is already gone.
    leaveDeviceCallbacks();
}

const char* RenderCommandContext::getContextName(uint32_t id) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(id < CONTEXT_NAMES.size(), "hasKey(entries, lookupKey)");
    return CONTEXT_NAMES[id];
}

const char* RenderCommandContext::getName() const { return getContextName(id_); }

ManagedEffectContext* RenderCommandContext::getEffectContext(ManagedEffect* effect) {
    RQ_ASSERT(effect);
    // A rebinding replaces the binding: not while this recorder holds it (`holdBinding`).
    const auto held = holdAgainstWalks();
    return effect->getContext(id_);
}

void RenderCommandContext::reset() {
    ZQ_GUARD;
    const auto held = holdAgainstWalks();
    // A context may be recorded on any thread: the render context is borrowed for its settings, and
    // with none (its end has begun) there are none to take.
    const RenderContextUse renderContext = borrowRenderContext();
    EffectVisualContext* const visual = renderContext ? renderContext->effectVisualContext() : nullptr;
    EffectInterface* const effects = renderContext ? renderContext->effectInterface() : nullptr;
    if (visual != nullptr && effects != nullptr) {
        visual->resetRenderDebugSettings(getSharedConstantContext());
        effects->updateSharedConstants(getSharedConstantContext(), UPDATE_PER_FRAME);
    }
    // No stream and no vertex layout describing one: a draw that sets none reads no vertices.
    boundStreams_.clear();
    setVertexDeclaration(nullptr);
    isReset_ = true;
}

void RenderCommandContext::submitList(GPUDeviceSubmission& submission, uint32_t frame, const char* label) {
    ZQ_GUARD;
    if (!eventLabelSets_.empty()) {
        const ZQ::BufferPtr<ari::ColorLabelPair>& topSet = eventLabelSets_.back();
        RQ_ASSERT(!topSet.empty());
        RQ_ASSERT(topSet.size() == eventLabelSets_.size());
        savedLabels_.clear();
        for (size_t index = 0; index < topSet.size(); ++index) {
            const ari::ColorLabelPair& entry = topSet[index];
            // The stored count includes the terminator; the text is what comes before it.
            savedLabels_.push_back(
                SavedLabel{entry.color_, std::u16string(entry.label_.data(), entry.label_.size() - 1)});
        }
    }
    if (label == nullptr) {
        label = getName();
    }
    const auto held = holdAgainstWalks();
    if (commandList_->empty() || listOutlivedItsObjects_ || !deviceTakesDraws()) {
        // Nothing to submit, a list whose commands point at objects a device walk took since they
        // were recorded, or a device that takes no list (released, or without its output); the
        // list may hold memory (label sets of events entered and left, an update block never
        // used): it is dropped so that the context goes on with an empty list as after a
        // submission.
        commandList_.drop();
    } else {
        commandList_.handOn(submission, label, frame);
    }
    listOutlivedItsObjects_ = false;
    // Handed on or dropped: the submission's deferred deletions keep what the list names from here.
    keptForList_.clear();
    RQ_ASSERT(commandList_->empty());
    RQ_ASSERT(commandList_->bufferSize() == 0);
    onListBufferLost();
    eventLabelSets_.clear();
    for (const SavedLabel& saved : savedLabels_) {
        enterLabelledEvent(saved.label.c_str(), saved.color);
    }
    savedLabels_.clear();
    isReset_ = false;
}

void RenderCommandContext::clearCommandList() {
    ZQ_GUARD;
    RQ_ASSERT(eventLabelSets_.empty());
    const auto held = holdAgainstWalks();
    listOutlivedItsObjects_ = false;
    commandList_.drop();
    keptForList_.clear();
    onListBufferLost();
}

void RenderCommandContext::onListBufferLost() {
    commandListFrameBuffer_ = nullptr;
    for (UniformBufferCacheEntry& entry : uniformBufferCache_) {
        entry.data = nullptr;
    }
    ++memoryVersion_;
}

RenderCommandContext::BufferData RenderCommandContext::allocateFromCommandList(uint64_t size) {
    ZQ_GUARD;
    RQ_ASSERT(isInitialized());
    BufferData result;
    result.data = commandList_.write().allocateTyped<unsigned char>(static_cast<size_t>(size));
    result.commandContextId_ = id_;
    result.memoryVersion_ = memoryVersion_;
    return result;
}

void RenderCommandContext::checkBufferData(const BufferData& bufferData) const {
    ZQ_GUARD;
    RQ_ASSERT(bufferData.commandContextId_ == id_);
    RQ_ASSERT(bufferData.memoryVersion_ == getMemoryVersion());
}

void RenderCommandContext::enterLabelledEvent(const char16_t* label, uint32_t color) {
    ZQ_GUARD;
    RQ_ASSERT(label);
    const size_t depth = eventLabelSets_.empty() ? 0 : eventLabelSets_.back().size();
    ZQ::BufferPtr<ari::ColorLabelPair> set = commandList_.write().allocateTyped<ari::ColorLabelPair>(depth + 1);
    RQ_ASSERT(set.data() || (set.size() == 0));
    if (depth != 0) {
        const ZQ::BufferPtr<ari::ColorLabelPair>& newest = eventLabelSets_.back();
        for (size_t index = 0; index < depth; ++index) {
            set[index] = newest[index];
        }
    }
    const size_t length = std::char_traits<char16_t>::length(label);
    ZQ::BufferPtr<char16_t> copy = commandList_.write().allocateTyped<char16_t>(length + 1);
    std::char_traits<char16_t>::copy(copy.data(), label, length);
    copy[length] = u'\0';
    RQ_ASSERT(!set.empty());
    set[depth] = ari::ColorLabelPair{color, ZQ::BufferPtr<const char16_t>(copy.data(), copy.size())};
    eventLabelSets_.push_back(set);
}

void RenderCommandContext::exitLabelledEvent() {
    ZQ_GUARD;
    RQ_ASSERT(!eventLabelSets_.empty());
    eventLabelSets_.pop_back();
}

void RenderCommandContext::setupEventLabels(ari::Command& command) {
    ZQ_GUARD;
    RQ_ASSERT(command.getEventLabelStack().empty());
    if (!eventLabelSets_.empty()) {
        command.setEventLabelStack(eventLabelSets_.back());
    }
}

ari::UniformBufferDataPair RenderCommandContext::updateUniformBufferBinding(const Xjfx::UniformBufferBinding& binding) {
    ZQ_GUARD;
    Xjfx::ShaderParameterBuffer* copy = binding.getShaderParameterBuffer();
    RQ_ASSERT(copy);
    const uint64_t version = copy->getVersion();
    // Paired with the declaration's buffer now (the one made after the last release) under the
    // storage's lock, so that a release cannot let it go meanwhile; while there is none the data
    // is not taken. The pair carries the low 32 bits of the version, which the commands do not
    // read.
    return binding.pair(
        [&]() -> const void* {
            const uint32_t declId = binding.getDeclId();
            if (uniformBufferCache_.size() <= declId) {
                uniformBufferCache_.resize(static_cast<size_t>(declId) + 1);
            }
            ZQ::range_check_cast<int32_t>(uniformBufferCache_.size());
            copy->clearDirty();
            UniformBufferCacheEntry& entry = uniformBufferCache_[declId];
            const uint32_t size = ZQ::range_check_cast<uint32_t>(copy->getDataBuffer().size());
            if (entry.generation != binding.getGeneration() || entry.version != version || entry.data == nullptr) {
                void* data = commandList_.write().allocate(size);
                if (size != 0) {
                    std::memcpy(data, copy->getData(), size);
                }
                entry = UniformBufferCacheEntry{binding.getGeneration(), version, data};
            }
            return entry.data;
        },
        static_cast<uint32_t>(version));
}

template <class Binding, class State>
Binding* RenderCommandContext::createPipelineStateBinding(const State* pipelineState) {
    ZQ_GUARD;
    RQ_ASSERT(pipelineState);
    const size_t numUBuffers = pipelineState->getNumUBuffers();
    const size_t numSRVs = pipelineState->getNumSRVs();
    const size_t numSamplers = pipelineState->getNumSamplers();
    const size_t numUAVs = pipelineState->getNumUAVs();

    // One block: the binding, then the four arrays, each at its own alignment.
    auto alignUp = [](size_t offset, size_t alignment) { return (offset + alignment - 1) / alignment * alignment; };
    const size_t uBuffersAt = alignUp(sizeof(Binding), alignof(ari::UniformBufferDataPair));
    const size_t srvsAt =
        alignUp(uBuffersAt + numUBuffers * sizeof(ari::UniformBufferDataPair), alignof(ari::ShaderResourceView*));
    const size_t samplersAt = srvsAt + numSRVs * sizeof(ari::ShaderResourceView*);
    const size_t uavsAt = samplersAt + numSamplers * sizeof(ari::SamplerState*);
    const size_t total = uavsAt + numUAVs * sizeof(ari::UnorderedAccessView*);
    unsigned char* block = static_cast<unsigned char*>(commandList_.write().allocate(total));
    std::memset(block, 0, total);

    auto* uBuffers = reinterpret_cast<ari::UniformBufferDataPair*>(block + uBuffersAt);
    std::uninitialized_default_construct_n(uBuffers, numUBuffers);
    auto* srvs = reinterpret_cast<ari::ShaderResourceView**>(block + srvsAt);
    auto* samplers = reinterpret_cast<ari::SamplerState**>(block + samplersAt);
    auto* uavs = reinterpret_cast<ari::UnorderedAccessView**>(block + uavsAt);
    return ::new (block) Binding(
        pipelineState, numUBuffers == 0 ? ari::UBufferDataPairs() : ari::UBufferDataPairs(uBuffers, numUBuffers),
        numSRVs == 0 ? ari::ShaderResourceViews() : ari::ShaderResourceViews(srvs, numSRVs),
        numSamplers == 0 ? ari::SamplerStates() : ari::SamplerStates(samplers, numSamplers),
        numUAVs == 0 ? ari::UnorderedAccessViews() : ari::UnorderedAccessViews(uavs, numUAVs));
}

ari::GraphicsPipelineStateBinding*
RenderCommandContext::createGraphicsPipelineStateBinding(const ari::GraphicsPipelineState* pipelineState) {
    return createPipelineStateBinding<ari::GraphicsPipelineStateBinding>(pipelineState);
}

ari::ComputePipelineStateBinding*
RenderCommandContext::createComputePipelineStateBinding(const ari::ComputePipelineState* pipelineState) {
    return createPipelineStateBinding<ari::ComputePipelineStateBinding>(pipelineState);
}

bool RenderCommandContext::whileNoneRecords(absl::FunctionRef<void(const NoneRecording&)> change) {
    // The gate as the writer: once it is held no recorder is inside a hold (and none enters until
    // it is let go), which is what `change` is promised; no walk lock is taken.
    const RecordingGate::Writer gate;
    if (!gate.held()) {
        TAVI_LOG(ERROR, "RenderCommandContext: a change that holds every recording was asked for inside a hold "
                        "of a recording on the same thread; refused\n");
        return false;
    }
    // Then the registry, as a device walk holds it: no context is destroyed past its own part while
    // `change` runs.
    DeviceCallback::visitAllThen([](DeviceCallback& /*callback*/) {},
                                 [change] {
                                     const NoneRecording none;
                                     change(none);
                                 });
    return true;
}

// The device hooks run on the main thread while the context's owner may be recording on another:
// inside a device walk (the gate held as the writer) no draw is in progress and the hold takes
// nothing; a hook called alone holds the walk lock, so that a draw in progress records whole first.

DeviceCallback::Created RenderCommandContext::createManagedObjects() {
    ZQ_GUARD;
    RQ_ASSERT(isInitialized());
    const auto held = holdAgainstWalks();
    getSharedConstantContext().createManagedObjects();
    return Created::SETTLED;
}

void RenderCommandContext::deleteManagedObjects() {
    ZQ_GUARD;
    RQ_ASSERT(isInitialized());
    const auto held = holdAgainstWalks();
    getSharedConstantContext().deleteManagedObjects();
    listOutlivedItsObjects_ = listOutlivedItsObjects_ || !commandList_->empty();
}

void RenderCommandContext::deleteResolutionDependentObjects() {
    ZQ_GUARD;
    RQ_ASSERT(isInitialized());
    const auto held = holdAgainstWalks();
    // The views go with the release or reset, those of the configurations a recorder saved too (it
    // may be inside a push and pop on another thread): each frame buffer says why it has none, and
    // the draws recorded with them are not submitted.
    renderTargetConfig_.withhold();
    renderTargetConfigStack_.withhold();
    listOutlivedItsObjects_ = listOutlivedItsObjects_ || !commandList_->empty();
}

} // namespace Tavi
