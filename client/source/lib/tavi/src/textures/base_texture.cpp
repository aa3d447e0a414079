/*
 * Supplies the default behaviour of a texture: the queries answer for a plain, non-streaming
 * texture with one array element, a shader view handed in is ignored, and load, reload and release
 * do no more than set the status.
 */
#include "tavi/textures/base_texture.hpp"

#include <utility>

#include "tavi/textures/texture_manager.hpp"

namespace Tavi {

BaseTexture::BaseTexture(std::string resourceID, ari::Pool pool) : resourceID_(std::move(resourceID)), pool_(pool) {}

BaseTexture::~BaseTexture() = default;

void BaseTexture::setSRV(std::shared_ptr<ari::ShaderResourceView> /*srv*/) {}

uint32_t BaseTexture::mipSkip() const { return 0; }

uint32_t BaseTexture::getLevelCount() const { return 0; }

uint32_t BaseTexture::getArraySize() const { return 1; }

bool BaseTexture::isCubeMap() const { return false; }

bool BaseTexture::isVolumeMap() const { return false; }

bool BaseTexture::reservedQuery() const { return false; }

bool BaseTexture::isStreaming() const { return false; }

void BaseTexture::load() { setStatus(STATUS_READY); }

void BaseTexture::release() { setStatus(STATUS_NOT_READY); }

void BaseTexture::reload() { setStatus(STATUS_READY); }

void BaseTexture::joinTextureManager(const DeviceCallback::Whole& /*whole*/) { addToManager(); }

void BaseTexture::addToManager() { managerLink_ = TextureManager::add(this); }

void BaseTexture::delFromManager() {
    TextureManager::del(this, managerLink_);
    // The link got from `add` goes back with the removal and is then blanked, so no stale link
    // stays in the texture.
    managerLink_ = ManagerLink();
}

} // namespace Tavi
