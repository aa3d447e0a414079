// Raw accessors of stored entries and the cache of package handles.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "pack_fixture.hpp"
#include "resmgr/pack_files/pack_file_accessors.hpp"
#include "resmgr/pack_files/pack_info_manager.hpp"
#include "testing/log_capture.hpp"

namespace {
using meshfold::testing::LogCapture;
using meshfold::testing::PackageWriter;
using meshfold::testing::PackIndexWriter;
using meshfold::testing::TempDir;
using pack_fixture::id;
using pack_fixture::wide;
using pfs::details::PackFileAccessorsManager;

// The clock handed to the manager counts in nanoseconds, so the ageing tests write their limits as
// multiples of this.
constexpr std::int64_t kSecond = 1'000'000'000;

// Packages "maps_0001.pkg" .. "maps_000N.pkg" beside "maps.idx"; package 1 holds the entries
// "first.bin" ("0123456789") and "second.bin" ("abcdef"), every other one "p<N>.bin" ("x").
class PackAccessors : public testing::Test {
protected:
    // Builds from disk upwards: packages first, then the index that refers to them, then the
    // objects that load both. The registry needs a loaded index, and the manager takes pointers to
    // both, so it comes last.
    void build(int packages) {
        PackIndexWriter index(pack_fixture::hashes());
        for (int n = 1; n <= packages; ++n) {
            const std::string name = fmt::format("maps_{:04}.pkg", n);
            // The volume is added before its files because each addFile() below takes the id from
            // volumes.back().
            index.addVolume(name);
            PackageWriter package;
            if (n == 1) {
                index.addFile("first.bin", index.volumes.back().id, package.add("0123456789"), 10);
                index.addFile("second.bin", index.volumes.back().id, package.add("abcdef"), 6);
            } else {
                index.addFile(fmt::format("p{}.bin", n), index.volumes.back().id, package.add("x"), 1);
            }
            package.writeFile(dir_.join(name));
        }
        index.addFile("orphan.bin", 42, 0, 1); // a volume no package stands for
        index.writeFile(dir_.join("maps.idx"));
        ASSERT_EQ(index_.load(wide(dir_.join("maps.idx"))), pfs::PackageIndexStatus::LOADED);
        registry_ = std::make_unique<pfs::PackInfoManager>(&index_, 0, ".");
        ASSERT_TRUE(registry_->init());
        // The manager asks this callback for the time, so a test moves time by changing now_ and
        // never has to sleep. The callback holds the fixture's address, not a copy of the value.
        manager_ = std::make_unique<PackFileAccessorsManager>(&index_, registry_.get(), false, [this] { return now_; });
    }

    // Passes count and offset on unchanged, even when negative; only the buffer size is held at
    // zero or above. The result is cut to what the accessor reports, so zero bytes and a negative
    // return both come back as an empty string.
    std::string read(const IFileRawAccessor& accessor, std::int64_t count, std::int64_t offset) {
        std::string buffer(count > 0 ? std::size_t(count) : 0, '\0');
        const std::int64_t got = accessor.read(buffer.data(), count, offset);
        buffer.resize(got > 0 ? std::size_t(got) : 0);
        return buffer;
    }

    // Members are destroyed in reverse order, so the manager goes before the registry and index it
    // points to, and the directory goes last.
    TempDir dir_;
    pfs::PackFileSystemIndexImpl index_;
    std::unique_ptr<pfs::PackInfoManager> registry_;
    std::unique_ptr<PackFileAccessorsManager> manager_;
    std::int64_t now_ = 1'000;
};

TEST_F(PackAccessors, ReadsAreClippedToTheEntry) {
    build(1);
    const SmartPointer<IFileRawAccessor> second = manager_->getReadAccessor("second.bin");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size(), 6);
    const struct {
        std::int64_t count;
        std::int64_t offset;
        const char* bytes;
    } cases[] = {
        {6, 0, "abcdef"}, {10, 2, "cdef"}, // size - 4: 4 bytes
        {10, 6, ""},      {10, 7, ""},     // at the end; beyond it
        {0, 0, ""},       {3, -1, ""},     // nothing asked; before the entry
        {-5, 0, ""},
    };
    // For {10, 2} only 6 - 2 = 4 bytes remain in the entry, so "cdef" comes back although 10 were
    // asked for.
    for (const auto& c : cases)
        EXPECT_EQ(read(*second, c.count, c.offset), c.bytes) << c.count << " at " << c.offset;
}

