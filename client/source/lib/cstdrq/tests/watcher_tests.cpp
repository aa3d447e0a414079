#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "cstdrq/watcher.hpp"
#include "testing/failing_allocation.hpp"
#include "cstdrq_test_support.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace watcher_tests {

using namespace Watchers;

namespace {
// Each test works on a fresh root.
class WatcherTree : public ::testing::Test {
    cstdrq_test::FreshRootWatcher fresh_;
};
class WatcherRoot : public WatcherTree {};

struct Recorder : WatcherVisitor {
    std::vector<std::string> seen;
    bool visit(Mode mode, const std::string& label, const std::string&, const std::string& value,
               const DisplayHint&) override {
        seen.push_back(label + "=" + value + "/" + std::to_string(mode));
        return true;
    }
};

// The link of the cases' own variables: each case's tree is released before they go.
WatcherLink s_link;

template <typename T>
WatcherPtr data(T& variable, Mode mode = WT_READ_WRITE) {
    return WatcherPtr(new DataWatcher<T>(variable, s_link, mode));
}
} // namespace

TEST_F(WatcherTree, PathsMakeDirectoriesAndRefuseBadNames) {
    int a = 1;
    int b = 2;
    cstdrq_test::LogCapture log;
    ASSERT_TRUE(addWatcher("a/b/c", data(a), "the c value"));
    EXPECT_EQ(rootWatcher()->getAsString(nullptr, "a/b/c"), "1");

    std::string value, description;
    Mode mode{};
    ASSERT_TRUE(rootWatcher()->getAsString(nullptr, "a", value, description, mode));
    EXPECT_EQ(value, "<DIR>");
    EXPECT_EQ(mode, WT_DIRECTORY);
    ASSERT_TRUE(rootWatcher()->getAsString(nullptr, "a/b/c", value, description, mode));
    EXPECT_EQ(description, "the c value");

    EXPECT_FALSE(addWatcher("a/b/c", data(b)));
    EXPECT_FALSE(addWatcher("lonely", data(b)));
    EXPECT_FALSE(addWatcher("x/y/", data(b)));
    EXPECT_TRUE(rootWatcher()->getChild("x/y"));
    EXPECT_EQ(rootWatcher()->getAsString(nullptr, "a//c"), "");

    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR|[CStdRQ] DirectoryWatcher::addChild: tried to replace existing watcher c\n"),
              std::string::npos);
    EXPECT_NE(text.find("DirectoryWatcher::addChild: ImGui Watchers panel cannot display watchers having no "
                        "parent path, like lonely\n"),
              std::string::npos);
    EXPECT_NE(text.find("DirectoryWatcher::addChild: tried to add unnamed child (no trailing slashes please)\n"),
              std::string::npos);
    EXPECT_NE(text.find("DirectoryWatcher::findChild: Empty watcher path segment\n"), std::string::npos);
}

TEST_F(WatcherTree, RefusedWatcherIsReleased) {
    int a = 0;
    ASSERT_TRUE(addWatcher("d/a", data(a)));
    WatcherPtr extra = data(a);
    EXPECT_EQ(extra->refCount(), 1);
    EXPECT_FALSE(addWatcher("d/a", extra));
    EXPECT_EQ(extra->refCount(), 1);
}

TEST_F(WatcherTree, ChildrenAreListedInByteOrderAndRemovedOneByOne) {
    int v = 7;
    for (const char* path : {"dir/ab", "dir/a", "dir/B"})
        ASSERT_TRUE(addWatcher(path, data(v)));
    Recorder recorder;
    ASSERT_TRUE(rootWatcher()->visitChildren(nullptr, "dir", recorder));
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"B=7/3", "a=7/3", "ab=7/3"}));

    EXPECT_TRUE(rootWatcher()->removeChild("dir/a"));
    EXPECT_FALSE(rootWatcher()->removeChild("dir/a"));
    EXPECT_TRUE(rootWatcher()->getChild("dir"));
    EXPECT_EQ(rootWatcher()->getAsString(nullptr, "dir/ab"), "7");
}

