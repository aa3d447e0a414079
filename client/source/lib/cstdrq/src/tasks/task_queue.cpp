#include "cstdrq/tasks/task_queue.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "xj/logger.hpp"

// Changes a task's state by one atomic exchange and checks the state it found; a mismatch is fatal
// with `message`, a "{}" text taking the found state's text and the queue name. Sequentially
// consistent: a worker that captures a task and a closing queue each see the other's step.
#define VERIFY_TASK_STATE_CHANGE(task, from, to, message)                                                              \
    do {                                                                                                               \
        const ::Concurrency::TaskState found = (task)->state.exchange((to), std::memory_order_seq_cst);                \
        if (__builtin_expect(found != (from), 0))                                                                      \
            RQ_DETAIL_FAIL_FORMATTED("VERIFY_TASK_STATE_CHANGE_FMT", message, ::Concurrency::taskStateText(found),     \
                                     m_name);                                                                          \
    } while (false)

namespace Concurrency {
namespace {
// The queue whose worker the calling thread is, if any.
thread_local const TaskQueue* t_workerOf = nullptr;
// The link of that queue: compared by callers that hold a link, never by a queue pointer that
// might stand for a queue made where a gone one was.
thread_local const QueueLink* t_workerLink = nullptr;
// The calling worker's room for walks over dependents (see TaskQueue::leadsTo).
thread_local void* t_workerWalk = nullptr;
// Whom the calling thread works for: set as a queue's thread starts, never cleared.
thread_local ThreadOwner t_threadOwner = ThreadOwner::Nobody;
// Where the calling thread's waits on tasks count themselves in (see detail::countTaskWaitsIn).
thread_local std::atomic<uint32_t>* t_taskWaits = nullptr;
// How deep the calling thread is in work another thread may wait for (see detail::RunsAwaitedWork).
thread_local uint32_t t_awaitedWork = 0;

// Whether a task in `state` has started and not yet finished.
bool isRunning(TaskState state) noexcept { return state == TaskState::Captured || state == TaskState::Executing; }

// A task's list of dependents in one word (see Task::dependents): the creation in the high half,
// in the low half none, a node's index plus one, or closed.
constexpr uint64_t LIST_NODE_BITS = 0xFFFFFFFFu;
constexpr uint64_t LIST_EMPTY = 0;
constexpr uint64_t LIST_CLOSED = LIST_NODE_BITS;
constexpr uint64_t listWord(uint32_t generation, uint64_t node) noexcept {
    return (static_cast<uint64_t>(generation) << 32) | node;
}
constexpr uint32_t listGeneration(uint64_t word) noexcept { return static_cast<uint32_t>(word >> 32); }
// A task's creation hold: its creation in the high half, HOLD_HELD or HOLD_TAKEN in the low half.
constexpr uint64_t HOLD_TAKEN = 0;
constexpr uint64_t HOLD_HELD = 1;
constexpr uint64_t holdWord(uint32_t generation, uint64_t hold) noexcept {
    return (static_cast<uint64_t>(generation) << 32) | hold;
}

// The low half of a task's collection word (see Task::collection), under its creation.
constexpr uint64_t COLLECT_WAITED = 1;
constexpr uint64_t COLLECT_FINISHED = 2;
constexpr uint64_t COLLECT_TAKEN = 4;
// Taken by the queue's end (with COLLECT_TAKEN): the finished creation was handed to the link's
// record, and a wait on it answers from there.
constexpr uint64_t COLLECT_AT_END = 8;
constexpr uint64_t COLLECT_ONE_WAIT = uint64_t{1} << 8;
constexpr uint64_t COLLECT_WAITS = 0xFFFFFF00u;
// Whether the word leaves the record to no one: it goes back to the pool.
constexpr bool collectionDone(uint64_t word) noexcept {
    return (word & (COLLECT_FINISHED | COLLECT_TAKEN)) == (COLLECT_FINISHED | COLLECT_TAKEN) &&
           (word & COLLECT_WAITS) == 0;
}

// A wait for a pooled record that gets nothing back for this long is reported.
constexpr std::chrono::milliseconds POOL_WAIT_REPORT{1000};
// How long a stop waits for its workers to leave before it names those that have not.
constexpr std::chrono::milliseconds STOP_WAIT_REPORT{2000};
constexpr std::chrono::microseconds STOP_POLL{200};
// After the report, the pause between two tries grows from the first to the last of these.
constexpr std::chrono::microseconds POOL_BACKOFF_FIRST{50};
constexpr std::chrono::microseconds POOL_BACKOFF_LAST{2000};
// A worker that waits for a task of its own queue and finds nothing queued to run sleeps on the
// task's event at most this long before it looks at the queue again.
constexpr uint32_t HELPING_PAUSE_MS = 1;

// Counts the calling thread among a queue's waiters while it lives.
class WaiterScope {
public:
    explicit WaiterScope(std::atomic<uint32_t>& waiters) : m_waiters(waiters) { m_waiters.fetch_add(1); }
    ~WaiterScope() { m_waiters.fetch_sub(1); }
    WaiterScope(const WaiterScope&) = delete;
    WaiterScope& operator=(const WaiterScope&) = delete;

private:
    std::atomic<uint32_t>& m_waiters;
};
} // namespace

ThreadOwner currentThreadOwner() noexcept { return t_threadOwner; }

bool Task::hasDependents() const noexcept {
    const uint64_t node = dependents.load(std::memory_order_acquire) & LIST_NODE_BITS;
    return node != LIST_EMPTY && node != LIST_CLOSED;
}

void detail::markThreadOwner(ThreadOwner owner) noexcept { t_threadOwner = owner; }

void detail::countTaskWaitsIn(std::atomic<uint32_t>* waits) noexcept { t_taskWaits = waits; }

detail::CountedTaskWait::CountedTaskWait() noexcept : m_waits(t_taskWaits) {
    if (m_waits != nullptr)
        m_waits->fetch_add(1);
}

detail::CountedTaskWait::~CountedTaskWait() {
    if (m_waits != nullptr)
        m_waits->fetch_sub(1);
}

detail::RunsAwaitedWork::RunsAwaitedWork() noexcept { ++t_awaitedWork; }

detail::RunsAwaitedWork::~RunsAwaitedWork() { --t_awaitedWork; }

AwaitedThread awaitedThread() noexcept {
    switch (t_threadOwner) {
    case ThreadOwner::TaskManager:
        return AwaitedThread::TaskManagerThread;
    case ThreadOwner::BackgroundTaskManager:
    case ThreadOwner::Nobody:
        break;
    }
    return t_awaitedWork != 0 ? AwaitedThread::AwaitedWork : AwaitedThread::Free;
}

EndingThread endingThread() noexcept {
    switch (t_threadOwner) {
    case ThreadOwner::TaskManager:
        return EndingThread::TaskManagerThread;
    case ThreadOwner::BackgroundTaskManager:
        return EndingThread::BackgroundWorker;
    case ThreadOwner::Nobody:
        break;
    }
    if (t_awaitedWork != 0)
        return EndingThread::AwaitedWork;
    return core::threading::MainThreadTracker::isCurrentThreadMain() ? EndingThread::MainThread
                                                                     : EndingThread::PlainThread;
}

const char* taskStateText(TaskState state) noexcept {
    switch (state) {
    case TaskState::Constructed:
        return "Constructed";
    case TaskState::Free:
        return "Free";
    case TaskState::Creating:
        return "Creating";
    case TaskState::WaitingDeps:
        return "WaitingDeps";
    case TaskState::Queued:
        return "Queued";
    case TaskState::Captured:
        return "Captured";
    case TaskState::Executing:
        return "Executing";
    case TaskState::Awaited:
        return "Awaited";
    case TaskState::Ready:
        return "Ready";
    }
    return "invlalid";
}

TaskQueue::TaskQueue(const char* name, uint32_t threadCount, uint32_t poolSize, ThreadOwner owner)
    : m_name(name), m_threadCount(threadCount), m_readyQueue(poolSize), taskPool_(poolSize),
      m_dependentPool(std::size_t{2} * poolSize), m_tasks(std::make_unique<Task[]>(poolSize)),
      m_dependents(std::make_unique<Dependent[]>(std::size_t{2} * poolSize)),
      m_walks(std::make_unique<DependentsWalk[]>(threadCount)), m_link(std::make_shared<QueueLink>()), m_owner(owner) {
    ZQ_GUARD;
    m_link->queue = this;
    m_link->m_finishedAtEnd = std::make_unique<std::atomic<uint64_t>[]>(poolSize);
    m_link->m_firstTask = reinterpret_cast<std::uintptr_t>(&m_tasks[0]);
    m_link->m_taskCount = poolSize;
    for (uint32_t i = 0; i != threadCount; ++i) {
        m_walks[i].seen = std::make_unique<uint64_t[]>((poolSize + 63) / 64);
        m_walks[i].pending = std::make_unique<const Task*[]>(poolSize);
    }
    for (uint32_t i = 0; i != poolSize; ++i) {
        Task* task = &m_tasks[i];
        VERIFY_TASK_STATE_CHANGE(task, TaskState::Constructed, TaskState::Free,
                                 "VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected Constructed, got {}, set Free; msg = "
                                 "on '{}' initialization\n");
        const bool success = taskPool_.enqueue(task);
        if (!success)
            RQ_DETAIL_FAIL_FORMATTED("success",
                                     "ASSERTION FAILED: {}\ntaskPool_.enqueue failed on '{}' initialization\n",
                                     "success", m_name);
    }
    // Twice the pool size: a node per dependency link of every task in use, with room to spare.
    for (std::size_t i = 0; i != std::size_t{2} * poolSize; ++i) {
        const bool success = m_dependentPool.enqueue(&m_dependents[i]);
        RQ_ASSERT_DEV(success);
    }
}

QueueUse::QueueUse(const std::shared_ptr<QueueLink>& link) {
    // Read before the lock: once the queue is going no new use waits for (or delays) its end.
    if (link == nullptr || link->going.load())
        return;
    m_lock = std::shared_lock(link->mutex);
    m_queue = link->queue;
}

bool QueueLink::takeFinishedAtEnd(const Task* task, uint32_t generation) noexcept {
    // By address alone: the task's storage went with its queue.
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(task);
    if (m_finishedAtEnd == nullptr || address < m_firstTask)
        return false;
    const std::uintptr_t offset = address - m_firstTask;
    const std::size_t index = offset / sizeof(Task);
    if (offset % sizeof(Task) != 0 || index >= m_taskCount)
        return false;
    uint64_t expected = FINISHED_AT_END | generation;
    return m_finishedAtEnd[index].compare_exchange_strong(expected, 0);
}

bool waitThroughLink(const std::shared_ptr<QueueLink>& link, Task* task, uint32_t generation, uint32_t timeoutMs) {
    if (link == nullptr || task == nullptr)
        return false;
    {
        const QueueUse queue(link);
        if (queue)
            return queue->wait(task, generation, timeoutMs);
    }
    // The queue is going or has gone, and recorded first what its tasks had done.
    return link->takeFinishedAtEnd(task, generation);
}

TaskQueue::~TaskQueue() {
    ZQ_GUARD;
    // A queue destroyed by one of its own workers would free what that worker still runs in.
    RQ_ASSERT_TEXT(t_workerOf != this, "a task queue is not destroyed by its own worker");
    // Waiters first: a running task that waits for a queued one would otherwise keep its worker
    // from being joined, and the queued tasks will not run any more.
    releaseWaiters();
    // Workers that are still running are told to leave; joining them untold would wait for ever.
    if (threads_)
        stop(false);
    // Nothing of the queue runs any more, so no task finishes from here on. Each finished creation
    // no wait has collected yet is taken by the end in one step on its collection word, the step
    // a wait collects in, and handed to the link's record: a wait still in the queue (released, or
    // come in through the link) that finds it taken answers from that record, as do the waits
    // that come once the queue has gone. One of them collects it, whichever road it takes.
    for (std::size_t i = 0; i != m_link->m_taskCount; ++i)
        recordAtEnd(m_tasks[i], m_link->m_finishedAtEnd[i]);
    // From here on uses through the link find no queue before they take the lock, so the hold
    // below waits only for those under way.
    m_link->going.store(true);
    {
        // Promises and graphs using the queue at this moment finish that use first.
        std::unique_lock lock(m_link->mutex);
        m_link->queue = nullptr;
    }
    // Released waiters leave at once; the tasks and their events go only after the last one.
    while (m_waiters.load() != 0)
        core::threading::yield();
}

void TaskQueue::recordAtEnd(Task& task, std::atomic<uint64_t>& record) noexcept {
    uint64_t word = task.collection.load(std::memory_order_acquire);
    do {
        if ((word & (COLLECT_FINISHED | COLLECT_TAKEN)) != COLLECT_FINISHED) {
            // Not finished (it never will be now), or collected already: nothing for later waits.
            record.store(0, std::memory_order_relaxed);
            return;
        }
        // Written before the step that hands it over: a wait that sees the word taken by the end
        // finds the record.
        record.store(QueueLink::FINISHED_AT_END | listGeneration(word), std::memory_order_relaxed);
    } while (!task.collection.compare_exchange_weak(word, word | COLLECT_TAKEN | COLLECT_AT_END,
                                                    std::memory_order_acq_rel, std::memory_order_acquire));
}

void TaskQueue::releaseWaiters() {
    ZQ_GUARD;
    // A waiter checks the flag after it has counted itself and before it sleeps on the event, and
    // the events are signalled after the flag is set: no waiter can sleep through this. From the
    // flag on no task starts (captureForRun), so what a released waiter finds not started stays so.
    m_intake.store(Intake::Closed);
    for (uint32_t i = 0; i != taskPool_.capacity(); ++i)
        m_tasks[i].event.notify();
    notifySettled();
}

void TaskQueue::notifySettled() {
    const std::lock_guard lock(m_settledMutex);
    m_settled.notify_all();
}

bool TaskQueue::captureForRun(Task* task) {
    VERIFY_TASK_STATE_CHANGE(task, TaskState::Queued, TaskState::Captured,
                             "VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected Queued, got {}, set Captured; msg = in "
                             "workerThreadLoop (queue = '{}')\n");
    if (task->graphRoot != nullptr)
        task->graphRoot->runningMembers.fetch_add(1);
    // Both steps above come before this look at the flag, and releaseWaiters sets the flag before
    // its waiters look at the task: either the waiter sees the task running, or the task is
    // dropped here.
    if (!isClosed())
        return true;
    if (task->graphRoot != nullptr)
        task->graphRoot->runningMembers.fetch_sub(1);
    task->keepAlive.reset();
    task->graph.reset();
    VERIFY_TASK_STATE_CHANGE(task, TaskState::Captured, TaskState::Queued,
                             "VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected Captured, got {}, set Queued; msg = on a "
                             "dropped task (queue = '{}')\n");
    notifySettled();
    return false;
}

bool TaskQueue::start() {
    ZQ_GUARD;
    RQ_ASSERT(!threads_);
    // Made before anything changes: a shortage here leaves the queue as it was.
    auto records = std::make_unique<WorkerStartRecord[]>(m_threadCount);
    auto threads = std::make_unique<core::threading::Thread[]>(m_threadCount);
    // A closed queue stays closed.
    const Intake before = m_intake.load();
    Intake stopped = Intake::Stopped;
    m_intake.compare_exchange_strong(stopped, Intake::Open);
    m_exiting.store(false, std::memory_order_release);
    m_leftThreadCount.store(0, std::memory_order_relaxed);
    m_startRecords = std::move(records);
    threads_ = std::move(threads);
    m_workersMayRun.store(false, std::memory_order_release);
    // Every way out before all workers exist (one refused by the system, a throw while one is
    // made) stops and joins the workers made, and gives the intake back as it was: the queue is as
    // before the call.
    struct Unstart {
        TaskQueue& queue;
        Intake before;
        bool whole = false;
        ~Unstart() {
            if (whole)
                return;
            // Told to leave before they are let through, the workers made take no task.
            queue.m_exiting.store(true, std::memory_order_release);
            queue.openWorkerGate();
            queue.stop(false);
            Intake now = Intake::Stopped;
            queue.m_intake.compare_exchange_strong(now, before);
        }
    } unstart{*this, before};
    bool made = true;
    for (uint32_t i = 0; i != m_threadCount; ++i) {
        m_startRecords[i].queue = this;
        m_startRecords[i].index = i;
        m_startRecords[i].left.store(false, std::memory_order_relaxed);
        char threadName[128];
        if (m_threadCount == 1)
            std::snprintf(threadName, sizeof(threadName), "%s thread", m_name);
        else
            std::snprintf(threadName, sizeof(threadName), "%s thread %zu", m_name, static_cast<std::size_t>(i) + 1);
        threads_[i] = core::threading::Thread(threadName, &TaskQueue::workerThreadEntry, &m_startRecords[i], 0);
        made = made && threads_[i].isValid();
    }
    unstart.whole = made;
    if (made)
        openWorkerGate();
    return made;
}

void TaskQueue::openWorkerGate() {
    m_workersMayRun.store(true, std::memory_order_release);
    m_workersMayRun.notify_all();
}

void TaskQueue::stop(bool finishAllTasks) {
    ZQ_GUARD;
    if (t_workerOf == this) {
        // It would wait for the calling thread to leave, and never return.
        ZQ::LogSourceLoc site;
        site.category = "Other";
        ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR,
                       "TaskQueue '{}': stop called from one of its own workers, which it would join; refused\n",
                       m_name);
        return;
    }
    if (threads_) {
        // One wake-up: every worker that leaves passes it on to the next, and joining waits for
        // them all (no loop signalling the event while they go).
        Intake open = Intake::Open;
        m_intake.compare_exchange_strong(open, Intake::Stopped);
        m_exiting.store(true, std::memory_order_release);
        wakeupWorkerThread();
        waitForWorkersToLeave();
        threads_.reset();
        m_startRecords.reset();
    }
    if (finishAllTasks) {
        Task* task = nullptr;
        while (m_readyQueue.dequeue(task))
            if (captureForRun(task))
                executeTask(task);
    }
}

