#include "tavi/queries/query_group_results.hpp"

#include <utility>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/init.hpp"
#include "tavi/render_context.hpp"
#include "tavi_log.hpp"

namespace Tavi {

QueryGroupResultsHolder::QueryGroupResultsHolder(uint32_t id, std::shared_ptr<QueryGroupResultsStorage> storage)
    : storage_(std::move(storage)), id_(id) {
    ZQ_GUARD;
    RQ_ASSERT(storage_);
    RQ_ASSERT(storage_->results_.size() == storage_->queriesForPendingRead_.size());
    RQ_ASSERT(storage_->results_.size() == storage_->statuses_.size());
    RQ_ASSERT(!storage_->results_.empty());
}

QueryGroupResultsHolder::QueryGroupResultsHolder(QueryGroupResultsHolder&& other) noexcept
    : storage_(std::exchange(other.storage_, nullptr)), id_(std::exchange(other.id_, 0)),
      haveWaitedSinceLastSubmit_(std::exchange(other.haveWaitedSinceLastSubmit_, false)) {}

QueryGroupResultsHolder& QueryGroupResultsHolder::operator=(QueryGroupResultsHolder&& other) noexcept {
    if (this != &other) {
        release();
        storage_ = std::exchange(other.storage_, nullptr);
        id_ = std::exchange(other.id_, 0);
        haveWaitedSinceLastSubmit_ = std::exchange(other.haveWaitedSinceLastSubmit_, false);
    }
    return *this;
}

QueryGroupResultsHolder::~QueryGroupResultsHolder() { release(); }

void QueryGroupResultsHolder::release() {
    if (storage_ == nullptr) {
        return;
    }
    // One borrow for the wait and the hand-back. With no render context (its end has begun, or it
    // has gone) the context keeps its own share of the storage for a read still pending until it
    // goes; the holder only lets its share go.
    if (const RenderContextUse context = borrowRenderContext()) {
        // A read still pending sits in the render context's internal list, which only the main
        // thread submits: there the read is let finish first. A holder dropped on another thread
        // hands its storage over with the read pending, and the deletion queue keeps it until the
        // read has run.
        if (storage_->isReadbackPending_.load() && !haveWaitedSinceLastSubmit_ &&
            !core::threading::isBackgroundThread()) {
            context->blockUntilSignalled(storage_->semaphore_, true, "QueryGroupResultsHolder::release");
        }
        context->releaseQueryGroupResultsHolder(*this);
    }
    storage_.reset();
    id_ = 0;
    haveWaitedSinceLastSubmit_ = false;
}

void QueryGroupResultsHolder::swap(QueryGroupResultsHolder& other) noexcept {
    std::swap(storage_, other.storage_);
    std::swap(id_, other.id_);
    std::swap(haveWaitedSinceLastSubmit_, other.haveWaitedSinceLastSubmit_);
}

int32_t QueryGroupResultsHolder::getSize() const {
    ZQ_GUARD;
    RQ_ASSERT(storage_);
    return static_cast<int32_t>(storage_->results_.size());
}

bool QueryGroupResultsHolder::isReadPending() const {
    ZQ_GUARD;
    RQ_ASSERT(storage_);
    return storage_->isReadbackPending_.load();
}

void QueryGroupResultsHolder::aboutToSubmitNewRead() {
    ZQ_GUARD;
    RQ_ASSERT(storage_);
    RQ_ASSERT(!storage_->isReadbackPending_);
    // A completion nobody waited for must not pass for the new read's.
    while (storage_->semaphore_.wait(0)) {
    }
    haveWaitedSinceLastSubmit_ = false;
}

bool QueryGroupResultsHolder::getAreResultsAvailable() {
    ZQ_GUARD;
    RQ_ASSERT(storage_);
    if (haveWaitedSinceLastSubmit_) {
        return true;
    }
    if (storage_->isReadbackPending_.load()) {
        return false;
    }
    if (!storage_->semaphore_.wait(0)) {
        return false;
    }
    RQ_ASSERT_TEXT(!storage_->semaphore_.wait(0), "!storage_->semaphore_.wait( 0 )");
    haveWaitedSinceLastSubmit_ = true;
    return true;
}

void QueryGroupResultsHolder::waitForResults() {
    ZQ_GUARD;
    RQ_ASSERT(storage_);
    if (haveWaitedSinceLastSubmit_) {
        return;
    }
    // A read that has run (its context's end runs the last ones, or answers them) is taken on any
    // thread, with or without a render context. Only the main thread submits a read still pending.
    if (!storage_->isReadbackPending_.load() && getAreResultsAvailable()) {
        return;
    }
    if (core::threading::isBackgroundThread()) {
        TAVI_LOG(ERROR, "QueryGroupResultsHolder::waitForResults: a read not yet run is waited for only on the "
                        "main thread\n");
        return;
    }
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        // No render context to run the read: it never completes, and the results stay unread.
        TAVI_LOG(ERROR, "QueryGroupResultsHolder::waitForResults: no render context\n");
        return;
    }
    context->blockUntilSignalled(storage_->semaphore_, storage_->isReadbackPending_.load(),
                                 "QueryGroupResultsHolder::waitForResults");
    RQ_ASSERT(!storage_->isReadbackPending_);
    RQ_ASSERT_TEXT(!storage_->semaphore_.wait(0), "!storage_->semaphore_.wait( 0 )");
    haveWaitedSinceLastSubmit_ = true;
}

void QueryGroupResultsHolder::checkResultIndex(int32_t index) const {
    RQ_ASSERT(storage_);
    RQ_ASSERT(0 <= index);
    RQ_ASSERT(index < getSize());
    RQ_ASSERT(haveWaitedSinceLastSubmit_);
    RQ_ASSERT(!storage_->isReadbackPending_);
}

uint64_t QueryGroupResultsHolder::getResult(int32_t index) const {
    ZQ_GUARD;
    checkResultIndex(index);
    return storage_->results_[static_cast<size_t>(index)];
}

uint32_t QueryGroupResultsHolder::getStatus(int32_t index) const {
    ZQ_GUARD;
    checkResultIndex(index);
    return storage_->statuses_[static_cast<size_t>(index)];
}

} // namespace Tavi
