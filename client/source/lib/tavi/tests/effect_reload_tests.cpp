// Reloads of an edited effect file against what was derived from the old file: a parameter object
// held across the reload, written through a drawing context as the kind it was first loaded as,
// a material laid out before the reload and applied after it, and the materials made after it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "material_fixture.hpp"
#include "tavi/render_context.hpp"
#include "testing/effect_samples.hpp"
#include "testing/log_capture.hpp"

namespace effect_reload_tests {

using meshfold::testing::f32s;
using meshfold::testing::LogCapture;
using Tavi::EffectParameter;
using Tavi::ManagedEffectContext;
using Tavi::Material;

// The kinds a parameter "p" can have in the file, each written through its own entry point.
enum class Kind { Float, Float4, FloatArray3, Matrix, Int, Texture, RWTexture };

// An effect whose "Material" buffer holds "q" float @192, with "p" of the kind.
MaterialEffect effectWith(Kind kind) {
    MaterialEffect m;
    m.value("q", FLOAT, 192, MaterialEffect::EDITABLE, nullptr, 1, f32s({0.25f}));
    switch (kind) {
    case Kind::Float:
        m.value("p", FLOAT, 0, MaterialEffect::EDITABLE, nullptr, 1, f32s({0.5f}));
        break;
    case Kind::Float4:
        m.value("p", FLOAT4, 0, MaterialEffect::EDITABLE, nullptr, 1, f32s({1, 2, 3, 4}));
        break;
    case Kind::FloatArray3:
        m.value("p", FLOAT, 0, MaterialEffect::EDITABLE, nullptr, 3);
        break;
    case Kind::Matrix:
        m.value("p", FLOAT4X4, 0);
        break;
    case Kind::Int:
        m.value("p", INT, 0);
        break;
    case Kind::Texture:
        m.texture("p");
        break;
    case Kind::RWTexture:
        m.w.unorderedAccessViews.push_back({0, "p", {}, -1, RWTEXTURE, 1});
        break;
    }
    return m;
}

// Writes the parameter through the context as a user holding it as `kind` does.
void writeAs(ManagedEffectContext& context, const EffectParameter* p, Kind kind) {
    switch (kind) {
    case Kind::Float:
        context.set(p, 1.5f);
        break;
    case Kind::Float4:
        context.set(p, std::array<float, 4>{1, 2, 3, 4});
        break;
    case Kind::FloatArray3: {
        const std::array<float, 12> values{};
        context.set(p, values.data(), static_cast<uint32_t>(sizeof(values)));
        break;
    }
    case Kind::Matrix:
        context.set(p, std::array<float, 16>{});
        break;
    case Kind::Int:
        context.set(p, int32_t{7});
        break;
    case Kind::Texture:
        context.set(p, Tavi::HeldView<ari::ShaderResourceView>{});
        break;
    case Kind::RWTexture:
        context.set(p, Tavi::HeldView<ari::UnorderedAccessView>{});
        break;
    }
}

class TaviEffectReload : public MaterialFixture {
protected:
    auto recorder() { return Tavi::rc().createRenderCommandContext(5, 4, 1024); }
};

// Each kind the parameter is held as, against a file that changes its class, type, size or
// handle kind (and, as controls, files that keep it): a changed parameter is a vanished name, a
// null handle with a WARNING, so that each way of writing it, the material laid out before and
// a material made after all pass it by; a kept one stays written.
TEST_F(TaviEffectReload, AParameterWhoseKindChangedIsNullForEveryHolder) {
    const struct {
        const char* label;
        Kind before;
        Kind after;
    } cases[] = {
        {"float to texture", Kind::Float, Kind::Texture},
        {"float to float4", Kind::Float, Kind::Float4},
        {"float to int", Kind::Float, Kind::Int},
        {"float to float[3]", Kind::Float, Kind::FloatArray3},
        {"float4 to float4x4", Kind::Float4, Kind::Matrix},
        {"float4x4 to float4", Kind::Matrix, Kind::Float4},
        {"float[3] to float", Kind::FloatArray3, Kind::Float},
        {"int to float", Kind::Int, Kind::Float},
        {"texture to float", Kind::Texture, Kind::Float},
        {"texture to RW texture", Kind::Texture, Kind::RWTexture},
        {"RW texture to texture", Kind::RWTexture, Kind::Texture},
        {"RW texture to float4", Kind::RWTexture, Kind::Float4},
        {"float kept", Kind::Float, Kind::Float},
        {"float4x4 kept", Kind::Matrix, Kind::Matrix},
        {"texture kept", Kind::Texture, Kind::Texture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const bool kept = c.before == c.after;
        const Tavi::ManagedEffectPtr effect = effectOf(effectWith(c.before));
        EffectParameter* const p = effect->getParameterByName("p");
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->isValid());
        const SmartPointer<Material> before = Tavi::MaterialManager::borrow()->create(Tavi::ManagedEffectPtr(effect));
        ASSERT_TRUE(before);

        writeEffect(MAT, effectWith(c.after).bytes());
        LogCapture log(ZQ::LogLevel::WARNING);
        ASSERT_TRUE(effect->reload());
        const std::string warning = "WARNING: [Tavi] ManagedEffect: parameter 'p' of 'shaders/mat.fx' changed its "
                                    "class, type or size; it is left unset while the file has it so\n";
        EXPECT_EQ(log.contains(warning), !kept) << log.text();
        EXPECT_EQ(p->isValid(), kept);
        EXPECT_EQ(effect->getParameterByName("p"), p) << "the object stays where it is";

        // Every holder: a drawing context written as the first kind, and the materials.
        const auto context = recorder();
        ManagedEffectContext* effectContext = before->applyMaterial(*context);
        ASSERT_NE(effectContext, nullptr);
        writeAs(*effectContext, p, c.before);
        const SmartPointer<Material> after = Tavi::MaterialManager::borrow()->create(Tavi::ManagedEffectPtr(effect));
        ASSERT_TRUE(after);
        after->applyMaterial(*context);
        EXPECT_EQ(after->info()->findProperty("p") != nullptr, kept);
        EXPECT_NE(after->info()->findProperty("q"), nullptr);
    }
}

// An unused parameter that the edited file starts to use becomes a property of the materials made
// after the reload, while a material made before still lives and holds the old layout.
TEST_F(TaviEffectReload, MaterialsMadeAfterAReloadAreLaidOutByTheNewFile) {
    MaterialEffect unused = effectWith(Kind::Float);
    unused.w.uniformBuffers[0].variables.back().flags = 2;
    const Tavi::ManagedEffectPtr effect = effectOf(unused);
    const SmartPointer<Material> before = Tavi::MaterialManager::borrow()->create(Tavi::ManagedEffectPtr(effect));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->info()->findProperty("p"), nullptr);

