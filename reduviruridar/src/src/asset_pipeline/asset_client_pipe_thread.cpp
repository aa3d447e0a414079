// The asset client's pipe thread: connecting (or starting the server), sending queued requests,
// re-sending unanswered ones, dispatching the server's messages, and resetting the connection.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <type_traits>
#include <string>
#include <variant>
#include <vector>

#include "asset_log.hpp"
#include "platform/dialogs.hpp"
#include "platform/last_error_codes.hpp"
#include "platform/local_pipe.hpp"
#include "platform/performance_counter.hpp"
#include "platform/process_exit.hpp"
#include "reduviruridar/asset_pipeline/asset_client.hpp"
#include "reduviruridar/asset_pipeline/launch_process.hpp"
#include "xj/file_operations.hpp"
#include "xj/hooks.hpp"
#include "xj/path.hpp"

namespace XJ {
namespace {
constexpr std::uint32_t kTurnTimeoutMs = 1000;
constexpr std::uint32_t kExitCodeFailure = 0xFFFFFFFF;
// The answers of the connection dialog, as its buttons give them.
constexpr std::int32_t kIdCancel = 2;
constexpr std::int32_t kIdTryAgain = 10;
constexpr std::int32_t kIdContinue = 11;
// Updates nobody takes are kept up to this many, and up to this many bytes of their paths (one
// message may hold a path of nearly 64 KiB); a server that sends more loses the rest.
constexpr std::size_t kMaxPendingUpdates = 16384;
constexpr std::size_t kMaxPendingUpdateBytes = std::size_t{16} << 20;

std::int64_t now() { return static_cast<std::int64_t>(platform::queryPerformanceCounter()); }

std::uint32_t sumMs(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{a} + b, std::numeric_limits<std::uint32_t>::max()));
}
} // namespace

AssetClient::ReconnectBackOff::ReconnectBackOff(const WaitLimits& limits)
    : shortestMs_(limits.retryPauseMinMs), longestMs_(std::max(limits.retryPauseMaxMs, limits.retryPauseMinMs)),
      healthyTicks_(static_cast<std::int64_t>(std::uint64_t{limits.healthyConnectionMs} *
                                              platform::queryPerformanceFrequency() / 1000)),
      pauseMs_(limits.retryPauseMinMs) {}

void AssetClient::ReconnectBackOff::connected(std::int64_t ticks) {
    connectedAt_ = ticks;
    healthy_ = false;
}

std::uint32_t AssetClient::ReconnectBackOff::ended(std::int64_t ticks) {
    const bool stayedUp = ticks - connectedAt_ >= healthyTicks_;
    if (stayedUp)
        resetsInARow_ = 0;
    if (healthy_ || stayedUp)
        pauseMs_ = shortestMs_;
    healthy_ = false;
    return ++resetsInARow_;
}

std::uint32_t AssetClient::ReconnectBackOff::nextPauseMs() {
    const std::uint32_t pause = pauseMs_;
    pauseMs_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{pauseMs_} * 2, longestMs_));
    pauses.fetch_add(1, std::memory_order_relaxed);
    if (pause > longestPauseMs.load(std::memory_order_relaxed))
        longestPauseMs.store(pause, std::memory_order_relaxed);
    return pause;
}

void AssetClient::pipeThreadFunc() {
    std::vector<std::uint8_t> pipeBuffer(AssetPipe::kMessageBufferSize);
    while (!waits_.closing() && !conversionDisabled_) {
        ++connectAttempts_;
        const bool wasOpen = pipe_.isOpen();
        if (!ensureConnected()) {
            // A connection given up because the client is being destroyed is no failure to ask
            // about (nor one to end an unattended process for).
            if (configuration_.launchServer && !waits_.closing())
                askAfterFailedConnection();
        } else if (pipe_.isOpen()) {
            if (!wasOpen)
                backOff_.connected(now());
            serveConnection(pipeBuffer);
            if (pipe_.isOpen())
                continue;
        }
        // No connection this turn (none to be had, the last one ended, or the server is locked):
        // pause before the next attempt, longer each time until a connection is healthy, so that
        // the thread never spins, whatever the server does; shutdown ends the pause.
        if (waits_.closing() || conversionDisabled_)
            break;
        const std::uint32_t pauseMs = backOff_.nextPauseMs();
        waits_.wait(
            ClientWaits::Kind::Pause, pauseMs, [this](std::uint32_t ms) { return shutdownEvent_.wait(ms); }, pauseMs);
    }
    resetConnection(true);
}

