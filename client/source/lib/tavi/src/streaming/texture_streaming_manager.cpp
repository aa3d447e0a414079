#include "tavi/streaming/texture_streaming_manager.hpp"

#include <algorithm>
#include <utility>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/singleton.hpp"
#include "platform/performance_counter.hpp"
#include "streaming_log.hpp"
#include "tavi/render_context.hpp"
#include "tavi/streaming/texture_streaming_observer.hpp"
#include "tavi/textures/managed_texture.hpp"
#include "tavi/textures/texture_helpers.hpp"
#include "tavi/textures/texture_loader_options.hpp"
#include "texture_conversion/texture_detail_level.hpp"

namespace Tavi {

namespace {
using core::threading::MainThreadTracker;

// The evaluation's place in the general background task manager's queue.
constexpr int kEvaluationPriority = 64;

// `value` shifted left by `shift`, held at the 32-bit maximum.
uint32_t shiftedSize(uint32_t value, uint32_t shift) {
    if (value == 0)
        return 0;
    if (shift >= 32)
        return UINT32_MAX;
    const uint64_t shifted = uint64_t{value} << shift;
    return shifted > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(shifted);
}
} // namespace

// ---- the evaluation task ----

TextureStreamingManager::TextureStreamingEvalutionTask::TextureStreamingEvalutionTask(TextureStreamingManager* manager)
    : BackgroundTask("TextureStreamingEvalutionTask"), m_manager(manager) {}

void TextureStreamingManager::TextureStreamingEvalutionTask::startEvaluation(TextureStreamingObserver& observer) {
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    // The observer is held by one evaluation at a time: the one it was handed to before lets it go
    // first, waiting for a run of it.
    if (observer.m_evaluation.get() != this) {
        if (observer.m_evaluation)
            observer.m_evaluation->leave(observer);
        observer.m_evaluation = SmartPointer<TextureStreamingEvalutionTask>(this);
    }
    m_observer.store(&observer);
    // With no general task manager there is no worker to evaluate on: the pass is skipped.
    const auto tasks = Singleton<BgTaskManager>::borrow();
    if (!tasks) {
        return;
    }
    m_busy.store(true);
    tasks->addBackgroundTask(SmartPointer<BackgroundTask>(this), kEvaluationPriority);
}

void TextureStreamingManager::TextureStreamingEvalutionTask::doBackgroundTask(TaskManager& /*manager*/) {
    ZQ_GUARD;
    {
        std::lock_guard<std::mutex> guard(m_runLock);
        if (m_manager != nullptr) {
            std::shared_lock lock(m_manager->m_lock);
            if (TextureStreamingObserver* observer = m_observer.load())
                m_manager->evaluateStreaming(*observer);
        }
    }
    m_busy.store(false);
}

void TextureStreamingManager::TextureStreamingEvalutionTask::onDiscarded(TaskManager& /*manager*/) {
    m_busy.store(false);
}

void TextureStreamingManager::TextureStreamingEvalutionTask::leave(const TextureStreamingObserver& observer) {
    std::lock_guard<std::mutex> guard(m_runLock);
    TextureStreamingObserver* expected = const_cast<TextureStreamingObserver*>(&observer);
    m_observer.compare_exchange_strong(expected, nullptr);
}

void TextureStreamingManager::TextureStreamingEvalutionTask::detach() {
    std::lock_guard<std::mutex> guard(m_runLock);
    m_manager = nullptr;
}

// ---- construction ----

TextureStreamingManager::TextureStreamingManager(uint32_t streamingMode, Clock clock)
    : m_streamableTextures(std::make_unique<Views>()), m_evaluationTask(new TextureStreamingEvalutionTask(this)),
      clock_(clock ? std::move(clock) : Clock(&platform::queryPerformanceCounter)) {
    ZQ_GUARD;
    m_pendingReloadRequests.reserve(TextureStreaming::MAX_STREAMED_TEXTURES);
    m_fxCandidates.reserve(TextureStreaming::MAX_STREAMED_TEXTURES);
    m_geometryCandidates.reserve(TextureStreaming::MAX_STREAMED_TEXTURES);
    m_nextEvaluationTimeMs = 0.0;
    // Last: the settings' watchers, which an inspecting thread may call at once, reach a manager
    // that is whole.
    settings_.init(streamingMode);
}

TextureStreamingManager::~TextureStreamingManager() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(m_streamableTextures->empty(), "m_streamableTextures.empty()");
    // A queued evaluation may still run after the manager is gone: it finds no manager then.
    m_evaluationTask->stopEvaluation();
    m_evaluationTask->detach();
    m_evaluationTask = nullptr;
}

