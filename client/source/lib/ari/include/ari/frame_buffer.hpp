// Render API frame buffer: the targets one draw writes to (up to four colour targets, one
// depth-stencil target, the viewport and the scissor rectangle), with the formats that pipeline
// matching needs cached by the setters and a lazily computed hash of the bound objects.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "ari/resource_format.hpp"
#include "ari/types.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

class DepthStencilView;
class RenderTargetView;

constexpr uint32_t MAX_CONCURRENT_RTS = 4;

namespace detail {
ResourceFormat viewFormat(const RenderTargetView* view);
ResourceFormat viewFormat(const DepthStencilView* view);
} // namespace detail

class FrameBuffer {
public:
    // No views, the default viewport, an empty scissor rectangle and the default hash (0), which
    // needs no computing.
    FrameBuffer();

    void setRenderTarget(uint32_t index, RenderTargetView* rt) {
        ZQ_GUARD;
        RQ_ASSERT(index < MAX_CONCURRENT_RTS);
        renderTargets_[index] = rt;
        needUpdateHash_ = true;
        const ResourceFormat newFormat = detail::viewFormat(rt);
        RQ_ASSERT(!rt || (newFormat != ResourceFormat::UNKNOWN));
        cachedRenderTargetFormats_[index] = newFormat;
        cachedMaxRenderTargetIndex_ = -1;
        for (int32_t slot = 0; slot < static_cast<int32_t>(MAX_CONCURRENT_RTS); ++slot) {
            if (cachedRenderTargetFormats_[slot] != ResourceFormat::UNKNOWN) {
                cachedMaxRenderTargetIndex_ = slot;
            }
        }
    }

    void setDepthStencil(DepthStencilView* depthStencil) {
        ZQ_GUARD;
        depthStencil_ = depthStencil;
        needUpdateHash_ = true;
        cachedDepthStencilFormat_ = detail::viewFormat(depthStencil);
        RQ_ASSERT(!depthStencil_ || (cachedDepthStencilFormat_ != ResourceFormat::UNKNOWN));
    }

    void setViewport(const Viewport& viewport) {
        viewport_ = viewport;
        needUpdateHash_ = true;
    }

    void setScissorRect(const Rect& scissorRect) {
        scissorRect_ = scissorRect;
        needUpdateHash_ = true;
    }

    RenderTargetView* getRenderTarget(uint32_t index) const {
        ZQ_GUARD;
        RQ_ASSERT(index < MAX_CONCURRENT_RTS);
        return renderTargets_[index];
    }
    DepthStencilView* getDepthStencil() const { return depthStencil_; }
    const Viewport& getViewport() const { return viewport_; }
    const Rect& getScissorRect() const { return scissorRect_; }
    bool getCompatibilityFlag() const { return compatibilityFlag_; }
    // Whether the views were bound while the device had none to give (its objects released, lost
    // or not made yet): the one excuse for a frame buffer with nothing to draw into. Its binder
    // sets it from the device state it read when it bound the views; part of the hash and of
    // equality, as the views are.
    bool viewsWithheld() const { return viewsWithheld_; }
    void setViewsWithheld(bool withheld) {
        viewsWithheld_ = withheld;
        needUpdateHash_ = true;
    }
    // Neither a render target nor a depth-stencil view bound.
    bool hasNoViews() const { return renderTargets_[0] == nullptr && depthStencil_ == nullptr; }
    // The flag is part of the hash: setting it marks the hash stale, as every setter does.
    void setCompatibilityFlag(bool flag) {
        compatibilityFlag_ = flag;
        needUpdateHash_ = true;
    }

    // The hash of the bound objects, viewport, flag and scissor rectangle; computed when stale.
    uint64_t getHash() {
        ZQ_GUARD;
        if (needUpdateHash_) {
            generateHashInternalUpdate();
        }
        RQ_ASSERT(!needUpdateHash_);
        return hash_;
    }
    bool needsHashUpdate() const { return needUpdateHash_; }

    // Equal views, withheld mark, viewport, flag and scissor rectangle; the hash state is not
    // compared.
    bool operator==(const FrameBuffer& rhs) const;
    bool isDefault() const;

    int32_t getMaxRenderTargetIndex() const { return cachedMaxRenderTargetIndex_; }
    std::array<ResourceFormat, MAX_CONCURRENT_RTS> getRenderTargetFormats() const { return cachedRenderTargetFormats_; }
    ResourceFormat getDepthStencilFormat() const { return cachedDepthStencilFormat_; }
    // Of the level the depth-stencil view shows, else render target 0's, else none.
    MultisampleType getMultisampleType() const;
    uint32_t getMultisampleQuality() const;

    // Checks that the targets agree in size and multisampling and that the viewport and scissor
    // rectangle lie inside them, and that something is bound unless the views were withheld;
    // fatal otherwise.
    void assertValid(bool allowDSDimensionsToExceedRTs) const;

    void generateHashInternalUpdate();
    // The signature that pipeline states are matched by: target count and formats, depth-stencil
    // format, multisampling and the flag.
    uint64_t generateHashInternal() const;

    // With `allowDSDimensionsToExceedRTs` the depth-stencil may be larger than the target;
    // otherwise the sizes must be equal.
    static bool isDSDimensionsValidForRT(bool allowDSDimensionsToExceedRTs, uint32_t rtWidth, uint32_t rtHeight,
                                         uint32_t dsWidth, uint32_t dsHeight);

private:
    std::array<RenderTargetView*, MAX_CONCURRENT_RTS> renderTargets_{};
    DepthStencilView* depthStencil_ = nullptr;
    Viewport viewport_;
    Rect scissorRect_;
    bool compatibilityFlag_ = false;
    bool viewsWithheld_ = false;
    uint64_t hash_;
    bool needUpdateHash_ = false;
    int32_t cachedMaxRenderTargetIndex_ = -1;
    std::array<ResourceFormat, MAX_CONCURRENT_RTS> cachedRenderTargetFormats_{};
    ResourceFormat cachedDepthStencilFormat_ = ResourceFormat::UNKNOWN;
};

static_assert(std::is_trivially_copyable_v<FrameBuffer>, "frame buffers are copied bytewise into command lists");

// Computes the hash of a default frame buffer, which must be 0.
uint64_t getDefaultFrameBufferHash();

} // namespace ari
