/*
 * Keeps pack indexes in memory and answers questions about paths from them. Loading one index
 * file, or the .idx files of a directory, keeps the data and root of each, then enters the records
 * of the roots into maps keyed by resource ID. The maps hold record addresses, either in loaded
 * data or in records the index made itself, so lookups treat both alike. A separate structure
 * lists the children of each parent, with a set of links that keeps a pair from entering twice.
 * Saving gathers the maps into one new root and writes it.
 */
#include "resmgr/pack_files/pack_file_system_index.hpp"

#include <algorithm>

#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/zq_util.hpp"
#include "file_system_log.hpp"
#include "platform/file_system.hpp"
#include "platform/path_component.hpp"
#include "platform/stdio_files.hpp"

namespace pfs {
namespace {
using red::ppa::store;
using resmgr::fs_detail::CATEGORY_OTHER;
using resmgr::fs_detail::logFs;

// Returns a copy, so changing the result does not change the index. setFileMetaData therefore
// stores through the address itself.
template <typename Record>
Record recordAt(const std::uint8_t* at) {
    return red::ppa::load<Record>(at);
}

PackageIndexPrototype rootAt(const std::uint8_t* at) { return red::ppa::load<PackageIndexPrototype>(at); }

// The path as the system takes it; none (with an ERROR) for a path that has no exact UTF-8 form.
std::optional<std::string> osPath(std::u16string_view path) {
    std::string utf8;
    if (!ZQUtil::systemPathOf(path, utf8))
        return std::nullopt;
    return platform::nativePath(utf8);
}

bool isPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// `directory` and `name` with one separator between them where the directory has none.
std::u16string joinDirectoryAndName(std::u16string_view directory, std::u16string_view name) {
    std::u16string joined(directory);
    if (!joined.empty() && !isPathSeparator(joined.back()))
        joined.push_back(u'/');
    joined.append(name);
    return joined;
}

// Whether a directory entry names an index file: its extension (from the last '.', where a
// leading '.' starts none) is exactly ".idx".
bool isIndexFileName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot) == ".idx";
}

IndexRecord toIndexRecord(const FileInfoPrototype& info) {
    IndexRecord record;
    record.offset = static_cast<std::int64_t>(info.offset);
    record.size = info.size;
    record.unpackedSize = info.unpackedSize;
    record.volumeID = info.volumeID;
    record.compressionInfo = info.compressionInfo;
    record.crc32 = info.crc32;
    return record;
}

// The size counts the closing zero, so "abc" gives 4. The record only points at the characters, so
// the text must be set first and must neither change nor move while the record is in use.
red::types::String nameRecord(std::string& text) {
    red::types::String name;
    name.size = static_cast<std::uint32_t>(text.size() + 1);
    name.text = text.data();
    return name;
}
} // namespace

ResourceID evalResourceID(std::string_view path) { return resmgr::resourceIdOfPath(path); }

std::u16string_view fileNamePart(std::u16string_view path) {
    const std::size_t separator = path.find_last_of(u"\\/");
    return separator == std::u16string_view::npos ? path : path.substr(separator + 1);
}

// For example "a\b" becomes "a/b/", while "a/b/" stays as it is.
std::u16string toDirectoryForm(std::u16string_view path) {
    std::u16string form(path);
    // An empty path stays empty, as a slash added to it would turn it into the root directory.
    if (form.empty())
        return form;
    std::replace(form.begin(), form.end(), u'\\', u'/');
    if (form.back() != u'/')
        form.push_back(u'/');
    return form;
}

std::u16string directoryPart(std::u16string_view path) {
    if (!path.empty() && path.back() != u'/')
        while (!path.empty() && path.back() == u' ')
            path.remove_suffix(1);
    // What stands before the last separator is the directory: "packs/main.idx" gives "packs/". A
    // bare "main.idx" gives an empty string, which initPath turns into ".".
    const std::size_t separator = path.find_last_of(u"\\/");
    return toDirectoryForm(separator == std::u16string_view::npos ? std::u16string_view() : path.substr(0, separator));
}

