// The prototype database's records on demand: the template operations by which a record of type
// T is requested, loaded from its file into the dynamic array, unloaded, and recorded in the
// dynamic map with its state (loaded, unloaded, failed). A request looks at the dynamic map
// first, so a dynamic entry hides a static record of the same id. T's loader is the function
// `load(T&, ResourceID)` of T's own namespace, which fills a cleared record and answers whether
// it could.
//
// The database has no lock: every call runs under the resource root's prototype mutex, which
// `resmgr::withPrototype` takes.
#pragma once

#include "cstdrq/rq_assert.hpp"
#include "red/data/destroy_arrays.hpp"
#include "resmgr/prototype_type_operations.hpp"
#include "resmgr/resmgr_prototype_database.hpp"
#include "resmgr/zqresource.hpp"
#include "xj/logger.hpp"

#include <mutex>
#include <string>
#include <type_traits>

namespace resmgr {
namespace _details {
template <typename... Args>
void logOther(ZQ::LogLevel level, const char* format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logPrintf(getAppLogger(), site, level, format, args...);
}

// The registered name of a type index; a marker for an index no type holds (damaged data).
inline const char* typeNameOf(uint32_t index) {
    if (index >= registeredPrototypeTypesCount() || registeredPrototypeType(index).name == nullptr) {
        return "<unregistered type>";
    }
    return registeredPrototypeType(index).name;
}

// T's own loader, found by argument-dependent lookup in T's namespace.
template <typename T>
bool loadRecord(T& record, ResourceID id) {
    return load(record, id);
}
} // namespace _details

template <typename T>
T* PrototypeDatabase::requestPrototype(ResourceID id, bool reload) {
    const int32_t dynamicIndex = dynamicMap_.find(id);
    if (dynamicIndex >= 0) {
        const PrototypeInfo info = *dynamicMap_.getValuePtr(dynamicIndex);
        if (!checkPrototypeType<T>("requestPrototype", id, info)) {
            return nullptr;
        }
        switch (info.state()) {
        case PrototypeInfo::LOADED:
        case PrototypeInfo::FAILED:
            return requestDynamicPrototype<T>(id, info, reload);
        case PrototypeInfo::UNLOADED:
            return loadDynamicPrototype<T>(id);
        default:
            return nullptr;
        }
    }
    const int32_t staticIndex = staticMap_.find(id);
    if (staticIndex < 0) {
        return loadDynamicPrototype<T>(id);
    }
    const PrototypeInfo info = staticMap_.getValue(staticIndex);
    if (!checkPrototypeType<T>("requestPrototype", id, info) || info.state() != PrototypeInfo::LOADED) {
        return nullptr;
    }
    return requestStaticPrototype<T>(id, info, reload);
}

template <typename T>
T* PrototypeDatabase::requestDynamicPrototype(ResourceID id, PrototypeInfo info, bool reload) {
    if (reload) {
        if (info.state() == PrototypeInfo::LOADED) {
            unloadDynamicPrototype<T>(id, info.index());
        }
        return loadDynamicPrototype<T>(id);
    }
    if (info.state() == PrototypeInfo::FAILED) {
        return nullptr; // a failed load is not retried
    }
    return getDynamicPrototype<T>(info.index());
}

template <typename T>
T* PrototypeDatabase::requestStaticPrototype(ResourceID id, PrototypeInfo info, bool reload) {
    if (reload) {
        return loadDynamicPrototype<T>(id);
    }
    // The static map and arrays come from the binary database file: an entry whose index lies
    // beyond its type's array is damaged data, refused rather than followed.
    const red::data::ArrayRange<T>* array = getStaticArray<T>();
    const uint32_t count = array != nullptr ? array->count() : 0;
    if (info.index() >= count) {
        std::string path;
        getPath(path, id);
        _details::logOther(ZQ::LogLevel::ERROR,
                           "Prototype %s: index %u beyond the %u static %s prototypes. No operation is done.\n",
                           path.c_str(), info.index(), count, _details::typeNameOf(info.typeIndex()));
        return nullptr;
    }
    return getStaticPrototype<T>(static_cast<int32_t>(info.index()));
}

template <typename T>
T* PrototypeDatabase::loadDynamicPrototype(ResourceID id) {
    red::data::DynamicAllocatorArray<T>& array = getDynamicArray<T>();
    const uint32_t slot = array.request();
    T& record = array.access(slot);
    record = T{};
    // A record the map cannot name (it refused the id, logged) is not kept: nothing could find it.
    const bool loaded = _details::loadRecord(record, id);
    if (loaded && insertDynamicPrototypeInfo<T>(id, static_cast<int32_t>(slot), PrototypeInfo::LOADED)) {
        return &record;
    }
    if (!loaded) {
        insertDynamicPrototypeInfo<T>(id, -1, PrototypeInfo::FAILED);
    }
    red::ppa::Traceback tb;
    const bool cleanupSuccess = red::data::destroyArrays(tb, record);
    RQ_ASSERT(cleanupSuccess);
    array.remove(slot);
    return nullptr;
}

template <typename T>
void PrototypeDatabase::unloadDynamicPrototype(ResourceID id, uint32_t index) {
    red::data::DynamicAllocatorArray<T>& array = getDynamicArray<T>();
    red::ppa::Traceback tb;
    const bool success = red::data::destroyArrays(tb, array.access(index));
    RQ_ASSERT(success);
    array.remove(index);
    insertDynamicPrototypeInfo<T>(id, -1, PrototypeInfo::UNLOADED);
}

template <typename T>
bool PrototypeDatabase::insertDynamicPrototypeInfo(ResourceID id, int32_t index, uint32_t state) {
    const uint32_t field = index < 0 ? PrototypeInfo::NO_INDEX : static_cast<uint32_t>(index);
    const PrototypeInfo info = PrototypeInfo::make(state, static_cast<uint32_t>(getTypeIndex<T>()), field);
    if (dynamicMap_.insert(id, info, true) == red::data::EC_SUCCESS) {
        return true;
    }
    // Ids are hashes of paths from outside: ids chosen to share a neighbourhood of a sparse map
    // are refused rather than grow it without bound.
    std::string path;
    getPath(path, id);
    _details::logOther(ZQ::LogLevel::ERROR, "Prototype %s: the prototype map has no room for its id 0x%016llx\n",
                       path.c_str(), static_cast<unsigned long long>(id.value));
    return false;
}

template <typename T>
T* PrototypeDatabase::getDynamicPrototype(uint32_t index) {
    return &getDynamicArray<T>().access(index);
}

template <typename T>
T* PrototypeDatabase::getStaticPrototype(int32_t index) {
    red::data::ArrayRange<T>* array = getStaticArray<T>();
    RQ_ASSERT(array != nullptr);
    return array->get(index);
}

template <typename T>
red::data::DynamicAllocatorArray<T>& PrototypeDatabase::getDynamicArray() {
    RQ_ASSERT(getTypeIndex<T>() >= 0);
    auto* array = static_cast<red::data::DynamicAllocatorArray<T>*>(dynamicArrays_[getTypeIndex<T>()]);
    RQ_ASSERT(array != nullptr);
    return *array;
}

template <typename T>
red::data::ArrayRange<T>* PrototypeDatabase::getStaticArray() {
    RQ_ASSERT(getTypeIndex<T>() >= 0);
    return static_cast<red::data::ArrayRange<T>*>(staticArrays_[getTypeIndex<T>()]);
}

template <typename T>
bool PrototypeDatabase::checkPrototypeType(const char* /*caller*/, ResourceID id, PrototypeInfo info) {
    const int32_t own = getTypeIndex<T>();
    if (own >= 0 && info.typeIndex() == static_cast<uint32_t>(own)) {
        return true;
    }
    std::string path;
    getPath(path, id);
    _details::logOther(ZQ::LogLevel::ERROR,
                       "Invalid type for prototype %s: %s expected, %s found. No operation is done.\n", path.c_str(),
                       _details::typeNameOf(static_cast<uint32_t>(own)), _details::typeNameOf(info.typeIndex()));
    return false;
}

// Runs `use(record)` on the record of the id (a `const T*`, null for none) from the resource
// root's database, under its prototype mutex, and answers what `use` answers. A reload or reset on
// another thread frees records, so `use` answers only a value that owns what it holds
// (isOwnedAnswer): the record is read while the mutex is held, and nothing of it is kept past it.
template <typename T, typename Use>
requires AnswersOwnedValue<Use, const T*>
auto withPrototype(ResourceID id, bool reload, Use&& use) {
    using Answer = std::invoke_result_t<Use&, const T*>;
    // With no root there is no database, and no prototype to hand on.
    const ZQResource::Borrow root = ZQResource::borrow();
    if (!root) {
        return use(static_cast<const T*>(nullptr));
    }
    return root->withPrototypes([&](PrototypeDatabase& database) -> Answer {
        return use(static_cast<const T*>(database.requestPrototype<T>(id, reload)));
    });
}
} // namespace resmgr
