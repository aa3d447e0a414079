// The effect manager: the registry of managed effects, loading on first request, release and
// reload around device loss, and reloads of changed compiled files on the main thread.
#include "tavi/effects/effect_manager.hpp"

#include <vector>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "reduviruridar/asset_pipeline/asset_client.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/effects/effect_helpers.hpp"
#include "tavi_log.hpp"
#include "xj/logger.hpp"

namespace Tavi {

namespace {

// Restores the calling thread's resource-access watch flag when it goes, also on unwinding.
class AccessWatchPause {
public:
    AccessWatchPause() : saved_(ZQResource::watchAccessFromCallingThread()) {
        ZQResource::watchAccessFromCallingThread(false);
    }
    ~AccessWatchPause() { ZQResource::watchAccessFromCallingThread(saved_); }
    AccessWatchPause(const AccessWatchPause&) = delete;
    AccessWatchPause& operator=(const AccessWatchPause&) = delete;

private:
    bool saved_;
};

} // namespace

EffectManager::ReloadEffectTask::ReloadEffectTask(ResourceID resourceId) : resourceId_(resourceId) {}

void EffectManager::ReloadEffectTask::doBackgroundTask(TaskManager& /*manager*/) {}

void EffectManager::ReloadEffectTask::doMainThreadTask(TaskManager& /*manager*/) {
    const auto manager = Singleton<EffectManager>::borrow();
    if (!manager) {
        return;
    }
    const AccessWatchPause pause;
    manager->reloadChanged(resourceId_);
}

EffectManager::EffectManager(const Made& made, Joining&& joining)
    : DeviceCallback(std::move(joining), JoiningAs<EffectManager>()), Singleton(made) {
    // A renderer started without resources (tools, tests of the device side) has nothing to
    // listen to; its effects cannot be read either.
    if (const ZQResource::Borrow root = ZQResource::borrow()) {
        listening_ = root->addModificationListener(this);
    }
}

EffectManager::~EffectManager() {
    ZQ_GUARD;
    // Out of the root's listeners, when the root it joined is still there (its end empties them).
    listening_.reset();
    // Out of the device-callback walks before the registry goes.
    leaveDeviceCallbacks();
    // The effects held past the end name the render context that ends with this manager: they let
    // their compiled effects go while it exists, and are never made again.
    for (const ManagedEffectPtr& effect : heldAtTheEnd_) {
        effect->outliveManager();
    }
    heldAtTheEnd_.clear();
}

void EffectManager::detachBorrowers() {
    // An effect dropped from here on finds no manager and is in no registry: a thread still inside
    // the manager (a load on a worker) registers nothing more and finds nothing.
    effects_.close(&heldAtTheEnd_);
    // The unshared effects still held are kept the same way and named with the same text.
    std::vector<ResourceID> held;
    {
        const std::lock_guard lock(unsharedLock_);
        for (ManagedEffect* effect : unshared_) {
            if (effect->incRefIfNotZero()) {
                heldAtTheEnd_.emplace_back(effect, true);
                held.push_back(effect->resourceId());
            }
        }
        unshared_.clear();
        unsharedClosed_ = true;
    }
    for (const ResourceID id : held) {
        reportStillInUseAtTheEnd("Effect", id);
    }
}

ManagedEffectPtr EffectManager::makeUnshared(ResourceID resourceId) {
    ManagedEffectPtr effect(new ManagedEffect(resourceId));
    const std::lock_guard lock(unsharedLock_);
    if (unsharedClosed_) {
        // Too late to be released by this manager's end: it compiles nothing.
        effect->managerEnded_ = true;
    } else {
        unshared_.push_back(effect.get());
    }
    return effect;
}

void EffectManager::get(ManagedEffectPtr& effect, const std::string& shaderPath, bool load) {
    RQ_ASSERT(!shaderPath.empty());
    effect = getInternal(resmgr::getResourceId(shaderPath.c_str(), shaderPath.size()), load);
}

void EffectManager::get(ManagedEffectPtr& effect, ResourceID resourceId, bool load) {
    effect = getInternal(resourceId, load);
}

ManagedEffectPtr EffectManager::get(const std::string& shaderPath, bool load) {
    ManagedEffectPtr effect;
    get(effect, shaderPath, load);
    return effect;
}

ManagedEffectPtr EffectManager::getInternal(ResourceID resourceId, bool load) {
    ZQ_GUARD;
    ManagedEffectPtr found = effects_.find(resourceId);
    if (found || !load) {
        return found;
    }
    const std::string path = resmgr::getResourcePath(resourceId);
    // Announced before the file is asked for or read: a change reported from here on reaches it.
    FirstLoads::Ticket ticket = loads_.begin(path);
    requestAsset(path, 1);
    ManagedEffectPtr created(new ManagedEffect(resourceId));
    if (!created->load()) {
        TAVI_LOG_IN("Other", ASSET, "EffectManager::get - unable to load %s\n", path.c_str());
        return nullptr;
    }
    for (;;) {
        ManagedEffectPtr registered;
        const FirstLoads::Missed missed =
            loads_.joinOrMissed(ticket, [&] { registered = effects_.insert(resourceId, created.get()); });
        if (!missed) {
            // Another thread's effect, when it registered one first; ours then goes with `created`.
            // None on a manager whose end has closed the registry (the caller's borrow was taken
            // before the end began): ours goes here, while the end still waits for that borrow.
            if (!registered) {
                TAVI_LOG_IN("Other", WARNING, "EffectManager::get - the manager has ended; %s is not handed out\n",
                            path.c_str());
            }
            return registered;
        }
        // The effect is still this thread's own: no walk and no other thread reaches it, and no
        // context names it, so its release holds no recording (this thread may be inside one).
        if (missed.release) {
            created->releaseOwn();
            continue;
        }
        // Loaded again as it is now; a file that no longer loads leaves the last good version, as
        // a reload does.
        ManagedEffectPtr again(new ManagedEffect(resourceId));
        if (again->load()) {
            created = std::move(again);
        }
    }
}

void EffectManager::reloadChanged(ResourceID resourceId) {
    ZQ_GUARD;
    std::vector<ManagedEffectPtr> effects;
    loads_.walk(FirstLoads::Walk::FILE, resmgr::getResourcePath(resourceId), [&] { effects = everyEffect(); });
    // The registered effect of the file and the unshared ones made of it alike.
    for (const ManagedEffectPtr& effect : effects) {
        if (effect->resourceId() == resourceId) {
            effect->reloadIfLoaded();
        }
    }
}

void EffectManager::deleteEffect(ManagedEffect* pEffect) {
    RQ_ASSERT(pEffect);
    effects_.erase(pEffect->resourceId(), pEffect);
    const std::lock_guard lock(unsharedLock_);
    std::erase(unshared_, pEffect);
}

void EffectManager::setAssetClient(XJ::AssetClient* assetClient) {
    std::lock_guard lock(assetClientLock_);
    assetClient_ = assetClient != nullptr ? assetClient->link() : nullptr;
}

std::shared_ptr<XJ::AssetClient::Link> EffectManager::assetClientLink() const {
    std::lock_guard lock(assetClientLock_);
    return assetClient_;
}

void EffectManager::requestAsset(const std::string& shaderPath, uint32_t kind) {
    const std::shared_ptr<XJ::AssetClient::Link> link = assetClientLink();
    if (link == nullptr) {
        return;
    }
    const XJ::AssetClient::Link::Use client(*link);
    if (!client || client->isConversionDisabled()) {
        return;
    }
    // No name without a render context (its end has begun): nothing to ask for.
    if (const std::string compiled = EffectHelpers::fxoName(shaderPath); !compiled.empty()) {
        client->requestAsset(compiled, kind == 1);
    }
}

std::vector<ManagedEffectPtr> EffectManager::everyEffect() const {
    // Taken under the locks and used after them: work on an effect (and the drop of the last
    // reference, which erases its entry) then never runs under either.
    std::vector<ManagedEffectPtr> effects;
    effects_.for_each([&effects](const ResourceID&, ManagedEffect* effect) {
        if (effect->incRefIfNotZero()) {
            effects.emplace_back(effect, true);
        }
    });
    const std::lock_guard lock(unsharedLock_);
    for (ManagedEffect* effect : unshared_) {
        if (effect->incRefIfNotZero()) {
            effects.emplace_back(effect, true);
        }
    }
    return effects;
}

void EffectManager::reloadAllEffects() {
    ZQ_GUARD;
    std::vector<ManagedEffectPtr> effects;
    loads_.walk(FirstLoads::Walk::ALL_FILES, {}, [&] { effects = everyEffect(); });
    // Each request finds out for itself whether a client is attached and converting.
    for (const ManagedEffectPtr& effect : effects) {
        requestAsset(resmgr::getResourcePath(effect->resourceId()), 0);
    }
    for (const ManagedEffectPtr& effect : effects) {
        effect->reloadIfLoaded();
    }
}

void EffectManager::deleteManagedObjects() {
    std::vector<ManagedEffectPtr> effects;
    loads_.walk(FirstLoads::Walk::DEVICE_GONE, {}, [&] { effects = everyEffect(); });
    for (const ManagedEffectPtr& effect : effects) {
        effect->release();
    }
}

DeviceCallback::Created EffectManager::createManagedObjects() {
    std::vector<ManagedEffectPtr> effects;
    loads_.walk(FirstLoads::Walk::DEVICE_BACK, {}, [&] { effects = everyEffect(); });
    for (const ManagedEffectPtr& effect : effects) {
        effect->reloadIfReleased();
    }
    // Each effect keeps its own answer (a refused one is reloaded by its next use).
    return Created::SETTLED;
}

void EffectManager::onResourceModified(std::string_view /*basePath*/, std::string_view resourcePath,
                                       int32_t /*action*/) {
    if (ZQResource::getExtension(resourcePath) != "fxo") {
        return;
    }
    const std::string compiledName(resourcePath);
    TAVI_LOG_IN("Other", TRACE, "EffectManager: modified '%s'\n", compiledName.c_str());
    const std::string sourceName = EffectHelpers::fxName(compiledName);
    const ResourceID id = resmgr::getResourceId(sourceName.c_str(), sourceName.size());
    // The reload waits for the main thread's tick of the general task manager; with none, nothing
    // ticks, and the notice is dropped.
    const auto tasks = Singleton<BgTaskManager>::borrow();
    if (!tasks) {
        TAVI_LOG_IN("Other", INFO, "EffectManager: no background task manager; '%s' is not reloaded\n",
                    compiledName.c_str());
        return;
    }
    tasks->addMainThreadTask(SmartPointer<BackgroundTask>(new ReloadEffectTask(id)));
}

} // namespace Tavi
