// BorrowedInstance<T>: the process-wide instance of a manager that other objects reach from their
// destructors or from worker threads, reached only through counted borrows. A borrow holds the
// instance for as long as it lives, or holds none. The instance is published only when whole; the
// manager's end withdraws it, which clears the instance (no borrow made afterwards finds it) and
// then waits until the borrows that found it have ended, so the caller then owns the instance
// alone and may take its members down.
//
// A borrow is counted on atomics, never on a lock: a thread may borrow again while it holds a
// borrow, and a borrower may take any lock of the manager, without an order between the two. A
// manager whose registry keeps raw pointers to its borrowers withdraws with its registry lock, so
// the registry is let go in the same step that clears the instance (`withdraw(lock, detach)`): an
// object that finds no manager afterwards is in no registry the manager would read.
//
// A thread that asks for a borrow first looks at the instance with a plain (relaxed) read and, when it
// finds none, leaves without counting and without any ordered access, so an end that has cleared the
// instance never competes with the threads that keep asking afterwards, not even for the word it
// publishes the next instance in. Only a thread that found the instance counts itself and looks again
// in order (see `borrow`).
//
// Every end takes the instance out under the caller's lock and waits for its borrows with that lock
// let go, so a borrower that needs the lock meanwhile takes it. Ends and publications ordered by
// one lock follow each other whole: the next starts only when the end under way is over.
//
// A borrow of the process (`borrowOfThisProcess`, the crash report's) is counted apart, in one word
// with the id of the process that took it: a fork child inherits the word but not the thread that
// holds the borrow, so its ends neither wait for that borrow nor take it for one of their own.
//
// The thread that took a borrow of the process (the crash report's) keeps it until it ends the
// process. An end it asks for of a slot it holds a borrow of (the report's own, or one of the
// program's it held when it failed: code the report calls, a crash listener or the handler's
// preparation, ending a part) would wait for that borrow for ever: it does nothing, says so in a
// line, and the slot remembers that an end of that instance was asked for (see
// `endAskedOnTheReportsThread`); the process's end ends them. On any other thread, such an end is
// a fault of the program's own and ends in an assertion.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "cstdrq/rq_assert.hpp"
#include "cstdrq/this_process.hpp"
#include "platform/standard_error.hpp"

namespace borrowed_instance_detail {
// Numbers threads for the borrows' records: each thread's number is its own for the life of the
// process (never 0, never given again).
inline constinit std::atomic<std::uint64_t> g_lastThread{0};
inline std::uint64_t thisThread() noexcept {
    thread_local const std::uint64_t self = g_lastThread.fetch_add(1, std::memory_order_relaxed) + 1;
    return self;
}

// The borrows one thread holds of one slot, in one word: the thread's number (high bits) and how
// many it holds (low bits); 0 is a free entry. Only the thread itself takes an entry or counts a
// borrow into it, so a thread has at most one entry in a slot; any thread counts a borrow out, and
// the one that counts the last out frees the entry in the same step.
inline constexpr unsigned HELD_BITS = 24;
inline constexpr std::uint64_t HELD_MASK = (std::uint64_t{1} << HELD_BITS) - 1;
struct Holder {
    std::atomic<std::uint64_t> word{0};

