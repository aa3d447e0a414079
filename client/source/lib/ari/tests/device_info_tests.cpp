/*
 * Pins down how the device description types compare and what they hold by default. The comparison
 * tests build a pair of values that differ in a chosen field and state whether that field counts;
 * the remaining tests fix the default capabilities and the text for each rotation value. A change
 * to a default, or to the fields a comparison looks at, has to be matched here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "ari/device/device_info.hpp"

namespace {

using ari::ResourceFormat;
using ari::device::DisplayMode;

// Refresh comes last and defaults to 0 because most cases below do not depend on it.
DisplayMode mode(uint32_t width, uint32_t height, ResourceFormat format, uint32_t refresh = 0) {
    DisplayMode m;
    m.width_ = width;
    m.height_ = height;
    m.refreshRate_ = refresh;
    m.format_ = format;
    return m;
}

TEST(AriDeviceInfo, DisplayModeEqualityAndOrdering) {
    const auto rgba = ResourceFormat::A8R8G8B8;
    // Any format works here as long as it differs from A8R8G8B8 and sorts after it, as the format
    // row expects.
    const auto other = static_cast<ResourceFormat>(3);
    // Exactly one of the three flags is true in each row, so the table also checks that equality
    // and ordering agree.
    struct Case {
        DisplayMode a, b;
        bool equal, less, greater;
    } cases[] = {
        {mode(1280, 720, rgba, 60), mode(1280, 720, rgba, 75), true, false, false}, // refresh is ignored
        {mode(1280, 720, rgba), mode(1280, 1024, rgba), false, true, false},
        {mode(1280, 1024, rgba), mode(1920, 1080, rgba), false, true, false},
        {mode(1920, 720, rgba), mode(1280, 1080, rgba), false, false, true}, // width decides first
        {mode(1280, 720, rgba), mode(1280, 720, other), false, true, false}, // then the format
        {mode(0x80000000u, 1, rgba), mode(1, 1, rgba), false, false, true},  // unsigned widths
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.a.width_ << "x" << c.a.height_ << " vs " << c.b.width_ << "x" << c.b.height_);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(c.a < c.b, c.less);
        // Greater is tested by swapping the operands of operator<. In the last row a signed
        // comparison would turn width 0x80000000 negative and order it before 1.
        EXPECT_EQ(c.b < c.a, c.greater);
    }
    // Equal modes share one entry of an ordered set, unequal ones do not.
    const std::set<DisplayMode> modes = {mode(1280, 720, rgba, 60), mode(1280, 720, rgba, 75), mode(1280, 720, other)};
    // std::set finds duplicates through operator< alone, so the 60 and 75 entries merge only if
    // the ordering ignores refresh as equality does.
    EXPECT_EQ(modes.size(), 2u);
}

TEST(AriDeviceInfo, AdapterIdentifierIgnoresOnlyTheDriverVersion) {
    ari::device::AdapterIdentifier base;
    base.description_ = "GPU";
    base.vendorId_ = 0x8086;
    base.deviceId_ = 7;
    base.driverVersion_ = 1;
    base.deviceIdentifier_ = UniqueID(1, 2, 3, 4);

    // Each step starts again from base, so exactly one field differs at a time.
    auto changed = base;
    changed.driverVersion_ = 99;
    EXPECT_EQ(changed, base);

    changed = base;
    changed.description_ = "GPU2";
    EXPECT_NE(changed, base);
    changed = base;
    changed.vendorId_ = 0x10DE;
    EXPECT_NE(changed, base);
    changed = base;
    changed.deviceId_ = 8;
    EXPECT_NE(changed, base);
    changed = base;
    changed.deviceIdentifier_ = UniqueID(1, 2, 3, 5);
    EXPECT_NE(changed, base);
}

// Work area and rotation take part in the comparison too, as the last two steps show.
TEST(AriDeviceInfo, MonitorInfoComparesNameAndHandle) {
    ari::device::MonitorInfo a;
    a.name_ = u"A";
    auto b = a;
    // The old name is a prefix of the new one, so a comparison that stopped at the shorter length
    // would miss the difference.
    b.name_ = u"AB";
    EXPECT_NE(a, b);
    b = a;
    EXPECT_EQ(a, b);
    b.handle_ = 1;
    EXPECT_NE(a, b);
    b = a;
    b.workArea_ = ari::Rect(0, 0, 1, 1);
    EXPECT_NE(a, b);
    b = a;
    b.rotation_ = 2;
    EXPECT_NE(a, b);
}

TEST(AriDeviceInfo, DefaultsAreTheReportedCapabilities) {
    const ari::device::DeviceInfo info;
    EXPECT_EQ(info.caps_.maxTextureWidth_, 16384u);
    EXPECT_EQ(info.caps_.maxTextureHeight_, 16384u);
    EXPECT_EQ(info.caps_.maxAnisotropy_, 16u);
    EXPECT_EQ(info.caps_.maxVolumeExtent_, 8192u);
    EXPECT_EQ(info.caps_.maxVertexIndex_, 0x7FFFFFFFu);
    EXPECT_EQ(info.caps_.featureLevel_, 5u);
    EXPECT_EQ(info.caps_.maxPointSize_, 65535u);
    EXPECT_TRUE(info.caps_.supportsComputeShaders_);
    EXPECT_TRUE(info.caps_.supportsSubTextureSRVs_);
    EXPECT_TRUE(info.caps_.supportsMultiSampledDepthRead_);
    EXPECT_FALSE(info.caps_.supportsDepthBounds_);
    EXPECT_FALSE(info.caps_.supportsTessellation_);
    EXPECT_FALSE(info.caps_.supportsConservativeRaster_);
    EXPECT_TRUE(info.displayModes_.empty());
    EXPECT_EQ(info.adapterOutputIndex_, 0);
    EXPECT_TRUE(info.identifier_.description_.empty());
    EXPECT_EQ(info.currentDisplayMode_, DisplayMode());

    // Starts from the defaults, so clearing the flag makes a difference only because it defaults
    // to true.
    ari::device::DeviceCaps changed;
    changed.supportsVertexTextureFetch_ = false; // the last field takes part too
    EXPECT_NE(changed, info.caps_);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(ari::device::MemoryInfo(), (ari::device::MemoryInfo{0, 0, 0}));
}

TEST(AriDeviceInfo, DisplayRotationNames) {
    // The position in the table is the rotation value, so 2 gives "90 degrees clockwise". The loop
    // covers 0 to 6.
    const char* const expected[] = {
        "Unspecified", "Identity", "90 degrees clockwise", "180 degrees clockwise", "270 degrees clockwise", "", ""};
    for (uint32_t rotation = 0; rotation < std::size(expected); ++rotation) {
        EXPECT_STREQ(ari::device::getDisplayRotationName(rotation), expected[rotation]) << rotation;
    }
    // The largest 32-bit value checks that a rotation far beyond the table is handled without
    // indexing out of range.
    EXPECT_STREQ(ari::device::getDisplayRotationName(0xFFFFFFFFu), "");
}

} // namespace
