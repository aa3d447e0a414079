// Renderer: the GPU submission object. It owns the render device and the one thread that may use
// the device's single-thread face, the "GPU Submission Thread". Other threads reach that face only
// by queuing jobs (create the device, submit a recorded command list, run a callback with the
// device, advance the frame, terminate), which the thread runs strictly in queue order; a job
// leaves the queue only once it has run, so an empty queue means every queued job is done. With
// the thread disabled every job runs at once on the calling thread. Submitted command lists are
// recycled through a cache of emptied lists, so producers keep their command memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ari/command_list.hpp"
#include "ari/device/info.hpp"
#include "ari/device/interface.hpp"
#include "ari/error_types.hpp"
#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/critical_section_mutex.hpp"
#include "platform/desktop.hpp"

namespace Tavi {

enum class GPUSubmissionThreadMode : uint32_t {
    ENABLED = 0,  // jobs run on the submission thread
    DISABLED = 1, // no thread: every job runs at once on the calling thread
};

enum class BlockUntilGPUThreadDone : uint32_t {
    NO = 0,
    YES = 1,
};

// The process-wide mode a render context creates its submission object with; DISABLED until set.
GPUSubmissionThreadMode getGPUSubmissionThreadMode();
void setGPUSubmissionThreadMode(GPUSubmissionThreadMode mode);

class GPUDeviceSubmission {
public:
    using DeviceCallbackFunction = std::function<ari::OpStatus(ari::device::Interface&)>;
    using IdleCallback = std::function<void()>;

    // An emptied command list kept for reuse, stamped with the thread's frame number when it came
    // back from submission.
    struct CachedCommandList {
        ari::CommandList commandList;
        uint32_t lastUsedFrame = 0;
    };

    // One job; every field but those of its type stays cleared.
    struct GPUSubmitThreadInputWork {
        enum Type : uint32_t {
            INIT = 0,
            SUBMIT_LIST = 1,
            INVOKE_CALLBACK = 2,
            NEXT_FRAME = 3,
            TERMINATE = 4,
        };
        static constexpr size_t LABEL_SIZE = 32;
        // Labels are cut to this many characters.
        static constexpr size_t MAX_LABEL_LENGTH = 30;

        struct SubmitListParams {
            char m_label[LABEL_SIZE] = {};
            ari::CommandList* m_commandList = nullptr; // the job's element of the queued lists
        };

        uint32_t m_type = INIT;
        SubmitListParams m_submitListParams;
        DeviceCallbackFunction m_callback;
        const char* m_workLabel = nullptr; // not copied: the text must outlive the job
        uint32_t m_frame = 0;
        ari::device::RuntimeOptions m_initParams;
    };

    explicit GPUDeviceSubmission(GPUSubmissionThreadMode threadMode);
    ~GPUDeviceSubmission();
    GPUDeviceSubmission(const GPUDeviceSubmission&) = delete;
    GPUDeviceSubmission& operator=(const GPUDeviceSubmission&) = delete;

    // Creates the device (on the submission thread when there is one) and waits for it: OK when a
    // device exists afterwards, FAIL otherwise.
    ari::OpStatus init(const ari::device::RuntimeOptions& options);

    // Whether a device was made.
    bool hasDevice() const { return m_device != nullptr; }
    ari::device::FreeThreadInterface& getFreeThreadInterface();
    // The submission thread only.
    ari::device::SingleThreadInterface& getSingleThreadInterface();
    uint32_t getGPUSubmissionThreadId() const;
    GPUSubmissionThreadMode getThreadMode() const { return m_threadMode; }

    // Where a main thread that waits for the submission thread finds the window whose messages it
    // pumps: asked at every pump, so a window destroyed and made again is the one pumped, never a
    // handle kept from before. Null (the default) pumps no window's messages in particular.
    using WindowSource = std::function<platform::desktop::WindowHandle()>;
    void setWindowSource(WindowSource source);

