#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "raw_target_views.hpp"
#include "../../ari/tests/fatal_test_support.hpp"
#include "cstdrq/tasks/background_task_manager.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/render_targets/render_target_cache.hpp"
#include "tavi/swap_chain.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"
#include "testing/process_watch.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace render_target_cache_tests {

namespace {

using meshfold::testing::HeadlessRenderer;
using Tavi::CachedRenderTarget;
using Tavi::RenderTargetCache;
using Tavi::RenderTargetParams;
using Tavi::RenderTargetPool;
using Pool = ConstSmartPointer<RenderTargetPool>;

RenderTargetParams sized(int32_t width, int32_t height) {
    RenderTargetParams params;
    params.m_origWidth = width;
    params.m_origHeight = height;
    return params;
}

// The general task manager: started by the first test of the program that needs it, and kept for
// the process (its end is for good, so no test could start another one after it).
class GeneralTasks {
public:
    GeneralTasks() {
        if (!Singleton<BgTaskManager>::exists()) {
            owned_ = BgTaskManager::init();
            EXPECT_TRUE(owned_);
        }
        get().tick(); // what earlier tests left queued
    }
    GeneralTasks(const GeneralTasks&) = delete;
    GeneralTasks& operator=(const GeneralTasks&) = delete;
    TaskManager& get() { return *Singleton<BgTaskManager>::borrow(); }
    bool owned() const { return owned_; }

private:
    bool owned_ = false;
};

// The renderer on the null device with the general task manager, which runs the collection passes
// when the test ticks it.
class RenderTargetCacheTest : public ::testing::Test {
protected:
    TaskManager& tasks() { return general.get(); }

    RenderTargetCache& cache() { return *renderer.rc().renderTargetCache(); }
    Pool pool(int32_t width, int32_t height) {
        RenderTargetParams params = sized(width, height);
        return cache().normalizeParamsAndGetPool(params);
    }

