// The tracker's life, its tables and the recording of allocations and releases.
#include "cstdrq/memory/memory_debug.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <locale>
#include <new>
#include <optional>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/debug_output.hpp"
#include "cstdrq/names_provider.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/stacktrace.hpp"
#include "cstdrq/watcher.hpp"
#include "memory/memory_lock_scope.hpp"
#include "memory/memory_texts.hpp"
#include "platform/thread_cancellation.hpp"
#include "xj/memory.hpp"

namespace ZQ {
namespace {
thread_local bool t_inTracker = false;
thread_local uint32_t t_ignoreDepth = 0;

constexpr std::size_t kPoolBytes = 524288;
constexpr const char* kPoolNames[MemoryDebug::POOL_COUNT] = {
    "MemoryDebug",
    "Debug_Memory_Used_MemGroups",
    "Debug_Memory_Used_Callstacks",
    "Debug_Memory_Used_LiveAllocations",
    "Debug_Memory_Used_StringTable",
    "Debug_Memory_Used_LookupCache",
};
constexpr const char* kCounterNames[MemoryDebug::POOL_COUNT] = {
    "Debug_Memory_Used_MemoryDebug",     "Debug_Memory_Used_MemGroups",   "Debug_Memory_Used_Callstacks",
    "Debug_Memory_Used_LiveAllocations", "Debug_Memory_Used_StringTable", "Debug_Memory_Used_LookupCache",
};
enum PoolIndex : std::size_t {
    POOL_BOOKKEEPING = 0,
    POOL_MEMGROUPS = 1,
    POOL_CALLSTACKS = 2,
    POOL_LIVE = 3,
    POOL_STRINGS = 4,
    POOL_LOOKUP = 5,
};

uint64_t fnv1a(const unsigned char* bytes, std::size_t length) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

bool defaultSymbolsAvailable() {
    initStacktraces();
    return stacktracesAvailable();
}

// A table object placed in its pool's memory.
template <typename Table, typename... Args>
Table* makeInPool(XJ::FixedSizedAllocator& pool, Args&&... args) {
    void* memory = pool.allocate(sizeof(Table));
    if (memory == nullptr)
        throw std::bad_alloc();
    try {
        return new (memory) Table(std::forward<Args>(args)...);
    } catch (...) {
        pool.deallocate(memory);
        throw;
    }
}

template <typename Table>
void destroyInPool(const std::shared_ptr<XJ::FixedSizedAllocator>& pool, Table*& table) {
    if (table == nullptr)
        return;
    table->~Table();
    pool->deallocate(table);
    table = nullptr;
}
} // namespace

// ---- the lock ---------------------------------------------------------------------------------

namespace {
// Tells threads apart without a system call: the address of a thread-local object.
uintptr_t callingThreadToken() { return reinterpret_cast<uintptr_t>(&t_inTracker); }

// Spins for the lock word, yielding every 256 tries. With a deadline it gives up (false) once the
// deadline has passed; without one it waits as long as it takes.
bool spinForLock(std::atomic<uint32_t>& word, std::optional<std::chrono::steady_clock::time_point> deadline) {
    uint32_t tries = 0;
    while (word.exchange(1, std::memory_order_acquire) == 1) {
        if (++tries == 256) {
            tries = 0;
            if (deadline && std::chrono::steady_clock::now() >= *deadline)
                return false;
            core::threading::yield();
        }
    }
    return true;
}
} // namespace

bool MemoryDebug::lock() const {
    const uintptr_t self = callingThreadToken();
    if (crashHolder_.load(std::memory_order_acquire) == self)
        return false;
    // The calling thread holds the lock already (a question asked from code the tracker runs
    // under it, or from a report of a failure inside it): it never waits for itself, and the
    // outer hold stays the one that frees the lock. Only this thread writes its own token.
    if (lockOwner_.load(std::memory_order_relaxed) == self && lock_.load(std::memory_order_acquire) == 1)
        return false;
    spinForLock(lock_, std::nullopt);
    lockOwner_.store(self, std::memory_order_relaxed);
    return true;
}

bool MemoryDebug::lockHeldByCallingThread() const {
    return lock_.load(std::memory_order_acquire) == 1 &&
           lockOwner_.load(std::memory_order_relaxed) == callingThreadToken();
}

bool MemoryDebug::holdLockForCrash(uint32_t timeoutMs) {
    const uintptr_t self = callingThreadToken();
    if (crashHolder_.load(std::memory_order_acquire) == self)
        return true;
    // The calling thread failed inside the tracker's own work, which will never go on.
    if (lockHeldByCallingThread())
        unlock();
    if (!spinForLock(lock_, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)))
        return false;
    lockOwner_.store(self, std::memory_order_relaxed);
    crashHolder_.store(self, std::memory_order_release);
    return true;
}

