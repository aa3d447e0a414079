/*
 * Runs device work either on a dedicated submission thread or, with that thread disabled, directly
 * on the caller's thread. Producers append jobs to one queue; the thread takes them in order and
 * dispatches each to a do...Job method, the same methods the disabled mode calls directly. A
 * recorded list's contents are swapped into a list the queue owns, so the producer can record
 * again at once, and the used list then waits in a cache for reuse. m_inputMutex guards the queue
 * and its lists, m_cacheLock the cache; where both are held, m_inputMutex is taken first. init
 * must succeed before lists or callbacks are added.
 */
#include "tavi/device/gpu_device_submission.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "ari/command.hpp"
#include "ari/types.hpp"
#include "ari_device_null/interface.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "device/device_factory.hpp"
#include "tavi/device/inside_render_context.hpp"
#include "platform/win32.hpp"
#include "xj/logger.hpp"
#include "xj/string_builder.hpp"

namespace Tavi {
namespace {

using Work = GPUDeviceSubmission::GPUSubmitThreadInputWork;

constexpr std::size_t GPU_SUBMISSION_THREAD_STACK_SIZE = 0x200000;
// The longest the thread and the waiting main thread sleep before they look again.
constexpr std::chrono::milliseconds WAIT_STEP{200};
// The same step as WAIT_STEP, as the plain number that Semaphore::wait takes; change the two
// together.
constexpr uint32_t WAIT_STEP_MS = 200;
// Lists unused for this many frames leave the cache.
constexpr uint32_t COMMAND_LIST_CACHE_FRAMES = 6;
constexpr std::size_t ERROR_TEXT_SIZE = 4096;

// Statuses after which the device is no longer usable: device removed, device hung, driver
// internal error, device reset.
constexpr uint32_t DEVICE_LOST_CODES[] = {0x88760870u, 0x88760874u, 0x88760827u, 0x887A0007u};

std::atomic<GPUSubmissionThreadMode> s_threadMode{GPUSubmissionThreadMode::DISABLED};

// The submission whose list the device runs on this thread, for the list's error callback.
thread_local GPUDeviceSubmission* t_submittingFor = nullptr;

// Guards the function that deviceFactory() refers to, so hold it for as long as that reference is
// used.
std::mutex s_deviceFactoryMutex;
// Never destroyed: a device made on a thread the exit does not join still reads it.
detail::DeviceFactory& deviceFactory() {
    static detail::DeviceFactory& factory = *new detail::DeviceFactory;
    return factory;
}

// The format must consume exactly one string. Device text goes in as that argument and never as
// the format, so a percent sign in it is not interpreted. The caller passes its own function and
// line, so the log entry points there and not here.
void logSubmissionError(const char* function, int line, const char* format, const char* text) {
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, line, function, "Other"}, ZQ::LogLevel::ERROR, format,
                  text);
}

bool isDeviceLost(ari::OpStatus status) {
    const auto code = static_cast<uint32_t>(status);
    return std::find(std::begin(DEVICE_LOST_CODES), std::end(DEVICE_LOST_CODES), code) != std::end(DEVICE_LOST_CODES);
}

void logCallbackFailure(ari::OpStatus status) {
    if (!ari::success(status)) {
        logSubmissionError(__func__, __LINE__, "Error invoking callback on GPU submission thread: %s\n",
                           ari::errorAsString(status).c_str());
    }
}

} // namespace

namespace detail {
void setDeviceFactoryForTesting(DeviceFactory factory) {
    std::lock_guard lock(s_deviceFactoryMutex);
    deviceFactory() = std::move(factory);
}

std::unique_ptr<ari::device::Interface> createDevice() {
    // The factory is copied under the lock and called after its release, so a slow factory holds
    // up nobody, and one that replaces itself neither blocks on this mutex nor destroys the
    // function being run.
    DeviceFactory factory;
    {
        std::lock_guard lock(s_deviceFactoryMutex);
        factory = deviceFactory();
    }
    // A null result from an installed factory is passed on as it is; the null device stands in
    // only when no factory is set.
    if (factory) {
        return factory();
    }
    return std::make_unique<ari::device::null::Interface>();
}
} // namespace detail

GPUSubmissionThreadMode getGPUSubmissionThreadMode() { return s_threadMode.load(); }

// Changes only the stored mode. A submission object keeps the mode its constructor was given, so
// one that already exists does not switch.
void setGPUSubmissionThreadMode(GPUSubmissionThreadMode mode) { s_threadMode.store(mode); }

