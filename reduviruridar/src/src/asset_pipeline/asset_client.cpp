#include "reduviruridar/asset_pipeline/asset_client.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

#include "asset_log.hpp"
#include "platform/dialogs.hpp"
#include "platform/file_system.hpp"
#include "platform/path_component.hpp"
#include "platform/performance_counter.hpp"
#include "platform/process_command_line.hpp"
#include "platform/win32.hpp"
#include "xj/directory_iterator.hpp"
#include "xj/hooks.hpp"
#include "xj/path.hpp"

namespace XJ {
namespace {

// The directory a prefetch rule names (relative to each resource root, '/' or '\' between its
// names), joined to `root` one checked component at a time; false, after an ERROR, when one of
// its names is not a path component (a ".." would walk beside the root, a drive elsewhere).
bool prefetchDirectory(std::string_view root, std::string_view directory, std::string& out) {
    out.assign(root);
    std::size_t start = 0;
    while (start <= directory.size()) {
        const std::size_t end = std::min(directory.find_first_of("/\\", start), directory.size());
        if (end > start) {
            const char* problem = nullptr;
            const std::optional<platform::fs::PathComponent> name =
                platform::fs::PathComponent::check(std::string(directory.substr(start, end - start)), &problem);
            if (!name) {
                ASSET_LOG(ZQ::LogLevel::ERROR,
                          "XJ::AssetClient::prefetchAssets: the directory '%s' is not walked: its name '%s' %s\n",
                          std::string(directory).c_str(), std::string(directory.substr(start, end - start)).c_str(),
                          problem);
                return false;
            }
            platform::fs::appendPath(out, *name);
        }
        start = end + 1;
    }
    return true;
}
constexpr const char* kCaption = "ReduvIruridar";
constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

// 64-bit FNV-1a over bytes taken as signed, as the pipe identity hashes them.
std::uint64_t fnv1a(const char* bytes, std::size_t size) {
    std::uint64_t hash = kFnvOffset;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(bytes[i])));
        hash *= kFnvPrime;
    }
    return hash;
}

std::mutex& integrationMutex() {
    static std::mutex mutex;
    return mutex;
}

AssetClient::Integration& integration() {
    static AssetClient::Integration hooks;
    return hooks;
}

thread_local bool t_conversionEnabled = true;

// Whether the system is at least version 6 (the desktop's system version, 10.0 unless a test sets
// another).
bool isVistaOrLater() {
    namespace win32 = platform::win32;
    win32::OSVERSIONINFOEXW wanted;
    wanted.dwMajorVersion = 6;
    return win32::VerifyVersionInfoW(
               &wanted, win32::VER_MAJORVERSION,
               win32::VerSetConditionMask(0, win32::VER_MAJORVERSION, win32::VER_GREATER_EQUAL)) != 0;
}

// A prefetch rule or directory applies to a client whose identity occurs in its context, or to
// every client when it has none.
bool contextMatches(const std::string& context, const std::string& identity) {
    return context.empty() || context.find(identity) != std::string::npos;
}

double ticksToMilliseconds(std::uint64_t ticks) {
    return static_cast<double>(ticks) / static_cast<double>(platform::queryPerformanceFrequency()) * 1000.0;
}
} // namespace

namespace {
// The links of the clients that exist, in the order they were made: the registered client is the
// last one. A client joins once whole and takes its own link out at its end, each in one step
// under the mutex. Joining and installing the integration are one step under `joining`, so the
// clients install in the order they join and the last one installed, whose hooks are in place, is
// the registered one, whichever threads make them at once. `mutex` alone guards the list: an
// installation may ask for the registered client.
struct ClientRegistry {
    std::mutex joining;
    std::mutex mutex;
    std::vector<std::shared_ptr<AssetClient::Link>> live;
};

ClientRegistry& clientRegistry() {
    // Never destroyed: a client of static duration may leave it at any point of the exit.
    static auto* const registry = new ClientRegistry;
    return *registry;
}
} // namespace

AssetClient::Link::Use::Use(Link& link) : link_(link) {
    std::lock_guard lock(link_.mutex_);
    client_ = link_.client_;
    if (client_ != nullptr)
        ++link_.uses_;
}