void TaskQueue::waitForWorkersToLeave() {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        bool allLeft = true;
        for (uint32_t i = 0; i != m_threadCount; ++i)
            allLeft = allLeft && (!threads_[i].isValid() || m_startRecords[i].left.load(std::memory_order_acquire));
        if (allLeft)
            return;
        if (std::chrono::steady_clock::now() - start >= STOP_WAIT_REPORT)
            break;
        std::this_thread::sleep_for(STOP_POLL);
    }
    // Said once, then the join waits on: a task on such a worker may wait for the very thread that
    // stops the queue (a thread it started and joins, or work it waits for, that ended the task
    // manager), which no stop can break.
    for (uint32_t i = 0; i != m_threadCount; ++i) {
        if (!threads_[i].isValid() || m_startRecords[i].left.load(std::memory_order_acquire))
            continue;
        ZQ::LogSourceLoc site;
        site.category = "Other";
        ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR,
                       "TaskQueue: worker {} of '{}' has not stopped within {} ms: its task still runs (does it wait "
                       "for the thread that stops the queue?); waiting on\n",
                       i + 1, m_name, STOP_WAIT_REPORT.count());
    }
}

bool TaskQueue::isWorkerThread() const noexcept { return t_workerOf == this; }

bool TaskQueue::isWorkerThreadOf(const QueueLink* link) noexcept { return link != nullptr && t_workerLink == link; }