void TextureStreamingManager::setClock(Clock clock) {
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    RQ_ASSERT(!m_evaluationTask->isBusy());
    clock_ = clock ? std::move(clock) : Clock(&platform::queryPerformanceCounter);
}

void TextureStreamingManager::setTextureQuality(uint32_t textureQuality) {
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    settings_.setTextureQuality(textureQuality);
}

double TextureStreamingManager::nowMs() const {
    return static_cast<double>(now()) * 1000.0 / static_cast<double>(platform::queryPerformanceFrequency());
}

// ---- views ----

void TextureStreamingManager::initTextureView(ManagedTexture& texture, StreamableTextureView& view) const {
    const uint32_t width = texture.width();
    const uint32_t height = texture.height();
    const uint32_t skip = texture.mipSkip();
    const uint32_t strategy = static_cast<uint32_t>(texture.details()->streamingStrategy());
    const uint32_t current = TextureHelpers::calculateMaxMip(width, height);
    view.texture = &texture;
    view.strategy = strategy;
    view.format = texture.format();
    view.fullWidth = shiftedSize(width, skip);
    view.fullHeight = shiftedSize(height, skip);
    view.currentMip = current;
    view.idealMip = current;
    view.targetMip = current;
    view.maxMipOnDisk = TextureLoader::skipSum(current, skip);
    view.maxAllowedMip = std::min(view.maxMipOnDisk,
                                  TextureLoader::skipSum(current, TextureStreamingSettings::getMipSkipBias(strategy)));
    if (view.fxRequestCount > 0)
        view.idealMip = view.maxAllowedMip;
    view.settleFXUse();
}

uint32_t TextureStreamingManager::registrationOf(uint16_t textureHandle) const {
    const Views& views = *m_streamableTextures;
    return views.isValidHandle(textureHandle) ? views[textureHandle].registration : 0;
}

StreamableTextureView* TextureStreamingManager::viewOf(const ManagedTexture& texture, const Exclusive& held) {
    RQ_ASSERT_TEXT(held.mutex() == &m_lock && held.owns_lock(), "m_lock held exclusively");
    const uint16_t handle = texture.streamingHandle();
    if (handle == TextureStreaming::INVALID_HANDLE)
        return nullptr;
    return &(*m_streamableTextures)[handle];
}

uint16_t TextureStreamingManager::registerTexture(ManagedTexture* pTexture) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(pTexture, "pTexture");
    RQ_ASSERT_TEXT(pTexture->status() != BaseTexture::STATUS_LOADING,
                   "pTexture->status() != BaseTexture::STATUS_LOADING");
    RQ_ASSERT_TEXT(pTexture->details()->streamingStrategy() != TextureStreamingStrategy::TSS_DISABLED,
                   "pTexture->details()->streamingStrategy() != TextureStreamingStrategy::TSS_DISABLED");
    RQ_ASSERT_TEXT(pTexture->streamingHandle() == TextureStreaming::INVALID_HANDLE,
                   "pTexture->streamingHandle() == TextureStreaming::INVALID_HANDLE");
    StreamableTextureView entry;
    initTextureView(*pTexture, entry);
    RQ_ASSERT_TEXT(entry.maxMipOnDisk == TextureLoader::skipSum(entry.currentMip, pTexture->mipSkip()),
                   "entry.maxMipOnDisk == entry.currentMip + pTexture->mipSkip()");
    std::unique_lock lock(m_lock);
    if (m_streamableTextures->full()) {
        if (!m_refusing) {
            STREAMING_LOG(ERROR,
                          "Texture streaming is full (%u textures): %s and further textures keep the resolution "
                          "they were loaded at\n",
                          TextureStreaming::MAX_STREAMED_TEXTURES, pTexture->resourceID().c_str());
            m_refusing = true;
        }
        return TextureStreaming::INVALID_HANDLE;
    }
    m_refusing = false;
    if (++m_registrations == 0)
        m_registrations = 1;
    entry.registration = m_registrations;
    return m_streamableTextures->add(entry);
}

void TextureStreamingManager::unregisterTexture(ManagedTexture* pTexture) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(pTexture, "pTexture");
    std::unique_lock lock(m_lock);
    // Read under the lock: the texture manager's end may have let the texture go meanwhile.
    const uint16_t handle = pTexture->streamingHandle();
    if (handle == TextureStreaming::INVALID_HANDLE)
        return;
    removeViewLocked(*pTexture, handle);
}