// A published watcher is taken out only through its handle, and only while its entry still holds
// it: whatever took that path since (another part's watcher, a new root's entry) stays.
TEST_F(WatcherTree, AWithdrawTakesOutOnlyTheWatcherItsHandlePublished) {
    int mine = 1;
    int theirs = 2;
    const struct {
        const char* name;
        void (*between)(int& theirs); // what happens to the path after the publication
        bool withdrawn;
        const char* left; // what the path reads afterwards
    } cases[] = {
        {"still in place", [](int&) {}, true, ""},
        {"removed by path", [](int&) { rootWatcher()->removeChild("owner/value"); }, false, ""},
        {"replaced by another part's watcher",
         [](int& other) {
             rootWatcher()->removeChild("owner/value");
             ASSERT_TRUE(addWatcher("owner/value", data(other)));
         },
         false, "2"},
        {"its root released and the path taken in the new one",
         [](int& other) {
             releaseRootWatcher();
             ASSERT_TRUE(addWatcher("owner/value", data(other)));
         },
         false, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        releaseRootWatcher();
        Published published = addWatcher("owner/value", data(mine));
        ASSERT_TRUE(published);
        c.between(theirs);
        EXPECT_EQ(published.withdraw(), c.withdrawn);
        EXPECT_FALSE(published) << "a handle is empty after its withdraw";
        EXPECT_FALSE(published.withdraw());
        EXPECT_EQ(rootWatcher()->getAsString(nullptr, "owner/value"), c.left);
    }
}

// A publication that runs short leaves the tree as it was: with each of its allocations failing in
// turn (the directories, the entry, the handle's copy of the path), either the handle comes back
// and takes the watcher out, or the path is free for the next publication.
TEST_F(WatcherTree, APublicationThatRunsShortLeavesNoWatcherWithoutItsHandle) {
    const char* path = "owner/a-value-whose-name-is-past-the-short-form";
    int mine = 1;
    int next = 2;
    meshfold::testing::forEachFailingAllocation([&](std::size_t index) {
        SCOPED_TRACE("allocation " + std::to_string(index) + " fails");
        releaseRootWatcher();
        (void)rootWatcher();
        WatcherPtr watcher = data(mine);
        Published published;
        {
            const meshfold::testing::FailingAllocation failing(index);
            try {
                published = addWatcher(path, watcher);
            } catch (const std::bad_alloc&) {
            }
        }
        if (published) {
            EXPECT_TRUE(published.withdraw());
        } else {
            EXPECT_EQ(rootWatcher()->getAsString(nullptr, path), "") << "a watcher left without its handle";
        }
        Published again = addWatcher(path, data(next));
        ASSERT_TRUE(again) << "the path is still taken";
        EXPECT_EQ(rootWatcher()->getAsString(nullptr, path), "2");
        EXPECT_TRUE(again.withdraw());
    });
}

// One thread adds and removes watchers (and the directories they make) while others read, list
// and look them up: every change and look-up of the tree is one step under its lock, so a reader
// finds a watcher whole or not at all.
TEST_F(WatcherTree, ConcurrentChangesAndReadsOfTheTreeFindEachWatcherWholeOrNotAtAll) {
    constexpr int kRounds = 2000;
    int value = 7;
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int i = 0; i < kRounds; ++i) {
            const std::string path = "Race/" + std::to_string(i % 8) + "/value";
            addWatcher(path.c_str(), data(value, WT_READ_ONLY));
            rootWatcher()->removeChild(path.c_str());
            if (i % 16 == 0)
                rootWatcher()->removeChild("Race");
        }
        done = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&, r] {
            Recorder recorder;
            while (!done.load()) {
                const std::string path = "Race/" + std::to_string(r) + "/value";
                const std::string text = rootWatcher()->getAsString(nullptr, path.c_str());
                EXPECT_TRUE(text.empty() || text == "7") << text;
                rootWatcher()->visitChildren(nullptr, "Race", recorder);
                rootWatcher()->getChild(path.c_str());
            }
        });
    }
    changer.join();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_TRUE(rootWatcher()->removeChild("Race") || !rootWatcher()->getChild("Race"));
}

TEST_F(WatcherTree, DataWatchersConvertTextByType) {
    int number = 0;
    int readOnly = 5;
    uint64_t big = 0;
    bool flag = false;
    ASSERT_TRUE(addWatcher("v/int", data(number)));
    ASSERT_TRUE(addWatcher("v/ro", data(readOnly, WT_READ_ONLY)));
    ASSERT_TRUE(addWatcher("v/u64", data(big)));
    ASSERT_TRUE(addWatcher("v/bool", data(flag)));
    const RootPtr root = rootWatcher();

    EXPECT_TRUE(root->setFromString(nullptr, "v/int", "42abc"));
    EXPECT_EQ(number, 42);
    EXPECT_FALSE(root->setFromString(nullptr, "v/int", "abc"));
    EXPECT_EQ(number, 42);
    EXPECT_FALSE(root->setFromString(nullptr, "v/ro", "1"));
    EXPECT_EQ(readOnly, 5);
    EXPECT_FALSE(root->setFromString(nullptr, "v/int/deeper", "1"));

    EXPECT_TRUE(root->setFromString(nullptr, "v/u64", "18446744073709551615"));
    EXPECT_EQ(root->getAsString(nullptr, "v/u64"), "18446744073709551615");

    const struct {
        const char* text;
        bool accepted;
        bool value;
    } bools[] = {{"TRUE", true, true}, {"false", true, false}, {"1", true, true},
                 {"0", true, false},   {"yes", false, false},  {"2", false, false}};
    for (const auto& c : bools) {
        flag = !c.value;
        EXPECT_EQ(root->setFromString(nullptr, "v/bool", c.text), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(flag, c.value) << c.text;
        }
    }
    flag = true;
    EXPECT_EQ(root->getAsString(nullptr, "v/bool"), "true");

    std::atomic<unsigned> counter{3};
    enum class Level : int { LOW = 1, HIGH = 9 } level = Level::LOW;
    float ratio = 0.5f;
    ASSERT_TRUE(addDataWatcher("v/atomic", counter, s_link, WT_READ_WRITE));
    ASSERT_TRUE(addDataWatcher("v/level", level, s_link, WT_READ_WRITE));
    ASSERT_TRUE(addDataWatcher("v/ratio", ratio, s_link, WT_READ_WRITE));
    EXPECT_EQ(root->getAsString(nullptr, "v/atomic"), "3");
    EXPECT_TRUE(root->setFromString(nullptr, "v/atomic", "17"));
    EXPECT_EQ(counter.load(), 17u);
    EXPECT_EQ(root->getAsString(nullptr, "v/level"), "1");
    EXPECT_TRUE(root->setFromString(nullptr, "v/level", "9"));
    EXPECT_EQ(level, Level::HIGH);
    EXPECT_TRUE(root->setFromString(nullptr, "v/ratio", "1.25"));
    EXPECT_EQ(root->getAsString(nullptr, "v/ratio"), "1.25");
}

