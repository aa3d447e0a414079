#include "reduviruridar/asset_pipeline/asset_lock.hpp"

#include <cstddef>

#include "reduviruridar/asset_pipeline/asset_client.hpp"
#include "xj/hooks.hpp"

namespace XJ {
AssetLock::AssetLock() {
    AssetClient* const s_pAssetClient_ = AssetClient::registeredClient();
    XJ_ASSERT(s_pAssetClient_ != NULL);
    if (s_pAssetClient_ != nullptr)
        s_pAssetClient_->lock();
}

AssetLock::~AssetLock() {
    AssetClient* const s_pAssetClient_ = AssetClient::registeredClient();
    XJ_ASSERT(s_pAssetClient_ != NULL);
    if (s_pAssetClient_ != nullptr)
        s_pAssetClient_->unlock();
}

bool AssetLock::isServerLocked() {
    const AssetClient* const client = AssetClient::registeredClient();
    return client != nullptr && client->isLocked();
}
} // namespace XJ
