#include "tavi/render_targets/render_target_configuration.hpp"

#include <utility>

#include "cstdrq/guard.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/init.hpp"
#include "tavi/render_context.hpp"
#include "tavi/textures/cube_render_target.hpp"
#include "tavi/textures/render_target.hpp"

namespace Tavi {

namespace {
// Whether the device binds a depth-stencil surface without a render target, asked of the render
// context borrowed here: a configuration is read on whichever thread records with it. Without a
// reachable render context there is no device whose rule a depth surface alone could break, and
// nothing is drawn with the configuration.
bool deviceBindsDepthStencilOnly() {
    const RenderContextUse context = borrowRenderContext();
    return !context || context->supportsBindDepthStencilOnly();
}

} // namespace

RenderTargetConfiguration::RenderTargetConfiguration(const RenderTargetConfiguration& other)
    : renderTarget_(other.renderTarget_), depthStencilSurface_(other.depthStencilSurface_),
      targetWithheld_(other.targetWithheld_), depthStencilWithheld_(other.depthStencilWithheld_),
      targetWalks_(other.targetWalks_), depthStencilWalks_(other.depthStencilWalks_), frameBuffer_(other.frameBuffer_) {
}

RenderTargetConfiguration& RenderTargetConfiguration::operator=(const RenderTargetConfiguration& other) {
    frameBuffer_ = other.frameBuffer_;
    renderTarget_ = other.renderTarget_;
    depthStencilSurface_ = other.depthStencilSurface_;
    targetWithheld_ = other.targetWithheld_;
    depthStencilWithheld_ = other.depthStencilWithheld_;
    targetWalks_ = other.targetWalks_;
    depthStencilWalks_ = other.depthStencilWalks_;
    return *this;
}

RenderTargetConfiguration::~RenderTargetConfiguration() {
    // Its views go as every holder's do, on any thread and in any state of the device: their
    // deleter hands them to the render context's deferred deletion, to the deletion road of a
    // context whose end has begun, or destroys them when no context is left. No state is read here,
    // since another thread may change it meanwhile.
    frameBuffer_ = ari::FrameBuffer();
    releaseBindings();
}

void RenderTargetConfiguration::swap(RenderTargetConfiguration& other) {
    // The frame buffer is plain data: exchanging it whole exchanges every field, the hash and its
    // stale flag included.
    std::swap(frameBuffer_, other.frameBuffer_);
    for (uint32_t index = 0; index < ari::MAX_CONCURRENT_RTS; ++index) {
        renderTarget_[index].swap(other.renderTarget_[index]);
    }
    depthStencilSurface_.swap(other.depthStencilSurface_);
    std::swap(targetWithheld_, other.targetWithheld_);
    std::swap(depthStencilWithheld_, other.depthStencilWithheld_);
    std::swap(targetWalks_, other.targetWalks_);
    std::swap(depthStencilWalks_, other.depthStencilWalks_);
}

bool RenderTargetConfiguration::empty() const {
    for (const RenderTargetSurface& surface : renderTarget_) {
        if (surface.valid()) {
            return false;
        }
    }
    return !depthStencilSurface_.valid();
}

void RenderTargetConfiguration::invalidate() {
    frameBuffer_ = ari::FrameBuffer();
    releaseBindings();
}

void RenderTargetConfiguration::withhold() {
    frameBuffer_ = ari::FrameBuffer();
    releaseBindings();
    targetWithheld_[0] = true;
    markWithheld();
}

void RenderTargetConfiguration::releaseBindings() {
    depthStencilSurface_.reset();
    for (RenderTargetSurface& surface : renderTarget_) {
        surface.reset();
    }
    targetWithheld_ = {};
    depthStencilWithheld_ = false;
    targetWalks_ = {};
    depthStencilWalks_ = 0;
}

bool RenderTargetConfiguration::holdsViewsOfAnEarlierWalk() const {
    const uint64_t walks = DeviceCallback::viewDroppingWalks();
    for (uint32_t index = 0; index < ari::MAX_CONCURRENT_RTS; ++index) {
        if (renderTarget_[index].valid() && targetWalks_[index] != walks) {
            return true;
        }
    }
    return depthStencilSurface_.valid() && depthStencilWalks_ != walks;
}

void RenderTargetConfiguration::withholdViewsOfAnEarlierWalk() {
    if (holdsViewsOfAnEarlierWalk()) {
        withhold();
    }
}

void RenderTargetConfiguration::markWithheld() {
    bool withheld = depthStencilWithheld_;
    for (const bool slot : targetWithheld_) {
        withheld = withheld || slot;
    }
    frameBuffer_.setViewsWithheld(withheld);
}

void RenderTargetConfiguration::resetToFullSize(uint32_t width, uint32_t height) {
    const int32_t w = ZQ::range_check_cast<int32_t>(width);
    const int32_t h = ZQ::range_check_cast<int32_t>(height);
    frameBuffer_.setViewport(ari::Viewport(w, h, 0, 0, 0.0f, frameBuffer_.getViewport().maxZ_));
    frameBuffer_.setScissorRect(ari::Rect(0, 0, w, h));
}

// The device's state as a binding reads it. Without a render context no device has made anything.
DeviceReading RenderTargetConfiguration::stateAtBinding() { return borrowedDeviceState(); }

void RenderTargetConfiguration::bindRenderTarget(uint32_t index, const ViewForBinding<ari::RenderTargetView>& view) {
    ZQ_GUARD;
    const RenderTargetSurface none;
    const RenderTargetSurface& bound = view.state.answer(false, bindsViews) ? view.surface : none;
    // The frame buffer checks the index before the slot is touched.
    frameBuffer_.setRenderTarget(index, bound.getView().get());
    renderTarget_[index] = bound;
    targetWalks_[index] = view.state.viewDroppingWalks();
    targetWithheld_[index] = !bound.valid() && withheldFor(view.state, view.record);
    markWithheld();
    if (index == 0 && bound.valid()) {
        const ari::SurfaceDesc& desc = bound.getDesc();
        resetToFullSize(desc.width_, desc.height_);
    }
}

void RenderTargetConfiguration::bindDepthStencil(const ViewForBinding<ari::DepthStencilView>& view) {
    ZQ_GUARD;
    // Judged as a render target's binding is, by the state read with the view: a device never
    // created (or whose creation failed) draws nothing, and the binding keeps what the target holds.
    const DepthStencilSurface none;
    const DepthStencilSurface& bound = view.state.answer(false, bindsViews) ? view.surface : none;
    frameBuffer_.setDepthStencil(bound.getView().get());
    depthStencilSurface_ = bound;
    depthStencilWalks_ = view.state.viewDroppingWalks();
    depthStencilWithheld_ = !bound.valid() && withheldFor(view.state, view.record);
    markWithheld();
    if (bound.valid() && frameBuffer_.getRenderTarget(0) == nullptr) {
        const ari::SurfaceDesc& desc = bound.getDesc();
        resetToFullSize(desc.width_, desc.height_);
    }
}

void RenderTargetConfiguration::setRenderTarget(uint32_t index, const RenderTargetSurface& surface) {
    // The caller read the view: it is judged by the state read now.
    bindRenderTarget(index, {surface, stateAtBinding(), TargetRecord::NOTHING_ASKED});
}

void RenderTargetConfiguration::setRenderTarget(uint32_t index, const RenderTarget* rt, uint32_t level) {
    bindRenderTarget(index, rt != nullptr ? rt->rtvForBinding(level)
                                          : ViewForBinding<ari::RenderTargetView>{
                                                {}, stateAtBinding(), TargetRecord::NOTHING_ASKED});
}

void RenderTargetConfiguration::setRenderTarget(uint32_t index, const CubeRenderTarget* rt, ari::CubeMapFace face,
                                                uint32_t level) {
    ZQ_GUARD;
    const ViewForBinding<ari::RenderTargetView> view =
        rt != nullptr ? rt->rtvForBinding(face, level)
                      : ViewForBinding<ari::RenderTargetView>{{}, stateAtBinding(), TargetRecord::NOTHING_ASKED};
    RQ_ASSERT(rt != nullptr);
    bindRenderTarget(index, view);
    // A cube target whose views are gone (the device lost, released, not re-created or still
    // making them) binds nothing, as a plain target does; only a device that gave its views when
    // the binding read its state must have given it one.
    if (index == 0) {
        RQ_ASSERT_TEXT(renderTarget_[0].valid() || targetWithheld_[0],
                       "renderTarget_[0].valid() || targetWithheld_[0]");
    }
}

void RenderTargetConfiguration::setDepthStencilSurface(const DepthStencilSurface& surface) {
    // The caller read the view: it is judged by the state read now.
    bindDepthStencil({surface, stateAtBinding(), TargetRecord::NOTHING_ASKED});
}

void RenderTargetConfiguration::setDepthStencilSurface(const RenderTarget* rt, uint32_t level) {
    bindDepthStencil(rt != nullptr
                         ? rt->dsvForBinding(level)
                         : ViewForBinding<ari::DepthStencilView>{{}, stateAtBinding(), TargetRecord::NOTHING_ASKED});
}

const RenderTargetConfiguration::RenderTargetSurface& RenderTargetConfiguration::getRenderTarget(uint32_t index) const {
    ZQ_GUARD;
    RQ_ASSERT(index < ari::MAX_CONCURRENT_RTS);
    // A target without objects (the device lost, its re-creation failed, released or still making
    // them when it was bound) leaves the configuration empty, which is read as it stands; bound
    // while the device gave its views it is a caller's error.
    RQ_ASSERT_TEXT(renderTarget_[0].valid() || targetWithheld_[0] || deviceBindsDepthStencilOnly(),
                   "renderTarget_[0].valid() || Tavi::rc().supportsBindDepthStencilOnly()");
    return renderTarget_[index];
}

bool RenderTargetConfiguration::getPrimarySurfaceDesc(ari::SurfaceDesc& desc) const {
    ZQ_GUARD;
    if (renderTarget_[0].valid()) {
        desc = renderTarget_[0].getDesc();
        return true;
    }
    // Slot 0 bound while the device had no view to give (a failed reset keeps the fixed-size
    // depth target and releases the window-sized colour one): the configuration draws nothing
    // and has no primary surface, whatever depth it still holds; only depth bound alone on
    // purpose is the primary surface.
    if (targetWithheld_[0]) {
        return false;
    }
    if (depthStencilSurface_.valid()) {
        desc = depthStencilSurface_.getDesc();
        // Depth alone on purpose needs a device that binds it; a colour target the device's state
        // withheld (a failed reset keeps the fixed-size depth and drops the window-sized colour)
        // leaves it alone without a caller asking for it, as `getRenderTarget` reads it.
        RQ_ASSERT_TEXT(deviceBindsDepthStencilOnly() || targetWithheld_[0],
                       "Tavi::rc().supportsBindDepthStencilOnly()");
        for (uint32_t rtIndex = 1; rtIndex < ari::MAX_CONCURRENT_RTS; ++rtIndex) {
            RQ_ASSERT(!getRenderTarget(rtIndex).valid());
        }
        return true;
    }
    return false;
}

} // namespace Tavi
