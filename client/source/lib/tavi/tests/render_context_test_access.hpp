// Test support: starts a render context without the renderer's start-up, for tests of the parts
// that only need a started context and a device; and reaches the members that no operation of
// this layer writes yet (the device status of resets and presents, the scene count of the frame
// cycle, a graphics API that no start-up can reach here) and the size of the deletion queues.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "tavi/effects/effect_interface.hpp"
#include "tavi/effects/effect_visual_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/xj_fullscreen_quad.hpp"

namespace Tavi {
struct RenderContextTestAccess {
    // Started, as a start-up that made everything leaves it (without a device).
    static void markInitialized(RenderContext& context) { context.deviceState_.store(DeviceState::NOT_CREATED); }
    // The effect host and the visual context over its shared constants, as start-up makes them.
    static void createEffectInterface(RenderContext& context) {
        context.effectVisualContext_.reset();
        context.effectInterface_ = std::make_unique<EffectInterface>(context);
        context.effectVisualContext_ =
            std::make_unique<EffectVisualContext>(&context.effectInterface_->getSharedConstantStorage());
    }
    // The frame-done queries that the render context's internal objects will make, for tests of
    // the present's throttling; released again before shut-down.
    // A fullscreen quad in place of the one start-up makes, with nothing created yet; the previous
    // one goes.
    static FullscreenQuad& makeFullscreenQuad(RenderContext& context) {
        context.fsQuad_ = std::make_unique<FullscreenQuad>();
        return *context.fsQuad_;
    }
    static void createFrameDoneQueries(RenderContext& context) {
        for (auto& query : context.frameDoneQueries_) {
            query = context.createQuery(1, "Frame Done").take();
        }
    }
    static ari::Query* frameDoneQuery(RenderContext& context, size_t slot) {
        return context.frameDoneQueries_[slot].get();
    }
    // Whether the render context's own command list holds recorded commands.
    static bool internalListHoldsCommands(RenderContext& context) {
        return context.internalCommandList_ && !context.internalCommandList_->empty();
    }
    static void releaseFrameDoneQueries(RenderContext& context) {
        for (auto& query : context.frameDoneQueries_) {
            query.reset();
        }
    }
    // A cursor position request as the next present applies it.
    static void requestCursorPosition(RenderContext& context, uint32_t x, uint32_t y) {
        context.cursorX_ = x;
        context.cursorY_ = y;
        context.cursorPositionPending_ = true;
    }
    static ari::OpStatus deviceStatus(RenderContext& context) { return context.deviceStatus_.load(); }
    static void setQueryWaitBound(RenderContext& context, std::chrono::milliseconds bound) {
        context.queryWaitBoundMs_ = bound.count();
    }
    static void setDeviceStatus(RenderContext& context, ari::OpStatus status) { context.deviceStatus_ = status; }
    // The state a context's own roads leave the device in, for a context started here (which no
    // device creation, loss or re-creation reaches).
    static void storeDeviceState(RenderContext& context, DeviceState state) { context.deviceState_.store(state); }
    static void setGraphicsAPI(RenderContext& context, ari::GraphicsAPI api) { context.graphicsAPI_ = api; }
    // The depth-resolve mode, which device creation fixes.
    static void setDepthResolveMode(RenderContext& context, uint32_t mode) { context.depthResolveMode_ = mode; }
    // The frame number that ring buffers and time stamps read.
    static void setFrameCounter(RenderContext& context, uint32_t frame) { context.frameCounter_ = frame; }
    static void beginScene(RenderContext& context) { ++context.sceneCount_; }
    static void endScene(RenderContext& context) { --context.sceneCount_; }
    // Resources waiting in the current and the committed deletion queue, and for open lists.
    static std::size_t pendingDeletions(RenderContext& context) {
        ZQ::CriticalSectionMutex::ScopedLock lock(context.resourceDeleteQueueLock_);
        std::size_t waiting = 0;
        for (const auto& batch : context.resourceDeletesWaitingForLists_) {
            waiting += batch.resources.size();
        }
        return context.resourceDeleteQueue_.size() + context.resourceDeleteQueueCommitted_.size() + waiting;
    }
};
} // namespace Tavi
