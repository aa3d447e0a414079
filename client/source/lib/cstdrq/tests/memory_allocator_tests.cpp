#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cstdrq/memory/allocator.hpp"
#include "cstdrq_test_support.hpp"
#include "memory_test_support.hpp"
#include "platform/text_conversion.hpp"
#include "testing/failing_allocation.hpp"
#include "testing/subprocess.hpp"
#include "testing/temp_dir.hpp"

using testing::HasSubstr;
using testing::Not;
using namespace memory_test;
using ZQ::MemoryDebug;
namespace Allocator = ZQ::Allocator;

namespace {
TEST(MemoryDebugOptions, SwitchesOfTheArguments) {
    struct Case {
        std::vector<std::string> arguments;
        Allocator::MemoryDebugOptions expected;
    };
    using Options = Allocator::MemoryDebugOptions;
    const Case cases[] = {
        {{}, Options{}},
        {{"tool", "-memdebug=cs_guard"}, Options{}},
        {{"tool", "-memdebug=cs_complete", "-memdebug=cs_fast"}, Options{.callstackMode = MemoryDebug::CS_FAST}},
        {{"tool", "-memdebug=cs_complete"}, Options{.callstackMode = MemoryDebug::CS_COMPLETE}},
        {{"tool", "-memdebug=disabled", "-memdumpstats"}, Options{.disabled = true, .dumpStats = true}},
        {{"tool", "-memhotspots", "-memreportignoredleaks", "-memreportcachegrind"},
         Options{.hotSpots = true, .reportIgnoredLeaks = true, .reportCacheGrind = true}},
        {{"tool", "-memhotspotsX"}, Options{.hotSpots = true}},
        // Inside another argument (a model path, a value) the text is no switch, even after a blank.
        {{"tool", "models/a-memdumpstats.primitives", "--name=-memdebug=disabled"}, Options{}},
        {{"tool", "models/my -memdebug=disabled.primitives", "a\t-memhotspots", "\"-memdumpstats\""}, Options{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : c.arguments.back());
        const Options options = Allocator::parseMemoryDebugOptions(c.arguments);
        EXPECT_EQ(options.disabled, c.expected.disabled);
        EXPECT_EQ(options.callstackMode, c.expected.callstackMode);
        EXPECT_EQ(options.hotSpots, c.expected.hotSpots);
        EXPECT_EQ(options.reportIgnoredLeaks, c.expected.reportIgnoredLeaks);
        EXPECT_EQ(options.reportCacheGrind, c.expected.reportCacheGrind);
        EXPECT_EQ(options.dumpStats, c.expected.dumpStats);
    }
}

TEST(MemoryDebugOptions, TheProcessTrackerExistsInGuardModeUnstarted) {
    MemoryDebug* tracker = Allocator::memoryDebug();
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->callstackMode(), MemoryDebug::CS_GUARD);
    // Nothing in the tests feeds the process's tracker: its tables are never built.
    EXPECT_FALSE(tracker->isInitialised());
}

TEST(MemoryDebugOptions, CacheGrindNameBesideTheExecutable) {
    std::tm time{};
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 7;
    time.tm_min = 8;
    time.tm_sec = 9;
    EXPECT_EQ(Allocator::cacheGrindFileName(u"C:\\tools\\meshfold.exe", time, 4242),
              u"C:/tools/callgrind.meshfold_20240305_070809.4242");
    EXPECT_EQ(Allocator::cacheGrindFileName(u"/opt/bin/meshfold", time, 7),
              u"/opt/bin/callgrind.meshfold_20240305_070809.7");
    EXPECT_EQ(Allocator::cacheGrindFileName(nullptr, time, 7), u"callgrind.zq");
    // The longest name that fits (259 units) is kept whole; a longer one, or a path that does not
    // fit itself, gives the plain name rather than a cut one.
    const std::u16string tail = u"/callgrind.tool_20240305_070809.4242";
    const std::u16string fitting = u"/" + std::u16string(259 - tail.size() - 1, u'd');
    const struct {
        const char* name;
        std::u16string path;
        std::u16string expected;
    } cases[] = {
        {"fits exactly", fitting + u"/tool", fitting + tail},
        {"one unit too long", fitting + u"d/tool", u"callgrind.zq"},
        {"path longer than the buffer", u"/" + std::u16string(300, u'd') + u"/tool", u"callgrind.zq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Allocator::cacheGrindFileName(c.path.c_str(), time, 4242), c.expected);
    }
}

// Puts a small tracker of the test's own in place of the process's one for the test's length.
class AllocatorEntryPoints : public testing::Test {
protected:
    void SetUp() override {
        ScriptedMachine::reset();
        tracker_ = makeTracker();
        previous_ = Allocator::exchangeMemoryDebugForTesting(tracker_.get());
    }
    void TearDown() override {
        Allocator::exchangeMemoryDebugForTesting(previous_);
        tracker_.reset();
    }
    MemoryDebug::SlotStats heap() const { return tracker_->slotStats(MemoryDebug::SLOT_HEAP); }

    TrackerPtr tracker_;
    MemoryDebug* previous_ = nullptr;
};

TEST_F(AllocatorEntryPoints, HeapBlocksGoThroughTheTracker) {
    void* block = Allocator::heapAllocate(64, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(heap().liveBytes, 64u);
    block = Allocator::heapReallocate(block, 128, 0);
    EXPECT_EQ(heap().liveBytes, 128u);
    EXPECT_EQ(heap().totalCount, 2u);
    Allocator::heapFree(block, 0);
    EXPECT_EQ(heap().liveCount, 0u);

    // A reallocation of null is an allocation only; one to size 0 a release only.
    void* fresh = Allocator::heapReallocate(nullptr, 16, 0);
    EXPECT_EQ(heap().liveCount, 1u);
    EXPECT_EQ(Allocator::heapReallocate(fresh, 0, 0), nullptr);
    EXPECT_EQ(heap().liveCount, 0u);

    void* aligned = Allocator::heapAlignedAllocate(256, 64, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
    Allocator::heapAlignedFree(aligned, 0);
    EXPECT_EQ(heap().totalCount, 3u); // the aligned pair never reports
}

// A reallocation the heap cannot serve leaves the block the caller's, in the tracker's books as
// before, so that the caller's own release of it is a plain release; one it serves moves the
// contents and the record.
TEST_F(AllocatorEntryPoints, AReallocationIsRecordedOnlyWhenItHappened) {
    DebugOutputCapture output;
    auto* block = static_cast<unsigned char*>(Allocator::heapAllocate(64, 0));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i)
        block[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(Allocator::heapReallocate(block, std::numeric_limits<std::size_t>::max() / 4, 0), nullptr);
    EXPECT_EQ(heap().liveCount, 1u);
    EXPECT_EQ(heap().liveBytes, 64u);

    auto* moved = static_cast<unsigned char*>(Allocator::heapReallocate(block, 4096, 0));
    ASSERT_NE(moved, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(moved[i], i);
    EXPECT_EQ(heap().liveCount, 1u);
    EXPECT_EQ(heap().liveBytes, 4096u);
    Allocator::heapFree(moved, 0);
    EXPECT_EQ(heap().liveCount, 0u);
    EXPECT_EQ(heap().liveBytes, 0u);
    EXPECT_EQ(output.text(), ""); // no "Double delete", no mismatch
}

TEST_F(AllocatorEntryPoints, UntrackedBlocksAndMismatchedFlags) {
    DebugOutputCapture output;
    void* untracked = Allocator::heapAllocate(32, Allocator::IF_NOTRACK_ALLOC);
    Allocator::heapFree(untracked, Allocator::IF_NOTRACK_ALLOC);
    EXPECT_EQ(output.text(), "");

    Allocator::heapFree(Allocator::heapAllocate(8, 0), 0); // the tracker has started
    untracked = Allocator::heapAllocate(32, Allocator::IF_NOTRACK_ALLOC);
    Allocator::heapFree(untracked, 0);
    EXPECT_THAT(output.text(), HasSubstr("false && \"Live allocation mismatch\""));

    platform::clearDebuggerOutput();
    Allocator::heapFree(Allocator::heapAllocate(8, Allocator::IF_POOL_ALLOC), 0);
    EXPECT_THAT(output.text(), HasSubstr("ASSERTION FAILED: !(heapAllocFlags & IF_POOL_ALLOC)"));
}

TEST_F(AllocatorEntryPoints, HooksReportOtherAllocatorsBlocksAndCount) {
    const uint64_t before = Allocator::allocationCount();
    FakeGuard guard("lib/pool.cpp", "Pool::take", 31);
    ZQ::GuardEntry result{};
    Allocator::recordAllocation(fakeBlock(0x5000), 48, Allocator::IF_POOL_ALLOC, result);
    EXPECT_EQ(result.line, 31u);
    EXPECT_STREQ((*NamesProvider::Use()).getNameForId(result.functionId), "Pool::take");
    EXPECT_EQ(Allocator::allocationCount(), before + 1);
    EXPECT_EQ(tracker_->slotStats(MemoryDebug::SLOT_POOL).liveBytes, 48u);
    Allocator::recordDeallocation(fakeBlock(0x5000));
    EXPECT_EQ(Allocator::allocationCount(), before);
    EXPECT_EQ(tracker_->slotStats(MemoryDebug::SLOT_POOL).liveBytes, 0u);

    Allocator::beginIgnoreLeaks();
    Allocator::heapFree(Allocator::heapAllocate(8, 0), 0);
    EXPECT_EQ(MemoryDebug::ignoreDepth(), 1u);
    Allocator::endIgnoreLeaks();
    EXPECT_EQ(heap().totalCount, 1u);
    MemoryDebug::LiveTotals totals;
    Allocator::liveTotals(totals);
    EXPECT_EQ(totals.count, 0u);
}

TEST_F(AllocatorEntryPoints, WithoutATrackerOnlyTheHeapIsUsed) {
    Allocator::exchangeMemoryDebugForTesting(nullptr);
    const uint64_t before = Allocator::allocationCount();
    DebugOutputCapture output;
    void* block = Allocator::heapAllocate(64, 0);
    Allocator::heapFree(Allocator::heapReallocate(block, 96, 0), 0);
    ZQ::GuardEntry result{1, 1, 1};
    Allocator::recordAllocation(fakeBlock(0x5000), 48, 0, result);
    EXPECT_EQ(result.line, 0u);
    EXPECT_EQ(Allocator::allocationCount(), before + 1); // the hooks still count
    Allocator::recordDeallocation(fakeBlock(0x5000));
    Allocator::beginIgnoreLeaks();
    EXPECT_EQ(MemoryDebug::ignoreDepth(), 0u);
    Allocator::endIgnoreLeaks();
    EXPECT_EQ(output.text(), "");
    EXPECT_FALSE(tracker_->isInitialised());
}
} // namespace

namespace {
int s_leakCallbacks = 0;

// The report paths, the leak callback and the exit sequence, on a tracker of the test's own.
class MemoryExitReports : public AllocatorEntryPoints {
protected:
    void TearDown() override {
        Allocator::setLeakReportPath(u"");
        Allocator::setStatisticsPath(u"");
        Allocator::setLeakCallback(nullptr);
        Allocator::setDumpStatsOnExit(false);
        AllocatorEntryPoints::TearDown();
    }
    meshfold::testing::TempDir dir_;
};

TEST_F(MemoryExitReports, OnlyTheStatisticsPathGivesOnlyTheStatistics) {
    tracker_ = makeTracker({.reportCacheGrind = true});
    Allocator::exchangeMemoryDebugForTesting(tracker_.get());
    Allocator::setStatisticsPath(dir_.join("allocations/stats.txt").c_str());
    EXPECT_EQ(Allocator::writeMemoryReports(Allocator::leakReportPath().c_str(), Allocator::statisticsPath().c_str()),
              0u);
    EXPECT_FALSE(dir_.exists("allocations/stats.txt")); // a tracker that never started writes nothing

    Allocator::setMemoryDebugStage(1);
    void* leak = Allocator::heapAllocate(10, 0);
    EXPECT_EQ(Allocator::writeMemoryReports(Allocator::leakReportPath().c_str(), Allocator::statisticsPath().c_str()),
              0u);
    EXPECT_THAT(dir_.readFile("allocations/stats.txt"), testing::StartsWith("Generic XJ::Memory\n"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1); // no profile, no leaks
    Allocator::heapFree(leak, 0);
}

TEST_F(MemoryExitReports, ExitSequenceReportsLeaksCallsBackAndWritesMemStats) {
    Allocator::setLeakReportPath(dir_.join("leaks/report.txt").c_str());
    Allocator::setLeakCallback([] { ++s_leakCallbacks; });
    Allocator::setDumpStatsOnExit(true);
    Allocator::setMemoryDebugStage(1);
    void* leak = Allocator::heapAllocate(10, 0);
    s_leakCallbacks = 0;
    // memStats.csv goes to the working directory: the test's own for this call.
    const auto previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    Allocator::exitSequence();
    std::filesystem::current_path(previousDirectory);
    EXPECT_EQ(s_leakCallbacks, 1);
    EXPECT_THAT(dir_.readFile("leaks/report.txt"), HasSubstr("during main = 1 (0.00mb)\n"));
    EXPECT_THAT(dir_.readFile("memStats.csv"),
                HasSubstr("\"Heap allocations (Pool misses)\", 10, 1, 10, 1, 0, 0, 10, 1 \n"));
    EXPECT_EQ(Allocator::memoryDebug(), nullptr); // the sequence ends the tracking
    EXPECT_TRUE(tracker_->isInitialised());       // a tracker it does not own is left alone

    // Without leaks the callback is not called.
    Allocator::exchangeMemoryDebugForTesting(tracker_.get());
    Allocator::heapFree(leak, 0);
    Allocator::setDumpStatsOnExit(false);
    Allocator::exitSequence();
    EXPECT_EQ(s_leakCallbacks, 1);
}

// A leak whose report cannot be made (its directory is a file) is still a leak: the exit sequence
// counts it from the table and calls back.
TEST_F(MemoryExitReports, ALeakWhoseReportCannotBeMadeIsStillCountedAndCalledBack) {
    dir_.writeFile("afile", "a file, not a directory");
    Allocator::setLeakReportPath(dir_.join("afile/report.txt").c_str());
    Allocator::setLeakCallback([] { ++s_leakCallbacks; });
    Allocator::setMemoryDebugStage(1);
    void* leak = Allocator::heapAllocate(10, 0);
    s_leakCallbacks = 0;
    Allocator::exitSequence();
    EXPECT_EQ(s_leakCallbacks, 1);
    Allocator::exchangeMemoryDebugForTesting(tracker_.get());
    Allocator::heapFree(leak, 0);
}

// A leak callback that throws does not end the exit early: the sequence says so and still ends the
// tracking.
TEST_F(MemoryExitReports, ALeakCallbackThatThrowsLeavesTheRestOfTheExitToRun) {
    Allocator::setLeakReportPath(dir_.join("leaks/report.txt").c_str());
    Allocator::setLeakCallback([] { throw std::runtime_error("leaks"); });
    Allocator::setMemoryDebugStage(1);
    void* leak = Allocator::heapAllocate(10, 0);
    testing::internal::CaptureStderr();
    Allocator::exitSequence();
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("the leak callback threw; the exit goes on\n"));
    EXPECT_EQ(Allocator::memoryDebug(), nullptr);
    Allocator::exchangeMemoryDebugForTesting(tracker_.get());
    Allocator::heapFree(leak, 0);
}

// The exit sequence with each of its allocations failing in turn (the reports' tables and names,
// the files' names, the lines it says), then the tracker's end, as the sequence ends the process's
// own: every run settles. Nothing is thrown out and the sequence returns, the tracking ends and the
// tracker answers nothing, and a report is either in place whole or missing, never left under its
// temporary name.
TEST_F(MemoryExitReports, EachStepOfTheExitSequenceUnderAShortageSettles) {
    const auto previousDirectory = std::filesystem::current_path();
    meshfold::testing::forEachFailingAllocation([&](std::size_t index) {
        SCOPED_TRACE("allocation " + std::to_string(index) + " fails");
        meshfold::testing::TempDir dir;
        std::filesystem::current_path(dir.path()); // memStats.csv goes to the working directory
        tracker_ = makeTracker();
        Allocator::exchangeMemoryDebugForTesting(tracker_.get());
        Allocator::setLeakReportPath(dir.join("leaks/report.txt").c_str());
        Allocator::setStatisticsPath(dir.join("stats.txt").c_str());
        Allocator::setDumpStatsOnExit(true);
        Allocator::setMemoryDebugStage(1);
        void* leak = Allocator::heapAllocate(10, 0);
        ASSERT_NE(leak, nullptr);
        {
            const meshfold::testing::FailingAllocation failing(index);
            Allocator::exitSequence();
            tracker_->end();
        }
        std::filesystem::current_path(previousDirectory);
        EXPECT_EQ(Allocator::memoryDebug(), nullptr);
        EXPECT_FALSE(tracker_->isInitialised());
        EXPECT_EQ(heap().liveCount, 0u) << "an ended tracker answers nothing";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "leaks" || name == "report.txt" || name == "stats.txt" || name == "memStats.csv")
                << "left behind: " << name;
        }
        Allocator::heapFree(leak, 0);
    });
}

// A shortage in the reports' preparation (their tables, names and files, the lines said) loses the
// reports, never the leak count: with each of its allocations failing in turn, the reports' entry
// points answer the table's count (the ignored block left out) and the exit sequence calls back once.
TEST_F(MemoryExitReports, TheLeakCountOutlivesAShortageInTheReportsPreparation) {
    // The paths in force, read before the shortages: the entry points take them as the exit does.
    static std::u16string leakPath;
    static std::u16string statisticsPath;
    const struct {
        const char* road;
        uint32_t (*leaksSeen)();
    } roads[] = {
        {"the exit sequence's callback",
         [] {
             s_leakCallbacks = 0;
             Allocator::exitSequence();
             return static_cast<uint32_t>(s_leakCallbacks);
         }},
        {"the reports' entry point",
         [] { return Allocator::writeMemoryReports(leakPath.c_str(), statisticsPath.c_str()); }},
        {"the tracker's leak report", [] { return Allocator::memoryDebug()->saveLeakReport(leakPath.c_str()); }},
    };
    Allocator::setLeakReportPath(dir_.join("leaks/report.txt").c_str());
    Allocator::setStatisticsPath(dir_.join("stats.txt").c_str());
    leakPath = Allocator::leakReportPath();
    statisticsPath = Allocator::statisticsPath();
    Allocator::setLeakCallback([] { ++s_leakCallbacks; });
    Allocator::setMemoryDebugStage(1);
    void* leak = Allocator::heapAllocate(10, 0);
    Allocator::beginIgnoreLeaks();
    void* ignored = Allocator::heapAllocate(20, 0);
    Allocator::endIgnoreLeaks();
    for (const auto& road : roads) {
        const cstdrq_test::LogCapture log;
        meshfold::testing::forEachFailingAllocation([&](std::size_t index) {
            SCOPED_TRACE(std::string(road.road) + ", allocation " + std::to_string(index) + " fails");
            Allocator::exchangeMemoryDebugForTesting(tracker_.get());
            uint32_t seen = 0;
            {
                const meshfold::testing::FailingAllocation failing(index);
                seen = road.leaksSeen();
            }
            EXPECT_EQ(seen, 1u);
        });
        EXPECT_THAT(log.text(), HasSubstr("Leak report not prepared: out of memory; 1 leaks counted\n")) << road.road;
    }
    Allocator::exchangeMemoryDebugForTesting(tracker_.get());
    Allocator::heapFree(ignored, 0);
    Allocator::heapFree(leak, 0);
}

// A report never takes the place of another file: one already under its name (another process's,
// made in the same second) is kept, and this report lands under the name with this process's suffix.
TEST_F(MemoryExitReports, ALeakReportWhoseNameIsTakenKeepsTheOtherFile) {
    dir_.writeFile("leaks/report.txt", "another process's report");
    Allocator::setMemoryDebugStage(1);
    void* leak = Allocator::heapAllocate(10, 0);
    EXPECT_EQ(Allocator::writeMemoryReports(platform::toUtf16(dir_.join("leaks/report.txt")).c_str(), nullptr), 1u);
    EXPECT_EQ(dir_.readFile("leaks/report.txt"), "another process's report");
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() + "/leaks"))
        if (entry.path().filename() != "report.txt")
            others.push_back(entry.path().filename().string());
    ASSERT_EQ(others.size(), 1u);
    EXPECT_THAT(others[0], testing::MatchesRegex("report_[0-9a-f]{8}\\.txt"));
    EXPECT_THAT(dir_.readFile("leaks/" + others[0]), HasSubstr("during main = 1 (0.00mb)\n"));
    Allocator::heapFree(leak, 0);
}

// A report written on a worker while the exit sequence ends the tracking on another thread: the
// report is written from the tracker it was prepared for, or not at all, never from a cleared one.
TEST_F(MemoryExitReports, ReportsWrittenConcurrentlyWithTheExitSequenceKeepTheirTracker) {
    Allocator::setMemoryDebugStage(1);
    void* leak = Allocator::heapAllocate(10, 0);
    const std::u16string leaks = platform::toUtf16(dir_.join("leaks/report.txt"));
    for (int round = 0; round < 40; ++round) {
        Allocator::exchangeMemoryDebugForTesting(tracker_.get());
        std::atomic<bool> stop{false};
        std::atomic<int> written{0};
        std::thread worker([&] {
            while (!stop.load()) {
                Allocator::writeMemoryReports(leaks.c_str(), nullptr);
                ++written;
            }
        });
        while (written.load() < 2)
            std::this_thread::yield();
        Allocator::exitSequence();
        stop = true;
        worker.join();
        EXPECT_EQ(Allocator::memoryDebug(), nullptr);
    }
    Allocator::exchangeMemoryDebugForTesting(tracker_.get());
    Allocator::heapFree(leak, 0);
}
} // namespace

