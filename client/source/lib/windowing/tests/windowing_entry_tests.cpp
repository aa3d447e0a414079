#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_test_support.hpp"
#include "fatal_test_support.hpp"
#include "testing/log_capture.hpp"
#include "testing/process_watch.hpp"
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

    EXPECT_EQ(initMainWindow(WindowingPlatform::UNSPECIFIED), StepAnswer::DONE);
    EXPECT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
    EXPECT_TRUE(mainWindowExists());
    EXPECT_TRUE(mainWindowControllerExists());
    EXPECT_TRUE(ZQ::mainWindowController().controls(ZQ::mainWindow()));
    EXPECT_EQ(finiMainWindow(), StepAnswer::DONE);
    EXPECT_FALSE(mainWindowExists());
    EXPECT_FALSE(mainWindowControllerExists()) << "the controller went first";

    EXPECT_EQ(initMainWindow(WindowingPlatform::WINDOWS_DESKTOP), StepAnswer::DONE);
    EXPECT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
    Window* const window = &ZQ::mainWindow();
    std::unique_ptr<Window> released = releaseMainWindow();
    EXPECT_EQ(released.get(), window);
    EXPECT_FALSE(mainWindowControllerExists()) << "a controller of the released window is deleted";

    EXPECT_EQ(setMainWindow(std::move(released)), StepAnswer::DONE);
    EXPECT_EQ(setMainWindowController(createWindowController(ZQ::mainWindow())), StepAnswer::DONE);
    EXPECT_EQ(finiMainWindowController(), StepAnswer::DONE);
    EXPECT_FALSE(mainWindowControllerExists());
    EXPECT_TRUE(mainWindowExists());
}

