#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/environment.hpp"
#include "resmgr/checked_string_id.hpp"
#include "resmgr/data_section_cache.hpp"
#include "resmgr/data_section_census.hpp"
#include "resmgr/dir_section.hpp"
#include "resmgr/file_system_host.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "resmgr/section_root.hpp"
#include "resource_root_fixture.hpp"
#include "testing/fatal_text.hpp"
#include "testing/process_watch.hpp"
#include "xj/file_operations.hpp"

using resmgr_test::ResourceRoot;

// The tool's road: no search path; the native file system, the root directory section and the
// section cache are built, and fini takes them down again.
TEST_F(ResourceRoot, InitWithoutPathsBuildsTheRootAndFiniStopsIt) {
    ZQResource& root = start();
    EXPECT_EQ(root.getPathsCount(), 0u);
    EXPECT_TRUE(root.getAllPaths().empty());
    ASSERT_TRUE(root.nativeFileSystem());
    ASSERT_TRUE(root.fileSystem());
    ASSERT_TRUE(root.fileSystemsManager());
    auto* section = dynamic_cast<DirSection*>(root.rootSection().get());
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->sectionName(), "root");
    EXPECT_EQ(section->path(), "");
    EXPECT_EQ(DataSectionCache::maxBytes(), 102400u);
    EXPECT_EQ(ZQResource::appDirectory().back(), '/');
    EXPECT_TRUE(root.isUnsignedFilesystemsAllowed());

    IFileSystemPtr multi = root.fileSystem();
    stop();
    // The root section, the manager and the cache let the multi file system go.
    EXPECT_EQ(multi->refCount(), 1);

    // A new init makes a new root.
    EXPECT_EQ(start().getPathsCount(), 0u);
}

TEST_F(ResourceRoot, InitAgainReusesTheRootAndEmptiesTheCache) {
    ZQResource& first = start();
    DataSectionCache::instance()->add("x", DataSectionPtr(new DirSection("x", first.fileSystem().get())));
    EXPECT_EQ(DataSectionCache::currentBytes(), 1024u);
    ZQResource& again = start({temp.path()});
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(DataSectionCache::currentBytes(), 0u);
    EXPECT_EQ(again.getPathsCount(), 1u);
}

// Starting again over other mounts forgets the sections of the previous ones: a directory
// section still held (as the parent of a held file) does not answer for its path any more.
TEST_F(ResourceRoot, InitAgainForgetsTheSectionsOfThePreviousMounts) {
    const std::string a = temp.makeDir("a");
    const std::string b = temp.makeDir("b");
    temp.writeFile("a/d/x.xml", "<root>A</root>");
    temp.writeFile("a/d/y.xml", "<root>A</root>");
    temp.writeFile("b/d/y.xml", "<root>B</root>");
    start({a});
    DataSectionPtr heldX = ZQResource::openSection("d/x.xml");
    ASSERT_TRUE(heldX);
    ASSERT_TRUE(DataSectionCensus::find("d"));

    start({b});
    EXPECT_FALSE(DataSectionCensus::find("d"));
    EXPECT_FALSE(DataSectionCensus::find("d/x.xml"));
    DataSectionPtr y = ZQResource::openSection("d/y.xml");
    ASSERT_TRUE(y);
    EXPECT_EQ(y->asString(), "B");
    EXPECT_FALSE(ZQResource::openSection("d/x.xml"));
    EXPECT_EQ(heldX->asString(), "A") << "a section still held stays as it was";
}

// Six threads make their first openSection at once: the census and the shared directory
// sections on the way are first used from all of them together. Each round starts the root
// again (new directory sections) and points the threads at a new, empty census storage.
TEST_F(ResourceRoot, FirstOpenSectionFromSeveralThreadsAtOnce) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 20;
    for (int t = 0; t < kThreads; ++t) {
        temp.writeFile("models/m" + std::to_string(t) + ".xml", "<root>" + std::to_string(t) + "</root>");
    }
    for (int round = 0; round < kRounds; ++round) {
        startOverTemp();
        SmartPointer<DSCStuff> census;
        std::vector<DataSectionPtr> opened(kThreads);
        std::vector<DataSectionPtr> directories(kThreads);
        std::vector<size_t> counts(kThreads);
        std::latch go(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                DataSectionCensus::store(&census);
                go.arrive_and_wait();
                opened[t] = ZQResource::openSection("models/m" + std::to_string(t) + ".xml");
                directories[t] = ZQResource::openSection("models");
                counts[t] = directories[t] ? directories[t]->countChildren() : 0;
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_TRUE(opened[t]) << "round " << round << ", thread " << t;
            EXPECT_EQ(opened[t]->asString(), std::to_string(t));
            EXPECT_EQ(directories[t], directories[0]);
            EXPECT_EQ(counts[t], static_cast<size_t>(kThreads));
        }
    }
}

