/*
 * Implements a render device that draws nothing: capability questions get fixed answers, and the
 * creation, release, update and copy calls leave their arguments alone. The constructor stores one
 * display mode, which later feeds both the device info and the back-buffer description. Two
 * atomics track the set-up, written by selectAdapterOutput and then initAdapterOutput. Submitted
 * work takes a single path, in which submitList walks the list and passes this device to each
 * render callback. Methods that fill a caller's structure assert the pointer first, whereas
 * getReservedSizes skips null outputs.
 */
#include "ari_device_null/interface.hpp"

#include "ari/command_list.hpp"
#include "ari/command_render_callback.hpp"
#include "ari/query.hpp"
#include "ari/texture.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari::device::null {

// The same mode goes into the list and becomes the current one, so the current mode can always be
// found among the listed modes. Change both together.
Interface::Interface() {
    deviceInfo_.adapterOutputIndex_ = 0;
    DisplayMode mode;
    mode.width_ = 1280;
    mode.height_ = 720;
    mode.refreshRate_ = 0;
    mode.format_ = ResourceFormat::A8R8G8B8;
    deviceInfo_.displayModes_.push_back(mode);
    deviceInfo_.currentDisplayMode_ = mode;
}

Interface::~Interface() = default;

// The index is not checked: every value yields the same record.
const DeviceInfo& Interface::getDeviceInfo(uint32_t) const { return deviceInfo_; }

int32_t Interface::getAdapterOutputCount() const { return 1; }

// The single output is the one in use even before it is selected.
int32_t Interface::getSelectedAdapterOutput() const { return 0; }

bool Interface::supportsBackBufferFormat(ResourceFormat, ResourceFormat, bool) const { return true; }

bool Interface::supportsFormat(ResourceFormat, BindType, ResourceType, ResourceFormat) const { return true; }

bool Interface::supportsMultisampling(ResourceFormat, bool, MultisampleType, uint32_t*) const { return true; }

bool Interface::supportsDepthStencilFormat(ResourceFormat, ResourceFormat, ResourceFormat) const { return true; }

Reserved16 Interface::getReservedRecord() const { return {}; }

bool Interface::getAdapterOutputMonitorInfo(uint32_t, MonitorInfo* pMonitorInfo) const {
    ZQ_GUARD;
    RQ_ASSERT(pMonitorInfo);
    *pMonitorInfo = MonitorInfo();
    // The work area equals the monitor area, so no part of the screen counts as taken by desktop
    // bars. The monitor is smaller than the 1280x720 display mode; neither size is derived from
    // the other.
    pMonitorInfo->monitorArea_ = Rect(0, 0, 640, 480);
    pMonitorInfo->workArea_ = Rect(0, 0, 640, 480);
    pMonitorInfo->rotation_ = static_cast<uint32_t>(DisplayRotation::IDENTITY);
    return true;
}

bool Interface::getAdapterOutputMemoryInfo(uint32_t, MemoryInfo* adapterMemoryInfo) const {
    ZQ_GUARD;
    // The check has to come before the assignment below, which writes through the pointer. The
    // caller gets a default-constructed record.
    RQ_ASSERT(adapterMemoryInfo);
    *adapterMemoryInfo = MemoryInfo();
    return true;
}

uint32_t Interface::getReservedValue() const { return 0; }

// The index starts at -1, meaning that nothing is selected; index 0 is already a valid selection,
// hence >= and not >.
bool Interface::isAdapterOutputSelected() const { return selectedAdapterOutput_.load() >= 0; }

bool Interface::isAdapterOutputInitialized() const { return adapterOutputInitialized_.load(); }

OpStatus Interface::getDeviceStatus() const { return OpStatus::OK; }

bool Interface::requiresUnmanagedRecreation() const { return false; }

OpStatus Interface::createVertexDeclaration(VertexDeclaration*) { return OpStatus::OK; }

OpStatus Interface::createBuffer(Buffer*, const InitialData*) { return OpStatus::OK; }

