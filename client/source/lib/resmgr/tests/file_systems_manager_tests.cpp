#include "resmgr/file_systems_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "resmgr/win_file_system.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "xml_test_support.hpp"

namespace {
using meshfold::testing::literalPattern;
using meshfold::testing::LogCapture;
using meshfold::testing::logToStandardError;
using meshfold::testing::TempDir;

SmartPointer<FileSystemsManager> makeManager() {
    return SmartPointer<FileSystemsManager>(new FileSystemsManager(NativeFileSystem::create("", false, false)));
}

IFileSystemPtr directory(const std::string& path, bool readOnly = false, bool realmSpecific = false) {
    SmartPointer<WinFileSystem> fs(new WinFileSystem(path, realmSpecific));
    fs->setReadOnly(readOnly);
    fs->setMountPath(path);
    return fs;
}

std::vector<int32_t> idsInOrder(const FileSystemsManager& manager) {
    const FileSystemsManager::Mounts mounts = manager.mounts();
    std::vector<int32_t> ids;
    for (size_t i = 0; i < mounts.count(); ++i)
        ids.push_back(mounts.idAt(i));
    return ids;
}

// An id that names no mount of the manager finds no file system and unmounts nothing: both are
// refused with an ERROR.
void expectNamesNoMount(FileSystemsManager& manager, int32_t id) {
    const std::vector<std::string> known = manager.knownPaths();
    LogCapture log;
    EXPECT_FALSE(manager.getFileSystem(id));
    manager.removeFileSystem(id);
    EXPECT_EQ(manager.knownPaths(), known);
    EXPECT_EQ(log.lines().size(), 2u);
    for (const std::string& line : log.lines())
        EXPECT_TRUE(line.starts_with("ERROR: [Other] ")) << line;
}

TEST(FileSystemsManager, MountsDirectoriesAndRefusesDuplicates) {
    TempDir dir;
    dir.makeDir("a");
    SmartPointer<FileSystemsManager> manager = makeManager();
    LogCapture log;
    const int32_t id = manager->addFileSystem(dir.join("a"));
    EXPECT_GT(id, 0);
    EXPECT_EQ(manager->addFileSystem(dir.join("a") + "/"), -1);
    EXPECT_EQ(manager->addFileSystem(dir.join("a") + "\\"), -1);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"INFO: [Other] Invalid path '" + dir.join("a") + "': duplicate entry\n",
                                        "INFO: [Other] Invalid path '" + dir.join("a") + "': duplicate entry\n"}));
    EXPECT_EQ(manager->knownPaths(), std::vector<std::string>{dir.join("a")});
    EXPECT_EQ(manager->getDefaultPath(), dir.join("a"));
    EXPECT_EQ(manager->getFileSystem(id)->mountPath(), dir.join("a"));
}

TEST(FileSystemsManager, RefusedPathsAndTypesGiveMinusOneWithAnError) {
    TempDir dir;
    SmartPointer<FileSystemsManager> manager = makeManager();
    struct Case {
        const char* what;
        std::string path;
        const char* type;
        std::string message;
    };
    const Case cases[] = {
        {"empty", "", "WIN", "ERROR: [Other] No empty path is allowed. Use '.' as a 'current directory'\n"},
        {"bad drive", "%:/x", "WIN", "ERROR: [Other] Invalid path '%:/x': the drive letter is not a letter\n"},
        {"unknown type", dir.path(), "ZIP",
         "ERROR: [Other] Invalid path '" + dir.path() + "': unknown mount type 'ZIP'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        bool tolerated = false;
        EXPECT_EQ(manager->addFilesystemInternal(c.path, c.type, tolerated, nullptr, "", "", "", false, false, false),
                  -1);
        EXPECT_FALSE(tolerated);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.message});
    }
    // A directory without a pack index: no file system, and no message of the mount's own.
    LogCapture log;
    EXPECT_EQ(manager->addPackFileSystem(dir.path()), -1);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(manager->fileSystemCount(), 0u);
    EXPECT_TRUE(manager->knownPaths().empty());
}

