#include "resmgr/resmgr_prototype_database.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "cstdrq/guard.hpp"
#include "red/hash/keyed_mix.hpp"
#include "resmgr/file_system.hpp"
#include "resmgr/murmur_hash3.hpp"
#include "resmgr/zqresource.hpp"
#include "xj/byte_reader.hpp"
#include "xj/logger.hpp"

namespace resmgr {
namespace {
using GenericArray = PrototypesDatabasePrototype::PrototypesGenericArray;
using StringsMap = red::data::HashMapPrototype<StringID, unsigned int>;
using ResourcesMap = red::data::HashMapPrototype<ResourceID, PrototypeInfo>;

template <typename... Args>
void logOther(ZQ::LogLevel level, const char* format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logPrintf(getAppLogger(), site, level, format, args...);
}

// The process-wide setting fixed by the first init.
struct BinarySetting {
    bool fixed = false;
    bool useBinaryDatabase = false;
};

BinarySetting& binarySetting() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static BinarySetting& setting = *new BinarySetting();
    return setting;
}

// Fields of records that lie unaligned in an unpacked image, read by offset.
template <typename T>
T fieldAt(const uint8_t* record, size_t offset) {
    return XJ::loadLittleEndian<T>(record + offset);
}

template <typename T>
T* pointerAt(const uint8_t* record, size_t offset) {
    return reinterpret_cast<T*>(XJ::loadLittleEndian<uintptr_t>(record + offset));
}

// Gives the stored form of a map arrays of the map's capacity, copies of its own; an empty map
// stores none.
template <typename K, typename V>
void storeMap(const red::data::StoredHashMap<K, V>& map, red::data::HashMapPrototype<K, V>& stored) {
    if (map.getCapacity() <= 0) {
        return;
    }
    const auto capacity = static_cast<uint32_t>(map.getCapacity());
    stored.capacity = capacity;
    stored.buckets = new typename red::data::HashMapPrototype<K, V>::Bucket[capacity]();
    stored.values = new V[capacity]();
    map.dump(stored.buckets, stored.values, capacity);
}

constexpr size_t kStrings = offsetof(PrototypesDatabasePrototype, strings);
constexpr size_t kResources = offsetof(PrototypesDatabasePrototype, resourceToPrototypeMap);
constexpr size_t kPaths = offsetof(PrototypesDatabasePrototype, pathsStorage);

// Checks that every stored text offset of the strings map leads to a terminated text inside
// the text area.
bool checkTexts(const uint8_t* root, red::ppa::Traceback& tb) {
    const uint8_t* map = root + kStrings + offsetof(StringStoragePrototype<StringID>, offsetsMap);
    const uint32_t capacity = fieldAt<uint32_t>(map, offsetof(StringsMap, capacity));
    const auto* buckets = pointerAt<const uint8_t>(map, offsetof(StringsMap, buckets));
    const auto* values = pointerAt<const uint8_t>(map, offsetof(StringsMap, values));
    const uint32_t textSize = fieldAt<uint32_t>(root + kStrings, offsetof(StringStoragePrototype<StringID>, size));
    const auto* text = pointerAt<const char>(root + kStrings, offsetof(StringStoragePrototype<StringID>, data));
    using Bucket = StringsMap::Bucket;
    for (uint32_t i = 0; i < capacity; ++i) {
        const uint32_t hop =
            XJ::loadLittleEndian<uint32_t>(buckets + size_t{i} * sizeof(Bucket) + offsetof(Bucket, hop));
        if ((hop & red::data::_details::OCCUPIED_BIT) == 0) {
            continue;
        }
        const uint32_t offset = XJ::loadLittleEndian<uint32_t>(values + size_t{i} * sizeof(uint32_t));
        if (offset >= textSize || std::memchr(text + offset, '\0', textSize - offset) == nullptr) {
            tb.setError("Text offset outside of the text area");
            tb.push("unsigned int", "values", static_cast<int32_t>(i));
            tb.push("HashMapPrototype<StringID, unsigned int>", "offsetsMap", -1);
            tb.push("StringStoragePrototype<StringID>", "strings", -1);
            return false;
        }
    }
    return true;
}

// The name of a path record whose termination was checked, without its closing NUL.
std::string_view recordName(const uint8_t* record) {
    const uint8_t* name = record + offsetof(PathInfoPrototype, name);
    return {pointerAt<const char>(name, offsetof(SimpleStringPrototype, data)),
            fieldAt<uint32_t>(name, offsetof(SimpleStringPrototype, size)) - 1};
}

// Checks that every path name is terminated, that every name keeps the paths storage's rule for
// records (PathsStorage::recordNameProblem), as a path added at run time does, and that no chain
// of parents runs in a circle. A chain may be as long as the records allow: the storage rebuilds
// any length. Each record's chain is followed once, so the check is linear in the records.
bool checkPaths(const uint8_t* root, red::ppa::Traceback& tb) {
    const uint32_t count = fieldAt<uint32_t>(root + kPaths, offsetof(PathsStoragePrototype, count));
    const auto* records = pointerAt<const uint8_t>(root + kPaths, offsetof(PathsStoragePrototype, data));
    auto fail = [&](const char* reason, uint32_t i) {
        tb.setError(reason);
        tb.push("PathInfoPrototype", "data", static_cast<int32_t>(i));
        tb.push("PathsStoragePrototype", "pathsStorage", -1);
        return false;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* record = records + size_t{i} * sizeof(PathInfoPrototype);
        const uint8_t* name = record + offsetof(PathInfoPrototype, name);
        const uint32_t size = fieldAt<uint32_t>(name, offsetof(SimpleStringPrototype, size));
        const auto* data = pointerAt<const char>(name, offsetof(SimpleStringPrototype, data));
        if (size == 0 || data[size - 1] != '\0') {
            return fail("Path name is not terminated", i);
        }
        if (PathsStorage::recordNameProblem(
                recordName(record), fieldAt<uint64_t>(record, offsetof(PathInfoPrototype, parentId)) != 0) != nullptr) {
            return fail("Path name is not one path component", i);
        }
    }
    // The record a lookup of each id finds (the first of a damaged file's duplicates), and per
    // record whether its chain is being followed (1) or known to end (2). The ids are the file's:
    // they are homed through the process's keyed mix, so chosen ids cannot share a bucket.
    std::unordered_map<uint64_t, uint32_t, red::KeyedHash> byId;
    byId.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        byId.emplace(
            fieldAt<uint64_t>(records + size_t{i} * sizeof(PathInfoPrototype), offsetof(PathInfoPrototype, selfId)), i);
    }
    std::vector<uint8_t> state(count, 0);
    std::vector<uint32_t> chain;
    for (uint32_t i = 0; i < count; ++i) {
        chain.clear();
        for (uint32_t at = i; state[at] == 0;) {
            state[at] = 1;
            chain.push_back(at);
            const uint64_t parent = fieldAt<uint64_t>(records + size_t{at} * sizeof(PathInfoPrototype),
                                                      offsetof(PathInfoPrototype, parentId));
            const auto found = parent == 0 ? byId.end() : byId.find(parent);
            if (found == byId.end()) {
                break;
            }
            if (state[found->second] == 1) {
                return fail("Path chain runs in a circle", i);
            }
            at = found->second;
        }
        for (const uint32_t at : chain) {
            state[at] = 2;
        }
    }
    return true;
}

