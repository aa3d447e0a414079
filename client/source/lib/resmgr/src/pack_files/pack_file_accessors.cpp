/*
 * Gives read access to single entries inside large pack files. A path is looked up in the index,
 * which yields a volume, an offset and a size; the volume's open file comes from a cache shared by
 * its entries, and the entry's accessor turns its own offsets into file positions. The cache takes
 * no lock itself: the manager holds the cache's mutex around each call. A pack stays cached while
 * an accessor refers to it, and is dropped by a later sweep once it has been unused long enough.
 */
#include "resmgr/pack_files/pack_file_accessors.hpp"

#include <algorithm>
#include <cerrno>

#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "file_system_log.hpp"
#include "platform/performance_counter.hpp"
#include "cstdrq/zq_util.hpp"
#include "resmgr/pack_files/pack_file_system_index.hpp"
#include "resmgr/pack_files/pack_info_manager.hpp"

namespace {
using resmgr::fs_detail::CATEGORY_OTHER;
using resmgr::fs_detail::logFs;
using resmgr::fs_detail::logFsPrintf;

constexpr const char* CATEGORY_ACCESSORS = "PackFileAccessorsManager";
} // namespace

IFileRawAccessor::~IFileRawAccessor() = default;

namespace pfs::details {

std::int64_t steadyClockNanoseconds() {
    const std::uint64_t counter = platform::queryPerformanceCounter();
    const std::uint64_t frequency = platform::queryPerformanceFrequency();
    constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;
    if (frequency == 10'000'000)
        return static_cast<std::int64_t>(counter * 100);
    // Multiplying the whole counter by a billion would overflow after about 18 billion ticks, so
    // only the remainder is scaled that way. At 3,000,000 ticks a second, 7,500,000 ticks give 2
    // seconds and a remainder of 1,500,000, which is 500,000,000 ns.
    const std::uint64_t seconds = counter / frequency;
    const std::uint64_t remainder = counter % frequency;
    return static_cast<std::int64_t>(seconds * kNanosecondsPerSecond + remainder * kNanosecondsPerSecond / frequency);
}

PackAccessor::PackAccessor(platform::fs::RandomAccessFile handle) : handle_(std::move(handle)) {
    // Tests the member, since the parameter has already been moved from.
    RQ_DETAIL_CHECK(handle_.isOpen(), "handle != INVALID_HANDLE_VALUE", "ASSERTION FAILED: %s\n");
}

// A failed read is logged and returns 0, so the caller can't tell it from the end of the file by
// the result. A count that doesn't fit 32 bits is left to the range-checked cast.
std::uint32_t PackAccessor::read(void* buffer, std::int64_t count, std::int64_t offset) const {
    const std::uint32_t length = ZQ::range_check_cast<std::uint32_t>(count);
    int error = 0;
    // A negative offset never reaches the file: the comma expression sets EINVAL and yields -1,
    // which joins the ordinary failure path.
    const std::int64_t got =
        offset < 0 ? (error = EINVAL, -1) : handle_.readAt(buffer, length, static_cast<std::uint64_t>(offset), error);
    if (got < 0) {
        logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "PackAccessor::read failed: 0x%08x\n",
                    static_cast<unsigned>(error));
        return 0;
    }
    return static_cast<std::uint32_t>(got);
}

std::uint32_t PackAccessor::write(const void* buffer, std::int64_t count, std::int64_t offset) const {
    const std::uint32_t length = ZQ::range_check_cast<std::uint32_t>(count);
    if (offset < 0)
        return 0;
    int error = 0;
    const std::int64_t put = handle_.writeAt(buffer, length, static_cast<std::uint64_t>(offset), error);
    return put < 0 ? 0 : static_cast<std::uint32_t>(put);
}

PackFileRawAccessor::PackFileRawAccessor(ConstSmartPointer<PackAccessor> pack, std::uint64_t offset, std::uint64_t size,
                                         bool writeEntryTrailer)
    : pack_(std::move(pack)), offset_(offset), size_(size), writeEntryTrailer_(writeEntryTrailer) {}

PackFileRawAccessor::~PackFileRawAccessor() = default;

// Offsets are relative to the entry, and the count is cut at its end so that a read can't run into
// the next entry's bytes: 50 bytes asked at 80 of a 100-byte entry become 20.
std::int64_t PackFileRawAccessor::read(void* buffer, std::int64_t count, std::int64_t offset) const {
    const std::int64_t size = this->size();
    if (offset < 0 || count < 0 || offset > size)
        return 0;
    count = std::min(count, size - offset);
    // The entry's offset comes from the index: past the largest position the read fails.
    const std::uint64_t position = offset_ + static_cast<std::uint64_t>(offset);
    // The first test catches a sum that wrapped round, the second a position that would turn
    // negative in the signed cast.
    if (position < offset_ || position > static_cast<std::uint64_t>(INT64_MAX))
        return 0;
    return pack_->read(buffer, count, static_cast<std::int64_t>(position));
}

