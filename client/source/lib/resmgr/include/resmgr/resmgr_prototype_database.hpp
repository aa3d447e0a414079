// Resource manager: the prototype database. For every registered prototype type it keeps a
// static array (from the binary database file "content/assets.bin", used in place) and a dynamic
// array (prototypes made at run time); two maps lead from a ResourceID to its prototype; and it
// owns the string and paths storages that turn identifiers back into text.
//
// The string and paths storages are shared by every thread: each sits in a LockedTable with its
// reader-writer lock, and is reached only through it. The prototype maps and arrays are used
// under the resource root's prototype mutex; init, reset, save and fini must not run beside
// any other use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cstdrq/rq_assert.hpp"
#include "red/data/hash_map.hpp"
#include "red/hash/murmur_hash3.hpp"
#include "red/introspection/introspection_utils.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/identifiers.hpp"
#include "resmgr/prototype_database_records.hpp"
#include "resmgr/resmgr_identifier_operations.hpp"
#include "resmgr/resmgr_paths_storage.hpp"
#include "resmgr/resmgr_string_storage.hpp"

class IFileSystem;

namespace red::data {
template <typename T>
class DynamicAllocatorArray;
template <typename T>
struct ArrayRange;
} // namespace red::data

namespace resmgr {
// The six array operations of a prototype type T, as a table entry wants them; defined in
// resmgr/prototype_type_operations.hpp, which a registration includes.
template <typename T>
struct PrototypeTypeOperations;

// A table that several threads share, with the reader-writer lock that guards it: `read` runs
// its function on the table under the lock taken shared, `write` under the lock taken
// exclusive. There is no other way to the table, so no reader can miss the lock its writers
// take. The functions must not reach the same table again (the lock is not recursive).
template <typename Table>
class LockedTable {
public:
    template <typename F>
    auto read(F&& f) const {
        std::shared_lock lock(mutex_);
        return f(static_cast<const Table&>(table_));
    }
    template <typename F>
    auto write(F&& f) {
        std::unique_lock lock(mutex_);
        return f(table_);
    }

private:
    mutable std::shared_mutex mutex_;
    Table table_;
};

class PrototypeDatabase {
public:
    // One entry of the type table; registrations fill it before main.
    using TypeInfo = PrototypeTypeRegistration;

    // Registers T at start-up, as a static object: its fixed type index, its name, its record
    // size, the magic of its name, its layout checksum and its operations. A second registration
    // of T, or of another type under the same index, is fatal ("Duplicated initializations").
    template <typename T>
    class Registrator {
    public:
        Registrator(int32_t index, const char* name) {
            RQ_ASSERT(typeIndex<T> < 0 && "Duplicated initializations");
            typeIndex<T> = index;
            TypeInfo info;
            info.size = static_cast<uint32_t>(sizeof(T));
            info.name = name;
            info.magic = red::murmurHash3_x86_32(name, std::char_traits<char>::length(name), 0);
            info.checksum = layoutChecksum(name);
            PrototypeTypeOperations<T>::fill(info);
            registerPrototypeType(static_cast<uint32_t>(index), info);
        }

    private:
        // Worked out once per run.
        static uint32_t layoutChecksum(const char* name) {
            static const uint32_t checksum = red::introspection::calculateChecksum<T>(name);
            return checksum;
        }
    };

    // T's registered type index, -1 before its registration.
    template <typename T>
    static int32_t getTypeIndex() {
        return typeIndex<T>;
    }
    // The name in entry `index` of the type table (no range check beyond the table's).
    static const char* getTypeName(uint32_t index) { return registeredPrototypeType(index).name; }

    // Results of load and initStaticDatabase.
    enum LoadResult : int {
        LOAD_NO_FILE = 0,
        LOAD_CORRUPT = 1,
        LOAD_DONE = 2,
    };

    // The header of the database file.
    static constexpr uint32_t FILE_MAGIC = 0x5A514442u; // "ZQDB", 'Z' in the most significant byte
    static constexpr uint32_t FILE_VERSION = 0x01010000u;
    static constexpr uint16_t FILE_POINTER_WIDTH = 64;
    static constexpr uint16_t FILE_ENDIANNESS = 0;
    static constexpr size_t HEADER_SIZE = 16;

    // "content/assets.bin", relative to the resource root.
    static const std::string& databaseFileName();

    // The reason the header of a loaded file is refused, from the first failing check: "Size is
    // too small", "Mismatching magic", "Mismatching version" or "Mismatching endianess"; null
    // when the header is good. The pointer width and the checksum are looked at by the load.
    static const char* checkHeader(const void* bytes, size_t length);

    PrototypeDatabase() = default;
    ~PrototypeDatabase();
    PrototypeDatabase(const PrototypeDatabase&) = delete;
    PrototypeDatabase& operator=(const PrototypeDatabase&) = delete;

    // The first call of the process fixes whether the binary file is used. With it and a file
    // system, the file is loaded. Without a loaded file the static arrays are empty and the paths
    // storage new. Then every type gets its dynamic array. False (after the ERROR "Corrupted
    // assets database!\n") when the file is damaged; the database then starts without it.
    bool init(IFileSystem* fileSystem, bool useBinaryDatabase);
    // Reads the file through the resource root's section, checks it and adopts it.
    int load();
    // Adopts an unpacked image whose root record lies at `root`.
    int initStaticDatabase(const void* root);
    void initEmptyStaticDatabase();
    // Drops everything added and the static arrays, and starts again without a file. The string
    // storage and the loaded block stay.
    void reset();
    // Writes the database to `fileName` ("content/assets.bin" when empty) through the file system
    // (the resource root's when null). False when it could not be packed or written. The file
    // holds each id's record as a request would answer it now: the loaded records of the dynamic
    // map, and the records of the loaded file that no dynamic entry hides; an id that failed or
    // was unloaded is left out, so that a later request loads it again. A file that cannot hold
    // every such record and every text is not written (an ERROR, false; the old file stays).
    bool save(IFileSystem* fileSystem, std::string_view fileName);
    // Destroys every static and dynamic array (null handles are passed on and ignored).
    void fini();