    GeneralTasks general;
    HeadlessRenderer renderer;
};

TEST_F(RenderTargetCacheTest, TheSameContextAskingTwiceGetsTwoTargetsAndOnePassIsQueued) {
    const Pool targets = pool(64, 32);
    CachedRenderTarget* first = targets->getTarget(1).get();
    EXPECT_TRUE(cache().garbageCollectionScheduled()) << "the pool grew";
    EXPECT_EQ(tasks().numMainThreadTasks(), 1);
    tasks().tick(); // the pass runs in the frame the target was handed out in: it stays
    EXPECT_FALSE(cache().garbageCollectionScheduled());
    ASSERT_EQ(targets->targetCount(), 1u);

    // One free target: the first call reuses it, the second makes one and queues a pass, the third
    // makes one more and queues nothing.
    const auto reused = targets->getTarget(1);
    EXPECT_EQ(reused.get(), first);
    EXPECT_FALSE(cache().garbageCollectionScheduled());
    const auto second = targets->getTarget(1);
    EXPECT_NE(second.get(), first);
    EXPECT_TRUE(cache().garbageCollectionScheduled());
    const auto third = targets->getTarget(1);
    EXPECT_NE(third.get(), second.get());
    EXPECT_NE(third.get(), first);
    EXPECT_EQ(tasks().numMainThreadTasks(), 1);
    EXPECT_EQ(targets->targetCount(), 3u);

    // Each is a 64 x 32 target with its texture, locked for context 0 only.
    for (const CachedRenderTarget* target : {reused.get(), second.get(), third.get()}) {
        EXPECT_EQ(target->activeContextMask(), 1u);
        EXPECT_EQ(target->width(), 64u);
        EXPECT_EQ(target->height(), 32u);
        EXPECT_NE(raw(*target).sharedTexture().get(), nullptr);
    }
    EXPECT_FALSE(cache().isUnreferenced());
}

TEST_F(RenderTargetCacheTest, ContextsShareATargetAndDroppingClearsOnlyTheirOwnBit) {
    const Pool targets = pool(16, 16);
    auto context0 = targets->getTarget(uint64_t{1} << 0);
    auto context1 = targets->getTarget(uint64_t{1} << 1);
    ASSERT_EQ(context0.get(), context1.get());
    CachedRenderTarget* shared = context0.get();
    EXPECT_EQ(shared->activeContextMask(), 0b11u);
    context0.reset();
    EXPECT_EQ(shared->activeContextMask(), 0b10u);
    context1.reset();
    EXPECT_EQ(shared->activeContextMask(), 0u);
    EXPECT_TRUE(cache().isUnreferenced());

    // A render command context asks with its own bit.
    const Tavi::RenderCommandContext& main = *renderer.rc().getMainRenderCommandContext();
    const auto byContext = targets->getTarget(main);
    EXPECT_EQ(byContext.get(), shared);
    EXPECT_EQ(shared->activeContextMask(), uint64_t{1} << main.id());
}

TEST_F(RenderTargetCacheTest, APassKeepsThisFramesTargetsAndErasesEmptyUnheldPools) {
    Pool kept = pool(32, 32);
    Pool dropped = pool(48, 48);
    CachedRenderTarget* older = nullptr;
    {
        const auto a = kept->getTarget(1);
        const auto b = kept->getTarget(1);
        const auto c = dropped->getTarget(1);
        older = a.get();
    }
    renderer.rc().nextFrame();
    // The newest target comes first; the older one is not handed out in this frame.
    CachedRenderTarget* current = kept->getTarget(1).get();
    EXPECT_NE(current, older);
    EXPECT_EQ(cache().poolCount(), 2u);

    tasks().tick();
    EXPECT_FALSE(cache().garbageCollectionScheduled());
    ASSERT_EQ(kept->targetCount(), 1u);
    EXPECT_EQ(kept->getTarget(1).get(), current);
    EXPECT_EQ(dropped->targetCount(), 0u);
    EXPECT_EQ(cache().poolCount(), 2u) << "a held pool stays, even without targets";

    // Unheld and empty: erased at the next pass. A held pool keeps its target of this frame.
    const RenderTargetPool* droppedPool = dropped.get();
    dropped.reset();
    EXPECT_EQ(droppedPool->refCount(), 1) << "the cache's own";
    cache().performGarbageCollection();
    EXPECT_EQ(cache().poolCount(), 1u);
    EXPECT_EQ(kept->targetCount(), 1u);
    kept.reset();
    renderer.rc().nextFrame();
    cache().performGarbageCollection();
    EXPECT_EQ(cache().poolCount(), 0u);
}

TEST_F(RenderTargetCacheTest, DescriptionsAreNormalisedBeforeTheKey) {
    const Tavi::SwapChain::Size backBuffer = Tavi::shownSize(renderer.rc().swapChain()->backBuffer());
    ASSERT_GT(backBuffer.width, 0u);
    RenderTargetParams absolute =
        sized(static_cast<int32_t>(backBuffer.width), static_cast<int32_t>(backBuffer.height));
    RenderTargetParams relative = sized(0, 0);
    const Pool first = cache().normalizeParamsAndGetPool(absolute);
    const Pool second = cache().normalizeParamsAndGetPool(relative);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(relative.m_origWidth, static_cast<int32_t>(backBuffer.width));
    EXPECT_EQ(relative.m_origHeight, static_cast<int32_t>(backBuffer.height));

    // A full chain is counted; a half-size relative width keeps the absolute height.
    RenderTargetParams chain = sized(256, 64);
    chain.m_mipLevels = 0;
    cache().normalizeParamsAndGetPool(chain);
    EXPECT_EQ(chain.m_mipLevels, 9u);
    // A multisampled target has one level, whatever was asked for.
    RenderTargetParams multisampled = chain;
    multisampled.m_multiSampleType = static_cast<ari::MultisampleType>(4);
    const Pool oneLevel = cache().normalizeParamsAndGetPool(multisampled);
    EXPECT_EQ(multisampled.m_mipLevels, 1u);
    const auto lent = oneLevel->getTarget(1);
    EXPECT_EQ(lent->getLevelCount(), raw(*lent).sharedTexture().get()->getLevelCount());
    RenderTargetParams half = sized(-1, 100);
    cache().normalizeParamsAndGetPool(half);
    EXPECT_EQ(half.m_origWidth, static_cast<int32_t>(backBuffer.width / 2));
    EXPECT_EQ(half.m_origHeight, 100);
    // An extent that comes to 0 at this back buffer stays relative (0 would be the full back
    // buffer): the pool's targets are unsized and unmade, as the target described alone is.
    for (const auto& [width, height] : {std::pair{-1, -10}, std::pair{-11, -1}, std::pair{64, -31}}) {
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        RenderTargetParams vanishing = sized(width, height);
        vanishing.m_mipLevels = 1;
        const Pool pool = cache().normalizeParamsAndGetPool(vanishing);
        EXPECT_TRUE(vanishing.m_origWidth < 1 || vanishing.m_origHeight < 1) << "kept relative";
        const auto lent = pool->getTarget(1);
        const RenderTargetParams::Size size = lent->size();
        EXPECT_TRUE(size.width_ == 0 || size.height_ == 0) << size.width_ << " x " << size.height_;
        EXPECT_FALSE(lent->isAllocated());
    }

    // Every field of the description makes its own pool, whole: array size and quality too, and
    // sizes that agree in their low 16 bits.
    RenderTargetParams arrayOf3 = sized(20, 20);
    arrayOf3.m_arraySize = 3;
    const Pool array = cache().normalizeParamsAndGetPool(arrayOf3);
    EXPECT_EQ(array->getTarget(1)->getArraySize(), 3u);
    std::set<const RenderTargetPool*> pools{array.get()};
    const std::function<void(RenderTargetParams&)> changes[] = {
        [](RenderTargetParams& p) { p.m_origWidth = 21; },
        [](RenderTargetParams& p) { p.m_origHeight = 21; },
        [](RenderTargetParams& p) { p.m_origWidth = 20 + 0x10000; },
        [](RenderTargetParams& p) { p.m_origHeight = 20 + 0x10000; },
        [](RenderTargetParams& p) { p.m_format = ari::ResourceFormat::R32F; },
        [](RenderTargetParams& p) { p.m_bindType = ari::BindType::SHADER_RESOURCE; },
        [](RenderTargetParams& p) { p.m_multiSampleType = static_cast<ari::MultisampleType>(2); },
        [](RenderTargetParams& p) { p.m_multiSampleQuality = 2; },
        [](RenderTargetParams& p) { p.m_mipLevels = 2; },
        [](RenderTargetParams& p) { p.m_mipLevels = 2 + 16; },
        [](RenderTargetParams& p) { p.m_arraySize = 5; },
        [](RenderTargetParams& p) { p.m_perSubresourceSRVs = true; },
    };
    for (const auto& change : changes) {
        RenderTargetParams other = arrayOf3;
        change(other);
        EXPECT_NE(other.getKey(), arrayOf3.getKey());
        pools.insert(cache().normalizeParamsAndGetPool(other).get());
    }
    EXPECT_EQ(pools.size(), std::size(changes) + 1);
    RenderTargetParams again = arrayOf3;
    EXPECT_EQ(cache().normalizeParamsAndGetPool(again).get(), array.get());
}

// "<ids>/<address>" with the address as sixteen upper-case hexadecimal digits.
MATCHER_P(IsTargetIDOf, prefix, "") {
    const std::string id = arg;
    const std::string expected = std::string(prefix) + "/";
    if (id.size() != expected.size() + 16 || id.compare(0, expected.size(), expected) != 0) {
        return false;
    }
    for (size_t i = expected.size(); i != id.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(id[i])) || std::islower(static_cast<unsigned char>(id[i]))) {
            return false;
        }
    }
    return true;
}

