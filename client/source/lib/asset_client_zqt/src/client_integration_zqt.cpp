#include "asset_client_zqt/client_integration_zqt.hpp"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "reduviruridar/asset_pipeline/asset_client.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "resmgr/win_file_system.hpp"
#include "resmgr/zqresource.hpp"
#include "xj/hooks.hpp"
#include "xj/logger.hpp"
#include "xj/path.hpp"

#define INTEGRATION_LOG(level, ...)                                                                                    \
    ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, level, __VA_ARGS__)

namespace XJ {
namespace {
// The resource kinds the server converts, by the text after the path's last '.'.
constexpr std::array<std::string_view, 7> kConvertedExtensions = {"fxo",      "dds",      "bin", "data",
                                                                  "geometry", "contours", "anim"};
// The access kind that is never converted: writes, which stay where they were aimed.
constexpr int kNeverConverted = static_cast<int>(WinFileSystem::AccessType::WRITE);

// The calls that the hooks of one client make into it. They are counted, so that the client,
// once it answers nothing any more, can wait until none still uses it (drain).
struct ClientGate {
    std::mutex mutex;
    std::condition_variable idle;
    AssetClient* client = nullptr; // null once the hooks are removed
    int calls = 0;
    // Where the server's answers may lie: absolute, normalised, each with a trailing '/'.
    std::vector<std::string> roots;
};

// One call through a gate; `client()` is null when the hooks have been removed meanwhile.
class GateCall {
public:
    explicit GateCall(ClientGate& gate) : gate_(gate) {
        std::lock_guard lock(gate_.mutex);
        client_ = gate_.client;
        if (client_ != nullptr)
            ++gate_.calls;
    }
    ~GateCall() {
        if (client_ == nullptr)
            return;
        std::lock_guard lock(gate_.mutex);
        if (--gate_.calls == 0)
            gate_.idle.notify_all();
    }
    GateCall(const GateCall&) = delete;
    GateCall& operator=(const GateCall&) = delete;

