// red::data hash maps: an open-addressing map with hopscotch neighbourhoods (H = 31) and prime
// capacities, its read-only view over arrays in a loaded file image, and its stored form.
//
// Keys are StringID-like (a 32-bit `value`) or ResourceID-like (a 64-bit `value`), or plain
// unsigned integers of those widths. Every record lies within 30 buckets after its home (around
// the end of the array); the home's hop word tells which of those 31 buckets hold its records.
//
// A map's homes are of one of two kinds, chosen by its type (Homes). A map that is written to a
// file homes a key at its value modulo the capacity, the layout HashMapRO reads; such a map is
// the only one that can be dumped. A map that lives only while the process runs homes a key
// through a mix keyed with a secret taken once per process, so keys read from a file cannot be
// chosen to share homes. Either way an insert walks at most kMostWalk buckets for a free one.
#pragma once

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "red/data/error_code.hpp"
#include "red/hash/keyed_mix.hpp"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

namespace red::data {
// Where a map homes its keys.
enum class Homes {
    // The key's value modulo the capacity: the layout of a stored map, which HashMapRO reads.
    Stored,
    // A per-process keyed mix of the key's value: for maps that are never stored.
    Keyed,
};

namespace _details {
// The unsigned integer behind a key.
template <typename K>
constexpr auto keyBits(const K& key) {
    if constexpr (std::is_integral_v<K>)
        return key;
    else
        return key.value;
}

template <typename K>
using KeyBits = std::remove_cv_t<decltype(keyBits(std::declval<K>()))>;

// The hop word: bit 31 marks the bucket occupied, bits 0 to 30 are its neighbourhood bitmap.
inline constexpr uint32_t OCCUPIED_BIT = 0x80000000u;
inline constexpr uint32_t BITMAP_MASK = 0x7fffffffu;
inline constexpr int32_t NEIGHBOURHOOD = 31;

// Bucket layouts: 8 bytes for 32-bit keys (key, hop word); 16 bytes for 64-bit keys (key,
// 4 bytes that stay 0, hop word at byte 12).
template <typename K, std::size_t KeySize = sizeof(K)>
struct BucketLayout;

template <typename K>
struct BucketLayout<K, 4> {
    K key;
    uint32_t hop;
};

template <typename K>
struct BucketLayout<K, 8> {
    K key;
    uint32_t reserved;
    uint32_t hop;
};

// Prime capacities by size class 0 to 24.
inline constexpr int32_t SIZE_CLASSES[] = {97,        193,       389,       769,       1543,     3079,     6151,
                                           12289,     24593,     49157,     98317,     196613,   393241,   786433,
                                           1572869,   3145739,   6291469,   12582917,  25165843, 50331653, 100663319,
                                           201326611, 402653189, 805306457, 1610612741};
inline constexpr int32_t SIZE_CLASS_COUNT = static_cast<int32_t>(sizeof(SIZE_CLASSES) / sizeof(SIZE_CLASSES[0]));

// The most buckets an insert looks at for a free one, from the key's home on.
inline constexpr int64_t MOST_WALK = 256;

template <typename K, typename V>
struct HashMapUtils {
    using Bucket = BucketLayout<K>;
    static_assert(sizeof(KeyBits<K>) == 4 || sizeof(KeyBits<K>) == 8, "keys are 32- or 64-bit values");
    static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>);
    static_assert(sizeof(Bucket) == (sizeof(K) == 4 ? 8 : 16));

    static constexpr std::size_t KEY_OFFSET = offsetof(Bucket, key);
    static constexpr std::size_t HOP_OFFSET = offsetof(Bucket, hop);

    static int64_t home(const K& key, int32_t capacity) {
        return static_cast<int64_t>(keyBits(key) % static_cast<KeyBits<K>>(capacity));
    }

