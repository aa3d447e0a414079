// Tavi::RenderTargetConfiguration: the surfaces a draw writes to (up to four render targets and a
// depth-stencil surface) with the viewport and the scissor rectangle. It keeps shared owners of
// the bound views, so that their textures and views live while bound, and in step with them the
// render API's frame buffer of raw view pointers that command lists and the device read. Binding
// render target 0, or a depth-stencil surface while slot 0 is empty, sets viewport and scissor to
// the surface's full size. Each binding judges its view by one reading of the device's state: a
// target's view is read together with the state under the target's own lock (`ViewForBinding`),
// so that a view a walk has not made yet is never judged by a state read after the walk ended; a
// view the caller read itself is judged by the state read when it is bound. The slot keeps whether
// the view is missing because the device had none to give then (its objects released, lost or not
// made yet); the frame buffer carries that excuse, and a missing view is judged by it later without
// reading the state again; while a walk drops or makes the device's objects a binding keeps no view
// at all, and the slot reads withheld. Each slot keeps the count of view-dropping walks read with
// its view: once a later walk has dropped the device objects' views (a release, a reset, a lost
// device made again), the views held are of objects gone or of an earlier device. A render command
// context decides that once per use, under its walk lock (a configuration set on it is withheld, as
// the walk leaves its own, and a clear with it records nothing), until the holder binds again.
// Plain data: changed only by its holder, no lock (a render command context holds its own under
// its walk lock).
#pragma once

#include <array>
#include <cstdint>

#include "ari/frame_buffer.hpp"
#include "ari/resource_format.hpp"
#include "ari/texture_sub_resource.hpp"
#include "ari/types.hpp"
#include "tavi/device/device_state.hpp"

namespace Tavi {
class CubeRenderTarget;
class RenderTarget;

// Why a target hands out the view it hands out, as the target's own record says.
enum class TargetRecord {
    // Its texture and views stand.
    MADE,
    // Nothing to bind: no target, or one never described (or a view the caller took itself).
    NOTHING_ASKED,
    // Described and not made yet: no device selected, a size that comes to 0 for the window now,
    // or a creation the device refused; the next walk or `ensureAllocated` makes it.
    WAITING_FOR_A_WALK,
    // The usable device refused it (its sample count unsupported, or the texture refused without
    // a loss): withheld until a later allocation makes it.
    REFUSED_BY_THE_DEVICE,
};

// A target's view as a binding takes it: the view (empty while the target has none), the device's
// state as the borrow read it and the target's own record, read together under the target's lock.
template <class View>
struct ViewForBinding {
    ari::SharedTextureSubResource<View> surface;
    DeviceReading state;
    TargetRecord record;
};

// Whether a missing view or surface is withheld (the binding or transfer records nothing and every
// use of it draws nothing) rather than a caller's error: the device gave no views in `state`, or
// the target records why it has none.
constexpr bool withheldFor(DeviceState state, TargetRecord record) {
    switch (record) {
    case TargetRecord::MADE:
    case TargetRecord::NOTHING_ASKED:
        return !givesViews(state);
    case TargetRecord::WAITING_FOR_A_WALK:
    case TargetRecord::REFUSED_BY_THE_DEVICE:
        return true;
    }
    return true;
}
// The same judgement on a borrow's reading: with no render context reachable, every missing view
// is withheld.
constexpr bool withheldFor(DeviceReading reading, TargetRecord record) {
    return reading.answer(true, [record](DeviceState state) { return withheldFor(state, record); });
}
template <class View>
bool isWithheld(const ViewForBinding<View>& view) {
    return !view.surface.valid() && withheldFor(view.state, view.record);
}

class RenderTargetConfiguration {
public:
    using RenderTargetSurface = ari::SharedTextureSubResource<ari::RenderTargetView>;
    using DepthStencilSurface = ari::SharedTextureSubResource<ari::DepthStencilView>;

    // Nothing bound; the frame buffer in its default state.
    RenderTargetConfiguration() = default;
    RenderTargetConfiguration(const RenderTargetConfiguration& other);
    RenderTargetConfiguration& operator=(const RenderTargetConfiguration& other);
    // Goes on any thread in any state of the device: its views take the deletion road of every
    // holder of views, which alone decides whether a device still defers them.
    ~RenderTargetConfiguration();