// ---- a whole run ------------------------------------------------------------------------------

namespace {
// The probe run in a copy beside which its profile is written: the process id it printed and the
// path of that profile (empty when there is none).
struct ProbeRun {
    meshfold::testing::ProcessResult result;
    std::string profile;
};

ProbeRun runProbe(const meshfold::testing::TempDir& dir, const std::vector<std::string>& arguments) {
    std::filesystem::copy_file(CSTDRQ_MEMORY_PROBE, dir.join("probe"));
    ProbeRun run{meshfold::testing::runProcess(dir.join("probe"), arguments, dir.path()), {}};
    const std::string& out = run.result.out;
    const std::size_t at = out.find("pid ");
    if (at == std::string::npos)
        return run;
    const std::string pid = out.substr(at + 4, out.find('\n', at) - at - 4);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("callgrind.probe_", 0) == 0 &&
            entry.path().extension().string() == "." + pid)
            run.profile = entry.path().string();
    return run;
}

// The full path of a program found on PATH, or empty.
std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(std::string(rest.substr(0, colon))) / program;
        if (std::filesystem::is_regular_file(candidate))
            return candidate.string();
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
}

// The figures of the first line of `text` that ends with `label`, in the order of the columns
// ("3,000" is 3000; the percentages are left out), up to the file and function.
std::vector<uint64_t> figuresOf(const std::string& text, const std::string& label) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (line.size() < label.size() || line.compare(line.size() - label.size(), label.size(), label) != 0)
            continue;
        std::vector<uint64_t> figures;
        std::istringstream words(line.substr(0, line.size() - label.size()));
        for (std::string word; words >> word;) {
            if (word.front() == '(')
                continue;
            if (word.front() < '0' || word.front() > '9')
                break; // the start of the file's path
            word.erase(std::remove(word.begin(), word.end(), ','), word.end());
            figures.push_back(std::stoull(word));
        }
        return figures;
    }
    return {};
}

