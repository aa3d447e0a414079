/*
 * Mounts directory and pack file systems, hands out a handle per mount and answers look-ups by
 * handle, link text or default. A mount is validated, standardised, built outside the table and
 * then added through change, which gives its callback a Table to modify. Readers take a Mounts
 * snapshot of the current table and work on that, so one reader sees one consistent set of mounts.
 * Handles reach their manager through a shared link that the manager ends in its destructor, which
 * lets a late handle be refused with an ERROR.
 */
#include "resmgr/file_systems_manager.hpp"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/zq_util.hpp"
#include "cstdrq/zq_util_windows.hpp"
#include "file_system_log.hpp"
#include "file_system_paths.hpp"
#include "mount_table.hpp"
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

// Maps every ';'-separated item of the text to the mount. Items may be empty, but a ';' at the
// very end adds none; the last mount that names an item wins.
void parseString(std::string_view text, const MountId& id, FileSystemsManager::TextMap& map) {
    // The text "a;;b;" maps "a", an empty item and "b"; after the last ';' start equals the size
    // and the loop ends. An entry taken over from an earlier mount is replaced, so dropping the
    // later mount does not bring it back.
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

void dropEntriesOf(FileSystemsManager::TextMap& map, const MountId& id) {
    std::erase_if(map, [&id](const auto& entry) { return entry.second == id; });
}

// The base paths of a file system that the table does not know yet join it, in order.
void addToKnownPaths(std::vector<std::string>& knownPaths, const IFileSystem& fileSystem) {
    // getBasePaths returns its vector by value and the loop keeps it alive, so the strings can be
    // moved out.
    for (std::string& path : fileSystem.getBasePaths()) {
        if (std::find(knownPaths.begin(), knownPaths.end(), path) == knownPaths.end())
            knownPaths.push_back(std::move(path));
    }
}

void logFull(std::string_view path) {
    logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Invalid path '{}': no more than {} file systems can be mounted\n", path,
          FileSystemsManager::MAX_FILE_SYSTEMS);
}

void logDuplicate(std::string_view path) {
    logFs(ZQ::LogLevel::INFO, CATEGORY_OTHER, "Invalid path '{}': duplicate entry\n", path);
}

bool isKnown(const std::vector<std::string>& knownPaths, const std::string& path) {
    return std::find(knownPaths.begin(), knownPaths.end(), path) != knownPaths.end();
}

// The ERROR of `where` refusing a handle that is not of the manager it was given to.
void logRefused(MountLink::Whose whose, const MountId& id, std::string_view where) {
    switch (whose) {
    case MountLink::Whose::ThisManager:
        return;
    case MountLink::Whose::Nobody:
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "{}: the handle names no mount; nothing done\n", where);
        return;
    case MountLink::Whose::AnotherManager:
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "{}: mount {} is of another file-system manager; nothing done\n",
              where, id.number());
        return;
    case MountLink::Whose::AnEndedManager:
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER,
              "{}: mount {} is of a file-system manager that has ended; nothing done\n", where, id.number());
        return;
    }
}

// Whether `where` must refuse the handle before it looks for the mount: an empty handle, and one
// of another manager (live or ended), each with its ERROR. Only a handle of `own` is looked for.
bool refusedByIdentity(const MountLink& own, const MountId& id, std::string_view where) {
    const MountLink::Whose whose = own.whose(id);
    logRefused(whose, id, where);
    return whose != MountLink::Whose::ThisManager;
}

// The handle's manager, reached through the handle's link and held for the caller; null after an
// ERROR when the handle is empty or its manager has ended.
SmartPointer<FileSystemsManager> reachManager(const MountId& id, std::string_view where) {
    if (!id) {
        logRefused(MountLink::Whose::Nobody, id, where);
        return nullptr;
    }
    // The returned pointer keeps the manager alive while the caller uses it, even if its other
    // holders let go meanwhile.
    SmartPointer<FileSystemsManager> manager = MountLink::reach(id);
    if (!manager)
        logRefused(MountLink::Whose::AnEndedManager, id, where);
    return manager;
}
} // namespace