template <typename T>
T* TaskQueue::takeFromPool(LockfreeBoundedMpmcQueue<T*>& pool, const char* poolName, std::atomic<bool>& reported) {
    T* record = nullptr;
    if (pool.dequeue(record))
        return record;
    // The pool is empty: records come back as tasks finish. A worker of this queue runs nothing
    // else meanwhile (a task of another client on its stack could wait for what the task making
    // this record holds); since the tasks that would give records back may need this very worker,
    // it waits only until the report and then refuses the creation. Any other thread waits on.
    const bool refuseAfterReport = t_workerOf == this;
    const auto start = std::chrono::steady_clock::now();
    bool backingOff = false;
    std::chrono::microseconds pause = POOL_BACKOFF_FIRST;
    while (!pool.dequeue(record)) {
        // A closed queue gives nothing back any more that its waiters could use: refused.
        if (isClosed())
            return nullptr;
        if (!backingOff && std::chrono::steady_clock::now() - start >= POOL_WAIT_REPORT) {
            backingOff = true;
            if (!reported.exchange(true)) {
                ZQ::LogSourceLoc site;
                site.category = "Other";
                ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR,
                               "TaskQueue: the {} of '{}' has been empty for {} ms: all {} entries are in use; keep "
                               "the unfinished tasks of a queue below its pool size. {}\n",
                               poolName, m_name, POOL_WAIT_REPORT.count(), pool.capacity(),
                               refuseAfterReport ? "Creations on its workers are refused while it stays empty."
                                                 : "Waiting on with pauses.");
            }
            if (refuseAfterReport)
                return nullptr;
        }
        if (backingOff) {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, POOL_BACKOFF_LAST);
        } else {
            core::threading::yield();
        }
    }
    return record;
}