void MemoryDebug::setThreadMark(bool marked) { t_inTracker = marked; }

// ---- header, hashing --------------------------------------------------------------------------

uint64_t MemoryDebug::CallstackHeader::frame(const CallstackHeader* hdr, int32_t index) {
    uint64_t address;
    std::memcpy(&address, callstack(hdr) + sizeof(uint64_t) * static_cast<std::size_t>(index), sizeof(address));
    return address;
}

std::size_t MemoryDebug::HeaderHash::operator()(const CallstackHeader* hdr) const {
    return static_cast<std::size_t>(fnv1a(reinterpret_cast<const unsigned char*>(hdr), CallstackHeader::length(hdr)));
}

bool MemoryDebug::HeaderEqual::operator()(const CallstackHeader* a, const CallstackHeader* b) const {
    const std::size_t length = CallstackHeader::length(a);
    return length == CallstackHeader::length(b) && std::memcmp(a, b, length) == 0;
}

std::size_t MemoryDebug::TextHash::operator()(const char* text) const {
    return static_cast<std::size_t>(fnv1a(reinterpret_cast<const unsigned char*>(text), std::strlen(text)));
}

bool MemoryDebug::TextEqual::operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }

// ---- construction -----------------------------------------------------------------------------

MemoryDebug::MemoryDebug(uint32_t callstackMode, bool hotSpots, bool reportIgnoredLeaks, bool reportCacheGrind)
    : MemoryDebug(callstackMode, hotSpots, reportIgnoredLeaks, reportCacheGrind, Settings{}) {}

MemoryDebug::MemoryDebug(uint32_t callstackMode, bool hotSpots, bool reportIgnoredLeaks, bool reportCacheGrind,
                         const Settings& settings)
    : settings_(settings), hotSpots_(hotSpots), reportIgnoredLeaks_(reportIgnoredLeaks),
      reportCacheGrind_(reportCacheGrind), callstackMode_(callstackMode) {
    if (settings_.symbolsAvailable == nullptr)
        settings_.symbolsAvailable = defaultSymbolsAvailable;
    if (settings_.captureStack == nullptr)
        settings_.captureStack = captureStackTrace;
    if (settings_.walkStack == nullptr)
        settings_.walkStack = walkStackTrace;
    if (settings_.resolveAddress == nullptr)
        settings_.resolveAddress = ZQ::resolveAddress;
    settings_.hotSpotCapacity = std::min(settings_.hotSpotCapacity, HOT_SPOT_CAPACITY);
    for (auto& counter : poolCounters_)
        counter.store(0, std::memory_order_relaxed);
}

MemoryDebug::~MemoryDebug() {
    t_inTracker = true;
    end();
}

bool MemoryDebug::hasTables(TrackerState state) {
    switch (state) {
    case TrackerState::LIVE:
        return true;
    case TrackerState::NOT_BUILT:
    case TrackerState::BUILDING:
    case TrackerState::ENDED:
    case TrackerState::DISABLED:
        return false;
    }
    return false;
}

namespace {
constexpr const char* kWatcherPaths[] = {
    "Allocations/Allocator::heapAllocate (bytes)",
    "Allocations/Allocator::heapAllocate (count)",
    "Allocations/Allocator::allocate (bytes)",
    "Allocations/Allocator::allocate (count)",
};
} // namespace

void MemoryDebug::end() {
    const bool wasMarked = t_inTracker;
    t_inTracker = true;
    // The watchers go first, outside the tracker's lock: a reader holds the tree while it reads
    // through the tracker, so the tree is never waited for under the tracker's lock. A reader that
    // kept a watcher finds the tracker ended. The watchers' own lock is held through the mark, so
    // that addWatchers cannot publish them again in between.
    const std::lock_guard<std::mutex> guard(watchersMutex_);
    for (Watchers::Published& published : published_)
        published.withdraw();
    // A reader that took a watcher before its removal is waited for here; afterwards it answers
    // nothing.
    watcherLink_.end();
    {
        LockScope scope(*this);
        const TrackerState state = state_.exchange(TrackerState::ENDED, std::memory_order_acq_rel);
        switch (state) {
        case TrackerState::LIVE:
            freeTables();
            break;
        case TrackerState::NOT_BUILT:
        case TrackerState::BUILDING: // the builder sees the end under the lock and builds nothing
        case TrackerState::ENDED:
        case TrackerState::DISABLED:
            break;
        }
    }
    t_inTracker = wasMarked;
}

