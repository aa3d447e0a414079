#include "tavi/textures/texture_manager.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <absl/cleanup/cleanup.h>

#include "ari/types.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/tasks/background_task_manager.hpp"
#include "preferences/graphics/factory_graphics.hpp"
#include "preferences/graphics/factory_texture.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/render_context.hpp"
#include "tavi/resources/manager_registry.hpp"
#include "tavi/settings/graphics_settings.hpp"
#include "tavi/streaming/texture_streaming_manager.hpp"
#include "tavi/textures/base_texture.hpp"
#include "tavi/textures/managed_texture.hpp"
#include "tavi_log.hpp"
#include "xj/logger.hpp"

namespace Tavi {
namespace {

constexpr std::size_t kInitialBuckets = 8;
constexpr uint32_t kDefaultTextureQuality = 2;
constexpr const char* kTextureQualityLabel = preferences::factory::graphics::TEXTURE_QUALITY;

template <typename... Args>
void logTaviPrintf(ZQ::LogLevel level, const char* format, const Args&... args) {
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
std::size_t extensionlessLength(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        if (c == '.')
            return i - 1;
        if (c == '/' || c == '\\')
            break;
    }
    return path.size();
}

// One leading '\' or '/' dropped, every '\' turned into '/'.
std::string normalisedPath(std::string_view path) {
    if (!path.empty() && (path.front() == '\\' || path.front() == '/'))
        path.remove_prefix(1);
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// The setting, found without a message: its absence is answered by the defaults.
preferences::graphics::GraphicsSettingPtr textureQualitySetting() {
    const preferences::graphics::GraphicsSettingRegistryBorrow registry =
        preferences::graphics::graphicsSettingRegistry();
    return registry ? registry->getFromLabel(kTextureQualityLabel) : preferences::graphics::GraphicsSettingPtr();
}

// Gives the "TEXTURE_QUALITY" setting (when there is one) the callback that forwards its changes to
// the texture manager of the moment. The setting outlives any one manager (device creation makes a
// manager, shut-down deletes it, a later creation makes another), so the callback finds the
// manager when it is called and does nothing without one, and each setting gets it once.
void listenToTextureQuality() {
    const preferences::graphics::GraphicsSettingPtr found =
        preferences::factory::graphics::setting::get(kTextureQualityLabel);
    auto* setting = dynamic_cast<GraphicsSetting*>(found.get());
    if (setting == nullptr)
        return;
    // Never destroyed: a thread the exit does not join may still reach them.
    static std::mutex& listenedLock = *new std::mutex();
    static std::vector<GraphicsSettingPtr>& listened = *new std::vector<GraphicsSettingPtr>();
    std::lock_guard lock(listenedLock);
    if (std::any_of(listened.begin(), listened.end(),
                    [setting](const GraphicsSettingPtr& known) { return known.get() == setting; }))
        return;
    setting->addCallback([](int index) {
        if (const auto manager = TextureManager::instance())
            manager->onTextureQualityChanged(index);
    });
    // Held, so that no later setting can take the address of one that went.
    listened.emplace_back(setting);
}

// A texture the quality applies to: a 2D managed texture in GPU memory.
ManagedTexture* qualityTexture(BaseTexture& texture) {
    auto* managed = dynamic_cast<ManagedTexture*>(&texture);
    if (managed == nullptr || managed->isCubeMap() || managed->isVolumeMap() || managed->pool() == ari::Pool::STAGING)
        return nullptr;
    return managed;
}

} // namespace

BorrowedInstance<TextureManager> TextureManager::s_instance;

// ---- keys ----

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
    return of(texture.resourceID(), texture.pool() == ari::Pool::STAGING);
}

TextureManager::TextureID TextureManager::TextureID::of(std::string_view path, bool systemMemory) {
    return {path.data(), extensionlessLength(path), systemMemory ? 1u : 0u};
}

// ---- life ----

void TextureManager::init() {
    RQ_ASSERT_TEXT(!instance(), "!s_instance");
    auto* manager = new TextureManager();
    s_instance.publish(manager);
    // The quality is read after the instance is published: a setting's callback may reach it.
    preferences::factory::texture::quality::apply();
    listenToTextureQuality();
    const preferences::graphics::GraphicsSettingPtr setting = textureQualitySetting();
    manager->onTextureQualityChanged(setting ? setting->activeOption() : -1);
    if (const ZQResource::Borrow root = ZQResource::borrow()) {
        manager->listening_ = root->addModificationListener(manager);
    }
}

void TextureManager::fini() {
    {
        const auto manager = instance();
        RQ_ASSERT_TEXT(manager, "s_instance");
        // A load queued for a texture (a reload of a modified file, a quality change) holds the
        // texture and what it loaded, and would publish into the texture, through the render
        // context and this manager, at a later file-I/O tick. Stopped now, it lets both go wherever
        // it runs next; the workers finish what they run and the main-thread parts queued so far
        // run here, so no part of a load sees the manager or the renderer go, and no loaded texture
        // outlives the renderer.
        manager->finishLoads();
    }
    // A texture whose destructor runs meanwhile (on any thread) has left the registry through its
    // borrow, or finds no manager afterwards and nothing to leave: the textures still registered
    // are let go under the registry lock in the same step that clears the instance, and the
    // manager goes once the borrows that found it have ended.
    TextureManager& manager = *instance();
    delete s_instance.withdraw(manager.lock_, [](TextureManager& going) { going.detachTextures(); });
}

void TextureManager::detachTextures() {
    // From here on nothing joins: a first load on a worker, on the borrow it took before the end
    // began, reaches its join afterwards and is refused.
    life_ = Life::ENDING;
    for (const auto& [id, texture] : registry_)
        reportStillInUseAtTheEnd("Texture", texture->resourceID());
    registry_.clear();
    // A streamed texture that lives on leaves the streaming manager in the same step: it reaches
    // neither manager afterwards, and the streaming manager ends with no view of it.
    if (streamingManager_)
        streamingManager_->detachTextures();
}

void TextureManager::finishLoads() {
    stopLoadingTasks();
    if (const auto files = FileIOTaskManager::borrow()) {
        // Without a file-loading worker left, loads queued before stay queued: each was stopped
        // above, so it publishes nothing wherever it runs and holds only its texture, which it lets
        // go when it runs or when the file-loading manager discards it at its shut-down.
        if (!files->waitForBackgroundTasks())
            TAVI_LOG(WARNING, "TextureManager::fini: file loads are left queued with no worker to run them; "
                              "they were stopped and let their textures go when they run or are discarded\n");
        files->tick();
    }
}

TextureManager::TextureManager(Joining&& joining)
    : DeviceCallback(std::move(joining), JoiningAs<TextureManager>()), registry_(kInitialBuckets) {
    registry_.max_load_factor(1.0f);
}

TextureManager::~TextureManager() {
    leaveDeviceCallbacks();
    // Out of the root's listeners, when the root it joined is still there (its end empties them).
    listening_.reset();
    streamingManager_.reset();
}

// ---- registry ----

ManagerLink TextureManager::add(BaseTexture* texture) {
    if (const auto manager = instance())
        return manager->addInternal(texture);
    return {};
}

template <typename Reach>
void TextureManager::withJoined(const ManagerLink& joined, Reach reach) {
    if (!joined.joined())
        return;
    const auto manager = instance();
    if (manager && manager->stamp_ == joined.stamp_)
        reach(*manager);
}

void TextureManager::del(BaseTexture* texture, ManagerLink joined) {
    // The manager there is now is the one the texture joined, or the texture has nothing to leave:
    // its manager let it go at its end, and a later manager never held it.
    withJoined(joined, [texture](TextureManager& manager) { manager.delInternal(texture, nullptr); });
}

void TextureManager::leave(ManagedTexture& texture) {
    const ManagerLink joined = std::exchange(texture.managerLink_, ManagerLink());
    withJoined(joined, [&texture](TextureManager& manager) { manager.delInternal(&texture, &texture); });
}

void TextureManager::reportLoaded(ManagedTexture& texture) {
    withJoined(texture.managerLink_, [&texture](TextureManager& manager) { manager.onTextureReloaded(&texture); });
}

TextureManager::TextureMapContext TextureManager::getTextureMapContext() { return {lock_, registry_}; }

ManagerLink TextureManager::addInternal(BaseTexture* texture) {
    ZQ_GUARD;
    std::unique_lock lock(lock_);
    RQ_ASSERT(texture != nullptr);
    return joinLocked(*texture, nullptr);
}

ManagerLink TextureManager::joinLocked(BaseTexture& texture, ManagedTexture* streamed) {
    switch (life_) {
    case Life::SERVING:
        addLocked(&texture);
        if (streamed != nullptr) {
            RQ_ASSERT(streamed == &texture && streamingManager_);
            streamed->joinStreaming(*streamingManager_);
        }
        return ManagerLink(stamp_);
    case Life::ENDING:
        return {};
    }
    return {};
}

void TextureManager::addLocked(BaseTexture* texture) {
    RQ_ASSERT(texture != nullptr);
    const TextureID id = TextureID::of(*texture);
    const auto found = registry_.find(id);
    if (found != registry_.end()) {
        logTaviPrintf(ZQ::LogLevel::WARNING, "TextureManager::addInternal: replacing %s\n",
                      texture->resourceID().c_str());
        registry_.erase(found);
    }
    registry_.emplace(id, texture);
}

std::string TextureManager::loadKey(std::string_view path, bool isSystemMemory) {
    std::string key(path.substr(0, extensionlessLength(path)));
    std::transform(key.begin(), key.end(), key.begin(), [](char c) { return static_cast<char>(lowerAscii(c)); });
    key += isSystemMemory ? "|1" : "|0";
    return key;
}

FirstLoads::Ticket TextureManager::beginFirstLoad(const BaseTexture& texture) {
    return loads_.begin(loadKey(texture.resourceID(), texture.pool() == ari::Pool::STAGING));
}

void TextureManager::addLoaded(ManagedTexture& texture, FirstLoads::Ticket ticket, const FirstLoad& load) {
    ZQ_GUARD;
    // A texture the quality does not apply to (a staging one) keeps its own skip.
    const uint32_t ownSkip = texture.mipSkip();
    const bool quality = qualityTexture(texture) != nullptr;
    // The skip the last load was asked for without streaming's.
    uint32_t askedSkip = load.mipSkip;
    for (;;) {
        const FirstLoads::Missed missed = loads_.joinOrMissed(ticket, [this, &texture, &load, &askedSkip] {
            std::unique_lock lock(lock_);
            // Levels were left out for streaming: the streaming manager brings them in as needed.
            const bool streams =
                streamingManager_ && load.allowedStreamingMipSkip != 0 && texture.mipSkip() > askedSkip;
            texture.managerLink_ = joinLocked(texture, streams ? &texture : nullptr);
        });
        if (!missed)
            return;
        // The texture is still this thread's own: no walk reaches it.
        if (missed.release) {
            texture.release();
            continue;
        }
        askedSkip = quality ? calcMipSkip(texture.details()->lodMode()) : ownSkip;
        texture.load(askedSkip, quality ? load.allowedStreamingMipSkip : 0, false, load.allowPlaceholder);
    }
}

void TextureManager::delInternal(BaseTexture* texture, ManagedTexture* streamed) {
    ZQ_GUARD;
    RQ_ASSERT(texture != nullptr);
    std::unique_lock lock(lock_);
    switch (life_) {
    case Life::SERVING:
        break;
    case Life::ENDING:
        // The registry and the streaming manager were let go as the end began: nothing to leave.
        return;
    }
    // Whether it streams is the streaming manager's to say under its lock; a texture replaced in
    // the registry under its key still leaves streaming.
    if (streamed != nullptr) {
        RQ_ASSERT(streamed == texture);
        if (streamingManager_)
            streamingManager_->unregisterTexture(streamed);
    }
    const auto found = registry_.find(TextureID::of(*texture));
    if (found == registry_.end() || found->second != texture) {
        logTaviPrintf(ZQ::LogLevel::WARNING, "TextureManager::delInternal: could not find texture %s to delete it\n",
                      texture->resourceID().c_str());
        return;
    }
    registry_.erase(found);
}

SmartPointer<BaseTexture> TextureManager::findLocked(const TextureID& id) {
    const auto found = registry_.find(id);
    if (found == registry_.end() || !found->second->incRefIfNotZero())
        return {};
    return SmartPointer<BaseTexture>(found->second, true);
}

SmartPointer<BaseTexture> TextureManager::find(std::string_view path, bool isSystemMemory) {
    ZQ_GUARD;
    std::unique_lock lock(lock_);
    return findLocked(TextureID::of(path, isSystemMemory));
}

TextureManager::TextureWalk TextureManager::walkTextures() const {
    TextureWalk walk;
    walk.textures.reserve(registry_.size());
    for (const auto& [id, texture] : registry_) {
        if (texture->incRefIfNotZero())
            walk.references.emplace_back(texture, true);
        else if (dynamic_cast<ManagedTexture*>(texture) != nullptr)
            continue;
        walk.textures.push_back(texture);
    }
    return walk;
}

void TextureManager::stopLoadingTasks() {
    ZQ_GUARD;
    TextureWalk walk;
    std::unique_lock lock(lock_);
    walk = walkTextures();
    for (BaseTexture* texture : walk.textures) {
        if (auto* managed = dynamic_cast<ManagedTexture*>(texture))
            managed->stopLoadingTask();
    }
}

// ---- get ----

SmartPointer<ManagedTexture> TextureManager::get(std::string_view path, bool allowPlaceholder, bool createIfMissing) {
    return get(path, false, true, allowPlaceholder, createIfMissing);
}

SmartPointer<ManagedTexture> TextureManager::getSystemMemoryTexture(std::string_view path) {
    return get(path, true, false, true, true);
}

SmartPointer<ManagedTexture> TextureManager::get(std::string_view requested, bool isSystemMemory, bool applyQuality,
                                                 bool allowPlaceholder, bool createIfMissing) {
    ZQ_GUARD;
    std::string path = normalisedPath(requested);
    if (path.empty()) {
        logTaviPrintf(ZQ::LogLevel::WARNING, "TextureManager::get: empty texture path was requested!\n");
        return {};
    }
    const auto asManaged = [&path](SmartPointer<BaseTexture> found) {
        auto* managed = dynamic_cast<ManagedTexture*>(found.get());
        if (managed == nullptr)
            logTaviPrintf(ZQ::LogLevel::WARNING,
                          "TextureManager::get: %s is registered as a texture not loaded from a file\n", path.c_str());
        return SmartPointer<ManagedTexture>(managed);
    };
    if (SmartPointer<BaseTexture> found = find(path, isSystemMemory))
        return asManaged(std::move(found));
    if (!createIfMissing)
        return {};

    // One creation per key: a thread that misses takes the key once no other thread holds it, and
    // only then looks again, so a texture another thread made meanwhile is found, not made twice.
    const std::string key = loadKey(path, isSystemMemory);
    {
        std::unique_lock creation(creationLock_);
        creationDone_.wait(creation, [&] { return creating_.count(key) == 0; });
        creating_.insert(key);
    }
    const absl::Cleanup releaseKey = [this, &key] {
        std::lock_guard creation(creationLock_);
        creating_.erase(key);
        creationDone_.notify_all();
    };
    if (SmartPointer<BaseTexture> found = find(path, isSystemMemory))
        return asManaged(std::move(found));
    return create(path, isSystemMemory, applyQuality, allowPlaceholder);
}

SmartPointer<ManagedTexture> TextureManager::create(const std::string& requested, bool isSystemMemory,
                                                    bool applyQuality, bool allowPlaceholder) {
    std::string path = requested;
    setActualTextureExtension(path);
    // Made and joined through this manager, which the caller's borrow holds: a new borrow finds
    // none once the end has begun.
    SmartPointer<ManagedTexture> texture(
        new ManagedTexture(*this, path, isSystemMemory ? ari::Pool::STAGING : ari::Pool::GPU_READ_WRITE));
    uint32_t mipSkip = 0;
    uint32_t streamingSkip = 0;
    if (applyQuality) {
        mipSkip = calcMipSkip(texture->details()->lodMode());
        streamingSkip = calcStreamingMipSkipBias(texture->details()->streamingStrategy());
    }
    if (!texture->init(*this, mipSkip, streamingSkip, allowPlaceholder ? 1u : 0u))
        return {};
    return texture;
}

void TextureManager::setActualTextureExtension(std::string& path) {
    const std::size_t stem = extensionlessLength(path);
    if (stem < path.size() && std::string_view(path).substr(stem + 1) == DDS_TEXTURE_EXTENSION)
        return;
    path.resize(stem);
    path += '.';
    path += DDS_TEXTURE_EXTENSION;
}

// ---- quality ----

uint32_t TextureManager::mipSkipOf(int32_t lodMode) const {
    RQ_ASSERT_TEXT(mipsSkip_.size() == Tavi::TextureLodMode::TLM_COUNT,
                   "mipsSkip_.size() == Tavi::TextureLodMode::TLM_COUNT");
    // The lod mode comes from the detail-level configuration.
    if (lodMode < 0 || lodMode >= TLM_COUNT) {
        logTaviPrintf(ZQ::LogLevel::ERROR,
                      "TextureManager::calcMipSkip: lod mode %d is not one of the %d modes; no mip is skipped\n",
                      lodMode, static_cast<int>(TLM_COUNT));
        return 0;
    }
    return mipsSkip_[static_cast<std::size_t>(lodMode)];
}

uint32_t TextureManager::streamingBiasOf(int32_t strategy) const {
    return streamingManager_ ? TextureStreamingSettings::getMipSkipBias(static_cast<uint32_t>(strategy)) : 0;
}

uint32_t TextureManager::calcMipSkip(int32_t lodMode) {
    std::shared_lock lock(lock_);
    return mipSkipOf(lodMode);
}

uint32_t TextureManager::calcStreamingMipSkipBias(int32_t strategy) {
    std::shared_lock lock(lock_);
    return streamingBiasOf(strategy);
}

uint32_t TextureManager::textureQuality() {
    std::shared_lock lock(lock_);
    return textureQuality_;
}

void TextureManager::onTextureQualityChanged(int optionIndex) {
    ZQ_GUARD;
    TextureWalk walk;
    std::unique_lock lock(lock_, std::defer_lock);
    loads_.walk(FirstLoads::Walk::QUALITY, {}, [&] {
        lock.lock();
        walk = walkTextures();
    });

    textureQuality_ = kDefaultTextureQuality;
    if (const preferences::graphics::GraphicsSettingPtr setting = textureQualitySetting()) {
        const auto& options = setting->options();
        if (optionIndex >= 0 && static_cast<std::size_t>(optionIndex) < options.size()) {
            textureQuality_ = static_cast<uint32_t>(options[static_cast<std::size_t>(optionIndex)].m_value);
        } else {
            logTaviPrintf(ZQ::LogLevel::ERROR,
                          "TextureManager::onTextureQualityChanged: '%s' has no option %d; quality level %u is used\n",
                          kTextureQualityLabel, optionIndex, kDefaultTextureQuality);
        }
    }

    // The list comes from the preference data: one non-negative skip per lod mode, or none at all.
    const std::vector<int32_t>& skips = preferences::factory::texture::quality::getSelected().mipsSkip;
    const bool valid =
        skips.size() == TLM_COUNT && std::all_of(skips.begin(), skips.end(), [](int32_t s) { return s >= 0; });
    mipsSkip_.fill(0);
    if (valid) {
        std::copy(skips.begin(), skips.end(), mipsSkip_.begin());
    } else {
        logTaviPrintf(ZQ::LogLevel::ERROR,
                      "TextureManager::onTextureQualityChanged: the \"mipsSkip\" list of quality level %u needs %d "
                      "non-negative entries, it has %u; no mip is skipped\n",
                      textureQuality_, static_cast<int>(TLM_COUNT), static_cast<unsigned>(skips.size()));
    }

    if (streamingManager_)
        streamingManager_->setTextureQuality(textureQuality_);

    for (BaseTexture* texture : walk.textures) {
        ManagedTexture* managed = qualityTexture(*texture);
        if (managed == nullptr)
            continue;
        const uint32_t skip = mipSkipOf(managed->details()->lodMode());
        // A streamed texture is moved by the next evaluation; the streaming manager says, under its
        // lock, whether it holds the texture.
        if (!streamingManager_ || !streamingManager_->notifyTextureQualityChange(managed, skip))
            managed->changeTextureQuality(skip);
    }
}

// ---- streaming ----

void TextureManager::initStreaming(uint32_t streamingMode) {
    ZQ_GUARD;
    std::unique_lock lock(lock_);
    RQ_ASSERT_TEXT(!streamingManager_, "!streamingManager_");
    streamingManager_ = std::make_unique<TextureStreamingManager>(streamingMode);
    streamingManager_->setTextureQuality(textureQuality_);
}

void TextureManager::tick(TextureStreamingObserver& observer) {
    // Dropped after the lock: dropping the last reference of a texture destroys it, and its
    // destructor takes the lock.
    std::vector<SmartPointer<ManagedTexture>> reloaded;
    std::unique_lock lock(lock_);
    if (streamingManager_) {
        streamingManager_->tick(observer);
        reloaded = streamingManager_->takeReloadedTextures();
    }
    lock.unlock();
}

bool TextureManager::isStreamingDebugModeOn() {
    std::shared_lock lock(lock_);
    return streamingManager_ &&
           streamingManager_->settings().debugMode != static_cast<uint32_t>(TextureStreamingSettings::DebugMode::OFF);
}

// ---- device and reloads ----

void TextureManager::initTextures() {
    ZQ_GUARD;
    TextureWalk walk;
    std::unique_lock lock(lock_, std::defer_lock);
    loads_.walk(FirstLoads::Walk::DEVICE_BACK, {}, [&] {
        lock.lock();
        walk = walkTextures();
    });
    for (BaseTexture* texture : walk.textures) {
        if (!texture->isStreaming())
            texture->load();
    }
}

DeviceCallback::Created TextureManager::createManagedObjects() {
    // Each texture keeps its own answer: the walk loads them and is settled.
    initTextures();
    return Created::SETTLED;
}

void TextureManager::releaseTextures() {
    ZQ_GUARD;
    TextureWalk walk;
    std::unique_lock lock(lock_, std::defer_lock);
    loads_.walk(FirstLoads::Walk::DEVICE_GONE, {}, [&] {
        lock.lock();
        walk = walkTextures();
    });
    for (BaseTexture* texture : walk.textures)
        texture->release();
    if (streamingManager_)
        streamingManager_->notifyTexturesReleased();
}

void TextureManager::deleteManagedObjects() {
    logTaviPrintf(ZQ::LogLevel::DEBUG, "Tavi::TextureManager - Used texture memory %d\n",
                  static_cast<int>(textureMemoryUsed()));
    releaseTextures();
}

void TextureManager::onResourceModified(std::string_view /*basePath*/, std::string_view resourcePath, int32_t action) {
    ZQ_GUARD;
    if (action == 0)
        return;
    const std::string path = normalisedPath(resourcePath);
    SmartPointer<BaseTexture> texture;
    // A texture of the file being made now is not registered yet: its first load may have read
    // the file before the change, and the road tells it so. A first load of another file is not
    // concerned.
    loads_.walk(FirstLoads::Walk::FILE, loadKey(path, false), [&] {
        std::unique_lock lock(lock_);
        texture = findLocked(TextureID::of(path, false));
    });
    // While the device's objects are gone the texture stays for the creation walk, which reads
    // the file as it is then.
    if (texture && loadsNow())
        texture->reload();
}

bool TextureManager::loadsNow() {
    const RenderContextUse context = borrowRenderContext();
    if (!context)
        return true;
    switch (context->deviceState()) {
    case DeviceState::NOT_CREATED:
    case DeviceState::CREATING:
    case DeviceState::USABLE:
    case DeviceState::LOST:
    case DeviceState::RESET_FAILED:
    case DeviceState::RECREATION_FAILED:
        // A load the device refuses (lost, or without its output) is left not ready for the walk
        // that makes the device's objects again.
        return true;
    case DeviceState::NOT_STARTED:
        // No device to load for: a context that starts loads it.
    case DeviceState::RELEASING:
    case DeviceState::RELEASED:
        return false;
    }
    return false;
}

void TextureManager::onTextureReloaded(ManagedTexture* texture) {
    RQ_ASSERT_TEXT(texture != nullptr, "texture");
    // Reached for a texture that joined this manager only (`reportLoaded`). A texture that never
    // joined streaming has nothing to report (it joins only in `addLoaded`, before any other load
    // of it can start); one that did joined the streaming manager this manager made before, which
    // is not replaced and lives as long as the borrow the caller holds. Whether the texture streams
    // still is the streaming manager's to say, under its lock: the manager's end may detach it
    // meanwhile.
    if (!texture->isStreaming())
        return;
    // Not under the manager's lock: the texture calls this holding its own lock, which the
    // manager's walks (release, quality changes, the streaming tick's reloads) take while holding
    // the manager's lock. The streaming manager guards its views itself.
    streamingManager_->notifyTextureLoadingCompleted(texture);
}

TextureDetailLevelManager& TextureManager::detailLevelManager() {
    std::call_once(detailLevelsLoaded_, [this] { detailLevelManager_.init(); });
    return detailLevelManager_;
}

} // namespace Tavi
