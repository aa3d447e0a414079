// Test fixture: an effect loaded from a writer-made image, without a host, with the fake render
// context of the effect fixtures or none.
#pragma once

#include <cstdint>
#include <string>

#include "effect_fixtures.hpp"
#include "testing/effect_image_writer.hpp"
#include "xjfx/effect.hpp"

namespace xjfx_test {

struct LoadedEffect {
    explicit LoadedEffect(const meshfold::testing::EffectImageWriter& w, bool withDevice = false)
        : bytes(w.bytes()), effect(withDevice ? &renderContext : nullptr, "effect") {
        status = effect.init(nullptr, bytes.data(), bytes.size());
    }
    FakeRenderContext renderContext;
    std::string bytes;
    Xjfx::Effect effect;
    int32_t status = 0;
};

} // namespace xjfx_test
