#include "resmgr/data_section_census.hpp"

#include "cstdrq/guard.hpp"

namespace {
// The process-wide slot. It is never destroyed, so sections that die during static destruction
// still find it; its storage lives until the process ends.
SmartPointer<DSCStuff>& processSlot() {
    static auto* slot = new SmartPointer<DSCStuff>();
    return *slot;
}

// The calling thread's redirection; null means the process-wide slot.
thread_local SmartPointer<DSCStuff>* t_redirected = nullptr;

SmartPointer<DSCStuff>& currentSlot() { return t_redirected != nullptr ? *t_redirected : processSlot(); }

DSCStuff* pStuffAlloc() {
    SmartPointer<DSCStuff>& slot = currentSlot();
    if (!slot) {
        slot = SmartPointer<DSCStuff>(new DSCStuff());
    }
    return slot.get();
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
    return pStuffAlloc()->add(path, std::move(section));
}

DataSectionPtr DataSectionCensus::find(std::string_view path) {
    DSCStuff* stuff = currentSlot().get();
    return stuff != nullptr ? stuff->find(path) : DataSectionPtr();
}

void DataSectionCensus::del(const DataSection* section) {
    if (DSCStuff* stuff = currentSlot().get()) {
        stuff->del(section);
    }
}

void DataSectionCensus::clear() {
    if (DSCStuff* stuff = currentSlot().get()) {
        stuff->clear();
    }
}

void DataSectionCensus::fini() {
    SmartPointer<DSCStuff>& slot = currentSlot();
    if (DSCStuff* stuff = slot.release()) {
        delete stuff;
    }
}

void DataSectionCensus::store(SmartPointer<DSCStuff>* slot) {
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