IPackFileSystemIndex::~IPackFileSystemIndex() = default;

PackFileSystemIndexImpl::PackFileSystemIndexImpl() = default;
PackFileSystemIndexImpl::~PackFileSystemIndexImpl() = default;

PackageIndexStatus PackFileSystemIndexImpl::load(std::u16string_view path) {
    RQ_ASSERT(structureMap_.empty());
    structureMap_ = StructureMap();
    structureLinks_ = StructureLinks();

    PackageIndexStatus status = PackageIndexStatus::NOT_FOUND;
    const std::optional<std::string> native = osPath(path);
    if (!native)
        return status;
    platform::fs::Status kind;
    // A failed query counts as "not a directory", so a missing path goes on to loadFromFile, whose
    // status becomes the answer. The order of the test also keeps kind from being read before it
    // is filled.
    const bool isDirectory =
        platform::fs::queryStatus(*native, true, kind) == 0 && kind.kind == platform::fs::Kind::Directory;
    if (!isDirectory) {
        initPath(path);
        status = loadFromFile(path);
        if (status != PackageIndexStatus::LOADED)
            return status;
    } else {
        // The index files of the directory, each joined to it as the component it was listed as.
        const std::string& directory = *native;
        std::vector<platform::fs::DirEntry> entries;
        std::vector<platform::fs::RefusedEntry> refused;
        platform::fs::listDirectory(directory, entries, &refused);
        for (const platform::fs::RefusedEntry& entry : refused)
            if (isIndexFileName(entry.name))
                logFs(ZQ::LogLevel::WARNING, CATEGORY_OTHER, "Skipping the index file '{}' of '{}': its name {}\n",
                      entry.name, directory, entry.problem);
        std::vector<std::string> files;
        for (const platform::fs::DirEntry& entry : entries) {
            if (isIndexFileName(entry.name.text()))
                files.push_back(platform::fs::joinPath(directory, entry.name));
        }
        prototypes_.reserve(prototypes_.size() + files.size());
        blocks_.reserve(blocks_.size() + files.size());
        // The path is taken whole, since it already names the directory. It may lack a closing
        // separator, which joinDirectoryAndName adds when needed.
        path_ = path;
        if (files.empty())
            return PackageIndexStatus::NOT_FOUND;
        bool anyLoaded = false;
        for (const std::string& file : files) {
            // An index file whose name has no UTF-16 form is refused (with an ERROR), never read
            // through its look-alike.
            std::u16string wide;
            status = ZQUtil::widePathOf(file, wide) ? loadFromFile(wide) : PackageIndexStatus::NOT_FOUND;
            // A file of a foreign version is passed over, but any other failure ends the whole
            // load. LOADED, INVALID_VERSION, LOADED keeps two roots, whereas LOADED, CORRUPTED
            // returns CORRUPTED.
            if (status == PackageIndexStatus::LOADED)
                anyLoaded = true;
            else if (status != PackageIndexStatus::INVALID_VERSION)
                return status;
        }
        // Getting here with nothing loaded means that each file had a foreign version, so status
        // is INVALID_VERSION.
        if (!anyLoaded)
            return status;
    }

    // A resource listed by two roots is counted twice, so the sum is an upper bound, which is
    // enough for sizing. It is 64 bits wide so that adding up 32-bit counts does not wrap.
    std::uint64_t resources = 0;
    for (const std::uint8_t* root : prototypes_)
        resources += rootAt(root).resourcesNumber;
    // initStructureMap asserts a count above zero, so an index without resources has to return
    // before it.
    if (resources == 0)
        return status;
    // Has to run before initResourcesMap: it replaces both structure containers, and links entered
    // earlier would be lost.
    initStructureMap(resources);
    for (const std::uint8_t* root : prototypes_)
        initResourcesMap(root);
    return PackageIndexStatus::LOADED;
}

