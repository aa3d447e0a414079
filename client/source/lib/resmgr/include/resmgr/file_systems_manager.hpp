// FileSystemsManager: the file systems of one search order. Up to 32 mounted file systems, each
// named by a MountId that carries the manager's link, kept in mount order; the base paths they
// cover; the default file system for operations that need one target; and two text maps (links and
// tags) that pin a text to one file system. That table is read only as a whole snapshot
// (FileSystemsManager::Mounts) taken under its lock, and every mount or unmount publishes a new one
// under the same lock, so threads that read files go on while search paths are mounted.
// FileSystemsManager::MultiFileSystem presents a whole manager as one IFileSystem.
// NativeFileSystem makes the file system over the machine's own files.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cstdrq/handle_array.hpp"
#include "resmgr/datasection.hpp"
#include "resmgr/file_system.hpp"

class FileSystemsManager;
class MountLink;

// The handle of one mount of one FileSystemsManager: the mount's number in its manager and the
// manager's counted link, which outlives the manager. Only the manager makes one (no number
// becomes a handle); the empty handle, default-made or what a refused mount answers, names
// nothing. The manager and its snapshots tell a handle of theirs by its link before they look for
// the mount: an empty handle and one of another manager, live or ended, are refused with an ERROR
// by identity, and never meet a mount of theirs whatever its number. A holder that has only the
// handle reaches its manager through the link (fileSystem, unmount), or learns that it has ended.
class MountId final {
public:
    MountId() = default;
    MountId(const MountId&) = default;
    MountId& operator=(const MountId&) = default;
    // A moved-from handle is the empty handle.
    MountId(MountId&& other) noexcept : link_(std::move(other.link_)), number_(std::exchange(other.number_, -1)) {}
    MountId& operator=(MountId&& other) noexcept {
        link_ = std::move(other.link_);
        number_ = std::exchange(other.number_, -1);
        return *this;
    }

    // Whether the handle names a mount (it may have been unmounted since).
    explicit operator bool() const { return link_ != nullptr; }
    // The mount's number in its manager (from 1; the manager never hands one out twice), for
    // messages and order; -1 for the empty handle.
    int32_t number() const { return link_ ? number_ : -1; }
    // The same mount of the same manager (all empty handles are equal).
    friend bool operator==(const MountId&, const MountId&) = default;

    // Through the link, with the manager held for the call: the manager's getFileSystem and
    // removeFileSystem for this mount, whose rules apply. Refused with an ERROR (null, nothing
    // unmounted) for the empty handle and once the manager has ended.
    IFileSystemPtr fileSystem() const;
    void unmount() const;

private:
    friend MountLink;
    MountId(std::shared_ptr<MountLink> link, int32_t number) : link_(std::move(link)), number_(number) {}

    std::shared_ptr<MountLink> link_;
    int32_t number_ = -1;
};

// "mount N" (N its number), or "no mount".
std::ostream& operator<<(std::ostream& out, const MountId& id);

class FileSystemsManager final : public SafeReferenceCountBase<StandardDeleter> {
public:
    static constexpr size_t MAX_FILE_SYSTEMS = 32;
    using TextMap = std::map<std::string, MountId, std::less<>>;

    class MultiFileSystem;
    class Mounts;

    // A new manager, held by the counted pointer its handles' links count on to reach it.
    // `nativeFS` serves absolute paths and is shared with child managers.
    static SmartPointer<FileSystemsManager> create(IFileSystemPtr nativeFS);
    // Ends the link first: a handle's holder that has not reached the manager by then finds it
    // ended.
    ~FileSystemsManager() override;

    FileSystemsManager(const FileSystemsManager&) = delete;
    FileSystemsManager& operator=(const FileSystemsManager&) = delete;

    // Mounts a directory ("WIN"); the mount's handle, empty when the path is refused.
    MountId addFileSystem(std::string_view path, const DataSectionPtr& section = nullptr);
    // addFileSystem, and a mounted file system becomes the default in the same step.
    MountId addFileSystemAsDefault(std::string_view path, const DataSectionPtr& section = nullptr);
    // Mounts a pack file system ("PFS").
    MountId addPackFileSystem(std::string_view path, const DataSectionPtr& section = nullptr);
    // Validates and standardises the path against `basePath` (empty: the current directory),
    // refuses a duplicate, creates the directory when asked, creates the file system of `type`
    // and inserts it. `tolerated` is set when a pack index of a foreign version was refused.
    MountId addFilesystemInternal(std::string_view path, std::string_view type, bool& tolerated,
                                  const DataSectionPtr& section, std::string_view basePath, std::string_view links,
                                  std::string_view tag, bool realmSpecific, bool create, bool readOnly);
    // Appends a file system to the search order; its handle (a number this manager never handed
    // out before), or the empty handle for a null file system or a full manager. `links` and `tag`
    // are ';'-separated texts mapped to the new mount.
    MountId insertFileSystemInternal(IFileSystemPtr fileSystem, std::string_view links, std::string_view tag,
                                     bool realmSpecific);
    // Unmounts a file system. The last one in the order takes its place; link and tag entries
    // that named it are dropped. A handle that is empty or of another manager, one of this manager
    // kept past its mount, and the default's are refused with an ERROR, and nothing is unmounted.
    void removeFileSystem(const MountId& id);