    void swap(RenderTargetConfiguration& other);
    // No render target and no depth-stencil surface bound.
    bool empty() const;
    // The frame buffer back to its default state, every binding released.
    void invalidate();
    // Every binding released by a device walk that takes the views: the frame buffer carries the
    // excuse (the views withheld), so that a draw skips it until its holder binds again.
    void withhold();

    // Binds a view to a slot (below ari::MAX_CONCURRENT_RTS); an empty sub-resource unbinds it.
    void setRenderTarget(uint32_t index, const RenderTargetSurface& surface);
    // The target's render-target view of `level` (face 0, element 0); null unbinds the slot.
    void setRenderTarget(uint32_t index, const RenderTarget* rt, uint32_t level);
    // The cube target's render-target view of the face's `level`. Needs a target, and a device
    // that exists when a render context is reachable (without one the binding keeps nothing and
    // reads withheld); slot 0 must get a valid view unless it is withheld.
    void setRenderTarget(uint32_t index, const CubeRenderTarget* rt, ari::CubeMapFace face, uint32_t level);
    // Binds the depth-stencil view; an empty sub-resource unbinds it. Needs a device that exists
    // when a render context is reachable (without one the binding keeps nothing and reads withheld).
    void setDepthStencilSurface(const DepthStencilSurface& surface);
    // The target's depth-stencil view of `level` (face 0, element 0); null unbinds it.
    void setDepthStencilSurface(const RenderTarget* rt, uint32_t level);

    // A slot's binding. Without render target 0 the device must be able to bind a depth-stencil
    // surface alone.
    const RenderTargetSurface& getRenderTarget(uint32_t index) const;
    const DepthStencilSurface& getDepthStencilSurface() const { return depthStencilSurface_; }

    // The description of render target 0, else of the depth-stencil surface (then no other slot
    // may be bound); false, leaving `desc` alone, when neither is bound.
    bool getPrimarySurfaceDesc(ari::SurfaceDesc& desc) const;

    const ari::Viewport& getViewPort() const { return frameBuffer_.getViewport(); }
    void setViewPort(const ari::Viewport& viewport) { frameBuffer_.setViewport(viewport); }
    const ari::Rect& getScissorRect() const { return frameBuffer_.getScissorRect(); }
    void setScissorRect(const ari::Rect& rect) { frameBuffer_.setScissorRect(rect); }
    // The frame buffer's one-byte flag, carried along with it; setting it keeps the hash.
    bool getFrameBufferFlag() const { return frameBuffer_.getCompatibilityFlag(); }
    void setFrameBufferFlag(bool flag) { frameBuffer_.setCompatibilityFlag(flag); }

    // The device's state as a binding reads it through the borrow: no context is its own answer,
    // under which every binding keeps nothing and reads withheld.
    static DeviceReading stateAtBinding();

    // The frame buffer the recording reads (its hash is brought up to date there).
    const ari::FrameBuffer& frameBuffer() const { return frameBuffer_; }
    ari::FrameBuffer& frameBuffer() { return frameBuffer_; }

    // Whether a view held was read before a walk that has dropped the device objects' views since:
    // read once per use by the render command context, which records nothing with such views.
    bool holdsViewsOfAnEarlierWalk() const;
    // Withheld (as a walk leaves it) when it holds views of an earlier walk.
    void withholdViewsOfAnEarlierWalk();

private:
    // Viewport (keeping its maxZ) and scissor over the whole of a w x h surface.
    void resetToFullSize(uint32_t width, uint32_t height);
    void releaseBindings();
    // The frame buffer's excuse: some slot's view is missing because the device gave none.
    void markWithheld();
    // The one road of every binding: the view judged by the state read with it.
    void bindRenderTarget(uint32_t index, const ViewForBinding<ari::RenderTargetView>& view);
    void bindDepthStencil(const ViewForBinding<ari::DepthStencilView>& view);

    std::array<RenderTargetSurface, ari::MAX_CONCURRENT_RTS> renderTarget_{};
    DepthStencilSurface depthStencilSurface_;
    // Per slot: its view is missing because the device had none to give when it was bound.
    std::array<bool, ari::MAX_CONCURRENT_RTS> targetWithheld_{};
    bool depthStencilWithheld_ = false;
    // Per slot: the view-dropping walks counted when its view was read.
    std::array<uint64_t, ari::MAX_CONCURRENT_RTS> targetWalks_{};
    uint64_t depthStencilWalks_ = 0;
    ari::FrameBuffer frameBuffer_;
};

inline void swap(RenderTargetConfiguration& a, RenderTargetConfiguration& b) { a.swap(b); }

} // namespace Tavi