namespace {
// An owner with getters and setters, as the render context or the window holder publish them.
struct Panel {
    int width = 640;
    std::string title = "main";
    const char* name = "panel";
    int getWidth() const { return width; }
    void setWidth(int value) { width = value; }
    std::string getTitle() const { return title; }
    void setTitle(std::string value) { title = std::move(value); }
    const char* getName() const { return name; }
};

bool s_switch = false;
int s_setterCalls = 0;
bool getSwitch() { return s_switch; }
void setSwitch(bool value) {
    s_switch = value;
    ++s_setterCalls;
}

struct Reading {
    std::string value;
    std::string description;
    Mode mode{};
};

Reading read(const char* path) {
    Reading r;
    EXPECT_TRUE(rootWatcher()->getAsString(nullptr, path, r.value, r.description, r.mode)) << path;
    return r;
}
} // namespace

TEST_F(WatcherTree, AccessorWatchersReadThroughGettersAndWriteThroughSetters) {
    Panel panel;
    s_switch = false;
    s_setterCalls = 0;
    ASSERT_TRUE(addMemberWatcher("panel/width", panel, s_link, &Panel::getWidth, &Panel::setWidth, "pixels"));
    ASSERT_TRUE(addMemberWatcher("panel/title", panel, s_link, &Panel::getTitle, &Panel::setTitle));
    ASSERT_TRUE((addMemberWatcher<const char*, Panel, const char*>("panel/name", panel, s_link, &Panel::getName)));
    ASSERT_TRUE(addWatcher("panel/writeOnly",
                           WatcherPtr(new MemberWatcher<int, Panel>(panel, s_link, nullptr, &Panel::setWidth))));
    ASSERT_TRUE(addFunctionWatcher("flags/switch", &getSwitch, &setSwitch));
    ASSERT_TRUE((addFunctionWatcher<bool, bool>("flags/readOnly", &getSwitch)));
    ASSERT_TRUE(addWatcher("flags/setOnly", WatcherPtr(new FunctionWatcher<bool, bool>(nullptr, &setSwitch))));

    const struct {
        const char* path;
        const char* value;
        Mode mode;
    } readings[] = {{"panel/width", "640", WT_READ_WRITE},    {"panel/title", "main", WT_READ_WRITE},
                    {"panel/name", "panel", WT_READ_ONLY},    {"panel/writeOnly", "", WT_WRITE_ONLY},
                    {"flags/switch", "false", WT_READ_WRITE}, {"flags/readOnly", "false", WT_READ_ONLY},
                    {"flags/setOnly", "", WT_WRITE_ONLY}};
    for (const auto& c : readings) {
        const Reading r = read(c.path);
        EXPECT_EQ(r.value, c.value) << c.path;
        EXPECT_EQ(r.mode, c.mode) << c.path;
    }
    EXPECT_EQ(read("panel/width").description, "pixels");

    const RootPtr root = rootWatcher();
    EXPECT_TRUE(root->setFromString(nullptr, "panel/width", "800"));
    EXPECT_EQ(panel.width, 800);
    EXPECT_FALSE(root->setFromString(nullptr, "panel/width", "wide"));
    EXPECT_EQ(panel.width, 800);
    EXPECT_TRUE(root->setFromString(nullptr, "panel/title", "side bar"));
    EXPECT_EQ(panel.title, "side bar");
    EXPECT_FALSE(root->setFromString(nullptr, "panel/name", "other"));
    EXPECT_TRUE(root->setFromString(nullptr, "panel/writeOnly", "3"));
    EXPECT_EQ(panel.width, 3);

    EXPECT_TRUE(root->setFromString(nullptr, "flags/switch", "TRUE"));
    EXPECT_TRUE(s_switch);
    EXPECT_FALSE(root->setFromString(nullptr, "flags/switch", "yes"));
    EXPECT_FALSE(root->setFromString(nullptr, "flags/readOnly", "false"));
    EXPECT_FALSE(root->setFromString(nullptr, "flags/switch/deeper", "false"));
    EXPECT_EQ(s_setterCalls, 1);
    EXPECT_TRUE(root->setFromString(nullptr, "flags/setOnly", "0"));
    EXPECT_FALSE(s_switch);
}

