#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/tasks/task_graph.hpp"
#include "cstdrq/tasks/task_manager.hpp"
#include "cstdrq_test_support.hpp"
#include "testing/process_watch.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace task_graph_tests {

using namespace Concurrency;
using core::concurrency::Event;
using core::concurrency::INFINITE_WAIT;

namespace {
// Long enough for any machine; only reached when something is broken.
constexpr uint32_t BOUND_MS = 10000;

void doNothing(TaskContext&) {}

bool becomesTrue(const std::function<bool()>& condition) { return meshfold::testing::eventually(condition, BOUND_MS); }

// Every test here runs with the process-wide task manager.
class ConcurrencyTaskGraph : public testing::Test {
protected:
    void SetUp() override { initTaskManager(false); }
    void TearDown() override { finiTaskManager(); }
};

struct Sequence {
    std::atomic<int> next{0};
    int at[4] = {-1, -1, -1, -1};
};
struct Step {
    Sequence* sequence;
    int slot;
};
void stamp(TaskContext& context) {
    const Step& step = *static_cast<const Step*>(context.userData);
    step.sequence->at[step.slot] = step.sequence->next.fetch_add(1);
}

TEST_F(ConcurrencyTaskGraph, AnEmptyGraphCompletes) {
    TaskGraph graph(QueueType::Immediate);
    graph.reset(4);
    EXPECT_TRUE(graph.isEmpty());
    Promise promise = graph.executeAsync();
    EXPECT_TRUE(promise.isValid());
    EXPECT_TRUE(promise.wait(BOUND_MS));
    EXPECT_FALSE(promise.isValid());
}

TEST_F(ConcurrencyTaskGraph, TasksRunBeforeTheRootAndAfterTheirDependency) {
    TaskGraph graph(QueueType::Background);
    Sequence sequence;
    Step steps[4] = {{&sequence, 0}, {&sequence, 1}, {&sequence, 2}, {&sequence, 3}};
    for (int round = 0; round != 2; ++round) { // a graph is reused after reset
        SCOPED_TRACE(round);
        sequence.next = 0;
        graph.reset(8);
        const std::size_t a = graph.addTask(stamp, &steps[0]);
        graph.addTask(stamp, &steps[1]);
        graph.addTask(stamp, &steps[2]);
        graph.addTask(stamp, &steps[3], 0, a); // waits for `a`
        EXPECT_FALSE(graph.isEmpty());
        Promise promise = graph.executeAsync();
        ASSERT_TRUE(promise.wait(BOUND_MS));
        EXPECT_EQ(sequence.next.load(), 4);
        for (const int at : sequence.at)
            EXPECT_GE(at, 0);
        EXPECT_GT(sequence.at[3], sequence.at[0]);
    }
}

// Each of 100 tasks checks, when it runs, that every task it depends on has finished.
struct Node {
    std::vector<std::size_t> dependencies;
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
    std::atomic<uint32_t> thread{0};
};
struct Dag {
    std::vector<Node> nodes;
    std::atomic<int> violations{0};
};
struct NodeRef {
    Dag* dag;
    std::size_t index;
};
void runNode(TaskContext& context) {
    const NodeRef& ref = *static_cast<const NodeRef*>(context.userData);
    Node& node = ref.dag->nodes[ref.index];
    for (const std::size_t dependency : node.dependencies)
        if (!ref.dag->nodes[dependency].finished.load(std::memory_order_acquire))
            ref.dag->violations.fetch_add(1);
    node.runs.fetch_add(1);
    node.thread = core::threading::getCurrentThreadId();
    // A little work, so that several workers get a share.
    volatile uint64_t sink = 0;
    for (int i = 0; i != 20000; ++i)
        sink = sink + static_cast<uint64_t>(i);
    node.finished.store(true, std::memory_order_release);
}

TEST_F(ConcurrencyTaskGraph, AHundredTasksRunOnceEachAfterTheirDependencies) {
    constexpr std::size_t COUNT = 100;
    Dag dag;
    dag.nodes = std::vector<Node>(COUNT);
    std::vector<NodeRef> refs;
    for (std::size_t i = 0; i != COUNT; ++i)
        refs.push_back(NodeRef{&dag, i});

    TaskGraph graph(QueueType::Immediate);
    graph.reset(COUNT + 1);
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i != COUNT; ++i)
        indices.push_back(graph.addTask(runNode, &refs[i]));
    // Each task depends on up to three earlier ones, picked by a fixed generator.
    uint32_t seed = 12345;
    for (std::size_t i = 1; i != COUNT; ++i) {
        std::set<std::size_t> picked;
        for (int k = 0; k != 3; ++k) {
            seed = seed * 1664525u + 1013904223u;
            picked.insert((seed >> 8) % i);
        }
        for (const std::size_t dependency : picked) {
            dag.nodes[i].dependencies.push_back(dependency);
            graph.taskDependsOn(indices[i], indices[dependency]);
        }
    }
    Promise promise = graph.executeAsync();
    ASSERT_TRUE(promise.wait(BOUND_MS));

    std::set<uint32_t> threads;
    for (const Node& node : dag.nodes) {
        EXPECT_EQ(node.runs.load(), 1);
        threads.insert(node.thread.load());
    }
    EXPECT_EQ(dag.violations.load(), 0);
    EXPECT_GE(threads.size(), 1u);
    EXPECT_LE(threads.size(), getThreadCount(QueueType::Immediate));
}

