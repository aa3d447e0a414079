/*
 * Exercises the process-wide access monitor: a recorded path becomes one DEBUG line while the
 * monitor is on, and nothing while it is off or the log stops at INFO. Being a single shared
 * object, it keeps its switch from test to test, so each stretch that turns it on also turns it
 * off again.
 */
#include "resmgr/access_monitor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/log_capture.hpp"

namespace {
using meshfold::testing::LogCapture;

TEST(AccessMonitor, LogsEachRecordedPathAtDebugOnlyWhileEnabled) {
    AccessMonitor& monitor = AccessMonitor::instance();
    EXPECT_EQ(&monitor, &AccessMonitor::instance());
    EXPECT_FALSE(monitor.isEnabled());

    LogCapture log;
    monitor.record("content/a.primitives");
    EXPECT_TRUE(log.lines().empty());

    monitor.setEnabled(true);
    monitor.record("content/a.primitives");
    monitor.record("content/b.geometry");
    monitor.setEnabled(false);
    monitor.record("content/c.geometry");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"DEBUG: [AccessMonitor] AccessMonitor::(content/a.primitives)\n",
                                                     "DEBUG: [AccessMonitor] AccessMonitor::(content/b.geometry)\n"}));

    // Above DEBUG the lines are not written.
    LogCapture infoOnly(ZQ::LogLevel::INFO);
    monitor.setEnabled(true);
    monitor.record("content/d.geometry");
    monitor.setEnabled(false);
    EXPECT_TRUE(infoOnly.lines().empty());
}
} // namespace
