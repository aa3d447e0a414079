// Tavi::ManagedTexture: the file-backed texture the texture manager hands out for a resource path.
// It owns its GPU texture and shader resource view, knows its detail level, loads itself through
// the texture loader at once on the calling thread or in the background, stands in the placeholder
// texture ("system/notFoundBmp") when its file cannot be read, and changes its resolution when the
// texture quality changes. A change that only adds or removes levels keeps the levels it has: the
// GPU copies them into a new texture.
//
// Three tasks carry the work: ManagedTextureLoadTask (background part, then main-thread part),
// ReloadTextureTask (a full load at a mip skip) and UpdateTextureTask (a partial update by GPU
// copies). Background parts read only what is fixed after construction (resource id, pool, detail
// level) and write their own task. Every change of a texture's fields (the main-thread part of a
// task, a synchronous load on any thread, a quality change, `release`, `setSRV`) runs under the
// texture's own lock, and so does the hand-out of the texture and its view (shared owners only), and a task whose load
// was superseded while it waited leaves the texture alone: a synchronous load on one thread and an asynchronous task
// finishing on the main thread never write the texture at once. What the queries tell of the GPU texture (sizes,
// format, kind, levels, memory) is published with each change and read without the lock, so that walks and the
// streaming evaluation may ask on any thread while a load changes the texture.
//
// From the release of the device's objects to their creation no load makes a GPU texture: a load
// asked for then (a first load, a reload of a changed file, a quality change) leaves the texture
// not ready, at the skip asked for, for the creation walk; so does a load that the device refuses
// (lost, or without its output). Each decides on one reading of the render context's device state
// (`TextureManager::loadsNow`), and a refusal is judged by the answer the creation carried.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "ari/command_list.hpp"
#include "ari/resource_format.hpp"
#include "ari/texture.hpp"
#include "cstdrq/smartpointer.hpp"
#include "cstdrq/tasks/background_task_manager.hpp"
#include "tavi/render_context.hpp"
#include "tavi/resources/level_chain.hpp"
#include "tavi/textures/base_texture.hpp"
#include "tavi/textures/texture_loader.hpp"
#include "tavi/textures/texture_views.hpp"

namespace Tavi {

class TextureDetailLevel;
class ManagedTexture;
class TextureStreamingManager;
class TextureManager;

// Whether a texture may be updated in place (top levels loaded alone from its file, joined to the
// held ones by GPU copies) instead of loading its file whole: only a plain 2D texture or array of
// them. The reason it may not, or null. Whether the levels then line up is the copy plan's to say.
const char* inPlaceUpdateRefused(const ari::Texture& held);

// The common base of the texture's tasks: the background part, then the main-thread part.
class ManagedTextureLoadTask : public BackgroundTask {
public:
    // `askedSkip` is the mip skip the load was asked for: the texture records it when it holds
    // none of the file's levels afterwards (the placeholder, or nothing), so that its next load,
    // and a quality change, start from it and not from the placeholder's levels.
    ManagedTextureLoadTask(SmartPointer<ManagedTexture> texture, uint32_t allowPlaceholder, uint32_t askedSkip);

    // Unless cancelled, the background part, then the task queues itself for the main thread; a
    // cancelled task drops its texture and what it loaded.
    void doBackgroundTask(TaskManager& manager) override;
    // A cancelled task drops its texture and what it loaded; any other finishes the load.
    void doMainThreadTask(TaskManager& manager) override;
    // A task the manager dropped without running drops its texture.
    void onDiscarded(TaskManager& manager) override;

    virtual void performBackgroundTask() {}
    // Lets go of the GPU resources the background part made (they must not outlive the renderer
    // in a task that is held on).
    virtual void discardOutput() { output_.texture_.reset(); }
    // Under the texture's lock: hands the output to the texture unless the task was superseded.
    virtual void performMainThreadTask();

    const TextureLoader::LoaderOutput& output() const { return output_; }

protected:
    friend class ManagedTexture;

