#include "cstdrq/tasks/background_task_manager.hpp"

#include <algorithm>
#include <bitset>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/tasks/task_queue.hpp"
#include "xj/logger.hpp"

using core::threading::MainThreadTracker;

namespace {
// Waits between two requests to stop the running tasks while stopAll discards.
constexpr uint32_t STOP_REQUEST_INTERVAL_MS = 100;

// Numbers every background thread any manager starts, for its name.
std::atomic<int> s_threadNumber{0};

// The manager whose worker the calling thread is, while its loop runs.
thread_local const TaskManager* t_workerOf = nullptr;

template <typename... Args>
void logTaskManager(ZQ::LogLevel level, const char* format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "CStdRQ";
    ZQ::logPrintf(getAppLogger(), site, level, format, args...);
}

} // namespace

// Lets the workers in the slots it waits for wait for each other, each reaching it through one of
// its entries or leaving at its stop token, and counts the tasks queued or running when it was
// made (`before` numbers the first entry queued after that) down as they end: once every worker
// has come and every such task has ended, it releases them all and the main thread that queued it
// (true). Which workers it waits for, and what counts down, is decided with the start, stop, leave
// and task-end decisions, under the manager's intake lock; so is giving up (false) once no worker
// is left that could run the tasks still counted.
class TaskManager::CompletionBarrier final : public BackgroundTask {
public:
    CompletionBarrier(std::bitset<MAX_THREADS_NUM> waitsFor, uint64_t before, int tasks)
        : BackgroundTask("BackgroundCompletionBarrier"), m_waitsFor(waitsFor), m_before(before), m_tasks(tasks) {
        releaseIfDone();
    }

    void doBackgroundTask(TaskManager&) override {}

    void runBackgroundTask(TaskManager& manager, BackgroundThread& thread) override {
        switch (pass(thread.index())) {
        case Passed::Counted:
            break;
        case Passed::Released:
            return; // an entry left over once every worker waited for had come
        case Passed::NotWaitedFor:
            // A worker started after the barrier took an entry meant for one it waits for: the
            // entry goes back, and this worker waits with the others.
            manager.list_.push(SmartPointer<BackgroundTask>(this), INT_MIN);
            break;
        }
        m_event.wait(core::concurrency::INFINITE_WAIT);
    }

    // Counts the worker in `slot` as there (it reached an entry, or it leaves).
    enum class Passed : uint8_t { Counted, Released, NotWaitedFor };
    Passed pass(int slot) {
        const std::lock_guard lock(m_mutex);
        if (m_released)
            return Passed::Released;
        if (!m_waitsFor.test(static_cast<std::size_t>(slot)))
            return Passed::NotWaitedFor;
        m_waitsFor.reset(static_cast<std::size_t>(slot));
        releaseIfDone();
        return Passed::Counted;
    }

    // A task that ended (ran, or was discarded when `ran` is false), numbered `entry` when queued:
    // counted down when it was queued before the barrier was made.
    void taskEnded(uint64_t entry, bool ran) {
        if (entry >= m_before)
            return;
        const std::lock_guard lock(m_mutex);
        --m_tasks;
        m_allRan = m_allRan && ran;
        releaseIfDone();
    }

    // No worker is left that could run the tasks still counted: released, with false.
    void giveUp() {
        const std::lock_guard lock(m_mutex);
        if (m_released || m_tasks == 0)
            return;
        m_allRan = false;
        m_released = true;
        m_event.notify();
    }

    // Whether every task counted has run (false when some were discarded or left for good).
    bool waitForAll() {
        m_event.wait(core::concurrency::INFINITE_WAIT);
        const std::lock_guard lock(m_mutex);
        return m_allRan;
    }

private:
    // Under m_mutex (or while the barrier is being made).
    void releaseIfDone() {
        if (m_released || m_waitsFor.any() || m_tasks != 0)
            return;
        m_released = true;
        m_event.notify();
    }