TEST(MemoryProbe, ExitSequenceWritesTheReportsOfARun) {
    // A copy of the probe in the test's directory: the profile is written beside the executable.
    meshfold::testing::TempDir dir;
    const ProbeRun probe =
        runProbe(dir, {"-memdebug=cs_fast", "-memdumpstats", "-memreportcachegrind", "-memhotspots"});
    const auto& run = probe.result;
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The groups: the probe's own guarded functions, counted from the moment groups were enabled.
    EXPECT_THAT(run.out, HasSubstr("group Anonym: 0 bytes in 0 blocks\ngroup Probe: 3000 bytes in 2 blocks\n"
                                   "group Core: 0 bytes in 0 blocks\n"));

    const std::string leaks = dir.readFile("leaks/leaks.txt");
    const std::string separator(82, '-');
    EXPECT_EQ(leaks.rfind(separator + "\n Unreleased allocations detected\n", 0), 0u) << leaks;
    EXPECT_THAT(leaks, HasSubstr("!probeMakeLeak(unsigned long)\n"));
    EXPECT_THAT(leaks, HasSubstr("   Allocated 2000 bytes from 1 allocations\n\n"));
    EXPECT_THAT(leaks, HasSubstr("   Allocated 1000 bytes from 1 allocations\n\n"));
    EXPECT_THAT(leaks, HasSubstr(" Top 4 hottest callstacks\n"));
    EXPECT_THAT(leaks, testing::EndsWith(separator + "\n Number of unreleased allocations before main = 0 (0.00mb)\n"
                                                     " Number of unreleased allocations during main = 2 (0.00mb)\n"
                                                     " Number of unreleased allocations ignored = 0 (0.00mb)\n"));

    EXPECT_THAT(dir.readFile("memStats.csv"),
                HasSubstr("Memory leak count \n\"Total allocations (Heap + Pool + Internal)\", "));

    // The profile sits beside the executable; the allocating functions carry the costs.
    ASSERT_FALSE(probe.profile.empty());
    const std::string text = dir.readFile(probe.profile);
    EXPECT_EQ(text.rfind("events: TotalAllocs LiveCount LiveSize IgnoredCount IgnoredSize LeakCount LeakSize "
                         "InternalCount InternalSize\n",
                         0),
              0u);
    // Each function in its source file, each allocation and call at its line of the probe.
    EXPECT_THAT(text, HasSubstr("/client/source/lib/cstdrq/tests/probe/memory_probe.cpp\n"
                                "fn=probe!probeMakeLeak(unsigned long)\n22 2 2 3000 0 0 2 3000 0 0 \n"));
    EXPECT_THAT(text, HasSubstr("/memory_probe.cpp\nfn=probe!main\ncfn=probe!probeChurn(int)\ncalls=3 0\n"
                                "68 3 0 0 0 0 0 0 0 0\n"));
    EXPECT_THAT(text, Not(HasSubstr("MemoryDebug")));
    EXPECT_THAT(text, Not(HasSubstr("calls=0 ")));
}

