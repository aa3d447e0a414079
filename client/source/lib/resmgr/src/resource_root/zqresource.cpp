#include "resmgr/zqresource.hpp"

#include <cerrno>
#include <thread>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/zq_util.hpp"
#include "cstdrq/zq_util_windows.hpp"
#include "platform/environment.hpp"
#include "resmgr/data_section_cache.hpp"
#include "resmgr/data_section_census.hpp"
#include "resmgr/dir_section.hpp"
#include "resmgr/file_system_host.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "resmgr/section_root.hpp"
#include "resmgr/xml_section.hpp"
#include "xj/file_operations.hpp"
#include "xj/logger.hpp"
#include "xj/profiler_helpers.hpp"
#include "resmgr_log.hpp"

using resmgr::detail::logResMgrPrintf;

namespace {
constexpr int32_t kRootSectionCacheBytes = 102400;

// Registered with the profiler for a back end to measure prototype requests; nothing enters it.
// Never destroyed: it stays in the profiler's list for a back end walking it during the exit.
[[maybe_unused]] XJ::Profiler::ScopeInfo& s_requestPrototypeScope =
    *new XJ::Profiler::ScopeInfo("LOAD_PrototypeDatabase_requestPrototype", 0, 0, "<unresolved file>", 0);

thread_local bool t_watchAccess = false;

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

// What the file systems and the section paths ask of the root while it lives.
class ZQResource::Services final : public FileSystemHost, public resmgr::SectionRoot {
public:
    explicit Services(ZQResource& root) : root_(root) {
        setFileSystemHost(this);
        resmgr::setSectionRoot(this);
    }
    ~Services() override {
        setFileSystemHost(nullptr);
        resmgr::setSectionRoot(nullptr);
    }

    IFileSystemPtr nativeFileSystem() override {
        IFileSystemPtr native;
        const Roots before = root_.roots_.change([&native](Roots& roots) {
            if (!roots.nativeFileSystem) {
                roots.nativeFileSystem = NativeFileSystem::create(std::string(), false, false);
            }
            native = roots.nativeFileSystem;
        });
        return native;
    }
    bool ensurePathToFileExists(std::string_view path, bool native) override {
        return root_.ensurePathToFileExists(path, native);
    }
    void checkAccessFromCallingThread(std::string_view fileSystem, std::string_view path,
                                      std::string_view caller) override {
        ZQResource::checkAccessFromCallingThread(fileSystem, path, caller);
    }
    std::string currentDirectory() override { return ZQResource::getCurrentDirectory(); }

