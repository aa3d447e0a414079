// The render command context's clears, mip generation, copies, resolves, CPU-to-GPU updates,
// read-backs, queries and render callbacks.
#include <cstring>
#include <span>

#include "ari/command_gen_mips.hpp"
#include "ari/query.hpp"
#include "ari/resource_format.hpp"
#include "ari/texture.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/init.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/textures/render_target.hpp"
#include "tavi/xj_fullscreen_quad.hpp"

namespace Tavi {

namespace {

// Runs on the submission side with the locked destination: copies the packed source of the
// record into it.
void copyTextureUpdate(ari::WriteOnlyLockedTextureBox& lockedBox, const ari::CommandCallbackData& data) {
    ZQ_GUARD;
    // The record is the one recordTextureUpdate placed in the list's memory. It travels as plain
    // bytes, so the type read here must be the type written there.
    const TextureUpdateData& update = data.get<TextureUpdateData>();
    // Two sets of pitches meet here: the destination's come from the lock and may include padding,
    // while the source's come from the record and are packed. The casts check that the lock's
    // pitches fit in 32 bits before they are narrowed.
    ari::copyTextureData(lockedBox.getOutputBuffer(), ZQ::range_check_cast<uint32_t>(lockedBox.getRowPitch()),
                         ZQ::range_check_cast<uint32_t>(lockedBox.getDepthPitch()),
                         std::span(static_cast<const uint8_t*>(update.source_), update.sourceSize_),
                         update.sourceRowPitch_, update.sourceDepthPitch_, update.numRows_, update.numBytesPerRow_,
                         update.numSlices_, update.numBytesPerSlice_, update.partial_ != 0);
}

// 1 when a box is given whose extent differs from the sub-resource's.
uint32_t partialFlag(const ari::Box* box, const ari::SurfaceDesc& desc) {
    // No box means the whole sub-resource is written.
    if (box == nullptr) {
        return 0;
    }
    // Only the extents are compared, not the position. For a level of 256 by 256 by 1, a box of
    // 256 by 128 by 1 gives 1, and a box of 256 by 256 by 1 gives 0.
    const bool whole = static_cast<uint32_t>(box->getWidth()) == desc.width_ &&
                       static_cast<uint32_t>(box->getHeight()) == desc.height_ &&
                       static_cast<uint32_t>(box->getDepth()) == desc.depth_;
    return whole ? 0 : 1;
}

} // namespace

void RenderCommandContext::clearTargets(const RenderTargetConfiguration& config, uint32_t flags, uint32_t color,
                                        float depth, uint32_t stencil) {
    ZQ_GUARD;
    // Stays open across all the clears below, while clearRenderTarget and clearDepthStencil each
    // begin a recording of their own inside it. Recordings must therefore be able to nest.
    const Recording recording = beginRecording();
    if (!recording)
        return;
    // Views from before a walk that has dropped the device's views since are of objects gone or of
    // an earlier device: nothing is cleared. Decided once, under the walk lock: a walk that begins
    // meanwhile marks the list as outliving its objects.
    if (config.holdsViewsOfAnEarlierWalk())
        return;
    // The configuration's own shared views: the clears keep them with the list. A view missing
    // because a walk withheld the configuration (the frame buffer says so, as the draw gate reads
    // it) has nothing to clear; missing otherwise, it is the caller's error.
    const bool withheld = config.frameBuffer().viewsWithheld();
    if ((flags & CLEAR_TARGET) != 0) {
        // Every slot is visited, because bound targets need not be contiguous: an empty slot is
        // skipped and the later ones are still cleared, all to the same colour.
        for (uint32_t index = 0; index < ari::MAX_CONCURRENT_RTS; ++index) {
            const RenderTargetConfiguration::RenderTargetSurface& surface = config.getRenderTarget(index);
            if (surface.getView() != nullptr) {
                clearRenderTarget(TargetView<ari::RenderTargetView>(surface), color);
            }
        }
    }
    if ((flags & (CLEAR_DEPTH | CLEAR_STENCIL)) != 0) {
        if (config.getDepthStencilSurface().getView() == nullptr && withheld) {
            return;
        }
        RQ_ASSERT_TEXT(config.getDepthStencilSurface().getView() != nullptr, "fb.getDepthStencil()");
        // The flags of this class are translated to those of the device interface, as
        // clearDepthStencil expects the latter. Depth and stencil go into one command: both bits
        // set give DEPTH and STENCIL together, not two clears.
        uint32_t dsFlags = 0;
        if ((flags & CLEAR_DEPTH) != 0) {
            dsFlags |= static_cast<uint32_t>(ari::ClearDSVFlags::DEPTH);
        }
        if ((flags & CLEAR_STENCIL) != 0) {
            dsFlags |= static_cast<uint32_t>(ari::ClearDSVFlags::STENCIL);
        }
        // Only the low eight bits of the stencil value survive the cast, so 0x1FF clears to 0xFF.
        clearDepthStencil(TargetView<ari::DepthStencilView>(config.getDepthStencilSurface()), depth,
                          static_cast<uint8_t>(stencil), dsFlags);
    }
}

void RenderCommandContext::clearRenderTarget(const TargetView<ari::RenderTargetView>& target, uint32_t color) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    if (!recording)
        return;
    // Whether the view may still be used is judged on the state this recording began with. A null
    // result means it is withheld, and the clear is dropped without an error.
    const HeldView<ari::RenderTargetView>* rtv = target.takenIn(recording.state(), "rtv.get()");
    if (rtv == nullptr)
        return;
    recording.emplace<ari::CommandClearRenderTarget>(rtv->get(), color);
    // The command holds only a raw pointer, so the view's owner has to be kept with the list;
    // otherwise the view could be destroyed before the command is executed.
    recording.keep(*rtv);
}