TEST_F(RenderTargetCacheTest, TargetsAreNamedAfterTheNewestThreeUsers) {
    const Pool named = pool(8, 8);
    EXPECT_EQ(named->makeFullTargetID(), "");
    EXPECT_THAT(named->getTarget(1)->resourceID(), IsTargetIDOf("cached"));

    for (const char* id : {"a", "b", "c", "b"}) {
        named->setTargetID(id);
    }
    EXPECT_TRUE(named->hasTargetID("b"));
    EXPECT_FALSE(named->hasTargetID("bb"));
    EXPECT_EQ(named->makeFullTargetID(), "c/b/a") << "a known id is not added again";
    {
        const auto busy = named->getTarget(1);
        const auto fresh = named->getTarget(1);
        EXPECT_THAT(fresh->resourceID(), IsTargetIDOf("c/b/a"));
        char address[17];
        std::snprintf(address, sizeof(address), "%016" PRIXPTR, reinterpret_cast<uintptr_t>(fresh.get()));
        EXPECT_EQ(fresh->resourceID(), std::string("c/b/a/") + address);
    }
    named->setTargetID("d");
    EXPECT_EQ(named->makeFullTargetID(), "d/c/b/ex");
    named->setTargetID("e");
    EXPECT_EQ(named->makeFullTargetID(), "e/d/c/ex");
}

