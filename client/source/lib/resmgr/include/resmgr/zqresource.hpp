// Resource manager: ZQResource, the resource root. It owns the file systems (the native file
// system, the manager of the mounted search paths and the multi file system that reads through
// all of them), the root directory section, the prototype database, the application directory
// and the realm. It is started with search paths from a list, a command line or a "paths.xml"
// file, and stopped in a fixed order. Every resource read goes through the multi file system;
// resource paths open from the root section one component at a time, through the section cache
// and the census.
//
// Starts and ends follow each other whole, on any thread: a start decides in one step whether it
// makes the root or finds the one there, and works on the borrow that step handed it; a start beside
// an end waits for the end (holding nothing) and makes the next root. Every use of the root, and by
// every object that may outlive it, reaches it through `borrow()`: the end waits for the borrows
// under way, and a borrow made after it began finds no root. The end holds no lock while it waits.
// Starts and ends decide on one value, the root's life (none, live, ending): a start or an end on a
// thread that holds a use the end waits for (a borrow of the root, a use of its services or of the
// section cache) is refused with an ERROR where it would wait for that end or be that end, and so is
// an end while another is under way. `init` and `fini` are the only start and end: the singleton's
// own doors are not the callers'.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cstdrq/critical_section_mutex.hpp"
#include "cstdrq/singleton.hpp"
#include "cstdrq/step_answer.hpp"
#include "resmgr/datasection.hpp"
#include "resmgr/file_system.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "resmgr/identifiers.hpp"
#include "resmgr/owned_answer.hpp"
#include "resmgr/resmgr_prototype_database.hpp"
#include "resmgr/resource_modification_listener.hpp"

class ZQResource final : public Singleton<ZQResource> {
public:
    // The record of the start-up overload with options: search paths separated by ';', safe mode
    // (unsigned file systems refused) and the realm whose paths-file entries are mounted.
    struct InitParams {
        std::string paths;
        bool safeMode = false;
        std::string realm;
    };

    // The name of the paths file.
    static const std::string& pathsFileName();

    // Made by the start-up, ended by fini.
    ZQResource(const Made& made, std::string realm);

    // Start-up. Each creates the root when there is none (an existing one is re-initialised:
    // new file systems and root section, the section cache emptied), then mounts paths. While an
    // end is under way it waits for that end and makes the next root; false, after an ERROR, on a
    // thread that holds a use the end waits for, or, while the root lives, a use of its services,
    // which the rebuild waits for (see heldUse).
    // With a list: each path in order; a refused path is reported and does not stop the others.
    // False when a path was refused.
    static bool init(const std::vector<std::string>& paths);
    // With options, then the paths file when nothing is mounted yet. False (after an ERROR) when
    // no search path could be mounted.
    static bool init(const InitParams& params);
    // With a command line ("-r"/"--res" <a;b>, "-safe"/"--safe"/"--safemode", "--uid" <id>),
    // then the paths file when nothing is mounted yet. False (after an ERROR) when no search path
    // could be mounted.
    static bool init(int argc, const char* const* argv, std::string_view realm);
    // With the paths file of `directory` (which ends in '/'), and the directory itself when
    // `addAsPath`. True when the paths file was loaded.
    static bool init(std::string_view directory, bool addAsPath, std::string_view realm);
    // Stops the root: the prototype database, the root section, the manager and the multi file
    // system, the section cache and census, the root created by init, and the section cache.
    // Refused with an ERROR (nothing ends, REFUSED) on a thread that holds a use the end waits for,
    // and while another end is under way. Without a root, the caller's error (fatal).
    static StepAnswer fini();
    // Whether an end of the root has begun and is not over.
    static bool ending();

    // Mounts one search path on the current manager; the mount's handle (it carries that manager's
    // link, so it reaches no manager that replaces it), empty when the manager refused the path.
    MountId addPath(std::string_view path);
    MountId addPathAsDefault(std::string_view path);
    // Mounts the ';'-separated paths from the last to the first (an empty first part is skipped);
    // false at the first refused path.
    bool addMultiplePaths(std::string_view paths);
    // The mount order of a ';'-separated list, as addMultiplePaths uses it.
    static std::vector<std::string> splitMultiplePaths(std::string_view paths);
    // Loads "paths.xml" of `directory`: 0, or -1 with errno ENOENT (no file) or EINVAL.
    int loadPathsXML(std::string_view directory);
    void parseCommandLine(int argc, const char* const* argv);
    // When nothing is mounted: the paths file of the current directory, else that of the
    // application directory. Whether a search path is mounted afterwards.
    static bool loadDefaultPathsXML();