TEST_F(MainWindowTest, AControllerWhoseWindowWentAwayIsKept) {
    EXPECT_EQ(initMainWindow(WindowingPlatform::WINDOWS_DESKTOP), StepAnswer::DONE);
    auto other = std::make_unique<Win32Window>();
    EXPECT_EQ(setMainWindowController(createWindowController(*other)), StepAnswer::DONE);
    other.reset();
    EXPECT_FALSE(ZQ::mainWindowController().hasWindow());
    EXPECT_EQ(finiMainWindow(), StepAnswer::DONE);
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
             EXPECT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
             return releaseMainWindowController();
         }},
        {"a controller the caller made and kept", [] { return createWindowController(ZQ::mainWindow()); }},
        {"a second controller beside the main one",
         [] {
             EXPECT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
             return createWindowController(ZQ::mainWindow());
         }},
    };
    struct Deletion {
        const char* name;
        void (*go)();
    };
    const Deletion deletions[] = {
        {"finiMainWindow", [] { EXPECT_EQ(finiMainWindow(), StepAnswer::DONE); }},
        {"releaseMainWindow", [] { releaseMainWindow().reset(); }},
    };
    for (const Holder& holder : holders) {
        for (const Deletion& deletion : deletions) {
            SCOPED_TRACE(std::string(holder.name) + ", " + deletion.name);
            EXPECT_EQ(initMainWindow(WindowingPlatform::WINDOWS_DESKTOP), StepAnswer::DONE);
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
    EXPECT_FATAL_ASSERTION(static_cast<void>(finiMainWindow()), "s_pMainWindow_");
    EXPECT_EQ(initMainWindow(WindowingPlatform::WINDOWS_DESKTOP), StepAnswer::DONE);
    // A second end on the thread that publishes the controllers, with none published since its first.
    EXPECT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
    EXPECT_EQ(finiMainWindowController(), StepAnswer::DONE);
    EXPECT_FATAL_ASSERTION(static_cast<void>(finiMainWindowController()), "s_pMainWindowController_");
    Win32Window other;
    EXPECT_FATAL_ASSERTION(static_cast<void>(initMainWindowController(other)),
                           "s_pMainWindow_ && s_pMainWindow_.get() == &window");
    EXPECT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
    EXPECT_FATAL_ASSERTION(createMonitorTracker(static_cast<WindowingPlatform>(7)),
                           "createMonitorTracker: unexpected WindowingPlatform");
}

// An end of the main controller asked by a change run on it (a tool's "close the window": on the main
// thread at once, or from a tool thread at the next frame start) is refused with an ERROR, since the
// change holds the controller the end would wait for: controller and window stay, and end later. The
// start a caller asks next ("end it, make it again") finds the old one standing and is refused in
// turn, as is every start over one that stands, inside a change or not. So too while another thread
// ends the controller (the exit, on whichever thread calls it) and waits for the change: for the
// change the controller stands until it returns. Outside a change, while another thread's end waits
// for a third thread's borrow, the end and the start are refused too: that end is under way.
TEST_F(MainWindowTest, AnEndAskedByAChangeOfTheMainControllerIsRefusedAndSoIsTheStartAfterIt) {
    const struct {
        const char* end;
        void (*ask)();
        const char* start;
        StepAnswer (*then)();
        const char* standing;
    } steps[] = {
        {"releaseMainWindowController", [] { EXPECT_EQ(releaseMainWindowController(), nullptr); },
         "setMainWindowController", [] { return setMainWindowController(createWindowController(ZQ::mainWindow())); },
         "window controller"},
        {"finiMainWindowController", [] { EXPECT_EQ(finiMainWindowController(), StepAnswer::REFUSED); },
         "initMainWindowController", [] { return initMainWindowController(ZQ::mainWindow()); }, "window controller"},
        {"finiMainWindow", [] { EXPECT_EQ(finiMainWindow(), StepAnswer::REFUSED); }, "initMainWindow",
         [] { return initMainWindow(WindowingPlatform::WINDOWS_DESKTOP); }, "window"},
        {"releaseMainWindow", [] { EXPECT_EQ(releaseMainWindow(), nullptr); }, "setMainWindow",
         [] { return setMainWindow(createWindow(WindowingPlatform::WINDOWS_DESKTOP)); }, "window"},
    };
    EXPECT_EQ(initMainWindow(WindowingPlatform::WINDOWS_DESKTOP), StepAnswer::DONE);
    EXPECT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
    enum class Where {
        OUTSIDE_A_CHANGE,
        MAIN_THREAD_CHANGE,
        TOOL_THREAD_CHANGE,
        CHANGE_WHILE_ANOTHER_THREAD_ENDS_IT,
        WHILE_ANOTHER_THREAD_ENDS_IT,
    };
    for (const auto& step : steps)
        for (const Where where : {Where::OUTSIDE_A_CHANGE, Where::MAIN_THREAD_CHANGE, Where::TOOL_THREAD_CHANGE,
                                  Where::CHANGE_WHILE_ANOTHER_THREAD_ENDS_IT, Where::WHILE_ANOTHER_THREAD_ENDS_IT}) {
            static const char* const whereNames[] = {"outside a change", "in a change on the main thread",
                                                     "in a change asked from a tool thread",
                                                     "in a change while another thread ends the controller",
                                                     "outside a change while another thread ends the controller"};
            SCOPED_TRACE(std::string(step.end) + " then " + step.start + ", " + whereNames[static_cast<int>(where)]);
            meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
            std::vector<std::string> expected;
            const auto refusedDuringTheEnd = [](const char* function) {
                return "ERROR: ZQ::Windowing::" + std::string(function) +
                       ": refused while another thread ends the main window controller; nothing changed\n";
            };
            const std::string refusedStart =
                where == Where::WHILE_ANOTHER_THREAD_ENDS_IT && std::string(step.standing) == "window controller"
                    ? refusedDuringTheEnd(step.start)
                    : "ERROR: ZQ::Windowing::" + std::string(step.start) + ": refused while a main " + step.standing +
                          " stands; nothing changed\n";
            bool ran = false;
            const auto change = [&ran, &step](WindowController&) {
                step.ask();
                EXPECT_EQ(step.then(), StepAnswer::REFUSED);
                ran = true;
            };
            switch (where) {
            case Where::OUTSIDE_A_CHANGE:
                EXPECT_EQ(step.then(), StepAnswer::REFUSED);
                ran = true;
                break;
            case Where::MAIN_THREAD_CHANGE:
                EXPECT_EQ(changeMainWindowController(change), ChangeAnswer::APPLIED);
                break;
            case Where::TOOL_THREAD_CHANGE: {
                std::thread tool([&change] { EXPECT_EQ(changeMainWindowController(change), ChangeAnswer::SCHEDULED); });
                tool.join();
                runScheduledMainWindowControllerChanges();
                break;
            }
            case Where::CHANGE_WHILE_ANOTHER_THREAD_ENDS_IT: {
                std::unique_ptr<WindowController> endedThere;
                std::thread ender;
                EXPECT_EQ(changeMainWindowController([&](WindowController& held) {
                              ender = std::thread([&endedThere] { endedThere = releaseMainWindowController(); });
                              // Until that end has cleared the slot, as a thread holding no borrow sees it.
                              std::thread([] {
                                  while (borrowMainWindowController())
                                      std::this_thread::yield();
                              }).join();
                              EXPECT_TRUE(mainWindowControllerExists()) << "it stands for the change run on it";
                              EXPECT_EQ(&ZQ::mainWindowController(), &held) << "and the accessor answers it";
                              change(held);
                          }),
                          ChangeAnswer::APPLIED);
                ender.join();
                EXPECT_NE(endedThere, nullptr) << "the other thread's end waited for the change and took it";
                break;
            }
            case Where::WHILE_ANOTHER_THREAD_ENDS_IT: {
                // A third thread holds a borrow the other thread's end waits for (let go at the latest
                // after the bound, so a wait on it here ends too).
                std::atomic<bool> holding{false};
                std::atomic<bool> letGo{false};
                std::thread holder([&holding, &letGo] {
                    const MainControllerBorrow held = borrowMainWindowController();
                    holding = true;
                    meshfold::testing::eventually([&letGo] { return letGo.load(); }, 2000);
                });
                while (!holding.load())
                    std::this_thread::yield();
                std::unique_ptr<WindowController> endedThere;
                std::thread ender([&endedThere] { endedThere = releaseMainWindowController(); });
                while (borrowMainWindowController()) // until that end has cleared the slot
                    std::this_thread::yield();
                EXPECT_FALSE(mainWindowControllerExists());
                step.ask();
                EXPECT_EQ(step.then(), StepAnswer::REFUSED);
                ran = true;
                letGo = true;
                holder.join();
                ender.join();
                EXPECT_NE(endedThere, nullptr) << "the other thread's end took the controller";
                expected.push_back(refusedDuringTheEnd(step.end));
                break;
            }
            }
            if (where != Where::OUTSIDE_A_CHANGE && where != Where::WHILE_ANOTHER_THREAD_ENDS_IT)
                expected.push_back("ERROR: ZQ::Windowing::" + std::string(step.end) +
                                   ": refused on a thread that holds the main window controller (a change run on "
                                   "it); the controller stays\n");
            expected.push_back(refusedStart);
            EXPECT_TRUE(ran);
            EXPECT_EQ(log.lines(), expected);
            ASSERT_TRUE(mainWindowExists());
            if (where == Where::CHANGE_WHILE_ANOTHER_THREAD_ENDS_IT || where == Where::WHILE_ANOTHER_THREAD_ENDS_IT) {
                EXPECT_FALSE(mainWindowControllerExists());
                EXPECT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
            }
            ASSERT_TRUE(mainWindowControllerExists());
            EXPECT_TRUE(ZQ::mainWindowController().controls(ZQ::mainWindow()));
        }
    EXPECT_EQ(finiMainWindow(), StepAnswer::DONE);
    EXPECT_FALSE(mainWindowControllerExists());
    EXPECT_FALSE(mainWindowExists());
}

// An end of the main controller beside another thread's end of it, while a third thread holds a
// borrow until one of the two has answered: they decide in the step that takes the controller out,
// so exactly one takes it; the other is refused with an ERROR and waits for nothing, and the main
// window stays while the other thread's end has its controller. Each round starts the end here a
// little later after the other.
TEST_F(MainWindowTest, AnEndBesideAnotherThreadsEndEitherTakesTheControllerOrIsRefused) {
    const struct {
        const char* name;
        bool (*end)(); // whether it took the controller
    } ends[] = {
        {"finiMainWindow", [] { return finiMainWindow() == StepAnswer::DONE; }},
        {"finiMainWindowController", [] { return finiMainWindowController() == StepAnswer::DONE; }},
        {"releaseMainWindowController", [] { return releaseMainWindowController() != nullptr; }},
    };
    const auto refusal = [](const std::string& function) {
        return std::vector<std::string>{"ERROR: ZQ::Windowing::" + function +
                                        ": refused while another thread ends the main window controller; nothing "
                                        "changed\n"};
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        for (int round = 0; round < 64; ++round) {
            if (!mainWindowExists()) {
                ASSERT_EQ(initMainWindow(WindowingPlatform::WINDOWS_DESKTOP), StepAnswer::DONE);
            }
            ASSERT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
            meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
            std::atomic<bool> holding{false};
            std::atomic<int> answered{0};
            std::thread holder([&holding, &answered] {
                const MainControllerBorrow held = borrowMainWindowController();
                holding = true;
                meshfold::testing::eventually([&answered] { return answered.load() > 0; }, 2000);
            });
            while (!holding.load())
                std::this_thread::yield();
            std::unique_ptr<WindowController> endedThere;
            std::atomic<bool> ending{false};
            std::thread ender([&endedThere, &ending, &answered] {
                ending = true;
                endedThere = releaseMainWindowController();
                ++answered;
            });
            while (!ending.load())
                std::this_thread::yield();
            for (std::atomic<int> spin{0}; spin.load() < round % 16 * 300; ++spin) {
            }
            const bool tookIt = end.end();
            ++answered;
            ender.join();
            holder.join();
            EXPECT_NE(tookIt, endedThere != nullptr) << "round " << round;
            EXPECT_EQ(log.lines(), refusal(tookIt ? "releaseMainWindowController" : end.name)) << "round " << round;
            if (!tookIt) {
                ASSERT_TRUE(mainWindowExists()) << "the window stays with the controller the other thread took";
                EXPECT_TRUE(endedThere->controls(ZQ::mainWindow()));
            }
            endedThere.reset();
            EXPECT_FALSE(mainWindowControllerExists());
        }
    }
}

// An end of the main controller asked after another thread's end has taken it out is answered: the
// caller could not have known. Ending it is refused with an ERROR, its release answers none, and the
// main window goes alone; once a controller is published again, the answers are the usual ones.
TEST_F(MainWindowTest, AnEndAfterAnotherThreadsEndIsAnswered) {
    const struct {
        const char* name;
        void (*end)();
        const char* error; // null: none
    } ends[] = {
        {"finiMainWindowController", [] { EXPECT_EQ(finiMainWindowController(), StepAnswer::REFUSED); },
         "ERROR: ZQ::Windowing::finiMainWindowController: refused: another thread has ended the main window "
         "controller; nothing changed\n"},
        {"releaseMainWindowController", [] { EXPECT_EQ(releaseMainWindowController(), nullptr); }, nullptr},
        {"finiMainWindow",
         [] {
             EXPECT_EQ(finiMainWindow(), StepAnswer::DONE);
             EXPECT_FALSE(mainWindowExists());
         },
         nullptr},
        {"releaseMainWindow", [] { EXPECT_NE(releaseMainWindow(), nullptr); }, nullptr},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        ASSERT_EQ(initMainWindow(WindowingPlatform::WINDOWS_DESKTOP), StepAnswer::DONE);
        ASSERT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
        std::thread([] { EXPECT_NE(releaseMainWindowController(), nullptr); }).join();
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        end.end();
        EXPECT_EQ(log.lines(), end.error != nullptr ? std::vector<std::string>{end.error} : std::vector<std::string>{});
        EXPECT_FALSE(mainWindowControllerExists());
        releaseMainWindow().reset();
    }
    ASSERT_EQ(initMainWindow(WindowingPlatform::WINDOWS_DESKTOP), StepAnswer::DONE);
    ASSERT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
    EXPECT_EQ(finiMainWindowController(), StepAnswer::DONE);
}

const char* const ENDED_ELSEWHERE_ERROR = "ERROR: ZQ::Windowing::finiMainWindowController: refused: another thread has "
                                          "ended the main window controller; nothing changed\n";

// An end of the main controller on another thread after an end here (of the controller, or of the
// window with it) is refused with an ERROR; so is one after that thread's own end, before the next
// is published: the thread that publishes them may be about to. Nothing of the window is read there.
TEST_F(MainWindowTest, AThreadsEndAfterAnEndHereOrItsOwnIsRefused) {
    const struct {
        const char* name;
        void (*here)(); // null: the thread ends the controller itself first
        const char* error;
    } cases[] = {
        {"finiMainWindow", [] { EXPECT_EQ(finiMainWindow(), StepAnswer::DONE); }, ENDED_ELSEWHERE_ERROR},
        {"releaseMainWindow", [] { EXPECT_NE(releaseMainWindow(), nullptr); }, ENDED_ELSEWHERE_ERROR},
        {"finiMainWindowController", [] { EXPECT_EQ(finiMainWindowController(), StepAnswer::DONE); },
         ENDED_ELSEWHERE_ERROR},
        {"its own end", nullptr,
         "ERROR: ZQ::Windowing::finiMainWindowController: refused: no main window controller stands; nothing "
         "changed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!mainWindowExists()) {
            ASSERT_EQ(initMainWindow(WindowingPlatform::WINDOWS_DESKTOP), StepAnswer::DONE);
        }
        ASSERT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
        if (c.here != nullptr)
            c.here();
        std::vector<std::string> lines;
        std::thread([&c, &lines] {
            if (c.here == nullptr) {
                EXPECT_EQ(finiMainWindowController(), StepAnswer::DONE);
            }
            meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
            EXPECT_EQ(finiMainWindowController(), StepAnswer::REFUSED);
            lines = log.lines();
        }).join();
        EXPECT_EQ(lines, std::vector<std::string>{c.error});
        EXPECT_FALSE(mainWindowControllerExists());
    }
}

// Another thread releases the main controller, the main thread publishes the next one at once, and a
// third thread ends the controller meanwhile: the end either takes the new one or is refused with an
// ERROR (another thread ended the one before), whichever side of the publication it lands on.
TEST_F(MainWindowTest, AThreadsEndBesideThePublicationAfterAnotherThreadsReleaseIsAnswered) {
    ASSERT_EQ(initMainWindow(WindowingPlatform::WINDOWS_DESKTOP), StepAnswer::DONE);
    int took = 0;
    for (int round = 0; round < 300; ++round) {
        ASSERT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
        std::thread([] { EXPECT_NE(releaseMainWindowController(), nullptr); }).join();
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        std::atomic<StepAnswer> there{StepAnswer::DONE};
        std::thread ender([&there] { there.store(finiMainWindowController()); });
        ASSERT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
        ender.join();
        if (there.load() == StepAnswer::DONE) {
            ++took;
            EXPECT_EQ(log.lines(), std::vector<std::string>{}) << "round " << round;
            EXPECT_FALSE(mainWindowControllerExists()) << "round " << round;
        } else {
            EXPECT_EQ(log.lines(), std::vector<std::string>{ENDED_ELSEWHERE_ERROR}) << "round " << round;
            EXPECT_TRUE(mainWindowControllerExists()) << "the new one stands, round " << round;
            releaseMainWindowController().reset();
        }
    }
    RecordProperty("tookTheNewOne", took);
}

// An end of the main controller on another thread beside the main thread's end of the main window:
// one of them takes the controller; the other is refused with an ERROR or, for the window's end, goes
// on with the window alone. The window stays only when its end was refused. Each round starts the
// window's end a little later after the thread's.
TEST_F(MainWindowTest, AThreadsEndOfTheControllerBesideTheEndOfTheWindowIsAnswered) {
    const std::string duringWindowsEnd = "ERROR: ZQ::Windowing::finiMainWindow: refused while another thread ends "
                                         "the main window controller; nothing changed\n";
    const std::string duringControllersEnd = "ERROR: ZQ::Windowing::finiMainWindowController: refused while another "
                                             "thread ends the main window controller; nothing changed\n";
    for (int round = 0; round < 200; ++round) {
        if (!mainWindowExists()) {
            ASSERT_EQ(initMainWindow(WindowingPlatform::WINDOWS_DESKTOP), StepAnswer::DONE);
        }
        ASSERT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        std::atomic<bool> started{false};
        std::atomic<StepAnswer> there{StepAnswer::DONE};
        std::thread ender([&started, &there] {
            started = true;
            there.store(finiMainWindowController());
        });
        while (!started.load())
            std::this_thread::yield();
        for (std::atomic<int> spin{0}; spin.load() < round % 16 * 300; ++spin) {
        }
        const StepAnswer here = finiMainWindow();
        ender.join();
        const std::vector<std::string> lines = log.lines();
        if (here == StepAnswer::REFUSED) {
            EXPECT_EQ(there.load(), StepAnswer::DONE) << "round " << round;
            EXPECT_EQ(lines, std::vector<std::string>{duringWindowsEnd}) << "round " << round;
            EXPECT_TRUE(mainWindowExists()) << "round " << round;
        } else if (there.load() == StepAnswer::DONE) {
            EXPECT_EQ(lines, std::vector<std::string>{}) << "round " << round;
            EXPECT_FALSE(mainWindowExists()) << "round " << round;
        } else {
            EXPECT_TRUE(lines == std::vector<std::string>{ENDED_ELSEWHERE_ERROR} ||
                        lines == std::vector<std::string>{duringControllersEnd})
                << "round " << round << ": " << (lines.empty() ? "no line" : lines.front());
            EXPECT_FALSE(mainWindowExists()) << "round " << round;
        }
        EXPECT_FALSE(mainWindowControllerExists()) << "round " << round;
    }
}

// The exit waits a bounded time for the borrows of the main controller: a borrower on a thread the
// exit does not join that waits for what the exiting thread holds (here a lock) keeps the controller,
// which is then left to it, and the exit goes on.
TEST_F(MainWindowTest, TheExitLeavesTheControllerToABorrowThatOutlastsItsWait) {
    EXPECT_EXIT(
        {
            EXPECT_EQ(initMainWindow(WindowingPlatform::WINDOWS_DESKTOP), StepAnswer::DONE);
            EXPECT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
            static std::mutex section;
            section.lock();
            std::atomic<bool> holding{false};
            std::thread([&holding] {
                const MainControllerBorrow held = borrowMainWindowController();
                holding = true;
                const std::lock_guard waits(section);
            }).detach();
            while (!holding.load())
                std::this_thread::yield();
            // Ends the child at once should the exit hang, with a code the test refuses.
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(10));
                std::_Exit(3);
            }).detach();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A null handed to a start of the main controller is refused with an ERROR, not taken for a fault of
// the program: outside a change, and as the answer of a release refused inside one ("swap the
// controller": set what the release answered).
TEST_F(MainWindowTest, ANullControllerHandedToAStartIsRefused) {
    EXPECT_EQ(initMainWindow(WindowingPlatform::WINDOWS_DESKTOP), StepAnswer::DONE);
    {
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        EXPECT_EQ(setMainWindowController(nullptr), StepAnswer::REFUSED);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: ZQ::Windowing::setMainWindowController: refused: no "
                                                        "window controller handed over; nothing changed\n"});
        EXPECT_FALSE(mainWindowControllerExists());
    }
    EXPECT_EQ(initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
    meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
    EXPECT_EQ(changeMainWindowController([](WindowController&) {
                  EXPECT_EQ(setMainWindowController(releaseMainWindowController()), StepAnswer::REFUSED);
              }),
              ChangeAnswer::APPLIED);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "ERROR: ZQ::Windowing::releaseMainWindowController: refused on a thread that holds the "
                               "main window controller (a change run on it); the controller stays\n",
                               "ERROR: ZQ::Windowing::setMainWindowController: refused while a main window "
                               "controller stands; nothing changed\n"}));
    EXPECT_TRUE(ZQ::mainWindowController().controls(ZQ::mainWindow()));
}

} // namespace
