// The streaming manager's evaluation, run on a worker thread with the manager's lock held shared:
// ideal mips of geometry textures from the observer's screen sizes, target mips by the streaming
// mode and the budgets, and the update requests within the monitor's quota.
#include <algorithm>
#include <cmath>
#include <limits>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "math/bit_helpers.hpp"
#include "platform/performance_counter.hpp"
#include "streaming_log.hpp"
#include "tavi/streaming/texture_streaming_manager.hpp"
#include "tavi/streaming/texture_streaming_observer.hpp"
#include "tavi/textures/managed_texture.hpp"
#include "tavi/textures/texture_helpers.hpp"
#include "texture_conversion/texture_detail_level.hpp"

namespace Tavi {

namespace {
using core::threading::MainThreadTracker;

// How far below its largest allowed mip a geometry texture's ideal mip may fall for lack of
// screen size: the mip-skip bias of strategy 2.
constexpr uint32_t kGeometryMipRange = 2;
// An ideal mip i stays while the required size lies from 7/16 of 2^i up to 2^i.
constexpr uint64_t kKeepNumerator = 7;
// With an ideal mip of 10 the level is 1024 pixels, so sizes from 448 to 1024 leave it alone. A
// size of 500 would fit mip 9, yet mip 10 stays; the gap stops a size hovering around a power of
// two from causing a reload on every pass.
constexpr uint64_t kKeepDenominator = 16;

// Splits the views between the two budgets: a view of whatever other strategy counts as geometry.
bool isFX(const StreamableTextureView& view) { return view.strategy == TextureStreamingStrategy::TSS_LAST_RENDER_TIME; }

// The memory of `levels` levels of the view's texture from mip `mip` down.
uint64_t memoryFrom(const StreamableTextureView& view, uint32_t mip, uint32_t levels) {
    // Mips are numbered upwards from the smallest level, so the difference is the number of the
    // file's top levels left out: 11 on disk and mip 9 give 2. `mip` must not exceed
    // `maxMipOnDisk`, or the unsigned subtraction wraps.
    return TextureHelpers::calculateTextureMemoryUsageBytes(view.fullWidth, view.fullHeight, view.maxMipOnDisk - mip,
                                                            levels, view.format);
}

// A required size in pixels: truncated to 32 bits, 0 for anything not positive, held at the
// 32-bit maximum.
uint32_t toPixels(float value) {
    // Written as a negated comparison so that NaN also ends up as 0.
    if (!(value > 0.0f))
        return 0;
    // The bound is 2^32, which a float holds exactly, unlike the 32-bit maximum. Casting a value
    // this large or larger would be undefined.
    if (value >= 4294967296.0f)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

uint64_t budgetLimit(uint64_t budget, double ratio) {
    const double limit = static_cast<double>(budget) * ratio;
    if (!(limit > 0.0))
        return 0;
    if (limit >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(limit);
}

// A candidate of an exclusion step may lose its top mip without reaching mip 0.
bool canLoseTopMip(const StreamableTextureView& view) { return view.canSacrificeDetail() && view.targetMip > 1; }
} // namespace

void TextureStreamingManager::evaluateStreaming(TextureStreamingObserver& observer) {
    ZQ_GUARD;
    RQ_ASSERT(!MainThreadTracker::isCurrentThreadMain());
    {
        // Taken after the manager's lock, the same order as in `tick`. It is needed only while
        // usages and instances are read; the later steps work from the sizes and priorities stored
        // in the views.
        std::unique_lock observerLock(observer.lock());
        observer.evaluateGeometry();
        calculateGeometryIdealMips(observer);
    }
    // The mode comes from the snapshot, which `tick` fills on the main thread only when no
    // evaluation is busy, so a setting changed during a pass takes effect in a later one.
    switch (m_snapshot.streamingMode) {
    case static_cast<uint32_t>(TextureStreamingSettings::StreamingMode::NO_BUDGET):
        calculateTargetMipsNoBudget();
        break;
    case static_cast<uint32_t>(TextureStreamingSettings::StreamingMode::ON_DEMAND):
        calculateTargetMipsOnDemand();
        break;
    case static_cast<uint32_t>(TextureStreamingSettings::StreamingMode::DELAY_LOADING):
        calculateTargetMipsDelayLoading();
        break;
    default:
        break; // a mode set through the watcher outside the three leaves the targets alone
    }
    generateStreamingRequests();
    monitor_.updatePerformanceMetrics(m_snapshot.evaluationPeriodMs);
}

void TextureStreamingManager::calculateGeometryIdealMips(TextureStreamingObserver& observer) {
    ZQ_GUARD;
    RQ_ASSERT(!MainThreadTracker::isCurrentThreadMain());
    Views& views = *m_streamableTextures;
    for (std::size_t position = 0; position < views.size(); ++position) {
        StreamableTextureView& view = views.at(position);
        if (isFX(view))
            continue;
        float size = 0.0f;
        // A texture without usages keeps size 0 and this lowest priority. Its ideal mip can then
        // sink to the floor below, and its exclusion key becomes 0, ahead of textures with a
        // positive priority and size.
        float priority = std::numeric_limits<float>::lowest();
        // The handle's list may still be an earlier texture's (merged for another registration).
        static const TextureStreamingObserver::TextureUsageList& kNoUsages =
            *new TextureStreamingObserver::TextureUsageList();
        const uint16_t handle = views.idAt(position);
        const TextureStreamingObserver::TextureUsageList& usages =
            observer.usageRegistration(handle) == view.registration ? observer.textureUsages(handle) : kNoUsages;
        for (const TextureStreamingObserver::TextureUsage& usage : usages) {
            const TextureGeometryInstanceBack& back = observer.backInstance(usage.backHandle);
            // Size and priority are maximised separately, so the two stored values may come from
            // different instances.
            size = std::max(size, back.screenSize * usage.factor);
            priority = std::max(priority, back.priority);
        }
        const uint32_t pixels = toPixels(size * m_snapshot.disregardQuality);
        // 64 bits wide, so that neither the shift nor the multiplication by 7 below overflows for
        // a mip of 32 or so.
        const uint64_t level = uint64_t{1} << view.idealMip;
        // Growth is followed at once: at ideal mip 10, 1500 pixels exceed 1024 and ask for mip 11,
        // unless the largest allowed mip is lower.
        if (pixels > level) {
            view.idealMip = std::min(view.maxAllowedMip, ceilLog2(pixels));
        } else if (pixels < (kKeepNumerator * level) / kKeepDenominator) {
            // With a largest allowed mip of 11 the floor is 9: a texture needing 100 pixels would
            // fit mip 7 but gets 9. The test avoids an unsigned wrap when the allowed mip is 2 or
            // less.
            const uint32_t lowest = view.maxAllowedMip > kGeometryMipRange ? view.maxAllowedMip - kGeometryMipRange : 0;
            view.idealMip = std::max(ceilLog2(pixels), lowest);
        }
        view.maxScreenSize = size;
        view.maxPriority = priority;
    }
}

void TextureStreamingManager::calculateTargetMipsDelayLoading() {
    ZQ_GUARD;
    RQ_ASSERT(!MainThreadTracker::isCurrentThreadMain());
    for (StreamableTextureView& entry : *m_streamableTextures) {
        RQ_ASSERT_TEXT(entry.maxMipOnDisk >= entry.idealMip, "entry.maxMipOnDisk >= entry.idealMip");
        // Raises a texture to its ideal mip but does not drop detail already loaded, except down
        // to the allowed mip. With ideal 8 and current 10 the target is 10 when 11 is allowed, and
        // 9 when only 9 is allowed.
        entry.targetMip = std::max(entry.idealMip, std::min(entry.maxAllowedMip, entry.currentMip));
    }
}

void TextureStreamingManager::calculateTargetMipsNoBudget() {
    ZQ_GUARD;
    RQ_ASSERT(!MainThreadTracker::isCurrentThreadMain());
    // Read once, so that all views are judged against the same moment.
    const uint64_t time = now();
    const double frequency = static_cast<double>(platform::queryPerformanceFrequency());
    for (StreamableTextureView& entry : *m_streamableTextures) {
        RQ_ASSERT_TEXT(entry.maxMipOnDisk >= entry.idealMip, "entry.maxMipOnDisk >= entry.idealMip");
        // Only an effect texture with no open request and a recorded use can go idle. The check
        // that `time` is later protects the unsigned subtraction, as a use may be stamped after
        // `time` was read.
        if (isFX(entry) && entry.fxRequestCount == 0 && entry.lastUseTime != 0 && time > entry.lastUseTime &&
            static_cast<double>(time - entry.lastUseTime) * 1000.0 / frequency >
                static_cast<double>(m_snapshot.fxIdleTimeMs)) {
            if (entry.targetMip > 0)
                entry.idealMip = entry.targetMip - 1;
            // Zero marks the use as spent, so one idle period costs one mip and not one per pass:
            // a target of 10 becomes 9 and stays there until a new use. `requestTextureUpdate`
            // also asserts that a lowered effect texture has no use time.
            entry.lastUseTime = 0;
        }
        entry.targetMip = entry.idealMip;
    }
}

void TextureStreamingManager::calculateTargetMipsOnDemand() {
    ZQ_GUARD;
    RQ_ASSERT(!MainThreadTracker::isCurrentThreadMain());
    // Starts from targets that keep loaded detail, so textures are lowered only once a budget is
    // exceeded.
    calculateTargetMipsDelayLoading();
    uint64_t fxTotal = 0;
    uint64_t geometryTotal = 0;
    for (const StreamableTextureView& entry : *m_streamableTextures) {
        // Mips `targetMip` down to 0 make `targetMip + 1` levels.
        const uint64_t memory = memoryFrom(entry, entry.targetMip, entry.targetMip + 1);
        (isFX(entry) ? fxTotal : geometryTotal) += memory;
    }
    // Exclusion starts above the full budget but continues down to the budget times the target
    // ratio. A ratio below 1 thus leaves room before the next exclusion. The two budgets are
    // independent: spare room in one does not help the other.
    if (fxTotal > m_snapshot.fxBudgetBytes)
        excludeLowPriorityFXTextures(fxTotal);
    if (geometryTotal > m_snapshot.geometryBudgetBytes)
        excludeLowPriorityGeometryTextures(geometryTotal);
}

namespace {
// Lowers the candidates, largest key first, by their top mip each until the total is down to the
// limit; true when the limit was reached with candidates left.
template <typename Key, typename Lower>
bool lowerLargestFirst(std::vector<std::pair<Key, StreamableTextureView*>>& candidates, uint64_t& total, uint64_t limit,
                       Lower lower) {
    const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
    // A heap rather than a full sort, since often only a few candidates have to be taken before
    // the total fits.
    std::make_heap(candidates.begin(), candidates.end(), byKey);
    while (total > limit && !candidates.empty()) {
        std::pop_heap(candidates.begin(), candidates.end(), byKey);
        StreamableTextureView* entry = candidates.back().second;
        candidates.pop_back();
        // Measured before the target moves: the memory of the one level about to be dropped. Each
        // candidate is popped once, so it loses at most one mip per pass.
        const uint64_t level = memoryFrom(*entry, entry->targetMip, 1);
        total = total > level ? total - level : 0;
        --entry->targetMip;
        RQ_ASSERT_TEXT(entry->targetMip > 0, "entry->targetMip > 0");
        // The next pass takes the larger of ideal and loaded mip, so an unchanged ideal mip would
        // raise the target straight back. Geometry may still win its mip back when its screen size
        // asks for it.
        entry->idealMip = entry->targetMip;
        lower(*entry);
    }
    return !candidates.empty();
}
} // namespace

void TextureStreamingManager::excludeLowPriorityFXTextures(uint64_t fxTotalBytes) {
    ZQ_GUARD;
    RQ_ASSERT(!MainThreadTracker::isCurrentThreadMain());
    const uint64_t time = now();
    m_fxCandidates.clear();
    for (StreamableTextureView& entry : *m_streamableTextures) {
        if (!isFX(entry) || !canLoseTopMip(entry))
            continue;
        RQ_ASSERT_TEXT(entry.targetMip == entry.maxAllowedMip, "entry.targetMip == entry.maxAllowedMip");
        // A view raised by a quality change has no use time yet: nothing has asked for it since,
        // so it counts as the longest unused.
        const uint64_t idle = entry.lastUseTime == 0     ? std::numeric_limits<uint64_t>::max()
                              : time > entry.lastUseTime ? time - entry.lastUseTime
                                                         : 0;
        // The pointers stay valid for the pass because views are added and removed only under the
        // manager's lock held exclusively.
        m_fxCandidates.emplace_back(idle, &entry);
    }
    uint64_t total = fxTotalBytes;
    const bool fits =
        lowerLargestFirst(m_fxCandidates, total, budgetLimit(m_snapshot.fxBudgetBytes, m_snapshot.budgetTargetRatio),
                          [](StreamableTextureView& entry) {
                              RQ_ASSERT_TEXT(entry.strategy == TextureStreamingStrategy::TSS_LAST_RENDER_TIME,
                                             "entry->strategy == "
                                             "TextureStreamingStrategy::TSS_LAST_RENDER_TIME");
                              // Records the lowering as `requestTextureUpdate` expects it: a
                              // target below the allowed mip goes with a use time of 0.
                              entry.lastUseTime = 0;
                          });
    if (!fits) {
        STREAMING_LOG(INFO, "executeFXOverSubscriptionPolicy failed! Nothing to unload to fit budget %d/%d Mb\n",
                      static_cast<int>(total >> 20), static_cast<int>(m_snapshot.fxBudgetBytes >> 20));
    }
}

void TextureStreamingManager::excludeLowPriorityGeometryTextures(uint64_t geometryTotalBytes) {
    ZQ_GUARD;
    RQ_ASSERT(!MainThreadTracker::isCurrentThreadMain());
    // The candidate list is a member, cleared and not rebuilt, so the capacity reserved at
    // construction is reused.
    m_geometryCandidates.clear();
    for (StreamableTextureView& entry : *m_streamableTextures) {
        if (isFX(entry) || !canLoseTopMip(entry))
            continue;
        RQ_ASSERT_TEXT(entry.targetMip == entry.maxAllowedMip, "entry.targetMip == entry.maxAllowedMip");
        // The smallest product of priority and screen size goes first.
        m_geometryCandidates.emplace_back(-(entry.maxPriority * entry.maxScreenSize), &entry);
    }
    uint64_t total = geometryTotalBytes;
    const bool fits = lowerLargestFirst(
        m_geometryCandidates, total, budgetLimit(m_snapshot.geometryBudgetBytes, m_snapshot.budgetTargetRatio),
        [](StreamableTextureView& entry) {
            RQ_ASSERT_TEXT(entry.strategy != TextureStreamingStrategy::TSS_LAST_RENDER_TIME,
                           "entry->strategy != "
                           "TextureStreamingStrategy::TSS_LAST_RENDER_TIME");
        });
    if (!fits) {
        STREAMING_LOG(INFO, "executeGeometryOverSubscriptionPolicy failed! Nothing to unload to fit budget %d/%d Mb\n",
                      static_cast<int>(total >> 20), static_cast<int>(m_snapshot.geometryBudgetBytes >> 20));
    }
}

void TextureStreamingManager::generateStreamingRequests() {
    ZQ_GUARD;
    RQ_ASSERT(!MainThreadTracker::isCurrentThreadMain());
    for (StreamableTextureView& view : *m_streamableTextures) {
        // The quota is asked again for each view, because every request is reported to the
        // monitor. Views passed over keep their targets and are considered again in a later pass.
        if (view.isUpdateNeeded() && monitor_.isQuotaRemaining())
            requestTextureUpdate(view.texture, view);
    }
}

void TextureStreamingManager::requestTextureUpdate(ManagedTexture* pTexture, StreamableTextureView& textureView) {
    ZQ_GUARD;
    RQ_ASSERT(!MainThreadTracker::isCurrentThreadMain());
    RQ_ASSERT_TEXT(pTexture, "pTexture");
    RQ_ASSERT_TEXT(pTexture->isStreaming(), "pTexture->isStreaming()");
    RQ_ASSERT_TEXT(!textureView.isStreamingActive, "!textureView.isStreamingActive");
    RQ_ASSERT_TEXT(textureView.currentMip != textureView.targetMip, "textureView.currentMip != textureView.targetMip");
    if (isFX(textureView)) {
        RQ_ASSERT_TEXT((textureView.targetMip <= textureView.maxAllowedMip && textureView.lastUseTime == 0) ||
                           (textureView.targetMip == textureView.maxAllowedMip && textureView.lastUseTime > 0),
                       "(textureView.targetMip <= textureView.maxAllowedMip && textureView.lastUseTime == 0) || "
                       "(textureView.targetMip == textureView.maxAllowedMip && textureView.lastUseTime > 0)");
    }
    // Stays set until the load is reported complete or the device textures are released.
    textureView.isStreamingActive = true;
    {
        // The manager's lock is only held shared here, and the main thread drains this list
        // without it, so the list has its own lock.
        std::lock_guard<std::mutex> pending(m_pendingReloadLock);
        // The request counts levels skipped from the file's top: 11 on disk with a target of 9
        // gives a skip of 2. The pointer holds no reference; the main thread takes one when it
        // drains the list, and unregistering a texture removes its entry.
        m_pendingReloadRequests.push_back(
            PendingReloadRequest{pTexture, textureView.maxMipOnDisk - textureView.targetMip});
    }
    monitor_.reportTextureUpdateRequest(textureView);
}

} // namespace Tavi
