/*
 * Ends the process with a code, unless a hook is set, which then gets the code instead. In that
 * case exitProcess returns to its caller.
 */
#include "platform/process_exit.hpp"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <utility>

namespace platform {
namespace {
struct ExitHook {
    std::mutex mutex;
    std::function<void(std::uint32_t)> hook;
};

ExitHook& exitHook() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static ExitHook& instance = *new ExitHook();
    return instance;
}
} // namespace

void exitProcess(std::uint32_t code) {
    std::function<void(std::uint32_t)> hook;
    {
        ExitHook& state = exitHook();
        std::lock_guard lock(state.mutex);
        // The hook is copied so that it runs with the mutex released; it may then replace itself
        // without a deadlock.
        hook = state.hook;
    }
    if (hook) {
        hook(code);
        return;
    }
    // _exit does not flush the stdio streams, so buffered output would be lost without this.
    std::fflush(nullptr);
    ::_exit(static_cast<int>(code & 0xFF));
}

void setExitProcessHookForTesting(std::function<void(std::uint32_t)> hook) {
    ExitHook& state = exitHook();
    std::lock_guard lock(state.mutex);
    state.hook = std::move(hook);
}
} // namespace platform