    SmartPointer<ManagedTexture> texture_;
    TextureLoader::LoaderOutput output_;
    uint32_t allowPlaceholder_;
    const uint32_t askedSkip_;
};

// A full load at a mip skip.
class ReloadTextureTask final : public ManagedTextureLoadTask {
public:
    ReloadTextureTask(SmartPointer<ManagedTexture> texture, uint32_t mipSkip, uint32_t allowedStreamingMipSkip,
                      uint32_t allowPlaceholder);
    // Loads the file with the detail level's options; a level count other than the detail level's
    // is a WARNING.
    void performBackgroundTask() override;

private:
    uint32_t mipSkip_;
    uint32_t allowedStreamingMipSkip_;
};

// A resolution change that keeps the levels the texture has: a new texture of the new level count,
// the missing top levels loaded alone from the side files, and a command list of GPU copies.
class UpdateTextureTask final : public ManagedTextureLoadTask {
public:
    // `current` is the texture held now, at `curMipSkip`.
    UpdateTextureTask(SmartPointer<ManagedTexture> texture, uint32_t allowPlaceholder, const ari::Texture& current,
                      uint32_t curMipSkip, uint32_t newMipCount, uint32_t newMipSkip);

    void performBackgroundTask() override;
    // Submits the copies, then finishes the load (neither when superseded).
    void performMainThreadTask() override;
    // The copies of the plan: the missing levels, then the common levels, into the new texture.
    void prepareCommandList();
    void discardOutput() override;

    const ari::CommandList& commandList() const { return commandList_; }

private:
    // The copies of one source texture into the new one, pair by pair for every set.
    void pushCopies(ari::Texture& source, const LevelPairs& pairs, ari::Texture& destination);
    void pushCopySubresourceCommand(const ari::TextureSubResource& src, const ari::TextureSubResource& dst);

    ari::CommandList commandList_;
    ari::SurfaceDesc desc_;
    LevelChain current_;
    uint32_t curMipSkip_;
    uint32_t newMipCount_;
    uint32_t newMipSkip_;
    ResourcePtr<ari::Texture> textureWithMissingMips_;
    // The copy plan, every pair compared before the new texture is made: the missing levels from
    // `textureWithMissingMips_` (none when the quality is lowered) and the held levels kept.
    std::optional<LevelPairs> missingPairs_;
    std::optional<LevelPairs> heldPairs_;
};

class ManagedTexture final : public BaseTexture {
public:
    // Made by a texture manager the caller holds (its own borrow, which keeps the manager while
    // the texture is made and joins), which gives the path's detail level. The texture is
    // registered with it by `init`, once whole.
    ManagedTexture(TextureManager& manager, std::string resourceID, ari::Pool pool);
    ~ManagedTexture() override;

    // The first load, synchronous, then the registration with the texture manager that made it
    // (which brings the texture up to date with any walk it missed meanwhile, and refuses it once
    // its end has begun); true when the first load made the texture ready or left it for the
    // device's creation walk. Once, right after construction, on the caller's borrow.
    bool init(TextureManager& manager, uint32_t mipSkip, uint32_t allowedStreamingMipSkip, uint32_t allowPlaceholder);
    // Cancels the pending load and loads at the skip, on this thread or as a background task.
    // Levels are left out for streaming (allowedStreamingMipSkip above 0) only by a synchronous
    // load of a texture that does not stream; a background load, or a load of a texture that
    // streams, asking for them is refused with an ERROR and leaves the texture as it was.
    void load(uint32_t mipSkip, uint32_t allowedStreamingMipSkip, bool asynchronous, uint32_t allowPlaceholder);
    // An asynchronous change to the requested skip (at most the one that keeps the last level: of
    // the file's levels held, or of the longest chain while none of them is held).
    void changeTextureQuality(uint32_t requested);
    void stopLoadingTask();
    // Back to STATUS_NOT_READY without a texture; the mip skip and streaming handle stay.
    void release() override;
    // Loads the placeholder texture into the output; an ERROR and no texture when even that fails.
    void makePlaceholder(TextureLoader::LoaderOutput& output);
    // Hands the task's output to the texture (the placeholder when it holds no texture and the
    // task allows one). The skip recorded is the levels' own when they are the file's, and the
    // skip the task was asked for when they are not.
    void onFinishTextureLoading(ManagedTextureLoadTask& task);

    // The bytes accounted to a texture: trunc(B x (4 - 0.25^(L-1)) / 3) x F x A for a level 0 of B
    // bytes, L levels, F faces and A array elements, held at the 32-bit maximum.
    static uint32_t estimateMemoryUsed(const ari::SurfaceDesc& level0, uint32_t levelCount, bool cubeMap,
                                       uint32_t arraySize);

