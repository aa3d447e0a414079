// Query groups of the render context: the storages behind Tavi::QueryGroupResultsHolder and the
// asynchronous read of a group of GPU queries, recorded into the internal command list and run on
// the GPU submission thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "ari/command_callback_data.hpp"
#include "ari/command_render_callback.hpp"
#include "ari/device/interface.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "spin_wait.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/init.hpp"
#include "tavi/queries/query_group_results.hpp"
#include "tavi/render_context.hpp"
#include "tavi_log.hpp"

namespace Tavi {
namespace {

// What the read callback gets: the number of queries, the storage (which the context keeps while
// its lists hold a read of it) and the render context whose internal list runs the read (24
// bytes). The callback runs on the context's own submission thread, which the context outlives.
struct QueryCallbackData {
    alignas(8) uint32_t numQueriesToRead_ = 0;
    QueryGroupResultsStorage* storage_ = nullptr;
    RenderContext* context_ = nullptr;
};
static_assert(sizeof(QueryCallbackData) == 24);

// Stores the results of a read and wakes the holder.
void completeRead(QueryGroupResultsStorage& storage) {
    storage.isReadbackPending_.exchange(false);
    storage.semaphore_.post();
}

// Runs on the GPU submission thread when the internal list is executed: reads every query of the
// group, polling while a result is not ready and the device is usable, all of them within one
// deadline (the render context's query-wait bound), then stores the results and wakes the holder.
// A query given up on, or not waited for after an earlier give-up, keeps the device's last answer
// as its status (1: no result) and the result 0, as for a lost device.
ari::CommandRenderCallbackStateFlags readQueryGroup(ari::device::Interface& device,
                                                    const ari::CommandCallbackData& data) {
    const QueryCallbackData& queryCallbackData = data.get<QueryCallbackData>();
    QueryGroupResultsStorage& storage = *queryCallbackData.storage_;
    RQ_ASSERT(queryCallbackData.storage_->isReadbackPending_);
    RenderContext& context = *queryCallbackData.context_;
    QueryWait wait(context);
    ari::device::QueryResult result;
    result.word_ = 0;
    result.state_ = 1;
    result.value_ = 0;
    const uint32_t count = queryCallbackData.numQueriesToRead_;
    for (uint32_t i = 0; i < count; ++i) {
        RQ_ASSERT(queryCallbackData.storage_->queriesForPendingRead_[i]);
        ari::Query* query = storage.queriesForPendingRead_[i];
        const QueryPollEnd end = wait.poll(device, query, result, [i, count] {
            TAVI_LOG(WARNING, "getQueryGroupResults: query %u of %u has no result after %lld seconds\n", i + 1, count,
                     static_cast<long long>(LONG_QUERY_WAIT.count()));
        });
        if (end == QueryPollEnd::GAVE_UP) {
            TAVI_LOG(ERROR,
                     "getQueryGroupResults: query %u of %u has no result after %lld ms; the read gives up, and no "
                     "query is waited for again until the device is reset\n",
                     i + 1, count, static_cast<long long>(context.queryWaitBound().count()));
        }
        storage.statuses_[i] = result.state_;
        storage.results_[i] = result.state_ == 0 ? result.value_ : 0;
    }
    completeRead(storage);
    return ari::CommandRenderCallbackStateFlags::NONE;
}

// The answer of a device that is lost for a read of `count` queries: none has a result.
void answerReadAsLost(QueryGroupResultsStorage& storage, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        storage.statuses_[i] = 1;
        storage.results_[i] = 0;
    }
    completeRead(storage);
}

} // namespace

QueryGroupResultsHolder RenderContext::createQueryGroupResultsHolder(uint64_t maxResultsToStore) {
    ZQ_GUARD;
    RQ_ASSERT(0 < maxResultsToStore);
    const uint32_t id = nextQueryResultHolderId_.fetch_add(1);
    auto storage = std::make_shared<QueryGroupResultsStorage>();
    const auto size = static_cast<size_t>(maxResultsToStore);
    storage->queriesForPendingRead_.resize(size, nullptr);
    storage->results_.resize(size, 0);
    storage->statuses_.resize(size, 0);
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(queryResultHoldersLock_);
        const bool inserted = queryResultHolderStorage_.emplace(id, storage).second;
        RQ_ASSERT(inserted);
    }
    return QueryGroupResultsHolder(id, std::move(storage));
}

