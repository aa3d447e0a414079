// Render API name tables: fixed arrays that map each value of an enumeration to a display text,
// checked once at start-up and searched in both directions.
#pragma once

#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari::EnumLookup {

// One row of a name table: entry i carries key i.
template <class Key, class Value = const char*>
struct Entry {
    Key key_;
    Value value_;
};

// The start-up check of a table: keys equal their index and no text object is used twice
// (references are compared, not characters). Does not return on failure.
template <class Key, class Value, size_t Count>
bool checkMappingArray(const Entry<Key, Value> (&entries)[Count]) {
    ZQ_GUARD;
    std::unordered_set<const void*> uniqueVals;
    for (int checkIndex = 0; checkIndex < static_cast<int>(Count); ++checkIndex) {
        RQ_ASSERT(static_cast<int>(entries[checkIndex].key_) == checkIndex);
        const void* toVal = static_cast<const void*>(entries[checkIndex].value_);
        RQ_ASSERT(uniqueVals.count(toVal) == 0);
        uniqueVals.insert(toVal);
    }
    return true;
}

template <class Key, class Value, size_t N>
bool checkMappingArrayNumEntries(const Entry<Key, Value> (&entries)[N], int32_t expectedCount) {
    ZQ_GUARD;
    constexpr int64_t Count = static_cast<int64_t>(N);
    // N is the table's own length: the comparison is only redundant in one instantiation.
    RQ_ASSERT(expectedCount > 0 && Count == expectedCount); // NOLINT(misc-redundant-expression)
    return checkMappingArray(entries);
}

template <class Key, class Value, size_t Count>
bool hasKey(const Entry<Key, Value> (&)[Count], Key key) {
    const int64_t index = static_cast<int64_t>(key);
    return index >= 0 && index < static_cast<int64_t>(Count);
}

template <class Key, class Value, size_t Count>
const Entry<Key, Value>& get(const Entry<Key, Value> (&entries)[Count], Key lookupKey) {
    ZQ_GUARD;
    RQ_ASSERT(hasKey(entries, lookupKey));
    return entries[static_cast<size_t>(lookupKey)];
}

// The first entry whose value matches. Without `found`, no match is fatal; with it, a miss sets
// the flag to false and hands back entry 0 as a placeholder.
template <class Key, class Value, size_t Count, class Sought, class Predicate>
const Entry<Key, Value>& findValue(const Entry<Key, Value> (&entries)[Count], const Sought& value, Predicate equal,
                                   bool* found = nullptr) {
    ZQ_GUARD;
    for (size_t i = 0; i < Count; ++i) {
        if (equal(entries[i].value_, value)) {
            if (found) {
                *found = true;
            }
            return entries[i];
        }
    }
    if (!found) {
        RQ_ASSERT(false && "unmapped value");
    } else {
        *found = false;
    }
    return entries[0];
}

// Text equality: same length and same bytes, case-sensitive.
inline bool textEqual(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    const size_t length = std::strlen(a);
    return length == std::strlen(b) && std::memcmp(a, b, length) == 0;
}

template <class Key, size_t Count>
const Entry<Key, const char*>& findValue(const Entry<Key, const char*> (&entries)[Count], const char* value,
                                         bool* found = nullptr) {
    return findValue(entries, value, textEqual, found);
}

} // namespace ari::EnumLookup
