#include "ari/command_transfers.hpp"

#include <utility>

#include "ari/buffer.hpp"
#include "ari/texture.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

namespace {

// Whether `offset + size` bytes fit in a buffer. The sum is taken in 64 bits, so that two large
// 32-bit operands cannot wrap around into range.
bool rangeEndsInside(int32_t offset, int32_t size, uint64_t bufferSize) {
    return std::cmp_less_equal(int64_t{offset} + size, bufferSize);
}

// The texels one unit of a copy covers: one block of a compressed format, otherwise one texel.
struct CopyUnit {
    int64_t width_ = 1;
    int64_t height_ = 1;
    uint32_t bits_ = 0;
};

CopyUnit copyUnitOf(ResourceFormat format) {
    uint32_t bytesPerBlock = 0;
    uint32_t blockWidth = 1;
    uint32_t blockHeight = 1;
    if (!getBlockCompressionInfo(format, &bytesPerBlock, &blockWidth, &blockHeight)) {
        return {1, 1, getBitsPerPixel(format)};
    }
    RQ_ASSERT(blockWidth > 0 && blockHeight > 0);
    return {blockWidth, blockHeight, bytesPerBlock * 8};
}

// The units that cover `texels` texels; a partial block at a level's edge is a whole unit.
int64_t unitCount(int64_t texels, int64_t unit) { return (texels + unit - 1) / unit; }

// A span of a level that starts on a unit boundary and ends on one or at the level's edge.
bool isUnitAligned(int64_t begin, int64_t end, uint32_t levelExtent, int64_t unit) {
    return begin % unit == 0 && (end % unit == 0 || end == int64_t{levelExtent});
}

// A partial unit at the end of a span (a compressed level's edge block) holds fewer texels than a
// unit; where the destination counts texels in blocks too, it lands only on the destination
// level's edge block, never on a whole block inside it.
bool endsOnItsEdge(int64_t end, int64_t srcUnit, int64_t destAt, int64_t units, uint32_t destExtent, int64_t destUnit) {
    const bool partial = end % srcUnit != 0;
    return !partial || destUnit == 1 || destAt / destUnit + units == unitCount(destExtent, destUnit);
}

// A staging resource the CPU reaches on behalf of a transfer: of the STAGING pool, and open to the
// CPU access the transfer makes (CPU_WRITE for an update, CPU_READ for a read-back). Every staging
// buffer and texture of an update or a buffer read-back passes here. Fatal otherwise.
void checkStaging(Pool pool, UsageFlags usage, UsageFlags access) {
    RQ_ASSERT_TEXT(pool == Pool::STAGING, "staging pool == Pool::STAGING");
    RQ_ASSERT_TEXT(ZQ::containsAllFlags(usage, access), "ZQ::containsAllFlags( staging usage, access )");
}

// The command's own copy of a box or point the caller gave, or none.
template <class T>
std::optional<T> copied(const T* given) {
    return given != nullptr ? std::optional<T>(*given) : std::nullopt;
}

} // namespace

// The box's own getters are called only after the containment check.
Box checkedBoxInUnits(const SurfaceDesc& desc, const Box* box) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(isSubBox(desc, box), "isSubBox( desc, box )");
    Box inUnits;
    if (box != nullptr) {
        inUnits = *box;
    } else {
        inUnits.right_ = static_cast<int32_t>(desc.width_);
        inUnits.bottom_ = static_cast<int32_t>(desc.height_);
        inUnits.back_ = static_cast<int32_t>(desc.depth_);
    }
    const CopyUnit unit = copyUnitOf(desc.format_);
    RQ_ASSERT_TEXT(isUnitAligned(inUnits.left_, inUnits.right_, desc.width_, unit.width_),
                   "isUnitAligned( box.left_, box.right_, desc.width_, unit.width_ )");
    RQ_ASSERT_TEXT(isUnitAligned(inUnits.top_, inUnits.bottom_, desc.height_, unit.height_),
                   "isUnitAligned( box.top_, box.bottom_, desc.height_, unit.height_ )");
    return inUnits;
}

