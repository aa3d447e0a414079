// The ".idx" file: what the index writes, and how a reader refuses damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pack_fixture.hpp"
#include "red/ppa.hpp"
#include "testing/component_texts.hpp"
#include "testing/container_writer.hpp"
#include "testing/log_capture.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace pack_index_file_tests {

namespace {
using meshfold::testing::LogCapture;
using meshfold::testing::PackIndexWriter;
using meshfold::testing::putU32;
using meshfold::testing::TempDir;
using pack_fixture::id;
using pack_fixture::wide;
using pfs::PackageIndexStatus;

template <typename T>
void putAt(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <typename T>
T getAt(const std::string& bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Two files in two directories and one volume, as a writer of our own lays them out.
PackIndexWriter sampleWriter() {
    PackIndexWriter w(pack_fixture::hashes());
    w.addVolume("maps_0001.pkg");
    w.addFile("a/b/c.bin", w.volumes[0].id, 100, 30, 0x100000006, 77, 60);
    w.addFile("a/d.bin", w.volumes[0].id, 0, 100);
    return w;
}

TEST(PackIndexFile, SavedIndexHasTheHeaderAndLoadsBack) {
    TempDir dir;
    {
        pfs::PackFileSystemIndexImpl index;
        index.initPath(wide(dir.join("maps.idx")));
        index.addVolume(id("maps_0001.pkg"), "maps_0001.pkg");
        pfs::IndexRecord record;
        record.offset = 5'000'000'000; // past 4 GiB: offsets are 64-bit
        record.size = 30;
        record.unpackedSize = 60;
        record.volumeID = id("maps_0001.pkg");
        record.compressionInfo = 0x100000006;
        record.crc32 = 0xDEADBEEF;
        ASSERT_TRUE(index.addRecord("a/b/c.bin", record));
        record.offset = 0;
        ASSERT_TRUE(index.addRecord("a/d.bin", record));
        ASSERT_TRUE(index.save(".idx"));
    }
    const std::string file = dir.readFile("maps.idx");
    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(file.substr(0, 4), "ISFP");
    EXPECT_EQ(getAt<std::uint32_t>(file, 4), 0x02000000u);
    EXPECT_EQ(getAt<std::uint32_t>(file, 8), resmgr::murmurHash3_x86_32(file.data() + 16, file.size() - 16, 0));
    EXPECT_EQ(getAt<std::uint16_t>(file, 12), 64);
    EXPECT_EQ(getAt<std::uint16_t>(file, 14), 0);
    // Root, 4 resources (a, a/b, a/b/c.bin, a/d.bin) with their names, 2 file records, 1 volume.
    EXPECT_EQ(file.size(), 16u + 40 + 4 * 32 + (2 + 2 + 6 + 6) + 2 * 48 + 24 + 14);

    pfs::PackFileSystemIndexImpl loaded;
    ASSERT_EQ(loaded.load(wide(dir.join("maps.idx"))), PackageIndexStatus::LOADED);
    EXPECT_EQ(loaded.getName(), "maps");
    pfs::IndexRecord found;
    ASSERT_TRUE(loaded.getRecord("a\\b\\.\\c.bin", found)); // the same ID by another spelling
    EXPECT_EQ(found.offset, 5'000'000'000);
    EXPECT_EQ(found.size, 30);
    EXPECT_EQ(found.unpackedSize, 60);
    EXPECT_EQ(found.volumeID, id("maps_0001.pkg"));
    EXPECT_EQ(found.compressionInfo, 0x100000006u);
    EXPECT_EQ(found.crc32, 0xDEADBEEFu);
    EXPECT_EQ(loaded.getResourceType("a/b"), FileType::DIRECTORY);
    std::vector<platform::fs::PathComponent> listed;
    loaded.dir("a", listed);
    std::vector<std::string> names = meshfold::testing::texts(listed);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "d.bin"}));
    EXPECT_EQ(loaded.getVolumes(), (pfs::VolumeList{{"maps_0001.pkg", id("maps_0001.pkg")}}));
    EXPECT_EQ(loaded.getVolumeName(id("maps_0001.pkg")), "maps_0001.pkg");
}

TEST(PackIndexFile, ReadsAFileOfAnIndependentWriter) {
    TempDir dir;
    sampleWriter().writeFile(dir.join("maps.idx"));
    pfs::PackFileSystemIndexImpl index;
    ASSERT_EQ(index.load(wide(dir.join("maps.idx"))), PackageIndexStatus::LOADED);
    pfs::FileMetaData meta;
    ASSERT_TRUE(index.getFileMetaData("a/b/c.bin", meta));
    EXPECT_EQ(meta.size, 30u);
    EXPECT_EQ(meta.uncompressedSize, 60u);
    EXPECT_EQ(meta.compressionInfo, 0x100000006u);
    EXPECT_EQ(meta.crc32, 77u);
    std::vector<platform::fs::PathComponent> top;
    index.dir(".", top);
    EXPECT_EQ(meshfold::testing::texts(top), std::vector<std::string>{"a"});
}

struct Damage {
    const char* name;
    std::function<void(std::string& file, const PackIndexWriter::Layout& layout)> apply;
    bool resealChecksum; // set the header's checksum right after the damage
    PackageIndexStatus status;
    std::string message; // the ERROR text, "{}" standing for the path; empty for a file that loads
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedIndexFile : public testing::TestWithParam<Damage> {};

// Every damaged file is refused with its ERROR and leaves the index empty; the ones the format
// accepts load.
TEST_P(DamagedIndexFile, IsRefusedWithItsMessage) {
    const Damage& d = GetParam();
    PackIndexWriter writer = sampleWriter();
    std::string file = writer.bytes();
    d.apply(file, writer.layout());
    if (d.resealChecksum && file.size() >= 16)
        putU32(file, 8, resmgr::murmurHash3_x86_32(file.data() + 16, file.size() - 16, 0));
    TempDir dir;
    const std::string path = dir.writeFile("maps.idx", file);

    LogCapture log;
    pfs::PackFileSystemIndexImpl index;
    EXPECT_EQ(index.load(wide(path)), d.status);
    if (d.message.empty()) {
        EXPECT_EQ(log.text(), "");
        EXPECT_EQ(index.getResourceType("a/d.bin"), FileType::FILE);
        return;
    }
    std::string expected = d.message;
    expected.replace(expected.find("{}"), 2, path);
    EXPECT_EQ(log.text(), "ERROR: [Other] " + expected);
    EXPECT_EQ(index.getResourceType("a/d.bin"), FileType::NOT_FOUND);
    EXPECT_TRUE(index.getVolumes().empty());
}

constexpr std::size_t kImage = 16;
const std::string kFailed = "Failed to load index file '{}': ";
const std::string kCorrupted = "Corrupted index file '{}': ";

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedIndexFile,
    testing::Values(
        Damage{"cutInsideTheHeader", [](std::string& f, auto&) { f.resize(15); }, false, PackageIndexStatus::CORRUPTED,
               kCorrupted + "Size is too small\n"},
        Damage{"empty", [](std::string& f, auto&) { f.clear(); }, false, PackageIndexStatus::CORRUPTED,
               kCorrupted + "Size is too small\n"},
        Damage{"badMagic", [](std::string& f, auto&) { f[0] = 'X'; }, false, PackageIndexStatus::CORRUPTED,
               kCorrupted + "Mismatching magic\n"},
        Damage{"otherVersionBeforeEndianness",
               [](std::string& f, auto&) {
                   putU32(f, 4, 0x01000000);
                   f[14] = 1;
                   f[8] ^= 1;
               },
               false, PackageIndexStatus::INVALID_VERSION, "Found index with invalid version: {}\n."},
        Damage{"endiannessNotVersion", [](std::string& f, auto&) { f[15] = 1; }, false, PackageIndexStatus::CORRUPTED,
               kCorrupted + "Mismatching endianess\n"},
        Damage{"badChecksum", [](std::string& f, auto&) { f[8] ^= 1; }, false, PackageIndexStatus::CORRUPTED,
               kCorrupted + "Mismatching checksum\n"},
        Damage{"cutAfterTheHeader", [](std::string& f, auto&) { f.resize(f.size() - 3); }, false,
               PackageIndexStatus::CORRUPTED, kCorrupted + "Mismatching checksum\n"},
        Damage{"anyBitness", [](std::string& f, auto&) { f[12] = 32; }, false, PackageIndexStatus::LOADED, ""},
        Damage{"trailingBytesUnderTheChecksum", [](std::string& f, auto&) { f += "tail"; }, true,
               PackageIndexStatus::LOADED, ""},
        Damage{"imageShorterThanItsRoot", [](std::string& f, auto&) { f.resize(kImage + 39); }, true,
               PackageIndexStatus::CORRUPTED, kFailed + "Image is smaller than its root record\n\n"},
        Damage{"countOfTwoToThe31", [](std::string& f, auto&) { putAt<std::uint32_t>(f, kImage + 4, 0x80000002u); },
               true, PackageIndexStatus::CORRUPTED, kFailed + "Negative or zero count on non-zero array\n\n"},
        Damage{"arrayEndingBeyondTheBlock", [](std::string& f, auto&) { putAt<std::uint32_t>(f, kImage + 8, 100u); },
               true, PackageIndexStatus::CORRUPTED, kFailed + "Pointer is referencing outside of bounds\n\n"},
        Damage{"negativeOffset", [](std::string& f, auto&) { putAt<std::int64_t>(f, kImage + 24, -8); }, true,
               PackageIndexStatus::CORRUPTED, kFailed + "Pointer is referencing outside of bounds\n\n"},
        Damage{"offsetBeyondTheBlock",
               [](std::string& f, auto&) { putAt<std::int64_t>(f, kImage + 32, std::int64_t{1} << 40); }, true,
               PackageIndexStatus::CORRUPTED, kFailed + "Pointer is referencing outside of bounds\n\n"},
        Damage{"zeroCountWithAnOffset", [](std::string& f, auto&) { putAt<std::uint32_t>(f, kImage + 8, 0u); }, true,
               PackageIndexStatus::CORRUPTED, kFailed + "Zero count for a non-null array\n\n"},
        Damage{"nameWithoutText",
               [](std::string& f, const PackIndexWriter::Layout& l) {
                   const std::size_t second = kImage + l.resources + 32;
                   putAt<std::uint32_t>(f, second, 3u);
                   putAt<std::int64_t>(f, second + 8, 0);
               },
               true, PackageIndexStatus::CORRUPTED,
               kFailed + "Non-zero count for a null array\n\t-> red::types::String::name\n\t-> "
                         "pfs::ResourcePrototype::resources[1]\n\n"},
        Damage{"volumeNameEndingBeyondTheBlock",
               [](std::string& f, const PackIndexWriter::Layout& l) {
                   putAt<std::uint32_t>(f, kImage + l.volumes, 4096u);
               },
               true, PackageIndexStatus::CORRUPTED,
               kFailed + "Pointer is referencing outside of bounds\n\t-> red::types::String::name\n\t-> "
                         "pfs::VolumePrototype::volumes[0]\n\n"},
        Damage{"arraysOverlapping",
               [](std::string& f, const PackIndexWriter::Layout& l) {
                   putAt<std::int64_t>(f, kImage + 24, static_cast<std::int64_t>(l.resources));
               },
               true, PackageIndexStatus::CORRUPTED, kFailed + "Array overlaps another part of the image\n\n"}));

// A resource is named by one path component: any other name would lead a walker that joins it
// to its directory's path somewhere else, possibly outside every mount.
TEST(PackIndexFile, EntryNamesThatAreNoPathComponentRefuseTheFile) {
    const struct {
        std::string name;
        const char* problem;
    } cases[] = {
        {"/abs/path", "holds a separator"},
        {"..", "is '.' or '..'"},
        {".", "is '.' or '..'"},
        {"", "is empty"},
        {"a/b", "holds a separator"},
        {"a\\b", "holds a separator"},
        {std::string("a\0b", 3), "holds a NUL"},
        {std::string(256, 'n'), "is longer than 255 bytes"},
        {"b:s.txt", "starts with a drive"},
        {"a:", "starts with a drive"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        PackIndexWriter writer = sampleWriter();
        writer.resources.push_back({c.name, id(c.name).value, id("a").value});
        const std::string path = dir.writeFile("maps.idx", writer.bytes());
        LogCapture log;
        pfs::PackFileSystemIndexImpl index;
        EXPECT_EQ(index.load(wide(path)), PackageIndexStatus::CORRUPTED);
        EXPECT_EQ(log.text(), "ERROR: [Other] Corrupted index file '" + path + "': the name '" + c.name.substr(0, 255) +
                                  "' of entry " + std::to_string(writer.resources.size() - 1) + " " + c.problem + "\n");
        EXPECT_EQ(index.getResourceType("a/d.bin"), FileType::NOT_FOUND);
    }
    // The longest name accepted.
    PackIndexWriter writer = sampleWriter();
    writer.addFile(std::string(255, 'n'), writer.volumes[0].id, 0, 1);
    pfs::PackFileSystemIndexImpl index;
    EXPECT_EQ(index.load(wide(dir.writeFile("long.idx", writer.bytes()))), PackageIndexStatus::LOADED);
}

TEST(PackIndexFile, CheckHeaderNamesTheFirstProblem) {
    std::string file = sampleWriter().bytes();
    EXPECT_FALSE(pfs::checkHeader(file.data(), file.size()).has_value());
    file[15] = 1;
    const auto problem = pfs::checkHeader(file.data(), file.size());
    ASSERT_TRUE(problem.has_value());
    EXPECT_FALSE(problem->otherVersion);
    EXPECT_STREQ(problem->reason, "Mismatching endianess");
}

TEST(PackIndexFile, MissingFileIsNotFoundWithoutAMessage) {
    TempDir dir;
    LogCapture log;
    pfs::PackFileSystemIndexImpl index;
    EXPECT_EQ(index.load(wide(dir.join("none.idx"))), PackageIndexStatus::NOT_FOUND);
    EXPECT_EQ(log.text(), "");
}
} // namespace

} // namespace pack_index_file_tests