Task* TaskQueue::beginCreateTask(TaskProc proc, void* userData, bool willBeWaited, std::shared_ptr<void> keepAlive) {
    ZQ_GUARD;
    RQ_ASSERT(proc != nullptr);
    switch (m_intake.load()) {
    case Intake::Open:
        break;
    case Intake::Stopped:
        RQ_ASSERT_TEXT(false, "a task made on a stopped queue");
        return nullptr;
    case Intake::Closed:
        return nullptr;
    }
    Task* const task = takeFromPool(taskPool_, "task pool", m_taskPoolReported);
    if (task == nullptr)
        return nullptr;
    VERIFY_TASK_STATE_CHANGE(task, TaskState::Free, TaskState::Creating,
                             "VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected Free, got {}, set Creating; msg = on "
                             "beginCreateTask (queue = '{}')\n");
    task->proc = proc;
    task->userData = userData;
    // The new count before the creation hold: whoever counts the record up from here on sees it.
    const uint32_t generation = task->generation.fetch_add(1, std::memory_order_relaxed) + 1;
    task->readyCounter.store(1, std::memory_order_release);
    // An open, empty list of this creation: a link named with an earlier one is refused by it.
    task->dependents.store(listWord(generation, LIST_EMPTY), std::memory_order_release);
    task->event.reset();
    task->willBeWaited = willBeWaited;
    task->graph = nullptr;
    task->graphIndex = 0;
    task->graphRoot = nullptr;
    task->runningMembers.store(0, std::memory_order_relaxed);
    task->keepAlive = std::move(keepAlive);
    // Of this creation, nobody done with it yet: a wait named with an earlier one is refused by it.
    task->collection.store(listWord(generation, willBeWaited ? COLLECT_WAITED : 0), std::memory_order_release);
    // Last: the finish that takes the hold finds the creation's fields set.
    task->creationHold.store(holdWord(generation, HOLD_HELD), std::memory_order_release);
    return task;
}

