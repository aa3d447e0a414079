// Deferred deletion of render resources and query-group result storages: any thread queues, the
// frame cycle commits the queue at a present, and the present's job on the GPU submission thread
// releases the device objects after every list submitted before it, then destroys the objects.
#include <algorithm>
#include <iterator>
#include <utility>

#include "ari/buffer.hpp"
#include "ari/device/interface.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/queries/query_group_results.hpp"
#include "tavi/render_context.hpp"

namespace Tavi {

void RenderContext::deleteResource(ari::Resource* resource) {
    if (resource == nullptr) {
        return;
    }
    // A resource of an earlier render context (a handle kept past its end): its device has gone
    // with that context, and this one's never made it.
    if (resource->maker() != number_) {
        delete resource;
        return;
    }
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(resourceDeleteQueueLock_);
        if (!deletionsEnded_) {
            resourceDeleteQueue_.push_back(resource);
            return;
        }
    }
    delete resource;
}

void RenderContext::endDeferredDeletions() {
    ZQ_GUARD;
    // Emptied until a check under the lock finds nothing queued, in the step that ends the queue:
    // a handle dropped on another thread meanwhile is released with the rest while the device
    // exists, and one dropped afterwards finds the queue ended.
    for (;;) {
        flushDeletions(OpenLists::DROPPED);
        ZQ::CriticalSectionMutex::ScopedLock lock(resourceDeleteQueueLock_);
        if (resourceDeleteQueue_.empty() && resourceDeleteQueueCommitted_.empty() &&
            resourceDeletesWaitingForLists_.empty()) {
            deletionsEnded_ = true;
            return;
        }
    }
}

bool RenderContext::hasPendingResourceDeletions() {
    ZQ::CriticalSectionMutex::ScopedLock lock(resourceDeleteQueueLock_);
    return !resourceDeleteQueue_.empty() || !resourceDeleteQueueCommitted_.empty() ||
           !resourceDeletesWaitingForLists_.empty();
}

void RenderContext::deleteAPIResources(ari::device::Interface& device, const std::vector<ari::Resource*>& resources) {
    ZQ_GUARD;
    for (ari::Resource* resource : resources) {
        switch (resource->getResourceType()) {
        case ari::ResourceType::TEXTURE:
        case ari::ResourceType::VOLUMETEXTURE:
        case ari::ResourceType::CUBETEXTURE:
            device.releaseTexture(static_cast<ari::Texture*>(resource));
            break;
        case ari::ResourceType::BUFFER:
            device.releaseBuffer(static_cast<ari::Buffer*>(resource));
            break;
        case ari::ResourceType::RESOURCE_VIEW:
            device.releaseResourceView(static_cast<ari::ResourceView*>(resource));
            break;
        case ari::ResourceType::QUERY:
            device.releaseQuery(static_cast<ari::Query*>(resource));
            break;
        case ari::ResourceType::VERTEXDECLARATION:
            device.releaseVertexDeclaration(static_cast<ari::VertexDeclaration*>(resource));
            break;
        case ari::ResourceType::COMPUTE_PIPELINE_STATE:
            device.releaseComputePipelineState(static_cast<ari::ComputePipelineState*>(resource));
            break;
        case ari::ResourceType::GRAPHICS_PIPELINE_STATE:
            device.releaseGraphicsPipelineState(static_cast<ari::GraphicsPipelineState*>(resource));
            break;
        case ari::ResourceType::SHADER:
            device.releaseShader(static_cast<ari::Shader*>(resource));
            break;
        case ari::ResourceType::SAMPLER:
            device.releaseSamplerState(static_cast<ari::SamplerState*>(resource));
            break;
        default:
            CRITICAL_MSG("Missing deletion handling for ResourceType %d.\n",
                         static_cast<int>(resource->getResourceType()));
        }
        subtractResourceAllocation(*resource);
    }
}

void RenderContext::moveCurrentDeletionsToCommittedQueue() {
    ZQ_GUARD;
    RQ_ASSERT(core::threading::isMainThread());
    ZQ::CriticalSectionMutex::ScopedLock lock(resourceDeleteQueueLock_);
    // Numbered under the queue's lock: a resource queued after a list opened its hold is in a
    // batch numbered at or after the hold's opening, so it waits for that list.
    uint64_t oldestOpen = 0;
    const uint64_t commit = deletionFence_->commit(oldestOpen);
    if (!resourceDeleteQueue_.empty()) {
        resourceDeletesWaitingForLists_.push_back(WaitingDeletions{commit, std::move(resourceDeleteQueue_)});
        resourceDeleteQueue_.clear();
    }
    // The batches no open list may name, oldest first; a list that opens from here on cannot name
    // them (they were let go before it).
    while (!resourceDeletesWaitingForLists_.empty() && resourceDeletesWaitingForLists_.front().commit < oldestOpen) {
        std::vector<ari::Resource*>& free = resourceDeletesWaitingForLists_.front().resources;
        resourceDeleteQueue_.insert(resourceDeleteQueue_.end(), free.begin(), free.end());
        resourceDeletesWaitingForLists_.pop_front();
    }
    if (!resourceDeleteQueue_.empty()) {
        resourceDeleteQueue_.swap(resourceDeleteQueueCommitted_);
        RQ_ASSERT(resourceDeleteQueue_.empty());
    }
}