PackageIndexStatus PackFileSystemIndexImpl::loadFromFile(std::u16string_view path) {
    SmartPointer<BinaryBlock> block;
    const std::uint8_t* root = nullptr;
    const PackageIndexStatus status = readIndexFile(path, block, root);
    if (status == PackageIndexStatus::LOADED) {
        // The root is kept together with the block that was read with it, because the maps go on
        // pointing at the loaded records after this call.
        prototypes_.push_back(root);
        blocks_.push_back(std::move(block));
    }
    return status;
}

// "packs/main.idx" gives the name "main" and the path "packs/". The name is cut at its last dot,
// so "a.b.idx" gives "a.b". save later builds the name of its file from these two fields.
void PackFileSystemIndexImpl::initPath(std::u16string_view path) {
    std::u16string_view name = fileNamePart(path);
    if (const std::size_t dot = name.rfind(u'.'); dot != std::u16string_view::npos)
        name = name.substr(0, dot);
    if (!ZQUtil::systemPathOf(name, name_))
        name_.clear();
    path_ = directoryPart(path);
    if (path_.empty())
        path_ = u".";
}

void PackFileSystemIndexImpl::initStructureMap(std::uint64_t minItemCount) {
    RQ_ASSERT(minItemCount > 0 && "No need to create empty map");
    // A bucket count asks for the smallest capacity 2^k - 1 that is not below it.
    structureMap_ = StructureMap(static_cast<std::size_t>(minItemCount));
    structureLinks_ = StructureLinks(static_cast<std::size_t>(minItemCount));
}

// Walks the three arrays of a root and enters the address of each record, not a copy, so an edit
// made through a map reaches the root's own data. Where two roots share an ID, the root handled
// later replaces the earlier one in the map.
PackageIndexStatus PackFileSystemIndexImpl::initResourcesMap(const std::uint8_t* rootAddress) {
    const PackageIndexPrototype root = rootAt(rootAddress);
    auto* resources = reinterpret_cast<std::uint8_t*>(root.resources);
    for (std::uint32_t i = 0; i < root.resourcesNumber; ++i) {
        // The counter is widened before the multiplication, so that the byte offset is computed in
        // std::size_t.
        std::uint8_t* at = resources + std::size_t{i} * sizeof(ResourcePrototype);
        const ResourcePrototype resource = recordAt<ResourcePrototype>(at);
        resourcesMap_.insert_or_assign(resource.ID, at);
        addResourceToStructureMap(resource); // a resource listed before stays listed once
    }
    auto* fileInfos = reinterpret_cast<std::uint8_t*>(root.fileInfos);
    for (std::uint32_t i = 0; i < root.fileInfosNumber; ++i) {
        std::uint8_t* at = fileInfos + std::size_t{i} * sizeof(FileInfoPrototype);
        fileInfosMap_.insert_or_assign(red::ppa::load<ResourceID>(at + offsetof(FileInfoPrototype, resourceID)), at);
    }
    auto* volumes = reinterpret_cast<std::uint8_t*>(root.volumes);
    for (std::uint32_t i = 0; i < root.volumesNumber; ++i) {
        std::uint8_t* at = volumes + std::size_t{i} * sizeof(VolumePrototype);
        volumesMap_.insert_or_assign(red::ppa::load<ResourceID>(at + offsetof(VolumePrototype, ID)), at);
    }
    return PackageIndexStatus::LOADED;
}

bool PackFileSystemIndexImpl::addResourceToStructureMap(const ResourcePrototype& resource) {
    // emplace tells whether the pair is new. A known pair stops here, before the child list grows,
    // so a directory shows a child once even when two index files name it.
    if (!structureLinks_.emplace(resource.parentID.value, resource.ID.value).second)
        return false;
    structureMap_[resource.parentID].push_back(resource.ID);
    return true;
}

