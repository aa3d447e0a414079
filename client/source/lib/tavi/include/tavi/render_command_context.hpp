// Tavi::RenderCommandContext: one recorder of GPU work. It owns a command list and places typed
// commands in the list's linear memory together with everything they point at (uniform-block
// copies, pipeline-state bindings, update blocks, event labels); `submitList` hands the list to the
// GPU submission thread and goes on with an empty one. Up to twelve contexts exist, one per index
// (the render context's own has index 10, "MainContext"). Each is also the effect runtime's
// evaluation context (uniform-block uploads and pipeline-state bindings come from its list memory)
// and a device callback. Recorded on by one thread at a time, while the device walks reach it from
// the main thread: what the walks change (the render-target configuration and its saved copies,
// the shared constants, whether the list holds commands of released objects) is read and changed
// only under the context's walk lock, which a draw holds from its reading of the device's state to
// its recorded command. A draw therefore records whole before a release reaches the context, or
// meets the views withheld after it.
//
// List memory has generations: everything allocated from the list belongs to the current one,
// which ends at `submitList` or `clearCommandList`; the memory version counts the generations.
//
// Event labels are 16-bit wide texts (char16_t), the render API's label type, on every platform.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <absl/functional/function_ref.h>

#include "ari/command.hpp"
#include "ari/command_dispatch.hpp"
#include "ari/command_draw.hpp"
#include "ari/command_clear.hpp"
#include "ari/command_list.hpp"
#include "ari/command_query.hpp"
#include "ari/command_render_callback.hpp"
#include "ari/command_transfers.hpp"
#include "ari/frame_buffer.hpp"
#include "ari/packed_vertex_stream.hpp"
#include "ari/uniform_buffer_data_pair.hpp"
#include "ari/vertex_declaration.hpp"
#include "absl/functional/function_ref.h"
#include "cstdrq/buffer_ptr.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/buffers/held_buffer.hpp"
#include "tavi/camera.hpp"
#include "tavi/device/deletion_fence.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/device/recording_gate.hpp"
#include "tavi/effects/effect_context.hpp"
#include "tavi/render_command_context/texture_update_data.hpp"
#include "tavi/render_targets/render_target_configuration.hpp"
#include "tavi/textures/held_surface.hpp"
#include "tavi/textures/held_view.hpp"
#include "xjfx/effect_binding.hpp"
#include "xjfx/evaluate_graphics_params.hpp"

namespace ari {
class Buffer;
class DepthStencilView;
class Query;
class RenderTargetView;
class ShaderResourceView;
class Texture;
class UnorderedAccessView;
} // namespace ari

namespace Tavi {
class GPUDeviceSubmission;
class ManagedEffect;
class CubeRenderTarget;
class ManagedEffectContext;
class RenderTarget;

inline constexpr uint32_t MAX_RENDER_COMMAND_CONTEXTS = 12;

// Not copyable: both bases refuse copies.
class RenderCommandContext final : public EffectContext, public DeviceCallback {
public:
    // A hold of the context's walk lock (`holdAgainstWalks`), made on one thread and ended there.
    using WalkHold = RecordingGate::Held<std::unique_lock<std::recursive_mutex>>;

    // A block of list memory for an asynchronous update, with the context and the list-memory
    // generation it was taken from.
    struct BufferData {
        ZQ::BufferPtr<unsigned char> data;
        uint32_t commandContextId_ = 0;
        uint64_t memoryVersion_ = 0;
    };

    // Saved render-target configurations, newest last, without a size limit. A caller saves the
    // context's current configuration and later puts it back.
    class RenderTargetConfigStack {
    public:
        // Saves a copy of the context's current configuration.
        void push(RenderCommandContext* rc);
        // Makes the newest saved configuration current again and drops it; "Screen" follows
        // when the restored configuration has a primary surface. Fatal on an empty stack.
        void pop(RenderCommandContext* rc);
        uint32_t nStackItems() const { return static_cast<uint32_t>(items_.size()); }

    private:
        friend class RenderCommandContext;
        // A walk that takes the views withholds the saved configurations with the current one: a
        // configuration put back after the walk draws nothing until its holder binds again.
        void withhold();
        std::vector<RenderTargetConfiguration> items_;
    };