    writeEffect(MAT, effectWith(Kind::Float).bytes());
    ASSERT_TRUE(effect->reload());
    const SmartPointer<Material> after = Tavi::MaterialManager::borrow()->create(Tavi::ManagedEffectPtr(effect));
    ASSERT_TRUE(after);
    EXPECT_NE(after->info().get(), before->info().get());
    EXPECT_NE(after->info()->findProperty("p"), nullptr);
    EXPECT_EQ(Tavi::MaterialManager::borrow()->getEffectInfo(Tavi::ManagedEffectPtr(effect)).get(), after->info().get())
        << "the new info is the one shared";
}

// A drawing context whose current technique the effect no longer has (the edited file renamed it,
// or the effect was released) draws and dispatches nothing through each entry point, instead of
// handing the stale technique to the effect runtime.
TEST_F(TaviEffectReload, AContextWhoseTechniqueIsGoneDrawsNothing) {
    MaterialEffect renamed = effectWith(Kind::Float);
    renamed.w.techniques.clear();
    renamed.technique("Renamed");
    const struct {
        const char* label;
        bool release; // else the file is rewritten with the technique renamed and reloaded
    } losses[] = {{"technique renamed", false}, {"effect released", true}};
    constexpr uint32_t TRIANGLE_LIST = 3;
    const struct {
        const char* label;
        void (*record)(Tavi::RenderCommandContext& context, ManagedEffectContext* effectContext);
    } entries[] = {
        {"drawPrimitive", [](auto& c, auto* e) { c.drawPrimitive(e, TRIANGLE_LIST, 0, 1, 0, 0); }},
        {"drawIndexedPrimitive",
         [](auto& c, auto* e) { c.drawIndexedPrimitive(e, TRIANGLE_LIST, 0, 0, 3, 0, 1, 0, 0); }},
        {"dispatch", [](auto& c, auto* e) { c.dispatch(e, 1, 1, 1); }},
    };
    for (const auto& loss : losses) {
        for (const auto& entry : entries) {
            SCOPED_TRACE(std::string(loss.label) + " / " + entry.label);
            const Tavi::ManagedEffectPtr effect = effectOf(effectWith(Kind::Float));
            ASSERT_NE(effect->getTechniqueByName("Color"), nullptr);
            if (loss.release) {
                effect->release();
            } else {
                writeEffect(MAT, renamed.bytes());
                ASSERT_TRUE(effect->reload());
            }
            EXPECT_FALSE(effect->getTechniqueByName("Color")->isValid());
            const auto context = recorder();
            ManagedEffectContext* effectContext = context->getEffectContext(effect.get());
            ASSERT_EQ(effectContext->currentTechnique(), effect->getTechniqueByName("Color"));
            const auto listed = context->getListSize();
            entry.record(*context, effectContext);
            EXPECT_EQ(context->getListSize(), listed);
            EXPECT_FALSE(effectContext->beginCalled());
        }
    }
}

} // namespace effect_reload_tests
