/*
 * Fills trackers of the test's own with scripted blocks, guard stacks and machine stacks, has them
 * save their reports into a temporary directory, and compares the text of each file with what the
 * recorded blocks must give. A test first sets the scripted stacks and symbols, then tracks blocks
 * (often through fillLeaks), moves the stage where the report depends on it, and only then saves
 * and reads back. The scripted machine and the ignore-leaks depth are static state shared by the
 * tests, so the fixture resets the machine around each test and every begin of ignoring is paired
 * with its end. Failures are provoked by a directory that does not exist or by a file-size limit,
 * the latter in a child process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cstdrq/memory/memory_debug.hpp"
#include "cstdrq_test_support.hpp"
#include "memory_test_support.hpp"
#include "testing/temp_dir.hpp"
#include "xj/string_builder.hpp"

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;
using namespace memory_test;
using ZQ::MemoryDebug;

namespace {
// The reports' rule line of 82 dashes. Several tests compare whole files, so its length must equal
// what the tracker writes.
const std::string kSeparator(82, '-');

// Runs `run` while every write past a file's first byte fails with EFBIG (no signal); the limit
// is lifted afterwards, as the death test's own capture of standard error is a file too.
template <typename Run>
void withFilesOfOneByte(Run run) {
    // By default SIGXFSZ ends the process; once ignored, the write returns an error the report
    // code can handle. The signal stays ignored after this function, so it belongs in a process
    // that is about to exit.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    // Starting from a copy keeps the hard limit as it was. Only the soft limit drops, which is why
    // an unprivileged process can raise it again below.
    rlimit limit = before;
    limit.rlim_cur = 1;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The limit is lifted only once this returns, so the callable must come back normally and not
    // exit or throw.
    run();
    ::setrlimit(RLIMIT_FSIZE, &before);
}

// What `run` writes to standard error, caught through a pipe (a short text: it must fit the pipe).
template <typename Run>
std::string standardErrorOf(Run run) {
    // Nothing reads the pipe while the callable runs; a text larger than the pipe's buffer would
    // block the writer for good.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    // Keeps the real standard error under a spare descriptor. After descriptor 2 points at the
    // pipe, the original write end is closed, so descriptor 2 is the only writer left in this
    // process.
    const int standardError = ::dup(2);
    ::dup2(pipeEnds[1], 2);
    ::close(pipeEnds[1]);
    run();
    ::dup2(standardError, 2);
    ::close(standardError);
    // Restoring descriptor 2 above closed the last write end, so the read loop ends with 0 at the
    // end of the text. With a writer still open it would wait for ever.
    std::string said;
    char chunk[512];
    for (ssize_t got; (got = ::read(pipeEnds[0], chunk, sizeof(chunk))) > 0;)
        said.append(chunk, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    return said;
}

class MemoryReports : public testing::Test {
protected:
    // The scripted stacks and symbols are static. Resetting before the test gives it a known
    // start, and resetting after it keeps its script from reaching tests of other fixtures.
    void SetUp() override { ScriptedMachine::reset(); }
    void TearDown() override { ScriptedMachine::reset(); }

    // Returns a temporary string: its c_str() is good only until the end of the full expression,
    // so pass it straight into the call that uses it.
    std::u16string path(const char* name) const { return wide(dir_.join(name)); }
    std::string read(const char* name) const { return dir_.readFile(name); }

    // Two contexts with live blocks (one of them twice, before main), one ignored block, one freed.
    static void fillLeaks(MemoryDebug& tracker) {
        {
            // Both blocks are made under one guard and share a context: 1048576 + 524288 = 1572864
            // bytes, the 1.50mb of the footer. They are tracked before the stage moves to 1, so
            // they count as made before main.
            FakeGuard guard("lib/resmgr/section.cpp", "Section::load", 12);
            track(tracker, 0x1000, 1048576);
            track(tracker, 0x2000, 524288);
        }
        tracker.setStage(1);
        {
            // The guard built last is the innermost and is printed first: Mesh::build, then
            // App::run.
            FakeGuard outer("lib/app.cpp", "App::run", 3);
            FakeGuard inner("lib/tavi/mesh.cpp", "Mesh::build", 40);
            track(tracker, 0x3000, 100);
            track(tracker, 0x3100, 1);
        }
        // The freed block still counts in the totals but not as a leak. Together fillLeaks makes 5
        // allocations and leaves 3 leaks and 1 ignored block live.
        tracker.deallocate(fakeBlock(0x3100));
        FakeGuard guard("lib/x.cpp", "X::init", 5);
        // The ignore depth belongs to the class and not to the tracker passed in, so a missing end
        // would mark the blocks of later trackers as ignored too.
        MemoryDebug::beginIgnoreLeaks();
        track(tracker, 0x4000, 64);
        MemoryDebug::endIgnoreLeaks();
    }

    // A fresh directory for each test, so tests may reuse file names. Within one test a leak
    // report needs a name that is still free.
    meshfold::testing::TempDir dir_;
};

// Compares the whole report with and without the ignored leaks shown. Contexts stand in falling
// order of bytes: 1572864, 100, then 64.
TEST_F(MemoryReports, LeakReportListsContextsByBytesWithTheFooterCounts) {
    // The ignored block is counted by its stage as well: during main holds the 100-byte and the
    // 64-byte block. The returned leak count leaves it out: 2 + 2 - 1 = 3.
    const std::string footer = kSeparator + "\n Number of unreleased allocations before main = 2 (1.50mb)\n"
                                            " Number of unreleased allocations during main = 2 (0.00mb)\n"
                                            " Number of unreleased allocations ignored = 1 (0.00mb)\n";
    const std::string section = "lib/resmgr/section.cpp(12) : Section::load\n";
    const std::string mesh = "lib/tavi/mesh.cpp(40) : Mesh::build\nlib/app.cpp(3) : App::run\n";
    struct Case {
        bool reportIgnored;
        std::string expected;
    };
    // With ignored leaks reported, every context line gains the ignored count, and a context
    // holding only ignored blocks appears with 0 allocations but its full 64 bytes.
    const Case cases[] = {
        {false, kSeparator + "\n Unreleased allocations detected\n" + section +
                    "   Allocated 1572864 bytes from 2 allocations\n\n" + mesh +
                    "   Allocated 100 bytes from 1 allocations\n\n" + footer},
        {true, kSeparator + "\n Unreleased allocations detected\n" + section +
                   "   Allocated 1572864 bytes from 2 allocations (0 ignored)\n\n" + mesh +
                   "   Allocated 100 bytes from 1 allocations (0 ignored)\n\n" + "lib/x.cpp(5) : X::init\n" +
                   "   Allocated 64 bytes from 0 allocations (1 ignored)\n\n" + footer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reportIgnored);
        // A report never replaces a file: each case's report takes the name afresh.
        std::filesystem::remove(dir_.join("leaks.txt"));
        // A new tracker for each case, as the option is given when it is made and a second
        // fillLeaks on the same one would add to its totals.
        auto tracker = makeTracker({.reportIgnoredLeaks = c.reportIgnored});
        fillLeaks(*tracker);
        EXPECT_EQ(tracker->saveLeakReport(path("leaks.txt").c_str()), 3u);
        EXPECT_EQ(read("leaks.txt"), c.expected);
    }
}

// Walks one tracker through the cases where the file and the count part ways: no report at stage
// 0, a report without leaks, and a leak without a report.
TEST_F(MemoryReports, LeakReportEdgeCases) {
    auto tracker = makeTracker();
    fillLeaks(*tracker);
    // At stage 0 a leak report is neither written nor counted, although three leaks are live.
    // Tests that want a report must therefore leave stage 0 first.
    tracker->setStage(0);
    EXPECT_EQ(tracker->saveLeakReport(path("stage0.txt").c_str()), 0u);
    EXPECT_FALSE(dir_.exists("stage0.txt"));

    // Only ignored blocks left: the footer alone, and no leak.
    tracker->setStage(2);
    // Block 0x3100 is already freed, so these three are the remaining leaks; what stays live is
    // the ignored block at 0x4000.
    for (uintptr_t block : {0x1000, 0x2000, 0x3000})
        tracker->deallocate(fakeBlock(block));
    EXPECT_EQ(tracker->saveLeakReport(path("ignored.txt").c_str()), 0u);
    EXPECT_EQ(read("ignored.txt").rfind(kSeparator + "\n Number of unreleased allocations before main", 0), 0u);

    // A report that cannot be written is reported; the count is still right.
    track(*tracker, 0x5000, 8);
    DebugOutputCapture output;
    // The count comes from the live blocks and not from the file: the 8-byte block just tracked is
    // the one leak.
    EXPECT_EQ(tracker->saveLeakReport(path("missing/leaks.txt").c_str()), 1u);
    EXPECT_THAT(output.text(), HasSubstr("ASSERTION FAILED: file != nullptr"));
}

// With room for a single callstack, the contexts of Section::load and Mesh::build cannot both be
// listed. The footer and the returned 3 must still cover the blocks of the context left out.
TEST_F(MemoryReports, AFullLeakTableStillCountsEveryBlock) {
    auto settings = smallSettings();
    settings.leakTableCapacity = 1;
    auto tracker = makeTracker({}, settings);
    fillLeaks(*tracker);
    EXPECT_EQ(tracker->saveLeakReport(path("leaks.txt").c_str()), 3u);
    const std::string text = read("leaks.txt");
    const std::string message = "Too many allocations. Live allocation unique callstack size exceeded.  Not all "
                                "allocations are shown.\n\n";
    EXPECT_EQ(text.find(message), text.rfind(message)); // said once
    EXPECT_THAT(text, HasSubstr("before main = 2 (1.50mb)\n Number of unreleased allocations during main = 2"));
}

// Ranks contexts by how many allocations they ever made. The first half overflows the table, the
// second checks the order when everything fits.
TEST_F(MemoryReports, HotSpotsRankEveryContextEverSeenWithinTheTable) {
    auto settings = smallSettings();
    settings.hotSpotCapacity = 2;
    auto tracker = makeTracker({.hotSpots = true}, settings);
    tracker->setStage(1);
    // The guard's line differs in each round, which makes three contexts with 1, 2 and 3
    // allocations. Two fit the table, so one is reported as not ranked.
    for (int i = 0; i < 3; ++i) {
        FakeGuard guard("lib/hot.cpp", "Hot::spot", 100 + i);
        for (int n = 0; n <= i; ++n) {
            track(*tracker, 0x1000u * (i + 1) + 16u * n, 8);
            tracker->deallocate(fakeBlock(0x1000u * (i + 1) + 16u * n)); // freed blocks still count
        }
    }
    tracker->saveLeakReport(path("full.txt").c_str());
    EXPECT_THAT(read("full.txt"), HasSubstr(" Top 2 hottest callstacks\n 1 further callstacks did not fit the hot-spot "
                                            "table and are not ranked\n"));

    auto roomy = makeTracker({.hotSpots = true});
    roomy->setStage(1);
    for (int i = 0; i < 2; ++i) {
        FakeGuard guard("lib/hot.cpp", "Hot::spot", 200 + i);
        for (int n = 0; n <= i; ++n)
            track(*roomy, 0x1000u * (i + 1) + 16u * n, 8);
    }
    roomy->saveLeakReport(path("ranked.txt").c_str());
    EXPECT_THAT(read("ranked.txt"), HasSubstr(" Top 2 hottest callstacks\n" + kSeparator +
                                              "\nlib/hot.cpp(201) : Hot::spot\n   2 Allocations\n" + kSeparator +
                                              "\nlib/hot.cpp(200) : Hot::spot\n   1 Allocations\n" + kSeparator));
}

// Peaks are printed in whole megabytes, cut and not rounded. The heap peaks at 1048576 + 524288 +
// 100 + 64 = 1572 thousand bytes or about 1.5 MB, printed as 1; with the 3 MB pool block the total
// is about 4.5 MB, printed as 4.
TEST_F(MemoryReports, StatisticsInSlotOrder) {
    auto tracker = makeTracker();
    fillLeaks(*tracker);
    track(*tracker, 0x8000, 3u << 20, ZQ::Allocator::IF_POOL_ALLOC);
    tracker->saveAllocationStatistics(path("stats.txt").c_str());
    // Builds one slot's section of the expected text: separator, name, peak in MB, number of
    // allocations.
    const auto slot = [](const char* name, int peak, int total) {
        return kSeparator + "\n " + name + "\n Peak memory usage  = " + std::to_string(peak) +
               " MB\n Total allocations  = " + std::to_string(total) + "\n";
    };
    EXPECT_EQ(read("stats.txt"), "Generic XJ::Memory\n" + slot("Total allocations (Heap + Pool + Internal)", 4, 6) +
                                     slot("Heap allocations (Pool misses)", 1, 5) + slot("Pool allocations", 3, 1) +
                                     slot("Internal allocations (Pool buffers)", 0, 0));

    DebugOutputCapture output;
    tracker->saveAllocationStatistics(path("missing/stats.txt").c_str());
    EXPECT_THAT(output.text(), HasSubstr("ASSERTION FAILED: file != NULL"));
    EXPECT_FALSE(dir_.exists("missing"));
}

// Checks the columns as 32-bit figures and shows that a tracker which never started still writes a
// full table of zeros, unlike the leak report, which writes nothing before main.
TEST_F(MemoryReports, MemStatsCsvPrintsTheLow32Bits) {
    const std::string header = "Slot name, Peak allocation (bytes), Total allocation count, Live allocation (bytes), "
                               "Live allocation count, Ignored leaks (bytes), Ignored leak count, Memory leaked "
                               "(bytes), Memory leak count \n";
    auto unstarted = makeTracker();
    unstarted->saveMemStats(path("empty.csv").c_str());
    EXPECT_EQ(read("empty.csv"), header + "\"Total allocations (Heap + Pool + Internal)\", 0, 0, 0, 0, 0, 0, 0, 0 \n"
                                          "\"Heap allocations (Pool misses)\", 0, 0, 0, 0, 0, 0, 0, 0 \n"
                                          "\"Pool allocations\", 0, 0, 0, 0, 0, 0, 0, 0 \n"
                                          "\"Internal allocations (Pool buffers)\", 0, 0, 0, 0, 0, 0, 0, 0 \n");

    auto tracker = makeTracker();
    // The sum is 6442450944; less 4294967296 it prints as 2147483648. The ignored 10 bytes below
    // raise peak and live to 2147483658 but not the leaked column, which keeps 2147483648 and 2
    // blocks.
    track(*tracker, 0x10000, 0xC0000000u); // 3 GiB twice: 6 GiB live, printed as its low 32 bits
    track(*tracker, 0x20000, 0xC0000000u);
    MemoryDebug::beginIgnoreLeaks();
    track(*tracker, 0x30000, 10);
    MemoryDebug::endIgnoreLeaks();
    tracker->saveMemStats(path("memStats.csv").c_str());
    EXPECT_EQ(read("memStats.csv"),
              header + "\"Total allocations (Heap + Pool + Internal)\", 2147483658, 3, 2147483658, 3, 10, 1, "
                       "2147483648, 2 \n"
                       "\"Heap allocations (Pool misses)\", 2147483658, 3, 2147483658, 3, 10, 1, 2147483648, 2 \n"
                       "\"Pool allocations\", 0, 0, 0, 0, 0, 0, 0, 0 \n"
                       "\"Internal allocations (Pool buffers)\", 0, 0, 0, 0, 0, 0, 0, 0 \n");
    EXPECT_FALSE(tracker->saveMemStats(path("missing/memStats.csv").c_str()));
    EXPECT_FALSE(dir_.exists("missing"));
}

// A report whose file cannot be made (its directory is missing) says so in an ERROR that names the
// file, and nothing is made; the reports that answer whether they were written answer no.
TEST_F(MemoryReports, AReportWhoseFileCannotBeMadeSaysSoNamingTheFile) {
    // One signature for all the reports: those that return no success flag answer false here, so a
    // single check below serves every case.
    const struct {
        const char* name;
        bool (*save)(MemoryDebug&, const char16_t*);
    } cases[] = {
        {"leaks.txt",
         [](MemoryDebug& tracker, const char16_t* path) {
             tracker.saveLeakReport(path);
             return false;
         }},
        {"stats.txt",
         [](MemoryDebug& tracker, const char16_t* path) {
             tracker.saveAllocationStatistics(path);
             return false;
         }},
        {"memStats.csv", [](MemoryDebug& tracker, const char16_t* path) { return tracker.saveMemStats(path); }},
        {"allocations.state",
         [](MemoryDebug& tracker, const char16_t* path) { return tracker.saveAllocationState(path); }},
        {"profile.callgrind",
         [](MemoryDebug& tracker, const char16_t* path) {
             tracker.saveAllocationsToCacheGrindFile(path);
             return false;
         }},
    };
    // One tracker serves all the cases, since a report that could not be made leaves its records
    // as they were.
    auto tracker = makeTracker();
    fillLeaks(*tracker);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cstdrq_test::LogCapture log;
        DebugOutputCapture output;
        EXPECT_FALSE(c.save(*tracker, path((std::string("missing/") + c.name).c_str()).c_str()));
        const std::string file = dir_.join(std::string("missing/") + c.name);
        // The ERROR prefix and the full path must stand on the same line; found on two separate
        // lines they would not pass.
        bool said = false;
        for (const std::string& line : log.lines())
            said = said || (line.rfind("ERROR", 0) == 0 && line.find(file) != std::string::npos);
        EXPECT_TRUE(said) << log.text();
        EXPECT_FALSE(dir_.exists("missing"));
    }
}

// Under a file-size limit every report's write fails: the report is dropped, and one line on
// standard error names it and gives the system's reason.
TEST_F(MemoryReports, AReportThatCannotBeWrittenSaysSoOnce) {
    const struct {
        const char* name;
        void (*save)(MemoryDebug&, const char16_t*);
    } cases[] = {
        {"leaks.txt", [](MemoryDebug& tracker, const char16_t* path) { tracker.saveLeakReport(path); }},
        {"stats.txt", [](MemoryDebug& tracker, const char16_t* path) { tracker.saveAllocationStatistics(path); }},
        {"memStats.csv", [](MemoryDebug& tracker, const char16_t* path) { tracker.saveMemStats(path); }},
        {"allocations.state", [](MemoryDebug& tracker, const char16_t* path) { tracker.saveAllocationState(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so the limit, the ignored signal and the exit do
        // not touch the other tests. The pipe goes outside and the limit inside: a pipe is not
        // subject to the file-size limit, and the text is passed on to standard error only once
        // the limit is gone. Exit code 0 stands for one message and no file left behind.
        EXPECT_EXIT(
            {
                auto tracker = makeTracker();
                fillLeaks(*tracker);
                const std::string said =
                    standardErrorOf([&] { withFilesOfOneByte([&] { c.save(*tracker, path(c.name).c_str()); }); });
                std::fputs(said.c_str(), stderr);
                const std::size_t first = said.find("Memory report not written: ");
                const bool once = first != std::string::npos &&
                                  said.find("Memory report not written: ", first + 1) == std::string::npos;
                std::exit(once && !dir_.exists(c.name) ? 0 : 1);
            },
            testing::ExitedWithCode(0), std::string("Memory report not written: .*/") + c.name + ": File too large\n");
    }
}