    // Context `id` (below MAX_RENDER_COMMAND_CONTEXTS) over the effect runtime's host; the list
    // starts with room for `initialCommandCapacity` commands and `initialListBufferSize` bytes
    // (0 or a power of two).
    RenderCommandContext(uint32_t id, Xjfx::Interface& effectInterface, uint64_t initialCommandCapacity,
                         uint64_t initialListBufferSize, Joining&& joining = {});
    ~RenderCommandContext() override;

    uint32_t id() const { return id_; }
    Xjfx::Interface& effectInterface() const { return *effectInterface_; }
    // This context's drawing state of a managed effect, made on first use and kept while the
    // effect lives; a release or reload of the effect withholds it until it is asked for again.
    ManagedEffectContext* getEffectContext(ManagedEffect* effect);
    // The context's table name, its default submission label.
    const char* getName() const;
    // The table name of a context index; an index of 12 or more is fatal.
    static const char* getContextName(uint32_t id);

    // Prepares for recording: this context's render-debug constants back to their defaults, its
    // every-frame shared constants refreshed, no vertex stream and no vertex declaration bound (the
    // context lets go of every stream's buffer, and no entry names one afterwards).
    void reset();
    bool isReset() const { return isReset_; }

    // Hands the list to the GPU submission thread under `label` (the table name when null) and
    // goes on with an empty list; labelled events open before stay open in the new list.
    void submitList(GPUDeviceSubmission& submission, uint32_t frame, const char* label);
    // Drops everything recorded; no labelled event may be open.
    void clearCommandList();

    bool empty() const { return commandList_->empty(); }
    uint64_t getListSize() const { return commandList_->size(); }
    uint64_t getListBufferSize() const { return commandList_->bufferSize(); }
    uint64_t getListBufferBaseCapacity() const { return commandList_->bufferBaseCapacity(); }
    uint64_t getListBufferTotalCapacity() const { return commandList_->bufferTotalCapacity(); }
    uint64_t getListBufferGrowCount() const { return commandList_->bufferGrowCount(); }
    // The list being recorded, for reading its commands.
    const ari::CommandList& commandList() const { return *commandList_; }

    uint64_t getMemoryVersion() const { return memoryVersion_; }
    // Forgets every pointer into list memory and starts a new generation.
    void onListBufferLost();

    // `size` bytes of list memory for an asynchronous buffer or texture update.
    BufferData allocateFromCommandList(uint64_t size);
    // A block must come from this context's current list memory (fatal otherwise).
    void checkBufferData(const BufferData& bufferData) const;

    // Draw state. Vertex stream `streamNumber` (below 16) reads `vb` from `offset` with `stride`;
    // a null buffer unbinds the stream. Indexed draws read `indexBuffer` (may be null; a holder's
    // refusal of the device's state makes them record nothing, another empty one is the caller's
    // error at the draw). The context
    // holds the buffers it is given (shared owners) until they are unbound or replaced: a walk or a
    // rebuild that drops its owner's hold between the binding and a draw frees nothing the draw
    // names.
    void setStreamSource(uint32_t streamNumber, std::shared_ptr<ari::Buffer> vb, uint32_t offset, int32_t stride);
    void setIndices(HeldBuffer indexBuffer);
    const ari::PackedVertexStreamWithOffset& getStreamSource(uint32_t streamNumber) const;
    // Bit n is set while stream n has a vertex buffer.
    uint16_t getStreamMask() const { return boundStreams_.mask(); }
    std::shared_ptr<ari::Buffer> getIndices() const { return indexBuffer_.buffer(); }

    // Buffer updates through list memory. The fill callback gets the buffer and the start of the
    // block to fill with `size` bytes; a size of 0 runs to the end of the buffer, and the whole
    // range must lie inside the buffer. The block is followed by guard bytes: a fill that writes
    // past it is fatal. The lock flags must be non-zero exactly for DYNAMIC buffers (the command
    // checks them). The list keeps the buffer until it is handed to the submission or dropped. A
    // holder's refusal of the device's state records nothing.
    static constexpr uint32_t NUM_TEST_BYTES = 8;
    static constexpr uint8_t TEST_BYTE = 0xC5;
    static constexpr uint8_t FILL_BYTE = 0x3A;
    using UpdateBufferFunc = absl::FunctionRef<void(ari::Buffer* buffer, void* data)>;
    void updateBuffer(const HeldBuffer& buffer, uint32_t offsetToLock, uint32_t sizeToLock, uint32_t lockFlags,
                      UpdateBufferFunc fill);
    // The same with a block taken from this context's current list memory and filled earlier; the
    // block must hold the bytes the command reads.
    void updateBufferAsync(const HeldBuffer& buffer, uint32_t offsetToLock, uint32_t sizeToLock, uint32_t lockFlags,
                           const BufferData& bufferData);