    DataSectionPtr rootSection() override { return root_.rootSection(); }
    DataSectionPtr openSection(std::string_view path, bool makeNewSection, DataSectionCreator* creator) override {
        return ZQResource::openSection(path, makeNewSection, creator);
    }

private:
    ZQResource& root_;
};

const std::string& ZQResource::pathsFileName() {
    static const std::string& name = *new std::string("paths.xml");
    return name;
}

ZQResource::ZQResource(const Made& made, std::string realm)
    : Singleton(made), realm_(std::move(realm)), listenerDispatch_(std::make_unique<ListenerDispatch>(*this)),
      stamp_(s_lastStamp.fetch_add(1, std::memory_order_relaxed) + 1) {
    // Set once: a start over this root does not write it again under the borrowers' reads.
    initStandardDirectoriesPaths();
}

// Reached only through fini, once the root is withdrawn and no borrow holds it: nothing on
// another thread meets it half taken down.
ZQResource::~ZQResource() {
    services_.reset();
    shutdown();
    const Roots before = roots_.change([](Roots& roots) { roots.nativeFileSystem = nullptr; });
}

ZQResource::HeldUse ZQResource::heldUse() {
    if (fileSystemHostUsedByThisThread() || resmgr::sectionRootUsedByThisThread())
        return HeldUse::AService;
    if (borrowedByThisThread() || DataSectionCache::usedByThisThread())
        return HeldUse::TheRootOrTheCache;
    return HeldUse::Nothing;
}

bool ZQResource::endWaitsFor(HeldUse held) {
    switch (held) {
    case HeldUse::Nothing:
        return false;
    case HeldUse::AService:
    case HeldUse::TheRootOrTheCache:
        return true;
    }
    return true;
}

bool ZQResource::rebuildWaitsFor(HeldUse held) {
    switch (held) {
    case HeldUse::Nothing:
    case HeldUse::TheRootOrTheCache:
        return false;
    case HeldUse::AService:
        return true;
    }
    return true;
}

bool ZQResource::ending() {
    const std::lock_guard life(s_lifeLock);
    return s_life == Life::Ending;
}

template <typename Use>
bool ZQResource::start(std::string_view realm, Use&& use) {
    for (;;) {
        {
            std::unique_lock life(s_lifeLock);
            // A start decides, as an end does, on everything it will wait for that this thread holds.
            const HeldUse held = heldUse();
            switch (s_life) {
            case Life::Ending:
                // The end waits for every use of the root, its services and the section cache: a
                // start on a thread that holds one would wait for an end that waits for it.
                if (endWaitsFor(held)) {
                    life.unlock();
                    logResMgrPrintf(ZQ::LogLevel::ERROR, "ZQResource: a start on a thread that holds a use the root's "
                                                         "end waits for is refused\n");
                    return false;
                }
                // Holding nothing the end waits for: the next root is made once it is over.
                lifeChanged().wait(life, [] { return s_life != Life::Ending; });
                continue;
            case Life::Live:
                // The rebuild withdraws the services and waits for every use of them: a start on a
                // thread that holds one would wait for itself, and, as it would hold s_starts
                // meanwhile, a start on another thread would too. Refused before s_starts is
                // asked for, so a start that waits for s_starts holds no use a rebuild waits for.
                if (rebuildWaitsFor(held)) {
                    life.unlock();
                    logResMgrPrintf(ZQ::LogLevel::ERROR,
                                    "ZQResource: a start on a thread that holds a use of the file-system host or the "
                                    "section root, which the rebuild of the live root waits for, is refused\n");
                    return false;
                }
                break;
            case Life::None:
                // No root, so no service: nothing of it can be held.
                break;
            }
            // No end is under way while the life is read so: the decision borrows the root published
            // or makes one, and waits for nothing.
            const Borrow root = borrowMaking(s_making, std::string(realm));
            s_life = Life::Live;
            life.unlock();
            // Starts follow each other whole; an end marks its root under this lock, so a root not
            // marked here is rebuilt and used before its end withdraws what the start installs.
            const std::lock_guard starts(s_starts);
            if (!root->ended_) {
                root->rebuild();
                return use(*root);
            }
        }
        // An end began after the decision and waits for the borrow let go just now: decided again.
    }
}

void ZQResource::rebuild() {
    // The services read the members set here: they are withdrawn while the root is (re)built and
    // installed only once it is whole.
    services_.reset();
    initFileSystemInterface();
    initRootDataSection();
    services_ = std::make_unique<Services>(*this);
}

void ZQResource::detachBorrowers() {
    {
        // Waits for a flush under way, which reads the set and calls its listeners. The set is closed in
        // the same step: a borrow held across the end adds nothing to it, since the registration it
        // would answer finds no root to leave. A start inside that flush (its callback's) is not held by
        // this end: the start's lock is taken only after.
        const std::lock_guard lock(listenersMutex_);
        listeners_.clear();
        listenersClosed_ = true;
    }
    // After a start under way; a later start on this root finds it marked and rebuilds nothing.
    const std::lock_guard starts(s_starts);
    ended_ = true;
    services_.reset();
}

void ZQResource::ListenerRegistration::reset() {
    ResourceModificationListener* const listener = std::exchange(listener_, nullptr);
    if (listener == nullptr) {
        return;
    }
    if (const Borrow root = borrow(); root && root->stamp_ == root_) {
        root->removeModificationListener(listener);
    }
}

void ZQResource::initStandardDirectoriesPaths() {
    ZQ_GUARD;
    appDirectory_ = ZQUtil::executableDirectory();
    RQ_ASSERT(!appDirectory_.empty());
    if (appDirectory_.back() != '/') {
        appDirectory_ += '/';
    }
}

void ZQResource::initFileSystemInterface() {
    ZQ_GUARD;
    // Made whole first, then published in one step.
    IFileSystemPtr native = NativeFileSystem::create(std::string(), false, false);
    SmartPointer<FileSystemsManager> manager = FileSystemsManager::create(native);
    IFileSystemPtr multi = manager->createMultiFileSystem();
    const Roots before = roots_.change([&](Roots& roots) {
        roots.nativeFileSystem = std::move(native);
        roots.manager = std::move(manager);
        roots.fileSystem = std::move(multi);
    });
}

void ZQResource::initRootDataSection() {
    ZQ_GUARD;
    const DataSectionCache::Use cache = DataSectionCache::instance();
    cache->setSize(kRootSectionCacheBytes);
    cache->clear();
    // Starting again over other mounts: a section still held from the previous ones must not
    // answer for its path any more, so the census forgets them, as a shutdown does.
    DataSectionCensus::clear();
    const IFileSystemPtr multi = fileSystem();
    DataSectionPtr section(new DirSection(std::string(), multi.get()));
    const Roots before = roots_.change([&section](Roots& roots) { roots.rootSection = std::move(section); });
}

void ZQResource::initVersionData() { RQ_ASSERT(!appVersionData_); }

bool ZQResource::init(const std::vector<std::string>& paths) {
    ZQ_GUARD;
    return start(std::string_view(), [&](ZQResource& root) {
        bool allMounted = true;
        for (const std::string& path : paths) {
            allMounted = root.mountSearchPath(path) && allMounted;
        }
        root.initVersionData();
        return allMounted;
    });
}

bool ZQResource::init(const InitParams& params) {
    ZQ_GUARD;
    return start(params.realm, [&](ZQResource& root) {
        if (params.safeMode) {
            root.fileSystemsManager()->disableUnsignedFilesystems();
        }
        if (!params.paths.empty()) {
            root.addMultiplePaths(params.paths);
        }
        if (!root.loadDefaultPaths()) {
            logResMgrPrintf(ZQ::LogLevel::ERROR, "No resource paths are loaded from command line or paths.xml\n%s",
                            root.appDirectory_);
            return false;
        }
        root.initVersionData();
        return true;
    });
}

bool ZQResource::init(int argc, const char* const* argv, std::string_view realm) {
    ZQ_GUARD;
    return start(realm, [&](ZQResource& root) {
        root.parseCommandLine(argc, argv);
        if (!root.loadDefaultPaths()) {
            const char* program = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "empty";
            logResMgrPrintf(ZQ::LogLevel::ERROR,
                            "No resource paths are loaded from command line or paths.xml\n[0]:%s\n[1]:%s", program,
                            root.appDirectory_);
            return false;
        }
        root.initVersionData();
        return true;
    });
}

bool ZQResource::init(std::string_view directory, bool addAsPath, std::string_view realm) {
    ZQ_GUARD;
    return start(realm, [&](ZQResource& root) {
        const int loaded = root.loadPathsXML(directory);
        if (addAsPath) {
            root.addPath(directory);
        }
        root.initVersionData();
        return loaded >= 0;
    });
}

void ZQResource::shutdown() {
    withPrototypes([](resmgr::PrototypeDatabase& database) { database.fini(); });
    // Cleared in one step under the lock, then let go: the root section before the file systems.
    Roots before = roots_.change([](Roots& roots) {
        roots.rootSection = nullptr;
        roots.manager = nullptr;
        roots.fileSystem = nullptr;
    });
    before.rootSection = nullptr;
    before.manager = nullptr;
    before.fileSystem = nullptr;
    purgeAll();
}

StepAnswer ZQResource::fini() {
    ZQ_GUARD;
    {
        std::unique_lock life(s_lifeLock);
        const Life seen = s_life;
        switch (seen) {
        case Life::None:
            // A fini without a root is the caller's error, as before the root was made.
            life.unlock();
            RQ_ASSERT_TEXT(seen != Life::None, "s_pInstance");
            return StepAnswer::REFUSED;
        case Life::Ending:
            life.unlock();
            logResMgrPrintf(ZQ::LogLevel::ERROR,
                            "ZQResource: an end while another end of the root is under way is refused\n");
            return StepAnswer::REFUSED;
        case Life::Live:
            // The end would wait for this thread's own use for ever.
            if (endWaitsFor(heldUse())) {
                life.unlock();
                logResMgrPrintf(ZQ::LogLevel::ERROR, "ZQResource: an end on a thread that holds a use the root's end "
                                                     "waits for is refused\n");
                return StepAnswer::REFUSED;
            }
            s_life = Life::Ending;
            break;
        }
    }
    // File systems and sections outlive the root and reach it from any thread through the
    // services: they are withdrawn in the step that clears the root (`detachBorrowers`), while the
    // root is still whole. Then the borrows under way end first (the end holds no lock meanwhile, so
    // a borrower's start is refused or waits, never held), the destructor takes down what it holds,
    // and the section cache ends, all before a start makes the next root.
    const bool ended = destroyThen([] { DataSectionCache::fini(); });
    // Only starts (never while Ending) and this end publish or withdraw the root.
    RQ_ASSERT_TEXT(ended, "s_pInstance");
    {
        const std::lock_guard life(s_lifeLock);
        s_life = Life::None;
    }
    lifeChanged().notify_all();
    return StepAnswer::DONE;
}

MountId ZQResource::addPath(std::string_view path) {
    ZQ_GUARD;
    const SmartPointer<FileSystemsManager> manager = fileSystemsManager();
    return manager ? manager->addFileSystem(path) : MountId();
}

MountId ZQResource::addPathAsDefault(std::string_view path) {
    ZQ_GUARD;
    const SmartPointer<FileSystemsManager> manager = fileSystemsManager();
    return manager ? manager->addFileSystemAsDefault(path) : MountId();
}

std::vector<std::string> ZQResource::splitMultiplePaths(std::string_view paths) {
    std::vector<std::string> parts;
    size_t end = paths.size();
    for (;;) {
        const size_t separator = end == 0 ? std::string_view::npos : paths.rfind(';', end - 1);
        if (separator == std::string_view::npos) {
            // The part before the first ';' comes last, and only when it is not empty.
            if (end > 0) {
                parts.emplace_back(paths.substr(0, end));
            }
            return parts;
        }
        parts.emplace_back(paths.substr(separator + 1, end - separator - 1));
        end = separator;
    }
}

bool ZQResource::mountSearchPath(std::string_view path) {
    if (addPath(path)) {
        return true;
    }
    logResMgrPrintf(ZQ::LogLevel::ERROR, "ZQResource: search path '%s' is refused\n", std::string(path));
    return false;
}

bool ZQResource::addMultiplePaths(std::string_view paths) {
    ZQ_GUARD;
    for (const std::string& path : splitMultiplePaths(paths)) {
        if (!mountSearchPath(path)) {
            return false;
        }
    }
    return true;
}

int ZQResource::loadPathsXML(std::string_view directory) {
    ZQ_GUARD;
    const std::string fileName = std::string(directory) + pathsFileName();
    const Roots roots = roots_.read();
    if (!roots.nativeFileSystem || !roots.manager ||
        roots.nativeFileSystem->getFileType(fileName, nullptr) == FileType::NOT_FOUND) {
        logResMgrPrintf(ZQ::LogLevel::ERROR, "Invalid paths xml '%s': file not found\n", fileName);
        errno = ENOENT;
        return -1;
    }
    logResMgrPrintf(ZQ::LogLevel::DEBUG, "Loading paths xml '%s'...\n", fileName);
    BinaryBlockPtr block = roots.nativeFileSystem->readFile(fileName);
    DataSectionPtr section = block ? DataSectionPtr(XMLSection::createFromBinary("root", block)) : DataSectionPtr();
    if (!section) {
        logResMgrPrintf(ZQ::LogLevel::ERROR, "Invalid paths xml '%s': not an xml file\n", fileName);
        errno = EINVAL;
        return -1;
    }
    if (!roots.manager->loadConfig(section, directory, realm_)) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

void ZQResource::parseCommandLine(int argc, const char* const* argv) {
    ZQ_GUARD;
    if (argv == nullptr) {
        return;
    }
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) {
            continue;
        }
        const std::string_view argument = argv[i];
        const bool hasNext = i + 1 < argc && argv[i + 1] != nullptr;
        if (argument == "-r" || argument == "--res") {
            if (!hasNext) {
                logResMgrPrintf(ZQ::LogLevel::ERROR, "ZQResource: '%s' is not followed by a list of paths\n", argv[i]);
                continue;
            }
            addMultiplePaths(argv[i + 1]);
            ++i;
        } else if (argument == "-safe" || argument == "--safe" || argument == "--safemode") {
            // Safe mode decides which paths may be mounted, so it must come first.
            if (fileSystemsManager()->fileSystemCount() != 0) {
                logResMgrPrintf(ZQ::LogLevel::ERROR,
                                "ZQResource: '%s' must come before any search path on the command line; ignored\n",
                                argv[i]);
                continue;
            }
            fileSystemsManager()->disableUnsignedFilesystems();
        } else if (equalsIgnoringAsciiCase(argument, "--uid")) {
            if (!hasNext) {
                logResMgrPrintf(ZQ::LogLevel::ERROR, "ZQResource: '%s' is not followed by a value\n", argv[i]);
                continue;
            }
            logResMgrPrintf(ZQ::LogLevel::INFO, "UID set to %s (from command line).\n", argv[i + 1]);
            platform::setEnvironmentVariable("UID", argv[i + 1]);
        }
    }
}

