/*
 * Builds shader-resource, unordered-access, render-target and depth-stencil views of textures and
 * buffers, and decides whether two views of one resource cover common memory. The base constructor
 * stores the resource and asserts that it is set; each derived constructor then checks its range
 * and bind flag against that resource. The overlap functions at the end read the stored ranges
 * back through the getters, so they rely on those checks and have to settle the resource's kind
 * before calling a getter made for one kind. A range is a start and a count, and its end is
 * excluded.
 */
#include "ari/resource_view.hpp"

#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

namespace {

// Elements a render-target or unordered-access view can address at a level: the level's depth
// slices for a volume texture (which must have a single array element), faces for a cube texture,
// array elements for a 2-D texture.
uint32_t countViewElements(const Texture* resource, uint32_t mipLevel) {
    if (resource->getTextureType() == ResourceType::VOLUMETEXTURE) {
        RQ_ASSERT(resource->getNumArrayElements() == 1);
        // The depth is that of the viewed level, not of the base level: if the level is 4 slices
        // deep, a view can address slices 0 to 3, however deep level 0 is.
        return resource->getLevelDesc(mipLevel).depth_;
    }
    return resource->getNumSets();
}

// Bytes of one element of a buffer view: the format's, or the structured-view stride for UNKNOWN.
uint32_t bufferElementSize(const Buffer& buffer, ResourceFormat format) {
    // The division drops any remainder: a 32-bit format gives 4 bytes, but a format with fewer
    // than 8 bits per pixel gives 0. Callers therefore assert that the size is above zero before
    // they divide by it or build byte ranges from it.
    return format != ResourceFormat::UNKNOWN ? getBitsPerPixel(format) / 8 : buffer.getStructuredViewStride();
}

} // namespace

// Runs before the body of each derived constructor, so a null resource is reported here before
// those bodies dereference it. The format is stored as given; UNKNOWN is accepted at this point,
// because its meaning depends on the kind of view.
ResourceView::ResourceView(ResourceViewType viewType, Resource* resource, ResourceFormat format, const char* debugName)
    : Resource(ResourceType::RESOURCE_VIEW, debugName), resource_(resource), viewType_(viewType), format_(format) {
    ZQ_GUARD;
    RQ_ASSERT(resource_);
}

ResourceView::~ResourceView() = default;

// A view without a resource counts as neither texture nor buffer: this test and isResourceBuffer()
// both answer false for it.
bool ResourceView::isResourceTexture() const {
    return resource_ != nullptr && isTextureKind(resource_->getResourceType());
}

bool ResourceView::isResourceBuffer() const {
    return resource_ != nullptr && resource_->getResourceType() == ResourceType::BUFFER;
}

// Called by the render-target and depth-stencil constructors, which leaves those views with the
// texture's base-level format when none was named. The other views skip this step, so their
// getFormat() can still return UNKNOWN, which for a buffer selects the structured stride.
void ResourceView::replaceUnknownFormatWithTextureFormat() {
    if (format_ == ResourceFormat::UNKNOWN) {
        format_ = texture().getBaseLevelDesc().format_;
    }
}

