// Test access to the streaming manager's tables: views placed, changed and removed directly, the
// evaluation snapshot set, and the evaluation's steps run on a worker thread as they run in the
// engine.
#pragma once

#include <thread>
#include <utility>

#include "tavi/streaming/texture_streaming_manager.hpp"

namespace Tavi {

struct TextureStreamingManagerTestAccess {
    static uint16_t add(TextureStreamingManager& manager, const StreamableTextureView& view) {
        std::unique_lock lock(manager.m_lock);
        return manager.m_streamableTextures->add(view);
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
