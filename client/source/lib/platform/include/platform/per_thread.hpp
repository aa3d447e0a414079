// Platform layer: a value of each thread that ends with its thread and is gone for a use after
// that end.
//
// A thread's thread_local objects are destroyed when the thread ends, and on the thread that calls
// exit that is before the exit's own work (the functions given to atexit, the static destructors),
// which may still run library code on that thread: a thread_local object with a destructor is then
// used after its end. The libraries keep a per-thread value with a destructor in a PerThread
// instead. It is constant-initialised and trivially destructible itself; its value is made on the
// thread's first use and destroyed when the thread ends, in the reverse order of making, and from
// then on the thread's every use answers that the value is gone: get() is null, and `with` hands
// its work a value made for that one call.
//
//     constinit thread_local platform::PerThread<Buffers> t_buffers;
//     t_buffers.with([](Buffers& buffers) { ... });
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace platform {
namespace per_thread_detail {
// One value of the calling thread, ended by `end` when the thread ends.
struct Ending {
    void (*end)(Ending&) noexcept;
    Ending* next;
};

// Whether the calling thread's values may still be made: false once its end has begun.
bool mayMake() noexcept;
// Adds `ending` to the calling thread's values; they are ended in the reverse order of adding.
void join(Ending& ending) noexcept;
} // namespace per_thread_detail

template <typename T>
class PerThread : private per_thread_detail::Ending {
public:
    constexpr PerThread() noexcept : Ending{&PerThread::end, nullptr} {}
    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

    // The calling thread's value, made on its first use; null once the thread's end has begun
    // (the value then destroyed, or never made).
    T* get() {
        switch (life_) {
        case Life::UNMADE:
            if (!per_thread_detail::mayMake()) {
                life_ = Life::ENDED;
                return nullptr;
            }
            ::new (static_cast<void*>(storage_)) T();
            per_thread_detail::join(*this);
            life_ = Life::LIVE;
            return value();
        case Life::LIVE:
            return value();
        case Life::ENDED:
            return nullptr;
        }
        return nullptr;
    }

    // Runs `work` on the calling thread's value, or, once the thread's end has begun, on a value
    // made for this one call. What `work` returns must not point into the value.
    template <typename Work>
    decltype(auto) with(Work&& work) {
        if (T* const kept = get())
            return std::forward<Work>(work)(*kept);
        const std::unique_ptr<T> own = std::make_unique<T>();
        return std::forward<Work>(work)(*own);
    }

private:
    enum class Life : unsigned char { UNMADE, LIVE, ENDED };

    static void end(Ending& ending) noexcept {
        PerThread& self = static_cast<PerThread&>(ending);
        self.life_ = Life::ENDED; // a use from the value's own destructor finds it gone
        self.value()->~T();
    }

    T* value() { return std::launder(reinterpret_cast<T*>(storage_)); }

    alignas(T) unsigned char storage_[sizeof(T)] = {};
    Life life_ = Life::UNMADE;
};
} // namespace platform
