// Test support: a first load held on a worker thread while the main thread walks. The worker runs
// the load and is held at its first creation of a kind of device object (through the spy device's
// creation hook) until the walk has run; every wait is bounded.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/wait_objects.hpp"
#include "spy_device.hpp"

namespace first_load_hold {

struct Held {
    bool reached = false;  // the worker's load came to the creation
    bool timedOut = false; // the worker's wait for the walk ran out
};

// Runs `load` on a worker, holds it at its first creation whose kind starts with `kind`, runs
// `walk` here meanwhile, then lets the worker finish and joins it.
inline Held walkDuringFirstLoad(SpyDeviceScript& script, const std::string& kind, const std::function<void()>& load,
                                const std::function<void()>& walk) {
    platform::WaitableEvent loading;
    platform::WaitableEvent walked;
    std::atomic<bool> held{false};
    std::atomic<bool> timedOut{false};
    const std::thread::id self = std::this_thread::get_id();
    script.onCreate = [&](const std::string& what) {
        if (std::this_thread::get_id() == self || what.rfind(kind, 0) != 0 || held.exchange(true))
            return;
        loading.set();
        timedOut = !walked.wait(10000);
    };
    std::thread worker(load);
    Held result;
    result.reached = loading.wait(10000);
    walk();
    walked.set();
    worker.join();
    script.onCreate = nullptr;
    result.timedOut = timedOut.load();
    return result;
}

} // namespace first_load_hold