bool ZQResource::loadDefaultPathsXML() {
    ZQ_GUARD;
    const Borrow root = borrow();
    RQ_ASSERT_TEXT(root, "a started root");
    return root->loadDefaultPaths();
}

bool ZQResource::loadDefaultPaths() {
    if (getPathsCount() > 0) {
        return true;
    }
    if (loadPathsXML(getCurrentDirectory()) < 0 && loadPathsXML(appDirectory()) < 0) {
        return false;
    }
    return getPathsCount() > 0;
}

std::condition_variable& ZQResource::lifeChanged() {
    static std::condition_variable& changed = *new std::condition_variable;
    return changed;
}

std::string& ZQResource::overriddenAppDirectory() {
    static std::string& directory = *new std::string;
    return directory;
}

void ZQResource::overrideAppDirectory(std::string_view directory) {
    std::string& overridden = overriddenAppDirectory();
    overridden = std::string(directory);
    ZQUtil::sanitisePath(overridden);
}

std::string ZQResource::appDirectory() {
    if (const std::string& overridden = overriddenAppDirectory(); !overridden.empty()) {
        return overridden;
    }
    const Borrow root = borrow();
    return root ? root->appDirectory_ : std::string();
}

size_t ZQResource::getPathsCount() const { return getAllPaths().size(); }

