#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "cstdrq/borrowed_instance.hpp"
#include "cstdrq/critical_error_handler.hpp"
#include "cstdrq/debug_filter.hpp"
#include "cstdrq/init_singleton.hpp"
#include "cstdrq/reference_count.hpp"
#include "cstdrq/resource_map.hpp"
#include "cstdrq/singleton.hpp"
#include "cstdrq/smartpointer.hpp"
#include "cstdrq_test_support.hpp"
#include "testing/in_a_child_process.hpp"
#include "testing/process_watch.hpp"

using cstdrq_test::literalPattern;
using cstdrq_test::logToStandardError;

namespace {
int g_destroyed = 0;

struct Counted : SafeReferenceCountBase<StandardDeleter> {
    ~Counted() override { ++g_destroyed; }
    int value = 7;
};

struct Derived : Counted {};

struct Plain : ReferenceCountBase<StandardDeleter> {
    ~Plain() override { ++g_destroyed; }
};

// Joins a borrower's thread and an end's thread once the end has returned. When it has not within
// 20 s the two wait for each other: that is reported, and both threads are let go so the test ends.
template <typename Ended>
bool joinOnceEnded(std::thread& holder, std::thread& end, Ended ended) {
    if (!meshfold::testing::eventually(ended, 20000)) {
        ADD_FAILURE() << "the end and the borrower wait for each other";
        holder.detach();
        end.detach();
        return false;
    }
    holder.join();
    end.join();
    return true;
}

// Runs `steps` on a fresh object and tells its count afterwards (or -1 once destroyed).
struct HandleCase {
    const char* name;
    int (*steps)();
    int expectedCount;
    int expectedDestroyed;
};

int countOf(const ConstSmartPointer<Counted>& handle) { return handle->refCount(); }

std::string fatalLine(const char* text) {
    return "^CRITICAL \\[[^]]*\\] " + literalPattern(text) + "\nCritical Error\nApplication ";
}
} // namespace

TEST(SmartPointer, HandlesCountReferences) {
    const HandleCase cases[] = {
        {"null handle",
         [] {
             SmartPointer<Counted> a(nullptr);
             SmartPointer<Counted> b = a;
             b.reset();
             return a.exists() || b ? 1 : 0;
         },
         0, 0},
        {"fresh object handed to a handle",
         [] {
             SmartPointer<Counted> a(new Counted);
             return countOf(a);
         },
         1, 1},
        {"copy and assignment",
         [] {
             SmartPointer<Counted> a(new Counted);
             SmartPointer<Counted> b = a;
             ConstSmartPointer<Counted> c;
             c = b;
             return countOf(a);
         },
         3, 1},
        {"reset releases",
         [] {
             SmartPointer<Counted> a(new Counted);
             SmartPointer<Counted> b = a;
             b.reset();
             return countOf(a) * 10 + (b.exists() ? 1 : 0);
         },
         10, 1},
        {"move leaves the source null",
         [] {
             SmartPointer<Counted> a(new Counted);
             SmartPointer<Counted> b = std::move(a);
             return countOf(b) * 10 + (a.exists() ? 1 : 0);
         },
         10, 1},
        {"adopting a held reference does not count again",
         [] {
             Counted* object = new Counted;
             object->incRef();
             SmartPointer<Counted> a(object, true);
             return countOf(a);
         },
         1, 1},
        {"assignment releases the old object",
         [] {
             SmartPointer<Counted> a(new Counted);
             SmartPointer<Counted> b(new Counted);
             a = b;
             return countOf(a) + 100 * g_destroyed;
         },
         102, 2},
        {"self assignment keeps the object",
         [] {
             SmartPointer<Counted> a(new Counted);
             SmartPointer<Counted>& alias = a;
             a = alias;
             return countOf(a);
         },
         1, 1},
        {"derived to base",
         [] {
             SmartPointer<Derived> d(new Derived);
             SmartPointer<Counted> c = d;
             ConstSmartPointer<Counted> k = std::move(c);
             return d->refCount() * 10 + (c.exists() ? 1 : 0);
         },
         20, 1},
        {"raw pointers of a live object",
         [] {
             Counted* object = new Counted;
             SmartPointer<Counted> a(object);
             SmartPointer<Counted> b(object);
             return countOf(a) * 10 + (a == b ? 1 : 0);
         },
         21, 1},
    };
    for (const HandleCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_destroyed = 0;
        EXPECT_EQ(c.steps(), c.expectedCount);
        EXPECT_EQ(g_destroyed, c.expectedDestroyed);
    }
}

TEST(SmartPointer, AccessAndComparison) {
    SmartPointer<Counted> a(new Counted);
    ConstSmartPointer<Counted> c = a;
    a->value = 9;
    EXPECT_EQ(c->value, 9);
    EXPECT_EQ((*a).value, 9);
    EXPECT_EQ(a.get(), c.get());
    EXPECT_TRUE(a == c);
    EXPECT_TRUE(SmartPointer<Counted>() == nullptr);
    EXPECT_FALSE(a == nullptr);
}

TEST(ReferenceCount, ConditionalReferenceOnlyWhileAlive) {
    g_destroyed = 0;
    Plain* object = new Plain;
    EXPECT_EQ(object->refCount(), 0);
    EXPECT_FALSE(object->incRefIfNotZero());
    EXPECT_EQ(object->refCount(), 0);
    object->incRef();
    EXPECT_TRUE(object->incRefIfNotZero());
    EXPECT_EQ(object->refCount(), 2);
    object->decRef();
    object->decRef();
    EXPECT_EQ(g_destroyed, 1);
}

