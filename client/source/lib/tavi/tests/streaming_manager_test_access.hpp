// Test access to the streaming manager's tables: views placed, changed and removed directly, the
// evaluation snapshot set, the reloads drained, and the evaluation's steps run on a worker thread
// as they run in the engine; and the memory of the streaming tests' texture.
#pragma once

#include <mutex>
#include <thread>
#include <utility>

#include "tavi/streaming/texture_streaming_manager.hpp"
#include "tavi/textures/texture_helpers.hpp"

namespace Tavi {

struct TextureStreamingManagerTestAccess {
    // The streaming manager's own registration, bypassing the texture manager's join.
    static uint16_t registerTexture(TextureStreamingManager& manager, ManagedTexture& texture) {
        return manager.registerTexture(&texture);
    }
    static uint16_t add(TextureStreamingManager& manager, const StreamableTextureView& view) {
        std::unique_lock lock(manager.m_lock);
        return manager.m_streamableTextures->add(view);
    }
    static void remove(TextureStreamingManager& manager, uint16_t handle) {
        std::unique_lock lock(manager.m_lock);
        manager.m_streamableTextures->remove(handle);
    }
    static StreamableTextureView& view(TextureStreamingManager& manager, uint16_t handle) {
        return (*manager.m_streamableTextures)[handle];
    }
    static void clear(TextureStreamingManager& manager) {
        std::unique_lock lock(manager.m_lock);
        manager.m_streamableTextures->clear();
    }
    static TextureStreamingManager::EvaluationSnapshot& snapshot(TextureStreamingManager& manager) {
        return manager.m_snapshot;
    }
    // A reload of the texture at the skip, as the evaluation asks for one.
    static void requestReload(TextureStreamingManager& manager, ManagedTexture& texture, uint32_t mipSkip) {
        std::lock_guard<std::mutex> pending(manager.m_pendingReloadLock);
        manager.m_pendingReloadRequests.push_back({&texture, mipSkip});
    }
    // The reloads step of the tick alone.
    static void drainReloads(TextureStreamingManager& manager) { manager.flushPendingTextureReloadRequests(); }
    // Runs `step` on a worker thread with the manager's lock held shared, as the evaluation task
    // does.
    template <typename Step>
    static void onWorker(TextureStreamingManager& manager, Step step) {
        std::thread worker([&manager, &step] {
            std::shared_lock lock(manager.m_lock);
            step();
        });
        worker.join();
    }
};

} // namespace Tavi

namespace streaming_test {
// The memory of the streaming tests' 512 x 512 BC1 texture of 10 levels at `mip`, and of its
// level `mip` alone.
inline uint64_t memoryAt(uint32_t mip) {
    return TextureHelpers::calculateTextureMemoryUsageBytes(512, 512, 9 - mip, mip + 1, ari::ResourceFormat::BC1_UNORM);
}
inline uint64_t levelAt(uint32_t mip) {
    return TextureHelpers::calculateTextureMemoryUsageBytes(512, 512, 9 - mip, 1, ari::ResourceFormat::BC1_UNORM);
}
} // namespace streaming_test
