// Tavi::GeometryManager: the renderer's geometry data by resource. Device creation makes the one
// instance when none exists and shut-down deletes it; for now it holds no geometry.
#pragma once

#include "cstdrq/singleton.hpp"

namespace Tavi {
class GeometryManager : public Singleton<GeometryManager> {
public:
    GeometryManager() = default;
};
} // namespace Tavi