TEST(ReferenceCount, ThreadsReleasingTogetherDestroyOnce) {
    g_destroyed = 0;
    {
        SmartPointer<Counted> shared(new Counted);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([copy = shared]() mutable {
                for (int i = 0; i < 10000; ++i) {
                    SmartPointer<Counted> local = copy;
                    copy = local;
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(shared->refCount(), 1);
        EXPECT_EQ(g_destroyed, 0);
    }
    EXPECT_EQ(g_destroyed, 1);
}

namespace {
class Registry final : public Singleton<Registry> {
public:
    using Singleton::destroy;
    using Singleton::make;
    explicit Registry(const Made& made, int first = 5) : Singleton(made), value(first) {}
    int value;

private:
    friend Singleton<Registry>;
    ~Registry() = default;
    void detachBorrowers() {}
};

// A singleton with members that exist only while it is whole.
class Witnessed final : public Singleton<Witnessed> {
public:
    using Singleton::destroy;
    using Singleton::make;
    explicit Witnessed(const Made& made) : Singleton(made), members(64, 7) { whole = true; }
    std::vector<int> members;
    std::atomic<bool> whole{false};

private:
    friend Singleton<Witnessed>;
    void detachBorrowers() {}
    ~Witnessed() {
        whole = false;
        members.clear();
    }
};

class Manager final : public InitSingleton<Manager> {
public:
    explicit Manager(const Made& made) : InitSingleton(made) {}
    static inline int s_doInits = 0;
    static inline int s_doFinis = 0;
    static inline bool s_doInitResult = true;

    bool doInit() override {
        ++s_doInits;
        return s_doInitResult;
    }
    bool doFini() override {
        ++s_doFinis;
        return false;
    }
    int value() const { return 1; }

private:
    friend Singleton<Manager>;
    ~Manager() override = default;
    void detachBorrowers() {}
    bool endWaitsForCallingThread() const override { return false; } // no thread of its own
};

class FailingInit final : public InitSingleton<FailingInit> {
public:
    explicit FailingInit(const Made& made) : InitSingleton(made) {}
    enum class Outcome { Fails, Throws, Starts, FailsWithABorrowerThatInits };
    static inline int s_doInits = 0;
    static inline Outcome s_outcome = Outcome::Fails;
    bool doInit() override {
        ++s_doInits;
        switch (s_outcome) {
        case Outcome::Fails:
            return false;
        case Outcome::Throws:
            throw std::runtime_error("the start failed");
        case Outcome::Starts:
            return true;
        case Outcome::FailsWithABorrowerThatInits:
            // The borrower holds the instance while it calls init, after this start has failed.
            s_borrower = std::thread([] {
                const auto borrowed = FailingInit::borrow();
                s_borrowing = true;
                s_borrowersInit = FailingInit::init() ? 1 : 0;
            });
            while (!s_borrowing.load())
                std::this_thread::yield();
            return false;
        }
        return false;
    }
    static inline std::thread s_borrower;
    static inline std::atomic<bool> s_borrowing{false};
    static inline std::atomic<int> s_borrowersInit{-1};

private:
    friend Singleton<FailingInit>;
    ~FailingInit() override = default;
    void detachBorrowers() {}
    bool endWaitsForCallingThread() const override { return false; } // no thread of its own
};

// Its start takes a while, so inits from several threads meet inside it.
class SlowInit final : public InitSingleton<SlowInit> {
public:
    explicit SlowInit(const Made& made) : InitSingleton(made) {}
    static inline std::atomic<int> s_doInits{0};
    bool doInit() override {
        s_doInits.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }

private:
    friend Singleton<SlowInit>;
    ~SlowInit() override = default;
    void detachBorrowers() {}
    bool endWaitsForCallingThread() const override { return false; } // no thread of its own
};

class NeverInited final : public InitSingleton<NeverInited> {
public:
    explicit NeverInited(const Made& made) : InitSingleton(made) {}

private:
    friend Singleton<NeverInited>;
    ~NeverInited() override = default;
    void detachBorrowers() {}
    bool endWaitsForCallingThread() const override { return false; } // no thread of its own
};

class InitedAfterFini final : public InitSingleton<InitedAfterFini> {
public:
    explicit InitedAfterFini(const Made& made) : InitSingleton(made) {}

private:
    friend Singleton<InitedAfterFini>;
    ~InitedAfterFini() override = default;
    void detachBorrowers() {}
    bool endWaitsForCallingThread() const override { return false; } // no thread of its own
};

// Its start and its end reach its own door again.
class ReenteringInit final : public InitSingleton<ReenteringInit> {
public:
    explicit ReenteringInit(const Made& made) : InitSingleton(made) {}

private:
    friend Singleton<ReenteringInit>;
    ~ReenteringInit() override = default;
    void detachBorrowers() {}
    bool endWaitsForCallingThread() const override { return false; } // no thread of its own
    bool doInit() override { return s_startReenters ? init() : true; }
    bool doFini() override { return init(); }

public:
    static inline bool s_startReenters = true;
};

class FinishedTwice final : public InitSingleton<FinishedTwice> {
public:
    explicit FinishedTwice(const Made& made) : InitSingleton(made) {}

private:
    friend Singleton<FinishedTwice>;
    ~FinishedTwice() override = default;
    void detachBorrowers() {}
    bool endWaitsForCallingThread() const override { return false; } // no thread of its own
};
// A manager with a registry of raw pointers to objects that leave it from their destructors,
// through a borrow of the manager.
struct Listed;
class Lister final : public Singleton<Lister> {
public:
    using Singleton::destroy;
    using Singleton::make;
    explicit Lister(const Made& made) : Singleton(made) {}
    ResourceMap<int, Listed> listed;

private:
    friend Singleton<Lister>;
    ~Lister() = default;
    void detachBorrowers() {
        listed.close([](const int&, Listed*) {});
    }
};

struct Listed : SafeReferenceCountBase<StandardDeleter> {
    explicit Listed(int key) : key(key) {}
    ~Listed() override {
        if (const Lister::Borrow lister = Lister::borrow())
            lister->listed.erase(key, this);
    }
    int key;
};

// Whether a caller outside the class reaches the singleton's own start and end, named through the
// singleton or through the class.
template <typename T>
concept StartsAndEndsThroughTheSingleton = requires {
    Singleton<T>::make();
}
|| requires { Singleton<T>::destroy(); }
|| requires(std::mutex& making) { Singleton<T>::borrowMaking(making); };
template <typename T>
concept StartsAndEndsThroughTheClass = requires {
    T::make();
}
|| requires { T::destroy(); };
} // namespace

// A singleton whose start and end are the singleton's own offers them to its callers; one with a
// start and end of its own (counted inits and finis) leaves no door around them.
static_assert(StartsAndEndsThroughTheClass<Registry> && StartsAndEndsThroughTheClass<Witnessed>);
static_assert(!StartsAndEndsThroughTheSingleton<Registry> && !StartsAndEndsThroughTheSingleton<Witnessed>);
static_assert(!StartsAndEndsThroughTheClass<Manager> && !StartsAndEndsThroughTheSingleton<Manager>);
static_assert(!StartsAndEndsThroughTheClass<SlowInit> && !StartsAndEndsThroughTheSingleton<SlowInit>);

// A thread inside the manager across its end (its borrow taken before the end began) while another
// drops a listed object after the instance was cleared: the object finds no manager, and the
// registry the borrower reads no longer lists it.
TEST(SingletonThreads, AnObjectDroppedAfterTheClearIsInNoRegistryABorrowerReads) {
    Lister::make();
    SmartPointer<Listed> dropped(new Listed(1));
    Lister::borrow()->listed.insert(1, dropped.get());
    std::atomic<bool> inside{false};
    std::atomic<bool> droppedAfterClear{false};
    std::thread borrower([&] {
        const Lister::Borrow lister = Lister::borrow();
        inside = true;
        while (!droppedAfterClear)
            std::this_thread::yield();
        EXPECT_EQ(lister->listed.find(1), nullptr);
        SmartPointer<Listed> late(new Listed(2));
        EXPECT_EQ(lister->listed.insert(2, late.get()), nullptr) << "an insertion after the close is refused";
        EXPECT_TRUE(lister->listed.empty()) << "nothing enters the registry of a manager that ends";
    });
    while (!inside)
        std::this_thread::yield();
    std::thread ender([] { Lister::destroy(); });
    while (Lister::exists())
        std::this_thread::yield();
    dropped = nullptr;
    droppedAfterClear = true;
    borrower.join();
    ender.join();
}

TEST(Singleton, PublishesOneInstanceAtATime) {
    EXPECT_FALSE(Registry::exists());
    EXPECT_FALSE(Registry::borrow());
    Registry& registry = Registry::make();
    EXPECT_EQ(Registry::borrow().get(), &registry);
    EXPECT_EQ(Registry::borrow().get(), &registry);
    Registry::destroy();
    EXPECT_FALSE(Registry::exists());
    EXPECT_FALSE(Registry::borrow());
    Registry::make(6);
    EXPECT_EQ(Registry::borrow()->value, 6);
    Registry::destroy();
}

// Workers borrow the instance while the main thread ends it and makes it again: a borrow finds a
// whole instance that stays whole until the borrow ends, or none.
TEST(SingletonThreads, ABorrowFindsAWholeInstanceThatStaysUntilItEnds) {
    constexpr int ROUNDS = 300;
    constexpr int WORKERS = 3;
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::atomic<int> broken{0};
    std::vector<std::thread> workers;
    for (int w = 0; w != WORKERS; ++w) {
        workers.emplace_back([&] {
            while (!stop) {
                if (const Witnessed::Borrow borrowed = Witnessed::borrow()) {
                    const bool seenWhole = borrowed->whole && borrowed->members.size() == 64;
                    std::this_thread::yield();
                    if (!seenWhole || !borrowed->whole || borrowed->members.back() != 7)
                        ++broken;
                    ++found;
                }
            }
        });
    }
    for (int round = 0; round != ROUNDS; ++round) {
        Witnessed::make();
        Witnessed::destroy();
    }
    Witnessed::make();
    EXPECT_TRUE(meshfold::testing::eventually([&] { return found.load() > 0; }, 10000));
    Witnessed::destroy();
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_FALSE(Witnessed::exists());
}

namespace {
// Whether a holder can leave the scope that took it: moved (into another thread's function, say)
// or made on the heap from a fresh one, and so end on another thread than the one it is counted on.
template <typename Holder>
constexpr bool canLeaveItsScope() {
    return std::is_move_constructible_v<Holder> || std::is_copy_constructible_v<Holder> || requires(Holder(*take)()) {
        new Holder(take());
    };
}
} // namespace

// A borrow is counted on the thread that took it, and a withdraw on a thread that holds one is
// refused: every holder of a borrow ends in the scope that took it, so the count it made is the
// count it takes back.
TEST(BorrowedInstance, EveryHolderOfABorrowEndsInTheScopeThatTookIt) {
    struct Case {
        const char* name;
        bool canLeave;
    };
    const Case cases[] = {
        {"a borrow", canLeaveItsScope<BorrowedInstance<Registry>::Borrow>()},
        {"a singleton's borrow", canLeaveItsScope<Registry::Borrow>()},
        {"the crash handler's borrow", canLeaveItsScope<CriticalErrorHandler::Borrow>()},
        {"a use of the debug filter", canLeaveItsScope<DebugHelpers::Use<DebugFilter>>()},
        {"a use of the ready filter", canLeaveItsScope<DebugHelpers::Use<const DebugFilter>>()},
        {"a use of the debug configuration", canLeaveItsScope<DebugHelpers::Use<const DebugConfig>>()},
        {"a use of the assertion filter", canLeaveItsScope<DebugHelpers::Use<AssertionFilter>>()},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(c.canLeave) << c.name;
}

namespace {
// A holder of a borrow, as a library might keep one: made with new, ended wherever it is deleted.
struct BorrowHolder {
    BorrowedInstance<int>::Borrow borrow;
};
// More borrows than a process keeps on its stacks at once, so any fixed number of records of them
// would be full.
constexpr std::size_t MANY_BORROWS = 5000;
} // namespace

// A withdraw refuses only a borrow of its own slot that its own thread took and has not ended,
// wherever the holder of a borrow was made and ended: a borrow taken on one thread and ended on
// another, or a borrow of another slot of the same type, does not stop the withdraw.
TEST(BorrowedInstanceThreads, AWithdrawSeesOnlyTheBorrowsItsThreadTookOfItsSlot) {
    struct Case {
        const char* name;
        void (*sequence)(BorrowedInstance<int>& slot, BorrowedInstance<int>& other);
    };
    const Case cases[] = {
        {"taken on a worker, ended here, withdrawn here",
         [](BorrowedInstance<int>& slot, BorrowedInstance<int>&) {
             BorrowHolder* holder = nullptr;
             std::thread([&] { holder = new BorrowHolder{slot.borrow()}; }).join();
             EXPECT_TRUE(holder->borrow);
             delete holder;
             EXPECT_NE(slot.withdraw(), nullptr);
         }},
        {"taken here, ended on a worker that then withdraws",
         [](BorrowedInstance<int>& slot, BorrowedInstance<int>&) {
             auto* const holder = new BorrowHolder{slot.borrow()};
             std::thread([&] {
                 delete holder;
                 EXPECT_NE(slot.withdraw(), nullptr);
             }).join();
         }},
        {"taken here past many borrows held on a worker, ended here, withdrawn here",
         [](BorrowedInstance<int>& slot, BorrowedInstance<int>&) {
             std::vector<std::unique_ptr<BorrowHolder>> held;
             std::thread([&] {
                 for (int i = 0; i < 300; ++i)
                     held.push_back(std::unique_ptr<BorrowHolder>(new BorrowHolder{slot.borrow()}));
             }).join();
             {
                 const BorrowedInstance<int>::Borrow mine = slot.borrow();
                 EXPECT_TRUE(mine);
             }
             held.clear();
             EXPECT_NE(slot.withdraw(), nullptr);
         }},
        {"thousands held on a worker, each holding the instance, ended here",
         [](BorrowedInstance<int>& slot, BorrowedInstance<int>&) {
             std::vector<std::unique_ptr<BorrowHolder>> held;
             std::thread([&] {
                 for (std::size_t i = 0; i < MANY_BORROWS; ++i)
                     held.push_back(std::unique_ptr<BorrowHolder>(new BorrowHolder{slot.borrow()}));
             }).join();
             EXPECT_TRUE(std::all_of(held.begin(), held.end(),
                                     [&](const auto& holder) { return holder->borrow.get() == slot.borrow().get(); }));
             held.clear();
             EXPECT_NE(slot.withdraw(), nullptr);
         }},
        {"a borrow of another slot held while this one is withdrawn",
         [](BorrowedInstance<int>& slot, BorrowedInstance<int>& other) {
             const BorrowedInstance<int>::Borrow held = other.borrow();
             EXPECT_TRUE(held);
             EXPECT_NE(slot.withdraw(), nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meshfold::testing::inAChildProcess([&c] {
            static int value = 1, otherValue = 2;
            static BorrowedInstance<int> slot, other;
            slot.publish(&value);
            other.publish(&otherValue);
            c.sequence(slot, other);
            EXPECT_FALSE(slot.published());
        });
    }
}

// A thread's own borrow is seen however many borrows other threads hold at once, so the ends and
// makings that ask for it refuse or admit that thread as they do when few are held.
TEST(BorrowedInstanceThreads, AThreadSeesItsOwnBorrowHoweverManyAreHeldElsewhere) {
    meshfold::testing::inAChildProcess([] {
        static int value = 1;
        static BorrowedInstance<int> slot;
        slot.publish(&value);
        std::vector<std::unique_ptr<BorrowHolder>> held;
        std::thread([&] {
            for (std::size_t i = 0; i < MANY_BORROWS; ++i)
                held.push_back(std::unique_ptr<BorrowHolder>(new BorrowHolder{slot.borrow()}));
        }).join();
        {
            const BorrowedInstance<int>::Borrow mine = slot.borrow();
            EXPECT_TRUE(mine);
            EXPECT_TRUE(slot.heldByThisThread());
        }
        EXPECT_FALSE(slot.heldByThisThread());
        held.clear();
        EXPECT_NE(slot.withdraw(), nullptr);
    });
}

// An end that withdraws an instance made on demand lets go of the making lock before it waits: a
// thread that holds a borrow and asks again meanwhile borrows the same instance, a thread that
// holds none waits for the end and then makes the next one, and the end returns.
TEST(BorrowedInstanceThreads, ABorrowAskedAgainWhileTheEndWaitsGetsTheSameInstance) {
    meshfold::testing::inAChildProcess([] {
        static BorrowedInstance<int> slot;
        static std::mutex making;
        static std::atomic<int> made{0};
        const auto make = [] {
            ++made;
            return new int(made.load());
        };
        std::atomic<int> step{0};
        std::atomic<bool> ended{false};
        int* again = nullptr;
        int* first = nullptr;
        std::thread holder([&] {
            const BorrowedInstance<int>::Borrow outer = slot.borrowMaking(making, make);
            first = outer.get();
            step = 1;
            while (step.load() < 2)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the end is waiting now
            const BorrowedInstance<int>::Borrow inner = slot.borrowMaking(making, make);
            again = inner.get();
        });
        while (step.load() < 1)
            std::this_thread::yield();
        std::thread end([&] {
            step = 2;
            delete slot.withdraw(making, [](int&) {});
            ended = true;
        });
        if (!joinOnceEnded(holder, end, [&ended] { return ended.load(); })) {
            return;
        }
        EXPECT_EQ(again, first);
        EXPECT_FALSE(slot.published());
        const BorrowedInstance<int>::Borrow next = slot.borrowMaking(making, make);
        EXPECT_EQ(*next, 2); // made after the end
    });
}

// An end waits only for the borrows that found its instance: threads that keep asking for a borrow
// after the end has cleared the instance (they find none, or the next one) do not hold it up,
// whichever form the end takes.
TEST(BorrowedInstanceThreads, AnEndReturnsWhileManyThreadsKeepBorrowing) {
    struct Case {
        const char* name;
        void (*end)(BorrowedInstance<int>& slot, std::mutex& lock);
        bool makes; // the borrowers ask for an instance made on demand
    };
    static int value = 1;
    static int next = 2;
    const Case cases[] = {
        {"withdraw", [](BorrowedInstance<int>& slot, std::mutex&) { slot.withdraw(); }, false},
        {"withdraw under a registry lock",
         [](BorrowedInstance<int>& slot, std::mutex& lock) { slot.withdraw(lock, [](int&) {}); }, false},
        {"withdraw if current",
         [](BorrowedInstance<int>& slot, std::mutex& lock) { slot.withdrawIfCurrent(lock, &value); }, false},
        {"withdraw then finish",
         [](BorrowedInstance<int>& slot, std::mutex& lock) { slot.withdrawThen(lock, [](int*) {}); }, false},
        {"replace", [](BorrowedInstance<int>& slot, std::mutex& lock) { slot.replace(lock, &next); }, false},
        {"withdraw beside borrowers that make one", [](BorrowedInstance<int>& slot, std::mutex&) { slot.withdraw(); },
         true},
    };
    constexpr int BORROWERS = 24;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BorrowedInstance<int> slot;
        std::mutex lock;
        slot.publish(&value);
        std::atomic<bool> stop{false};
        std::atomic<int> running{0};
        std::vector<std::thread> borrowers;
        for (int i = 0; i < BORROWERS; ++i)
            borrowers.emplace_back([&] {
                running.fetch_add(1);
                // A plain read: under ThreadSanitizer an ordered read that many threads repeat
                // without pause holds off the store that ends them.
                while (!stop.load(std::memory_order_relaxed)) {
                    if (c.makes) {
                        const BorrowedInstance<int>::Borrow held = slot.borrowMaking(lock, [] { return &next; });
                    } else {
                        const BorrowedInstance<int>::Borrow held = slot.borrow();
                    }
                    // Each borrower gives its core away between borrows: with more borrowers than
                    // cores, a thread that spun through its whole slice would leave the end no
                    // share of the machine, which is not what the test is about.
                    std::this_thread::yield();
                }
            });
        while (running.load() < BORROWERS)
            std::this_thread::yield();
        std::atomic<bool> ended{false};
        std::thread end([&] {
            c.end(slot, lock);
            ended.store(true);
        });
        EXPECT_TRUE(meshfold::testing::eventually([&ended] { return ended.load(); }, 10000))
            << "the end still waits behind the borrowers";
        stop.store(true);
        for (std::thread& borrower : borrowers)
            borrower.join();
        end.join();
    }
}

// A thread that holds a borrow of `slot` until `letGo`; returned once the borrow is held.
std::thread holdABorrow(BorrowedInstance<int>& slot, std::atomic<bool>& letGo) {
    std::atomic<bool> held{false};
    std::thread holder([&slot, &letGo, &held] {
        const BorrowedInstance<int>::Borrow borrowed = slot.borrow();
        held = true;
        while (!letGo.load())
            std::this_thread::yield();
    });
    while (!held.load())
        std::this_thread::yield();
    return holder;
}

// An end bounded in time waits for the borrows under way at most that long: with none held it takes
// the instance as `withdraw` does; with one held past the bound it returns none, leaves the instance
// to its holder (never destroyed), and that holder still reaches it again while no other thread does.
TEST(BorrowedInstanceThreads, ABoundedEndLeavesTheInstanceToABorrowThatOutlastsIt) {
    static int value = 1;
    bool left = true;
    {
        BorrowedInstance<int> slot;
        slot.publish(&value);
        EXPECT_EQ(slot.withdrawWithin(std::chrono::milliseconds(20), left), &value);
        EXPECT_FALSE(left);
    }
    BorrowedInstance<int> slot;
    slot.publish(&value);
    std::atomic<bool> held{false};
    std::atomic<bool> asked{false};
    std::atomic<bool> letGo{false};
    std::atomic<int*> seenAgain{nullptr};
    std::thread holder([&] {
        const BorrowedInstance<int>::Borrow borrowed = slot.borrow();
        held = true;
        while (!asked.load())
            std::this_thread::yield();
        seenAgain = slot.borrowAsHeld().get();
        while (!letGo.load())
            std::this_thread::yield();
    });
    while (!held.load())
        std::this_thread::yield();
    EXPECT_EQ(slot.withdrawWithin(std::chrono::milliseconds(20), left), nullptr);
    EXPECT_TRUE(left);
    EXPECT_FALSE(slot.borrow());
    EXPECT_FALSE(slot.borrowAsHeld()) << "this thread holds none";
    EXPECT_TRUE(slot.endUnderWay()) << "the end never finishes";
    asked = true;
    while (seenAgain.load() == nullptr)
        std::this_thread::yield();
    EXPECT_EQ(seenAgain.load(), &value) << "its holder reaches it again";
    letGo = true;
    holder.join();
}

// Many threads holding a borrow of one slot at once are each counted with their own thread, past
// the slot's first block of entries and the blocks added after it.
TEST(BorrowedInstanceThreads, EveryOneOfManyThreadsHoldingBorrowsAtOnceSeesItsOwn) {
    static int value = 1;
    BorrowedInstance<int> slot;
    slot.publish(&value);
    constexpr int THREADS = 3 * static_cast<int>(borrowed_instance_detail::HOLDERS_PER_BLOCK) + 1;
    std::atomic<int> holding{0};
    std::atomic<int> seeOwn{0};
    std::atomic<bool> letGo{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&] {
            const BorrowedInstance<int>::Borrow borrowed = slot.borrow();
            const BorrowedInstance<int>::Borrow again = slot.borrow();
            seeOwn += slot.heldByThisThread() ? 1 : 0;
            ++holding;
            while (!letGo.load())
                std::this_thread::yield();
        });
    while (holding.load() != THREADS)
        std::this_thread::yield();
    EXPECT_EQ(seeOwn.load(), THREADS);
    EXPECT_FALSE(slot.heldByThisThread());
    letGo = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(slot.withdraw(), &value);
}

// A publication while an end waits for the borrows of the instance it ends waits for that end to
// be over: the new instance's borrows never count beside the ones the end waits for, so a thread
// that keeps a borrow of the new instance does not hold the end up.
TEST(BorrowedInstanceThreads, APublicationWhileAnEndWaitsComesAfterThatEnd) {
    meshfold::testing::inAChildProcess([] {
        static int value = 1, next = 2;
        static BorrowedInstance<int> slot;
        slot.publish(&value);
        std::atomic<bool> letGo{false}, ended{false}, stop{false};
        std::atomic<int*> kept{nullptr};
        std::thread holder = holdABorrow(slot, letGo);
        std::thread end([&] {
            EXPECT_EQ(slot.withdraw(), &value);
            ended = true;
        });
        while (slot.published())
            std::this_thread::yield();
        std::thread publisher([] { slot.publish(&next); });
        std::thread keeper([&] {
            for (;;) {
                const BorrowedInstance<int>::Borrow borrowed = slot.borrow();
                if (borrowed) {
                    kept = borrowed.get();
                    while (!stop.load())
                        std::this_thread::yield();
                    return;
                }
                std::this_thread::yield();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // time to publish too early
        letGo = true;
        EXPECT_TRUE(meshfold::testing::eventually([&ended] { return ended.load(); }, 10000))
            << "the end waits behind a borrow of the instance published after it began";
        EXPECT_TRUE(meshfold::testing::eventually([&kept] { return kept.load() != nullptr; }, 10000));
        EXPECT_EQ(kept.load(), &next);
        stop = true;
        holder.join();
        keeper.join();
        publisher.join();
        end.join();
        EXPECT_EQ(slot.withdraw(), &next);
    });
}

// Two ends of one slot at once: the second, which finds no instance, waits for the first and
// leaves its mark, so a thread that asks for an instance made on demand meanwhile makes it only
// after the first end's borrows have ended.
TEST(BorrowedInstanceThreads, TwoEndsOfOneSlotAtOnceMakeNoInstanceBeforeTheFirstsBorrowsEnd) {
    meshfold::testing::inAChildProcess([] {
        static int value = 1;
        static BorrowedInstance<int> slot;
        static std::mutex making;
        static std::atomic<bool> borrowEnding{false};
        static std::atomic<bool> madeDuringTheEnd{false};
        slot.publish(&value);
        std::atomic<int> step{0};
        std::thread holder([&] {
            const BorrowedInstance<int>::Borrow held = slot.borrow();
            step = 1;
            while (step.load() < 2)
                std::this_thread::yield();
            borrowEnding = true;
        });
        while (step.load() < 1)
            std::this_thread::yield();
        std::thread first([] { EXPECT_EQ(slot.withdraw(), &value); });
        while (slot.published())
            std::this_thread::yield();
        std::thread second([] {
            int* const found = slot.withdraw();
            EXPECT_NE(found, &value);
            delete found; // an instance made after the first end, or none
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the second end is under way
        std::thread borrower([] {
            const BorrowedInstance<int>::Borrow made = slot.borrowMaking(making, [] {
                madeDuringTheEnd = !borrowEnding.load();
                return new int(2);
            });
            EXPECT_EQ(*made, 2);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // time to make one too early
        step = 2;
        holder.join();
        first.join();
        second.join();
        borrower.join();
        EXPECT_FALSE(madeDuringTheEnd.load()) << "an instance was made while the first end waited";
        delete slot.withdraw();
    });
}

// Two ends of one slot at once, by the form without a lock (a singleton's destroy) or beside a form
// with one: one of them takes the instance, the other finds none, so the instance is deleted once.
TEST(BorrowedInstanceThreads, OfTwoEndsAtOnceOneTakesTheInstance) {
    using End = int* (*)(BorrowedInstance<int>&, std::mutex&);
    const struct {
        const char* name;
        End first;
        End second;
    } cases[] = {
        {"withdraw, withdraw", [](auto& slot, auto&) { return slot.withdraw(); },
         [](auto& slot, auto&) { return slot.withdraw(); }},
        {"withdraw, withdraw under a lock", [](auto& slot, auto&) { return slot.withdraw(); },
         [](auto& slot, auto& lock) { return slot.withdraw(lock, [](int&) {}); }},
        {"withdraw, withdrawThen", [](auto& slot, auto&) { return slot.withdraw(); },
         [](auto& slot, auto& lock) { return slot.withdrawThen(lock, [](int*) {}); }},
    };
    for (const auto& c : cases) {
        BorrowedInstance<int> slot;
        std::mutex lock;
        int both = 0;
        for (int round = 0; round < 1000; ++round) {
            int value = round;
            slot.publish(&value);
            std::atomic<int> ready{0};
            int* took[2] = {nullptr, nullptr};
            const auto run = [&](int side, End end) {
                // Both ends start together; a thread that waits gives its core to the other, which
                // on a machine of few cores may not be running yet.
                ready.fetch_add(1);
                while (ready.load() < 2) {
                    std::this_thread::yield();
                }
                took[side] = end(slot, lock);
            };
            std::thread a(run, 0, c.first);
            std::thread b(run, 1, c.second);
            a.join();
            b.join();
            if (took[0] != nullptr && took[1] != nullptr)
                ++both;
            EXPECT_TRUE(took[0] == &value || took[1] == &value) << c.name;
        }
        EXPECT_EQ(both, 0) << c.name << ": both ends took the instance";
    }
}

namespace {
class QuietHandler : public CriticalErrorHandler {
public:
    void prepare() override {}
    int32_t handle(const char*) override { return END_PROCESS; }
    void onAction(bool) override {}
};
} // namespace

// An end lets its lock go while it waits for the borrows of the instance it took out: a borrower
// that takes that lock meanwhile (here to end a handler of its own, which is not the current one)
// goes on, its borrow ends, and the end returns. When what the borrower ends is the instance the
// waiting end is to publish next, that publication is called off: nothing ended is published.
TEST(BorrowedInstanceThreads, ABorrowerTakesTheLockOfAnEndThatWaitsForIt) {
    struct Case {
        const char* name;
        void (*end)();            // run on a worker: waits for the borrower
        bool (*borrowed)();       // whether the borrower holds an instance now
        void (*needingTheLock)(); // what the borrower does while the end waits
        bool (*leftLive)();       // whether what the slot holds once both are over is live
    };
    static std::mutex lock;
    static int value = 1;
    static int next = 2;
    static int* endedByTheBorrower = nullptr;
    static BorrowedInstance<int> slot;
    static CriticalErrorHandler::Installed<QuietHandler> mine;
    static CriticalErrorHandler::Installed<QuietHandler>* theirs = nullptr;
    static const void* theirsEnded = nullptr;
    const Case cases[] = {
        {"a slot's replace", [] { slot.replace(lock, nullptr); }, [] { return static_cast<bool>(slot.borrow()); },
         [] { const std::lock_guard taken(lock); }, [] { return true; }},
        {"a slot's end of one instance", [] { slot.withdrawIfCurrent(lock, &value); },
         [] { return static_cast<bool>(slot.borrow()); }, [] { const std::lock_guard taken(lock); },
         [] { return true; }},
        {"a slot's end that finishes under the lock", [] { slot.withdrawThen(lock, [](int*) {}); },
         [] { return static_cast<bool>(slot.borrow()); }, [] { const std::lock_guard taken(lock); },
         [] { return true; }},
        {"a slot's replace by the instance the borrower ends", [] { slot.replace(lock, &next); },
         [] { return slot.borrow().get() == &value; }, [] { endedByTheBorrower = slot.withdrawIfCurrent(lock, &next); },
         [] { return endedByTheBorrower == &next && !slot.published(); }},
        {"the crash handler's install", [] { CriticalErrorHandler::set(&mine); },
         [] { return static_cast<bool>(CriticalErrorHandler::borrow()); },
         [] { const CriticalErrorHandler::Installed<QuietHandler> own; }, [] { return true; }},
        {"the crash handler's install of the borrower's own handler", [] { CriticalErrorHandler::set(theirs); },
         [] { return static_cast<bool>(CriticalErrorHandler::borrow()); },
         [] {
             theirsEnded = theirs;
             delete theirs;
         },
         [] { return CriticalErrorHandler::get() != theirsEnded; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meshfold::testing::inAChildProcess([&c] {
            slot.publish(&value);
            theirs = new CriticalErrorHandler::Installed<QuietHandler>();
            auto* const step = new std::atomic<int>{0};
            auto* const ended = new std::atomic<bool>{false};
            std::thread holder([&c, step] {
                const CriticalErrorHandler::Borrow handler = CriticalErrorHandler::borrow();
                const BorrowedInstance<int>::Borrow held = slot.borrow();
                step->store(1);
                while (step->load() < 2)
                    std::this_thread::yield();
                c.needingTheLock();
            });
            while (step->load() < 1)
                std::this_thread::yield();
            std::thread end([&c, ended] {
                c.end();
                ended->store(true);
            });
            EXPECT_TRUE(meshfold::testing::eventually([&c] { return !c.borrowed(); }, 20000));
            step->store(2);
            if (!joinOnceEnded(holder, end, [ended] { return ended->load(); })) {
                return;
            }
            EXPECT_TRUE(c.leftLive()) << "an instance ended during the end was published by it";
        });
    }
}

// A replace queued behind another replace's end is to publish an instance that is ended
// meanwhile, by a thread that holds a borrow (which that end waits for) or by one that holds none
// (which waits for that end too): the end takes the instance out of the queued publication and
// returns it, so nothing ended is ever published, whichever of the two waiters goes first.
TEST(BorrowedInstanceThreads, AnInstanceEndedWhileItsReplaceIsQueuedIsNeverPublished) {
    for (const bool endedByTheHolder : {true, false}) {
        SCOPED_TRACE(endedByTheHolder ? "ended by the holder" : "ended by a thread holding no borrow");
        std::mutex lock;
        int first = 1, queued = 2, between = 3;
        BorrowedInstance<int> slot;
        slot.publish(&first);
        std::atomic<int> step{0};
        int* endedInstance = nullptr;
        const auto end = [&] { endedInstance = slot.withdrawIfCurrent(lock, &queued); };
        std::thread holder([&] {
            const BorrowedInstance<int>::Borrow held = slot.borrow();
            step = 1;
            while (step.load() < 2)
                std::this_thread::yield();
            if (endedByTheHolder)
                end();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the end waits now
        });
        while (step.load() < 1)
            std::this_thread::yield();
        std::thread replacing([&] { EXPECT_EQ(slot.replace(lock, &between), &first); });
        while (slot.published())
            std::this_thread::yield();
        std::thread queuedReplace([&] { slot.replace(lock, &queued); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the queued replace waits now
        std::thread ender;
        if (!endedByTheHolder)
            ender = std::thread(end);
        step = 2;
        holder.join();
        if (ender.joinable())
            ender.join();
        replacing.join();
        queuedReplace.join();
        EXPECT_EQ(endedInstance, &queued);
        const BorrowedInstance<int>::Borrow current = slot.borrow();
        EXPECT_NE(current.get(), &queued) << "an ended instance was published";
    }
}

// A thread that holds a borrow and starts or ends the helpers while their end waits for that
// borrow is refused with its reason, instead of waiting for the end's lock for ever.
TEST(BorrowedInstanceThreadsDeathTest, AHolderOfAUseThatStartsOrEndsTheHelpersDuringTheirEndIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct FatalCase {
        const char* name;
        void (*misuse)();
        const char* text;
    };
    const FatalCase cases[] = {
        {"init", [] { DebugHelpers::init(); },
         "ASSERTION FAILED: the publishing thread holds no borrow of the instance being ended"},
        {"fini", [] { DebugHelpers::fini(); }, "ASSERTION FAILED: the withdrawing thread holds no borrow"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                ::alarm(30); // a hang ends the child by SIGALRM rather than blocking the test
                logToStandardError();
                DebugHelpers::resetForTesting();
                DebugHelpers::init();
                std::atomic<int> step{0};
                std::thread holder([&] {
                    const DebugHelpers::Use<AssertionFilter> use = AssertionFilter::find();
                    step = 1;
                    while (step.load() < 2)
                        std::this_thread::yield();
                    c.misuse();
                });
                while (step.load() < 1)
                    std::this_thread::yield();
                std::thread end([] { DebugHelpers::fini(); });
                while (AssertionFilter::find())
                    std::this_thread::yield();
                step = 2;
                holder.join();
                end.join();
            },
            testing::ExitedWithCode(255), fatalLine(c.text));
    }
}

// A withdraw on a thread that holds a borrow of the slot is refused however many borrows other
// threads hold at once: each borrow is recorded with its thread, also past the slot's own entries.
TEST(BorrowedInstanceThreadsDeathTest, AWithdrawOnAThreadHoldingABorrowIsRefusedHoweverManyAreHeld) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int heldElsewhere : {127, 128, 300}) {
        SCOPED_TRACE(heldElsewhere);
        EXPECT_EXIT(
            {
                ::alarm(30); // a withdraw that waits for its own borrow ends the child by SIGALRM
                logToStandardError();
                static int value = 1;
                static BorrowedInstance<int> slot;
                slot.publish(&value);
                std::vector<std::unique_ptr<BorrowHolder>> held;
                std::thread([&] {
                    for (int i = 0; i < heldElsewhere; ++i)
                        held.push_back(std::unique_ptr<BorrowHolder>(new BorrowHolder{slot.borrow()}));
                }).join();
                const BorrowedInstance<int>::Borrow mine = slot.borrow();
                slot.withdraw();
            },
            testing::ExitedWithCode(255), fatalLine("ASSERTION FAILED: the withdrawing thread holds no borrow"));
    }
}

// A singleton once finalised stays so for the process: the checks run in a freshly started one.
TEST(InitSingleton, InitAndFiniAreCounted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    meshfold::testing::inAChildProcess([] {
        EXPECT_TRUE(Manager::init());
        EXPECT_TRUE(Manager::init());
        EXPECT_EQ(Manager::s_doInits, 1);
        EXPECT_TRUE(Manager::fini()) << "an init is still outstanding";
        EXPECT_EQ(Manager::s_doFinis, 0);
        EXPECT_EQ(Manager::borrow()->value(), 1);
        EXPECT_FALSE(Manager::fini()) << "the last fini returns doFini's result";
        EXPECT_EQ(Manager::s_doFinis, 1);
    });
}

// A start whose doInit fails leaves the singleton as if it had never been started: no instance,
// nothing counted, and the next init starts it afresh.
TEST(InitSingleton, AFailedStartLeavesItAsIfNeverStarted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    meshfold::testing::inAChildProcess([] {
        EXPECT_FALSE(FailingInit::init());
        EXPECT_FALSE(FailingInit::exists());
        EXPECT_FALSE(FailingInit::init()) << "a later init runs doInit again";
        EXPECT_EQ(FailingInit::s_doInits, 2);
        FailingInit::s_outcome = FailingInit::Outcome::Throws;
        EXPECT_THROW(static_cast<void>(FailingInit::init()), std::runtime_error);
        EXPECT_FALSE(FailingInit::exists()) << "a start that threw is rolled back too";
        FailingInit::s_outcome = FailingInit::Outcome::Starts;
        EXPECT_TRUE(FailingInit::init());
        EXPECT_EQ(FailingInit::s_doInits, 4);
        EXPECT_TRUE(FailingInit::exists());
        EXPECT_TRUE(FailingInit::fini()) << "the one init that started it is the one fini matches";
        EXPECT_FALSE(FailingInit::exists());
    });
}

// A failed start's instance is destroyed once the door is left: a thread that borrowed it and calls
// init meanwhile is not held at the door (where it would wait for ever for the destroy that waits
// for its borrow); its init fails with the start, and a later init starts afresh.
TEST(InitSingleton, AnInitFromABorrowerOfAFailedStartFailsWithIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    meshfold::testing::inAChildProcess([] {
        ::alarm(20); // a hang ends the child by SIGALRM rather than blocking the test
        FailingInit::s_outcome = FailingInit::Outcome::FailsWithABorrowerThatInits;
        EXPECT_FALSE(FailingInit::init());
        FailingInit::s_borrower.join();
        EXPECT_EQ(FailingInit::s_borrowersInit.load(), 0);
        EXPECT_FALSE(FailingInit::exists());
        FailingInit::s_outcome = FailingInit::Outcome::Starts;
        EXPECT_TRUE(FailingInit::init());
        EXPECT_TRUE(FailingInit::fini());
    });
}

// An init after the last fini starts nothing: it is refused with an ERROR and the singleton stays
// ended.
TEST(InitSingleton, AnInitAfterTheEndIsRefusedWithAnError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    meshfold::testing::inAChildProcess([] {
        const cstdrq_test::LogCapture log;
        ASSERT_TRUE(InitedAfterFini::init());
        EXPECT_TRUE(InitedAfterFini::fini());
        EXPECT_FALSE(InitedAfterFini::init());
        EXPECT_FALSE(InitedAfterFini::exists());
        EXPECT_THAT(log.lines(), testing::Contains(testing::AllOf(
                                     testing::StartsWith("ERROR|[CStdRQ] "),
                                     testing::HasSubstr("InitedAfterFini::init after its end began; refused"))));
    });
}

// Inits and finis from several threads at once start the singleton once and end it with the last
// fini.
TEST(InitSingleton, InitsAndFinisFromSeveralThreadsAreCountedOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    meshfold::testing::inAChildProcess([] {
        constexpr int THREADS = 6;
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i)
            threads.emplace_back([&started] { started.fetch_add(SlowInit::init() ? 1 : 0); });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(started.load(), THREADS);
        EXPECT_EQ(SlowInit::s_doInits.load(), 1);
        threads.clear();
        for (int i = 0; i < THREADS; ++i)
            threads.emplace_back([] { SlowInit::fini(); });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_FALSE(SlowInit::exists());
    });
}

TEST(SmartPointerDeathTest, MisuseIsFatalWithItsText) {
    struct FatalCase {
        const char* name;
        void (*misuse)();
        const char* text;
    };
    const FatalCase cases[] = {
        {"adopting an unreferenced object", [] { SmartPointer<Counted> a(new Counted, true); },
         "RQ_ASSERT_DEV FAILED: 0 && \"ConstSmartPointer::ConstSmartPointer - The reference \" \"count should not be "
         "zero\\nfor objects that already \" \"have their reference incremented\""},
        {"second instance",
         [] {
             Registry::make();
             Registry::make();
         },
         "ASSERTION FAILED: no instance published"},
        {"destroying while holding a borrow",
         [] {
             Registry::make();
             const Registry::Borrow held = Registry::borrow();
             Registry::destroy();
         },
         "ASSERTION FAILED: the withdrawing thread holds no borrow"},
        {"fini after the last fini",
         [] {
             static_cast<void>(FinishedTwice::init());
             FinishedTwice::fini();
             FinishedTwice::fini();
         },
         "RQ_ASSERT_DEV FAILED: s_phase_ != Phase::Ended"},
        {"fini without init", [] { NeverInited::fini(); }, "RQ_ASSERT_DEV FAILED: s_initedCount_ > 0"},
        {"init from its own doInit", [] { static_cast<void>(ReenteringInit::init()); },
         "ASSERTION FAILED: InitSingleton: init or fini called from inside its own doInit or doFini"},
        {"init from its own doFini",
         [] {
             ReenteringInit::s_startReenters = false;
             static_cast<void>(ReenteringInit::init());
             ReenteringInit::fini();
         },
         "ASSERTION FAILED: InitSingleton: init or fini called from inside its own doInit or doFini"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                ::alarm(20); // a hang ends the child by SIGALRM rather than blocking the test
                logToStandardError();
                c.misuse();
            },
            testing::ExitedWithCode(255), fatalLine(c.text));
    }
}