GPUDeviceSubmission::GPUDeviceSubmission(GPUSubmissionThreadMode threadMode) : m_threadMode(threadMode) {
    ZQ_GUARD;
    RQ_ASSERT(!core::threading::isBackgroundThread());
    if (threadMode == GPUSubmissionThreadMode::ENABLED) {
        m_thread = std::make_unique<core::threading::Thread>("GPU Submission Thread", &gpuSubmissionThreadEntry, this,
                                                             GPU_SUBMISSION_THREAD_STACK_SIZE);
        return;
    }
    RQ_ASSERT(threadMode == GPUSubmissionThreadMode::DISABLED);
}

GPUDeviceSubmission::~GPUDeviceSubmission() {
    ZQ_GUARD;
    RQ_ASSERT(!core::threading::isBackgroundThread());
    if (m_thread == nullptr || !m_thread->isValid()) {
        return; // the device, if any, goes with the members
    }
    Work terminate;
    terminate.m_type = Work::TERMINATE;
    // TERMINATE goes behind the jobs already queued, so those still run before the device is
    // destroyed.
    queueJob(std::move(terminate));
    {
        std::unique_lock lock(m_inputMutex);
        // Waiting here before the join keeps window messages moving while the remaining jobs run,
        // which a bare join would not. The join is still needed: the thread touches the condition
        // variable once more after emptying the queue, and the members must outlive that.
        waitUntilQueueEmpty(lock);
    }
    m_thread->join();
}

ari::OpStatus GPUDeviceSubmission::init(const ari::device::RuntimeOptions& options) {
    ZQ_GUARD;
    RQ_ASSERT(!core::threading::isBackgroundThread());
    RQ_ASSERT(!m_device);
    if (m_threadMode == GPUSubmissionThreadMode::ENABLED) {
        if (!m_thread->isValid()) {
            return ari::OpStatus::FAIL; // no thread to make the device on
        }
        Work job;
        job.m_type = Work::INIT;
        job.m_initParams = options;
        std::unique_lock lock(m_inputMutex);
        m_gpuThreadInput.push_back(std::move(job));
        m_inputCondition.notify_all();
        // The thread removes the INIT job under this mutex only after doInitJob has returned, so
        // once the queue is seen empty m_device holds its final value and can be read below. This
        // wait pumps no window messages.
        m_inputCondition.wait(lock, [this] { return m_gpuThreadInput.empty(); });
    } else {
        doInitJob(options);
    }
    return m_device ? ari::OpStatus::OK : ari::OpStatus::FAIL;
}

ari::device::FreeThreadInterface& GPUDeviceSubmission::getFreeThreadInterface() {
    RQ_ASSERT(m_device);
    return *m_device;
}

ari::device::SingleThreadInterface& GPUDeviceSubmission::getSingleThreadInterface() {
    // The id is recorded by doInitJob: the submission thread's when there is one, otherwise that
    // of the thread that called init.
    RQ_ASSERT_DEV(core::threading::getCurrentThreadId() == m_gpuSubmissionThreadId);
    return *m_device;
}

uint32_t GPUDeviceSubmission::getGPUSubmissionThreadId() const {
    RQ_ASSERT(m_device);
    return m_gpuSubmissionThreadId.load();
}

void GPUDeviceSubmission::setWindowSource(WindowSource source) {
    std::lock_guard lock(m_windowSourceMutex);
    m_windowSource = std::move(source);
}

bool GPUDeviceSubmission::isSubmissionThread() const {
    return core::threading::getCurrentThreadId() == m_gpuSubmissionThreadId.load();
}

void GPUDeviceSubmission::queueJob(Work&& job) {
    std::lock_guard lock(m_inputMutex);
    m_gpuThreadInput.push_back(std::move(job));
    // Every waiter looks: the thread for work, main threads for an empty queue.
    m_inputCondition.notify_all();
}