TEST_F(PackAccessors, MappedEntryAndWritesRefused) {
    build(1);
    const SmartPointer<IFileRawAccessor> second = manager_->getReadAccessor("second.bin");
    ASSERT_TRUE(second);
    const std::uint8_t* data = second->data();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 6), "abcdef");
    EXPECT_EQ(second->data(), data); // mapped once
    // Packages are opened for reading: writes reach nothing.
    EXPECT_EQ(second->write("zz", 2, 0), 0);
    // Reads the whole entry again to show that the refused write left its bytes as they were.
    EXPECT_EQ(read(*second, 6, 0), "abcdef");
    // The trailer calls below are made on the concrete type, hence the downcast from the
    // interface.
    const auto& raw = static_cast<const pfs::details::PackFileRawAccessor&>(*second);
    EXPECT_FALSE(raw.writeTrailer("0123456789abcdef"));
    EXPECT_TRUE(raw.writeEmptyTrailer()); // trailers are off
}

// The mapping's offsets and lengths are 64-bit: an entry past 4 GiB maps its own bytes.
TEST_F(PackAccessors, EntryPastFourGigabytesMapsItsOwnBytes) {
    // This is 4294971395. Cut to 32 bits it would be 4099, which lies in the zero-filled gap after
    // "near", so a truncated offset cannot yield the expected text. The extra 3 keeps the entry
    // off a page boundary, so the pointer returned must be adjusted within the mapped page.
    const std::uint64_t far = (std::uint64_t{4} << 30) + 4096 + 3;
    {
        // The inner scope closes the stream, so everything is flushed to disk before the package
        // is opened for reading.
        std::ofstream out(dir_.join("maps_0001.pkg"), std::ios::binary);
        out << "near";
        out.seekp(static_cast<std::streamoff>(far));
        out << "far entry";
    }
    PackIndexWriter index(pack_fixture::hashes());
    index.addVolume("maps_0001.pkg");
    index.addFile("far.bin", index.volumes[0].id, far, 9);
    // The package ends at far + 9, so from far + 5 only 4 of the 9 recorded bytes exist.
    index.addFile("beyond.bin", index.volumes[0].id, far + 5, 9); // runs past the package's end
    index.writeFile(dir_.join("maps.idx"));
    ASSERT_EQ(index_.load(wide(dir_.join("maps.idx"))), pfs::PackageIndexStatus::LOADED);
    pfs::PackInfoManager registry(&index_, 0, ".");
    ASSERT_TRUE(registry.init());
    // Local registry and manager are used because build() is not called here; the fixture's own
    // pointers stay null. No clock is passed, as nothing in this test ages.
    PackFileAccessorsManager manager(&index_, &registry, false);

    const SmartPointer<IFileRawAccessor> accessor = manager.getReadAccessor("far.bin");
    ASSERT_TRUE(accessor);
    EXPECT_EQ(read(*accessor, 9, 0), "far entry");
    ASSERT_NE(accessor->data(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(accessor->data()), 9), "far entry");

    LogCapture log;
    const SmartPointer<IFileRawAccessor> beyond = manager.getReadAccessor("beyond.bin");
    ASSERT_TRUE(beyond);
    EXPECT_EQ(read(*beyond, 9, 0), "ntry"); // a short read at the package end
    // Unlike a read, a mapping is all or nothing: an entry that is partly outside the package
    // gives null. The log below holds just this failure, so the short read before it logged
    // nothing.
    EXPECT_EQ(beyond->data(), nullptr);
    EXPECT_EQ(log.text(), "ERROR: [Other] File open failed. Error code is 22\n");
}

TEST_F(PackAccessors, ReadsOfOnePackageShareOneHandle) {
    build(2);
    const SmartPointer<IFileRawAccessor> first = manager_->getReadAccessor("first.bin");
    const SmartPointer<IFileRawAccessor> second = manager_->getReadAccessor("second.bin");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(read(*first, 4, 8), "89");
    // Two entries were requested but one id is cached. Package 2 is absent because a package is
    // opened when an entry of it is first requested, not at start-up.
    EXPECT_EQ(manager_->cachedPackIds(), std::vector<std::uint64_t>{id("maps_0001.pkg").value});
    const ConstSmartPointer<pfs::details::PackAccessor> a = manager_->getPackAccessor(id("maps_0001.pkg").value);
    const ConstSmartPointer<pfs::details::PackAccessor> b = manager_->getPackAccessor(id("maps_0001.pkg").value);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->refCount(), 5); // the cache, two raw accessors, a and b
}

