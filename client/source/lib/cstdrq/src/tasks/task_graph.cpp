#include "cstdrq/tasks/task_graph.hpp"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "xj/logger.hpp"

namespace Concurrency {
namespace {
void doNothing(TaskContext&) {}

// Says, with an ERROR, that `step` refused to link `dependent` to `dependency`, and why.
void logRefusedLink(const char* step, std::size_t dependent, std::size_t dependency, const char* refusal) {
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR, "TaskGraph::{}({}, {}): {}; refused, nothing linked\n",
                   step, static_cast<std::ptrdiff_t>(dependent), static_cast<std::ptrdiff_t>(dependency), refusal);
}

uint32_t generationOf(const Task* task) {
    return task != nullptr ? task->generation.load(std::memory_order_relaxed) : 0;
}

// Starts one task on the queue behind `link`; a null promise when the queue has gone or refuses
// new tasks.
Promise startTask(const std::shared_ptr<QueueLink>& link, TaskProc proc, void* userData, bool willBeWaited) {
    const QueueUse queue(link);
    Task* const task = queue ? queue->beginCreateTask(proc, userData, willBeWaited) : nullptr;
    if (task == nullptr)
        return Promise();
    const uint32_t generation = generationOf(task);
    queue->finishCreateTask(task);
    return Promise(link, task, generation, willBeWaited);
}
} // namespace

Promise::Promise(std::shared_ptr<QueueLink> link, Task* task, uint32_t generation, bool willBeWaited)
    : m_link(task != nullptr ? std::move(link) : nullptr), m_task(task), m_generation(generation),
      m_willBeWaited(willBeWaited) {}

Promise::Promise(Promise&& other) noexcept
    : m_link(std::move(other.m_link)), m_task(std::exchange(other.m_task, nullptr)), m_generation(other.m_generation),
      m_result(std::exchange(other.m_result, false)), m_willBeWaited(other.m_willBeWaited) {}

Promise& Promise::operator=(Promise&& other) noexcept {
    if (this != &other) {
        release();
        m_link = std::move(other.m_link);
        m_task = std::exchange(other.m_task, nullptr);
        m_generation = other.m_generation;
        m_willBeWaited = other.m_willBeWaited;
        m_lock.store(0, std::memory_order_relaxed);
        m_result = std::exchange(other.m_result, false);
    }
    return *this;
}

Promise::~Promise() { release(); }

void Promise::release() noexcept {
    Task* const task = std::exchange(m_task, nullptr);
    const std::shared_ptr<QueueLink> link = std::move(m_link);
    if (task == nullptr || !m_willBeWaited)
        return;
    const QueueUse queue(link);
    if (queue)
        queue->releaseUnwaited(task, m_generation);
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
    // Without a task: a refused start (nothing ran) fails, a task collected already by an earlier
    // wait keeps that wait's success.
    if (m_task != nullptr) {
        // Through the queue the task was made on, which refuses a task not made to be waited for;
        // once it has gone, by what the task had done then.
        m_result = waitThroughLink(m_link, m_task, m_generation, timeoutMs);
        if (m_result)
            m_task = nullptr;
    }
    const bool result = m_result;
    m_lock.exchange(0, std::memory_order_release);
    return result;
}

void runOnThisThread(TaskProc proc, void* userData) {
    TaskContext context{RunningGraph(), 0, userData};
    proc(context);
}

Promise executeAsync(TaskProc proc, void* userData, QueueType type, bool willBeWaited) {
    ZQ_GUARD;
    return startTask(queueLink(type), proc, userData, willBeWaited);
}

Promise executeAsync(TaskProc proc, void* userData, TaskQueue& queue, bool willBeWaited) {
    ZQ_GUARD;
    return startTask(queue.link(), proc, userData, willBeWaited);
}

Promise executeAsync(TaskProc proc, void* userData, const std::shared_ptr<QueueLink>& link, bool willBeWaited) {
    ZQ_GUARD;
    return startTask(link, proc, userData, willBeWaited);
}