    AssetClient* client() const { return client_; }

private:
    ClientGate& gate_;
    AssetClient* client_ = nullptr;
};

struct IntegrationState {
    std::mutex mutex;
    std::vector<std::string> cacheRoots;
};

IntegrationState& state() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static IntegrationState& s = *new IntegrationState();
    return s;
}

bool supportsRedirection(const AssetClient& client) {
    return (client.getFlags() & AssetClient::SUPPORTS_FILE_REDIRECTION) != 0;
}

// `path` with '/' separators, empty and "." steps dropped and each ".." taking the step before
// it; nothing when a ".." would climb above the start. An absolute path keeps its leading '/'.
std::optional<std::string> normalised(std::string_view path) {
    std::vector<std::string_view> steps;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t end = i;
        while (end < path.size() && path[end] != '/' && path[end] != '\\')
            ++end;
        const std::string_view step = path.substr(i, end - i);
        if (step == "..") {
            if (steps.empty())
                return std::nullopt;
            steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        i = end + 1;
    }
    std::string out = !path.empty() && (path[0] == '/' || path[0] == '\\') ? "/" : "";
    for (std::size_t n = 0; n < steps.size(); ++n)
        out.append(n == 0 ? "" : "/").append(steps[n]);
    return out;
}

// Whether the server's answer may be read: a resource path that stays inside its file system,
// or an absolute path below one of `roots`.
bool isAllowedAnswer(std::string_view answer, const std::vector<std::string>& roots) {
    const std::optional<std::string> path = normalised(answer);
    if (!path || path->empty())
        return false;
    if (!FileSystem::isAbsolute(answer))
        return true;
    for (const std::string& root : roots)
        if (path->compare(0, root.size(), root) == 0)
            return true;
    return false;
}

// The roots an integrated client's answers may lie below: the "jit" file system's base, every
// mounted search path and the cache roots.
std::vector<std::string> allowedRoots(const WinFileSystem& jit, const FileSystemsManager& manager,
                                      const std::vector<std::string>& cacheRoots) {
    std::vector<std::string> candidates = manager.knownPaths();
    candidates.push_back(jit.basePath());
    candidates.insert(candidates.end(), cacheRoots.begin(), cacheRoots.end());
    std::vector<std::string> roots;
    for (const std::string& candidate : candidates) {
        std::optional<std::string> root = normalised(candidate);
        if (!root || root->empty() || (*root)[0] != '/')
            continue; // only absolute roots say where an absolute answer may lie
        if (root->back() != '/')
            root->push_back('/');
        roots.push_back(std::move(*root));
    }
    return roots;
}

// The path resolver of the "jit" file system.
std::string ensureResourceConverted(AssetClient& client, std::string_view path, int accessType,
                                    const std::vector<std::string>& roots) {
    const std::string_view extension = FileSystem::getExtension(path);
    bool converted = false;
    for (const std::string_view kind : kConvertedExtensions)
        converted = converted || extension == kind;
    if (!converted)
        return std::string(path);
    if (FileSystem::isAbsolute(path)) {
        INTEGRATION_LOG(ZQ::LogLevel::WARNING,
                        "XJ::EngineIntegration::`anonymous-namespace'::ensureResourceConverted: ignoring absolute "
                        "path '{}'\n",
                        path);
        return std::string(path);
    }
    if (accessType == kNeverConverted)
        return std::string(path);
    std::string answer = client.resolveAssetPath(path);
    if (!isAllowedAnswer(answer, roots)) {
        // The answer comes from another process: it is opened only where resources live.
        INTEGRATION_LOG(ZQ::LogLevel::ERROR,
                        "XJ::EngineIntegration::ensureResourceConverted: the asset server's path '{}' for '{}' lies "
                        "outside the resource and cache roots; refused\n",
                        answer, path);
        return std::string(path);
    }
    return answer;
}

// The modification-monitor callback: the server's updates become modifications of kind 2.
void flushAssetUpdates(ClientGate& gate, const ResourceModificationListeners& listeners) {
    std::vector<AssetUpdate> updates;
    {
        GateCall call(gate);
        if (call.client() == nullptr)
            return;
        updates = call.client()->takeAssetUpdates();
    }
    for (const AssetUpdate& update : updates) {
        INTEGRATION_LOG(ZQ::LogLevel::INFO,
                        "XJ::EngineIntegration::`anonymous-namespace'::flushAssetUpdates: asset updated {}/{}\n",
                        update.basePath, update.resourcePath);
        for (ResourceModificationListener* listener : listeners)
            listener->onResourceModified(update.basePath, update.resourcePath, 2);
    }
}

// The "jit" file system among the root's mounts, or null (a WARNING when the root has none).
SmartPointer<WinFileSystem> jitFileSystem(const SmartPointer<FileSystemsManager>& manager) {
    IFileSystemPtr fileSystem = manager ? manager->mounts().linkedFileSystem("jit") : nullptr;
    if (!fileSystem) {
        INTEGRATION_LOG(ZQ::LogLevel::WARNING, "XJ::EngineIntegration::install: could not find JIT file system\n");
        return nullptr;
    }
    WinFileSystem* winFS = dynamic_cast<WinFileSystem*>(fileSystem.get());
    XJ_ASSERT(winFS);
    return SmartPointer<WinFileSystem>(winFS);
}

// What one client's integration installed: its gate and the registrations of its two hooks.
class HookInstallation final : public AssetClient::Installation {
public:
    explicit HookInstallation(std::shared_ptr<ClientGate> gate) : gate_(std::move(gate)) {}

    void remove() override;

    void drain() override {
        // The client answers at once now (every waiter released, new requests refused), so the
        // calls still inside it return promptly.
        std::unique_lock lock(gate_->mutex);
        gate_->idle.wait(lock, [this] { return gate_->calls == 0; });
    }

    // Which of the two hooks.
    struct Hooks {
        bool resolver = false;
        bool monitor = false;
    };