    // The application directory ends in '/'. An override (backslashes made slashes) takes
    // precedence over the executable's directory.
    static void overrideAppDirectory(std::string_view directory);
    static std::string appDirectory();

    size_t getPathsCount() const;
    std::vector<std::string> getAllPaths() const;
    // The base path of the default file system; a fatal assertion when nothing is mounted.
    static std::string getDefaultPath();
    bool isUnsignedFilesystemsAllowed() const;
    const std::string& realm() const { return realm_; }

    // Sections: the census's live section of exactly this path, else the root section's walk.
    static DataSectionPtr openSection(std::string_view path, bool makeNewSection = false,
                                      DataSectionCreator* creator = nullptr);
    // The section of a path that the prototype database made the id for (paths lock, shared);
    // an id without a path is a fatal assertion.
    static DataSectionPtr openSection(ResourceID id, bool makeNewSection = false,
                                      DataSectionCreator* creator = nullptr);
    // Makes the next open of `path` load it again: with `recursive` and a section, the paths of
    // its descendants first (children before their parents), then the path itself, leave the
    // section cache and the census.
    void purge(std::string_view path, bool recursive = false, DataSectionPtr section = nullptr);
    // Empties the section cache and the census.
    static void purgeAll();
    // Saves the open section of `path` to where it came from; false (with an INFO line) when the
    // census has no section of that path.
    bool save(std::string_view path);

    // A listener's place in the root's set of modification listeners, which the listener holds:
    // letting it go (its end, or `reset`) takes the listener out of the root it joined, reached
    // through a borrow, when that root is still the one published. The root's end empties and
    // closes its set in the step that clears the instance, so a registration that finds no root (or
    // another one) is in no set a flush still reads.
    class [[nodiscard]] ListenerRegistration {
    public:
        ListenerRegistration() = default;
        ListenerRegistration(ListenerRegistration&& other) noexcept
            : listener_(std::exchange(other.listener_, nullptr)), root_(other.root_) {}
        ListenerRegistration& operator=(ListenerRegistration&& other) noexcept {
            if (this != &other) {
                reset();
                listener_ = std::exchange(other.listener_, nullptr);
                root_ = other.root_;
            }
            return *this;
        }
        ~ListenerRegistration() { reset(); }
        void reset();
        explicit operator bool() const noexcept { return listener_ != nullptr; }

    private:
        friend ZQResource;
        ListenerRegistration(ResourceModificationListener* listener, std::uint64_t root)
            : listener_(listener), root_(root) {}
        ResourceModificationListener* listener_ = nullptr;
        std::uint64_t root_ = 0; // the stamp of the root joined
    };

    // Modification listeners: not owned; a set ordered by address, which a listener joins for as
    // long as it holds the registration. A listener may add or let go of registrations (its own
    // included) while it is being called from the flush: a removed listener hears of no further
    // modification. On a root that has ended (reached through a borrow held across its end) the
    // listener joins nothing and the registration is empty (with a WARNING).
    ListenerRegistration addModificationListener(ResourceModificationListener* listener);
    using ModificationMonitorCallback = std::function<void(const ResourceModificationListeners&)>;
    // The monitor callback's place in the root, which whoever installed it holds: letting it go
    // (its end, or `reset`) takes the callback out of the root it was installed in, reached through
    // a borrow, only while that root is still the one published and still holds this very
    // callback, so an installer never removes one that another installed after it. Waits for a
    // flush on another thread to end; the flush itself may let it go (the running call finishes).
    class [[nodiscard]] MonitorCallbackRegistration {
    public:
        MonitorCallbackRegistration() = default;
        MonitorCallbackRegistration(MonitorCallbackRegistration&& other) noexcept
            : callback_(std::move(other.callback_)), root_(other.root_) {}
        MonitorCallbackRegistration& operator=(MonitorCallbackRegistration&& other) noexcept {
            if (this != &other) {
                reset();
                callback_ = std::move(other.callback_);
                root_ = other.root_;
            }
            return *this;
        }
        ~MonitorCallbackRegistration() { reset(); }
        // True when it took its own callback out of the root (still there, and still its own).
        bool reset();
        explicit operator bool() const noexcept { return callback_ != nullptr; }