// The load's whole check of an image (its records' counts and offsets, then the texts and the
// paths), turning its offsets into addresses in place. The root on success; null with the
// failure in `tb` otherwise.
uint8_t* checkImage(uint8_t* image, size_t size, red::ppa::Traceback& tb) {
    if (red::ppa::unpack(tb, image, size, prototypesDatabaseType()) && checkTexts(image, tb)) {
        checkPaths(image, tb);
    }
    return tb.hasError() ? nullptr : image;
}
} // namespace

const std::string& PrototypeDatabase::databaseFileName() {
    static const std::string& name = *new std::string("content/assets.bin");
    return name;
}

PrototypeDatabase::~PrototypeDatabase() = default;

bool PrototypeDatabase::init(IFileSystem* fileSystem, bool useBinaryDatabase) {
    ZQ_GUARD;
    BinarySetting& setting = binarySetting();
    if (!setting.fixed) {
        setting.fixed = true;
        setting.useBinaryDatabase = useBinaryDatabase;
    }
    bool intact = true;
    int loaded = LOAD_NO_FILE;
    if (setting.useBinaryDatabase && fileSystem != nullptr) {
        loaded = load();
        if (loaded == LOAD_CORRUPT) {
            // A damaged file is outside data: the database starts without it.
            logOther(ZQ::LogLevel::ERROR, "Corrupted assets database!\n");
            intact = false;
        }
    }
    if (loaded != LOAD_DONE) {
        initEmptyStaticDatabase();
    }
    const uint32_t types = registeredPrototypeTypesCount();
    for (uint32_t i = 0; i < types; ++i) {
        replaceDynamicArray(i, registeredPrototypeType(i).createDynamicArray());
    }
    return intact;
}

