// The material manager on the started renderer: materials built from ".rqm" files with their
// effects and shared by id while they live, the failures (null, or fatal with their texts when
// asked), materials of an effect sharing one info, the watchers of the live counters and the leak
// check at shut-down.
#include "tavi/materials/material_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/watcher.hpp"
#include "material_renderer_fixture.hpp"
#include "platform/wait_objects.hpp"
#include "spy_device.hpp"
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
    static MaterialManager& manager() { return *MaterialManager::borrow(); }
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
    Tavi::ManagedEffectPtr effect = Tavi::EffectManager::borrow()->get(kEffect);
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
    SmartPointer<Material> b = manager().create(Tavi::EffectManager::borrow()->get(kEffect));
    SmartPointer<Tavi::MaterialInstance> instance = a->createInstance(resmgr::makeStringId("i").value());
    const Watchers::RootPtr root = Watchers::rootWatcher();
    EXPECT_EQ(root->getAsString(nullptr, "Material/Total Materials"), "2");
    EXPECT_EQ(root->getAsString(nullptr, "Material/Total MaterialToEffectInfos"), "1");
    EXPECT_EQ(root->getAsString(nullptr, "Material/Total MaterialInstances"), "1");
    EXPECT_FALSE(root->setFromString(nullptr, "Material/Total Materials", "5"));
    EXPECT_EQ(Tavi::g_totalMaterials.load(), 2u);
}

// The manager's end takes out the watchers it published and nothing another part put beside them.
TEST_F(TaviMaterialManager, TheWatchersLeaveWithTheManager) {
    const char* const counters[] = {"Material/Total Materials", "Material/Total MaterialToEffectInfos",
                                    "Material/Total MaterialInstances"};
    static Watchers::WatcherLink otherLink;
    static int other = 7;
    Watchers::Published beside = Watchers::addDataWatcher("Material/Other", other, otherLink, Watchers::WT_READ_ONLY);
    ASSERT_TRUE(beside);
    MaterialManager::destroy();
    for (const char* path : counters)
        EXPECT_FALSE(Watchers::rootWatcher()->getChild(path)) << path;
    EXPECT_EQ(Watchers::rootWatcher()->getAsString(nullptr, "Material/Other"), "7");
    MaterialManager::make();
    EXPECT_EQ(Watchers::rootWatcher()->getAsString(nullptr, "Material/Total Materials"), "0");
    EXPECT_TRUE(beside.withdraw());
}

// Any thread may hold a material across the manager's end: it and its information are named, live
// on with their holder, a clone made of it is none, and dropped afterwards on another thread they
// find no manager.
TEST_F(TaviMaterialManager, AMaterialHeldAcrossTheManagersEndIsNamedAndOutlivesIt) {
    SmartPointer<Material> held = manager().create(kMaterial, false);
    ASSERT_TRUE(held);
    {
        const meshfold::testing::LogCapture log(ZQ::LogLevel::INFO);
        MaterialManager::destroy();
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "INFO: [Tavi] -- Material still in use at the end: " + kMaterial + "\n",
                                   "INFO: [Tavi] -- Material information still in use at the end: " + kEffect + "\n"}));
    }
    EXPECT_EQ(scaleOf(*held), 2.5f);
    {
        // A clone needs the manager: without it the answer is no material, named at INFO.
        const meshfold::testing::LogCapture log(ZQ::LogLevel::INFO);
        SmartPointer<Material> clone(held.get());
        std::thread([&held, &clone] { clone = held->clone(nullptr, ResourceID()); }).join();
        EXPECT_FALSE(clone);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO: [Tavi] Material::clone: no material manager to clone " +
                                                         kEffect + " with\n"}));
    }
    std::thread([&held] { held = nullptr; }).join();
    EXPECT_EQ(Tavi::g_totalMaterials.load(), 0u);
    MaterialManager::make();
}

using TaviMaterialManagerConcurrency = TaviMaterialManager;