TEST(FileSystemsManager, RelativePathsAreStandardisedAgainstTheBaseAndCreatedWhenAsked) {
    TempDir dir;
    SmartPointer<FileSystemsManager> manager = makeManager();
    bool tolerated = false;
    const int32_t id = manager->addFilesystemInternal("x/../made/deep", "WIN", tolerated, nullptr, dir.path() + "/", "",
                                                      "", false, true, false);
    ASSERT_GT(id, 0);
    EXPECT_EQ(manager->getFileSystem(id)->mountPath(), dir.join("made/deep"));
    EXPECT_TRUE(dir.exists("made/deep"));
    // An absolute path keeps its ".." components.
    EXPECT_EQ(manager->addFileSystem(dir.path() + "/made/../made"), id + 1);
    EXPECT_EQ(manager->knownPaths(), (std::vector<std::string>{dir.join("made/deep"), dir.path() + "/made/../made"}));
}

TEST(FileSystemsManager, TheLastMountTakesARemovedPlaceUnderANewId) {
    TempDir dir;
    SmartPointer<FileSystemsManager> manager = makeManager();
    std::vector<int32_t> ids;
    for (const char* name : {"one", "two", "three"})
        ids.push_back(manager->insertFileSystemInternal(directory(dir.join(name), true), "", "", false));
    EXPECT_EQ(idsInOrder(*manager), ids);
    manager->removeFileSystem(ids[0]);
    EXPECT_EQ(idsInOrder(*manager), (std::vector<int32_t>{ids[2], ids[1]}));
    EXPECT_EQ(manager->knownPaths(), (std::vector<std::string>{dir.join("three"), dir.join("two")}));
    const int32_t fourth = manager->insertFileSystemInternal(directory(dir.join("four"), true), "", "", false);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), fourth), 0);
    EXPECT_EQ(idsInOrder(*manager), (std::vector<int32_t>{ids[2], ids[1], fourth}));
}