void RenderCommandContext::clearRenderTarget(const RenderTarget* rt, uint32_t color) {
    ZQ_GUARD;
    RQ_ASSERT(rt);
    // The views are read under the recording, and the list keeps their owners until it is handed
    // on: a walk either finds the clears in the list or has moved the state on before. A target
    // whose views went with the device (a failed re-creation, a release) has nothing to clear.
    const Recording recording = beginRecording();
    if (!recording)
        return;
    // One command is recorded for each level that has a view. A level without one is skipped and
    // does not stop the rest.
    for (uint32_t level = 0; level < rt->getLevelCount(); ++level) {
        const TargetView<ari::RenderTargetView> target = rt->rtvToClear(level, 0, 0);
        if (target.valid()) {
            const HeldView<ari::RenderTargetView>& view = *target.takenIn(recording.state(), "rtv.get()");
            recording.emplace<ari::CommandClearRenderTarget>(view.get(), color);
            recording.keep(view);
        }
    }
}

// The flags are values of ari::ClearDSVFlags, cast below without translation. The CLEAR_DEPTH and
// CLEAR_STENCIL bits that clearTargets takes must not be passed here directly.
void RenderCommandContext::clearDepthStencil(const TargetView<ari::DepthStencilView>& target, float depth,
                                             uint8_t stencil, uint32_t flags) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    if (!recording)
        return;
    const HeldView<ari::DepthStencilView>* dsv = target.takenIn(recording.state(), "dsv.get()");
    if (dsv == nullptr)
        return;
    recording.emplace<ari::CommandClearDepthStencil>(dsv->get(), depth, stencil,
                                                     static_cast<ari::ClearDSVFlags>(flags));
    recording.keep(*dsv);
}

