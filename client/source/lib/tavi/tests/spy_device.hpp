// Test support: a scriptable device behind the init job's factory hook. It is the null device,
// and besides it records the labels it was given and the threads it ran on, records its
// creations, releases and submissions in one ordered event list, can report an error while
// processing a list, can refuse creations, can report itself lost, can be told that a reset needs
// every unmanaged object re-created or that textures need two-step initial data, and can hold a
// submission back until the test lets it go. SpyDeviceFactory puts it in place for its lifetime;
// creation can be made to fail.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../src/device/device_factory.hpp"
#include "ari/buffer.hpp"
#include "ari/command_list.hpp"
#include "ari/resource.hpp"
#include "ari/texture.hpp"
#include "ari/texture_contents.hpp"
#include "ari_device_null/interface.hpp"
#include "cstdrq/concurrency/thread.hpp"

struct SpyDeviceScript {
    // Reported through the error callback for every list submitted, with the list's first
    // command.
    std::optional<ari::OpStatus> submitError;
    bool requiresFullRecreation = false;
    // Runs at the start of every submission (for instance to hold it back).
    std::function<void()> beforeSubmit;
    // What every create operation answers.
    std::atomic<ari::OpStatus> createStatus{ari::OpStatus::OK};
    // What the device status queries (free-thread and after present) answer; negative is lost.
    std::atomic<ari::OpStatus> deviceStatus{ari::OpStatus::OK};
    // The device reports a loss even after it was made again (a device lost twice in a row).
    std::atomic<bool> lostAgain{false};
    // Queries stay "not ready yet" for ever.
    std::atomic<bool> queriesNeverReady{false};
    // Adjusts every query answer after the rest of the script (for instance to give values, or to
    // keep a query not ready for a number of polls).
    std::function<void(const ari::Query*, ari::device::QueryResult&)> queryAnswer;
    // Runs when the device presents (for instance to see which thread presents).
    std::function<void()> onPresent;
    // What the back buffer's texture creation answers (apart from `createStatus`).
    std::atomic<ari::OpStatus> backBufferStatus{ari::OpStatus::OK};
    // What the question for the back buffer's description answers.
    std::atomic<ari::OpStatus> backBufferDescStatus{ari::OpStatus::OK};
    // Runs at the start of every texture creation, on the creating thread (for instance to hold a
    // load back at a known point); set while no other thread creates textures.
    std::function<void()> onCreateTexture;
    // Runs at the start of every creation, with what is created ("Shader", "Buffer with data", ...),
    // on the creating thread; set while no other thread creates anything.
    std::function<void(const std::string&)> onCreate;
    // Runs at the start of every buffer creation, on the creating thread, before the creation
    // reads `createStatus`; set while no other thread creates buffers.
    std::function<void()> onCreateBuffer;
    // The device record asks for GPU textures to be filled through a staging resource.
    std::atomic<bool> twoStepTextureInitialData{false};
    // Answered for every adapter output in place of the null device's record.
    std::optional<ari::device::DeviceInfo> deviceInfo;
    // The number of adapter outputs in place of the null device's one.
    std::optional<int32_t> adapterOutputCount;
    // Answered by selecting and by initialising an adapter output in place of OK.
    ari::OpStatus selectStatus = ari::OpStatus::OK;
    ari::OpStatus initOutputStatus = ari::OpStatus::OK;
    // The number of coming output initialisations that fail (FAIL) before they succeed again.
    mutable std::atomic<int> failingInitOutputs{0};
    // The memory the outputs report in place of the null device's zeros.
    std::optional<ari::device::MemoryInfo> memoryInfo;
    // One record per adapter output (by index), in place of `deviceInfo` and the null device's.
    std::vector<ari::device::DeviceInfo> outputInfos;
    // One monitor per adapter output; an output past the list cannot be described.
    std::optional<std::vector<ari::device::MonitorInfo>> monitors;
    // Answered by resets in turn; OK once the list is used up.
    std::vector<ari::OpStatus> resetStatuses;
    // Runs after every reset has chosen its answer (for instance to lose the device there).
    std::function<void()> onReset;
    // A reset that fails leaves the device without its output, as a re-creation that fails does.
    std::atomic<bool> failedResetDropsOutput{false};
    // What a display-mode change answers.
    ari::OpStatus displayModeStatus = ari::OpStatus::FALSE_RESULT;
    // The depth formats the device supports (for depth-stencil binding and as a match of any
    // render-target format); every format when not given.
    std::optional<std::vector<ari::ResourceFormat>> depthFormats;
    // The device reads no DEPTH_INTZ texture in shaders.
    std::atomic<bool> depthIntzUnreadable{false};
    // Whether A8R8G8B8 back buffers are supported.
    bool supportsA8R8G8B8BackBuffer = true;
    // What the device answers when asked whether it supports a multisample type.
    std::atomic<bool> multisamplingSupported{true};
    // Whether CPU access to a texture needs a staging copy.
    std::atomic<bool> needsStagingTexture{false};
    // What a texture read-back hands its callback: the texels and their row pitch.
    std::vector<uint8_t> readbackTexels;
    uint64_t readbackRowPitch = 0;
    // What a texture update answers.
    std::atomic<ari::OpStatus> updateTextureStatus{ari::OpStatus::OK};
    // What the device gives as the native object of every resource.
    void* nativePointer = nullptr;
};

