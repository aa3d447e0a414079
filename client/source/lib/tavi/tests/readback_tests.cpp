/*
 * Runs the render context's direct transfers (buffer and texture read-backs, texture updates,
 * images made from surfaces) against a spy device that records its calls and answers from a
 * script. A test sets the script, makes the call, then compares the recorded events, the bytes
 * handed to the callback or the text of a fatal assertion. The parameterized fixture takes the
 * submission mode as its parameter, so its tests must allow for work still queued on the
 * submission thread. The death-test fixture covers transfers that are refused. A script setting
 * stays in force until changed, so tests reset it between steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "cstdrq/concurrency/sync_objects.hpp"
#include "render_context_test_access.hpp"
#include "spy_device.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/render_context.hpp"
#include "tavi/textures/render_target.hpp"
#include "tavi/textures/texture_views.hpp"
#include "testing/headless_renderer_test.hpp"
#include "testing/log_capture.hpp"
#include "texture_conversion/zq_resil.hpp"

namespace {

using ari::BindType;
using ari::Pool;
using ari::ResourceFormat;
using ari::UsageFlags;
using meshfold::testing::HeadlessRenderer;
using Tavi::GPUSubmissionThreadMode;
using Tavi::RenderContextTestAccess;

// The renderer over the spy device, in either submission mode.
class ReadbackThreadModesTest : public ::testing::TestWithParam<GPUSubmissionThreadMode> {
protected:
    // options() is called here while renderer is still being constructed, so it may use the test
    // parameter but must not touch renderer.
    ReadbackThreadModesTest() : renderer(options()) { EXPECT_TRUE(renderer.deviceCreated()); }

    HeadlessRenderer::Options options() const {
        HeadlessRenderer::Options result;
        result.threadMode = GetParam();
        return result;
    }
    Tavi::RenderContext& rc() { return renderer.rc(); }
    bool threaded() const { return GetParam() == GPUSubmissionThreadMode::ENABLED; }
    // Matches by prefix, so a trailing space matters: "create " finds creation events of whatever
    // kind, while "create Texture" narrows them to textures.
    std::vector<std::string> events(std::string_view prefix) { return spy.record.eventsStartingWith(prefix); }
    std::shared_ptr<ari::Texture> texture(uint32_t width, uint32_t height, ResourceFormat format,
                                          Pool pool = Pool::GPU_READ_WRITE, UsageFlags usage = UsageFlags::NONE,
                                          BindType bindType = BindType::RENDER_TARGET, uint32_t levels = 1) {
        // take() moves the created resource out of the call's result, and the shared owner made
        // from it is what the read-back and update calls accept.
        return Tavi::makeSharedResource(
            rc().createTexture({}, width, height, levels, 1, usage, bindType, format, pool, "texture").take());
    }
    std::shared_ptr<ari::Buffer> buffer(uint32_t size, UsageFlags usage, BindType bindType, Pool pool,
                                        const char* label) {
        return Tavi::makeSharedResource(
            rc().createBuffer(nullptr, size, usage, bindType, pool, ari::BufferSpecialFlags::NONE, 0, 0, label).take());
    }

    // Declared before renderer so that the spy factory exists when the renderer creates its device
    // and is destroyed only after the renderer is gone. Swapping the two members would break both.
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
};

// A read-back with a callback returns once the callback has run; one without returns at once and
// leaves its job to the submission thread.
TEST_P(ReadbackThreadModesTest, BlockingAndFireAndForgetBufferReadBacks) {
    // CPU_READ is what lets this buffer be read with a null staging buffer; without that flag the
    // call is a fatal assertion, as the Refusals test shows.
    auto readable = buffer(32, UsageFlags::CPU_READ, BindType::NONE, Pool::STAGING, "readable");
    ASSERT_TRUE(readable);
    ari::Buffer* seenBuffer = nullptr;
    std::vector<uint8_t> seen;
    // The callback captures locals by reference and the results are checked straight after the
    // call. Both depend on the callback having finished by the time readbackBuffer returns, in
    // either mode.
    EXPECT_EQ(rc().readbackBuffer(readable, nullptr,
                                  [&](ari::Buffer* readBuffer, const void* bytes) {
                                      seenBuffer = readBuffer;
                                      const auto* first = static_cast<const uint8_t*>(bytes);
                                      seen.assign(first, first + readBuffer->getSizeInBytes());
                                  }),
              ari::OpStatus::OK);
    EXPECT_EQ(seenBuffer, readable.get());
    // The buffer was created without initial data, so the 32 bytes of 0x5A are what the spy device
    // supplies for a buffer read.
    EXPECT_EQ(seen, std::vector<uint8_t>(32, 0x5A));

    // Fire and forget: with the submission thread held, the call comes back before the read ran.
    core::concurrency::Event gate;
    // Holding is possible only with a submission thread. Without one, this same thread would have
    // to wait for a notify that it sends further down.
    if (threaded()) {
        rc().onGPUSubmissionThread(
            Tavi::BlockUntilGPUThreadDone::NO,
            [&gate](ari::device::Interface&) {
                // The wait is bounded, so a notify that never comes is reported as a failed
                // expectation instead of hanging the run.
                EXPECT_TRUE(gate.wait(10000));
                return ari::OpStatus::OK;
            },
            "hold");
    }
    auto staging = buffer(32, UsageFlags::CPU_READ, BindType::NONE, Pool::STAGING, "staging");
    auto gpuOnly = buffer(32, UsageFlags::NONE, BindType::VERTEX_BUFFER, Pool::GPU_READ_ONLY, "gpu");
    // The empty callback is what makes this read fire and forget. The source lacks CPU_READ, so it
    // goes through the staging buffer, whose 32 bytes are just enough for the 32 being read.
    EXPECT_EQ(rc().readbackBuffer(gpuOnly, staging, {}), ari::OpStatus::OK);
    if (threaded()) {
        // Only the first, blocking read is on record: the second is queued behind the held job. A
        // count of 2 would mean the call had not been deferred.
        EXPECT_EQ(events("readbackBuffer").size(), 1u);
        gate.notify();
    }
    // Lets the queued read reach the record before the events are compared. It also keeps the gate
    // alive until the holding job, which refers to it, has finished.
    rc().waitForGPUSubmissionThreadToCompleteJobs();
    EXPECT_EQ(events("readbackBuffer"),
              (std::vector<std::string>{"readbackBuffer 32", "readbackBuffer 32 through staging"}));
}

// Goes slowly on any thread but the one that made it: a job that let go of its copy of a callback
// only after letting the caller go would still hold what the callback captured when the caller looks.
struct SlowElsewhere {
    // The default copy operations carry this id along, so a copy made on the submission thread
    // still names the thread of the original. Since declaring them suppresses the implicit moves,
    // a moved closure copies the id too.
    std::thread::id maker = std::this_thread::get_id();
    SlowElsewhere() = default;
    SlowElsewhere(const SlowElsewhere&) = default;
    SlowElsewhere& operator=(const SlowElsewhere&) = default;
    ~SlowElsewhere() {
        if (std::this_thread::get_id() != maker) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

// A read-back that waits returns once its job has let go of all it was handed (its copy of the
// callback, the owners of what it read): what the caller drops next is then the last owner.
TEST_P(ReadbackThreadModesTest, AWaitingReadBackHasLetGoOfWhatItWasHandedWhenItReturns) {
    auto readable = buffer(32, UsageFlags::CPU_READ, BindType::NONE, Pool::STAGING, "readable");
    auto source = texture(1, 2, ResourceFormat::A8R8G8B8);
    ASSERT_TRUE(readable && source);
    // Fits the 1 x 2 texture made above: 4 bytes per texel, one texel per row and a pitch of 4
    // give 8 bytes.
    spy.script.readbackTexels = {1, 2, 3, 4, 5, 6, 7, 8};
    spy.script.readbackRowPitch = 4;
    struct Case {
        const char* name;
        // Reads with a callback that holds `token` (captured first, so it goes after the slow part).
        std::function<ari::OpStatus(std::shared_ptr<int>)> read;
    };
    const Case cases[] = {
        {"buffer",
         [&](std::shared_ptr<int> token) {
             return rc().readbackBuffer(
                 readable, nullptr, [token = std::move(token), slow = SlowElsewhere{}](ari::Buffer*, const void*) {});
         }},
        {"texture",
         [&](std::shared_ptr<int> token) {
             return rc().readbackTexture(Tavi::HeldSurface(source, 0, 0), {},
                                         [token = std::move(token), slow = SlowElsewhere{}](
                                             const ari::TextureSubResource&, const ari::LockedTextureBox&) {});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto token = std::make_shared<int>(0);
        const std::weak_ptr<int> held = token;
        // The token is moved in, so the test keeps only the weak reference. If the job released
        // its callback after waking this thread, the 50 ms sleep would still be running at the
        // next line and the token would not have expired.
        EXPECT_EQ(c.read(std::move(token)), ari::OpStatus::OK);
        EXPECT_TRUE(held.expired());
    }
}

TEST_P(ReadbackThreadModesTest, TextureReadBacksHandOverTheTexels) {
    spy.script.readbackTexels = {1, 2, 3, 4, 5, 6, 7, 8};
    spy.script.readbackRowPitch = 4;
    auto source = texture(1, 2, ResourceFormat::A8R8G8B8);
    std::vector<uint8_t> seen;
    uint64_t rowPitch = 0;
    EXPECT_EQ(rc().readbackTexture(Tavi::HeldSurface(source, 0, 0), {},
                                   [&](const ari::TextureSubResource& subResource, const ari::LockedTextureBox& box) {
                                       EXPECT_EQ(subResource.getTexture(), source.get());
                                       const auto* first = static_cast<const uint8_t*>(box.data_);
                                       // Copies dataSize_ bytes, here 2 rows at a pitch of 4, so
                                       // the comparison below covers the size the box reports as
                                       // well as its contents.
                                       seen.assign(first, first + box.dataSize_);
                                       rowPitch = box.rowPitch_;
                                   }),
              ari::OpStatus::OK);
    EXPECT_EQ(seen, spy.script.readbackTexels);
    EXPECT_EQ(rowPitch, 4u);
}

// The callback writes the staging level's region, which is then copied to the destination at the
// region's corner; without a region at the origin; a failed update copies nothing.
TEST_P(ReadbackThreadModesTest, TextureUpdatesThroughAStagingLevel) {
    // Level 1 of the destination is as large as the staging level: the region lies inside both.
    auto destination =
        texture(32, 32, ResourceFormat::A8R8G8B8, Pool::GPU_READ_ONLY, UsageFlags::NONE, BindType::SHADER_RESOURCE, 2);
    // 16 x 16 equals level 1 of the 32 x 32 destination, so even the update without a region,
    // which copies the whole staging level, fits.
    auto staging = texture(16, 16, ResourceFormat::A8R8G8B8, Pool::STAGING, UsageFlags::CPU_WRITE, BindType::NONE);
    const Tavi::HeldSurface destLevel(destination, 1, 0);
    const Tavi::HeldSurface stagingLevel(staging, 0, 0);
    // Left, top, front, then right, bottom, back: an 8 x 8 region whose corner is 4 8 0, the
    // position the first recorded copy must name.
    const ari::Box region{4, 8, 0, 12, 16, 1};
    // 16 bytes are four texels. That is half a row of the 8 texel wide region and exactly one row
    // of the 4 x 4 texture updated last, so the write stays within a row in each case.
    const auto fill = [](const ari::TextureSubResource&, ari::LockedTextureBox& box) {
        std::memset(box.data_, 0x77, 16);
    };
    auto writable =
        texture(4, 4, ResourceFormat::A8R8G8B8, Pool::DYNAMIC, UsageFlags::CPU_WRITE, BindType::SHADER_RESOURCE);
    // Cleared after the textures are made, so that their creation does not show up in the exact
    // list compared below.
    spy.record.clearEvents();
    rc().updateTexture(destLevel, stagingLevel, &region, fill);
    rc().updateTexture(destLevel, stagingLevel, nullptr, fill);
    // The device now reports failure for the third update, which must leave its update event on
    // record with no copy event after it.
    spy.script.updateTextureStatus = ari::OpStatus::FAIL;
    rc().updateTexture(destLevel, stagingLevel, &region, fill);
    spy.script.updateTextureStatus = ari::OpStatus::OK;
    // Without a staging level the destination is updated itself.
    rc().updateTexture(Tavi::HeldSurface(writable, 0, 0), {}, nullptr, fill);
    // With a submission thread, a list queued before the record was cleared may be submitted after.
    std::vector<std::string> events = spy.record.recordedEvents();
    // Submit events depend on thread timing, so they are dropped; the order of the remaining
    // events is still compared exactly.
    std::erase_if(events, [](const std::string& event) { return event.starts_with("submit "); });
    // Four updates give six events: two for each of the first two, which update and then copy, and
    // one each for the failed update and the one without a staging level. There is no wait before
    // this comparison, so it relies on updateTexture having reached the device before returning.
    EXPECT_EQ(events,
              (std::vector<std::string>{"updateTexture level 0 box 4 8 0 12 16 1",
                                        "copyTextureRegion level 0 box to level 1 at 4 8 0", "updateTexture level 0",
                                        "copyTextureRegion level 0 whole to level 1 at 0 0 0",
                                        "updateTexture level 0 box 4 8 0 12 16 1", "updateTexture level 0"}));
    // The bytes of the last update, the 4 x 4 texture: 4 * 4 * 4 = 64, of which the callback wrote
    // the first 16. The rest are expected to be zero.
    std::vector<uint8_t> expected(64, 0);
    std::fill_n(expected.begin(), 16, 0x77);
    // updatedTexels is read straight from the record, so the record's mutex is taken here by hand.
    std::lock_guard lock(spy.record.mutex);
    EXPECT_EQ(spy.record.updatedTexels, expected);
}

// A 4 x 2 surface read with a padded row pitch lands in the image without the padding; through a
// staging texture when the device needs one.
TEST_P(ReadbackThreadModesTest, SurfacesAreCopiedIntoImages) {
    // Two rows of 20 bytes: 16 of texels and 4 of padding. The padding stays 0xEE, a value no
    // texel has, so any padding that slips into the image fails the comparison.
    std::vector<uint8_t> rows(2 * 20, 0xEE);
    for (uint8_t index = 0; index < 16; ++index) {
        rows[index] = index;
        rows[20 + index] = static_cast<uint8_t>(100 + index);
    }
    spy.script.readbackTexels = rows;
    spy.script.readbackRowPitch = 20;
    for (const bool staging : {false, true}) {
        spy.script.needsStagingTexture = staging;
        auto surface = texture(4, 2, ResourceFormat::A8R8G8B8);
        // A present's job still on the submission thread would empty the committed deletions
        // between the two counts.
        rc().waitForGPUSubmissionThreadToCompleteJobs();
        const size_t pending = RenderContextTestAccess::pendingDeletions(rc());
        // Comes after the surface is made, so a creation event seen later can only belong to the
        // image call.
        spy.record.clearEvents();
        const ZQ::ResILImagePtr image = rc().createResILImage(surface);
        ASSERT_TRUE(image) << staging;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t bytesPerPixel = 0;
        image->getDimensions(width, height, bytesPerPixel);
        EXPECT_EQ(width, 4u);
        EXPECT_EQ(height, 2u);
        EXPECT_EQ(bytesPerPixel, 4u);
        ASSERT_EQ(image->getDataSize(), 32u);
        // Bytes 0 to 15 and 20 to 35 of the source, which skips the padding at 16 to 19. Together
        // they make the 32 bytes of a 4 x 2 image at 4 bytes per texel.
        std::vector<uint8_t> expected(rows.begin(), rows.begin() + 16);
        expected.insert(expected.end(), rows.begin() + 20, rows.begin() + 36);
        EXPECT_EQ(std::vector<uint8_t>(image->getData(), image->getData() + 32), expected);
        if (staging) {
            EXPECT_EQ(events("create Texture"), std::vector<std::string>{"create Texture"});
            // The staging texture went to deferred deletion.
            EXPECT_EQ(RenderContextTestAccess::pendingDeletions(rc()), pending + 1);
        } else {
            // When the device needs no staging texture, the surface must be read directly, without
            // creating anything.
            EXPECT_TRUE(events("create ").empty());
        }
        EXPECT_EQ(events("readbackTexture"), std::vector<std::string>{"readbackTexture 0 to 0"});
    }
    spy.script.needsStagingTexture = false;

    meshfold::testing::LogCapture log(ZQ::LogLevel::INFO, "%l: %*%v");
    // Same size as the surfaces that worked, with only the channel order changed, so the format
    // alone causes the refusal. It is reported as a null image and one logged error, not as a
    // fatal assertion.
    auto other = texture(4, 2, ResourceFormat::A8B8G8R8);
    EXPECT_EQ(rc().createResILImage(other), nullptr);
    EXPECT_EQ(
        log.lines(),
        std::vector<std::string>{
            "ERROR: [Tavi] ResILImage::createResILImage only A8R8G8B8 and X8R8G8B8 image formats are supported\n"});
}

TEST_P(ReadbackThreadModesTest, NativePointers) {
    int object = 0;
    // The spy answers with the address of a local that is compared and never read through, so
    // equality shows the device's pointer is passed on unchanged.
    spy.script.nativePointer = &object;
    EXPECT_EQ(rc().getNativePointer(buffer(16, UsageFlags::NONE, BindType::VERTEX_BUFFER, Pool::GPU_READ_ONLY, "vb")),
              &object);
}

MESHFOLD_HEADLESS_RENDERER_SUITE(ReadbackThreadModesTest);

// The renderer without a submission thread; the death tests start it again in the child, as device
// creation checks the main thread.
class ReadbackDeathTest : public ::testing::Test {
protected:
    // In this style the child process runs the test again from its start, so the resources and
    // script settings that precede an assertion are rebuilt there. Setup between assertions must
    // therefore give the same result on each run.
    ReadbackDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    Tavi::RenderContext& rc() { return renderer.rc(); }
    std::shared_ptr<ari::Texture> texture(uint32_t side, ResourceFormat format, Pool pool, UsageFlags usage,
                                          BindType bindType, const char* label = "texture") {
        return Tavi::makeSharedResource(
            rc().createTexture({}, side, side, 1, 1, usage, bindType, format, pool, label).take());
    }
    std::shared_ptr<ari::Buffer> buffer(uint32_t size, UsageFlags usage, BindType bindType, Pool pool,
                                        const char* label) {
        return Tavi::makeSharedResource(
            rc().createBuffer(nullptr, size, usage, bindType, pool, ari::BufferSpecialFlags::NONE, 0, 0, label).take());
    }

    // Must stay ahead of renderer, which needs the spy factory during its construction and until
    // its destruction.
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
};

TEST_F(ReadbackDeathTest, Refusals) {
    auto gpuOnly = buffer(32, UsageFlags::NONE, BindType::VERTEX_BUFFER, Pool::GPU_READ_ONLY, "gpu");
    // The expected text is the asserted expression itself, so rewording an assertion in the
    // renderer means changing it here too. In this call both halves are false: there is no staging
    // buffer and the source lacks CPU_READ.
    EXPECT_FATAL_ASSERTION(
        rc().readbackBuffer(gpuOnly, nullptr, {}),
        "stagingBuffer || ZQ::containsAllFlags( buffer->getUsageFlags(), ari::UsageFlags::CPU_READ)");
    EXPECT_FATAL_ASSERTION(rc().readbackBuffer(nullptr, nullptr, {}), "buffer");
    EXPECT_FATAL_ASSERTION(rc().readbackTexture({}, {}, {}), "sourceSubRes.valid()");
    auto surface = texture(4, ResourceFormat::A8R8G8B8, Pool::GPU_READ_WRITE, UsageFlags::NONE, BindType::RENDER_TARGET,
                           "surface");
    const Tavi::HeldSurface level(surface, 0, 0);
    EXPECT_FATAL_ASSERTION(rc().updateTexture(level, {}, nullptr, {}), "updateFunc");
    // The callback is present this time, so the empty destination is what gets refused.
    EXPECT_FATAL_ASSERTION(rc().updateTexture({}, {}, nullptr, [](auto&, auto&) {}), "destSubRes.valid()");
    // The direct calls check what the device will touch as the recorded commands do.
    auto smallStaging = buffer(16, UsageFlags::CPU_READ, BindType::NONE, Pool::STAGING, "small staging");
    // The staging buffer holds 16 bytes and the source 32, so the copy would run past its end.
    EXPECT_FATAL_ASSERTION(rc().readbackBuffer(gpuOnly, smallStaging, {}),
                           "!stagingBuffer || stagingBuffer->getSizeInBytes() >= buffer->getSizeInBytes()");
    // Reaches to 8 in a level that is 4 x 4.
    const ari::Box pastTheLevel{0, 0, 0, 8, 8, 1};
    EXPECT_FATAL_ASSERTION(rc().updateTexture(level, {}, &pastTheLevel, [](auto&, auto&) {}), "isSubBox( desc, box )");
    auto stagingTexture =
        texture(2, ResourceFormat::A8R8G8B8, Pool::STAGING, UsageFlags::CPU_WRITE, BindType::NONE, "staging");
    const ari::Box wholeLevel{0, 0, 0, 4, 4, 1};
    // The region fits the 4 x 4 destination exactly but not the 2 x 2 staging level. The text is
    // the same as above, yet this time it is the staging side that fails.
    EXPECT_FATAL_ASSERTION(
        rc().updateTexture(level, Tavi::HeldSurface(stagingTexture, 0, 0), &wholeLevel, [](auto&, auto&) {}),
        "isSubBox( desc, box )");
    // From here the device asks for a staging texture, so the calls that leave it out are refused.
    spy.script.needsStagingTexture = true;
    EXPECT_FATAL_ASSERTION(rc().readbackTexture(level, {}, {}),
                           "stagingSubRes.valid() || !needsStagingTexture( sourceSubResDesc.pool_, "
                           "sourceSubResDesc.usage_ )");
    EXPECT_FATAL_ASSERTION(
        rc().updateTexture(level, {}, nullptr, [](auto&, auto&) {}),
        "stagingSubRes.valid() || !needsStagingTexture( destSubResDesc.pool_, destSubResDesc.usage_ )");
    // Must be reset before the image tests below, or the images would be read through a staging
    // texture.
    spy.script.needsStagingTexture = false;
    // A device that locks fewer bytes than the surface's rows: the image takes its rows only from
    // the bytes locked, refuses the copy, and the device's fault is fatal.
    spy.script.readbackTexels = std::vector<uint8_t>(16, 0x11);
    // The pitch is right for 64 texels of 4 bytes, but 64 such rows need 16384 bytes and the
    // device hands over 16.
    spy.script.readbackRowPitch = 256;
    auto large = texture(64, ResourceFormat::A8R8G8B8, Pool::GPU_READ_WRITE, UsageFlags::NONE, BindType::RENDER_TARGET,
                         "large surface");
    EXPECT_FATAL_ASSERTION(rc().createResILImage(large), "success");
    // The thread is started inside the asserted statement, so it exists only in the child, and it
    // is joined so that the statement cannot end before the check is reached.
    EXPECT_FATAL_ASSERTION(
        {
            Tavi::RenderContext& context = rc();
            std::thread([&] { context.createResILImage(surface); }).join();
        },
        "core::threading::isMainThread()");
    // beginScene belongs inside the statement: only the child enters the scene, and the parent's
    // renderer stays outside it.
    EXPECT_FATAL_ASSERTION(
        {
            rc().beginScene();
            rc().createResILImage(surface);
        },
        "!isInsideScene()");
}

// Every direct read-back, update and copy is checked as its recorded command is, before the device
// is handed anything: a staging level that another format, extent or kind would make the device
// read or write past, through each entry point (the render target's copy to system memory too).
TEST_F(ReadbackDeathTest, DirectTransfersAreCheckedAsRecordsAre) {
    const auto level = [](std::shared_ptr<ari::Texture> t) { return Tavi::HeldSurface(std::move(t), 0, 0); };
    const auto noRead = [](const ari::TextureSubResource&, const ari::LockedTextureBox&) {};
    const auto noWrite = [](const ari::TextureSubResource&, ari::LockedTextureBox&) {};
    const auto target = [&](uint32_t side) {
        return texture(side, ResourceFormat::A8R8G8B8, Pool::GPU_READ_WRITE, UsageFlags::NONE, BindType::RENDER_TARGET);
    };
    const auto staging = [&](uint32_t side, ResourceFormat format, UsageFlags usage) {
        return texture(side, format, Pool::STAGING, usage, BindType::NONE);
    };
    const auto shaderInput = [&](uint32_t side, ResourceFormat format) {
        return texture(side, format, Pool::GPU_READ_ONLY, UsageFlags::NONE, BindType::SHADER_RESOURCE);
    };
    // Shared by the cases where the copy is too wide. With one-texel units, 64 texels going to a
    // 16 wide level at x 0 give 0 + 64 <= 16, which is false.
    const char* const widthFit =
        "destAt.x_ / destUnit.width_ + unitsWide <= unitCount( destDesc.width_, destUnit.width_ )";
    const ari::Box whole16{0, 0, 0, 16, 16, 1};
    const struct {
        const char* name;
        // The resources are created when the case is called, which happens inside the asserted
        // statement, so building the table creates none.
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"read back into a smaller staging level of a wider format",
         [&] {
             // Breaks two rules at once, since 64 does not fit into 4 either. The text expected
             // shows that the formats are compared before the extents.
             rc().readbackTexture(level(target(64)),
                                  level(staging(4, ResourceFormat::A16B16G16R16, UsageFlags::CPU_READ)), noRead);
         },
         "srcDesc.format_ == destDesc.format_"},
        {"read back into a smaller staging level",
         [&] {
             rc().readbackTexture(level(target(64)), level(staging(16, ResourceFormat::A8R8G8B8, UsageFlags::CPU_READ)),
                                  {});
         },
         widthFit},
        {"copy a render target to a smaller one in system memory",
         [&] {
             SmartPointer<Tavi::RenderTarget> source(new Tavi::RenderTarget("source"));
             SmartPointer<Tavi::RenderTarget> destination(new Tavi::RenderTarget("destination"));
             Tavi::RenderTargetParams params;
             params.m_origWidth = params.m_origHeight = 64;
             params.m_mipLevels = 1;
             source->createWithParams(params);
             // The same params are used again with only the size changed, so the two targets
             // differ in extent and not in format or level count.
             params.m_origWidth = params.m_origHeight = 16;
             destination->createWithParams(params);
             source->copyToSystemMemory(destination, 0, 0);
         },
         widthFit},
        {"update through a block-compressed staging level of a plain texture",
         [&] {
             // Both levels are 16 x 16, so the region fits each and only the format check can
             // catch this. BC1 stores 8 bytes per 4 x 4 block, 128 bytes in total, while the
             // texture has 8 bytes per texel, 2048 in total.
             rc().updateTexture(level(shaderInput(16, ResourceFormat::A16B16G16R16)),
                                level(staging(16, ResourceFormat::BC1_UNORM, UsageFlags::CPU_WRITE)), &whole16,
                                noWrite);
         },
         "desc.format_ == stagingDesc.format_"},
        {"update through a staging level larger than the texture, no region",
         [&] {
             // Without a region the whole 64 x 64 staging level would be copied to the origin of a
             // 16 x 16 texture.
             rc().updateTexture(level(shaderInput(16, ResourceFormat::A8R8G8B8)),
                                level(staging(64, ResourceFormat::A8R8G8B8, UsageFlags::CPU_WRITE)), nullptr, noWrite);
         },
         widthFit},
        {"update through a level that is not staging",
         [&] {
             // Format, size and region all match; the render target's pool is the only thing
             // wrong.
             rc().updateTexture(level(shaderInput(16, ResourceFormat::A8R8G8B8)), level(target(16)), &whole16, noWrite);
         },
         "staging pool == Pool::STAGING"},
        {"update through a staging level the CPU only reads",
         [&] {
             // An update needs CPU_WRITE on its staging level. CPU_READ is the access for
             // read-backs and does not stand in for it.
             rc().updateTexture(level(shaderInput(16, ResourceFormat::A8R8G8B8)),
                                level(staging(16, ResourceFormat::A8R8G8B8, UsageFlags::CPU_READ)), &whole16, noWrite);
         },
         "ZQ::containsAllFlags( staging usage, access )"},
        {"read back a buffer through a buffer that is not staging",
         [&] {
             // The second buffer is larger than the first, so the size check passes and the pool
             // check is the one that fails.
             rc().readbackBuffer(
                 buffer(32, UsageFlags::NONE, BindType::VERTEX_BUFFER, Pool::GPU_READ_ONLY, "gpu"),
                 buffer(64, UsageFlags::NONE, BindType::VERTEX_BUFFER, Pool::GPU_READ_ONLY, "not staging"), {});
         },
         "staging pool == Pool::STAGING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(c.call(), c.text);
    }
}

} // namespace
