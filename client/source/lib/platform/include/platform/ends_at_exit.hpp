// Platform layer: the mark of a static object whose destructor is part of the exit's own work.
//
// A static object of a library is read at exit by work the exit does not wait for (exit jobs,
// threads it does not join, signal handlers, other statics' destructors), so the libraries make
// their statics never destroyed (a function-local reference to an object made with new), constant
// or trivially destructible, and clang's -Wexit-time-destructors refuses any other (the build
// gives the libraries that warning as an error). A static whose end is designed (its destructor
// runs the exit's work, withdraws it from a registry that waits for its readers, or belongs to
// its own thread) is declared inside RQ_ENDS_AT_EXIT, with a comment saying why its end is safe:
//
//     // Why the end is designed ...
//     RQ_ENDS_AT_EXIT(static Registry instance);
//
// The mark takes the warning away from that one declaration only.
#pragma once

#if defined(__clang__)
#define RQ_ENDS_AT_EXIT(...)                                                                                           \
    _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wexit-time-destructors\"")                   \
        __VA_ARGS__ _Pragma("clang diagnostic pop")
#else
#define RQ_ENDS_AT_EXIT(...) __VA_ARGS__
#endif
