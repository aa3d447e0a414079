// Tavi::TextureDetailLevel: the loading and streaming settings of one texture (the format to load
// it as, its level-of-detail mode, streaming strategy, most mip levels, alpha-coverage reference and
// whether it may be resized), read from the rule section that applies to the texture's path. The
// fields never change after `init`.
#pragma once

#include <cstdint>

#include "ari/resource_format.hpp"
#include "cstdrq/reference_count.hpp"
#include "resmgr/datasection.hpp"

namespace Tavi {

// The level-of-detail modes a detail level's `lodMode` names: each selects one mip skip of the
// texture-quality record. The four modes have no names of their own.
enum TextureLodMode : int32_t {
    TLM_COUNT = 4,
};

// How streaming treats a texture (a detail level's `streamingStrategy`): not at all, by how
// recently it was used (FX textures), or by the screen size of the geometry that uses it (2 and 3).
enum TextureStreamingStrategy : int32_t {
    TSS_DISABLED = 0,
    TSS_LAST_RENDER_TIME = 1,
};

class TextureDetailLevel : public SafeReferenceCountBase<StandardDeleter> {
public:
    TextureDetailLevel() = default;
    virtual ~TextureDetailLevel() = default;

    // Reads "format" (a format name; an unknown name, or "UNKNOWN", keeps A8R8G8B8), "lodMode",
    // "streamingStrategy", "mipCount", "alphaCoverage" and "noResize", each keeping its value when
    // the section lacks it.
    void init(DataSectionPtr section);

    ari::ResourceFormat format() const { return format_; }
    int32_t lodMode() const { return lodMode_; }
    int32_t streamingStrategy() const { return streamingStrategy_; }
    int32_t mipCount() const { return mipCount_; }
    float alphaCoverage() const { return alphaCoverage_; }
    bool noResize() const { return noResize_; }

private:
    ari::ResourceFormat format_ = ari::ResourceFormat::A8R8G8B8;
    int32_t lodMode_ = 0;
    int32_t streamingStrategy_ = 0;
    int32_t mipCount_ = 0;
    float alphaCoverage_ = -1.0f;
    bool noResize_ = false;
};

} // namespace Tavi
