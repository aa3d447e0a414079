// Materials and material instances: defaults, the parameters hash, applying values to an effect
// context (uniform-buffer copies changed only when their bytes change, textures into the view
// table), technique choice by id and pass, clones, instances and the live counters.
#include "tavi/materials/material.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "material_fixture.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "tavi/render_context.hpp"
#include "tavi/textures/cube_render_target.hpp"
#include "tavi/textures/render_target.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/effect_samples.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"

using meshfold::testing::f32s;
using meshfold::testing::literalPattern;
using meshfold::testing::logToStandardError;
using meshfold::testing::u32s;
using Tavi::Material;
using Tavi::RenderPass;

// Creates materials from one sample effect and applies them to a render context made per test. The
// checks then look at the effect context's buffer copies, view table and chosen technique, not at
// drawn output.
class TaviMaterial : public MaterialFixture {
protected:
    // "tint" float4 @0 and "scale" float @16 in buffer 0; textures "albedo" (bind 0) and
    // "normals" (bind 1); techniques Color and Shadows with channel type 3; per-instance "offset"
    // float4 and texture "decal".
    static MaterialEffect sample() {
        MaterialEffect m;
        m.value("tint", FLOAT4, 0, MaterialEffect::EDITABLE, nullptr, 1, f32s({1, 2, 3, 4}));
        m.value("scale", FLOAT, 16, MaterialEffect::EDITABLE, nullptr, 1, f32s({0.5f}));
        m.value("offset", FLOAT4, 32, -1, "InstancingStream0", 1, f32s({7, 7, 7, 7}));
        m.texture("albedo");
        m.texture("normals");
        m.texture("decal", -1, "InstancingStream1");
        // One annotation list serves both techniques. Its value 3 comes back in the instance test
        // as a pass channel.
        const int32_t channel = m.annotations({{"channelType", 1, u32s({3})}});
        // A fresh MaterialEffect already has one technique, Color, at index 0; Shadows is added
        // after it.
        m.w.techniques[0].annotationList = channel;
        m.technique("Shadows", channel);
        return m;
    }
    // The sample effect whose Color technique's vertex shader hands the device `code`.
    static MaterialEffect sampleWithVertexShader(const std::string& code) {
        MaterialEffect m = sample();
        meshfold::testing::ShaderBlobWriter vertexShader;
        vertexShader.code = code;
        // The one shader has index 0 in the shader list, in the resource list and in the pass. All
        // three have to agree, or the technique would not find it.
        m.w.shaders = {vertexShader.bytes()};
        m.w.resourceLists.shaders = {0};
        m.w.techniques[0].passes[0].vertexShader = 0;
        return m;
    }

    // An EXPECT, as the function returns a value; a failed creation is reported here and the null
    // pointer still goes back to the test.
    SmartPointer<Material> material(const MaterialEffect& m = sample(), const char* source = MAT) {
        SmartPointer<Material> result = Tavi::MaterialManager::borrow()->create(effectOf(m, source));
        EXPECT_TRUE(result);
        return result;
    }
    auto recorder() { return Tavi::rc().createRenderCommandContext(5, 4, 1024); }

    // Writes four bytes at the property's offset. For a wider property this changes the first
    // component alone: setting tint to 5 turns 1, 2, 3, 4 into 5, 2, 3, 4. The parameters hash is
    // not refreshed.
    static void setFloat(Material& material, const char* name, float value) {
        const Tavi::MaterialProperty* property = material.info()->findProperty(name);
        ASSERT_NE(property, nullptr);
        std::memcpy(&material.values()[property->offset], &value, 4);
    }
};

TEST_F(TaviMaterial, StartsFromTheDefaultsOfItsInfo) {
    // The counter is global and may already include other materials, so the test compares
    // differences and not totals.
    const uint32_t before = Tavi::g_totalMaterials.load();
    SmartPointer<Material> m = material();
    EXPECT_EQ(Tavi::g_totalMaterials.load(), before + 1);
    EXPECT_EQ(m->values(), m->info()->getDefaults().first);
    EXPECT_EQ(m->textures(), m->info()->getDefaults().second);
    // Sixteen bytes of tint and four of scale. The per-instance offset is not part of a material's
    // own values.
    EXPECT_EQ(m->values().size(), 20u);
    EXPECT_EQ(m->sortOrder(), 0);
    // Drops the last reference, which destroys the material and must bring the counter back.
    m = nullptr;
    EXPECT_EQ(Tavi::g_totalMaterials.load(), before);
}

