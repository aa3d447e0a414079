// The tracker's text reports: leaks (with hot spots), allocation statistics, the statistics CSV
// and the allocation-state dump, and the context texts they print.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "cstdrq/debug_output.hpp"
#include "cstdrq/memory/memory_debug.hpp"
#include "cstdrq/names_provider.hpp"
#include "cstdrq/rq_assert.hpp"
#include "memory/memory_lock_scope.hpp"
#include "memory/memory_texts.hpp"
#include "memory/report_file.hpp"
#include "xj/memory.hpp"
#include "xj/string_builder.hpp"

namespace ZQ {
namespace {
constexpr std::size_t kContextTextSize = 32768;
constexpr std::size_t kChainTextSize = 8192;
constexpr std::size_t kRecordTextSize = 16384;
constexpr MemoryDebug::Slot kReportOrder[] = {MemoryDebug::SLOT_TOTAL, MemoryDebug::SLOT_HEAP, MemoryDebug::SLOT_POOL,
                                              MemoryDebug::SLOT_INTERNAL};

// The hot-spot table: every context ever seen with its allocation count, ranked by the report.
std::pair<const MemoryDebug::CallstackHeader*, MemoryDebug::CallstackStats> s_hotSpots[MemoryDebug::HOT_SPOT_CAPACITY];
std::size_t s_hotSpotCount = 0;

const char* nameOrEmpty(uint32_t id) {
    // The reports are written before the names are freed, at the end of the same shut-down.
    const NamesProvider::Use names;
    const char* name = names ? names->getNameForId(id) : nullptr;
    return name != nullptr ? name : "";
}

void appendGuardLines(const GuardEntry* entries, std::size_t count, XJ::StringBuilder& out) {
    for (std::size_t i = 0; i < count; ++i)
        out.appendf("%s(%d) : %s\n", nameOrEmpty(entries[i].fileId), static_cast<int>(entries[i].line),
                    nameOrEmpty(entries[i].functionId));
}

// Megabytes as the reports print them: the byte sum times 2^-20 in single precision.
double megabytes(uint32_t bytes) { return static_cast<double>(static_cast<float>(bytes) * (1.0f / 1048576.0f)); }
} // namespace

// ---- context texts ----------------------------------------------------------------------------

void MemoryDebug::framesText(const CallstackHeader* hdr, XJ::StringBuilder& out) {
    for (int32_t i = 0; i < hdr->depth; ++i) {
        if (stage() == CRASH_STAGE) {
            out.append("<unknown address>\n");
            continue;
        }
        const char* function = "";
        const char* file = "";
        uint32_t line = 0;
        resolve(CallstackHeader::frame(hdr, i), &function, &file, &line);
        out.appendf("%s(%d) : %s\n", file, static_cast<int>(line), function);
    }
}

void MemoryDebug::guardText(const CallstackHeader* hdr, XJ::StringBuilder& out) {
    appendGuardLines(CallstackHeader::guardstack(hdr), static_cast<std::size_t>(hdr->guardDepth), out);
}

void MemoryDebug::contextText(const CallstackHeader* hdr, XJ::StringBuilder& out) {
    if (callstackMode() != CS_GUARD || hdr->useCallstack == 1)
        framesText(hdr, out);
    else
        guardText(hdr, out);
}

void MemoryDebug::callstackChain(const CallstackHeader* hdr, XJ::StringBuilder& out) {
    if (stage() == CRASH_STAGE) {
        out.append("<unknown address chain>");
        return;
    }
    for (int32_t i = 0; i < hdr->depth; ++i) {
        const char* function = "";
        resolve(CallstackHeader::frame(hdr, i), &function, nullptr, nullptr);
        if (i > 0)
            out.append(" <- ");
        out.append(function);
    }
}

void MemoryDebug::guardstackChain(const CallstackHeader* hdr, XJ::StringBuilder& out) const {
    const GuardEntry* entries = CallstackHeader::guardstack(hdr);
    for (int32_t i = 0; i < hdr->guardDepth; ++i) {
        out.append(nameOrEmpty(entries[i].functionId));
        out.append(" <- ");
    }
}

void MemoryDebug::printStackRecord(const StackRecord& record, std::FILE* file) const {
    const uint32_t depth = std::min<uint32_t>(record.depth, 256);
    for (uint32_t i = 0; i < depth; ++i) {
        char function[1024] = {};
        char source[1024] = {};
        uint32_t line = 0;
        settings_.resolveAddress(record.addresses[i], function, sizeof(function), source, sizeof(source), &line);
        if (file != nullptr)
            std::fprintf(file, "%s(%d) : %s\n", source, static_cast<int>(line), function);
        else
            debugMsg("%s(%d) : %s\n", source, static_cast<int>(line), function);
    }
    char buffer[kRecordTextSize];
    XJ::StringBuilder text(buffer);
    appendGuardLines(record.guards, std::min<uint32_t>(record.guardDepth, 128), text);
    if (file != nullptr)
        std::fprintf(file, "%s\n", text.c_str());
    else
        debugMsg("%s\n", text.c_str());
}

// ---- leak report ------------------------------------------------------------------------------

struct MemoryDebug::LeakEntry {
    const CallstackHeader* context;
    uint32_t bytes;
    uint32_t count;
    uint32_t ignored;
};

uint32_t MemoryDebug::saveLeakReport(const char16_t* path) {
    if (stage() == 0)
        return 0;
    detail::ReportFile file;
    if (!file.open(path))
        lightweightAssertionFailed("file != nullptr", __FILE__, __LINE__);

    LockScope scope(*this);
    std::vector<LeakEntry> entries;
    std::unordered_map<const CallstackHeader*, std::size_t> entryOf;
    entries.reserve(std::min<std::size_t>(settings_.leakTableCapacity, 1024));
    uint32_t beforeCount = 0, beforeBytes = 0, duringCount = 0, duringBytes = 0, ignoredCount = 0, ignoredBytes = 0;
    bool tableFull = false;
    if (live_ != nullptr) {
        for (const auto& [address, allocation] : *live_) {
            if (allocation.freed != 0)
                continue;
            if (callstacks_->find(allocation.context) == callstacks_->end())
                lightweightAssertionFailed("csItr != callstacks_.value()->end()", __FILE__, __LINE__);
            const bool ignored = (allocation.flags & LIVE_IGNORED) != 0;
            if (ignored) {
                ++ignoredCount;
                ignoredBytes += allocation.size;
            }
            if (const auto found = entryOf.find(allocation.context); found != entryOf.end()) {
                LeakEntry& entry = entries[found->second];
                entry.bytes += allocation.size;
                ++(ignored ? entry.ignored : entry.count);
            } else if (entries.size() == settings_.leakTableCapacity) {
                // Said once; the walk goes on so that the totals and the leak count stay right.
                if (!tableFull)
                    file.write("Too many allocations. Live allocation unique callstack size exceeded.  Not all "
                               "allocations are shown.\n\n");
                tableFull = true;
            } else {
                entryOf.emplace(allocation.context, entries.size());
                entries.push_back(LeakEntry{allocation.context, allocation.size, ignored ? 0u : 1u, ignored ? 1u : 0u});
            }
            if ((allocation.flags & LIVE_BEFORE_MAIN) != 0) {
                ++beforeCount;
                beforeBytes += allocation.size;
            } else {
                ++duringCount;
                duringBytes += allocation.size;
            }
        }
    }

    const uint32_t leaks = beforeCount + duringCount - ignoredCount;
    if (leaks != 0 || (reportIgnoredLeaks_ && beforeCount + duringCount != 0)) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const LeakEntry& a, const LeakEntry& b) { return a.bytes > b.bytes; });
        file.write(detail::kSeparator);
        file.write(" Unreleased allocations detected\n");
        char buffer[kContextTextSize];
        for (const LeakEntry& entry : entries) {
            if (!reportIgnoredLeaks_ && entry.count == 0)
                continue;
            XJ::StringBuilder text(buffer);
            contextText(entry.context, text);
            file.write(text.c_str());
            if (reportIgnoredLeaks_)
                file.print("   Allocated %d bytes from %d allocations (%d ignored)\n\n", static_cast<int>(entry.bytes),
                           static_cast<int>(entry.count), static_cast<int>(entry.ignored));
            else
                file.print("   Allocated %d bytes from %d allocations\n\n", static_cast<int>(entry.bytes),
                           static_cast<int>(entry.count));
        }
    }
    if (hotSpots_)
        writeHotSpots(file.get());

    file.write(detail::kSeparator);
    file.print(" Number of unreleased allocations before main = %u (%.2fmb)\n", beforeCount, megabytes(beforeBytes));
    file.print(" Number of unreleased allocations during main = %u (%.2fmb)\n", duringCount, megabytes(duringBytes));
    file.print(" Number of unreleased allocations ignored = %u (%.2fmb)\n", ignoredCount, megabytes(ignoredBytes));
    file.commit();
    return leaks;
}