    private:
        friend ZQResource;
        MonitorCallbackRegistration(std::shared_ptr<const ModificationMonitorCallback> callback, std::uint64_t root)
            : callback_(std::move(callback)), root_(root) {}
        std::shared_ptr<const ModificationMonitorCallback> callback_;
        std::uint64_t root_ = 0; // the stamp of the root it was installed in
    };
    // Makes `callback` the one the flush calls first, in place of any other; an empty function
    // installs nothing (the registration is empty). Waits for a flush on another thread to end.
    MonitorCallbackRegistration installModificationMonitorCallback(ModificationMonitorCallback callback);
    // Reports the modifications seen since the last flush to the listeners: first through the
    // callback, then through the file systems.
    void flushModificationMonitor();
    // Switches the file systems' watching of changed files on or off. For start-up.
    void enableModificationMonitor(bool enable);
    size_t modificationListenerCount();

    // ---- Path helpers ----

    // False for an empty path, a drive ("C:..."), and a path beginning with '/' or '\'.
    static bool isPathRelative(std::string_view path);
    // The text after the path's last '.' when that '.' follows its last separator ('/' or '\\');
    // empty otherwise.
    static std::string_view getExtension(std::string_view path);
    // The native path of a resource file name: through the file system its extension is linked
    // to, else the first mounted file system that has it, else the multi file system's answer.
    static std::string resolveFilename(std::string_view fileName);
    // The resource path of a native file name: an absolute name below a mounted search path
    // loses that path and the separator after it; any other name comes back sanitised, without
    // trailing '/'.
    static std::string dissolveFilename(std::string_view fileName);
    // The type of the path: an absolute path is asked of the native file system; a resource path
    // is looked for on the mounted file systems and rewritten to its native path. A directory's
    // path ends in '\'.
    static FileType resolveToAbsolutePath(std::string& path);
    // "C:" gives "C:/"; otherwise the part before the last '/' ("C:/" for "C:/x", empty for
    // "/x"); a path without '/' is returned as it is.
    static std::string fixCommonRootPath(std::string_view path);
    static FileType getFileType(std::string_view path, FileInfo* info = nullptr);
    static bool eraseFileOrDirectory(std::string_view path);

    // Creates every directory on the way to the file `path` (the part after its last separator
    // is not created) through the native file system, or through the multi file system without
    // a drive prefix. False for an empty path and when a directory could not be made.
    bool ensurePathToFileExists(std::string_view path, bool native);
    // The process's current directory with '/' separators and a trailing '/'.
    static std::string getCurrentDirectory();
    static bool setCurrentDirectory(std::string_view directory);

    // Copies the text into a buffer of `size` bytes, cut to size - 1 bytes and always
    // terminated; a null buffer or a size of 0 is a fatal assertion.
    static void storeincstring(std::string_view text, char* dst, size_t dstSize);
    static constexpr size_t kWideBufferUnits = 256;
    // Converts the text into the wide buffer; a text that does not fit leaves it empty.
    static void storeincstring(std::string_view text, char16_t (&buffer)[kWideBufferUnits]);

    // ---- Standard directories, each found once per process ('/' separators, a trailing '/';
    // empty when it cannot be had). On any thread; what they answer is never destroyed, so a thread
    // the exit does not join may still read it ----
    static const std::string& appDataDirectory(bool roaming);
    static const std::string& userDocumentsDirectory();
    static const std::string& userPicturesDirectory();
    // One standard directory by its shell folder id; an INFO line naming `description` when it
    // cannot be had.
    static std::string getStandardDirectoryPath(const char* description, int folderId);

    // ---- Version texts of the executable: there is no version resource on this platform, so
    // every text is empty. Never destroyed, as the directories above ----
    static const std::string& appCompanyName();
    static const std::string& appFileVersion();
    static const std::string& appProductName();
    static const std::string& appProductVersion();
    static std::string getAppVersionString(std::string_view field);
    static std::string getAppVersionLanguage();

    // The calling thread's mark that it should not touch files; accesses are then logged.
    static void watchAccessFromCallingThread(bool watch);
    static bool watchAccessFromCallingThread();
    static void checkAccessFromCallingThread(std::string_view basePath, std::string_view path, std::string_view caller);

    // The prototype database's entry points (the identifier ones take their lock).
    bool initPrototypeDatabase(bool useBinaryDatabase);
    void resetPrototypeDatabase();
    bool savePrototypeDatabase(std::string_view path);
    bool existInStaticDatabase(ResourceID id);
    bool existInDynamicDatabase(ResourceID id);
    void expandPathsWith(const SimpleStringPrototype* entries, uint32_t count);
    // False when a text could not be kept (after the storage's ERROR).
    bool expandStringsWith(const SimpleStringPrototype* entries, uint32_t count);

