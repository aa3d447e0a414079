// Render API transfer commands: copies between buffers and between textures, multisample
// resolves, updates of buffers and textures from CPU data, and readbacks of buffers and textures
// into CPU memory. Each constructor checks that the ranges lie inside their resources and that the
// resources allow the transfer.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "ari/command.hpp"
#include "ari/command_callback_data.hpp"
#include "ari/error_types.hpp"
#include "ari/resource_format.hpp"
#include "ari/texture_sub_resource.hpp"
#include "ari/types.hpp"
#include "cstdrq/buffer_ptr.hpp"
#include "cstdrq/write_only_array_view.hpp"

namespace ari {

class Buffer;
class Texture;

class CommandCopyBufferRegion : public Command {
public:
    static constexpr CommandType CmdType = CommandType::CopyBufferRegion;

    // Two different GPU buffers; both ranges lie inside their buffers and are not empty.
    CommandCopyBufferRegion(Buffer* sourceBuffer, int32_t sourceOffset, Buffer* destBuffer, int32_t destOffset,
                            int32_t size);

    Buffer* getSourceBuffer() const { return sourceBuffer_; }
    Buffer* getDestBuffer() const { return destBuffer_; }
    int32_t getSourceOffset() const { return sourceOffset_; }
    int32_t getDestOffset() const { return destOffset_; }
    int32_t getSize() const { return size_; }

private:
    Buffer* sourceBuffer_;
    Buffer* destBuffer_;
    int32_t sourceOffset_;
    int32_t destOffset_;
    int32_t size_;
};

class CommandCopyTexture : public Command {
public:
    static constexpr CommandType CmdType = CommandType::CopyTexture;

    // Whole textures, level by level: the destination's levels take the source's last (least
    // detailed) levels of the same sizes.
    CommandCopyTexture(Texture* sourceTexture, Texture* destTexture);

    Texture* getSourceTexture() const { return sourceTexture_; }
    Texture* getDestTexture() const { return destTexture_; }

private:
    Texture* sourceTexture_;
    Texture* destTexture_;
};

// The box every transfer of texels is counted in, recorded or handed to a device directly: inside
// the level (the whole level when null), and in whole units of it (on a block-compressed level it
// starts on a block and ends on a block or at the level's edge), so that the units it covers are
// exactly the units a device touches. Fatal otherwise.
Box checkedBoxInUnits(const SurfaceDesc& desc, const Box* box);

// A texel position in a texture level.
struct TexturePoint {
    int32_t x_ = 0;
    int32_t y_ = 0;
    int32_t z_ = 0;
};

// A copy of texels from a box of one level to a point of another, made only by its check: every
// copy a device is handed, recorded or direct, is one of these. A null source box copies the whole
// source level; a null destination point places the copy at the origin. The copy moves units: a
// texel of an uncompressed format, a block of a compressed one, so with one compressed side one
// texel of the other side is one block. The box lies in whole units of the source, the point on a
// unit of the destination, and the units copied fit the destination level's. Fatal otherwise.
class TextureCopy final {
public:
    TextureCopy(const TextureSubResource& source, const Box* sourceBox, const TextureSubResource& dest,
                const TexturePoint* destPoint);

    const TextureSubResource& getSource() const { return source_; }
    const Box* getSourceBox() const { return sourceBox_ ? &*sourceBox_ : nullptr; }
    const TextureSubResource& getDest() const { return dest_; }
    const TexturePoint* getDestPoint() const { return destPoint_ ? &*destPoint_ : nullptr; }
    // The destination point, the origin without one.
    TexturePoint destAt() const { return destPoint_ ? *destPoint_ : TexturePoint{}; }

private:
    TextureSubResource source_;
    // Its own copies of what it was checked against: what the caller gave may change afterwards.
    std::optional<Box> sourceBox_;
    TextureSubResource dest_;
    std::optional<TexturePoint> destPoint_;
};

// An update of a level's box (null: the whole level) by a callback, made only by its check: every
// update a device is handed, recorded or direct, is one of these. Through a valid staging level the
// callback writes the box at its place in that level (a STAGING, CPU-writable level of the same
// format), which is then copied to the destination at the box's place: the staging copy, checked as
// every copy is. Without a box the staging level has the destination's extent. Fatal otherwise.
class TextureUpdate final {
public:
    TextureUpdate(const TextureSubResource& dest, const TextureSubResource& staging, const Box* box);

