// Two conveniences over the task queues. executeAsync starts one task and hands back a Promise
// through which any thread can wait for it. TaskGraph collects up to MAX_TASKS tasks with their
// dependencies under one root task, submits them together in breadth-first order and returns a
// promise for the root; a running task of the graph can add further tasks to it through its
// TaskContext.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "cstdrq/tasks/task_manager.hpp"
#include "cstdrq/tasks/task_queue.hpp"

namespace Concurrency {
// A handle on one started task. Waiting collects the task; a promise whose waited-for task was
// never collected lets it go when it is destroyed, so the task goes back to its pool once done
// (dropping a promise never cancels its task).
class Promise {
public:
    Promise() = default;
    Promise(std::variant<QueueType, TaskQueue*> queue, Task* task, bool willBeWaited) noexcept
        : m_queue(queue), m_task(task), m_willBeWaited(willBeWaited) {}
    Promise(Promise&& other) noexcept;
    Promise& operator=(Promise&& other) noexcept;
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;
    ~Promise();

    bool isValid() const noexcept { return m_task != nullptr; }
    // True once the task has finished (at once when there is none); false when `timeoutMs` passes
    // first. One thread waits at a time; the first success drops the task for everyone.
    bool wait(uint32_t timeoutMs);

private:
    void release() noexcept;

    std::variant<QueueType, TaskQueue*> m_queue{QueueType::Immediate};
    Task* m_task = nullptr;
    std::atomic<uint32_t> m_lock{0};
    bool m_result = false;
    bool m_willBeWaited = false;
};

// Starts one task on the queue of `type` (or on `queue`) and returns its promise.
Promise executeAsync(TaskProc proc, void* userData, QueueType type, bool willBeWaited);
Promise executeAsync(TaskProc proc, void* userData, TaskQueue& queue, bool willBeWaited);

class TaskGraph {
public:
    static constexpr std::size_t MAX_TASKS = 2048;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit TaskGraph(QueueType type) : m_queueType(type) {}
    TaskGraph(const TaskGraph&) = delete;
    TaskGraph& operator=(const TaskGraph&) = delete;

    // Starts a new graph: a root task that will be waited for, no other task.
    void reset(std::size_t capacity);
    // Adds a task on which the task at `dependent` (by default the root) depends; when
    // `dependency` is given, the new task also waits for that task. Returns the new index. A task
    // added after submission is scheduled at once.
    std::size_t addTask(TaskProc proc, void* userData, std::size_t dependent = 0, std::size_t dependency = npos);
    // Adds a task that does nothing, as a dependency of the root, to join other tasks on.
    std::size_t addDependencyNode();
    // One more link between two tasks of the graph; only before submission.
    void taskDependsOn(std::size_t dependent, std::size_t dependency);
    // Submits the graph; the promise is the root's.
    Promise executeAsync();
    // True when the graph holds no task besides the root.
    bool isEmpty() const;

private:
    struct TaskWrapper {
        Task* task;
        std::size_t dependencyListStartIndex;
        bool bfsVisited;
    };
    struct DependencyLink {
        std::size_t dependency;
        std::size_t next;
    };

    void taskDependsOnInternal(std::size_t dependent, std::size_t dependency);
    Task* submitTasks();

    std::vector<TaskWrapper> m_tasks;
    std::vector<DependencyLink> m_dependencies;
    QueueType m_queueType;
    bool m_submitted = false;
};
} // namespace Concurrency
