#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/watcher.hpp"
#include "platform/debugger.hpp"
#include "resmgr/data_section_cache.hpp"
#include "resmgr/data_section_census.hpp"
#include "sized_section.hpp"
#include "testing/in_a_child_process.hpp"
#include "testing/process_watch.hpp"

using resmgr_test::SizedSection;

namespace {

class Cache : public ::testing::Test {
protected:
    void SetUp() override {
        cache()->setSize(0);
        cache()->clear();
    }
    void TearDown() override {
        cache()->setSize(0);
        DataSectionCache::fini();
    }

    // A directory-sized section under `path`; a hit or a miss is counted by find.
    void put(const std::string& path, int64_t size = 1024) { cache()->add(path, SizedSection::make(path, size)); }
    bool cached(const std::string& path) { return static_cast<bool>(cache()->find(path)); }

    // A use of the cache for one call: the fixture holds none while the cache ends.
    static DataSectionCache::Use cache() { return DataSectionCache::instance(); }
};

} // namespace

TEST_F(Cache, NothingIsKeptBeforeABudgetIsSet) {
    bool destroyed = false;
    cache()->add("a", SizedSection::make("a", 1024, &destroyed));
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(cached("a"));
    EXPECT_EQ(DataSectionCache::misses(), 1);
    EXPECT_EQ(DataSectionCache::currentBytes(), 0u);
}

// A hundred directory sections fill the resource root's budget; the next one drops the least
// recently used, and a find moves an entry away from that end.
TEST_F(Cache, LeastRecentlyUsedGoesFirst) {
    cache()->setSize(102400);
    for (int i = 0; i < 100; ++i) {
        put("d" + std::to_string(i));
    }
    EXPECT_EQ(DataSectionCache::currentBytes(), 102400u);
    ASSERT_TRUE(cached("d0"));
    put("d100");
    EXPECT_EQ(DataSectionCache::currentBytes(), 102400u);
    EXPECT_FALSE(cached("d1"));
    EXPECT_TRUE(cached("d0"));
    EXPECT_TRUE(cached("d100"));
    EXPECT_EQ(DataSectionCache::hits(), 3);
    EXPECT_EQ(DataSectionCache::misses(), 1);

    // d2 is now the least recent: making room for its bigger replacement counts its old size and
    // evicts it too, then d3; the replacement comes in as a new entry.
    put("d2", 2048);
    EXPECT_EQ(DataSectionCache::currentBytes(), 102400u);
    EXPECT_FALSE(cached("d3"));
    EXPECT_TRUE(cached("d4"));
    EXPECT_TRUE(cached("d2"));
}

TEST_F(Cache, SizesThatAreNotStored) {
    cache()->setSize(4096);
    const struct {
        int64_t size;
        bool stored;
    } cases[] = {{0, false}, {4097, false}, {-1, false}, {4096, true}, {1, true}};
    for (const auto& c : cases) {
        cache()->clear();
        put("x", c.size);
        EXPECT_EQ(cached("x"), c.stored) << c.size;
    }
}

TEST_F(Cache, ReplacingAdjustsTheSizeInPlace) {
    cache()->setSize(10000);
    put("a", 1000);
    put("b", 1000);
    put("a", 3000);
    EXPECT_EQ(DataSectionCache::currentBytes(), 4000u);
    // a kept its older place, so it is still the least recent.
    cache()->setSize(5000);
    put("c", 2000);
    EXPECT_FALSE(cached("a"));
    EXPECT_TRUE(cached("b"));
    EXPECT_EQ(DataSectionCache::currentBytes(), 3000u);
}

TEST_F(Cache, ClearRemoveAndBudgetChanges) {
    cache()->setSize(10000);
    put("a");
    put("b");
    cached("a");
    cached("zz");
    cache()->remove("nothing");
    EXPECT_EQ(DataSectionCache::hits(), 1);
    EXPECT_EQ(DataSectionCache::misses(), 1);
    cache()->remove("a");
    EXPECT_EQ(DataSectionCache::currentBytes(), 1024u);

    cache()->setSize(10); // evicts nothing yet
    EXPECT_EQ(DataSectionCache::currentBytes(), 1024u);
    cache()->setSize(10000);
    cache()->clear();
    EXPECT_EQ(DataSectionCache::currentBytes(), 0u);
    EXPECT_EQ(DataSectionCache::hits(), 0);
    EXPECT_EQ(DataSectionCache::misses(), 0);
    EXPECT_EQ(DataSectionCache::maxBytes(), 10000u);
}

