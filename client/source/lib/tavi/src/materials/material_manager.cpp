// The material manager's infos by effect and the making of unregistered materials of an effect.
#include "tavi/materials/material_manager.hpp"

#include "tavi/materials/material.hpp"
#include "tavi/materials/material_to_effect_info.hpp"

namespace Tavi {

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
    if (SmartPointer<MaterialToEffectInfo> found = m_effectInfoMap.find(id)) {
        return found;
    }
    SmartPointer<MaterialToEffectInfo> info(new MaterialToEffectInfo());
    if (!info->createFromEffect(SmartPointer<ManagedEffect>(held))) {
        return nullptr;
    }
    // When another thread registered a live info first, the map keeps that one and this caller
    // still uses its own.
    m_effectInfoMap.insert(id, info.get());
    return info;
}

void MaterialManager::remove(ResourceID id, const Material* material) { m_materialMap.erase(id, material); }

void MaterialManager::remove(ResourceID id, const MaterialToEffectInfo* info) { m_effectInfoMap.erase(id, info); }

} // namespace Tavi
