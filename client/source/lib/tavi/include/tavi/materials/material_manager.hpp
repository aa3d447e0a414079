// Tavi::MaterialManager: the renderer's registry of materials and of the material information of
// each effect. Device creation makes the one instance when none exists and shut-down deletes it.
// The maps do not keep their objects alive: materials and infos leave them from their destructors.
#pragma once

#include "cstdrq/resource_map.hpp"
#include "cstdrq/singleton.hpp"
#include "cstdrq/smartpointer.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/effects/managed_effect.hpp"

namespace Tavi {

class Material;
class MaterialToEffectInfo;

class MaterialManager : public Singleton<MaterialManager> {
public:
    MaterialManager() = default;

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
    ResourceMap<ResourceID, MaterialToEffectInfo> m_effectInfoMap;
    ResourceMap<ResourceID, Material> m_materialMap;
};
} // namespace Tavi
