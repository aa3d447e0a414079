/*
 * Checks the value types and free helpers of the windowing library: names and texts of modes and
 * flags, rectangle arithmetic, size and position constraints, and which platform goes with which
 * graphics backend. Most tests walk a table of cases through one function and compare the answer
 * with a literal, so a new case is a new row. Input the library refuses is checked by matching the
 * text of the failed assertion, so rewording an asserted expression breaks the test. The last test
 * gathers places that add a position to a size, two of them from the monitor tracker and the
 * borderless code.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "fatal_test_support.hpp"
#include "windowing/borderless_state.hpp"
#include "windowing/monitor_tracker.hpp"
#include "windowing/windowing_types.hpp"
#include "xj/string_builder.hpp"

namespace {

using namespace ZQ::Windowing;

// The lookup by name takes a fallback as its second argument and returns it for text that matches
// no mode, so an unmatched name is not an error.
TEST(WindowingTypes, WindowModeNames) {
    EXPECT_STREQ(getWindowModeName(WindowMode::WINDOWED), "WINDOWED");
    EXPECT_STREQ(getWindowModeName(WindowMode::EXCLUSIVE_FULLSCREEN), "EXCLUSIVE_FULLSCREEN");
    EXPECT_STREQ(getWindowModeName(WindowMode::BORDERLESS), "BORDERLESS");
    struct Case {
        const char* text;
        WindowMode expected;
    } cases[] = {
        {"BORDERLESS", WindowMode::BORDERLESS},
        {"EXCLUSIVE_FULLSCREEN", WindowMode::EXCLUSIVE_FULLSCREEN},
        {"borderless", WindowMode::WINDOWED}, // case-sensitive
        {"", WindowMode::WINDOWED},
        {"BORDERLESS ", WindowMode::WINDOWED}, // same length required
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getWindowModeByName(c.text, WindowMode::WINDOWED), c.expected) << '"' << c.text << '"';
    }
    // A different fallback shows that a miss returns the argument; with WINDOWED alone, a lookup
    // that always answered WINDOWED on a miss would pass too.
    EXPECT_EQ(getWindowModeByName("nope", WindowMode::BORDERLESS), WindowMode::BORDERLESS);
}

TEST(WindowingTypesDeathTest, UnknownWindowModeHasNoName) {
    // The modes are numbered 0 to 2, so 3 is the first value without an entry. Asking for its name
    // is fatal, whereas the lookup by name falls back.
    EXPECT_FATAL_ASSERTION(getWindowModeName(static_cast<WindowMode>(3)), "hasKey(entries, lookupKey)");
}

// The capacity is a parameter so that a test can force the text to be cut. Returning through the C
// string drops the zero padding; the whole buffer would be a string of 128 characters, equal to
// none of the expected texts.
std::string flagText(uint32_t flags, size_t capacity = 128) {
    std::string buffer(capacity, '\0');
    XJ::StringBuilder out(buffer.data(), capacity);
    formatWindowFlags(out, static_cast<WindowFlags>(flags));
    return buffer.c_str();
}

// Bits 0 to 4 have a name each, written in bit order and joined by '|': 0x0A is 0x02 + 0x08, hence
// MAXIMIZED and BORDERLESS. "(NONE)" is kept for a value of exactly zero; 0x20 is not zero but has
// no named bit, so its parentheses stay empty.
TEST(WindowingTypes, WindowFlagTexts) {
    struct Case {
        uint32_t flags;
        const char* text;
    } cases[] = {
        {0x00, "(NONE)"},
        {0x1F, "(HIDDEN|MAXIMIZED|MINIMIZED|BORDERLESS|FIXED_SIZE)"},
        {0x0A, "(MAXIMIZED|BORDERLESS)"},
        {0x10, "(FIXED_SIZE)"},
        {0x21, "(HIDDEN)"}, // higher bits are ignored
        {0x20, "()"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flagText(c.flags), c.text) << c.flags;
    }
    // Cut at the builder's capacity, one byte kept for the terminating zero.
    EXPECT_EQ(flagText(0x03, 8), "(HIDDEN");
}

// The booleans are derived and not simple copies of bits. A minimised window (0x04) is neither
// shown nor restored although it is not hidden, a hidden one (0x01) still counts as restored, and
// borderless (0x08) brings a fixed frame with it.
TEST(WindowingTypes, WindowFlagsBreakdown) {
    struct Case {
        uint32_t flags;
        bool hidden, shown, restored, maximized, minimized, borderless, fixedFrame;
    } cases[] = {
        {0x00, false, true, true, false, false, false, false}, {0x01, true, false, true, false, false, false, false},
        {0x02, false, true, false, true, false, false, false}, {0x04, false, false, false, false, true, false, false},
        {0x08, false, true, true, false, false, true, true},   {0x10, false, true, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        const auto flags = static_cast<WindowFlags>(c.flags);
        const WindowFlagsBreakdown b(flags);
        EXPECT_EQ(b.hidden_, c.hidden);
        EXPECT_EQ(b.shown_, c.shown);
        EXPECT_EQ(b.restored_, c.restored);
        EXPECT_EQ(b.maximized_, c.maximized);
        EXPECT_EQ(b.minimized_, c.minimized);
        EXPECT_EQ(b.borderless_, c.borderless);
        EXPECT_EQ(b.fixedFrame_, c.fixedFrame);
        // The free predicates have to agree with the breakdown for the same flags, so a change to
        // one derivation has to be made in both.
        EXPECT_EQ(isHidden(flags), c.hidden);
        EXPECT_EQ(isShown(flags), c.shown);
        EXPECT_EQ(isRestored(flags), c.restored);
        EXPECT_EQ(isMaximized(flags), c.maximized);
        EXPECT_EQ(isMinimized(flags), c.minimized);
    }
}

// Rectangles are given as left, top, right, bottom. A new size moves only the far edges: 10 + 100
// = 110 and 20 + 50 = 70. A new top-left corner keeps the size: -5 + 100 = 95 and -7 + 50 = 43.
TEST(WindowingTypes, RectangleHelpers) {
    ari::Rect r(10, 20, 30, 60);
    setDimensions(r, 100, 50);
    EXPECT_EQ(r, ari::Rect(10, 20, 110, 70));
    setTopLeft(r, -5, -7);
    EXPECT_EQ(r, ari::Rect(-5, -7, 95, 43));
    EXPECT_TRUE(isValid(r));
    ari::Rect inverted;
    inverted.right_ = -1;
    EXPECT_FALSE(isValid(inverted));
}

// setDimensions checks its arguments, while setTopLeft checks the rectangle itself, whose current
// size it has to keep. A size of 0 is accepted: the second call passes the width check with it and
// fails only on the height.
TEST(WindowingTypesDeathTest, RectangleHelpersRefuseBadInput) {
    ari::Rect r;
    EXPECT_FATAL_ASSERTION(setDimensions(r, -1, 0), "width >= 0");
    EXPECT_FATAL_ASSERTION(setDimensions(r, 0, -1), "height >= 0");
    r.right_ = -1;
    EXPECT_FATAL_ASSERTION(setTopLeft(r, 0, 0), "isValid(r)");
}

// "No bound" is marked by 0 for a dimension but by -32000 for a position, because 0 is an ordinary
// screen coordinate. The constructor takes minimum width and height, maximum width and height,
// then the x and y of the top-left bound.
TEST(WindowingTypes, ConstraintDefaultsAndMarkers) {
    const WindowConstraints c;
    EXPECT_EQ(c.minimumWidth_, 0);
    EXPECT_EQ(c.maximumHeight_, 0);
    EXPECT_EQ(c.maximumTopLeftX_, -32000);
    EXPECT_EQ(c.maximumTopLeftY_, -32000);
    EXPECT_TRUE(c.isEnabled());
    EXPECT_TRUE(c.isValid());
    EXPECT_FALSE(c.hasConstraints());
    EXPECT_TRUE(WindowConstraints(0, 0, 0, 0, 0, -32000).hasConstraints()); // a position of 0 is a bound
    EXPECT_TRUE(WindowConstraints(1, 0, 0, 0, -32000, -32000).isEnabled());
    // A minimum of 10 above a maximum of 5 cannot be met. A negative dimension is invalid too,
    // although isConstrainedDimension(-1) below answers true, so that predicate does not replace
    // isValid().
    EXPECT_FALSE(WindowConstraints(10, 0, 5, 0, -32000, -32000).isValid());
    EXPECT_FALSE(WindowConstraints(-1, 0, 0, 0, -32000, -32000).isValid());
    EXPECT_TRUE(isConstrainedDimension(-1));
    EXPECT_FALSE(isConstrainedDimension(0));
    EXPECT_TRUE(isConstrainedPosition(0));
    EXPECT_FALSE(isConstrainedPosition(-32000));

    // Without bounds the candidate passes through unchanged, its negative left edge included. The
    // result goes into the first argument, and a reference to that same object is returned.
    const ari::Rect any(-300, 10, 900, 2000);
    ari::Rect out;
    EXPECT_EQ(c.applyConstraints(out, any), any);
    EXPECT_EQ(&c.applyConstraints(out, any), &out);
}

// The setters let the maximum win whichever is set first.
TEST(WindowingTypes, ConstraintSettersLetTheMaximumWin) {
    // In the first two rows the minimum of 800x600 is lowered to the maximum of 640x480. A maximum
    // of 0x0 means no maximum, so it leaves the minimum alone instead of pulling it down to zero.
    struct Case {
        const char* name;
        bool minimumFirst;
        int32_t minW, minH, maxW, maxH;
        int32_t expectedMinW, expectedMinH;
    } cases[] = {
        {"maximum after minimum", true, 800, 600, 640, 480, 640, 480},
        {"minimum after maximum", false, 800, 600, 640, 480, 640, 480},
        {"maximum of 0x0", true, 800, 600, 0, 0, 800, 600},
        {"minimum of 0x0", false, 0, 0, 640, 480, 0, 0},
        {"maximum above minimum", true, 320, 200, 640, 480, 320, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowConstraints constraints;
        if (c.minimumFirst) {
            constraints.setMinimumSize(c.minW, c.minH);
            constraints.setMaximumSize(c.maxW, c.maxH);
        } else {
            constraints.setMaximumSize(c.maxW, c.maxH);
            constraints.setMinimumSize(c.minW, c.minH);
        }
        EXPECT_EQ(constraints.minimumWidth_, c.expectedMinW);
        EXPECT_EQ(constraints.minimumHeight_, c.expectedMinH);
        EXPECT_EQ(constraints.maximumWidth_, c.maxW);
        EXPECT_EQ(constraints.maximumHeight_, c.maxH);
        // Lowering the minimum is what keeps the pair valid; applyConstraints stops with a fatal
        // assertion on a minimum above its maximum.
        EXPECT_TRUE(constraints.isValid());
    }
}

// Size bounds keep the top-left corner and move the far edges: 400x2000 becomes 800x768 in the
// first row. The top-left bound works as a lower limit that shifts the whole area, so
// (-100,-50):(300,250) moves to the origin and stays 400x300. With only x bounded, left goes from
// 0 to 5 and right from 10 to 15, while y keeps its -9.
TEST(WindowingTypes, ApplyConstraints) {
    struct Case {
        const char* name;
        WindowConstraints constraints;
        ari::Rect candidate;
        bool applyMinimum, applyMaximum, applyTopLeft;
        ari::Rect expected;
    } cases[] = {
        {"minimum and maximum", WindowConstraints(800, 600, 1024, 768, -32000, -32000), ari::Rect(0, 0, 400, 2000),
         true, true, true, ari::Rect(0, 0, 800, 768)},
        {"top-left bound moves", WindowConstraints(0, 0, 0, 0, 0, 0), ari::Rect(-100, -50, 300, 250), true, true, true,
         ari::Rect(0, 0, 400, 300)},
        {"minimum switched off", WindowConstraints(800, 600, 0, 0, -32000, -32000), ari::Rect(0, 0, 10, 10), false,
         true, true, ari::Rect(0, 0, 10, 10)},
        {"maximum switched off", WindowConstraints(0, 0, 100, 100, -32000, -32000), ari::Rect(0, 0, 500, 500), true,
         false, true, ari::Rect(0, 0, 500, 500)},
        {"top-left switched off", WindowConstraints(0, 0, 0, 0, 0, 0), ari::Rect(-10, -10, 0, 0), true, true, false,
         ari::Rect(-10, -10, 0, 0)},
        {"only x bounded", WindowConstraints(0, 0, 0, 0, 5, -32000), ari::Rect(0, -9, 10, 1), true, true, true,
         ari::Rect(5, -9, 15, 1)},
        // The largest candidate moved by a top-left bound: the far edges stop at the end of the
        // range rather than overflow.
        {"far edges saturate", WindowConstraints(0, 0, 0, 0, 100, 50), ari::Rect(0, 0, INT32_MAX, INT32_MAX), true,
         true, true, ari::Rect(100, 50, INT32_MAX, INT32_MAX)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ari::Rect out;
        // Each switch turns off one kind of bound. In the "switched off" rows the candidate breaks
        // that very bound, so an unchanged result shows that the switch was honoured.
        c.constraints.applyConstraints(out, c.candidate, c.applyMinimum, c.applyMaximum, c.applyTopLeft);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(WindowingTypesDeathTest, ConstraintsRefuseBadInput) {
    WindowConstraints c;
    EXPECT_FATAL_ASSERTION(c.setMinimumSize(-1, 0), "width > 0 || !isConstrainedDimension(width)");
    EXPECT_FATAL_ASSERTION(c.setMaximumSize(0, -1), "height > 0 || !isConstrainedDimension(height)");
    ari::Rect out;
    // The constructor accepts bounds that contradict each other; the refusal comes only when they
    // are applied.
    const WindowConstraints broken(10, 0, 5, 0, -32000, -32000);
    EXPECT_FATAL_ASSERTION(broken.applyConstraints(out, ari::Rect()), "isValid()");
    ari::Rect inverted;
    inverted.right_ = -1;
    EXPECT_FATAL_ASSERTION(c.applyConstraints(out, inverted), "Windowing::isValid(candidateArea)");
}

TEST(WindowingTypes, PlatformSupportsBackend) {
    struct Case {
        WindowingPlatform platform;
        GraphicsBackend backend;
        bool supported;
    } cases[] = {
        {WindowingPlatform::UNSPECIFIED, GraphicsBackend::DIRECT3D11, false},
        {WindowingPlatform::UNSPECIFIED, GraphicsBackend::DIRECT3D9, false},
        {WindowingPlatform::WINDOWS_DESKTOP, GraphicsBackend::DIRECT3D9, true},
        {WindowingPlatform::WINDOWS_DESKTOP, GraphicsBackend::DIRECT3D11, true},
        {WindowingPlatform::WINDOWS_DESKTOP, GraphicsBackend::UNSPECIFIED, false},
        {static_cast<WindowingPlatform>(7), GraphicsBackend::DIRECT3D9, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowingPlatformSupportsGraphicsBackend(c.platform, c.backend), c.supported);
    }
    // Unknown values are treated differently by argument: platform 7 in the table is merely
    // unsupported, while an unknown backend on a known platform is fatal. UNSPECIFIED is a
    // legitimate backend value and answers false.
    EXPECT_FATAL_ASSERTION(
        windowingPlatformSupportsGraphicsBackend(WindowingPlatform::WINDOWS_DESKTOP, static_cast<GraphicsBackend>(3)),
        "false && __FUNCTION__ \": unexpected GraphicsBackend.\"");
}

// Without arguments a description is windowed, has no flags and names monitor 0. Its client area
// is empty, so the size has to come from whoever fills it in.
TEST(WindowingTypes, DefaultWindowDesc) {
    const WindowDesc desc;
    EXPECT_EQ(desc.clientArea_, ari::Rect(0, 0, 0, 0));
    EXPECT_EQ(desc.mode_, WindowMode::WINDOWED);
    EXPECT_EQ(static_cast<uint32_t>(desc.windowFlags_), 0u);
    EXPECT_EQ(desc.monitorIndex_, 0);
}

// Every place that adds a position and a size, with an area near the end of the 32-bit range: the
// area stops at the end of the range instead of wrapping around.
TEST(WindowingTypes, AreasStopAtTheEndOfTheRange) {
    // INT32_MAX is 2147483647, which leaves 47 units above kFar. Adding 800 or 600 in plain 32-bit
    // arithmetic would overflow, and signed overflow is undefined behaviour in C++.
    constexpr int32_t kFar = 2147483600;
    // The helpers differ in signature and some need an object prepared first, so each row wraps
    // its call in a function that returns the finished area.
    struct Case {
        const char* what;
        std::function<ari::Rect()> make;
        ari::Rect expected;
    } cases[] = {
        {"setDimensions",
         [] {
             ari::Rect r(kFar, 0, kFar, 0);
             setDimensions(r, 800, 600);
             return r;
         },
         ari::Rect(kFar, 0, INT32_MAX, 600)},
        {"setTopLeft",
         [] {
             ari::Rect r(0, 0, 800, 600);
             setTopLeft(r, kFar, kFar);
             return r;
         },
         ari::Rect(kFar, kFar, INT32_MAX, INT32_MAX)},
        {"centred on a monitor at the end",
         [] {
             // The monitor is 47 wide and 1080 high. Centring gives a left edge of kFar + (47 -
             // 800) / 2 = kFar - 376, the division rounding toward zero, and a top edge of (1080 -
             // 600) / 2 = 240. The right edge would be kFar + 424, so it stops at INT32_MAX.
             Win32MonitorTracker tracker;
             ari::device::MonitorInfo info;
             info.monitorArea_ = ari::Rect(kFar, 0, INT32_MAX, 1080);
             info.workArea_ = info.monitorArea_;
             tracker.addMonitor(info);
             return tracker.getCenteredRectOnMonitor(0, 800, 600);
         },
         ari::Rect(kFar - 376, 240, INT32_MAX, 840)},
        {"borderless unconstrained",
         [] {
             return borderlessParamsForBehaviour(BorderlessBehaviour::WINDOWED_UNCONSTRAINED, kFar, 0, 800, 600)
                 .clientArea_;
         },
         ari::Rect(kFar, 0, INT32_MAX, 600)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.make(), c.expected) << c.what;
}

} // namespace
