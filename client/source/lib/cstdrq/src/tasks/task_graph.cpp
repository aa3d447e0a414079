#include "cstdrq/tasks/task_graph.hpp"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace Concurrency {
namespace {
void doNothing(TaskContext&) {}

// The link of the queue a task is made on: the queue of that type, or the queue itself.
std::shared_ptr<QueueLink> linkOf(const std::variant<QueueType, TaskQueue*>& queue) {
    if (const QueueType* type = std::get_if<QueueType>(&queue)) {
        TaskQueue* const found = findQueue(*type);
        RQ_ASSERT_TEXT(found != nullptr, "queues[ type ]");
        return found->link();
    }
    return std::get<TaskQueue*>(queue)->link();
}
} // namespace

Promise::Promise(std::variant<QueueType, TaskQueue*> queue, Task* task, bool willBeWaited)
    : m_queue(queue), m_link(task != nullptr ? linkOf(queue) : nullptr), m_task(task), m_willBeWaited(willBeWaited) {}

Promise::Promise(Promise&& other) noexcept
    : m_queue(other.m_queue), m_link(std::move(other.m_link)), m_task(std::exchange(other.m_task, nullptr)),
      m_willBeWaited(other.m_willBeWaited) {}

Promise& Promise::operator=(Promise&& other) noexcept {
    if (this != &other) {
        release();
        m_queue = other.m_queue;
        m_link = std::move(other.m_link);
        m_task = std::exchange(other.m_task, nullptr);
        m_willBeWaited = other.m_willBeWaited;
        m_lock.store(0, std::memory_order_relaxed);
        m_result = false;
    }
    return *this;
}

Promise::~Promise() { release(); }

void Promise::release() noexcept {
    Task* const task = std::exchange(m_task, nullptr);
    const std::shared_ptr<QueueLink> link = std::move(m_link);
    if (task == nullptr || !m_willBeWaited || link == nullptr)
        return;
    std::shared_lock lock(link->mutex);
    if (link->queue != nullptr)
        link->queue->releaseUnwaited(task);
}

bool Promise::wait(uint32_t timeoutMs) {
    ZQ_GUARD;
    uint32_t tries = 0;
    while (m_lock.exchange(1, std::memory_order_acquire) != 0) {
        if (++tries == 256) {
            core::threading::yield();
            tries = 0;
        }
    }
    if (m_task == nullptr) {
        m_result = true;
    } else {
        // The flag as the task was created: the task itself may be back in its pool already.
        RQ_ASSERT_TEXT(m_willBeWaited, "task->willBeWaited");
        // The queue the task was made on, whichever form the promise names it by; once it has
        // gone, so has the task, and the wait fails.
        std::shared_lock lock(m_link->mutex);
        m_result = m_link->queue != nullptr && m_link->queue->wait(m_task, timeoutMs);
        if (m_result)
            m_task = nullptr;
    }
    const bool result = m_result;
    m_lock.exchange(0, std::memory_order_release);
    return result;
}

Promise executeAsync(TaskProc proc, void* userData, QueueType type, bool willBeWaited) {
    ZQ_GUARD;
    Task* const task = beginCreateTask(type, proc, userData, willBeWaited);
    finishCreateTask(type, task);
    return Promise(type, task, willBeWaited);
}

Promise executeAsync(TaskProc proc, void* userData, TaskQueue& queue, bool willBeWaited) {
    ZQ_GUARD;
    Task* const task = queue.beginCreateTask(proc, userData, willBeWaited);
    queue.finishCreateTask(task);
    return Promise(&queue, task, willBeWaited);
}

TaskGraph::~TaskGraph() { cancelUnsubmitted(); }

void TaskGraph::cancelUnsubmitted() {
    if (!m_submitted && !m_tasks.empty() && m_link != nullptr) {
        std::shared_lock lock(m_link->mutex);
        if (m_link->queue != nullptr)
            for (const TaskWrapper& wrapper : m_tasks)
                m_link->queue->cancelCreateTask(wrapper.task);
    }
    m_tasks.clear();
    m_link.reset();
}

