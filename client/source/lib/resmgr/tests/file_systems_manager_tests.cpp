/*
 * Mounts directories in a file-system manager and checks the handles, the mount order, the
 * default, the links and the logged refusals. Mounts go in by path, which is validated first, or
 * through insertFileSystemInternal, which takes a ready file system, so many cases name
 * directories that don't exist on disk. A handle pairs a number with a link to its manager; stale,
 * foreign and empty handles go through one shared helper that expects a refusal and an unchanged
 * manager. Most managers are made afresh per case, because numbers, places and the default depend
 * on what was mounted before.
 */
#include "resmgr/file_systems_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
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

// A handle is made by its manager only, and carries that manager's link: no number becomes one.
static_assert(std::is_final_v<MountId> && std::is_final_v<FileSystemsManager>);
// A handle doesn't turn into a number by itself either; number() has to be called. The second half
// also requires the handle's bool test to stay explicit, since an implicit one would convert on to
// an integer.
static_assert(!std::is_constructible_v<MountId, int32_t> && !std::is_convertible_v<MountId, int32_t>);
// A manager is only made held by the counted pointer its handles' links count on.
static_assert(!std::is_constructible_v<FileSystemsManager, IFileSystemPtr>);

// The native file system given here is not a mount: a new manager counts 0 file systems, has no
// known paths and has no default.
SmartPointer<FileSystemsManager> makeManager() {
    return FileSystemsManager::create(NativeFileSystem::create("", false, false));
}

// Builds a file system ready for insertFileSystemInternal. That road doesn't derive the mount
// path, so it is set here, and the directory need not exist. Pass readOnly for a mount the test
// will remove: a writable one may be picked as the default, and the default refuses to be
// unmounted.
IFileSystemPtr directory(const std::string& path, bool readOnly = false, bool realmSpecific = false) {
    SmartPointer<WinFileSystem> fs(new WinFileSystem(path, realmSpecific));
    fs->setReadOnly(readOnly);
    fs->setMountPath(path);
    return fs;
}

// Takes one snapshot and reads both the count and the ids from it, so they belong to the same
// state of the manager. The order is that of the mounts' places, which a removal can change.
std::vector<MountId> idsInOrder(const FileSystemsManager& manager) {
    const FileSystemsManager::Mounts mounts = manager.mounts();
    std::vector<MountId> ids;
    for (size_t i = 0; i < mounts.count(); ++i)
        ids.push_back(mounts.idAt(i));
    return ids;
}

// A handle that names no mount of the manager finds no file system and unmounts nothing, through
// the manager and through its snapshot: each refusal is an ERROR that says `why`.
void expectNamesNoMount(FileSystemsManager& manager, const MountId& id, const std::string& why) {
    // Read before the calls below, so that the comparison afterwards shows the refused removal
    // moved nothing, not even the order of the mounts.
    const std::vector<std::string> known = manager.knownPaths();
    const std::vector<MountId> ids = idsInOrder(manager);
    LogCapture log;
    EXPECT_FALSE(manager.getFileSystem(id));
    EXPECT_FALSE(manager.mounts().fileSystem(id));
    manager.removeFileSystem(id);
    EXPECT_EQ(manager.knownPaths(), known);
    EXPECT_EQ(idsInOrder(manager), ids);
    // One line for each of the three calls above: the lookup in the manager, the lookup in the
    // snapshot and the removal. Reading the paths and ids logs nothing.
    EXPECT_EQ(log.lines().size(), 3u);
    for (const std::string& line : log.lines())
        EXPECT_TRUE(line.starts_with("ERROR: [Other] ") && line.find(why) != std::string::npos) << line;
}

TEST(FileSystemsManager, MountsDirectoriesAndRefusesDuplicates) {
    TempDir dir;
    dir.makeDir("a");
    SmartPointer<FileSystemsManager> manager = makeManager();
    LogCapture log;
    const MountId id = manager->addFileSystem(dir.join("a"));
    EXPECT_GT(id.number(), 0);
    // A trailing separator of either kind is dropped before the comparison, so both spellings
    // equal the path already mounted. The messages show the path without it.
    EXPECT_FALSE(manager->addFileSystem(dir.join("a") + "/"));
    EXPECT_FALSE(manager->addFileSystem(dir.join("a") + "\\"));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"INFO: [Other] Invalid path '" + dir.join("a") + "': duplicate entry\n",
                                        "INFO: [Other] Invalid path '" + dir.join("a") + "': duplicate entry\n"}));
    EXPECT_EQ(manager->knownPaths(), std::vector<std::string>{dir.join("a")});
    // The only mount is writable, so the manager has picked it as the default without being asked.
    EXPECT_EQ(manager->getDefaultPath(), dir.join("a"));
    EXPECT_EQ(manager->getFileSystem(id)->mountPath(), dir.join("a"));
}

