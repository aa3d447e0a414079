// The resource root's sections by id, purge and save, and its modification listeners.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "resmgr/data_section_cache.hpp"
#include "resmgr/data_section_census.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "resource_root_fixture.hpp"
#include "testing/fatal_text.hpp"

using resmgr_test::ResourceRoot;

namespace {

// A file system that only reports the modifications queued on it when it is flushed.
class ReportingFileSystem final : public IFileSystem {
public:
    // One modification to report. Both fields are handed to the listeners unchanged, so a test can
    // pick any values and look for them again.
    struct Notice {
        std::string path;
        int32_t action;
    };
    // Filled directly by a test and emptied by the flush, so a second flush reports nothing unless
    // more is queued.
    std::vector<Notice> queued;
    // Keeps the last value passed to enableModificationMonitor, which shows whether the root's
    // switch reached this file system.
    bool monitoring = false;

    FileType getFileType(std::string_view, FileInfo*) override { return FileType::NOT_FOUND; }
    FileType getFileTypeEx(std::string_view, FileInfoEx*) override { return FileType::NOT_FOUND; }
    bool setFileReadOnly(std::string_view, bool) override { return false; }
    std::vector<platform::fs::PathComponent> readDirectory(std::string_view) override { return {}; }
    SmartPointer<BinaryBlock> readFile(std::string_view, uint64_t) override { return nullptr; }
    SmartPointer<BinaryBlock> readFile(std::string_view) override { return nullptr; }
    bool makeDirectory(std::string_view) override { return false; }
    bool moveFileOrDirectory(std::string_view, std::string_view) override { return false; }
    bool copyFileOrDirectory(std::string_view, std::string_view) override { return false; }
    bool eraseFileOrDirectory(std::string_view) override { return false; }
    SmartPointer<IFileStreamer> streamFile(std::string_view) override { return nullptr; }
    std::string getAbsolutePath(std::string_view) override { return std::string(); }
    void enableModificationMonitor(bool enable) override { monitoring = enable; }
    // Takes the notices in the outer loop and the listeners in the inner one, so m1 reaches the
    // whole set before m2 is reported. The loop walks the queue itself, so a listener must not add
    // to queued while it is being called.
    void flushModificationMonitor(const ResourceModificationListeners& listeners) override {
        for (const Notice& notice : queued) {
            for (ResourceModificationListener* listener : listeners) {
                listener->onResourceModified("fs", notice.path, notice.action);
            }
        }
        queued.clear();
    }
};

class RecordingListener final : public ResourceModificationListener {
public:
    std::vector<std::string> heard;
    // Optional step run after the notice has been recorded. A listener that removes itself here
    // therefore still has the notice that made it leave.
    std::function<void(std::string_view path)> onHeard;

    void onResourceModified(std::string_view basePath, std::string_view resourcePath, int32_t action) override {
        heard.push_back(std::string(basePath) + ":" + std::string(resourcePath) + ":" + std::to_string(action));
        if (onHeard) {
            onHeard(resourcePath);
        }
    }
};

} // namespace

// The id is made from the path and its length, 12 characters for "models/a.bin", once the
// prototype database is there to hold it. Opening by id and opening by path must then give the
// same section object, not two equal ones.
TEST_F(ResourceRoot, SectionsOpenByResourceId) {
    temp.writeFile("models/a.bin", "bytes");
    startOverTemp().initPrototypeDatabase(true);
    const ResourceID id = resmgr::getResourceId("models/a.bin", 12);
    DataSectionPtr section = ZQResource::openSection(id);
    ASSERT_TRUE(section);
    EXPECT_EQ(section, ZQResource::openSection("models/a.bin"));
}

// The root is started inside the death statement, so it lives only in the child process and needs
// no fixture to stop it. The log goes to standard error because that is where EXPECT_DEATH looks
// for the pattern. Nothing has registered 12345, so no path is found for it.
TEST(ResourceRootDeathTest, AnIdWithoutAPathIsFatal) {
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            ZQResource::init(std::vector<std::string>());
            ZQResource::borrow()->initPrototypeDatabase(true);
            ZQResource::openSection(ResourceID{12345});
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: !path.empty()"));
}