std::vector<std::string> ZQResource::getAllPaths() const {
    const SmartPointer<FileSystemsManager> manager = fileSystemsManager();
    return manager ? manager->knownPaths() : std::vector<std::string>();
}

std::string ZQResource::getDefaultPath() {
    const Borrow root = borrow();
    const SmartPointer<FileSystemsManager> manager = root ? root->fileSystemsManager() : nullptr;
    const std::string path = manager ? manager->getDefaultPath() : std::string();
    RQ_ASSERT_TEXT(manager && !manager->knownPaths().empty(), "instance().getPathsCount() > 0");
    return path;
}

bool ZQResource::isUnsignedFilesystemsAllowed() const {
    const SmartPointer<FileSystemsManager> manager = fileSystemsManager();
    return manager && manager->isUnsignedFilesystemsAllowed();
}

DataSectionPtr ZQResource::openSection(std::string_view path, bool makeNewSection, DataSectionCreator* creator) {
    ZQ_GUARD;
    if (DataSectionPtr live = DataSectionCensus::find(path)) {
        return live;
    }
    const Borrow borrowed = borrow();
    const DataSectionPtr root = borrowed ? borrowed->rootSection() : DataSectionPtr();
    return root ? root->openSection(path, makeNewSection, creator) : DataSectionPtr();
}