    std::mutex m_mutex;
    std::bitset<MAX_THREADS_NUM> m_waitsFor;
    const uint64_t m_before;
    int m_tasks;
    bool m_allRan = true;
    bool m_released = false;
    core::concurrency::Event m_event{true};
};

// Left by a worker whose loop has ended: the main thread's next tick forgets and joins it.
class TaskManager::ThreadFinisher final : public BackgroundTask {
public:
    explicit ThreadFinisher(int threadIndex) : BackgroundTask("ThreadFinisher"), m_threadIndex(threadIndex) {}

    void doBackgroundTask(TaskManager&) override {}
    void doMainThreadTask(TaskManager& manager) override { manager.onThreadFinished(m_threadIndex); }

private:
    int m_threadIndex;
};

void BackgroundTask::runBackgroundTask(TaskManager& manager, TaskManager::BackgroundThread&) {
    doBackgroundTask(manager);
}

void BackgroundTask::doMainThreadTask(TaskManager&) {}

void BackgroundTask::requestStop() { m_stopRequested.store(true); }

void BackgroundTask::onDiscarded(TaskManager&) {}

CStyleBackgroundTask::CStyleBackgroundTask(Function backgroundFunction, void* backgroundArgument,
                                           Function mainThreadFunction, void* mainThreadArgument)
    : CStyleBackgroundTask("CStyleBackgroundTask", backgroundFunction, backgroundArgument, mainThreadFunction,
                           mainThreadArgument) {}

CStyleBackgroundTask::CStyleBackgroundTask(const char* name, Function backgroundFunction, void* backgroundArgument,
                                           Function mainThreadFunction, void* mainThreadArgument)
    : BackgroundTask(name), m_backgroundFunction(backgroundFunction), m_backgroundArgument(backgroundArgument),
      m_mainThreadFunction(mainThreadFunction), m_mainThreadArgument(mainThreadArgument) {}

void CStyleBackgroundTask::doBackgroundTask(TaskManager& manager) {
    if (m_backgroundFunction != nullptr)
        m_backgroundFunction(m_backgroundArgument, manager);
    if (m_mainThreadFunction != nullptr)
        manager.addMainThreadTask(SmartPointer<BackgroundTask>(this));
}

void CStyleBackgroundTask::doMainThreadTask(TaskManager& manager) {
    if (m_mainThreadFunction != nullptr)
        m_mainThreadFunction(m_mainThreadArgument, manager);
}

GeneralBackgroundTask::GeneralBackgroundTask(Function backgroundFunction, Function mainThreadFunction)
    : m_backgroundFunction(std::move(backgroundFunction)), m_mainThreadFunction(std::move(mainThreadFunction)) {}

void GeneralBackgroundTask::doBackgroundTask(TaskManager& manager) {
    m_backgroundFunction(m_discarded);
    manager.addMainThreadTask(SmartPointer<BackgroundTask>(this));
}

void GeneralBackgroundTask::doMainThreadTask(TaskManager&) { m_mainThreadFunction(m_discarded); }

void GeneralBackgroundTask::onDiscarded(TaskManager&) { m_discarded = true; }

// ---- The list ----

void TaskManager::BackgroundTaskList::push(SmartPointer<BackgroundTask> task, int priority) {
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(m_mutex);
        auto position = list_.end();
        while (position != list_.begin() && std::prev(position)->priority < priority)
            --position;
        list_.insert(position, Entry{priority, m_nextEntry++, std::move(task)});
        ++m_count;
        if (m_count >= m_nextWarning) {
            logTaskManager(ZQ::LogLevel::INFO,
                           "TaskManager::BackgroundTaskList::push: Task list has %d pending tasks. The warning size "
                           "is %d.\n",
                           m_count, m_warningSize);
            m_nextWarning += m_warningStep;
        }
    }
    m_semaphore.post();
}

