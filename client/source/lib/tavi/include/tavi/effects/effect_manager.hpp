// Tavi::EffectManager: the renderer's effects by path, loaded on first request and reloaded when
// their files change. Device creation makes the one instance when none exists and shut-down
// deletes it; for now it holds no effects.
#pragma once

#include "cstdrq/singleton.hpp"

namespace Tavi {
class EffectManager : public Singleton<EffectManager> {
public:
    EffectManager() = default;
};
} // namespace Tavi