TEST_F(WatcherTree, CallableWatcherRunsItsActionWithTheWrittenText) {
    std::vector<std::string> calls;
    ASSERT_TRUE(addCallableWatcher("actions/reload", s_link, [&](void* base, const char* path, const char* value) {
        calls.push_back(std::string(base == nullptr ? "null" : "base") + "|" + (path == nullptr ? "-" : path) + "|" +
                        value);
    }));
    ASSERT_TRUE(addWatcher("actions/empty", WatcherPtr(new CallableWatcher(s_link, nullptr))));

    const Reading r = read("actions/reload");
    EXPECT_EQ(r.value, "");
    EXPECT_EQ(r.mode, WT_CALLABLE);
    EXPECT_TRUE(rootWatcher()->setFromString(nullptr, "actions/reload", "now"));
    EXPECT_FALSE(rootWatcher()->setFromString(nullptr, "actions/reload/more", "now"));
    EXPECT_FALSE(rootWatcher()->setFromString(nullptr, "actions/empty", "now"));
    EXPECT_EQ(calls, (std::vector<std::string>{"null|-|now"}));
}

namespace {
// A getter that removes its own directory while it is read.
int removeReadDirectory() {
    rootWatcher()->removeChild("gone");
    return 5;
}
} // namespace

TEST_F(WatcherTree, AWatcherThatRemovesItselfDuringTheCallOutlivesTheCall) {
    // Each call runs user code that removes the directory holding the watcher called; the
    // watcher is used after that code returns.
    int actions = 0;
    ASSERT_TRUE(addCallableWatcher("gone/action", s_link, [&actions](void*, const char*, const char*) {
        rootWatcher()->removeChild("gone");
        ++actions; // reads the action's own capture
    }));
    EXPECT_TRUE(rootWatcher()->setFromString(nullptr, "gone/action", "now"));
    EXPECT_EQ(actions, 1);
    EXPECT_FALSE(rootWatcher()->getChild("gone"));

    ASSERT_TRUE(addWatcher("gone/value", WatcherPtr(new FunctionWatcher<int>(removeReadDirectory)), "a comment"));
    std::string value;
    std::string description;
    Mode mode = WT_WRITE_ONLY;
    EXPECT_TRUE(rootWatcher()->getAsString(nullptr, "gone/value", value, description, mode));
    EXPECT_EQ(value, "5");
    EXPECT_EQ(description, "a comment");
    EXPECT_FALSE(rootWatcher()->getChild("gone"));

    // A visitor that removes the directory it walks.
    struct Removing : WatcherVisitor {
        std::vector<std::string> labels;
        bool visit(Mode, const std::string& label, const std::string&, const std::string&,
                   const DisplayHint&) override {
            rootWatcher()->removeChild("gone");
            labels.push_back(label);
            return true;
        }
    } removing;
    int a = 1;
    int b = 2;
    ASSERT_TRUE(addWatcher("gone/a", data(a)));
    ASSERT_TRUE(addWatcher("gone/b", data(b)));
    EXPECT_TRUE(rootWatcher()->visitChildren(nullptr, "gone", removing));
    EXPECT_EQ(removing.labels, (std::vector<std::string>{"a", "b"}));
}

TEST_F(WatcherTree, MapWatcherServesEveryEntryThroughItsEntryWatcher) {
    std::map<std::string, unsigned, std::less<>> levels{{"Vivox", 0}, {"Script", 2}};
    MapLink<decltype(levels)> link(levels);
    auto* map = new MapWatcher<decltype(levels)>(link);
    WatcherPtr mapHandle(map);
    EXPECT_FALSE(map->addChild("a/b", data(levels["Vivox"])));
    ASSERT_TRUE(map->addEntryWatcher(WT_READ_WRITE));
    EXPECT_FALSE(map->addEntryWatcher(WT_READ_WRITE));
    EXPECT_FALSE(map->addChild("again", data(levels["Script"])));
    EXPECT_FALSE(map->addChild("", data(levels["Script"])));
    ASSERT_TRUE(addWatcher("logger/levels", mapHandle, "per category"));

    const Reading top = read("logger/levels");
    EXPECT_EQ(top.value, "<DIR>");
    EXPECT_EQ(top.mode, WT_DIRECTORY);
    EXPECT_EQ(top.description, "per category");
    EXPECT_EQ(read("logger/levels/Vivox").value, "0");

    const RootPtr root = rootWatcher();
    EXPECT_TRUE(root->setFromString(nullptr, "logger/levels/Vivox", "4"));
    EXPECT_EQ(levels["Vivox"], 4u);
    // A key that is not in the map reads and writes nothing, and adds no entry.
    std::string value, description;
    Mode mode{};
    EXPECT_FALSE(root->getAsString(nullptr, "logger/levels/Other", value, description, mode));
    EXPECT_FALSE(root->setFromString(nullptr, "logger/levels/Other", "1"));
    EXPECT_EQ(levels.size(), 2u);
    EXPECT_FALSE(root->setFromString(nullptr, "logger/levels/Vivox/x", "1"));

    Recorder recorder;
    ASSERT_TRUE(root->visitChildren(nullptr, "logger/levels", recorder));
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"Script=2/3", "Vivox=4/3"}));

    // The map's owner ends the link: the watcher, still in the tree and held here, answers nothing.
    link.end();
    EXPECT_FALSE(root->getAsString(nullptr, "logger/levels/Script", value, description, mode));
    EXPECT_FALSE(root->setFromString(nullptr, "logger/levels/Script", "1"));
    EXPECT_EQ(levels["Script"], 2u);
    Recorder afterEnd;
    ASSERT_TRUE(root->visitChildren(nullptr, "logger/levels", afterEnd));
    EXPECT_TRUE(afterEnd.seen.empty());
}