int PrototypeDatabase::load() {
    ZQ_GUARD;
    const std::string& fileName = databaseFileName();
    BinaryBlockPtr read;
    {
        const ZQResource::Borrow root = ZQResource::borrow();
        if (const DataSectionPtr rootSection = root ? root->rootSection() : nullptr) {
            read = rootSection->readBinary(fileName);
        }
    }
    BinaryBlockPtr block;
    if (read && read->hasData()) {
        // The file's section keeps the bytes as they were read (it may be opened again through
        // the cache); the image is unpacked in a copy of its own.
        block = BinaryBlockPtr(new BinaryBlock(read->cdata(), read->len(), "binDB"));
    }
    if (!block || (!block->hasData() && read->len() > 0)) {
        logOther(ZQ::LogLevel::INFO, "Can't open binary database file '%s'\n", fileName);
        return LOAD_NO_FILE;
    }
    if (loadedFile_) {
        retiredFiles_.push_back(std::move(loadedFile_));
    }
    loadedFile_ = block;

    const uint8_t* root = checkFile(*block, fileName);
    if (root == nullptr) {
        return LOAD_CORRUPT;
    }
    return initStaticDatabase(root);
}

const char* PrototypeDatabase::checkHeader(const void* bytes, size_t length) {
    const XJ::ByteReader header(bytes, length);
    uint32_t magic = 0;
    uint32_t version = 0;
    uint16_t endianness = 0;
    if (length < HEADER_SIZE || !header.readAt(0, magic) || !header.readAt(4, version) ||
        !header.readAt(14, endianness)) {
        return "Size is too small";
    }
    if (magic != FILE_MAGIC) {
        return "Mismatching magic";
    }
    if (version != FILE_VERSION) {
        return "Mismatching version";
    }
    if (endianness != FILE_ENDIANNESS) {
        return "Mismatching endianess";
    }
    return nullptr;
}

const uint8_t* PrototypeDatabase::checkFile(BinaryBlock& block, const std::string& fileName) {
    auto* bytes = reinterpret_cast<uint8_t*>(block.data());
    const size_t length = static_cast<size_t>(block.len());
    const char* reason = checkHeader(bytes, length);
    if (reason == nullptr) {
        const XJ::ByteReader header(bytes, length);
        uint16_t pointerWidth = 0;
        uint32_t checksum = 0;
        header.readAt(12, pointerWidth);
        header.readAt(8, checksum);
        if (pointerWidth != FILE_POINTER_WIDTH) {
            logOther(ZQ::LogLevel::INFO, "assets.bin mismatching architecture bitness\n");
        }
        if (murmurHash3_x86_32(bytes + HEADER_SIZE, length - HEADER_SIZE, 0) != checksum) {
            reason = "Mismatching checksum";
        }
    }
    if (reason != nullptr) {
        logOther(ZQ::LogLevel::ERROR, "Corrupted binary database file '%s': %s\n", fileName, reason);
        return nullptr;
    }

    red::ppa::Traceback tb;
    uint8_t* image = checkImage(bytes + HEADER_SIZE, length - HEADER_SIZE, tb);
    if (image == nullptr) {
        logOther(ZQ::LogLevel::ERROR, "Failed to load database file '%s': %s\n", fileName, tb.text());
        return nullptr;
    }
    return image;
}

