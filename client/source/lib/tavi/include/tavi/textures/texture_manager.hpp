// Tavi::TextureManager: the renderer's textures by resource id. Device creation makes the one
// instance through `init` when none exists and shut-down takes it down through `fini`; for now it
// holds no textures.
#pragma once

#include "cstdrq/singleton.hpp"

namespace Tavi {
class TextureManager : public Singleton<TextureManager> {
public:
    TextureManager() = default;

    // Makes the instance; there must be none.
    static void init() { new TextureManager(); }
    // Deletes the instance; there must be one.
    static void fini() { delete &instance(); }
};
} // namespace Tavi