std::int64_t PackFileRawAccessor::write(const void* buffer, std::int64_t count, std::int64_t offset) const {
    return pack_->write(buffer, count, static_cast<std::int64_t>(offset_ + static_cast<std::uint64_t>(offset)));
}

// The entry is mapped on the first call that needs it; later calls return the same pointer. Null
// means the mapping failed.
const std::uint8_t* PackFileRawAccessor::data() const {
    return mappedData_ != nullptr ? mappedData_ : createMemoryMapping();
}

bool PackFileRawAccessor::liesInsidePackage() const {
    std::uint64_t packageSize = 0;
    // Compares by subtraction because offset_ + size_ could wrap. The offset is tested first,
    // which keeps the difference from going below zero.
    return pack_->handle().size(packageSize) == 0 && offset_ <= packageSize && size_ <= packageSize - offset_;
}

const std::uint8_t* PackFileRawAccessor::createMemoryMapping() const {
    static const std::uint64_t granularity = platform::fs::mappingGranularity();
    if (mappedData_ != nullptr)
        return mappedData_;
    // An empty entry gets the address of a static byte instead of a view, so null keeps meaning
    // failure. That byte isn't part of the entry.
    if (size_ == 0) {
        static const std::uint8_t nothing = 0;
        mappedData_ = &nothing;
        return mappedData_;
    }
    // A view has to start at a multiple of the granularity. With 65,536 and an entry at 70,000 the
    // base is 65,536 and delta 4,464, so the view is 4,464 bytes longer than the entry and the
    // data starts that far in.
    const std::uint64_t base = offset_ - offset_ % granularity;
    const std::uint64_t delta = offset_ - base;
    // Bytes of a view beyond the end of its file cannot be read: the entry must lie inside.
    std::uint64_t packageSize = 0;
    int error = pack_->handle().size(packageSize);
    if (error == 0 && (offset_ > packageSize || size_ > packageSize - offset_))
        error = EINVAL;
    if (error != 0) {
        logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "File open failed. Error code is %d\n", error);
        return nullptr;
    }
    error = view_.map(pack_->handle(), base, size_ + delta);
    if (error != 0) {
        logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Failed to map file %d\n", error);
        return nullptr;
    }
    // Set only on success, so a call after a failure tries again. The pointer leads into view_ and
    // is valid only as long as that mapping.
    mappedData_ = view_.data() + delta;
    return mappedData_;
}

// The trailer lies directly behind the entry's bytes and isn't counted in size_. A partial write
// counts as failure.
bool PackFileRawAccessor::writeTrailer(const void* trailer) const {
    return pack_->write(trailer, TRAILER_SIZE, static_cast<std::int64_t>(offset_ + size_)) == TRAILER_SIZE;
}

bool PackFileRawAccessor::writeEmptyTrailer() const {
    // With trailers turned off there is nothing to write, which counts as success.
    if (!writeEntryTrailer_)
        return true;
    static constexpr std::uint8_t zeros[TRAILER_SIZE] = {};
    return writeTrailer(zeros);
}

PackFileAccessorsManager::PackFileAccessorsManager(IPackFileSystemIndex* index, PackInfoManager* packInfoManager,
                                                   bool writeEntryTrailer, Clock clock)
    : index_(index), packInfoManager_(packInfoManager), writeEntryTrailer_(writeEntryTrailer),
      cache_(std::make_unique<Cache>(std::move(clock))) {}

PackFileAccessorsManager::~PackFileAccessorsManager() = default;

// Returns null both for a path the index doesn't know, which is only traced, and for a volume that
// can't be opened, which is an error. The accessor returned holds its own reference to the pack,
// which keeps the pack in the cache.
SmartPointer<IFileRawAccessor> PackFileAccessorsManager::getReadAccessor(std::string_view path) {
    IndexRecord record;
    if (!index_->getRecord(path, record)) {
        logFs(ZQ::LogLevel::TRACE, CATEGORY_ACCESSORS, "Record for pack file: {} not found\n", path);
        return nullptr;
    }
    ConstSmartPointer<PackAccessor> pack = getPackAccessor(record.volumeID.value);
    if (!pack) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_ACCESSORS,
              "Failed to get pack accessor for packId {} ( requested file: {} )\n", record.volumeID.value, path);
        return nullptr;
    }
    return SmartPointer<IFileRawAccessor>(
        new PackFileRawAccessor(std::move(pack), static_cast<std::uint64_t>(record.offset),
                                static_cast<std::uint64_t>(record.size), writeEntryTrailer_));
}

