// Process-wide control of memory debugging: the switches, the tracker made in static storage, the
// report paths and flags, and the exit sequence that writes the reports and ends the tracker.
#include <cxxabi.h>

#include <algorithm>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "cstdrq/debug_output.hpp"
#include "cstdrq/fini_job.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/memory/allocator.hpp"
#include "cstdrq/string_utils.hpp"
#include "cstdrq/zq_util.hpp"
#include "memory/allocator_state.hpp"
#include "memory/prepared_reports.hpp"
#include "memory/report_file.hpp"
#include "utilities/whole_text.hpp"
#include "platform/process_command_line.hpp"
#include "platform/process_info.hpp"
#include "platform/standard_error.hpp"
#include "platform/text_conversion.hpp"
#include "platform/thread_cancellation.hpp"
#include "platform/wall_clock.hpp"
#include "xj/logger.hpp"
#include "xj/memory.hpp"

namespace ZQ::Allocator {
namespace detail {
std::atomic<MemoryDebug*> g_tracker{nullptr};
std::atomic<bool> g_optionsRead{false};
} // namespace detail

namespace {
constexpr std::size_t kPathUnits = 260;

// The tracker lives here, never on the heap it watches.
alignas(MemoryDebug) unsigned char s_trackerStorage[sizeof(MemoryDebug)];
bool s_reportOnExit = true;
bool s_dumpStatsOnExit = false;
void (*s_leakCallback)() = nullptr;

MemoryDebug* storageTracker() { return std::launder(reinterpret_cast<MemoryDebug*>(s_trackerStorage)); }

// A switch counts where an argument starts with it, so that a path or value that merely contains
// the text (even one with blanks in it) changes nothing.
bool hasSwitch(const std::vector<std::string>& arguments, std::string_view name) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [name](const std::string& argument) { return argument.rfind(name, 0) == 0; });
}

// The report paths as set (empty: no report). Each is read and replaced whole, so the exit sequence
// reads one a setter gave, never a mix of two. Never destroyed: the exit sequence may run after
// the static destructors.
ZQUtil::WholeText& leakReportPathText() {
    static ZQUtil::WholeText& text = *new ZQUtil::WholeText;
    return text;
}

ZQUtil::WholeText& statisticsPathText() {
    static ZQUtil::WholeText& text = *new ZQUtil::WholeText;
    return text;
}

// Null or empty: no report. A path longer than the buffer, or one with no exact system form, is
// refused with an ERROR (rather than cut or converted into another name) and the path in force
// stays.
void storePath(ZQUtil::WholeText& target, const char16_t* path) {
    const std::u16string_view text(path != nullptr ? path : u"");
    if (text.empty()) {
        target.set(std::u16string());
        return;
    }
    if (text.size() >= kPathUnits) {
        ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{nullptr, 0, nullptr, "Other", 0}, ZQ::LogLevel::ERROR,
                       "Path refused: a report path is longer than its buffer, and cut it would name another "
                       "file\n");
        return;
    }
    std::string system;
    if (!ZQUtil::systemPathOf(text, system))
        return;
    std::u16string value(text);
    ZQUtil::makeDirectories(value.c_str());
    target.set(std::move(value));
}

// A path that is not UTF-8 is refused with an ERROR as well: no report rather than one under
// another name.
void storePath(ZQUtil::WholeText& target, const char* utf8Path) {
    std::u16string converted;
    if (utf8Path != nullptr && *utf8Path != '\0' && !ZQUtil::widePathOf(utf8Path, converted))
        return;
    storePath(target, converted.c_str());
}
} // namespace

MemoryDebugOptions parseMemoryDebugOptions(const std::vector<std::string>& arguments) {
    MemoryDebugOptions options;
    options.disabled = hasSwitch(arguments, "-memdebug=disabled");
    if (hasSwitch(arguments, "-memdebug=cs_fast"))
        options.callstackMode = MemoryDebug::CS_FAST;
    else if (hasSwitch(arguments, "-memdebug=cs_complete"))
        options.callstackMode = MemoryDebug::CS_COMPLETE;
    options.hotSpots = hasSwitch(arguments, "-memhotspots");
    options.reportIgnoredLeaks = hasSwitch(arguments, "-memreportignoredleaks");
    options.reportCacheGrind = hasSwitch(arguments, "-memreportcachegrind");
    options.dumpStats = hasSwitch(arguments, "-memdumpstats");
    return options;
}

void readMemoryDebugOptions() {
    if (detail::g_optionsRead.exchange(true, std::memory_order_acq_rel))
        return;
    const MemoryDebugOptions options = parseMemoryDebugOptions(platform::processArguments());
    if (options.dumpStats)
        s_dumpStatsOnExit = true;
    if (options.disabled)
        return;
    MemoryDebug* tracker = new (s_trackerStorage)
        MemoryDebug(options.callstackMode, options.hotSpots, options.reportIgnoredLeaks, options.reportCacheGrind);
    detail::g_tracker.store(tracker, std::memory_order_release);
}

MemoryDebug* memoryDebug() { return detail::tracker(); }