void RenderCommandContext::clearDepthStencil(const RenderTarget* rt, float depth, uint8_t stencil, uint32_t flags) {
    ZQ_GUARD;
    RQ_ASSERT(rt);
    // As the render-target form: read under the recording, the owners kept with the list.
    const Recording recording = beginRecording();
    if (!recording)
        return;
    // Depth, stencil and flags are the same for each level, and the flags are again
    // ari::ClearDSVFlags values.
    for (uint32_t level = 0; level < rt->getLevelCount(); ++level) {
        const TargetView<ari::DepthStencilView> target = rt->dsvToClear(level, 0, 0);
        if (target.valid()) {
            const HeldView<ari::DepthStencilView>& view = *target.takenIn(recording.state(), "dsv.get()");
            recording.emplace<ari::CommandClearDepthStencil>(view.get(), depth, stencil,
                                                             static_cast<ari::ClearDSVFlags>(flags));
            recording.keep(view);
        }
    }
}

// Common body of the float and integer forms below; the type of the values selects the constructor
// of the command. It returns null when nothing was recorded, either because no recording could
// begin or because the view is withheld, so callers must check before they use the command.
template <class Values>
ari::CommandClearUnorderedAccess*
RenderCommandContext::clearUnorderedAccess(const TargetView<ari::UnorderedAccessView>& target, const Values& values) {
    const Recording recording = beginRecording();
    if (!recording)
        return nullptr;
    const HeldView<ari::UnorderedAccessView>* uav = target.takenIn(recording.state(), "uav.get()");
    if (uav == nullptr)
        return nullptr;
    auto* command = recording.emplace<ari::CommandClearUnorderedAccess>(uav->get(), values);
    recording.keep(*uav);
    return command;
}

// The element type of the array chooses between this overload and the integer one, so a caller
// passing literals should name the array type to get the intended clear.
ari::CommandClearUnorderedAccess*
RenderCommandContext::clearUnorderedAccessView(const TargetView<ari::UnorderedAccessView>& uav,
                                               const std::array<float, 4>& values) {
    return clearUnorderedAccess(uav, values);
}

ari::CommandClearUnorderedAccess*
RenderCommandContext::clearUnorderedAccessView(const TargetView<ari::UnorderedAccessView>& uav,
                                               const std::array<uint32_t, 4>& values) {
    return clearUnorderedAccess(uav, values);
}

// The levels to generate are named by a shader resource view, not by the texture, and the view is
// kept with the list as for the clears.
void RenderCommandContext::generateMips(const TargetView<ari::ShaderResourceView>& target) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    if (!recording)
        return;
    const HeldView<ari::ShaderResourceView>* srv = target.takenIn(recording.state(), "srv.get()");
    if (srv == nullptr)
        return;
    recording.emplace<ari::CommandGenerateMips>(srv->get());
    recording.keep(*srv);
}

// Copies the whole source to the start of the destination. The length is the source's size alone,
// so the destination must be at least that large; its size is not compared here.
ari::CommandCopyBufferRegion* RenderCommandContext::copyBuffer(const std::shared_ptr<ari::Buffer>& sourceBuffer,
                                                               const std::shared_ptr<ari::Buffer>& destBuffer) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    if (!recording)
        return nullptr;
    RQ_ASSERT(sourceBuffer);
    // The command takes a signed 32-bit size, and the checked cast catches a source too large for
    // it. The size is read through the source pointer, which is why the assertion comes first.
    auto* command = recording.emplace<ari::CommandCopyBufferRegion>(
        sourceBuffer.get(), 0, destBuffer.get(), 0, ZQ::range_check_cast<int32_t>(sourceBuffer->getSizeInBytes()));
    // Both ends are kept, since the command refers to them by raw pointer and the caller may let
    // go of its own references after the call.
    recording.keep(sourceBuffer);
    recording.keep(destBuffer);
    return command;
}