CommandCopyBufferRegion::CommandCopyBufferRegion(Buffer* sourceBuffer, int32_t sourceOffset, Buffer* destBuffer,
                                                 int32_t destOffset, int32_t size)
    : Command(CmdType), sourceBuffer_(sourceBuffer), destBuffer_(destBuffer), sourceOffset_(sourceOffset),
      destOffset_(destOffset), size_(size) {
    ZQ_GUARD;
    RQ_ASSERT(sourceBuffer);
    RQ_ASSERT(destBuffer);
    RQ_ASSERT_TEXT(!ZQ::containsAnyFlags(sourceBuffer_->getUsageFlags(), UsageFlags::CPU_WRITE),
                   "!ZQ::containsAnyFlags( sourceBuffer_->getUsageFlags(), UsageFlags::CPU_WRITE )");
    RQ_ASSERT_TEXT(!ZQ::containsAnyFlags(destBuffer_->getUsageFlags(), UsageFlags::CPU_WRITE),
                   "!ZQ::containsAnyFlags( destBuffer_->getUsageFlags(), UsageFlags::CPU_WRITE )");
    RQ_ASSERT(sourceOffset >= 0);
    RQ_ASSERT(destOffset >= 0);
    RQ_ASSERT(size > 0);
    RQ_ASSERT_TEXT(rangeEndsInside(sourceOffset, size, sourceBuffer_->getSizeInBytes()),
                   "( sourceOffset + size ) <= static_cast<ssize_t>( sourceBuffer_->getSize() )");
    RQ_ASSERT_TEXT(rangeEndsInside(destOffset, size, destBuffer_->getSizeInBytes()),
                   "( destOffset + size ) <= static_cast<ssize_t>( destBuffer_->getSize() )");
    RQ_ASSERT(sourceBuffer_ != destBuffer_);
}

CommandCopyTexture::CommandCopyTexture(Texture* sourceTexture, Texture* destTexture)
    : Command(CmdType), sourceTexture_(sourceTexture), destTexture_(destTexture) {
    ZQ_GUARD;
    RQ_ASSERT(sourceTexture_);
    RQ_ASSERT(destTexture_);
    RQ_ASSERT(sourceTexture_ != destTexture_);
    {
        const SurfaceDesc& srcDesc = sourceTexture_->getLevelDesc(0);
        const SurfaceDesc& destDesc = destTexture_->getLevelDesc(0);
        RQ_ASSERT(srcDesc.format_ == destDesc.format_);
        RQ_ASSERT(srcDesc.multiSampleType_ == destDesc.multiSampleType_);
        RQ_ASSERT(srcDesc.multiSampleQuality_ == destDesc.multiSampleQuality_);
    }
    RQ_ASSERT(sourceTexture_->getLevelCount() >= destTexture_->getLevelCount());
    RQ_ASSERT(sourceTexture_->getNumSets() == destTexture_->getNumSets());
    RQ_ASSERT(sourceTexture_->getTextureType() == destTexture_->getTextureType());
    const int64_t levelShift = int64_t{sourceTexture_->getLevelCount()} - destTexture_->getLevelCount();
    for (uint32_t destLevel = 0; destLevel < destTexture_->getLevelCount(); ++destLevel) {
        const int64_t srcLevel = levelShift + destLevel;
        RQ_ASSERT(srcLevel >= 0);
        RQ_ASSERT_TEXT(srcLevel < static_cast<int64_t>(sourceTexture_->getLevelCount()),
                       "srcLevel < static_cast<ssize_t>( sourceTexture_->getLevelCount() )");
        const SurfaceDesc& srcDesc = sourceTexture_->getLevelDesc(static_cast<uint32_t>(srcLevel));
        const SurfaceDesc& destDesc = destTexture_->getLevelDesc(destLevel);
        RQ_ASSERT(srcDesc.width_ == destDesc.width_);
        RQ_ASSERT(srcDesc.height_ == destDesc.height_);
        RQ_ASSERT(srcDesc.depth_ == destDesc.depth_);
    }
}