// Checks both halves of the state file: the contexts with their call chains, and the live blocks
// with their sizes.
TEST_F(MemoryReports, AllocationStateJoinsContextsAndBlocks) {
    // A tracker without records still makes its file, only empty; the caller can tell that from a
    // file that could not be made.
    auto unstarted = makeTracker();
    unstarted->saveAllocationState(path("empty.state").c_str());
    EXPECT_TRUE(dir_.exists("empty.state"));
    EXPECT_EQ(read("empty.state"), "");

    // The stack is listed from the innermost frame outwards, the order in which the chain is
    // printed.
    ScriptedMachine::captured = {0x10, 0x20};
    ScriptedMachine::symbols = {{0x10, {"mod!inner", "", 0}}, {0x20, {"mod!outer", "", 0}}};
    auto tracker = makeTracker();
    track(*tracker, 0x1000, 5); // no guard: identified by its stack
    {
        // A guarded context is named by its guards and not by the scripted stack. Its chain ends
        // in a trailing arrow, which the stack chain lacks.
        FakeGuard outer("a.cpp", "Outer::run", 1);
        FakeGuard inner("b.cpp", "Inner::make", 2);
        track(*tracker, 0x2000, 6);
        track(*tracker, 0x3000, 7);
    }
    // Takes the 7-byte block out of the live ones while its context stays, as the 6-byte block
    // shares it. Two contexts and two live blocks remain.
    tracker->deallocate(fakeBlock(0x3000));
    tracker->saveAllocationState(path("state").c_str());
    const std::string text = read("state");
    EXPECT_EQ(text.rfind("2\n", 0), 0u);
    EXPECT_THAT(text, ContainsRegex("\n0x[0-9a-f]+;mod!inner <- mod!outer\n"));
    EXPECT_THAT(text, ContainsRegex("\n0x[0-9a-f]+;Inner::make <- Outer::run <- \n"));
    EXPECT_THAT(text, ContainsRegex("\n0x[0-9a-f]+;5\n"));
    EXPECT_THAT(text, ContainsRegex("\n0x[0-9a-f]+;6\n"));
    EXPECT_THAT(text, Not(HasSubstr(";7\n")));
}