    static constexpr std::uint64_t threadOf(std::uint64_t word) noexcept { return word >> HELD_BITS; }
    // Whether `self` holds a borrow counted here.
    bool heldBy(std::uint64_t self) const noexcept { return threadOf(word.load(std::memory_order_seq_cst)) == self; }
    // Counts one more borrow of `self`, when this is its entry.
    bool countIn(std::uint64_t self) noexcept {
        std::uint64_t seen = word.load(std::memory_order_seq_cst);
        while (threadOf(seen) == self) {
            RQ_ASSERT_TEXT((seen & HELD_MASK) != HELD_MASK,
                           "a thread holds fewer borrows of a slot than its entry counts");
            if (word.compare_exchange_weak(seen, seen + 1, std::memory_order_seq_cst))
                return true;
        }
        return false;
    }
    // Takes a free entry for one borrow of `self`.
    bool take(std::uint64_t self) noexcept {
        std::uint64_t free = 0;
        return word.compare_exchange_strong(free, self << HELD_BITS | 1, std::memory_order_seq_cst);
    }
    // Counts one borrow out, on whichever thread; the last frees the entry.
    void countOut() noexcept {
        std::uint64_t seen = word.load(std::memory_order_seq_cst);
        while (!word.compare_exchange_weak(seen, (seen & HELD_MASK) == 1 ? 0 : seen - 1, std::memory_order_seq_cst))
            ;
    }
};

// The entries of a slot: a block made with it, and more blocks linked on as more threads hold a
// borrow of it at once. A block added is never freed (the slot keeps it for the threads to come).
inline constexpr std::size_t HOLDERS_PER_BLOCK = 32;
struct HolderBlock {
    std::array<Holder, HOLDERS_PER_BLOCK> holders{};
    std::atomic<HolderBlock*> next{nullptr};
    HolderBlock* allocatedBefore = nullptr;
};

// The blocks added to slots come from a pool made with the process (constant-initialised), so a
// borrow does not allocate: it serves OVERFLOW_BLOCKS x HOLDERS_PER_BLOCK more threads holding
// borrows at once, over all slots, than the slots' own blocks do. Past it, a block is allocated (a
// process out of memory ends there).
inline constexpr std::size_t OVERFLOW_BLOCKS = 128;
inline constinit std::array<HolderBlock, OVERFLOW_BLOCKS> g_overflowBlocks{};
inline constinit std::atomic<std::size_t> g_overflowBlocksTaken{0};
// The blocks allocated past the pool, linked only so that a leak checker finds those of a
// destroyed slot reachable.
inline constinit std::atomic<HolderBlock*> g_blocksAllocated{nullptr};

inline HolderBlock* addedBlock() {
    const std::size_t taken = g_overflowBlocksTaken.fetch_add(1, std::memory_order_relaxed);
    if (taken < OVERFLOW_BLOCKS)
        return &g_overflowBlocks[taken];
    auto* const allocated = new HolderBlock;
    allocated->allocatedBefore = g_blocksAllocated.load(std::memory_order_relaxed);
    while (!g_blocksAllocated.compare_exchange_weak(allocated->allocatedBefore, allocated, std::memory_order_seq_cst))
        ;
    return allocated;
}

// The entry of `self` in the blocks from `first`, with one more borrow counted in it: its own entry
// when it has one, a free one otherwise, or one of a block added at the end when none is free.
// Never null: however many borrows are held at once, each is counted with the thread that took it.
// One walk finds the thread's own entry and the first free one; only when another thread takes
// that free one meanwhile does the walk go on from it.
inline Holder* countIn(HolderBlock& first, std::uint64_t self) noexcept {
    Holder* free = nullptr;
    HolderBlock* freeIn = nullptr;
    HolderBlock* last = &first;
    for (HolderBlock* block = &first; block != nullptr; block = block->next.load(std::memory_order_seq_cst)) {
        for (Holder& holder : block->holders) {
            if (holder.countIn(self))
                return &holder;
            if (free == nullptr && holder.word.load(std::memory_order_seq_cst) == 0) {
                free = &holder;
                freeIn = block;
            }
        }
        last = block;
    }
    for (HolderBlock* block = freeIn; block != nullptr; block = block->next.load(std::memory_order_seq_cst)) {
        for (Holder* holder = block == freeIn ? free : block->holders.data();
             holder != block->holders.data() + HOLDERS_PER_BLOCK; ++holder)
            if (holder->take(self))
                return holder;
        last = block;
    }
    HolderBlock* const added = addedBlock();
    added->holders[0].word.store(self << HELD_BITS | 1, std::memory_order_seq_cst);
    for (HolderBlock* expected = nullptr; !last->next.compare_exchange_weak(expected, added, std::memory_order_seq_cst);
         expected = nullptr)
        if (expected != nullptr)
            last = expected;
    return &added->holders[0];
}

// Whether `self` holds a borrow counted in the blocks from `first`.
inline bool heldBy(const HolderBlock& first, std::uint64_t self) noexcept {
    for (const HolderBlock* block = &first; block != nullptr; block = block->next.load(std::memory_order_seq_cst))
        for (const Holder& holder : block->holders)
            if (holder.heldBy(self))
                return true;
    return false;
}

// The thread that took a borrow of the process (of any slot) and the process it took it in: the
// crash report's thread, which keeps its borrows until it ends the process. A fork child's copy
// names its parent, so no thread of the child is taken for it.
inline constinit std::atomic<std::uint64_t> g_processBorrower{0};
inline constinit std::atomic<std::uint32_t> g_processBorrowerProcess{0};
inline void noteTheProcessBorrower() noexcept {
    g_processBorrower.store(thisThread(), std::memory_order_seq_cst);
    g_processBorrowerProcess.store(ThisProcess::id(), std::memory_order_seq_cst);
}
// Whether the calling thread took a borrow of the process in this process.
inline bool onTheProcessBorrowersThread() noexcept {
    return g_processBorrowerProcess.load(std::memory_order_seq_cst) == ThisProcess::id() &&
           g_processBorrower.load(std::memory_order_seq_cst) == thisThread();
}

// The borrows of the process in a slot: the id of the process that took them (high half) and their
// number (low half). A word of another process counts none in this one.
inline std::uint64_t processBorrows(std::uint32_t process, std::uint32_t count) noexcept {
    return static_cast<std::uint64_t>(process) << 32 | count;
}
inline std::uint32_t processOf(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word >> 32); }
// How many of the word's borrows are this process's.
inline std::uint32_t thisProcessBorrows(std::uint64_t word) noexcept {
    return processOf(word) == ThisProcess::id() ? static_cast<std::uint32_t>(word) : 0;
}
} // namespace borrowed_instance_detail

