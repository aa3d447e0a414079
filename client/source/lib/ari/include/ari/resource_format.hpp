// Render API pixel formats and texture memory layout: the 48 resource formats with their bits per
// pixel, block compression and depth/stencil bits; the layout of one texture surface; mip counts;
// boxes inside surfaces; and copying texture data between layouts of different pitches through a
// bounds-checked write-only view.
#pragma once

#include <cstdint>
#include <span>

#include "ari/types.hpp"
#include "cstdrq/write_only_array_view.hpp"

namespace ari {

enum class ResourceFormat : uint32_t {
    UNKNOWN = 0,
    R8G8B8 = 1,
    A8R8G8B8 = 2,
    X8R8G8B8 = 3,
    R5G6B5 = 4,
    A1R5G5B5 = 5,
    A8 = 6,
    A2B10G10R10 = 7,
    A8B8G8R8 = 8,
    X8B8G8R8 = 9,
    G16R16 = 10,
    A16B16G16R16 = 11,
    R8_UINT = 12,
    R16_UINT = 13,
    R32_UINT = 14,
    G16R16_UINT = 15,
    L8 = 16,
    A8L8 = 17,
    D16_LOCKABLE = 18,
    D32 = 19,
    D32FS8X24 = 20,
    D24S8 = 21,
    D24X8 = 22,
    X24S8 = 23,
    X32TS8X24 = 24,
    D16 = 25,
    L16 = 26,
    D32F_LOCKABLE = 27,
    R11G11B10F = 28,
    R16F = 29,
    G16R16F = 30,
    A16B16G16R16F = 31,
    R32F = 32,
    G32R32F = 33,
    A32B32G32R32F = 34,
    A16B16G16R16UINT = 35,
    A32B32G32R32UINT = 36,
    BC1_UNORM = 37,
    BC2_UNORM = 38,
    BC3_UNORM = 39,
    BC4_UNORM = 40,
    BC4_SNORM = 41,
    BC5_UNORM = 42,
    BC6H_UF16 = 43,
    BC6H_SF16 = 44,
    BC7_UNORM = 45,
    DEPTH_INTZ = 46,
    COLOR_NULL = 47,
};

constexpr uint32_t NUM_RESOURCE_FORMATS = 48;

// The six faces of a cube map, numbered as their indices.
enum class CubeMapFace : uint32_t {
    POSITIVE_X = 0,
    NEGATIVE_X = 1,
    POSITIVE_Y = 2,
    NEGATIVE_Y = 3,
    POSITIVE_Z = 4,
    NEGATIVE_Z = 5,
};

// The memory layout of one texture surface (one mip level of one face). Rows count blocks for
// block-compressed formats; slices exist only for volume textures.
struct SurfaceInfo {
    uint32_t numRows_ = 0;
    uint32_t numSlices_ = 0;
    uint32_t numBytes_ = 0;
    uint32_t numBytesPerRow_ = 0;
    uint32_t numBytesPerSlice_ = 0;

    friend bool operator==(const SurfaceInfo&, const SurfaceInfo&) = default;
};

// The description of one texture level.
struct SurfaceDesc {
    ResourceFormat format_ = ResourceFormat::UNKNOWN;
    ResourceType type_ = ResourceType::UNKNOWN;
    UsageFlags usage_ = UsageFlags::NONE;
    BindType bindType_ = BindType::NONE;
    Pool pool_ = Pool::GPU_READ_ONLY;
    MultisampleType multiSampleType_ = MultisampleType::NONE;
    uint32_t multiSampleQuality_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t depth_ = 0;

    friend bool operator==(const SurfaceDesc&, const SurfaceDesc&) = default;
};

// A locked texture region as devices and initial data hand it around: the bytes, their count, and
// the distances between rows and between slices.
struct LockedTextureBox {
    void* data_ = nullptr;
    uint64_t dataSize_ = 0;
    uint64_t rowPitch_ = 0;
    uint64_t slicePitch_ = 0;
};

// A write-only view of a locked texture region with its row and slice pitches.
class WriteOnlyLockedTextureBox {
public:
    // A depth pitch of 0 stands for the whole buffer.
    WriteOnlyLockedTextureBox(void* buffer, int32_t size, int32_t rowPitch, int32_t depthPitch);
    explicit WriteOnlyLockedTextureBox(const LockedTextureBox& box);