SmartPointer<BackgroundTask> TaskManager::BackgroundTaskList::pull(std::atomic<int>* inProgress, uint64_t* entry) {
    const bool result = m_semaphore.wait(core::concurrency::INFINITE_WAIT);
    RQ_ASSERT_TEXT(result, "result != WAIT_FAILED");
    ZQ::CriticalSectionMutex::ScopedLock lock(m_mutex);
    RQ_ASSERT(!list_.empty());
    SmartPointer<BackgroundTask> task = std::move(list_.front().task);
    if (entry != nullptr)
        *entry = list_.front().entry;
    list_.pop_front();
    --m_count;
    if (m_count < m_warningSize && m_nextWarning != m_warningSize) {
        logTaskManager(ZQ::LogLevel::DEBUG,
                       "TaskManager::BackgroundTaskList::pull: Task list has returned to below the warning size.\n");
        m_nextWarning = m_warningSize;
    }
    // Counted while the list is still held, so that no moment shows the task neither queued nor
    // in progress.
    if (task && inProgress != nullptr)
        inProgress->fetch_add(1);
    return task;
}

void TaskManager::BackgroundTaskList::discardPending(TaskManager& manager) {
    std::vector<SmartPointer<BackgroundTask>> discarded;
    int stopTokens = 0;
    {
        // With the task-end decisions: a wait for the earlier tasks counts these down in the step
        // that takes them.
        ZQ::CriticalSectionMutex::ScopedLock intake(manager.m_intakeMutex);
        ZQ::CriticalSectionMutex::ScopedLock lock(m_mutex);
        while (!list_.empty() && m_semaphore.wait(0)) {
            SmartPointer<BackgroundTask> task = std::move(list_.front().task);
            const uint64_t entry = list_.front().entry;
            list_.pop_front();
            --m_count;
            if (task) {
                for (CompletionBarrier* barrier : manager.m_barriers)
                    barrier->taskEnded(entry, false);
                discarded.push_back(std::move(task));
            } else {
                ++stopTokens;
            }
        }
    }
    // Told outside the lock: a task may queue work of its own when it hears of it.
    for (SmartPointer<BackgroundTask>& task : discarded)
        task->onDiscarded(manager);
    for (int i = 0; i != stopTokens; ++i)
        push(nullptr, DEFAULT_PRIORITY);
}

void TaskManager::BackgroundTaskList::setWarningSize(int size, int step) {
    ZQ::CriticalSectionMutex::ScopedLock lock(m_mutex);
    m_warningSize = size;
    m_warningStep = step;
    m_nextWarning = size;
}

int TaskManager::BackgroundTaskList::size() const {
    ZQ::CriticalSectionMutex::ScopedLock lock(m_mutex);
    return m_count;
}

int TaskManager::BackgroundTaskList::queuedOrInProgress(const std::atomic<int>& inProgress, uint64_t* nextEntry) const {
    ZQ::CriticalSectionMutex::ScopedLock lock(m_mutex);
    *nextEntry = m_nextEntry;
    int tasks = inProgress.load();
    for (const Entry& entry : list_)
        tasks += entry.task ? 1 : 0;
    return tasks;
}

bool TaskManager::BackgroundTaskList::empty() const {
    ZQ::CriticalSectionMutex::ScopedLock lock(m_mutex);
    return list_.empty();
}

// ---- Workers ----

// Where the workers of one start wait until the start has made all of them: Run lets them work,
// Leave sends them away before they touch the manager. Shared by the start and its workers, so a
// worker still waking from the wait finds it whole after the start has returned.
class TaskManager::StartGate {
public:
    enum class Decision { Pending, Run, Leave };

    void decide(Decision decision) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_decision = decision;
        }
        m_decided.notify_all();
    }

    // True when the worker is to run.
    bool wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_decided.wait(lock, [this] { return m_decision != Decision::Pending; });
        switch (m_decision) {
        case Decision::Run:
            return true;
        case Decision::Leave:
        case Decision::Pending:
            return false;
        }
        return false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_decided;
    Decision m_decision = Decision::Pending;
};

