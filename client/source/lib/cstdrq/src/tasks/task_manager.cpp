#include "cstdrq/tasks/task_manager.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <shared_mutex>

#include <fmt/format.h>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/cstdrq.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "platform/performance_counter.hpp"
#include "xj/logger.hpp"

namespace Concurrency {
namespace {
constexpr const char* QUEUE_NAMES[QUEUE_TYPE_COUNT] = {"Immediate queue", "Background queue", "Main loop tasks"};
constexpr std::size_t TIMER_QUEUE_TASKS = 16;
constexpr std::size_t TIMER_NAME_SIZE = 64;
constexpr uint32_t TIMER_LONGEST_WAIT_MS = 1000;

// Read under s_waitLock; written by the one caller of initTaskManager or finiTaskManager that
// s_state let in.
std::atomic<TaskQueue*> queues[QUEUE_TYPE_COUNT] = {};
// Where the task manager is. Each step is one exchange, and only its winner goes on:
// initTaskManager moves Unstarted or Off to Starting and, once all is started, to Running;
// finiTaskManager moves Running to Ending, and the caller that did so, and no other, moves Ending to
// Off when all has gone. A second caller never starts, ends (nor deletes) what the first is
// starting or ending: it is refused. Unstarted is the state before the first start only: no
// caller can have seen the task manager running then.
enum class ManagerState : uint8_t { Unstarted, Starting, Running, Ending, Off };
std::atomic<ManagerState> s_state{ManagerState::Unstarted};
// Shared by the periodic-task functions while they use it: finiTaskManager stops it and then takes
// it out under s_timerLock, and the queue goes with the last user. The slot itself is never
// destroyed: an exit with the task manager running leaves it running (its timer started) for the
// threads the exit does not join, which still add and stop periodic tasks as before.
std::shared_ptr<TimerQueue>& timerQueue() {
    static std::shared_ptr<TimerQueue>& slot = *new std::shared_ptr<TimerQueue>;
    return slot;
}
std::mutex s_timerLock;
// Stamps of periodic-task ids, process-wide: an id of a task manager that went never matches a
// slot of the next.
std::atomic<uint64_t> s_lastStamp{0};
// Held shared while a queue's link is looked up by type, and exclusively by finiTaskManager while
// it clears the slots: a queue is never destroyed under a thread that has found it and is about
// to take its link.
std::shared_mutex s_waitLock;
// How a lookup by type answers when the task manager does not run: Required lookups (the
// forwarders, which would otherwise work on nothing) are fatal before the task manager has ever
// started and refused with an ERROR after that; Optional ones answer null quietly.
enum class Lookup : uint8_t { Required, Optional };

void logRefusedLookUp(const char* what, const char* refusal) {
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR, "The {} asked for while the task manager {}; refused\n",
                   what, refusal);
}

// The one decision on every lookup by type, of a queue or of the timer: the state, read once,
// admits it only while the task manager runs. Starting, Ending and Off are refused, never fatal: a
// caller that saw the task manager running (isTaskManagerInitialized) may meet a restart or the
// end before it gets here. Refused before any lock is taken, so finiTaskManager's exclusive hold
// never waits behind a stream of new lookups. `what` names the thing looked up in the ERROR.
bool admitLookUp(Lookup lookup, const char* assertion, const char* what) {
    const char* refusal = nullptr;
    switch (s_state.load()) {
    case ManagerState::Running:
        return true;
    case ManagerState::Unstarted:
        if (lookup == Lookup::Required)
            RQ_ASSERT_TEXT(false, assertion);
        return false;
    case ManagerState::Starting:
        refusal = "starts";
        break;
    case ManagerState::Ending:
        refusal = "ends";
        break;
    case ManagerState::Off:
        refusal = "has ended";
        break;
    }
    if (lookup == Lookup::Required)
        logRefusedLookUp(what, refusal);
    return false;
}

// The link of the queue of `type`, when admitLookUp admits it; null otherwise.
std::shared_ptr<QueueLink> lookUpLink(QueueType type, Lookup lookup) {
    const std::size_t index = static_cast<std::size_t>(type);
    if (!admitLookUp(lookup, "queues[ type ]", QUEUE_NAMES[index]))
        return nullptr;
    // Under the lock finiTaskManager clears the slots with: a queue found here is not yet going.
    // An empty slot is a finiTaskManager begun since the state was read: refused as in Ending.
    std::shared_lock lock(s_waitLock);
    TaskQueue* const queue = queues[index].load(std::memory_order_acquire);
    if (queue == nullptr) {
        if (lookup == Lookup::Required)
            logRefusedLookUp(QUEUE_NAMES[index], "ends");
        return nullptr;
    }
    return queue->link();
}

// The timer queue, shared for one use; null once finiTaskManager has taken it out.
std::shared_ptr<TimerQueue> currentTimer() {
    const std::lock_guard lock(s_timerLock);
    return timerQueue();
}

void logRefusedStep(const char* step, const char* reason) {
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR, "{} called while {}; refused\n", step, reason);
}