    ZQ::WriteOnlyArrayView& getOutputBuffer() { return outputBuffer_; }
    int32_t getRowPitch() const { return rowPitch_; }
    int32_t getDepthPitch() const { return depthPitch_; }

private:
    ZQ::WriteOnlyArrayView outputBuffer_;
    int32_t rowPitch_;
    int32_t depthPitch_;
};

// Format queries.
const char* getResourceFormatName(ResourceFormat format);
// The format with exactly that name; UNKNOWN when none has it.
ResourceFormat getResourceFormatFromName(const char* name);
// Fatal for UNKNOWN and values past the table.
uint32_t getBitsPerPixel(ResourceFormat format);
// True for the block-compressed formats (4x4 blocks); each given out-value is written either way.
bool getBlockCompressionInfo(ResourceFormat format, uint32_t* bytesPerBlock = nullptr, uint32_t* blockWidth = nullptr,
                             uint32_t* blockHeight = nullptr);
bool isCompressedFormat(ResourceFormat format);
// True, with the depth and stencil bits, for the formats that carry depth or stencil.
bool getDepthStencilBitsPerPixel(ResourceFormat format, uint32_t& depthBits, uint32_t& stencilBits);
uint32_t getStencilBitsPerPixel(ResourceFormat format);
bool isDepthFormat(ResourceFormat format);
bool isDepthStencilFormat(ResourceFormat format);
CubeMapFace getCubeMapFace(uint32_t faceIndex);
uint32_t getCubeMapFaceIndex(CubeMapFace face);

// Surface layout. Block-compressed surfaces count whole blocks, rounding partial blocks up.
SurfaceInfo getSurfaceInfo(uint32_t width, uint32_t height, uint32_t depth, ResourceFormat format, ResourceType type);
SurfaceInfo getSurfaceInfo(const SurfaceDesc& desc);
// The layout of the box's extent (which must lie inside the description), or of the whole level.
SurfaceInfo getSurfaceInfo(const SurfaceDesc& desc, const Box* box);
SurfaceInfo getSurfaceInfo(const Box& box, ResourceFormat format, ResourceType type);
// Sample count times the level's bytes.
uint64_t getSurfaceSizeInBytes(const SurfaceDesc& desc);
uint64_t getSurfaceSizeInBytes(ResourceFormat format, ResourceType type, uint32_t width, uint32_t height,
                               uint32_t depth);
// The bytes of one level as getSurfaceInfo counts them, in 64 bits and without its 32-bit limit
// (UINT64_MAX when even 64 bits cannot hold them): for readers that check extents taken from a
// file before they describe a level with them.
uint64_t getSurfaceSizeInBytes64(ResourceFormat format, ResourceType type, uint32_t width, uint32_t height,
                                 uint32_t depth);
// The type's value for 1 to 16 samples, otherwise 1.
uint32_t getSampleCount(MultisampleType type);
// Levels of a full mip chain: floor(log2(largest extent)) + 1.
uint32_t calcNumMipLevels(uint32_t width, uint32_t height, uint32_t depth);
bool isSubBox(const SurfaceDesc& desc, const Box* box);
bool isSubBox(int32_t width, int32_t height, int32_t depth, const Box* box);
// Offset of the box's first byte in a surface with these pitches; 0 without a box.
uint64_t calculateByteOffsetOfBoxInTexture(const Box* box, ResourceFormat format, uint32_t rowPitch,
                                           uint32_t depthPitch);

// Copies `numRows` rows of `numBytesPerRow` bytes per slice from the source layout into the
// destination layout. With 0 slices the data is one slice and the depth pitches are derived from
// the row pitches. Identical layouts are copied in one piece (padding included unless
// `exactBytesOnly` asks for the described bytes only); otherwise row by row, leaving the
// destination's padding untouched. Both sides are sized: each holds every byte the copy reads or
// writes in its own layout, checked before any byte moves (fatal otherwise).
void copyTextureData(ZQ::WriteOnlyArrayView dest, uint32_t destRowPitch, uint32_t destDepthPitch,
                     std::span<const uint8_t> src, uint32_t srcRowPitch, uint32_t srcDepthPitch, uint32_t numRows,
                     uint32_t numBytesPerRow, uint32_t numSlices, uint32_t numBytesPerSlice, bool exactBytesOnly);
// The same into a plain destination, viewed as `destDepthPitch` x slices bytes (`destRowPitch` x
// rows with 0 slices).
void copyTextureData(void* dest, uint32_t destRowPitch, uint32_t destDepthPitch, std::span<const uint8_t> src,
                     uint32_t srcRowPitch, uint32_t srcDepthPitch, uint32_t numRows, uint32_t numBytesPerRow,
                     uint32_t numSlices, uint32_t numBytesPerSlice, bool exactBytesOnly);

} // namespace ari