void TextureStreamingManager::detachTextures() {
    ZQ_GUARD;
    std::unique_lock lock(m_lock);
    Views& views = *m_streamableTextures;
    while (views.size() != 0) {
        const uint16_t handle = views.idAt(views.size() - 1);
        ManagedTexture* const texture = views[handle].texture;
        RQ_ASSERT_TEXT(texture != nullptr && texture->streamingHandle() == handle,
                       "texture->streamingHandle() == handle");
        removeViewLocked(*texture, handle);
        texture->leaveStreaming();
    }
}

void TextureStreamingManager::removeViewLocked(ManagedTexture& texture, uint16_t handle) {
    StreamableTextureView& view = (*m_streamableTextures)[handle];
    if (view.isStreamingActive)
        monitor_.reportStreamingCompleted(view);
    // Also when the update was settled by a load the manager did not ask for: the queue must not
    // keep the texture once it is gone.
    cancelTextureReloadRequest(&texture);
    m_streamableTextures->remove(handle);
}

void TextureStreamingManager::notifyTextureLoadingCompleted(ManagedTexture* texturePtr) {
    ZQ_GUARD;
    // Any thread: a synchronous load finishes on the thread that asked for it. Everything below is
    // under `m_lock` held exclusively (the evaluation holds it shared, so it never sees a view half
    // rebuilt), and the monitor's counters are atomic.
    RQ_ASSERT_TEXT(texturePtr, "texturePtr");
    Exclusive lock(m_lock);
    StreamableTextureView* const found = viewOf(*texturePtr, lock);
    // The manager's end detached the texture while it loaded: nothing to report to.
    if (found == nullptr)
        return;
    StreamableTextureView& textureView = *found;
    const bool wasActive = textureView.isStreamingActive;
    const uint32_t loadedMip = TextureHelpers::calculateMaxMip(texturePtr->width(), texturePtr->height());
    // A reload that brought the file's levels as asked: only the current mip moves. A load the
    // manager did not ask for, one after the device textures were released, or one that came back
    // with something else than the file's levels (a placeholder when the file went bad) describes
    // the texture afresh.
    if (wasActive && textureView.currentMip != 0 &&
        textureView.maxMipOnDisk == TextureLoader::skipSum(loadedMip, texturePtr->mipSkip())) {
        textureView.currentMip = loadedMip;
        textureView.isStreamingActive = false;
        monitor_.reportStreamingCompleted(textureView);
        RQ_ASSERT_TEXT(textureView.maxMipOnDisk ==
                           TextureLoader::skipSum(textureView.currentMip, texturePtr->mipSkip()),
                       "textureView.maxMipOnDisk == textureView.currentMip + texturePtr->mipSkip()");
        return;
    }
    initTextureView(*texturePtr, textureView);
    if (wasActive) {
        monitor_.reportStreamingCompleted(textureView);
        textureView.isStreamingActive = false;
    }
}

bool TextureStreamingManager::notifyTextureQualityChange(ManagedTexture* pTexture, uint32_t newMipSkip) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(pTexture, "pTexture");
    Exclusive lock(m_lock);
    StreamableTextureView* const found = viewOf(*pTexture, lock);
    if (found == nullptr)
        return false;
    StreamableTextureView& view = *found;
    // A skip from the quality record larger than the file's mips leaves the smallest level.
    const uint32_t allowed = view.maxMipOnDisk > newMipSkip ? view.maxMipOnDisk - newMipSkip : 0;
    view.maxAllowedMip = allowed;
    view.idealMip = allowed;
    view.settleFXUse();
    return true;
}

void TextureStreamingManager::notifyTexturesReleased() {
    ZQ_GUARD;
    std::unique_lock lock(m_lock);
    for (StreamableTextureView& view : *m_streamableTextures) {
        if (view.isStreamingActive) {
            monitor_.reportStreamingCompleted(view);
            view.isStreamingActive = false;
        }
        view.currentMip = 0;
    }
    {
        std::lock_guard<std::mutex> pending(m_pendingReloadLock);
        m_pendingReloadRequests.clear();
    }
    m_nextEvaluationTimeMs = 0.0;
}

void TextureStreamingManager::checkFXTexture(const ManagedTexture* pFXTexture) {
    RQ_ASSERT_TEXT(pFXTexture, "pFXTexture");
    RQ_ASSERT_TEXT(pFXTexture->details()->streamingStrategy() == TextureStreamingStrategy::TSS_LAST_RENDER_TIME,
                   "pFXTexture->details()->streamingStrategy() == TextureStreamingStrategy::TSS_LAST_RENDER_TIME");
}