// Running members add tasks to their graph, one alone or several at once (each first waits, within
// a bound, until all have started, so their additions overlap); the root waits for every task added.
TEST_F(ConcurrencyTaskGraph, RunningTasksAddTasksToTheirGraph) {
    struct Shared {
        int adders = 0;
        int childrenEach = 0;
        std::atomic<int> arrived{0};
        std::atomic<int> children{0};
    };
    const struct {
        int adders;
        int childrenEach;
    } cases[] = {{1, 3}, {2, 200}, {4, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.adders);
        Shared shared;
        shared.adders = c.adders;
        shared.childrenEach = c.childrenEach;
        TaskGraph graph(QueueType::Immediate);
        graph.reset(8);
        for (int adder = 0; adder != c.adders; ++adder)
            graph.addTask(
                [](TaskContext& context) {
                    Shared& shared = *static_cast<Shared*>(context.userData);
                    shared.arrived.fetch_add(1);
                    meshfold::testing::eventually([&] { return shared.arrived.load() == shared.adders; }, BOUND_MS);
                    // The adding task still holds the root back, so the root waits for the new ones too.
                    for (int i = 0; i != shared.childrenEach; ++i)
                        EXPECT_NE(
                            context.graph.addTask(
                                [](TaskContext& child) { static_cast<Shared*>(child.userData)->children.fetch_add(1); },
                                context.userData),
                            TaskGraph::npos);
                },
                &shared);
        Promise promise = graph.executeAsync();
        ASSERT_TRUE(promise.wait(BOUND_MS));
        EXPECT_EQ(shared.children.load(), c.adders * c.childrenEach);
    }
}

// The owner lets a submitted graph go (destroys it, or starts it over) while one of its tasks
// runs and another still waits for it: both reach the graph no more, their additions are refused
// and touch nothing, and a graph started over keeps only its own tasks.
struct LetGo {
    Event entered{true};
    Event release{true};
    std::atomic<int> refused{0};
    std::atomic<int> done{0};
};
void addAfterLetGo(TaskContext& context) {
    LetGo& run = *static_cast<LetGo*>(context.userData);
    run.entered.notify();
    run.release.wait(BOUND_MS);
    run.refused.fetch_add((context.graph.addTask(doNothing, nullptr) == TaskGraph::npos ? 1 : 0) +
                          (context.graph.addDependencyNode() == TaskGraph::npos ? 1 : 0));
    run.done.fetch_add(1);
}

TEST_F(ConcurrencyTaskGraph, TasksOfAGraphLetGoWhileTheyRunReachItNoMore) {
    for (const bool startedOver : {false, true}) {
        SCOPED_TRACE(startedOver ? "started over" : "destroyed");
        LetGo run;
        auto graph = std::make_unique<TaskGraph>(QueueType::Background);
        graph->reset(4);
        const std::size_t first = graph->addTask(addAfterLetGo, &run);
        graph->addTask(addAfterLetGo, &run, 0, first); // runs after the first
        Promise promise = graph->executeAsync();
        ASSERT_TRUE(run.entered.wait(BOUND_MS));
        EXPECT_FALSE(promise.wait(0));
        if (startedOver) {
            graph->reset(4);
        } else {
            graph.reset();
        }
        run.release.notify();
        ASSERT_TRUE(becomesTrue([&] { return run.done.load() == 2; }));
        EXPECT_EQ(run.refused.load(), 4);
        EXPECT_TRUE(promise.wait(BOUND_MS));
        if (startedOver) {
            EXPECT_TRUE(graph->isEmpty());
        }
    }
}

// A full graph refuses further tasks, whether its owner adds them before submission or a running
// task of it after: npos and one WARNING, never the end of the process.
struct FullGraph {
    std::size_t added = 0;
    bool refused = false;
};
void fillFromInside(TaskContext& context) {
    FullGraph& full = *static_cast<FullGraph*>(context.userData);
    while (context.graph.addTask(doNothing, nullptr) != TaskGraph::npos)
        ++full.added;
    full.refused = context.graph.addDependencyNode() == TaskGraph::npos;
}

TEST_F(ConcurrencyTaskGraph, AFullGraphRefusesFurtherTasksWithALine) {
    for (const bool submitted : {false, true}) {
        SCOPED_TRACE(submitted ? "a running task adds" : "the owner adds");
        cstdrq_test::LogCapture log;
        FullGraph full;
        TaskGraph graph(QueueType::Background);
        graph.reset(8);
        if (submitted) {
            graph.addTask(fillFromInside, &full);
            ASSERT_TRUE(graph.executeAsync().wait(BOUND_MS));
        } else {
            while (graph.addTask(doNothing, nullptr) != TaskGraph::npos)
                ++full.added;
            full.refused = graph.addDependencyNode() == TaskGraph::npos;
            ASSERT_TRUE(graph.executeAsync().wait(BOUND_MS));
        }
        // The root, the adding task when there is one, and what was added.
        EXPECT_EQ(full.added, TaskGraph::MAX_TASKS - (submitted ? 2 : 1));
        EXPECT_TRUE(full.refused);
        EXPECT_THAT(log.lines(), testing::Contains(testing::HasSubstr("further tasks are refused")));
    }
}

