// Concurrency::TaskQueue: a fixed-capacity pool of tasks with its own worker threads. A task is a
// procedure and a user pointer taken from the pool, given dependencies on other tasks of the same
// queue, and handed to the workers once its last dependency has finished; a task created to be
// waited for signals its event when done and stays out of the pool until its waiter (or the
// promise that dropped it) gives it back. Nothing is allocated after construction.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/tasks/lockfree_bounded_mpmc_queue.hpp"

namespace core::threading {
class Thread;
}

namespace Concurrency {
class TaskGraph;
struct Task;

// The one argument of a task procedure: the task's graph (null outside a graph), its index in
// that graph (meaningless outside one) and the user data.
struct TaskContext {
    TaskGraph* graph;
    std::size_t index;
    void* userData;
};

using TaskProc = void (*)(TaskContext& context);

// A node of a task's list of dependents: a task that waits for it.
struct Dependent {
    Task* task;
    Dependent* next;
};

enum class TaskState : uint32_t {
    Constructed = 0,
    Free = 1,
    Creating = 2,
    WaitingDeps = 3,
    Queued = 4,
    Captured = 5,
    Executing = 6,
    Awaited = 7,
    Ready = 8,
};

// The text messages print for a state; "invlalid" for a value outside the enumeration.
const char* taskStateText(TaskState state) noexcept;

// A pooled task record.
struct Task {
    core::concurrency::Event event{true};
    Dependent* dependents = nullptr;
    // 1 for the creation hold plus one for each unfinished dependency.
    std::atomic<uint16_t> readyCounter{0};
    bool willBeWaited = false;
    std::atomic<TaskState> state{TaskState::Constructed};
    std::size_t graphIndex = 0;
    TaskGraph* graph = nullptr;
    TaskProc proc = nullptr;
    void* userData = nullptr;
    // Whichever comes second of "the task has finished" and "its promise let it go unwaited"
    // hands a waited-for task back to the pool.
    std::atomic<uint8_t> releaseVotes{0};
};

class alignas(64) TaskQueue {
public:
    // Builds the pools (`poolSize` a power of two, at least 2). No thread starts yet.
    TaskQueue(const char* name, uint32_t threadCount, uint32_t poolSize);
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Starts the workers; fatal while they run already. A stopped queue may start again.
    void start();
    // Stops and joins the workers; with `finishAllTasks` then runs every queued task on the
    // calling thread (tasks still waiting for dependencies stay where they are).
    void stop(bool finishAllTasks);

    // A task in state Creating. While the pool is empty the caller waits for a task to come back;
    // a worker of this queue runs queued tasks meanwhile, so tasks that make tasks cannot starve
    // the queue of its own workers.
    Task* beginCreateTask(TaskProc proc, void* userData, bool willBeWaited);
    // `dependent` will not run before `dependency` has finished. The dependency must not have
    // passed finishCreateTask yet.
    void taskDependsOn(Task* dependent, Task* dependency);
    // Releases the creation hold: the task runs once its dependencies are done.
    void finishCreateTask(Task* task);
    // Waits for a task made with willBeWaited and gives it back to the pool; true at once for a
    // null task. False when `timeoutMs` passes first (the task may be waited for again).
    bool wait(Task* task, uint32_t timeoutMs);
    // Lets a task made with willBeWaited go without waiting: it returns to the pool once it has
    // finished (at once when it has already).
    void releaseUnwaited(Task* task);

    const char* name() const noexcept { return m_name; }
    uint32_t threadCount() const noexcept { return m_threadCount; }
    bool isExiting() const noexcept { return m_exiting.load(std::memory_order_acquire); }

private:
    struct WorkerStartRecord {
        TaskQueue* queue;
        uint32_t index;
    };

    static void workerThreadEntry(void* argument);
    void workerThreadLoop();
    void executeTask(Task* task);
    void decrementTaskReadyCounter(Task* task);
    void moveTaskIntoPool(Task* task);
    // Awaited to Ready, then back to the pool.
    void returnAwaitedTask(Task* task);
    void wakeupWorkerThread();
    // One step of waiting for a pooled record: runs a queued task on a worker of this queue,
    // gives up the time slice elsewhere.
    void helpWhileWaiting();

    const char* m_name;
    std::unique_ptr<core::threading::Thread[]> threads_;
    std::unique_ptr<WorkerStartRecord[]> m_startRecords;
    uint32_t m_threadCount;
    std::atomic<uint32_t> m_leftThreadCount{0};
    LockfreeBoundedMpmcQueue<Task*> m_readyQueue;
    LockfreeBoundedMpmcQueue<Task*> taskPool_;
    LockfreeBoundedMpmcQueue<Dependent*> m_dependentPool;
    // Counts wake-ups: each queued task releases one sleeping worker, and none is lost when
    // several tasks are queued before a worker gets to run.
    core::concurrency::Semaphore m_wakeup;
    std::unique_ptr<Task[]> m_tasks;
    std::unique_ptr<Dependent[]> m_dependents;
    std::atomic<bool> m_exiting{false};
};
} // namespace Concurrency