struct SpyDeviceRecord {
    std::mutex mutex;
    std::vector<std::string> labels;
    std::atomic<int> idleCalls{0};
    std::atomic<int> clearBindingsCalls{0};
    std::atomic<uint32_t> destroyedOnThread{0};
    // "create <operation>", "release <resource type>", "submit <label>", in order.
    std::vector<std::string> events;
    std::atomic<int> queryResultCalls{0};
    // The threads that released device objects.
    std::vector<uint32_t> releaseThreads;
    // The 64 bytes a texture update's callback wrote into its locked box (row pitch 16).
    std::vector<uint8_t> updatedTexels;
    // How many initial bytes of textures the device read, and their sum.
    uint64_t textureBytesRead = 0;
    uint64_t textureByteSum = 0;
    // The initial bytes of every live buffer created with data.
    std::map<const ari::Buffer*, std::string> bufferContents;

    // The initial bytes of `buffer`; none when it was created without data or is gone.
    std::optional<std::string> contentsOf(const ari::Buffer* buffer) {
        std::lock_guard lock(mutex);
        const auto it = bufferContents.find(buffer);
        return it == bufferContents.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    std::vector<std::string> submittedLabels() {
        std::lock_guard lock(mutex);
        return labels;
    }
    std::vector<std::string> recordedEvents() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<std::string> eventsStartingWith(std::string_view prefix) {
        std::vector<std::string> found;
        for (const std::string& event : recordedEvents()) {
            if (event.starts_with(prefix)) {
                found.push_back(event);
            }
        }
        return found;
    }
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    void clearEvents() {
        std::lock_guard lock(mutex);
        events.clear();
    }
};

class SpyDevice final : public ari::device::null::Interface {
public:
    SpyDevice(const SpyDeviceScript& script, SpyDeviceRecord& record) : script_(script), record_(record) {}
    ~SpyDevice() override { record_.destroyedOnThread = core::threading::getCurrentThreadId(); }

    void submitList(const char* label, const ari::CommandList& list,
                    ari::device::SubmitErrorCallback errorCallback) override {
        {
            std::lock_guard lock(record_.mutex);
            record_.labels.emplace_back(label);
            record_.events.push_back(std::string("submit ") + label);
        }
        if (script_.beforeSubmit) {
            script_.beforeSubmit();
        }
        if (script_.submitError) {
            errorCallback(*script_.submitError, "spy device error", list.empty() ? nullptr : list.front());
        }
        Interface::submitList(label, list, errorCallback);
    }

    bool requiresUnmanagedRecreation() const override { return script_.requiresFullRecreation; }

