// resmgr::PathsStorage: keeps every path that was turned into a ResourceID, as a tree of last
// components chained by the ResourceID of the parent path, so that an identifier can be turned
// back into its path. Also the records in which a prototype database stores paths.
#pragma once

#include "resmgr/identifiers.hpp"
#include "xj_memory_mirel/fixed_sized_allocator.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A counted text: `size` is the characters plus the terminating zero; `data` the characters
// followed by a zero byte (an offset in a stored image).
struct SimpleStringPrototype {
    uint32_t size = 0;
    uint32_t padding = 0;
    char* data = nullptr;
};
static_assert(sizeof(SimpleStringPrototype) == 16);

// One path component: its own identifier, its parent's (0 for none) and its name.
struct PathInfoPrototype {
    uint64_t selfId = 0;
    uint64_t parentId = 0;
    SimpleStringPrototype name;
};
static_assert(sizeof(PathInfoPrototype) == 32);

struct PathsStoragePrototype {
    uint32_t count = 0;
    uint32_t padding = 0;
    PathInfoPrototype* data = nullptr;
};
static_assert(sizeof(PathsStoragePrototype) == 16);

namespace resmgr {
class PathsStorage {
public:
    PathsStorage() = default;
    PathsStorage(const PathsStorage&) = delete;
    PathsStorage& operator=(const PathsStorage&) = delete;
    ~PathsStorage();

    // Makes a new, empty map sized for `expectedCount` paths, over a new pool allocator.
    void init(uint64_t expectedCount);

    // Adds a normalised path and each of its parent paths that is not known yet; `out` receives
    // the path's identifier. A path with a component that no stored record may hold
    // (recordNameProblem) is not kept, with an ERROR naming it: its identifier stands, but it
    // has no text to give back. False then.
    bool addPath(ResourceID& out, const std::string& normalisedPath);

    // Why a path record's name cannot be stored, or null when it can: the one rule for path
    // records, which adding a path, a database's save and its load all apply. No name holds a
    // zero byte (it would be given back cut). A record below another names one component of a
    // path (platform::fs::PathComponent's check); a first record holds what precedes the first
    // separator as given (nothing for an absolute path, or a drive), so only no separator.
    static const char* recordNameProblem(std::string_view name, bool belowAnother);

    // Rebuilds the path of `id`, whatever its length; empty for an unknown identifier, or a
    // chain that reaches one, holds a record without a name or runs in a circle.
    void getPath(std::string& out, ResourceID id) const;

    // Makes the map refer to the records of a loaded database (which must outlive it); the
    // records may lie at any address. A record whose name breaks recordNameProblem's rule is not
    // kept, with an ERROR (a database's load refuses such a file before).
    void reset(const PathsStoragePrototype& loaded);

    // Empties the map and frees every owned entry.
    void cleanup();

    // Writes every path in database form into `out.data`, which has room for size() records.
    // The names are not copied: the records point at the storage's own bytes.
    void dump(PathsStoragePrototype& out) const;

    std::size_t size() const { return pathInfoStorage_ ? pathInfoStorage_->size() : 0; }

private:
    // Map values point at PathInfoPrototype records that may be unaligned (inside a loaded
    // image): they are read with memcpy.
    using Value = std::pair<const ResourceID, const void*>;
    using Map = std::unordered_map<ResourceID, const void*, std::hash<ResourceID>, std::equal_to<ResourceID>,
                                   XJ::FixedSizedStdAllocator<Value>>;

    PathInfoPrototype* createEntry(std::string_view name);
    static PathInfoPrototype readEntry(const void* record);
    void warnIfCollision(const void* record, std::string_view name, ResourceID id) const;

    std::unique_ptr<Map> pathInfoStorage_;
    std::vector<PathInfoPrototype*> entries_;
};
} // namespace resmgr