void setMemoryDebugStage(uint32_t stage) {
    if (MemoryDebug* tracker = detail::tracker())
        tracker->setStage(stage);
}

void setLeakReportPath(const char16_t* path) { storePath(leakReportPathText(), path); }
void setLeakReportPath(const char* utf8Path) { storePath(leakReportPathText(), utf8Path); }
void setStatisticsPath(const char16_t* path) { storePath(statisticsPathText(), path); }
void setStatisticsPath(const char* utf8Path) { storePath(statisticsPathText(), utf8Path); }
std::u16string statisticsPath() { return statisticsPathText().get(); }
std::u16string leakReportPath() { return leakReportPathText().get(); }
void setLeakCallback(void (*callback)()) { s_leakCallback = callback; }
void setReportOnExit(bool value) { s_reportOnExit = value; }
void setDumpStatsOnExit(bool value) { s_dumpStatsOnExit = value; }

std::u16string cacheGrindFileName(const char16_t* executablePath, const std::tm& localTime, uint32_t processId) {
    const std::u16string plainName = u"callgrind.zq";
    if (executablePath == nullptr || *executablePath == 0)
        return plainName;
    char16_t work[kPathUnits] = {};
    std::size_t length = 0;
    for (; executablePath[length] != 0; ++length) {
        // A path the buffer cannot hold whole would be split at a cut, into another directory.
        if (length == kPathUnits - 1)
            return plainName;
        work[length] = executablePath[length];
    }
    char16_t* directory = nullptr;
    char16_t* name = nullptr;
    ZQUtil::splitPath(work, &directory, &name, nullptr);
    // The executable's directory and name are kept as the units they are (no conversion could
    // turn them into another name); only the ASCII stamp is converted.
    const std::string stamp =
        fmt::format("_{:04}{:02}{:02}_{:02}{:02}{:02}.{}", localTime.tm_year + 1900, localTime.tm_mon + 1,
                    localTime.tm_mday, localTime.tm_hour, localTime.tm_min, localTime.tm_sec, processId);
    std::u16string result = directory;
    result += u"/callgrind.";
    result += name;
    result += platform::toUtf16(stamp);
    // Never cut: a cut name would lose the process id's digits, or more, and name another run's
    // file. A name that does not fit is the plain one.
    if (result.size() > kPathUnits - 1)
        return plainName;
    return result;
}

PreparedMemoryReports* prepareMemoryReports(const char16_t* leakReportPath, const char16_t* statisticsPath) {
    // Read once: the reports carry the tracker they were prepared for.
    MemoryDebug* const tracker = detail::tracker();
    if (tracker == nullptr || !tracker->isInitialised())
        return nullptr;
    // Held until it is handed out: a shortage below (a name, a file) gives it back.
    auto reports = std::make_unique<PreparedMemoryReports>(*tracker, tracker->leakTableCapacity());
    reports->leaksAsked = leakReportPath != nullptr && *leakReportPath != 0;
    if (reports->leaksAsked && !reports->leaks.open(leakReportPath) && tracker->stage() != 0)
        lightweightAssertionFailed("file != nullptr", __FILE__, __LINE__);
    if (statisticsPath != nullptr && *statisticsPath != 0) {
        ZQUtil::makeDirectories(statisticsPath);
        // The crash path asks for this file too: a directory that cannot be written is reported
        // and the report is left out, never a fatal stop.
        if (!reports->statistics.open(statisticsPath))
            lightweightAssertionFailed("file != NULL", __FILE__, __LINE__);
    }
    return reports.release();
}

uint32_t writePreparedMemoryReports(PreparedMemoryReports& reports) {
    MemoryDebug& tracker = reports.tracker;
    uint32_t leaks = 0;
    if (tracker.isInitialised()) {
        // The count is the table's, whatever became of the report's file: a leak whose report
        // could not be made or written is still a leak (the file's failure was said when it was
        // opened, and a file that is not open takes no writes).
        leaks = reports.leaksAsked ? tracker.writeLeakReport(reports.leaks, reports.grouping) : 0;
        tracker.writeAllocationStatistics(reports.statistics);
    }
    // A report left unwritten (the tracker ended, or a stage that writes no leak report) leaves no
    // file under its temporary name.
    discardPreparedMemoryReports(reports);
    return leaks;
}

void discardPreparedMemoryReports(PreparedMemoryReports& reports) {
    reports.leaks.discard();
    reports.statistics.discard();
}

void releasePreparedMemoryReports(PreparedMemoryReports* reports) { delete reports; }

