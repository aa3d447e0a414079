/*
 * Builds a sampler state resource: the constructor stores the sampling settings, checks them and
 * computes a hash over them once.
 */
#include "ari/sampler_state.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

SamplerState::SamplerState(uint8_t addressU, uint8_t addressV, uint8_t addressW, uint32_t borderColor,
                           SamplerFilterType magFilter, SamplerFilterType minFilter, SamplerFilterType mipMinFilter,
                           float mipMapLODBias, int32_t maxMipLevel, int32_t maxAnisotropy, uint8_t comparisonFunc,
                           const char* debugName)
    : Resource(ResourceType::SAMPLER, debugName), borderColor_(borderColor), mipMapLODBias_(mipMapLODBias),
      maxMipLevel_(maxMipLevel), maxAnisotropy_(maxAnisotropy), addressU_(addressU), addressV_(addressV),
      addressW_(addressW), magFilter_(magFilter), minFilter_(minFilter), mipMinFilter_(mipMinFilter),
      comparisonFunc_(comparisonFunc) {
    ZQ_GUARD;
    // The three filters accept different kinds: ANISOTROPIC is valid for minFilter_ alone, and
    // NONE for mipMinFilter_ alone.
    RQ_ASSERT((magFilter_ == SamplerFilterType::POINT) || (magFilter_ == SamplerFilterType::LINEAR));
    RQ_ASSERT((minFilter_ == SamplerFilterType::POINT) || (minFilter_ == SamplerFilterType::LINEAR) ||
              (minFilter_ == SamplerFilterType::ANISOTROPIC));
    RQ_ASSERT((mipMinFilter_ == SamplerFilterType::POINT) || (mipMinFilter_ == SamplerFilterType::LINEAR) ||
              (mipMinFilter_ == SamplerFilterType::NONE));
    RQ_ASSERT(maxMipLevel_ >= 0);
    RQ_ASSERT(maxAnisotropy_ >= 1);
    // The range is half-open: -16 passes and 16 does not. NaN fails too, because comparisons with
    // it are false.
    RQ_ASSERT((mipMapLODBias >= -16.0f) && (mipMapLODBias < 16.0f));

    // Each field over its own bytes; both zero biases hash alike (hashCombine's float rule).
    hashCombine(hash_, borderColor_);
    hashCombine(hash_, mipMapLODBias_);
    hashCombine(hash_, maxMipLevel_);
    hashCombine(hash_, maxAnisotropy_);
    hashCombine(hash_, addressU_);
    hashCombine(hash_, addressV_);
    hashCombine(hash_, addressW_);
    hashCombine(hash_, magFilter_);
    hashCombine(hash_, minFilter_);
    hashCombine(hash_, mipMinFilter_);
    // The debug name is left out, so it does not tell two samplers apart by hash. A new sampling
    // setting needs its own line here, or samplers that differ only in it would share a hash.
    hashCombine(hash_, comparisonFunc_);
}

SamplerState::~SamplerState() {
    ZQ_GUARD;
    // The private data must already be null at this point.
    RQ_ASSERT(hasNullPrivateData());
}

} // namespace ari