void MemoryDebug::freeTables() {
    destroyInPool(pools_[POOL_LIVE], live_);
    destroyInPool(pools_[POOL_LOOKUP], lookupCache_);
    destroyInPool(pools_[POOL_STRINGS], strings_);
    // The stored contexts go with their pool.
    destroyInPool(pools_[POOL_CALLSTACKS], callstacks_);
    destroyInPool(pools_[POOL_MEMGROUPS], memGroups_);
    if (stats_ != nullptr) {
        pools_[POOL_BOOKKEEPING]->deallocate(stats_);
        stats_ = nullptr;
    }
    memGroupsEnabled_ = false;
    bookkeepingPool_.reset();
    for (auto& pool : pools_)
        pool.reset();
}

// ---- lazy initialisation ----------------------------------------------------------------------

bool MemoryDebug::ensureInitialised() {
    for (;;) {
        TrackerState state = state_.load(std::memory_order_acquire);
        switch (state) {
        case TrackerState::LIVE:
            return true;
        case TrackerState::ENDED:
        case TrackerState::DISABLED:
            return false;
        case TrackerState::NOT_BUILT:
            if (state_.compare_exchange_strong(state, TrackerState::BUILDING, std::memory_order_acq_rel))
                return initialise();
            break; // another thread moved it on: look again
        case TrackerState::BUILDING:
            // Another thread is building the tables: they are not usable before it is done.
            core::threading::yield();
            break;
        }
    }
}

bool MemoryDebug::initialise() noexcept {
    // Run inside any thread's allocation, which cannot be cut: the symbol probe opens files and the
    // line below writes, so the thread's cancellation is held off to the end of the start.
    const platform::CancellationHeldOff heldOff;
    const bool wasMarked = t_inTracker;
    t_inTracker = true;
    // The symbol probe comes first, before the tables are taken: it may take long, and it needs
    // nothing of them. It asks for the frames' names alone, so no line table is read (their
    // reader ends the process on a shortage); a shortage it meets otherwise rolls the start back
    // like a failed build. Whatever of the start throws is caught here or below: the state leaves
    // BUILDING on every way out, or every other thread's allocation would wait for ever.
    bool probed = true;
    try {
        if (settings_.symbolsAvailable()) {
            uint64_t frames[64];
            const uint32_t count = settings_.walkStack(frames, 64, 0, nullptr);
            for (uint32_t i = 0; i < count; ++i) {
                char name[1024] = {};
                settings_.resolveAddress(frames[i], name, sizeof(name), nullptr, 0, nullptr);
                if (std::strstr(name, "BaseThreadInitThunk") != nullptr) {
                    threadRootAddress_ = frames[i];
                    break;
                }
            }
        } else if (callstackMode() != CS_GUARD) {
            debugMsg(" MemoryDebug : Disabling callstacks as symbol resolution is not available, reverting to using "
                     "ZQ_GUARD mode\n");
            callstackMode_.store(CS_GUARD, std::memory_order_relaxed);
        }
    } catch (abi::__forced_unwind&) {
        platform::endOnTheThreadsEndInside("the memory tracker's symbol probe");
    } catch (...) {
        probed = false;
    }

    bool live = false;
    bool failed = false;
    {
        LockScope scope(*this);
        // Read under the lock: an end() that came while the symbols were probed has marked the
        // tracker ended, and nothing is built for it.
        switch (state_.load(std::memory_order_acquire)) {
        case TrackerState::BUILDING:
            live = probed && buildTables();
            failed = !live;
            // From here on every thread may use the tables, or knows there are none.
            state_.store(live ? TrackerState::LIVE : TrackerState::DISABLED, std::memory_order_release);
            break;
        case TrackerState::NOT_BUILT:
        case TrackerState::LIVE:
        case TrackerState::ENDED:
        case TrackerState::DISABLED:
            break;
        }
    }
    if (failed) {
        try {
            debugMsg(" MemoryDebug : The tracker could not be started for lack of memory, allocations are not "
                     "tracked\n");
        } catch (abi::__forced_unwind&) {
            platform::endOnTheThreadsEndInside("the memory tracker's start");
        } catch (...) {
            // The line is lost; the tracker is disabled all the same.
        }
    }
    t_inTracker = wasMarked;
    if (!live)
        return false;

    // One-time allocations of the classic locale's facets happen now, as ignored leaks; under a
    // shortage they happen later, as ordinary allocations.
    beginIgnoreLeaks();
    try {
        const std::locale& classic = std::locale::classic();
        (void)std::use_facet<std::ctype<char>>(classic);
        (void)std::use_facet<std::codecvt<char, char, std::mbstate_t>>(classic);
        (void)std::use_facet<std::time_put<char>>(classic);
    } catch (abi::__forced_unwind&) {
        platform::endOnTheThreadsEndInside("the memory tracker's start");
    } catch (...) {
    }
    endIgnoreLeaks();
    return true;
}

