// Tavi::TextureStreamingManager: decides how many of the most detailed mips of each streamed
// texture are resident, within two memory budgets: one for FX textures, streamed by how recently
// they were used, and one for geometry textures, streamed by how large on screen the geometry that
// uses them is. The texture manager owns the one instance (made by its `initStreaming`), forwards
// texture-quality changes, finished loads and releases to it, and calls `tick` every frame with
// the scene's observer. Each streamed managed texture registers itself and keeps its handle; scene
// code tells the manager which textures each geometry instance of the observer uses.
//
// The tick merges the usages on the main thread, applies the texture reloads the last evaluation
// asked for, and every evaluation period starts one evaluation on the general background task
// manager. The evaluation reads a snapshot of the settings, gives every geometry texture its ideal
// mip from the observer's screen sizes, chooses every texture's target mip by the streaming mode
// and the budgets, and asks for the textures away from their target to be reloaded within the
// monitor's quota.
//
// Locks, taken in this order: the texture manager's, `m_lock` (held shared by an evaluation for
// its whole run, exclusively by every change of the views on the main thread), the observer's. A
// managed texture reports a finished load holding its own lock, so nothing calls into a texture
// while holding `m_lock`. The pending reload requests have a small lock of their own: an
// evaluation appends to them while the tick drains them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "cstdrq/handle_array.hpp"
#include "cstdrq/smartpointer.hpp"
#include "cstdrq/tasks/background_task_manager.hpp"
#include "tavi/streaming/streamable_texture_view.hpp"
#include "tavi/streaming/texture_streaming.hpp"
#include "tavi/streaming/texture_streaming_monitor.hpp"
#include "tavi/streaming/texture_streaming_settings.hpp"

namespace Tavi {

class ManagedTexture;
class TextureStreamingObserver;

class TextureStreamingManager final {
public:
    // Performance-counter ticks; tests give their own.
    using Clock = std::function<uint64_t()>;

    // A texture update the evaluation decided and the next tick applies: reload the texture with
    // this many of its most detailed levels skipped.
    struct PendingReloadRequest {
        ManagedTexture* texture = nullptr;
        uint32_t mipSkip = 0;
    };

    // The settings the evaluation reads, copied by the tick before each evaluation.
    struct EvaluationSnapshot {
        uint64_t fxBudgetBytes = 0;
        uint64_t geometryBudgetBytes = 0;
        double budgetTargetRatio = 0.0;
        uint32_t evaluationPeriodMs = 0;
        uint32_t fxIdleTimeMs = 0;
        uint32_t streamingMode = 0;
        float disregardQuality = 0.0f;
    };

    // The background evaluation. It is busy from the moment it is queued until its background part
    // has ended (or the task manager dropped it), and is never queued again while busy.
    //
    // The task is counted and outlives its manager: it is the link an observer keeps to the
    // evaluation it was handed to. The observer takes it in `startEvaluation`, the one road by which
    // the task gets an observer, and leaves through it when it goes (`leave`), whichever texture
    // manager is published by then; so no run reads an observer that went.
    class TextureStreamingEvalutionTask final : public BackgroundTask {
    public:
        explicit TextureStreamingEvalutionTask(TextureStreamingManager* manager);

        // Holds `m_runLock`, then `m_lock` shared, and evaluates the observer, when one is set.
        void doBackgroundTask(TaskManager& manager) override;
        void onDiscarded(TaskManager& manager) override;

        // Main thread: the observer leaves the evaluation it was handed to before (another
        // manager's), keeps this task as its link, and the task is queued on the general background
        // task manager to evaluate it.
        void startEvaluation(TextureStreamingObserver& observer);
        // No evaluation reads the observer after this (one running at the moment finishes first
        // where the caller then takes `m_lock` exclusively).
        void stopEvaluation() { m_observer.store(nullptr); }
        // The observer is going (any thread): no run reads it afterwards. Waits for a run in
        // progress.
        void leave(const TextureStreamingObserver& observer);
        // The manager is going: a run that comes later does nothing. Waits for a run in progress.
        void detach();

        TextureStreamingObserver* observer() const { return m_observer.load(); }
        bool isBusy() const { return m_busy.load(); }

    private:
        // Guards `m_manager` and every clearing of `m_observer` that must not meet a run; held for
        // a whole run so that `leave` and `detach` wait for it.
        std::mutex m_runLock;
        TextureStreamingManager* m_manager;
        // Written on the main thread (and cleared by a leaving observer) while a worker may read it.
        std::atomic<TextureStreamingObserver*> m_observer{nullptr};
        std::atomic<bool> m_busy{false};
    };