// Every index the graph's link step did not hand out or cannot link is refused with an ERROR,
// never fatal, whoever names it: an addition by the owner or by a running task answers npos and
// makes no task, and the graph runs what it holds; a link by the owner before submission leaves
// the graph unsubmitted (its promise null), after submission it is refused and the graph runs.
struct BadLinks {
    static constexpr std::size_t A = 1;
    static constexpr std::size_t B = 2;
    static constexpr std::size_t PAST = 99;
    static constexpr std::size_t NPOS = TaskGraph::npos;
    struct Link {
        std::size_t dependent;
        std::size_t dependency;
        const char* refusal;
    };
    // Additions (the new task between `dependent` and `dependency`; npos as dependency means none).
    static constexpr Link additions[] = {
        {NPOS, NPOS, "a dependent the graph never handed out"},
        {PAST, NPOS, "a dependent the graph never handed out"},
        {A, 0, "the root as a dependency"},
        {A, PAST, "a dependency the graph never handed out"},
        {A, A, "one task named as both the new task's dependent and its dependency"},
        {0, 0, "the root as a dependency"},
    };
    // Links between two tasks of the graph.
    static constexpr Link links[] = {
        {A, NPOS, "a dependency the graph never handed out"},
        {NPOS, A, "a dependent the graph never handed out"},
        {A, PAST, "a dependency the graph never handed out"},
        {PAST, A, "a dependent the graph never handed out"},
        {A, 0, "the root as a dependency"},
        {A, A, "a task as its own dependency"},
    };

    std::atomic<int> ran{0};
    std::atomic<int> added{0};
    std::size_t answers[std::size(additions)] = {};

    static void count(TaskContext& context) { static_cast<BadLinks*>(context.userData)->ran.fetch_add(1); }
    // A running task of the graph (at A) makes every bad addition, then a good one.
    static void addFromInside(TaskContext& context) {
        auto& bad = *static_cast<BadLinks*>(context.userData);
        bad.ran.fetch_add(1);
        for (std::size_t i = 0; i != std::size(additions); ++i)
            bad.answers[i] = context.graph.addTask(count, &bad, additions[i].dependent, additions[i].dependency);
        if (context.graph.addTask(count, &bad) != TaskGraph::npos)
            bad.added.fetch_add(1);
    }
};

TEST_F(ConcurrencyTaskGraph, LinksTheGraphCannotMakeAreRefusedWithALine) {
    const auto refusedLine = [](const cstdrq_test::LogCapture& log, const char* step, const char* refusal) {
        for (const std::string& line : log.lines())
            if (line.starts_with("ERROR|[Other] TaskGraph::") && line.find(step) != std::string::npos &&
                line.find(refusal) != std::string::npos && line.find("refused, nothing linked") != std::string::npos)
                return true;
        return false;
    };
    for (const BadLinks::Link& link : BadLinks::additions) {
        SCOPED_TRACE(testing::Message() << "owner adds between " << link.dependent << " and " << link.dependency);
        cstdrq_test::LogCapture log;
        BadLinks bad;
        TaskGraph graph(QueueType::Background);
        graph.reset(8);
        ASSERT_EQ(graph.addTask(BadLinks::count, &bad), BadLinks::A);
        ASSERT_EQ(graph.addTask(BadLinks::count, &bad), BadLinks::B);
        EXPECT_EQ(graph.addTask(BadLinks::count, &bad, link.dependent, link.dependency), TaskGraph::npos);
        EXPECT_TRUE(refusedLine(log, "addTask", link.refusal));
        EXPECT_TRUE(graph.executeAsync().wait(BOUND_MS));
        EXPECT_EQ(bad.ran.load(), 2);
    }
    {
        SCOPED_TRACE("a running task adds");
        cstdrq_test::LogCapture log;
        BadLinks bad;
        TaskGraph graph(QueueType::Background);
        graph.reset(8);
        ASSERT_EQ(graph.addTask(BadLinks::addFromInside, &bad), BadLinks::A);
        EXPECT_TRUE(graph.executeAsync().wait(BOUND_MS));
        for (std::size_t i = 0; i != std::size(BadLinks::additions); ++i) {
            EXPECT_EQ(bad.answers[i], TaskGraph::npos) << i;
            EXPECT_TRUE(refusedLine(log, "addTask", BadLinks::additions[i].refusal)) << i;
        }
        EXPECT_EQ(bad.added.load(), 1);
        EXPECT_EQ(bad.ran.load(), 2); // the adder and its good addition
    }
    for (const bool submitted : {false, true}) {
        for (const BadLinks::Link& link : BadLinks::links) {
            SCOPED_TRACE(testing::Message() << (submitted ? "after" : "before") << " submission, owner links "
                                            << link.dependent << " to " << link.dependency);
            cstdrq_test::LogCapture log;
            BadLinks bad;
            TaskGraph graph(QueueType::Background);
            graph.reset(8);
            ASSERT_EQ(graph.addTask(BadLinks::count, &bad), BadLinks::A);
            ASSERT_EQ(graph.addTask(BadLinks::count, &bad), BadLinks::B);
            if (submitted) {
                Promise promise = graph.executeAsync();
                graph.taskDependsOn(link.dependent, link.dependency);
                EXPECT_TRUE(promise.wait(BOUND_MS));
                EXPECT_EQ(bad.ran.load(), 2);
            } else {
                graph.taskDependsOn(link.dependent, link.dependency);
                EXPECT_FALSE(graph.executeAsync().isValid());
                EXPECT_EQ(bad.ran.load(), 0);
            }
            EXPECT_TRUE(refusedLine(log, "taskDependsOn", link.refusal));
        }
    }
    {
        SCOPED_TRACE("after submission, owner links two tasks of the graph");
        cstdrq_test::LogCapture log;
        BadLinks bad;
        TaskGraph graph(QueueType::Background);
        graph.reset(8);
        graph.addTask(BadLinks::count, &bad);
        graph.addTask(BadLinks::count, &bad);
        Promise promise = graph.executeAsync();
        graph.taskDependsOn(BadLinks::A, BadLinks::B);
        EXPECT_TRUE(refusedLine(log, "taskDependsOn", "a link between tasks of a submitted graph"));
        EXPECT_TRUE(promise.wait(BOUND_MS));
        EXPECT_EQ(bad.ran.load(), 2);
    }
}

