// Tavi::EffectManager: the process-wide registry of managed effects by source name. It hands out
// one shared Tavi::ManagedEffect per effect, loading it on first request (after asking the asset
// server to convert it when an asset client is attached); it releases every effect when the
// device is lost and reloads the released ones when the device is back; and it reloads an effect
// on the main thread's next task tick when its compiled file changes on disk. The registry does not
// keep effects alive: each effect leaves it from its destructor. A first load, on any thread, joins
// the registry through the manager's first-load road (Tavi::FirstLoads): whole, and brought up to
// date with the walks that concerned it meanwhile (a change of its file, the device's objects going
// or coming back). Device creation makes the one instance when none exists and shut-down deletes
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tavi/resources/manager_registry.hpp"
#include "cstdrq/singleton.hpp"
#include "cstdrq/tasks/background_task_manager.hpp"
#include "reduviruridar/asset_pipeline/asset_client.hpp"
#include "resmgr/identifiers.hpp"
#include "resmgr/resource_modification_listener.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/resources/first_loads.hpp"

namespace Tavi {

class EffectManager final : public DeviceCallback,
                            public ResourceModificationListener,
                            public Singleton<EffectManager> {
public:
    // Reloads one effect on the main thread, when something still holds it. The task keeps no
    // pointer to the manager that queued it: it finds the effect manager when it runs, so a
    // manager deleted before the tick (render context shut down) is never reached, and a task
    // running with no manager does nothing.
    class ReloadEffectTask : public BackgroundTask {
    public:
        explicit ReloadEffectTask(ResourceID resourceId);
        void doBackgroundTask(TaskManager& manager) override;
        void doMainThreadTask(TaskManager& manager) override;

    private:
        ResourceID resourceId_;
    };

    // Made by `make` (ended by `destroy`), the manager's start and end. Listens to the resource
    // root's file changes when a resource root exists.
    using Singleton::destroy;
    using Singleton::make;
    explicit EffectManager(const Made& made, Joining&& joining = {});

    // The effect of a source path (for example "shaders/water.fx"); loaded when it is not
    // registered and `load` is set. Null when it is neither registered nor loadable.
    void get(ManagedEffectPtr& effect, const std::string& shaderPath, bool load = true);
    void get(ManagedEffectPtr& effect, ResourceID resourceId, bool load = true);
    ManagedEffectPtr get(const std::string& shaderPath, bool load = true);

    // Reloads the effects of a changed file (main thread): the registered one and the unshared ones
    // loaded from it; a first load of it in flight learns of the change.
    void reloadChanged(ResourceID resourceId);

    // Forgets an effect (from its destructor): the entry goes only when it names this effect.
    void deleteEffect(ManagedEffect* pEffect);
    // A new effect of the caller's own (not shared by id), kept until this manager's end, which
    // releases it with the shared ones; made ended when the end has begun.
    ManagedEffectPtr makeUnshared(ResourceID resourceId);

    // Reloads every effect of the manager that was loaded, registered or unshared (main thread,
    // outside a scene), asking the asset server to refresh each first when a client is attached.
    // An unshared effect not loaded yet is left to its caller's first load.
    void reloadAllEffects();

    // Asks the attached asset client, unless its conversion is off, to convert the compiled file
    // of a source path: waiting for the answer for kind 1, not for kind 0.
    void requestAsset(const std::string& shaderPath, uint32_t kind);
    // Attaches an asset client (null detaches). The manager keeps the client's counted link, not
    // the client: once the client is going, no request reaches it.
    void setAssetClient(XJ::AssetClient* assetClient);

    void deleteManagedObjects() override;
    Created createManagedObjects() override;

    // A changed ".fxo" file queues the reload of the effect of its source name for the main
    // thread; other files are ignored.
    void onResourceModified(std::string_view basePath, std::string_view resourcePath, int32_t action) override;

    size_t effectCount() const { return effects_.size(); }

private:
    friend Singleton<EffectManager>;
    ~EffectManager() override;
    // At the clear: closes the registry, naming the effects still held; they live on with their
    // holders, released by the destructor and never made again.
    void detachBorrowers();

    ManagedEffectPtr getInternal(ResourceID resourceId, bool load);
    std::shared_ptr<XJ::AssetClient::Link> assetClientLink() const;
    // The live registered effects (in the registry's order) and then the live unshared ones, each
    // with a reference: the one list every walk over this manager's effects takes (the device's
    // loss and return, the reload of all files and of a changed one), as the end releases both.
    std::vector<ManagedEffectPtr> everyEffect() const;

    ManagerRegistry<ManagedEffect> effects_{"Effect"};
    // The effects made unshared while this manager exists (each leaves from its destructor); closed
    // with the registry, under `unsharedLock_`.
    std::vector<ManagedEffect*> unshared_;
    bool unsharedClosed_ = false;
    mutable std::mutex unsharedLock_;
    // The effects still held at the clear, each with a reference, until the destructor has let
    // their compiled effects go.
    std::vector<ManagedEffectPtr> heldAtTheEnd_;
    // The first-load road; every walk that changes effects goes through it.
    FirstLoads loads_;
    // The attached client's link (null when none); set and read under `assetClientLock_`.
    std::shared_ptr<XJ::AssetClient::Link> assetClient_;
    mutable std::mutex assetClientLock_;
    // The resource root this manager listens to, if any.
    ZQResource::ListenerRegistration listening_;
};

} // namespace Tavi