TEST_F(TaviMaterial, ApplyingWritesTheUniformCopyOnlyWhenValuesChange) {
    SmartPointer<Material> m = material();
    const auto context = recorder();
    Tavi::ManagedEffectContext* effectContext = context->getEffectContext(m->info()->effect().get());
    // Keeps the binding for the rest of the test, since copy below is a reference into it.
    const auto held = effectContext->holdBinding(*context);
    Xjfx::ShaderParameterBuffer& copy = held->shaderParamBuffers.at(0);
    // Gives the checks a clean start: creating the context may have marked the copy as changed.
    copy.clearDirty();
    const uint32_t version = copy.getVersion();

    // The defaults are already in the copy: nothing changes.
    EXPECT_EQ(m->applyMaterial(*context), effectContext);
    EXPECT_FALSE(copy.isDirty());
    EXPECT_EQ(copy.getVersion(), version);

    setFloat(*m, "scale", 2.0f);
    m->applyMaterial(*context);
    EXPECT_TRUE(copy.isDirty());
    // One changed value raises the version by exactly one.
    EXPECT_EQ(copy.getVersion(), version + 1);
    // The whole block is compared, to show that the neighbouring tint survived the write to scale.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.getData()), 20), f32s({1, 2, 3, 4, 2.0f}));

    copy.clearDirty();
    // The same values a second time: the bytes match, so neither the dirty mark nor the version
    // moves.
    m->applyMaterial(*context);
    EXPECT_FALSE(copy.isDirty());
    EXPECT_EQ(copy.getVersion(), version + 1);
}

TEST_F(TaviMaterial, ApplyingBindsTexturesAtTheirBindIndex) {
    SmartPointer<Material> m = material();
    SmartPointer<Tavi::BaseTexture> texture(new TagTexture("maps/normals.dds"));
    m->textures()[m->info()->findProperty("normals")->offset] = texture;
    const auto context = recorder();
    Tavi::ManagedEffectContext* effectContext = m->applyMaterial(*context);
    // Albedo has no texture, so its bind index 0 stays null instead of taking the normals view.
    EXPECT_EQ(effectContext->holdBinding(*context)->srvs.at(0), nullptr);
    EXPECT_EQ(effectContext->holdBinding(*context)->srvs.at(1), texture->srvForDrawing().surface.getView().get());
}

