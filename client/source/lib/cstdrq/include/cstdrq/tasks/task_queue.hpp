// Concurrency::TaskQueue: a fixed-capacity pool of tasks with its own worker threads. A task is a
// procedure and a user pointer taken from the pool, given dependencies on other tasks of the same
// queue, and handed to the workers once its last dependency has finished; a task created to be
// waited for signals its event when done and stays out of the pool until its waiter (or the
// promise that dropped it) gives it back. Nothing is allocated after construction.
//
// A queue can go while threads wait on its tasks or promises of its tasks still exist: before it
// goes it closes. A closed queue starts no task any more (a worker drops what it takes from the
// queue), refuses new tasks and every wait for a free pooled record, and wakes its waiters: a
// waiter for a task that has not started learns at once that it never will, one for a running
// task (or for the root of a graph with a running task) waits until that task has finished.
// Promises and graphs learn through the queue's link that it has gone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/tasks/lockfree_bounded_mpmc_queue.hpp"

namespace core::threading {
class Thread;
}

namespace Concurrency {
class TaskGraph;
struct Task;
struct TaskContext;
using TaskProc = void (*)(TaskContext& context);

// Shared by a task graph and its tasks: the graph while it stands, null once it has gone or
// started over (see RunningGraph).
struct GraphLink;

// A task's way into the graph it belongs to, through the graph's link: while the graph stands
// (its owner has neither destroyed nor reset it), calls reach it and its own rules apply; once it
// has gone they are refused (npos) and touch nothing. The graph's end waits for a call under way.
// Empty outside a graph.
class RunningGraph {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    RunningGraph() = default;
    explicit RunningGraph(std::shared_ptr<GraphLink> link) noexcept : m_link(std::move(link)) {}
    // As TaskGraph::addTask and addDependencyNode on the graph; npos once it has gone.
    std::size_t addTask(TaskProc proc, void* userData, std::size_t dependent = 0, std::size_t dependency = npos);
    std::size_t addDependencyNode();
    // Whether the task belongs to a graph (which may have gone since).
    explicit operator bool() const noexcept { return m_link != nullptr; }

private:
    std::shared_ptr<GraphLink> m_link;
};

// The one argument of a task procedure: the task's graph (empty outside a graph), its index in
// that graph (meaningless outside one) and the user data.
struct TaskContext {
    RunningGraph graph;
    std::size_t index;
    void* userData;
};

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
    // The list of the tasks that wait for this one, in one word: the creation it belongs to (the
    // high half, the record's generation) and its first node (the low half: none, a node of the
    // queue's pool, or closed). The task's finish closes it in the same step that takes the list
    // to walk; a link added later, or to another creation of the record, finds it closed or not
    // its own and is not made: that dependency is done. Changed only by the queue.
    std::atomic<uint64_t> dependents{0};
    // Whether the list holds a node (a task waits for this one).
    bool hasDependents() const noexcept;
    // 1 for the creation hold plus one for each unfinished dependency.
    std::atomic<uint16_t> readyCounter{0};
    bool willBeWaited = false;
    std::atomic<TaskState> state{TaskState::Constructed};
    std::size_t graphIndex = 0;
    // The link of the task's graph (null outside one): handed to the task's run, and let go with
    // it, or when the task is dropped or cancelled.
    std::shared_ptr<GraphLink> graph;
    TaskProc proc = nullptr;
    void* userData = nullptr;
    // Who is done with the creation, in one word: the creation (the high half, the record's
    // generation) and, in the low half, whether it was made to be waited for, whether it has
    // finished (its worker touches it no more), whether it was collected (a wait took it, or its
    // promise let it go) and how many waits are under way on it. A wait counts itself in and
    // decides in one step on this word, so a wait on a collected creation, on another creation or
    // on a task not made to be waited for is refused untouched; the record goes back to the pool
    // in the step that leaves it finished, collected and with no wait under way. Changed only by
    // the queue.
    std::atomic<uint64_t> collection{0};
    // What the user data lives in, when the task shares it: held until the task has run or has
    // been dropped, so a task never reaches user data its creator let go of.
    std::shared_ptr<void> keepAlive;
    // The root of the task's graph (null outside a graph, and for the root itself). A member
    // counts itself in the root's runningMembers while it runs: a wait for the root that a
    // closing queue releases waits for them, since they may still use the graph.
    Task* graphRoot = nullptr;
    std::atomic<uint32_t> runningMembers{0};
    // Counts the creations made on this record: a holder that kept the record and the count of its
    // creation tells whether the record still is that task.
    std::atomic<uint32_t> generation{0};
    // The creation hold in one word: the creation it belongs to (the high half, the generation) and
    // whether it is still held (the low half: from the end of beginCreateTask until the creation's
    // finish or cancel takes it). Taking it is one compare-and-swap naming the creation: of two
    // finishes of one creation one takes it, and a finish named with an earlier creation never
    // takes a later creation's. Changed only by the queue.
    std::atomic<uint64_t> creationHold{0};
};