template <typename T>
class BorrowedInstance {
    using Holder = borrowed_instance_detail::Holder;
    // Where a borrow that found the instance is counted: with the slot's other borrows, or with
    // the process that took it.
    enum class Counted { InTheSlot, WithItsProcess };

public:
    // One use of the instance, or of none; ends when it goes out of scope. It is counted in its
    // slot with the thread that took it, whichever thread ends it, so that a withdraw on that
    // thread, which would wait for it for ever, is refused, however many borrows are held at once.
    // It is neither copied nor moved nor made with `new`: it ends in the scope that took it.
    class Borrow {
    public:
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;
        static void* operator new(std::size_t) = delete;
        static void* operator new[](std::size_t) = delete;
        static void* operator new(std::size_t, void*) = delete;
        ~Borrow() {
            if (m_slot != nullptr)
                m_slot->release(m_record, m_counted, m_process);
        }

        T* operator->() const noexcept { return m_instance; }
        T& operator*() const noexcept { return *m_instance; }
        T* get() const noexcept { return m_instance; }
        explicit operator bool() const noexcept { return m_instance != nullptr; }
        friend bool operator==(const Borrow& borrow, std::nullptr_t) noexcept { return borrow.m_instance == nullptr; }

    private:
        friend class BorrowedInstance;
        Borrow(BorrowedInstance* slot, T* instance, Holder* record, Counted counted = Counted::InTheSlot,
               std::uint32_t process = 0) noexcept
            : m_slot(slot), m_instance(instance), m_record(record), m_counted(counted), m_process(process) {}

        BorrowedInstance* m_slot;
        T* m_instance;
        Holder* m_record; // the entry it is counted in with its thread (null when it holds none)
        Counted m_counted;
        std::uint32_t m_process; // the process it is counted with (a borrow of the process)
    };

    BorrowedInstance() = default;
    // Published from the start (constant-initialised), for an instance that is never destroyed.
    constexpr explicit BorrowedInstance(T* instance) noexcept : m_instance(instance) {}
    BorrowedInstance(const BorrowedInstance&) = delete;
    BorrowedInstance& operator=(const BorrowedInstance&) = delete;

    // A borrow of the instance, or of none before publish and from the start of withdraw.
    Borrow borrow() noexcept {
        // A slot with no instance (none published, or an end has cleared it) is answered before
        // anything is counted: the end's wait sees only the borrows that began before its clear,
        // however many threads keep asking after it.
        if (!found())
            return Borrow(nullptr, nullptr, nullptr);
        // Counted before the instance is read again: a withdraw that cleared the instance after
        // this read waits for the count (both sides use sequentially consistent operations).
        m_borrows.fetch_add(1, std::memory_order_seq_cst);
        T* const instance = m_instance.load(std::memory_order_seq_cst);
        if (instance == nullptr) {
            uncount();
            return Borrow(nullptr, nullptr, nullptr);
        }
        return Borrow(this, instance, record());
    }