void TaskQueue::refuseOnItself(const char* where) const {
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR,
                   "TaskQueue::{}: a task cannot wait for itself (it would never run); no link made on '{}'\n", where,
                   m_name);
}

bool TaskQueue::taskDependsOn(Task* dependent, Task* dependency) {
    ZQ_GUARD;
    if (dependent == dependency) {
        refuseOnItself("taskDependsOn");
        return false;
    }
    Dependent* const node =
        isClosed() ? nullptr : takeFromPool(m_dependentPool, "dependency pool", m_dependentPoolReported);
    if (node == nullptr)
        return false;
    dependent->readyCounter.fetch_add(1, std::memory_order_acq_rel);
    node->task = dependent;
    // The dependency is still being made: its list is open and of its current creation.
    const bool pushed = pushDependent(dependency, dependency->generation.load(std::memory_order_relaxed), node);
    RQ_ASSERT_TEXT(pushed, "the dependency has not passed finishCreateTask");
    return true;
}

TaskQueue::LateLink TaskQueue::taskDependsOnLate(Task* dependent, uint32_t dependentGeneration, Task* dependency,
                                                 uint32_t dependencyGeneration) {
    ZQ_GUARD;
    // One creation named twice; another creation of the same record is a finished or a stale one,
    // which the steps below tell.
    if (dependent == dependency && dependentGeneration == dependencyGeneration) {
        refuseOnItself("taskDependsOnLate");
        return LateLink::OnItself;
    }
    if (dependent->generation.load(std::memory_order_acquire) != dependentGeneration)
        return LateLink::DependentFinished;
    Dependent* const node =
        isClosed() ? nullptr : takeFromPool(m_dependentPool, "dependency pool", m_dependentPoolReported);
    if (node == nullptr)
        return LateLink::Refused;
    // A finished task's count stays at zero until its record is made anew, which sets the count
    // only after counting the creation: counting up from a non-zero value and then finding the
    // same creation means the task was unfinished at that moment, and stays so until the new link
    // is released.
    uint16_t count = dependent->readyCounter.load(std::memory_order_acquire);
    do {
        if (count == 0) {
            node->next = nullptr;
            returnDependents(node);
            return LateLink::DependentFinished;
        }
    } while (!dependent->readyCounter.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel));
    if (dependent->generation.load(std::memory_order_acquire) != dependentGeneration) {
        // The record was made anew meanwhile: the count belongs to its new task and goes back.
        decrementTaskReadyCounter(dependent);
        node->next = nullptr;
        returnDependents(node);
        return LateLink::DependentFinished;
    }
    node->task = dependent;
    if (pushDependent(dependency, dependencyGeneration, node))
        return LateLink::Linked;
    // The dependency's finish closed its list first (or its record serves another task): nothing
    // of it is left to wait for, and the count taken above goes back.
    decrementTaskReadyCounter(dependent);
    node->next = nullptr;
    returnDependents(node);
    return LateLink::DependencyFinished;
}