// Once the fatal road holds the tracker, its reports look nothing up, whatever the stage (a program's
// callback may have set another): a frame looked up before is named from the cache, any other is
// unknown.
TEST_F(MemoryReports, AfterTheFatalRoadsHoldAReportLooksNothingUp) {
    // Static, so that the resolver lambda can count without a capture.
    static int s_lookups = 0;
    auto settings = smallSettings();
    settings.resolveAddress = [](uint64_t address, char* name, std::size_t nameSize, char* file, std::size_t fileSize,
                                 uint32_t* line) {
        ++s_lookups;
        return ScriptedMachine::resolve(address, name, nameSize, file, fileSize, line);
    };
    ScriptedMachine::captured = {0x10, 0x20};
    ScriptedMachine::symbols = {{0x10, {"mod!inner", "src/inner.cpp", 14}}, {0x20, {"mod!outer", "", 0}}};
    auto tracker = makeTracker({}, settings);
    track(*tracker, 0x1000, 5);
    const char* function = nullptr;
    const char* file = nullptr;
    uint32_t line = 0;
    // Only 0x10 is looked up before the hold, which leaves 0x20 as the frame the cache cannot
    // answer.
    EXPECT_TRUE(tracker->resolve(0x10, &function, &file, &line)); // in the cache from here
    ASSERT_TRUE(tracker->holdLockForCrash(0));
    // Lookups made up to here are legitimate; from this point a single one would fail the test.
    s_lookups = 0;
    MemoryDebug::LiveRecordView view;
    ASSERT_TRUE(tracker->lookupLiveAllocation(fakeBlock(0x1000), view));
    char buffer[1024];
    XJ::StringBuilder frames(buffer);
    tracker->contextText(view.record.context, frames);
    EXPECT_STREQ(buffer, "src/inner.cpp(14) : mod!inner\n(0) : <unknown address>\n");
    EXPECT_EQ(s_lookups, 0);
}

