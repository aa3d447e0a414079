// AssetLock: locks the asset server of the process's registered asset client for the duration of
// a block. Locks nest and may overlap on several threads: the client sends LOCK when the first is
// made (and returns once the server has acknowledged it) and UNLOCK when the last is gone. A lock
// whose LOCK was not acknowledged (no server, no answer in time, conversion off, the client going)
// is not taken: `taken` says so and its end unlocks nothing. A lock keeps its client's counted
// link, not the client: a lock made while the client is being destroyed takes nothing, and a lock
// that ends after its client has gone unlocks nothing.
#pragma once

#include <memory>

#include "reduviruridar/asset_pipeline/asset_client.hpp"

namespace XJ {

class AssetLock {
public:
    // A registered client is required (assertion). The client registered when the lock is made is
    // the one it unlocks, whichever client is registered when it goes.
    AssetLock();
    ~AssetLock();
    AssetLock(const AssetLock&) = delete;
    AssetLock& operator=(const AssetLock&) = delete;

    // Whether the server acknowledged this lock (or was locked already by this client).
    bool taken() const { return taken_; }

    // Whether the registered client's server is locked; false without a client.
    static bool isServerLocked();

private:
    std::shared_ptr<AssetClient::Link> link_;
    bool taken_ = false;
};
} // namespace XJ