TaskManager::BackgroundThread::BackgroundThread(TaskManager& manager, int index, SmartPointer<ThreadObserver> observer,
                                                std::shared_ptr<StartGate> gate)
    : m_index(index), m_manager(manager), m_observer(std::move(observer)), m_gate(std::move(gate)) {}

TaskManager::BackgroundThread::~BackgroundThread() { m_thread.join(); }

bool TaskManager::BackgroundThread::start(const std::string& name) {
    m_thread = core::threading::Thread(name.c_str(), &BackgroundThread::threadEntry, this, 0);
    return m_thread.isValid();
}

SmartPointer<BackgroundTask> TaskManager::BackgroundThread::currentTask() const {
    ZQ::CriticalSectionMutex::ScopedLock lock(m_currentTaskMutex);
    return m_currentTask;
}

void TaskManager::BackgroundThread::threadEntry(void* argument) { static_cast<BackgroundThread*>(argument)->run(); }

void TaskManager::BackgroundThread::run() {
    ZQ_GUARD;
    if (!m_gate->wait())
        return; // its start failed: this worker was never counted and leaves untouched
    t_workerOf = &m_manager;
    Concurrency::detail::markThreadOwner(Concurrency::ThreadOwner::BackgroundTaskManager);
    if (m_observer)
        m_observer->onThreadStart(*this);
    for (;;) {
        uint64_t entry = 0;
        SmartPointer<BackgroundTask> task = m_manager.list_.pull(&m_manager.m_tasksInProgress, &entry);
        if (!task) {
            m_manager.workerLeaves(m_index); // a stop token
            break;
        }
        {
            ZQ::CriticalSectionMutex::ScopedLock lock(m_currentTaskMutex);
            m_currentTask = task;
        }
        task->setRunning(true);
        task->runBackgroundTask(m_manager, *this);
        task->setRunning(false);
        {
            ZQ::CriticalSectionMutex::ScopedLock lock(m_currentTaskMutex);
            m_currentTask = nullptr;
        }
        task = nullptr;
        m_manager.taskEnded(entry);
    }
    if (m_observer)
        m_observer->onThreadEnd(*this);
    t_workerOf = nullptr;
    m_manager.threadEnded(*this);
}

// ---- The manager ----

TaskManager::TaskManager(MainThreadParts mainThreadParts) : m_mainThreadParts(mainThreadParts) {}

TaskManager::~TaskManager() {
    // A destructor cannot be refused: a manager destroyed where its end is refused (by one of its
    // own workers, which would free what that worker still runs in; on a thread its workers may
    // wait for, which would join them for ever) is a fault of its owner.
    const bool admitted = admitsEndHere("~TaskManager");
    RQ_ASSERT_TEXT(admitted, "a task manager is destroyed only on a thread where its end is admitted");
    shutdown();
}

TaskManager::EndCaller TaskManager::endCaller() const noexcept {
    switch (Concurrency::endingThread()) {
    case Concurrency::EndingThread::BackgroundWorker:
        return t_workerOf == this ? EndCaller::OwnWorker : EndCaller::AnotherManagersWorker;
    case Concurrency::EndingThread::TaskManagerThread:
    case Concurrency::EndingThread::AwaitedWork:
        return EndCaller::AwaitedThread;
    case Concurrency::EndingThread::MainThread:
        return EndCaller::MainThread;
    case Concurrency::EndingThread::PlainThread:
        return EndCaller::PlainThread;
    }
    return EndCaller::AwaitedThread;
}

