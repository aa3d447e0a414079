// The package registry: package names, start-up from the index's volumes, new packages.
#include <gtest/gtest.h>

#include "pack_fixture.hpp"
#include "resmgr/pack_files/pack_info_manager.hpp"
#include "resmgr/zqresource.hpp"
#include "testing/log_capture.hpp"

namespace {
using meshfold::testing::LogCapture;
using meshfold::testing::PackIndexWriter;
using meshfold::testing::TempDir;
using pack_fixture::id;
using pack_fixture::wide;
using pfs::PackageIndexStatus;

TEST(PackageName, NumbersAndIds) {
    const struct {
        const char* base;
        std::uint32_t number;
        const char* name;
    } cases[] = {
        {"maps", 1, "maps_0001.pkg"},       {"maps", 4, "maps_0004.pkg"},
        {"maps", 12345, "maps_12345.pkg"},  // every digit kept
        {"packs/maps", 2, "maps_0002.pkg"}, // the file-name part only
        {"a\\b", 0, "b_0000.pkg"},
    };
    for (const auto& c : cases) {
        const auto [packageId, name] = pfs::makePackageName(c.base, c.number);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(packageId, id(c.name).value);
    }
    // Names that differ only in what normalising removes share an id.
    EXPECT_EQ(id("packs//maps_0001.pkg"), id("packs/./maps_0001.pkg"));
    EXPECT_EQ(pfs::PackInfoManager::getFileName("a/b\\c.pkg"), "c.pkg");
}

class PackRegistry : public testing::Test {
protected:
    // An index "maps.idx" in the temporary directory whose volumes are `names`; packages go to
    // the "packs" subdirectory.
    pfs::PackFileSystemIndexImpl& loadIndex(std::initializer_list<const char*> names) {
        PackIndexWriter w(pack_fixture::hashes());
        for (const char* name : names)
            w.addVolume(name);
        w.addFile("a.bin", w.volumes.empty() ? 1 : w.volumes[0].id, 0, 1);
        w.writeFile(dir_.join("maps.idx"));
        EXPECT_EQ(index_.load(wide(dir_.join("maps.idx"))), PackageIndexStatus::LOADED);
        dir_.makeDir("packs");
        return index_;
    }

    TempDir dir_;
    pfs::PackFileSystemIndexImpl index_;
};

TEST_F(PackRegistry, IndexWithoutVolumesNumbersItsFirstPackageOne) {
    pfs::PackInfoManager registry(&loadIndex({}), 536870912, "packs");
    ASSERT_TRUE(registry.init());
    EXPECT_TRUE(registry.packs().empty());
    EXPECT_EQ(registry.getLastPack(), nullptr);

    LogCapture log;
    const pfs::PackInfo* added = registry.registerNewPack();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(log.text(), "INFO: [Other] Registering new pack maps_0001.pkg\n");
    EXPECT_EQ(added->name, "maps_0001.pkg");
    EXPECT_EQ(added->id, id("maps_0001.pkg").value);
    EXPECT_EQ(added->size, 0u);
    std::string expected = dir_.join("packs/maps_0001.pkg");
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(added->path, wide(expected));
    EXPECT_TRUE(dir_.exists("packs/maps_0001.pkg"));
    EXPECT_EQ(registry.nextPackNumber(), 2u);
    EXPECT_EQ(registry.getLastPack(), added);

    // The index knows the new volume: records may now name it.
    pfs::IndexRecord record;
    record.volumeID = id("maps_0001.pkg");
    EXPECT_TRUE(index_.addRecord("new.bin", record));
}

TEST_F(PackRegistry, ThreeVolumesOpenWithTheirSizes) {
    dir_.writeFile("packs/maps_0001.pkg", "one");
    dir_.writeFile("packs/maps_0002.pkg", "second");
    dir_.writeFile("packs/maps_0003.pkg", "");
    pfs::PackInfoManager registry(&loadIndex({"maps_0001.pkg", "old/dir/maps_0002.pkg", "maps_0003.pkg"}), 0, "packs");
    ASSERT_TRUE(registry.init());
    ASSERT_EQ(registry.packs().size(), 3u);
    EXPECT_EQ(registry.packs()[0].size, 3u);
    EXPECT_EQ(registry.packs()[1].name, "maps_0002.pkg"); // directories of the name dropped
    EXPECT_EQ(registry.packs()[1].size, 6u);
    EXPECT_EQ(registry.packs()[1].id, id("old/dir/maps_0002.pkg").value); // the index's id stays
    EXPECT_EQ(registry.packs()[1].path, wide(dir_.path() + "/packs/maps_0002.pkg"));
    EXPECT_EQ(registry.nextPackNumber(), 4u);

    const std::u16string* path = registry.getPackPath(id("maps_0003.pkg").value);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(*path, wide(dir_.path() + "/packs/maps_0003.pkg"));
    EXPECT_EQ(registry.getPackPath(12345), nullptr);
    EXPECT_EQ(registry.getPackInfo(12345), nullptr);

    const pfs::PackInfo* added = registry.registerNewPack();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->name, "maps_0004.pkg");
}