    // The one road into the list: the walk lock held and the device's state read once under it.
    // Every command names device objects (views, buffers, states) that a device walk frees, so a
    // command is recorded only while a `Recording` is held, and only when it says the device
    // records: a walk then either finds the command in the list (and drops the list) or has
    // already moved the state on, and the command is not recorded. Made only by `beginRecording`,
    // it carries its context and records only into that context's list, through the context's
    // own recording functions, each of which keeps the owners of what its command names; it is
    // neither copied nor moved, so it ends with the scope that began it.
    class Recording {
    public:
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;

        // Whether the device records commands now (read once, under the lock).
        bool records() const { return read_.records; }
        explicit operator bool() const { return read_.records; }
        // The device's state as the recording read it; only a recording that records has one.
        DeviceState state() const {
            RQ_ASSERT(read_.records);
            return read_.state;
        }

    private:
        friend class RenderCommandContext;
        // Records a command of type T built from `args` into the context's list, when the
        // recording lets it through; it carries the open event labels.
        template <class T, class... Args>
        T* emplace(Args&&... args) const {
            ZQ_GUARD;
            RQ_ASSERT_TEXT(context_.isReset_, "isReset_");
            RQ_ASSERT(read_.records);
            T* command = context_.commandList_.write().template emplace_back<T>(std::forward<Args>(args)...);
            context_.setupEventLabels(*command);
            return command;
        }
        // Keeps `owner` (the owner of a view or buffer a recorded command names) with the
        // context's list until it is handed to the submission or dropped, so the command names a
        // whole object even when every other owner lets it go in between.
        void keep(std::shared_ptr<const void> owner) const {
            RQ_ASSERT(read_.records);
            context_.keepWithList(std::move(owner));
        }
        // Both owners of a held view.
        template <class View>
        void keep(const HeldView<View>& view) const {
            keep(view.viewOwner());
            keep(view.resourceOwner());
        }

        // What one reading of the device says: its state, and whether it records.
        struct Read {
            DeviceState state;
            bool records;
        };
        // The walk lock is taken where it is kept (the hold is never moved), then the device is
        // read once under it; without a reachable context nothing is recorded, and the state is
        // never read.
        explicit Recording(RenderCommandContext& context);
        RenderCommandContext& context_;
        WalkHold lock_;
        const Read read_;
    };
    [[nodiscard]] Recording beginRecording();

    // What a managed effect context's `forEachPass` hands its held views to: the list keeps them.
    // Used while the walk lock is held (`holdAgainstWalks`), as every recorder of passes holds it.
    auto keeper() {
        return [this](std::shared_ptr<const void> owner) { keepWithList(std::move(owner)); };
    }

    // Labelled events: every command recorded while events are open carries the open labels,
    // outermost first. `label` is zero-terminated.
    void enterLabelledEvent(const char16_t* label, uint32_t color);
    void exitLabelledEvent();
    // Gives a just-recorded command the newest label set; the command must have none yet.
    void setupEventLabels(ari::Command& command);
    // The number of open labelled events.
    size_t openLabelledEvents() const { return eventLabelSets_.size(); }

    // The effect runtime's hooks: a uniform block's data copied into the list once per version,
    // and fresh pipeline-state bindings in list memory.
    ari::UniformBufferDataPair updateUniformBufferBinding(const Xjfx::UniformBufferBinding& binding) override;
    ari::GraphicsPipelineStateBinding*
    createGraphicsPipelineStateBinding(const ari::GraphicsPipelineState* pipelineState) override;
    ari::ComputePipelineStateBinding*
    createComputePipelineStateBinding(const ari::ComputePipelineState* pipelineState) override;

