// The streaming manager's evaluation steps over views placed directly in its table, each run on a
// worker thread as the evaluation task runs them: the ideal mips of geometry textures with their
// keep range, the target mips of the three modes, and the two budget reductions with their
// messages.
#include "tavi/streaming/texture_streaming_manager.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "streaming_manager_test_access.hpp"
#include "tavi/camera.hpp"
#include "tavi/streaming/texture_streaming_observer.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"
#include "texture_conversion/texture_detail_level.hpp"

namespace {
using Tavi::StreamableTextureView;
using Tavi::TextureStreamingManager;
using Tavi::TextureStreamingManagerTestAccess;
using Tavi::TextureStreamingObserver;
using Access = TextureStreamingManagerTestAccess;
using streaming_test::levelAt;
using streaming_test::memoryAt;

constexpr uint32_t kGeometry = 2;
constexpr uint32_t kFX = Tavi::TSS_LAST_RENDER_TIME;
// Performance-counter ticks are nanoseconds.
constexpr uint64_t kTicksPerMs = 1000000;

// A 512 x 512 BC1 texture of 10 levels (mip 9 on disk) with the given mips, loaded at `current`.
StreamableTextureView bc1(uint32_t strategy, uint32_t current, uint32_t maxAllowed, uint32_t ideal) {
    StreamableTextureView view;
    view.strategy = strategy;
    view.format = ari::ResourceFormat::BC1_UNORM;
    view.fullWidth = 512;
    view.fullHeight = 512;
    view.maxMipOnDisk = 9;
    view.maxAllowedMip = maxAllowed;
    view.idealMip = ideal;
    view.targetMip = current;
    view.currentMip = current;
    return view;
}

// A manager in on-demand mode on a clock of the test's, at 1000 s.
class TextureStreamingEvaluationTest : public ::testing::Test {
protected:
    TextureStreamingEvaluationTest() : manager_(1, [this] { return ticks_; }) {}
    ~TextureStreamingEvaluationTest() override { Access::clear(manager_); }

    uint16_t add(const StreamableTextureView& view) { return Access::add(manager_, view); }
    StreamableTextureView& view(uint16_t handle) { return Access::view(manager_, handle); }
    TextureStreamingManager::EvaluationSnapshot& snapshot() { return Access::snapshot(manager_); }
    template <typename Step>
    void onWorker(Step step) {
        Access::onWorker(manager_, step);
    }

    uint64_t ticks_ = 1000000 * kTicksPerMs;
    TextureStreamingManager manager_;
};

struct IdealCase {
    const char* name;
    uint32_t idealBefore;
    uint32_t pixels;
    uint32_t idealAfter;
};

// Ideal mip 9 keeps required sizes from 7/16 of 512 (224) up to 512; the ideal never goes above
// the largest allowed mip (10) nor, for lack of size, below it minus 2.
TEST_F(TextureStreamingEvaluationTest, GeometryIdealMipsMoveOutsideTheKeepRange) {
    const IdealCase cases[] = {
        {"at 2^i", 9, 512, 9},
        {"just above 2^i", 9, 513, 10},
        {"far above, held at the largest allowed", 9, 100000, 10},
        {"at 7/16 of 2^i", 9, 224, 9},
        {"just below 7/16 of 2^i", 9, 223, 8},
        {"no size, held at the allowed minus 2", 9, 0, 8},
        {"from below: inside its keep range stays", 5, 20, 5},
        {"from below: under its keep range goes to the allowed minus 2", 5, 10, 8},
        {"from below: above 2^i rises to ceilLog2", 5, 300, 9},
    };
    TextureStreamingObserver observer;
    const uint16_t front = observer.registerStaticUsage({{0, 0, 100}, 10});
    {
        std::unique_lock lock(observer.lock());
        observer.createBackInstances();
    }
    // A 60-degree camera at the origin looking along +z.
    Tavi::Camera camera(0.25f, 500.0f, 1.0471976f, 4.0f / 3.0f);
    camera.setView(Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}));
    observer.updateCamera(camera, 800.0f, 600.0f);
    onWorker([&observer] { observer.evaluateGeometry(); });
    const float screenSize = observer.backInstance(observer.frontInstance(front).backHandle).screenSize;
    ASSERT_GT(screenSize, 0.0f);
    snapshot().disregardQuality = 1.0f;

    for (const IdealCase& c : cases) {
        StreamableTextureView entry = bc1(kGeometry, 9, 10, c.idealBefore);
        entry.maxMipOnDisk = 10;
        const uint16_t handle = add(entry);
        // The factor brings the required size to half a pixel above the case's pixels.
        observer.addPendingAssociation(handle, front, (static_cast<float>(c.pixels) + 0.5f) / screenSize);
        {
            std::unique_lock lock(observer.lock());
            observer.flushPendingAssociation();
        }
        onWorker([&] { manager_.calculateGeometryIdealMips(observer); });
        EXPECT_EQ(view(handle).idealMip, c.idealAfter) << c.name;
        EXPECT_FLOAT_EQ(view(handle).maxScreenSize, static_cast<float>(c.pixels) + 0.5f) << c.name;
        EXPECT_FLOAT_EQ(view(handle).maxPriority, 50000.0f - 90.0f) << c.name;
        Access::clear(manager_);
        observer.addPendingDissociation(observer.frontInstance(front).backHandle);
        std::unique_lock lock(observer.lock());
        observer.flushPendingDissociation();
    }

    // An FX texture is left to the FX rules; a geometry texture nothing uses falls by two.
    const uint16_t fx = add(bc1(kFX, 9, 9, 9));
    const uint16_t unused = add(bc1(kGeometry, 9, 9, 9));
    onWorker([&] { manager_.calculateGeometryIdealMips(observer); });
    EXPECT_EQ(view(fx).idealMip, 9u);
    EXPECT_EQ(view(unused).idealMip, 7u);
    EXPECT_EQ(view(unused).maxScreenSize, 0.0f);
    EXPECT_EQ(view(unused).maxPriority, std::numeric_limits<float>::lowest());
    observer.unregisterUsage(front);
    std::unique_lock lock(observer.lock());
    observer.removeBackInstances();
}