// Nothing joins a map from outside, at any path: a linked absolute watcher or a directory as its
// entry watcher would be read at the entry's address plus its own. The map's own maker still works.
TEST_F(WatcherTree, AMapTakesNoChildButTheEntryWatcherItMakes) {
    std::map<std::string, int> levels{{"k", 3}};
    MapLink<decltype(levels)> link(levels);
    int absolute = 7;
    const struct {
        const char* path;
        WatcherPtr child;
    } cases[] = {
        {"*", data(absolute)},
        {"k", data(absolute)},
        {"*", WatcherPtr(new DirectoryWatcher)},
        {"*/v", data(absolute)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto* const map = new MapWatcher<decltype(levels)>(link);
        const WatcherPtr handle(map);
        EXPECT_FALSE(map->addChild(c.path, c.child));
        EXPECT_FALSE(handle->addChild(c.path, c.child));
        EXPECT_TRUE(map->addEntryWatcher(WT_READ_ONLY));
        ASSERT_TRUE(addWatcher("maps/levels", handle));
        EXPECT_EQ(read("maps/levels/k").value, "3");
        rootWatcher()->removeChild("maps/levels");
    }
}

TEST_F(WatcherTree, TreeOfEveryKindIsListedInLabelOrder) {
    Panel panel;
    int count = 5;
    std::map<std::string, int> map{{"k", 1}};
    MapLink<decltype(map)> link(map);
    auto* const entries = new MapWatcher<decltype(map)>(link);
    auto mapWatcher = WatcherPtr(entries);
    entries->addEntryWatcher(WT_READ_ONLY);
    ASSERT_TRUE(addWatcher("all/map", mapWatcher));
    ASSERT_TRUE(addDataWatcher("all/data", count, s_link, WT_READ_ONLY));
    ASSERT_TRUE(addMemberWatcher("all/member", panel, s_link, &Panel::getWidth));
    ASSERT_TRUE((addFunctionWatcher<bool, bool>("all/function", &getSwitch, &setSwitch)));
    ASSERT_TRUE(addCallableWatcher("all/Action", s_link, [](void*, const char*, const char*) {}));
    ASSERT_TRUE(addWatcher("all/sub/leaf", data(count)));

    s_switch = true;
    Recorder recorder;
    ASSERT_TRUE(rootWatcher()->visitChildren(nullptr, "all", recorder));
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"Action=/5", "data=5/1", "function=true/3", "map=<DIR>/4",
                                                       "member=640/1", "sub=<DIR>/4"}));
    EXPECT_EQ(rootWatcher()->getChild("all/map").get(), mapWatcher.get());
    EXPECT_FALSE(rootWatcher()->getChild("all/none"));
}

namespace {
// A link of static storage is destroyed by the exit while another thread may still make watchers
// over it; `Link` is made here in storage that outlives it, like a static's, and destroyed.
template <typename Link, typename... Args>
Link& destroyedLink(Args&... args) {
    alignas(Link) static unsigned char storage[sizeof(Link)];
    Link* const link = new (storage) Link(args...);
    link->~Link();
    return *link;
}
} // namespace

// A watcher made from a link after the link's end by its destructor (a static's at exit) finds it
// ended: it reads and writes nothing and takes no share of a freed state.
TEST_F(WatcherTree, AWatcherMadeFromALinkAfterItsDestructorAnswersNothing) {
    int value = 1;
    WatcherLink& link = destroyedLink<WatcherLink>();
    ASSERT_TRUE(addDataWatcher("ended/value", value, link, WT_READ_WRITE));
    std::string text, description;
    Mode mode = WT_READ_ONLY;
    EXPECT_FALSE(rootWatcher()->getAsString(nullptr, "ended/value", text, description, mode));
    EXPECT_FALSE(rootWatcher()->setFromString(nullptr, "ended/value", "2"));
    EXPECT_EQ(value, 1);

    std::map<std::string, int> map{{"k", 1}};
    auto* const entries = new MapWatcher<decltype(map)>(destroyedLink<MapLink<decltype(map)>>(map));
    const WatcherPtr mapWatcher(entries);
    entries->addEntryWatcher(WT_READ_WRITE);
    ASSERT_TRUE(addWatcher("ended/map", mapWatcher));
    EXPECT_FALSE(rootWatcher()->getAsString(nullptr, "ended/map/k", text, description, mode));
    EXPECT_FALSE(rootWatcher()->setFromString(nullptr, "ended/map/k", "2"));
    EXPECT_EQ(map["k"], 1);
}

