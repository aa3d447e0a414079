// Resource manager: DataSectionCache, the one process-wide cache that keeps recently opened data
// sections alive by resource path within a byte budget, dropping the least recently used first.
// It holds strong references. The budget and the counters are process-wide values that outlive
// the cache object and are published as the watchers "cache/maximum bytes", "cache/current
// bytes", "cache/hits" and "cache/misses".
//
// Sections outlive the resource root and are opened on any thread, so the cache is reached only
// through a counted use: its end waits for the uses under way, and a use that comes later makes a
// new cache.
//
// Lock order: the cache's lock, then the census's.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "cstdrq/borrowed_instance.hpp"
#include "cstdrq/critical_section_mutex.hpp"
#include "resmgr/datasection.hpp"

class DataSectionCache {
public:
    struct Entry {
        std::string path;
        DataSectionPtr section;
        int64_t bytes = 0;     // what the section's bytes() said when it was stored
        Entry* prev = nullptr; // towards the most recent end
        Entry* next = nullptr; // towards the least recent end
    };

    // A use of the cache, which stays whole while the use lives. Not copyable.
    using Use = BorrowedInstance<DataSectionCache>::Borrow;

    // A use of the cache, made at the first call (and again at the first call after `fini`).
    static Use instance();
    // Destroys the cache, if there is one, once the uses under way have ended; the next instance()
    // makes a new, empty one. Fatal when the calling thread holds a use of the cache.
    static void fini();
    // Whether the calling thread holds a use of the cache (which fini would wait for).
    static bool usedByThisThread();

    // The budget, widened with its sign; it applies from the next add.
    void setSize(int32_t bytes);
    // Stores or replaces the path's entry. A section whose size is 0 or above the budget is only
    // released.
    void add(const std::string& path, DataSectionPtr section);
    // The cached section (now the most recent) or null; counts a hit or a miss.
    DataSectionPtr find(const std::string& path);
    void remove(const std::string& path);
    // Drops the least recent entry. The caller holds the lock.
    void evictLeastRecent();
    // Drops every entry and zeroes the current size and both counters; the budget stays.
    void clear();
    // Writes the entries, most recent first, and the totals to the debug output.
    void dump();

    static uint64_t maxBytes() { return s_maxBytes; }
    static uint64_t currentBytes() { return s_currentBytes; }
    static int hits() { return s_hits; }
    static int misses() { return s_misses; }

private:
    DataSectionCache();
    ~DataSectionCache();
    DataSectionCache(const DataSectionCache&) = delete;
    DataSectionCache& operator=(const DataSectionCache&) = delete;

    void unlink(Entry* entry);
    void pushFront(Entry* entry);
    void evictAll();

    std::map<std::string, Entry*> m_entries;
    Entry* m_head = nullptr;
    Entry* m_tail = nullptr;
    ZQ::CriticalSectionMutex m_mutex;

    static inline uint64_t s_maxBytes = 0;
    static inline uint64_t s_currentBytes = 0;
    static inline int s_hits = 0;
    static inline int s_misses = 0;
};
