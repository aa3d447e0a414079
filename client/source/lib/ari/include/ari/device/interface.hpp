// Render API device interface: the boundary between the renderer and a GPU back end. The free-thread
// face answers capability and output queries and creates the back end's objects behind render API
// resources from any thread; the single-thread face is called only on the renderer's GPU submission
// thread (output selection, reset, present, command-list submission, readbacks, releases).
#pragma once

#include <cstdint>
#include <memory>

#include "ari/device/device_info.hpp"
#include "ari/device/initial_data.hpp"
#include "ari/error_types.hpp"
#include "ari/resource_format.hpp"
#include "ari/texture_contents.hpp"
#include "ari/texture_sub_resource.hpp"
#include "ari/types.hpp"

namespace ari {

class Buffer;
class CommandList;
class Command;
class ComputePipelineState;
class GraphicsPipelineState;
class Query;
class Resource;
class ResourceView;
class SamplerState;
class Shader;
class Texture;
class VertexDeclaration;

namespace device {

// How the back end presents: the size and format of the back buffer and whether it is windowed.
struct PresentParameters {
    uint32_t backBufferWidth_ = 0;
    uint32_t backBufferHeight_ = 0;
    ResourceFormat backBufferFormat_ = ResourceFormat::UNKNOWN;
    MultisampleType multiSampleType_ = MultisampleType::NONE;
    uint32_t multiSampleQuality_ = 0;
    bool windowed_ = true;
    void* windowHandle_ = nullptr;
    // Back buffers besides the front buffer (1 or 2).
    uint32_t backBufferCount_ = 0;
    // The display's refresh rate in exclusive fullscreen; 0 when windowed.
    uint32_t fullscreenRefreshRate_ = 0;
    // 1: a present waits for the vertical blank; 0: it does not.
    uint32_t presentationInterval_ = 0;
};

// The answer of getQueryResult; state 1 means not ready yet.
struct QueryResult {
    uint32_t word_ = 0;
    uint32_t state_ = 1;
    uint64_t value_ = 0;
};

// A 16-byte record no caller reads; kept for its place in the table.
struct Reserved16 {
    uint64_t first_ = 0;
    uint64_t second_ = 0;
};

// Reports an error met while a list is processed: the status, its text and the failing command.
using SubmitErrorCallback = void (*)(OpStatus status, const char* errorText, const Command* failingCommand);
// Receives the bytes of a buffer that was read back.
using BufferReadbackCallback = void (*)(const Buffer& buffer, const void* bytes);
// Writes the locked region of a texture update.
using TextureUpdateCallback = void (*)(const TextureSubResource& subResource, const LockedTextureBox& lockedBox);
// Receives the locked region of a texture that was read back.
using TextureReadbackCallback = void (*)(const TextureSubResource& subResource, const LockedTextureBox& lockedBox);

// Callable from any thread. The order of the operations is the order of the device table.
class FreeThreadInterface {
public:
    virtual const DeviceInfo& getDeviceInfo(uint32_t adapterOutputIndex) const = 0;
    virtual int32_t getAdapterOutputCount() const = 0;
    virtual int32_t getSelectedAdapterOutput() const = 0;
    virtual bool supportsBackBufferFormat(ResourceFormat adapterFormat, ResourceFormat backBufferFormat,
                                          bool windowed) const = 0;
    virtual bool supportsFormat(ResourceFormat adapterFormat, BindType bindTypes, ResourceType resourceType,
                                ResourceFormat format) const = 0;
    virtual bool supportsMultisampling(ResourceFormat format, bool windowed, MultisampleType multiSampleType,
                                       uint32_t* qualityLevels) const = 0;
    virtual bool supportsDepthStencilFormat(ResourceFormat adapterFormat, ResourceFormat renderTargetFormat,
                                            ResourceFormat depthStencilFormat) const = 0;
    virtual Reserved16 getReservedRecord() const = 0;
    virtual bool getAdapterOutputMonitorInfo(uint32_t adapterOutputIndex, MonitorInfo* pMonitorInfo) const = 0;
    virtual bool getAdapterOutputMemoryInfo(uint32_t adapterOutputIndex, MemoryInfo* adapterMemoryInfo) const = 0;
    virtual uint32_t getReservedValue() const = 0;
    virtual bool isAdapterOutputSelected() const = 0;
    virtual bool isAdapterOutputInitialized() const = 0;
    virtual OpStatus getDeviceStatus() const = 0;
    virtual bool requiresUnmanagedRecreation() const = 0;
    virtual OpStatus createVertexDeclaration(VertexDeclaration* vertexDeclaration) = 0;
    virtual OpStatus createBuffer(Buffer* buffer, const InitialData* initialData) = 0;
    // The contents, when given, were checked against `texture`; null creates it without contents.
    virtual OpStatus createTexture(Texture* texture, const TextureContents* contents) = 0;
    virtual OpStatus createMultiSampledRenderTarget(Texture* texture, bool shareable) = 0;
    virtual OpStatus createMultiSampledDepthStencil(Texture* texture, bool shareable) = 0;
    virtual OpStatus createSamplerState(SamplerState* samplerState) = 0;
    virtual OpStatus createShader(Shader* shader, const void* code, uint64_t codeSize) = 0;
    virtual OpStatus createQuery(Query* query) = 0;
    virtual OpStatus createResourceView(ResourceView* view) = 0;
    virtual OpStatus createGraphicsPipelineState(GraphicsPipelineState* pipelineState) = 0;
    virtual OpStatus createComputePipelineState(ComputePipelineState* pipelineState) = 0;
    virtual OpStatus getReservedSizes(uint64_t value, uint64_t* first, uint64_t* second) = 0;
    virtual bool needsStagingTexture(Pool pool, UsageFlags usage) const = 0;
    virtual bool getReservedFlag() const = 0;
    virtual bool isQueryTypeSupported(uint32_t queryType) const = 0;
    virtual std::unique_ptr<Texture> createReservedTexture(uint64_t first, uint64_t second) = 0;

protected:
    // Devices are deleted through Interface only.
    ~FreeThreadInterface() = default;
};

// Called only on the GPU submission thread, one job at a time.
class SingleThreadInterface {
public:
    virtual void* getNativeDeviceHandle() = 0;
    virtual OpStatus selectAdapterOutput(uint32_t adapterOutputIndex) = 0;
    virtual OpStatus initAdapterOutput(const PresentParameters& presentParameters) = 0;
    virtual OpStatus resetDevice(const PresentParameters& presentParameters) = 0;
    virtual OpStatus changeDisplayMode(const PresentParameters& presentParameters) = 0;
    virtual void beforePresent() = 0;
    virtual OpStatus getDeviceState() = 0;
    virtual void submitList(const char* label, const CommandList& list, SubmitErrorCallback errorCallback) = 0;
    virtual OpStatus present() = 0;
    virtual void onIdle() = 0;
    virtual void releaseUnmanaged(bool force) = 0;
    virtual void createUnmanaged(bool force) = 0;
    virtual void setCursorPosition(int32_t x, int32_t y) = 0;
    virtual bool showCursor(bool show) = 0;
    // Unbinds every resource the device has bound.
    virtual void clearBindings() = 0;
    virtual uint32_t reservedQuery() = 0;
    virtual OpStatus readbackBuffer(Buffer* buffer, Buffer* stagingBuffer, uint32_t reserved, uint64_t sizeInBytes,
                                    BufferReadbackCallback callback) = 0;
    virtual OpStatus getBackBufferDesc(SurfaceDesc* desc) = 0;
    virtual OpStatus createBackBufferTexture(Texture* texture) = 0;
    virtual OpStatus updateTexture(const TextureSubResource& subResource, const Box* box,
                                   TextureUpdateCallback callback) = 0;
    virtual OpStatus readbackTexture(const TextureSubResource& source, const TextureSubResource& staging,
                                     uint32_t reserved, TextureReadbackCallback callback) = 0;
    virtual OpStatus copyTextureRegion(const TextureSubResource& staging, const Box* box,
                                       const TextureSubResource& destination, int32_t x, int32_t y, int32_t z) = 0;
    virtual void reservedCall2() = 0;
    virtual void reservedCall3() = 0;
    virtual OpStatus getQueryResult(Query* query, QueryResult* result, bool flush) = 0;
    virtual void releaseComputePipelineState(ComputePipelineState* pipelineState) = 0;
    virtual void releaseGraphicsPipelineState(GraphicsPipelineState* pipelineState) = 0;
    virtual void releaseResourceView(ResourceView* view) = 0;
    virtual void releaseQuery(Query* query) = 0;
    virtual void releaseShader(Shader* shader) = 0;
    virtual void releaseSamplerState(SamplerState* samplerState) = 0;
    virtual void releaseVertexDeclaration(VertexDeclaration* vertexDeclaration) = 0;
    virtual void releaseBuffer(Buffer* buffer) = 0;
    virtual void releaseTexture(Texture* texture) = 0;
    virtual void* getNativePointer(Resource* resource) = 0;

protected:
    ~SingleThreadInterface() = default;
};

// A device: both faces; owned and deleted through this class.
class Interface : public FreeThreadInterface, public SingleThreadInterface {
public:
    virtual ~Interface() = default;
};

} // namespace device
} // namespace ari