ari::CommandCopyBufferRegion* RenderCommandContext::copyBufferRegion(const std::shared_ptr<ari::Buffer>& sourceBuffer,
                                                                     uint32_t sourceOffset,
                                                                     const std::shared_ptr<ari::Buffer>& destBuffer,
                                                                     int32_t destOffset, int32_t size) {
    const Recording recording = beginRecording();
    if (!recording)
        return nullptr;
    // Only the source offset is unsigned and needs the checked cast; the destination offset and
    // the size are already signed and go into the command as given.
    auto* command = recording.emplace<ari::CommandCopyBufferRegion>(
        sourceBuffer.get(), ZQ::range_check_cast<int32_t>(sourceOffset), destBuffer.get(), destOffset, size);
    recording.keep(sourceBuffer);
    recording.keep(destBuffer);
    return command;
}

// Copies between whole textures, with no box or position. Part of a texture goes through
// copyTextureSubResource.
ari::CommandCopyTexture* RenderCommandContext::copyTexture(const TargetTexture& sourceTexture,
                                                           const TargetTexture& destTexture) {
    const Recording recording = beginRecording();
    if (!recording)
        return nullptr;
    const std::shared_ptr<ari::Texture>* source = sourceTexture.takenIn(recording.state(), "sourceTexture");
    const std::shared_ptr<ari::Texture>* dest = destTexture.takenIn(recording.state(), "destTexture");
    // A copy needs both ends, so one withheld texture is enough to record nothing and return null.
    if (source == nullptr || dest == nullptr)
        return nullptr;
    auto* command = recording.emplace<ari::CommandCopyTexture>(source->get(), dest->get());
    recording.keep(*source);
    recording.keep(*dest);
    return command;
}

ari::CommandCopyTextureSubResource*
RenderCommandContext::copyTextureSubResource(const HeldSurface& sourceSurface, const ari::Box* sourceBox,
                                             const HeldSurface& destSurface, const ari::TexturePoint* destPosition) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    if (!recording)
        return nullptr;
    const ari::HeldTextureSubResource* source = sourceSurface.takenIn(recording.state(), "sourceTexture_.valid()");
    const ari::HeldTextureSubResource* dest = destSurface.takenIn(recording.state(), "destTexture_.valid()");
    if (source == nullptr || dest == nullptr)
        return nullptr;
    // The command stores pointers to the box and the position and reads them after this call has
    // returned. The caller's may be locals that are gone by then, so the list gets its own copies.
    const ari::Box* boxCopy = copyIntoList(sourceBox);
    const ari::TexturePoint* positionCopy = copyIntoList(destPosition);
    auto* command =
        recording.emplace<ari::CommandCopyTextureSubResource>(source->get(), boxCopy, dest->get(), positionCopy);
    // A sub-resource is only a part of its texture, so it is the owner behind it that is kept
    // alive.
    recording.keep(source->owner());
    recording.keep(dest->owner());
    return command;
}

// Like the sub-resource copy, but without box or position: the resolve always covers the full
// sub-resources. A null result tells resolveDepthBuffer that nothing was recorded.
ari::CommandResolveSubResource* RenderCommandContext::resolveSubResource(const HeldSurface& sourceSurface,
                                                                         const HeldSurface& destSurface) {
    const Recording recording = beginRecording();
    if (!recording)
        return nullptr;
    const ari::HeldTextureSubResource* source = sourceSurface.takenIn(recording.state(), "sourceSurface_.valid()");
    const ari::HeldTextureSubResource* dest = destSurface.takenIn(recording.state(), "destSurface_.valid()");
    if (source == nullptr || dest == nullptr)
        return nullptr;
    auto* command = recording.emplace<ari::CommandResolveSubResource>(source->get(), dest->get());
    recording.keep(source->owner());
    recording.keep(dest->owner());
    return command;
}

