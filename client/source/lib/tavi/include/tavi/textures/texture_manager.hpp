// Tavi::TextureManager: the renderer's one registry of textures. It hands out the managed texture
// of a resource path, creating and loading it on the first request and finding the same object
// afterwards; it turns the "TEXTURE_QUALITY" graphics setting into a mip skip per texture and
// applies quality changes to every texture; it owns the texture detail levels and the texture
// streaming manager; it releases and reloads textures when the device's managed objects go and
// come back, and reloads a texture whose file changed on disk.
//
// Device creation makes the one instance through `init` when none exists and shut-down takes it
// down through `fini`; `instance` is null outside that span. Textures register themselves once
// whole and leave when they are destroyed (Tavi::BaseTexture::addToManager and delFromManager):
// render targets when made, and managed textures after their first load, which may run on any
// thread and joins through the manager's first-load road (Tavi::FirstLoads, `addLoaded`); the
// registry holds plain pointers and never extends a texture's life. From a release of the
// device's objects to their creation no texture makes a GPU texture: loads leave their textures
// for the creation walk. A texture
// is keyed by its resource path without the extension, compared without regard to ASCII case, and
// by whether it lives in system memory, so the same path may be registered twice.
//
// One reader-writer lock guards the registry, the quality fields and the calls into the streaming
// manager. Walks over the registry take a reference on each texture they call; a managed texture
// on its way out (its count at zero, its destructor waiting for the lock) is passed over.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cstdrq/borrowed_instance.hpp"
#include "cstdrq/smartpointer.hpp"
#include "resmgr/resource_modification_listener.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/resources/first_loads.hpp"
#include "texture_conversion/texture_detail_level.hpp"
#include "texture_conversion/texture_detail_level_manager.hpp"

namespace Tavi {

class BaseTexture;
class ManagerLink;
class ManagedTexture;
class TextureStreamingManager;
class TextureStreamingObserver;

// The file kinds the texture code knows; only DDS files are loaded.
inline constexpr std::array<const char*, 9> TEXTURE_FILE_EXTENSIONS = {"dds", "bmp", "tga", "jpg", "png",
                                                                       "hdr", "pfm", "dib", "ppm"};
inline constexpr const char* DDS_TEXTURE_EXTENSION = "dds";

class TextureManager final : public DeviceCallback, public ResourceModificationListener {
public:
    // The registry key: a view of the resource path without its extension (inside the texture's
    // own resource id, or the caller's path for a lookup), its length, and 1 when the texture's
    // pool is STAGING.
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
        static TextureID of(std::string_view path, bool systemMemory);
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

    TextureManager(const TextureManager&) = delete;
    TextureManager& operator=(const TextureManager&) = delete;

    // Makes the instance; there must be none.
    static void init();
    // Deletes the instance; there must be one. The loads in flight are stopped first and the
    // file-I/O workers finish what they run, so no load of a texture reaches the renderer after it
    // went; a stopped load's main-thread part only lets its texture go.
    static void fini();
    // Main thread: stops the load in flight of every registered texture, lets the file-I/O workers
    // finish what they run and runs the main-thread parts queued so far (what `fini` does first;
    // the render context's shut-down calls it before it takes anything down).
    void finishLoads();
    // A borrow of the instance (none before init and after fini): fini waits for the borrows
    // under way before the manager goes. Textures leave the manager through one from their
    // destructors, on any thread.
    static BorrowedInstance<TextureManager>::Borrow instance() { return s_instance.borrow(); }
    // Whether the calling thread holds a borrow of the manager, which its end waits for.
    static bool borrowedByThisThread() noexcept { return s_instance.heldByThisThread(); }

    // The managed texture of the path ('\' or '/' in front dropped, '\' read as '/'), found without
    // regard to case and extension, else made from the path's ".dds" file at the texture quality
    // (unless createIfMissing is false). None for an empty path (with a WARNING) or a texture that
    // fails to load. Two threads asking for the same missing path make one texture.
    SmartPointer<ManagedTexture> get(std::string_view path, bool allowPlaceholder = true, bool createIfMissing = true);
    // The same for a texture in system memory: not subject to the texture quality, placeholder
    // allowed.
    SmartPointer<ManagedTexture> getSystemMemoryTexture(std::string_view path);
    // The registered texture of the key, unless it is on its way out; never creates.
    SmartPointer<BaseTexture> find(std::string_view path, bool isSystemMemory);

