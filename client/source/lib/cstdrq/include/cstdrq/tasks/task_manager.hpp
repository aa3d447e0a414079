// The process-wide task manager of namespace Concurrency: three task queues addressed by a queue
// type and one timer queue that runs periodic tasks on a thread of its own. initTaskManager
// starts them all and finiTaskManager stops them; in between, the free functions here forward to
// the queue of the given type. Code that may run without the task manager asks
// isTaskManagerInitialized first and works on the calling thread otherwise; since a restart or the
// end may come between that question and the call, the calls decide again by themselves (see the
// forwarders below).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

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

// Logs the core counts, then creates and starts the timer queue and the three queues; true. Refused
// with an ERROR (false) while the task manager starts, runs or ends: one caller starts it. A start
// whose threads could not all be made is undone (what was made is stopped and destroyed, the state
// is what it was before) and answers false with an ERROR, as if it had never been called; one that
// throws (a shortage) is undone the same way before the exception passes on.
bool initTaskManager(bool useAllCores);
// Stops the queues in type order (tasks still queued are dropped, running ones finish) and then
// the timer queue, and destroys them all. Threads waiting for tasks of the queues are released
// first, by the rule of TaskQueue::wait: false at once for a task that never started, after the
// task for one that runs. Refused with an ERROR from a worker or timer thread of the task
// manager, which it would have to join, and from work one of them may wait for (see
// endingThread); a background task manager's worker may end it. Refused also while another
// thread starts or ends the task manager (one caller ends it); nothing to do when it is not
// started. True only for the call that ended it.
// The timer stops last: a periodic task still running then is waited for by stopPeriodicTask.
bool finiTaskManager();
bool isTaskManagerInitialized();

// A task made through the forwarders below: the task, the creation of its record (its
// generation), the link of the queue that made it and that queue's type. Only beginCreateTask
// makes one. Every forwarder given one reaches its queue through that link until the queue is
// destroyed (also while finiTaskManager runs and has cleared the queue's slot), so the queue's own
// rules apply to it; a task of a queue that has gone, even if another came in its place, is
// refused untouched, and its wait answers what the task had done when its queue went. Under that
// use each forwarder decides on the creation too: a record made anew for another task is never
// reached through an older handle. A null one is what a refused creation gives.
class TaskRef {
public:
    TaskRef() = default;
    explicit operator bool() const noexcept { return m_task != nullptr; }
    // The task itself, for comparisons and for the code that owns its queue.
    Task* task() const noexcept { return m_task; }
    // The creation of the task's record this handle names.
    uint32_t generation() const noexcept { return m_generation; }
    // The link of the queue that made it (null for a null one).
    const std::shared_ptr<QueueLink>& link() const noexcept { return m_link; }
    QueueType type() const noexcept { return m_type; }

private:
    friend TaskRef beginCreateTask(QueueType type, TaskProc proc, void* userData, bool willBeWaited);
    TaskRef(Task* task, uint32_t generation, std::shared_ptr<QueueLink> link, QueueType type)
        : m_task(task), m_generation(generation), m_link(std::move(link)), m_type(type) {}

    Task* m_task = nullptr;
    uint32_t m_generation = 0;
    std::shared_ptr<QueueLink> m_link;
    QueueType m_type = QueueType::Immediate;
};

// Forwarders to the queues. The lookups by type (getThreadCount, queueLink, beginCreateTask, and
// through them executeAsync by type and TaskGraph::reset) are admitted only while the task manager
// runs, by one read of its state. Before it has ever started they are fatal ("queues[ type ]");
// while it starts, while it ends and once it has ended they are refused with an ERROR before
// taking any lock (0 threads, a null link, a null task whose wait says "not done"), so a caller
// that met a restart goes on and shut-down never waits behind them.
// Those given a task take no queue type: they reach the task's queue through the task's own link
// (see TaskRef) and refuse only a null task and one whose queue has gone (no link made; a wait
// answers as below). A wait released by a closing queue fails at once only for a task that never
// started; a running task is waited for.
uint32_t getThreadCount(QueueType type);
// The link of the queue of `type` (see above): null when refused.
std::shared_ptr<QueueLink> queueLink(QueueType type);
// The link of the queue of `type`, or null (quietly, never fatal) whenever the task manager does
// not run.
std::shared_ptr<QueueLink> findQueueLink(QueueType type);
TaskRef beginCreateTask(QueueType type, TaskProc proc, void* userData, bool willBeWaited);
// Nothing done, with an ERROR, for a task that has passed this step already (its record may serve
// another task by now).
void finishCreateTask(const TaskRef& task);
// True when `dependent` will not run before `dependency` has finished: the link was made, or the
// dependency has finished already (nothing to wait for; its record may serve another task by
// now). False when no link was made: a refused task, a dependency of another queue, a dependent
// that has been let run already (past finishCreateTask with nothing left to wait for) or whose
// record serves another task, a queue that closed, or a task named as its own dependency (it would
// never run; with an ERROR).
bool taskDependsOn(const TaskRef& dependent, const TaskRef& dependency);
// True once the task has run, also when its queue has gone since (once: that wait collects it);
// false for a null task (nothing ran), on time-out, for a task collected already by an earlier
// wait, and for a task that never started when its queue closed.
bool wait(const TaskRef& task, uint32_t timeoutMs);

using PeriodicTaskProc = void (*)(void* userData);

