/*
 * Checks how one facade over several file systems picks the mount that serves each call: reads,
 * listings, new and existing files, linked extensions, moves and erases. Most tests build a
 * TwoMounts, put files in its two temporary directories, ask for the facade and then look into
 * each directory to see where the effect landed. Mount order matters throughout, since the first
 * directory is tried before the second unless a link, a read-only flag or a realm flag redirects
 * the call. Tests that check messages start their LogCapture after the facade exists, so mounting
 * adds nothing to the expected lines.
 */
#include "resmgr/file_systems_manager.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "resmgr/win_file_system.hpp"
#include "testing/component_texts.hpp"
#include "testing/in_a_child_process.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "test_sections.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace multi_file_system_tests {

namespace {
using meshfold::testing::LogCapture;
using meshfold::testing::TempDir;
using resmgr_test::makeBlock;

// The block's bytes; "<null>" for no block.
std::string blockText(const BinaryBlockPtr& block) {
    // The marker keeps a failed read distinct from an empty file, which would give an empty
    // string.
    return block ? resmgr_test::blockBytes(block) : std::string("<null>");
}

// The realm flag set here marks only the file system itself; facade() hands the same flag to the
// manager again when it mounts it.
IFileSystemPtr directory(const TempDir& dir, bool readOnly = false, bool realmSpecific = false) {
    SmartPointer<WinFileSystem> fs(new WinFileSystem(dir.path(), realmSpecific));
    fs->setReadOnly(readOnly);
    fs->setMountPath(dir.path());
    return fs;
}

// Two directories mounted in order, seen through one facade.
struct TwoMounts {
    // Members are destroyed in reverse order, so the manager below lets go of its mounts before
    // the two TempDir objects they point into are destroyed.
    TempDir first;
    TempDir second;
    SmartPointer<FileSystemsManager> manager = FileSystemsManager::create(NativeFileSystem::create("", false, false));

