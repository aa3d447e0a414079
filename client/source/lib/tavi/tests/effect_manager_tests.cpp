#include "tavi/effects/effect_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/tasks/background_task_manager.hpp"
#include "first_load_hold.hpp"
#include "managed_effect_fixture.hpp"
#include "reduviruridar/asset_pipeline/asset_client.hpp"
#include "tavi/device/device_callback.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"
#include "xjfx/effect.hpp"

namespace {

using meshfold::testing::literalPattern;
using meshfold::testing::LogCapture;
using meshfold::testing::logToStandardError;
using Tavi::ManagedEffectPtr;

const char* const LAVA = "shaders/lava.fx";

class TaviEffectManager : public ManagedEffectFixture {
protected:
    void SetUp() override {
        ManagedEffectFixture::SetUp();
        // The task manager cannot be made again once finished, so it stays for the process.
        if (!Singleton<BgTaskManager>::exists()) {
            ASSERT_TRUE(BgTaskManager::init());
        }
    }

    // Reports a modified resource to the resource root's listeners, as its monitor does.
    static void touch(const std::string& resourcePath) {
        const ZQResource::MonitorCallbackRegistration monitor =
            ZQResource::borrow()->installModificationMonitorCallback(
                [resourcePath](const ResourceModificationListeners& listeners) {
                    for (ResourceModificationListener* listener : listeners)
                        listener->onResourceModified("", resourcePath, 2);
                });
        ZQResource::borrow()->flushModificationMonitor();
    }
    static void tick() { Singleton<BgTaskManager>::borrow()->tick(); }
    static bool tasksWaiting() { return Singleton<BgTaskManager>::borrow()->hasWorkToDo(); }

    // The sample with other defaults of "Mat": tint (5, 6, 7, 8).
    static std::string otherDefaults() {
        meshfold::testing::EffectImageWriter w = sample();
        w.uniformBuffers[0].defaults.replace(16, 16, meshfold::testing::f32s({5, 6, 7, 8}));
        return w.bytes();
    }
    static std::array<float, 4> tintOf(const Tavi::ManagedEffect& effect) {
        std::array<float, 4> tint{};
        const_cast<Tavi::ManagedEffect&>(effect).getParameterByName("tint")->getDefaultValue(tint.data(), sizeof(tint));
        return tint;
    }
};

using TaviEffectManagerDeathTest = TaviEffectManager;

TEST_F(TaviEffectManager, GivesOneSharedEffectPerSourceName) {
    writeEffect(WATER, sample().bytes());
    ManagedEffectPtr first;
    manager_->get(first, WATER);
    ASSERT_TRUE(first);
    EXPECT_EQ(manager_->get(WATER), first);
    ManagedEffectPtr byId;
    manager_->get(byId, idOf(WATER), false);
    EXPECT_EQ(byId, first);
    EXPECT_EQ(manager_->effectCount(), 1u);
    EXPECT_EQ(first->resourceId(), idOf(WATER));
    EXPECT_EQ(first->techniques()[0].getName(), "Main");
}

TEST_F(TaviEffectManager, AnEffectLeavesTheRegistryWithItsLastReference) {
    writeEffect(WATER, sample().bytes());
    {
        ManagedEffectPtr effect = manager_->get(WATER);
        ManagedEffectPtr again = manager_->get(WATER);
        effect.reset();
        EXPECT_EQ(manager_->effectCount(), 1u);
    }
    EXPECT_EQ(manager_->effectCount(), 0u);

    // Without the load flag nothing is read: not even a missing file is reported.
    removeEffect(WATER);
    LogCapture log;
    EXPECT_FALSE(manager_->get(WATER, false));
    EXPECT_FALSE(manager_->get(LAVA, false));
    EXPECT_EQ(manager_->effectCount(), 0u);
    // A change of its file does nothing either.
    touch("shaders/water.win.dx11.fxo");
    tick();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"TRACE: [Other] EffectManager: modified 'shaders/water.win.dx11.fxo'\n"});
    EXPECT_EQ(manager_->effectCount(), 0u);
}

