#include "reduviruridar/asset_pipeline/asset_lock.hpp"

#include <cstddef>

#include "reduviruridar/asset_pipeline/asset_client.hpp"
#include "xj/hooks.hpp"

namespace XJ {
// The client is looked up once: a lock unlocks the client it locked, even when another client
// has been registered meanwhile. It keeps the client's link, never the client: a client that is
// going or gone is not reached.
AssetLock::AssetLock() : link_(AssetClient::registeredLink()) {
    const AssetClient::Link* const s_pAssetClient_ = link_.get();
    XJ_ASSERT(s_pAssetClient_ != NULL);
    if (link_ == nullptr)
        return;
    const AssetClient::Link::Use client(*link_);
    if (client)
        taken_ = client->lock();
}

AssetLock::~AssetLock() {
    const AssetClient::Link* const s_pAssetClient_ = link_.get();
    XJ_ASSERT(s_pAssetClient_ != NULL);
    if (link_ == nullptr || !taken_)
        return;
    const AssetClient::Link::Use client(*link_);
    if (client)
        client->unlock();
}

bool AssetLock::isServerLocked() {
    const std::shared_ptr<AssetClient::Link> link = AssetClient::registeredLink();
    if (link == nullptr)
        return false;
    const AssetClient::Link::Use client(*link);
    return client && client->isLocked();
}
} // namespace XJ