// On return the caller's list is empty and ready for recording in both modes: without a thread it
// has been submitted and cleared, with one its contents have been swapped into the queue. An empty
// list is dropped without a job.
void GPUDeviceSubmission::addSubmitListJob(const char* label, ari::CommandList* commandList, uint32_t) {
    ZQ_GUARD;
    RQ_ASSERT(m_device);
    RQ_ASSERT(label);
    RQ_ASSERT(commandList);
    if (m_threadMode == GPUSubmissionThreadMode::DISABLED) {
        RQ_ASSERT(!core::threading::isBackgroundThread());
    }
    if (commandList->empty()) {
        return;
    }
    if (m_threadMode == GPUSubmissionThreadMode::DISABLED) {
        doSubmitListJob(label, *commandList);
        return;
    }
    Work job;
    job.m_type = Work::SUBMIT_LIST;
    // The label is copied so that the caller's string need not outlive the call. strncpy writes no
    // terminator when the label has MAX_LABEL_LENGTH characters or more, so the next line sets one
    // and the label is cut there.
    std::strncpy(job.m_submitListParams.m_label, label, Work::MAX_LABEL_LENGTH);
    job.m_submitListParams.m_label[Work::MAX_LABEL_LENGTH] = '\0';
    // One lock covers both the swap and the push, which keeps m_inputCommandLists in the same
    // order as the SUBMIT_LIST jobs. If two producers could interleave here, the front list would
    // no longer belong to the front job when the thread retires it.
    std::lock_guard lock(m_inputMutex);
    job.m_submitListParams.m_commandList = swapWithEmptyCachedList(*commandList);
    m_gpuThreadInput.push_back(std::move(job));
    m_inputCondition.notify_all();
}

void GPUDeviceSubmission::addInvokeCallbackJob(DeviceCallbackFunction callback, const char* workLabel) {
    ZQ_GUARD;
    RQ_ASSERT(m_device);
    RQ_ASSERT(workLabel);
    // A call made on the submission thread itself falls through and runs at once, ahead of jobs
    // still queued. From another thread the callback keeps its place in the queue. Either way a
    // failure status is only logged, not returned to the caller.
    if (m_threadMode == GPUSubmissionThreadMode::ENABLED && !isSubmissionThread()) {
        Work job;
        job.m_type = Work::INVOKE_CALLBACK;
        job.m_callback = std::move(callback);
        job.m_workLabel = workLabel;
        queueJob(std::move(job));
        return;
    }
    if (m_threadMode == GPUSubmissionThreadMode::DISABLED) {
        RQ_ASSERT(core::threading::isMainThread());
    }
    logCallbackFailure(doInvokeCallbackJob(callback));
}

void GPUDeviceSubmission::nextFrame(uint32_t frame) {
    ZQ_GUARD;
    RQ_ASSERT(!core::threading::isBackgroundThread());
    if (m_threadMode == GPUSubmissionThreadMode::DISABLED) {
        doNextFrameJob(frame);
        return;
    }
    Work job;
    job.m_type = Work::NEXT_FRAME;
    job.m_frame = frame;
    queueJob(std::move(job));
}

void GPUDeviceSubmission::blockUntilNoJobs() {
    ZQ_GUARD;
    RQ_ASSERT(m_device);
    RQ_ASSERT(core::threading::isMainThread());
    if (m_threadMode == GPUSubmissionThreadMode::DISABLED) {
        return;
    }
    std::unique_lock lock(m_inputMutex);
    waitUntilQueueEmpty(lock);
}

// Expects the lock held and returns with it held and the queue empty, but releases it in between,
// so whatever the caller read under it before may have changed.
void GPUDeviceSubmission::waitUntilQueueEmpty(std::unique_lock<std::mutex>& lock) {
    while (!m_gpuThreadInput.empty()) {
        // Window messages are pumped without the queue's lock: a message handler may queue jobs.
        lock.unlock();
        pumpWindowMessages();
        lock.lock();
        // The queue may have drained while the lock was released, and that notification is already
        // gone; waiting without this second look could sleep a full step for nothing.
        if (!m_gpuThreadInput.empty()) {
            m_inputCondition.wait_for(lock, WAIT_STEP);
        }
    }
}

void GPUDeviceSubmission::blockUntilSignalled(core::concurrency::Semaphore& semaphore, const char*) {
    ZQ_GUARD;
    RQ_ASSERT(m_device);
    // Only the main thread has to keep handling window messages, so it waits in steps of 200 ms
    // and pumps between them. Other threads, and the mode without a submission thread, wait in one
    // go.
    if (m_threadMode == GPUSubmissionThreadMode::ENABLED && core::threading::isMainThread()) {
        while (!semaphore.wait(WAIT_STEP_MS)) {
            pumpWindowMessages();
        }
        return;
    }
    semaphore.wait(core::concurrency::INFINITE_WAIT);
}