// A render target reaches a material only with its record: one whose texture the usable device
// refused or has not made in its state binds nothing, and the technique does not start (its draw
// draws nothing, as a draw into such a target does); a target made is bound and drawn with.
TEST_F(TaviMaterial, ATargetsWithheldViewBindsNothingAndItsDrawDrawsNothing) {
    SmartPointer<Material> m = material();
    SmartPointer<Tavi::BaseTexture>& slot = m->textures()[m->info()->findProperty("normals")->offset];
    const auto context = recorder();
    // The callback that end requires. What it is handed is simply let go.
    const auto keepNothing = [](std::shared_ptr<const void>) {};
    const struct {
        const char* name;
        Xjfx::DeviceAnswer answer;
    } rows[] = {
        {"refused by the usable device", Xjfx::DeviceAnswer::REFUSED},
        {"not made in the device's state", Xjfx::DeviceAnswer::MAKES_NONE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Created with plain new; ownership starts when the loop below puts the pointer into the
        // slot, and the next assignment to the slot releases it.
        auto* target = new Tavi::RenderTarget("rt/withheld");
        // No texture is passed, just the reason why there is none. Both reasons must lead to the
        // same result.
        target->createResourceViews({nullptr, row.answer});
        auto* cube = new Tavi::CubeRenderTarget("cube/withheld");
        cube->createResourceViews({nullptr, row.answer});
        for (Tavi::BaseTexture* texture :
             {static_cast<Tavi::BaseTexture*>(target), static_cast<Tavi::BaseTexture*>(cube)}) {
            slot = SmartPointer<Tavi::BaseTexture>(texture);
            Tavi::ManagedEffectContext* effectContext = m->applyMaterial(*context);
            EXPECT_EQ(effectContext->holdBinding(*context)->srvs.at(1), nullptr);
            // As begin returns false, nothing was started and there is no end to call.
            EXPECT_FALSE(effectContext->begin()) << texture->resourceID();
        }
    }
    auto* made = new Tavi::RenderTarget("rt/made");
    // The slot takes the target before its views exist; the material looks at them when it is
    // applied, not when the texture is assigned.
    slot = SmartPointer<Tavi::BaseTexture>(made);
    made->createResourceViews(Tavi::share(Tavi::rc().createTexture(
        {}, 16, 16, 1, 1, ari::UsageFlags::NONE, ari::BindType::RENDER_TARGET | ari::BindType::SHADER_RESOURCE,
        ari::ResourceFormat::A8R8G8B8, ari::Pool::GPU_READ_WRITE, "rt/made")));
    Tavi::ManagedEffectContext* effectContext = m->applyMaterial(*context);
    // Checked on its own first, because two null pointers would satisfy the comparison that
    // follows.
    ASSERT_NE(effectContext->holdBinding(*context)->srvs.at(1), nullptr);
    EXPECT_EQ(effectContext->holdBinding(*context)->srvs.at(1), made->srvForDrawing().surface.getView().get());
    ASSERT_TRUE(effectContext->begin());
    // A begin that succeeded has to be closed before the context goes away.
    effectContext->end(keepNothing);
}

// An effect the reader accepts but whose drawing context cannot be bound (its own buffer has no
// bytes) leaves the context without views or copies: applying a material with a texture writes
// nothing instead of indexing the missing tables.
TEST_F(TaviMaterial, ApplyingToAContextThatCouldNotBeBoundWritesNothing) {
    // With a texture and no values, the effect's buffer is left without bytes, which is what
    // prevents the binding.
    MaterialEffect m;
    m.texture("albedo");
    SmartPointer<Material> material = Tavi::MaterialManager::borrow()->create(effectOf(m));
    ASSERT_TRUE(material);
    ASSERT_NE(material->info()->findProperty("albedo"), nullptr);
    const auto context = recorder();
    // The context is still returned, so a non-null result does not mean that it is bound. Callers
    // can ask isBound.
    Tavi::ManagedEffectContext* effectContext = material->applyMaterial(*context);
    ASSERT_NE(effectContext, nullptr);
    EXPECT_FALSE(effectContext->isBound());
    EXPECT_TRUE(effectContext->holdBinding(*context)->srvs.empty());
}

// Arrays whose elements are padded to 16 bytes, with their defaults where a compiler puts them
// (each element at the start of its row): the material keeps the packed values, and applying lays
// each element at its row again, the padding untouched.
TEST_F(TaviMaterial, AnArrayWithPaddedElementsCopiesOnlyItsOwnBytes) {
    // Here stride is the padding after an element, not the distance between elements: element size
    // and stride add up to 16 in each case. The rows hold the buffer with its padding, packed
    // holds what the material stores.
    struct Case {
        const char* what;
        uint32_t type;
        uint32_t elementSize;
        uint32_t stride;
        std::vector<float> rows; // the buffer's 64 bytes
        std::vector<float> packed;
    };
    const Case cases[] = {
        {"float weights[4]", FLOAT, 4, 12, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}, {1, 2, 3, 4}},
        {"float2 uv[4]", FLOAT2, 8, 8, {1, 1, 0, 0, 2, 2, 0, 0, 3, 3, 0, 0, 4, 4, 0, 0}, {1, 1, 2, 2, 3, 3, 4, 4}},
        {"float3 dirs[4]",
         FLOAT3,
         12,
         4,
         {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0, 4, 4, 4, 0},
         {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}},
    };
    const auto floatBytes = [](const std::vector<float>& floats) {
        return std::string(reinterpret_cast<const char*>(floats.data()), floats.size() * sizeof(float));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MaterialEffect m;
        m.value("weights", c.type, 0, MaterialEffect::EDITABLE, nullptr, 4);
        // Patched in after the declaration, because the sample writer's value call takes a count
        // but no padding.
        m.w.uniformBuffers[0].variables.back().arrayStride = c.stride;
        m.w.uniformBuffers[0].defaults = floatBytes(c.rows);
        // The type number makes the path different for each case, so that the three effects do not
        // share one source name.
        SmartPointer<Material> weights =
            material(m, (std::string("shaders/") + std::to_string(c.type) + ".fx").c_str());
        // 16, 32 and 48 bytes for the three cases, against 64 in the buffer.
        ASSERT_EQ(weights->values().size(), 4u * c.elementSize);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(weights->values().data()), weights->values().size()),
                  floatBytes(c.packed));
        // The first component of the second element changes; the copy shows it at its row.
        std::vector<float> rows = c.rows;
        // Float 4 is byte 16 of the buffer, the start of the second row, in all three cases.
        rows[4] = 9.0f;
        const float nine = 9.0f;
        // In the packed values the second element starts right after the first: byte 4, 8 or 12.
        // Applying has to carry it from there to byte 16.
        std::memcpy(&weights->values()[c.elementSize], &nine, 4);
        const auto context = recorder();
        const auto held = weights->applyMaterial(*context)->holdBinding(*context);
        const auto& copy = held->shaderParamBuffers.at(0);
        // The comparison below reads 64 bytes, so a shorter copy must stop the test first.
        ASSERT_GE(copy.getDataSize(), 64u);
        // The rows include the zero padding, so a write that ran over an element's end would be
        // noticed.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.getData()), 64), floatBytes(rows));
    }
}