void RenderContext::moveCurrentQueryGroupResultDeletionsToCommittedQueue() {
    ZQ_GUARD;
    ZQ::CriticalSectionMutex::ScopedLock lock(queryResultHoldersLock_);
    // A storage whose read is still pending (its holder went on a thread that does not submit the
    // read) stays queued until the read has run: the read writes into it.
    const auto done = std::stable_partition(
        queryResultHoldersDeleteQueue_.begin(), queryResultHoldersDeleteQueue_.end(),
        [](const std::shared_ptr<QueryGroupResultsStorage>& storage) { return storage->isReadbackPending_.load(); });
    queryResultHoldersDeleteQueueCommitted_.insert(queryResultHoldersDeleteQueueCommitted_.end(),
                                                   std::make_move_iterator(done),
                                                   std::make_move_iterator(queryResultHoldersDeleteQueue_.end()));
    queryResultHoldersDeleteQueue_.erase(done, queryResultHoldersDeleteQueue_.end());
}

void RenderContext::processCommittedDeletions() {
    ZQ_GUARD;
    // No lock: the committed queue belongs to whoever processes it (the present's job, or a main
    // thread flushing once no job is pending).
    if (resourceDeleteQueueCommitted_.empty()) {
        return;
    }
    // Also shut-down's last flush, after the context stopped being started for every entry: the
    // submission lives as long as the context.
    runOnSubmissionThread(
        *gpuDeviceSubmission_, BlockUntilGPUThreadDone::YES,
        [this](ari::device::Interface& device) {
            deleteAPIResources(device, resourceDeleteQueueCommitted_);
            return ari::OpStatus::OK;
        },
        "processCommittedDeletions");
    for (ari::Resource* resource : resourceDeleteQueueCommitted_) {
        delete resource;
    }
    // Emptied under the lock: hasPendingResourceDeletions reads the committed queue from any
    // thread while the present's job processes it on the submission thread.
    ZQ::CriticalSectionMutex::ScopedLock lock(resourceDeleteQueueLock_);
    resourceDeleteQueueCommitted_.clear();
}

void RenderContext::processCommittedQueryGroupResultDeletions() {
    ZQ_GUARD;
    // The context's shares go; a storage whose holder still lives (one made by an earlier context
    // is never queued here) goes with the last share.
    ZQ::CriticalSectionMutex::ScopedLock lock(queryResultHoldersLock_);
    queryResultHoldersDeleteQueueCommitted_.clear();
}

void RenderContext::flushDeferredDeletions() { flushDeletions(OpenLists::WAITED_FOR); }

void RenderContext::flushDeletions(OpenLists openLists) {
    ZQ_GUARD;
    // The internal list names objects by raw pointer (the queries a read polls): it is handed on
    // before anything queued is released, as a present hands it on before its job processes the
    // deletions, so its commands run (or are dropped) while what they name exists.
    submitInternalCommands("flushDeferredDeletions");
    // Run to its end: a read the list ran has let go of its storage before the storages go.
    if (gpuDeviceSubmission_ && gpuDeviceSubmission_->hasDevice()) {
        gpuDeviceSubmission_->blockUntilNoJobs();
    }
    // A batch committed by a present whose job has not processed it yet is older than the
    // current queue: it goes first, and the commit below then finds the committed queue empty.
    processCommittedDeletions();
    processCommittedQueryGroupResultDeletions();
    switch (openLists) {
    case OpenLists::WAITED_FOR:
        moveCurrentDeletionsToCommittedQueue();
        break;
    case OpenLists::DROPPED: {
        // The walks that drop the lists they outlive: the batches that wait for lists go first,
        // before what was queued since.
        ZQ::CriticalSectionMutex::ScopedLock lock(resourceDeleteQueueLock_);
        std::vector<ari::Resource*> all;
        for (WaitingDeletions& waiting : resourceDeletesWaitingForLists_) {
            all.insert(all.end(), waiting.resources.begin(), waiting.resources.end());
        }
        resourceDeletesWaitingForLists_.clear();
        all.insert(all.end(), resourceDeleteQueue_.begin(), resourceDeleteQueue_.end());
        resourceDeleteQueue_.swap(all);
        RQ_ASSERT(resourceDeleteQueueCommitted_.empty());
        resourceDeleteQueue_.swap(resourceDeleteQueueCommitted_);
        break;
    }
    }
    processCommittedDeletions();
    moveCurrentQueryGroupResultDeletionsToCommittedQueue();
    processCommittedQueryGroupResultDeletions();
}

} // namespace Tavi