bool MemoryDebug::buildTables() {
    try {
        for (std::size_t i = 0; i < POOL_COUNT; ++i) {
            auto pool = std::make_shared<XJ::FixedSizedAllocator>(kPoolBytes, kPoolBytes, kPoolNames[i]);
            std::atomic<int64_t>* counter = &poolCounters_[i];
            pool->setCallbacks(
                [counter](std::size_t size, int) {
                    void* block = XJ::Memory::malloc(size);
                    if (block != nullptr)
                        counter->fetch_add(static_cast<int64_t>(XJ::Memory::msize(block)), std::memory_order_relaxed);
                    return block;
                },
                [counter](void* block, int) {
                    if (block == nullptr)
                        return;
                    counter->fetch_sub(static_cast<int64_t>(XJ::Memory::msize(block)), std::memory_order_relaxed);
                    XJ::Memory::free(block);
                },
                [counter](void* block, std::size_t size, int) {
                    const std::size_t oldSize = XJ::Memory::msize(block);
                    void* moved = XJ::Memory::realloc(block, size);
                    if (moved != nullptr) {
                        counter->fetch_sub(static_cast<int64_t>(oldSize), std::memory_order_relaxed);
                        counter->fetch_add(static_cast<int64_t>(XJ::Memory::msize(moved)), std::memory_order_relaxed);
                    }
                    return moved;
                },
                [](void* block) { return XJ::Memory::msize(block); });
            pools_[i] = std::move(pool);
        }
        bookkeepingPool_ = pools_[POOL_BOOKKEEPING];
        memGroups_ = makeInPool<MemGroups>(*pools_[POOL_MEMGROUPS], *pools_[POOL_MEMGROUPS]);
        callstacks_ = makeInPool<CallstackTable>(*pools_[POOL_CALLSTACKS], settings_.callstackBuckets, HeaderHash{},
                                                 HeaderEqual{},
                                                 PoolAllocator<CallstackTable::value_type>(pools_[POOL_CALLSTACKS]));
        live_ =
            makeInPool<LiveTable>(*pools_[POOL_LIVE], settings_.liveBuckets, AddressHash{}, std::equal_to<uintptr_t>{},
                                  PoolAllocator<LiveTable::value_type>(pools_[POOL_LIVE]));
        strings_ = makeInPool<StringTable>(*pools_[POOL_STRINGS], settings_.stringBuckets, TextHash{}, TextEqual{},
                                           PoolAllocator<const char*>(pools_[POOL_STRINGS]));
        lookupCache_ = makeInPool<LookupCache>(*pools_[POOL_LOOKUP], settings_.lookupBuckets, std::hash<uint64_t>{},
                                               std::equal_to<uint64_t>{},
                                               PoolAllocator<LookupCache::value_type>(pools_[POOL_LOOKUP]));
        stats_ = static_cast<SlotStats*>(pools_[POOL_BOOKKEEPING]->allocate(sizeof(SlotStats) * SLOT_COUNT));
        if (stats_ == nullptr)
            throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        // The half-built tables go: the tracker is left as if it had never started.
        freeTables();
        return false;
    }
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        new (&stats_[slot]) SlotStats{};
        stats_[slot].name = detail::kSlotNames[slot];
    }
    return true;
}

// ---- thread state -----------------------------------------------------------------------------

void MemoryDebug::clearThreadMark() { t_inTracker = false; }
bool MemoryDebug::threadMarked() { return t_inTracker; }
void MemoryDebug::beginIgnoreLeaks() { ++t_ignoreDepth; }
void MemoryDebug::endIgnoreLeaks() { --t_ignoreDepth; }
uint32_t MemoryDebug::ignoreDepth() { return t_ignoreDepth; }

int32_t MemoryDebug::copyGuardStack(GuardEntry* out, std::size_t max) {
    const int32_t limit = range_check_cast<int32_t>(max);
    const GuardStack& guards = GuardStack::current();
    const int32_t stored = std::clamp(guards.count, 0, GuardStack::MAX_ENTRIES);
    const int32_t count = std::min(stored, limit);
    for (int32_t i = 0; i < count; ++i)
        out[i] = guards.entries[stored - 1 - i];
    return count;
}

// ---- tracking ---------------------------------------------------------------------------------