class TaskQueue;

// Whom a queue's threads work for. Each worker or timer thread carries its queue's owner from the
// moment it starts until it ends, so the owner tells its own threads at any time, also once it has
// let go of the queue (while it joins them, for one). A background task manager's worker carries
// BackgroundTaskManager the same way (it works for no queue).
enum class ThreadOwner : uint8_t { Nobody, TaskManager, BackgroundTaskManager };
// The owner of the queue whose worker or timer thread the calling thread is; Nobody for any other
// thread.
ThreadOwner currentThreadOwner() noexcept;
namespace detail {
// Marks the calling thread as working for `owner`: called by the queues' threads and the background
// task managers' workers as they start.
void markThreadOwner(ThreadOwner owner) noexcept;
// From now on, every wait on a task the calling thread makes (see CountedTaskWait) counts itself
// in `waits` while it is under way; null counts nowhere. A timer thread points it at the task it
// runs, so a stop of that task can tell a run that waits for a task from one that works.
void countTaskWaitsIn(std::atomic<uint32_t>* waits) noexcept;
// One wait of the calling thread on a task, counted while it lasts where countTaskWaitsIn points.
// Every wait on a task holds one: TaskQueue::wait (and through it every forwarder and promise) and
// SharedWork::finish.
class CountedTaskWait {
public:
    CountedTaskWait() noexcept;
    ~CountedTaskWait();
    CountedTaskWait(const CountedTaskWait&) = delete;
    CountedTaskWait& operator=(const CountedTaskWait&) = delete;

private:
    std::atomic<uint32_t>* const m_waits;
};
// Marks the calling thread, while it lives, as running work another thread may wait for: a queued
// task (TaskQueue::executeTask, on a worker or on the thread that stops a queue) or shared work
// (SharedWork, on the task that took it or on the thread that finishes it). Nests.
class RunsAwaitedWork {
public:
    RunsAwaitedWork() noexcept;
    ~RunsAwaitedWork();
    RunsAwaitedWork(const RunsAwaitedWork&) = delete;
    RunsAwaitedWork& operator=(const RunsAwaitedWork&) = delete;
};
} // namespace detail

// What a worker may be waiting for on the calling thread, as every end or stop that waits for
// workers decides it (the task manager's end, the background task managers' ends and stops, a
// periodic task's stop): such a call made on a thread a worker may wait for would wait for a worker
// that waits for it. Free: no worker waits for this thread. TaskManagerThread: a worker or timer
// thread of the task manager's queues, which any worker (a background task manager's among them)
// may wait for through a task or a periodic task's stop, and which the task manager's end joins.
// AwaitedWork: inside a queued task or shared work (see RunsAwaitedWork) on any other thread, which
// a wait on a task or on shared work, on any thread, may be waiting for.
enum class AwaitedThread : uint8_t { Free, TaskManagerThread, AwaitedWork };
AwaitedThread awaitedThread() noexcept;