    const SmartPointer<TextureDetailLevel>& details() const { return details_; }
    uint16_t streamingHandle() const { return streamingHandle_.load(std::memory_order_acquire); }

    // Read under the texture's lock, with shared owners: a release, reload or quality change drops
    // only the texture's own hold.
    std::shared_ptr<ari::Texture> sharedTexture() const;
    void setSRV(std::shared_ptr<ari::ShaderResourceView> srv) override;
    HeldView<ari::ShaderResourceView> heldSRV() const;
    // The same through the texture base: a managed texture is no target, so a missing one records
    // NOTHING_ASKED and is judged by the device's state alone.
    ViewForBinding<ari::ShaderResourceView> srvForDrawing() const override;
    TargetTexture textureToCopy() const override;
    uint32_t width() const override;
    uint32_t height() const override;
    ari::ResourceFormat format() const override;
    uint32_t mipSkip() const override { return mipSkip_.load(std::memory_order_acquire); }
    uint32_t getLevelCount() const override;
    uint32_t getArraySize() const override;
    uint32_t textureMemoryUsed() const override { return memoryUsed_.load(std::memory_order_acquire); }
    bool isCubeMap() const override;
    bool isVolumeMap() const override;
    bool isStreaming() const override { return streamingHandle() != 0; }
    void load() override;
    void reload() override;

private:
    friend class ManagedTextureLoadTask;
    friend class UpdateTextureTask;
    friend class TextureManager;
    friend class TextureStreamingManager;
    friend struct ManagedTextureTestAccess;

    SmartPointer<ManagedTexture> self() { return SmartPointer<ManagedTexture>(this); }
    // Registers with the streaming manager: only from the texture manager's join of the whole
    // texture.
    void joinStreaming(TextureStreamingManager& streaming);
    // Clears the handle: only from the streaming manager, under its lock, once the view is gone.
    void leaveStreaming() { streamingHandle_.store(0, std::memory_order_release); }
    // Records the skip a load was asked for while none of the file's levels is held (under the
    // lock), held at the skip that keeps the last level of the longest chain.
    void recordAskedSkip(uint32_t asked);
    // Publishes what the queries tell of the GPU texture held now (under the lock).
    void publishShape();
    void queue(SmartPointer<ManagedTextureLoadTask> task);
    // Whether `task` is the load in flight (not cancelled, not replaced).
    bool isPending(const ManagedTextureLoadTask& task) const;

    SharedTextureWithSRV texture_;
    // The view handed out: the texture's own, or the one `setSRV` gave.
    std::shared_ptr<ari::ShaderResourceView> currentSRV_;
    SmartPointer<TextureDetailLevel> details_;
    // The skip of the file's levels held, or the skip asked for while none of them is held (held
    // at the last level of the longest chain, `recordAskedSkip`).
    std::atomic<uint32_t> mipSkip_{0};
    // Set once when the whole texture joins the streaming manager, outside the texture's lock: the
    // streaming evaluation's worker and the main thread ask `isStreaming` meanwhile. Cleared when
    // the texture manager's end lets the texture go while it lives on.
    std::atomic<uint16_t> streamingHandle_{0};
    std::atomic<uint32_t> memoryUsed_{0};
    // What the queries answer, published by `publishShape`.
    struct Shape {
        std::atomic<uint32_t> width{0};
        std::atomic<uint32_t> height{0};
        std::atomic<uint32_t> levels{0};
        std::atomic<uint32_t> arraySize{0};
        std::atomic<ari::ResourceFormat> format{ari::ResourceFormat::UNKNOWN};
        std::atomic<ari::ResourceType> type{ari::ResourceType::TEXTURE};
        std::atomic<bool> present{false};
    };
    Shape shape_;
    SmartPointer<ManagedTextureLoadTask> pendingTask_;
    // Whether `texture_` is the placeholder made when the file did not load (none of its levels).
    bool holdsPlaceholder_ = false;
    // Held by every change of the fields above; recursive because a synchronous load runs the
    // whole main-thread part, placeholder included, under it.
    mutable std::recursive_mutex lock_;
};

} // namespace Tavi