// Resolves depth in the way the render context's mode asks for: mode 1 records a sub-resource
// resolve, mode 3 draws a full-screen quad that writes depth. The result is true only when the
// chosen way reports that it did its work, so a caller can tell a skipped resolve from a completed
// one.
bool RenderCommandContext::resolveDepthBuffer(const RenderTarget* sourceRT, const RenderTarget* destRT) {
    ZQ_GUARD;
    RQ_ASSERT_DEV(sourceRT && destRT);
    RQ_ASSERT_TEXT(ari::isDepthFormat(sourceRT->format()), "ari::isDepthFormat( sourceRT->format() )");
    RQ_ASSERT_TEXT(ari::isDepthFormat(destRT->format()), "ari::isDepthFormat( destRT->format() )");
    // Held over the whole method, so that no walk comes between saving the configuration, drawing
    // and restoring it. The nested setRenderTargetConfig calls take the hold again.
    const auto held = holdAgainstWalks();
    // Borrowed for the resolve: the mode and the quad are the render context's, and a context whose
    // end began resolves nothing.
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        return false;
    }
    switch (context->depthResolveMode()) {
    case 1:
        // The targets' textures are held with the list; a target without its texture (a walk
        // dropped it, or it waits for one) has nothing to resolve.
        return resolveSubResource(sourceRT->pSurface(0), destRT->pSurface(0)) != nullptr;
    case 3: {
        // The views are held while the quad draws with them: a walk may drop the targets meanwhile.
        // A target whose views a walk has dropped has nothing to resolve.
        const ViewForBinding<ari::ShaderResourceView> depthView = sourceRT->srvForDrawing();
        const ViewForBinding<ari::DepthStencilView> destination = destRT->dsvForBinding(0);
        if (!depthView.surface.valid() || !destination.surface.valid()) {
            return false;
        }
        // The quad draws into the destination's depth alone, which a binding of depth alone asks
        // of the device's record: a device that binds no depth alone resolves nothing.
        if (!context->supportsBindDepthStencilOnly()) {
            return false;
        }
        // A full copy, because the quad needs the context's own configuration replaced and the
        // caller's targets must be back afterwards.
        const RenderTargetConfiguration kept = renderTargetConfig_;
        RenderTargetConfiguration depthOnly;
        depthOnly.setDepthStencilSurface(destination.surface);
        setRenderTargetConfig(depthOnly);
        // The result is stored instead of returned at once, so the old configuration is restored
        // after a failed draw too. Both setRenderTargetConfig calls also rewrite the screen size,
        // which therefore follows to the depth-only configuration and back.
        const bool resolved = context->fsQuad()->resolveDepthByShader(*this, depthView);
        setRenderTargetConfig(kept);
        return resolved;
    }
    default:
        // Any mode other than 1 and 3 ends here; should execution continue past the assertion, the
        // method returns false.
        RQ_ASSERT_TEXT(false, "0 && \"resolveMultisampledDepth: failed! ResZ and NVAPI not supported.\"");
    }
    return false;
}

namespace {
// The destination and staging levels of an update as the recording takes them, judged on its state:
// both null when the destination is withheld, the staging level null when it is withheld where the
// update needs one (a destination the CPU cannot write).
struct UpdateLevels {
    // Neither pointer owns its level. The update methods keep the owners with the list separately.
    const ari::HeldTextureSubResource* dest = nullptr;
    const ari::HeldTextureSubResource* staging = nullptr;
};
// The destination is judged first because its usage decides whether a staging level is needed at
// all.
UpdateLevels updateLevels(DeviceState state, const HeldSurface& texSurface, const HeldSurface& stagingSurface) {
    const ari::HeldTextureSubResource* dest = texSurface.takenIn(state, "texSubRsc.valid()");
    if (dest == nullptr) {
        // Both pointers stay null here, which lets callers test the staging pointer alone to cover
        // a withheld destination as well.
        return {};
    }
    // A destination with the CPU_WRITE flag can be written directly, so a missing staging level is
    // acceptable for it; without the flag one is required.
    const bool needed = !ZQ::containsAllFlags(dest->get().getDesc().usage_, ari::UsageFlags::CPU_WRITE);
    return {dest, stagingSurface.stagingTakenIn(state, needed,
                                                "stagingSubRsc.valid() || ZQ::containsAllFlags( "
                                                "texSubRsc.getDesc().usage_, ari::UsageFlags::CPU_WRITE )")};
}
} // namespace

