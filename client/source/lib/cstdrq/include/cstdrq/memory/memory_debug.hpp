// ZQ::MemoryDebug, the allocation tracker. The core allocator's entry points report each block
// and each release to it; for every block it keeps the size, the kind of allocation and the call
// context that made it (the thread's guard stack and, by mode, a captured machine call stack).
// From these it keeps statistics in four slots, the memory groups, and the material of the leak,
// statistics, CSV and state reports and of the CacheGrind profile.
//
// The constructor only stores the options: the tables (large by default) are built by the first
// tracked allocation, so a tracker that is never fed costs nothing. Every thread that sees the
// tracker started finds it complete: a thread that arrives while another builds the tables waits
// for it. Tables that cannot be built leave the tracker disabled, as if it had never started; an
// ended tracker has freed its tables and removed its watchers, and answers every later call with
// nothing. The tracker never takes memory from the allocator it watches: its tables live in six
// pools over the generic heap, each with its own byte counter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "cstdrq/guard.hpp"
#include "cstdrq/memory/mem_groups.hpp"
#include "cstdrq/watcher.hpp"
#include "platform/process_info.hpp"
#include "xj_memory_mirel/fixed_sized_allocator.hpp"

namespace XJ {
class StringBuilder;
}
namespace ZQ::detail {
class ReportFile;
class LeakGrouping;
} // namespace ZQ::detail

namespace ZQ {
namespace Allocator {
// How a block is to be treated (bit values).
enum : uint32_t {
    IF_POOL_ALLOC = 1,    // handed out by a pool allocator
    IF_NOTRACK_ALLOC = 2, // not reported to the tracker
};
} // namespace Allocator
// An internal block (a pool's own buffer): always counted as ignored, in its own slot.
inline constexpr uint32_t IF_INTERNAL_ALLOC = 4;

class MemoryDebug {
public:
    enum CallstackMode : uint32_t { CS_GUARD = 0, CS_FAST = 1, CS_COMPLETE = 2 };

    static constexpr int32_t MAX_GUARD_DEPTH = 512;
    static constexpr int32_t MAX_CALLSTACK_DEPTH = 512;
    static constexpr uint32_t CRASH_STAGE = 3;
    static constexpr std::size_t POOL_COUNT = 6;
    static constexpr std::size_t SLOT_COUNT = 4;
    static constexpr std::size_t HOT_SPOT_CAPACITY = 262144;
    static constexpr std::size_t HOT_SPOTS_SHOWN = 64;
    // How many blocks whose record was lost to a shortage the tracker keeps the addresses of.
    static constexpr std::size_t LOST_RECORDS_CAPACITY = 256;

    // The identity of one allocation context, stored once per distinct context: these three fields,
    // then `guardDepth` guard entries (innermost first), then `depth` 64-bit return addresses
    // (innermost first, stored unaligned). Compared and hashed byte for byte.
    struct CallstackHeader {
        uint32_t useCallstack; // 1 when the captured call stack identifies the context
        int32_t depth;
        int32_t guardDepth;

        static const GuardEntry* guardstack(const CallstackHeader* hdr) {
            return reinterpret_cast<const GuardEntry*>(hdr + 1);
        }
        static const unsigned char* callstack(const CallstackHeader* hdr) {
            return reinterpret_cast<const unsigned char*>(guardstack(hdr) + hdr->guardDepth);
        }
        // The return address at `index`.
        static uint64_t frame(const CallstackHeader* hdr, int32_t index);
        static std::size_t length(const CallstackHeader* hdr) {
            return sizeof(CallstackHeader) + sizeof(GuardEntry) * hdr->guardDepth + sizeof(uint64_t) * hdr->depth;
        }
    };
    static_assert(sizeof(CallstackHeader) == 12 && sizeof(GuardEntry) == 12);

    struct CallstackStats {
        uint32_t allocationCount = 0;
    };