// A new timer task has run last at time 0 and is due once its period has passed since then. The
// counter starts near 0 when the machine starts, so the timer's clock runs 2^32 ms (more than any
// 32-bit period) ahead of it: a new task is due at once however long the machine has been up.
constexpr double TIMER_CLOCK_OFFSET_MS = 4294967296.0;

// Milliseconds of the performance counter, plus the offset, as a signed 64-bit number.
int64_t currentMilliseconds() {
    const double milliseconds = static_cast<double>(platform::queryPerformanceCounter()) *
                                    (1000.0 / static_cast<double>(platform::queryPerformanceFrequency())) +
                                TIMER_CLOCK_OFFSET_MS;
    using Target = int64_t;
    const double source = milliseconds;
    RQ_ASSERT_TEXT(static_cast<double>(std::numeric_limits<Target>::lowest()) <= source,
                   "std::numeric_limits<Target>::lowest() <= source");
    RQ_ASSERT_TEXT(source <= static_cast<double>(std::numeric_limits<Target>::max()),
                   "source <= std::numeric_limits<Target>::max()");
    return static_cast<Target>(source);
}
} // namespace

std::array<uint32_t, QUEUE_TYPE_COUNT> taskQueueThreadCounts(uint32_t logicalCores, bool useAllCores) {
    if (useAllCores)
        return {logicalCores, logicalCores, 1};
    return {std::min(logicalCores, 8u), std::min(std::max(logicalCores / 2, 1u), 8u), 1};
}

namespace {
// One start of the task manager, from the exchange that moves the state to Starting on: it holds
// what the start makes and, unless the start publishes it, undoes it on every way out (a thread
// the system refused, a throw anywhere after the exchange): the queues and the timer are stopped
// and destroyed (no task can have been given to them), and the state goes back to what it was, as
// if the start had never been called. Nothing of a start happens outside it.
class StartClaim {
public:
    // Claims the start: claimed() is false, with the refusal logged, while another call starts,
    // runs or ends the task manager.
    StartClaim() {
        m_before = s_state.load();
        for (;;) {
            switch (m_before) {
            case ManagerState::Unstarted:
            case ManagerState::Off:
                // A failed exchange reads the state anew into `m_before`, and the switch decides again.
                if (s_state.compare_exchange_strong(m_before, ManagerState::Starting)) {
                    m_claimed = true;
                    return;
                }
                break;
            case ManagerState::Starting:
            case ManagerState::Running:
            case ManagerState::Ending:
                // Another call starts it, has started it or ends it: that caller goes on.
                logRefusedStep("initTaskManager", "the task manager starts, runs or ends");
                return;
            }
        }
    }
    ~StartClaim() {
        if (!m_claimed || m_published)
            return;
        for (std::unique_ptr<TaskQueue>& queue : created)
            queue.reset();
        // A timer whose start failed is not started already; stop() leaves any other so.
        if (timer)
            timer->stop();
        timer.reset();
        s_state.store(m_before);
        s_state.notify_all();
    }
    StartClaim(const StartClaim&) = delete;
    StartClaim& operator=(const StartClaim&) = delete;

