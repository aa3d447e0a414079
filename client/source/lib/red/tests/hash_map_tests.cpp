#include "red/data/hash_map.hpp"
#include "testing/fatal_text.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

namespace {
using red::data::EC_ALREADY_EXISTS;
using red::data::EC_SUCCESS;
// Keys shaped like the identifiers the map serves: a 32-bit and a 64-bit value.
struct Key32 {
    uint32_t value = 0;
};
struct Key64 {
    uint64_t value = 0;
};
using Map32 = red::data::StoredHashMap<Key32, uint32_t>;
using Map64 = red::data::StoredHashMap<Key64, uint32_t>;
using RunTimeMap64 = red::data::RunTimeHashMap<Key64, uint32_t>;

template <typename Map, typename Key>
void expectAllFound(const Map& map, const std::vector<Key>& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const int32_t index = map.find(keys[i]);
        ASSERT_GE(index, 0) << "key " << keys[i].value;
        EXPECT_EQ(*map.getValuePtr(index), static_cast<uint32_t>(i)) << "key " << keys[i].value;
    }
}

// Inserts the keys 0, step, 2 * step, ... (wrapping), `count` of them, each with its position as
// its value, and appends them to `keys`.
void insertMultiples(Map32& map, uint32_t count, uint32_t step, std::vector<Key32>& keys) {
    for (uint32_t i = 0; i < count; ++i) {
        keys.push_back(Key32{i * step});
        ASSERT_EQ(map.insert(keys.back(), i, false), EC_SUCCESS);
    }
}

TEST(HashMap, EmptyMapFindsNothingAndFirstInsertionMakes97Buckets) {
    Map32 map;
    EXPECT_EQ(map.getCapacity(), 0);
    EXPECT_EQ(map.getSizeClass(), -1);
    EXPECT_EQ(map.find(Key32{7}), -1);
    EXPECT_EQ(map.tryInsertWithoutGrowing(Key32{7}), -1);

    EXPECT_EQ(map.insert(Key32{7}, 70, false), EC_SUCCESS);
    EXPECT_EQ(map.getCapacity(), 97);
    EXPECT_EQ(map.getSizeClass(), 0);
    EXPECT_EQ(map.find(Key32{7}), 7); // the home bucket: 7 mod 97
}

TEST(HashMap, ExistingKeyIsKeptWithoutOverwriteAndReplacedWithIt) {
    Map32 map;
    ASSERT_EQ(map.insert(Key32{1000}, 1, false), EC_SUCCESS);
    EXPECT_EQ(map.insert(Key32{1000}, 2, false), EC_ALREADY_EXISTS);
    EXPECT_EQ(*map.getValuePtr(map.find(Key32{1000})), 1u);
    EXPECT_EQ(map.insert(Key32{1000}, 3, true), EC_SUCCESS);
    EXPECT_EQ(*map.getValuePtr(map.find(Key32{1000})), 3u);
}

TEST(HashMap, CollidingKeysFillTheNeighbourhoodThenGrowAndAreAllFoundAgain) {
    // Every key has home 5 in 97 buckets: 31 of them fill distances 0 to 30.
    Map32 map;
    std::vector<Key32> keys;
    for (uint32_t i = 0; i < 31; ++i) {
        keys.push_back(Key32{5 + 97 * i});
        ASSERT_EQ(map.insert(keys.back(), i, false), EC_SUCCESS);
        EXPECT_EQ(map.find(keys.back()), static_cast<int32_t>(5 + i));
    }
    EXPECT_EQ(map.getCapacity(), 97);

    // The next one finds its free bucket 31 away with nothing to move: the map grows.
    keys.push_back(Key32{5 + 97 * 31});
    ASSERT_EQ(map.insert(keys.back(), 31, false), EC_SUCCESS);
    EXPECT_EQ(map.getCapacity(), 193);
    EXPECT_EQ(map.getSizeClass(), 1);
    expectAllFound(map, keys);
}

