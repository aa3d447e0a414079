// InitSingleton<T>: a singleton whose life is counted by init and fini calls. The first init
// makes the T (Singleton<T>::make, so T's constructors take the `Made` key and its destructor is
// not public) and runs its doInit; a doInit that fails or throws destroys it again, uncounted, as if
// it had never been started (after leaving the door: an init that comes while that destroy waits
// for the instance's borrows fails too). The last fini runs doFini, destroys it and marks the
// singleton finalised for good: an init from then on, or while that last fini is under way, starts
// nothing and is refused with an ERROR (false), whoever asks. Inits and finis from any threads go
// through one door, one at a time: a second init waits for the first's doInit. An init or fini
// from inside doInit or doFini (the thread that holds the door) is fatal, and a doInit must not
// wait for another thread's init or fini. The last fini marks the singleton finalised, runs doFini
// and leaves the door before the instance waits for its borrows and threads to end, so an init
// from a borrower or from one of those threads meets the finalised singleton (refused), not the
// door.
// The last fini on a thread holding what the end would wait for (a borrow of the instance, or what
// the instance answers for its own), or on a thread where the instance's end may not run, is refused
// with an ERROR: false, nothing counted, and a later last fini on a thread where it may ends it. It is
// decided in the step that finds the fini the last, under the door.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/singleton.hpp"

namespace detail {
// Writes the ERROR of a last fini refused on a thread that holds a borrow of the instance
// (`typeName` names the singleton's class).
void logEndRefusedUnderBorrow(const char* typeName);
// Writes the ERROR of an init refused because the singleton's end has begun.
void logStartRefusedAfterEnd(const char* typeName);
} // namespace detail

template <typename T>
class InitSingleton : public Singleton<T> {
public:
    // Creates the instance on the first call and returns its doInit result; later calls only
    // count and return true. A doInit that fails or throws (the throw passes on) leaves no
    // instance and no count, so the next init starts it afresh and a fini has nothing to match.
    // False, with an ERROR and nothing counted, once the last fini has begun.
    [[nodiscard]] static bool init() {
        ZQ_GUARD;
        // Declared before the door: a failed start's instance is destroyed (which waits for its
        // borrows) only once the door is left, so a borrower's init meanwhile is not held at it.
        struct Undo {
            bool armed = false;
            ~Undo() {
                if (!armed)
                    return;
                Singleton<T>::destroy();
                const Door door;
                s_phase_ = Phase::Open;
            }
        } undo;
        const Door door;
        switch (s_phase_) {
        case Phase::Open:
            break;
        // A failed start is being undone: an init meanwhile (a borrower's) fails with it.
        case Phase::Undoing:
            return false;
        // The last fini has begun (its instance may still be ending, joining the threads that ask).
        case Phase::Ended:
            detail::logStartRefusedAfterEnd(typeid(T).name());
            return false;
        }
        if (s_initedCount_ == 0) {
            T& object = Singleton<T>::make();
            // On every way out of doInit but its success, marks the start as being undone while
            // the door is still held, and has the instance destroyed after the door is left.
            struct Start {
                Undo& undo;
                bool committed = false;
                ~Start() {
                    if (committed)
                        return;
                    s_phase_ = Phase::Undoing;
                    undo.armed = true;
                }
            } start{undo};
            if (!static_cast<InitSingleton&>(object).doInit())
                return false;
            start.committed = true;
        }
        ++s_initedCount_;
        return true;
    }

    // Counts one fini; the last one runs doFini, destroys the instance (whatever doFini does) and
    // returns doFini's result. Fatal after finalisation and without a matching init. False, with
    // nothing counted, for a last fini on a thread holding what the end would wait for.
    static bool fini() {
        ZQ_GUARD;
        // Declared before the door, so the instance is destroyed (which waits for its borrows)
        // only once the door is left, on every way out of doFini.
        struct End {
            bool armed = false;
            ~End() {
                if (armed)
                    Singleton<T>::destroy();
            }
        } end;
        const Door door;
        RQ_ASSERT_DEV(s_phase_ != Phase::Ended);
        RQ_ASSERT_DEV(s_initedCount_ > 0);
        // The last fini on a thread holding what the end would wait for would never return: refused
        // before anything is counted, so the instance stays started.
        if (s_initedCount_ == 1)
            switch (heldByTheEnd()) {
            case EndWaitsFor::Nothing:
                break;
            case EndWaitsFor::ABorrow:
                detail::logEndRefusedUnderBorrow(typeid(T).name());
                return false;
            case EndWaitsFor::TheInstancesOwn:
                return false;
            }
        if (--s_initedCount_ != 0)
            return true;
        s_phase_ = Phase::Ended;
        end.armed = true;
        if (const auto object = Singleton<T>::borrow())
            return static_cast<InitSingleton&>(*object).doFini();
        return true;
    }

protected:
    using typename Singleton<T>::Made;
    explicit InitSingleton(const Made& made) : Singleton<T>(made) {}
    virtual ~InitSingleton() = default;

    virtual bool doInit() { return true; }
    virtual bool doFini() { return true; }
    // Whether the end (doFini and the destructor) may not run on the calling thread: it would wait
    // for it (a thread of the instance's own, or one such a thread may wait for), or it runs work
    // that belongs to another thread (the main thread's). The last fini is then refused, after an
    // ERROR the instance writes. Every T answers it, so a T with threads cannot forget. A borrow of
    // the instance the calling thread holds is InitSingleton's own question, asked before this.
    virtual bool endWaitsForCallingThread() const = 0;

private:
    // What the end (doFini and the destructor) would wait for that the calling thread holds: a borrow
    // of the instance (a call reached through it, such as a task manager's tick running a task's
    // main-thread part), which the destructor waits for; or what the instance answers for its own
    // (endWaitsForCallingThread, one of its threads, say). Asked here for every T, so no T can
    // forget the borrow.
    enum class EndWaitsFor : uint8_t { Nothing, ABorrow, TheInstancesOwn };
    static EndWaitsFor heldByTheEnd() {
        if (Singleton<T>::borrowedByThisThread())
            return EndWaitsFor::ABorrow;
        const auto object = Singleton<T>::borrow();
        return object && static_cast<const InitSingleton&>(*object).endWaitsForCallingThread()
                   ? EndWaitsFor::TheInstancesOwn
                   : EndWaitsFor::Nothing;
    }

    // The one door of init and fini; it knows its holder, so a re-entry is refused, not a hang.
    class Door {
    public:
        Door() {
            RQ_ASSERT_TEXT(s_holder_.load(std::memory_order_relaxed) != std::this_thread::get_id(),
                           "InitSingleton: init or fini called from inside its own doInit or doFini");
            s_door_.lock();
            s_holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
        ~Door() {
            s_holder_.store(std::thread::id(), std::memory_order_relaxed);
            s_door_.unlock();
        }
        Door(const Door&) = delete;
        Door& operator=(const Door&) = delete;
    };

    static inline std::mutex s_door_;
    static inline std::atomic<std::thread::id> s_holder_{};
    static inline int32_t s_initedCount_ = 0;
    // Open until the last fini; Undoing from a failed doInit until its instance is destroyed (then
    // Open again); Ended from the last fini on, for good.
    enum class Phase : uint8_t { Open, Undoing, Ended };
    static inline Phase s_phase_ = Phase::Open;
};