void MemoryDebug::allocate(GuardEntry& result, void* pointer, std::size_t size, uint32_t flags) {
    result = GuardEntry{};
    // A thread inside the tracker (its own work, or the one building the tables) is not tracked.
    if (t_inTracker)
        return;
    if (!ensureInitialised() || pointer == nullptr)
        return;
    if ((flags & Allocator::IF_NOTRACK_ALLOC) != 0)
        lightweightAssertionFailed("!( allocFlags & Allocator::IF_NOTRACK_ALLOC )", __FILE__, __LINE__);
    LockScope scope(*this);
    // The tracker may have ended since: read again under the lock.
    if (!isInitialised())
        return;
    try {
        record(result, pointer, size, flags);
    } catch (const std::bad_alloc&) {
        // The tables could not grow: this block stays untracked (record left no entry for it); the
        // caller's block is unharmed. Listed, so that its free is not taken for a fault.
        listLostRecord(reinterpret_cast<uintptr_t>(pointer));
    }
}

void MemoryDebug::listLostRecord(uintptr_t address) {
    if (lostRecordCount_ == LOST_RECORDS_CAPACITY) {
        lostRecordsListed_ = LostRecords::SOME_UNLISTED;
        return;
    }
    lostRecords_[lostRecordCount_++] = address;
}

bool MemoryDebug::forgetLostRecord(uintptr_t address) {
    for (std::size_t i = 0; i < lostRecordCount_; ++i) {
        if (lostRecords_[i] == address) {
            lostRecords_[i] = lostRecords_[--lostRecordCount_];
            return true;
        }
    }
    return false;
}

void MemoryDebug::record(GuardEntry& result, void* pointer, std::size_t size, uint32_t flags) {
    auto* context = reinterpret_cast<CallstackHeader*>(work_);
    auto* guards = reinterpret_cast<GuardEntry*>(work_ + sizeof(CallstackHeader));
    context->useCallstack = 0;
    context->depth = 0;
    context->guardDepth = copyGuardStack(guards, MAX_GUARD_DEPTH);

    const uint32_t mode = callstackMode();
    const bool noGuard = mode == CS_COMPLETE || context->guardDepth == 0;
    uint64_t frames[MAX_CALLSTACK_DEPTH];
    if (mode != CS_GUARD || context->guardDepth == 0) {
        uint32_t depth = settings_.captureStack(frames, MAX_CALLSTACK_DEPTH);
        ++fastCaptures_;
        if (mode == CS_GUARD) {
            context->useCallstack = 1;
        } else {
            bool complete = false;
            if (threadRootAddress_ != 0)
                for (uint32_t i = 0; i < depth && !complete; ++i)
                    complete = frames[i] >= threadRootAddress_ && frames[i] < threadRootAddress_ + 1024;
            if (complete) {
                context->useCallstack = noGuard ? 1 : 0;
            } else if (mode == CS_FAST && context->guardDepth > 0) {
                context->useCallstack = 0;
            } else {
                depth = settings_.walkStack(frames, MAX_CALLSTACK_DEPTH, 0, nullptr);
                ++completeCaptures_;
                context->useCallstack = 1;
            }
        }
        context->depth = static_cast<int32_t>(std::min<uint32_t>(depth, MAX_CALLSTACK_DEPTH));
        std::memcpy(work_ + sizeof(CallstackHeader) + sizeof(GuardEntry) * context->guardDepth, frames,
                    sizeof(uint64_t) * context->depth);
    }

    // The block's entry comes first: when it cannot be made, nothing has changed. An entry already
    // there (a freed block's at the same address) is this block's from here on. When the context
    // cannot be stored either, the entry goes again: a stale entry left in place would take the
    // block's free for a double delete.
    const LiveTable::iterator entry = live_->try_emplace(reinterpret_cast<uintptr_t>(pointer)).first;
    const CallstackHeader* stored = nullptr;
    try {
        stored = storeContext(context);
    } catch (...) {
        live_->erase(entry);
        throw;
    }
    if (stored == nullptr) {
        live_->erase(entry);
        throw std::bad_alloc();
    }

    // A listed lost block at this address was freed without the tracker hearing of it: the address
    // is this block's now.
    if (lostRecordCount_ != 0)
        forgetLostRecord(reinterpret_cast<uintptr_t>(pointer));
    LiveAllocation& allocation = entry->second;
    allocation.context = stored;
    allocation.sequence = allocationSequence_++;
    allocation.size = static_cast<uint32_t>(size);
    uint16_t liveFlags = 0;
    if (stage() == 0)
        liveFlags |= LIVE_BEFORE_MAIN;
    if ((flags & Allocator::IF_POOL_ALLOC) != 0)
        liveFlags |= LIVE_POOL;
    if ((flags & IF_INTERNAL_ALLOC) != 0)
        liveFlags |= LIVE_INTERNAL | LIVE_IGNORED;
    if (t_ignoreDepth > 0)
        liveFlags |= LIVE_IGNORED;
    allocation.flags = liveFlags;
    allocation.freed = 0;

    if (memGroupsEnabled_)
        memGroups_->add(guardFileName(stored), allocation.size, 1);

    const bool ignored = (liveFlags & LIVE_IGNORED) != 0;
    const Slot kind = (liveFlags & LIVE_INTERNAL) != 0 ? SLOT_INTERNAL
                      : (liveFlags & LIVE_POOL) != 0   ? SLOT_POOL
                                                       : SLOT_HEAP;
    for (Slot slot : {SLOT_TOTAL, kind}) {
        SlotStats& stats = stats_[slot];
        ++stats.liveCount;
        stats.liveBytes += allocation.size;
        if (ignored) {
            ++stats.ignoredCount;
            stats.ignoredBytes += allocation.size;
        }
        ++stats.totalCount;
        stats.peakBytes = std::max(stats.peakBytes, stats.liveBytes);
    }

    if (stored->guardDepth > 0)
        result = CallstackHeader::guardstack(stored)[0];
}

