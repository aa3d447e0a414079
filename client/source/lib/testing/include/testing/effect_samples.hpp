// Test fixtures: sample compiled effects made with the effect image writer (one that uses every
// section, one of typed parameters and annotations of every value type), shared by the effect runtime's tests and the
// fuzz seed maker.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "testing/effect_image_writer.hpp"

namespace meshfold::testing {

inline std::string u32s(std::initializer_list<uint32_t> values) {
    std::string bytes;
    for (uint32_t value : values) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return bytes;
}

inline std::string f32s(std::initializer_list<float> values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

inline constexpr uint32_t KIND_SAMPLER = 1;
inline constexpr uint32_t KIND_SRV = 2;
inline constexpr uint32_t KIND_UAV = 3;
inline constexpr uint32_t KIND_UNIFORM_BUFFER = 4;

// Types: 0 "float4" (16 bytes), 1 "float", 2 struct "Light" {float4 color; float range},
// 3 "Texture2D" (shader resource), 4 "RWBuffer" (unordered access). Uniform buffers:
// "$Selection" {sel}, "Material" {tint, scale : SCALE}, shared "Shared" {viewProj[4]}. One
// selection variable with candidates 0, 1, 2 and a program picking entries 0..2 of a table.
// Techniques "Shadow" and "Color", each one pass with a vertex and a pixel shader. One sampler,
// two render states, two annotation lists.
inline EffectImageWriter richEffect() {
    EffectImageWriter w;
    w.types = {
        {"float4", 3, 2, 4, 1, 16, {}},
        {"float", 3, 1, 1, 1, 4, {}},
        {"Light", 0, 5, 0, 0, 32, {{0, "color", {}, 0, 0}, {0, "range", {}, 1, 16}}},
        {"Texture2D", 5, 1, 1, 1, 0, {}},
        {"RWBuffer", 6, 1, 1, 1, 0, {}},
    };
    w.uniformBuffers = {
        {0, "$Selection", -1, {{0, "sel", {}, 1, 0}}, std::string(16, '\0')},
        {0, "Material", 0, {{0, "tint", {}, 0, 0}, {0, "scale", "SCALE", 1, 16, 1, 0, 1}}, std::string(32, '\x01')},
        {1, "Shared", -1, {{0, "viewProj", "ViewProjection", 0, 0, 4}}, std::string(64, '\0')},
    };
    w.selectionVariables = {{0, 4, 0, u32s({0, 1, 2})}};
    w.shaderResourceViews = {{0, "diffuse", {}, -1, 3, 1}};
    w.unorderedAccessViews = {{0, "output", {}, -1, 4, 1}};
    w.resourceLists.samplers = {0};
    w.resourceLists.shaderResourceViews = {0};
    w.resourceLists.unorderedAccessViews = {0};
    w.resourceLists.uniformBuffers = {0, 1, 2};
    w.resourceLists.renderStates = {0, 0x10000};
    w.resourceLists.shaders = {0, 1, 0x10000};
    EffectPass shadowPass{"p0"};
    shadowPass.renderState = 1;
    shadowPass.vertexShader = 0;
    shadowPass.pixelShader = 2;
    EffectPass colorPass{"p0"};
    colorPass.renderState = 0;
    colorPass.vertexShader = 0;
    colorPass.pixelShader = 1;
    w.techniques = {{"Shadow", -1, {shadowPass}}, {"Color", 1, {colorPass}}};
    w.samplers = {EffectSampler{}};
    w.renderStates = {std::string(32, '\x11'), std::string(32, '\x22')};
    ShaderBlobWriter vs;
    vs.bindings = {{KIND_UNIFORM_BUFFER, 1, 0}, {KIND_SRV, 0, 2}, {KIND_SAMPLER, 0, 0}};
    ShaderBlobWriter ps;
    ps.bindings = {{KIND_UAV, 0, 1}};
    w.shaders = {vs.bytes(), ps.bytes()};
    w.annotationLists = {{{"UIName", 5, std::string("ab", 3)}, {"min", 1, u32s({7})}},
                         {{{}, 6, std::string(16, '\x3f')}}};
    // Length 16: magic, result table at byte 0, one pair {multiplier 1, slot 0}.
    w.selectionPrograms = u32s({16, 0xAABBCCDD, 0, 1, 0});
    w.selectionTables = u32s({0, 1, 0});
    return w;
}

// Types 0 "float", 1 "float4", 2 "float4x4", 3 struct "Pair" {a, b}, 4 "Texture2D", 5 "RWTexture",
// 6 "float3".
inline EffectImageWriter typedEffect() {
    EffectImageWriter w;
    w.types = {
        {"float", 3, 1, 1, 1, 4, {}},     {"float4", 3, 2, 4, 1, 16, {}},
        {"float4x4", 3, 3, 4, 4, 64, {}}, {"Pair", 0, 5, 0, 0, 8, {{0, "a", {}, 0, 0}, {0, "b", {}, 0, 4}}},
        {"Texture2D", 5, 1, 1, 1, 0, {}}, {"RWTexture", 6, 1, 1, 1, 0, {}},
        {"float3", 3, 2, 3, 1, 12, {}},
    };
    return w;
}

// Buffer "Mat": scale float @0 (annotation list 1), tint float4 @16, colors float4[3] @32,
// weights float[4] with stride 12 @80, pair @144, dir float3 @160, last float @172 (the end).
// Buffer "Tail": spread float[2] with stride 28, whose last stride passes the buffer's end.
// Technique "Main" (two passes) and the view "diffuse" carry annotation list 0, one annotation of
// every value type; "scale" carries list 1, a string and a value type outside the format's list.
inline EffectImageWriter parameterEffect() {
    EffectImageWriter w = typedEffect();
    std::string mat = f32s({0.5f, 0, 0, 0, 1, 2, 3, 4});
    mat += std::string(48, '\x01');
    mat += f32s({10, 0, 0, 0, 11, 0, 0, 0, 12, 0, 0, 0, 13, 0, 0, 0});
    mat += f32s({5, 6, 0, 0, 7, 8, 9, 42});
    w.uniformBuffers = {
        {0,
         "Mat",
         -1,
         {{0, "scale", {}, 0, 0, 1, 0, 1},
          {0, "tint", "TINT", 1, 16},
          {0, "colors", {}, 1, 32, 3},
          {0, "weights", {}, 0, 80, 4, 12},
          {0, "pair", {}, 3, 144},
          {0, "dir", {}, 6, 160},
          {0, "last", {}, 0, 172}},
         mat},
        {0, "Tail", -1, {{0, "spread", {}, 0, 0, 2, 28}}, std::string(36, '\0')},
    };
    w.shaderResourceViews = {{0, "diffuse", {}, 0, 4, 1}};
    w.unorderedAccessViews = {{0, "output", {}, -1, 5, 1}};
    w.techniques = {{"Main", 0, {EffectPass{"p0"}, EffectPass{"p1"}}}};
    w.annotationLists = {{{"count", 1, u32s({7})},
                          {"limit", 2, u32s({9})},
                          {"gain", 3, f32s({1.5f})},
                          {"on", 4, u32s({1})},
                          {"label", 5, std::string("abc", 4)},
                          {"axis", 6, f32s({1, 2, 3, 4})},
                          {"none", 0, ""}},
                         {{"UIName", 5, std::string("Scale", 6)}, {"odd", 0xFFFFFFFF, ""}}};
    return w;
}

// Types 0 "float4", 1 "float". Buffers "$Selection" {sel} (candidates 0 and 1) and "Material"
// {tint}. Sampler list {0, program at 20}; shader list {0, 1, 2, 3, 4, program at 0}. The program at
// 0 chooses shader 1 for sel 0 and 5 (past the shader table) for sel 1; the one at 20 chooses
// sampler 0 for sel 0 and 3 (past the sampler table) for sel 1. Shaders: 0 vertex (Material in slot
// 0, sampler entry 0 in slot 0), 1 pixel (sampler entry 1 in slot 0), 2 compute, 3 hull, 4 domain.
// Techniques, in image order: "Draw" {vs 0, ps by program}, "Sampled" {vs 0, ps 1}, "Compute"
// {cs 2}, "Tess" {vs 0, hs 3, ds 4, ps 1}. Every pass draws (or dispatches) with sel 0; with sel 1
// "Draw" and "Sampled" resolve to nothing.
inline EffectImageWriter selectionDrawEffect() {
    EffectImageWriter w;
    w.types = {{"float4", 3, 2, 4, 1, 16, {}}, {"float", 3, 1, 1, 1, 4, {}}};
    w.uniformBuffers = {{0, "$Selection", -1, {{0, "sel", {}, 1, 0}}, std::string(16, '\0')},
                        {0, "Material", -1, {{0, "tint", {}, 0, 0}}, std::string(16, '\0')}};
    w.selectionVariables = {{0, 4, 0, u32s({0, 1})}};
    w.samplers = {EffectSampler{}};
    w.resourceLists.samplers = {0, 0x10000 + 20};
    w.resourceLists.uniformBuffers = {0, 1};
    w.resourceLists.shaders = {0, 1, 2, 3, 4, 0x10000};
    w.selectionPrograms = u32s({16, 0xAABBCCDD, 0, 1, 0, 16, 0xAABBCCDD, 8, 1, 0});
    w.selectionTables = u32s({1, 5, 0, 3});
    const auto blob = [](std::vector<ShaderBlobBinding> bindings) {
        ShaderBlobWriter writer;
        writer.bindings = std::move(bindings);
        return writer.bytes();
    };
    w.shaders = {blob({{KIND_UNIFORM_BUFFER, 1, 0}, {KIND_SAMPLER, 0, 0}}), blob({{KIND_SAMPLER, 1, 0}}), blob({}),
                 blob({}), blob({})};
    EffectPass draw{"p0"};
    draw.vertexShader = 0;
    draw.pixelShader = 5;
    EffectPass sampled{"p0"};
    sampled.vertexShader = 0;
    sampled.pixelShader = 1;
    EffectPass compute{"p0"};
    compute.computeShader = 2;
    EffectPass tess = sampled;
    tess.hullShader = 3;
    tess.domainShader = 4;
    w.techniques = {{"Draw", -1, {draw}}, {"Sampled", -1, {sampled}}, {"Compute", -1, {compute}}, {"Tess", -1, {tess}}};
    return w;
}

} // namespace meshfold::testing