    // The home of `key` in a map of `capacity` buckets whose homes are of kind `H`.
    template <Homes H>
    static int64_t homeOf(const K& key, int32_t capacity) {
        switch (H) {
        case Homes::Stored:
            return home(key, capacity);
        case Homes::Keyed:
            return static_cast<int64_t>(keyedMix(static_cast<uint64_t>(keyBits(key))) %
                                        static_cast<uint64_t>(capacity));
        }
        return 0;
    }

    // The bucket index of `key`, or -1. Reads the buckets with memcpy, so the arrays may lie at
    // any address of a loaded image. Only an occupied bucket holds a record: in a damaged image a
    // neighbourhood bit may name a free bucket, whose key and value no check of the image covers.
    template <Homes H>
    static int32_t find(const void* buckets, int32_t capacity, const K& key) {
        ZQ_GUARD;
        if (capacity <= 0 || buckets == nullptr)
            return -1;
        const auto* bytes = static_cast<const unsigned char*>(buckets);
        const int64_t h = homeOf<H>(key, capacity);
        uint32_t bitmap = 0;
        std::memcpy(&bitmap, bytes + static_cast<std::size_t>(h) * sizeof(Bucket) + HOP_OFFSET, sizeof(bitmap));
        bitmap &= BITMAP_MASK;
        const KeyBits<K> wanted = keyBits(key);
        while (bitmap != 0) {
            const int j = __builtin_ctz(bitmap);
            bitmap &= bitmap - 1;
            const int64_t index = (h + j) % capacity;
            const unsigned char* bucket = bytes + static_cast<std::size_t>(index) * sizeof(Bucket);
            KeyBits<K> stored{};
            std::memcpy(&stored, bucket + KEY_OFFSET, sizeof(stored));
            uint32_t hop = 0;
            std::memcpy(&hop, bucket + HOP_OFFSET, sizeof(hop));
            if (stored == wanted && (hop & OCCUPIED_BIT) != 0)
                return static_cast<int32_t>(index);
        }
        return -1;
    }
};
} // namespace _details

// The capacity of a size class, or -1 for an index outside 0 to 24.
inline int32_t getSizeClassCapacity(int32_t sizeClass) {
    if (sizeClass < 0 || sizeClass >= _details::SIZE_CLASS_COUNT)
        return -1;
    return _details::SIZE_CLASSES[sizeClass];
}

template <typename K, typename V, Homes H>
class HashMap {
public:
    using Utils = _details::HashMapUtils<K, V>;
    using Bucket = typename Utils::Bucket;

    HashMap() = default;
    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

    HashMap(HashMap&& other) noexcept { swap(other); }
    HashMap& operator=(HashMap&& other) noexcept {
        if (this != &other) {
            HashMap moved(std::move(other));
            swap(moved);
        }
        return *this;
    }

    ~HashMap() {
        delete[] buckets_;
        delete[] values_;
    }

    // Inserts or, with `overwrite`, replaces. EC_ALREADY_EXISTS leaves the stored value as it was;
    // EC_CANNOT_GROW means no room was found and the map could not grow (every record is kept):
    // past the last size class, or while the map is too sparse for growing to be what the key
    // needs (keys chosen to share a neighbourhood or a run of buckets). The caller refuses that
    // key, with an ERROR. After a growth that failed, the next is tried only once a quarter as
    // many more keys as the map holds found no room, so the work of growing stays in proportion
    // to the keys given.
    ErrorCode insert(const K& key, const V& value, bool overwrite) {
        ZQ_GUARD;
        int32_t index = find(key);
        if (index >= 0) {
            if (!overwrite)
                return EC_ALREADY_EXISTS;
            values_[index] = value;
            return EC_SUCCESS;
        }
        for (;;) {
            index = tryInsertWithoutGrowing(key);
            if (index >= 0)
                break;
            if (refusalsBeforeGrowth_ > 0) {
                --refusalsBeforeGrowth_;
                break;
            }
            if (!grow(sizeClass_ + 1)) {
                refusalsBeforeGrowth_ = size_ / 4;
                break;
            }
        }
        if (index < 0)
            return EC_CANNOT_GROW;
        values_[index] = value;
        return EC_SUCCESS;
    }

