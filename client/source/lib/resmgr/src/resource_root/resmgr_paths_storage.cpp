#include "resmgr/resmgr_paths_storage.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "platform/path_component.hpp"
#include "xj/logger.hpp"
#include "xj/memory.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace resmgr {
namespace {
constexpr std::size_t INITIAL_BUCKETS = 8;
} // namespace

PathsStorage::~PathsStorage() {
    cleanup();
    pathInfoStorage_.reset();
}

void PathsStorage::init(uint64_t expectedCount) {
    ZQ_GUARD;
    auto allocator = std::make_shared<XJ::FixedSizedAllocator>(128, 65536, "PathsStorageAllocator");
    allocator->setCallbacks([](std::size_t size, int) { return XJ::Memory::malloc(size); },
                            [](void* pointer, int) { XJ::Memory::free(pointer); },
                            [](void* pointer, std::size_t size, int) { return XJ::Memory::realloc(pointer, size); },
                            [](void* pointer) { return XJ::Memory::msize(pointer); });
    constexpr float maxLoadFactor = 1.0f;
    const auto wanted = static_cast<std::size_t>(std::ceil(static_cast<double>(expectedCount) / maxLoadFactor));
    auto map = std::make_unique<Map>(std::max(INITIAL_BUCKETS, wanted), std::hash<ResourceID>(),
                                     std::equal_to<ResourceID>(), XJ::FixedSizedStdAllocator<Value>(allocator));
    map->max_load_factor(maxLoadFactor);
    pathInfoStorage_ = std::move(map);
}

PathInfoPrototype PathsStorage::readEntry(const void* record) {
    PathInfoPrototype entry;
    std::memcpy(&entry, record, sizeof(entry));
    return entry;
}

PathInfoPrototype* PathsStorage::createEntry(std::string_view name) {
    auto* entry = new PathInfoPrototype();
    entries_.push_back(entry);
    char* data = new char[name.size() + 1];
    RQ_ASSERT(data);
    if (!name.empty())
        std::memcpy(data, name.data(), name.size());
    data[name.size()] = '\0';
    entry->name.data = data;
    entry->name.size = static_cast<uint32_t>(name.size() + 1);
    return entry;
}

// Two paths with one identifier share an entry. That is only noticed when the stored name
// differs from the new path's last component; it is then logged, not mended.
void PathsStorage::warnIfCollision(const void* record, std::string_view name, ResourceID id) const {
    const PathInfoPrototype entry = readEntry(record);
    const std::string_view stored = entry.name.data != nullptr && entry.name.size != 0
                                        ? std::string_view(entry.name.data, entry.name.size - 1)
                                        : std::string_view();
    if (stored != name)
        ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "ResMgr", 0},
                       ZQ::LogLevel::WARNING,
                       "PathsStorage: a path ending in '{}' has the same identifier 0x{:016x} as one ending in '{}'\n",
                       name, id.value, stored);
}

const char* PathsStorage::recordNameProblem(std::string_view name, bool belowAnother) {
    // A record's name is given back up to its first zero byte by every reader of a C string: the
    // path would come back as another one.
    if (name.find('\0') != std::string_view::npos)
        return "holds a zero byte";
    if (belowAnother) {
        const char* why = nullptr;
        return platform::fs::PathComponent::check(std::string(name), &why) ? nullptr : why;
    }
    return name.find_first_of("/\\") != std::string_view::npos ? "holds a separator" : nullptr;
}