bool TaskQueue::pushDependent(Task* dependency, uint32_t generation, Dependent* node) noexcept {
    const uint64_t index = static_cast<uint64_t>(node - &m_dependents[0]) + 1;
    uint64_t word = dependency->dependents.load(std::memory_order_acquire);
    for (;;) {
        if (listGeneration(word) != generation || (word & LIST_NODE_BITS) == LIST_CLOSED)
            return false;
        node->next = firstDependent(word);
        // Released with the node's fields: the finish that takes the list reads them.
        if (dependency->dependents.compare_exchange_weak(word, listWord(generation, index), std::memory_order_acq_rel,
                                                         std::memory_order_acquire))
            return true;
    }
}

Dependent* TaskQueue::closeDependents(Task* task) noexcept {
    return firstDependent(task->dependents.fetch_or(LIST_CLOSED, std::memory_order_acq_rel));
}

Dependent* TaskQueue::firstDependent(uint64_t word) const noexcept {
    const uint64_t node = word & LIST_NODE_BITS;
    return node == LIST_EMPTY || node == LIST_CLOSED ? nullptr : &m_dependents[node - 1];
}

void TaskQueue::returnDependents(Dependent* node) {
    while (node != nullptr) {
        Dependent* const next = node->next;
        const bool success = m_dependentPool.enqueue(node);
        RQ_ASSERT_DEV(success);
        node = next;
    }
}

bool TaskQueue::takeCreationHold(Task* task, uint32_t generation) noexcept {
    uint64_t expected = holdWord(generation, HOLD_HELD);
    return task->creationHold.compare_exchange_strong(expected, holdWord(generation, HOLD_TAKEN),
                                                      std::memory_order_acq_rel, std::memory_order_acquire);
}

void TaskQueue::finishCreateTask(Task* task) {
    ZQ_GUARD;
    // The creator's own record: its creation is the record's current one.
    if (!finishCreateTask(task, task->generation.load(std::memory_order_relaxed)))
        RQ_DETAIL_FAIL_FORMATTED("VERIFY_TASK_STATE_CHANGE_FMT",
                                 "VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected Creating, got {}, set WaitingDeps; msg "
                                 "= on finishCreateTask (queue = '{}')\n",
                                 taskStateText(task->state.load()), m_name);
}

bool TaskQueue::finishCreateTask(Task* task, uint32_t generation) {
    ZQ_GUARD;
    // The one decision: the finish that takes this creation's hold; the record of another creation,
    // or a hold taken already, refuses every other, at any moment.
    if (!takeCreationHold(task, generation))
        return false;
    VERIFY_TASK_STATE_CHANGE(task, TaskState::Creating, TaskState::WaitingDeps,
                             "VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected Creating, got {}, set WaitingDeps; msg = "
                             "on finishCreateTask (queue = '{}')\n");
    decrementTaskReadyCounter(task);
    return true;
}

void TaskQueue::decrementTaskReadyCounter(Task* task) {
    const uint16_t value = task->readyCounter.fetch_sub(1, std::memory_order_acq_rel);
    RQ_ASSERT(value >= 1);
    if (value != 1)
        return;
    VERIFY_TASK_STATE_CHANGE(task, TaskState::WaitingDeps, TaskState::Queued,
                             "VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected WaitingDeps, got {}, set Queued; msg = on "
                             "decrementTaskReadyCounter (queue = '{}')\n");
    const bool success = m_readyQueue.enqueue(task);
    RQ_ASSERT(success);
    wakeupWorkerThread();
}

void TaskQueue::wakeupWorkerThread() {
    // A full count already wakes every worker there is; a refused post loses nothing.
    m_wakeup.post();
}

void TaskQueue::workerThreadEntry(void* argument) {
    const WorkerStartRecord* record = static_cast<const WorkerStartRecord*>(argument);
    record->queue->m_workersMayRun.wait(false, std::memory_order_acquire);
    record->queue->workerThreadLoop(record->index);
}

void TaskQueue::workerThreadLoop(uint32_t index) {
    ZQ_GUARD;
    detail::markThreadOwner(m_owner);
    t_workerOf = this;
    t_workerLink = m_link.get();
    t_workerWalk = &m_walks[index];
    for (;;) {
        if (m_exiting.load(std::memory_order_acquire)) {
            m_leftThreadCount.fetch_add(1, std::memory_order_acq_rel);
            m_startRecords[index].left.store(true, std::memory_order_release);
            wakeupWorkerThread();
            t_workerOf = nullptr;
            t_workerLink = nullptr;
            t_workerWalk = nullptr;
            return;
        }
        Task* task = nullptr;
        if (!m_readyQueue.dequeue(task)) {
            m_wakeup.wait(core::concurrency::INFINITE_WAIT);
            continue;
        }
        if (captureForRun(task))
            executeTask(task);
    }
}

