/*
 * Counts the holds open at each commit number, so that a committer learns the oldest one still
 * open. A hold opened at number n came before commit n.
 */
#include "tavi/device/deletion_fence.hpp"

#include <limits>
#include <utility>

#include "cstdrq/rq_assert.hpp"

namespace Tavi {

DeletionFence::Hold& DeletionFence::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        fence_ = std::move(other.fence_);
        openedAt_ = other.openedAt_;
    }
    return *this;
}

void DeletionFence::Hold::release() {
    if (fence_ == nullptr) {
        return;
    }
    {
        std::lock_guard lock(fence_->lock_);
        auto found = fence_->open_.find(openedAt_);
        RQ_ASSERT(found != fence_->open_.end());
        if (--found->second == 0) {
            fence_->open_.erase(found);
        }
    }
    // Outside the lock's scope, since this may free the fence and its mutex.
    fence_.reset();
}

DeletionFence::Hold DeletionFence::open(const std::shared_ptr<DeletionFence>& fence) {
    RQ_ASSERT(fence);
    std::lock_guard lock(fence->lock_);
    ++fence->open_[fence->commits_];
    return Hold(fence, fence->commits_);
}

// With holds at 3 and 5 and commits_ at 6, oldestOpen becomes 3 and 6 is returned; with none open
// it becomes the maximum.
uint64_t DeletionFence::commit(uint64_t& oldestOpen) {
    std::lock_guard lock(lock_);
    oldestOpen = open_.empty() ? std::numeric_limits<uint64_t>::max() : open_.begin()->first;
    return commits_++;
}

} // namespace Tavi