    // Call this once per TwoMounts: each call inserts both directories into the same manager
    // again. Files may be added to the directories before or after it.
    SmartPointer<FileSystemsManager::MultiFileSystem> facade(bool firstReadOnly = false,
                                                             std::string_view firstLinks = "",
                                                             std::string_view secondLinks = "",
                                                             bool firstRealm = false) {
        // The link strings name extensions whose files belong to that mount; the tests use them
        // with a closing semicolon ("dds;") and without one ("xml").
        manager->insertFileSystemInternal(directory(first, firstReadOnly, firstRealm), firstLinks, "", firstRealm);
        manager->insertFileSystemInternal(directory(second), secondLinks, "", false);
        return manager->createMultiFileSystem();
    }
};

TEST(MultiFileSystem, ExtensionsFollowTheLastDotAfterTheLastSeparator) {
    struct Case {
        const char* path;
        const char* extension;
    };
    // Both slash kinds end a directory part: in "a.b/c" and "a\b.c\d" the last dot lies before the
    // last separator, so there is no extension. A leading dot counts like any other, so ".hidden"
    // gives "hidden".
    for (const Case& c : {Case{"a/b.dds", "dds"}, Case{"a.b/c", ""}, Case{"a\\b.c\\d", ""}, Case{"x.tar.gz", "gz"},
                          Case{"name.", ""}, Case{"dir/", ""}, Case{"", ""}, Case{".hidden", "hidden"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileSystemsManager::MultiFileSystem::getExtension(c.path), c.extension);
    }
}

TEST(MultiFileSystem, TheFirstMountThatHasAFileAnswers) {
    TwoMounts mounts;
    mounts.first.writeFile("same.txt", "first");
    mounts.second.writeFile("same.txt", "second!");
    mounts.second.writeFile("only2.txt", "2");
    auto fs = mounts.facade();

    EXPECT_EQ(blockText(fs->readFile("same.txt")), "first");
    EXPECT_EQ(blockText(fs->readFile("only2.txt")), "2");
    EXPECT_FALSE(fs->readFile("none.txt"));
    FileInfo info;
    EXPECT_EQ(fs->getFileType("same.txt", &info), FileType::FILE);
    // The sizes tell the mounts apart: "first" has 5 bytes and "second!" has 7.
    EXPECT_EQ(info.size, 5u);
    FileInfoEx infoEx;
    EXPECT_EQ(fs->getFileTypeEx("only2.txt", &infoEx), FileType::FILE);
    EXPECT_EQ(infoEx.size, 1u);
    EXPECT_EQ(fs->getFileType("none.txt", nullptr), FileType::NOT_FOUND);
    EXPECT_EQ(fs->streamFile("same.txt")->size(), 5u);
    EXPECT_FALSE(fs->streamFile("none.txt"));
    EXPECT_EQ(fs->getAbsolutePath("only2.txt"), mounts.second.path() + "\\only2.txt");
    // Nobody has it: the default file system answers.
    EXPECT_EQ(fs->getAbsolutePath("new.txt"), mounts.first.path() + "\\new.txt");
    EXPECT_EQ(fs->getBasePaths(), (std::vector<std::string>{mounts.first.path(), mounts.second.path()}));

    std::FILE* file = fs->posixFileOpen("same.txt", "rb");
    ASSERT_NE(file, nullptr);
    char text[8] = {};
    // The buffer has room for 8 bytes, so a count of 5 shows that the first mount's file was
    // opened and not the 7-byte one.
    EXPECT_EQ(std::fread(text, 1, sizeof text, file), 5u);
    std::fclose(file);
}

TEST(MultiFileSystem, ListingsAreMergedSortedBytewiseWithoutDuplicates) {
    TwoMounts mounts;
    for (const char* name : {"lods/b.bin", "lods/a.bin", "lods/C.bin"})
        mounts.first.writeFile(name, "1");
    for (const char* name : {"lods/a.bin", "lods/B.bin", "lods/d.bin"})
        mounts.second.writeFile(name, "2");
    auto fs = mounts.facade();
    // Capitals sort before small letters because 'B' and 'C' have lower byte values than 'a'. The
    // name a.bin exists in both mounts but appears once.
    EXPECT_EQ(meshfold::testing::texts(fs->readDirectory("lods")),
              (std::vector<std::string>{"B.bin", "C.bin", "a.bin", "b.bin", "d.bin"}));
    EXPECT_TRUE(fs->readDirectory("none").empty());
    // Positions count within each file system's own listing.
    EXPECT_EQ(blockText(fs->readFile("lods", 2)), "1");
    // The merged listing has five names, yet each mount holds just three, so 2 is the last valid
    // position and 3 gives a null block.
    EXPECT_FALSE(fs->readFile("lods", 3));
}

TEST(MultiFileSystem, NewFilesGoToTheFirstMountThatAcceptsThem) {
    TwoMounts mounts;
    auto fs = mounts.facade(true);
    EXPECT_TRUE(fs->writeFile("new.txt", makeBlock("n"), true));
    EXPECT_FALSE(mounts.first.exists("new.txt"));
    EXPECT_EQ(mounts.second.readFile("new.txt"), "n");
}

// A mount without the directory on the way cannot open the file: that is a silent false, and the
// write lands on the next mount without an ERROR for the ones before.
TEST(MultiFileSystem, AWriteThatLandsOnALaterMountLogsNothingOnTheWay) {
    TwoMounts mounts;
    // Just the second mount gets the directory, so opening the file in the first one fails and the
    // write has to move on.
    mounts.second.makeDir("only2");
    auto fs = mounts.facade();
    LogCapture log;
    EXPECT_TRUE(fs->writeFile("only2/new.txt", makeBlock("n"), true));
    EXPECT_EQ(mounts.second.readFile("only2/new.txt"), "n");
    std::FILE* file = fs->posixFileOpen("only2/opened.txt", "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(mounts.second.exists("only2/opened.txt"));
    // The failed attempt must not leave a directory behind in the first mount.
    EXPECT_FALSE(mounts.first.exists("only2"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(MultiFileSystem, RealmSpecificMountsReceiveNoNewFiles) {
    TwoMounts mounts;
    auto fs = mounts.facade(false, "", "", true);
    EXPECT_TRUE(fs->writeFile("new.txt", makeBlock("n"), true));
    EXPECT_FALSE(mounts.first.exists("new.txt"));
    EXPECT_EQ(mounts.second.readFile("new.txt"), "n");
    // Nor do they answer for directories.
    mounts.first.makeDir("onlyRealm");
    // The directory exists in the first mount alone, yet the answer is a path in the second, where
    // nothing of that name exists.
    EXPECT_EQ(fs->getAbsolutePath("onlyRealm"), mounts.second.path() + "\\onlyRealm");
}

TEST(MultiFileSystem, AnExistingFileIsWrittenWhereItIs) {
    TwoMounts mounts;
    // The first mount is writable and would take a new file, so the file's presence here is what
    // decides the target.
    mounts.second.writeFile("old.txt", "old");
    auto fs = mounts.facade();
    EXPECT_TRUE(fs->writeFile("old.txt", makeBlock("new"), true));
    EXPECT_FALSE(mounts.first.exists("old.txt"));
    EXPECT_EQ(mounts.second.readFile("old.txt"), "new");
}

TEST(MultiFileSystem, LinkedFilesGoToTheirMountOrFallBackAfterAnError) {
    TwoMounts mounts;
    auto fs = mounts.facade(true, "", "dds;");
    // Neither mount has a "maps" directory beforehand: a write through a link succeeds even when
    // the parent directory is absent.
    EXPECT_TRUE(fs->writeFile("maps/t.dds", makeBlock("t"), true));
    EXPECT_EQ(mounts.second.readFile("maps/t.dds"), "t");
    // No mount holds x.dds, so the extension alone selects the second mount's path.
    EXPECT_EQ(fs->getAbsolutePath("x.dds"), mounts.second.path() + "\\x.dds");

    std::FILE* file = fs->posixFileOpen("deeper/w.dds", "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(mounts.second.exists("deeper/w.dds"));

    // Here the link points at the read-only first mount, so each write logs one ERROR and then
    // succeeds in the second mount.
    TwoMounts refused;
    auto linkedToReadOnly = refused.facade(true, "xml");
    LogCapture log;
    EXPECT_TRUE(linkedToReadOnly->writeFile("a.xml", makeBlock("<a/>"), true));
    EXPECT_EQ(refused.second.readFile("a.xml"), "<a/>");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: [Other] Can't write a 'a.xml' file into the linked '" +
                                                    refused.first.path() + "' fs\n"});
    log.clear();
    file = linkedToReadOnly->posixFileOpen("b.xml", "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(refused.second.exists("b.xml"));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ERROR: [Other] Can't open a 'b.xml' file for writing in the linked "
                                       "fs with the following paths:\n" +
                                       refused.first.path() + "\n"});
}

// Every mode that writes, an update mode ("r+") included, opens the file in its linked mount;
// a reading mode opens the first mount's.
TEST(MultiFileSystem, EveryWritingModeOpensInTheLinkedMount) {
    const struct {
        const char* mode;
        // Starting from "second", "r+b" overwrites the first byte and gives "Xecond", the "w"
        // modes truncate and leave "X", and the "a" modes append and give "secondX".
        const char* second; // the linked mount's file after an 'X' is written
    } cases[] = {{"r+b", "Xecond"}, {"wb", "X"}, {"w+", "X"}, {"ab", "secondX"}, {"a+b", "secondX"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TwoMounts mounts;
        mounts.first.writeFile("t.dds", "first");
        mounts.second.writeFile("t.dds", "second");
        auto fs = mounts.facade(false, "", "dds;");
        std::FILE* reading = fs->posixFileOpen("t.dds", "rb");
        ASSERT_NE(reading, nullptr);
        EXPECT_EQ(std::fgetc(reading), 'f');
        std::fclose(reading);
        std::FILE* file = fs->posixFileOpen("t.dds", c.mode);
        ASSERT_NE(file, nullptr);
        std::fputc('X', file);
        // Closing flushes the buffered 'X'; the comparisons below would otherwise read the file
        // before it is written.
        std::fclose(file);
        EXPECT_EQ(mounts.first.readFile("t.dds"), "first");
        EXPECT_EQ(mounts.second.readFile("t.dds"), c.second);
    }
}

TEST(MultiFileSystem, AbsolutePathsAreWrittenByTheNativeFileSystem) {
    TwoMounts mounts;
    TempDir elsewhere;
    auto fs = mounts.facade();
    EXPECT_TRUE(fs->writeFile(elsewhere.join("abs.txt"), makeBlock("abs"), true));
    EXPECT_EQ(elsewhere.readFile("abs.txt"), "abs");
}

// The INFO message comes once per process: the checks run in a freshly started one.
TEST(MultiFileSystem, MovesCopiesAndErasesUseTheFirstMountThatSucceedsAfterOneInfoMessage) {
    // The threadsafe style runs the test binary anew for the child. A plain fork would inherit the
    // parent's state, where an earlier test may already have used up the message.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    meshfold::testing::inAChildProcess([] {
        TwoMounts mounts;
        mounts.second.writeFile("a.txt", "a");
        mounts.first.writeFile("same.txt", "1");
        mounts.second.writeFile("same.txt", "2");
        auto fs = mounts.facade();
        LogCapture log;
        // The first mount has no a.txt, so the copy succeeds in the second, and b.txt stays beside
        // its source.
        EXPECT_TRUE(fs->copyFileOrDirectory("a.txt", "b.txt"));
        EXPECT_EQ(mounts.second.readFile("b.txt"), "a");
        EXPECT_TRUE(fs->moveFileOrDirectory("b.txt", "c.txt"));
        EXPECT_TRUE(mounts.second.exists("c.txt"));
        // One erase removes one copy: the second mount's same.txt survives and becomes the one the
        // facade finds.
        EXPECT_TRUE(fs->eraseFileOrDirectory("same.txt"));
        EXPECT_FALSE(mounts.first.exists("same.txt"));
        EXPECT_TRUE(mounts.second.exists("same.txt"));
        EXPECT_FALSE(fs->eraseFileOrDirectory("none.txt"));
        // Four operations ran, the failing erase among them, and together they logged a single
        // line.
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{
                      "INFO: [Other] Copying/moving/erasing operation is ambiguous and may work in unintended way.\n"});
    });
}

TEST(MultiFileSystem, SingleTargetOperationsOverAnEmptyManagerFail) {
    // The manager has a native file system but no mounts, and relative names are not passed on to
    // it.
    SmartPointer<FileSystemsManager> manager = FileSystemsManager::create(NativeFileSystem::create("", false, false));
    auto fs = manager->createMultiFileSystem();
    EXPECT_FALSE(fs->makeDirectory("x"));
    // An empty string is the failure value here, as there is no mount to build a path from.
    EXPECT_EQ(fs->getAbsolutePath("x"), "");
    EXPECT_FALSE(fs->writeFile("x", makeBlock("x"), true));
    EXPECT_FALSE(fs->setFileReadOnly("x", true));
    std::string resolved;
    EXPECT_FALSE(fs->tryResolveCustomizedAbsolutePath("x", resolved));
}

TEST(MultiFileSystem, MakeDirectoryUsesTheDefault) {
    TwoMounts mounts;
    auto fs = mounts.facade(true);
    // With the first mount read-only the default is the second; when both are writable, the
    // default is the first.
    EXPECT_TRUE(fs->makeDirectory("made"));
    EXPECT_TRUE(mounts.second.exists("made"));
    EXPECT_FALSE(mounts.first.exists("made"));
}
} // namespace

} // namespace multi_file_system_tests