IFileSystemPtr MountId::fileSystem() const {
    const SmartPointer<FileSystemsManager> manager = reachManager(*this, "MountId::fileSystem");
    return manager ? manager->getFileSystem(*this) : nullptr;
}

// Goes through removeFileSystem, so the default mount is refused here too.
void MountId::unmount() const {
    if (const SmartPointer<FileSystemsManager> manager = reachManager(*this, "MountId::unmount"))
        manager->removeFileSystem(*this);
}

std::ostream& operator<<(std::ostream& out, const MountId& id) {
    if (!id)
        return out << "no mount";
    return out << "mount " << id.number();
}

SmartPointer<FileSystemsManager> FileSystemsManager::create(IFileSystemPtr nativeFS) {
    return SmartPointer<FileSystemsManager>(new FileSystemsManager(std::move(nativeFS)));
}

// The first table is built with link_, so link_ has to be declared before table_ in the class;
// members are initialised in declaration order.
FileSystemsManager::FileSystemsManager(IFileSystemPtr nativeFS)
    : nativeFS_(std::move(nativeFS)), link_(std::make_shared<MountLink>(*this)),
      table_(std::make_shared<const Table>(link_)) {}

// Handles can outlive the manager and share the link; ending it is what makes them report an ended
// manager.
FileSystemsManager::~FileSystemsManager() { link_->end(); }

MountId FileSystemsManager::addFileSystem(std::string_view path, const DataSectionPtr& section) {
    ZQ_GUARD;
    // Mounting needs somewhere to report a tolerated failure; the short forms drop it and answer
    // only with the handle.
    bool tolerated = false;
    return mount(path, "WIN", tolerated, section, "", "", "", false, false, false, false);
}

// Takes the default over even when another mount already has it.
MountId FileSystemsManager::addFileSystemAsDefault(std::string_view path, const DataSectionPtr& section) {
    ZQ_GUARD;
    bool tolerated = false;
    return mount(path, "WIN", tolerated, section, "", "", "", false, false, false, true);
}

MountId FileSystemsManager::addPackFileSystem(std::string_view path, const DataSectionPtr& section) {
    ZQ_GUARD;
    bool tolerated = false;
    return mount(path, "PFS", tolerated, section, "", "", "", false, false, false, false);
}

MountId FileSystemsManager::addFilesystemInternal(std::string_view path, std::string_view type, bool& tolerated,
                                                  const DataSectionPtr& section, std::string_view basePath,
                                                  std::string_view links, std::string_view tag, bool realmSpecific,
                                                  bool create, bool readOnly) {
    ZQ_GUARD;
    return mount(path, type, tolerated, section, basePath, links, tag, realmSpecific, create, readOnly, false);
}

