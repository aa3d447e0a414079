// The process-wide task manager of namespace Concurrency: three task queues addressed by a queue
// type and one timer queue that runs periodic tasks on a thread of its own. initTaskManager
// starts them all and finiTaskManager stops them; in between, the free functions here forward to
// the queue of the given type. Code that may run without the task manager asks
// isTaskManagerInitialized first and works on the calling thread otherwise.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/tasks/task_queue.hpp"

namespace core::threading {
class Thread;
}

namespace Concurrency {
enum class QueueType : uint8_t {
    Immediate = 0,
    Background = 1,
    MainLoop = 2,
};
inline constexpr std::size_t QUEUE_TYPE_COUNT = 3;
// Tasks each of the three queues holds.
inline constexpr uint32_t TASK_QUEUE_POOL_SIZE = 2048;

// Worker threads of the Immediate, Background and MainLoop queues on a machine with
// `logicalCores` cores: min(cores, 8), min(max(cores / 2, 1), 8) and 1; with `useAllCores` the
// first two get every core.
std::array<uint32_t, QUEUE_TYPE_COUNT> taskQueueThreadCounts(uint32_t logicalCores, bool useAllCores);

// Logs the core counts, then creates and starts the timer queue and the three queues.
void initTaskManager(bool useAllCores);
// Stops the queues in type order (tasks still queued are dropped, running ones finish) and then
// the timer queue, and destroys them all. Threads waiting for tasks of the queues are released
// first: their waits return false.
void finiTaskManager();
bool isTaskManagerInitialized();

// Forwarders to the queue of `type`; each is fatal ("queues[ type ]") without the task manager.
// While finiTaskManager runs they refuse instead, as the queues themselves do once their waiters
// are released: a task still running then gets a null task (which finishCreateTask and
// taskDependsOn pass over), a failed wait and 0 threads.
uint32_t getThreadCount(QueueType type);
// The link of the queue of `type` (see above): null while finiTaskManager runs.
std::shared_ptr<QueueLink> queueLink(QueueType type);
Task* beginCreateTask(QueueType type, TaskProc proc, void* userData, bool willBeWaited);
void finishCreateTask(QueueType type, Task* task);
void taskDependsOn(QueueType type, Task* dependent, Task* dependency);
bool wait(QueueType type, Task* task, uint32_t timeoutMs);
// The queue of `type`, or null without the task manager.
TaskQueue* findQueue(QueueType type);

using PeriodicTaskProc = void (*)(void* userData);
// Runs `proc(userData)` on the timer thread about every `periodMs` milliseconds, the first time
// at once; returns the task's id. Fatal ("timerQueue") without the task manager.
std::size_t addPeriodicTask(PeriodicTaskProc proc, void* userData, uint32_t periodMs);
// On return the task is not running and never runs again. Nothing to do after finiTaskManager.
void stopPeriodicTask(std::size_t id);

// Periodic tasks on threads of their own. The task whose next run is most overdue runs first
// (ties by id); a thread sleeps at most one second at a time. Tasks keep their slots for good.
class TimerQueue {
public:
    TimerQueue(std::size_t threadCount, std::size_t maxTasks, std::string name);
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    void start();
    void stop();
    // The new task's id, in the order of the calls; due at once.
    std::size_t addTask(PeriodicTaskProc proc, void* userData, uint32_t periodMs);
    // Waits for a running call of the task's procedure; afterwards the procedure never runs
    // again. Not to be called from that procedure.
    void stopTask(std::size_t taskId);
    void workerThreadLoop();
    // How many times a timer thread has taken a task to run it (stopped tasks are not taken).
    std::size_t tasksTaken() const noexcept { return m_tasksTaken.load(std::memory_order_relaxed); }

private:
    struct TimerTask {
        PeriodicTaskProc proc;
        void* userData;
        std::atomic<int64_t> lastRun;
        uint32_t period;
        std::atomic<bool> busy;
        std::atomic<bool> stopped;
        // Set (release) once proc, userData and period are stored: a timer thread never looks at
        // a slot before that.
        std::atomic<bool> published;
    };

    static void threadEntry(void* argument);
    // The task with the greatest lateness at `now` among the first `count` that are added, not
    // busy and not stopped (ties to the lowest id); null when there is none.
    TimerTask* chooseTask(int64_t now, std::size_t count);

    std::size_t m_threadCount;
    std::size_t m_maxTasks;
    std::string m_name;
    core::concurrency::Event m_stopEvent{true};
    core::concurrency::Event m_taskEvent{true};
    std::unique_ptr<core::threading::Thread[]> m_threads;
    std::unique_ptr<TimerTask[]> m_tasks;
    std::atomic<std::size_t> m_taskCount{0};
    std::atomic<bool> m_exiting{false};
    std::atomic<std::size_t> m_tasksTaken{0};
};
} // namespace Concurrency