TextureCopy::TextureCopy(const TextureSubResource& source, const Box* sourceBox, const TextureSubResource& dest,
                         const TexturePoint* destPoint)
    : source_(source), sourceBox_(copied(sourceBox)), dest_(dest), destPoint_(copied(destPoint)) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(source_.valid(), "sourceTexture_.valid()");
    RQ_ASSERT_TEXT(dest_.valid(), "destTexture_.valid()");
    RQ_ASSERT_TEXT(source_ != dest_, "sourceTexture_ != destTexture_");
    const SurfaceDesc& srcDesc = source_.getDesc();
    const SurfaceDesc& destDesc = dest_.getDesc();
    RQ_ASSERT_TEXT(srcDesc.format_ == destDesc.format_ ||
                       (uint32_t(isCompressedFormat(srcDesc.format_)) ^ uint32_t(isCompressedFormat(destDesc.format_))),
                   "srcDesc.format_ == destDesc.format_ || ( uint32_t( isCompressedFormat( srcDesc.format_ ) ) ^ "
                   "uint32_t( isCompressedFormat( destDesc.format_ ) ) )");
    RQ_ASSERT(srcDesc.multiSampleType_ == destDesc.multiSampleType_);
    RQ_ASSERT(srcDesc.multiSampleQuality_ == destDesc.multiSampleQuality_);
    const ResourceType srcTexType = source_.getTexture()->getTextureType();
    const ResourceType destTexType = dest_.getTexture()->getTextureType();
    if (srcTexType != destTexType) {
        RQ_ASSERT_TEXT((srcTexType == ResourceType::TEXTURE) || (srcTexType == ResourceType::CUBETEXTURE),
                       "( srcTexType == ResourceType::TEXTURE ) || ( srcTexType == ResourceType::CUBETEXTURE )");
        RQ_ASSERT_TEXT((destTexType == ResourceType::TEXTURE) || (destTexType == ResourceType::CUBETEXTURE),
                       "( destTexType == ResourceType::TEXTURE ) || ( destTexType == ResourceType::CUBETEXTURE )");
    }
    // The copy reads only inside the source level, in its units.
    const Box srcBox = checkedBoxInUnits(srcDesc, getSourceBox());
    // The copy moves units: a texel of an uncompressed level, a block of a compressed one, so one
    // texel of the uncompressed side is one block of the other. The box is counted in the source's
    // units (whole blocks on a compressed side: aligned, or ending at the level's edge) and placed,
    // in the destination's units, inside the destination level's units.
    const CopyUnit srcUnit = copyUnitOf(srcDesc.format_);
    const CopyUnit destUnit = copyUnitOf(destDesc.format_);
    RQ_ASSERT_TEXT(srcUnit.bits_ == destUnit.bits_, "srcUnit.bits_ == destUnit.bits_");
    const int64_t unitsWide = unitCount(srcBox.getWidth(), srcUnit.width_);
    const int64_t unitsHigh = unitCount(srcBox.getHeight(), srcUnit.height_);
    const int64_t depth = srcBox.getDepth();
    const TexturePoint origin;
    const TexturePoint& destAt = destPoint_ ? *destPoint_ : origin;
    // The copy writes only inside the destination level.
    RQ_ASSERT(0 <= destAt.x_);
    RQ_ASSERT(0 <= destAt.y_);
    RQ_ASSERT(0 <= destAt.z_);
    RQ_ASSERT_TEXT(destAt.x_ % destUnit.width_ == 0, "destAt.x_ % destUnit.width_ == 0");
    RQ_ASSERT_TEXT(destAt.y_ % destUnit.height_ == 0, "destAt.y_ % destUnit.height_ == 0");
    RQ_ASSERT_TEXT(destAt.x_ / destUnit.width_ + unitsWide <= unitCount(destDesc.width_, destUnit.width_),
                   "destAt.x_ / destUnit.width_ + unitsWide <= unitCount( destDesc.width_, destUnit.width_ )");
    RQ_ASSERT_TEXT(destAt.y_ / destUnit.height_ + unitsHigh <= unitCount(destDesc.height_, destUnit.height_),
                   "destAt.y_ / destUnit.height_ + unitsHigh <= unitCount( destDesc.height_, destUnit.height_ )");
    RQ_ASSERT_TEXT(destAt.z_ + depth <= int64_t{destDesc.depth_}, "destAt.z_ + depth <= int64_t{ destDesc.depth_ }");
    RQ_ASSERT_TEXT(endsOnItsEdge(srcBox.right_, srcUnit.width_, destAt.x_, unitsWide, destDesc.width_, destUnit.width_),
                   "a partial edge block lands on the destination level's edge (width)");
    RQ_ASSERT_TEXT(
        endsOnItsEdge(srcBox.bottom_, srcUnit.height_, destAt.y_, unitsHigh, destDesc.height_, destUnit.height_),
        "a partial edge block lands on the destination level's edge (height)");
}

