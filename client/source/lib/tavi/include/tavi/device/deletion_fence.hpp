// Tavi::DeletionFence: what keeps the deferred deletion of device objects behind the command lists
// that may name them. A command list names device objects by raw pointer (views, buffers, pipeline
// states, samplers, uniform buffers, everything a pipeline-state binding's tables hold); an object
// let go while such a list is being recorded is released only once that list has been handed to the
// submission or dropped. A list opens its hold (`open`) before its first write and lets it go when it
// is handed on or dropped; each commit of the deletion queue is numbered, and a committed batch is
// released only once every hold opened up to its commit has gone. The fence is shared between the
// render context and the holds, so a hold may outlive the context.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace Tavi {

class DeletionFence {
public:
    // A list's hold on the deletions committed from its opening on; empty when default-made.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept = default;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { release(); }
        explicit operator bool() const { return fence_ != nullptr; }
        void release();

    private:
        friend class DeletionFence;
        Hold(std::shared_ptr<DeletionFence> fence, uint64_t openedAt) : fence_(std::move(fence)), openedAt_(openedAt) {}
        std::shared_ptr<DeletionFence> fence_;
        uint64_t openedAt_ = 0;
    };

    // A hold from now on: every batch committed from here is kept until it goes.
    static Hold open(const std::shared_ptr<DeletionFence>& fence);

    // Numbers a commit of the deletion queue; `oldestOpen` is the number of the commit the oldest
    // open hold was opened before (UINT64_MAX with none): batches numbered below it are free to go.
    uint64_t commit(uint64_t& oldestOpen);

private:
    std::mutex lock_;
    uint64_t commits_ = 0;
    // Open holds by the commit number they were opened at.
    std::map<uint64_t, uint32_t> open_;
};

} // namespace Tavi