// Records an update whose bytes the caller supplies through fill. The order is check, lay out,
// reserve list memory, record, keep the owners, and only then fill. The data therefore never needs
// a lifetime beyond the list's, unlike in updateTextureAsync.
void RenderCommandContext::updateTexture(const HeldSurface& texSurface, const HeldSurface& stagingSurface,
                                         const ari::Box* box, TextureFill fill) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    if (!recording)
        return;
    const UpdateLevels levels = updateLevels(recording.state(), texSurface, stagingSurface);
    // The destination pointer needs no test of its own: updateLevels never returns a staging level
    // without a destination.
    if (levels.staging == nullptr)
        return;
    const ari::HeldTextureSubResource& dest = *levels.dest;
    const ari::HeldTextureSubResource& staging = *levels.staging;
    const ari::TextureSubResource& texSubRsc = dest.get();
    const ari::TextureSubResource& stagingSubRsc = staging.get();
    if (box != nullptr) {
        RQ_ASSERT_TEXT(box->isValid(), "pBox->isValid()");
    }
    // The update is checked (the box inside both levels in their units, the staging level and its
    // copy) before its layout sizes any list memory and before the fill writes a byte.
    const ari::TextureUpdate checked(texSubRsc, stagingSubRsc, box);
    const ari::Box* boxCopy = copyIntoList(box);
    // The layout decides how many bytes are reserved and how the fill must arrange them, so it is
    // computed from the checked update and not from the raw arguments.
    const ari::SurfaceInfo texLayout = textureUpdateLayout(checked);
    // Without slices the rows must account for every byte: 256 rows of 1024 bytes need numBytes_
    // to be 262144. The product is taken in 64 bits, since 65536 rows of 65536 bytes would wrap to
    // 0 in 32.
    RQ_ASSERT_TEXT((texLayout.numSlices_ > 0) ||
                       ((uint64_t{texLayout.numRows_} * texLayout.numBytesPerRow_) == texLayout.numBytes_),
                   "( texLayout.numSlices_ > 0 ) || ( ( texLayout.numRows_ * texLayout.numBytesPerRow_ ) == "
                   "texLayout.numBytes_ )");
    // The same rule with slices: 4 slices of 65536 bytes need 262144. Both checks matter because
    // copyTextureUpdate later steps through the block using these packed sizes as its source
    // pitches.
    RQ_ASSERT_TEXT((texLayout.numSlices_ == 0) ||
                       ((uint64_t{texLayout.numSlices_} * texLayout.numBytesPerSlice_) == texLayout.numBytes_),
                   "( texLayout.numSlices_ == 0 ) || ( ( texLayout.numSlices_ * texLayout.numBytesPerSlice_ ) == "
                   "texLayout.numBytes_ )");

    // The device reads the block only when the list executes.
    const ZQ::BufferPtr<uint8_t> listBuffer = allocateGuardedBlock(texLayout.numBytes_);
    // Only the address and size of the block are recorded, so the command may precede the bytes.
    // The block must be filled before the list is handed on, and the recording is still open when
    // fill runs below.
    recordTextureUpdate(recording, checked, boxCopy, std::span<const uint8_t>(listBuffer.data(), texLayout.numBytes_),
                        texLayout);
    recording.keep(dest.owner());
    recording.keep(staging.owner());
    // The fill must follow the row and slice sizes in the descriptor, as no padding is allowed
    // for, and must stay within numBytes_.
    fill(checked.getWritten(), TextureDataDescriptor{listBuffer.data(), texLayout.numBytes_, texLayout.numBytesPerRow_,
                                                     texLayout.numBytesPerSlice_});
    // Looked at after the fill, so that one that wrote past the end of the block is caught here
    // and not as damage to other list memory.
    RQ_ASSERT_TEXT(bufferEndBytesOK(listBuffer), "bufferEndBytesOK( listBuffer )");
}

