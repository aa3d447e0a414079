// Texture descriptions for the render API tests: one level description and whole mip chains.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ari/resource_format.hpp"

namespace ari_test {

inline ari::SurfaceDesc levelDesc(ari::ResourceType type, ari::ResourceFormat format, ari::BindType bind,
                                  uint32_t width, uint32_t height, uint32_t depth = 1) {
    ari::SurfaceDesc desc;
    desc.format_ = format;
    desc.type_ = type;
    desc.bindType_ = bind;
    desc.pool_ = ari::Pool::GPU_READ_WRITE;
    desc.width_ = width;
    desc.height_ = height;
    desc.depth_ = depth;
    return desc;
}

// `levels` levels halving from the base level's extent (at least 1).
inline std::vector<ari::SurfaceDesc> mipChain(const ari::SurfaceDesc& base, uint32_t levels) {
    std::vector<ari::SurfaceDesc> descs;
    for (uint32_t level = 0; level < levels; ++level) {
        ari::SurfaceDesc desc = base;
        desc.width_ = std::max(1u, base.width_ >> level);
        desc.height_ = std::max(1u, base.height_ >> level);
        desc.depth_ = std::max(1u, base.depth_ >> level);
        descs.push_back(desc);
    }
    return descs;
}

} // namespace ari_test