TEST_F(TaviMaterial, TechniquesByIdAndPassFallBackToColor) {
    SmartPointer<Material> m = material();
    const auto context = recorder();
    Tavi::ManagedEffect& effect = *m->info()->effect();
    // Four ways to choose: a pass with its own technique, a pass the effect has none for, a name
    // the effect does not know, and a number that belongs to no technique. The last three must end
    // at Color.
    const struct {
        Tavi::TechniqueId id;
        const char* expected;
    } cases[] = {
        {Tavi::techniqueIdFromPass(RenderPass::Shadows), "Shadows"},
        {Tavi::techniqueIdFromPass(RenderPass::Reflection), "Color"},
        {Tavi::getTechniqueId("NoSuchTechniqueAnywhere"), "Color"},
        {0xFFFFFFFFu, "Color"},
    };
    for (const auto& c : cases) {
        Tavi::ManagedEffectContext* effectContext = m->applyMaterialByTechnique(*context, c.id);
        ASSERT_NE(effectContext, nullptr);
        EXPECT_EQ(effectContext->currentTechnique(), effect.getTechniqueByName(c.expected)) << c.id;
    }
    // Choosing by pass must give the same answers as choosing by the id made from that pass.
    EXPECT_EQ(m->applyMaterialByPass(*context, RenderPass::Shadows)->currentTechnique(),
              effect.getTechniqueByName("Shadows"));
    EXPECT_EQ(m->applyMaterialByPass(*context, RenderPass::ZPrepass)->currentTechnique(),
              effect.getTechniqueByName("Color"));
}

TEST_F(TaviMaterial, WithoutAColorTechniqueNothingIsSelected) {
    MaterialEffect m;
    m.value("scale", FLOAT, 0, MaterialEffect::EDITABLE, nullptr, 1, f32s({0.5f}));
    // Renames the sole technique, so that the effect has Shadows and nothing to fall back to.
    m.w.techniques[0].name = "Shadows";
    SmartPointer<Material> shadowOnly = material(m);
    setFloat(*shadowOnly, "scale", 3.0f);
    const auto context = recorder();
    EXPECT_NE(shadowOnly->applyMaterialByPass(*context, RenderPass::Shadows), nullptr);
    // A null result means that there is nothing to draw with; a caller has to check it before
    // using the context.
    EXPECT_EQ(shadowOnly->applyMaterialByPass(*context, RenderPass::Color), nullptr);
    // The return value reports that no shader was found, and the callback must not have run.
    EXPECT_FALSE(shadowOnly->useVertexShader([](const Xjfx::Shader&) { ADD_FAILURE() << "no shader to use"; }));
    // The values are written all the same.
    const auto held = context->getEffectContext(shadowOnly->info()->effect().get())->holdBinding(*context);
    const auto& copy = held->shaderParamBuffers[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.getData()), 4), f32s({3.0f}));
}