    bool claimed() const noexcept { return m_claimed; }

    // Hands the timer and the queues, all started, to the task manager, which then runs.
    void publish() noexcept {
        {
            const std::lock_guard lock(s_timerLock);
            timerQueue() = std::move(timer);
        }
        for (std::size_t type = 0; type != QUEUE_TYPE_COUNT; ++type)
            queues[type].store(created[type].release(), std::memory_order_release);
        m_published = true;
        s_state.store(ManagerState::Running);
        s_state.notify_all();
    }

    std::shared_ptr<TimerQueue> timer;
    std::unique_ptr<TaskQueue> created[QUEUE_TYPE_COUNT];

private:
    ManagerState m_before = ManagerState::Unstarted;
    bool m_claimed = false;
    bool m_published = false;
};
} // namespace

bool initTaskManager(bool useAllCores) {
    ZQ_GUARD;
    StartClaim start;
    if (!start.claimed())
        return false;
    const uint32_t logicalCores = core::threading::getCPULogicalCoreCount();
    const uint32_t physicalCores = core::threading::getCPUPhysicalCoreCount();
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logPrintf(getAppLogger(), site, ZQ::LogLevel::INFO,
                  "Initializing Mirel task manager with %d physical and %d logical cores\n",
                  static_cast<int>(physicalCores), static_cast<int>(logicalCores));

    start.timer = std::make_shared<TimerQueue>(1, TIMER_QUEUE_TASKS, "Timer queue thread", ThreadOwner::TaskManager);
    const std::array<uint32_t, QUEUE_TYPE_COUNT> threadCounts = taskQueueThreadCounts(logicalCores, useAllCores);
    for (std::size_t type = 0; type != QUEUE_TYPE_COUNT; ++type)
        start.created[type] = std::make_unique<TaskQueue>(QUEUE_NAMES[type], threadCounts[type], TASK_QUEUE_POOL_SIZE,
                                                          ThreadOwner::TaskManager);

    // Every thread is made before anything is published.
    bool made = start.timer->start();
    for (std::size_t type = 0; type != QUEUE_TYPE_COUNT; ++type)
        made = made && start.created[type]->start();
    if (!made) {
        ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR,
                       "initTaskManager could not make the threads of the task manager; not started\n");
        return false;
    }
    start.publish();
    return true;
}

bool finiTaskManager() {
    ZQ_GUARD;
    // Decided on the calling thread's own marks, so it holds also while another end has let go of
    // the queues. The end joins the task manager's threads only, and none of them waits for a
    // background task manager's worker (their ends are refused there), so such a worker may end it.
    switch (endingThread()) {
    case EndingThread::MainThread:
    case EndingThread::PlainThread:
    case EndingThread::BackgroundWorker:
        break;
    case EndingThread::TaskManagerThread: {
        // It would join the calling thread, and never return.
        ZQ::LogSourceLoc site;
        site.category = "Other";
        ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR,
                       "finiTaskManager called from a thread of the task manager ('{}'); refused\n",
                       core::threading::getCurrentThreadName());
        return false;
    }
    case EndingThread::AwaitedWork:
        // A worker it joins may be waiting for the work this thread runs.
        logRefusedStep("finiTaskManager", "running work a worker of the task manager may wait for");
        return false;
    }
    // A call that loses to another thread's start or end waits for it to be over, and decides
    // again: it returns once the task manager is off (or started again after that end).
    ManagerState seen = ManagerState::Running;
    while (!s_state.compare_exchange_strong(seen, ManagerState::Ending)) {
        switch (seen) {
        case ManagerState::Unstarted:
        case ManagerState::Off:
            // Never started, or ended already: nothing to end.
            return false;
        case ManagerState::Starting:
            // Ended once started whole (or found off, when the start is undone).
            s_state.wait(seen);
            seen = ManagerState::Running;
            break;
        case ManagerState::Ending:
            // Another thread ends it: that end is this call's, which returns when it is over.
            s_state.wait(seen);
            return false;
        case ManagerState::Running:
            break;
        }
    }
    // Queued tasks are dropped, so whoever waits for one is released first (its wait returns
    // false), on every queue before any worker is joined: a running task may wait for a task of
    // any queue.
    TaskQueue* going[QUEUE_TYPE_COUNT];
    for (std::size_t type = 0; type != QUEUE_TYPE_COUNT; ++type) {
        going[type] = queues[type].load(std::memory_order_acquire);
        if (going[type] != nullptr)
            going[type]->releaseWaiters();
    }
    {
        std::unique_lock lock(s_waitLock);
        for (std::atomic<TaskQueue*>& slot : queues)
            slot.store(nullptr, std::memory_order_release);
    }
    // Each queue goes once the threads using it through its link (waiters of its running tasks
    // among them) are done with it.
    for (TaskQueue* queue : going)
        delete queue;
    // The timer stops while stopPeriodicTask still finds it, so a stop of a task that runs
    // meanwhile waits for that run; adds are refused by the state. Stopped without the lock: a
    // periodic task still running may add or stop tasks meanwhile. Taken out once stopped.
    std::shared_ptr<TimerQueue> timer = currentTimer();
    if (timer)
        timer->stop();
    {
        const std::lock_guard lock(s_timerLock);
        timerQueue().reset();
    }
    // The last user (this call, or a stop under way) destroys it, without the lock.
    timer.reset();
    s_state.store(ManagerState::Off);
    s_state.notify_all();
    return true;
}