TEST_F(TaviMaterialManagerConcurrency, ThreadsCreatingOneMaterialAtOnceShareIt) {
    const Tavi::ManagedEffectPtr effect = Tavi::EffectManager::borrow()->get(kEffect);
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
    const Tavi::ManagedEffectPtr effect = Tavi::EffectManager::borrow()->get(kEffect);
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
    Tavi::EffectManager::borrow()->reloadAllEffects();
    for (std::thread& thread : threads)
        thread.join();

    // The effect as it ends is whole: a material made now reads its defaults and the file's value.
    SmartPointer<Material> after = manager().create(kMaterial, false);
    ASSERT_TRUE(after);
    EXPECT_EQ(scaleOf(*after), 2.5f);
    EXPECT_NE(after->info()->findProperty("tint"), nullptr);
}

// The renderer's device is the spy: it can be reported unusable and can hold a texture creation
// back.
class TaviMaterialManagerOnSpy : public TaviMaterialManager {
protected:
    // The effect's image with one byte of its body changed after the checksum was made.
    static std::string damagedEffect() {
        std::string bytes = managerSample().bytes();
        bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
        return bytes;
    }

    SpyDeviceFactory spy_;
};

// What an entry point of the manager made: a material (when it makes one) and its info.
struct Made {
    SmartPointer<Material> material;
    SmartPointer<Tavi::MaterialToEffectInfo> info;
};

// Each entry point that shares infos or materials, used while the effect is empty (released, or
// first loaded while the device cannot take it) and again once the effect is whole: what was made
// from the empty effect, still held, is shared with nobody, and what is made after has the file's
// properties and values.
TEST_F(TaviMaterialManagerOnSpy, NothingMadeFromAnEmptyEffectIsShared) {
    const struct {
        const char* name;
        std::function<Made()> make;
        bool fromFile;
    } entries[] = {
        {"a material of the effect",
         [] {
             SmartPointer<Material> material = manager().create(Tavi::EffectManager::borrow()->get(kEffect));
             return Made{material, material ? material->info() : nullptr};
         },
         false},
        {"the effect's info",
         [] {
             return Made{nullptr, manager().getEffectInfo(Tavi::EffectManager::borrow()->get(kEffect))};
         },
         false},
        {"a material file by path",
         [] {
             SmartPointer<Material> material = manager().create(kMaterial, false);
             return Made{material, material ? material->info() : nullptr};
         },
         true},
        {"a material file by id",
         [] {
             SmartPointer<Material> material = manager().create(idOf(kMaterial), false);
             return Made{material, material ? material->info() : nullptr};
         },
         true},
    };
    const struct {
        const char* name;
        std::function<Tavi::ManagedEffectPtr()> empty;
    } states[] = {
        {"released",
         [] {
             Tavi::ManagedEffectPtr effect = Tavi::EffectManager::borrow()->get(kEffect);
             effect->release();
             return effect;
         }},
        {"first loaded without a usable device",
         [this] {
             writeEffect(kEffect, damagedEffect());
             spy_.script.deviceStatus = ari::OpStatus::FAIL;
             Tavi::ManagedEffectPtr effect = Tavi::EffectManager::borrow()->get(kEffect);
             spy_.script.deviceStatus = ari::OpStatus::OK;
             writeEffect(kEffect, managerSample().bytes());
             return effect;
         }},
    };
    for (const auto& state : states) {
        for (const auto& entry : entries) {
            SCOPED_TRACE(std::string(entry.name) + ", " + state.name);
            const Tavi::ManagedEffectPtr effect = state.empty();
            ASSERT_TRUE(effect);
            ASSERT_FALSE(effect->hasCompiledEffect());
            const Made during = entry.make();
            (void)Tavi::EffectManager::borrow()->createManagedObjects();
            ASSERT_TRUE(effect->hasCompiledEffect());
            const Made after = entry.make();
            ASSERT_TRUE(after.info);
            EXPECT_NE(after.info.get(), during.info.get());
            EXPECT_NE(after.info->findProperty("scale"), nullptr);
            EXPECT_NE(after.info->findProperty("tint"), nullptr);
            if (entry.fromFile) {
                ASSERT_TRUE(after.material);
                EXPECT_NE(after.material.get(), during.material.get());
                EXPECT_EQ(scaleOf(*after.material), 2.5f);
            }
        }
    }
}

