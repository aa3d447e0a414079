#include "tavi/streaming/texture_streaming_manager.hpp"

namespace Tavi {

TextureStreamingManager::TextureStreamingManager(uint32_t streamingMode) {
    settings_.init(streamingMode);
    settings_.setDebugModeChangeCallback([this] { onDebugModeChanged(); });
}

void TextureStreamingManager::setTextureQuality(uint32_t textureQuality) {
    settings_.setTextureQuality(textureQuality);
}

void TextureStreamingManager::notifyTextureQualityChange(ManagedTexture* /*texture*/, uint32_t /*newMipSkip*/) {}

void TextureStreamingManager::notifyTexturesReleased() {}

void TextureStreamingManager::notifyTextureLoadingCompleted(ManagedTexture* /*texture*/) {}

void TextureStreamingManager::notifyObserverDeleting(TextureStreamingObserver* /*observer*/) {}

void TextureStreamingManager::tick(TextureStreamingObserver& /*observer*/) {}

} // namespace Tavi
