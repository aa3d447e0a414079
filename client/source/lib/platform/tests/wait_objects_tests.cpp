// Events, semaphores and the wait for any of them together with a message pipe.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/wait_objects.hpp"

namespace {
using namespace platform;
// Long enough for any machine; only reached when something is broken.
constexpr std::uint32_t kBoundMs = 10000;

TEST(PlatformWaitObjects, AnEventStaysSetUntilResetAndASemaphoreCounts) {
    WaitableEvent event;
    ASSERT_TRUE(event.isValid());
    EXPECT_FALSE(event.isSet());
    EXPECT_FALSE(event.wait(0));
    event.set();
    event.set();
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.isSet()); // waiting does not reset it
    event.reset();
    EXPECT_FALSE(event.isSet());

    WaitableSemaphore semaphore;
    EXPECT_FALSE(semaphore.tryTake());
    for (int i = 0; i < 40000; ++i) // beyond the 32,767 a system semaphore of the client would hold
        ASSERT_TRUE(semaphore.release());
    int taken = 0;
    while (semaphore.tryTake())
        ++taken;
    EXPECT_EQ(taken, 40000);
}

TEST(PlatformWaitObjects, TheFirstReadyObjectWinsAndASemaphoreGivesUpItsCount) {
    WaitableEvent first;
    WaitableSemaphore second;
    WaitableEvent third;
    const std::array<WaitItem, 3> items = {WaitItem::of(first), WaitItem::of(second), WaitItem::of(third)};
    EXPECT_EQ(waitForAny(items, 0), kWaitTimedOut);
    third.set();
    second.release();
    EXPECT_EQ(waitForAny(items, kBoundMs), 1u); // lower index first
    EXPECT_EQ(waitForAny(items, kBoundMs), 2u); // the count was taken
    first.set();
    EXPECT_EQ(waitForAny(items, kBoundMs), 0u);
    EXPECT_EQ(waitForAny(std::span<const WaitItem>(), 0), kWaitFailed);
}

TEST(PlatformWaitObjects, ObjectsMadeWithoutADescriptorAreNeverReady) {
    setWaitObjectsFailForTesting(true);
    WaitableEvent event;
    WaitableSemaphore semaphore;
    setWaitObjectsFailForTesting(false);
    EXPECT_FALSE(event.isValid());
    EXPECT_FALSE(semaphore.isValid());
    event.set();
    EXPECT_FALSE(event.isSet());
    EXPECT_FALSE(event.wait(0));
    EXPECT_FALSE(semaphore.release());
    EXPECT_FALSE(semaphore.tryTake());
    const std::array<WaitItem, 2> items = {WaitItem::of(event), WaitItem::of(semaphore)};
    EXPECT_EQ(waitForAny(items, 0), kWaitTimedOut);
    EXPECT_TRUE(WaitableEvent().isValid()); // made after the failure ended
}

} // namespace
