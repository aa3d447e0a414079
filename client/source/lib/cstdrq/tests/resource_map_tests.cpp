#include "cstdrq/resource_map.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"
#include "cstdrq_test_support.hpp"

namespace {

struct Entry;
using EntryMap = ResourceMap<uint64_t, Entry>;

// An object that leaves its map from its destructor, as registered resources do; `onDying` runs
// first, while the map still points at it and its count is zero.
struct Entry : SafeReferenceCountBase<StandardDeleter> {
    Entry(EntryMap& map, uint64_t key) : map(map), key(key) {}
    ~Entry() override {
        if (onDying)
            onDying();
        map.erase(key, this);
    }

    EntryMap& map;
    uint64_t key;
    std::function<void()> onDying;
};

TEST(ResourceMap, FindsLiveObjectsAndForgetsThemWhenTheyDie) {
    EntryMap map;
    EXPECT_FALSE(map.find(1).exists());

    SmartPointer<Entry> first(new Entry(map, 1));
    EXPECT_EQ(map.insert(1, first.get()), first);
    EXPECT_EQ(first->refCount(), 1); // the insert's handle went away again
    {
        const SmartPointer<Entry> found = map.find(1);
        EXPECT_EQ(found, first);
        EXPECT_EQ(first->refCount(), 2);
    }
    EXPECT_EQ(map.size(), 1u);

    // The first live object of a key wins; the second is not entered.
    SmartPointer<Entry> second(new Entry(map, 1));
    EXPECT_EQ(map.insert(1, second.get()), first);
    second.reset();
    EXPECT_EQ(map.find(1), first);

    first.reset();
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(map.find(1).exists());
}

// A live object that the caller's check refuses (one derived from content that changed since) is
// taken over like a dying one; a refused object whose last other holder let go meanwhile dies
// after the map's lock is let go, and its own erase leaves its successor's entry alone.
TEST(ResourceMap, ALiveObjectTheCheckRefusesIsTakenOver) {
    const struct {
        const char* label;
        bool keep;
        bool lastHolderGoes;
    } cases[] = {
        {"kept", true, false},
        {"refused", false, false},
        {"refused, its last holder gone meanwhile", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EntryMap map;
        SmartPointer<Entry> old(new Entry(map, 7));
        Entry* const oldAddress = old.get();
        map.insert(7, old.get());
        SmartPointer<Entry> fresh(new Entry(map, 7));
        SmartPointer<Entry> result = map.insert(7, fresh.get(), [&](const Entry& registered) {
            EXPECT_EQ(&registered, oldAddress);
            if (c.lastHolderGoes)
                old.reset();
            return c.keep;
        });
        EXPECT_EQ(result.get(), c.keep ? oldAddress : fresh.get());
        EXPECT_EQ(map.find(7).get(), c.keep ? oldAddress : fresh.get());
        result.reset();
        old.reset();
        EXPECT_EQ(map.find(7).get(), c.keep ? nullptr : fresh.get());
    }
}

TEST(ResourceMap, ADyingObjectCountsAsAbsentAndIsTakenOver) {
    EntryMap map;
    SmartPointer<Entry> dying(new Entry(map, 5));
    map.insert(5, dying.get());

    SmartPointer<Entry> successor;
    bool ran = false;
    dying->onDying = [&] {
        ran = true;
        EXPECT_FALSE(map.find(5).exists());
        successor = SmartPointer<Entry>(new Entry(map, 5));
        EXPECT_EQ(map.insert(5, successor.get()), successor);
    };
    dying.reset();

    ASSERT_TRUE(ran);
    // The dying object's own erase left its successor's entry alone.
    EXPECT_EQ(map.find(5), successor);
    EXPECT_FALSE(map.erase(5, nullptr));
    successor.reset();
    EXPECT_TRUE(map.empty());
}

TEST(ResourceMap, WalksEveryEntry) {
    EntryMap map;
    std::vector<SmartPointer<Entry>> held;
    for (uint64_t key = 0; key < 20; ++key) {
        held.emplace_back(new Entry(map, key));
        map.insert(key, held.back().get());
    }
    uint64_t keySum = 0;
    size_t visits = 0;
    map.for_each([&](const uint64_t& key, Entry* entry) {
        EXPECT_EQ(entry->key, key);
        keySum += key;
        ++visits;
    });
    EXPECT_EQ(visits, 20u);
    EXPECT_EQ(keySum, 190u);
    held.clear();
    EXPECT_TRUE(map.empty());
}

// Threads get-or-create objects of a few keys and drop them again: every lookup that answers gives
// a live object of the right key, and the map ends empty.
TEST(ResourceMapConcurrency, LookupsInsertionsAndDeathsOnSeveralThreads) {
    EntryMap map;
    std::atomic<int> wrongKeys{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&map, &wrongKeys, t] {
            for (int i = 0; i < 2000; ++i) {
                const uint64_t key = static_cast<uint64_t>((i + t) % 3);
                SmartPointer<Entry> entry = map.find(key);
                if (!entry) {
                    SmartPointer<Entry> made(new Entry(map, key));
                    entry = map.insert(key, made.get());
                }
                if (entry->key != key)
                    wrongKeys.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrongKeys.load(), 0);
    EXPECT_TRUE(map.empty());
}

TEST(ResourceMapDeathTest, ANullObjectIsNotEntered) {
    EntryMap map;
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            map.insert(1, nullptr);
        },
        cstdrq_test::literalPattern("ASSERTION FAILED: object != nullptr"));
}

} // namespace