AssetClient::Link::Use::~Use() {
    if (client_ == nullptr)
        return;
    std::lock_guard lock(link_.mutex_);
    if (--link_.uses_ == 0)
        link_.idle_.notify_all();
}

void AssetClient::Link::close() {
    std::unique_lock lock(mutex_);
    client_ = nullptr;
    idle_.wait(lock, [this] { return uses_ == 0; });
}

std::shared_ptr<AssetClient::Link> AssetClient::registeredLink() {
    ClientRegistry& registry = clientRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.live.empty() ? nullptr : registry.live.back();
}

const void* AssetClient::registeredClient() {
    const std::shared_ptr<Link> link = registeredLink();
    if (!link)
        return nullptr;
    const Link::Use use(*link);
    return use.operator->();
}

std::size_t AssetClient::RequestKeyHash::operator()(const RequestKey& key) const {
    const auto type = static_cast<std::int64_t>(static_cast<std::int32_t>(key.type));
    char typeBytes[sizeof(type)];
    for (std::size_t i = 0; i < sizeof(type); ++i)
        typeBytes[i] = static_cast<char>(static_cast<std::uint64_t>(type) >> (8 * i));
    const std::uint64_t h1 = fnv1a(typeBytes, sizeof(typeBytes));
    const std::uint64_t h2 = fnv1a(key.text.data(), key.text.size());
    return static_cast<std::size_t>(h1 ^ (0x9E3779B97F4A7C15ull + (h1 >> 3) + (h1 << 5) + h2));
}

void AssetClient::setIntegration(const Integration& hooks) {
    std::lock_guard lock(integrationMutex());
    integration() = hooks;
}

void AssetClient::setThreadConversionEnabled(bool enabled) { t_conversionEnabled = enabled; }

bool AssetClient::isThreadConversionEnabled() { return t_conversionEnabled; }

std::unique_ptr<AssetClient> AssetClient::make(IResourcePaths* resourcePaths, std::string_view identity,
                                               std::string contentRealm, std::uint32_t flags,
                                               const Configuration& configuration) {
    return make(resourcePaths, identity, std::move(contentRealm), flags, configuration, WaitLimits{});
}

std::unique_ptr<AssetClient> AssetClient::make(IResourcePaths* resourcePaths, std::string_view identity,
                                               std::string contentRealm, std::uint32_t flags,
                                               const Configuration& configuration, const WaitLimits& limits) {
    std::unique_ptr<AssetClient> client(
        new AssetClient(resourcePaths, identity, std::move(contentRealm), flags, configuration, limits));
    client->join();
    return client;
}

void AssetClient::join() {
    ClientRegistry& registry = clientRegistry();
    const std::lock_guard joining(registry.joining);
    {
        const std::lock_guard lock(registry.mutex);
        registry.live.push_back(link_);
    }
    if (integration_.install != nullptr)
        installation_ = integration_.install(*this);
}

AssetClient::AssetClient(IResourcePaths* resourcePaths, std::string_view identity, std::string contentRealm,
                         std::uint32_t flags, const Configuration& configuration, const WaitLimits& limits)
    : resourcePaths_(resourcePaths), identity_(identity), contentRealm_(std::move(contentRealm)),
      configuration_(configuration), limits_(limits), link_(std::make_shared<Link>(*this)), flags_(flags),
      backOff_(limits_) {
    const std::string commandLine = platform::processCommandLine();
    const auto hasSwitch = [&](std::string_view name) { return commandLine.find(name) != std::string::npos; };
    if (hasSwitch("-noConversion") || configuration_.path.empty()) {
        disableConversion();
        return;
    }
    if (hasSwitch("-unattended"))
        unattended_ = true;
    if (!contentRealm_.empty()) {
        configuration_.params += " -content-realm " + contentRealm_;
        if (configuration_.params.find(" -autoClose ") == std::string::npos)
            configuration_.params += " -autoClose 10";
    }
    if (!isVistaOrLater()) {
        ASSET_LOG(ZQ::LogLevel::ERROR, "Connection to an asset server is only supported on vista and above.\n");
        if (!unattended_)
            platform::dialogs::runModal(kCaption, "Connection to an asset server is only supported on vista and "
                                                  "above.\nTo avoid this message in the future run your application "
                                                  "with the -noConversion parameter.");
        disableConversion();
        return;
    }

    if (!requestSemaphore_.isValid() || !shutdownEvent_.isValid()) {
        // Without them no request would be sent and the thread could neither pause nor be told
        // to end.
        ASSET_LOG(ZQ::LogLevel::ERROR, "XJ::AssetClient: the pipe thread's wait objects could not be made; conversion "
                                       "off\n");
        disableConversion();
        return;
    }

    try {
        pipeThread_ = std::thread([this] { pipeThreadFunc(); });
    } catch (const std::system_error& error) {
        ASSET_LOG(ZQ::LogLevel::ERROR, "XJ::AssetClient: the pipe thread could not be started (%s); conversion off\n",
                  error.what());
        disableConversion();
        return;
    }

    {
        std::lock_guard lock(integrationMutex());
        integration_ = integration();
    }

    if (hasSwitch("-logAssetRequests"))
        // Written as every file is: a new content that replaces the last run's log when closed.
        platform::fs::openFile("asset_client_requests.log", "w", requestLog_);

    sendRequest(AssetPipe::ClientRequest{AssetPipe::ClientRequestType::IDENTIFY, identity_, false});
}