TEST_F(TaviMaterial, ParametersHashFollowsValuesAndTextureObjects) {
    SmartPointer<Material> a = material();
    // Created from the effect that a already uses, so both materials share one info and start with
    // equal hashes.
    SmartPointer<Material> b = Tavi::MaterialManager::borrow()->create(Tavi::ManagedEffectPtr(a->info()->effect()));
    EXPECT_EQ(a->info(), b->info());
    EXPECT_EQ(a->parametersHash(), b->parametersHash());

    // Two separate objects with the same path. The hash has to tell them apart, as it goes by the
    // object and not by the name.
    SmartPointer<Tavi::BaseTexture> first(new TagTexture("maps/rock.dds"));
    SmartPointer<Tavi::BaseTexture> second(new TagTexture("maps/rock.dds"));
    a->textures()[0] = first;
    b->textures()[0] = first;
    // Assigning a texture leaves the stored hash untouched, so each change here is followed by a
    // recompute before the hashes are compared.
    a->recomputeParametersHash();
    b->recomputeParametersHash();
    EXPECT_EQ(a->parametersHash(), b->parametersHash());
    const uint64_t withFirst = b->parametersHash();

    b->textures()[0] = second;
    b->recomputeParametersHash();
    EXPECT_NE(b->parametersHash(), withFirst);
    // The hash has two halves: the lower 32 bits cover the values and the upper 32 the textures.
    // Swapping the texture leaves the lower half alone, and changing scale further down leaves the
    // upper one.
    EXPECT_EQ(b->parametersHash() & 0xFFFFFFFFu, withFirst & 0xFFFFFFFFu);

    setFloat(*a, "scale", 9.0f);
    a->recomputeParametersHash();
    EXPECT_NE(a->parametersHash() & 0xFFFFFFFFu, withFirst & 0xFFFFFFFFu);
    EXPECT_EQ(a->parametersHash() >> 32, withFirst >> 32);
}

TEST_F(TaviMaterial, CloneCopiesSharedPropertiesAndKeepsTheOtherDefaults) {
    SmartPointer<Material> original = material();
    setFloat(*original, "scale", 6.0f);
    SmartPointer<Tavi::BaseTexture> texture(new TagTexture("maps/albedo.dds"));
    original->textures()[original->info()->findProperty("albedo")->offset] = texture;
    original->setSortOrder(12);

    // Shares scale and albedo with the sample, adds extra, and lacks tint and normals.
    MaterialEffect other;
    other.value("extra", FLOAT4, 0, MaterialEffect::EDITABLE, nullptr, 1, f32s({8, 8, 8, 8}));
    other.value("scale", FLOAT, 16, MaterialEffect::EDITABLE, nullptr, 1, f32s({1.0f}));
    other.texture("albedo");
    const ResourceID newId = idOf("materials/copy.rqm");
    SmartPointer<Material> copy = original->clone(effectOf(other, "shaders/other.fx"), newId);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->info(), original->info());
    EXPECT_EQ(copy->id(), newId);
    EXPECT_EQ(copy->sortOrder(), 12);
    const auto bytesOf = [&](const char* name, std::size_t count) {
        return std::string(reinterpret_cast<const char*>(&copy->values()[copy->info()->findProperty(name)->offset]),
                           count);
    };
    // The original has no extra, so the clone keeps the 8s of its own effect, while scale comes
    // over as 6 and not as the new default 1.
    EXPECT_EQ(bytesOf("extra", 16), f32s({8, 8, 8, 8}));
    EXPECT_EQ(bytesOf("scale", 4), f32s({6.0f}));
    EXPECT_EQ(copy->textures()[copy->info()->findProperty("albedo")->offset], texture);
    // The clone arrives with a current hash: computing it again must change nothing.
    const uint64_t hash = copy->parametersHash();
    copy->recomputeParametersHash();
    EXPECT_EQ(copy->parametersHash(), hash);

    // A null effect clones onto the material's own effect.
    original->recomputeParametersHash();
    SmartPointer<Material> same = original->clone(nullptr, newId);
    EXPECT_EQ(same->info(), original->info());
    EXPECT_EQ(same->values(), original->values());
    // The comparison depends on the recompute above, since scale and albedo were written into the
    // original directly.
    EXPECT_EQ(same->parametersHash(), original->parametersHash());
}

