#include "resmgr/file_systems_manager.hpp"

#include <algorithm>
#include <cctype>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/zq_util.hpp"
#include "cstdrq/zq_util_windows.hpp"
#include "file_system_log.hpp"
#include "file_system_paths.hpp"
#include "resmgr/file_system_host.hpp"
#include "resmgr/pack_files/pack_file_system.hpp"
#include "resmgr/win_file_system.hpp"

using resmgr::fs_detail::CATEGORY_OTHER;
using resmgr::fs_detail::logFs;
using resmgr::fs_detail::standartizePath;
using resmgr::fs_detail::validatePath;

namespace {
// The package size limit of a mounted pack file system.
constexpr uint64_t PACK_SIZE_LIMIT = 536'870'912;

// Maps every ';'-separated item of the text to the id. Items may be empty, but a ';' at the
// very end adds none; the last mount that names an item wins.
void parseString(std::string_view text, int32_t id, FileSystemsManager::TextMap& map) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t semicolon = text.find(';', start);
        const size_t end = semicolon == std::string_view::npos ? text.size() : semicolon;
        map.insert_or_assign(std::string(text.substr(start, end - start)), id);
        if (semicolon == std::string_view::npos)
            break;
        start = semicolon + 1;
    }
}

void dropEntriesOf(FileSystemsManager::TextMap& map, int32_t id) {
    std::erase_if(map, [id](const auto& entry) { return entry.second == id; });
}
} // namespace

FileSystemsManager::FileSystemsManager(IFileSystemPtr nativeFS) : nativeFS_(std::move(nativeFS)) {}

FileSystemsManager::~FileSystemsManager() = default;

int32_t FileSystemsManager::addFileSystem(std::string_view path, const DataSectionPtr& section) {
    ZQ_GUARD;
    bool tolerated = false;
    return addFilesystemInternal(path, "WIN", tolerated, section, "", "", "", false, false, false);
}

int32_t FileSystemsManager::addFileSystemAsDefault(std::string_view path, const DataSectionPtr& section) {
    ZQ_GUARD;
    const int32_t id = addFileSystem(path, section);
    if (id != -1)
        defaultFileSystemId_ = id;
    return id;
}

int32_t FileSystemsManager::addPackFileSystem(std::string_view path, const DataSectionPtr& section) {
    ZQ_GUARD;
    bool tolerated = false;
    return addFilesystemInternal(path, "PFS", tolerated, section, "", "", "", false, false, false);
}

int32_t FileSystemsManager::addFilesystemInternal(std::string_view path, std::string_view type, bool& tolerated,
                                                  const DataSectionPtr& section, std::string_view basePath,
                                                  std::string_view links, std::string_view tag, bool realmSpecific,
                                                  bool create, bool readOnly) {
    ZQ_GUARD;
    // Reported with the condition's text as the engine has always worded it.
    RQ_DETAIL_CHECK(nativeFS_.exists(), "nativeFS_.hasObject() && \"nativeFS_ must be initialized\"",
                    "ASSERTION FAILED: %s\n");
    if (!validatePath(path))
        return -1;
    const std::string standardised = standartizePath(path, basePath);
    if (std::find(knownPaths_.begin(), knownPaths_.end(), standardised) != knownPaths_.end()) {
        logFs(ZQ::LogLevel::INFO, CATEGORY_OTHER, "Invalid path '{}': duplicate entry\n", standardised);
        return -1;
    }
    if (filesystems_.full()) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Invalid path '{}': no more than {} file systems can be mounted\n",
              standardised, MAX_FILE_SYSTEMS);
        return -1;
    }
    if (type != "WIN" && type != "PFS") {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Invalid path '{}': unknown mount type '{}'\n", standardised, type);
        return -1;
    }
    // Only a directory is made: the path of a pack file system names its index.
    if (create && type == "WIN" && !fileSystemHost()->ensurePathToFileExists(standardised + "/", true))
        return -1;
    IFileSystemPtr fileSystem = createFileSystem(standardised, type, tolerated, section, readOnly, realmSpecific);
    return insertFileSystemInternal(std::move(fileSystem), links, tag, realmSpecific);
}

IFileSystemPtr FileSystemsManager::createFileSystem(const std::string& path, std::string_view type, bool& tolerated,
                                                    const DataSectionPtr& section, bool readOnly, bool realmSpecific) {
    ZQ_GUARD;
    IFileSystemPtr fileSystem;
    if (type == "WIN") {
        SmartPointer<WinFileSystem> native(new WinFileSystem(path, realmSpecific));
        native->setReadOnly(readOnly);
        fileSystem = std::move(native);
    } else if (type == "PFS") {
        pfs::PackFileSystemConfig config;
        config.packsPath = section ? section->readString("packages", "") : std::string();
        if (config.packsPath.empty())
            config.packsPath = ".//";
        config.packSizeLimit = PACK_SIZE_LIMIT;
        config.writeEntryTrailer = false;
        uint32_t status = pfs::PackFileSystem::OPENED;
        pfs::PackFileSystem::openRaw(fileSystem, path, status, config);
        if (!fileSystem) {
            tolerated = status == pfs::PackFileSystem::FOREIGN_VERSION;
            return nullptr;
        }
    } else {
        return nullptr;
    }
    fileSystem->setMountPath(path);
    return fileSystem;
}

