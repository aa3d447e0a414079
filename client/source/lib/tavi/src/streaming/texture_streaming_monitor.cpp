/*
 * Throttles texture streaming with two atomic counters, bytes requested and requests in flight. A
 * request raises both; its completion lowers only the request count, while the bytes drain with
 * elapsed time in updatePerformanceMetrics. Each request must be reported completed before the
 * monitor is destroyed.
 */
#include "tavi/streaming/texture_streaming_monitor.hpp"

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/streaming/streamable_texture_view.hpp"
#include "tavi/textures/texture_helpers.hpp"

namespace Tavi {

using core::threading::MainThreadTracker;

TextureStreamingMonitor::TextureStreamingMonitor() { initWatchers(); }

TextureStreamingMonitor::~TextureStreamingMonitor() {
    // clang-format off
    RQ_ASSERT(m_activeStreamingRequestsCount.load( std::memory_order_seq_cst ) == 0);
    // clang-format on
}

bool TextureStreamingMonitor::isQuotaRemaining() const {
    return m_requestedBytes.load() < MAX_REQUESTED_BYTES && m_activeStreamingRequestsCount.load() < MAX_ACTIVE_REQUESTS;
}

void TextureStreamingMonitor::reportTextureUpdateRequest(const StreamableTextureView& textureView) {
    ZQ_GUARD;
    RQ_ASSERT(!MainThreadTracker::isCurrentThreadMain());
    RQ_ASSERT(textureView.maxMipOnDisk >= textureView.targetMip);
    m_activeStreamingRequestsCount.fetch_add(1);
    // With maxMipOnDisk 5 and targetMip 2 this passes 5 - 2 = 3 and 2 + 1 = 3; the assertion above
    // keeps the difference from going below zero.
    m_requestedBytes.fetch_add(TextureHelpers::calculateTextureMemoryUsageBytes(
        textureView.fullWidth, textureView.fullHeight, textureView.maxMipOnDisk - textureView.targetMip,
        textureView.targetMip + 1, textureView.format));
}

void TextureStreamingMonitor::reportStreamingCompleted(const StreamableTextureView& /*textureView*/) {
    // clang-format off
    RQ_ASSERT(m_activeStreamingRequestsCount.load( std::memory_order_seq_cst ) >= 1);
    // clang-format on
    m_activeStreamingRequestsCount.fetch_sub(1);
}

void TextureStreamingMonitor::updatePerformanceMetrics(uint32_t milliseconds) {
    ZQ_GUARD;
    RQ_ASSERT(!MainThreadTracker::isCurrentThreadMain());
    const uint64_t drain = uint64_t{milliseconds} * DRAINED_BYTES_PER_SECOND / 1000;
    uint64_t requested = m_requestedBytes.load();
    // A failed exchange reloads requested, so bytes added meanwhile by another thread are kept and
    // the result is worked out again. A drain larger than the count gives 0, as the unsigned
    // subtraction would wrap.
    while (!m_requestedBytes.compare_exchange_weak(requested, requested <= drain ? 0 : requested - drain)) {
    }
}

} // namespace Tavi