AssetClient::~AssetClient() {
    // From here no call may wait any more, and every wait in progress, on any thread, ends within
    // one slice.
    waits_.close();
    // The registry stops handing out the link (an older client that still exists is the
    // registered one again), then no borrower reaches the client any more: the uses in progress
    // (cut short by the closed waits) are waited for.
    {
        ClientRegistry& registry = clientRegistry();
        std::lock_guard lock(registry.mutex);
        std::erase(registry.live, link_);
    }
    link_->close();
    if (installation_)
        installation_->remove();
    shutdownEvent_.set();
    if (pipeThread_.joinable())
        pipeThread_.join();
    // The final reset has released every waiter; each call still inside lets go of the client
    // promptly.
    waits_.awaitNoneInside();
    if (installation_) {
        installation_->drain();
        installation_.reset();
    }
    logTimings();
    if (requestLog_ != nullptr) {
        std::fclose(requestLog_);
        requestLog_ = nullptr;
    }
}

void AssetClient::disableConversion() {
    conversionDisabled_ = true;
    readyEvent_.set();
    // Wakes the pipe thread, which then ends its turn and releases every waiter.
    requestSemaphore_.release();
}

AssetClient::AssetResult AssetClient::sendRequest(const AssetPipe::ClientRequest& request) {
    return sendRequest(request, Accounting{});
}

AssetClient::AssetResult AssetClient::sendRequest(const AssetPipe::ClientRequest& request,
                                                  const Accounting& accounting) {
    const auto account = [&accounting] {
        if (accounting.ticks != nullptr) {
            *accounting.ticks += platform::queryPerformanceCounter() - accounting.start;
            ++*accounting.count;
        }
    };
    const ClientWaits::Pass pass(waits_);
    if (!pass)
        return AssetResult{kStatusNoAnswer, request.text};
    if (conversionDisabled_)
        return AssetResult{kStatusNotRequested, request.text};
    {
        // A request the pipe thread could not send is refused now rather than waited for.
        std::array<std::uint8_t, AssetPipe::kRequestBufferSize> buffer;
        std::size_t size = 0;
        if (!AssetPipe::serializeClientRequest(request, buffer, size))
            return AssetResult{kStatusNotRequested, request.text};
    }
    if (requestLog_ != nullptr) {
        std::lock_guard lock(logMutex_);
        const std::string line =
            AssetPipe::ClientRequest::getDescription(request) + (request.blocking ? " (blocking)" : "") + "\n";
        std::fputs(line.c_str(), requestLog_);
        std::fflush(requestLog_);
    }

    const RequestKey key{request.type, request.text};
    std::shared_ptr<ClientRequestEvent> event;
    {
        std::lock_guard lock(requestMutex_);
        if (threadFinished_)
            return AssetResult{kStatusNoAnswer, request.text};
        requestQueue_.push_back(request);
        requestSemaphore_.release();
        if (request.blocking) {
            std::shared_ptr<ClientRequestEvent>& slot = pendingRequests_[key];
            if (!slot) {
                slot = std::make_shared<ClientRequestEvent>();
                slot->sentTime = static_cast<std::int64_t>(platform::queryPerformanceCounter());
            }
            event = slot;
            ++event->waiters;
        }
    }
    if (!event) {
        account();
        return AssetResult{kStatusQueued, request.text};
    }

    const std::uint32_t timeoutMs = limits_.requestTimeoutMs;
    const bool redirectionSupported = (flags_ & SUPPORTS_FILE_REDIRECTION) != 0;
    const ClientWaits::End end =
        waits_.wait(ClientWaits::Kind::Answer, timeoutMs, [&event](std::uint32_t ms) { return event->wait(ms); });
    const bool signalled = end == ClientWaits::End::Came;
    AssetResult result;
    {
        std::lock_guard lock(requestMutex_);
        result.status = event->status;
        result.path = event->resultPath;
        --event->waiters;
        if (!signalled && event->waiters == 0) {
            // The last waiter gives up: nobody is left to re-send the request for.
            const auto found = pendingRequests_.find(key);
            if (found != pendingRequests_.end() && found->second == event)
                pendingRequests_.erase(found);
        }
        account();
    }

    if (end == ClientWaits::End::ShutDown)
        return AssetResult{kStatusNoAnswer, request.text};
    if (!signalled) {
        ASSET_LOG(ZQ::LogLevel::ERROR, "XJ::AssetClient::sendRequest: no answer to '%s' within %u ms; failed\n",
                  AssetPipe::ClientRequest::getDescription(request).c_str(), timeoutMs);
        return AssetResult{kStatusNoAnswer, request.text};
    }
    if (!result.path.empty() && !redirectionSupported) {
        // The server's answer cannot be followed here: that request fails, the client goes on.
        ASSET_LOG(ZQ::LogLevel::ERROR, "Asset server has redirected a file request, but this client does not support "
                                       "file redirection (-redirectOutputToCache).\n");
        return AssetResult{kStatusNoAnswer, request.text};
    }
    if (result.path.empty())
        result.path = request.text;
    return result;
}