// Shared by the buffer constructors of the shader-resource and unordered-access views, which pass
// in their own buffer_ once it is filled. For a 64-byte buffer with a stride of 16 there are 4
// elements: first 1 with count 3 ends at 4 and passes, while first 1 with count 4 ends at 5 and
// fails.
void ResourceView::checkBufferRange(const BufferViewDesc& buffer_) const {
    ZQ_GUARD;
    const Buffer* resource = &buffer();
    const ResourceFormat format = getFormat();
    const bool allowsStructuredBufferView =
        ZQ::containsAllFlags(resource->getSpecialFlags(), BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS);
    if (format != ResourceFormat::UNKNOWN) {
        // An element has to be a whole number of bytes, because bufferElementSize() would round a
        // 12-bit format down to 1 byte and the element count would come out too high.
        RQ_ASSERT((getBitsPerPixel(format) % 8) == 0);
    } else {
        // In this branch the format is UNKNOWN, so the first operand is false and the buffer has
        // to carry the structured-view flag.
        RQ_ASSERT((getFormat() != ResourceFormat::UNKNOWN) || allowsStructuredBufferView);
    }
    const uint64_t elementSize = bufferElementSize(*resource, format);
    RQ_ASSERT(elementSize > 0);
    // Counts whole elements only: 70 bytes at 16 bytes each give 4, and the last 6 bytes cannot be
    // reached through the view.
    const uint64_t bufferNumElements = resource->getSizeInBytes() / elementSize;
    // Also rejects a buffer smaller than one element, since the count is then 0 and no index is
    // below it.
    RQ_ASSERT(buffer_.firstElementIndex_ < bufferNumElements);
    RQ_ASSERT(0 < buffer_.numResourceElements_);
    // Summed in 64 bits: a huge count must not wrap back into range.
    RQ_ASSERT_TEXT(uint64_t{buffer_.firstElementIndex_} + buffer_.numResourceElements_ <= bufferNumElements,
                   "(buffer_.firstElementIndex_ + buffer_.numResourceElements_) <= bufferNumElements");
    // Inside this branch the leading operand of both assertions is false, so the format and the
    // flag are what decide. UNKNOWN fails the format test, which means a view cannot be raw and
    // structured at once.
    if (buffer_.isRawView_) {
        RQ_ASSERT(!buffer_.isRawView_ || format == ResourceFormat::R32F || format == ResourceFormat::R32_UINT);
        RQ_ASSERT(!buffer_.isRawView_ ||
                  ZQ::containsAllFlags(resource->getSpecialFlags(), BufferSpecialFlags::ALLOW_RAW_VIEWS));
    }
}

// Views a run of mip levels over a run of array elements, where each face of a cube texture counts
// as one element. With 5 levels, starting at level 3 with 2 levels passes (3 + 2 = 5), and with 3
// levels it fails.
ShaderResourceView::ShaderResourceView(Texture* texture, ResourceFormat format, uint32_t mostDetailedMipLevel,
                                       uint32_t numMipLevels, uint32_t firstArrayElement, uint32_t numArrayElements,
                                       const char* debugName)
    : ResourceView(ResourceViewType::SHADER_RESOURCE_VIEW, texture, format, debugName), texture_{mostDetailedMipLevel,
                                                                                                 numMipLevels,
                                                                                                 firstArrayElement,
                                                                                                 numArrayElements} {
    ZQ_GUARD;
    const Texture* resource = texture;
    // 64-bit, so that neither the element total nor a sum of counts can wrap.
    const uint64_t numFaces = resource->getNumFaces();
    RQ_ASSERT(texture_.mostDetailedMipLevel_ < resource->getLevelCount());
    RQ_ASSERT(0 < texture_.numMipLevels_);
    RQ_ASSERT_TEXT(uint64_t{texture_.numMipLevels_} + texture_.mostDetailedMipLevel_ <= resource->getLevelCount(),
                   "(texture_.numMipLevels_ + texture_.mostDetailedMipLevel_) <= resource->getLevelCount()");
    // A cube array of 2 elements with 6 faces has 12 entries, so the first index may be 0 to 11.
    // This check has to come before the subtraction below, which would wrap for a start beyond the
    // total.
    RQ_ASSERT(texture_.firstArrayElement_ < resource->getNumArrayElements() * numFaces);
    RQ_ASSERT(0 < texture_.numArrayElements_);
    RQ_ASSERT(texture_.numArrayElements_ <= (resource->getNumArrayElements() * numFaces - texture_.firstArrayElement_));
    // Bind flags are read from the base level here, whereas the render-target and depth-stencil
    // views read them from the level they view.
    RQ_ASSERT(ZQ::containsAllFlags(resource->getBaseLevelDesc().bindType_, BindType::SHADER_RESOURCE));
}

