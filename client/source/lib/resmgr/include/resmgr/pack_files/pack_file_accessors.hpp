// Pack files: raw accessors and their cache. Every read from a pack file system goes through a
// raw accessor, a reference-counted view of one entry's stored bytes inside its package, with
// positional reads clipped to the entry and an optional read-only memory-mapped view. The
// accessors manager makes them from the index's records and keeps one open handle per package
// in a small cache, so that reads from one package share one handle; handles that only the
// cache has held for a while are closed again on a later lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"
#include "platform/random_access_file.hpp"

// A view of one stored entry's bytes. Offsets are relative to the entry's start.
class IFileRawAccessor : public SafeReferenceCountBase<StandardDeleter> {
public:
    ~IFileRawAccessor() override;

    // Copies up to `count` bytes from `offset` into `buffer`; returns the count read.
    virtual std::int64_t read(void* buffer, std::int64_t count, std::int64_t offset) const = 0;
    // Writes `count` bytes at `offset`; returns the count written.
    virtual std::int64_t write(const void* buffer, std::int64_t count, std::int64_t offset) const = 0;
    // The entry's stored size.
    virtual std::int64_t size() const = 0;
    // The entry's first byte in a read-only memory-mapped view; null when it cannot be mapped.
    virtual const std::uint8_t* data() const = 0;
};

namespace pfs {
class IPackFileSystemIndex;
class PackInfoManager;
} // namespace pfs

namespace pfs::details {

// The steady clock of the cache in nanoseconds, from the performance counter.
std::int64_t steadyClockNanoseconds();

// One open package file, shared by every reader of that package: reads and writes name their
// own absolute position, so many threads may use it at once.
class PackAccessor : public SafeReferenceCountBase<StandardDeleter> {
public:
    // Takes an open file over (an unopened one is a programming error).
    explicit PackAccessor(platform::fs::RandomAccessFile handle);

    // `count` must fit 32 bits. A failed read logs "PackAccessor::read failed: 0x%08x\n" (ERROR,
    // category "Other") and returns 0; a failed write returns 0 silently.
    std::uint32_t read(void* buffer, std::int64_t count, std::int64_t offset) const;
    std::uint32_t write(const void* buffer, std::int64_t count, std::int64_t offset) const;

    const platform::fs::RandomAccessFile& handle() const { return handle_; }

private:
    platform::fs::RandomAccessFile handle_;
};

class PackFileRawAccessor final : public IFileRawAccessor {
public:
    // The size of the trailer that may follow an entry.
    static constexpr std::int64_t TRAILER_SIZE = 16;

    PackFileRawAccessor(ConstSmartPointer<PackAccessor> pack, std::uint64_t offset, std::uint64_t size,
                        bool writeEntryTrailer);
    ~PackFileRawAccessor() override;

    // Clipped to the entry: a read from beyond its end (or with a negative offset or count)
    // returns 0, one that runs past it is shortened.
    std::int64_t read(void* buffer, std::int64_t count, std::int64_t offset) const override;
    // Unclipped, at the entry's offset plus `offset`.
    std::int64_t write(const void* buffer, std::int64_t count, std::int64_t offset) const override;
    std::int64_t size() const override { return static_cast<std::int64_t>(size_); }
    const std::uint8_t* data() const override;

    // Maps the entry once, the view aligned to the mapping granularity and covering only the
    // entry; positions are 64-bit throughout. An entry that does not lie wholly inside its
    // package, or a view the system refuses, is an ERROR and null. An empty entry maps to a
    // pointer at no bytes.
    const std::uint8_t* createMemoryMapping() const;
    // Whether the entry lies wholly inside its package as the package is now.
    bool liesInsidePackage() const;

    // The 16-byte trailer right after the entry: the given bytes, or zeros when the
    // configuration asks for trailers (true without writing when it does not). True when all
    // 16 bytes were written.
    bool writeTrailer(const void* trailer) const;
    bool writeEmptyTrailer() const;

private:
    ConstSmartPointer<PackAccessor> pack_;
    std::uint64_t offset_;
    std::uint64_t size_;
    mutable const std::uint8_t* mappedData_ = nullptr;
    mutable platform::fs::MappedView view_;
    bool writeEntryTrailer_;
};

class PackFileAccessorsManager {
public:
    // Nanoseconds of a steady clock; tests give their own.
    using Clock = std::function<std::int64_t()>;

    PackFileAccessorsManager(IPackFileSystemIndex* index, PackInfoManager* packInfoManager, bool writeEntryTrailer,
                             Clock clock = steadyClockNanoseconds);
    ~PackFileAccessorsManager();

    PackFileAccessorsManager(const PackFileAccessorsManager&) = delete;
    PackFileAccessorsManager& operator=(const PackFileAccessorsManager&) = delete;

    // The accessor of a stored file's bytes, or null (logged, category
    // "PackFileAccessorsManager").
    SmartPointer<IFileRawAccessor> getReadAccessor(std::string_view path);
    // Pack file systems are read-only: always null.
    SmartPointer<IFileRawAccessor> getWriteAccessor(std::string_view path);
    SmartPointer<IFileRawAccessor> makeWriteAccessor(std::string_view path);

    // The cached handle of a package, opened on first use; null when the registry does not know
    // the package or it cannot be opened. Runs wholly under the cache's lock, the open included.
    ConstSmartPointer<PackAccessor> getPackAccessor(std::uint64_t packId);

    void clearCacheTick();
    void clearCacheAll();
    // The packages whose handles are cached, in the cache's order.
    std::vector<std::uint64_t> cachedPackIds() const;

    // Idle limits: packages held by the cache alone this long are closed.
    static constexpr std::int64_t IDLE_LIMIT = 90'000'000'000;
    static constexpr std::int64_t CROWDED_IDLE_LIMIT = 30'000'000'000;
    static constexpr std::size_t CROWDED_COUNT = 64;
    static constexpr std::size_t RESERVED_ENTRIES = 128;

    // The handles by package id, in insertion order. Every operation expects the lock held.
    class Cache {
    public:
        explicit Cache(Clock clock);

        std::mutex& mutex() const { return mutex_; }

        // Ticks first, then finds the package.
        std::optional<ConstSmartPointer<PackAccessor>> getCached(std::uint64_t packId);
        void addToCache(std::uint64_t packId, ConstSmartPointer<PackAccessor> accessor);
        // Ages with the limit for the cache's fill.
        void clearCacheTick();
        // Closes every handle that the cache alone holds.
        void clearCacheAll();
        // Starts the idle clock of handles the cache alone holds, stops it for those held
        // elsewhere, and drops those idle for `duration` nanoseconds or longer.
        void clearUniqueLongerThen(std::int64_t duration);
        std::vector<std::uint64_t> packIds() const;

    private:
        struct CacheEntry {
            std::uint64_t packId;
            ConstSmartPointer<PackAccessor> accessor;
            std::int64_t uniqueSince; // 0 while held elsewhere or not yet seen unused
        };

        mutable std::mutex mutex_;
        std::vector<CacheEntry> entries_;
        Clock clock_;
    };

private:
    IPackFileSystemIndex* index_;
    PackInfoManager* packInfoManager_;
    bool writeEntryTrailer_;
    std::unique_ptr<Cache> cache_;
};

} // namespace pfs::details