    // The current render-target configuration. Each setter ends by writing the primary surface's
    // size (0 x 0 without one) into this context's "Screen" constant.
    // A copy: a device walk may change the context's own at any moment.
    RenderTargetConfiguration getRenderTargetConfig() const;
    // Slot 0 and the depth-stencil surface.
    void setRenderTarget(const RenderTargetConfiguration::RenderTargetSurface& renderTargetSurface,
                         const RenderTargetConfiguration::DepthStencilSurface& depthStencilSurface);
    // The cube target's face (0 to 5) at `level`, and the depth-stencil surface.
    void setRenderTarget(const CubeRenderTarget* cubeRenderTarget, uint32_t face,
                         const RenderTargetConfiguration::DepthStencilSurface& depthStencilSurface, uint32_t level);
    // Level 0 of each target; null unbinds.
    void setRenderTarget(const RenderTarget* renderTarget, const RenderTarget* depthRenderTarget);
    void setRenderTargetConfig(const RenderTargetConfiguration& config);
    void setViewport(const ari::Viewport& viewport);
    // The size of the current primary surface; 0 without one.
    uint32_t getCurrentRTWidth() const;
    uint32_t getCurrentRTHeight() const;
    void getCurrentRTSize(uint32_t& width, uint32_t& height) const;
    RenderTargetConfigStack& renderTargetConfigStack() { return renderTargetConfigStack_; }

    // Keeps a copy of the camera and writes its view constants into this context.
    void setCamera(const Camera& camera);
    const Camera& getCamera() const { return camera_; }

    // --- Draw state ---------------------------------------------------------------------------
    // Every stream unbound, stream 0 too: a later draw carries an empty stream 0 until one is set.
    void clearStreamSources() { boundStreams_.clear(); }
    void setVertexDeclaration(const ari::VertexDeclaration* vertexDeclaration);
    const ari::VertexDeclaration* getVertexDeclaration() const {
        return evaluateGraphicsParams_.getVertexDeclaration();
    }
    // The copy of the current frame buffer in list memory that draws point at; a new copy only
    // when the frame buffer changed since the last one of this list. The list keeps the owners of
    // the views the copy names (and their textures) with it.
    ari::FrameBuffer* getCommandListFrameBuffer();
    // The evaluation key of the draws (frame-buffer layout, vertex declaration, primitive type).
    const Xjfx::EvaluateGraphicsParams& evaluateGraphicsParams() const { return evaluateGraphicsParams_; }

    // The vertex streams a draw carries: stream 0 alone, stream 0 and one more inline, or stream
    // 0 and the further streams of `mask` (bit 0 is not consulted) in ascending slots, in list
    // memory.
    using VertexStreams = std::array<ari::PackedVertexStreamWithOffset, ari::MAX_VERTEX_STREAMS>;
    static ari::PackedVertexStreams getPackedVertexStreams(const VertexStreams& streams, uint16_t mask,
                                                           ari::CommandList& commandList);

    // The vertex streams the next draws read. An entry and the owner of the buffer it names are
    // written together, so no entry names a buffer the context does not hold, and emptying the
    // table lets go of every entry with its owner.
    class BoundStreams {
    public:
        // A null buffer unbinds the stream.
        void bind(uint32_t stream, std::shared_ptr<ari::Buffer> vb, uint32_t offset, int32_t stride);
        void clear() { *this = BoundStreams(); }
        const VertexStreams& entries() const { return entries_; }
        const std::shared_ptr<ari::Buffer>& owner(uint32_t stream) const { return owners_[stream]; }
        // Bit n is set while stream n has a vertex buffer.
        uint16_t mask() const { return mask_; }

    private:
        VertexStreams entries_{};
        std::array<std::shared_ptr<ari::Buffer>, ari::MAX_VERTEX_STREAMS> owners_{};
        uint16_t mask_ = 0;
    };