    // A borrow of the instance (or of none, as `borrow` answers) that belongs to the calling
    // process: counted with the process's id, so an end in this process waits for it, and an end
    // in a fork child (which inherits the count but not the thread holding it, whose scope never
    // ends there) neither waits for it nor refuses its own thread for it. For a hold that lasts
    // until the holder ends the process, taken by one thread of the process at a time (the crash
    // report's).
    Borrow borrowOfThisProcess() noexcept {
        if (!found())
            return Borrow(nullptr, nullptr, nullptr);
        // Counted before the instance is read again, as `borrow` does: an end that cleared it
        // after this read finds the count in its process's word.
        const std::uint32_t self = ThisProcess::id();
        std::uint64_t word = m_processBorrows.load(std::memory_order_seq_cst);
        while (!m_processBorrows.compare_exchange_weak(
            word,
            borrowed_instance_detail::processBorrows(self, borrowed_instance_detail::thisProcessBorrows(word) + 1),
            std::memory_order_seq_cst))
            ;
        m_processHolder.store(borrowed_instance_detail::thisThread(), std::memory_order_seq_cst);
        borrowed_instance_detail::noteTheProcessBorrower();
        T* const instance = m_instance.load(std::memory_order_seq_cst);
        if (instance == nullptr) {
            uncountOfThisProcess(self);
            return Borrow(nullptr, nullptr, nullptr);
        }
        return Borrow(this, instance, nullptr, Counted::WithItsProcess, self);
    }

    // A borrow of the instance, which `make()` makes and publishes under `making` when none is
    // published (the first of several threads makes it, the others borrow it), so it always holds
    // an instance. While an end withdraws the instance, a thread that holds a borrow of it borrows
    // that instance again (the end waits for both); any other thread waits, holding no lock, until
    // the end is over and then makes the next one. No instance is made while an end waits.
    template <typename Lockable, typename Make>
    Borrow borrowMaking(Lockable& making, Make&& make) {
        for (;;) {
            if (T* const instance = countPublishedOrHeld())
                return Borrow(this, instance, record());
            if (T* const ending = m_ending.load(std::memory_order_seq_cst); ending != nullptr) {
                m_ending.wait(ending, std::memory_order_seq_cst);
                continue;
            }
            const std::lock_guard lock(making);
            if (!published() && m_ending.load(std::memory_order_seq_cst) == nullptr)
                open(make());
        }
    }

    // A borrow of the instance published, or, on a thread that holds a borrow of the instance an end
    // is withdrawing, of that instance again (the end waits for both); of none otherwise. What the
    // calling thread reaches as it stands for it: a thread inside a borrow sees its instance to the
    // end of that borrow.
    Borrow borrowAsHeld() noexcept {
        T* const instance = countPublishedOrHeld();
        return instance != nullptr ? Borrow(this, instance, record()) : Borrow(nullptr, nullptr, nullptr);
    }

    // Whether an instance is published now (it may be withdrawn at any moment after).
    bool published() const noexcept { return m_instance.load(std::memory_order_acquire) != nullptr; }
    // Whether an end has cleared the instance and not finished yet (it waits for its borrows).
    bool endUnderWay() const noexcept { return m_ending.load(std::memory_order_seq_cst) != nullptr; }

    // Publishes a whole instance; fatal when one is published already. An end of this slot under
    // way is waited for first, since the new instance's borrows would count beside the ones that end
    // waits for; fatal when the calling thread holds a borrow of the instance being ended, which
    // that end waits for.
    void publish(T* instance) {
        RQ_ASSERT(instance != nullptr);
        for (T* ending = m_ending.load(std::memory_order_seq_cst); ending != nullptr;
             ending = m_ending.load(std::memory_order_seq_cst)) {
            RQ_ASSERT_TEXT(!holdsABorrow(), "the publishing thread holds no borrow of the instance being ended");
            m_ending.wait(ending, std::memory_order_seq_cst);
        }
        open(instance);
    }

    // Clears the instance and waits until no borrow holds it. Returns the instance, now the
    // caller's alone (null when none was published). Fatal when the calling thread took a borrow
    // of this slot that has not ended, which it would wait for forever; on the crash report's
    // thread, such an end does nothing and returns null (see above). An end of this slot under
    // way on another thread is waited for first, so the second of two ends at once finds none.
    T* withdraw() {
        return withdraw(m_noLock, [](T&) {});
    }

    // The longest an end waits for its borrows when it is bounded (`withdrawWithin`).
    using Bound = std::chrono::milliseconds;

    // The same, for an end that must not wait for threads it does not join (the exit's): the
    // borrows are waited for at most `within`. When some are still held then, the instance is left
    // to them and never destroyed: null is returned with `left` set, and the slot stays marked as
    // being ended (a publication waits for ever; a thread holding a borrow borrows it again).
    T* withdrawWithin(Bound within, bool& left) {
        left = false;
        return endInstance(
            m_noLock, [](const T&) { return true; }, [](T&) {}, [](T*) {}, nullptr, false, &within, &left);
    }

