// Tavi::TextureManager: the renderer's registry of textures by resource id. Device creation makes
// the one instance through `init` when none exists and shut-down takes it down through `fini`.
// Textures register themselves when they are made and leave when they are destroyed
// (Tavi::BaseTexture::addToManager and delFromManager); the registry holds plain pointers and
// never extends a texture's life. A texture is keyed by its resource path without the extension
// and by whether it lives in system memory, so the same path may be registered twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "cstdrq/singleton.hpp"
#include "texture_conversion/texture_detail_level_manager.hpp"

namespace Tavi {

class BaseTexture;
class ManagedTexture;

class TextureManager : public Singleton<TextureManager> {
public:
    // The registry key: a view of the resource path without its extension (inside the texture's
    // own resource id), its length, and 1 when the texture's pool is STAGING.
    struct TextureID {
        const char* path = nullptr;
        std::size_t length = 0;
        uint32_t systemMemory = 0;

        // 64-bit FNV-1a over the lower-cased characters (the flag does not enter it); keys are equal
        // when their flags and lengths are and their characters are without regard to ASCII case.
        struct Traits {
            std::size_t operator()(const TextureID& id) const;
            bool operator()(const TextureID& a, const TextureID& b) const;
        };

        static TextureID of(const BaseTexture& texture);
    };

    using TextureMap = std::unordered_map<TextureID, BaseTexture*, TextureID::Traits, TextureID::Traits>;

    // Read access to the registry; the manager's lock is held until the context goes.
    class TextureMapContext {
    public:
        const TextureMap& map() const { return map_; }

    private:
        friend class TextureManager;
        TextureMapContext(std::shared_mutex& lock, const TextureMap& map) : lock_(lock), map_(map) {}

        std::unique_lock<std::shared_mutex> lock_;
        const TextureMap& map_;
    };

    TextureManager();
    // Logs every texture still registered.
    ~TextureManager();

    // Makes the instance; there must be none.
    static void init() { new TextureManager(); }
    // Deletes the instance; there must be one.
    static void fini() { delete &instance(); }

    // Registration of a texture under its key, and its removal; both do nothing while no instance
    // exists. A key already taken is replaced (with a WARNING); a texture whose key points at
    // another texture is not removed (with a WARNING).
    static void add(BaseTexture* texture);
    static void del(BaseTexture* texture);

    TextureMapContext getTextureMapContext();

    // The detail levels of texture paths, loaded from the configured rule set when first asked.
    TextureDetailLevelManager& detailLevelManager();
    // Told by a managed texture after each finished load, on the thread that finished it.
    void onTextureReloaded(ManagedTexture* texture);

private:
    void addInternal(BaseTexture* texture);
    void delInternal(BaseTexture* texture);

    TextureMap registry_;
    std::shared_mutex lock_;
    TextureDetailLevelManager detailLevelManager_;
    std::once_flag detailLevelsLoaded_;
};

} // namespace Tavi
