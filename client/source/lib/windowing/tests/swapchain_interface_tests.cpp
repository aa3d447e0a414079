/*
 * Exercises the swap chain interface through a fake: display modes put into the fake are refreshed
 * and read back for one adapter, event arguments are built and read field by field, and listeners
 * are attached and then raised by hand. The last test breaks one precondition at a time and
 * expects a fatal assertion carrying the text of the failed condition. The tests share no state;
 * each makes its own fake where it needs one.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fake_swap_chain.hpp"
#include "fatal_test_support.hpp"
#include "windowing/swapchain_interface.hpp"

namespace {
using namespace ZQ::Windowing;
using windowing_test::FakeSwapChain;

// The second argument of DisplayMode stays 0 and the format is fixed, so modes made here differ by
// adapter, index and size alone.
DisplayMode modeOf(const UniqueID& adapter, int32_t index, uint32_t width, uint32_t height) {
    ari::device::DisplayMode mode;
    mode.width_ = width;
    mode.height_ = height;
    mode.format_ = ari::ResourceFormat::A8R8G8B8;
    return DisplayMode(adapter, 0, index, mode);
}

TEST(SwapChainInterface, DisplayModesBelongToTheSelectedAdapter) {
    FakeSwapChain swapChain;
    const UniqueID adapter(1, 2, 3, 4);
    // With no modes held there is no entry to compare the id with, so an unrelated id just gives
    // an empty list. Once modes are held, a wrong id is fatal.
    EXPECT_TRUE(swapChain.getExclusiveFullscreenDisplayModes(UniqueID(9, 9, 9, 9)).empty()) << "any id when empty";
    swapChain.modes = {modeOf(adapter, 0, 1280, 720), modeOf(adapter, 1, 1920, 1080)};
    swapChain.updateExclusiveFullscreenDisplayModes();
    const std::vector<DisplayMode>& modes = swapChain.getExclusiveFullscreenDisplayModes(adapter);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[1].deviceMode_.width_, 1920u);
    EXPECT_FALSE(swapChain.hasWindowController());
}

TEST(SwapChainInterface, EventArgumentsKeepTheirValues) {
    const GraphicsBackendChangedEventArgs backend(GraphicsBackend::DIRECT3D9);
    EXPECT_EQ(backend.newGraphicsBackend_, GraphicsBackend::DIRECT3D9);
    const BeforeDeviceModeChangeEventArgs modeChange(WindowMode::BORDERLESS, 1920, 1080);
    EXPECT_EQ(modeChange.toMode, WindowMode::BORDERLESS);
    EXPECT_EQ(modeChange.width, 1920u);
    EXPECT_EQ(modeChange.height, 1080u);
    const BeforeDeviceResetEventArgs reset(false, WindowMode::EXCLUSIVE_FULLSCREEN, 800, 600);
    EXPECT_FALSE(reset.modeChangeSucceeded);
    EXPECT_EQ(reset.toMode, WindowMode::EXCLUSIVE_FULLSCREEN);
    EXPECT_EQ(reset.width, 800u);
    EXPECT_EQ(reset.height, 600u);
    EXPECT_TRUE(AfterDeviceResetEventArgs(true).resetSucceeded);
    const CompletedHighLevelResetEventArgs completed(WindowMode::WINDOWED, WindowMode::BORDERLESS);
    EXPECT_EQ(completed.fromMode, WindowMode::WINDOWED);
    EXPECT_EQ(completed.toMode, WindowMode::BORDERLESS);
    // Together the three flags must fill exactly the low three bits, 7 being binary 111. Moving
    // one of them to a higher bit would change the result.
    EXPECT_EQ(static_cast<uint32_t>(ModeChangeFlags::SKIP_DISPLAY_MODE_CHANGE | ModeChangeFlags::BRING_TO_FOREGROUND |
                                    ModeChangeFlags::FORCE_DELAY_NEXT_FRAME),
              7u);
}

TEST(SwapChainInterface, EventsNameTheInterfaceAsSender) {
    FakeSwapChain swapChain;
    // The delegates are made from the listener's address, so it has to live until the last raise.
    // Senders are compared by address, which shows that a handler gets the interface itself and
    // not a copy.
    struct Listener {
        SwapChainInterface* expected;
        std::vector<std::string> seen;
        void frame(SwapChainInterface& sender, const FrameStartingEventArgs&) {
            EXPECT_EQ(&sender, expected);
            seen.push_back("frame");
        }
        void reset(SwapChainInterface& sender, const BeforeDeviceResetEventArgs& args) {
            EXPECT_EQ(&sender, expected);
            seen.push_back("reset " + std::to_string(args.width));
        }
    } listener{&swapChain, {}};
    swapChain.FrameStarting.add(
        ZQ::Event<SwapChainInterface, FrameStartingEventArgs>::Delegate::make<&Listener::frame>(&listener));
    swapChain.BeforeDeviceReset.add(
        ZQ::Event<SwapChainInterface, BeforeDeviceResetEventArgs>::Delegate::make<&Listener::reset>(&listener));
    swapChain.FrameStarting.raise(swapChain, FrameStartingEventArgs{});
    swapChain.BeforeDeviceReset.raise(swapChain, BeforeDeviceResetEventArgs(true, WindowMode::WINDOWED, 640, 480));
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"frame", "reset 640"}));
}

TEST(SwapChainInterfaceDeathTest, BrokenPreconditions) {
    EXPECT_FATAL_ASSERTION(GraphicsBackendChangedEventArgs(GraphicsBackend::UNSPECIFIED),
                           "newGraphicsBackend_ != GraphicsBackend::UNSPECIFIED");
    // A plain fake has no controller, so asking for one fails even with the main thread's proof in
    // hand.
    EXPECT_FATAL_ASSERTION(
        {
            FakeSwapChain swapChain;
            swapChain.windowController(OnMainThread::here());
        },
        "pWindowController_");
    // The id differs from the held mode's in its last number alone, 5 against 4. The list is not
    // empty here, so the check on entry 0 has something to reject.
    EXPECT_FATAL_ASSERTION(
        {
            FakeSwapChain swapChain;
            swapChain.modes = {modeOf(UniqueID(1, 2, 3, 4), 0, 1280, 720)};
            swapChain.updateExclusiveFullscreenDisplayModes();
            swapChain.getExclusiveFullscreenDisplayModes(UniqueID(1, 2, 3, 5));
        },
        "selectedAdapterDisplayModes_[0].adapterIdentifier_ == adapterOutputIdentifier");
    // The coupled controller is reached only with the main thread's proof, which no other thread gets.
    EXPECT_FATAL_ASSERTION(std::thread([] { static_cast<void>(OnMainThread::here()); }).join(),
                           "the coupled window controller reached off the main thread");
}

} // namespace