    // The same, with `detach(instance)` run in the step that clears the instance.
    template <typename Detach>
    T* withdraw(Detach&& detach) {
        return withdraw(m_noLock, detach);
    }

    // The same, with `detach(instance)` run under `registryLock` in the step that clears the
    // instance: a borrower that found the instance meets the registry after `detach` let it go.
    template <typename Lockable, typename Detach>
    T* withdraw(Lockable& registryLock, Detach&& detach) {
        return endInstance(
            registryLock, [](const T&) { return true; }, detach, [](T*) {});
    }

    // The same, only when `instance` is the one published; otherwise nothing is withdrawn. On a
    // thread that holds a borrow, while a `replace` waits that is to publish `instance`, it calls
    // that publication off and returns `instance`.
    template <typename Lockable>
    T* withdrawIfCurrent(Lockable& lock, const T* instance) {
        return endInstance(
            lock, [instance](const T& current) { return &current == instance; }, [](T&) {}, [](T*) {});
    }

    // The same, with `finish(instance)` run under `lock` once the borrows have ended (the instance
    // may be null: none was published), before any other end or publication ordered by `lock`.
    template <typename Lockable, typename Finish>
    T* withdrawThen(Lockable& lock, Finish&& finish) {
        return endInstance(
            lock, [](const T&) { return true; }, [](T&) {}, finish);
    }

    // What the one step of an end that waits for no other end found (`withdrawUnlessAnotherEnds`).
    enum class EndFound {
        TOOK_IT,     // the instance it concerns was published: taken out here
        NONE,        // none published that it concerns, and no other end under way
        ANOTHER_END, // another end is under way: nothing taken, nothing waited for
    };
    struct EndAnswer {
        EndFound found;
        // The instance taken out, now the caller's (null unless TOOK_IT, and when its borrows
        // outlasted `within`).
        T* instance;
        // Whether the instance was left to borrows that outlasted `within`.
        bool leftToBorrows;
    };

    // An end decided in its one step under `lock` and the slot's lock: an end of another thread
    // under way answers ANOTHER_END at once (it is not waited for); otherwise the instance
    // published, when `concerns(instance)`, is taken out with `detach(instance)` run in the step that
    // clears it, and its borrows are waited for (at most `within` when not null; then it is left to
    // them); otherwise NONE, with `none()` run in that step. Once the borrows have ended,
    // `finish(instance)` runs under the locks before the end is over (another end meanwhile is
    // answered ANOTHER_END); an instance it destroys is still returned, and must not be used. A
    // publication under the same `lock` (`publish(lock, make)`) comes whole before or after the end.
    // A thread that holds a borrow of the slot is refused as `withdraw` refuses it.
    template <typename Lockable, typename Concerns, typename Detach, typename None, typename Finish>
    EndAnswer withdrawUnlessAnotherEnds(Lockable& lock, Concerns&& concerns, Detach&& detach, None&& none,
                                        Finish&& finish, const Bound* within) {
        EndAnswer answer{EndFound::NONE, nullptr, false};
        answer.instance = endInstance(
            lock, concerns, detach,
            [&none, &finish](T* instance) {
                if (instance == nullptr)
                    none();
                else
                    finish(*instance);
            },
            nullptr, false, within, &answer.leftToBorrows, &answer.found);
        return answer;
    }

    // The same, with `detach(instance)` run in the step that clears the instance and `finish(instance)`
    // once the borrows have ended (null: none was published), before any publication waits no more:
    // `borrowMaking` and `publish` make the next instance only once `finish` is over.
    template <typename Detach, typename Finish>
    T* withdrawAndFinish(Detach&& detach, Finish&& finish) {
        return endInstance(
            m_noLock, [](const T&) { return true; }, detach, finish);
    }

    // Whether the calling thread holds a borrow of this slot that has not ended (of the instance
    // published, or of the one an end is withdrawing).
    bool heldByThisThread() const noexcept { return holdsABorrow(); }

    // Whether an end of `instance` was asked for on the thread that holds the process's borrow
    // while it held a borrow of this slot: the end did nothing, and the instance, still whole, is
    // not to be called on by what the program asked to end it (the crash report leaves a handler so
    // ended out).
    bool endAskedOnTheReportsThread(const T* instance) const noexcept {
        return instance != nullptr && m_endAskedOnTheReportsThread.load(std::memory_order_seq_cst) == instance;
    }

