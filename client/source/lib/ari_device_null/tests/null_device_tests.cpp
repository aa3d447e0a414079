/*
 * Exercises a device that runs nothing of a command list but its render callbacks and gives fixed
 * answers to queries about its output. The output moves from unselected to selected to
 * initialised, and the first case walks those states in order. The callback case records what ran
 * through a call log and a device pointer at file scope, because the callback is a plain function
 * that captures nothing. The death tests break a precondition and match text from the assertion it
 * raises.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ari/command_clear.hpp"
#include "ari/command_render_callback.hpp"
#include "ari/query.hpp"
#include "ari_device_null/interface.hpp"
#include "command_test_support.hpp"
#include "fatal_test_support.hpp"

namespace {

using ari::OpStatus;
using NullDevice = ari::device::null::Interface;

TEST(NullDevice, SelectThenInitialiseTheOutput) {
    NullDevice device;
    // The single output counts as the selected one before anything is selected.
    EXPECT_EQ(device.getAdapterOutputCount(), 1);
    // Index 0 is answered even while nothing is selected, so the index alone does not tell whether
    // a selection was made; isAdapterOutputSelected does.
    EXPECT_EQ(device.getSelectedAdapterOutput(), 0);
    EXPECT_FALSE(device.isAdapterOutputSelected());
    EXPECT_FALSE(device.isAdapterOutputInitialized());

    EXPECT_EQ(device.selectAdapterOutput(0), OpStatus::OK);
    EXPECT_TRUE(device.isAdapterOutputSelected());
    EXPECT_FALSE(device.isAdapterOutputInitialized());
    EXPECT_EQ(device.initAdapterOutput(ari::device::PresentParameters()), OpStatus::OK);
    EXPECT_TRUE(device.isAdapterOutputInitialized());

    // The device has one output: another index is refused and changes nothing.
    EXPECT_EQ(device.selectAdapterOutput(1), OpStatus::INVALID_ARG);
    // Read as a signed 32-bit number this index would be -1, which a plain "less than 1" test
    // would let through.
    EXPECT_EQ(device.selectAdapterOutput(0xFFFFFFFF), OpStatus::INVALID_ARG);
    EXPECT_TRUE(device.isAdapterOutputInitialized());

    // Selecting again goes back to selected, not initialised.
    EXPECT_EQ(device.selectAdapterOutput(0), OpStatus::OK);
    EXPECT_TRUE(device.isAdapterOutputSelected());
    EXPECT_FALSE(device.isAdapterOutputInitialized());
    // Initialised again, so that the reset, mode change and present below run on a ready output.
    EXPECT_EQ(device.initAdapterOutput(ari::device::PresentParameters()), OpStatus::OK);

    // Resets, mode changes and presents succeed; a mode change says there was nothing to do.
    EXPECT_EQ(device.resetDevice(ari::device::PresentParameters()), OpStatus::OK);
    EXPECT_EQ(device.changeDisplayMode(ari::device::PresentParameters()), OpStatus::FALSE_RESULT);
    // FALSE_RESULT counts as success: callers that test with ari::success carry on, while a
    // comparison with OK would not hold.
    EXPECT_TRUE(ari::success(device.changeDisplayMode(ari::device::PresentParameters())));
    EXPECT_EQ(device.present(), OpStatus::OK);
    EXPECT_EQ(device.getDeviceState(), OpStatus::OK);
    EXPECT_EQ(device.getDeviceStatus(), OpStatus::OK);
}

// The expected text is that of the asserted condition, so rewording the condition in the device
// breaks this test.
TEST(NullDeviceDeathTest, InitialisingBeforeSelectingIsFatal) {
    EXPECT_FATAL_ASSERTION(
        {
            NullDevice device;
            device.initAdapterOutput(ari::device::PresentParameters());
        },
        "isAdapterOutputSelected()");
}

// The log outlives a single test, so a test clears it before it submits a list.
std::vector<int>& callOrder() {
    static std::vector<int> order;
    return order;
}

// Compared by address only: the device lives on a test's stack and is gone once that test returns.
const ari::device::Interface* s_seenDevice = nullptr;

// Reads the payload back as the int that callbackData stored; the two types have to stay the same.
ari::CommandRenderCallbackStateFlags recordCall(ari::device::Interface& device, const ari::CommandCallbackData& data) {
    s_seenDevice = &device;
    callOrder().push_back(data.get<int>());
    return ari::CommandRenderCallbackStateFlags::NONE;
}

// Turns an error reported during submission into a test failure, which is how the submissions
// below are checked for errors.
void failOnError(OpStatus, const char* text, const ari::Command*) { ADD_FAILURE() << "error reported: " << text; }

// A list with a clear, a draw and two render callbacks: only the callbacks run, in recording order,
// and they get the device that runs the list.
TEST(NullDevice, SubmitListRunsOnlyTheCallbacksInOrder) {
    ari_test::DrawFixture f;
    // The number goes into memory taken from the list, because the callback runs later, at
    // submission, when a local of this lambda would be gone.
    auto callbackData = [&](int value) {
        ZQ::BufferPtr<int> data = f.list.allocateTyped<int>(1);
        data[0] = value;
        return ZQ::BufferPtr<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), sizeof(int));
    };
    // This callback is recorded without a frame buffer and the later one with one; both have to
    // run.
    f.list.emplace_back<ari::CommandRenderCallback>(recordCall, callbackData(1), nullptr,
                                                    ari::CommandRenderCallbackRawDeviceAccess::NO);
    // The clear and the draw stand between the callbacks, so the device must step over other
    // commands to reach the second.
    f.list.emplace_back<ari::CommandClearRenderTarget>(f.rtv, 0xFF000000u);
    f.recordIndexed();
    f.list.emplace_back<ari::CommandRenderCallback>(recordCall, callbackData(2), &f.frameBuffer,
                                                    ari::CommandRenderCallbackRawDeviceAccess::NO);

    NullDevice device;
    callOrder().clear();
    device.submitList("frame", f.list, failOnError);
    EXPECT_EQ(callOrder(), (std::vector<int>{1, 2}));
    EXPECT_EQ(s_seenDevice, &device);

    // An empty list runs nothing.
    callOrder().clear();
    device.submitList("empty", ari::CommandList(1, 0), failOnError);
    EXPECT_TRUE(callOrder().empty());
}

// Each block leaves the other argument valid, so that the assertion can come only from the null
// one.
TEST(NullDeviceDeathTest, SubmitListNeedsALabelAndAnErrorCallback) {
    EXPECT_FATAL_ASSERTION(
        {
            NullDevice device;
            device.submitList(nullptr, ari::CommandList(1, 0), failOnError);
        },
        "label");
    EXPECT_FATAL_ASSERTION(
        {
            NullDevice device;
            device.submitList("frame", ari::CommandList(1, 0), nullptr);
        },
        "errorCallback");
}

TEST(NullDevice, ReportsItsOutputAndBackBuffer) {
    NullDevice device;
    // Kept as a reference, since the next check compares the addresses of the records and not
    // their contents.
    const ari::device::DeviceInfo& info = device.getDeviceInfo(0);
    EXPECT_EQ(&device.getDeviceInfo(7), &info); // one record for any index
    EXPECT_EQ(info.adapterOutputIndex_, 0);
    ASSERT_EQ(info.displayModes_.size(), 1u);
    EXPECT_EQ(info.displayModes_[0].width_, 1280u);
    EXPECT_EQ(info.displayModes_[0].height_, 720u);
    EXPECT_EQ(info.displayModes_[0].refreshRate_, 0u);
    EXPECT_EQ(info.displayModes_[0].format_, ari::ResourceFormat::A8R8G8B8);
    EXPECT_EQ(info.currentDisplayMode_, info.displayModes_[0]);
    EXPECT_EQ(info.caps_, ari::device::DeviceCaps());

    ari::SurfaceDesc desc;
    // A value other than the expected 1, so the comparison below fails unless the device writes
    // the depth itself.
    desc.depth_ = 99;
    EXPECT_EQ(device.getBackBufferDesc(&desc), OpStatus::OK);
    ari::SurfaceDesc expected;
    expected.format_ = ari::ResourceFormat::A8R8G8B8;
    expected.type_ = ari::ResourceType::TEXTURE;
    expected.bindType_ = ari::BindType::RENDER_TARGET;
    expected.pool_ = ari::Pool::GPU_READ_WRITE;
    expected.width_ = 1280;
    expected.height_ = 720;
    expected.depth_ = 1;
    EXPECT_EQ(desc, expected);

    ari::device::MonitorInfo monitor;
    // The stale name and handle must come back empty and zero: the device overwrites the caller's
    // record and does not merely add to it.
    monitor.name_ = u"stale";
    monitor.handle_ = 5;
    EXPECT_TRUE(device.getAdapterOutputMonitorInfo(0, &monitor));
    // The monitor's 640 by 480 is independent of the 1280 by 720 display mode and back buffer.
    EXPECT_EQ(monitor.monitorArea_, ari::Rect(0, 0, 640, 480));
    EXPECT_EQ(monitor.workArea_, ari::Rect(0, 0, 640, 480));
    // The unrotated value is 1 and not 0, as the name lookup below shows.
    EXPECT_EQ(monitor.rotation_, 1u);
    EXPECT_STREQ(ari::device::getDisplayRotationName(monitor.rotation_), "Identity");
    EXPECT_EQ(monitor.flags_, 0u);
    EXPECT_TRUE(monitor.name_.empty());
    EXPECT_EQ(monitor.handle_, 0u);

    // Starts with non-zero numbers, so that equality with a fresh record proves they were
    // overwritten.
    ari::device::MemoryInfo memory{1, 2, 3};
    EXPECT_TRUE(device.getAdapterOutputMemoryInfo(0, &memory));
    EXPECT_EQ(memory, ari::device::MemoryInfo());
}

// A null destination is an assertion failure and not a false result.
TEST(NullDeviceDeathTest, OutputRecordsNeedADestination) {
    EXPECT_FATAL_ASSERTION(NullDevice().getAdapterOutputMonitorInfo(0, nullptr), "pMonitorInfo");
    EXPECT_FATAL_ASSERTION(NullDevice().getAdapterOutputMemoryInfo(0, nullptr), "adapterMemoryInfo");
}

// Through the free-thread face: every support query is yes, every creation succeeds and leaves the
// resource without back-end data; queries are ready at once.
TEST(NullDevice, AcceptsEveryQueryAndCreation) {
    NullDevice device;
    ari::device::FreeThreadInterface& freeThread = device;
    const auto fmt = ari::ResourceFormat::A8R8G8B8;
    EXPECT_TRUE(freeThread.supportsBackBufferFormat(fmt, fmt, true));
    EXPECT_TRUE(freeThread.supportsFormat(fmt, ari::BindType::RENDER_TARGET, ari::ResourceType::TEXTURE, fmt));
    // A caller has to give this a value beforehand, because a yes from the query does not mean
    // that the count was filled in.
    uint32_t qualityLevels = 42;
    EXPECT_TRUE(freeThread.supportsMultisampling(fmt, false, static_cast<ari::MultisampleType>(4), &qualityLevels));
    EXPECT_EQ(qualityLevels, 42u); // left untouched
    EXPECT_TRUE(freeThread.supportsDepthStencilFormat(fmt, fmt, ari::ResourceFormat::D24S8));
    EXPECT_TRUE(freeThread.isQueryTypeSupported(3));
    // These two ask whether extra work is needed, so here the undemanding answer is no.
    EXPECT_FALSE(freeThread.needsStagingTexture(ari::Pool::STAGING, ari::UsageFlags::CPU_READ));
    EXPECT_FALSE(freeThread.requiresUnmanagedRecreation());
    EXPECT_EQ(freeThread.getReservedRecord().first_, 0u);
    EXPECT_EQ(freeThread.getReservedRecord().second_, 0u);
    // The starting values 0 and 9 differ from the expected 8 and 0, so both outputs must really be
    // written.
    uint64_t first = 0;
    uint64_t second = 9;
    EXPECT_EQ(freeThread.getReservedSizes(1, &first, &second), OpStatus::OK);
    EXPECT_EQ(first, 8u);
    EXPECT_EQ(second, 0u);
    // This creation hands back the texture itself and not a status, and the answer is null.
    EXPECT_EQ(freeThread.createReservedTexture(1, 2), nullptr);

    ari::Query query(77, 0, "occlusion");
    EXPECT_EQ(freeThread.createQuery(&query), OpStatus::OK);
    EXPECT_TRUE(query.hasNullPrivateData());
    ari::device::QueryResult result; // (0, 1, 0): not ready, as the renderer starts it
    EXPECT_EQ(device.getQueryResult(&query, &result, true), OpStatus::OK);
    // The 77 given to the query's constructor comes back in the result, which ties the result to
    // its query.
    EXPECT_EQ(result.word_, 77u);
    EXPECT_EQ(result.state_, 0u);
    EXPECT_EQ(result.value_, 0u);
    // Releasing has to cope with a query that never got back-end data.
    device.releaseQuery(&query);

    EXPECT_EQ(device.getNativeDeviceHandle(), nullptr);
    EXPECT_EQ(device.getNativePointer(&query), nullptr);
    EXPECT_TRUE(device.showCursor(false));
}

// Devices are owned and deleted through the device interface.
TEST(NullDevice, DeletedThroughTheInterface) {
    // Deleting through a base pointer needs a virtual destructor in the interface; reset() below
    // runs that path.
    std::unique_ptr<ari::device::Interface> device = std::make_unique<NullDevice>();
    EXPECT_EQ(device->getDeviceInfo(0).displayModes_.size(), 1u);
    device.reset();
}

} // namespace