CommandCopyTextureSubResource::CommandCopyTextureSubResource(const TextureSubResource& sourceTexture,
                                                             const Box* sourceBox,
                                                             const TextureSubResource& destTexture,
                                                             const TexturePoint* destPoint)
    : Command(CmdType), copy_(sourceTexture, sourceBox, destTexture, destPoint) {}

TextureUpdate::TextureUpdate(const TextureSubResource& dest, const TextureSubResource& staging, const Box* box)
    : dest_(dest), staging_(staging), box_(copied(box)) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(dest_.valid(), "texSubRsc.valid()");
    const SurfaceDesc& desc = dest_.getDesc();
    // The update writes only inside the level, in its units.
    const Box inUnits = checkedBoxInUnits(desc, getBox());
    if (box_) {
        RQ_ASSERT(box_->getWidth() > 0);
        RQ_ASSERT(box_->getHeight() > 0);
        RQ_ASSERT(box_->getDepth() > 0);
    }
    if (!staging_.valid()) {
        return;
    }
    const SurfaceDesc& stagingDesc = staging_.getDesc();
    checkStaging(stagingDesc.pool_, stagingDesc.usage_, UsageFlags::CPU_WRITE);
    RQ_ASSERT(desc.format_ == stagingDesc.format_);
    if (box_) {
        // The callback writes the box at its place in the staging level, and the copy reads it
        // from there: inside that level, and in its units too.
        checkedBoxInUnits(stagingDesc, getBox());
    } else {
        // The whole staging level is written and copied: it covers the destination level here, and
        // the staging copy's check keeps it inside the destination level.
        RQ_ASSERT(desc.width_ <= stagingDesc.width_);
        RQ_ASSERT(desc.height_ <= stagingDesc.height_);
        RQ_ASSERT(desc.depth_ <= stagingDesc.depth_);
    }
    const TexturePoint at{inUnits.left_, inUnits.top_, inUnits.front_};
    stagingCopy_.emplace(staging_, getBox(), dest_, &at);
}

TextureReadback::TextureReadback(const TextureSubResource& source, const TextureSubResource& staging)
    : source_(source), staging_(staging) {
    ZQ_GUARD;
    RQ_ASSERT(source_.valid());
    if (staging_.valid()) {
        // The device copies the whole source level to the staging level's origin first.
        stagingCopy_.emplace(source_, nullptr, staging_, nullptr);
    }
}

BufferReadback::BufferReadback(Buffer* buffer, Buffer* staging)
    : buffer_(buffer), staging_(staging), sizeInBytes_(buffer != nullptr ? buffer->getSizeInBytes() : 0) {
    ZQ_GUARD;
    RQ_ASSERT(buffer_);
    RQ_ASSERT_TEXT(staging_ || ZQ::containsAllFlags(buffer_->getUsageFlags(), UsageFlags::CPU_READ),
                   "stagingBuffer || ZQ::containsAllFlags( buffer->getUsageFlags(), ari::UsageFlags::CPU_READ)");
    if (staging_ == nullptr) {
        return;
    }
    // The device copies the whole buffer into the staging buffer before reading it back.
    RQ_ASSERT(staging_ != buffer_);
    checkStaging(staging_->getPool(), staging_->getUsageFlags(), UsageFlags::CPU_READ);
    RQ_ASSERT_TEXT(staging_->getSizeInBytes() >= sizeInBytes_,
                   "!stagingBuffer || stagingBuffer->getSizeInBytes() >= buffer->getSizeInBytes()");
}

