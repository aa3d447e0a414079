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

// Read without locks; written by initTaskManager and finiTaskManager on one thread while no task
// is being created.
std::atomic<TaskQueue*> queues[QUEUE_TYPE_COUNT] = {};
std::atomic<bool> s_initialized{false};
std::unique_ptr<TimerQueue> timerQueue;
// Held shared while a queue's link is looked up by type, and exclusively by finiTaskManager while
// it clears the slots: a queue is never destroyed under a thread that has found it and is about
// to take its link.
std::shared_mutex s_waitLock;
// Set while finiTaskManager runs: a task still running then that waits for a task of a queue
// whose slot is already cleared is refused, as a wait on a released queue is.
std::atomic<bool> s_finishing{false};

// The queue of `type`; null while finiTaskManager runs and has cleared its slot, so that a task
// still running then is refused what it asks of the queue. Fatal without the task manager
// outside shut-down.
TaskQueue* queueOf(QueueType type) {
    TaskQueue* const queue = queues[static_cast<std::size_t>(type)].load(std::memory_order_acquire);
    if (__builtin_expect(queue == nullptr, 0) && !s_finishing.load())
        RQ_ASSERT_TEXT(false, "queues[ type ]");
    return queue;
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

void initTaskManager(bool useAllCores) {
    ZQ_GUARD;
    RQ_ASSERT(!isTaskManagerInitialized());
    const uint32_t logicalCores = core::threading::getCPULogicalCoreCount();
    const uint32_t physicalCores = core::threading::getCPUPhysicalCoreCount();
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logPrintf(getAppLogger(), site, ZQ::LogLevel::INFO,
                  "Initializing Mirel task manager with %d physical and %d logical cores\n",
                  static_cast<int>(physicalCores), static_cast<int>(logicalCores));

    timerQueue = std::make_unique<TimerQueue>(1, TIMER_QUEUE_TASKS, "Timer queue thread");
    const std::array<uint32_t, QUEUE_TYPE_COUNT> threadCounts = taskQueueThreadCounts(logicalCores, useAllCores);
    TaskQueue* created[QUEUE_TYPE_COUNT];
    for (std::size_t type = 0; type != QUEUE_TYPE_COUNT; ++type)
        created[type] = new TaskQueue(QUEUE_NAMES[type], threadCounts[type], TASK_QUEUE_POOL_SIZE);

    timerQueue->start();
    for (std::size_t type = 0; type != QUEUE_TYPE_COUNT; ++type) {
        created[type]->start();
        queues[type].store(created[type], std::memory_order_release);
    }
    s_initialized.store(true, std::memory_order_release);
}

void finiTaskManager() {
    ZQ_GUARD;
    s_finishing.store(true);
    s_initialized.store(false, std::memory_order_release);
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
    for (TaskQueue* queue : going) {
        if (queue == nullptr)
            continue;
        queue->stop(false);
        delete queue;
    }
    if (timerQueue) {
        timerQueue->stop();
        timerQueue.reset();
    }
    s_finishing.store(false);
}

bool isTaskManagerInitialized() { return s_initialized.load(std::memory_order_acquire); }

std::shared_ptr<QueueLink> queueLink(QueueType type) {
    // Under the lock finiTaskManager clears the slots with: a queue found here is not yet going.
    std::shared_lock lock(s_waitLock);
    TaskQueue* const queue = queueOf(type);
    return queue != nullptr ? queue->link() : nullptr;
}

uint32_t getThreadCount(QueueType type) {
    const QueueUse queue(queueLink(type));
    return queue ? queue->threadCount() : 0;
}

Task* beginCreateTask(QueueType type, TaskProc proc, void* userData, bool willBeWaited) {
    ZQ_GUARD;
    const QueueUse queue(queueLink(type));
    return queue ? queue->beginCreateTask(proc, userData, willBeWaited) : nullptr;
}

void finishCreateTask(QueueType type, Task* task) {
    ZQ_GUARD;
    const QueueUse queue(queueLink(type));
    if (queue && task != nullptr)
        queue->finishCreateTask(task);
}

void taskDependsOn(QueueType type, Task* dependent, Task* dependency) {
    ZQ_GUARD;
    const QueueUse queue(queueLink(type));
    if (queue && dependent != nullptr && dependency != nullptr)
        queue->taskDependsOn(dependent, dependency);
}

bool wait(QueueType type, Task* task, uint32_t timeoutMs) {
    ZQ_GUARD;
    const QueueUse queue(queueLink(type));
    return queue && queue->wait(task, timeoutMs);
}

TaskQueue* findQueue(QueueType type) { return queues[static_cast<std::size_t>(type)].load(std::memory_order_acquire); }

std::size_t addPeriodicTask(PeriodicTaskProc proc, void* userData, uint32_t periodMs) {
    ZQ_GUARD;
    RQ_ASSERT(timerQueue);
    return timerQueue->addTask(proc, userData, periodMs);
}

void stopPeriodicTask(std::size_t id) {
    ZQ_GUARD;
    // After finiTaskManager no periodic task runs any more: there is nothing to stop.
    if (timerQueue)
        timerQueue->stopTask(id);
}

TimerQueue::TimerQueue(std::size_t threadCount, std::size_t maxTasks, std::string name)
    : m_threadCount(threadCount), m_maxTasks(maxTasks), m_name(std::move(name)) {}

TimerQueue::~TimerQueue() {
    ZQ_GUARD;
    RQ_ASSERT(!m_tasks);
    RQ_ASSERT(!m_threads);
}

void TimerQueue::start() {
    ZQ_GUARD;
    RQ_ASSERT(!m_tasks);
    RQ_ASSERT(!m_threads);
    if (m_name.size() >= TIMER_NAME_SIZE) {
        // The name does not fit the thread-name buffer: the copy refuses it as an invalid argument.
        CStdrqInvalidParameterHandler(u"(\"Buffer is too small\" && 0)", u"strcpy_s", u"lib/cstdrq/tasks/task_manager",
                                      __LINE__, 0);
    }
    m_exiting.store(false, std::memory_order_release);
    m_taskCount.store(0, std::memory_order_release);
    m_stopEvent.reset();
    m_taskEvent.reset();
    m_tasks = std::make_unique<TimerTask[]>(m_maxTasks);
    m_threads = std::make_unique<core::threading::Thread[]>(m_threadCount);
    for (std::size_t i = 0; i != m_threadCount; ++i) {
        std::string threadName = m_name;
        if (m_threadCount > 1)
            threadName = fmt::format("{} {}", m_name, i);
        m_threads[i] = core::threading::Thread(threadName.c_str(), &TimerQueue::threadEntry, this, 0);
    }
}

void TimerQueue::stop() {
    ZQ_GUARD;
    if (!m_threads)
        return;
    m_exiting.store(true, std::memory_order_release);
    m_stopEvent.notify();
    m_taskEvent.notify();
    m_threads.reset();
    m_tasks.reset();
}

std::size_t TimerQueue::addTask(PeriodicTaskProc proc, void* userData, uint32_t periodMs) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(!m_exiting.load(std::memory_order_acquire), "!m_exiting.load( std::memory_order_acquire )");
    RQ_ASSERT(m_tasks);
    PeriodicTaskProc const task = proc;
    RQ_ASSERT(task);
    const std::size_t index = m_taskCount.fetch_add(1, std::memory_order_acq_rel);
    RQ_ASSERT_DEV(index < m_maxTasks);
    TimerTask& slot = m_tasks[index];
    slot.proc = proc;
    slot.userData = userData;
    slot.period = periodMs;
    slot.stopped.store(false);
    // The slot counts from here on: timer threads skip it until this store.
    slot.published.store(true, std::memory_order_release);
    m_taskEvent.notify();
    return index;
}