// Records an update from a block the caller already has. The bytes are not copied into the list:
// the record points at them, so they must stay in place and unchanged until the list has executed.
// They must also be packed in the layout of the updated region, because that layout's row and
// slice sizes are used as the source pitches.
void RenderCommandContext::updateTextureAsync(const HeldSurface& texSurface, const HeldSurface& stagingSurface,
                                              const ari::Box* box, const BufferData& bufferData) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    if (!recording)
        return;
    const UpdateLevels levels = updateLevels(recording.state(), texSurface, stagingSurface);
    if (levels.staging == nullptr)
        return;
    const ari::HeldTextureSubResource& dest = *levels.dest;
    const ari::HeldTextureSubResource& staging = *levels.staging;
    checkBufferData(bufferData);
    // The update is checked before its layout is taken.
    const ari::TextureUpdate checked(dest.get(), staging.get(), box);
    const ari::Box* boxCopy = copyIntoList(box);
    const ari::SurfaceInfo texLayout = textureUpdateLayout(checked);
    // The block must hold what the copy reads out of it.
    RQ_ASSERT_TEXT(bufferData.data.size() >= texLayout.numBytes_, "texLayout.numBytes_ <= bufferData.data.size()");
    // The span covers the caller's whole block, which may be larger than the layout. The copy is
    // given that full size as its source size, while the layout's rows and slices say how much is
    // used.
    recordTextureUpdate(recording, checked, boxCopy,
                        std::span<const uint8_t>(bufferData.data.data(), bufferData.data.size()), texLayout);
    recording.keep(dest.owner());
    recording.keep(staging.owner());
}

// Describes the bytes of just the updated region: the box when there is one, otherwise the whole
// level. In a format of 4 bytes per pixel, a box of 64 by 32 by 1 gives 32 rows of 256 bytes, 8192
// in all, however large the level is.
ari::SurfaceInfo RenderCommandContext::textureUpdateLayout(const ari::TextureUpdate& update) {
    const ari::SurfaceDesc& desc = update.getWritten().getDesc();
    const ari::Box* box = update.getBox();
    return box != nullptr ? ari::getSurfaceInfo(*box, desc.format_, desc.type_) : ari::getSurfaceInfo(desc);
}

// Common end of both update methods. It keeps no owners, so the callers have to do that under the
// same recording.
void RenderCommandContext::recordTextureUpdate(const Recording& recording, const ari::TextureUpdate& update,
                                               const ari::Box* boxCopy, std::span<const uint8_t> data,
                                               const ari::SurfaceInfo& texLayout) {
    // The record lives in the list's memory, as copyTextureUpdate reads it on the submission side,
    // long after this frame is gone.
    ZQ::BufferPtr<TextureUpdateData> record = commandList_.write().allocateTyped<TextureUpdateData>(1);
    // The row and slice sizes each appear twice, first as the source's pitches and then as the
    // bytes to copy. They are equal because the source is packed. The initialisers are positional,
    // so their order must stay that of the fields of TextureUpdateData.
    record[0] = TextureUpdateData{data.data(),
                                  data.size(),
                                  texLayout.numBytesPerRow_,
                                  texLayout.numBytesPerSlice_,
                                  texLayout.numRows_,
                                  texLayout.numBytesPerRow_,
                                  texLayout.numSlices_,
                                  texLayout.numBytesPerSlice_,
                                  partialFlag(update.getBox(), update.getWritten().getDesc())};
    // The command gets the list's copy of the box, while partialFlag above could use the caller's
    // because it is evaluated at once. The record is passed as bytes with exactly the size of
    // TextureUpdateData, which copyTextureUpdate turns back into that type.
    recording.emplace<ari::CommandUpdateTexture>(
        update.getDest(), update.getStaging(), boxCopy, &copyTextureUpdate,
        ZQ::BufferPtr<const uint8_t>(reinterpret_cast<const uint8_t*>(record.data()), sizeof(TextureUpdateData)));
}