DataSectionPtr ZQResource::openSection(ResourceID id, bool makeNewSection, DataSectionCreator* creator) {
    ZQ_GUARD;
    const std::string path = resmgr::getResourcePath(id);
    RQ_ASSERT(!path.empty());
    return openSection(path, makeNewSection, creator);
}

namespace {
// The section cache and the census forget the section of `key`.
void forgetSection(const std::string& key) {
    DataSectionCache::instance()->remove(key);
    if (DataSectionPtr live = DataSectionCensus::find(key)) {
        DataSectionCensus::del(live.get());
    }
}

// Forgets the cached sections of the descendants of `section` at `path`, children before their
// parents; a directory the walk entered before is not walked again.
void purgeBelow(std::string& path, DataSection& section, DirectoryWalker& walker) {
    if (!walker.enter(section)) {
        return;
    }
    const size_t length = path.size();
    for (DataSectionPtr child : section) {
        path.resize(length);
        path += '/';
        path += child->sectionName();
        purgeBelow(path, *child, walker);
        forgetSection(path);
    }
    path.resize(length);
}
} // namespace

void ZQResource::purge(std::string_view path, bool recursive, DataSectionPtr section) {
    ZQ_GUARD;
    if (path.empty()) {
        return;
    }
    if (recursive && section) {
        DirectoryWalker walker;
        std::string walked(path);
        purgeBelow(walked, *section, walker);
    }
    forgetSection(std::string(path));
}