TEST(FileSystemsManager, RefusedPathsAndTypesGiveTheEmptyHandleWithAnError) {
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
        // Starts as false and must still be false afterwards: these refusals are errors, not
        // tolerated outcomes.
        bool tolerated = false;
        const MountId refused =
            manager->addFilesystemInternal(c.path, c.type, tolerated, nullptr, "", "", "", false, false, false);
        EXPECT_FALSE(refused);
        // The empty handle's number is -1, while mounted handles have numbers above 0, so the two
        // can't be confused in a log.
        EXPECT_EQ(refused.number(), -1);
        EXPECT_FALSE(tolerated);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.message});
    }
    // A directory without a pack index: no file system, and no message of the mount's own.
    LogCapture log;
    EXPECT_FALSE(manager->addPackFileSystem(dir.path()));
    EXPECT_TRUE(log.lines().empty());
    // A refusal leaves no half-made mount behind, neither in the count nor in the known paths.
    EXPECT_EQ(manager->fileSystemCount(), 0u);
    EXPECT_TRUE(manager->knownPaths().empty());
}

TEST(FileSystemsManager, RelativePathsAreStandardisedAgainstTheBaseAndCreatedWhenAsked) {
    TempDir dir;
    SmartPointer<FileSystemsManager> manager = makeManager();
    bool tolerated = false;
    // The relative path is joined to the base and its \"..\" is resolved in the text:
    // \"x/../made/deep\" becomes \"made/deep\", although \"x\" doesn't exist on disk. The one flag
    // that is true asks for the missing directories to be created.
    const MountId id = manager->addFilesystemInternal("x/../made/deep", "WIN", tolerated, nullptr, dir.path() + "/", "",
                                                      "", false, true, false);
    ASSERT_GT(id.number(), 0);
    EXPECT_EQ(manager->getFileSystem(id)->mountPath(), dir.join("made/deep"));
    EXPECT_TRUE(dir.exists("made/deep"));
    // An absolute path keeps its ".." components.
    EXPECT_EQ(manager->addFileSystem(dir.path() + "/made/../made").number(), id.number() + 1);
    // The second path is kept as it was written, so a known path is not necessarily the shortest
    // spelling of its directory.
    EXPECT_EQ(manager->knownPaths(), (std::vector<std::string>{dir.join("made/deep"), dir.path() + "/made/../made"}));
}

TEST(FileSystemsManager, TheLastMountTakesARemovedPlaceUnderANewId) {
    TempDir dir;
    SmartPointer<FileSystemsManager> manager = makeManager();
    std::vector<MountId> ids;
    // All three are read-only, so none becomes the default and the first can be removed.
    for (const char* name : {"one", "two", "three"})
        ids.push_back(manager->insertFileSystemInternal(directory(dir.join(name), true), "", "", false));
    EXPECT_EQ(idsInOrder(*manager), ids);
    // The places go from [one, two, three] to [three, two]: the last mount fills the gap instead
    // of the rest moving up. Code that keeps a place instead of a handle would now reach \"three\"
    // where it had \"one\".
    manager->removeFileSystem(ids[0]);
    EXPECT_EQ(idsInOrder(*manager), (std::vector<MountId>{ids[2], ids[1]}));
    EXPECT_EQ(manager->knownPaths(), (std::vector<std::string>{dir.join("three"), dir.join("two")}));
    const MountId fourth = manager->insertFileSystemInternal(directory(dir.join("four"), true), "", "", false);
    // The new mount's handle differs from all three earlier ones, including that of the removed
    // mount, even though the manager has room again.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), fourth), 0);
    EXPECT_EQ(idsInOrder(*manager), (std::vector<MountId>{ids[2], ids[1], fourth}));
}