    // Initialises the settings with the mode (below TextureStreamingSettings::StreamingMode::COUNT),
    // makes the view table and the evaluation task, and installs the manager's debug-mode handler.
    explicit TextureStreamingManager(uint32_t streamingMode, Clock clock = nullptr);
    // Every texture must have unregistered, and no update may be in flight.
    ~TextureStreamingManager();
    TextureStreamingManager(const TextureStreamingManager&) = delete;
    TextureStreamingManager& operator=(const TextureStreamingManager&) = delete;

    TextureStreamingSettings& settings() { return settings_; }
    const TextureStreamingSettings& settings() const { return settings_; }
    const TextureStreamingMonitor& monitor() const { return monitor_; }

    // Replaces the clock (the performance counter unless given); main thread, while no evaluation
    // is queued or running.
    void setClock(Clock clock);

    // Main thread: forwards the texture-quality level to the settings (budgets and quality scale).
    void setTextureQuality(uint32_t textureQuality);

    // Removes the texture's view; an update in flight is reported complete and its queued reload
    // dropped. Nothing when the texture no longer streams (the texture manager's end let it go).
    void unregisterTexture(ManagedTexture* pTexture);
    // The texture manager is ending while streamed textures may live on: every view is removed as
    // `unregisterTexture` removes it, and its texture's handle cleared in the same step, so that
    // the texture keeps the resolution it has and its destructor finds nothing to leave.
    void detachTextures();
    // The entries below that take a texture are reached from outside `m_lock` (from any thread, a
    // synchronous load finishing where it was asked for), while the texture manager's end may
    // detach the texture: whether the texture streams is read under `m_lock`, in the step that
    // uses its view, and a texture that does not stream (any more) is left alone.
    //
    // A texture finished loading or reloading. The texture's own lock is held by the caller.
    void notifyTextureLoadingCompleted(ManagedTexture* texturePtr);
    // The texture's quality mip skip changed; the next evaluation moves it. False when the
    // texture does not stream: the caller then changes its quality itself.
    [[nodiscard]] bool notifyTextureQualityChange(ManagedTexture* pTexture, uint32_t newMipSkip);
    // Every device texture was released: no update is in flight any more and nothing is resident.
    void notifyTexturesReleased();
    // Asks for (and withdraws the ask for) the full detail of an FX texture.
    void requestMaxAllowedFXMip(ManagedTexture* pFXTexture);
    void releaseMaxAllowedFXMip(ManagedTexture* pFXTexture);

    // Main thread: the front instance `handle` of the observer uses the texture with a usage factor
    // (the screen size the evaluation sees is multiplied by it); merged at the next tick. A usage
    // the observer refused (the invalid handle) and a texture that does not stream are ignored.
    void setTextureUsage(TextureStreamingObserver& observer, uint16_t handle, ManagedTexture* pTexture,
                         float usageFactor);
    // Main thread: the instance's merged usages leave the usage lists at the next tick.
    void clearTexturesUsage(TextureStreamingObserver& observer, uint16_t handle);
    // Main thread: drops the usages of the instance not merged yet.
    void cancelPendingAssociation(TextureStreamingObserver& observer, uint16_t handle);
    // Main thread: cancels the instance's pending usages, then unregisters it from the observer.
    void unregisterTextureUsage(TextureStreamingObserver& observer, uint16_t handle);

    // No evaluation reads its observer any more.
    void cancelPendingEvaluation();
    // Drops the first queued reload of the texture; false when there is none.
    bool cancelTextureReloadRequest(ManagedTexture* pTexture);

    // Main thread, once per frame: merges the usages, applies the queued reloads and, every
    // evaluation period, starts the next evaluation.
    void tick(TextureStreamingObserver& observer);
    // The references the last tick took on the textures it reloaded, handed over so that the
    // caller drops them after letting its own locks go (dropping the last one destroys the
    // texture, whose destructor takes those locks).
    std::vector<SmartPointer<ManagedTexture>> takeReloadedTextures();