int PrototypeDatabase::initStaticDatabase(const void* rootRecord) {
    ZQ_GUARD;
    const auto* root = static_cast<const uint8_t*>(rootRecord);
    const std::string& fileName = databaseFileName();
    const uint32_t types = registeredPrototypeTypesCount();
    const uint32_t stored = fieldAt<uint32_t>(root, offsetof(PrototypesDatabasePrototype, databasesCount));
    if (stored != types) {
        logOther(ZQ::LogLevel::ERROR, "Types count mismatch in database file '%s'. Expected %i got %i\n", fileName,
                 static_cast<int32_t>(types), static_cast<int32_t>(stored));
        return LOAD_CORRUPT;
    }
    const auto* arrays = pointerAt<uint8_t>(root, offsetof(PrototypesDatabasePrototype, databases));
    for (uint32_t i = 0; i < types; ++i) {
        const PrototypeTypeRegistration& type = registeredPrototypeType(i);
        uint8_t* record = const_cast<uint8_t*>(arrays) + size_t{i} * sizeof(GenericArray);
        const uint32_t magic = fieldAt<uint32_t>(record, offsetof(GenericArray, prototypeMagic));
        const uint32_t checksum = fieldAt<uint32_t>(record, offsetof(GenericArray, prototypeChecksum));
        if (magic != type.magic) {
            logOther(ZQ::LogLevel::ERROR, "Prototype magic mismatch in binary database. Expected %i got %i\n",
                     static_cast<int32_t>(type.magic), static_cast<int32_t>(magic));
            return LOAD_CORRUPT;
        }
        if (checksum != type.checksum) {
            logOther(ZQ::LogLevel::ERROR, "Prototype checksum mismatch in binary database. Expected %i got %i\n",
                     static_cast<int32_t>(type.checksum), static_cast<int32_t>(checksum));
            return LOAD_CORRUPT;
        }
        if (uint8_t* data = pointerAt<uint8_t>(record, offsetof(GenericArray, data))) {
            replaceStaticArray(i,
                               type.createStaticArray(data, fieldAt<uint32_t>(record, offsetof(GenericArray, size))));
        }
    }

    const uint8_t* resources = root + kResources;
    staticMap_.setup(fieldAt<uint32_t>(resources, offsetof(ResourcesMap, capacity)),
                     pointerAt<const void>(resources, offsetof(ResourcesMap, buckets)),
                     pointerAt<const void>(resources, offsetof(ResourcesMap, values)));

    PathsStoragePrototype paths;
    paths.count = fieldAt<uint32_t>(root + kPaths, offsetof(PathsStoragePrototype, count));
    paths.data = pointerAt<PathInfoPrototype>(root + kPaths, offsetof(PathsStoragePrototype, data));
    paths_.write([&](PathsStorage& storage) {
        storage.init(paths.count);
        storage.reset(paths);
    });

    const uint8_t* strings = root + kStrings;
    const uint8_t* offsets = strings + offsetof(StringStoragePrototype<StringID>, offsetsMap);
    strings_.write([&](StringIdStorage& storage) {
        storage.reset(pointerAt<const void>(offsets, offsetof(StringsMap, buckets)),
                      pointerAt<const void>(offsets, offsetof(StringsMap, values)),
                      fieldAt<uint32_t>(offsets, offsetof(StringsMap, capacity)),
                      pointerAt<const char>(strings, offsetof(StringStoragePrototype<StringID>, data)),
                      fieldAt<uint32_t>(strings, offsetof(StringStoragePrototype<StringID>, size)));
    });
    return LOAD_DONE;
}