bool ZQResource::save(std::string_view path) {
    ZQ_GUARD;
    if (DataSectionPtr live = DataSectionCensus::find(path)) {
        return live->save();
    }
    logResMgrPrintf(ZQ::LogLevel::INFO, "ZQResource::saveSection: %s not in census\n", std::string(path));
    return false;
}

void ZQResource::purgeAll() {
    ZQ_GUARD;
    DataSectionCache::instance()->clear();
    DataSectionCensus::clear();
}

// The flush hands the file systems and the monitor callback a set holding only this object, which
// passes each notice on to the registered listeners in address order. The listeners may change
// the set while they are called: after each call the walk goes on after the listener just
// called, so a listener removed meanwhile is not called again and the walk never follows a
// dangling position.
class ZQResource::ListenerDispatch final : public ResourceModificationListener {
public:
    explicit ListenerDispatch(ZQResource& root) : root_(root) {}

    void onResourceModified(std::string_view basePath, std::string_view resourcePath, int32_t action) override {
        const ResourceModificationListeners& listeners = root_.listeners_;
        for (auto it = listeners.begin(); it != listeners.end();) {
            ResourceModificationListener* const listener = *it;
            listener->onResourceModified(basePath, resourcePath, action);
            it = listeners.upper_bound(listener);
        }
    }

private:
    ZQResource& root_;
};

std::unique_lock<ZQ::CriticalSectionMutex> ZQResource::lockListeners() {
    if (flushingThread_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        return std::unique_lock<ZQ::CriticalSectionMutex>(listenersMutex_, std::defer_lock);
    }
    return std::unique_lock<ZQ::CriticalSectionMutex>(listenersMutex_);
}

ZQResource::ListenerRegistration ZQResource::addModificationListener(ResourceModificationListener* listener) {
    ZQ_GUARD;
    RQ_ASSERT(listener != nullptr);
    const auto lock = lockListeners();
    if (listenersClosed_) {
        logResMgrPrintf(ZQ::LogLevel::WARNING, "ZQResource: a modification listener added to a root that has ended is "
                                               "not registered\n");
        return ListenerRegistration();
    }
    listeners_.insert(listener);
    return ListenerRegistration(listener, stamp_);
}

void ZQResource::removeModificationListener(ResourceModificationListener* listener) {
    ZQ_GUARD;
    const auto lock = lockListeners();
    listeners_.erase(listener);
}

