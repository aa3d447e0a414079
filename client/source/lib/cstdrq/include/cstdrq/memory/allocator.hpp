// ZQ::Allocator, the core's allocator layer and the process-wide control of memory debugging.
//
// Entry points over the generic heap (XJ::Memory) tell the memory tracker, when there is one,
// about each block; two hooks let other allocators report the blocks they hand out; a per-thread
// switch marks allocations as ignored leaks. The aligned pair never reports to the tracker and
// costs one flag test beyond the heap call. Without a tracker every entry point is the heap call.
//
// Memory debugging is set up once, before other static objects, from switches of the process
// command line: a switch counts where an argument starts with it.
//   "-memdebug=disabled"       no tracker
//   "-memdebug=cs_fast"        fast call-stack mode (wins over cs_complete)
//   "-memdebug=cs_complete"    complete call-stack mode
//   "-memdebug=cs_guard"       guard mode (the default)
//   "-memhotspots"             the leak report adds the hottest allocation contexts
//   "-memreportignoredleaks"   the leak report lists and counts ignored allocations
//   "-memdumpstats"            "memStats.csv" is written at exit
//   "-memreportcachegrind"     the leak report comes with a CacheGrind profile beside the executable
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "cstdrq/memory/memory_debug.hpp"

namespace ZQ::Allocator {
// ---- entry points -----------------------------------------------------------------------------

void* heapAllocate(std::size_t size, uint32_t heapAllocFlags);
void* heapReallocate(void* pointer, std::size_t size, uint32_t heapAllocFlags);
void heapFree(void* pointer, uint32_t heapAllocFlags);
void* heapAlignedAllocate(std::size_t size, std::size_t alignment, uint32_t heapAllocFlags);
void heapAlignedFree(void* pointer, uint32_t heapAllocFlags);
void* systemAllocate(std::size_t size);

// Hooks for blocks handed out by other allocators: reported to the tracker, counted here.
void recordAllocation(void* pointer, std::size_t size, uint32_t allocFlags, GuardEntry& result);
void recordDeallocation(void* pointer);
uint64_t allocationCount();

// The calling thread's ignored-leaks switch.
void beginIgnoreLeaks();
void endIgnoreLeaks();
void addWatchers();
void liveTotals(MemoryDebug::LiveTotals& out);

// ---- options ----------------------------------------------------------------------------------

struct MemoryDebugOptions {
    bool disabled = false;
    uint32_t callstackMode = MemoryDebug::CS_GUARD;
    bool hotSpots = false;
    bool reportIgnoredLeaks = false;
    bool reportCacheGrind = false;
    bool dumpStats = false;
};
// The switches found in the process's arguments: a switch counts where an argument starts with it.
MemoryDebugOptions parseMemoryDebugOptions(const std::vector<std::string>& arguments);

// Reads the switches of the process command line and creates the tracker, once per process.
void readMemoryDebugOptions();

// ---- control ----------------------------------------------------------------------------------

// The tracker, or null.
MemoryDebug* memoryDebug();
void setMemoryDebugStage(uint32_t stage);
// Put a report path in force whole and create the directories leading to it; null or empty: no
// report. A path of 260 units or more, or one with no exact system form (bytes that are not UTF-8,
// an unpaired surrogate), is refused with an ERROR and the path in force stays. The getters give
// the path in force as one whole value.
void setLeakReportPath(const char16_t* path);
void setLeakReportPath(const char* utf8Path);
void setStatisticsPath(const char16_t* path);
void setStatisticsPath(const char* utf8Path);
std::u16string statisticsPath();
std::u16string leakReportPath();
void setLeakCallback(void (*callback)());
void setReportOnExit(bool value);
void setDumpStatsOnExit(bool value);

// Writes the leak report to `leakReportPath` (and the CacheGrind profile when asked for) and the
// allocation statistics to `statisticsPath`, each when its path is not empty and the tracker has
// started; returns the number of leaked blocks found.
uint32_t writeMemoryReports(const char16_t* leakReportPath, const char16_t* statisticsPath);

// The same two reports in two steps, for the fatal road: the preparation converts the paths, makes
// the directories and opens the files and makes the leak report's table (null when the tracker
// has not started); the writing then allocates nothing, takes no stream and no lock but the
// tracker's, and puts each complete file in place. The CacheGrind profile is left out: it is
// built on the heap.
struct PreparedMemoryReports;
PreparedMemoryReports* prepareMemoryReports(const char16_t* leakReportPath, const char16_t* statisticsPath);
uint32_t writePreparedMemoryReports(PreparedMemoryReports& reports);
// Drops the files of reports that are not to be written, with system calls only.
void discardPreparedMemoryReports(PreparedMemoryReports& reports);
void releasePreparedMemoryReports(PreparedMemoryReports* reports);
// The CacheGrind profile's name: beside the executable, with its name, the local time and the
// process id; "callgrind.zq" (in the working directory) when the executable's path is not known
// (null), or when that name or the path itself would not fit in 259 units: a name is never cut.
std::u16string cacheGrindFileName(const char16_t* executablePath, const std::tm& localTime, uint32_t processId);

// Report fronts; each writes nothing without a tracker. A report's file that cannot be made is said
// in an ERROR naming it; the two that answer are true when their file was written whole.
void saveAllocationStatistics(const char16_t* path);
void saveAllocationsToCacheGrindFile(const char16_t* path);
bool saveMemStats(const char16_t* path);
bool saveAllocationState(const char16_t* path);
void clearThreadMark();

// The exit sequence after running every fini job: the reports, "memStats.csv" when asked for,
// and the tracker's destruction; a report that cannot be made is left out with a line, and the
// rest still runs. The core shutdown runs `exitSequence` alone.
void fini() noexcept;
void exitSequence() noexcept;

// For tests: puts `tracker` (or null) in place of the process's tracker and returns the one that
// was there. The caller keeps ownership of both.
MemoryDebug* exchangeMemoryDebugForTesting(MemoryDebug* tracker);
} // namespace ZQ::Allocator
