// Render API texture: a 2-D, volume or cube texture described by one surface description per mip
// level and a number of array elements (cubes, for a cube texture). Checked when it is described;
// the device back end hangs its native object on it.
#pragma once

#include <cstdint>
#include <vector>

#include "ari/resource.hpp"
#include "ari/resource_format.hpp"
#include "ari/texture_sub_resource.hpp"

namespace ari {

class Texture : public Resource {
public:
    // `type` is TEXTURE, VOLUMETEXTURE or CUBETEXTURE; level 0 is the most detailed level.
    Texture(ResourceType type, std::vector<SurfaceDesc> surfaceDescs, uint32_t numArrayElements, const char* debugName);
    ~Texture() override;

    uint32_t getLevelCount() const { return static_cast<uint32_t>(surfaceDescs_.size()); }
    const SurfaceDesc& getLevelDesc(uint32_t level) const;
    const SurfaceDesc& getBaseLevelDesc() const { return getLevelDesc(0); }
    uint32_t getNumArrayElements() const { return numArrayElements_; }
    // 6 for a cube texture, 1 otherwise.
    uint32_t getNumFaces() const { return getTextureType() == ResourceType::CUBETEXTURE ? 6 : 1; }
    // Faces times array elements: the sets a sub-resource can address.
    uint32_t getNumSets() const { return getNumFaces() * numArrayElements_; }
    ResourceType getTextureType() const { return getResourceType(); }

    TextureSubResource getSubResource(uint32_t level, uint32_t set);

private:
    std::vector<SurfaceDesc> surfaceDescs_;
    uint32_t numArrayElements_;
};

} // namespace ari