SmartPointer<IFileRawAccessor> PackFileAccessorsManager::getWriteAccessor(std::string_view) { return nullptr; }

SmartPointer<IFileRawAccessor> PackFileAccessorsManager::makeWriteAccessor(std::string_view) { return nullptr; }

ConstSmartPointer<PackAccessor> PackFileAccessorsManager::getPackAccessor(std::uint64_t packId) {
    // Held from the lookup until the new entry is added, so two threads asking for the same pack
    // can't both open it and add it twice. Other cache users wait while the file is opened.
    std::lock_guard<std::mutex> lock(cache_->mutex());
    if (std::optional<ConstSmartPointer<PackAccessor>> cached = cache_->getCached(packId))
        return std::move(*cached);
    const std::u16string* path = packInfoManager_->getPackPath(packId);
    if (path == nullptr)
        return nullptr;
    std::string narrowPath;
    if (!ZQUtil::systemPathOf(*path, narrowPath))
        return nullptr;
    platform::fs::RandomAccessFile file;
    if (const int error = file.openForReading(narrowPath); error != 0) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_ACCESSORS, "Failed to open file {} ( LastError = {} )\n", narrowPath,
              error);
        return nullptr;
    }
    ConstSmartPointer<PackAccessor> accessor(new PackAccessor(std::move(file)));
    // Only successful opens are cached; after a failure the next request tries the file again.
    cache_->addToCache(packId, accessor);
    return accessor;
}

void PackFileAccessorsManager::clearCacheTick() {
    std::lock_guard<std::mutex> lock(cache_->mutex());
    cache_->clearCacheTick();
}

// Packs still referred to by an accessor stay in the cache.
void PackFileAccessorsManager::clearCacheAll() {
    std::lock_guard<std::mutex> lock(cache_->mutex());
    cache_->clearCacheAll();
}

std::vector<std::uint64_t> PackFileAccessorsManager::cachedPackIds() const {
    std::lock_guard<std::mutex> lock(cache_->mutex());
    return cache_->packIds();
}

PackFileAccessorsManager::Cache::Cache(Clock clock) : clock_(std::move(clock)) { entries_.reserve(RESERVED_ENTRIES); }

std::optional<ConstSmartPointer<PackAccessor>> PackFileAccessorsManager::Cache::getCached(std::uint64_t packId) {
    // Sweeping first means a pack idle past its limit is dropped here and reported as not cached,
    // even though it was still listed.
    clearCacheTick();
    for (const CacheEntry& entry : entries_)
        if (entry.packId == packId)
            return entry.accessor;
    return std::nullopt;
}

void PackFileAccessorsManager::Cache::addToCache(std::uint64_t packId, ConstSmartPointer<PackAccessor> accessor) {
    RQ_DETAIL_CHECK(accessor.exists(), "accessor.hasObject()", "ASSERTION FAILED: %s\n");
    RQ_ASSERT_DEV_TEXT(!getCached(packId).has_value(), "!getCached( packId ).has_value()");
    // The idle mark starts at 0, meaning in use, as the caller still holds its reference.
    entries_.push_back(CacheEntry{packId, std::move(accessor), 0});
}

void PackFileAccessorsManager::Cache::clearCacheTick() {
    clearUniqueLongerThen(entries_.size() < CROWDED_COUNT ? IDLE_LIMIT : CROWDED_IDLE_LIMIT);
}

// With a duration of 0, even packs first marked as unused by this very sweep are dropped.
void PackFileAccessorsManager::Cache::clearCacheAll() { clearUniqueLongerThen(0); }

// Works in two passes: the first updates each entry's idle mark, the second removes those marked
// for at least the given duration. Idle time therefore runs from the sweep that first finds a pack
// unused, not from the moment its last user let go.
void PackFileAccessorsManager::Cache::clearUniqueLongerThen(std::int64_t duration) {
    const std::int64_t now = clock_();
    for (CacheEntry& entry : entries_) {
        // A count of 1 is the cache's own reference. Any other holder clears the mark, so the idle
        // time starts afresh later.
        if (entry.accessor->refCount() != 1)
            entry.uniqueSince = 0;
        else if (entry.uniqueSince == 0)
            entry.uniqueSince = now;
    }
    std::erase_if(entries_, [&](const CacheEntry& entry) {
        // Unmarked entries are kept whatever the clock says. With a duration of 10, an entry
        // marked at 100 goes once the clock reads 110.
        return entry.uniqueSince != 0 && entry.uniqueSince <= now - duration;
    });
}

std::vector<std::uint64_t> PackFileAccessorsManager::Cache::packIds() const {
    std::vector<std::uint64_t> ids;
    for (const CacheEntry& entry : entries_)
        ids.push_back(entry.packId);
    return ids;
}

} // namespace pfs::details
