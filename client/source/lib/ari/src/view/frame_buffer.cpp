/*
 * Keeps the set of views being drawn to, with its viewport and scissor rectangle, and checks,
 * compares and hashes it. Two hashes serve different questions: generateHashInternalUpdate
 * identifies the exact bound views and rectangles, while generateHashInternal covers just formats,
 * multisampling and the compatibility flag. Both read shared member state, and the second relies
 * on cached values derived from the views. assertValid is where the views, viewport and scissor
 * rectangle are checked against each other.
 */
#include "ari/frame_buffer.hpp"

#include "ari/resource_view.hpp"
#include "cstdrq/range_check_cast.hpp"

namespace ari {

namespace {

// Zero until the start-up computation below has run; a default frame buffer made meanwhile (as
// the computation itself makes one) takes the same 0.
uint64_t s_defaultFrameBufferHash = 0;

// A null view gives a null description, so callers can test one pointer for both cases.
const SurfaceDesc* boundDesc(const RenderTargetView* view) { return view ? &view->getTextureDesc() : nullptr; }
const SurfaceDesc* boundDesc(const DepthStencilView* view) { return view ? &view->getTextureDesc() : nullptr; }

template <class T>
uint64_t pointerBits(const T* pointer) {
    // Going through uintptr_t widens the address to 64 bits, so the hashed value has the same
    // width on 32-bit and 64-bit builds.
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Fixed once during static initialisation.
[[maybe_unused]] const bool s_defaultFrameBufferHashFixed =
    (s_defaultFrameBufferHash = getDefaultFrameBufferHash(), true);

} // namespace

namespace detail {
// An unbound slot reports UNKNOWN, so callers need no null check of their own.
ResourceFormat viewFormat(const RenderTargetView* view) { return view ? view->getFormat() : ResourceFormat::UNKNOWN; }
ResourceFormat viewFormat(const DepthStencilView* view) { return view ? view->getFormat() : ResourceFormat::UNKNOWN; }
} // namespace detail

FrameBuffer::FrameBuffer() : hash_(s_defaultFrameBufferHash) {}

uint64_t getDefaultFrameBufferHash() {
    ZQ_GUARD;
    FrameBuffer fb;
    // The constructor copies s_defaultFrameBufferHash, which is still 0 on the first call, and the
    // stored result keeps it at 0 for later ones.
    RQ_ASSERT(fb.getHash() == 0);
    return fb.getHash();
}

// Compares the bound views, rectangles and flags. hash_ takes no part, so a hash that has not been
// refreshed does not affect the result.
bool FrameBuffer::operator==(const FrameBuffer& rhs) const {
    ZQ_GUARD;
    if (renderTargets_ != rhs.renderTargets_ || depthStencil_ != rhs.depthStencil_ || !(viewport_ == rhs.viewport_) ||
        compatibilityFlag_ != rhs.compatibilityFlag_ || viewsWithheld_ != rhs.viewsWithheld_ ||
        !(scissorRect_ == rhs.scissorRect_)) {
        return false;
    }
    // The cached values follow from the views, so once the views match these must match too. They
    // are asserted, not treated as a difference.
    RQ_ASSERT(cachedMaxRenderTargetIndex_ == rhs.cachedMaxRenderTargetIndex_);
    RQ_ASSERT(cachedRenderTargetFormats_ == rhs.cachedRenderTargetFormats_);
    RQ_ASSERT(cachedDepthStencilFormat_ == rhs.cachedDepthStencilFormat_);
    return true;
}

bool FrameBuffer::isDefault() const {
    // Created on first use and never deleted, so it stays usable while other static objects are
    // being destroyed.
    static const FrameBuffer& s_default = *new FrameBuffer();
    return *this == s_default;
}

MultisampleType FrameBuffer::getMultisampleType() const {
    // The depth-stencil answers when bound, otherwise target 0 does. One view is enough because
    // assertValid requires matching multisample settings across the bound views. With neither
    // bound the result is NONE.
    if (const SurfaceDesc* desc = depthStencil_ ? boundDesc(depthStencil_) : boundDesc(renderTargets_[0])) {
        return desc->multiSampleType_;
    }
    return MultisampleType::NONE;
}

uint32_t FrameBuffer::getMultisampleQuality() const {
    // Picks its view in the same order as getMultisampleType, so type and quality come from the
    // same surface.
    if (const SurfaceDesc* desc = depthStencil_ ? boundDesc(depthStencil_) : boundDesc(renderTargets_[0])) {
        return desc->multiSampleQuality_;
    }
    return 0;
}

// A 1280x720 target with a 1920x1080 depth-stencil passes only when exceeding is allowed. A
// depth-stencil smaller in either dimension fails in both modes.
bool FrameBuffer::isDSDimensionsValidForRT(bool allowDSDimensionsToExceedRTs, uint32_t rtWidth, uint32_t rtHeight,
                                           uint32_t dsWidth, uint32_t dsHeight) {
    if (allowDSDimensionsToExceedRTs) {
        return rtWidth <= dsWidth && rtHeight <= dsHeight;
    }
    return rtWidth == dsWidth && rtHeight == dsHeight;
}

void FrameBuffer::assertValid(bool allowDSDimensionsToExceedRTs) const {
    ZQ_GUARD;
    uint32_t width = 0;
    uint32_t height = 0;
    // This size stands only when target 0 is unbound; a bound target 0 replaces it below.
    if (depthStencil_) {
        width = depthStencil_->getTextureDesc().width_;
        height = depthStencil_->getTextureDesc().height_;
    }
    // Slots fill from 0: without target 0 no other target may be bound, which lets the code
    // elsewhere treat target 0 as representative.
    if (renderTargets_[0] == nullptr) {
        for (uint32_t slot = 1; slot < MAX_CONCURRENT_RTS; ++slot) {
            const RenderTargetView* rtB = renderTargets_[slot];
            RQ_ASSERT(rtB == nullptr && "If any render targets are bound, then render target 0 must be valid.\n");
        }
        if (depthStencil_ == nullptr) {
            // Nothing to draw into is allowed only when the device had no views to give when they
            // were bound: the frame buffer carries that reason, read when it was set up.
            RQ_ASSERT_TEXT(viewsWithheld_ && "Must have either at least 1 valid render target or depth-stencil when "
                                             "the device gave its views.\n",
                           "viewsWithheld_ && \"Must have either at least 1 valid render target or depth-stencil "
                           "when the device gave its views.\\n\"");
            // With no views, width and height are still 0 and the viewport checks below could not
            // pass, so they are skipped.
            return;
        }
    } else {
        const SurfaceDesc& rt0Desc = renderTargets_[0]->getTextureDesc();
        // The viewport and scissor limits come from target 0, even when a larger depth-stencil is
        // allowed.
        width = rt0Desc.width_;
        height = rt0Desc.height_;
        for (uint32_t slot = 1; slot < MAX_CONCURRENT_RTS; ++slot) {
            // Gaps between bound targets are accepted; only the bound ones are compared with
            // target 0.
            if (renderTargets_[slot] == nullptr) {
                continue;
            }
            const SurfaceDesc& rtBDesc = renderTargets_[slot]->getTextureDesc();
            RQ_ASSERT((rt0Desc.width_ == rtBDesc.width_) && (rt0Desc.height_ == rtBDesc.height_) &&
                      "Render target 0's dimensions do not match render target N\n");
            RQ_ASSERT((rt0Desc.multiSampleType_ == rtBDesc.multiSampleType_) &&
                      (rt0Desc.multiSampleQuality_ == rtBDesc.multiSampleQuality_) &&
                      "Render target 0's multisample configuration does not match "
                      "render target N's.\n");
        }
        if (depthStencil_) {
            const SurfaceDesc& depthStencilDesc = depthStencil_->getTextureDesc();
            RQ_ASSERT(isDSDimensionsValidForRT(allowDSDimensionsToExceedRTs, rt0Desc.width_, rt0Desc.height_,
                                               depthStencilDesc.width_, depthStencilDesc.height_) &&
                      "Depth-stencil width and height is not valid for render target 0.\n");
            RQ_ASSERT((rt0Desc.multiSampleType_ == depthStencilDesc.multiSampleType_) &&
                      (rt0Desc.multiSampleQuality_ == depthStencilDesc.multiSampleQuality_) &&
                      "Render target 0's multisample configuration does not match "
                      "the depth-stencil's.\n");
        }
    }

    // Position plus extent is summed in 64 bits, where a 32-bit sum could overflow.
    RQ_ASSERT(0.0f <= viewport_.minZ_);
    RQ_ASSERT(viewport_.minZ_ <= viewport_.maxZ_);
    RQ_ASSERT(viewport_.maxZ_ <= 1.0f);
    RQ_ASSERT(0 <= viewport_.x_);
    // The start must lie strictly inside the surface, while the far edge checked below may touch
    // its border. The sign is checked first, as the cast is to an unsigned type.
    RQ_ASSERT(ZQ::range_check_cast<uint32_t>(viewport_.x_) < width);
    // A width of 0 passes here, although the Viewport constructor with explicit values requires
    // more than 0.
    RQ_ASSERT(0 <= viewport_.width_);
    // On a surface 1280 wide, x 640 with width 640 ends at 1280 and passes; width 641 ends at 1281
    // and fails.
    RQ_ASSERT_TEXT(ZQ::range_check_cast<uint64_t>(int64_t{viewport_.x_} + viewport_.width_) <= width,
                   "ZQ::range_check_cast<uint32_t>(viewport_.x_ + viewport_.width_) <= width");
    RQ_ASSERT(0 <= viewport_.y_);
    RQ_ASSERT(ZQ::range_check_cast<uint32_t>(viewport_.y_) < height);
    RQ_ASSERT(0 <= viewport_.height_);
    RQ_ASSERT_TEXT(ZQ::range_check_cast<uint64_t>(int64_t{viewport_.y_} + viewport_.height_) <= height,
                   "ZQ::range_check_cast<uint32_t>(viewport_.y_ + viewport_.height_) <= height");

    // An empty scissor rectangle is allowed, even one lying on the far border. Since left may not
    // exceed right, checking right against the width bounds both edges.
    RQ_ASSERT(0 <= scissorRect_.left_);
    RQ_ASSERT(scissorRect_.left_ <= scissorRect_.right_);
    RQ_ASSERT(ZQ::range_check_cast<uint32_t>(scissorRect_.right_) <= width);
    RQ_ASSERT(0 <= scissorRect_.top_);
    RQ_ASSERT(scissorRect_.top_ <= scissorRect_.bottom_);
    RQ_ASSERT(ZQ::range_check_cast<uint32_t>(scissorRect_.bottom_) <= height);
}

// Must run only while needUpdateHash_ is set, and clears it at the end. It covers the same members
// that operator== compares; hashing one that operator== ignores would give equal frame buffers
// different hashes.
void FrameBuffer::generateHashInternalUpdate() {
    ZQ_GUARD;
    RQ_ASSERT(needUpdateHash_);
    hash_ = 0;
    // The bound view objects, not their contents, identify the frame buffer.
    for (const RenderTargetView* rt : renderTargets_) {
        // Null slots are hashed as 0 instead of being skipped, so the same view in a different
        // slot feeds a different sequence. Addresses make the hash meaningful only within the
        // running process.
        hashCombine(hash_, pointerBits(rt));
    }
    hashCombine(hash_, pointerBits(depthStencil_));
    // The viewport is hashed from its own zero seed and then folded in as one value, as the
    // scissor rectangle is further down.
    uint64_t viewportHash = 0;
    hashCombine(viewportHash, viewport_.width_);
    hashCombine(viewportHash, viewport_.height_);
    hashCombine(viewportHash, viewport_.x_);
    hashCombine(viewportHash, viewport_.y_);
    hashCombine(viewportHash, viewport_.minZ_);
    hashCombine(viewportHash, viewport_.maxZ_);
    hashCombineHash(hash_, viewportHash);
    hashCombine(hash_, compatibilityFlag_);
    hashCombine(hash_, viewsWithheld_);
    uint64_t rectHash = 0;
    hashCombine(rectHash, scissorRect_.left_);
    hashCombine(rectHash, scissorRect_.top_);
    hashCombine(rectHash, scissorRect_.right_);
    hashCombine(rectHash, scissorRect_.bottom_);
    hashCombineHash(hash_, rectHash);
    needUpdateHash_ = false;
}

// Frame buffers with different views but the same formats, multisampling and compatibility flag
// get the same result. These are the properties isPipelineCompatibleWithFrameBuffer compares. The
// result is returned and hash_ is left alone.
uint64_t FrameBuffer::generateHashInternal() const {
    ZQ_GUARD;
    uint64_t seed = 0;
    // A highest index of 1 gives a count of 2, so slots 0 and 1 are hashed; -1 gives 0 and the
    // loop does not run. Hashing the count first separates format lists of different lengths.
    const int32_t count = cachedMaxRenderTargetIndex_ + 1;
    hashCombine(seed, count);
    for (int32_t slot = 0; slot < count; ++slot) {
        hashCombine(seed, cachedRenderTargetFormats_[slot]);
    }
    hashCombine(seed, cachedDepthStencilFormat_);
    hashCombine(seed, getMultisampleType());
    hashCombine(seed, getMultisampleQuality());
    hashCombine(seed, compatibilityFlag_);
    return seed;
}

} // namespace ari