// The elements are counted in units of the format, or of the buffer's structured stride when the
// format is UNKNOWN. The same firstElementIndex therefore means a different byte offset under
// another format.
ShaderResourceView::ShaderResourceView(Buffer* buffer, ResourceFormat format, uint32_t firstElementIndex,
                                       uint32_t numResourceElements, bool isRawView, const char* debugName)
    : ResourceView(ResourceViewType::SHADER_RESOURCE_VIEW, buffer, format, debugName), buffer_{firstElementIndex,
                                                                                               numResourceElements,
                                                                                               isRawView} {
    ZQ_GUARD;
    checkBufferRange(buffer_);
    const Buffer* resource = buffer;
    RQ_ASSERT(ZQ::containsAllFlags(resource->getBindTypes(), BindType::SHADER_RESOURCE));
}

// The texture getters assert the resource's kind because only the texture constructor gives
// texture_ its values; the buffer getters do the same for buffer_. Code that handles both kinds
// has to branch on the resource type before calling either group.
uint32_t ShaderResourceView::getTextureMostDetailedMipLevel() const {
    RQ_ASSERT(isResourceTexture());
    return texture_.mostDetailedMipLevel_;
}

uint32_t ShaderResourceView::getTextureNumMipLevels() const {
    RQ_ASSERT(isResourceTexture());
    return texture_.numMipLevels_;
}

uint32_t ShaderResourceView::getTextureFirstArrayElement() const {
    RQ_ASSERT(isResourceTexture());
    return texture_.firstArrayElement_;
}

uint32_t ShaderResourceView::getTextureNumArrayElements() const {
    RQ_ASSERT(isResourceTexture());
    return texture_.numArrayElements_;
}

uint32_t ShaderResourceView::getBufferFirstElementIndex() const {
    RQ_ASSERT(isResourceBuffer());
    return buffer_.firstElementIndex_;
}

uint32_t ShaderResourceView::getBufferNumResourceElements() const {
    RQ_ASSERT(isResourceBuffer());
    return buffer_.numResourceElements_;
}

bool ShaderResourceView::isBufferRawView() const {
    RQ_ASSERT(isResourceBuffer());
    return buffer_.isRawView_;
}

// Views a single mip level, unlike a shader-resource view, and a run of elements in it: depth
// slices for a volume texture, faces or array elements otherwise.
UnorderedAccessView::UnorderedAccessView(Texture* texture, ResourceFormat format, uint32_t mipLevel,
                                         uint32_t firstElementIndex, uint32_t numResourceElements,
                                         const char* debugName)
    : ResourceView(ResourceViewType::UNORDERED_ACCESS_VIEW, texture, format, debugName), texture_{mipLevel,
                                                                                                  firstElementIndex,
                                                                                                  numResourceElements} {
    ZQ_GUARD;
    const Texture* resource = texture;
    RQ_ASSERT(texture_.mipLevel_ < resource->getLevelCount());
    RQ_ASSERT(1 <= texture_.numResourceElements_);
    // The level was checked just above, so it can be used here to look up the level's depth.
    const uint32_t resourceNumElements = countViewElements(resource, texture_.mipLevel_);
    RQ_ASSERT(0 < resourceNumElements);
    RQ_ASSERT(texture_.firstElementIndex_ < resourceNumElements);
    // Written as a subtraction so that a huge count cannot wrap a sum. With 6 elements and first
    // 4, at most 2 are left. The check above keeps the subtraction itself from going below zero.
    RQ_ASSERT(texture_.numResourceElements_ <= (resourceNumElements - texture_.firstElementIndex_));
    RQ_ASSERT(ZQ::containsAllFlags(resource->getBaseLevelDesc().bindType_, BindType::UNORDERED_ACCESS));
}

// checkBufferRange() does the range, format and raw-view checks, as for a shader-resource view;
// only the bind flag asked for afterwards differs.
UnorderedAccessView::UnorderedAccessView(Buffer* buffer, ResourceFormat format, uint32_t firstElementIndex,
                                         uint32_t numResourceElements, bool isRawView, const char* debugName)
    : ResourceView(ResourceViewType::UNORDERED_ACCESS_VIEW, buffer, format, debugName), buffer_{firstElementIndex,
                                                                                                numResourceElements,
                                                                                                isRawView} {
    ZQ_GUARD;
    checkBufferRange(buffer_);
    const Buffer* resource = buffer;
    RQ_ASSERT(ZQ::containsAllFlags(resource->getBindTypes(), BindType::UNORDERED_ACCESS));
}