// Delay loading never gives up resident detail up to the largest allowed mip.
TEST_F(TextureStreamingEvaluationTest, DelayLoadingKeepsTheResidentMip) {
    const uint16_t keeps = add(bc1(kGeometry, 9, 9, 7));
    const uint16_t aboveAllowed = add(bc1(kGeometry, 9, 8, 7));
    const uint16_t rises = add(bc1(kGeometry, 7, 9, 8));
    onWorker([&] { manager_.calculateTargetMipsDelayLoading(); });
    EXPECT_EQ(view(keeps).targetMip, 9u);
    EXPECT_EQ(view(aboveAllowed).targetMip, 8u);
    EXPECT_EQ(view(rises).targetMip, 8u);
}

// Without a budget an FX texture unused for more than 10 s drops one mip, once.
TEST_F(TextureStreamingEvaluationTest, NoBudgetDropsAnIdleFXTextureOnce) {
    snapshot().fxIdleTimeMs = 10000;
    StreamableTextureView idle = bc1(kFX, 9, 9, 9);
    idle.lastUseTime = ticks_ - 10001 * kTicksPerMs;
    StreamableTextureView recent = idle;
    recent.lastUseTime = ticks_ - 10000 * kTicksPerMs;
    StreamableTextureView requested = idle;
    requested.fxRequestCount = 1;
    StreamableTextureView neverUsed = idle;
    neverUsed.lastUseTime = 0;
    const uint16_t handles[] = {add(idle), add(recent), add(requested), add(neverUsed), add(bc1(kGeometry, 7, 9, 8))};

    onWorker([&] { manager_.calculateTargetMipsNoBudget(); });
    EXPECT_EQ(view(handles[0]).targetMip, 8u);
    EXPECT_EQ(view(handles[0]).idealMip, 8u);
    EXPECT_EQ(view(handles[0]).lastUseTime, 0u);
    EXPECT_EQ(view(handles[1]).targetMip, 9u) << "exactly 10 s is not more than 10 s";
    EXPECT_EQ(view(handles[2]).targetMip, 9u) << "still asked for";
    EXPECT_EQ(view(handles[3]).targetMip, 9u) << "no use time";
    EXPECT_EQ(view(handles[4]).targetMip, 8u) << "the ideal mip";

    ticks_ += 60000 * kTicksPerMs;
    onWorker([&] { manager_.calculateTargetMipsNoBudget(); });
    EXPECT_EQ(view(handles[0]).targetMip, 8u) << "one mip only";
    EXPECT_EQ(view(handles[1]).targetMip, 8u);
}

