#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop_test_support.hpp"
#include "fatal_test_support.hpp"
#include "testing/log_capture.hpp"
#include "windowing/win32_window.hpp"
#include "windowing/win32_window_controller.hpp"
#include "windowing/windowing.hpp"

namespace {
using namespace ZQ::Windowing;

// Every test leaves the process-wide main window and controller as it found them: empty.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { windowing_test::resetDesktop(); }
    void TearDown() override {
        releaseMainWindowController().reset();
        releaseMainWindow().reset();
        platform::desktop::resetForTesting();
    }
};

TEST_F(MainWindowTest, FactoriesServeTheDesktopPlatform) {
    EXPECT_EQ(getSuitablePlatform(), WindowingPlatform::WINDOWS_DESKTOP);
    EXPECT_EQ(getSuitablePlatformCheckSpecified(WindowingPlatform::UNSPECIFIED), WindowingPlatform::WINDOWS_DESKTOP);
    const std::unique_ptr<Window> window = createWindow(WindowingPlatform::UNSPECIFIED);
    ASSERT_NE(dynamic_cast<Win32Window*>(window.get()), nullptr);
    EXPECT_EQ(window->getNativeHandle(), nullptr) << "no native window yet";
    EXPECT_NE(dynamic_cast<Win32MonitorTracker*>(createMonitorTracker(WindowingPlatform::WINDOWS_DESKTOP).get()),
              nullptr);
    const std::unique_ptr<WindowController> controller = createWindowController(*window);
    EXPECT_NE(dynamic_cast<Win32WindowController*>(controller.get()), nullptr);
    EXPECT_EQ(controller->getMonitorTracker().getNumMonitors(), 0) << "the renderer fills the tracker";
    EXPECT_TRUE(controller->isWindowed());
}

TEST_F(MainWindowTest, Lifecycle) {
    EXPECT_FALSE(mainWindowExists());
    EXPECT_EQ(releaseMainWindowController(), nullptr);
    EXPECT_EQ(releaseMainWindow(), nullptr);

    initMainWindow(WindowingPlatform::UNSPECIFIED);
    initMainWindowController(ZQ::mainWindow());
    EXPECT_TRUE(mainWindowExists());
    EXPECT_TRUE(mainWindowControllerExists());
    EXPECT_TRUE(ZQ::mainWindowController().controls(ZQ::mainWindow()));
    finiMainWindow();
    EXPECT_FALSE(mainWindowExists());
    EXPECT_FALSE(mainWindowControllerExists()) << "the controller went first";

    initMainWindow(WindowingPlatform::WINDOWS_DESKTOP);
    initMainWindowController(ZQ::mainWindow());
    Window* const window = &ZQ::mainWindow();
    std::unique_ptr<Window> released = releaseMainWindow();
    EXPECT_EQ(released.get(), window);
    EXPECT_FALSE(mainWindowControllerExists()) << "a controller of the released window is deleted";

    setMainWindow(std::move(released));
    setMainWindowController(createWindowController(ZQ::mainWindow()));
    finiMainWindowController();
    EXPECT_FALSE(mainWindowControllerExists());
    EXPECT_TRUE(mainWindowExists());
}

TEST_F(MainWindowTest, AControllerWhoseWindowWentAwayIsKept) {
    initMainWindow(WindowingPlatform::WINDOWS_DESKTOP);
    auto other = std::make_unique<Win32Window>();
    setMainWindowController(createWindowController(*other));
    other.reset();
    EXPECT_FALSE(ZQ::mainWindowController().hasWindow());
    finiMainWindow();
    EXPECT_FALSE(mainWindowExists());
    EXPECT_TRUE(mainWindowControllerExists());
    releaseMainWindowController().reset(); // a controller without its window can still be deleted
}