bool SharedWork::start(const std::shared_ptr<SharedWork>& work, const std::shared_ptr<QueueLink>& link) {
    ZQ_GUARD;
    const QueueUse queue(link);
    Task* const task = queue ? queue->beginCreateTask(taskProc, work.get(), false, work) : nullptr;
    if (task == nullptr)
        return false;
    queue->finishCreateTask(task);
    return true;
}

void SharedWork::taskProc(TaskContext& context) { static_cast<SharedWork*>(context.userData)->runIfUntaken(); }

bool SharedWork::runIfUntaken() {
    State expected = State::Untaken;
    if (!m_state.compare_exchange_strong(expected, State::Running))
        return false;
    {
        // Whoever finishes the work meanwhile waits for this thread.
        const detail::RunsAwaitedWork awaited;
        run();
    }
    m_state.store(State::Done);
    m_done.notify();
    return true;
}

void SharedWork::finish() {
    ZQ_GUARD;
    if (runIfUntaken())
        return;
    // A task took it and is doing it now: it ends without waiting for anything of ours.
    const detail::CountedTaskWait counted;
    m_done.wait(core::concurrency::INFINITE_WAIT);
}

struct GraphLink {
    // Held shared by a task's call into the graph, exclusively by the graph as it cuts its tasks off.
    std::shared_mutex mutex;
    TaskGraph* graph = nullptr;
};

std::size_t RunningGraph::addTask(TaskProc proc, void* userData, std::size_t dependent, std::size_t dependency) {
    ZQ_GUARD;
    if (m_link == nullptr)
        return npos;
    const std::shared_lock use(m_link->mutex);
    return m_link->graph != nullptr ? m_link->graph->addTaskFrom(m_link.get(), proc, userData, dependent, dependency)
                                    : npos;
}

std::size_t RunningGraph::addDependencyNode() { return addTask(doNothing, nullptr); }

TaskGraph::~TaskGraph() {
    detachTasks();
    const std::lock_guard tables(m_tablesLock);
    cancelUnsubmitted();
}

void TaskGraph::detachTasks() {
    std::shared_ptr<GraphLink> link;
    {
        // From here on a call through the link that gets the tables finds it is not the current one.
        const std::lock_guard tables(m_tablesLock);
        link = std::move(m_tasksLink);
    }
    if (link != nullptr) {
        // Waits for a call under way; later ones find no graph.
        const std::unique_lock cut(link->mutex);
        link->graph = nullptr;
    }
}

void TaskGraph::cancelUnsubmitted() {
    if (!m_submitted && !m_tasks.empty()) {
        const QueueUse queue(m_link);
        if (queue)
            for (const TaskWrapper& wrapper : m_tasks)
                queue->cancelCreateTask(wrapper.task);
    }
    m_tasks.clear();
    m_dependencies.clear();
    m_link.reset();
}

void TaskGraph::reset(std::size_t capacity) {
    ZQ_GUARD;
    detachTasks();
    const std::lock_guard tables(m_tablesLock);
    cancelUnsubmitted();
    m_submitted = false;
    m_refused = false;
    m_fullReported = false;
    std::shared_ptr<QueueLink> link = queueLink(m_queueType);
    const QueueUse queue(link);
    Task* const root = queue ? queue->beginCreateTask(doNothing, nullptr, true) : nullptr;
    // A queue that is going refuses the root: the graph then holds a root without a task and no
    // link, so it adds nothing and submits nothing.
    if (root != nullptr) {
        m_link = std::move(link);
        m_tasksLink = std::make_shared<GraphLink>();
        m_tasksLink->graph = this;
        m_tasks.reserve(capacity);
        m_dependencies.reserve(capacity);
    }
    m_tasks.push_back(TaskWrapper{root, generationOf(root), 0, false});
    m_dependencies.assign(1, DependencyLink{0, 0});
}

