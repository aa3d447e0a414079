/*
 * Exercises threads that are created suspended, started by a resume and released by a close, then
 * the events and semaphores that threads wait on. Thread functions get their state through a void
 * pointer to an object on the test's stack, so each test has to see its threads finished before
 * that object goes out of scope. Results come back through atomics in that object.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/sync_objects.hpp"
#include "platform/threads.hpp"

namespace {
// Long enough for any machine to get a thread going; only reached when something is broken.
constexpr uint32_t BOUND_MS = 10000;

// Written by the new thread and read by the test, hence the atomics.
struct Probe {
    std::atomic<bool> ran{false};
    std::atomic<uint32_t> id{0};
};

TEST(PlatformThreads, ASuspendedThreadHasItsIdAndRunsOnlyOnceResumed) {
    Probe probe;
    const platform::CreatedThread created = platform::createSuspendedThread(
        [](void* p) {
            auto& probe = *static_cast<Probe*>(p);
            probe.id = platform::currentThreadId();
            probe.ran = true;
        },
        &probe, 0);
    ASSERT_NE(created.handle, nullptr);
    EXPECT_EQ(created.error, 0);
    EXPECT_NE(created.id, 0u);
    EXPECT_NE(created.id, platform::currentThreadId());
    EXPECT_FALSE(probe.ran); // held until resumed

    // The name is set through the id while the thread is still held, so the id must already be
    // usable before the resume. Linux keeps 15 characters of a thread name; the longer one is cut
    // and the call still succeeds.
    EXPECT_TRUE(platform::setThreadName(created.id, "a name longer than fifteen"));
    EXPECT_EQ(platform::threadName(created.id), "a name longer t");

    platform::resumeThread(created.handle);
    platform::waitForThread(created.handle);
    // Waiting again for a finished thread must return too; the handle stays usable until
    // closeThread.
    platform::waitForThread(created.handle);
    EXPECT_TRUE(probe.ran);
    EXPECT_EQ(probe.id, created.id);
    platform::closeThread(created.handle);
}

TEST(PlatformThreads, NamesAndStackSizes) {
    const uint32_t self = platform::currentThreadId();
    // The test renames the thread it runs on, so the old name is kept and put back for whatever
    // runs later.
    const std::string before = platform::threadName(self);
    EXPECT_TRUE(platform::setThreadName(self, "short"));
    EXPECT_EQ(platform::threadName(self), "short");
    EXPECT_TRUE(platform::setThreadName(self, before.c_str()));
    EXPECT_FALSE(platform::setThreadName(0, "nobody"));
    EXPECT_EQ(platform::threadName(0), "");

    // A tiny stack is raised to the system's minimum; an impossible one fails without running.
    for (const std::size_t size : {std::size_t{1}, std::size_t{256 * 1024}}) {
        Probe probe;
        const platform::CreatedThread created =
            platform::createSuspendedThread([](void* p) { static_cast<Probe*>(p)->ran = true; }, &probe, size);
        ASSERT_NE(created.handle, nullptr) << size;
        platform::resumeThread(created.handle);
        // There is no waitForThread here: the check that follows holds only if closeThread returns
        // after the thread has ended, which also keeps `probe` alive long enough.
        platform::closeThread(created.handle);
        EXPECT_TRUE(probe.ran) << size;
    }
    Probe probe;
    const platform::CreatedThread failed = platform::createSuspendedThread(
        [](void* p) { static_cast<Probe*>(p)->ran = true; }, &probe, std::size_t{1} << 60);
    EXPECT_EQ(failed.handle, nullptr);
    EXPECT_EQ(failed.id, 0u);
    EXPECT_NE(failed.error, 0);
    EXPECT_FALSE(probe.ran);
}

TEST(PlatformThreads, CoreCounts) {
    EXPECT_GE(platform::logicalCoreCount(), 1u);
    EXPECT_GE(platform::physicalCoreCount(), 1u);
    // A physical core carries one or more logical ones, so the first count cannot exceed the
    // second.
    EXPECT_LE(platform::physicalCoreCount(), platform::logicalCoreCount());
}

TEST(PlatformSyncObjects, EventsResetByHandOrByTheirWaiter) {
    platform::Event manual(true);
    EXPECT_FALSE(manual.wait(0));
    EXPECT_FALSE(manual.wait(1)); // times out
    manual.notify();
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(platform::kInfiniteWait)); // stays signalled
    manual.reset();
    EXPECT_FALSE(manual.wait(0));

    platform::Event automatic(false);
    // Two notifications with no wait between them leave a single signal, unlike the posts of a
    // semaphore, which add up.
    automatic.notify();
    automatic.notify();
    EXPECT_TRUE(automatic.wait(0));
    EXPECT_FALSE(automatic.wait(0)); // one waiter took the signal
}

TEST(PlatformSyncObjects, SemaphoresCountPosts) {
    platform::Semaphore semaphore;
    EXPECT_FALSE(semaphore.wait(0));
    EXPECT_FALSE(semaphore.wait(1));
    EXPECT_TRUE(semaphore.post());
    EXPECT_TRUE(semaphore.post());
    EXPECT_TRUE(semaphore.wait(0));
    // The second post is still there to take, so the unbounded wait returns at once; had posts
    // been merged, the test would hang here.
    EXPECT_TRUE(semaphore.wait(platform::kInfiniteWait));
    EXPECT_FALSE(semaphore.wait(0));
}

TEST(PlatformSyncObjects, WaitersOnOtherThreadsAreWoken) {
    struct Shared {
        platform::Event go{true};
        platform::Semaphore done;
        std::atomic<int> woken{0};
    } shared;
    platform::ThreadHandle* handles[3] = {};
    // Taken by reference, so that the handles land in the array for closing later.
    for (platform::ThreadHandle*& handle : handles) {
        handle = platform::createSuspendedThread(
                     [](void* p) {
                         auto& s = *static_cast<Shared*>(p);
                         // A thread that times out is not counted but still posts, so the failure
                         // shows up in `woken` and not as a missing post.
                         if (s.go.wait(BOUND_MS))
                             ++s.woken;
                         s.done.post();
                     },
                     &shared, 0)
                     .handle;
        ASSERT_NE(handle, nullptr);
        platform::resumeThread(handle);
    }
    // A thread that reaches its wait only after this call passes as well, because the event stays
    // signalled; the test need not know that all three are waiting.
    shared.go.notify(); // a manual-reset event releases every waiter
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(shared.done.wait(BOUND_MS));
    // Each thread counts itself before it posts, so after three posts the number is final.
    EXPECT_EQ(shared.woken, 3);
    for (platform::ThreadHandle* handle : handles)
        platform::closeThread(handle);
}
} // namespace