// Two effect files that disagree on a property of one name: the clone keeps the new effect's
// default for it, as for a missing one, and copies the others.
TEST_F(TaviMaterial, CloneOntoAnotherTypeOrSizeOfTheSameNameKeepsTheNewDefault) {
    SmartPointer<Material> original = material();
    setFloat(*original, "scale", 6.0f);
    setFloat(*original, "tint", 5.0f);
    original->textures()[original->info()->findProperty("albedo")->offset] =
        SmartPointer<Tavi::BaseTexture>(new TagTexture("maps/albedo.dds"));
    // Each case declares one property that clashes with the original and names it, so that the
    // loop can look it up in the clone.
    struct Case {
        const char* what;
        std::function<void(MaterialEffect&)> declare;
        const char* changed;
    };
    const Case cases[] = {
        {"a float4 where a float was",
         [](MaterialEffect& m) {
             m.value("scale", FLOAT4, 0, MaterialEffect::EDITABLE, nullptr, 1, f32s({8, 8, 8, 8}));
         },
         "scale"},
        {"a value where a texture was",
         [](MaterialEffect& m) { m.value("albedo", FLOAT, 0, MaterialEffect::EDITABLE, nullptr, 1, f32s({8})); },
         "albedo"},
        {"a texture where a value was", [](MaterialEffect& m) { m.texture("scale"); }, "scale"},
        {"an array of another size",
         [](MaterialEffect& m) {
             // The type is the same as before; the count of two alone makes it a different size
             // and keeps it from being copied.
             m.value("scale", FLOAT, 0, MaterialEffect::EDITABLE, nullptr, 2, f32s({8, 8}));
         },
         "scale"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MaterialEffect other;
        c.declare(other);
        // Offset 32 leaves room for the clashing property at 0. Tint is declared with zeros, so a
        // 5 in the clone can only come from the original.
        other.value("tint", FLOAT4, 32, MaterialEffect::EDITABLE, nullptr, 1, f32s({0, 0, 0, 0}));
        // Each case gets its own path, so that no two different effects go by the same source
        // name.
        const std::string source = "shaders/other" + std::to_string(index++) + ".fx";
        meshfold::testing::LogCapture log(ZQ::LogLevel::WARNING);
        SmartPointer<Material> copy = original->clone(effectOf(other, source.c_str()), ResourceID{});
        ASSERT_TRUE(copy);
        // The one line belongs to the clash. Normals is missing from the new effect in each case
        // too, and that is not reported at this level.
        EXPECT_EQ(log.lines().size(), 1u);
        const Tavi::MaterialProperty* changed = copy->info()->findProperty(c.changed);
        ASSERT_NE(changed, nullptr);
        // The texture case has no default texture, so its slot must be empty; the others show the
        // 8 that was declared.
        if (changed->type == Tavi::PropertyType::Texture) {
            EXPECT_EQ(copy->textures()[changed->offset], nullptr);
        } else {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&copy->values()[changed->offset]), 4), f32s({8}));
        }
        const Tavi::MaterialProperty* tint = copy->info()->findProperty("tint");
        // Compares the first component, which is the one that setFloat changed.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&copy->values()[tint->offset]), 4), f32s({5}));
    }
}

TEST_F(TaviMaterial, InstancesTakeTheInstanceDefaultsAndPassChannels) {
    SmartPointer<Material> m = material();
    SmartPointer<Tavi::BaseTexture> own(new TagTexture("maps/decal.dds"));
    SmartPointer<Tavi::BaseTexture> shared(new TagTexture("maps/albedo.dds"));
    // Slot 0 of the material stays empty, so that the texture walk below has a slot to skip.
    m->textures()[1] = shared;
    const uint32_t before = Tavi::g_totalMaterialInstances.load();
    SmartPointer<Tavi::MaterialInstance> instance = m->createInstance(resmgr::makeStringId("first").value());
    EXPECT_EQ(Tavi::g_totalMaterialInstances.load(), before + 1);
    EXPECT_EQ(instance->material(), m);
    EXPECT_EQ(instance->name(), resmgr::makeStringId("first").value());
    EXPECT_EQ(instance->values(), m->info()->getInstanceDefaults().first);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(instance->values().data()), 16), f32s({7, 7, 7, 7}));
    // Decal is the single per-instance texture; the two shared ones stay with the material.
    ASSERT_EQ(instance->textures().size(), 1u);
    // The 3s come from the channelType annotation on Color and Shadows. The other two entries read
    // 5, a number that the sample sets nowhere.
    EXPECT_EQ(instance->passChannels(), (std::array<uint8_t, 4>{3, 5, 3, 5}));

    // Taken while the decal slot is still empty, so that filling it has to show in the hash.
    const uint32_t emptyHash = instance->parametersHash();
    instance->textures()[0] = own;
    instance->recomputeParametersHash();
    EXPECT_NE(instance->parametersHash(), emptyHash);

    // The instance's own textures, then its material's, skipping empty slots.
    std::vector<Tavi::BaseTexture*> seen;
    instance->forEachTexture([&](Tavi::BaseTexture* texture) { seen.push_back(texture); });
    EXPECT_EQ(seen, (std::vector<Tavi::BaseTexture*>{own.get(), shared.get()}));
    seen.clear();
    m->forEachTexture([&](Tavi::BaseTexture* texture) { seen.push_back(texture); });
    EXPECT_EQ(seen, std::vector<Tavi::BaseTexture*>{shared.get()});
    // An empty std::function throws when it is called, and the one texture held by the material
    // makes sure that it is called.
    EXPECT_THROW(m->forEachTexture({}), std::bad_function_call);

    instance = nullptr;
    EXPECT_EQ(Tavi::g_totalMaterialInstances.load(), before);
}