    // Withdraws the instance and publishes `next` (none when null) in its place before any other
    // end or publication ordered by `lock`. Returns the instance taken out, now the caller's.
    // When an end of `next` (by a thread that holds a borrow) comes while this waits, `next` is not
    // published: that end takes it out of the publication.
    template <typename Lockable>
    T* replace(Lockable& lock, T* next) {
        return endInstance(
            lock, [](const T&) { return true; }, [](T&) {}, [](T*) {}, next, true);
    }

    // Publishes the instance `make()` makes under `lock`, once no end ordered by `lock` is under
    // way (waited for with the lock let go). Fatal when the calling thread holds a borrow of the
    // instance being ended, which that end waits for.
    template <typename Lockable, typename Make>
    void publish(Lockable& lock, Make&& make) {
        for (;;) {
            std::unique_lock<Lockable> guard(lock);
            T* const ending = m_ending.load(std::memory_order_seq_cst);
            if (ending == nullptr) {
                open(make());
                return;
            }
            RQ_ASSERT_TEXT(!holdsABorrow(), "the publishing thread holds no borrow of the instance being ended");
            guard.unlock();
            m_ending.wait(ending, std::memory_order_seq_cst);
        }
    }

private:
    struct NoLock {
        void lock() {}
        void unlock() {}
    };
    // The caller's lock, then the slot's end lock.
    template <typename Lockable>
    struct Both {
        Lockable& callers;
        std::mutex& slots;
        void lock() {
            callers.lock();
            slots.lock();
        }
        void unlock() {
            slots.unlock();
            callers.unlock();
        }
    };

    // Every end of the slot. Under `lock`, once no other end is under way (waited for with the lock
    // let go): when `concerns(instance)`, `detach(instance)` runs and the instance is cleared and
    // marked as ending. The wait for its borrows lets `lock` go, so a borrower may take it
    // meanwhile. Then, under `lock` again, `finish(instance)` runs and the end is over. Only an end
    // that took an instance marks one as ending, so an end that found none clears no other's
    // mark. A thread that holds a borrow of the slot is refused when it would wait for it: when
    // the instance it concerns is the one published, or the one another end is withdrawing.
    // `next` (when not null) is recorded as waiting from the replace's first step under `lock`,
    // before it waits for another end, and is published once its own end is over, unless an end of
    // it came meanwhile: an end by such a holder, or an end that publishes nothing and finds no
    // instance it concerns, takes the first waiting instance it concerns out of its publication and
    // returns it (it was never published, so no borrow holds it), and the caller may destroy it.
    // The replace whose instance was taken out publishes nothing.
    template <typename Lockable, typename Concerns, typename Detach, typename Finish>
    T* endInstance(Lockable& callers, Concerns&& concerns, Detach&& detach, Finish&& finish, T* next = nullptr,
                   bool replaces = false, const Bound* within = nullptr, bool* left = nullptr,
                   EndFound* found = nullptr) {
        // The caller's lock and the slot's own, held together: ends by different locks (or by
        // none) still take the instance one at a time, so two ends at once never both take it.
        Both<Lockable> lock{callers, m_endLock};
        std::unique_lock<Both<Lockable>> guard(lock);
        Waiting mine{next, nullptr};
        if (next != nullptr) {
            mine.after = m_waiting;
            m_waiting = &mine;
        }
        // Takes the first instance another replace waits to publish that this end concerns out of
        // its publication; null when there is none.
        const auto callOff = [&]() -> T* {
            for (Waiting** at = &m_waiting; *at != nullptr; at = &(*at)->after) {
                Waiting* const waiting = *at;
                if (waiting != &mine && concerns(*waiting->instance)) {
                    *at = waiting->after;
                    T* const calledOff = waiting->instance;
                    waiting->instance = nullptr;
                    return calledOff;
                }
            }
            return nullptr;
        };
        // Publishes this replace's `next` unless an end took it out, and leaves the waiting list.
        const auto publishMine = [&] {
            if (mine.instance == nullptr)
                return;
            unlist(&mine);
            open(mine.instance);
        };
        for (T* ending = m_ending.load(std::memory_order_seq_cst); ending != nullptr;
             ending = m_ending.load(std::memory_order_seq_cst)) {
            if (holdsABorrow()) {
                if (concerns(*ending) && borrowed_instance_detail::onTheProcessBorrowersThread()) {
                    if (mine.instance != nullptr)
                        unlist(&mine);
                    return leftToTheProcessEnd(ending);
                }
                RQ_ASSERT_TEXT(!concerns(*ending), "the withdrawing thread holds no borrow");
                if (mine.instance != nullptr)
                    unlist(&mine);
                return callOff(); // none is published until that end is over
            }
            if (found != nullptr) {
                if (mine.instance != nullptr)
                    unlist(&mine);
                *found = EndFound::ANOTHER_END;
                return nullptr;
            }
            guard.unlock();
            m_ending.wait(ending, std::memory_order_seq_cst);
            guard.lock();
        }
        T* const instance = m_instance.load(std::memory_order_seq_cst);
        if (instance == nullptr || !concerns(*instance)) {
            T* const calledOff = replaces ? nullptr : callOff();
            finish(nullptr);
            publishMine();
            return calledOff;
        }
        if (holdsABorrow() && borrowed_instance_detail::onTheProcessBorrowersThread()) {
            if (mine.instance != nullptr)
                unlist(&mine);
            return leftToTheProcessEnd(instance);
        }
        RQ_ASSERT_TEXT(!holdsABorrow(), "the withdrawing thread holds no borrow");
        if (found != nullptr)
            *found = EndFound::TOOK_IT;
        detach(*instance);
        m_ending.store(instance, std::memory_order_seq_cst);
        m_instance.store(nullptr, std::memory_order_seq_cst);
        guard.unlock();
        if (!borrowsEnded(within)) {
            *left = true;
            return nullptr; // left to its borrows: the end never finishes
        }
        guard.lock();
        finish(instance);
        publishMine();
        m_ending.store(nullptr, std::memory_order_seq_cst);
        m_ending.notify_all();
        return instance;
    }