TEST(HashMap, FarFreeBucketIsHoppedCloserByMovingTheRecordThirtyBeforeIt) {
    // Buckets 10 to 49 hold one record each at its own home; a second key of home 10 finds the
    // free bucket 50 at distance 40. Bucket 20's record moves to 50, and the new key takes 20.
    Map32 map;
    std::vector<Key32> keys;
    for (uint32_t home = 10; home < 50; ++home) {
        keys.push_back(Key32{home});
        ASSERT_EQ(map.insert(keys.back(), static_cast<uint32_t>(keys.size() - 1), false), EC_SUCCESS);
    }
    keys.push_back(Key32{10 + 97});
    ASSERT_EQ(map.insert(keys.back(), static_cast<uint32_t>(keys.size() - 1), false), EC_SUCCESS);

    EXPECT_EQ(map.getCapacity(), 97); // no growth
    EXPECT_EQ(map.find(Key32{20}), 50);
    EXPECT_EQ(map.find(Key32{10 + 97}), 20);
    expectAllFound(map, keys);
}

TEST(HashMap, FreeBucketIsHoppedCloserThroughAnyBucketOfTheThirtyBeforeIt) {
    // Buckets 10 to 49 are occupied; bucket 20 holds a record of home 19, so its own bitmap is
    // empty. A key of home 10 finds the free bucket 50 at distance 40: no record can come from
    // bucket 20, but bucket 21's own record moves to 50, and the new key takes 21.
    Map32 map;
    std::vector<Key32> keys;
    auto add = [&](uint32_t key) {
        keys.push_back(Key32{key});
        ASSERT_EQ(map.insert(keys.back(), static_cast<uint32_t>(keys.size() - 1), false), EC_SUCCESS);
    };
    for (uint32_t home = 10; home < 20; ++home)
        ASSERT_NO_FATAL_FAILURE(add(home));
    ASSERT_NO_FATAL_FAILURE(add(19 + 97));
    for (uint32_t home = 21; home < 50; ++home)
        ASSERT_NO_FATAL_FAILURE(add(home));
    ASSERT_EQ(map.find(Key32{19 + 97}), 20);
    ASSERT_NO_FATAL_FAILURE(add(10 + 2 * 97));

    EXPECT_EQ(map.getCapacity(), 97); // no growth
    EXPECT_EQ(map.find(Key32{21}), 50);
    EXPECT_EQ(map.find(Key32{10 + 2 * 97}), 21);
    expectAllFound(map, keys);
}

TEST(HashMap, KeysChosenToCollideInEverySizeClassAreRefusedWhileTheMapIsSparse) {
    // Multiples of the product of the first six size classes share their home in each of those
    // classes: a map that grew for them would double for every 31 keys.
    uint64_t product = 1;
    for (int32_t sizeClass = 0; sizeClass < 6; ++sizeClass)
        product *= static_cast<uint64_t>(red::data::getSizeClassCapacity(sizeClass));
    Map64 map;
    std::vector<Key64> accepted;
    uint32_t refused = 0;
    for (uint64_t k = 1; k <= 300; ++k) {
        const Key64 key{k * product};
        const red::data::ErrorCode code = map.insert(key, static_cast<uint32_t>(accepted.size()), false);
        if (code == EC_SUCCESS) {
            accepted.push_back(key);
        } else {
            EXPECT_EQ(code, red::data::EC_CANNOT_GROW);
            EXPECT_EQ(map.find(key), -1);
            ++refused;
        }
        ASSERT_LE(map.getCapacity(), Map64::largestCapacityFor(map.size()));
    }
    EXPECT_EQ(accepted.size(), 31u); // one neighbourhood
    EXPECT_EQ(refused, 300u - 31u);
    EXPECT_EQ(map.size(), 31);
    expectAllFound(map, accepted);

    // Ordinary keys still go in, and the map grows for them once they fill it.
    Map64 ordinary;
    for (uint64_t k = 0; k < 2000; ++k)
        ASSERT_EQ(ordinary.insert(Key64{k * 0x9e3779b97f4a7c15ull}, 0, false), EC_SUCCESS);
    EXPECT_LE(ordinary.getCapacity(), Map64::largestCapacityFor(ordinary.size()));
}