    // The root section and the file systems, each copied under the root's lock, which every
    // change of them takes too (start-up, a new start over an existing root, the end): null
    // while there is none.
    DataSectionPtr rootSection() const { return roots_.read().rootSection; }
    // The multi file system: every resource read goes through it.
    IFileSystemPtr fileSystem() const { return roots_.read().fileSystem; }
    IFileSystemPtr nativeFileSystem() const { return roots_.read().nativeFileSystem; }
    SmartPointer<FileSystemsManager> fileSystemsManager() const { return roots_.read().manager; }

    // Runs `use(database)` on the prototype database under the prototype mutex, which serialises
    // the requests, loads, unloads, resets and saves of prototypes (it reports re-entry by one
    // thread), and answers what `use` answers. There is no other way to the database: a reset or
    // reload on another thread frees records, so `use` answers only a value that owns what it
    // holds (resmgr::isOwnedAnswer), and nothing it reads outlives the mutex.
    template <typename Use>
    requires resmgr::AnswersOwnedValue<Use, resmgr::PrototypeDatabase&>
    auto withPrototypes(Use&& use) {
        std::lock_guard<ZQ::CriticalSectionMutex> lock(prototypeMutex_);
        return use(prototypeDatabase_);
    }

    // The identifier operations of the database, which take the lock of the storage they read or
    // fill (exclusive to add, shared to read) instead of the prototype mutex. makeStringId is
    // false when the storage cannot keep the text (after its ERROR): the identifier stands, but
    // getString does not give this text back.
    [[nodiscard]] bool makeStringId(StringID& out, const char* text, size_t length) {
        return prototypeDatabase_.makeStringId(out, text, length);
    }
    std::optional<std::string> getString(StringID id) const { return prototypeDatabase_.getString(id); }
    void requestResourceId(ResourceID& out, const char* path, size_t length) {
        prototypeDatabase_.requestResourceId(out, path, length);
    }
    void getPath(std::string& out, ResourceID id) const { prototypeDatabase_.getPath(out, id); }

private:
    friend Singleton<ZQResource>;
    ~ZQResource();
    // Run by the end in the step that clears the instance: the services, through which the file
    // systems and sections reach the root, are withdrawn (their uses under way end first), and the
    // listeners' set is emptied and closed once a flush under way has ended.
    void detachBorrowers();
    // Only through a registration.
    void removeModificationListener(ResourceModificationListener* listener);

    class Services;

    // Every start: one decision makes the root when none is published or finds the one there, which
    // is (re)initialised under the starts' lock unless its end has begun; then `use(root)` runs on the
    // borrow of the root decided on, and its answer is the start's. A root found ending is decided on
    // again once its end is over, or refused when the calling thread holds a borrow of it.
    template <typename Use>
    static bool start(std::string_view realm, Use&& use);
    // Where the root is in its life, the one value every start and end decides on (under s_lifeLock):
    // None, no root; Live, a root published and no end begun; Ending, from an end's first step until
    // the root and the section cache have gone.
    enum class Life : uint8_t { None, Live, Ending };
    // What the calling thread holds that a start or an end of the root may wait for, read once per
    // decision: a use of the root's services (the file systems' host, the sections' root), which
    // both the end and the rebuild of a live root withdraw and wait for; a borrow of the root or a use
    // of the section cache, which only the end waits for; or nothing.
    enum class HeldUse : uint8_t { Nothing, AService, TheRootOrTheCache };
    static HeldUse heldUse();
    // Whether the end, or the rebuild of a live root, waits for what the calling thread holds.
    static bool endWaitsFor(HeldUse held);
    static bool rebuildWaitsFor(HeldUse held);
    void rebuild();
    // The paths file of the current, else the application directory, when nothing is mounted.
    bool loadDefaultPaths();
    void initStandardDirectoriesPaths();
    void initFileSystemInterface();
    void initRootDataSection();
    void initVersionData();
    // addPath, with an ERROR line when the path is refused.
    bool mountSearchPath(std::string_view path);
    // Takes down what the root holds; run by the destructor.
    void shutdown();