    // Announces the first load of a managed texture, before it reads anything.
    FirstLoads::Ticket beginFirstLoad(const BaseTexture& texture);
    // How a managed texture's first load was asked for: its skip for the quality, the further skip
    // streaming allows, and whether the placeholder may stand in.
    struct FirstLoad {
        uint32_t mipSkip = 0;
        uint32_t allowedStreamingMipSkip = 0;
        uint32_t allowPlaceholder = 0;
    };
    // Registers a managed texture after its first load once it has caught up with the walks that
    // concerned it meanwhile (its file, the quality, the device), each applied once to the still
    // private texture: released while the device's objects are gone, else loaded again at the
    // quality of the moment. A texture whose last load left levels out for streaming joins the
    // streaming manager in the same step, whole: no streaming walk reaches it before. A manager
    // whose end has begun takes neither join: the texture stays its caller's alone.
    void addLoaded(ManagedTexture& texture, FirstLoads::Ticket ticket, const FirstLoad& load);
    // Whether textures may make GPU textures now, on one reading of the render context's device
    // state: not from the start of a release until the creation walk; true without a render
    // context.
    static bool loadsNow();

    // The quality mip skip of a lod mode; 0, with an ERROR, for a mode outside the four.
    uint32_t calcMipSkip(int32_t lodMode);
    // The streaming mip skip of a strategy; 0 without a streaming manager.
    uint32_t calcStreamingMipSkipBias(int32_t strategy);
    // The "TEXTURE_QUALITY" setting's change callback: takes the quality level and the mip skips of
    // the option and applies them to every 2D GPU texture.
    void onTextureQualityChanged(int optionIndex);
    // The quality level of the selected option (2 without the setting).
    uint32_t textureQuality();

    // Makes the streaming manager (there must be none) and gives it the quality level.
    void initStreaming(uint32_t streamingMode);
    // The per-frame streaming step.
    void tick(TextureStreamingObserver& observer);
    // The streaming manager, null until initStreaming.
    TextureStreamingManager* streamingManager() { return streamingManager_.get(); }
    // Whether a streaming manager exists and its debug mode is not OFF.
    bool isStreamingDebugModeOn();

    // Loads every texture that is not streamed (streamed ones come back through streaming).
    void initTextures();
    // Releases every texture, then tells the streaming manager.
    void releaseTextures();
    Created createManagedObjects() override;
    void deleteManagedObjects() override;

    // A modified file (any kind but 0) reloads its GPU texture in the background.
    void onResourceModified(std::string_view basePath, std::string_view resourcePath, int32_t action) override;

    // Rewrites the path to the ".dds" file that is loaded: a path whose extension is exactly "dds"
    // stays; any other loses its extension and gains ".dds".
    static void setActualTextureExtension(std::string& path);

    TextureMapContext getTextureMapContext();

    // The detail levels of texture paths, loaded from the configured rule set when first asked.
    TextureDetailLevelManager& detailLevelManager();

    // Diagnostics. "LoadedTextures.txt" in the working directory: one line per texture (size,
    // dimensions, format, resource id), largest first, then the total in Mb.
    void dumpTextures();
    // A semicolon-separated table (width, height, bytes, resource id), largest first.
    void saveMemoryUsagePerTexture(const std::string& fileName);
    // The bytes of every registered texture, held at the 32-bit maximum.
    uint32_t textureMemoryUsed();
    // Forgets the cached file of every managed texture and reloads it, then reloads every other
    // texture.
    void reloadAllTextures();

private:
    friend class BaseTexture;
    // Registration of a texture under its key, giving the link to the manager it joined (none while
    // no instance exists or its end has begun), and its removal through that link: from the manager
    // it names only, and nothing when that manager has ended. A key already taken is replaced (with
    // a WARNING); a texture whose key points at another texture is not removed (with a WARNING).
    // Reached only through the texture's own join, which the texture reaches only whole.
    static ManagerLink add(BaseTexture* texture);
    static void del(BaseTexture* texture, ManagerLink joined);
    // A managed texture reaches the managers it joined (the texture manager of its link and, when
    // it streams, that manager's streaming manager) only through its link, never through the
    // manager published now: its leave takes it out of the streaming manager and the registry in
    // one step under the lock, and each finished load is reported to the streaming manager it
    // joined. Nothing when that manager has ended (its end let the texture go).
    friend class ManagedTexture;
    static void leave(ManagedTexture& texture);
    static void reportLoaded(ManagedTexture& texture);
    // Calls `reach` with the manager the link names while it is the one published, on a borrow of it.
    template <typename Reach>
    static void withJoined(const ManagerLink& joined, Reach reach);
    // Told after each finished load of a texture that joined this manager, on the thread that
    // finished it.
    void onTextureReloaded(ManagedTexture* texture);

