#include "resmgr/data_section_cache.hpp"

#include <mutex>

#include "cstdrq/debug_output.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/watcher.hpp"
#include "platform/ends_at_exit.hpp"

namespace {
// Published once made: threads whose first use comes at the same time share the one cache that
// the first of them made (the making is serialised by s_makingMutex).
BorrowedInstance<DataSectionCache> s_instance;
std::mutex s_makingMutex;
// Only the first cache of the process publishes the watchers.
bool s_registerWatchers = true;
} // namespace

DataSectionCache::Use DataSectionCache::instance() {
    // Made only when none is published now: the end of another may come between the two.
    return s_instance.borrowMaking(s_makingMutex, [] { return new DataSectionCache(); });
}

void DataSectionCache::fini() {
    // Uses under way on other threads end before the cache goes; the entries go with it. The
    // making lock is held until the cache is gone, so that the next cache is made only after this
    // one's entries have left the figures all caches share. A thread that holds a use and asks
    // again meanwhile borrows the same cache without that lock, and any other waits for the end
    // before it makes the next one (whose uses would otherwise keep the wait from ending).
    const std::lock_guard<std::mutex> making(s_makingMutex);
    delete s_instance.withdraw();
}

bool DataSectionCache::usedByThisThread() { return s_instance.heldByThisThread(); }

DataSectionCache::DataSectionCache() {
    if (!s_registerWatchers) {
        return;
    }
    using Watchers::WT_READ_WRITE;
    // The figures live as long as the process; their watchers' link ends at its end.
    // (A watcher link's end is its exit road: it waits for the reads under way and cuts off the rest.)
    RQ_ENDS_AT_EXIT(static Watchers::WatcherLink figures);
    Watchers::addDataWatcher("cache/maximum bytes", s_maxBytes, figures, WT_READ_WRITE,
                             "Maximum size for the data cache.");
    Watchers::addDataWatcher("cache/current bytes", s_currentBytes, figures, WT_READ_WRITE,
                             "Current size of the data cache.");
    Watchers::addDataWatcher("cache/hits", s_hits, figures, WT_READ_WRITE, "Number of data cache hits.");
    Watchers::addDataWatcher("cache/misses", s_misses, figures, WT_READ_WRITE, "Number of data cache misses.");
    s_registerWatchers = false;
}

DataSectionCache::~DataSectionCache() { evictAll(); }

void DataSectionCache::evictAll() {
    while (m_tail != nullptr) {
        evictLeastRecent();
    }
}

void DataSectionCache::unlink(Entry* entry) {
    (entry->prev != nullptr ? entry->prev->next : m_head) = entry->next;
    (entry->next != nullptr ? entry->next->prev : m_tail) = entry->prev;
    entry->prev = nullptr;
    entry->next = nullptr;
}

void DataSectionCache::pushFront(Entry* entry) {
    entry->prev = nullptr;
    entry->next = m_head;
    (m_head != nullptr ? m_head->prev : m_tail) = entry;
    m_head = entry;
}

void DataSectionCache::setSize(int32_t bytes) {
    ZQ_GUARD;
    ZQ::CriticalSectionMutex::ScopedLock lock(m_mutex);
    s_maxBytes = static_cast<uint64_t>(static_cast<int64_t>(bytes));
}

void DataSectionCache::add(const std::string& path, DataSectionPtr section) {
    ZQ_GUARD;
    if (!section) {
        return;
    }
    const uint64_t size = static_cast<uint64_t>(section->bytes());
    // The bound is read under the lock a start of the root sets it under.
    ZQ::CriticalSectionMutex::ScopedLock lock(m_mutex);
    if (size == 0 || size > s_maxBytes) {
        return;
    }
    while (m_tail != nullptr && s_currentBytes + size > s_maxBytes) {
        evictLeastRecent();
    }
    auto found = m_entries.find(path);
    if (found != m_entries.end()) {
        Entry* entry = found->second;
        s_currentBytes -= static_cast<uint64_t>(entry->bytes);
        entry->section = std::move(section);
        entry->bytes = static_cast<int64_t>(size);
    } else {
        auto* entry = new Entry{path, std::move(section), static_cast<int64_t>(size)};
        pushFront(entry);
        m_entries.emplace(path, entry);
    }
    s_currentBytes += size;
}

DataSectionPtr DataSectionCache::find(const std::string& path) {
    ZQ_GUARD;
    ZQ::CriticalSectionMutex::ScopedLock lock(m_mutex);
    auto found = m_entries.find(path);
    if (found == m_entries.end()) {
        ++s_misses;
        return DataSectionPtr();
    }
    Entry* entry = found->second;
    if (entry != m_head) {
        unlink(entry);
        pushFront(entry);
    }
    ++s_hits;
    return entry->section;
}

void DataSectionCache::remove(const std::string& path) {
    ZQ_GUARD;
    ZQ::CriticalSectionMutex::ScopedLock lock(m_mutex);
    auto found = m_entries.find(path);
    if (found == m_entries.end()) {
        return;
    }
    Entry* entry = found->second;
    s_currentBytes -= static_cast<uint64_t>(entry->bytes);
    unlink(entry);
    m_entries.erase(found);
    delete entry;
}

void DataSectionCache::evictLeastRecent() {
    Entry* entry = m_tail;
    if (entry == nullptr) {
        return;
    }
    s_currentBytes -= static_cast<uint64_t>(entry->bytes);
    unlink(entry);
    m_entries.erase(entry->path);
    delete entry;
}

void DataSectionCache::clear() {
    ZQ_GUARD;
    ZQ::CriticalSectionMutex::ScopedLock lock(m_mutex);
    evictAll();
    s_currentBytes = 0;
    s_hits = 0;
    s_misses = 0;
}

void DataSectionCache::dump() {
    ZQ_GUARD;
    ZQ::CriticalSectionMutex::ScopedLock lock(m_mutex);
    debugMsg("Cached items, ordered by last access time:\n");
    debugMsg("------------------------------------------\n");
    for (const Entry* entry = m_head; entry != nullptr; entry = entry->next) {
        debugMsg("Name:               %s\n", entry->path.c_str());
        debugMsg("Size (original):    %d bytes\n", static_cast<int>(entry->bytes));
        debugMsg("Size (DataSection): %d bytes\n", static_cast<int>(entry->section->bytes()));
        debugMsg("References:         %ld\n", static_cast<long>(entry->section->refCount()));
        debugMsg("Next: \t\t        %p\n", static_cast<const void*>(entry->next));
        debugMsg("Prev: \t\t        %p\n", static_cast<const void*>(entry->prev));
        debugMsg("\n");
    }
    debugMsg("Total cache size: %d bytes (Max %d bytes)\n", static_cast<int>(s_currentBytes),
             static_cast<int>(s_maxBytes));
    debugMsg("\n");
}
