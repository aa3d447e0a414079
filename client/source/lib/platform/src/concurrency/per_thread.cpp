#include "platform/per_thread.hpp"

#include "platform/ends_at_exit.hpp"

namespace platform::per_thread_detail {
namespace {
// The calling thread's values, the last made first; and whether its end has begun. Both trivially
// destructible, so they stay readable through the thread's end and the exit's work after it.
constinit thread_local Ending* t_values = nullptr;
constinit thread_local bool t_ended = false;

// Ends the calling thread's values: made with the thread's first value, so that it is destroyed
// with the thread's own thread_local objects (on the thread that calls exit, before the exit's work).
struct EndOfTheThread {
    EndOfTheThread() noexcept : made(true) {}
    ~EndOfTheThread() {
        t_ended = true;
        while (Ending* const ending = t_values) {
            t_values = ending->next;
            ending->end(*ending);
        }
    }
    EndOfTheThread(const EndOfTheThread&) = delete;
    EndOfTheThread& operator=(const EndOfTheThread&) = delete;

    bool made;
};

// The thread's end, the one per-thread object of the libraries with a destructor: it ends what
// belongs to its own thread, and marks the thread's values gone for the uses after it.
RQ_ENDS_AT_EXIT(thread_local EndOfTheThread t_endOfTheThread);
} // namespace

bool mayMake() noexcept { return !t_ended; }

void join(Ending& ending) noexcept {
    static_cast<void>(t_endOfTheThread.made); // made now, if this is the thread's first value
    ending.next = t_values;
    t_values = &ending;
}
} // namespace platform::per_thread_detail