void TaskQueue::executeTask(Task* task) {
    ZQ_GUARD;
    VERIFY_TASK_STATE_CHANGE(task, TaskState::Captured, TaskState::Executing,
                             "VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected Captured, got {}, set Executing; msg = in "
                             "executeTask in (queue = '{}')\n");
    TaskContext context{RunningGraph(std::move(task->graph)), task->graphIndex, task->userData};
    {
        // Whatever the user data lives in goes with the run, before the task can be reused.
        const std::shared_ptr<void> keepAlive = std::move(task->keepAlive);
        const detail::RunsAwaitedWork awaited;
        task->proc(context);
    }
    // Before the dependents are told: the root cannot finish, nor be reused, before this.
    if (task->graphRoot != nullptr)
        task->graphRoot->runningMembers.fetch_sub(1);

    // Closed in the step that takes the list: a link added from here on sees this task done.
    Dependent* const dependents = closeDependents(task);
    for (Dependent* node = dependents; node != nullptr; node = node->next)
        decrementTaskReadyCounter(node->task);
    returnDependents(dependents);

    if (task->willBeWaited) {
        VERIFY_TASK_STATE_CHANGE(task, TaskState::Executing, TaskState::Awaited,
                                 "VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected Executing, got {}, set Awaited; msg = "
                                 "in executeTask out waited (queue = '{}')\n");
        task->event.notify();
        // The worker touches the task for the last time here: when its owner has already let it go
        // (or a wait has collected it) and no wait is under way, the record goes back to the pool.
        if (collectionDone(task->collection.fetch_or(COLLECT_FINISHED, std::memory_order_acq_rel) | COLLECT_FINISHED))
            returnAwaitedTask(task);
    } else {
        VERIFY_TASK_STATE_CHANGE(task, TaskState::Executing, TaskState::Ready,
                                 "VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected Executing, got {}, set Ready; msg = in "
                                 "executeTask out simple (queue = '{}')\n");
        moveTaskIntoPool(task);
    }
    // Waiters released by a closing queue may be waiting for this task (or a graph member) to end.
    if (isClosed())
        notifySettled();
}

void TaskQueue::returnAwaitedTask(Task* task) {
    VERIFY_TASK_STATE_CHANGE(task, TaskState::Awaited, TaskState::Ready,
                             "VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected Awaited, got {}, set Ready; msg = on a "
                             "collected task (queue = '{}')\n");
    moveTaskIntoPool(task);
}

bool TaskQueue::wait(Task* task, uint32_t timeoutMs) {
    // A refused creation: nothing ran.
    return task != nullptr && waitOn(task, true, 0, timeoutMs);
}

bool TaskQueue::wait(Task* task, uint32_t generation, uint32_t timeoutMs) {
    return task != nullptr && waitOn(task, false, generation, timeoutMs);
}

TaskQueue::Entered TaskQueue::enterWait(Task* task, bool anyCreation, uint32_t generation) noexcept {
    uint64_t word = task->collection.load(std::memory_order_acquire);
    do {
        if ((!anyCreation && listGeneration(word) != generation) || (word & COLLECT_WAITED) == 0)
            return Entered::Refused;
        if ((word & COLLECT_AT_END) != 0)
            return Entered::TakenAtEnd;
        if ((word & COLLECT_TAKEN) != 0)
            return Entered::Refused;
    } while (!task->collection.compare_exchange_weak(word, word + COLLECT_ONE_WAIT, std::memory_order_acq_rel,
                                                     std::memory_order_acquire));
    return Entered::Counted;
}

bool TaskQueue::leaveWait(Task* task, bool finished) {
    uint64_t word = task->collection.load(std::memory_order_acquire);
    uint64_t next = 0;
    bool collected = false;
    do {
        collected = finished && (word & COLLECT_TAKEN) == 0;
        next = (word - COLLECT_ONE_WAIT) | (collected ? COLLECT_TAKEN : 0);
    } while (!task->collection.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_acquire));
    if (collectionDone(next))
        returnAwaitedTask(task);
    // The queue's end took the creation while this wait was under way: the record it handed it
    // to decides, as for every other wait on it.
    if (finished && (word & COLLECT_AT_END) != 0)
        return m_link->takeFinishedAtEnd(task, listGeneration(word));
    return collected;
}

bool TaskQueue::waitOn(Task* task, bool anyCreation, uint32_t generation, uint32_t timeoutMs) {
    ZQ_GUARD;
    // Counted first: the queue's end waits for its waiters before the records go.
    const WaiterScope waiter(m_waiters);
    // And where the calling thread's owner looks for its waits (a timer thread's run, for one).
    const detail::CountedTaskWait counted;
    // From here until leaveWait the record stays this creation: it goes back to the pool only in
    // a step that finds no wait under way.
    switch (enterWait(task, anyCreation, generation)) {
    case Entered::Counted:
        break;
    case Entered::Refused:
        return false;
    case Entered::TakenAtEnd:
        return m_link->takeFinishedAtEnd(task, listGeneration(task->collection.load(std::memory_order_acquire)));
    }
    const bool timed = timeoutMs != core::concurrency::INFINITE_WAIT;
    // One deadline for the whole call, whatever it waits for on the way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timed ? timeoutMs : 0);
    bool finished = false;
    if (isClosed()) {
        finished = waitClosed(task, deadline, timed);
    } else {
        // A worker of this queue may hold the only thread that would run the task: it runs the
        // task, or what the task waits for, itself when they are queued.
        const bool signalled =
            t_workerOf == this ? helpUntilSignalled(task, deadline, timed) : task->event.wait(timeoutMs);
        RQ_ASSERT(timed || signalled);
        // Signalled while this creation stays: it has finished, or the queue closed and woke it.
        if (signalled)
            finished = task->state.load() == TaskState::Awaited || waitClosed(task, deadline, timed);
    }
    // A time-out leaves the task to be waited for again.
    return leaveWait(task, finished);
}