    // The present job's calls, recorded as events.
    void setCursorPosition(int32_t x, int32_t y) override {
        record_.add("setCursorPosition " + std::to_string(x) + " " + std::to_string(y));
    }
    bool showCursor(bool show) override {
        record_.add(std::string("showCursor ") + (show ? "1" : "0"));
        return true;
    }
    void beforePresent() override { record_.add("beforePresent"); }
    ari::OpStatus present() override {
        record_.add("present");
        if (script_.onPresent) {
            script_.onPresent();
        }
        return ari::OpStatus::OK;
    }
    ari::OpStatus getQueryResult(ari::Query* query, ari::device::QueryResult* result, bool flush) override {
        ++record_.queryResultCalls;
        const ari::OpStatus status = Interface::getQueryResult(query, result, flush);
        if (script_.queriesNeverReady) {
            result->state_ = 1;
        }
        if (script_.queryAnswer) {
            script_.queryAnswer(query, *result);
        }
        return status;
    }

    ari::OpStatus createBackBufferTexture(ari::Texture* texture) override {
        const ari::OpStatus status = script_.backBufferStatus;
        return ari::success(status) ? Interface::createBackBufferTexture(texture) : status;
    }

    int32_t getAdapterOutputCount() const override {
        return script_.adapterOutputCount.value_or(Interface::getAdapterOutputCount());
    }
    // The back buffer has the size the last presentation parameters asked for, else that of the
    // scripted record's current display mode.
    ari::OpStatus getBackBufferDesc(ari::SurfaceDesc* desc) override {
        if (const ari::OpStatus refused = script_.backBufferDescStatus; !ari::success(refused)) {
            return refused;
        }
        const ari::OpStatus status = Interface::getBackBufferDesc(desc);
        if (presentWidth_ != 0 && presentHeight_ != 0) {
            desc->width_ = presentWidth_;
            desc->height_ = presentHeight_;
        } else if (!script_.outputInfos.empty() || script_.deviceInfo) {
            const ari::device::DisplayMode mode =
                getDeviceInfo(static_cast<uint32_t>(getSelectedAdapterOutput())).currentDisplayMode_;
            desc->width_ = mode.width_;
            desc->height_ = mode.height_;
        }
        return status;
    }
    ari::OpStatus selectAdapterOutput(uint32_t adapterOutputIndex) override {
        return ari::success(script_.selectStatus) ? Interface::selectAdapterOutput(adapterOutputIndex)
                                                  : script_.selectStatus;
    }
    ari::OpStatus initAdapterOutput(const ari::device::PresentParameters& presentParameters) override {
        record_.add("initAdapterOutput");
        presentWidth_ = presentParameters.backBufferWidth_;
        presentHeight_ = presentParameters.backBufferHeight_;
        if (!ari::success(script_.initOutputStatus)) {
            return script_.initOutputStatus;
        }
        if (script_.failingInitOutputs.load() > 0) {
            --script_.failingInitOutputs;
            return ari::OpStatus::FAIL;
        }
        // A device made again is no longer lost.
        if (static_cast<int32_t>(script_.deviceStatus.load()) < 0) {
            recreated_ = true;
        }
        return Interface::initAdapterOutput(presentParameters);
    }
    ari::OpStatus resetDevice(const ari::device::PresentParameters& presentParameters) override {
        const size_t call = resets_++;
        const ari::OpStatus status =
            call < script_.resetStatuses.size() ? script_.resetStatuses[call] : ari::OpStatus::OK;
        record_.add(std::string("reset ") + (presentParameters.windowed_ ? "windowed" : "exclusive"));
        if (ari::success(status)) {
            presentWidth_ = presentParameters.backBufferWidth_;
            presentHeight_ = presentParameters.backBufferHeight_;
        } else if (script_.failedResetDropsOutput.load()) {
            // Selecting the output again leaves it selected but not initialised.
            Interface::selectAdapterOutput(static_cast<uint32_t>(getSelectedAdapterOutput()));
        }
        if (script_.onReset) {
            script_.onReset();
        }
        return status;
    }
    ari::OpStatus changeDisplayMode(const ari::device::PresentParameters&) override {
        record_.add("changeDisplayMode");
        return script_.displayModeStatus;
    }
    bool getAdapterOutputMonitorInfo(uint32_t adapterOutputIndex, ari::device::MonitorInfo* info) const override {
        if (!script_.monitors) {
            return Interface::getAdapterOutputMonitorInfo(adapterOutputIndex, info);
        }
        if (adapterOutputIndex >= script_.monitors->size()) {
            return false;
        }
        *info = (*script_.monitors)[adapterOutputIndex];
        return true;
    }
    bool supportsFormat(ari::ResourceFormat adapterFormat, ari::BindType bindTypes, ari::ResourceType type,
                        ari::ResourceFormat format) const override {
        if (script_.depthFormats && bindTypes == ari::BindType::DEPTH_STENCIL) {
            return supportsDepth(format);
        }
        if (script_.depthIntzUnreadable && format == ari::ResourceFormat::DEPTH_INTZ &&
            bindTypes == ari::BindType::SHADER_RESOURCE) {
            return false;
        }
        return Interface::supportsFormat(adapterFormat, bindTypes, type, format);
    }
    bool supportsDepthStencilFormat(ari::ResourceFormat, ari::ResourceFormat,
                                    ari::ResourceFormat format) const override {
        return !script_.depthFormats || supportsDepth(format);
    }
    bool supportsBackBufferFormat(ari::ResourceFormat, ari::ResourceFormat backBufferFormat, bool) const override {
        return backBufferFormat != ari::ResourceFormat::A8R8G8B8 || script_.supportsA8R8G8B8BackBuffer;
    }