// The calling thread as every end of a manager that joins or waits for its threads decides on it
// (finiTaskManager; a background task manager's stop that waits, its shut-down and the last fini of
// the process-wide ones), read once per decision. An end that waits for threads is admitted only
// where none of them can be waiting for the caller: TaskManagerThread and AwaitedWork (as
// awaitedThread says) and BackgroundWorker (a worker of any background task manager, which may be
// inside an end of its own manager that waits for the very threads this end would wait for, or be
// one of them) are refused. MainThread is the main thread proper; PlainThread is any other thread,
// where an end that runs main-thread parts is refused too.
enum class EndingThread : uint8_t { MainThread, PlainThread, BackgroundWorker, TaskManagerThread, AwaitedWork };
EndingThread endingThread() noexcept;

// Shared by a queue and whatever outlives it holding its tasks (promises, task graphs): `queue` is
// null once the queue has gone. Users hold `mutex` shared while they use the queue, and the queue
// takes it exclusively to clear `queue`, so it never goes in the middle of such a use.
struct QueueLink {
    std::shared_mutex mutex;
    TaskQueue* queue = nullptr;
    // Set by the queue as it goes, once its workers are joined (nothing of it runs any more) and
    // before it takes `mutex` exclusively. A use reads it before it takes the lock and finds no
    // queue: the queue's end waits only for the uses already under way, never behind a stream of
    // new ones. Until then a use reaches the closed queue, whose own rules refuse new work and let
    // a wait for a running task wait.
    std::atomic<bool> going{false};

    // Whether `task`, of creation `generation`, a task of the queue that has gone, had finished
    // and was not collected when the queue went; true once per such task (the wait that learns it
    // collects it). False for a task that never started, for another creation of its record and
    // for one not of the queue.
    bool takeFinishedAtEnd(const Task* task, uint32_t generation) noexcept;

private:
    friend class TaskQueue;
    // Filled by the queue as it goes, once nothing of it runs and before `going` is set, for each
    // pooled task from the first (at `firstTask`, `taskCount` of them): the creation that had
    // finished and that the end took from its waiters in the step they collect in
    // (FINISHED_AT_END with its generation), else 0; a wait still in the queue that finds it
    // taken answers from here too. Made with the queue, so its end allocates nothing.
    static constexpr uint64_t FINISHED_AT_END = uint64_t{1} << 32;
    std::unique_ptr<std::atomic<uint64_t>[]> m_finishedAtEnd;
    std::uintptr_t m_firstTask = 0;
    std::size_t m_taskCount = 0;
};

// One use of the queue behind a link: the queue cannot go while the use lasts, and is null once
// it is going (see QueueLink::going) or has gone, and for a null link. Whatever reaches a queue beyond its creator's
// hold (a promise, a task graph, the task manager's forwarders) does it through one.
class QueueUse {
public:
    explicit QueueUse(const std::shared_ptr<QueueLink>& link);
    TaskQueue* operator->() const noexcept { return m_queue; }
    TaskQueue& operator*() const noexcept { return *m_queue; }
    explicit operator bool() const noexcept { return m_queue != nullptr; }

private:
    std::shared_lock<std::shared_mutex> m_lock;
    TaskQueue* m_queue = nullptr;
};

// The one wait on a task through its queue's link (promises, the task manager's forwarders), named
// with the creation its holder got (`generation`): while the queue exists, its `wait` on that
// creation; once it has gone (or is going), true once for a task of that creation that had
// finished when it went, false for any other (it never started) and for a null link or task.
bool waitThroughLink(const std::shared_ptr<QueueLink>& link, Task* task, uint32_t generation, uint32_t timeoutMs);