// Follows one context through the normal stage and the crash stage, then prints a record built by
// hand.
TEST_F(MemoryReports, ContextTextsAndTheCrashStage) {
    ScriptedMachine::captured = {0x10, 0x20};
    ScriptedMachine::symbols = {{0x10, {"mod!inner", "src/inner.cpp", 14}}, {0x20, {"mod!outer", "", 0}}};
    auto tracker = makeTracker();
    track(*tracker, 0x1000, 5);
    MemoryDebug::LiveRecordView view;
    ASSERT_TRUE(tracker->lookupLiveAllocation(fakeBlock(0x1000), view));
    char buffer[1024];
    XJ::StringBuilder frames(buffer);
    tracker->contextText(view.record.context, frames);
    EXPECT_STREQ(buffer, "src/inner.cpp(14) : mod!inner\n(0) : mod!outer\n");

    // At the crash stage even the frames named just above come out as unknown, unlike under the
    // crash hold alone, where cached names are still used.
    tracker->setStage(MemoryDebug::CRASH_STAGE);
    // A new builder starts at the beginning of the same buffer, so the earlier text is replaced
    // and not extended.
    XJ::StringBuilder crash(buffer);
    tracker->contextText(view.record.context, crash);
    EXPECT_STREQ(buffer, "<unknown address>\n<unknown address>\n");
    XJ::StringBuilder chain(buffer);
    tracker->callstackChain(view.record.context, chain);
    EXPECT_STREQ(buffer, "<unknown address chain>");

    // Carries both a machine address and a guard to show the order of printing: stack frames
    // first, guards after them, then an empty line. The tracker is still at the crash stage, yet
    // this call resolves the address.
    MemoryDebug::StackRecord record{};
    record.addresses[0] = 0x10;
    record.depth = 1;
    FakeGuard guard("c.cpp", "C::go", 9);
    // Copies the guards open on this thread, so the FakeGuard above must still be in scope.
    record.guardDepth = static_cast<uint32_t>(MemoryDebug::copyGuardStack(record.guards, 128));
    DebugOutputCapture output;
    tracker->printStackRecord(record, nullptr);
    EXPECT_EQ(output.text(), "src/inner.cpp(14) : mod!inner\nc.cpp(9) : C::go\n\n");
}

