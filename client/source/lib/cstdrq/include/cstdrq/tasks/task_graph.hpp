// Two conveniences over the task queues. executeAsync starts one task and hands back a Promise
// through which any thread can wait for it. TaskGraph collects up to MAX_TASKS tasks with their
// dependencies under one root task, submits them together in breadth-first order and returns a
// promise for the root; a running task of the graph can add further tasks to it through its
// TaskContext.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/tasks/task_manager.hpp"
#include "cstdrq/tasks/task_queue.hpp"

namespace Concurrency {
// A handle on one started task. Waiting collects the task; a promise whose waited-for task was
// never collected lets it go when it is destroyed, so the task goes back to its pool once done
// (dropping a promise never cancels its task). A promise may outlive its queue (a queue of its
// own, or the task manager's queues after finiTaskManager): its task went with the queue, so
// waiting then returns true once if the task had finished when the queue went and false if it
// had not started, and dropping it does nothing. Every use of the queue goes through
// its link. A null promise (no task) is what a refused start gives: nothing ran, and its wait
// fails at once.
class Promise {
public:
    Promise() = default;
    // The task `task`, of creation `generation`, made on the queue behind `link`.
    Promise(std::shared_ptr<QueueLink> link, Task* task, uint32_t generation, bool willBeWaited);
    Promise(Promise&& other) noexcept;
    Promise& operator=(Promise&& other) noexcept;
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;
    ~Promise();

    bool isValid() const noexcept { return m_task != nullptr; }
    // True once the task has finished; false at once when there is none (nothing ran), and when
    // `timeoutMs` passes first. One thread waits at a time; the first success drops the task for everyone.
    bool wait(uint32_t timeoutMs);

private:
    void release() noexcept;

    // The link of the queue the task was made on: every use of the queue goes through it.
    std::shared_ptr<QueueLink> m_link;
    Task* m_task = nullptr;
    // The creation of the record that is the task.
    uint32_t m_generation = 0;
    std::atomic<uint32_t> m_lock{0};
    bool m_result = false;
    bool m_willBeWaited = false;
};

// Starts one task on the queue of `type` (or on `queue`, by its owner, or on the queue behind
// `link`, by anyone who kept it) and returns its promise: a null one (isValid false) when the
// queue refuses new tasks because it is going (finiTaskManager runs, or the queue closed) or has
// gone, and by type whenever the task manager's lookups refuse it (it starts, ends or has ended).
// The caller then does the work some other way, such as runOnThisThread. By type, fatal before the
// task manager has ever started, as its forwarders are.
Promise executeAsync(TaskProc proc, void* userData, QueueType type, bool willBeWaited);
Promise executeAsync(TaskProc proc, void* userData, TaskQueue& queue, bool willBeWaited);
Promise executeAsync(TaskProc proc, void* userData, const std::shared_ptr<QueueLink>& link, bool willBeWaited);
// Runs `proc` with `userData` on the calling thread, as a task outside any graph.
void runOnThisThread(TaskProc proc, void* userData);

// Work handed to a task whose waiter must never depend on whether the task runs: whoever comes
// first does it, the task when a worker starts it, or the waiter (finish) when no task has
// started it by then, which then needs no queue at all. The task holds the work, so a task that
// runs after its waiter took the work over finds it taken and does nothing; a task its queue
// drops (or refuses) leaves the work to the waiter. Subclasses hold what the work needs.
class SharedWork {
public:
    SharedWork() = default;
    virtual ~SharedWork() = default;
    SharedWork(const SharedWork&) = delete;
    SharedWork& operator=(const SharedWork&) = delete;

    // Starts a task for `work` on the queue behind `link`; false when the queue has gone or
    // refuses it (the work is then the waiter's).
    static bool start(const std::shared_ptr<SharedWork>& work, const std::shared_ptr<QueueLink>& link);
    // Does the work on the calling thread when no task has taken it, else waits until the task
    // that took it has done it. On return the work is done and nothing of it runs any more.
    void finish();
    // Whether a task or a waiter has taken the work (it may still be under way).
    bool isTaken() const noexcept { return m_state.load() != State::Untaken; }

protected:
    virtual void run() = 0;

private:
    enum class State : uint8_t { Untaken, Running, Done };
    static void taskProc(TaskContext& context);
    // Runs the work when this call is the first to take it.
    bool runIfUntaken();

    std::atomic<State> m_state{State::Untaken};
    core::concurrency::Event m_done{true};
};

class TaskGraph {
public:
    static constexpr std::size_t MAX_TASKS = 2048;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit TaskGraph(QueueType type) : m_queueType(type) {}
    TaskGraph(const TaskGraph&) = delete;
    TaskGraph& operator=(const TaskGraph&) = delete;
    // Gives the tasks of a graph that was never submitted back to their pool. Its tasks still to
    // run or running reach it no more (see RunningGraph): it waits only for a call of theirs under
    // way.
    ~TaskGraph();