void GPUDeviceSubmission::pumpWindowMessages() {
    using namespace platform::win32;
    // The handlers run inside the wait that pumps them, and so inside the render context.
    const InsideRenderContext inside;
    HWND window = 0;
    {
        // The lock covers the call to the window source but is released before messages are
        // dispatched, so a handler may call setWindowSource without blocking on its own thread's
        // lock.
        std::lock_guard lock(m_windowSourceMutex);
        if (m_windowSource) {
            window = m_windowSource();
        }
    }
    MSG message;
    while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
        // No keyboard input reaches the simulated desktop, so there is nothing to translate.
        DispatchMessageW(&message);
    }
}

void GPUDeviceSubmission::addIdleCallback(IdleCallback callback) {
    ZQ_GUARD;
    RQ_ASSERT(m_device);
    RQ_ASSERT(!core::threading::isBackgroundThread());
    // Without a submission thread nothing runs idle work, so the callback is dropped here.
    if (m_threadMode == GPUSubmissionThreadMode::ENABLED) {
        std::lock_guard lock(m_idleMutex);
        m_idleCallbacks.push_back(std::move(callback));
    }
}

void GPUDeviceSubmission::clearIdleCallbacks() {
    ZQ_GUARD;
    RQ_ASSERT(m_device);
    RQ_ASSERT(!core::threading::isBackgroundThread());
    if (m_threadMode == GPUSubmissionThreadMode::ENABLED) {
        std::lock_guard lock(m_idleMutex);
        m_idleCallbacks.clear();
    }
}

size_t GPUDeviceSubmission::getCachedCommandListCount() {
    ZQ::CriticalSectionMutex::ScopedLock lock(m_cacheLock);
    return m_commandListsCache.size();
}

void GPUDeviceSubmission::gpuSubmissionThreadEntry(void* self) {
    static_cast<GPUDeviceSubmission*>(self)->gpuSubmissionThreadFunc();
}

// Called by the submission thread each time it finds the queue empty, so roughly every WAIT_STEP
// while nothing arrives. A slow callback delays the next job, since both share the thread.
void GPUDeviceSubmission::runIdleWork() {
    {
        // The callbacks' own lock: adding or clearing them waits for a running pass, so a cleared
        // callback never runs afterwards.
        std::lock_guard lock(m_idleMutex);
        for (const IdleCallback& callback : m_idleCallbacks) {
            callback();
        }
    }
    // Only this thread sets or clears the device.
    if (m_device && m_device->isAdapterOutputInitialized()) {
        m_device->onIdle();
    }
}

void GPUDeviceSubmission::gpuSubmissionThreadFunc() {
    uint32_t frame = 0;
    bool terminated = false;
    while (!terminated) {
        Work job;
        {
            std::unique_lock lock(m_inputMutex);
            while (m_gpuThreadInput.empty()) {
                // Idle work runs without the queue's lock, so it may queue jobs.
                lock.unlock();
                runIdleWork();
                lock.lock();
                // A job queued during the idle work has already sent its notification; without
                // this check it could lie untouched for up to 200 ms.
                if (m_gpuThreadInput.empty()) {
                    m_inputCondition.wait_for(lock, WAIT_STEP);
                }
            }
            // The job stays at the front until it has run: an empty queue means all work is done.
            Work& front = m_gpuThreadInput.front();
            // The fields are taken out under the lock so the job can run without it while
            // producers append. The callback is moved, leaving the queued entry as a mere marker
            // that work is still in progress.
            job.m_type = front.m_type;
            job.m_submitListParams = front.m_submitListParams;
            job.m_callback = std::move(front.m_callback);
            job.m_workLabel = front.m_workLabel;
            job.m_frame = front.m_frame;
            job.m_initParams = front.m_initParams;
        }

        switch (job.m_type) {
        case Work::INIT:
            doInitJob(job.m_initParams);
            break;
        case Work::SUBMIT_LIST: {
            const Work::SubmitListParams& submit_params = job.m_submitListParams;
            RQ_ASSERT(submit_params.m_commandList);
            doSubmitListJob(submit_params.m_label, *submit_params.m_commandList);
            break;
        }
        case Work::INVOKE_CALLBACK:
            logCallbackFailure(doInvokeCallbackJob(job.m_callback));
            break;
        case Work::NEXT_FRAME:
            frame = job.m_frame;
            doNextFrameJob(frame);
            break;
        case Work::TERMINATE:
            terminated = true;
            doTerminateJob();
            break;
        default:
            RQ_ASSERT(false);
        }
        // The callback's captures go before the job counts as done.
        job.m_callback = nullptr;

        {
            std::lock_guard lock(m_inputMutex);
            if (job.m_type == Work::SUBMIT_LIST) {
                ZQ::CriticalSectionMutex::ScopedLock cacheLock(m_cacheLock);
                Work& inputWork = job;
                RQ_ASSERT(inputWork.m_submitListParams.m_commandList == &m_inputCommandLists.front());
                // doSubmitListJob has cleared the list, which getCommandListFromCache relies on
                // when it looks for empty entries. The stamp is the frame of the last NEXT_FRAME
                // job run, or 0 before the first.
                m_commandListsCache.push_back(CachedCommandList{std::move(m_inputCommandLists.front()), frame});
                m_inputCommandLists.pop_front();
            }
            m_gpuThreadInput.pop_front();
            // TERMINATE has to be the last job, because the loop ends after it and anything queued
            // behind it would never run.
            RQ_ASSERT(!terminated || m_gpuThreadInput.empty());
        }
        m_inputCondition.notify_all();
    }
}