bool isTaskManagerInitialized() { return s_state.load() == ManagerState::Running; }

std::shared_ptr<QueueLink> queueLink(QueueType type) { return lookUpLink(type, Lookup::Required); }

std::shared_ptr<QueueLink> findQueueLink(QueueType type) { return lookUpLink(type, Lookup::Optional); }

namespace {
// The one way the forwarders reach a task: through the link of the queue that made it, for as
// long as that queue exists, with the creation the handle names (each queue step taken with it
// refuses another creation of the record).
class ForwardedTask {
public:
    explicit ForwardedTask(const TaskRef& task)
        : m_queue(task.link()), m_task(m_queue ? task.task() : nullptr), m_generation(task.generation()) {}
    TaskQueue* queue() const noexcept { return m_task != nullptr ? &*m_queue : nullptr; }
    Task* task() const noexcept { return m_task; }
    uint32_t generation() const noexcept { return m_generation; }

private:
    const QueueUse m_queue;
    Task* const m_task;
    const uint32_t m_generation;
};
} // namespace

uint32_t getThreadCount(QueueType type) {
    const QueueUse queue(queueLink(type));
    return queue ? queue->threadCount() : 0;
}

TaskRef beginCreateTask(QueueType type, TaskProc proc, void* userData, bool willBeWaited) {
    ZQ_GUARD;
    std::shared_ptr<QueueLink> link = queueLink(type);
    Task* task = nullptr;
    uint32_t generation = 0;
    {
        const QueueUse queue(link);
        task = queue ? queue->beginCreateTask(proc, userData, willBeWaited) : nullptr;
        // Still being made, by this caller alone: the record is this creation.
        if (task != nullptr)
            generation = task->generation.load(std::memory_order_relaxed);
    }
    return task != nullptr ? TaskRef(task, generation, std::move(link), type) : TaskRef();
}

void finishCreateTask(const TaskRef& task) {
    ZQ_GUARD;
    const ForwardedTask forwarded(task);
    if (forwarded.queue() == nullptr || forwarded.queue()->finishCreateTask(forwarded.task(), forwarded.generation()))
        return;
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR,
                   "finishCreateTask: the task has passed its creation already (its record may serve another task "
                   "by now); nothing done\n");
}

