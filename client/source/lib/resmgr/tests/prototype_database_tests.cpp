/*
 * Tests the prototype database's binary file: saving and loading it back, refusing damaged or
 * mismatched files, and keeping the old file when a save fails. The fixture registers fake
 * prototype types, starts a resource root over a temporary directory and initialises the database
 * there. saveSample fills and saves the database and keeps the file's bytes; tests then change a
 * copy, mend its checksum, write it with rewrite and load it through reopen, which restarts the
 * root as a new process would. Registered types are shared by the whole process, so the fixture
 * puts the earlier ones back at the end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <optional>
#include <vector>

#include "red/ppa.hpp"
#include "resmgr/murmur_hash3.hpp"
#include "resmgr/resmgr_prototype_database.hpp"
#include "resource_root_fixture.hpp"
#include "testing/file_size_limit.hpp"
#include "xj/byte_reader.hpp"
#include "xj/logger.hpp"

using resmgr::PrototypeDatabase;
using resmgr::PrototypeTypeRegistration;

namespace {

// Two small prototype types with 8-byte records, standing for the renderer's registered types.
struct FakeRecord {
    // Records travel to and from raw bytes by memcpy, so this type has to stay trivially copyable,
    // and the size checks rely on its two 4-byte fields having no padding.
    uint32_t id;
    uint32_t value;
    bool operator==(const FakeRecord&) const = default;
};

// Static and dynamic arrays are separate types behind untyped handles. A handle must go back to
// the functions of its own kind, because the casts in FakeType are not checked.
struct FakeStatic {
    std::vector<FakeRecord> records;
};

struct FakeDynamic {
    std::vector<FakeRecord> records;
};

// N picks the name, the name gives the magic, and N also shifts the default checksum, so types 0
// to 3 differ in all three. From 3 upwards the name is the same.
template <int N>
struct FakeType {
    static const char* name() {
        return N == 0 ? "FakeMaterial" : N == 1 ? "FakeVisual" : N == 2 ? "FakeSkeleton" : "FakeExtra";
    }

    static void* createEmptyStaticArray() { return new FakeStatic(); }
    // Copies the records out, so the array doesn't depend on the caller's buffer. The size is in
    // bytes: 16 gives two records, while 12 is not a multiple of 8 and gives an ERROR and null.
    static void* createStaticArray(void* data, uint32_t size) {
        if (size % sizeof(FakeRecord) != 0) {
            ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{}, ZQ::LogLevel::ERROR,
                          "Can't unpack %s prototypes' array: %s\n", name(),
                          "size is not a multiple of the record size");
            return nullptr;
        }
        auto* array = new FakeStatic();
        array->records.resize(size / sizeof(FakeRecord));
        std::memcpy(array->records.data(), data, size);
        return array;
    }
    static void* createDynamicArray() { return new FakeDynamic(); }
    // The bytes are handed over in a buffer made with new[]. A null handle or an empty array gives
    // size 0 with null data; the two must agree, because an image with only one of them set is
    // refused as inconsistent.
    static bool dumpDynamicArray(void* handle, PrototypesDatabasePrototype::PrototypesGenericArray& out) {
        const auto* array = static_cast<FakeDynamic*>(handle);
        out.size = array == nullptr ? 0 : static_cast<uint32_t>(array->records.size() * sizeof(FakeRecord));
        out.data = nullptr;
        if (out.size != 0) {
            out.data = new uint8_t[out.size];
            std::memcpy(out.data, array->records.data(), out.size);
        }
        return true;
    }
    static uint32_t countStaticRecords(void* handle) {
        return handle == nullptr ? 0 : static_cast<uint32_t>(static_cast<FakeStatic*>(handle)->records.size());
    }
    // Collects the records named by the references, in their order, from either array. For
    // example, dynamic 0 followed by static 1 gives 16 bytes with the dynamic record first. The
    // array a reference names must have a non-null handle.
    static bool dumpRecords(void* staticHandle, void* dynamicHandle, const resmgr::PrototypeRecordRef* refs,
                            uint32_t count, PrototypesDatabasePrototype::PrototypesGenericArray& out) {
        std::vector<FakeRecord> records;
        for (uint32_t i = 0; i < count; ++i) {
            const std::vector<FakeRecord>& from = refs[i].source == resmgr::PrototypeRecordRef::STATIC
                                                      ? static_cast<FakeStatic*>(staticHandle)->records
                                                      : static_cast<FakeDynamic*>(dynamicHandle)->records;
            // Checked before the record is read; on failure out is left as it was.
            if (refs[i].index >= from.size()) {
                return false;
            }
            records.push_back(from[refs[i].index]);
        }
        // A local array lets dumpDynamicArray do the packing. It copies into a buffer of its own,
        // so the result outlives this variable.
        FakeDynamic listed{records};
        return dumpDynamicArray(&listed, out);
    }
    static void destroyStaticArray(void* handle) { delete static_cast<FakeStatic*>(handle); }
    static void destroyDynamicArray(void* handle) { delete static_cast<FakeDynamic*>(handle); }

    // The checksum is a parameter so that a test can register the same name and magic with another
    // layout, as RegisteredTypesMustMatchTheFile does with 99.
    static PrototypeTypeRegistration registration(uint32_t checksum = 0x1234 + N) {
        PrototypeTypeRegistration r;
        r.size = sizeof(FakeRecord);
        r.name = name();
        r.magic = resmgr::computeStringId(name()).value;
        r.checksum = checksum;
        r.createEmptyStaticArray = &createEmptyStaticArray;
        r.createStaticArray = &createStaticArray;
        r.createDynamicArray = &createDynamicArray;
        r.dumpDynamicArray = &dumpDynamicArray;
        r.countStaticRecords = &countStaticRecords;
        r.dumpRecords = &dumpRecords;
        r.destroyStaticArray = &destroyStaticArray;
        r.destroyDynamicArray = &destroyDynamicArray;
        return r;
    }
};

// Relative to the temporary directory. It is also where savePrototypeDatabase writes when given an
// empty name, so the tests can read the result from here.
const std::string kFile = "content/assets.bin";

// A resource root over a temporary directory with a "content" directory, two registered types,
// and the database initialised without a file.
class Database : public resmgr_test::ResourceRoot {
protected:
    void SetUp() override {
        // The types are replaced before the root starts, because the database makes its arrays for
        // the types registered at that time. The earlier list is kept for TearDown.
        previous_ = resmgr::replacePrototypeTypesForTesting({FakeType<0>::registration(), FakeType<1>::registration()});
        temp.makeDir("content");
        startOverTemp();
        // No file exists yet, and initialising still succeeds: a missing file is not a failure,
        // unlike a damaged one.
        ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    }
    void TearDown() override {
        // The root goes down first, while the types it was started with are still registered.
        ResourceRoot::TearDown();
        resmgr::replacePrototypeTypesForTesting(previous_);
    }

    // `use` run on the database under the prototype mutex.
    template <typename Use>
    static auto db(Use use) {
        // The mutex is held only while `use` runs, so what it returns should be a value and not a
        // pointer into the database.
        return ZQResource::borrow()->withPrototypes(use);
    }
    // Replaces the whole dynamic array. The type is a position in the registration list, and map
    // entries refer to records by index, so the new list must reach as far as the indexes in use.
    static void setDynamic(uint32_t type, std::vector<FakeRecord> records) {
        db([&](PrototypeDatabase& d) {
            static_cast<FakeDynamic*>(d.dynamicArray(type))->records = std::move(records);
        });
    }
    // The records of the type's static array, none without one.
    static std::optional<std::vector<FakeRecord>> staticOf(uint32_t type) {
        // Read as owned values under the mutex, made records after it.
        using Fields = std::vector<std::pair<uint32_t, uint32_t>>;
        const std::optional<Fields> fields = db([&](PrototypeDatabase& d) -> std::optional<Fields> {
            const auto* array = static_cast<const FakeStatic*>(d.staticArray(type));
            // No array and an array without records are different answers: the first gives
            // nullopt, the second an empty vector.
            if (array == nullptr) {
                return std::nullopt;
            }
            Fields read;
            for (const FakeRecord& record : array->records) {
                read.emplace_back(record.id, record.value);
            }
            return read;
        });
        if (!fields) {
            return std::nullopt;
        }
        std::vector<FakeRecord> records;
        for (const auto& [id, value] : *fields) {
            records.push_back(FakeRecord{id, value});
        }
        return records;
    }

    // Replaces the database file. The old one is removed first: truncating a file in place is
    // slow on some file systems, and the sweep below writes thousands.
    void rewrite(const std::string& bytes) {
        std::remove(temp.join(kFile).c_str());
        temp.writeFile(kFile, bytes);
    }

    // Starts the root again, as a new process would (with other registered types when given),
    // and loads the file.
    bool reopen(const std::vector<PrototypeTypeRegistration>* types = nullptr) {
        // The old root stops before the types change, and the new one starts after. Types given
        // here stay registered for later calls without an argument.
        stop();
        if (types != nullptr) {
            resmgr::replacePrototypeTypesForTesting(*types);
        }
        startOverTemp();
        // Cleared between the start and the load, so tests see only what the load itself logs.
        log.clear();
        return ZQResource::borrow()->initPrototypeDatabase(true);
    }

    // Fills the database with texts, paths, map entries and prototypes, and saves it.
    void saveSample() {
        hello = resmgr::makeStringId("hello").value();
        empty = resmgr::makeStringId("").value();
        // The second argument is the length of the text, 22 characters here, and has to follow any
        // change to it.
        hull = resmgr::getResourceId("textures/tank/hull.dds", 22);
        absolute = resmgr::getResourceId("/abs/x", 6);
        // Map entries name a record by type and index. Hull takes record 0 of type 1; absolute and
        // the turret take records 0 and 1 of type 0. The arrays set below hold exactly these three
        // records.
        ASSERT_EQ(db([&](PrototypeDatabase& d) {
                      return d.dynamicResourceMap().insert(hull, PrototypeInfo::make(0, 1, 0), false);
                  }),
                  red::data::EC_SUCCESS);
        ASSERT_EQ(db([&](PrototypeDatabase& d) {
                      return d.dynamicResourceMap().insert(absolute, PrototypeInfo::make(0, 0, 0), false);
                  }),
                  red::data::EC_SUCCESS);
        ASSERT_EQ(db([&](PrototypeDatabase& d) {
                      return d.dynamicResourceMap().insert(resmgr::getResourceId("textures/tank/turret.dds", 24),
                                                           PrototypeInfo::make(0, 0, 1), false);
                  }),
                  red::data::EC_SUCCESS);
        setDynamic(0, {{1, 10}, {2, 20}});
        setDynamic(1, {{3, 30}});
        // A failed ASSERT leaves only this function, not the test that called it; `saved` would
        // then stay empty.
        ASSERT_TRUE(ZQResource::borrow()->savePrototypeDatabase(""));
        saved = temp.readFile(kFile);
    }

    // The file bytes with the header checksum made right again for the changed image.
    static std::string withChecksum(std::string bytes) {
        // The checksum covers everything after the 16-byte header and is stored at byte 8. Without
        // this step a changed image would be stopped at the checksum, and the checks behind it
        // would never run. The input must have at least 16 bytes, or the unsigned subtraction
        // wraps.
        const uint32_t sum = resmgr::murmurHash3_x86_32(bytes.data() + 16, bytes.size() - 16, 0);
        std::memcpy(bytes.data() + 8, &sum, 4);
        return bytes;
    }
    // memcpy lets the offset be unaligned. Neither this nor writeAt checks bounds, so the offset
    // plus the size of T has to lie within the bytes.
    template <typename T>
    static T readAt(const std::string& bytes, size_t offset) {
        T value;
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
        return value;
    }
    template <typename T>
    static void writeAt(std::string& bytes, size_t offset, T value) {
        std::memcpy(bytes.data() + offset, &value, sizeof(T));
    }

    // Set by saveSample; tests that don't call it must not rely on these.
    StringID hello, empty;
    ResourceID hull, absolute;
    std::string saved;

private:
    std::vector<PrototypeTypeRegistration> previous_;
};

constexpr size_t kImage = 16; // the image starts after the header

} // namespace

TEST_F(Database, SavedFileLoadsBackWithItsTextsPathsAndPrototypes) {
    EXPECT_TRUE(log.contains("INFO: [Other] Can't open binary database file 'content/assets.bin'\n"));
    // Nothing was loaded, so the lookup in the static part must cope with an empty database.
    EXPECT_FALSE(db([&](PrototypeDatabase& d) { return d.existInStaticDatabase(resmgr::resourceIdOfPath("x")); }));
    saveSample();
    // The header has 16 bytes and the root record 96, so a file with any content is longer than
    // both together.
    ASSERT_GT(saved.size(), 16u + 96u);
    EXPECT_EQ(saved.substr(0, 4), "BDQZ");
    // The header holds the magic at byte 0, the version at 4, the checksum at 8, the pointer width
    // at 12 and the endianness mark at 14.
    EXPECT_EQ(readAt<uint32_t>(saved, 4), 0x01010000u);
    EXPECT_EQ(readAt<uint16_t>(saved, 12), 64);
    EXPECT_EQ(readAt<uint16_t>(saved, 14), 0);
    EXPECT_EQ(readAt<uint32_t>(saved, kImage + 80), 2u); // one array record per type

    ASSERT_TRUE(reopen());
    EXPECT_FALSE(log.contains("Can't open"));
    EXPECT_EQ(resmgr::getString(hello), "hello");
    EXPECT_EQ(resmgr::getString(empty), "");
    EXPECT_EQ(resmgr::getResourcePath(hull), "textures/tank/hull.dds");
    EXPECT_EQ(resmgr::getResourcePath(absolute), "/abs/x");
    EXPECT_TRUE(db([&](PrototypeDatabase& d) { return d.existInStaticDatabase(hull); }));
    // Entries saved from the dynamic part come back in the static part, and the dynamic part
    // starts out empty.
    EXPECT_FALSE(db([&](PrototypeDatabase& d) { return d.existInDynamicDatabase(hull); }));
    ASSERT_TRUE(staticOf(0).has_value());
    EXPECT_EQ(*staticOf(0), (std::vector<FakeRecord>{{1, 10}, {2, 20}}));
    EXPECT_EQ(*staticOf(1), (std::vector<FakeRecord>{{3, 30}}));

    // Texts added after loading are kept beside the loaded ones.
    const StringID later = resmgr::makeStringId("later").value();
    // New and loaded texts are looked up through the same call, so both are checked after the
    // addition.
    EXPECT_EQ(resmgr::getString(later), "later");
    EXPECT_EQ(resmgr::getString(hello), "hello");
}

// The texts of a loaded file go on into the next save beside those added since, through any
// number of processes.
TEST_F(Database, TextsOfALoadedFileGoOnIntoEveryLaterSave) {
    saveSample();
    ASSERT_TRUE(reopen());
    // Added on top of a loaded file, so the next save has to merge texts from two places.
    const StringID later = resmgr::makeStringId("later").value();
    ASSERT_TRUE(ZQResource::borrow()->savePrototypeDatabase(""));
    ASSERT_TRUE(reopen());
    // Nothing was added since the last load, so this save can take its texts only from the loaded
    // file.
    ASSERT_TRUE(ZQResource::borrow()->savePrototypeDatabase(""));
    ASSERT_TRUE(reopen());
    EXPECT_EQ(resmgr::getString(hello), "hello");
    EXPECT_EQ(resmgr::getString(empty), "");
    EXPECT_EQ(resmgr::getString(later), "later");
    EXPECT_FALSE(log.contains("ERROR"));
}

TEST_F(Database, EmptyDatabaseSavesAndLoads) {
    ASSERT_TRUE(ZQResource::borrow()->savePrototypeDatabase(""));
    const std::string bytes = temp.readFile(kFile);
    // Header, root and one 24-byte array record for each of the two types: 16 + 96 + 48 = 160
    // bytes. A type has its record even when it holds no prototypes.
    ASSERT_EQ(bytes.size(), 16u + 96u + 2u * 24u);
    // Every array of the root is empty: count 0 and offset 0.
    for (const size_t count : {24u, 40u, 64u}) {
        EXPECT_EQ(readAt<uint32_t>(bytes, kImage + count), 0u) << count;
    }
    ASSERT_TRUE(reopen());
    EXPECT_FALSE(log.contains("ERROR"));
}

// Loading again (a second init) reads the file as it is on disk, not the bytes an earlier load
// unpacked in place; reset and a repeated fini release what they must once.
TEST_F(Database, LoadingAgainAndFinishingTwice) {
    saveSample();
    ASSERT_TRUE(reopen());
    // A second load without restarting the root, unlike reopen.
    ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    EXPECT_EQ(resmgr::getResourcePath(hull), "textures/tank/hull.dds");
    EXPECT_EQ(staticOf(1).value().size(), 1u);

    ZQResource::borrow()->resetPrototypeDatabase();
    EXPECT_FALSE(db([&](PrototypeDatabase& d) { return d.existInStaticDatabase(hull); }));
    // After a reset the type still has a static array, only an empty one; value() would throw if
    // there were none.
    EXPECT_EQ(staticOf(0).value().size(), 0u);
    // The second call finds everything already released and must do nothing harmful.
    db([](PrototypeDatabase& d) { d.fini(); });
    db([](PrototypeDatabase& d) { d.fini(); });
}

TEST_F(Database, DamagedHeadersAreRefused) {
    saveSample();
    std::string flipped = saved;
    // Flips one bit in the last byte, which belongs to the image. The header stays as it was, so
    // only the checksum can fail.
    flipped.back() ^= 0x01;
    // Each case spoils one thing. 15 bytes is one short of the header; the version bytes 01 00 01
    // 01 read as 0x01010001 in place of 0x01010000.
    const struct {
        std::string bytes;
        const char* reason;
    } cases[] = {
        {saved.substr(0, 15), "Size is too small"},
        {std::string("XXXX") + saved.substr(4), "Mismatching magic"},
        {saved.substr(0, 4) + std::string("\x01\x00\x01\x01", 4) + saved.substr(8), "Mismatching version"},
        {saved.substr(0, 14) + std::string("\x01\x00", 2) + saved.substr(16), "Mismatching endianess"},
        {flipped, "Mismatching checksum"},
    };
    for (const auto& c : cases) {
        rewrite(c.bytes);
        EXPECT_FALSE(reopen()) << c.reason;
        EXPECT_TRUE(log.contains(std::string("ERROR: [Other] Corrupted binary database file 'content/assets.bin': ") +
                                 c.reason + "\n"))
            << c.reason;
        EXPECT_TRUE(log.contains("ERROR: [Other] Corrupted assets database!\n")) << c.reason;
        // The database goes on without the file.
        EXPECT_FALSE(db([&](PrototypeDatabase& d) { return d.existInStaticDatabase(hull); }));
        // Even after a refused file, each registered type has a static array to ask.
        EXPECT_TRUE(staticOf(0).has_value());
    }
}

// The header check on its own: the first failing check gives the reason; the pointer width and
// the checksum are not its concern.
TEST(DatabaseHeader, FirstFailingCheckGivesTheReason) {
    // Starting from zero bytes also sets the endianness mark at byte 14 to the accepted value, 0.
    std::string good(16, '\0');
    XJ::storeLittleEndian<uint32_t>(good.data(), resmgr::PrototypeDatabase::FILE_MAGIC);
    XJ::storeLittleEndian<uint32_t>(good.data() + 4, resmgr::PrototypeDatabase::FILE_VERSION);
    XJ::storeLittleEndian<uint32_t>(good.data() + 8, 0xDEADBEEFu); // a checksum of nothing
    XJ::storeLittleEndian<uint16_t>(good.data() + 12, 32);         // another pointer width
    // Works on a copy, so `good` stays intact for the other cases. Bytes that include zeros are
    // passed as a std::string with an explicit length, since a plain literal would end at the
    // first zero.
    auto with = [&](size_t at, std::string_view bytes) { return std::string(good).replace(at, bytes.size(), bytes); };
    // The cases with two faults fix the order of the checks: size, magic, version, endianness. A
    // spoiled version together with a spoiled mark reports the version.
    const struct {
        std::string bytes;
        const char* reason; // null: good
    } cases[] = {
        {good, nullptr},
        {good + "image bytes", nullptr},
        {"", "Size is too small"},
        {good.substr(0, 15), "Size is too small"},
        {with(0, "XXXX"), "Mismatching magic"},
        {with(0, "XXXX") + with(4, "XXXX"), "Mismatching magic"},
        {with(4, std::string("\x01\x00\x01\x01", 4)), "Mismatching version"},
        {with(4, "XXXX").replace(14, 2, std::string("\x01\x00", 2)), "Mismatching version"},
        {with(14, std::string("\x01\x00", 2)), "Mismatching endianess"},
    };
    for (const auto& c : cases) {
        const char* reason = resmgr::PrototypeDatabase::checkHeader(c.bytes.data(), c.bytes.size());
        // EXPECT_STREQ treats two null pointers as equal, which is how the good headers pass.
        EXPECT_STREQ(reason, c.reason) << c.bytes.size();
    }
    // A null pointer is refused whatever size is claimed for it.
    EXPECT_STREQ(resmgr::PrototypeDatabase::checkHeader(nullptr, 16), "Size is too small");
}

TEST_F(Database, OtherPointerWidthIsOnlyReported) {
    saveSample();
    std::string bytes = saved;
    // The width lies in the header, outside the bytes the checksum covers, so the checksum needs
    // no mending.
    writeAt<uint16_t>(bytes, 12, 32);
    rewrite(bytes);
    EXPECT_TRUE(reopen());
    EXPECT_TRUE(log.contains("INFO: [Other] assets.bin mismatching architecture bitness\n"));
    EXPECT_TRUE(db([&](PrototypeDatabase& d) { return d.existInStaticDatabase(hull); }));
}

TEST_F(Database, RegisteredTypesMustMatchTheFile) {
    // Each list differs from the saved one in a single respect: three in the number of types,
    // otherType in the magic of the second, otherLayout only in its checksum.
    const std::vector<PrototypeTypeRegistration> four = {FakeType<0>::registration(), FakeType<1>::registration(),
                                                         FakeType<2>::registration(), FakeType<3>::registration()};
    const std::vector<PrototypeTypeRegistration> three(four.begin(), four.begin() + 3);
    const std::vector<PrototypeTypeRegistration> two = {FakeType<0>::registration(), FakeType<1>::registration()};
    const std::vector<PrototypeTypeRegistration> otherType = {FakeType<0>::registration(), FakeType<2>::registration()};
    const std::vector<PrototypeTypeRegistration> otherLayout = {FakeType<0>::registration(),
                                                                FakeType<1>::registration(99)};

    reopen(&four);
    ASSERT_TRUE(ZQResource::borrow()->savePrototypeDatabase(""));
    EXPECT_FALSE(reopen(&three));
    EXPECT_TRUE(
        log.contains("ERROR: [Other] Types count mismatch in database file 'content/assets.bin'. Expected 3 got 4\n"));
    EXPECT_TRUE(log.contains("ERROR: [Other] Corrupted assets database!\n"));

    // The file still holds four types, so this load is refused and its result ignored. The
    // database goes on without the file, and the save below replaces it with one for two types.
    reopen(&two);
    ASSERT_TRUE(ZQResource::borrow()->savePrototypeDatabase(""));
    EXPECT_FALSE(reopen(&otherType));
    // The message prints magics as signed numbers, so the expected text needs the same cast; a
    // magic with its top bit set would otherwise read differently.
    EXPECT_TRUE(log.contains("ERROR: [Other] Prototype magic mismatch in binary database. Expected " +
                             std::to_string(static_cast<int32_t>(FakeType<2>::registration().magic)) + " got " +
                             std::to_string(static_cast<int32_t>(FakeType<1>::registration().magic)) + "\n"));
    // Name and magic agree here, so the check gets as far as the checksum. The file holds 0x1234 +
    // 1, which is 4661.
    EXPECT_FALSE(reopen(&otherLayout));
    EXPECT_TRUE(log.contains("ERROR: [Other] Prototype checksum mismatch in binary database. Expected 99 got 4661\n"));
    reopen(&two);
}

// Images whose counts, offsets, texts or paths do not hold together are refused before anything
// reads through them; the message names the failure and the record path to it.
TEST_F(Database, DamagedImagesAreRefusedWithATraceback) {
    saveSample();
    // The path storage record starts at byte 64 of the root. Offsets in the image count from the
    // start of the record that holds them, which is why each address below adds the stored offset
    // to its record's own position.
    const size_t paths = kImage + 64;
    const size_t pathRecords = paths + static_cast<size_t>(readAt<int64_t>(saved, paths + 8));
    // A path record takes 32 bytes: identifier at 0, parent at 8, name size at 16 and name offset
    // at 24. The name is therefore a record of its own at byte 16, with its offset 8 bytes further
    // on.
    const size_t firstName = pathRecords + 16;
    // The text storage lies at the start of the root, with the capacity at 0, the offsets of
    // buckets and values at 8 and 16, and the text size at 24.
    const size_t strings = kImage;
    const uint32_t stringCapacity = readAt<uint32_t>(saved, strings);
    const size_t buckets = strings + static_cast<size_t>(readAt<int64_t>(saved, strings + 8));
    const size_t values = strings + static_cast<size_t>(readAt<int64_t>(saved, strings + 16));
    const uint32_t textSize = readAt<uint32_t>(saved, strings + 24);
    // Finds a bucket that is in use, marked by the top bit of its second word. The text offset
    // spoiled below has to belong to such a bucket to stand for a real text.
    size_t occupied = 0;
    while (occupied < stringCapacity && (readAt<uint32_t>(saved, buckets + occupied * 8 + 4) & 0x80000000u) == 0) {
        ++occupied;
    }
    ASSERT_LT(occupied, stringCapacity);
    // A path record below another whose name is longer than one byte.
    const uint32_t pathCount = readAt<uint32_t>(saved, paths);
    // The stored size includes the closing zero, so a size of 3 means two characters. Indexes 0
    // and 1 can then both be changed without touching the terminator.
    uint32_t below = 0;
    while (below < pathCount && (readAt<uint64_t>(saved, pathRecords + below * 32 + 8) == 0 ||
                                 readAt<uint32_t>(saved, pathRecords + below * 32 + 16) < 3)) {
        ++below;
    }
    ASSERT_LT(below, pathCount);
    // And a first record (no parent) whose name is longer than one byte.
    uint32_t top = 0;
    // The same search with the parent test reversed, to find a record that starts a chain.
    while (top < pathCount && (readAt<uint64_t>(saved, pathRecords + top * 32 + 8) != 0 ||
                               readAt<uint32_t>(saved, pathRecords + top * 32 + 16) < 3)) {
        ++top;
    }
    ASSERT_LT(top, pathCount);
    // Returns a change to be run later on a copy of the file. It captures by value, because the
    // arguments of this call are gone by then.
    const auto changeName = [&](uint32_t record, size_t index, char c) {
        const size_t name = pathRecords + record * 32 + 16;
        return [=](std::string& b) { b[name + static_cast<size_t>(readAt<int64_t>(b, name + 8)) + index] = c; };
    };
    // The traceback runs from the failing record outwards to the storage that holds it.
    const auto notOneComponent = [&](uint32_t record) {
        return "Path name is not one path component\n\t-> PathInfoPrototype::data[" + std::to_string(record) +
               "]\n\t-> PathsStoragePrototype::pathsStorage\n";
    };

    // Every case leaves the header valid and breaks one property of the image. An offset or size
    // of 1 << 20 lies far beyond this small file; bytes 80 and 88 of the root are the count and
    // offset of the type arrays; the parent loop makes a record its own parent.
    const struct {
        const char* what;
        std::function<void(std::string&)> change;
        std::string failure;
    } cases[] = {
        {"shorter than the root", [](std::string& b) { b.resize(kImage + 50); },
         "Image is smaller than its root record\n"},
        {"array past the end", [&](std::string& b) { writeAt<int64_t>(b, firstName + 8, 1 << 20); },
         "Pointer is referencing outside of bounds\n\t-> SimpleStringPrototype::name\n"
         "\t-> PathInfoPrototype::data[0]\n\t-> PathsStoragePrototype::pathsStorage\n"},
        {"array ending past the end", [&](std::string& b) { writeAt<uint32_t>(b, firstName, 1 << 20); },
         "Pointer is referencing outside of bounds\n\t-> SimpleStringPrototype::name\n"
         "\t-> PathInfoPrototype::data[0]\n\t-> PathsStoragePrototype::pathsStorage\n"},
        {"negative offset", [&](std::string& b) { writeAt<int64_t>(b, kImage + 88, -8); },
         "Pointer is referencing outside of bounds\n"},
        {"count with the top bit", [&](std::string& b) { writeAt<uint32_t>(b, kImage + 80, 0x80000002u); },
         "Negative or zero count on non-zero array\n"},
        {"offset without count", [&](std::string& b) { writeAt<uint32_t>(b, kImage + 80, 0); },
         "Zero count for a non-null array\n"},
        {"count without offset", [&](std::string& b) { writeAt<int64_t>(b, kImage + 88, 0); },
         "Non-zero count for a null array\n"},
        {"text offset outside the text",
         [&](std::string& b) { writeAt<uint32_t>(b, values + occupied * 4, textSize + 5); },
         "Text offset outside of the text area\n\t-> unsigned int::values[" + std::to_string(occupied) +
             "]\n\t-> HashMapPrototype<StringID, unsigned int>::offsetsMap\n"
             "\t-> StringStoragePrototype<StringID>::strings\n"},
        {"unterminated name",
         [&](std::string& b) {
             // The name's offset counts from the name record, and its last counted byte is the
             // closing zero, so size minus one is the byte to overwrite.
             const size_t at = firstName + static_cast<size_t>(readAt<int64_t>(b, firstName + 8));
             b[at + readAt<uint32_t>(b, firstName) - 1] = 'x';
         },
         "Path name is not terminated\n\t-> PathInfoPrototype::data[0]\n\t-> PathsStoragePrototype::pathsStorage\n"},
        {"parent loop",
         [&](std::string& b) { writeAt<uint64_t>(b, pathRecords + 8, readAt<uint64_t>(b, pathRecords)); },
         "Path chain runs in a circle\n\t-> PathInfoPrototype::data[0]\n\t-> PathsStoragePrototype::pathsStorage\n"},
        {"separator in a name", changeName(below, 0, '/'), notOneComponent(below)},
        {"backslash in a name", changeName(below, 1, '\\'), notOneComponent(below)},
        {"drive form below a path", changeName(below, 1, ':'), notOneComponent(below)},
        {"separator in a first name", changeName(top, 1, '/'), notOneComponent(top)},
        {"backslash in a first name", changeName(top, 0, '\\'), notOneComponent(top)},
        {"zero byte in a first name", changeName(top, 0, '\0'), notOneComponent(top)},
        {"zero byte in a name below a path", changeName(below, 1, '\0'), notOneComponent(below)},
    };
    for (const auto& c : cases) {
        // Each case starts from the undamaged bytes, so the faults don't add up.
        std::string bytes = saved;
        c.change(bytes);
        rewrite(withChecksum(bytes));
        EXPECT_FALSE(reopen()) << c.what;
        EXPECT_TRUE(log.contains("ERROR: [Other] Failed to load database file 'content/assets.bin': " + c.failure))
            << c.what;
        EXPECT_TRUE(log.contains("ERROR: [Other] Corrupted assets database!\n")) << c.what;
    }
}

// Every cut of a valid file (with its checksum made right) is refused, and no check reads past
// the bytes it has.
TEST_F(Database, EveryTruncationIsRefused) {
    saveSample();
    // Starts with an empty image, as withChecksum needs the full header, and ends one byte short
    // of the whole file.
    for (size_t length = kImage; length < saved.size(); ++length) {
        rewrite(withChecksum(saved.substr(0, length)));
        // The root stays up between the cuts, which is quicker than a reopen, so what it kept of
        // the previous file has to be dropped first.
        ZQResource::purgeAll();
        log.clear();
        // Asks for the exact result, so that a cut file taken for a missing one would fail too.
        // ASSERT stops at the first wrong length.
        ASSERT_EQ(db([&](PrototypeDatabase& d) { return d.load(); }), PrototypeDatabase::LOAD_CORRUPT) << length;
    }
}

TEST_F(Database, AFailedSaveKeepsTheOldFile) {
    saveSample();
    ASSERT_TRUE(resmgr::makeStringId(std::string(1000, 'x'))); // the next file is larger
    {
        // The limit equals the size of the old file, and the added text makes the new one at least
        // 1000 bytes larger, so writing fails partway. The inner block lifts the limit before the
        // checks below.
        meshfold::testing::ScopedFileSizeLimit limit(saved.size());
        // Without an active limit the save would succeed, and the test would prove nothing.
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(ZQResource::borrow()->savePrototypeDatabase(""));
    }
    EXPECT_EQ(temp.readFile(kFile), saved);

    // A directory of that name is neither replaced nor removed.
    temp.makeDir("content/dir.bin/inside");
    EXPECT_FALSE(ZQResource::borrow()->savePrototypeDatabase("content/dir.bin"));
    EXPECT_TRUE(temp.exists("content/dir.bin/inside"));
}

// Ids that a file or a caller chose to share a neighbourhood of the saved map's layout: a save
// whose file could not hold every record or every text the database answers fails with an ERROR
// naming the first it cannot hold, and the old file stays as it was.
TEST_F(Database, ASaveThatCannotHoldEveryRecordOrTextFailsAndLeavesTheOldFile) {
    saveSample();
    // A multiple of all three primes leaves remainder 0 for each of them, so tables of 97, 193 or
    // 389 buckets put every such identifier at the same home.
    constexpr uint64_t kSharedHome = 97ull * 193ull * 389ull; // a home in the first size classes
    std::vector<FakeRecord> records;
    for (uint32_t k = 0; k < 200; ++k) {
        records.push_back({k, k});
    }
    // One record for each of the 200 map entries, so that every index used below exists.
    setDynamic(0, records);
    // The dynamic map has to accept all of these; only the layout of the saved map runs out of
    // room. Counting from k + 1 avoids identifier 0.
    db([&](PrototypeDatabase& d) {
        for (uint32_t k = 0; k < 200; ++k) {
            EXPECT_EQ(d.dynamicResourceMap().insert(ResourceID{(k + 1) * kSharedHome},
                                                    PrototypeInfo::make(PrototypeInfo::LOADED, 0, k), false),
                      red::data::EC_SUCCESS);
        }
    });
    log.clear();
    EXPECT_FALSE(ZQResource::borrow()->savePrototypeDatabase(""));
    EXPECT_TRUE(log.contains("ERROR: [Other] Can't write a binary database file: its map has no room for the "
                             "FakeMaterial prototype "))
        << log.text();
    EXPECT_EQ(temp.readFile(kFile), saved);

    // Texts whose identifiers share a home of the first two size classes of the saved text map.
    ZQResource::borrow()->resetPrototypeDatabase();
    int shared = 0;
    // Tries t0, t1 and so on, keeping texts whose identifier is a multiple of 97 * 193 = 18721.
    // About one in 18721 fits, so finding 48 takes around 900,000 attempts.
    for (uint32_t i = 0; shared < 48; ++i) {
        const std::string text = "t" + std::to_string(i);
        if (resmgr::computeStringId(text).value % (97u * 193u) == 0) {
            ASSERT_TRUE(resmgr::makeStringId(text));
            ++shared;
        }
    }
    // Drops the messages of the first failed save, so that the checks below can only match the
    // second.
    log.clear();
    EXPECT_FALSE(ZQResource::borrow()->savePrototypeDatabase(""));
    // The first text the map refuses is named; the empty text (identifier 0) shares the chosen home
    // too when the storage holds it.
    EXPECT_TRUE(log.contains("ERROR: [ResMgr] StringStorage: no room in the saved map for the text '")) << log.text();
    EXPECT_TRUE(log.contains("ERROR: [Other] Can't write a binary database file 'content/assets.bin': it cannot hold "
                             "every text\n"))
        << log.text();
    EXPECT_EQ(temp.readFile(kFile), saved);
}

TEST_F(Database, AnImageThatCannotBePackedIsNotWritten) {
    resmgr::PrototypeTypeRegistration broken = FakeType<1>::registration();
    // Reports success while giving 5 bytes with null data, so the fault has to be found when the
    // image is packed and not when the records are dumped.
    broken.dumpRecords = [](void*, void*, const resmgr::PrototypeRecordRef*, uint32_t,
                            PrototypesDatabasePrototype::PrototypesGenericArray& out) {
        out.size = 5;
        out.data = nullptr;
        return true;
    };
    const std::vector<PrototypeTypeRegistration> types = {FakeType<0>::registration(), broken};
    // No file exists yet, so this only restarts the database with the broken type in second place,
    // which the message names as databases[1].
    reopen(&types);
    EXPECT_FALSE(ZQResource::borrow()->savePrototypeDatabase(""));
    EXPECT_TRUE(log.contains("ERROR: [Other] Can't write a binary database file 'content/assets.bin': Non-zero count "
                             "for a null array\n\t-> unsigned char::data\n"
                             "\t-> PrototypesDatabasePrototype::PrototypesGenericArray::databases[1]\n"));
    // A refused first save must not leave an empty or partial file behind.
    EXPECT_FALSE(temp.exists(kFile));
}