int32_t FileSystemsManager::insertFileSystemInternal(IFileSystemPtr fileSystem, std::string_view links,
                                                     std::string_view tag, bool realmSpecific) {
    ZQ_GUARD;
    if (!fileSystem)
        return -1;
    if (filesystems_.full()) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Invalid path '{}': no more than {} file systems can be mounted\n",
              fileSystem->mountPath(), MAX_FILE_SYSTEMS);
        return -1;
    }
    const IFileSystem& added = *fileSystem;
    const int32_t id = filesystems_.add(std::move(fileSystem));
    addToKnownPaths(added);
    if (defaultFileSystemId_ == -1 && !added.isReadOnly() && !realmSpecific)
        defaultFileSystemId_ = id;
    parseString(links, id, links_);
    parseString(tag, id, tags_);
    return id;
}

void FileSystemsManager::removeFileSystem(int32_t id) {
    ZQ_GUARD;
    RQ_ASSERT(id != defaultFileSystemId_);
    RQ_ASSERT_DEV(id > 0 && id <= static_cast<int32_t>(MAX_FILE_SYSTEMS));
    filesystems_.remove(static_cast<uint16_t>(id));
    rebuildKnownPaths();
    // The id will be handed out again: entries that still named it would reach the next mount.
    dropEntriesOf(links_, id);
    dropEntriesOf(tags_, id);
}

SmartPointer<FileSystemsManager::MultiFileSystem> FileSystemsManager::createMultiFileSystem() {
    return SmartPointer<MultiFileSystem>(new MultiFileSystem(SmartPointer<FileSystemsManager>(this)));
}

IFileSystemPtr FileSystemsManager::getDefaultFileSystem() const {
    if (filesystems_.empty() || defaultFileSystemId_ == -1)
        return nullptr;
    return filesystems_[static_cast<uint16_t>(defaultFileSystemId_)];
}

std::string FileSystemsManager::getDefaultPath() const {
    const IFileSystemPtr fileSystem = getDefaultFileSystem();
    return fileSystem ? fileSystem->mountPath() : std::string();
}

void FileSystemsManager::disableUnsignedFilesystems() {
    RQ_ASSERT(filesystems_.empty());
    unsignedFilesystemsAllowed_ = false;
}

int32_t FileSystemsManager::findLinkedFileSystem(std::string_view text) const {
    const auto found = links_.find(text);
    return found == links_.end() ? -1 : found->second;
}

IFileSystemPtr FileSystemsManager::getFileSystem(int32_t id) const {
    RQ_ASSERT_DEV(id > 0 && id <= static_cast<int32_t>(MAX_FILE_SYSTEMS));
    return filesystems_[static_cast<uint16_t>(id)];
}

void FileSystemsManager::collateFiles(std::string_view path, std::vector<SmartPointer<BinaryBlock>>& blocks) {
    ZQ_GUARD;
    for (const IFileSystemPtr& fileSystem : filesystems_) {
        if (SmartPointer<BinaryBlock> block = fileSystem->readFile(path))
            blocks.push_back(std::move(block));
    }
}

FileType FileSystemsManager::resolveToAbsolutePath(std::string& path) {
    ZQ_GUARD;
    for (const IFileSystemPtr& fileSystem : filesystems_) {
        const FileType type = fileSystem->getFileType(path, nullptr);
        if (type == FileType::NOT_FOUND)
            continue;
        std::string absolute = fileSystem->getAbsolutePath(path);
        if (!absolute.empty()) {
            path = std::move(absolute);
            return type;
        }
    }
    return FileType::NOT_FOUND;
}

void FileSystemsManager::enableModificationMonitor(bool enable) {
    for (const IFileSystemPtr& fileSystem : filesystems_)
        fileSystem->enableModificationMonitor(enable);
}

void FileSystemsManager::flushModificationMonitor(const ResourceModificationListeners& listeners) {
    for (const IFileSystemPtr& fileSystem : filesystems_)
        fileSystem->flushModificationMonitor(listeners);
}

void FileSystemsManager::addToKnownPaths(const IFileSystem& fileSystem) {
    for (std::string& path : fileSystem.getBasePaths()) {
        if (std::find(knownPaths_.begin(), knownPaths_.end(), path) == knownPaths_.end())
            knownPaths_.push_back(std::move(path));
    }
}

void FileSystemsManager::rebuildKnownPaths() {
    knownPaths_.clear();
    for (const IFileSystemPtr& fileSystem : filesystems_)
        addToKnownPaths(*fileSystem);
}

namespace NativeFileSystem {
IFileSystemPtr create(std::string basePath, bool readOnly, bool realmSpecific) {
    SmartPointer<WinFileSystem> fileSystem(new WinFileSystem(std::move(basePath), realmSpecific));
    fileSystem->setReadOnly(readOnly);
    return fileSystem;
}

FileType getAbsoluteFileType(std::string_view path, FileInfo* info) {
    return WinFileSystem::getAbsoluteFileType(path, info);
}
} // namespace NativeFileSystem
