// Render API sampler state: an immutable sampler description with a 64-bit hash computed once.
#pragma once

#include <cstdint>

#include "ari/resource.hpp"

namespace ari {

enum class SamplerFilterType : uint8_t {
    NONE = 0,
    POINT = 1,
    LINEAR = 2,
    ANISOTROPIC = 3,
};

class SamplerState : public Resource {
public:
    // Address modes (0..3), border colour and comparison function (0..7) are the back end's to read
    // and are kept as given. The parameter order differs from the field order.
    SamplerState(uint8_t addressU, uint8_t addressV, uint8_t addressW, uint32_t borderColor,
                 SamplerFilterType magFilter, SamplerFilterType minFilter, SamplerFilterType mipMinFilter,
                 float mipMapLODBias, int32_t maxMipLevel, int32_t maxAnisotropy, uint8_t comparisonFunc,
                 const char* debugName);
    ~SamplerState() override;

    uint64_t getHash() const { return hash_; }
    uint32_t getBorderColor() const { return borderColor_; }
    float getMipMapLODBias() const { return mipMapLODBias_; }
    int32_t getMaxMipLevel() const { return maxMipLevel_; }
    int32_t getMaxAnisotropy() const { return maxAnisotropy_; }
    uint8_t getAddressU() const { return addressU_; }
    uint8_t getAddressV() const { return addressV_; }
    uint8_t getAddressW() const { return addressW_; }
    SamplerFilterType getMagFilter() const { return magFilter_; }
    SamplerFilterType getMinFilter() const { return minFilter_; }
    SamplerFilterType getMipMinFilter() const { return mipMinFilter_; }
    uint8_t getComparisonFunc() const { return comparisonFunc_; }

private:
    uint64_t hash_ = 0;
    uint32_t borderColor_;
    float mipMapLODBias_;
    int32_t maxMipLevel_;
    int32_t maxAnisotropy_;
    uint8_t addressU_;
    uint8_t addressV_;
    uint8_t addressW_;
    SamplerFilterType magFilter_;
    SamplerFilterType minFilter_;
    SamplerFilterType mipMinFilter_;
    uint8_t comparisonFunc_;
};

} // namespace ari
