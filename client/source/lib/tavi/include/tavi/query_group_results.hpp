// Tavi::QueryGroupResultsStorage: the results of one group of GPU queries read back on the GPU
// submission thread. The render context owns each storage; once its holder lets go it waits in
// the render context's query-group deletion queues, so that a read already scheduled can still
// finish into it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ari/query.hpp"
#include "cstdrq/concurrency/sync_objects.hpp"

namespace Tavi {

struct QueryGroupResultsStorage {
    // Released once each time a read has completed.
    core::concurrency::Semaphore semaphore_;
    // The queries of the read in progress; the three vectors share the holder's capacity.
    std::vector<ari::Query*> queriesForPendingRead_;
    std::vector<uint64_t> results_;
    std::vector<uint32_t> statuses_;
    std::atomic<bool> isReadbackPending_{false};
};

} // namespace Tavi
