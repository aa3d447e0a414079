/*
 * Describes the prototypes database records to red::ppa and keeps the process-wide table of
 * prototype types. The descriptions are built from the element types up to kDatabaseType, which
 * loading and saving both use for the image. The type table sits behind one mutex: registrations
 * fill it by index, and the database then loops from 0 up to the count, so the indices in use must
 * leave no gap.
 */
#include "resmgr/prototype_database_records.hpp"

#include <cstddef>
#include <mutex>

#include "cstdrq/rq_assert.hpp"

namespace {
using red::ppa::Field;
using red::ppa::FieldKind;
using red::ppa::TypeInfo;

using StringsMap = red::data::HashMapPrototype<StringID, unsigned int>;
using ResourcesMap = red::data::HashMapPrototype<ResourceID, PrototypeInfo>;
using StringsStorage = StringStoragePrototype<StringID>;
using GenericArray = PrototypesDatabasePrototype::PrototypesGenericArray;

// Element types of the arrays; their names appear in tracebacks.
constexpr TypeInfo kUnsignedInt{"unsigned int", 4, {}};
constexpr TypeInfo kStringBucket{"HashMapUtils<StringID, unsigned int>::Bucket", 8, {}};
constexpr TypeInfo kResourceBucket{"HashMapUtils<ResourceID, PrototypeInfo>::Bucket", 16, {}};
constexpr TypeInfo kPrototypeInfo{"PrototypeInfo", 4, {}};

// Both arrays are counted by capacity, not by the number of entries, because value i belongs to
// bucket i. A capacity of 16 means 128 bytes of buckets and 64 bytes of values.
constexpr Field kStringsMapFields[] = {
    {"buckets", FieldKind::Array, offsetof(StringsMap, buckets), offsetof(StringsMap, capacity), &kStringBucket},
    {"values", FieldKind::Array, offsetof(StringsMap, values), offsetof(StringsMap, capacity), &kUnsignedInt},
};
constexpr TypeInfo kStringsMapType{"HashMapPrototype<StringID, unsigned int>", sizeof(StringsMap), kStringsMapFields};

constexpr Field kStringsStorageFields[] = {
    {"offsetsMap", FieldKind::Embedded, offsetof(StringsStorage, offsetsMap), 0, &kStringsMapType},
    {"data", FieldKind::Array, offsetof(StringsStorage, data), offsetof(StringsStorage, size), &red::ppa::kCharType},
};
constexpr TypeInfo kStringsStorageType{"StringStoragePrototype<StringID>", sizeof(StringsStorage),
                                       kStringsStorageFields};

constexpr Field kResourcesMapFields[] = {
    {"buckets", FieldKind::Array, offsetof(ResourcesMap, buckets), offsetof(ResourcesMap, capacity), &kResourceBucket},
    {"values", FieldKind::Array, offsetof(ResourcesMap, values), offsetof(ResourcesMap, capacity), &kPrototypeInfo},
};
constexpr TypeInfo kResourcesMapType{"HashMapPrototype<ResourceID, PrototypeInfo>", sizeof(ResourcesMap),
                                     kResourcesMapFields};

constexpr Field kSimpleStringFields[] = {
    {"data", FieldKind::Array, offsetof(SimpleStringPrototype, data), offsetof(SimpleStringPrototype, size),
     &red::ppa::kCharType},
};
constexpr TypeInfo kSimpleStringType{"SimpleStringPrototype", sizeof(SimpleStringPrototype), kSimpleStringFields};

constexpr Field kPathInfoFields[] = {
    {"name", FieldKind::Embedded, offsetof(PathInfoPrototype, name), 0, &kSimpleStringType},
};
constexpr TypeInfo kPathInfoType{"PathInfoPrototype", sizeof(PathInfoPrototype), kPathInfoFields};

constexpr Field kPathsStorageFields[] = {
    {"data", FieldKind::Array, offsetof(PathsStoragePrototype, data), offsetof(PathsStoragePrototype, count),
     &kPathInfoType},
};
constexpr TypeInfo kPathsStorageType{"PathsStoragePrototype", sizeof(PathsStoragePrototype), kPathsStorageFields};

// The prototypes are plain bytes to this description, so size counts bytes and unpacking turns no
// offset inside them into an address.
constexpr Field kGenericArrayFields[] = {
    {"data", FieldKind::Array, offsetof(GenericArray, data), offsetof(GenericArray, size), &red::ppa::kByteType},
};
constexpr TypeInfo kGenericArrayType{"PrototypesDatabasePrototype::PrototypesGenericArray", sizeof(GenericArray),
                                     kGenericArrayFields};

constexpr Field kDatabaseFields[] = {
    {"strings", FieldKind::Embedded, offsetof(PrototypesDatabasePrototype, strings), 0, &kStringsStorageType},
    {"resourceToPrototypeMap", FieldKind::Embedded, offsetof(PrototypesDatabasePrototype, resourceToPrototypeMap), 0,
     &kResourcesMapType},
    {"pathsStorage", FieldKind::Embedded, offsetof(PrototypesDatabasePrototype, pathsStorage), 0, &kPathsStorageType},
    {"databases", FieldKind::Array, offsetof(PrototypesDatabasePrototype, databases),
     offsetof(PrototypesDatabasePrototype, databasesCount), &kGenericArrayType},
};
constexpr TypeInfo kDatabaseType{"PrototypesDatabasePrototype", sizeof(PrototypesDatabasePrototype), kDatabaseFields};

// These offsets are the stored layout, so a member that moves must fail the build rather than
// misread files. The 4-byte count at 80 is followed by 4 bytes of padding, which puts the pointer
// at 88.
static_assert(offsetof(PrototypesDatabasePrototype, resourceToPrototypeMap) == 40);
static_assert(offsetof(PrototypesDatabasePrototype, pathsStorage) == 64);
static_assert(offsetof(PrototypesDatabasePrototype, databasesCount) == 80);
static_assert(offsetof(PrototypesDatabasePrototype, databases) == 88);

// The type table: filled by static registrations before main, read afterwards.
struct Registry {
    std::mutex mutex;
    resmgr::PrototypeTypeRegistration types[resmgr::MAX_PROTOTYPE_TYPES];
    // Counts registrations, not the highest index: indices 0 and 2 alone give 2, and a loop up to
    // the count would visit the empty slot 1 and miss slot 2.
    uint64_t count = 0;
};

// Built on the first call, so a static registration in another source file can use it whatever the
// order of static initialisation.
Registry& registry() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static Registry& instance = *new Registry();
    return instance;
}
} // namespace

