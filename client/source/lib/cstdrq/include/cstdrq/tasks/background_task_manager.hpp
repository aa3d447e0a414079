// TaskManager: the older of the engine's two task systems. Up to 16 background threads take
// reference-counted BackgroundTask objects from one list ordered by priority, and the main thread
// runs the tasks' main-thread parts when it calls tick. A typical task does its heavy work in
// doBackgroundTask on a worker and then queues itself for the main thread, where
// doMainThreadTask publishes the result. BgTaskManager (general work) and FileIOTaskManager (file
// loading) are the two process-wide instances; the main thread ticks them, so only the main thread
// ends them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/critical_section_mutex.hpp"
#include "cstdrq/init_singleton.hpp"
#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"

class BackgroundTask;

class TaskManager {
public:
    static constexpr int MAX_THREADS_NUM = 16;
    // The priority callers use.
    static constexpr int DEFAULT_PRIORITY = 64;

    class BackgroundThread;

    // Told on a worker before it takes its first task and after it has taken its last.
    class ThreadObserver : public SafeReferenceCountBase<StandardDeleter> {
    public:
        virtual ~ThreadObserver() = default;
        virtual void onThreadStart(BackgroundThread& thread) = 0;
        virtual void onThreadEnd(BackgroundThread& thread) = 0;
    };

    // One worker: its thread, its slot index and the task it runs (null between tasks).
    class StartGate;
    class BackgroundThread {
    public:
        // The worker's thread waits at `gate` before it does anything: the start that made it
        // lets it run once every worker of that start exists, or sends it away untouched.
        BackgroundThread(TaskManager& manager, int index, SmartPointer<ThreadObserver> observer,
                         std::shared_ptr<StartGate> gate);
        ~BackgroundThread(); // joins the thread
        BackgroundThread(const BackgroundThread&) = delete;
        BackgroundThread& operator=(const BackgroundThread&) = delete;

        // Starts the worker's thread: false when the system refused it (nothing runs then).
        bool start(const std::string& name);
        int index() const noexcept { return m_index; }
        TaskManager& manager() noexcept { return m_manager; }
        // The task being run, or null; safe from any thread.
        SmartPointer<BackgroundTask> currentTask() const;

    private:
        static void threadEntry(void* argument);
        void run();

        core::threading::Thread m_thread;
        int m_index;
        SmartPointer<BackgroundTask> m_currentTask;
        mutable ZQ::CriticalSectionMutex m_currentTaskMutex;
        TaskManager& m_manager;
        SmartPointer<ThreadObserver> m_observer;
        std::shared_ptr<StartGate> m_gate;
    };

    // Entries in descending priority (equal priorities in order of arrival), a semaphore counting
    // them, and a warning in the log each time the list grows by another step past its warning
    // size.
    class BackgroundTaskList {
    public:
        static constexpr int DEFAULT_WARNING_SIZE = 1000;
        static constexpr int DEFAULT_WARNING_STEP = 100;

        BackgroundTaskList() = default;
        BackgroundTaskList(const BackgroundTaskList&) = delete;
        BackgroundTaskList& operator=(const BackgroundTaskList&) = delete;

        // A null task is a stop token.
        void push(SmartPointer<BackgroundTask> task, int priority);
        // Waits for an entry and takes the first; null for a stop token. A task taken is added to
        // `inProgress` (when given) before the list is let go; `entry` (when given) receives the
        // number the list gave the entry as it was queued.
        SmartPointer<BackgroundTask> pull(std::atomic<int>* inProgress = nullptr, uint64_t* entry = nullptr);
        // Takes every queued entry that can be had without waiting: tasks are told they were
        // discarded, stop tokens are queued again (so no thread misses its stop).
        void discardPending(TaskManager& manager);
        void setWarningSize(int size, int step);
        int size() const;
        bool empty() const;
        // In one step: the tasks queued (stop tokens aside) plus `inProgress`, and the number the
        // next entry queued will get.
        int queuedOrInProgress(const std::atomic<int>& inProgress, uint64_t* nextEntry) const;

    private:
        struct Entry {
            int priority;
            // Numbers the entries in the order they were queued.
            uint64_t entry;
            SmartPointer<BackgroundTask> task;
        };