void GPUDeviceSubmission::doInitJob(const ari::device::RuntimeOptions& options) {
    ZQ_GUARD;
    RQ_ASSERT(!m_device);
    if (options.graphicsAPI_ != ari::GraphicsAPI::NULL_RENDER_DEVICE) {
        CRITICAL_MSG("Unsupported Graphics API: %s\n", ari::graphicsAPIName(options.graphicsAPI_));
    }
    // A device that cannot be made leaves m_device null, which init reports as a failure.
    m_device = detail::createDevice();
    // The thread id is recorded only together with a device, so isSubmissionThread has no
    // meaningful id to compare with until init has succeeded.
    if (m_device) {
        m_gpuSubmissionThreadId.store(core::threading::getCurrentThreadId());
    }
}

void GPUDeviceSubmission::doSubmitListJob(const char* label, ari::CommandList& commandList) {
    ZQ_GUARD;
    // The device and the list's render callbacks run here (on the calling thread when there is no
    // submission thread): inside the render context, whose end they cannot ask.
    const InsideRenderContext inside;
    // The error callback is a static function with no object argument, so the thread-local pointer
    // tells it which submission it serves. The previous value is restored afterwards, so that a
    // submission nested inside a render callback does not leave the outer one without its pointer.
    GPUDeviceSubmission* const outer = t_submittingFor;
    t_submittingFor = this;
    m_device->submitList(label, commandList, &commandProcessingErrorCallback);
    t_submittingFor = outer;
    commandList.clear();
}

ari::OpStatus GPUDeviceSubmission::doInvokeCallbackJob(const DeviceCallbackFunction& callback) {
    ZQ_GUARD;
    const InsideRenderContext inside;
    return callback(*m_device);
}

void GPUDeviceSubmission::doNextFrameJob(uint32_t frame) {
    ZQ_GUARD;
    const InsideRenderContext inside;
    trimCommandListsCache(frame);
}

void GPUDeviceSubmission::doTerminateJob() {
    ZQ_GUARD;
    {
        ZQ::CriticalSectionMutex::ScopedLock cacheLock(m_cacheLock);
        m_commandListsCache.clear();
    }
    {
        // Takes m_inputMutex itself, so the thread must run this job with that lock released.
        std::lock_guard lock(m_inputMutex);
        m_inputCommandLists.clear();
    }
    // With a submission thread, this destroys the device on the same thread that made it.
    m_device.reset();
}

// Drops lists last used six or more frames ago: at frame 10 an entry stamped 4 goes (10 - 4 = 6),
// while one stamped 5 stays.
void GPUDeviceSubmission::trimCommandListsCache(uint32_t frame) {
    ZQ::CriticalSectionMutex::ScopedLock cacheLock(m_cacheLock);
    size_t index = 0;
    while (index < m_commandListsCache.size()) {
        // The frames are unsigned, so the order is tested before subtracting: at frame 3 a stamp
        // of 5 would otherwise give a difference of 4294967294 and drop a fresh list.
        const uint32_t lastUsedFrame = m_commandListsCache[index].lastUsedFrame;
        // Entries stamped at this frame or later are kept.
        if (lastUsedFrame < frame && frame - lastUsedFrame >= COMMAND_LIST_CACHE_FRAMES) {
            // Order in the cache does not matter, so the last entry fills the gap. The index stays
            // put because the entry moved in has not been tested yet.
            std::swap(m_commandListsCache[index], m_commandListsCache.back());
            m_commandListsCache.pop_back();
        } else {
            ++index;
        }
    }
}