TEST_F(PackAccessors, UnusedPackagesAgeOut) {
    build(2);
    const std::uint64_t one = id("maps_0001.pkg").value;
    const std::uint64_t two = id("maps_0002.pkg").value;
    SmartPointer<IFileRawAccessor> held = manager_->getReadAccessor("first.bin");
    // The temporary accessor dies at the end of this statement, leaving the cache as the package's
    // sole holder.
    ASSERT_TRUE(manager_->getReadAccessor("p2.bin")); // released at once
    EXPECT_EQ(manager_->cachedPackIds(), (std::vector<std::uint64_t>{one, two}));

    now_ = 5 * kSecond; // the first lookup that finds package 2 unused starts its clock
    manager_->clearCacheTick();
    // Package 2 has now been idle for one nanosecond less than 90 seconds and must survive the
    // tick.
    now_ += 90 * kSecond - 1;
    manager_->clearCacheTick();
    EXPECT_EQ(manager_->cachedPackIds(), (std::vector<std::uint64_t>{one, two}));
    // The limit is inclusive: at exactly 90 seconds of idleness the package is dropped.
    now_ += 1;
    manager_->clearCacheTick();
    EXPECT_EQ(manager_->cachedPackIds(), std::vector<std::uint64_t>{one}); // held: stays

    // Taken again before its limit, a package's idle clock restarts from the next unused tick.
    held = nullptr;
    manager_->clearCacheTick(); // unused from now
    now_ += 60 * kSecond;
    held = manager_->getReadAccessor("first.bin");
    manager_->clearCacheTick(); // in use: the clock stops
    held = nullptr;
    now_ += 1;
    manager_->clearCacheTick(); // unused again: the clock starts anew
    // Idle time is 89 seconds since the restart but over 149 since the first unused tick, so the
    // package would already be gone if the earlier clock had kept running.
    now_ += 89 * kSecond;
    manager_->clearCacheTick();
    EXPECT_EQ(manager_->cachedPackIds(), std::vector<std::uint64_t>{one});
    now_ += kSecond;
    manager_->clearCacheTick();
    EXPECT_TRUE(manager_->cachedPackIds().empty());
}

TEST_F(PackAccessors, CrowdedCacheAgesFaster) {
    build(64);
    // Starts at 2 because package 1 has no "p1.bin"; the request for "first.bin" below brings in
    // the 64th package.
    for (int n = 2; n <= 64; ++n)
        ASSERT_TRUE(manager_->getReadAccessor(fmt::format("p{}.bin", n))) << n;
    ASSERT_TRUE(manager_->getReadAccessor("first.bin"));
    EXPECT_EQ(manager_->cachedPackIds().size(), 64u);
    manager_->clearCacheTick(); // all unused from now
    now_ += 30 * kSecond - 1;
    manager_->clearCacheTick();
    EXPECT_EQ(manager_->cachedPackIds().size(), 64u);
    // With 64 packages cached the limit is 30 seconds instead of 90. All of them go in this one
    // tick, so the shorter limit holds for the whole sweep even as the cache shrinks.
    now_ += 1;
    manager_->clearCacheTick();
    EXPECT_TRUE(manager_->cachedPackIds().empty());
}

TEST_F(PackAccessors, ClearAllClosesWhatNobodyHolds) {
    build(2);
    const SmartPointer<IFileRawAccessor> held = manager_->getReadAccessor("first.bin");
    ASSERT_TRUE(manager_->getReadAccessor("p2.bin"));
    // No time passes here: unused packages are dropped at once, without waiting for an idle limit.
    // The held one stays cached and readable.
    manager_->clearCacheAll();
    EXPECT_EQ(manager_->cachedPackIds(), std::vector<std::uint64_t>{id("maps_0001.pkg").value});
    EXPECT_EQ(read(*held, 3, 0), "012");
}

TEST_F(PackAccessors, Failures) {
    build(1);
    LogCapture log;
    EXPECT_FALSE(manager_->getReadAccessor("missing.bin"));
    EXPECT_EQ(log.text(), "TRACE: [PackFileAccessorsManager] Record for pack file: missing.bin not found\n");

    log.clear();
    // The index does have this record, so the lookup gets further than for "missing.bin" and fails
    // at the package, which is why the message differs.
    EXPECT_FALSE(manager_->getReadAccessor("orphan.bin"));
    EXPECT_EQ(log.text(), "ERROR: [PackFileAccessorsManager] Failed to get pack accessor for packId 42 ( "
                          "requested file: orphan.bin )\n");

    log.clear();
    // Nothing has requested an entry of this package yet, so no cached handle exists and the next
    // request has to open the file. Error 2 in the log means that the file was not found.
    std::remove(dir_.join("maps_0001.pkg").c_str()); // vanished after start-up
    EXPECT_FALSE(manager_->getReadAccessor("first.bin"));
    EXPECT_EQ(log.text(), "ERROR: [PackFileAccessorsManager] Failed to open file " + dir_.path() +
                              "/./maps_0001.pkg ( LastError = 2 )\n"
                              "ERROR: [PackFileAccessorsManager] Failed to get pack accessor for packId " +
                              std::to_string(id("maps_0001.pkg").value) + " ( requested file: first.bin )\n");
    // Both write requests give null even though the index lists "first.bin". They come after the
    // log check, so whatever they might log is not compared.
    EXPECT_FALSE(manager_->getWriteAccessor("first.bin"));
    EXPECT_FALSE(manager_->makeWriteAccessor("first.bin"));
}
} // namespace