void MemoryDebug::writeHotSpots(std::FILE* file) {
    const std::size_t capacity = settings_.hotSpotCapacity;
    s_hotSpotCount = 0;
    std::size_t leftOut = 0;
    if (callstacks_ != nullptr) {
        for (const auto& [context, stats] : *callstacks_) {
            if (s_hotSpotCount == capacity) {
                ++leftOut; // the table is full: counted, never written past its end
                continue;
            }
            s_hotSpots[s_hotSpotCount++] = {context, stats};
        }
    }
    std::stable_sort(s_hotSpots, s_hotSpots + s_hotSpotCount,
                     [](const auto& a, const auto& b) { return a.second.allocationCount > b.second.allocationCount; });
    const std::size_t shown = std::min(s_hotSpotCount, HOT_SPOTS_SHOWN);
    if (file == nullptr)
        return;
    std::fprintf(file, " Top %u hottest callstacks\n", static_cast<unsigned>(shown));
    if (leftOut != 0)
        std::fprintf(file, " %zu further callstacks did not fit the hot-spot table and are not ranked\n", leftOut);
    std::fputs(detail::kSeparator, file);
    char buffer[kContextTextSize];
    for (std::size_t i = 0; i < shown; ++i) {
        XJ::StringBuilder text(buffer);
        contextText(s_hotSpots[i].first, text);
        std::fputs(text.c_str(), file);
        std::fprintf(file, "   %d Allocations\n", static_cast<int>(s_hotSpots[i].second.allocationCount));
        std::fputs(detail::kSeparator, file);
    }
}

