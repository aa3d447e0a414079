// Test support: a scriptable device behind the init job's factory hook. It is the null device,
// and besides it records the labels it was given and the threads it ran on, records its
// creations, releases and submissions in one ordered event list, can report an error while
// processing a list, can refuse creations, can report itself lost, can be told that a reset needs
// every unmanaged object re-created or that textures need two-step initial data, and can hold a
// submission back until the test lets it go. SpyDeviceFactory puts it in place for its lifetime;
// creation can be made to fail.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../src/device/device_factory.hpp"
#include "ari/command_list.hpp"
#include "ari/resource.hpp"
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
    // Queries stay "not ready yet" for ever.
    std::atomic<bool> queriesNeverReady{false};
    // Runs when the device presents (for instance to see which thread presents).
    std::function<void()> onPresent;
    // The device record asks for GPU textures to be filled through a staging resource.
    std::atomic<bool> twoStepTextureInitialData{false};
    // Answered for every adapter output in place of the null device's record.
    std::optional<ari::device::DeviceInfo> deviceInfo;
    // The number of adapter outputs in place of the null device's one.
    std::optional<int32_t> adapterOutputCount;
    // Answered by selecting and by initialising an adapter output in place of OK.
    ari::OpStatus selectStatus = ari::OpStatus::OK;
    ari::OpStatus initOutputStatus = ari::OpStatus::OK;
};

struct SpyDeviceRecord {
    std::mutex mutex;
    std::vector<std::string> labels;
    std::atomic<int> idleCalls{0};
    std::atomic<uint32_t> destroyedOnThread{0};
    // "create <operation>", "release <resource type>", "submit <label>", in order.
    std::vector<std::string> events;
    std::atomic<int> queryResultCalls{0};
    // The threads that released device objects.
    std::vector<uint32_t> releaseThreads;

    std::vector<std::string> submittedLabels() {
        std::lock_guard lock(mutex);
        return labels;
    }
    std::vector<std::string> recordedEvents() {
        std::lock_guard lock(mutex);
        return events;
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
        return status;
    }

    int32_t getAdapterOutputCount() const override {
        return script_.adapterOutputCount.value_or(Interface::getAdapterOutputCount());
    }
    // The back buffer of a scripted record has the size of its current display mode.
    ari::OpStatus getBackBufferDesc(ari::SurfaceDesc* desc) override {
        const ari::OpStatus status = Interface::getBackBufferDesc(desc);
        if (script_.deviceInfo) {
            desc->width_ = script_.deviceInfo->currentDisplayMode_.width_;
            desc->height_ = script_.deviceInfo->currentDisplayMode_.height_;
        }
        return status;
    }
    ari::OpStatus selectAdapterOutput(uint32_t adapterOutputIndex) override {
        return ari::success(script_.selectStatus) ? Interface::selectAdapterOutput(adapterOutputIndex)
                                                  : script_.selectStatus;
    }
    ari::OpStatus initAdapterOutput(const ari::device::PresentParameters& presentParameters) override {
        return ari::success(script_.initOutputStatus) ? Interface::initAdapterOutput(presentParameters)
                                                      : script_.initOutputStatus;
    }

    void onIdle() override { ++record_.idleCalls; }

    const ari::device::DeviceInfo& getDeviceInfo(uint32_t adapterOutputIndex) const override {
        std::lock_guard lock(infoMutex_);
        info_ = script_.deviceInfo ? *script_.deviceInfo : Interface::getDeviceInfo(adapterOutputIndex);
        info_.gpuTexturesNeedStagingInitialData_ = script_.twoStepTextureInitialData;
        return info_;
    }
    ari::OpStatus getDeviceStatus() const override { return script_.deviceStatus; }
    ari::OpStatus getDeviceState() override { return script_.deviceStatus; }

    ari::OpStatus createVertexDeclaration(ari::VertexDeclaration*) override { return created("VertexDeclaration"); }
    ari::OpStatus createBuffer(ari::Buffer*, const ari::device::InitialData* data) override {
        return created(data != nullptr ? "Buffer with data" : "Buffer");
    }
    ari::OpStatus createTexture(ari::Texture*, const ari::device::InitialData* data) override {
        return created(data != nullptr ? "Texture with data" : "Texture");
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
    void releaseBuffer(ari::Buffer* r) override { released("Buffer", r); }
    void releaseTexture(ari::Texture* r) override { released("Texture", r); }

private:
    ari::OpStatus created(const char* what) {
        record_.add(std::string("create ") + what);
        return script_.createStatus;
    }
    void released(const char* what, const void*) {
        std::lock_guard lock(record_.mutex);
        record_.events.push_back(std::string("release ") + what);
        record_.releaseThreads.push_back(core::threading::getCurrentThreadId());
    }

    const SpyDeviceScript& script_;
    SpyDeviceRecord& record_;
    mutable std::mutex infoMutex_;
    mutable ari::device::DeviceInfo info_;
};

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