AssetClient::AssetResult AssetClient::requestAsset(std::string_view name, bool blocking) {
    if (conversionDisabled_)
        return AssetResult{kStatusNotRequested, std::string(name)};
    if (locked_) {
        ASSET_LOG(ZQ::LogLevel::ERROR, "Tried to request asset %.*s from a locked asset server.\n",
                  static_cast<int>(name.size()), name.data());
        return AssetResult{kStatusNotRequested, std::string(name)};
    }
    return sendRequest(AssetPipe::ClientRequest{AssetPipe::ClientRequestType::ASSET_REQUEST,
                                                FileSystem::normalizePath(name), blocking},
                       Accounting{platform::queryPerformanceCounter(), &assetTicks_, &assetCount_});
}

bool AssetClient::sendCommand(AssetPipe::ClientRequestType messageType) {
    XJ_ASSERT(messageType != AssetPipe::ClientRequestType::ASSET_REQUEST);
    const ClientWaits::Pass pass(waits_);
    if (!pass || conversionDisabled_)
        return false;
    const std::uint64_t start = platform::queryPerformanceCounter();
    // Each command opens the named mutex for itself, so the pipe thread may replace its own
    // handle meanwhile; the lock is one of this open file, excluding this process's other
    // commands as well as other processes'.
    platform::NamedMutex commandMutex;
    const std::optional<std::string> name = AssetPipe::systemNameOf(AssetPipe::makeCommandMutexName(generatePipeId()));
    const std::string description =
        AssetPipe::ClientRequest::getDescription(AssetPipe::ClientRequest{messageType, {}, true});
    const ClientWaits::End had = !name || platform::NamedMutex::open(*name, commandMutex) != 0
                                     ? ClientWaits::End::TimedOut
                                     : waits_.wait(ClientWaits::Kind::CommandMutex, limits_.requestTimeoutMs,
                                                   [&commandMutex](std::uint32_t ms) { return commandMutex.lock(ms); });
    if (had != ClientWaits::End::Came) {
        if (had == ClientWaits::End::TimedOut)
            ASSET_LOG(ZQ::LogLevel::ERROR,
                      "XJ::AssetClient::sendCommand: the asset server's command mutex was not had within %u ms; %s "
                      "not sent\n",
                      limits_.requestTimeoutMs, description.c_str());
        return false;
    }
    const AssetResult result =
        sendRequest(AssetPipe::ClientRequest{messageType, {}, true}, Accounting{start, &commandTicks_, &commandCount_});
    commandMutex.unlock();
    return result.status == 0;
}