// Only the source buffer is kept with the list. The destination memory and the status are handed
// to the command as given, so the caller must keep both alive until the read-back has finished.
ari::CommandReadbackBuffer* RenderCommandContext::readbackBuffer(const std::shared_ptr<ari::Buffer>& buffer,
                                                                 int32_t offset, int32_t size,
                                                                 ZQ::BufferPtr<uint8_t> destination, uint32_t userTag,
                                                                 std::atomic<ari::OpStatus>* resultStatus) {
    const Recording recording = beginRecording();
    if (!recording)
        return nullptr;
    auto* command =
        recording.emplace<ari::CommandReadbackBuffer>(buffer.get(), offset, size, destination, userTag, resultStatus);
    recording.keep(buffer);
    return command;
}

ari::CommandReadbackTexture* RenderCommandContext::readbackTexture(const HeldSurface& texSurface, const ari::Box* box,
                                                                   ZQ::BufferPtr<uint8_t> destination,
                                                                   const ari::SurfaceInfo& layout, uint32_t userTag,
                                                                   std::atomic<ari::OpStatus>* resultStatus) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    if (!recording)
        return nullptr;
    const ari::HeldTextureSubResource* source = texSurface.takenIn(recording.state(), "texSubRsc_.valid()");
    if (source == nullptr)
        return nullptr;
    // Copied for the same reason as in copyTextureSubResource. The destination and the status
    // remain the caller's to keep alive, as for readbackBuffer.
    const ari::Box* boxCopy = copyIntoList(box);
    auto* command = recording.emplace<ari::CommandReadbackTexture>(source->get(), boxCopy, destination, layout, userTag,
                                                                   resultStatus);
    recording.keep(source->owner());
    return command;
}

// Begin and end differ only in the command type. Each keeps the query on its own, so the query
// stays alive even if the two are recorded into different lists.
template <class Command>
Command* RenderCommandContext::recordQuery(const std::shared_ptr<ari::Query>& query) {
    const Recording recording = beginRecording();
    if (!recording)
        return nullptr;
    auto* command = recording.emplace<Command>(query.get());
    recording.keep(query);
    return command;
}

ari::CommandQueryBegin* RenderCommandContext::beginQuery(const std::shared_ptr<ari::Query>& query) {
    return recordQuery<ari::CommandQueryBegin>(query);
}

ari::CommandQueryEnd* RenderCommandContext::endQuery(const std::shared_ptr<ari::Query>& query) {
    return recordQuery<ari::CommandQueryEnd>(query);
}

// Records a function to be called when the list is executed. Its data is copied into the list, so
// the caller may release the original on return; anything the data itself points to is not copied
// and must live until the callback has run.
ari::CommandRenderCallback* RenderCommandContext::addRenderCallback(ari::CommandRenderCallbackFunction callback,
                                                                    ZQ::BufferPtr<const uint8_t> data, uint8_t flag,
                                                                    uint32_t mode) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    if (!recording)
        return nullptr;
    ZQ::BufferPtr<const uint8_t> dataCopy;
    // With empty data nothing is allocated or copied, and the callback gets an empty buffer.
    if (!data.empty()) {
        const ZQ::BufferPtr<uint8_t> copy = commandList_.write().allocateTyped<uint8_t>(data.size());
        std::memcpy(copy.data(), data.data(), data.size());
        dataCopy = copy;
    }
    ari::FrameBuffer* frameBuffer = nullptr;
    // Only mode 1 gives the callback a frame buffer, built from the current configuration. Every
    // other mode passes null, so such a callback must not rely on one.
    if (mode == 1) {
        frameBuffer = getCommandListFrameBuffer();
        // As for a draw: the depth-stencil surface may be larger than the render targets.
        renderTargetConfig_.frameBuffer().assertValid(true);
    }
    return recording.emplace<ari::CommandRenderCallback>(callback, dataCopy, frameBuffer,
                                                         static_cast<ari::CommandRenderCallbackRawDeviceAccess>(flag));
}

} // namespace Tavi