    enum LiveFlags : uint16_t { LIVE_BEFORE_MAIN = 1, LIVE_POOL = 2, LIVE_INTERNAL = 4, LIVE_IGNORED = 8 };
    struct LiveAllocation {
        const CallstackHeader* context = nullptr;
        uint32_t size = 0;
        uint32_t sequence = 0;
        uint16_t flags = 0;
        uint8_t freed = 0;
    };

    enum Slot : std::size_t { SLOT_HEAP = 0, SLOT_TOTAL = 1, SLOT_POOL = 2, SLOT_INTERNAL = 3 };
    struct SlotStats {
        uint64_t liveCount = 0;
        uint64_t liveBytes = 0;
        uint64_t ignoredCount = 0;
        uint64_t ignoredBytes = 0;
        uint64_t peakBytes = 0;
        uint64_t totalCount = 0;
        const char* name = nullptr;
    };

    struct LiveTotals {
        uint64_t count = 0;
        uint64_t bytes = 0;
    };

    // Address-space figures: bytes in image, private and mapped regions, then total and
    // available virtual memory.
    using ProcessMemory = platform::AddressSpaceUsage;

    // Table sizes and the machine services the tracker uses. The defaults are the production
    // ones; tests give small tables and scripted stacks and symbols. The hash tables start with
    // these bucket counts and grow as they fill: a bucket array is cleared in full when it is made,
    // so a large first size would cost every tracked process its pages whether it allocates much
    // or not.
    struct Settings {
        std::size_t callstackBuckets = 16384;
        std::size_t liveBuckets = 65536;
        std::size_t stringBuckets = 16384;
        std::size_t lookupBuckets = 1024;
        std::size_t leakTableCapacity = 16384;
        std::size_t hotSpotCapacity = HOT_SPOT_CAPACITY; // at most HOT_SPOT_CAPACITY
        // Prepares symbol lookup and tells whether it works.
        bool (*symbolsAvailable)() = nullptr;
        // The fast capture: return addresses from the caller on.
        uint32_t (*captureStack)(uint64_t* addresses, uint32_t maxCount) = nullptr;
        // The complete walk of the calling thread (thread id 0, no saved context).
        uint32_t (*walkStack)(uint64_t* addresses, uint32_t maxCount, uint32_t threadId, const void* context) = nullptr;
        // "module!symbol", source file and line of a code address; true when the symbol was found.
        bool (*resolveAddress)(uint64_t address, char* name, std::size_t nameSize, char* file, std::size_t fileSize,
                               uint32_t* line) = nullptr;
    };

    MemoryDebug(uint32_t callstackMode, bool hotSpots, bool reportIgnoredLeaks, bool reportCacheGrind);
    MemoryDebug(uint32_t callstackMode, bool hotSpots, bool reportIgnoredLeaks, bool reportCacheGrind,
                const Settings& settings);
    // Marks the calling thread as inside the tracker (it stays so) and ends the tracker.
    ~MemoryDebug();
    MemoryDebug(const MemoryDebug&) = delete;
    MemoryDebug& operator=(const MemoryDebug&) = delete;

    // True while the tables are built and the tracker has not ended.
    bool isInitialised() const { return hasTables(state_.load(std::memory_order_acquire)); }
    // Removes the watchers, then frees the tables under the lock and marks the tracker ended: every
    // later call (an allocation on a worker, a watcher read, a report) does nothing. Once only.
    void end();

    // Records one block and returns in `result` the innermost guard entry of its context (zeros
    // without one). A null pointer, or a call from inside the tracker, records nothing.
    void allocate(GuardEntry& result, void* pointer, std::size_t size, uint32_t flags);
    // Records the release of one block; nothing before the first tracked allocation.
    void deallocate(void* pointer);

    // The record of a block and its context's allocation count; false when the block is unknown.
    struct LiveRecordView {
        LiveAllocation record;
        uint32_t contextAllocations = 0;
    };
    bool lookupLiveAllocation(const void* pointer, LiveRecordView& out) const;

