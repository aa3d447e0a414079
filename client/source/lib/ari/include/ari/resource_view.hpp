// Render API resource views: how a texture or a buffer is bound (read by shaders, written by
// unordered access, drawn into as a colour target, or used as the depth-stencil target), each
// checked against its resource when it is described, and the overlap tests that find a resource
// one draw both reads and writes.
#pragma once

#include <cstdint>

#include "ari/buffer.hpp"
#include "ari/resource.hpp"
#include "ari/resource_format.hpp"
#include "ari/texture.hpp"

namespace ari {

enum class ResourceViewType : uint32_t {
    SHADER_RESOURCE_VIEW = 0,
    UNORDERED_ACCESS_VIEW = 1,
    RENDER_TARGET_VIEW = 2,
    DEPTH_STENCIL_VIEW = 3,
};

// The element range of a buffer view.
struct BufferViewDesc {
    uint32_t firstElementIndex_ = 0;
    uint32_t numResourceElements_ = 0;
    bool isRawView_ = false;
};

class ResourceView : public Resource {
public:
    // The views check nothing on destruction: they may go while the back end still holds them.
    ~ResourceView() override;

    Resource* getResource() const { return resource_; }
    ResourceViewType getViewType() const { return viewType_; }
    ResourceFormat getFormat() const { return format_; }
    bool isResourceTexture() const;
    bool isResourceBuffer() const;

protected:
    ResourceView(ResourceViewType viewType, Resource* resource, ResourceFormat format, const char* debugName);

    const Texture& texture() const { return static_cast<const Texture&>(*resource_); }
    const Buffer& buffer() const { return static_cast<const Buffer&>(*resource_); }
    // Render-target and depth-stencil views take the texture's format in place of UNKNOWN.
    void replaceUnknownFormatWithTextureFormat();
    // The range and raw-view rules shared by the buffer forms of the shader-resource and
    // unordered-access views.
    void checkBufferRange(const BufferViewDesc& buffer_) const;

private:
    Resource* resource_;
    ResourceViewType viewType_;
    ResourceFormat format_;
};

class ShaderResourceView : public ResourceView {
public:
    // Array elements count faces: a cube texture with n cubes offers 6n elements.
    ShaderResourceView(Texture* texture, ResourceFormat format, uint32_t mostDetailedMipLevel, uint32_t numMipLevels,
                       uint32_t firstArrayElement, uint32_t numArrayElements, const char* debugName);
    ShaderResourceView(Buffer* buffer, ResourceFormat format, uint32_t firstElementIndex, uint32_t numResourceElements,
                       bool isRawView, const char* debugName);

    uint32_t getTextureMostDetailedMipLevel() const;
    uint32_t getTextureNumMipLevels() const;
    uint32_t getTextureFirstArrayElement() const;
    uint32_t getTextureNumArrayElements() const;
    uint32_t getBufferFirstElementIndex() const;
    uint32_t getBufferNumResourceElements() const;
    bool isBufferRawView() const;

private:
    struct TextureDesc {
        uint32_t mostDetailedMipLevel_;
        uint32_t numMipLevels_;
        uint32_t firstArrayElement_;
        uint32_t numArrayElements_;
    };
    union {
        TextureDesc texture_;
        BufferViewDesc buffer_;
    };
};

class UnorderedAccessView : public ResourceView {
public:
    UnorderedAccessView(Texture* texture, ResourceFormat format, uint32_t mipLevel, uint32_t firstElementIndex,
                        uint32_t numResourceElements, const char* debugName);
    UnorderedAccessView(Buffer* buffer, ResourceFormat format, uint32_t firstElementIndex, uint32_t numResourceElements,
                        bool isRawView, const char* debugName);

    uint32_t getTextureMipLevel() const;
    uint32_t getTextureFirstElementIndex() const;
    uint32_t getTextureNumResourceElements() const;
    uint32_t getBufferFirstElementIndex() const;
    uint32_t getBufferNumResourceElements() const;
    bool isBufferRawView() const;

private:
    struct TextureDesc {
        uint32_t mipLevel_;
        uint32_t firstElementIndex_;
        uint32_t numResourceElements_;
    };
    union {
        TextureDesc texture_;
        BufferViewDesc buffer_;
    };
};

class RenderTargetView : public ResourceView {
public:
    // Elements are array elements (faces of a cube texture) or the depth slices of a volume level.
    // A format of UNKNOWN takes the texture's.
    RenderTargetView(Texture* texture, ResourceFormat format, uint32_t mipLevel, uint32_t firstElementIndex,
                     uint32_t numResourceElements, const char* debugName);

    uint32_t getTextureMipLevel() const { return mipLevel_; }
    uint32_t getTextureFirstElementIndex() const { return firstElementIndex_; }
    uint32_t getTextureNumResourceElements() const { return numResourceElements_; }
    // The description of the viewed level.
    const SurfaceDesc& getTextureDesc() const;

private:
    uint32_t mipLevel_;
    uint32_t firstElementIndex_;
    uint32_t numResourceElements_;
};

class DepthStencilView : public ResourceView {
public:
    // Array elements count faces of a cube texture; volume textures have no depth-stencil view. A
    // format of UNKNOWN takes the texture's.
    DepthStencilView(Texture* texture, ResourceFormat format, uint32_t mipLevel, uint32_t arrayElement,
                     uint32_t numArrayElements, DSVReadOnlyFlags readOnlyFlags, const char* debugName);

    uint32_t getTextureMipLevel() const { return mipLevel_; }
    uint32_t getTextureArrayElement() const { return arrayElement_; }
    uint32_t getTextureNumArrayElements() const { return numArrayElements_; }
    DSVReadOnlyFlags getTextureReadOnlyFlags() const { return readOnlyFlags_; }
    const SurfaceDesc& getTextureDesc() const;

private:
    uint32_t mipLevel_;
    uint32_t arrayElement_;
    uint32_t numArrayElements_;
    DSVReadOnlyFlags readOnlyFlags_;
};

// Whether two element ranges of one buffer share a byte; a format of UNKNOWN counts elements of
// the buffer's structured-view stride. Touching ranges do not overlap.
bool checkBufferOverlap(const Buffer& buffer, ResourceFormat formatIn, uint32_t firstElementIn,
                        uint32_t numResourceElementsIn, ResourceFormat formatOut, uint32_t firstElementOut,
                        uint32_t numResourceElementsOut);
// Whether a range of levels and elements (the "in" side, as a shader-resource view reads it) and
// one level's element range (the "out" side) of a texture share a sub-resource. Both sides count
// elements alike: faces for a cube texture, depth slices or array elements otherwise.
bool checkTextureOverlap(const Texture& tex, uint32_t minMipLevelIn, uint32_t numMipLevelsIn, uint32_t firstElementIn,
                         uint32_t numResourceElementsIn, uint32_t mipLevelOut, uint32_t firstElementOut,
                         uint32_t numResourceElementsOut);
// Whether a shader-resource view and an unordered-access view touch the same data.
bool checkViewOverlap(const ShaderResourceView& srv, const UnorderedAccessView& uav);
// Whether a shader-resource view reads a sub-resource that a render-target view writes.
bool checkViewOverlap(const ShaderResourceView& srv, const RenderTargetView& rtv);
// Whether a shader-resource view reads a sub-resource that a depth-stencil view writes: the two
// view one texture, their ranges share a sub-resource, and the depth-stencil view's depth is not
// read-only.
bool checkWritableDepthOverlap(const ShaderResourceView& srv, const DepthStencilView& dsv);

} // namespace ari
