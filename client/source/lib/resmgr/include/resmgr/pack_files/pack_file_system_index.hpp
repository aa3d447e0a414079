// Pack files: the pack index, the in-memory index of a pack file system. It knows every stored
// file by the ResourceID of its path, the directory tree those paths form and the volumes
// (package files) that hold the bytes. It loads ".idx" files (one file, or every one of a
// directory) and refers to their records where they lie in the loaded blocks; a tool that
// builds packs can add records and volumes and save the whole index as one file.
//
// Look-ups take no lock and only read, so any number of threads may look up once `load` has
// returned; loading, adding, removing, setFileMetaData and save must not overlap any other use.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "resmgr/file_system.hpp"
#include "resmgr/identifiers.hpp"
#include "resmgr/pack_files/pack_index_file.hpp"

namespace pfs {

// The public form of a stored file's record.
struct IndexRecord {
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::int64_t unpackedSize = 0;
    ResourceID volumeID;
    std::uint64_t compressionInfo = 0;
    std::uint32_t crc32 = 0;
};

// The part of a stored file's record that describes its encoding.
struct FileMetaData {
    std::uint32_t crc32 = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint64_t compressionInfo = 0;
    std::uint32_t size = 0;
};

using VolumeList = std::vector<std::pair<std::string, ResourceID>>;

// The ResourceID of a resource path: CityHash64 of its normalised text (ZQUtil::normalisePath),
// so a\b, a/./b and a/c/../b share one ID; case and a leading separator count.
ResourceID evalResourceID(std::string_view path);

// Wide path helpers: the part after the last '\' or '/' (all of it without one); every '\'
// made '/' with a '/' appended unless present (empty stays empty); the directory of a path in
// that form (trailing spaces ignored when it does not end in '/').
std::u16string_view fileNamePart(std::u16string_view path);
std::u16string toDirectoryForm(std::u16string_view path);
std::u16string directoryPart(std::u16string_view path);

class IPackFileSystemIndex {
public:
    virtual ~IPackFileSystemIndex();

    // Loads one index file, or every ".idx" file of a directory, and builds the maps.
    virtual PackageIndexStatus load(std::u16string_view path) = 0;
    // Reads one file and keeps its root and block; builds no maps.
    virtual PackageIndexStatus loadFromFile(std::u16string_view path) = 0;
    // Takes the name and the directory from an index file's path.
    virtual void initPath(std::u16string_view path) = 0;
    virtual std::u16string_view getPath() const = 0;
    virtual std::string_view getName() const = 0;
    virtual void setName(std::string_view name) = 0;
    // Writes every record as the file name + `extension` in the index's directory.
    virtual bool save(std::string_view extension) = 0;
    virtual bool getRecord(std::string_view path, IndexRecord& out) const = 0;
    virtual bool addRecord(std::string_view path, const IndexRecord& record) = 0;
    virtual bool removeRecord(std::string_view path) = 0;
    virtual bool setFileMetaData(std::string_view path, const FileMetaData& metaData) = 0;
    virtual bool getFileMetaData(std::string_view path, FileMetaData& out) const = 0;
    virtual bool getFileInfo(std::string_view path, FileInfo& out) const = 0;
    virtual bool getFileInfoEx(std::string_view path, FileInfoEx& out) const = 0;
    virtual FileType getResourceType(std::string_view path) const = 0;
    // Appends the names of a directory's children, each checked as it is listed: a child whose
    // name is not one path component is left out with a WARNING. Always true.
    virtual bool dir(std::string_view path, std::vector<platform::fs::PathComponent>& names) const = 0;
    virtual bool addVolume(ResourceID id, std::string_view name) = 0;
    virtual VolumeList getVolumes() const = 0;
};

class PackFileSystemIndexImpl final : public IPackFileSystemIndex {
public:
    PackFileSystemIndexImpl();
    ~PackFileSystemIndexImpl() override;

    PackFileSystemIndexImpl(const PackFileSystemIndexImpl&) = delete;
    PackFileSystemIndexImpl& operator=(const PackFileSystemIndexImpl&) = delete;

    PackageIndexStatus load(std::u16string_view path) override;
    PackageIndexStatus loadFromFile(std::u16string_view path) override;
    void initPath(std::u16string_view path) override;
    std::u16string_view getPath() const override { return path_; }
    std::string_view getName() const override { return name_; }
    void setName(std::string_view name) override { name_ = name; }
    bool save(std::string_view extension) override;
    bool getRecord(std::string_view path, IndexRecord& out) const override;
    bool addRecord(std::string_view path, const IndexRecord& record) override;
    bool removeRecord(std::string_view path) override;
    bool setFileMetaData(std::string_view path, const FileMetaData& metaData) override;
    bool getFileMetaData(std::string_view path, FileMetaData& out) const override;
    bool getFileInfo(std::string_view path, FileInfo& out) const override;
    bool getFileInfoEx(std::string_view path, FileInfoEx& out) const override;
    FileType getResourceType(std::string_view path) const override;
    bool dir(std::string_view path, std::vector<platform::fs::PathComponent>& names) const override;
    bool addVolume(ResourceID id, std::string_view name) override;
    VolumeList getVolumes() const override;

    // As dir, pairing each child's name with its record (all zero for a child that is no file).
    bool dir(std::string_view path, std::vector<std::pair<platform::fs::PathComponent, IndexRecord>>& entries) const;
    // The name of the first volume with that ID in the roots, in their order; empty without one.
    std::string_view getVolumeName(ResourceID id) const;

private:
    // Records lie unaligned in loaded blocks: the maps hold their addresses, read with memcpy.
    using RecordMap = absl::flat_hash_map<ResourceID, std::uint8_t*, std::hash<ResourceID>>;
    using StructureMap = absl::flat_hash_map<ResourceID, std::vector<ResourceID>, std::hash<ResourceID>>;
    // (parent, child) pairs of the structure map, so that entering a child is one look-up
    // whatever the size of its directory.
    using StructureLinks = absl::flat_hash_set<std::pair<std::uint64_t, std::uint64_t>>;

    // A record the index made, with the text of its name.
    template <typename Record>
    struct Owned {
        Record record;
        std::string text;
    };
    // The root that save builds, with the arrays it owns.
    struct SavedRoot {
        PackageIndexPrototype root;
        std::vector<ResourcePrototype> resources;
        std::vector<FileInfoPrototype> fileInfos;
        std::vector<VolumePrototype> volumes;
    };

    void fillPackageIndexPrototype(SavedRoot& saved) const;
    std::string addRecordHelper(std::string_view path);
    bool addResourceToStructureMap(const ResourcePrototype& resource);
    PackageIndexStatus initResourcesMap(const std::uint8_t* root);
    void initStructureMap(std::uint64_t minItemCount);
    const std::uint8_t* findFileInfo(std::string_view path) const;

    RecordMap fileInfosMap_;
    RecordMap resourcesMap_;
    RecordMap volumesMap_;
    StructureMap structureMap_;
    StructureLinks structureLinks_;
    std::vector<const std::uint8_t*> prototypes_; // roots, loaded then saved
    std::string name_;
    std::u16string path_;
    std::vector<SmartPointer<BinaryBlock>> blocks_;

    std::deque<FileInfoPrototype> ownFileInfos_;
    std::deque<Owned<ResourcePrototype>> ownResources_;
    std::deque<Owned<VolumePrototype>> ownVolumes_;
    std::deque<SavedRoot> savedRoots_;
};

} // namespace pfs