// Releasing the last reference under the cache's lock destroys the section there, which takes
// the census's lock: the section leaves the census.
TEST_F(Cache, EvictedSectionLeavesTheCensus) {
    cache()->setSize(10000);
    bool destroyed = false;
    cache()->add("a", DataSectionCensus::add("a", SizedSection::make("a", 1024, &destroyed)));
    EXPECT_TRUE(DataSectionCensus::find("a"));
    cache()->clear();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(DataSectionCensus::find("a"));
}

TEST_F(Cache, WatchersShowTheProcessValues) {
    cache()->setSize(2048);
    put("a");
    const Watchers::RootPtr root = Watchers::rootWatcher();
    EXPECT_EQ(root->getAsString(nullptr, "cache/maximum bytes"), "2048");
    EXPECT_EQ(root->getAsString(nullptr, "cache/current bytes"), "1024");
    EXPECT_TRUE(root->setFromString(nullptr, "cache/maximum bytes", "4096"));
    EXPECT_EQ(DataSectionCache::maxBytes(), 4096u);
    EXPECT_FALSE(root->setFromString(nullptr, "cache/hits", "many"));

    // A cache made again after fini publishes nothing twice: the watchers stay the first ones.
    DataSectionCache::fini();
    ASSERT_TRUE(DataSectionCache::instance());
    EXPECT_EQ(root->getAsString(nullptr, "cache/maximum bytes"), "4096");
}

TEST_F(Cache, DumpListsMostRecentFirst) {
    cache()->setSize(4096);
    put("first");
    put("second", 2000);
    platform::clearDebuggerOutput();
    cache()->dump();
    const std::string out = platform::debuggerOutput();
    EXPECT_EQ(out.rfind("Cached items, ordered by last access time:\n"
                        "------------------------------------------\n"
                        "Name:               second\n"
                        "Size (original):    2000 bytes\n"
                        "Size (DataSection): 2000 bytes\n"
                        "References:         1\n"
                        "Next: \t\t        ",
                        0),
              0u);
    EXPECT_NE(out.find("Name:               first\nSize (original):    1024 bytes\n"), std::string::npos);
    EXPECT_NE(out.find("Total cache size: 3024 bytes (Max 4096 bytes)\n\n"), std::string::npos);
    platform::clearDebuggerOutput();
}

// Sections are opened and cached on workers while the resource root's end destroys the cache and
// a later use makes a new one: each use finds a whole cache that stays until the use ends (the
// sanitizers report a use that reaches a cache that went).
TEST(DataSectionCacheThreads, UsesOnWorkersWhileTheCacheEndsAndIsMadeAgain) {
    DataSectionCache::instance()->setSize(1 << 20);
    std::atomic<bool> stop{false};
    std::atomic<int> uses{0};
    std::vector<std::thread> workers;
    for (int w = 0; w != 3; ++w)
        workers.emplace_back([&stop, &uses, w] {
            for (int i = 0; !stop.load(); ++i) {
                const std::string path = "w" + std::to_string(w) + "/" + std::to_string(i % 16);
                DataSectionCache::instance()->add(path, SizedSection::make(path, 64));
                DataSectionCache::instance()->find(path);
                DataSectionCache::instance()->remove(path);
                ++uses;
            }
        });
    bool progressed = true;
    for (int round = 0; round != 300 && progressed; ++round) {
        const int before = uses.load();
        progressed = meshfold::testing::eventually([&uses, before] { return uses.load() > before + 2; }, 10000);
        DataSectionCache::fini();
    }
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_TRUE(progressed);
    DataSectionCache::instance()->setSize(0);
    DataSectionCache::fini();
}

// A thread that holds a use and asks for the cache again while the cache ends gets the same cache:
// the end does not hold the making lock while it waits for the uses, and both return.
TEST(DataSectionCacheThreads, AUseAskingAgainWhileTheCacheEndsGetsTheSameCache) {
    meshfold::testing::inAChildProcess([] {
        std::atomic<int> step{0};
        std::atomic<bool> ended{false};
        const DataSectionCache* first = nullptr;
        const DataSectionCache* again = nullptr;
        std::thread user([&] {
            const DataSectionCache::Use outer = DataSectionCache::instance();
            first = outer.get();
            step = 1;
            while (step.load() < 2)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the end is waiting now
            const DataSectionCache::Use inner = DataSectionCache::instance();
            again = inner.get();
        });
        while (step.load() < 1)
            std::this_thread::yield();
        std::thread end([&] {
            step = 2;
            DataSectionCache::fini();
            ended = true;
        });
        if (!meshfold::testing::eventually([&ended] { return ended.load(); }, 20000)) {
            ADD_FAILURE() << "the end and the use wait for each other";
            user.detach();
            end.detach();
            return;
        }
        user.join();
        end.join();
        EXPECT_EQ(again, first);
    });
}