    // --- Draws and dispatches ------------------------------------------------------------------
    // Each evaluates the binding's current technique pass for the current draw state and records
    // one command pointing at the resulting pipeline-state binding. Null, recording nothing, when
    // the device is lost and no pipeline state can be made, or when the pass cannot be drawn or
    // dispatched with the binding's selection values (a stage or sampler resolves to none).
    ari::CommandDrawIndexedPrimitive* drawIndexedPrimitive(Xjfx::EffectBinding* effectBinding, uint32_t primitiveType,
                                                           int32_t baseVertexIndex, int32_t minIndex,
                                                           int32_t numVertices, int32_t startIndex,
                                                           int32_t primitiveCount, int32_t instanceCount,
                                                           uint32_t startInstance);
    ari::CommandDrawIndexedPrimitive*
    drawIndexedPrimitiveIndirect(Xjfx::EffectBinding* effectBinding, uint32_t primitiveType,
                                 const std::shared_ptr<ari::Buffer>& indirectParamsBuffer,
                                 int32_t indirectParamsOffset);
    ari::CommandDrawPrimitive* drawPrimitive(Xjfx::EffectBinding* effectBinding, uint32_t primitiveType,
                                             uint32_t startVertex, int32_t primitiveCount, int32_t instanceCount,
                                             uint32_t startInstance);
    ari::CommandDrawPrimitive* drawPrimitiveIndirect(Xjfx::EffectBinding* effectBinding, uint32_t primitiveType,
                                                     const std::shared_ptr<ari::Buffer>& indirectParamsBuffer,
                                                     int32_t indirectParamsOffset);
    ari::CommandDispatch* dispatch(Xjfx::EffectBinding* effectBinding, uint32_t threadGroupCountX,
                                   uint32_t threadGroupCountY, uint32_t threadGroupCountZ);
    ari::CommandDispatch* dispatchIndirect(Xjfx::EffectBinding* effectBinding,
                                           const std::shared_ptr<ari::Buffer>& indirectParamsBuffer,
                                           int32_t indirectParamsOffset);

    // The same over a managed effect's context of this context index: one command per pass of
    // the context's current technique, each with its own pipeline-state binding.
    void drawIndexedPrimitive(ManagedEffectContext* effectContext, uint32_t primitiveType, int32_t baseVertexIndex,
                              int32_t minIndex, int32_t numVertices, int32_t startIndex, int32_t primitiveCount,
                              int32_t instanceCount, uint32_t startInstance);
    void drawIndexedPrimitiveIndirect(ManagedEffectContext* effectContext, uint32_t primitiveType,
                                      const std::shared_ptr<ari::Buffer>& indirectParamsBuffer,
                                      int32_t indirectParamsOffset);
    void drawPrimitive(ManagedEffectContext* effectContext, uint32_t primitiveType, uint32_t startVertex,
                       int32_t primitiveCount, int32_t instanceCount, uint32_t startInstance);
    void drawPrimitiveIndirect(ManagedEffectContext* effectContext, uint32_t primitiveType,
                               const std::shared_ptr<ari::Buffer>& indirectParamsBuffer, int32_t indirectParamsOffset);
    void dispatch(ManagedEffectContext* effectContext, uint32_t threadGroupCountX, uint32_t threadGroupCountY,
                  uint32_t threadGroupCountZ);
    void dispatchIndirect(ManagedEffectContext* effectContext, const std::shared_ptr<ari::Buffer>& indirectParamsBuffer,
                          int32_t indirectParamsOffset);

    // Clears, transfers, updates and resolves. Each records one command (the render-target forms
    // one per level) and needs `reset` first; what a command points at beyond the call is copied
    // into list memory. Every view, buffer, texture and query is given with a shared owner, which
    // the list keeps until it is handed to the submission or dropped: a caller cannot name an
    // object that is freed before the list runs, and the deferred deletion of an object whose
    // other owners let it go starts only once the list is submitted.