TEST_F(TaviMaterial, SetInfoStartsAgainFromTheNewDefaultsAndKeepsTheId) {
    SmartPointer<Material> m = material();
    m->setId(idOf("materials/a.rqm"));
    // This change must be lost: setInfo replaces the values with the new effect's defaults instead
    // of carrying them over.
    setFloat(*m, "scale", 4.0f);
    MaterialEffect other;
    other.value("gloss", FLOAT, 0, MaterialEffect::EDITABLE, nullptr, 1, f32s({0.25f}));
    m->setInfo(Tavi::MaterialManager::borrow()->getEffectInfo(effectOf(other, "shaders/other.fx")));
    EXPECT_EQ(m->values(), m->info()->getDefaults().first);
    EXPECT_EQ(m->id(), idOf("materials/a.rqm"));
    // Shows that the new layout is in use, since offsets from the old info would no longer fit the
    // values.
    EXPECT_EQ(m->info()->findProperty("gloss")->offset, 0);
}

// The vertex format of a material is the registered one that fits the input signature of its
// Color technique's vertex shader, read from the compiled-shader container in the shader's blob.
TEST_F(TaviMaterial, TheVertexShadersInputSignatureChoosesTheVertexFormat) {
    using meshfold::testing::ShaderContainerWriter;
    using meshfold::testing::ShaderInputElement;
    constexpr uint32_t U32 = 1;
    constexpr uint32_t F32 = 3;
    const ShaderInputElement position{"POSITION", 0, F32, 0x7};
    const ShaderInputElement normal{"NORMAL", 0, U32, 0xF};
    const ShaderInputElement uv0{"TEXCOORD", 0, F32, 0x3};
    const ShaderInputElement uv1{"TEXCOORD", 1, F32, 0x3};
    const ShaderInputElement tangent{"TANGENT", 0, U32, 0xF};
    const ShaderInputElement weights{"BLENDWEIGHT", 0, F32, 0xF};
    const ShaderInputElement indices{"BLENDINDICES", 0, F32, 0xF}; // normalised bytes
    const ShaderInputElement colour{"COLOR", 0, U32, 0x1};
    // The same semantic and index as uv1 but with the mask 0x1 in place of 0x3. The mask alone
    // decides between a wire format and a second UV set.
    const ShaderInputElement wire{"TEXCOORD", 1, F32, 0x1};
    const ShaderInputElement instanceRow{"TEXCOORD", 4, F32, 0xF};
    const ShaderInputElement instanceId{"SV_InstanceID", 0, U32, 0x1, 8};
    // A format may offer more than the shader reads: with no inputs the plain format fits. The two
    // skinned cases list weights and indices in opposite orders, so order does not matter there,
    // and names match in any letter case. Instance data does end the search: a tangent listed
    // after it is ignored, one listed before it counts.
    const struct {
        const char* name;
        std::vector<ShaderInputElement> inputs;
        const char* format; // GPU name, null for none
    } cases[] = {
        {"no inputs", {}, "set3/xyznuvpc"},
        {"position, normal, one UV set", {position, normal, uv0}, "set3/xyznuvpc"},
        {"two UV sets", {position, normal, uv0, uv1}, "set3/xyznuv2pc"},
        {"tangent", {position, normal, uv0, tangent}, "set3/xyznuvtpc"},
        {"skinned", {position, normal, uv0, indices, weights}, "set3/xyznuviiiwwpc"},
        {"colour", {position, normal, uv0, tangent, colour}, "set3/xyznuvtipc"},
        {"wire", {position, normal, uv0, wire}, "set3/xyznuvrpc"},
        {"skinned wire", {position, normal, uv0, weights, indices, wire}, "set3/xyznuviiiwwrpc"},
        {"names in lower case",
         {{"position", 0, F32, 0x7}, {"Normal", 0, U32}, {"texCoord", 1, F32, 0x3}},
         "set3/xyznuv2pc"},
        {"instance data ends the match", {position, normal, instanceRow, tangent}, "set3/xyznuvpc"},
        {"an instance id ends the match", {position, normal, uv0, tangent, instanceId}, "set3/xyznuvtpc"},
        {"a float normal fits no format", {position, {"NORMAL", 0, F32}, uv0}, nullptr},
        {"a name that is no vertex element", {position, {"PSIZE", 0, F32, 0x1}}, nullptr},
    };
    // Fills the registry of formats that both the material and findByGPUFormatName search, so it
    // has to come before the first lookup.
    Tavi::PrimitiveVertexFormat::init(false);
    for (const auto& c : cases) {
        ShaderContainerWriter container;
        container.inputs = c.inputs;
        // Each case compiles its inputs into a container of its own and builds a new material from
        // it, so no result can carry over.
        SmartPointer<Material> m = material(sampleWithVertexShader(container.bytes()));
        m->setId(idOf("materials/a.rqm"));
        // Opened after the material is created, so that it captures the lookup's messages and not
        // those of the creation.
        meshfold::testing::LogCapture log(ZQ::LogLevel::WARNING);
        const Tavi::PrimitiveVertexFormat* format = m->getPrimitiveVertexFormat();
        if (c.format != nullptr) {
            EXPECT_EQ(format, Tavi::PrimitiveVertexFormat::findByGPUFormatName(c.format)) << c.name;
            EXPECT_TRUE(log.lines().empty()) << c.name << "\n" << log.text();
        } else {
            EXPECT_EQ(format, nullptr) << c.name;
            // Finding no format is reported once; a match has to stay silent.
            EXPECT_EQ(log.lines().size(), 1u) << c.name;
        }
    }
    // Closes what init opened. The format pointers from the loop are no longer used at this point.
    Tavi::PrimitiveVertexFormat::fini();
}

