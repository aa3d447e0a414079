/*
 * Names one surface of a texture by mip level and set, and forwards queries about it to the
 * texture.
 */
#include "ari/texture_sub_resource.hpp"

#include "ari/resource_view.hpp"
#include "ari/texture.hpp"

namespace ari {

// Default-constructed, so it does not pass through the checks of the constructor below.
const TextureSubResource EMPTY_TEXTURE_SUB_RESOURCE{};

TextureSubResource::TextureSubResource(Texture* texture, uint32_t mipLevel, uint32_t setIndex)
    : texture_(texture), mipLevel_(mipLevel), setIndex_(setIndex) {
    ZQ_GUARD;
    // This check has to come first, since the two range checks call getters that read through
    // texture_.
    RQ_ASSERT(texture);
    RQ_ASSERT(mipLevel_ < getTextureNumLevels());
    RQ_ASSERT(setIndex_ < getTextureNumSets());
}

uint32_t TextureSubResource::getTextureNumLevels() const {
    ZQ_GUARD;
    RQ_ASSERT(texture_);
    return texture_->getLevelCount();
}

uint32_t TextureSubResource::getTextureNumSets() const {
    ZQ_GUARD;
    RQ_ASSERT(texture_);
    return texture_->getNumSets();
}

const SurfaceDesc& TextureSubResource::getDesc() const {
    ZQ_GUARD;
    RQ_ASSERT(texture_);
    return texture_->getLevelDesc(mipLevel_);
}

// These explicit instantiations emit the template's members here for the four view types, so code
// that sees just the declarations can link against them.
template class SharedTextureSubResource<DepthStencilView>;
template class SharedTextureSubResource<RenderTargetView>;
template class SharedTextureSubResource<ShaderResourceView>;
template class SharedTextureSubResource<UnorderedAccessView>;

} // namespace ari
