/*
 * Checks WinFileSystem against real files on a POSIX system. A typical test builds a temporary
 * tree, mounts it as the base, calls the file system with resource paths and then inspects the
 * outcome through TempDir or std::filesystem instead of the class under test. Where a refusal has
 * to be explained, a LogCapture made before the call collects the lines. Tests about escaping the
 * base put it in a subdirectory of a larger temporary tree, so that a path leading out would show
 * as a changed or missing neighbour. The last tests install path resolvers, one of them on the
 * host's shared native file system.
 */
#include "resmgr/win_file_system.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "resmgr/file_system_host.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "testing/component_texts.hpp"
#include "testing/file_size_limit.hpp"
#include "testing/log_capture.hpp"
#include "testing/bind_mount.hpp"
#include "testing/temp_dir.hpp"
#include "test_sections.hpp"

namespace {
using meshfold::testing::LogCapture;
using meshfold::testing::TempDir;
using resmgr_test::makeBlock;

// The block's bytes; "<null>" for no block.
std::string blockText(const BinaryBlockPtr& block) {
    // blockBytes turns both a null and an empty block into an empty string; the marker keeps the
    // two apart in a failed comparison.
    return block ? resmgr_test::blockBytes(block) : std::string("<null>");
}

// The base is given without a trailing separator, so the file system adds its own. The directory
// must outlive the calls made through the result, which finds its files by path.
SmartPointer<WinFileSystem> mount(const TempDir& dir, bool readOnly = false) {
    SmartPointer<WinFileSystem> fs(new WinFileSystem(dir.path(), false));
    fs->setReadOnly(readOnly);
    return fs;
}

// Whether any log line contains the text.
bool logged(const LogCapture& log, std::string_view text) { return log.contains(text); }

// A directory iterator gives no particular order, so the names are sorted before a test compares
// them. Everything in the directory is listed, which is how a leftover temporary file would be
// noticed.
std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A separator is added only when the base has none: a base ending in "/" keeps it, and an empty
// base stays empty. The resource path's own slashes are left alone, and an absolute path comes
// back unchanged.
TEST(WinFileSystem, ResourcePathsAreAppendedToTheBaseWithABackslash) {
    TempDir dir;
    SmartPointer<WinFileSystem> fs = mount(dir);
    EXPECT_EQ(fs->basePath(), dir.path() + "\\");
    EXPECT_EQ(fs->getAbsolutePath("a/b.txt"), dir.path() + "\\a/b.txt");
    EXPECT_EQ(fs->getAbsolutePath("/etc/hosts"), "/etc/hosts");
    EXPECT_EQ(WinFileSystem(dir.path() + "/", false).basePath(), dir.path() + "/");
    EXPECT_EQ(WinFileSystem("", false).basePath(), "");
}

TEST(WinFileSystem, WritesReadsAndDescribesFiles) {
    TempDir dir;
    SmartPointer<WinFileSystem> fs = mount(dir);
    ASSERT_TRUE(fs->makeDirectory("models"));
    ASSERT_TRUE(fs->writeFile("models/tank.bin", makeBlock("tank bytes"), true));
    EXPECT_EQ(dir.readFile("models/tank.bin"), "tank bytes");
    EXPECT_EQ(blockText(fs->readFile("models/tank.bin")), "tank bytes");
    // Either separator in a resource path reaches the same file.
    EXPECT_EQ(blockText(fs->readFile("models\\tank.bin")), "tank bytes");

    FileInfo info;
    EXPECT_EQ(fs->getFileType("models/tank.bin", &info), FileType::FILE);
    EXPECT_EQ(info.size, 10u);
    // Only a lower bound is possible, as the times depend on when the test runs; a field left at
    // zero would fail it.
    EXPECT_GT(info.modified, 1600000000u);
    EXPECT_GT(info.accessed, 1600000000u);
    EXPECT_GT(info.created, 1600000000u);
    EXPECT_EQ(fs->getFileType("models", nullptr), FileType::DIRECTORY);
    EXPECT_EQ(fs->getFileType("models/none.bin", nullptr), FileType::NOT_FOUND);
    // An empty path has no file type, although readDirectory("") lists the base.
    EXPECT_EQ(fs->getFileType("", nullptr), FileType::NOT_FOUND);

    // Replacing keeps no stray file beside it; an empty block leaves an empty file.
    ASSERT_TRUE(fs->writeFile("models/tank.bin", makeBlock("v2"), false));
    ASSERT_TRUE(fs->writeFile("models/empty.bin", makeBlock(""), true));
    EXPECT_EQ(dir.readFile("models/tank.bin"), "v2");
    EXPECT_EQ(namesIn(dir.join("models")), (std::vector<std::string>{"empty.bin", "tank.bin"}));

    SmartPointer<IFileStreamer> streamer = fs->streamFile("models/tank.bin");
    ASSERT_TRUE(streamer);
    EXPECT_EQ(streamer->size(), 2u);
    EXPECT_FALSE(fs->streamFile("models/none.bin"));
}

// An empty file gives null rather than an empty block, so by the result alone a caller cannot tell
// it from a missing one; the logged line makes the difference.
TEST(WinFileSystem, ReadFailuresAreNullWithTheirMessage) {
    TempDir dir;
    dir.writeFile("empty.bin", "");
    SmartPointer<WinFileSystem> fs = mount(dir);
    LogCapture log;
    EXPECT_FALSE(fs->readFile("empty.bin"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: [ResMgr] WinFileSystem: No data in empty.bin\n"});
    log.clear();
    EXPECT_FALSE(fs->readFile("missing.bin"));
    EXPECT_FALSE(fs->readFile(""));
}

#if defined(__SANITIZE_ADDRESS__)
// The tests' sanitizer options make an absurd allocation fail instead of ending the run, so a
// huge sparse file shows how its size was read without reading it.
TEST(WinFileSystem, FilesOfTwoGiBAndMoreAreMeasuredInFull) {
    TempDir dir;
    const std::string path = dir.writeFile("huge.bin", "");
    // 2 << 40 is 2,199,023,255,552, the figure expected in the message below. Its low 32 bits are
    // all zero, so a size cut to 32 bits would come out as 0.
    const uint64_t size = uint64_t{2} << 40;
    // The error_code overload reports a file system that cannot hold such a size instead of
    // throwing, which lets the test skip.
    std::error_code error;
    std::filesystem::resize_file(path, size, error);
    if (error)
        GTEST_SKIP() << "no sparse file of 2 TiB here: " << error.message();
    SmartPointer<WinFileSystem> fs = mount(dir);
    FileInfo info;
    EXPECT_EQ(fs->getFileType("huge.bin", &info), FileType::FILE);
    EXPECT_EQ(info.size, size);
    LogCapture log;
    EXPECT_FALSE(fs->readFile("huge.bin"));
    // This is the message a size truncated to 0 would produce, since the file would then pass for
    // an empty one.
    EXPECT_FALSE(logged(log, "No data"));
    EXPECT_TRUE(logged(log, "WinFileSystem: Failed to alloc 2199023255552 bytes for 'huge.bin'"));
}
#endif

TEST(WinFileSystem, FileTypeExFillsTheCrcOnlyWhenAskedAndOnlyForFiles) {
    TempDir dir;
    dir.writeFile("a.txt", "123456789");
    dir.makeDir("d");
    SmartPointer<WinFileSystem> fs = mount(dir);

    FileInfoEx info;
    // The 7 is a marker: a call that is not asked for the checksum must leave it as it is, while
    // the size is filled in regardless.
    info.crc32 = 7;
    EXPECT_EQ(fs->getFileTypeEx("a.txt", &info), FileType::FILE);
    EXPECT_EQ(info.crc32, 7u);
    EXPECT_EQ(info.size, 9u);

    info.flags = FileInfoEx::FLAG_CRC32;
    EXPECT_EQ(fs->getFileTypeEx("a.txt", &info), FileType::FILE);
    EXPECT_EQ(info.crc32, 0xCBF43926u); // the CRC-32 check value of "123456789"

    // The marker is set again because the previous call overwrote it. The flag is still on, so it
    // is the directory that keeps the checksum from being written.
    info.crc32 = 7;
    EXPECT_EQ(fs->getFileTypeEx("d", &info), FileType::DIRECTORY);
    EXPECT_EQ(info.crc32, 7u);
}

TEST(WinFileSystem, ListsSortedAndReadsByPosition) {
    TempDir dir;
    // Created out of order, so that the sorted listing cannot be mere creation order.
    dir.writeFile("lods/b.bin", "B");
    dir.writeFile("lods/A.bin", "A");
    dir.writeFile("lods/c.bin", "C");
    dir.makeDir("lods/sub");
    SmartPointer<WinFileSystem> fs = mount(dir);
    EXPECT_EQ(meshfold::testing::texts(fs->readDirectory("lods")),
              (std::vector<std::string>{"A.bin", "b.bin", "c.bin", "sub"}));
    EXPECT_EQ(meshfold::testing::texts(fs->readDirectory("")), (std::vector<std::string>{"lods"}));
    EXPECT_TRUE(fs->readDirectory("none").empty());
    // A "." component does not match its normalised spelling.
    EXPECT_TRUE(fs->readDirectory("./lods").empty());

    // Positions count in the sorted listing: 1 is b.bin, and 4 is one past the last of the four
    // entries.
    EXPECT_EQ(blockText(fs->readFile("lods", 1)), "B");
    EXPECT_FALSE(fs->readFile("lods", 4));
    // The base's own listing: the entry is joined without a leading separator.
    dir.writeFile("top.bin", "T");
    // The base now lists lods and top.bin, so position 1 is the new file.
    EXPECT_EQ(blockText(fs->readFile("", 1)), "T");
}

// The steps build on each other: a.txt is copied while it still exists, then moved over b.txt, so
// the later move to d.txt has no source left.
TEST(WinFileSystem, MovesCopiesAndErases) {
    TempDir dir;
    dir.writeFile("a.txt", "a");
    dir.writeFile("b.txt", "b");
    dir.writeFile("tree/x/y.txt", "y");
    dir.writeFile("tree/z.txt", "z");
    SmartPointer<WinFileSystem> fs = mount(dir);

    // Creating a directory that exists already counts as a failure, not as done.
    EXPECT_FALSE(fs->makeDirectory("tree"));
    EXPECT_TRUE(fs->copyFileOrDirectory("a.txt", "c.txt"));
    EXPECT_EQ(dir.readFile("c.txt"), "a");
    // Despite the method's name, a directory is not copied.
    EXPECT_FALSE(fs->copyFileOrDirectory("tree", "tree2"));
    // The target exists, and the move replaces it: b.txt holds "a" afterwards.
    EXPECT_TRUE(fs->moveFileOrDirectory("a.txt", "b.txt"));
    EXPECT_EQ(dir.readFile("b.txt"), "a");
    EXPECT_FALSE(dir.exists("a.txt"));
    EXPECT_FALSE(fs->moveFileOrDirectory("a.txt", "d.txt"));

    // A directory is erased with all its content, here a nested directory and two files.
    EXPECT_TRUE(fs->eraseFileOrDirectory("tree"));
    EXPECT_FALSE(dir.exists("tree"));
    EXPECT_TRUE(fs->eraseFileOrDirectory("c.txt"));
    EXPECT_FALSE(fs->eraseFileOrDirectory("c.txt"));
}

TEST(WinFileSystem, ErasingATreeRemovesLinksButNeverWhatTheyPointTo) {
    TempDir outside;
    outside.writeFile("keep/precious.txt", "p");
    TempDir dir;
    dir.writeFile("tree/file.txt", "f");
    // The three links cover different mistakes. Following the first would empty the outside
    // directory, and following the second would reach the file itself. The third has no target, so
    // a check that follows links would take it for missing and leave the tree impossible to
    // remove.
    dir.makeSymlink(outside.join("keep"), "tree/linkToDir");
    dir.makeSymlink(outside.join("keep/precious.txt"), "tree/linkToFile");
    dir.makeSymlink(outside.join("gone"), "tree/dangling");
    SmartPointer<WinFileSystem> fs = mount(dir);
    EXPECT_TRUE(fs->eraseFileOrDirectory("tree"));
    EXPECT_FALSE(dir.exists("tree"));
    EXPECT_EQ(outside.readFile("keep/precious.txt"), "p");
}

// Every refused call has an existing source and a target that a writable mount would accept, so
// the false comes from the flag alone.
TEST(WinFileSystem, ReadOnlyRefusesEveryChangeButTheAttribute) {
    TempDir dir;
    dir.writeFile("a.txt", "a");
    SmartPointer<WinFileSystem> fs = mount(dir, true);
    EXPECT_TRUE(fs->isReadOnly());

    struct ModeCase {
        const char* mode;
        bool opens;
    };
    // A mode counts as writing if it holds "w", "a" or "+"; "r+b" is refused although it begins
    // with "r".
    for (const ModeCase& c : {ModeCase{"rb", true}, ModeCase{"r", true}, ModeCase{"wb", false}, ModeCase{"ab", false},
                              ModeCase{"r+b", false}, ModeCase{"w+", false}}) {
        SCOPED_TRACE(c.mode);
        std::FILE* file = fs->posixFileOpen("a.txt", c.mode);
        EXPECT_EQ(file != nullptr, c.opens);
        if (file)
            std::fclose(file);
    }
    EXPECT_FALSE(fs->writeFile("a.txt", makeBlock("b"), true));
    MemoryStreamer* bytes = new MemoryStreamer("b", 1);
    EXPECT_FALSE(fs->writeFileFromStreamer("a.txt", SmartPointer<IFileStreamer>(bytes)));
    EXPECT_FALSE(fs->makeDirectory("d"));
    EXPECT_FALSE(fs->copyFileOrDirectory("a.txt", "b.txt"));
    EXPECT_FALSE(fs->moveFileOrDirectory("a.txt", "b.txt"));
    EXPECT_FALSE(fs->eraseFileOrDirectory("a.txt"));
    EXPECT_EQ(dir.readFile("a.txt"), "a");

    // The attribute takes the path as it is given.
    EXPECT_TRUE(fs->setFileReadOnly(dir.join("a.txt"), true));
    // Read through std::filesystem, so the permission bit itself is checked and not the class's
    // own view of it.
    const auto perms = std::filesystem::status(dir.join("a.txt")).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    EXPECT_TRUE(fs->setFileReadOnly(dir.join("a.txt"), false));
    EXPECT_FALSE(fs->setFileReadOnly(dir.join("missing.txt"), true));
}

// The first path goes through "sub", which does not exist: "sub/.." cancels out as text, whereas
// the system would fail on the missing directory.
TEST(WinFileSystem, ResourcePathsNeverLeaveTheBase) {
    TempDir outside;
    outside.writeFile("base/inside.txt", "in");
    outside.writeFile("secret.txt", "secret");
    SmartPointer<WinFileSystem> fs(new WinFileSystem(outside.join("base"), false));

    // ".." inside the resource path is resolved as text and stays below the base.
    EXPECT_EQ(blockText(fs->readFile("sub/../inside.txt")), "in");
    EXPECT_EQ(fs->getFileType("./inside.txt", nullptr), FileType::FILE);
    EXPECT_EQ(blockText(fs->readFile("inside.txt")), "in");

    // Each path climbs one level more than it descends. "a/../../secret.txt" enters a, returns to
    // the base and then leaves it; the second path shows that a backslash separates components
    // too.
    for (const char* path : {"../secret.txt", "..\\secret.txt", "a/../../secret.txt", "./../secret.txt"}) {
        SCOPED_TRACE(path);
        // Captured anew for each path, so every spelling has to produce the message itself.
        LogCapture log;
        EXPECT_EQ(fs->getFileType(path, nullptr), FileType::NOT_FOUND);
        EXPECT_FALSE(fs->readFile(path));
        EXPECT_EQ(fs->posixFileOpen(path, "rb"), nullptr);
        EXPECT_FALSE(fs->streamFile(path));
        EXPECT_TRUE(fs->readDirectory(path).empty());
        // This method has no failure result of its own; the empty string stands for the refusal.
        EXPECT_EQ(fs->getAbsolutePath(path), "");
        EXPECT_FALSE(fs->writeFile(path, makeBlock("x"), true));
        EXPECT_FALSE(fs->makeDirectory(path));
        // Here the target leads outside and in the next call the source does: both arguments have
        // to be checked.
        EXPECT_FALSE(fs->copyFileOrDirectory("inside.txt", path));
        EXPECT_FALSE(fs->moveFileOrDirectory(path, "moved.txt"));
        EXPECT_FALSE(fs->eraseFileOrDirectory(path));
        EXPECT_TRUE(logged(log, "Path leads outside the base directory"));
    }
    EXPECT_EQ(outside.readFile("secret.txt"), "secret");
    EXPECT_FALSE(outside.exists("base/moved.txt"));
}

// ".." is resolved as text before the system sees a path: the system would resolve it after
// following the link before it and reach a file outside the base.
TEST(WinFileSystem, DotDotAfterASymbolicLinkStaysInsideTheBase) {
    TempDir outside;
    outside.writeFile("base/inside.txt", "in");
    // The same names inside the base and where the link's "../.." would lead.
    for (const char* name : {"victim.txt", "erased.txt"}) {
        // The contents tell the copies apart: "decoy" inside the base may be moved or erased,
        // "victim" outside must stay.
        outside.writeFile(std::string("base/") + name, "decoy");
        outside.writeFile(std::string("far/") + name, "victim");
    }
    outside.makeDir("far/a/b");
    outside.makeDir("base/sub");
    // Followed by the system, "sub/link/../../victim.txt" would go to far/a/b and up twice to
    // far/victim.txt. Resolved as text, "link" and "sub" are cancelled and base/victim.txt
    // remains.
    outside.makeSymlink(outside.join("far/a/b"), "base/sub/link");
    SmartPointer<WinFileSystem> fs(new WinFileSystem(outside.join("base"), false));

    EXPECT_TRUE(fs->moveFileOrDirectory("sub/link/../../victim.txt", "stolen.txt"));
    EXPECT_EQ(outside.readFile("base/stolen.txt"), "decoy");
    EXPECT_TRUE(fs->eraseFileOrDirectory("sub/link/../../erased.txt"));
    EXPECT_FALSE(outside.exists("base/erased.txt"));
    EXPECT_TRUE(fs->makeDirectory("sub/link/../../made"));
    EXPECT_TRUE(outside.exists("base/made"));
    // Both source and target pass through the link, so each has to be resolved as text.
    EXPECT_TRUE(fs->copyFileOrDirectory("sub/link/../../inside.txt", "sub/link/../../copied.txt"));
    EXPECT_EQ(outside.readFile("base/copied.txt"), "in");

    EXPECT_EQ(outside.readFile("far/victim.txt"), "victim");
    EXPECT_EQ(outside.readFile("far/erased.txt"), "victim");
    EXPECT_FALSE(outside.exists("far/made"));
    EXPECT_FALSE(outside.exists("far/copied.txt"));
}

// A directory entry's name is one component. Erasing a tree removes a name holding a backslash
// as it is; reading by position passes over it with a WARNING, since the joined path would name
// another file.
TEST(WinFileSystem, EntryNamesHoldingABackslashAreNeverReadAsPaths) {
    TempDir outside;
    outside.writeFile("base/victim.txt", "victim");
    outside.writeFile("secret.txt", "secret");
    // On POSIX a backslash is an ordinary character, so this is one file inside tree whose name
    // merely looks like a path.
    outside.writeFile("base/tree/..\\victim.txt", "inside");
    // Taken as a path from base/tree/deeper, the three steps up would pass tree and base and end
    // at secret.txt in the outer directory. The name in tree would lead to base/victim.txt in the
    // same way, so both targets exist to be checked.
    outside.writeFile("base/tree/deeper/..\\..\\..\\secret.txt", "inside");
    outside.writeFile("base/lods/..\\victim.txt", "inside");
    outside.writeFile("base/lods/z.bin", "Z");
    SmartPointer<WinFileSystem> fs(new WinFileSystem(outside.join("base"), false));

    LogCapture log;
    EXPECT_EQ(meshfold::testing::texts(fs->readDirectory("lods")), std::vector<std::string>{"z.bin"});
    EXPECT_TRUE(logged(log, "WARNING: [ResMgr] WinFileSystem: Skipping the entry '..\\victim.txt' of 'lods': its "
                            "name holds a separator"));
    // The skipped entry takes up no position: z.bin is at 0, and 1 is already past the end.
    EXPECT_EQ(blockText(fs->readFile("lods", 0)), "Z");
    EXPECT_EQ(blockText(fs->readFile("lods", 1)), "<null>");

    // The erase lists the tree as every walk does: what is not listed stays, and so does its
    // directory; nothing outside the tree is touched.
    EXPECT_FALSE(fs->eraseFileOrDirectory("tree"));
    EXPECT_TRUE(outside.exists("base/tree/..\\victim.txt"));
    EXPECT_EQ(outside.readFile("base/victim.txt"), "victim");
    EXPECT_EQ(outside.readFile("secret.txt"), "secret");
}

// A folder mounted inside the tree (a bind mount of the same file system) is never entered: what
// it holds stays, and the erase fails; the tree's own files are gone.
TEST(WinFileSystem, ErasingATreeNeverEntersAFolderMountedInIt) {
    TempDir outside;
    if (!meshfold::testing::mayMount(outside.path()))
        GTEST_SKIP() << "this process may not make bind mounts";
    // Declared after the temporary directory and before the mount: it is destroyed first, so the
    // mount is gone when the tree is cleaned up, even if the assertion below ends the test early.
    const meshfold::testing::MountsBelow unmount(outside.path());
    outside.writeFile("victim/kept", "kept");
    outside.writeFile("base/tree/own", "own");
    outside.makeDir("base/tree/mounted");
    ASSERT_EQ(meshfold::testing::bindMount(outside.join("victim"), outside.join("base/tree/mounted")), 0);
    SmartPointer<WinFileSystem> fs(new WinFileSystem(outside.join("base"), false));
    EXPECT_FALSE(fs->eraseFileOrDirectory("tree"));
    // The first call meets the mount point during its walk, this one is given it directly; both
    // must stop there.
    EXPECT_FALSE(fs->eraseFileOrDirectory("tree/mounted"));
    EXPECT_EQ(outside.readFile("victim/kept"), "kept");
    // A failed erase is not rolled back: what was removed before the failure stays removed.
    EXPECT_FALSE(outside.exists("base/tree/own"));
}

// "tree/link/" names the link, not the directory it points to: the link goes, the target's
// content stays.
TEST(WinFileSystem, ErasingALinkGivenWithATrailingSeparatorRemovesTheLink) {
    for (const char* suffix : {"/", "\\", "//"}) {
        SCOPED_TRACE(suffix);
        // Built anew for each suffix, because a successful erase uses up the link.
        TempDir outside;
        outside.writeFile("target/precious.txt", "keep");
        TempDir dir;
        dir.makeDir("tree");
        dir.makeSymlink(outside.join("target"), "tree/link");
        SmartPointer<WinFileSystem> fs = mount(dir);
        EXPECT_TRUE(fs->eraseFileOrDirectory(std::string("tree/link") + suffix));
        EXPECT_FALSE(dir.exists("tree/link"));
        EXPECT_EQ(outside.readFile("target/precious.txt"), "keep");
    }
}

// A move replaces a file but never a directory, empty or not.
TEST(WinFileSystem, MoveRefusesToReplaceADirectory) {
    TempDir dir;
    dir.writeFile("src/inside.txt", "in");
    dir.makeDir("empty");
    dir.writeFile("a.txt", "a");
    SmartPointer<WinFileSystem> fs = mount(dir);
    // The system's own rename would let a directory take the place of an empty one, so this case
    // depends on a check made before it.
    EXPECT_FALSE(fs->moveFileOrDirectory("src", "empty"));
    EXPECT_FALSE(fs->moveFileOrDirectory("a.txt", "empty"));
    // The target must still exist and be empty: namesIn would throw if the directory were gone.
    EXPECT_EQ(namesIn(dir.join("empty")), std::vector<std::string>{});
    EXPECT_EQ(dir.readFile("src/inside.txt"), "in");
    EXPECT_EQ(dir.readFile("a.txt"), "a");
}

// Names of 241 to 255 bytes are legal: the temporary names of safe writes and copies do not
// make them longer.
TEST(WinFileSystem, WritesAndCopiesFilesWithTheLongestNames) {
    TempDir dir;
    dir.writeFile("src.txt", "source");
    SmartPointer<WinFileSystem> fs = mount(dir);
    // File names commonly end at 255 bytes. A name of 241 leaves room for 14 more and one of 255
    // for none, so a temporary name made by appending a longer suffix would fail here.
    for (const size_t length : {241u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'w');
        const std::string copy(length, 'c');
        EXPECT_TRUE(fs->writeFile(name, makeBlock("first"), true));
        // The second write meets an existing file, so replacing is covered as well as creating;
        // the copies below are done twice for the same reason.
        EXPECT_TRUE(fs->writeFile(name, makeBlock("second"), true));
        EXPECT_EQ(dir.readFile(name), "second");
        MemoryStreamer* bytes = new MemoryStreamer("streamed", 8);
        EXPECT_TRUE(fs->writeFileFromStreamer(name, SmartPointer<IFileStreamer>(bytes)));
        EXPECT_EQ(dir.readFile(name), "streamed");
        EXPECT_TRUE(fs->copyFileOrDirectory("src.txt", copy));
        EXPECT_TRUE(fs->copyFileOrDirectory(name, copy));
        EXPECT_EQ(dir.readFile(copy), "streamed");
    }
    // Three lengths with a written and a copied name each make six files, and src.txt is the
    // seventh.
    EXPECT_EQ(namesIn(dir.path()).size(), 7u); // no temporary file left behind
}

// A named pipe is no file: it is refused at once, whether or not something holds its other end.
TEST(WinFileSystem, ANamedPipeIsRefusedWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.join("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SmartPointer<WinFileSystem> fs = mount(dir);
    {
        // Opened for both reading and writing, this descriptor holds the other end, so even an
        // open that waits for a writer would return. This block therefore tests the refusal
        // itself; after the close, the calls below would hang if the pipe were opened in the
        // ordinary way.
        const int other = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(other, 0);
        std::FILE* file = fs->posixFileOpen("pipe", "rb");
        if (file != nullptr)
            std::fclose(file);
        // The results are stored first and asserted after the close, since a failing ASSERT
        // returns from the test at once and would leave the descriptor open.
        const bool streamed = fs->streamFile("pipe").exists();
        ::close(other);
        // Fatal on purpose: if the pipe were accepted here, the calls below might wait without
        // end.
        ASSERT_EQ(file, nullptr);
        ASSERT_FALSE(streamed);
    }
    EXPECT_FALSE(fs->readFile("pipe"));
    // The pipe is the only entry of the base, so position 0 names it and reading by position has
    // to refuse it too.
    EXPECT_FALSE(fs->readFile("", 0));
    EXPECT_FALSE(fs->streamFile("pipe"));
    EXPECT_EQ(fs->posixFileOpen("pipe", "rb"), nullptr);
    // The type query still answers FILE, so that answer is no promise that the entry can be
    // opened.
    EXPECT_EQ(fs->getFileType("pipe", nullptr), FileType::FILE);
}

TEST(WinFileSystem, ANormalisedPathBeginningWithTwoDotsIsRefused) {
    // With an empty base the path is used as given, so no base stands in front of the dots.
    SmartPointer<WinFileSystem> native(new WinFileSystem("", false));
    LogCapture log;
    // "..name" is an ordinary name and no step upwards; the refusal looks at the first two
    // characters only.
    EXPECT_EQ(native->posixFileOpen("..name/file.txt", "rb"), nullptr);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ERROR: [ResMgr] WinFileSystem: Path begins with '..': ..name/file.txt\n"});
}

TEST(WinFileSystem, OverLongPathsAreRefusedNotCut) {
    TempDir dir;
    SmartPointer<WinFileSystem> fs = mount(dir);
    // 1100 units exceed both the 1023 and the 1019 limit without the base, so the result does not
    // depend on where the temporary directory lies.
    const std::string longName(1100, 'n');
    LogCapture log;
    EXPECT_EQ(fs->getFileType(longName, nullptr), FileType::NOT_FOUND);
    // The limits differ between operations, so several calls are made before the log is searched
    // for both figures.
    EXPECT_EQ(fs->posixFileOpen(longName, "wb"), nullptr);
    EXPECT_FALSE(fs->writeFile(longName, makeBlock("x"), true));
    EXPECT_EQ(WinFileSystem::getAbsoluteFileType("/" + longName, nullptr), FileType::NOT_FOUND);
    EXPECT_TRUE(logged(log, "WinFileSystem: Path is too long ("));
    EXPECT_TRUE(logged(log, "UTF-16 units, at most 1023)"));
    EXPECT_TRUE(logged(log, "UTF-16 units, at most 1019)"));

    // The attribute call takes 259 units; the path is not shortened to fit.
    const std::string attributePath = dir.path() + "/" + std::string(300 - dir.path().size(), 'a');
    log.clear();
    // The path is the directory, one slash and enough letters to make 301 units in all: too long
    // for the attribute call but well below the other limits, so only the limit of 259 can refuse
    // it.
    EXPECT_FALSE(fs->setFileReadOnly(attributePath, true));
    EXPECT_TRUE(logged(log, "UTF-16 units, at most 259)"));

    // A zero byte would end the path early at the system call.
    log.clear();
    // The length is given explicitly because a view made from the bare literal would stop at the
    // zero byte and hold just "a.txt". The 7 counts five characters, the zero and the "b".
    EXPECT_EQ(fs->getFileType(std::string_view("a.txt\0b", 7), nullptr), FileType::NOT_FOUND);
    EXPECT_TRUE(logged(log, "WinFileSystem: Path contains a zero byte: "));
}

TEST(WinFileSystem, AFailedWriteIsAFailedResultAndKeepsTheOldContent) {
    TempDir dir;
    dir.writeFile("out.bin", "old content");
    SmartPointer<WinFileSystem> fs = mount(dir);
    // 65,536 bytes against a limit of 4,096: the write starts normally and fails on the way, as on
    // a full disk.
    const std::string big(64 * 1024, 'x');
    LogCapture log;
    {
        // The limit lasts for this block only, so the checks after it run without it; the log
        // capture lies outside the block to keep the lines.
        meshfold::testing::ScopedFileSizeLimit limit(4096);
        if (!limit.active())
            GTEST_SKIP() << "cannot limit file sizes here";
        EXPECT_FALSE(fs->writeFile("out.bin", makeBlock(big), true));
        MemoryStreamer* bytes = new MemoryStreamer(big.data(), big.size());
        EXPECT_FALSE(fs->writeFileFromStreamer("new.bin", SmartPointer<IFileStreamer>(bytes)));
    }
    EXPECT_EQ(dir.readFile("out.bin"), "old content");
    // Neither a partial new.bin nor a temporary file may remain after the failures.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.bin"});
    // The message shows the native path with a forward slash, where getAbsolutePath would put a
    // backslash after the base.
    EXPECT_TRUE(logged(log, "ERROR: [ResMgr] WinFileSystem: Error writing to " + dir.path() + "/out.bin. Disk full?"));
    EXPECT_TRUE(logged(log, "ERROR: [ResMgr] WinFileSystem: Error writing to " + dir.path() + "/new.bin. Disk full?"));
}

TEST(WinFileSystem, WritesFromAStreamerInChunks) {
    TempDir dir;
    SmartPointer<WinFileSystem> fs = mount(dir);
    // Two full chunks and 17 bytes more, so the loop has to repeat and then handle a short last
    // chunk.
    std::string bytes(WinFileSystem::STREAM_CHUNK * 2 + 17, '\0');
    // The bytes run from 0 to 250 and start over. As 251 is prime, the pattern falls in step with
    // the chunks only if their size is a multiple of it; otherwise a repeated or swapped chunk
    // changes the content.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    ASSERT_TRUE(fs->writeFileFromStreamer("s.bin",
                                          SmartPointer<IFileStreamer>(new MemoryStreamer(bytes.data(), bytes.size()))));
    EXPECT_EQ(dir.readFile("s.bin"), bytes);
}

TEST(WinFileSystem, ACaseMismatchCountsAsMissing) {
    TempDir dir;
    dir.writeFile("Maps/Hangar.xml", "<x/>");
    SmartPointer<WinFileSystem> fs = mount(dir);
    LogCapture log;
    EXPECT_EQ(fs->getFileType("Maps/Hangar.xml", nullptr), FileType::FILE);
    EXPECT_EQ(fs->getFileType("maps/Hangar.xml", nullptr), FileType::NOT_FOUND);
    EXPECT_EQ(fs->posixFileOpen("Maps/hangar.xml", "rb"), nullptr);
    // Two mismatched calls, two lines: a wrong directory name is noticed as well as a wrong file
    // name, and the correctly spelled path logs nothing.
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(logged(log, "WARNING: [Other] Case in filename "));
}

TEST(WinFileSystem, TheResolverIsToldWhichAccessesWrite) {
    TempDir dir;
    dir.writeFile("a.bin", "a");
    SmartPointer<WinFileSystem> fs = mount(dir);
    // Declared before the registration because the resolver keeps a reference to it. The access
    // types are stored as plain integers so that the whole sequence can be compared at once.
    std::vector<int> kinds;
    const auto resolver =
        WinFileSystem::installPathResolver(fs, [&](std::string_view path, WinFileSystem::AccessType type) {
            kinds.push_back(static_cast<int>(type));
            return std::string(path);
        });
    EXPECT_TRUE(fs->writeFile("w.bin", makeBlock("w"), true));
    // "wb" empties a.bin but leaves it in place, which "r+b" needs, as that mode does not create a
    // file.
    for (const char* mode : {"rb", "wb", "ab", "r+b"}) {
        std::FILE* file = fs->posixFileOpen("a.bin", mode);
        ASSERT_NE(file, nullptr) << mode;
        std::fclose(file);
    }
    // The first 1 comes from writeFile, the 3 from "rb", and the last three from "wb", "ab" and
    // "r+b". Any mode that can write is reported like writeFile, and each call asks the resolver
    // exactly once.
    EXPECT_EQ(kinds, (std::vector<int>{1, 3, 1, 1, 1}));
}

// A resolver's registration takes out only its own resolver, not one installed after it.
TEST(WinFileSystem, AResolversRegistrationRemovesOnlyItsOwnResolver) {
    TempDir dir;
    SmartPointer<WinFileSystem> fs = mount(dir);
    const auto answering = [](std::string name) {
        return [name](std::string_view, WinFileSystem::AccessType) { return name; };
    };
    std::string answer;
    WinFileSystem::PathResolverRegistration first = WinFileSystem::installPathResolver(fs, answering("first"));
    WinFileSystem::PathResolverRegistration second = WinFileSystem::installPathResolver(fs, answering("second"));
    // The second resolver has already replaced the first, so this reset must find nothing of its
    // own to remove.
    first.reset();
    EXPECT_TRUE(fs->resolvePath("a", WinFileSystem::AccessType::OPEN, answer));
    EXPECT_EQ(answer, "second");
    // The move hands over the right to remove the resolver without removing it; only the reset of
    // the new owner does that, after which resolvePath answers false.
    WinFileSystem::PathResolverRegistration moved = std::move(second);
    EXPECT_TRUE(fs->resolvePath("a", WinFileSystem::AccessType::OPEN, answer));
    moved.reset();
    EXPECT_FALSE(fs->resolvePath("a", WinFileSystem::AccessType::OPEN, answer));
    // A missing resolver or file system yields an empty registration, which converts to false.
    EXPECT_FALSE(WinFileSystem::installPathResolver(fs, nullptr));
    EXPECT_FALSE(WinFileSystem::installPathResolver(nullptr, answering("none")));
}

// A registration keeps only the counted link its installer hands it: there is no way to install a
// resolver on a bare file system, which would make the registration count (and end) an object that
// nothing counts.
template <typename FileSystem>
concept InstallsOnItself = requires(FileSystem& fs, WinFileSystem::PathResolver resolver) {
    // Asks whether the call compiles with a resolver alone. The static function takes the counted
    // file system as its first argument, so it does not match, and the build fails as soon as an
    // overload without that argument is added.
    fs.installPathResolver(std::move(resolver));
};
static_assert(!InstallsOnItself<WinFileSystem>);

TEST(WinFileSystem, AResolverRedirectsPathsAndAnAbsoluteAnswerGoesToTheNativeFileSystem) {
    TempDir elsewhere;
    elsewhere.writeFile("real.bin", "redirected");
    TempDir dir;
    dir.writeFile("renamed.bin", "local");
    SmartPointer<WinFileSystem> fs = mount(dir);

    std::vector<int> kinds;
    const auto resolver = WinFileSystem::installPathResolver(
        fs, [&](std::string_view path, WinFileSystem::AccessType type) -> std::string {
            kinds.push_back(static_cast<int>(type));
            // An absolute answer leaves the base on purpose, while the relative one below is
            // looked up beneath the base of the same file system.
            if (path == "alias.bin")
                return elsewhere.join("real.bin");
            if (path == "other.bin")
                return "renamed.bin";
            return std::string(path);
        });
    FileInfo info;
    EXPECT_EQ(fs->getFileType("alias.bin", &info), FileType::FILE);
    // The 10 is the length of "redirected"; the file beside it would give 5 for "local".
    EXPECT_EQ(info.size, 10u);
    // Compared before the reads below, which append entries of their own. A type query is reported
    // as 2, apart from reading and writing.
    EXPECT_EQ(kinds, std::vector<int>{2});
    EXPECT_EQ(blockText(fs->readFile("alias.bin")), "redirected");
    EXPECT_EQ(blockText(fs->readFile("other.bin")), "local");

    std::string answer;
    EXPECT_TRUE(fs->resolvePath("other.bin", WinFileSystem::AccessType::OPEN, answer));
    EXPECT_EQ(answer, "renamed.bin");

    // The native file system itself goes on with an absolute answer instead of handing it on.
    IFileSystemPtr native = fileSystemHost()->nativeFileSystem();
    // The interface pointer has to be cast down because resolvePath and the resolver's
    // installation belong to WinFileSystem.
    auto* nativeWin = static_cast<WinFileSystem*>(native.get());
    WinFileSystem::PathResolverRegistration nativeResolver = WinFileSystem::installPathResolver(
        SmartPointer<WinFileSystem>(nativeWin),
        [&](std::string_view, WinFileSystem::AccessType) { return elsewhere.join("real.bin"); });
    // This resolver gives the same absolute path for every request. If the native file system
    // passed such an answer on to the native file system, it would call itself again and again.
    EXPECT_EQ(blockText(native->readFile("anything")), "redirected");
    // The host shares this file system with other users, and the resolver refers to a local
    // directory, so it has to be taken out before the test ends.
    nativeResolver.reset();
    EXPECT_FALSE(nativeWin->resolvePath("x", WinFileSystem::AccessType::OPEN, answer));

    SmartPointer<WinFileSystem> copy = fs->clone();
    EXPECT_EQ(copy->basePath(), fs->basePath());
    EXPECT_FALSE(copy->isReadOnly());
    EXPECT_FALSE(copy->isRealmSpecific());
}
} // namespace