// Runs the cheap refusals first and answers a refusal with an empty handle. The '/' appended
// before directories are made matters: the default host makes only what precedes the last slash,
// so "a/b" would make a alone, while "a/b/" makes a and then a/b.
MountId FileSystemsManager::mount(std::string_view path, std::string_view type, bool& tolerated,
                                  const DataSectionPtr& section, std::string_view basePath, std::string_view links,
                                  std::string_view tag, bool realmSpecific, bool create, bool readOnly,
                                  bool asDefault) {
    // Reported with the condition's text as the engine has always worded it.
    RQ_DETAIL_CHECK(nativeFS_.exists(), "nativeFS_.hasObject() && \"nativeFS_ must be initialized\"",
                    "ASSERTION FAILED: %s\n");
    if (!validatePath(path))
        return {};
    const std::string standardised = standartizePath(path, basePath);
    // A duplicate or a full manager is refused before any directory is made or pack index read;
    // the insertion decides again under the table's lock, against the table it changes.
    {
        // The braces end the snapshot before the possibly slow building of the file system.
        const Mounts current = mounts();
        if (isKnown(current.knownPaths(), standardised)) {
            logDuplicate(standardised);
            return {};
        }
        if (current.count() == MAX_FILE_SYSTEMS) {
            logFull(standardised);
            return {};
        }
    }
    if (type != "WIN" && type != "PFS") {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Invalid path '{}': unknown mount type '{}'\n", standardised, type);
        return {};
    }
    // Only a directory is made: the path of a pack file system names its index.
    if (create && type == "WIN" && !fileSystemHost()->ensurePathToFileExists(standardised + "/", true))
        return {};
    // A null result needs no check here, because insert answers it with an empty handle.
    IFileSystemPtr fileSystem = createFileSystem(standardised, type, tolerated, section, readOnly, realmSpecific);
    return insert(std::move(fileSystem), links, tag, realmSpecific, &standardised, asDefault);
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
        // Without a section, or with no "packages" value in it, the packs path falls back to
        // ".//".
        config.packsPath = section ? section->readString("packages", "") : std::string();
        if (config.packsPath.empty())
            config.packsPath = ".//";
        config.packSizeLimit = PACK_SIZE_LIMIT;
        config.writeEntryTrailer = false;
        uint32_t status = pfs::PackFileSystem::OPENED;
        pfs::PackFileSystem::openRaw(fileSystem, path, status, config);
        if (!fileSystem) {
            // Written only when opening the pack fails: true for a foreign version, false for
            // other failures. On success and for directories it keeps the caller's value, so the
            // caller must set it beforehand.
            tolerated = status == pfs::PackFileSystem::FOREIGN_VERSION;
            return nullptr;
        }
    } else {
        return nullptr;
    }
    // Has to precede insert, which uses the mount path in its messages and, through the default
    // getBasePaths, in the known paths.
    fileSystem->setMountPath(path);
    return fileSystem;
}

// Takes a ready-made file system. No path is passed to refuse, so a base path that is already
// known does not stop the mount; it is merely not listed twice.
MountId FileSystemsManager::insertFileSystemInternal(IFileSystemPtr fileSystem, std::string_view links,
                                                     std::string_view tag, bool realmSpecific) {
    ZQ_GUARD;
    return insert(std::move(fileSystem), links, tag, realmSpecific, nullptr, false);
}

MountId FileSystemsManager::insert(IFileSystemPtr fileSystem, std::string_view links, std::string_view tag,
                                   bool realmSpecific, const std::string* refuseKnown, bool asDefault) {
    if (!fileSystem)
        return {};
    // Whole before it is published: nothing sets it up after the table holds it.
    return change([&](Table& table) -> MountId {
        // Another thread may have mounted the same path since the first look in mount, so the
        // answer there was only an early one.
        if (refuseKnown != nullptr && isKnown(table.knownPaths, *refuseKnown)) {
            logDuplicate(*refuseKnown);
            return {};
        }
        if (table.filesystems.full()) {
            logFull(fileSystem->mountPath());
            return {};
        }
        // A second pointer is kept because the next line moves fileSystem away, while the message
        // and the known paths still need the object.
        const IFileSystemPtr added = fileSystem;
        MountId id = table.filesystems.add(std::move(fileSystem));
        if (!id) {
            logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Invalid path '{}': every mount id has been handed out\n",
                  added->mountPath());
            return {};
        }
        addToKnownPaths(table.knownPaths, *added);
        // The first mount that is writable and not realm-specific becomes the default unless one
        // is asked for. With a read-only A, then writable B and C, the default is B; a later D
        // mounted as default replaces it.
        if (asDefault || (!table.defaultFileSystemId && !added->isReadOnly() && !realmSpecific))
            table.defaultFileSystemId = id;
        parseString(links, id, table.links);
        parseString(tag, id, table.tags);
        return id;
    });
}