// ---- statistics -------------------------------------------------------------------------------

void MemoryDebug::saveAllocationStatistics(const char16_t* path) {
    LockScope scope(*this);
    detail::ReportFile file;
    if (!file.open(path)) {
        // The crash path asks for this file too: a directory that cannot be written is reported
        // and the report is left out, never a fatal stop.
        lightweightAssertionFailed("file != NULL", __FILE__, __LINE__);
        return;
    }
    char description[4096] = {};
    XJ::Memory::describe(description, sizeof(description));
    file.write(description);
    for (Slot slot : kReportOrder) {
        const SlotStats stats = stats_ != nullptr ? stats_[slot] : SlotStats{};
        file.write(detail::kSeparator);
        file.print(" %s\n", detail::kSlotNames[slot]);
        file.print(" Peak memory usage  = %zu MB\n", static_cast<std::size_t>(stats.peakBytes >> 20));
        file.print(" Total allocations  = %zu\n", static_cast<std::size_t>(stats.totalCount));
    }
    file.commit();
}

void MemoryDebug::saveMemStats(const char16_t* path) {
    detail::ReportFile file;
    if (!file.open(path))
        return;
    LockScope scope(*this);
    file.write("Slot name, Peak allocation (bytes), Total allocation count, Live allocation (bytes), Live allocation "
               "count, Ignored leaks (bytes), Ignored leak count, Memory leaked (bytes), Memory leak count \n");
    for (Slot slot : kReportOrder) {
        // A tracker that never started has no counters: its rows are zeros under the slot names.
        const SlotStats stats = stats_ != nullptr ? stats_[slot] : SlotStats{};
        const char* name = stats_ != nullptr ? stats.name : detail::kSlotNames[slot];
        const auto low = [](uint64_t value) { return static_cast<unsigned>(static_cast<uint32_t>(value)); };
        file.print("\"%s\", %u, %u, %u, %u, %u, %u, %u, %u \n", name != nullptr ? name : "Unknown Slot",
                   low(stats.peakBytes), low(stats.totalCount), low(stats.liveBytes), low(stats.liveCount),
                   low(stats.ignoredBytes), low(stats.ignoredCount), low(stats.liveBytes - stats.ignoredBytes),
                   low(stats.liveCount - stats.ignoredCount));
    }
    file.commit();
}

// ---- allocation state -------------------------------------------------------------------------

void MemoryDebug::saveAllocationState(const char16_t* path) {
    detail::ReportFile file;
    file.open(path);
    writeAllocationState(file.get());
    file.commit();
}

void MemoryDebug::writeAllocationState(std::FILE* file) {
    if (file == nullptr)
        return;
    LockScope scope(*this);
    if (callstacks_ == nullptr)
        return;
    if (!callstacks_->empty()) {
        std::fprintf(file, "%zu\n", callstacks_->size());
        char buffer[kChainTextSize];
        for (const auto& [context, stats] : *callstacks_) {
            XJ::StringBuilder text(buffer);
            if (callstackMode() == CS_GUARD && context->useCallstack == 0)
                guardstackChain(context, text);
            else
                callstackChain(context, text);
            std::fprintf(file, "%p;%s\n", static_cast<const void*>(context), text.c_str());
        }
    }
    for (const auto& [address, allocation] : *live_)
        if (allocation.freed == 0)
            std::fprintf(file, "%p;%d\n", static_cast<const void*>(allocation.context),
                         static_cast<int>(allocation.size));
}
} // namespace ZQ