void PrototypeDatabase::initEmptyStaticDatabase() {
    ZQ_GUARD;
    const uint32_t types = registeredPrototypeTypesCount();
    for (uint32_t i = 0; i < types; ++i) {
        replaceStaticArray(i, registeredPrototypeType(i).createEmptyStaticArray());
    }
    paths_.write([](PathsStorage& storage) { storage.init(0); });
}

void PrototypeDatabase::reset() {
    ZQ_GUARD;
    staticMap_.setup(0, nullptr, nullptr);
    dynamicMap_.clear();
    fini();
    init(nullptr, true);
}

bool PrototypeDatabase::save(IFileSystem* fileSystem, std::string_view fileName) {
    ZQ_GUARD;
    const std::string name = fileName.empty() ? databaseFileName() : std::string(fileName);
    // Held for the whole save when it is the root's.
    IFileSystemPtr rootFileSystem;
    if (fileSystem == nullptr) {
        const ZQResource::Borrow root = ZQResource::borrow();
        rootFileSystem = root ? root->fileSystem() : nullptr;
        fileSystem = rootFileSystem.get();
    }

    PrototypesDatabasePrototype root;
    const uint32_t types = registeredPrototypeTypesCount();
    std::vector<GenericArray> arrays(types);
    // The types' dumps are new[] arrays that the database frees once they are packed.
    struct DumpsRelease {
        std::vector<GenericArray>& arrays;
        ~DumpsRelease() {
            for (GenericArray& array : arrays) {
                delete[] array.data;
            }
        }
    } release{arrays};
    std::vector<std::vector<PrototypeRecordRef>> records;
    red::data::StoredHashMap<ResourceID, PrototypeInfo> resources;
    if (!selectSavedRecords(records, resources)) {
        return false;
    }
    for (uint32_t i = 0; i < types; ++i) {
        const PrototypeTypeRegistration& type = registeredPrototypeType(i);
        if (!type.dumpRecords(staticArrays_[i], dynamicArrays_[i], records[i].data(),
                              static_cast<uint32_t>(records[i].size()), arrays[i])) {
            // The type has logged why; a file without its records is not written.
            return false;
        }
        arrays[i].prototypeMagic = type.magic;
        arrays[i].prototypeChecksum = type.checksum;
        arrays[i].padding = 0;
    }
    root.databasesCount = types;
    root.databases = types != 0 ? arrays.data() : nullptr;

    storeMap(resources, root.resourceToPrototypeMap);
    // The loaded file's texts go on beside those added since.
    red::data::StoredHashMap<StringID, unsigned int> textOffsets;
    std::vector<char> text;
    if (!strings_.read([&](const StringIdStorage& storage) { return storage.dumpEveryText(textOffsets, text); })) {
        logOther(ZQ::LogLevel::ERROR, "Can't write a binary database file '%s': it cannot hold every text\n", name);
        return false;
    }
    storeMap(textOffsets, root.strings.offsetsMap);
    root.strings.size = static_cast<uint32_t>(text.size());
    root.strings.data = text.empty() ? nullptr : text.data();

    std::vector<PathInfoPrototype> pathRecords;
    paths_.read([&](const PathsStorage& storage) {
        pathRecords.resize(storage.size());
        if (!pathRecords.empty()) {
            root.pathsStorage.data = pathRecords.data();
            storage.dump(root.pathsStorage);
        }
    });

    red::ppa::Traceback tb;
    const uint64_t imageSize = red::ppa::size(tb, &root, prototypesDatabaseType());
    BinaryBlockPtr block;
    if (!tb.hasError()) {
        block = BinaryBlockPtr(new BinaryBlock(nullptr, static_cast<int64_t>(HEADER_SIZE + imageSize), "binDB"));
        if (!block->hasData()) {
            tb.setError(red::ppa::kErrOutOfSpace);
        } else {
            red::ppa::pack(tb, block->data() + HEADER_SIZE, static_cast<size_t>(imageSize), &root,
                           prototypesDatabaseType());
        }
    }
    if (tb.hasError()) {
        logOther(ZQ::LogLevel::ERROR, "Can't write a binary database file '%s': %s\n", name, tb.text());
        return false;
    }
    // The image is written only when the load accepts it: the load's own check runs on a copy (it
    // turns offsets into addresses in place).
    std::vector<uint8_t> loadable(block->cdata() + HEADER_SIZE, block->cdata() + HEADER_SIZE + imageSize);
    if (checkImage(loadable.data(), loadable.size(), tb) == nullptr) {
        logOther(ZQ::LogLevel::ERROR, "Can't write a binary database file '%s': it would not load back: %s\n", name,
                 tb.text());
        return false;
    }

    auto* bytes = reinterpret_cast<uint8_t*>(block->data());
    XJ::storeLittleEndian<uint32_t>(bytes, FILE_MAGIC);
    XJ::storeLittleEndian<uint32_t>(bytes + 4, FILE_VERSION);
    XJ::storeLittleEndian<uint32_t>(bytes + 8,
                                    murmurHash3_x86_32(bytes + HEADER_SIZE, static_cast<size_t>(imageSize), 0));
    XJ::storeLittleEndian<uint16_t>(bytes + 12, FILE_POINTER_WIDTH);
    XJ::storeLittleEndian<uint16_t>(bytes + 14, FILE_ENDIANNESS);

    // The file system writes the new content beside the old file and renames it into place, so
    // the old database stays whole until the new one is complete; nothing is erased first.
    return fileSystem != nullptr && fileSystem->writeFile(name, std::move(block), true);
}