    SmartPointer<MultiFileSystem> createMultiFileSystem();

    // Paths configuration: mounts the entries of the section's "Paths" child, after releasing
    // every file system mounted before. Relative entry paths are resolved against `basePath`
    // (which ends with '/'); entries of another realm are skipped, and in safe mode so are
    // entries whose "key" does not sign their path. False when the "Paths" child is missing or
    // an entry failed to mount (later entries are still mounted).
    bool loadConfig(const DataSectionPtr& config, std::string_view basePath, std::string_view realm);
    // The same for a "Paths" list itself.
    bool loadConfigInternal(const DataSectionPtr& paths, std::string_view basePath, std::string_view realm);
    // Mounts a nested "Paths" list as one file system: a child manager (in safe mode when this
    // one is) behind a facade. `loaded` is the child's loading result; the facade's handle, or the
    // empty handle.
    MountId addMultiFSNodeInternal(std::string_view basePath, const DataSectionPtr& node, std::string_view links,
                                   std::string_view tag, bool realmSpecific, std::string_view realm, bool& loaded);
    // A path against the current directory and `subdirectory` when that is not empty, else
    // against the directory of downloadable content.
    std::string resolveDlcPath(std::string_view path, std::string_view subdirectory) const;

    // The mount table as it stands, taken in one read under the table's lock. Mounts and unmounts
    // on any thread replace the table and never change one a snapshot holds, so a reader walks
    // or pairs up what it read (a count and its positions, a link and its file system) without a
    // lock and without meeting a half-made mount. There is no other way to the table.
    Mounts mounts() const;

    // Single values, each read from one snapshot.
    // Null when there is none.
    IFileSystemPtr getDefaultFileSystem() const;
    // The default file system's mount path; empty when there is none.
    std::string getDefaultPath() const;
    bool isUnsignedFilesystemsAllowed() const;
    // Safe mode; only before anything is mounted (fatal otherwise).
    void disableUnsignedFilesystems();
    // The mount `links_` maps the text to, or the empty handle.
    MountId findLinkedFileSystem(std::string_view text) const;
    // The file system of a mount of this manager; null with an ERROR for a handle that is empty,
    // of another manager, or kept past its mount.
    IFileSystemPtr getFileSystem(const MountId& id) const;
    // The union of the mounted file systems' base paths, in mount order, without duplicates.
    std::vector<std::string> knownPaths() const;
    size_t fileSystemCount() const;
    // The empty handle when there is no default.
    MountId defaultFileSystemId() const;
    TextMap links() const;
    TextMap tags() const;
    std::string dlcPath() const;

    // Every mounted file system's version of the file, in search order.
    void collateFiles(std::string_view path, std::vector<SmartPointer<BinaryBlock>>& blocks);
    // Replaces the path by the absolute path of the first file system that has it; NOT_FOUND
    // (path unchanged) when none has.
    FileType resolveToAbsolutePath(std::string& path);

    void enableModificationMonitor(bool enable);
    void flushModificationMonitor(const ResourceModificationListeners& listeners);

    // Set at construction, never replaced.
    const IFileSystemPtr& nativeFileSystem() const { return nativeFS_; }

private:
    struct Table;

    // Only through create: a manager not held by a counted pointer would be ended to its handles.
    explicit FileSystemsManager(IFileSystemPtr nativeFS);

    // Mounts as addFilesystemInternal does; the mounted file system becomes the default when
    // `asDefault`.
    MountId mount(std::string_view path, std::string_view type, bool& tolerated, const DataSectionPtr& section,
                  std::string_view basePath, std::string_view links, std::string_view tag, bool realmSpecific,
                  bool create, bool readOnly, bool asDefault);
    // Inserts under the table's lock, deciding there whether the manager is full and, when
    // `refuseKnown` names a path, whether it is mounted already.
    MountId insert(IFileSystemPtr fileSystem, std::string_view links, std::string_view tag, bool realmSpecific,
                   const std::string* refuseKnown, bool asDefault);
    // Runs `edit` on a copy of the table under the lock and publishes the copy; the table it
    // replaces (and a file system only it held) goes after the lock is let go.
    template <typename Edit>
    auto change(Edit&& edit);
    IFileSystemPtr createFileSystem(const std::string& path, std::string_view type, bool& tolerated,
                                    const DataSectionPtr& section, bool readOnly, bool realmSpecific);