bool GPUDeviceSubmission::getCommandListFromCache(uint64_t bufferCapacity, ari::CommandList& out,
                                                  bool requireBaseCapacityPool) {
    ZQ::CriticalSectionMutex::ScopedLock cacheLock(m_cacheLock);
    // Matches on base capacity. With requireBaseCapacityPool the memory must also still have that
    // size: an entry of base 64 grown to 256 satisfies a request for 64 without the flag, but not
    // with it.
    const auto found = std::find_if(m_commandListsCache.begin(), m_commandListsCache.end(), [&](const auto& entry) {
        const ari::CommandList& list = entry.commandList;
        return list.empty() && list.bufferBaseCapacity() == bufferCapacity &&
               (!requireBaseCapacityPool || list.bufferCurrentCapacity() == bufferCapacity);
    });
    if (found == m_commandListsCache.end()) {
        return false;
    }
    std::swap(*found, m_commandListsCache.back());
    ari::swap(out, m_commandListsCache.back().commandList);
    m_commandListsCache.pop_back();
    return true;
}

// The caller must hold m_inputMutex, as this appends to m_inputCommandLists. The returned pointer
// refers to the element there and is used until the thread has run the job and removed the
// element.
ari::CommandList* GPUDeviceSubmission::swapWithEmptyCachedList(ari::CommandList& inOutCommandList) {
    const uint64_t currentCapacity = inOutCommandList.bufferCurrentCapacity();
    ari::CommandList cached(0, 0);
    if (getCommandListFromCache(currentCapacity, cached, false)) {
        m_inputCommandLists.push_back(std::move(cached));
    } else {
        m_inputCommandLists.emplace_back(inOutCommandList.capacity(), currentCapacity);
    }
    ari::CommandList& queued = m_inputCommandLists.back();
    queued.swapContents(inOutCommandList);

    const uint64_t baseCapacity = inOutCommandList.bufferBaseCapacity();
    // Take a producer with base capacity 64 whose memory grew to 256. If it recorded 40, the 40
    // fit in 64 and it gets memory of 64 back; if it recorded 100, it keeps the memory of 256
    // received in the swap, as the next recording may need as much.
    if (baseCapacity != currentCapacity && queued.bufferSize() <= baseCapacity) {
        // The producer's memory grew once but what it recorded fits its base capacity: it gets
        // memory of its base capacity back, and the larger memory goes.
        ari::CommandList spare(0, 0);
        if (getCommandListFromCache(baseCapacity, spare, true)) {
            inOutCommandList.swapContents(spare);
            RQ_ASSERT(inOutCommandList.bufferBaseCapacity() == inOutCommandList.bufferCurrentCapacity());
        } else {
            inOutCommandList.shrinkBuffer();
        }
    }
    return &queued;
}

void GPUDeviceSubmission::commandProcessingErrorCallback(ari::OpStatus status, const char* error,
                                                         const ari::Command* failingCommand) {
    ZQ_GUARD;
    RQ_ASSERT(error);
    char text[ERROR_TEXT_SIZE];
    XJ::StringBuilder builder(text);
    builder.appendf("ARI command processing experienced an error (%s)\n", ari::errorAsString(status).c_str());
    builder.appendf("Reported error: %s\n", error);
    if (failingCommand != nullptr) {
        builder.appendf("Command type: %s\n", ari::getLabel(failingCommand->getType()));
    }
    if (isDeviceLost(status)) {
        // The device's own report, as its status would give it: a loss to re-create from.
        RQ_ASSERT_TEXT(t_submittingFor != nullptr, "the error callback runs inside a list's submission");
        // The status is kept on the submission that was running the list, because this callback
        // has no return value through which to report the loss.
        t_submittingFor->m_reportedLoss.store(status);
        logSubmissionError(__func__, __LINE__, "The device is lost and will be re-created: %s\n", builder.c_str());
        return;
    }
    logSubmissionError(__func__, __LINE__, "%s\n", builder.c_str());
}

} // namespace Tavi
