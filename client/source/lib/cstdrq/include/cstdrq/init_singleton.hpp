// InitSingleton<T>: a singleton whose life is counted by init and fini calls. The first init
// makes the T (Singleton<T>::make, so T's constructors take the `Made` key and its destructor is
// not public) and runs its doInit; a doInit that fails or throws destroys it again, uncounted, as if
// it had never been started. The last fini runs doFini, destroys it and marks the singleton
// finalised for good. Inits and finis from any threads go through one door, one at a time: a second
// init waits for the first's doInit.
#pragma once

#include <cstdint>
#include <mutex>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/singleton.hpp"

template <typename T>
class InitSingleton : public Singleton<T> {
public:
    // Creates the instance on the first call and returns its doInit result; later calls only
    // count and return true. A doInit that fails or throws (the throw passes on) leaves no
    // instance and no count, so the next init starts it afresh and a fini has nothing to match.
    // Fatal after the singleton was finalised.
    static bool init() {
        ZQ_GUARD;
        const std::lock_guard door(s_door_);
        RQ_ASSERT_DEV(!s_finalised_);
        if (s_initedCount_ == 0) {
            T& object = Singleton<T>::make();
            // Destroys the instance on every way out of doInit but its success.
            struct Start {
                bool committed = false;
                ~Start() {
                    if (!committed)
                        Singleton<T>::destroy();
                }
            } start;
            if (!static_cast<InitSingleton&>(object).doInit())
                return false;
            start.committed = true;
        }
        ++s_initedCount_;
        return true;
    }

    // Counts one fini; the last one runs doFini, destroys the instance (whatever doFini does) and
    // returns doFini's result. Fatal after finalisation and without a matching init.
    static bool fini() {
        ZQ_GUARD;
        const std::lock_guard door(s_door_);
        RQ_ASSERT_DEV(!s_finalised_);
        RQ_ASSERT_DEV(s_initedCount_ > 0);
        if (--s_initedCount_ != 0)
            return true;
        struct End {
            ~End() {
                Singleton<T>::destroy();
                s_finalised_ = true;
            }
        } end;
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

private:
    static inline std::mutex s_door_;
    static inline int32_t s_initedCount_ = 0;
    static inline bool s_finalised_ = false;
};