// ---- CacheGrind -------------------------------------------------------------------------------

TEST_F(MemoryReports, CacheGrindProfileOfScriptedStacks) {
    // The tracker's and the allocator's frames, whichever of them were not inlined, are dropped.
    ScriptedMachine::symbols = {
        {0x08, {"mod!ZQ::MemoryDebug::record(ZQ::GuardEntry&, void*, unsigned long, unsigned int)", "", 0}},
        {0x0c, {"mod!ZQ::Allocator::heapAllocate(unsigned long, unsigned int)", "", 0}},
        {0x10, {"mod!ZQ::MemoryDebug::allocate(ZQ::GuardEntry&, void*, unsigned long, unsigned int)", "", 0}},
        {0x110, {"mod!load()", "src/load.cpp", 11}},
        {0x120, {"mod!walk(int)", "src\\walk.cpp", 21}},
        {0x130, {"mod!walk(int)", "src\\walk.cpp", 25}},
        {0x210, {"mod!main", "", 31}},
        {0x220, {"mod!main", "", 32}},
    };
    auto tracker = makeTracker({.mode = MemoryDebug::CS_COMPLETE});
    ScriptedMachine::walked = {0x08, 0x10, 0x0c, 0x110, 0x210};
    track(*tracker, 0x1000, 100);
    track(*tracker, 0x2000, 50);
    tracker->deallocate(fakeBlock(0x2000));
    // A recursive stack passing one call site twice, with an address no symbol is known for.
    ScriptedMachine::walked = {0x10, 0x120, 0x999, 0x130, 0x130, 0x220};
    // An ignored block fills the live and ignored columns of the profile and leaves the leak
    // columns at 0.
    MemoryDebug::beginIgnoreLeaks();
    track(*tracker, 0x3000, 8);
    MemoryDebug::endIgnoreLeaks();

    DebugOutputCapture output;
    tracker->saveAllocationsToCacheGrindFile(path("callgrind.test").c_str());
    EXPECT_EQ(read("callgrind.test"),
              "events: TotalAllocs LiveCount LiveSize IgnoredCount IgnoredSize LeakCount LeakSize InternalCount "
              "InternalSize\n"
              "fl=src/load.cpp\nfn=mod!load()\n11 2 1 100 0 0 1 100 0 0 \n\n\n"
              "fl=???\nfn=mod!main\ncfl=src/load.cpp\ncfn=mod!load()\ncalls=2 0\n31 2 1 100 0 0 1 100 0 0\n"
              "cfl=src/walk.cpp\ncfn=mod!walk(int)\ncalls=1 0\n32 1 1 8 1 8 0 0 0 0\n\n\n"
              "fl=src/walk.cpp\nfn=mod!walk(int)\n21 1 1 8 1 8 0 0 0 0 \n"
              "cfn=mod!walk(int)\ncalls=1 0\n25 1 1 8 1 8 0 0 0 0\n\n\n");
    EXPECT_EQ(output.text(), kSeparator + "\n Generating CacheGrind output: " + dir_.join("callgrind.test") +
                                 "\n Completed.\n" + kSeparator + "\n");
}