    void setStage(uint32_t stage);
    uint32_t stage() const { return stage_.load(std::memory_order_relaxed); }
    uint32_t callstackMode() const { return callstackMode_.load(std::memory_order_relaxed); }
    bool hotSpots() const { return hotSpots_; }
    bool reportIgnoredLeaks() const { return reportIgnoredLeaks_; }
    bool reportCacheGrind() const { return reportCacheGrind_; }
    uint64_t threadRootAddress() const { return threadRootAddress_; }
    uint64_t fastCaptures() const { return fastCaptures_; }
    uint64_t completeCaptures() const { return completeCaptures_; }
    // Frees the lock whoever holds it. Safe only where the holder never goes on with its work.
    void unlock() { release(); }
    // True when the calling thread holds the lock.
    bool lockHeldByCallingThread() const;
    // The fatal road's hold on the lock, kept by the calling thread for the rest of the process:
    // its own tracker calls (the reports) then run without taking the lock again, and every other
    // thread that comes to the tracker waits. A lock the calling thread holds already (a fatal
    // error inside the tracker's own work, which will never go on) is forced open first; one that
    // another thread holds is waited for at most `timeoutMs` milliseconds. False when the lock
    // could not be had: the tables may be changing under another thread and must not be read.
    bool holdLockForCrash(uint32_t timeoutMs);

    // Live count and bytes of every slot but the internal one; zeros before the first allocation.
    void liveTotals(LiveTotals& out) const;
    // A copy of one slot's counters (zeros before the first allocation).
    SlotStats slotStats(Slot slot) const;

    // Memory groups: switched on once with (group name, path fragment) pairs; the blocks live at
    // that moment are counted.
    void enableMemGroups(const std::pair<const char*, const char*>* pairs, std::size_t count);
    bool memGroupsOn() const;
    std::size_t memGroupCount() const;
    uint64_t memGroupTotal() const;
    // Calls `callback` with each counter's index and counter; nothing before the first allocation.
    void forEachMemGroup(const std::function<void(std::size_t, const MemGroups::Counter&)>& callback);

    // Copies up to `max` entries of the calling thread's guard stack, innermost first.
    static int32_t copyGuardStack(GuardEntry* out, std::size_t max);

    // Bytes held by the six internal pools, their counters and the counters' names.
    uint64_t internalMemoryTotal() const;
    void internalMemoryCounters(uint64_t (&out)[POOL_COUNT]) const;
    static const char* const* internalMemoryCounterNames();

    // A snapshot of the address space (no lock).
    static void processMemory(ProcessMemory& out);

    // Four read-only watchers of the heap and total slots under "Allocations/"; none once ended.
    void addWatchers();

    // Function name, source file and line of a code address through the lookup cache; each output
    // may be null. Names are interned. True when the last lookup of the address succeeded.
    bool resolve(uint64_t address, const char** function, const char** file, uint32_t* line);
    // The stored copy of a text ("<no_mem>" when it cannot be stored).
    const char* intern(const char* text);

    // The calling thread's in-tracker mark and ignore depth.
    static void clearThreadMark();
    static bool threadMarked();
    static void beginIgnoreLeaks();
    static void endIgnoreLeaks();
    static uint32_t ignoreDepth();