void TextureStreamingManager::requestMaxAllowedFXMip(ManagedTexture* pFXTexture) {
    ZQ_GUARD;
    checkFXTexture(pFXTexture);
    Exclusive lock(m_lock);
    StreamableTextureView* const found = viewOf(*pFXTexture, lock);
    if (found == nullptr)
        return;
    StreamableTextureView& view = *found;
    view.idealMip = view.maxAllowedMip;
    view.lastUseTime = now();
    ++view.fxRequestCount;
    view.settleFXUse();
}

void TextureStreamingManager::releaseMaxAllowedFXMip(ManagedTexture* pFXTexture) {
    ZQ_GUARD;
    checkFXTexture(pFXTexture);
    Exclusive lock(m_lock);
    StreamableTextureView* const found = viewOf(*pFXTexture, lock);
    if (found == nullptr)
        return;
    StreamableTextureView& view = *found;
    // A release without a request would otherwise wrap the count and keep the texture for good.
    if (view.fxRequestCount > 0)
        --view.fxRequestCount;
    // A texture the budget or idleness has lowered since the request stays lowered, without a use
    // that would claim it is wanted at full detail.
    view.lastUseTime = now();
    view.settleFXUse();
}

// ---- usages ----

void TextureStreamingManager::setTextureUsage(TextureStreamingObserver& observer, uint16_t handle,
                                              ManagedTexture* pTexture, float usageFactor) {
    ZQ_GUARD;
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    RQ_ASSERT_TEXT(pTexture, "pTexture");
    // A usage the full observer refused takes no part.
    if (handle == TextureGeometryInstanceFront::INVALID_HANDLE)
        return;
    const TextureGeometryInstanceFront& frontInstance = observer.frontInstance(handle);
    if (frontInstance.backHandle != TextureGeometryInstanceBack::INVALID_HANDLE) {
        RQ_ASSERT_TEXT(observer.isDissociationPending(frontInstance.backHandle),
                       "pendingDissociation != pendingDissociations.end()");
    } else {
        RQ_ASSERT_TEXT(frontInstance.associated == false, "frontInstance.associated == false");
    }
    // Nor does a texture streaming does not hold, read where its registration is read.
    std::shared_lock lock(m_lock);
    const uint16_t textureHandle = pTexture->streamingHandle();
    if (textureHandle == TextureStreaming::INVALID_HANDLE)
        return;
    observer.addPendingAssociation(textureHandle, handle, usageFactor, registrationOf(textureHandle));
}

void TextureStreamingManager::clearTexturesUsage(TextureStreamingObserver& observer, uint16_t handle) {
    ZQ_GUARD;
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    if (handle == TextureGeometryInstanceFront::INVALID_HANDLE)
        return;
    const TextureGeometryInstanceFront& frontInstance = observer.frontInstance(handle);
    if (frontInstance.associated) {
        RQ_ASSERT_TEXT(frontInstance.backHandle != TextureGeometryInstanceBack::INVALID_HANDLE,
                       "frontInstance.backHandle != TextureGeometryInstanceBack::INVALID_HANDLE");
        observer.addPendingDissociation(frontInstance.backHandle);
    }
}

void TextureStreamingManager::cancelPendingAssociation(TextureStreamingObserver& observer, uint16_t handle) {
    ZQ_GUARD;
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    if (handle == TextureGeometryInstanceFront::INVALID_HANDLE)
        return;
    const TextureGeometryInstanceFront& frontInstance = observer.frontInstance(handle);
    if (frontInstance.pendingAssociationCount > 0)
        observer.cancelPendingAssociations(handle);
    RQ_ASSERT_TEXT(frontInstance.pendingAssociationCount == 0, "frontInstance.pendingAssociationCount == 0");
}

void TextureStreamingManager::unregisterTextureUsage(TextureStreamingObserver& observer, uint16_t handle) {
    ZQ_GUARD;
    if (handle == TextureGeometryInstanceFront::INVALID_HANDLE)
        return;
    cancelPendingAssociation(observer, handle);
    // The usage lists must not keep the back instance once it is gone (its handle is handed out
    // again): an associated instance whose usages the caller did not clear is cleared here. A
    // second dissociation of the same instance finds nothing to remove.
    const TextureGeometryInstanceFront& frontInstance = observer.frontInstance(handle);
    if (frontInstance.associated && !observer.isDissociationPending(frontInstance.backHandle))
        clearTexturesUsage(observer, handle);
    observer.unregisterUsage(handle);
}

// ---- evaluation control ----

