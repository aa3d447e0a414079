// Render API device records: what a device reports about each adapter output it drives (adapter
// identity, capabilities, display modes), the monitor of an output and its memory sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ari/resource_format.hpp"
#include "ari/types.hpp"
#include "cstdrq/unique_id.hpp"

namespace ari::device {

// One display mode of an output. The refresh value takes no part in any comparison.
struct DisplayMode {
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t refreshRate_ = 0;
    ResourceFormat format_ = ResourceFormat::UNKNOWN;

    // Width, height and format.
    friend bool operator==(const DisplayMode& a, const DisplayMode& b) {
        return a.width_ == b.width_ && a.height_ == b.height_ && a.format_ == b.format_;
    }
    // By width, then height, then format, each unsigned; agrees with equality.
    friend bool operator<(const DisplayMode& a, const DisplayMode& b);
};

// Who made the adapter and which one it is. The driver version takes no part in comparisons.
struct AdapterIdentifier {
    std::string description_;
    uint32_t vendorId_ = 0;
    uint32_t deviceId_ = 0;
    uint64_t driverVersion_ = 0;
    UniqueID deviceIdentifier_;

    friend bool operator==(const AdapterIdentifier& a, const AdapterIdentifier& b) {
        return a.description_ == b.description_ && a.vendorId_ == b.vendorId_ && a.deviceId_ == b.deviceId_ &&
               a.deviceIdentifier_ == b.deviceIdentifier_;
    }
};

// The limits and abilities of a device; the defaults are what a device reports when it has no
// reason to report less.
struct DeviceCaps {
    uint32_t maxTextureWidth_ = 16384;
    uint32_t maxTextureHeight_ = 16384;
    uint32_t maxAnisotropy_ = 16;
    uint32_t maxTextureRepeat_ = 0;
    uint32_t maxVolumeExtent_ = 8192;
    // Array elements of one texture (the Direct3D 11 limit).
    uint32_t maxTextureArraySize_ = 2048;
    uint32_t maxPrimitiveCount_ = 0x7FFFFFFF;
    uint32_t maxVertexIndex_ = 0x7FFFFFFF;
    uint32_t maxStreams_ = 32;
    uint32_t featureLevel_ = 5;
    uint32_t shaderModelMajor_ = 5;
    uint32_t shaderModelMinor_ = 0;
    uint32_t maxSimultaneousTextures_ = 0;
    uint32_t maxSimultaneousRenderTargets_ = 8;
    uint32_t maxPointSize_ = 65535;
    uint32_t maxUserClipPlanes_ = 0;
    bool supportsInstancing_ = true;
    bool supportsOcclusionQueries_ = true;
    bool supportsHardwareShadowMaps_ = true;
    bool supportsDepthBounds_ = false;
    bool supportsNonPow2Textures_ = true;
    bool supportsTextureArrays_ = true;
    bool supportsSubTextureSRVs_ = true;
    bool supportsTessellation_ = false;
    bool supportsConservativeRaster_ = false;
    bool supportsBindDepthStencilOnly_ = true;
    bool supportsSeparateAlphaBlend_ = true;
    bool supportsMultiSampledDepthRead_ = true;
    bool supportsIndependentBlend_ = true;
    bool supportsComputeShaders_ = true;
    bool supportsStructuredBuffers_ = true;
    bool supportsRawBuffers_ = true;
    bool supportsDrawIndirect_ = true;
    bool supportsDispatchIndirect_ = true;
    bool supportsUnorderedAccessViews_ = true;
    bool supportsGeometryShaders_ = true;
    bool supportsMipGeneration_ = true;
    bool supportsSrgbWrites_ = true;
    bool supportsBC4BC5_ = true;
    bool supportsFloatRenderTargets_ = true;
    bool supportsFloatBlending_ = true;
    bool supportsVertexTextureFetch_ = true;

    friend bool operator==(const DeviceCaps&, const DeviceCaps&) = default;
};

// Everything a device tells about one adapter output.
struct DeviceInfo {
    AdapterIdentifier identifier_;
    uint64_t adapterLuid_ = 0;
    uint32_t subSystemId_ = 0;
    uint32_t revision_ = 0;
    DeviceCaps caps_;
    uint32_t adapterIndex_ = 0;
    uint32_t outputIndex_ = 0;
    int32_t adapterOutputIndex_ = 0; // the output this record describes
    bool isRemoteSession_ = false;   // copied into the presentation state at every present
    // GPU textures with initial data must be filled in two steps through a temporary staging
    // resource (legacy back ends only; the renderer refuses such a device).
    bool gpuTexturesNeedStagingInitialData_ = false;
    DisplayMode currentDisplayMode_;
    std::vector<DisplayMode> displayModes_;
};

// Orientation of an output's picture.
enum class DisplayRotation : uint32_t {
    UNSPECIFIED = 0,
    IDENTITY = 1,
    ROTATE90 = 2,
    ROTATE180 = 3,
    ROTATE270 = 4,
};

// The monitor of an adapter output; the name is UTF-16.
struct MonitorInfo {
    Rect monitorArea_;
    Rect workArea_;
    uint32_t rotation_ = 0;
    uint32_t flags_ = 0;
    std::u16string name_;
    uint64_t handle_ = 0;

    friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// Memory sizes of an adapter output in bytes.
struct MemoryInfo {
    uint64_t dedicatedVideoMemory_ = 0;
    uint64_t dedicatedSystemMemory_ = 0;
    uint64_t sharedSystemMemory_ = 0;

    friend bool operator==(const MemoryInfo&, const MemoryInfo&) = default;
};

// "Unspecified", "Identity", "90 degrees clockwise", ...; the empty text for an unknown value.
const char* getDisplayRotationName(uint32_t rotation);

} // namespace ari::device
