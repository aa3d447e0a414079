/*
 * Checks how a frame buffer records its bound views, caches its hash, derives a format signature
 * and validates its viewport, scissor and attachments. Each test takes views from a Targets
 * helper, binds them through the setters and reads the result back. The rules of assertValid are
 * tested as tables of cases that share one runner. A rule that must hold runs in the test process,
 * while a rule that must fail runs in a child process whose assertion text is matched. Cases that
 * expect a failure therefore depend on the exact wording of the asserted expressions.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "ari/frame_buffer.hpp"
#include "ari/resource_view.hpp"
#include "fatal_test_support.hpp"
#include "target_test_support.hpp"
#include "texture_test_support.hpp"

namespace {

using ari::BindType;
using ari::FrameBuffer;
using ari::MultisampleType;
using ari::ResourceFormat;
using ari::ResourceType;
using ari::Texture;
using ari_test::Targets;

// The steps act on one frame buffer, so each row's expected values build on the rows before it and
// the rows can't be reordered. Clearing slot 3 drops the highest index to 2, and clearing slot 2
// then drops it to 0, passing over slot 1, which was never bound.
TEST(AriFrameBuffer, SettersKeepFormatsAndHighestSlot) {
    Targets targets;
    ari::RenderTargetView* colour = targets.colour(64, 64);
    // A second format lets the formats array show which slot holds which view.
    ari::RenderTargetView* hdr = targets.colour(64, 64, ResourceFormat::A16B16G16R16F);
    FrameBuffer fb;
    EXPECT_EQ(fb.getMaxRenderTargetIndex(), -1);
    const struct {
        uint32_t slot;
        ari::RenderTargetView* view;
        // Highest bound slot after the step, not a count; it is signed because -1 stands for no
        // target bound.
        int32_t maxIndex;
        std::array<ResourceFormat, 4> formats;
    } steps[] = {
        {2,
         colour,
         2,
         {ResourceFormat::UNKNOWN, ResourceFormat::UNKNOWN, ResourceFormat::A8R8G8B8, ResourceFormat::UNKNOWN}},
        {0,
         hdr,
         2,
         {ResourceFormat::A16B16G16R16F, ResourceFormat::UNKNOWN, ResourceFormat::A8R8G8B8, ResourceFormat::UNKNOWN}},
        {3,
         colour,
         3,
         {ResourceFormat::A16B16G16R16F, ResourceFormat::UNKNOWN, ResourceFormat::A8R8G8B8, ResourceFormat::A8R8G8B8}},
        {3,
         nullptr,
         2,
         {ResourceFormat::A16B16G16R16F, ResourceFormat::UNKNOWN, ResourceFormat::A8R8G8B8, ResourceFormat::UNKNOWN}},
        {2,
         nullptr,
         0,
         {ResourceFormat::A16B16G16R16F, ResourceFormat::UNKNOWN, ResourceFormat::UNKNOWN, ResourceFormat::UNKNOWN}},
        {0,
         nullptr,
         -1,
         {ResourceFormat::UNKNOWN, ResourceFormat::UNKNOWN, ResourceFormat::UNKNOWN, ResourceFormat::UNKNOWN}},
    };
    for (const auto& step : steps) {
        fb.setRenderTarget(step.slot, step.view);
        EXPECT_EQ(fb.getRenderTarget(step.slot), step.view);
        EXPECT_EQ(fb.getMaxRenderTargetIndex(), step.maxIndex);
        EXPECT_EQ(fb.getRenderTargetFormats(), step.formats);
    }
    // The depth-stencil format is kept apart from the target formats and must fall back to UNKNOWN
    // once the view is cleared.
    ari::DepthStencilView* depth = targets.depth(64, 64);
    fb.setDepthStencil(depth);
    EXPECT_EQ(fb.getDepthStencil(), depth);
    EXPECT_EQ(fb.getDepthStencilFormat(), ResourceFormat::D24S8);
    fb.setDepthStencil(nullptr);
    EXPECT_EQ(fb.getDepthStencilFormat(), ResourceFormat::UNKNOWN);
}

// Slots run from 0 to 3, so 4 is the first bad index, and the setter refuses it even for a null
// view. GoogleTest runs suites whose name ends in DeathTest before the others, which is why the
// fatal cases have a suite of their own.
TEST(AriFrameBufferDeathTest, SlotOutOfRange) {
    EXPECT_FATAL_ASSERTION(FrameBuffer().setRenderTarget(4, nullptr), "index < MAX_CONCURRENT_RTS");
    EXPECT_FATAL_ASSERTION(FrameBuffer().getRenderTarget(4), "index < MAX_CONCURRENT_RTS");
}

// The hash is computed lazily: a setter only marks it stale, and getHash computes it and clears
// the mark. A buffer that no setter has touched is not stale and reports 0, the same value as
// getDefaultFrameBufferHash.
TEST(AriFrameBuffer, HashFollowsTheBoundObjects) {
    FrameBuffer fb;
    EXPECT_TRUE(fb.isDefault());
    EXPECT_FALSE(fb.needsHashUpdate());
    EXPECT_EQ(fb.getHash(), 0u);
    EXPECT_EQ(ari::getDefaultFrameBufferHash(), 0u);

    // The same all-zero rectangle keeps it default, but its hash is now computed.
    fb.setScissorRect(ari::Rect());
    EXPECT_TRUE(fb.isDefault());
    EXPECT_TRUE(fb.needsHashUpdate());
    // This read does the pending computation, so the stale mark checked next must be gone.
    const uint64_t computed = fb.getHash();
    EXPECT_FALSE(fb.needsHashUpdate());
    EXPECT_TRUE(fb == FrameBuffer()); // equal although only one has a computed hash

    Targets targets;
    ari::RenderTargetView* colour = targets.colour(64, 64);
    // Same size and format as the first view, so any difference between buffers built from the two
    // comes from which view is bound.
    ari::RenderTargetView* other = targets.colour(64, 64);
    // Gives every buffer the same slot and scissor, leaving the view and the viewport as the only
    // variables.
    auto build = [&](ari::RenderTargetView* rt, const ari::Viewport& viewport) {
        FrameBuffer built;
        built.setRenderTarget(0, rt);
        built.setViewport(viewport);
        built.setScissorRect(ari::Rect(0, 0, 64, 64));
        return built;
    };
    const ari::Viewport full(64, 64, 0, 0, 0.0f, 1.0f);
    FrameBuffer a = build(colour, full);
    FrameBuffer b = build(colour, full);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.getHash(), b.getHash());
    EXPECT_NE(a.getHash(), computed);
    EXPECT_FALSE(a.isDefault());

    FrameBuffer c = build(other, full);
    EXPECT_FALSE(a == c);
    EXPECT_NE(a.getHash(), c.getHash());

    // A setter makes the cached hash stale; the next read follows the change.
    const uint64_t before = b.getHash();
    // Only the width changes, from 64 to 32, which must be enough to alter both the hash and
    // equality.
    b.setViewport(ari::Viewport(32, 64, 0, 0, 0.0f, 1.0f));
    EXPECT_TRUE(b.needsHashUpdate());
    EXPECT_NE(b.getHash(), before);
    EXPECT_FALSE(a == b);
    b.setViewport(full);
    // Restoring the old viewport restores the old hash, so the hash depends on the current
    // contents and not on the number or order of setter calls.
    EXPECT_EQ(b.getHash(), before);
    // A zero depth of either sign hashes alike.
    b.setViewport(ari::Viewport(64, 64, 0, 0, -0.0f, 1.0f));
    // -0.0f and 0.0f compare equal but differ in their sign bit, so hashing the raw bytes would
    // give different hashes to equal viewports.
    EXPECT_EQ(b.getHash(), before);
    // The compatibility flag is part of the hash, and its setter marks the hash stale too.
    b.setCompatibilityFlag(!b.getCompatibilityFlag());
    // The flag is flipped from its current value, so the check holds whatever the default is.
    EXPECT_TRUE(b.needsHashUpdate());
    EXPECT_NE(b.getHash(), before);
    EXPECT_FALSE(a == b);
}

// Rebuilds the signature by hand with hashCombine. The order of the calls is part of the expected
// value: highest target index plus one, the format of each slot up to that index, depth-stencil
// format, multisample type, multisample quality, then a bool. A change to what
// generateHashInternal mixes in, or to its order, must be mirrored here.
TEST(AriFrameBuffer, SignatureHash) {
    uint64_t nothingBound = 0;
    // With nothing bound the highest index is -1, so the count is 0 and no target format follows;
    // the UNKNOWN below is the depth-stencil format.
    ari::hashCombine(nothingBound, int32_t{0});
    ari::hashCombine(nothingBound, ResourceFormat::UNKNOWN);
    ari::hashCombine(nothingBound, MultisampleType::NONE);
    ari::hashCombine(nothingBound, uint32_t{0});
    ari::hashCombine(nothingBound, false);
    EXPECT_EQ(FrameBuffer().generateHashInternal(), nothingBound);

    Targets targets;
    FrameBuffer fb;
    fb.setRenderTarget(1, targets.colour(64, 64, ResourceFormat::R32F, 4, 2));
    fb.setDepthStencil(targets.depth(64, 64, 4, 2));
    uint64_t expected = 0;
    // Only slot 1 is bound, so the count is 1 + 1 = 2 and the empty slot 0 still contributes
    // UNKNOWN ahead of R32F.
    ari::hashCombine(expected, int32_t{2});
    ari::hashCombine(expected, ResourceFormat::UNKNOWN);
    ari::hashCombine(expected, ResourceFormat::R32F);
    ari::hashCombine(expected, ResourceFormat::D24S8);
    ari::hashCombine(expected, MultisampleType(4));
    ari::hashCombine(expected, uint32_t{2});
    ari::hashCombine(expected, false);
    EXPECT_EQ(fb.generateHashInternal(), expected);
    // The signature depends on formats, not on which views are bound.
    FrameBuffer same;
    same.setRenderTarget(1, targets.colour(64, 64, ResourceFormat::R32F, 4, 2));
    same.setDepthStencil(targets.depth(64, 64, 4, 2));
    EXPECT_EQ(same.generateHashInternal(), expected);
    // getHash, unlike the signature, takes in the views themselves, so two buffers with equal
    // signatures still differ here.
    EXPECT_NE(same.getHash(), fb.getHash());
}

// The getters derive their answer from the bound views: the depth-stencil's if there is one,
// otherwise target 0's, otherwise NONE and quality 0.
TEST(AriFrameBuffer, MultisamplingComesFromDepthStencilThenTarget0) {
    Targets targets;
    FrameBuffer fb;
    EXPECT_EQ(fb.getMultisampleType(), MultisampleType::NONE);
    EXPECT_EQ(fb.getMultisampleQuality(), 0u);
    fb.setRenderTarget(0, targets.colour(64, 64, ResourceFormat::A8R8G8B8, 2, 1));
    EXPECT_EQ(fb.getMultisampleType(), MultisampleType(2));
    EXPECT_EQ(fb.getMultisampleQuality(), 1u);
    // Target 0 stays bound with 2 and 1, so reading 8 and 3 proves the precedence. assertValid
    // would reject this mismatch, but the getters do not check for it.
    fb.setDepthStencil(targets.depth(64, 64, 8, 3));
    EXPECT_EQ(fb.getMultisampleType(), MultisampleType(8));
    EXPECT_EQ(fb.getMultisampleQuality(), 3u);
}

// The arguments are the permission to exceed, the target's width and height, then the
// depth-stencil's. Without permission the sizes must be equal; with it the depth-stencil may be
// larger but not smaller in either direction, so 1024x599 fails for 800x600 on height alone.
TEST(AriFrameBuffer, DepthStencilDimensionsForTarget) {
    EXPECT_TRUE(FrameBuffer::isDSDimensionsValidForRT(true, 800, 600, 1024, 768));
    EXPECT_FALSE(FrameBuffer::isDSDimensionsValidForRT(false, 800, 600, 1024, 768));
    EXPECT_TRUE(FrameBuffer::isDSDimensionsValidForRT(false, 800, 600, 800, 600));
    EXPECT_FALSE(FrameBuffer::isDSDimensionsValidForRT(true, 800, 600, 1024, 599));
}

// One row of a validation table: how to fill a frame buffer and which assertion, if any, must stop
// it.
struct ValidityCase {
    const char* name;
    std::function<void(Targets&, FrameBuffer&)> bind;
    bool allowLargerDepthStencil;
    // The text must match the asserted source expression, message included, so a line break in the
    // message is written here as a backslash followed by n.
    const char* failedCheck; // null: valid
};

// Runs every case on a fresh frame buffer so that no binding leaks into the next one. The trace
// adds the case name to a failed expectation, which would otherwise point only at this shared
// loop.
void runValidityCases(const std::vector<ValidityCase>& cases) {
    for (const ValidityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the frame buffer, so it is destroyed after the buffer that points at its
        // views.
        Targets targets;
        FrameBuffer fb;
        c.bind(targets, fb);
        if (c.failedCheck == nullptr) {
            // Runs in this process: if the check fails, the fatal ending stops the whole test
            // program instead of recording one failed case.
            fb.assertValid(c.allowLargerDepthStencil);
        } else {
            // Runs in a child process, so the expected fatal ending leaves this loop free to go on
            // to the next case.
            EXPECT_FATAL_ASSERTION(fb.assertValid(c.allowLargerDepthStencil), c.failedCheck);
        }
    }
}

// Sets a viewport with the full 0 to 1 depth range, so callers vary only its size and position.
void viewport(FrameBuffer& fb, int32_t width, int32_t height, int32_t x = 0, int32_t y = 0) {
    fb.setViewport(ari::Viewport(width, height, x, y, 0.0f, 1.0f));
}

// Covers the rules between attachments. Each failing case breaks the rule it names, and the
// expected text shows that this check, not another one, stopped it.
TEST(AriFrameBufferDeathTest, TargetRules) {
    runValidityCases({
        {"depth-stencil only",
         [](Targets& t, FrameBuffer& fb) {
             fb.setDepthStencil(t.depth(256, 128));
             viewport(fb, 256, 128);
         },
         false, nullptr},
        {"four matching targets and depth",
         [](Targets& t, FrameBuffer& fb) {
             // Every slot and the depth-stencil share size, multisample type 4 and quality 1,
             // since all of them are compared with target 0.
             for (uint32_t slot = 0; slot < 4; ++slot) {
                 fb.setRenderTarget(slot, t.colour(64, 32, ResourceFormat::A8R8G8B8, 4, 1));
             }
             fb.setDepthStencil(t.depth(64, 32, 4, 1));
             viewport(fb, 64, 32);
             fb.setScissorRect(ari::Rect(0, 0, 64, 32));
         },
         false, nullptr},
        {"target 1 without target 0", [](Targets& t, FrameBuffer& fb) { fb.setRenderTarget(1, t.colour(64, 64)); },
         false, "rtB == nullptr && \"If any render targets are bound, then render target 0 must be valid.\\n\""},
        {"nothing bound, the views not withheld", [](Targets&, FrameBuffer&) {}, false,
         "viewsWithheld_ && \"Must have either at least 1 valid render target or depth-stencil when the device "
         "gave its views.\\n\""},
        {"nothing bound, the views withheld", [](Targets&, FrameBuffer& fb) { fb.setViewsWithheld(true); }, false,
         nullptr},
        {"withheld views do not excuse target 1 without target 0",
         [](Targets& t, FrameBuffer& fb) {
             // The mark excuses only a buffer with nothing bound; target 1 is bound here, so
             // target 0 is still required.
             fb.setViewsWithheld(true);
             fb.setRenderTarget(1, t.colour(64, 64));
         },
         false, "rtB == nullptr && \"If any render targets are bound, then render target 0 must be valid.\\n\""},
        {"target sizes differ",
         [](Targets& t, FrameBuffer& fb) {
             fb.setRenderTarget(0, t.colour(64, 64));
             // Slot 1 is left empty: a gap after target 0 is accepted, and target 2 is still
             // compared with target 0. Only the height differs, 32 against 64.
             fb.setRenderTarget(2, t.colour(64, 32));
         },
         false,
         "(rt0Desc.width_ == rtBDesc.width_) && (rt0Desc.height_ == rtBDesc.height_) && \"Render target 0's "
         "dimensions do not match render target N\\n\""},
        {"target multisampling differs",
         [](Targets& t, FrameBuffer& fb) {
             fb.setRenderTarget(0, t.colour(64, 64, ResourceFormat::A8R8G8B8, 4, 0));
             // The type matches and only the quality differs, 1 against 0, which is enough to
             // fail.
             fb.setRenderTarget(1, t.colour(64, 64, ResourceFormat::A8R8G8B8, 4, 1));
         },
         false,
         "(rt0Desc.multiSampleType_ == rtBDesc.multiSampleType_) && (rt0Desc.multiSampleQuality_ == "
         "rtBDesc.multiSampleQuality_) && \"Render target 0's multisample configuration does not match \" \"render "
         "target N's.\\n\""},
        {"larger depth-stencil allowed",
         [](Targets& t, FrameBuffer& fb) {
             fb.setRenderTarget(0, t.colour(800, 600));
             fb.setDepthStencil(t.depth(1024, 768));
             viewport(fb, 800, 600);
         },
         true, nullptr},
        {"larger depth-stencil refused",
         [](Targets& t, FrameBuffer& fb) {
             fb.setRenderTarget(0, t.colour(800, 600));
             // Same sizes as the case before; only the permission passed to assertValid differs.
             fb.setDepthStencil(t.depth(1024, 768));
         },
         false,
         "isDSDimensionsValidForRT(allowDSDimensionsToExceedRTs, rt0Desc.width_, rt0Desc.height_, "
         "depthStencilDesc.width_, depthStencilDesc.height_) && \"Depth-stencil width and height is not valid for "
         "render target 0.\\n\""},
        {"depth-stencil multisampling differs",
         [](Targets& t, FrameBuffer& fb) {
             fb.setRenderTarget(0, t.colour(64, 64, ResourceFormat::A8R8G8B8, 4, 0));
             // Here the quality matches and the type differs, 2 against 4.
             fb.setDepthStencil(t.depth(64, 64, 2, 0));
         },
         false,
         "(rt0Desc.multiSampleType_ == depthStencilDesc.multiSampleType_) && (rt0Desc.multiSampleQuality_ == "
         "depthStencilDesc.multiSampleQuality_) && \"Render target 0's multisample configuration does not match \" "
         "\"the depth-stencil's.\\n\""},
    });
}

// The excuse for nothing bound is carried by the frame buffer, set by its binder from the state it
// read: it is part of the hash and of equality, so a copy keyed on the hash carries it too.
TEST(AriFrameBuffer, TheWithheldMarkIsPartOfHashAndEquality) {
    FrameBuffer plain;
    FrameBuffer withheld;
    withheld.setViewsWithheld(true);
    EXPECT_TRUE(withheld.viewsWithheld());
    EXPECT_FALSE(plain == withheld);
    EXPECT_NE(plain.getHash(), withheld.getHash());
    const FrameBuffer copy = withheld;
    EXPECT_TRUE(copy == withheld);
    EXPECT_TRUE(copy.hasNoViews());
    // Has nothing bound, so it passes only because the copy took over the mark; without it this
    // call would end the test program.
    copy.assertValid(false);
    withheld.setViewsWithheld(false);
    // Clearing the mark makes the two equal again, so no trace of its earlier value remains.
    EXPECT_TRUE(plain == withheld);
}

TEST(AriFrameBufferDeathTest, ViewportAndScissorInsideTheTargets) {
    // Wraps a setter into a case that first binds a 1024x768 target, the bounds for all the cases
    // below. The setter is captured by value because the returned lambda outlives this call.
    auto target = [](std::function<void(FrameBuffer&)> set) {
        return [set](Targets& t, FrameBuffer& fb) {
            fb.setRenderTarget(0, t.colour(1024, 768));
            set(fb);
        };
    };
    auto rawViewport = [](int32_t x, int32_t y, int32_t width, int32_t height, float minZ, float maxZ) {
        // Built field by field: the constructor would refuse some of these itself.
        ari::Viewport v;
        v.x_ = x;
        v.y_ = y;
        v.width_ = width;
        v.height_ = height;
        v.minZ_ = minZ;
        v.maxZ_ = maxZ;
        return v;
    };
    // Each of these viewports breaks one rule and keeps its other values within range, so the
    // expected assertion is the one reached.
    const ari::Viewport negativeDepth = rawViewport(0, 0, 1, 1, -0.5f, 1.0f);
    const ari::Viewport reversedDepth = rawViewport(0, 0, 1, 1, 0.8f, 0.2f);
    const ari::Viewport deepDepth = rawViewport(0, 0, 1, 1, 0.0f, 1.5f);
    const ari::Viewport negativeX = rawViewport(-1, 0, 1, 1, 0.0f, 1.0f);
    const ari::Viewport negativeWidth = rawViewport(0, 0, -1, 1, 0.0f, 1.0f);
    const ari::Viewport negativeY = rawViewport(0, -1, 1, 1, 0.0f, 1.0f);
    const ari::Viewport negativeHeight = rawViewport(0, 0, 1, -1, 0.0f, 1.0f);
    // The width is the largest int32_t, 2147483647. Adding x = 10 gives 2147483657, which still
    // fits uint32_t, so the expected failure is the comparison with the target width of 1024.
    const ari::Viewport hugeWidth = rawViewport(10, 0, 0x7FFFFFFF, 1, 0.0f, 1.0f);
    // Starts from an all-zero rectangle. Left 10 and right 5 both lie inside the target, so only
    // their order is wrong.
    ari::Rect reversedScissor;
    reversedScissor.left_ = 10;
    reversedScissor.right_ = 5;
    // Left is -1 and right stays 0, so the edges are in order and only the sign is wrong.
    ari::Rect negativeScissor;
    negativeScissor.left_ = -1;
    ari::Rect reversedScissorTop;
    reversedScissorTop.top_ = 10;
    reversedScissorTop.bottom_ = 5;
    ari::Rect negativeScissorTop;
    negativeScissorTop.top_ = -1;
    // End edges may equal the target size, but a start must lie below it: x 10 plus width 1014
    // gives 1024 and passes, 1015 gives 1025 and fails, and x 1024 fails at once. Vertically, 69 +
    // 700 = 769 exceeds 768. The scissor's right and bottom are edges rather than sizes, so they
    // are compared directly. Lambdas may capture the viewports and rectangles above by reference
    // because the runner finishes before those go out of scope.
    runValidityCases({
        {"viewport to the right edge", target([](FrameBuffer& fb) { viewport(fb, 1014, 768, 10, 0); }), false, nullptr},
        {"viewport past the right edge", target([](FrameBuffer& fb) { viewport(fb, 1015, 768, 10, 0); }), false,
         "ZQ::range_check_cast<uint32_t>(viewport_.x_ + viewport_.width_) <= width"},
        // In 32 bits the sum would overflow.
        {"viewport width overflowing", target([&](FrameBuffer& fb) { fb.setViewport(hugeWidth); }), false,
         "ZQ::range_check_cast<uint32_t>(viewport_.x_ + viewport_.width_) <= width"},
        {"viewport starting at the edge", target([](FrameBuffer& fb) { viewport(fb, 1, 1, 1024, 0); }), false,
         "ZQ::range_check_cast<uint32_t>(viewport_.x_) < width"},
        {"viewport past the bottom", target([](FrameBuffer& fb) { viewport(fb, 1, 700, 0, 69); }), false,
         "ZQ::range_check_cast<uint32_t>(viewport_.y_ + viewport_.height_) <= height"},
        {"viewport starting at the bottom", target([](FrameBuffer& fb) { viewport(fb, 1, 1, 0, 768); }), false,
         "ZQ::range_check_cast<uint32_t>(viewport_.y_) < height"},
        {"negative depth", target([&](FrameBuffer& fb) { fb.setViewport(negativeDepth); }), false,
         "0.0f <= viewport_.minZ_"},
        {"reversed depth", target([&](FrameBuffer& fb) { fb.setViewport(reversedDepth); }), false,
         "viewport_.minZ_ <= viewport_.maxZ_"},
        {"depth past 1", target([&](FrameBuffer& fb) { fb.setViewport(deepDepth); }), false, "viewport_.maxZ_ <= 1.0f"},
        {"negative x", target([&](FrameBuffer& fb) { fb.setViewport(negativeX); }), false, "0 <= viewport_.x_"},
        {"negative width", target([&](FrameBuffer& fb) { fb.setViewport(negativeWidth); }), false,
         "0 <= viewport_.width_"},
        {"negative y", target([&](FrameBuffer& fb) { fb.setViewport(negativeY); }), false, "0 <= viewport_.y_"},
        {"negative height", target([&](FrameBuffer& fb) { fb.setViewport(negativeHeight); }), false,
         "0 <= viewport_.height_"},
        {"scissor covering the target", target([](FrameBuffer& fb) { fb.setScissorRect(ari::Rect(0, 0, 1024, 768)); }),
         false, nullptr},
        {"scissor past the right", target([](FrameBuffer& fb) { fb.setScissorRect(ari::Rect(0, 0, 1025, 768)); }),
         false, "ZQ::range_check_cast<uint32_t>(scissorRect_.right_) <= width"},
        {"scissor past the bottom", target([](FrameBuffer& fb) { fb.setScissorRect(ari::Rect(0, 0, 1024, 769)); }),
         false, "ZQ::range_check_cast<uint32_t>(scissorRect_.bottom_) <= height"},
        {"negative scissor left", target([&](FrameBuffer& fb) { fb.setScissorRect(negativeScissor); }), false,
         "0 <= scissorRect_.left_"},
        {"reversed scissor", target([&](FrameBuffer& fb) { fb.setScissorRect(reversedScissor); }), false,
         "scissorRect_.left_ <= scissorRect_.right_"},
        {"negative scissor top", target([&](FrameBuffer& fb) { fb.setScissorRect(negativeScissorTop); }), false,
         "0 <= scissorRect_.top_"},
        {"reversed scissor rows", target([&](FrameBuffer& fb) { fb.setScissorRect(reversedScissorTop); }), false,
         "scissorRect_.top_ <= scissorRect_.bottom_"},
    });
}

} // namespace
