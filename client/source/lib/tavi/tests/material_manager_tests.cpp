// The material manager on the started renderer: materials built from ".rqm" files with their
// effects and shared by id while they live, the failures (null, or fatal with their texts when
// asked), materials of an effect sharing one info, the watchers of the live counters and the leak
// check at shut-down.
#include "tavi/materials/material_manager.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/watcher.hpp"
#include "material_renderer_fixture.hpp"
#include "tavi/materials/material.hpp"
#include "testing/effect_samples.hpp"
#include "testing/fatal_text.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace material_manager_tests {

using meshfold::testing::f32s;
using meshfold::testing::literalPattern;
using meshfold::testing::logToStandardError;
using Tavi::Material;
using Tavi::MaterialManager;

namespace {

const std::string kMaterial = "materials/a.rqm";
const std::string kEffect = "shaders/mat.fx";

// "scale" float 1.0 and "tint" float4 (1, 1, 1, 1).
MaterialEffect managerSample() {
    MaterialEffect m;
    m.value("scale", FLOAT, 0, MaterialEffect::EDITABLE, nullptr, 1, f32s({1}));
    m.value("tint", FLOAT4, 16, MaterialEffect::EDITABLE, nullptr, 1, f32s({1, 1, 1, 1}));
    return m;
}

// An effect of 65 float properties: too many for a material.
MaterialEffect crowdedSample() {
    MaterialEffect m;
    for (uint32_t i = 0; i < 65; ++i)
        m.value(("p" + std::to_string(i)).c_str(), FLOAT, i * 4);
    return m;
}

float scaleOf(const Material& material) {
    float value = 0;
    std::memcpy(&value, &material.values()[material.info()->findProperty("scale")->offset], 4);
    return value;
}

} // namespace

class TaviMaterialManager : public MaterialRendererFixture {
protected:
    void SetUp() override {
        MaterialRendererFixture::SetUp();
        writeEffect(kEffect, managerSample().bytes());
        writeMaterial(kMaterial, kEffect, "2.5");
    }

    void writeMaterial(const std::string& path, const std::string& effect, const std::string& scale) {
        dir_.writeFile(path, "<root><fx>" + effect + "</fx><sortOrder>4</sortOrder><property>scale<Float>" + scale +
                                 "</Float></property></root>");
    }
    static MaterialManager& manager() { return MaterialManager::instance(); }
};

TEST_F(TaviMaterialManager, BuildsAMaterialFromItsFileAndSharesItWhileItLives) {
    SmartPointer<Material> first = manager().create(kMaterial, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id(), idOf(kMaterial));
    EXPECT_EQ(first->sortOrder(), 4);
    EXPECT_EQ(scaleOf(*first), 2.5f);
    EXPECT_EQ(first->info()->effect()->resourceId(), idOf(kEffect));
    EXPECT_EQ(manager().create(idOf(kMaterial), true).get(), first.get());

    // Released, it is built again from its prototype.
    first->values().assign(first->values().size(), 0);
    first = nullptr;
    EXPECT_EQ(Tavi::g_totalMaterials.load(), 0u);
    SmartPointer<Material> again = manager().create(kMaterial, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(scaleOf(*again), 2.5f);
    EXPECT_EQ(Tavi::g_totalMaterials.load(), 1u);
}

TEST_F(TaviMaterialManager, MaterialsOfOneEffectShareItsInfo) {
    Tavi::ManagedEffectPtr effect = Tavi::EffectManager::instance().get(kEffect);
    SmartPointer<Material> a = manager().create(Tavi::ManagedEffectPtr(effect));
    SmartPointer<Material> b = manager().create(Tavi::ManagedEffectPtr(effect));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->info().get(), b->info().get());
    SmartPointer<Material> fromFile = manager().create(kMaterial, false);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->info().get(), a->info().get());
    EXPECT_FALSE(manager().create(Tavi::ManagedEffectPtr()));
}

TEST_F(TaviMaterialManager, FailuresGiveNullUnlessTheCallerAsksForAStop) {
    writeMaterial("materials/no_effect.rqm", "shaders/none.fx", "1");
    writeEffect("shaders/crowded.fx", crowdedSample().bytes());
    writeMaterial("materials/crowded.rqm", "shaders/crowded.fx", "1");
    EXPECT_FALSE(manager().create("materials/none.rqm", false));
    EXPECT_FALSE(manager().create("materials/no_effect.rqm", false));
    EXPECT_FALSE(manager().create("materials/crowded.rqm", false));
    EXPECT_EQ(Tavi::g_totalMaterials.load(), 0u);
    EXPECT_EQ(Tavi::g_totalEffectInfos.load(), 0u);
}

