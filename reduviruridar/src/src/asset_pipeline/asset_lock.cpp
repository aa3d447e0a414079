#include "reduviruridar/asset_pipeline/asset_lock.hpp"

#include <cstddef>

#include "reduviruridar/asset_pipeline/asset_client.hpp"
#include "xj/hooks.hpp"

namespace XJ {
// The client is looked up once: a lock unlocks the client it locked, even when another client
// has been registered meanwhile.
AssetLock::AssetLock() : client_(AssetClient::registeredClient()) {
    AssetClient* const s_pAssetClient_ = client_;
    XJ_ASSERT(s_pAssetClient_ != NULL);
    if (client_ != nullptr)
        taken_ = client_->lock();
}

AssetLock::~AssetLock() {
    AssetClient* const s_pAssetClient_ = client_;
    XJ_ASSERT(s_pAssetClient_ != NULL);
    if (client_ != nullptr && taken_)
        client_->unlock();
}

bool AssetLock::isServerLocked() {
    const AssetClient* const client = AssetClient::registeredClient();
    return client != nullptr && client->isLocked();
}
} // namespace XJ