bool PathsStorage::addPath(ResourceID& out, const std::string& normalisedPath) {
    ZQ_GUARD;
    RQ_ASSERT(pathInfoStorage_);
    const ResourceID id = computeResourceId(normalisedPath);
    out = id;

    // Every record the path would make is checked before the first is made, so a refused path
    // leaves no part of itself behind.
    const std::string_view whole(normalisedPath);
    for (std::size_t start = 0;;) {
        const std::size_t slash = whole.find('/', start);
        const std::string_view name = whole.substr(start, slash == std::string_view::npos ? whole.npos : slash - start);
        if (const char* problem = recordNameProblem(name, start != 0)) {
            ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "ResMgr", 0},
                           ZQ::LogLevel::ERROR, "PathsStorage: the path '{}' is not kept: its component '{}' {}\n",
                           normalisedPath, name, problem);
            return false;
        }
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }

    std::string current = normalisedPath;
    ResourceID currentId = id;
    for (;;) {
        const std::size_t slash = current.rfind('/');
        const std::string_view name =
            slash == std::string::npos ? std::string_view(current) : std::string_view(current).substr(slash + 1);
        const auto known = pathInfoStorage_->find(currentId);
        if (known != pathInfoStorage_->end()) {
            warnIfCollision(known->second, name, currentId);
            return true;
        }
        PathInfoPrototype* entry = createEntry(name);
        pathInfoStorage_->emplace(currentId, entry);
        if (slash == std::string::npos)
            return true;
        current.resize(slash);
        currentId = computeResourceId(current);
        entry->parentId = currentId.value;
        if (currentId.value == 0)
            return true;
    }
}

void PathsStorage::getPath(std::string& out, ResourceID id) const {
    ZQ_GUARD;
    RQ_ASSERT(pathInfoStorage_);
    out.clear();
    // The names from the last component up. Every path the storage took is given back whole,
    // whatever its length. Loaded records come from a file: a chain with a nameless record, or
    // one longer than the map (it runs in a circle), gives no path, as an unknown one does.
    std::vector<std::string_view> names;
    std::size_t length = 0;
    ResourceID current = id;
    do {
        const auto found = pathInfoStorage_->find(current);
        if (found == pathInfoStorage_->end() || names.size() >= pathInfoStorage_->size())
            return;
        const PathInfoPrototype entry = readEntry(found->second);
        if (entry.name.size == 0 || entry.name.data == nullptr)
            return;
        names.emplace_back(entry.name.data, entry.name.size - 1);
        length += entry.name.size;
        current = ResourceID{entry.parentId};
    } while (current.value != 0);

    out.reserve(length);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (name != names.rbegin())
            out += '/';
        out.append(*name);
    }
}

void PathsStorage::reset(const PathsStoragePrototype& loaded) {
    ZQ_GUARD;
    cleanup();
    RQ_ASSERT(pathInfoStorage_);
    const auto* records = reinterpret_cast<const unsigned char*>(loaded.data);
    for (uint32_t i = 0; i < loaded.count; ++i) {
        const unsigned char* record = records + std::size_t{i} * sizeof(PathInfoPrototype);
        const PathInfoPrototype entry = readEntry(record);
        // A record takes the rule a path added at run time takes (a nameless one gives no path).
        if (entry.name.data != nullptr && entry.name.size != 0) {
            const std::string_view name(entry.name.data, entry.name.size - 1);
            if (const char* problem = recordNameProblem(name, entry.parentId != 0)) {
                ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "ResMgr", 0},
                               ZQ::LogLevel::ERROR, "PathsStorage: the loaded record '{}' is not kept: it {}\n", name,
                               problem);
                continue;
            }
        }
        pathInfoStorage_->emplace(ResourceID{entry.selfId}, record);
    }
}

void PathsStorage::cleanup() {
    ZQ_GUARD;
    if (pathInfoStorage_)
        pathInfoStorage_->clear();
    for (PathInfoPrototype* entry : entries_) {
        delete[] entry->name.data;
        delete entry;
    }
    entries_.clear();
}

void PathsStorage::dump(PathsStoragePrototype& out) const {
    ZQ_GUARD;
    RQ_ASSERT(pathInfoStorage_);
    // The map's order depends on the process's keyed hash: the records are written in the order
    // of their identifiers, so one storage always makes the same file.
    std::vector<std::pair<ResourceID, const void*>> sorted(pathInfoStorage_->begin(), pathInfoStorage_->end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& left, const auto& right) { return left.first.value < right.first.value; });
    auto* records = reinterpret_cast<unsigned char*>(out.data);
    uint32_t written = 0;
    for (const auto& [key, value] : sorted) {
        PathInfoPrototype record = readEntry(value);
        record.selfId = key.value;
        record.name.padding = 0;
        std::memcpy(records + std::size_t{written} * sizeof(PathInfoPrototype), &record, sizeof(record));
        ++written;
    }
    out.count = written;
}
} // namespace resmgr
