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
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "cstdrq/rq_assert.hpp"

template <typename T>
class BorrowedInstance {
public:
    // One use of the instance, or of none; ends when it goes out of scope. It is counted on the
    // thread that took it (a withdraw there would wait for it for ever), so it is neither copied
    // nor moved nor made on the heap: it ends in the scope that took it, on that thread. A holder
    // keeps one as a member made straight from `borrow()`, and is itself bound to its scope.
    class Borrow {
    public:
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;
        static void* operator new(std::size_t) = delete;
        static void* operator new[](std::size_t) = delete;
        static void* operator new(std::size_t, void*) = delete;
        ~Borrow() {
            if (m_slot != nullptr)
                m_slot->release();
        }

        T* operator->() const noexcept { return m_instance; }
        T& operator*() const noexcept { return *m_instance; }
        T* get() const noexcept { return m_instance; }
        explicit operator bool() const noexcept { return m_instance != nullptr; }
        friend bool operator==(const Borrow& borrow, std::nullptr_t) noexcept { return borrow.m_instance == nullptr; }

    private:
        friend class BorrowedInstance;
        Borrow(BorrowedInstance* slot, T* instance) noexcept : m_slot(slot), m_instance(instance) {}

        BorrowedInstance* m_slot;
        T* m_instance;
    };

    BorrowedInstance() = default;
    // Published from the start (constant-initialised), for an instance that is never destroyed.
    constexpr explicit BorrowedInstance(T* instance) noexcept : m_instance(instance) {}
    BorrowedInstance(const BorrowedInstance&) = delete;
    BorrowedInstance& operator=(const BorrowedInstance&) = delete;

    // A borrow of the instance, or of none before publish and from the start of withdraw.
    Borrow borrow() noexcept {
        // Counted before the instance is read: a withdraw that cleared the instance after this
        // read waits for the count (both sides use sequentially consistent operations).
        m_borrows.fetch_add(1, std::memory_order_seq_cst);
        T* const instance = m_instance.load(std::memory_order_seq_cst);
        if (instance == nullptr) {
            uncount();
            return Borrow(nullptr, nullptr);
        }
        ++t_held;
        return Borrow(this, instance);
    }

    // A borrow of the instance, which `make()` makes and publishes under `making` when none is
    // published (the first of several threads makes it, the others borrow it); it tries again
    // when an end comes between, so it always holds an instance.
    template <typename Lockable, typename Make>
    Borrow borrowMaking(Lockable& making, Make&& make) {
        for (;;) {
            m_borrows.fetch_add(1, std::memory_order_seq_cst);
            T* const instance = m_instance.load(std::memory_order_seq_cst);
            if (instance != nullptr) {
                ++t_held;
                return Borrow(this, instance);
            }
            uncount();
            const std::lock_guard lock(making);
            if (!published())
                publish(make());
        }
    }

    // Whether an instance is published now (it may be withdrawn at any moment after).
    bool published() const noexcept { return m_instance.load(std::memory_order_acquire) != nullptr; }

    // Publishes a whole instance; fatal when one is published already.
    void publish(T* instance) {
        RQ_ASSERT(instance != nullptr);
        T* expected = nullptr;
        const bool swapped = m_instance.compare_exchange_strong(expected, instance, std::memory_order_seq_cst);
        RQ_ASSERT_TEXT(swapped, "no instance published");
    }

    // Clears the instance and waits until no borrow holds it. Returns the instance, now the
    // caller's alone (null when none was published). Fatal when the calling thread holds a borrow
    // of this slot, which it would wait for forever.
    T* withdraw() {
        return withdraw(m_noLock, [](T&) {});
    }

    // The same, with `detach(instance)` run under `registryLock` in the step that clears the
    // instance: a borrower that found the instance meets the registry after `detach` let it go.
    template <typename Lockable, typename Detach>
    T* withdraw(Lockable& registryLock, Detach&& detach) {
        RQ_ASSERT_TEXT(t_held == 0, "the withdrawing thread holds no borrow");
        T* instance = nullptr;
        {
            const std::lock_guard lock(registryLock);
            instance = m_instance.load(std::memory_order_seq_cst);
            if (instance != nullptr)
                detach(*instance);
            m_instance.store(nullptr, std::memory_order_seq_cst);
        }
        for (std::uint32_t borrows = m_borrows.load(std::memory_order_seq_cst); borrows != 0;
             borrows = m_borrows.load(std::memory_order_seq_cst))
            m_borrows.wait(borrows, std::memory_order_seq_cst);
        return instance;
    }

private:
    struct NoLock {
        void lock() {}
        void unlock() {}
    };

    // Ends a borrow that found the instance.
    void release() noexcept {
        --t_held;
        uncount();
    }
    void uncount() noexcept {
        if (m_borrows.fetch_sub(1, std::memory_order_seq_cst) == 1)
            m_borrows.notify_all();
    }

    std::atomic<T*> m_instance{nullptr};
    std::atomic<std::uint32_t> m_borrows{0};
    NoLock m_noLock;
    // Borrows of an instance of T the calling thread holds (one slot per T).
    static inline thread_local int t_held = 0;
};