// A handle kept past the end of its mount, by an unmount (through the manager or the handle) or by
// a configuration that releases every mount, reaches no later mount: numbers are never handed out
// twice, and the stale handle is refused with an ERROR, untouched (no file system, nothing
// unmounted).
TEST(FileSystemsManager, AHandleKeptPastItsMountReachesNoOtherMount) {
    // One way for a mount to end. The function gets the manager and the handle, and uses whichever
    // of them its road goes through.
    struct Case {
        const char* what;
        std::function<void(FileSystemsManager&, const MountId&)> end;
    };
    const Case cases[] = {
        {"unmounted", [](FileSystemsManager& manager, const MountId& id) { manager.removeFileSystem(id); }},
        {"unmounted through the handle", [](FileSystemsManager&, const MountId& id) { id.unmount(); }},
        {"configuration loaded",
         [](FileSystemsManager& manager, const MountId&) {
             // The configuration lists no paths, and loading it releases the mounts made before,
             // \"kept\" as well as \"old\". The ASSERT leaves just this lambda when it fails, not
             // the test.
             ASSERT_TRUE(manager.loadConfig(resmgr_test::parseXml("<root><Paths></Paths></root>"), "/", ""));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SmartPointer<FileSystemsManager> manager = makeManager();
        ASSERT_TRUE(manager->insertFileSystemInternal(directory(dir.join("kept"), true), "", "", false));
        const MountId stale = manager->insertFileSystemInternal(directory(dir.join("old"), true), "", "", false);
        ASSERT_TRUE(stale);
        c.end(*manager, stale);
        std::vector<MountId> later;
        // Two mounts, because loading the configuration frees two places. With both refilled, a
        // handle that was resolved by place or by a reused number would find one of them.
        for (const char* name : {"new", "newer"})
            later.push_back(manager->insertFileSystemInternal(directory(dir.join(name), true), "", "", false));
        EXPECT_EQ(std::count(later.begin(), later.end(), stale), 0);
        expectNamesNoMount(*manager, stale, "file system is mounted with id " + std::to_string(stale.number()));
        LogCapture log;
        // The handle's own lookup goes to the manager, which is still alive, so the refusal is
        // about the missing mount and not about the link.
        EXPECT_FALSE(stale.fileSystem());
        EXPECT_TRUE(log.contains("No file system is mounted with id")) << log.lines().size();
    }
}

// Every entry point that takes a handle, given one that is empty, of another manager beside this
// one, or of a manager that has ended: refused with an ERROR that says which, by the handle's
// link and before any lookup, so this manager's own mount with the same number is untouched.
TEST(FileSystemsManager, HandlesOfNoOrAnotherOrAnEndedManagerAreRefusedByTheirLink) {
    // Who the handle belongs to. With endsFirst the other manager is released before the one under
    // test is made.
    struct Holder {
        const char* what;
        bool endsFirst;
        std::string why;
    };
    const Holder holders[] = {
        {"another manager", false, "is of another file-system manager"},
        {"an ended manager", true, "is of a file-system manager that has ended"},
    };
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.what);
        TempDir dir;
        SmartPointer<FileSystemsManager> other = makeManager();
        const MountId foreign = other->insertFileSystemInternal(directory(dir.join("other"), true), "", "", false);
        ASSERT_TRUE(foreign);
        // This was the last counted pointer to the manager, so it ends here. The handle outlives
        // it, as its link doesn't keep the manager alive.
        if (holder.endsFirst)
            other = nullptr;
        SmartPointer<FileSystemsManager> manager = makeManager();
        const MountId mine = manager->insertFileSystemInternal(directory(dir.join("mine"), true), "", "", false);
        // Each manager counts its own mounts: the same number, another mount.
        ASSERT_EQ(mine.number(), foreign.number());
        ASSERT_NE(mine, foreign);
        expectNamesNoMount(*manager, foreign, holder.why);
        EXPECT_EQ(manager->getFileSystem(mine)->mountPath(), dir.join("mine"));
        // The handle's own forwarders reach its manager, or learn that it has ended.
        LogCapture log;
        // The same handle that this manager refuses still works on its own manager while that one
        // lives, so the refusal depends on whom is asked.
        EXPECT_EQ(static_cast<bool>(foreign.fileSystem()), !holder.endsFirst);
        foreign.unmount();
        if (holder.endsFirst) {
            // One refusal for the lookup and one for the unmount.
            EXPECT_EQ(log.lines().size(), 2u);
            for (const std::string& line : log.lines())
                EXPECT_TRUE(line.find(holder.why) != std::string::npos) << line;
        } else {
            EXPECT_TRUE(log.lines().empty());
            // The unmount went to the handle's own manager and removed its mount there.
            EXPECT_EQ(other->fileSystemCount(), 0u);
        }
    }
}

