// Addressing inside a texture: one mip level of one set (array element and face), as a plain value
// and as a value that also keeps the texture and one of its views alive.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "ari/resource_format.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

class Texture;
class DepthStencilView;
class RenderTargetView;
class ShaderResourceView;
class UnorderedAccessView;

// A mip level and a set of a texture; the all-zero value holds no texture.
class TextureSubResource {
public:
    TextureSubResource() = default;
    TextureSubResource(Texture* texture, uint32_t mipLevel, uint32_t setIndex);

    uint32_t getTextureNumLevels() const;
    uint32_t getTextureNumSets() const;
    const SurfaceDesc& getDesc() const;
    bool valid() const { return texture_ != nullptr; }

    Texture* getTexture() const { return texture_; }
    uint32_t getMipLevel() const { return mipLevel_; }
    uint32_t getSetIndex() const { return setIndex_; }

    friend bool operator==(const TextureSubResource&, const TextureSubResource&) = default;

private:
    Texture* texture_ = nullptr;
    uint32_t mipLevel_ = 0;
    uint32_t setIndex_ = 0;
};

// The empty sub-resource that resets copy.
extern const TextureSubResource EMPTY_TEXTURE_SUB_RESOURCE;

// A sub-resource together with a shared owner of its texture: the form in which a recorder is given
// a texture's level, so that the texture stays whole while a recorded command names it. Made from
// no texture it is empty.
class HeldTextureSubResource {
public:
    HeldTextureSubResource() = default;
    HeldTextureSubResource(std::shared_ptr<Texture> texture, uint32_t mipLevel, uint32_t setIndex)
        : texture_(std::move(texture)) {
        if (texture_ != nullptr) {
            subResource_ = TextureSubResource(texture_.get(), mipLevel, setIndex);
        }
    }

    bool valid() const { return subResource_.valid(); }
    const TextureSubResource& get() const { return subResource_; }
    const std::shared_ptr<Texture>& owner() const { return texture_; }

private:
    std::shared_ptr<Texture> texture_;
    TextureSubResource subResource_;
};

// A sub-resource together with shared owners of its texture and of one view of it. The view is
// always released before the texture.
template <class View>
class SharedTextureSubResource {
public:
    SharedTextureSubResource() = default;
    SharedTextureSubResource(const std::shared_ptr<Texture>& texture, const std::shared_ptr<View>& view, uint32_t level,
                             uint32_t set)
        : texture_(texture), view_(view), subResource_(texture_.get(), level, set) {}
    SharedTextureSubResource(const SharedTextureSubResource&) = default;
    SharedTextureSubResource& operator=(const SharedTextureSubResource&) = default;
    ~SharedTextureSubResource() { releaseOwners(); }

    bool valid() const { return subResource_.valid(); }

    const SurfaceDesc& getDesc() const {
        ZQ_GUARD;
        RQ_ASSERT(valid());
        return subResource_.getDesc();
    }
    uint32_t getTextureNumLevels() const {
        ZQ_GUARD;
        RQ_ASSERT(valid());
        return subResource_.getTextureNumLevels();
    }
    uint32_t getTextureNumSets() const {
        ZQ_GUARD;
        RQ_ASSERT(valid());
        return subResource_.getTextureNumSets();
    }

    void swap(SharedTextureSubResource& other) {
        std::swap(subResource_, other.subResource_);
        view_.swap(other.view_);
        texture_.swap(other.texture_);
    }

    void reset() {
        subResource_ = EMPTY_TEXTURE_SUB_RESOURCE;
        releaseOwners();
    }

    Texture* getTexture() const { return texture_.get(); }
    std::shared_ptr<Texture> getSharedTexture() const { return texture_; }
    std::shared_ptr<View> getView() const { return view_; }
    const TextureSubResource& getSubResource() const { return subResource_; }
    uint32_t getMipLevel() const { return subResource_.getMipLevel(); }
    uint32_t getSetIndex() const { return subResource_.getSetIndex(); }

private:
    void releaseOwners() {
        view_.reset();
        texture_.reset();
    }

    std::shared_ptr<Texture> texture_;
    std::shared_ptr<View> view_;
    TextureSubResource subResource_;
};

extern template class SharedTextureSubResource<DepthStencilView>;
extern template class SharedTextureSubResource<RenderTargetView>;
extern template class SharedTextureSubResource<ShaderResourceView>;
extern template class SharedTextureSubResource<UnorderedAccessView>;

} // namespace ari