bool PackFileSystemIndexImpl::addRecord(std::string_view path, const IndexRecord& record) {
    // A record may only name a volume the index knows, so a new volume has to go through addVolume
    // first.
    if (!volumesMap_.contains(record.volumeID))
        return false;
    const ResourceID id = evalResourceID(path);
    if (fileInfosMap_.contains(id)) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "File {} is already in PFS index.\n", path);
        return false;
    }
    // The map below stores the address of this element, so ownFileInfos_ must keep its elements in
    // place as it grows.
    FileInfoPrototype& info = ownFileInfos_.emplace_back();
    info.resourceID = id;
    info.volumeID = record.volumeID;
    info.offset = ZQ::range_check_cast<std::uint64_t>(record.offset);
    info.compressionInfo = record.compressionInfo;
    info.size = ZQ::range_check_cast<std::uint32_t>(record.size);
    info.crc32 = record.crc32;
    info.unpackedSize = ZQ::range_check_cast<std::uint32_t>(record.unpackedSize);
    const auto insertResult = fileInfosMap_.emplace(id, reinterpret_cast<std::uint8_t*>(&info));
    RQ_ASSERT(insertResult.second && "Can only insert once! Memleak!");

    // Each round enters one path and yields its parent, until the parent is empty.
    // "ui/icons/a.dds" enters itself, then "ui/icons", then "ui", so that each directory on the
    // way can be listed.
    std::string p = ZQUtil::normalisePath(path);
    while (!p.empty())
        p = addRecordHelper(p);
    return true;
}

std::string PackFileSystemIndexImpl::addRecordHelper(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const ResourceID id = evalResourceID(path);
    // A path that is already known is left alone, but its parent is still returned so that the
    // walk in addRecord goes on.
    if (!resourcesMap_.contains(id)) {
        Owned<ResourcePrototype>& owned = ownResources_.emplace_back();
        // The name is only a view into the caller's string, which addRecord replaces on its next
        // round. It is copied into the owned entry before nameRecord takes the address.
        owned.text = name;
        owned.record.name = nameRecord(owned.text);
        owned.record.ID = id;
        owned.record.parentID = evalResourceID(parent);
        resourcesMap_.emplace(id, reinterpret_cast<std::uint8_t*>(&owned.record));
        // An index filled by addRecord alone has no structure yet. The test matters because
        // initStructureMap would throw away a map already in use.
        if (structureMap_.empty())
            initStructureMap(1024);
        const bool added = addResourceToStructureMap(owned.record);
        RQ_ASSERT(added && "Add failed! Are you trying to add the same resource twice?");
    }
    return std::string(parent);
}

// Registering a known ID again succeeds and changes nothing, so the first name stays even if
// another is passed.
bool PackFileSystemIndexImpl::addVolume(ResourceID id, std::string_view name) {
    if (!volumesMap_.contains(id)) {
        Owned<VolumePrototype>& owned = ownVolumes_.emplace_back();
        owned.text = name;
        owned.record.name = nameRecord(owned.text);
        owned.record.ID = id;
        volumesMap_.emplace(id, reinterpret_cast<std::uint8_t*>(&owned.record));
    }
    return true;
}

const std::uint8_t* PackFileSystemIndexImpl::findFileInfo(std::string_view path) const {
    const auto found = fileInfosMap_.find(evalResourceID(path));
    return found == fileInfosMap_.end() ? nullptr : found->second;
}

bool PackFileSystemIndexImpl::getRecord(std::string_view path, IndexRecord& out) const {
    const std::uint8_t* at = findFileInfo(path);
    if (at == nullptr)
        return false;
    out = toIndexRecord(recordAt<FileInfoPrototype>(at));
    return true;
}

bool PackFileSystemIndexImpl::removeRecord(std::string_view path) {
    return fileInfosMap_.erase(evalResourceID(path)) != 0;
}

bool PackFileSystemIndexImpl::setFileMetaData(std::string_view path, const FileMetaData& metaData) {
    const auto found = fileInfosMap_.find(evalResourceID(path));
    if (found == fileInfosMap_.end())
        return false;
    // The four fields are overwritten where the record lies, so later lookups and save see the new
    // values. Offset and volume stay as they were.
    std::uint8_t* at = found->second;
    store(at + offsetof(FileInfoPrototype, crc32), metaData.crc32);
    store(at + offsetof(FileInfoPrototype, unpackedSize), metaData.uncompressedSize);
    store(at + offsetof(FileInfoPrototype, compressionInfo), metaData.compressionInfo);
    store(at + offsetof(FileInfoPrototype, size), metaData.size);
    return true;
}