// The empty handle (default-made, what a refused mount answers, "no default", and what a move
// leaves behind) names no mount, whether or not a default is mounted: every entry point refuses it
// with an ERROR.
TEST(FileSystemsManager, TheEmptyHandleIsRefusedWithOrWithoutADefault) {
    // Makes an empty handle in one particular way. The function is given a mounted handle to copy
    // and move from, so the original stays usable for the next case.
    struct Case {
        const char* what;
        std::function<MountId(const MountId&)> make;
    };
    // In the two move cases the target must equal the mounted handle, and the source, returned
    // afterwards, must equal a default-made one. A move that left the number or the link in the
    // source would let two handles appear to own the name.
    const Case cases[] = {
        {"default-made", [](const MountId&) { return MountId(); }},
        {"moved from",
         [](const MountId& mounted) {
             MountId from = mounted;
             const MountId to = std::move(from);
             EXPECT_EQ(to, mounted);
             return from;
         }},
        {"moved from by assignment",
         [](const MountId& mounted) {
             MountId from = mounted;
             MountId to;
             to = std::move(from);
             EXPECT_EQ(to, mounted);
             return from;
         }},
    };
    TempDir dir;
    SmartPointer<FileSystemsManager> manager = makeManager();
    // Read-only, so the manager doesn't pick it as the default and the first pass really runs
    // without one.
    const MountId mounted = manager->insertFileSystemInternal(directory(dir.join("ro"), true), "", "", false);
    ASSERT_TRUE(mounted);
    ASSERT_FALSE(manager->defaultFileSystemId());
    // The order matters: the default added in the second pass stays mounted, so a pass without a
    // default has to come first.
    for (const bool withDefault : {false, true}) {
        SCOPED_TRACE(withDefault);
        if (withDefault) {
            ASSERT_TRUE(manager->addFileSystemAsDefault(dir.join("default")));
            ASSERT_TRUE(manager->defaultFileSystemId());
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const MountId empty = c.make(mounted);
            EXPECT_EQ(empty, MountId());
            EXPECT_FALSE(empty);
            expectNamesNoMount(*manager, empty, "the handle names no mount");
            LogCapture log;
            EXPECT_FALSE(empty.fileSystem());
            empty.unmount();
            EXPECT_EQ(log.lines().size(), 2u);
            for (const std::string& line : log.lines())
                EXPECT_TRUE(line.starts_with("ERROR: [Other] MountId::") &&
                            line.find("the handle names no mount") != std::string::npos)
                    << line;
        }
    }
}

// The default, whether the manager picked it (the first writable mount) or it was asked for, is
// not unmounted through the manager nor through its handle: an ERROR names it and it stays. Once
// another mount is the default, it unmounts like any other.
TEST(FileSystemsManager, TheDefaultIsNotUnmountedThroughTheManagerNorItsHandle) {
    // The two ways to ask for an unmount. Both must end in the same check, so the expected message
    // is the same for them.
    struct Road {
        const char* what;
        std::function<void(FileSystemsManager&, const MountId&)> unmount;
    };
    const Road roads[] = {
        {"the manager", [](FileSystemsManager& manager, const MountId& id) { manager.removeFileSystem(id); }},
        {"the handle", [](FileSystemsManager&, const MountId& id) { id.unmount(); }},
    };
    for (const Road& road : roads) {
        for (const bool asked : {false, true}) {
            SCOPED_TRACE(std::string(road.what) + (asked ? ", asked for" : ", picked by the manager"));
            TempDir dir;
            SmartPointer<FileSystemsManager> manager = makeManager();
            // The directory is writable and the manager is empty, so plain mounting makes it the
            // default as well; the two branches differ in who chose it.
            const MountId first =
                asked ? manager->addFileSystemAsDefault(dir.path()) : manager->addFileSystem(dir.path());
            ASSERT_TRUE(first);
            ASSERT_EQ(manager->defaultFileSystemId(), first);
            // Read-only, so it can't take over as the default. It also shows that a refusal
            // doesn't depend on the default being the sole mount.
            manager->insertFileSystemInternal(directory(dir.join("other"), true), "", "", false);
            {
                LogCapture log;
                road.unmount(*manager, first);
                ASSERT_EQ(log.lines().size(), 1u);
                EXPECT_EQ(log.lines()[0], "ERROR: [Other] removeFileSystem: mount " + std::to_string(first.number()) +
                                              " is the default file system; nothing done\n");
            }
            EXPECT_EQ(manager->defaultFileSystemId(), first);
            EXPECT_EQ(manager->getDefaultPath(), dir.path());
            EXPECT_EQ(manager->fileSystemCount(), 2u);

            dir.makeDir("next");
            // Choosing another default releases the first mount from its protection. The count
            // goes from 2 to 3 here and back to 2 with the unmount.
            ASSERT_TRUE(manager->addFileSystemAsDefault(dir.join("next")));
            road.unmount(*manager, first);
            EXPECT_FALSE(manager->getFileSystem(first));
            EXPECT_EQ(manager->fileSystemCount(), 2u);
        }
    }
}

