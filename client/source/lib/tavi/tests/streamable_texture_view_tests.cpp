/*
 * Checks with tables of cases when a streamed texture view may give up detail or needs an update,
 * and which mip counts allow streaming at all.
 */
#include "tavi/streaming/streamable_texture_view.hpp"

#include <gtest/gtest.h>

#include "tavi/streaming/texture_streaming.hpp"

namespace {
using Tavi::StreamableTextureView;

StreamableTextureView view(uint32_t current, uint32_t target, uint32_t maxAllowed, bool active) {
    StreamableTextureView v;
    // The same in every row and above the largest maxAllowed used, 11, so rows differ only in the
    // four arguments.
    v.maxMipOnDisk = 12;
    v.currentMip = current;
    v.targetMip = target;
    v.maxAllowedMip = maxAllowed;
    v.isStreamingActive = active;
    return v;
}

TEST(StreamableTextureViewTest, Predicates) {
    const struct {
        const char* name;
        StreamableTextureView view;
        // True in the rows whose target equals maxAllowed with no update in flight; the current
        // mip does not decide it, as 8, 10, 10 shows.
        bool canSacrifice;
        // True where current and target differ in either direction, 8 to 10 or 10 to 9, unless an
        // update is already active.
        bool updateNeeded;
    } cases[] = {
        {"at its target and its maximum", view(10, 10, 10, false), true, false},
        {"at its maximum, an update in flight", view(9, 10, 10, true), false, false},
        {"below its maximum", view(9, 9, 10, false), false, false},
        {"target above the current mip", view(8, 10, 10, false), true, true},
        {"target below the current mip", view(10, 9, 10, false), false, true},
        {"released (current mip 0)", view(0, 9, 11, false), false, true},
        {"away from its target, an update in flight", view(8, 9, 11, true), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.view.canSacrificeDetail(), c.canSacrifice) << c.name;
        EXPECT_EQ(c.view.isUpdateNeeded(), c.updateNeeded) << c.name;
    }
}

TEST(TextureStreamingTest, StreamingNeedsNineLevelsOfAnEligibleTexture) {
    using Tavi::TextureStreaming::isStreamingAllowed;
    // 8 and 9 pin the threshold; 0xFFFFFFFF would fail if the count were compared as a signed
    // number.
    const struct {
        uint32_t mipCount;
        bool eligible;
        bool allowed;
    } cases[] = {{0, true, false},  {1, true, false},   {8, true, false},  {9, true, true},          {14, true, true},
                 {9, false, false}, {14, false, false}, {0, false, false}, {0xFFFFFFFFu, true, true}};
    for (const auto& c : cases)
        EXPECT_EQ(isStreamingAllowed(c.mipCount, c.eligible), c.allowed) << c.mipCount << " " << c.eligible;
}
} // namespace