uint32_t UnorderedAccessView::getTextureMipLevel() const {
    RQ_ASSERT(isResourceTexture());
    return texture_.mipLevel_;
}

uint32_t UnorderedAccessView::getTextureFirstElementIndex() const {
    RQ_ASSERT(isResourceTexture());
    return texture_.firstElementIndex_;
}

uint32_t UnorderedAccessView::getTextureNumResourceElements() const {
    RQ_ASSERT(isResourceTexture());
    return texture_.numResourceElements_;
}

uint32_t UnorderedAccessView::getBufferFirstElementIndex() const {
    RQ_ASSERT(isResourceBuffer());
    return buffer_.firstElementIndex_;
}

uint32_t UnorderedAccessView::getBufferNumResourceElements() const {
    RQ_ASSERT(isResourceBuffer());
    return buffer_.numResourceElements_;
}

bool UnorderedAccessView::isBufferRawView() const {
    RQ_ASSERT(isResourceBuffer());
    return buffer_.isRawView_;
}

// Views one mip level and a run of its elements, with the same element counting as an
// unordered-access view. Buffers cannot be viewed this way, as there is no constructor for them
// here.
RenderTargetView::RenderTargetView(Texture* texture, ResourceFormat format, uint32_t mipLevel,
                                   uint32_t firstElementIndex, uint32_t numResourceElements, const char* debugName)
    : ResourceView(ResourceViewType::RENDER_TARGET_VIEW, texture, format, debugName), mipLevel_(mipLevel),
      firstElementIndex_(firstElementIndex), numResourceElements_(numResourceElements) {
    ZQ_GUARD;
    // Has to run in the body, after the base constructor has stored resource_, because it reads
    // the format through the texture.
    replaceUnknownFormatWithTextureFormat();
    const Texture* resource = texture;
    RQ_ASSERT(mipLevel_ < resource->getLevelCount());
    RQ_ASSERT(0 < numResourceElements);
    const uint32_t resourceNumElements = countViewElements(resource, mipLevel_);
    RQ_ASSERT(0 < resourceNumElements);
    RQ_ASSERT(firstElementIndex_ < resourceNumElements);
    RQ_ASSERT(numResourceElements_ <= (resourceNumElements - firstElementIndex_));
    // The flag is taken from the viewed level itself, so that level's description has to allow
    // rendering.
    RQ_ASSERT(ZQ::containsAllFlags(resource->getLevelDesc(mipLevel_).bindType_, BindType::RENDER_TARGET));
}

// Returns the description of the viewed level, so its dimensions are those of that mip and not of
// the base level. Its format may differ from getFormat(), which can have been set explicitly at
// construction.
const SurfaceDesc& RenderTargetView::getTextureDesc() const {
    ZQ_GUARD;
    RQ_ASSERT(isResourceTexture());
    return texture().getLevelDesc(mipLevel_);
}

// Views one mip level and a run of array elements or cube faces. The read-only flags are kept
// because checkWritableDepthOverlap() uses them to let a shader read a depth surface that is bound
// without depth writes.
DepthStencilView::DepthStencilView(Texture* texture, ResourceFormat format, uint32_t mipLevel, uint32_t arrayElement,
                                   uint32_t numArrayElements, DSVReadOnlyFlags readOnlyFlags, const char* debugName)
    : ResourceView(ResourceViewType::DEPTH_STENCIL_VIEW, texture, format, debugName), mipLevel_(mipLevel),
      arrayElement_(arrayElement), numArrayElements_(numArrayElements), readOnlyFlags_(readOnlyFlags) {
    ZQ_GUARD;
    replaceUnknownFormatWithTextureFormat();
    const Texture* resource = texture;
    RQ_ASSERT(mipLevel_ < resource->getLevelCount());
    // Volumes are ruled out, so getNumSets() can be used directly below and no depth-slice case is
    // needed.
    RQ_ASSERT(resource->getTextureType() != ResourceType::VOLUMETEXTURE);
    RQ_ASSERT(0 < numArrayElements_);
    const uint32_t resNumArrayElements = resource->getNumSets();
    RQ_ASSERT(arrayElement_ < resNumArrayElements);
    RQ_ASSERT(numArrayElements_ <= (resNumArrayElements - arrayElement_));
    RQ_ASSERT(ZQ::containsAllFlags(resource->getLevelDesc(mipLevel_).bindType_, BindType::DEPTH_STENCIL));
}

