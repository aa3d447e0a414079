// Tavi::TextureStreamingMonitor: limits how much texture data streaming asks for at once. Every
// update request adds the texture's memory at its target mip to a sum that drains with time (2^30
// bytes per second of evaluations) and counts as in flight until its completion is reported; no
// new request is made while the sum has reached 2^30 bytes or 10000 requests are in flight.
#pragma once

#include <atomic>
#include <cstdint>

namespace Tavi {

struct StreamableTextureView;

class TextureStreamingMonitor {
public:
    // The quota: requested bytes below this, and fewer requests in flight than this.
    static constexpr uint64_t MAX_REQUESTED_BYTES = uint64_t{1} << 30;
    static constexpr uint16_t MAX_ACTIVE_REQUESTS = 10000;
    // Requested bytes drain at this many per second.
    static constexpr uint64_t DRAINED_BYTES_PER_SECOND = uint64_t{1} << 30;

    TextureStreamingMonitor();
    // No update may be in flight any more.
    ~TextureStreamingMonitor();
    TextureStreamingMonitor(const TextureStreamingMonitor&) = delete;
    TextureStreamingMonitor& operator=(const TextureStreamingMonitor&) = delete;

    // The monitor publishes no watcher.
    void initWatchers() {}

    // Whether another update may be requested; reads the counters without a lock.
    bool isQuotaRemaining() const;
    // An update of the view to its target mip was requested, off the main thread: one more in
    // flight, and its memory at the target mip is added to the requested bytes.
    void reportTextureUpdateRequest(const StreamableTextureView& textureView);
    // An update requested earlier completed (or was abandoned): one fewer in flight. The requested
    // bytes only drain.
    void reportStreamingCompleted(const StreamableTextureView& textureView);
    // `milliseconds` of evaluation time have passed, off the main thread: the requested bytes
    // drain by that share of the bytes per second, down to 0.
    void updatePerformanceMetrics(uint32_t milliseconds);

    uint64_t requestedBytes() const { return m_requestedBytes.load(); }
    uint16_t activeStreamingRequestsCount() const { return m_activeStreamingRequestsCount.load(); }

private:
    friend struct TextureStreamingMonitorTestAccess;

    std::atomic<uint64_t> m_requestedBytes{0};
    std::atomic<uint16_t> m_activeStreamingRequestsCount{0};
};

} // namespace Tavi