// Without an input signature (no vertex shader, a blob without a container, a damaged container)
// there is nothing to match: a warning and no format.
TEST_F(TaviMaterial, WithoutAFormatToMatchTheVertexFormatIsAWarning) {
    meshfold::testing::ShaderContainerWriter damaged;
    // Starts from a valid container, so that the patched count is the one thing wrong with it.
    damaged.inputs = {{"POSITION", 0, 3, 0x7}};
    std::string damagedBytes = damaged.bytes();
    // Claims 65535 chunks in a container that holds far fewer, so a reader that trusted the number
    // would run past the end.
    meshfold::testing::patchU32(damagedBytes, meshfold::testing::ShaderContainerWriter::CHUNK_COUNT_AT, 0xFFFF);
    const struct {
        const char* name;
        // Tells a missing shader apart from a shader whose bytes are no container: the first uses
        // the plain sample, the second hands over the text as it is.
        std::optional<std::string> code; // the vertex shader's device bytes; none for no shader
    } cases[] = {{"no vertex shader", std::nullopt}, {"no container", "code"}, {"a damaged container", damagedBytes}};
    Tavi::PrimitiveVertexFormat::init(false);
    for (const auto& c : cases) {
        SmartPointer<Material> m = material(c.code ? sampleWithVertexShader(*c.code) : sample());
        // The warning names the material by this id, and the comparison below expects its path.
        m->setId(idOf("materials/a.rqm"));
        meshfold::testing::LogCapture log(ZQ::LogLevel::WARNING);
        EXPECT_EQ(m->getPrimitiveVertexFormat(), nullptr) << c.name;
        // The same single warning in all three cases: the message does not say why the signature
        // could not be read.
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{
                      "WARNING: [Tavi] Couldn't get registered vertex format for material materials/a.rqm\n"})
            << c.name;
    }
    Tavi::PrimitiveVertexFormat::fini();
}
