/*
 * Checks how FileSystemsManager::loadConfig turns a Paths section into mounts, links, tags and a
 * DLC directory, and how safe mode filters the entries by key. Most tests make a temporary
 * directory and a manager, pass entry text through load, which wraps it in XML, and then compare
 * the manager's state, the directories on disk and the captured log. Mount order matters
 * throughout, because it follows the order of the entries and decides which file system answers
 * first. A LogCapture has to exist before the load whose messages it is to hold. Keys are computed
 * here from the same salt the manager uses.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "cstdrq/md5.hpp"
#include "paths_signing_salt.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "testing/in_a_child_process.hpp"
#include "testing/log_capture.hpp"
#include "testing/no_md5.hpp"
#include "testing/temp_dir.hpp"
#include "xml_test_support.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace paths_config_tests {

namespace {
using meshfold::testing::LogCapture;
using meshfold::testing::TempDir;
using resmgr_test::parseXml;

SmartPointer<FileSystemsManager> makeManager(bool safeMode = false) {
    // Safe mode is switched on before the manager is handed out, since the keys are checked while
    // entries load and not when files are read later.
    SmartPointer<FileSystemsManager> manager = FileSystemsManager::create(NativeFileSystem::create("", false, false));
    if (safeMode)
        manager->disableUnsignedFilesystems();
    return manager;
}

// Hashes the salt first and the path after it; the other order would give a different digest. The
// path goes in exactly as the caller spells it, so "signed" and "signed/" have different digests.
std::string digestOf(const std::string& path) {
    MD5 md5;
    // The minus one keeps the last byte of the salt array out of the digest.
    md5.append(resmgr::fs_detail::PATHS_SIGNING_SALT, sizeof(resmgr::fs_detail::PATHS_SIGNING_SALT) - 1);
    md5.append(path.data(), path.size());
    MD5::Digest digest;
    // EXPECT does not stop the function, so after a failed digest the quoted text is still
    // returned and the test goes on with it.
    EXPECT_TRUE(md5.getDigest(digest)) << md5.failure();
    return digest.quote();
}

// The key that signs a path: the last five digits, in lower case, of the MD5 of salt and path.
std::string keyOf(const std::string& path) {
    // An MD5 digest is 16 bytes, hence 32 hexadecimal digits; starting at index 27 leaves digits
    // 27 to 31, which are five.
    std::string key = digestOf(path).substr(27);
    // The case matters: the safe mode tests show that a key with its letters in upper case is
    // refused.
    std::transform(key.begin(), key.end(), key.begin(), [](char c) { return char(std::tolower(c)); });
    return key;
}

// Loads `<root><Paths>entries</Paths></root>` with the temporary directory as the base.
bool load(FileSystemsManager& manager, const TempDir& dir, const std::string& entries, std::string_view realm = "") {
    // The entries go into the XML as they are, without escaping, so they must be well-formed
    // markup. The slash makes the base a directory prefix to which relative paths are appended.
    return manager.loadConfig(parseXml("<root><Paths>" + entries + "</Paths></root>"), dir.path() + "/", realm);
}

// Gives one path for each mount, in mount order. A nested list counts as a single mount and shows
// only the path of its first entry, so tests that need the inner paths use knownPaths instead.
std::vector<std::string> mountPaths(const FileSystemsManager& manager) {
    std::vector<std::string> paths;
    for (const IFileSystemPtr& fileSystem : manager.mounts())
        paths.push_back(fileSystem->mountPath());
    return paths;
}

// An entry without a realm mounts for every case here, and one with a realm only when the names
// match. An empty realm acts as "default", so "" gives any and def, while "asia", which no entry
// names, gives just any.
TEST(PathsConfig, EntriesAreChosenByRealm) {
    TempDir dir;
    const std::string entries = "<Path>any</Path>"
                                "<Path>def<realm>default</realm></Path>"
                                "<Path>eu<realm>eu</realm></Path>"
                                "<Path>na<realm>na</realm></Path>";
    struct Case {
        const char* realm;
        std::vector<std::string> mounted;
    };
    const Case cases[] = {
        {"", {"any", "def"}},
        {"eu", {"any", "eu"}},
        {"default", {"any", "def"}},
        {"asia", {"any"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.realm);
        // A new manager for each case keeps the default path of one realm from being seen in the
        // next.
        SmartPointer<FileSystemsManager> manager = makeManager();
        EXPECT_TRUE(load(*manager, dir, entries, c.realm));
        std::vector<std::string> expected;
        for (const std::string& name : c.mounted)
            expected.push_back(dir.join(name));
        // Comparing whole vectors checks the order of the mounts as well as their presence.
        EXPECT_EQ(mountPaths(*manager), expected);
        // A file system of a realm never becomes the default.
        EXPECT_EQ(manager->getDefaultPath(), dir.join("any"));
    }
}

// Links and tags are lists split at semicolons, and each name leads to the mount of its entry. The
// closing semicolon in "dds;png;" does no harm, and "a;b" gives two tags on one mount. An element
// other than Path, such as Ignored, is passed over without failing the load.
TEST(PathsConfig, EntriesCarryLinksTagsAndTheirDirectoriesAreCreatedUnlessAskedNot) {
    TempDir dir;
    SmartPointer<FileSystemsManager> manager = makeManager();
    EXPECT_TRUE(load(*manager, dir,
                     "<Path>made/here<links>dds;png;</links><tag>textures</tag></Path>"
                     "<Path>kept/away<create>false</create><tag>a;b</tag></Path>"
                     "<Ignored>x</Ignored>"));
    EXPECT_TRUE(dir.exists("made/here"));
    // Looks for the parent of kept/away, so it also shows that no part of the path was created.
    EXPECT_FALSE(dir.exists("kept"));
    EXPECT_EQ(mountPaths(*manager), (std::vector<std::string>{dir.join("made/here"), dir.join("kept/away")}));
    const FileSystemsManager::Mounts mounts = manager->mounts();
    // Ids are taken by position: the first entry is at index 0 and the second at index 1.
    const MountId made = mounts.idAt(0), kept = mounts.idAt(1);
    EXPECT_EQ(manager->findLinkedFileSystem("dds"), made);
    EXPECT_EQ(manager->findLinkedFileSystem("png"), made);
    // The whole map is compared, so a stray tag, such as an empty one, would fail here too.
    EXPECT_EQ(manager->tags(), (FileSystemsManager::TextMap{{"textures", made}, {"a", kept}, {"b", kept}}));
}

// Relative entries are joined to the base and their ".." parts folded: a/b/../c becomes a/c.
// Backslashes turn into slashes and a separator at the end is dropped. The folding is not
// complete, though: "./a//b" keeps its dot and double slash, and an absolute path keeps its "..",
// so these spellings are what mountPath must return.
TEST(PathsConfig, PathsAreStandardisedAgainstTheBase) {
    TempDir dir;
    struct Case {
        std::string entry;
        std::string mounted;
    };
    const Case cases[] = {
        {"a/b/../c", dir.join("a/c")},
        {"a\\b\\..\\c\\", dir.join("a/c")},
        {"./a//b", dir.join("./a//b")},
        {dir.path() + "/x/../y", dir.path() + "/x/../y"},
        {dir.path() + "\\w\\", dir.path() + "/w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        SmartPointer<FileSystemsManager> manager = makeManager();
        // With create set to false the odd spellings leave no directories behind that a later case
        // could meet.
        EXPECT_TRUE(load(*manager, dir, "<Path>" + c.entry + "<create>false</create></Path>"));
        EXPECT_EQ(mountPaths(*manager), std::vector<std::string>{c.mounted});
    }
}

// Each case puts one bad entry before a good one. The load must report failure and still mount
// "last". The duplicate case works the other way round: its own "last" mounts, and the one
// appended below is refused, with an INFO line instead of an ERROR.
TEST(PathsConfig, AFailedEntryFailsTheLoadButLaterEntriesStillMount) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string entries;
        std::string message;
    };
    const Case cases[] = {
        {"empty path", "<Path></Path>", "ERROR: [Other] No empty path is allowed. Use '.' as a 'current directory'\n"},
        {"bad drive", "<Path>%:/x</Path>", "ERROR: [Other] Invalid path '%:/x': the drive letter is not a letter\n"},
        {"duplicate", "<Path>last</Path>", "INFO: [Other] Invalid path '" + dir.join("last") + "': duplicate entry\n"},
        {"unknown type", "<Path>zip<type>ZIP</type></Path>",
         "ERROR: [Other] Invalid path '" + dir.join("zip") + "': unknown mount type 'ZIP'\n"},
        {"pack index missing", "<Path>none.idx<type>PFS</type></Path>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmartPointer<FileSystemsManager> manager = makeManager();
        LogCapture log;
        EXPECT_FALSE(load(*manager, dir, c.entries + "<Path>last</Path>"));
        EXPECT_EQ(mountPaths(*manager), std::vector<std::string>{dir.join("last")});
        // An empty message means that the case makes no demand on the log, as for the missing pack
        // index.
        if (!c.message.empty()) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        }
    }
    // An unknown type makes nothing on the disk.
    EXPECT_FALSE(dir.exists("zip"));
    // A PFS entry names an index file to be read, so a missing one must not be created as a
    // directory.
    EXPECT_FALSE(dir.exists("none.idx"));
}

// A DLC entry stores a directory and mounts nothing, which is why the count stays at 0 after two
// of them. The second entry ends in a backslash, yet the stored path ends in exactly one slash.
TEST(PathsConfig, TheDlcEntryOnlySetsTheDlcDirectoryAndTheLastOneWins) {
    TempDir dir;
    SmartPointer<FileSystemsManager> manager = makeManager();
    EXPECT_TRUE(load(*manager, dir,
                     "<Path>" + dir.join("dlc1") + "<type>DLC</type></Path><Path>" + dir.join("dlc2") +
                         "\\<type>DLC</type></Path>"));
    EXPECT_EQ(manager->fileSystemCount(), 0u);
    EXPECT_EQ(manager->dlcPath(), dir.join("dlc2") + "/");
    EXPECT_FALSE(dir.exists("dlc2"));
    EXPECT_EQ(manager->resolveDlcPath("pack/a.bin", ""), dir.join("dlc2/pack/a.bin"));
}

TEST(PathsConfig, ANestedListIsOneFileSystemOverItsOwnEntries) {
    TempDir dir;
    // The names overlap on purpose. Both inner directories hold a.txt, which shows the order
    // inside the list, and b.txt is in inner2 and outer, which shows that the whole list comes
    // before the entry after it.
    dir.writeFile("inner1/a.txt", "from inner1");
    dir.writeFile("inner2/a.txt", "from inner2");
    dir.writeFile("inner2/b.txt", "only inner2");
    dir.writeFile("outer/b.txt", "from outer");
    SmartPointer<FileSystemsManager> manager = makeManager();
    EXPECT_TRUE(load(*manager, dir,
                     "<Paths><Path>inner1</Path><Path>inner2</Path><links>txt</links></Paths>"
                     "<Path>outer</Path>"));
    // An ASSERT, because the lines below index the mounts and would be meaningless with a wrong
    // count.
    ASSERT_EQ(manager->fileSystemCount(), 2u);
    EXPECT_EQ(manager->mounts().at(0)->mountPath(), dir.join("inner1"));
    // Known paths are flattened: the two inner directories appear separately although they share
    // one mount.
    EXPECT_EQ(manager->knownPaths(),
              (std::vector<std::string>{dir.join("inner1"), dir.join("inner2"), dir.join("outer")}));
    EXPECT_EQ(manager->getDefaultPath(), dir.join("inner1"));
    // The links element sits directly in the nested list, so it belongs to the node and not to one
    // of its entries.
    EXPECT_EQ(manager->findLinkedFileSystem("txt"), manager->mounts().idAt(0));

    SmartPointer<FileSystemsManager::MultiFileSystem> facade = manager->createMultiFileSystem();
    // A file that can't be read gives an empty text. None of the files written above is empty, so
    // that can't be mistaken for their content.
    const auto text = [&](std::string_view path) {
        SmartPointer<BinaryBlock> block = facade->readFile(path);
        return block ? std::string(block->cdata(), size_t(block->len())) : std::string();
    };
    EXPECT_EQ(text("a.txt"), "from inner1");
    EXPECT_EQ(text("b.txt"), "only inner2");

    // A node whose entries all fail still mounts, empty, and fails the load.
    SmartPointer<FileSystemsManager> failing = makeManager();
    LogCapture log;
    EXPECT_FALSE(load(*failing, dir, "<Paths><Path></Path></Paths>"));
    ASSERT_EQ(failing->fileSystemCount(), 1u);
    // The node takes its path from its first entry; with none mounted there is nothing to take, so
    // the path is empty.
    EXPECT_EQ(failing->mounts().at(0)->mountPath(), "");
    EXPECT_TRUE(failing->knownPaths().empty());
}

// A list that no longer fits is refused before its entries are looked at: none of its
// directories is made and none of its pack indexes is read for a mount that cannot happen.
TEST(PathsConfig, ANestedListIsRefusedWithoutSideEffectsOnceTheManagerIsFull) {
    TempDir dir;
    std::string entries;
    for (size_t i = 0; i < FileSystemsManager::MAX_FILE_SYSTEMS; ++i)
        entries += "<Path>full" + std::to_string(i) + "<create>false</create></Path>";
    SmartPointer<FileSystemsManager> manager = makeManager();
    LogCapture log;
    // The simple entries fill every slot, so the nested list is one too many. Its entry "late"
    // lacks create=false and would be made on disk if the list were processed.
    EXPECT_FALSE(load(*manager, dir, entries + "<Paths><Path>late</Path></Paths>"));
    EXPECT_EQ(manager->fileSystemCount(), FileSystemsManager::MAX_FILE_SYSTEMS);
    EXPECT_FALSE(dir.exists("late"));
    EXPECT_TRUE(log.contains("ERROR: [Other] Invalid paths list: no more than 32 file systems can be mounted\n"))
        << log.text();
}

TEST(PathsConfig, LoadingAgainReplacesWhatWasMounted) {
    TempDir dir;
    SmartPointer<FileSystemsManager> manager = makeManager();
    EXPECT_TRUE(load(*manager, dir, "<Path>one<links>dds</links></Path>"));
    // The second mount belongs to a realm and so can't become the default. An empty default
    // afterwards therefore proves that the first load's default was dropped, and not merely
    // replaced.
    EXPECT_TRUE(load(*manager, dir, "<Path>two<realm>eu</realm></Path>", "eu"));
    EXPECT_EQ(mountPaths(*manager), std::vector<std::string>{dir.join("two")});
    EXPECT_EQ(manager->knownPaths(), std::vector<std::string>{dir.join("two")});
    // Nothing still names the released file system.
    EXPECT_FALSE(manager->getDefaultFileSystem());
    EXPECT_FALSE(manager->findLinkedFileSystem("dds"));
}

TEST(PathsConfig, AConfigurationWithoutAPathsListIsRefused) {
    SmartPointer<FileSystemsManager> manager = makeManager();
    LogCapture log;
    // The Path here sits directly under the root, outside a Paths element, and is not picked up. A
    // null section is refused with the same message, which is why two equal lines are expected.
    EXPECT_FALSE(manager->loadConfig(parseXml("<root><Path>x</Path></root>"), "/", ""));
    EXPECT_FALSE(manager->loadConfig(nullptr, "/", ""));
    EXPECT_EQ(log.lines(), std::vector<std::string>(2, "ERROR: [Other] Invalid paths xml: no Paths section\n"));
    EXPECT_EQ(manager->fileSystemCount(), 0u);
}

TEST(PathsConfigSafeMode, OnlyEntriesSignedByTheirKeyAreMounted) {
    TempDir dir;
    // The key covers the path as written in the entry, before the base is joined to it.
    const std::string good = keyOf("signed");
    std::string upper = good;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return char(std::toupper(c)); });
    // A key of digits only, such as 12345, reads the same in upper case. The upper-case entry then
    // carries the right key and has to mount, so its expectation depends on this flag.
    const bool hasLetter = upper != good;
    std::string wrong = good;
    // Swaps the first digit for one that is sure to differ, while the key stays five hexadecimal
    // digits long.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    struct Case {
        const char* what;
        std::string entry;
        bool mounted;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"signed", "<Path>signed<key>" + good + "</key></Path>", true, {}},
        {"unsigned", "<Path>signed</Path>", false, {"INFO: [Other] [SAFEMODE]: ignored path: signed\n"}},
        {"wrong key",
         "<Path>signed<key>" + wrong + "</key></Path>",
         false,
         {"INFO: [Other] [SAFEMODE]: checksum error " + wrong + ", " + digestOf("signed") + ", " + good + "\n",
          "INFO: [Other] [SAFEMODE]: ignored path: signed\n"}},
        {"key of another path",
         "<Path>signed/<key>" + good + "</key></Path>",
         false,
         {"INFO: [Other] [SAFEMODE]: checksum error " + good + ", " + digestOf("signed/") + ", " + keyOf("signed/") +
              "\n",
          "INFO: [Other] [SAFEMODE]: ignored path: signed/\n"}},
        {"upper-case key", "<Path>signed<key>" + upper + "</key></Path>", !hasLetter, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmartPointer<FileSystemsManager> manager = makeManager(true);
        LogCapture log;
        // A skipped entry does not fail the load.
        EXPECT_TRUE(load(*manager, dir, c.entry));
        EXPECT_EQ(manager->fileSystemCount(), c.mounted ? 1u : 0u);
        // Cases without expected lines leave the log unchecked; only the number of mounts decides
        // them.
        if (!c.lines.empty()) {
            EXPECT_EQ(log.lines(), c.lines);
        }
    }

    // Entries of a nested list are checked one by one, in a child manager that is in safe mode.
    SmartPointer<FileSystemsManager> manager = makeManager(true);
    // The inner entry "other" has no key and is left out, while its signed neighbour mounts. The
    // DLC entry needs a key as well, made from its full path because that is how the entry spells
    // it.
    EXPECT_TRUE(load(*manager, dir,
                     "<Paths><Path>signed<key>" + good +
                         "</key></Path><Path>other</Path></Paths>"
                         "<Path>" +
                         dir.join("x") + "<type>DLC</type><key>" + keyOf(dir.join("x")) + "</key></Path>"));
    EXPECT_EQ(manager->knownPaths(), std::vector<std::string>{dir.join("signed")});
    EXPECT_EQ(manager->dlcPath(), dir.join("x") + "/");
}

// Where the cryptography library offers no MD5 (a FIPS-mode configuration) no signature can be
// checked: each signed entry is refused with an ERROR that says why, and the load goes on with the
// entries after it. Without safe mode no signature is asked for, so the same entries mount.
TEST(PathsConfigSafeMode, ASignatureThatCannotBeCheckedRefusesItsEntryAndTheLoadGoesOn) {
    TempDir dir;
    // The keys are computed before MD5 is taken away, since keyOf needs a working digest.
    const std::string entries = "<Path>first<key>" + keyOf("first") + "</key></Path>" + "<Paths><Path>inner<key>" +
                                keyOf("inner") + "</key></Path></Paths>" + "<Path>last<key>" + keyOf("last") +
                                "</key></Path>";
    // Runs in a child process, so that the loss of MD5 does not reach the other tests.
    meshfold::testing::inAChildProcess([&] {
        meshfold::testing::offerNoMd5();
        using ::testing::StartsWith;
        // Each refused entry logs two lines. The first is matched only up to "(start: ", because
        // the reason after it comes from the cryptography library; the second is matched whole.
        auto refused = [](const std::string& path) {
            return std::vector<::testing::Matcher<std::string>>{
                StartsWith("ERROR: [Other] [SAFEMODE]: the signature of path " + path +
                           " cannot be checked: no MD5 digest could be made (start: "),
                "INFO: [Other] [SAFEMODE]: ignored path: " + path + "\n"};
        };
        // The lines are expected in document order, with the nested entry between its neighbours.
        std::vector<::testing::Matcher<std::string>> lines;
        for (const char* path : {"first", "inner", "last"})
            for (const auto& line : refused(path))
                lines.push_back(line);

        SmartPointer<FileSystemsManager> safe = makeManager(true);
        LogCapture log;
        EXPECT_TRUE(load(*safe, dir, entries));
        EXPECT_THAT(log.lines(), ::testing::ElementsAreArray(lines));
        EXPECT_FALSE(dir.exists("first"));
        EXPECT_FALSE(dir.exists("inner"));
        EXPECT_FALSE(dir.exists("last"));
        ASSERT_EQ(safe->fileSystemCount(), 1u); // the nested list's node, empty
        EXPECT_TRUE(safe->knownPaths().empty());

        // Still without MD5: this shows that loading outside safe mode never depends on a digest.
        SmartPointer<FileSystemsManager> open = makeManager();
        EXPECT_TRUE(load(*open, dir, entries));
        EXPECT_EQ(open->knownPaths(),
                  (std::vector<std::string>{dir.join("first"), dir.join("inner"), dir.join("last")}));
    });
}

// Every road of an entry is closed to a missing or wrong key: nothing is made, read or set.
TEST(PathsConfigSafeMode, AnEntryWithoutItsKeyMakesNothingWhateverItsType) {
    TempDir dir;
    // Reading this file as an index would log an ERROR, so a log without one shows that it was
    // left alone.
    dir.writeFile("broken.idx", "not an index");
    std::string wrong = keyOf("made");
    wrong[4] = wrong[4] == '0' ? '1' : '0';
    // The first round has no key element at all, the second has one whose last digit was changed.
    const std::string keys[] = {"", "<key>" + wrong + "</key>"};
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        const std::string entries = "<Path>made" + key + "</Path>" +                       //
                                    "<Path>broken.idx<type>PFS</type>" + key + "</Path>" + //
                                    "<Path>" + dir.join("dlc") + "<type>DLC</type>" + key + "</Path>" +
                                    "<Paths><Path>inner" + key + "</Path></Paths>";
        SmartPointer<FileSystemsManager> manager = makeManager(true);
        LogCapture log;
        // Skipped entries do not count as failures, so the load succeeds even though nothing was
        // accepted.
        EXPECT_TRUE(load(*manager, dir, entries));
        EXPECT_FALSE(dir.exists("made"));
        EXPECT_FALSE(dir.exists("inner"));
        EXPECT_FALSE(log.contains("ERROR")) << log.text(); // the broken index was never read
        EXPECT_EQ(manager->dlcPath(), "");
        // Only the empty node is mounted.
        ASSERT_EQ(manager->fileSystemCount(), 1u);
        EXPECT_TRUE(manager->knownPaths().empty());
    }
}
} // namespace

} // namespace paths_config_tests
