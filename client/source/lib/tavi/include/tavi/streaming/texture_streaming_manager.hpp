// Tavi::TextureStreamingManager: decides how many of the most detailed mips of each streamed
// texture are resident within the FX and geometry budgets. The texture manager owns the one
// instance (made by its `initStreaming`), forwards texture-quality changes, finished loads and
// releases to it, and calls `tick` every frame with the scene's observer.
//
// What is here is the part the texture manager relies on: the settings, made and initialised with
// the streaming mode, and the notification interface. Texture registration, the views, the
// observer's usage lists and the background evaluation are not built yet, so the notifications
// and the tick have nothing to act on.
#pragma once

#include <cstdint>

#include "tavi/streaming/texture_streaming_settings.hpp"

namespace Tavi {

class ManagedTexture;
class TextureStreamingObserver;

class TextureStreamingManager {
public:
    // Initialises the settings with the mode (below TextureStreamingSettings::StreamingMode::COUNT)
    // and installs the manager's debug-mode handler.
    explicit TextureStreamingManager(uint32_t streamingMode);
    TextureStreamingManager(const TextureStreamingManager&) = delete;
    TextureStreamingManager& operator=(const TextureStreamingManager&) = delete;

    TextureStreamingSettings& settings() { return settings_; }
    const TextureStreamingSettings& settings() const { return settings_; }

    // Forwards the texture-quality level to the settings (budgets and quality scale).
    void setTextureQuality(uint32_t textureQuality);
    // A streamed texture's quality mip skip changed; the next evaluation moves it.
    void notifyTextureQualityChange(ManagedTexture* texture, uint32_t newMipSkip);
    // Every device texture was released.
    void notifyTexturesReleased();
    // A streamed texture finished loading or reloading.
    void notifyTextureLoadingCompleted(ManagedTexture* texture);
    // The observer is going away: no evaluation may read it any more.
    void notifyObserverDeleting(TextureStreamingObserver* observer);
    // The per-frame step on the main thread.
    void tick(TextureStreamingObserver& observer);

private:
    // The settings' debug-mode callback; a change needs no work here.
    void onDebugModeChanged() {}

    TextureStreamingSettings settings_;
};

} // namespace Tavi
