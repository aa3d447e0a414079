// Singleton<T>: one registered instance per class. T derives from Singleton<T>; constructing a T
// registers it, destroying it unregisters it, and instance() reaches it in between.
#pragma once

#include "cstdrq/rq_assert.hpp"

template <typename T>
class Singleton {
public:
    // The registered instance; fatal when none exists.
    static T& instance() {
        RQ_ASSERT(s_pInstance);
        return *static_cast<T*>(s_pInstance);
    }

    // Whether an instance is registered now.
    static bool exists() { return s_pInstance != nullptr; }

    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

protected:
    Singleton() {
        RQ_ASSERT(s_pInstance == nullptr);
        s_pInstance = this;
    }

    ~Singleton() {
        RQ_ASSERT(this == s_pInstance);
        s_pInstance = nullptr;
    }

private:
    // The T part is not built yet when this base registers, so the conversion to T happens when
    // the instance is asked for.
    static inline Singleton* s_pInstance = nullptr;
};