TEST_F(TaviMaterialManager, WatchersReadTheLiveCounters) {
    SmartPointer<Material> a = manager().create(kMaterial, false);
    SmartPointer<Material> b = manager().create(Tavi::EffectManager::instance().get(kEffect));
    SmartPointer<Tavi::MaterialInstance> instance = a->createInstance(resmgr::makeStringId("i"));
    Watchers::DirectoryWatcher& root = Watchers::rootWatcher();
    EXPECT_EQ(root.getAsString(nullptr, "Material/Total Materials"), "2");
    EXPECT_EQ(root.getAsString(nullptr, "Material/Total MaterialToEffectInfos"), "1");
    EXPECT_EQ(root.getAsString(nullptr, "Material/Total MaterialInstances"), "1");
    EXPECT_FALSE(root.setFromString(nullptr, "Material/Total Materials", "5"));
    EXPECT_EQ(Tavi::g_totalMaterials.load(), 2u);
}

TEST_F(TaviMaterialManager, TheWatchersLeaveWithTheManager) {
    ASSERT_TRUE(Watchers::rootWatcher().getChild("Material"));
    delete &manager();
    EXPECT_FALSE(Watchers::rootWatcher().getChild("Material"));
    new MaterialManager();
    EXPECT_EQ(Watchers::rootWatcher().getAsString(nullptr, "Material/Total Materials"), "0");
}

using TaviMaterialManagerConcurrency = TaviMaterialManager;

TEST_F(TaviMaterialManagerConcurrency, ThreadsCreatingOneMaterialAtOnceShareIt) {
    const Tavi::ManagedEffectPtr effect = Tavi::EffectManager::instance().get(kEffect);
    ASSERT_TRUE(effect);
    constexpr int kThreads = 4;
    std::vector<SmartPointer<Material>> results(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = manager().create(kMaterial, false);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const SmartPointer<Material>& result : results) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result.get(), results[0].get());
    }
    EXPECT_EQ(Tavi::g_totalMaterials.load(), 1u) << "the materials built beside the registered one are gone";
}

// Materials are made on several threads (each info built anew from the effect's handles,
// annotations and defaults) while the main thread reloads the effect's file and releases the
// effect as on device loss: the readers hold the effect, so nothing they read is freed under them.
TEST_F(TaviMaterialManagerConcurrency, ThreadsMakeMaterialsWhileTheMainThreadReloadsAndReleases) {
    const Tavi::ManagedEffectPtr effect = Tavi::EffectManager::instance().get(kEffect);
    ASSERT_TRUE(effect);
    constexpr int kThreads = 3;
    constexpr int kMaterialsPerThread = 40;
    constexpr int kCycles = 40;
    std::latch start(kThreads + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int n = 0; n < kMaterialsPerThread; ++n) {
                // Let go at once, so the next one builds its info again.
                SmartPointer<Material> material = (n + i) % 2 == 0 ? manager().create(kMaterial, false)
                                                                   : manager().create(Tavi::ManagedEffectPtr(effect));
                if (material)
                    material->useVertexShader([](const Xjfx::Shader&) {});
            }
        });
    }
    start.arrive_and_wait();
    for (int n = 0; n < kCycles; ++n) {
        EXPECT_TRUE(effect->reload());
        if (n % 4 == 3) {
            effect->release();
            EXPECT_TRUE(effect->reload());
        }
    }
    Tavi::EffectManager::instance().reloadAllEffects();
    for (std::thread& thread : threads)
        thread.join();

    // The effect as it ends is whole: a material made now reads its defaults and the file's value.
    SmartPointer<Material> after = manager().create(kMaterial, false);
    ASSERT_TRUE(after);
    EXPECT_EQ(scaleOf(*after), 2.5f);
    EXPECT_NE(after->info()->findProperty("tint"), nullptr);
}

using TaviMaterialManagerDeathTest = TaviMaterialManager;

TEST_F(TaviMaterialManagerDeathTest, FatalFailuresNameTheMaterial) {
    writeMaterial("materials/no_effect.rqm", "shaders/none.fx", "1");
    writeEffect("shaders/crowded.fx", crowdedSample().bytes());
    writeMaterial("materials/crowded.rqm", "shaders/crowded.fx", "1");
    const struct {
        const char* path;
        const char* text;
    } cases[] = {
        {"materials/none.rqm", "MaterialManager: Failed to load prototype \"materials/none.rqm\""},
        {"materials/no_effect.rqm", "MaterialManager: Failed to load effect for \"materials/no_effect.rqm\""},
        {"materials/crowded.rqm", "MaterialManager: Failed to create material \"materials/crowded.rqm\""},
    };
    for (const auto& c : cases) {
        EXPECT_DEATH(
            {
                logToStandardError();
                manager().create(c.path, true);
            },
            literalPattern(c.text));
    }
}

TEST_F(TaviMaterialManagerDeathTest, AMaterialHeldAtShutDownIsALeak) {
    SmartPointer<Material> held = manager().create(kMaterial, false);
    ASSERT_TRUE(held);
    EXPECT_DEATH(
        {
            logToStandardError();
            delete &manager();
        },
        literalPattern("RQ_ASSERT_DEV FAILED: m_effectInfoMap.empty()"));
}

} // namespace material_manager_tests