        std::list<Entry> list_;
        int m_count = 0;
        int m_warningSize = DEFAULT_WARNING_SIZE;
        int m_warningStep = DEFAULT_WARNING_STEP;
        int m_nextWarning = DEFAULT_WARNING_SIZE;
        uint64_t m_nextEntry = 0;
        mutable ZQ::CriticalSectionMutex m_mutex;
        core::concurrency::Semaphore m_semaphore;
    };

    // Which thread runs the manager's main-thread parts (its tick), and so which thread may end it
    // (an end ticks while it waits for the workers): the thread that owns a plain manager, or only
    // the main thread for the process-wide ones, which the main thread ticks.
    enum class MainThreadParts : uint8_t { OnTheOwnersThread, OnTheMainThread };

    explicit TaskManager(MainThreadParts mainThreadParts = MainThreadParts::OnTheOwnersThread);
    virtual ~TaskManager();
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    // Queues the task for the workers while the manager accepts tasks (not stopping, not shut
    // down), decided in the step that queues it, so shutdown finds every task it admitted. A
    // refused task is told it was discarded and the refusal is logged.
    void addBackgroundTask(SmartPointer<BackgroundTask> task, int priority = DEFAULT_PRIORITY);
    // Queues the task's main-thread part for the next tick, under the same rule.
    void addMainThreadTask(SmartPointer<BackgroundTask> task);
    // Main thread: runs the main-thread parts queued so far.
    void tick();

    // Starts `count` workers, counting each once its thread exists. False, with a line, while
    // stopAll is under way (from a task it runs, for one) or once the manager is shut down
    // (nothing is started), when the slots free at this moment cannot take `count` more (workers
    // told to stop keep theirs until the tick joins them; nothing is started), or when the system
    // refuses a thread (none after it is tried). A start that fails, or throws, starts nothing: the
    // workers it made are held before their first step, sent away and joined, so a later start asks
    // for the whole count again.
    bool startThreads(const std::string& name, int count, SmartPointer<ThreadObserver> observer = nullptr);
    bool startThreads(int count, SmartPointer<ThreadObserver> observer = nullptr);
    // Queues a stop token, behind the tasks of priority 64 and above, for each of `count` threads
    // not yet told to stop; a larger count (or a negative one) is said and cut to what there is.
    void stopThreads(int count);
    // Starts or stops threads until `count` are not told to stop; false as startThreads is.
    bool setNumberOfThreads(int count);
    // Main thread: stops accepting tasks, tells every thread to stop (discarding the queued tasks
    // first when asked) and, when asked, waits for them, asking running tasks to stop every 100 ms
    // when discarding. A stop that would wait, asked on a worker of this or another manager, on a
    // thread a worker may wait for, or off the thread that runs the main-thread parts, is refused
    // (see admitsEndHere): nothing changes.
    virtual void stopAll(bool discardPending = false, bool waitForThreads = true);
    // Once: stops the manager for good. Tasks still queued (those below priority 64, which the
    // threads leave behind their stop tokens) are told they were discarded. Refused where stopAll's
    // wait is (see admitsEndHere): nothing changes, and a later call shuts it down.
    void shutdown();
    // Main thread: returns once every task queued before the call has run and the workers have
    // finished their current tasks, whatever starts and stops come meanwhile (true): the workers it
    // waits for are those running when it is queued, one told to stop counts as there once it
    // leaves, and the tasks it waits for are those queued or running at the call, whichever worker
    // runs them. A task left behind stop tokens is run by a worker that stays or one started
    // meanwhile; when no worker is left to run it (every one has been told to stop and has left,
    // or there was none at the call), the call returns false, with such tasks still queued: they run
    // only if workers start again, and are told they were discarded at shut-down. False also when
    // such a task was discarded (stopAll), and during stopAll or after shut-down with tasks still
    // queued or running.
    bool waitForBackgroundTasks();

    void setWarningSize(int size, int step) { list_.setWarningSize(size, step); }
    int numPendingTasks() const { return list_.size(); }
    bool isPendingListEmpty() const { return list_.empty(); }
    int numTasksInProgress() const { return m_tasksInProgress.load(); }
    int numPendingOrInProgressTasks() const { return list_.size() + m_tasksInProgress.load(); }
    // Queued entries, tasks in progress or main-thread parts waiting for a tick.
    bool hasWorkToDo() const;
    // Main-thread parts waiting for a tick.
    int numMainThreadTasks() const;
    int numRunningThreads() const noexcept { return numRunningThreads_.load(); }
    int numUnstoppedThreads() const noexcept { return numUnstoppedThreads_.load(); }