namespace resmgr {
const red::ppa::TypeInfo& prototypesDatabaseType() { return kDatabaseType; }

void registerPrototypeType(uint32_t index, const PrototypeTypeRegistration& registration) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    RQ_ASSERT(index < MAX_PROTOTYPE_TYPES);
    PrototypeTypeRegistration& info = r.types[index];
    ++r.count;
    // A null name marks a free slot, so a registration must carry a name for a second one at the
    // same index to be caught.
    RQ_ASSERT(info.name == nullptr && "Duplicated initializations");
    info = registration;
}

uint32_t registeredPrototypeTypesCount() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return static_cast<uint32_t>(r.count);
}

// The reference outlives the lock. It stays valid because the table is neither moved nor
// destroyed, but replacePrototypeTypesForTesting changes what it shows.
const PrototypeTypeRegistration& registeredPrototypeType(uint32_t index) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    RQ_ASSERT(index < MAX_PROTOTYPE_TYPES);
    return r.types[index];
}

// Returns the old table so that a second call can put it back. A database that still holds arrays
// must be finished first, since fini destroys them through whatever type is registered at their
// index by then.
std::vector<PrototypeTypeRegistration> replacePrototypeTypesForTesting(std::vector<PrototypeTypeRegistration> types) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    RQ_ASSERT(types.size() <= MAX_PROTOTYPE_TYPES);
    std::vector<PrototypeTypeRegistration> previous(r.types, r.types + r.count);
    // Runs over every slot, not just the new ones: going from 5 types to 2 empties slots 2 to 4,
    // so they can be registered again.
    for (uint32_t i = 0; i < MAX_PROTOTYPE_TYPES; ++i) {
        r.types[i] = i < types.size() ? types[i] : PrototypeTypeRegistration{};
    }
    r.count = types.size();
    return previous;
}
} // namespace resmgr