uint32_t writeMemoryReports(const char16_t* leakReportPath, const char16_t* statisticsPath) {
    MemoryDebug* const tracker = detail::tracker();
    if (tracker == nullptr || !tracker->isInitialised())
        return 0;
    const bool leaksAsked = leakReportPath != nullptr && *leakReportPath != 0;
    // Counted first, before anything that allocates, and kept here: a shortage in the reports'
    // preparation (their tables, names and files) or in the profile loses the reports, never the
    // count the caller acts on.
    const uint32_t counted = leaksAsked ? tracker->leakCount() : 0;
    std::unique_ptr<PreparedMemoryReports> reports;
    try {
        reports.reset(prepareMemoryReports(leakReportPath, statisticsPath));
    } catch (const std::bad_alloc&) {
        ZQ::detail::sayLeakReportNotPrepared(counted);
        return counted;
    }
    if (reports == nullptr)
        return counted;
    const uint32_t leaks = writePreparedMemoryReports(*reports);
    if (leaksAsked && reports->tracker.reportCacheGrind()) {
        try {
            char16_t executable[kPathUnits] = {};
            std::u16string name = u"callgrind.zq";
            std::tm local{};
            if (ZQUtil::getExecutablePathW(executable, kPathUnits) &&
                platform::localTime(platform::systemTimeNow().unixSeconds, local))
                name = cacheGrindFileName(executable, local, platform::currentProcessId());
            reports->tracker.saveAllocationsToCacheGrindFile(name.c_str());
        } catch (const std::bad_alloc&) {
            ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{nullptr, 0, nullptr, "MemoryDebug", 0}, ZQ::LogLevel::ERROR,
                           "Memory profile not written: out of memory\n");
        }
    }
    return leaks;
}

void saveAllocationStatistics(const char16_t* path) {
    MemoryDebug* tracker = detail::tracker();
    if (tracker == nullptr || !tracker->isInitialised())
        return;
    ZQUtil::makeDirectories(path);
    tracker->saveAllocationStatistics(path);
}

void saveAllocationsToCacheGrindFile(const char16_t* path) {
    if (MemoryDebug* tracker = detail::tracker())
        tracker->saveAllocationsToCacheGrindFile(path);
}

bool saveMemStats(const char16_t* path) {
    MemoryDebug* tracker = detail::tracker();
    return tracker != nullptr && tracker->saveMemStats(path);
}

bool saveAllocationState(const char16_t* path) {
    char description[4096] = {};
    XJ::Memory::describe(description, sizeof(description));
    debugMsg("%s", description);
    MemoryDebug* tracker = detail::tracker();
    return tracker != nullptr && tracker->saveAllocationState(path);
}

void clearThreadMark() {
    if (detail::tracker() != nullptr)
        MemoryDebug::clearThreadMark();
}

void exitSequence() noexcept {
    // Run from an exit handler or a destructor, which cannot pass a cancellation on: it is held off
    // to the end of the sequence (its files, the program's callback), and one asked for meanwhile
    // ends the thread at its first cancellation point after it. The thread's own end inside the
    // callback (a thread exit) is never taken for a throw: it ends the process, said.
    const platform::CancellationHeldOff heldOff;
    if (s_reportOnExit) {
        uint32_t leaks = 0;
        try {
            // Shared, not copied: the paths in force cost no allocation, so a shortage here still
            // leaves the leak count to the callback.
            const std::shared_ptr<const std::u16string> leakPath = leakReportPathText().share();
            const std::shared_ptr<const std::u16string> statsPath = statisticsPathText().share();
            leaks = writeMemoryReports(leakPath != nullptr ? leakPath->c_str() : nullptr,
                                       statsPath != nullptr ? statsPath->c_str() : nullptr);
        } catch (abi::__forced_unwind&) {
            platform::endOnTheThreadsEndInside("the memory reports of the exit");
        } catch (...) {
            // The rest of the exit still runs: the tracker's end, the names' end, the road's last step.
            platform::writeStandardError(" MemoryDebug : the memory reports could not be written (out of memory)\n");
        }
        if (leaks != 0 && s_leakCallback != nullptr) {
            // The program's callback: what it throws stays here, as a fini job's does.
            try {
                s_leakCallback();
            } catch (abi::__forced_unwind&) {
                platform::endOnTheThreadsEndInside("the leak callback");
            } catch (...) {
                platform::writeStandardError(" MemoryDebug : the leak callback threw; the exit goes on\n");
            }
        }
    }
    // Taken out of the pointer in one step: of two exit sequences at once, one ends the tracker.
    MemoryDebug* const tracker = detail::g_tracker.exchange(nullptr, std::memory_order_acq_rel);
    if (tracker == nullptr)
        return;
    if (s_dumpStatsOnExit) {
        try {
            tracker->saveMemStats(u"memStats.csv");
        } catch (abi::__forced_unwind&) {
            platform::endOnTheThreadsEndInside("the memStats.csv report of the exit");
        } catch (...) {
            platform::writeStandardError(" MemoryDebug : memStats.csv could not be written (out of memory)\n");
        }
    }
    // Only the process's own tracker is ended here; one a test put in place belongs to the test.
    // Its storage is never given back: a thread that read the tracker pointer before it was
    // cleared finds an ended tracker, which answers nothing.
    if (tracker == storageTracker())
        tracker->end();
}

void fini() noexcept {
    // A job's throw stays inside the run: the exit sequence runs whatever the jobs do.
    static_assert(noexcept(FiniJob::runAll()), "the exit sequence follows the jobs however they end");
    FiniJob::runAll();
    exitSequence();
}

MemoryDebug* exchangeMemoryDebugForTesting(MemoryDebug* tracker) {
    return detail::g_tracker.exchange(tracker, std::memory_order_acq_rel);
}
} // namespace ZQ::Allocator