void TimerQueue::stopTask(std::size_t taskId) {
    ZQ_GUARD;
    RQ_ASSERT_DEV(taskId < m_taskCount);
    // A stopped queue has joined its threads and dropped its tasks: nothing runs any more.
    if (!m_tasks)
        return;
    TimerTask& task = m_tasks[taskId];
    task.stopped.store(true);
    while (task.busy.load())
        core::threading::yield();
}

void TimerQueue::threadEntry(void* argument) { static_cast<TimerQueue*>(argument)->workerThreadLoop(); }

void TimerQueue::workerThreadLoop() {
    ZQ_GUARD;
    RQ_ASSERT(m_tasks);
    for (;;) {
        if (m_exiting.load(std::memory_order_acquire))
            return;
        const std::size_t count = std::min(m_taskCount.load(std::memory_order_acquire), m_maxTasks);
        if (count == 0) {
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
            now - static_cast<int64_t>(best->period) - best->lastRun.load(std::memory_order_relaxed);
        if (lateness < 0) {
            const int64_t early = -lateness;
            m_stopEvent.wait(static_cast<uint32_t>(std::min<int64_t>(early, TIMER_LONGEST_WAIT_MS)));
            continue;
        }
        bool expected = false;
        if (!best->busy.compare_exchange_strong(expected, true))
            continue;
        m_tasksTaken.fetch_add(1, std::memory_order_relaxed);
        if (!best->stopped.load())
            best->proc(best->userData);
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
        if (!task.published.load(std::memory_order_acquire) || task.busy.load() || task.stopped.load())
            continue;
        const int64_t lateness = now - static_cast<int64_t>(task.period) - task.lastRun.load(std::memory_order_relaxed);
        if (best == nullptr || lateness > bestLateness) {
            best = &task;
            bestLateness = lateness;
        }
    }
    return best;
}
} // namespace Concurrency
