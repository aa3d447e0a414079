// The pack file system: opening an index with its packages, reads of every compression through
// blocks, streamers and stdio streams, and the refusal of every change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pack_decoders_fixture.hpp"
#include "pack_fixture.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "resmgr/hierarchical_config.hpp"
#include "resmgr/pack_files/pack_file_block_decoder.hpp"
#include "resmgr/directory_walker.hpp"
#include "resmgr/pack_files/pack_file_system.hpp"
#include "resmgr/zqresource.hpp"
#include "testing/component_texts.hpp"
#include "testing/log_capture.hpp"
#include "testing/pack_entry_writer.hpp"

namespace {
using meshfold::testing::LogCapture;
using meshfold::testing::PackageWriter;
using meshfold::testing::PackIndexWriter;
using meshfold::testing::TempDir;
using pack_decoders::info;
using pfs::PackFileSystem;

// One packed file: its path, its content and how it is stored.
struct Packed {
    std::string path;
    std::string content;
    std::uint64_t compressionInfo;
    // The bytes as they lie in the package; they equal the content when nothing is compressed.
    std::string stored;
};

// A file's content that no reader takes for XML: it starts with a letter.
std::string contentOf(std::size_t size, unsigned seed) {
    // The letter counts towards the size: 70,000 gives "B" and 69,999 pattern bytes. The size must
    // be at least 1, because size - 1 would wrap round at 0; the empty file below is therefore
    // written out directly.
    std::string content = "B" + meshfold::testing::patternBytes(size - 1, seed);
    return content;
}

// Every compression that decodes on this platform, and an Oodle entry that only decodes with a
// codec installed.
std::vector<Packed> packedFiles() {
    std::vector<Packed> files;
    const std::string text = "plain text, stored as it is";
    // The order of the list matters to its users: tests take files_[0] to be the readme, and
    // writePack numbers the checksums by position.
    files.push_back({"docs/readme.txt", text, info(0), text});
    const std::string deflated = contentOf(70'000, 2);
    files.push_back({"data/deflated.bin", deflated, info(1, 6), meshfold::testing::deflateRaw(deflated, 6)});
    const std::string zero = contentOf(100'000, 3);
    files.push_back({"data/zero_level.bin", zero, info(1, 0), meshfold::testing::zeroLevelEntry(zero)});
    // The writer is given both a deflating and a storing block kind, so that reading this entry
    // covers the two decoding ways.
    const std::string blocks = contentOf(150'000, 4);
    files.push_back(
        {"data/blocks.bin", blocks, info(2),
         meshfold::testing::blockEntry(blocks, {pfs::block_format::KIND_DEFLATE, pfs::block_format::KIND_STORED})
             .bytes});
    const std::string oodle = contentOf(5'000, 5);
    // The stored bytes are made with the fixture's xorBytes in place of a real codec, so they
    // decode only while the matching fake codec is installed.
    files.push_back(
        {"data/sub/oodle.bin", oodle, info(3), meshfold::testing::oodleEntry(oodle, 2'048, pack_decoders::xorBytes)});
    files.push_back({"empty.txt", "", info(0), ""});
    return files;
}

// Writes "<dir>/<packages>/maps_0001.pkg" with every packed file and "<dir>/maps.idx".
void writePack(const TempDir& dir, const std::string& indexPath, const std::string& packagesDirectory,
               const std::vector<Packed>& files) {
    PackIndexWriter index(pack_fixture::hashes());
    index.addVolume("maps_0001.pkg");
    PackageWriter package;
    // The checksums are a counter and not computed from the content: the first file gets 0x1001,
    // the second, "data/deflated.bin", 0x1002. Reads still succeed with them, so a reader does not
    // compare them with the data.
    std::uint32_t crc = 0x1000;
    // package.add appends the stored bytes and returns their offset, which goes straight into the
    // index. The index keeps two sizes, the stored one to cut the entry out of the package and the
    // content's one for the unpacked result.
    for (const Packed& file : files)
        index.addFile(file.path, index.volumes[0].id, package.add(file.stored),
                      static_cast<std::uint32_t>(file.stored.size()), file.compressionInfo, ++crc,
                      static_cast<std::int64_t>(file.content.size()));
    dir.makeDir(packagesDirectory);
    package.writeFile(dir.join(packagesDirectory + "/maps_0001.pkg"));
    index.writeFile(dir.join(indexPath));
}

// A null block turns into "<null>", so that a failed read cannot pass for an empty file, which
// gives "".
std::string text(const SmartPointer<BinaryBlock>& block) {
    return block ? std::string(block->cdata(), static_cast<std::size_t>(block->len())) : std::string("<null>");
}

std::string streamed(const SmartPointer<IFileStreamer>& streamer) {
    if (!streamer)
        return "<null>";
    // The buffer is made as large as the streamer claims and then cut to what read() returned, so
    // a short read shows up as a shorter string and not as trailing zero bytes.
    std::string out(static_cast<std::size_t>(streamer->size()), '\0');
    out.resize(static_cast<std::size_t>(streamer->read(out.size(), out.data())));
    return out;
}

// Takes over the stream and closes it, so callers can pass the result of posixFileOpen directly
// and must not use it again. A null stream gives "<null>" and nothing is closed.
std::string whole(std::FILE* file) {
    if (file == nullptr)
        return "<null>";
    std::string out;
    char buffer[4096];
    // Reads until fread returns 0, which covers files longer than the buffer as well as the empty
    // one.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        out.append(buffer, got);
    std::fclose(file);
    return out;
}

class PackFileSystemTest : public testing::Test {
protected:
    void SetUp() override {
        files_ = packedFiles();
        writePack(dir_, "maps.idx", "pkg", files_);
    }

    // Opens the fixture's index; packsPath is taken relative to the index's directory. On a
    // refusal the pointer stays null and status holds the reason, so callers check the result
    // before using it. Wrapping the raw pointer a second time relies on the reference count being
    // kept in the object itself.
    SmartPointer<PackFileSystem> open(std::uint32_t& status, const std::string& packsPath = "pkg") {
        IFileSystemPtr fileSystem;
        pfs::PackFileSystemConfig config{packsPath, 536'870'912, false};
        PackFileSystem::openRaw(fileSystem, dir_.join("maps.idx"), status, config);
        return SmartPointer<PackFileSystem>(static_cast<PackFileSystem*>(fileSystem.get()));
    }

    TempDir dir_;
    std::vector<Packed> files_;
};

TEST_F(PackFileSystemTest, OpensAGoodIndexWithItsPackages) {
    std::uint32_t status = 99;
    SmartPointer<PackFileSystem> fileSystem = open(status);
    ASSERT_TRUE(fileSystem);
    EXPECT_EQ(status, PackFileSystem::OPENED);
    // Opened directly, the mount path is the index's name without its extension; a mount through
    // the manager reports the full path of the index instead.
    EXPECT_EQ(fileSystem->mountPath(), "maps");
    EXPECT_TRUE(fileSystem->isReadOnly());
    // One package is registered, for the one volume that the index names.
    EXPECT_EQ(fileSystem->getPackInfoManager().packs().size(), 1u);
}

TEST_F(PackFileSystemTest, IndexesAndPackagesThatCannotBeUsedRefuseTheMount) {
    struct Case {
        const char* what;
        std::string damage; // "", or the file to replace
        std::string bytes;
        std::string packsPath;
        std::uint32_t status;
        // Texts that must appear in the log. An empty list checks nothing, so it does not claim
        // that the refusal was silent.
        std::vector<std::string> messages;
    };
    const std::string index = dir_.readFile("maps.idx");
    // The damaged indexes are copies of the good one with a byte changed, so each is refused for
    // that change. The version byte gives FOREIGN_VERSION, a status of its own that lets a manager
    // tolerate such an index; the rest end as NOT_OPENED.
    std::string foreign = index;
    foreign[4] = 0x01;
    std::string badChecksum = index;
    badChecksum[8] ^= 0x01;
    // This names the fixture's directory, while each case runs in its own; the loop below swaps
    // the paths in the messages.
    const std::string missingPackage = dir_.join("elsewhere/maps_0001.pkg");
    const Case cases[] = {
        {"foreign version", "maps.idx", foreign, "pkg", PackFileSystem::FOREIGN_VERSION, {}},
        {"bad checksum",
         "maps.idx",
         badChecksum,
         "pkg",
         PackFileSystem::NOT_OPENED,
         {"Mismatching checksum",
          "ERROR: [Other] [PFS] can't mount " + dir_.join("maps.idx") + ": the pack index is corrupted\n"}},
        {"truncated",
         "maps.idx",
         index.substr(0, 10),
         "pkg",
         PackFileSystem::NOT_OPENED,
         {"the pack index is corrupted"}},
        {"no index", "", "", "pkg", PackFileSystem::NOT_OPENED, {}},
        {"package missing",
         "",
         "",
         "elsewhere",
         PackFileSystem::NOT_OPENED,
         {"ERROR: [Other] Can't open pack " + missingPackage + ".\n",
          "ERROR: [Other] [PFS] can't init pack info manager: at " + dir_.path() +
              "/ and relative packs path "
              "elsewhere.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // There are three ways to fill the directory: the damaged file, nothing at all for "no
        // index", or the good index. No case writes a package, so the good index fails at the
        // packages and the others before them.
        if (!c.damage.empty())
            dir.writeFile(c.damage, c.bytes);
        else if (std::string(c.what) != "no index")
            dir.writeFile("maps.idx", index);
        LogCapture log;
        IFileSystemPtr fileSystem;
        std::uint32_t status = 0;
        PackFileSystem::openRaw(fileSystem, dir.join("maps.idx"), status, {c.packsPath, 0, false});
        EXPECT_FALSE(fileSystem);
        EXPECT_EQ(status, c.status);
        // Taken by value because the directory is replaced in place. The replacing loop ends
        // because the new path does not contain the old one; if it did, the search would find it
        // again without end.
        for (std::string message : c.messages) {
            // The messages name the temporary directory of the case.
            for (std::size_t at; (at = message.find(dir_.path())) != std::string::npos;)
                message.replace(at, dir_.path().size(), dir.path());
            EXPECT_TRUE(log.contains(message)) << message << "\n" << log.text();
        }
    }
}

TEST_F(PackFileSystemTest, CreatingAPackFileSystemIsRefused) {
    LogCapture log;
    IFileSystemPtr fileSystem(nullptr);
    std::uint32_t status = 0;
    // The refusal comes back as a null file system and NOT_OPENED, with a single log line and no
    // file made on disk.
    PackFileSystem::createRaw(fileSystem, dir_.join("new.idx"), status, {});
    EXPECT_FALSE(fileSystem);
    EXPECT_EQ(status, PackFileSystem::NOT_OPENED);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: [Other] [PFS] can't create " + dir_.join("new.idx") +
                                                    ": pack file systems are read-only\n"});
    EXPECT_FALSE(dir_.exists("new.idx"));
}

TEST_F(PackFileSystemTest, FilesReadThroughBlocksStreamersAndStdioStreams) {
    std::uint32_t status = 0;
    SmartPointer<PackFileSystem> fileSystem = open(status);
    ASSERT_TRUE(fileSystem);
    // Lets "data/sub/oodle.bin" decode in this test. It is declared before the loop so that it
    // lives through every read; without it that entry fails, as the test of undecodable entries
    // shows.
    pack_decoders::FakeOodle codec;
    for (const Packed& file : files_) {
        SCOPED_TRACE(file.path);
        // The three ways of reading must give the same bytes. The block is the whole file in
        // memory, the streamer is read to its size, and the stdio stream is closed by whole().
        EXPECT_EQ(text(fileSystem->readFile(file.path)), file.content);
        EXPECT_EQ(streamed(fileSystem->streamFile(file.path)), file.content);
        EXPECT_EQ(whole(fileSystem->posixFileOpen(file.path, "rb")), file.content);
        // The index keeps type and level in one number, and the call must split it as the two
        // helper functions do; info(1, 6), for example, is type 1 at level 6.
        EXPECT_EQ(fileSystem->getFileCompressionInfo(file.path),
                  (pfs::CompressionInfo{pfs::compressionType(file.compressionInfo),
                                        pfs::compressionLevel(file.compressionInfo)}));
    }
}

TEST_F(PackFileSystemTest, TypesReportTheUnpackedSizeAndTheStoredChecksum) {
    std::uint32_t status = 0;
    SmartPointer<PackFileSystem> fileSystem = open(status);
    ASSERT_TRUE(fileSystem);
    FileInfoEx info;
    // Set to a value other than 0 to show that the call resets it: a pack records no creation
    // time.
    info.created = 7;
    info.flags = 0;
    EXPECT_EQ(fileSystem->getFileTypeEx("data/deflated.bin", &info), FileType::FILE);
    EXPECT_EQ(info.size, 70'000u);
    EXPECT_EQ(info.created, 0u);
    // The second file written gets 0x1000 + 2 from writePack's counter.
    EXPECT_EQ(info.crc32, 0x1002u);
    EXPECT_EQ(info.flags, 0u);

    // The four values are there to be kept: a directory has no record, so its type is reported and
    // the structure stays as passed.
    FileInfo directory{1, 2, 3, 4};
    EXPECT_EQ(fileSystem->getFileType("data/sub", &directory), FileType::DIRECTORY);
    EXPECT_EQ(directory.size, 1u);
    EXPECT_EQ(directory.accessed, 4u);
    // The info pointer may be null when just the type is wanted.
    EXPECT_EQ(fileSystem->getFileType("data\\blocks.bin", nullptr), FileType::FILE);
    EXPECT_EQ(fileSystem->getFileType("data/none.bin", &directory), FileType::NOT_FOUND);
    // A packed file has no path of its own on disk, so the answer is empty even though the file
    // exists in the pack.
    EXPECT_EQ(fileSystem->getAbsolutePath("data/blocks.bin"), "");
}

TEST_F(PackFileSystemTest, UnknownPathsAndUndecodableEntriesAreFailedResults) {
    std::uint32_t status = 0;
    SmartPointer<PackFileSystem> fileSystem = open(status);
    ASSERT_TRUE(fileSystem);
    LogCapture log;
    EXPECT_FALSE(fileSystem->readFile("data/none.bin"));
    EXPECT_FALSE(fileSystem->streamFile("data/none.bin"));
    EXPECT_EQ(fileSystem->posixFileOpen("data/none.bin", "rb"), nullptr);
    // A directory is known to the index but has no record, so reading it fails like an unknown
    // path.
    EXPECT_FALSE(fileSystem->readFile("data", 0));
    EXPECT_FALSE(fileSystem->getFileCompressionInfo("data/none.bin"));
    EXPECT_TRUE(log.contains("ERROR: [Other] [PFS] Could not find file metadata of data/none.bin\n"));
    // No Oodle Data codec on this platform.
    EXPECT_FALSE(fileSystem->readFile("data/sub/oodle.bin"));
}

// An index can declare any size: an entry that runs past the end of its package is refused
// before a decoder allocates what the package could never fill.
TEST(PackFileSystemEntries, EntriesBeyondTheirPackageAreRefusedBeforeDecoding) {
    TempDir dir;
    PackIndexWriter index(pack_fixture::hashes());
    index.addVolume("maps_0001.pkg");
    PackageWriter package;
    // The package holds these 18 bytes, and the three entries below start at the same offset, so
    // their sizes alone decide which is refused.
    const std::uint64_t at = package.add("a few stored bytes");
    // This is 4,294,967,040 bytes, close to the largest 32-bit value. "stored.bin" claims it both
    // as stored and as unpacked size; "deflated.bin" claims 1,073,741,824 stored bytes that unpack
    // to it.
    const std::uint32_t huge = 0xFFFFFF00u;
    index.addFile("stored.bin", index.volumes[0].id, at, huge, info(0), 0, huge);
    index.addFile("deflated.bin", index.volumes[0].id, at, 1u << 30, info(1, 6), 0, huge);
    index.addFile("fits.bin", index.volumes[0].id, at, 5, info(0), 0, 5);
    package.writeFile(dir.join("maps_0001.pkg"));
    index.writeFile(dir.join("maps.idx"));
    IFileSystemPtr fileSystem;
    std::uint32_t status = 0;
    PackFileSystem::openRaw(fileSystem, dir.join("maps.idx"), status,
                            pfs::PackFileSystemConfig{".", 536'870'912, false});
    ASSERT_TRUE(fileSystem);
    for (const char* path : {"stored.bin", "deflated.bin"}) {
        SCOPED_TRACE(path);
        // Made anew for each path, so a message about the first entry cannot satisfy the check for
        // the second.
        LogCapture log;
        EXPECT_FALSE(fileSystem->readFile(path));
        EXPECT_FALSE(fileSystem->streamFile(path));
        EXPECT_TRUE(log.contains("ERROR: [Other] [PFS] " + std::string(path) + " lies beyond the end of its package"));
    }
    // Five bytes from the same offset lie within the package, so this entry reads normally beside
    // the two refused ones: a bad entry does not spoil the mount.
    EXPECT_EQ(text(fileSystem->readFile("fits.bin")), "a few");
}

TEST_F(PackFileSystemTest, DirectoriesListTheirChildren) {
    std::uint32_t status = 0;
    SmartPointer<PackFileSystem> fileSystem = open(status);
    ASSERT_TRUE(fileSystem);
    std::vector<std::string> names = meshfold::testing::texts(fileSystem->readDirectory("data"));
    // Sorted here so that the comparison does not depend on the order in which the pack lists its
    // children. "sub" appears once beside the files, although it exists only through the path of
    // the file in it.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blocks.bin", "deflated.bin", "sub", "zero_level.bin"}));
    EXPECT_EQ(meshfold::testing::texts(fileSystem->readDirectory("data/sub")), std::vector<std::string>{"oodle.bin"});
    // An unknown directory gives an empty list, the same answer as a directory without children.
    EXPECT_TRUE(fileSystem->readDirectory("nowhere").empty());
}

// Readers on several threads share the cached package handle; each decodes on its own.
// A walk knows a pack directory by the index's directory, whatever spelling of its path leads
// there, so it enters it once; two directories are two.
TEST_F(PackFileSystemTest, AWalkEntersAPackDirectoryOnceByItsIndexDirectory) {
    std::uint32_t status = 0;
    SmartPointer<PackFileSystem> fileSystem = open(status);
    ASSERT_TRUE(fileSystem);
    DirectoryWalker walker;
    EXPECT_TRUE(walker.enter(*fileSystem, "data/sub"));
    // The first enter above has recorded the directory, so these spellings must all be recognised
    // as the same one. "data/x/../sub" counts too, although the pack has no "data/x".
    for (const char* spelling : {"data/sub", "data\\sub", "data/./sub", "data/sub/", "data/x/../sub"}) {
        SCOPED_TRACE(spelling);
        EXPECT_FALSE(walker.enter(*fileSystem, spelling));
    }
    // Entering the child first does not mark its parent as visited.
    EXPECT_TRUE(walker.enter(*fileSystem, "data"));
}

TEST_F(PackFileSystemTest, ConcurrentReadsOfEveryFile) {
    std::uint32_t status = 0;
    SmartPointer<PackFileSystem> fileSystem = open(status);
    ASSERT_TRUE(fileSystem);
    constexpr int kThreads = 4;
    // Sized before the threads start, so each thread appends to its own element and no lock is
    // needed; growing the outer vector meanwhile would move the elements under them.
    std::vector<std::vector<std::string>> read(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads are running; the
        // rest is shared by reference and outlives them thanks to the joins below.
        threads.emplace_back([&, t] {
            for (const Packed& file : files_) {
                // The Oodle entry is left out because this test installs no codec. The expected
                // list below uses the same condition and order, so both have to change together.
                if (pfs::compressionType(file.compressionInfo) < pfs::COMPRESSION_OODLE_FIRST)
                    read[t].push_back(text(fileSystem->readFile(file.path)) +
                                      streamed(fileSystem->streamFile(file.path)));
            }
        });
    }
    // The joins must come before the results are compared, since the threads write them without a
    // lock.
    for (std::thread& thread : threads)
        thread.join();
    std::vector<std::string> expected;
    for (const Packed& file : files_) {
        if (pfs::compressionType(file.compressionInfo) < pfs::COMPRESSION_OODLE_FIRST)
            expected.push_back(file.content + file.content);
    }
    for (const std::vector<std::string>& got : read)
        EXPECT_EQ(got, expected);
    // The concurrent reads have not registered the package a second time.
    EXPECT_EQ(fileSystem->getPackInfoManager().packs().size(), 1u);
}

TEST_F(PackFileSystemTest, NothingChangesThePackages) {
    std::uint32_t status = 0;
    SmartPointer<PackFileSystem> fileSystem = open(status);
    ASSERT_TRUE(fileSystem);
    // The package's bytes are kept to compare at the end, after the refused calls and the one
    // erase that succeeds.
    const std::string package = dir_.readFile("pkg/maps_0001.pkg");
    SmartPointer<BinaryBlock> block(new BinaryBlock("xyz", 3, "test"));
    EXPECT_FALSE(fileSystem->writeFile("docs/readme.txt", block, true));
    EXPECT_FALSE(fileSystem->writeFileFromStreamer("docs/new.txt", nullptr));
    EXPECT_FALSE(fileSystem->makeDirectory("docs/new"));
    EXPECT_FALSE(fileSystem->moveFileOrDirectory("docs/readme.txt", "docs/moved.txt"));
    EXPECT_FALSE(fileSystem->copyFileOrDirectory("docs/readme.txt", "docs/copy.txt"));
    EXPECT_FALSE(fileSystem->setFileReadOnly("docs/readme.txt", true));
    // Erasing needs a file record, so a directory and an unknown path are both refused.
    EXPECT_FALSE(fileSystem->eraseFileOrDirectory("docs"));
    EXPECT_FALSE(fileSystem->eraseFileOrDirectory("docs/none.txt"));
    // Erasing forgets the file in the index only.
    EXPECT_TRUE(fileSystem->eraseFileOrDirectory("docs/readme.txt"));
    // The index keeps the path's resource, so it is no longer a file but still named.
    EXPECT_NE(fileSystem->getFileType("docs/readme.txt", nullptr), FileType::FILE);
    // The stored bytes are still in the package, but without a record nothing leads to them.
    EXPECT_FALSE(fileSystem->readFile("docs/readme.txt"));
    EXPECT_EQ(dir_.readFile("pkg/maps_0001.pkg"), package);
}

// A pack cannot store anything: every stdio mode that writes is refused, so that a multi file
// system goes on to the next mount, which stores the file, and a caller of the pack alone sees
// the refusal instead of a temporary copy that keeps nothing.
TEST_F(PackFileSystemTest, EveryWriteModeIsRefusedSoTheNextMountStoresTheFile) {
    std::uint32_t status = 0;
    SmartPointer<PackFileSystem> fileSystem = open(status);
    ASSERT_TRUE(fileSystem);
    TempDir beside;
    writePack(beside, "maps.idx", ".", files_);
    SmartPointer<FileSystemsManager> manager = FileSystemsManager::create(NativeFileSystem::create("", false, false));
    // The order of the mounts is the point: the facade asks the pack first and must go on to the
    // directory when the pack refuses the mode.
    ASSERT_TRUE(manager->addPackFileSystem(beside.join("maps.idx")));
    ASSERT_TRUE(manager->addFileSystem(beside.join("loose")));
    const IFileSystemPtr facade = manager->createMultiFileSystem();
    const std::string& packed = files_[0].path;
    const std::string& content = files_[0].content;
    for (const char* mode : {"wb", "w", "ab", "a", "r+b", "w+b", "a+"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(fileSystem->posixFileOpen(packed, mode), nullptr);
        EXPECT_EQ(whole(fileSystem->posixFileOpen(packed, "rb")), content);
        // Written again for every mode. "r+b" needs an existing file to open, and a "new" left by
        // the previous mode would otherwise satisfy the check below.
        beside.writeFile("loose/" + packed, "old");
        std::FILE* file = facade->posixFileOpen(packed, mode);
        ASSERT_NE(file, nullptr);
        ASSERT_GE(std::fputs("new", file), 0);
        // Closing flushes the stream, so the file on disk is read back after this.
        ASSERT_EQ(std::fclose(file), 0);
        // The result depends on the mode: "wb" leaves "new", "ab" leaves "oldnew", and "r+b"
        // overwrites the three letters of "old". Searching for the text covers them all.
        EXPECT_NE(beside.readFile("loose/" + packed).find("new"), std::string::npos);
    }
    // Reading still finds the pack's file first, so the changed copy in the loose directory stays
    // hidden behind it.
    EXPECT_EQ(whole(facade->posixFileOpen(packed, "rb")), content);
}

TEST_F(PackFileSystemTest, AManagerMountsPackFileSystemsOfType_PFS) {
    SmartPointer<FileSystemsManager> manager = FileSystemsManager::create(NativeFileSystem::create("", false, false));
    // Without a mount section the packages lie beside the index.
    TempDir beside;
    writePack(beside, "maps.idx", ".", files_);
    const MountId id = manager->addPackFileSystem(beside.join("maps.idx"));
    ASSERT_TRUE(id);
    // The manager uses the index's full path as the mount path, unlike a direct open, which gives
    // "maps".
    EXPECT_EQ(manager->getFileSystem(id)->mountPath(), beside.join("maps.idx"));
    EXPECT_EQ(manager->knownPaths(), std::vector<std::string>{beside.join("maps.idx")});
    // Read-only: not the default.
    EXPECT_FALSE(manager->defaultFileSystemId());
    EXPECT_EQ(text(manager->createMultiFileSystem()->readFile("docs/readme.txt")), files_[0].content);

    // A foreign version is tolerated, a missing index is not.
    std::string foreign = dir_.readFile("maps.idx");
    foreign[4] = 0x01;
    dir_.writeFile("foreign.idx", foreign);
    // An output of the call below: it tells a refusal that the caller may pass over from a real
    // failure. The returned ID is empty in both cases, so the flag alone tells them apart.
    bool tolerated = false;
    EXPECT_FALSE(manager->addFilesystemInternal("foreign.idx", "PFS", tolerated, nullptr, dir_.path() + "/", "", "",
                                                false, true, false));
    EXPECT_TRUE(tolerated);
    // Reset because the call above set it; a leftover true would be taken for the answer about the
    // missing index.
    tolerated = false;
    EXPECT_FALSE(manager->addFilesystemInternal("none.idx", "PFS", tolerated, nullptr, dir_.path() + "/", "", "", false,
                                                true, false));
    EXPECT_FALSE(tolerated);
    EXPECT_FALSE(dir_.exists("none.idx"));
}

// A resource root started from a paths file that mounts a pack file system and directories by
// realm, with links, tags and directory creation.
TEST(PackFileSystemThroughTheResourceRoot, PackedFilesReadAndListThroughSectionsAndTheFacade) {
    TempDir dir;
    const std::vector<Packed> files = packedFiles();
    // The packages directory is given here relative to the temporary directory, but in the paths
    // file relative to the index, so "packs/pkg" appears there as "pkg".
    writePack(dir, "packs/maps.idx", "packs/pkg", files);
    dir.writeFile("eu_only/docs/extra.txt", "loose file");
    // The root is started for the realm "eu". The pack and "loose" name no realm and are mounted,
    // "eu_only" matches, and "other" belongs to "na" and is left out. The tag text "eu;extra" is
    // split into two tags of the same mount.
    dir.writeFile("paths.xml", "<root><Paths>"
                               "<Path>packs/maps.idx<type>PFS</type><packages>pkg</packages><tag>packed</tag></Path>"
                               "<Path>loose<links>txt</links></Path>"
                               "<Path>other<realm>na</realm></Path>"
                               "<Path>eu_only<realm>eu</realm><create>false</create><tag>eu;extra</tag></Path>"
                               "</Paths></root>");
    LogCapture log;
    ASSERT_TRUE(ZQResource::init(dir.path() + "/", false, "eu")) << log.text();
    // Stops the resource root when the test leaves its scope, also after a failed ASSERT. The
    // sections opened later are declared after it, so they are released before fini runs.
    struct Stop {
        ~Stop() { EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE); }
    } stop;
    ZQResource& root = *ZQResource::borrow();
    EXPECT_EQ(root.getAllPaths(),
              (std::vector<std::string>{dir.join("packs/maps.idx"), dir.join("loose"), dir.join("eu_only")}));
    // init has made the missing directory of the mounted path, but not the one of the path left
    // out by its realm.
    EXPECT_TRUE(dir.exists("loose"));
    EXPECT_FALSE(dir.exists("other"));
    const FileSystemsManager::Mounts mounts = root.fileSystemsManager()->mounts();
    // Mounts are numbered in the order of the paths file without the skipped one: the pack is 0,
    // "loose" 1 and "eu_only" 2.
    const MountId packed = mounts.idAt(0), euOnly = mounts.idAt(2);
    EXPECT_EQ(root.fileSystemsManager()->tags(),
              (FileSystemsManager::TextMap{{"packed", packed}, {"eu", euOnly}, {"extra", euOnly}}));
    // The pack file system is read-only, so the first directory is the default.
    EXPECT_EQ(ZQResource::getDefaultPath(), dir.join("loose"));

    const IFileSystemPtr& facade = root.fileSystem();
    for (const Packed& file : files) {
        // No codec is installed here, so the Oodle entry could not be read; the empty file is left
        // out as well.
        if (file.content.empty() || pfs::compressionType(file.compressionInfo) >= pfs::COMPRESSION_OODLE_FIRST)
            continue;
        SCOPED_TRACE(file.path);
        EXPECT_EQ(text(facade->readFile(file.path)), file.content);
        // The contents start with a letter and so are not taken for XML, which lets the section
        // hand back the file's bytes unchanged through asBinary.
        const DataSectionPtr section = ZQResource::openSection(file.path);
        ASSERT_TRUE(section);
        EXPECT_EQ(text(section->asBinary()), file.content);
    }
    EXPECT_EQ(text(facade->readFile("docs/extra.txt")), "loose file");

    // The listing joins the pack's "readme.txt" with "extra.txt" of the loose mount. It is
    // compared without sorting, and the later mount's name comes first, so the order is that of
    // the names and not of the mounts.
    std::vector<std::string> listed = meshfold::testing::texts(facade->readDirectory("docs"));
    EXPECT_EQ(listed, (std::vector<std::string>{"extra.txt", "readme.txt"}));
    listed = meshfold::testing::texts(facade->readDirectory("data"));
    EXPECT_EQ(listed, (std::vector<std::string>{"blocks.bin", "deflated.bin", "sub", "zero_level.bin"}));
    const DataSectionPtr data = ZQResource::openSection("data");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->countChildren(), 4u);

    // New files go to the linked directory, never into the packages.
    EXPECT_TRUE(facade->writeFile("docs/new.txt", SmartPointer<BinaryBlock>(new BinaryBlock("new", 3, "test")), true));
    EXPECT_EQ(dir.readFile("loose/docs/new.txt"), "new");
}

// A pack index whose entries are named by anything but one path component is refused when it is
// mounted, so no walker of the resource root (the root directory section, the facade's listing,
// the hierarchical configuration's eager build) ever joins such a name: an absolute name would
// lead them to a directory outside every mount, an empty or "." one back into its own directory.
TEST(PackFileSystemThroughTheResourceRoot, EntriesNamedByNoPathComponentReachNoWalker) {
    TempDir dir;
    const std::string outside = dir.makeDir("outside");
    // Three rules files differ in one element: "leak" lies outside the mounts, "own" in the loose
    // directory and "packed" in the package. The element found at the end tells which file the
    // configuration has read.
    dir.writeFile("outside/rules.xml", "<root><rule><pattern>.*</pattern><leak>1</leak></rule></root>");
    dir.writeFile("loose/rules.xml", "<root><rule><pattern>.*</pattern><own>1</own></rule></root>");
    dir.writeFile("paths.xml", "<root><Paths>"
                               "<Path>packs/maps.idx<type>PFS</type><packages>pkg</packages></Path>"
                               "<Path>loose</Path>"
                               "</Paths></root>");
    // The names are an absolute directory, the parent, the directory itself and the empty name.
    // None of them is a plain path component, and each gets an index of its own.
    for (const std::string& name : {outside, std::string(".."), std::string("."), std::string()}) {
        SCOPED_TRACE("'" + name + "'");
        PackIndexWriter index(pack_fixture::hashes());
        index.addVolume("maps_0001.pkg");
        PackageWriter package;
        const std::string rules = "<root><rule><pattern>.*</pattern><packed>1</packed></rule></root>";
        // A well-named entry goes in as well, to show that one bad name refuses the whole index
        // and not just its own entry.
        index.addFile("docs/rules.xml", index.volumes[0].id, package.add(rules),
                      static_cast<std::uint32_t>(rules.size()));
        // A top-level directory entry of that name holding a rules file.
        index.resources.push_back({name, pack_fixture::id(name).value, pack_fixture::id("").value});
        index.addFile(name + "/rules.xml", index.volumes[0].id, package.add(rules),
                      static_cast<std::uint32_t>(rules.size()));
        dir.makeDir("packs/pkg");
        package.writeFile(dir.join("packs/pkg/maps_0001.pkg"));
        index.writeFile(dir.join("packs/maps.idx"));

        LogCapture log;
        // init answers false for the refused pack, yet the root is running with the remaining
        // mount and can be borrowed. It therefore has to be stopped at the end of each round too,
        // before the next one starts it again.
        EXPECT_FALSE(ZQResource::init(dir.path() + "/", false, ""));
        struct Stop {
            ~Stop() { EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE); }
        } stop;
        EXPECT_TRUE(log.contains("ERROR: [Other] Corrupted index file '" + dir.join("packs/maps.idx") +
                                 "': the name '" + name + "' of entry "));
        EXPECT_EQ(ZQResource::borrow()->getAllPaths(), std::vector<std::string>{dir.join("loose")});

        // Just the loose directory's file is listed: neither the bad name nor "docs" from the same
        // index appears.
        EXPECT_EQ(meshfold::testing::texts(ZQResource::borrow()->fileSystem()->readDirectory("")),
                  std::vector<std::string>{"rules.xml"});
        const DataSectionPtr root = ZQResource::borrow()->rootSection();
        ASSERT_TRUE(root);
        ASSERT_EQ(root->countChildren(), 1u);
        EXPECT_EQ(root->childSectionName(0), "rules.xml");
        HierarchicalConfig config("rules.xml", "");
        // The pattern ".*" matches any name, so "x.dds" takes the settings of each rules file the
        // configuration has found. One child named "own" means that the loose file was the only
        // one.
        const DataSectionPtr settings = config.get("x.dds");
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->countChildren(), 1u);
        EXPECT_TRUE(settings->openSection("own"));
    }
}
// A name whose bytes are not UTF-8 is refused on every road into the pack file system, and its
// look-alike (each bad sequence read as U+FFFD) is never mounted in its place.
TEST(PackFileSystemNames, BytesThatAreNotUtf8AreRefusedNotTakenForTheirLookAlike) {
    const char* const kinds[] = {
        "\x80",         // a lone continuation byte
        "\xc0\xaf",     // an overlong form of '/'
        "\xed\xa0\x80", // an encoded surrogate
        "\xe2\x82",     // a sequence cut short
    };
    // The kind is printed in escaped form, because its raw bytes would not be readable in a
    // failure message.
    for (const char* kind : kinds) {
        SCOPED_TRACE(testing::PrintToString(std::string(kind)));
        const std::string bad = std::string("m") + kind;
        // Converting to UTF-16 and back replaces the bad sequences, which gives the valid name
        // that a careless conversion would end up opening.
        const std::string lookAlike = platform::toUtf8(platform::toUtf16(bad));
        ASSERT_NE(bad, lookAlike);
        // In each case the files on disk carry the look-alike name while the mount asks for the
        // bad one. Code that converted the name before opening it would find a complete pack there
        // and succeed, so a refusal shows that the bytes were checked first.
        const struct {
            const char* entry;
            std::string indexPath;   // what is written: the look-alike's files
            std::string packsOnDisk; // relative to the index's directory
            std::string mounted;     // what is asked for
            std::string packsPath;
        } cases[] = {
            {"index file", lookAlike + ".idx", "pkg", bad + ".idx", "pkg"},
            {"packs directory", "maps.idx", lookAlike, "maps.idx", bad},
            {"index directory listing", "sub/" + lookAlike + ".idx", "sub/pkg", "sub", "pkg"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.entry);
            TempDir dir;
            writePack(dir, c.indexPath, c.packsOnDisk, packedFiles());
            // Here the directory itself is asked for, and both names lie in it. The bad one must
            // fail the whole load, although the look-alike beside it is a good index with its
            // package.
            if (std::string(c.entry) == "index directory listing")
                dir.writeFile("sub/" + bad + ".idx", "not an index");
            LogCapture log;
            IFileSystemPtr fileSystem;
            // Starts as OPENED so that the refusal must be written by the call and cannot be a
            // value left from before.
            std::uint32_t status = PackFileSystem::OPENED;
            PackFileSystem::openRaw(fileSystem, dir.join(c.mounted), status, {c.packsPath, 536'870'912, false});
            EXPECT_EQ(status, PackFileSystem::NOT_OPENED);
            EXPECT_EQ(fileSystem, nullptr);
            EXPECT_NE(log.text().find("ERROR"), std::string::npos) << log.text();
        }
    }
}
} // namespace