    // Main thread, through the finisher a worker leaves: forgets and joins the worker.
    void onThreadFinished(int threadId);

protected:
    // The one decision of every end that waits for the workers (stopAll waiting for them, shutdown,
    // the destructor and the process-wide managers' last fini, which asks it in the step that finds
    // the fini the last), on the calling thread read once (Concurrency::endingThread). Refused with
    // an ERROR naming `where` on one of this manager's own workers, which the end would wait for for
    // ever; on a worker of another manager, which may be inside that manager's end waiting for a
    // worker of this one that is inside this end; on a thread a worker may be waiting for (a thread
    // of the task manager, a queued task or shared work), whose wait would never end while the end
    // waits for the worker; and off the main thread when the main thread runs the main-thread parts
    // (the end runs them as it waits). Admitted on the main thread, and on any other thread when the
    // owner's thread runs them.
    bool admitsEndHere(const char* where) const;

private:
    // Who asks for an end: one of this manager's workers, a worker of another manager, a thread
    // any worker may be waiting for, the main thread, or any other thread.
    enum class EndCaller : uint8_t { OwnWorker, AnotherManagersWorker, AwaitedThread, MainThread, PlainThread };
    EndCaller endCaller() const noexcept;

    friend class BackgroundThread;
    class ThreadFinisher;
    class CompletionBarrier;

    // What an add does with a task, read once under m_intakeMutex in the step that queues it: Open
    // queues it; Stopping (stopAll under way) and Closed (shut down, for good) refuse it. stopAll
    // and shutdown change it under the same lock before they take the queued tasks, so a task is
    // either queued before that or refused.
    enum class Intake : uint8_t { Open, Stopping, Closed };

    // Queues `task` by `queue` when the intake is Open, under the intake's lock; refuses it
    // otherwise.
    template <typename Queue>
    void admit(SmartPointer<BackgroundTask> task, const char* where, Queue&& queue);
    // Moves the intake from `from` to `to`; nothing when it is not at `from`.
    void moveIntake(Intake from, Intake to);
    // Closes the intake for good: true for the one call that closed it.
    bool close();
    // Called by a worker whose loop has ended.
    void threadEnded(BackgroundThread& thread);
    // Called by a worker as it takes its stop token: it leaves, and every barrier under way that
    // waits for it counts it as there, in one step under m_intakeMutex; when no worker stays, the
    // barriers still counting tasks give up.
    void workerLeaves(int index);
    // Called by a worker once the task it took (numbered `entry` in the list) has ended: it is no
    // longer in progress, and every barrier under way that counts it counts it down, in one step
    // under m_intakeMutex.
    void taskEnded(uint64_t entry);
    // Under m_intakeMutex: whether a worker is in a slot and has not taken its stop token.
    bool anyWorkerStaysLocked() const;
    void refuse(SmartPointer<BackgroundTask>& task, const char* where);
    // Under m_intakeMutex: the one decision whether a thread may start. True, said with a line
    // naming `where`, while stopAll is under way and once the manager is shut down.
    bool refusesThreads(const char* where) const;
    // Under m_intakeMutex, once refusesThreads has let the start through: starts and counts the
    // workers as startThreads says. A start the free slots cannot take (workers told to stop hold theirs until the tick
    // joins them) starts nothing: false, with a WARNING naming the counts and `where`.
    bool startLocked(const char* where, const std::string& name, int count, SmartPointer<ThreadObserver> observer);
    // Under m_intakeMutex: queues the stop tokens as stopThreads says.
    void stopLocked(int count);
    // At shut-down: tells every task still queued that it was discarded.
    void discardLeftovers();

