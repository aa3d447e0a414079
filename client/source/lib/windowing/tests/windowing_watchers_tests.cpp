/*
 * Exercises the windowing watchers, a tree of text values through which the main window controller
 * is read and changed by path. The tests compare the text that comes back, the requests recorded
 * by the test swap chain and the lines logged. On the main thread a read or write acts at once.
 * From another thread a write is queued and returns, while a read waits until the main thread
 * serves it, at a frame start or through runScheduledMainWindowControllerChanges(). A test with a
 * reading thread therefore has to keep serving it, or take the controller out, before it joins
 * that thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller_test_support.hpp"
#include "fatal_test_support.hpp"
#include "cstdrq/watcher.hpp"
#include "testing/log_capture.hpp"
#include "windowing/windowing.hpp"
#include "windowing/windowing_debugging.hpp"
#include "windowing/windowing_watchers.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace windowing_watchers_tests {

namespace {
using namespace ZQ::Windowing;
using Texts = std::vector<std::string>;
using windowing_test::displayMode;
namespace desktop = platform::desktop;

// The fixture's controller becomes the main window controller; the watchers are registered once per
// process (as the renderer does) and always reach the controller of the moment.
class WindowingWatchersTest : public windowing_test::ControllerOnTheDesktop {
protected:
    void SetUp() override {
        ControllerOnTheDesktop::SetUp();
        desktop::userActivate(window_.getWindowHandle());
        swapChain_.PresentCompleted.raise(swapChain_, PresentCompletedEventArgs{});
        swapChain_.resetsDevice = true;
        swapChain_.fullscreenMode = displayMode(1920, 1080);
        controller_->initialize(WindowedParams(window_.getClientArea(), false, false, -1), FullscreenParams(),
                                BorderlessParams());
        // Publishing hands ownership of the controller to the library and leaves controller_
        // empty, so the plain pointer has to be taken before the release.
        main_ = controller_.get();
        EXPECT_EQ(setMainWindowController(std::unique_ptr<WindowController>(controller_.release())), StepAnswer::DONE);
        // The flag outlives the single test because a second call of setupWindowingWatchers is a
        // fatal assertion. The controller is published first, since addMonitorWatcher insists on
        // being given the main one.
        static bool registered = false;
        if (!registered) {
            ZQ::WindowingWatchers::setupWindowingWatchers(*main_);
            // The test desktop has monitors 0 and 1. Indices 4 and -1 read back as empty text,
            // unlike a registered index whose monitor has gone, which reads "<disconnected>".
            for (int32_t index : {0, 1, 4, -1})
                ZQ::WindowingWatchers::addMonitorWatcher(*main_, index);
            registered = true;
        }
    }
    // Takes the published controller back into controller_ before the base fixture tears down. The
    // cast holds only for a TestController, so a test that publishes another kind has to take it
    // out again itself.
    void TearDown() override {
        controller_.reset(static_cast<windowing_test::TestController*>(releaseMainWindowController().release()));
        ControllerOnTheDesktop::TearDown();
    }

    static std::string read(const char* path) { return Watchers::rootWatcher()->getAsString(nullptr, path); }
    // The longer overload fills value, description and mode together; only the description is of
    // interest here.
    static std::string comment(const char* path) {
        std::string value;
        std::string description;
        Watchers::Mode mode{};
        Watchers::rootWatcher()->getAsString(nullptr, path, value, description, mode);
        return description;
    }
    // The answer is false for a read-only watcher. Most tests ignore it and judge a write by the
    // requests and log lines that follow.
    static bool write(const char* path, const char* value) {
        return Watchers::rootWatcher()->setFromString(nullptr, path, value);
    }
    // Hands out the recorded requests and leaves the list empty, so each expectation covers only
    // what was asked since the last call.
    Texts takeRequests() { return std::exchange(swapChain_.requests, {}); }

    // Does not own the controller. It stays usable while a test holds the controller aside, but
    // not once something has deleted it.
    windowing_test::TestController* main_ = nullptr;
};

TEST_F(WindowingWatchersTest, ReadThroughTheTree) {
    // The expected monitor text comes from the library's own formatter, so this row checks that
    // the watcher picks monitor 1, not how the text is laid out.
    char monitor[192];
    XJ::StringBuilder out(monitor);
    WindowingDebugging::formatMonitorInfo(out, main_->getMonitorTracker().getMonitorInfo(1));
    // Sixteen bytes are enough for "0x", the eight digits of a 32-bit value and the terminating
    // zero.
    char handle[16];
    std::snprintf(handle, sizeof handle, "0x%X", static_cast<unsigned>(window_.getWindowHandle()));
    // The path of the WINDOWED params ends in two spaces, which bring it to the length of the
    // BORDERLESS and FULLSCREEN ones; they are part of the path as used here.
    struct Case {
        const char* path;
        std::string value;
    } cases[] = {
        {"Windowing/Current Window Mode", "WINDOWED"},
        {"Windowing/Current Window Area", "(560,220):(1360,820) [800x600]"},
        {"Windowing/Fullscreen Toggle Preference", "BORDERLESS"},
        {"Windowing/Params[WINDOWED]  ", "[RESTORED] monitor[0] (560,220):(1360,820) [800x600]"},
        {"Windowing/Params[BORDERLESS]", "[FULLSCREEN] (0,0):(0,0) [0x0]"},
        {"Windowing/Params[FULLSCREEN]", "[FOCUSED] [0x0]"},
        {"Windowing/Apply Window Mode", "0"},
        {"Windowing/Apply Window Settings", "0|0:800x600"},
        {"Windowing/Borderless Behaviour", "0"},
        {"Windowing/Window Handle", handle},
        {"Windowing/Tracked Monitor[1]", monitor},
        {"Windowing/Tracked Monitor[4]", ""},
        {"Windowing/Tracked Monitor[-1]", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.path), c.value) << c.path;
    // SetUp registers no watcher for index 2, so its text is asked of the holder directly. Only
    // two monitors are tracked, hence "<disconnected>".
    EXPECT_STREQ(ZQ::WindowingWatchers::WatchersHolder().getTrackedMonitorText2(), "<disconnected>");

    EXPECT_EQ(comment("Windowing/Apply Window Mode"),
              "Set the main window's mode, 0=WINDOWED, 1=EXCLUSIVE_FULLSCREEN, 2=BORDERLESS, use -1 to force a device "
              "reset on the current mode.");
    EXPECT_EQ(comment("Windowing/Apply Window Settings"),
              "Set the main window's settings 'Mode|Monitor:WidthxHeight' e.g. '2|0:1024x768'. Modes:, 0=WINDOWED, "
              "1=EXCLUSIVE_FULLSCREEN, 2=BORDERLESS");
    EXPECT_EQ(comment("Windowing/Borderless Behaviour"),
              "Set the main window's borderless behaviour, 0=FULLSCREEN, 1=WINDOWED_FIXED_SIZE, "
              "2=WINDOWED_UNCONSTRAINED, 3=WORKAREA_MAXIMIZED");
    EXPECT_EQ(comment("Windowing/Tracked Monitor[0]"), "Monitor information for connected monitor 0");
    EXPECT_FALSE(write("Windowing/Current Window Mode", "BORDERLESS")) << "read-only";
}

// Text that cannot be read, or that names an unknown mode or monitor, is dropped without a request
// or a log line; text that reads well but carries an unusable size logs one error. The width
// 4294967396 is 2^32 + 100, so a parser that let it wrap would accept a width of 100. Only the
// last row goes through, and the checks after the loop describe the state it leaves.
TEST_F(WindowingWatchersTest, SettingsTexts) {
    struct Case {
        const char* text;
        Texts requests;
        Texts log;
    } cases[] = {
        {"3|0:800x600", {}, {}},
        {"a|0:800x600", {}, {}},
        {"0|a:800x600", {}, {}},
        {"0|5:800x600", {}, {}},
        {"0|0:x600", {}, {}},
        {"0|0:800x", {}, {}},
        {"0|0:800*600", {}, {}},
        {"0|0:800x600                     ", {}, {}},
        {"0|0:0x0",
         {},
         {"ERROR: ZQ::WindowingWatchers::WatchersHolder::setWindowModeSettingsShortDesc: refused 0|0:0x0: WINDOWED "
          "needs a positive width and height\n"}},
        {"1|0:1920x0",
         {},
         {"ERROR: ZQ::WindowingWatchers::WatchersHolder::setWindowModeSettingsShortDesc: refused 1|0:1920x0: "
          "EXCLUSIVE_FULLSCREEN needs a positive width and height\n"}},
        {"2|0:-5x600",
         {},
         {"ERROR: ZQ::WindowingWatchers::WatchersHolder::setWindowModeSettingsShortDesc: refused 2|0:-5x600: "
          "BORDERLESS needs a non-negative width and height\n"}},
        {"0|0:4294967396x600", {}, {}}, // wraps to 100 in 32 bits
        {"0|0:2147483647x600",
         {},
         {"ERROR: ZQ::WindowingWatchers::WatchersHolder::setWindowModeSettingsShortDesc: refused "
          "0|0:2147483647x600: width and height are at most 65535\n"}},
        {"2|0:800x65536",
         {},
         {"ERROR: ZQ::WindowingWatchers::WatchersHolder::setWindowModeSettingsShortDesc: refused 2|0:800x65536: "
          "width and height are at most 65535\n"}},
        {"2|0:1280x0",
         {"window mode 2 0"},
         {"INFO: ZQ::WindowingWatchers::WatchersHolder::setWindowModeSettingsShortDesc: applying watcher settings "
          "from user string: 2|0:1280x0 -> BORDERLESS: 1280x0, monitorIndex 0"}},
    };
    for (const Case& c : cases) {
        // Capturing from TRACE upwards makes an empty list mean that nothing was logged at any
        // level. A new capture for each row keeps the rows' lines apart.
        meshfold::testing::LogCapture log(ZQ::LogLevel::TRACE, "%l: %v");
        write("Windowing/Apply Window Settings", c.text);
        EXPECT_EQ(takeRequests(), c.requests) << c.text;
        EXPECT_EQ(log.lines(), c.log) << c.text;
    }
    EXPECT_TRUE(main_->isBorderless());
    // Borderless accepts a side of zero, where the other two modes refuse it, and then covers the
    // monitor. The size is not kept: 1280x0 went in and 0x0 is read back.
    EXPECT_EQ(read("Windowing/Apply Window Settings"), "2|0:0x0") << "borderless fullscreen on monitor 0";
}

// The steps build on each other, from exclusive fullscreen over borderless on monitor 1 back to
// windowed, so neither their order nor the places where requests are collected can be changed
// freely.
TEST_F(WindowingWatchersTest, SettingsTakeTheControllerThroughTheModes) {
    meshfold::testing::LogCapture log(ZQ::LogLevel::INFO, "%l: %v");
    write("Windowing/Apply Window Settings", "1|0:1920x1080");
    EXPECT_EQ(takeRequests(), Texts{"fullscreen 1920x1080 0"});
    EXPECT_TRUE(main_->isExclusiveFullscreen());
    // The current area is read after checkSizeMove() has run on the window; the params read
    // further down need no such step.
    window_.checkSizeMove();
    EXPECT_EQ(read("Windowing/Current Window Area"), "(0,0):(1920,1080) [1920x1080]");
    EXPECT_EQ(read("Windowing/Apply Window Settings"), "1|0:1920x1080");

    write("Windowing/Apply Window Settings", "1|0:1920x1080");
    EXPECT_TRUE(takeRequests().empty()) << "the settings in force";

    write("Windowing/Apply Window Settings", "2|1:1280x720");
    EXPECT_EQ(read("Windowing/Params[BORDERLESS]"), "[WINDOWED_FIXED_SIZE] monitor[1] (0,0):(1280,720) [1280x720]");
    window_.checkSizeMove();
    // The params keep the area at the origin, and the placement on monitor 1 shows only in the
    // window's own area: 3520 - 2240 = 1280 and 880 - 160 = 720.
    EXPECT_EQ(read("Windowing/Current Window Area"), "(2240,160):(3520,880) [1280x720]");

    write("Windowing/Apply Window Settings", "0|0:800x600");
    // The request of the borderless step was not collected when it was made, so it comes first
    // here, ahead of the one for windowed mode.
    EXPECT_EQ(takeRequests(), (Texts{"window mode 2 0", "window mode 0 0"}));
    EXPECT_TRUE(main_->isWindowed());
    const ari::Rect restored = main_->getWindowedState().getParams().clientArea_;
    EXPECT_EQ(restored.getWidth(), 800);
    EXPECT_EQ(restored.getHeight(), 600);
    // Four writes give three lines, because repeating the settings in force logs nothing at this
    // level.
    EXPECT_EQ(log.lines().size(), 3u);
}

// A windowed size asked for while the window is maximised is applied, also when it is the window's
// restored size already: the window comes back restored at that size.
TEST_F(WindowingWatchersTest, AWindowedSizeIsAppliedToAMaximisedWindow) {
    // Makes 1024x768 the restored size and lets a frame start and a size check follow, so that the
    // window is maximised from that size.
    write("Windowing/Apply Window Settings", "0|0:1024x768");
    swapChain_.FrameStarting.raise(swapChain_, FrameStartingEventArgs{});
    window_.checkSizeMove();
    desktop::userMaximize(window_.getWindowHandle());
    window_.checkSizeMove();
    // Drops the requests of the preparation; otherwise the check for a non-empty list below could
    // pass without the second write having done anything.
    takeRequests();
    write("Windowing/Apply Window Settings", "0|0:1024x768");
    swapChain_.PresentCompleted.raise(swapChain_, PresentCompletedEventArgs{});
    swapChain_.FrameStarting.raise(swapChain_, FrameStartingEventArgs{});
    window_.checkSizeMove();
    EXPECT_FALSE(takeRequests().empty());
    EXPECT_TRUE(window_.isRestored());
    EXPECT_EQ(window_.getClientArea().getWidth(), 1024);
    EXPECT_EQ(window_.getClientArea().getHeight(), 768);
}

// A tool thread reads the watchers while the main thread ends and replaces the main controller, as
// shut-down and a replacement do: every read answers the controller of the moment or names that
// there is none, and no controller is deleted under a read.
TEST_F(WindowingWatchersTest, ReadsOnAnotherThreadWhileTheMainControllerIsReplaced) {
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    // The two reads are separate and may fall on different controllers, or one of them on a moment
    // without any, so area and mode are checked each on its own. The thread only counts
    // mismatches, and the main thread judges the count after the join.
    std::thread reader([&] {
        while (!stop.load()) {
            const std::string area = read("Windowing/Current Window Area");
            const std::string mode = read("Windowing/Current Window Mode");
            if (area != "<no main window controller>" && area != "(560,220):(1360,820) [800x600]")
                ++unexpected;
            if (mode != "<no main window controller>" && mode != "WINDOWED")
                ++unexpected;
        }
    });
    // A new test controller tracks no monitors and would read as "<no monitor>", which the reader
    // counts as unexpected. The fixture's monitors are therefore copied once and given to each
    // replacement.
    std::vector<ari::device::MonitorInfo> monitors;
    for (int32_t index = 0; index < main_->getMonitorTracker().getNumMonitors(); ++index)
        monitors.push_back(main_->getMonitorTracker().getMonitorInfo(index));
    // The fixture's controller is kept aside and goes back in its place for the tear-down.
    std::unique_ptr<WindowController> fixtures = releaseMainWindowController();
    for (int round = 0; round < 200; ++round) {
        std::unique_ptr<windowing_test::TestController> next = windowing_test::makeTestController(window_);
        // The monitors go in before the controller is published, because from then on the reader
        // can reach it.
        next->getMonitorTracker().replaceMonitors(monitors);
        EXPECT_EQ(setMainWindowController(std::move(next)), StepAnswer::DONE);
        // Yielding in every other round varies how far the reader gets before the controller is
        // taken out again.
        if (round % 2 == 0)
            std::this_thread::yield();
        releaseMainWindowController().reset(); // then a moment with no main controller
    }
    // The reader is joined while no controller is published, so its last reads are answered at
    // once. With the fixture's controller back in place, a read could wait for a frame start that
    // this thread, blocked in join(), would never reach.
    stop = true;
    reader.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(setMainWindowController(std::move(fixtures)), StepAnswer::DONE);
}

// A write on another thread never reaches the swap chain there: it waits for the main controller's
// next frame start on the main thread, where the writes run in order.
TEST_F(WindowingWatchersTest, WritesOnAnotherThreadRunAtTheMainThreadsNextFrame) {
    meshfold::testing::LogCapture log(ZQ::LogLevel::INFO, "%l: %v");
    std::thread tool([] {
        write("Windowing/Apply Window Mode", "2");
        write("Windowing/Apply Window Mode", "-1");
        write("Windowing/Apply Window Settings", "0|0:1024x768");
    });
    // No frame has to run for this join, because a write from another thread is only queued. A
    // read in the tool thread would wait here for good.
    tool.join();
    EXPECT_TRUE(takeRequests().empty()) << "nothing on the writing thread";
    // This read is on the main thread and answers immediately with the mode still in force; a
    // queued write does not show before it has run.
    EXPECT_EQ(read("Windowing/Apply Window Mode"), "0");
    EXPECT_EQ(log.lines(),
              (Texts{"INFO: ZQ::WindowingWatchers::WatchersHolder::setWindowModeInteger: scheduled for the main "
                     "thread's next frame\n",
                     "INFO: ZQ::WindowingWatchers::WatchersHolder::setWindowModeInteger: scheduled for the main "
                     "thread's next frame\n",
                     "INFO: ZQ::WindowingWatchers::WatchersHolder::setWindowModeSettingsShortDesc: scheduled for "
                     "the main thread's next frame\n"}));
    // One frame start runs all three in the order they were written: to borderless, a device reset
    // in that mode, then back to windowed at 1024x768.
    swapChain_.FrameStarting.raise(swapChain_, FrameStartingEventArgs{});
    EXPECT_EQ(takeRequests(), (Texts{"window mode 2 0", "reset 1", "window mode 0 0"}));
    EXPECT_EQ(read("Windowing/Current Window Mode"), "WINDOWED");
    EXPECT_EQ(read("Windowing/Apply Window Settings"), "0|0:1024x768");
    swapChain_.FrameStarting.raise(swapChain_, FrameStartingEventArgs{});
    EXPECT_TRUE(takeRequests().empty()) << "each write runs once";
}

// Reads on a tool thread while the main thread rewrites what they read (the tracked monitors, as a
// display change does) and runs its frame work: every read is answered on the main thread with a
// whole value of one moment or the other.
TEST_F(WindowingWatchersTest, ReadsOnAnotherThreadMeetTheMainThreadsWrites) {
    // With the list cut to one monitor, monitor 1 has to read "<disconnected>", and with both its
    // full text. The window sits on monitor 0, which is in both lists, so its area has to read the
    // same throughout.
    std::vector<ari::device::MonitorInfo> two;
    for (int32_t index = 0; index < main_->getMonitorTracker().getNumMonitors(); ++index)
        two.push_back(main_->getMonitorTracker().getMonitorInfo(index));
    ASSERT_EQ(two.size(), 2u);
    const std::vector<ari::device::MonitorInfo> one(two.begin(), two.begin() + 1);
    char second[192];
    XJ::StringBuilder out(second);
    WindowingDebugging::formatMonitorInfo(out, two[1]);
    const std::string allowed[] = {second, "<disconnected>"};

    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::thread reader([&] {
        for (int round = 0; round < 300; ++round) {
            const std::string monitor = read("Windowing/Tracked Monitor[1]");
            if (monitor != allowed[0] && monitor != allowed[1])
                ++unexpected;
            if (read("Windowing/Current Window Area") != "(560,220):(1360,820) [800x600]")
                ++unexpected;
        }
        done = true;
    });
    // The loop serves the reader until it reports that it is done. Its 600 reads each wait for
    // this thread, so a fixed number of rounds could end too early and leave join() waiting
    // forever.
    for (int round = 0; !done.load(); ++round) {
        main_->getMonitorTracker().replaceMonitors(round % 2 == 0 ? one : two);
        runScheduledMainWindowControllerChanges();
    }
    reader.join();
    EXPECT_EQ(unexpected.load(), 0);
}

// A tool thread's read waits for the main thread's next frame start; meanwhile the main thread's own
// reads of the watchers answer at once, never queued behind the waiting read, so the frame start
// comes and every tool read is answered there.
TEST_F(WindowingWatchersTest, AToolsWaitingReadHoldsNoneOfTheMainThreadsOwnReads) {
    std::atomic<bool> done{false};
    std::atomic<int> unanswered{0};
    std::thread tool([&] {
        for (int round = 0; round < 40; ++round)
            if (read("Windowing/Current Window Mode") != "WINDOWED")
                ++unanswered;
        done = true;
    });
    // Only the main thread touches this counter, so it needs no atomic, unlike the two shared with
    // the tool thread.
    int wrong = 0;
    // Serving and reading share one loop. If the main thread's read were to wait behind the
    // tool's, the loop would never come round to serve either of them, and the test would hang
    // instead of failing.
    while (!done.load()) {
        runScheduledMainWindowControllerChanges();
        if (read("Windowing/Current Window Mode") != "WINDOWED")
            ++wrong;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    tool.join();
    EXPECT_EQ(unanswered.load(), 0);
    EXPECT_EQ(wrong, 0);
}

// The queue of another thread's changes belongs to the controller they were asked of: it is
// bounded (the first refusal is logged), and what still waits when that controller is taken out is
// dropped with it, never run on the next one; with none published, a write is not queued at all.
TEST_F(WindowingWatchersTest, ChangesFromAnotherThreadAreBoundedAndGoWithTheirController) {
    meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
    std::vector<ChangeAnswer> answers;
    // Asks from a thread of its own, so that the change is queued and not run on the spot, and
    // joins it before returning, so that answers needs no lock. The change is a device reset,
    // which shows up as "reset 1" if it ever runs.
    const auto askFromATool = [&answers](int times) {
        std::thread tool([&answers, times] {
            for (int i = 0; i < times; ++i)
                answers.push_back(changeMainWindowController(
                    [](WindowController& c) { c.resetDevice(static_cast<ModeChangeFlags>(0)); }));
        });
        tool.join();
    };
    askFromATool(300);
    // Of 300 changes 256 find a place and the other 44 are refused. No frame start happens in
    // between, so nothing frees a place while the thread is asking.
    EXPECT_EQ(std::count(answers.begin(), answers.end(), ChangeAnswer::SCHEDULED), 256);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), ChangeAnswer::REFUSED), 44);
    EXPECT_EQ(log.lines(),
              (Texts{"ERROR: ZQ::Windowing::changeMainWindowController: 256 changes already wait for the main thread; "
                     "this and later ones are refused until it runs them\n"}));

    // Taken out and put back: the changes asked of it before are gone.
    std::unique_ptr<WindowController> out = releaseMainWindowController();
    answers.clear();
    askFromATool(1);
    EXPECT_EQ(answers, std::vector<ChangeAnswer>{ChangeAnswer::NO_CONTROLLER});
    // Without a controller the mode number reads as -1, which is not one of the modes.
    EXPECT_EQ(read("Windowing/Apply Window Mode"), "-1");
    EXPECT_EQ(setMainWindowController(std::move(out)), StepAnswer::DONE);
    // Had the earlier changes stayed with the queue, this frame start would record 256 resets.
    swapChain_.FrameStarting.raise(swapChain_, FrameStartingEventArgs{});
    EXPECT_TRUE(takeRequests().empty());

    // The queue works again once the controller is back: a new change finds a place and runs at
    // the next frame start, exactly once.
    answers.clear();
    askFromATool(1);
    EXPECT_EQ(answers, std::vector<ChangeAnswer>{ChangeAnswer::SCHEDULED});
    swapChain_.FrameStarting.raise(swapChain_, FrameStartingEventArgs{});
    EXPECT_EQ(takeRequests(), (Texts{"reset 1"}));
}

// A write of the current mode or of an unknown number asks for nothing, while -1 leaves the mode
// alone and resets the device.
TEST_F(WindowingWatchersTest, ModeNumbers) {
    write("Windowing/Apply Window Mode", "0");
    write("Windowing/Apply Window Mode", "3");
    write("Windowing/Apply Window Mode", "-2");
    EXPECT_TRUE(takeRequests().empty()) << "the current mode and numbers out of range";
    write("Windowing/Apply Window Mode", "-1");
    EXPECT_EQ(takeRequests(), Texts{"reset 1"});
    write("Windowing/Apply Window Mode", "2");
    // No size is written here and the fullscreen params from SetUp are empty, so the 1920x1080 in
    // the request below does not come from the watcher's text.
    write("Windowing/Apply Window Mode", "1");
    EXPECT_EQ(takeRequests(), (Texts{"window mode 2 0", "fullscreen 1920x1080 0"}));
    EXPECT_EQ(read("Windowing/Apply Window Mode"), "1");
}

TEST_F(WindowingWatchersTest, BorderlessBehaviours) {
    // An empty windowed area leaves the fixed-size behaviour no size to take over, so the write is
    // refused and the behaviour stays at 0.
    main_->setWindowedParams(WindowedParams(ari::EMPTY_RECT, false, false, -1));
    meshfold::testing::LogCapture log(ZQ::LogLevel::WARNING, "%l: %v");
    write("Windowing/Borderless Behaviour", "1");
    EXPECT_EQ(log.lines(), Texts{"ERROR: ZQ::WindowingWatchers::WatchersHolder::setBorderlessBehaviourInteger: "
                                 "refused WINDOWED_FIXED_SIZE: no client area of positive size to take\n"});
    EXPECT_EQ(read("Windowing/Borderless Behaviour"), "0");

    main_->setWindowedParams(WindowedParams(ari::Rect(100, 100, 900, 700), false, false, -1));
    // Monitor 1 is chosen so that the texts below can show the monitor surviving each change of
    // behaviour.
    main_->setBorderlessParams(borderlessFullscreenParams(1));
    // 0 is already in force and 9 is no behaviour, so neither write touches the params.
    write("Windowing/Borderless Behaviour", "0");
    write("Windowing/Borderless Behaviour", "9");
    EXPECT_EQ(read("Windowing/Params[BORDERLESS]"), "[FULLSCREEN] monitor[1] (0,0):(0,0) [0x0]");
    // The windowed area (100,100):(900,700) is 800x600. The fixed-size behaviour takes only that
    // size and puts it at the origin; the unconstrained one further down keeps the position as
    // well.
    write("Windowing/Borderless Behaviour", "1");
    EXPECT_EQ(read("Windowing/Params[BORDERLESS]"), "[WINDOWED_FIXED_SIZE] monitor[1] (0,0):(800,600) [800x600]")
        << "the size of the windowed area";
    EXPECT_TRUE(takeRequests().empty()) << "not borderless: nothing applied";

    // From here the window is borderless, so a change of behaviour no longer just alters the
    // params but also asks the swap chain for the mode again. The request of this step itself is
    // cleared first.
    main_->applyWindowMode(WindowMode::BORDERLESS, static_cast<ModeChangeFlags>(0));
    takeRequests();
    write("Windowing/Borderless Behaviour", "2");
    EXPECT_EQ(read("Windowing/Params[BORDERLESS]"),
              "[WINDOWED_UNCONSTRAINED] monitor[1] (100,100):(900,700) [800x600]");
    EXPECT_EQ(takeRequests(), Texts{"window mode 2 0"});
    write("Windowing/Borderless Behaviour", "3");
    EXPECT_EQ(read("Windowing/Params[BORDERLESS]"), "[WORKAREA_MAXIMIZED] monitor[1] (0,0):(0,0) [0x0]");
}

// The moments of the run in which the main window controller cannot answer every watcher, and the
// text its watchers read as then (nullptr: they read the values).
struct Moment {
    // Has to match one of the names in enter(), which ignores a name it does not know; the test
    // would then run in the fixture's normal state.
    const char* name;
    const char* readAs;
};

// Adds a parameter to the watcher fixture, so that one test body runs once for each moment,
// starting from the same set-up.
class WatchersInEveryMomentTest : public WindowingWatchersTest, public ::testing::WithParamInterface<Moment> {
protected:
    // Called from the test body, when SetUp has already published a working controller and
    // registered the watchers; each branch then takes away one thing the watchers depend on.
    void enter(const std::string& moment) {
        if (moment == "finiMainWindow") {
            // Keeps the fixture's controller alive while a second main window goes through its
            // whole life, from creation to finiMainWindow(), which leaves no main controller
            // behind.
            aside_ = releaseMainWindowController();
            EXPECT_EQ(setMainWindow(createWindow(WindowingPlatform::UNSPECIFIED)), StepAnswer::DONE);
            EXPECT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
            EXPECT_EQ(finiMainWindow(), StepAnswer::DONE);
        } else if (moment == "window destruction") {
            deleteWindowObject();
        } else if (moment == "no monitor tracked") {
            aside_ = releaseMainWindowController();
            // A controller just made tracks no monitors, so publishing it is all that this moment
            // needs.
            EXPECT_EQ(setMainWindowController(windowing_test::makeTestController(window_)), StepAnswer::DONE);
        } else if (moment == "swap chain destruction") {
            swapChain_.announceDestruction();
        } else if (moment == "native window destroyed") {
            window_.destroyWindow();
        }
    }
    // The base takes out whatever is published at the end, the replacement if there is one, and
    // the controller set aside is deleted after that. For moments that set nothing aside, the
    // reset does nothing.
    void TearDown() override {
        WindowingWatchersTest::TearDown();
        aside_.reset();
    }

    std::unique_ptr<WindowController> aside_;
};

// Every watcher the set-up and the monitor watchers register: each read answers what stands in for
// the value, each write changes nothing and asks the swap chain for nothing.
TEST_P(WatchersInEveryMomentTest, EveryWatcherAnswers) {
    // The flag marks watchers whose value is a number; they read -1 where the others read the
    // moment's text. Monitor indices 4 and -1 are not listed, because they read as empty text even
    // in the normal state and would fail the check for a non-empty value.
    struct Watcher {
        const char* path;
        const char* written; // nullptr for a read-only watcher
        bool number;
    } watchers[] = {
        {"Windowing/Current Window Mode", nullptr, false},
        {"Windowing/Current Window Area", nullptr, false},
        {"Windowing/Fullscreen Toggle Preference", nullptr, false},
        {"Windowing/Params[WINDOWED]  ", nullptr, false},
        {"Windowing/Params[BORDERLESS]", nullptr, false},
        {"Windowing/Params[FULLSCREEN]", nullptr, false},
        {"Windowing/Apply Window Mode", "2", true},
        {"Windowing/Apply Window Settings", "2|0:1280x720", false},
        {"Windowing/Borderless Behaviour", "1", true},
        {"Windowing/Window Handle", nullptr, false},
        {"Windowing/Tracked Monitor[0]", nullptr, false},
        {"Windowing/Tracked Monitor[1]", nullptr, false},
    };
    const Moment& moment = GetParam();
    enter(moment.name);
    for (const Watcher& w : watchers) {
        const std::string before = read(w.path);
        // Either the moment's text is expected exactly, or a real value, recognised by not being
        // empty and not starting with '<' as the texts for missing things do.
        if (moment.readAs != nullptr)
            EXPECT_EQ(before, w.number ? "-1" : moment.readAs) << w.path;
        else
            EXPECT_TRUE(!before.empty() && before[0] != '<') << w.path << ": " << before;
        if (w.written == nullptr)
            continue;
        // The values written differ from the fixture's state, which is mode 0 and behaviour 0.
        // Reading the same text afterwards therefore shows that the write was refused, not that it
        // happened to change nothing.
        write(w.path, w.written);
        EXPECT_EQ(read(w.path), before) << w.path;
        EXPECT_TRUE(takeRequests().empty()) << w.path;
    }
}

// The last two moments carry no text: with the swap chain or the native window gone the controller
// still answers with values, but writes have to stay without effect there too.
INSTANTIATE_TEST_SUITE_P(Moments, WatchersInEveryMomentTest,
                         ::testing::Values(Moment{"finiMainWindow", "<no main window controller>"},
                                           Moment{"window destruction", "<no window>"},
                                           Moment{"no monitor tracked", "<no monitor>"},
                                           Moment{"swap chain destruction", nullptr},
                                           Moment{"native window destroyed", nullptr}),
                         [](const ::testing::TestParamInfo<Moment>& info) {
                             std::string name = info.param.name;
                             // GoogleTest does not accept spaces in the name of a parameterised
                             // test, so "no monitor tracked" becomes "nomonitortracked".
                             std::erase(name, ' ');
                             return name;
                         });

TEST_F(WindowingWatchersTest, SetUpOnceWithTheMainControllerDeathTest) {
    // SetUp has already used up the one permitted call, so this one fails for being a repeat,
    // although it is given the right controller.
    EXPECT_FATAL_ASSERTION(ZQ::WindowingWatchers::setupWindowingWatchers(*main_),
                           "s_needsSetupWindowWatchers.exchange(false)");
    // A second controller that was never published is refused even with a valid monitor index,
    // because the watchers serve only the main one.
    const std::unique_ptr<windowing_test::TestController> other = windowing_test::makeTestController(window_);
    EXPECT_FATAL_ASSERTION(ZQ::WindowingWatchers::addMonitorWatcher(*other, 0), "main.get() == &windowController");
}

} // namespace

} // namespace windowing_watchers_tests