TEST_F(RenderTargetCacheTest, ClearKeepsHeldPoolsWithoutTargets) {
    const Pool held = pool(24, 24);
    {
        const Pool unheld = pool(40, 40);
        const auto a = held->getTarget(1);
        const auto b = unheld->getTarget(1);
    }
    cache().clear(false);
    EXPECT_EQ(cache().poolCount(), 1u);
    EXPECT_EQ(held->targetCount(), 0u);

    // A resolution change clears the cache the same way.
    held->getTarget(1).reset();
    pool(56, 56)->getTarget(1).reset();
    EXPECT_EQ(cache().poolCount(), 2u);
    Tavi::DeviceCallback::deleteAllResolutionDependentObjects();
    EXPECT_EQ(cache().poolCount(), 1u);
    EXPECT_EQ(held->targetCount(), 0u);
    Tavi::DeviceCallback::createAllResolutionDependentObjects(
        Tavi::shownSize(renderer.rc().swapChain()->backBuffer()).width,
        Tavi::shownSize(renderer.rc().swapChain()->backBuffer()).height);
}

// Every collection leaves the targets a context holds, or that are referenced outside their pool,
// with their textures, and takes the others; a pool nobody holds stays while it has such a target.
// The held targets go at the first collection after they are let go.
TEST_F(RenderTargetCacheTest, CollectionsLeaveHeldTargets) {
    struct Case {
        const char* name;
        std::function<void(RenderTargetCache&, RenderTargetPool&)> collect;
        bool poolHeld;
    };
    const Case cases[] = {
        {"cache pass", [](RenderTargetCache& c, RenderTargetPool&) { c.performGarbageCollection(); }, false},
        {"cache clear", [](RenderTargetCache& c, RenderTargetPool&) { c.clear(false); }, false},
        {"cache clear, pool held", [](RenderTargetCache& c, RenderTargetPool&) { c.clear(false); }, true},
        {"resolution change",
         [](RenderTargetCache&, RenderTargetPool&) { Tavi::DeviceCallback::deleteAllResolutionDependentObjects(); },
         true},
        {"pool pass", [](RenderTargetCache&, RenderTargetPool& p) { p.performGarbageCollection(); }, true},
        {"pool clear", [](RenderTargetCache&, RenderTargetPool& p) { p.clear(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pool targets = pool(36, 36);
        RenderTargetPool* raw = const_cast<RenderTargetPool*>(targets.get());
        auto byContext = targets->getTarget(1);
        SmartPointer<CachedRenderTarget> referenced;
        {
            auto second = targets->getTarget(1);
            referenced = SmartPointer<CachedRenderTarget>(second.get());
            targets->getTarget(1).reset(); // a third target, not held
        }
        ASSERT_EQ(targets->targetCount(), 3u);
        if (!c.poolHeld) {
            targets.reset();
        }
        renderer.rc().nextFrame();

        c.collect(cache(), *raw);
        EXPECT_EQ(raw->targetCount(), 2u);
        EXPECT_NE(Tavi::raw(*byContext).sharedTexture().get(), nullptr);
        EXPECT_NE(Tavi::raw(*referenced).sharedTexture().get(), nullptr);
        EXPECT_FALSE(cache().isUnreferenced());

        byContext.reset();
        referenced.reset();
        c.collect(cache(), *raw);
        if (c.poolHeld) {
            EXPECT_EQ(raw->targetCount(), 0u);
        } else {
            EXPECT_EQ(cache().poolCount(), 0u) << "an unheld pool goes with its last target";
        }
        targets.reset();
        cache().performGarbageCollection();
        EXPECT_EQ(cache().poolCount(), 0u);
        if (std::string(c.name) == "resolution change") {
            const Tavi::SwapChain::Size size = Tavi::shownSize(renderer.rc().swapChain()->backBuffer());
            Tavi::DeviceCallback::createAllResolutionDependentObjects(size.width, size.height);
        }
    }
}

// A stopped task manager drops the pass: the cache hears of it and schedules again at the next
// growth (which a running manager would run; this one drops it too). The manager is stopped for
// good, so the test runs in a program of its own, where it owns the manager.
TEST_F(RenderTargetCacheTest, ADroppedPassLetsTheNextGrowthScheduleAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!general.owned()) {
                std::_Exit(2);
            }
            meshfold::testing::LogCapture log;
            tasks().shutdown();
            const Pool targets = pool(12, 12);
            targets->getTarget(1).reset();
            const bool reset = !cache().garbageCollectionScheduled();
            const auto dropped = [&log] {
                const std::vector<std::string> lines = log.lines();
                return std::count(lines.begin(), lines.end(),
                                  "WARNING: [CStdRQ] TaskManager::addMainThreadTask: the manager does not accept "
                                  "tasks; 'RT garbage collection' is discarded\n");
            };
            const bool warned = dropped() == 1;
            renderer.rc().nextFrame();
            {
                const auto a = targets->getTarget(1);
                const auto b = targets->getTarget(1);
            }
            const bool offeredAgain = dropped() == 2 && !cache().garbageCollectionScheduled();
            std::_Exit(reset && warned && offeredAgain ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The render context's cache goes at shut-down; a pass still queued then does nothing.
TEST_F(RenderTargetCacheTest, APassQueuedForACacheThatIsGoneDoesNothing) {
    pool(12, 12)->getTarget(1).reset();
    ASSERT_EQ(tasks().numMainThreadTasks(), 1);
    renderer.shutDown();
    tasks().tick();
    EXPECT_EQ(tasks().numMainThreadTasks(), 0);
}

// A pool, and a target handed out of it, held past the end of their cache: the handle keeps its
// target locked, a worker goes on taking targets from the pool across the end, a growth afterwards
// schedules no pass, and pool and targets go with their last holder.
TEST_F(RenderTargetCacheTest, APoolHeldPastItsCachesEndServesUntilItsLastHolderGoes) {
    auto cache = std::make_unique<RenderTargetCache>();
    RenderTargetParams params = sized(20, 20);
    Pool held = cache->normalizeParamsAndGetPool(params);
    auto target = held->getTarget(1);
    std::atomic<bool> stop{false};
    std::atomic<long> taken{0};
    std::thread worker([&] {
        while (!stop.load()) {
            held->getTarget(2).reset();
            ++taken;
        }
    });
    const auto workerGoesOn = [&taken](long after) {
        return meshfold::testing::eventually([&] { return taken.load() > after + 2; }, 30000);
    };
    EXPECT_TRUE(workerGoesOn(0));
    cache.reset();
    EXPECT_TRUE(workerGoesOn(taken.load())) << "the worker goes on after the end";
    stop.store(true);
    worker.join();
    tasks().tick(); // a pass queued before the end finds no cache
    EXPECT_EQ(target->activeContextMask(), 1u);
    const auto grown = held->getTarget(1);
    EXPECT_NE(grown.get(), target.get());
    EXPECT_EQ(tasks().numMainThreadTasks(), 0) << "no cache to collect for";
    held.reset();
    EXPECT_EQ(target->activeContextMask(), 1u) << "its handle keeps the pool";
    EXPECT_EQ(target->width(), 20u);
}

// A target referenced outside its pool (a texture pointer to it) lives on with that reference
// after its pool and cache have gone, whichever goes last, and goes when the reference is let go.
TEST_F(RenderTargetCacheTest, ATargetReferencedOutsideItsPoolOutlivesPoolAndCache) {
    struct Case {
        const char* name;
        bool poolHeldPastTheCache;
    };
    for (const Case c :
         {Case{"pool let go before the cache's end", false}, Case{"pool let go after the cache's end", true}}) {
        SCOPED_TRACE(c.name);
        auto cache = std::make_unique<RenderTargetCache>();
        RenderTargetParams params = sized(24, 24);
        Pool held = cache->normalizeParamsAndGetPool(params);
        SmartPointer<CachedRenderTarget> referenced(held->getTarget(1).get());
        held->getTarget(1).reset(); // the same target again, still only referenced
        ASSERT_EQ(held->targetCount(), 1u);
        if (!c.poolHeldPastTheCache) {
            held.reset();
        }
        cache.reset();
        held.reset();
        EXPECT_EQ(referenced->refCount(), 1) << "the reference is the target's last";
        EXPECT_EQ(referenced->activeContextMask(), 0u);
        EXPECT_EQ(referenced->width(), 24u);
        referenced.reset();
    }
}

TEST(RenderTargetCacheTask, RunsItsFunctionOnTheMainThreadOnly) {
    int runs = 0;
    Tavi::CustomMainTheadTask task([&runs] { ++runs; });
    EXPECT_STREQ(task.name(), "Unknown BackgroundTask");
    task.setName("RT garbage collection");
    EXPECT_STREQ(task.name(), "RT garbage collection");
    TaskManager manager;
    task.doBackgroundTask(manager);
    EXPECT_EQ(runs, 0);
    task.doMainThreadTask(manager);
    EXPECT_EQ(runs, 1);
    Tavi::CustomMainTheadTask empty{std::function<void()>()};
    EXPECT_THROW(empty.doMainThreadTask(manager), std::bad_function_call);
}

using RenderTargetCacheDeathTest = RenderTargetCacheTest;

TEST_F(RenderTargetCacheDeathTest, BrokenRulesAreFatal) {
    const Pool targets = pool(10, 10);
    auto held = targets->getTarget(1);
    EXPECT_FATAL_ASSERTION(targets->makeUnlockingUPtr(nullptr, 1), "rt && contextMask");
    EXPECT_FATAL_ASSERTION(targets->makeUnlockingUPtr(held.get(), 0), "rt && contextMask");
    EXPECT_FATAL_ASSERTION(cache().clear(true), "!ensureUnreferenced");
    {
        const RenderTargetPool* unheldPool = pool(11, 11).get();
        const SmartPointer<CachedRenderTarget> referenced(unheldPool->getTarget(1).get());
        EXPECT_FATAL_ASSERTION(cache().clear(true), "pool->second->isUnreferenced()");
    }
    held.reset();
    EXPECT_EXIT(
        {
            meshfold::testing::logToStandardError();
            RenderTargetCache& kept = cache();
            std::thread([&kept] { kept.performGarbageCollection(); }).join();
        },
        testing::ExitedWithCode(255),
        meshfold::testing::literalPattern("RQ_ASSERT_DEV FAILED: MainThreadTracker::isCurrentThreadMain()"));
}

// Threads, each recording for its own context, take several targets at once, over and over, from
// pools they look up concurrently: none is ever handed a target its context already holds.
TEST(RenderTargetCacheConcurrencyTest, NoContextIsHandedATargetItHolds) {
    GeneralTasks general;
    TaskManager& tasks = general.get();
    HeadlessRenderer renderer;
    RenderTargetCache& cache = *renderer.rc().renderTargetCache();
    constexpr int THREADS = 6;
    constexpr int ROUNDS = 150;
    constexpr int HELD = 3;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int context = 0; context != THREADS; ++context) {
        threads.emplace_back([&cache, &failures, context] {
            const uint64_t mask = uint64_t{1} << context;
            for (int round = 0; round != ROUNDS; ++round) {
                RenderTargetParams params = sized(16 + 8 * (round % 2), 16);
                const Pool pool = cache.normalizeParamsAndGetPool(params);
                pool->setTargetID(round % 3 == 0 ? "shadow" : "bloom");
                std::vector<RenderTargetPool::UnlockingUPtr> handles;
                std::set<const CachedRenderTarget*> seen;
                for (int i = 0; i != HELD; ++i) {
                    handles.push_back(pool->getTarget(mask));
                    const CachedRenderTarget* target = handles.back().get();
                    if (!seen.insert(target).second || (target->activeContextMask() & mask) == 0) {
                        failures.fetch_add(1);
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(cache.isUnreferenced());
    EXPECT_EQ(cache.poolCount(), 2u);
    EXPECT_EQ(tasks.numMainThreadTasks(), 1) << "one pass for all the growth";
    renderer.rc().nextFrame();
    tasks.tick();
    EXPECT_EQ(cache.poolCount(), 0u);
}

// A worker takes targets for its context and drops them (the pool grows when it holds two) while
// the main thread runs the device walks that clear the cache: a release and its creation walk, and
// a reset. No walk destroys a list node under the worker's search, nor loses a target the worker
// published beside it.
TEST(RenderTargetCacheConcurrencyTest, AWorkerTakesTargetsBesideTheDeviceWalks) {
    GeneralTasks general;
    HeadlessRenderer renderer;
    Tavi::RenderContext& context = renderer.rc();
    RenderTargetParams params = sized(32, 32);
    const Pool pool = context.renderTargetCache()->normalizeParamsAndGetPool(params);
    constexpr uint64_t MASK = uint64_t{1} << 3;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread worker([&] {
        while (!stop.load()) {
            const RenderTargetPool::UnlockingUPtr first = pool->getTarget(MASK);
            const RenderTargetPool::UnlockingUPtr second = pool->getTarget(MASK);
            if (first.get() == second.get() || (first->activeContextMask() & MASK) == 0) {
                failures.fetch_add(1);
            }
        }
    });
    for (int round = 0; round != 150; ++round) {
        if (round % 2 == 0) {
            context.releaseDevice();
            context.createAllDeviceObjects();
        } else {
            context.swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0));
        }
    }
    stop.store(true);
    worker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(pool->isUnreferenced());
}

// A worker holds a target (as a render command context recording on a worker does) while the main
// thread ends frames and collects: the frame's end takes it, and the target stays locked to the
// worker's context with its texture until the worker lets it go; the next collection takes it.
TEST(RenderTargetCacheConcurrencyTest, ATargetAWorkerHoldsAcrossFramesEndsStaysItsUntilLetGo) {
    GeneralTasks general;
    HeadlessRenderer renderer;
    Tavi::RenderContext& context = renderer.rc();
    RenderTargetParams params = sized(16, 16);
    Pool pool = context.renderTargetCache()->normalizeParamsAndGetPool(params);
    constexpr uint64_t MASK = uint64_t{1} << 2;
    std::atomic<CachedRenderTarget*> held{nullptr};
    std::atomic<bool> letGo{false};
    std::thread worker([&] {
        const RenderTargetPool::UnlockingUPtr target = pool->getTarget(MASK);
        held.store(target.get());
        while (!letGo.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (held.load() == nullptr) {
        std::this_thread::yield();
    }
    for (int frame = 0; frame != 3; ++frame) {
        context.onFrameStarted();
        context.onFrameCompleted();
        context.nextFrame();
        context.renderTargetCache()->performGarbageCollection();
    }
    EXPECT_EQ(pool->targetCount(), 1u);
    EXPECT_NE(held.load()->activeContextMask() & MASK, 0u);
    EXPECT_NE(raw(*held.load()).sharedTexture().get(), nullptr);

    letGo.store(true);
    worker.join();
    context.nextFrame();
    context.renderTargetCache()->performGarbageCollection();
    EXPECT_EQ(pool->targetCount(), 0u);
    EXPECT_TRUE(pool->isUnreferenced());
}

// A reader counts a pool's targets and asks whether any is held while another context grows the
// pool and the main thread runs release and creation walks and collections, which unlink and
// destroy the targets nobody holds. No reader walks a node a walk destroys.
TEST(RenderTargetCacheConcurrencyTest, ReadersOfAPoolWalkItBesideTheWalksThatUnlinkIt) {
    GeneralTasks general;
    HeadlessRenderer renderer;
    Tavi::RenderContext& context = renderer.rc();
    RenderTargetParams params = sized(32, 32);
    const Pool pool = context.renderTargetCache()->normalizeParamsAndGetPool(params);
    std::atomic<bool> stop{false};
    std::atomic<size_t> counted{0};
    std::thread reader([&] {
        while (!stop.load()) {
            counted.fetch_add(pool->targetCount() + (pool->isUnreferenced() ? 1 : 0) + (pool->hasTargets() ? 1 : 0));
        }
    });
    std::thread grower([&] {
        while (!stop.load()) {
            const RenderTargetPool::UnlockingUPtr first = pool->getTarget(uint64_t{1} << 4);
            const RenderTargetPool::UnlockingUPtr second = pool->getTarget(uint64_t{1} << 4);
        }
    });
    for (int round = 0; round != 80; ++round) {
        context.releaseDevice();
        context.createAllDeviceObjects();
        context.renderTargetCache()->performGarbageCollection();
    }
    stop.store(true);
    reader.join();
    grower.join();
    EXPECT_GT(counted.load(), 0u);
    EXPECT_TRUE(pool->isUnreferenced());
}

} // namespace

} // namespace render_target_cache_tests