// A running task adds a task that waits for another task of the graph: one that still runs, one
// that has finished, or one whose record serves another task by now. The new task runs once its
// dependency has finished, at once when it has, and the root waits for it.
struct LateAdd {
    enum class Dependency { Running, Finished, RecordReused };
    explicit LateAdd(Dependency how) : dependency(how) {}
    Dependency dependency;
    Sequence sequence;
    Step steps[3] = {{&sequence, 0}, {&sequence, 1}, {&sequence, 2}};
    std::size_t first = TaskGraph::npos;
    std::size_t added = TaskGraph::npos;
    Event entered{true};
    Event release{true};
};
void lateDependency(TaskContext& context) {
    LateAdd& late = *static_cast<LateAdd*>(context.userData);
    late.entered.notify();
    if (late.dependency == LateAdd::Dependency::Running)
        late.release.wait(BOUND_MS);
    late.sequence.at[0] = late.sequence.next.fetch_add(1);
}
void lateAdder(TaskContext& context) {
    LateAdd& late = *static_cast<LateAdd*>(context.userData);
    late.entered.wait(BOUND_MS);
    std::vector<Task*> held;
    if (late.dependency != LateAdd::Dependency::Running) {
        // Long enough for the dependency's worker to have ended it and given its record back.
        while (late.sequence.next.load() == 0)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (late.dependency == LateAdd::Dependency::RecordReused) {
        // Every free record is made anew, the dependency's among them; one goes back for the new task.
        const QueueUse queue(queueLink(QueueType::Immediate));
        while (queue->freeTaskCount() != 0)
            held.push_back(queue->beginCreateTask(doNothing, nullptr, false));
        queue->cancelCreateTask(held.front());
        held.erase(held.begin());
    }
    late.added = context.graph.addTask(stamp, &late.steps[2], 0, late.first);
    late.release.notify();
    const QueueUse queue(queueLink(QueueType::Immediate));
    for (Task* task : held)
        queue->cancelCreateTask(task);
}

TEST_F(ConcurrencyTaskGraph, ARunningTaskAddsATaskAfterADependencyThatMayHaveFinished) {
    for (const LateAdd::Dependency dependency :
         {LateAdd::Dependency::Running, LateAdd::Dependency::Finished, LateAdd::Dependency::RecordReused}) {
        SCOPED_TRACE(static_cast<int>(dependency));
        LateAdd late(dependency);
        TaskGraph graph(QueueType::Immediate);
        graph.reset(8);
        late.first = graph.addTask(lateDependency, &late);
        graph.addTask(lateAdder, &late);
        Promise promise = graph.executeAsync();
        ASSERT_TRUE(promise.wait(BOUND_MS));
        ASSERT_NE(late.added, TaskGraph::npos);
        EXPECT_EQ(late.sequence.next.load(), 2);
        EXPECT_GT(late.sequence.at[2], late.sequence.at[0]);
    }
}

// Once the graph has run, its root is done: adding refuses (the graph waits for nothing more) and
// touches neither the old root nor whatever task its record serves by now.
TEST_F(ConcurrencyTaskGraph, AGraphThatHasRunTakesNoMoreTasks) {
    std::atomic<int> ran{0};
    const auto count = [](TaskContext& context) { static_cast<std::atomic<int>*>(context.userData)->fetch_add(1); };
    TaskGraph graph(QueueType::Immediate);
    graph.reset(4);
    ASSERT_EQ(graph.addTask(count, &ran), 1u);
    Promise promise = graph.executeAsync();
    ASSERT_TRUE(promise.wait(BOUND_MS));
    EXPECT_EQ(graph.addTask(count, &ran), TaskGraph::npos);

    // Every record but one is made anew, the old root's among them (it came back last).
    const std::shared_ptr<QueueLink> link = queueLink(QueueType::Immediate);
    std::vector<Task*> held;
    {
        const QueueUse queue(link);
        ASSERT_TRUE(queue);
        while (queue->freeTaskCount() != 0)
            held.push_back(queue->beginCreateTask(doNothing, nullptr, false));
        queue->cancelCreateTask(held.front());
        held.erase(held.begin());
    }
    EXPECT_EQ(graph.addTask(count, &ran), TaskGraph::npos);
    const QueueUse queue(link);
    for (Task* task : held) {
        EXPECT_EQ(task->readyCounter.load(), 1u);
        EXPECT_FALSE(task->hasDependents());
        queue->cancelCreateTask(task);
    }
    EXPECT_EQ(ran.load(), 1);
}

// A promise hands no value itself: a task delivers its value, or its failure, through its data.
struct Division {
    int numerator;
    int denominator;
    int quotient = 0;
    const char* error = nullptr;
};
void divide(TaskContext& context) {
    Division& d = *static_cast<Division*>(context.userData);
    if (d.denominator == 0)
        d.error = "division by zero";
    else
        d.quotient = d.numerator / d.denominator;
}

TEST_F(ConcurrencyTaskGraph, PromisesDeliverValuesAndErrorsAndMayBeWaitedTwice) {
    Division good{84, 2}, bad{1, 0};
    Promise first = executeAsync(divide, &good, QueueType::Immediate, true);
    Promise second = executeAsync(divide, &bad, findQueueLink(QueueType::Background), true);
    EXPECT_TRUE(first.wait(INFINITE_WAIT));
    EXPECT_TRUE(second.wait(BOUND_MS));
    EXPECT_EQ(good.quotient, 42);
    EXPECT_EQ(good.error, nullptr);
    EXPECT_STREQ(bad.error, "division by zero");
    EXPECT_TRUE(first.wait(0));
    EXPECT_FALSE(first.isValid());

    Promise moved(std::move(second));
    EXPECT_FALSE(second.isValid());
    EXPECT_TRUE(moved.wait(0));
    Promise none;
    EXPECT_FALSE(none.isValid());
    EXPECT_FALSE(none.wait(0)); // nothing ran
}

TEST_F(ConcurrencyTaskGraph, APromiseWaitedFromSeveralThreads) {
    Event release;
    Promise promise = executeAsync([](TaskContext& c) { static_cast<Event*>(c.userData)->wait(BOUND_MS); }, &release,
                                   QueueType::Immediate, true);
    EXPECT_FALSE(promise.wait(0)); // still held: a timed-out wait keeps the task
    std::atomic<int> succeeded{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i != 4; ++i)
        waiters.emplace_back([&] {
            if (promise.wait(BOUND_MS))
                succeeded.fetch_add(1);
        });
    release.notify();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(succeeded.load(), 4);
    EXPECT_FALSE(promise.isValid());
}

TEST(ConcurrencyPromise, ADroppedPromiseGivesItsTaskBackToThePool) {
    // Without workers the order of "task done" and "promise dropped" is the test's to choose.
    TaskQueue queue("promises", 1, 2);
    for (const bool dropFirst : {true, false}) {
        SCOPED_TRACE(dropFirst);
        Task* task = queue.beginCreateTask(doNothing, nullptr, true);
        queue.finishCreateTask(task);
        {
            Promise promise(queue.link(), task, task->generation.load(), true);
            if (!dropFirst) {
                queue.stop(true);
                EXPECT_EQ(task->state.load(), TaskState::Awaited);
            }
        }
        if (dropFirst) {
            EXPECT_EQ(task->state.load(), TaskState::Queued);
            queue.stop(true);
        }
        EXPECT_EQ(task->state.load(), TaskState::Free);
    }
    // A promise of a task nobody waits for leaves it alone.
    Task* task = queue.beginCreateTask(doNothing, nullptr, false);
    queue.finishCreateTask(task);
    { Promise promise(queue.link(), task, task->generation.load(), false); }
    queue.stop(true);
    EXPECT_EQ(task->state.load(), TaskState::Free);
}

// A graph that is reset again or dropped before it was submitted gives every task and link back.
TEST_F(ConcurrencyTaskGraph, UnsubmittedGraphsGiveTheirTasksBack) {
    const QueueUse use(findQueueLink(QueueType::Immediate));
    const TaskQueue& queue = *use;
    const std::size_t freeTasks = queue.freeTaskCount();
    const std::size_t freeLinks = queue.freeDependentCount();
    auto fill = [](TaskGraph& graph) {
        graph.reset(4);
        const std::size_t a = graph.addTask(doNothing, nullptr);
        graph.addTask(doNothing, nullptr, 0, a);
        graph.addDependencyNode();
    };
    {
        TaskGraph graph(QueueType::Immediate);
        fill(graph);
        EXPECT_EQ(queue.freeTaskCount(), freeTasks - 4);
        fill(graph); // the first graph goes back as the second is made
        EXPECT_EQ(queue.freeTaskCount(), freeTasks - 4);
    }
    ASSERT_EQ(queue.freeTaskCount(), freeTasks);
    ASSERT_EQ(queue.freeDependentCount(), freeLinks);
    // More unsubmitted graphs than the pool has tasks.
    for (std::size_t i = 0; i != TASK_QUEUE_POOL_SIZE; ++i) {
        TaskGraph graph(QueueType::Immediate);
        fill(graph);
    }
    EXPECT_EQ(queue.freeTaskCount(), freeTasks);
    EXPECT_EQ(queue.freeDependentCount(), freeLinks);

    // A submitted graph keeps its tasks running: its promise completes after the graph is reset.
    TaskGraph graph(QueueType::Immediate);
    fill(graph);
    Promise promise = graph.executeAsync();
    graph.reset(4);
    EXPECT_TRUE(promise.wait(BOUND_MS));
}

// Promises that outlive the queue of their task: waiting fails and dropping them does nothing.
// A promise kept past its queue's end answers what its task had done when the queue went (true
// for a task that ran, false for one that never started), and reaches no queue made since.
TEST(ConcurrencyPromise, APromiseThatOutlivesItsQueueAnswersWhatItsTaskHadDone) {
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started);
        Promise promise;
        {
            TaskQueue queue("short-lived", 1, 2);
            if (started)
                queue.start();
            promise = executeAsync(doNothing, nullptr, queue, true);
            if (started)
                queue.stop(true); // the task has run: it waits in state Awaited
        }
        EXPECT_TRUE(promise.isValid());
        EXPECT_EQ(promise.wait(0), started);
    }

    // The task manager's queues, gone with finiTaskManager and made anew: the promise neither
    // waits on nor gives back to the new queue.
    initTaskManager(false);
    std::atomic<int> ran{0};
    const auto count = [](TaskContext& context) { static_cast<std::atomic<int>*>(context.userData)->fetch_add(1); };
    Promise promise = executeAsync(count, &ran, QueueType::Immediate, true);
    Promise unwaited = executeAsync(count, &ran, QueueType::Immediate, true);
    TaskGraph graph(QueueType::Background);
    graph.reset(4);
    graph.addTask(doNothing, nullptr);
    ASSERT_TRUE(becomesTrue([&] { return ran.load() == 2; }));
    finiTaskManager();
    EXPECT_TRUE(promise.wait(INFINITE_WAIT));
    initTaskManager(false);
    const std::size_t freeTasks = QueueUse(findQueueLink(QueueType::Immediate))->freeTaskCount();
    unwaited = Promise();
    graph.reset(4);
    EXPECT_EQ(QueueUse(findQueueLink(QueueType::Immediate))->freeTaskCount(), freeTasks);
    EXPECT_EQ(QueueUse(findQueueLink(QueueType::Background))->freeTaskCount(), TASK_QUEUE_POOL_SIZE - 1);
    finiTaskManager();
}