// A thread that holds only handles reaches their manager through them while another thread lets
// the manager go: each call either reaches the whole manager (held for the call, so its end may
// come on the handle's thread) or finds it ended with an ERROR; never a manager on its way out.
TEST(FileSystemsManagerThreads, AManagerEndingWhileAThreadUsesItsHandlesIsReachedOrFoundEnded) {
    TempDir dir;
    LogCapture log;
    // The outcome depends on how the threads interleave, so the race is run many times, with a new
    // manager for each round.
    for (int round = 0; round != 100; ++round) {
        SmartPointer<FileSystemsManager> manager = makeManager();
        const MountId kept = manager->insertFileSystemInternal(directory(dir.join("kept"), true), "", "", false);
        const MountId dropped = manager->insertFileSystemInternal(directory(dir.join("dropped"), true), "", "", false);
        ASSERT_TRUE(kept && dropped);
        std::atomic<int> reached{0};
        std::atomic<bool> ended{false};
        // The thread touches the handles and not the manager pointer, which the main thread resets
        // meanwhile. Its loop ends once the lookup fails, that is, after the manager has ended.
        std::thread user([&] {
            dropped.unmount();
            while (kept.fileSystem())
                reached.fetch_add(1);
            ended = true;
        });
        // Waits for the first successful lookup, so the manager is released while the thread is in
        // its loop and the unmount before it has found the manager alive. Testing `ended` as well
        // keeps this from spinning forever if the first lookup fails.
        while (reached.load() == 0 && !ended.load())
            std::this_thread::yield();
        manager = nullptr;
        user.join();
        EXPECT_TRUE(ended.load());
        EXPECT_GT(reached.load(), 0);
        EXPECT_FALSE(kept.fileSystem());
    }
    // The refusals must all be about an ended manager. Any other line would mean that a handle
    // reached a manager in some partly released state.
    for (const std::string& line : log.lines())
        EXPECT_TRUE(line.find("is of a file-system manager that has ended") != std::string::npos) << line;
}

TEST(FileSystemsManager, TheDefaultIsTheFirstWritableMountThatNamesNoRealm) {
    TempDir dir;
    SmartPointer<FileSystemsManager> manager = makeManager();
    EXPECT_FALSE(manager->getDefaultFileSystem());
    EXPECT_EQ(manager->getDefaultPath(), "");
    // The mounts are tried in order: \"ro\" is read-only and \"realm\" is realm-specific, so both
    // are passed over. \"rw\" is picked, and \"rw2\" comes too late to replace it.
    const MountId readOnly = manager->insertFileSystemInternal(directory(dir.join("ro"), true), "", "", false);
    manager->insertFileSystemInternal(directory(dir.join("realm"), false, true), "", "", true);
    EXPECT_FALSE(manager->defaultFileSystemId());
    const MountId writable = manager->insertFileSystemInternal(directory(dir.join("rw")), "", "", false);
    manager->insertFileSystemInternal(directory(dir.join("rw2")), "", "", false);
    EXPECT_EQ(manager->defaultFileSystemId(), writable);
    EXPECT_EQ(manager->getDefaultPath(), dir.join("rw"));
    // The removal puts \"rw2\" in the first place, ahead of \"rw\". The default must still be
    // \"rw\": it follows the mount, and is neither a place nor chosen again.
    manager->removeFileSystem(readOnly);
    EXPECT_EQ(manager->getDefaultPath(), dir.join("rw"));

    EXPECT_FALSE(manager->insertFileSystemInternal(nullptr, "", "", false));
    dir.makeDir("chosen");
    // An explicit request replaces a default that the manager picked earlier.
    const MountId chosen = manager->addFileSystemAsDefault(dir.join("chosen"));
    EXPECT_EQ(manager->defaultFileSystemId(), chosen);
}