class alignas(64) TaskQueue {
public:
    // Builds the pools (`poolSize` a power of two, at least 2). No thread starts yet; those that do
    // carry `owner` (see currentThreadOwner).
    TaskQueue(const char* name, uint32_t threadCount, uint32_t poolSize, ThreadOwner owner = ThreadOwner::Nobody);
    // Releases the waiters, stops the workers (running tasks finish, queued ones are dropped) and
    // waits until no thread is inside `wait` any more.
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Starts the workers; fatal while they run already. A stopped queue may start again (a closed
    // one drops whatever it would run). All or nothing: false when a worker could not be made (the
    // failure is logged), and a throw (a shortage) passes on; either way the workers made are
    // joined and the queue is as before the call (its tasks stay queued for a later start).
    bool start();
    // Stops and joins the workers; with `finishAllTasks` then runs every queued task on the
    // calling thread (tasks still waiting for dependencies stay where they are). A worker that has
    // not left within a bound (its task waits for something that waits for this stop, for one) is
    // named in an ERROR, once; the stop then waits on. Refused with an ERROR on one of its own
    // workers, which it would join: nothing changes.
    void stop(bool finishAllTasks);

    // A task in state Creating; fatal on a queue its owner has stopped (and not started again).
    // While the pool is empty the caller waits for a task to come back and runs nothing else
    // meanwhile. A wait that gets nothing back for a second logs an ERROR (once per queue and
    // pool); a worker of this queue is then refused (null: the tasks that would give records back
    // may be waiting for this very worker), any other thread backs off between tries and waits on.
    // Callers keep the number of unfinished tasks of a queue, and of pending links, below its pool
    // size. Null also once the queue has released its waiters (it is going, and its tasks would
    // never run), and for a caller still waiting for a free task when the queue closes: the caller
    // skips the task. `keepAlive`, when given, is held by the task
    // until it has run or has been dropped.
    Task* beginCreateTask(TaskProc proc, void* userData, bool willBeWaited, std::shared_ptr<void> keepAlive = {});
    // `dependent` will not run before `dependency` has finished. The dependency must not have
    // passed finishCreateTask yet. False (no link made), with an ERROR, for a task named as its
    // own dependency (it would never run). False (no link made) once the queue has closed, also while
    // the caller waited for a free dependency node (neither task will run any more), and on a
    // worker of this queue whose wait for a free node was refused as in beginCreateTask.
    bool taskDependsOn(Task* dependent, Task* dependency);
    // What a link between tasks that may have passed finishCreateTask came to.
    enum class LateLink : uint8_t {
        Linked,
        // The dependent had finished (or its record serves another task): nothing was linked.
        DependentFinished,
        // The dependency had finished (or its record serves another task): nothing to wait for.
        DependencyFinished,
        // The queue has closed, or no dependency node was given: nothing was linked.
        Refused,
        // Both ends are one creation: a task waiting for itself would never run. Nothing was
        // linked, and an ERROR says so.
        OnItself,
    };
    // As taskDependsOn, for tasks that may have passed finishCreateTask, each named with the
    // creation its caller holds (`dependentGeneration`, `dependencyGeneration`): the link is made
    // only while the dependent is that creation and has not finished (is not yet queued), and
    // the dependency is that creation and has not finished, decided by one step on its list.
    LateLink taskDependsOnLate(Task* dependent, uint32_t dependentGeneration, Task* dependency,
                               uint32_t dependencyGeneration);
    // Releases the creation hold: the task runs once its dependencies are done. For the task's own
    // creator, the one finisher of the record's creation; fatal when the hold was taken already.
    void finishCreateTask(Task* task);
    // As finishCreateTask, for a holder that names the creation it got: false, with nothing
    // changed, when the record is another creation or the task has passed its creation already
    // (another finish took the hold, also one at the same moment).
    bool finishCreateTask(Task* task, uint32_t generation);
    // Waits for a task made with willBeWaited and gives it back to the pool; false at once for a
    // null task (a refused creation: nothing ran), and false at once, untouched, for a task not
    // made to be waited for or collected already (by an earlier wait, or let go by its promise). A worker of this queue
    // runs, while it waits, the awaited task and the tasks it waits for (directly or through others) when they are
    // queued, so a task that waits for another of its own queue never waits for a worker it holds itself; it runs no
    // other task, which might need what the waiting task holds (a lock, for one), and leaves them queued in the order
    // it found them. False when `timeoutMs` passes first (the task may be waited for again). Once the queue has closed:
    // false at once for a task that has not started (it never will, and nothing of it runs once this returns); a
    // running task, and the running members of a graph whose root this is, are waited for (within `timeoutMs`), and a
    // task that finished is collected (true). Of two waits on one task at once, one collects it.
    bool wait(Task* task, uint32_t timeoutMs);
    // As wait, for a holder that names the creation it got: false at once, untouched, when the
    // record is another creation by now.
    bool wait(Task* task, uint32_t generation, uint32_t timeoutMs);
    // Lets the task of creation `generation`, made with willBeWaited, go without waiting: it
    // returns to the pool once it has finished (at once when it has already). Nothing for another
    // creation, a task not made to be waited for and one collected already.
    void releaseUnwaited(Task* task, uint32_t generation);
    // Gives back a task that never passed finishCreateTask, with the links to the tasks that
    // depend on it; those are to be cancelled as well, since they would wait for it for ever.
    void cancelCreateTask(Task* task);
    // Closes the queue for good: no task starts any more, new tasks and waits for free records
    // are refused, and every thread waiting on a task of this queue wakes to the rule of `wait`.
    // Done before the queue goes, since its queued tasks will never run.
    void releaseWaiters();

    // Threads inside `wait` at this moment.
    uint32_t waiterCount() const noexcept { return m_waiters.load(std::memory_order_acquire); }
    // Pooled tasks and dependency nodes not in use (exact while nothing runs).
    std::size_t freeTaskCount() const noexcept { return taskPool_.usedSize(); }
    std::size_t freeDependentCount() const noexcept { return m_dependentPool.usedSize(); }
    // The link through which promises and graphs learn whether this queue still exists.
    const std::shared_ptr<QueueLink>& link() const noexcept { return m_link; }

    const char* name() const noexcept { return m_name; }
    uint32_t threadCount() const noexcept { return m_threadCount; }
    // Whether the calling thread is one of this queue's workers.
    bool isWorkerThread() const noexcept;
    // Whether the calling thread is a worker of the queue behind `link` (false for a null link).
    // The link is held by the caller, so it cannot stand for another queue meanwhile.
    static bool isWorkerThreadOf(const QueueLink* link) noexcept;
    bool isExiting() const noexcept { return m_exiting.load(std::memory_order_acquire); }
    // Whether releaseWaiters has run: the queue is going and refuses new tasks.
    bool isClosed() const noexcept { return m_intake.load() == Intake::Closed; }

private:
    // What the queue does with a new task, decided by one read: Open takes it (the queue runs, or
    // has never run), Stopped is its owner's error (stop came before it), Closed refuses it for
    // good (the queue is going). releaseWaiters closes; start and stop move between the others.
    enum class Intake : uint8_t { Open, Stopped, Closed };

    struct WorkerStartRecord {
        TaskQueue* queue = nullptr;
        uint32_t index = 0;
        // Set by the worker as it leaves its loop.
        std::atomic<bool> left{false};
    };
    // A worker's room for one walk over the tasks that wait for a task (see leadsTo): a mark per
    // pooled task and a stack of as many. One per worker, made with the queue: the helping wait
    // allocates nothing, and a walk ends before the task it finds runs (which may walk again).
    struct DependentsWalk {
        std::unique_ptr<uint64_t[]> seen;
        std::unique_ptr<const Task*[]> pending;
    };

    static void workerThreadEntry(void* argument);
    // Part of stop: waits until every worker made has left its loop, naming in an ERROR those that
    // have not within a bound.
    void waitForWorkersToLeave();
    // Lets the workers waiting before their first step through.
    void openWorkerGate();
    void workerThreadLoop(uint32_t index);
    // Every road on which a task starts (a worker, a helping waiter, the drain of stop): Queued
    // to Captured, and the task runs. False once the queue has closed: the task is dropped
    // (back to Queued, never to run), and its waiter is told.
    bool captureForRun(Task* task);
    void executeTask(Task* task);
    // Wakes the threads that wait, on a closed queue, for running tasks to finish.
    void notifySettled();
    // The part of `wait` on a worker of this queue: runs the task, or the queued tasks it waits for,
    // until the task's event is signalled (true) or the deadline passes (false).
    bool helpUntilSignalled(Task* task, std::chrono::steady_clock::time_point deadline, bool timed);
    // Takes the tasks queued at this moment off the ready queue one by one and runs, on the
    // calling worker, the first that is `awaited` or that `awaited` waits for; the others go back
    // behind, in the order they were taken. False when none of them was.
    bool runQueuedTowards(const Task* awaited);
    // Whether `task`, just taken off the ready queue, is `awaited` or leads to it through tasks
    // that wait for it. Every task on such a path has passed its creation and cannot run before
    // `task` has, so the lists walked do not change meanwhile; a task still being made is not
    // walked through (its list may grow), and a later look finds the path once it is made.
    bool leadsTo(const Task* task, const Task* awaited, DependentsWalk& walk) const;
    // The wait of both `wait`s: on creation `generation`, or on the record's current one with
    // `anyCreation`.
    bool waitOn(Task* task, bool anyCreation, uint32_t generation, uint32_t timeoutMs);
    // What a wait's first step on the collection word came to.
    enum class Entered : uint8_t {
        // Counted in: the record stays this creation until the wait counts itself out.
        Counted,
        // Not one to wait for (another creation, not made to be waited for, collected): untouched.
        Refused,
        // The queue's end took the finished creation: the link's record decides (see recordAtEnd).
        TakenAtEnd,
    };
    // Counts a wait in on the creation (see Task::collection).
    static Entered enterWait(Task* task, bool anyCreation, uint32_t generation) noexcept;
    // Counts a counted wait out; with `finished`, collects the task in the same step. True when
    // this wait collected it (no other wait had), or, when the queue's end took it meanwhile,
    // when the wait took it from the link's record.
    bool leaveWait(Task* task, bool finished);
    // Part of the queue's end, once nothing of it runs: takes a finished creation no wait has
    // collected in one step on its collection word and writes it to `record` (the link's), else
    // writes 0 there.
    static void recordAtEnd(Task& task, std::atomic<uint64_t>& record) noexcept;
    // Part of `wait` on a closed queue: whether the task had finished once nothing of it runs
    // (false when the deadline passes first); see there.
    bool waitClosed(Task* task, std::chrono::steady_clock::time_point deadline, bool timed);
    void decrementTaskReadyCounter(Task* task);
    // Puts `node` first on the list of `dependency`'s creation `generation`; false, with nothing
    // changed, when that list is closed (the task has finished) or the record is another creation.
    bool pushDependent(Task* dependency, uint32_t generation, Dependent* node) noexcept;
    // Says, with an ERROR naming `where`, that a link of a task to itself was refused.
    void refuseOnItself(const char* where) const;
    // Takes the creation hold of `task`'s creation `generation` in one step; false, with nothing
    // changed, when that creation's hold is not there (taken already, or the record is another
    // creation).
    static bool takeCreationHold(Task* task, uint32_t generation) noexcept;
    // Closes the task's list and hands back its nodes: a finish, or a cancelled creation.
    Dependent* closeDependents(Task* task) noexcept;
    // The first node a list word names (null for none and for a closed list).
    Dependent* firstDependent(uint64_t word) const noexcept;
    void returnDependents(Dependent* node);
    void moveTaskIntoPool(Task* task);
    // Awaited to Ready, then back to the pool.
    void returnAwaitedTask(Task* task);
    void wakeupWorkerThread();
    // Takes a record from `pool`, waiting while it is empty; null once the queue is closed. A wait
    // that gets nothing back for a long time is reported once per pool (`reported`); a worker of
    // this queue then gets null (it runs no other task while it waits), any other thread backs off
    // and waits on.
    template <typename T>
    T* takeFromPool(LockfreeBoundedMpmcQueue<T*>& pool, const char* poolName, std::atomic<bool>& reported);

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
    std::unique_ptr<DependentsWalk[]> m_walks;
    std::atomic<bool> m_exiting{false};
    // Closed by start while it makes the workers, which wait here before their first step: they
    // take no task until every worker of the start exists, and leave untouched when it fails.
    std::atomic<bool> m_workersMayRun{true};
    // Sequentially consistent: a worker that captures a task and a closing queue each see the
    // other's step.
    std::atomic<Intake> m_intake{Intake::Open};
    std::atomic<uint32_t> m_waiters{0};
    std::atomic<bool> m_taskPoolReported{false};
    std::atomic<bool> m_dependentPoolReported{false};
    std::shared_ptr<QueueLink> m_link;
    ThreadOwner m_owner;
    // Signalled, on a closed queue, each time a task stops running.
    std::mutex m_settledMutex;
    std::condition_variable m_settled;
};
} // namespace Concurrency