OpStatus Interface::createTexture(Texture*, const TextureContents*) { return OpStatus::OK; }

OpStatus Interface::createMultiSampledRenderTarget(Texture*, bool) { return OpStatus::OK; }

OpStatus Interface::createMultiSampledDepthStencil(Texture*, bool) { return OpStatus::OK; }

OpStatus Interface::createSamplerState(SamplerState*) { return OpStatus::OK; }

OpStatus Interface::createShader(Shader*, const void*, uint64_t) { return OpStatus::OK; }

OpStatus Interface::createQuery(Query*) { return OpStatus::OK; }

OpStatus Interface::createResourceView(ResourceView*) { return OpStatus::OK; }

OpStatus Interface::createGraphicsPipelineState(GraphicsPipelineState*) { return OpStatus::OK; }

OpStatus Interface::createComputePipelineState(ComputePipelineState*) { return OpStatus::OK; }

OpStatus Interface::getReservedSizes(uint64_t, uint64_t* first, uint64_t* second) {
    // The outputs are tested separately, so a caller can ask for just one of them.
    if (first) {
        *first = 8;
    }
    if (second) {
        *second = 0;
    }
    return OpStatus::OK;
}

bool Interface::needsStagingTexture(Pool, UsageFlags) const { return false; }

bool Interface::getReservedFlag() const { return false; }

bool Interface::isQueryTypeSupported(uint32_t) const { return true; }

std::unique_ptr<Texture> Interface::createReservedTexture(uint64_t, uint64_t) { return nullptr; }

void* Interface::getNativeDeviceHandle() { return nullptr; }

// The index is unsigned, so a caller's -1 arrives as 4294967295 and is refused by the same
// comparison.
OpStatus Interface::selectAdapterOutput(uint32_t adapterOutputIndex) {
    // The device has one output: another index is refused and changes nothing.
    if (adapterOutputIndex >= static_cast<uint32_t>(getAdapterOutputCount()))
        return OpStatus::INVALID_ARG;
    // The cast cannot change the value, because the check above lets only 0 through.
    selectedAdapterOutput_.store(static_cast<int32_t>(adapterOutputIndex));
    // A new selection cancels the earlier initialisation, even when the same output is selected
    // again.
    adapterOutputInitialized_.store(false);
    return OpStatus::OK;
}

OpStatus Interface::initAdapterOutput(const PresentParameters&) {
    ZQ_GUARD;
    // Selection has to come first. Without it the index is still -1 and this assertion fails
    // before the flag is set.
    RQ_ASSERT(isAdapterOutputSelected());
    adapterOutputInitialized_.store(true);
    return OpStatus::OK;
}

// Leaves the stored mode and both atomics alone. An initialised output stays initialised, and the
// back buffer is still described as 1280x720 whatever the parameters ask for.
OpStatus Interface::resetDevice(const PresentParameters&) { return OpStatus::OK; }

// Nothing to change: the success that says "false".
OpStatus Interface::changeDisplayMode(const PresentParameters&) { return OpStatus::FALSE_RESULT; }

void Interface::beforePresent() {}

OpStatus Interface::getDeviceState() { return OpStatus::OK; }

void Interface::submitList(const char* label, const CommandList& list, SubmitErrorCallback errorCallback) {
    ZQ_GUARD;
    // Both arguments are checked even for an empty list, so a caller's mistake shows up here as
    // well as on a real device.
    RQ_ASSERT(label);
    RQ_ASSERT(errorCallback);
    for (const Command* command : list) {
        // Other command types are passed over without an error. The type test must precede
        // getTyped, since it establishes that the command really is a CommandRenderCallback.
        if (command->getType() == CommandType::RenderCallback) {
            // The callback receives this device and runs before the next command is looked at, so
            // callbacks keep their order in the list.
            getTyped<CommandRenderCallback>(*command).call(*this);
        }
    }
}

OpStatus Interface::present() { return OpStatus::OK; }