    // Reports. Each runs under the tracker's lock with the thread's mark set; files are written
    // under a temporary name and renamed into place when complete.
    // The leak report; returns the number of live blocks that are not ignored. Stage 0 writes
    // nothing and returns 0.
    uint32_t saveLeakReport(const char16_t* path);
    void saveAllocationStatistics(const char16_t* path);
    // True when the file was written whole. A file that cannot be made is said in an ERROR naming
    // it, as every report's is.
    bool saveMemStats(const char16_t* path);
    bool saveAllocationState(const char16_t* path);
    // The leak and statistics reports into files opened ahead, grouping the leaks in a table made
    // ahead: nothing is allocated and no stream is taken. Each file is committed when it is open.
    uint32_t writeLeakReport(detail::ReportFile& file, detail::LeakGrouping& grouping);
    // The leak report's count (live blocks not ignored; 0 at stage 0), read from the table without
    // allocating: it stands when the report itself cannot be prepared.
    uint32_t leakCount();
    // How many contexts the leak report's table holds.
    std::size_t leakTableCapacity() const { return settings_.leakTableCapacity; }
    void writeAllocationStatistics(detail::ReportFile& file);
    void writeAllocationState(detail::ReportFile& file);
    void saveAllocationsToCacheGrindFile(const char16_t* path);

    // One-line chain texts of a context.
    void callstackChain(const CallstackHeader* hdr, XJ::StringBuilder& out);
    void guardstackChain(const CallstackHeader* hdr, XJ::StringBuilder& out) const;
    // Context texts: one line per frame, or one per guard entry.
    void framesText(const CallstackHeader* hdr, XJ::StringBuilder& out);
    static void guardText(const CallstackHeader* hdr, XJ::StringBuilder& out);
    // The text a report prints for a context.
    void contextText(const CallstackHeader* hdr, XJ::StringBuilder& out);

    // A captured stack and guard stack, printed to `file` or to the debug output.
    struct StackRecord {
        uint64_t addresses[256];
        uint32_t depth;
        GuardEntry guards[128];
        uint32_t guardDepth;
    };
    void printStackRecord(const StackRecord& record, std::FILE* file) const;

private:
    // The tracker's life: NOT_BUILT until the first tracked allocation, BUILDING while one thread
    // builds the tables, then LIVE, or DISABLED when they could not be built; ENDED after end().
    enum class TrackerState : uint32_t { NOT_BUILT, BUILDING, LIVE, ENDED, DISABLED };
    static bool hasTables(TrackerState state);
    struct HeaderHash {
        std::size_t operator()(const CallstackHeader* hdr) const;
    };
    struct HeaderEqual {
        bool operator()(const CallstackHeader* a, const CallstackHeader* b) const;
    };
    struct AddressHash {
        std::size_t operator()(uintptr_t address) const { return address; }
    };
    struct TextHash {
        std::size_t operator()(const char* text) const;
    };
    struct TextEqual {
        bool operator()(const char* a, const char* b) const;
    };
    struct SymbolEntry {
        const char* function = nullptr;
        const char* file = nullptr;
        uint32_t line = 0xFFFFFFFFu;
        bool found = false;
    };

    template <typename T>
    using PoolAllocator = XJ::FixedSizedStdAllocator<T>;
    using CallstackTable = std::unordered_map<const CallstackHeader*, CallstackStats, HeaderHash, HeaderEqual,
                                              PoolAllocator<std::pair<const CallstackHeader* const, CallstackStats>>>;
    using LiveTable = std::unordered_map<uintptr_t, LiveAllocation, AddressHash, std::equal_to<uintptr_t>,
                                         PoolAllocator<std::pair<const uintptr_t, LiveAllocation>>>;
    using StringTable = std::unordered_set<const char*, TextHash, TextEqual, PoolAllocator<const char*>>;
    using LookupCache = std::unordered_map<uint64_t, SymbolEntry, std::hash<uint64_t>, std::equal_to<uint64_t>,
                                           PoolAllocator<std::pair<const uint64_t, SymbolEntry>>>;

    class LockScope;
    static void setThreadMark(bool marked);
    // Takes the lock; false (and nothing taken) when the calling thread keeps the fatal road's hold
    // or holds the lock already.
    bool lock() const;
    void release() const {
        lockOwner_.store(0, std::memory_order_relaxed);
        lock_.store(0, std::memory_order_release);
    }