std::size_t TaskGraph::addTask(TaskProc proc, void* userData, std::size_t dependent, std::size_t dependency) {
    ZQ_GUARD;
    // Running members of a submitted graph add at once: each addition (its record, its links and
    // its start) is one step on the tables.
    const std::lock_guard tables(m_tablesLock);
    return addTaskLocked(proc, userData, dependent, dependency);
}

std::size_t TaskGraph::addTaskFrom(const GraphLink* link, TaskProc proc, void* userData, std::size_t dependent,
                                   std::size_t dependency) {
    const std::lock_guard tables(m_tablesLock);
    // A task of a graph this one has started over from is not one of its tasks.
    if (m_tasksLink.get() != link)
        return npos;
    return addTaskLocked(proc, userData, dependent, dependency);
}

std::size_t TaskGraph::addTaskLocked(TaskProc proc, void* userData, std::size_t dependent, std::size_t dependency) {
    RQ_ASSERT_DEV(!m_tasks.empty() && "TaskGraph isn't reseted");
    // A full graph refuses, as every other refusal of this step: after submission the adders are
    // its running tasks, none of which knows what the others have added.
    if (m_tasks.size() >= MAX_TASKS) {
        if (!m_fullReported) {
            m_fullReported = true;
            ZQ::LogSourceLoc site;
            site.category = "Other";
            ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::WARNING,
                           "TaskGraph: the graph holds {} tasks, as many as it can; further tasks are refused\n",
                           MAX_TASKS);
        }
        return npos;
    }
    // Both links the new task will take are decided before it is made, by the rule every link
    // takes: one the graph cannot make leaves nothing behind. One task named at both ends would
    // wait for the new task that waits for it.
    const std::size_t index = m_tasks.size();
    if (!linkable(dependent, index, index, "addTask") ||
        (dependency != npos && !linkable(index, dependency, index, "addTask")))
        return npos;
    if (dependency == dependent) {
        logRefusedLink("addTask", dependent, dependency,
                       "one task named as both the new task's dependent and its "
                       "dependency (they would wait for each other)");
        return npos;
    }
    const QueueUse queue(m_link);
    Task* const task = queue && !m_refused ? queue->beginCreateTask(proc, userData, false) : nullptr;
    if (task == nullptr)
        return npos;
    m_tasks.push_back(TaskWrapper{task, generationOf(task), 0, m_submitted});
    task->graph = m_tasksLink;
    task->graphIndex = index;
    task->graphRoot = m_tasks[0].task;
    switch (linkTasks(*queue, dependent, index, index)) {
    case Link::Made:
    case Link::DependencyDone: // the new task is still being made: not reached
        break;
    case Link::NotLinkable: // decided above under the same lock: not reached
    case Link::DependentDone:
    case Link::Refused:
        if (m_submitted) {
            // The task at `dependent` has finished (its record may even serve another task by
            // now), or the queue closed: nothing of the graph waits for the new task, which is
            // dropped.
            m_tasks.pop_back();
            queue->cancelCreateTask(task);
            return npos;
        }
        // A queue that closes meanwhile refuses the links: the graph is never submitted, and
        // cancels the task as it goes.
        m_refused = true;
        return npos;
    }
    if (dependency != npos) {
        switch (linkTasks(*queue, index, dependency, index)) {
        case Link::Made:
        case Link::DependencyDone: // it has finished: the new task waits for nothing of it
        case Link::DependentDone:  // the new task is still being made: not reached
            break;
        case Link::NotLinkable: // decided above under the same lock: not reached
        case Link::Refused:
            // The queue closed: the task stays unfinished (the graph is never submitted, or runs
            // nothing more), and an unsubmitted graph cancels it as it goes.
            m_refused = true;
            return npos;
        }
    }
    if (m_submitted)
        queue->finishCreateTask(task);
    return index;
}

std::size_t TaskGraph::addDependencyNode() {
    ZQ_GUARD;
    return addTask(doNothing, nullptr);
}

