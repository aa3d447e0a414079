// Tavi::TargetHeld: what a transfer, a clear, a mip generation or a whole-texture copy takes from a
// target (a level of a texture, a view, or the whole texture, each with shared owners), together
// with the record of the target that handed it out, read with it under the target's lock. A target
// hands out the empty value while it has no texture, and its record says why (waiting for a walk,
// refused by the device); the command judges a missing one on its one reading of the device's state
// through `withheldFor`, as a binding judges a missing view. A withheld one makes the command do
// nothing; only one missing with nothing to excuse it is the caller's error. What is held is
// reached only through that judgment.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <utility>

#include "ari/texture_sub_resource.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/device/device_state.hpp"
#include "tavi/render_targets/render_target_configuration.hpp"
#include "tavi/textures/held_view.hpp"

namespace Tavi {

template <class Held>
class TargetHeld {
public:
    // Nothing held, nothing asked of a target.
    TargetHeld() = default;
    // A view, texture or level the caller holds itself (or a configuration's own view): nothing was
    // asked of a target, so a missing one is judged by the device's state alone.
    explicit TargetHeld(Held held) : held_(std::move(held)) {}
    // A level of a texture the caller holds itself, judged the same way.
    TargetHeld(std::shared_ptr<ari::Texture> texture, uint32_t level,
               uint32_t set) requires std::same_as<Held, ari::HeldTextureSubResource>
        : held_(std::move(texture), level, set) {}

    bool valid() const {
        if constexpr (std::same_as<Held, ari::HeldTextureSubResource>) {
            return held_.valid();
        } else {
            return held_.get() != nullptr;
        }
    }
    TargetRecord record() const { return record_; }

    // What is held as the command takes it, judged on the command's one reading of the device's
    // state: null when it is missing and withheld (the target waits for a walk, the device refused
    // it, or the device gives no views in `state`), and the command records nothing. Missing
    // otherwise, it is the caller's error (fatal, with `assertion`).
    const Held* takenIn(DeviceState state, const char* assertion) const {
        if (valid()) {
            return &held_;
        }
        RQ_ASSERT_TEXT(withheldFor(state, record_), assertion);
        return nullptr;
    }

    // A staging level as a transfer takes it: an empty one where the transfer needs none is no
    // staging level (the empty sub-resource); otherwise judged as `takenIn` judges it.
    const Held* stagingTakenIn(DeviceState state, bool needed,
                               const char* assertion) const requires std::same_as<Held, ari::HeldTextureSubResource> {
        if (!valid() && !needed) {
            return &held_;
        }
        return takenIn(state, assertion);
    }

    // A level of the texture held, with the record of the target that handed the texture out (a
    // copy's destination level taken from a whole-texture hand-out).
    TargetHeld<ari::HeldTextureSubResource>
    levelOf(uint32_t level, uint32_t set) const requires std::same_as<Held, std::shared_ptr<ari::Texture>> {
        return TargetHeld<ari::HeldTextureSubResource>(
            valid() ? ari::HeldTextureSubResource(held_, level, set) : ari::HeldTextureSubResource(), record_);
    }

private:
    friend class RenderTarget;
    friend class CubeRenderTarget;
    template <class>
    friend class TargetHeld;
    TargetHeld(Held held, TargetRecord record) : held_(std::move(held)), record_(record) {}

    Held held_;
    TargetRecord record_ = TargetRecord::NOTHING_ASKED;
};

// A level of a texture, as read-backs, copies, resolves and updates take it.
using HeldSurface = TargetHeld<ari::HeldTextureSubResource>;
template <class View>
using TargetView = TargetHeld<HeldView<View>>;
using TargetTexture = TargetHeld<std::shared_ptr<ari::Texture>>;

} // namespace Tavi
