// Tavi::MaterialManager: the renderer's materials and their instances. Device creation makes the
// one instance when none exists and shut-down deletes it; for now it holds no materials.
#pragma once

#include "cstdrq/singleton.hpp"

namespace Tavi {
class MaterialManager : public Singleton<MaterialManager> {
public:
    MaterialManager() = default;
};
} // namespace Tavi