TEST_F(TaviEffectManager, AnEffectThatCannotBeLoadedIsNotRegistered) {
    LogCapture log;
    EXPECT_FALSE(manager_->get(LAVA));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"ASSET: [Tavi] ManagedEffect: failed to read effect 'shaders/lava.fx'\n",
                                        "ASSET: [Other] EffectManager::get - unable to load shaders/lava.fx\n"}));
    EXPECT_EQ(manager_->effectCount(), 0u);

    // The next request tries again.
    writeEffect(LAVA, sample().bytes());
    EXPECT_TRUE(manager_->get(LAVA));
}

// The compiled file of a registered effect changes: the reload waits for the main thread's next
// task tick, and the handle objects users hold see the new file.
TEST_F(TaviEffectManager, AChangedCompiledFileReloadsItsEffectAtTheNextMainThreadTick) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = manager_->get(WATER);
    Tavi::EffectParameter* tint = effect->getParameterByName("tint");
    Tavi::EffectTechnique* main = effect->getTechniqueByName("Main");
    EXPECT_EQ(tintOf(*effect), (std::array<float, 4>{1, 2, 3, 4}));

    writeEffect(WATER, otherDefaults());
    LogCapture log;
    touch("shaders/water.win.dx11.fxo");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"TRACE: [Other] EffectManager: modified 'shaders/water.win.dx11.fxo'\n"});
    EXPECT_EQ(tintOf(*effect), (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_TRUE(tasksWaiting());
    tick();
    EXPECT_FALSE(tasksWaiting());
    EXPECT_EQ(tintOf(*effect), (std::array<float, 4>{5, 6, 7, 8}));
    EXPECT_EQ(effect->getParameterByName("tint"), tint);
    EXPECT_EQ(tint->getHandle(), effect->getInternalEffect().getParameterByName("tint"));
    EXPECT_TRUE(main->isValid());
    EXPECT_EQ(main->getHandle(), effect->getInternalEffect().getTechniqueByName("Main"));
    EXPECT_FALSE(ZQResource::watchAccessFromCallingThread());
}

// Shut-down with work pending: a reload queued for the next tick finds its manager gone and does
// nothing.
TEST_F(TaviEffectManager, AReloadQueuedWhenTheManagerGoesDoesNothing) {
    writeEffect(WATER, sample().bytes());
    ManagedEffectPtr effect = manager_->get(WATER);
    touch("shaders/water.win.dx11.fxo");
    EXPECT_TRUE(tasksWaiting());
    effect.reset();
    manager_.reset();
    tick();
    EXPECT_FALSE(tasksWaiting());
}

TEST_F(TaviEffectManager, OnlyCompiledEffectFilesAreWatched) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = manager_->get(WATER);
    writeEffect(WATER, otherDefaults());
    LogCapture log;
    for (const char* path :
         {"shaders/water.fx", "shaders/water.FXO", "shaders/water", "", "fx.fxo/water", "textures/water.dds"}) {
        touch(path);
    }
    EXPECT_TRUE(log.lines().empty()) << log.text();
    EXPECT_FALSE(tasksWaiting());
    EXPECT_EQ(tintOf(*effect), (std::array<float, 4>{1, 2, 3, 4}));
}

// A damaged file at a change keeps the last good version, with an ERROR.
TEST_F(TaviEffectManager, ADamagedFileAtAChangeKeepsTheLastGoodVersion) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = manager_->get(WATER);
    writeEffect(WATER, damaged());
    touch("shaders/water.win.dx11.fxo");
    LogCapture log;
    tick();
    EXPECT_EQ(log.lines(), damagedLines());
    EXPECT_TRUE(effect->hasCompiledEffect());
    EXPECT_TRUE(effect->getTechniqueByName("Main")->isValid());
    EXPECT_EQ(tintOf(*effect), (std::array<float, 4>{1, 2, 3, 4}));
}

