// Busy waits on the GPU (query results): a hint that gives the processor a moment, and the one
// bounded wait for query results that the render context's callbacks use.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "ari/device/interface.hpp"
#include "ari/error_types.hpp"
#include "platform/system_facts.hpp"
#include "tavi/render_context.hpp"

namespace Tavi {

inline void spinWaitHint() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// How a poll of a query's result ended: ready, the device lost, the wait's deadline passed (this
// poll gave up), or not waited for because an earlier wait on the device gave up.
enum class QueryPollEnd { READY, DEVICE_LOST, GAVE_UP, NOT_WAITED };

// After this long without a result, a wait says once that it is still waiting.
inline constexpr std::chrono::seconds LONG_QUERY_WAIT{10};

// One call's wait for GPU query results (a query group's read, a frame-done check): every query it
// polls shares one deadline, the render context's query-wait bound from the start of the call on
// the platform's tick count. The first poll that passes the deadline gives up for the device:
// until the device is reset, no wait on its queries waits again, each query is polled once.
class QueryWait {
public:
    explicit QueryWait(RenderContext& context)
        : context_(context), bound_(context.queryWaitBound()), start_(platform::system::tickCount()),
          abandoned_(context.queryWaitsAbandoned()) {}

    // Polls the query (flushing) until its result is available (`result.state_` 0), the device is
    // lost or the deadline has passed; `onLongWait` runs once per call when the call has waited
    // LONG_QUERY_WAIT. The record keeps the device's last answer.
    template <typename OnLongWait>
    QueryPollEnd poll(ari::device::Interface& device, ari::Query* query, ari::device::QueryResult& result,
                      OnLongWait onLongWait) {
        device.getQueryResult(query, &result, true);
        while (result.state_ == 1) {
            if (!ari::success(device.getDeviceStatus())) {
                return QueryPollEnd::DEVICE_LOST;
            }
            if (abandoned_) {
                return QueryPollEnd::NOT_WAITED;
            }
            const std::chrono::milliseconds waited(static_cast<uint32_t>(platform::system::tickCount() - start_));
            if (waited >= bound_) {
                abandoned_ = true;
                context_.abandonQueryWaits();
                return QueryPollEnd::GAVE_UP;
            }
            if (!reported_ && waited > LONG_QUERY_WAIT) {
                onLongWait();
                reported_ = true;
            }
            spinWaitHint();
            device.getQueryResult(query, &result, true);
        }
        return QueryPollEnd::READY;
    }

private:
    RenderContext& context_;
    const std::chrono::milliseconds bound_;
    // The tick count wraps at 32 bits; the difference of two counts is right across the wrap.
    const uint32_t start_;
    bool abandoned_;
    bool reported_ = false;
};

} // namespace Tavi