CommandResolveSubResource::CommandResolveSubResource(const TextureSubResource& sourceSurface,
                                                     const TextureSubResource& destSurface)
    : Command(CmdType), sourceSurface_(sourceSurface), destSurface_(destSurface) {
    ZQ_GUARD;
    RQ_ASSERT(sourceSurface_.valid());
    RQ_ASSERT(destSurface_.valid());
    RQ_ASSERT_TEXT(isGPUPool(sourceSurface_.getDesc().pool_), "isGPUPool( sourceSurface_.getDesc().pool_ )");
    RQ_ASSERT_TEXT(isGPUPool(destSurface_.getDesc().pool_), "isGPUPool( destSurface_.getDesc().pool_ )");
    RQ_ASSERT(sourceSurface_ != destSurface_);
    RQ_ASSERT(sourceSurface.getDesc().multiSampleType_ != ari::MultisampleType::NONE);
    RQ_ASSERT(destSurface.getDesc().multiSampleType_ == ari::MultisampleType::NONE);
    RQ_ASSERT(sourceSurface_.getDesc().format_ == destSurface_.getDesc().format_);
    // A resolve writes every texel of the source into the texel of the destination at its place.
    RQ_ASSERT(sourceSurface_.getDesc().width_ == destSurface_.getDesc().width_);
    RQ_ASSERT(sourceSurface_.getDesc().height_ == destSurface_.getDesc().height_);
    RQ_ASSERT_TEXT(!isDepthStencilFormat(sourceSurface_.getDesc().format_),
                   "!isDepthStencilFormat( sourceSurface_.getDesc().format_ )");
}

CommandUpdateBuffer::CommandUpdateBuffer(Buffer* buffer, Buffer* stagingBuffer, int32_t offsetToLock,
                                         int32_t sizeToLock, uint32_t lockFlags, ZQ::BufferPtr<const uint8_t> userData)
    : CommandUpdateBuffer(buffer, stagingBuffer, offsetToLock, sizeToLock, lockFlags, nullptr, userData) {}

CommandUpdateBuffer::CommandUpdateBuffer(Buffer* buffer, Buffer* stagingBuffer, int32_t offsetToLock,
                                         int32_t sizeToLock, uint32_t lockFlags, UpdateBufferCallback updateCallback,
                                         ZQ::BufferPtr<const uint8_t> userData)
    : Command(CmdType), buffer_(buffer), stagingBuffer_(stagingBuffer), offsetToLock_(offsetToLock),
      sizeToLock_(sizeToLock), lockFlags_(lockFlags), updateCallback_(updateCallback), userData_(userData) {
    ZQ_GUARD;
    assertInputValidity();
}

void CommandUpdateBuffer::assertInputValidity() const {
    ZQ_GUARD;
    RQ_ASSERT(buffer_);
    RQ_ASSERT(buffer_->getPool() != Pool::STAGING);
    if (stagingBuffer_ != nullptr) {
        RQ_ASSERT_TEXT(!ZQ::containsAllFlags(buffer_->getUsageFlags(), UsageFlags::CPU_WRITE),
                       "!ZQ::containsAllFlags( buffer_->getUsageFlags(), UsageFlags::CPU_WRITE )");
        checkStaging(stagingBuffer_->getPool(), stagingBuffer_->getUsageFlags(), UsageFlags::CPU_WRITE);
        RQ_ASSERT_TEXT(std::cmp_greater_equal(stagingBuffer_->getSizeInBytes(), sizeToLock_),
                       "static_cast<ssize_t>( stagingBuffer_->getSize() ) >= sizeToLock_");
    } else {
        RQ_ASSERT_TEXT(ZQ::containsAllFlags(buffer_->getUsageFlags(), UsageFlags::CPU_WRITE),
                       "ZQ::containsAllFlags( buffer_->getUsageFlags(), UsageFlags::CPU_WRITE )");
    }
    RQ_ASSERT(offsetToLock_ >= 0);
    RQ_ASSERT(sizeToLock_ >= 0);
    RQ_ASSERT_TEXT(rangeEndsInside(offsetToLock_, sizeToLock_, buffer_->getSizeInBytes()),
                   "static_cast<ssize_t>( buffer_->getSize() ) >= ( offsetToLock_ + sizeToLock_ )");
    RQ_ASSERT_TEXT(ZQ::hasAnyFlags(lockFlags_) == (buffer_->getPool() == Pool::DYNAMIC),
                   "ZQ::hasAnyFlags( lockFlags_ ) == ( buffer_->getPool() == Pool::DYNAMIC )");
    if (updateCallback_ == nullptr) {
        RQ_ASSERT_TEXT(std::cmp_equal(userData_.size(), sizeToLock_), "userData_.size() == sizeToLock_");
    }
}