// The device goes and comes back: every registered effect is released, and exactly the effects
// that are still empty are reloaded.
TEST_F(TaviEffectManager, ADeviceResetReloadsTheReleasedEffects) {
    writeEffect(WATER, sample().bytes());
    writeEffect(LAVA, sample().bytes());
    const ManagedEffectPtr water = manager_->get(WATER);
    const ManagedEffectPtr lava = manager_->get(LAVA);
    Tavi::EffectTechnique* main = water->getTechniqueByName("Main");
    // Effects of the caller's own go through the same walks; one not loaded yet is left to its
    // caller's first load.
    const ManagedEffectPtr own = Tavi::ManagedEffect::makeUnshared(idOf(WATER));
    ASSERT_TRUE(own->load());
    const ManagedEffectPtr notLoaded = Tavi::ManagedEffect::makeUnshared(idOf(WATER));

    Tavi::DeviceCallback::deleteAllManaged();
    EXPECT_FALSE(water->hasCompiledEffect());
    EXPECT_FALSE(lava->hasCompiledEffect());
    EXPECT_FALSE(own->hasCompiledEffect());
    EXPECT_EQ(water->getTechniqueByName("Main"), main);

    // One of them was reloaded by hand meanwhile: it is left alone.
    ASSERT_TRUE(lava->reload());
    const Xjfx::Effect* lavaCompiled = &lava->getInternalEffect();
    writeEffect(LAVA, otherDefaults());
    writeEffect(WATER, otherDefaults());
    Tavi::DeviceCallback::createAllManaged();
    EXPECT_TRUE(water->hasCompiledEffect());
    EXPECT_TRUE(main->isValid());
    EXPECT_EQ(tintOf(*water), (std::array<float, 4>{5, 6, 7, 8}));
    EXPECT_EQ(&lava->getInternalEffect(), lavaCompiled);
    EXPECT_EQ(tintOf(*lava), (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_TRUE(own->hasCompiledEffect());
    EXPECT_EQ(tintOf(*own), (std::array<float, 4>{5, 6, 7, 8}));
    EXPECT_FALSE(notLoaded->hasCompiledEffect());
    ASSERT_TRUE(notLoaded->load());
    EXPECT_EQ(tintOf(*notLoaded), (std::array<float, 4>{5, 6, 7, 8}));
}

// Both reload walks read every loaded effect again, the caller's own unshared ones too, as the
// device's loss and return walk them; one not loaded yet is left to its caller's first load.
TEST_F(TaviEffectManager, ReloadAllEffectsReadsEveryRegisteredFileAgain) {
    const struct {
        const char* walk;
        void (*reload)();
    } walks[] = {
        {"reloadAllEffects", [] { Singleton<Tavi::EffectManager>::borrow()->reloadAllEffects(); }},
        {"a changed file at the next tick",
         [] {
             touch("shaders/water.win.dx11.fxo");
             touch("shaders/lava.win.dx11.fxo");
             tick();
         }},
    };
    for (const auto& w : walks) {
        SCOPED_TRACE(w.walk);
        writeEffect(WATER, sample().bytes());
        writeEffect(LAVA, sample().bytes());
        const ManagedEffectPtr water = manager_->get(WATER);
        const ManagedEffectPtr lava = manager_->get(LAVA);
        const ManagedEffectPtr own = Tavi::ManagedEffect::makeUnshared(idOf(LAVA));
        ASSERT_TRUE(own->load());
        const ManagedEffectPtr notLoaded = Tavi::ManagedEffect::makeUnshared(idOf(WATER));
        writeEffect(WATER, otherDefaults());
        writeEffect(LAVA, otherDefaults());
        w.reload();
        EXPECT_EQ(tintOf(*water), (std::array<float, 4>{5, 6, 7, 8}));
        EXPECT_EQ(tintOf(*lava), (std::array<float, 4>{5, 6, 7, 8}));
        EXPECT_EQ(tintOf(*own), (std::array<float, 4>{5, 6, 7, 8}));
        EXPECT_FALSE(notLoaded->hasCompiledEffect());
        ASSERT_TRUE(notLoaded->load());
        EXPECT_EQ(tintOf(*notLoaded), (std::array<float, 4>{5, 6, 7, 8}));
    }
}

// Effects still held when the manager goes are named and outlive it, released: what they were made
// on ends with the manager, so no reload makes them again.
TEST_F(TaviEffectManager, TheDestructorReportsEffectsStillRegistered) {
    writeEffect(WATER, sample().bytes());
    ManagedEffectPtr effect = manager_->get(WATER);
    {
        LogCapture log;
        manager_.reset();
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{"INFO: [Tavi] -- Effect still in use at the end: shaders/water.fx\n"}));
    }
    EXPECT_FALSE(effect->hasCompiledEffect());
    EXPECT_FALSE(effect->reload());
    EXPECT_FALSE(effect->hasCompiledEffect());
    EXPECT_EQ(ZQResource::borrow()->modificationListenerCount(), 0u);
    effect.reset();
}