    // Clear flags of `clearTargets`.
    static constexpr uint32_t CLEAR_TARGET = 1;
    static constexpr uint32_t CLEAR_DEPTH = 2;
    static constexpr uint32_t CLEAR_STENCIL = 4;
    // The bound colour targets in slot order, then the depth-stencil surface; the views a walk
    // withheld from the configuration are not there to clear.
    void clearTargets(const RenderTargetConfiguration& config, uint32_t flags, uint32_t color, float depth,
                      uint32_t stencil);
    // The views and whole textures of the clears, the mip generation and the whole-texture copy
    // below are judged on the recording's one reading of the device's state
    // (`TargetHeld::takenIn`): one its target withholds records nothing (null).
    void clearRenderTarget(const TargetView<ari::RenderTargetView>& rtv, uint32_t color);
    // Every level of the target.
    void clearRenderTarget(const RenderTarget* rt, uint32_t color);
    // `flags`: ari::ClearDSVFlags (1 depth, 2 stencil).
    void clearDepthStencil(const TargetView<ari::DepthStencilView>& dsv, float depth, uint8_t stencil, uint32_t flags);
    void clearDepthStencil(const RenderTarget* rt, float depth, uint8_t stencil, uint32_t flags);
    ari::CommandClearUnorderedAccess* clearUnorderedAccessView(const TargetView<ari::UnorderedAccessView>& uav,
                                                               const std::array<float, 4>& values);
    ari::CommandClearUnorderedAccess* clearUnorderedAccessView(const TargetView<ari::UnorderedAccessView>& uav,
                                                               const std::array<uint32_t, 4>& values);
    void generateMips(const TargetView<ari::ShaderResourceView>& srv);

    ari::CommandCopyBufferRegion* copyBuffer(const std::shared_ptr<ari::Buffer>& sourceBuffer,
                                             const std::shared_ptr<ari::Buffer>& destBuffer);
    ari::CommandCopyBufferRegion* copyBufferRegion(const std::shared_ptr<ari::Buffer>& sourceBuffer,
                                                   uint32_t sourceOffset,
                                                   const std::shared_ptr<ari::Buffer>& destBuffer, int32_t destOffset,
                                                   int32_t size);
    ari::CommandCopyTexture* copyTexture(const TargetTexture& sourceTexture, const TargetTexture& destTexture);
    // The texture surfaces of the copies, resolves, updates and read-backs below are judged on the
    // recording's one reading of the device's state (`HeldSurface::takenIn`): a surface its target
    // withholds (waiting for a walk or refused by the device) records nothing (null).
    // Box and position (each may be null) are copied into list memory.
    ari::CommandCopyTextureSubResource* copyTextureSubResource(const HeldSurface& source, const ari::Box* sourceBox,
                                                               const HeldSurface& dest,
                                                               const ari::TexturePoint* destPosition);
    ari::CommandResolveSubResource* resolveSubResource(const HeldSurface& source, const HeldSurface& dest);
    // Level 0 of the multisampled depth target into level 0 of the destination depth target, the
    // way the render context's depth-resolve mode says: 1 a sub-resource resolve, 3 the fullscreen
    // quad's shader drawing into the destination alone (the current configuration is given back
    // afterwards; nothing on a device that binds no depth alone or reads no multisampled depth); no
    // other mode is supported. Whether the resolve was recorded.
    bool resolveDepthBuffer(const RenderTarget* sourceRT, const RenderTarget* destRT);

    // Texture updates through list memory, guarded like the buffer updates.
    using TextureFill =
        absl::FunctionRef<void(const ari::TextureSubResource& source, const TextureDataDescriptor& data)>;
    // The box (null: the whole level) of the texture, through the staging sub-resource when that
    // is valid; `fill` writes the packed texels.
    void updateTexture(const HeldSurface& texSurface, const HeldSurface& stagingSurface, const ari::Box* box,
                       TextureFill fill);
    void updateTextureAsync(const HeldSurface& texSurface, const HeldSurface& stagingSurface, const ari::Box* box,
                            const BufferData& bufferData);

    ari::CommandReadbackBuffer* readbackBuffer(const std::shared_ptr<ari::Buffer>& buffer, int32_t offset, int32_t size,
                                               ZQ::BufferPtr<uint8_t> destination, uint32_t userTag,
                                               std::atomic<ari::OpStatus>* resultStatus);
    // The box (may be null) is copied into list memory.
    ari::CommandReadbackTexture* readbackTexture(const HeldSurface& texSurface, const ari::Box* box,
                                                 ZQ::BufferPtr<uint8_t> destination, const ari::SurfaceInfo& layout,
                                                 uint32_t userTag, std::atomic<ari::OpStatus>* resultStatus);
    ari::CommandQueryBegin* beginQuery(const std::shared_ptr<ari::Query>& query);
    ari::CommandQueryEnd* endQuery(const std::shared_ptr<ari::Query>& query);
    // Records `callback` with a copy of `data` in list memory (empty data stays empty). Mode 1
    // attaches the list's frame buffer of the current configuration, which must then be one a draw
    // could use; any other mode attaches none. `flag` is the command's raw-device access.
    ari::CommandRenderCallback* addRenderCallback(ari::CommandRenderCallbackFunction callback,
                                                  ZQ::BufferPtr<const uint8_t> data, uint8_t flag, uint32_t mode);