bool PackFileSystemIndexImpl::getFileMetaData(std::string_view path, FileMetaData& out) const {
    const std::uint8_t* at = findFileInfo(path);
    if (at == nullptr)
        return false;
    const FileInfoPrototype info = recordAt<FileInfoPrototype>(at);
    out.crc32 = info.crc32;
    out.uncompressedSize = info.unpackedSize;
    out.compressionInfo = info.compressionInfo;
    out.size = info.size;
    return true;
}

bool PackFileSystemIndexImpl::getFileInfo(std::string_view path, FileInfo& out) const {
    const std::uint8_t* at = findFileInfo(path);
    if (at == nullptr)
        return false;
    out.size = red::ppa::load<std::uint32_t>(at + offsetof(FileInfoPrototype, unpackedSize));
    out.created = 0;
    out.accessed = 0;
    return true;
}

bool PackFileSystemIndexImpl::getFileInfoEx(std::string_view path, FileInfoEx& out) const {
    if (!getFileInfo(path, out))
        return false;
    // findFileInfo can't give null here, because getFileInfo has just found the same path.
    out.crc32 = red::ppa::load<std::uint32_t>(findFileInfo(path) + offsetof(FileInfoPrototype, crc32));
    return true;
}

FileType PackFileSystemIndexImpl::getResourceType(std::string_view path) const {
    const ResourceID id = evalResourceID(path);
    // File infos are asked first because a file stands in both maps: addRecord enters it as a
    // resource too. A known resource without file info counts as a directory.
    if (fileInfosMap_.contains(id))
        return FileType::FILE;
    if (resourcesMap_.contains(id))
        return FileType::DIRECTORY;
    return FileType::NOT_FOUND;
}

bool PackFileSystemIndexImpl::dir(std::string_view path, std::vector<platform::fs::PathComponent>& names) const {
    const auto found = structureMap_.find(evalResourceID(path));
    // A path without listed children, whether known or not, is a success that adds no names.
    if (found == structureMap_.end())
        return true;
    for (const ResourceID child : found->second) {
        const auto resource = resourcesMap_.find(child);
        // A child is linked right after its resource is entered, so each listed ID is expected in
        // resourcesMap_. If one is not there, the loop goes on with the next child.
        if (resource == resourcesMap_.end()) {
            RQ_ASSERT(false && "invalid structure!");
            continue;
        }
        const std::string_view name = nameOf(recordAt<ResourcePrototype>(resource->second).name);
        const char* problem = nullptr;
        // check refuses a name that can't stand as one path component and gives the reason in
        // problem. Such an entry is left out of the listing with a warning, its logged name cut to
        // the length limit.
        if (std::optional<platform::fs::PathComponent> checked =
                platform::fs::PathComponent::check(std::string(name), &problem))
            names.push_back(std::move(*checked));
        else
            logFs(ZQ::LogLevel::WARNING, CATEGORY_OTHER, "PFS Skipping the entry '{}' of '{}': its name {}\n",
                  name.substr(0, platform::fs::MAX_PATH_COMPONENT_LENGTH), path, problem);
    }
    return true;
}

bool PackFileSystemIndexImpl::dir(std::string_view path,
                                  std::vector<std::pair<platform::fs::PathComponent, IndexRecord>>& entries) const {
    std::vector<platform::fs::PathComponent> names;
    dir(path, names);
    for (platform::fs::PathComponent& name : names) {
        // The child's path as the index knows it: the directory, '/' and the name.
        IndexRecord record;
        // The result is not tested: a subdirectory has no file info, so its entry is still listed,
        // with the record as it was constructed.
        getRecord(platform::fs::joinPath(std::string(path) + "/", name), record);
        entries.emplace_back(std::move(name), record);
    }
    return true;
}