    // Every operation holds the graph's one lock over its tables, so any number of its running
    // tasks may add tasks at once (they take turns), as may its owner before submission.
    //
    // Every operation reaches the queue through the link of the queue the graph's tasks were
    // made on: once that queue has gone (finiTaskManager, even followed by initTaskManager), or
    // while it refuses new tasks, adding gives npos, linking does nothing and executeAsync gives
    // a null promise; the old tasks are never touched.
    //
    // Starts a new graph on the queue of the graph's type: a root task that will be waited for,
    // no other task. The tasks of a previous graph that was never submitted go back to their
    // pool; those of a submitted one reach this graph no more. While the queue refuses new tasks
    // the graph gets no tasks.
    void reset(std::size_t capacity);
    // Adds a task on which the task at `dependent` (by default the root) depends; when
    // `dependency` is given, the new task also waits for that task. Returns the new index, or
    // npos when the queue has gone or refuses new tasks. A task added after submission is
    // scheduled at once; npos then once the task at `dependent` has finished (for the root: the
    // graph has run), and the new task is dropped. A `dependency` that has finished by then (its
    // record may serve another task) is done: the new task does not wait for it. npos, with a
    // WARNING once per graph, when the graph holds MAX_TASKS tasks. npos, with an ERROR and no task
    // made, for a `dependent` the graph never handed out (npos, past its end), a `dependency` it
    // never handed out or that is the root (npos alone means none), and for one task named as
    // both (the new task and it would wait for each other).
    std::size_t addTask(TaskProc proc, void* userData, std::size_t dependent = 0, std::size_t dependency = npos);
    // Adds a task that does nothing, as a dependency of the root, to join other tasks on.
    std::size_t addDependencyNode();
    // One more link between two tasks of the graph, before submission. Refused with an ERROR, and
    // the graph then never submitted (its promise is null), for an index the graph never handed
    // out (npos, past its end), the root as a dependency, one task named at both ends; refused
    // with an ERROR, nothing else changed, after submission.
    void taskDependsOn(std::size_t dependent, std::size_t dependency);
    // Submits the graph; the promise is the root's (null when its queue has gone, see above).
    Promise executeAsync();
    // True when the graph holds no task besides the root.
    bool isEmpty() const;

private:
    friend class RunningGraph;
    struct TaskWrapper {
        Task* task;
        // The task's creation on its record: once submitted, the task is reached only while the
        // record still is that task.
        uint32_t generation;
        std::size_t dependencyListStartIndex;
        bool bfsVisited;
    };
    struct DependencyLink {
        std::size_t dependency;
        std::size_t next;
    };

    // What a link came to: made; not made since the dependent, or the dependency, had finished
    // (after submission only); refused by the queue (it closed), after which the graph runs
    // nothing more; or refused by the graph, with an ERROR (see linkable), nothing changed.
    enum class Link : uint8_t { Made, DependentDone, DependencyDone, Refused, NotLinkable };
    // Whether the graph can link `dependent` to `dependency` while the task at `adding` (npos for
    // none) is being added: both are tasks it handed out (or the one being added), the dependency
    // is not the root, they are two tasks, and after submission one of them is the one being
    // added. Otherwise false, with an ERROR naming `step`. Under the lock.
    bool linkable(std::size_t dependent, std::size_t dependency, std::size_t adding, const char* step) const;
    // Every link of the graph, under the lock: linkable decides first, then the queue. `adding` as
    // in linkable.
    Link linkTasks(TaskQueue& queue, std::size_t dependent, std::size_t dependency, std::size_t adding);
    Task* submitTasks(TaskQueue& queue);
    // Cancels every task of an unsubmitted graph (nothing when its queue has gone, since they
    // went with it) and empties the graph. Under the lock.
    void cancelUnsubmitted();
    // Cuts the current graph's tasks off it: once this returns, none of them reaches it any more.
    // Not under the lock (a task's call under way holds the link and waits for the lock).
    void detachTasks();
    // addTask for a task of the graph behind `link`: npos unless that graph is the current one.
    std::size_t addTaskFrom(const GraphLink* link, TaskProc proc, void* userData, std::size_t dependent,
                            std::size_t dependency);
    std::size_t addTaskLocked(TaskProc proc, void* userData, std::size_t dependent, std::size_t dependency);

    // Held by every public operation over the tables, the queue calls that read or change them,
    // and the flags below.
    mutable std::mutex m_tablesLock;
    std::vector<TaskWrapper> m_tasks;
    std::vector<DependencyLink> m_dependencies;
    QueueType m_queueType;
    bool m_submitted = false;
    // Set when the queue refused a link: the graph is incomplete and is never submitted.
    bool m_refused = false;
    // Set once a full graph has refused a task and said so.
    bool m_fullReported = false;
    // The link of the queue the current tasks were made on.
    std::shared_ptr<QueueLink> m_link;
    // The link through which the current graph's tasks reach it (see RunningGraph).
    std::shared_ptr<GraphLink> m_tasksLink;
};
} // namespace Concurrency