bool TaskManager::admitsEndHere(const char* where) const {
    switch (endCaller()) {
    case EndCaller::MainThread:
        return true;
    case EndCaller::PlainThread:
        switch (m_mainThreadParts) {
        case MainThreadParts::OnTheOwnersThread:
            return true;
        case MainThreadParts::OnTheMainThread:
            logTaskManager(ZQ::LogLevel::ERROR,
                           "TaskManager::%s called off the main thread, where the end would run the manager's "
                           "main-thread parts; refused\n",
                           where);
            return false;
        }
        return false;
    case EndCaller::AnotherManagersWorker:
        logTaskManager(ZQ::LogLevel::ERROR,
                       "TaskManager::%s called from a worker of another task manager, which may be inside that "
                       "manager's end, waiting for this manager's workers; refused\n",
                       where);
        return false;
    case EndCaller::OwnWorker:
        logTaskManager(ZQ::LogLevel::ERROR,
                       "TaskManager::%s called from one of the manager's own background tasks, whose thread it would "
                       "wait for; refused\n",
                       where);
        return false;
    case EndCaller::AwaitedThread:
        logTaskManager(ZQ::LogLevel::ERROR,
                       "TaskManager::%s called on a thread the manager's workers may wait for (a thread of the task "
                       "manager, a queued task or shared work); refused\n",
                       where);
        return false;
    }
    return false;
}

void TaskManager::shutdown() {
    ZQ_GUARD;
    if (!admitsEndHere("shutdown"))
        return;
    if (close()) {
        stopAll(false, true);
        discardLeftovers();
    }
}

void TaskManager::discardLeftovers() {
    // The threads stop at their stop tokens, queued at priority 64: tasks of lower priority are
    // still queued, and a manager that is shut down never runs them. They hear of it as refused
    // tasks do, instead of being released unseen.
    list_.discardPending(*this);
}

template <typename Queue>
void TaskManager::admit(SmartPointer<BackgroundTask> task, const char* where, Queue&& queue) {
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(m_intakeMutex);
        switch (m_intake) {
        case Intake::Open:
            queue(std::move(task));
            return;
        case Intake::Stopping:
        case Intake::Closed:
            break;
        }
    }
    // Told outside the lock: a task may add work of its own when it hears of it.
    refuse(task, where);
}

void TaskManager::moveIntake(Intake from, Intake to) {
    ZQ::CriticalSectionMutex::ScopedLock lock(m_intakeMutex);
    if (m_intake == from)
        m_intake = to;
}

bool TaskManager::close() {
    ZQ::CriticalSectionMutex::ScopedLock lock(m_intakeMutex);
    switch (m_intake) {
    case Intake::Open:
    case Intake::Stopping:
        m_intake = Intake::Closed;
        return true;
    case Intake::Closed:
        return false;
    }
    return false;
}

void TaskManager::refuse(SmartPointer<BackgroundTask>& task, const char* where) {
    // Work dropped here would otherwise vanish unseen: the task hears of it, and so does the log.
    logTaskManager(ZQ::LogLevel::WARNING, "TaskManager::%s: the manager does not accept tasks; '%s' is discarded\n",
                   where, task->name());
    task->onDiscarded(*this);
}

void TaskManager::addBackgroundTask(SmartPointer<BackgroundTask> task, int priority) {
    ZQ_GUARD;
    if (!task)
        return;
    admit(std::move(task), "addBackgroundTask",
          [this, priority](SmartPointer<BackgroundTask> admitted) { list_.push(std::move(admitted), priority); });
}

void TaskManager::addMainThreadTask(SmartPointer<BackgroundTask> task) {
    ZQ_GUARD;
    if (!task)
        return;
    admit(std::move(task), "addMainThreadTask", [this](SmartPointer<BackgroundTask> admitted) {
        ZQ::CriticalSectionMutex::ScopedLock lock(m_mainThreadMutex);
        m_mainThreadTasks.push_back(std::move(admitted));
    });
}

void TaskManager::tick() {
    ZQ_GUARD;
    // Taken into this call's own list: a main-thread part that ticks again (a stopAll waiting for
    // the workers, for one) runs the parts queued since, never this list under this call.
    std::vector<SmartPointer<BackgroundTask>> processing;
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(m_mainThreadMutex);
        processing.swap(m_mainThreadTasks);
    }
    for (SmartPointer<BackgroundTask>& task : processing)
        task->doMainThreadTask(*this);
}