void TextureStreamingManager::cancelPendingEvaluation() { m_evaluationTask->stopEvaluation(); }

bool TextureStreamingManager::cancelTextureReloadRequest(ManagedTexture* pTexture) {
    std::lock_guard<std::mutex> pending(m_pendingReloadLock);
    const auto entry = std::find_if(m_pendingReloadRequests.begin(), m_pendingReloadRequests.end(),
                                    [pTexture](const PendingReloadRequest& r) { return r.texture == pTexture; });
    if (entry == m_pendingReloadRequests.end())
        return false;
    *entry = m_pendingReloadRequests.back();
    m_pendingReloadRequests.pop_back();
    return true;
}

// ---- tick ----

void TextureStreamingManager::flushPendingDissociation(TextureStreamingObserver& observer) {
    if (observer.pendingDissociations().empty())
        return;
    observer.flushPendingDissociation();
}

void TextureStreamingManager::flushPendingAssociation(TextureStreamingObserver& observer) {
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    if (observer.pendingAssociations().empty())
        return;
    observer.flushPendingAssociation([this](uint16_t textureHandle) { return registrationOf(textureHandle); });
}

void TextureStreamingManager::flushPendingTextureReloadRequests() {
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    // A reference on each texture, taken while the list is held: a texture whose last reference
    // is being dropped elsewhere has a count of 0 and is passed over (its unregistration, which
    // takes the list, settles its update), and a referenced texture cannot go while it reloads.
    const std::size_t first = m_reloadedTextures.size();
    std::vector<uint32_t> skips;
    {
        std::lock_guard<std::mutex> pending(m_pendingReloadLock);
        skips.reserve(m_pendingReloadRequests.size());
        for (const PendingReloadRequest& request : m_pendingReloadRequests) {
            if (!request.texture->incRefIfNotZero())
                continue;
            m_reloadedTextures.emplace_back(request.texture, true);
            skips.push_back(request.mipSkip);
        }
        m_pendingReloadRequests.clear();
    }
    for (std::size_t i = 0; i < skips.size(); ++i)
        m_reloadedTextures[first + i]->changeTextureQuality(skips[i]);
}

std::vector<SmartPointer<ManagedTexture>> TextureStreamingManager::takeReloadedTextures() {
    return std::exchange(m_reloadedTextures, {});
}

void TextureStreamingManager::tick(TextureStreamingObserver& observer) {
    ZQ_GUARD;
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    {
        std::unique_lock lock(m_lock);
        std::unique_lock observerLock(observer.lock());
        flushPendingDissociation(observer);
        observer.createBackInstances();
        observer.removeBackInstances();
        flushPendingAssociation(observer);
    }
    // The reloads take each texture's own lock, which a finished load holds while it reports to
    // this manager (taking `m_lock`): they run outside `m_lock`, the list guarded by its own lock.
    flushPendingTextureReloadRequests();
    const double now = nowMs();
    if (m_nextEvaluationTimeMs != 0.0 && now < m_nextEvaluationTimeMs)
        return;
    if (m_evaluationTask->isBusy()) {
        STREAMING_LOG(INFO, "Too long evalution task, more than %u ms \n", settings_.evaluationPeriodMs);
        return;
    }
    observer.updateCamera(rc().lodCamera());
    observer.updateBoundingSpheres();
    m_snapshot.fxBudgetBytes = settings_.fxBudgetBytes;
    m_snapshot.geometryBudgetBytes = settings_.geometryBudgetBytes;
    m_snapshot.budgetTargetRatio = settings_.budgetTargetRatio;
    m_snapshot.evaluationPeriodMs = settings_.evaluationPeriodMs;
    m_snapshot.fxIdleTimeMs = settings_.fxIdleTimeMs;
    m_snapshot.streamingMode = settings_.streamingMode;
    m_snapshot.disregardQuality = settings_.disregardQuality;
    m_evaluationTask->startEvaluation(observer);
    m_nextEvaluationTimeMs = static_cast<double>(settings_.evaluationPeriodMs) + now;
}

// ---- inspection ----

std::size_t TextureStreamingManager::textureCount() const {
    std::shared_lock lock(m_lock);
    return m_streamableTextures->size();
}

StreamableTextureView TextureStreamingManager::view(uint16_t handle) const {
    std::shared_lock lock(m_lock);
    return (*m_streamableTextures)[handle];
}

std::size_t TextureStreamingManager::pendingReloadRequestCount() const {
    std::lock_guard<std::mutex> pending(m_pendingReloadLock);
    return m_pendingReloadRequests.size();
}

} // namespace Tavi