bool TaskQueue::helpUntilSignalled(Task* task, std::chrono::steady_clock::time_point deadline, bool timed) {
    for (;;) {
        if (task->event.wait(0))
            return true;
        if (runQueuedTowards(task))
            continue;
        // Nothing of it queued: the task runs on another worker or waits for its dependencies,
        // which may be queued (or made) meanwhile.
        uint32_t pause = HELPING_PAUSE_MS;
        if (timed) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            pause = static_cast<uint32_t>(std::min<long long>(left, pause));
        }
        if (task->event.wait(pause))
            return true;
    }
}

bool TaskQueue::runQueuedTowards(const Task* awaited) {
    DependentsWalk& walk = *static_cast<DependentsWalk*>(t_workerWalk);
    // The tasks queued now, each taken once: those put back go behind the ones queued since.
    for (uint32_t left = m_readyQueue.usedSize(); left != 0; --left) {
        Task* task = nullptr;
        if (!m_readyQueue.dequeue(task))
            return false;
        if (leadsTo(task, awaited, walk)) {
            if (captureForRun(task))
                executeTask(task);
            return true;
        }
        // Each task is in the ready queue at most once, and the queue holds every pooled task: it
        // has room. Another worker may have found the queue empty meanwhile and gone to sleep.
        const bool success = m_readyQueue.enqueue(task);
        RQ_ASSERT_DEV(success);
        wakeupWorkerThread();
    }
    return false;
}

bool TaskQueue::leadsTo(const Task* task, const Task* awaited, DependentsWalk& walk) const {
    if (task == awaited)
        return true;
    const std::size_t poolSize = taskPool_.capacity();
    std::fill_n(walk.seen.get(), (poolSize + 63) / 64, uint64_t{0});
    // Each task is put on the stack once at most, so the stack holds as many as the pool.
    std::size_t pending = 0;
    const auto visit = [&](const Task* next) {
        const std::size_t index = static_cast<std::size_t>(next - &m_tasks[0]);
        uint64_t& word = walk.seen[index / 64];
        const uint64_t bit = uint64_t{1} << (index % 64);
        if ((word & bit) != 0)
            return;
        word |= bit;
        walk.pending[pending++] = next;
    };
    visit(task);
    while (pending != 0) {
        const Task* const from = walk.pending[--pending];
        for (const Dependent* node = firstDependent(from->dependents.load(std::memory_order_acquire)); node != nullptr;
             node = node->next) {
            if (node->task == awaited)
                return true;
            if (node->task->state.load() != TaskState::Creating)
                visit(node->task);
        }
    }
    return false;
}

bool TaskQueue::waitClosed(Task* task, std::chrono::steady_clock::time_point deadline, bool timed) {
    // No task starts any more: what runs now only ends, and what has not started never will.
    // A task (or a member of the graph it is the root of) still running may use what its waiter
    // owns, so the waiter goes only once nothing of it runs.
    const auto settled = [task] { return !isRunning(task->state.load()) && task->runningMembers.load() == 0; };
    {
        std::unique_lock lock(m_settledMutex);
        if (timed) {
            if (!m_settled.wait_until(lock, deadline, settled))
                return false;
        } else {
            m_settled.wait(lock, settled);
        }
    }
    return task->state.load() == TaskState::Awaited;
}

void TaskQueue::releaseUnwaited(Task* task, uint32_t generation) {
    ZQ_GUARD;
    if (task == nullptr)
        return;
    uint64_t word = task->collection.load(std::memory_order_acquire);
    uint64_t next = 0;
    do {
        if (listGeneration(word) != generation || (word & COLLECT_WAITED) == 0 || (word & COLLECT_TAKEN) != 0)
            return;
        next = word | COLLECT_TAKEN;
    } while (!task->collection.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_acquire));
    if (collectionDone(next))
        returnAwaitedTask(task);
}

void TaskQueue::cancelCreateTask(Task* task) {
    ZQ_GUARD;
    // The creator's own record, never finished: the hold goes with the task.
    if (!takeCreationHold(task, task->generation.load(std::memory_order_relaxed)))
        RQ_DETAIL_FAIL_FORMATTED("VERIFY_TASK_STATE_CHANGE_FMT",
                                 "VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected Creating, got {}, set Ready; msg = on "
                                 "cancelCreateTask (queue = '{}')\n",
                                 taskStateText(task->state.load()), m_name);
    returnDependents(closeDependents(task));
    task->keepAlive.reset();
    task->graph.reset();
    VERIFY_TASK_STATE_CHANGE(task, TaskState::Creating, TaskState::Ready,
                             "VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected Creating, got {}, set Ready; msg = on "
                             "cancelCreateTask (queue = '{}')\n");
    moveTaskIntoPool(task);
}

void TaskQueue::moveTaskIntoPool(Task* task) {
    VERIFY_TASK_STATE_CHANGE(task, TaskState::Ready, TaskState::Free,
                             "VERIFY_TASK_STATE_CHANGE_FMT FAILED: expected Ready, got {}, set Free; msg = in "
                             "moveTaskIntoPool (queue = '{}')\n");
    if (taskPool_.enqueue(task))
        return;
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR,
                   "failed to put task to taskPool: task: {}; queue: {}; used queue size: {} / {};\n",
                   static_cast<const void*>(task), m_name, taskPool_.usedSize(), taskPool_.capacity());
    RQ_DETAIL_FAIL_FORMATTED("false", "ASSERTION FAILED: {}\ntaskPool_.enqueue failed on '{}' moveTaskIntoPool\n",
                             "false", m_name);
}
} // namespace Concurrency
