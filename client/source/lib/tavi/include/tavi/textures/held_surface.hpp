// Tavi::HeldSurface: a level of a texture with a shared owner of the texture, as read-backs, copies,
// resolves and updates take it, together with the record of the target that handed it out. A target
// hands out an empty surface while it has no texture, and its record says why (waiting for a walk,
// refused by the device); a transfer judges a missing surface on its one reading of the device's
// state through `withheldFor`, as a binding judges a missing view. A withheld surface makes the
// transfer do nothing; only a surface missing with nothing to excuse it is the caller's error. The
// sub-resource is reached only through that judgment.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "ari/texture_sub_resource.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/device/device_state.hpp"
#include "tavi/render_targets/render_target_configuration.hpp"
#include "tavi/textures/held_view.hpp"

namespace Tavi {

class HeldSurface {
public:
    // No surface, nothing asked of a target.
    HeldSurface() = default;
    // A level of a texture the caller holds itself: nothing was asked of a target, so a missing one
    // is judged by the device's state alone.
    HeldSurface(std::shared_ptr<ari::Texture> texture, uint32_t level, uint32_t set)
        : surface_(std::move(texture), level, set) {}

    bool valid() const { return surface_.valid(); }
    TargetRecord record() const { return record_; }

    // The surface as a transfer takes it, judged on the transfer's one reading of the device's state:
    // the held sub-resource; null when it is missing and withheld (the target waits for a walk, the
    // device refused it, or the device gives no views in `state`), and the transfer does nothing.
    // Missing otherwise, it is the caller's error (fatal, with `assertion`).
    const ari::HeldTextureSubResource* takenIn(DeviceState state, const char* assertion) const {
        if (surface_.valid()) {
            return &surface_;
        }
        RQ_ASSERT_TEXT(withheldFor(state, record_), assertion);
        return nullptr;
    }

    // A staging level as a transfer takes it: an empty one where the transfer needs none is no
    // staging level (the empty sub-resource); otherwise judged as `takenIn` judges it.
    const ari::HeldTextureSubResource* stagingTakenIn(DeviceState state, bool needed, const char* assertion) const {
        if (!surface_.valid() && !needed) {
            return &surface_;
        }
        return takenIn(state, assertion);
    }

private:
    friend class RenderTarget;
    friend class CubeRenderTarget;
    // A target's surface with the target's record, read together under the target's lock.
    HeldSurface(ari::HeldTextureSubResource surface, TargetRecord record)
        : surface_(std::move(surface)), record_(record) {}

    ari::HeldTextureSubResource surface_;
    TargetRecord record_ = TargetRecord::NOTHING_ASKED;
};

// A view or a whole texture as a clear, a mip generation or a whole-texture copy takes it, with the
// record of the target that handed it out, read together under the target's lock; judged as
// `HeldSurface` is judged, and reached only through that judgment.
template <class Held>
class TargetHeld {
public:
    // Nothing held, nothing asked of a target.
    TargetHeld() = default;
    // A view or texture the caller holds itself (or a configuration's own view): nothing was asked
    // of a target, so a missing one is judged by the device's state alone.
    explicit TargetHeld(Held held) : held_(std::move(held)) {}

    bool valid() const { return held_.get() != nullptr; }
    TargetRecord record() const { return record_; }

    // The view or texture as the command takes it, judged on the command's one reading of the
    // device's state: null when it is missing and withheld, and the command records nothing.
    // Missing otherwise, it is the caller's error (fatal, with `assertion`).
    const Held* takenIn(DeviceState state, const char* assertion) const {
        if (valid()) {
            return &held_;
        }
        RQ_ASSERT_TEXT(withheldFor(state, record_), assertion);
        return nullptr;
    }

private:
    friend class RenderTarget;
    friend class CubeRenderTarget;
    TargetHeld(Held held, TargetRecord record) : held_(std::move(held)), record_(record) {}

    Held held_;
    TargetRecord record_ = TargetRecord::NOTHING_ASKED;
};

template <class View>
using TargetView = TargetHeld<HeldView<View>>;
using TargetTexture = TargetHeld<std::shared_ptr<ari::Texture>>;

} // namespace Tavi
