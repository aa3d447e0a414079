#include "tavi/textures/texture_manager.hpp"

#include <string>

#include "ari/types.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/textures/base_texture.hpp"
#include "xj/logger.hpp"

namespace Tavi {
namespace {

constexpr std::size_t kInitialBuckets = 8;

template <typename... Args>
void logTavi(ZQ::LogLevel level, const char* format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "Tavi";
    ZQ::logPrintf(getAppLogger(), site, level, format, args...);
}

uint8_t lowerAscii(char c) {
    const auto byte = static_cast<uint8_t>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<uint8_t>(byte + ('a' - 'A')) : byte;
}

// The length of the path without its extension: the extension starts at the last dot when no
// slash or backslash comes after it.
std::size_t extensionlessLength(const std::string& path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        if (c == '.')
            return i - 1;
        if (c == '/' || c == '\\')
            break;
    }
    return path.size();
}

} // namespace

std::size_t TextureManager::TextureID::Traits::operator()(const TextureID& id) const {
    uint64_t hash = ari::FNV1A_64_OFFSET;
    for (std::size_t i = 0; i < id.length; ++i) {
        const uint8_t lower = lowerAscii(id.path[i]);
        hash = ari::fnv1a64(&lower, 1, hash);
    }
    return static_cast<std::size_t>(hash);
}

bool TextureManager::TextureID::Traits::operator()(const TextureID& a, const TextureID& b) const {
    if (a.systemMemory != b.systemMemory || a.length != b.length)
        return false;
    for (std::size_t i = 0; i < a.length; ++i) {
        if (lowerAscii(a.path[i]) != lowerAscii(b.path[i]))
            return false;
    }
    return true;
}

TextureManager::TextureID TextureManager::TextureID::of(const BaseTexture& texture) {
    const std::string& id = texture.resourceID();
    return {id.c_str(), extensionlessLength(id), texture.pool() == ari::Pool::STAGING ? 1u : 0u};
}

TextureManager::TextureManager() : registry_(kInitialBuckets) { registry_.max_load_factor(1.0f); }

TextureManager::~TextureManager() {
    std::unique_lock lock(lock_);
    for (const auto& [id, texture] : registry_)
        logTavi(ZQ::LogLevel::INFO, "-- Texture not properly deleted on exit: %s\n", texture->resourceID().c_str());
    registry_.clear();
}

void TextureManager::add(BaseTexture* texture) {
    if (exists())
        instance().addInternal(texture);
}

void TextureManager::del(BaseTexture* texture) {
    if (exists())
        instance().delInternal(texture);
}

TextureManager::TextureMapContext TextureManager::getTextureMapContext() { return {lock_, registry_}; }

void TextureManager::addInternal(BaseTexture* texture) {
    ZQ_GUARD;
    RQ_ASSERT(texture != nullptr);
    std::unique_lock lock(lock_);
    const TextureID id = TextureID::of(*texture);
    const auto found = registry_.find(id);
    if (found != registry_.end()) {
        logTavi(ZQ::LogLevel::WARNING, "TextureManager::addInternal: replacing %s\n", texture->resourceID().c_str());
        registry_.erase(found);
    }
    registry_.emplace(id, texture);
}

void TextureManager::delInternal(BaseTexture* texture) {
    ZQ_GUARD;
    RQ_ASSERT(texture != nullptr);
    std::unique_lock lock(lock_);
    const auto found = registry_.find(TextureID::of(*texture));
    if (found == registry_.end() || found->second != texture) {
        logTavi(ZQ::LogLevel::WARNING, "TextureManager::delInternal: could not find texture %s to delete it\n",
                texture->resourceID().c_str());
        return;
    }
    registry_.erase(found);
}

TextureDetailLevelManager& TextureManager::detailLevelManager() {
    std::call_once(detailLevelsLoaded_, [this] { detailLevelManager_.init(); });
    return detailLevelManager_;
}

void TextureManager::onTextureReloaded(ManagedTexture* /*texture*/) {}

} // namespace Tavi