    // The bucket index of `key`, or -1.
    int32_t find(const K& key) const {
        ZQ_GUARD;
        return Utils::template find<H>(buckets_, capacity_, key);
    }

    // Places `key` (not its value) without growing; returns its bucket index or -1.
    int32_t tryInsertWithoutGrowing(const K& key) {
        ZQ_GUARD;
        if (capacity_ <= 0)
            return -1;
        const int64_t home = Utils::template homeOf<H>(key, capacity_);
        int64_t distance = findFreeBucket(home);
        if (distance < 0)
            return -1;
        distance = hopFreeBucketIntoVirtualBucket(home, distance);
        if (distance < 0)
            return -1;
        return placeKey(home, distance, key);
    }

    // Distance from `home` to the first bucket that is not occupied, looking at no more than
    // kMostWalk buckets; -1 when those are all occupied.
    int64_t findFreeBucket(int64_t home) const {
        ZQ_GUARD;
        const int64_t most = std::min<int64_t>(kMostWalk, capacity_);
        for (int64_t distance = 0; distance < most; ++distance) {
            if (!isBucketOccupied(indexAt(home, distance)))
                return distance;
        }
        return -1;
    }

    // Brings a free bucket `distance` after `home` into home's neighbourhood by moving records;
    // returns the new distance (below 31) or -1 when no record can move. Each step tries every
    // bucket of the 30 before the free one, farthest first, for a record that may move into the
    // free bucket without leaving its own neighbourhood.
    int64_t hopFreeBucketIntoVirtualBucket(int64_t home, int64_t distance) {
        ZQ_GUARD;
        constexpr int64_t last = _details::NEIGHBOURHOOD - 1;
        while (distance >= _details::NEIGHBOURHOOD) {
            bool moved = false;
            for (int64_t back = last; back >= 1 && !moved; --back) {
                const int64_t candidate = (home + distance - back) % capacity_;
                const uint32_t movable = buckets_[candidate].hop & _details::BITMAP_MASK & ((uint32_t{1} << back) - 1);
                if (movable == 0)
                    continue;
                const int32_t j = getLowestBitIndex(movable);
                moveRecord(candidate, j, back);
                distance = distance - back + j;
                moved = true;
            }
            if (!moved)
                return -1;
        }
        return distance;
    }

    // The largest capacity the map may take while it holds `records` records: a map that finds no
    // room for a key while it is sparse has met keys chosen to collide, and growing for them
    // would make its memory a matter of the keys rather than of how many there are.
    static int64_t largestCapacityFor(int64_t records) {
        return std::max<int64_t>(getSizeClassCapacity(0), kMostBucketsPerRecord * (records + 1));
    }

    // Makes arrays of the given size class and re-places every record, trying the next classes
    // while some record finds no place. It fails, keeping the map as it was so that no record is
    // lost, past the last class or past the capacity its records allow (largestCapacityFor).
    // The new arrays are made aside and taken only once every record has its place, so a failed
    // allocation leaves the map whole.
    bool grow(int32_t sizeClass) {
        ZQ_GUARD;
        for (int32_t next = sizeClass;; ++next) {
            const int32_t capacity = getSizeClassCapacity(next);
            if (capacity < 0 || capacity > largestCapacityFor(size_))
                return false;
            HashMap fresh;
            fresh.allocate(capacity, next);
            if (buckets_ == nullptr || fresh.redistributeRecords(buckets_, values_, capacity_)) {
                swap(fresh);
                return true;
            }
        }
    }

    // Places every occupied old record, in index order; false at the first that finds no place.
    bool redistributeRecords(const Bucket* oldBuckets, const V* oldValues, int32_t oldCapacity) {
        ZQ_GUARD;
        for (int32_t i = 0; i < oldCapacity; ++i) {
            if ((oldBuckets[i].hop & _details::OCCUPIED_BIT) == 0)
                continue;
            const int32_t index = tryInsertWithoutGrowing(oldBuckets[i].key);
            if (index < 0)
                return false;
            values_[index] = oldValues[i];
        }
        return true;
    }

