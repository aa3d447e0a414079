// ResourceMap<K, V>: a registry of reference-counted objects by key that does not keep them alive.
// It holds plain pointers; an object is kept alive by its users' SmartPointers and leaves the map
// from its own destructor (`erase` with itself). A lookup hands out a new reference only while the
// object's count is above zero, so an object whose last reference is being dropped (its destructor
// about to erase it) counts as absent. One reader-writer lock guards the map: shared for lookups
// and walks, exclusive for insertion and removal.
//
// The owner's end closes the map: its entries are let go and nothing enters it afterwards, so an
// object that can no longer reach the owner from its destructor is in no map the owner (or a thread
// still inside it) would read. An insertion into a closed map is refused (null): an object made for
// an owner that has ended is not handed out, and goes with the caller's reference while the owner's
// end still waits for the caller.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "cstdrq/rq_assert.hpp"
#include "cstdrq/smartpointer.hpp"

template <typename K, typename V>
class ResourceMap {
    using BaseMap = std::unordered_map<K, V*>;

public:
    ResourceMap() {
        map_.max_load_factor(1.0f);
        map_.rehash(8);
    }
    ResourceMap(const ResourceMap&) = delete;
    ResourceMap& operator=(const ResourceMap&) = delete;

    // The live object of `key` with a new reference, or null (absent, or its count is zero).
    SmartPointer<V> find(const K& key) const {
        std::shared_lock lock(lock_);
        const auto it = map_.find(key);
        if (it == map_.end() || !it->second->incRefIfNotZero())
            return nullptr;
        return SmartPointer<V>(it->second, true);
    }

    // Enters `object` under `key`, which the caller holds a reference on. A key held by a live
    // object keeps that object; a key whose object is dying is taken over. Returns the object the
    // map holds for the key afterwards, with a reference taken under the lock (a plain pointer
    // could die between the unlock and the caller's increment); null when the map is closed.
    SmartPointer<V> insert(const K& key, V* object) {
        return insert(key, object, [](const V&) { return true; });
    }

    // The same, but a live object that `keep` refuses (one derived from content that has changed
    // since) is taken over too, and leaves the map.
    template <typename Keep>
    SmartPointer<V> insert(const K& key, V* object, Keep keep) {
        RQ_ASSERT(object != nullptr);
        // Dropped after the lock: the last reference's destructor may erase its own entry.
        SmartPointer<V> replaced;
        std::unique_lock lock(lock_);
        // A closed map registers nothing and hands nothing out.
        if (closed_)
            return nullptr;
        auto [it, inserted] = map_.try_emplace(key, object);
        if (!inserted) {
            if (it->second->incRefIfNotZero()) {
                SmartPointer<V> held(it->second, true);
                if (keep(static_cast<const V&>(*held)))
                    return held;
                replaced = std::move(held);
            }
            it->second = object;
            RQ_ASSERT_TEXT(map_.at(key) == object, "BaseMap::at(key) == pResource");
        }
        return SmartPointer<V>(object);
    }

    // Removes the entry of `key` only when it points at `object`; whether it did.
    bool erase(const K& key, const V* object) {
        std::unique_lock lock(lock_);
        const auto it = map_.find(key);
        if (it == map_.end() || it->second != object)
            return false;
        map_.erase(it);
        return true;
    }

    // Closes the map: `live(key, object)` is called, under the lock, for every entry whose object
    // still has references, then every entry goes, and nothing enters the map afterwards.
    template <typename Live>
    void close(Live live) {
        std::unique_lock lock(lock_);
        for (const auto& [key, object] : map_)
            if (object->refCount() > 0)
                live(key, object);
        map_.clear();
        closed_ = true;
    }

    // Calls `function(key, object)` for every entry in the map's order, holding the lock shared
    // throughout: the function must not insert or remove entries of this map.
    void for_each(const std::function<void(const K&, V*)>& function) const {
        std::shared_lock lock(lock_);
        for (const auto& [key, object] : map_)
            function(key, object);
    }

    std::size_t size() const {
        std::shared_lock lock(lock_);
        return map_.size();
    }
    bool empty() const { return size() == 0; }

private:
    mutable std::shared_mutex lock_;
    BaseMap map_;
    bool closed_ = false;
};