// Works inside change, so the checks and the removal see the same table. A default mount can go
// only after another one has been mounted as default.
void FileSystemsManager::removeFileSystem(const MountId& id) {
    ZQ_GUARD;
    change([&id](Table& table) {
        // An empty handle (what a refused mount answered) or one of another manager names no mount
        // here; one of this manager kept past its mount names nothing any more. Both are refused
        // before the default is looked at: the empty handle is also "no default".
        if (refusedByIdentity(table.filesystems.link(), id, "removeFileSystem"))
            return;
        if (!table.filesystems.find(id)) {
            logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "removeFileSystem: no file system is mounted with id {}\n",
                  id.number());
            return;
        }
        // The manager picks the default by itself (the first writable mount), so a holder of the
        // handle may not know it has one: the default stays, every road to an unmount is refused.
        if (id == table.defaultFileSystemId) {
            logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER,
                  "removeFileSystem: mount {} is the default file system; nothing done\n", id.number());
            return;
        }
        table.filesystems.remove(id);
        // Rebuilt from the remaining mounts instead of erasing the removed one's paths, since two
        // mounts can share a base path. If A brought x and y and B also has y, removing A must
        // leave y.
        table.knownPaths.clear();
        for (const IFileSystemPtr& fileSystem : table.filesystems)
            addToKnownPaths(table.knownPaths, *fileSystem);
        // Entries that still named it would name nothing.
        dropEntriesOf(table.links, id);
        dropEntriesOf(table.tags, id);
    });
}

SmartPointer<FileSystemsManager::MultiFileSystem> FileSystemsManager::createMultiFileSystem() {
    return SmartPointer<MultiFileSystem>(new MultiFileSystem(SmartPointer<FileSystemsManager>(this)));
}

// The lock covers only taking the table's pointer. The table is const behind it, so the snapshot
// is read without the lock and stays as it was when a later change puts another table in place.
FileSystemsManager::Mounts FileSystemsManager::mounts() const {
    const std::lock_guard lock(tableMutex_);
    return Mounts(table_);
}

IFileSystemPtr FileSystemsManager::getDefaultFileSystem() const { return mounts().defaultFileSystem(); }

std::string FileSystemsManager::getDefaultPath() const {
    // The file system is held until its path has been copied out, so an unmount in between cannot
    // take it away.
    const IFileSystemPtr fileSystem = getDefaultFileSystem();
    return fileSystem ? fileSystem->mountPath() : std::string();
}

bool FileSystemsManager::isUnsignedFilesystemsAllowed() const { return mounts().unsignedFilesystemsAllowed(); }

// Has to come before the first mount: the table is asserted to be empty.
void FileSystemsManager::disableUnsignedFilesystems() {
    change([](Table& table) {
        RQ_ASSERT_TEXT(table.filesystems.empty(), "filesystems_.empty()");
        table.unsignedFilesystemsAllowed = false;
    });
}

MountId FileSystemsManager::findLinkedFileSystem(std::string_view text) const { return mounts().linkedId(text); }

IFileSystemPtr FileSystemsManager::getFileSystem(const MountId& id) const { return mounts().fileSystem(id); }

std::vector<std::string> FileSystemsManager::knownPaths() const {
    // The snapshot is named so that the reference its accessor returns stays valid until the copy
    // is made; links, tags and dlcPath do the same.
    const Mounts current = mounts();
    return current.knownPaths();
}

size_t FileSystemsManager::fileSystemCount() const { return mounts().count(); }

MountId FileSystemsManager::defaultFileSystemId() const { return mounts().defaultId(); }

FileSystemsManager::TextMap FileSystemsManager::links() const {
    const Mounts current = mounts();
    return current.links();
}

FileSystemsManager::TextMap FileSystemsManager::tags() const {
    const Mounts current = mounts();
    return current.tags();
}

std::string FileSystemsManager::dlcPath() const {
    const Mounts current = mounts();
    return current.dlcPath();
}

// Appends one block for each mount that has the file, in table order, and leaves what blocks
// already held. The loop keeps the temporary snapshot alive, so a mount or unmount during the
// reads does not disturb it.
void FileSystemsManager::collateFiles(std::string_view path, std::vector<SmartPointer<BinaryBlock>>& blocks) {
    ZQ_GUARD;
    for (const IFileSystemPtr& fileSystem : mounts()) {
        if (SmartPointer<BinaryBlock> block = fileSystem->readFile(path))
            blocks.push_back(std::move(block));
    }
}

