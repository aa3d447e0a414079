// Resource manager: the records of the binary prototype database ("content/assets.bin"), the
// resource-map value `PrototypeInfo`, and the registry of prototype types whose arrays the
// database keeps.
//
// The file is a 16-byte header and an image: the root `PrototypesDatabasePrototype` followed by
// its arrays, packed without alignment, each pointer stored as the byte offset of its array from
// the record that holds the pointer. The descriptions below drive the packing passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "red/data/hash_map.hpp"
#include "red/ppa.hpp"
#include "resmgr/identifiers.hpp"
#include "resmgr/resmgr_paths_storage.hpp"

// The value of the resource maps: bits 0-1 a state (0 in the static map: a prototype of the
// file's own arrays), bits 2-7 the type index, bits 8-31 the index in the type's array.
struct PrototypeInfo {
    // The states of a dynamic entry.
    static constexpr uint32_t LOADED = 0;
    static constexpr uint32_t UNLOADED = 1;
    static constexpr uint32_t FAILED = 2;
    static constexpr uint32_t NONE = 3;
    // The index field of an entry without a record.
    static constexpr uint32_t NO_INDEX = 0xFFFFFFu;

    uint32_t value = 0;

    constexpr uint32_t state() const { return value & 0x3u; }
    constexpr uint32_t typeIndex() const { return (value >> 2) & 0x3fu; }
    constexpr uint32_t index() const { return value >> 8; }
    static constexpr PrototypeInfo make(uint32_t state, uint32_t typeIndex, uint32_t index) {
        return PrototypeInfo{(state & 0x3u) | ((typeIndex & 0x3fu) << 2) | (index << 8)};
    }
    friend constexpr bool operator==(PrototypeInfo, PrototypeInfo) = default;
};
static_assert(sizeof(PrototypeInfo) == 4);

// The stored form of a string storage: its offsets map and its flat text area.
template <typename Id>
struct StringStoragePrototype {
    red::data::HashMapPrototype<Id, unsigned int> offsetsMap;
    uint32_t size = 0; // bytes of `data`
    uint32_t padding = 0;
    char* data = nullptr;
};

struct PrototypesDatabasePrototype {
    // One prototype type's packed static array. `data` is the type's own image; while a database
    // is being saved it is memory that the type's dumpRecords allocated with new[].
    struct PrototypesGenericArray {
        uint32_t prototypeMagic = 0;
        uint32_t prototypeChecksum = 0;
        uint32_t size = 0; // bytes of `data`
        uint32_t padding = 0;
        uint8_t* data = nullptr;
    };

    StringStoragePrototype<StringID> strings;
    red::data::HashMapPrototype<ResourceID, PrototypeInfo> resourceToPrototypeMap;
    PathsStoragePrototype pathsStorage;
    uint32_t databasesCount = 0;
    uint32_t padding = 0;
    PrototypesGenericArray* databases = nullptr;
};

static_assert(sizeof(StringStoragePrototype<StringID>) == 40);
static_assert(sizeof(red::data::HashMapPrototype<ResourceID, PrototypeInfo>) == 24);
static_assert(sizeof(PrototypesDatabasePrototype::PrototypesGenericArray) == 24);
static_assert(sizeof(PrototypesDatabasePrototype) == 96);

namespace resmgr {
// The packing description of the database image.
const red::ppa::TypeInfo& prototypesDatabaseType();

// Handles of one type's arrays; only the type's own operations look inside.
using StaticArrayHandle = void*;
using DynamicArrayHandle = void*;

// One record that a save writes into a type's array: a record of the type's static array (the
// loaded file's) or a slot of its dynamic array. Static records sort first, each kind by index.
struct PrototypeRecordRef {
    enum Source : uint32_t { STATIC = 0, DYNAMIC = 1 };
    Source source = STATIC;
    uint32_t index = 0;
    friend constexpr auto operator<=>(const PrototypeRecordRef&, const PrototypeRecordRef&) = default;
};

// One entry of the prototype type table (PrototypeDatabase::TypeInfo).
struct PrototypeTypeRegistration {
    uint32_t size = 0;          // record size in bytes
    const char* name = nullptr; // the type name; null while the entry is free
    uint32_t magic = 0;         // murmurHash3 of the name, as a StringID
    uint32_t checksum = 0;      // the record layout's checksum (red/introspection)

    StaticArrayHandle (*createEmptyStaticArray)() = nullptr;
    // Unpacks and checks the type's packed array in place; null (after logging why) when it is
    // damaged.
    StaticArrayHandle (*createStaticArray)(void* data, uint32_t size) = nullptr;
    DynamicArrayHandle (*createDynamicArray)() = nullptr;
    // Packs every prototype of the dynamic array into a new[] byte array and sets `size` and
    // `data`; the caller sets the magic and checksum and frees the bytes with delete[]. False
    // (after logging why) when the records cannot be packed.
    bool (*dumpDynamicArray)(DynamicArrayHandle, PrototypesDatabasePrototype::PrototypesGenericArray& out) = nullptr;
    // The number of records of a static array (0 for null).
    uint32_t (*countStaticRecords)(StaticArrayHandle) = nullptr;
    // Packs copies of the `count` listed records, in list order, as dumpDynamicArray does; a
    // database file's entries name these records by their position in the list. False (after
    // logging why) when a listed record is not there or the records cannot be packed.
    bool (*dumpRecords)(StaticArrayHandle, DynamicArrayHandle, const PrototypeRecordRef* records, uint32_t count,
                        PrototypesDatabasePrototype::PrototypesGenericArray& out) = nullptr;
    // Both ignore null.
    void (*destroyStaticArray)(StaticArrayHandle) = nullptr;
    void (*destroyDynamicArray)(DynamicArrayHandle) = nullptr;
};

inline constexpr uint32_t MAX_PROTOTYPE_TYPES = 64;

// Fills entry `index` of the type table and counts it. The entry must be free: a second
// registration under one index is a fatal assertion ("Duplicated initializations").
void registerPrototypeType(uint32_t index, const PrototypeTypeRegistration& registration);
// The number of registrations; the database uses entries 0 to count - 1.
uint32_t registeredPrototypeTypesCount();
const PrototypeTypeRegistration& registeredPrototypeType(uint32_t index);

// Replaces the whole table by `types` at indices 0 to n - 1 and returns the entries 0 to
// count - 1 held before; for tests that play another process.
std::vector<PrototypeTypeRegistration> replacePrototypeTypesForTesting(std::vector<PrototypeTypeRegistration> types);
} // namespace resmgr
