// Busy waits on the GPU (query results): a hint that gives the processor a moment, and the one
// bounded poll of a query that the render context's callbacks use.
#pragma once

#include <chrono>
#include <thread>

#include "ari/device/interface.hpp"
#include "ari/error_types.hpp"

namespace Tavi {

inline void spinWaitHint() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// How a poll of a query's result ended.
enum class QueryPollEnd { READY, DEVICE_LOST, GAVE_UP };

// After this long without a result, a poll says once that it is still waiting.
inline constexpr std::chrono::seconds LONG_QUERY_WAIT{10};

// Polls the query (flushing) until its result is available (`result.state_` 0), the device is lost
// or `bound` has passed; `onLongWait` runs once when the poll has lasted LONG_QUERY_WAIT. The
// record keeps the device's last answer.
template <typename OnLongWait>
QueryPollEnd pollQueryResult(ari::device::Interface& device, ari::Query* query, ari::device::QueryResult& result,
                             std::chrono::milliseconds bound, OnLongWait onLongWait) {
    device.getQueryResult(query, &result, true);
    const auto start = std::chrono::steady_clock::now();
    bool reported = false;
    while (result.state_ == 1) {
        if (!ari::success(device.getDeviceStatus())) {
            return QueryPollEnd::DEVICE_LOST;
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= bound) {
            return QueryPollEnd::GAVE_UP;
        }
        if (!reported && waited > LONG_QUERY_WAIT) {
            onLongWait();
            reported = true;
        }
        spinWaitHint();
        device.getQueryResult(query, &result, true);
    }
    return QueryPollEnd::READY;
}

} // namespace Tavi
