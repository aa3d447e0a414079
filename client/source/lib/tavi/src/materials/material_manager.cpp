// The material manager: materials by their files' ids, infos by effect, the watchers of the live
// counters and the leak checks at shut-down.
#include "tavi/materials/material_manager.hpp"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>

#include "cstdrq/rq_assert.hpp"
#include "cstdrq/watcher.hpp"
#include "platform/ends_at_exit.hpp"
#include "resmgr/prototype_requests.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/effects/effect_manager.hpp"
#include "tavi/materials/material.hpp"
#include "tavi/materials/material_to_effect_info.hpp"
#include "tavi/prototypes/material_loader.hpp"
#include "tavi/prototypes/material_prototype.hpp"

namespace Tavi {
namespace {

// The prototype of the id (not reloaded) handed to `use` under the resource root's prototype
// mutex: a reload on another thread frees a record, so none is used after the unlock.
template <typename Use>
auto withPrototype(ResourceID id, Use use) {
    return resmgr::withPrototype<MaterialPrototype>(id, false, use);
}

} // namespace

MaterialManager::MaterialManager(const Made& made) : Singleton(made) {
    // The counters live as long as the process; their watchers' link ends at its end.
    // (A watcher link's end is its exit road: it waits for the reads under way and cuts off the rest.)
    RQ_ENDS_AT_EXIT(static Watchers::WatcherLink counters);
    m_counterWatchers[0] = Watchers::addDataWatcher("Material/Total MaterialToEffectInfos", g_totalEffectInfos,
                                                    counters, Watchers::WT_READ_ONLY);
    m_counterWatchers[1] =
        Watchers::addDataWatcher("Material/Total Materials", g_totalMaterials, counters, Watchers::WT_READ_ONLY);
    m_counterWatchers[2] = Watchers::addDataWatcher("Material/Total MaterialInstances", g_totalMaterialInstances,
                                                    counters, Watchers::WT_READ_ONLY);
}

MaterialManager::~MaterialManager() {
    // The live counters stay above zero while materials held across the end live on.
    for (Watchers::Published& published : m_counterWatchers)
        published.withdraw();
}

void MaterialManager::detachBorrowers() {
    // A material or an information dropped from here on finds no manager and is in no registry;
    // nothing enters either registry afterwards.
    m_materialMap.close();
    m_effectInfoMap.close();
}

SmartPointer<Material> MaterialManager::create(const std::string& path, bool failureIsFatal) {
    return create(resmgr::getResourceId(path.c_str(), path.size()), failureIsFatal);
}

SmartPointer<Material> MaterialManager::create(ResourceID id, bool failureIsFatal) {
    if (SmartPointer<Material> found = m_materialMap.find(id); found && found->info()->isCurrent()) {
        return found;
    }
    const std::optional<ResourceID> effectId = withPrototype(id, [](const MaterialPrototype* proto) {
        std::optional<ResourceID> effect;
        if (proto != nullptr) {
            effect.emplace();
            std::memcpy(&*effect, reinterpret_cast<const uint8_t*>(proto) + offsetof(MaterialPrototype, fxPathId),
                        sizeof(ResourceID));
        }
        return effect;
    });
    if (!effectId) {
        if (failureIsFatal) {
            CRITICAL_MSG("MaterialManager: Failed to load prototype \"%s\"\n", resmgr::getResourcePath(id).c_str());
        }
        return nullptr;
    }
    ManagedEffectPtr effect;
    if (const auto effects = EffectManager::borrow()) {
        effects->get(effect, *effectId, true);
    }
    if (!effect) {
        if (failureIsFatal) {
            CRITICAL_MSG("MaterialManager: Failed to load effect for \"%s\"\n", resmgr::getResourcePath(id).c_str());
        }
        return nullptr;
    }
    SmartPointer<Material> material = create(std::move(effect));
    // The record is asked for again to be read under the mutex; a reload meanwhile may have
    // replaced it (or failed), and then the new state counts.
    const bool loaded = material && withPrototype(id, [&](const MaterialPrototype* proto) {
                            if (proto == nullptr) {
                                return false;
                            }
                            // A record of the binary database may lie unaligned in its image.
                            MaterialPrototype record;
                            std::memcpy(static_cast<void*>(&record), proto, sizeof(record));
                            return material->load(id, record);
                        });
    if (!loaded) {
        material = nullptr;
        if (failureIsFatal) {
            CRITICAL_MSG("MaterialManager: Failed to create material \"%s\"\n", resmgr::getResourcePath(id).c_str());
        }
        return nullptr;
    }
    // A material laid out by an info that is not current (its effect empty, or reloaded since) is
    // this caller's alone. When another thread registered a current material of the id first,
    // that one is the result and the one made here goes. None once the manager's end has closed
    // the registry.
    if (!material->info()->isCurrent()) {
        return material;
    }
    return m_materialMap.insert(id, material.get(),
                                [](const Material& registered) { return registered.info()->isCurrent(); });
}

SmartPointer<Material> MaterialManager::create(SmartPointer<ManagedEffect>&& effect) {
    SmartPointer<MaterialToEffectInfo> info = getEffectInfo(std::move(effect));
    if (!info) {
        return nullptr;
    }
    return SmartPointer<Material>(new Material(std::move(info)));
}

SmartPointer<MaterialToEffectInfo> MaterialManager::getEffectInfo(SmartPointer<ManagedEffect>&& effect) {
    const SmartPointer<ManagedEffect> held = std::move(effect);
    if (!held) {
        return nullptr;
    }
    const ResourceID id = held->resourceId();
    if (SmartPointer<MaterialToEffectInfo> found = m_effectInfoMap.find(id); found && found->isCurrent()) {
        return found;
    }
    SmartPointer<MaterialToEffectInfo> info(new MaterialToEffectInfo());
    if (!info->createFromEffect(SmartPointer<ManagedEffect>(held))) {
        return nullptr;
    }
    // Only an info of the effect's compiled content as it is now is shared: one built while the
    // effect was empty, or overtaken by a reload meanwhile, serves this caller alone. When another
    // thread registered a current info first, the map keeps that one and this caller still uses
    // its own. None once the manager's end has closed the registry.
    if (info->isCurrent() && !m_effectInfoMap.insert(id, info.get(), [](const MaterialToEffectInfo& registered) {
            return registered.isCurrent();
        })) {
        return nullptr;
    }
    return info;
}

void MaterialManager::remove(ResourceID id, const Material* material) { m_materialMap.erase(id, material); }

void MaterialManager::remove(ResourceID id, const MaterialToEffectInfo* info) { m_effectInfoMap.erase(id, info); }

} // namespace Tavi