TEST_F(PackRegistry, MissingPackageStopsTheStart) {
    dir_.writeFile("packs/maps_0001.pkg", "one");
    pfs::PackInfoManager registry(&loadIndex({"maps_0001.pkg", "maps_0002.pkg", "maps_0003.pkg"}), 0, "packs");
    LogCapture log;
    EXPECT_FALSE(registry.init());
    EXPECT_EQ(log.text(), "ERROR: [Other] Can't open pack " + dir_.path() + "/packs/maps_0002.pkg.\n");
    EXPECT_EQ(registry.packs().size(), 1u); // those before it stay
}

// A volume's file name is joined to the packs directory only when it is one component: a drive
// form ("v:pk") would be taken for an absolute path and opened from the current directory.
TEST_F(PackRegistry, VolumesNamedByNoComponentStopTheStart) {
    const struct {
        const char* volume;
        const char* problem;
    } cases[] = {{"v:pk", "starts with a drive"}, {"packs/..", "is '.' or '..'"}, {"a:", "starts with a drive"}};
    dir_.writeFile("v:pk", "in the current directory");
    dir_.writeFile("a:", "in the current directory");
    struct Restore {
        std::string before = ZQResource::getCurrentDirectory();
        ~Restore() { EXPECT_TRUE(ZQResource::setCurrentDirectory(before)); }
    } restore;
    ASSERT_TRUE(ZQResource::setCurrentDirectory(dir_.path()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        pfs::PackFileSystemIndexImpl index;
        PackIndexWriter w(pack_fixture::hashes());
        w.addVolume(c.volume);
        w.addFile("a.bin", w.volumes[0].id, 0, 1);
        w.writeFile(dir_.join("maps.idx"));
        ASSERT_EQ(index.load(wide(dir_.join("maps.idx"))), PackageIndexStatus::LOADED);
        pfs::PackInfoManager registry(&index, 0, "packs");
        LogCapture log;
        EXPECT_FALSE(registry.init());
        EXPECT_EQ(log.text(),
                  std::string("ERROR: [Other] Can't open pack '") + c.volume + "': its name " + c.problem + ".\n");
        EXPECT_TRUE(registry.packs().empty());
    }
}

TEST_F(PackRegistry, NewPackageThatCannotBeCreatedChangesNothing) {
    pfs::PackInfoManager registry(&loadIndex({}), 0, "missing/dir");
    EXPECT_EQ(registry.registerNewPack(), nullptr);
    EXPECT_TRUE(registry.packs().empty());
    EXPECT_EQ(registry.nextPackNumber(), 1u);
    pfs::IndexRecord record;
    record.volumeID = id("maps_0001.pkg");
    EXPECT_FALSE(index_.addRecord("new.bin", record));
}

TEST_F(PackRegistry, NewPackagePathIsInLexicalNormalForm) {
    pfs::PackInfoManager registry(&loadIndex({}), 0, "./other/../packs/.");
    const pfs::PackInfo* added = registry.registerNewPack();
    ASSERT_NE(added, nullptr);
    std::string expected = dir_.join("packs/maps_0001.pkg");
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(added->path, wide(expected));
}
// A volume whose name's bytes are not UTF-8 is refused at the start, and the look-alike package
// on disk (each bad sequence read as U+FFFD) is neither opened nor counted in its place.
TEST(PackRegistryNames, VolumeNameThatIsNotUtf8IsRefusedNotTakenForItsLookAlike) {
    const char* const kinds[] = {"\x80", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(testing::PrintToString(std::string(kind)));
        const std::string bad = std::string("maps") + kind + ".pkg";
        const std::string lookAlike = platform::toUtf8(platform::toUtf16(bad));
        ASSERT_NE(bad, lookAlike);
        TempDir dir;
        PackIndexWriter w(pack_fixture::hashes());
        w.addVolume(bad);
        w.addFile("a.bin", w.volumes[0].id, 0, 1);
        w.writeFile(dir.join("maps.idx"));
        pfs::PackFileSystemIndexImpl index;
        ASSERT_EQ(index.load(wide(dir.join("maps.idx"))), PackageIndexStatus::LOADED);
        dir.writeFile("packs/" + lookAlike, "look-alike");
        LogCapture log;
        pfs::PackInfoManager registry(&index, 0, "packs");
        EXPECT_FALSE(registry.init());
        EXPECT_TRUE(registry.packs().empty());
        EXPECT_NE(log.text().find("ERROR"), std::string::npos) << log.text();
        EXPECT_EQ(dir.readFile("packs/" + lookAlike), "look-alike");
    }
}
} // namespace