    // Empties every bucket (key and hop word); the values and the capacity stay.
    void clear() {
        ZQ_GUARD;
        size_ = 0;
        refusalsBeforeGrowth_ = 0;
        if (buckets_ != nullptr)
            std::memset(static_cast<void*>(buckets_), 0, sizeof(Bucket) * static_cast<std::size_t>(capacity_));
    }

    // Copies both arrays into arrays of `capacity` entries (at least the map's capacity). Only a
    // map of stored homes has the layout a loaded image is read with.
    void dump(void* outBuckets, void* outValues, uint32_t capacity) const requires(H == Homes::Stored) {
        ZQ_GUARD;
        RQ_ASSERT(capacity >= static_cast<uint32_t>(capacity_));
        if (capacity_ <= 0)
            return;
        std::memcpy(outBuckets, buckets_, sizeof(Bucket) * static_cast<std::size_t>(capacity_));
        std::memcpy(outValues, values_, sizeof(V) * static_cast<std::size_t>(capacity_));
    }

    int32_t getCapacity() const { return capacity_; }
    // The number of records held.
    int64_t size() const { return size_; }
    int32_t getSizeClass() const { return sizeClass_; }
    const Bucket* getBuckets() const { return buckets_; }
    V* getValuePtr(int32_t index) { return values_ + index; }
    const V* getValuePtr(int32_t index) const { return values_ + index; }
    bool isBucketOccupied(int64_t index) const { return (buckets_[index].hop & _details::OCCUPIED_BIT) != 0; }
    bool isBitmapEmpty(int64_t index) const { return (buckets_[index].hop & _details::BITMAP_MASK) == 0; }
    static int32_t getLowestBitIndex(uint32_t bitmap) { return __builtin_ctz(bitmap); }

    // At most this many buckets per record (and one more) once the map has grown past its first
    // size class.
    static constexpr int64_t kMostBucketsPerRecord = 8;
    // The most buckets an insert walks from a key's home for a free one.
    static constexpr int64_t kMostWalk = _details::MOST_WALK;

private:
    int64_t indexAt(int64_t home, int64_t distance) const { return (home + distance) % capacity_; }

    // Empty arrays of a size class for a map that has none. Values are zeroed too, so that a dump
    // of the map is the same bytes every time.
    void allocate(int32_t capacity, int32_t sizeClass) {
        std::unique_ptr<Bucket[]> buckets(new Bucket[static_cast<std::size_t>(capacity)]());
        std::unique_ptr<V[]> values(new V[static_cast<std::size_t>(capacity)]());
        buckets_ = buckets.release();
        values_ = values.release();
        capacity_ = capacity;
        sizeClass_ = sizeClass;
    }

    // Stores the key `distance` after `home` and records it in home's bitmap.
    int32_t placeKey(int64_t home, int64_t distance, const K& key) {
        const int64_t index = indexAt(home, distance);
        buckets_[index].key = key;
        setOccupiedAndBit(index, home, distance);
        ++size_;
        return static_cast<int32_t>(index);
    }

    // Moves the record of `home` at distance `from` to the free bucket at distance `to`.
    void moveRecord(int64_t home, int64_t from, int64_t to) {
        const int64_t source = indexAt(home, from);
        const int64_t target = indexAt(home, to);
        buckets_[target].key = buckets_[source].key;
        values_[target] = values_[source];
        setOccupiedAndBit(target, home, to);
        buckets_[source].hop &= ~_details::OCCUPIED_BIT;
        buckets_[home].hop &= ~(uint32_t{1} << from);
    }

