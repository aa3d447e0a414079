// The exit run beside a reader of what the libraries keep in statics: a child process starts a
// reader that goes on reading until the process ends and exits after its first thousand reads. A
// static destroyed under the reader is a use after free or a call through a destroyed object,
// which ends the child otherwise than with status 0; a destructor that waits for the reader hangs
// it, and a watchdog then ends it with status 3 after a minute.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace meshfold::testing {
// Which thread calls std::exit; the reader runs on the other one.
enum class TheExitRunsOn {
    // A thread the exit does not join reads: a worker, a tool, a dialog thread.
    THE_MAIN_THREAD,
    // The main thread reads (a frame) while a tool thread ends the process.
    A_TOOL_THREAD,
};

struct ExitBesideAReader {
    const char* what;
    TheExitRunsOn exitOn;
    // Run in the child before the reader starts; null when there is nothing to set up.
    void (*prepare)();
    // One read of the static; true when it read something (only those count).
    bool (*readOnce)();
};

// A row whose reach also runs in the exit's own work on the exiting thread (a function given to
// std::atexit), which runs after that thread's thread_local objects have ended. The exiting thread
// reaches once before, so that what the reach uses is made on it and ended by the exit.
template <void (*Reach)()>
ExitBesideAReader reachedByTheExitsWork(const char* what) {
    return {what, TheExitRunsOn::THE_MAIN_THREAD,
            [] {
                Reach();
                std::atexit(Reach);
            },
            [] {
                Reach();
                return true;
            }};
}

inline std::atomic<long>& readsBesideTheExit() {
    static std::atomic<long> reads{0};
    return reads;
}

inline void expectExitBesideAReader(const ExitBesideAReader& row) {
    SCOPED_TRACE(row.what);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::minutes(1));
                std::_Exit(3);
            }).detach();
            if (row.prepare != nullptr)
                row.prepare();
            const auto read = [readOnce = row.readOnce] {
                for (;;)
                    if (readOnce())
                        ++readsBesideTheExit();
            };
            const auto exitAfterTheFirstReads = [] {
                while (readsBesideTheExit().load() < 1000)
                    std::this_thread::yield();
                std::exit(0);
            };
            switch (row.exitOn) {
            case TheExitRunsOn::THE_MAIN_THREAD:
                std::thread(read).detach();
                exitAfterTheFirstReads();
                break;
            case TheExitRunsOn::A_TOOL_THREAD:
                std::thread(exitAfterTheFirstReads).detach();
                read();
                break;
            }
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace meshfold::testing
