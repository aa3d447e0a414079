/*
 * Holds the surface descriptions of a texture, one per mip level, and checks on construction that
 * they describe one consistent texture. Descriptions are looked up by level, while a sub-resource
 * pairs a level with a set to name a single surface.
 */
#include "ari/texture.hpp"

#include <utility>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

Texture::Texture(ResourceType type, std::vector<SurfaceDesc> surfaceDescs, uint32_t numArrayElements,
                 const char* debugName)
    : Resource(type, debugName), surfaceDescs_(std::move(surfaceDescs)), numArrayElements_(numArrayElements) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(isTextureKind(type), "isTextureKind( type )");
    RQ_ASSERT(numArrayElements_ > 0);
    RQ_ASSERT(!surfaceDescs_.empty());
    const SurfaceDesc& baseDesc = surfaceDescs_[0];
    // Checking level 0 is enough, because the loop below requires the same pool and usage of the
    // other levels.
    RQ_ASSERT(areFlagsCompatible(baseDesc.pool_, baseDesc.usage_));
    // Levels differ only in their extent.
    for (size_t i = 1; i < surfaceDescs_.size(); ++i) {
        RQ_ASSERT(baseDesc.format_ == surfaceDescs_[i].format_);
        RQ_ASSERT(baseDesc.type_ == surfaceDescs_[i].type_);
        RQ_ASSERT(baseDesc.usage_ == surfaceDescs_[i].usage_);
        RQ_ASSERT(baseDesc.bindType_ == surfaceDescs_[i].bindType_);
        RQ_ASSERT(baseDesc.pool_ == surfaceDescs_[i].pool_);
        RQ_ASSERT(baseDesc.multiSampleType_ == surfaceDescs_[i].multiSampleType_);
        RQ_ASSERT(baseDesc.multiSampleQuality_ == surfaceDescs_[i].multiSampleQuality_);
    }
    if (baseDesc.multiSampleType_ != MultisampleType::NONE) {
        // This keeps multisampled textures out of the STAGING and DYNAMIC pools, which isGPUPool
        // rejects.
        RQ_ASSERT(isGPUPool(baseDesc.pool_));
    }
}

Texture::~Texture() {
    ZQ_GUARD;
    RQ_ASSERT(hasNullPrivateData());
}

const SurfaceDesc& Texture::getLevelDesc(uint32_t level) const {
    ZQ_GUARD;
    RQ_ASSERT(level < getLevelCount());
    return surfaceDescs_[level];
}

TextureSubResource Texture::getSubResource(uint32_t level, uint32_t set) {
    ZQ_GUARD;
    RQ_ASSERT(level < getLevelCount());
    RQ_ASSERT(set < getNumSets());
    // The result refers back to this texture, and its constructor repeats both range checks.
    return TextureSubResource(this, level, set);
}

} // namespace ari