// A recursive purge forgets every descendant's cache and census entries, the section's own last;
// a plain purge forgets only the path itself.
TEST_F(ResourceRoot, PurgeForgetsThePathAndWithRecursionItsDescendants) {
    temp.writeFile("a/b/c.xml", "<root><v>1</v></root>");
    temp.writeFile("a/d.bin", "bytes");
    startOverTemp();
    const std::vector<std::string> paths = {"a", "a/b", "a/b/c.xml", "a/d.bin"};
    // These references keep the sections alive through the purges, so a census entry that
    // disappears was taken out by purge and not by the end of its section.
    std::vector<DataSectionPtr> held;
    for (const std::string& path : paths) {
        held.push_back(ZQResource::openSection(path));
        ASSERT_TRUE(held.back()) << path;
        ASSERT_EQ(DataSectionCensus::find(path), held.back()) << path;
    }
    ZQResource& root = *ZQResource::borrow();

    root.purge("a/b");
    EXPECT_FALSE(DataSectionCensus::find("a/b"));
    EXPECT_TRUE(DataSectionCensus::find("a/b/c.xml"));
    // An empty path leaves "a" registered, even with recursion asked for and its section passed
    // in.
    root.purge("", true, held[0]);
    EXPECT_TRUE(DataSectionCensus::find("a"));

    // "a/b" has already lost its own entry through the plain purge, yet "a/b/c.xml" below it must
    // still be forgotten here.
    root.purge("a", true, held[0]);
    for (const std::string& path : paths) {
        EXPECT_FALSE(DataSectionCensus::find(path)) << path;
    }
    // The sections are still held by the test, so zero means the cache has let go of them, not
    // that they were destroyed.
    EXPECT_EQ(DataSectionCache::currentBytes(), 0u);
    // The next open loads the file again: a new section.
    DataSectionPtr again = ZQResource::openSection("a/b/c.xml");
    ASSERT_TRUE(again);
    // held[2] is still alive, so the new section cannot have taken over its address and different
    // pointers prove a different object.
    EXPECT_NE(again, held[2]);
}

TEST_F(ResourceRoot, SaveWritesAnOpenSectionBack) {
    temp.writeFile("settings.xml", "<root><v>1</v></root>");
    startOverTemp();
    ZQResource& root = *ZQResource::borrow();
    // Saving looks the path up among the open sections; one that was never opened gives false and
    // an INFO line.
    EXPECT_FALSE(root.save("never/opened.xml"));
    EXPECT_TRUE(log.contains("INFO: [ResMgr] ZQResource::saveSection: never/opened.xml not in census\n"));

    DataSectionPtr settings = ZQResource::openSection("settings.xml");
    ASSERT_TRUE(settings);
    settings->writeInt("v", 7);
    EXPECT_TRUE(root.save("settings.xml"));
    // The value is written with a tab on each side. Searching for the element alone leaves the
    // layout of the rest of the file open.
    EXPECT_NE(temp.readFile("settings.xml").find("<v>\t7\t</v>"), std::string::npos) << temp.readFile("settings.xml");
}