void TaskGraph::reset(std::size_t capacity) {
    ZQ_GUARD;
    cancelUnsubmitted();
    m_tasks.reserve(capacity);
    m_dependencies.reserve(capacity);
    Task* const root = beginCreateTask(m_queueType, doNothing, nullptr, true);
    m_link = findQueue(m_queueType)->link();
    m_tasks.push_back(TaskWrapper{root, 0, false});
    m_dependencies.assign(1, DependencyLink{0, 0});
    m_submitted = false;
}

std::size_t TaskGraph::addTask(TaskProc proc, void* userData, std::size_t dependent, std::size_t dependency) {
    ZQ_GUARD;
    RQ_ASSERT_DEV(m_tasks.size() < MAX_TASKS);
    RQ_ASSERT_DEV(!m_tasks.empty() && "TaskGraph isn't reseted");
    Task* const task = beginCreateTask(m_queueType, proc, userData, false);
    const std::size_t index = m_tasks.size();
    m_tasks.push_back(TaskWrapper{task, 0, m_submitted});
    task->graph = this;
    task->graphIndex = index;
    taskDependsOnInternal(dependent, index);
    if (dependency != npos)
        taskDependsOnInternal(index, dependency);
    if (m_submitted)
        finishCreateTask(m_queueType, task);
    return index;
}

std::size_t TaskGraph::addDependencyNode() {
    ZQ_GUARD;
    return addTask(doNothing, nullptr);
}

void TaskGraph::taskDependsOn(std::size_t dependent, std::size_t dependency) {
    ZQ_GUARD;
    RQ_ASSERT_DEV(!m_submitted);
    taskDependsOnInternal(dependent, dependency);
}

void TaskGraph::taskDependsOnInternal(std::size_t dependent, std::size_t dependency) {
    RQ_ASSERT_DEV(dependent < m_tasks.size());
    RQ_ASSERT_DEV(dependency < m_tasks.size());
    RQ_ASSERT_DEV(dependent != dependency);
    RQ_ASSERT_DEV(dependency != 0);
    Concurrency::taskDependsOn(m_queueType, m_tasks[dependent].task, m_tasks[dependency].task);
    TaskWrapper* const twDependent = &m_tasks[dependent];
    RQ_ASSERT_DEV(m_dependencies.size() != twDependent->dependencyListStartIndex);
    m_dependencies.push_back(DependencyLink{dependency, twDependent->dependencyListStartIndex});
    twDependent->dependencyListStartIndex = m_dependencies.size() - 1;
}

Task* TaskGraph::submitTasks() {
    RQ_ASSERT(!m_submitted);
    // Breadth-first from the root: the root first, then each level of the tasks it waits for.
    std::array<std::size_t, MAX_TASKS> order;
    std::array<std::size_t, MAX_TASKS> levels[2];
    std::size_t orderSize = 0;
    std::size_t levelSize = 1;
    std::size_t current = 0;
    m_tasks[0].bfsVisited = true;
    levels[current][0] = 0;
    while (levelSize != 0) {
        std::size_t nextSize = 0;
        for (std::size_t i = 0; i != levelSize; ++i) {
            const std::size_t index = levels[current][i];
            order[orderSize++] = index;
            for (std::size_t link = m_tasks[index].dependencyListStartIndex; link != 0;
                 link = m_dependencies[link].next) {
                TaskWrapper& dependency = m_tasks[m_dependencies[link].dependency];
                if (dependency.bfsVisited)
                    continue;
                dependency.bfsVisited = true;
                levels[1 - current][nextSize++] = m_dependencies[link].dependency;
            }
        }
        current = 1 - current;
        levelSize = nextSize;
    }
    for (std::size_t i = 0; i != m_tasks.size(); ++i)
        RQ_ASSERT_DEV_TEXT(m_tasks[i].bfsVisited, "m_tasks[ i ].bfsVisited");

    m_submitted = true;
    for (std::size_t i = 0; i != orderSize; ++i)
        finishCreateTask(m_queueType, m_tasks[order[i]].task);
    return m_tasks[0].task;
}

Promise TaskGraph::executeAsync() {
    ZQ_GUARD;
    RQ_ASSERT_DEV(!m_tasks.empty() && "TaskGraph isn't reseted");
    Task* const root = submitTasks();
    return Promise(m_queueType, root, true);
}

bool TaskGraph::isEmpty() const {
    ZQ_GUARD;
    RQ_ASSERT_DEV(!m_submitted);
    return m_tasks.size() < 2;
}
} // namespace Concurrency