// The profile is built from machine stacks alone, so guards contribute nothing to it.
TEST_F(MemoryReports, CacheGrindWithoutStacksOrWithoutAFile) {
    auto unstarted = makeTracker();
    DebugOutputCapture output;
    unstarted->saveAllocationsToCacheGrindFile(path("none").c_str());
    EXPECT_THAT(output.text(), HasSubstr(" Generation failed. No callstacks available.\n"));
    EXPECT_FALSE(dir_.exists("none"));

    // This tracker has started but its one context is known by its guard, so the file is made with
    // the events line and no functions. A tracker that never started makes no file at all.
    auto guardOnly = makeTracker();
    FakeGuard guard("a.cpp", "A::a", 1);
    track(*guardOnly, 0x1000, 8);
    guardOnly->saveAllocationsToCacheGrindFile(path("guard").c_str());
    EXPECT_EQ(read("guard"), "events: TotalAllocs LiveCount LiveSize IgnoredCount IgnoredSize LeakCount LeakSize "
                             "InternalCount InternalSize\n");

    // Drops the messages of the two earlier runs, so that the error matched below can only come
    // from the next call. The closing Completed line is printed even when the file cannot be
    // written.
    platform::clearDebuggerOutput();
    guardOnly->saveAllocationsToCacheGrindFile(path("missing/guard").c_str());
    EXPECT_THAT(output.text(), HasSubstr(" ERROR: Unable to write to file.\n Completed.\n"));
}
} // namespace