    void setOccupiedAndBit(int64_t index, int64_t home, int64_t distance) {
        buckets_[index].hop |= _details::OCCUPIED_BIT;
        buckets_[home].hop |= uint32_t{1} << distance;
    }

    void swap(HashMap& other) noexcept {
        std::swap(buckets_, other.buckets_);
        std::swap(values_, other.values_);
        std::swap(capacity_, other.capacity_);
        std::swap(sizeClass_, other.sizeClass_);
        std::swap(size_, other.size_);
        std::swap(refusalsBeforeGrowth_, other.refusalsBeforeGrowth_);
    }

    Bucket* buckets_ = nullptr;
    V* values_ = nullptr;
    int32_t capacity_ = 0;
    int32_t sizeClass_ = -1;
    int64_t size_ = 0;
    // How many more keys that find no room are refused before a failed growth is tried again.
    int64_t refusalsBeforeGrowth_ = 0;
};

// A map that is written to a file, and a map that lives only while the process runs.
template <typename K, typename V>
using StoredHashMap = HashMap<K, V, Homes::Stored>;
template <typename K, typename V>
using RunTimeHashMap = HashMap<K, V, Homes::Keyed>;

// A read-only view of a map's arrays that lie in a loaded file image (possibly unaligned). The
// owner of the image checks that both arrays of `capacity` entries lie inside it.
template <typename K, typename V>
class HashMapRO {
public:
    using Utils = _details::HashMapUtils<K, V>;
    using Bucket = typename Utils::Bucket;

    void setup(uint32_t capacity, const void* buckets, const void* values) {
        capacity_ = capacity;
        buckets_ = static_cast<const unsigned char*>(buckets);
        values_ = static_cast<const unsigned char*>(values);
    }

    // The bucket index of `key`, or -1.
    int32_t find(const K& key) const {
        ZQ_GUARD;
        if (capacity_ > static_cast<uint32_t>(INT32_MAX))
            return -1;
        return Utils::template find<Homes::Stored>(buckets_, static_cast<int32_t>(capacity_), key);
    }

    // The value at a found index.
    V getValue(int32_t index) const {
        V value;
        std::memcpy(&value, values_ + static_cast<std::size_t>(index) * sizeof(V), sizeof(V));
        return value;
    }

    // Whether the bucket at `index` (below the capacity) holds a record, and the key it holds.
    bool isBucketOccupied(uint32_t index) const {
        uint32_t hop = 0;
        std::memcpy(&hop, buckets_ + std::size_t{index} * sizeof(Bucket) + Utils::HOP_OFFSET, sizeof(hop));
        return (hop & _details::OCCUPIED_BIT) != 0;
    }
    K getKey(uint32_t index) const {
        K key;
        std::memcpy(static_cast<void*>(&key), buckets_ + std::size_t{index} * sizeof(Bucket) + Utils::KEY_OFFSET,
                    sizeof(K));
        return key;
    }

    uint32_t getCapacity() const { return capacity_; }
    const void* getBuckets() const { return buckets_; }
    const void* getValues() const { return values_; }

private:
    uint32_t capacity_ = 0;
    const unsigned char* buckets_ = nullptr;
    const unsigned char* values_ = nullptr;
};

// The stored form of a map: a capacity and its two arrays. The capacity constructor allocates
// both arrays (zeroed), which the record then owns.
template <typename K, typename V>
struct HashMapPrototype {
    using Bucket = typename _details::HashMapUtils<K, V>::Bucket;

    uint32_t capacity = 0;
    uint32_t padding = 0;
    Bucket* buckets = nullptr;
    V* values = nullptr;

    HashMapPrototype() = default;
    explicit HashMapPrototype(uint32_t count) : capacity(count), buckets(new Bucket[count]()), values(new V[count]()) {}
    HashMapPrototype(const HashMapPrototype&) = delete;
    HashMapPrototype& operator=(const HashMapPrototype&) = delete;
    ~HashMapPrototype() {
        delete[] buckets;
        delete[] values;
    }
};
} // namespace red::data