// What a real viewer makes of the profile of a known run: 7 allocations, of which 2 blocks of
// 3,000 bytes in all are still live, each counted once and where it was made.
TEST(MemoryProbe, AViewerShowsTheAllocationsOfTheRunWhereTheyWereMade) {
    const std::string annotate = findOnPath("callgrind_annotate");
    if (annotate.empty())
        GTEST_SKIP() << "callgrind_annotate is not installed (Debian package valgrind, see scripts/install-deps.sh)";
    meshfold::testing::TempDir dir;
    const ProbeRun probe = runProbe(dir, {"-memdebug=cs_fast", "-memreportcachegrind"});
    ASSERT_EQ(probe.result.exitCode, 0) << probe.result.err;
    ASSERT_FALSE(probe.profile.empty());

    // Function tables only: the annotated source, shown where the probe's source file exists,
    // would quote the allocator's calls.
    const auto own = meshfold::testing::runProcess(annotate, {"--auto=no", probe.profile}, dir.path());
    ASSERT_EQ(own.exitCode, 0) << own.err;
    EXPECT_EQ(own.err, "");
    const auto inclusive =
        meshfold::testing::runProcess(annotate, {"--auto=no", "--inclusive=yes", probe.profile}, dir.path());
    ASSERT_EQ(inclusive.exitCode, 0) << inclusive.err;
    using Figures = std::vector<uint64_t>;
    // TotalAllocs LiveCount LiveSize IgnoredCount IgnoredSize LeakCount LeakSize InternalCount InternalSize
    EXPECT_EQ(figuresOf(own.out, "PROGRAM TOTALS (calculated)"), (Figures{7, 2, 3000, 0, 0, 2, 3000, 0, 0}));
    const std::string source = "tests/probe/memory_probe.cpp:";
    EXPECT_EQ(figuresOf(own.out, source + "probe!probeMakeLeak(unsigned long)"),
              (Figures{2, 2, 3000, 0, 0, 2, 3000, 0, 0}));
    EXPECT_EQ(figuresOf(own.out, source + "probe!probeChurn(int)"), (Figures{5, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(figuresOf(own.out, source + "probe!main"), Figures{}); // no allocation of its own
    EXPECT_THAT(own.out, Not(HasSubstr("MemoryDebug")));
    EXPECT_THAT(own.out, Not(HasSubstr("Allocator::")));
    EXPECT_EQ(figuresOf(inclusive.out, source + "probe!main"), (Figures{7, 2, 3000, 0, 0, 2, 3000, 0, 0}));
    // Called from another file (the C library's start), main is still taken for a function of its
    // own file, not of its caller's.
    std::istringstream lines(inclusive.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("probe!main") != std::string::npos) {
            EXPECT_THAT(line, HasSubstr(source + "probe!main")) << inclusive.out;
        }
    }
}

// The tracker's tables cannot grow (no allocation above 1 MB succeeds): the blocks whose records
// were lost are freed like any other, and no free is taken for a fault of the program.
TEST(MemoryProbe, FreesOfBlocksWhoseRecordsWereLostAreNoFault) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the shortage is made by the address sanitizer's allocation limit";
#endif
    meshfold::testing::TempDir dir;
    const char* const inherited = std::getenv("ASAN_OPTIONS");
    const std::string before = inherited != nullptr ? inherited : "";
    ::setenv("ASAN_OPTIONS", (before + ":allocator_may_return_null=1:max_allocation_size_mb=1").c_str(), 1);
    const auto run = meshfold::testing::runProcess(CSTDRQ_MEMORY_PROBE, {"--churn-on-threads"}, dir.path());
    if (inherited != nullptr)
        ::setenv("ASAN_OPTIONS", before.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "churned 80000 blocks, tracker live\n");
    EXPECT_THAT(run.err, HasSubstr("failed to allocate")) << "the tables never ran short";
    const std::size_t fault = run.err.find("ASSERTION FAILED");
    EXPECT_EQ(fault, std::string::npos) << run.err.substr(fault, 120);
}

TEST(MemoryProbe, WithTheTrackerDisabledNothingIsWritten) {
    meshfold::testing::TempDir dir;
    const auto run =
        meshfold::testing::runProcess(CSTDRQ_MEMORY_PROBE, {"-memdebug=disabled", "-memdumpstats"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "no tracker\n");
    EXPECT_FALSE(dir.exists("memStats.csv"));
    EXPECT_FALSE(dir.exists("leaks"));
}
} // namespace