    explicit TextureManager(Joining&& joining = {});
    // Logs every texture still registered.
    ~TextureManager() override;

    SmartPointer<ManagedTexture> get(std::string_view path, bool isSystemMemory, bool applyQuality,
                                     bool allowPlaceholder, bool createIfMissing);
    SmartPointer<ManagedTexture> create(const std::string& path, bool isSystemMemory, bool applyQuality,
                                        bool allowPlaceholder);
    SmartPointer<BaseTexture> findLocked(const TextureID& id);
    // The key of a texture's first load: the lower-cased extensionless path and the memory kind,
    // as the creation of a key and a changed file name it.
    static std::string loadKey(std::string_view path, bool isSystemMemory);
    ManagerLink addInternal(BaseTexture* texture);
    // With the lock held: the one road into the registry, and for a streamed texture (`streamed`,
    // the same texture, or null) into the streaming manager too. Taken while the manager serves;
    // refused once its end has begun (no link), so that no texture joins a registry or a streaming
    // manager that was let go.
    ManagerLink joinLocked(BaseTexture& texture, ManagedTexture* streamed);
    void addLocked(BaseTexture* texture);
    // Its counterpart: out of the streaming manager (`streamed`, the same texture or null) and the
    // registry in one step under the lock, while the manager serves.
    void delInternal(BaseTexture* texture, ManagedTexture* streamed);
    // With the lock held: the quality mip skip of a lod mode, the streaming bias of a strategy.
    uint32_t mipSkipOf(int32_t lodMode) const;
    uint32_t streamingBiasOf(int32_t strategy) const;
    // A walk over the registry, taken with the lock held: every texture to call, with a reference on
    // each whose count is not zero. A managed texture at zero is on its way out (managed textures
    // are handed out through smart pointers only) and is left out; another texture at zero may be
    // held outside reference counting and is called as it is (a texture's destructor waits for the
    // lock before anything else). The walk must outlive the lock: dropping the last reference
    // destroys the texture, whose destructor takes the lock.
    struct TextureWalk {
        std::vector<BaseTexture*> textures;
        std::vector<SmartPointer<BaseTexture>> references;
    };
    TextureWalk walkTextures() const;
    // Asks the load in flight of every registered managed texture to stop.
    void stopLoadingTasks();
    // Lets go of the textures still registered (each is named in the log), and the streaming
    // manager of the streamed ones: done by fini under the registry lock in the step that clears
    // the instance, so a texture never leaves a manager that went.
    void detachTextures();

    static BorrowedInstance<TextureManager> s_instance;
    // The stamps of the managers made so far; the one of this manager, which its links carry.
    static inline std::atomic<uint64_t> s_stamps{0};
    const uint64_t stamp_ = s_stamps.fetch_add(1, std::memory_order_relaxed) + 1;

    // Whether textures may join: SERVING from construction, ENDING from the step of `fini` that
    // lets the registry go (under the lock). Read and written under the lock.
    enum class Life : uint8_t { SERVING, ENDING };

    TextureMap registry_;
    mutable std::shared_mutex lock_;
    Life life_ = Life::SERVING;
    TextureDetailLevelManager detailLevelManager_;
    std::once_flag detailLevelsLoaded_;
    std::unique_ptr<TextureStreamingManager> streamingManager_;
    uint32_t textureQuality_ = 2;
    std::array<uint32_t, TLM_COUNT> mipsSkip_{};
    // The first-load road: the walks that change textures go through it, and whether the device's
    // managed objects are there (false from a release walk to the next creation walk).
    FirstLoads loads_;

    // The keys (lower-cased extensionless path and memory kind) being made by a `get` right now:
    // another `get` of the same key waits for it and then finds its texture.
    std::mutex creationLock_;
    std::condition_variable creationDone_;
    std::set<std::string> creating_;
    ZQResource::ListenerRegistration listening_;
};

} // namespace Tavi
