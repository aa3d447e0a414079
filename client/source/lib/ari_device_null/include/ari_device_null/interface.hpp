// The null render device: a complete back end without a GPU. It offers one adapter output with one
// 1280x720 A8R8G8B8 display mode and a 640x480 monitor, answers every query with fixed values,
// accepts every creation, and runs only the render-callback commands of a submitted list, in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ari/device/device_info.hpp"
#include "ari/device/interface.hpp"

namespace ari::device::null {

// Keeps no record of the objects passed to it, so creating and releasing them leaves their
// ownership with the caller. The only state that changes after construction is the pair of atomics
// at the end. Call selectAdapterOutput before initAdapterOutput, which asserts that a selection
// has been made.
class Interface : public ari::device::Interface {
public:
    Interface();
    ~Interface() override;

    // Free-thread face.
    const DeviceInfo& getDeviceInfo(uint32_t adapterOutputIndex) const override;
    // Also the upper bound that selectAdapterOutput checks its index against.
    int32_t getAdapterOutputCount() const override;
    // Does not tell whether a selection was made: it returns 0 even while the stored index is -1.
    // Use isAdapterOutputSelected for that.
    int32_t getSelectedAdapterOutput() const override;
    bool supportsBackBufferFormat(ResourceFormat adapterFormat, ResourceFormat backBufferFormat,
                                  bool windowed) const override;
    bool supportsFormat(ResourceFormat adapterFormat, BindType bindTypes, ResourceType resourceType,
                        ResourceFormat format) const override;
    // The answer is true for every combination, and the value behind qualityLevels stays as the
    // caller set it.
    bool supportsMultisampling(ResourceFormat format, bool windowed, MultisampleType multiSampleType,
                               uint32_t* qualityLevels) const override;
    bool supportsDepthStencilFormat(ResourceFormat adapterFormat, ResourceFormat renderTargetFormat,
                                    ResourceFormat depthStencilFormat) const override;
    Reserved16 getReservedRecord() const override;
    // Overwrites the whole structure, so nothing the caller put there survives. The pointer must
    // not be null; the index is ignored.
    bool getAdapterOutputMonitorInfo(uint32_t adapterOutputIndex, MonitorInfo* pMonitorInfo) const override;
    bool getAdapterOutputMemoryInfo(uint32_t adapterOutputIndex, MemoryInfo* adapterMemoryInfo) const override;
    uint32_t getReservedValue() const override;
    // Once true it stays true, because only an accepted index is ever stored and a refused one
    // leaves the old value.
    bool isAdapterOutputSelected() const override;
    // Goes back to false with every accepted selection, so the output has to be initialised again
    // after that.
    bool isAdapterOutputInitialized() const override;
    OpStatus getDeviceStatus() const override;
    bool requiresUnmanagedRecreation() const override;
    // This and the creation calls down to createComputePipelineState report OK without reading
    // their arguments or attaching anything to them.
    OpStatus createVertexDeclaration(VertexDeclaration* vertexDeclaration) override;
    OpStatus createBuffer(Buffer* buffer, const InitialData* initialData) override;
    OpStatus createTexture(Texture* texture, const TextureContents* contents) override;
    OpStatus createMultiSampledRenderTarget(Texture* texture, bool shareable) override;
    OpStatus createMultiSampledDepthStencil(Texture* texture, bool shareable) override;
    OpStatus createSamplerState(SamplerState* samplerState) override;
    OpStatus createShader(Shader* shader, const void* code, uint64_t codeSize) override;
    OpStatus createQuery(Query* query) override;
    OpStatus createResourceView(ResourceView* view) override;
    OpStatus createGraphicsPipelineState(GraphicsPipelineState* pipelineState) override;
    OpStatus createComputePipelineState(ComputePipelineState* pipelineState) override;
    // Either output pointer may be null and is then skipped; the input value has no influence.
    OpStatus getReservedSizes(uint64_t value, uint64_t* first, uint64_t* second) override;
    bool needsStagingTexture(Pool pool, UsageFlags usage) const override;
    bool getReservedFlag() const override;
    bool isQueryTypeSupported(uint32_t queryType) const override;
    // Returns an empty pointer, so the caller has to test the result before using it.
    std::unique_ptr<Texture> createReservedTexture(uint64_t first, uint64_t second) override;