bool TaskManager::hasWorkToDo() const {
    if (!list_.empty() || m_tasksInProgress.load() != 0)
        return true;
    ZQ::CriticalSectionMutex::ScopedLock lock(m_mainThreadMutex);
    return !m_mainThreadTasks.empty();
}

int TaskManager::numMainThreadTasks() const {
    ZQ::CriticalSectionMutex::ScopedLock lock(m_mainThreadMutex);
    return static_cast<int>(m_mainThreadTasks.size());
}

bool TaskManager::refusesThreads(const char* where) const {
    switch (m_intake) {
    case Intake::Open:
        return false;
    case Intake::Stopping:
        // stopAll has told every thread to stop and waits for them all: one started now would be
        // waited for without ever being told.
        logTaskManager(ZQ::LogLevel::WARNING, "TaskManager::%s: the manager is stopping; no thread is started\n",
                       where);
        return true;
    case Intake::Closed:
        logTaskManager(ZQ::LogLevel::WARNING, "TaskManager::%s: the manager is shut down; no thread is started\n",
                       where);
        return true;
    }
    return true;
}

bool TaskManager::startThreads(const std::string& name, int numThreads, SmartPointer<ThreadObserver> observer) {
    ZQ_GUARD;
    // Held throughout, so that a stop or shutdown either comes first and this starts nothing, or
    // comes after and finds every thread this started counted.
    ZQ::CriticalSectionMutex::ScopedLock lock(m_intakeMutex);
    if (refusesThreads("startThreads"))
        return false;
    return startLocked("startThreads", name, numThreads, std::move(observer));
}

bool TaskManager::startLocked(const char* where, const std::string& name, int numThreads,
                              SmartPointer<ThreadObserver> observer) {
    // Decided on the counts under the lock: a worker told to stop keeps its slot until the main
    // thread's tick has joined it, so stops and starts between two ticks can ask for more slots
    // than are free. Such a start starts nothing and says so; a later one, after the tick, can.
    const int taken = numRunningThreads_.load();
    if (numThreads > MAX_THREADS_NUM - taken) {
        logTaskManager(ZQ::LogLevel::WARNING,
                       "TaskManager::%s: %d more threads asked for, %d of %d slots taken (%d workers not told to "
                       "stop, the others leave and are joined at the next tick); no thread is started\n",
                       where, numThreads, taken, MAX_THREADS_NUM, numUnstoppedThreads_.load());
        return false;
    }
    if (numThreads <= 0)
        return true;
    // The workers are made held at a gate and placed and counted only once all of them exist: a
    // thread the system refuses (its start has said so) or a throw on the way sends the ones made
    // away before their first step and joins them, so a failed start leaves the manager as it was.
    const auto gate = std::make_shared<StartGate>();
    std::vector<std::unique_ptr<BackgroundThread>> made;
    made.reserve(static_cast<std::size_t>(numThreads));
    struct SendAwayUnlessStarted {
        StartGate& gate;
        std::vector<std::unique_ptr<BackgroundThread>>& made;
        bool started = false;
        ~SendAwayUnlessStarted() {
            if (started)
                return;
            gate.decide(StartGate::Decision::Leave);
            made.clear(); // joins each
        }
    } sendAway{*gate, made};
    // Threads end in any order, so new ones take the first free slots, wherever they are.
    int newThreadId = 0;
    for (int i = 0; i < numThreads; ++i, ++newThreadId) {
        while (newThreadId < MAX_THREADS_NUM && bgThreads_[newThreadId] != nullptr)
            ++newThreadId;
        RQ_ASSERT_TEXT(newThreadId < MAX_THREADS_NUM && bgThreads_[newThreadId] == nullptr,
                       "bgThreads_[ newThreadId ] == nullptr");
        const std::string threadName = fmt::format("{} ({})", name, s_threadNumber.fetch_add(1));
        auto worker = std::make_unique<BackgroundThread>(*this, newThreadId, observer, gate);
        if (!worker->start(threadName))
            return false;
        made.push_back(std::move(worker)); // room reserved: cannot throw
    }
    // Nothing below can fail.
    for (std::unique_ptr<BackgroundThread>& worker : made) {
        const int slot = worker->index();
        bgThreads_[slot] = std::move(worker);
        m_workerLeft[slot] = false;
        ++numRunningThreads_;
        ++numUnstoppedThreads_;
    }
    sendAway.started = true;
    gate->decide(StartGate::Decision::Run);
    return true;
}