    const IFileSystemPtr nativeFS_;
    // What every handle of this manager carries; ended first by the destructor.
    const std::shared_ptr<MountLink> link_;
    mutable std::mutex tableMutex_;
    // Guarded by tableMutex_; never null, never changed once published.
    std::shared_ptr<const Table> table_;
};

// A snapshot of a manager's mount table: what `mounts()` read, held for as long as the snapshot
// lives, whatever is mounted or unmounted meanwhile.
class FileSystemsManager::Mounts {
public:
    // The file systems in search order.
    size_t count() const;
    bool empty() const { return count() == 0; }
    IFileSystemPtr at(size_t position) const;
    MountId idAt(size_t position) const;
    const IFileSystemPtr* begin() const&;
    const IFileSystemPtr* end() const&;
    // The file system of a mount of the snapshot's manager; null with an ERROR for a handle that is
    // empty, of another manager, or not mounted in the snapshot.
    IFileSystemPtr fileSystem(const MountId& id) const;
    // The empty handle when there is none.
    MountId defaultId() const;
    // Null when there is none.
    IFileSystemPtr defaultFileSystem() const;
    // The mount the links map the text to, or the empty handle.
    MountId linkedId(std::string_view text) const;
    // The file system the links map the text to, or null.
    IFileSystemPtr linkedFileSystem(std::string_view text) const;
    // References into the snapshot: read from a named snapshot, which they do not outlive.
    const std::vector<std::string>& knownPaths() const&;
    const TextMap& links() const&;
    const TextMap& tags() const&;
    const std::string& dlcPath() const&;
    bool unsignedFilesystemsAllowed() const;

    const IFileSystemPtr* begin() const&& = delete;
    const IFileSystemPtr* end() const&& = delete;
    const std::vector<std::string>& knownPaths() const&& = delete;
    const TextMap& links() const&& = delete;
    const TextMap& tags() const&& = delete;
    const std::string& dlcPath() const&& = delete;

private:
    friend FileSystemsManager;
    explicit Mounts(std::shared_ptr<const Table> table) : table_(std::move(table)) {}

    std::shared_ptr<const Table> table_;
};

// The IFileSystem over all file systems of one manager: as a rule the first one in search order
// that succeeds answers, with special rules for writing, listing and absolute paths.
class FileSystemsManager::MultiFileSystem final : public IFileSystem {
public:
    explicit MultiFileSystem(SmartPointer<FileSystemsManager> manager);
    ~MultiFileSystem() override;

    FileType getFileType(std::string_view path, FileInfo* info) override;
    FileType getFileTypeEx(std::string_view path, FileInfoEx* info) override;
    bool setFileReadOnly(std::string_view path, bool readOnly) override;
    // The merged listing: sorted byte-wise, a name that several file systems list once.
    std::vector<platform::fs::PathComponent> readDirectory(std::string_view path) override;
    SmartPointer<BinaryBlock> readFile(std::string_view directory, uint64_t position) override;
    SmartPointer<BinaryBlock> readFile(std::string_view path) override;
    bool makeDirectory(std::string_view path) override;
    bool writeFile(std::string_view path, SmartPointer<BinaryBlock> block, bool binary) override;
    bool moveFileOrDirectory(std::string_view from, std::string_view to) override;
    bool copyFileOrDirectory(std::string_view from, std::string_view to) override;
    bool eraseFileOrDirectory(std::string_view path) override;
    std::FILE* posixFileOpen(std::string_view path, const char* mode) override;
    SmartPointer<IFileStreamer> streamFile(std::string_view path) override;
    std::string getAbsolutePath(std::string_view path) override;
    // The identities of the directories of every mounted file system that holds the path as one.
    DirectoryIdentity directoryIdentity(std::string_view path) override;
    void enableModificationMonitor(bool enable) override;
    void flushModificationMonitor(const ResourceModificationListeners& listeners) override;
    std::vector<std::string> getBasePaths() const override;
    bool tryResolveCustomizedAbsolutePath(std::string_view path, std::string& resolved) override;

    const SmartPointer<FileSystemsManager>& manager() const { return manager_; }

    // The text after the last '.' that follows the last separator; empty when there is none or
    // when the path ends with '.', '/' or '\'.
    static std::string_view getExtension(std::string_view path);

private:
    // The file system that the links pin the path's extension to, or null.
    static IFileSystemPtr linkedFileSystem(const Mounts& mounts, std::string_view path);
    // In order, until one file system's operation returns true; false when none does.
    template <typename Operation>
    bool anySucceeds(const Operation& operation) const;

    SmartPointer<FileSystemsManager> manager_;
};

namespace NativeFileSystem {
// A file system over the machine's files below `basePath` (empty: paths are used as given).
IFileSystemPtr create(std::string basePath, bool readOnly, bool realmSpecific);
// The type of an absolute path.
FileType getAbsoluteFileType(std::string_view path, FileInfo* info);
} // namespace NativeFileSystem