// Effects held past the manager's end and past the resource root's, whose paths the resources no
// longer name: a load or reload answers "not made again" instead of reaching for the file.
TEST_F(TaviEffectManager, EffectsHeldPastTheEndAreNotMadeAgainByAnyLoad) {
    writeEffect(WATER, sample().bytes());
    ManagedEffectPtr shared = manager_->get(WATER);
    ManagedEffectPtr own = Tavi::ManagedEffect::makeUnshared(idOf(WATER));
    const auto recorder = Tavi::rc().createRenderCommandContext(2, 4, 1024);
    (void)recorder->getEffectContext(own.get());
    (void)recorder->getEffectContext(shared.get());
    {
        LogCapture log;
        manager_.reset();
    }
    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
    const struct {
        const char* name;
        std::function<bool()> load;
    } loads[] = {
        {"a reload of a shared effect", [&] { return shared->reload(); }},
        {"the first load of an unshared one", [&] { return own->load(); }},
    };
    for (const auto& load : loads) {
        SCOPED_TRACE(load.name);
        LogCapture log;
        EXPECT_FALSE(load.load());
        EXPECT_TRUE(log.contains("is not made again")) << log.text();
    }
    EXPECT_FALSE(shared->hasCompiledEffect());
    EXPECT_FALSE(own->hasCompiledEffect());
    shared.reset();
    own.reset();
    ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir_.path()}));
}

// A worker took its borrow of the manager before the end began and loads an effect on it once the
// end has closed the registry: the load is refused (nothing handed out, with a WARNING), while the
// end still waits for the borrow, so no compiled effect outlives the manager unknown to it.
TEST_F(TaviEffectManager, ALoadOnAThreadsBorrowTakenBeforeTheEndIsRefused) {
    writeEffect(WATER, sample().bytes());
    std::atomic<bool> inside{false};
    ManagedEffectPtr loaded;
    LogCapture log;
    std::thread worker([&] {
        const auto manager = Singleton<Tavi::EffectManager>::borrow();
        inside = true;
        while (Singleton<Tavi::EffectManager>::exists())
            std::this_thread::yield();
        loaded = manager->get(WATER);
    });
    while (!inside.load())
        std::this_thread::yield();
    manager_.reset();
    worker.join();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARNING: [Other] EffectManager::get - the manager has ended; "
                                                     "shaders/water.fx is not handed out\n"}));
    manager_.make();
}

// The render context shuts down (deleting the manager) between a file change and the main thread's
// next tick: the queued reload finds no manager and does nothing, with the effect still held (it
// was let go of at the manager's end, and stays empty) and with it let go; a manager made meanwhile
// is the one a later reload goes through.
TEST_F(TaviEffectManager, AReloadQueuedBeforeTheManagerIsDeletedDoesNothing) {
    writeEffect(WATER, sample().bytes());
    ManagedEffectPtr held = manager_->get(WATER);
    writeEffect(WATER, otherDefaults());
    touch("shaders/water.win.dx11.fxo");
    {
        LogCapture log;
        manager_.reset();
    }
    ASSERT_TRUE(tasksWaiting());
    tick();
    EXPECT_FALSE(tasksWaiting());
    EXPECT_FALSE(held->hasCompiledEffect());

    // Let go before the tick: nothing holds the effect, and a new manager knows nothing of it.
    held.reset();
    manager_.make();
    held = manager_->get(WATER);
    touch("shaders/water.win.dx11.fxo");
    manager_.reset();
    held.reset();
    manager_.make();
    tick();
    EXPECT_FALSE(tasksWaiting());
    EXPECT_EQ(manager_->effectCount(), 0u);
}