const MemoryDebug::CallstackHeader* MemoryDebug::storeContext(const CallstackHeader* context) {
    const auto found = callstacks_->find(context);
    if (found != callstacks_->end()) {
        ++found->second.allocationCount;
        const CallstackHeader* hdr = found->first;
        const CallstackHeader* tempHdr = context;
        // Equal by construction of the table; kept as the check of a hash-table fault.
        RQ_LIGHTWEIGHT_ASSERT(hdr->depth == tempHdr->depth);
        RQ_LIGHTWEIGHT_ASSERT(hdr->guardDepth == tempHdr->guardDepth);
        if (std::memcmp(CallstackHeader::callstack(tempHdr), CallstackHeader::callstack(hdr),
                        sizeof(uint64_t) * hdr->depth) != 0)
            lightweightAssertionFailed("memcmp( &callstack[ 0 ], CallstackHeader::callstack( hdr ), sizeof( "
                                       "callstack[ 0 ] ) * hdr->depth ) == 0",
                                       __FILE__, __LINE__);
        if (std::memcmp(CallstackHeader::guardstack(tempHdr), CallstackHeader::guardstack(hdr),
                        sizeof(GuardEntry) * hdr->guardDepth) != 0)
            lightweightAssertionFailed("memcmp( &guardStack[ 0 ], CallstackHeader::guardstack( hdr ), sizeof( "
                                       "guardStack[ 0 ] ) * hdr->guardDepth ) == 0",
                                       __FILE__, __LINE__);
        return hdr;
    }
    const std::size_t length = CallstackHeader::length(context);
    void* copy = pools_[POOL_CALLSTACKS]->allocate(length);
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, context, length);
    const auto* stored = static_cast<const CallstackHeader*>(copy);
    try {
        callstacks_->emplace(stored, CallstackStats{1});
    } catch (...) {
        pools_[POOL_CALLSTACKS]->deallocate(copy);
        throw;
    }
    return stored;
}

const char* MemoryDebug::guardFileName(const CallstackHeader* hdr) const {
    if (hdr->guardDepth <= 0)
        return nullptr;
    // The text lives until the names are freed, after the tracker's end.
    const NamesProvider::Use names;
    return names ? names->getNameForId(CallstackHeader::guardstack(hdr)[0].fileId) : nullptr;
}

void MemoryDebug::deallocate(void* pointer) {
    if (pointer == nullptr || t_inTracker)
        return;
    LockScope scope(*this);
    if (!isInitialised())
        return;
    const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    const auto found = live_->find(address);
    if (found == live_->end()) {
        // A block whose record was lost to a shortage: its free is no fault.
        if (forgetLostRecord(address))
            return;
        // The address beside a live block's is another allocator's view of that block, whatever
        // was lost (no two blocks start 8 bytes apart).
        const bool besideALiveBlock = live_->find(address - 8) != live_->end();
        switch (lostRecordsListed_) {
        case LostRecords::ALL_LISTED:
            break;
        case LostRecords::SOME_UNLISTED:
            // Perhaps a lost block whose address did not fit the list: not judged.
            if (!besideALiveBlock)
                return;
            break;
        }
        if (besideALiveBlock)
            lightweightAssertionFailed("false && \"Alloc/Dealloc allocatorType mismatch\"", __FILE__, __LINE__);
        lightweightAssertionFailed("false && \"Live allocation mismatch\"", __FILE__, __LINE__);
        return;
    }
    LiveAllocation& allocation = found->second;
    if (allocation.freed != 0) {
        // The block was released already: its counts went then, so they are not taken again.
        lightweightAssertionFailed("false && \"Double delete\"", __FILE__, __LINE__);
        return;
    }
    if (memGroupsEnabled_)
        memGroups_->remove(guardFileName(allocation.context), allocation.size, 1);
    countRelease(allocation);
    allocation.freed = 1;
}