// The exit destroys a static link while another thread goes on taking shares of it: what that
// thread reads stays whole through the destructor, and the shares it takes after it are ended.
// Each round destroys a link (in storage that outlives it, like a static's) under a worker's loads.
TEST(WatcherLinkExit, ConcurrentSharesOfALinkBeingDestroyedStayWhole) {
    using Levels = std::map<std::string, int>;
    Levels levels{{"k", 1}};
    alignas(WatcherLink) unsigned char linkStorage[sizeof(WatcherLink)];
    alignas(MapLink<Levels>) unsigned char mapStorage[sizeof(MapLink<Levels>)];
    for (int round = 0; round < 200; ++round) {
        WatcherLink* const link = new (linkStorage) WatcherLink();
        MapLink<Levels>* const mapLink = new (mapStorage) MapLink<Levels>(levels);
        std::atomic<bool> started{false}, stop{false};
        std::thread reader([&] {
            while (!stop.load()) {
                const LinkShare share(*link);
                const MapWatcher<Levels> entries(*mapLink);
                started.store(true);
            }
        });
        while (!started.load())
            std::this_thread::yield();
        link->~WatcherLink();
        mapLink->~MapLink();
        const LinkShare late(*link);
        EXPECT_FALSE(late.whileLive([] { return true; }));
        stop.store(true);
        reader.join();
    }
}

namespace {
// An owner of watched values that ends with its link; its getter can be held inside a read.
struct Gauge {
    Gauge() = default;
    explicit Gauge(Reaches reaches) : link(reaches) {}
    int value = 4;
    std::atomic<bool>* reading = nullptr;
    std::atomic<bool>* release = nullptr;
    int get() const {
        if (reading != nullptr) {
            reading->store(true);
            while (!release->load()) {
                std::this_thread::yield();
            }
        }
        return value;
    }
    void set(int v) { value = v; }
    WatcherLink link;
};
} // namespace