void Interface::onIdle() {}

void Interface::releaseUnmanaged(bool) {}

void Interface::createUnmanaged(bool) {}

void Interface::setCursorPosition(int32_t, int32_t) {}

// The result is true whether the cursor is to be shown or hidden, so it does not reflect an
// earlier state.
bool Interface::showCursor(bool) { return true; }

// Nothing is ever bound.
void Interface::clearBindings() {}

uint32_t Interface::reservedQuery() { return 0; }

// Reports success at once: the staging buffer keeps its contents and the callback is not invoked,
// so code that waits for the callback gets no signal here.
OpStatus Interface::readbackBuffer(Buffer*, Buffer*, uint32_t, uint64_t, BufferReadbackCallback) {
    return OpStatus::OK;
}

OpStatus Interface::getBackBufferDesc(SurfaceDesc* desc) {
    ZQ_GUARD;
    RQ_ASSERT(desc);
    // Taking size and format from the stored mode keeps this in step with getDeviceInfo: 1280 by
    // 720 in A8R8G8B8.
    const DisplayMode& mode = deviceInfo_.currentDisplayMode_;
    *desc = SurfaceDesc();
    desc->format_ = mode.format_;
    desc->type_ = ResourceType::TEXTURE;
    desc->usage_ = UsageFlags::NONE;
    desc->bindType_ = BindType::RENDER_TARGET;
    desc->pool_ = Pool::GPU_READ_WRITE;
    // No multisampling, whatever the presentation parameters asked for, since these are not
    // stored.
    desc->multiSampleType_ = MultisampleType::NONE;
    desc->multiSampleQuality_ = 0;
    desc->width_ = mode.width_;
    desc->height_ = mode.height_;
    // A two-dimensional surface is one layer deep; 0 would describe an empty one.
    desc->depth_ = 1;
    return OpStatus::OK;
}

// Leaves the texture as the caller made it; getBackBufferDesc is the place to learn the size and
// format.
OpStatus Interface::createBackBufferTexture(Texture*) { return OpStatus::OK; }

OpStatus Interface::updateTexture(const TextureSubResource&, const Box*, TextureUpdateCallback) { return OpStatus::OK; }

OpStatus Interface::readbackTexture(const TextureSubResource&, const TextureSubResource&, uint32_t,
                                    TextureReadbackCallback) {
    return OpStatus::OK;
}

OpStatus Interface::copyTextureRegion(const TextureSubResource&, const Box*, const TextureSubResource&, int32_t,
                                      int32_t, int32_t) {
    return OpStatus::OK;
}

void Interface::reservedCall2() {}

void Interface::reservedCall3() {}

// Every query is ready at once; the first word carries the query's user data back.
OpStatus Interface::getQueryResult(Query* query, QueryResult* result, bool) {
    ZQ_GUARD;
    // Both pointers are needed: the query is read for its user data and the result is written.
    RQ_ASSERT(query && result);
    // The value lets a caller match the result to its query. The other two fields are set to 0, so
    // nothing from an earlier use of the structure remains in them.
    result->word_ = query->getUserData();
    result->state_ = 0;
    result->value_ = 0;
    return OpStatus::OK;
}

// The empty bodies from here on match creation calls that allocate nothing, so releasing an object
// twice or in any order has no effect on the device.
void Interface::releaseComputePipelineState(ComputePipelineState*) {}

void Interface::releaseGraphicsPipelineState(GraphicsPipelineState*) {}

void Interface::releaseResourceView(ResourceView*) {}

void Interface::releaseQuery(Query*) {}

void Interface::releaseShader(Shader*) {}

void Interface::releaseSamplerState(SamplerState*) {}

void Interface::releaseVertexDeclaration(VertexDeclaration*) {}

void Interface::releaseBuffer(Buffer*) {}

void Interface::releaseTexture(Texture*) {}

void* Interface::getNativePointer(Resource*) { return nullptr; }

} // namespace ari::device::null