TEST_F(ResourceRoot, RefusedPathsAreReportedAndTheOthersMounted) {
    const std::string a = temp.makeDir("a");
    const std::string b = temp.makeDir("b");
    EXPECT_FALSE(ZQResource::init({a, a, b}));
    ZQResource& root = start({a, b});
    EXPECT_EQ(root.getAllPaths(), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(log.contains("Invalid path '" + a + "': duplicate entry"));
    EXPECT_TRUE(log.contains("ERROR: [ResMgr] ZQResource: search path '" + a + "' is refused\n"));
    EXPECT_EQ(ZQResource::getDefaultPath(), a);
}

TEST(ResourceRootPaths, MultiplePathsMountFromTheLast) {
    const struct {
        const char* text;
        std::vector<std::string> order;
    } cases[] = {
        {"a;b;c", {"c", "b", "a"}},
        {";a", {"a"}},
        {"a;", {"", "a"}},
        {"a;;b", {"b", "", "a"}},
        {"a", {"a"}},
        {"", {}},
        {";", {""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZQResource::splitMultiplePaths(c.text), c.order) << c.text;
    }
}

TEST(ResourceRootPaths, RelativePathsAndExtensions) {
    const struct {
        const char* path;
        bool relative;
        const char* extension;
    } cases[] = {
        {"vehicles/a/hull.geometry", true, "geometry"},
        {"", false, ""},
        {"C:/a.geometry", false, "geometry"},
        {"x:", false, ""},
        {"/a/b.geometry", false, "geometry"},
        {"\\a\\b.GEOMETRY", false, "GEOMETRY"},
        {"a", true, ""},
        {"vehicles/a.geometry/hull", true, ""},
        {"a.b\\c", true, ""},
        {"a/b.", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZQResource::isPathRelative(c.path), c.relative) << c.path;
        EXPECT_EQ(ZQResource::getExtension(c.path), c.extension) << c.path;
    }
}

TEST_F(ResourceRoot, CommandLineOptions) {
    const std::string a = temp.makeDir("a");
    const std::string b = temp.makeDir("b");
    const std::string list = a + ";" + a + ";" + b;
    const char* argv[] = {"tool", "--res", list.c_str(), "--UiD", "player-7", "--safe", "-r"};
    ASSERT_TRUE(ZQResource::init(7, argv, ""));
    EXPECT_EQ(ZQResource::borrow()->getAllPaths(), (std::vector<std::string>{b, a}));
    stop();
    EXPECT_TRUE(log.contains("ERROR: [ResMgr] ZQResource: search path '" + a + "' is refused\n"));
    EXPECT_TRUE(log.contains("INFO: [ResMgr] UID set to player-7 (from command line).\n"));
    EXPECT_EQ(platform::getEnvironmentVariable("UID").value_or(""), "player-7");
    EXPECT_TRUE(log.contains("ERROR: [ResMgr] ZQResource: '--safe' must come before any search path on the command "
                             "line; ignored\n"));
    EXPECT_TRUE(log.contains("ERROR: [ResMgr] ZQResource: '-r' is not followed by a list of paths\n"));
}

TEST_F(ResourceRoot, CommandLineMountsTheListFromTheEndAndSafeModeFirst) {
    const std::string a = temp.makeDir("a");
    const std::string b = temp.makeDir("b");
    const std::string list = a + ";" + b;
    const char* argv[] = {"tool", "--safemode", "--res", list.c_str()};
    ASSERT_TRUE(ZQResource::init(4, argv, "realm"));
    ZQResource& root = *ZQResource::borrow();
    EXPECT_EQ(root.getAllPaths(), (std::vector<std::string>{b, a}));
    EXPECT_FALSE(root.isUnsignedFilesystemsAllowed());
    EXPECT_EQ(root.realm(), "realm");
    EXPECT_FALSE(log.contains("paths.xml"));
    stop();
}

// Without any search path the command-line and options overloads fail with the message, and the
// process goes on.
TEST_F(ResourceRoot, NoSearchPathIsAFailedStart) {
    const char* argv[] = {"tool"};
    EXPECT_FALSE(ZQResource::init(1, argv, ""));
    EXPECT_TRUE(
        log.contains("ERROR: [ResMgr] No resource paths are loaded from command line or paths.xml\n[0]:tool\n[1]:"));
    EXPECT_FALSE(ZQResource::init(ZQResource::InitParams{}));
    EXPECT_TRUE(log.contains("No resource paths are loaded from command line or paths.xml\n/"));
    stop();
}

TEST_F(ResourceRoot, PathsFileIsLookedForInTheWorkingThenTheApplicationDirectory) {
    const std::string work = temp.makeDir("work") + "/";
    const std::string app = temp.makeDir("app") + "/";
    temp.writeFile("work/paths.xml", "<root><Path>x</Path></root>");
    temp.writeFile("app/paths.xml", "<root><Paths><Path>x</Path></Paths></root>");
    const std::string before = XJ::FileSystem::getCurrentDirectory();
    ASSERT_TRUE(XJ::FileSystem::setCurrentDirectory(work));
    ZQResource::overrideAppDirectory(app);
    start();
    EXPECT_TRUE(ZQResource::loadDefaultPathsXML());
    ZQResource::overrideAppDirectory("");
    XJ::FileSystem::setCurrentDirectory(before);

    const std::vector<std::string> lines = log.lines();
    std::vector<std::string> pathsLines;
    for (const std::string& line : lines) {
        if (line.find("paths xml") != std::string::npos) {
            pathsLines.push_back(line);
        }
    }
    EXPECT_EQ(pathsLines, (std::vector<std::string>{"DEBUG: [ResMgr] Loading paths xml '" + work + "paths.xml'...\n",
                                                    "ERROR: [Other] Invalid paths xml: no Paths section\n",
                                                    "DEBUG: [ResMgr] Loading paths xml '" + app + "paths.xml'...\n"}));
    // Entries are relative to the directory of the paths file that names them.
    EXPECT_EQ(ZQResource::borrow()->getAllPaths(), std::vector<std::string>{app + "x"});
    EXPECT_TRUE(temp.exists("app/x"));
}

TEST_F(ResourceRoot, PathsFileResults) {
    ZQResource& root = start();
    errno = 0;
    EXPECT_EQ(root.loadPathsXML(temp.path() + "/"), -1);
    EXPECT_EQ(errno, ENOENT);
    temp.writeFile("paths.xml", "not xml");
    EXPECT_EQ(root.loadPathsXML(temp.path() + "/"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(ZQResource::init(temp.path() + "/", false, ""));
    EXPECT_FALSE(ZQResource::init(temp.path() + "/", true, ""));
    EXPECT_EQ(ZQResource::borrow()->getAllPaths(), (std::vector<std::string>{temp.path()}));
}

TEST_F(ResourceRoot, AppDirectoryOverride) {
    start();
    ZQResource::overrideAppDirectory("C:\\games\\zq\\");
    EXPECT_EQ(ZQResource::appDirectory(), "C:/games/zq/");
    ZQResource::overrideAppDirectory("");
    EXPECT_NE(ZQResource::appDirectory(), "C:/games/zq/");
}

// A resource path opens from the root one component at a time, through the cache and the census.
TEST_F(ResourceRoot, ResourcesOpenThroughTheRootSection) {
    temp.writeFile("models/tank/hull.bin", "binary bytes");
    startOverTemp();
    DataSectionPtr hull = ZQResource::openSection("models/tank/hull.bin");
    ASSERT_TRUE(hull);
    EXPECT_EQ(hull->sectionName(), "hull.bin");
    BinaryBlockPtr block = hull->asBinary();
    ASSERT_TRUE(block);
    EXPECT_EQ(std::string(block->cdata(), static_cast<size_t>(block->len())), "binary bytes");
    EXPECT_EQ(DataSectionCensus::find("models/tank/hull.bin"), hull);
    EXPECT_TRUE(DataSectionCensus::find("models/tank"));

    const int hits = DataSectionCache::hits();
    EXPECT_EQ(ZQResource::openSection("models/tank/hull.bin"), hull); // from the census
    DataSectionPtr tank = ZQResource::borrow()->rootSection()->openSection("models/tank");
    EXPECT_EQ(tank->sectionName(), "tank");
    EXPECT_GT(DataSectionCache::hits(), hits);
    EXPECT_FALSE(ZQResource::openSection("models/none.bin"));

    ZQResource::purgeAll();
    EXPECT_FALSE(DataSectionCensus::find("models/tank/hull.bin"));
    EXPECT_EQ(DataSectionCache::currentBytes(), 0u);
}

TEST_F(ResourceRoot, XmlFilesOpenAsXmlSections) {
    temp.writeFile("settings.xml", "  <root><a>1</a></root>");
    temp.writeFile("broken.xml", "<root><a>1</b></root>");
    startOverTemp();
    DataSectionPtr settings = ZQResource::openSection("settings.xml");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->sectionName(), "settings.xml");
    EXPECT_EQ(settings->readInt("a", 0), 1);
    EXPECT_FALSE(ZQResource::openSection("broken.xml"));
    EXPECT_TRUE(log.contains("ERROR: [ResMgr] XMLSection::createFromStream: Tags do not match\n"));
}

TEST_F(ResourceRoot, IdentifiersGoThroughTheDatabase) {
    start();
    const StringID id = resmgr::makeStringId("vertices").value();
    EXPECT_EQ(id, resmgr::computeStringId("vertices"));
    EXPECT_EQ(resmgr::getString(id), "vertices");
    EXPECT_EQ(resmgr::getString(resmgr::computeStringId("other")), std::nullopt);
}

// The text of an identifier is the caller's own: it stays readable after the root that kept it
// has ended, and a root started again answers the identifier only once it keeps the text.
TEST_F(ResourceRoot, ATextOfAnIdentifierOutlivesTheRoot) {
    start();
    const StringID id = resmgr::makeStringId("vertices").value();
    const auto text = resmgr::getString(id);
    stop();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "vertices");
    EXPECT_FALSE(resmgr::getString(id));

    start();
    EXPECT_FALSE(resmgr::getString(id));
    ASSERT_TRUE(resmgr::makeStringId("vertices"));
    EXPECT_EQ(resmgr::getString(id), "vertices");
}

// Texts from outside data: the longest one the storage keeps is taken, a longer one is refused
// with nothing stored.
TEST_F(ResourceRoot, CheckedIdentifiersRefuseTextsTheStorageCannotKeep) {
    start();
    const std::string longest(resmgr::MAX_STRING_ID_LENGTH, 'n');
    const std::optional<StringID> taken = resmgr::tryMakeStringId(longest);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, resmgr::computeStringId(longest.c_str(), longest.size()));
    EXPECT_EQ(resmgr::getString(*taken), longest);
    EXPECT_EQ(resmgr::tryMakeStringId(""), resmgr::makeStringId("").value());

    const std::string tooLong(resmgr::MAX_STRING_ID_LENGTH + 1, 'n');
    EXPECT_FALSE(resmgr::tryMakeStringId(tooLong));
    EXPECT_EQ(resmgr::getString(resmgr::computeStringId(tooLong.c_str(), tooLong.size())), std::nullopt);
    EXPECT_FALSE(resmgr::tryMakeStringId(std::string(100000, 'n')));
}

// Two different texts with one identifier, found by trying names until two hashes meet.
std::pair<std::string, std::string> textsSharingAnIdentifier() {
    std::unordered_map<uint32_t, std::string> seen;
    for (int i = 0;; ++i) {
        std::string text = "part" + std::to_string(i) + ".vertices";
        const auto [found, added] = seen.emplace(resmgr::computeStringId(text).value, text);
        if (!added) {
            return {found->second, text};
        }
    }
}

// Every way a text enters the resource root's string storage answers whether the storage keeps
// it: a text longer than a page keeps, and a text whose identifier another text holds, are
// refused with the storage's ERROR, and the identifier gives back only the text it holds.
TEST_F(ResourceRoot, KeptIdentifiersGiveTheirOwnTextBack) {
    start();
    const auto [first, second] = textsSharingAnIdentifier();
    ASSERT_EQ(resmgr::computeStringId(first), resmgr::computeStringId(second));
    ASSERT_TRUE(resmgr::makeStringId(first));
    const std::string tooLong(resmgr::MAX_STRING_ID_LENGTH + 1, 'n');

    const auto byMakeStringId = [](const std::string& text) { return resmgr::makeStringId(text).has_value(); };
    const auto byTryMakeStringId = [](const std::string& text) { return resmgr::tryMakeStringId(text).has_value(); };
    const auto byExpanding = [](const std::string& text) {
        std::string counted = text;
        const SimpleStringPrototype record{static_cast<uint32_t>(text.size() + 1), 0, counted.data()};
        return ZQResource::borrow()->expandStringsWith(&record, 1);
    };
    const struct {
        const char* way;
        std::function<bool(const std::string&)> keep;
        bool logsTheLength; // tryMakeStringId leaves the report of a long text to its caller
    } ways[] = {
        {"makeStringId", byMakeStringId, true},
        {"tryMakeStringId", byTryMakeStringId, false},
        {"expandStringsWith", byExpanding, true},
    };
    for (const auto& way : ways) {
        log.clear();
        EXPECT_FALSE(way.keep(second)) << way.way;
        EXPECT_TRUE(log.contains("ERROR: [ResMgr] StringStorage: '" + second + "' has the same identifier")) << way.way;
        EXPECT_EQ(resmgr::getString(resmgr::computeStringId(second)), first) << way.way;

        log.clear();
        EXPECT_FALSE(way.keep(tooLong)) << way.way;
        EXPECT_EQ(log.contains("bytes is longer than 16380 bytes; it is not kept"), way.logsTheLength) << way.way;
        EXPECT_EQ(resmgr::getString(resmgr::computeStringId(tooLong)), std::nullopt) << way.way;

        log.clear();
        EXPECT_TRUE(way.keep(first)) << way.way;
        EXPECT_TRUE(log.lines().empty()) << way.way;
    }
}

TEST_F(ResourceRoot, PathToAFileIsCreated) {
    ZQResource& root = startOverTemp();
    EXPECT_FALSE(root.ensurePathToFileExists("", true));
    EXPECT_TRUE(root.ensurePathToFileExists(temp.join("n/a/b/c.txt"), true));
    EXPECT_TRUE(temp.exists("n/a/b"));
    EXPECT_FALSE(temp.exists("n/a/b/c.txt"));
    EXPECT_TRUE(root.ensurePathToFileExists("m/d\\e.txt", false));
    EXPECT_TRUE(temp.exists("m/d"));
    // An absolute path is made where it points, not below the mounted directory.
    EXPECT_TRUE(root.ensurePathToFileExists(temp.join("abs/q/r.txt"), false));
    EXPECT_TRUE(temp.exists("abs/q"));
}

TEST_F(ResourceRoot, AccessFromAWatchedThreadIsLogged) {
    start();
    ZQResource::checkAccessFromCallingThread("base", "a.dds", "Reader");
    EXPECT_FALSE(log.contains("Accessing"));
    ZQResource::watchAccessFromCallingThread(true);
    EXPECT_TRUE(ZQResource::watchAccessFromCallingThread());
    ZQResource::checkAccessFromCallingThread("base", "a.dds", "Reader");
    ZQResource::watchAccessFromCallingThread(false);
    EXPECT_TRUE(log.contains("WARNING: [ResMgr] Reader: Accessing base: a.dds from non-loading thread ("));
}

TEST(ResourceRootDeathTest, FiniWithoutARootIsFatal) {
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: s_pInstance"));
}

namespace {
// Whether a caller reaches the singleton's own start or end of T, named through the singleton or T.
template <typename T>
concept HasAnotherStartOrEnd = requires {
    Singleton<T>::make(std::string());
}
|| requires { Singleton<T>::destroy(); }
|| requires(std::mutex& making) { Singleton<T>::borrowMaking(making, std::string()); }
|| requires { T::make(std::string()); }
|| requires { T::destroy(); };
// The root starts through init and ends through fini only.
static_assert(!HasAnotherStartOrEnd<ZQResource>);

class ResourceRootThreads : public ResourceRoot {};

// Takes `rounds` steps on this thread, each once the workers' count of uses has grown since the
// last: answers whether the workers kept making progress.
bool stepsBesideWorkers(int rounds, const std::atomic<int>& uses, const std::function<void()>& step) {
    for (int round = 0; round != rounds; ++round) {
        const int before = uses.load();
        if (!meshfold::testing::eventually([&uses, before] { return uses.load() > before + 2; }, 10000))
            return false;
        step();
    }
    return true;
}
} // namespace

// A file system and a section outlive the root and are used on a worker while the root ends and
// starts again. Each use of the root's services finds them whole, and the root whole behind them,
// or finds none once they are withdrawn: the native file system then answers through the default
// host, and a save-as name finds no root and fails with an ERROR.
TEST_F(ResourceRootThreads, FileSystemsAndSectionsUsedOnAWorkerWhileTheRootEndsAndStartsAgain) {
    const std::string file = temp.writeFile("a/b.txt", "b");
    ZQResource& root = startOverTemp();
    const IFileSystemPtr native = root.nativeFileSystem();
    std::atomic<bool> done{false};
    std::atomic<int> uses{0};
    std::atomic<int> missed{0};
    std::thread worker([&] {
        while (!done.load()) {
            if (native->getFileType(file, nullptr) != FileType::FILE)
                ++missed;
            DataSectionPtr parent;
            std::string tag;
            DataSection::splitSaveAsFileName("a/c.xml", parent, tag);
            ++uses;
        }
    });
    const bool progressed = stepsBesideWorkers(100, uses, [this] {
        stop();
        // Started again without mounts: mounting beside readers of the mount table is not what
        // this sequence is about.
        start();
    });
    done = true;
    worker.join();
    EXPECT_TRUE(progressed);
    EXPECT_EQ(missed.load(), 0);
}

// Search paths are mounted and unmounted on the main thread while workers read files, list
// directories and resolve linked names through the multi file system and the manager. Each reader
// works on the mounts as they stood when it read them: the base path's file is always found, and
// a linked name resolves through its file system or through none, never through a half-made or
// half-gone mount.
TEST_F(ResourceRootThreads, FilesReadOnWorkersWhileSearchPathsAreMountedAndUnmounted) {
    temp.writeFile("base/base.txt", "base");
    constexpr int kExtras = 4;
    for (int i = 0; i != kExtras; ++i)
        temp.writeFile("extra" + std::to_string(i) + "/a.ext", "extra");
    ZQResource& root = start({temp.join("base")});
    const IFileSystemPtr multi = root.fileSystem();
    const SmartPointer<FileSystemsManager> manager = root.fileSystemsManager();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> missed{0};
    const auto reader = [&] {
        while (!done.load()) {
            if (multi->getFileType("base.txt", nullptr) != FileType::FILE || !multi->readFile("base.txt"))
                ++missed;
            multi->readFile("a.ext");
            multi->readDirectory("");
            multi->getAbsolutePath("a.ext");
            if (manager->knownPaths().empty() || !manager->getDefaultFileSystem())
                ++missed;
            ++reads;
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    int refused = 0;
    const bool progressed = stepsBesideWorkers(200, reads, [&] {
        std::vector<MountId> ids;
        for (int i = 0; i != kExtras; ++i) {
            const std::string path = temp.join("extra" + std::to_string(i));
            bool tolerated = false;
            ids.push_back(i % 2 == 0 ? root.addPath(path)
                                     : manager->addFilesystemInternal(path, "WIN", tolerated, nullptr, "", "ext", "",
                                                                      false, false, false));
        }
        for (const MountId& id : ids) {
            if (id)
                manager->removeFileSystem(id);
            else
                ++refused;
        }
    });
    done = true;
    first.join();
    second.join();
    EXPECT_TRUE(progressed);
    EXPECT_EQ(missed.load(), 0);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(root.getAllPaths(), std::vector<std::string>{temp.join("base")});
}

// The root's static roads are used on a worker while the main thread ends the root and starts it
// again. Each use finds the root whole and reads what it holds, or finds none and answers empty;
// none ends the process or reads a file system the end let go.
TEST_F(ResourceRootThreads, TheRootsRoadsUsedOnAWorkerWhileTheRootEndsAndStartsAgain) {
    temp.writeFile("a/b.txt", "b");
    startOverTemp();
    std::atomic<bool> done{false};
    std::atomic<int> uses{0};
    std::atomic<int> found{0};
    std::atomic<int> wrong{0};
    std::thread worker([&] {
        while (!done.load()) {
            const DataSectionPtr section = ZQResource::openSection("a/b.txt");
            const FileType type = ZQResource::getFileType("a/b.txt");
            const std::string resolved = ZQResource::resolveFilename("a/b.txt");
            std::string absolute = "a/b.txt";
            const FileType resolvedType = ZQResource::resolveToAbsolutePath(absolute);
            const std::string dissolved = ZQResource::dissolveFilename(temp.join("a/b.txt"));
            if (type == FileType::FILE)
                ++found;
            else if (type != FileType::NOT_FOUND)
                ++wrong;
            if (resolvedType != FileType::FILE && resolvedType != FileType::NOT_FOUND)
                ++wrong;
            if (resolvedType != FileType::NOT_FOUND && absolute.find("b.txt") == std::string::npos)
                ++wrong;
            if (dissolved != "a/b.txt" && dissolved != temp.join("a/b.txt"))
                ++wrong;
            static_cast<void>(section);
            static_cast<void>(resolved);
            ++uses;
        }
    });
    const bool progressed = stepsBesideWorkers(100, uses, [this] {
        stop();
        startOverTemp();
    });
    done = true;
    worker.join();
    EXPECT_TRUE(progressed);
    EXPECT_GT(found.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

// Starts and ends of the root on several threads at once: two starts with no root join the one
// root they decide on, and a start beside an end either comes before it or waits for it and makes
// the next root. Every start answers from a root it holds, the root there afterwards is whole, and
// a reader opening sections meanwhile finds a whole root or none.
TEST_F(ResourceRootThreads, ConcurrentStartsAndEndsFollowEachOtherWhole) {
    temp.writeFile("sec/a.xml", "<root><v>1</v></root>");
    const std::vector<std::string> paths = {temp.path()};
    constexpr int kRounds = 60;
    for (int round = 0; round != kRounds; ++round) {
        std::latch go(2);
        std::atomic<int> started{0};
        const auto startBeside = [&] {
            go.arrive_and_wait();
            started += ZQResource::init(paths) ? 1 : 0;
        };
        std::thread first(startBeside);
        std::thread second(startBeside);
        first.join();
        second.join();
        EXPECT_EQ(started.load(), 2);
        ASSERT_TRUE(ZQResource::openSection("sec/a.xml")) << "round " << round;
        EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
    }

    start(paths);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            if (const DataSectionPtr section = ZQResource::openSection("sec/a.xml")) {
                EXPECT_EQ(section->readInt("v", 0), 1);
            }
        }
    });
    for (int round = 0; round != kRounds; ++round) {
        std::latch go(2);
        std::thread ender([&go] {
            go.arrive_and_wait();
            EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
        });
        go.arrive_and_wait();
        const bool mounted = ZQResource::init(paths);
        ender.join();
        // The start came first (the end took its root down) or after the end (its root is there).
        if (ZQResource::exists()) {
            EXPECT_TRUE(mounted);
            EXPECT_TRUE(ZQResource::openSection("sec/a.xml")) << "round " << round;
        } else {
            start(paths);
        }
    }
    done = true;
    reader.join();
}

// A listener lets its registration go while the root ends, beside a flush on another thread that
// borrowed the root before the end began: a flush already calling the listeners when the end
// begins, or one that starts only after the listener has left; or a listener that joins on the
// flusher's borrow, held across the end, once the end has begun, and leaves before that flush.
// The listener leaves the set before the flush calls it, or the end empties the set first (and
// closes it: a late join answers an empty registration); it is never called after it has let its
// registration go.
TEST_F(ResourceRootThreads, ListenerLeavingWhileTheRootEndsBesideAFlushIsNeverCalledAfter) {
    class Listener final : public ResourceModificationListener {
    public:
        void onResourceModified(std::string_view, std::string_view, int32_t) override {
            if (gone.load())
                ++calledAfterLeaving;
        }
        std::atomic<bool> gone{false};
        std::atomic<int> calledAfterLeaving{0};
    };
    enum class Flush { UnderWayWhenTheEndBegins, StartedAfterTheListenerLeft, JoinedOnABorrowHeldAcrossTheEnd };
    for (const Flush flush : {Flush::UnderWayWhenTheEndBegins, Flush::StartedAfterTheListenerLeft,
                              Flush::JoinedOnABorrowHeldAcrossTheEnd}) {
        SCOPED_TRACE(static_cast<int>(flush));
        Listener listener;
        ZQResource& root = start();
        ZQResource::ListenerRegistration joined;
        if (flush != Flush::JoinedOnABorrowHeldAcrossTheEnd) {
            joined = root.addModificationListener(&listener);
        }
        std::atomic<bool> joinedLate{false};
        std::atomic<bool> calling{false};
        std::atomic<bool> released{false};
        const ZQResource::MonitorCallbackRegistration monitor =
            root.installModificationMonitorCallback([&](const ResourceModificationListeners& dispatch) {
                calling = true;
                while (!released.load())
                    std::this_thread::yield();
                for (ResourceModificationListener* each : dispatch)
                    each->onResourceModified("base", "a.dds", 2);
            });
        std::atomic<bool> borrowed{false};
        std::thread flusher([&] {
            const ZQResource::Borrow held = ZQResource::borrow();
            borrowed = true;
            if (flush != Flush::UnderWayWhenTheEndBegins) {
                while (!released.load())
                    std::this_thread::yield();
            }
            if (flush == Flush::JoinedOnABorrowHeldAcrossTheEnd) {
                ZQResource::ListenerRegistration late = held->addModificationListener(&listener);
                joinedLate = static_cast<bool>(late);
                late.reset();
                listener.gone = true;
            }
            held->flushModificationMonitor();
        });
        ASSERT_TRUE(meshfold::testing::eventually([&] { return borrowed.load(); }, 10000));
        if (flush == Flush::UnderWayWhenTheEndBegins) {
            ASSERT_TRUE(meshfold::testing::eventually([&] { return calling.load(); }, 10000));
        }
        std::thread ender([] { EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE); });
        // The end is under way (it waits for the flusher's borrow); the listener leaves meanwhile.
        const bool ended = meshfold::testing::eventually([] { return !ZQResource::exists(); },
                                                         flush == Flush::JoinedOnABorrowHeldAcrossTheEnd ? 10000 : 200);
        if (flush == Flush::JoinedOnABorrowHeldAcrossTheEnd) {
            EXPECT_TRUE(ended);
        }
        std::atomic<bool> left{false};
        std::thread leaver([&] {
            joined.reset();
            listener.gone = true;
            left = true;
        });
        meshfold::testing::eventually([&left] { return left.load(); }, 200);
        released = true;
        leaver.join();
        flusher.join();
        ender.join();
        EXPECT_FALSE(ZQResource::exists());
        EXPECT_EQ(listener.calledAfterLeaving.load(), 0);
        EXPECT_FALSE(joinedLate.load());
    }
    start(); // for the fixture's end
}

// A start on a thread the root's end waits for: a thread that holds a borrow of the root ending, a
// monitor callback inside a flush the end waits for, and a thread that holds nothing beside an end
// that waits for another borrower. The end never waits for a start that waits for it: the holder's
// and the flush's starts are refused with an ERROR, and the other start waits for the end and makes
// the next root.
TEST_F(ResourceRootThreads, StartsOnThreadsTheEndWaitsForAreRefusedOrComeWhole) {
    temp.writeFile("sec/a.xml", "<root><v>1</v></root>");
    const std::vector<std::string> paths = {temp.path()};
    enum class From { AHolderOfTheEndingRoot, TheFlushTheEndWaitsFor, AThreadHoldingNothing };
    struct Case {
        From from;
        bool started;
        bool rootAfterwards;
    };
    const Case cases[] = {
        {From::AHolderOfTheEndingRoot, false, false},
        {From::TheFlushTheEndWaitsFor, false, false},
        {From::AThreadHoldingNothing, true, true},
    };
    const auto refusals = [this] {
        const std::vector<std::string> lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("a start on a thread that holds a use the root's end waits for is refused") !=
                   std::string::npos;
        });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.from));
        start(paths);
        log.clear();
        std::atomic<bool> held{false};
        std::atomic<bool> letGo{false};
        std::atomic<int> answer{-1};
        const auto startHere = [&] { answer = ZQResource::init(paths) ? 1 : 0; };
        std::thread borrower;
        ZQResource::MonitorCallbackRegistration monitor;
        if (c.from == From::TheFlushTheEndWaitsFor) {
            monitor =
                ZQResource::borrow()->installModificationMonitorCallback([&](const ResourceModificationListeners&) {
                    held = true;
                    // The end begins meanwhile and waits for this flush.
                    if (meshfold::testing::eventually([] { return ZQResource::ending(); }, 10000))
                        startHere();
                });
            borrower = std::thread([] { ZQResource::borrow()->flushModificationMonitor(); });
        } else {
            borrower = std::thread([&] {
                const ZQResource::Borrow root = ZQResource::borrow();
                held = true;
                if (c.from == From::AHolderOfTheEndingRoot) {
                    while (ZQResource::exists())
                        std::this_thread::yield();
                    startHere();
                }
                while (!letGo.load())
                    std::this_thread::yield();
            });
        }
        ASSERT_TRUE(meshfold::testing::eventually([&held] { return held.load(); }, 10000));
        std::thread ender([this] { stop(); });
        std::thread other;
        if (c.from == From::AThreadHoldingNothing) {
            ASSERT_TRUE(meshfold::testing::eventually([] { return !ZQResource::exists(); }, 10000));
            other = std::thread(startHere);
        }
        if (c.from != From::AThreadHoldingNothing) {
            ASSERT_TRUE(meshfold::testing::eventually([&answer] { return answer.load() != -1; }, 10000));
        }
        letGo = true;
        borrower.join();
        ender.join();
        if (other.joinable())
            other.join();
        EXPECT_EQ(answer.load(), c.started ? 1 : 0);
        EXPECT_EQ(refusals(), c.started ? 0 : 1);
        ASSERT_EQ(ZQResource::exists(), c.rootAfterwards);
        if (c.rootAfterwards) {
            EXPECT_TRUE(ZQResource::openSection("sec/a.xml"));
            stop();
        }
    }
    start(); // for the fixture's end
}