bool PrototypeDatabase::selectSavedRecords(std::vector<std::vector<PrototypeRecordRef>>& records,
                                           red::data::StoredHashMap<ResourceID, PrototypeInfo>& map) const {
    const uint32_t types = registeredPrototypeTypesCount();
    struct Entry {
        ResourceID id;
        uint32_t type;
        PrototypeRecordRef ref;
    };
    std::vector<Entry> entries;
    // A loaded record of the dynamic map.
    for (int32_t i = 0; i < dynamicMap_.getCapacity(); ++i) {
        const PrototypeInfo info = *dynamicMap_.getValuePtr(i);
        if (dynamicMap_.isBucketOccupied(i) && info.state() == PrototypeInfo::LOADED && info.typeIndex() < types) {
            entries.push_back({dynamicMap_.getBuckets()[i].key, info.typeIndex(),
                               PrototypeRecordRef{PrototypeRecordRef::DYNAMIC, info.index()}});
        }
    }
    // A record of the loaded file that a request would answer: the bucket is the one a lookup of
    // its id finds (a damaged file may hold an id twice, or where its neighbourhood does not
    // lead), no dynamic entry hides it, and its type and index name a record the file holds.
    for (uint32_t i = 0; i < staticMap_.getCapacity(); ++i) {
        if (!staticMap_.isBucketOccupied(i)) {
            continue;
        }
        const ResourceID id = staticMap_.getKey(i);
        const PrototypeInfo info = staticMap_.getValue(static_cast<int32_t>(i));
        if (staticMap_.find(id) == static_cast<int32_t>(i) && dynamicMap_.find(id) < 0 &&
            info.state() == PrototypeInfo::LOADED && info.typeIndex() < types &&
            info.index() <
                registeredPrototypeType(info.typeIndex()).countStaticRecords(staticArrays_[info.typeIndex()])) {
            entries.push_back({id, info.typeIndex(), PrototypeRecordRef{PrototypeRecordRef::STATIC, info.index()}});
        }
    }

    // An id the saved map refuses (ids of a loaded file chosen to share a neighbourhood of a sparse
    // map) fails the save with an ERROR naming it: a file without that record would not answer
    // what the database answers, so the old file stays.
    for (const Entry& entry : entries) {
        if (map.insert(entry.id, PrototypeInfo{}, false) == red::data::EC_SUCCESS) {
            continue;
        }
        std::string path;
        getPath(path, entry.id);
        logOther(ZQ::LogLevel::ERROR,
                 "Can't write a binary database file: its map has no room for the %s prototype %s (id "
                 "0x%016llx)\n",
                 getTypeName(entry.type), path, static_cast<unsigned long long>(entry.id.value));
        return false;
    }

    // Each type's records in order (the loaded file's first), each once; an entry's index is its
    // record's position.
    records.assign(types, {});
    for (const Entry& entry : entries) {
        records[entry.type].push_back(entry.ref);
    }
    for (std::vector<PrototypeRecordRef>& list : records) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    for (const Entry& entry : entries) {
        const std::vector<PrototypeRecordRef>& list = records[entry.type];
        const auto position =
            static_cast<uint32_t>(std::lower_bound(list.begin(), list.end(), entry.ref) - list.begin());
        if (position >= PrototypeInfo::NO_INDEX ||
            map.insert(entry.id, PrototypeInfo::make(PrototypeInfo::LOADED, entry.type, position), true) !=
                red::data::EC_SUCCESS) {
            // An id already in the map is replaced in place, so only the count can fail here.
            logOther(ZQ::LogLevel::ERROR, "Can't write a binary database file: too many %s prototypes\n",
                     getTypeName(entry.type));
            return false;
        }
    }
    return true;
}