// However the window object goes, and whoever holds its controller, the controller hears of it
// first: it answers that it has no window and is deleted without touching the old one.
TEST_F(MainWindowTest, EveryControllerDropsAWindowThatGoes) {
    struct Holder {
        const char* name;
        std::unique_ptr<WindowController> (*take)();
    };
    const Holder holders[] = {
        {"the main controller released to the caller",
         [] {
             initMainWindowController(ZQ::mainWindow());
             return releaseMainWindowController();
         }},
        {"a controller the caller made and kept", [] { return createWindowController(ZQ::mainWindow()); }},
        {"a second controller beside the main one",
         [] {
             initMainWindowController(ZQ::mainWindow());
             return createWindowController(ZQ::mainWindow());
         }},
    };
    struct Deletion {
        const char* name;
        void (*go)();
    };
    const Deletion deletions[] = {
        {"finiMainWindow", [] { finiMainWindow(); }},
        {"releaseMainWindow", [] { releaseMainWindow().reset(); }},
    };
    for (const Holder& holder : holders) {
        for (const Deletion& deletion : deletions) {
            SCOPED_TRACE(std::string(holder.name) + ", " + deletion.name);
            initMainWindow(WindowingPlatform::WINDOWS_DESKTOP);
            std::unique_ptr<WindowController> kept = holder.take();
            ASSERT_TRUE(kept->hasWindow());
            deletion.go();
            EXPECT_FALSE(mainWindowExists());
            EXPECT_FALSE(kept->hasWindow());
            EXPECT_EQ(kept->liveWindow(), nullptr);
            kept.reset();
            releaseMainWindowController().reset();
        }
    }
}

TEST_F(MainWindowTest, MisuseDeathTest) {
    EXPECT_FATAL_ASSERTION(ZQ::mainWindow(), "Windowing::s_pMainWindow_");
    EXPECT_FATAL_ASSERTION(ZQ::mainWindowController(), "Windowing::s_pMainWindowController_");
    EXPECT_FATAL_ASSERTION(finiMainWindow(), "s_pMainWindow_");
    initMainWindow(WindowingPlatform::WINDOWS_DESKTOP);
    EXPECT_FATAL_ASSERTION(initMainWindow(WindowingPlatform::WINDOWS_DESKTOP), "!s_pMainWindow_");
    EXPECT_FATAL_ASSERTION(finiMainWindowController(), "s_pMainWindowController_");
    Win32Window other;
    EXPECT_FATAL_ASSERTION(initMainWindowController(other), "s_pMainWindow_ && s_pMainWindow_.get() == &window");
    initMainWindowController(ZQ::mainWindow());
    EXPECT_FATAL_ASSERTION(setMainWindowController(createWindowController(other)), "!s_pMainWindowController_");
    EXPECT_FATAL_ASSERTION(createMonitorTracker(static_cast<WindowingPlatform>(7)),
                           "createMonitorTracker: unexpected WindowingPlatform");
}

// An end of the main controller asked by a change run on it (a tool's "close the window": on the main
// thread at once, or from a tool thread at the next frame start) is refused with an ERROR, since the
// change holds the controller the end would wait for: controller and window stay, and end later.
TEST_F(MainWindowTest, AnEndAskedByAChangeOfTheMainControllerIsRefused) {
    const struct {
        const char* function;
        void (*end)();
    } ends[] = {
        {"releaseMainWindowController", [] { EXPECT_EQ(releaseMainWindowController(), nullptr); }},
        {"finiMainWindowController", [] { finiMainWindowController(); }},
        {"finiMainWindow", [] { finiMainWindow(); }},
        {"releaseMainWindow", [] { EXPECT_EQ(releaseMainWindow(), nullptr); }},
    };
    initMainWindow(WindowingPlatform::WINDOWS_DESKTOP);
    initMainWindowController(ZQ::mainWindow());
    for (const auto& end : ends)
        for (const bool fromATool : {false, true}) {
            SCOPED_TRACE(std::string(end.function) + (fromATool ? ", from a tool thread" : ", on the main thread"));
            meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
            bool ran = false;
            const auto change = [&ran, &end](WindowController&) {
                end.end();
                ran = true;
            };
            if (fromATool) {
                std::thread tool([&change] { EXPECT_EQ(changeMainWindowController(change), ChangeAnswer::SCHEDULED); });
                tool.join();
                runScheduledMainWindowControllerChanges();
            } else {
                EXPECT_EQ(changeMainWindowController(change), ChangeAnswer::APPLIED);
            }
            EXPECT_TRUE(ran);
            EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: ZQ::Windowing::" + std::string(end.function) +
                                                            ": refused on a thread that holds the main window "
                                                            "controller (a change run on it); the controller stays\n"});
            ASSERT_TRUE(mainWindowControllerExists());
            ASSERT_TRUE(mainWindowExists());
            EXPECT_TRUE(ZQ::mainWindowController().controls(ZQ::mainWindow()));
        }
    finiMainWindow();
    EXPECT_FALSE(mainWindowControllerExists());
    EXPECT_FALSE(mainWindowExists());
}

} // namespace