void RenderContext::answerQueryReadsAsLost(const ari::CommandList& list) {
    ZQ_GUARD;
    for (const ari::Command* command : list) {
        if (command->getType() != ari::CommandType::RenderCallback) {
            continue;
        }
        const auto& callback = ari::getTyped<ari::CommandRenderCallback>(*command);
        if (callback.getCallbackFunction() == &readQueryGroup) {
            const auto& read = ari::CommandCallbackData(callback.getCallbackData()).get<QueryCallbackData>();
            answerReadAsLost(*read.storage_, read.numQueriesToRead_);
        }
    }
}

void RenderContext::releaseQueryGroupResultsHolder(QueryGroupResultsHolder& holder) {
    ZQ_GUARD;
    // The storage only changes queues, whatever the device's state: the queues are emptied by a
    // present, a flush or shut-down. A holder made by an earlier render context finds no storage
    // here; its own share is all there is.
    ZQ::CriticalSectionMutex::ScopedLock lock(queryResultHoldersLock_);
    auto srchRes = queryResultHolderStorage_.find(holder.getId());
    if (srchRes == queryResultHolderStorage_.end() || srchRes->second.get() != holder.getStorage()) {
        return;
    }
    queryResultHoldersDeleteQueue_.push_back(std::move(srchRes->second));
    queryResultHolderStorage_.erase(srchRes);
}

void RenderContext::getQueryGroupResults(QueryGroupResultsHolder& outputHolder,
                                         ZQ::BufferPtr<ari::Query* const> queries) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(queries.data() != nullptr, "queries");
    RQ_ASSERT_TEXT(static_cast<uint64_t>(outputHolder.getSize()) >= queries.size(),
                   "outputHolder.getSize() >= static_cast< int32_t >( queries.size() )");
    RQ_ASSERT(!outputHolder.isReadPending());
    // The read writes into the holder's storage from this context's lists, so it is recorded only
    // into a storage this context keeps a share of: a holder this context made and has not been
    // handed back. One of an earlier context (kept past its end) is refused, its read answered as
    // a lost device's.
    bool own = false;
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(queryResultHoldersLock_);
        const auto found = queryResultHolderStorage_.find(outputHolder.getId());
        own = found != queryResultHolderStorage_.end() && found->second.get() == outputHolder.getStorage();
    }
    outputHolder.aboutToSubmitNewRead();
    // One reading decides whether the read is recorded; a context not started answers it as lost.
    const bool onStartedContext =
        whenStarted("getQueryGroupResults", "the read is answered as lost", false, [&](const Started& started) {
            const StartedState state = started.state();
            if (!deviceCreated(state)) {
                TAVI_LOG(ERROR, "getQueryGroupResults: no device was created; the read is answered as lost\n");
                answerReadAsLost(*outputHolder.getStorage(), static_cast<uint32_t>(queries.size()));
                return true;
            }
            if (!own) {
                TAVI_LOG(ERROR,
                         "getQueryGroupResults: the results holder was not made by this render context; its read "
                         "is answered as lost\n");
                answerReadAsLost(*outputHolder.getStorage(), static_cast<uint32_t>(queries.size()));
                return true;
            }

            QueryCallbackData queryCallbackData;
            queryCallbackData.numQueriesToRead_ = static_cast<uint32_t>(queries.size());
            queryCallbackData.storage_ = outputHolder.getStorage();
            queryCallbackData.context_ = this;
            queryCallbackData.storage_->isReadbackPending_.store(true);
            RQ_ASSERT_TEXT(std::cmp_greater_equal(outputHolder.getSize(), queryCallbackData.numQueriesToRead_),
                           "outputHolder.getSize() >= queryCallbackData.numQueriesToRead_");
            for (size_t i = 0; i < queries.size(); ++i) {
                queryCallbackData.storage_->queriesForPendingRead_[i] = queries[i];
            }
            std::lock_guard lock(internalCommandListLock_);
            if (!recordRenderCallback(state, &readQueryGroup, &queryCallbackData, sizeof(queryCallbackData), false)) {
                answerReadAsLost(*queryCallbackData.storage_, queryCallbackData.numQueriesToRead_);
            }
            return true;
        });
    if (!onStartedContext) {
        answerReadAsLost(*outputHolder.getStorage(), static_cast<uint32_t>(queries.size()));
    }
}

void RenderContext::getQueryGroupResults(QueryGroupResultsHolder& outputHolder, ari::Query* query) {
    getQueryGroupResults(outputHolder, ZQ::BufferPtr<ari::Query* const>(&query, 1));
}

} // namespace Tavi