// An insert looks at no more than kMostWalk buckets from its key's home for a free one: a run of
// occupied buckets longer than that ends the walk, not the run's end.
TEST(HashMap, TheWalkForAFreeBucketEndsAfterTheMostItMayLookAt) {
    Map32 map;
    std::vector<Key32> keys;
    for (uint32_t k = 0; k < 20000; ++k) {
        keys.push_back(Key32{k});
        ASSERT_EQ(map.insert(keys.back(), k, false), EC_SUCCESS);
    }
    const int64_t run = 20000; // buckets 0 to 19,999, each key at its own home
    ASSERT_GT(map.getCapacity(), run);
    EXPECT_EQ(map.findFreeBucket(run - Map32::kMostWalk), -1);
    EXPECT_EQ(map.findFreeBucket(run - Map32::kMostWalk + 1), Map32::kMostWalk - 1);
    EXPECT_EQ(map.findFreeBucket(0), -1);
    expectAllFound(map, keys);
}

// Key sets against both kinds of homes: keys chosen to share a home, or to fill a run of buckets,
// in the stored layout, and ordinary keys after them. A run-time map keeps them all; a stored map
// keeps its layout, refuses what it finds no room for within the walk and keeps every record it
// accepted. In each case the map stays within its memory bound.
TEST(HashMap, ChosenAndOrdinaryKeysAgainstBothKindsOfHomes) {
    uint64_t product = 1;
    for (int32_t sizeClass = 0; sizeClass < 6; ++sizeClass)
        product *= static_cast<uint64_t>(red::data::getSizeClassCapacity(sizeClass));
    std::vector<Key64> sharedHome;
    std::vector<Key64> run;
    std::vector<Key64> ordinary;
    for (uint64_t k = 1; k <= 600; ++k) // below 2^64: every one a multiple of the product
        sharedHome.push_back(Key64{k * product});
    for (uint64_t k = 0; k < 40000; ++k)
        run.push_back(Key64{k});
    uint64_t state = 0x2545f4914f6cdd1dull;
    for (uint32_t i = 0; i < 40000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        ordinary.push_back(Key64{state | (uint64_t{1} << 63)});
    }
    struct Outcome {
        std::size_t accepted = 0;
        std::size_t refused = 0;
    };
    // Inserts `chosen` then `ordinary`; every key accepted is found with its value, every key
    // refused is not found.
    auto insertAll = [&](auto& map, const std::vector<Key64>& chosen) {
        std::vector<Key64> accepted;
        Outcome chosenOutcome;
        Outcome ordinaryOutcome;
        const std::vector<Key64>& plain = ordinary;
        for (const std::vector<Key64>* keys : {&chosen, &plain}) {
            Outcome& outcome = keys == &chosen ? chosenOutcome : ordinaryOutcome;
            for (const Key64& key : *keys) {
                const red::data::ErrorCode code = map.insert(key, static_cast<uint32_t>(accepted.size()), false);
                if (code == EC_SUCCESS) {
                    accepted.push_back(key);
                    ++outcome.accepted;
                } else {
                    EXPECT_EQ(code, red::data::EC_CANNOT_GROW);
                    EXPECT_EQ(map.find(key), -1);
                    ++outcome.refused;
                }
            }
        }
        EXPECT_LE(map.getCapacity(), std::decay_t<decltype(map)>::largestCapacityFor(map.size()));
        expectAllFound(map, accepted);
        return std::pair{chosenOutcome, ordinaryOutcome};
    };

    {
        RunTimeMap64 map;
        const auto [chosen, plain] = insertAll(map, sharedHome);
        EXPECT_EQ(chosen.refused, 0u);
        EXPECT_EQ(plain.refused, 0u);
    }
    {
        RunTimeMap64 map;
        const auto [chosen, plain] = insertAll(map, run);
        EXPECT_EQ(chosen.refused, 0u);
        EXPECT_EQ(plain.refused, 0u);
    }
    {
        Map64 map;
        const auto [chosen, plain] = insertAll(map, sharedHome);
        EXPECT_EQ(chosen.accepted, 31u); // one neighbourhood
        EXPECT_LT(plain.refused, ordinary.size() / 100);
    }
    {
        // The run is kept; ordinary keys homed in it more than the walk before its end are
        // refused (each after a walk of kMostWalk buckets), the others go in.
        Map64 map;
        const auto [chosen, plain] = insertAll(map, run);
        EXPECT_EQ(chosen.refused, 0u);
        EXPECT_GT(plain.refused, 0u);
        EXPECT_LT(plain.refused, ordinary.size() / 2);
    }
}