bool taskDependsOn(const TaskRef& dependent, const TaskRef& dependency) {
    ZQ_GUARD;
    const ForwardedTask forwarded(dependent);
    if (forwarded.queue() == nullptr || !dependency || dependency.link() != dependent.link())
        return false;
    // Both ends named with their creations, the dependency's finish decided in one step on its list.
    switch (forwarded.queue()->taskDependsOnLate(forwarded.task(), forwarded.generation(), dependency.task(),
                                                 dependency.generation())) {
    case TaskQueue::LateLink::Linked:
    case TaskQueue::LateLink::DependencyFinished:
        return true;
    case TaskQueue::LateLink::DependentFinished:
    case TaskQueue::LateLink::Refused:
    case TaskQueue::LateLink::OnItself:
        return false;
    }
    return false;
}

bool wait(const TaskRef& task, uint32_t timeoutMs) {
    ZQ_GUARD;
    return waitThroughLink(task.link(), task.task(), task.generation(), timeoutMs);
}

PeriodicTaskId addPeriodicTask(PeriodicTaskProc proc, void* userData, uint32_t periodMs) {
    ZQ_GUARD;
    // A new periodic task is a creation: admitted only while the task manager runs.
    if (!admitLookUp(Lookup::Required, "timerQueue", "timer queue"))
        return PeriodicTaskId();
    const std::shared_ptr<TimerQueue> timer = currentTimer();
    return timer ? timer->addTask(proc, userData, periodMs) : PeriodicTaskId();
}

PeriodicStop stopPeriodicTask(PeriodicTaskId id) {
    ZQ_GUARD;
    // Not a creation: it reaches the timer in any state for as long as the timer exists, since a
    // task may still be running while finiTaskManager stops the timer. Once the timer has been
    // taken out it has stopped, and no periodic task runs any more: there is nothing to stop.
    if (const std::shared_ptr<TimerQueue> timer = currentTimer())
        return timer->stopTask(id);
    return PeriodicStop::Stopped;
}

namespace {
// The timer task a timer thread is running, so that a stop from inside it does not wait for
// itself.
thread_local const void* t_runningTimerTask = nullptr;
// The timer queue whose thread the calling thread is, if any.
thread_local const TimerQueue* t_timerOf = nullptr;
} // namespace

TimerQueue::TimerQueue(std::size_t threadCount, std::size_t maxTasks, std::string name, ThreadOwner owner)
    : m_threadCount(threadCount), m_maxTasks(maxTasks), m_name(std::move(name)),
      m_tasks(std::make_unique<TimerTask[]>(maxTasks)), m_owner(owner) {}

TimerQueue::~TimerQueue() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(!m_started, "!m_tasks");
    RQ_ASSERT(!m_threads);
}

bool TimerQueue::start() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(!m_started, "!m_tasks");
    RQ_ASSERT(!m_threads);
    if (m_name.size() >= TIMER_NAME_SIZE) {
        // The name does not fit the thread-name buffer: the copy refuses it as an invalid argument.
        CStdrqInvalidParameterHandler(u"(\"Buffer is too small\" && 0)", u"strcpy_s", u"lib/cstdrq/tasks/task_manager",
                                      __LINE__, 0);
    }
    // Made before anything is marked: a shortage here leaves the queue as it was.
    auto threads = std::make_unique<core::threading::Thread[]>(m_threadCount);
    m_stopEvent.reset();
    m_taskEvent.reset();
    {
        const std::lock_guard lock(m_slotsLock);
        m_exiting.store(false, std::memory_order_release);
        m_taskCount.store(0, std::memory_order_release);
        for (std::size_t i = 0; i != m_maxTasks; ++i) {
            TimerTask& slot = m_tasks[i];
            slot.stopped.store(true);
            slot.stamp.store(0);
            slot.lastRun.store(0);
        }
        // Started and given its thread array in one step: stop() finds both or neither.
        m_threads = std::move(threads);
        m_started = true;
    }
    // Every way out before all threads exist (one refused by the system, a throw while one is
    // made) goes through stop(): the threads made are joined and the queue is not started.
    struct Unstart {
        TimerQueue& queue;
        bool whole = false;
        ~Unstart() {
            if (!whole)
                queue.stop();
        }
    } unstart{*this};
    bool made = true;
    for (std::size_t i = 0; i != m_threadCount; ++i) {
        std::string threadName = m_name;
        if (m_threadCount > 1)
            threadName = fmt::format("{} {}", m_name, i);
        m_threads[i] = core::threading::Thread(threadName.c_str(), &TimerQueue::threadEntry, this, 0);
        made = made && m_threads[i].isValid();
    }
    unstart.whole = made;
    return made;
}

