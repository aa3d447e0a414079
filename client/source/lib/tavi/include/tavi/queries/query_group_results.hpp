// Tavi::QueryGroupResultsHolder: the results of a group of GPU queries read back asynchronously on
// the GPU submission thread. The owner asks the render context for a holder with room for a number
// of results (`createQueryGroupResultsHolder`), starts a read of up to that many queries
// (`getQueryGroupResults`, which records the read into the render context's internal command
// list), then polls (`getAreResultsAvailable`) or waits (`waitForResults`) and reads each result
// and its status. The results live in a Tavi::QueryGroupResultsStorage that the render context
// and the holder share, so that the storage outlives whichever goes first: destroying the holder
// hands the context's share back for deferred deletion, through a borrow of the render context,
// after waiting for a read still pending so that the read never writes into freed memory; a holder
// that finds no render context (it has begun its end, or gone) only lets its own share go. A
// holder is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ari/query.hpp"
#include "cstdrq/concurrency/sync_objects.hpp"

namespace Tavi {

struct QueryGroupResultsStorage {
    // Released once each time a read has completed.
    core::concurrency::Semaphore semaphore_;
    // The queries of the read in progress; the three vectors share the holder's capacity.
    std::vector<ari::Query*> queriesForPendingRead_;
    // Per query: the value read, or 0 when its status is not OK.
    std::vector<uint64_t> results_;
    // Per query: OK (0), 1 (never became available: the device was lost while waiting), or the
    // device's failure code.
    std::vector<uint32_t> statuses_;
    // From the start of a read until its callback has stored the results.
    std::atomic<bool> isReadbackPending_{false};
};

class QueryGroupResultsHolder {
public:
    // An empty holder.
    QueryGroupResultsHolder() = default;
    // Over the render context's storage of key `id`, which has room for at least one result.
    QueryGroupResultsHolder(uint32_t id, std::shared_ptr<QueryGroupResultsStorage> storage);
    QueryGroupResultsHolder(QueryGroupResultsHolder&& other) noexcept;
    QueryGroupResultsHolder& operator=(QueryGroupResultsHolder&& other) noexcept;
    QueryGroupResultsHolder(const QueryGroupResultsHolder&) = delete;
    QueryGroupResultsHolder& operator=(const QueryGroupResultsHolder&) = delete;
    // Waits for a read still pending, then hands the storage back to the render context.
    ~QueryGroupResultsHolder();

    void swap(QueryGroupResultsHolder& other) noexcept;

    uint32_t getId() const { return id_; }
    QueryGroupResultsStorage* getStorage() const { return storage_.get(); }
    // The number of results the holder has room for.
    int32_t getSize() const;
    bool isReadPending() const;

    // Called before a read is recorded: no read may be pending; counts of earlier reads that
    // were never waited for are dropped.
    void aboutToSubmitNewRead();
    // Whether the results of the last read are there, without waiting.
    bool getAreResultsAvailable();
    // Waits for the last read, submitting the render context's internal list first when the read
    // has not run yet.
    void waitForResults();
    // The value and the status of query `index` of the last read, once it was waited for.
    uint64_t getResult(int32_t index) const;
    uint32_t getStatus(int32_t index) const;

private:
    // The checks of the result getters.
    void checkResultIndex(int32_t index) const;
    // Hands the storage back (after any pending read) and empties the holder.
    void release();

    std::shared_ptr<QueryGroupResultsStorage> storage_;
    uint32_t id_ = 0;
    bool haveWaitedSinceLastSubmit_ = false;
};

} // namespace Tavi
