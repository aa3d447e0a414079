/*
 * Checks the accounting that limits texture streaming: a byte total and a count of active
 * requests, which together decide whether quota remains. A request reported from a worker thread
 * raises both; a completion lowers only the count, and the bytes drain with elapsed time. The
 * quota and drain tests plant counter values directly, while the others go through the reports.
 * The death tests pin the order the monitor demands: a completion needs an earlier request, and no
 * request may be outstanding when the monitor is destroyed.
 */
#include "tavi/streaming/texture_streaming_monitor.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tavi/streaming/streamable_texture_view.hpp"
#include "tavi/textures/texture_helpers.hpp"
#include "testing/fatal_text.hpp"

namespace Tavi {
// Sets the counters directly, for the quota's edges.
struct TextureStreamingMonitorTestAccess {
    // Bypasses the checks made by the reports, so a test that plants a nonzero request count must
    // put it back to zero before the monitor goes.
    static void set(TextureStreamingMonitor& monitor, uint64_t bytes, uint16_t requests) {
        monitor.m_requestedBytes = bytes;
        monitor.m_activeStreamingRequestsCount = requests;
    }
};
} // namespace Tavi

namespace {
using Tavi::StreamableTextureView;
using Tavi::TextureStreamingMonitor;
using Tavi::TextureStreamingMonitorTestAccess;

constexpr uint64_t kGiB = uint64_t{1} << 30;

// A 1024 x 1024 BC1 texture loaded whole: mip 10 on disk.
StreamableTextureView bc1View(uint32_t targetMip) {
    // Mips count up from the 1 x 1 level, so mip n is 2^n texels wide: 10 is 1024 and 7 is 128.
    // The current mip differs from both targets used below, yet the expected bytes follow the
    // target alone.
    StreamableTextureView view;
    view.format = ari::ResourceFormat::BC1_UNORM;
    view.fullWidth = 1024;
    view.fullHeight = 1024;
    view.maxMipOnDisk = 10;
    view.maxAllowedMip = 10;
    view.currentMip = 8;
    view.targetMip = targetMip;
    return view;
}

// The monitor's worker-side reports run off the main thread.
template <typename F>
void offMainThread(F f) {
    // Joining before returning lets callers capture locals by reference and read the counters
    // straight afterwards.
    std::thread worker(f);
    worker.join();
}

TEST(TextureStreamingMonitorTest, QuotaEdges) {
    // Both limits are exclusive and either one alone ends the quota: 2^30 - 1 bytes with 9999
    // requests still passes, while 2^30 bytes or 10000 requests does not.
    const struct {
        uint64_t bytes;
        uint16_t requests;
        bool remaining;
    } cases[] = {{0, 0, true},         {kGiB - 1, 9999, true}, {kGiB, 0, false},
                 {kGiB + 1, 0, false}, {0, 10000, false},      {kGiB - 1, 10000, false}};
    for (const auto& c : cases) {
        TextureStreamingMonitor monitor;
        TextureStreamingMonitorTestAccess::set(monitor, c.bytes, c.requests);
        EXPECT_EQ(monitor.isQuotaRemaining(), c.remaining) << c.bytes << " bytes, " << c.requests << " requests";
        // The destructor asserts that no request is active, so the planted count would abort the
        // test here.
        TextureStreamingMonitorTestAccess::set(monitor, 0, 0);
    }
}

TEST(TextureStreamingMonitorTest, RequestsCountTheMemoryAtTheTargetMip) {
    TextureStreamingMonitor monitor;
    EXPECT_TRUE(monitor.isQuotaRemaining());
    // The whole chain: 11 levels from 1024 x 1024.
    offMainThread([&] { monitor.reportTextureUpdateRequest(bc1View(10)); });
    // BC1 takes half a byte per texel: 1,398,101 texels over the 11 levels give 699,050 bytes,
    // rounded down. Small levels are not padded to whole 4 x 4 blocks, which would give 699,064.
    EXPECT_EQ(monitor.requestedBytes(), 699050u);
    EXPECT_EQ(monitor.activeStreamingRequestsCount(), 1);
    // Mip 7: 8 levels from 128 x 128, three levels below the top.
    offMainThread([&] { monitor.reportTextureUpdateRequest(bc1View(7)); });
    EXPECT_EQ(monitor.requestedBytes(), 699050u + TextureHelpers::calculateTextureMemoryUsageBytes(
                                                      1024, 1024, 3, 8, ari::ResourceFormat::BC1_UNORM));
    EXPECT_EQ(monitor.activeStreamingRequestsCount(), 2);
    // Completions leave the bytes to drain.
    const uint64_t requested = monitor.requestedBytes();
    monitor.reportStreamingCompleted(bc1View(10));
    monitor.reportStreamingCompleted(bc1View(7));
    EXPECT_EQ(monitor.activeStreamingRequestsCount(), 0);
    EXPECT_EQ(monitor.requestedBytes(), requested);
}

TEST(TextureStreamingMonitorTest, RequestedBytesDrainWithTime) {
    // The drain is 2^30 bytes per 1000 ms, rounded down, and stops at zero: 300 ms takes
    // 322,122,547 bytes, so 100 bytes become 0 rather than wrapping around.
    const struct {
        uint64_t before;
        uint32_t milliseconds;
        uint64_t after;
    } cases[] = {
        {100, 300, 0},       {kGiB, 300, 751619277}, // 2^30 - 322,122,547
        {322122547, 300, 0},                         // exactly the drain
        {322122548, 300, 1}, {kGiB, 1000, 0},
        {kGiB, 0, kGiB},     {5 * kGiB, 4294967295u, 0}, // 4,294,967,295 ms of 2^30 bytes fit in 64 bits
    };
    for (const auto& c : cases) {
        TextureStreamingMonitor monitor;
        TextureStreamingMonitorTestAccess::set(monitor, c.before, 0);
        offMainThread([&] { monitor.updatePerformanceMetrics(c.milliseconds); });
        EXPECT_EQ(monitor.requestedBytes(), c.after) << c.before << " after " << c.milliseconds << " ms";
    }
}

TEST(TextureStreamingMonitorDeathTest, UnpairedReportsAreFatal) {
    // The child runs the test anew rather than as a fork of this process and its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            TextureStreamingMonitor monitor;
            monitor.reportStreamingCompleted(bc1View(10));
        },
        meshfold::testing::literalPattern(
            "ASSERTION FAILED: m_activeStreamingRequestsCount.load( std::memory_order_seq_cst ) >= 1"));
    // The request is never completed, so the count is still 1 when the monitor leaves the block.
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            TextureStreamingMonitor monitor;
            offMainThread([&] { monitor.reportTextureUpdateRequest(bc1View(10)); });
        },
        meshfold::testing::literalPattern(
            "ASSERTION FAILED: m_activeStreamingRequestsCount.load( std::memory_order_seq_cst ) == 0"));
    // Called directly rather than through the helper, so the thread check fails before any
    // draining matters.
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            TextureStreamingMonitor monitor;
            monitor.updatePerformanceMetrics(300);
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: !MainThreadTracker::isCurrentThreadMain()"));
    // Only the disk limit is lowered, leaving target mip 10 above the 9 available.
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            TextureStreamingMonitor monitor;
            StreamableTextureView view = bc1View(10);
            view.maxMipOnDisk = 9;
            offMainThread([&] { monitor.reportTextureUpdateRequest(view); });
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: textureView.maxMipOnDisk >= textureView.targetMip"));
}
} // namespace