    // Held against the device walks (recursively: an entry point may call another). Every entry
    // point takes it; a recorder that records several commands as one (the fullscreen quad, which
    // takes its own lock after this one) holds it across them. The hold passes the recording gate
    // first (`RecordingGate`): while it is held on this thread, this thread's whole holds and
    // device walks are refused. A holder that waits for a helper thread recording for it hands the
    // helper its hold (`RecordingGate::helpFor` with the hold's `gate()`, refused for a hold made
    // in a walk's hook); the helper records into contexts its holder does not hold (a hold
    // of one of those would wait for the holder, which waits for the helper). A helper handed nothing waits behind a
    // waiting walk as every first hold does.
    [[nodiscard]] WalkHold holdAgainstWalks() const { return WalkHold(walkLock_); }

    // What a change is handed while no render command context records: made only by
    // `whileNoneRecords`.
    class NoneRecording {
    public:
        NoneRecording(const NoneRecording&) = delete;
        NoneRecording& operator=(const NoneRecording&) = delete;

    private:
        friend class RenderCommandContext;
        NoneRecording() = default;
    };
    // Runs `change` while no render command context records: a draw in progress on any thread
    // records whole first, and none begins until `change` has returned. Passes the recording gate
    // as the writer (every hold of a walk lock passes it as a reader), then takes the
    // device-callback registry (unless this thread walks it already); it takes no walk lock, as
    // the gate's writer excludes every holder of one. Refused (an ERROR, `change` not run, false)
    // on a thread inside a recorder's hold, which would wait for itself; true when `change` ran.
    // Lock order: gate -> registry -> a compiled effect's lock -> an effect context's lock; a
    // recorder: gate -> walk locks -> registry / a compiled effect's lock.
    [[nodiscard]] static bool whileNoneRecords(absl::FunctionRef<void(const NoneRecording&)> change);

    // Device hooks.
    Created createManagedObjects() override;
    void deleteManagedObjects() override;
    void deleteResolutionDependentObjects() override;

private:
    // The bytes sent last for a declaration index: versions are counted per declaration, so the
    // generation of the index tells a dropped declaration's bytes from its successor's.
    struct UniformBufferCacheEntry {
        uint64_t generation = 0;
        uint64_t version = 0;
        const void* data = nullptr;
    };
    struct SavedLabel {
        uint32_t color = 0;
        std::u16string label;
    };

    template <class Binding, class State>
    Binding* createPipelineStateBinding(const State* pipelineState);
    // "Screen" from the current primary surface (0 x 0 without one).
    void refreshScreenSize();
    void writeScreenSize(uint32_t width, uint32_t height);
    // The graphics evaluation of the four draws: the frame buffer in the list, the primitive type
    // in the key, the pipeline-state binding (null on a lost device) and the vertex streams.
    struct DrawSetup {
        ari::FrameBuffer* frameBuffer = nullptr;
        ari::GraphicsPipelineStateBinding* binding = nullptr;
        ari::PackedVertexStreams streams;
    };
    bool setUpDraw(const Recording& recording, Xjfx::EffectBinding& effectBinding, uint32_t primitiveType,
                   DrawSetup& setup);
    // Records the begin or the end of a query, kept with the list.
    template <class Command>
    Command* recordQuery(const std::shared_ptr<ari::Query>& query);
    // Records the clear of an unordered-access view with float or integer values.
    template <class Values>
    ari::CommandClearUnorderedAccess* clearUnorderedAccess(const TargetView<ari::UnorderedAccessView>& uav,
                                                           const Values& values);
    // Whether an indexed draw goes on with the bound indices: not over a holder's refusal of the
    // device's state; fatal with none bound otherwise.
    bool indicesTakeDraw() const;
    // Whether the device takes the context's list: a failed re-creation or a release dropped what
    // a list could hold, and the submission drops it until the device is back.
    static bool deviceTakesDraws();

