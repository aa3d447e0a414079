// Test helper: a look inside an asset client, for the tests and the message harness.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "reduviruridar/asset_pipeline/asset_client.hpp"

namespace XJ {
struct AssetClientProbe {
    static bool hasPipeThread(const AssetClient& client) { return client.pipeThread_.joinable(); }
    static std::size_t pendingCount(AssetClient& client) {
        std::lock_guard lock(client.requestMutex_);
        return client.pendingRequests_.size();
    }
    static std::uint32_t connectAttempts(const AssetClient& client) { return client.connectAttempts_.load(); }
    // A bounded wait until at least `count` threads wait for `kind` in the client.
    static bool awaitWaiting(const AssetClient& client, ClientWaits::Kind kind, std::int32_t count = 1) {
        return client.waits_.awaitWaiting(kind, count, 10000);
    }
    // Makes `key` waited for, as a blocking request would.
    static std::shared_ptr<AssetClient::ClientRequestEvent> addPending(AssetClient& client,
                                                                       const AssetClient::RequestKey& key) {
        std::lock_guard lock(client.requestMutex_);
        auto& slot = client.pendingRequests_[key];
        if (!slot)
            slot = std::make_shared<AssetClient::ClientRequestEvent>();
        return slot;
    }
    // The pipe thread's start of the configured setup program and server.
    static platform::ChildProcess launch(AssetClient& client) { return client.launchDefaultAssetServer(); }
    // The pipe thread's handling of one message from the server.
    static bool handle(AssetClient& client, const void* data, std::size_t size) {
        return client.handlePipeMessage(data, size);
    }
    // The pauses the pipe thread has taken between connection attempts, and the longest.
    static std::uint32_t pauses(const AssetClient& client) { return client.backOff_.pauses.load(); }
    static std::uint32_t longestPauseMs(const AssetClient& client) { return client.backOff_.longestPauseMs.load(); }
};
} // namespace XJ