// A value whose construction throws while `armed` is set: the growing map's new values array
// then fails as an allocation that runs out of memory does.
struct ThrowingValue {
    static inline bool armed = false;
    uint32_t value = 0;
    ThrowingValue() {
        if (armed)
            throw std::bad_alloc();
    }
    explicit ThrowingValue(uint32_t v) : value(v) {}
};

TEST(HashMap, AGrowthWhoseAllocationThrowsLeavesTheMapWhole) {
    red::data::StoredHashMap<Key32, ThrowingValue> map;
    for (uint32_t i = 0; i < 31; ++i)
        ASSERT_EQ(map.insert(Key32{5 + 97 * i}, ThrowingValue(i), false), EC_SUCCESS);
    ThrowingValue::armed = true;
    EXPECT_THROW(map.insert(Key32{5 + 97 * 31}, ThrowingValue(31), false), std::bad_alloc);
    EXPECT_THROW(map.grow(map.getSizeClass() + 1), std::bad_alloc);
    ThrowingValue::armed = false;

    EXPECT_EQ(map.getCapacity(), 97);
    EXPECT_EQ(map.size(), 31);
    for (uint32_t i = 0; i < 31; ++i) {
        const int32_t index = map.find(Key32{5 + 97 * i});
        ASSERT_GE(index, 0);
        EXPECT_EQ(map.getValuePtr(index)->value, i);
    }
    EXPECT_EQ(map.insert(Key32{5 + 97 * 31}, ThrowingValue(31), false), EC_SUCCESS);
    EXPECT_EQ(map.getCapacity(), 193);
}

TEST(HashMap, FailedGrowthKeepsEveryRecord) {
    Map32 map;
    std::vector<Key32> keys;
    ASSERT_NO_FATAL_FAILURE(insertMultiples(map, 50, 7919u, keys));
    const int32_t capacity = map.getCapacity();
    const int32_t sizeClass = map.getSizeClass();

    EXPECT_FALSE(map.grow(25)); // past the last size class
    EXPECT_EQ(map.getCapacity(), capacity);
    EXPECT_EQ(map.getSizeClass(), sizeClass);
    expectAllFound(map, keys);

    keys.push_back(Key32{123456789});
    EXPECT_EQ(map.insert(keys.back(), 50, false), EC_SUCCESS);
    expectAllFound(map, keys);
}

TEST(HashMap, ManyKeysOfBothWidthsSurviveEveryGrowth) {
    Map32 narrow;
    Map64 wide;
    std::vector<Key32> narrowKeys;
    std::vector<Key64> wideKeys;
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (uint32_t i = 0; i < 5000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        narrowKeys.push_back(Key32{static_cast<uint32_t>(state >> 32)});
        wideKeys.push_back(Key64{state});
        ASSERT_EQ(narrow.insert(narrowKeys.back(), i, false), EC_SUCCESS);
        ASSERT_EQ(wide.insert(wideKeys.back(), i, false), EC_SUCCESS);
    }
    EXPECT_GE(narrow.getCapacity(), 6151);
    EXPECT_GE(wide.getCapacity(), 6151);
    expectAllFound(narrow, narrowKeys);
    expectAllFound(wide, wideKeys);
    EXPECT_EQ(narrow.find(Key32{1}), -1);
}

TEST(HashMap, ClearEmptiesTheBucketsAndKeepsTheCapacity) {
    Map32 map;
    ASSERT_EQ(map.insert(Key32{3}, 1, false), EC_SUCCESS);
    map.clear();
    EXPECT_EQ(map.getCapacity(), 97);
    EXPECT_EQ(map.find(Key32{3}), -1);
    EXPECT_FALSE(map.isBucketOccupied(3));
    EXPECT_EQ(map.insert(Key32{3}, 2, false), EC_SUCCESS);
}