// The id of a periodic task: its slot and the stamp of the one add that filled the slot, so an
// id kept past its task's stop (or past a restart of the task manager) never reaches the slot's
// next owner. Only the timer queue makes a valid one; the default is invalid.
class PeriodicTaskId {
public:
    PeriodicTaskId() = default;
    bool isValid() const noexcept { return m_stamp != 0; }
    std::size_t slot() const noexcept { return m_slot; }
    friend bool operator==(const PeriodicTaskId&, const PeriodicTaskId&) = default;

private:
    friend class TimerQueue;
    PeriodicTaskId(std::size_t slot, uint64_t stamp) : m_slot(slot), m_stamp(stamp) {}

    std::size_t m_slot = 0;
    uint64_t m_stamp = 0;
};

// Runs `proc(userData)` on the timer thread about every `periodMs` milliseconds, the first time
// at once; returns the task's id. Admitted as the lookups by type are: fatal ("timerQueue") before
// the task manager has ever started, an invalid id with an ERROR while it starts, ends or once it
// has ended; an invalid id too when every slot holds a task.
PeriodicTaskId addPeriodicTask(PeriodicTaskProc proc, void* userData, uint32_t periodMs);
// What a stop of a periodic task came to. The task never runs again either way; whether the data
// its runs use may go is the caller's to read.
enum class [[nodiscard]] PeriodicStop : uint8_t{
    // No run is under way and none comes (also: nothing to stop): its data may go.
    Stopped,
    // A run is still under way and goes on: its data must stay. The answer of a stop from inside
    // the task itself (the run that called it finishes), and of one from work the run may be
    // waiting for (see TimerQueue::stopTask).
    RunUnderWay,
};

// Stops the task: Stopped once a run under way has ended, RunUnderWay as TimerQueue::stopTask
// says. It reaches the timer in every state for as long as the timer exists, while
// finiTaskManager stops it too. Stopped for an invalid or stale id, and after finiTaskManager.
PeriodicStop stopPeriodicTask(PeriodicTaskId id);

// Periodic tasks on threads of their own. The task whose next run is most overdue runs first
// (ties by slot); a thread sleeps at most one second at a time. A stopped task's slot is free
// again once the task is not running.
class TimerQueue {
public:
    // Its threads, once started, carry `owner` (see currentThreadOwner).
    TimerQueue(std::size_t threadCount, std::size_t maxTasks, std::string name,
               ThreadOwner owner = ThreadOwner::Nobody);
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // All or nothing: false when a thread could not be made (the failure is logged), and a throw
    // (a shortage) passes on; either way the threads made are joined and the queue is not started,
    // as before the call.
    bool start();
    // Joins the threads and leaves the queue not started; nothing to do on a queue not started.
    // Refused with an ERROR on one of its own timer threads (a periodic task's run), which it
    // would join: nothing changes.
    void stop();
    // The new task's id (the first free slot); due at once. Invalid while the queue is stopped
    // or stopping, and when every slot holds a task.
    PeriodicTaskId addTask(PeriodicTaskProc proc, void* userData, uint32_t periodMs);
    // Marks the task stopped (its procedure never runs again) and waits for a run under way:
    // Stopped once it has ended. RunUnderWay without waiting when called from that run itself, and
    // as soon as both hold, whether the task manager runs or ends: the run is inside a wait on a
    // task or on shared work, and the caller runs work others may wait for (a queued task, shared
    // work). That run may be waiting for the caller's own work, which would wait for it in turn.
    // An invalid id, or one whose slot another add has taken since, is passed over (Stopped).
    PeriodicStop stopTask(PeriodicTaskId taskId);
    void workerThreadLoop();
    // How many times a timer thread has taken a task to run it (stopped tasks are not taken).
    std::size_t tasksTaken() const noexcept { return m_tasksTaken.load(std::memory_order_relaxed); }

private:
    // A slot. An add fills it while it holds `busy`, so a timer thread never runs a slot being
    // filled; a stopped slot is free once it is not busy.
    struct TimerTask {
        std::atomic<PeriodicTaskProc> proc{nullptr};
        std::atomic<void*> userData{nullptr};
        std::atomic<int64_t> lastRun{0};
        std::atomic<uint32_t> period{0};
        std::atomic<bool> busy{false};
        std::atomic<bool> stopped{true};
        // The stamp of the add that filled the slot (0 for a slot never filled).
        std::atomic<uint64_t> stamp{0};
        // Waits on tasks the run under way is inside (see detail::countTaskWaitsIn).
        std::atomic<uint32_t> runWaits{0};
    };

    static void threadEntry(void* argument);
    // The task with the greatest lateness at `now` among the first `count` slots that are not
    // busy and not stopped (ties to the lowest slot); null when there is none.
    TimerTask* chooseTask(int64_t now, std::size_t count);

    std::size_t m_threadCount;
    std::size_t m_maxTasks;
    std::string m_name;
    core::concurrency::Event m_stopEvent{true};
    core::concurrency::Event m_taskEvent{true};
    std::unique_ptr<core::threading::Thread[]> m_threads;
    // The slots live as long as the queue: a stop of a stale id never reaches freed memory.
    std::unique_ptr<TimerTask[]> m_tasks;
    // Slots ever filled since start: the timer threads look at the first ones only.
    std::atomic<std::size_t> m_taskCount{0};
    // Held by add, stop and stopTask while they decide on a slot and on m_exiting.
    std::mutex m_slotsLock;
    bool m_started = false;
    std::atomic<bool> m_exiting{false};
    std::atomic<std::size_t> m_tasksTaken{0};
    ThreadOwner m_owner;
};
} // namespace Concurrency