// path is both input and result. The first mount that finds the path and can name an absolute one
// wins; a mount that finds it but answers an empty absolute path is passed over. When none does,
// path keeps its text.
FileType FileSystemsManager::resolveToAbsolutePath(std::string& path) {
    ZQ_GUARD;
    for (const IFileSystemPtr& fileSystem : mounts()) {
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

// Reaches the file systems in the snapshot taken here; one mounted afterwards is not switched by
// this call.
void FileSystemsManager::enableModificationMonitor(bool enable) {
    for (const IFileSystemPtr& fileSystem : mounts())
        fileSystem->enableModificationMonitor(enable);
}

void FileSystemsManager::flushModificationMonitor(const ResourceModificationListeners& listeners) {
    for (const IFileSystemPtr& fileSystem : mounts())
        fileSystem->flushModificationMonitor(listeners);
}

size_t FileSystemsManager::Mounts::count() const { return table_->filesystems.size(); }

IFileSystemPtr FileSystemsManager::Mounts::at(size_t position) const { return table_->filesystems.at(position); }

MountId FileSystemsManager::Mounts::idAt(size_t position) const { return table_->filesystems.idAt(position); }

// The pointers lead into the snapshot's table, so the Mounts object must outlive the iteration.
const IFileSystemPtr* FileSystemsManager::Mounts::begin() const& { return table_->filesystems.begin(); }

const IFileSystemPtr* FileSystemsManager::Mounts::end() const& { return table_->filesystems.end(); }

// Has two refusals with different messages: a handle that is not of this manager, and one of this
// manager whose mount has gone. Both answer null.
IFileSystemPtr FileSystemsManager::Mounts::fileSystem(const MountId& id) const {
    if (refusedByIdentity(table_->filesystems.link(), id, "fileSystem"))
        return nullptr;
    IFileSystemPtr found = table_->filesystems.find(id);
    if (!found)
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "No file system is mounted with id {}\n", id.number());
    return found;
}

MountId FileSystemsManager::Mounts::defaultId() const { return table_->defaultFileSystemId; }

// Asks the table directly instead of going through fileSystem, so having no default gives null
// without an ERROR.
IFileSystemPtr FileSystemsManager::Mounts::defaultFileSystem() const {
    return table_->filesystems.find(table_->defaultFileSystemId);
}

MountId FileSystemsManager::Mounts::linkedId(std::string_view text) const {
    const auto found = table_->links.find(text);
    return found == table_->links.end() ? MountId() : found->second;
}

IFileSystemPtr FileSystemsManager::Mounts::linkedFileSystem(std::string_view text) const {
    const MountId id = linkedId(text);
    // The test keeps a text nobody linked from being logged as a bad handle.
    return id ? fileSystem(id) : nullptr;
}

const std::vector<std::string>& FileSystemsManager::Mounts::knownPaths() const& { return table_->knownPaths; }

const FileSystemsManager::TextMap& FileSystemsManager::Mounts::links() const& { return table_->links; }

const FileSystemsManager::TextMap& FileSystemsManager::Mounts::tags() const& { return table_->tags; }

const std::string& FileSystemsManager::Mounts::dlcPath() const& { return table_->dlcPath; }

bool FileSystemsManager::Mounts::unsignedFilesystemsAllowed() const { return table_->unsignedFilesystemsAllowed; }

namespace NativeFileSystem {
// Makes a directory file system that belongs to no manager; unlike createFileSystem it sets no
// mount path.
IFileSystemPtr create(std::string basePath, bool readOnly, bool realmSpecific) {
    SmartPointer<WinFileSystem> fileSystem(new WinFileSystem(std::move(basePath), realmSpecific));
    fileSystem->setReadOnly(readOnly);
    return fileSystem;
}

FileType getAbsoluteFileType(std::string_view path, FileInfo* info) {
    return WinFileSystem::getAbsoluteFileType(path, info);
}
} // namespace NativeFileSystem