// The callback reports first, then the file systems; every listener hears every notice in order;
// one removes itself and one adds another while being called, without the mutex reporting a
// re-entry.
TEST_F(ResourceRoot, ListenersHearEveryModificationInOrderAndMayChangeTheSetMeanwhile) {
    ZQResource& root = start();
    SmartPointer<ReportingFileSystem> files(new ReportingFileSystem());
    ASSERT_TRUE(root.fileSystemsManager()->insertFileSystemInternal(files, "", "", false));
    root.enableModificationMonitor(true);
    EXPECT_TRUE(files->monitoring);

    RecordingListener a, b, c, late;
    // Declared after the listeners and so destroyed before them: if an assertion ends the test
    // early, the registrations go while the listeners they refer to still exist.
    std::vector<ZQResource::ListenerRegistration> joined;
    ZQResource::ListenerRegistration lateJoined;
    // b is added twice, giving joined[1] and joined[3], but it counts once, hence the 3 expected
    // below.
    for (RecordingListener* listener : {&a, &b, &c, &b}) {
        joined.push_back(root.addModificationListener(listener));
    }
    // Letting go of joined[1] is enough to remove b, although joined[3] from its second add is
    // still held. b has m2 on record by then and must not hear m3.
    b.onHeard = [&](std::string_view path) {
        if (path == "m2") {
            joined[1].reset();
        }
    };
    c.onHeard = [&](std::string_view path) {
        if (path == "m1") {
            lateJoined = root.addModificationListener(&late);
        }
    };
    EXPECT_EQ(root.modificationListenerCount(), 3u);

    int callbackCalls = 0;
    ZQResource::MonitorCallbackRegistration monitor =
        root.installModificationMonitorCallback([&](const ResourceModificationListeners& listeners) {
            ++callbackCalls;
            for (ResourceModificationListener* listener : listeners) {
                listener->onResourceModified("server", "asset.dds", 2);
            }
        });
    files->queued = {{"m1", 3}, {"m2", 3}, {"m3", 1}};

    ::testing::internal::CaptureStderr();
    root.flushModificationMonitor();
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reported.find("Reentering"), std::string::npos) << reported;

    EXPECT_EQ(callbackCalls, 1);
    const std::vector<std::string> all = {"server:asset.dds:2", "fs:m1:3", "fs:m2:3", "fs:m3:1"};
    EXPECT_EQ(a.heard, all);
    EXPECT_EQ(c.heard, all);
    EXPECT_EQ(b.heard, (std::vector<std::string>{"server:asset.dds:2", "fs:m1:3", "fs:m2:3"}));
    // Added while m1 was being reported: it hears from m2 on at the latest.
    ASSERT_GE(late.heard.size(), 2u);
    // The size check above keeps end() - 2 inside the vector. Only the last two entries are
    // compared because late may or may not have been told of m1 as well.
    EXPECT_EQ(std::vector<std::string>(late.heard.end() - 2, late.heard.end()),
              (std::vector<std::string>{"fs:m2:3", "fs:m3:1"}));
    // b has left and late has joined, so a, c and late remain.
    EXPECT_EQ(root.modificationListenerCount(), 3u);

    // Nothing queued and no callback: nobody hears anything.
    monitor.reset();
    a.heard.clear();
    root.flushModificationMonitor();
    EXPECT_TRUE(a.heard.empty());

    // A registration let go twice, or one whose listener has left already, takes out nothing else.
    joined[1].reset();
    // This is the registration from b's second add. b is already out, so a, c and late must stay.
    joined[3].reset();
    EXPECT_EQ(root.modificationListenerCount(), 3u);
    joined.clear();
    lateJoined.reset();
    EXPECT_EQ(root.modificationListenerCount(), 0u);
}

// A monitor callback's registration takes out only its own callback: not one installed after it,
// nor one of a root started since.
TEST_F(ResourceRoot, AMonitorCallbacksRegistrationRemovesOnlyItsOwnCallback) {
    ZQResource& root = start();
    std::vector<std::string> called;
    // Builds a callback that notes its name when called. The name is copied into the callback,
    // while the list is shared by reference.
    const auto callback = [&called](std::string name) {
        return [&called, name](const ResourceModificationListeners&) { called.push_back(name); };
    };
    ZQResource::MonitorCallbackRegistration first = root.installModificationMonitorCallback(callback("first"));
    ZQResource::MonitorCallbackRegistration second = root.installModificationMonitorCallback(callback("second"));
    // The second callback has replaced the first, so this must leave it in place. The next flush
    // notes "second", and the flush after second.reset() notes nothing.
    first.reset();
    root.flushModificationMonitor();
    second.reset();
    root.flushModificationMonitor();
    EXPECT_EQ(called, std::vector<std::string>{"second"});

    ZQResource::MonitorCallbackRegistration old = root.installModificationMonitorCallback(callback("old root"));
    // Ends the root that old belongs to; from here on only the reference from the new start may be
    // used.
    stop();
    ZQResource& again = start();
    const ZQResource::MonitorCallbackRegistration fresh =
        again.installModificationMonitorCallback(callback("new root"));
    old.reset();
    again.flushModificationMonitor();
    EXPECT_EQ(called, (std::vector<std::string>{"second", "new root"}));
    // Installing an empty callback gives back an empty registration.
    EXPECT_FALSE(again.installModificationMonitorCallback(nullptr));
}

