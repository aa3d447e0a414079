#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/msg_box.hpp"
#include "resmgr/auto_config.hpp"
#include "resmgr/file_system_host.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/settings/graphics_settings.hpp"
#include "testing/exit_beside_a_reader.hpp"
#include "windowing/window_controller.hpp"
#include "windowing/windowing.hpp"

namespace {
using meshfold::testing::ExitBesideAReader;
using meshfold::testing::TheExitRunsOn;
using ZQ::Windowing::Window;
using ZQ::Windowing::WindowController;

constexpr int SETTINGS = 16;

std::string settingLabel(int index) {
    return "A SETTING THE MAIN THREAD LOOKS UP EACH FRAME #" + std::to_string(index);
}

void startTheMainWindow() {
    using namespace ZQ::Windowing;
    if (initMainWindow(WindowingPlatform::WINDOWS_DESKTOP) != StepAnswer::DONE ||
        initMainWindowController(ZQ::mainWindow()) != StepAnswer::DONE)
        std::abort();
}

// Held twice, the second hold inside the first: the thread's holds are found by the second.
void holdAnEffectTwice() {
    static const Tavi::ManagedEffectPtr& effect =
        *new Tavi::ManagedEffectPtr(Tavi::ManagedEffect::makeUnshared(ResourceID{}));
    const Tavi::EffectHold outer = effect->readLock();
    const Tavi::EffectHold inner = effect->readLock();
}

// What the libraries keep in statics and hand out or read on a thread the exit does not join, each
// read beside an exit: one on the main thread with a reader it does not join (a worker, a dialog
// thread), or one on a tool thread while the main thread reads what belongs to it (a frame through
// its plain references). The texts set are long enough to live apart from their string.
TEST(StaticsAtExitDeathTest, NothingReadBesideTheExitIsDestroyedUnderItsReader) {
    const ExitBesideAReader rows[] = {
        {"the main window, kept for a frame", TheExitRunsOn::A_TOOL_THREAD, startTheMainWindow,
         [] {
             Window& window = ZQ::mainWindow();
             long read = 0;
             for (int i = 0; i < 2000; ++i)
                 read += static_cast<long>(window.getPlatform()) + (window.isWindow() ? 1 : 0);
             return read >= 0;
         }},
        {"the main window controller, kept for a frame", TheExitRunsOn::A_TOOL_THREAD, startTheMainWindow,
         [] {
             WindowController& controller = ZQ::mainWindowController();
             long read = 0;
             for (int i = 0; i < 2000; ++i)
                 read += controller.isForegroundWindow() ? 1 : 0;
             return read >= 0;
         }},
        {"the graphics settings, looked up by label", TheExitRunsOn::A_TOOL_THREAD,
         [] {
             for (int i = 0; i < SETTINGS; ++i)
                 Tavi::GraphicsSetting::add(Tavi::GraphicsSettingPtr(
                     new Tavi::GraphicsSetting(nullptr, settingLabel(i), "", "", 0, false, false)));
         },
         [] {
             int found = 0;
             for (int i = 0; i < SETTINGS; ++i)
                 found += Tavi::GraphicsSetting::getFromLabel(settingLabel(i)) ? 1 : 0;
             return found == SETTINGS;
         }},
        {"a message box sized by the desktop's measuring", TheExitRunsOn::THE_MAIN_THREAD, nullptr,
         [] {
             MsgBox box(u"Exiting", u"A box shown while the process ends", u"OK", u"Cancel");
             box.doModalless(0, 1);
             box.setInfoText(u"A longer text measured again while the process ends");
             return true;
         }},
        {"the application directory an override set", TheExitRunsOn::THE_MAIN_THREAD,
         [] { ZQResource::overrideAppDirectory("/an application directory set by its caller/"); },
         [] { return !ZQResource::appDirectory().empty(); }},
        {"the stand-in of an unreadable texture", TheExitRunsOn::THE_MAIN_THREAD,
         [] { s_notFoundBmp.value() = "system/a stand-in for every unreadable texture.dds"; },
         [] { return !std::string(s_notFoundBmp.value()).empty(); }},
        // The exit while a start of the resource root waits for an end, which waits for a use a
        // worker holds for good: the root's life signal the start waits on is not destroyed, so the
        // exit waits neither for the start nor for the end.
        {"the resource root's life signal, waited on by a start", TheExitRunsOn::THE_MAIN_THREAD,
         [] {
             if (!ZQResource::init(std::vector<std::string>{}))
                 std::abort();
             static std::atomic<bool> held{false};
             std::thread([] {
                 const FileSystemHostUse use = fileSystemHost();
                 held = true;
                 for (;;)
                     std::this_thread::sleep_for(std::chrono::seconds(1));
             }).detach();
             while (!held.load())
                 std::this_thread::yield();
             std::thread([] { static_cast<void>(ZQResource::fini()); }).detach();
             while (!ZQResource::ending())
                 std::this_thread::yield();
             std::thread([] { static_cast<void>(ZQResource::init(std::vector<std::string>{})); }).detach();
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
         },
         [] { return ZQResource::ending(); }},
        // The effects a thread holds are found again by the exit's work on the exiting thread.
        meshfold::testing::reachedByTheExitsWork<holdAnEffectTwice>("an effect held by the exit's work"),
    };
    for (const ExitBesideAReader& row : rows)
        meshfold::testing::expectExitBesideAReader(row);
}
} // namespace