// The handles a caller may still hold when its queue has gone or is going.
struct Handles {
    TaskGraph* unsubmitted; // reset, with two tasks, never submitted
    TaskGraph* submitted;   // submitted already, by its owner
    RunningGraph member;    // or by a running task of it (during shut-down), when no owner is given
};
// Every entry point that makes or links tasks; each answers whether it was refused. Those that
// name a queue by type find the queue of the moment; the others go through the link of the
// queue their tasks were made on.
struct Operation {
    const char* name;
    bool (*refused)(Handles&);
    bool byType;
};
const Operation TASK_OPERATIONS[] = {
    {"graph addTask", [](Handles& h) { return h.unsubmitted->addTask(doNothing, nullptr) == TaskGraph::npos; }, false},
    {"graph addTask with a dependency",
     [](Handles& h) { return h.unsubmitted->addTask(doNothing, nullptr, 1, 2) == TaskGraph::npos; }, false},
    {"graph addDependencyNode", [](Handles& h) { return h.unsubmitted->addDependencyNode() == TaskGraph::npos; },
     false},
    {"graph taskDependsOn",
     [](Handles& h) {
         h.unsubmitted->taskDependsOn(1, 2);
         return true; // nothing to answer: only that the old tasks are not touched
     },
     false},
    {"graph executeAsync", [](Handles& h) { return !h.unsubmitted->executeAsync().isValid(); }, false},
    {"submitted graph addTask",
     [](Handles& h) {
         return (h.submitted != nullptr ? h.submitted->addTask(doNothing, nullptr)
                                        : h.member.addTask(doNothing, nullptr)) == TaskGraph::npos;
     },
     false},
    {"graph reset",
     [](Handles&) {
         TaskGraph graph(QueueType::Background);
         graph.reset(4);
         const bool refused = graph.addTask(doNothing, nullptr) == TaskGraph::npos;
         Promise promise = graph.executeAsync();
         EXPECT_EQ(promise.isValid(), !refused);
         return refused && graph.isEmpty();
     },
     true},
    {"executeAsync by type",
     [](Handles&) { return !executeAsync(doNothing, nullptr, QueueType::Background, true).isValid(); }, true},
    {"beginCreateTask by type",
     [](Handles&) {
         const TaskRef task = beginCreateTask(QueueType::Background, doNothing, nullptr, false);
         finishCreateTask(task);
         return !task;
     },
     true},
};