// Threads make materials of the effect and of its file and keep them, the first of each made while
// the effect is released, then on while the main thread reloads and releases it: once the effect
// is whole again, what is made has the file's properties and values.
TEST_F(TaviMaterialManagerConcurrency, ThreadsHoldingMaterialsOfAReleasedEffectLeaveLaterMaterialsWhole) {
    const Tavi::ManagedEffectPtr effect = Tavi::EffectManager::borrow()->get(kEffect);
    ASSERT_TRUE(effect);
    effect->release();
    constexpr int kThreads = 3;
    constexpr int kMaterialsPerThread = 30;
    std::latch firstMade(kThreads + 1);
    std::vector<std::vector<SmartPointer<Material>>> held(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < kMaterialsPerThread; ++n) {
                held[i].push_back(n % 2 == 0 ? manager().create(kMaterial, false)
                                             : manager().create(Tavi::ManagedEffectPtr(effect)));
                if (n == 1)
                    firstMade.arrive_and_wait();
            }
        });
    }
    firstMade.arrive_and_wait();
    for (int n = 0; n < 20; ++n) {
        EXPECT_TRUE(effect->reload());
        if (n % 3 == 2)
            effect->release();
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(effect->reload());

    const SmartPointer<Material> fromFile = manager().create(kMaterial, false);
    const SmartPointer<Material> ofEffect = manager().create(Tavi::ManagedEffectPtr(effect));
    ASSERT_TRUE(fromFile && ofEffect);
    ASSERT_NE(fromFile->info()->findProperty("scale"), nullptr);
    EXPECT_EQ(scaleOf(*fromFile), 2.5f);
    EXPECT_NE(fromFile->info()->findProperty("tint"), nullptr);
    EXPECT_NE(ofEffect->info()->findProperty("tint"), nullptr);
}

// A texture file is loaded (held back at its GPU texture's creation) on a worker, for each entry
// point that loads textures while making a material: the main thread's release of the effect
// meanwhile does not wait for it, as the effect's lock is held only while the effect is read.
TEST_F(TaviMaterialManagerOnSpy, ThreadsLoadingTextureFilesDoNotHoldTheEffect) {
    writeTexture("maps/file.dds");
    writeTexture("maps/default.dds");
    MaterialEffect textured = managerSample();
    textured.texture("albedo", textured.annotations({{"UIName", 5, std::string("Albedo", 7)},
                                                     {"Default", 5, std::string("maps/default.dds", 17)}}));
    writeEffect("shaders/textured.fx", textured.bytes());
    dir_.writeFile("materials/textured.rqm", "<root><fx>shaders/textured.fx</fx><property>albedo<Texture>"
                                             "maps/file.dds</Texture></property></root>");
    const Tavi::ManagedEffectPtr effect = Tavi::EffectManager::borrow()->get("shaders/textured.fx");
    ASSERT_TRUE(effect);
    const struct {
        const char* name;
        std::function<SmartPointer<Material>()> make;
    } entries[] = {
        {"an effect's default texture", [&] { return manager().create(Tavi::ManagedEffectPtr(effect)); }},
        {"a material file's texture", [] { return manager().create("materials/textured.rqm", false); }},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        platform::WaitableEvent loading;
        platform::WaitableEvent released;
        static thread_local bool isWorker = false;
        std::atomic<bool> held{false};
        std::atomic<bool> inTime{false};
        spy_.script.onCreateTexture = [&] {
            if (!isWorker || held.exchange(true))
                return;
            loading.set();
            inTime = released.wait(10000);
        };
        SmartPointer<Material> made;
        std::thread worker([&] {
            isWorker = true;
            made = entry.make();
        });
        const bool reached = loading.wait(10000);
        effect->release();
        released.set();
        worker.join();
        spy_.script.onCreateTexture = nullptr;
        EXPECT_TRUE(reached);
        EXPECT_TRUE(inTime) << "the release waited for the texture file";
        EXPECT_TRUE(made);
        (void)Tavi::EffectManager::borrow()->createManagedObjects();
        texture_test_files::finishTasks();
    }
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

} // namespace material_manager_tests