const SurfaceDesc& DepthStencilView::getTextureDesc() const {
    ZQ_GUARD;
    RQ_ASSERT(isResourceTexture());
    return texture().getLevelDesc(mipLevel_);
}

// Turns both element ranges into byte ranges, since the two sides may use different formats and
// their indices cannot be compared directly. In-elements 0 to 3 of 4 bytes cover bytes 0 to 15;
// out-element 1 of 16 bytes covers 16 to 31, so they do not overlap, but out-element 0 would.
bool checkBufferOverlap(const Buffer& buffer, ResourceFormat formatIn, uint32_t firstElementIn,
                        uint32_t numResourceElementsIn, ResourceFormat formatOut, uint32_t firstElementOut,
                        uint32_t numResourceElementsOut) {
    ZQ_GUARD;
    RQ_ASSERT(numResourceElementsIn > 0);
    RQ_ASSERT(numResourceElementsOut > 0);
    const uint64_t elementSizeIn = bufferElementSize(buffer, formatIn);
    RQ_ASSERT(elementSizeIn > 0);
    const uint64_t elementSizeOut = bufferElementSize(buffer, formatOut);
    RQ_ASSERT(elementSizeOut > 0);
    // Byte ranges in 64 bits: 32-bit products of element indices and sizes could wrap.
    const uint64_t startIn = firstElementIn * elementSizeIn;
    // One operand is widened before the addition; otherwise the sum would be formed in 32 bits and
    // could wrap before the multiplication.
    const uint64_t endIn = (uint64_t{firstElementIn} + numResourceElementsIn) * elementSizeIn;
    const uint64_t startOut = firstElementOut * elementSizeOut;
    const uint64_t endOut = (uint64_t{firstElementOut} + numResourceElementsOut) * elementSizeOut;
    // Both ends are excluded, so ranges that merely touch, such as 0 to 16 and 16 to 32, do not
    // overlap: 16 < 16 is false.
    return startIn < endOut && startOut < endIn;
}

// The in side is a run of mip levels and the out side a single level. The two overlap only when
// both the element ranges and the levels meet, so reading level 2 while writing level 3 of the
// same texture is reported as no overlap.
bool checkTextureOverlap(const Texture& tex, uint32_t minMipLevelIn, uint32_t numMipLevelsIn, uint32_t firstElementIn,
                         uint32_t numResourceElementsIn, uint32_t mipLevelOut, uint32_t firstElementOut,
                         uint32_t numResourceElementsOut) {
    ZQ_GUARD;
    // The levels are unsigned, so only the upper bounds remain to check; the sum is 64-bit.
    RQ_ASSERT_TEXT(uint64_t{minMipLevelIn} + numMipLevelsIn <= tex.getLevelCount(),
                   "minMipLevelIn >= 0 && (minMipLevelIn + numMipLevelsIn) <= tex.getLevelCount()");
    RQ_ASSERT(numMipLevelsIn > 0);
    RQ_ASSERT(numResourceElementsIn > 0);
    RQ_ASSERT_TEXT(mipLevelOut < tex.getLevelCount(), "mipLevelOut >= 0 && mipLevelOut < tex.getLevelCount()");
    RQ_ASSERT(numResourceElementsOut > 0);
    // For 2-D and cube textures both sides already count the same elements (faces of a cube
    // texture: a shader-resource view's array elements and an unordered-access or depth-stencil
    // view's elements alike), so no side is scaled.
    if (!isTextureKind(tex.getTextureType())) {
        // Reached only for a type that is not a texture kind. The return gives a definite answer
        // if execution goes on after the assertion.
        RQ_ASSERT(false);
        return false;
    }
    uint64_t firstIn = firstElementIn;
    uint64_t numIn = numResourceElementsIn;
    if (tex.getTextureType() == ResourceType::VOLUMETEXTURE) {
        // A shader-resource view of a volume reads every depth slice of its levels, while the out
        // side counts depth slices: the in side covers them all.
        firstIn = 0;
        // Larger than any 32-bit slice index, yet small enough that adding a start cannot wrap.
        // With firstIn at 0 both element tests hold for every out range, so for volumes the levels
        // alone decide.
        numIn = UINT64_MAX / 2;
    }
    const uint64_t firstOut = firstElementOut;
    // For a cube read on faces 0 to 5 at levels 0 to 2, writing face 4 at level 2 overlaps.
    // Writing it at level 3 does not, because 3 < 0 + 3 is false.
    return firstIn < firstOut + numResourceElementsOut && firstOut < firstIn + numIn && minMipLevelIn <= mipLevelOut &&
           uint64_t{mipLevelOut} < uint64_t{minMipLevelIn} + numMipLevelsIn;
}