    // Builds the tables once; threads arriving meanwhile wait until they are complete. True when
    // the tables are there to use.
    bool ensureInitialised();
    bool initialise() noexcept;
    // Builds every table; on failure frees what was built and returns false. Under the lock.
    bool buildTables();
    void freeTables();
    void record(GuardEntry& result, void* pointer, std::size_t size, uint32_t flags);
    const CallstackHeader* storeContext(const CallstackHeader* context);
    void countRelease(const LiveAllocation& allocation);
    // The list of blocks whose record was lost: a block joins it (or, when it is full, the state
    // says that some are unlisted); a block leaves it when it is freed, or when its address is
    // recorded again. True when the address was listed.
    void listLostRecord(uintptr_t address);
    bool forgetLostRecord(uintptr_t address);
    const char* guardFileName(const CallstackHeader* hdr) const;
    bool isSkippedFrame(const char* function) const;
    template <typename Visit>
    void walkNamedFrames(const CallstackHeader* context, Visit&& visit);
    int32_t watchedHeapBytes() const;
    int32_t watchedHeapCount() const;
    int32_t watchedTotalBytes() const;
    int32_t watchedTotalCount() const;

    // The hot-spot part of the leak report.
    void writeHotSpots(detail::ReportFile& file);

    Settings settings_;
    std::shared_ptr<XJ::FixedSizedAllocator> bookkeepingPool_;
    std::atomic<uint32_t> stage_{0};
    mutable std::atomic<uint32_t> lock_{0};
    // The holding thread (a per-thread token, 0 when free) and the thread that keeps the fatal
    // road's hold (0 before a crash).
    mutable std::atomic<uintptr_t> lockOwner_{0};
    std::atomic<uintptr_t> crashHolder_{0};
    bool hotSpots_;
    std::atomic<TrackerState> state_{TrackerState::NOT_BUILT};
    bool reportIgnoredLeaks_;
    bool reportCacheGrind_;
    bool memGroupsEnabled_ = false;
    uint64_t threadRootAddress_ = 0;
    uint32_t allocationSequence_ = 0;
    // The blocks handed out whose record could not be stored (a shortage), not yet freed, by
    // address, and whether every such block is listed (under the lock). A free of a block the
    // tracker does not know is one of the listed blocks, or, while every lost block is listed, a
    // fault; once a loss did not fit the list, it may be of an unlisted block and is not judged.
    enum class LostRecords : uint8_t { ALL_LISTED, SOME_UNLISTED };
    uintptr_t lostRecords_[LOST_RECORDS_CAPACITY] = {};
    std::size_t lostRecordCount_ = 0;
    LostRecords lostRecordsListed_ = LostRecords::ALL_LISTED;
    uint64_t fastCaptures_ = 0;
    uint64_t completeCaptures_ = 0;
    std::atomic<uint32_t> callstackMode_;

    std::shared_ptr<XJ::FixedSizedAllocator> pools_[POOL_COUNT];
    std::atomic<int64_t> poolCounters_[POOL_COUNT];
    MemGroups* memGroups_ = nullptr;
    CallstackTable* callstacks_ = nullptr;
    LiveTable* live_ = nullptr;
    StringTable* strings_ = nullptr;
    LookupCache* lookupCache_ = nullptr;
    SlotStats* stats_ = nullptr;
    // The watchers as published, each removed through its own handle; guarded by watchersMutex_.
    std::mutex watchersMutex_;
    Watchers::Published published_[4];
    // The watchers reach this tracker only through this link; end() ends it.
    Watchers::WatcherLink watcherLink_;

    // The context of the allocation being recorded (used under the lock).
    alignas(8) unsigned char work_[sizeof(CallstackHeader) + sizeof(GuardEntry) * MAX_GUARD_DEPTH +
                                   sizeof(uint64_t) * MAX_CALLSTACK_DEPTH];
};
} // namespace ZQ