    // The evaluation, on a worker thread, with `m_lock` held shared.
    void evaluateStreaming(TextureStreamingObserver& observer);
    void calculateGeometryIdealMips(TextureStreamingObserver& observer);
    void calculateTargetMipsNoBudget();
    void calculateTargetMipsOnDemand();
    void calculateTargetMipsDelayLoading();
    void excludeLowPriorityFXTextures(uint64_t fxTotalBytes);
    void excludeLowPriorityGeometryTextures(uint64_t geometryTotalBytes);
    void generateStreamingRequests();
    void requestTextureUpdate(ManagedTexture* pTexture, StreamableTextureView& textureView);

    // Inspection: the number of views, a copy of the view of a handle, the queued reloads, whether
    // an evaluation is queued or running, and the snapshot of the last evaluation start.
    std::size_t textureCount() const;
    StreamableTextureView view(uint16_t handle) const;
    std::size_t pendingReloadRequestCount() const;
    bool isEvaluationBusy() const { return m_evaluationTask->isBusy(); }
    const EvaluationSnapshot& snapshot() const { return m_snapshot; }
    double nextEvaluationTimeMs() const { return m_nextEvaluationTimeMs; }

private:
    friend struct TextureStreamingManagerTestAccess;
    friend class ManagedTexture;

    // Registers a streamed texture that finished loading and returns its handle, which the caller
    // stores in the texture. When all 4096 places are taken the texture is refused with an ERROR
    // and the invalid handle: it keeps the resolution it was loaded at. Reached only from the
    // texture's join (ManagedTexture::joinStreaming), which only the texture manager's join of the
    // whole texture takes.
    uint16_t registerTexture(ManagedTexture* pTexture);

    // The registration a texture handle holds, 0 for a free one; `m_lock` held by the caller.
    uint32_t registrationOf(uint16_t textureHandle) const;

    using Views = HandleArray<StreamableTextureView, TextureStreaming::MAX_STREAMED_TEXTURES>;

    // The settings' debug-mode callback; a change needs no work here.
    void onDebugModeChanged() {}

    // Builds a view, or rebuilds it from scratch after a load the manager did not ask for, from the
    // texture as loaded. The FX state survives a rebuild and stays consistent with the new mips: a
    // held request for full detail keeps the ideal mip at the allowed one.
    void initTextureView(ManagedTexture& texture, StreamableTextureView& view) const;
    // The view of the texture, or none when it does not stream: its handle is read under `m_lock`
    // held exclusively by `held`, where registration, unregistration and the manager's end change
    // it, so the answer stands for as long as `held` does.
    using Exclusive = std::unique_lock<std::shared_mutex>;
    StreamableTextureView* viewOf(const ManagedTexture& texture, const Exclusive& held);
    // Removes the view of a valid handle; `m_lock` held exclusively by the caller.
    void removeViewLocked(ManagedTexture& texture, uint16_t handle);
    // The precondition of the FX requests: an FX texture.
    static void checkFXTexture(const ManagedTexture* pFXTexture);
    // The merges of the tick, under `m_lock` held exclusively.
    void flushPendingAssociation(TextureStreamingObserver& observer);
    void flushPendingDissociation(TextureStreamingObserver& observer);
    // Main thread: reloads the textures the evaluation asked for, each under a reference taken
    // while the list is held.
    void flushPendingTextureReloadRequests();
    // Milliseconds of the clock now.
    double nowMs() const;
    uint64_t now() const { return clock_(); }

    TextureStreamingMonitor monitor_;
    TextureStreamingSettings settings_{[this] { onDebugModeChanged(); }};
    std::unique_ptr<Views> m_streamableTextures;
    std::vector<PendingReloadRequest> m_pendingReloadRequests;
    // Guards `m_pendingReloadRequests`.
    mutable std::mutex m_pendingReloadLock;
    mutable std::shared_mutex m_lock;
    SmartPointer<TextureStreamingEvalutionTask> m_evaluationTask;
    EvaluationSnapshot m_snapshot;
    double m_nextEvaluationTimeMs = 0.0;
    Clock clock_;
    // The evaluation's candidate lists, made once at their full size.
    std::vector<std::pair<uint64_t, StreamableTextureView*>> m_fxCandidates;
    std::vector<std::pair<float, StreamableTextureView*>> m_geometryCandidates;
    std::vector<SmartPointer<ManagedTexture>> m_reloadedTextures;
    // Set by the first refused registration, so that a full table logs once until a texture fits.
    bool m_refusing = false;
    // Registrations so far (under `m_lock`): each registered texture's view gets the next number.
    uint32_t m_registrations = 0;
};

} // namespace Tavi