// An effect loaded on first use on a worker is held inside its load (at the first device object it
// makes, in a render context of its own) while the main thread runs a walk that concerns it: the
// effect joins the registry with the walk applied once, as if it had been registered when the walk
// ran.
class TaviEffectManagerFirstLoad : public TaviEffectManager, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Walks, TaviEffectManagerFirstLoad, ::testing::Range(0, 4));

TEST_P(TaviEffectManagerFirstLoad, AWalkDuringAFirstLoadOnAnotherThreadIsAppliedOnce) {
    struct Case {
        const char* walk;
        std::function<void()> run;
        bool compiled;
        float firstTint;
    };
    const Case cases[] = {
        {"its file changed",
         [this] {
             writeEffect(WATER, otherDefaults());
             touch(Tavi::EffectHelpers::fxoName(WATER));
             tick();
         },
         true, 5},
        {"another file changed",
         [this] {
             writeEffect(LAVA, otherDefaults());
             touch(Tavi::EffectHelpers::fxoName(LAVA));
             tick();
         },
         true, 1},
        {"the device released", [this] { manager_->deleteManagedObjects(); }, false, 0},
        {"the device released and made again",
         [this] {
             manager_->deleteManagedObjects();
             (void)manager_->createManagedObjects();
         },
         true, 1},
    };
    const Case& c = cases[GetParam()];
    SCOPED_TRACE(c.walk);
    writeEffect(WATER, sample().bytes());
    ManagedEffectPtr made;
    const first_load_hold::Held held = first_load_hold::walkDuringFirstLoad(
        spy_.script, "", [&] { made = manager_->get(WATER); }, c.run);
    ASSERT_TRUE(held.reached);
    EXPECT_FALSE(held.timedOut);
    ASSERT_TRUE(made);
    EXPECT_EQ(manager_->get(WATER, false), made);
    EXPECT_EQ(made->hasCompiledEffect(), c.compiled);
    if (c.compiled) {
        EXPECT_EQ(tintOf(*made)[0], c.firstTint);
    }
    (void)manager_->createManagedObjects();
    EXPECT_TRUE(made->hasCompiledEffect());
}

// The manager keeps an attached asset client's link, not the client: once the client has gone,
// loads and refreshes go on without it.
TEST_F(TaviEffectManager, AnAttachedAssetClientThatWentIsNeverReached) {
    writeEffect(WATER, sample().bytes());
    writeEffect(LAVA, sample().bytes());
    {
        // No configuration: conversion is off, and no request reaches a server.
        const std::unique_ptr<XJ::AssetClient> made =
            XJ::AssetClient::make(nullptr, "tests", "", 0, XJ::AssetClient::Configuration{});
        XJ::AssetClient& client = *made;
        manager_->setAssetClient(&client);
        EXPECT_TRUE(manager_->get(WATER));
    }
    EXPECT_TRUE(manager_->get(LAVA));
    manager_->setAssetClient(nullptr);
    EXPECT_TRUE(manager_->get(WATER));
}

TEST_F(TaviEffectManagerDeathTest, Misuse) {
    EXPECT_DEATH(
        {
            logToStandardError();
            manager_->get(std::string());
        },
        literalPattern("ASSERTION FAILED: !shaderPath.empty()"));
    EXPECT_DEATH(
        {
            logToStandardError();
            manager_->deleteEffect(nullptr);
        },
        literalPattern("ASSERTION FAILED: pEffect"));
}

} // namespace