    // Puts the chosen hooks of this client into the slots of the root of the moment and of its "jit"
    // file system, in place of any others.
    void installHooks(ZQResource& resource, SmartPointer<WinFileSystem> winFS, Hooks hooks) {
        std::shared_ptr<ClientGate> gate = gate_;
        if (hooks.resolver)
            resolver_ = WinFileSystem::installPathResolver(
                std::move(winFS), [gate](std::string_view path, WinFileSystem::AccessType accessType) {
                    GateCall call(*gate);
                    if (call.client() == nullptr)
                        return std::string(path);
                    return ensureResourceConverted(*call.client(), path, static_cast<int>(accessType), gate->roots);
                });
        if (hooks.monitor)
            monitor_ = resource.installModificationMonitorCallback(
                [gate](const ResourceModificationListeners& listeners) { flushAssetUpdates(*gate, listeners); });
    }

    // Takes the hooks out: hooks still being called pass everything through from here on, and each
    // slot loses its hook only while it is still this client's. Answers the slots it emptied.
    Hooks removeHooks() {
        {
            std::lock_guard lock(gate_->mutex);
            gate_->client = nullptr;
        }
        const bool resolver = resolver_.reset();
        const bool monitor = monitor_.reset();
        return Hooks{resolver, monitor};
    }

private:
    std::shared_ptr<ClientGate> gate_;
    WinFileSystem::PathResolverRegistration resolver_;
    ZQResource::MonitorCallbackRegistration monitor_;
};

// The installations of the live clients, in the order they were installed: the hooks in the slots
// are the last one's, the newest live client's, as the client registry answers the newest. The
// removal of the last puts the one below it back into each slot it emptied (a slot that holds a
// hook someone else installed since keeps it), into the root and "jit" file system of that moment;
// the removal of any other leaves the slots as they are. One mutex orders every
// installation and removal. Never destroyed: a client of static duration may end at any point of
// the exit.
class InstallationStack {
public:
    void install(HookInstallation& installation, ZQResource& resource, SmartPointer<WinFileSystem> winFS) {
        const std::lock_guard lock(mutex_);
        installation.installHooks(resource, std::move(winFS), HookInstallation::Hooks{true, true});
        live_.push_back(&installation);
    }

    void remove(HookInstallation& installation) {
        const std::lock_guard lock(mutex_);
        const bool wasLast = !live_.empty() && live_.back() == &installation;
        std::erase(live_, &installation);
        const HookInstallation::Hooks emptied = installation.removeHooks();
        if (!wasLast || live_.empty() || (!emptied.resolver && !emptied.monitor))
            return;
        const ZQResource::Borrow resource = ZQResource::borrow();
        if (!resource)
            return;
        SmartPointer<WinFileSystem> winFS = jitFileSystem(resource->fileSystemsManager());
        live_.back()->installHooks(*resource, std::move(winFS),
                                   HookInstallation::Hooks{emptied.resolver && winFS, emptied.monitor});
    }

private:
    std::mutex mutex_;
    std::vector<HookInstallation*> live_;
};

InstallationStack& installations() {
    static auto* const stack = new InstallationStack;
    return *stack;
}

void HookInstallation::remove() { installations().remove(*this); }

// Linking this library installs the integration in the asset clients.
const bool s_installed = [] {
    AssetClient::setIntegration(AssetClient::Integration{&EngineIntegration::install});
    return true;
}();
} // namespace

std::unique_ptr<AssetClient::Installation> EngineIntegration::install(AssetClient& client) {
    if (!supportsRedirection(client))
        return nullptr;
    // The client may start and end beside the root's start and end: the root is borrowed for the
    // whole installation, and with no root there is nothing to redirect.
    const ZQResource::Borrow resource = ZQResource::borrow();
    if (!resource)
        return nullptr;
    const SmartPointer<FileSystemsManager> manager = resource->fileSystemsManager();
    SmartPointer<WinFileSystem> winFS = jitFileSystem(manager);
    if (!winFS)
        return nullptr;

    auto gate = std::make_shared<ClientGate>();
    gate->client = &client;
    {
        IntegrationState& s = state();
        std::lock_guard lock(s.mutex);
        gate->roots = allowedRoots(*winFS, *manager, s.cacheRoots);
    }
    auto installation = std::make_unique<HookInstallation>(gate);
    installations().install(*installation, *resource, std::move(winFS));
    return installation;
}

void EngineIntegration::setCacheRoots(std::vector<std::string> roots) {
    IntegrationState& s = state();
    std::lock_guard lock(s.mutex);
    s.cacheRoots = std::move(roots);
}
} // namespace XJ
