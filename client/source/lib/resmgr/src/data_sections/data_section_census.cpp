#include "resmgr/data_section_census.hpp"

#include <mutex>
#include <shared_mutex>

#include "cstdrq/guard.hpp"

namespace {
// The process-wide slot. It is never destroyed, so sections that die during static destruction
// still find it; its storage lives until the process ends.
SmartPointer<DSCStuff>& processSlot() {
    static auto* slot = new SmartPointer<DSCStuff>();
    return *slot;
}

// Guards the content of every slot: an operation on a storage holds it shared, so that no
// thread replaces or destroys the storage under it; making, destroying and redirecting hold it
// exclusive. Never destroyed, for the same reason as the process-wide slot. No section is ever
// released while it is held (a section's destructor comes back through `del`).
std::shared_mutex& slotLock() {
    static auto* lock = new std::shared_mutex();
    return *lock;
}

// The calling thread's redirection; null means the process-wide slot.
thread_local SmartPointer<DSCStuff>* t_redirected = nullptr;

SmartPointer<DSCStuff>& currentSlot() { return t_redirected != nullptr ? *t_redirected : processSlot(); }

// Makes the storage of the calling thread's slot when it has none, exactly once: threads that
// come first at the same time find the one that the first of them made.
void pStuffAlloc() {
    std::unique_lock lock(slotLock());
    SmartPointer<DSCStuff>& slot = currentSlot();
    if (!slot) {
        slot = SmartPointer<DSCStuff>(new DSCStuff());
    }
}

// Runs `operation` on the calling thread's storage under the shared slot lock; with
// `makeStorage` the storage is made first when the slot is empty, otherwise an empty slot gives
// `none`.
template <typename Result, typename Operation>
Result withStorage(bool makeStorage, Result none, Operation&& operation) {
    for (;;) {
        {
            std::shared_lock lock(slotLock());
            if (DSCStuff* stuff = currentSlot().get()) {
                return operation(*stuff);
            }
            if (!makeStorage) {
                return none;
            }
        }
        pStuffAlloc();
    }
}

// A new reference to a registered section, or null when it is already on its way out.
DataSectionPtr takeReference(DataSection* section) {
    if (!section->incRefIfNotZero()) {
        return DataSectionPtr();
    }
    return DataSectionPtr(section, true);
}
} // namespace

DataSectionPtr DSCStuff::add(std::string_view path, DataSectionPtr section) {
    ZQ_GUARD;
    if (!section) {
        return section;
    }
    DataSectionPtr live;
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(mutex);
        auto byPath = sectionsByPath.find(path);
        if (byPath != sectionsByPath.end()) {
            live = takeReference(byPath->second);
            if (!live) {
                pathsBySection.erase(byPath->second);
                sectionsByPath.erase(byPath);
            }
        }
        if (!live) {
            // A section is registered under one path at most: one that is already known under
            // another path keeps that registration (a second entry would outlive the section).
            if (pathsBySection.find(section.get()) == pathsBySection.end()) {
                sectionsByPath.emplace(std::string(path), section.get());
                pathsBySection.emplace(section.get(), std::string(path));
            }
            return section;
        }
    }
    // The section passed in loses; it is released outside the lock.
    section = nullptr;
    return live;
}

DataSectionPtr DSCStuff::find(std::string_view path) {
    ZQ_GUARD;
    ZQ::CriticalSectionMutex::ScopedLock lock(mutex);
    auto byPath = sectionsByPath.find(path);
    if (byPath == sectionsByPath.end()) {
        return DataSectionPtr();
    }
    return takeReference(byPath->second);
}

void DSCStuff::del(const DataSection* section) {
    ZQ_GUARD;
    ZQ::CriticalSectionMutex::ScopedLock lock(mutex);
    auto bySection = pathsBySection.find(section);
    if (bySection == pathsBySection.end()) {
        return;
    }
    sectionsByPath.erase(bySection->second);
    pathsBySection.erase(bySection);
}

void DSCStuff::clear() {
    ZQ_GUARD;
    ZQ::CriticalSectionMutex::ScopedLock lock(mutex);
    sectionsByPath.clear();
    pathsBySection.clear();
}

DataSectionPtr DataSectionCensus::add(std::string_view path, DataSectionPtr section) {
    // The caller's reference is kept until the slot lock is released: a section that loses to a
    // registered one is destroyed here, outside it.
    const DataSectionPtr passedIn = section;
    return withStorage(true, DataSectionPtr(), [&](DSCStuff& stuff) { return stuff.add(path, std::move(section)); });
}

DataSectionPtr DataSectionCensus::find(std::string_view path) {
    return withStorage(false, DataSectionPtr(), [&](DSCStuff& stuff) { return stuff.find(path); });
}

void DataSectionCensus::del(const DataSection* section) {
    withStorage(false, false, [&](DSCStuff& stuff) {
        stuff.del(section);
        return true;
    });
}

void DataSectionCensus::clear() {
    withStorage(false, false, [&](DSCStuff& stuff) {
        stuff.clear();
        return true;
    });
}

void DataSectionCensus::fini() {
    std::unique_lock lock(slotLock());
    SmartPointer<DSCStuff>& slot = currentSlot();
    if (DSCStuff* stuff = slot.release()) {
        delete stuff;
    }
}

void DataSectionCensus::store(SmartPointer<DSCStuff>* slot) {
    std::unique_lock lock(slotLock());
    if (t_redirected != nullptr) {
        // Dropping the redirection's reference; the last one destroys the storage and empties
        // the slot.
        SmartPointer<DSCStuff>& previous = *t_redirected;
        if (DSCStuff* stuff = previous.get()) {
            if (stuff->refCount() == 1) {
                previous = nullptr;
            } else {
                stuff->decRef();
            }
        }
    }
    t_redirected = slot;
    if (slot != nullptr && slot->exists()) {
        slot->get()->incRef();
    }
}