// Tells whether a shader would read texture memory that the depth view may write. A view flagged
// READ_ONLY_DEPTH gives false even when both views cover the same level and elements.
bool checkWritableDepthOverlap(const ShaderResourceView& srv, const DepthStencilView& dsv) {
    ZQ_GUARD;
    // The kind test has to come before the cast and the texture getters below, which assert a
    // texture resource.
    if (srv.getResource() != dsv.getResource() ||
        ZQ::containsAllFlags(dsv.getTextureReadOnlyFlags(), DSVReadOnlyFlags::READ_ONLY_DEPTH) ||
        !isTextureKind(srv.getResource()->getResourceType())) {
        return false;
    }
    return checkTextureOverlap(static_cast<const Texture&>(*srv.getResource()), srv.getTextureMostDetailedMipLevel(),
                               srv.getTextureNumMipLevels(), srv.getTextureFirstArrayElement(),
                               srv.getTextureNumArrayElements(), dsv.getTextureMipLevel(), dsv.getTextureArrayElement(),
                               dsv.getTextureNumArrayElements());
}

// Compares resource pointers first, so views of two different resource objects never overlap. For
// a shared resource its type picks the byte comparison for buffers or the level and element
// comparison for textures.
bool checkViewOverlap(const ShaderResourceView& srv, const UnorderedAccessView& uav) {
    ZQ_GUARD;
    if (srv.getResource() != uav.getResource()) {
        return false;
    }
    Resource* resource = srv.getResource();
    const ResourceType type = resource->getResourceType();
    if (type == ResourceType::BUFFER) {
        // The formats are passed as the views hold them; UNKNOWN makes the comparison use the
        // buffer's structured stride for that side.
        return checkBufferOverlap(static_cast<const Buffer&>(*resource), srv.getFormat(),
                                  srv.getBufferFirstElementIndex(), srv.getBufferNumResourceElements(), uav.getFormat(),
                                  uav.getBufferFirstElementIndex(), uav.getBufferNumResourceElements());
    }
    if (isTextureKind(type)) {
        return checkTextureOverlap(static_cast<const Texture&>(*resource), srv.getTextureMostDetailedMipLevel(),
                                   srv.getTextureNumMipLevels(), srv.getTextureFirstArrayElement(),
                                   srv.getTextureNumArrayElements(), uav.getTextureMipLevel(),
                                   uav.getTextureFirstElementIndex(), uav.getTextureNumResourceElements());
    }
    RQ_ASSERT(false);
    return false;
}

// For a volume texture the render target's elements are depth slices, while the shader-resource
// view reads all of them, so there the result depends on the mip levels only.
bool checkViewOverlap(const ShaderResourceView& srv, const RenderTargetView& rtv) {
    ZQ_GUARD;
    if (srv.getResource() != rtv.getResource() || !isTextureKind(srv.getResource()->getResourceType())) {
        return false;
    }
    return checkTextureOverlap(static_cast<const Texture&>(*srv.getResource()), srv.getTextureMostDetailedMipLevel(),
                               srv.getTextureNumMipLevels(), srv.getTextureFirstArrayElement(),
                               srv.getTextureNumArrayElements(), rtv.getTextureMipLevel(),
                               rtv.getTextureFirstElementIndex(), rtv.getTextureNumResourceElements());
}

} // namespace ari