TEST(FileSystemsManager, LinksAndTagsSplitAtSemicolonsAndTheLastMountWins) {
    TempDir dir;
    using Map = FileSystemsManager::TextMap;
    // Each case names the texts mapped to the one mount.
    struct Case {
        const char* links;
        std::vector<std::string> texts;
    };
    // A semicolon ends a text, so the one at the end of \"dds;png;\" adds nothing, while the
    // doubled one in \"a;;b\" gives an empty text between \"a\" and \"b\". Empty texts are kept as
    // keys.
    const Case cases[] = {
        {"", {}}, {"dds;png;", {"dds", "png"}}, {";dds", {"", "dds"}}, {"a;;b", {"a", "", "b"}}, {"jit", {"jit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.links);
        SmartPointer<FileSystemsManager> manager = makeManager();
        // The same list is passed as links and as tags, so one expected map checks that both are
        // split alike.
        const MountId id = manager->insertFileSystemInternal(directory(dir.path()), c.links, c.links, false);
        Map expected;
        for (const std::string& text : c.texts)
            expected[text] = id;
        EXPECT_EQ(manager->links(), expected);
        EXPECT_EQ(manager->tags(), expected);
    }

    SmartPointer<FileSystemsManager> manager = makeManager();
    const MountId first = manager->insertFileSystemInternal(directory(dir.join("1")), "dds;png", "base", false);
    // \"png\" now leads to the second mount, while \"dds\" still leads to the first: a later mount
    // takes over the texts it names and no others.
    const MountId second = manager->insertFileSystemInternal(directory(dir.join("2")), "png", "", false);
    EXPECT_EQ(manager->findLinkedFileSystem("dds"), first);
    EXPECT_EQ(manager->findLinkedFileSystem("png"), second);
    EXPECT_FALSE(manager->findLinkedFileSystem("xml"));
    // Removing a file system drops what still named it, so the mount in its place inherits nothing.
    manager->removeFileSystem(second);
    EXPECT_FALSE(manager->findLinkedFileSystem("png"));
    EXPECT_GT(manager->insertFileSystemInternal(directory(dir.join("3")), "", "", false).number(), second.number());
    EXPECT_FALSE(manager->findLinkedFileSystem("png"));
    EXPECT_EQ(manager->findLinkedFileSystem("dds"), first);
    EXPECT_EQ(manager->tags(), (Map{{"base", first}}));
}

TEST(FileSystemsManager, AFullManagerRefusesFurtherMounts) {
    TempDir dir;
    SmartPointer<FileSystemsManager> manager = makeManager();
    // The directories don't exist, which is no obstacle on this road, so the limit is reached
    // without touching the disk.
    for (size_t i = 0; i < FileSystemsManager::MAX_FILE_SYSTEMS; ++i)
        ASSERT_TRUE(manager->insertFileSystemInternal(directory(dir.join(std::to_string(i))), "", "", false));
    LogCapture log;
    EXPECT_FALSE(manager->insertFileSystemInternal(directory(dir.join("x")), "", "", false));
    // This directory does exist and isn't mounted yet, so the limit is the reason for the refusal
    // on the path road too.
    EXPECT_FALSE(manager->addFileSystem(dir.path()));
    EXPECT_EQ(log.lines().size(), 2u);
    // The limit is spelled out in the text, so a change of MAX_FILE_SYSTEMS has to be made here as
    // well.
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
    // The order of these two mounts decides both results below: the order of the collated blocks
    // and which copy the path resolves to.
    manager->addFileSystem(first.path());
    manager->addFileSystem(second.path());

    std::vector<SmartPointer<BinaryBlock>> blocks;
    manager->collateFiles("both.txt", blocks);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(std::string(blocks[0]->cdata(), 5), "first");
    EXPECT_EQ(std::string(blocks[1]->cdata(), 6), "second");

    std::string path = "both.txt";
    EXPECT_EQ(manager->resolveToAbsolutePath(path), FileType::FILE);
    // The argument is both input and output. A hit replaces it with the mount's path, a backslash
    // and the name; a miss leaves it as it was.
    EXPECT_EQ(path, first.path() + "\\both.txt");
    path = "missing.txt";
    EXPECT_EQ(manager->resolveToAbsolutePath(path), FileType::NOT_FOUND);
    EXPECT_EQ(path, "missing.txt");
}

TEST(FileSystemsManagerDeathTest, SafeModeComesFirst) {
    TempDir dir;
    // Safe mode must be switched on before anything is mounted; with one mount present the
    // assertion ends the process with code 255. The statement runs in a child process whose
    // standard error is matched, hence the log is sent there first.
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