    const TextureSubResource& getDest() const { return dest_; }
    const TextureSubResource& getStaging() const { return staging_; }
    const Box* getBox() const { return box_ ? &*box_ : nullptr; }
    // The level the callback writes: the staging level when there is one.
    const TextureSubResource& getWritten() const { return staging_.valid() ? staging_ : dest_; }
    // The copy from the staging level into the destination; none without a staging level.
    const std::optional<TextureCopy>& getStagingCopy() const { return stagingCopy_; }

private:
    TextureSubResource dest_;
    TextureSubResource staging_;
    std::optional<Box> box_;
    std::optional<TextureCopy> stagingCopy_;
};

// A read-back of a whole level, made only by its check. Through a valid staging level the source is
// first copied whole to the staging level's origin: the staging copy, checked as every copy is.
// Fatal otherwise.
class TextureReadback final {
public:
    TextureReadback(const TextureSubResource& source, const TextureSubResource& staging);

    const TextureSubResource& getSource() const { return source_; }
    const TextureSubResource& getStaging() const { return staging_; }

private:
    TextureSubResource source_;
    TextureSubResource staging_;
    std::optional<TextureCopy> stagingCopy_;
};

// A read-back of a whole buffer, made only by its check: read directly from a CPU-readable buffer,
// or copied whole first into another buffer of the STAGING pool that is CPU-readable and holds it.
// Fatal otherwise.
class BufferReadback final {
public:
    BufferReadback(Buffer* buffer, Buffer* staging);

    Buffer* getBuffer() const { return buffer_; }
    Buffer* getStaging() const { return staging_; }
    uint64_t getSizeInBytes() const { return sizeInBytes_; }

private:
    Buffer* buffer_;
    Buffer* staging_;
    uint64_t sizeInBytes_;
};

class CommandCopyTextureSubResource : public Command {
public:
    static constexpr CommandType CmdType = CommandType::CopyTextureSubResource;

    // The copy `TextureCopy` checks; the command keeps its own copies of the box and the point.
    CommandCopyTextureSubResource(const TextureSubResource& sourceTexture, const Box* sourceBox,
                                  const TextureSubResource& destTexture, const TexturePoint* destPoint);

    const TextureSubResource& getSourceTexture() const { return copy_.getSource(); }
    const Box* getSourceBox() const { return copy_.getSourceBox(); }
    const TextureSubResource& getDestTexture() const { return copy_.getDest(); }
    const TexturePoint* getDestPoint() const { return copy_.getDestPoint(); }

private:
    TextureCopy copy_;
};

class CommandResolveSubResource : public Command {
public:
    static constexpr CommandType CmdType = CommandType::ResolveSubResource;

    // A multisampled colour level into a single-sampled one of the same format and extent, both in
    // GPU pools.
    CommandResolveSubResource(const TextureSubResource& sourceSurface, const TextureSubResource& destSurface);

    const TextureSubResource& getSourceSurface() const { return sourceSurface_; }
    const TextureSubResource& getDestSurface() const { return destSurface_; }

private:
    TextureSubResource sourceSurface_;
    TextureSubResource destSurface_;
};

// Writes the locked buffer range from the callback data.
using UpdateBufferCallback = void (*)(ZQ::WriteOnlyArrayView& lockedRange, const CommandCallbackData& data);

class CommandUpdateBuffer : public Command {
public:
    static constexpr CommandType CmdType = CommandType::UpdateBuffer;

    // Copies `userData` (exactly `sizeToLock` bytes) into the locked range. A staging buffer, when
    // given, carries the data to a buffer the CPU cannot write. The data is referred to, not copied:
    // it lives in the command list's memory.
    CommandUpdateBuffer(Buffer* buffer, Buffer* stagingBuffer, int32_t offsetToLock, int32_t sizeToLock,
                        uint32_t lockFlags, ZQ::BufferPtr<const uint8_t> userData);
    // Lets the callback write the locked range from `userData`, which is callback data of any size.
    CommandUpdateBuffer(Buffer* buffer, Buffer* stagingBuffer, int32_t offsetToLock, int32_t sizeToLock,
                        uint32_t lockFlags, UpdateBufferCallback updateCallback, ZQ::BufferPtr<const uint8_t> userData);

    // The rules both constructors check.
    void assertInputValidity() const;

    Buffer* getBuffer() const { return buffer_; }
    Buffer* getStagingBuffer() const { return stagingBuffer_; }
    int32_t getOffsetToLock() const { return offsetToLock_; }
    int32_t getSizeToLock() const { return sizeToLock_; }
    uint32_t getLockFlags() const { return lockFlags_; }
    UpdateBufferCallback getUpdateCallback() const { return updateCallback_; }
    const ZQ::BufferPtr<const uint8_t>& getUserData() const { return userData_; }

private:
    Buffer* buffer_;
    Buffer* stagingBuffer_;
    int32_t offsetToLock_;
    int32_t sizeToLock_;
    uint32_t lockFlags_;
    UpdateBufferCallback updateCallback_;
    ZQ::BufferPtr<const uint8_t> userData_;
};

// Writes the texels of the locked region from the callback data.
using UpdateTextureCallback = void (*)(WriteOnlyLockedTextureBox& lockedBox, const CommandCallbackData& data);

class CommandUpdateTexture : public Command {
public:
    static constexpr CommandType CmdType = CommandType::UpdateTexture;