// A graph reset on the Background queue with two tasks, 2 depending on 1.
void fill(TaskGraph& graph) {
    graph.reset(8);
    const std::size_t first = graph.addTask(doNothing, nullptr);
    graph.addTask(doNothing, nullptr, 0, first);
}

// A task of the Background queue that never runs: it waits for a dependency nobody finishes.
TaskRef neverRunningTask() {
    const TaskRef task = beginCreateTask(QueueType::Background, doNothing, nullptr, true);
    taskDependsOn(task, beginCreateTask(QueueType::Background, doNothing, nullptr, false));
    finishCreateTask(task);
    return task;
}

// Graphs and promises of queues that went, used after the task manager was started again: every
// handle fails cleanly, the old tasks are never touched and the new queues get nothing of them.
TEST(ConcurrencyTaskHandles, HandlesOfAQueueThatWentAndCameBackFailCleanly) {
    initTaskManager(false);
    TaskGraph unsubmitted(QueueType::Background);
    fill(unsubmitted);
    TaskGraph submitted(QueueType::Background);
    fill(submitted);
    Promise done = submitted.executeAsync();
    ASSERT_TRUE(done.wait(BOUND_MS));
    finiTaskManager();
    initTaskManager(false);
    Handles handles{&unsubmitted, &submitted, {}};
    for (const Operation& operation : TASK_OPERATIONS) {
        SCOPED_TRACE(operation.name);
        // Those by type reach the new queue, which takes them.
        EXPECT_EQ(operation.refused(handles), !operation.byType);
    }
    finiTaskManager();
}

