/*
 * Pins down the value semantics of display modes: how they compare, when one counts as empty and
 * which constructor arguments are fatal. Expectations come from small hand-built device modes and
 * from the first mode the null device reports. The refresh rate is left out of comparison, which
 * affects equality checks and ordered sets alike.
 */
#include <gtest/gtest.h>

#include <set>

#include "ari_device_null/interface.hpp"
#include "fatal_test_support.hpp"
#include "windowing/monitor_info.hpp"

namespace {

using ZQ::Windowing::DisplayMode;

// The format is cast from a plain number so that tests can pass 0, which makes a mode empty, or
// compare neighbouring values.
ari::device::DisplayMode deviceMode(uint32_t width, uint32_t height, uint32_t format, uint32_t refresh = 0) {
    ari::device::DisplayMode mode;
    mode.width_ = width;
    mode.height_ = height;
    mode.refreshRate_ = refresh;
    mode.format_ = static_cast<ari::ResourceFormat>(format);
    return mode;
}

TEST(WindowingDisplayMode, EqualityAndOrdering) {
    const UniqueID adapterA(1, 2, 3, 4);
    const UniqueID adapterB(1, 2, 3, 5);
    struct Case {
        const char* name;
        DisplayMode a, b;
        bool equal, less, greater;
    } cases[] = {
        {"refresh value ignored", DisplayMode(adapterA, 0, 0, deviceMode(1280, 720, 2, 60)),
         DisplayMode(adapterA, 0, 0, deviceMode(1280, 720, 2, 75)), true, false, false},
        // Modes of two adapters are unequal, and the order tells them apart too.
        {"adapters differ", DisplayMode(adapterA, 0, 0, deviceMode(1280, 720, 2)),
         DisplayMode(adapterB, 0, 0, deviceMode(1280, 720, 2)), false, true, false},
        {"device mode first", DisplayMode(adapterB, 0, 5, deviceMode(1280, 720, 2)),
         DisplayMode(adapterA, 0, 0, deviceMode(1920, 1080, 2)), false, true, false},
        {"then the output", DisplayMode(adapterA, 1, 0, deviceMode(1280, 720, 2)),
         DisplayMode(adapterA, 0, 3, deviceMode(1280, 720, 2)), false, false, true},
        {"then the mode index", DisplayMode(adapterB, 0, 0, deviceMode(1280, 720, 2)),
         DisplayMode(adapterA, 0, 1, deviceMode(1280, 720, 2)), false, true, false},
        {"format decides at equal sizes", DisplayMode(adapterA, 0, 0, deviceMode(1280, 720, 3)),
         DisplayMode(adapterA, 0, 0, deviceMode(1280, 720, 2)), false, false, true},
    };
    // Rows after the second set the keys against each other, so the order of precedence shows.
    // Output 1 with index 0 sorts after output 0 with index 3, so the output outranks the index;
    // adapterB with index 0 sorts before adapterA with index 1, so the adapter comes last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(c.a < c.b, c.less);
        EXPECT_EQ(c.b < c.a, c.greater);
    }
    // Equal output and mode index on two adapters: two entries of an ordered set.
    const std::set<DisplayMode> modes = {DisplayMode(adapterA, 0, 0, deviceMode(1280, 720, 2)),
                                         DisplayMode(adapterB, 0, 0, deviceMode(1280, 720, 2)),
                                         DisplayMode(adapterA, 0, 0, deviceMode(1280, 720, 2, 60))};
    // Three insertions leave two entries, because the third differs from the first only in its
    // refresh rate of 60 instead of 0.
    EXPECT_EQ(modes.size(), 2u);
}

TEST(WindowingDisplayMode, BuiltFromTheNullDevice) {
    ari::device::null::Interface device;
    ari::device::DeviceInfo info = device.getDeviceInfo(0);
    // Set before the mode is built, so the adapter check below proves that the identifier is taken
    // from the device info.
    info.identifier_.deviceIdentifier_ = UniqueID(9, 8, 7, 6);
    const DisplayMode mode(info, 0);
    EXPECT_FALSE(mode.isEmpty());
    EXPECT_EQ(mode.deviceMode_.width_, 1280u);
    EXPECT_EQ(mode.deviceMode_.height_, 720u);
    EXPECT_EQ(mode.deviceMode_.format_, ari::ResourceFormat::A8R8G8B8);
    EXPECT_EQ(mode.adapterIdentifier_, UniqueID(9, 8, 7, 6));
    EXPECT_EQ(mode.adapterOutputIndex_, 0);
    EXPECT_EQ(mode.modeIndex_, 0);
    EXPECT_EQ(mode, DisplayMode(UniqueID(9, 8, 7, 6), 0, 0, info.displayModes_[0]));
}

TEST(WindowingDisplayMode, EmptyModes) {
    const DisplayMode empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.adapterOutputIndex_, 0);
    EXPECT_EQ(empty.modeIndex_, 0);
    // One zero among width, height and format is enough to make a mode empty, even when the other
    // two are valid.
    EXPECT_TRUE(DisplayMode(UniqueID(), 0, 0, deviceMode(0, 720, 2)).isEmpty());
    EXPECT_TRUE(DisplayMode(UniqueID(), 0, 0, deviceMode(1280, 0, 2)).isEmpty());
    EXPECT_TRUE(DisplayMode(UniqueID(), 0, 0, deviceMode(1280, 720, 0)).isEmpty());
    EXPECT_FALSE(DisplayMode(UniqueID(), 0, 0, deviceMode(1, 1, 1)).isEmpty());
}

TEST(WindowingDisplayModeDeathTest, RefusesMissingOrEmptyModes) {
    ari::device::DeviceInfo info;
    // The only listed mode has format 0, so index 0 passes the range check and fails on emptiness,
    // while 1 and -1 fail just outside the range.
    info.displayModes_.push_back(deviceMode(1280, 720, 0));
    EXPECT_FATAL_ASSERTION(DisplayMode(info, 0), "!isEmpty()");
    EXPECT_FATAL_ASSERTION(DisplayMode(info, 1),
                           "modeIndex >= 0 && modeIndex < static_cast<int32_t>(deviceInfo.displayModes_.size())");
    EXPECT_FATAL_ASSERTION(DisplayMode(info, -1),
                           "modeIndex >= 0 && modeIndex < static_cast<int32_t>(deviceInfo.displayModes_.size())");
    EXPECT_FATAL_ASSERTION(DisplayMode(UniqueID(), 0, -1, deviceMode(1, 1, 1)), "modeIndex >= 0");
}

} // namespace