bool TaskManager::startThreads(int count, SmartPointer<ThreadObserver> observer) {
    return startThreads("BG Task", count, std::move(observer));
}

void TaskManager::stopThreads(int count) {
    ZQ_GUARD;
    ZQ::CriticalSectionMutex::ScopedLock lock(m_intakeMutex);
    stopLocked(count);
}

void TaskManager::stopLocked(int count) {
    // Only threads not yet told to stop can be: each is told once, by one token.
    const int unstopped = numUnstoppedThreads_.load();
    const int stopping = std::clamp(count, 0, unstopped);
    if (stopping != count)
        logTaskManager(ZQ::LogLevel::WARNING,
                       "TaskManager::stopThreads: asked to stop %d threads, %d not told to stop yet; stopping %d\n",
                       count, unstopped, stopping);
    numUnstoppedThreads_.store(unstopped - stopping);
    for (int i = 0; i < stopping; ++i)
        list_.push(nullptr, DEFAULT_PRIORITY);
}

bool TaskManager::setNumberOfThreads(int count) {
    ZQ_GUARD;
    ZQ::CriticalSectionMutex::ScopedLock lock(m_intakeMutex);
    if (refusesThreads("setNumberOfThreads"))
        return false;
    const int unstopped = numUnstoppedThreads_.load();
    if (count > unstopped)
        return startLocked("setNumberOfThreads", fmt::format("TaskManager::setNumberOfThreads: {}", count),
                           count - unstopped, nullptr);
    if (count < unstopped)
        stopLocked(unstopped - count);
    return true;
}

void TaskManager::threadEnded(BackgroundThread& thread) {
    {
        // Straight into the list, whatever the manager accepts: the main thread must join it.
        ZQ::CriticalSectionMutex::ScopedLock lock(m_mainThreadMutex);
        m_mainThreadTasks.push_back(SmartPointer<BackgroundTask>(new ThreadFinisher(thread.index())));
    }
    m_threadEnded.notify();
}

void TaskManager::taskEnded(uint64_t entry) {
    ZQ::CriticalSectionMutex::ScopedLock lock(m_intakeMutex);
    const int prevCount = m_tasksInProgress.fetch_sub(1);
    RQ_ASSERT(prevCount > 0);
    for (CompletionBarrier* barrier : m_barriers)
        barrier->taskEnded(entry, true);
}

bool TaskManager::anyWorkerStaysLocked() const {
    for (int i = 0; i != MAX_THREADS_NUM; ++i) {
        if (bgThreads_[i] != nullptr && !m_workerLeft[i])
            return true;
    }
    return false;
}

void TaskManager::workerLeaves(int index) {
    ZQ::CriticalSectionMutex::ScopedLock lock(m_intakeMutex);
    m_workerLeft[index] = true;
    // Tasks queued behind the stop tokens stay counted: a worker that stays (or one started
    // since) runs them before it comes to the barrier. With none left, nothing will run them.
    const bool noneStays = !anyWorkerStaysLocked();
    for (CompletionBarrier* barrier : m_barriers) {
        barrier->pass(index);
        if (noneStays)
            barrier->giveUp();
    }
}

