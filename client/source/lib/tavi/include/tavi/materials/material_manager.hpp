// Tavi::MaterialManager: the renderer's registry of materials and of the material information of
// each effect. Device creation makes the one instance when none exists and shut-down deletes it;
// every material, instance and information must be gone by then (checked, fatal otherwise). The
// maps do not keep their objects alive: materials and infos leave them from their destructors.
// The live counters of the material system are published as watchers under "Material".
//
// Any thread may create materials and ask for infos. Each map has its own reader-writer lock and
// no lock is held while a material or an info is built, so two threads may build the same one at
// once; the map keeps the first registered. Only what was built from the effect's compiled content
// as it still is (MaterialToEffectInfo::isCurrent) is registered and handed out again: an info or
// material made while the effect is empty serves its caller alone, and one overtaken by a reload
// or release is replaced by the next one built.
#pragma once

#include <string>

#include "tavi/resources/manager_registry.hpp"
#include "cstdrq/singleton.hpp"
#include "cstdrq/smartpointer.hpp"
#include "cstdrq/watcher.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/effects/managed_effect.hpp"

namespace Tavi {

class Material;
class MaterialToEffectInfo;

class MaterialManager final : public Singleton<MaterialManager> {
public:
    // Made by `make` (ended by `destroy`), the manager's start and end.
    using Singleton::destroy;
    using Singleton::make;
    explicit MaterialManager(const Made& made);
    MaterialManager(const MaterialManager&) = delete;
    MaterialManager& operator=(const MaterialManager&) = delete;

    // The material of a material file: the registered one while it lives, else one built from the
    // file's prototype and its effect and registered. Null when the prototype, the effect or the
    // material cannot be had; with `failureIsFatal` that ends the process with the reason.
    SmartPointer<Material> create(const std::string& path, bool failureIsFatal);
    SmartPointer<Material> create(ResourceID id, bool failureIsFatal);
    // A new material of the effect (consumed) with the effect's defaults, not registered; null for
    // a null effect or one whose information cannot be built.
    SmartPointer<Material> create(SmartPointer<ManagedEffect>&& effect);
    // The information of the effect (consumed): the registered one while it lives, else a new one
    // that is registered when it could be built; null otherwise.
    SmartPointer<MaterialToEffectInfo> getEffectInfo(SmartPointer<ManagedEffect>&& effect);

    // Remove the entry of the id only when it names exactly this object.
    void remove(ResourceID id, const Material* material);
    void remove(ResourceID id, const MaterialToEffectInfo* info);

private:
    friend Singleton<MaterialManager>;
    ~MaterialManager();
    // At the clear: closes both registries, naming the materials and informations still held
    // (they live on with their holders).
    void detachBorrowers();

    ManagerRegistry<MaterialToEffectInfo> m_effectInfoMap{"Material information"};
    ManagerRegistry<Material> m_materialMap{"Material"};
    // The counters' watchers as this manager published them; its end withdraws these and nothing
    // else of their directory.
    Watchers::Published m_counterWatchers[3];
};
} // namespace Tavi
