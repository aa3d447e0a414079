// Platform layer: the one form of a static object that is never destroyed, and the mark of a static
// object whose destructor is part of the exit's own work.
//
// A static object of a library is read at exit by work the exit does not wait for (exit jobs,
// threads it does not join, signal handlers, other statics' destructors), so the libraries make
// their statics never destroyed (platform::NeverDestroyed below, or a function-local reference to an
// object made with new), constant or trivially destructible, and clang's -Wexit-time-destructors refuses any other (the
// build gives the libraries that warning as an error). A static whose end is designed (its destructor runs the exit's
// work, withdraws it from a registry that waits for its readers, or belongs to its own thread) is declared inside
// RQ_ENDS_AT_EXIT, with a comment saying why its end is safe:
//
//     // Why the end is designed ...
//     RQ_ENDS_AT_EXIT(static Registry instance);
//
// The mark takes the warning away from that one declaration only.
#pragma once

#include <utility>

#if defined(__clang__)
#define RQ_ENDS_AT_EXIT(...)                                                                                           \
    _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wexit-time-destructors\"")                   \
        __VA_ARGS__ _Pragma("clang diagnostic pop")
#else
#define RQ_ENDS_AT_EXIT(...) __VA_ARGS__
#endif

// A static object built in place and never destroyed, so every thread may use it from its start
// to the end of the process, the exit's own work and the threads the exit does not join included.
// Constant-initialised when T's constructor is constexpr (declare it constinit): then it is in place
// before the first instruction of start-up, for the statics made earlier than its file. Its
// destructor is empty; clang counts it as an exit-time destructor all the same, so it is declared
// inside RQ_NEVER_DESTROYED, which takes the warning away from that one declaration:
//
//     RQ_NEVER_DESTROYED(constinit platform::NeverDestroyed<Stripes> g_stripes);
#define RQ_NEVER_DESTROYED(...) RQ_ENDS_AT_EXIT(__VA_ARGS__)

namespace platform {
template <typename T>
union NeverDestroyed {
    template <typename... Args>
    constexpr explicit NeverDestroyed(Args&&... args) : value(std::forward<Args>(args)...) {}
    ~NeverDestroyed() {}
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T value;
};
} // namespace platform