void TaskGraph::taskDependsOn(std::size_t dependent, std::size_t dependency) {
    ZQ_GUARD;
    const std::lock_guard tables(m_tablesLock);
    const QueueUse queue(m_link);
    if (!queue)
        return;
    switch (linkTasks(*queue, dependent, dependency, npos)) {
    case Link::Made:
        break;
    case Link::NotLinkable:
        // After submission the graph runs as it was submitted; before it, the link its owner
        // asked for is missing, and the graph would run out of that order: it is never submitted.
        if (!m_submitted)
            m_refused = true;
        break;
    case Link::DependentDone:
    case Link::DependencyDone:
    case Link::Refused:
        m_refused = true;
        break;
    }
}

bool TaskGraph::linkable(std::size_t dependent, std::size_t dependency, std::size_t adding, const char* step) const {
    // The task being added is the last one, or the one after it (npos is no index at all).
    const auto known = [&](std::size_t index) { return index != npos && (index < m_tasks.size() || index == adding); };
    const char* refusal = nullptr;
    if (!known(dependent))
        refusal = "a dependent the graph never handed out";
    else if (!known(dependency))
        refusal = "a dependency the graph never handed out";
    else if (dependency == 0)
        refusal = "the root as a dependency (it finishes last)";
    else if (dependent == dependency)
        refusal = "a task as its own dependency (it would never run)";
    else if (m_submitted && dependent != adding && dependency != adding)
        refusal = "a link between tasks of a submitted graph";
    if (refusal == nullptr)
        return true;
    logRefusedLink(step, dependent, dependency, refusal);
    return false;
}

TaskGraph::Link TaskGraph::linkTasks(TaskQueue& queue, std::size_t dependent, std::size_t dependency,
                                     std::size_t adding) {
    if (!linkable(dependent, dependency, adding, adding != npos ? "addTask" : "taskDependsOn"))
        return Link::NotLinkable;
    // Before submission every task of the graph is still being made; after it, each of the two is
    // reached only while it is the same, unfinished task, and the queue decides in one step on the
    // dependency's list whether it has finished.
    const TaskWrapper& target = m_tasks[dependent];
    const TaskWrapper& source = m_tasks[dependency];
    if (!m_submitted) {
        if (!queue.taskDependsOn(target.task, source.task))
            return Link::Refused;
    } else {
        switch (queue.taskDependsOnLate(target.task, target.generation, source.task, source.generation)) {
        case TaskQueue::LateLink::Linked:
            break;
        case TaskQueue::LateLink::DependentFinished:
            return Link::DependentDone;
        case TaskQueue::LateLink::DependencyFinished:
            return Link::DependencyDone;
        case TaskQueue::LateLink::Refused:
        case TaskQueue::LateLink::OnItself:
            return Link::Refused;
        }
    }
    TaskWrapper* const twDependent = &m_tasks[dependent];
    RQ_ASSERT_DEV(m_dependencies.size() != twDependent->dependencyListStartIndex);
    m_dependencies.push_back(DependencyLink{dependency, twDependent->dependencyListStartIndex});
    twDependent->dependencyListStartIndex = m_dependencies.size() - 1;
    return Link::Made;
}

Task* TaskGraph::submitTasks(TaskQueue& queue) {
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
        queue.finishCreateTask(m_tasks[order[i]].task);
    return m_tasks[0].task;
}

Promise TaskGraph::executeAsync() {
    ZQ_GUARD;
    const std::lock_guard tables(m_tablesLock);
    RQ_ASSERT_DEV(!m_tasks.empty() && "TaskGraph isn't reseted");
    const QueueUse queue(m_link);
    // Its queue has gone (and its tasks with it), or is going and would never run them.
    if (!queue || queue->isClosed() || m_refused)
        return Promise();
    Task* const root = submitTasks(*queue);
    return Promise(m_link, root, m_tasks[0].generation, true);
}

bool TaskGraph::isEmpty() const {
    ZQ_GUARD;
    const std::lock_guard tables(m_tablesLock);
    RQ_ASSERT_DEV(!m_submitted);
    return m_tasks.size() < 2;
}
} // namespace Concurrency
