// The pack index: building its tree from records, look-ups by path, loading directories of
// index files and the refusals of save.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pack_fixture.hpp"
#include "testing/component_texts.hpp"
#include "testing/log_capture.hpp"

namespace {
using meshfold::testing::LogCapture;
using meshfold::testing::PackIndexWriter;
using meshfold::testing::TempDir;
using pack_fixture::id;
using pack_fixture::wide;
using pfs::PackageIndexStatus;
using pfs::PackFileSystemIndexImpl;

const ResourceID kVolume = id("maps_0001.pkg");

// The unpacked size is twice the stored one so that a mix-up of the two fields shows: recordAt(7,
// 10) gives size 10 and unpackedSize 20. The record names kVolume, so an index must have been
// given that volume before addRecord accepts it.
pfs::IndexRecord recordAt(std::int64_t offset, std::int64_t size = 10) {
    pfs::IndexRecord record;
    record.offset = offset;
    record.size = size;
    record.unpackedSize = size * 2;
    record.volumeID = kVolume;
    record.crc32 = 0xC0FFEE;
    return record;
}

// Besides returning the names, this expects dir() to answer true, so a use with an unknown path
// also states that such a listing succeeds and is empty.
std::vector<std::string> dirOf(const pfs::IPackFileSystemIndex& index, std::string_view path) {
    std::vector<platform::fs::PathComponent> names;
    EXPECT_TRUE(index.dir(path, names));
    return meshfold::testing::texts(names);
}

class PackIndexTest : public testing::Test {
protected:
    // The volume has to be known before a test adds records, because addRecord refuses a record
    // whose volume ID was not added.
    void SetUp() override { index_.addVolume(kVolume, "maps_0001.pkg"); }
    PackFileSystemIndexImpl index_;
};

TEST_F(PackIndexTest, AddingAFileEntersEveryDirectoryOnItsPath) {
    ASSERT_TRUE(index_.addRecord("a/b/c.bin", recordAt(0)));
    EXPECT_EQ(dirOf(index_, "."), std::vector<std::string>{"a"});
    EXPECT_EQ(dirOf(index_, ""), std::vector<std::string>{"a"});
    EXPECT_EQ(dirOf(index_, "a"), std::vector<std::string>{"b"});
    EXPECT_EQ(dirOf(index_, "a/b"), std::vector<std::string>{"c.bin"});

    // A second file in a known directory adds just its leaf: "a/b" now lists two names while "a"
    // still lists "b" once.
    ASSERT_TRUE(index_.addRecord("a/b/d.bin", recordAt(10)));
    EXPECT_EQ(dirOf(index_, "a/b"), (std::vector<std::string>{"c.bin", "d.bin"}));
    EXPECT_EQ(dirOf(index_, "a"), std::vector<std::string>{"b"});
    // An unknown directory is an empty listing and not a failure, since dirOf expects true from
    // dir().
    EXPECT_TRUE(dirOf(index_, "unknown").empty());
}

TEST_F(PackIndexTest, ResourceTypesByPath) {
    ASSERT_TRUE(index_.addRecord("a/b/c.bin", recordAt(0)));
    // Look-ups clean the path first: backslashes, doubled slashes, "." and ".." all lead to the
    // same file, and "a/./x/../b/c.bin" resolves although no "x" exists. Letter case and a leading
    // slash still count, so "A/b/c.bin" and "/a/b/c.bin" miss. The top level has no type under ""
    // or ".", even though dir() lists it under both.
    const struct {
        const char* path;
        FileType type;
    } cases[] = {
        {"a/b/c.bin", FileType::FILE},  {"a\\b\\c.bin", FileType::FILE},    {"a/./x/../b/c.bin", FileType::FILE},
        {"a//b/c.bin", FileType::FILE}, {"A/b/c.bin", FileType::NOT_FOUND}, {"/a/b/c.bin", FileType::NOT_FOUND},
        {"a/b", FileType::DIRECTORY},   {"a", FileType::DIRECTORY},         {"", FileType::NOT_FOUND},
        {".", FileType::NOT_FOUND},     {"a/b/c", FileType::NOT_FOUND},
    };
    for (const auto& c : cases)
        EXPECT_EQ(index_.getResourceType(c.path), c.type) << c.path;
}

TEST_F(PackIndexTest, RecordsAndMetadataOfAFile) {
    ASSERT_TRUE(index_.addRecord("a/c.bin", recordAt(7, 10)));
    pfs::IndexRecord record;
    ASSERT_TRUE(index_.getRecord("a/c.bin", record));
    EXPECT_EQ(record.offset, 7);
    EXPECT_EQ(record.size, 10);
    EXPECT_EQ(record.unpackedSize, 20);
    EXPECT_EQ(record.volumeID, kVolume);
    EXPECT_EQ(record.crc32, 0xC0FFEEu);

    // The fields are filled beforehand to tell what the call writes from what it leaves alone:
    // created goes from 5 to 0, while modified and flags keep 99 and 3.
    FileInfoEx info;
    info.modified = 99;
    info.created = 5;
    info.flags = 3;
    ASSERT_TRUE(index_.getFileInfoEx("a/c.bin", info));
    // The size reported is the unpacked one, 20, and not the 10 bytes stored in the volume.
    EXPECT_EQ(info.size, 20u);
    EXPECT_EQ(info.created, 0u);
    EXPECT_EQ(info.accessed, 0u);
    EXPECT_EQ(info.modified, 99u); // left as passed
    EXPECT_EQ(info.flags, 3u);
    EXPECT_EQ(info.crc32, 0xC0FFEEu);

    // Four different values make a swap of two fields visible when the metadata is read back.
    pfs::FileMetaData meta{1, 2, 3, 4};
    ASSERT_TRUE(index_.setFileMetaData("a/c.bin", meta));
    pfs::FileMetaData read;
    ASSERT_TRUE(index_.getFileMetaData("a/c.bin", read));
    EXPECT_EQ(read.crc32, 1u);
    EXPECT_EQ(read.uncompressedSize, 2u);
    EXPECT_EQ(read.compressionInfo, 3u);
    EXPECT_EQ(read.size, 4u);

    // Paths without a file record leave the outputs untouched.
    pfs::IndexRecord untouched = recordAt(55);
    // "a" is in the tree, but as a directory it has no record, so it fails just as an unknown path
    // does.
    EXPECT_FALSE(index_.getRecord("a", untouched));
    EXPECT_EQ(untouched.offset, 55);
    EXPECT_FALSE(index_.getFileMetaData("missing", read));
    EXPECT_FALSE(index_.setFileMetaData("missing", meta));
    EXPECT_FALSE(index_.getFileInfo("missing", info));
}

TEST_F(PackIndexTest, AddRecordRefusals) {
    LogCapture log;
    // The refusal for an unknown volume is silent, unlike the one for a duplicate path below, so
    // the false result is the caller's sole sign of it. The path does not enter the tree either.
    pfs::IndexRecord unknownVolume = recordAt(0);
    unknownVolume.volumeID = id("other.pkg");
    EXPECT_FALSE(index_.addRecord("x.bin", unknownVolume));
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(index_.getResourceType("x.bin"), FileType::NOT_FOUND);

    ASSERT_TRUE(index_.addRecord("a/c.bin", recordAt(0)));
    // The backslash spelling resolves to the file already added, so it is a duplicate. The message
    // quotes the path as it was passed, and the first record stays: its offset is still 0 and not
    // 99.
    EXPECT_FALSE(index_.addRecord("a\\c.bin", recordAt(99)));
    EXPECT_EQ(log.text(), "ERROR: [Other] File a\\c.bin is already in PFS index.\n");
    pfs::IndexRecord record;
    ASSERT_TRUE(index_.getRecord("a/c.bin", record));
    EXPECT_EQ(record.offset, 0);
}

// Removal drops the record but keeps the resource in the tree. A second removal therefore finds
// nothing to remove, the type falls back to DIRECTORY, and the parent goes on listing the name.
TEST_F(PackIndexTest, RemovedFileReadsAsADirectory) {
    ASSERT_TRUE(index_.addRecord("a/b/c.bin", recordAt(0)));
    EXPECT_TRUE(index_.removeRecord("a/b/c.bin"));
    EXPECT_FALSE(index_.removeRecord("a/b/c.bin"));
    EXPECT_EQ(index_.getResourceType("a/b/c.bin"), FileType::DIRECTORY);
    EXPECT_EQ(dirOf(index_, "a/b"), std::vector<std::string>{"c.bin"});
}

TEST_F(PackIndexTest, DirectoryWithRecordsJoinsThePath) {
    ASSERT_TRUE(index_.addRecord("top.bin", recordAt(3)));
    ASSERT_TRUE(index_.addRecord("dir/inner.bin", recordAt(4)));
    // Each name comes with the record found by joining it to the path passed to dir(). The entries
    // appear here in the order they were added, which the indexed checks below depend on.
    std::vector<std::pair<platform::fs::PathComponent, pfs::IndexRecord>> entries;
    index_.dir(".", entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first.text(), "top.bin");
    EXPECT_EQ(entries[0].second.offset, 3);
    EXPECT_EQ(entries[1].first.text(), "dir");
    EXPECT_EQ(entries[1].second.size, 0); // a directory has no record

    // The top level as the empty path joins to "/top.bin", another resource.
    entries.clear();
    index_.dir("", entries);
    ASSERT_EQ(entries.size(), 2u);
    // recordAt gave "top.bin" a size of 10, so 0 means the joined path found no record and the
    // entry kept an empty one.
    EXPECT_EQ(entries[0].second.size, 0);
}

TEST_F(PackIndexTest, SaveRefusals) {
    TempDir dir;
    LogCapture log;
    // This index has neither volumes nor records. The name in the message, "empty", comes from
    // initPath, which drops the directory and the extension.
    PackFileSystemIndexImpl empty;
    empty.initPath(wide(dir.join("empty.idx")));
    EXPECT_FALSE(empty.save(".idx"));
    EXPECT_EQ(log.text(), "ERROR: [Other] Could not save empty index empty.\n");
    EXPECT_FALSE(dir.exists("empty.idx"));

    log.clear();
    index_.initPath(wide(dir.join("maps.idx")));
    ASSERT_TRUE(index_.addRecord("a.bin", recordAt(0)));
    ASSERT_TRUE(index_.save(".idx"));
    // A load brings in one root and a successful save adds another. The first save of the loaded
    // index therefore passes with one root present, and the second meets two and is refused.
    PackFileSystemIndexImpl loaded;
    ASSERT_EQ(loaded.load(wide(dir.join("maps.idx"))), PackageIndexStatus::LOADED);
    EXPECT_TRUE(loaded.save(".idx"));
    EXPECT_FALSE(loaded.save(".idx")); // the first save's root counts with the loaded one
    EXPECT_EQ(log.text(), "ERROR: [Other] Can't save more than one prototype.\n");

    log.clear();
    PackFileSystemIndexImpl unwritable;
    unwritable.addVolume(kVolume, "maps_0001.pkg");
    ASSERT_TRUE(unwritable.addRecord("a.bin", recordAt(0)));
    // No directory "missing" was made, so the file cannot be opened for writing. The log was
    // cleared above, which lets the whole text be compared with this one error.
    unwritable.initPath(wide(dir.join("missing/maps.idx")));
    EXPECT_FALSE(unwritable.save(".idx"));
    EXPECT_EQ(log.text(), "ERROR: [Other] Can't write index file '" + dir.join("missing/maps.idx") + "'\n");
}

// A save writes only an index its own load accepts: a record whose path makes an entry named by
// no single component (a drive form) is refused with an ERROR naming it, and no file is left.
TEST_F(PackIndexTest, AnIndexItsLoadWouldRefuseIsNotWritten) {
    TempDir dir;
    LogCapture log;
    for (const char* path : {"boxes/c:leaf.bin", "C:/game/a.bin"}) {
        SCOPED_TRACE(path);
        // The log is searched and not compared as a whole, so it is cleared to keep the first
        // path's message from satisfying the check for the second.
        log.clear();
        PackFileSystemIndexImpl index;
        index.addVolume(kVolume, "maps_0001.pkg");
        // addRecord takes these paths without complaint; the check of the names happens in save.
        ASSERT_TRUE(index.addRecord(path, recordAt(0)));
        index.initPath(wide(dir.join("drive.idx")));
        EXPECT_FALSE(index.save(".idx"));
        EXPECT_TRUE(log.contains("ERROR: [Other] Can't write index file '" + dir.join("drive.idx") +
                                 "': it would not load back: the name '"));
        EXPECT_FALSE(dir.exists("drive.idx"));
    }
}

// A save whose file cannot be written changes nothing: its root does not join the index, so its
// volumes are not listed and a later save (of a loaded index too) is not refused for it.
TEST_F(PackIndexTest, AFailedSaveLeavesTheIndexAsItWas) {
    TempDir dir;
    LogCapture log;
    index_.addVolume(kVolume, "maps_0001.pkg");
    ASSERT_TRUE(index_.addRecord("a.bin", recordAt(0)));
    // The second round matters: had the first failed save left its root behind, the next one would
    // be refused for a second prototype or would list the volume.
    for (int i = 0; i < 2; ++i) {
        index_.initPath(wide(dir.join("missing/maps.idx")));
        EXPECT_FALSE(index_.save(".idx"));
        EXPECT_TRUE(index_.getVolumes().empty());
    }
    // initPath may be called again to send the same index elsewhere. This first successful save is
    // what makes the volume appear in the list.
    index_.initPath(wide(dir.join("maps.idx")));
    ASSERT_TRUE(index_.save(".idx"));
    EXPECT_EQ(index_.getVolumes(), (pfs::VolumeList{{"maps_0001.pkg", kVolume}}));

    PackFileSystemIndexImpl loaded;
    ASSERT_EQ(loaded.load(wide(dir.join("maps.idx"))), PackageIndexStatus::LOADED);
    // The loaded index already holds one root. If the failed save added its own, the save to
    // "again.idx" below would count two and be refused; the volume list, still one entry, shows
    // that it did not.
    loaded.initPath(wide(dir.join("missing/maps.idx")));
    EXPECT_FALSE(loaded.save(".idx"));
    EXPECT_EQ(loaded.getVolumes(), (pfs::VolumeList{{"maps_0001.pkg", kVolume}}));
    loaded.initPath(wide(dir.join("again.idx")));
    EXPECT_TRUE(loaded.save(".idx"));
    EXPECT_FALSE(log.contains("Can't save more than one prototype")) << log.text();
}

// A second addVolume of an ID keeps the first name; volumes reach the list through a saved root.
TEST_F(PackIndexTest, VolumesAppearAfterSave) {
    TempDir dir;
    // SetUp has already added this ID. The call still answers true, but the name saved and listed
    // below is the first one, "maps_0001.pkg".
    EXPECT_TRUE(index_.addVolume(kVolume, "renamed.pkg"));
    ASSERT_TRUE(index_.addRecord("a.bin", recordAt(0)));
    EXPECT_TRUE(index_.getVolumes().empty());
    index_.initPath(wide(dir.join("maps.idx")));
    ASSERT_TRUE(index_.save(".idx"));
    EXPECT_EQ(index_.getVolumes(), (pfs::VolumeList{{"maps_0001.pkg", kVolume}}));
    // An unknown ID yields an empty name and no error.
    EXPECT_EQ(index_.getVolumeName(id("none")), "");
}

TEST(PackIndexPaths, NameAndDirectoryOfAnIndexFile) {
    // The name loses just its last extension, so "maps.v2.idx" gives "maps.v2", and a name without
    // one stays whole. The directory comes out with forward slashes and a closing slash, or as "."
    // when the path has none.
    const struct {
        const char16_t* path;
        const char* name;
        const char16_t* directory;
    } cases[] = {
        {u"C:\\packs\\system.idx", "system", u"C:/packs/"},
        {u"system.idx", "system", u"."},
        {u"/data/maps.v2.idx", "maps.v2", u"/data/"},
        {u"dir/name", "name", u"dir/"},
        {u"dir/sub/  ", "  ", u"dir/sub/"}, // trailing spaces ignored for the directory
    };
    for (const auto& c : cases) {
        PackFileSystemIndexImpl index;
        index.initPath(c.path);
        EXPECT_EQ(index.getName(), c.name);
        EXPECT_EQ(index.getPath(), c.directory);
    }
    // The helper leaves an empty path empty, whereas initPath turns a missing directory into ".".
    EXPECT_EQ(pfs::toDirectoryForm(u""), u"");
    EXPECT_EQ(pfs::toDirectoryForm(u"a\\b"), u"a/b/");
    EXPECT_EQ(pfs::fileNamePart(u"a\\b/c"), u"c");
}

class PackIndexDirectory : public testing::Test {
protected:
    // Builds an index of one volume and one ten-byte file. The offset serves as a mark: after
    // several indexes are merged, it tells which of them a record came from.
    PackIndexWriter writer(std::string_view file, std::uint64_t offset) {
        PackIndexWriter w(pack_fixture::hashes());
        w.addVolume("maps_0001.pkg");
        w.addFile(file, w.volumes[0].id, offset, 10);
        return w;
    }
    // Takes a copy of the writer's bytes and changes one in the part that load checks for the
    // version; the rest stays a well-formed index, so the answer is INVALID_VERSION and not
    // CORRUPTED.
    std::string foreignVersion(PackIndexWriter w) {
        std::string bytes = w.bytes();
        bytes[7] = 1;
        return bytes;
    }
    TempDir dir_;
};

TEST_F(PackIndexDirectory, LoadsEveryIndexFileOfTheDirectory) {
    writer("shared/one.bin", 1).writeFile(dir_.join("a.idx"));
    writer("shared/two.bin", 2).writeFile(dir_.join("b.idx"));
    writer("shared/one.bin", 3).writeFile(dir_.join("c.idx")); // loaded last: its record wins
    dir_.writeFile(".idx", "not an index");                    // no extension by the rule
    dir_.writeFile("notes.txt", "not an index");
    // An index of another version is passed over when others load, so the status is still LOADED
    // and "old.bin" stays unknown. Alone in a directory it gives INVALID_VERSION, as Statuses
    // shows.
    dir_.writeFile("old.idx", foreignVersion(writer("old.bin", 0)));

    PackFileSystemIndexImpl index;
    ASSERT_EQ(index.load(wide(dir_.path())), PackageIndexStatus::LOADED);
    // For a directory, the path is kept as given and the name is empty, as no single file stands
    // for the index.
    EXPECT_EQ(index.getPath(), wide(dir_.path()));
    EXPECT_EQ(index.getName(), "");
    pfs::IndexRecord record;
    ASSERT_TRUE(index.getRecord("shared/one.bin", record));
    EXPECT_EQ(record.offset, 3);
    EXPECT_EQ(dirOf(index, "shared"), (std::vector<std::string>{"one.bin", "two.bin"}));
    EXPECT_EQ(dirOf(index, "."), std::vector<std::string>{"shared"});
    EXPECT_EQ(index.getResourceType("old.bin"), FileType::NOT_FOUND);
    // The three indexes name the same volume, yet the list has three entries: volumes are gathered
    // per loaded root and not merged by ID.
    EXPECT_EQ(index.getVolumes().size(), 3u);

    LogCapture log;
    EXPECT_FALSE(index.save(".idx"));
    EXPECT_EQ(log.text(), "ERROR: [Other] Can't save more than one prototype.\n");
}

// An index file is joined to the directory only by a name that is one component: "..\\x.idx"
// would be read back as the index beside the directory.
TEST_F(PackIndexDirectory, IndexFilesNamedByNoComponentArePassedOver) {
    writer("outside.bin", 0).writeFile(dir_.join("x.idx"));
    dir_.makeDir("d");
    // Where a backslash is an ordinary character in file names, this makes a file inside "d" whose
    // name is "..\\x.idx". Read with the backslash as a separator, the same text would lead to the
    // "x.idx" written above.
    writer("inside.bin", 0).writeFile(dir_.join("d/..\\x.idx"));
    LogCapture log;
    PackFileSystemIndexImpl index;
    // The only index file is skipped, so the answer is the same as for a directory without any.
    EXPECT_EQ(index.load(wide(dir_.join("d"))), PackageIndexStatus::NOT_FOUND);
    EXPECT_EQ(index.getResourceType("outside.bin"), FileType::NOT_FOUND);
    EXPECT_EQ(log.text(), "WARNING: [Other] Skipping the index file '..\\x.idx' of '" + dir_.join("d") +
                              "': its name holds a separator\n");
}

TEST_F(PackIndexDirectory, Statuses) {
    // fill receives a fresh directory for its case, not the fixture's dir_; the lambdas capture
    // this just to reach writer and foreignVersion.
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> fill;
        PackageIndexStatus status;
    };
    const Case cases[] = {
        {"noIndexFiles", [](const TempDir& d) { d.writeFile("x.txt", ""); }, PackageIndexStatus::NOT_FOUND},
        {"onlyAnotherVersion", [this](const TempDir& d) { d.writeFile("old.idx", foreignVersion(writer("a.bin", 0))); },
         PackageIndexStatus::INVALID_VERSION},
        {"oneCorrupted",
         [this](const TempDir& d) {
             writer("a.bin", 0).writeFile(d.join("a.idx"));
             d.writeFile("b.idx", "ISFP broken");
         },
         PackageIndexStatus::CORRUPTED},
        {"directoryNamedLikeAnIndex",
         [this](const TempDir& d) {
             // A directory whose name ends like an index file fails the whole load, although
             // "a.idx" beside it is good.
             writer("a.bin", 0).writeFile(d.join("a.idx"));
             d.makeDir("b.idx");
         },
         PackageIndexStatus::NOT_FOUND},
    };
    for (const Case& c : cases) {
        TempDir dir;
        c.fill(dir);
        PackFileSystemIndexImpl index;
        EXPECT_EQ(index.load(wide(dir.path())), c.status) << c.name;
        // Loading a directory is all or nothing on these failures: even where a good "a.idx" lies
        // beside the bad entry, none of its files can be found afterwards.
        EXPECT_EQ(index.getResourceType("a.bin"), FileType::NOT_FOUND) << c.name;
    }
    PackFileSystemIndexImpl index;
    EXPECT_EQ(index.load(wide(dir_.join("nothing/here"))), PackageIndexStatus::NOT_FOUND);
}
} // namespace