    // Lets the callback write the box (null: the whole level) of the sub-resource, through the
    // staging sub-resource when that is valid: the update `TextureUpdate` checks. Without a staging
    // level the sub-resource is CPU-writable; with one it is not. The box is copied, the data
    // referred to. Without a callback no texel is written: a device calls its update only when a
    // callback is given.
    CommandUpdateTexture(const TextureSubResource& texSubRsc, const TextureSubResource& stagingSubRsc, const Box* box,
                         UpdateTextureCallback updateCallback, ZQ::BufferPtr<const uint8_t> callbackData);

    const TextureSubResource& getTextureSubResource() const { return update_.getDest(); }
    const TextureSubResource& getStagingSubResource() const { return update_.getStaging(); }
    const Box* getBox() const { return update_.getBox(); }
    UpdateTextureCallback getUpdateCallback() const { return updateCallback_; }
    const ZQ::BufferPtr<const uint8_t>& getCallbackData() const { return callbackData_; }

private:
    TextureUpdate update_;
    UpdateTextureCallback updateCallback_;
    ZQ::BufferPtr<const uint8_t> callbackData_;
};

// The status a readback reports until a device has executed it: OpStatus::FAIL, "An undetermined
// error occurred".
constexpr OpStatus READBACK_NOT_EXECUTED = OpStatus::FAIL;

class CommandReadbackBuffer : public Command {
public:
    static constexpr CommandType CmdType = CommandType::ReadbackBuffer;

    // Copies `size` bytes from `offset` of a CPU-readable buffer into `readbackBuffer` (of exactly
    // that size). The status word is set to READBACK_NOT_EXECUTED now; the device stores the
    // outcome when it executes the command. `userTag` is carried for the recorder.
    CommandReadbackBuffer(Buffer* buffer, int32_t offset, int32_t size, ZQ::BufferPtr<uint8_t> readbackBuffer,
                          uint32_t userTag, std::atomic<OpStatus>* resultStatus);

    Buffer* getBuffer() const { return buffer_; }
    int32_t getOffset() const { return offset_; }
    int32_t getSize() const { return size_; }
    const ZQ::BufferPtr<uint8_t>& getReadbackBuffer() const { return readbackBuffer_; }
    uint32_t getUserTag() const { return userTag_; }
    std::atomic<OpStatus>* getResultStatus() const { return resultStatus_; }

private:
    Buffer* buffer_;
    int32_t offset_;
    int32_t size_;
    ZQ::BufferPtr<uint8_t> readbackBuffer_;
    uint32_t userTag_;
    std::atomic<OpStatus>* resultStatus_;
};

class CommandReadbackTexture : public Command {
public:
    static constexpr CommandType CmdType = CommandType::ReadbackTexture;

    // Copies the box (null: the whole level) of a CPU-readable sub-resource into `readbackBuffer`,
    // laid out as `readbackLayout` says: the box's own surface layout, which the buffer holds. The
    // status word is set to READBACK_NOT_EXECUTED now.
    CommandReadbackTexture(const TextureSubResource& texSubRsc, const Box* box, ZQ::BufferPtr<uint8_t> readbackBuffer,
                           const SurfaceInfo& readbackLayout, uint32_t userTag, std::atomic<OpStatus>* resultStatus);

    const TextureSubResource& getTextureSubResource() const { return texSubRsc_; }
    const Box* getBox() const { return box_ ? &*box_ : nullptr; }
    const ZQ::BufferPtr<uint8_t>& getReadbackBuffer() const { return readbackBuffer_; }
    const SurfaceInfo& getReadbackLayout() const { return readbackLayout_; }
    uint32_t getUserTag() const { return userTag_; }
    std::atomic<OpStatus>* getResultStatus() const { return resultStatus_; }

private:
    TextureSubResource texSubRsc_;
    // Copied: the caller's box may change after the record.
    std::optional<Box> box_;
    ZQ::BufferPtr<uint8_t> readbackBuffer_;
    SurfaceInfo readbackLayout_;
    uint32_t userTag_;
    std::atomic<OpStatus>* resultStatus_;
};

} // namespace ari