void TimerQueue::stop() {
    ZQ_GUARD;
    if (!m_threads)
        return;
    if (t_timerOf == this) {
        // It would join the calling thread, and never return.
        ZQ::LogSourceLoc site;
        site.category = "Other";
        ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR,
                       "TimerQueue '{}': stop called from one of its own timer threads, which it would join; refused\n",
                       m_name);
        return;
    }
    {
        // Under the slots' lock: an add either finished before (its task is dropped with the
        // others) or sees the flag and is refused.
        const std::lock_guard lock(m_slotsLock);
        m_exiting.store(true, std::memory_order_release);
    }
    m_stopEvent.notify();
    m_taskEvent.notify();
    m_threads.reset();
    const std::lock_guard lock(m_slotsLock);
    for (std::size_t i = 0; i != m_maxTasks; ++i)
        m_tasks[i].stopped.store(true);
    m_started = false;
}

PeriodicTaskId TimerQueue::addTask(PeriodicTaskProc proc, void* userData, uint32_t periodMs) {
    ZQ_GUARD;
    PeriodicTaskProc const task = proc;
    RQ_ASSERT(task);
    const std::lock_guard lock(m_slotsLock);
    // A queue that is stopping (or stopped) runs nothing more: the add is refused.
    if (!m_started || m_exiting.load(std::memory_order_acquire))
        return PeriodicTaskId();
    for (std::size_t index = 0; index != m_maxTasks; ++index) {
        TimerTask& slot = m_tasks[index];
        if (!slot.stopped.load())
            continue;
        // A stopped slot whose last run is still under way is not free yet; holding `busy` keeps
        // the timer threads off the slot while it is filled.
        bool expected = false;
        if (!slot.busy.compare_exchange_strong(expected, true))
            continue;
        const uint64_t stamp = s_lastStamp.fetch_add(1) + 1;
        slot.proc.store(proc);
        slot.userData.store(userData);
        slot.period.store(periodMs);
        slot.lastRun.store(0);
        slot.stamp.store(stamp);
        slot.stopped.store(false);
        slot.busy.store(false);
        if (index >= m_taskCount.load())
            m_taskCount.store(index + 1, std::memory_order_release);
        m_taskEvent.notify();
        return PeriodicTaskId(index, stamp);
    }
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR,
                   "TimerQueue '{}': all {} periodic tasks are in use; the new one is refused\n", m_name, m_maxTasks);
    return PeriodicTaskId();
}

PeriodicStop TimerQueue::stopTask(PeriodicTaskId taskId) {
    ZQ_GUARD;
    if (!taskId.isValid() || taskId.slot() >= m_maxTasks)
        return PeriodicStop::Stopped;
    TimerTask& task = m_tasks[taskId.slot()];
    {
        const std::lock_guard lock(m_slotsLock);
        // Another add has filled the slot since: that task is not this id's to stop.
        if (task.stamp.load() != taskId.m_stamp)
            return PeriodicStop::Stopped;
        task.stopped.store(true);
    }
    // From inside the task itself: it finishes the run it is in and never runs again.
    if (t_runningTimerTask == &task)
        return PeriodicStop::RunUnderWay;
    // A stop made on a thread a worker may wait for (see awaitedThread: a thread of the task
    // manager, a queued task, shared work) never waits for a run that is inside a wait on a task or
    // on shared work: that wait may be for the stopper's own work, directly or through what it
    // waits for, which cannot end while the stop waits for the run. Whether it is, is not known here,
    // so such a run is not waited for and goes on, with or without an end of the task manager under
    // way. Read at every turn: the run may enter its wait after the stop began. A stop from any other
    // thread waits, since no wait of the run can be for it.
    bool stopperMayBeAwaited = true;
    switch (awaitedThread()) {
    case AwaitedThread::Free:
        stopperMayBeAwaited = false;
        break;
    case AwaitedThread::TaskManagerThread:
    case AwaitedThread::AwaitedWork:
        break;
    }
    while (task.busy.load()) {
        if (stopperMayBeAwaited && task.runWaits.load() != 0) {
            ZQ::LogSourceLoc site;
            site.category = "Other";
            ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::WARNING,
                           "TimerQueue '{}': a periodic task stopped from work other threads may wait for waits for a "
                           "task; its run goes on\n",
                           m_name);
            return PeriodicStop::RunUnderWay;
        }
        core::threading::yield();
    }
    return PeriodicStop::Stopped;
}