TEST(HashMap, BucketsOfBothKeyWidthsHaveTheStoredLayout) {
    Map64 wide;
    ASSERT_EQ(wide.insert(Key64{0x0102030405060708ull}, 9, false), EC_SUCCESS);
    const int32_t index = wide.find(Key64{0x0102030405060708ull});
    std::vector<unsigned char> buckets(16 * 97);
    std::vector<uint32_t> values(97);
    wide.dump(buckets.data(), values.data(), 97);

    const unsigned char* bucket = buckets.data() + 16 * index;
    uint64_t key = 0;
    uint32_t reserved = 1;
    uint32_t hop = 0;
    std::memcpy(&key, bucket, 8);
    std::memcpy(&reserved, bucket + 8, 4);
    std::memcpy(&hop, bucket + 12, 4);
    EXPECT_EQ(key, 0x0102030405060708ull);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(hop, 0x80000001u); // occupied, and its own record at distance 0
    EXPECT_EQ(values[index], 9u);
    static_assert(sizeof(Map32::Bucket) == 8 && sizeof(Map64::Bucket) == 16);
}

TEST(HashMapRO, FindsInDumpedArraysAtAnyAddress) {
    Map32 map;
    std::vector<Key32> keys;
    ASSERT_NO_FATAL_FAILURE(insertMultiples(map, 300, 2654435761u, keys));
    const uint32_t capacity = static_cast<uint32_t>(map.getCapacity());
    // An image whose arrays begin at odd offsets, as in a packed file.
    std::vector<unsigned char> image(1 + capacity * 8 + capacity * 4);
    unsigned char* buckets = image.data() + 1;
    unsigned char* values = buckets + capacity * 8;
    map.dump(buckets, values, capacity);

    red::data::HashMapRO<Key32, uint32_t> view;
    view.setup(capacity, buckets, values);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const int32_t index = view.find(keys[i]);
        ASSERT_EQ(index, map.find(keys[i]));
        EXPECT_EQ(view.getValue(index), static_cast<uint32_t>(i));
    }
    EXPECT_EQ(view.find(Key32{5}), -1);

    red::data::HashMapRO<Key32, uint32_t> empty;
    EXPECT_EQ(empty.find(Key32{5}), -1);
}

TEST(HashMapRO, AFreeBucketNamedByANeighbourhoodBitHoldsNoRecord) {
    // A damaged image: the home bucket of key 7 names the bucket after it, which carries the key
    // but is not occupied. Checks of an image cover the occupied buckets only, so the view must
    // not hand out the free bucket's unchecked value.
    constexpr uint32_t kCapacity = 97;
    std::vector<unsigned char> buckets(kCapacity * 8, 0);
    const std::vector<uint32_t> values(kCapacity, 0xFFFFFFFFu);
    const uint32_t home = 7 % kCapacity;
    const uint32_t homeHop = 1u << 1; // free itself, its record at distance 1
    const uint32_t key = 7;
    std::memcpy(&buckets[home * 8 + 4], &homeHop, 4);
    std::memcpy(&buckets[(home + 1) * 8], &key, 4);

    red::data::HashMapRO<Key32, uint32_t> view;
    view.setup(kCapacity, buckets.data(), values.data());
    EXPECT_EQ(view.find(Key32{7}), -1);

    const uint32_t occupied = red::data::_details::OCCUPIED_BIT;
    std::memcpy(&buckets[(home + 1) * 8 + 4], &occupied, 4);
    EXPECT_EQ(view.find(Key32{7}), static_cast<int32_t>(home + 1));
}

TEST(HashMapPrototype, OwnsZeroedArraysOfItsCapacity) {
    red::data::HashMapPrototype<Key64, uint32_t> prototype(193);
    static_assert(sizeof(prototype) == 24);
    ASSERT_NE(prototype.buckets, nullptr);
    ASSERT_NE(prototype.values, nullptr);
    EXPECT_EQ(prototype.capacity, 193u);
    EXPECT_EQ(prototype.buckets[192].hop, 0u);
    EXPECT_EQ(prototype.values[192], 0u);
}

TEST(HashMapDeathTest, DumpIntoTooSmallArraysIsFatal) {
    Map32 map;
    ASSERT_EQ(map.insert(Key32{1}, 1, false), EC_SUCCESS);
    std::vector<unsigned char> buckets(8 * 96);
    std::vector<uint32_t> values(96);
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            map.dump(buckets.data(), values.data(), 96);
        },
        meshfold::testing::literalPattern("capacity >= static_cast<uint32_t>(capacity_)"));
}
} // namespace