    BackgroundTaskList list_;
    std::vector<SmartPointer<BackgroundTask>> m_mainThreadTasks;
    mutable ZQ::CriticalSectionMutex m_mainThreadMutex;
    // Workers whose thread exists and has not been joined, and those of them not yet told to stop.
    // Changed only under m_intakeMutex, with bgThreads_; read anywhere.
    std::atomic<int> numRunningThreads_{0};
    std::atomic<int> numUnstoppedThreads_{0};
    std::unique_ptr<BackgroundThread> bgThreads_[MAX_THREADS_NUM];
    // Under m_intakeMutex: whether the worker in a slot has taken its stop token (until the slot
    // is filled again), and the barriers under way (each held by its waitForBackgroundTasks).
    bool m_workerLeft[MAX_THREADS_NUM] = {};
    std::vector<CompletionBarrier*> m_barriers;
    std::atomic<int> m_tasksInProgress{0};
    Intake m_intake = Intake::Open;
    mutable ZQ::CriticalSectionMutex m_intakeMutex;
    // Signalled by each worker that ends, so that stopAll wakes for it instead of sleeping.
    core::concurrency::Event m_threadEnded{false};
    const MainThreadParts m_mainThreadParts;
};

class BackgroundTask : public SafeReferenceCountBase<StandardDeleter> {
public:
    explicit BackgroundTask(const char* name = "Unknown BackgroundTask") : m_name(name) {}
    virtual ~BackgroundTask() = default;

    // The background work, on a worker thread.
    virtual void doBackgroundTask(TaskManager& manager) = 0;
    // What a worker calls: doBackgroundTask.
    virtual void runBackgroundTask(TaskManager& manager, TaskManager::BackgroundThread& thread);
    // The main-thread part, run by tick; nothing by default.
    virtual void doMainThreadTask(TaskManager& manager);
    // Asks a long task to stop early: sets the flag it polls.
    virtual void requestStop();
    // Called when the task is dropped without running; nothing by default.
    virtual void onDiscarded(TaskManager& manager);

    const char* name() const noexcept { return m_name; }
    bool isStopRequested() const noexcept { return m_stopRequested.load(); }
    bool isRunning() const noexcept { return m_running.load(); }
    void setRunning(bool running) noexcept { m_running.store(running); }

protected:
    const char* m_name;

private:
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_running{false};
};

// A task made of plain functions: the background function runs on a worker, then, when there is
// a main-thread function, the task queues itself for the main thread, where that function runs.
class CStyleBackgroundTask : public BackgroundTask {
public:
    using Function = void (*)(void* argument, TaskManager& manager);

    CStyleBackgroundTask(Function backgroundFunction, void* backgroundArgument, Function mainThreadFunction,
                         void* mainThreadArgument);
    CStyleBackgroundTask(const char* name, Function backgroundFunction, void* backgroundArgument,
                         Function mainThreadFunction, void* mainThreadArgument);

    void doBackgroundTask(TaskManager& manager) override;
    void doMainThreadTask(TaskManager& manager) override;

private:
    Function m_backgroundFunction;
    void* m_backgroundArgument;
    Function m_mainThreadFunction;
    void* m_mainThreadArgument;
};

// A task made of two callables, each given the task's discarded flag; it always queues itself for
// the main thread after its background part.
class GeneralBackgroundTask : public BackgroundTask {
public:
    using Function = std::function<void(bool& discarded)>;

    GeneralBackgroundTask(Function backgroundFunction, Function mainThreadFunction);

    void doBackgroundTask(TaskManager& manager) override;
    void doMainThreadTask(TaskManager& manager) override;
    void onDiscarded(TaskManager& manager) override;
    bool isDiscarded() const noexcept { return m_discarded; }

private:
    Function m_backgroundFunction;
    Function m_mainThreadFunction;
    bool m_discarded = false;
};

// The general background task manager.
class BgTaskManager final : public InitSingleton<BgTaskManager>, public TaskManager {
public:
    explicit BgTaskManager(const Made& made) : InitSingleton(made), TaskManager(MainThreadParts::OnTheMainThread) {}

private:
    friend Singleton<BgTaskManager>;
    ~BgTaskManager() override = default;
    bool endWaitsForCallingThread() const override { return !admitsEndHere("fini"); }
    // No registry of objects that reach the manager: a task is handed the manager it runs on.
    void detachBorrowers() {}
};

// The background task manager of file loading.
class FileIOTaskManager final : public InitSingleton<FileIOTaskManager>, public TaskManager {
public:
    explicit FileIOTaskManager(const Made& made) : InitSingleton(made), TaskManager(MainThreadParts::OnTheMainThread) {}

private:
    friend Singleton<FileIOTaskManager>;
    ~FileIOTaskManager() override = default;
    bool endWaitsForCallingThread() const override { return !admitsEndHere("fini"); }
    // No registry of objects that reach the manager: a task is handed the manager it runs on.
    void detachBorrowers() {}
};