class AssetClient::LockCallTurn {
public:
    explicit LockCallTurn(AssetClient& client) : client_(client), taken_(client.takeLockCallTurn()) {}
    ~LockCallTurn() {
        if (!taken_)
            return;
        {
            std::lock_guard lock(client_.lockCallsMutex_);
            client_.lockCallUnderWay_ = false;
        }
        client_.lockCallEnded_.notify_one();
    }
    LockCallTurn(const LockCallTurn&) = delete;
    LockCallTurn& operator=(const LockCallTurn&) = delete;
    explicit operator bool() const { return taken_; }

private:
    AssetClient& client_;
    const bool taken_;
};

bool AssetClient::takeLockCallTurn() {
    // The call under way may wait for the command mutex and then for the answer, each up to the
    // request time-out.
    const auto boundMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{limits_.requestTimeoutMs} * 2,
                                                                            std::numeric_limits<std::uint32_t>::max()));
    const ClientWaits::End end = waits_.wait(ClientWaits::Kind::LockCalls, boundMs, [this](std::uint32_t ms) {
        std::unique_lock lock(lockCallsMutex_);
        if (!lockCallEnded_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !lockCallUnderWay_; }))
            return false;
        lockCallUnderWay_ = true;
        return true;
    });
    if (end == ClientWaits::End::TimedOut)
        ASSET_LOG(ZQ::LogLevel::ERROR, "XJ::AssetClient: another thread's lock or unlock did not end within %u ms\n",
                  boundMs);
    return end == ClientWaits::End::Came;
}

// A lock or unlock of one thread completes before another thread's begins: a nested lock must
// not return before the LOCK of the first has been answered, and a LOCK sent while the last
// UNLOCK is under way must not find the client marked unlocked afterwards. A LOCK that was not
// answered takes nothing: the count goes back and the client is not marked locked, so that a
// caller told false has nothing to unlock and requests flow again.
bool AssetClient::lock() {
    const ClientWaits::Pass pass(waits_);
    if (!pass)
        return false;
    const LockCallTurn turn(*this);
    if (!turn)
        return false;
    if (lockCount_ > 0) {
        ++lockCount_;
        return true;
    }
    locked_ = true;
    if (!sendCommand(AssetPipe::ClientRequestType::LOCK)) {
        // A LOCK still queued (no connection came in time) is withdrawn, so that it never locks
        // the server later for a caller told that no lock was taken.
        {
            std::lock_guard lock(requestMutex_);
            std::erase_if(requestQueue_, [](const AssetPipe::ClientRequest& queued) {
                return queued.type == AssetPipe::ClientRequestType::LOCK;
            });
        }
        locked_ = false;
        return false;
    }
    lockCount_ = 1;
    return true;
}

void AssetClient::unlock() {
    const ClientWaits::Pass pass(waits_);
    if (!pass)
        return;
    const LockCallTurn turn(*this);
    if (!turn || lockCount_ == 0)
        return;
    if (--lockCount_ == 0) {
        sendCommand(AssetPipe::ClientRequestType::UNLOCK);
        locked_ = false;
    }
}

void AssetClient::sendReady() {
    const ClientWaits::Pass pass(waits_);
    if (!pass || conversionDisabled_)
        return;
    const ClientWaits::End end = waits_.wait(ClientWaits::Kind::Ready, limits_.requestTimeoutMs,
                                             [this](std::uint32_t ms) { return readyEvent_.wait(ms); });
    if (end == ClientWaits::End::TimedOut)
        ASSET_LOG(ZQ::LogLevel::ERROR, "XJ::AssetClient::sendReady: no connection within %u ms; :Ready not sent\n",
                  limits_.requestTimeoutMs);
    if (end == ClientWaits::End::Came)
        sendCommand(AssetPipe::ClientRequestType::READY);
}

void AssetClient::identify(std::string_view identity) {
    sendRequest(AssetPipe::ClientRequest{AssetPipe::ClientRequestType::IDENTIFY, std::string(identity), false});
}

std::string AssetClient::resolveAssetPath(std::string_view path) {
    if (isThreadConversionEnabled() && !conversionDisabled_ && !locked_ && !path.empty())
        return requestAsset(path, true).path;
    return std::string(path);
}