namespace {
// What a thread holds that the root's end waits for.
enum class Holds : uint8_t { Nothing, TheRoot, TheSectionCache, TheFileSystemHost, TheSectionRoot };

// Runs `step` while the calling thread holds `holds`.
void holding(Holds holds, const std::function<void()>& step) {
    switch (holds) {
    case Holds::Nothing:
        step();
        return;
    case Holds::TheRoot: {
        const ZQResource::Borrow root = ZQResource::borrow();
        step();
        return;
    }
    case Holds::TheSectionCache: {
        const DataSectionCache::Use cache = DataSectionCache::instance();
        step();
        return;
    }
    case Holds::TheFileSystemHost: {
        const FileSystemHostUse host = fileSystemHost();
        step();
        return;
    }
    case Holds::TheSectionRoot: {
        const resmgr::SectionRootUse root = resmgr::sectionRoot();
        step();
        return;
    }
    }
}
} // namespace

// A start or an end of the root on a thread the root's end (or the rebuild of the live root) would
// wait for: one that holds the root, the section cache or one of the root's services, asked for
// while the root lives (an end, and a start holding a service, which the rebuild withdraws) or once
// an end has begun (a start, and a second end beside the first, which waits for another borrower).
// Each is refused with an ERROR, never a hang nor a fatal ending; the end under way then completes,
// and a root that was not being ended still lives and ends later from a thread holding nothing.
TEST_F(ResourceRootThreads, StartsAndEndsOnThreadsTheEndWaitsForAreRefused) {
    enum class Call : uint8_t { Start, End };
    struct Case {
        Holds holds;
        Call call;
        bool whileAnEndIsUnderWay;
        const char* refusal;
    };
    const char* const startRefused = "a start on a thread that holds a use the root's end waits for is refused";
    const char* const endRefused = "an end on a thread that holds a use the root's end waits for is refused";
    const char* const secondEndRefused = "an end while another end of the root is under way is refused";
    const char* const rebuildRefused = "a start on a thread that holds a use of the file-system host or the section "
                                       "root, which the rebuild of the live root waits for, is refused";
    const Case cases[] = {
        {Holds::TheRoot, Call::Start, true, startRefused},
        {Holds::TheSectionCache, Call::Start, true, startRefused},
        {Holds::TheFileSystemHost, Call::Start, true, startRefused},
        {Holds::TheSectionRoot, Call::Start, true, startRefused},
        {Holds::TheRoot, Call::End, false, endRefused},
        {Holds::TheSectionCache, Call::End, false, endRefused},
        {Holds::TheFileSystemHost, Call::End, false, endRefused},
        {Holds::TheSectionRoot, Call::End, false, endRefused},
        {Holds::Nothing, Call::End, true, secondEndRefused},
        {Holds::TheSectionCache, Call::End, true, secondEndRefused},
        {Holds::TheFileSystemHost, Call::Start, false, rebuildRefused},
        {Holds::TheSectionRoot, Call::Start, false, rebuildRefused},
    };
    const auto refusals = [this](const char* text) {
        const std::vector<std::string> lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [text](const std::string& line) {
            return line.find(std::string("ERROR: [ResMgr] ZQResource: ") + text) != std::string::npos;
        });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "holds " << static_cast<int>(c.holds) << ", "
                                        << (c.call == Call::Start ? "start" : "end") << ", "
                                        << (c.whileAnEndIsUnderWay ? "while an end is under way" : "while it lives"));
        start();
        log.clear();
        // The asker takes what it holds before any end begins, and asks once told to.
        std::atomic<bool> asking{false};
        std::atomic<bool> holds{false};
        std::atomic<int> answer{-1};
        std::thread asker([&] {
            holding(c.holds, [&] {
                holds = true;
                while (!asking.load())
                    std::this_thread::yield();
                switch (c.call) {
                case Call::Start:
                    answer = ZQResource::init(std::vector<std::string>()) ? 1 : 0;
                    return;
                case Call::End:
                    answer = ZQResource::fini() == StepAnswer::DONE ? 1 : 0;
                    return;
                }
            });
        });
        ASSERT_TRUE(meshfold::testing::eventually([&holds] { return holds.load(); }, 10000));
        // Holds the root until let go, so that an end begun meanwhile stays under way.
        std::atomic<bool> letGo{false};
        std::atomic<bool> held{false};
        std::thread holder;
        std::thread ender;
        if (c.whileAnEndIsUnderWay) {
            holder = std::thread([&] {
                const ZQResource::Borrow root = ZQResource::borrow();
                held = true;
                while (!letGo.load())
                    std::this_thread::yield();
            });
            ASSERT_TRUE(meshfold::testing::eventually([&held] { return held.load(); }, 10000));
            ender = std::thread([] { EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE); });
            ASSERT_TRUE(meshfold::testing::eventually([] { return ZQResource::ending(); }, 10000));
        }
        asking = true;
        const bool answered = meshfold::testing::eventually([&answer] { return answer.load() != -1; }, 10000);
        letGo = true;
        ASSERT_TRUE(answered); // a hang leaves the threads behind
        asker.join();
        if (holder.joinable())
            holder.join();
        if (ender.joinable())
            ender.join();
        EXPECT_EQ(answer.load(), 0);
        EXPECT_EQ(refusals(c.refusal), 1);
        ASSERT_EQ(ZQResource::exists(), !c.whileAnEndIsUnderWay);
        EXPECT_FALSE(ZQResource::ending());
        if (!c.whileAnEndIsUnderWay)
            stop();
    }
    start(); // for the fixture's end
}