    // Waits until no borrow of the slot is counted (the process's own borrows only: a word another
    // process left, a fork child's parent's, counts none here): for ever when `within` is null,
    // otherwise at most that long, looking again every millisecond. Whether they have all ended.
    bool borrowsEnded(const Bound* within) noexcept {
        const auto noneCounted = [this] {
            return m_borrows.load(std::memory_order_seq_cst) == 0 &&
                   borrowed_instance_detail::thisProcessBorrows(m_processBorrows.load(std::memory_order_seq_cst)) == 0;
        };
        if (within != nullptr) {
            const auto deadline = std::chrono::steady_clock::now() + *within;
            while (!noneCounted()) {
                if (std::chrono::steady_clock::now() >= deadline)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return true;
        }
        for (std::uint32_t borrows = m_borrows.load(std::memory_order_seq_cst); borrows != 0;
             borrows = m_borrows.load(std::memory_order_seq_cst))
            m_borrows.wait(borrows, std::memory_order_seq_cst);
        for (std::uint64_t word = m_processBorrows.load(std::memory_order_seq_cst);
             borrowed_instance_detail::thisProcessBorrows(word) != 0;
             word = m_processBorrows.load(std::memory_order_seq_cst))
            m_processBorrows.wait(word, std::memory_order_seq_cst);
        return true;
    }

    // An end asked for on the thread that holds the process's borrow (the crash report's), of an
    // instance it holds a borrow of, which it would wait for for ever: nothing is withdrawn, the
    // instance is remembered as ended there, and a line says so (a system call: the report's
    // thread may have stopped the others). Nothing is returned, so the caller destroys nothing.
    T* leftToTheProcessEnd(T* instance) noexcept {
        m_endAskedOnTheReportsThread.store(instance, std::memory_order_seq_cst);
        platform::writeStandardError("An end asked for inside the crash report, of what the report's thread holds, "
                                     "does nothing: it ends with the process.\n");
        return nullptr;
    }

    // An instance a replace waits to publish, on the replacing thread's stack; listed, read and
    // taken out under the end's lock.
    struct Waiting {
        T* instance;
        Waiting* after;
    };
    void unlist(Waiting* waiting) noexcept {
        for (Waiting** at = &m_waiting; *at != nullptr; at = &(*at)->after)
            if (*at == waiting) {
                *at = waiting->after;
                return;
            }
    }

    // The instance published, or the one an end is withdrawing when the calling thread holds a
    // borrow of it, with one borrow counted (not yet recorded with the thread); null, with nothing
    // counted, otherwise. A thread that finds no instance and holds none leaves the end's count alone.
    T* countPublishedOrHeld() noexcept {
        if (found()) {
            // Counted before the instance is read again, as `borrow` does.
            m_borrows.fetch_add(1, std::memory_order_seq_cst);
            T* const instance = m_instance.load(std::memory_order_seq_cst);
            if (instance != nullptr)
                return instance;
            uncount();
        }
        T* const ending = m_ending.load(std::memory_order_seq_cst);
        if (ending == nullptr || !holdsABorrow())
            return nullptr;
        m_borrows.fetch_add(1, std::memory_order_seq_cst);
        return ending; // the end waits for the borrow already held
    }

    // Counts a borrow that found the instance with the calling thread, in the thread's entry of the
    // slot.
    Holder* record() noexcept {
        return borrowed_instance_detail::countIn(m_holders, borrowed_instance_detail::thisThread());
    }

    // Whether the calling thread took a borrow of this slot that has not ended (one of the process:
    // in this process).
    bool holdsABorrow() const noexcept {
        const std::uint64_t self = borrowed_instance_detail::thisThread();
        if (borrowed_instance_detail::thisProcessBorrows(m_processBorrows.load(std::memory_order_seq_cst)) != 0 &&
            m_processHolder.load(std::memory_order_seq_cst) == self)
            return true;
        return borrowed_instance_detail::heldBy(m_holders, self);
    }

    // Ends a borrow that found the instance, on whichever thread.
    void release(Holder* record, Counted counted, std::uint32_t process) noexcept {
        switch (counted) {
        case Counted::InTheSlot:
            if (record != nullptr)
                record->countOut();
            uncount();
            return;
        case Counted::WithItsProcess:
            uncountOfThisProcess(process);
            return;
        }
    }
    // Whether a read finds an instance: the first look of a borrow, which a slot with none answers
    // with no store and no count (an end that cleared it, or publishes the next one, never waits
    // behind it). An acquire load: a caller told "none" (an object that then frees itself) is
    // ordered after everything the end did before clearing the slot, its last look at its borrowers
    // included. An instance found is read again in order once the borrow is counted.
    bool found() const noexcept { return m_instance.load(std::memory_order_acquire) != nullptr; }

    // Puts a whole instance in the slot; fatal when one is published.
    void open(T* instance) {
        T* expected = nullptr;
        const bool swapped = m_instance.compare_exchange_strong(expected, instance, std::memory_order_seq_cst);
        RQ_ASSERT_TEXT(swapped, "no instance published");
    }

    void uncount() noexcept {
        if (m_borrows.fetch_sub(1, std::memory_order_seq_cst) == 1)
            m_borrows.notify_all();
    }
    // Ends a borrow counted with `process`; in a fork child, which inherited it from its parent's
    // count, it was never counted, and nothing changes.
    void uncountOfThisProcess(std::uint32_t process) noexcept {
        const std::uint32_t self = ThisProcess::id();
        if (process != self)
            return;
        std::uint64_t word = m_processBorrows.load(std::memory_order_seq_cst);
        for (;;) {
            const std::uint32_t borrows = borrowed_instance_detail::thisProcessBorrows(word);
            if (borrows == 0)
                return;
            if (m_processBorrows.compare_exchange_weak(
                    word, borrowed_instance_detail::processBorrows(self, borrows - 1), std::memory_order_seq_cst)) {
                if (borrows == 1)
                    m_processBorrows.notify_all();
                return;
            }
        }
    }

    std::atomic<T*> m_instance{nullptr};
    std::atomic<std::uint32_t> m_borrows{0};
    // The borrows of the process (see `borrowed_instance_detail::processBorrows`), and the thread
    // that took the last of them.
    std::atomic<std::uint64_t> m_processBorrows{0};
    std::atomic<std::uint64_t> m_processHolder{0};
    // The instance an end is withdrawing, from its clearing until its borrows have ended.
    std::atomic<T*> m_ending{nullptr};
    // The last instance whose end was asked for on the crash report's thread while it held it.
    std::atomic<const T*> m_endAskedOnTheReportsThread{nullptr};
    // The instances replaces wait to publish, from their first step until they publish them or an
    // end takes them out (under the end's lock).
    Waiting* m_waiting = nullptr;
    // The borrows under way, counted with the threads that took them.
    borrowed_instance_detail::HolderBlock m_holders;
    NoLock m_noLock;
    // Held by every end for its steps under the caller's lock (never while it waits).
    std::mutex m_endLock;
};
