// Singleton<T>: one published instance per class, made only by `make` and ended only by `destroy`.
// T derives from Singleton<T>; its constructors take the `Made` key only `make` can give, and its
// destructor is not public (befriending Singleton<T>), so the compiler refuses any other road.
// `make`, `borrowMaking` and `destroy` are T's own: a T whose start and end are these calls makes them
// public (`using Singleton::make;`, `using Singleton::destroy;`); a T with a start and end of its own
// (counted inits, a start that rebuilds) keeps them to itself, so no caller goes around it. The
// instance is published once T's constructor has finished and withdrawn before T's destructor
// starts: nothing reaches a half-made or half-gone T.
//
// Every reach of the instance is a counted `borrow()`, which holds the instance for as long as it
// lives or holds none: `destroy` waits for the borrows under way before T goes, and a borrow made
// after it began finds none.
//
// Every T says how its end lets go of what its borrowers left in it: `destroy` calls T's
// `void detachBorrowers()` (private, reached as a friend) in the step that clears the instance,
// while the borrows under way may still be inside T. T finishes there the work it holds itself and
// closes every registry of raw pointers to objects that reach T from their destructors (an object
// dropped afterwards finds no T and is in no registry a borrower still inside T would read). A T
// with no such registry says so with an empty one.
#pragma once

#include <type_traits>
#include <utility>

#include "cstdrq/borrowed_instance.hpp"
#include "cstdrq/rq_assert.hpp"

template <typename T>
class Singleton {
public:
    using Borrow = typename BorrowedInstance<T>::Borrow;

    // A counted use of the instance, or of none.
    static Borrow borrow() noexcept { return s_instance.borrow(); }

    // Whether an instance is published now (it may be withdrawn at any moment after).
    static bool exists() { return s_instance.published(); }
    // Whether the calling thread holds a borrow of the instance, or of the one an end withdraws.
    static bool borrowedByThisThread() noexcept { return s_instance.heldByThisThread(); }

    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

protected:
    // Makes the instance and publishes it once whole; fatal when one exists.
    template <typename... Args>
    static T& make(Args&&... args) {
        static_assert(!std::is_destructible_v<T>, "a singleton ends only through Singleton<T>::destroy");
        T* const made = new T(Made{}, std::forward<Args>(args)...);
        s_instance.publish(made);
        return *made;
    }

    // A borrow of the instance, which is made with `args` and published under `making` when none is
    // published: the first of several threads makes it, the others borrow it, and a thread that meets
    // an end under way waits for it and then makes the next one. It always holds an instance.
    template <typename Lockable, typename... Args>
    static Borrow borrowMaking(Lockable& making, Args&&... args) {
        static_assert(!std::is_destructible_v<T>, "a singleton ends only through Singleton<T>::destroy");
        return s_instance.borrowMaking(making, [&] { return new T(Made{}, std::forward<Args>(args)...); });
    }

    // Withdraws the instance, detaching its borrowers in the same step (`T::detachBorrowers`), waits
    // for the borrows under way, then destroys it. Whether there was one (nothing when none exists).
    static bool destroy() {
        T* const going = s_instance.withdraw([](T& ending) { ending.detachBorrowers(); });
        delete going;
        return going != nullptr;
    }

    // Ends the instance as `destroy` does, and destroys it and runs `after()` once its borrows have
    // ended, before the next instance is published: `borrowMaking` and `make` wait for the whole end.
    // Nothing is held while the end waits for the borrows, so a borrower may take any lock of T's
    // meanwhile. Whether there was one (nothing runs when none exists).
    template <typename After>
    static bool destroyThen(After&& after) {
        bool ended = false;
        s_instance.withdrawAndFinish([](T& ending) { ending.detachBorrowers(); },
                                     [&](T* going) {
                                         if (going == nullptr)
                                             return;
                                         ended = true;
                                         delete going;
                                         after();
                                     });
        return ended;
    }

    // The key to T's constructors: only `make` makes one.
    class Made {
        friend class Singleton;
        Made() = default;
    };

    explicit Singleton(const Made& /*made*/) {}
    ~Singleton() = default;

private:
    static inline BorrowedInstance<T> s_instance;
};