void MemoryDebug::countRelease(const LiveAllocation& allocation) {
    const bool ignored = (allocation.flags & LIVE_IGNORED) != 0;
    const Slot kind = (allocation.flags & LIVE_INTERNAL) != 0 ? SLOT_INTERNAL
                      : (allocation.flags & LIVE_POOL) != 0   ? SLOT_POOL
                                                              : SLOT_HEAP;
    for (Slot slot : {SLOT_TOTAL, kind}) {
        SlotStats& stats = stats_[slot];
        --stats.liveCount;
        stats.liveBytes -= allocation.size;
        if (ignored) {
            --stats.ignoredCount;
            stats.ignoredBytes -= allocation.size;
        }
    }
}

// ---- state and queries ------------------------------------------------------------------------

// The stage is one atomic word: setting it takes no lock, so the fatal road can set it while the
// lock is held, by another thread or by the failing one.
void MemoryDebug::setStage(uint32_t stage) { stage_.store(stage, std::memory_order_relaxed); }

bool MemoryDebug::lookupLiveAllocation(const void* pointer, LiveRecordView& out) const {
    out = LiveRecordView{};
    LockScope scope(*this);
    if (!isInitialised())
        return false;
    const auto found = live_->find(reinterpret_cast<uintptr_t>(pointer));
    if (found == live_->end())
        return false;
    out.record = found->second;
    if (const auto context = callstacks_->find(found->second.context); context != callstacks_->end())
        out.contextAllocations = context->second.allocationCount;
    return true;
}

void MemoryDebug::liveTotals(LiveTotals& out) const {
    out = LiveTotals{};
    LockScope scope(*this);
    if (!isInitialised())
        return;
    out.count = stats_[SLOT_TOTAL].liveCount - stats_[SLOT_INTERNAL].liveCount;
    out.bytes = stats_[SLOT_TOTAL].liveBytes - stats_[SLOT_INTERNAL].liveBytes;
}

MemoryDebug::SlotStats MemoryDebug::slotStats(Slot slot) const {
    if (slot >= SLOT_COUNT)
        return SlotStats{};
    LockScope scope(*this);
    if (!isInitialised())
        return SlotStats{};
    return stats_[slot];
}

void MemoryDebug::enableMemGroups(const std::pair<const char*, const char*>* pairs, std::size_t count) {
    if (!ensureInitialised())
        return;
    LockScope scope(*this);
    if (!isInitialised() || memGroupsEnabled_)
        return;
    for (std::size_t i = 0; i < count; ++i)
        memGroups_->addPath(pairs[i].first, pairs[i].second);
    for (const auto& [address, allocation] : *live_) {
        if (allocation.freed != 0)
            continue;
        if (callstacks_->find(allocation.context) == callstacks_->end())
            lightweightAssertionFailed("callstacks_.value()->find( csHdr ) != callstacks_.value()->end()", __FILE__,
                                       __LINE__);
        memGroups_->add(guardFileName(allocation.context), allocation.size, 1);
    }
    memGroupsEnabled_ = true;
}

bool MemoryDebug::memGroupsOn() const {
    LockScope scope(*this);
    return memGroupsEnabled_;
}

std::size_t MemoryDebug::memGroupCount() const {
    LockScope scope(*this);
    return memGroupsEnabled_ ? memGroups_->counterCount() : 0;
}

uint64_t MemoryDebug::memGroupTotal() const {
    LockScope scope(*this);
    return memGroupsEnabled_ ? memGroups_->total() : 0;
}

void MemoryDebug::forEachMemGroup(const std::function<void(std::size_t, const MemGroups::Counter&)>& callback) {
    LockScope scope(*this);
    if (!isInitialised())
        return;
    const PoolArray<MemGroups::Counter>& counters = memGroups_->counters();
    for (std::size_t i = 0; i < counters.size(); ++i)
        callback(i, counters[i]);
}

uint64_t MemoryDebug::internalMemoryTotal() const {
    uint64_t total = 0;
    for (const auto& counter : poolCounters_)
        total += static_cast<uint64_t>(counter.load(std::memory_order_relaxed));
    return total;
}

void MemoryDebug::internalMemoryCounters(uint64_t (&out)[POOL_COUNT]) const {
    for (std::size_t i = 0; i < POOL_COUNT; ++i)
        out[i] = static_cast<uint64_t>(poolCounters_[i].load(std::memory_order_relaxed));
}

const char* const* MemoryDebug::internalMemoryCounterNames() { return kCounterNames; }

void MemoryDebug::processMemory(ProcessMemory& out) { out = platform::addressSpaceUsage(); }

namespace {
// The low 32 bits of a counter as a signed value, as a 32-bit `long` shows it.
int32_t low32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
} // namespace