    void onIdle() override { ++record_.idleCalls; }
    void clearBindings() override { ++record_.clearBindingsCalls; }
    bool getAdapterOutputMemoryInfo(uint32_t adapterOutputIndex, ari::device::MemoryInfo* info) const override {
        if (!script_.memoryInfo) {
            return Interface::getAdapterOutputMemoryInfo(adapterOutputIndex, info);
        }
        *info = *script_.memoryInfo;
        return true;
    }

    const ari::device::DeviceInfo& getDeviceInfo(uint32_t adapterOutputIndex) const override {
        // One record per calling thread: a caller reads the returned record after the lock is let
        // go, while another thread may be asking too.
        thread_local ari::device::DeviceInfo info;
        std::lock_guard lock(infoMutex_);
        if (adapterOutputIndex < script_.outputInfos.size()) {
            info = script_.outputInfos[adapterOutputIndex];
        } else {
            info = script_.deviceInfo ? *script_.deviceInfo : Interface::getDeviceInfo(adapterOutputIndex);
        }
        info.gpuTexturesNeedStagingInitialData_ = script_.twoStepTextureInitialData;
        return info;
    }
    bool supportsMultisampling(ari::ResourceFormat, bool, ari::MultisampleType, uint32_t*) const override {
        return script_.multisamplingSupported;
    }
    ari::OpStatus readbackTexture(const ari::TextureSubResource& source, const ari::TextureSubResource& staging,
                                  uint32_t, ari::device::TextureReadbackCallback callback) override {
        record_.add("readbackTexture " + std::to_string(source.getMipLevel()) + " to " +
                    std::to_string(staging.getMipLevel()));
        if (callback != nullptr) {
            std::vector<uint8_t> texels = script_.readbackTexels;
            ari::LockedTextureBox box;
            box.data_ = texels.data();
            box.dataSize_ = texels.size();
            box.rowPitch_ = script_.readbackRowPitch;
            box.slicePitch_ = texels.size();
            callback(staging.valid() ? staging : source, box);
        }
        return ari::OpStatus::OK;
    }
    // Hands the callback the buffer's size in bytes of 0x5A.
    ari::OpStatus readbackBuffer(ari::Buffer* buffer, ari::Buffer* staging, uint32_t, uint64_t sizeInBytes,
                                 ari::device::BufferReadbackCallback callback) override {
        record_.add("readbackBuffer " + std::to_string(sizeInBytes) + (staging != nullptr ? " through staging" : ""));
        if (callback != nullptr) {
            const std::vector<uint8_t> bytes(static_cast<size_t>(sizeInBytes), 0x5A);
            callback(*buffer, bytes.data());
        }
        return ari::OpStatus::OK;
    }
    // Locks 64 bytes (row pitch 16) for the callback and keeps what it wrote.
    ari::OpStatus updateTexture(const ari::TextureSubResource& subResource, const ari::Box* box,
                                ari::device::TextureUpdateCallback callback) override {
        std::string event = "updateTexture level " + std::to_string(subResource.getMipLevel());
        if (box != nullptr) {
            event += " box " + std::to_string(box->left_) + " " + std::to_string(box->top_) + " " +
                     std::to_string(box->front_) + " " + std::to_string(box->right_) + " " +
                     std::to_string(box->bottom_) + " " + std::to_string(box->back_);
        }
        record_.add(event);
        const ari::OpStatus status = script_.updateTextureStatus;
        if (!ari::success(status)) {
            return status;
        }
        std::vector<uint8_t> texels(64, 0);
        ari::LockedTextureBox locked;
        locked.data_ = texels.data();
        locked.dataSize_ = texels.size();
        locked.rowPitch_ = 16;
        locked.slicePitch_ = texels.size();
        callback(subResource, locked);
        std::lock_guard lock(record_.mutex);
        record_.updatedTexels = texels;
        return status;
    }
    ari::OpStatus copyTextureRegion(const ari::TextureSubResource& staging, const ari::Box* box,
                                    const ari::TextureSubResource& destination, int32_t x, int32_t y,
                                    int32_t z) override {
        record_.add("copyTextureRegion level " + std::to_string(staging.getMipLevel()) +
                    (box != nullptr ? " box" : " whole") + " to level " + std::to_string(destination.getMipLevel()) +
                    " at " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
        return ari::OpStatus::OK;
    }
    void* getNativePointer(ari::Resource*) override { return script_.nativePointer; }
    bool needsStagingTexture(ari::Pool, ari::UsageFlags) const override { return script_.needsStagingTexture; }
    ari::OpStatus getDeviceStatus() const override {
        if (script_.lostAgain.load()) {
            return ari::OpStatus::FAIL;
        }
        return recreated_ ? ari::OpStatus::OK : script_.deviceStatus.load();
    }
    ari::OpStatus getDeviceState() override { return getDeviceStatus(); }

    ari::OpStatus createVertexDeclaration(ari::VertexDeclaration*) override { return created("VertexDeclaration"); }
    ari::OpStatus createBuffer(ari::Buffer* buffer, const ari::device::InitialData* data) override {
        if (script_.onCreateBuffer) {
            script_.onCreateBuffer();
        }
        if (data != nullptr && ari::success(script_.createStatus.load())) {
            std::lock_guard lock(record_.mutex);
            record_.bufferContents[buffer] =
                std::string(static_cast<const char*>(data->data_), static_cast<size_t>(data->dataSize_));
        }
        return created(data != nullptr ? "Buffer with data" : "Buffer");
    }
    // Reads every byte the contents say a device may read, as a device uploading them does: each
    // row of each slice of each record, at the record's pitches.
    ari::OpStatus createTexture(ari::Texture* texture, const ari::TextureContents* contents) override {
        if (script_.onCreateTexture) {
            script_.onCreateTexture();
        }
        if (contents != nullptr) {
            uint64_t sum = 0;
            uint64_t bytes = 0;
            for (uint32_t set = 0; set < texture->getNumSets(); ++set) {
                for (uint32_t level = 0; level < texture->getLevelCount(); ++level) {
                    const ari::device::InitialData& record = contents->record(level, set);
                    const ari::SurfaceInfo info = ari::getSurfaceInfo(texture->getLevelDesc(level));
                    const auto* base = static_cast<const volatile uint8_t*>(record.data_);
                    for (uint32_t slice = 0; slice < std::max(info.numSlices_, 1u); ++slice) {
                        for (uint32_t row = 0; row < info.numRows_; ++row) {
                            for (uint32_t byte = 0; byte < info.numBytesPerRow_; ++byte) {
                                sum += base[slice * record.slicePitch_ + row * record.rowPitch_ + byte];
                            }
                            bytes += info.numBytesPerRow_;
                        }
                    }
                }
            }
            std::lock_guard lock(record_.mutex);
            record_.textureBytesRead += bytes;
            record_.textureByteSum += sum;
        }
        return created(contents != nullptr ? "Texture with data" : "Texture");
    }
    ari::OpStatus createMultiSampledRenderTarget(ari::Texture*, bool) override {
        return created("MultiSampledRenderTarget");
    }
    ari::OpStatus createMultiSampledDepthStencil(ari::Texture*, bool) override {
        return created("MultiSampledDepthStencil");
    }
    ari::OpStatus createSamplerState(ari::SamplerState*) override { return created("SamplerState"); }
    ari::OpStatus createShader(ari::Shader*, const void*, uint64_t) override { return created("Shader"); }
    ari::OpStatus createQuery(ari::Query*) override { return created("Query"); }
    ari::OpStatus createResourceView(ari::ResourceView*) override { return created("ResourceView"); }
    ari::OpStatus createGraphicsPipelineState(ari::GraphicsPipelineState*) override {
        return created("GraphicsPipelineState");
    }
    ari::OpStatus createComputePipelineState(ari::ComputePipelineState*) override {
        return created("ComputePipelineState");
    }

    void releaseComputePipelineState(ari::ComputePipelineState* r) override { released("ComputePipelineState", r); }
    void releaseGraphicsPipelineState(ari::GraphicsPipelineState* r) override { released("GraphicsPipelineState", r); }
    void releaseResourceView(ari::ResourceView* r) override { released("ResourceView", r); }
    void releaseQuery(ari::Query* r) override { released("Query", r); }
    void releaseShader(ari::Shader* r) override { released("Shader", r); }
    void releaseSamplerState(ari::SamplerState* r) override { released("SamplerState", r); }
    void releaseVertexDeclaration(ari::VertexDeclaration* r) override { released("VertexDeclaration", r); }
    void releaseBuffer(ari::Buffer* r) override {
        {
            std::lock_guard lock(record_.mutex);
            record_.bufferContents.erase(r);
        }
        released("Buffer", r);
    }
    void releaseTexture(ari::Texture* r) override { released("Texture", r); }

private:
    ari::OpStatus created(const char* what) {
        if (script_.onCreate) {
            script_.onCreate(what);
        }
        record_.add(std::string("create ") + what);
        return script_.createStatus;
    }
    void released(const char* what, const void*) {
        std::lock_guard lock(record_.mutex);
        record_.events.push_back(std::string("release ") + what);
        record_.releaseThreads.push_back(core::threading::getCurrentThreadId());
    }

    bool supportsDepth(ari::ResourceFormat format) const {
        for (const ari::ResourceFormat supported : *script_.depthFormats) {
            if (supported == format) {
                return true;
            }
        }
        return false;
    }

    const SpyDeviceScript& script_;
    SpyDeviceRecord& record_;
    std::atomic<bool> recreated_{false};
    std::atomic<size_t> resets_{0};
    std::atomic<uint32_t> presentWidth_{0};
    std::atomic<uint32_t> presentHeight_{0};
    mutable std::mutex infoMutex_;
};

// A device record with the one display mode 800 x 600 A8R8G8B8, for a script whose test changes
// its capabilities.
inline ari::device::DeviceInfo spyDeviceInfo800x600() {
    ari::device::DeviceInfo info;
    ari::device::DisplayMode mode;
    mode.width_ = 800;
    mode.height_ = 600;
    mode.format_ = ari::ResourceFormat::A8R8G8B8;
    info.currentDisplayMode_ = mode;
    info.displayModes_.push_back(mode);
    return info;
}

// Makes the spy the device of every init job while it lives; with `failCreation` no device can
// be made.
class SpyDeviceFactory {
public:
    explicit SpyDeviceFactory(bool failCreation = false) {
        Tavi::detail::setDeviceFactoryForTesting([this, failCreation]() -> std::unique_ptr<ari::device::Interface> {
            if (failCreation) {
                return nullptr;
            }
            return std::make_unique<SpyDevice>(script, record);
        });
    }
    ~SpyDeviceFactory() { Tavi::detail::setDeviceFactoryForTesting({}); }
    SpyDeviceFactory(const SpyDeviceFactory&) = delete;
    SpyDeviceFactory& operator=(const SpyDeviceFactory&) = delete;

    SpyDeviceScript script;
    SpyDeviceRecord record;
};