// A task still running while finiTaskManager stops its queue makes and links tasks: every entry
// point refuses, none ends the process.
TEST(ConcurrencyTaskHandles, TasksRunningDuringShutDownAreRefusedNewTasks) {
    initTaskManager(false);
    struct Run {
        TaskRef blocked;
        TaskGraph unsubmitted{QueueType::Background};
        std::atomic<bool> started{false};
        std::atomic<bool> slotCleared{false};
        std::vector<std::pair<const char*, bool>> results;
    } run;
    run.blocked = neverRunningTask();
    fill(run.unsubmitted);
    TaskGraph running(QueueType::Background);
    running.reset(4);
    running.addTask(
        [](TaskContext& context) {
            Run& r = *static_cast<Run*>(context.userData);
            r.started = true;
            // Released with false once finiTaskManager has begun; then its queue's slot is cleared.
            wait(r.blocked, INFINITE_WAIT);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOUND_MS);
            while (findQueueLink(QueueType::Background) != nullptr && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            r.slotCleared = findQueueLink(QueueType::Background) == nullptr;
            Handles handles{&r.unsubmitted, nullptr, context.graph};
            for (const Operation& operation : TASK_OPERATIONS)
                r.results.emplace_back(operation.name, operation.refused(handles));
        },
        &run);
    Promise promise = running.executeAsync();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOUND_MS);
    while ((!run.started || QueueUse(findQueueLink(QueueType::Background))->waiterCount() == 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    finiTaskManager(); // joins the running task's worker
    EXPECT_TRUE(run.slotCleared.load());
    ASSERT_EQ(run.results.size(), std::size(TASK_OPERATIONS));
    for (const auto& [name, refused] : run.results)
        EXPECT_TRUE(refused) << name;
    EXPECT_FALSE(promise.wait(BOUND_MS));
}

// The owner of a graph waits for its root while finiTaskManager closes the queue with a member of
// the graph still running: the wait returns only once the member is done with the graph (which
// the owner then deletes), and the member's addTask is refused.
TEST(ConcurrencyTaskHandles, AGraphOwnerReleasedByShutDownWaitsForRunningMembers) {
    initTaskManager(false);
    struct Run {
        Event entered;
        Event release;
        std::atomic<bool> ownerReturned{false};
        std::atomic<int> ownerReturnedAtAdd{-1};
        std::atomic<int> addRefused{-1};
    } run;
    auto graph = std::make_unique<TaskGraph>(QueueType::Background);
    graph->reset(4);
    graph->addTask(
        [](TaskContext& context) {
            Run& r = *static_cast<Run*>(context.userData);
            r.entered.notify();
            r.release.wait(BOUND_MS);
            r.ownerReturnedAtAdd = r.ownerReturned ? 1 : 0;
            r.addRefused = context.graph.addTask(doNothing, nullptr) == TaskGraph::npos ? 1 : 0;
        },
        &run);
    Promise promise = graph->executeAsync();
    ASSERT_TRUE(run.entered.wait(BOUND_MS));
    std::atomic<int> ownerResult{-1};
    std::thread owner([&] {
        ownerResult = promise.wait(INFINITE_WAIT) ? 1 : 0;
        run.ownerReturned = true;
        graph.reset();
    });
    const std::shared_ptr<QueueLink> link = findQueueLink(QueueType::Background);
    ASSERT_TRUE(becomesTrue([&] { return QueueUse(link)->waiterCount() == 1; }));
    std::thread fini([] { finiTaskManager(); }); // joins the member's worker
    // Only once the queue has closed may the member go on.
    ASSERT_TRUE(becomesTrue([&] { return QueueUse(link)->isClosed(); }));
    run.release.notify();
    fini.join();
    owner.join();
    EXPECT_EQ(run.ownerReturnedAtAdd.load(), 0);
    EXPECT_EQ(run.addRefused.load(), 1);
    EXPECT_EQ(ownerResult.load(), 0); // the root itself never ran
}

// Tasks made by type before finiTaskManager and used after initTaskManager made the queues anew:
// every function that takes such a task refuses it untouched (the new queues' pools stay whole).
TEST(ConcurrencyTaskHandles, TasksOfAQueueGenerationThatWentAreRefused) {
    initTaskManager(false);
    constexpr QueueType TYPE = QueueType::Background;
    const TaskRef unfinished = beginCreateTask(TYPE, doNothing, nullptr, true);
    const TaskRef other = beginCreateTask(TYPE, doNothing, nullptr, true);
    finiTaskManager();
    initTaskManager(false);
    const TaskRef fresh = beginCreateTask(TYPE, doNothing, nullptr, true);
    const std::size_t freeTasks = QueueUse(findQueueLink(TYPE))->freeTaskCount();
    const std::size_t freeNodes = QueueUse(findQueueLink(TYPE))->freeDependentCount();
    struct Use {
        const char* name;
        std::function<void()> call;
    };
    const Use uses[] = {
        {"finishCreateTask", [&] { finishCreateTask(unfinished); }},
        {"taskDependsOn, old dependent", [&] { EXPECT_FALSE(taskDependsOn(unfinished, other)); }},
        {"taskDependsOn, old dependency", [&] { EXPECT_FALSE(taskDependsOn(fresh, unfinished)); }},
        {"wait", [&] { EXPECT_FALSE(wait(unfinished, 0)); }},
    };
    for (const Use& use : uses) {
        SCOPED_TRACE(use.name);
        use.call();
        EXPECT_EQ(QueueUse(findQueueLink(TYPE))->freeTaskCount(), freeTasks);
        EXPECT_EQ(QueueUse(findQueueLink(TYPE))->freeDependentCount(), freeNodes);
    }
    finishCreateTask(fresh);
    EXPECT_TRUE(wait(fresh, BOUND_MS));
    finiTaskManager();
}

namespace {
// Whether a forwarder given a task takes a queue type beside it, a second copy of what the task
// carries that could disagree with it.
template <typename Ref>
constexpr bool finishesByType = requires(Ref ref) {
    Concurrency::finishCreateTask(QueueType::Immediate, ref);
};
template <typename Ref>
constexpr bool linksByType = requires(Ref ref) {
    Concurrency::taskDependsOn(QueueType::Immediate, ref, ref);
};
template <typename Ref>
constexpr bool waitsByType = requires(Ref ref) {
    Concurrency::wait(QueueType::Immediate, ref, 0u);
};
} // namespace

// The forwarders given a task go by the task's own link alone: none takes a queue type that could
// send it to another queue (a wait so sent answered "not done" while the task ran).
TEST(ConcurrencyTaskHandles, ForwardersTakeNoQueueTypeBesideTheTask) {
    EXPECT_FALSE(finishesByType<TaskRef>);
    EXPECT_FALSE(linksByType<TaskRef>);
    EXPECT_FALSE(waitsByType<TaskRef>);
}

// A wait on what never ran (a refused submission, a null promise or task) fails at once.
TEST(ConcurrencyTaskHandles, AWaitOnNothingThatRanFails) {
    initTaskManager(false);
    TaskGraph before(QueueType::Background);
    fill(before);
    finiTaskManager();
    initTaskManager(false);
    TaskQueue idle("idle", 1, 2);
    struct Case {
        const char* name;
        std::function<bool()> wait;
    };
    const Case cases[] = {
        {"a graph made before a restart", [&] { return before.executeAsync().wait(BOUND_MS); }},
        {"a null promise", [] { return Promise().wait(BOUND_MS); }},
        {"a null task through the forwarder", [] { return wait(TaskRef(), BOUND_MS); }},
        {"a null task of a queue", [&] { return idle.wait(nullptr, BOUND_MS); }},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(c.wait()) << c.name;
    finiTaskManager();
}

// Work shared by a task and its waiter is done once, by whoever comes first: the waiter does it
// when no task has started it (a queue that never ran it, refused it or dropped it as it
// closed), and waits for a task that is doing it. The task holds the work, so a task that runs
// after its waiter let the work go finds it taken.
TEST(ConcurrencySharedWork, TheWaiterDoesWhatNoTaskStartedAndWaitsForTheRest) {
    struct Counted : SharedWork {
        std::atomic<int> runs{0};
        std::atomic<bool> onWaiter{false};
        std::thread::id waiter = std::this_thread::get_id();
        Event* entered = nullptr;
        Event* release = nullptr;
        void run() override {
            if (entered != nullptr) {
                entered->notify();
                release->wait(BOUND_MS);
            }
            onWaiter = std::this_thread::get_id() == waiter;
            runs.fetch_add(1);
        }
    };
    enum class Queue { NeverStarted, Closed, ClosesWhileQueued, Running };
    struct Case {
        const char* name;
        Queue queue;
        bool started; // what start answers
        bool onWaiter;
    };
    const Case cases[] = {
        {"a queue that has not run it", Queue::NeverStarted, true, true},
        {"a closed queue refuses it", Queue::Closed, false, true},
        {"a queue that closes before running it", Queue::ClosesWhileQueued, true, true},
        {"a task doing it", Queue::Running, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::weak_ptr<Counted> gone;
        {
            TaskQueue queue("shared work", 1, 4);
            Event entered, release;
            auto work = std::make_shared<Counted>();
            gone = work;
            if (c.queue == Queue::Running) {
                work->entered = &entered;
                work->release = &release;
                queue.start();
            }
            if (c.queue == Queue::Closed)
                queue.releaseWaiters();
            EXPECT_EQ(SharedWork::start(work, queue.link()), c.started);
            if (c.queue == Queue::ClosesWhileQueued) {
                queue.releaseWaiters();
                queue.start();
            }
            if (c.queue == Queue::Running) {
                ASSERT_TRUE(entered.wait(BOUND_MS));
                std::thread releaser([&] { release.notify(); });
                work->finish();
                releaser.join();
            } else {
                work->finish();
            }
            EXPECT_EQ(work->runs.load(), 1);
            EXPECT_EQ(work->onWaiter.load(), c.onWaiter);
            work.reset();
            if (c.queue == Queue::NeverStarted) {
                EXPECT_FALSE(gone.expired()); // the queued task holds it
                queue.start();                // and runs now, finds it taken and lets it go
            }
            queue.stop(true);
            EXPECT_TRUE(gone.expired());
        }
    }
}

TEST(ConcurrencyTaskGraphDeathTest, MisuseIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            cstdrq_test::logToStandardError();
            initTaskManager(false);
            TaskGraph graph(QueueType::Background);
            graph.addTask(doNothing, nullptr);
        },
        cstdrq_test::literalPattern("RQ_ASSERT_DEV FAILED: !m_tasks.empty() && \"TaskGraph isn't reseted\""));
}
} // namespace

} // namespace task_graph_tests