// Two starts while the root lives, one on a thread that holds a use of the file-system host: the
// other start's rebuild waits for that use, so the holder's start is refused with an ERROR instead of
// waiting for the other start; the holder lets go and the other start completes.
TEST_F(ResourceRootThreads, AStartBesideAStartOnAThreadHoldingAServiceCompletes) {
    start();
    log.clear();
    std::atomic<bool> holds{false};
    std::atomic<bool> starting{false};
    std::atomic<int> holderAnswer{-1};
    std::atomic<int> otherAnswer{-1};
    std::thread holder([&] {
        const FileSystemHostUse host = fileSystemHost();
        holds = true;
        while (!starting.load())
            std::this_thread::yield();
        holderAnswer = ZQResource::init(std::vector<std::string>()) ? 1 : 0;
    });
    ASSERT_TRUE(meshfold::testing::eventually([&holds] { return holds.load(); }, 10000));
    std::thread other([&] {
        starting = true;
        otherAnswer = ZQResource::init(std::vector<std::string>()) ? 1 : 0;
    });
    const bool answered =
        meshfold::testing::eventually([&] { return holderAnswer.load() != -1 && otherAnswer.load() != -1; }, 10000);
    ASSERT_TRUE(answered); // a hang leaves the threads behind
    holder.join();
    other.join();
    EXPECT_EQ(holderAnswer.load(), 0);
    EXPECT_EQ(otherAnswer.load(), 1);
    EXPECT_TRUE(ZQResource::exists());
}