// A reader took each kind's watcher before its owner ended: afterwards the watcher answers nothing
// and neither reads nor writes the owner's memory.
// A watcher over an address reaches it only through its owner's link; the relative kind, which
// reads what its base names, is made only by a map as its entry watcher. No public maker takes an
// address without one of the two.
TEST(WatcherMakers, NoWatcherOverAnAddressIsMadeWithoutALink) {
    struct Case {
        const char* name;
        bool madeWithoutALink;
    };
    const Case cases[] = {
        {"relative data", std::is_constructible_v<DataWatcher<int>, RelativeAddress, Mode>},
        {"relative text", std::is_constructible_v<DataWatcher<std::string>, RelativeAddress, Mode>},
        {"data over a variable", std::is_constructible_v<DataWatcher<int>, int&, Mode>},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(c.madeWithoutALink) << c.name;
}

TEST_F(WatcherTree, AWatcherHeldPastItsOwnersEndAnswersNothing) {
    int actions = 0;
    const struct {
        const char* path;
        WatcherPtr (*make)(Gauge&, int&);
    } kinds[] = {
        {"held/data", [](Gauge& g, int&) { return WatcherPtr(new DataWatcher<int>(g.value, g.link, WT_READ_WRITE)); }},
        {"held/member",
         [](Gauge& g, int&) { return WatcherPtr(new MemberWatcher<int, Gauge>(g, g.link, &Gauge::get, &Gauge::set)); }},
        {"held/action",
         [](Gauge& g, int& count) {
             return WatcherPtr(new CallableWatcher(g.link, [&g, &count](void*, const char*, const char* text) {
                 g.value = std::atoi(text);
                 ++count;
             }));
         }},
    };
    for (const auto& kind : kinds) {
        auto gauge = std::make_unique<Gauge>();
        ASSERT_TRUE(addWatcher(kind.path, kind.make(*gauge, actions))) << kind.path;
        EXPECT_TRUE(rootWatcher()->setFromString(nullptr, kind.path, "9")) << kind.path;
        EXPECT_EQ(gauge->value, 9) << kind.path;
        const WatcherPtr held = rootWatcher()->getChild(kind.path);
        ASSERT_TRUE(held) << kind.path;
        gauge.reset();
        std::string value, description;
        Mode mode{};
        if (kind.path != std::string("held/action")) {
            EXPECT_FALSE(held->getAsString(nullptr, nullptr, value, description, mode)) << kind.path;
        }
        EXPECT_FALSE(held->setFromString(nullptr, nullptr, "5")) << kind.path;
        EXPECT_FALSE(rootWatcher()->setFromString(nullptr, kind.path, "5")) << kind.path;
        Recorder walk;
        EXPECT_TRUE(rootWatcher()->visitChildren(nullptr, "held", walk));
        rootWatcher()->removeChild(kind.path);
    }
    EXPECT_EQ(actions, 1);
}

// An owner ends on one thread while another reads through its watcher: the end waits for the read
// under way, so the getter never runs on an ended owner.
TEST_F(WatcherTree, ConcurrentOwnerEndWaitsForAReadUnderWay) {
    std::atomic<bool> reading{false}, release{false}, ended{false};
    auto gauge = std::make_unique<Gauge>();
    gauge->reading = &reading;
    gauge->release = &release;
    ASSERT_TRUE(addWatcher("wait/member",
                           WatcherPtr(new MemberWatcher<int, Gauge>(*gauge, gauge->link, &Gauge::get, &Gauge::set))));
    std::string read;
    std::thread reader([&] { read = rootWatcher()->getAsString(nullptr, "wait/member"); });
    while (!reading.load()) {
        std::this_thread::yield();
    }
    std::thread owner([&] {
        rootWatcher()->removeChild("wait/member");
        gauge.reset();
        ended = true;
    });
    // An end that did not wait would be seen well within this time.
    for (int i = 0; i < 200 && !ended.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(ended.load());
    release = true;
    reader.join();
    owner.join();
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(read, "4");
}

// A read that begins while an end waits for the read under way answers nothing at once: it does
// not queue for the lock ahead of the end, so readers that keep reading never hold the end off.
// For each kind of link a reader holds the link's lock (inside a getter, or the map's hold), the
// owner's end waits for it, and a second reader then reads.
TEST(WatcherLinkThreads, AReadBegunWhileAnEndWaitsAnswersNothingAtOnce) {
    using Levels = std::map<std::string, int>;
    struct Owner {
        Gauge gauge;
        Gauge sideBySide{Reaches::SIDE_BY_SIDE};
        Levels levels{{"k", 1}};
        MapLink<Levels> mapLink{levels};
    };
    const struct {
        const char* kind;
        // Holds the link's lock until `release`, having set `holding`.
        void (*hold)(Owner&, std::atomic<bool>& holding, std::atomic<bool>& release);
        void (*end)(Owner&);
        bool (*read)(Owner&);
    } cases[] = {
        {"watcher link",
         [](Owner& o, std::atomic<bool>& holding, std::atomic<bool>& release) {
             o.gauge.reading = &holding;
             o.gauge.release = &release;
             MemberWatcher<int, Gauge>(o.gauge, o.gauge.link, &Gauge::get).getAsString(nullptr, nullptr);
         },
         [](Owner& o) { o.gauge.link.end(); },
         [](Owner& o) {
             std::string value, description;
             Mode mode{};
             return DataWatcher<int>(o.gauge.value, o.gauge.link, WT_READ_ONLY)
                 .getAsString(nullptr, nullptr, value, description, mode);
         }},
        {"side-by-side watcher link",
         [](Owner& o, std::atomic<bool>& holding, std::atomic<bool>& release) {
             o.sideBySide.reading = &holding;
             o.sideBySide.release = &release;
             MemberWatcher<int, Gauge>(o.sideBySide, o.sideBySide.link, &Gauge::get).getAsString(nullptr, nullptr);
         },
         [](Owner& o) { o.sideBySide.link.end(); },
         [](Owner& o) {
             std::string value, description;
             Mode mode{};
             return DataWatcher<int>(o.sideBySide.value, o.sideBySide.link, WT_READ_ONLY)
                 .getAsString(nullptr, nullptr, value, description, mode);
         }},
        {"map link",
         [](Owner& o, std::atomic<bool>& holding, std::atomic<bool>& release) {
             const auto held = o.mapLink.hold();
             holding = true;
             while (!release.load())
                 std::this_thread::yield();
         },
         [](Owner& o) { o.mapLink.end(); },
         [](Owner& o) {
             MapWatcher<Levels> entries(o.mapLink);
             entries.addEntryWatcher(WT_READ_ONLY);
             std::string value, description;
             Mode mode{};
             return entries.getAsString(nullptr, "k", value, description, mode);
         }},
    };
    for (const auto& c : cases) {
        Owner owner;
        std::atomic<bool> holding{false}, release{false}, ended{false}, readDone{false}, answer{true};
        std::thread holder([&] { c.hold(owner, holding, release); });
        while (!holding.load())
            std::this_thread::yield();
        std::thread ending([&] {
            c.end(owner);
            ended = true;
        });
        // Time for the end to begin and wait for the holder.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A side-by-side read begun before the end raised its flag still passes (the ending thread
        // may start late on a loaded machine): that kind reads until the end shows.
        const bool sideBySide = std::string(c.kind).rfind("side-by-side", 0) == 0;
        std::thread reader([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            do
                answer = c.read(owner);
            while (sideBySide && answer.load() && std::chrono::steady_clock::now() < until);
            readDone = true;
        });
        for (int i = 0; i < 2000 && !readDone.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(readDone.load()) << c.kind;
        EXPECT_FALSE(ended.load()) << c.kind;
        release = true;
        holder.join();
        ending.join();
        reader.join();
        EXPECT_FALSE(answer.load()) << c.kind;
    }
}

// Two reads of one owner at once: one at a time, the second waits for the first to leave; side by
// side, the second runs while the first is still inside (a getter that waits for another thread
// holds no other reader behind it).
TEST(WatcherLinkThreads, SideBySideReachesDoNotWaitForEachOther) {
    for (const Reaches reaches : {Reaches::ONE_AT_A_TIME, Reaches::SIDE_BY_SIDE}) {
        const bool sideBySide = reaches == Reaches::SIDE_BY_SIDE;
        Gauge gauge(reaches);
        std::atomic<bool> holding{false}, release{false}, secondDone{false};
        gauge.reading = &holding;
        gauge.release = &release;
        std::thread first(
            [&] { MemberWatcher<int, Gauge>(gauge, gauge.link, &Gauge::get).getAsString(nullptr, nullptr); });
        while (!holding.load())
            std::this_thread::yield();
        std::thread second([&] {
            std::string value, description;
            Mode mode{};
            DataWatcher<int>(gauge.value, gauge.link, WT_READ_ONLY)
                .getAsString(nullptr, nullptr, value, description, mode);
            secondDone = true;
        });
        for (int i = 0; i < (sideBySide ? 2000 : 100) && !secondDone.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(secondDone.load(), sideBySide) << (sideBySide ? "side by side" : "one at a time");
        release = true;
        first.join();
        second.join();
        EXPECT_TRUE(secondDone.load());
    }
}

// An end asked inside a reach of its own thread (the exit, wherever the program ends) does not wait
// for that reach, with either kind of link; a reach on another thread is still waited for.
TEST(WatcherLinkThreads, AnEndAskedInsideItsOwnThreadsReachDoesNotWaitForIt) {
    for (const Reaches reaches : {Reaches::ONE_AT_A_TIME, Reaches::SIDE_BY_SIDE}) {
        const char* const kind = reaches == Reaches::SIDE_BY_SIDE ? "side by side" : "one at a time";
        WatcherLink link(reaches);
        std::promise<void> endedInside;
        std::future<void> done = endedInside.get_future();
        std::thread reader([&] {
            LinkShare(link).whileLive([&] {
                link.end();
                return true;
            });
            endedInside.set_value();
        });
        const bool ended = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(ended) << kind;
        if (!ended) {
            reader.detach();
            continue;
        }
        reader.join();
        EXPECT_FALSE(LinkShare(link).whileLive([] { return true; })) << kind;
    }
}

TEST(WatcherPaths, SplitPathTakesTheLastSegmentAsName) {
    const struct {
        const char* path;
        const char* name;
        const char* prefix;
    } cases[] = {{"a/b/c", "c", "a/b/"}, {"leaf", "leaf", ""}, {"dir/", "", "dir/"}, {"", "", ""}};
    for (const auto& c : cases) {
        std::string name = "old", prefix = "old";
        splitPath(c.path, name, prefix);
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(prefix, c.prefix) << c.path;
    }
}

TEST_F(WatcherRoot, TeardownForgetsTheRootAndReleasesItsWatchers) {
    releaseRootWatcher();
    int value = 1;
    const WatcherPtr kept = addDataWatcher("keep/value", value, s_link, WT_READ_ONLY).watcher();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(hasRootWatcher());
    EXPECT_EQ(kept->refCount(), 2);
    releaseRootWatcher();
    EXPECT_FALSE(hasRootWatcher());
    EXPECT_EQ(kept->refCount(), 1);
    EXPECT_FALSE(rootWatcher()->getChild("keep"));
    releaseRootWatcher();
}

// The root is released on one thread (as the exit's fini job or an early FiniJob::runAll do) while
// another adds, reads and removes watchers through it: each call holds the root it was handed, so
// it finds that root whole, and a later call finds the new one.
TEST_F(WatcherRoot, ARootReleasedConcurrentlyStaysWholeForTheCallsThatTookIt) {
    static int value = 7;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> rounds{0};
    std::thread user([&] {
        while (!stop.load()) {
            addDataWatcher("race/value", value, s_link, WT_READ_WRITE);
            std::string text, description;
            Mode mode{};
            rootWatcher()->getAsString(nullptr, "race/value", text, description, mode);
            rootWatcher()->removeChild("race/value");
            rounds.fetch_add(1);
        }
    });
    for (int release = 0; release < 3000 || rounds.load() < 100; ++release) {
        addDataWatcher("race/other", value, s_link, WT_READ_WRITE);
        releaseRootWatcher();
    }
    stop = true;
    user.join();
    EXPECT_GE(rounds.load(), 100u);
}
} // namespace watcher_tests