void AssetClient::askAfterFailedConnection() {
    if (unattended_) {
        ASSET_LOG(ZQ::LogLevel::ERROR, "Could not connect to asset server. Terminating.\n");
        platform::exitProcess(kExitCodeFailure);
        disableConversion(); // only reached when the exit was refused
        return;
    }
    // Nobody can see the dialog here; without a scripted answer it takes Continue, the one choice
    // that neither ends the application nor asks again at once.
    const std::int32_t answer =
        platform::dialogs::runModal("ReduvIruridar",
                                    "Could not connect to an asset server.\n\nCancel: Terminate application.\nTry "
                                    "Again: Reattempt connection.\nContinue: Continue without asset server. Assets "
                                    "may load incorrectly.\n")
            .value_or(kIdContinue);
    if (answer == kIdTryAgain)
        return;
    if (answer == kIdCancel)
        platform::exitProcess(kExitCodeFailure);
    disableConversion(); // Continue, or a refused exit
}

void AssetClient::serveConnection(std::vector<std::uint8_t>& pipeBuffer) {
    readyEvent_.set();
    bool broken = false;
    const std::array<platform::WaitItem, 3> items = {platform::WaitItem::readable(pipe_),
                                                     platform::WaitItem::of(requestSemaphore_),
                                                     platform::WaitItem::of(shutdownEvent_)};
    for (;;) {
        // Conversion switched off (by any thread) ends the connection at the next turn, and the
        // thread's final reset then releases every waiter.
        if (conversionDisabled_)
            break;
        // Unanswered requests are re-sent once they are a second old, whatever woke the thread:
        // a server that talks without pause never lets the wait run out.
        requeueOverdueRequests();
        std::uint32_t woken = platform::kWaitTimedOut;
        // The shutdown event is one of the items: the turn needs no slices.
        const ClientWaits::End end = waits_.wait(
            ClientWaits::Kind::Turn, kTurnTimeoutMs,
            [&](std::uint32_t ms) {
                woken = platform::waitForAny(items, ms);
                return woken != platform::kWaitTimedOut;
            },
            kTurnTimeoutMs);
        if (end == ClientWaits::End::ShutDown || woken == 2 || conversionDisabled_)
            break;
        if (woken == 0) {
            const platform::MessagePipe::Result result = pipe_.read(pipeBuffer.data(), pipeBuffer.size(), 0);
            if (result.error == platform::kErrorWaitTimeout)
                continue; // nothing after all
            if (result.error != 0) {
                if (result.error != platform::kErrorBrokenPipe)
                    ASSET_LOG(ZQ::LogLevel::ERROR,
                              "XJ::AssetClient::pipeThreadFunc: Overlapped ReadFile failed. Code: %d\n",
                              static_cast<int>(result.error));
                broken = true;
                break;
            }
            // Only a well-formed message makes the connection healthy: any read would let a server
            // that sends a byte and breaks have the client reconnect without pause.
            if (handlePipeMessage(pipeBuffer.data(), result.bytes))
                backOff_.delivered();
            return;
        }
        if (woken == 1) {
            if (!sendQueuedRequest()) {
                broken = !waits_.closing(); // a write given up at shutdown is no broken connection
                break;
            }
            continue;
        }
        if (woken == platform::kWaitTimedOut)
            continue;
        ASSET_LOG(ZQ::LogLevel::ERROR, "AssetClient::clientThreadFunc: WAIT_FAILED (GetLastError = %d)\n", errno);
        broken = true;
        break;
    }
    if (broken) {
        // A server that breaks every connection soon, whatever it says first, would fill the log:
        // the resets of a run (until a connection stays up) are logged at the 1st, 2nd, 4th, 8th ...
        const std::uint32_t inARow = backOff_.ended(now());
        if (inARow <= 1)
            ASSET_LOG(ZQ::LogLevel::WARNING, "Problem with Asset Pipe connection detected, resetting.\n");
        else if ((inARow & (inARow - 1)) == 0)
            ASSET_LOG(ZQ::LogLevel::WARNING,
                      "Problem with Asset Pipe connection detected, resetting (%u connections in a row ended before "
                      "one stayed up).\n",
                      inARow);
        resetConnection(false);
    }
}

bool AssetClient::sendQueuedRequest() {
    std::array<std::uint8_t, AssetPipe::kRequestBufferSize> buffer;
    std::size_t size = 0;
    {
        std::lock_guard lock(requestMutex_);
        if (requestQueue_.empty())
            return true; // a count left over from a queue emptied by a final reset
        const AssetPipe::ClientRequest& request = requestQueue_.front();
        const auto pending = pendingRequests_.find(RequestKey{request.type, request.text});
        if (pending != pendingRequests_.end())
            pending->second->sentTime = now();
        const bool serialized = AssetPipe::serializeClientRequest(request, buffer, size);
        requestQueue_.pop_front();
        if (!serialized)
            return true; // refused and logged; the connection is fine
    }
    return AssetPipe::writeOverlappedPipe(pipe_, buffer.data(), size, limits_.writeTimeoutMs, &waits_);
}

