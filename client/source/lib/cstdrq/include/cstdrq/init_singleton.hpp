// InitSingleton<T>: a singleton whose life is counted by init and fini calls. The first init
// makes the T (Singleton<T>::make, so T's constructors take the `Made` key and its destructor is
// not public) and runs its doInit; a doInit that fails destroys it again, uncounted, as if it had
// never been started. The last fini runs doFini, destroys it and marks the singleton finalised for
// good.
#pragma once

#include <cstdint>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/singleton.hpp"

template <typename T>
class InitSingleton : public Singleton<T> {
public:
    // Creates the instance on the first call and returns its doInit result; later calls only
    // count and return true. A failed doInit leaves no instance and no count, so the next init
    // starts it afresh and a fini has nothing to match. Fatal after the singleton was finalised.
    static bool init() {
        ZQ_GUARD;
        RQ_ASSERT_DEV(!s_finalised_);
        if (s_initedCount_ == 0) {
            T& object = Singleton<T>::make();
            if (!static_cast<InitSingleton&>(object).doInit()) {
                Singleton<T>::destroy();
                return false;
            }
        }
        ++s_initedCount_;
        return true;
    }

    // Counts one fini; the last one runs doFini, destroys the instance and returns doFini's
    // result. Fatal after finalisation and without a matching init.
    static bool fini() {
        ZQ_GUARD;
        RQ_ASSERT_DEV(!s_finalised_);
        RQ_ASSERT_DEV(s_initedCount_ > 0);
        if (--s_initedCount_ != 0)
            return true;
        bool result = true;
        if (const auto object = Singleton<T>::borrow()) {
            result = static_cast<InitSingleton&>(*object).doFini();
        }
        Singleton<T>::destroy();
        s_finalised_ = true;
        return result;
    }

protected:
    using typename Singleton<T>::Made;
    explicit InitSingleton(const Made& made) : Singleton<T>(made) {}
    virtual ~InitSingleton() = default;

    virtual bool doInit() { return true; }
    virtual bool doFini() { return true; }

private:
    static inline int32_t s_initedCount_ = 0;
    static inline bool s_finalised_ = false;
};