// On demand with the FX total at 110 % of the budget: the longest unused FX textures lose their
// top mip, one each, until the total is 85 % of the budget or less. A texture a quality change
// raised has no use time and counts as the longest unused.
TEST_F(TextureStreamingEvaluationTest, OnDemandBringsTheFXTotalUnderTheBudgetLongestUnusedFirst) {
    meshfold::testing::LogCapture log(ZQ::LogLevel::INFO);
    const uint64_t ages[] = {5, 50, 20, 1};
    std::vector<uint16_t> handles;
    for (const uint64_t age : ages) {
        StreamableTextureView entry = bc1(kFX, 9, 9, 9);
        entry.lastUseTime = ticks_ - age * 1000 * kTicksPerMs;
        handles.push_back(add(entry));
    }
    handles.push_back(add(bc1(kFX, 9, 9, 9))); // raised by a quality change: no use time
    const uint64_t total = 5 * memoryAt(9);
    snapshot().fxBudgetBytes = total * 10 / 11;
    snapshot().geometryBudgetBytes = 1;
    snapshot().budgetTargetRatio = 0.85;
    const uint64_t limit = static_cast<uint64_t>(static_cast<double>(snapshot().fxBudgetBytes) * 0.85);

    onWorker([&] { manager_.calculateTargetMipsOnDemand(); });
    // Each lowered texture takes its top level off the total: two are needed.
    ASSERT_GT(total - levelAt(9), limit);
    ASSERT_LE(total - 2 * levelAt(9), limit);
    const uint32_t expected[] = {9, 8, 9, 9, 8};
    for (size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(view(handles[i]).targetMip, expected[i]) << i;
        EXPECT_EQ(view(handles[i]).idealMip, expected[i]) << i;
        EXPECT_EQ(view(handles[i]).lastUseTime == 0, expected[i] == 8 || i == 4) << i;
    }
    EXPECT_TRUE(log.lines().empty()) << log.text();

    // A budget of 0 cannot be met: every candidate (the lowered ones are back at their largest
    // allowed mip, their reloads never having started) loses one mip, then the message.
    snapshot().fxBudgetBytes = 0;
    onWorker([&] { manager_.calculateTargetMipsOnDemand(); });
    for (const uint16_t handle : handles)
        EXPECT_EQ(view(handle).targetMip, 8u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO: [TextureStreamer] executeFXOverSubscriptionPolicy failed! "
                                                    "Nothing to unload to fit budget 0/0 Mb\n"});
}

// Geometry over budget with no texture at its largest allowed mip: the message, and no target
// moves. With candidates, the smallest product of priority and screen size goes first.
TEST_F(TextureStreamingEvaluationTest, GeometryOverBudget) {
    meshfold::testing::LogCapture log(ZQ::LogLevel::INFO);
    const uint16_t low = add(bc1(kGeometry, 7, 9, 7));
    snapshot().fxBudgetBytes = 1;
    snapshot().geometryBudgetBytes = 0;
    snapshot().budgetTargetRatio = 0.85;
    onWorker([&] { manager_.calculateTargetMipsOnDemand(); });
    EXPECT_EQ(view(low).targetMip, 7u);
    EXPECT_EQ(view(low).idealMip, 7u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO: [TextureStreamer] executeGeometryOverSubscriptionPolicy "
                                                    "failed! Nothing to unload to fit budget 0/0 Mb\n"});
    log.clear();

    StreamableTextureView near = bc1(kGeometry, 9, 9, 9);
    near.maxScreenSize = 600.0f;
    near.maxPriority = 49990.0f;
    StreamableTextureView far = near;
    far.maxScreenSize = 10.0f;
    const uint16_t nearHandle = add(near);
    const uint16_t farHandle = add(far);
    const uint64_t total = memoryAt(7) + 2 * memoryAt(9);
    snapshot().geometryBudgetBytes = (total - levelAt(9)) * 100 / 85 + 1;
    onWorker([&] { manager_.calculateTargetMipsOnDemand(); });
    EXPECT_EQ(view(farHandle).targetMip, 8u);
    EXPECT_EQ(view(nearHandle).targetMip, 9u);
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

using TextureStreamingEvaluationDeathTest = TextureStreamingEvaluationTest;

// The evaluation's steps never run on the main thread.
TEST_F(TextureStreamingEvaluationDeathTest, StepsRunOffTheMainThread) {
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            manager_.calculateTargetMipsDelayLoading();
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: !MainThreadTracker::isCurrentThreadMain()"));
}

} // namespace
