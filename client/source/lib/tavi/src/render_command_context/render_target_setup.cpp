// The render command context's current render-target configuration, its stack of saved
// configurations, the "Screen" constant that follows the configuration, and the camera.
#include "ari/resource_format.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/effects/effect_visual_context.hpp"
#include "tavi/init.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/textures/render_target.hpp"

namespace Tavi {

// Changes the render command context's target configuration and keeps the shared screen-size
// constant in step with it. Each setter takes the hold against walks, alters renderTargetConfig_
// and then calls refreshScreenSize, which reads the primary surface's size and hands it to
// writeScreenSize. The stack copies the configuration in push, while pop puts it back and writes
// the size itself. The hold has to nest on one thread, because depth resolves call
// setRenderTargetConfig with it already taken.
void RenderCommandContext::writeScreenSize(uint32_t width, uint32_t height) {
    // The effects' shared constants of the render context borrowed here: one whose end began has
    // nothing left to draw with.
    const RenderContextUse context = borrowRenderContext();
    if (EffectVisualContext* const visual = context ? context->effectVisualContext() : nullptr) {
        visual->setScreenSize(getSharedConstantContext(), width, height);
    }
}

// Runs under the hold its callers have taken. Without a primary surface the size written is 0 by
// 0.
void RenderCommandContext::refreshScreenSize() {
    uint32_t width = 0;
    uint32_t height = 0;
    getCurrentRTSizeHeld(width, height);
    writeScreenSize(width, height);
}

// Only colour slot 0 and the depth-stencil surface change; what the other colour slots hold stays
// bound.
void RenderCommandContext::setRenderTarget(const RenderTargetConfiguration::RenderTargetSurface& renderTargetSurface,
                                           const RenderTargetConfiguration::DepthStencilSurface& depthStencilSurface) {
    ZQ_GUARD;
    const auto held = holdAgainstWalks();
    renderTargetConfig_.setRenderTarget(0, renderTargetSurface);
    renderTargetConfig_.setDepthStencilSurface(depthStencilSurface);
    refreshScreenSize();
}

void RenderCommandContext::setRenderTarget(const CubeRenderTarget* cubeRenderTarget, uint32_t face,
                                           const RenderTargetConfiguration::DepthStencilSurface& depthStencilSurface,
                                           uint32_t level) {
    ZQ_GUARD;
    const auto held = holdAgainstWalks();
    renderTargetConfig_.setRenderTarget(0, cubeRenderTarget, ari::getCubeMapFace(face), level);
    renderTargetConfig_.setDepthStencilSurface(depthStencilSurface);
    refreshScreenSize();
}

void RenderCommandContext::setRenderTarget(const RenderTarget* renderTarget, const RenderTarget* depthRenderTarget) {
    ZQ_GUARD;
    const auto held = holdAgainstWalks();
    renderTargetConfig_.setRenderTarget(0, renderTarget, 0);
    renderTargetConfig_.setDepthStencilSurface(depthRenderTarget, 0);
    refreshScreenSize();
}

// The configuration is replaced as a whole, every colour slot included, and the size is read only
// after the withholding, so the constant matches what is kept.
void RenderCommandContext::setRenderTargetConfig(const RenderTargetConfiguration& config) {
    ZQ_GUARD;
    const auto held = holdAgainstWalks();
    renderTargetConfig_ = config;
    // Views from before a walk that has dropped the device's views since are withheld, as the walk
    // leaves the context's own: decided once, under the walk lock, which later walks take too.
    renderTargetConfig_.withholdViewsOfAnEarlierWalk();
    refreshScreenSize();
}

void RenderCommandContext::setViewport(const ari::Viewport& viewport) {
    ZQ_GUARD;
    const auto held = holdAgainstWalks();
    renderTargetConfig_.setViewPort(viewport);
    // The size comes from the primary surface's description again, not from the viewport passed
    // in.
    refreshScreenSize();
}

RenderTargetConfiguration RenderCommandContext::getRenderTargetConfig() const {
    const auto held = holdAgainstWalks();
    // The copy is made before the hold is released, so a walk cannot change it halfway.
    return renderTargetConfig_;
}

uint32_t RenderCommandContext::getCurrentRTWidth() const {
    uint32_t width = 0;
    uint32_t height = 0;
    // A caller that needs both extents should call getCurrentRTSize once: two separate getters
    // take two holds, and the configuration may change between them.
    getCurrentRTSize(width, height);
    return width;
}

uint32_t RenderCommandContext::getCurrentRTHeight() const {
    uint32_t width = 0;
    uint32_t height = 0;
    getCurrentRTSize(width, height);
    return height;
}

void RenderCommandContext::getCurrentRTSize(uint32_t& width, uint32_t& height) const {
    const auto held = holdAgainstWalks();
    getCurrentRTSizeHeld(width, height);
}

// Takes no hold itself, so the caller must have it. Both outputs are always written, with zeros
// when there is no primary surface.
void RenderCommandContext::getCurrentRTSizeHeld(uint32_t& width, uint32_t& height) const {
    ari::SurfaceDesc desc;
    if (renderTargetConfig_.getPrimarySurfaceDesc(desc)) {
        width = desc.width_;
        height = desc.height_;
    } else {
        width = 0;
        height = 0;
    }
}

void RenderCommandContext::setCamera(const Camera& camera) {
    ZQ_GUARD;
    const auto held = holdAgainstWalks();
    // Stored before the render context is asked for, so the camera is kept even when there is none
    // to pass it to.
    camera_ = camera;
    // As for the screen size.
    const RenderContextUse context = borrowRenderContext();
    if (EffectVisualContext* const visual = context ? context->effectVisualContext() : nullptr) {
        visual->setCamera(getSharedConstantContext(), camera_);
    }
}

void RenderCommandContext::RenderTargetConfigStack::push(RenderCommandContext* rc) {
    ZQ_GUARD;
    RQ_ASSERT(rc);
    const auto held = rc->holdAgainstWalks();
    items_.push_back(rc->renderTargetConfig_);
}

// Takes no hold itself, unlike push and pop. The entries stay on the stack, so later pops still
// match their pushes.
void RenderCommandContext::RenderTargetConfigStack::withhold() {
    for (RenderTargetConfiguration& item : items_) {
        item.withhold();
    }
}

void RenderCommandContext::RenderTargetConfigStack::pop(RenderCommandContext* rc) {
    ZQ_GUARD;
    RQ_ASSERT(rc);
    const auto held = rc->holdAgainstWalks();
    if (items_.empty()) {
        CRITICAL_MSG("Tried to pop the render target when no render target was there.\n");
    }
    ari::SurfaceDesc desc;
    // Read before the swap: afterwards the top entry holds the outgoing configuration, whose size
    // would be the wrong one.
    const bool hasPrimarySurface = items_.back().getPrimarySurfaceDesc(desc);
    // The swap moves the saved configuration in without a copy, and pop_back then destroys the
    // outgoing one.
    items_.back().swap(rc->renderTargetConfig_);
    items_.pop_back();
    if (hasPrimarySurface) {
        rc->writeScreenSize(desc.width_, desc.height_);
    }
}

} // namespace Tavi
