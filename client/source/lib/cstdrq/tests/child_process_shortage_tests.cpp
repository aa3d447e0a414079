// A child process's hand-over to the reaper meeting a shortage of memory. Here, where the library
// programs' operator new (the core's) is linked, the tests' allocation seam reaches every
// allocation of the hand-over and of the reaper's thread.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <sanitizer/lsan_interface.h>

#include <atomic>
#include <cstddef>
#include <cerrno>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "platform/child_process.hpp"
#include "testing/failing_allocation.hpp"
#include "testing/in_a_child_process.hpp"
#include "testing/process_watch.hpp"

namespace child_process_shortage_tests {
namespace {
using platform::ChildProcess;
constexpr std::uint32_t kBoundMs = 10000;

char processState(int pid) { return meshfold::testing::schedulerState("/proc/" + std::to_string(pid)); }

bool eventually(const std::function<bool()>& done) { return meshfold::testing::eventually(done, kBoundMs); }

// A shortage of memory on the way of a child's hand-over to the reaper never ends the process, in a fresh process where
// no reaper was made yet: neither inside the hand-over (the reaper's making, its list entry, its
// thread's start: a handle's destructor) nor on the reaper's thread (its work). Each allocation of
// either fails in turn; a child whose thread ended on it is collected by the next hand-over's.
TEST(ChildProcessHandOverThread, AShortageOfMemoryInAHandOverOrOnTheReapersThreadEndsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using meshfold::testing::FailingAllocation;
    meshfold::testing::inAChildProcess([] {
        meshfold::testing::forEachFailingAllocation([](std::size_t index) {
            ChildProcess child;
            ASSERT_EQ(ChildProcess::start("/bin/sleep", {"30"}, child), 0);
            const int pid = child.id();
            {
                const FailingAllocation failing(index);
                child = ChildProcess();
            }
            ::kill(pid, SIGKILL);
            // A thread that could not be started leaves the child to the next hand-over's.
            ChildProcess next;
            ASSERT_EQ(ChildProcess::start("/bin/sleep", {"0.1"}, next), 0);
            next = ChildProcess();
            EXPECT_TRUE(eventually([pid] { return processState(pid) == '\0'; })) << "left as " << processState(pid);
        });
    });
    meshfold::testing::inAChildProcess([] {
        for (std::size_t index = 0;; ++index) {
            SCOPED_TRACE(index);
            std::atomic<bool> failed{false};
            std::atomic<bool> ended{false};
            ChildProcess::setReaperStartHookForTesting([index, &failed, &ended](const std::function<void()>& work) {
                // A thread that does what the reaper's own does: runs the work, catches nothing.
                std::thread([work, index, &failed, &ended] {
                    {
                        FailingAllocation::forget();
                        const FailingAllocation failing(index);
                        work();
                        failed = FailingAllocation::lastFailed();
                    }
                    ended = true;
                }).detach();
            });
            int pids[2] = {0, 0};
            for (int& pid : pids) {
                ChildProcess child;
                // The second runs until it is killed, so its handle hands it over.
                ASSERT_EQ(ChildProcess::start("/bin/sleep", {&pid == &pids[1] ? "30" : "0.1"}, child), 0);
                pid = child.id();
                if (&pid == &pids[1])
                    continue;
                child = ChildProcess();
                // The next hand-over, once the thread that met the shortage has ended, starts the
                // reaper's own thread.
                EXPECT_TRUE(eventually([&ended] { return ended.load(); }));
                ChildProcess::setReaperStartHookForTesting(nullptr);
            }
            ::kill(pids[1], SIGKILL);
            for (const int pid : pids)
                EXPECT_TRUE(eventually([pid] { return processState(pid) == '\0'; })) << "left as " << processState(pid);
            EXPECT_TRUE(eventually([] { return ChildProcess::unreapedCountForTesting() == 0; }));
            if (!failed || ::testing::Test::HasFailure())
                return;
        }
    });
}
// A shortage of memory in a start either refuses it, with no child made, or leaves a child that its
// handle hands over and the reaper collects: never one left a zombie.
TEST(ChildProcessHandOverThread, AShortageOfMemoryInAStartLeavesNoChildUncollected) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using meshfold::testing::FailingAllocation;
    meshfold::testing::inAChildProcess([] {
        meshfold::testing::forEachFailingAllocation([](std::size_t index) {
            ChildProcess child;
            int error = 0;
            try {
                const FailingAllocation failing(index);
                error = ChildProcess::start("/bin/sleep", {"30"}, child);
            } catch (const std::bad_alloc&) {
                error = ENOMEM; // the program's arguments could not be set out
            }
            if (error != 0) {
                EXPECT_FALSE(child.isValid());
                return;
            }
            const int pid = child.id();
            child = ChildProcess();
            ::kill(pid, SIGKILL);
            EXPECT_TRUE(eventually([pid] { return processState(pid) == '\0'; })) << "left as " << processState(pid);
        });
        int status = 0;
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child made by a refused start";
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a refused start left what it made";
#endif
    });
}
} // namespace
} // namespace child_process_shortage_tests