void PrototypeDatabase::fini() {
    ZQ_GUARD;
    const uint32_t types = registeredPrototypeTypesCount();
    for (uint32_t i = 0; i < types; ++i) {
        const PrototypeTypeRegistration& type = registeredPrototypeType(i);
        type.destroyStaticArray(staticArrays_[i]);
        type.destroyDynamicArray(dynamicArrays_[i]);
        // Cleared, so that a later fini or reset cannot destroy them again.
        staticArrays_[i] = nullptr;
        dynamicArrays_[i] = nullptr;
    }
}

// A handle that is still set belongs to an earlier init: it is destroyed, not leaked.
void PrototypeDatabase::replaceStaticArray(uint32_t typeIndex, StaticArrayHandle handle) {
    if (staticArrays_[typeIndex] != nullptr) {
        registeredPrototypeType(typeIndex).destroyStaticArray(staticArrays_[typeIndex]);
    }
    staticArrays_[typeIndex] = handle;
}

void PrototypeDatabase::replaceDynamicArray(uint32_t typeIndex, DynamicArrayHandle handle) {
    if (dynamicArrays_[typeIndex] != nullptr) {
        registeredPrototypeType(typeIndex).destroyDynamicArray(dynamicArrays_[typeIndex]);
    }
    dynamicArrays_[typeIndex] = handle;
}

bool PrototypeDatabase::existInStaticDatabase(ResourceID id) const { return staticMap_.find(id) >= 0; }

bool PrototypeDatabase::existInDynamicDatabase(ResourceID id) const { return dynamicMap_.find(id) >= 0; }

bool PrototypeDatabase::makeStringId(StringID& out, const char* text, size_t length) {
    ZQ_GUARD;
    return strings_.write([&](StringIdStorage& storage) { return makeStringIdIn(storage, out, text, length); });
}

void PrototypeDatabase::requestResourceId(ResourceID& out, const char* path, size_t length) {
    ZQ_GUARD;
    paths_.write([&](PathsStorage& storage) { requestResourceIdIn(storage, out, path, length); });
}

bool PrototypeDatabase::expandStringsWith(const SimpleStringPrototype* entries, uint32_t count) {
    ZQ_GUARD;
    return strings_.write([&](StringIdStorage& storage) { return expandStringsWithIn(storage, entries, count); });
}

void PrototypeDatabase::expandPathsWith(const SimpleStringPrototype* entries, uint32_t count) {
    ZQ_GUARD;
    paths_.write([&](PathsStorage& storage) { expandPathsWithIn(storage, entries, count); });
}

std::optional<std::string> PrototypeDatabase::getString(StringID id) const {
    return strings_.read([&](const StringIdStorage& storage) -> std::optional<std::string> {
        const char* text = storage.getString(id);
        if (text == nullptr)
            return std::nullopt;
        return std::string(text);
    });
}

void PrototypeDatabase::getPath(std::string& out, ResourceID id) const {
    paths_.read([&](const PathsStorage& storage) { storage.getPath(out, id); });
}
} // namespace resmgr