void AssetClient::requeueOverdueRequests() {
    std::lock_guard lock(requestMutex_);
    const std::int64_t current = now();
    const auto second = static_cast<std::int64_t>(platform::queryPerformanceFrequency());
    for (const auto& [key, event] : pendingRequests_) {
        if (current - event->sentTime < second)
            continue;
        event->sentTime = current; // queued once until it has been sent and another second passed
        requestQueue_.push_back(AssetPipe::ClientRequest{key.type, key.text, true});
        requestSemaphore_.release();
    }
}

bool AssetClient::handlePipeMessage(const void* data, std::size_t size) {
    AssetPipe::ServerMessage message;
    if (!AssetPipe::parseServerMessage(data, size, message))
        return false;
    // Sets and removes the pending entry of `key`, when there is one, after `fill` has written
    // the answer into its event.
    const auto answer = [this](const RequestKey& key, const auto& fill) {
        std::lock_guard lock(requestMutex_);
        const auto found = pendingRequests_.find(key);
        if (found == pendingRequests_.end())
            return; // not waited for, or answered already
        ClientRequestEvent* pEvent = found->second.get();
        XJ_ASSERT(pEvent != nullptr);
        if (pEvent == nullptr)
            return;
        fill(*pEvent);
        pEvent->set();
        pendingRequests_.erase(found);
    };
    std::visit(
        [&](auto& received) {
            using Kind = std::decay_t<decltype(received)>;
            if constexpr (std::is_same_v<Kind, AssetPipe::AssetResponse>) {
                answer(RequestKey{AssetPipe::ClientRequestType::ASSET_REQUEST, received.requestName},
                       [&](ClientRequestEvent& event) {
                           event.status = static_cast<std::uint32_t>(received.status);
                           event.resultPath = std::move(received.resultPath);
                       });
            } else if constexpr (std::is_same_v<Kind, AssetPipe::AssetUpdateNotice>) {
                const std::size_t bytes = received.basePath.size() + received.resourcePath.size();
                std::lock_guard lock(updatesMutex_);
                if (assetUpdates_.size() >= kMaxPendingUpdates ||
                    bytes > kMaxPendingUpdateBytes - std::min(assetUpdateBytes_, kMaxPendingUpdateBytes)) {
                    if (!updatesOverflowLogged_)
                        ASSET_LOG(ZQ::LogLevel::ERROR,
                                  "XJ::AssetClient::pipeThreadFunc: %zu asset updates wait to be taken; further "
                                  "updates are dropped\n",
                                  assetUpdates_.size());
                    updatesOverflowLogged_ = true;
                    return;
                }
                assetUpdateBytes_ += bytes;
                assetUpdates_.push_back(AssetUpdate{std::move(received.basePath), std::move(received.resourcePath),
                                                    static_cast<std::uint32_t>(received.code)});
            } else {
                const auto type =
                    static_cast<AssetPipe::ClientRequestType>(static_cast<std::int32_t>(received.requestType));
                answer(RequestKey{type, received.requestText}, [](ClientRequestEvent& event) { event.status = 0; });
            }
        },
        message);
    return true;
}

bool AssetClient::ensureConnected() {
    if (conversionDisabled_ || pipe_.isOpen())
        return true;
    if (locked_) {
        // While the server is locked no reconnection is attempted, unless a command (the LOCK
        // itself, or the UNLOCK that ends it) waits to go out: it could never be answered else.
        std::lock_guard lock(requestMutex_);
        if (requestQueue_.empty())
            return true;
    }
    if (!pipeDirectoryReported_) {
        // Once per client: why a pipe directory was passed over or refused (another user's, open
        // to others), which would otherwise show only as a failed connection.
        pipeDirectoryReported_ = true;
        std::string directory;
        std::vector<std::string> refusals;
        const std::uint32_t error = platform::pipeDirectory(directory, &refusals);
        for (const std::string& refusal : refusals)
            ASSET_LOG(error != 0 ? ZQ::LogLevel::ERROR : ZQ::LogLevel::WARNING,
                      "XJ::AssetClient: asset pipe directory %s\n", refusal.c_str());
        if (error != 0)
            ASSET_LOG(ZQ::LogLevel::ERROR,
                      "XJ::AssetClient: no private asset pipe directory (error %u); the asset server cannot be "
                      "reached\n",
                      error);
        else if (!refusals.empty())
            ASSET_LOG(ZQ::LogLevel::WARNING, "XJ::AssetClient: the asset pipe directory is %s\n", directory.c_str());
    }
    const std::u16string pipeId = generatePipeId();
    const std::optional<std::string> commandName = AssetPipe::systemNameOf(AssetPipe::makeCommandMutexName(pipeId));
    const std::optional<std::string> processName = AssetPipe::systemNameOf(AssetPipe::makeProcessMutexName(pipeId));
    if (!commandName || !processName || platform::NamedMutex::open(*commandName, commandMutex_) != 0 ||
        platform::NamedMutex::open(*processName, processMutex_) != 0)
        return false;
    return connectOrLaunch(pipeId);
}