    // Single-thread face.
    void* getNativeDeviceHandle() override;
    // Accepts only index 0 and answers INVALID_ARG to the rest.
    OpStatus selectAdapterOutput(uint32_t adapterOutputIndex) override;
    OpStatus initAdapterOutput(const PresentParameters& presentParameters) override;
    OpStatus resetDevice(const PresentParameters& presentParameters) override;
    // Answers FALSE_RESULT and not OK, so a caller comparing with OK takes the other branch.
    OpStatus changeDisplayMode(const PresentParameters& presentParameters) override;
    void beforePresent() override;
    OpStatus getDeviceState() override;
    // Runs the callbacks on the calling thread and returns after the last one. Both label and
    // errorCallback must be set, although neither is used beyond that check.
    void submitList(const char* label, const CommandList& list, SubmitErrorCallback errorCallback) override;
    OpStatus present() override;
    void onIdle() override;
    void releaseUnmanaged(bool force) override;
    void createUnmanaged(bool force) override;
    void setCursorPosition(int32_t x, int32_t y) override;
    bool showCursor(bool show) override;
    void clearBindings() override;
    uint32_t reservedQuery() override;
    // Returns OK without copying bytes or calling the callback; updateTexture and readbackTexture
    // do the same.
    OpStatus readbackBuffer(Buffer* buffer, Buffer* stagingBuffer, uint32_t reserved, uint64_t sizeInBytes,
                            BufferReadbackCallback callback) override;
    // The description follows the current display mode, so width, height and format agree with
    // getDeviceInfo.
    OpStatus getBackBufferDesc(SurfaceDesc* desc) override;
    OpStatus createBackBufferTexture(Texture* texture) override;
    OpStatus updateTexture(const TextureSubResource& subResource, const Box* box,
                           TextureUpdateCallback callback) override;
    OpStatus readbackTexture(const TextureSubResource& source, const TextureSubResource& staging, uint32_t reserved,
                             TextureReadbackCallback callback) override;
    OpStatus copyTextureRegion(const TextureSubResource& staging, const Box* box, const TextureSubResource& destination,
                               int32_t x, int32_t y, int32_t z) override;
    void reservedCall2() override;
    void reservedCall3() override;
    // Does not wait and ignores flush; both query and result must be non-null.
    OpStatus getQueryResult(Query* query, QueryResult* result, bool flush) override;
    // The release calls from here to releaseTexture do nothing, as the matching creation calls set
    // nothing up.
    void releaseComputePipelineState(ComputePipelineState* pipelineState) override;
    void releaseGraphicsPipelineState(GraphicsPipelineState* pipelineState) override;
    void releaseResourceView(ResourceView* view) override;
    void releaseQuery(Query* query) override;
    void releaseShader(Shader* shader) override;
    void releaseSamplerState(SamplerState* samplerState) override;
    void releaseVertexDeclaration(VertexDeclaration* vertexDeclaration) override;
    void releaseBuffer(Buffer* buffer) override;
    void releaseTexture(Texture* texture) override;
    // Null for every resource, just as getNativeDeviceHandle is null for the device.
    void* getNativePointer(Resource* resource) override;

private:
    // Filled by the constructor and not changed afterwards. getDeviceInfo hands out a reference to
    // it, which is valid only as long as the device lives.
    DeviceInfo deviceInfo_;
    // Written on the submission thread, read from any thread.
    std::atomic<int32_t> selectedAdapterOutput_{-1};
    // Set by initAdapterOutput and cleared by selectAdapterOutput.
    std::atomic<bool> adapterOutputInitialized_{false};
};

} // namespace ari::device::null