    // What the root reads through. The file systems come first: a root section made over one is
    // let go before it.
    struct Roots {
        IFileSystemPtr nativeFileSystem;
        IFileSystemPtr fileSystem;
        SmartPointer<FileSystemsManager> manager;
        DataSectionPtr rootSection;
    };
    // The roots, reached only under their lock: a read copies them, a change edits them in one
    // step and hands back what they were, which the caller lets go after the lock.
    class LockedRoots {
    public:
        Roots read() const {
            const std::lock_guard lock(mutex_);
            return roots_;
        }
        template <typename Change>
        [[nodiscard]] Roots change(Change&& change) {
            const std::lock_guard lock(mutex_);
            Roots before = roots_;
            change(roots_);
            return before;
        }

    private:
        mutable std::mutex mutex_;
        Roots roots_;
    };

    LockedRoots roots_;
    std::string realm_;
    resmgr::PrototypeDatabase prototypeDatabase_;
    ZQ::CriticalSectionMutex prototypeMutex_;
    std::string appDirectory_;
    void* appVersionData_ = nullptr;
    std::unique_ptr<Services> services_;

    // Hands the flush's notices on to the registered listeners (see flushModificationMonitor).
    class ListenerDispatch;
    // The listeners' mutex, locked unless the calling thread is flushing (it holds it then).
    std::unique_lock<ZQ::CriticalSectionMutex> lockListeners();

    ZQ::CriticalSectionMutex listenersMutex_;
    ResourceModificationListeners listeners_;
    // Set by the end with the set emptied; no listener joins after it (both under listenersMutex_).
    bool listenersClosed_ = false;
    std::shared_ptr<const ModificationMonitorCallback> modificationMonitorCallback_; // under listenersMutex_
    std::unique_ptr<ListenerDispatch> listenerDispatch_;
    // The thread inside flushModificationMonitor, which holds the listeners' mutex already.
    std::atomic<std::thread::id> flushingThread_{};

    // Every root's own stamp, never given again, named by the registrations of its listeners.
    const std::uint64_t stamp_;
    static inline std::atomic<std::uint64_t> s_lastStamp{0};
    // Held by every start for all of its steps after the decision, and by the end only to mark the
    // root ended and withdraw its services (never while it waits): starts follow each other whole,
    // and none rebuilds a root whose end has begun.
    static inline std::mutex s_starts;
    // Set by the end under s_starts.
    bool ended_ = false;
    // Under which the start's decision publishes a new root.
    static inline std::mutex s_making;
    // The root's life, its lock, and the signal of its changes (a start waits on it for an end).
    static inline Life s_life = Life::None;
    static inline std::mutex s_lifeLock;
    // Never destroyed, as the override below: a start or end on a thread the exit does not join
    // still waits on it or signals it.
    static std::condition_variable& lifeChanged();

    static std::string& overriddenAppDirectory();
};

namespace resmgr {
// The StringID of a text, which is kept in the prototype database (under its strings lock,
// exclusive), so that getString gives it back. Empty, after the storage's ERROR, when the storage
// cannot keep it: a text longer than it keeps, another text under the same identifier, or no
// room in its map.
[[nodiscard]] inline std::optional<StringID> makeStringId(const char* text, size_t length) {
    const ZQResource::Borrow root = ZQResource::borrow();
    StringID id;
    if (!root || !root->makeStringId(id, text, length)) {
        return std::nullopt;
    }
    return id;
}

[[nodiscard]] inline std::optional<StringID> makeStringId(std::string_view text) {
    return makeStringId(text.data(), text.size());
}

// The text of a StringID, copied under the strings lock (shared) while the root is borrowed, so it
// stays the caller's after the root ends; empty for an identifier the root does not give back,
// and when there is no root.
inline std::optional<std::string> getString(StringID id) {
    const ZQResource::Borrow root = ZQResource::borrow();
    return root ? root->getString(id) : std::nullopt;
}

// The ResourceID of a path, which is kept in the prototype database (under its paths lock,
// exclusive); no identifier when there is no root.
inline ResourceID getResourceId(const char* path, size_t length) {
    const ZQResource::Borrow root = ZQResource::borrow();
    ResourceID id;
    if (root) {
        root->requestResourceId(id, path, length);
    }
    return id;
}

// The path of a ResourceID (paths lock, shared); empty when there is no root.
inline std::string getResourcePath(ResourceID id) {
    const ZQResource::Borrow root = ZQResource::borrow();
    std::string path;
    if (root) {
        root->getPath(path, id);
    }
    return path;
}
} // namespace resmgr
