// Test fixtures: the five compiled effects the renderer's fullscreen quad loads at device creation,
// made with the effect image writer. Each has the techniques and parameters the quad looks up by
// name; every technique has one pass with a vertex and a pixel shader that use all of the
// effect's values and views, so that each parameter can be written into a binding.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "testing/effect_image_writer.hpp"
#include "testing/effect_samples.hpp"

namespace meshfold::testing {

// A value parameter of a quad effect: its name and its type of `quadEffect`'s table.
struct QuadValue {
    const char* name;
    uint32_t type;
};

// Types of the quad effects: 0 "float", 1 "float4", 2 "int", 3 "bool", 4 "Texture2D".
inline constexpr uint32_t QUAD_FLOAT = 0;
inline constexpr uint32_t QUAD_FLOAT4 = 1;
inline constexpr uint32_t QUAD_INT = 2;
inline constexpr uint32_t QUAD_BOOL = 3;

// An effect with the named techniques of `passes` passes each, the values in one uniform buffer
// "QuadParams" (each on its own 16-byte row) and the views (Texture2D).
inline EffectImageWriter quadEffect(const std::vector<const char*>& techniques, const std::vector<QuadValue>& values,
                                    const std::vector<const char*>& views, uint32_t passes = 1) {
    EffectImageWriter w;
    w.types = {
        {"float", 3, 1, 1, 1, 4, {}}, {"float4", 3, 2, 4, 1, 16, {}},   {"int", 1, 1, 1, 1, 4, {}},
        {"bool", 4, 1, 1, 1, 4, {}},  {"Texture2D", 5, 1, 1, 1, 0, {}},
    };
    ShaderBlobWriter vertexShader;
    ShaderBlobWriter pixelShader;
    if (!values.empty()) {
        EffectUniformBuffer buffer{0, "QuadParams", -1, {}, std::string(16 * values.size(), '\0')};
        for (size_t i = 0; i != values.size(); ++i) {
            buffer.variables.push_back({0, values[i].name, {}, values[i].type, static_cast<uint32_t>(16 * i)});
        }
        w.uniformBuffers.push_back(buffer);
        w.resourceLists.uniformBuffers = {0};
        vertexShader.bindings.push_back({KIND_UNIFORM_BUFFER, 0, 0});
        pixelShader.bindings.push_back({KIND_UNIFORM_BUFFER, 0, 0});
    }
    for (size_t i = 0; i != views.size(); ++i) {
        w.shaderResourceViews.push_back({0, views[i], {}, -1, 4, 1});
        w.resourceLists.shaderResourceViews.push_back(static_cast<int32_t>(i));
        pixelShader.bindings.push_back({KIND_SRV, static_cast<int32_t>(i), static_cast<uint32_t>(i)});
    }
    w.shaders = {vertexShader.bytes(), pixelShader.bytes()};
    w.resourceLists.shaders = {0, 1};
    for (const char* technique : techniques) {
        EffectTechnique record{technique, -1, {}};
        for (uint32_t pass = 0; pass != passes; ++pass) {
            EffectPass p{("p" + std::to_string(pass)).c_str()};
            p.vertexShader = 0;
            p.pixelShader = 1;
            record.passes.push_back(p);
        }
        w.techniques.push_back(record);
    }
    return w;
}

// What a quad effect holds: its techniques, its values and its views.
struct QuadEffectParts {
    std::vector<const char*> techniques;
    std::vector<QuadValue> values;
    std::vector<const char*> views;
};

inline EffectImageWriter quadEffect(const QuadEffectParts& parts) {
    return quadEffect(parts.techniques, parts.values, parts.views);
}

inline QuadEffectParts quadClearParts() {
    return {{"clear_channel", "clear_depth", "draw_texture"},
            {{"g_color", QUAD_FLOAT4},
             {"g_depth", QUAD_FLOAT},
             {"g_textureFilter", QUAD_INT},
             {"g_textureAutoMip", QUAD_BOOL},
             {"g_textureScaleAndOffset", QUAD_FLOAT4},
             {"g_textureMipLevel", QUAD_FLOAT}},
            {"g_srcTexture"}};
}

inline QuadEffectParts depthResolveParts() {
    return {{"resolve_depth", "resolve_depth_and_normal"}, {}, {"g_msDepthTexture", "g_msNormalTexture"}};
}

inline QuadEffectParts stencilTextureParts() {
    return {{"draw_stenciled_texture"},
            {{"g_multisampledStencil", QUAD_BOOL},
             {"g_backgroundColor", QUAD_FLOAT4},
             {"g_includeStencilBits", QUAD_INT},
             {"g_includeStencilZero", QUAD_INT}},
            {"g_srcTexture", "g_stencil", "g_stencilMS"}};
}

inline QuadEffectParts depthUnpackParts() { return {{"depth_unpack"}, {}, {"hardwareDepth"}}; }

inline EffectImageWriter quadClearEffect() { return quadEffect(quadClearParts()); }

inline EffectImageWriter depthResolveEffect() { return quadEffect(depthResolveParts()); }

inline EffectImageWriter stencilTextureEffect() { return quadEffect(stencilTextureParts()); }

inline EffectImageWriter depthUnpackEffect() { return quadEffect(depthUnpackParts()); }

inline EffectImageWriter depthBinocularMaskEffect() { return quadEffect({"depth_binocular_mask"}, {}, {}); }

// The five effects under the source names the quad loads them by.
inline std::vector<std::pair<std::string, EffectImageWriter>> fullscreenQuadEffects() {
    return {
        {"shaders/std_effects/xj_quad_clear.fx", quadClearEffect()},
        {"shaders/std_effects/depth_resolve.fx", depthResolveEffect()},
        {"shaders/std_effects/xj_stencil_texture.fx", stencilTextureEffect()},
        {"shaders/std_effects/depth_unpack.fx", depthUnpackEffect()},
        {"shaders/std_effects/depth_binocular_mask.fx", depthBinocularMaskEffect()},
    };
}

} // namespace meshfold::testing
