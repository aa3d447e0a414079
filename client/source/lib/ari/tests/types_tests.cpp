/*
 * Exercises the value types and helpers of ari: pool and usage flags, display names, box, rect and
 * viewport arithmetic, enum-name tables and the hash step. Ordinary cases compare results
 * directly, while the death tests expect bad input to stop at a fatal assertion with the quoted
 * text. The hash tests work out their expected values with functions written here, so a changed
 * constant, shift or byte order in the library shows up as a mismatch. The colour table near the
 * middle serves both lookup suites and is constant.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ari/device/info.hpp"
#include "ari/enum_lookup.hpp"
#include "ari/types.hpp"
#include "fatal_test_support.hpp"

namespace {

using ari::Pool;
using ari::UsageFlags;

// Each row lists the expected answer for the five flag sets. STAGING refuses NONE, so it needs at
// least one CPU flag. DYNAMIC takes CPU_WRITE alone but refuses read and write together, so one
// unwanted CPU bit is enough for a refusal. The last column equals the first in each row, because
// a value without CPU bits counts as NONE.
TEST(AriTypes, PoolAdmitsUsageFlags) {
    const UsageFlags none = UsageFlags::NONE;
    const UsageFlags read = UsageFlags::CPU_READ;
    const UsageFlags write = UsageFlags::CPU_WRITE;
    const UsageFlags both = read | write;
    const UsageFlags other = static_cast<UsageFlags>(1); // bits other than the CPU flags are ignored
    struct Case {
        Pool pool;
        bool none, read, write, both, other;
    } cases[] = {
        {Pool::GPU_READ_ONLY, true, false, false, false, true}, {Pool::GPU_READ_WRITE, true, true, true, true, true},
        {Pool::STAGING, false, true, true, true, false},        {Pool::DYNAMIC, false, false, true, false, false},
        {Pool::MANAGED, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        // The checks below sit on the same source lines for every row, so the trace is what tells
        // which pool failed.
        SCOPED_TRACE(ari::getPoolName(c.pool));
        EXPECT_EQ(ari::areFlagsCompatible(c.pool, none), c.none);
        EXPECT_EQ(ari::areFlagsCompatible(c.pool, read), c.read);
        EXPECT_EQ(ari::areFlagsCompatible(c.pool, write), c.write);
        EXPECT_EQ(ari::areFlagsCompatible(c.pool, both), c.both);
        EXPECT_EQ(ari::areFlagsCompatible(c.pool, other), c.other);
    }
}

TEST(AriTypes, DisplayNames) {
    EXPECT_STREQ(ari::getPoolName(Pool::GPU_READ_ONLY), "Pool::GPU_READ_ONLY");
    EXPECT_STREQ(ari::getPoolName(Pool::MANAGED), "Pool::MANAGED");
    EXPECT_STREQ(ari::getResourceTypeName(ari::ResourceType::TEXTURE), "TEX_2D");
    EXPECT_STREQ(ari::getResourceTypeName(ari::ResourceType::VOLUMETEXTURE), "TEX_3D");
    EXPECT_STREQ(ari::getResourceTypeName(ari::ResourceType::SAMPLER), "SAMPLER");
    EXPECT_STREQ(ari::graphicsAPIName(ari::GraphicsAPI::DIRECT3D9), "Direct3D9");
    EXPECT_STREQ(ari::graphicsAPIName(ari::GraphicsAPI::DIRECT3D11), "Direct3D11");
    EXPECT_STREQ(ari::graphicsAPIName(ari::GraphicsAPI::NULL_RENDER_DEVICE), "Null render device");
    EXPECT_STREQ(ari::graphicsAPIShortName(ari::GraphicsAPI::DIRECT3D9), "D3D9");
    EXPECT_STREQ(ari::graphicsAPIShortName(ari::GraphicsAPI::DIRECT3D11), "D3D11");
    EXPECT_STREQ(ari::graphicsAPIShortName(ari::GraphicsAPI::NULL_RENDER_DEVICE), "NULL");
}

// The extent of a box is taken in 64 bits: the distance between the ends of the 32-bit range.
TEST(AriTypes, BoxExtentsSpanTheWholeRange) {
    // The three lower ends come first, then the three upper ones. INT32_MAX - INT32_MIN is
    // 2147483647 + 2147483648 = 4294967295, which a signed 32-bit subtraction would overflow.
    const ari::Box widest{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
    EXPECT_EQ(widest.getWidth(), int64_t{UINT32_MAX});
    EXPECT_EQ(widest.getHeight(), int64_t{UINT32_MAX});
    EXPECT_EQ(widest.getDepth(), int64_t{UINT32_MAX});
    // The upper ends are exclusive: 10 - 2 = 8, 9 - 3 = 6 and 5 - 4 = 1.
    const ari::Box box{2, 3, 4, 10, 9, 5};
    EXPECT_EQ(box.getWidth(), 8);
    EXPECT_EQ(box.getHeight(), 6);
    EXPECT_EQ(box.getDepth(), 1);
}

TEST(AriTypes, PatchTypes) {
    // Patch types fill the 32 values from 9 to 40. The loop runs past both ends, so a limit that
    // is off by one fails at 8, 9, 40 or 41.
    for (uint32_t value = 0; value <= 42; ++value) {
        EXPECT_EQ(ari::isPatchType(static_cast<ari::PrimitiveType>(value)), value >= 9 && value <= 40) << value;
    }
}

TEST(AriTypes, RectAndViewportValues) {
    EXPECT_EQ(ari::Rect(0, 0, 0, 0), ari::EMPTY_RECT);
    EXPECT_EQ(ari::ZERO_RECT, ari::EMPTY_RECT);
    // The two constants are equal by value but are separate objects, so code that compares
    // addresses can tell them apart.
    EXPECT_NE(&ari::ZERO_RECT, &ari::EMPTY_RECT);
    const ari::Rect rect(1, 2, 11, 7);
    EXPECT_EQ(rect.getWidth(), 10);
    EXPECT_EQ(rect.getHeight(), 5);

    // The constructor takes the size before the position: 640 and 480 go to the width and height,
    // 3 and 4 to x and y.
    const ari::Viewport viewport(640, 480, 3, 4, 0.25f, 0.5f);
    EXPECT_EQ(viewport.x_, 3);
    EXPECT_EQ(viewport.y_, 4);
    EXPECT_EQ(viewport.width_, 640);
    EXPECT_EQ(viewport.height_, 480);
    // The default is a 1x1 viewport with depth 0 to 1 and not an empty one, in keeping with the
    // width check tested below.
    EXPECT_EQ(ari::Viewport(), ari::Viewport(1, 1, 0, 0, 0.0f, 1.0f));
    // Only the far depth differs here, so equality has to cover the depth range as well as the
    // rectangle.
    EXPECT_NE(viewport, ari::Viewport(640, 480, 3, 4, 0.25f, 0.75f));
}

// The quoted text is the asserted condition itself, so rewording a condition in the constructors
// means changing it here too. Equal edges are allowed, as the 0, 0, 0, 0 rect above shows; only a
// right or bottom edge below its opposite is fatal.
TEST(AriTypesDeathTest, RectAndViewportChecksRunInOrder) {
    EXPECT_FATAL_ASSERTION(ari::Rect(5, 0, 4, 0), "right_ >= left_");
    EXPECT_FATAL_ASSERTION(ari::Rect(0, 1, 0, 0), "bottom_ >= top_");
    // Width 0 is reported first although position and depth are wrong too.
    EXPECT_FATAL_ASSERTION(ari::Viewport(0, 0, -1, -1, 2.0f, 1.0f), "width_ > 0");
    // Size and position are valid here, so the check reaches the depth range and fails on 0.5 >
    // 0.25.
    EXPECT_FATAL_ASSERTION(ari::Viewport(1, 1, 0, 0, 0.5f, 0.25f), "minZ_ <= maxZ_");
}

// Turns each value into its name and back. Two values sharing one name would fail, since the name
// can lead back to only one of them.
TEST(AriRuntimeOptions, NamesRoundTrip) {
    using Options = ari::device::RuntimeOptions;
    for (uint32_t v = 0; v < 6; ++v) {
        const auto level = static_cast<Options::D3D11FeatureLevel>(v);
        EXPECT_EQ(Options::getD3D11FeatureLevelFromName(Options::getD3D11FeatureLevelName(level)), level);
    }
    for (uint32_t v = 0; v < 4; ++v) {
        const auto mode = static_cast<Options::D3D9ExMode>(v);
        EXPECT_EQ(Options::getD3D9ExModeFromName(Options::getD3D9ExModeName(mode)), mode);
    }
    // The round trip would pass with any consistent set of names, so these literals pin the actual
    // spelling.
    EXPECT_STREQ(Options::getD3D11FeatureLevelName(Options::D3D11FeatureLevel::LEVEL_10_1), "10_1");
    EXPECT_EQ(Options::getD3D9ExModeFromName("Try Ex Device"), Options::D3D9ExMode::TRY_EX_DEVICE);
    EXPECT_EQ(Options::getD3D9ExModeFromName("Unspecified"), Options::D3D9ExMode::UNSPECIFIED);
    EXPECT_EQ(Options::getD3D11FeatureLevelFromName("Any"), Options::D3D11FeatureLevel::ANY);
}

// The implicit values 0, 1 and 2 match the positions in the table below, which the mapping check
// demands.
enum class Colour : uint32_t { RED, GREEN, BLUE };
// Kept as one named pointer so that the malformed table further down can repeat exactly the same
// value, without relying on equal literals being merged.
const char* const s_green = "green";
const ari::EnumLookup::Entry<Colour> s_colours[] = {
    {Colour::RED, "red"}, {Colour::GREEN, s_green}, {Colour::BLUE, "blue"}};

TEST(AriEnumLookup, Lookups) {
    EXPECT_TRUE(ari::EnumLookup::checkMappingArrayNumEntries(s_colours, 3));
    EXPECT_TRUE(ari::EnumLookup::hasKey(s_colours, Colour::BLUE));
    // The fixed underlying type makes the cast of 3 well defined although no enumerator has that
    // value.
    EXPECT_FALSE(ari::EnumLookup::hasKey(s_colours, static_cast<Colour>(3)));
    EXPECT_STREQ(ari::EnumLookup::get(s_colours, Colour::GREEN).value_, "green");

    // The flag is true after the hit on "blue", so the first miss in the loop also shows that a
    // lookup resets it to false.
    bool found = false;
    EXPECT_EQ(ari::EnumLookup::findValue(s_colours, "blue", &found).key_, Colour::BLUE);
    EXPECT_TRUE(found);
    // A miss with a flag hands back entry 0; matching is case-sensitive and length-exact.
    for (const char* text : {"Blue", "blu", "blue ", ""}) {
        EXPECT_EQ(ari::EnumLookup::findValue(s_colours, text, &found).key_, Colour::RED) << text;
        EXPECT_FALSE(found) << text;
    }
    // A custom predicate: first letter only.
    auto firstLetter = [](const char* value, char sought) { return value[0] == sought; };
    // The sought value may have another type than the table's text: here a char is passed on to
    // the predicate.
    EXPECT_EQ(ari::EnumLookup::findValue(s_colours, 'g', firstLetter).key_, Colour::GREEN);
}

TEST(AriEnumLookupDeathTest, MalformedTablesAndMisses) {
    // Position 1 holds BLUE, whose value is 2, so the check of key against index fails there.
    static const ari::EnumLookup::Entry<Colour> misplaced[] = {
        {Colour::RED, "red"}, {Colour::BLUE, "blue"}, {Colour::GREEN, "green"}};
    // The keys are in their places, so only the repeated value can trip the check.
    static const ari::EnumLookup::Entry<Colour> sharedText[] = {
        {Colour::RED, "red"}, {Colour::GREEN, s_green}, {Colour::BLUE, s_green}};
    EXPECT_FATAL_ASSERTION(ari::EnumLookup::checkMappingArray(misplaced),
                           "static_cast<int>(entries[checkIndex].key_) == checkIndex");
    EXPECT_FATAL_ASSERTION(ari::EnumLookup::checkMappingArray(sharedText), "uniqueVals.count(toVal) == 0");
    // The table has three entries; asking for four makes the count comparison fail.
    EXPECT_FATAL_ASSERTION(ari::EnumLookup::checkMappingArrayNumEntries(s_colours, 4),
                           "expectedCount > 0 && Count == expectedCount");
    // The known name is "Any", so the lower-case form is a miss, and this lookup has no flag
    // through which to report one.
    EXPECT_FATAL_ASSERTION(ari::device::RuntimeOptions::getD3D11FeatureLevelFromName("any"),
                           "false && \"unmapped value\"");
}

// Independent reference of the hash step: FNV-1a written out byte by byte.
uint64_t referenceFnv(const unsigned char* bytes, size_t count) {
    // An empty input returns this start value unchanged. Each byte is xored in before the
    // multiplication, and the unsigned product wraps modulo 2^64 as the algorithm expects.
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < count; ++i) {
        h = (h ^ bytes[i]) * 1099511628211ull;
    }
    return h;
}

// The constant is 0xBC6EF372 in decimal. The seed enters through both shifts and the outer xor, so
// the order in which values are combined matters.
uint64_t referenceCombine(uint64_t seed, uint64_t h) { return seed ^ (h + 3161387890ull + (seed << 5) + (seed >> 3)); }

TEST(AriHashCombine, MatchesReference) {
    const uint32_t word = 0x12345678u;
    // The bytes of 0x12345678 with the lowest first, as a little-endian machine stores them.
    const unsigned char wordBytes[] = {0x78, 0x56, 0x34, 0x12};
    uint64_t seed = 0;
    ari::hashCombine(seed, word);
    EXPECT_EQ(seed, referenceFnv(wordBytes, 4) + 0xBC6EF372ull); // seed 0 gives h + 0xBC6EF372

    // A seed with bits set throughout brings both shifts and the xor into play, which seed 0
    // cannot do.
    uint64_t chained = 0x0123456789ABCDEFull;
    ari::hashCombine(chained, word);
    EXPECT_EQ(chained, referenceCombine(0x0123456789ABCDEFull, referenceFnv(wordBytes, 4)));

    // Negative zero and NaN have non-zero bit patterns, yet all three values must hash like four
    // zero bytes. For the two zeros this keeps equal floats on equal hashes.
    const unsigned char zeros[4] = {};
    for (float value : {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        uint64_t s = 7;
        ari::hashCombine(s, value);
        EXPECT_EQ(s, referenceCombine(7, referenceFnv(zeros, 4))) << value;
    }
    const float one = 1.0f;
    unsigned char oneBytes[4];
    // Other floats hash by their stored bytes; memcpy reads these without breaking the aliasing
    // rules.
    std::memcpy(oneBytes, &one, 4);
    uint64_t s = 7;
    ari::hashCombine(s, one);
    EXPECT_EQ(s, referenceCombine(7, referenceFnv(oneBytes, 4)));
}

} // namespace
