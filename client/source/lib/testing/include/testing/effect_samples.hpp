// Test fixtures: a sample compiled effect made with the effect image writer that uses every
// section, shared by the effect runtime's tests and the fuzz seed maker.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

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

} // namespace meshfold::testing