void TaskManager::onThreadFinished(int threadId) {
    ZQ_GUARD;
    std::unique_ptr<BackgroundThread> finished;
    int remaining = 0;
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(m_intakeMutex);
        RQ_ASSERT_TEXT(bgThreads_[threadId] != nullptr, "bgThreads_[ threadId ] != nullptr");
        finished = std::move(bgThreads_[threadId]);
        remaining = --numRunningThreads_;
    }
    // Joined outside the lock: the worker has left its loop, but its thread may still be ending.
    finished.reset();
    logTaskManager(ZQ::LogLevel::TRACE, "TaskManager::onThreadFinished: Thread finished. %d remaining\n", remaining);
}

void TaskManager::stopAll(bool discardPending, bool waitForThreads) {
    ZQ_GUARD;
    if (waitForThreads && !admitsEndHere("stopAll"))
        return;
    // Refuses new tasks from here on, unless shut down already (which stays).
    moveIntake(Intake::Open, Intake::Stopping);
    if (discardPending)
        list_.discardPending(*this);
    {
        // Every worker not told yet, counted under the lock (no start comes in while Stopping).
        ZQ::CriticalSectionMutex::ScopedLock lock(m_intakeMutex);
        stopLocked(numUnstoppedThreads_.load());
    }
    if (waitForThreads && numRunningThreads_ > 0) {
        logTaskManager(ZQ::LogLevel::TRACE, "TaskManager::stopAll: Waiting for threads: %d\n",
                       numRunningThreads_.load());
        tick();
        while (numRunningThreads_ > 0) {
            if (discardPending && m_tasksInProgress.load() > 0) {
                for (const std::unique_ptr<BackgroundThread>& thread : bgThreads_) {
                    if (thread == nullptr)
                        continue;
                    if (SmartPointer<BackgroundTask> task = thread->currentTask())
                        task->requestStop();
                }
            }
            // Wakes early when a worker ends; otherwise asks again after the interval.
            m_threadEnded.wait(STOP_REQUEST_INTERVAL_MS);
            tick();
        }
    }
    if (discardPending)
        list_.discardPending(*this);
    tick();
    moveIntake(Intake::Stopping, Intake::Open);
}

bool TaskManager::waitForBackgroundTasks() {
    ZQ_GUARD;
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    SmartPointer<CompletionBarrier> barrier;
    {
        // Decided with every start, stop, leave and task end: each worker that has not left reaches
        // an entry (behind every task queued before) or leaves at its stop token, which counts it
        // as there; the tasks queued or running now are counted down as they end.
        ZQ::CriticalSectionMutex::ScopedLock lock(m_intakeMutex);
        uint64_t before = 0;
        const int tasks = list_.queuedOrInProgress(m_tasksInProgress, &before);
        switch (m_intake) {
        case Intake::Open:
            break;
        case Intake::Stopping:
        case Intake::Closed:
            // Its workers are told to stop and the queued tasks are left or discarded.
            return tasks == 0;
        }
        std::bitset<MAX_THREADS_NUM> waitsFor;
        for (int i = 0; i != MAX_THREADS_NUM; ++i)
            waitsFor.set(static_cast<std::size_t>(i), bgThreads_[i] != nullptr && !m_workerLeft[i]);
        if (waitsFor.none())
            return tasks == 0; // no worker to run what is queued
        barrier = SmartPointer<CompletionBarrier>(new CompletionBarrier(waitsFor, before, tasks));
        m_barriers.push_back(barrier.get());
        for (std::size_t i = 0; i != waitsFor.count(); ++i)
            list_.push(SmartPointer<BackgroundTask>(barrier), INT_MIN);
    }
    const bool allRan = barrier->waitForAll();
    ZQ::CriticalSectionMutex::ScopedLock lock(m_intakeMutex);
    m_barriers.erase(std::find(m_barriers.begin(), m_barriers.end(), barrier.get()));
    return allRan;
}