size_t ZQResource::modificationListenerCount() {
    const auto lock = lockListeners();
    return listeners_.size();
}

ZQResource::MonitorCallbackRegistration
ZQResource::installModificationMonitorCallback(ModificationMonitorCallback callback) {
    if (!callback) {
        return MonitorCallbackRegistration();
    }
    auto shared = std::make_shared<const ModificationMonitorCallback>(std::move(callback));
    {
        const auto lock = lockListeners();
        modificationMonitorCallback_ = shared;
    }
    return MonitorCallbackRegistration(std::move(shared), stamp_);
}

bool ZQResource::MonitorCallbackRegistration::reset() {
    const std::shared_ptr<const ModificationMonitorCallback> callback = std::exchange(callback_, nullptr);
    if (!callback) {
        return false;
    }
    if (const Borrow root = borrow(); root && root->stamp_ == root_) {
        const auto lock = root->lockListeners();
        if (root->modificationMonitorCallback_ == callback) {
            root->modificationMonitorCallback_ = nullptr;
            return true;
        }
    }
    return false;
}

void ZQResource::flushModificationMonitor() {
    ZQ_GUARD;
    const std::lock_guard lock(listenersMutex_);
    flushingThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ResourceModificationListeners dispatch;
    if (!listeners_.empty()) {
        dispatch.insert(listenerDispatch_.get());
    }
    // A copy runs, so that the callback may replace itself (its client going away) while it runs.
    if (const std::shared_ptr<const ModificationMonitorCallback> callback = modificationMonitorCallback_) {
        (*callback)(dispatch);
    }
    if (const IFileSystemPtr multi = fileSystem()) {
        multi->flushModificationMonitor(dispatch);
    }
    flushingThread_.store(std::thread::id(), std::memory_order_relaxed);
}

void ZQResource::enableModificationMonitor(bool enable) {
    ZQ_GUARD;
    if (const IFileSystemPtr multi = fileSystem()) {
        multi->enableModificationMonitor(enable);
    }
}

void ZQResource::watchAccessFromCallingThread(bool watch) { t_watchAccess = watch; }

bool ZQResource::watchAccessFromCallingThread() { return t_watchAccess; }

void ZQResource::checkAccessFromCallingThread(std::string_view basePath, std::string_view path,
                                              std::string_view caller) {
    if (!t_watchAccess) {
        return;
    }
    ZQ::LogSourceLoc site;
    site.category = "ResMgr";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::WARNING, "{}: Accessing {}: {} from non-loading thread ({}).\n",
                   caller, basePath, path, std::hash<std::thread::id>()(std::this_thread::get_id()));
}

// The prototype maps and arrays are written by requests, loads and unloads under the prototype
// mutex; every entry point that reads or replaces them goes through withPrototypes too.
bool ZQResource::initPrototypeDatabase(bool useBinaryDatabase) {
    return withPrototypes(
        [&](resmgr::PrototypeDatabase& database) { return database.init(fileSystem().get(), useBinaryDatabase); });
}

void ZQResource::resetPrototypeDatabase() {
    withPrototypes([](resmgr::PrototypeDatabase& database) { database.reset(); });
}

bool ZQResource::savePrototypeDatabase(std::string_view path) {
    return withPrototypes([&](resmgr::PrototypeDatabase& database) { return database.save(fileSystem().get(), path); });
}

bool ZQResource::existInStaticDatabase(ResourceID id) {
    return withPrototypes([&](resmgr::PrototypeDatabase& database) { return database.existInStaticDatabase(id); });
}

bool ZQResource::existInDynamicDatabase(ResourceID id) {
    return withPrototypes([&](resmgr::PrototypeDatabase& database) { return database.existInDynamicDatabase(id); });
}

// The database takes the lock of the storage it fills.
void ZQResource::expandPathsWith(const SimpleStringPrototype* entries, uint32_t count) {
    prototypeDatabase_.expandPathsWith(entries, count);
}

bool ZQResource::expandStringsWith(const SimpleStringPrototype* entries, uint32_t count) {
    return prototypeDatabase_.expandStringsWith(entries, count);
}