bool AssetClient::connectToPipe(const std::u16string& pipePath) {
    platform::MessagePipe pipe;
    if (!AssetPipe::connectToPipe(pipePath, pipe, limits_.pipeBusyTimeoutMs, &waits_))
        return false;
    std::lock_guard lock(requestMutex_);
    pipe_ = std::move(pipe);
    return true;
}

bool AssetClient::connectOrLaunch(const std::u16string& pipeId) {
    const std::u16string pipePath = AssetPipe::makePipePath(pipeId);
    if (connectToPipe(pipePath))
        return true;
    // Another client may hold the process mutex while it runs the setup program and starts the
    // server: it is waited for as long as that may take. Should it take longer, this client tries
    // again after its pause rather than give the server up for good.
    const std::uint32_t mutexBoundMs = sumMs(limits_.setupTimeoutMs, limits_.serverStartTimeoutMs);
    const ClientWaits::End had = waits_.wait(ClientWaits::Kind::ProcessMutex, mutexBoundMs,
                                             [this](std::uint32_t ms) { return processMutex_.lock(ms); });
    if (had == ClientWaits::End::ShutDown)
        return false;
    if (had == ClientWaits::End::TimedOut) {
        ASSET_LOG(ZQ::LogLevel::ERROR,
                  "XJ::AssetClient::connectOrLaunch: the asset server's process mutex was not had within %u ms; "
                  "trying again\n",
                  mutexBoundMs);
        return true;
    }
    bool connected = connectToPipe(pipePath);
    if (!connected && configuration_.launchServer) {
        platform::ChildProcess server = launchDefaultAssetServer();
        // Until it opens its pipe or ends.
        const ClientWaits::End started =
            !server.isValid()
                ? ClientWaits::End::Came
                : waits_.wait(ClientWaits::Kind::ServerStart, limits_.serverStartTimeoutMs, [&](std::uint32_t ms) {
                      connected = connectToPipe(pipePath);
                      return connected || server.waitForExit(std::min(ms, 1u));
                  });
        if (started == ClientWaits::End::TimedOut) {
            // A server that lives but never opens its pipe must not hold the client (and the
            // process mutex) for ever, nor stay behind unused: it is stopped.
            ASSET_LOG(ZQ::LogLevel::ERROR,
                      "XJ::AssetClient::connectOrLaunch: the started asset server did not open its pipe within "
                      "%u ms; stopped\n",
                      limits_.serverStartTimeoutMs);
            server.kill();
        }
    }
    processMutex_.unlock();
    return connected;
}

platform::ChildProcess AssetClient::launchDefaultAssetServer() {
    const std::string& setupPath = configuration_.setupCmd;
    if (!setupPath.empty()) {
        XJ_ASSERT(setupPath == "." || FileSystem::isAbsolute(setupPath));
        // The wait for it ends with the client, which then stops it.
        const auto waitForSetup = [this](platform::ChildProcess& setup, std::uint32_t timeoutMs) {
            switch (waits_.wait(ClientWaits::Kind::SetupProgram, timeoutMs,
                                [&setup](std::uint32_t ms) { return setup.waitForExit(ms); })) {
            case ClientWaits::End::Came:
                return ProgramWait::Ended;
            case ClientWaits::End::TimedOut:
                return ProgramWait::TimedOut;
            case ClientWaits::End::ShutDown:
                break;
            }
            return ProgramWait::Abandoned;
        };
        if (FileSystem::exists(setupPath) && !shellExecuteAndWait(setupPath, "", limits_.setupTimeoutMs, waitForSetup))
            return {};
    }
    ProcessInfo info;
    if (launchProcess(FileSystem::removeExtension(configuration_.path), configuration_.params, info, false, true,
                      false) != 0)
        return {};
    return std::move(info.process);
}

void AssetClient::resetConnection(bool final) {
    std::lock_guard lock(requestMutex_);
    if (!conversionDisabled_)
        readyEvent_.reset();
    if (final) {
        requestQueue_.clear();
        for (const auto& [key, event] : pendingRequests_)
            event->set();
        pendingRequests_.clear();
        threadFinished_ = true;
    }
    pipe_.close();
    commandMutex_.close();
    processMutex_.close();
}

} // namespace XJ