std::vector<AssetUpdate> AssetClient::takeAssetUpdates() {
    std::lock_guard lock(updatesMutex_);
    updatesOverflowLogged_ = false;
    assetUpdateBytes_ = 0;
    return std::exchange(assetUpdates_, {});
}

void AssetClient::addVariableResolver(VariableResolver resolver) { variableResolvers_.push_back(std::move(resolver)); }

void AssetClient::expandVariables(std::string& text) const {
    std::size_t position = 0;
    for (;;) {
        const std::size_t open = text.find('{', position);
        if (open == std::string::npos)
            return;
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string::npos || close == open + 1)
            return;
        const std::string name = text.substr(open + 1, close - open - 1);
        position = close + 1;
        for (const VariableResolver& resolver : variableResolvers_) {
            std::string value = resolver(name);
            if (value.empty())
                continue;
            text.replace(open, close - open + 1, value);
            position = open + value.size();
            break;
        }
    }
}

void AssetClient::prefetchAssets() {
    if (configuration_.prefetchRules.empty())
        return;
    const std::uint64_t start = platform::queryPerformanceCounter();
    int count = 0;
    for (const Configuration::Rule& rule : configuration_.prefetchRules) {
        if (!contextMatches(rule.context, identity_))
            continue;
        if (rule.searchPattern.empty() || rule.requestPattern.empty())
            continue;
        const RE2 expression(rule.searchPattern, RE2::Quiet);
        if (!expression.ok())
            ASSET_LOG(ZQ::LogLevel::ERROR,
                      "XJ::AssetClient::prefetchAssets: Error creating RE2 search pattern '%s': %s\n",
                      rule.searchPattern.c_str(), expression.error().c_str());
        for (const Configuration::Directory& directory : rule.directories) {
            if (!contextMatches(directory.context, identity_) || resourcePaths_ == nullptr)
                continue;
            resourcePaths_->enumeratePaths([&](std::string_view root) {
                std::string walked;
                if (!FileSystem::isAbsolute(root) || !prefetchDirectory(root, directory.directory, walked))
                    return Resource::Enumeration::Continue;
                for (FileSystem::RecursiveDirectoryIterator walk(walked); !walk.isDone(); walk.next()) {
                    if (walk.currentType() == FileSystem::FileType::Directory)
                        continue;
                    const std::string candidate = directory.directory + "/" + walk.current();
                    if (!RE2::FullMatch(candidate, expression))
                        continue;
                    std::string requested = candidate;
                    if (!RE2::Replace(&requested, expression, rule.requestPattern))
                        continue;
                    expandVariables(requested);
                    requestAsset(requested, false);
                    ++count;
                }
                return Resource::Enumeration::Continue;
            });
        }
    }
    for (const std::string& file : configuration_.prefetchFiles) {
        requestAsset(file, false);
        ++count;
    }
    ASSET_LOG(ZQ::LogLevel::DEBUG, "AssetClient: pre-fetched %d assets (%.2f seconds to scan)...\n", count,
              ticksToMilliseconds(platform::queryPerformanceCounter() - start) / 1000.0);
    configuration_.prefetchFiles.clear();
    configuration_.prefetchRules.clear();
}

void AssetClient::logTimings() const {
    const double assetMs = ticksToMilliseconds(assetTicks_.load());
    const std::uint32_t assets = assetCount_.load();
    ASSET_LOG(ZQ::LogLevel::DEBUG, "AssetClient: total asset time: %.2f ms, asset count: %d, avg: %.4f ms\n", assetMs,
              static_cast<int>(assets), assets == 0 ? std::numeric_limits<double>::quiet_NaN() : assetMs / assets);
    const double commandMs = ticksToMilliseconds(commandTicks_.load());
    const std::uint32_t commands = commandCount_.load();
    ASSET_LOG(ZQ::LogLevel::DEBUG, "AssetClient: total time spent in commands: %.2f ms, count: %d, avg: %.4f ms\n",
              commandMs, static_cast<int>(commands),
              commands == 0 ? std::numeric_limits<double>::quiet_NaN() : commandMs / commands);
}

std::u16string AssetClient::generatePipeId() const { return generatePipeId(configuration_, contentRealm_); }

} // namespace XJ