    // Hands the producer's recorded commands to a submit job; the producer's list comes back empty
    // with its command memory kept. An empty list queues nothing. The frame number is not used:
    // submissions are stamped with the thread's own frame.
    void addSubmitListJob(const char* label, ari::CommandList* commandList, uint32_t frame);
    // Queues a callback with the device, or runs it at once on the submission thread itself and
    // when the thread is disabled. The label must outlive the job.
    void addInvokeCallbackJob(DeviceCallbackFunction callback, const char* workLabel);
    void nextFrame(uint32_t frame);

    // Waits until every queued job has run, pumping the window's messages meanwhile.
    void blockUntilNoJobs();
    // Waits for a count of the semaphore; a main thread pumps the window's messages meanwhile.
    void blockUntilSignalled(core::concurrency::Semaphore& semaphore, const char* label);

    // Idle callbacks run on the submission thread while its queue is empty, at least every 200 ms.
    // They run without the job queue's lock, so they may queue jobs; nothing is stored when the
    // thread is disabled.
    void addIdleCallback(IdleCallback callback);
    void clearIdleCallbacks();

    // The error callback of every list submission: logs the error as an ERROR and, when the status
    // says the device is gone (removed, hung, driver error, reset), records it as the loss of the
    // submission that runs the list, as a loss the device's status reports is: the render context
    // reads it lost and re-creates it.
    static void commandProcessingErrorCallback(ari::OpStatus status, const char* error,
                                               const ari::Command* failingCommand);
    // The loss a list's error callback recorded (OK when none) since the last `forgetReportedLoss`.
    ari::OpStatus reportedLoss() const { return m_reportedLoss.load(); }
    // At a re-creation: the loss recorded before it has been answered.
    void forgetReportedLoss() { m_reportedLoss.store(ari::OpStatus::OK); }

    // Emptied lists held for reuse (for diagnostics).
    size_t getCachedCommandListCount();

private:
    static void gpuSubmissionThreadEntry(void* self);
    void gpuSubmissionThreadFunc();
    // Runs the idle callbacks and the device's idle work; called without m_inputMutex.
    void runIdleWork();
    // Waits on m_inputCondition until the queue is empty, pumping window messages in between.
    void waitUntilQueueEmpty(std::unique_lock<std::mutex>& lock);
    void pumpWindowMessages();
    void queueJob(GPUSubmitThreadInputWork&& job);

    void doInitJob(const ari::device::RuntimeOptions& options);
    void doSubmitListJob(const char* label, ari::CommandList& commandList);
    ari::OpStatus doInvokeCallbackJob(const DeviceCallbackFunction& callback);
    void doNextFrameJob(uint32_t frame);
    void doTerminateJob();
    void trimCommandListsCache(uint32_t frame);

    // Both called with m_inputMutex held.
    ari::CommandList* swapWithEmptyCachedList(ari::CommandList& inOutCommandList);
    bool getCommandListFromCache(uint64_t bufferCapacity, ari::CommandList& out, bool requireBaseCapacityPool);

    bool isSubmissionThread() const;

    const GPUSubmissionThreadMode m_threadMode;
    std::unique_ptr<ari::device::Interface> m_device;
    std::unique_ptr<core::threading::Thread> m_thread;
    std::atomic<uint32_t> m_gpuSubmissionThreadId{0};
    std::atomic<ari::OpStatus> m_reportedLoss{ari::OpStatus::OK};
    std::vector<CachedCommandList> m_commandListsCache;
    std::deque<ari::CommandList> m_inputCommandLists;
    std::deque<GPUSubmitThreadInputWork> m_gpuThreadInput;
    std::mutex m_inputMutex; // guards m_gpuThreadInput and m_inputCommandLists
    std::condition_variable m_inputCondition;
    ZQ::CriticalSectionMutex m_cacheLock; // guards m_commandListsCache; taken after m_inputMutex
    // Guards m_idleCallbacks. An idle callback that queues a job takes m_inputMutex inside it, so it
    // is never taken while m_inputMutex is held.
    std::mutex m_idleMutex;
    std::vector<IdleCallback> m_idleCallbacks;
    std::mutex m_windowSourceMutex; // guards m_windowSource; nothing else is taken under it
    WindowSource m_windowSource;
};

} // namespace Tavi