// An id kept past the end of its mount, by an unmount or by a configuration that releases every
// mount, reaches no later mount: ids are never handed out twice, and the stale id is refused with
// an ERROR, untouched (no file system, nothing unmounted).
TEST(FileSystemsManager, AnIdKeptPastItsMountReachesNoOtherMount) {
    struct Case {
        const char* what;
        std::function<void(FileSystemsManager&, int32_t)> end;
    };
    const Case cases[] = {
        {"unmounted", [](FileSystemsManager& manager, int32_t id) { manager.removeFileSystem(id); }},
        {"configuration loaded",
         [](FileSystemsManager& manager, int32_t) {
             ASSERT_TRUE(manager.loadConfig(resmgr_test::parseXml("<root><Paths></Paths></root>"), "/", ""));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SmartPointer<FileSystemsManager> manager = makeManager();
        ASSERT_GT(manager->insertFileSystemInternal(directory(dir.join("kept"), true), "", "", false), 0);
        const int32_t stale = manager->insertFileSystemInternal(directory(dir.join("old"), true), "", "", false);
        ASSERT_GT(stale, 0);
        c.end(*manager, stale);
        std::vector<int32_t> later;
        for (const char* name : {"new", "newer"})
            later.push_back(manager->insertFileSystemInternal(directory(dir.join(name), true), "", "", false));
        EXPECT_EQ(std::count(later.begin(), later.end(), stale), 0);
        expectNamesNoMount(*manager, stale);
    }
}

// An id handed out by another manager, live or ended before this one was made, names no mount
// here: it finds no file system and unmounts nothing, refused with an ERROR as a stale id is.
TEST(FileSystemsManager, AnIdOfAnotherManagerReachesNoMountHere) {
    struct Case {
        const char* other;
        bool endsFirst;
    };
    const Case cases[] = {{"live beside this one", false}, {"ended before this one was made", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other);
        TempDir dir;
        SmartPointer<FileSystemsManager> other = makeManager();
        const int32_t foreign = other->insertFileSystemInternal(directory(dir.join("other"), true), "", "", false);
        ASSERT_GT(foreign, 0);
        if (c.endsFirst)
            other = nullptr;
        SmartPointer<FileSystemsManager> manager = makeManager();
        for (const char* name : {"mine", "more"})
            ASSERT_GT(manager->insertFileSystemInternal(directory(dir.join(name), true), "", "", false), 0);
        expectNamesNoMount(*manager, foreign);
    }
}

// An id that names no mount (what a refused mount answered, 0, one never handed out) is refused
// with an ERROR whether or not a default is mounted: -1 also means "no default", and is no id.
TEST(FileSystemsManager, RemovingAnIdThatNamesNoMountIsRefusedWithOrWithoutADefault) {
    TempDir dir;
    SmartPointer<FileSystemsManager> manager = makeManager();
    ASSERT_EQ(manager->defaultFileSystemId(), -1);
    for (const bool withDefault : {false, true}) {
        SCOPED_TRACE(withDefault);
        if (withDefault) {
            ASSERT_NE(manager->addFileSystemAsDefault(dir.join("default")), -1);
            ASSERT_NE(manager->defaultFileSystemId(), -1);
        }
        const std::vector<std::string> known = manager->knownPaths();
        for (const int32_t id : {-1, 0, std::numeric_limits<int32_t>::max()}) {
            LogCapture log;
            manager->removeFileSystem(id);
            EXPECT_EQ(manager->knownPaths(), known);
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_TRUE(log.lines()[0].starts_with("ERROR: [Other] removeFileSystem: no file system is mounted"))
                << log.lines()[0];
        }
    }
}

TEST(FileSystemsManager, TheDefaultIsTheFirstWritableMountThatNamesNoRealm) {
    TempDir dir;
    SmartPointer<FileSystemsManager> manager = makeManager();
    EXPECT_FALSE(manager->getDefaultFileSystem());
    EXPECT_EQ(manager->getDefaultPath(), "");
    const int32_t readOnly = manager->insertFileSystemInternal(directory(dir.join("ro"), true), "", "", false);
    manager->insertFileSystemInternal(directory(dir.join("realm"), false, true), "", "", true);
    EXPECT_EQ(manager->defaultFileSystemId(), -1);
    const int32_t writable = manager->insertFileSystemInternal(directory(dir.join("rw")), "", "", false);
    manager->insertFileSystemInternal(directory(dir.join("rw2")), "", "", false);
    EXPECT_EQ(manager->defaultFileSystemId(), writable);
    EXPECT_EQ(manager->getDefaultPath(), dir.join("rw"));
    manager->removeFileSystem(readOnly);
    EXPECT_EQ(manager->getDefaultPath(), dir.join("rw"));

    EXPECT_EQ(manager->insertFileSystemInternal(nullptr, "", "", false), -1);
    dir.makeDir("chosen");
    const int32_t chosen = manager->addFileSystemAsDefault(dir.join("chosen"));
    EXPECT_EQ(manager->defaultFileSystemId(), chosen);
}

TEST(FileSystemsManager, LinksAndTagsSplitAtSemicolonsAndTheLastMountWins) {
    TempDir dir;
    using Map = std::map<std::string, int32_t, std::less<>>;
    // Each case names the texts mapped to the one mount.
    struct Case {
        const char* links;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"", {}}, {"dds;png;", {"dds", "png"}}, {";dds", {"", "dds"}}, {"a;;b", {"a", "", "b"}}, {"jit", {"jit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.links);
        SmartPointer<FileSystemsManager> manager = makeManager();
        const int32_t id = manager->insertFileSystemInternal(directory(dir.path()), c.links, c.links, false);
        Map expected;
        for (const std::string& text : c.texts)
            expected[text] = id;
        EXPECT_EQ(manager->links(), expected);
        EXPECT_EQ(manager->tags(), expected);
    }

    SmartPointer<FileSystemsManager> manager = makeManager();
    const int32_t first = manager->insertFileSystemInternal(directory(dir.join("1")), "dds;png", "base", false);
    const int32_t second = manager->insertFileSystemInternal(directory(dir.join("2")), "png", "", false);
    EXPECT_EQ(manager->findLinkedFileSystem("dds"), first);
    EXPECT_EQ(manager->findLinkedFileSystem("png"), second);
    EXPECT_EQ(manager->findLinkedFileSystem("xml"), -1);
    // Removing a file system drops what still named it, so the mount in its place inherits nothing.
    manager->removeFileSystem(second);
    EXPECT_EQ(manager->findLinkedFileSystem("png"), -1);
    EXPECT_GT(manager->insertFileSystemInternal(directory(dir.join("3")), "", "", false), second);
    EXPECT_EQ(manager->findLinkedFileSystem("png"), -1);
    EXPECT_EQ(manager->findLinkedFileSystem("dds"), first);
    EXPECT_EQ(manager->tags(), (Map{{"base", first}}));
}

TEST(FileSystemsManager, AFullManagerRefusesFurtherMounts) {
    TempDir dir;
    SmartPointer<FileSystemsManager> manager = makeManager();
    for (size_t i = 0; i < FileSystemsManager::MAX_FILE_SYSTEMS; ++i)
        ASSERT_NE(manager->insertFileSystemInternal(directory(dir.join(std::to_string(i))), "", "", false), -1);
    LogCapture log;
    EXPECT_EQ(manager->insertFileSystemInternal(directory(dir.join("x")), "", "", false), -1);
    EXPECT_EQ(manager->addFileSystem(dir.path()), -1);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.contains("no more than 32 file systems can be mounted"));
    EXPECT_EQ(manager->fileSystemCount(), FileSystemsManager::MAX_FILE_SYSTEMS);
}

TEST(FileSystemsManager, CollatesEveryVersionAndResolvesToTheFirstAbsolutePath) {
    TempDir first;
    TempDir second;
    first.writeFile("only_first.txt", "1");
    first.writeFile("both.txt", "first");
    second.writeFile("both.txt", "second");
    SmartPointer<FileSystemsManager> manager = makeManager();
    manager->addFileSystem(first.path());
    manager->addFileSystem(second.path());

    std::vector<SmartPointer<BinaryBlock>> blocks;
    manager->collateFiles("both.txt", blocks);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(std::string(blocks[0]->cdata(), 5), "first");
    EXPECT_EQ(std::string(blocks[1]->cdata(), 6), "second");

    std::string path = "both.txt";
    EXPECT_EQ(manager->resolveToAbsolutePath(path), FileType::FILE);
    EXPECT_EQ(path, first.path() + "\\both.txt");
    path = "missing.txt";
    EXPECT_EQ(manager->resolveToAbsolutePath(path), FileType::NOT_FOUND);
    EXPECT_EQ(path, "missing.txt");
}

TEST(FileSystemsManagerDeathTest, TheDefaultCannotBeRemovedAndSafeModeComesFirst) {
    TempDir dir;
    EXPECT_EXIT(
        {
            logToStandardError();
            SmartPointer<FileSystemsManager> manager = makeManager();
            manager->addFileSystem(dir.path());
            manager->removeFileSystem(manager->defaultFileSystemId());
        },
        testing::ExitedWithCode(255), literalPattern("ASSERTION FAILED: id != defaultFileSystemId_"));
    EXPECT_EXIT(
        {
            logToStandardError();
            SmartPointer<FileSystemsManager> manager = makeManager();
            manager->addFileSystem(dir.path());
            manager->disableUnsignedFilesystems();
        },
        testing::ExitedWithCode(255), literalPattern("ASSERTION FAILED: filesystems_.empty()"));
}
} // namespace