int32_t MemoryDebug::watchedHeapBytes() const { return low32(slotStats(SLOT_HEAP).liveBytes); }
int32_t MemoryDebug::watchedHeapCount() const { return low32(slotStats(SLOT_HEAP).liveCount); }
int32_t MemoryDebug::watchedTotalBytes() const { return low32(slotStats(SLOT_TOTAL).liveBytes); }
int32_t MemoryDebug::watchedTotalCount() const { return low32(slotStats(SLOT_TOTAL).liveCount); }

void MemoryDebug::addWatchers() {
    // The watchers read through the tracker, so they show 0 until the first tracked allocation
    // instead of pointing into statistics that do not exist yet.
    int32_t (MemoryDebug::*const getters[])()
        const = {&MemoryDebug::watchedHeapBytes, &MemoryDebug::watchedHeapCount, &MemoryDebug::watchedTotalBytes,
                 &MemoryDebug::watchedTotalCount};
    static constexpr const char* kComments[] = {
        "Current number of heap bytes allocated.",
        "Current number of heap allocations.",
        "Current number of bytes allocated.",
        "Current number of allocations.",
    };
    const std::lock_guard<std::mutex> guard(watchersMutex_);
    // An ended tracker publishes nothing: end() has removed what it had.
    switch (state_.load(std::memory_order_acquire)) {
    case TrackerState::ENDED:
        return;
    case TrackerState::NOT_BUILT:
    case TrackerState::BUILDING:
    case TrackerState::LIVE:
    case TrackerState::DISABLED:
        break;
    }
    for (std::size_t i = 0; i < std::size(published_); ++i) {
        if (published_[i])
            continue;
        published_[i] = Watchers::addMemberWatcher<int32_t, MemoryDebug, int32_t>(kWatcherPaths[i], *this, watcherLink_,
                                                                                  getters[i], nullptr, kComments[i]);
    }
}

// ---- symbols and texts ------------------------------------------------------------------------

const char* MemoryDebug::intern(const char* text) {
    static constexpr const char* kNoMemory = "<no_mem>";
    if (strings_ == nullptr)
        return kNoMemory;
    const auto found = strings_->find(text);
    if (found != strings_->end())
        return *found;
    const std::size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(pools_[POOL_STRINGS]->allocate(length));
    if (copy == nullptr)
        return kNoMemory;
    std::memcpy(copy, text, length);
    try {
        strings_->insert(copy);
    } catch (const std::bad_alloc&) {
        pools_[POOL_STRINGS]->deallocate(copy);
        return kNoMemory;
    }
    return copy;
}

bool MemoryDebug::resolve(uint64_t address, const char** function, const char** file, uint32_t* line) {
    if (lookupCache_ == nullptr)
        return false;
    // Once the fatal road holds the tracker (the other threads are stopped), nothing is looked up,
    // whatever the stage: the symbol reader takes locks a stopped thread may hold (its own, the
    // heap's, the dynamic linker's), and the cache may not grow (its pool takes from the heap). An
    // address the cache holds is answered from it; any other is unknown.
    if (crashHolder_.load(std::memory_order_acquire) != 0) {
        const auto cached = lookupCache_->find(address);
        const SymbolEntry known = cached != lookupCache_->end() ? cached->second : SymbolEntry{};
        if (function != nullptr)
            *function = known.function != nullptr ? known.function : "<unknown address>";
        if (file != nullptr)
            *file = known.file != nullptr ? known.file : "";
        if (line != nullptr)
            *line = known.line == 0xFFFFFFFFu ? 0 : known.line;
        return known.found;
    }
    SymbolEntry& entry = (*lookupCache_)[address];
    const bool haveFunction = function == nullptr || entry.function != nullptr;
    const bool haveFile = file == nullptr || entry.file != nullptr;
    const bool haveLine = line == nullptr || entry.line != 0xFFFFFFFFu;
    if (!(haveFunction && haveFile && haveLine)) {
        char name[1024] = {};
        char fileName[1024] = {};
        uint32_t foundLine = 0xFFFFFFFFu;
        entry.found = settings_.resolveAddress(address, name, sizeof(name), fileName, sizeof(fileName), &foundLine);
        if (entry.function == nullptr)
            entry.function = intern(name);
        if (entry.file == nullptr)
            entry.file = intern(fileName);
        if (entry.line == 0xFFFFFFFFu)
            entry.line = foundLine == 0xFFFFFFFFu ? 0 : foundLine;
    }
    if (function != nullptr)
        *function = entry.function;
    if (file != nullptr)
        *file = entry.file;
    if (line != nullptr)
        *line = entry.line;
    return entry.found;
}
} // namespace ZQ
