/*
 * Checks the facts reported about the machine and the process. The parsers are fed fixed text in
 * the format of Linux's meminfo and status files, so their sums can be checked exactly; the live
 * queries are then asked for real answers, given replacements, and reset. Replacements are shared
 * state that lasts until the reset.
 */
#include "platform/system_facts.hpp"

#include <gtest/gtest.h>

namespace {
using namespace platform::system;

TEST(SystemFacts, MemoryStatusFromMeminfo) {
    const char* meminfo = "MemTotal:       16000000 kB\n"
                          "MemFree:         1000000 kB\n"
                          "MemAvailable:    4000000 kB\n"
                          "SwapTotal:       2000000 kB\n"
                          "SwapFree:        1000000 kB\n";
    const MemoryStatus status = memoryStatusOf(meminfo, 1ull << 47, 1ull << 46);
    // The file counts in kB of 1024 bytes, while the results are in bytes.
    EXPECT_EQ(status.totalPhysical, 16000000ull * 1024);
    EXPECT_EQ(status.availablePhysical, 4000000ull * 1024);
    EXPECT_EQ(status.totalPageFile, 18000000ull * 1024);
    // Physical memory and swap are added together: 4000000 available + 1000000 free swap. MemFree
    // plays no part.
    EXPECT_EQ(status.availablePageFile, 5000000ull * 1024);
    EXPECT_EQ(status.totalVirtual, 1ull << 47);
    EXPECT_EQ(status.availableVirtual, 1ull << 46);
    // The load is the share not available, in percent: (16000000 - 4000000) / 16000000 = 75.
    EXPECT_EQ(status.memoryLoad, 75u);
}

TEST(SystemFacts, BrokenOrEmptyMeminfoGivesZerosWithoutDividingByThem) {
    // In turn: no text, a value that is no number, a longer name that only begins alike, and a
    // number too large for 64 bits.
    const char* texts[] = {"", "MemTotal: lots kB\n", "MemTotalish: 5 kB\nMemAvailable: 9 kB\n",
                           "MemTotal: 99999999999999999999999 kB\n"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const MemoryStatus status = memoryStatusOf(text, 0, 5);
        EXPECT_EQ(status.totalPhysical, 0u);
        // The third text does give 9 kB available, but without a total that counts as 0 too.
        EXPECT_EQ(status.availablePhysical, 0u);
        EXPECT_EQ(status.memoryLoad, 0u);
        EXPECT_EQ(status.availableVirtual, 0u) << "never more available than there is";
    }
}

TEST(SystemFacts, ProcessMemoryFromStatus) {
    const ProcessMemory memory = processMemoryOf("Name:\tx\nVmHWM:\t    2048 kB\nVmRSS:\t    1024 kB\n"
                                                 "RssAnon:\t     512 kB\nVmSwap:\t       8 kB\n");
    EXPECT_EQ(memory.workingSet, 1024u * 1024);
    EXPECT_EQ(memory.peakWorkingSet, 2048u * 1024);
    // Private use is anonymous memory plus what was swapped out: 512 + 8 = 520 kB.
    EXPECT_EQ(memory.privateUsage, 520u * 1024);
    EXPECT_EQ(memory.pageFileUsage, 520u * 1024);
    // The text has no figure for this one, so it stays 0.
    EXPECT_EQ(memory.quotaPagedPool, 0u);
}

TEST(SystemFacts, RealAnswersAreThereAndTestsReplaceThem) {
    resetSystemFactsForTesting();
    EXPECT_GE(processorInfo().count, 1u);
    EXPECT_EQ(nativeArchitecture(), processorInfo().architecture);
    MemoryStatus status;
    ASSERT_TRUE(memoryStatus(status));
    EXPECT_GT(status.totalPhysical, 0u);
    ProcessMemory memory;
    ASSERT_TRUE(processMemoryAvailable());
    ASSERT_TRUE(processMemory(memory));
    EXPECT_GT(memory.workingSet, 0u);
    DisplayDevice device;
    EXPECT_FALSE(displayDevice(0, device)) << "no display devices on this platform";
    EXPECT_FALSE(versionAtLeast(OsVersion{5, 1, 0})) << "no Windows version holds";

    setOsVersionForTesting(OsVersion{6, 1, 1});
    EXPECT_TRUE(versionAtLeast(OsVersion{6, 1, 1}));
    EXPECT_TRUE(versionAtLeast(OsVersion{6, 0, 0}));
    // Versions compare number by number from the left: 6.2.0 is above 6.1.1 although its last
    // number is smaller, and 6.1.2 differs only in the last.
    EXPECT_FALSE(versionAtLeast(OsVersion{6, 2, 0}));
    EXPECT_FALSE(versionAtLeast(OsVersion{6, 1, 2}));
    setComputerNameForTesting("HOST");
    EXPECT_EQ(computerName(), "HOST");
    // The second argument turns the whole query off, so both the availability check and the query
    // itself say no.
    setProcessMemoryForTesting(std::nullopt, false);
    EXPECT_FALSE(processMemoryAvailable());
    EXPECT_FALSE(processMemory(memory));
    setTickCountForTesting(77);
    EXPECT_EQ(tickCount(), 77u);
    setDisplayDevicesForTesting({{u"\\\\.\\DISPLAY1", u"Adapter", u"PCI\\1"}});
    ASSERT_TRUE(displayDevice(0, device));
    EXPECT_EQ(device.description, u"Adapter");
    // An index past the last device gives false, which lets a caller count up from 0 until it
    // fails.
    EXPECT_FALSE(displayDevice(1, device));
    // Puts the real answers back, so that no replacement reaches the tests that run afterwards.
    resetSystemFactsForTesting();
    EXPECT_NE(computerName(), "HOST");
    EXPECT_TRUE(processMemoryAvailable());
}
} // namespace