    bool existInStaticDatabase(ResourceID id) const;
    bool existInDynamicDatabase(ResourceID id) const;

    // Identifier operations. Each takes the lock of its storage: exclusive to add texts or
    // paths, shared to read them.
    // False, after an ERROR, when the storage cannot keep the text (see StringStorage::add);
    // expandStringsWith is false when it could not keep one of them.
    [[nodiscard]] bool makeStringId(StringID& out, const char* text, size_t length);
    void requestResourceId(ResourceID& out, const char* path, size_t length);
    bool expandStringsWith(const SimpleStringPrototype* entries, uint32_t count);
    void expandPathsWith(const SimpleStringPrototype* entries, uint32_t count);
    // The text of an identifier, copied under the strings lock: the caller's own, which outlives
    // the database. Empty for an identifier the storage does not give back.
    std::optional<std::string> getString(StringID id) const;
    void getPath(std::string& out, ResourceID id) const;

    // ---- Prototypes on demand, per record type T (defined in resmgr/prototype_requests.hpp, which
    // a caller includes; T's loader is `load(T&, ResourceID)`, found beside T). Every call runs
    // under the resource root's prototype mutex, inside `ZQResource::withPrototypes` or
    // `resmgr::withPrototype`. Records are handed out by pointer, null for none, for use under
    // that mutex only: a reload or reset frees the record an earlier call gave. ----

    // The record of the id: loaded from its file on the first request, then kept; a failed load
    // is remembered and not retried unless `reload` asks for it.
    template <typename T>
    T* requestPrototype(ResourceID id, bool reload);
    template <typename T>
    T* requestDynamicPrototype(ResourceID id, PrototypeInfo info, bool reload);
    template <typename T>
    T* requestStaticPrototype(ResourceID id, PrototypeInfo info, bool reload);
    // Loads the id into a new slot of the dynamic array; null (the id then failed) when it fails.
    template <typename T>
    T* loadDynamicPrototype(ResourceID id);
    template <typename T>
    void unloadDynamicPrototype(ResourceID id, uint32_t index);
    // Records the id's state, slot and T's type index in the dynamic map (index -1: no slot).
    // False, after an ERROR naming the id's path, when the map refuses a new id.
    template <typename T>
    bool insertDynamicPrototypeInfo(ResourceID id, int32_t index, uint32_t state);
    template <typename T>
    T* getDynamicPrototype(uint32_t index);
    template <typename T>
    T* getStaticPrototype(int32_t index);
    // T's two arrays: the records made at run time, and the view of the file's records (null
    // without one).
    template <typename T>
    red::data::DynamicAllocatorArray<T>& getDynamicArray();
    template <typename T>
    red::data::ArrayRange<T>* getStaticArray();
    // True when the info names T's type; an ERROR in the category "Other" otherwise.
    template <typename T>
    bool checkPrototypeType(const char* caller, ResourceID id, PrototypeInfo info);

    // The dynamic map, where the prototype operations record what they make; used, as they are,
    // under the resource root's prototype mutex.
    red::data::RunTimeHashMap<ResourceID, PrototypeInfo>& dynamicResourceMap() { return dynamicMap_; }
    StaticArrayHandle staticArray(uint32_t typeIndex) const { return staticArrays_[typeIndex]; }
    DynamicArrayHandle dynamicArray(uint32_t typeIndex) const { return dynamicArrays_[typeIndex]; }

private:
    template <typename T>
    static inline int32_t typeIndex = -1;

    // Checks the header and the image of a file block and turns its offsets into addresses;
    // the image's root on success, null (after logging why) otherwise.
    const uint8_t* checkFile(BinaryBlock& block, const std::string& fileName);
    // The records a save writes, per type in file order, and the resource map whose entries
    // name them by that order. False (after logging why) when the map cannot hold them.
    bool selectSavedRecords(std::vector<std::vector<PrototypeRecordRef>>& records,
                            red::data::StoredHashMap<ResourceID, PrototypeInfo>& map) const;
    void replaceStaticArray(uint32_t typeIndex, StaticArrayHandle handle);
    void replaceDynamicArray(uint32_t typeIndex, DynamicArrayHandle handle);

    BinaryBlockPtr loadedFile_;
    // Files adopted before the current one: the static map and the strings may still point
    // into them.
    std::vector<BinaryBlockPtr> retiredFiles_;
    StaticArrayHandle staticArrays_[MAX_PROTOTYPE_TYPES] = {};
    DynamicArrayHandle dynamicArrays_[MAX_PROTOTYPE_TYPES] = {};
    red::data::RunTimeHashMap<ResourceID, PrototypeInfo> dynamicMap_;
    red::data::HashMapRO<ResourceID, PrototypeInfo> staticMap_;
    LockedTable<PathsStorage> paths_;
    LockedTable<StringIdStorage> strings_;
};
} // namespace resmgr
