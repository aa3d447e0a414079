// The tracker's text reports: leaks (with hot spots), allocation statistics, the statistics CSV
// and the allocation-state dump, and the context texts they print.
#include <algorithm>
#include <cstring>
#include <new>

#include "cstdrq/debug_output.hpp"
#include "cstdrq/memory/memory_debug.hpp"
#include "cstdrq/names_provider.hpp"
#include "cstdrq/rq_assert.hpp"
#include "memory/memory_lock_scope.hpp"
#include "memory/memory_texts.hpp"
#include "memory/prepared_reports.hpp"
#include "memory/report_file.hpp"
#include "xj/memory.hpp"
#include "xj/string_builder.hpp"

namespace ZQ {
namespace {
// The text buffers sized here live on the stack, so building the texts asks nothing of the heap
// being reported on. writeLeakReport has one of 32768 bytes and calls writeHotSpots, which has
// another, so a thread that writes both needs room for them.
constexpr std::size_t kContextTextSize = 32768;
constexpr std::size_t kChainTextSize = 8192;
constexpr std::size_t kRecordTextSize = 16384;
// The statistics text and the CSV both walk this list, so a slot left out of it appears in
// neither, and its order is the order of their rows.
constexpr MemoryDebug::Slot kReportOrder[] = {MemoryDebug::SLOT_TOTAL, MemoryDebug::SLOT_HEAP, MemoryDebug::SLOT_POOL,
                                              MemoryDebug::SLOT_INTERNAL};

// The hot-spot table: every context ever seen with its allocation count and its place in the
// tracker's table, ranked by the report. Initialised to zeros as a constant, it takes no work before
// main and its pages only when a report fills them.
struct HotSpot {
    // Borrowed from the tracker's callstack table, whose key it is; the header is read again when
    // the ranked contexts are printed, under the same lock.
    const MemoryDebug::CallstackHeader* context;
    MemoryDebug::CallstackStats stats;
    // Breaks ties between equal counts, because std::sort alone does not keep equal elements in
    // order.
    uint32_t order;
};
// One table for the whole process, not one per tracker. It is refilled from the start by each
// report, so nothing in it carries over.
HotSpot s_hotSpots[MemoryDebug::HOT_SPOT_CAPACITY] = {};
std::size_t s_hotSpotCount = 0;

const char* nameOrEmpty(uint32_t id) {
    // The reports are written before the names are freed, at the end of the same shut-down.
    const NamesProvider::Use names;
    // Null never leaves this function, so callers can hand the result straight to a %s; an id
    // without a name prints as an empty text.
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
        // In the crash stage no address is resolved. One placeholder is printed per frame, so a
        // context of depth 3 still shows three lines.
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
    // Frames are printed in every mode but CS_GUARD, and there too for a context marked
    // useCallstack == 1. The other contexts of CS_GUARD are described by their guard entries.
    if (callstackMode() != CS_GUARD || hdr->useCallstack == 1)
        framesText(hdr, out);
    else
        guardText(hdr, out);
}

void MemoryDebug::callstackChain(const CallstackHeader* hdr, XJ::StringBuilder& out) {
    // Here one placeholder stands for the whole chain, whatever its depth, since the chain has to
    // stay on one line of the dump.
    if (stage() == CRASH_STAGE) {
        out.append("<unknown address chain>");
        return;
    }
    for (int32_t i = 0; i < hdr->depth; ++i) {
        const char* function = "";
        resolve(CallstackHeader::frame(hdr, i), &function, nullptr, nullptr);
        // The separator goes between names: frames a, b and c give "a <- b <- c".
        if (i > 0)
            out.append(" <- ");
        out.append(function);
    }
}

// Works from name ids rather than code addresses, so it needs no crash-stage branch. The separator
// follows each name, the last included: two entries a and b give "a <- b <- ".
void MemoryDebug::guardstackChain(const CallstackHeader* hdr, XJ::StringBuilder& out) const {
    const GuardEntry* entries = CallstackHeader::guardstack(hdr);
    for (int32_t i = 0; i < hdr->guardDepth; ++i) {
        out.append(nameOrEmpty(entries[i].functionId));
        out.append(" <- ");
    }
}

// Prints one record's frames, then its guard entries, to the file or, when file is null, to the
// debug output. The depths a record claims are capped, at 256 frames and 128 guard entries, so a
// depth of 300 prints 256 frames.
void MemoryDebug::printStackRecord(const StackRecord& record, std::FILE* file) const {
    const uint32_t depth = std::min<uint32_t>(record.depth, 256);
    for (uint32_t i = 0; i < depth; ++i) {
        // Declared inside the loop and zeroed each time, so the text of one frame cannot show up
        // under the next.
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

namespace detail {
namespace {
// Gives the smallest power of two, from 16 up, that is at least twice the capacity: 100 entries
// give 256 places, 0 entries give 16. The power of two lets size - 1 serve as a bit mask, and the
// doubling keeps half the places free.
std::size_t indexSizeFor(std::size_t capacity) {
    std::size_t size = 16;
    while (size < capacity * 2)
        size *= 2;
    return size;
}
} // namespace

// All the memory the grouping needs is taken here, so filling and sorting it under the tracker's
// lock allocates nothing. The length of index_ is read from mask_, so mask_ must stay declared
// before index_ in the class. A capacity of 0 still gets an array of one entry, though entryOf
// hands none out.
LeakGrouping::LeakGrouping(std::size_t capacity)
    : capacity_(capacity), mask_(indexSizeFor(capacity) - 1), entries_(new LeakEntry[capacity == 0 ? 1 : capacity]),
      index_(new uint32_t[mask_ + 1]()) {}

// Zeroing the index is enough to forget the entries: entryOf overwrites each one in full when it
// hands it out again.
void LeakGrouping::clear() {
    std::fill(index_.get(), index_.get() + mask_ + 1, 0u);
    count_ = 0;
}

// Finds the entry of a context, or adds one with zero totals, by linear probing from a hashed
// place. Contexts are compared by address, not by content. Null comes back only for a new context
// when the entries are used up; contexts already entered are still found then, so their totals
// keep growing.
LeakEntry* LeakGrouping::entryOf(const MemoryDebug::CallstackHeader* context) {
    // The product is masked last, as * binds tighter than &. With 256 places, address 0x1010
    // becomes 0x101 after the shift, and the low byte of the product is 0x15, so the walk starts
    // at place 21.
    std::size_t at = (reinterpret_cast<uintptr_t>(context) >> 4) * 0x9E3779B97F4A7C15ull & mask_;
    for (;; at = (at + 1) & mask_) {
        // An index place holds the entry's position plus one, which leaves 0 free to mean an empty
        // place.
        const uint32_t slot = index_[at];
        if (slot == 0)
            break;
        if (entries_[slot - 1].context == context)
            return &entries_[slot - 1];
    }
    // The index is never more than half full, so the walk above ends at a free place.
    if (count_ == capacity_)
        return nullptr;
    // The position is stored before the count goes up, and the index takes the count after it: the
    // first entry has order 0 and index value 1.
    entries_[count_] = LeakEntry{context, 0, 0, 0, static_cast<uint32_t>(count_)};
    index_[at] = static_cast<uint32_t>(++count_);
    return &entries_[count_ - 1];
}
} // namespace detail

uint32_t MemoryDebug::saveLeakReport(const char16_t* path) {
    // Stage 0 has nothing to report, and returning here keeps the file from being created.
    if (stage() == 0)
        return 0;
    // Counted before anything that allocates: a shortage in the report's preparation loses the
    // report, never the count.
    const uint32_t counted = leakCount();
    try {
        detail::ReportFile file;
        // A file that does not open is reported but does not end the function: the walk below
        // still runs for the leak count it returns.
        if (!file.open(path))
            lightweightAssertionFailed("file != nullptr", __FILE__, __LINE__);
        // Allocated before writeLeakReport takes the lock; a shortage here lands in the handler
        // below.
        detail::LeakGrouping grouping(settings_.leakTableCapacity);
        return writeLeakReport(file, grouping);
    } catch (const std::bad_alloc&) {
        detail::sayLeakReportNotPrepared(counted);
        return counted;
    }
}

// Groups the unfreed allocations by context, prints them with the totals and returns the number of
// leaks that are not marked ignored. The caller supplies the grouping so that its memory exists
// beforehand. The count does not depend on the file or on the room in the grouping.
uint32_t MemoryDebug::writeLeakReport(detail::ReportFile& file, detail::LeakGrouping& grouping) {
    if (stage() == 0)
        return 0;
    LockScope scope(*this);
    grouping.clear();
    uint32_t beforeCount = 0, beforeBytes = 0, duringCount = 0, duringBytes = 0, ignoredCount = 0, ignoredBytes = 0;
    bool tableFull = false;
    if (live_ != nullptr) {
        for (const auto& [address, allocation] : *live_) {
            // An entry can stay in the live table after its allocation was freed; such entries are
            // no leaks.
            if (allocation.freed != 0)
                continue;
            // Each live allocation's context is expected in the callstack table. A miss is
            // reported, and the allocation is still counted.
            if (callstacks_->find(allocation.context) == callstacks_->end())
                lightweightAssertionFailed("csItr != callstacks_.value()->end()", __FILE__, __LINE__);
            const bool ignored = (allocation.flags & LIVE_IGNORED) != 0;
            if (ignored) {
                ++ignoredCount;
                ignoredBytes += allocation.size;
            }
            // The bytes take in ignored allocations too, while the counts are kept apart: 100
            // bytes plus 50 ignored bytes from one context give bytes 150, count 1, ignored 1.
            if (detail::LeakEntry* entry = grouping.entryOf(allocation.context)) {
                entry->bytes += allocation.size;
                ++(ignored ? entry->ignored : entry->count);
            } else if (!tableFull) {
                // Said once; the walk goes on so that the totals and the leak count stay right.
                file.write("Too many allocations. Live allocation unique callstack size exceeded.  Not all "
                           "allocations are shown.\n\n");
                tableFull = true;
            }
            // Ignored allocations are counted here as well, so the before and during totals cover
            // all unfreed ones.
            if ((allocation.flags & LIVE_BEFORE_MAIN) != 0) {
                ++beforeCount;
                beforeBytes += allocation.size;
            } else {
                ++duringCount;
                duringBytes += allocation.size;
            }
        }
    }

    // Ignored allocations sit in the first two counts and are taken off once: 3 before main, 5
    // during and 2 ignored make 6 leaks.
    const uint32_t leaks = beforeCount + duringCount - ignoredCount;
    if (leaks != 0 || (reportIgnoredLeaks_ && beforeCount + duringCount != 0)) {
        // Most bytes first; entries of equal bytes keep the order they were first seen in. The
        // sort never asks for memory.
        std::sort(grouping.begin(), grouping.end(), [](const detail::LeakEntry& a, const detail::LeakEntry& b) {
            return a.bytes != b.bytes ? a.bytes > b.bytes : a.order < b.order;
        });
        // The sort has moved the entries, so the index no longer matches their positions: entryOf
        // must not be called again before clear().
        file.write(detail::kSeparator);
        file.write(" Unreleased allocations detected\n");
        char buffer[kContextTextSize];
        for (const detail::LeakEntry& entry : grouping) {
            // A context whose allocations are all ignored has count 0 and is listed only when
            // ignored leaks are asked for.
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
    // Written even when there are no leaks, and under the lock taken above, since writeHotSpots
    // takes none itself.
    if (hotSpots_)
        writeHotSpots(file);

    file.write(detail::kSeparator);
    file.print(" Number of unreleased allocations before main = %u (%.2fmb)\n", beforeCount, megabytes(beforeBytes));
    file.print(" Number of unreleased allocations during main = %u (%.2fmb)\n", duringCount, megabytes(duringBytes));
    file.print(" Number of unreleased allocations ignored = %u (%.2fmb)\n", ignoredCount, megabytes(ignoredBytes));
    // The outcome of the commit does not change the result: the leaks are returned even if the
    // file could not be completed.
    file.commit();
    return leaks;
}

// Applies the same test as writeLeakReport, not freed and not ignored, but without grouping or
// files, so it allocates nothing and can run before steps that may fail for want of memory.
uint32_t MemoryDebug::leakCount() {
    if (stage() == 0)
        return 0;
    LockScope scope(*this);
    uint32_t leaks = 0;
    if (live_ != nullptr)
        for (const auto& [address, allocation] : *live_)
            if (allocation.freed == 0 && (allocation.flags & LIVE_IGNORED) == 0)
                ++leaks;
    return leaks;
}

// The caller must hold the tracker's lock: the callstack table is walked here and its contexts are
// read again for printing.
void MemoryDebug::writeHotSpots(detail::ReportFile& file) {
    // Must not exceed HOT_SPOT_CAPACITY, the real length of the table, because the fill below
    // stops only at this value.
    const std::size_t capacity = settings_.hotSpotCapacity;
    s_hotSpotCount = 0;
    std::size_t leftOut = 0;
    if (callstacks_ != nullptr) {
        for (const auto& [context, stats] : *callstacks_) {
            // With a capacity of 1000 and 1200 contexts, 200 are left out. They are the last ones
            // in the table's order, not the least used, so a busy context can be among them.
            if (s_hotSpotCount == capacity) {
                ++leftOut; // the table is full: counted, never written past its end
                continue;
            }
            s_hotSpots[s_hotSpotCount] = HotSpot{context, stats, static_cast<uint32_t>(s_hotSpotCount)};
            ++s_hotSpotCount;
        }
    }
    // Most allocations first; equal counts keep the table's order.
    std::sort(s_hotSpots, s_hotSpots + s_hotSpotCount, [](const HotSpot& a, const HotSpot& b) {
        return a.stats.allocationCount != b.stats.allocationCount ? a.stats.allocationCount > b.stats.allocationCount
                                                                  : a.order < b.order;
    });
    const std::size_t shown = std::min(s_hotSpotCount, HOT_SPOTS_SHOWN);
    if (!file)
        return;
    file.print(" Top %u hottest callstacks\n", static_cast<unsigned>(shown));
    if (leftOut != 0)
        file.print(" %zu further callstacks did not fit the hot-spot table and are not ranked\n", leftOut);
    file.write(detail::kSeparator);
    char buffer[kContextTextSize];
    for (std::size_t i = 0; i < shown; ++i) {
        XJ::StringBuilder text(buffer);
        contextText(s_hotSpots[i].context, text);
        file.write(text.c_str());
        file.print("   %d Allocations\n", static_cast<int>(s_hotSpots[i].stats.allocationCount));
        file.write(detail::kSeparator);
    }
}

// ---- statistics -------------------------------------------------------------------------------

void MemoryDebug::saveAllocationStatistics(const char16_t* path) {
    detail::ReportFile file;
    if (!file.open(path)) {
        // The crash path asks for this file too: a directory that cannot be written is reported
        // and the report is left out, never a fatal stop.
        lightweightAssertionFailed("file != NULL", __FILE__, __LINE__);
        return;
    }
    writeAllocationStatistics(file);
}

void MemoryDebug::writeAllocationStatistics(detail::ReportFile& file) {
    // An unopened file is an ordinary case: prepared reports without a statistics path arrive here
    // with one.
    if (!file)
        return;
    LockScope scope(*this);
    char description[4096] = {};
    XJ::Memory::describe(description, sizeof(description));
    file.write(description);
    for (Slot slot : kReportOrder) {
        // A tracker without counters prints zeros. The copy is taken under the lock.
        const SlotStats stats = stats_ != nullptr ? stats_[slot] : SlotStats{};
        file.write(detail::kSeparator);
        file.print(" %s\n", detail::kSlotNames[slot]);
        // The shift rounds down to whole megabytes: 3.5 MB prints as 3, and anything under 1 MB as
        // 0.
        file.print(" Peak memory usage  = %zu MB\n", static_cast<std::size_t>(stats.peakBytes >> 20));
        file.print(" Total allocations  = %zu\n", static_cast<std::size_t>(stats.totalCount));
    }
    file.commit();
}

// True only when the file opened and was committed; the rows are written even for a tracker
// without counters.
bool MemoryDebug::saveMemStats(const char16_t* path) {
    detail::ReportFile file;
    if (!file.open(path))
        return false;
    LockScope scope(*this);
    file.write("Slot name, Peak allocation (bytes), Total allocation count, Live allocation (bytes), Live allocation "
               "count, Ignored leaks (bytes), Ignored leak count, Memory leaked (bytes), Memory leak count \n");
    for (Slot slot : kReportOrder) {
        // A tracker that never started has no counters: its rows are zeros under the slot names.
        const SlotStats stats = stats_ != nullptr ? stats_[slot] : SlotStats{};
        const char* name = stats_ != nullptr ? stats.name : detail::kSlotNames[slot];
        // Each column carries the low 32 bits of its 64-bit counter, so a value of 4 GiB plus 5
        // bytes prints as 5. The leaked columns are subtracted in full width first: 300 live and
        // 100 ignored give 200.
        const auto low = [](uint64_t value) { return static_cast<unsigned>(static_cast<uint32_t>(value)); };
        file.print("\"%s\", %u, %u, %u, %u, %u, %u, %u, %u \n", name != nullptr ? name : "Unknown Slot",
                   low(stats.peakBytes), low(stats.totalCount), low(stats.liveBytes), low(stats.liveCount),
                   low(stats.ignoredBytes), low(stats.ignoredCount), low(stats.liveBytes - stats.ignoredBytes),
                   low(stats.liveCount - stats.ignoredCount));
    }
    return file.commit();
}

// ---- allocation state -------------------------------------------------------------------------

bool MemoryDebug::saveAllocationState(const char16_t* path) {
    detail::ReportFile file;
    if (!file.open(path))
        return false;
    writeAllocationState(file);
    return file.commit();
}

// Writes the number of contexts, one "pointer;chain" line for each, then one "pointer;size" line
// for each unfreed allocation, ignored ones included. The pointer ties the two lists together and
// has meaning only within one dump.
void MemoryDebug::writeAllocationState(detail::ReportFile& file) {
    if (!file)
        return;
    LockScope scope(*this);
    // This check also covers live_, which is walked below without one of its own: the two tables
    // are expected to exist together.
    if (callstacks_ == nullptr)
        return;
    if (!callstacks_->empty()) {
        file.print("%zu\n", callstacks_->size());
        char buffer[kChainTextSize];
        for (const auto& [context, stats] : *callstacks_) {
            XJ::StringBuilder text(buffer);
            // Makes the same choice as contextText, which compares the flag with 1 where this
            // compares it with 0, so the flag must hold one of those two values for both to agree.
            if (callstackMode() == CS_GUARD && context->useCallstack == 0)
                guardstackChain(context, text);
            else
                callstackChain(context, text);
            file.print("%p;", static_cast<const void*>(context));
            file.write(text.c_str());
            file.write("\n");
        }
    }
    for (const auto& [address, allocation] : *live_)
        if (allocation.freed == 0)
            file.print("%p;%d\n", static_cast<const void*>(allocation.context), static_cast<int>(allocation.size));
}
} // namespace ZQ