CommandUpdateTexture::CommandUpdateTexture(const TextureSubResource& texSubRsc, const TextureSubResource& stagingSubRsc,
                                           const Box* box, UpdateTextureCallback updateCallback,
                                           ZQ::BufferPtr<const uint8_t> callbackData)
    : Command(CmdType), update_(texSubRsc, stagingSubRsc, box), updateCallback_(updateCallback),
      callbackData_(callbackData) {
    ZQ_GUARD;
    const SurfaceDesc& desc = update_.getDest().getDesc();
    if (update_.getStaging().valid()) {
        RQ_ASSERT_TEXT(!ZQ::containsAllFlags(desc.usage_, UsageFlags::CPU_WRITE),
                       "!ZQ::containsAllFlags( desc.usage_, UsageFlags::CPU_WRITE )");
    } else {
        RQ_ASSERT_TEXT(ZQ::containsAllFlags(desc.usage_, UsageFlags::CPU_WRITE),
                       "ZQ::containsAllFlags( desc.usage_, UsageFlags::CPU_WRITE )");
    }
}

CommandReadbackBuffer::CommandReadbackBuffer(Buffer* buffer, int32_t offset, int32_t size,
                                             ZQ::BufferPtr<uint8_t> readbackBuffer, uint32_t userTag,
                                             std::atomic<OpStatus>* resultStatus)
    : Command(CmdType), buffer_(buffer), offset_(offset), size_(size), readbackBuffer_(readbackBuffer),
      userTag_(userTag), resultStatus_(resultStatus) {
    ZQ_GUARD;
    RQ_ASSERT(buffer_);
    RQ_ASSERT_TEXT(ZQ::containsAllFlags(buffer_->getUsageFlags(), UsageFlags::CPU_READ),
                   "ZQ::containsAllFlags( buffer_->getUsageFlags(), UsageFlags::CPU_READ )");
    RQ_ASSERT_TEXT(std::cmp_equal(size_, readbackBuffer.size()), "size_ == readbackBuffer.size()");
    RQ_ASSERT(offset_ >= 0);
    RQ_ASSERT(size_ > 0);
    RQ_ASSERT_TEXT(rangeEndsInside(offset_, size_, buffer_->getSizeInBytes()),
                   "size_t( offset_ + size_ ) <= buffer_->getSize()");
    // The status word is where the outcome goes, so it must exist.
    RQ_ASSERT(resultStatus);
    resultStatus_->exchange(READBACK_NOT_EXECUTED);
}

CommandReadbackTexture::CommandReadbackTexture(const TextureSubResource& texSubRsc, const Box* box,
                                               ZQ::BufferPtr<uint8_t> readbackBuffer, const SurfaceInfo& readbackLayout,
                                               uint32_t userTag, std::atomic<OpStatus>* resultStatus)
    : Command(CmdType), texSubRsc_(texSubRsc), box_(copied(box)), readbackBuffer_(readbackBuffer),
      readbackLayout_(readbackLayout), userTag_(userTag), resultStatus_(resultStatus) {
    ZQ_GUARD;
    RQ_ASSERT(texSubRsc_.valid());
    RQ_ASSERT_TEXT(ZQ::containsAllFlags(texSubRsc_.getDesc().usage_, UsageFlags::CPU_READ),
                   "ZQ::containsAllFlags( texSubRsc_.getDesc().usage_, UsageFlags::CPU_READ )");
    // The read-back reads only inside the level, in its units: only then are the blocks the layout
    // counts the blocks the box spans.
    checkedBoxInUnits(texSubRsc_.getDesc(), getBox());
    // The device writes the box laid out as the surface is, and the buffer holds all of it.
    RQ_ASSERT_TEXT(readbackLayout_ == getSurfaceInfo(texSubRsc_.getDesc(), getBox()),
                   "readbackLayout_ == getSurfaceInfo( texSubRsc_.getDesc(), box_ )");
    RQ_ASSERT_TEXT(std::cmp_greater_equal(readbackBuffer_.size(), readbackLayout_.numBytes_),
                   "readbackBuffer_.size() >= readbackLayout_.numBytes_");
    RQ_ASSERT(resultStatus);
    resultStatus_->exchange(READBACK_NOT_EXECUTED);
}

} // namespace ari