    void getCurrentRTSizeHeld(uint32_t& width, uint32_t& height) const;
    // Keeps an owner (nothing for an empty one) with the list until it is handed on or dropped;
    // under the walk lock.
    void keepWithList(std::shared_ptr<const void> owner);

    // A copy in list memory of a value a command points at; null stays null.
    template <class T>
    const T* copyIntoList(const T* value) {
        if (value == nullptr) {
            return nullptr;
        }
        ZQ::BufferPtr<T> copy = commandList_.write().allocateTyped<T>(1);
        copy[0] = *value;
        return copy.data();
    }
    // The checks of a buffer update; the size to lock (`sizeToLock`, or up to the end for 0).
    static uint32_t checkBufferUpdate(const ari::Buffer* buffer, uint32_t offsetToLock, uint32_t sizeToLock);
    // `size` bytes of list memory set to FILL_BYTE, followed by NUM_TEST_BYTES guard bytes (the
    // returned block includes them).
    ZQ::BufferPtr<uint8_t> allocateGuardedBlock(uint64_t size);
    // The guard bytes at the end of a block are all still intact.
    static bool bufferEndBytesOK(ZQ::BufferPtr<uint8_t> buffer);
    // The layout of what an update writes: taken only from an update that passed its check, so no
    // list memory is sized or filled for a box the update would refuse.
    static ari::SurfaceInfo textureUpdateLayout(const ari::TextureUpdate& update);
    void recordTextureUpdate(const Recording& recording, const ari::TextureUpdate& update, const ari::Box* boxCopy,
                             std::span<const uint8_t> data, const ari::SurfaceInfo& texLayout);

    // The list being recorded and its hold on the device's deferred deletions. Commands name
    // device objects by raw pointer (views, buffers, pipeline states and every table of their
    // bindings: uniform buffers, views, samplers), so the list holds back the release of every
    // object let go from its first write until it is handed to the submission or dropped: what
    // a command names outlives the list whoever owned it. Reading needs no hold; the one way to
    // write is `write()`, which opens the hold first.
    class OpenList {
    public:
        explicit OpenList(std::unique_ptr<ari::CommandList> list) : list_(std::move(list)) {}
        const ari::CommandList* operator->() const { return list_.get(); }
        const ari::CommandList& operator*() const { return *list_; }
        // The list to write into, its hold open (none without a render context: nothing is let go
        // through one then).
        ari::CommandList& write();
        // Hands the list's commands to the submission, or drops them, and lets the hold go once
        // they are handed on: the submission runs them before the present that releases what the
        // hold kept.
        void handOn(GPUDeviceSubmission& submission, const char* label, uint32_t frame);
        void drop();

    private:
        std::unique_ptr<ari::CommandList> list_;
        DeletionFence::Hold hold_;
    };

    // A list of the given capacities (the memory size 0 or a power of two).
    static std::unique_ptr<ari::CommandList> newList(uint64_t initialCommandCapacity, uint64_t initialListBufferSize);

    RenderTargetConfiguration renderTargetConfig_;
    RenderTargetConfigStack renderTargetConfigStack_;
    OpenList commandList_;
    uint64_t memoryVersion_ = 0;
    Xjfx::EvaluateGraphicsParams evaluateGraphicsParams_;
    ari::FrameBuffer evaluationFrameBuffer_;
    ari::FrameBuffer* commandListFrameBuffer_ = nullptr;
    uint32_t id_;
    HeldBuffer indexBuffer_ = nullptr;
    BoundStreams boundStreams_;
    std::vector<UniformBufferCacheEntry> uniformBufferCache_;
    Camera camera_;
    std::deque<ZQ::BufferPtr<ari::ColorLabelPair>> eventLabelSets_;
    std::vector<SavedLabel> savedLabels_;
    bool isReset_ = false;
    Xjfx::Interface* effectInterface_;
    mutable std::recursive_mutex walkLock_;
    // A walk took the device objects the list's commands point at (views, uniform buffers): the
    // list is dropped, not submitted. Under the walk lock.
    bool listOutlivedItsObjects_ = false;
    // Owners of what the list's commands name, dropped with the list. Under the walk lock.
    std::vector<std::shared_ptr<const void>> keptForList_;
};

} // namespace Tavi