void TimerQueue::threadEntry(void* argument) { static_cast<TimerQueue*>(argument)->workerThreadLoop(); }

void TimerQueue::workerThreadLoop() {
    ZQ_GUARD;
    RQ_ASSERT(m_tasks);
    detail::markThreadOwner(m_owner);
    t_timerOf = this;
    for (;;) {
        if (m_exiting.load(std::memory_order_acquire))
            return;
        const std::size_t count = std::min(m_taskCount.load(std::memory_order_acquire), m_maxTasks);
        if (count == 0) {
            if (m_exiting.load(std::memory_order_acquire))
                return;
            m_taskEvent.wait(core::concurrency::INFINITE_WAIT);
            continue;
        }

        const int64_t now = currentMilliseconds();
        TimerTask* best = chooseTask(now, count);
        if (best == nullptr) {
            // Nothing to run: every task is stopped, busy on another timer thread or still being
            // added. Sleep until a task is added, freed or the queue stops, and at most the
            // longest wait (what may have changed before the event was reset is looked at again
            // first, so no notification is lost).
            m_taskEvent.reset();
            if (!m_exiting.load(std::memory_order_acquire) && chooseTask(now, count) == nullptr &&
                std::min(m_taskCount.load(std::memory_order_acquire), m_maxTasks) == count)
                m_taskEvent.wait(TIMER_LONGEST_WAIT_MS);
            continue;
        }
        const int64_t lateness =
            now - static_cast<int64_t>(best->period.load()) - best->lastRun.load(std::memory_order_relaxed);
        if (lateness < 0) {
            const int64_t early = -lateness;
            m_stopEvent.wait(static_cast<uint32_t>(std::min<int64_t>(early, TIMER_LONGEST_WAIT_MS)));
            continue;
        }
        bool expected = false;
        if (!best->busy.compare_exchange_strong(expected, true))
            continue;
        m_tasksTaken.fetch_add(1, std::memory_order_relaxed);
        if (!best->stopped.load()) {
            t_runningTimerTask = best;
            detail::countTaskWaitsIn(&best->runWaits);
            best->proc.load()(best->userData.load());
            detail::countTaskWaitsIn(nullptr);
            t_runningTimerTask = nullptr;
        }
        best->lastRun.store(now, std::memory_order_relaxed);
        best->busy.store(false);
        // Another timer thread may be sleeping because this task was busy.
        if (m_threadCount > 1)
            m_taskEvent.notify();
    }
}

TimerQueue::TimerTask* TimerQueue::chooseTask(int64_t now, std::size_t count) {
    TimerTask* best = nullptr;
    int64_t bestLateness = 0;
    for (std::size_t i = 0; i != count; ++i) {
        TimerTask& task = m_tasks[i];
        // A stopped task never runs again: choosing it would only keep the thread awake.
        if (task.busy.load() || task.stopped.load())
            continue;
        const int64_t lateness =
            now - static_cast<int64_t>(task.period.load()) - task.lastRun.load(std::memory_order_relaxed);
        if (best == nullptr || lateness > bestLateness) {
            best = &task;
            bestLateness = lateness;
        }
    }
    return best;
}
} // namespace Concurrency
