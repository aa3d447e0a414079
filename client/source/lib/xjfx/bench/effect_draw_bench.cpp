// Draw cost of a pass against the size of its effect image. The image grows with n selection
// variables; the pass's pixel shader has 128 sampler bindings, each chosen by a selection program,
// and the binding's selection value makes the sampler program choose none, so every draw of the
// pass is skipped. A draw that searched every selection variable's candidates once per sampler
// binding, and resolved the skipped pass again at every draw, would grow with the image times the
// bindings at every draw; the complexity fit printed after the family says how the time grows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../fuzz/effect_draw.hpp"
#include "../tests/effect_fixtures.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/effect_samples.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/evaluate_graphics_params.hpp"

namespace {

using meshfold::testing::EffectImageWriter;
using meshfold::testing::ShaderBlobBinding;
using meshfold::testing::ShaderBlobWriter;

EffectImageWriter manyVariables(uint32_t n) {
    EffectImageWriter w = meshfold::testing::selectionDrawEffect();
    // Every further variable reads the same selection word and has its own value slot.
    for (uint32_t v = 1; v < n; ++v)
        w.selectionVariables.push_back({0, 4, v, meshfold::testing::u32s({0, 1})});
    std::vector<ShaderBlobBinding> samplers;
    for (uint32_t slot = 0; slot < 128; ++slot)
        samplers.push_back({meshfold::testing::KIND_SAMPLER, 1, slot});
    ShaderBlobWriter pixel;
    pixel.bindings = samplers;
    w.shaders[1] = pixel.bytes();
    return w;
}

void BM_DrawOfASkippedPass(benchmark::State& state) {
    const std::string bytes = manyVariables(static_cast<uint32_t>(state.range(0))).bytes();
    xjfx_test::FakeRenderContext renderContext;
    xjfx_test::TestHost host(renderContext);
    Xjfx::Effect effect(&renderContext, "bench");
    if (effect.init(&host, bytes.data(), bytes.size()) != 0) {
        state.SkipWithError("the image was refused");
        return;
    }
    std::unique_ptr<Xjfx::EffectBinding> binding = effect.createEffectBinding();
    const uint32_t value = 1; // the sampler program's result lies past the sampler table
    binding->shaderParamBuffers[0].copyIntoBuffer(0, &value, sizeof(value));
    binding->setTechnique(effect.getTechniqueByName("Sampled"));
    meshfold::fuzz::DrawContext context(host);
    Xjfx::EvaluateGraphicsParams params;
    params.setPrimitiveType(ari::PrimitiveType::TRIANGLE_LIST);
    params.generateHashInternal();
    const ari::FrameBuffer frameBuffer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            effect.evaluateGraphics(binding->curTech_, binding->curPass_, binding.get(), context, params, frameBuffer));
    }
    state.SetComplexityN(static_cast<int64_t>(bytes.size()));
    state.counters["image_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DrawOfASkippedPass)->RangeMultiplier(4)->Range(256, 16384)->Complexity();

} // namespace