// Threads add and remove their listeners while the main thread flushes.
TEST_F(ResourceRoot, ConcurrentListenerChangesAndFlushes) {
    ZQResource& root = start();
    std::atomic<int> notices{0};
    const ZQResource::MonitorCallbackRegistration monitor =
        root.installModificationMonitorCallback([&](const ResourceModificationListeners& listeners) {
            for (ResourceModificationListener* listener : listeners) {
                listener->onResourceModified("server", "a.dds", 2);
            }
        });
    class CountingListener final : public ResourceModificationListener {
    public:
        explicit CountingListener(std::atomic<int>& count) : count_(count) {}
        void onResourceModified(std::string_view, std::string_view, int32_t) override { ++count_; }

    private:
        std::atomic<int>& count_;
    };
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            CountingListener listener(notices);
            for (int i = 0; i < kRounds; ++i) {
                // The registration ends with each round, so every thread joins and leaves 200
                // times. The listener outlives its registrations but ends with its thread while
                // flushes may still be running, so no flush may call it once its registration has
                // gone.
                const ZQResource::ListenerRegistration joined = root.addModificationListener(&listener);
            }
        });
    }
    for (int i = 0; i < kRounds; ++i) {
        root.flushModificationMonitor();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Exact only because all the threads have been joined.
    EXPECT_EQ(root.modificationListenerCount(), 0u);
    // How many notices arrive depends on how the threads interleave, so no particular number is
    // expected.
    EXPECT_GE(notices.load(), 0);
}

// The access watch is the calling thread's own.
TEST_F(ResourceRoot, AccessWatchBelongsToTheThreadThatSetIt) {
    start();
    ZQResource::watchAccessFromCallingThread(true);
    // Starts as true so that the false expected below can only come from the other thread.
    bool watchedElsewhere = true;
    std::thread other([&] {
        watchedElsewhere = ZQResource::watchAccessFromCallingThread();
        ZQResource::checkAccessFromCallingThread("base", "b.dds", "Loader");
    });
    // The join comes before watchedElsewhere is read, since it is a plain bool written by the
    // other thread.
    other.join();
    // Switched off again before the checks, so the watch does not stay on for later tests run on
    // this thread.
    ZQResource::watchAccessFromCallingThread(false);
    EXPECT_FALSE(watchedElsewhere);
    EXPECT_FALSE(log.contains("Accessing"));
}

// The monitor callback belongs to whoever installed it (the asset client's integration), which
// may remove it from another thread, or from inside the callback when its client goes away.
class ResourceRootThread : public ResourceRoot {};

TEST_F(ResourceRootThread, TheMonitorCallbackMayBeReplacedDuringAFlushHereOrElsewhere) {
    ZQResource& root = start();
    int calls = 0;
    // Declared before the callback is installed because the callback captures it by reference to
    // remove itself.
    ZQResource::MonitorCallbackRegistration monitor;
    monitor = root.installModificationMonitorCallback([&](const ResourceModificationListeners&) {
        ++calls;
        monitor.reset(); // the running call carries on safely
        ++calls;
    });
    root.flushModificationMonitor();
    root.flushModificationMonitor();
    // The first flush counts once before the reset and once after it, giving 2; the second finds
    // no callback.
    EXPECT_EQ(calls, 2);

    std::atomic<int> flushed{0};
    std::thread installer([&] {
        for (int i = 0; i < 200; ++i) {
            // Each registration lasts for one round, so the callback comes and goes while the main
            // thread flushes.
            const ZQResource::MonitorCallbackRegistration each =
                root.installModificationMonitorCallback([&](const ResourceModificationListeners&) { ++flushed; });
        }
    });
    for (int i = 0; i < 200; ++i) {
        root.flushModificationMonitor();
    }
    installer.join();
    // There are 200 flushes and each runs at most one installed callback, so 200 is the upper
    // bound; flushes that fall between two installations add nothing.
    EXPECT_LE(flushed.load(), 200);
}