VolumeList PackFileSystemIndexImpl::getVolumes() const {
    VolumeList volumes;
    for (const std::uint8_t* rootAddress : prototypes_) {
        const PackageIndexPrototype root = rootAt(rootAddress);
        const auto* array = reinterpret_cast<const std::uint8_t*>(root.volumes);
        for (std::uint32_t i = 0; i < root.volumesNumber; ++i) {
            const VolumePrototype volume = recordAt<VolumePrototype>(array + std::size_t{i} * sizeof(VolumePrototype));
            volumes.emplace_back(std::string(nameOf(volume.name)), volume.ID);
        }
    }
    return volumes;
}

std::string_view PackFileSystemIndexImpl::getVolumeName(ResourceID id) const {
    for (const std::uint8_t* rootAddress : prototypes_) {
        const PackageIndexPrototype root = rootAt(rootAddress);
        const auto* array = reinterpret_cast<const std::uint8_t*>(root.volumes);
        for (std::uint32_t i = 0; i < root.volumesNumber; ++i) {
            const VolumePrototype volume = recordAt<VolumePrototype>(array + std::size_t{i} * sizeof(VolumePrototype));
            // The volume is a local copy, but its name points at text kept elsewhere, so the view
            // outlives this loop. An ID that no root lists gives an empty view.
            if (volume.ID == id)
                return nameOf(volume.name);
        }
    }
    return {};
}

// Flattens the maps as they are now, loaded and added records alike; a file info taken out by
// removeRecord is no longer among them.
void PackFileSystemIndexImpl::fillPackageIndexPrototype(SavedRoot& saved) const {
    for (const auto& [id, at] : fileInfosMap_)
        saved.fileInfos.push_back(recordAt<FileInfoPrototype>(at));
    for (const auto& [id, at] : resourcesMap_)
        saved.resources.push_back(recordAt<ResourcePrototype>(at));
    for (const auto& [id, at] : volumesMap_)
        saved.volumes.push_back(recordAt<VolumePrototype>(at));
    // The array pointers are taken only once the vectors are full, since a push_back could move
    // their storage. An empty vector is written as a null pointer with a count of zero.
    PackageIndexPrototype& root = saved.root;
    root.fileInfosNumber = static_cast<std::uint32_t>(saved.fileInfos.size());
    root.fileInfos = saved.fileInfos.empty() ? nullptr : saved.fileInfos.data();
    root.resourcesNumber = static_cast<std::uint32_t>(saved.resources.size());
    root.resources = saved.resources.empty() ? nullptr : saved.resources.data();
    root.volumesNumber = static_cast<std::uint32_t>(saved.volumes.size());
    root.volumes = saved.volumes.empty() ? nullptr : saved.volumes.data();
}

bool PackFileSystemIndexImpl::save(std::string_view extension) {
    // One root or none is accepted: none for an index built with addRecord alone, one for an index
    // loaded from a single file.
    if (prototypes_.size() > 1) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Can't save more than one prototype.\n");
        return false;
    }
    if (resourcesMap_.empty() || fileInfosMap_.empty()) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Could not save empty index {}.\n", name_);
        return false;
    }
    // The root is built aside and joins the index's roots only once its file is written: a refused
    // or failed write leaves the index as it was.
    SavedRoot saved;
    fillPackageIndexPrototype(saved);
    std::u16string fileName;
    // The extension brings its own dot: the name "main" with ".idx" gives "main.idx", placed in
    // path_.
    if (!ZQUtil::widePathOf(name_ + std::string(extension), fileName))
        return false;
    if (!writeIndexFile(joinDirectoryAndName(path_, fileName), saved.root))
        return false;
    // The root's arrays keep their storage through the move, so its pointers stay valid.
    const SavedRoot& kept = savedRoots_.emplace_back(std::move(saved));
    // The address is that of the element in savedRoots_, not of the local it was moved from, so
    // that container must not shift its elements while prototypes_ refers to them.
    prototypes_.push_back(reinterpret_cast<const std::uint8_t*>(&kept.root));
    return true;
}

} // namespace pfs
